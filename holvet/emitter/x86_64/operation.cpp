/*
 * Expands the operation and register lists of the header into constant row tables and answers
 * queries on them: code to text, text to code, family, width and DWARF number. A query on a code
 * indexes its row directly after a range check, while a query on a text goes through a hash map
 * keyed by the lower-case spelling. Views of a register at another width come from a family table
 * worked out at compile time and exported for the inline lookup in the header. The maps are
 * function-local statics that namespace-scope constants touch during start-up, so later callers
 * find them filled.
 */
#include "holvet/emitter/x86_64/operation.h"

#include <array>
#include <cctype>
#include <unordered_map>

#include "holvet/emitter/x86_64/failures.h"
#include "ostel/support/text.h"

namespace holvet::emitter::x86_64 {

// The map is a function-local static, so it is built on the first call and can be used from
// another file's static initialisation.
const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap map = {
      {kUnrecognizedOperandKind, "unrecognized kind of operand in CPU operation: %v"},
      {kUnrecognizedAssemblySyntax, "unrecognized assembly syntax: %v"},
      {kIllegalDisplacement, "illegal displacement in memory operand: %v"},
      {kIllegalScale, "illegal scale in memory operand: %v"},
      {kUnrecognizedReadOnlyDataKind, "unrecognized kind of read-only data: %v"},
      {kUnexpectedOutputBinaryKind, "unexpected output binary kind for assembly code: %v"},
      {kInvalidDirectiveAttribute, "invalid attribute for directive: %v"},
      {kDebugRuntimeNotSupported, "debug optimization is not supported for runtime functions: %v"},
      {kUnrecognizedSymbolEntryKind, "unrecognized symbol entry kind: %v"},
      {kUnrecognizedExportFormat, "unrecognized export format: %v"},
      {kExportFailed, "failed to export assembly code"},
      {kUnknownMnemonic, "unknown x86_64 operation mnemonic: %v"},
      {kAArch64Relocation, "AArch64 relocation on an x86_64 operand: %v"},
      {kInstructionNotLinkable, "instruction linked into the list is not one the unit holds apart from it: %v"},
  };
  return map;
}

namespace {

struct OperationRow {
  std::string_view mnemonic;
  bool flow;
  bool suffix;
};

// The rows take their position from their order in the list, and the queries index by enumerator
// value, so a row moved out of order would answer for a different operation.
constexpr std::array<OperationRow, kOperationCodeCount> kOperations = {{
#define HOLVET_X86_64_OPERATION_ROW(value, name, mnemonic, flow, suffix) {mnemonic, flow != 0, suffix != 0},
    HOLVET_X86_64_OPERATIONS(HOLVET_X86_64_OPERATION_ROW)
#undef HOLVET_X86_64_OPERATION_ROW
}};

// A width of 0 means none and a DWARF number of -1 means none; narrower registers carry -1 even
// where their family has a number.
struct RegisterRow {
  std::string_view name;
  Register family;
  std::int32_t bits;
  std::int32_t dwarf;
};

constexpr std::array<RegisterRow, kRegisterCount> kRegisters = {{
#define HOLVET_X86_64_REGISTER_ROW(value, name, text, family, bits, dwarf) {text, Register::family, bits, dwarf},
    HOLVET_X86_64_REGISTERS(HOLVET_X86_64_REGISTER_ROW)
#undef HOLVET_X86_64_REGISTER_ROW
}};

// The enumerators must equal their row's position, or the tables above read the wrong rows.
#define HOLVET_X86_64_OPERATION_CHECK(value, name, mnemonic, flow, suffix) \
  static_assert(static_cast<int>(OperationCode::name) == value);
HOLVET_X86_64_OPERATIONS(HOLVET_X86_64_OPERATION_CHECK)
#undef HOLVET_X86_64_OPERATION_CHECK

bool InRange(OperationCode op) { return static_cast<int>(op) >= 0 && static_cast<int>(op) < kOperationCodeCount; }
// The underlying type is a signed 32-bit integer, so a cast value may be negative and both ends
// need the test before the value is used as an index.
bool InRange(Register r) { return static_cast<int>(r) >= 0 && static_cast<int>(r) < kRegisterCount; }
int At(Register r) { return static_cast<int>(r); }

const std::unordered_map<std::string, OperationCode>& OperationsByMnemonic() {
  static const std::unordered_map<std::string, OperationCode> map = [] {
    std::unordered_map<std::string, OperationCode> m;
    // Counting from 0 puts the empty text in the map as OperationCode::None, so looking up an
    // empty mnemonic succeeds.
    for (int i = 0; i < kOperationCodeCount; ++i) m.emplace(std::string(kOperations[i].mnemonic), OperationCode(i));
    return m;
  }();
  return map;
}

const std::unordered_map<std::string, Register>& RegistersByName() {
  static const std::unordered_map<std::string, Register> map = [] {
    std::unordered_map<std::string, Register> m;
    // Counting from 2 leaves out None and Reserved, whose names are both empty; otherwise the
    // empty text would become a key.
    for (int i = 2; i < kRegisterCount; ++i) m.emplace(std::string(kRegisters[i].name), Register(i));
    return m;
  }();
  return map;
}

// The forms of width 8, 16, 32 and 64 of each family register.
struct SizeVariants {
  Register family;
  Register forms[4];
};

// The high bytes ah, bh, ch and dh stand in no row, and neither do rip and the xmm registers. The
// order of the four columns must match the column numbers WithSize picks in the header.
constexpr SizeVariants kSizeVariants[] = {
    {Register::Rax, {Register::Al, Register::Ax, Register::Eax, Register::Rax}},
    {Register::Rbx, {Register::Bl, Register::Bx, Register::Ebx, Register::Rbx}},
    {Register::Rcx, {Register::Cl, Register::Cx, Register::Ecx, Register::Rcx}},
    {Register::Rdx, {Register::Dl, Register::Dx, Register::Edx, Register::Rdx}},
    {Register::Rsi, {Register::Sil, Register::Si, Register::Esi, Register::Rsi}},
    {Register::Rdi, {Register::Dil, Register::Di, Register::Edi, Register::Rdi}},
    {Register::Rbp, {Register::Bpl, Register::Bp, Register::Ebp, Register::Rbp}},
    {Register::Rsp, {Register::Spl, Register::Sp, Register::Esp, Register::Rsp}},
    {Register::R8, {Register::R8b, Register::R8w, Register::R8d, Register::R8}},
    {Register::R9, {Register::R9b, Register::R9w, Register::R9d, Register::R9}},
    {Register::R10, {Register::R10b, Register::R10w, Register::R10d, Register::R10}},
    {Register::R11, {Register::R11b, Register::R11w, Register::R11d, Register::R11}},
    {Register::R12, {Register::R12b, Register::R12w, Register::R12d, Register::R12}},
    {Register::R13, {Register::R13b, Register::R13w, Register::R13d, Register::R13}},
    {Register::R14, {Register::R14b, Register::R14w, Register::R14d, Register::R14}},
    {Register::R15, {Register::R15b, Register::R15w, Register::R15d, Register::R15}},
};

// Both ends count, and the answer rests on the numbering in the register list: Eax to R15d is 25
// to 38, so a register inserted between them would join that class.
bool Between(Register r, Register low, Register high) { return At(r) >= At(low) && At(r) <= At(high); }

// The forms of every register's family, by register value: the lowerings ask for a view of a
// register for nearly every operand, so the answer is one load. None where the family has none.
struct FamilyForms {
  // Zero initialisation makes the entries Register::None, which is value 0 and what WithSize reads
  // as no such form.
  std::array<std::array<Register, 4>, kRegisterCount> forms{};
};

// Matches a register to a row by family, not by its own value, so narrow forms share the answer of
// their 64-bit register. Ah is value 59 with family Rax, so its entry becomes Al, Ax, Eax, Rax,
// and its 8-bit view is therefore Al.
constexpr FamilyForms MakeFamilyForms() {
  FamilyForms table;
  for (int r = 0; r < kRegisterCount; ++r) {
    for (const SizeVariants& row : kSizeVariants) {
      if (row.family == kRegisters[r].family) {
        for (int column = 0; column < 4; ++column) table.forms[r][column] = row.forms[column];
      }
    }
  }
  return table;
}

constexpr FamilyForms kFamilyForms = MakeFamilyForms();

// Built before main, so that the emission workers only ever read them.
[[maybe_unused]] const bool kTablesReady = (OperationsByMnemonic(), RegistersByName(), true);

}  // namespace

// Copies the compile-time table into the array the header declares extern; it stands outside the
// unnamed namespace so that the inline WithSize can link to it.
const Register kRegisterForms[kRegisterCount][4] = {
#define HOLVET_X86_64_REGISTER_FORMS(value, name, text, family, bits, dwarf) \
  {kFamilyForms.forms[value][0], kFamilyForms.forms[value][1], kFamilyForms.forms[value][2], kFamilyForms.forms[value][3]},
    HOLVET_X86_64_REGISTERS(HOLVET_X86_64_REGISTER_FORMS)
#undef HOLVET_X86_64_REGISTER_FORMS
};

// The code is an eight-bit type with 115 named values, so 115 to 255 can occur after a cast and
// give the empty text.
std::string_view Mnemonic(OperationCode op) { return InRange(op) ? kOperations[static_cast<int>(op)].mnemonic : ""; }
std::string String(OperationCode op) { return std::string(Mnemonic(op)); }
bool IsControlFlow(OperationCode op) { return InRange(op) && kOperations[static_cast<int>(op)].flow; }
bool IsAttUnsuffixed(OperationCode op) { return InRange(op) && !kOperations[static_cast<int>(op)].suffix; }

OperationCode OperationCodeFromString(std::string_view text) {
  const auto& map = OperationsByMnemonic();
  auto it = map.find(ostel::support::AsciiLower(text));
  // The raise must not come back: the return below would otherwise read through the end iterator.
  if (it == map.end()) RaiseEmitterFailure(kUnknownMnemonic, std::string(text));
  return it->second;
}

std::string_view Name(Register r) { return InRange(r) ? kRegisters[At(r)].name : ""; }
std::string String(Register r) { return std::string(Name(r)); }

// An unknown name is an ordinary result here, unlike an unknown mnemonic, so callers must compare
// with None.
Register RegisterFromString(std::string_view name) {
  const auto& map = RegistersByName();
  auto it = map.find(ostel::support::AsciiLower(name));
  return it == map.end() ? Register::None : it->second;
}

Register Family(Register r) { return InRange(r) ? kRegisters[At(r)].family : r; }
// Sharing a family is enough, so al and ah overlap although they hold different bytes, and two
// None values overlap as well.
bool Overlaps(Register a, Register b) { return Family(a) == Family(b); }

std::string_view IntelKeyword(OperandSize size) {
  switch (size) {
    case OperandSize::Bits8: return "byte";
    case OperandSize::Bits16: return "word";
    case OperandSize::Bits32: return "dword";
    case OperandSize::Bits64: return "qword";
    case OperandSize::Bits128: return "oword";
    case OperandSize::Bits256: return "ymmword";
    case OperandSize::Bits512: return "zmmword";
    default: return "";
  }
}
std::string String(OperandSize size) { return std::string(IntelKeyword(size)); }
// The enumerators are the widths in bits themselves, so Bits64 gives 8 and None gives 0.
std::int32_t ByteSize(OperandSize size) { return static_cast<std::int32_t>(size) / 8; }

std::optional<OperandSize> BitSize(Register r) {
  if (!InRange(r) || r == Register::None) return std::nullopt;
  return static_cast<OperandSize>(kRegisters[At(r)].bits);
}

bool IsGeneralPurpose64(Register r) {
  // Rsp and Rbp are values 3 and 4, outside the run Rax to R15 at 11 to 24, and need their own
  // tests.
  return Between(r, Register::Rax, Register::R15) || r == Register::Rsp || r == Register::Rbp;
}
bool IsGeneralPurpose32(Register r) { return Between(r, Register::Eax, Register::R15d); }
bool IsGeneralPurpose16(Register r) { return Between(r, Register::Ax, Register::R15w); }
bool IsGeneralPurpose8(Register r) { return Between(r, Register::Al, Register::R15b); }
bool IsGeneralPurpose(Register r) {
  return IsGeneralPurpose64(r) || IsGeneralPurpose32(r) || IsGeneralPurpose16(r) || IsGeneralPurpose8(r);
}
bool IsSse(Register r) { return Between(r, Register::Xmm0, Register::Xmm15); }
bool IsStackPointer(Register r) {
  return r == Register::Rsp || r == Register::Esp || r == Register::Sp || r == Register::Spl;
}
bool IsBasePointer(Register r) {
  return r == Register::Rbp || r == Register::Ebp || r == Register::Bp || r == Register::Bpl;
}
bool IsInstructionPointer(Register r) { return r == Register::Rip; }

// Asks the family because the narrow rows carry no number: Eax goes to Rax and gives 0. The test
// for a negative number must come before the cast, which would turn -1 into a huge unsigned value.
std::optional<std::uint64_t> DwarfRegisterNumber(Register r) {
  const Register family = Family(r);
  if (!InRange(family) || kRegisters[At(family)].dwarf < 0) return std::nullopt;
  return static_cast<std::uint64_t>(kRegisters[At(family)].dwarf);
}

// The transparent comparator lets callers look up a string_view without building a string.
const std::map<std::string, std::uint64_t, std::less<>>& DwarfRegisterNumbers() {
  static const std::map<std::string, std::uint64_t, std::less<>> map = [] {
    std::map<std::string, std::uint64_t, std::less<>> m;
    for (int i = 2; i < kRegisterCount; ++i) {
      if (auto number = DwarfRegisterNumber(Register(i))) m.emplace(std::string(kRegisters[i].name), *number);
    }
    return m;
  }();
  return map;
}

namespace {
// Calling the function here fills its static map during start-up.
[[maybe_unused]] const bool kDwarfTableReady = !DwarfRegisterNumbers().empty();
}  // namespace

}  // namespace holvet::emitter::x86_64
