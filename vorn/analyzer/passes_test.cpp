/*
 * Runs the declaration passes over small parsed programs and checks the order of visits, the
 * resolution states left behind, the diagnostics and the balance of protection frames. The order
 * tests record visits through visitObserver and compare positions in that record. Tests that need
 * a waiting declaration write DeferredImport into unit.resolution after parsing and before the
 * run, so the pass starts from that state. The flag given to Run or Analyzer tells whether the
 * repetition is the last one, which decides if a declaration may go on waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::IsEmpty;
using testing::InternalErrorOf;
using testing::Parse;

// The names of the declarations and the kinds of the other nodes a pass visits, in order.
std::vector<std::string> Recorded(testing::Unit& unit, AnalyzerPass pass, bool importAttachFinal = true) {
  std::vector<std::string> seen;
  auto analyzer = unit.Analyzer(importAttachFinal);
  analyzer->visitObserver = [&](ast::Node* node) {
    if (auto* declaration = dynamic_cast<ast::Declaration*>(node)) {
      // Declarations are tested first, so a function is recorded under its own name and its block
      // separately: f gives "f" and later "body f".
      seen.push_back(declaration->IdentifierName());
    } else if (node->Kind() == ast::NodeKind::Block) {
      auto* block = static_cast<ast::Block*>(node);
      // A block that belongs to no function is recorded as "body ?".
      seen.push_back("body " + (block->Function() ? block->Function()->IdentifierName() : std::string("?")));
    } else if (node->Family() == ast::NodeCategory::Statement) {
      // Nodes that are neither declarations, blocks nor statements leave no entry.
      seen.push_back(ast::String(node->Kind()));
    }
  };
  analyzer->PerformSemanticAnalysis(pass);
  return seen;
}

// Gives the first occurrence. A missing name fails the test through EXPECT_NE and yields the
// length of the record, so the comparison that uses it can still run.
std::size_t Position(const std::vector<std::string>& seen, const std::string& name) {
  auto found = std::find(seen.begin(), seen.end(), name);
  EXPECT_NE(found, seen.end()) << name;
  return static_cast<std::size_t>(found - seen.begin());
}

// The constant early names Shade before its declaration, so source order and pass order differ.
// The program holds exactly two assignments, one in f and one in the compound statement, which the
// deep pass test counts.
constexpr char kFixture[] =
    "program p;\n"
    "const early : Shade = 1;\n"
    "const plain : int64 = 2;\n"
    "type Shade = int64;\n"
    "var before : int64;\n"
    "procedure f();\n"
    "var inner : int64;\n"
    "begin inner := 1 end;\n"
    "procedure g();\n"
    "begin end;\n"
    "begin\n"
    "  begin var local : int64; local := 1 end\n"
    "end.";

TEST(ShallowPass, DeclaresInTheFixedOrderOfKinds) {
  auto unit = Parse(kFixture);
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto seen = Recorded(unit, kShallowPass);
  // A constant of a user type waits for the types; one of a built-in type comes before them.
  EXPECT_LT(Position(seen, "plain"), Position(seen, "Shade"));
  EXPECT_LT(Position(seen, "Shade"), Position(seen, "early"));
  // A function's body is declared before the next declaration of its block.
  EXPECT_LT(Position(seen, "f"), Position(seen, "body f"));
  EXPECT_LT(Position(seen, "inner"), Position(seen, "g"));
  // Variables and functions share one sweep, so source order decides between them.
  EXPECT_LT(Position(seen, "before"), Position(seen, "f"));
  // A compound statement's variable comes after the block's own declarations and bodies.
  EXPECT_GT(Position(seen, "local"), Position(seen, "body g"));
  EXPECT_GT(Position(seen, "local"), Position(seen, "inner"));
}

TEST(DeepPass, ChecksNestedBodiesBeforeTheBlocksStatement) {
  auto unit = Parse(kFixture);
  auto seen = Recorded(unit, kDeepPass);
  // The first assignment is the body's, the second the compound statement's.
  auto body = Position(seen, "body f");
  auto first = Position(seen, "assignment statement");
  // The first recorded assignment already follows the body of f, so the block's own statement
  // cannot have been checked ahead of that body.
  EXPECT_LT(body, first);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "assignment statement"), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "before"), 0) << "pass 4 does not visit variables again";
}

TEST(DeepPass, AWaitingDeclarationIsInternalError5188BeforeAnythingIsChecked) {
  auto unit = Parse(kFixture);
  // The state has to be in place before the pass starts, because the deep pass skips its check
  // when no declaration was waiting.
  unit.resolution[unit.Find("before")] = DeclarationResolutionState::DeferredImport;
  std::vector<std::string> seen;
  auto analyzer = unit.Analyzer();
  analyzer->visitObserver = [&](ast::Node* node) { seen.push_back(ast::String(node->Kind())); };
  EXPECT_EQ(InternalErrorOf([&] { analyzer->PerformSemanticAnalysis(kDeepPass); }), 5188);
  // The check opens the pass over the root block, before its first visit, so the observer has seen
  // nothing.
  EXPECT_THAT(seen, IsEmpty());
  try {
    // A fresh analyzer meets the same waiting declaration again, this time to read the text of the
    // error rather than its number.
    unit.Analyzer()->PerformSemanticAnalysis(kDeepPass);
  } catch (const ostel::support::Panic& panic) {
    EXPECT_THAT(std::string(panic.what()),
                ::testing::HasSubstr("declaration 'before' (variable declaration) remained in state deferred import"));
  }
}

TEST(DeepPass, EveryPushedFrameIsPoppedAlsoOnAnInternalError) {
  auto unit = Parse(
      "program p;\n"
      "procedure outer(const a : int64);\n"
      "  procedure nested(const b : int64);\n"
      "  var waiting : int64;\n"
      "  begin end;\n"
      "begin end;\n"
      "begin end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* outer = static_cast<ast::FunctionDeclaration*>(unit.Find("outer"));
  auto* nested = static_cast<ast::FunctionDeclaration*>(unit.Find("nested", outer->Block()));
  ASSERT_NE(nested, nullptr);
  // The analysis object itself is kept, so that its frames can be read during the visits and after
  // Accept.
  auto analysis = unit.Analysis(kDeepPass);
  std::size_t deepest = 0;
  analysis.visitObserver = [&](ast::Node*) { deepest = std::max(deepest, analysis.declarationProtectionFrames.size()); };
  analysis.Accept();
  // The body of nested is visited while the frame of outer is still pushed, and its statement is
  // visited with both frames in place.
  EXPECT_EQ(deepest, 2u);
  EXPECT_THAT(analysis.declarationProtectionFrames, IsEmpty());

  // The waiting variable sits in the inner body, so the error is raised after outer has pushed its
  // frame. The frame must then go while the exception unwinds, which is the work of frameGuard's
  // destructor.
  unit.resolution[unit.Find("waiting", nested->Block())] = DeclarationResolutionState::DeferredImport;
  auto failing = unit.Analysis(kDeepPass);
  EXPECT_EQ(InternalErrorOf([&] { failing.Accept(); }), 5188);
  EXPECT_THAT(failing.declarationProtectionFrames, IsEmpty());
}

TEST(ResolveDeferredPass, ADataTypeThatResolvesWaitsUntilTheLastRepetition) {
  auto unit = Parse("program p; type Shade = int64; begin end.");
  unit.Run(kShallowPass);
  auto* shade = static_cast<ast::DataTypeDeclaration*>(unit.Find("Shade"));
  ASSERT_NE(shade, nullptr);
  // Resolving a deferred data type fails at once when the declaration has no symbol, so the test
  // supplies one with a null type.
  if (!shade->Symbol()) {
    shade->SetSymbol(ast::NewSymbol("Shade", ast::EntryKind::DataType, nullptr, ostel::errors::Component::Ast));
  }
  // The built-in type's symbol, as the declaration visits of the shallow pass give it.
  const TypeDescriptor* int64 = unit.Root()->TypeRegistry()->BuiltInDataType("int64");
  if (!unit.Root()->SearchSymbol("int64")) {
    unit.Root()->AddSymbol("int64", ast::NewSymbol("int64", ast::EntryKind::DataType, int64, ostel::errors::Component::Ast));
  }
  unit.resolution[shade] = DeclarationResolutionState::DeferredImport;
  unit.Run(kResolveDeferredPass, false);
  // The definition resolves already in this repetition, yet the state stays deferred while an
  // import may still be awaited.
  EXPECT_EQ(unit.resolution[shade], DeclarationResolutionState::DeferredImport);
  unit.Run(kResolveDeferredPass, true);
  EXPECT_EQ(unit.resolution[shade], DeclarationResolutionState::Resolved);
  EXPECT_THAT(unit.Codes(), IsEmpty());
  // The symbol now carries the type of the definition.
  EXPECT_EQ(shade->Symbol()->DataType()->String(), "int64");
}

TEST(ResolveDeferredPass, AnUnknownTypeNameFailsWith5032InTheLastRepetition) {
  auto unit = Parse("program p; type Shade = Missing; begin end.");
  unit.Run(kShallowPass);
  auto* shade = static_cast<ast::DataTypeDeclaration*>(unit.Find("Shade"));
  ASSERT_NE(shade, nullptr);
  if (!shade->Symbol()) {
    shade->SetSymbol(ast::NewSymbol("Shade", ast::EntryKind::DataType, nullptr, ostel::errors::Component::Ast));
  }
  unit.resolution[shade] = DeclarationResolutionState::DeferredImport;
  unit.Run(kResolveDeferredPass, false);
  // Before the last repetition an unknown name is no error, since an import could still supply it.
  EXPECT_THAT(unit.Codes(), IsEmpty());
  EXPECT_EQ(unit.resolution[shade], DeclarationResolutionState::DeferredImport);
  unit.Run(kResolveDeferredPass, true);
  EXPECT_THAT(unit.Codes(), ::testing::ElementsAre(5032));
  EXPECT_EQ(unit.resolution[shade], DeclarationResolutionState::Failed);
}

TEST(DeepPass, AForControlVariableIsProtectedInsideItsBodyOnly) {
  auto unit = Parse(
      "program p;\n"
      "var i, n : int64;\n"
      "begin\n"
      "  for i := 1 to 3 do n := i;\n"
      "  n := 0\n"
      "end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  ast::Declaration* i = unit.Find("i");
  // Only the deep pass runs here, so the control variable gets by hand the symbol and type that an
  // earlier pass would give it.
  i->SetSymbol(ast::NewSymbol("i", ast::EntryKind::Variable, unit.Root()->TypeRegistry()->BuiltInDataType("int64"),
                              ostel::errors::Component::Ast));
  auto analysis = unit.Analysis(kDeepPass);
  std::vector<bool> protectedAtAssignments;
  analysis.visitObserver = [&](ast::Node* node) {
    if (node->Kind() == ast::NodeKind::AssignmentStatement) {
      protectedAtAssignments.push_back(analysis.declarationProtectionPolicyFor(i).has_value());
    }
  };
  analysis.Accept();
  // The first entry is n := i inside the loop, the second n := 0 after it.
  EXPECT_THAT(protectedAtAssignments, ::testing::ElementsAre(true, false));
  // Pushes a frame, looks the policy up and pops the frame again within one expression, so the
  // final check still finds no frames.
  auto policy = [&] {
    analysis.pushDeclarationProtectionFrame({{i, kAllProtectionRules, declarationProtectionReason::ForControlVariable}});
    auto found = analysis.declarationProtectionPolicyFor(i);
    analysis.popDeclarationProtectionFrame();
    return found;
  }();
  ASSERT_TRUE(policy);
  EXPECT_EQ(staticAnalysis::forControlVariableFromProtectionPolicy(*policy), i);
  EXPECT_THAT(analysis.declarationProtectionFrames, IsEmpty());
}

}  // namespace
}  // namespace vorn::analyzer
