/*
 * Builds the operands and instructions of the AArch64 model and turns them into text or JSON. The
 * constructors refuse values the assembler could not take or would misread, raising a panic, so a
 * bad operand stops where it is made and not at printing. Register operands come from one table
 * shared by the whole process; the other kinds are allocated afresh. Instructions take over their
 * labels and operand list and gather directives afterwards, while text comes from the writer's
 * format functions.
 */
#include "holvet/emitter/aarch64/model.h"

#include <array>
#include <limits>
#include <variant>

#include "holvet/emitter/aarch64/failures.h"
#include "holvet/emitter/aarch64/writer.h"

namespace holvet::emitter::aarch64 {

std::string String(OperandKind kind) {
  switch (kind) {
    case OperandKind::Register: return "register";
    case OperandKind::Immediate: return "immediate";
    case OperandKind::Memory: return "memory";
    case OperandKind::Label: return "label";
  }
  // Reached for a number outside the enumeration, which is shown as that number.
  return std::to_string(static_cast<std::int32_t>(kind));
}

namespace {

// Made before main and never changed, so the emission workers read them without a lock. The
// operands live for the whole process and are handed out as pointers that own nothing, so passing
// one from instruction to instruction never touches a shared count.
const std::array<OperandPtr, kRegisterCount>& RegisterOperands() {
  static const std::array<OperandPtr, kRegisterCount> operands = [] {
    std::array<OperandPtr, kRegisterCount> made;
    auto* kept = new Operand[kRegisterCount];  // never freed: units may outlive static destruction
    for (int i = 0; i < kRegisterCount; ++i) {
      kept[i].Kind = OperandKind::Register;
      kept[i].Register = Register(i);
      // The aliasing constructor with an empty owner gives a pointer to the operand with no count
      // behind it, so copies do no atomic work and nothing is deleted when the last one goes.
      made[i] = OperandPtr(OperandPtr(), &kept[i]);
    }
    return made;
  }();
  return operands;
}

// Calling the function during static initialisation fills the table before main. Code that runs
// earlier still, in another file's static initialisation, fills it by its own first call.
[[maybe_unused]] const bool kRegisterOperandsReady = !RegisterOperands().empty();

// The values whose text the assembler reads back as the same immediate.
bool IsPrintableImmediate(const elf::Value& value) {
  using K = elf::ValueKind;
  // This is a list of what is accepted: a value kind added later is refused until it is named
  // here.
  switch (value.Kind()) {
    case K::Int8:
    case K::Int16:
    case K::Int32:
    case K::Int64:
    case K::Uint8:
    case K::Uint16:
    case K::Uint32:
    case K::Uint64:
    case K::Integer:
    case K::Bool:
    case K::Float64: return true;
    default: return false;
  }
}

}  // namespace

// For a register within the table the result is shared by the whole process, so a caller must not
// change it; a write would show in each instruction using that register.
OperandPtr NewRegisterOperand(Register r) {
  // Going through an unsigned number lets one comparison catch both ends: -1 becomes 4294967295
  // and falls past the table, where it gets an operand of its own.
  const auto value = static_cast<std::uint32_t>(r);
  if (value < static_cast<std::uint32_t>(kRegisterCount)) return RegisterOperands()[value];
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Register;
  operand->Register = r;
  return operand;
}

OperandPtr NewImmediateOperand(elf::Value value) {
  // `as` refuses "#true" and reads a float's text only as a floating immediate.
  if (!IsPrintableImmediate(value)) RaiseModelFailure(kUnexpectedOutputBinaryKind, kIllegalImmediate);
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Immediate;
  operand->Immediate = std::move(value);
  return operand;
}

OperandPtr NewLabelOperand(std::string label) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Label;
  operand->Label = std::move(label);
  return operand;
}

OperandPtr NewRelocatedLabelOperand(std::string label, elf::Relocation relocation) {
  OperandPtr operand = NewLabelOperand(std::move(label));
  // Writing to the operand is allowed here because NewLabelOperand has just made it and nobody
  // else holds it.
  operand->Relocation = validRelocation(relocation);
  return operand;
}

// Hands its argument back, so the check can sit inside an assignment. GotPcRel is the one value
// refused, and the others pass through unchanged.
elf::Relocation validRelocation(elf::Relocation relocation) {
  if (relocation == elf::Relocation::GotPcRel) RaiseModelFailure(kUnexpectedOutputBinaryKind, kX86Relocation);
  return relocation;
}

// The extras are applied in the order given, so of two offsets or two symbols the later one stays.
// With no extras the operand is just the base register and the size.
OperandPtr NewMemoryOperandFrom(Register base, OperandSize size, const std::vector<MemoryExtra>& extras) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Memory;
  operand->Register = base;
  operand->Memory.Size = size;
  for (const MemoryExtra& extra : extras) {
    struct Visitor {
      Operand& operand;
      void operator()(std::monostate) const {}
      void operator()(std::int64_t offset) const {
        // Keeping only the low 32 bits would address some other slot without a word.
        if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max()) {
          RaiseModelFailure(kUnexpectedOutputBinaryKind, kIllegalMemoryDisplacement);
        }
        // The range has been checked, so the cast keeps the value. An offset of 4294967304, which
        // is 2 to the power 32 plus 8, has already panicked and does not turn into 8.
        operand.Memory.Offset = static_cast<std::int32_t>(offset);
      }
      void operator()(std::int32_t offset) const { operand.Memory.Offset = offset; }
      void operator()(elf::Relocation relocation) const { operand.Relocation = validRelocation(relocation); }
      void operator()(const std::string& symbol) const { operand.Memory.Symbol = symbol; }
      // An extra of a type the model has no use for ends up here and is refused, not ignored.
      void operator()(const MemoryExtra::Other&) const {
        RaiseModelFailure(kUnexpectedOutputBinaryKind, kIllegalMemoryDisplacement);
      }
    };
    std::visit(Visitor{*operand}, extra.data());
  }
  return operand;
}

OperandPtr NewIndexedMemoryOperand(Register base, Register index, std::int32_t scale, OperandSize size) {
  // Scales 1, 2, 4 and 8 correspond to shifts of 0 to 3. A scale of 0 is refused too, since
  // ExportJson reads 0 as having no scale.
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
    RaiseModelFailure(kUnexpectedOutputBinaryKind, kIllegalIndexScale);
  }
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Memory;
  operand->Register = base;
  operand->Memory.Size = size;
  operand->Memory.Index = index;
  operand->Memory.Scale = scale;
  return operand;
}

InstructionPtr NewInstruction(OperationCode operation, std::vector<std::string> labels, std::int64_t tokenStreamIndex,
                              OperandList operands) {
  return NewPrefixedInstruction(OperationCode::None, operation, std::move(labels), tokenStreamIndex,
                                std::move(operands));
}

InstructionPtr NewPrefixedInstruction(OperationCode prefix, OperationCode operation, std::vector<std::string> labels,
                                      std::int64_t tokenStreamIndex, OperandList operands) {
  auto instruction = std::make_unique<Instruction>();
  instruction->Prefix = prefix;
  instruction->Operation = operation;
  instruction->Labels = std::move(labels);
  // The field is 32 bits wide to keep the record within the size asserted below, so an index has
  // to fit in that range.
  instruction->TokenStreamIndex = static_cast<std::int32_t>(tokenStreamIndex);
  instruction->Operands = std::move(operands);
  return instruction;
}

// A marker with no labels, operands or source token. It belongs to the peephole optimizer and must
// be gone before the unit is printed.
InstructionPtr NewBlockAnchor() { return NewInstruction(OperationCode::BlockAnchor, {}, -1, {}); }

void Instruction::AppendDirective(DirectivePtr directive) {
  // Null is dropped, so a caller may pass on a directive that turned out not to exist, and
  // ExportJson can follow the stored pointers without a test.
  if (directive) Directives.push_back(std::move(directive));
}

void TransferLocationRows(const Instruction* source, Instruction* target) {
  // Moving rows from an instruction to itself would change the list while it is being read, so
  // that case does nothing, as does a missing end.
  if (!source || !target || source == target) return;
  // The rows go in front of the target's own directives, so the earlier source position is still
  // announced first.
  elf::PrependLocationRows(source->Directives, target->Directives);
}

// The record's size is what keeps a large unit's instructions in the caches.
static_assert(sizeof(Instruction) <= 88, "an instruction keeps its operation codes and token index in the operand list's padding");

std::string Operand::String() const { return formatOperand(*this); }
std::string Instruction::String() const { return formatInstruction(*this); }

ostel::support::Json Operand::ExportJson() const {
  using ostel::support::Json;
  Json record = Json::object();
  record["kind"] = static_cast<std::int32_t>(Kind);
  record["register"] = static_cast<std::int32_t>(Register);
  record["immediate"] = Immediate.ExportJson();
  Json memory = Json::object();
  memory["size"] = static_cast<std::int32_t>(Memory.Size);
  memory["symbol"] = Memory.Symbol;
  memory["offset"] = Memory.Offset;
  // The index, scale and relocation are written just when they are set, so a reader must take a
  // missing key as none. The type needs its namespace here because the member Register hides it.
  if (Memory.Index != aarch64::Register::None) memory["index"] = static_cast<std::int32_t>(Memory.Index);
  if (Memory.Scale != 0) memory["scale"] = Memory.Scale;
  record["memory_detail"] = std::move(memory);
  record["label"] = Label;
  if (Relocation != elf::Relocation::None) record["relocation"] = static_cast<std::int32_t>(Relocation);
  return record;
}

ostel::support::Json Instruction::ExportJson() const {
  using ostel::support::Json;
  Json record = Json::object();
  record["prefix"] = static_cast<std::int32_t>(Prefix);
  record["operation"] = static_cast<std::int32_t>(Operation);
  Json operands = Json::array();
  // The pointers are followed unchecked, so an operand list must not contain null.
  for (const OperandPtr& operand : Operands) operands.push_back(operand->ExportJson());
  record["operands"] = std::move(operands);
  record["labels"] = Labels.ToVector();
  Json directives = Json::array();
  for (const DirectivePtr& directive : Directives) directives.push_back(directive->ExportJson());
  record["directives"] = std::move(directives);
  record["token_stream_index"] = TokenStreamIndex;
  return record;
}

}  // namespace holvet::emitter::aarch64
