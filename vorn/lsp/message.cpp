/*
 * Checks that a text is JSON and then reads single members from it without building a tree.
 * CheckJson has to accept the text first, because the skipping and decoding helpers rely on its
 * grammar and do not report syntax errors themselves. An object records its members as decoded
 * keys with raw value text, and a value is interpreted when an accessor asks for it. Nested
 * objects carry a dotted path, so a type error names the member it concerns.
 */
#include "vorn/lsp/message.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "ostel/support/format.h"
#include "ostel/support/text.h"

namespace vorn::lsp {

using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;

namespace {

// Takes every event and keeps nothing, so checking a payload builds no tree; the parser itself
// keeps one bit per open array or object.
class grammarCheck {
 public:
  using json = nlohmann::json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  // Returning false makes sax_parse fail, and the kept message becomes the text of CheckJson's
  // error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    message = failure.what();
    return false;
  }
  std::string message;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The readers below walk text that CheckJson accepted, so they only find boundaries.

std::size_t SkipSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// From an opening quote to just past its closing one.
std::size_t SkipString(std::string_view text, std::size_t at) {
  for (++at; at < text.size(); ++at) {
    // Steps over the character after a backslash, so an escaped quote does not end the string. For
    // "a\"b" starting at 0, the result is 6.
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// Past one value. Containers are skipped by counting brackets outside strings: no recursion, so
// the deepest nesting costs nothing.
std::size_t SkipValue(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  const char first = text[at];
  if (first == '"') return SkipString(text, at);
  if (first == '{' || first == '[') {
    // One counter serves both kinds of bracket, since the accepted grammar already pairs them. In
    // [{"a":"]"}] the depth goes 1, 2, 1, 0 and the result is 11; the bracket inside the string is
    // skipped with it.
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = SkipString(text, at);
        continue;
      }
      ++at;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return at;
      }
    }
    return at;
  }
  while (at < text.size() && !IsSpace(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
  return at;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text of a string value that CheckJson accepted, escapes decoded. The check has made sure
// that every escape is well formed and every \u escape of a surrogate comes in a pair, so this
// only translates; a document's text, the largest value a client sends, is not lexed twice.
std::string DecodeString(std::string_view raw) {
  std::string_view inner = raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size();) {
    const std::size_t escape = inner.find('\\', i);
    // Copies the run before the next backslash in one piece, so text without escapes takes a
    // single append.
    out.append(inner.substr(i, escape == std::string_view::npos ? std::string_view::npos : escape - i));
    if (escape == std::string_view::npos || escape + 1 >= inner.size()) break;
    const char kind = inner[escape + 1];
    i = escape + 2;
    switch (kind) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto unit = [&](std::size_t at) -> char32_t {
          char32_t value = 0;
          for (std::size_t k = at; k < at + 4 && k < inner.size(); ++k) value = value * 16 + HexDigit(inner[k]);
          return value;
        };
        char32_t code = unit(i);
        i += 4;
        if (code >= 0xD800 && code < 0xDC00 && i + 6 <= inner.size() && inner[i] == '\\' && inner[i + 1] == 'u') {
          code = 0x10000 + ((code - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
          i += 6;
        }
        AppendUtf8(out, code);
        break;
      }
      default:  // '"', '\\' and '/'
        out += kind;
        break;
    }
  }
  return out;
}

// Raw() gives an empty view for an absent member, so absent and null are treated alike by the
// accessors.
bool IsNull(std::string_view raw) { return raw.empty() || raw == "null"; }

// Folds ASCII letters alone; other bytes must be equal.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A number as it was written, shortened for a message.
std::string Shown(std::string_view raw) {
  if (raw.size() > 40) return std::string(raw.substr(0, 40)) + "...";
  return std::string(raw);
}

}  // namespace

Error CheckJson(std::string_view text) {
  grammarCheck check;
  // The parser must consume the whole text, so anything but white space after the first value is
  // an error.
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &check)) return nullptr;
  return NewError(check.message.empty() ? std::string("not a JSON value") : check.message);
}

std::string DescribeJson(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return "nothing";
  // The first character settles the kind in accepted JSON, which leaves numbers for the default.
  switch (text.front()) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    case 'n':
      return "null";
    default:
      return "the number " + Shown(text);
  }
}

Result<jsonObject> jsonObject::Of(std::string_view text, std::string path) {
  text = Trim(text);
  jsonObject object;
  object.path_ = std::move(path);
  // Yields an object without members, so reading through an absent nested object gives defaults
  // instead of an error.
  if (IsNull(text)) return object;
  if (text.front() != '{') {
    std::string where = object.path_.empty() ? std::string() : object.path_ + ": ";
    return MakeError("%sexpected an object, found %s", where, DescribeJson(text));
  }
  std::size_t at = SkipSpace(text, 1);
  while (at < text.size() && text[at] == '"') {
    const std::size_t keyEnd = SkipString(text, at);
    // Keys are decoded before they are stored, so one written with escapes still matches its name.
    std::string key = DecodeString(text.substr(at, keyEnd - at));
    at = SkipSpace(text, keyEnd);
    at = SkipSpace(text, at + 1);  // the colon
    // In {"a": 1, "b":2} the first key ends at 4, its value spans 6 to 7, and the comma step moves
    // on to the next key at 9.
    const std::size_t valueEnd = SkipValue(text, at);
    // Duplicates are kept in the order sent, which the backward search in Raw() depends on.
    object.members_.push_back({std::move(key), text.substr(at, valueEnd - at)});
    at = SkipSpace(text, valueEnd);
    if (at < text.size() && text[at] == ',') at = SkipSpace(text, at + 1);
  }
  return object;
}

std::string_view jsonObject::Raw(std::string_view name) const {
  // Keys match without regard to letter case; of several that match, the last one sent counts.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (EqualFold(it->key, name)) return it->value;
  }
  return {};
}

std::string jsonObject::PathOf(std::string_view name) const {
  return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
}

Result<std::string> jsonObject::Text(std::string_view name) const {
  const std::string_view raw = Raw(name);
  // A caller cannot tell an absent member from an empty string.
  if (IsNull(raw)) return std::string();
  if (raw.front() != '"') return MakeError("%s: expected a string, found %s", PathOf(name), DescribeJson(raw));
  return DecodeString(raw);
}

Result<std::int64_t> jsonObject::Integer(std::string_view name, std::int64_t low, std::int64_t high) const {
  const std::string_view raw = Raw(name);
  // Returned without consulting low and high, so 0 can come back even when the range excludes it.
  if (IsNull(raw)) return std::int64_t{0};
  std::int64_t value = 0;
  const bool numeral = raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9');
  // Fractions and exponents are refused whatever their value, so 1.0 and 1e3 are both errors.
  if (numeral && raw.find_first_of(".eE") == std::string_view::npos) {
    auto [end, failure] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    // Overflow sets failure, and a value outside the range falls through to the same error as a
    // wrong type.
    if (failure == std::errc() && end == raw.data() + raw.size() && value >= low && value <= high) return value;
  }
  return MakeError("%s: expected an integer from %d to %d, found %s", PathOf(name), low, high, DescribeJson(raw));
}

Result<jsonObject> jsonObject::Object(std::string_view name) const { return Of(Raw(name), PathOf(name)); }

Result<std::vector<std::string_view>> jsonObject::Elements(std::string_view name) const {
  const std::string_view raw = Raw(name);
  std::vector<std::string_view> elements;
  if (IsNull(raw)) return elements;
  if (raw.front() != '[') return MakeError("%s: expected an array, found %s", PathOf(name), DescribeJson(raw));
  std::size_t at = SkipSpace(raw, 1);
  while (at < raw.size() && raw[at] != ']') {
    const std::size_t end = SkipValue(raw, at);
    // Elements are raw views that own nothing: [1, [2,3]] gives 1 and [2,3], and the text beneath
    // must outlive them.
    elements.push_back(raw.substr(at, end - at));
    at = SkipSpace(raw, end);
    if (at < raw.size() && raw[at] == ',') at = SkipSpace(raw, at + 1);
  }
  return elements;
}

}  // namespace vorn::lsp
