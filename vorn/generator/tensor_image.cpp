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

// A tracked result is recorded on the tape, which is not lowered yet.
void refuseImageTapeRecord(generator& g, ast::IdentifierUse* use) {
  if (isTracked(use->DataType())) g.stop(use, "tape records");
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
// evaluated on the device), the result and the facts. A fresh device operand is released once the
// kernel has read it.
void emitImageKernel(generator& g, ast::Block* block, ast::IdentifierUse* use,
                     const std::vector<const qi::Address*>& arguments, std::size_t operandCount,
                     const TypeDescriptor* codeType, const qi::Address* facts, RuntimeFunction host,
                     RuntimeFunction device) {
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
    for (std::size_t i = 0; i < operandCount; ++i) {
      releaseFreshDeviceOperand(g, block, intrinsicArgumentExpression(use, i), intrinsicArgument(use, arguments, i),
                                token);
    }
  } else {
    g.emitRuntimeCall(block, runtimeId(host), list, nullptr, token);
  }
  g.storeExpressionResult(block, temporary);
}

void emitTensorPoolKernel(generator& g, ast::Block* block, ast::IdentifierUse* use,
                          const std::vector<const qi::Address*>& arguments, RuntimeFunction host) {
  refuseImageTapeRecord(g, use);
  const qi::Address* facts = imageFacts(g, block, use, {imageConstantValue(use, 1)});
  const RuntimeFunction device =
      host == RuntimeFunction::TensorAvgpool ? RuntimeFunction::GpuAvgpool : RuntimeFunction::GpuMaxpool;
  emitImageKernel(g, block, use, arguments, 1, use->DataType(), facts, host, device);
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
  refuseImageTapeRecord(g, use);
  const std::vector<std::int64_t> kernel = imageDimensions(intrinsicArgumentExpression(use, 1)->DataType());
  // The weight stack's second size is the input's channel count and is not repeated.
  const qi::Address* facts = imageFacts(
      g, block, use, {kernel[0], kernel[2], kernel[3], imageConstantValue(use, 2), imageConstantValue(use, 3)});
  emitImageKernel(g, block, use, arguments, 2, use->DataType(), facts, RuntimeFunction::TensorConv2d,
                  RuntimeFunction::GpuConv2d);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorMaxPool) {
  (void)type;
  emitTensorPoolKernel(g, block, use, arguments, RuntimeFunction::TensorMaxpool);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorAvgPool) {
  (void)type;
  emitTensorPoolKernel(g, block, use, arguments, RuntimeFunction::TensorAvgpool);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorBatchNorm) {
  (void)type;
  refuseImageTapeRecord(g, use);
  const qi::Address* facts = imageFacts(g, block, use, {});
  emitImageKernel(g, block, use, arguments, 3, use->DataType(), facts, RuntimeFunction::TensorBatchnorm,
                  RuntimeFunction::GpuBatchnorm);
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
