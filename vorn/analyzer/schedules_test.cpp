// Schedule statements: where a task may be scheduled, and the 'into' form that joins a producer
// to a stream already fed through a ring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::CodesOf;

// Declares everything the rows refer to, so a row spells only its statement. The variables s and n
// share int64, rs has a record element, and t and plain differ in being a task or not.
constexpr const char* kHead =
    "program p;\n"
    "gen T is equality;\n"
    "type P = record a, b : int64; end;\n"
    "var s : stream of int64;\n"
    "    rs : stream of P;\n"
    "    n : int64;\n"
    "generator nums(k : int64): stream of int64;\nbegin\n  emit k\nend;\n"
    "generator anyOf(x : T): stream of T;\nbegin\n  emit x\nend;\n"
    "generator recs(): stream of P;\nvar r : P;\nbegin\n  emit r\nend;\n"
    "generator adapt(src : stream of int64): stream of int64;\nvar e : int64;\nbegin\n  for e in src do emit e\nend;\n"
    "task t();\nbegin\nend;\n"
    "procedure plain();\nbegin\nend;\n";

struct scheduleCase {
  const char* name;
  std::string source;
  std::vector<int> codes;
};

// Places extra routines after the shared declarations and before the program's own begin, so they
// can name t, nums and the variables.
std::string Body(const std::string& body, const std::string& routines = "") {
  return std::string(kHead) + routines + "begin\n  " + body + "\nend.\n";
}

// The rows cover the plain form. The row expecting 5327 and 5320 fixes both the order of the two
// reports and the fact that the first does not stop the second.
TEST(Schedules, WhereATaskMayBeScheduled) {
  const scheduleCase cases[] = {
      {"a task in a concurrent block of its declaring activation", Body("concurrent\n    schedule t()\n  end"), {}},
      {"a procedure that is no task", Body("concurrent\n    schedule plain()\n  end"), {5316}},
      {"outside any concurrent block", Body("schedule t()"), {5327}},
      {"outside a concurrent block and outside the declaring activation",
       Body("f()", "procedure f();\nbegin\n  schedule t()\nend;\n"), {5327, 5320}},
      {"a root task scheduled in a function",
       Body("f()", "procedure f();\nbegin\n  concurrent\n    schedule t()\n  end\nend;\n"), {5320}},
      {"a task declared in a function and scheduled in its body",
       Body("f()", "procedure f();\n  task inner();\n  begin\n  end;\nbegin\n  concurrent\n    schedule inner()\n  end\nend;\n"),
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CodesOf(c.source), c.codes) << c.name;
}

// The rows cover the 'into' form, and none of them uses a concurrent block. In the last row nums
// belongs to the program block while the statement stands in f, which gives 5320 alone.
TEST(Schedules, JoiningAProducerToARing) {
  // Feeds s through a ring first, so the joined producer is a further one. The rows without this
  // prefix use rs, n or a local stream instead of s.
  const std::string bound = "s := schedule nums(1);\n  ";
  const scheduleCase cases[] = {
      {"a further producer of the stream's element", Body(bound + "schedule nums(2) into s"), {}},
      {"a generic generator joins a stream whose domain agrees", Body(bound + "schedule anyOf(n) into s"), {}},
      {"a generic generator whose instance answers another element", Body(bound + "schedule anyOf(3) into s"), {5386}},
      {"a record-element stream", Body("schedule recs() into rs"), {5455}},
      {"the target passed to the producer", Body(bound + "schedule adapt(s) into s"), {5412}},
      {"a task as producer", Body(bound + "schedule t() into s"), {5392}},
      {"a target that is no stream variable", Body("schedule nums(4) into n"), {5393}},
      {"a generator declared elsewhere",
       Body("f()", "procedure f();\nvar l : stream of int64;\nbegin\n  l := nums(0);\n  schedule nums(1) into l\nend;\n"),
       {5320}},
  };
  // The whole list is compared, so an extra, missing or reordered code fails the row, and the
  // row's name tells which one.
  for (const auto& c : cases) EXPECT_EQ(CodesOf(c.source), c.codes) << c.name;
}

}  // namespace
}  // namespace vorn::analyzer
