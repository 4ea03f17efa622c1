// The selector's frame: its messages, the inverse branches, the register bridge, the adapter over
// the AArch64 unit with its relay of far branches, and the operand conversion.
#include <algorithm>
#include <array>
#include <atomic>
#include <typeinfo>
#include <unordered_map>

#include "holvet/emitter/aarch64/failures.h"
#include "holvet/emitter/backend/aarch64/internal.h"
#include "ostel/support/format.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

// Translates between the backend's neutral registers, operands and instructions and the AArch64
// model. The tables here are built once and published through an atomic pointer; register lookups
// add a byte cache indexed by a name's number. The adapter converts each appended instruction and
// passes it to the model unit it wraps. Before text is written, RelayFarBranches rewrites
// conditional branches whose targets lie out of reach, so the unit itself is changed by printing.
// Lookups that must succeed go through requireRegister, which raises a selector failure instead of
// returning no register.
struct Tables {
  ostel::errors::FailureMap failures;
  // Each conditional branch with an inverse and that inverse: a dozen short names, a scan is
  // cheaper than any map.
  std::vector<std::pair<std::string_view, std::string_view>> inverse;
  // Entry i is the inverse at position i of the list above, ready made, so that a lookup need not
  // build an operation code from text.
  std::vector<OperationCode> inverseNames;
  // The backend name of each model register.
  std::array<Register, model::kRegisterCount> names;
};

Tables MakeTables() {
  Tables t;
  t.failures = {
      {kUnsupportedOperandKind, "unsupported backend operand kind for AArch64 adapter: %v"},
      {kUnsupportedAssemblyCodeUnit, "AArch64 optimizer received unsupported assembly code unit: %T"},
      {kUnsupportedHomeKind, "unsupported home kind for AArch64 adapter: %v"},
      {kUnsupportedRegisterClass, "unsupported register class for AArch64 scratch supplier: %v"},
      {kNoScratchRegister, "AArch64 scratch supplier could not produce a register: size=%v class=%v excluded=%v"},
      {kNoInverseConditionalBranch, "AArch64 guard lowering has no inverse for conditional branch: %v"},
  };
  // Each pair is entered in both directions, so a scan of the first names alone finds any of them.
  t.inverse = {{"b.eq", "b.ne"}, {"b.ne", "b.eq"}, {"b.lo", "b.hs"}, {"b.hs", "b.lo"},
               {"b.ls", "b.hi"}, {"b.hi", "b.ls"}, {"b.lt", "b.ge"}, {"b.ge", "b.lt"},
               {"b.le", "b.gt"}, {"b.gt", "b.le"}, {"b.vc", "b.vs"}, {"b.vs", "b.vc"}};
  // Filled from the finished list in its order: InverseConditionalBranch uses one index for both.
  for (const auto& [from, to] : t.inverse) t.inverseNames.emplace_back(std::string(to));
  // Indexed by the register's enumeration value, which is how toBackendRegister reads it.
  for (int r = 0; r < model::kRegisterCount; ++r) t.names[static_cast<std::size_t>(r)] = Register(model::Name(AReg(r)));
  return t;
}

// Null until the tables are complete. The release store and the acquire load make sure that a
// thread which sees the pointer also sees the finished tables.
const Tables* readyTables = nullptr;

// Several threads may arrive here together; the language lets one of them initialise the static
// while the others wait, and then all store the same pointer. Kept out of line so that the inlined
// fast path stays small.
[[gnu::noinline]] const Tables& FirstTables() {
  static const Tables tables = MakeTables();
  __atomic_store_n(&readyTables, &tables, __ATOMIC_RELEASE);
  return tables;
}

inline const Tables& SelectorTables() {
  if (const Tables* tables = __atomic_load_n(&readyTables, __ATOMIC_ACQUIRE)) [[likely]] return *tables;
  return FirstTables();
}

// What the tables say of a backend name, kept by the name's number: the model register plus 2,
// 1 for a name the tables lack, 0 while nobody asked. The answer for a name never changes, so
// threads that race to write it write the same byte.
constexpr std::uint32_t kNumberedNames = 4096;
// Static storage starts at zero, which is the state for not asked yet. An entry is one byte, so a
// register's value plus 2 must not exceed 255.
std::uint8_t registerOfNameNumber[kNumberedNames];

}  // namespace

// Builds the tables ahead of time. Calling it is optional, since the first lookup builds them too.
void Initialize() { (void)SelectorTables(); }

const ostel::errors::FailureMap& Failures() { return SelectorTables().failures; }

// Matches by the operation's text and covers only the b.cond forms in the table. For anything
// else, cbz included, the flag is false and the code is empty, so callers must test the flag.
std::pair<OperationCode, bool> InverseConditionalBranch(const OperationCode& branch) {
  const Tables& t = SelectorTables();
  const std::string& text = branch.String();
  for (std::size_t i = 0; i < t.inverse.size(); ++i) {
    if (t.inverse[i].first == text) return {t.inverseNames[i], true};
  }
  return {OperationCode(), false};
}

// ---- Registers -----------------------------------------------------------------------------

model::Register toAArch64Register(const Register& name) {
  const std::uint32_t number = name.Number();
  // Names numbered 4096 or higher bypass the cache and are looked up by text each time.
  if (number < kNumberedNames) [[likely]] {
    // Relaxed order is enough because the byte is the whole answer; no other data has to become
    // visible with it.
    const std::uint8_t known = __atomic_load_n(&registerOfNameNumber[number], __ATOMIC_RELAXED);
    // The offset of 2 keeps register value 0 apart from the two special states: it is stored as 2
    // and comes back as 0.
    if (known >= 2) return AReg(known - 2);
    if (known == 1) return AReg::None;
  }
  const AReg found = model::RegisterFromString(name.String());
  if (number < kNumberedNames) {
    // A failed lookup is remembered as well, so an unknown name costs the text search only once.
    const std::uint8_t answer = found == AReg::None ? 1 : static_cast<std::uint8_t>(static_cast<int>(found) + 2);
    __atomic_store_n(&registerOfNameNumber[number], answer, __ATOMIC_RELAXED);
  }
  return found;
}

// The result has the length and order of the input; an unknown name leaves AReg::None in its place
// instead of being dropped.
std::vector<model::Register> toAArch64Registers(const std::vector<Register>& names) {
  std::vector<model::Register> out;
  out.reserve(names.size());
  for (const Register& name : names) out.push_back(toAArch64Register(name));
  return out;
}

Register toBackendRegister(model::Register reg) {
  const auto value = static_cast<std::size_t>(reg);
  // The cast makes a negative value huge, so this one compare rejects values on either side of the
  // table and answers with an empty register.
  if (value >= static_cast<std::size_t>(model::kRegisterCount)) return Register();
  return SelectorTables().names[value];
}

std::vector<Register> toBackendRegisters(const std::vector<model::Register>& registers) {
  std::vector<Register> out;
  out.reserve(registers.size());
  for (AReg reg : registers) out.push_back(toBackendRegister(reg));
  return out;
}

// For callers that cannot go on without a register: an unknown name raises a failure with its
// text, so they need not test for AReg::None.
AReg requireRegister(const Register& name) {
  const AReg found = toAArch64Register(name);
  if (found == AReg::None) RaiseSelectorFailure(kUnsupportedOperandKind, name.String());
  return found;
}

// Rounds a width up to one the register has: 8 and 32 give 32, 33 and 64 give 64. Above 64 a
// floating register becomes 128 wide, while a general one stays at 64.
AReg registerWithSize(AReg reg, std::int64_t bits) {
  std::int64_t width = 64;
  if (bits <= 32) {
    width = 32;
  } else if (bits > 64) {
    width = IsFloating(reg) ? 128 : 64;
  }
  return model::WithSize(reg, static_cast<model::OperandSize>(width));
}

// Only the two floating primitives choose a width here; for other types the register comes back as
// it was given.
AReg floatingRegister(AReg reg, const TypeDescriptor* type) {
  const auto* primitive = PrimitiveOf(type);
  if (!primitive) return reg;
  if (primitive->PrimitiveType() == ts::PrimitiveDataType::Float64) return registerWithSize(reg, 64);
  if (primitive->PrimitiveType() == ts::PrimitiveDataType::Float32) return registerWithSize(reg, 32);
  return reg;
}

OperandPtr registerOperand(model::Register reg) { return NewRegisterOperand(toBackendRegister(reg)); }

OperandPtr memoryOperand(model::Register base, std::int64_t bits, std::int64_t offset) {
  return NewMemoryOperand(toBackendRegister(base), static_cast<OperandSize>(bits), offset);
}

// Returns the offset and then the base register. The kind is tested first because only a stack
// slot is read as a base with an offset here.
std::pair<std::int64_t, model::Register> requireStackHome(const Home& home) {
  if (home.Kind != HomeKind::StackSlot) RaiseSelectorFailure(kUnsupportedHomeKind, static_cast<std::int64_t>(home.Kind));
  return {home.Offset, requireRegister(home.Register)};
}

// The supplier's answer goes through requireRegister, so a name that is no AArch64 register
// becomes a failure here and not a bad operand later.
AReg acquireScratch(ScratchSupplier& supplier, std::int64_t bits, RegisterClass registerClass) {
  return requireRegister(supplier.AcquireScratchRegister(static_cast<OperandSize>(bits), registerClass));
}

AReg acquireScratchExcluding(ScratchSupplier& supplier, std::int64_t bits, RegisterClass registerClass,
                             std::span<const AReg> excluded) {
  std::vector<Register> names;
  names.reserve(excluded.size());
  for (AReg reg : excluded) {
    // AReg::None entries are skipped, so callers can list registers they may or may not hold
    // without filtering them first.
    if (reg != AReg::None) names.push_back(toBackendRegister(reg));
  }
  return requireRegister(supplier.AcquireScratchRegisterExcluding(static_cast<OperandSize>(bits), registerClass, names));
}

AReg acquireScratchExcluding(ScratchSupplier& supplier, std::int64_t bits, RegisterClass registerClass,
                             std::initializer_list<AReg> excluded) {
  // The span points into the initializer list's own array, which lives until the caller's full
  // expression ends, long enough for this call.
  return acquireScratchExcluding(supplier, bits, registerClass, std::span<const AReg>(excluded.begin(), excluded.size()));
}

std::pair<AReg, AReg> acquireScratchPair(ScratchSupplier& supplier, std::int64_t bits, RegisterClass registerClass) {
  auto [first, second] = supplier.AcquireScratchRegisterPair(static_cast<OperandSize>(bits), registerClass);
  return {requireRegister(first), requireRegister(second)};
}

std::pair<AReg, AReg> acquireScratchPairExcluding(ScratchSupplier& supplier, std::int64_t bits,
                                                  RegisterClass registerClass, std::initializer_list<AReg> excluded) {
  std::vector<Register> names;
  for (AReg reg : excluded) {
    if (reg != AReg::None) names.push_back(toBackendRegister(reg));
  }
  auto [first, second] =
      supplier.AcquireScratchRegisterPairExcluding(static_cast<OperandSize>(bits), registerClass, names);
  return {requireRegister(first), requireRegister(second)};
}

// ---- Model operands ------------------------------------------------------------------------

model::OperandPtr RegOp(AReg reg) { return model::NewRegisterOperand(reg); }

namespace {

// The range includes its low end and excludes its high end: -256 and 65535 are shared, 65536 is
// not.
constexpr std::int64_t kSharedImmediateLow = -256;
constexpr std::int64_t kSharedImmediateHigh = 65536;

// The small integer immediates, made on first use and kept for the process: they are never edited
// (only labels and symbols are renamed), so every instruction may hold the same one.
struct SharedImmediates {
  // Made at full size, 65792 null pointers, because a vector of atomics cannot grow later: atomics
  // can be neither copied nor moved.
  std::vector<std::atomic<model::Operand*>> slots =
      std::vector<std::atomic<model::Operand*>>(static_cast<std::size_t>(kSharedImmediateHigh - kSharedImmediateLow));
};

model::OperandPtr FreshImmediate(elf::Value value) { return model::NewImmediateOperand(std::move(value)); }

}  // namespace

model::OperandPtr ImmOp(std::int64_t value) {
  // Values outside the range get an operand of their own on every call, owned in the ordinary way.
  if (value < kSharedImmediateLow || value >= kSharedImmediateHigh) return FreshImmediate(elf::Value(value));
  static SharedImmediates* shared = new SharedImmediates();  // never freed: units may outlive statics
  // The offset moves -256 to slot 0, so 0 is found in slot 256 and 65535 in slot 65791.
  std::atomic<model::Operand*>& slot = shared->slots[static_cast<std::size_t>(value - kSharedImmediateLow)];
  // Acquire pairs with the exchange below: a thread that finds the pointer also sees the operand's
  // fields filled in.
  model::Operand* operand = slot.load(std::memory_order_acquire);
  if (!operand) {
    auto* made = new model::Operand();
    made->Kind = model::OperandKind::Immediate;
    made->Immediate = elf::Value(value);
    model::Operand* expected = nullptr;
    // If two threads make the same value, one exchange wins. The loser deletes its own operand and
    // takes the winner's, which the failed exchange has written into expected.
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
      operand = made;
    } else {
      delete made;
      operand = expected;
    }
  }
  // An empty owner with a raw pointer gives a shared pointer that counts nothing and deletes
  // nothing, as the slot keeps the operand for good. Editing the operand through it would change
  // every instruction that holds the same value.
  return model::OperandPtr(model::OperandPtr(), operand);
}

model::OperandPtr ValueOp(elf::Value value) { return FreshImmediate(std::move(value)); }

// Sets a base, a size and an offset, but no symbol or relocation. The offset is narrowed to 32
// bits, so it must fit in them.
model::OperandPtr MemOp(AReg base, std::int64_t bits, std::int64_t offset) {
  auto operand = std::make_shared<model::Operand>();
  operand->Kind = model::OperandKind::Memory;
  operand->Register = base;
  operand->Memory.Size = static_cast<model::OperandSize>(bits);
  operand->Memory.Offset = static_cast<std::int32_t>(offset);
  return operand;
}

model::OperandPtr LabelOp(std::string label, elf::Relocation relocation) {
  if (relocation == elf::Relocation::None) return model::NewLabelOperand(std::move(label));
  return model::NewRelocatedLabelOperand(std::move(label), relocation);
}

// The shift is carried as a label operand whose text is printed as it stands, for example lsl #16.
// The four amounts a 64-bit move-wide instruction accepts, 0, 16, 32 and 48, are made once and
// shared.
model::OperandPtr ShiftOp(std::int64_t amount) {
  static const std::array<model::OperandPtr, 4> shifts = [] {
    std::array<model::OperandPtr, 4> made;
    for (std::size_t i = 0; i < made.size(); ++i) {
      made[i] = model::NewLabelOperand(ostel::support::Format("lsl #%d", static_cast<std::int64_t>(16 * i)));
    }
    return made;
  }();
  // The test for a negative amount is needed besides the remainder: -16 % 16 is also 0 and would
  // index outside the array.
  if (amount % 16 == 0 && amount >= 0 && amount < 64) return shifts[static_cast<std::size_t>(amount / 16)];
  return model::NewLabelOperand(ostel::support::Format("lsl #%d", amount));
}

model::OperandPtr toAArch64Operand(const backend::Operand& operand) {
  switch (operand.Kind) {
    case OperandKind::Register:
      return RegOp(requireRegister(operand.Register));
    case OperandKind::Immediate:
      return model::NewImmediateOperand(operand.Immediate);
    case OperandKind::Memory: {
      // The model checks the relocation; the offset is the memory detail's.
      return model::NewMemoryOperand(requireRegister(operand.Register),
                                     static_cast<model::OperandSize>(operand.Memory.Size), operand.Memory.Symbol,
                                     static_cast<std::int64_t>(operand.Memory.Offset), operand.Relocation);
    }
    case OperandKind::Label:
      return model::NewRelocatedLabelOperand(operand.Label, model::validRelocation(operand.Relocation));
  }
  // Reached only by a kind that none of the cases handles, since each of them returns.
  RaiseSelectorFailure(kUnsupportedOperandKind, static_cast<std::int64_t>(operand.Kind));
}

// Keeps the operands' order. Each pointer is dereferenced, so the list must not contain null.
model::OperandList toAArch64Operands(const std::vector<OperandPtr>& operands) {
  std::vector<model::OperandPtr> converted;
  converted.reserve(operands.size());
  for (const OperandPtr& operand : operands) converted.push_back(toAArch64Operand(*operand));
  return model::OperandList(std::move(converted));
}

// ---- Adapter -------------------------------------------------------------------------------

model::DirectivePtr ToModelDirective(const DirectiveOption& directive) {
  // Makes a new directive from the option's value, so later changes to one do not show in the
  // other. An empty option becomes a null pointer, and ToBackendDirective maps that back.
  if (!directive) return nullptr;
  return std::make_shared<elf::Directive>(*directive);
}

namespace {

DirectiveOption ToBackendDirective(const model::DirectivePtr& directive) {
  if (!directive) return std::nullopt;
  return *directive;
}

}  // namespace

// Does nothing when the directive is empty or the adapter is bound to no instruction; either way
// it returns itself, so calls can be chained.
backend::Instruction& InstructionAdapter::AppendDirective(const DirectiveOption& directive) {
  if (directive && instruction_) instruction_->AppendDirective(ToModelDirective(directive));
  return *this;
}

// The adapter has a single wrapper and points it at the latest instruction. A reference returned
// earlier therefore refers to the new instruction after the next append or LastInstruction call,
// so finish with it before then.
backend::Instruction& AssemblyCodeUnitAdapter::Wrap(model::Instruction* instruction) {
  last_.Rebind(instruction);
  return last_;
}

void AssemblyCodeUnitAdapter::AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) {
  unit_->AppendExistingReadOnlyDataItem(std::move(item));
}

backend::Instruction& AssemblyCodeUnitAdapter::AppendInstruction(const OperationCode& operation, const Labels& labels,
                                                                 std::int64_t index, std::vector<OperandPtr> operands) {
  const model::OperationCode code = model::OperationCodeFromString(operation.String());
  // Converted before the unit is touched: an operand that raises a failure leaves no half-made
  // instruction behind.
  model::OperandList converted = toAArch64Operands(operands);
  return Wrap(unit_->AppendInstruction(code, labels, index, std::move(converted)));
}

backend::Instruction& AssemblyCodeUnitAdapter::AppendPrefixedInstruction(const OperationCode& prefix,
                                                                         const OperationCode& operation,
                                                                         const Labels& labels, std::int64_t index,
                                                                         std::vector<OperandPtr> operands) {
  const model::OperationCode prefixCode = model::OperationCodeFromString(prefix.String());
  const model::OperationCode code = model::OperationCodeFromString(operation.String());
  model::OperandList converted = toAArch64Operands(operands);
  return Wrap(unit_->AppendPrefixedInstruction(prefixCode, code, labels, index, std::move(converted)));
}

void AssemblyCodeUnitAdapter::AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, const Labels& labels,
                                                     elf::Value value) {
  unit_->AppendReadOnlyDataItem(kind, global, labels, std::move(value));
}

DirectiveOption AssemblyCodeUnitAdapter::DeclarationLocation(const std::string& name, std::int64_t index,
                                                             elf::Debugger selector,
                                                             const std::vector<std::string>& comments) {
  return ToBackendDirective(unit_->DeclarationLocation(name, index, selector, comments));
}

void AssemblyCodeUnitAdapter::DeferDirective(const DirectiveOption& directive) {
  if (directive) unit_->DeferDirective(ToModelDirective(directive));
}

Error AssemblyCodeUnitAdapter::Export(ostel::exporting::ExportFormat format, std::ostream& writer) {
  // Relaying is done for the text format only; for other formats the unit is passed on as it
  // stands. The change stays in the unit, so a later export finds those branches already in reach.
  if (format == ostel::exporting::kTextFormat) RelayFarBranches();
  return unit_->Export(format, writer);
}

// Null when the unit has no last instruction. Otherwise the shared wrapper is rebound, which also
// redirects a reference kept from an earlier append.
backend::Instruction* AssemblyCodeUnitAdapter::LastInstruction() {
  model::Instruction* last = unit_->LastInstruction();
  if (!last) return nullptr;
  return &Wrap(last);
}

DirectiveOption AssemblyCodeUnitAdapter::Location(std::int64_t index, elf::Debugger selector,
                                                  const std::vector<std::string>& comments) {
  return ToBackendDirective(unit_->Location(index, selector, comments));
}

model::DirectivePtr AssemblyCodeUnitAdapter::ModelLocation(std::int64_t index, elf::Debugger selector,
                                                           std::string_view comment) {
  // Without debug information no directive can come, and no comment list is made for it.
  if (!unit_->HasDebugInformation()) return nullptr;
  // An empty comment is passed as an empty list, not as a list with one empty string.
  if (comment.empty()) return unit_->Location(index, selector, {});
  return unit_->Location(index, selector, {std::string(comment)});
}

model::DirectivePtr AssemblyCodeUnitAdapter::ModelDeclarationLocation(const std::string& name, std::int64_t index,
                                                                      std::string_view comment) {
  // As in ModelLocation, the comment's string and list are built only when there is debug
  // information to use them.
  if (!unit_->HasDebugInformation()) return nullptr;
  return unit_->DeclarationLocation(name, index, elf::Debugger::SourceLine, {std::string(comment)});
}

Error AssemblyCodeUnitAdapter::Print(std::ostream& writer, const std::vector<std::string>& /*arguments*/) {
  RelayFarBranches();
  return unit_->Print(writer);
}

std::vector<elf::Directive> AssemblyCodeUnitAdapter::TakeDeferredDirectives() {
  std::vector<elf::Directive> out;
  for (const model::DirectivePtr& directive : unit_->TakeDeferredDirectives()) {
    // Null entries are dropped and the rest copied by value, so the result may be shorter than
    // what was deferred.
    if (directive) out.push_back(*directive);
  }
  return out;
}

namespace {

// A conditional branch's target is the label operand it holds last; a compare branch names its
// register first.
const model::Operand* BranchLabel(const model::Instruction& instruction) {
  const Op op = instruction.Operation;
  const model::OperationGroup group = model::Group(op);
  // Other instructions, plain b among them, give null and are left alone by the relay.
  if (group != model::OperationGroup::ConditionalBranch && group != model::OperationGroup::CompareBranch) return nullptr;
  if (instruction.Operands.size() == 0) return nullptr;
  const model::OperandPtr& last = instruction.Operands[instruction.Operands.size() - 1];
  return last->Kind == model::OperandKind::Label ? last.get() : nullptr;
}

// Swaps a condition for its opposite, cbz and cbnz included. The relay stores the result without
// testing it, so every branch that BranchLabel lets through needs a case here.
Op InverseOf(Op op) {
  switch (op) {
    case Op::BEq: return Op::BNe;
    case Op::BNe: return Op::BEq;
    case Op::BLt: return Op::BGe;
    case Op::BGe: return Op::BLt;
    case Op::BLe: return Op::BGt;
    case Op::BGt: return Op::BLe;
    case Op::BLo: return Op::BHs;
    case Op::BHs: return Op::BLo;
    case Op::BLs: return Op::BHi;
    case Op::BHi: return Op::BLs;
    case Op::BVs: return Op::BVc;
    case Op::BVc: return Op::BVs;
    case Op::Cbz: return Op::Cbnz;
    case Op::Cbnz: return Op::Cbz;
    default: return Op::None;
  }
}

// imm19 counts instructions: -2^18 .. 2^18 - 1 from the branch.
constexpr std::int64_t kBranchReachBack = 262144;
constexpr std::int64_t kBranchReachForward = 262143;

}  // namespace

std::int64_t AssemblyCodeUnitAdapter::RelayFarBranches() {
  // Short units cannot hold a branch out of reach: nothing to look at.
  if (unit_->InstructionCount() <= kBranchReachForward) return 0;
  std::int64_t relayed = 0;
  for (;;) {
    // The keys are views into the instructions' own label strings, so those strings must not
    // change during a round; the relay adds labels only to new instructions. Map and list are
    // built afresh each round.
    std::unordered_map<std::string_view, std::int64_t> positions;
    std::vector<model::Instruction*> list;
    list.reserve(static_cast<std::size_t>(unit_->InstructionCount()));
    {
      auto cursor = unit_->Cursor();
      for (model::Instruction* at = cursor->First(); at; at = cursor->Next()) {
        for (const std::string& label : at->Labels) positions.emplace(label, static_cast<std::int64_t>(list.size()));
        list.push_back(at);
      }
    }
    // The branches out of reach against one count of positions; each relay moves what follows it,
    // so the next round counts again.
    std::vector<std::size_t> far;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const model::Operand* label = BranchLabel(*list[i]);
      if (!label) continue;
      auto target = positions.find(label->Label);
      // A label that no instruction in this unit carries has no known distance, so its branch is
      // not touched.
      if (target == positions.end()) continue;
      const std::int64_t distance = target->second - static_cast<std::int64_t>(i);
      // A branch at position 0 with its target at 262144 is one too far; with the target at 262143
      // it still reaches.
      if (distance < -kBranchReachBack || distance > kBranchReachForward) far.push_back(i);
    }
    // The rounds come to an end because a relayed branch now jumps only two instructions ahead,
    // over a pair that nothing is inserted into, and so is not found far again.
    if (far.empty()) break;
    auto cursor = unit_->Cursor();
    std::size_t next = 0;
    // The indices in far ascend, so one walk meets the branches in turn. New instructions are not
    // in list, so its entries stay valid while the unit grows.
    for (model::Instruction* at = cursor->First(); at && next < far.size(); at = cursor->Next()) {
      if (at != list[far[next]]) continue;
      ++next;
      const std::string skip = "branch.relay." + std::to_string(unit_->NextLabelSequence());
      // The old target is kept before its place is overwritten, because the jump takes it over.
      // The operand is replaced in the branch, not edited, so its label stays as it was.
      model::OperandPtr target = at->Operands[at->Operands.size() - 1];
      // The branch keeps its labels and directives and now jumps over the relay.
      at->Operation = InverseOf(at->Operation);
      at->Operands[at->Operands.size() - 1] = model::NewLabelOperand(skip);
      model::Instruction* jump = unit_->HoldNew();
      // The far target moves to an unconditional b, which reaches 128 MB. As an example, b.eq far
      // becomes b.ne to the skip label, then b far, then a nop carrying that label.
      jump->Operation = Op::B;
      jump->TokenStreamIndex = at->TokenStreamIndex;
      jump->Operands = model::OperandList{target};
      model::Instruction* landing = unit_->HoldNew();
      landing->Operation = Op::Nop;
      landing->TokenStreamIndex = at->TokenStreamIndex;
      landing->Labels.push_back(skip);
      // Both are inserted directly after the branch, so the landing has to go first: the jump then
      // pushes it back, and the order becomes branch, jump, landing.
      cursor->InsertAfter(landing);
      cursor->InsertAfter(jump);
      // Two steps pass the inserted jump and landing; the loop's own step then arrives at the
      // instruction that followed the branch before.
      cursor->Next();
      cursor->Next();
      ++relayed;
    }
  }
  // Counts the relays of all rounds. Print and Export do not use the number.
  return relayed;
}

std::unique_ptr<AssemblyCodeUnitAdapter> NewAssemblyCodeUnit(holvet::debugging::DebugInformation* debugInformation,
                                                             const AssemblyCodeUnitConfiguration& configuration) {
  return std::make_unique<AssemblyCodeUnitAdapter>(model::NewAssemblyCodeUnit(configuration, debugInformation));
}

}  // namespace holvet::emitter::backend::aarch64
