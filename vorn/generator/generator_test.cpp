/*
 * Exercises the generator's message table, its expression result stack and whole runs of code
 * generation. The stack tests and the first generation test parse a small program through the
 * fixture, annotate the tree and build a generator over it, then either call the implementation
 * class directly or read the finished unit through the public interface. Misuse inside the
 * generator surfaces as a panic, which a helper turns into a number that can be compared. A
 * failure of a whole run comes back as an error value instead.
 */
#include "vorn/generator/generator.h"

#include <gtest/gtest.h>

#include <functional>

#include "ostel/errors/errors.h"
#include "ostel/support/error.h"
#include "vorn/ast/source_test.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ast::testing::ParseUnit;

// The code of the internal error the action raises, 0 when it raises none.
int PanicCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ostel::support::Panic& panic) {
    for (Failure code = 11001; code <= 11044; ++code) {
      if (ostel::errors::HasFailure(panic.Diagnostic(), {code})) return static_cast<int>(code);
    }
    // A panic that carries none of the codes tried gives -1, so it cannot be mistaken for the 0 of
    // an action that raised nothing.
    return -1;
  }
  return 0;
}

TEST(GeneratorMessages, TableHoldsEveryCodeWithItsText) {
  const auto& failures = Failures();
  // The codes 11001 to 11045 are 45 numbers, so this size together with the loop below also proves
  // that the table holds no other code.
  EXPECT_EQ(failures.size(), 45u);
  for (Failure code = 11001; code <= 11045; ++code) EXPECT_TRUE(failures.count(code)) << code;
  EXPECT_EQ(ostel::errors::MessageText(failures, kUnsupportedNode, std::vector<ostel::support::Arg>{"tensor arithmetic"}),
            "unsupported abstract syntax node in intermediate code generation: tensor arithmetic");
}

TEST(GeneratorTables, EveryIntrinsicKindHasAnEmitter) { EXPECT_NO_THROW(BuildPackageTables()); }

struct Fixture {
  ast::testing::Source source;
  std::unique_ptr<Generator> made;
  generator* g = nullptr;

  explicit Fixture(std::string_view text) : source(ParseUnit(text)) {
    // Annotation has to come before the generator is built over the same tree.
    testing::Annotate(source.Root());
    made = NewGenerator(source.Root(), source.result.TokenHandler, GeneratorOptions{});
    // A borrowed view of the object that made owns, used to reach members the public interface
    // lacks. Source is declared first and so destroyed last, after the generator that works on its
    // tree.
    g = static_cast<generator*>(made.get());
  }
  const qi::Address* Temporary(std::string name) {
    return qi::NewTemporaryAddress(g->intermediateCode->Memory(), std::move(name),
                                   source.Root()->TypeRegistry()->BuiltInDataType("int32"));
  }
};

TEST(ExpressionStack, PopsInReverseOrderAndRegistersStoredTemporaries) {
  Fixture f("program p; begin end.");
  ast::Block* root = f.source.Root();
  const qi::Address* a = f.Temporary("t1");
  const qi::Address* b = f.Temporary("t2");
  f.g->storeExpressionResult(root, a);
  f.g->storeExpressionResult(root, b);
  EXPECT_EQ(f.g->loadExpressionResult(), b);
  // Puts the value just loaded back on top, so the next load returns t2 again and t1 only after
  // it.
  f.g->restoreExpressionResult(b);
  EXPECT_EQ(f.g->loadExpressionResult(), b);
  EXPECT_EQ(f.g->loadExpressionResult(), a);
  EXPECT_EQ(f.g->expressionDepth(), 0u);
  // A restore does not register a second time.
  EXPECT_EQ(f.g->intermediateCode->TemporaryAddresses(root->Id()).size(), 2u);
}

TEST(ExpressionStack, MisuseRaisesUnexpectedResult) {
  Fixture f("program p; begin end.");
  ast::Block* root = f.source.Root();
  auto* variable = qi::NewVariableAddress(f.g->intermediateCode->Memory(), "x",
                                          root->TypeRegistry()->BuiltInDataType("int32"), 0, qi::MemoryModifier::Value);
  EXPECT_EQ(PanicCode([&] { f.g->loadExpressionResult(); }), 11011);
  EXPECT_EQ(PanicCode([&] { f.g->storeExpressionResult(root, variable); }), 11011);
  EXPECT_EQ(PanicCode([&] { f.g->restoreExpressionResult(variable); }), 11011);
  EXPECT_EQ(PanicCode([&] { f.g->restoreExpressionResult(nullptr); }), 11011);
  f.g->storeExpressionResult(root, f.Temporary("t1"));
  f.g->loadExpressionResult();
  // The stack is empty again after one store and one load. Had one of the refused calls above left
  // its operand behind, this load would find it.
  EXPECT_EQ(PanicCode([&] { f.g->loadExpressionResult(); }), 11011);
}

TEST(Generate, AUnitWithoutDeclarationsHoldsExactlyTheSymbolMain) {
  Fixture f("program p; begin end.");
  ASSERT_FALSE(f.made->Generate());
  std::vector<std::string> names;
  std::vector<std::string> functions;
  f.made->GetIntermediateCodeUnit()->ForEachSymbol([&](const qi::SymbolPtr& s) {
    if (s->EntryKind() == qi::EntryKind::Function) functions.push_back(s->Key());
  });
  EXPECT_EQ(functions, std::vector<std::string>{"main"});
  auto main = f.made->GetIntermediateCodeUnit()->Lookup("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->DataType(), f.source.Root()->TypeRegistry()->EntryPointFunctionType());
  EXPECT_EQ(main->Content()->AbstractSyntax->BlockIdentifier, f.source.Root()->Id());
}

TEST(Generate, AFailingSymbolConfigurationIsReturnedAs11001) {
  auto made = NewGenerator(nullptr, nullptr, GeneratorOptions{});
  Error err = made->Generate();
  ASSERT_TRUE(err);
  EXPECT_TRUE(ostel::errors::HasFailure(err, {kGenerationFailed}));
  EXPECT_TRUE(ostel::errors::HasSeverity(err, ostel::errors::Severity::Fatal));
  // The null tree makes generation fail before a single instruction is emitted.
  EXPECT_TRUE(made->GetIntermediateCodeUnit()->Instructions().empty());
}

}  // namespace
}  // namespace vorn::generator
