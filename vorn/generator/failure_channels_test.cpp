/*
 * Checks the intermediate code generated for routines declared with `fails` and for the calls that
 * consume their failures. Each test compiles a small program through Generated with the domain E
 * supplied, requires that it compiled, then examines printed routine lines or the instruction
 * stream. A failure travels as one int32 word, the domain number above the low 16 bits and the
 * code in them. The callee keeps the word in a slot that its epilogue passes on, and the caller
 * captures it with storeFailureChannel before any test of it. Expected texts name temporaries and
 * variables by number, so a change in allocation order changes them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
namespace ts = ostel::typesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using testing::Generated;
using testing::ProgramOptions;

// The domain has number 2, so its share of a failure word is 2 * 65536 = 131072. The static
// pointer makes repeated calls return the one descriptor built on the first call in the shared
// registry's arena.
const ts::TypeDescriptor* domainE() {
  const auto* registry = ast::testing::SharedRegistry();
  static const auto* domain = ts::NewErrorDomainTypeDescriptor(
      registry->Arena(), "E", 2, {"Bad"}, registry->BuiltInDataType("int32"), ts::DataTypeOrigin::Vorn, registry->Abi());
  return domain;
}

// f fails with a constant and with a run-time code, so one program covers both the folded and the
// computed word; k cannot fail and gives the contrast for the epilogues.
const char* kFallible =
    "program p; type E = error (Bad);\n"
    "const Three = 3;\n"
    "function f(x : int32) : int32 fails E; begin fail Three; fail x; f := x end;\n"
    "function k(x : int32) : int32; begin k := x end;\n"
    "begin end.";

TEST(FailureChannels, AFallibleFunctionsSlotIsZeroedAtEntryAndHandedOverByTheEpilogue) {
  Generated g(kFallible, ProgramOptions(), {{"E", domainE()}});
  ASSERT_FALSE(g.err) << g.err->Text();
  auto f = testing::RoutineLines(g, "p.f");
  // Must be an ASSERT: the test stops here on a short listing instead of reading indexes 2 and 3
  // past its end.
  ASSERT_GE(f.size(), 4u);
  EXPECT_THAT(f[2], ::testing::StartsWith("    t2.1:int32 = copyLiteral 0:int32"));
  EXPECT_THAT(f[3], ::testing::StartsWith("    storeVariable t2.1:int32, v2.2:int32"));
  EXPECT_TRUE(g.Code().Lookup("v2.2")->Content()->Variable->ChannelSlot);
  // The epilogue passes the slot; a function that cannot fail passes the empty address.
  std::vector<const qi::Instruction*> epilogues;
  for (const auto* i : g.Instructions()) {
    if (i->Quadruple.Operation == qi::Operation::Epilogue) epilogues.push_back(i);
  }
  // The program body, f and k have one epilogue each. Only the middle one passes an address, and
  // it is v2.2, the variable that the entry code set to zero.
  ASSERT_EQ(epilogues.size(), 3u);
  EXPECT_TRUE(epilogues[0]->Quadruple.Arg2->IsEmpty());
  EXPECT_EQ(epilogues[1]->Quadruple.Arg2->String(), "v2.2:int32");
  EXPECT_TRUE(epilogues[2]->Quadruple.Arg2->IsEmpty());
  g.ExpectContract();
}

TEST(FailureChannels, FailStoresTheWordOfTheDomainAndCodeThenLeaves) {
  Generated g(kFallible, ProgramOptions(), {{"E", domainE()}});
  ASSERT_FALSE(g.err) << g.err->Text();
  auto f = testing::RoutineLines(g, "p.f");
  ASSERT_GE(f.size(), 12u);
  // These eight lines follow the two that zero the slot. Three is 3, so its word is 131072 + 3 =
  // 131075 and needs no `or`. Each fail has its own store and its own jump to the shared leave
  // label.
  EXPECT_THAT(std::vector<std::string>(f.begin() + 4, f.begin() + 12),
              ElementsAre(
                  // fail Three in domain 2: one literal.
                  StartsWith("    t2.2:int32 = copyLiteral 131075:int32"), StartsWith("    storeVariable t2.2:int32, v2.2:int32"),
                  "    jump @p.f_leave",
                  // fail x: the code or'ed with the domain's word at run time.
                  StartsWith("    t2.3:int32 = loadVariable p2.1:int32"), StartsWith("    t2.4:int32 = copyLiteral 131072:int32"),
                  StartsWith("    t2.5:int32 = or t2.3:int32, t2.4:int32 <@l"),
                  StartsWith("    storeVariable t2.5:int32, v2.2:int32"), "    jump @p.f_leave"));
  g.ExpectContract();
}

// The operations of a routine after its slot is set, up to its leave label.
std::vector<std::string> bodyOperations(Generated& g, const std::string& entry) {
  // Reduces lines to operation names so that the cases need not spell out temporaries: `
  // t2.5:int32 = or t2.3:int32, t2.4:int32` becomes `or`, and `    jump @p.f_leave` becomes
  // `jump`.
  std::vector<std::string> operations;
  auto lines = testing::RoutineLines(g, entry);
  for (std::size_t i = 4; i < lines.size(); ++i) {
    // Has to come before the general label test below, which would otherwise record the leave
    // label as `label` and run on into the epilogue.
    if (lines[i].rfind("@" + entry + "_leave:", 0) == 0) break;
    std::string line = lines[i];
    if (line[0] == '@') {
      operations.push_back("label");
      continue;
    }
    const auto equals = line.find(" = ");
    // An operation with a result stands after ` = `; one without stands right behind the
    // four-space indent.
    line = equals != std::string::npos ? line.substr(equals + 3) : line.substr(4);
    operations.push_back(line.substr(0, line.find(' ')));
  }
  return operations;
}

TEST(FailureChannels, EachConsumptionFormTestsTheCapturedWordAsItsClauseSays) {
  struct Case {
    const char* statement;
    std::vector<std::string> operations;
  };
  // In the assigning forms the return value is fetched before the word is tested. jumpEqual is
  // taken on success and skips the failure part. jumpNotEqual is taken on failure, so the success
  // store falls through and needs a jump over the failure part. A call used as a statement has no
  // value to store and gets by with jumpEqual and one label.
  const std::vector<Case> cases = {
      // Propagation on failure, the store after the label on success.
      {"n := f(1) on fail leave",
       {"copyLiteral", "argument", "call", "storeFailureChannel", "storeReturnVariable", "copyLiteral", "equal",
        "jumpEqual", "storeVariable", "jump", "label", "storeVariable"}},
      {"n := f(1) on fail use 7",
       {"copyLiteral", "argument", "call", "storeFailureChannel", "storeReturnVariable", "copyLiteral", "equal",
        "jumpNotEqual", "storeVariable", "jump", "label", "copyLiteral", "storeVariable", "label"}},
      // The binding receives the code without the domain.
      {"n := f(1) on fail c do n := c",
       {"copyLiteral", "argument", "call", "storeFailureChannel", "storeReturnVariable", "copyLiteral", "equal",
        "jumpNotEqual", "storeVariable", "jump", "label", "copyLiteral", "and", "storeVariable", "loadVariable",
        "storeVariable", "label"}},
      {"f(1) on fail leave",
       {"copyLiteral", "argument", "call", "storeFailureChannel", "copyLiteral", "equal", "jumpEqual",
        "storeVariable", "jump", "label"}},
      {"f(1) on fail c do n := c",
       {"copyLiteral", "argument", "call", "storeFailureChannel", "copyLiteral", "equal", "jumpEqual", "copyLiteral",
        "and", "storeVariable", "loadVariable", "storeVariable", "label"}},
      // No test at all: the word is dropped; `use` on a call has no value to put in its place.
      {"f(1) on fail continue", {"copyLiteral", "argument", "call", "storeFailureChannel"}},
      {"f(1) on fail use 0", {"copyLiteral", "argument", "call", "storeFailureChannel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // g itself fails E, which gives `leave` a slot to store into and makes the first four lines of
    // p.g the ones bodyOperations skips.
    Generated g(std::string("program p; type E = error (Bad); var n : int32; c : int32;\n"
                            "function f(x : int32) : int32 fails E; begin f := x end;\n"
                            "procedure g() fails E; begin ") +
                    c.statement + " end;\nbegin end.",
                ProgramOptions(), {{"E", domainE()}});
    ASSERT_FALSE(g.err) << g.err->Text();
    EXPECT_THAT(bodyOperations(g, "p.g"), ElementsAreArray(c.operations));
    g.ExpectContract();
  }
}

TEST(FailureChannels, APropagationHandsOnTheCalleesWordUnchanged) {
  Generated g(
      "program p; type E = error (Bad); var n : int32;\n"
      "function f(x : int32) : int32 fails E; begin f := x end;\n"
      "procedure g() fails E; begin n := f(1) on fail leave end;\nbegin end.",
      ProgramOptions(), {{"E", domainE()}});
  ASSERT_FALSE(g.err) << g.err->Text();
  auto lines = testing::RoutineLines(g, "p.g");
  // Becomes the printed address of the captured word, cut from behind the indent up to the next
  // space, so the test does not depend on its number.
  std::string captured;
  for (const auto& line : lines) {
    if (line.find("storeFailureChannel @p.f") != std::string::npos) captured = line.substr(4, line.find(' ', 4) - 4);
  }
  ASSERT_FALSE(captured.empty());
  std::string slot;
  for (const auto* i : g.Instructions()) {
    // p.f passes a slot too, so the epilogue is picked by the routine's name as well as by a
    // non-empty address.
    if (i->Quadruple.Operation == qi::Operation::Epilogue && !i->Quadruple.Arg2->IsEmpty() &&
        *i->Quadruple.Arg1->Value.Text() == "p.g") {
      slot = i->Quadruple.Arg2->String();
    }
  }
  ASSERT_FALSE(slot.empty());
  // The stored operand is the captured address itself, which shows that nothing masked or rebuilt
  // the word between capture and store.
  EXPECT_THAT(lines, ::testing::Contains(StartsWith("    storeVariable " + captured + ", " + slot)));
  EXPECT_THAT(lines, ::testing::Contains("    jump @p.g_leave"));
}

TEST(FailureChannels, OnlyDebugAndCheckedBuildsLeaveTraces) {
  const char* source =
      "program p; type E = error (Bad); var n : int32; const Three = 3;\n"
      "function f(x : int32) : int32 fails E; begin fail Three; f := x end;\n"
      "procedure g() fails E; begin n := f(1) on fail leave end;\nbegin end.";
  // The value-initialised Optimization{} is the setting that must yield no runtime call for this
  // program; the other two must yield the same pair.
  for (auto optimization : {ostel::platform::Optimization{}, ostel::platform::Optimization::Debug,
                            ostel::platform::Optimization::Checked}) {
    GeneratorOptions options = ProgramOptions();
    options.Optimization = optimization;
    Generated g(source, options, {{"E", domainE()}});
    ASSERT_FALSE(g.err) << g.err->Text();
    std::vector<std::int64_t> traces;
    const auto stream = g.Instructions();
    // Walks by index because each runtime call is checked against the four instructions in front
    // of it.
    for (std::size_t i = 0; i < stream.size(); ++i) {
      const auto& q = stream[i]->Quadruple;
      if (q.Operation != qi::Operation::CallRuntime) continue;
      traces.push_back(*q.Arg1->Value.Integer());
      // Name data, name length, line, code-unit size.
      ASSERT_GE(i, 4u);
      for (std::size_t k = 1; k <= 4; ++k) EXPECT_EQ(stream[i - k]->Quadruple.Operation, qi::Operation::Argument);
      // Arguments are pushed first to last, so the first lies furthest back, at i - 4. The last,
      // at i - 1, is checked for its operation but not for its type.
      EXPECT_TRUE(stream[i - 4]->Quadruple.Arg1->DataType->Equal(ast::testing::SharedRegistry()->BuiltInDataType("int64")));
      EXPECT_TRUE(stream[i - 3]->Quadruple.Arg1->DataType->Equal(ast::testing::SharedRegistry()->BuiltInDataType("int64")));
      EXPECT_TRUE(stream[i - 2]->Quadruple.Arg1->DataType->Equal(ast::testing::SharedRegistry()->BuiltInDataType("int32")));
    }
    if (optimization == ostel::platform::Optimization{}) {
      EXPECT_TRUE(traces.empty());
    } else {
      // The program holds one fail and one propagation, and two calls are expected, compared in
      // stream order.
      EXPECT_THAT(traces, ElementsAre(49, 50));
    }
    g.ExpectContract();
  }
}

}  // namespace
}  // namespace vorn::generator
