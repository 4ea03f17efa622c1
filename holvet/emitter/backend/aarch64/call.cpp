// The caller's side of a call under AAPCS64: the outgoing stack area, each argument from its home
// to the place placement chose, the depth difference in w10 for a function of the program, the
// result buffer in x8, the transfer and, after a procedure, the area given back. Also the address
// of a function and the C-boundary presentation of a string's data pointer.
#include "holvet/emitter/backend/aarch64/function.h"
#include "holvet/placement/abi/abi.h"
#include "ostel/support/error.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using placement::ParameterCallerLocation;

Home HomeOf(Context& context, const qi::Address* address) {
  if (address->Variant == qi::Variant::Variable) return context.ResolveVariableHome(address->Name);
  return context.ResolveOperandHome(*address);
}

[[noreturn]] void NotAFunction(const std::string& name) {
  ostel::support::RaisePanic(
      ostel::support::NewError("the callee '" + name + "' of a call is not described by a function type"));
}

// The word of a pointer, a file or a dynamic array's data: loaded from a frame slot, moved from a
// register home.
void LoadWord(boundaryEmitter& e, AReg destination, const Home& home) {
  if (home.Kind == HomeKind::Register) {
    e.Append(Op::Mov, {RegOp(X(destination)), RegOp(X(requireRegister(home.Register)))});
    return;
  }
  auto [offset, base] = requireStackHome(home);
  emitLoadRawIntegerChunk(e, 8, destination, base, offset);
}

}  // namespace

const ts::FunctionTypeDescriptor* FunctionTypeOf(const TypeDescriptor* type) {
  return ts::AsInterface<ts::FunctionTypeDescriptor>(type);
}

bool IsCFunction(const TypeDescriptor* type) { return type && type->HasAnyOrigin(ts::DataTypeOrigin::C); }

const TypeDescriptor* SymbolType(const qi::SymbolTable& symbols, const std::string& name) {
  auto symbol = symbols.Lookup(name);
  return symbol ? symbol->DataType() : nullptr;
}

const TypeDescriptor* Int32Type(Context& context) { return context.TypeRegistry().BuiltInDataType("int32"); }

// ---- The ABI record ------------------------------------------------------------------------

ArgumentTransport abi::callArgumentTransport(const TypeDescriptor* type, bool dynamic) const {
  ArgumentTransport t;
  t.Value = typeRegistry->AbiTransport(type, false);
  // A composite passed by reference travels as the address of the caller's copy: no pointer type
  // needs to be made for it.
  if (placement::abi::RequiresAAPCS64IndirectCompositeParameter(type)) {
    t.ByReference = true;
    t.Passing = type;
  } else {
    t.Passing = dynamic ? typeRegistry->AbiTransport(type, true) : t.Value;
  }
  return t;
}

std::vector<AReg> abi::incomingParameterRegisters(const ParameterCallerLocation& location) {
  if (location.Register) return {requireRegister(location.Register->Register)};
  if (location.RegisterPair) {
    return {requireRegister(location.RegisterPair->First), requireRegister(location.RegisterPair->Second)};
  }
  if (location.RegisterSet) {
    std::vector<AReg> registers;
    for (const Register& reg : location.RegisterSet->Registers) registers.push_back(requireRegister(reg));
    return registers;
  }
  return {};
}

ReturnTransport abi::returnTransport(const placement::ReturnLocation& location) {
  ReturnTransport t;
  if (location.RegisterSet) {
    for (const Register& reg : location.RegisterSet->Registers) t.Registers.push_back(requireRegister(reg));
  }
  if (location.HiddenReturn) {
    t.Hidden = true;
    t.HiddenRegister = requireRegister(location.HiddenReturn->HiddenReturnRegister);
    t.StorageBase = requireRegister(location.HiddenReturn->Storage.BaseRegister);
    t.StorageOffset = location.HiddenReturn->Storage.Offset;
  }
  return t;
}

// ---- Calls ---------------------------------------------------------------------------------

void failUnsupportedOutgoingArgumentTransport(Context& context, const std::string& callee, const TypeDescriptor* type,
                                              const ParameterCallerLocation& location) {
  if (location.Stack) context.FailDataTypeNotSupportedActivationRecordPassingInCallOperation(callee, type);
  if (location.RegisterPair) context.FailDataTypeNotSupportedDoubleRegisterPassingInCallOperation(callee, type);
  context.FailDataTypeNotSupportedRegisterPassingInCallOperation(callee, type);
}

void emitCBoundaryStringDataPresentation(boundaryEmitter& e, AReg reg, const StringFields& fields) {
  const AReg r = X(reg);
  const std::string present = ".Lcstring.present." + std::to_string(e.Unit().InstructionCount());
  e.Append(Op::Cbnz, {RegOp(r), LabelOp(present)});
  loadReadOnlyDataAddress(e, r, elf::ToStringDescriptor("empty"));
  model::OperandPtr data = e.addressableMemoryOperand(r, fields.DataBits, fields.DataOffset);
  e.Append(Op::Ldr, {RegOp(registerWithSize(r, fields.DataBits)), data});
  e.AppendDirect(Op::Nop, {present}, {});
}

void functionLowering::CallFunction(Context& context, const std::string& callee, const std::string& variadicCall,
                                    const std::vector<const qi::Address*>& arguments, std::int32_t depthDifference,
                                    const Labels& labels, std::int64_t index) {
  lowerCall(context, callee, variadicCall, arguments, depthDifference, nullptr, labels, index);
}

void functionLowering::CallIndirect(Context& context, const qi::Address* callee, const std::string& signature,
                                    const std::vector<const qi::Address*>& arguments, const Labels& labels,
                                    std::int64_t index) {
  lowerCall(context, signature, "", arguments, 0, callee, labels, index);
}

void functionLowering::lowerCall(Context& context, const std::string& callee, const std::string& variadicCall,
                                 const std::vector<const qi::Address*>& arguments, std::int32_t depthDifference,
                                 const qi::Address* calleePointer, const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, calleePointer ? "callIndirect" : "call"),
                    index);
  const AReg s = acquireScratch(context, 64, RegisterClass::GeneralPurpose);
  const qi::SymbolTable& symbols = context.SymbolTable();
  auto symbol = symbols.Lookup(callee);
  const TypeDescriptor* calleeType = symbol ? symbol->DataType() : nullptr;
  const auto* functionType = FunctionTypeOf(calleeType);
  if (!functionType) NotAFunction(callee);
  static const std::vector<std::string> kNoParameters;
  const std::vector<std::string>& parameterNames = symbol->Content() && symbol->Content()->Function
                                                       ? symbol->Content()->Function->ParameterNames
                                                       : kNoParameters;
  const placement::FunctionPlacement& placement = context.ResolveFunctionPlacement(callee);
  const placement::VariadicCallPlacement* variadic =
      variadicCall.empty() ? nullptr : &context.ResolveVariadicCallPlacement(variadicCall);
  std::vector<qi::SymbolPtr> dynamicParameters;
  if (variadic) {
    if (auto call = symbols.Lookup(variadicCall); call && call->Content() && call->Content()->VariadicCall) {
      dynamicParameters = call->Content()->VariadicCall->DynamicParameters;
    }
  }
  const placement::ActivationRecordLayout& record =
      variadic ? variadic->ActivationRecord() : placement.ActivationRecord();
  const std::int64_t area = record.CallerSpilledParameterSize();
  const ReturnTransport result = abi::returnTransport(record.ReturnLocation());

  if (area > 0) adjustRegister(e, AReg::Sp, -area);

  bool anyString = false;
  for (const qi::Address* argument : arguments) anyString = anyString || (argument->DataType && argument->DataType->IsBuiltInString());
  const StringFields fields = anyString ? StringFieldsOf(context.TypeRegistry()) : StringFields{};
  static const ParameterCallerLocation kNowhere;
  const std::size_t named = parameterNames.size();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const TypeDescriptor* type = arguments[i]->DataType;
    bool dynamic = false;
    const ParameterCallerLocation* location = &kNowhere;
    if (i < named) {
      if (auto parameter = symbols.Lookup(parameterNames[i])) {
        type = parameter->DataType();
        dynamic = functionType->IsVariadic() && parameter->Content() && parameter->Content()->Parameter &&
                  parameter->Content()->Parameter->Dynamic;
      }
      location = &placement.ParameterCallerLocation(parameterNames[i]);
    } else {
      const std::size_t d = i - named;
      if (d < dynamicParameters.size() && dynamicParameters[d]) {
        type = dynamicParameters[d]->DataType();
        const auto& content = dynamicParameters[d]->Content();
        dynamic = functionType->IsVariadic() && (!content || !content->Parameter || content->Parameter->Dynamic);
      } else {
        dynamic = functionType->IsVariadic();
      }
      if (variadic) location = &variadic->DynamicParameterCallerLocation(static_cast<std::int64_t>(d));
    }
    lowerArgument(context, e, callee, calleeType, *location, type, dynamic, HomeOf(context, arguments[i]), s, fields);
  }
  // The depth difference is written after the last use of the staging register, which may be x10.
  if (!calleePointer && symbol &&
      (symbol->EntryKind() == qi::EntryKind::Function || symbol->EntryKind() == qi::EntryKind::Procedure)) {
    e.Append(Op::Mov, {RegOp(AReg::W10), ImmOp(depthDifference)});
  }
  if (calleeType->IsFunction() && result.Hidden) {
    emitAddressOfStackSlot(e, result.HiddenRegister, result.StorageBase, result.StorageOffset);
  }
  if (calleePointer) {
    const Home home = context.ResolveOperandHome(*calleePointer);
    LoadWord(e, s, home);
    e.Append(Op::Blr, {RegOp(s)});
  } else {
    e.Append(Op::Bl, {LabelOp(callee)});
  }
  // After a function the area stays until the result's receipt, which reads the buffer in it.
  if (calleeType->IsProcedure() && area > 0) adjustRegister(e, AReg::Sp, area);
}

void functionLowering::lowerArgument(Context& context, boundaryEmitter& e, const std::string& callee,
                                     const TypeDescriptor* calleeType, const ParameterCallerLocation& location,
                                     const TypeDescriptor* type, bool dynamic, const Home& home, AReg s,
                                     const StringFields& fields) {
  const ArgumentTransport transport = abi_.callArgumentTransport(type, dynamic);
  const bool toC = IsCFunction(calleeType);
  const bool cStringArray = toC && ts::IsDynamicStringArrayType(type);
  const bool valuePrimitive = PrimitiveOf(transport.Value) != nullptr;
  const bool isString = type && type->IsBuiltInString();
  auto refuse = [&]() { failUnsupportedOutgoingArgumentTransport(context, callee, type, location); };
  if (location.Register) {
    const AReg r = requireRegister(location.Register->Register);
    if (cStringArray || IsPointerOrFile(type)) {
      LoadWord(e, r, home);
    } else if (transport.ByReference && IsAggregate(type)) {
      auto [offset, base] = requireStackHome(home);
      emitAddressOfStackSlot(e, r, base, offset);
    } else if (!valuePrimitive && isString) {
      auto [offset, base] = requireStackHome(home);
      model::OperandPtr data = e.addressableMemoryOperand(base, fields.DataBits, offset + fields.DataOffset);
      e.Append(Op::Ldr, {RegOp(registerWithSize(r, fields.DataBits)), data});
      emitCBoundaryStringDataPresentation(e, r, fields);
    } else if (!valuePrimitive && IsAggregate(type)) {
      auto [offset, base] = requireStackHome(home);
      const AReg registers[] = {r};
      if (!emitLoadAggregateFromMemoryToRegisters(e, type, registers, base, offset)) refuse();
    } else if (valuePrimitive) {
      if (!emitLoadScalarAsTransportFromHome(e, transport.Value, transport.Passing, r, home)) refuse();
    } else {
      refuse();
    }
    return;
  }
  if (location.RegisterPair || location.RegisterSet) {
    const std::vector<AReg> registers = abi::incomingParameterRegisters(location);
    if (isString) {
      if (registers.size() < 2) refuse();
      auto [offset, base] = requireStackHome(home);
      model::OperandPtr data = e.addressableMemoryOperand(base, fields.DataBits, offset + fields.DataOffset);
      e.Append(Op::Ldr, {RegOp(registerWithSize(registers[0], fields.DataBits)), data});
      model::OperandPtr length = e.addressableMemoryOperand(base, fields.LengthBits, offset + fields.LengthOffset);
      e.Append(Op::Ldr, {RegOp(registerWithSize(registers[1], fields.LengthBits)), length});
    } else if (IsAggregate(type)) {
      auto [offset, base] = requireStackHome(home);
      if (!emitLoadAggregateFromMemoryToRegisters(e, type, registers, base, offset)) refuse();
    } else {
      refuse();
    }
    return;
  }
  if (location.Stack) {
    const AReg z = requireRegister(location.Stack->BaseRegister);
    const std::int64_t off = location.Stack->Offset;
    if (cStringArray || IsPointerOrFile(type)) {
      LoadWord(e, s, home);
      emitStoreIntegerChunk(e, 8, s, z, off);
    } else if (transport.ByReference && IsAggregate(type)) {
      auto [offset, base] = requireStackHome(home);
      emitAddressOfStackSlot(e, s, base, offset);
      emitStoreIntegerChunk(e, 8, s, z, off);
    } else if (valuePrimitive) {
      const AReg through = transport.Passing && transport.Passing->IsFractional() ? AReg::D16 : s;
      if (!emitLoadScalarAsTransportFromHome(e, transport.Value, transport.Passing, through, home)) refuse();
      if (!emitStoreScalar(e, transport.Passing, through, z, off)) refuse();
    } else if (isString && toC) {
      auto [offset, base] = requireStackHome(home);
      model::OperandPtr data = e.addressableMemoryOperand(base, fields.DataBits, offset + fields.DataOffset);
      e.Append(Op::Ldr, {RegOp(registerWithSize(s, fields.DataBits)), data});
      emitCBoundaryStringDataPresentation(e, s, fields);
      emitStoreIntegerChunk(e, fields.DataBits / 8, s, z, off + fields.DataOffset);
    } else if (isString) {
      auto [offset, base] = requireStackHome(home);
      model::OperandPtr data = e.addressableMemoryOperand(base, fields.DataBits, offset + fields.DataOffset);
      e.Append(Op::Ldr, {RegOp(registerWithSize(s, fields.DataBits)), data});
      emitStoreIntegerChunk(e, fields.DataBits / 8, s, z, off + fields.DataOffset);
      const AReg s2 = acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {s});
      model::OperandPtr length = e.addressableMemoryOperand(base, fields.LengthBits, offset + fields.LengthOffset);
      e.Append(Op::Ldr, {RegOp(registerWithSize(s2, fields.LengthBits)), length});
      emitStoreIntegerChunk(e, fields.LengthBits / 8, s2, z, off + fields.LengthOffset);
    } else if (IsAggregate(type)) {
      auto [offset, base] = requireStackHome(home);
      // A stack-bound aggregate is at most 32 bytes (a larger one goes by reference): unrolled
      // through the staging register, the call holds no more scratch registers than it declares.
      emitUnrolledAggregateCopy(e, z, off, base, offset, type->Size(), s);
    } else {
      refuse();
    }
    return;
  }
  // An argument without a place moves nowhere.
}

void functionLowering::LoadFunctionAddress(Context& context, const std::string& function,
                                           const qi::Address* destination, const Labels& labels,
                                           std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, "loadFunctionAddress"), index);
  const AReg s = acquireScratch(context, 64, RegisterClass::GeneralPurpose);
  emitLabelAddressLoad(e, s, function);
  const Home home = HomeOf(context, destination);
  if (home.Kind == HomeKind::Register) {
    e.Append(Op::Mov, {RegOp(X(requireRegister(home.Register))), RegOp(s)});
  } else {
    auto [offset, base] = requireStackHome(home);
    emitStoreIntegerChunk(e, 8, s, base, offset);
  }
}

std::unique_ptr<FunctionLowering> NewFunctionLowering(backend::Transport* transport,
                                                      const ostel::typesystem::TypeRegistry* typeRegistry) {
  return std::make_unique<functionLowering>(transport, typeRegistry);
}

}  // namespace holvet::emitter::backend::aarch64
