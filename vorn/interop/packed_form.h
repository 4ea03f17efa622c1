// The packed form of a contract document: the form the build gives the contract files the compiler
// carries. It holds the document the reader would build from the JSON text (a repeated key in its
// first place with the value written last), laid out so that reading it is one pass that makes no
// text: every string stays where it lies in the bytes.
//
//   magic     the four bytes of kPackedMagic
//   counts    the number of values, of container entries and of distinct strings (each a count)
//   strings   each distinct key and string value once: its length (a count), then its bytes
//   root      the root value
//   bodies    the entries of every array and object, one container after the other, in the order
//             in which the containers' own values were written (the root first); an object's entry
//             is its key (a string number) followed by its value, an array's entry is the value
//
// A value is a tag byte; a string is followed by its string number, an array or object by its
// number of entries, an integer or a floating-point number by its eight bytes, lowest first. A count
// or number is written in base 128, the low seven bits first, the high bit marking that more follow.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::interop::packed {

constexpr std::string_view kPackedMagic = "VCP\x01";

enum Tag : std::uint8_t { kNull, kFalse, kTrue, kInteger, kUnsigned, kFloat, kString, kArray, kObject };

// The packed form of a document; the build's packing step and the tests of the reader write it.
// The document's own order of keys is kept, so a document parsed from a text packs as that text
// reads.
inline std::string PackDocument(const nlohmann::ordered_json& root) {
  using Json = nlohmann::ordered_json;
  auto putCount = [](std::string& out, std::uint64_t n) {
    for (; n >= 0x80; n >>= 7) out += static_cast<char>((n & 0x7f) | 0x80);
    out += static_cast<char>(n);
  };
  auto putWord = [](std::string& out, std::uint64_t bits) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
  };
  std::string body;
  std::map<std::string_view, std::uint64_t> numbers;
  std::vector<std::string_view> strings;
  std::uint64_t values = 0, members = 0;
  auto stringNumber = [&](std::string_view text) {
    auto [it, added] = numbers.emplace(text, strings.size());
    if (added) strings.push_back(text);
    return it->second;
  };
  std::deque<const Json*> containers;
  auto value = [&](const Json& v) {
    ++values;
    switch (v.type()) {
      case Json::value_t::boolean:
        body += static_cast<char>(v.get<bool>() ? kTrue : kFalse);
        break;
      case Json::value_t::number_integer:
        body += static_cast<char>(kInteger);
        putWord(body, static_cast<std::uint64_t>(v.get<std::int64_t>()));
        break;
      case Json::value_t::number_unsigned:
        body += static_cast<char>(kUnsigned);
        putWord(body, v.get<std::uint64_t>());
        break;
      case Json::value_t::number_float: {
        const double real = v.get<double>();
        std::uint64_t bits;
        std::memcpy(&bits, &real, sizeof bits);
        body += static_cast<char>(kFloat);
        putWord(body, bits);
        break;
      }
      case Json::value_t::string:
        body += static_cast<char>(kString);
        putCount(body, stringNumber(v.get_ref<const std::string&>()));
        break;
      case Json::value_t::array:
      case Json::value_t::object:
        body += static_cast<char>(v.is_object() ? kObject : kArray);
        putCount(body, v.size());
        containers.push_back(&v);
        break;
      default:
        body += static_cast<char>(kNull);
        break;
    }
  };
  value(root);
  // Breadth first: the bodies follow in the order their containers were written.
  for (; !containers.empty(); containers.pop_front()) {
    const Json& container = *containers.front();
    if (container.is_object()) {
      for (const auto& [key, member] : container.items()) {
        putCount(body, stringNumber(key));
        value(member);
      }
    } else {
      for (const auto& element : container) value(element);
    }
    members += container.size();
  }
  std::string out(kPackedMagic);
  putCount(out, values);
  putCount(out, members);
  putCount(out, strings.size());
  for (std::string_view text : strings) {
    putCount(out, text.size());
    out += text;
  }
  return out + body;
}

}  // namespace vorn::interop::packed
