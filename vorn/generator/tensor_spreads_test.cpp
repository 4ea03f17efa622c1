// The spreads and the adoption of a static tensor value by a dynamic one, on analyzed sources:
// the sizing call, then the copy, with its facts in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostel/platform/runtime.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tensor_calls_test.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using namespace testing;

constexpr const char* kDeclarations =
    "program p;\n"
    "imp RowSpread, ColumnSpread, SliceSpread : std;\n"
    "var v4 : vector[4] of float64; v5 : vector[5] of int32; m23 : matrix[2, 3] of float64;\n"
    "    m45 : matrix[4, 5] of float64; t2345 : tensor[2, 3, 4, 5] of float64;\n"
    "    dv : vector of float64; dw : vector of int32; hm : matrix of float64;\n"
    "    k : int64; i32 : int32;\n";

void Publish(Analyzed& a) {
  BuildPackageTables();
  PublishIntrinsicViews(a, "std",
                                 {{"RowSpread", "tensor_row_spread"},
                                  {"ColumnSpread", "tensor_column_spread"},
                                  {"SliceSpread", "tensor_slice_spread"}});
}

TEST(TensorSpreads, TheResultIsSizedThenFilledByOneCopy) {
  struct Case {
    const char* statement;
    std::vector<std::int64_t> functions;
    // The literal arguments of the sizing call and of the copy, "" for a run-time value.
    std::vector<std::string> sizing;
    std::vector<std::string> copy;
    int casts;
  };
  const std::int64_t matrix = id(RuntimeFunction::DynamicMatrixResize);
  const std::int64_t vector = id(RuntimeFunction::DynamicArrayResize);
  const std::vector<Case> cases = {
      // rows = the clamped count, columns = the vector's length.
      {"hm := RowSpread(v4, 3)", {matrix, 143}, {"", "8", "", "4", ""}, {"8", "", "", "", "4"}, 1},
      {"hm := ColumnSpread(v4, k)", {matrix, 144}, {"", "8", "4", "", ""}, {"8", "", "", "4", ""}, 0},
      // A count of another integer type is cast to int64 first.
      {"hm := ColumnSpread(v4, i32)", {matrix, 144}, {"", "8", "4", "", ""}, {"8", "", "", "4", ""}, 1},
      // A dynamic vector's length is its count word.
      {"hm := RowSpread(dv, k)", {matrix, 143}, {"", "8", "", "", ""}, {"8", "", "", "", ""}, 0},
      // Copies over the leading axes, cells of the matrix.
      {"t2345 := SliceSpread(m45)", {143}, {}, {"8", "", "", "6", "20"}, 0},
      // Adoption: the destination sized to the static shape in the head its copy chose (a
      // program variable's, 0), then one row of all the cells.
      {"hm := m23", {matrix, 143}, {"", "8", "2", "3", "0"}, {"8", "", "", "1", "6"}, 0},
      {"dw := v5", {vector, 143}, {"", "4", "5", "0"}, {"4", "", "", "1", "5"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const Lowered lowered = LowerFirstStatement(ProgramOf(kDeclarations, c.statement), Publish);
    EXPECT_TRUE(Calls(lowered, c.functions));
    if (!c.sizing.empty()) EXPECT_EQ(Literals(CallOf(lowered, c.functions.front())), c.sizing);
    EXPECT_EQ(Literals(CallOf(lowered, c.functions.back())), c.copy);
    EXPECT_EQ(Count(lowered, "cast"), c.casts);
  }
}

TEST(TensorSpreads, ANegativeCountIsReadAsZeroBeforeTheResize) {
  const Lowered lowered = LowerFirstStatement(ProgramOf(kDeclarations, "hm := RowSpread(v4, k)"), Publish);
  // The count is compared with 0 once, and the store of 0 is jumped over for a count at or above it.
  EXPECT_EQ(Count(lowered, "greaterEqual"), 1);
  EXPECT_EQ(Count(lowered, "jumpEqual"), 1);
  const auto& resize = CallOf(lowered, id(RuntimeFunction::DynamicMatrixResize));
  const auto& spread = CallOf(lowered, 143);
  ASSERT_EQ(resize.arguments.size(), 5u);
  ASSERT_EQ(spread.arguments.size(), 5u);
  // The resize and the kernel read the same clamped count.
  EXPECT_EQ(resize.arguments[2], spread.arguments[3]);
}

}  // namespace
}  // namespace vorn::generator
