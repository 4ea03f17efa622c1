/*
 * Turns tagged values into text and JSON by visiting the variant with one branch per alternative.
 * Both entry points first resolve a shared value through Held, so the visitors work on the value
 * referred to. Lists recurse into their elements, and an image hands its fixups on in the same
 * way. The last else of both visitors serves ZeroFill, so an alternative added without a branch of
 * its own lands there and compiles only if it has the same fields.
 */
#include "holvet/emitter/elf/value.h"

#include <array>
#include <charconv>

namespace holvet::emitter::elf {

namespace {

// Without a format or precision, to_chars writes the fewest digits that read back as the same
// double. The longest such form takes 24 characters, so the buffer suffices and ec is not looked
// at.
std::string Shortest(double v) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

// Widening to double first would print the double's digits: 0.1f gives 0.1 here, but
// 0.10000000149011612 through the other overload.
std::string Shortest(float v) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, end);
}

template <class T>
std::string JoinList(const std::vector<T>& items, auto&& text) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    // The blank goes before every item but the first, so no items give [] and 1, 2 give [1 2].
    if (!first) out += ' ';
    first = false;
    out += text(item);
  }
  out += ']';
  return out;
}

}  // namespace

std::string String(ValueKind k) {
  // Indexed by the enum's number, so the order must follow ValueKind: Image is 16 and reads
  // data_image. SharedValue, the variant's index 19, needs no name because Kind reports the held
  // value.
  static constexpr std::array<std::string_view, 19> names = {
      "none",   "int8",   "int16",  "int32", "int64", "uint8", "uint16", "uint32",  "uint64",  "float32",
      "float64", "bool", "string", "bytes", "code_points", "list", "data_image", "integer", "zero_fill",
  };
  // A negative kind becomes a huge index here, so the one bound test below covers it too and gives
  // an empty string.
  const auto i = static_cast<std::size_t>(k);
  return i < names.size() ? std::string(names[i]) : std::string();
}

Value Value::Shared(Value v) {
  // Wrapping a reference again would make a chain, while Held follows one step only.
  if (std::holds_alternative<SharedValue>(v.data)) return v;
  Value shared;
  shared.data = SharedValue{std::make_shared<const Value>(std::move(v))};
  return shared;
}

// Held comes here when the pointer is null; the static None gives it something to refer to, so an
// empty shared value reads as none.
const Value& Value::heldBy(const SharedValue& shared) {
  static const Value none;
  return shared.value ? *shared.value : none;
}

bool Value::IsFixedInteger() const {
  const auto i = Held().data.index();
  // Indexes 1 to 8 of Data run from int8 to uint64; bool at 11 and Integer at 17 stay out.
  return i >= 1 && i <= 8;
}

std::string Value::String() const {
  if (&Held() != this) return Held().String();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          // Bool is tested ahead of the integral branch, which would print it as 1 or 0.
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return Shortest(v);
        } else if constexpr (std::is_integral_v<T>) {
          // The 8-bit types promote to int, so an int8 of 65 prints as 65 and not as a letter.
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, ByteList>) {
          return JoinList(v, [](std::uint8_t b) { return std::to_string(b); });
        } else if constexpr (std::is_same_v<T, CodePointList>) {
          return JoinList(v, [](char32_t c) { return std::to_string(static_cast<std::uint32_t>(c)); });
        } else if constexpr (std::is_same_v<T, ValueList>) {
          return JoinList(v, [](const Value& e) { return e.String(); });
        } else if constexpr (std::is_same_v<T, ImageBox>) {
          // Bytes 1 and 2, a fixup at 0 for sym plus 8 and exponent 3 give {[1 2] [{0 sym 8}] 3}.
          const DataImage& image = *v.image;
          std::string out = "{" + JoinList(image.Bytes, [](std::uint8_t b) { return std::to_string(b); }) + " ";
          out += JoinList(image.Fixups, [](const DataFixup& f) {
            return "{" + std::to_string(f.Offset) + " " + f.Symbol + " " + std::to_string(f.Addend) + "}";
          });
          out += " " + std::to_string(image.AlignmentExponent) + "}";
          return out;
        } else if constexpr (std::is_same_v<T, elf::Integer>) {
          return std::to_string(v.Value);
        } else if constexpr (std::is_same_v<T, SharedValue>) {
          return std::string();  // never reached: Held answered above
        } else {
          return "{" + std::to_string(v.Size) + " " + std::to_string(v.AlignmentExponent) + "}";
        }
      },
      data);
}

ostel::support::Json DataFixup::ExportJson() const {
  return ostel::support::Json{{"offset", Offset}, {"symbol", Symbol}, {"addend", Addend}};
}

ostel::support::Json DataImage::ExportJson() const {
  ostel::support::Json fixups = ostel::support::Json::array();
  for (const auto& f : Fixups) fixups.push_back(f.ExportJson());
  ostel::support::Json bytes = ostel::support::Json::array();
  for (auto b : Bytes) bytes.push_back(b);
  return ostel::support::Json{{"bytes", bytes}, {"fixups", fixups}, {"alignment_exponent", AlignmentExponent}};
}

ostel::support::Json Value::ExportJson() const {
  using ostel::support::Json;
  if (&Held() != this) return Held().ExportJson();
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
                             std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          return static_cast<std::int64_t>(v);
        } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                             std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
          // Kept apart from the signed branch, so a value above the int64 maximum does not turn
          // negative.
          return static_cast<std::uint64_t>(v);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return static_cast<double>(v);
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, ByteList>) {
          Json a = Json::array();
          for (auto b : v) a.push_back(b);
          return a;
        } else if constexpr (std::is_same_v<T, CodePointList>) {
          Json a = Json::array();
          for (auto c : v) a.push_back(static_cast<std::uint32_t>(c));
          return a;
        } else if constexpr (std::is_same_v<T, ValueList>) {
          Json a = Json::array();
          for (const auto& e : v) a.push_back(e.ExportJson());
          return a;
        } else if constexpr (std::is_same_v<T, ImageBox>) {
          return v.image->ExportJson();
        } else if constexpr (std::is_same_v<T, elf::Integer>) {
          return v.Value;
        } else if constexpr (std::is_same_v<T, SharedValue>) {
          return nullptr;  // never reached: Held answered above
        } else {
          return Json{{"size", v.Size}, {"alignment_exponent", v.AlignmentExponent}};
        }
      },
      data);
}

}  // namespace holvet::emitter::elf
