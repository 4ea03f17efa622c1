// The operation lowering's runtime-facing families, each in a translation unit of its own: runtime
// calls (runtime_call.cpp), heap cells, regions and the cleanup registries (heap.cpp), the bounds
// and nil checks and the dynamic arrays (checks.cpp), and pointer offsets, task spawning and
// generator opening (tasks.cpp). The operation lowering forwards to these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holvet/emitter/backend/aarch64/internal.h"
#include "ostel/platform/platform.h"

namespace holvet::emitter::backend::aarch64 {

// The emitter of one operation over the context's unit: its labels and the location directive
// commented with the operation's name on the first instruction.
boundaryEmitter operationEmitter(OperationContext& context, const Labels& labels, std::string_view operation,
                                 std::int64_t index);

// ---- Runtime calls -------------------------------------------------------------------------

// The source reference into argument register n and the address of the unit's source-context map
// (0 without the map) into register n + 1: the two arguments after a failure-position function's
// own n.
void appendFailurePositionArguments(OperationContext& context, boundaryEmitter& e, std::size_t n);

// The runtime function's name, as the unit's runtime routines and archives define it.
std::string RuntimeRoutine(ostel::platform::RuntimeFunction function);

// A temporary's word into the register: ldr from a frame slot, mov from a register home.
void loadTemporaryWord(OperationContext& context, boundaryEmitter& e, AReg destination, const std::string& temporary);
// x0 (or another register) into a temporary's home as a word.
void storeTemporaryWord(OperationContext& context, boundaryEmitter& e, const std::string& temporary, AReg source);

void lowerCallRuntime(OperationContext& context, ostel::platform::RuntimeFunction function,
                      const std::vector<const qi::Address*>& arguments, const qi::Address* result,
                      const Labels& labels, std::int64_t index);

// ---- Heap cells, regions and cleanup registries --------------------------------------------

void lowerAllocate(OperationContext& context, std::int64_t size, const std::string& result, const Labels& labels,
                   std::int64_t index);
void lowerDeallocate(OperationContext& context, const std::string& pointer, const Labels& labels, std::int64_t index);
void lowerRegisterProgramOwned(OperationContext& context, const std::string& pointer, const Labels& labels,
                               std::int64_t index);
void lowerRegisterActivationOwned(OperationContext& context, const std::string& head, const std::string& pointer,
                                  const Labels& labels, std::int64_t index);
void lowerRegisterActivationMarker(OperationContext& context, const std::string& head, std::int64_t marker,
                                   const Labels& labels, std::int64_t index);
void lowerRegisterActivationTyped(OperationContext& context, const std::string& head, const std::string& pointer,
                                  std::int64_t marker, const Labels& labels, std::int64_t index);
void lowerPopActivationCleanup(OperationContext& context, const std::string& head, const std::string& slot,
                               const std::string& result, const Labels& labels, std::int64_t index);
void lowerAllocateActivationRegion(OperationContext& context, std::int64_t size, const std::string& region,
                                   const std::string& result, const Labels& labels, std::int64_t index);
void lowerAllocateProgramRegion(OperationContext& context, std::int64_t size, const std::string& result,
                                const Labels& labels, std::int64_t index);
void lowerLoadProgramHead(OperationContext& context, const std::string& result, const Labels& labels,
                          std::int64_t index);
void lowerRegisterProgramTyped(OperationContext& context, const std::string& pointer, const std::string& routine,
                               const Labels& labels, std::int64_t index);
void lowerBeginDisposeSubtree(OperationContext& context, const std::string& pointer, const Labels& labels,
                              std::int64_t index);

// ---- Checks and dynamic arrays -------------------------------------------------------------

void lowerBoundsCheck(OperationContext& context, const std::string& indexTemporary, std::int64_t literalBound,
                      const std::string& boundTemporary, const Labels& labels, std::int64_t index);
void lowerNilCheck(OperationContext& context, const Home& pointer, std::int32_t depthDifference, const Labels& labels,
                   std::int64_t index);
void lowerAllocateDynamicArray(OperationContext& context, const TypeDescriptor* type, const std::string& count,
                               const std::string& region, const std::string& descriptor, const Labels& internal,
                               const Labels& labels, std::int64_t index);
void lowerLoadDynamicArrayField(OperationContext& context, const Home& descriptor, std::int32_t depthDifference,
                                bool indirect, std::int64_t fieldOffset, const std::string& result,
                                const Labels& labels, std::int64_t index);

// ---- Pointer offsets, tasks and generators -------------------------------------------------

void lowerPointerOffset(OperationContext& context, const TypeDescriptor* pointerType, const TypeDescriptor* offsetType,
                        const std::string& pointer, const std::string& offset, const std::string& result,
                        const Labels& labels, std::int64_t index);
void lowerTaskSchedule(OperationContext& context, const std::string& body, const std::string& argumentBlock,
                       const std::string& scope, const Labels& labels, std::int64_t index);
void lowerGeneratorOpen(OperationContext& context, const std::string& body, const std::string& argumentBlock,
                        const qi::Address* result, const Labels& labels, std::int64_t index);

}  // namespace holvet::emitter::backend::aarch64
