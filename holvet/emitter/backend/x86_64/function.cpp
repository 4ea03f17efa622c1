// Both sides of the System V calling sequence: the caller's argument staging, call, result and
// failure-code receipt, and the callee's prologue with parameter spilling, its return value and
// its epilogue.
#include "holvet/emitter/backend/physical/physical.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

namespace ts = ostel::typesystem;
using ostel::platform::GetRuntimeLabel;
using ostel::platform::OutputKind;
using ostel::platform::RuntimeFunction;
using placement::FunctionPlacement;
using placement::ParameterCallerLocation;
using placement::ReturnLocation;

// Where a result travels: the return registers in order, the pointer return register, and for a
// result returned through memory the hidden return register and the caller's storage.
struct ReturnTransport {
  // The placement's own list (or an empty one), not a copy.
  const std::vector<Register>& Registers;
  // Pointer and file results use this register whatever the placement's list says. For a result
  // through memory the callee also loads the address of the storage into it.
  Register PointerReturn;
  // Consulted for aggregates, and only when the register list is empty.
  bool Hidden = false;
  Register HiddenRegister;
  // Base and offset address the storage from the caller's side. The callee does not use them: it
  // goes through the pointer it received and saved in its own frame.
  Register StorageBase;
  std::int64_t StorageOffset = 0;
};

// The System V ABI record over the registry's tables.
class abi {
 public:
  explicit abi(const ts::TypeRegistry* registry) : registry_(registry) {
    // The tables, when the registry has them, decide the register; without them rax stays.
    if (const auto& tables = registry_->Abi()) pointerReturn_ = Register(tables->PointerReturnRegister());
  }

  // The physical scalar type and the transport type of an argument; the dynamic flag gives the
  // promotions of a variadic C argument.
  std::pair<const TypeDescriptor*, const TypeDescriptor*> callArgumentTransport(const TypeDescriptor* type,
                                                                                bool dynamic) const {
    // For a fixed argument both members are the same type, so the move converts nothing. They can
    // differ only for a dynamic one, where the first tells how to read the value and the second
    // how to pass it.
    const TypeDescriptor* scalar = registry_->AbiTransport(type, false);
    return {scalar, dynamic ? registry_->AbiTransport(type, true) : scalar};
  }

  // Gives one register, or a pair in passing order. The list is empty for a stack or register-set
  // location, so callers must rule those out before they index it.
  static std::vector<Register> incomingParameterRegisters(const ParameterCallerLocation& location) {
    if (location.Register) return {location.Register->Register};
    if (location.RegisterPair) {
      return {location.RegisterPair->First, location.RegisterPair->Second};
    }
    return {};
  }

  ReturnTransport returnTransport(const ReturnLocation& location) const {
    // The result holds a reference to the list, so the empty one has to outlive this call; a local
    // vector would leave it dangling.
    static const std::vector<Register> kNoRegisters;
    ReturnTransport t{location.RegisterSet ? location.RegisterSet->Registers : kNoRegisters, pointerReturn_, false, {}, {}, 0};
    if (location.HiddenReturn) {
      t.Hidden = true;
      t.HiddenRegister = location.HiddenReturn->HiddenReturnRegister;
      t.StorageBase = location.HiddenReturn->Storage.BaseRegister;
      t.StorageOffset = location.HiddenReturn->Storage.Offset;
    }
    return t;
  }

 private:
  const ts::TypeRegistry* registry_;
  // Interned once: every result receipt names it.
  Register pointerReturn_{"rax"};
};

// A transport context that keeps one register out of every scratch request: the prologue of a
// nested function holds the static-link operand in r10 until rt.create_static_link has run.
class reservingContext final : public TransportContext {
 public:
  reservingContext(TransportContext& inner, Register reserved) : inner_(inner), reserved_(std::move(reserved)) {}

  backend::AssemblyCodeUnit& AssemblyCodeUnit() override { return inner_.AssemblyCodeUnit(); }
  Register AcquireScratchRegister(OperandSize size, RegisterClass c) override {
    // Requests without exclusions also go through the excluding form, since that is where the
    // reserved register is added. Passing them straight to the inner context could hand out the
    // reserved register.
    return AcquireScratchRegisterExcluding(size, c, {});
  }
  Register AcquireScratchRegisterExcluding(OperandSize size, RegisterClass c,
                                           const std::vector<Register>& excluded) override {
    return inner_.AcquireScratchRegisterExcluding(size, c, With(excluded));
  }
  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass c) override {
    return AcquireScratchRegisterPairExcluding(size, c, {});
  }
  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass c,
                                                                    const std::vector<Register>& excluded) override {
    return inner_.AcquireScratchRegisterPairExcluding(size, c, With(excluded));
  }
  [[noreturn]] void FailInvalidAggregateSizeForAggregateCopyOperation(std::int64_t size) override {
    inner_.FailInvalidAggregateSizeForAggregateCopyOperation(size);
  }
  [[noreturn]] void FailInvalidDestinationRegisterForAggregateCopyOperation(const Register& reg) override {
    inner_.FailInvalidDestinationRegisterForAggregateCopyOperation(reg);
  }
  [[noreturn]] void FailInvalidSourceRegisterForAggregateCopyOperation(const Register& reg) override {
    inner_.FailInvalidSourceRegisterForAggregateCopyOperation(reg);
  }
  [[noreturn]] void FailUnsupportedScratchRegisterOrOperandSizeSelection(const Register& reg,
                                                                         OperandSize size) override {
    inner_.FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, size);
  }

 private:
  // Takes its argument by value, so the caller's exclusion list is not changed when the reserved
  // register is appended.
  std::vector<Register> With(std::vector<Register> excluded) const {
    excluded.push_back(reserved_);
    return excluded;
  }

  // Borrowed: the wrapper must not outlive the context it wraps. Prologue keeps it in a block
  // around the parameter spills.
  TransportContext& inner_;
  Register reserved_;
};

const ts::FunctionTypeDescriptor* FunctionTypeOf(const TypeDescriptor* type) {
  return ts::AsInterface<ts::FunctionTypeDescriptor>(type);
}

// Null when the type is not a function type. StoreReturnVariable then falls back on the type of
// the result operand.
const TypeDescriptor* ReturnTypeOf(const TypeDescriptor* type) {
  const auto* function = FunctionTypeOf(type);
  return function ? function->ReturnType() : nullptr;
}

bool IsCFunction(const TypeDescriptor* type) { return type && type->HasAnyOrigin(ts::DataTypeOrigin::C); }

// Procedures answer false. The distinction also decides who frees a call's stack area: lowerCall
// for a procedure, StoreReturnVariable for a function.
bool ReturnsValue(const TypeDescriptor* type) { return type && type->IsFunction(); }

// Named variables have their homes recorded by name; the other operand kinds are resolved from the
// address itself.
Home HomeOf(Context& context, const qi::Address* address) {
  if (address->Variant == qi::Variant::Variable) return context.ResolveVariableHome(address->Name);
  return context.ResolveOperandHome(*address);
}

// The physical scalar of a result: the type when primitive, else its resolved scalar when there
// is one, else the type.
const TypeDescriptor* PhysicalScalar(const TypeDescriptor* type) {
  if (!type || type->IsPrimitive()) return type;
  auto [scalar, found] = physical::ResolveScalarType(type);
  return found ? scalar : type;
}

// On the caller's side lowerCall places the arguments and calls, StoreFailureChannel takes the
// failure code from r11d, and StoreReturnVariable takes the result and frees the stack area. On
// the callee's side Prologue builds the frame, LoadReturnVariable fills the return registers and
// Epilogue puts the failure code in r11d and leaves. The two sides share no state but the
// placement, so a change to where one side puts a value needs the same change in the other.
class functionLowering final : public FunctionLowering {
 public:
  functionLowering(backend::Transport* transport, const ts::TypeRegistry* registry)
      : transport_(transport), abi_(registry) {}

  void CallFunction(Context& context, const std::string& callee, const std::string& variadicCall,
                    const std::vector<const qi::Address*>& arguments, std::int32_t staticLinkOperand,
                    const Labels& labels, std::int64_t index) override {
    lowerCall(context, callee, variadicCall, arguments, staticLinkOperand, nullptr, labels, index);
  }

  void CallIndirect(Context& context, const qi::Address* functionPointer, const std::string& signature,
                    const std::vector<const qi::Address*>& arguments, const Labels& labels,
                    std::int64_t index) override {
    // The signature's symbol stands in for the callee: it supplies the parameter types and the
    // placement, while the pointer supplies the target. The static-link operand 0 is not emitted,
    // since lowerCall loads r10d for direct calls alone.
    lowerCall(context, signature, "", arguments, 0, functionPointer, labels, index);
  }

  void Epilogue(Context& context, const Labels& labels, const std::string& function,
                const std::string& failureCodeVariable, std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    const FunctionPlacement& placement = context.ResolveFunctionPlacement(function);
    const auto& frame = placement.ActivationRecord();
    Emission e(unit, labels, std::nullopt, index);
    // The failure code is read first, while the frame and the callee-saved registers still hold
    // this function's values. Its home may be one of the registers restored below, and restoring
    // it earlier would return the caller's value instead.
    if (!failureCodeVariable.empty()) {
      Home home = context.ResolveVariableHome(failureCodeVariable);
      if (home.Kind == HomeKind::Register) {
        auto view = View(home.Register, 32);
        if (!view) context.FailDataTypeNotSupportedForStoreReturnVariableOperation(Int32(context));
        e.Append("mov", {Reg("r11d"), Reg(*view)});
      } else {
        auto [offset, base] = requireStackHome(home);
        e.Append("mov", {Reg("r11d"), Mem(base, 32, offset)});
      }
    }
    const std::int64_t s = frame.StaticLinkStart();
    std::vector<std::string> saved = frame.CalleeSavedRegisters();
    // The epilogue-begin row must appear once, on the first instruction that undoes the frame.
    // That is the first register restore, or the move to rsp when there are none.
    DirectiveOption begin = unit.Location(index, elf::Debugger::EpilogueBegin, {});
    bool located = false;
    // Restores in reverse order of saving. The test before the decrement lets the unsigned index
    // reach 0 without wrapping. The slots match those in Prologue: with s 8, index 0 is at rbp-16
    // and index 1 at rbp-24.
    for (std::size_t i = saved.size(); i-- > 0;) {
      Register reg(saved[i]);
      if (!located) {
        e.AppendWith("mov", {Reg(reg), Mem("rbp", 64, -s - 8 * static_cast<std::int64_t>(i + 1))}, begin);
        located = true;
      } else {
        e.Append("mov", {Reg(reg), Mem("rbp", 64, -s - 8 * static_cast<std::int64_t>(i + 1))});
      }
    }
    if (!located) {
      // Taking rsp from rbp drops the whole frame whatever its size, and also works for a function
      // that reserved none. The restores have to come before it, as their slots lie below rbp.
      e.AppendWith("mov", {Reg("rsp"), Reg("rbp")}, begin);
    } else {
      e.Append("mov", {Reg("rsp"), Reg("rbp")});
    }
    e.Append("pop", {Reg("rbp")});
    e.AppendWith("ret", {}, elf::NewCfiEndProcedure());
    // The size directive goes after ret, because it measures the function from its label to this
    // point.
    unit.LastInstruction()->AppendDirective(elf::NewSizeStartEndLabel(function));
  }

  void LoadFunctionAddress(Context& context, const std::string& function, const qi::Address* destination,
                           const Labels& labels, std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    DirectiveOption directive = SourceLocation(unit, index, elf::Debugger::SourceLine, "loadFunctionAddress");
    // The address passes through a scratch register because lea cannot write to memory and the
    // destination may be a stack slot.
    Register s = context.AcquireScratchRegister(OperandSize::Qword, RegisterClass::GeneralPurpose);
    Home home = HomeOf(context, destination);
    Emission e(unit, labels, std::move(directive), index);
    e.Append("lea", {Reg(s), RipSymbol(function)});
    e.Append("mov", {HomeOperand(home, OperandSize::Qword), Reg(s)});
  }

  // Runs before Epilogue, which gives up the frame the variable is read from. The branches are
  // tried in the same order as in StoreResult, which receives the value in the caller; a type that
  // took different branches on the two sides would be returned in one place and looked for in
  // another.
  void LoadReturnVariable(Context& context, const std::string& function, const std::string& variable,
                          const Labels& labels, std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    DirectiveOption directive = SourceLocation(unit, index, elf::Debugger::SourceLine, "loadReturnVariable");
    const FunctionPlacement& placement = context.ResolveFunctionPlacement(function);
    ReturnTransport rt = abi_.returnTransport(placement.ActivationRecord().ReturnLocation());
    Home home = context.ResolveVariableHome(variable);
    const TypeDescriptor* type = VariableType(context, variable);
    const TypeDescriptor* scalar = PhysicalScalar(type);
    Emission e(unit, labels, std::move(directive), index);
    // An aggregate of size zero has no bytes to return, so no register is loaded.
    if (IsAggregate(type) && type->Size() == 0) return;
    // Tested before the scalar branches so that these types use the pointer return register and
    // not the placement's list.
    if (IsPointerOrFile(type)) {
      e.Append("mov", {Reg(rt.PointerReturn), HomeOperand(home, OperandSize::Qword)});
      return;
    }
    const bool scalarPrimitive = scalar && scalar->IsPrimitive();
    // The register's name alone is not enough: the scalar must also classify as floating point.
    // Otherwise control goes on to the branches below.
    if ((scalarPrimitive || type->IsBuiltInString()) && rt.Registers.size() == 1 && IsXmmName(rt.Registers[0])) {
      ScalarClass c = ClassifyPhysicalScalarRegisterType(scalar);
      if (c.Classified && c.Class == RegisterClass::FloatingPoint) {
        e.Append(c.Bits == 32 ? Mnemonic("movss") : Mnemonic("movsd"),
                 {Reg(rt.Registers[0]), HomeOperand(home, static_cast<OperandSize>(c.Bits))});
        return;
      }
    }
    // A string travels as two words, its data pointer in the first register and its length in the
    // second. The widths and offsets come from the registry's string layout.
    if (type->IsBuiltInString() && rt.Registers.size() == 2) {
      auto [offset, base] = requireStackHome(home);
      StringFields f = StringFieldsOf(context.TypeRegistry());
      e.Append("mov", {Reg(rt.Registers[0]), Mem(base, f.DataBits, offset + f.DataOffset)});
      e.Append("mov", {Reg(rt.Registers[1]), Mem(base, f.LengthBits, offset + f.LengthOffset)});
      return;
    }
    if (scalarPrimitive && rt.Registers.size() == 1) {
      if (home.Kind == HomeKind::Register) {
        ScalarClass c = ClassifyPhysicalScalarRegisterType(scalar);
        // A variable held in a register is copied with a plain mov, which works between
        // general-purpose registers only, so another class is refused.
        if (!c.Classified || c.Class != RegisterClass::GeneralPurpose) {
          context.FailDataTypeNotSupportedForLoadReturnVariableOperation(type);
        }
        e.Append("mov", {RequireViewOperandOf(context, rt.Registers[0], c.Bits),
                         RequireViewOperandOf(context, home.Register, c.Bits)});
        return;
      }
      auto [offset, base] = requireStackHome(home);
      // Take hands over the labels and the source row still waiting in the emission, so that they
      // go on the first instruction the transport writes. Later branches that call the transport
      // follow the same pattern.
      auto pending = e.Take();
      if (!transport_->LoadPhysicalScalarToRegister(context, scalar, rt.Registers[0], base, offset, pending.first,
                                                    pending.second, index)) {
        context.FailDataTypeNotSupportedForLoadReturnVariableOperation(type);
      }
      return;
    }
    if (IsAggregate(type) && !rt.Registers.empty()) {
      auto [offset, base] = requireStackHome(home);
      auto pending = e.Take();
      if (!transport_->LoadAggregateFromMemoryToRegisters(context, type, rt.Registers, base, offset, pending.first,
                                                          pending.second, index)) {
        context.FailDataTypeNotSupportedForLoadReturnVariableOperation(type);
      }
      return;
    }
    if (IsAggregate(type) && rt.Hidden) {
      auto [offset, base] = requireStackHome(home);
      // The caller's pointer arrived in rdi, which the body is free to overwrite, so it is read
      // back from the slot where Prologue saved it. It is loaded into the pointer return register,
      // where System V callers expect the address of a result returned in memory.
      const std::int64_t hidden = placement.ActivationRecord().HiddenReturnPointerStart();
      e.Append("mov", {Reg(rt.PointerReturn), Mem(base, 64, -hidden)});
      transport_->AggregateCopy(context, rt.PointerReturn, 0, base, offset, type->Size(), {}, std::nullopt, index);
      return;
    }
    context.FailDataTypeNotSupportedForLoadReturnVariableOperation(type);
  }

  // The order matters. Incoming registers are saved before the clearing loop and the runtime call
  // can overwrite them, and the static link is made last because it is a call. Labels and the
  // symbol directives go on the push, so the function's name is its first instruction.
  void Prologue(Context& context, std::int32_t depth, const Labels& labels, const std::string& function,
                bool declareLocal, std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    const FunctionPlacement& placement = context.ResolveFunctionPlacement(function);
    const auto& frame = placement.ActivationRecord();
    unit.ActivateFunctionFile(function);
    DirectiveOption declaration = unit.DeclarationLocation(function, index, elf::Debugger::SourceLine, {"prologue"});
    Emission e(unit, {}, std::nullopt, index);
    // The directives are made for these instructions alone: they are handed over, not copied.
    // The two instructions are appended as every lowering's are, their codes known when compiled.
    AssemblyCodeUnitAdapter* adapter = e.Adapter();
    {
      Labels pushLabels(labels);
      const SelectorOperand rbp[] = {Reg("rbp")};
      backend::Instruction& push = e.AppendOutside("push", pushLabels, rbp);
      if (declareLocal) AttachDirective(push, adapter, elf::NewLocal(function));
      AttachDirective(push, adapter, elf::NewTypeFunction(function));
      AttachDirective(push, adapter, elf::NewCfiStartProcedure());
      AttachDirective(push, adapter, std::move(declaration));
    }
    {
      Labels none;
      const SelectorOperand frame[] = {Reg("rbp"), Reg("rsp")};
      backend::Instruction& mov = e.AppendOutside("mov", none, frame);
      // The first two directives describe the stack after the push: the CFA is 16 bytes above rsp
      // and the old rbp lies at CFA-16. The third takes effect after the mov, and from then on the
      // CFA follows rbp, so later changes to rsp need no unwind entries.
      AttachDirective(mov, adapter, elf::NewCfiDefCfaOffset(16));
      AttachDirective(mov, adapter, elf::NewCfiOffset("rbp", -16));
      AttachDirective(mov, adapter, elf::NewCfiDefCfaRegister("rbp"));
    }
    const OutputKind kind = context.OutputBinaryKind();
    // These calls come after rbp is set, so the runtime finds main's frame in it, and before the
    // sub, where the return address and the saved rbp leave rsp aligned to 16.
    if (function == "main" && kind == OutputKind::Program) {
      e.AppendToFreshLabel("call", std::string(GetRuntimeLabel(RuntimeFunction::AdoptRootFrame)));
      e.AppendToFreshLabel("call", "__vorn_process_initialize");
    }
    // Distances below rbp. h is the size of the frame, s the slot of the static link, and p the
    // point below which the variables start. With h 32, s 8 and p 16 the link is at rbp-8, a saved
    // register at rbp-16 and the variables from rbp-32 up to rbp-24.
    const std::int64_t h = frame.ActivationRecordStart();
    const std::int64_t s = frame.StaticLinkStart();
    const std::int64_t p = frame.ParameterHomeStart();
    // A function without a frame has no slots, so saving, spilling and clearing are all skipped
    // with it.
    if (h > 0) {
      e.Append("sub", {Reg("rsp"), Imm32(h)});
      // At these depths there is no enclosing frame to point to, and the slot holds zero. A
      // program's depth 1 and deeper functions get their link from the runtime calls at the end.
      if (depth == 0 || (kind == OutputKind::Library && depth == 1)) e.Append("mov", {Mem("rbp", 64, -s), Imm32(0)});
      std::vector<std::string> saved = frame.CalleeSavedRegisters();
      for (std::size_t i = 0; i < saved.size(); ++i) {
        const auto k = static_cast<std::int64_t>(i);
        // The unwind offset counts from the CFA, 16 bytes above rbp, so the slot rbp-(s+8k+8) is
        // CFA-(s+8k+24). For s 8 the first register is at rbp-16, or CFA-32, and the second at
        // rbp-24, or CFA-40.
        e.AppendWith("mov", {Mem("rbp", 64, -s - 8 * (k + 1)), Reg(Register(saved[i]))},
                     elf::NewCfiOffset(saved[i], -(s + 8 * k + 24)));
      }
      auto symbol = context.SymbolTable().Lookup(function);
      const TypeDescriptor* type = symbol ? symbol->DataType() : nullptr;
      // With a result through memory the caller's pointer takes rdi. It is stored before the
      // spills and the clearing code, which itself uses rdi; LoadReturnVariable reads it back from
      // this slot.
      if (ReturnsValue(type) && frame.ReturnLocation().HiddenReturn) {
        e.Append("mov", {Mem("rbp", 64, -frame.HiddenReturnPointerStart()), Reg("rdi")});
      }
      // Nested functions hold the static-link operand in r10 until rt.create_static_link.
      if (depth > 1) {
        reservingContext spills(context, Named("r10"));
        spillRegisterPassedParameters(context, spills, placement, symbol, index);
      } else {
        spillRegisterPassedParameters(context, context, placement, symbol, index);
      }
      // The slots between the bottom of the frame and the homes start as zero. Up to eight are
      // cleared with single moves, and more with rep stosq: h 80 and p 16 give 8 moves, h 96 and p
      // 24 give a repeat count of 9. This must follow the spills, as the string form overwrites
      // rax, rcx and rdi, two of which bring in arguments.
      const std::int64_t n = (h - p) / 8;
      if (n >= 1 && n <= 8) {
        for (std::int64_t i = 0; i < n; ++i) e.Append("mov", {Mem("rbp", 64, 8 * i - h), Imm32(0)});
      } else if (n > 8) {
        e.Append("cld");
        e.Append("mov", {Reg("rax"), Imm32(0)});
        e.Append("mov", {Reg("rcx"), Imm32(n)});
        // rsp still equals rbp-h here, the lowest slot. With the direction flag cleared by cld,
        // stosq moves up from it and stops after n slots, just below the homes.
        e.Append("mov", {Reg("rdi"), Reg("rsp")});
        e.AppendPrefixed("rep", "stosq");
      }
    }
    if (kind == OutputKind::Program && depth == 1) {
      // Here the link is made only for a function the context marks as needing one; otherwise its
      // slot is left unset by the prologue.
      if (context.StaticLinkSeedNeeded(function)) {
        e.AppendToFreshLabel("call", std::string(GetRuntimeLabel(RuntimeFunction::RootStaticLink)));
      }
    } else if (depth > 1) {
      // Uses the operand the caller left in r10, so no earlier step may take that register. As a
      // call it can also overwrite the argument registers, which is why the parameters are already
      // in their homes.
      e.AppendToFreshLabel("call", std::string(GetRuntimeLabel(RuntimeFunction::CreateStaticLink)));
    }
    // Which instruction ends the prologue depends on the branches above: a runtime call, the last
    // clearing store, or the sub or mov. The row is therefore attached to whatever was emitted
    // last.
    unit.LastInstruction()->AppendDirective(unit.Location(index, elf::Debugger::PrologueEnd, {}));
  }

  // r11d is the register in which Epilogue leaves the code. It is also among the scratch
  // registers, so this must follow the call before any lowering that might take r11 for its own
  // use.
  void StoreFailureChannel(Context& context, const std::string& /*callee*/, const std::string& result,
                           const Labels& labels, std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    Home home = context.ResolveTemporaryHome(result);
    if (home.Kind == HomeKind::Register) {
      auto view = View(home.Register, 32);
      if (!view) context.FailDataTypeNotSupportedForStoreReturnVariableOperation(Int32(context));
      Emission e(unit, labels, SourceLocation(unit, index, elf::Debugger::SourceLine, "storeFailureChannel"), index);
      e.Append("mov", {Reg(*view), Reg("r11d")});
      return;
    }
    auto [offset, base] = requireStackHome(home);
    if (!transport_->StorePhysicalScalarFromRegister(context, Int32(context), base, offset, "r11", labels, std::nullopt,
                                                     index)) {
      context.FailDataTypeNotSupportedForStoreReturnVariableOperation(Int32(context));
    }
  }

  void StoreReturnVariable(Context& context, const std::string& callee, const std::string& variadicCall,
                           const qi::Address* result, const Labels& labels, std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    DirectiveOption directive = SourceLocation(unit, index, elf::Debugger::SourceLine, "storeReturnVariable");
    auto symbol = context.SymbolTable().Lookup(callee);
    const TypeDescriptor* calleeType = symbol ? symbol->DataType() : nullptr;
    // The call reserved the variadic call's argument area when it had one; release the same.
    const FunctionPlacement& placement = context.ResolveFunctionPlacement(callee);
    const placement::ActivationRecordLayout& record =
        variadicCall.empty() ? placement.ActivationRecord()
                             : context.ResolveVariadicCallPlacement(variadicCall).ActivationRecord();
    const std::int64_t c = record.CallerSpilledParameterSize();
    ReturnTransport rt = abi_.returnTransport(record.ReturnLocation());
    const TypeDescriptor* type = ReturnTypeOf(calleeType);
    // Without a declared return type the result operand's own type decides how the value is
    // received.
    if (!type) type = result->DataType;
    // Remembers the count so that the source row is attached only if something was emitted below.
    // A result of size zero emits nothing, and the row would otherwise land on an instruction that
    // belongs to an earlier operation.
    const std::int64_t before = unit.InstructionCount();
    Emission e(unit, labels, std::nullopt, index);
    Home home;
    if (result->Variant == qi::Variant::Variable) {
      // Storing straight into a named variable is meant for aggregates; a scalar result must
      // arrive in another kind of operand.
      if (!IsAggregate(type)) context.FailDataTypeNotSupportedForStoreReturnVariableOperation(type);
      home = context.ResolveVariableHome(result->Name);
      // A static variable has a label and no base register. Its address is loaded into a scratch
      // register and treated as a memory slot at offset 0, so StoreResult needs no separate case
      // for it.
      if (home.Kind == HomeKind::StaticLabel) {
        Register s = context.AcquireScratchRegister(OperandSize::Qword, RegisterClass::GeneralPurpose);
        e.Append("lea", {Reg(s), RipSymbol(elf::ToLocalLabel(home.Label))});
        home = Home{HomeKind::StackSlot, 0, s, 0, ""};
      }
    } else {
      home = context.ResolveOperandHome(*result);
    }
    StoreResult(context, e, rt, type, home, index);
    if (unit.InstructionCount() != before) {
      if (auto* last = unit.LastInstruction()) last->AppendDirective(directive);
    }
    // Frees the stack area that lowerCall left reserved for a function, and does so after
    // StoreResult has finished reading the result. A function call with stack arguments must
    // therefore be followed by this method, or rsp stays too low by c bytes.
    if (ReturnsValue(calleeType) && c >= 1) {
      Emission release(unit, {}, std::nullopt, index);
      release.Append("add", {Reg("rsp"), Imm32(c)});
    }
  }

 private:
  static const TypeDescriptor* Int32(Context& context) { return context.TypeRegistry().BuiltInDataType("int32"); }

  static Register RequireViewOf(Context& context, const Register& reg, std::int64_t bits) {
    auto view = View(reg, bits);
    if (!view) context.FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, static_cast<OperandSize>(bits));
    return *view;
  }
  // A mov needs operands of one width, so both sides of a register copy ask for the view with the
  // scalar's bits, as eax is the 32-bit view of rax. A register without such a view is refused.
  static SelectorOperand RequireViewOperandOf(Context& context, const Register& reg, std::int64_t bits) {
    const model::Register view = ModelView(ModelRegister(reg), bits);
    if (view != model::Register::None) return Reg(view);
    context.FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, static_cast<OperandSize>(bits));
    return Reg(RequireViewOf(context, reg, bits));
  }

  static const TypeDescriptor* VariableType(Context& context, const std::string& variable) {
    auto symbol = context.SymbolTable().Lookup(variable);
    return symbol ? symbol->DataType() : nullptr;
  }

  // The receiving half of LoadReturnVariable, with the same branches in the same order and the
  // direction of each move reversed. Types that match no branch are refused.
  void StoreResult(Context& context, Emission& e, const ReturnTransport& rt, const TypeDescriptor* type,
                   const Home& home, std::int64_t index) {
    // Checked first because the later tests read through the type pointer.
    if (!type) context.FailDataTypeNotSupportedForStoreReturnVariableOperation(type);
    const TypeDescriptor* scalar = PhysicalScalar(type);
    if (IsAggregate(type) && type->Size() == 0) return;
    // The value is always taken from the pointer return register, where LoadReturnVariable puts
    // pointers and files.
    if (IsPointerOrFile(type)) {
      e.Append("mov", {HomeOperand(home, OperandSize::Qword), Reg(rt.PointerReturn)});
      return;
    }
    const bool scalarPrimitive = scalar && scalar->IsPrimitive();
    if ((scalarPrimitive || type->IsBuiltInString()) && rt.Registers.size() == 1 && IsXmmName(rt.Registers[0])) {
      ScalarClass c = ClassifyPhysicalScalarRegisterType(scalar);
      if (c.Classified && c.Class == RegisterClass::FloatingPoint) {
        e.Append(c.Bits == 32 ? Mnemonic("movss") : Mnemonic("movsd"),
                 {HomeOperand(home, static_cast<OperandSize>(c.Bits)), Reg(rt.Registers[0])});
        return;
      }
    }
    // Data pointer from the first register and length from the second, the same pairing the callee
    // used to load them.
    if (type->IsBuiltInString() && rt.Registers.size() == 2) {
      auto [offset, base] = requireStackHome(home);
      StringFields f = StringFieldsOf(context.TypeRegistry());
      e.Append("mov", {Mem(base, f.DataBits, offset + f.DataOffset), Reg(rt.Registers[0])});
      e.Append("mov", {Mem(base, f.LengthBits, offset + f.LengthOffset), Reg(rt.Registers[1])});
      return;
    }
    if (scalarPrimitive && rt.Registers.size() == 1) {
      if (home.Kind == HomeKind::Register) {
        ScalarClass c = ClassifyPhysicalScalarRegisterType(scalar);
        if (!c.Classified || c.Class != RegisterClass::GeneralPurpose) {
          context.FailDataTypeNotSupportedForStoreReturnVariableOperation(type);
        }
        e.Append("mov", {RequireViewOperandOf(context, home.Register, c.Bits),
                         RequireViewOperandOf(context, rt.Registers[0], c.Bits)});
        return;
      }
      auto [offset, base] = requireStackHome(home);
      auto pending = e.Take();
      if (!transport_->StorePhysicalScalarFromRegister(context, scalar, base, offset, rt.Registers[0], pending.first,
                                                       pending.second, index)) {
        context.FailDataTypeNotSupportedForStoreReturnVariableOperation(type);
      }
      return;
    }
    if (IsAggregate(type) && !rt.Registers.empty()) {
      auto [offset, base] = requireStackHome(home);
      auto pending = e.Take();
      if (!transport_->StoreAggregateFromRegistersToMemory(context, type, rt.Registers, base, offset, pending.first,
                                                           pending.second, index)) {
        context.FailDataTypeNotSupportedForStoreReturnVariableOperation(type);
      }
      return;
    }
    // The source is the storage whose address lowerCall passed in the hidden return register. It
    // is found again through the placement's base and offset, so the address returned by the
    // callee is not needed.
    if (IsAggregate(type) && rt.Hidden) {
      auto [offset, base] = requireStackHome(home);
      auto pending = e.Take();
      transport_->AggregateCopy(context, base, offset, rt.StorageBase, rt.StorageOffset, type->Size(), pending.first,
                                pending.second, index);
      return;
    }
    context.FailDataTypeNotSupportedForStoreReturnVariableOperation(type);
  }

  // One argument's move into its caller location.
  void lowerArgument(Context& context, Emission& e, const std::string& callee, const TypeDescriptor* calleeType,
                     const ParameterCallerLocation& location, const TypeDescriptor* type, bool dynamic, const Home& h,
                     const StringFields& f, Register* lastScratch, std::int64_t index) {
    auto [scalar, transportType] = abi_.callArgumentTransport(type, dynamic);
    const bool toC = IsCFunction(calleeType);
    // A dynamic array passed to C is reduced to the single qword at its home and is moved like a
    // pointer, whether the location is a register or the stack.
    const bool cArray = toC && type && type->Kind() == ts::DataTypeKind::DynamicArray;
    auto stringHome = [&]() { return requireStackHome(h); };
    if (location.Register) {
      const Register& r = location.Register->Register;
      if (IsPointerOrFile(type) || cArray) {
        e.Append("mov", {Reg(r), HomeOperand(h, OperandSize::Qword)});
        return;
      }
      if (scalar && scalar->IsPrimitive()) {
        auto pending = e.Take();
        if (!transport_->LoadPhysicalScalarToRegisterAsTransport(context, scalar, transportType, r, h, pending.first,
                                                                 std::nullopt, index)) {
          context.FailDataTypeNotSupportedRegisterPassingInCallOperation(callee, type);
        }
        return;
      }
      // One register has room for the data pointer alone, so the length is not passed, and a null
      // pointer is replaced before the call.
      if (type && type->IsBuiltInString()) {
        auto [offset, base] = stringHome();
        e.Append("mov", {Reg(r), Mem(base, f.DataBits, offset + f.DataOffset)});
        emitCBoundaryStringDataPresentation(context, e, r, f);
        return;
      }
      if (IsAggregate(type)) {
        auto [offset, base] = requireStackHome(h);
        auto pending = e.Take();
        if (!transport_->LoadAggregateFromMemoryToRegisters(context, type, {r}, base, offset, pending.first,
                                                            std::nullopt, index)) {
          context.FailDataTypeNotSupportedRegisterPassingInCallOperation(callee, type);
        }
        return;
      }
      context.FailDataTypeNotSupportedRegisterPassingInCallOperation(callee, type);
    }
    if (location.RegisterPair) {
      const Register &r1 = location.RegisterPair->First, &r2 = location.RegisterPair->Second;
      // Both fields are passed, so a null data pointer goes through unchanged; the length tells
      // the callee how much text there is.
      if (type && type->IsBuiltInString()) {
        auto [offset, base] = stringHome();
        e.Append("mov", {Reg(r1), Mem(base, f.DataBits, offset + f.DataOffset)});
        e.Append("mov", {Reg(r2), Mem(base, f.LengthBits, offset + f.LengthOffset)});
        return;
      }
      if (IsAggregate(type)) {
        auto [offset, base] = requireStackHome(h);
        auto pending = e.Take();
        if (!transport_->LoadAggregateFromMemoryToRegisters(context, type, {r1, r2}, base, offset, pending.first,
                                                            std::nullopt, index)) {
          context.FailDataTypeNotSupportedDoubleRegisterPassingInCallOperation(callee, type);
        }
        return;
      }
      context.FailDataTypeNotSupportedDoubleRegisterPassingInCallOperation(callee, type);
    }
    if (location.Stack) {
      const Register& b = location.Stack->BaseRegister;
      const std::int64_t o = location.Stack->Offset;
      // Consecutive stack arguments alternate between the scratch registers.
      std::vector<Register> excluded;
      if (!lastScratch->empty()) excluded.push_back(*lastScratch);
      // Excludes the register the previous stack argument used and records its own choice for the
      // next one. The record lives in lowerCall, so the alternation carries on from one argument
      // to the next.
      auto scratch = [&]() {
        Register s =
            context.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, excluded);
        *lastScratch = s;
        return s;
      };
      if (IsPointerOrFile(type) || cArray) {
        Register s = scratch();
        e.Append("mov", {Reg(s), HomeOperand(h, OperandSize::Qword)});
        e.Append("mov", {Mem(b, 64, o), Reg(s)});
        return;
      }
      if (scalar && scalar->IsPrimitive()) {
        // A scalar has to pass through a register because x86 has no move between two memory
        // operands. The register is also where the transport can widen a promoted variadic value.
        Register s = scratch();
        auto pending = e.Take();
        if (!transport_->CopyPhysicalScalarBetweenMemoryLocationsAsTransport(context, scalar, transportType, s, b, o, h,
                                                                             pending.first, std::nullopt, index)) {
          context.FailDataTypeNotSupportedActivationRecordPassingInCallOperation(callee, type);
        }
        return;
      }
      // For C the slot receives the data pointer only. It is tested in the scratch register before
      // it is stored, so a null never reaches the stack slot.
      if (type && type->IsBuiltInString() && toC) {
        auto [offset, base] = stringHome();
        Register s = scratch();
        e.Append("mov", {Reg(s), Mem(base, f.DataBits, offset + f.DataOffset)});
        emitCBoundaryStringDataPresentation(context, e, s, f);
        e.Append("mov", {Mem(b, f.DataBits, o + f.DataOffset), RegView(s, f.DataBits)});
        return;
      }
      if (type && type->IsBuiltInString()) {
        auto [offset, base] = stringHome();
        // Both fields are loaded before either is stored. This branch takes its registers as a
        // pair and leaves the record of the last scratch register as it was.
        auto [s1, s2] = context.AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::GeneralPurpose);
        e.Append("mov", {RegView(s1, f.DataBits), Mem(base, f.DataBits, offset + f.DataOffset)});
        e.Append("mov", {RegView(s2, f.LengthBits), Mem(base, f.LengthBits, offset + f.LengthOffset)});
        e.Append("mov", {Mem(b, f.DataBits, o + f.DataOffset), RegView(s1, f.DataBits)});
        e.Append("mov", {Mem(b, f.LengthBits, o + f.LengthOffset), RegView(s2, f.LengthBits)});
        return;
      }
      if (IsAggregate(type)) {
        auto [offset, base] = requireStackHome(h);
        auto pending = e.Take();
        transport_->AggregateCopy(context, b, o, base, offset, type->Size(), pending.first, std::nullopt, index);
        return;
      }
      context.FailDataTypeNotSupportedActivationRecordPassingInCallOperation(callee, type);
    }
    // A register-set location is not produced under System V.
    context.FailDataTypeNotSupportedRegisterPassingInCallOperation(callee, type);
  }

  // C never receives a null text pointer from a string: a null data pointer becomes the empty
  // string's own.
  static void emitCBoundaryStringDataPresentation(Context& context, Emission& e, const Register& r,
                                                  const StringFields& f) {
    // The instruction count makes the label unique within the unit: this sequence adds
    // instructions itself, so a later use sees a higher number.
    const std::string label = ".Lcstring.present." + std::to_string(context.AssemblyCodeUnit().InstructionCount());
    Register r64 = Family64(r);
    e.Append("test", {Reg(r64), Reg(r64)});
    e.AppendToFreshLabel("jne", label);
    // Falls through to here when the pointer is null. The register first takes the address of the
    // empty string's descriptor and then the data pointer stored in it.
    e.Append("lea", {Reg(r64), RipSymbol(elf::ToLocalLabel(elf::ToStringDescriptor("empty")))});
    e.Append("mov", {RegView(r64, f.DataBits), Mem(r64, f.DataBits, f.DataOffset)});
    // The jump needs an instruction to land on, whatever the caller emits next; the nop carries
    // the label.
    e.AppendLabelled("nop", label);
  }

  // The sequence is fixed: reserve the stack area, store the stack arguments, load the argument
  // registers, then r10d, the hidden return address and al, and call. The last three are set after
  // the arguments because moving those can use scratch registers and could overwrite them.
  void lowerCall(Context& context, const std::string& callee, const std::string& variadicCall,
                 const std::vector<const qi::Address*>& arguments, std::int32_t staticLinkOperand,
                 const qi::Address* functionPointer, const Labels& labels, std::int64_t index) {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    DirectiveOption directive =
        SourceLocation(unit, index, elf::Debugger::SourceLine, functionPointer ? "callIndirect" : "call");
    const qi::SymbolTable& symbols = context.SymbolTable();
    auto symbol = symbols.Lookup(callee);
    const TypeDescriptor* calleeType = symbol ? symbol->DataType() : nullptr;
    const auto* functionType = FunctionTypeOf(calleeType);
    static const std::vector<std::string> kNoParameters;
    const std::vector<std::string>& parameterNames = symbol && symbol->Content() && symbol->Content()->Function
                                                         ? symbol->Content()->Function->ParameterNames
                                                         : kNoParameters;
    const FunctionPlacement& placement = context.ResolveFunctionPlacement(callee);
    const placement::VariadicCallPlacement* variadic =
        variadicCall.empty() ? nullptr : &context.ResolveVariadicCallPlacement(variadicCall);
    // A variadic call has a record of its own, because its stack size and floating-point count
    // depend on the arguments of that call. StoreReturnVariable picks the record by the same test,
    // so that both use one size.
    const placement::ActivationRecordLayout& record =
        variadic ? variadic->ActivationRecord() : placement.ActivationRecord();
    const std::int64_t m = record.CallerSpilledParameterSize();
    // Only a result through memory asks anything of the return location here.
    const auto& hiddenReturn = record.ReturnLocation().HiddenReturn;
    std::vector<qi::SymbolPtr> dynamicParameters;
    if (variadic) {
      if (auto call = symbols.Lookup(variadicCall); call && call->Content() && call->Content()->VariadicCall) {
        dynamicParameters = call->Content()->VariadicCall->DynamicParameters;
      }
    }

    Emission e(unit, labels, directive, index);
    if (m >= 1) e.Append("sub", {Reg("rsp"), Imm32(m)});

    struct Staged {
      const qi::Address* argument;
      const ParameterCallerLocation* location;
      const TypeDescriptor* type;
      bool dynamic;
    };
    // A location with nothing set. An extra argument of a call without variadic placement keeps
    // it, so the pointer is never null and lowerArgument ends in its failure.
    static const ParameterCallerLocation kNowhere;
    // In argument order; the stack arguments are moved first.
    std::vector<Staged> all;
    all.reserve(arguments.size());
    const std::size_t named = parameterNames.size();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      Staged staged{arguments[i], &kNowhere, arguments[i]->DataType, false};
      // Declared parameters come first and use the callee's placement, with the parameter's type
      // taking precedence over the argument's own.
      if (i < named) {
        auto parameter = symbols.Lookup(parameterNames[i]);
        if (parameter) {
          staged.type = parameter->DataType();
          if (parameter->Content() && parameter->Content()->Parameter) {
            staged.dynamic = parameter->Content()->Parameter->Dynamic;
          }
        }
        staged.location = &placement.ParameterCallerLocation(parameterNames[i]);
      } else {
        // Position among the extra arguments: with 1 declared parameter, argument 2 has d 1. These
        // are marked dynamic, which selects the promoted transport type, and their locations come
        // from the placement of this one call.
        const std::size_t d = i - named;
        if (d < dynamicParameters.size() && dynamicParameters[d]) staged.type = dynamicParameters[d]->DataType();
        staged.dynamic = true;
        if (variadic) staged.location = &variadic->DynamicParameterCallerLocation(static_cast<std::int64_t>(d));
      }
      all.push_back(staged);
    }
    // Stack arguments go through the scratch registers, so every argument register is loaded
    // after the last stack store.
    Register lastScratch;
    // Only a string argument reads the string's fields, so a call without one does not look them up.
    bool anyString = false;
    for (const Staged& staged : all) anyString = anyString || (staged.type && staged.type->IsBuiltInString());
    const StringFields fields = anyString ? StringFieldsOf(context.TypeRegistry()) : StringFields{};
    // Two passes over the same list, stack arguments first. An argument matches exactly one of
    // them, and within a pass the argument order is kept.
    for (const bool stackPass : {true, false}) {
      for (const Staged& staged : all) {
        if (static_cast<bool>(staged.location->Stack) != stackPass) continue;
        Home h = HomeOf(context, staged.argument);
        lowerArgument(context, e, callee, calleeType, *staged.location, staged.type, staged.dynamic, h, fields,
                      &lastScratch, index);
      }
    }
    const bool direct = functionPointer == nullptr;
    // Direct calls to functions and procedures pass the static-link operand, also when the callee
    // is shallow and will not read it. It is loaded after the arguments, as r10 may have served as
    // scratch for a stack argument.
    if (direct && symbol &&
        (symbol->EntryKind() == qi::EntryKind::Function || symbol->EntryKind() == qi::EntryKind::Procedure)) {
      e.Append("mov", {Reg("r10d"), Imm32(staticLinkOperand)});
    }
    if (ReturnsValue(calleeType) && hiddenReturn) {
      // Passes the address, not the contents, of the caller's storage; the callee's Prologue saves
      // it and its return code writes through it.
      e.Append("lea", {Reg(hiddenReturn->HiddenReturnRegister),
                       Address(hiddenReturn->Storage.BaseRegister, hiddenReturn->Storage.Offset)});
    }
    if (functionType && functionType->IsVariadic()) {
      // System V has a variadic callee read from al how many vector registers carry arguments.
      // Without a variadic placement none do, and the count is 0.
      e.Append("mov", {Reg("al"), Imm8(variadic ? record.UsedFloatingPointCount() : 0)});
    }
    if (!direct) {
      // The target is read last, after the arguments are in place, and called through a register
      // so that a pointer held in memory or in a register is handled alike.
      Register s = context.AcquireScratchRegister(OperandSize::Qword, RegisterClass::GeneralPurpose);
      e.AppendWith("mov", {Reg(s), HomeOperand(HomeOf(context, functionPointer), OperandSize::Qword)}, directive);
      e.Append("call", {Reg(s)});
    } else {
      // The call repeats the source row when other instructions came before it; when it is the
      // first one, no second row is passed along.
      e.AppendWith("call", {Lbl(callee)}, e.Started() ? directive : DirectiveOption());
    }
    // A procedure has no result to receive, so the area is freed here. For a function it stays
    // reserved until StoreReturnVariable has taken the result.
    if (calleeType && calleeType->IsProcedure() && m >= 1) e.Append("add", {Reg("rsp"), Imm32(m)});
  }

  // Moves every parameter that arrives in registers into its home in this function.
  void spillRegisterPassedParameters(Context& context, TransportContext& scratch, const FunctionPlacement& placement,
                                     const qi::SymbolPtr& symbol, std::int64_t index) {
    if (!symbol || !symbol->Content() || !symbol->Content()->Function) return;
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    StringFields f = StringFieldsOf(context.TypeRegistry());
    for (const std::string& name : symbol->Content()->Function->ParameterNames) {
      const ParameterCallerLocation& caller = placement.ParameterCallerLocation(name);
      // A stack parameter stays where the caller stored it, and its home is that slot.
      if (caller.Stack) continue;
      // What remains must be a single register or a pair, since the list built below would
      // otherwise be empty and be indexed at 0.
      if (!caller.Register && !caller.RegisterPair)
        context.FailExpectedRegisterLocationForRegisterPassedParameter(caller);
      const auto& callee = placement.ParameterCalleeLocation(name);
      auto parameter = context.SymbolTable().Lookup(name);
      const TypeDescriptor* type = parameter ? parameter->DataType() : nullptr;
      const TypeDescriptor* transportType = placement.ParameterTransportType(name);
      std::vector<Register> incoming = abi::incomingParameterRegisters(caller);
      Emission e(unit, {}, std::nullopt, index);
      if (callee.Register) {
        const Register& home = callee.Register->Register;
        const Register& r = incoming[0];
        // A parameter kept in a register for the whole function. A vector register is copied with
        // movss for 32 bits and movsd otherwise.
        if (IsXmmName(r)) {
          ScalarClass c = ClassifyPhysicalScalarRegisterType(transportType);
          e.Append(c.Classified && c.Bits == 32 ? Mnemonic("movss") : Mnemonic("movsd"), {Reg(home), Reg(r)});
        } else {
          auto width = model::BitSize(ModelRegister(r));
          // The width of the incoming register decides the width of the copy, 64 when it is not
          // known, and the home is named at that same width.
          std::int64_t bits = width ? static_cast<std::int64_t>(*width) : 64;
          e.Append("mov", {RequireViewOperandOf(context, home, bits), Reg(r)});
        }
        continue;
      }
      // A parameter with neither a register nor a stack home is not kept.
      if (!callee.Stack) continue;
      const Register& b = callee.Stack->BaseRegister;
      const std::int64_t o = callee.Stack->Offset;
      if (IsPointerOrFile(type)) {
        // Writes all 64 bits, even if the placement names a narrower view of the register.
        e.Append("mov", {Mem(b, 64, o), Reg(Family64(incoming[0]))});
        continue;
      }
      if (transportType && transportType->IsPrimitive()) {
        // Scratch registers come from the context passed for that purpose, which in a nested
        // function withholds r10. Homes and failures still go through the full context.
        if (!transport_->StorePhysicalScalarFromRegister(scratch, transportType, b, o, incoming[0], {}, std::nullopt,
                                                         index)) {
          context.FailUnsupportedDataTypeForRegisterPassedParameterSpilling(type);
        }
        continue;
      }
      // The order must match lowerArgument's pair case: the first register holds the data pointer
      // and the second the length.
      if (type && type->IsBuiltInString() && incoming.size() == 2) {
        e.Append("mov", {Mem(b, f.DataBits, o + f.DataOffset), RegView(incoming[0], f.DataBits)});
        e.Append("mov", {Mem(b, f.LengthBits, o + f.LengthOffset), RegView(incoming[1], f.LengthBits)});
        continue;
      }
      if (IsAggregate(type)) {
        // Storing a record of an odd size, such as 6 bytes, takes a scratch register to split the
        // incoming one. The reserving context matters here, because r10 still holds the
        // static-link operand.
        if (!transport_->StoreAggregateFromRegistersToMemory(scratch, type, incoming, b, o, {}, std::nullopt, index)) {
          context.FailUnsupportedDataTypeForRegisterPassedParameterSpilling(type);
        }
        continue;
      }
      context.FailUnsupportedDataTypeForRegisterPassedParameterSpilling(type);
    }
  }

  // Not owned; it has to outlive the lowering.
  backend::Transport* transport_;
  abi abi_;
};

}  // namespace

// The caller owns the returned lowering but must keep both arguments alive for as long as it is
// used, as it stores them as plain pointers.
std::unique_ptr<FunctionLowering> NewFunctionLowering(backend::Transport* transport,
                                                      const ts::TypeRegistry* typeRegistry) {
  return std::make_unique<functionLowering>(transport, typeRegistry);
}

}  // namespace holvet::emitter::backend::x86_64
