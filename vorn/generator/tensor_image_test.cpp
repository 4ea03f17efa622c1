// The image intrinsics on analyzed sources: the kernel each statement calls, its arguments in
// order and the facts block it fills, on the host and on the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ostel/platform/runtime.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"
#include "vorn/generator/tensor_calls_test.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using testing::Analyzed;
using testing::CallOf;
using testing::Literals;

using testing::id;

// One header serves every case, so the result variables must already have the shape their
// statement yields. For the convolutions that is floor((size + 2 * padding - kernel) / stride) +
// 1: size 32 with kernel 5 and padding 2 stays 32 at stride 1 (conv) and becomes floor(31 / 2) + 1
// = 16 at stride 2 (strided), while dx with kernel 3, stride 2 and padding 1 gives floor(3 / 2) +
// 1 = 2 (dc). A further intrinsic needs its name both in the imp line and in Publish.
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
    "    tx : tracked tensor[1, 2, 4, 4] of float32; tp : tracked tensor[1, 2, 2, 2] of float32;\n"
    "    tk : tracked tensor[3, 2, 3, 3] of float32; tc : tracked tensor[1, 3, 2, 2] of float32;\n"
    "    tg, tb : tracked vector[2] of float32; tn : tracked tensor[1, 2, 4, 4] of float32;\n"
    "    tdx : tracked tensor[1, 2, 4, 4] of float32 on gpu; tdp : tracked tensor[1, 2, 2, 2] of float32 on gpu;\n";

// Ties each name the sources import from std to the key of its intrinsic. It is handed over as a
// callback because the views have to go into the Analyzed that each case builds for itself.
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

// Enough for checks that look at the calls alone; a case that also needs the stored literals or
// the instruction stream calls LowerFirstStatement itself with an inspecting callback.
testing::Lowered Lower(const std::string& statement) {
  return testing::LowerFirstStatement(testing::ProgramOf(kDeclarations, statement), Publish);
}

// Calls imageFactsBlock directly, so the operations compared are those of the block alone; the
// statement s := t only gives the analysis a complete program.
TEST(TensorImageLowering, FactsBlockCellsAreWrittenInOrder) {
  Analyzed a(testing::ProgramOf(kDeclarations, "s := t"), testing::ProgramOptions(),
             ostel::platform::StringEncoding::Utf32, {}, nullptr, Publish);
  // No statement is being lowered at this point, so the test sets the current routine itself
  // before it calls into the generator.
  a.G().currentRoutine = a.Root();
  const qi::Address* facts = tensor::imageFactsBlock(a.G(), a.Root(), {1, 2, 4, 4, 2}, 0);
  // Five facts of 8 bytes each.
  EXPECT_EQ(facts->DataType->Size(), 40);
  std::vector<std::string> expected;
  // A cell takes two literal copies and one store, so five cells give 15 operations. The whole
  // sequence is compared, so an extra operation fails as well as a missing one.
  for (int cell = 0; cell < 5; ++cell) expected.insert(expected.end(), {"copyLiteral", "copyLiteral", "storeArrayElement"});
  EXPECT_EQ(a.Operations(), expected);
}

// Each case fixes both halves of a call: the literals in its argument list and the numbers stored
// in the block that its last argument names. Code, result and facts make three arguments and the
// operands come on top, which gives 4 for a pool, 5 for Conv2d and 6 for BatchNorm.
TEST(TensorImageLowering, KernelsTakeCodeOperandsResultAndFacts) {
  struct Case {
    const char* statement;
    std::int64_t function;
    std::vector<std::string> literals;  // of the kernel call, "" for an address
    std::vector<std::int64_t> facts;
  };
  // The leading literal is the element code, 2 in the float32 cases and 3 in the float64 ones. The
  // facts of the first convolution read 8, 3, 32, 32 for the image, 16, 5, 5 for the weights, then
  // 1, 2 for stride and padding; the weights' own channel count 3 is left out.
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
    // The stored literals are read from the Analyzed, which this test sees only inside the
    // callback, so they are copied out there.
    const auto lowered =
        testing::LowerFirstStatement(testing::ProgramOf(kDeclarations, c.statement), Publish, false,
                                     [&](const Analyzed& a) { stored = testing::StoredLiteralsOf(a); });
    const auto& call = CallOf(lowered, c.function);
    EXPECT_EQ(Literals(call), c.literals);
    // Calling back() on an empty list is undefined, so the test stops here if the call has no
    // arguments.
    ASSERT_FALSE(call.arguments.empty());
    // The address of the facts block is also the key its cells were collected under, which links
    // the call to the numbers it passes.
    EXPECT_EQ(stored[call.arguments.back()], c.facts);
  }
}

// Compares each statement with a twin whose two vectors are exchanged. Both vectors have the same
// type, so a mix-up would not show in the literals or the facts.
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
    // Argument 0 is the code, 1 the image, 2 and 3 the two vectors, 4 the result and 5 the facts.
    // The two lowerings are separate, so the comparison relies on equal declarations giving a
    // variable the same address name in both.
    const auto plain = CallOf(Lower(c.statement), c.function).arguments;
    const auto swapped = CallOf(Lower(c.swapped), c.function).arguments;
    ASSERT_EQ(plain.size(), 6u);
    ASSERT_EQ(swapped.size(), 6u);
    // Without this check the two below would also hold if both places carried one and the same
    // address.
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

TEST(TensorImageLowering, TrackedImagesRecordOnTheTape) {
  struct Case {
    const char* statement;
    std::vector<const char*> operands;  // registered before the image's own record, then the destination
    // The packed code comes first: 8066 is 31 * 256 + 130 for Conv2d, and the pools and BatchNorm
    // follow with 32, 33 and 34 in place of 31. Conv2d's fourth entry packs stride 2 above padding
    // 1, which makes 8589934593. A pool has -1 where a second operand would be, then its window.
    std::vector<std::string> literals;  // of the ternary record, "" for an address
    // The rank leads and the sizes follow, so 4, 1, 3, 2, 2 describes [1, 3, 2, 2].
    std::vector<std::int64_t> shape;    // the result's shape array
  };
  // A float32 rank-4 result has the tag 2 + 128; the operation code sits above it from bit 8.
  const std::vector<Case> cases = {
      {"tape tc := Conv2d(tx, tk, 2, 1) end", {"tx", "tk", "tc"}, {"8066", "", "", std::to_string((2LL << 32) + 1), "", ""},
       {4, 1, 3, 2, 2}},
      {"tape tp := MaxPool(tx, 2) end", {"tx", "tp"}, {"8322", "", "-1", "2", "", ""}, {4, 1, 2, 2, 2}},
      {"tape tp := AvgPool(tx, 2) end", {"tx", "tp"}, {"8578", "", "-1", "2", "", ""}, {4, 1, 2, 2, 2}},
      {"tape tn := BatchNorm(tx, tg, tb) end", {"tx", "tg", "tb", "tn"}, {"8834", "", "", "", "", ""}, {4, 1, 2, 4, 4}},
  };
  const std::int64_t operand = id(RuntimeFunction::TapeTensorOperand);
  const std::int64_t ternary = id(RuntimeFunction::TapeTensorTernary);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    std::map<std::string, std::vector<std::int64_t>> stored;
    // A later store to the same companion replaces the earlier one, so the map ends up with the
    // last id each companion received.
    std::map<std::string, std::string> idStores;  // companion -> stored temporary
    std::vector<std::string> companions;          // of the case's variables, in its order
    const auto lowered = testing::LowerFirstStatement(
        testing::ProgramOf(kDeclarations, c.statement), Publish, false, [&](const Analyzed& a) {
          stored = testing::StoredLiteralsOf(a);
          for (const char* name : c.operands) {
            // The order of the case's list is kept, so companions[i] belongs to operand i and the
            // last entry to the destination.
            companions.push_back(getIntermediateCodeNameFromAbstractSyntaxSymbol(a.Find(name)->Symbol()) + ".id");
          }
          for (auto* i : a.Stream()) {
            const auto& q = i->Quadruple;
            if (q.Operation == qi::Operation::StoreVariable && q.Result->Name.ends_with(".id")) {
              idStores[q.Result->Name] = q.Arg1->Name;
            }
          }
        });
    // The kernel, then each operand in argument order, then the record; each answer goes back
    // into its variable's id companion.
    const std::size_t operands = c.operands.size() - 1;
    const auto& calls = lowered.calls;
    // The kernel is found by its function number, which relies on the numbers of both pools lying
    // between those of TensorConv2d and TensorBatchnorm.
    const auto kernel = std::find_if(calls.begin(), calls.end(), [](const testing::Call& call) {
      return call.function >= id(RuntimeFunction::TensorConv2d) && call.function <= id(RuntimeFunction::TensorBatchnorm);
    });
    ASSERT_NE(kernel, calls.end());
    // Kernel, operand registrations and record fill operands + 2 calls in a row, and this check
    // keeps the indexing below inside the list. BatchNorm has three operands, so its record is
    // kernel[4] and five calls are needed.
    ASSERT_GE(calls.end() - kernel, static_cast<std::ptrdiff_t>(operands + 2));
    const auto& record = kernel[static_cast<std::ptrdiff_t>(operands) + 1];
    ASSERT_EQ(record.function, ternary);
    EXPECT_EQ(Literals(record), c.literals);
    for (std::size_t i = 0; i < operands; ++i) {
      const auto& registered = kernel[static_cast<std::ptrdiff_t>(i) + 1];
      ASSERT_EQ(registered.function, operand);
      // Argument 0 of the kernel is the element code, so operand i sits at i + 1; the record has
      // the same offset because its packed code comes first. The id answered by the registration
      // must reach both the record and the variable's companion.
      EXPECT_EQ(registered.arguments[1], kernel->arguments[i + 1]) << c.operands[i];
      EXPECT_EQ(record.arguments[i + 1], registered.answer) << c.operands[i];
      EXPECT_EQ(idStores[companions[i]], registered.answer) << c.operands[i];
    }
    EXPECT_EQ(idStores[companions.back()], record.answer);
    // An id stored for a variable outside the case would make the map larger than the list.
    EXPECT_EQ(idStores.size(), companions.size());
    // The record reads the kernel's result and describes it by its shape array.
    EXPECT_EQ(record.arguments[4], kernel->arguments[operands + 1]);
    EXPECT_EQ(stored[record.arguments[5]], c.shape);

    // Outside a window the kernel runs alone.
    std::string outside = c.statement;
    // Cuts the 5 characters of the leading "tape " and the 4 of the trailing " end", 9 in all,
    // which leaves the bare assignment.
    outside = outside.substr(5, outside.size() - 9);
    for (auto f : testing::Functions(Lower(outside))) EXPECT_TRUE(f < 116 || f > 127) << outside;
  }
  // On the device the tape reads a fresh operand before it is released; the tag has bit 64.
  const auto device = Lower("tape tdp := MaxPool(tdx + tdx, 2) end");
  EXPECT_TRUE(testing::Calls(device, {id(RuntimeFunction::GpuMaxpool), operand, ternary, id(RuntimeFunction::GpuRelease)}));
  // 8386 is 32 * 256 + 128 + 64 + 2, the 8322 of the host MaxPool with 64 added for the device.
  EXPECT_EQ(Literals(CallOf(device, ternary))[0], "8386");
}

}  // namespace
}  // namespace vorn::generator
