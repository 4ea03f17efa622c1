/*
 * Feeds small source programs to the generator and checks the intermediate code that comes out:
 * operation names, printed lines, quadruple fields, labels and literal lists. Most tests build a
 * Generated from source text and options, stop if it carries an error, and then compare its whole
 * stream. Others generate an empty program only to get a root block and a live generator, call one
 * lowering method directly, and look at what it appended or returned. The identifier test instead
 * prepares the tree and symbols by hand before visiting a single node. ExpectContract usually
 * closes a test, after all the instructions it should cover have been emitted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/generator_impl.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/structure.h"
#include "ostel/typesystem/subrange.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ostel::platform::OutputKind;
using ::testing::ElementsAre;
using testing::Generated;
using testing::ProgramOptions;
using testing::Unit;

// The order is outer before nested, although b's body is written before a's in the source. Main
// and the function c load a return variable ahead of their epilogue, while the procedures a and b
// do not, so the operation lists also tell the two kinds of routine apart.
TEST(Routines, MainComesFirstThenEachFunctionFollowedByItsNestedFunctions) {
  Generated g(
      "program p;\n"
      "procedure a(); procedure b(); begin end; begin end;\n"
      "function c(): int64; begin end;\n"
      "begin end.",
      ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  EXPECT_THAT(g.Operations(),
              ElementsAre("branchTarget", "prologue", "branchTarget", "loadReturnVariable", "epilogue",  // main
                          "branchTarget", "prologue", "branchTarget", "epilogue",                        // p.a
                          "branchTarget", "prologue", "branchTarget", "epilogue",                        // p.a.b
                          "branchTarget", "prologue", "branchTarget", "loadReturnVariable", "epilogue"));  // p.c
  g.ExpectContract();
}

// The entry label carries two names, the published one first and then the flat name l.f. Prologue,
// leave label and epilogue use the flat name alone, so the encoding affects nothing but the entry
// line. The four lines are the entire output: the library's own empty body adds none.
TEST(Routines, AnExportedLibraryFunctionIsEnteredByItsPublishedName) {
  for (auto encoding : {ostel::platform::StringEncoding::Utf8, ostel::platform::StringEncoding::Utf32}) {
    GeneratorOptions options;
    options.CompilationKind = OutputKind::Library;
    options.BinaryKind = OutputKind::Library;
    options.BinaryName = "l";
    options.StringEncoding = encoding;
    Generated g("library l; exp procedure f(); begin end; begin end.", options);
    ASSERT_FALSE(g.err) << g.err->Text();
    // Only the Utf8 build adds a suffix: f in library l is published as l__f__utf8 there and as
    // l__f under Utf32.
    const std::string published = encoding == ostel::platform::StringEncoding::Utf8 ? "l__f__utf8" : "l__f";
    EXPECT_THAT(g.Lines(), ElementsAre("@" + published + ",l.f:", "    prologue @l.f, 1", "@l.f_leave:",
                                       "    epilogue @l.f"));
    g.ExpectContract();
  }
}

// BinaryKind stays as ProgramOptions set it; only the compilation kind changes. The four
// operations left belong to f, and the five that main would put in front of them are gone.
TEST(Routines, AnObjectFileOfAProgramHasNoMain) {
  GeneratorOptions options = ProgramOptions();
  options.CompilationKind = OutputKind::Object;
  Generated g("program p; procedure f(); begin end; begin end.", options);
  ASSERT_FALSE(g.err) << g.err->Text();
  EXPECT_THAT(g.Operations(), ElementsAre("branchTarget", "prologue", "branchTarget", "epilogue"));
}

TEST(Routines, AMulticoreProgramConfiguresItsCarriersFirst) {
  GeneratorOptions options = ProgramOptions();
  options.Multicore = true;
  options.CarrierCount = 4;
  Generated g("program p; begin end.", options);
  ASSERT_FALSE(g.err) << g.err->Text();
  auto lines = g.Lines();
  // A wrong length has to end the test here, because stream[2] to stream[4] are indexed further
  // down without a bounds check.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_THAT(g.Operations(), ElementsAre("branchTarget", "prologue", "copyLiteral", "argument", "callRuntime",
                                          "branchTarget", "loadReturnVariable", "epilogue"));
  std::vector<const qi::Instruction*> stream;
  // Positions in the stream follow the operation list above: 0 is the entry label, 1 the prologue,
  // 2 the literal copy, 3 the argument and 4 the runtime call.
  g.made->GetIntermediateCodeUnit()->ForEachInstruction([&](qi::Instruction* i) { stream.push_back(i); });
  const auto* copy = stream[2];
  EXPECT_EQ(std::get<std::int64_t>(copy->Quadruple.Arg1->Value.data()), 4);
  // Addresses are compared by pointer: the argument must be the very temporary that the copy
  // filled, not just one of equal name.
  EXPECT_EQ(stream[3]->Quadruple.Arg1, copy->Quadruple.Result);
  EXPECT_EQ(std::get<std::int64_t>(stream[4]->Quadruple.Arg1->Value.data()), 79);
  // An empty second argument and an empty result show that the call yields no value for main to
  // use.
  EXPECT_TRUE(stream[4]->Quadruple.Arg2->IsEmpty());
  EXPECT_TRUE(stream[4]->Quadruple.Result->IsEmpty());
  // The literal of the count is in the block's literal list; the runtime function's number is not.
  const auto& literals = g.made->GetIntermediateCodeUnit()->LiteralAddresses(g.unit.Root()->Id());
  ASSERT_EQ(literals.size(), 1u);
  // The list entry shares its address object with the copy instruction, so this too is a check of
  // identity rather than of the value 4.
  EXPECT_EQ(literals[0].Literal, copy->Quadruple.Arg1);
  g.ExpectContract();

  // With Multicore left unset, the copy, argument and call vanish and the five operations of a
  // bare main remain.
  Generated single("program p; begin end.", ProgramOptions());
  EXPECT_THAT(single.Operations(), ElementsAre("branchTarget", "prologue", "branchTarget", "loadReturnVariable",
                                               "epilogue"));
}

// Five operations are exactly a bare main: entry label, prologue, leave label, return variable
// load and epilogue. The failed lookup of p.f confirms that the template is missing from the unit
// altogether, not merely empty.
TEST(Routines, AGenericTemplateGetsNoRoutine) {
  Generated g("program p; function f(x : T): T; gen T is Numeric; begin f := x end; begin end.", ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  EXPECT_EQ(g.Operations().size(), 5u);
  EXPECT_FALSE(g.made->GetIntermediateCodeUnit()->Lookup("p.f"));
}

TEST(Routines, AConstructNotLoweredYetStopsAtItsToken) {
  Generated g("program p; var x : int32; var a : array[1..3] of int32; begin\n  for x in a do x := 1\nend.",
              ProgramOptions());
  // The error must exist before its text is read, hence an assertion that ends the test.
  ASSERT_TRUE(g.err);
  EXPECT_THAT(g.err->Text(), ::testing::HasSubstr(
                                 "unsupported abstract syntax node in intermediate code generation: for-in over this container"));
  EXPECT_THAT(g.err->Text(), ::testing::HasSubstr("generator error 11016 [2,3]"));
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// The digits before the dot in a temporary's name are the block's id, so main draws t1.1 and h
// draws t3.1. Each block counts its own temporaries from 1.
TEST(Statements, AnAssignmentOfOneVariableToAnotherLoadsAndStores) {
  Generated g(
      "program p; var x : int32; var y : int32;\n"
      "procedure f(); procedure h(); begin x := y end; begin end;\n"
      "begin x := y end.",
      ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  auto lines = g.Lines();
  // The flat names are taken from the symbols, so the expected lines don't depend on how such
  // names are spelled.
  const std::string x = g.unit.source.Find("x")->Symbol()->Content().FlatName;
  const std::string y = g.unit.source.Find("y")->Symbol()->Content().FlatName;
  // In main the names are local; in h, two blocks in, they are reached across two static links.
  EXPECT_EQ(lines[2], "    t1.1:int32 = loadVariable " + y + ":int32 #1");
  EXPECT_EQ(lines[3], "    storeVariable t1.1:int32, " + x + ":int32 #2");
  EXPECT_THAT(lines, ::testing::Contains("    storeVariable t3.1:int32, " + x + ":int32^2 #5"));
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("loadVariable " + y + ":int32^2")));
  g.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// Equal literals are not merged: the two sevens give two copies and two list entries. The entries
// stand in the order of the copies, and each shares its label object with the copy instruction
// that refers to it.
TEST(Literals, EachUseIsCopiedUnderItsOwnLabel) {
  Generated g("program p; var x : int32; begin x := 7; x := 7 end.", ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  EXPECT_THAT(g.Operations(), ElementsAre("branchTarget", "prologue", "copyLiteral", "storeVariable", "copyLiteral",
                                          "storeVariable", "branchTarget", "loadReturnVariable", "epilogue"));
  std::vector<const qi::Instruction*> stream;
  g.made->GetIntermediateCodeUnit()->ForEachInstruction([&](qi::Instruction* i) { stream.push_back(i); });
  const auto& literals = g.made->GetIntermediateCodeUnit()->LiteralAddresses(g.unit.Root()->Id());
  ASSERT_EQ(literals.size(), 2u);
  EXPECT_EQ(literals[0].Label, stream[2]->Quadruple.Arg2);
  EXPECT_EQ(literals[1].Label, stream[4]->Quadruple.Arg2);
  EXPECT_NE(std::get<std::string>(literals[0].Label->Value.data()), std::get<std::string>(literals[1].Label->Value.data()));
  EXPECT_EQ(std::get<std::int64_t>(stream[2]->Quadruple.Arg1->Value.data()), 7);
  g.ExpectContract();
}

// A run of two or more bits costs two literals and one bitSetRange, a lone bit one literal and one
// bitSetOne, and every value starts from bitClearAll. Reading 0b11000100111 from the low end gives
// bits 0 to 2 as a range, bit 5 alone, and bits 9 to 10 as a range.
TEST(Literals, ABitsetConstantIsBuiltFromRunsOfSetBits) {
  struct Case {
    std::uint64_t word;
    std::vector<std::string> operations;
  };
  const std::vector<Case> cases = {
      {0, {"bitClearAll"}},
      {0xffff, {"bitClearAll", "copyLiteral", "copyLiteral", "bitSetRange"}},
      {0b11000100111, {"bitClearAll", "copyLiteral", "copyLiteral", "bitSetRange", "copyLiteral", "bitSetOne",
                       "copyLiteral", "copyLiteral", "bitSetRange"}},
  };
  for (const auto& c : cases) {
    Generated g("program p; begin end.", ProgramOptions());
    ast::Block* root = g.unit.Root();
    const auto* registry = root->TypeRegistry();
    const auto* type = ostel::typesystem::NewBitsetTypeDescriptor(registry->Arena(), "b16", 16,
                                                                  ostel::typesystem::DataTypeOrigin::Vorn, registry->Abi());
    // The literal node is made by hand and hung under the root statement, because the empty
    // program contains no bitset constant. Its text "0" stays the same in every case; the bits
    // come from SetValue.
    auto* use = g.unit.source.arena->Make<ast::LiteralUse>("0", ast::LiteralHint::NoHint, ast::LiteralSign::NoSign, 0);
    use->SetParent(root->Statement());
    use->SetValue(ostel::typesystem::BitsetValue{{c.word}, 16}, type);
    // The program's own instructions are already in the list, so the count taken here marks where
    // the lowering's output begins.
    const std::int64_t before = g.made->GetIntermediateCodeUnit()->InstructionCount();
    g.G().lowerBitsetConstantLiteral(root, use);
    EXPECT_EQ(g.G().loadExpressionResult()->DataType, type);
    std::vector<std::string> operations;
    const auto& all = g.made->GetIntermediateCodeUnit()->Instructions();
    for (std::size_t i = static_cast<std::size_t>(before); i < all.size(); ++i) {
      operations.push_back(qi::String(all[i]->Quadruple.Operation));
    }
    EXPECT_EQ(operations, c.operations) << c.word;
    // Counting from the mark, +0 is bitClearAll, +1 the copy of the lower bound and +2 the copy of
    // the upper one. For 0xffff the upper bound is 15 and not 16, so ranges include their last
    // bit.
    if (c.word == 0xffff) {
      EXPECT_EQ(std::get<std::int64_t>(all[before + 2]->Quadruple.Arg1->Value.data()), 15);
    }
    g.ExpectContract();
  }
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// A read of a parameter, by passing mode, usage and declared type: the modifier of the loaded
// place and the kind of the temporary's type, or the internal error raised.
TEST(IdentifierUses, TheUsageAndPassingModeChooseTheLoadedPlace) {
  using ast::UsageMode;
  using ostel::typesystem::DataTypeKind;
  struct Case {
    const char* parameter;  // "a": int32, "q": pointer to int32
    ast::ParameterPassingMode mode;
    UsageMode usage;
    qi::MemoryModifier modifier;
    DataTypeKind loaded;
    // Zero means that the load must succeed; any other number is the error expected in its place.
    int panic;
  };
  const auto byValue = ast::ParameterPassingMode::ByValue;
  const auto byConstantAddress = ast::ParameterPassingMode::ByConstantAddress;
  const UsageMode read = UsageMode::Read | UsageMode::Right;
  const UsageMode addressOf = UsageMode::Address | UsageMode::Left;
  const UsageMode dereference = UsageMode::Read | UsageMode::Dereference | UsageMode::Left;
  // A by-value slot holds the int32 itself: reading it takes the value, and asking for its address
  // needs the Address modifier. A slot passed by constant address already holds a pointer, so a
  // read goes through it with Indirect, and asking for the address just takes the slot's value.
  // Dereferencing works for q because it is a pointer, and must panic for a.
  const std::vector<Case> cases = {
      {"a", byValue, read, qi::MemoryModifier::Value, DataTypeKind::Primitive, 0},
      {"a", byValue, addressOf, qi::MemoryModifier::Address, DataTypeKind::Pointer, 0},
      {"q", byValue, dereference, qi::MemoryModifier::Indirect, DataTypeKind::Primitive, 0},
      {"a", byValue, dereference, qi::MemoryModifier::Value, DataTypeKind::Primitive, 11015},
      {"a", byConstantAddress, read, qi::MemoryModifier::Indirect, DataTypeKind::Primitive, 0},
      {"a", byConstantAddress, addressOf, qi::MemoryModifier::Value, DataTypeKind::Pointer, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.parameter) + " " + ast::String(c.usage));
    // The body assigns each parameter to itself, which provides one right-hand use of a and one of
    // q to work on. The text has no declaration of P; q gets its pointer type by hand below.
    Unit unit("program p; procedure f(a : int32, q : P); begin a := a; q := q end; begin end.");
    auto* f = unit.source.Function("f");
    const auto* registry = unit.Root()->TypeRegistry();
    auto* q = f->Parameters()[1];
    q->Symbol()->SetDataType(ostel::typesystem::NewPointerTypeDescriptor(
        registry->Arena(), registry->BuiltInDataType("int32"), ostel::typesystem::DataTypeOrigin::Vorn, registry->Abi()));
    auto* parameter = std::string(c.parameter) == "a" ? f->Parameters()[0] : q;
    // This is a copy of the symbol's content, so the changed passing mode takes effect only once
    // SetContent writes it back.
    auto content = parameter->Symbol()->Content();
    content.PassingMode = c.mode;
    parameter->Symbol()->SetContent(content);
    // The generator is created but not run over the whole program. The symbol walk has to come
    // after the type and passing mode are set and before the visit, so that it works on the
    // altered symbols.
    auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
    auto& g = static_cast<generator&>(*made);
    symbolConfiguration configuration{g.intermediateCode.get(), "p"};
    ASSERT_FALSE(ast::Walk(unit.Root(), ast::TraversalOrder::PreOrder, &configuration,
                           [](ast::Node* n, const ast::WalkArgument& a) { configureSymbols(n, *a.As<symbolConfiguration>()); }));
    auto* body = static_cast<ast::CompoundStatement*>(f->Block()->Statement());
    // Statement 0 is the assignment of a and statement 1 that of q, so the index follows the
    // chosen parameter.
    auto* statement = static_cast<ast::AssignmentStatement*>(body->Statements()[parameter == q ? 1 : 0]);
    auto* use = static_cast<ast::IdentifierUse*>(statement->Expression());
    // Replaces the usage that the parser gave this use, which lets one assignment stand in for
    // reads, address-taking and dereferences alike.
    use->SetUsageMode(c.usage);
    int raised = 0;
    try {
      g.VisitIdentifierUse(use);
    } catch (const ostel::support::Panic& panic) {
      // A panic for some other reason becomes -1, which no case expects, so it fails the
      // comparison instead of passing for the right error.
      raised = ostel::errors::HasFailure(panic.Diagnostic(), {kDereferenceOfNonPointer}) ? 11015 : -1;
      EXPECT_THAT(std::string(panic.what()), ::testing::HasSubstr("of type int32"));
    }
    EXPECT_EQ(raised, c.panic);
    // The checks below need a finished load, which a case that expects a panic does not have.
    if (c.panic != 0) continue;
    const qi::Instruction* load = g.intermediateCode->LastInstruction();
    EXPECT_EQ(load->Quadruple.Operation, qi::Operation::LoadVariable);
    EXPECT_EQ(load->Quadruple.Arg1->Variant, qi::Variant::Parameter);
    EXPECT_EQ(load->Quadruple.Arg1->Modifier, c.modifier);
    EXPECT_EQ(load->Quadruple.Result->DataType->Kind(), c.loaded);
    // Besides appending the load, the visit must leave its temporary as the expression result for
    // the consumer to pick up.
    EXPECT_EQ(g.loadExpressionResult(), load->Quadruple.Result);
  }
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// An int64 is stepped directly. The types unicode and bool are first cast to an arithmetic type,
// then stepped, then cast back, so the result has the loop variable's own type in all three cases.
TEST(OrdinalLoops, StepsInTheArithmeticTypeAndCastBack) {
  struct Case {
    const char* type;
    std::vector<std::string> operations;
  };
  const std::vector<Case> cases = {
      {"int64", {"copyLiteral", "add"}},
      {"unicode", {"cast", "copyLiteral", "add", "cast"}},
      {"bool", {"cast", "copyLiteral", "add", "cast"}},
  };
  for (const auto& c : cases) {
    Generated g("program p; begin end.", ProgramOptions());
    ast::Block* root = g.unit.Root();
    const auto* type = root->TypeRegistry()->BuiltInDataType(c.type);
    auto& code = *g.made->GetIntermediateCodeUnit();
    const auto* value = qi::NewTemporaryAddress(code.Memory(), "t0", type);
    const std::size_t before = code.Instructions().size();
    // The expected add shows that direction 0 steps upward.
    const qi::Address* stepped = g.G().ordinalLoopStep(root, value, type, 0, 0);
    EXPECT_EQ(stepped->DataType, type);
    std::vector<std::string> operations;
    for (std::size_t i = before; i < code.Instructions().size(); ++i) {
      operations.push_back(qi::String(code.Instructions()[i]->Quadruple.Operation));
    }
    EXPECT_EQ(operations, c.operations) << c.type;
    if (std::string(c.type) == "unicode") {
      // The first appended instruction is the cast, so its result type is the one in which unicode
      // is stepped.
      EXPECT_EQ(code.Instructions()[before]->Quadruple.Result->DataType, root->TypeRegistry()->BuiltInDataType("uint32"));
    }
    g.ExpectContract();
  }
}

TEST(OrdinalLoops, ADownwardComparisonLeavesOneBoolOnTheStack) {
  Generated g("program p; begin end.", ProgramOptions());
  ast::Block* root = g.unit.Root();
  const auto* int64 = root->TypeRegistry()->BuiltInDataType("int64");
  auto& code = *g.made->GetIntermediateCodeUnit();
  const auto* a = qi::NewTemporaryAddress(code.Memory(), "ta", int64);
  const auto* b = qi::NewTemporaryAddress(code.Memory(), "tb", int64);
  const qi::Address* result = g.G().ordinalLoopComparison(root, 1, a, b, int64, 0);
  // Direction 1 turns the test round: it holds as long as ta is at or above tb.
  EXPECT_EQ(code.LastInstruction()->Quadruple.Operation, qi::Operation::GreaterEqual);
  EXPECT_EQ(result->DataType, root->TypeRegistry()->BuiltInDataType("bool"));
  // The depth is read before the result is fetched: one entry, and that entry is the returned
  // address. A second one would be left over for an unrelated expression.
  EXPECT_EQ(g.G().expressionDepth(), 1u);
  EXPECT_EQ(g.G().loadExpressionResult(), result);
  const auto* real = root->TypeRegistry()->BuiltInDataType("float64");
  try {
    g.G().ordinalLoopArithmeticType(real);
    // Reached only if float64 is accepted as an ordinal loop type; otherwise the panic has already
    // left the try block.
    ADD_FAILURE();
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {kOrdinalLoopType}));
  }
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// The builders draw their names in a fixed order: a held literal one label then one temporary,
// a held cast four labels then one temporary, each numbered on from the block's counters.
TEST(HeldTemporaries, NamesAreDrawnInTheirFixedOrderFromTheBlockCounters) {
  Generated g("program p; begin end.", ProgramOptions());
  ast::Block* root = g.unit.Root();
  // Uses up four label names and nine temporary names. The unequal counts show that the two kinds
  // are numbered separately, as the next label is then .5 and the next temporary .10.
  for (int i = 0; i < 4; ++i) (void)root->UniqueName(U'l');
  for (int i = 0; i < 9; ++i) (void)root->UniqueName(U't');
  const std::string id = std::to_string(root->Id());
  const auto* int64 = root->TypeRegistry()->BuiltInDataType("int64");
  const qi::Address* literal = g.G().heldLiteralTemporary(root, int64, qi::Value(std::int64_t{3}), 0);
  EXPECT_EQ(literal->Name, "t" + id + ".10");
  EXPECT_EQ(*g.Code().LastInstruction()->Quadruple.Arg2->Value.Text(), "l" + id + ".5");
  // The cast takes labels .6 to .9 and temporary .11, directly after the literal's .5 and .10. An
  // extra or skipped draw in either builder would shift these numbers.
  const qi::Address* cast = g.G().heldCastTemporary(root, literal, root->TypeRegistry()->BuiltInDataType("int32"), 0);
  EXPECT_EQ(cast->Name, "t" + id + ".11");
  EXPECT_THAT(g.Code().LastInstruction()->InternalLabels,
              ElementsAre("l" + id + ".6", "l" + id + ".7", "l" + id + ".8", "l" + id + ".9"));
  g.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// Only ordinal leaves whose domain excludes 0 need a default store when a value starts zeroed.
TEST(SetUp, DeviatingOrdinalLeavesAreCountedThroughRecordsAndFixedArrays) {
  const auto* registry = ast::testing::SharedRegistry();
  auto& arena = registry->Arena();
  const auto abi = registry->Abi();
  const auto vorn = ostel::typesystem::DataTypeOrigin::Vorn;
  const auto* int32 = registry->BuiltInDataType("int32");
  // The range 1 to 10 leaves out 0, so a zeroed value of this type is invalid until a default is
  // stored. The range -5 to 5 below contains 0 and needs nothing.
  const auto* oneToTen = ostel::typesystem::NewSubrangeTypeDescriptor(arena, "d", int32, 1, 10, vorn, abi);
  const auto* aroundZero = ostel::typesystem::NewSubrangeTypeDescriptor(arena, "z", int32, -5, 5, vorn, abi);
  const auto* three = ostel::typesystem::NewArrayTypeDescriptorWithDimensions(
      arena, "a", oneToTen, false, vorn, abi, {{registry->BuiltInDataType("int64"), 0, 3}});
  std::vector<ostel::typesystem::StructureField*> fields = {ostel::typesystem::NewStructureField(arena, "d", oneToTen),
                                                            ostel::typesystem::NewStructureField(arena, "n", int32),
                                                            ostel::typesystem::NewStructureField(arena, "a", three)};
  const auto* record = ostel::typesystem::NewStructureTypeDescriptor(arena, "r", fields, false, vorn, abi);
  const auto* dynamic = ostel::typesystem::NewDynamicArrayTypeDescriptor(arena, "v", oneToTen, vorn, abi);
  struct Case {
    const ostel::typesystem::TypeDescriptor* type;
    std::int64_t stores;
  };
  // The record adds up its fields: 1 for d, 0 for the plain int32 and 3 for the array of three,
  // giving 4. The dynamic array counts 0 although its element type excludes zero.
  for (const Case& c : {Case{int32, 0}, Case{oneToTen, 1}, Case{aroundZero, 0}, Case{three, 3}, Case{record, 4},
                        Case{dynamic, 0}}) {
    EXPECT_EQ(deviatingOrdinalLeafStores(c.type), c.stores) << c.type->String();
  }
}

}  // namespace
}  // namespace vorn::generator
