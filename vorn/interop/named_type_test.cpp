/*
 * Resolves contracts of a library named "t" and checks either the exact diagnostic or the shape of
 * the resulting descriptor. Small helpers write the contracts as JSON text, and Build resolves
 * them and returns the failure text or the last declared type. Most type checks go through Build,
 * while the fingerprint test holds a Resolution itself because it must read the contract after
 * resolving and resolve it a second time. Expected sizes, offsets and ids are written out as
 * numbers, so a change of layout rules or numbering shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/interop/resolution_test.h"
#include "vorn/interop/resolver_impl.h"

namespace vorn::interop {
namespace {

using namespace testing;  // NOLINT

// The members are raw JSON that follows the name and kind, given without a leading comma. When
// they are empty the comma is dropped too, so Type("X", "union", "") gives
// {"name":"X","kind":"union"}.
std::string Type(const std::string& name, const std::string& kind, const std::string& members) {
  return R"({"name":")" + name + R"(","kind":")" + kind + R"(")" + (members.empty() ? "" : "," + members) + "}";
}
// The four literals have the ordinals 0 to 3, which the array cases below rely on: 1..2 is part of
// the domain, 0..3 the whole, and 1..4 runs past its end.
std::string Enum4() { return Type("E", "enum", R"("literals":[{"name":"A"},{"name":"B"},{"name":"C"},{"name":"D"}])"); }
// Gives two JSON members without braces, to be placed inside a type or a dimension. Both bounds
// are 64-bit so that the upper end of uint32 fits.
std::string Bounds(std::int64_t low, std::int64_t high) {
  return R"("lower_bound":)" + std::to_string(low) + R"(,"upper_bound":)" + std::to_string(high);
}
// The index is a complete JSON type reference, as made by Builtin or Named, not a bare type name.
std::string Dimension(const std::string& index, std::int64_t low, std::int64_t high) {
  return R"({"index_type":)" + index + "," + Bounds(low, high) + "}";
}
// Offset and width are what the contract claims. The resolver derives its own from the field
// types, so a case can state a wrong window on purpose.
std::string BitField(const std::string& name, const std::string& type, int offset, int width) {
  return R"({"name":")" + name + R"(","type":)" + type + R"(,"bit_offset":)" + std::to_string(offset) +
         R"(,"bit_width":)" + std::to_string(width) + "}";
}
std::string Subrange(const std::string& name, const std::string& base, std::int64_t low, std::int64_t high) {
  return Type(name, "subrange", R"("base_type":)" + base + "," + Bounds(low, high));
}

// The resolution of one library "t" of the types; the descriptor of the last one on success. The
// resolution is kept, since its registry owns the descriptors.
struct Built {
  // Empty means that the resolution succeeded; otherwise it is the whole diagnostic, number
  // included.
  std::string failure;
  const ts::TypeDescriptor* type = nullptr;
  std::shared_ptr<Resolution> resolution;
};
// Types that others refer to are written first and the type under test last, because the last
// declaration is the one returned. On failure the descriptor is null and just the text is filled
// in.
Built Build(const std::string& types, Abi abi = kSystemV) {
  auto r = std::make_shared<Resolution>(Library("t", Types(types)), abi);
  auto surfaces = r->Resolve();
  if (!surfaces) return {Diagnostic(surfaces.Err()), nullptr, r};
  const auto& list = surfaces->at("t").Declarations.Types;
  return {"", list.empty() ? nullptr : list.back().DataType, r};
}

// Each case breaks one rule and expects the full text of the diagnostic, so rewording a message or
// changing its arguments means changing the case as well.
TEST(NamedTypes, RefusedContracts) {
  struct Case {
    std::string name;
    std::string types;
    std::string want;
    // Cases that depend on the target set kAapcs64; the rest run under System V, where the arm64
    // rules for C do not apply.
    Abi abi = kSystemV;
  };
  const std::string i64 = Builtin("int64");
  const std::string bool_ = Builtin("bool");
  // Some numbers sit right at a limit. A width of 17179869184 bits is 2147483648 bytes, one more
  // than the limit of 2147483647. The bounds 0..2147483646 have a span of 2147483647, which is too
  // large with int64 elements of 8 bytes. In the field offset case an int64 after a uint8 is
  // aligned to 8, so the stated offset 4 does not match.
  const std::vector<Case> cases = {
      {"SetOverInt64", Type("S", "set", R"("element_type":)" + i64),
       "433 set type contract 't.S' in library 't' must use a finite ordinal element type, found 'int64'"},
      {"SetOverFloat", Type("S", "set", R"("element_type":)" + Builtin("float64")),
       "432 set type contract 't.S' in library 't' must use an ordinal element type, found 'float64'"},
      {"ArrayIndexInt64", Type("A", "array", R"("element_type":)" + bool_ + R"(,"dimensions":[)" +
                                                 Dimension(i64, 0, 3) + "]"),
       "430 array type contract 't.A' in library 't' must use a finite ordinal dimension index type, found 'int64'"},
      {"ArrayIndexOutOfDomain", Enum4() + "," + Type("A", "array", R"("element_type":)" + bool_ + R"(,"dimensions":[)" +
                                                                      Dimension(Named("E"), 1, 4) + "]"),
       "444 array type contract 't.A' in library 't' has upper bound '4' outside the ordinal domain of dimension "
       "index type 't.E'"},
      {"ArrayTooLarge", Type("A", "array", R"("element_type":)" + i64 + R"(,"dimensions":[)" +
                                               Dimension(Builtin("int32"), 0, 2147483646) + "]"),
       "441 array type contract 't.A' in library 't' has unsupported dimension span '2147483647'"},
      {"SubrangeOverInt64", Subrange("R", i64, 0, 1),
       "446 subrange type contract 't.R' in library 't' has lower bound '0' outside the ordinal domain of base type "
       "'int64'"},
      {"SubrangeAboveBase", Subrange("R", Builtin("uint8"), 0, 256),
       "447 subrange type contract 't.R' in library 't' has upper bound '256' outside the ordinal domain of base type "
       "'uint8'"},
      {"EnumOverFloat", Type("E", "enum", R"("literals":[{"name":"A"}],"base_type":)" + Builtin("float64")),
       "431 enum type contract 't.E' in library 't' must use an integral base type"},
      {"EnumRepeatsTrimmedLiteral", Type("E", "enum", R"("literals":[{"name":"A"},{"name":" B"},{"name":"B"}])"),
       "426 invalid enum literal contract 'B' in type 't.E' of library 't'"},
      {"BitsetNotFromZero", Type("B", "bitset", Bounds(1, 8)),
       "493 bitset type contract 't.B' in library 't' has invalid bounds: a bitset is a position-indexed run of bits, "
       "so the lower bound must be zero and the upper bound at least zero, not lower bound '1' upper bound '8'"},
      {"BitrecordWindowDiffers",
       Subrange("U7", Builtin("int32"), 0, 127) + "," +
           Type("R", "bitrecord", Bounds(0, 7) + R"(,"bit_fields":[)" + BitField("on", bool_, 0, 1) + "," +
                                      BitField("level", Named("U7"), 2, 7) + "]"),
       "501 bit field 'level' in type 't.R' of library 't' declares window offset '2' width '7' but the field types "
       "derive offset '1' width '7': a bitrecord's layout is derived from its field types in declaration order, so "
       "the stated window must match the derivation"},
      {"BitrecordShortOfWidth",
       Subrange("U6", Builtin("int32"), 0, 63) + "," +
           Type("R", "bitrecord", Bounds(0, 7) + R"(,"bit_fields":[)" + BitField("on", bool_, 0, 1) + "," +
                                      BitField("level", Named("U6"), 1, 6) + "]"),
       "500 bitrecord type contract 't.R' in library 't' declares width '8' but its field widths sum to '7': the "
       "fields of a bitrecord fill its width exactly"},
      {"BitrecordIntField",
       Type("R", "bitrecord", Bounds(0, 31) + R"(,"bit_fields":[)" + BitField("n", Builtin("int32"), 0, 32) + "]"),
       "499 bit field 'n' in type 't.R' of library 't' has type 'int32', which is not admissible as a bitrecord "
       "field: a field is a bool, a subrange with a non-negative domain, an enum, or a bitset"},
      {"VariantMissingForTarget",
       Type("R", "record", R"("variants":{"amd64":{"fields":[)" + Field("x", i64) + "]}}"),
       "516 type 't.R' in library 't' has no variant for the target architecture 'arm64'", kAapcs64},
      {"WideIntegerFieldOfCOnArm64",
       Type("W", "wide_integer", R"("width":100)") + "," + Record("R", Field(" w ", Named("W"))),
       "527 field 'w' of record type contract 't.R' in library 't' does not cross the C boundary on arm64: a C "
       "'_BitInt' field aligns to 16 bytes inside a record while a Vorn wide-integer field aligns to 8, so every "
       "offset after it diverges even where the standalone sizes agree — pass the wide value standalone at or below "
       "128 bits, or declare a per-architecture record variant",
       kAapcs64},
      {"WideIntegerOfCAbove128OnArm64", Type("W", "wide_integer", R"("width":256)"),
       "526 wide integer type contract 't.W' in library 't' does not cross the C boundary on arm64 at width '256': "
       "above 128 bits the AAPCS64 '_BitInt' layout rounds storage to 16-byte multiples while Vorn packs whole 8-byte "
       "words, so the two sides would read different bytes of the same value — keep the boundary width at or below "
       "128 bits, or declare a per-architecture contract surface",
       kAapcs64},
      {"WideIntegerOf64Bits", Type("W", "wide_integer", R"("width":64)"),
       "524 wide integer type contract 't.W' in library 't' must declare a bit width above 64, got '64': the widths "
       "up to 64 are already served exactly by the machine integers and their subranges, so the wide family begins "
       "at 65"},
      {"WideIntegerBeyondStorage", Type("W", "wide_integer", R"("width":17179869184)"),
       "525 wide integer type contract 't.W' in library 't' exceeds the static storage limit of 2147483647 bytes at "
       "width '17179869184': the packed words share the storage ceiling sets and bitsets honor"},
      {"FieldLayoutOnEnum", Type("E", "enum", R"("literals":[{"name":"A"}],"layout":{"fields":[{"name":"A"}]})"),
       "470 field layout contract for type 't.E' in library 't' requires a structure type"},
      {"FieldOffsetWithoutSize",
       Record("R", Field("a", Builtin("uint8")) + "," + Field("b", i64), R"(,"layout":{"fields":[{"name":"b","offset":4}]})"),
       "472 field layout offset mismatch for field 'b' in type 't.R' of library 't' (expected '4', got '8')"},
      {"UnknownLayoutField", Record("R", Field("a", i64), R"(,"layout":{"fields":[{"name":"A"}]})"),
       "471 field layout contract for type 't.R' in library 't' references unknown field 'A'"},
      {"LayoutSize", Record("R", Field("a", i64), R"(,"layout":{"size":4})"),
       "468 type layout size mismatch for type 't.R' in library 't' (expected '4', got '8')"},
      {"FingerprintVersion3", Record("R", Field("a", i64), R"(,"fingerprint_version":3)"),
       "449 invalid type fingerprint version '3' in type 't.R' of library 't' (supported range: 1..2)"},
      {"UnknownKind", Type("X", "union", ""), "424 unsupported type contract kind 'union' for type 't.X' in library 't'"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure report, as the loop shares one expectation. EXPECT_EQ lets the
    // remaining cases run after a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Build(c.types, c.abi).failure, c.want);
  }
}

// The accepted counterparts of the refusals above, mostly at the edge of what a rule allows.
TEST(NamedTypes, Shapes) {
  // A subrange may span the whole of uint32.
  EXPECT_EQ(Build(Subrange("R", Builtin("uint32"), 0, 4294967295)).failure, "");

  // A dimension over part of an enumeration's domain gets a subrange index; the whole domain keeps it.
  for (auto [low, high, subrange] : {std::tuple{1, 2, true}, std::tuple{0, 3, false}}) {
    auto built = Build(Enum4() + "," + Type("A", "array", R"("element_type":)" + Builtin("int8") +
                                                              R"(,"dimensions":[)" + Dimension(Named("E"), low, high) + "]"));
    ASSERT_EQ(built.failure, "");
    const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(built.type);
    ASSERT_NE(array, nullptr);
    // The bounds include both ends, so 1..2 has 2 elements and 0..3 has 4.
    EXPECT_EQ(array->DimensionSize(0), high - low + 1);
    EXPECT_EQ(array->DimensionIndexType(0)->IsSubrange(), subrange);
    // An int8 element takes one byte, so the size in bytes equals the number of elements.
    EXPECT_EQ(array->Size(), high - low + 1);
  }

  // No base type is stated, which exercises the default of int32.
  auto enumeration = Build(Type("E", "enum", R"("literals":[{"name":"A"}])"));
  const auto* e = ts::AsInterface<ts::EnumTypeDescriptor>(enumeration.type);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->BaseType()->String(), "int32");

  // The smallest bitset: an upper bound of 0 is still one bit position, hence width 1.
  auto bitset = Build(Type("B", "bitset", Bounds(0, 0)));
  ASSERT_NE(ts::AsInterface<ts::BitsetTypeDescriptor>(bitset.type), nullptr);
  EXPECT_EQ(ts::AsInterface<ts::BitsetTypeDescriptor>(bitset.type)->Width(), 1);

  // The same record as in the refused window case, but with the level field stated at offset 1,
  // right after the 1-bit bool. The widths 1 and 7 fill the 8 bits of 0..7.
  auto bitrecord = Build(Subrange("U7", Builtin("int32"), 0, 127) + "," +
                         Type("R", "bitrecord", Bounds(0, 7) + R"(,"bit_fields":[)" + BitField("on", Builtin("bool"), 0, 1) +
                                                    "," + BitField("level", Named("U7"), 1, 7) + "]"));
  EXPECT_EQ(bitrecord.failure, "");

  // A C library's wide integer above 128 bits and a record holding one resolve under System V.
  EXPECT_EQ(Build(Type("W", "wide_integer", R"("width":256)") + "," + Record("R", Field("w", Named("W")))).failure, "");

  auto dynamic = Build(Type("D", "dynamic_array", R"("element_type":)" + Builtin("int32")));
  ASSERT_TRUE(ts::IsDynamicArrayType(dynamic.type));
  // A named dynamic array prints as its qualified name, not as a spelling of its element type.
  EXPECT_EQ(dynamic.type->String(), "t.D");
}

TEST(NamedTypes, RecordShapesFollowTheTargetArchitecture) {
  // Packed on amd64, data follows the 4-byte events at offset 4 and the size is 4 + 8 = 12.
  // Unpacked on arm64, data is aligned to 8, which leaves 4 bytes of padding and gives 16. The
  // layouts stand inside the variants, so each is checked against its own fields.
  const std::string epoll = Type("EpollEvent", "record", R"("variants":{
      "amd64":{"packed":true,"fields":[)" + Field("events", Builtin("uint32")) + "," + Field("data", Builtin("uint64")) +
                                                             R"(],"layout":{"size":12,"alignment":1,"fields":[{"name":"data","offset":4}]}},
      "arm64":{"fields":[)" + Field("events", Builtin("uint32")) + "," + Field("data", Builtin("uint64")) +
                                                             R"(],"layout":{"size":16,"alignment":8,"fields":[{"name":"data","offset":8}]}}})");
  for (Abi abi : {kSystemV, kAapcs64}) {
    auto built = Build(epoll, abi);
    // An empty failure already shows that the size, alignment and offset stated in the chosen
    // variant matched; the size below is checked on the descriptor as well.
    ASSERT_EQ(built.failure, "");
    EXPECT_EQ(built.type->Size(), abi == kSystemV ? 12 : 16);
  }
}

TEST(NamedTypes, ErrorDomainsNumberFromTheContractRange) {
  std::string domains;
  // The loop includes 16384, so it declares 16385 domains, one more than the range holds. The
  // last, D16384, is therefore the one refused.
  for (int i = 0; i <= 16384; ++i) {
    if (i > 0) domains += ",";
    domains += Type("D" + std::to_string(i), "error_domain", R"("literals":[{"name":"C)" + std::to_string(i) + R"("}])");
  }
  EXPECT_EQ(Build(domains).failure,
            "520 error domain 't.D16384' in library 't' exceeds the contract domain range: at most 16384 error domains "
            "may be declared by contracts in one compilation");

  // Layout and fingerprint of an error domain are not checked.
  auto first = Build(Type("D", "error_domain", R"("literals":[{"name":"X"}],"layout":{"size":99},"fingerprint":"00")"));
  ASSERT_EQ(first.failure, "");
  const auto* domain = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(first.type);
  ASSERT_NE(domain, nullptr);
  // The first id of the contract range. Numbering starts afresh for this resolution, although the
  // one above used up the whole range.
  EXPECT_EQ(domain->DomainId(), 0x4000);
  EXPECT_EQ(domain->Codes(), std::vector<std::string>{"X"});
}

TEST(NamedTypes, FingerprintsAreCheckedOrWrittenBack) {
  const std::string record = Record("R", Field("a", Builtin("int64")));
  // Built without the Build helper, since the checks below read the contract that this object
  // holds and then resolve it again.
  Resolution plain(Library("t", Types(record)));
  auto surfaces = plain.Resolve();
  ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
  const std::string computed = TypeIn(*surfaces, "t", "R")->Fingerprint(2);
  // The contract stated no fingerprint, so resolving filled in the computed one together with its
  // version.
  EXPECT_EQ(plain.TypeContractOf(0, 0).Fingerprint, computed);
  EXPECT_EQ(plain.TypeContractOf(0, 0).FingerprintVersion, 2);
  // Resolving again checks the fingerprint written back.
  EXPECT_EQ(plain.Failure(), "");

  std::string shouted;
  // The cast to unsigned char is needed because std::toupper is undefined for a negative char
  // value.
  for (char c : computed) shouted += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper case and surrounding spaces do not count as a difference, and the contract ends up
  // holding the computed spelling instead of the stated one.
  Resolution stated(Library("t", Types(Record("R", Field("a", Builtin("int64")), R"(,"fingerprint":"  )" + shouted + R"( ")"))));
  EXPECT_EQ(stated.Failure(), "");
  EXPECT_EQ(stated.TypeContractOf(0, 0).Fingerprint, computed);

  Resolution wrong(Library("t", Types(Record("R", Field("a", Builtin("int64")), R"(,"fingerprint":"ABC")"))));
  // The expected value is quoted in lower case although the contract says "ABC", as the stated
  // text is normalized before it is compared.
  EXPECT_EQ(wrong.Failure(), "450 type fingerprint mismatch for type 't.R' in library 't' (expected 'abc', got '" +
                                 computed + "')");

  // An alias carries its target's fingerprint.
  Resolution alias(Library("t", Types(record + R"(,{"name":"A","kind":"alias","type":)" + Named("R") +
                                      R"(,"fingerprint":")" + computed + R"("})")));
  auto aliased = alias.Resolve();
  ASSERT_TRUE(aliased) << Diagnostic(aliased.Err());
  // Compares the two results directly: the alias yields the very descriptor of its target.
  EXPECT_EQ(TypeIn(*aliased, "t", "A"), TypeIn(*aliased, "t", "R"));
  // The same fingerprint on an alias of int32 must fail, which shows that the check follows the
  // alias's own target and not a record declared beside it.
  Resolution foreign(Library("t", Types(record + R"(,{"name":"A","kind":"alias","type":)" + Builtin("int32") +
                                        R"(,"fingerprint":")" + computed + R"("})")));
  EXPECT_EQ(Code(foreign.Resolve().Err()), 450);
}

}  // namespace
}  // namespace vorn::interop
