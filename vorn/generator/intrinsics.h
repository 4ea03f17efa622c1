// The intrinsic emitters: each lowers one kind of built-in call inline, with the signature the
// emitter table holds. A value-returning emitter leaves exactly its result on the expression stack;
// the others leave the stack as they found it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ostel/typesystem/intrinsic.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

#define VORN_GENERATOR_INTRINSIC_EMITTER(name)                                                      \
  void name(generator& g, ast::Block* block, ast::IdentifierUse* use,                             \
            const ostel::typesystem::FunctionTypeDescriptor* type, const std::vector<const qi::Address*>& arguments)

// Length, bound and ordinal intrinsics (intrinsic_bounds.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicLength);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicCapacity);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicRows);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicColumns);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicHigh);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicLow);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicSizeOf);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicSucc);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicPred);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicInc);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicDec);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicOrd);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicChr);
// Growth intrinsics (intrinsic_growth.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicAppend);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicReserve);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicResize);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicClear);
// Conversion and view intrinsics (intrinsic_conversions.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicToString);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicPart);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicSpan);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicHash);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicCount);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicEnumName);
// Failure and bit-scan intrinsics (intrinsic_failures.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicAssert);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicPanic);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicFailureTraceDepth);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicFailureTracePrint);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicNextOne);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicNextZero);
// Task intrinsics (intrinsic_tasks.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicYield);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTaskCancelled);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicScopeDeadline);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicScopeTimedOut);
// Tensor intrinsics and the device transfers (tensor_intrinsics.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorDot);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorTranspose);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorGather);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorReshape);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicToDevice);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicToHost);
// The spreads (tensor_spreads.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorRowSpread);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorColumnSpread);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorSliceSpread);
// Image intrinsics (tensor_image.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorConv2d);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorMaxPool);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorAvgPool);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorBatchNorm);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorChannelMean);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorChannelVariance);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorChannelScale);
// Sums and the widening product (tensor_reduce.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorSum);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicWideningProduct);
// The tape's Backward and Gradient (tape.cpp).
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTapeBackward);
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTapeGradient);

// The words of string, dynamic array and matrix descriptors, by byte offset.
constexpr std::int64_t kDataWord = 0;
constexpr std::int64_t kLengthWord = 8;
constexpr std::int64_t kCapacityWord = 16;
constexpr std::int64_t kRegionHeadWord = 24;
constexpr std::int64_t kColumnWord = 32;

// The evaluated argument at the position; an internal error when the call has none there.
const qi::Address* intrinsicArgument(ast::IdentifierUse* use, const std::vector<const qi::Address*>& arguments,
                                     std::size_t position);
// The argument's expression in the tree; an internal error when the call has none there.
ast::Expression* intrinsicArgumentExpression(ast::IdentifierUse* use, std::size_t position);
// The value a pointer argument points to.
const ostel::typesystem::TypeDescriptor* intrinsicPointedType(ast::IdentifierUse* use, const qi::Address* pointer);
// An integer literal value of the type's signedness.
qi::Value integerValueOf(const ostel::typesystem::TypeDescriptor* type, std::int64_t value);
// Whether the type is the registry's string buffer record.
bool isStringBufferType(ast::Block* block, const ostel::typesystem::TypeDescriptor* type);

// Raises 11038 naming the first kind from 1 on that the table has no emitter for.
void checkIntrinsicEmitterTable(const std::array<IntrinsicEmitter, ostel::typesystem::kIntrinsicKindCount>& table);
// Puts the built emitters into the table over the stops of the kinds that still wait for their
// lowering.
void installIntrinsicEmitters(std::array<IntrinsicEmitter, ostel::typesystem::kIntrinsicKindCount>& table);

}  // namespace vorn::generator
