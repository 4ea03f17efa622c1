// Tables of shapes and types for the tensor intrinsics, the tensor operators and tracked values:
// what each call or operation answers, and what it refuses.
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAreArray;
using testing::Parse;
using testing::Unit;

// Every case is analyzed against this one var section, so a changed shape here moves the expected
// type of each row that uses the name. Many entries differ from a sibling in one respect only: tdu
// is tu placed on gpu, dm is m on gpu, and hm, hv and didx leave their lengths open. The name
// "nowhere" must stay undeclared, because rows rely on the error it raises.
constexpr const char* kDeclarations =
        "var u : vector[3] of float64; w : vector[4] of float64; m : matrix[2, 3] of float64;\n"
    "    t3 : tensor[2, 3, 4] of float64; hm : matrix of float64; hv : vector of float64;\n"
    "    tu : tracked vector[3] of float64; tw : tracked vector[4] of float64;\n"
    "    tdu : tracked vector[3] of float64 on gpu; tm : tracked matrix[2, 3] of float64;\n"
    "    dm : matrix[2, 3] of float64 on gpu; f32m : matrix[2, 2] of float32; i32m : matrix[2, 2] of int32;\n"
    "    i32 : int32; f : float64; k : int64; q8 : vector[4] of int8;\n"
    "    qa : matrix[2, 3] of int8; qb : matrix[3, 2] of int8; qr : matrix[2, 2] of int32;\n"
    "    mask : matrix[2, 3] of float64; m3 : tensor[4, 2, 3] of float64; q6 : vector[6] of float64;\n"
    "    q7 : vector[7] of float64; dq6 : vector[6] of float64 on gpu;\n"
    "    img : tensor[1, 3, 5, 5] of float64; dimg : tensor[1, 3, 5, 5] of float64 on gpu;\n"
    "    timg : tracked tensor[1, 3, 5, 5] of float64; ker : tensor[8, 3, 3, 3] of float64;\n"
    "    big : tensor[8, 3, 7, 7] of float64; v3 : vector[3] of float64; v4 : vector[4] of float64;\n"
    "    tab : matrix[5, 3] of float64; dtab : matrix[5, 3] of float64 on gpu; idx : vector[4] of int64;\n"
    "    didx : vector of int64; x : float64; tx : tracked float64; gv : vector[3] of float64 on gpu;\n"
    "    any : float64; res : float64;\n";

// The first string is the name the program imports and calls, the second the kind name that
// PublishIntrinsics looks up. An unrecognized kind name fails the assertion there. An intrinsic
// used in the table below needs an entry here, since the import list is built from these pairs.
const std::vector<std::pair<std::string, std::string>> kIntrinsics = {
    {"Dot", "tensor_dot"},
    {"Transpose", "tensor_transpose"},
    {"RowSpread", "tensor_row_spread"},
    {"ColumnSpread", "tensor_column_spread"},
    {"SliceSpread", "tensor_slice_spread"},
    {"Gather", "tensor_gather"},
    {"Reshape", "tensor_reshape"},
    {"Conv2d", "tensor_conv2d"},
    {"MaxPool", "tensor_maxpool"},
    {"AvgPool", "tensor_avgpool"},
    {"BatchNorm", "tensor_batchnorm"},
    {"ChannelMean", "tensor_channel_mean"},
    {"ChannelVariance", "tensor_channel_variance"},
    {"ChannelScale", "tensor_channel_scale"},
    {"Sum", "tensor_sum"},
    {"WideningProduct", "tensor_widening_product"},
    {"ToDevice", "to_device"},
    {"ToHost", "to_host"},
};

struct Answer {
  std::vector<int> codes;
  // The String of the assigned value's type; "-" for the unknown type.
  std::string type;
};

// Assigns the expression to the target (so the shape-from-target intrinsics have one) and
// answers the codes and the value's type.
Answer Assign(const std::string& target, const std::string& expression) {
  std::string imports;
  for (const auto& [name, kind] : kIntrinsics) imports += (imports.empty() ? "" : ", ") + name;
  // For the target x and the expression Dot(u, u) the body reads "begin x := Dot(u, u) end.", so
  // each unit holds exactly one assignment.
  Unit unit = Parse("program p; imp " + imports + " : std;\n" + kDeclarations + "begin " + target +
                    " := " + expression + " end.");
  // Parser and analyzer report into the same handler, so a syntax error has to show up here,
  // before its code could pass for an analyzer verdict. The check is an EXPECT because the ASSERT
  // forms cannot be used in a function that returns a value.
  EXPECT_TRUE(unit.Codes().empty()) << expression;
  // Publishing comes before the passes, so that the import finds the names in "std". The unit is
  // new for each call, which lets the namespace be registered each time.
  testing::PublishIntrinsics(unit, kIntrinsics);
  unit.RunAll();
  Answer answer;
  for (int code : unit.Codes()) {
    // The assignment's own verdict on a refused value is not what these tables judge.
    if (code != 5143) answer.codes.push_back(code);
  }
  // The one assignment makes back() the value under test; an empty list leaves the type null
  // instead of reading past the end.
  const auto values = testing::AssignedValues(unit.Root());
  const TypeDescriptor* type = values.empty() ? nullptr : values.back()->DataType();
  answer.type = IsUnknown(type) ? "-" : type->String();
  return answer;
}

// One table row. The codes must match in number and order, so {5018, 5220} wants the undeclared
// name reported first, and {} wants no code left after the filter in Assign. The type is compared
// as exact text, spaces included: rows that expect the declared type of img or m3 write "tensor[1,
// 3, 5, 5]", while derived shapes are written "tensor[2,4,3]".
struct Case {
  const char* target;
  const char* expression;
  std::vector<int> codes;
  const char* type;
};

// Both checks are EXPECTs, so one failing row does not hide the rows after it, and the printed
// expression tells which row failed.
void ExpectCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Answer answer = Assign(c.target, c.expression);
    EXPECT_THAT(answer.codes, ElementsAreArray(c.codes)) << c.expression;
    EXPECT_EQ(answer.type, c.type) << c.expression;
  }
}

// The target takes part in the answer for Reshape and SliceSpread. The six elements of m fit q6
// but not q7 (5528), while hm gives no lengths to reshape to (5527). Inside Sum there is no
// assigned target to read, hence 5526. SliceSpread turns the 2 by 3 mask into m3 with its 4
// slices, but cannot fill the matrix m.
TEST(TensorIntrinsics, ResultTypesAndRefusals) {
  // The expected sizes can be worked out by hand. Conv2d over 5 by 5 with a 3 by 3 kernel gives (5
  // - 3) / 1 + 1 = 3, and with step 2 and padding 1 it gives (5 + 2 - 3) / 2 + 1 = 3; the 8 comes
  // from the kernel's first dimension. MaxPool with window 2 gives 5 / 2 = 2 rounded down, and
  // window 6 exceeds 5. Sum(m, 1) removes the dimension of size 3 and leaves 2, so dimensions
  // count from zero and 2 is out of range.
  ExpectCases({
      {"x", "Dot(u, u)", {}, "float64"},
      {"x", "Dot(u, m)", {5220}, "-"},
      {"x", "Dot(m, u)", {5220}, "-"},
      {"x", "Dot(u, hv)", {}, "float64"},
      {"tx", "Dot(tu, u)", {}, "tracked float64"},
      {"tx", "Dot(tu, tdu)", {5486}, "-"},
      {"tx", "Dot(tu, tw)", {5473}, "-"},
      {"hm", "Transpose(hm)", {}, "matrix of float64"},
      {"t3", "Transpose(t3)", {}, "tensor[2,4,3] of float64"},
      {"dm", "Transpose(dm)", {}, "matrix[3,2] of float64 on gpu"},
      {"tm", "Transpose(tm)", {}, "tracked matrix[3,2] of float64"},
      {"x", "Transpose(u)", {5220}, "-"},
      {"hm", "RowSpread(u, i32)", {}, "matrix of float64"},
      {"hm", "ColumnSpread(hv, k)", {}, "matrix of float64"},
      {"hm", "RowSpread(u, f)", {5220}, "-"},
      {"hm", "RowSpread(gv, k)", {5478}, "-"},
      {"m3", "SliceSpread(mask)", {}, "tensor[4, 2, 3] of float64"},
      {"m", "SliceSpread(mask)", {5529}, "-"},
      {"m3", "SliceSpread(dm)", {5478}, "-"},
      {"m3", "SliceSpread(u)", {5220}, "-"},
      {"q6", "Reshape(m)", {}, "vector[6] of float64"},
      {"q7", "Reshape(m)", {5528}, "-"},
      {"hm", "Reshape(m)", {5527}, "-"},
      {"dq6", "Reshape(m)", {5527}, "-"},
      {"dq6", "Reshape(dm)", {}, "vector[6] of float64 on gpu"},
      {"x", "Sum(Reshape(m))", {5526}, "-"},
      {"img", "Conv2d(img, ker, 1, 0)", {}, "tensor[1,8,3,3] of float64"},
      {"img", "Conv2d(img, ker, 2, 1)", {}, "tensor[1,8,3,3] of float64"},
      {"img", "Conv2d(img, big, 1, 0)", {5220}, "-"},
      {"img", "Conv2d(img, ker, 0, 0)", {5220}, "-"},
      {"img", "Conv2d(img, ker, k, 0)", {5220}, "-"},
      {"img", "Conv2d(img, ker, 1, any)", {5220}, "-"},
      {"img", "MaxPool(img, 2)", {}, "tensor[1,3,2,2] of float64"},
      {"img", "AvgPool(timg, 5)", {}, "tracked tensor[1,3,1,1] of float64"},
      {"img", "MaxPool(img, 6)", {5220}, "-"},
      {"img", "BatchNorm(img, v3, v3)", {}, "tensor[1, 3, 5, 5] of float64"},
      {"img", "BatchNorm(img, v3, v4)", {5220}, "-"},
      {"v3", "ChannelMean(img)", {}, "vector[3] of float64"},
      {"v3", "ChannelMean(dimg)", {5220}, "-"},
      {"v3", "ChannelVariance(timg)", {5220}, "-"},
      {"img", "ChannelScale(img, v3, v3)", {}, "tensor[1, 3, 5, 5] of float64"},
      {"img", "ChannelScale(img, v3, f)", {5220}, "-"},
      {"x", "Sum(m)", {}, "float64"},
      {"hv", "Sum(m, 1)", {}, "vector[2] of float64"},
      {"hv", "Sum(hm, 1)", {}, "vector of float64"},
      {"x", "Sum(m, 2)", {5521}, "-"},
      {"x", "Sum(m, k)", {5220}, "-"},
      {"x", "Sum(q8)", {5220}, "-"},
      {"qr", "WideningProduct(qa, qb)", {}, "matrix[2,2] of int32"},
      {"qr", "WideningProduct(m, m)", {5220}, "-"},
      {"dm", "ToDevice(f32m)", {}, "matrix[2,2] of float32 on gpu"},
      {"dm", "ToDevice(i32m)", {5220}, "-"},
      {"dm", "ToDevice(hm)", {5220}, "-"},
      {"dm", "ToDevice(dm)", {5478}, "-"},
      {"m", "ToHost(dm)", {}, "matrix[2,3] of float64"},
      {"m", "ToHost(m)", {5220}, "-"},
      {"hm", "Gather(tab, idx)", {}, "matrix[4,3] of float64"},
      {"hm", "Gather(tab, didx)", {}, "matrix of float64"},
      {"hm", "Gather(dtab, idx)", {}, "matrix[4,3] of float64 on gpu"},
      // A device copy of a row count no compile-time fact gives is refused.
      {"hm", "Gather(dtab, didx)", {5220}, "-"},
      {"hm", "Gather(u, idx)", {5220}, "-"},
      // Unknown arguments were reported where they arose: silent, no result type.
      {"x", "Dot(nowhere, u)", {5018}, "-"},
      {"v3", "ChannelMean(nowhere)", {5018}, "-"},
      // What a routine does not test for the unknown kind is judged like any argument.
      {"img", "ChannelScale(img, nowhere, v3)", {5018, 5220}, "-"},
      {"img", "Conv2d(img, ker, nowhere, 0)", {5018, 5220}, "-"},
  });
}

// The table above compares printed types, which show sizes but not index types or lower bounds, so
// this test reads the dimension records themselves.
TEST(TensorIntrinsics, TransposeCopiesEachDimensionWhole) {
  // The wrapped first literal makes the + a string concatenation, as two character pointers cannot
  // be added. The 3 by 2 result does not have the shape of m, and the test looks only at the
  // call's type, not at the reported codes.
  Unit unit = Parse(std::string("program p; imp Transpose : std;\n") + kDeclarations + "begin m := Transpose(m) end.");
  testing::PublishIntrinsics(unit, {{"Transpose", "tensor_transpose"}});
  unit.RunAll();
  const auto values = testing::AssignedValues(unit.Root());
  ASSERT_EQ(values.size(), 1u);
  const auto* call = static_cast<ast::IdentifierUse*>(values[0]);
  const auto* operand = static_cast<const ostel::typesystem::ArrayTypeDescriptor*>(call->Arguments()[0]->DataType());
  const auto* result = static_cast<const ostel::typesystem::ArrayTypeDescriptor*>(call->DataType());
  // The cast checks nothing at run time, so a call left without a type has to stop here, before
  // its dimensions are read.
  ASSERT_NE(result, nullptr);
  const auto before = operand->Dimensions();
  const auto after = result->Dimensions();
  ASSERT_EQ(after.size(), 2u);
  // Index 1 - i swaps the pair: result dimension 0 is compared with operand dimension 1 (size 3),
  // and result dimension 1 with operand dimension 0 (size 2).
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i].IndexType, before[1 - i].IndexType);
    EXPECT_EQ(after[i].LowerBound, before[1 - i].LowerBound);
    EXPECT_EQ(after[i].Size, before[1 - i].Size);
  }
}

}  // namespace
}  // namespace vorn::analyzer
