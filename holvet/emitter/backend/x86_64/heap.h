// The heap, region and defer lowerings, the bounds and nil checks and the dynamic-array
// operations. The operation lowering forwards to these; each follows the common frame (the
// source-line directive named after the quarvel operation and the instruction's labels on the
// first instruction appended, the token index on every one).
#pragma once

#include <cstdint>
#include <string>

#include "holvet/emitter/backend/seam.h"

namespace holvet::emitter::backend::x86_64 {

// Declares the functions that append x86-64 instructions for heap cells, cleanup registration,
// regions, checks and dynamic arrays. Most operands arrive as names whose homes, a frame slot or a
// register, were set up beforehand, while some checks and loads take a home directly. Results of
// runtime calls come back in rax, where a failing value branches to a cold guard stub.
void LowerAllocate(OperationContext& context, std::int64_t size, const std::string& destination, const Labels& labels,
                   std::int64_t index);
// The runtime's answer is examined in checked units: 0 and 2 each branch to their own failure.
void LowerDeallocate(OperationContext& context, const std::string& pointer, const Labels& labels, std::int64_t index);
void LowerRegisterProgramOwned(OperationContext& context, const std::string& value, const Labels& labels,
                               std::int64_t index);
void LowerRegisterActivationOwned(OperationContext& context, const std::string& first, const std::string& second,
                                  const Labels& labels, std::int64_t index);
void LowerRegisterActivationMarker(OperationContext& context, const std::string& value, std::int64_t marker,
                                   const Labels& labels, std::int64_t index);
// The argument order differs from the parameter order: first goes in rdi, value in rsi and second
// in rdx.
void LowerRegisterActivationTyped(OperationContext& context, const std::string& first, const std::string& second,
                                  std::int64_t value, const Labels& labels, std::int64_t index);
void LowerPopActivationCleanup(OperationContext& context, const std::string& first, const std::string& second,
                               const std::string& destination, const Labels& labels, std::int64_t index);
void LowerAllocateActivationRegion(OperationContext& context, std::int64_t size, const std::string& region,
                                   const std::string& destination, const Labels& labels, std::int64_t index);
void LowerAllocateProgramRegion(OperationContext& context, std::int64_t size, const std::string& destination,
                                const Labels& labels, std::int64_t index);
void LowerLoadProgramHead(OperationContext& context, const std::string& destination, const Labels& labels,
                          std::int64_t index);
void LowerRegisterProgramTyped(OperationContext& context, const std::string& value, const std::string& label,
                               const Labels& labels, std::int64_t index);
// An unchecked unit gets a lone nop, which still carries the labels.
void LowerBeginDisposeSubtree(OperationContext& context, const std::string& pointer, const Labels& labels,
                              std::int64_t index);

// A non-empty boundName takes precedence over constantBound. The comparison is unsigned, so one
// branch rejects both negative and too large indexes.
void LowerBoundsCheck(OperationContext& context, const std::string& indexName, std::int64_t constantBound,
                      const std::string& boundName, const Labels& labels, std::int64_t index);
// depthDifference counts the frame links followed before the home is read; 0 means the current
// frame.
void LowerNilCheck(OperationContext& context, const Home& pointer, std::int32_t depthDifference, const Labels& labels,
                   std::int64_t index);
// The first internal label marks the join that a zero length jumps to, past the runtime call.
void LowerAllocateDynamicArray(OperationContext& context, const TypeDescriptor* type, const std::string& length,
                               const std::string& region, const std::string& destination,
                               const Labels& internalLabels, const Labels& labels, std::int64_t index);
// wordOffset is in bytes. With indirect set the home holds the descriptor's address, otherwise the
// descriptor itself.
void LowerLoadDynamicArrayField(OperationContext& context, const Home& descriptor, std::int32_t depthDifference,
                                bool indirect, std::int64_t wordOffset, const std::string& destination,
                                const Labels& labels, std::int64_t index);

}  // namespace holvet::emitter::backend::x86_64
