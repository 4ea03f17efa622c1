// A result across the call: the callee's return variable into the return registers or through the
// buffer whose address came in x8, the caller's receipt into its destination with the outgoing
// area given back, and the failure word from w15.
#include "holvet/emitter/backend/aarch64/function.h"
#include "ostel/support/error.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

// Moves a call's result between callee and caller in three separate operations. The callee's side
// loads its return variable into the result registers or copies it into the caller's buffer. The
// caller's side stores what arrived and then releases the outgoing argument area, and a third
// operation stores the failure word. Both sides derive the transport from the return location of
// an activation record through abi::returnTransport, which keeps them in agreement. The type picks
// the path, and a type or register count that fits no path is refused through the context.
[[noreturn]] void NotAFunction(const std::string& name) {
  ostel::support::RaisePanic(
      ostel::support::NewError("the callee '" + name + "' of a result receipt is not described by a function type"));
}

}  // namespace

// Tests the type from the simplest transport to the widest: empty aggregate, pointer or file,
// string, aggregate in registers, aggregate through the buffer, and last a scalar. Each path
// returns on its own. The code after a refusal counts on not being reached, since it goes on to
// use the type or the registers just checked.
void functionLowering::LoadReturnVariable(Context& context, const std::string& function, const std::string& variable,
                                          const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, "loadReturnVariable"), index);
  const placement::FunctionPlacement& placement = context.ResolveFunctionPlacement(function);
  const ReturnTransport result = abi::returnTransport(placement.ActivationRecord().ReturnLocation());
  const Home home = context.ResolveVariableHome(variable);
  const TypeDescriptor* type = SymbolType(context.SymbolTable(), variable);
  const TypeDescriptor* scalar = ScalarPrimitive(type);
  auto refuse = [&]() { context.FailDataTypeNotSupportedForLoadReturnVariableOperation(type); };
  // An aggregate of size 0 has no bytes to transport, so no load is emitted and no home is
  // resolved into a base and offset.
  if (IsAggregate(type) && type->Size() == 0) return;
  // Pointers and files are one 8-byte word and use x0 directly, without consulting the register
  // list of the transport.
  if (IsPointerOrFile(type)) {
    if (home.Kind == HomeKind::Register) {
      e.Append(Op::Mov, {RegOp(AReg::X0), RegOp(X(requireRegister(home.Register)))});
    } else {
      auto [offset, base] = requireStackHome(home);
      emitLoadRawIntegerChunk(e, 8, AReg::X0, base, offset);
    }
    return;
  }
  if (!scalar) {
    if (!type) refuse();
    if (type->IsBuiltInString()) {
      // A string needs two registers, the first for the data pointer and the second for the
      // length.
      if (result.Registers.size() < 2) refuse();
      auto [offset, base] = requireStackHome(home);
      const StringFields fields = StringFieldsOf(context.TypeRegistry());
      // Field widths and offsets come from the type registry. With the variable at base - 32 and
      // the length field at offset 8, the length is read from base - 24.
      model::OperandPtr data = e.addressableMemoryOperand(base, fields.DataBits, offset + fields.DataOffset);
      e.Append(Op::Ldr, {RegOp(registerWithSize(result.Registers[0], fields.DataBits)), data});
      model::OperandPtr length = e.addressableMemoryOperand(base, fields.LengthBits, offset + fields.LengthOffset);
      e.Append(Op::Ldr, {RegOp(registerWithSize(result.Registers[1], fields.LengthBits)), length});
      return;
    }
    // This test must precede the one for the hidden buffer: an aggregate that was given registers
    // travels in them.
    if (IsAggregate(type) && !result.Registers.empty()) {
      auto [offset, base] = requireStackHome(home);
      if (!emitLoadAggregateFromMemoryToRegisters(e, type, result.Registers, base, offset)) refuse();
      return;
    }
    if (IsAggregate(type) && result.Hidden) {
      auto [offset, base] = requireStackHome(home);
      const AReg buffer = X(result.HiddenRegister);
      // The buffer address is read back from the slot the activation record keeps for it, because
      // the body may have overwritten the incoming register. The start is a distance below the
      // base, hence the minus: a start of 24 reads from base - 24.
      emitLoadRawIntegerChunk(e, 8, buffer, base, -placement.ActivationRecord().HiddenReturnPointerStart());
      // Buffer and base both stay live throughout the copy, so the register that carries the
      // chunks must be neither.
      const AReg scratch = acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {buffer, base});
      if (!emitAggregateCopy(e, buffer, 0, base, offset, type->Size(), scratch)) refuse();
      return;
    }
    refuse();
  }
  // A scalar occupies exactly one register; an empty list or a longer one is refused before the
  // first entry is read.
  if (result.Registers.size() != 1) refuse();
  if (!emitLoadScalarAsTransportFromHome(e, scalar, scalar, result.Registers[0], home)) refuse();
}

// Resolves the destination first, then stores by type, then releases the area. The branches form
// one chain without early returns, so that every accepted type, even an empty one, reaches the
// release at the end.
void functionLowering::StoreReturnVariable(Context& context, const std::string& callee,
                                           const std::string& variadicCall, const qi::Address* destination,
                                           const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  // The failure word waits in w15 for the failure channel, which may come before or after.
  reservingScratchSupplier keepFailureWord(context, AReg::X15);
  // The emitter draws from the wrapper, not from the context, so scratch registers that the emit
  // helpers take through it avoid x15 as well.
  boundaryEmitter e(unit, &keepFailureWord, labels, OperationLocation(unit, index, "storeReturnVariable"), index);
  const TypeDescriptor* calleeType = SymbolType(context.SymbolTable(), callee);
  const auto* functionType = FunctionTypeOf(calleeType);
  if (!functionType) NotAFunction(callee);
  // The receipt reads the buffer, and releases the area, of the record the call was lowered by.
  const placement::FunctionPlacement& placement = context.ResolveFunctionPlacement(callee);
  // A variadic call has a placement of its own. Both the size of the area and the place of the
  // result must come from that one record, or the stack pointer would be moved by an amount the
  // call never took.
  const placement::ActivationRecordLayout& record =
      variadicCall.empty() ? placement.ActivationRecord()
                           : context.ResolveVariadicCallPlacement(variadicCall).ActivationRecord();
  const std::int64_t area = record.CallerSpilledParameterSize();
  const ReturnTransport result = abi::returnTransport(record.ReturnLocation());
  const TypeDescriptor* type = functionType->ReturnType();
  auto refuse = [&]() { context.FailDataTypeNotSupportedForStoreReturnVariableOperation(type); };
  Home home;
  // A named variable is accepted as destination for aggregates only; other destinations are
  // resolved as operands.
  if (destination->Variant == qi::Variant::Variable) {
    if (!IsAggregate(type)) refuse();
    home = context.ResolveVariableHome(destination->Name);
    // A static destination has no stack slot. Its address is loaded into a scratch register, and
    // the home is rewritten as offset 0 from that register, so the aggregate branches below can
    // treat it like a slot.
    if (home.Kind == HomeKind::StaticLabel) {
      const AReg u = acquireScratch(keepFailureWord, 64, RegisterClass::GeneralPurpose);
      loadReadOnlyDataAddress(e, u, std::string(home.Label));
      home = Home{HomeKind::StackSlot, 0, toBackendRegister(u), 0, {}};
    }
  } else {
    home = context.ResolveOperandHome(*destination);
  }
  const TypeDescriptor* scalar = ScalarPrimitive(type);
  // Comes first because the size is the only thing that matters here; the area is still released
  // below.
  if (IsAggregate(type) && type->Size() == 0) {
    // Nothing is received.
  } else if (IsPointerOrFile(type)) {
    if (home.Kind == HomeKind::Register) {
      e.Append(Op::Mov, {RegOp(X(requireRegister(home.Register))), RegOp(AReg::X0)});
    } else {
      auto [offset, base] = requireStackHome(home);
      emitStoreIntegerChunk(e, 8, AReg::X0, base, offset);
    }
  } else if (scalar) {
    if (result.Registers.size() != 1) refuse();
    if (!emitStoreScalarToHome(e, scalar, result.Registers[0], home)) refuse();
  } else if (type && type->IsBuiltInString()) {
    if (result.Registers.size() < 2) refuse();
    auto [offset, base] = requireStackHome(home);
    const StringFields fields = StringFieldsOf(context.TypeRegistry());
    emitStoreIntegerChunk(e, fields.DataBits / 8, result.Registers[0], base, offset + fields.DataOffset);
    emitStoreIntegerChunk(e, fields.LengthBits / 8, result.Registers[1], base, offset + fields.LengthOffset);
  } else if (IsAggregate(type) && !result.Registers.empty()) {
    auto [offset, base] = requireStackHome(home);
    if (!emitStoreAggregateFromRegistersToMemory(e, type, result.Registers, base, offset)) refuse();
  } else if (IsAggregate(type) && result.Hidden) {
    auto [offset, base] = requireStackHome(home);
    // The base may itself be the scratch register that holds a static address, so it must be
    // excluded along with the base of the buffer.
    const AReg scratch =
        acquireScratchExcluding(keepFailureWord, 64, RegisterClass::GeneralPurpose, {base, result.StorageBase});
    if (!emitAggregateCopy(e, base, offset, result.StorageBase, result.StorageOffset, type->Size(), scratch)) refuse();
  } else {
    refuse();
  }
  // The release comes after the result has been read, while the stack memory it may lie in is
  // still below no raised stack pointer. An area of 32 adds 32 to sp. For a procedure nothing is
  // released here.
  if (!calleeType->IsProcedure() && area > 0) adjustRegister(e, AReg::Sp, area);
}

// The callee is not consulted, since the failure word has the same register and type for every
// call: a 32-bit integer in w15, stored as an ordinary scalar into the temporary's home.
void functionLowering::StoreFailureChannel(Context& context, const std::string& /*callee*/,
                                           const std::string& destination, const Labels& labels,
                                           std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, "storeFailureChannel"), index);
  const TypeDescriptor* int32 = Int32Type(context);
  const Home home = context.ResolveTemporaryHome(destination);
  if (!emitStoreScalarToHome(e, int32, AReg::W15, home)) context.FailDataTypeNotSupportedForStoreReturnVariableOperation(int32);
}

}  // namespace holvet::emitter::backend::aarch64
