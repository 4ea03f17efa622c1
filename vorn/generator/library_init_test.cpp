#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/library_init.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::Generated;
using testing::ProgramOptions;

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
    SCOPED_TRACE(c.what);
    const auto order = orderLibraryInitializers(c.records);
    EXPECT_THAT(NamesOf(order), ElementsAreArray(c.calls));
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
  EXPECT_THAT(g.Operations(), ElementsAreArray({"branchTarget", "prologue", "copyLiteral", "argument", "callRuntime",
                                                "call", "call", "copyLiteral", "storeVariable", "branchTarget",
                                                "loadReturnVariable", "epilogue"}));
  const auto lines = g.Lines();
  EXPECT_THAT(lines[5], HasSubstr("@db__init"));
  EXPECT_THAT(lines[6], HasSubstr("@io__init"));
  EXPECT_TRUE(g.made->GetIntermediateCodeUnit()->Lookup("db__init"));
  g.ExpectContract();
}

TEST(LibraryInitializers, ARequirementCycleIsReturnedAsTheUsersError) {
  GeneratorOptions options = ProgramOptions();
  options.LibraryInitializers = {{"io", "io__init", {"db"}}, {"db", "db__init", {"io"}}};
  Generated g("program p; begin end.", options);
  ASSERT_TRUE(g.err);
  EXPECT_THAT(g.err->Text(), HasSubstr("generator error 11042"));
  EXPECT_THAT(g.err->Text(), HasSubstr("cycle through 'db'"));
}

}  // namespace
}  // namespace vorn::generator
