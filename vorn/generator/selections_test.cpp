/*
 * Lowers small programs and compares the emitted instructions for casts, dereferences, indexes,
 * selection chains and bit accesses. Most programs share one block of declarations, and a test
 * adds only its statements. Lowering a statement's value yields the address of the result, while
 * accepting the whole statement emits its store too. The instructions of one analyzed program
 * gather in a single stream, so tests that lower several statements note its size in between or
 * look at the last instruction. Some tests hand made-up types or addresses straight to the
 * generator to reach single rules and internal errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "ostel/typesystem/array.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {
namespace {

namespace ts = ostel::typesystem;
using testing::Analyzed;
using testing::IntegerOf;
using testing::Last;
using testing::OperationsFrom;
using ::testing::ElementsAre;

// Expected numbers depend on this layout: in R the int64 n puts a at offset 8, and in Mid the
// int64 pad puts b at 8 again. A, A1 and N differ in their bounds, and N starts below zero.
// Reordering fields or changing bounds changes the offsets, bounds and segments the tests compare.
constexpr const char* kDeclarations =
    "program p;\n"
    "type W = int[128];\n"
    "     A = array[0..9] of int32; A1 = array[1..10] of int32; N = array[-5..5] of int32;\n"
    "     G = array[0..2, 0..3] of int32;\n"
    "     Inner = record c : int32; end; Mid = record pad : int64; b : Inner; end;\n"
    "     Point = record x, y : int32; arr : A; end; PP = pointer Point; PI = pointer int32;\n"
    "     R = record n : int64; a : Mid; p : PP; q : PI; end;\n"
    "     B8 = bitset[8]; PB = pointer B8;\n"
    "     Color = (Red, Green, Blue, Cyan, Magenta);\n"
    "     Flags = bitrecord[4] ready : bool; mode : Color; end;\n"
    "var i16 : int16; u32 : uint32; e : int64; i, j : int32; u : uint64; w : W;\n"
    "    a : A; a1 : A1; na : N; g : G; r : R; s : string; c : unicode; k : bool;\n"
    "    bits : B8; pb : PB; fl : Flags; col : Color; pt : Point; row : array[0..3] of int32; pint : PI;\n";

std::string Program(const std::string& body) { return testing::ProgramOf(kDeclarations, body); }

std::size_t Count(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// A 16-bit signed or 32-bit unsigned source reaches the 128-bit type in two casts, the first to
// int64 or uint64. A source that is already 64 bits wide needs one, and so does a target of 64
// bits.
TEST(Casts, ANarrowIntegerWidensThroughThe64BitIntegerOfItsSignedness) {
  struct Case {
    const char* body;
    std::vector<std::string> casts;
  };
  const std::vector<Case> cases{
      {"w := i16 as W", {"int64", "W"}},
      {"w := u32 as W", {"uint64", "W"}},
      {"w := e as W", {"W"}},
      {"e := i as int64", {"int64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Analyzed a(Program(c.body));
    const qi::Address* result = a.Lower(0);
    std::vector<std::string> casts;
    for (auto* i : a.Stream()) {
      if (i->Quadruple.Operation != qi::Operation::Cast) continue;
      // Only the result type of each cast is collected, in stream order, so the intermediate type
      // has to come first.
      casts.push_back(i->Quadruple.Result->DataType->String());
      EXPECT_EQ(i->InternalLabels.size(), 4u);
    }
    EXPECT_EQ(casts, c.casts);
    // The last cast must produce the very address handed back as the value, not a further copy.
    EXPECT_EQ(a.Stream().back()->Quadruple.Result, result);
    a.ExpectContract();
  }
}

TEST(MemoryOperations, TheDereferenceOfASelectedPointerLoadsThroughIt) {
  Analyzed a(Program("i := value (r.q)"));
  // Only the right-hand side is lowered, so the stream ends with the load through the pointer and
  // holds no store into i.
  const qi::Address* value = a.Lower(0);
  EXPECT_THAT(a.Operations(), ElementsAre("loadStructureField", "loadVariable"));
  const qi::Instruction* load = a.Stream().back();
  EXPECT_EQ(load->Quadruple.Arg1->Modifier, qi::MemoryModifier::Indirect);
  // Ties the two loads together: the second one reads through the temporary in which the first
  // left r.q.
  EXPECT_EQ(load->Quadruple.Arg1->Name, a.Stream().front()->Quadruple.Result->Name);
  EXPECT_EQ(value->DataType->String(), "int32");
  a.ExpectContract();
}

TEST(MemoryOperations, MergingKeepsAKnownLeafOverAnUnknownOne) {
  // The known leaf sits in the first projection and the unknown one in the second, so simply
  // taking the later leaf would fail. The offsets are summed in any case, 8 + 4 = 12.
  qi::AddressProjection known;
  known.TotalByteOffset = 8;
  known.LeafDataType = ts::ComptimeIntegerType();
  qi::AddressProjection unknown;
  unknown.TotalByteOffset = 4;
  unknown.LeafDataType = ts::UnknownType();
  auto merged = mergeAddressProjections(known, unknown);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->LeafDataType, known.LeafDataType);
  EXPECT_EQ(merged->TotalByteOffset, 12);
  // With nothing on either side the result stays empty instead of becoming a projection of offset
  // 0.
  EXPECT_FALSE(mergeAddressProjections(std::nullopt, std::nullopt));
}

TEST(Indexing, IndexShapesOfFixedArrays) {
  struct Case {
    const char* body;
    std::vector<std::int64_t> bounds;
    std::size_t subtractions;
    std::size_t casts;
  };
  // An int64 index on a zero-based array needs no extra work. For a1[i] the int32 index is cast to
  // 64 bits and 1 is subtracted, so that 1..10 is checked as 0..9 against the size 10. For na,
  // -5..5 gives 11 elements, and subtracting -5 moves the index to 0..10.
  const std::vector<Case> cases{
      {"i := a[e]", {10}, 0, 0},
      {"i := a1[i]", {10}, 1, 1},
      // One index of a two-dimensional array selects a row, checked against the first dimension.
      {"row := g[i]", {3}, 0, 1},
      {"i := g[i, j]", {3, 4}, 0, 2},
      // A 64-bit unsigned index below a negative lower bound is first held to the int64 range.
      {"i := na[u]", {INT64_MAX, 11}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The analyzer refuses the row's store into a declared row type (5143); its read is what counts.
    Analyzed a(Program(c.body), {}, ostel::platform::StringEncoding::Utf32, {5143});
    a.Lower(0);
    std::vector<std::int64_t> bounds;
    for (auto* i : a.Stream()) {
      // The limit of each check in order, so the order of the dimensions is tested along with
      // their sizes.
      if (i->Quadruple.Operation == qi::Operation::BoundsCheck) bounds.push_back(IntegerOf(i->Quadruple.Arg2));
    }
    EXPECT_EQ(bounds, c.bounds);
    auto ops = a.Operations();
    EXPECT_EQ(Count(ops, "subtract"), c.subtractions);
    EXPECT_EQ(Count(ops, "cast"), c.casts);
    // All checks and arithmetic must come before the element is read.
    EXPECT_EQ(ops.back(), "loadArrayElement");
    a.ExpectContract();
  }
}

TEST(Indexing, TwoIndexesLinearizeRowMajor) {
  Analyzed a(Program("i := g[i, j]"));
  a.Lower(0);
  // 0 + i × 4 + j: the stride-1 term takes no multiplication.
  auto ops = a.Operations();
  // Only i is multiplied, by the 4 columns of 0..3. The two additions are the one onto the initial
  // 0 and the one that brings in j, so i = 2 and j = 3 give 2 × 4 + 3 = 11, the last of 12
  // elements.
  EXPECT_EQ(Count(ops, "multiply"), 1u);
  EXPECT_EQ(Count(ops, "add"), 2u);
  const qi::Instruction* multiply = Last(a, qi::Operation::Multiply);
  // The factor is held in a temporary, so its number is found at the instruction that copied the
  // literal into it.
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::CopyLiteral && i->Quadruple.Result == multiply->Quadruple.Arg2) {
      EXPECT_EQ(IntegerOf(i->Quadruple.Arg1), 4);
    }
  }
  const qi::Instruction* load = a.Stream().back();
  // The load must use the finished sum, not one of the two indexes.
  EXPECT_EQ(load->Quadruple.Arg2, Last(a, qi::Operation::Add)->Quadruple.Result);
  a.ExpectContract();
}

TEST(Indexing, OneIndexKeepsTheLowerBoundInTheElementProjection) {
  Analyzed a(Program("i := a1[i]"));
  a.Lower(0);
  const qi::Instruction* load = a.Stream().back();
  // The segments are read through the projection below, so a missing one has to stop the test
  // here.
  ASSERT_TRUE(load->Quadruple.Arg1->Projection);
  const auto& segments = load->Quadruple.Arg1->Projection->Segments;
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].Array->LowerBound, 1);
  // The element is addressed by the index as written.
  EXPECT_EQ(load->Quadruple.Arg2->DataType->String(), "int32");
}

TEST(Indexing, StringReadsDecodeUnderUtf8AndReadAnElementUnderUtf32) {
  {
    // One character takes a runtime call under UTF-8, with the index still checked once before it.
    Analyzed a(Program("c := s[i]"), {}, ostel::platform::StringEncoding::Utf8);
    const qi::Address* read = a.Lower(0);
    const qi::Instruction* call = a.Stream().back();
    EXPECT_EQ(call->Quadruple.Operation, qi::Operation::CallRuntime);
    EXPECT_EQ(IntegerOf(call->Quadruple.Arg1), 33);
    EXPECT_EQ(read->DataType->String(), "unicode");
    EXPECT_EQ(Count(a.Operations(), "boundsCheck"), 1u);
    a.ExpectContract();
  }
  {
    Analyzed a(Program("c := s[i]"), {}, ostel::platform::StringEncoding::Utf8);
    // The cursor is registered by hand before lowering, keyed by the index expression node itself.
    // The same source text then calls 35 instead of 33, which shows that the lookup took effect.
    auto* index = static_cast<ast::IndexPayload*>(static_cast<ast::SelectionOperation*>(a.Value(0))->Payload());
    a.G().forCursorReads[index->Indices().front()] =
        qi::NewVariableAddress(a.G().intermediateCode->Memory(), "cursor",
                               a.Root()->TypeRegistry()->BuiltInDataType("int64"), 0, qi::MemoryModifier::Value);
    a.Lower(0);
    EXPECT_EQ(IntegerOf(a.Stream().back()->Quadruple.Arg1), 35);
    EXPECT_EQ(Count(a.Operations(), "boundsCheck"), 1u);
    a.ExpectContract();
  }
  {
    // With no encoding named, the string is read like an array: the last instruction loads an
    // element and the runtime isn't called.
    Analyzed a(Program("c := s[i]"));
    a.Lower(0);
    EXPECT_EQ(a.Operations().back(), "loadArrayElement");
    EXPECT_EQ(Count(a.Operations(), "callRuntime"), 0u);
    a.ExpectContract();
  }
}

// An index resolution on a base of a made type, outside any chain.
struct Direct {
  // Must stay the first member, since registry and block are initialized from it. The statement is
  // only there to make a valid program and is not lowered.
  Analyzed a{Program("i := i")};
  const ts::TypeRegistry* registry = a.Root()->TypeRegistry();
  ast::Block* block = a.Root();
  // Makes an operand of any type without emitting an instruction, so the stream holds only what
  // the index resolution itself adds.
  const qi::Address* Temporary(const ts::TypeDescriptor* type) { return a.G().newTemporary(block, type); }
  const ts::TypeDescriptor* Int64() const { return registry->BuiltInDataType("int64"); }
  std::vector<const qi::Address*> Indexes(std::size_t n, const ts::TypeDescriptor* type) {
    std::vector<const qi::Address*> indexes;
    for (std::size_t k = 0; k < n; ++k) indexes.push_back(Temporary(type));
    return indexes;
  }
};

TEST(Indexing, ADynamicMatrixChecksItsRowBeforeTheFlatIndex) {
  Direct d;
  const auto* matrix = ts::NewDynamicMatrixTypeDescriptor(
      d.registry->Arena(), "M", d.registry->BuiltInDataType("float64"), ts::DataTypeOrigin::Vorn, d.registry->Abi());
  // The flat index comes back with a lower bound of 0, as dynamic dimensions start at zero and
  // nothing is left to take off at the load.
  auto [index, lower] =
      d.a.G().resolveArrayIndexAddress(d.block, d.Temporary(matrix), nullptr, matrix, d.Indexes(2, d.Int64()), 0);
  EXPECT_EQ(lower, 0);
  // With 12 elements and 4 columns, the division gives 3 rows. Row 2 and column 1 pass their
  // checks, 2 × 4 + 1 makes 9, and 9 is checked once more against 12.
  EXPECT_THAT(d.a.Operations(), ElementsAre("loadDynamicArrayField", "loadDynamicArrayField", "boundsCheck", "divide",
                                            "boundsCheck", "multiply", "add", "boundsCheck"));
  auto stream = d.a.Stream();
  // rows = elements / columns bounds the row; row × columns + column is checked against the elements.
  EXPECT_EQ(stream[4]->Quadruple.Arg2, stream[3]->Quadruple.Result);
  EXPECT_EQ(stream[7]->Quadruple.Arg1, index);
  EXPECT_EQ(stream[7]->Quadruple.Arg2, stream[1]->Quadruple.Result);
  // The first load reads the word at byte offset 32, which serves as the column count; the second
  // brings the element count used by the last check.
  EXPECT_EQ(IntegerOf(stream[0]->Quadruple.Arg2), 32);
  d.a.ExpectContract();
}

TEST(Indexing, AConformantViewIsCheckedAgainstItsExtentAfterTheDomainGuard) {
  Direct d;
  // The registry is held as const, while asking for a conformant array type needs it mutable.
  const ts::TypeDescriptor* span =
      const_cast<ts::TypeRegistry*>(d.registry)->ConformantArrayType(d.registry->BuiltInDataType("int32"));
  // The rule under test applies to a type of its own kind; where the registry represents views
  // differently there is nothing to check.
  if (span->Kind() != ts::DataTypeKind::ConformantArray) GTEST_SKIP() << "views are structures here";
  d.a.G().resolveArrayIndexAddress(d.block, d.Temporary(span), nullptr, span,
                                   d.Indexes(1, d.registry->BuiltInDataType("uint64")), 0);
  auto stream = d.a.Stream();
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream[1]->Quadruple.Operation, qi::Operation::BoundsCheck);
  // A uint64 above INT64_MAX would turn negative when read as int64, so the index is held to that
  // range before it is used any further.
  EXPECT_EQ(IntegerOf(stream[1]->Quadruple.Arg2), INT64_MAX);
}

TEST(Indexing, BrokenInvariantsOfIndexResolution) {
  Direct d;
  const auto* int32 = d.registry->BuiltInDataType("int32");
  // Returns the code of the internal error raised for n int64 indexes on a type. The codes tell
  // the broken rules apart, so each case must hit its own.
  auto resolve = [&](const ts::TypeDescriptor* type, std::size_t n) {
    return testing::InternalErrorOf([&] {
      d.a.G().resolveArrayIndexAddress(d.block, d.Temporary(type), nullptr, type, d.Indexes(n, d.Int64()), 0);
    });
  };
  ts::ArrayDimensionSpecification huge;
  huge.IndexType = d.Int64();
  // Three dimensions of 2^32 multiply to 2^96, far beyond int64, so linearizing three valid
  // indexes has to be refused. With four indexes the count is refused before any product matters.
  huge.Size = std::int64_t{1} << 32;
  const auto* wide = ts::NewArrayTypeDescriptorWithDimensions(
      d.registry->Arena(), "H", int32, false, ts::DataTypeOrigin::Vorn, d.registry->Abi(), {huge, huge, huge});
  EXPECT_EQ(resolve(d.registry->BuiltInDataType("string"), 2), 11029);
  EXPECT_EQ(resolve(wide, 4), 11031);
  EXPECT_EQ(resolve(int32, 1), 11030);
  EXPECT_EQ(resolve(wide, 3), 11033);
  // Called directly, because the resolver above already rejects four indexes with its own code and
  // this check would not be reached through it.
  EXPECT_EQ(testing::InternalErrorOf([&] { d.a.G().linearizeArrayIndex(d.block, wide, d.Indexes(4, d.Int64()), 0); }),
            11032);
}

// The projection segments of an operand as kind letters: f field, d dereference, a array element.
std::string Segments(const qi::Address* address) {
  std::string kinds;
  // An operand without a projection gives an empty string, which differs from every expected
  // pattern.
  if (!address->Projection) return kinds;
  for (const auto& segment : address->Projection->Segments) {
    kinds += segment.Kind == qi::AddressProjectionSegmentKind::Field         ? "f"
             : segment.Kind == qi::AddressProjectionSegmentKind::Dereference ? "d"
                                                                             : "a";
  }
  return kinds;
}

TEST(SelectionChains, ReadsFoldFieldsAndLoadOnlyAtPointerHops) {
  struct Case {
    const char* body;
    std::vector<std::string> operations;
    // The segments of the last load's operand and its modifier.
    std::string segments;
    qi::MemoryModifier modifier;
  };
  // In r.p.x the pointer lies inside a path that ends in a field, so one load follows it with a
  // dereference segment. In r.p.arr[e] an index comes after it, so the pointer is loaded first and
  // the element is then read through that temporary. The last two cases leave the operations
  // empty, which means only the final operand is compared.
  const std::vector<Case> cases{
      {"i := r.a.b.c", {"loadStructureField"}, "fff", qi::MemoryModifier::Value},
      {"i := r.p.x", {"loadStructureField"}, "fdf", qi::MemoryModifier::Value},
      {"i := r.p.arr[e]",
       {"loadStructureField", "loadDynamicArrayField", "boundsCheck", "loadArrayElement"},
       "fa",
       qi::MemoryModifier::Indirect},
      {"i := g[e, e]", {}, "a", qi::MemoryModifier::Value},
      {"i := g[e][e]", {}, "a", qi::MemoryModifier::Value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Analyzed a(Program(c.body));
    a.Lower(0);
    auto ops = a.Operations();
    // Loads of the index variables say nothing about the chain, so they are dropped before
    // comparing.
    ops.erase(std::remove(ops.begin(), ops.end(), "loadVariable"), ops.end());
    if (!c.operations.empty()) {
      // The pointer hop reads no descriptor word: drop what a fixed array does not plant.
      std::vector<std::string> expected = c.operations;
      expected.erase(std::remove(expected.begin(), expected.end(), "loadDynamicArrayField"), expected.end());
      EXPECT_EQ(ops, expected);
    }
    const qi::Instruction* load = a.Stream().back();
    EXPECT_EQ(Segments(load->Quadruple.Arg1), c.segments);
    EXPECT_EQ(load->Quadruple.Arg1->Modifier, c.modifier);
    a.ExpectContract();
  }
}

TEST(SelectionChains, FieldOffsetsAddUpAndBothIndexSpellingsAgree) {
  // The four statements are lowered one after another into the same stream, and the noted sizes
  // mark where each one's instructions begin.
  Analyzed a(Program("i := r.a.b.c;\ni := g[e, e];\ni := g[e][e];\nrow := g[e]"), {},
             ostel::platform::StringEncoding::Utf32, {5143});
  a.Lower(0);
  const auto& projection = *a.Stream().back()->Quadruple.Arg1->Projection;
  // r.a at 8, a.b at 8, b.c at 0.
  EXPECT_EQ(projection.TotalByteOffset, 16);
  const std::size_t first = a.Stream().size();
  a.Lower(1);
  const std::size_t second = a.Stream().size();
  a.Lower(2);
  auto ops = a.Operations();
  // Compares the stretch for g[e, e] with the one for g[e][e], which must match operation by
  // operation because the index steps are merged.
  EXPECT_EQ(std::vector<std::string>(ops.begin() + first, ops.begin() + second),
            std::vector<std::string>(ops.begin() + second, ops.end()));
  a.Lower(3);
  const auto& row = *a.Stream().back()->Quadruple.Arg1->Projection;
  // One index of two leaves a row, and the segment's element type must be a named one-dimensional
  // array.
  const auto* leaf = ts::AsInterface<ts::ArrayTypeDescriptor>(row.Segments.back().Array->ElementDataType);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->DimensionCount(), 1);
  EXPECT_FALSE(leaf->ArrayName().empty());
  a.ExpectContract();
}

TEST(SelectionChains, ReadsOfOneUnitKeepTheOffsetAndBoundOfTheirOwnPath) {
  // One unit, so the reads after the first meet the projections made before them.
  struct Case {
    const char* body;
    std::int64_t offset;
    // The element segment's lower bound; none for a field path alone.
    std::optional<std::int64_t> lower;
  };
  // The repeated r.a.b.c and a[e] must come out the same after other paths were projected in
  // between. a, a1 and na share element type and offset and differ only in the lower bound, so a
  // projection reused without regard to the bound would show up here. pt.y lies at 4, behind the
  // int32 x.
  const std::vector<Case> cases{
      {"i := r.a.b.c", 16, std::nullopt}, {"e := r.n", 0, std::nullopt},  {"i := r.a.b.c", 16, std::nullopt},
      {"i := a[e]", 0, 0},                {"i := a1[e]", 0, 1},           {"i := na[e]", 0, -5},
      {"i := a[e]", 0, 0},                {"i := pt.y", 4, std::nullopt},
  };
  std::string body;
  for (const auto& c : cases) body += std::string(body.empty() ? "" : ";\n") + c.body;
  Analyzed a(Program(body));
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].body);
    a.Lower(n);
    const qi::Instruction* load = a.Stream().back();
    // Both the offset and the last segment are read from it, so its absence ends the test.
    ASSERT_TRUE(load->Quadruple.Arg1->Projection);
    const auto& projection = *load->Quadruple.Arg1->Projection;
    EXPECT_EQ(projection.TotalByteOffset, cases[n].offset);
    const auto& last = projection.Segments.back();
    if (cases[n].lower) {
      ASSERT_EQ(last.Kind, qi::AddressProjectionSegmentKind::ArrayElement);
      EXPECT_EQ(last.Array->LowerBound, *cases[n].lower);
    } else {
      EXPECT_EQ(last.Kind, qi::AddressProjectionSegmentKind::Field);
    }
  }
  a.ExpectContract();
}

TEST(SelectionChains, StoresEndInOneProjectedStore) {
  Analyzed a(Program("r.a.b.c := i;\na1[i] := j;\nr.p.x := i;\ns := s"));
  // Whole statements are accepted here, not just their values, so that the stores are emitted. The
  // last statement is not lowered.
  for (std::size_t n : {0u, 1u, 2u}) a.Statement(n)->Accept(a.G());
  auto stream = a.Stream();
  std::vector<std::string> stores;
  for (auto* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::StoreStructureField ||
        i->Quadruple.Operation == qi::Operation::StoreArrayElement) {
      // A store carries its destination in the result operand, so that is where the folded path is
      // found. For r.p.x the pointer is followed inside the store's own projection.
      stores.push_back(qi::String(i->Quadruple.Operation) + " " + Segments(i->Quadruple.Result));
    }
  }
  EXPECT_THAT(stores, ElementsAre("storeStructureField fff", "storeArrayElement a", "storeStructureField fdf"));
  a.ExpectContract();
}

TEST(SelectionChains, TheAddressOfAnElementIsLoadedWithTheAddressModifier) {
  Analyzed a(Program("pint := address a1[i]"));
  const qi::Address* address = a.Lower(0);
  const qi::Instruction* load = a.Stream().back();
  EXPECT_EQ(load->Quadruple.Operation, qi::Operation::LoadArrayElement);
  // The same element load as for a value; the modifier alone turns its result into the address,
  // which is why the result has a pointer type.
  EXPECT_EQ(load->Quadruple.Arg1->Modifier, qi::MemoryModifier::Address);
  EXPECT_TRUE(address->DataType->IsPointer());
  a.ExpectContract();
}

TEST(SelectionChains, RootsThatCannotBeABaseAreInternalErrors) {
  Analyzed a(Program("i := i"));
  auto* use = static_cast<ast::IdentifierUse*>(a.Value(0));
  // Null and a literal are refused alike, as neither leads to a name. A name without a declaration
  // has its own code.
  EXPECT_EQ(testing::InternalErrorOf([&] { resolveSelectionBase(nullptr, 0); }), 11023);
  auto* literal = ast::newPredefinedLiteralUse(*a.arena, std::int64_t{1}, nullptr, 0);
  EXPECT_EQ(testing::InternalErrorOf([&] { resolveSelectionBase(literal, 0); }), 11023);
  // Changes the parsed tree itself, so it has to come after everything that needs the original
  // name.
  use->SetIdentifierName("nowhere");
  EXPECT_EQ(testing::InternalErrorOf([&] { resolveSelectionBase(use, 0); }), 11024);
}

TEST(BitAccess, ABitOfABitsetIsTestedInItsLoadedWord) {
  Analyzed a(Program("k := bits[i]"));
  const qi::Address* bit = a.Lower(0);
  auto stream = a.Stream();
  const qi::Instruction* test = stream.back();
  // The bit is tested straight into the address returned as the value, with no instruction after
  // it.
  EXPECT_EQ(test->Quadruple.Operation, qi::Operation::BitTestOne);
  EXPECT_EQ(test->Quadruple.Result, bit);
  // The index as written, not its normalized copy; the word is one loadVariable of the whole set.
  EXPECT_EQ(test->Quadruple.Arg1->DataType->String(), "int32");
  // The limit is the width of bitset[8], so the valid bits are 0 to 7.
  EXPECT_EQ(IntegerOf(Last(a, qi::Operation::BoundsCheck)->Quadruple.Arg2), 8);
  // Counts only loads whose operand is a bitset, since loading the index variable i is a
  // loadVariable as well.
  std::size_t wordLoads = 0;
  for (auto* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::LoadVariable && i->Quadruple.Arg1->DataType->IsBitset()) ++wordLoads;
  }
  EXPECT_EQ(wordLoads, 1u);
  a.ExpectContract();
}

TEST(BitAccess, AStoreThroughAPointerNeedsNoAddressLoad) {
  Analyzed a(Program("bits[i] := k;\nk := k"));
  // A bitset reached through the pointer variable pb, with no field path.
  qi::SymbolPtr pointer = a.G().symbolOf(a.Root()->DeclarationScope()->LookupDeclarationByNameCurrent("pb"));
  const auto* bitset = ts::AsInterface<ts::PointerTypeDescriptor>(pointer->DataType())->ValueType();
  // Built by hand as a chain would leave it after reaching pb: the pointer's own place as base,
  // with Indirect saying that the bitset lies behind it.
  selectionChainState state{qi::NewVariableAddress(a.G().intermediateCode->Memory(), pointer->Key(),
                                                   pointer->DataType(), 0, qi::MemoryModifier::Value),
                            qi::MemoryModifier::Indirect};
  const qi::Address* index = a.G().heldLiteralTemporary(a.Root(), a.Root()->TypeRegistry()->BuiltInDataType("int64"),
                                                        qi::Value(std::int64_t{3}), 0);
  // The same temporary serves as index and as stored value, because only the shape of the
  // instructions matters here.
  a.G().lowerBitsetIndexWrite(a.Root(), state, nullptr, bitset, index, index, 0);
  const qi::Instruction* store = Last(a, qi::Operation::BitStoreOne);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Quadruple.Result->Modifier, qi::MemoryModifier::Indirect);
  // The pointer's value is the destination: loaded as it is, never as an address.
  EXPECT_THAT(a.Operations(), ElementsAre("copyLiteral", "loadVariable", "boundsCheck", "bitStoreOne"));
  const qi::Instruction* load = a.Stream()[1];
  EXPECT_EQ(load->Quadruple.Arg1->Name, pointer->Key());
  EXPECT_EQ(load->Quadruple.Arg1->Modifier, qi::MemoryModifier::Value);
  EXPECT_EQ(store->Quadruple.Result->Name, load->Quadruple.Result->Name);
  // A bitset variable's bit store goes through a pointer to its word.
  a.Statement(0)->Accept(a.G());
  const qi::Instruction* direct = Last(a, qi::Operation::BitStoreOne);
  // In contrast to the pointer case, the variable's address has to be brought into a temporary
  // first, and the store goes through it.
  EXPECT_EQ(direct->Quadruple.Result->Variant, qi::Variant::Temporary);
  EXPECT_EQ(direct->Quadruple.Result->Modifier, qi::MemoryModifier::Indirect);
  a.ExpectContract();
}

TEST(BitAccess, BitrecordFieldsAreReadAsABitOrAWindowCastToTheFieldType) {
  Analyzed a(Program("k := fl.ready;\ncol := fl.mode"));
  a.Lower(0);
  // A one-bit bool field needs no window: the bit test already gives the value.
  EXPECT_EQ(a.Stream().back()->Quadruple.Operation, qi::Operation::BitTestOne);
  const std::size_t first = a.Stream().size();
  const qi::Address* mode = a.Lower(1);
  auto ops = a.Operations();
  // Only the instructions of the second read are compared: load the whole set, cut out the window,
  // and cast it to the field's type.
  EXPECT_THAT(std::vector<std::string>(ops.begin() + first, ops.end()),
              ElementsAre("loadVariable", "bitLoadRange", "cast"));
  const qi::Instruction* cast = a.Stream().back();
  EXPECT_EQ(cast->InternalLabels.size(), 4u);
  EXPECT_EQ(cast->Quadruple.Result, mode);
  const auto* window = ts::AsInterface<ts::BitsetTypeDescriptor>(cast->Quadruple.Arg1->DataType);
  ASSERT_NE(window, nullptr);
  // The five colors are numbered 0 to 4, and 4 needs three bits, so the window is a bitset of
  // width 3 until the cast.
  EXPECT_EQ(window->Width(), 3);
  a.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator
