// The image intrinsics on analyzed sources: the kernel each statement calls, its arguments in
// order and the facts block it fills, on the host and on the device.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ostel/platform/runtime.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tensor_calls_test.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using testing::Analyzed;
using testing::CallOf;
using testing::Literals;

constexpr std::int64_t id(RuntimeFunction f) { return static_cast<std::int64_t>(f); }

constexpr const char* kDeclarations =
    "program p;\n"
    "imp Conv2d, MaxPool, AvgPool, BatchNorm, ChannelMean, ChannelVariance, ChannelScale : std;\n"
    "var x4 : tensor[1, 2, 4, 4] of float32; p4 : tensor[1, 2, 2, 2] of float32;\n"
    "    y4 : tensor[1, 2, 4, 4] of float64; q4 : tensor[1, 2, 2, 2] of float64;\n"
    "    big : tensor[8, 3, 32, 32] of float32; ker : tensor[16, 3, 5, 5] of float32;\n"
    "    conv : tensor[8, 16, 32, 32] of float32;\n"
    "    strided : tensor[8, 16, 16, 16] of float32;\n"
    "    bn : tensor[4, 16, 8, 8] of float64; g16, b16 : vector[16] of float64;\n"
    "    img : tensor[2, 2, 1, 2] of float64; s, t, stats : vector[2] of float64;\n"
    "    dx : tensor[1, 2, 4, 4] of float32 on gpu; dp : tensor[1, 2, 2, 2] of float32 on gpu;\n"
    "    dk : tensor[3, 2, 3, 3] of float32 on gpu; dc : tensor[1, 3, 2, 2] of float32 on gpu;\n"
    "    dg, db : vector[2] of float32 on gpu;\n"
    "    tx : tracked tensor[1, 2, 4, 4] of float32; tp : tracked tensor[1, 2, 2, 2] of float32;\n";

void Publish(Analyzed& a) {
  BuildPackageTables();
  testing::PublishIntrinsicViews(a, "std",
                                 {{"Conv2d", "tensor_conv2d"},
                                  {"MaxPool", "tensor_maxpool"},
                                  {"AvgPool", "tensor_avgpool"},
                                  {"BatchNorm", "tensor_batchnorm"},
                                  {"ChannelMean", "tensor_channel_mean"},
                                  {"ChannelVariance", "tensor_channel_variance"},
                                  {"ChannelScale", "tensor_channel_scale"}});
}

testing::Lowered Lower(const std::string& statement) {
  return testing::LowerFirstStatement(testing::ProgramOf(kDeclarations, statement), Publish);
}

TEST(TensorImageLowering, FactsBlockCellsAreWrittenInOrder) {
  Analyzed a(testing::ProgramOf(kDeclarations, "s := t"), testing::ProgramOptions(),
             ostel::platform::StringEncoding::Utf32, {}, nullptr, Publish);
  a.G().currentRoutine = a.Root();
  const qi::Address* facts = tensor::imageFactsBlock(a.G(), a.Root(), {1, 2, 4, 4, 2}, 0);
  EXPECT_EQ(facts->DataType->Size(), 40);
  std::vector<std::string> expected;
  for (int cell = 0; cell < 5; ++cell) expected.insert(expected.end(), {"copyLiteral", "copyLiteral", "storeArrayElement"});
  EXPECT_EQ(a.Operations(), expected);
}

TEST(TensorImageLowering, KernelsTakeCodeOperandsResultAndFacts) {
  struct Case {
    const char* statement;
    std::int64_t function;
    std::vector<std::string> literals;  // of the kernel call, "" for an address
    std::vector<std::int64_t> facts;
  };
  const std::vector<Case> cases = {
      {"p4 := MaxPool(x4, 2)", id(RuntimeFunction::TensorMaxpool), {"2", "", "", ""}, {1, 2, 4, 4, 2}},
      {"p4 := AvgPool(x4, 2)", id(RuntimeFunction::TensorAvgpool), {"2", "", "", ""}, {1, 2, 4, 4, 2}},
      {"q4 := MaxPool(y4, 2)", id(RuntimeFunction::TensorMaxpool), {"3", "", "", ""}, {1, 2, 4, 4, 2}},
      {"conv := Conv2d(big, ker, 1, 2)", id(RuntimeFunction::TensorConv2d), {"2", "", "", "", ""},
       {8, 3, 32, 32, 16, 5, 5, 1, 2}},
      {"strided := Conv2d(big, ker, 2, 2)", id(RuntimeFunction::TensorConv2d), {"2", "", "", "", ""},
       {8, 3, 32, 32, 16, 5, 5, 2, 2}},
      {"bn := BatchNorm(bn, g16, b16)", id(RuntimeFunction::TensorBatchnorm), {"3", "", "", "", "", ""},
       {4, 16, 8, 8}},
      {"stats := ChannelMean(img)", id(RuntimeFunction::TensorChannelMean), {"3", "", "", ""}, {2, 2, 1, 2}},
      {"stats := ChannelVariance(img)", id(RuntimeFunction::TensorChannelVariance), {"3", "", "", ""}, {2, 2, 1, 2}},
      {"img := ChannelScale(img, s, t)", id(RuntimeFunction::TensorChannelScale), {"3", "", "", "", "", ""},
       {2, 2, 1, 2}},
      // On the device the evaluated operands go straight to the routine.
      {"dp := MaxPool(dx, 2)", id(RuntimeFunction::GpuMaxpool), {"2", "", "", ""}, {1, 2, 4, 4, 2}},
      {"dp := AvgPool(dx, 2)", id(RuntimeFunction::GpuAvgpool), {"2", "", "", ""}, {1, 2, 4, 4, 2}},
      {"dc := Conv2d(dx, dk, 2, 1)", id(RuntimeFunction::GpuConv2d), {"2", "", "", "", ""},
       {1, 2, 4, 4, 3, 3, 3, 2, 1}},
      {"dx := BatchNorm(dx, dg, db)", id(RuntimeFunction::GpuBatchnorm), {"2", "", "", "", "", ""}, {1, 2, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    std::map<std::string, std::vector<std::int64_t>> stored;
    const auto lowered =
        testing::LowerFirstStatement(testing::ProgramOf(kDeclarations, c.statement), Publish, false,
                                     [&](const Analyzed& a) { stored = testing::StoredLiteralsOf(a); });
    const auto& call = CallOf(lowered, c.function);
    EXPECT_EQ(Literals(call), c.literals);
    ASSERT_FALSE(call.arguments.empty());
    EXPECT_EQ(stored[call.arguments.back()], c.facts);
  }
}

TEST(TensorImageLowering, OperandsKeepTheirOrder) {
  struct Case {
    const char* statement;
    const char* swapped;
    std::int64_t function;
  };
  // ChannelScale passes s before t, BatchNorm gain before bias, each variable in its own place.
  const Case cases[] = {
      {"img := ChannelScale(img, s, t)", "img := ChannelScale(img, t, s)", id(RuntimeFunction::TensorChannelScale)},
      {"bn := BatchNorm(bn, g16, b16)", "bn := BatchNorm(bn, b16, g16)", id(RuntimeFunction::TensorBatchnorm)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const auto plain = CallOf(Lower(c.statement), c.function).arguments;
    const auto swapped = CallOf(Lower(c.swapped), c.function).arguments;
    ASSERT_EQ(plain.size(), 6u);
    ASSERT_EQ(swapped.size(), 6u);
    EXPECT_NE(plain[2], plain[3]);
    EXPECT_EQ(plain[2], swapped[3]);
    EXPECT_EQ(plain[3], swapped[2]);
  }
  // Device variables are read, not released; a device operand an operation made is released
  // once the kernel has read it.
  EXPECT_TRUE(testing::Calls(Lower("dx := BatchNorm(dx, dg, db)"),
                                    {id(RuntimeFunction::GpuBatchnorm), id(RuntimeFunction::GpuAssignMoved)}));
  EXPECT_TRUE(testing::Calls(Lower("dp := MaxPool(dx + dx, 2)"),
                                    {id(RuntimeFunction::GpuMaxpool), id(RuntimeFunction::GpuRelease)}));
}

TEST(TensorImageLowering, TrackedImagesWaitForTheTape) {
  for (const char* statement : {"tp := MaxPool(tx, 2)", "tp := AvgPool(tx, 2)"}) {
    SCOPED_TRACE(statement);
    Analyzed a(testing::ProgramOf(kDeclarations, statement), testing::ProgramOptions(),
               ostel::platform::StringEncoding::Utf32, {}, nullptr, Publish);
    a.G().currentRoutine = a.Root();
    try {
      a.Statement(0)->Accept(a.G());
      ADD_FAILURE() << "lowered";
    } catch (const UnsupportedConstruct& stopped) {
      const std::string text = stopped.Diagnostic->Text();
      EXPECT_NE(text.find("11016"), std::string::npos) << text;
      EXPECT_NE(text.find("tape records"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace vorn::generator
