// The image intrinsics over channels-first tensors [B, C, H, W]: convolution, max and average
// pooling, batch normalization, the channel statistics and the channel scale. Each hands the shapes
// it knows at compile time to one kernel through a facts block, on the host or the device by the
// image's placement; the kernel reads the element type only from its element code.
#include "ostel/platform/runtime.h"
#include "vorn/ast/expressions.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::TypeDescriptor;
using namespace tensor;

namespace {

// The integer literal the analyzer admitted at the argument position.
std::int64_t imageConstantValue(ast::IdentifierUse* use, std::size_t position) {
  const ast::LiteralUse* literal = asLiteralUse(intrinsicArgumentExpression(use, position));
  if (literal != nullptr) {
    auto [value, found] = ast::IntegerLiteralValue(literal);
    if (found) return value;
  }
  RaiseInternalError(kUnrecognizedIdentifierKind, "image constant of " + use->String());
}

// The sizes of the (unwrapped) image type's dimensions in order: B, C, H, W of an image, Cout, Cin,
// kh, kw of a weight stack.
std::vector<std::int64_t> imageDimensions(const TypeDescriptor* type) {
  std::vector<std::int64_t> sizes = staticSizes(type);
  if (sizes.size() < 4) RaiseInternalError(kUnrecognizedIdentifierKind, "image shape of " + type->String());
  return sizes;
}

// How a kernel's tracked result goes on the tape: its operation code (0: never recorded) and the
// facts that follow the operands' ids.
struct imageTapeRecord {
  std::int64_t code = 0;
  std::vector<std::int64_t> facts;
};

// The stride in the upper 32 bits, the padding in the lower ones.
std::int64_t packedStrideAndPadding(std::int64_t stride, std::int64_t padding) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(stride) << 32 |
                                   (static_cast<std::uint64_t>(padding) & 0xffffffffu));
}

// The facts block of B, C, H, W of the image argument, followed by the further facts.
const qi::Address* imageFacts(generator& g, ast::Block* block, ast::IdentifierUse* use,
                              std::vector<std::int64_t> further) {
  std::vector<std::int64_t> facts = imageDimensions(intrinsicArgumentExpression(use, 0)->DataType());
  facts.resize(4);
  facts.insert(facts.end(), further.begin(), further.end());
  return imageFactsBlock(g, block, facts, use->Index());
}

// One image kernel: the element code, then the operands (each by its data on the host, as
// evaluated on the device), the result and the facts. Inside a window a tracked result is then
// recorded over the same operands; a fresh device operand is released once the kernel and the
// tape have read it.
void emitImageKernel(generator& g, ast::Block* block, ast::IdentifierUse* use,
                     const std::vector<const qi::Address*>& arguments, std::size_t operandCount,
                     const TypeDescriptor* codeType, const qi::Address* facts, RuntimeFunction host,
                     RuntimeFunction device, const imageTapeRecord& record = {}) {
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = unwrapped(use->DataType());
  const qi::Address* temporary = resultTemporary(g, block, result);
  const qi::Address* code = int64Fact(g, block, tensorElementCode(elementOf(codeType)), token);
  const bool onDevice = isDeviceTensor(intrinsicArgumentExpression(use, 0)->DataType());
  std::vector<const qi::Address*> list{code};
  for (std::size_t i = 0; i < operandCount; ++i) {
    const qi::Address* operand = intrinsicArgument(use, arguments, i);
    const TypeDescriptor* type = unwrapped(intrinsicArgumentExpression(use, i)->DataType());
    list.push_back(onDevice ? operand : tensorOperandData(g, block, operand, type, token));
  }
  list.push_back(onDevice ? temporary : tensorOperandData(g, block, temporary, result, token));
  list.push_back(facts);
  if (onDevice) {
    emitDeviceCall(g, block, device, list, token);
  } else {
    g.emitRuntimeCall(block, runtimeId(host), list, nullptr, token);
  }
  if (record.code != 0) {
    std::vector<ast::Expression*> operands;
    std::vector<const qi::Address*> values;
    for (std::size_t i = 0; i < operandCount; ++i) {
      operands.push_back(intrinsicArgumentExpression(use, i));
      values.push_back(intrinsicArgument(use, arguments, i));
    }
    tape::recordTensorIntrinsic(g, block, use, record.code, operands, values, temporary, record.facts);
  }
  if (onDevice) {
    for (std::size_t i = 0; i < operandCount; ++i) {
      releaseFreshDeviceOperand(g, block, intrinsicArgumentExpression(use, i), intrinsicArgument(use, arguments, i),
                                token);
    }
  }
  g.storeExpressionResult(block, temporary);
}

void emitTensorPoolKernel(generator& g, ast::Block* block, ast::IdentifierUse* use,
                          const std::vector<const qi::Address*>& arguments, RuntimeFunction host,
                          std::int64_t tapeCode) {
  const std::int64_t window = imageConstantValue(use, 1);
  const qi::Address* facts = imageFacts(g, block, use, {window});
  const RuntimeFunction device =
      host == RuntimeFunction::TensorAvgpool ? RuntimeFunction::GpuAvgpool : RuntimeFunction::GpuMaxpool;
  // The pool's record has no second operand: -1 stands in its place, the window follows.
  emitImageKernel(g, block, use, arguments, 1, use->DataType(), facts, host, device, {tapeCode, {-1, window}});
}

void emitTensorChannelStatKernel(generator& g, ast::Block* block, ast::IdentifierUse* use,
                                 const std::vector<const qi::Address*>& arguments, RuntimeFunction host) {
  const qi::Address* facts = imageFacts(g, block, use, {});
  // The statistics run on the host only; the device form is never taken.
  emitImageKernel(g, block, use, arguments, 1, intrinsicArgumentExpression(use, 0)->DataType(), facts, host, host);
}

}  // namespace

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorConv2d) {
  (void)type;
  const std::vector<std::int64_t> kernel = imageDimensions(intrinsicArgumentExpression(use, 1)->DataType());
  const std::int64_t stride = imageConstantValue(use, 2);
  const std::int64_t padding = imageConstantValue(use, 3);
  // The weight stack's second size is the input's channel count and is not repeated.
  const qi::Address* facts = imageFacts(g, block, use, {kernel[0], kernel[2], kernel[3], stride, padding});
  emitImageKernel(g, block, use, arguments, 2, use->DataType(), facts, RuntimeFunction::TensorConv2d,
                  RuntimeFunction::GpuConv2d, {tape::kConv2dCode, {packedStrideAndPadding(stride, padding)}});
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorMaxPool) {
  (void)type;
  emitTensorPoolKernel(g, block, use, arguments, RuntimeFunction::TensorMaxpool, tape::kMaxPoolCode);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorAvgPool) {
  (void)type;
  emitTensorPoolKernel(g, block, use, arguments, RuntimeFunction::TensorAvgpool, tape::kAvgPoolCode);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorBatchNorm) {
  (void)type;
  const qi::Address* facts = imageFacts(g, block, use, {});
  emitImageKernel(g, block, use, arguments, 3, use->DataType(), facts, RuntimeFunction::TensorBatchnorm,
                  RuntimeFunction::GpuBatchnorm, {tape::kBatchNormCode, {}});
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorChannelMean) {
  (void)type;
  emitTensorChannelStatKernel(g, block, use, arguments, RuntimeFunction::TensorChannelMean);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorChannelVariance) {
  (void)type;
  emitTensorChannelStatKernel(g, block, use, arguments, RuntimeFunction::TensorChannelVariance);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorChannelScale) {
  (void)type;
  const qi::Address* facts = imageFacts(g, block, use, {});
  emitImageKernel(g, block, use, arguments, 3, intrinsicArgumentExpression(use, 0)->DataType(), facts,
                  RuntimeFunction::TensorChannelScale, RuntimeFunction::TensorChannelScale);
}

}  // namespace vorn::generator
