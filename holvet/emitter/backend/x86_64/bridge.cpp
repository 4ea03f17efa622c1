// The selector's frame: its messages, the adapter over the x86-64 unit, the register bridge, the
// operand conversion and the scratch supplier.
#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

struct Tables {
  ostel::errors::FailureMap failures;
  std::map<std::string, std::string, std::less<>> inverse;
  // The lower-case names, as the lowerings spell them, for lookups that need no case folding.
  std::unordered_map<std::string_view, model::Register> registers;
  std::unordered_map<std::string_view, model::OperationCode> operations;
  // The interned backend register operand of each model register, so a lowering's register
  // operand costs one lookup without the process-wide table's lock.
  std::vector<OperandPtr> registerOperands;
};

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
  for (int r = 0; r < model::kRegisterCount; ++r) {
    std::string_view name = model::Name(static_cast<model::Register>(r));
    if (!name.empty()) t.registers.emplace(name, static_cast<model::Register>(r));
    t.registerOperands.push_back(name.empty() ? nullptr : NewRegisterOperand(Register(std::string(name))));
  }
  for (int op = 0; op < model::kOperationCodeCount; ++op) {
    std::string_view mnemonic = model::Mnemonic(static_cast<model::OperationCode>(op));
    if (!mnemonic.empty()) t.operations.emplace(mnemonic, static_cast<model::OperationCode>(op));
  }
  return t;
}

// Filled once, by Initialize at start-up (or by the first reader when no start-up ran); read-only
// afterwards, so workers share it without a lock.
const Tables& SelectorTables() {
  static const Tables tables = MakeTables();
  return tables;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void Initialize() { (void)SelectorTables(); }

model::Register ModelRegisterOf(std::string_view name) {
  const auto& registers = SelectorTables().registers;
  if (auto it = registers.find(name); it != registers.end()) return it->second;
  return model::RegisterFromString(name);
}

model::OperationCode ModelOperationOf(std::string_view mnemonic) {
  const auto& operations = SelectorTables().operations;
  if (auto it = operations.find(mnemonic); it != operations.end()) return it->second;
  return model::OperationCodeFromString(mnemonic);
}

const ostel::errors::FailureMap& Failures() { return SelectorTables().failures; }

std::pair<OperationCode, bool> InverseConditionalJump(const OperationCode& jump) {
  const auto& inverse = SelectorTables().inverse;
  auto it = inverse.find(Lower(jump.String()));
  if (it == inverse.end()) return {OperationCode(), false};
  return {OperationCode(it->second), true};
}

// ---- Instruction and unit adapters ---------------------------------------------------------

namespace {

class instructionAdapter final : public backend::Instruction {
 public:
  explicit instructionAdapter(model::Instruction* instruction) : instruction_(instruction) {}
  void Rebind(model::Instruction* instruction) { instruction_ = instruction; }
  backend::Instruction& AppendDirective(const DirectiveOption& directive) override {
    if (directive) instruction_->AppendDirective(std::make_shared<elf::Directive>(*directive));
    return *this;
  }

 private:
  model::Instruction* instruction_;
};

DirectiveOption Unshare(const model::DirectivePtr& directive) {
  if (!directive) return std::nullopt;
  return *directive;
}

}  // namespace

backend::Instruction& AssemblyCodeUnitAdapter::Wrap(model::Instruction* instruction) {
  if (!last_) {
    last_ = std::make_unique<instructionAdapter>(instruction);
  } else {
    static_cast<instructionAdapter&>(*last_).Rebind(instruction);
  }
  return *last_;
}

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
  std::vector<model::OperandPtr> converted = toAMD64Operands(operands);
  model::Instruction* appended = unit_->AppendInstruction(code, labels, index, std::move(converted));
  return Wrap(appended);
}

backend::Instruction& AssemblyCodeUnitAdapter::AppendPrefixedInstruction(const OperationCode& prefix,
                                                                         const OperationCode& operation,
                                                                         const Labels& labels, std::int64_t index,
                                                                         std::vector<OperandPtr> operands) {
  model::OperationCode prefixCode = ModelOperationOf(prefix.String());
  model::OperationCode code = ModelOperationOf(operation.String());
  std::vector<model::OperandPtr> converted = toAMD64Operands(operands);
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
  return Unshare(unit_->DeclarationLocation(name, index, selector, comments));
}

void AssemblyCodeUnitAdapter::DeferDirective(const DirectiveOption& directive) {
  if (directive) unit_->DeferDirective(std::make_shared<elf::Directive>(*directive));
}

Error AssemblyCodeUnitAdapter::Export(ostel::exporting::ExportFormat format, std::ostream& writer) {
  return unit_->Export(format, writer);
}

bool AssemblyCodeUnitAdapter::HasDebugInformation() const { return unit_->HasDebugInformation(); }

std::int64_t AssemblyCodeUnitAdapter::InstructionCount() const { return unit_->InstructionCount(); }

backend::Instruction* AssemblyCodeUnitAdapter::LastInstruction() {
  model::Instruction* last = unit_->LastInstruction();
  if (!last) return nullptr;
  return &Wrap(last);
}

DirectiveOption AssemblyCodeUnitAdapter::Location(std::int64_t index, elf::Debugger selector,
                                                  const std::vector<std::string>& comments) {
  return Unshare(unit_->Location(index, selector, comments));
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
  return copy;
}

}  // namespace

std::unique_ptr<AssemblyCodeUnitAdapter> NewAssemblyCodeUnit(holvet::debugging::DebugInformation* debugInformation,
                                                             const AssemblyCodeUnitConfiguration& configuration) {
  return std::make_unique<AssemblyCodeUnitAdapter>(
      model::NewAssemblyCodeUnit(toAMD64AssemblyCodeUnitConfiguration(configuration), debugInformation));
}

// ---- Register bridge -----------------------------------------------------------------------

model::Register toAMD64Register(const Register& name) { return ModelRegisterOf(name.String()); }

std::vector<model::Register> toAMD64Registers(const std::vector<Register>& names) {
  std::vector<model::Register> out;
  out.reserve(names.size());
  for (const Register& name : names) out.push_back(toAMD64Register(name));
  return out;
}

Register toBackendRegister(model::Register reg) { return Register(std::string(model::Name(reg))); }

std::vector<Register> toBackendRegisters(const std::vector<model::Register>& registers) {
  std::vector<Register> out;
  out.reserve(registers.size());
  for (model::Register reg : registers) out.push_back(toBackendRegister(reg));
  return out;
}

std::pair<Register, bool> registerWithOperandSize(const Register& name, OperandSize size) {
  model::Register reg = toAMD64Register(name);
  if (reg == model::Register::None) return {name, false};
  auto view = model::WithSize(reg, static_cast<model::OperandSize>(static_cast<std::int64_t>(size)));
  if (!view) return {name, false};
  return {toBackendRegister(*view), true};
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
  if (auto it = tables.registers.find(reg.String()); it != tables.registers.end()) {
    return tables.registerOperands[static_cast<std::size_t>(it->second)];
  }
  return NewRegisterOperand(reg);
}

OperandPtr memoryOperand(const Register& base, OperandSize size, std::int64_t offset) {
  auto operand = std::make_shared<backend::Operand>();
  operand->Kind = OperandKind::Memory;
  operand->Register = base;
  operand->Memory.Size = size;
  operand->Memory.Offset = static_cast<std::int32_t>(offset);
  return operand;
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

OperandPtr immediateOperand(std::int64_t value) { return NewImmediateOperand(elf::Value(value)); }

OperandPtr labelOperand(const std::string& label) { return NewLabelOperand(label); }

std::pair<std::int64_t, Register> requireStackHome(const Home& home) {
  if (home.Kind != HomeKind::StackSlot)
    RaiseSelectorFailure(kUnsupportedHomeKind, static_cast<std::int64_t>(home.Kind));
  return {home.Offset, home.Register};
}

OperandPtr homeOperand(const Home& home, OperandSize size) {
  switch (home.Kind) {
    case HomeKind::StackSlot:
      return memoryOperand(home.Register, size, home.Offset);
    case HomeKind::Register:
      return registerOperand(registerWithOperandSize(home.Register, size).first);
    default:
      RaiseSelectorFailure(kUnsupportedHomeKind, static_cast<std::int64_t>(home.Kind));
  }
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
  explicit scratchSupplier(std::vector<model::Register> pool) : generalPurposeScratchPool_(std::move(pool)) {}

  Register AcquireScratchRegister(OperandSize size, RegisterClass registerClass) override {
    return AcquireScratchRegisterExcluding(size, registerClass, {});
  }

  Register AcquireScratchRegisterExcluding(OperandSize size, RegisterClass registerClass,
                                           const std::vector<Register>& excluded) override {
    static const std::vector<model::Register> kFloatingPool = {model::Register::Xmm0, model::Register::Xmm1};
    const std::vector<model::Register>* pool = nullptr;
    if (registerClass == RegisterClass::GeneralPurpose) {
      pool = &generalPurposeScratchPool_;
    } else if (registerClass == RegisterClass::FloatingPoint) {
      pool = &kFloatingPool;
    } else {
      RaiseSelectorFailure(kUnsupportedRegisterClass, static_cast<std::int64_t>(registerClass));
    }
    for (model::Register candidate : *pool) {
      bool conflict = false;
      for (const Register& name : excluded) {
        model::Register other = toAMD64Register(name);
        if (other != model::Register::None && model::Family(other) == model::Family(candidate)) {
          conflict = true;
          break;
        }
      }
      if (conflict) continue;
      if (registerClass == RegisterClass::FloatingPoint) return toBackendRegister(candidate);
      auto view = model::WithSize(candidate, static_cast<model::OperandSize>(static_cast<std::int64_t>(size)));
      if (!view) break;
      return toBackendRegister(*view);
    }
    RaiseSelectorFailure(kNoScratchRegister, static_cast<std::int64_t>(size), static_cast<std::int64_t>(registerClass),
                         JoinNames(excluded));
  }

  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass registerClass) override {
    return AcquireScratchRegisterPairExcluding(size, registerClass, {});
  }

  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass registerClass,
                                                                    const std::vector<Register>& excluded) override {
    Register first = AcquireScratchRegisterExcluding(size, registerClass, excluded);
    std::vector<Register> more = excluded;
    more.push_back(first);
    return {first, AcquireScratchRegisterExcluding(size, registerClass, more)};
  }

 private:
  std::vector<model::Register> generalPurposeScratchPool_;
};

}  // namespace

std::unique_ptr<ScratchSupplier> NewScratchSupplier(const std::vector<std::string>& names) {
  std::vector<model::Register> pool;
  for (const std::string& name : names) pool.push_back(model::RegisterFromString(Lower(name)));
  return std::make_unique<scratchSupplier>(std::move(pool));
}

}  // namespace holvet::emitter::backend::x86_64
