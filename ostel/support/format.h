// The formatter behind every message table and text print of the compiler.
//
// Formats use printf-style verbs: %v (a value's default form), %s, %d, %x, %X, %o, %b, %q, %t,
// %c, %U, %e, %E, %f, %F, %g, %G, %T (the argument's type name), %w (an error's text; the new
// error wraps it) and %%, with the flags '-', '+', '0', ' ' and '#', a width and a precision
// (either may be '*', taken from the arguments), and explicit argument indexes ("%[2]v").
// Widths count characters (code points), not bytes. A malformed format never fails: the problem
// is written into the text ("%!d(MISSING)", "%!(EXTRA ...)").
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "ostel/support/error.h"

namespace ostel::support {

template <class T>
concept HasStringMember = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

// Enumerations and bit sets print by a free function String(E) found beside them.
template <class E>
concept StringableEnum = std::is_enum_v<E> && requires(E v) {
  { String(v) } -> std::convertible_to<std::string>;
};

// One formatting argument: a tagged value with the name of its type.
class Arg {
 public:
  enum class Kind : std::uint8_t { kNil, kInt, kUint, kFloat, kBool, kString, kError };

  Arg() : kind_(Kind::kNil), type_("nil") {}
  Arg(std::nullptr_t) : Arg() {}  // NOLINT
  Arg(bool v) : kind_(Kind::kBool), b_(v), type_("bool") {}  // NOLINT

  template <class T>
    requires(std::signed_integral<T> && !std::same_as<T, bool>)
  Arg(T v) : kind_(Kind::kInt), i_(static_cast<std::int64_t>(v)), type_(SignedName<T>()) {}  // NOLINT

  template <class T>
    requires(std::unsigned_integral<T> && !std::same_as<T, bool>)
  Arg(T v) : kind_(Kind::kUint), u_(static_cast<std::uint64_t>(v)), type_(UnsignedName<T>()) {}  // NOLINT

  Arg(double v) : kind_(Kind::kFloat), f_(v), type_("float64") {}  // NOLINT
  Arg(float v) : kind_(Kind::kFloat), f_(v), float32_(true), type_("float32") {}  // NOLINT

  Arg(const char* v) : kind_(Kind::kString), text_(v ? v : ""), type_("string") {}  // NOLINT
  Arg(std::string v) : kind_(Kind::kString), text_(std::move(v)), type_("string") {}  // NOLINT
  Arg(std::string_view v) : kind_(Kind::kString), text_(v), type_("string") {}  // NOLINT

  template <class T>
    requires std::derived_from<T, ErrorValue>
  Arg(const std::shared_ptr<T>& err)  // NOLINT
      : kind_(err ? Kind::kError : Kind::kNil), err_(err), type_(err ? err->TypeName() : "nil") {}

  // A value with a String() member prints by it.
  template <class T>
    requires(HasStringMember<T> && !std::is_pointer_v<T>)
  Arg(const T& v)  // NOLINT
      : kind_(Kind::kString), text_(v.String()), type_(DemangleTypeName(typeid(T).name())) {}

  // An enumeration or bit set: %v and %s print its name, the numeric verbs its number.
  template <class E>
    requires StringableEnum<E>
  Arg(E v)  // NOLINT
      : kind_(std::is_signed_v<std::underlying_type_t<E>> ? Kind::kInt : Kind::kUint),
        i_(static_cast<std::int64_t>(v)),
        u_(static_cast<std::uint64_t>(v)),
        text_(String(v)),
        stringer_(true),
        type_(DemangleTypeName(typeid(E).name())) {}

  // The same value under another type name (what "%T" prints).
  Arg Named(std::string type) const {
    Arg copy = *this;
    copy.type_ = std::move(type);
    return copy;
  }

  Kind kind() const { return kind_; }
  std::int64_t Int() const { return i_; }
  std::uint64_t Uint() const { return u_; }
  double Float() const { return f_; }
  bool IsFloat32() const { return float32_; }
  bool Bool() const { return b_; }
  const std::string& Text() const { return text_; }
  bool IsStringer() const { return stringer_; }
  const Error& Err() const { return err_; }
  const std::string& TypeName() const { return type_; }

 private:
  template <class T>
  static const char* SignedName() {
    if constexpr (std::same_as<T, int>) return "int";
    else if constexpr (sizeof(T) == 1) return "int8";
    else if constexpr (sizeof(T) == 2) return "int16";
    else if constexpr (sizeof(T) == 4) return "int32";
    else return "int64";
  }
  template <class T>
  static const char* UnsignedName() {
    if constexpr (std::same_as<T, unsigned>) return "uint";
    else if constexpr (sizeof(T) == 1) return "uint8";
    else if constexpr (sizeof(T) == 2) return "uint16";
    else if constexpr (sizeof(T) == 4) return "uint32";
    else return "uint64";
  }

  Kind kind_;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  bool float32_ = false;
  bool b_ = false;
  std::string text_;
  bool stringer_ = false;
  Error err_;
  std::string type_;
};

// Formats the arguments by the format.
std::string Sprintf(std::string_view format, std::span<const Arg> args);

template <class... A>
std::string Format(std::string_view format, A&&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Sprintf(format, {});
  } else {
    const Arg list[] = {Arg(std::forward<A>(args))...};
    return Sprintf(format, list);
  }
}

// An error whose text is the formatted message; when the format holds "%w", the error wraps
// that argument's error.
Error Errorf(std::string_view format, std::span<const Arg> args);

template <class... A>
Error MakeError(std::string_view format, A&&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Errorf(format, {});
  } else {
    const Arg list[] = {Arg(std::forward<A>(args))...};
    return Errorf(format, list);
  }
}

// The shortest text that reads back as the same number, in the %v form ("1e+06", "0.5").
std::string ShortestFloat(double v, bool float32 = false);

// A double-quoted, escaped form of the text, as %q writes it.
std::string Quote(std::string_view text);

// Removes leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// The number of code points in UTF-8 text (a malformed byte counts as one).
std::size_t RuneCount(std::string_view text);

// Decodes the UTF-8 sequence at text[i]: the code point (U+FFFD for a malformed byte) and the
// number of bytes it takes (1 for a malformed byte).
std::pair<char32_t, std::size_t> DecodeRune(std::string_view text, std::size_t i);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace ostel::support
