// The callee's side of a call: the prologue (frame record, call-frame information, the activation
// record reserved, the static link cleared or created, callee-saved registers and the incoming
// hidden-return pointer saved, register-passed parameters spilled to their homes, variables and
// temporaries zeroed, aggregate anchors loaded) and the epilogue.
#include "holvet/emitter/backend/aarch64/function.h"
#include "ostel/platform/runtime.h"
#include "ostel/support/error.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using ostel::platform::GetRuntimeLabel;
using ostel::platform::OutputKind;
using ostel::platform::RuntimeFunction;

std::string RuntimeLabel(RuntimeFunction function) { return std::string(GetRuntimeLabel(function)); }

// Puts the emitter's own supplier back on every way out of the spills.
class suppliedBy {
 public:
  // SwapScratch installs the given supplier and hands back the one it replaced, which is kept here
  // for the destructor. The emitter must outlive this object.
  suppliedBy(boundaryEmitter& e, ScratchSupplier* supplier) : e_(e), previous_(e.SwapScratch(supplier)) {}
  ~suppliedBy() { e_.SwapScratch(previous_); }
  // A copy would put the previous supplier back a second time, possibly after another swap had
  // been made.
  suppliedBy(const suppliedBy&) = delete;
  suppliedBy& operator=(const suppliedBy&) = delete;

 private:
  boundaryEmitter& e_;
  ScratchSupplier* previous_;
};

}  // namespace

// Emits the entry sequence in a fixed order: frame record, reservation, link slot, register saves,
// spills, zeroing, link call, anchors. Saves come before spills because a parameter's home may be
// a callee-saved register, and spills come before zeroing because the zeroing loop overwrites x9
// and x11.
void functionLowering::Prologue(Context& context, std::int32_t level, const Labels& labels,
                                const std::string& function, bool local, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  AssemblyCodeUnitAdapter& adapter = AdapterOf(unit);
  const OutputKind kind = context.OutputBinaryKind();
  unit.ActivateFunctionFile(function);
  // A nested function's depth difference arrives in w10 and must last until its static link is
  // made: no address the prologue materializes takes x10 either.
  reservingScratchSupplier reserving(context, AReg::X10);
  boundaryEmitter e(unit, &reserving, labels, adapter.ModelDeclarationLocation(function, index, "prologue"),
                    index);

  // The frame record is 16 bytes of its own above the activation record. x29 will point at it, so
  // frame slots have negative offsets from x29 and the caller's stack arguments start at x29 + 16.
  model::Instruction* entry = e.Append(Op::Sub, {RegOp(AReg::Sp), RegOp(AReg::Sp), ImmOp(16)});
  if (local) entry->AppendDirective(std::make_shared<elf::Directive>(elf::NewLocal(function)));
  entry->AppendDirective(std::make_shared<elf::Directive>(elf::NewTypeFunction(function)));
  entry->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiStartProcedure()));
  entry->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiDefCfaOffset(16)));
  e.Append(Op::Str, {RegOp(AReg::X29), MemOp(AReg::Sp, 64, 0)})
      ->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiOffset("x29", -16)));
  e.Append(Op::Str, {RegOp(AReg::X30), MemOp(AReg::Sp, 64, 8)})
      ->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiOffset("x30", -8)));
  // From here the call-frame information counts from x29, so the later moves of sp, whatever their
  // size, need no further directive.
  e.Append(Op::Mov, {RegOp(AReg::X29), RegOp(AReg::Sp)})
      ->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiDefCfaRegister("x29")));

  // These calls overwrite x30, so they can come only after the return address is stored. They run
  // before the activation record is reserved.
  if (function == "main" && kind == OutputKind::Program) {
    e.Append(Op::Bl, {LabelOp(RuntimeLabel(RuntimeFunction::AdoptRootFrame))});
    e.Append(Op::Bl, {LabelOp("__vorn_process_initialize")});
  }

  // A name without a symbol leaves the type null; the panic below stops it before the type is
  // dereferenced further down.
  auto symbol = context.SymbolTable().Lookup(function);
  const TypeDescriptor* type = symbol ? symbol->DataType() : nullptr;
  if (!FunctionTypeOf(type)) {
    ostel::support::RaisePanic(
        ostel::support::NewError("the function '" + function + "' of a prologue is not described by a function type"));
  }
  const placement::FunctionPlacement& placement = context.ResolveFunctionPlacement(function);
  const placement::ActivationRecordLayout& frame = placement.ActivationRecord();
  const std::int64_t start = frame.ActivationRecordStart();
  const std::int64_t link = frame.StaticLinkStart();
  // The start is the record's size in bytes below x29. With zero there is no slot to write, so
  // saves, spills and zeroing are skipped together.
  if (start > 0) {
    adjustRegister(e, AReg::Sp, -start);
    // Level 0, and level 1 of a library, get a null static link. The other levels leave the slot
    // to the runtime calls near the end of the prologue.
    if (level == 0 || (level == 1 && kind == OutputKind::Library)) {
      emitStoreIntegerChunk(e, 8, AReg::Xzr, AReg::X29, -link);
    }
    const std::vector<std::string> saved = frame.CalleeSavedRegisters();
    for (std::size_t i = 0; i < saved.size(); ++i) {
      const AReg reg = X(requireRegister(Register(saved[i])));
      // Saved registers lie in a row just below the static link. With the link at 8, the first
      // goes to x29 - 16 and the second to x29 - 24. Epilogue computes the same offsets and must
      // change together with this line.
      const std::int64_t d = -link - 8 * static_cast<std::int64_t>(i) - 8;
      model::OperandPtr slot = e.addressableMemoryOperand(AReg::X29, 64, d);
      // The directive counts from the canonical frame address, which is x29 + 16, hence the
      // further 16: a slot at x29 - 16 is described as offset -32.
      e.Append(Op::Str, {RegOp(reg), slot})
          ->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiOffset(saved[i], d - 16)));
    }
    // The pointer to the caller's result buffer is stored while its register still holds what the
    // caller passed, before spills and zeroing use registers of their own.
    if (type->IsFunction() && frame.ReturnLocation().HiddenReturn) {
      const ReturnTransport result = abi::returnTransport(frame.ReturnLocation());
      emitStoreIntegerChunk(e, 8, result.HiddenRegister, AReg::X29, -frame.HiddenReturnPointerStart());
    }
    spillRegisterPassedParameters(context, symbol, placement, e);
    // Only the part from sp up to the lowest parameter home is cleared, so the spilled parameters
    // above it survive. A record of 128 bytes with homes down to 48 has 80 bytes zeroed.
    zeroActivationRecordSlots(context, start - frame.ParameterHomeStart(), function, e);
  }
  if (kind == OutputKind::Program && level == 1) {
    // A level-1 function whose seed nobody reads leaves its static-link slot as it is.
    if (context.StaticLinkSeedNeeded(function)) e.Append(Op::Bl, {LabelOp(RuntimeLabel(RuntimeFunction::RootStaticLink))});
  } else if (level > 1) {
    // The runtime routine takes the depth difference from w10, so nothing emitted above may write
    // x10.
    e.Append(Op::Bl, {LabelOp(RuntimeLabel(RuntimeFunction::CreateStaticLink))});
  }
  // Aggregate anchors: each variable's frame address in its register for the whole function.
  const placement::FunctionPlacement& anchored = context.ResolveFunctionPlacement(function);
  for (const placement::AnchorAssignment& anchor : anchored.AnchorAssignments()) {
    const placement::VariableStorageLocation& location = anchored.VariableLocation(anchor.VariableName);
    // A variable without a stack slot based on x29 has no frame address to load, and its anchor is
    // passed over.
    if (!location.Stack || X(toAArch64Register(location.Stack->BaseRegister)) != AReg::X29) continue;
    emitAddressOfStackSlot(e, requireRegister(anchor.Register), AReg::X29, location.Stack->Offset);
  }
  // The mark goes on whichever instruction was emitted last, since the steps above are conditional
  // and none of them is sure to be the final one.
  if (model::DirectivePtr end = adapter.ModelLocation(index, elf::Debugger::PrologueEnd, {})) {
    if (model::Instruction* last = adapter.Model().LastInstruction()) last->AppendDirective(std::move(end));
  }
}

// Moves each parameter from its caller location to its home, in declaration order and one at a
// time. There is no parallel move, so a home register must not be an incoming register that a
// later parameter still has to be read from.
void functionLowering::spillRegisterPassedParameters(Context& context, const qi::SymbolPtr& function,
                                                     const placement::FunctionPlacement& placement,
                                                     boundaryEmitter& e) {
  if (!function || !function->Content() || !function->Content()->Function) return;
  // x10 holds the depth difference until the static link is made: no spill takes it.
  reservingScratchSupplier reserving(*e.Scratch(), AReg::X10);
  // Declared after the supplier it installs, so it is destroyed first and the emitter never keeps
  // a pointer to a dead supplier.
  suppliedBy swap(e, &reserving);
  const StringFields fields = StringFieldsOf(context.TypeRegistry());
  for (const std::string& name : function->Content()->Function->ParameterNames) {
    const placement::ParameterCallerLocation& caller = placement.ParameterCallerLocation(name);
    const placement::ParameterCalleeStorageLocation& callee = placement.ParameterCalleeLocation(name);
    const TypeDescriptor* type = SymbolType(context.SymbolTable(), name);
    const TypeDescriptor* transportType = placement.ParameterTransportType(name);
    // A stack-passed parameter is already in memory and is used where the caller put it.
    if (caller.Stack) continue;
    if (!caller.Register && !caller.RegisterPair && !caller.RegisterSet) {
      context.FailExpectedRegisterLocationForRegisterPassedParameter(caller);
    }
    const std::vector<AReg> incoming = abi::incomingParameterRegisters(caller);
    if (callee.Register) {
      const AReg home = requireRegister(callee.Register->Register);
      const TypeDescriptor* scalar = ScalarPrimitive(transportType);
      // Without a scalar transport type the value is taken as 8 bytes wide, which leads to the
      // plain move below.
      const std::int64_t size = scalar ? scalar->Size() : 8;
      if (scalar && (size == 1 || size == 2) && IsGeneral(home) && IsGeneral(incoming[0])) {
        // The caller may leave anything above a narrow value's bits.
        emitStoreScalarToHome(e, scalar, incoming[0], Home{HomeKind::Register, 0, callee.Register->Register, 0, {}});
      } else {
        // The full 64 bits are moved, so whatever the caller left above a 32-bit value comes
        // along.
        emitScalarRegisterMove(e, registerWithSize(home, 64), registerWithSize(incoming[0], 64));
      }
      continue;
    }
    // With neither a register nor a stack home the parameter is dropped without code.
    if (!callee.Stack) continue;
    const AReg base = requireRegister(callee.Stack->BaseRegister);
    const std::int64_t offset = callee.Stack->Offset;
    if (transportType && transportType->IsPointer() && IsAggregate(type)) {
      // The caller passed the address of its copy: the home takes the aggregate itself.
      reservingScratchSupplier second(context, AReg::X10);
      // The copy reads through the incoming register, so its scratch must be a different one.
      const AReg scratch = acquireScratchExcluding(second, 64, RegisterClass::GeneralPurpose, {incoming[0]});
      if (!emitAggregateCopy(e, base, offset, incoming[0], 0, type->Size(), scratch)) {
        context.FailUnsupportedDataTypeForRegisterPassedParameterSpilling(type);
      }
    } else if (IsPointerOrFile(type)) {
      emitStoreIntegerChunk(e, 8, incoming[0], base, offset);
    } else if (PrimitiveOf(transportType)) {
      // The transport type, not the declared type, decides the width of the store.
      if (!emitStoreScalar(e, transportType, incoming[0], base, offset)) {
        context.FailUnsupportedDataTypeForRegisterPassedParameterSpilling(type);
      }
    } else if (type && type->IsBuiltInString()) {
      if (incoming.size() < 2) context.FailUnsupportedDataTypeForRegisterPassedParameterSpilling(type);
      // A string arrives as two registers, data first and length second. Each goes to its field's
      // offset within the home, in the field's own width.
      emitStoreIntegerChunk(e, fields.DataBits / 8, incoming[0], base, offset + fields.DataOffset);
      emitStoreIntegerChunk(e, fields.LengthBits / 8, incoming[1], base, offset + fields.LengthOffset);
    } else if (IsAggregate(type)) {
      if (!emitStoreAggregateFromRegistersToMemory(e, type, incoming, base, offset)) {
        context.FailUnsupportedDataTypeForRegisterPassedParameterSpilling(type);
      }
    } else {
      context.FailUnsupportedDataTypeForRegisterPassedParameterSpilling(type);
    }
  }
}

// Clears whole 8-byte slots upward from sp, which must already stand at the low end of the record.
// A remainder below 8 bytes is not cleared, and a zero or negative size emits nothing.
void functionLowering::zeroActivationRecordSlots(Context& /*context*/, std::int64_t bytes, const std::string& function,
                                                 boundaryEmitter& e) {
  const std::int64_t count = bytes / 8;
  if (count <= 0) return;
  // Up to eight slots are stored one by one; the eighth is at sp + 56. From nine on, a loop keeps
  // the code size constant.
  if (count <= 8) {
    for (std::int64_t i = 0; i < count; ++i) e.Append(Op::Str, {RegOp(AReg::Xzr), MemOp(AReg::Sp, 64, 8 * i)});
    return;
  }
  // The function name and the instruction index together keep these labels apart from those of
  // other prologues.
  const std::string loop = function + ".prologue.zero.loop." + std::to_string(e.Index());
  const std::string done = function + ".prologue.zero.done." + std::to_string(e.Index());
  // x9 counts the slots left and x11 walks upward. x10 between them is passed over because it
  // still holds the depth difference.
  loadImmediateIntegerLiteral(e, AReg::X9, count);
  e.Append(Op::Mov, {RegOp(AReg::X11), RegOp(AReg::Sp)});
  e.AppendDirect(Op::Cbz, {loop}, {RegOp(AReg::X9), LabelOp(done)});
  e.AppendDirect(Op::Str, {}, {RegOp(AReg::Xzr), MemOp(AReg::X11, 64, 0)});
  e.AppendDirect(Op::Add, {}, {RegOp(AReg::X11), RegOp(AReg::X11), ImmOp(8)});
  e.AppendDirect(Op::Sub, {}, {RegOp(AReg::X9), RegOp(AReg::X9), ImmOp(1)});
  e.AppendDirect(Op::Cbnz, {}, {RegOp(AReg::X9), LabelOp(loop)});
  // The nop gives the exit label an instruction to stand on, whatever the prologue emits next.
  e.AppendDirect(Op::Nop, {done}, {});
}

// Undoes Prologue and returns. Result registers must be loaded beforehand, and the failure value
// goes to w15 first, while x29 still addresses the frame and a home in a callee-saved register has
// not yet been overwritten by its restore.
void functionLowering::Epilogue(Context& context, const Labels& labels, const std::string& function,
                                const std::string& failureVariable, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  AssemblyCodeUnitAdapter& adapter = AdapterOf(unit);
  boundaryEmitter e(unit, &context, labels, adapter.ModelLocation(index, elf::Debugger::EpilogueBegin, {}), index);
  if (!failureVariable.empty()) {
    const TypeDescriptor* int32 = Int32Type(context);
    const Home home = context.ResolveVariableHome(failureVariable);
    if (!emitLoadScalarAsTransportFromHome(e, int32, int32, AReg::W15, home)) {
      context.FailDataTypeNotSupportedForStoreReturnVariableOperation(int32);
    }
  }
  const placement::FunctionPlacement* current = context.CurrentFunctionPlacement();
  const placement::FunctionPlacement& placement = current ? *current : context.ResolveFunctionPlacement(function);
  const placement::ActivationRecordLayout& frame = placement.ActivationRecord();
  const std::vector<std::string> saved = frame.CalleeSavedRegisters();
  const std::int64_t link = frame.StaticLinkStart();
  // Restores in reverse order of the saves. The test decrements the unsigned index after
  // comparing, so an empty list ends at once without wrapping.
  for (std::size_t i = saved.size(); i-- > 0;) {
    const AReg reg = X(requireRegister(Register(saved[i])));
    model::OperandPtr slot = e.addressableMemoryOperand(AReg::X29, 64, -link - 8 * static_cast<std::int64_t>(i) - 8);
    e.Append(Op::Ldr, {RegOp(reg), slot});
  }
  // Taking sp from x29 drops the whole activation record whatever its size, so no large immediate
  // is needed. The restores above address through x29 and must be done before x29 is reloaded.
  e.Append(Op::Mov, {RegOp(AReg::Sp), RegOp(AReg::X29)});
  e.Append(Op::Ldr, {RegOp(AReg::X29), MemOp(AReg::Sp, 64, 0)});
  e.Append(Op::Ldr, {RegOp(AReg::X30), MemOp(AReg::Sp, 64, 8)});
  e.Append(Op::Add, {RegOp(AReg::Sp), RegOp(AReg::Sp), ImmOp(16)});
  model::Instruction* ret = e.Append(Op::Ret, {});
  // Closes the procedure that Prologue opened with its start directive, so the two have to come in
  // pairs.
  ret->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiEndProcedure()));
  ret->AppendDirective(std::make_shared<elf::Directive>(elf::NewSizeStartEndLabel(function)));
}

}  // namespace holvet::emitter::backend::aarch64
