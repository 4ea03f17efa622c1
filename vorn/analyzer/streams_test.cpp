// Streams: what an emit may produce, and the one form (ring or pull chain) of a stream variable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using testing::CodesOf;

// The body of smalls holds the placeholder EMIT, which each case swaps for its own statement, so
// the head is complete only after that replacement.
constexpr const char* kHead =
    "program p;\n"
    "var s : stream of int64;\n"
    "    small : stream of int32;\n"
    "generator nums(k : int64): stream of int64;\nbegin\n  emit k\nend;\n"
    "generator smalls(): stream of int32;\nvar f : float64;\nbegin\n  f := 1.5;\n  emit 1;\n  EMIT\nend;\n";

struct streamCase {
  const char* name;
  std::string emitted;
  // Goes between the begin and end of the program body; empty when the case is decided inside the
  // generator.
  std::string body;
  // Repeats count: a ring followed by two pull-chain binds expects 5447 twice, once for each bind
  // that departs from the first.
  std::vector<int> codes;
};

TEST(Streams, EmitsAndTheFormOfAStreamVariable) {
  const streamCase cases[] = {
      {"an emit of the element type", "emit 2", "", {}},
      {"a float64 value from a generator of int32 elements", "emit f", "", {5374}},
      {"an emit in the program body", "emit 2", "emit 3", {5373}},
      {"a ring joined after its bind", "emit 2", "s := schedule nums(1);\n  schedule nums(2) into s", {}},
      {"a join before the first bind", "emit 2", "schedule nums(2) into s;\n  s := schedule nums(1)", {5393}},
      {"a join of a pull chain", "emit 2", "s := nums(1);\n  schedule nums(2) into s", {5393}},
      {"a ring rebound as a pull chain", "emit 2", "s := schedule nums(1);\n  s := nums(2);\n  s := nums(3)",
       {5447, 5447}},
  };
  for (const auto& c : cases) {
    std::string head = kHead;
    // The search is case-sensitive, so it passes over the lower-case emits of both generators; 4
    // is the length of the placeholder.
    head.replace(head.find("EMIT"), 4, c.emitted);
    EXPECT_EQ(CodesOf(head + "begin\n  " + c.body + "\nend.\n"), c.codes) << c.name;
  }
}

}  // namespace
}  // namespace vorn::analyzer
