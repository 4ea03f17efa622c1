// Sums and the widening product on analyzed sources: the kernel each statement calls, the extents
// it passes in order, where a dynamic result is sized and where the extent guard stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ostel/platform/runtime.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tensor_calls_test.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using testing::Analyzed;
using testing::CallOf;
using testing::Calls;
using testing::Count;
using testing::Literals;

using testing::id;

constexpr const char* kDeclarations =
    "program p;\n"
    "imp Sum, WideningProduct : std;\n"
    "var m23 : matrix[2, 3] of float64; r2 : vector[2] of float64; c3 : vector[3] of float64; x : float64;\n"
    "    t234 : tensor[2, 3, 4] of int32; t34 : matrix[3, 4] of int32; t24 : matrix[2, 4] of int32;\n"
    "    t23 : matrix[2, 3] of int32; i : int32; n : int64;\n"
    "    dm : matrix of int64; dv : vector of int64;\n"
    "    u32 : matrix[3, 2] of uint8; u25 : matrix[2, 5] of uint8; p35 : matrix[3, 5] of int32;\n"
    "    s48 : matrix[4, 8] of int8; s8 : vector[8] of int8; p4 : vector[4] of int32;\n"
    "    du : matrix of uint8; u2 : vector[2] of uint8; dp : matrix of int32; dpv : vector of int32;\n";

void Publish(Analyzed& a) {
  BuildPackageTables();
  testing::PublishIntrinsicViews(a, "std", {{"Sum", "tensor_sum"}, {"WideningProduct", "tensor_widening_product"}});
}

testing::Lowered Lower(const std::string& statement, bool checked = false) {
  return testing::LowerFirstStatement(testing::ProgramOf(kDeclarations, statement), Publish, checked);
}

TEST(TensorReduceLowering, KernelsTakeTheirExtentsInOrder) {
  struct Case {
    const char* statement;
    bool checked;
    std::int64_t function;
    std::vector<std::string> literals;  // of the kernel call, "" for an address or a loaded word
  };
  const std::int64_t sum = id(RuntimeFunction::TensorAxisSum);
  const std::int64_t checkedSum = id(RuntimeFunction::TensorAxisSumChecked);
  const std::vector<Case> cases = {
      {"x := Sum(m23)", false, sum, {"3", "", "", "1", "6", "1"}},
      {"r2 := Sum(m23, 1)", false, sum, {"3", "", "", "2", "3", "1"}},
      {"c3 := Sum(m23, 0)", false, sum, {"3", "", "", "1", "2", "3"}},
      {"t24 := Sum(t234, 1)", false, sum, {"0", "", "", "2", "3", "4"}},
      {"t34 := Sum(t234, 0)", false, sum, {"0", "", "", "1", "2", "12"}},
      {"t23 := Sum(t234, 2)", false, sum, {"0", "", "", "6", "4", "1"}},
      // Every sum of a checked build is checked, float sums too.
      {"x := Sum(m23)", true, checkedSum, {"3", "", "", "1", "6", "1"}},
      {"i := Sum(t234)", true, checkedSum, {"0", "", "", "1", "24", "1"}},
      // Dynamic operands: the extents are descriptor words.
      {"dv := Sum(dm, 0)", false, sum, {"1", "", "", "1", "", ""}},
      {"dv := Sum(dm, 1)", false, sum, {"1", "", "", "", "", "1"}},
      {"n := Sum(dv)", false, sum, {"1", "", "", "1", "", "1"}},
      {"n := Sum(dm)", false, sum, {"1", "", "", "1", "", "1"}},
      // The widening products: rows of a, columns of a, columns of b (1 for a vector).
      {"p35 := WideningProduct(u32, u25)", false, id(RuntimeFunction::TensorProductU8), {"", "", "", "3", "2", "5"}},
      {"p35 := WideningProduct(u32, u25)", true, id(RuntimeFunction::TensorProductU8Checked),
       {"", "", "", "3", "2", "5"}},
      {"p4 := WideningProduct(s48, s8)", false, id(RuntimeFunction::TensorProductI8), {"", "", "", "4", "8", "1"}},
      {"p4 := WideningProduct(s48, s8)", true, id(RuntimeFunction::TensorProductI8Checked),
       {"", "", "", "4", "8", "1"}},
      {"dp := WideningProduct(u32, du)", false, id(RuntimeFunction::TensorProductU8), {"", "", "", "3", "2", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statement) + (c.checked ? " checked" : ""));
    EXPECT_EQ(Literals(CallOf(Lower(c.statement, c.checked), c.function)), c.literals);
  }
}

TEST(TensorReduceLowering, ScalarSumsLoadTheirCell) {
  const auto whole = Lower("x := Sum(m23)");
  const auto& call = CallOf(whole, id(RuntimeFunction::TensorAxisSum));
  ASSERT_EQ(call.arguments.size(), 6u);
  EXPECT_EQ(Count(whole, "loadArrayElement"), 1);
  EXPECT_EQ(whole.operations[whole.operations.size() - 2], "loadArrayElement");
  // A tensor result is written by the kernel itself.
  EXPECT_EQ(Count(Lower("r2 := Sum(m23, 1)"), "loadArrayElement"), 0);
}

TEST(TensorReduceLowering, DynamicResultsAreSizedInTheResultRegion) {
  const std::int64_t head = id(RuntimeFunction::ResultHeadAddress);
  const std::int64_t supersede = id(RuntimeFunction::DynamicArraySupersede);
  // Along axis 0 the vector has columns cells: outer × inner, the kernel's fourth and sixth words.
  const auto columns = Lower("dv := Sum(dm, 0)");
  EXPECT_TRUE(Calls(columns, {head, supersede, id(RuntimeFunction::DynamicArrayResize),
                                     id(RuntimeFunction::TensorAxisSum)}));
  EXPECT_EQ(Count(columns, "multiply"), 1);
  const auto& axis0 = CallOf(columns, id(RuntimeFunction::TensorAxisSum));
  const auto& axis1 = CallOf(Lower("dv := Sum(dm, 1)"), id(RuntimeFunction::TensorAxisSum));
  // The rows and columns words trade places between the two axes.
  EXPECT_EQ(axis0.arguments[4], axis1.arguments[3]);
  EXPECT_EQ(axis0.arguments[5], axis1.arguments[4]);
  // A dynamic product is sized as a matrix after the guard, a vector result as a vector.
  EXPECT_TRUE(Calls(Lower("dp := WideningProduct(du, u25)"),
                           {head, supersede, id(RuntimeFunction::DynamicMatrixResize),
                            id(RuntimeFunction::TensorProductU8)}));
  EXPECT_TRUE(Calls(Lower("dpv := WideningProduct(du, u2)"),
                           {head, supersede, id(RuntimeFunction::DynamicArrayResize),
                            id(RuntimeFunction::TensorProductU8)}));
}

TEST(TensorReduceLowering, OnlyDynamicProductsAreGuarded) {
  for (const char* statement : {"dp := WideningProduct(du, u25)", "dp := WideningProduct(u32, du)"}) {
    SCOPED_TRACE(statement);
    const auto lowered = Lower(statement);
    EXPECT_EQ(Count(lowered, "runtimeFailure"), 1);
    // The guard stands before the sizing and the kernel: nothing is sized or written when it stops.
    const auto guard = std::find(lowered.operations.begin(), lowered.operations.end(), "runtimeFailure");
    const auto before = std::count(lowered.operations.begin(), guard, "callRuntime");
    ASSERT_LE(static_cast<std::size_t>(before), lowered.calls.size());
    for (std::size_t k = 0; k < static_cast<std::size_t>(before); ++k) {
      EXPECT_TRUE(lowered.calls[k].function != id(RuntimeFunction::DynamicMatrixResize) &&
                  lowered.calls[k].function != id(RuntimeFunction::TensorProductU8))
          << lowered.calls[k].function;
    }
  }
  EXPECT_EQ(Count(Lower("p35 := WideningProduct(u32, u25)"), "runtimeFailure"), 0);
  EXPECT_EQ(Count(Lower("p4 := WideningProduct(s48, s8)"), "runtimeFailure"), 0);
}

}  // namespace
}  // namespace vorn::generator
