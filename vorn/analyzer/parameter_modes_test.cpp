// Read-only passing: which by-value parameters the step turns into read-only ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ostel::typesystem::ParameterPassingMode;
using testing::Parse;
using testing::Unit;

// Both start as ByValue, so a reading that was never taken looks like a by-value parameter.
struct modes {
  ParameterPassingMode before = ParameterPassingMode::ByValue;
  ParameterPassingMode after = ParameterPassingMode::ByValue;
};

// Gives null for an unknown routine, for a name that is not a function and for an unknown
// parameter, so callers have one case to test.
ast::ParameterDeclaration* ParameterOf(Unit& unit, const std::string& routine, const std::string& parameter) {
  auto* function = dynamic_cast<ast::FunctionDeclaration*>(unit.Find(routine));
  if (function == nullptr) return nullptr;
  for (auto* p : function->Parameters()) {
    if (p->IdentifierName() == parameter) return p;
  }
  return nullptr;
}

// The mode of the named parameter of the named routine as the deep pass leaves it and after the
// whole analysis, checked to agree between the declaration and its symbol.
modes ModesOf(const std::string& source, const std::string& routine, const std::string& parameter) {
  Unit unit = Parse(source);
  EXPECT_THAT(unit.Codes(), ::testing::IsEmpty()) << source;
  modes seen;
  // The earlier passes run through the unit. The deep pass is started by hand further down,
  // because the observer has to be attached to the very analyzer that performs it.
  for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) unit.Run(pass, false);
  for (AnalyzerPass pass : {kImportAttachPass, kResolveDeferredPass}) unit.Run(pass, true);
  auto deep = unit.Analyzer(true);
  // The lambda writes to seen and reads unit by reference, so it must not be called after ModesOf
  // returns. The step name picks out the one moment that is recorded.
  deep->postDeepStepObserver = [&](staticAnalysis&, std::string_view step) {
    if (step != "classifyInferredReadOnlyParameters") return;
    if (auto* p = ParameterOf(unit, routine, parameter)) seen.before = p->PassingMode();
  };
  deep->PerformSemanticAnalysis(kDeepPass);
  // Checked a second time because the deep pass can add errors of its own, and modes read from a
  // faulty program would prove nothing.
  EXPECT_THAT(unit.Codes(), ::testing::IsEmpty()) << source;
  auto* p = ParameterOf(unit, routine, parameter);
  EXPECT_NE(p, nullptr) << routine << " " << parameter;
  // EXPECT_NE does not stop the function, and the ASSERT forms need a void return type, so the
  // null case has to leave by hand.
  if (p == nullptr) return seen;
  seen.after = p->PassingMode();
  EXPECT_TRUE(p->Symbol());
  if (p->Symbol()) EXPECT_EQ(p->Symbol()->Content().PassingMode, p->PassingMode()) << source;
  return seen;
}

// Big holds three int64 fields, 24 bytes, and Pair two, 16 bytes, which puts them on either side
// of the copy limit. The text ends after the variables so that routines or the main body can
// follow directly.
constexpr const char* kTypes =
    "program p;\n"
    "type Big = record a, b, c : int64; end;\n"
    "     Pair = record a, b : int64; end;\n"
    "     W = int[256];\n"
    "var g : int64;\n"
    "    gp : pointer int64;\n";

struct modeCase {
  const char* name;
  const char* routines;  // declares procedure q with parameter x
  // The inferred mode; none for a parameter the step leaves as the deep pass configured it.
  std::optional<ParameterPassingMode> inferred;
};

TEST(ReadOnlyPassing, ParametersTheBodyNeverChanges) {
  // The cases come in near pairs that differ in one point. Lending address x.a to a const pointer
  // parameter keeps the inference, while lending it to a writable one or storing it in a variable
  // prevents it.
  const modeCase cases[] = {
      {"read record above 16 bytes", "procedure q(x : Big); begin g := x.a end;",
       ParameterPassingMode::ByConstantAddress},
      {"read record of 16 bytes keeps its copy", "procedure q(x : Pair); begin g := x.a end;",
       std::nullopt},
      {"read dynamic array", "procedure q(x : vector of int64); begin g := x[1] end;",
       ParameterPassingMode::ByConstantValue},
      {"scalar", "procedure q(x : int64); begin g := x end;", std::nullopt},
      {"written field", "procedure q(x : Big); begin x.a := 1 end;", std::nullopt},
      {"assigned whole", "procedure q(x : Big); var y : Big; begin x := y end;", std::nullopt},
      {"field address lent read-only",
       "procedure r(const p : pointer int64); begin g := value p end;\n"
       "procedure q(x : Big); begin r(address x.a) end;",
       ParameterPassingMode::ByConstantAddress},
      {"field address stored", "procedure q(x : Big); var l : pointer int64; begin l := address x.a end;", std::nullopt},
      {"field address lent writable",
       "procedure r(p : pointer int64); begin value p := 1 end;\n"
       "procedure q(x : Big); begin r(address x.a) end;",
       std::nullopt},
      {"task", "task q(x : Big); begin synchronized g := x.a end;", std::nullopt},
      {"wide integer", "procedure q(x : W); begin end;", std::nullopt},
      {"conformant array", "procedure q(x : array[lo..hi : int64] of int64); begin end;",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::string(kTypes) + c.routines + "\nbegin\nend.\n";
    const modes seen = ModesOf(source, "q", "x");
    // Where nothing is inferred, the mode must equal the earlier reading and not ByValue as such,
    // since a parameter can already have another mode by then.
    EXPECT_EQ(seen.after, c.inferred.value_or(seen.before));
    // An inferred mode is meaningful only for a parameter that was by value before, as the step
    // passes over all others.
    if (c.inferred) EXPECT_EQ(seen.before, ParameterPassingMode::ByValue);
  }
}

// Calls the rule directly, without a routine or any uses: null and a scalar give no mode, and the
// 24-byte record gives the constant address.
TEST(ReadOnlyPassing, TheInferenceRule) {
  Unit unit = Parse(std::string(kTypes) + "begin\nend.\n");
  unit.RunAll();
  const auto* registry = unit.Root()->TypeRegistry();
  EXPECT_EQ(inferredReadOnlyPassingMode(nullptr), std::nullopt);
  EXPECT_EQ(inferredReadOnlyPassingMode(registry->BuiltInDataType("int64")), std::nullopt);
  auto* big = unit.Find("Big");
  // These two stop the test on failure, so the last line never dereferences a missing declaration
  // or symbol.
  ASSERT_NE(big, nullptr);
  ASSERT_TRUE(big->Symbol());
  EXPECT_EQ(inferredReadOnlyPassingMode(big->Symbol()->DataType()), ParameterPassingMode::ByConstantAddress);
}

}  // namespace
}  // namespace vorn::analyzer
