// Type expressions, data-type and variable declarations, and identifier and literal uses: small
// programs run through passes 1 to 4 with the codes they report and the definitions they install.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/testing_test.h"
#include "vorn/ast/generics.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::CodesOf;
using testing::Parse;
using testing::Unit;
namespace ts = ostel::typesystem;

// Pairs the declarations of one small program with the codes it must report. The source is a
// fragment without heading or statement part, since ExpectCodes wraps it with Program; an empty
// list means the program must report nothing.
struct Case {
  const char* source;
  std::vector<int> codes;
};

// A program with the declarations in front of an empty statement part.
std::string Program(const std::string& declarations, const std::string& body = "") {
  // A body is set between the outer begin and end, so a body that brings its own block ends up
  // nested one level below the unit.
  return "program p;\n" + declarations + "\nbegin " + body + " end.";
}

// The cast is unchecked: the name must belong to a type declaration in the unit. Passing a
// variable's name here would compile and then read the wrong node type.
const ast::DataTypeDeclaration* DataType(const Unit& unit, const std::string& name) {
  return static_cast<const ast::DataTypeDeclaration*>(unit.Find(name));
}

void ExpectCodes(const std::vector<Case>& cases) {
  // ElementsAreArray compares count and order, so an extra follow-on code fails a case just as a
  // missing one does. EXPECT rather than ASSERT lets the remaining cases run, and the printed
  // source tells which one failed.
  for (const Case& c : cases) EXPECT_THAT(CodesOf(Program(c.source)), ElementsAreArray(c.codes)) << c.source;
}

TEST(DataTypes, RecordsAndArrays) {
  // The size cases work by byte count. 10000 x 10000 int64 elements take 800,000,000 bytes and
  // pass, while 100000 x 100000 take 80,000,000,000 and give 5048. B with 200,000,000 int64
  // elements takes 1.6e9 bytes and is accepted by itself, but two such fields add up to 3.2e9 and
  // the record gives 5218. The same two fields in a template over T report nothing. For bounds,
  // 0..0 is a valid array of one element and 5..4 is refused.
  ExpectCodes({
      {"type R = record a : int32; a : int64; end;", {5035}},
      {"type R = record a : Missing; end;", {5034}},
      {"type R = record s : stringpart; end;", {5401}},
      {"type R = record s : span of int32; end;", {5440}},
      {"type R = record b : stream of int32; end;", {5413}},
      {"type R = record n : pointer R; m : borrowed pointer R; end;", {}},
      {"type A = array[5..4] of int32;", {5189}},
      {"type A = array[0..0] of int32;", {}},
      {"type A = array[int64] of int32;", {5041}},
      {"type A = array[float64] of int32;", {5040}},
      {"type A = array[Missing] of int32;", {5039}},
      {"type A = array[1..10] of Missing;", {5038}},
      {"type A = array[1..10] of stream of int32;", {5413}},
      {"var v : int32; type A = array[1..v] of int32;", {5043}},
      {"type A = array[1..2.5] of int32;", {5045}},
      {"type C = (x, y); A = array[x..9] of int32;", {5046}},
      {"type B = array[0..9999] of int64; A = array[0..9999] of B;", {}},
      {"type B = array[0..99999] of int64; A = array[0..99999] of B;", {5048}},
      {"type V = vector[0] of float32;", {5332}},
      {"type V = vector[4] of bool;", {5331}},
      {"type V = vector[4] of int8; W = matrix[2, 3] of uint8;", {}},
      {"type V = vector of bool;", {5331}},
      {"type D = array of int32; S = span of D;", {5439}},
      {"type B = array[0..199999999] of int64; R = record a : B; b : B; end;", {5218}},
      {"gen T is plain; type B = array[0..199999999] of int64; R of T = record a : B; b : B; c : T; end;", {}},
      {"type C = (x, y); A = array[x..y] of int32; B = array[1..3] of A;", {}},
  });
}

TEST(DataTypes, RecordsKeepOrLoseTheirDefinition) {
  Unit unit = Parse(Program("type R = record a : int32; a : int64; end; S = record p : stringpart; end;"));
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), ElementsAre(5035, 5401));
  // The two faults leave different results: a repeated field name costs R its whole definition,
  // whereas a field of a forbidden type is reported but S stays a structure. Code that uses a
  // definition after an error has to cope with both.
  EXPECT_TRUE(DataType(unit, "R")->DataTypeDefinition()->IsUnknown());
  EXPECT_TRUE(DataType(unit, "S")->DataTypeDefinition()->IsStructure());
}

TEST(DataTypes, SelfPointersTargetTheFinishedRecord) {
  Unit unit = Parse(Program("type R = record n : pointer R; m : borrowed pointer R; end;"));
  unit.RunAll();
  // Must hold before the casts below, because a record that reported an error may have an unknown
  // definition instead of a structure.
  ASSERT_TRUE(unit.Codes().empty());
  const auto* record = static_cast<const ts::StructureTypeDescriptor*>(DataType(unit, "R")->DataTypeDefinition());
  for (const char* field : {"n", "m"}) {
    const auto* pointer = static_cast<const ts::PointerTypeDescriptor*>(record->Field(field)->DataType());
    // Compares addresses, not contents: both the plain and the borrowed pointer must lead back to
    // the very descriptor installed for R, so a copy or a leftover placeholder fails.
    EXPECT_EQ(pointer->ValueType(), record) << field;
  }
  EXPECT_TRUE(record->Field("m")->DataType()->HasOrigin(ts::DataTypeOrigin::Alias));
}

TEST(DataTypes, GenericRecordsAreCheckedThroughTheirInstances) {
  Unit unit = Parse(Program("type P of (K, V) = record k : K; v : V; n : pointer P of (K, V); end; L of E = array of E;\n"
                            "var x : P of (int32, bool); y : L of int64;"));
  // Instantiation works on the parsed tree and has to come before the passes, which then meet P of
  // (int32, bool) and L of int64 as concrete types. A null result is what lets the test go on.
  ASSERT_EQ(ast::SynthesizeGenericTypeInstantiations(*unit.arena, unit.Root()), nullptr);
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), ElementsAre());
  EXPECT_TRUE(unit.Find("x")->DataType()->IsStructure());
}

TEST(DataTypes, TemplatesOverGenSectionParametersGetTheirDefinition) {
  // Two B fields total 3.2e9 bytes, the size refused for an ordinary record, yet this template
  // must be accepted and still receive a structure. Field c of type T is what keeps a generic
  // parameter inside that definition.
  Unit unit = Parse(Program("gen T is plain; type B = array[0..199999999] of int64; "
                            "R of T = record a : B; b : B; c : T; end;"));
  unit.RunAll();
  EXPECT_TRUE(unit.Codes().empty());
  const TypeDescriptor* record = DataType(unit, "R")->DataTypeDefinition();
  ASSERT_TRUE(record->IsStructure());
  EXPECT_TRUE(ts::ContainsGenericParameter(record));
}

TEST(DataTypes, ArrayDimensions) {
  // Each index form becomes a lower bound and a size, upper - lower + 1 for ranges: C has three
  // values and gives {0, 3}, bool gives {0, 2}, S = 1..10 gives {1, 10}, and -3..3 gives {-3, 7}.
  Unit unit = Parse(Program(
      "type C = (r, g, b); S = 1..10; A = array[C, bool, S, -3..3] of int8; "
      "U = array[1..9223372036854775807] of bool;"));
  unit.RunAll();
  const auto* array = static_cast<const ts::ArrayTypeDescriptor*>(DataType(unit, "A")->DataTypeDefinition());
  ASSERT_TRUE(array->IsArray());
  std::vector<std::pair<std::int64_t, std::int64_t>> shape;
  // Reduced to pairs so that one matcher checks bounds, sizes and the order of the dimensions
  // together.
  for (const auto& d : array->Dimensions()) shape.emplace_back(d.LowerBound, d.Size);
  EXPECT_THAT(shape, ElementsAre(std::pair<std::int64_t, std::int64_t>{0, 3}, std::pair<std::int64_t, std::int64_t>{0, 2},
                                 std::pair<std::int64_t, std::int64_t>{1, 10}, std::pair<std::int64_t, std::int64_t>{-3, 7}));
}

TEST(DataTypes, OrdinalAndBitLevelTypes) {
  // Bit records are checked by adding field widths. In the first, bool takes 1 bit, 0..7 takes 3
  // and the sixteen values of M take 4, which fills bitrecord[8] exactly; in bitrecord[9] the
  // fields add up to 4 and 5268 follows. Explicit positions count from zero, so in bitrecord[2] a
  // bool fits at 1 and not at 2. The sized integers start above 64 bits: int[64] is refused and
  // int[65] accepted. 17179869185 is 2^34 + 1 and is too large for both bitset and int.
  ExpectCodes({
      {"type S = set of int32;", {}},
      {"type S = set of int64;", {5051}},
      {"type S = set of float64;", {5050}},
      {"type S = set of Missing;", {5049}},
      {"type B = bitset[1]; C = bitset[64]; D = bitset[65];", {}},
      {"type B = bitset[0];", {5239}},
      {"var v : int32; type B = bitset[v];", {5236}},
      {"type B = bitset[17179869185];", {5052}},
      {"type W = int[64];", {5363}},
      {"type W = int[65]; U = uint[1000];", {}},
      {"type W = int[17179869185];", {5364}},
      {"type W = int[1.5];", {5362}},
      {"type S = 0..7; M = (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, b0, b1, b2, b3, b4, b5); "
       "R = bitrecord[8] x : bool; y : S; z : M; end;",
       {}},
      {"type S = 0..7; R = bitrecord[9] x : bool; y : S; end;", {5268}},
      {"type S = -1..1; R = bitrecord[8] x : S; end;", {5267}},
      {"type R = bitrecord[8] x : int32; end;", {5266}},
      {"type R = bitrecord[8] x : Missing; end;", {5265}},
      {"type R = bitrecord[2] x : bool; x : bool; end;", {5264}},
      {"type R = bitrecord[2] x : bool; y : bool at 1; end;", {}},
      {"type R = bitrecord[2] x : bool; y : bool at 2; end;", {5272}},
      {"type R = bitrecord[0] end;", {5263}},
      {"type S = 10..1;", {5068}},
      {"type C = (x, y); S = x..5;", {5067}},
      {"var v : int32; type S = 1..v;", {5064}},
      {"type C = (Red, Green, Red);", {5071}},
      {"type E = error (A, B, A);", {5298}},
      {"var Red : int32; type C = (Red, Green);", {5019}},
      {"type C = (main, other);", {5089}},
      {"type F = file of int32;", {}},
      {"type F = file of Missing;", {5074}},
      {"type P = pointer int32; Q = pointer P;", {5098}},
  });
}

TEST(DataTypes, ErrorDomainsAreNumberedInVisitOrderFromTheUnitsBase) {
  Unit unit = Parse(Program("type E = error (A, B); F = error (C);"));
  // The passes are driven by hand here because the base has to be set on the analyzer before each
  // pass starts. The deep pass is left out, since the domain numbers are already readable after
  // the third.
  for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) {
    auto analyzer = unit.Analyzer(pass != kShallowPass);
    analyzer->errorDomainBase = 7;
    analyzer->PerformSemanticAnalysis(pass);
  }
  ASSERT_TRUE(unit.Codes().empty());
  auto id = [&](const char* name) {
    return static_cast<const ts::ErrorDomainTypeDescriptor*>(DataType(unit, name)->DataTypeDefinition())->DomainId();
  };
  // Numbering starts one above the base: with 7, E takes 8 and F, visited next, takes 9.
  EXPECT_EQ(id("E"), 8);
  EXPECT_EQ(id("F"), 9);
}

TEST(DataTypes, ErrorDomainsBeyondTheOwnRangeAreRefused) {
  Unit unit = Parse(Program("type E = error (A); F = error (B);"));
  auto analyzer = unit.Analyzer();
  // With this base E gets 16383 and F would need 16384, which is 2^14. Exactly one 5010 shows that
  // 16383 is still usable and the next number is not.
  analyzer->errorDomainBase = 16382;
  analyzer->PerformSemanticAnalysis(kShallowPass);
  EXPECT_THAT(unit.Codes(), ElementsAre(5010));
}

TEST(DataTypes, Declarations) {
  // Later is used ahead of its own declaration and resolves without a code, so order inside a type
  // section is free. The last case shows that variables and types share one set of names.
  ExpectCodes({
      {"type T = Later; Later = int32;", {}},
      {"type T = Missing;", {5032}},
      {"type T = stream of int32;", {5422}},
      {"gen N : int64; type T of N = array[1..N] of int32;", {5430}},
      {"var i : int32; type i = int64;", {5019}},
  });
}

TEST(DataTypes, ANameNotDeclaredYetWaitsInTheShallowPass) {
  Unit unit = Parse(Program("type T = Missing;"));
  // After the shallow pass alone a name that cannot be found is no error yet, just a declaration
  // marked as deferred. The same source run through all passes reports 5032, as the Declarations
  // cases show.
  unit.Run(kShallowPass, false);
  EXPECT_TRUE(unit.Codes().empty());
  EXPECT_EQ(unit.resolution[unit.Find("T")], DeclarationResolutionState::DeferredImport);
}

TEST(Variables, Rules) {
  // Absolute addresses for the four-byte int32 must be positive and aligned: 4096 is a multiple of
  // 4, 4098 leaves 2 and gives 5288, while 0 and -8 both give 5287. Records are refused there even
  // when they are exactly 32 bits wide, like B with 1 + 31. Tensors on the gpu and tracked
  // variables pass at program level and are refused inside a procedure. A stream's fails clause
  // needs an error type, so the int32 alias N gives 5301.
  ExpectCodes({
      {"var i : int32; i : int64;", {5019}},
      {"var int64 : int32;", {5091}},
      {"var main : int32;", {5091}},
      {"var i : Missing;", {5075}},
      {"var s : pointer stream of int32;", {5413}},
      {"type R = record s : string; end; var s : stream of R;", {5384}},
      {"type R = record a, b : int32; end; C = (x, y); var s : stream of R; t : stream of C; u : stream of float64;", {}},
      {"type E = error (A); var s : stream of int32 fails E;", {}},
      {"type N = int32; var s : stream of int32 fails N;", {5301}},
      {"var r : int32 absolute 4096;", {}},
      {"var r : int32 absolute 4098;", {5288}},
      {"var r : int32 absolute 0;", {5287}},
      {"var r : int32 absolute -8;", {5287}},
      {"type R = record a : int32; end; var r : R absolute 4096;", {5289}},
      {"type W = bitset[31]; B = bitrecord[32] a : bool; b : W; end; var r : B absolute 4096;", {5289}},
      {"type P = pointer int32; var q : pointer P;", {5098}},
      {"var t : vector[4] of float32 on gpu;", {}},
      {"procedure q(); var t : vector[4] of float32 on gpu; begin end;", {5483}},
      {"procedure q(); var t : tracked float64; begin end;", {5462}},
      {"var t : tracked float64;", {}},
  });
}

TEST(Variables, AbsoluteAddressIsRecorded) {
  Unit unit = Parse(Program("var r : int32 absolute 4096;"));
  unit.RunAll();
  auto* variable = static_cast<ast::VariableDeclaration*>(unit.Find("r"));
  // The rule cases see only the codes; this checks that the address itself reaches the
  // declaration, together with its flag.
  EXPECT_EQ(variable->AbsoluteAddress(), (std::pair<std::uint64_t, bool>{4096, true}));
}

TEST(Variables, DeviceTensorsAndUnitVariablesInALibrary) {
  // These sources are whole units because Program always writes a program heading. The gpu tensor
  // that is fine at the top of a program is refused here, as are the dynamic array and the string,
  // while a plain int32 remains allowed.
  for (auto [source, codes] : std::vector<std::pair<const char*, std::vector<int>>>{
           {"library l; var t : vector[4] of float32 on gpu; begin end.", {5483}},
           {"library l; var d : array of int32; begin end.", {5359}},
           {"library l; var s : string; begin end.", {5359}},
           {"library l; var n : int32; begin end.", {}},
       }) {
    EXPECT_THAT(CodesOf(source), ElementsAreArray(codes)) << source;
  }
}

TEST(Variables, HeapBackedVariablesMakeTheirScopeARegionOwner) {
  // Both d and e are dynamic arrays, but d belongs to the unit and e to a nested block. Only the
  // block may become a region owner; the root must not, although it holds d.
  Unit unit = Parse(Program("var d : array of int32;", "begin var e : array of int32; begin end end"));
  unit.RunAll();
  ASSERT_TRUE(unit.Codes().empty());
  EXPECT_FALSE(unit.Root()->IsRegionOwner());
  auto inner = staticAnalysis::statementScopeDeclarations(unit.Root());
  // Guards the call to front below, which is undefined on an empty result.
  ASSERT_EQ(inner.size(), 1U);
  ast::ScopeOwner* owner = ast::searchScopeOwner(inner.front());
  ASSERT_NE(owner, nullptr);
  // Without this check the search could have climbed to the unit itself, and the next expectation
  // would say nothing about the nested scope.
  EXPECT_NE(owner->OwnerNode(), unit.Root());
  EXPECT_TRUE(owner->IsRegionOwner());
}

TEST(Uses, IdentifierAndLiteralUses) {
  // Follow-on codes differ by where the unknown type sits: a variable declared directly as Missing
  // reports 5075 and again 5018 when used, but one declared through the broken alias T adds
  // nothing to the alias's 5032. Unary plus is refused on uint32 and accepted on int32, whose
  // result then widens to int64. The long literal lies far beyond int64's 9223372036854775807.
  for (auto [source, codes] : std::vector<std::pair<std::string, std::vector<int>>>{
           {Program("var i : int32;", "i := missing"), {5018}},
           {Program("var i : int32; j : Missing;", "i := j"), {5075, 5018}},
           {Program("type T = Missing; var i : int32; j : T;", "i := j"), {5032}},
           {Program("var u : uint32; i : int64;", "i := +u"), {5114}},
           {Program("var u : int32; i : int64;", "i := +u; i := -u"), {}},
           {Program("var i : int64;", "i := 99999999999999999999999"), {5368}},
           {Program("var i : int64;", "i := 0b1?0"), {5278}},
           {Program("type C = (red, green); var c : C;", "c := red"), {}},
       }) {
    EXPECT_THAT(CodesOf(source), ElementsAreArray(codes)) << source;
  }
}

TEST(DataTypes, DimensionsSizedByValueParametersTakeTheirRoles) {
  Unit unit = Parse(Program("type A = array[0..N] of int32; B = vector[N] of float32; C = array[0..N + 1] of int32;"));
  const auto* generic = ts::NewGenericTypeDescriptor(unit.registry->TypeRegistry()->Arena(), "N",
                                                     ts::DataTypeCapability::None, ts::DataTypeOrigin::Vorn);
  // The source does not declare N, so its symbol must be in the root scope before the shallow pass
  // evaluates the dimensions. Its generic type makes N a value that is not known yet instead of a
  // number.
  unit.Root()->AddSymbol("N", ast::NewSymbol("N", ast::EntryKind::Constant, generic, ostel::errors::Component::Ast));
  unit.Run(kShallowPass, false);
  auto dimension = [&](const char* name) {
    return static_cast<const ts::ArrayTypeDescriptor*>(DataType(unit, name)->DataTypeDefinition())->Dimensions().front();
  };
  // The role records how the size follows from N later on. As the end of 0..N it is the upper
  // bound, as the operand of vector[N] it is the element count itself, and N + 1 is no longer the
  // bare parameter, so it counts as an expression.
  EXPECT_EQ(dimension("A").ValueSourceRole, ts::ValueSourceRole::UpperBound);
  EXPECT_EQ(dimension("A").ValueSource, "N");
  EXPECT_EQ(dimension("B").ValueSourceRole, ts::ValueSourceRole::Size);
  EXPECT_EQ(dimension("C").ValueSourceRole, ts::ValueSourceRole::Expression);
  EXPECT_EQ(dimension("C").ValueSource, "");
}

// A routine named where no call is made: the routine's symbol stands in for the function
// declarations' own visit.
TEST(Uses, RoutinesNamedAsValues) {
  for (auto [routine, code, noun] : std::vector<std::tuple<std::string, int, std::string>>{
           {"function f(): int64; begin f := 1 end;", 5103, "a function"},
           {"procedure f(); begin end;", 5104, "a procedure"},
       }) {
    Unit unit = Parse(Program("var i : int64; " + routine, "i := f"));
    auto* function = static_cast<ast::FunctionDeclaration*>(unit.Find("f"));
    const bool isFunction = code == 5103;
    // The symbol goes both on the declaration and into the root scope, so a lookup by name and the
    // declaration node agree on one object. Both steps must come before the passes run.
    function->SetSymbol(ast::NewSymbol("f", isFunction ? ast::EntryKind::Function : ast::EntryKind::Procedure, nullptr,
                                       ostel::errors::Component::Ast));
    unit.Root()->AddSymbol("f", function->Symbol());
    unit.RunAll();
    // Contains rather than an exact list, because other codes may accompany the one under test.
    EXPECT_THAT(unit.Codes(), ::testing::Contains(code)) << routine;
    EXPECT_EQ(routineKindNoun(function), noun);
  }
}

TEST(Uses, AnUnknownEntryKindIsAnInternalError) {
  Unit unit = Parse(Program("var i : int64;", "i := i"));
  for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) unit.Run(pass);
  // Swapped after the third pass, so the earlier passes handle i as an ordinary variable and just
  // the deep pass meets an entry kind it cannot treat as a value.
  unit.Find("i")->SetSymbol(ast::NewSymbol("i", ast::EntryKind::VariadicCall, nullptr, ostel::errors::Component::Ast));
  // The expected 5016 is taken from the internal error raised while the pass runs, not from the
  // unit's list of reported codes.
  EXPECT_EQ(testing::InternalErrorOf([&] { unit.Run(kDeepPass); }), 5016);
}

}  // namespace
}  // namespace vorn::analyzer
