// Streams handed on: what a 'stream of' argument may be, hand-offs to scheduled tasks and
// producers, and rebinds of a stream an adapter still borrows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::IsEmpty;
using testing::CodesOf;
using testing::Parse;
using testing::Unit;

// Every case is parsed behind these declarations, so a body must bind a stream variable before
// using it. 'adapt' has a stream parameter and yields a stream, so it can be scheduled as a
// producer or bound to a variable as a borrower; 't' yields nothing and can only be a task.
// 'anyOf' is generic over T.
constexpr const char* kHead =
    "program p;\n"
    "gen T is equality;\n"
    "var s, r, q, w, v : stream of int64;\n"
    "    x, y : int64;\n"
    "generator nums(k : int64): stream of int64;\nbegin\n  emit k\nend;\n"
    "generator anyOf(k : T): stream of T;\nbegin\n  emit k\nend;\n"
    "generator adapt(src : stream of int64): stream of int64;\nvar e : int64;\nbegin\n  for e in src do emit e\nend;\n"
    "function plain(k : int64): int64;\nbegin\n  plain := k\nend;\n"
    "task t(src : stream of int64);\nvar e, z : int64;\nbegin\n  for e in src do z := e\nend;\n";

// The codes are compared as a whole list, so both their order and their repetition matter: two
// faulty hand-offs need the code twice.
struct handOffCase {
  const char* name;
  std::string body;
  std::vector<int> codes;
  // Kept last with a default so that cases working purely in the main block can leave it out;
  // cases about parameters or return variables put their code here and leave the body empty.
  std::string routines = "";
};

// Extra routines land after kHead and before the main block, so they can call 'nums' and 'adapt'.
// The body's last statement needs no semicolon because 'end' follows it.
std::string Program(const std::string& body, const std::string& routines = "") {
  return std::string(kHead) + routines + "begin\n  " + body + "\nend.\n";
}

TEST(StreamHandOffs, WhatAStreamArgumentMayBe) {
  // The refusals take different branches of checkStreamArgumentSource: 5 is no identifier use,
  // 'result' is caught as a return variable, and 'plain' resolves to a function that is not a
  // generator.
  const handOffCase cases[] = {
      {"a generator call opening the upstream", "for x in adapt(nums(1)) do y := x", {}},
      {"a stream variable", "s := nums(1);\n  for x in adapt(s) do y := x", {}},
      {"a generic generator given directly", "for x in adapt(anyOf(x)) do y := x", {}},
      // The type check that follows the source check still reports.
      {"a call of a function that is no generator", "for x in adapt(plain(1)) do y := x", {5390, 5180}},
      {"a literal", "for x in adapt(5) do y := x", {5390, 5180}},
      {"the generator's own return variable", "",  {5390, 5180},
       "generator result(): stream of int64;\nvar e : int64;\nbegin\n  for e in adapt(result) do emit e\nend;\n"},
      {"a parameter handed on", "",  {},
       "generator twice(src : stream of int64): stream of int64;\nvar e : int64;\nbegin\n"
       "  for e in adapt(src) do emit e\nend;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodesOf(Program(c.body, c.routines)), c.codes) << c.name;
}

TEST(StreamHandOffs, TasksProducersAndRings) {
  // Binding through 'schedule' with a buffer makes the stream a ring, which tasks may share; the
  // cases that open with a plain 's := nums(1)' get a pull chain instead.
  const std::string ring = "s := schedule nums(1) buffer 8;\n  ";
  // With two producer hand-offs, the one standing first in the source is kept and only the other
  // is reported, hence a single 5411. Tasks on a pull chain are each reported, hence 5448 twice.
  // 'schedule adapt(s) into r' feeds a ring, so it counts as a producer and not as a task. A
  // parameter has no recorded bind, so it is never taken for a ring.
  const handOffCase cases[] = {
      {"a ring handed to two tasks", ring + "concurrent\n    schedule t(s);\n    schedule t(s)\n  end", {}},
      {"a pull chain handed to two tasks", "s := nums(1);\n  concurrent\n    schedule t(s);\n    schedule t(s)\n  end",
       {5448, 5448}},
      {"a parameter handed to a task", "", {5448},
       "task host(src : stream of int64);\n  task inner(u : stream of int64);\n  var e, z : int64;\n  begin\n"
       "    for e in u do z := e\n  end;\nbegin\n  concurrent\n    schedule inner(src)\n  end\nend;\n"},
      {"a fanned ring handed to a producer",
       ring + "r := schedule nums(2) buffer 8;\n  concurrent\n    schedule t(s);\n    schedule adapt(s) into r\n  end",
       {5450}},
      {"a fanned ring bound again", ring + "concurrent\n    schedule t(s)\n  end;\n  s := schedule nums(3) buffer 8",
       {5449}},
      {"a producer hand-off and a loop over the same stream",
       "s := nums(1);\n  r := schedule adapt(s) buffer 4;\n  for x in s do y := x", {5411}},
      {"two producer hand-offs", "s := nums(1);\n  r := schedule adapt(s) buffer 4;\n  q := schedule adapt(s) buffer 4",
       {5411}},
      {"a producer hand-off and a pull through an adapter",
       "s := nums(1);\n  r := schedule adapt(s) buffer 4;\n  w := adapt(s)", {5411}},
      {"a producer hand-off and a second bind", "s := nums(1);\n  r := schedule adapt(s) buffer 4;\n  s := nums(2)",
       {5411}},
      {"one producer hand-off alone", "s := nums(1);\n  r := schedule adapt(s) buffer 4;\n  for x in r do y := x", {}},
      // The ring facts refuse the binds; the hand-offs of such a variable are not judged.
      {"mixed binds", "s := schedule nums(1);\n  s := nums(2);\n  concurrent\n    schedule t(s)\n  end", {5447}},
  };
  for (const auto& c : cases) EXPECT_EQ(CodesOf(Program(c.body, c.routines)), c.codes) << c.name;
}

TEST(StreamHandOffs, RebindsUnderABorrowingAdapter) {
  // A report needs three positions in order: the borrow, the rebind, then a pull or hand-off of
  // the borrower. Looping over 'w' before 's := nums(2)' therefore gives nothing. In the task case
  // 'schedule t(w)' is that later use, and it also earns 5448 because 'w' is a pull chain; 5448
  // comes first although it stands later in the source.
  const handOffCase cases[] = {
      {"a rebind followed by a pull of the adapter", "s := nums(1);\n  w := adapt(s);\n  s := nums(2);\n  for x in w do y := x",
       {5418}},
      {"two adapters over one upstream report once",
       "s := nums(1);\n  w := adapt(s);\n  v := adapt(s);\n  s := nums(2);\n  for x in w do y := x;\n  for x in v do y := x",
       {5418}},
      {"the adapter finished before the rebind",
       "s := nums(1);\n  w := adapt(s);\n  for x in w do y := x;\n  s := nums(2);\n  for x in s do y := x", {}},
      {"the adapter handed to a task after the rebind",
       "s := nums(1);\n  w := adapt(s);\n  s := nums(2);\n  concurrent\n    schedule t(w)\n  end", {5448, 5418}},
      {"an adapter in a loop's container borrows nothing",
       "s := nums(1);\n  for x in adapt(s) do y := x;\n  s := nums(2);\n  for x in s do y := x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CodesOf(Program(c.body, c.routines)), c.codes) << c.name;
}

// Both borrows give a violation at the same rebind with the same code, so the borrow's position
// decides which is reported. 'v' borrows first and is named, even though 'w' is pulled first.
TEST(StreamHandOffs, TheRebindNamesTheFirstBorrower) {
  Unit unit = Parse(Program(
      "s := nums(1);\n  v := adapt(s);\n  w := adapt(s);\n  s := nums(2);\n  for x in w do y := x;\n  for x in v do y := x"));
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  // Must stop the test on a mismatch, since front() on an empty list of entries would be
  // undefined.
  ASSERT_EQ(unit.Codes(), std::vector<int>{5418});
  auto entries = unit.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
  EXPECT_THAT(ostel::support::TextOf(entries.front()), ::testing::HasSubstr("'v' still borrows it through 'adapt'"));
}

TEST(StreamHandOffs, AGeneratorGivenDirectlyIsValueBound) {
  Unit unit = Parse(Program("for x in adapt(nums(1)) do y := x;\n  for x in adapt(anyOf(x)) do y := x"));
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  EXPECT_EQ(static_cast<ast::FunctionDeclaration*>(unit.Find("nums"))->GeneratorLowering(), 8);
  // x is an int64, so the call uses the specialization 'anyOf__int64'. Its name differs from the
  // template's, which is why the source check records it separately in valueBoundSpecializations.
  EXPECT_EQ(static_cast<ast::FunctionDeclaration*>(unit.Find("anyOf__int64"))->GeneratorLowering(), 8);
  // Pulled by the loop itself, the adapter is lowered for its stream parameter, not as value-bound.
  EXPECT_EQ(static_cast<ast::FunctionDeclaration*>(unit.Find("adapt"))->GeneratorLowering(), 3);
}

}  // namespace
}  // namespace vorn::analyzer
