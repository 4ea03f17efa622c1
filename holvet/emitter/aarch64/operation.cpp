#include "holvet/emitter/aarch64/operation.h"

#include <array>
#include <unordered_map>

#include "holvet/emitter/aarch64/failures.h"
#include "ostel/support/text.h"

namespace holvet::emitter::aarch64 {

const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap map = {
      {kUnexpectedOutputBinaryKind, "unexpected output binary kind for AArch64 assembly unit: %v"},
      {kUnrecognizedReadOnlyDataKind, "unrecognized read-only data kind for AArch64 assembly unit: %v"},
      {kExportFailed, "AArch64 assembly export failed"},
      {kUnrecognizedExportFormat, "unrecognized export format for AArch64 assembly unit: %v"},
      {kInvalidDirectiveAttribute, "invalid attribute for directive in AArch64 assembly unit: %v"},
      {kUnknownMnemonic, "unknown AArch64 operation mnemonic: %v"},
  };
  return map;
}

namespace {

struct OperationRow {
  std::string_view mnemonic;
  OperationGroup group;
};

constexpr std::array<OperationRow, kOperationCodeCount> kOperations = {{
#define HOLVET_AARCH64_OPERATION_ROW(value, name, mnemonic, group) {mnemonic, OperationGroup::group},
    HOLVET_AARCH64_OPERATIONS(HOLVET_AARCH64_OPERATION_ROW)
#undef HOLVET_AARCH64_OPERATION_ROW
}};

struct RegisterRow {
  std::string_view name;
  Register family;
  std::int32_t bits;
  std::int32_t dwarf;
};

constexpr std::array<RegisterRow, kRegisterCount> kRegisters = {{
#define HOLVET_AARCH64_REGISTER_ROW(value, name, text, family, bits, dwarf) {text, Register::family, bits, dwarf},
    HOLVET_AARCH64_REGISTERS(HOLVET_AARCH64_REGISTER_ROW)
#undef HOLVET_AARCH64_REGISTER_ROW
}};

// The enumerators must equal their row's position, or the tables above read the wrong rows.
#define HOLVET_AARCH64_OPERATION_CHECK(value, name, mnemonic, group) \
  static_assert(static_cast<int>(OperationCode::name) == value);
HOLVET_AARCH64_OPERATIONS(HOLVET_AARCH64_OPERATION_CHECK)
#undef HOLVET_AARCH64_OPERATION_CHECK
#define HOLVET_AARCH64_REGISTER_CHECK(value, name, text, family, bits, dwarf) \
  static_assert(static_cast<int>(Register::name) == value);
HOLVET_AARCH64_REGISTERS(HOLVET_AARCH64_REGISTER_CHECK)
#undef HOLVET_AARCH64_REGISTER_CHECK

bool InRange(OperationCode op) { return static_cast<int>(op) < kOperationCodeCount; }
bool InRange(Register r) { return static_cast<std::uint32_t>(r) < static_cast<std::uint32_t>(kRegisterCount); }
int At(Register r) { return static_cast<int>(r); }

const std::unordered_map<std::string, OperationCode>& OperationsByMnemonic() {
  static const std::unordered_map<std::string, OperationCode> map = [] {
    std::unordered_map<std::string, OperationCode> m;
    for (int i = 0; i < kOperationCodeCount; ++i) m.emplace(std::string(kOperations[i].mnemonic), OperationCode(i));
    return m;
  }();
  return map;
}

const std::unordered_map<std::string, Register>& RegistersByName() {
  static const std::unordered_map<std::string, Register> map = [] {
    std::unordered_map<std::string, Register> m;
    for (int i = 1; i < kRegisterCount; ++i) m.emplace(std::string(kRegisters[i].name), Register(i));
    // The vector names of the 128-bit registers are read, never written.
    for (int n = 0; n < 32; ++n) m.emplace("v" + std::to_string(n), Register(At(Register::Q0) + n));
    return m;
  }();
  return map;
}

// The column of a width in a family's size table.
constexpr int SizeColumn(std::int32_t bits) {
  switch (bits) {
    case 8: return 0;
    case 16: return 1;
    case 32: return 2;
    case 64: return 3;
    case 128: return 4;
    default: return -1;
  }
}

// Each register's family's views by width, worked out from the rows: the lowerings ask for a view
// of a register for nearly every operand, so the answer is one load. None where the family has no
// view of the width.
struct FamilyForms {
  std::array<std::array<Register, 5>, kRegisterCount> forms{};
};

constexpr FamilyForms MakeFamilyForms() {
  FamilyForms table;
  for (int r = 1; r < kRegisterCount; ++r) {
    for (int view = 1; view < kRegisterCount; ++view) {
      if (kRegisters[view].family == kRegisters[r].family) table.forms[r][SizeColumn(kRegisters[view].bits)] = Register(view);
    }
  }
  return table;
}

constexpr FamilyForms kFamilyForms = MakeFamilyForms();

bool Between(Register r, Register low, Register high) { return At(r) >= At(low) && At(r) <= At(high); }

// Built before main, so that the emission workers only ever read them.
[[maybe_unused]] const bool kTablesReady = (OperationsByMnemonic(), RegistersByName(), true);

}  // namespace

std::string_view Mnemonic(OperationCode op) { return InRange(op) ? kOperations[static_cast<int>(op)].mnemonic : ""; }
std::string String(OperationCode op) { return std::string(Mnemonic(op)); }
OperationGroup Group(OperationCode op) {
  return InRange(op) ? kOperations[static_cast<int>(op)].group : OperationGroup::None;
}

bool IsControlFlow(OperationCode op) {
  switch (Group(op)) {
    case OperationGroup::Branch:
    case OperationGroup::ConditionalBranch:
    case OperationGroup::CompareBranch:
    case OperationGroup::Return: return true;
    default: return false;
  }
}
bool IsLoad(OperationCode op) { return Group(op) == OperationGroup::Load; }
bool IsStore(OperationCode op) { return Group(op) == OperationGroup::Store; }

OperationCode OperationCodeFromString(std::string_view text) {
  const auto& map = OperationsByMnemonic();
  auto it = map.find(ostel::support::AsciiLower(text));
  if (it == map.end()) RaiseModelFailure(kUnknownMnemonic, std::string(text));
  return it->second;
}

std::string_view Name(Register r) { return InRange(r) ? kRegisters[At(r)].name : ""; }
std::string String(Register r) { return std::string(Name(r)); }

Register RegisterFromString(std::string_view name) {
  const auto& map = RegistersByName();
  auto it = map.find(ostel::support::AsciiLower(name));
  return it == map.end() ? Register::None : it->second;
}

Register Family(Register r) { return InRange(r) && r != Register::None ? kRegisters[At(r)].family : r; }
bool Overlaps(Register a, Register b) { return Family(a) == Family(b); }

std::int32_t ByteSize(OperandSize size) { return static_cast<std::int32_t>(size) / 8; }

Register WithSize(Register r, OperandSize size) {
  const int column = SizeColumn(static_cast<std::int32_t>(size));
  if (!InRange(r) || column < 0) return r;
  const Register form = kFamilyForms.forms[At(r)][column];
  return form == Register::None ? r : form;
}

std::optional<OperandSize> BitSize(Register r) {
  if (!InRange(r) || r == Register::None) return std::nullopt;
  return static_cast<OperandSize>(kRegisters[At(r)].bits);
}

bool IsGeneralPurpose64(Register r) { return Between(r, Register::X0, Register::X30); }
bool IsGeneralPurpose32(Register r) { return Between(r, Register::W0, Register::W30); }
bool IsGeneralPurpose(Register r) { return IsGeneralPurpose64(r) || IsGeneralPurpose32(r); }
bool IsFloatingPoint(Register r) { return Between(r, Register::Q0, Register::B31); }
bool IsFloatingPoint128(Register r) { return Between(r, Register::Q0, Register::Q31); }
bool IsFloatingPoint64(Register r) { return Between(r, Register::D0, Register::D31); }
bool IsFloatingPoint32(Register r) { return Between(r, Register::S0, Register::S31); }
bool IsFloatingPoint16(Register r) { return Between(r, Register::H0, Register::H31); }
bool IsFloatingPoint8(Register r) { return Between(r, Register::B0, Register::B31); }
bool IsStackPointer(Register r) { return r == Register::Sp || r == Register::Wsp; }
bool IsZeroRegister(Register r) { return r == Register::Xzr || r == Register::Wzr; }
bool IsFramePointer(Register r) { return r == Register::X29 || r == Register::W29; }
bool IsLinkRegister(Register r) { return r == Register::X30 || r == Register::W30; }
bool IsGeneralPurpose16(Register) { return false; }
bool IsGeneralPurpose8(Register) { return false; }
bool IsGeneralPurposeHigh8(Register) { return false; }
bool IsGeneralPurposeLow8(Register) { return false; }
bool IsBasePointer(Register) { return false; }
bool IsFlags(Register) { return false; }
bool IsInstructionPointer(Register) { return false; }

std::optional<std::uint64_t> DwarfRegisterNumber(Register r) {
  const Register family = Family(r);
  if (!InRange(family) || kRegisters[At(family)].dwarf < 0) return std::nullopt;
  return static_cast<std::uint64_t>(kRegisters[At(family)].dwarf);
}

const std::map<std::string, std::uint64_t, std::less<>>& DwarfRegisterNumbers() {
  static const std::map<std::string, std::uint64_t, std::less<>> map = [] {
    std::map<std::string, std::uint64_t, std::less<>> m;
    for (int i = 1; i < kRegisterCount; ++i) {
      if (auto number = DwarfRegisterNumber(Register(i))) m.emplace(std::string(kRegisters[i].name), *number);
    }
    return m;
  }();
  return map;
}

namespace {
[[maybe_unused]] const bool kDwarfTableReady = !DwarfRegisterNumbers().empty();
}  // namespace

}  // namespace holvet::emitter::aarch64
