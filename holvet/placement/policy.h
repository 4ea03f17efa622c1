// Layout ABI policies: what register placement needs beyond the platform ABI. Which registers may
// serve as long-lived homes, which stay free as scratch for the emitter, how many scratch
// registers each quarvel operation may hold at once, and how each parameter and each result is
// classified for passing. Policies hold no mutable state and are cheap to make; placement makes
// one per unit, per function and per variadic call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "holvet/placement/placement.h"
#include "ostel/platform/abi.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/operation.h"

namespace holvet::placement {

// How one parameter is passed.
struct parameterABIPlacement {
  // All members absent when the parameter goes to the stack.
  ParameterCallerLocation callerLocation;
  // The type the value travels in; none for a zero-sized aggregate placed by the caller layout.
  const TypeDescriptor* transportType = nullptr;
  bool registerPassed = false;
  // A zero-sized aggregate: stack slots at the current offsets, no bytes.
  bool zeroSizedStackHome = false;
  std::int64_t generalPurposeDelta = 0;
  std::int64_t floatingPointDelta = 0;
  // Extra alignment of the stack slot, 0 when none.
  std::int64_t stackAlignment = 0;
};

// How a function's result is returned.
struct returnABIPlacement {
  placement::ReturnLocation location;
  // Size and alignment of the result's memory storage when it returns through memory, else 0.
  std::int64_t memoryByteSize = 0;
  std::int64_t memoryAlignment = 0;
  bool UsesHiddenReturnMemory() const { return memoryByteSize > 0; }
};

// The policy interface; operations in the order of its slots.
class layoutABI {
 public:
  virtual ~layoutABI() = default;
  virtual std::vector<RegisterName> CalleeSavedHomePool() const = 0;
  virtual std::vector<RegisterName> CallerSavedHomeEligible() const = 0;
  virtual std::vector<RegisterName> CallerSavedScratchPool() const = 0;
  virtual parameterABIPlacement ClassifyParameter(const TypeDescriptor* functionType,
                                                  const TypeDescriptor* parameterType, bool promote,
                                                  std::int64_t generalPurposeIndex,
                                                  std::int64_t floatingPointIndex) const = 0;
  virtual returnABIPlacement ClassifyReturn(const TypeDescriptor* functionType) const = 0;
  virtual std::vector<RegisterName> FloatingPointArgumentStagingRegisters() const = 0;
  virtual std::vector<RegisterName> FloatingPointCalleeSavedHomePool() const = 0;
  virtual std::vector<RegisterName> FloatingPointCallerSavedHomeEligible() const = 0;
  virtual std::int64_t FloatingPointScratchDemand(quarvel::intermediate::Operation operation) const = 0;
  virtual RegisterName FramePointerRegister() const = 0;
  virtual std::vector<RegisterName> GeneralPurposeArgumentStagingRegisters() const = 0;
  virtual std::int64_t GeneralPurposeScratchDemand(quarvel::intermediate::Operation operation) const = 0;
  virtual std::int64_t GeneralPurposeScratchHeadroom() const = 0;
  virtual bool IsCalleeSavedRegister(const RegisterName& name) const = 0;
  virtual bool NeedsAggregateBaseAnchors() const = 0;
  // General-purpose and floating-point parameter register counts.
  virtual std::pair<std::int64_t, std::int64_t> ParameterRegistersCount() const = 0;
  virtual std::int64_t PointerAlignment() const = 0;
  virtual std::int64_t PointerSize() const = 0;
  virtual std::int64_t ReserveHiddenReturnRegister(const TypeDescriptor* functionType,
                                                   std::int64_t generalPurposeIndex) const = 0;
  virtual std::int64_t StackAlignment() const = 0;
  virtual std::int64_t StackElementSize() const = 0;
  virtual RegisterName StackPointerRegister() const = 0;
  virtual const TypeDescriptor* TransportType(const TypeDescriptor* type, bool promote) const = 0;

  virtual const ostel::typesystem::TypeRegistry& TypeRegistry() const = 0;
  virtual const ostel::platform::Abi& Abi() const = 0;
};

// The policy of the registry's ABI: System V AMD64 or AAPCS64; any other kind raises 14006 with
// the ABI's name.
std::unique_ptr<layoutABI> newLayoutABI(const ostel::typesystem::TypeRegistry& registry);

// The AAPCS64 general-purpose scratch demand of an operation (6 for one outside its table).
std::int64_t AAPCS64GeneralPurposeScratchDemand(quarvel::intermediate::Operation operation);

}  // namespace holvet::placement
