// The x86-64 vocabulary: operation codes with their mnemonics, registers with their names,
// families, widths and DWARF numbers, and operand widths.
//
// Each table is one X-macro list; the enumerations, the name tables, the reverse lookups and the
// predicates are all expanded from it, so a new operation or register is one edit here. The
// tables are constants built before main and only read afterwards, so every query here may run
// on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace holvet::emitter::x86_64 {

// Each row: value, enumerator, mnemonic, control flow (jumps, call, ret), and whether the AT&T
// mnemonic may take a width suffix.
#define HOLVET_X86_64_OPERATIONS(X) \
  X(0, None, "", 0, 1) \
  X(1, Nop, "nop", 0, 0) \
  X(2, Push, "push", 0, 1) \
  X(3, Pop, "pop", 0, 1) \
  X(4, Cmp, "cmp", 0, 1) \
  X(5, Test, "test", 0, 1) \
  X(6, Cld, "cld", 0, 0) \
  X(7, Std, "std", 0, 0) \
  X(8, Rep, "rep", 0, 0) \
  X(9, Repe, "repe", 0, 0) \
  X(10, Stosq, "stosq", 0, 0) \
  X(11, Cmpsb, "cmpsb", 0, 0) \
  X(12, Mov, "mov", 0, 1) \
  X(13, Movabs, "movabs", 0, 1) \
  X(14, Movsxd, "movsxd", 0, 1) \
  X(15, Movsx, "movsx", 0, 1) \
  X(16, Movzx, "movzx", 0, 1) \
  X(17, Lea, "lea", 0, 1) \
  X(18, Jmp, "jmp", 1, 0) \
  X(19, Je, "je", 1, 0) \
  X(20, Jne, "jne", 1, 0) \
  X(21, Jo, "jo", 1, 0) \
  X(22, Jno, "jno", 1, 0) \
  X(23, Jl, "jl", 1, 0) \
  X(24, Jle, "jle", 1, 0) \
  X(25, Jg, "jg", 1, 0) \
  X(26, Jge, "jge", 1, 0) \
  X(27, Jb, "jb", 1, 0) \
  X(28, Jbe, "jbe", 1, 0) \
  X(29, Ja, "ja", 1, 0) \
  X(30, Jae, "jae", 1, 0) \
  X(31, Sete, "sete", 0, 0) \
  X(32, Setne, "setne", 0, 0) \
  X(33, Setl, "setl", 0, 0) \
  X(34, Setle, "setle", 0, 0) \
  X(35, Setg, "setg", 0, 0) \
  X(36, Setge, "setge", 0, 0) \
  X(37, Setb, "setb", 0, 0) \
  X(38, Setbe, "setbe", 0, 0) \
  X(39, Seta, "seta", 0, 0) \
  X(40, Setae, "setae", 0, 0) \
  X(41, Setz, "setz", 0, 0) \
  X(42, Setnz, "setnz", 0, 0) \
  X(43, Setp, "setp", 0, 0) \
  X(44, Setnp, "setnp", 0, 0) \
  X(45, Cmovae, "cmovae", 0, 1) \
  X(46, Neg, "neg", 0, 1) \
  X(47, And, "and", 0, 1) \
  X(48, Or, "or", 0, 1) \
  X(49, Xor, "xor", 0, 1) \
  X(50, Cqo, "cqo", 0, 1) \
  X(51, Add, "add", 0, 1) \
  X(52, Adc, "adc", 0, 1) \
  X(53, Sub, "sub", 0, 1) \
  X(54, Sbb, "sbb", 0, 1) \
  X(55, Mul, "mul", 0, 1) \
  X(56, Imul, "imul", 0, 1) \
  X(57, Div, "div", 0, 1) \
  X(58, Idiv, "idiv", 0, 1) \
  X(59, Shr, "shr", 0, 1) \
  X(60, Shl, "shl", 0, 1) \
  X(61, Sar, "sar", 0, 1) \
  X(62, Call, "call", 1, 0) \
  X(63, Ret, "ret", 1, 0) \
  X(64, Ud2, "ud2", 0, 0) \
  X(65, Ucomisd, "ucomisd", 0, 0) \
  X(66, Ucomiss, "ucomiss", 0, 0) \
  X(67, Movsd, "movsd", 0, 0) \
  X(68, Movss, "movss", 0, 0) \
  X(69, Movq, "movq", 0, 0) \
  X(70, Movd, "movd", 0, 0) \
  X(71, Movups, "movups", 0, 0) \
  X(72, Movaps, "movaps", 0, 0) \
  X(73, Movupd, "movupd", 0, 0) \
  X(74, Movapd, "movapd", 0, 0) \
  X(75, Movsb, "movsb", 0, 0) \
  X(76, Movsw, "movsw", 0, 0) \
  X(77, Movsq, "movsq", 0, 0) \
  X(78, Xorpd, "xorpd", 0, 0) \
  X(79, Xorps, "xorps", 0, 0) \
  X(80, Addsd, "addsd", 0, 0) \
  X(81, Addss, "addss", 0, 0) \
  X(82, Subsd, "subsd", 0, 0) \
  X(83, Subss, "subss", 0, 0) \
  X(84, Mulsd, "mulsd", 0, 0) \
  X(85, Mulss, "mulss", 0, 0) \
  X(86, Divsd, "divsd", 0, 0) \
  X(87, Divss, "divss", 0, 0) \
  X(88, Sqrtsd, "sqrtsd", 0, 0) \
  X(89, Sqrtss, "sqrtss", 0, 0) \
  X(90, Vaddsd, "vaddsd", 0, 0) \
  X(91, Vaddss, "vaddss", 0, 0) \
  X(92, Vsubsd, "vsubsd", 0, 0) \
  X(93, Vsubss, "vsubss", 0, 0) \
  X(94, Vmulsd, "vmulsd", 0, 0) \
  X(95, Vmulss, "vmulss", 0, 0) \
  X(96, Vdivsd, "vdivsd", 0, 0) \
  X(97, Vdivss, "vdivss", 0, 0) \
  X(98, Cvtsi2sd, "cvtsi2sd", 0, 0) \
  X(99, Cvtsi2ss, "cvtsi2ss", 0, 0) \
  X(100, Cvttsd2si, "cvttsd2si", 0, 0) \
  X(101, Cvttss2si, "cvttss2si", 0, 0) \
  X(102, Cvtsd2ss, "cvtsd2ss", 0, 0) \
  X(103, Cvtss2sd, "cvtss2sd", 0, 0) \
  X(104, Vfmadd231sd, "vfmadd231sd", 0, 0) \
  X(105, Vfmadd231ss, "vfmadd231ss", 0, 0) \
  X(106, Vfnmadd231sd, "vfnmadd231sd", 0, 0) \
  X(107, Vfnmadd231ss, "vfnmadd231ss", 0, 0) \
  X(108, Vfmadd213sd, "vfmadd213sd", 0, 0) \
  X(109, Vfmadd213ss, "vfmadd213ss", 0, 0) \
  X(110, Vfmsub213sd, "vfmsub213sd", 0, 0) \
  X(111, Vfmsub231sd, "vfmsub231sd", 0, 0) \
  X(112, Vfmsub231ss, "vfmsub231ss", 0, 0) \
  X(113, Vfmsub213ss, "vfmsub213ss", 0, 0) \
  X(114, BlockAnchor, ".block_anchor", 0, 1)


// Eight bits hold every operation, and let an instruction keep its prefix, its operation and its
// token index beside its operand count.
enum class OperationCode : std::uint8_t {
#define HOLVET_X86_64_OPERATION_ENUM(value, name, mnemonic, flow, suffix) name = value,
  HOLVET_X86_64_OPERATIONS(HOLVET_X86_64_OPERATION_ENUM)
#undef HOLVET_X86_64_OPERATION_ENUM
};

inline constexpr int kOperationCodeCount = 115;
static_assert(kOperationCodeCount <= 256, "every operation code fits the eight bits");

// The mnemonic; the empty text for a value outside the table.
std::string_view Mnemonic(OperationCode op);
std::string String(OperationCode op);
// True for jmp, the twelve conditional jumps, call and ret.
bool IsControlFlow(OperationCode op);
// True for the operations whose AT&T mnemonic never takes a width suffix.
bool IsAttUnsuffixed(OperationCode op);
// The operation of a mnemonic, compared without case (the empty text is none, ".block_anchor"
// the block anchor); an unknown mnemonic is a fatal 20012 quoting the text as given.
OperationCode OperationCodeFromString(std::string_view text);

// Each row: value, enumerator, name, family (the 64-bit register a narrower form belongs to; the
// register itself where it has none), width in bits (0: none) and the System V DWARF number of a
// family register (-1: none). Register 1 is a reserved slot that nothing produces.
#define HOLVET_X86_64_REGISTERS(X) \
  X(0, None, "", None, 0, -1) \
  X(1, Reserved, "", Reserved, 64, -1) \
  X(2, Rip, "rip", Rip, 64, -1) \
  X(3, Rsp, "rsp", Rsp, 64, 7) \
  X(4, Rbp, "rbp", Rbp, 64, 6) \
  X(5, Esp, "esp", Rsp, 32, -1) \
  X(6, Ebp, "ebp", Rbp, 32, -1) \
  X(7, Sp, "sp", Rsp, 16, -1) \
  X(8, Bp, "bp", Rbp, 16, -1) \
  X(9, Spl, "spl", Rsp, 8, -1) \
  X(10, Bpl, "bpl", Rbp, 8, -1) \
  X(11, Rax, "rax", Rax, 64, 0) \
  X(12, Rbx, "rbx", Rbx, 64, 3) \
  X(13, Rcx, "rcx", Rcx, 64, 2) \
  X(14, Rdx, "rdx", Rdx, 64, 1) \
  X(15, Rsi, "rsi", Rsi, 64, 4) \
  X(16, Rdi, "rdi", Rdi, 64, 5) \
  X(17, R8, "r8", R8, 64, 8) \
  X(18, R9, "r9", R9, 64, 9) \
  X(19, R10, "r10", R10, 64, 10) \
  X(20, R11, "r11", R11, 64, 11) \
  X(21, R12, "r12", R12, 64, 12) \
  X(22, R13, "r13", R13, 64, 13) \
  X(23, R14, "r14", R14, 64, 14) \
  X(24, R15, "r15", R15, 64, 15) \
  X(25, Eax, "eax", Rax, 32, -1) \
  X(26, Ebx, "ebx", Rbx, 32, -1) \
  X(27, Ecx, "ecx", Rcx, 32, -1) \
  X(28, Edx, "edx", Rdx, 32, -1) \
  X(29, Esi, "esi", Rsi, 32, -1) \
  X(30, Edi, "edi", Rdi, 32, -1) \
  X(31, R8d, "r8d", R8, 32, -1) \
  X(32, R9d, "r9d", R9, 32, -1) \
  X(33, R10d, "r10d", R10, 32, -1) \
  X(34, R11d, "r11d", R11, 32, -1) \
  X(35, R12d, "r12d", R12, 32, -1) \
  X(36, R13d, "r13d", R13, 32, -1) \
  X(37, R14d, "r14d", R14, 32, -1) \
  X(38, R15d, "r15d", R15, 32, -1) \
  X(39, Ax, "ax", Rax, 16, -1) \
  X(40, Bx, "bx", Rbx, 16, -1) \
  X(41, Cx, "cx", Rcx, 16, -1) \
  X(42, Dx, "dx", Rdx, 16, -1) \
  X(43, Si, "si", Rsi, 16, -1) \
  X(44, Di, "di", Rdi, 16, -1) \
  X(45, R8w, "r8w", R8, 16, -1) \
  X(46, R9w, "r9w", R9, 16, -1) \
  X(47, R10w, "r10w", R10, 16, -1) \
  X(48, R11w, "r11w", R11, 16, -1) \
  X(49, R12w, "r12w", R12, 16, -1) \
  X(50, R13w, "r13w", R13, 16, -1) \
  X(51, R14w, "r14w", R14, 16, -1) \
  X(52, R15w, "r15w", R15, 16, -1) \
  X(53, Al, "al", Rax, 8, -1) \
  X(54, Bl, "bl", Rbx, 8, -1) \
  X(55, Cl, "cl", Rcx, 8, -1) \
  X(56, Dl, "dl", Rdx, 8, -1) \
  X(57, Sil, "sil", Rsi, 8, -1) \
  X(58, Dil, "dil", Rdi, 8, -1) \
  X(59, Ah, "ah", Rax, 8, -1) \
  X(60, Bh, "bh", Rbx, 8, -1) \
  X(61, Ch, "ch", Rcx, 8, -1) \
  X(62, Dh, "dh", Rdx, 8, -1) \
  X(63, R8b, "r8b", R8, 8, -1) \
  X(64, R9b, "r9b", R9, 8, -1) \
  X(65, R10b, "r10b", R10, 8, -1) \
  X(66, R11b, "r11b", R11, 8, -1) \
  X(67, R12b, "r12b", R12, 8, -1) \
  X(68, R13b, "r13b", R13, 8, -1) \
  X(69, R14b, "r14b", R14, 8, -1) \
  X(70, R15b, "r15b", R15, 8, -1) \
  X(71, Xmm0, "xmm0", Xmm0, 128, 17) \
  X(72, Xmm1, "xmm1", Xmm1, 128, 18) \
  X(73, Xmm2, "xmm2", Xmm2, 128, 19) \
  X(74, Xmm3, "xmm3", Xmm3, 128, 20) \
  X(75, Xmm4, "xmm4", Xmm4, 128, 21) \
  X(76, Xmm5, "xmm5", Xmm5, 128, 22) \
  X(77, Xmm6, "xmm6", Xmm6, 128, 23) \
  X(78, Xmm7, "xmm7", Xmm7, 128, 24) \
  X(79, Xmm8, "xmm8", Xmm8, 128, 25) \
  X(80, Xmm9, "xmm9", Xmm9, 128, 26) \
  X(81, Xmm10, "xmm10", Xmm10, 128, 27) \
  X(82, Xmm11, "xmm11", Xmm11, 128, 28) \
  X(83, Xmm12, "xmm12", Xmm12, 128, 29) \
  X(84, Xmm13, "xmm13", Xmm13, 128, 30) \
  X(85, Xmm14, "xmm14", Xmm14, 128, 31) \
  X(86, Xmm15, "xmm15", Xmm15, 128, 32)


enum class Register : std::int32_t {
#define HOLVET_X86_64_REGISTER_ENUM(value, name, text, family, bits, dwarf) name = value,
  HOLVET_X86_64_REGISTERS(HOLVET_X86_64_REGISTER_ENUM)
#undef HOLVET_X86_64_REGISTER_ENUM
};

inline constexpr int kRegisterCount = 87;

// The name; the empty text for none, the reserved slot and values outside the table.
std::string_view Name(Register r);
std::string String(Register r);
// The register of a name, compared without case; none for a name that is not a register.
Register RegisterFromString(std::string_view name);
// The 64-bit register a narrower form belongs to; the register itself for rip, the xmm
// registers and the two empty slots.
Register Family(Register r);
// The two registers share a family.
bool Overlaps(Register a, Register b);

// A width in bits.
enum class OperandSize : std::int32_t {
  None = 0,
  Bits8 = 8,
  Bits16 = 16,
  Bits32 = 32,
  Bits64 = 64,
  Bits128 = 128,
  Bits256 = 256,
  Bits512 = 512,
};

// The Intel keyword ("byte" .. "zmmword"); empty for other widths.
std::string_view IntelKeyword(OperandSize size);
std::string String(OperandSize size);
std::int32_t ByteSize(OperandSize size);

// The form of the register's family at the width (8, 16, 32 or 64 bits); none for xmm
// registers, rip, the empty slots and other widths. The 8-bit form is always the low byte.
inline std::optional<Register> WithSize(Register r, OperandSize size);
// The width in bits; none for register 0 and values outside the table.
std::optional<OperandSize> BitSize(Register r);

bool IsGeneralPurpose64(Register r);  // rax .. r15, rsp, rbp
bool IsGeneralPurpose32(Register r);  // eax .. r15d (not esp, ebp)
bool IsGeneralPurpose16(Register r);  // ax .. r15w (not sp, bp)
bool IsGeneralPurpose8(Register r);   // al .. r15b (not spl, bpl)
bool IsGeneralPurpose(Register r);
bool IsSse(Register r);
bool IsStackPointer(Register r);
bool IsBasePointer(Register r);
bool IsInstructionPointer(Register r);

// The DWARF number of the register's family, when it has one.
std::optional<std::uint64_t> DwarfRegisterNumber(Register r);
// Every register name whose family has a DWARF number, to that number ("eax", "ax", "al" and "ah"
// all give 0; "rip" is absent).
const std::map<std::string, std::uint64_t, std::less<>>& DwarfRegisterNumbers();

// The table behind WithSize, by register and by width (8, 16, 32, 64 bits); the selector asks for a
// form for nearly every operand, so the lookup is made where it is asked.
extern const Register kRegisterForms[kRegisterCount][4];

inline std::optional<Register> WithSize(Register r, OperandSize size) {
  int column;
  switch (size) {
    case OperandSize::Bits8: column = 0; break;
    case OperandSize::Bits16: column = 1; break;
    case OperandSize::Bits32: column = 2; break;
    case OperandSize::Bits64: column = 3; break;
    default: return std::nullopt;
  }
  const auto i = static_cast<std::uint32_t>(r);
  if (i >= static_cast<std::uint32_t>(kRegisterCount)) return std::nullopt;
  const Register form = kRegisterForms[i][column];
  if (form == Register::None) return std::nullopt;
  return form;
}

}  // namespace holvet::emitter::x86_64
