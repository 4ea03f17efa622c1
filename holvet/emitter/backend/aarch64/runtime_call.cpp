// Runtime functions take their arguments in x0 … x7 one after another: integer-class values
// widened by their signedness, strings and aggregates by address, pointers by value. A string
// result arrives in x0 and x1. The functions that report failures take the call's source
// reference and the unit's source-context map after their own arguments.
#include "holvet/emitter/backend/aarch64/operations.h"
#include "ostel/platform/runtime.h"

#include <array>

namespace holvet::emitter::backend::aarch64 {

namespace {

using ostel::platform::RuntimeFunction;

// Lowers a call to a runtime function: arguments are loaded into consecutive registers, the
// failure position is added where the function takes one, the branch is emitted and the result is
// stored. The helpers choose between value and address by the operand's type and home. The word
// and failure-position helpers are also open to other lowerings that build such calls themselves.
// Registers are filled from x0 upwards, and the result must be stored right after the branch,
// while x0 and x1 still hold it.
constexpr std::array<AReg, 8> kArgumentRegisters = {AReg::X0, AReg::X1, AReg::X2, AReg::X3,
                                                      AReg::X4, AReg::X5, AReg::X6, AReg::X7};

// The checked access throws for an index past 7 instead of reading beyond the table; callers keep
// the index in range.
AReg ArgumentRegister(std::size_t i) { return kArgumentRegisters.at(i); }

// A pointer to an aggregate is itself one word and is passed by value, so pointers are ruled out
// first. A null type answers false.
bool IsRuntimeAggregateArgument(const TypeDescriptor* type) {
  return type && !type->IsPointer() && (IsAggregate(type) || type->IsBuiltInString());
}

// The word of a pointer or file home into the register.
void LoadHomeWord(boundaryEmitter& e, AReg destination, const Home& home) {
  if (home.Kind == HomeKind::Register) {
    e.Append(Op::Mov, {RegOp(X(destination)), RegOp(X(requireRegister(home.Register)))});
    return;
  }
  auto [offset, base] = requireStackHome(home);
  emitLoadRawIntegerChunk(e, 8, X(destination), base, offset);
}

// The order of the cases matters: string literals and named aggregates are handled before
// ResolveOperandHome, because they may live in static data and have no stack slot. What remains is
// an aggregate in a slot, a pointer word or an integer-class scalar.
void LoadArgument(OperationContext& context, boundaryEmitter& e, RuntimeFunction function,
                  const qi::Address& argument, AReg r) {
  const TypeDescriptor* type = argument.DataType;
  // The literal's value is used as the name of a read-only data label, so the argument is the
  // address of that label.
  if (argument.Variant == qi::Variant::Literal && type && type->IsBuiltInString()) {
    const auto* label = std::get_if<std::string>(&argument.Value.data());
    loadReadOnlyDataAddress(e, r, label ? *label : std::string());
    return;
  }
  if (argument.Variant == qi::Variant::Variable && IsRuntimeAggregateArgument(type)) {
    const Home home = context.ResolveVariableHome(argument.Name);
    if (home.Kind == HomeKind::StaticLabel) {
      loadReadOnlyDataAddress(e, r, std::string(home.Label));
    } else {
      auto [offset, base] = requireStackHome(home);
      emitAddressOfStackSlot(e, r, base, offset);
    }
    return;
  }
  const Home home = context.ResolveOperandHome(argument);
  if (IsRuntimeAggregateArgument(type)) {
    auto [offset, base] = requireStackHome(home);
    emitAddressOfStackSlot(e, r, base, offset);
    return;
  }
  if (IsPointerOrFile(type)) {
    LoadHomeWord(e, r, home);
    return;
  }
  // Only integer-class values travel in the general-purpose registers the runtime reads.
  const TypeDescriptor* scalar = ScalarPrimitive(type);
  // The conditions run left to right: the null test protects the test for a fraction, and the load
  // is emitted only once both have passed.
  if (!scalar || scalar->IsFractional() || !emitLoadScalarAsTransportFromHome(e, scalar, scalar, r, home)) {
    context.FailDataTypeNotSupportedRegisterPassingInCallOperation(RuntimeRoutine(function), type);
  }
  // Widens a signed value to the full register: 0xFFFFFFFF in w0, which is -1, becomes
  // 0xFFFFFFFFFFFFFFFF in x0. The extension copies bit 31, so it relies on a narrower value having
  // been extended to 32 bits by the load.
  if (scalar->IsSigned() && scalar->Size() < 8) e.Append(Op::Sxtw, {RegOp(X(r)), RegOp(W(r))});
}

// Mirrors LoadArgument for the way back, except that a string arrives by value in two registers,
// not by address, and that other aggregates are refused.
void StoreResult(OperationContext& context, boundaryEmitter& e, RuntimeFunction function, const qi::Address& result) {
  const TypeDescriptor* type = result.DataType;
  const Home home = context.ResolveOperandHome(result);
  if (type && type->IsBuiltInString()) {
    auto [offset, base] = requireStackHome(home);
    const StringFields f = StringFieldsOf(context.TypeRegistry());
    emitStoreIntegerChunk(e, f.DataBits / 8, AReg::X0, base, offset + f.DataOffset);
    emitStoreIntegerChunk(e, f.LengthBits / 8, AReg::X1, base, offset + f.LengthOffset);
    return;
  }
  if (IsPointerOrFile(type)) {
    // A false answer means the home could not take the word; requireStackHome is then called for
    // its check alone and its result is dropped.
    if (!emitStoreIntegerChunkToHome(e, 8, AReg::X0, home)) requireStackHome(home);
    return;
  }
  const TypeDescriptor* scalar = ScalarPrimitive(type);
  if (!scalar || scalar->IsFractional() || !emitStoreScalarToHome(e, scalar, AReg::X0, home)) {
    context.FailDataTypeNotSupportedRegisterPassingInCallOperation(RuntimeRoutine(function), type);
  }
}

}  // namespace

boundaryEmitter operationEmitter(OperationContext& context, const Labels& labels, std::string_view operation,
                                 std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  return boundaryEmitter(unit, &context, labels, OperationLocation(unit, index, operation), index);
}

std::string RuntimeRoutine(RuntimeFunction function) { return std::string(ostel::platform::GetRuntimeLabel(function)); }

void loadTemporaryWord(OperationContext& context, boundaryEmitter& e, AReg destination, const std::string& temporary) {
  LoadHomeWord(e, destination, context.ResolveTemporaryHome(temporary));
}

// The source is widened to its 64-bit name, so the caller may pass either view of the register.
void storeTemporaryWord(OperationContext& context, boundaryEmitter& e, const std::string& temporary, AReg source) {
  const Home home = context.ResolveTemporaryHome(temporary);
  if (!emitStoreIntegerChunkToHome(e, 8, X(source), home)) requireStackHome(home);
}

// Here n is the number of arguments already placed, so the pair takes the next two registers: with
// n = 2 the reference goes to x2 and the map to x3. It must be at most 6.
void appendFailurePositionArguments(OperationContext& context, boundaryEmitter& e, std::size_t n) {
  const AReg reference = ArgumentRegister(n);
  const AReg map = ArgumentRegister(n + 1);
  // Without a source-context map the runtime receives -1 as reference and 0 as map. With one, the
  // reference is the number under which this operation's index was registered.
  std::int64_t site = -1;
  if (context.IncludeSourceContextMap()) {
    site = context.RegisterRuntimeFailureSourceContext(e.Index());
    loadReadOnlyDataAddress(e, map, std::string(kSourceContextMapLabel));
  } else {
    e.Append(Op::Mov, {RegOp(map), ImmOp(0)});
  }
  loadImmediateIntegerLiteral(e, reference, site);
}

// Checks the argument count before any instruction is appended, then emits arguments, position,
// branch and result in that order.
void lowerCallRuntime(OperationContext& context, RuntimeFunction function,
                      const std::vector<const qi::Address*>& arguments, const qi::Address* result,
                      const Labels& labels, std::int64_t index) {
  const bool positioned = RuntimeFunctionCarriesFailurePosition(function);
  // Two of the eight registers are set aside for the position, which leaves six for the function's
  // own arguments.
  const std::size_t capacity = positioned ? kArgumentRegisters.size() - 2 : kArgumentRegisters.size();
  if (arguments.size() > capacity) {
    // Reports the first argument that does not fit; the test above guarantees that this element
    // exists.
    context.FailDataTypeNotSupportedRegisterPassingInCallOperation(RuntimeRoutine(function),
                                                                   arguments[capacity]->DataType);
  }
  boundaryEmitter e = operationEmitter(context, labels, "callRuntime", index);
  // No argument register is ever a home, so each is written in order without reading another.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    LoadArgument(context, e, function, *arguments[i], ArgumentRegister(i));
  }
  if (positioned) appendFailurePositionArguments(context, e, arguments.size());
  e.Append(Op::Bl, {LabelOp(RuntimeRoutine(function))});
  // A null or empty result address means the caller wants no value, and the result registers are
  // ignored.
  if (result && !result->IsEmpty()) StoreResult(context, e, function, *result);
}

}  // namespace holvet::emitter::backend::aarch64
