// The one tagged value of the assembler text model: the values of read-only data items, the
// operands of DWARF attribute items and the immediates of the instruction models.
//
// Every shape is its own alternative, so a width is never guessed: an int16 stays an int16 until
// it is printed. `Integer` is the platform-size integer, printed in decimal (sizes and offsets
// after ".uleb128" and ".sleb128").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ostel/support/json.h"

namespace holvet::emitter::elf {

struct Value;
using ValueList = std::vector<Value>;
using ByteList = std::vector<std::uint8_t>;
using CodePointList = std::vector<char32_t>;

// A platform-size integer, printed in decimal.
struct Integer {
  std::int64_t Value = 0;
  friend bool operator==(const Integer&, const Integer&) = default;
};

// A zero-filled block whose start is aligned to 2^AlignmentExponent (no alignment line for 0).
struct ZeroFill {
  std::uint64_t Size = 0;
  std::int64_t AlignmentExponent = 0;
  friend bool operator==(const ZeroFill&, const ZeroFill&) = default;
};

// An 8-byte address slot at Offset that the assembler fills with Symbol + Addend.
struct DataFixup {
  std::int64_t Offset = 0;
  std::string Symbol;
  std::int64_t Addend = 0;
  friend bool operator==(const DataFixup&, const DataFixup&) = default;
  ostel::support::Json ExportJson() const;
};

// An initialized data block; the bytes under a fixup's slot are not written. Fixups are sorted
// by offset.
struct DataImage {
  ByteList Bytes;
  std::vector<DataFixup> Fixups;
  std::int64_t AlignmentExponent = 0;
  friend bool operator==(const DataImage&, const DataImage&) = default;
  ostel::support::Json ExportJson() const;
};

// A data image held by reference, so that the common small values stay small; compared by content.
struct ImageBox {
  std::shared_ptr<const DataImage> image;
  friend bool operator==(const ImageBox& a, const ImageBox& b) {
    return a.image == b.image || (a.image && b.image && *a.image == *b.image);
  }
};

// A value held by reference, so that a value many items repeat (a type reference, a frame-slot
// location) is made and kept once. A value never holds another through it: Kind, If, String,
// ExportJson and comparison see the value held, as if it stood there itself.
struct SharedValue {
  std::shared_ptr<const Value> value;
  friend bool operator==(const SharedValue& a, const SharedValue& b);
};

// Which alternative a value holds, in the order of Value::Data (a shared value reports the kind of
// the value it holds).
enum class ValueKind : std::int32_t {
  None = 0,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Float32,
  Float64,
  Bool,
  String,
  Bytes,
  CodePoints,
  List,
  Image,
  Integer,
  ZeroFill,
};
std::string String(ValueKind k);

struct Value {
  using Data = std::variant<std::monostate, std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                            std::uint16_t, std::uint32_t, std::uint64_t, float, double, bool, std::string, ByteList,
                            CodePointList, ValueList, ImageBox, elf::Integer, elf::ZeroFill, SharedValue>;
  Data data;

  Value() = default;
  // Exactly the fixed-width types convert; `int`, `long` and `long long` are the widths of the
  // host, so they go through std::intN_t and must match one of them exactly.
  template <class T>
    requires(std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> ||
             std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint8_t> ||
             std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
             std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
             std::is_same_v<T, bool>)
  Value(T v) : data(v) {}                                  // NOLINT: values convert implicitly
  Value(const char* v) : data(std::string(v ? v : "")) {}  // NOLINT
  Value(std::string v) : data(std::move(v)) {}             // NOLINT
  Value(ByteList v) : data(std::move(v)) {}                // NOLINT
  Value(CodePointList v) : data(std::move(v)) {}           // NOLINT
  Value(ValueList v) : data(std::move(v)) {}               // NOLINT
  Value(DataImage v) : data(ImageBox{std::make_shared<const DataImage>(std::move(v))}) {}  // NOLINT
  Value(elf::Integer v) : data(v) {}                       // NOLINT
  Value(elf::ZeroFill v) : data(v) {}                      // NOLINT

  // The value held by reference; a shared value given stays the one it holds.
  static Value Shared(Value v);
  // The value itself, or the one it holds by reference.
  const Value& Held() const {
    const auto* shared = std::get_if<SharedValue>(&data);
    if (!shared) return *this;
    return shared->value ? *shared->value : heldBy(*shared);
  }

  ValueKind Kind() const { return static_cast<ValueKind>(Held().data.index()); }
  bool IsNone() const { return Held().data.index() == 0; }
  template <class T>
  const T* If() const {
    return std::get_if<T>(&Held().data);
  }
  // True for the eight fixed-width integers.
  bool IsFixedInteger() const;
  // The default text form: integers in decimal (every bit of an unsigned 64-bit value), true or
  // false, the shortest float, the text itself, lists in brackets separated by blanks, "<nil>".
  std::string String() const;
  ostel::support::Json ExportJson() const;

  friend bool operator==(const Value& a, const Value& b) { return a.Held().data == b.Held().data; }

 private:
  static const Value& heldBy(const SharedValue& shared);
};

inline bool operator==(const SharedValue& a, const SharedValue& b) {
  return a.value == b.value || (a.value && b.value && *a.value == *b.value);
}

// The image of an image value.
template <>
inline const DataImage* Value::If<DataImage>() const {
  auto box = std::get_if<ImageBox>(&Held().data);
  return box ? box->image.get() : nullptr;
}

}  // namespace holvet::emitter::elf
