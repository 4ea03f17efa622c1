/*
 * Lowers small source programs and checks the intermediate instructions that come out, as printed
 * lines, as operation names or as instruction objects. Many tests build a Generated, which runs
 * the generator at once and leaves its error and its code to be read. Tests that first alter the
 * tree, or put a question to the generator itself, build a testing::Unit and call NewGenerator
 * themselves. There, whatever is changed on the tree (a region owner's mark, a symbol's type, a
 * passing mode) has to be in place before the generator is asked. Where a visit or the region
 * helpers run without Generate, the tests first walk the tree with configureSymbols.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/structure.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/walk.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/regions.h"
#include "vorn/generator/symbols.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Generated;
using testing::ProgramOptions;

// The name a program variable carries in the printed instructions, spliced into expected lines so
// that they don't depend on how it is formed. The lookup is dereferenced unchecked, so the name
// must be declared in the unit.
std::string flat(Generated& g, const std::string& name) { return g.unit.source.Find(name)->Symbol()->Content().FlatName; }

// Finds routines at any nesting depth, which the tests need for procedures declared inside others.
// The walk doesn't stop at a match: with two functions of one name the last in pre-order wins, and
// with none the result is null.
ast::FunctionDeclaration* functionNamed(ast::Block* root, const std::string& name) {
  ast::FunctionDeclaration* found = nullptr;
  (void)ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    auto* function = dynamic_cast<ast::FunctionDeclaration*>(node);
    if (function != nullptr && function->IdentifierName() == name) found = function;
  });
  return found;
}

// The compound statements of a routine's body below its own, in walk order.
std::vector<ast::CompoundStatement*> innerCompounds(ast::Block* block) {
  std::vector<ast::CompoundStatement*> found;
  (void)ast::Walk(block->Statement(), ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    // The body's own compound is left out, so index 0 is the first compound below it. For a body
    // holding a compound with another inside it, the result is the outer one, then the inner one,
    // and the tests index by that order. The kind test is what makes the static_cast valid.
    if (node != block->Statement() && node->Kind() == ast::NodeKind::CompoundStatement) {
      found.push_back(static_cast<ast::CompoundStatement*>(node));
    }
  });
  return found;
}

// Compares the complete line list of main, so an added or dropped instruction fails here.
// Temporaries are numbered through the whole body, t1.1 to t1.5, not per statement. The labels #1
// to #6 go to loads, literal copies, receipts and stores, while the argument and call lines carry
// none. Lowering that draws one more name early on shifts every later number.
TEST(Calls, ArgumentsInOrderThenTheCallAndTheReceiptOfAUsedResult) {
  Generated g(
      "program p; var x : int32;\n"
      "procedure f(a : int32, b : int32); begin end;\n"
      "function g(c : int32): int32; begin g := c end;\n"
      "begin f(x, 7); x := g(x); g(x) end.",
      ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  const std::string x = flat(g, "x");
  EXPECT_THAT(testing::RoutineLines(g, "main"),
              ElementsAre("@main:", "    prologue @main, 0",
                          // f(x, 7): each argument evaluated, then one argument instruction each.
                          "    t1.1:int32 = loadVariable " + x + ":int32 #1", "    t1.2:int32 = copyLiteral 7:int32 #2",
                          "    argument t1.1:int32", "    argument t1.2:int32", "    call @p.f, 0:int32",
                          // x := g(x): the result is received into a temporary and stored.
                          "    t1.3:int32 = loadVariable " + x + ":int32 #3", "    argument t1.3:int32",
                          "    call @p.g, 0:int32", "    t1.4:int32 = storeReturnVariable @p.g #4",
                          "    storeVariable t1.4:int32, " + x + ":int32 #5",
                          // g(x) as a statement: the result is not received.
                          "    t1.5:int32 = loadVariable " + x + ":int32 #6", "    argument t1.5:int32",
                          "    call @p.g, 0:int32", "@main_leave:", ::testing::StartsWith("    loadReturnVariable @main"),
                          "    epilogue @main"));
  g.ExpectContract();
}

// A callback's name in an expression is its address, not a call.
TEST(Calls, ACallbackNameYieldsItsAddress) {
  testing::Unit unit("program p; var q : int64; callback cb(x : int32); begin end; begin q := cb end.");
  auto* statement = static_cast<ast::AssignmentStatement*>(
      static_cast<ast::CompoundStatement*>(unit.Root()->Statement())->Statements()[0]);
  auto* use = static_cast<ast::IdentifierUse*>(statement->Expression());
  ASSERT_EQ(use->IdentifierKind(), ast::IdentifierKind::Procedure);
  auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
  auto& g = static_cast<generator&>(*made);
  symbolConfiguration configuration{g.intermediateCode.get(), "p"};
  // Generate is not called in this test, so this walk configures the symbols before the single
  // visit below. It has to cover the whole tree from the root, because the use refers to a
  // callback declared outside the statement. A false result means that the walk ended without an
  // error.
  ASSERT_FALSE(ast::Walk(unit.Root(), ast::TraversalOrder::PreOrder, &configuration,
                         [](ast::Node* n, const ast::WalkArgument& a) { configureSymbols(n, *a.As<symbolConfiguration>()); }));
  g.VisitIdentifierUse(use);
  const qi::Instruction* load = g.intermediateCode->LastInstruction();
  EXPECT_EQ(load->Quadruple.Operation, qi::Operation::LoadFunctionAddress);
  EXPECT_EQ(*load->Quadruple.Arg1->Value.Text(), "p.cb");
  EXPECT_EQ(load->Quadruple.Result->DataType->Kind(), ostel::typesystem::DataTypeKind::Pointer);
  // The visit leaves its value on the expression stack, and this takes it off again. It must be
  // the very address object that the load wrote its result to, not an equal one.
  EXPECT_EQ(g.loadExpressionResult(), load->Quadruple.Result);
  EXPECT_FALSE(load->Quadruple.ValidateAddressesContract().Err());
}

// The literal is the number of levels climbed from the caller to the block that declares the
// callee. A routine calling one declared directly in itself climbs none, hence 0 for main to f, f
// to h and h to k. From k the way to f's declaring block leads over h and f to the program, which
// makes 3.
TEST(Calls, TheDepthLiteralCountsTheStaticLinksToTheCallee) {
  Generated g(
      "program p;\n"
      "procedure f(); procedure h(); procedure k(); begin f() end; begin k() end; begin h() end;\n"
      "begin f() end.",
      ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  EXPECT_THAT(testing::RoutineLines(g, "main"), Contains("    call @p.f, 0:int32"));
  EXPECT_THAT(testing::RoutineLines(g, "p.f"), Contains("    call @p.f.h, 0:int32"));
  EXPECT_THAT(testing::RoutineLines(g, "p.f.h"), Contains("    call @p.f.h.k, 0:int32"));
  EXPECT_THAT(testing::RoutineLines(g, "p.f.h.k"), Contains("    call @p.f, 3:int32"));
  g.ExpectContract();
}

TEST(Constants, EachUseCopiesTheValueUnderItsOwnLabel) {
  Generated g("program p; const k = 5; var x : int32; begin x := k; x := k end.", ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  auto stream = g.Instructions();
  // The positions follow from the shape of the stream: main's branch target and prologue are 0 and
  // 1, then each assignment is a copy followed by a store. The copies therefore sit at 2 and 4,
  // and an instruction added at the routine's entry moves both.
  ASSERT_EQ(stream[2]->Quadruple.Operation, qi::Operation::CopyLiteral);
  ASSERT_EQ(stream[4]->Quadruple.Operation, qi::Operation::CopyLiteral);
  EXPECT_EQ(stream[2]->Quadruple.Arg1->Value, qi::Value(std::int64_t{5}));
  EXPECT_NE(stream[2]->Quadruple.Arg2->Value, stream[4]->Quadruple.Arg2->Value);
  // The block's literal table holds one entry per use, in order of use, although both hold the
  // value 5. Each entry shares its label address with the copy instruction, which the pointer
  // comparisons below require.
  const auto& literals = g.Code().LiteralAddresses(g.unit.Root()->Id());
  ASSERT_EQ(literals.size(), 2u);
  EXPECT_EQ(literals[0].Label, stream[2]->Quadruple.Arg2);
  EXPECT_EQ(literals[1].Label, stream[4]->Quadruple.Arg2);
  g.ExpectContract();
}

TEST(Assignments, AStringLiteralIsStoredPlainlyWithTheHeadOfItsScopeDrawn) {
  Generated g("program p; procedure f(); var s : string; begin s := \"hi\" end; begin end.", ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  auto lines = testing::RoutineLines(g, "p.f");
  ASSERT_GE(lines.size(), 5u);
  // The value, the store, then the head a copy would use: a literal 0 without any region head.
  EXPECT_THAT(lines[2], HasSubstr("copyLiteral \"hi\""));
  EXPECT_THAT(lines[3], ::testing::MatchesRegex(" *storeVariable t2.1:string, v2.1:string.*"));
  EXPECT_THAT(lines[4], HasSubstr(":int64 = copyLiteral 0"));
  // This looks at the operations of the whole unit, not just those of f: storing a string literal
  // makes no runtime call at all.
  EXPECT_THAT(g.Operations(), ::testing::Not(Contains("callRuntime")));
  g.ExpectContract();
}

// Calls and stores whose roads are not lowered yet stop at the construct, naming it.
TEST(Statements, RoadsNotLoweredYetStop) {
  struct Case {
    const char* source;
    const char* construct;
  };
  // Each case needs an int32 widened to int64 at a different place: the source of an assignment,
  // an argument, and an operand of an arithmetic operation. In the last one the literal 2 is the
  // int32 side. All three must return an error that names both types, rather than produce
  // instructions.
  const std::vector<Case> cases = {
      {"program p; var x : int64; var y : int32; begin x := y end.", "implicit conversion from int32 to int64"},
      {"program p; var y : int32; procedure f(a : int64); begin end; begin f(y) end.",
       "implicit conversion from int32 to int64"},
      {"program p; var x : int64; begin x := x * 2 end.", "implicit conversion from int32 to int64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Generated g(c.source, ProgramOptions());
    ASSERT_TRUE(g.err);
    EXPECT_THAT(g.err->Text(), HasSubstr(std::string("intermediate code generation: ") + c.construct));
  }
}

// Two nested compound statements in a procedure body, each declaring a variable: every entry
// resets the variable; a region owner also stores 0 into a fresh head first and drains it last.
TEST(ScopeRegions, ARegionOwnerStoresAFreshHeadAtEntryAndDrainsItAtItsEnd) {
  // The operation sequences of the pieces a compound is made of. The expected stream is put
  // together from them, so a change in how one piece is lowered is made once here and holds for
  // both runs.
  const std::vector<std::string> open = {"copyLiteral", "storeVariable"};
  const std::vector<std::string> reset = {"loadVariable", "copyLiteral", "argument", "argument", "callRuntime"};
  const std::vector<std::string> store = {"copyLiteral", "storeVariable"};
  const std::vector<std::string> drain = {"loadVariable", "copyLiteral", "popActivationCleanup"};
  for (bool owners : {false, true}) {
    SCOPED_TRACE(owners);
    testing::Unit unit(
        "program p; procedure f(); begin begin var a : int32; begin var b : int32; a := 1; b := 2 end; a := 3 end end;\n"
        "begin end.");
    auto compounds = innerCompounds(unit.source.Function("f")->Block());
    ASSERT_EQ(compounds.size(), 2u);
    if (owners) {
      // The mark has to be set before Generate, because the visit of each compound tries to open
      // its region on entry and closes it at the end only if it was opened.
      for (auto* owner : compounds) owner->MarkRegionOwner();
    }
    auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
    ASSERT_FALSE(made->Generate());
    std::vector<std::string> operations;
    // Keeps only the first runtime call of the stream. In both runs that is the reset of a: main
    // makes no runtime call, and opening a region takes just a copy and a store.
    const qi::Instruction* reset180 = nullptr;
    made->GetIntermediateCodeUnit()->ForEachInstruction([&](qi::Instruction* i) {
      EXPECT_FALSE(i->Quadruple.ValidateAddressesContract().Err()) << qi::FormatQuarvelInstruction(i);
      operations.push_back(qi::String(i->Quadruple.Operation));
      if (i->Quadruple.Operation == qi::Operation::CallRuntime && reset180 == nullptr) reset180 = i;
    });
    std::vector<std::string> expected = {"branchTarget", "prologue"};
    std::vector<const std::vector<std::string>*> parts = {&reset, &reset, &store, &store, &store};
    // With owners the order is: open and reset for a, open and reset for b, a := 1, b := 2, drain
    // of the inner region, a := 3, drain of the outer one. The inner drain must come before a :=
    // 3, which stands after the inner compound's end. Without owners the opens and drains drop out
    // and the resets and stores keep their order.
    if (owners) parts = {&open, &reset, &open, &reset, &store, &store, &drain, &store, &drain};
    for (const auto* part : parts) expected.insert(expected.end(), part->begin(), part->end());
    expected.insert(expected.end(), {"branchTarget", "epilogue"});
    // main's five instructions come first.
    EXPECT_EQ(std::vector<std::string>(operations.begin() + 5, operations.end()), expected);
    ASSERT_NE(reset180, nullptr);
    EXPECT_EQ(reset180->Quadruple.Arg1->Value, qi::Value(std::int64_t{180}));
  }
}

// The variables of the statements' own scopes join the variables of the block they stand in,
// in a routine, in the program's body, and not in a routine whose statements declare nothing.
TEST(ScopeRegions, StatementScopeVariablesJoinTheirBlocksVariables) {
  testing::Unit unit(
      "program p; var x : int32;\n"
      "procedure f(); begin begin var a : int32; begin var b : int32; a := 1; b := 2 end end end;\n"
      "procedure g(); var y : int32; begin y := 1 end;\n"
      "begin begin var m : int32; m := x end end.");
  auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
  ASSERT_FALSE(made->Generate());
  auto names = [&](ast::Block* block) {
    std::vector<std::string> found;
    for (const qi::Address* a : made->GetIntermediateCodeUnit()->VariableAddresses(block->Id())) found.push_back(a->Name);
    return found;
  };
  // Reads the first declaration of the statement's scope without a check, so it may only be given
  // a compound that declares something.
  auto declared = [](ast::CompoundStatement* statement) {
    return getIntermediateCodeNameFromAbstractSyntaxSymbol(statement->DeclarationScope()->Declarations()[0]->Symbol());
  };
  ast::Block* f = unit.source.Function("f")->Block();
  const auto inF = innerCompounds(f);
  const auto inMain = innerCompounds(unit.Root());
  ASSERT_EQ(inF.size(), 2u);
  ASSERT_EQ(inMain.size(), 1u);
  // The list must be exactly a and then b, in walk order, so a variable registered twice or from
  // another routine fails. For g the single entry is its own y. The program's body is tested with
  // Contains because x is declared there beside m.
  EXPECT_THAT(names(f), ElementsAre(declared(inF[0]), declared(inF[1])));
  EXPECT_EQ(names(unit.source.Function("g")->Block()).size(), 1u);
  EXPECT_THAT(names(unit.Root()), Contains(declared(inMain[0])));
}

TEST(ScopeRegions, ADestinationFindsTheHeadOfTheScopeThatDeclaresIt) {
  testing::Unit unit(
      "program p; procedure f(); begin begin var a : int32; begin var b : int32; a := 1; b := 2 end; b := 3 end end;\n"
      "begin end.");
  auto* f = unit.source.Function("f")->Block();
  auto owners = innerCompounds(f);
  ASSERT_EQ(owners.size(), 2u);
  for (auto* owner : owners) owner->MarkRegionOwner();
  auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
  auto& g = static_cast<generator&>(*made);
  symbolConfiguration configuration{g.intermediateCode.get(), "p"};
  ASSERT_FALSE(ast::Walk(unit.Root(), ast::TraversalOrder::PreOrder, &configuration,
                         [](ast::Node* n, const ast::WalkArgument& a) { configureSymbols(n, *a.As<symbolConfiguration>()); }));
  auto* outer = owners[0];
  auto* inner = owners[1];
  // Both assignments stand in the inner compound, but a is declared by the outer one. The head
  // must follow the declaration of the destination and not the place of the statement, so the two
  // lookups below have to give different heads.
  auto* toA = static_cast<ast::AssignmentStatement*>(inner->Statements()[0]);
  auto* toB = static_cast<ast::AssignmentStatement*>(inner->Statements()[1]);
  // Regions are opened from the outside in, as the visits of nested compounds would do it. That
  // makes openScopes[0] the outer scope and openScopes[1] the inner one, which the checks below
  // rely on.
  ASSERT_TRUE(g.openScopeRegion(outer));
  ASSERT_TRUE(g.openScopeRegion(inner));
  auto outerHead = g.declaringScopeHead(toA->Identifier());
  auto innerHead = g.declaringScopeHead(toB->Identifier());
  ASSERT_TRUE(outerHead && innerHead);
  EXPECT_NE(outerHead->name, innerHead->name);
  EXPECT_EQ(outerHead->name, g.openScopes[0].headName);
  g.closeScopeRegion(inner);
  // After the inner scope closed, its variable's destination finds no head.
  auto afterwards = static_cast<ast::AssignmentStatement*>(outer->Statements()[1]);
  EXPECT_FALSE(g.declaringScopeHead(afterwards->Identifier()));
  // Closing the inner region must leave the outer one as it was: a still finds the same head as
  // before.
  EXPECT_EQ(g.declaringScopeHead(toA->Identifier())->name, outerHead->name);

  // Leaving the routine from here drains the scopes still open, innermost first; once all are
  // closed, nothing.
  ASSERT_TRUE(g.openScopeRegion(inner));
  const std::size_t before = g.intermediateCode->Instructions().size();
  // This writes the drains for a way out of the routine but leaves the scopes open. Both entries
  // of openScopes can still be read afterwards, and both regions still have to be closed.
  g.emitDeferredStatements(f, false, 0);
  std::vector<std::string> drained;
  for (std::size_t i = before; i < g.intermediateCode->Instructions().size(); ++i) {
    const qi::Instruction* instruction = g.intermediateCode->Instructions()[i];
    // A drain loads the head of its region once, so the loaded names give the order of the drains.
    // Two loads are expected here: the inner head, then the outer.
    if (instruction->Quadruple.Operation == qi::Operation::LoadVariable) drained.push_back(instruction->Quadruple.Arg1->Name);
  }
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0], g.openScopes[1].headName);
  EXPECT_EQ(drained[1], g.openScopes[0].headName);
  g.closeScopeRegion(inner);
  g.closeScopeRegion(outer);
  // The count is taken after both closes because closing a region writes its own drain. Only what
  // the second call adds would show up as a difference.
  const std::size_t closed = g.intermediateCode->Instructions().size();
  g.emitDeferredStatements(f, false, 0);
  EXPECT_EQ(g.intermediateCode->Instructions().size(), closed);
}

TEST(ResultWindows, OnlyStatementsThatBuildValuesInTheResultRegionOpenOne) {
  Generated g(
      "program p; var s : string; var t : string; var x : int32;\n"
      "function r(): string; begin end;\n"
      "begin x := x; s := r() end.",
      ProgramOptions());
  auto* main = static_cast<ast::CompoundStatement*>(g.unit.Root()->Statement());
  // A plain integer copy builds nothing in the result region. In the second statement the declared
  // string result of r decides, although its body is empty.
  EXPECT_FALSE(g.G().statementOpensResultWindow(main->Statements()[0]));
  // A call returning a string builds its result in the caller's result region.
  EXPECT_TRUE(g.G().statementOpensResultWindow(main->Statements()[1]));
}

TEST(ResultWindows, OnlyTheOutermostStringAdditionMaterializes) {
  testing::Unit unit(
      "program p; var s, a, b, c : string; var x, i, j, k : int32; begin s := a + b + c; x := i + j + k end.");
  auto* body = static_cast<ast::CompoundStatement*>(unit.Root()->Statement());
  for (std::size_t n = 0; n < 2; ++n) {
    auto* statement = static_cast<ast::AssignmentStatement*>(body->Statements()[n]);
    auto* outer = dynamic_cast<ast::ArithmeticOperation*>(statement->Expression());
    ASSERT_NE(outer, nullptr);
    auto* inner = dynamic_cast<ast::ArithmeticOperation*>(outer->Left());
    ASSERT_NE(inner, nullptr);
    // Addition groups to the left, so a + b + c is (a + b) + c and the inner addition is the left
    // operand of the outer one. Only the outer string addition is a site, since it yields the
    // complete value. The integer sum has the same shape and must give false for both of its
    // additions.
    EXPECT_EQ(isStringMaterializationSite(outer), n == 0);
    EXPECT_FALSE(isStringMaterializationSite(inner));
  }
}

TEST(ResultWindows, ACallIntoAFunctionWhoseResultIsWrittenFromANestedOneOpensNone) {
  Generated g(
      "program p; var s : string;\n"
      "function outer(): string;\n"
      "  procedure setter(); begin outer := \"x\" end;\n"
      "  procedure user(); begin s := other() ; setter() end;\n"
      "begin end;\n"
      "function other(): string; begin end;\n"
      "begin s := other() end.",
      ProgramOptions());
  auto* user = functionNamed(g.unit.Root(), "user");
  ASSERT_NE(user, nullptr);
  auto* body = static_cast<ast::CompoundStatement*>(user->Block()->Statement());
  // Calling setter, nested in outer whose result it writes, opens no window.
  EXPECT_TRUE(g.G().subtreeReachesUpLevelResultWrite(body->Statements()[1], true));
  EXPECT_FALSE(g.G().subtreeReachesUpLevelResultWrite(body->Statements()[0], true));
  auto* main = static_cast<ast::CompoundStatement*>(g.unit.Root()->Statement());
  EXPECT_TRUE(g.G().statementOpensResultWindow(main->Statements()[0]));
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// A store through `value q`: modifier indirect into a pointer, 11015 into anything else.
TEST(Assignments, AStoreThroughADereferenceNeedsAPointer) {
  for (bool pointer : {true, false}) {
    SCOPED_TRACE(pointer);
    testing::Unit unit(std::string("program p; var q : ") + (pointer ? "P" : "int32") +
                       "; var x : int32; begin value q := x end.");
    const auto* registry = unit.Root()->TypeRegistry();
    auto* q = static_cast<ast::VariableDeclaration*>(unit.source.Find("q"));
    if (pointer) {
      // The program text only names the type P; this gives q its meaning, a pointer to int32.
      // Generate reads the symbol's type, so the replacement must come first. In the other run q
      // stays a plain int32.
      q->Symbol()->SetDataType(ostel::typesystem::NewPointerTypeDescriptor(
          registry->Arena(), registry->BuiltInDataType("int32"), ostel::typesystem::DataTypeOrigin::Vorn,
          registry->Abi()));
    }
    auto* statement = static_cast<ast::AssignmentStatement*>(
        static_cast<ast::CompoundStatement*>(unit.Root()->Statement())->Statements()[0]);
    auto* dereference = dynamic_cast<ast::MemoryOperation*>(statement->Identifier());
    ASSERT_NE(dereference, nullptr);
    static_cast<ast::IdentifierUse*>(dereference->Operand())
        ->SetUsageMode(ast::UsageMode::Write | ast::UsageMode::Dereference | ast::UsageMode::Left);
    auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
    if (!pointer) {
      try {
        (void)made->Generate();
        // Reached only if Generate returns normally. A dereference of a non-pointer has to raise a
        // panic carrying the failure code; an ordinary returned error would not satisfy the test.
        ADD_FAILURE() << "no internal error";
      } catch (const ostel::support::Panic& panic) {
        EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {kDereferenceOfNonPointer}));
      }
      continue;
    }
    ASSERT_FALSE(made->Generate());
    const qi::Instruction* store = nullptr;
    made->GetIntermediateCodeUnit()->ForEachInstruction([&](qi::Instruction* i) {
      if (i->Quadruple.Operation == qi::Operation::StoreVariable) store = i;
    });
    ASSERT_NE(store, nullptr);
    // The destination is still the variable q, and only the modifier says that the store goes
    // through its value. Losing the modifier would turn this into a store into q itself.
    EXPECT_EQ(store->Quadruple.Result->Modifier, qi::MemoryModifier::Indirect);
    EXPECT_EQ(store->Quadruple.Result->Variant, qi::Variant::Variable);
    EXPECT_FALSE(store->Quadruple.ValidateAddressesContract().Err());
  }
}

TEST(Places, ClonesKeepTheirVariantAndTakeTheAskedModifier) {
  Generated g("program p; begin end.", ProgramOptions());
  auto& code = g.Code();
  const auto* int32 = g.unit.Root()->TypeRegistry()->BuiltInDataType("int32");
  const qi::Address* parameter = qi::NewParameterAddress(code.Memory(), "p1.1", int32, 2,
                                                         ast::ParameterPassingMode::ByConstantAddress,
                                                         qi::MemoryModifier::Indirect);
  // The parameter was made with the indirect modifier and the clone is asked for the address one.
  // Only the modifier may differ: variant, passing mode and the depth difference of 2 must come
  // along, and the original stays a separate object.
  const qi::Address* clone = g.G().cloneSelectionBaseAddress(parameter, qi::MemoryModifier::Address, nullptr);
  EXPECT_NE(clone, parameter);
  EXPECT_EQ(clone->Variant, qi::Variant::Parameter);
  EXPECT_EQ(clone->Mode, ast::ParameterPassingMode::ByConstantAddress);
  EXPECT_EQ(clone->DepthDifference, 2);
  EXPECT_EQ(clone->Modifier, qi::MemoryModifier::Address);
  const qi::Address* temporary = qi::NewTemporaryAddress(code.Memory(), "t1.9", int32);
  EXPECT_EQ(g.G().cloneSelectionBaseAddress(temporary, qi::MemoryModifier::Indirect, nullptr)->Modifier,
            qi::MemoryModifier::Indirect);
  const qi::Address* literal = qi::NewLiteralAddress(code.Memory(), int32, qi::Value(std::int64_t{1}));
  // A literal, a null pointer and the empty address are no base to select from, and each raises
  // the same internal error. The cast of nullptr is needed because the braced list must deduce a
  // single element type.
  for (const qi::Address* bad : {literal, static_cast<const qi::Address*>(nullptr), qi::EmptyAddress()}) {
    try {
      g.G().cloneSelectionBaseAddress(bad, qi::MemoryModifier::Value, nullptr);
      ADD_FAILURE() << "no internal error";
    } catch (const ostel::support::Panic& panic) {
      EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {kUnexpectedResult}));
    }
  }
}

TEST(Places, OnlyAFixedArrayEndsItsIndexProjectionInAnElementSegment) {
  Generated g("program p; begin end.", ProgramOptions());
  const auto* registry = g.unit.Root()->TypeRegistry();
  const auto* int32 = registry->BuiltInDataType("int32");
  EXPECT_FALSE(g.G().buildSelectionIndexProjection({}, registry->BuiltInDataType("string"), int32, 0));
  // An int64-indexed array with bounds 1 .. 3. The lower bound of 1 has to reach the element
  // segment, where it can't be mistaken for a zero-initialized field. The string above, in
  // contrast, must yield no projection at all.
  const auto* fixed = ostel::typesystem::NewArrayTypeDescriptorWithDimensions(
      registry->Arena(), "a3", int32, false, ostel::typesystem::DataTypeOrigin::Vorn, registry->Abi(),
      {ostel::typesystem::ArrayDimensionSpecification{registry->BuiltInDataType("int64"), 1, 3}});
  ASSERT_NE(fixed, nullptr);
  auto projection = g.G().buildSelectionIndexProjection({}, fixed, int32, 1);
  ASSERT_TRUE(projection);
  ASSERT_EQ(projection->Segments.size(), 1u);
  EXPECT_EQ(projection->Segments[0].Kind, qi::AddressProjectionSegmentKind::ArrayElement);
  EXPECT_EQ(projection->Segments[0].Array->LowerBound, 1);
}

TEST(Places, HiddenVariablesTakeConsecutiveNamesOfTheirBlock) {
  Generated g("program p; begin end.", ProgramOptions());
  ast::Block* root = g.unit.Root();
  const auto* int64 = root->TypeRegistry()->BuiltInDataType("int64");
  const qi::Address* first = g.G().forInHiddenVariable(root, int64);
  const qi::Address* second = g.G().forInHiddenVariable(root, int64);
  const std::string prefix = "v" + std::to_string(root->Id()) + ".";
  ASSERT_EQ(first->Name.rfind(prefix, 0), 0u);
  // The number behind the prefix is compared as an integer, since as text 10 would sort before 9.
  // Two requests in a row must give neighbours, for example 4 and 5, and never the same name.
  EXPECT_EQ(std::stoi(second->Name.substr(prefix.size())), std::stoi(first->Name.substr(prefix.size())) + 1);
  auto symbol = g.Code().Lookup(first->Name);
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->EntryKind(), qi::EntryKind::Variable);
  EXPECT_EQ(symbol->Content()->AbstractSyntax->TotalUsageCount, 4);
  // A store into it is a new address, never the variable's own.
  const qi::Address* value = g.G().emitMaterializedIntegerLiteral(root, 1, 0);
  qi::Instruction* store = g.G().appendProjectedStoreInstruction(first, qi::MemoryModifier::Value, nullptr, value,
                                                                 nullptr, 0, qi::Operation::StoreVariable);
  EXPECT_NE(store->Quadruple.Result, first);
  // An operand that is not used is the empty address and not a null pointer, which is why it can
  // be asked directly.
  EXPECT_TRUE(store->Quadruple.Arg2->IsEmpty());
  g.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// Every instruction of every unit the built lowerings make has an admitted operand shape, and no
// statement leaves a value on the expression stack (a statement list raises 11011 otherwise).
TEST(WholeUnits, EveryGeneratedInstructionKeepsTheOperandShapeContract) {
  // Together these cover empty bodies, constants and exit, writes to an outer variable from a
  // nested routine, used and discarded results, strings, statement scopes, and bool, unicode and
  // float literals. A source added here must avoid constructs that still stop, such as mixing
  // int32 with int64, or the check for an error fails.
  const char* sources[] = {
      "program p; begin end.",
      "program p; const k = 3; var x : int32; var y : int32; begin x := k; y := x; exit := y end.",
      "program p; var x : int32;\n"
      "procedure f(a : int32); procedure g(); begin x := a end; begin g() end;\n"
      "function h(b : int32): int32; begin h := b end;\n"
      "begin f(1); x := h(x); h(2) end.",
      "program p; procedure f(); var s : string; begin s := \"text\" end; begin end.",
      "program p; procedure f(); begin begin var a : int32; a := 1 end end; begin end.",
      "program p; var b : bool; var c : unicode; var r : float64; begin b := True; c := 'x'; r := 1.5 end.",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    Generated g(source, ProgramOptions());
    ASSERT_FALSE(g.err) << g.err->Text();
    // Even the empty program yields main's entry and exit instructions. Without this check, a unit
    // with no instructions could pass the contract check with nothing examined.
    EXPECT_GT(g.Code().InstructionCount(), 0);
    g.ExpectContract();
  }
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// A record holding a dynamic array, for the roads that copy heap storage.
struct HeapRecord {
  const ostel::typesystem::TypeDescriptor* record = nullptr;
  const ostel::typesystem::TypeDescriptor* plain = nullptr;
  HeapRecord() {
    // The descriptors are made in the shared registry's arena and the struct holds only pointers
    // to them. Each HeapRecord makes its own R and S, so a test should take both from one
    // instance.
    const auto* registry = ast::testing::SharedRegistry();
    auto& arena = registry->Arena();
    const auto vorn = ostel::typesystem::DataTypeOrigin::Vorn;
    const auto* int64 = registry->BuiltInDataType("int64");
    std::vector<ostel::typesystem::StructureField*> fields = {
        ostel::typesystem::NewStructureField(arena, "n", int64),
        ostel::typesystem::NewStructureField(
            arena, "v", ostel::typesystem::NewDynamicArrayTypeDescriptor(arena, "v", int64, vorn, registry->Abi()))};
    record = ostel::typesystem::NewStructureTypeDescriptor(arena, "R", fields, false, vorn, registry->Abi());
    std::vector<ostel::typesystem::StructureField*> scalars = {ostel::typesystem::NewStructureField(arena, "n", int64)};
    plain = ostel::typesystem::NewStructureTypeDescriptor(arena, "S", scalars, false, vorn, registry->Abi());
  }
  // Maps the spellings used in the sources to the descriptors. It has to be passed along with any
  // program text that mentions R or S.
  testing::TypeNames Names() const { return {{"R", record}, {"S", plain}}; }
};

TEST(ResultWindows, PassingAHeapCarryingRecordByValueOpensOne) {
  HeapRecord types;
  struct Case {
    const char* parameter;  // the type and passing of f's parameter
    bool window;
  };
  // A window needs both conditions at once: the record carries heap storage and it is passed by
  // value. The second case drops the copy, the third drops the dynamic array, and each must come
  // out false.
  for (const Case& c : {Case{"a : R", true}, Case{"const a : R", false}, Case{"a : S", false}}) {
    SCOPED_TRACE(c.parameter);
    const std::string type = std::string(c.parameter).find('R') != std::string::npos ? "R" : "S";
    testing::Unit unit("program p; var r : " + type + "; procedure f(" + c.parameter + "); begin end; begin f(r) end.",
                       types.Names());
    if (std::string(c.parameter).rfind("const", 0) == 0) {
      auto* parameter = unit.source.Function("f")->Parameters()[0];
      // Content is taken as a copy, so the changed passing mode reaches the parameter only through
      // SetContent. This must happen before the generator is asked about the call.
      auto content = parameter->Symbol()->Content();
      content.PassingMode = ast::ParameterPassingMode::ByConstantAddress;
      parameter->Symbol()->SetContent(content);
    }
    auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
    auto* body = static_cast<ast::CompoundStatement*>(unit.Root()->Statement());
    EXPECT_EQ(static_cast<generator&>(*made).statementOpensResultWindow(body->Statements()[0]), c.window);
  }
}

TEST(Assignments, ARecordIsStoredPlainlyUnlessItHoldsHeapStorage) {
  HeapRecord types;
  Generated plain("program p; procedure f(); var a : S; var b : S; begin a := b end; begin end.", ProgramOptions(),
                  types.Names());
  ASSERT_FALSE(plain.err) << plain.err->Text();
  EXPECT_THAT(plain.Operations(), Contains("storeVariable"));
  plain.ExpectContract();
  Generated heap("program p; procedure f(); var a : R; var b : R; begin a := b end; begin end.", ProgramOptions(),
                 types.Names());
  // A record with a dynamic array: the old descriptor is snapshotted, the record stored, and the
  // array copied into the old descriptor, which goes back into the field.
  ASSERT_FALSE(heap.err) << heap.err->Text();
  auto operations = heap.Operations();
  const auto store = std::find(operations.begin(), operations.end(), "storeVariable");
  ASSERT_NE(store, operations.end());
  // The search stops at the store and returns it when nothing is found, so a different iterator
  // proves that a field load comes before the store. The next two search from the store onward and
  // prove that the runtime call and the field store come after it. Main's body is empty, so the
  // first storeVariable belongs to f.
  EXPECT_NE(std::find(operations.begin(), store, "loadStructureField"), store);
  EXPECT_NE(std::find(store, operations.end(), "callRuntime"), operations.end());
  EXPECT_NE(std::find(store, operations.end(), "storeStructureField"), operations.end());
  heap.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// An assertion without the checked optimization evaluates nothing, not even its condition; with
// it the arguments go to the intrinsic's emitter.
TEST(Calls, AnAssertionIsCompiledOutUnlessChecked) {
  BuildPackageTables();
  for (bool checked : {false, true}) {
    SCOPED_TRACE(checked);
    auto source = ast::testing::ParseUnit(
        "program p; var b : bool; procedure check(c : bool); begin end; begin check(b) end.");
    const auto* registry = source.Root()->TypeRegistry();
    auto* check = source.Function("check");
    // The text declares check as an ordinary procedure; the new symbol turns it into the assertion
    // intrinsic. It is put in place before the tree and its uses are annotated, and so before the
    // call is lowered.
    check->SetSymbol(ast::NewSymbol(
        "check", ostel::symbols::EntryKind::Function,
        ostel::typesystem::NewIntrinsicFunctionTypeDescriptor(registry->Arena(), ostel::typesystem::IntrinsicKind::Assert,
                                                             ostel::typesystem::DataTypeOrigin::BuiltIn, registry->Abi()),
        ostel::errors::Component::Ast));
    testing::Annotate(source.Root());
    testing::AnnotateUses(source.Root());
    GeneratorOptions options = ProgramOptions();
    if (checked) options.Optimization = ostel::platform::Optimization::Checked;
    auto made = NewGenerator(source.Root(), source.result.TokenHandler, options);
    Error err = made->Generate();
    ASSERT_FALSE(err) << err->Text();
    std::vector<std::string> main;
    made->GetIntermediateCodeUnit()->ForEachInstruction([&](qi::Instruction* i) {
      // Collecting ends with the first epilogue, which is main's because main comes first in the
      // stream. The instructions of check's own body stay out of the comparison.
      if (main.empty() || main.back() != "epilogue") main.push_back(qi::String(i->Quadruple.Operation));
    });
    if (checked) {
      // The checked form adds four operations after the prologue: load the condition, jump if it
      // holds, fail, and the target of that jump. The second branch target is main's leaving
      // point, which the unchecked form has too.
      EXPECT_THAT(main, ElementsAre("branchTarget", "prologue", "loadVariable", "jumpEqual", "runtimeFailure",
                                    "branchTarget", "branchTarget", "loadReturnVariable", "epilogue"));
      continue;
    }
    // Not even the load of b remains, so a condition with side effects would have none in an
    // unchecked build.
    EXPECT_THAT(main, ElementsAre("branchTarget", "prologue", "branchTarget", "loadReturnVariable", "epilogue"));
  }
}

}  // namespace
}  // namespace vorn::generator
