/*
 * Checks the ordering of library initializers first as a plain function on hand-written records,
 * then through whole compilations. The compiling tests build a small source text with chosen
 * options and compare the operations, printed lines and symbols of the unit that results. Programs
 * show where the calls land in "main" and how a requirement cycle is reported. Libraries show when
 * an initializer routine exists, how it is named and framed, and how statements deferred until
 * program end move to a finalizer. Expectations rest on exact instruction order and printed text,
 * so a change to either in the generator shows up here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "vorn/generator/library_init.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::Generated;
using testing::ProgramOptions;

// Joins the library's name with its routine so that two records of one name can be told apart:
// n:new__init shows that the later record won, where n alone would not.
std::vector<std::string> NamesOf(const libraryInitializerOrder& order) {
  std::vector<std::string> names;
  for (const auto& call : order.calls) names.push_back(call.Name + ":" + call.Initializer);
  return names;
}

TEST(LibraryInitializers, CallOrderIsDependencyOrderWithReadyLibrariesInNameOrder) {
  struct Case {
    const char* what;
    std::vector<LibraryInitializer> records;
    std::vector<std::string> calls;
    std::string cycle;
  };
  // In the cycle case io and db require each other and zz requires db. The library a is free and
  // gets ordered first, yet the expected list is empty because a cycle discards the calls already
  // placed; of db, io and zz left waiting, db is the smallest.
  const Case cases[] = {
      {"independent libraries in byte order", {{"zed", "zed__init", {}}, {"Abc", "Abc__init", {}}, {"abc", "abc__init", {}}},
       {"Abc:Abc__init", "abc:abc__init", "zed:zed__init"}, ""},
      {"a requirement runs first; one outside the list is ignored",
       {{"app", "app__init", {"net", "libc"}}, {"net", "net__init", {}}}, {"net:net__init", "app:app__init"}, ""},
      {"released together: name order, after those already waiting",
       {{"b", "b__init", {"a"}}, {"c", "c__init", {}}, {"d", "d__init", {"a"}}, {"a", "a__init", {}}},
       {"a:a__init", "c:c__init", "b:b__init", "d:d__init"}, ""},
      {"a name required twice counts twice", {{"x", "x__init", {"y", "y"}}, {"y", "y__init", {}}},
       {"y:y__init", "x:x__init"}, ""},
      {"of two records with one name the later wins", {{"n", "old__init", {}}, {"n", "new__init", {}}},
       {"n:new__init"}, ""},
      {"a cycle names its smallest waiting library and orders nothing",
       {{"io", "io__init", {"db"}}, {"db", "db__init", {"io"}}, {"zz", "zz__init", {"db"}}, {"a", "a__init", {}}},
       {}, "db"},
      {"a library that requires itself", {{"self", "self__init", {"self"}}}, {}, "self"},
  };
  for (const Case& c : cases) {
    // Adds the case's description to a failure message, since the assertions below are shared by
    // the whole table.
    SCOPED_TRACE(c.what);
    const auto order = orderLibraryInitializers(c.records);
    EXPECT_THAT(NamesOf(order), ElementsAreArray(c.calls));
    // Compared in the cases without a cycle too, where the name has to stay empty: callers take a
    // non-empty one as failure.
    EXPECT_EQ(order.cycleThrough, c.cycle);
  }
}

TEST(LibraryInitializers, MainCallsThemAfterTheCarriersAndBeforeTheBody) {
  GeneratorOptions options = ProgramOptions();
  options.Multicore = true;
  options.CarrierCount = 2;
  options.LibraryInitializers = {{"io", "io__init", {"db"}}, {"db", "db__init", {}}};
  Generated g("program p; var x : int32; begin x := 1 end.", options);
  ASSERT_FALSE(g.err) << g.err->Text();
  // The two "call" entries are the initializers. They stand after the runtime call that the
  // carrier options bring and before the copyLiteral and storeVariable of x := 1.
  EXPECT_THAT(g.Operations(), ElementsAreArray({"branchTarget", "prologue", "copyLiteral", "argument", "callRuntime",
                                                "call", "call", "copyLiteral", "storeVariable", "branchTarget",
                                                "loadReturnVariable", "epilogue"}));
  const auto lines = g.Lines();
  EXPECT_THAT(lines[5], HasSubstr("@db__init"));
  EXPECT_THAT(lines[6], HasSubstr("@io__init"));
  // No declaration in the source names db__init, so the symbol has to come from the generator
  // while it emits the call.
  EXPECT_TRUE(g.made->GetIntermediateCodeUnit()->Lookup("db__init"));
  g.ExpectContract();
}

// The cycle has to arrive as an error value with its own number and the library's name, here db as
// the smaller of db and io.
TEST(LibraryInitializers, ARequirementCycleIsReturnedAsTheUsersError) {
  GeneratorOptions options = ProgramOptions();
  options.LibraryInitializers = {{"io", "io__init", {"db"}}, {"db", "db__init", {"io"}}};
  Generated g("program p; begin end.", options);
  ASSERT_TRUE(g.err);
  EXPECT_THAT(g.err->Text(), HasSubstr("generator error 11042"));
  EXPECT_THAT(g.err->Text(), HasSubstr("cycle through 'db'"));
}


// The binary name "lib" is the stem of the routine names that the tests below expect.
GeneratorOptions LibraryOptions(ostel::platform::StringEncoding encoding = ostel::platform::StringEncoding::Utf32) {
  GeneratorOptions options;
  options.CompilationKind = ostel::platform::OutputKind::Library;
  options.BinaryKind = ostel::platform::OutputKind::Library;
  options.BinaryName = "lib";
  options.StringEncoding = encoding;
  return options;
}

// A unit variable alone is enough for an initializer, even with an empty body; only the library
// with neither gets none.
TEST(LibraryInitializers, ALibraryWithStatementsOrUnitVariablesGetsItsInitializerRoutine) {
  struct Case {
    const char* source;
    ostel::platform::StringEncoding encoding;
    const char* initializer;  // empty: none
  };
  const Case cases[] = {
      {"library lib; var x : int32; begin x := 1 end.", ostel::platform::StringEncoding::Utf32, "lib__init"},
      {"library lib; var x : int32; begin end.", ostel::platform::StringEncoding::Utf32, "lib__init"},
      {"library lib; var x : int32; begin x := 1 end.", ostel::platform::StringEncoding::Utf8, "lib__init__utf8"},
      {"library lib; begin end.", ostel::platform::StringEncoding::Utf32, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Generated g(c.source, LibraryOptions(c.encoding));
    ASSERT_FALSE(g.err) << g.err->Text();
    g.ExpectContract();
    EXPECT_EQ(g.Code().InitializerLabel(), c.initializer);
    // With no routine expected, the unit must hold no operations at all, and the checks further
    // down would have no symbol to look up.
    if (*c.initializer == '\0') {
      EXPECT_TRUE(g.Operations().empty());
      continue;
    }
    const auto symbol = g.Code().Lookup(c.initializer);
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->DataType(), g.Code().Lookup("main")->DataType());
    ASSERT_NE(symbol->Content()->Function->Definition, nullptr);
    // Without program-lifetime defers nothing is registered and no finalizer exists.
    const auto lines = testing::RoutineLines(g, c.initializer);
    // Guards the indexing below, which reads the second line and the last two.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(lines[1], HasSubstr("prologue @" + std::string(c.initializer)));
    EXPECT_THAT(lines[lines.size() - 2], HasSubstr("@" + std::string(c.initializer) + "_leave"));
    EXPECT_THAT(lines.back(), HasSubstr("epilogue @" + std::string(c.initializer)));
    const auto ops = g.Operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "registerProgramTyped"), 0);
    EXPECT_FALSE(g.Code().Lookup("lib__finalize"));
  }
}

// The three defers assign 1, 2 and 3 while the body assigns 9, so each literal tells which
// statement a line came from and which routine it ended up in.
TEST(LibraryInitializers, ProgramLifetimeDefersRunInTheFinalizerLastFirst) {
  Generated g("library lib; var x : int32;\n"
              "begin\n  defer until program x := 1;\n  defer until program x := 2;\n  defer until program x := 3;\n"
              "  x := 9\nend.",
              LibraryOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  g.ExpectContract();
  auto literals = [&](const std::string& routine) {
    std::vector<std::string> found;
    for (const auto& line : testing::RoutineLines(g, routine)) {
      // Cuts off what is printed before the operation, leaving text such as "copyLiteral 9:int32
      // #1".
      if (line.find("copyLiteral") != std::string::npos) found.push_back(line.substr(line.find("copyLiteral")));
    }
    return found;
  };
  // The initializer stores 9, then registers the finalizer with a literal 0 cell.
  EXPECT_THAT(literals("lib__init"), ElementsAreArray({"copyLiteral 9:int32 #1", "copyLiteral 0:int64 #3"}));
  const auto init = testing::RoutineLines(g, "lib__init");
  EXPECT_TRUE(std::any_of(init.begin(), init.end(), [](const std::string& line) {
    return line.find("registerProgramTyped") != std::string::npos && line.find("\"lib__finalize\"") != std::string::npos;
  }));
  std::vector<std::string> stored;
  // Drops the trailing label, whose number does not matter here. "copyLiteral " fills positions 0
  // to 11, so the search from 12 finds the space after the operand and "copyLiteral 3:int32 #1"
  // becomes "copyLiteral 3:int32".
  for (const auto& line : literals("lib__finalize")) stored.push_back(line.substr(0, line.find(' ', 12)));
  EXPECT_THAT(stored, ElementsAreArray({"copyLiteral 3:int32", "copyLiteral 2:int32", "copyLiteral 1:int32"}));
  EXPECT_TRUE(g.Code().Lookup("lib__finalize"));
}

}  // namespace
}  // namespace vorn::generator
