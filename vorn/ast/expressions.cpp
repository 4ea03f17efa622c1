/*
 * Builds the expression nodes of the syntax tree and answers what their value, type and constancy
 * are: literals, uses of names, operations, allocations, and aggregate and set constructors.
 * Factory functions make the nodes in an arena, refuse operators that do not fit the node, and
 * adopt the children they are given. A literal derives its value and type from its text on first
 * demand and remembers them. A use of a name searches the scopes for its declaration and keeps the
 * answer under a key made from the lookup generation, with thread-local memos deciding how long
 * such answers hold. Setters that change a remembered value or type finish with ForgetTypesAbove,
 * because enclosing nodes may have remembered types computed from the old one.
 */
#include "vorn/ast/expressions.h"

#include <gmpxx.h>

#include <array>
#include <atomic>
#include <charconv>
#include <limits>
#include <system_error>
#include <typeinfo>

#include "ostel/support/format.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/declaration_scope.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/scope.h"

namespace vorn::ast {

using ostel::support::Format;
using ostel::typesystem::OrUnknown;
using ostel::typesystem::UnknownType;

// ---- Values ---------------------------------------------------------------------------------------

std::string ValueString(const std::any& value) {
  // An empty value and a type not listed below both give the empty string, so a caller cannot tell
  // either from a held empty string by the text alone.
  if (!value.has_value()) return {};
  const auto& type = value.type();
  // Folded values are nearly all 32- and 64-bit integers: their records answer by address before
  // the comparisons below, each of which compares type names when it fails.
  if (&type == &typeid(std::int32_t)) return std::to_string(std::any_cast<std::int32_t>(value));
  if (&type == &typeid(std::int64_t)) return std::to_string(std::any_cast<std::int64_t>(value));
  if (type == typeid(bool)) return std::any_cast<bool>(value) ? "true" : "false";
  if (type == typeid(std::int8_t)) return std::to_string(std::any_cast<std::int8_t>(value));
  if (type == typeid(std::int16_t)) return std::to_string(std::any_cast<std::int16_t>(value));
  // Reached for a 32-bit integer only when its type record is another object than the one tested
  // by address above; the result is the same.
  if (type == typeid(std::int32_t)) return std::to_string(std::any_cast<std::int32_t>(value));
  if (type == typeid(std::int64_t)) return std::to_string(std::any_cast<std::int64_t>(value));
  if (type == typeid(std::uint8_t)) return std::to_string(std::any_cast<std::uint8_t>(value));
  if (type == typeid(std::uint16_t)) return std::to_string(std::any_cast<std::uint16_t>(value));
  if (type == typeid(std::uint32_t)) return std::to_string(std::any_cast<std::uint32_t>(value));
  if (type == typeid(std::uint64_t)) return std::to_string(std::any_cast<std::uint64_t>(value));
  if (type == typeid(float)) return ostel::support::ShortestFloat(std::any_cast<float>(value), true);
  if (type == typeid(double)) return ostel::support::ShortestFloat(std::any_cast<double>(value));
  if (type == typeid(std::string)) return std::any_cast<std::string>(value);
  if (type == typeid(ostel::typesystem::ComptimeIntegerValue)) {
    const auto& big = std::any_cast<const ostel::typesystem::ComptimeIntegerValue&>(value);
    // The big integer is held through a pointer that may be null; that case prints as empty text
    // instead of being dereferenced.
    return big.Value ? big.Value->get_str() : std::string();
  }
  return {};
}

// ---- Literal use ---------------------------------------------------------------------------------

namespace {

bool IsDecimal(std::string_view text, bool allowSign) {
  std::size_t i = 0;
  // One leading sign is skipped, and the length test that follows then rejects both the empty text
  // and a sign standing alone.
  if (allowSign && !text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The text as an arbitrary-precision decimal integer, or nothing.
std::any BigInteger(const std::string& text, bool negate) {
  if (!IsDecimal(text, true)) return {};
  mpz_class value;
  // GMP takes a leading minus but not a leading plus, so a plus is cut off first. With negate set,
  // the sign is applied to whatever the text itself gave.
  if (value.set_str(text[0] == '+' ? text.substr(1) : text, 10) != 0) return {};
  if (negate) value = -value;
  return ostel::typesystem::ComptimeIntegerValue{std::make_shared<const mpz_class>(std::move(value))};
}

// The text carries the digits and sign is kept apart from it. The value takes the first type that
// holds it, in the order int32, uint32, int64, uint64, and goes to an arbitrary-precision integer
// beyond those: 7 is int32, 3000000000 is uint32, 5000000000 is int64, 9223372036854775808 is
// uint64 and 18446744073709551616 is a big integer. Text that is no decimal integer gives no
// value.
std::any IntegerValue(const std::string& text, LiteralSign sign) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (sign != LiteralSign::NegativeSign) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(first, last, n);
    // Reading must succeed and also use up the whole text, otherwise "12.5" would be taken as 12.
    // Overflow is reported through ec and goes on to the big integer.
    if (ec == std::errc() && end == last) {
      if (n <= 0x7FFFFFFFu) return static_cast<std::int32_t>(n);
      if (n <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(n);
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
      return n;
    }
    return BigInteger(text, false);
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(first, last, n);
  if (ec == std::errc() && end == last && n >= 0) {
    // The magnitude may be one larger than the int32 maximum, because the negation is done in 64
    // bits before narrowing: 2147483648 becomes -2147483648, which fits, while 2147483649 stays an
    // int64.
    if (n <= 2147483648LL) return static_cast<std::int32_t>(-n);
    return -n;
  }
  // A magnitude of 9223372036854775808 does not fit n even though its negative would fit an int64,
  // so that number ends up here as a big integer.
  return BigInteger(text, true);
}

// The text's value when it is digits, a point and digits, with at most 15 digits in all: the
// digits as one integer are then exact in a double, as is the power of ten of at most 15 that
// divides them, and one division of exact operands rounds to the nearest double of the decimal,
// which is what the general reading gives. False for any other text.
bool ShortDecimalValue(std::string_view text, double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const std::size_t point = text.find('.');
  // Sixteen characters are fifteen digits and the point. Requiring a digit on both sides of the
  // point leaves forms such as ".5" and "5." to the general reading.
  if (point == 0 || point == std::string_view::npos || point + 1 == text.size() || text.size() > 16) return false;
  std::uint64_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == point) continue;
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The count of digits after the point picks the divisor: "3.25" has length 4 and its point at 1,
  // so digits is 325, the index is 4 - 1 - 1 = 2, and 325 / 100 gives 3.25.
  value = static_cast<double>(digits) / kPowersOfTen[text.size() - point - 1];
  return true;
}

std::any FloatValue(const std::string& text, LiteralSign sign) {
  double v = 0;
  if (!ShortDecimalValue(text, v)) {
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(text.data(), last, v);
    // Trailing characters are a failure as well as a reading error, so a text that only starts
    // like a number gives no value.
    if (ec != std::errc() || end != last) return {};
  }
  // Negating the double after reading keeps the sign of zero: "0.0" with a negative sign becomes
  // -0.0.
  return sign == LiteralSign::NegativeSign ? -v : v;
}

}  // namespace

// Nothing is derived here. The type starts as the unknown type rather than null, so DataType and
// String can call through it at any time.
LiteralUse::LiteralUse(std::string_view literal, LiteralHint hint, LiteralSign sign, std::int64_t index)
    : Expression(NodeKind::LiteralUse, index),
      Literal_(literal),
      DataType_(UnknownType()),
      Hint_(hint),
      Sign_(sign) {}

// Computes a value for one given hint from the text and sign and stores nothing, which lets Derive
// try several hints in turn. Hints without a case here give no value.
std::any LiteralUse::DeriveFor(LiteralHint hint) const {
  switch (hint) {
    case LiteralHint::Integer:
      return IntegerValue(Literal_, Sign_);
    case LiteralHint::FloatingPoint:
      return FloatValue(Literal_, Sign_);
    case LiteralHint::String:
    case LiteralHint::Regex:
      return Literal_;
    case LiteralHint::Unicode: {
      if (Literal_.empty()) return {};
      // The code point is held as an int32, the same type a small integer has. Only the hint tells
      // the two apart, which is why DataType looks at the hint before the value's type.
      return static_cast<std::int32_t>(ostel::support::DecodeRune(Literal_, 0).first);
    }
    case LiteralHint::Nil:
      return std::uint64_t{0};
    default:
      return {};
  }
}

// Settles a literal that came without a hint by trying integer, floating point, single character
// and string in that order, and writes the outcome into Hint_. "42" becomes an integer, "4.5" a
// floating-point number, "x" a character and "xy" a string. The order matters for "7", which is
// one character but must be read as a number. With a hint given, only that reading is tried and it
// may leave the value empty.
void LiteralUse::Derive() const {
  if (Hint_ == LiteralHint::NoHint) {
    Hint_ = LiteralHint::Integer;
    Value_ = DeriveFor(Hint_);
    if (!Value_.has_value()) {
      Hint_ = LiteralHint::FloatingPoint;
      Value_ = DeriveFor(Hint_);
    }
    if (!Value_.has_value() && ostel::support::RuneCount(Literal_) == 1) {
      Hint_ = LiteralHint::Unicode;
      Value_ = DeriveFor(Hint_);
    }
    if (!Value_.has_value()) {
      Hint_ = LiteralHint::String;
      // The last resort always succeeds, since any text, the empty one included, is a string. An
      // unhinted literal therefore always ends up with a value.
      Value_ = Literal_;
    }
  } else {
    Value_ = DeriveFor(Hint_);
  }
  // Set even when no value came out, so that DataType does not derive again for a text that cannot
  // be read.
  Tried_ = true;
}

const std::any& LiteralUse::Value() const {
  // The test is on the value and not on Tried_, so a literal whose reading failed is derived again
  // on each call.
  if (!Value_.has_value()) Derive();
  return Value_;
}

namespace {

// Pairs a C++ type that a literal's value may be held in with the name under which the registry
// knows the matching built-in type.
struct valueTypeName {
  const std::type_info* Type;
  const char* Name;
};

// Positions in this table are used as numbers by the search order below and as slots in the
// per-thread type cache, so moving or inserting an entry means renumbering the search order.
const valueTypeName kValueTypeNames[] = {
    {&typeid(bool), "bool"},           {&typeid(std::int8_t), "int8"},     {&typeid(std::int16_t), "int16"},
    {&typeid(std::int32_t), "int32"},  {&typeid(std::int64_t), "int64"},   {&typeid(std::uint8_t), "uint8"},
    {&typeid(std::uint16_t), "uint16"}, {&typeid(std::uint32_t), "uint32"}, {&typeid(std::uint64_t), "uint64"},
    {&typeid(float), "float32"},       {&typeid(double), "float64"},       {&typeid(std::string), "string"},
};

constexpr std::size_t kValueTypeCount = std::size(kValueTypeNames);

// The place in the table of a literal's held value type; the table's size for none. A type_info
// that is not the very object compares by its name, one string compare per candidate, so the
// identical object is looked for first: a value made in this program nearly always carries it.
// The identical objects are tried in the order literals hold them most: a written number is read
// as int32 or double far more often than as anything else, and each entry is distinct, so the order
// changes no answer.
constexpr std::size_t kValueTypeSearchOrder[] = {3, 10, 4, 11, 7, 0, 8, 1, 2, 5, 6, 9};
// Checks the length only. That every position occurs once has to be kept by hand: a position left
// out would merely be found later by the slower comparison.
static_assert(std::size(kValueTypeSearchOrder) == kValueTypeCount);

std::size_t ValueTypeIndex(const std::type_info& type) {
  for (std::size_t i : kValueTypeSearchOrder) {
    if (&type == kValueTypeNames[i].Type) return i;
  }
  // Equal types can have separate type_info objects, for instance across shared libraries, so a
  // miss by address is not yet an answer and the comparison by type decides.
  for (std::size_t i = 0; i < kValueTypeCount; ++i) {
    if (type == *kValueTypeNames[i].Type) return i;
  }
  return kValueTypeCount;
}

// The built-in types of the value types, as the registry asked last gave them in one lookup
// generation: a unit types its literals by the tens of thousands, nearly all from one registry,
// and each lookup by name hashes the name. The generation guards the registry's address: no tree
// under a registry made later at the same address can be built without the generation moving.
struct builtInTypesOfValues {
  const ostel::typesystem::TypeRegistry* Registry = nullptr;
  std::uint64_t Generation = 0;
  std::array<const TypeDescriptor*, kValueTypeCount> Types{};
};
// One cache for each thread, so it is filled and read without a lock.
thread_local builtInTypesOfValues lastBuiltInTypes;

// Requires a registry that is not null and an index below kValueTypeCount; DataType checks both
// before calling.
const TypeDescriptor* BuiltInTypeOfValue(const ostel::typesystem::TypeRegistry* registry, std::size_t index) {
  builtInTypesOfValues& known = lastBuiltInTypes;
  const std::uint64_t now = ostel::symbols::LookupGeneration();
  // A different registry or a moved generation throws away all the remembered types at once, since
  // any of them may belong to the earlier state.
  if (known.Registry != registry || known.Generation != now) known = {registry, now, {}};
  const TypeDescriptor*& type = known.Types[index];
  // Slots are filled on first need. A lookup that finds nothing leaves the slot null and is asked
  // again the next time.
  if (type == nullptr) type = registry->BuiltInDataType(kValueTypeNames[index].Name);
  return type;
}

}  // namespace

const TypeDescriptor* LiteralUse::DataType() const {
  // Asked several times per literal and nearly always with the type stored: that case returns at
  // once, without the frame the first typing needs.
  if (Tried_ && Value_.has_value() && !DataType_->IsUnknown()) [[likely]] return DataType_;
  auto firstTyping = [this]() __attribute__((noinline)) -> const TypeDescriptor* {
    // Derive has to run before the hint is looked at, because for an unhinted literal it is Derive
    // that decides the hint.
    if (!Tried_) Derive();
    // A literal without a value has no type, even if one was stored.
    if (!Value_.has_value()) return UnknownType();
    if (!DataType_->IsUnknown()) return DataType_;
    const auto* registry = RegistryOf(this);
    // The answer is returned but not stored, so a literal asked before a registry can be reached
    // gets its type when asked again later.
    if (!registry) return UnknownType();
    const TypeDescriptor* type = nullptr;
    // The hint comes before the value's type: a character is held as int32, nil as uint64 and a
    // regex as a string, and going by the held type alone would give them those types.
    switch (Hint_) {
      case LiteralHint::Unicode:
        type = registry->BuiltInDataType("unicode");
        break;
      case LiteralHint::Nil:
        type = ostel::typesystem::NilType();
        break;
      case LiteralHint::Regex:
        type = ostel::typesystem::RegexType();
        break;
      default: {
        const auto& t = Value_.type();
        if (const std::size_t index = ValueTypeIndex(t); index < kValueTypeCount) type = BuiltInTypeOfValue(registry, index);
        else if (t == typeid(ostel::typesystem::ComptimeIntegerValue)) type = ostel::typesystem::ComptimeIntegerType();
      }
    }
    // An unknown result is not stored either, so a type that becomes available later is still
    // picked up.
    if (!type || type->IsUnknown()) return UnknownType();
    DataType_ = type;
    return type;
  };
  return firstTyping();
}

// Puts the sign, which is kept apart from the text, back in front of it: text "5" with a negative
// sign gives "-5".
std::string LiteralUse::Plain() const {
  switch (Sign_) {
    case LiteralSign::PositiveSign:
      return "+" + Literal_;
    case LiteralSign::NegativeSign:
      return "-" + Literal_;
    default:
      return Literal_;
  }
}

// Replaces the value of a literal in place and makes the text agree with it where the hint allows.
// The hint is dropped for ordinary literals so that the value's own type decides from now on, nil
// keeps its hint, and patterns keep both hint and text. If the stored type is unknown, DataType
// works one out from the new value.
void LiteralUse::SetValue(std::any value, const TypeDescriptor* type) {
  Tried_ = true;
  // The new text already contains any minus, so a sign left over from the old literal would make
  // Plain print "--5" for -5.
  Sign_ = LiteralSign::NoSign;
  switch (Hint_) {
    case LiteralHint::Nil:
      Literal_ = ValueString(value);
      break;
    case LiteralHint::MaskedPattern:
    case LiteralHint::Regex:
      break;
    default:
      Hint_ = LiteralHint::NoHint;
      Literal_ = ValueString(value);
  }
  // The move comes after the text is made, because ValueString reads the value.
  Value_ = std::move(value);
  DataType_ = OrUnknown(type);
  // Nodes above may have remembered types computed from the old value or type and must compute
  // them anew.
  ForgetTypesAbove(this);
}

std::string LiteralUse::String() const {
  // Prints the stored type without asking DataType, so printing never triggers typing and a
  // literal not yet typed shows the unknown type.
  return Format("use(kind=%v,value=%v,type=%v)", Kind(), Literal_, DataType_->String());
}

LiteralUse* newLiteralUse(NodeArena& arena, std::string_view literal, LiteralHint hint, LiteralSign sign,
                          std::int64_t index) {
  return arena.Make<LiteralUse>(literal, hint, sign, index);
}

namespace {

// Whether the text is already what ValueString gives the value: a non-negative integer of the
// common widths whose decimal digits, without a leading zero, the text is. A cast folded in place
// nearly always keeps the number it was written as, so its text need not be made again.
bool IsDecimalTextOf(const std::string& text, const std::any& value) {
  // Types are compared by address only. A miss merely answers false and costs the caller a new
  // text, so a slower comparison is not needed for correctness.
  const auto& type = value.type();
  std::uint64_t n = 0;
  if (&type == &typeid(std::int32_t)) {
    const std::int32_t v = *std::any_cast<std::int32_t>(&value);
    // The text written for a literal has no sign in it, so a negative value needs new text that
    // includes the minus.
    if (v < 0) return false;
    n = static_cast<std::uint64_t>(v);
  } else if (&type == &typeid(std::int64_t)) {
    const std::int64_t v = *std::any_cast<std::int64_t>(&value);
    if (v < 0) return false;
    n = static_cast<std::uint64_t>(v);
  } else if (&type == &typeid(std::uint32_t)) {
    n = *std::any_cast<std::uint32_t>(&value);
  } else if (&type == &typeid(std::uint64_t)) {
    n = *std::any_cast<std::uint64_t>(&value);
  } else {
    return false;
  }
  // "007" reads as 7 but ValueString gives "7", so a leading zero means the text must be made
  // again; "0" alone is fine.
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  const char* last = text.data() + text.size();
  std::uint64_t written = 0;
  auto [end, ec] = std::from_chars(text.data(), last, written);
  return ec == std::errc() && end == last && written == n;
}

}  // namespace

// Unlike SetValue, this drops the hint whatever it was, so the text of a pattern or nil literal
// also gives way to that of the value.
void LiteralUse::SetPredefinedValue(std::any value, const TypeDescriptor* type) {
  // Must come before the value is moved away below, as both calls read it. A literal written 42
  // and folded to 42 keeps its string untouched.
  if (!IsDecimalTextOf(Literal_, value)) Literal_ = ValueString(value);
  Hint_ = LiteralHint::NoHint;
  Sign_ = LiteralSign::NoSign;
  Tried_ = true;
  Value_ = std::move(value);
  DataType_ = OrUnknown(type);
  ForgetTypesAbove(this);
}

// Makes a literal directly from a value, with the text produced from it. Marking it as tried keeps
// DataType from deriving, which would replace the value by a reading of the text. Nothing above
// the new node can have remembered its type, so there is nothing to forget.
LiteralUse* newPredefinedLiteralUse(NodeArena& arena, std::any value, const TypeDescriptor* type, std::int64_t index) {
  auto* node = arena.Make<LiteralUse>(std::string_view(), LiteralHint::NoHint, LiteralSign::NoSign, index);
  node->Literal_ = ValueString(value);
  node->Tried_ = true;
  node->Value_ = std::move(value);
  node->DataType_ = OrUnknown(type);
  return node;
}

// Answers only for values held as int32 or int64. 3000000000 is held as uint32 and gives {0,
// false}, as does a big integer, so the flag has to be tested before the number is used.
std::pair<std::int64_t, bool> IntegerLiteralValue(const LiteralUse* literal) {
  if (!literal) return {0, false};
  const auto& value = literal->Value();
  if (value.type() == typeid(std::int32_t)) return {std::any_cast<std::int32_t>(value), true};
  if (value.type() == typeid(std::int64_t)) return {std::any_cast<std::int64_t>(value), true};
  return {0, false};
}

// ---- Identifier use ------------------------------------------------------------------------------

namespace {
// The low seven bits. A kind with none of them set is one String refuses to print.
constexpr auto kKnownIdentifierBits = static_cast<IdentifierKind>(127);
// Both bits together mark a use whose result is read on the right-hand side; DataType compares
// against the full pair, so one bit alone does not count.
constexpr auto kReadRight = UsageMode::Read | UsageMode::Right;
}  // namespace

std::vector<Node*> IdentifierUse::Children() const { return {Arguments().begin(), Arguments().end()}; }

Error IdentifierUse::SetChildren(const std::vector<Node*>& children) {
  // The arguments are overwritten only after this reports no error, so a refused replacement
  // leaves them as they were. With no arguments the loop below does not run and rare_, which may
  // be null, is not touched.
  if (auto err = replaceChildren(this, Children(), children)) return err;
  // The count is the one there was, so a use given children already holds its arguments.
  for (std::size_t i = 0; i < children.size(); ++i) rare_->Arguments[i] = ChildAs<Expression>(children[i], false);
  return nullptr;
}

std::string IdentifierUse::String() const {
  if (!Any(IdentifierKind_ & kKnownIdentifierBits)) {
    RaiseAstFailure(kUnrecognizedIdentifierKind, static_cast<std::uint64_t>(IdentifierKind_));
  }
  return Format("use(kind=%v,name=%v,mode=%v)", IdentifierKind_, IdentifierName_, UsageMode_);
}

const std::string& IdentifierUse::Label() const {
  // A reference has to be returned even when rare_ was never made, so one shared empty string that
  // outlives all callers stands in for it.
  static const std::string none;
  return rare_ ? rare_->Label : none;
}

const std::vector<std::string>& IdentifierUse::TypeArgumentNames() const {
  static const std::vector<std::string> none;
  return rare_ ? rare_->TypeArgumentNames : none;
}

// Gives -1 for a use that stands in no block, a value apart from the depth a block reports.
std::int64_t IdentifierUse::Depth() const {
  ast::Block* block = CurrentBlock();
  return block ? block->Depth() : -1;
}

namespace detail {
// The innermost memo alive on this thread, or null. Memos form a chain through outer_, so they
// must end in the reverse order of their making.
thread_local constinit DeclarationMemo* currentDeclarationMemo = nullptr;
}  // namespace detail

using detail::currentDeclarationMemo;
using detail::kMemoBit;

namespace {
// The answers the last outermost memo on this thread handed on as it ended: those taken in the
// generation it began in or found under it, good in the generation it ended in (0: none). The next
// stage's uses ask again only after that stage's changes, and the tree is searched once for them.
struct handedOnAnswers {
  std::uint64_t Began = 0;
  std::uint64_t Ended = 0;
};
thread_local constinit handedOnAnswers handedOn;
}  // namespace

// The id is the generation at the start with the memo bit added. A key taken under the memo can
// thus be told from a plain generation, while masking the bit off gives the starting generation
// back.
DeclarationMemo::DeclarationMemo()
    : id_(ostel::symbols::LookupGeneration() | kMemoBit),
      linksMovedAtStart_(parentLinksMovedOnThisThread),
      outer_(currentDeclarationMemo) {
  currentDeclarationMemo = this;
}

DeclarationMemo::~DeclarationMemo() {
  currentDeclarationMemo = outer_;
  // Only the outermost memo hands answers on; an inner one ends while the outer one still governs
  // the uses.
  if (outer_ != nullptr) return;
  const std::uint64_t began = id_ & ~kMemoBit;
  const std::uint64_t now = ostel::symbols::LookupGeneration();
  // A scope or symbol changed, or anything changed on another thread, may have moved what any
  // answer would find.
  if (now - began == parentLinksMovedOnThisThread - linksMovedAtStart_) {
    // Each side counts steps: if the memo began at generation 100, ends at 103 and this thread
    // moved three parent links, those moves explain the whole difference and {100, 103} is handed
    // on. With only two moves something else changed, and the pair is cleared.
    handedOn = {began, now};
  } else {
    handedOn = {};
  }
}

void DeclarationMemo::ShareSearchesByScopeOwner() {
  // Calling this again keeps the searches already shared. The map's elements do not move when it
  // grows, which lastSearches_ relies on.
  if (!shared_) shared_ = std::make_unique<std::unordered_map<const ScopeOwner*, sharedSearches>>();
}

// Handles the uses whose stored answer cannot be returned as it is. With remembered set, the
// stored declaration is taken as current and only the rule about function names is applied;
// otherwise the answer is first confirmed through the handed-on pair or searched for anew.
ast::Declaration* IdentifierUse::declarationSlowPath(bool remembered) const {
  const DeclarationMemo* memo = currentDeclarationMemo;
  if (!remembered) {
    // An answer a memo handed on holds where nothing changed since that memo ended: now, or when
    // the memo in force began. Its key is the generation the memo began in, or the memo's id: the
    // same generation with the memo bit.
    const bool handedOnHolds =
        handedOn.Ended != 0 && memoKey_ != 0 && (memoKey_ & ~kMemoBit) == handedOn.Began &&
        (handedOn.Ended == ostel::symbols::LookupGeneration() ||
         (memo != nullptr && handedOn.Ended == (memo->id_ & ~kMemoBit)));
    // When a handed-on answer holds, memoDeclaration_ and memoNamesVariable_ are kept from the
    // earlier search and only the key is renewed below.
    if (!handedOnHolds) memoDeclaration_ = searchDeclaration(memoNamesVariable_);
    // Taken after the search: a scope the search itself made is part of what it saw. An answer
    // found under a memo before anything changed holds after the memo too.
    const std::uint64_t now = ostel::symbols::LookupGeneration();
    // For a memo begun at generation 100, an answer found while the generation is still 100 gets
    // the plain key 100. One found at 102 gets the memo's id, so it is not mistaken for an answer
    // valid at generation 102 outside the memo.
    memoKey_ = memo == nullptr || now == (memo->id_ & ~kMemoBit) ? now : memo->id_;
  }
  // Inside a function's body the function's name is bound to its return variable; a use of the
  // name as a function still denotes the function. Decided on every call: the use's kind and the
  // variable's may change without any scope changing.
  if (memoNamesVariable_ && Any(IdentifierKind_ & ast::IdentifierKind::Function) && memoDeclaration_ &&
      memoDeclaration_->Kind() == NodeKind::VariableDeclaration) {
    auto* variable = static_cast<VariableDeclaration*>(memoDeclaration_);
    if (Any(variable->VariableKind_ & (VariableKind::System | VariableKind::Return))) {
      ast::Block* block = CurrentBlock();
      FunctionDeclaration* function = block ? block->Function() : nullptr;
      // Only the function directly around the use replaces its return variable. If its name
      // differs from the one used, the variable itself is the answer.
      if (function && function->IdentifierName() == IdentifierName_) return function;
    }
  }
  return memoDeclaration_;
}

// Finds the owner of the scope the use stands in and resolves the name from there. The result is
// null when there is no owner, and namesVariable is set on every path.
ast::Declaration* IdentifierUse::searchDeclaration(bool& namesVariable) const {
  namesVariable = false;
  ScopeOwner* owner = searchScopeOwner(const_cast<IdentifierUse*>(this));
  if (!owner) return nullptr;
  // The search depends on the owner and the name alone, so under a memo that shares searches the
  // first use of a name under an owner searches for all of them.
  const DeclarationMemo* memo = currentDeclarationMemo;
  DeclarationMemo::sharedSearches* shared = nullptr;
  if (memo != nullptr && memo->shared_) {
    // Uses tend to come in runs under one owner, so the last owner's table is kept at hand and the
    // outer map is consulted only when the owner changes.
    if (memo->lastOwner_ != owner) {
      memo->lastSearches_ = &(*memo->shared_)[owner];
      memo->lastOwner_ = owner;
    }
    shared = memo->lastSearches_;
    // The lookup uses the hash kept with the name instead of computing it again. A shared answer
    // is not compared with the lookup generation here, so a memo that shares searches must not
    // span changes that alter what a name resolves to.
    if (auto known = shared->find(DeclarationMemo::hashedName{IdentifierName_, nameHash_}); known != shared->end()) {
      namesVariable = known->second.NamesVariable;
      return known->second.Declaration;
    }
  }
  ast::Declaration* declaration = ResolveUseDeclaration(owner, IdentifierName_, nameHash_, namesVariable);
  if (shared != nullptr) {
    // A search that found nothing is stored too, with a null declaration, so an undeclared name
    // used many times is searched for once per owner.
    shared->emplace(DeclarationMemo::sharedName{IdentifierName_, nameHash_},
                    DeclarationMemo::sharedSearch{declaration, namesVariable});
  }
  return declaration;
}

const TypeDescriptor* IdentifierUse::DataType() const {
  // The return type of an instantiation goes before everything else, then an already resolved type
  // reference; the declaration is looked up only when neither is set.
  if (rare_ && rare_->InstantiatedReturnType) return rare_->InstantiatedReturnType;
  if (ResolvedTypeReference_) return ResolvedTypeReference_;
  ast::Declaration* declaration = Declaration();
  if (!declaration) return UnknownType();
  // The kind must equal one of these exactly. A use whose kind combines several bits has no single
  // meaning yet and gets the unknown type.
  switch (IdentifierKind_) {
    case ast::IdentifierKind::Signature:
    case ast::IdentifierKind::Function: {
      // A function name read on the right-hand side stands for its call and has the return type;
      // in any other mode, such as a pure write, the use has the type of the declaration itself.
      if ((UsageMode_ & kReadRight) != kReadRight) return OrUnknown(declaration->DataType());
      auto* signature = declaration->AsSignature();
      if (!signature) RaiseBrokenInvariant("a call resolves to a declaration that is no signature");
      return OrUnknown(signature->ReturnType());
    }
    case ast::IdentifierKind::Constant:
    case ast::IdentifierKind::Parameter:
    case ast::IdentifierKind::Variable:
    case ast::IdentifierKind::Procedure:
    case ast::IdentifierKind::DataType:
      return OrUnknown(declaration->DataType());
    default:
      return UnknownType();
  }
}

std::any IdentifierUse::Value() const {
  if (IdentifierKind_ != ast::IdentifierKind::Constant) return {};
  ast::Declaration* declaration = Declaration();
  if (!declaration) return {};
  SymbolRef symbol = declaration->Symbol();
  // The use may be marked as a constant while the symbol is missing or is another kind of entry.
  // Its content is read as a constant only after this check.
  if (!symbol || symbol->EntryKind() != EntryKind::Constant) return {};
  return symbol->Content().Value;
}

IdentifierUse* newIdentifierUse(NodeArena& arena, std::string name, IdentifierKind kind, UsageMode mode,
                                std::vector<Expression*> arguments, LiteralSign sign, std::int64_t index) {
  auto* node = arena.Make<IdentifierUse>(std::move(name), kind, mode, std::move(arguments), sign, index);
  // The arguments are taken from the node because the parameter has been moved from.
  Adopt(node, node->Arguments());
  return node;
}

// For a name whose hash is already known. The hash must belong to the name, as shared searches
// look up by the two together.
IdentifierUse* newIdentifierUse(NodeArena& arena, std::string_view name, std::uint64_t nameHash, IdentifierKind kind,
                                UsageMode mode, LiteralSign sign, std::int64_t index) {
  // No arguments to adopt.
  return arena.Make<IdentifierUse>(name, nameHash, kind, mode, sign, index);
}

// ---- Operations ----------------------------------------------------------------------------------

namespace {

using Capability = DataTypeCapability;

// The span looks into the array behind the caller's braced list, which lasts only until the
// calling statement ends, so it is no place to keep operands in. Adoption therefore goes through
// the node's own Operands_.
template <class T, class Op>
T* MakeOperation(NodeArena& arena, NodeKind kind, Op op, std::initializer_list<Expression*> operands,
                 Capability requirements, OperatorCategory category, std::int64_t index) {
  auto* node = arena.Make<T>(kind, op, std::span<Expression* const>(operands.begin(), operands.size()), requirements,
                             category, index);
  Adopt(node, node->Operands_);
  return node;
}

}  // namespace

// The operator decides which capability the operands' types need. An operator without a case
// raises before anything is made, so requirements is set whenever a node is built; the factories
// below work the same way.
ArithmeticOperation* newArithmeticOperation(NodeArena& arena, ArithmeticOperator op, Expression* left,
                                            Expression* right, std::int64_t index) {
  Capability requirements;
  switch (op) {
    case ArithmeticOperator::Addition:
    case ArithmeticOperator::Subtraction:
    case ArithmeticOperator::Multiplication:
    case ArithmeticOperator::Division:
    case ArithmeticOperator::DotProduct:
      requirements = Capability::Numeric;
      break;
    case ArithmeticOperator::Modulo:
      // Modulo needs integral operands, whereas division is content with numeric ones.
      requirements = Capability::Integral;
      break;
    default:
      RaiseAstFailure(kUnrecognizedArithmeticOperation, op);
  }
  return MakeOperation<ArithmeticOperation>(arena, NodeKind::ArithmeticOperation, op, {left, right}, requirements,
                                            OperatorCategory::Arithmetic, index);
}

UnaryArithmeticOperation* newUnaryArithmeticOperation(NodeArena& arena, ArithmeticOperator op, Expression* operand,
                                                      std::int64_t index) {
  Capability requirements;
  switch (op) {
    case ArithmeticOperator::Odd:
      requirements = Capability::Integral;
      break;
    // Negation has a capability of its own, while Odd asks for an integral operand.
    case ArithmeticOperator::Negate:
      requirements = Capability::Negatable;
      break;
    default:
      RaiseAstFailure(kUnrecognizedUnaryArithmeticOperation, op);
  }
  return MakeOperation<UnaryArithmeticOperation>(arena, NodeKind::UnaryArithmeticOperation, op, {operand},
                                                 requirements, OperatorCategory::ArithmeticUnary, index);
}

ComparisonOperation* newComparisonOperation(NodeArena& arena, ComparisonOperator op, Expression* left,
                                            Expression* right, std::int64_t index) {
  Capability requirements;
  switch (op) {
    case ComparisonOperator::Equal:
    case ComparisonOperator::NotEqual:
      // Equality asks for less than ordering does, so types that can be compared but not ordered
      // still pass here.
      requirements = Capability::Equality;
      break;
    case ComparisonOperator::Less:
    case ComparisonOperator::LessEqual:
    case ComparisonOperator::Greater:
    case ComparisonOperator::GreaterEqual:
      requirements = Capability::Ordered;
      break;
    case ComparisonOperator::In:
      requirements = Capability::Ordinal;
      break;
    default:
      RaiseAstFailure(kUnrecognizedComparisonOperation, op);
  }
  return MakeOperation<ComparisonOperation>(arena, NodeKind::ComparisonOperation, op, {left, right}, requirements,
                                            OperatorCategory::Comparison, index);
}

LogicalOperation* newLogicalOperation(NodeArena& arena, LogicalOperator op, Expression* left, Expression* right,
                                      std::int64_t index) {
  Capability requirements;
  switch (op) {
    case LogicalOperator::And:
    case LogicalOperator::Or:
      requirements = Capability::Logical;
      break;
    case LogicalOperator::Xor:
    case LogicalOperator::Shl:
    case LogicalOperator::Shr:
      // Xor and the shifts work on integral operands, in contrast to And and Or, which ask for the
      // logical capability.
      requirements = Capability::Integral;
      break;
    default:
      RaiseAstFailure(kUnrecognizedLogicalOperation, op);
  }
  return MakeOperation<LogicalOperation>(arena, NodeKind::LogicalOperation, op, {left, right}, requirements,
                                         OperatorCategory::Logical, index);
}

UnaryLogicalOperation* newUnaryLogicalOperation(NodeArena& arena, LogicalOperator op, Expression* operand,
                                                std::int64_t index) {
  if (op != LogicalOperator::Not) RaiseAstFailure(kUnrecognizedUnaryLogicalOperation, op);
  return MakeOperation<UnaryLogicalOperation>(arena, NodeKind::UnaryLogicalOperation, op, {operand},
                                              Capability::Logical, OperatorCategory::LogicalUnary, index);
}

MemoryOperation* newMemoryOperation(NodeArena& arena, MemoryOperator op, Expression* operand, std::int64_t index) {
  Capability requirements;
  switch (op) {
    case MemoryOperator::AddressOf:
      requirements = Capability::Addressable;
      break;
    case MemoryOperator::Dereference:
      requirements = Capability::Dereferenceable;
      break;
    // Allocate is also a memory operator but is refused here, since an allocation has a count and
    // an until clause to hold and is made by newAllocationExpression.
    default:
      RaiseAstFailure(kUnrecognizedMemoryOperation, op);
  }
  return MakeOperation<MemoryOperation>(arena, NodeKind::MemoryOperation, op, {operand}, requirements,
                                        OperatorCategory::Memory, index);
}

ConversionOperation* newConversionOperation(NodeArena& arena, ConversionOperator op, Expression* value,
                                            Expression* target, std::int64_t index) {
  if (op != ConversionOperator::Cast) RaiseAstFailure(kUnrecognizedConversionOperation, op);
  // The order of the two operands is fixed: IsConstant reads the value at 0 and the target at 1.
  return MakeOperation<ConversionOperation>(arena, NodeKind::ConversionOperation, op, {value, target},
                                            Capability::Convertible, OperatorCategory::Conversion, index);
}

SelectionOperation* newSelectionOperation(NodeArena& arena, SelectionOperator op, Expression* operand,
                                          Payload* payload, std::int64_t index) {
  Capability requirements;
  switch (op) {
    case SelectionOperator::Field:
      requirements = Capability::Selectable;
      break;
    case SelectionOperator::Index:
    case SelectionOperator::Slice:
      requirements = Capability::Indexable;
      break;
    default:
      RaiseAstFailure(kUnrecognizedSelectionOperation, op);
  }
  // A selection without a payload would not say what is selected, so it is refused before the node
  // is made.
  if (!payload) RaiseAstFailure(kSelectionRequiresPayload, op);
  // Made without MakeOperation because the payload is a child but not an operand, and both have to
  // be adopted.
  auto* node = arena.Make<SelectionOperation>(NodeKind::SelectionOperation, op, operand, payload, requirements,
                                              OperatorCategory::Selection, index);
  Adopt(node, operand);
  Adopt(node, payload);
  return node;
}

bool ConversionOperation::IsConstant() const {
  Expression* value = OperandAt(0);
  Expression* target = OperandAt(1);
  if (!value || !target) return false;
  // A target that names a type adds nothing to compute, so the value alone decides: a cast of the
  // literal 3 to a named type is constant. Any other target expression must be constant as well.
  if (target->Kind() == NodeKind::IdentifierUse &&
      Any(static_cast<IdentifierUse*>(target)->IdentifierKind_ & ast::IdentifierKind::DataType)) {
    return value->IsConstant();
  }
  return value->IsConstant() && target->IsConstant();
}

// ---- Allocation ----------------------------------------------------------------------------------

namespace {

// Set by the first allocation made with an "until" clause, by any thread, and never cleared.
std::atomic<bool> untilAllocationMade{false};

}  // namespace

// The relaxed order makes this a hint about the flag alone; it does not make other data written by
// the allocating thread visible. Once true it stays true.
bool AnyUntilAllocationMade() { return untilAllocationMade.load(std::memory_order_relaxed); }

// Only the allocated operand goes to the base class as an operand. The span covers the single
// parameter, which ends with the constructor. Count and until are held in fields of their own, so
// code that walks operands does not meet them.
AllocationExpression::AllocationExpression(ast::Expression* operand, ast::Expression* count, IdentifierUse* until,
                                           bool untilProgram, std::int64_t index)
    : Operation(NodeKind::AllocationExpression, MemoryOperator::Allocate, std::span<Expression* const>(&operand, 1),
                Capability::Addressable, OperatorCategory::Memory, index),
      Count_(count),
      Until_(until),
      UntilProgram_(untilProgram) {
  // The flag follows the until identifier; untilProgram by itself does not set it.
  if (until != nullptr) untilAllocationMade.store(true, std::memory_order_relaxed);
}

Error AllocationExpression::ReplaceChild(Node* old, Node* replacement) {
  // The count is not among the operands, so it is looked for here first; any other child goes to
  // the general replacement.
  if (Count_ && old == Count_) {
    // The replacement is checked before anything changes, so a refused call leaves the count and
    // its parent link intact.
    if (!replacement || replacement->Family() != NodeCategory::Expression) {
      return IncompatibleChildren(old, replacement);
    }
    // The old count is detached before the new one is attached. If both are the same node, this
    // order leaves it attached.
    Count_->SetParent(nullptr);
    Count_ = static_cast<ast::Expression*>(replacement);
    Count_->SetParent(this);
    return nullptr;
  }
  return replaceChild(this, old, replacement);
}

AllocationExpression* newAllocationExpression(NodeArena& arena, Expression* operand, Expression* count,
                                              IdentifierUse* until, bool untilProgram, std::int64_t index) {
  auto* node = arena.Make<AllocationExpression>(operand, count, until, untilProgram, index);
  Adopt(node, operand);
  Adopt(node, count);
  Adopt(node, until);
  return node;
}

namespace {

// A constructor's type is set, not computed: a change forgets the types remembered above it.
void StoreResolvedType(const Node* node, const TypeDescriptor*& stored, const TypeDescriptor* type) {
  // Done before the comparison so that clearing a type that is already unknown counts as no
  // change.
  type = OrUnknown(type);
  // Setting the same type again leaves the types remembered above in place, which spares computing
  // them anew.
  if (stored == type) return;
  stored = type;
  ForgetTypesAbove(node);
}

}  // namespace

// ---- Aggregate literal ---------------------------------------------------------------------------

AggregateLiteralExpression::AggregateLiteralExpression(std::vector<Expression*> elements,
                                                       std::vector<std::string> fieldNames, std::int64_t index)
    : CategorizedExpression(NodeKind::AggregateLiteralExpression, index),
      Elements_(std::move(elements)),
      ResolvedDataType_(UnknownType()) {
  // Every element gets a name slot, empty if none was given, and surplus names are cut off: three
  // elements with the single name "x" give "x", "", "". The size is read from Elements_ because
  // the parameter was moved from.
  fieldNames.resize(Elements_.size());
  FieldNames_ = std::move(fieldNames);
}

std::vector<Node*> AggregateLiteralExpression::Children() const {
  std::vector<Node*> out;
  for (auto* element : Elements_) {
    if (element) out.push_back(element);
  }
  return out;
}

// The children are the present elements in order; each takes the slot it came from, so an absent
// element stays absent and every element keeps its field name.
Error AggregateLiteralExpression::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::size_t next = 0;
  for (auto& element : Elements_) {
    // The child index moves only for elements that are present. Elements a, absent, c with the new
    // children x and y become x, absent, y.
    if (element) element = ChildAs<Expression>(children[next++], true);
  }
  return nullptr;
}

// An absent element makes the whole literal non-constant, while a literal without elements is
// constant.
bool AggregateLiteralExpression::IsConstant() const {
  for (auto* element : Elements_) {
    if (!element || !element->IsConstant()) return false;
  }
  return true;
}

void AggregateLiteralExpression::ClearResolvedDataType() { SetResolvedDataType(nullptr); }
void AggregateLiteralExpression::SetResolvedDataType(const TypeDescriptor* type) {
  StoreResolvedType(this, ResolvedDataType_, type);
}

AggregateLiteralExpression* newAggregateLiteralExpression(NodeArena& arena, std::vector<Expression*> elements,
                                                          std::vector<std::string> fieldNames, std::int64_t index) {
  auto* node = arena.Make<AggregateLiteralExpression>(std::move(elements), std::move(fieldNames), index);
  Adopt(node, node->Elements_);
  return node;
}

// ---- Set constructors ----------------------------------------------------------------------------

Error SetValueElement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  // Without a child the element has no value; IsConstant on the set then answers false.
  ValueExpression_ = children.empty() ? nullptr : ChildAs<Expression>(children[0], true);
  return nullptr;
}

Error SetRangeElement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::size_t next = 0;
  // A range may lack either bound, and the one child of such a range belongs to the bound that was
  // there: with only an upper bound, children[0] goes to the upper one.
  if (LowerBoundExpression_) LowerBoundExpression_ = ChildAs<Expression>(children[next++], true);
  if (UpperBoundExpression_) UpperBoundExpression_ = ChildAs<Expression>(children[next++], true);
  return nullptr;
}

SetConstructorExpression::SetConstructorExpression(std::vector<SetConstructorElement*> elements, std::int64_t index)
    : CategorizedExpression(NodeKind::SetConstructorExpression, index),
      Elements_(std::move(elements)),
      ResolvedDataType_(UnknownType()) {}

void SetConstructorExpression::AppendChildren(std::vector<Node*>& out) const {
  for (auto* element : Elements_) {
    if (element) out.push_back(element);
  }
}

Error SetConstructorExpression::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::vector<SetConstructorElement*> elements;
  elements.reserve(children.size());
  for (Node* child : children) elements.push_back(ChildAs<SetConstructorElement>(child, true));
  // The list is rebuilt from the children, so absent elements vanish and later ones move up.
  // Unlike an aggregate, a set has no field names that must stay in step with positions.
  Elements_ = std::move(elements);
  return nullptr;
}

// The empty set is constant. An absent element, a missing value or bound, and any element that is
// neither a value nor a range make the set non-constant.
bool SetConstructorExpression::IsConstant() const {
  for (auto* element : Elements_) {
    if (!element) return false;
    if (element->Kind() == NodeKind::SetValueElement) {
      auto* value = static_cast<SetValueElement*>(element)->ValueExpression_;
      if (!value || !value->IsConstant()) return false;
    } else if (element->Kind() == NodeKind::SetRangeElement) {
      auto* range = static_cast<SetRangeElement*>(element);
      // Both bounds have to be present and constant; a range open on one side does not qualify.
      if (!range->LowerBoundExpression_ || !range->UpperBoundExpression_ ||
          !range->LowerBoundExpression_->IsConstant() || !range->UpperBoundExpression_->IsConstant()) {
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

void SetConstructorExpression::ClearResolvedDataType() { SetResolvedDataType(nullptr); }
void SetConstructorExpression::SetResolvedDataType(const TypeDescriptor* type) {
  StoreResolvedType(this, ResolvedDataType_, type);
}

SetConstructorExpression* newSetConstructorExpression(NodeArena& arena, std::vector<SetConstructorElement*> elements,
                                                      std::int64_t index) {
  auto* node = arena.Make<SetConstructorExpression>(std::move(elements), index);
  // Adoption reads the list from the node, as the parameter was moved into it.
  Adopt(node, node->Elements_);
  return node;
}

SetValueElement* newSetValueElement(NodeArena& arena, Expression* value, std::int64_t index) {
  auto* node = arena.Make<SetValueElement>(value, index);
  Adopt(node, value);
  return node;
}

SetRangeElement* newSetRangeElement(NodeArena& arena, Expression* lower, Expression* upper, std::int64_t index,
                                    std::int64_t upperIndex) {
  auto* node = arena.Make<SetRangeElement>(lower, upper, index, upperIndex);
  Adopt(node, lower);
  Adopt(node, upper);
  return node;
}

}  // namespace vorn::ast
