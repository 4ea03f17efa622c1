/*
 * Turns the type system's small enumerations into printable names, capability sets and failure
 * texts, all from constant tables. Plain enumerations use their numeric value as a table index,
 * with a range check first, so an unknown value gives an empty string or an empty capability set
 * instead of a read past the table. Bit sets go through name tables that pair each bit with its
 * word, and the capability table also serves the reverse lookup from word to bit.
 */
#include "ostel/typesystem/vocabulary.h"

namespace ostel::typesystem {

namespace {

using C = DataTypeCapability;

struct KindRow {
  std::string_view name;
  // Held as a raw integer so that a row can give several capabilities as one hex mask;
  // Capabilities casts it back to the enumeration. For example, 0x6186 for subrange is plain,
  // ordinal, convertible, addressable, equality and ordered.
  std::uint64_t capabilities;
};

// Indexed by kind value.
constexpr KindRow kKinds[] = {
    {"unknown", 0},
    {"void", 0},
    {"primitive", 0x4084},
    {"pointer", 0x44},
    {"string", 0x1006},
    {"structure", 0x884},
    {"array", 0x1084},
    {"set", 0x4084},
    {"subrange", 0x6186},
    {"enum", 0x6086},
    {"file", 0x80},
    {"function", 0x400},
    {"procedure", 0x400},
    {"incomplete", 0},
    {"nil", 0},
    {"dynamic array", 0x1084},
    {"generic", 0},
    {"string buffer", 0x80},
    {"bitset", 0x5184},
    {"bitrecord", 0x4984},
    {"error domain", 0x16084},
    {"conformant array", 0x1080},
    {"wide integer", 0x4197},
    {"comptime integer", 0},
    {"stream", 0},
    {"regex", 0},
    {"stringpart", 0x4},
    {"value argument", 0},
    {"tracked", 0},
};

// Entries run from the lowest bit to the highest, and combined sets print in that order. There is
// no entry for None, so no word maps to the empty set.
constexpr support::NameEntry<DataTypeCapability> kCapabilityNames[] = {
    {C::Numeric, "numeric"},         {C::Ordered, "ordered"},       {C::Equality, "equality"},
    {C::Logical, "logical"},         {C::Integral, "integral"},     {C::Fractional, "fractional"},
    {C::Dereferenceable, "dereferenceable"}, {C::Addressable, "addressable"}, {C::Convertible, "convertible"},
    {C::Negatable, "negatable"},     {C::Callable, "callable"},     {C::Selectable, "selectable"},
    {C::Indexable, "indexable"},     {C::Ordinal, "ordinal"},       {C::Plain, "plain"},
    {C::Bits, "bits"},               {C::Domain, "domain"},
};

// BuiltInString, Alias and Owning have no entry, so their bits add nothing to the text: 13 (1 + 4
// + 8) prints the same as 5.
constexpr support::NameEntry<DataTypeOrigin> kOriginNames[] = {
    {DataTypeOrigin::Vorn, "vorn"},
    {DataTypeOrigin::C, "c"},
    {DataTypeOrigin::BuiltIn, "built-in"},
    {DataTypeOrigin::UserDefined, "user-defined"},
    {DataTypeOrigin::External, "external"},
};

// Position is the enumerator's value, so a reordered entry would still compile but print the wrong
// name.
constexpr std::string_view kPrimitiveNames[] = {"int64",   "int32",  "int16",  "int8",   "float64", "float32",
                                                "uint64",  "uint32", "uint16", "uint8",  "bool",    "unicode"};
// Spelled without a space here, unlike the "string buffer" row in kKinds.
constexpr std::string_view kBuiltInNames[] = {"string", "stringbuffer", "stringpart"};
constexpr std::string_view kModeNames[] = {"by_value", "by_constant_value", "by_constant_address"};

template <std::size_t N>
std::string Indexed(const std::string_view (&table)[N], std::int64_t value) {
  // N is cast to signed so that the comparison stays signed.
  if (value < 0 || value >= static_cast<std::int64_t>(N)) return {};
  return std::string(table[value]);
}

}  // namespace

std::string String(DataTypeKind kind) {
  auto v = static_cast<std::int64_t>(kind);
  if (v < 0 || v >= static_cast<std::int64_t>(std::size(kKinds))) return {};
  return std::string(kKinds[v].name);
}

DataTypeCapability Capabilities(DataTypeKind kind) {
  auto v = static_cast<std::int64_t>(kind);
  if (v < 0 || v >= static_cast<std::int64_t>(std::size(kKinds))) return C::None;
  return static_cast<DataTypeCapability>(kKinds[v].capabilities);
}

// Comparing with c, not with zero, demands every requested bit: subrange (0x6186) masked with
// ordinal and numeric (0x2001) leaves 0x2000, so the answer is false.
bool HasCapability(DataTypeKind kind, DataTypeCapability c) { return (Capabilities(kind) & c) == c; }
bool HasAllCapabilities(DataTypeKind kind, DataTypeCapability c) { return HasCapability(kind, c); }

std::string String(DataTypeCapability c) { return support::BitNames<DataTypeCapability>(kCapabilityNames, c); }
std::string String(DataTypeOrigin o) { return support::BitNames<DataTypeOrigin>(kOriginNames, o); }
std::string String(PrimitiveDataType p) { return Indexed(kPrimitiveNames, static_cast<std::int64_t>(p)); }
std::string String(NonDeclaredBuiltInDataType t) { return Indexed(kBuiltInNames, static_cast<std::int64_t>(t)); }
std::string String(ParameterPassingMode m) { return Indexed(kModeNames, static_cast<std::int64_t>(m)); }

// A value outside the enumeration counts as not read-only.
bool IsReadOnly(ParameterPassingMode m) {
  return m == ParameterPassingMode::ByConstantValue || m == ParameterPassingMode::ByConstantAddress;
}

std::pair<DataTypeCapability, bool> CapabilityByName(std::string_view name) {
  auto found = support::ValueOf<DataTypeCapability>(kCapabilityNames, name);
  if (!found) return {C::None, false};
  return {*found, true};
}

const errors::FailureMap& Failures() {
  // Built on the first call and then shared, so callers may keep the reference.
  static const errors::FailureMap map = {
      {kAbiNotSpecified, "application binary interface is not specified"},
      {kInvalidAlignmentValue, "invalid alignment value during calculations: %v"},
      {kAlignmentOverflow, "alignment calculation overflow for value %v and alignment %v"},
      {kUnexpectedFieldCount, "unexpected field count in structure type %v: expected %v, got %v"},
      {kUnexpectedFieldOrder, "unexpected field order in structure type %v: field %v expected type %v, got %v"},
      {kUnsupportedFingerprintVersion, "unsupported type fingerprint version: %v"},
  };
  return map;
}

}  // namespace ostel::typesystem
