// The function lowering: both sides of a call under AAPCS64. Its operations live by family in
// call.cpp (the caller's side), frame.cpp (prologue and epilogue) and result.cpp (results and the
// failure channel).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holvet/emitter/backend/aarch64/internal.h"

namespace holvet::emitter::backend::aarch64 {

// Where a result travels: the return registers in order, the pointer return register, and for a
// result through memory the hidden-return register and the caller's storage.
struct ReturnTransport {
  std::vector<AReg> Registers;
  AReg PointerReturn = AReg::X0;
  bool Hidden = false;
  AReg HiddenRegister = AReg::None;
  AReg StorageBase = AReg::None;
  std::int64_t StorageOffset = 0;
};

// How an argument travels: its value type (the ABI transport, no promotion), the type it is
// passed as (promoted for the variable part of a variadic call) and whether it goes by reference,
// as a pointer to the caller's own copy.
struct ArgumentTransport {
  const TypeDescriptor* Value = nullptr;
  const TypeDescriptor* Passing = nullptr;
  bool ByReference = false;
};

// The AAPCS64 record over the unit's registry.
class abi {
 public:
  explicit abi(const ts::TypeRegistry* registry) : typeRegistry(registry) {}

  ArgumentTransport callArgumentTransport(const TypeDescriptor* type, bool dynamic) const;
  // One register for a register location, two for a pair, all of a set; none for a stack one.
  static std::vector<AReg> incomingParameterRegisters(const placement::ParameterCallerLocation& location);
  static ReturnTransport returnTransport(const placement::ReturnLocation& location);

  const ts::TypeRegistry* typeRegistry;
};

const ts::FunctionTypeDescriptor* FunctionTypeOf(const TypeDescriptor* type);
bool IsCFunction(const TypeDescriptor* type);
const TypeDescriptor* SymbolType(const qi::SymbolTable& symbols, const std::string& name);
const TypeDescriptor* Int32Type(Context& context);

class functionLowering final : public FunctionLowering {
 public:
  functionLowering(backend::Transport* transport, const ts::TypeRegistry* registry)
      : transport_(transport), abi_(registry) {}

  void CallFunction(Context& context, const std::string& callee, const std::string& variadicCall,
                    const std::vector<const qi::Address*>& arguments, std::int32_t depthDifference,
                    const Labels& labels, std::int64_t index) override;
  void CallIndirect(Context& context, const qi::Address* callee, const std::string& signature,
                    const std::vector<const qi::Address*>& arguments, const Labels& labels,
                    std::int64_t index) override;
  void Epilogue(Context& context, const Labels& labels, const std::string& function,
                const std::string& failureVariable, std::int64_t index) override;
  void LoadFunctionAddress(Context& context, const std::string& function, const qi::Address* destination,
                           const Labels& labels, std::int64_t index) override;
  void LoadReturnVariable(Context& context, const std::string& function, const std::string& variable,
                          const Labels& labels, std::int64_t index) override;
  void Prologue(Context& context, std::int32_t level, const Labels& labels, const std::string& function,
                bool local, std::int64_t index) override;
  void StoreFailureChannel(Context& context, const std::string& callee, const std::string& destination,
                           const Labels& labels, std::int64_t index) override;
  void StoreReturnVariable(Context& context, const std::string& callee, const std::string& variadicCall,
                           const qi::Address* destination, const Labels& labels, std::int64_t index) override;

 private:
  void lowerCall(Context& context, const std::string& callee, const std::string& variadicCall,
                 const std::vector<const qi::Address*>& arguments, std::int32_t depthDifference,
                 const qi::Address* calleePointer, const Labels& labels, std::int64_t index);
  void lowerArgument(Context& context, boundaryEmitter& e, const std::string& callee, const TypeDescriptor* calleeType,
                     const placement::ParameterCallerLocation& location, const TypeDescriptor* type, bool dynamic,
                     const Home& home, AReg scratch, const StringFields& fields);
  void spillRegisterPassedParameters(Context& context, const qi::SymbolPtr& function,
                                     const placement::FunctionPlacement& placement, boundaryEmitter& e);
  void zeroActivationRecordSlots(Context& context, std::int64_t bytes, const std::string& function,
                                 boundaryEmitter& e);

  // The function lowering keeps the transport it is given; its moves go through the emission
  // functions directly.
  backend::Transport* transport_;
  abi abi_;
};

// A null string data pointer becomes the empty string's own before a C function sees it.
void emitCBoundaryStringDataPresentation(boundaryEmitter& e, AReg reg, const StringFields& fields);
// The refusal that fits the caller location: 22050 for a stack slot, 22049 for a register pair,
// 22048 otherwise.
[[noreturn]] void failUnsupportedOutgoingArgumentTransport(Context& context, const std::string& callee,
                                                           const TypeDescriptor* type,
                                                           const placement::ParameterCallerLocation& location);

}  // namespace holvet::emitter::backend::aarch64
