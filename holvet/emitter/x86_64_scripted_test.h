// A scripted x86-64 selector for tests and benchmarks: enough lowerings for functions of 64-bit
// values in frame slots, over the real x86-64 unit seen through the seam.
#pragma once

#include <deque>

#include "holvet/emitter/fakes_test.h"
#include "holvet/emitter/x86_64/unit.h"

namespace holvet::emitter::testing {

namespace x86 = holvet::emitter::x86_64;
namespace pf = ostel::platform;

// The x86-64 unit seen through the seam, as the selector's own adapter will show it.
class X86Unit final : public AssemblyCodeUnit {
 public:
  // Gives one instruction of the real unit the seam's interface. It points at the instruction
  // without owning it, so the unit has to outlive its use.
  struct Appended final : Instruction {
    x86::Instruction* instruction = nullptr;
    // An absent directive is ignored, so callers may pass the result of Location straight on; a
    // present one is copied into the shared form that the real unit takes.
    Instruction& AppendDirective(const DirectiveOption& d) override {
      if (d) instruction->AppendDirective(std::make_shared<elf::Directive>(*d));
      return *this;
    }
  };
  explicit X86Unit(x86::AssemblyCodeUnitPtr unit) : unit(std::move(unit)) {}

  // Translates an operand from the seam's model to the real one. Registers travel by name, and
  // sizes are cast by number, so the two OperandSize enumerations must give their values the same
  // numbers. The operand itself must not be null.
  static x86::OperandPtr Convert(const OperandPtr& o) {
    switch (o->Kind) {
      case OperandKind::Register:
        return x86::NewRegisterOperand(x86::RegisterFromString(o->Register.String()));
      case OperandKind::Immediate:
        return x86::NewImmediateOperand(o->Immediate);
      case OperandKind::Memory:
        // A symbol decides the form: rip with .Lrt_runtime_failure_map goes by name, while a frame
        // slot has an empty symbol and goes by its offset.
        if (!o->Memory.Symbol.empty()) {
          return x86::NewMemoryOperand(x86::RegisterFromString(o->Register.String()),
                                       static_cast<x86::OperandSize>(o->Memory.Size), o->Memory.Symbol);
        }
        return x86::NewMemoryOperand(x86::RegisterFromString(o->Register.String()),
                                     static_cast<x86::OperandSize>(o->Memory.Size), o->Memory.Offset);
      case OperandKind::Label:
        return x86::NewLabelOperand(o->Label);
    }
    return nullptr;
  }
  // Returns a reference that callers may keep: growing a deque at its end leaves its elements
  // where they are, which a vector would not promise.
  Instruction& Wrap(x86::Instruction* i) {
    auto& a = wrappers.emplace_back();
    a.instruction = i;
    return a;
  }

  void ActivateFunctionFile(const std::string& f) override { unit->ActivateFunctionFile(f); }
  void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) override { unit->AppendExistingReadOnlyDataItem(item); }
  Instruction& AppendInstruction(const OperationCode& op, const Labels& l, std::int64_t index,
                                 std::vector<OperandPtr> operands) override {
    std::vector<x86::OperandPtr> converted;
    for (const auto& o : operands) converted.push_back(Convert(o));
    return Wrap(unit->AppendInstruction(x86::OperationCodeFromString(op.String()), l, index, std::move(converted)));
  }
  Instruction& AppendPrefixedInstruction(const OperationCode& prefix, const OperationCode& op, const Labels& l,
                                         std::int64_t index, std::vector<OperandPtr> operands) override {
    std::vector<x86::OperandPtr> converted;
    for (const auto& o : operands) converted.push_back(Convert(o));
    return Wrap(unit->AppendPrefixedInstruction(x86::OperationCodeFromString(prefix.String()),
                                                x86::OperationCodeFromString(op.String()), l, index,
                                                std::move(converted)));
  }
  void AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, const Labels& l, elf::Value value) override {
    unit->AppendReadOnlyDataItem(kind, global, l, std::move(value));
  }
  void AppendRuntime() override { unit->AppendRuntime(); }
  // Neither this nor Location yields a directive, so lowering through this adapter adds no source
  // lines to the text.
  DirectiveOption DeclarationLocation(const std::string&, std::int64_t, elf::Debugger,
                                      const std::vector<std::string>&) override {
    return std::nullopt;
  }
  void DeferDirective(const DirectiveOption& d) override {
    if (d) unit->DeferDirective(std::make_shared<elf::Directive>(*d));
  }
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) override { return unit->Export(format, writer); }
  bool HasDebugInformation() const override { return unit->HasDebugInformation(); }
  std::int64_t InstructionCount() const override { return unit->InstructionCount(); }
  BlockRanges IntermediateBlockMap() const override { return blocks; }
  // Knows only instructions added through the two append methods above, and is null before the
  // first.
  Instruction* LastInstruction() override { return wrappers.empty() ? nullptr : &wrappers.back(); }
  DirectiveOption Location(std::int64_t, elf::Debugger, const std::vector<std::string>&) override {
    return std::nullopt;
  }
  std::uint64_t NextLabelSequence() override { return unit->NextLabelSequence(); }
  Error Print(std::ostream& writer, const std::vector<std::string>&) override { return unit->Print(writer); }
  void RecordInlineRun(const std::string& f, std::int64_t s, const std::string& b, const std::string& e) override {
    unit->RecordInlineRun(f, s, b, e);
  }
  // The file and token change places: the seam passes the file first, the real unit takes the
  // token first. Both are 64-bit integers here, so the compiler would not notice a mix-up.
  void RecordInlineSite(std::int64_t s, const std::string& c, std::int64_t file, std::int64_t token) override {
    unit->RecordInlineSite(s, c, token, file);
  }
  void SetIntermediateBlockMap(BlockRanges b) override { blocks = std::move(b); }
  std::vector<elf::Directive> TakeDeferredDirectives() override {
    std::vector<elf::Directive> out;
    for (const auto& d : unit->TakeDeferredDirectives()) out.push_back(*d);
    return out;
  }

  x86::AssemblyCodeUnitPtr unit;
  std::deque<Appended> wrappers;
  BlockRanges blocks;
};

inline OperandPtr Reg(const char* r) { return NewRegisterOperand(r); }
inline OperandPtr Imm(std::int64_t v) { return NewImmediateOperand(elf::Value(v)); }
// The offset is narrowed to 32 bits, the widest displacement an ordinary x86-64 address holds, and
// the access is always 64 bits wide.
inline OperandPtr Slot(const Home& h) { return NewMemoryOperand(h.Register, OperandSize::Qword, static_cast<std::int32_t>(h.Offset)); }

// Enough of a selector for functions of 64-bit values in frame slots.
class ScriptedX86 final : public RecordingLowering {
 public:
  using RecordingLowering::RecordingLowering;
  // The labels go on the first instruction and the rest get none, so each label is defined once
  // and marks the start of the sequence. The other lowerings follow the same rule.
  void Prologue(Context& c, std::int32_t, const Labels& l, const std::string&, bool, std::int64_t i) override {
    auto& u = c.AssemblyCodeUnit();
    u.AppendInstruction("push", l, i, {Reg("rbp")});
    u.AppendInstruction("mov", {}, i, {Reg("rbp"), Reg("rsp")});
    // The frame is a fixed 32 bytes. After the push rsp is a multiple of 16, and 32 keeps it so,
    // as the calling convention requires at a call.
    u.AppendInstruction("sub", {}, i, {Reg("rsp"), Imm(32)});
  }
  // Restoring rsp from rbp drops the frame whatever its size, and rax is left alone because it
  // carries the result.
  void Epilogue(Context& c, const Labels& l, const std::string&, const std::string&, std::int64_t i) override {
    auto& u = c.AssemblyCodeUnit();
    u.AppendInstruction("mov", l, i, {Reg("rsp"), Reg("rbp")});
    u.AppendInstruction("pop", {}, i, {Reg("rbp")});
    u.AppendInstruction("ret", {}, i, {});
  }
  void CopyLiteral(LiteralContext& c, const TypeDescriptor*, const qi::Value& v, const std::string& d,
                   const std::string&, const Labels& l, std::int64_t i) override {
    // The literal passes through a register because a store to memory cannot hold a full 64-bit
    // immediate. It must be an integer literal.
    const auto r = c.AcquireScratchRegister(OperandSize::Qword, RegisterClass::GeneralPurpose);
    c.AssemblyCodeUnit().AppendInstruction("mov", l, i, {Reg(r.String().c_str()), Imm(*v.Integer())});
    c.AssemblyCodeUnit().AppendInstruction("mov", {}, i, {Slot(c.ResolveTemporaryHome(d)), Reg(r.String().c_str())});
  }
  // One x86 mov cannot have two memory operands, so the value goes through rax. It is not claimed
  // from the scratch pool, so the pool should not contain it.
  void StoreNamedStorage(StorageContext& c, const std::string& s, const qi::Address* d, const std::string&,
                         const TypeDescriptor*, const Labels& l, std::int64_t i) override {
    c.AssemblyCodeUnit().AppendInstruction("mov", l, i, {Reg("rax"), Slot(c.ResolveTemporaryHome(s))});
    c.AssemblyCodeUnit().AppendInstruction("mov", {}, i, {Slot(c.ResolveNamedBaseAddress(*d).Home), Reg("rax")});
  }
  void LoadReturnVariable(Context& c, const std::string&, const std::string& v, const Labels& l, std::int64_t i) override {
    c.AssemblyCodeUnit().AppendInstruction("mov", l, i, {Reg("rax"), Slot(c.ResolveVariableHome(v))});
  }
  // The operation is not consulted: each one becomes an add, so scripts for this selector should
  // keep to Add.
  void Arithmetic(OperationContext& c, qi::Operation, const TypeDescriptor*, const qi::Address* a, const qi::Address* b,
                  const qi::Address* r, const Labels&, const Labels& l, std::int64_t i) override {
    c.AssemblyCodeUnit().AppendInstruction("mov", l, i, {Reg("rax"), Slot(c.ResolveTemporaryHome(a->Name))});
    c.AssemblyCodeUnit().AppendInstruction("add", {}, i, {Reg("rax"), Slot(c.ResolveTemporaryHome(b->Name))});
    c.AssemblyCodeUnit().AppendInstruction("mov", {}, i, {Slot(c.ResolveTemporaryHome(r->Name)), Reg("rax")});
  }
  void LoadNamedStorage(StorageContext& c, const qi::Address* s, const std::string& d, const std::string&,
                        const TypeDescriptor*, const Labels& l, std::int64_t i) override {
    c.AssemblyCodeUnit().AppendInstruction("mov", l, i, {Reg("rax"), Slot(c.ResolveNamedBaseAddress(*s).Home)});
    c.AssemblyCodeUnit().AppendInstruction("mov", {}, i, {Slot(c.ResolveTemporaryHome(d)), Reg("rax")});
  }
  // As with Arithmetic the operation is ignored; the test is signed less-than. With 7 and 9 in the
  // slots, cmp and setl put 1 in al.
  void Comparison(OperationContext& c, qi::Operation, const TypeDescriptor*, const qi::Address* a, const qi::Address* b,
                  const qi::Address* r, const Labels&, const Labels& l, std::int64_t i) override {
    auto& u = c.AssemblyCodeUnit();
    u.AppendInstruction("mov", l, i, {Reg("rax"), Slot(c.ResolveTemporaryHome(a->Name))});
    u.AppendInstruction("cmp", {}, i, {Reg("rax"), Slot(c.ResolveTemporaryHome(b->Name))});
    u.AppendInstruction("setl", {}, i, {Reg("al")});
    // setl writes only the low byte, and the rest of rax still holds the left operand. Writing eax
    // clears the upper half too, so the qword stored next is exactly 0 or 1.
    u.AppendInstruction("movzx", {}, i, {Reg("eax"), Reg("al")});
    u.AppendInstruction("mov", {}, i, {Slot(c.ResolveTemporaryHome(r->Name)), Reg("rax")});
  }
  // Emits the call alone: arguments are not moved into registers and no result is stored, so it
  // fits callees that take and return nothing.
  void CallFunction(Context& c, const std::string& callee, const std::string&, const std::vector<const qi::Address*>&,
                    std::int32_t, const Labels& l, std::int64_t i) override {
    c.AssemblyCodeUnit().AppendInstruction("call", l, i, {NewLabelOperand(callee)});
  }
  void Jump(ControlContext& c, const std::string& t, const Labels& l, std::int64_t i) override {
    c.AssemblyCodeUnit().AppendInstruction("jmp", l, i, {NewLabelOperand(t)});
  }
  // Calls the runtime's report with the reason, the source reference and the map.
  void FailureWithMessage(RuntimeContext& c, FailureReason r, const Labels& l, const std::string&, const std::string&,
                          std::int64_t i) override {
    c.RegisterRuntimeFailureReason(r);
    const std::int64_t reference = c.IncludeSourceContextMap() ? c.RegisterRuntimeFailureSourceContext(i) : -1;
    auto& u = c.AssemblyCodeUnit();
    // edi, rsi and rdx are the first three integer arguments of the System V convention: reason,
    // reference, and the address of the map. The reference is -1 when there is no source map.
    u.AppendInstruction("mov", l, i, {Reg("edi"), Imm(static_cast<std::int32_t>(r))});
    u.AppendInstruction("mov", {}, i, {Reg("rsi"), Imm(reference)});
    u.AppendInstruction("lea", {}, i,
                        {Reg("rdx"), NewMemoryOperand(Register("rip"), OperandSize::Qword, std::string(".Lrt_runtime_failure_map"))});
    u.AppendInstruction("call", {}, i, {NewLabelOperand("__vorn_runtime_failure_report")});
  }
  // Nothing to insert, because each failure calls the report in place.
  void InsertReasonTrampolines(RuntimeContext&) override {}
};

class X86Target final : public LoweringFactories<ScriptedX86> {
 public:
  std::unique_ptr<AssemblyCodeUnit> NewAssemblyCodeUnit(const AssemblyCodeUnitConfiguration& c,
                                                        debugging::DebugInformation* d) const override {
    return std::make_unique<X86Unit>(x86::NewAssemblyCodeUnit(c, d));
  }
  // Only the lowerings are scripted; the optimizer and the platform check come from the first
  // backend target, which therefore has to be the x86-64 one.
  std::unique_ptr<Optimizer> NewOptimizer(const ostel::typesystem::AbiPtr& abi, pf::Optimization o) const override {
    return BackendTargets()[0]->NewOptimizer(abi, o);
  }
  bool Supports(const pf::TargetPlatform& p) const override { return BackendTargets()[0]->Supports(p); }
};

// A unit of the given number of functions of about perFunction quarvel instructions each: literals,
// additions, a variable stored and loaded, a comparison, a jump to the next label, a call and a
// runtime failure, over and over; a block begins at each label.

// Appends intermediate instructions to a fixture's unit, and cuts a function into blocks at its
// branch targets, as the graph does.
struct IntermediateWriter {
  Fixture& f;
  // Members are initialised in the order declared, so f must stay above the two that read it.
  qi::Arena& memory = f.test.unit->Memory();
  const TypeDescriptor* i64 = f.registry->BuiltInDataType("int64");

  const qi::Address* Text(std::string s) { return qi::NewLiteralAddress(memory, i64, qi::Value(std::move(s))); }
  const qi::Address* Number(std::int64_t v) { return qi::NewLiteralAddress(memory, i64, qi::Value(v)); }
  // The index is the count before appending: the first instruction gets 0, the next 1, across all
  // functions of the unit.
  void Append(qi::Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* r,
              std::vector<std::string> internal = {}) {
    auto* i = qi::NewInstruction(memory, op, a1, a2, r, static_cast<std::int64_t>(f.test.unit->InstructionCount()));
    i->InternalLabels = std::move(internal);
    f.test.unit->AppendExistingInstruction(i);
  }
  std::size_t Mark() const { return f.test.unit->Instructions().size(); }
  // The instructions appended since the mark, as the blocks of the function.
  void CutBlocks(std::size_t first, const std::string& name) {
    const auto& all = f.test.unit->Instructions();
    std::vector<qi::Instruction*> block;
    // Hands the collected instructions to the graph under the next number, its current size. The
    // block takes the function's name, not its label's. The clear afterwards matters, because a
    // moved-from vector has no promised content.
    auto close = [&] {
      if (block.empty()) return;
      f.graph.Add(static_cast<std::int64_t>(f.graph.list.size()), std::move(block));
      f.graph.blocks.back()->name = name;
      block.clear();
    };
    for (std::size_t at = first; at < all.size(); ++at) {
      // A branch target starts a block, except in the first two places, where the function's own
      // label and its prologue stand. With labels at positions 0, 9 and 19, the blocks begin at
      // those same positions.
      if (all[at]->Quadruple.Operation == qi::Operation::BranchTarget && at > first + 1) close();
      block.push_back(all[at]);
    }
    // The last block has no branch target after it to close it.
    close();
  }
};

struct GeneratedUnit {
  Fixture f;
  X86Target target;

  explicit GeneratedUnit(int functions, int perFunction = 200) {
    IntermediateWriter w{f};
    auto& memory = w.memory;
    const auto* i64 = w.i64;
    const auto* boolean = f.registry->BuiltInDataType("bool");
    auto text = [&](std::string s) { return w.Text(std::move(s)); };
    auto number = [&](std::int64_t v) { return w.Number(v); };
    const qi::Address* t[4];
    for (int k = 0; k < 4; ++k) t[k] = qi::NewTemporaryAddress(memory, "t" + std::to_string(k), i64);
    const auto* flag = qi::NewTemporaryAddress(memory, "t4", boolean);
    const auto* v = qi::NewVariableAddress(memory, "v", i64, 0, qi::MemoryModifier::Value);
    auto append = [&](qi::Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* r,
                      std::vector<std::string> internal = {}) { w.Append(op, a1, a2, r, std::move(internal)); };
    using O = qi::Operation;
    for (int n = 0; n < functions; ++n) {
      const std::string name = "f" + std::to_string(n);
      auto& placement = f.Function(name);
      for (int k = 0; k < 5; ++k) {
        // t0 to t4 take the slots from -8 to -40, and v takes -48, so no two overlap.
        placement.temporaryLocation["t" + std::to_string(k)] = {placement::StackSlot{-8 * (k + 1), "rbp"}, std::nullopt};
      }
      placement.variableLocation["v"] = {placement::StackSlot{-48, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
      const std::size_t first = w.Mark();
      append(O::BranchTarget, nullptr, nullptr, text(name));
      append(O::Prologue, text(name), number(1), nullptr);
      // Each round adds ten instructions and three stand outside the rounds. The default of 200
      // gives k from 0 to 190, twenty rounds, and 203 instructions.
      for (int k = 0; k < perFunction - 3;) {
        const std::string label = name + "." + std::to_string(k);
        append(O::CopyLiteral, number(k), text("D"), t[0]);
        append(O::CopyLiteral, number(7), text("D"), t[1]);
        append(O::Add, t[0], t[1], t[2], {"a", "b", "c"});
        append(O::StoreVariable, t[2], nullptr, v);
        append(O::LoadVariable, v, nullptr, t[3]);
        // v was just stored from t2, so this compares a value with itself: with k at 10, 17 < 17
        // gives 0. No branch reads the flag, which leaves the result unused.
        append(O::Less, t[2], t[3], flag);
        // Jumps to the very next instruction, which changes nothing at run time but ends the
        // block.
        append(O::Jump, nullptr, nullptr, text(label));
        append(O::BranchTarget, nullptr, nullptr, text(label));
        append(O::Call, text("g"), number(0), nullptr);
        append(O::RuntimeFailure, number(1), nullptr, nullptr);
        k += 10;
      }
      append(O::Epilogue, text(name), nullptr, nullptr);
      w.CutBlocks(first, name);
    }
    f.Function("g");  // the callee, known to placement as the real selector's call lowering asks
    f.placement.callerSavedScratchPool = {"r10", "r11"};
  }
};

}  // namespace holvet::emitter::testing
