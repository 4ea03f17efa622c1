// Select statements: the stream arms, their bindings, the timeout and the failure an arm may end with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::CodesOf;

// Every stream has the element int64, so x and y fit any arm and i, an int32, fits none. Only sf
// and sg can fail, with the different domains E and F, and fl serves as a timeout that is no
// ordinal.
constexpr const char* kHead =
    "program p;\n"
    "type E = error (Bad);\n"
    "     F = error (Odd);\n"
    "var s, r : stream of int64;\n"
    "    sf : stream of int64 fails E;\n"
    "    sg : stream of int64 fails F;\n"
    "    x, y : int64;\n"
    "    i : int32;\n"
    "    fl : float64;\n"
    "    e : E;\n"
    "generator nums(k : int64): stream of int64;\nbegin\n  emit k\nend;\n"
    "generator fnums(k : int64): stream of int64 fails E;\nbegin\n  emit k\nend;\n"
    "generator gnums(k : int64): stream of int64 fails F;\nbegin\n  emit k\nend;\n";

// Binds all four streams to scheduled generators before the select, so that the codes a row
// expects come from its select and not from a stream left unbound.
constexpr const char* kRings =
    "s := schedule nums(1) buffer 4;\n  r := schedule nums(2) buffer 4;\n"
    "  sf := schedule fnums(1) buffer 4;\n  sg := schedule gnums(1) buffer 4;\n  ";

// The routines come last and default to empty, so most rows stop after their codes.
struct selectCase {
  const char* name;
  std::string select;
  std::vector<int> codes;
  std::string routines = "";
};

// The rows follow the visitor from arms to timeout to consumption. With arms of two domains the
// first one, E from sf, is kept as the select's domain and the arm over sg is reported. The
// on-fail form is present, so 5452 does not follow.
TEST(SelectStatements, ArmsTimeoutsAndFailures) {
  const selectCase cases[] = {
      {"two arms and a timeout", "select on x in s do y := x; on y in r do x := y; on timeout 10 do x := 0 end", {}},
      {"a timeout alone", "select on timeout 10 do x := 0 end", {5394}},
      {"an arm over a variable that is no stream", "select on x in y do y := x end", {5395}},
      // A name not found, or no value, is refused where it is resolved, and the arm is left there.
      {"an arm over a name not declared", "select on x in zz do y := x end", {5018}},
      {"an arm over a generator's name", "select on x in nums do y := x end", {5103}},
      {"a timeout that is no ordinal", "select on x in s do y := x; on timeout fl do x := 0 end", {5396}},
      {"a binding of another type than the element", "select on i in s do y := 1 end", {5294}},
      {"a failing arm left unconsumed", "select on x in s do y := x; on x in sf do y := x end", {5452}},
      {"a failing arm consumed with continue", "select on x in sf do y := x end on fail continue", {}},
      {"a failing arm consumed with a binding", "select on x in sf do y := x end on fail e do x := 1", {}},
      {"arms of two domains", "select on x in sf do y := x; on y in sg do x := y end on fail continue", {5456}},
      {"an on-fail form without a failing arm", "select on x in s do y := x end on fail continue", {5457}},
      // The program body has no fails domain to leave with.
      {"leaving the program body", "select on x in sf do y := x end on fail leave", {5306}},
      {"leaving a routine of the same domain", "", {},
       "procedure pump() fails E;\nvar u : stream of int64 fails E;\n    a : int64;\n"
       "  generator more(): stream of int64 fails E;\n  begin\n    emit 1\n  end;\nbegin\n"
       "  u := schedule more() buffer 2;\n  select on a in u do a := 0 end on fail leave\nend;\n"},
  };
  for (const auto& c : cases) {
    // A row without a select tests only its routine, so the ring setup is dropped too and the
    // program body stays empty.
    const std::string body = c.select.empty() ? "" : std::string(kRings) + c.select;
    EXPECT_EQ(CodesOf(std::string(kHead) + c.routines + "begin\n  " + body + "\nend.\n"), c.codes) << c.name;
  }
}

}  // namespace
}  // namespace vorn::analyzer
