// The AArch64 vocabulary: operation codes with their GNU assembler mnemonics, registers with their
// names, families, widths and DWARF numbers, and operand widths.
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

namespace holvet::emitter::aarch64 {

// The contiguous groups of operations the classification predicates are ranges over.
enum class OperationGroup : std::uint8_t {
  None,
  // mov, movz, movk, adrp, fmov
  Move,
  // integer arithmetic, fused floating multiply-add and the widening multiplies
  Integer,
  // floating arithmetic, compare and conversions
  Floating,
  // ldr to ldrsw
  Load,
  // ldur, which the load predicate leaves out
  UnscaledLoad,
  // str, strb, strh, stur
  Store,
  // b, bl, blr, br
  Branch,
  // b.eq to b.vc
  ConditionalBranch,
  // cbz, cbnz
  CompareBranch,
  // logic, shifts, conditional set and select, extensions
  Logic,
  Return,
  // brk, which never transfers control elsewhere in the function
  Trap,
  Nop,
  // the block-start pseudo-instruction of the peephole optimizer
  Anchor,
};

// Each row: value, enumerator, mnemonic, group.
#define HOLVET_AARCH64_OPERATIONS(X) \
  X(0, None, "", None) \
  X(1, Mov, "mov", Move) \
  X(2, Movz, "movz", Move) \
  X(3, Movk, "movk", Move) \
  X(4, Adrp, "adrp", Move) \
  X(5, Fmov, "fmov", Move) \
  X(6, Add, "add", Integer) \
  X(7, Adds, "adds", Integer) \
  X(8, Adcs, "adcs", Integer) \
  X(9, Sub, "sub", Integer) \
  X(10, Subs, "subs", Integer) \
  X(11, Sbcs, "sbcs", Integer) \
  X(12, Cmp, "cmp", Integer) \
  X(13, Neg, "neg", Integer) \
  X(14, Negs, "negs", Integer) \
  X(15, Mul, "mul", Integer) \
  X(16, Sdiv, "sdiv", Integer) \
  X(17, Udiv, "udiv", Integer) \
  X(18, Msub, "msub", Integer) \
  X(19, Fmadd, "fmadd", Integer) \
  X(20, Fmsub, "fmsub", Integer) \
  X(21, Fnmsub, "fnmsub", Integer) \
  X(22, Smull, "smull", Integer) \
  X(23, Umull, "umull", Integer) \
  X(24, Smulh, "smulh", Integer) \
  X(25, Umulh, "umulh", Integer) \
  X(26, Fadd, "fadd", Floating) \
  X(27, Fsub, "fsub", Floating) \
  X(28, Fmul, "fmul", Floating) \
  X(29, Fdiv, "fdiv", Floating) \
  X(30, Fneg, "fneg", Floating) \
  X(31, Fsqrt, "fsqrt", Floating) \
  X(32, Fcmp, "fcmp", Floating) \
  X(33, Fcvt, "fcvt", Floating) \
  X(34, Scvtf, "scvtf", Floating) \
  X(35, Ucvtf, "ucvtf", Floating) \
  X(36, Fcvtzs, "fcvtzs", Floating) \
  X(37, Fcvtzu, "fcvtzu", Floating) \
  X(38, Ldr, "ldr", Load) \
  X(39, Ldrb, "ldrb", Load) \
  X(40, Ldrh, "ldrh", Load) \
  X(41, Ldrsb, "ldrsb", Load) \
  X(42, Ldrsh, "ldrsh", Load) \
  X(43, Ldrsw, "ldrsw", Load) \
  X(44, Ldur, "ldur", UnscaledLoad) \
  X(45, Str, "str", Store) \
  X(46, Strb, "strb", Store) \
  X(47, Strh, "strh", Store) \
  X(48, Stur, "stur", Store) \
  X(49, B, "b", Branch) \
  X(50, Bl, "bl", Branch) \
  X(51, Blr, "blr", Branch) \
  X(52, Br, "br", Branch) \
  X(53, BEq, "b.eq", ConditionalBranch) \
  X(54, BNe, "b.ne", ConditionalBranch) \
  X(55, BLt, "b.lt", ConditionalBranch) \
  X(56, BLe, "b.le", ConditionalBranch) \
  X(57, BGt, "b.gt", ConditionalBranch) \
  X(58, BGe, "b.ge", ConditionalBranch) \
  X(59, BLo, "b.lo", ConditionalBranch) \
  X(60, BHs, "b.hs", ConditionalBranch) \
  X(61, BLs, "b.ls", ConditionalBranch) \
  X(62, BHi, "b.hi", ConditionalBranch) \
  X(63, BVs, "b.vs", ConditionalBranch) \
  X(64, BVc, "b.vc", ConditionalBranch) \
  X(65, Cbz, "cbz", CompareBranch) \
  X(66, Cbnz, "cbnz", CompareBranch) \
  X(67, And, "and", Logic) \
  X(68, Orr, "orr", Logic) \
  X(69, Eor, "eor", Logic) \
  X(70, Tst, "tst", Logic) \
  X(71, Lsl, "lsl", Logic) \
  X(72, Lsr, "lsr", Logic) \
  X(73, Asr, "asr", Logic) \
  X(74, Cset, "cset", Logic) \
  X(75, Csel, "csel", Logic) \
  X(76, Sxtb, "sxtb", Logic) \
  X(77, Sxth, "sxth", Logic) \
  X(78, Sxtw, "sxtw", Logic) \
  X(79, Uxtb, "uxtb", Logic) \
  X(80, Uxth, "uxth", Logic) \
  X(81, Ret, "ret", Return) \
  X(82, Brk, "brk", Trap) \
  X(83, Nop, "nop", Nop) \
  X(84, BlockAnchor, ".block_anchor", Anchor)

// Eight bits hold every operation, and let an instruction keep its prefix, its operation and its
// token index beside its operand count.
enum class OperationCode : std::uint8_t {
#define HOLVET_AARCH64_OPERATION_ENUM(value, name, mnemonic, group) name = value,
  HOLVET_AARCH64_OPERATIONS(HOLVET_AARCH64_OPERATION_ENUM)
#undef HOLVET_AARCH64_OPERATION_ENUM
};

inline constexpr int kOperationCodeCount = 85;

// The mnemonic; the empty text for code 0 and for a value outside the table.
std::string_view Mnemonic(OperationCode op);
std::string String(OperationCode op);
// The group of the operation; none for a value outside the table.
OperationGroup Group(OperationCode op);
// True for b, bl, blr, br, the twelve conditional branches, cbz, cbnz and ret (not brk).
bool IsControlFlow(OperationCode op);
// True for ldr to ldrsw; ldur is not counted.
bool IsLoad(OperationCode op);
// True for str, strb, strh and stur.
bool IsStore(OperationCode op);
// The operation of a mnemonic, compared without case (the empty text is none, ".block_anchor"
// the block anchor); an unknown mnemonic is a fatal 24106 quoting the text as given.
OperationCode OperationCodeFromString(std::string_view text);

// Each row: value, enumerator, name, family (the register a narrower view belongs to; the
// register itself for a family), width in bits (0: none) and the DWARF number of a family
// register (-1: none). There is no x31 or w31 and no alias such as fp or lr.
#define HOLVET_AARCH64_REGISTERS(X) \
  X(0, None, "", None, 0, -1) \
  X(1, X0, "x0", X0, 64, 0) \
  X(2, X1, "x1", X1, 64, 1) \
  X(3, X2, "x2", X2, 64, 2) \
  X(4, X3, "x3", X3, 64, 3) \
  X(5, X4, "x4", X4, 64, 4) \
  X(6, X5, "x5", X5, 64, 5) \
  X(7, X6, "x6", X6, 64, 6) \
  X(8, X7, "x7", X7, 64, 7) \
  X(9, X8, "x8", X8, 64, 8) \
  X(10, X9, "x9", X9, 64, 9) \
  X(11, X10, "x10", X10, 64, 10) \
  X(12, X11, "x11", X11, 64, 11) \
  X(13, X12, "x12", X12, 64, 12) \
  X(14, X13, "x13", X13, 64, 13) \
  X(15, X14, "x14", X14, 64, 14) \
  X(16, X15, "x15", X15, 64, 15) \
  X(17, X16, "x16", X16, 64, 16) \
  X(18, X17, "x17", X17, 64, 17) \
  X(19, X18, "x18", X18, 64, 18) \
  X(20, X19, "x19", X19, 64, 19) \
  X(21, X20, "x20", X20, 64, 20) \
  X(22, X21, "x21", X21, 64, 21) \
  X(23, X22, "x22", X22, 64, 22) \
  X(24, X23, "x23", X23, 64, 23) \
  X(25, X24, "x24", X24, 64, 24) \
  X(26, X25, "x25", X25, 64, 25) \
  X(27, X26, "x26", X26, 64, 26) \
  X(28, X27, "x27", X27, 64, 27) \
  X(29, X28, "x28", X28, 64, 28) \
  X(30, X29, "x29", X29, 64, 29) \
  X(31, X30, "x30", X30, 64, 30) \
  X(32, W0, "w0", X0, 32, -1) \
  X(33, W1, "w1", X1, 32, -1) \
  X(34, W2, "w2", X2, 32, -1) \
  X(35, W3, "w3", X3, 32, -1) \
  X(36, W4, "w4", X4, 32, -1) \
  X(37, W5, "w5", X5, 32, -1) \
  X(38, W6, "w6", X6, 32, -1) \
  X(39, W7, "w7", X7, 32, -1) \
  X(40, W8, "w8", X8, 32, -1) \
  X(41, W9, "w9", X9, 32, -1) \
  X(42, W10, "w10", X10, 32, -1) \
  X(43, W11, "w11", X11, 32, -1) \
  X(44, W12, "w12", X12, 32, -1) \
  X(45, W13, "w13", X13, 32, -1) \
  X(46, W14, "w14", X14, 32, -1) \
  X(47, W15, "w15", X15, 32, -1) \
  X(48, W16, "w16", X16, 32, -1) \
  X(49, W17, "w17", X17, 32, -1) \
  X(50, W18, "w18", X18, 32, -1) \
  X(51, W19, "w19", X19, 32, -1) \
  X(52, W20, "w20", X20, 32, -1) \
  X(53, W21, "w21", X21, 32, -1) \
  X(54, W22, "w22", X22, 32, -1) \
  X(55, W23, "w23", X23, 32, -1) \
  X(56, W24, "w24", X24, 32, -1) \
  X(57, W25, "w25", X25, 32, -1) \
  X(58, W26, "w26", X26, 32, -1) \
  X(59, W27, "w27", X27, 32, -1) \
  X(60, W28, "w28", X28, 32, -1) \
  X(61, W29, "w29", X29, 32, -1) \
  X(62, W30, "w30", X30, 32, -1) \
  X(63, Q0, "q0", Q0, 128, 64) \
  X(64, Q1, "q1", Q1, 128, 65) \
  X(65, Q2, "q2", Q2, 128, 66) \
  X(66, Q3, "q3", Q3, 128, 67) \
  X(67, Q4, "q4", Q4, 128, 68) \
  X(68, Q5, "q5", Q5, 128, 69) \
  X(69, Q6, "q6", Q6, 128, 70) \
  X(70, Q7, "q7", Q7, 128, 71) \
  X(71, Q8, "q8", Q8, 128, 72) \
  X(72, Q9, "q9", Q9, 128, 73) \
  X(73, Q10, "q10", Q10, 128, 74) \
  X(74, Q11, "q11", Q11, 128, 75) \
  X(75, Q12, "q12", Q12, 128, 76) \
  X(76, Q13, "q13", Q13, 128, 77) \
  X(77, Q14, "q14", Q14, 128, 78) \
  X(78, Q15, "q15", Q15, 128, 79) \
  X(79, Q16, "q16", Q16, 128, 80) \
  X(80, Q17, "q17", Q17, 128, 81) \
  X(81, Q18, "q18", Q18, 128, 82) \
  X(82, Q19, "q19", Q19, 128, 83) \
  X(83, Q20, "q20", Q20, 128, 84) \
  X(84, Q21, "q21", Q21, 128, 85) \
  X(85, Q22, "q22", Q22, 128, 86) \
  X(86, Q23, "q23", Q23, 128, 87) \
  X(87, Q24, "q24", Q24, 128, 88) \
  X(88, Q25, "q25", Q25, 128, 89) \
  X(89, Q26, "q26", Q26, 128, 90) \
  X(90, Q27, "q27", Q27, 128, 91) \
  X(91, Q28, "q28", Q28, 128, 92) \
  X(92, Q29, "q29", Q29, 128, 93) \
  X(93, Q30, "q30", Q30, 128, 94) \
  X(94, Q31, "q31", Q31, 128, 95) \
  X(95, D0, "d0", Q0, 64, -1) \
  X(96, D1, "d1", Q1, 64, -1) \
  X(97, D2, "d2", Q2, 64, -1) \
  X(98, D3, "d3", Q3, 64, -1) \
  X(99, D4, "d4", Q4, 64, -1) \
  X(100, D5, "d5", Q5, 64, -1) \
  X(101, D6, "d6", Q6, 64, -1) \
  X(102, D7, "d7", Q7, 64, -1) \
  X(103, D8, "d8", Q8, 64, -1) \
  X(104, D9, "d9", Q9, 64, -1) \
  X(105, D10, "d10", Q10, 64, -1) \
  X(106, D11, "d11", Q11, 64, -1) \
  X(107, D12, "d12", Q12, 64, -1) \
  X(108, D13, "d13", Q13, 64, -1) \
  X(109, D14, "d14", Q14, 64, -1) \
  X(110, D15, "d15", Q15, 64, -1) \
  X(111, D16, "d16", Q16, 64, -1) \
  X(112, D17, "d17", Q17, 64, -1) \
  X(113, D18, "d18", Q18, 64, -1) \
  X(114, D19, "d19", Q19, 64, -1) \
  X(115, D20, "d20", Q20, 64, -1) \
  X(116, D21, "d21", Q21, 64, -1) \
  X(117, D22, "d22", Q22, 64, -1) \
  X(118, D23, "d23", Q23, 64, -1) \
  X(119, D24, "d24", Q24, 64, -1) \
  X(120, D25, "d25", Q25, 64, -1) \
  X(121, D26, "d26", Q26, 64, -1) \
  X(122, D27, "d27", Q27, 64, -1) \
  X(123, D28, "d28", Q28, 64, -1) \
  X(124, D29, "d29", Q29, 64, -1) \
  X(125, D30, "d30", Q30, 64, -1) \
  X(126, D31, "d31", Q31, 64, -1) \
  X(127, S0, "s0", Q0, 32, -1) \
  X(128, S1, "s1", Q1, 32, -1) \
  X(129, S2, "s2", Q2, 32, -1) \
  X(130, S3, "s3", Q3, 32, -1) \
  X(131, S4, "s4", Q4, 32, -1) \
  X(132, S5, "s5", Q5, 32, -1) \
  X(133, S6, "s6", Q6, 32, -1) \
  X(134, S7, "s7", Q7, 32, -1) \
  X(135, S8, "s8", Q8, 32, -1) \
  X(136, S9, "s9", Q9, 32, -1) \
  X(137, S10, "s10", Q10, 32, -1) \
  X(138, S11, "s11", Q11, 32, -1) \
  X(139, S12, "s12", Q12, 32, -1) \
  X(140, S13, "s13", Q13, 32, -1) \
  X(141, S14, "s14", Q14, 32, -1) \
  X(142, S15, "s15", Q15, 32, -1) \
  X(143, S16, "s16", Q16, 32, -1) \
  X(144, S17, "s17", Q17, 32, -1) \
  X(145, S18, "s18", Q18, 32, -1) \
  X(146, S19, "s19", Q19, 32, -1) \
  X(147, S20, "s20", Q20, 32, -1) \
  X(148, S21, "s21", Q21, 32, -1) \
  X(149, S22, "s22", Q22, 32, -1) \
  X(150, S23, "s23", Q23, 32, -1) \
  X(151, S24, "s24", Q24, 32, -1) \
  X(152, S25, "s25", Q25, 32, -1) \
  X(153, S26, "s26", Q26, 32, -1) \
  X(154, S27, "s27", Q27, 32, -1) \
  X(155, S28, "s28", Q28, 32, -1) \
  X(156, S29, "s29", Q29, 32, -1) \
  X(157, S30, "s30", Q30, 32, -1) \
  X(158, S31, "s31", Q31, 32, -1) \
  X(159, H0, "h0", Q0, 16, -1) \
  X(160, H1, "h1", Q1, 16, -1) \
  X(161, H2, "h2", Q2, 16, -1) \
  X(162, H3, "h3", Q3, 16, -1) \
  X(163, H4, "h4", Q4, 16, -1) \
  X(164, H5, "h5", Q5, 16, -1) \
  X(165, H6, "h6", Q6, 16, -1) \
  X(166, H7, "h7", Q7, 16, -1) \
  X(167, H8, "h8", Q8, 16, -1) \
  X(168, H9, "h9", Q9, 16, -1) \
  X(169, H10, "h10", Q10, 16, -1) \
  X(170, H11, "h11", Q11, 16, -1) \
  X(171, H12, "h12", Q12, 16, -1) \
  X(172, H13, "h13", Q13, 16, -1) \
  X(173, H14, "h14", Q14, 16, -1) \
  X(174, H15, "h15", Q15, 16, -1) \
  X(175, H16, "h16", Q16, 16, -1) \
  X(176, H17, "h17", Q17, 16, -1) \
  X(177, H18, "h18", Q18, 16, -1) \
  X(178, H19, "h19", Q19, 16, -1) \
  X(179, H20, "h20", Q20, 16, -1) \
  X(180, H21, "h21", Q21, 16, -1) \
  X(181, H22, "h22", Q22, 16, -1) \
  X(182, H23, "h23", Q23, 16, -1) \
  X(183, H24, "h24", Q24, 16, -1) \
  X(184, H25, "h25", Q25, 16, -1) \
  X(185, H26, "h26", Q26, 16, -1) \
  X(186, H27, "h27", Q27, 16, -1) \
  X(187, H28, "h28", Q28, 16, -1) \
  X(188, H29, "h29", Q29, 16, -1) \
  X(189, H30, "h30", Q30, 16, -1) \
  X(190, H31, "h31", Q31, 16, -1) \
  X(191, B0, "b0", Q0, 8, -1) \
  X(192, B1, "b1", Q1, 8, -1) \
  X(193, B2, "b2", Q2, 8, -1) \
  X(194, B3, "b3", Q3, 8, -1) \
  X(195, B4, "b4", Q4, 8, -1) \
  X(196, B5, "b5", Q5, 8, -1) \
  X(197, B6, "b6", Q6, 8, -1) \
  X(198, B7, "b7", Q7, 8, -1) \
  X(199, B8, "b8", Q8, 8, -1) \
  X(200, B9, "b9", Q9, 8, -1) \
  X(201, B10, "b10", Q10, 8, -1) \
  X(202, B11, "b11", Q11, 8, -1) \
  X(203, B12, "b12", Q12, 8, -1) \
  X(204, B13, "b13", Q13, 8, -1) \
  X(205, B14, "b14", Q14, 8, -1) \
  X(206, B15, "b15", Q15, 8, -1) \
  X(207, B16, "b16", Q16, 8, -1) \
  X(208, B17, "b17", Q17, 8, -1) \
  X(209, B18, "b18", Q18, 8, -1) \
  X(210, B19, "b19", Q19, 8, -1) \
  X(211, B20, "b20", Q20, 8, -1) \
  X(212, B21, "b21", Q21, 8, -1) \
  X(213, B22, "b22", Q22, 8, -1) \
  X(214, B23, "b23", Q23, 8, -1) \
  X(215, B24, "b24", Q24, 8, -1) \
  X(216, B25, "b25", Q25, 8, -1) \
  X(217, B26, "b26", Q26, 8, -1) \
  X(218, B27, "b27", Q27, 8, -1) \
  X(219, B28, "b28", Q28, 8, -1) \
  X(220, B29, "b29", Q29, 8, -1) \
  X(221, B30, "b30", Q30, 8, -1) \
  X(222, B31, "b31", Q31, 8, -1) \
  X(223, Sp, "sp", Sp, 64, 31) \
  X(224, Wsp, "wsp", Sp, 32, -1) \
  X(225, Xzr, "xzr", Xzr, 64, -1) \
  X(226, Wzr, "wzr", Xzr, 32, -1)

enum class Register : std::int32_t {
#define HOLVET_AARCH64_REGISTER_ENUM(value, name, text, family, bits, dwarf) name = value,
  HOLVET_AARCH64_REGISTERS(HOLVET_AARCH64_REGISTER_ENUM)
#undef HOLVET_AARCH64_REGISTER_ENUM
};

inline constexpr int kRegisterCount = 227;

// The name; the empty text for none and values outside the table. The q registers print as q,
// never by their v names.
std::string_view Name(Register r);
std::string String(Register r);
// The register of a name, compared without case (x, w, v, q, d, s, h and b names, "sp", "wsp",
// "xzr", "wzr"; v<n> is q<n>); none, without an error, for a name that is not a register.
Register RegisterFromString(std::string_view name);
// The register a view belongs to (x<n> for w<n>, q<n> for d, s, h and b<n>, sp for wsp, xzr for
// wzr); a register without a family (none, a value outside the table) is its own family.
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
};
std::int32_t ByteSize(OperandSize size);

// The view of the register's family at the width, from the family's size table; the register
// itself, unchanged, when the table has no view of that width (x3 at 128 bits stays x3).
Register WithSize(Register r, OperandSize size);
// The width in bits; none for register 0 and values outside the table.
std::optional<OperandSize> BitSize(Register r);

bool IsGeneralPurpose64(Register r);  // x0 .. x30
bool IsGeneralPurpose32(Register r);  // w0 .. w30
bool IsGeneralPurpose(Register r);
bool IsFloatingPoint(Register r);  // any q, d, s, h or b view
bool IsFloatingPoint128(Register r);
bool IsFloatingPoint64(Register r);
bool IsFloatingPoint32(Register r);
bool IsFloatingPoint16(Register r);
bool IsFloatingPoint8(Register r);
bool IsStackPointer(Register r);  // sp, wsp
bool IsZeroRegister(Register r);  // xzr, wzr
bool IsFramePointer(Register r);  // x29, w29
bool IsLinkRegister(Register r);  // x30, w30
// The model has no such registers: these hold for none.
bool IsGeneralPurpose16(Register r);
bool IsGeneralPurpose8(Register r);
bool IsGeneralPurposeHigh8(Register r);
bool IsGeneralPurposeLow8(Register r);
bool IsBasePointer(Register r);
bool IsFlags(Register r);
bool IsInstructionPointer(Register r);

// The DWARF number of the register's family: n for x<n>, 31 for sp, 64 + n for q<n>; none for
// the zero registers and register 0.
std::optional<std::uint64_t> DwarfRegisterNumber(Register r);
// Every name String gives whose family has a DWARF number, to that number: 224 names, without
// xzr, wzr and the v names.
const std::map<std::string, std::uint64_t, std::less<>>& DwarfRegisterNumbers();

}  // namespace holvet::emitter::aarch64
