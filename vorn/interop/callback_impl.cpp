// Callback slots: a parameter through which the program hands one of its routines to a C library.
// The parameter itself is the pointer-sized value the library receives; the routine's C shape is
// the slot's signature.
#include "vorn/interop/error.h"
#include "vorn/interop/resolver_impl.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

// Checks the parameter's type, the slot class, the userdata index, the parameters and the return
// type in that order, and returns the first error. The parameter must carry a callback contract,
// as it is dereferenced without a test; parameterIndex is its own position in the function.
Result<ts::CallbackSlot> resolveCallbackSlot(const LibraryContractEntry& library, contractTypeResolver& resolver,
                                             const FunctionContract& function, const ParameterContract& parameter,
                                             std::int64_t parameterIndex, const ts::TypeDescriptor* parameterType) {
  const CallbackSlotContract& callback = *parameter.Callback;
  const auto* pointer = parameterType && parameterType->IsPointer()
                            ? ts::AsInterface<ts::PointerTypeDescriptor>(parameterType)
                            : nullptr;
  // Only a pointer to void is accepted. A missing type and a type that is no pointer end in the
  // same error.
  if (!pointer || !ts::IsVoidType(pointer->ValueType())) {
    return NewInteropError(kCallbackSlotNeedsVoidPointer, nullptr, parameter.Name, function.LanguageName,
                           library.Name);
  }
  ts::CallbackSlot slot;
  slot.Name = parameter.Name;
  // Surrounding blanks are ignored but case is not: "Registered" is refused. The error shows the
  // text as it was written.
  const std::string_view slotClass = TrimText(callback.Class);
  if (slotClass == "registered") {
    slot.Class = ts::CallbackSlotClass::Registered;
  } else if (slotClass == "during_call") {
    slot.Class = ts::CallbackSlotClass::DuringCall;
  } else {
    return NewInteropError(kInvalidCallbackSlotClass, nullptr, callback.Class, parameter.Name, function.LanguageName,
                           library.Name);
  }
  if (callback.UserdataIndex) {
    const std::int64_t index = *callback.UserdataIndex;
    const auto count = static_cast<std::int64_t>(function.Parameters.size());
    // The index counts from 0 and must name another parameter of the same function. With four
    // parameters and the slot at 1, the values 0, 2 and 3 pass, while -1, 1 and 4 fail. This test
    // must come first, since it guards the element access below.
    const bool sibling = index >= 0 && index < count && index != parameterIndex;
    // The decision rests on the kind written in the contract, not on a resolved type, and here
    // case is ignored.
    const bool pointerSibling =
        sibling && (TrimmedEqualFold(function.Parameters[static_cast<std::size_t>(index)].Type.Kind, "pointer") ||
                    TrimmedEqualFold(function.Parameters[static_cast<std::size_t>(index)].Type.Kind, "const_pointer"));
    if (!pointerSibling) {
      return NewInteropError(kInvalidUserdataIndex, nullptr, index, parameter.Name, function.LanguageName,
                             library.Name);
    }
    slot.UserdataIndex = index;
  }
  ts::FunctionParameters parameters;
  for (const auto& p : callback.Parameters) {
    // An absent mode means by value, the only mode a callback's parameter can have.
    const std::string_view mode = TrimText(p.PassingMode);
    if (!mode.empty() && mode != "call_by_value") {
      return NewInteropError(kUnsupportedPassingMode, nullptr, p.PassingMode, p.Name, function.LanguageName,
                             library.Name);
    }
    auto type = resolveContractTypeReference(resolver, library, function.LanguageName, &p.Type, false);
    if (!type) return type.Err();
    parameters.push_back(ts::NewFunctionParameter(resolver.Arena(), *type, ts::ParameterPassingMode::ByValue));
  }
  // A return type without a kind stands for a callback that returns nothing.
  const ts::TypeDescriptor* result = ts::VoidType();
  if (!TrimText(callback.ReturnType.Kind).empty()) {
    auto type = resolveContractTypeReference(resolver, library, function.LanguageName, &callback.ReturnType, true);
    if (!type) return type.Err();
    result = *type;
  }
  // Built last because it takes over the parameter list, and in the same arena that was used for
  // the parameters. The resolver's ABI becomes part of the signature.
  slot.Signature = ts::NewCallbackTypeDescriptor(resolver.Arena(), std::move(parameters), result,
                                                 ts::DataTypeOrigin::External, resolver.Abi());
  return slot;
}

}  // namespace vorn::interop
