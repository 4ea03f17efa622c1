// What the statement tests share: a program around declarations and a body, and tables of
// sources with the codes each draws.
#pragma once

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer::testing {

inline std::string Program(const std::string& declarations, const std::string& body) {
  return "program p;\n" + declarations + "\nbegin\n" + body + "\nend.";
}

struct codesCase {
  std::string source;
  std::vector<int> codes;
};

inline void ExpectCodes(const std::vector<codesCase>& cases) {
  for (const auto& c : cases) EXPECT_THAT(CodesOf(c.source), ::testing::ElementsAreArray(c.codes)) << c.source;
}

}  // namespace vorn::analyzer::testing
