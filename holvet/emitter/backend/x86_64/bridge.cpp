// The selector's frame: its messages, the adapter over the x86-64 unit, the register bridge, the
// operand conversion and the scratch supplier.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <variant>

#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/short_names.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "holvet/emitter/x86_64/unit_impl.h"
#include "holvet/placement/flat_map.h"
#include "ostel/support/text.h"
#include "ostel/support/text_hash.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

struct Tables {
  ostel::errors::FailureMap failures;
  // Each conditional jump with an inverse and that inverse, as the lowerings spell them (a
  // dozen short names: a scan is cheaper than any map).
  std::vector<std::pair<std::string_view, const char*>> inverse;
  // The same by operation code (null for an operation without one), for a mnemonic found in
  // `operations` as spelled.
  std::vector<const char*> inverseOf;
  std::vector<model::OperationCode> inverseCodeOf;
  // The backend name of each operation code, as the model spells it (GuardBranchName).
  std::vector<OperationCode> operationNames;
  // The lower-case names, as the lowerings spell them, for lookups that need no case folding.
  ShortNameTable<model::Register> registers;
  ShortNameTable<model::OperationCode> operations;
  // The interned backend register operand of each model register, so a lowering's register
  // operand costs one lookup without the process-wide table's lock.
  std::vector<OperandPtr> registerOperands;
  // The backend name of each model register, made once, so a conversion back copies a short
  // string instead of building one.
  std::vector<Register> registerNames;
  // The interned backend register operands (registerOperands points into them) and, for each,
  // the model operand it converts to, so the unit adapter converts a register operand by its
  // position alone.
  const backend::Operand* keptRegisters = nullptr;
  std::vector<model::OperandPtr> modelRegisterOperands;
  // For each model register, what registerOperand gives for its name (null when the name is not
  // one of the table's), so a view's operand is found without spelling the view's name.
  std::vector<OperandPtr> operandOfRegister;
  // For each model register, its family and its family's forms at 8, 16, 32 and 64 bits (none
  // where the model has none), so a view or a family costs a table read instead of a call.
  std::vector<model::Register> families;
  std::vector<std::array<model::Register, 4>> views;
};

// The column of a width in the view table, or -1 for a width without general-purpose forms.
inline int ViewColumn(std::int64_t bits) {
  if (bits < 8 || bits > 64 || (bits & (bits - 1)) != 0) return -1;
  return std::countr_zero(static_cast<std::uint64_t>(bits)) - 3;
}

Tables MakeTables() {
  Tables t;
  t.failures = {
      {kUnsupportedOperandKind, "unsupported backend operand kind for x86_64 adapter: %v"},
      {kUnsupportedAssemblyCodeUnit, "x86_64 optimizer received unsupported assembly code unit: %T"},
      {kUnsupportedHomeKind, "unsupported home kind for x86_64 adapter: %v"},
      {kUnsupportedRegisterClass, "unsupported register class for x86_64 scratch supplier: %v"},
      {kNoScratchRegister, "x86_64 scratch supplier could not produce a register: size=%v class=%v excluded=%v"},
      {kNoInverseConditionalJump, "x86_64 guard lowering has no inverse for conditional jump: %v"},
  };
  t.inverse = {{"je", "jne"}, {"jne", "je"}, {"jb", "jae"}, {"jae", "jb"}, {"jbe", "ja"}, {"ja", "jbe"},
               {"jl", "jge"}, {"jge", "jl"}, {"jle", "jg"}, {"jg", "jle"}, {"jo", "jno"}, {"jno", "jo"}};
  // The register operands live for the whole process and are handed out as pointers that own
  // nothing: the lowerings pass them around by the hundred thousand, and a copy then never
  // touches a shared count.
  auto* kept = new backend::Operand[model::kRegisterCount];  // never freed, like the process-wide table
  for (int r = 0; r < model::kRegisterCount; ++r) {
    std::string_view name = model::Name(static_cast<model::Register>(r));
    if (!name.empty()) t.registers.Insert(name, static_cast<model::Register>(r));
    kept[r].Kind = OperandKind::Register;
    kept[r].Register = Register(std::string(name));
    t.registerOperands.push_back(name.empty() ? nullptr : OperandPtr(OperandPtr(), &kept[r]));
    t.registerNames.push_back(Register(std::string(name)));
  }
  t.keptRegisters = kept;
  for (int r = 0; r < model::kRegisterCount; ++r) {
    const model::Register* found = t.registers.Find(model::Name(static_cast<model::Register>(r)));
    t.operandOfRegister.push_back(found ? t.registerOperands[static_cast<std::size_t>(*found)] : nullptr);
  }
  // The model operands of the registers live for the whole process too and are handed out the
  // same way: nearly every instruction holds one, and neither its append nor the list's release
  // then touches a count shared by every unit.
  auto* modelKept = new std::vector<model::OperandPtr>();  // never freed, like the backend operands
  for (int r = 0; r < model::kRegisterCount; ++r) {
    // What toAMD64Operand makes of the operand's name: the first register of that spelling.
    std::string_view name = model::Name(static_cast<model::Register>(r));
    const model::Register* found = t.registers.Find(name);
    modelKept->push_back(model::NewRegisterOperand(found ? *found : model::RegisterFromString(name)));
    t.modelRegisterOperands.push_back(model::OperandPtr(model::OperandPtr(), modelKept->back().get()));
  }
  for (int r = 0; r < model::kRegisterCount; ++r) {
    const auto reg = static_cast<model::Register>(r);
    t.families.push_back(model::Family(reg));
    std::array<model::Register, 4> forms{};
    for (int column = 0; column < 4; ++column) {
      auto view = model::WithSize(reg, static_cast<model::OperandSize>(8 << column));
      forms[static_cast<std::size_t>(column)] = view ? *view : model::Register::None;
    }
    t.views.push_back(forms);
  }
  for (int op = 0; op < model::kOperationCodeCount; ++op) {
    std::string_view mnemonic = model::Mnemonic(static_cast<model::OperationCode>(op));
    t.operationNames.emplace_back(std::string(mnemonic));
    if (!mnemonic.empty()) t.operations.Insert(mnemonic, static_cast<model::OperationCode>(op));
  }
  t.inverseOf.assign(model::kOperationCodeCount, nullptr);
  t.inverseCodeOf.assign(model::kOperationCodeCount, model::OperationCode::None);
  for (const auto& [from, to] : t.inverse) {
    if (const model::OperationCode* code = t.operations.Find(from)) {
      t.inverseOf[static_cast<std::size_t>(*code)] = to;
      t.inverseCodeOf[static_cast<std::size_t>(*code)] = *t.operations.Find(to);
    }
  }
  return t;
}

// Filled once, by Initialize at start-up (or by the first reader when no start-up ran); read-only
// afterwards, so workers share it without a lock. The lookups below run for nearly every operand,
// so the ready tables are reached through one plain pointer instead of the guard of a local static.
const Tables* readyTables = nullptr;

const Tables& MadeTables() {
  static const Tables tables = MakeTables();
  return tables;
}

[[gnu::noinline]] const Tables& FirstTables() {
  const Tables& tables = MadeTables();
  __atomic_store_n(&readyRegisterNames, &tables.registers, __ATOMIC_RELEASE);
  __atomic_store_n(&readyTables, &tables, __ATOMIC_RELEASE);
  return tables;
}

inline const Tables& SelectorTables() {
  if (const Tables* tables = __atomic_load_n(&readyTables, __ATOMIC_ACQUIRE)) [[likely]] return *tables;
  return FirstTables();
}

}  // namespace

const ShortNameTable<model::Register>* readyRegisterNames = nullptr;

[[gnu::noinline]] const ShortNameTable<model::Register>& FirstRegisterNames() { return SelectorTables().registers; }

void Initialize() { (void)SelectorTables(); }

model::OperationCode ModelOperationOf(std::string_view mnemonic) {
  if (const model::OperationCode* found = SelectorTables().operations.Find(mnemonic)) return *found;
  return model::OperationCodeFromString(mnemonic);
}

namespace {

// The family's form at the width, as model::WithSize gives it; none where it gives none.
[[gnu::always_inline]] inline model::Register ViewOf(model::Register reg, std::int64_t bits) {
  const auto& views = SelectorTables().views;
  const auto value = static_cast<std::size_t>(reg);
  const int column = ViewColumn(bits);
  if (column < 0 || value >= views.size()) return model::Register::None;
  return views[value][static_cast<std::size_t>(column)];
}

[[gnu::always_inline]] inline model::Register FamilyOf(model::Register reg) {
  const auto& families = SelectorTables().families;
  const auto value = static_cast<std::size_t>(reg);
  return value < families.size() ? families[value] : model::Family(reg);
}

}  // namespace

const ostel::errors::FailureMap& Failures() { return SelectorTables().failures; }

const char* InverseJumpMnemonic(std::string_view jump) {
  const Tables& tables = SelectorTables();
  if (const model::OperationCode* code = tables.operations.Find(jump)) {
    const auto value = static_cast<std::size_t>(*code);
    return value < tables.inverseOf.size() ? tables.inverseOf[value] : nullptr;
  }
  const auto& inverse = tables.inverse;
  // The lowerings spell jumps in lower case; only another spelling pays for the folding.
  const std::string lower = ostel::support::AsciiLower(jump);
  for (const auto& [from, to] : inverse) {
    if (from == lower) return to;
  }
  return nullptr;
}

model::OperationCode InverseJumpCode(std::string_view jump) {
  const Tables& tables = SelectorTables();
  if (const model::OperationCode* code = tables.operations.Find(jump)) {
    const auto value = static_cast<std::size_t>(*code);
    return value < tables.inverseCodeOf.size() ? tables.inverseCodeOf[value] : model::OperationCode::None;
  }
  const char* inverse = InverseJumpMnemonic(jump);
  return inverse ? ModelOperationOf(inverse) : model::OperationCode::None;
}

const OperationCode& GuardBranchName(Mnemonic branch) {
  return SelectorTables().operationNames[static_cast<std::size_t>(branch.Code())];
}

model::OperationCode InverseBranchCode(const OperationCode& jump) {
  const Tables& tables = SelectorTables();
  // The address tells a table name from any other; only one inside the table is subtracted.
  const OperationCode* const names = tables.operationNames.data();
  const std::less<const OperationCode*> before;
  if (!before(&jump, names) && before(&jump, names + tables.operationNames.size())) {
    return tables.inverseCodeOf[static_cast<std::size_t>(&jump - names)];
  }
  return InverseJumpCode(jump.String());
}

std::pair<OperationCode, bool> InverseConditionalJump(const OperationCode& jump) {
  const char* inverse = InverseJumpMnemonic(jump.String());
  if (!inverse) return {OperationCode(), false};
  return {OperationCode(inverse), true};
}

// ---- Instruction and unit adapters ---------------------------------------------------------

// Kept by the adapter, as the directives of the selector's own frames are, instead of a shared
// block each.
backend::Instruction& InstructionAdapter::AppendDirective(const DirectiveOption& directive) {
  if (directive) instruction_->AppendDirective(owner_->KeepDirective(elf::Directive(*directive)));
  return *this;
}

void AttachDirective(backend::Instruction& instruction, AssemblyCodeUnitAdapter* adapter,
                     DirectiveOption&& directive) {
  if (!directive) return;
  // Whatever the x86-64 adapter hands out is its one instruction wrapper.
  if (adapter) {
    static_cast<InstructionAdapter&>(instruction).AppendKept(adapter->KeepDirective(std::move(*directive)));
  } else {
    instruction.AppendDirective(directive);
  }
}

backend::Instruction& AssemblyCodeUnitAdapter::Wrap(model::Instruction* instruction) {
  last_.Rebind(instruction);
  return last_;
}

namespace {

// The payload of an integer immediate as 64 bits, with the variant's index (1 to 8: int8 ... uint64),
// or index 0 for any other value.
std::pair<std::size_t, std::uint64_t> IntegerImmediate(const elf::Value& value) {
  const std::size_t kind = value.data.index();
  if (kind < 1 || kind > 8) return {0, 0};
  std::uint64_t bits = 0;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) bits = static_cast<std::uint64_t>(v);
      },
      value.data);
  return {kind, bits};
}

}  // namespace

namespace {

// A pointer to an operand the adapter holds for the unit's whole life, owning nothing.
model::OperandPtr Unowned(model::Operand* held) { return model::OperandPtr(model::OperandPtr(), held); }

// The converted operand, kept in the store for the unit's whole life to be shared; one that is
// never renamed (no label, no memory symbol) is marked so, for the writer.
model::Operand* KeepShared(elf::KeptStore<model::Operand>& store, model::OperandPtr made) {
  model::Operand* kept = store.Keep(std::move(*made)).get();
  if (kept->Kind != model::OperandKind::Label && kept->Memory.Symbol.empty()) kept->Lasting.Set();
  return kept;
}

}  // namespace

model::OperandPtr AssemblyCodeUnitAdapter::ConvertShared(const backend::Operand& operand) {
  if (operand.Kind == OperandKind::Immediate) {
    auto [kind, bits] = IntegerImmediate(operand.Immediate);
    if (kind == 0) return toAMD64Operand(operand);
    model::Operand*& shared = immediateOperands_[kind][bits];
    if (!shared) shared = KeepShared(sharedOperands_, toAMD64Operand(operand));
    return Unowned(shared);
  }
  // Register operands come from the process-wide table, which owns nothing either. A label gets an
  // operand of its own here; it is shared only through the conversion cache, among the uses of
  // one backend operand (most labels are met once or twice, and a table by text would cost more
  // than it saves).
  if (operand.Kind != OperandKind::Memory) return toAMD64Operand(operand);
  const auto base = static_cast<std::uint64_t>(toAMD64Register(operand.Register));
  const auto size = static_cast<std::uint64_t>(static_cast<std::int64_t>(operand.Memory.Size));
  const auto relocation = static_cast<std::uint64_t>(operand.Relocation);
  if (base >= 256 || size >= 1024 || relocation >= 64) return toAMD64Operand(operand);
  const std::uint64_t key = static_cast<std::uint32_t>(operand.Memory.Offset) | base << 32 | size << 40 |
                            relocation << 50;
  model::Operand*& shared = memoryOperands_[key];
  if (!shared) shared = KeepShared(sharedOperands_, toAMD64Operand(operand));
  return Unowned(shared);
}

model::OperandList AssemblyCodeUnitAdapter::Convert(std::span<const OperandPtr> operands) {
  model::OperandList out;
  ConvertInto(out, operands);
  return out;
}

void AssemblyCodeUnitAdapter::ConvertInto(model::OperandList& out, std::span<const OperandPtr> operands) {
  for (const OperandPtr& operand : operands) out.push_back(ConvertOne(operand));
}

model::OperandPtr AssemblyCodeUnitAdapter::ConvertOne(const OperandPtr& operand) {
  const Tables& tables = SelectorTables();
  // An interned register operand converts by its place in the table, without a cache probe.
  // (Below the table the difference wraps round and is too large as well.)
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(operand.get()) -
                                reinterpret_cast<std::uintptr_t>(tables.keptRegisters);
  if (offset < sizeof(backend::Operand) * model::kRegisterCount) {
    return tables.modelRegisterOperands[offset / sizeof(backend::Operand)];
  }
  // A memory symbol is renamed in place when labels are localised: every use gets an operand of
  // its own. (A label operand is renamed in place too, but only ever to the one local form of
  // its text, so uses of the same label may share one operand.)
  if (operand->Kind == OperandKind::Memory && !operand->Memory.Symbol.empty()) return toAMD64Operand(*operand);
  // An operand this list alone holds (a fresh label) can never be handed in again: converted
  // without a cache entry, it neither displaces an entry nor stays alive in one.
  if (operand.use_count() == 1) return ConvertShared(*operand);
  // Backend operands are never changed once made, and the lowerings hand the same register,
  // slot and constant operands out again and again: the model operand last made for one is
  // found by its address. The entry holds the backend operand, so no other can take its address.
  const auto address = reinterpret_cast<std::uintptr_t>(operand.get());
  ConvertedOperand& seen = converted_[((address >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - kConvertedBits)];
  if (seen.from != operand) {
    seen.to = ConvertShared(*operand);
    seen.from = operand;
  }
  return seen.to;
}

namespace {

// The integer value of an immediate's kind (the variant index, 1 to 8) and bits, put straight into
// a value that holds none yet (a newly made operand's): no value is made, moved from and let go of.
void SetIntegerValue(elf::Value& to, std::uint8_t kind, std::uint64_t bits) {
  switch (kind) {
    case 1: to.data.emplace<std::int8_t>(static_cast<std::int8_t>(bits)); return;
    case 2: to.data.emplace<std::int16_t>(static_cast<std::int16_t>(bits)); return;
    case 3: to.data.emplace<std::int32_t>(static_cast<std::int32_t>(bits)); return;
    case 4: to.data.emplace<std::int64_t>(static_cast<std::int64_t>(bits)); return;
    case 5: to.data.emplace<std::uint8_t>(static_cast<std::uint8_t>(bits)); return;
    case 6: to.data.emplace<std::uint16_t>(static_cast<std::uint16_t>(bits)); return;
    case 7: to.data.emplace<std::uint32_t>(static_cast<std::uint32_t>(bits)); return;
    default: to.data.emplace<std::uint64_t>(bits); return;
  }
}

// The same as a value of its own.
elf::Value IntegerValue(std::uint8_t kind, std::uint64_t bits) {
  elf::Value value;
  SetIntegerValue(value, kind, bits);
  return value;
}

// The key of a frame slot's shared operand: the offset, base, size and relocation (none here).
inline std::uint64_t MemoryKey(std::uint64_t base, std::uint64_t size, std::int32_t offset) {
  return static_cast<std::uint32_t>(offset) | base << 32 | size << 40;
}

}  // namespace

[[gnu::noinline]] model::Operand* AssemblyCodeUnitAdapter::SharedMemoryOperand(std::uint64_t key, const SelectorOperand& op) {
  model::Operand*& shared = memoryOperands_[key];
  if (!shared) {
    // As toAMD64Operand makes it for a backend operand of the same base, size and offset.
    shared = sharedOperands_.Make();
    shared->Kind = model::OperandKind::Memory;
    shared->Register = op.Register();
    shared->Memory.Size = static_cast<model::OperandSize>(static_cast<std::int64_t>(op.Size()));
    shared->Memory.Offset = op.Offset();
    shared->Relocation = model::validRelocation(elf::Relocation::None);
    shared->Lasting.Set();
  }
  return shared;
}

[[gnu::noinline]] model::Operand* AssemblyCodeUnitAdapter::SharedImmediateOperand(const SelectorOperand& op) {
  model::Operand*& shared = immediateOperands_[op.Kind()][op.Bits()];
  if (!shared) {
    // As the model makes an immediate operand, made where it stays: no block of its own is made,
    // moved from and let go of.
    shared = sharedOperands_.Make();
    shared->Kind = model::OperandKind::Immediate;
    SetIntegerValue(shared->Immediate, op.Kind(), op.Bits());
    shared->Lasting.Set();
  }
  return shared;
}

// As SharedImmediateOperand makes it, for the one instruction (see SelectorOperand::OfOwnImmediate).
[[gnu::noinline]] model::Operand* AssemblyCodeUnitAdapter::OwnImmediateOperand(const SelectorOperand& op) {
  model::Operand* own = freshOperands_.Make();
  own->Kind = model::OperandKind::Immediate;
  SetIntegerValue(own->Immediate, op.Kind(), op.Bits());
  return own;
}

// A backend operand's conversion, kept out of the append: it is rare, and inlined it would make
// every append save and set up the frame its cache probe and operand making need.
[[gnu::noinline]] void AssemblyCodeUnitAdapter::PushConverted(model::OperandList& out, const OperandPtr& operand) {
  out.push_back(ConvertOne(operand));
}

inline std::size_t AssemblyCodeUnitAdapter::RecentImmediateSlot(const SelectorOperand& op) {
  const std::uint64_t key = op.Bits() * 16 + op.Kind();
  return (key * 0x9E3779B97F4A7C15ull) >> (64 - kRecentImmediateBits);
}

// The model operand the tables hold already for the operand: a register's, or a frame slot's or an
// immediate's met lately; null when it has to be made or converted.
[[gnu::always_inline]] inline model::Operand* AssemblyCodeUnitAdapter::Known(const SelectorOperand& op,
                                                                            const model::OperandPtr* registers) {
  const SelectorOperand::Form form = op.form();
  // Registers are nearly half the operands, frame slots most of the rest.
  if (form == SelectorOperand::Form::Register) [[likely]] {
    return registers[static_cast<std::size_t>(op.Register())].get();
  }
  switch (form) {
    case SelectorOperand::Form::Register:
      break;
    case SelectorOperand::Form::Memory: {
      // The slots of one function are met again and again: a small direct-mapped table in front
      // of the unit's map answers most without a hash-map probe.
      const std::uint64_t key = MemoryKey(static_cast<std::uint64_t>(op.Register()),
                                          static_cast<std::uint64_t>(op.Size()), op.Offset());
      const RecentShared& recent = recentMemory_[RecentMemorySlot(key)];
      return recent.key == key ? recent.operand : nullptr;
    }
    case SelectorOperand::Form::Immediate: {
      const RecentImmediate& recent = recentImmediates_[RecentImmediateSlot(op)];
      return recent.bits == op.Bits() && recent.kind == op.Kind() ? recent.operand : nullptr;
    }
    case SelectorOperand::Form::OwnImmediate:
    case SelectorOperand::Form::Backend:
      break;
  }
  return nullptr;
}

// An operand Known does not have: made, and entered in its table of recent ones.
[[gnu::noinline]] void AssemblyCodeUnitAdapter::PushMade(model::OperandList& out, const SelectorOperand& op) {
  switch (op.form()) {
    case SelectorOperand::Form::Register:
      out.PushUnowned(registerOperands_[static_cast<std::size_t>(op.Register())].get());
      break;
    case SelectorOperand::Form::Memory: {
      const std::uint64_t key = MemoryKey(static_cast<std::uint64_t>(op.Register()),
                                          static_cast<std::uint64_t>(op.Size()), op.Offset());
      RecentShared& recent = recentMemory_[RecentMemorySlot(key)];
      recent.operand = SharedMemoryOperand(key, op);
      recent.key = key;
      out.PushUnowned(recent.operand);
      break;
    }
    case SelectorOperand::Form::Immediate: {
      RecentImmediate& recent = recentImmediates_[RecentImmediateSlot(op)];
      recent.operand = SharedImmediateOperand(op);
      recent.bits = op.Bits();
      recent.kind = op.Kind();
      out.PushUnowned(recent.operand);
      break;
    }
    case SelectorOperand::Form::OwnImmediate:
      out.PushUnowned(OwnImmediateOperand(op));
      break;
    case SelectorOperand::Form::Backend:
      PushConverted(out, op.Backend());
      break;
  }
}

// Inlined into the append, where the operands go into the held instruction.
[[gnu::always_inline]] inline void AssemblyCodeUnitAdapter::ConvertInto(model::OperandList& out,
                                                                         std::span<const SelectorOperand> operands) {
  // Read once: the list's own stores may alias any field of the adapter.
  const model::OperandPtr* const registers = registerOperands_;
  for (const SelectorOperand& op : operands) {
    if (model::Operand* known = Known(op, registers)) [[likely]] {
      out.PushUnowned(known);
    } else {
      PushMade(out, op);
    }
  }
}

Mnemonic Mnemonic::Spelled(std::string_view text) { return Of(ModelOperationOf(text)); }

model::assemblyCodeUnit* AssemblyCodeUnitAdapter::ConcreteUnit(model::AssemblyCodeUnit* unit) {
  return dynamic_cast<model::assemblyCodeUnit*>(unit);
}

const model::OperandPtr* AssemblyCodeUnitAdapter::RegisterOperandTable() {
  return SelectorTables().modelRegisterOperands.data();
}

[[gnu::always_inline]] inline model::Instruction* AssemblyCodeUnitAdapter::HoldNew() {
  if (x86Unit_ != nullptr) [[likely]] return x86Unit_->HoldNew();
  return unit_->HoldNew();
}

[[gnu::always_inline]] inline model::Instruction* AssemblyCodeUnitAdapter::AppendHeld(model::Instruction* held) {
  if (x86Unit_ != nullptr) [[likely]] return x86Unit_->AppendHeld(held);
  return unit_->AppendHeld(held);
}

namespace {

// The labels of an instruction that has some, kept out of the plain append's own code.
[[gnu::noinline]] void TakeLabels(model::Instruction& held, Labels& labels) {
  held.Labels = std::move(labels);
  labels.clear();
}

}  // namespace

// Filled where the unit keeps it: the codes and the index go in first, so that nothing but the
// operand walk's own state is kept across it, and the operands straight into the instruction's
// own list. A refused operand leaves the instruction held but never appended.
[[gnu::always_inline]] inline void AssemblyCodeUnitAdapter::FillHeld(model::Instruction* held,
                                                                      model::OperationCode prefixCode,
                                                                      model::OperationCode code, Labels& labels,
                                                                      std::int64_t index,
                                                                      std::span<const SelectorOperand> operands) {
  held->Prefix = prefixCode;
  held->Operation = code;
  held->TokenStreamIndex = index;
  ConvertInto(held->Operands, operands);
  // A held instruction starts without labels; most instructions get none.
  if (!labels.empty()) [[unlikely]] TakeLabels(*held, labels);
}

// Through any other model unit: its own calls, kept out of the append.
[[gnu::noinline]] backend::Instruction& AssemblyCodeUnitAdapter::AppendSelectedToModel(
    model::OperationCode prefixCode, model::OperationCode code, Labels& labels, std::int64_t index,
    std::span<const SelectorOperand> operands) {
  model::Instruction* held = unit_->HoldNew();
  FillHeld(held, prefixCode, code, labels, index, operands);
  return Wrap(unit_->AppendHeld(held));
}

// Inlined into AppendCoded, its one caller, so an append is one call; the x86-64 unit is
// asked once whether it is there.
[[gnu::always_inline]] inline backend::Instruction& AssemblyCodeUnitAdapter::AppendSelected(
    model::OperationCode prefixCode, model::OperationCode code, Labels& labels, std::int64_t index,
    std::span<const SelectorOperand> operands) {
  model::assemblyCodeUnit* const x86 = x86Unit_;
  if (x86 == nullptr) [[unlikely]] return AppendSelectedToModel(prefixCode, code, labels, index, operands);
  model::Instruction* held = x86->HoldNew();
  FillHeld(held, prefixCode, code, labels, index, operands);
  return Wrap(x86->AppendHeld(held));
}

[[gnu::always_inline]] inline backend::Instruction& AssemblyCodeUnitAdapter::AppendToLabelOperand(
    model::OperationCode code, Labels& labels, std::int64_t index, model::Operand* label) {
  model::Instruction* held = HoldNew();
  held->Operands.PushUnowned(label);
  held->Operation = code;
  if (!labels.empty()) TakeLabels(*held, labels);
  held->TokenStreamIndex = index;
  return Wrap(AppendHeld(held));
}

backend::Instruction& AssemblyCodeUnitAdapter::AppendSelectedToLabel(model::OperationCode code, Labels& labels,
                                                                     std::int64_t index, std::string&& label) {
  model::Operand& operand = *freshOperands_.Make();
  operand.Kind = model::OperandKind::Label;
  operand.Label = std::move(label);
  return AppendToLabelOperand(code, labels, index, &operand);
}

backend::Instruction& AssemblyCodeUnitAdapter::AppendSelectedToKeptLabel(model::OperationCode code, Labels& labels,
                                                                         std::int64_t index, std::size_t number,
                                                                         const std::string& label) {
  if (number >= keptLabels_.size()) keptLabels_.resize(number + 1, nullptr);
  model::Operand*& kept = keptLabels_[number];
  if (kept == nullptr) {
    // As toAMD64Operand makes the operand of a label without a relocation.
    kept = sharedOperands_.Make();
    kept->Kind = model::OperandKind::Label;
    kept->Label = label;
  }
  return AppendToLabelOperand(code, labels, index, kept);
}

backend::Instruction& AppendToFreshLabelThroughSeam(backend::AssemblyCodeUnit& unit, model::OperationCode mnemonic,
                                                    Labels& labels, std::int64_t index, std::string&& label) {
  const SelectorOperand operand = freshLabelOperand(std::move(label));
  return AppendOperation(unit, nullptr, model::OperationCode::None, mnemonic, labels, index,
                         std::span<const SelectorOperand>(&operand, 1));
}

DirectiveOption SourceLocation(backend::AssemblyCodeUnit& unit, std::int64_t index, elf::Debugger selector,
                               std::string_view comment) {
  if (AssemblyCodeUnitAdapter* adapter = AdapterOf(unit)) return adapter->NotedLocation(index, selector, comment);
  return unit.Location(index, selector, {std::string(comment)});
}

DirectiveOption SourceLocation(backend::AssemblyCodeUnit& unit, std::int64_t index, qi::Operation operation) {
  if (AssemblyCodeUnitAdapter* adapter = AdapterOf(unit)) {
    return adapter->NotedLocation(index, elf::Debugger::SourceLine, OperationName(operation));
  }
  return unit.Location(index, elf::Debugger::SourceLine, {qi::String(operation)});
}

namespace {

// Another unit's append, through the seam: kept apart so the adapter's path stays a plain call.
[[gnu::noinline]] backend::Instruction& AppendThroughSeam(backend::AssemblyCodeUnit& unit, model::OperationCode prefix,
                                                          model::OperationCode mnemonic, Labels& labels,
                                                          std::int64_t index,
                                                          std::span<const SelectorOperand> operands) {
  std::vector<OperandPtr> list;
  list.reserve(operands.size());
  for (const SelectorOperand& op : operands) list.push_back(op.ToBackend());
  // The model's own spelling, which is the lowerings' (their literals were found in it as spelled).
  const OperationCode operation{std::string(model::Mnemonic(mnemonic))};
  backend::Instruction& instruction =
      prefix != model::OperationCode::None
          ? unit.AppendPrefixedInstruction(OperationCode(std::string(model::Mnemonic(prefix))), operation, labels,
                                           index, std::move(list))
          : unit.AppendInstruction(operation, labels, index, std::move(list));
  labels.clear();
  return instruction;
}

// Every append the plain path below leaves: what it calls in this file (the operand conversion,
// the operand list's own append) is compiled into it.
[[gnu::noinline, gnu::flatten]] backend::Instruction& AppendCodedInFull(backend::AssemblyCodeUnit& unit,
                                                                        AssemblyCodeUnitAdapter* adapter,
                                                                        std::uint64_t coded, Labels& labels,
                                                                        std::int64_t index,
                                                                        const SelectorOperand* operands) {
  const auto prefix = static_cast<model::OperationCode>(coded & 0xff);
  const auto mnemonic = static_cast<model::OperationCode>(coded >> 8 & 0xff);
  const std::span<const SelectorOperand> list(operands, static_cast<std::size_t>(coded >> 16));
  if (adapter) [[likely]] return adapter->AppendSelected(prefix, mnemonic, labels, index, list);
  return AppendThroughSeam(unit, prefix, mnemonic, labels, index, list);
}

}  // namespace

// Every append of every lowering comes through here. Nearly all are to the x86-64 unit, without
// labels, of operands the adapter's tables hold already: those are looked up before anything
// changes, so that every other append can start over in full, and the plain one goes straight
// into the instruction without a conversion loop or a call of its own.
// The operands found are left unset past the count, where nothing reads them: setting them would
// cost every append, and the compiler cannot tell the pushing loop reads only what the finding
// loop wrote.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::flatten]] backend::Instruction& AppendCoded(backend::AssemblyCodeUnit& unit, AssemblyCodeUnitAdapter* adapter,
                                                   std::uint64_t coded, Labels& labels, std::int64_t index,
                                                   const SelectorOperand* operands) {
  const std::size_t count = static_cast<std::size_t>(coded >> 16);
  if (adapter == nullptr || adapter->x86Unit_ == nullptr || count > model::OperandList::kInPlace || !labels.empty() ||
      !adapter->x86Unit_->AppendsPlainly()) [[unlikely]] {
    return AppendCodedInFull(unit, adapter, coded, labels, index, operands);
  }
  const model::OperandPtr* const registers = adapter->registerOperands_;
  model::Operand* known[model::OperandList::kInPlace];
  // Both loops are unrolled: left as loops they cost the append about a fifth more.
#pragma GCC unroll model::OperandList::kInPlace
  for (std::size_t i = 0; i < count; ++i) {
    known[i] = adapter->Known(operands[i], registers);
    if (known[i] == nullptr) [[unlikely]] return AppendCodedInFull(unit, adapter, coded, labels, index, operands);
  }
  model::assemblyCodeUnit* const x86 = adapter->x86Unit_;
  model::Instruction* held = x86->HoldNewPlainly();
  held->Prefix = static_cast<model::OperationCode>(coded & 0xff);
  held->Operation = static_cast<model::OperationCode>(coded >> 8 & 0xff);
  held->TokenStreamIndex = index;
#pragma GCC unroll model::OperandList::kInPlace
  for (std::size_t i = 0; i < count; ++i) held->Operands.PushUnowned(known[i]);
  return adapter->Wrap(x86->AppendHeldPlainly(held));
}
#pragma GCC diagnostic pop

void AssemblyCodeUnitAdapter::ActivateFunctionFile(const std::string& sourcePath) {
  unit_->ActivateFunctionFile(sourcePath);
}

void AssemblyCodeUnitAdapter::AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem item) {
  unit_->AppendExistingReadOnlyDataItem(std::move(item));
}

backend::Instruction& AssemblyCodeUnitAdapter::AppendInstruction(const OperationCode& operation, const Labels& labels,
                                                                 std::int64_t index, std::vector<OperandPtr> operands) {
  // Everything that can fail runs before the unit changes, so a refused instruction leaves none.
  model::OperationCode code = ModelOperationOf(operation.String());
  model::OperandList converted = Convert(std::span<const OperandPtr>(operands));
  model::Instruction* appended = unit_->AppendInstruction(code, labels, index, std::move(converted));
  return Wrap(appended);
}

backend::Instruction& AssemblyCodeUnitAdapter::AppendPrefixedInstruction(const OperationCode& prefix,
                                                                         const OperationCode& operation,
                                                                         const Labels& labels, std::int64_t index,
                                                                         std::vector<OperandPtr> operands) {
  model::OperationCode prefixCode = ModelOperationOf(prefix.String());
  model::OperationCode code = ModelOperationOf(operation.String());
  model::OperandList converted = Convert(std::span<const OperandPtr>(operands));
  model::Instruction* appended =
      unit_->AppendPrefixedInstruction(prefixCode, code, labels, index, std::move(converted));
  return Wrap(appended);
}

void AssemblyCodeUnitAdapter::AppendReadOnlyDataItem(elf::ReadOnlyDataKind kind, bool global, const Labels& labels,
                                                     elf::Value value) {
  unit_->AppendReadOnlyDataItem(kind, global, labels, std::move(value));
}

void AssemblyCodeUnitAdapter::AppendRuntime() { unit_->AppendRuntime(); }

DirectiveOption AssemblyCodeUnitAdapter::DeclarationLocation(const std::string& name, std::int64_t index,
                                                             elf::Debugger selector,
                                                             const std::vector<std::string>& comments) {
  return unit_->DeclarationLocationValue(name, index, selector, comments);
}

void AssemblyCodeUnitAdapter::DeferDirective(const DirectiveOption& directive) {
  if (directive) unit_->DeferDirective(std::make_shared<elf::Directive>(*directive));
}

Error AssemblyCodeUnitAdapter::Export(ostel::exporting::ExportFormat format, std::ostream& writer) {
  return unit_->Export(format, writer);
}

bool AssemblyCodeUnitAdapter::HasDebugInformation() const { return unit_->HasDebugInformation(); }

std::int64_t AssemblyCodeUnitAdapter::InstructionCount() const {
  // Asked before and after most guards: the x86-64 unit answers inline, without a second virtual call.
  if (x86Unit_ != nullptr) [[likely]] return x86Unit_->InstructionCount();
  return unit_->InstructionCount();
}

void AssemblyCodeUnitAdapter::FormatEmitted() {
  if (!unit_->FormatEmitted()) return;
  directives_.Clear();
  rows_.Clear();
  freshOperands_.Clear();
}

backend::Instruction* AssemblyCodeUnitAdapter::LastInstruction() {
  model::Instruction* last = unit_->LastInstruction();
  if (!last) return nullptr;
  return &Wrap(last);
}

DirectiveOption AssemblyCodeUnitAdapter::Location(std::int64_t index, elf::Debugger selector,
                                                  const std::vector<std::string>& comments) {
  return unit_->LocationValue(index, selector, comments);
}

DirectiveOption AssemblyCodeUnitAdapter::NotedLocation(std::int64_t index, elf::Debugger selector,
                                                       std::string_view note) {
  if (!MayLocate()) return std::nullopt;
  if (rowMaker_) return rowMaker_->NotedLocation(index, selector, note);
  return unit_->NotedLocationValue(index, selector, note);
}

std::uint64_t AssemblyCodeUnitAdapter::NextLabelSequence() { return unit_->NextLabelSequence(); }

Error AssemblyCodeUnitAdapter::Print(std::ostream& writer, const std::vector<std::string>& /*arguments*/) {
  return unit_->Print(writer);
}

void AssemblyCodeUnitAdapter::RecordInlineRun(const std::string& callee, std::int64_t site,
                                              const std::string& startLabel, const std::string& endLabel) {
  unit_->RecordInlineRun(callee, site, startLabel, endLabel);
}

void AssemblyCodeUnitAdapter::RecordInlineSite(std::int64_t site, const std::string& callee,
                                               std::int64_t tokenIndex, std::int64_t fileIdentifier) {
  unit_->RecordInlineSite(site, callee, tokenIndex, fileIdentifier);
}

std::vector<elf::Directive> AssemblyCodeUnitAdapter::TakeDeferredDirectives() {
  std::vector<elf::Directive> out;
  for (const model::DirectivePtr& directive : unit_->TakeDeferredDirectives()) {
    if (directive) out.push_back(*directive);
  }
  return out;
}

namespace {

// The backend's configuration, field by field, as the model's own record.
model::AssemblyCodeUnitConfiguration toAMD64AssemblyCodeUnitConfiguration(
    const AssemblyCodeUnitConfiguration& configuration) {
  model::AssemblyCodeUnitConfiguration copy;
  copy.OutputBinaryKind = configuration.OutputBinaryKind;
  copy.OutputCompilationKind = configuration.OutputCompilationKind;
  copy.Optimization = configuration.Optimization;
  copy.GlobalNames = configuration.GlobalNames;
  copy.UsedExternalNames = configuration.UsedExternalNames;
  copy.TargetPlatform = configuration.TargetPlatform;
  copy.AssemblySyntax = configuration.AssemblySyntax;
  copy.TypeRegistry = configuration.TypeRegistry;
  copy.SourcePath = configuration.SourcePath;
  copy.FileIdentifier = configuration.FileIdentifier;
  copy.DriverDisplayName = configuration.DriverDisplayName;
  copy.CheckedHeap = configuration.CheckedHeap;
  copy.TextSpillDirectory = configuration.TextSpillDirectory;
  return copy;
}

}  // namespace

std::unique_ptr<AssemblyCodeUnitAdapter> NewAssemblyCodeUnit(holvet::debugging::DebugInformation* debugInformation,
                                                             const AssemblyCodeUnitConfiguration& configuration) {
  return std::make_unique<AssemblyCodeUnitAdapter>(
      model::NewAssemblyCodeUnit(toAMD64AssemblyCodeUnitConfiguration(configuration), debugInformation),
      debugInformation != nullptr);
}

// ---- Register bridge -----------------------------------------------------------------------

std::uint8_t registerOfNameNumber[kNumberedRegisterNames] = {};

static_assert(model::kRegisterCount + 2 <= 255, "a register's number plus 2 must fit the byte of the table");

const model::Register* LearnRegisterName(const Register& name) {
  const model::Register* found = RegisterNames().Find(name.String());
  const std::uint32_t number = name.Number();
  if (number < kNumberedRegisterNames) {
    const auto known = static_cast<std::uint8_t>(found ? static_cast<int>(*found) + 2 : 1);
    __atomic_store_n(&registerOfNameNumber[number], known, __ATOMIC_RELAXED);
  }
  return found ? &kEveryRegister[static_cast<std::size_t>(*found)] : nullptr;
}

model::Register toAMD64Register(const Register& name) { return ModelRegister(name); }

std::vector<model::Register> toAMD64Registers(const std::vector<Register>& names) {
  std::vector<model::Register> out;
  out.reserve(names.size());
  for (const Register& name : names) out.push_back(toAMD64Register(name));
  return out;
}

Register toBackendRegister(model::Register reg) {
  const auto value = static_cast<std::size_t>(reg);
  const auto& names = SelectorTables().registerNames;
  if (value < names.size()) return names[value];
  return Register(std::string(model::Name(reg)));
}

std::vector<Register> toBackendRegisters(const std::vector<model::Register>& registers) {
  std::vector<Register> out;
  out.reserve(registers.size());
  for (model::Register reg : registers) out.push_back(toBackendRegister(reg));
  return out;
}

std::pair<Register, bool> registerWithOperandSize(const Register& name, OperandSize size) {
  model::Register reg = toAMD64Register(name);
  if (reg == model::Register::None) return {name, false};
  const model::Register view = ViewOf(reg, static_cast<std::int64_t>(size));
  if (view == model::Register::None) return {name, false};
  return {toBackendRegister(view), true};
}

// ---- Operands ------------------------------------------------------------------------------

model::OperandPtr toAMD64Operand(const backend::Operand& operand) {
  switch (operand.Kind) {
    case OperandKind::Register:
      return model::NewRegisterOperand(toAMD64Register(operand.Register));
    case OperandKind::Immediate:
      return model::NewImmediateOperand(operand.Immediate);
    case OperandKind::Memory: {
      auto memory = std::make_shared<model::Operand>();
      memory->Kind = model::OperandKind::Memory;
      memory->Register = toAMD64Register(operand.Register);
      memory->Memory.Size = static_cast<model::OperandSize>(static_cast<std::int64_t>(operand.Memory.Size));
      memory->Memory.Offset = operand.Memory.Offset;
      memory->Memory.Symbol = operand.Memory.Symbol;
      memory->Relocation = model::validRelocation(operand.Relocation);
      return memory;
    }
    case OperandKind::Label: {
      elf::Relocation relocation = model::validRelocation(operand.Relocation);
      if (relocation == elf::Relocation::None) return model::NewLabelOperand(operand.Label);
      return model::NewRelocatedLabelOperand(operand.Label, relocation);
    }
  }
  RaiseSelectorFailure(kUnsupportedOperandKind, static_cast<std::int64_t>(operand.Kind));
}

std::vector<model::OperandPtr> toAMD64Operands(const std::vector<OperandPtr>& operands) {
  std::vector<model::OperandPtr> out;
  out.reserve(operands.size());
  for (const OperandPtr& operand : operands) out.push_back(toAMD64Operand(*operand));
  return out;
}

OperandPtr registerOperand(const Register& reg) {
  const Tables& tables = SelectorTables();
  if (const model::Register* found = FindRegisterName(reg)) {
    return tables.registerOperands[static_cast<std::size_t>(*found)];
  }
  return NewRegisterOperand(reg);
}

OperandPtr registerOperand(std::string_view name) {
  const Tables& tables = SelectorTables();
  if (const model::Register* found = tables.registers.Find(name)) {
    return tables.registerOperands[static_cast<std::size_t>(*found)];
  }
  return NewRegisterOperand(Register(name));
}

namespace {

// Recently made operands of one thread, one per slot of a direct-mapped table: a lowering names the
// same frame slots, small constants and handler labels again and again, and an operand is never
// changed once made, so a hit is handed out again instead of a new allocation. A slot's operand
// is compared field by field before it is reused; a miss replaces it.
struct RecentOperands {
  static constexpr std::size_t kSlots = 4096;
  std::vector<OperandPtr> memory = std::vector<OperandPtr>(kSlots);
  std::vector<OperandPtr> immediates = std::vector<OperandPtr>(kSlots);
  std::vector<OperandPtr> labels = std::vector<OperandPtr>(kSlots);
};

RecentOperands& Recent() {
  thread_local RecentOperands recent;
  return recent;
}

std::size_t Mix(std::uint64_t key) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52) & (RecentOperands::kSlots - 1);
}

std::uint64_t NameWord(std::string_view name) {
  std::uint64_t word = name.size();
  for (std::size_t i = 0; i < name.size() && i < 8; ++i) word = word * 131 + static_cast<unsigned char>(name[i]);
  return word;
}

}  // namespace

OperandPtr memoryOperand(const Register& base, OperandSize size, std::int64_t offset) {
  const auto offset32 = static_cast<std::int32_t>(offset);
  const std::string& name = base.String();
  const std::uint64_t word = !name.empty() && name.size() <= 8 ? PackShort(name) ^ name.size() : NameWord(name);
  const std::uint64_t key = word * 0x100000001B3ull ^
                            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset32)) << 16) ^
                            static_cast<std::uint64_t>(static_cast<std::int64_t>(size));
  OperandPtr& slot = Recent().memory[Mix(key)];
  if (slot && slot->Memory.Offset == offset32 && slot->Memory.Size == size &&
      holvet::placement::SameText(slot->Register.String(), base.String())) {
    return slot;
  }
  auto operand = std::make_shared<backend::Operand>();
  operand->Kind = OperandKind::Memory;
  operand->Register = base;
  operand->Memory.Size = size;
  operand->Memory.Offset = offset32;
  slot = operand;
  return slot;
}

OperandPtr memoryOperand(const Register& base, OperandSize size, std::int64_t offset, const std::string& symbol) {
  auto operand = std::make_shared<backend::Operand>();
  operand->Kind = OperandKind::Memory;
  operand->Register = base;
  operand->Memory.Size = size;
  operand->Memory.Offset = static_cast<std::int32_t>(offset);
  operand->Memory.Symbol = symbol;
  return operand;
}

OperandPtr sharedImmediateOperand(elf::Value value) {
  auto [kind, bits] = IntegerImmediate(value);
  if (kind == 0) return NewImmediateOperand(std::move(value));
  OperandPtr& slot = Recent().immediates[Mix(bits * 16 + kind)];
  if (slot && slot->Immediate.data.index() == kind && IntegerImmediate(slot->Immediate).second == bits) return slot;
  slot = NewImmediateOperand(std::move(value));
  return slot;
}

OperandPtr immediateOperand(std::int64_t value) { return sharedImmediateOperand(elf::Value(value)); }

OperandPtr freshLabelOperand(std::string label) { return NewLabelOperand(std::move(label)); }

OperandPtr labelOperand(const std::string& label) {
  OperandPtr& slot = Recent().labels[Mix(ostel::support::HashText(label))];
  if (slot && slot->Label == label) return slot;
  slot = NewLabelOperand(label);
  return slot;
}

std::pair<std::int64_t, Register> requireStackHome(const Home& home) {
  if (home.Kind != HomeKind::StackSlot)
    RaiseSelectorFailure(kUnsupportedHomeKind, static_cast<std::int64_t>(home.Kind));
  return {home.Offset, home.Register};
}

OperandPtr registerViewOperand(const Register& name, OperandSize size) {
  model::Register reg = toAMD64Register(name);
  if (reg == model::Register::None) return nullptr;
  const model::Register view = ViewOf(reg, static_cast<std::int64_t>(size));
  if (view == model::Register::None) return nullptr;
  const auto& operands = SelectorTables().operandOfRegister;
  const auto value = static_cast<std::size_t>(view);
  if (value < operands.size() && operands[value]) return operands[value];
  return registerOperand(toBackendRegister(view));
}

OperandPtr homeOperand(const Home& home, OperandSize size) {
  switch (home.Kind) {
    case HomeKind::StackSlot:
      return memoryOperand(home.Register, size, home.Offset);
    case HomeKind::Register:
      if (OperandPtr view = registerViewOperand(home.Register, size)) return view;
      return registerOperand(home.Register);
    default:
      RaiseSelectorFailure(kUnsupportedHomeKind, static_cast<std::int64_t>(home.Kind));
  }
}

// ---- Operands held as model numbers -------------------------------------------------------

OperandPtr SelectorOperand::ToBackend() const {
  switch (form_) {
    case Form::Register:
      return SelectorTables().registerOperands[static_cast<std::size_t>(register_)];
    case Form::Memory:
      return memoryOperand(toBackendRegister(register_), Size(), offset_);
    case Form::Immediate:
    case Form::OwnImmediate:
      return sharedImmediateOperand(IntegerValue(kind_, bits_));
    case Form::Backend:
      break;
  }
  return backend_;
}

SelectorOperand OtherRegisterOp(std::string_view name) { return NewRegisterOperand(Register(name)); }

SelectorOperand ImmediateOp(elf::Value value) {
  auto [kind, bits] = IntegerImmediate(value);
  if (kind == 0) return NewImmediateOperand(std::move(value));
  return SelectorOperand::OfImmediate(static_cast<std::uint8_t>(kind), bits);
}

// ---- Scratch supplier ----------------------------------------------------------------------

namespace {

std::string JoinNames(const std::vector<Register>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += " ";
    out += names[i].String();
  }
  return out + "]";
}

class scratchSupplier final : public ScratchSupplier {
 public:
  explicit scratchSupplier(const std::vector<model::Register>& pool) {
    for (model::Register reg : pool) generalPurpose_.push_back(MakeCandidate(reg, false));
    for (model::Register reg : {model::Register::Xmm0, model::Register::Xmm1}) {
      floatingPoint_.push_back(MakeCandidate(reg, true));
    }
    for (const std::vector<Candidate>* pool : {&generalPurpose_, &floatingPoint_}) {
      Unexcluded& plain = pool == &generalPurpose_ ? plainGeneralPurpose_ : plainFloatingPoint_;
      plain.First = Pick(*pool, FamilySet(), model::Register::None);
      if (plain.First) plain.Second = Pick(*pool, FamilySet(), plain.First->Family);
    }
  }

  // The picks below point into the pools.
  scratchSupplier(const scratchSupplier&) = delete;
  scratchSupplier& operator=(const scratchSupplier&) = delete;

  Register AcquireScratchRegister(OperandSize size, RegisterClass registerClass) override {
    return AcquireScratchRegisterExcluding(size, registerClass, {});
  }

  Register AcquireScratchRegisterExcluding(OperandSize size, RegisterClass registerClass,
                                           const std::vector<Register>& excluded) override {
    const Candidate* found = excluded.empty() ? PlainOf(registerClass).First
                                              : Pick(PoolOf(registerClass), ExcludedFamilies(excluded), model::Register::None);
    const int column = ColumnOf(registerClass, size);
    if (!found || !found->Has(column)) RaiseNoScratch(size, registerClass, excluded, Register());
    return found->Name(column);
  }

  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass registerClass) override {
    return AcquireScratchRegisterPairExcluding(size, registerClass, {});
  }

  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass registerClass,
                                                                    const std::vector<Register>& excluded) override {
    const int column = ColumnOf(registerClass, size);
    if (excluded.empty()) {
      const Unexcluded& plain = PlainOf(registerClass);
      if (plain.First && plain.First->Has(column) && plain.Second && plain.Second->Has(column)) [[likely]] {
        return {plain.First->Name(column), plain.Second->Name(column)};
      }
    }
    const std::vector<Candidate>& pool = PoolOf(registerClass);
    const FamilySet families = ExcludedFamilies(excluded);
    const Candidate* first = Pick(pool, families, model::Register::None);
    if (!first || !first->Has(column)) RaiseNoScratch(size, registerClass, excluded, Register());
    const Candidate* second = Pick(pool, families, first->Family);
    if (!second || !second->Has(column)) RaiseNoScratch(size, registerClass, excluded, first->Name(column));
    return {first->Name(column), second->Name(column)};
  }

 private:
  // A register of a pool with its family and, made once, its views at 8, 16, 32 and 64 bits and
  // their interned names (an xmm register answers every width with itself).
  struct Candidate {
    model::Register Family = model::Register::None;
    std::array<model::Register, 4> Views{};
    std::array<Register, 4> Names{};
    bool Has(int column) const { return column >= 0 && Views[static_cast<std::size_t>(column)] != model::Register::None; }
    const Register& Name(int column) const { return Names[static_cast<std::size_t>(column)]; }
  };

  // The column of the width's view; an xmm register is the same at every width.
  static int ColumnOf(RegisterClass registerClass, OperandSize size) {
    return registerClass == RegisterClass::FloatingPoint ? 0 : ViewColumn(static_cast<std::int64_t>(size));
  }

  static Candidate MakeCandidate(model::Register reg, bool floating) {
    Candidate c;
    c.Family = FamilyOf(reg);
    for (int column = 0; column < 4; ++column) {
      const model::Register view = floating ? reg : ViewOf(reg, std::int64_t{8} << column);
      c.Views[static_cast<std::size_t>(column)] = view;
      if (view != model::Register::None) c.Names[static_cast<std::size_t>(column)] = toBackendRegister(view);
    }
    return c;
  }

  // The families of the excluded registers, one bit each: the names are looked up once per
  // request instead of once per candidate of the pool.
  struct FamilySet {
    static_assert(model::kRegisterCount <= 128);
    std::uint64_t bits[2] = {0, 0};
    void Add(model::Register reg) {
      const auto value = static_cast<std::uint32_t>(reg);
      if (value < 128) bits[value >> 6] |= std::uint64_t{1} << (value & 63);
    }
    bool Has(model::Register reg) const {
      const auto value = static_cast<std::uint32_t>(reg);
      return value < 128 && (bits[value >> 6] >> (value & 63) & 1) != 0;
    }
  };

  static FamilySet ExcludedFamilies(const std::vector<Register>& excluded) {
    FamilySet families;
    for (const Register& name : excluded) {
      const model::Register other = toAMD64Register(name);
      if (other != model::Register::None) families.Add(FamilyOf(other));
    }
    return families;
  }

  [[noreturn]] static void RaiseNoScratch(OperandSize size, RegisterClass registerClass,
                                          const std::vector<Register>& excluded, const Register& also) {
    std::vector<Register> named = excluded;
    if (!also.empty()) named.push_back(also);
    RaiseSelectorFailure(kNoScratchRegister, static_cast<std::int64_t>(size), static_cast<std::int64_t>(registerClass),
                         JoinNames(named));
  }

  const std::vector<Candidate>& PoolOf(RegisterClass registerClass) const {
    if (registerClass == RegisterClass::GeneralPurpose) return generalPurpose_;
    if (registerClass == RegisterClass::FloatingPoint) return floatingPoint_;
    RaiseSelectorFailure(kUnsupportedRegisterClass, static_cast<std::int64_t>(registerClass));
  }

  // The first register of the pool whose family is neither excluded nor `alsoFamily`; null when
  // every one conflicts.
  static const Candidate* Pick(const std::vector<Candidate>& pool, const FamilySet& excluded,
                               model::Register alsoFamily) {
    for (const Candidate& candidate : pool) {
      if (alsoFamily != model::Register::None && alsoFamily == candidate.Family) continue;
      if (excluded.Has(candidate.Family)) continue;
      return &candidate;
    }
    return nullptr;
  }

  // What a request without exclusions gets of a pool: its first register and the first of
  // another family (the pools never change, so they are picked once).
  struct Unexcluded {
    const Candidate* First = nullptr;
    const Candidate* Second = nullptr;
  };
  const Unexcluded& PlainOf(RegisterClass registerClass) const {
    if (registerClass == RegisterClass::GeneralPurpose) return plainGeneralPurpose_;
    if (registerClass == RegisterClass::FloatingPoint) return plainFloatingPoint_;
    RaiseSelectorFailure(kUnsupportedRegisterClass, static_cast<std::int64_t>(registerClass));
  }

  std::vector<Candidate> generalPurpose_;
  std::vector<Candidate> floatingPoint_;
  Unexcluded plainGeneralPurpose_;
  Unexcluded plainFloatingPoint_;
};

}  // namespace

std::unique_ptr<ScratchSupplier> NewScratchSupplier(const std::vector<std::string>& names) {
  std::vector<model::Register> pool;
  for (const std::string& name : names) pool.push_back(model::RegisterFromString(ostel::support::AsciiLower(name)));
  return std::make_unique<scratchSupplier>(pool);
}

}  // namespace holvet::emitter::backend::x86_64
