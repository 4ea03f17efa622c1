// The frame of the selector: the inverse branches, the register bridge, operand conversion, the
// adapter and the scratch suppliers.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

class BridgeTest : public SelectorTest {};

TEST_F(BridgeTest, InverseBranchesArePairsSpelledExactly) {
  for (auto [from, to] : {std::pair{"b.vs", "b.vc"}, {"b.le", "b.gt"}, {"b.hs", "b.lo"}, {"b.eq", "b.ne"}}) {
    auto [inverse, found] = InverseConditionalBranch(OperationCode(from));
    EXPECT_TRUE(found) << from;
    EXPECT_EQ(inverse.String(), to);
    EXPECT_EQ(InverseConditionalBranch(OperationCode(to)).first.String(), from);
  }
  for (const char* none : {"b.al", "B.VS", "cbz", "b", "b.mi"}) {
    EXPECT_FALSE(InverseConditionalBranch(OperationCode(none)).second) << none;
  }
}

TEST_F(BridgeTest, OperandConversionRefusesWhatCannotPrint) {
  // A label under the x86-64 relocation is the model's refusal.
  backend::Operand label;
  label.Kind = OperandKind::Label;
  label.Label = "f";
  label.Relocation = elf::Relocation::GotPcRel;
  EXPECT_EQ(Catch([&] { toAArch64Operand(label); }).code, 24101);
  backend::Operand other;
  other.Kind = static_cast<OperandKind>(4);
  auto raised = Catch([&] { toAArch64Operand(other); });
  EXPECT_EQ(raised.code, 24001);
  EXPECT_EQ(raised.text, "unsupported backend operand kind for AArch64 adapter: 4");
  // A register name the tables lack would print as no register: refused, nothing appended.
  raised = Catch([&] { c().Unit().AppendInstruction(OperationCode("mov"), {}, 0, {NewRegisterOperand(Register("x9 ")), testing::R("x1")}); });
  EXPECT_EQ(raised.code, 24001);
  EXPECT_EQ(raised.text.rfind("unsupported backend operand kind for AArch64 adapter: x9", 0), 0u) << raised.text;
  EXPECT_EQ(c().Unit().InstructionCount(), 0);
  raised = Catch([&] { c().Unit().AppendInstruction(OperationCode("Movq"), {}, 0, {}); });
  EXPECT_EQ(raised.code, 24106);
  EXPECT_EQ(raised.text, "unknown AArch64 operation mnemonic: Movq");
  raised = Catch([&] { requireStackHome(backend::Home{HomeKind::AbsoluteAddress, 0, {}, 64, {}}); });
  EXPECT_EQ(raised.code, 24003);
  EXPECT_EQ(raised.text, "unsupported home kind for AArch64 adapter: 3");
}

TEST_F(BridgeTest, ConversionKeepsOrderCaseAndRelocations) {
  EXPECT_EQ(toAArch64Operands({}).size(), 0u);
  c().Unit().AppendInstruction(OperationCode("LDR"), {"l"}, 3,
                               {NewRegisterOperand(Register("W9")),
                                NewMemoryOperand(Register("x1"), OperandSize::Dword, std::int64_t{-8})});
  backend::Operand slot;
  slot.Kind = OperandKind::Memory;
  slot.Register = Register("x2");
  slot.Memory = {OperandSize::Qword, "sym", 0};
  slot.Relocation = elf::Relocation::GotPageLo;
  c().Unit().AppendInstruction(OperationCode("ldr"), {}, 3, {testing::R("x2"), std::make_shared<backend::Operand>(slot)});
  EXPECT_EQ(Instructions(), (Lines{"ldr w9, [x1, #-8]", "ldr x2, [x2, :got_lo12:sym]"}));
  // A handle given no directive stays as it is and can be chained.
  backend::Instruction* last = c().Unit().LastInstruction();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(&last->AppendDirective(std::nullopt), last);
  EXPECT_EQ(c().Unit().Model().LastInstruction()->Directives.size(), 0u);
}

TEST_F(BridgeTest, RegistersBySize) {
  using R = AReg;
  EXPECT_EQ(registerWithSize(R::X5, 8), R::W5);
  EXPECT_EQ(registerWithSize(R::D3, 16), R::S3);
  EXPECT_EQ(registerWithSize(R::D3, 128), R::Q3);
  EXPECT_EQ(registerWithSize(R::X5, 128), R::X5);
  EXPECT_EQ(floatingRegister(R::D2, Type("float32")), R::S2);
  EXPECT_EQ(floatingRegister(R::S2, Type("float64")), R::D2);
  EXPECT_EQ(floatingRegister(R::S2, Type("int64")), R::S2);
  EXPECT_EQ(toAArch64Register(Register("V16")), R::Q16);
  EXPECT_EQ(toAArch64Register(Register(" x9")), R::None);
}

// ---- Scratch -------------------------------------------------------------------------------

std::string Acquire(ScratchSupplier& s, std::int64_t bits, int cls, std::vector<std::string> excluded) {
  std::vector<Register> names(excluded.begin(), excluded.end());
  return s.AcquireScratchRegisterExcluding(static_cast<OperandSize>(bits), static_cast<RegisterClass>(cls), names)
      .String();
}

TEST_F(BridgeTest, ScratchSupplierAnswers) {
  auto pool = NewScratchSupplier({"X9", "x10", "x11", "x12", "x13", "x14", "x15"});
  struct Case {
    std::int64_t bits;
    int cls;
    std::vector<std::string> excluded;
    std::string answer;
  };
  for (const Case& k : {Case{64, 1, {}, "x9"}, Case{32, 1, {}, "w9"}, Case{32, 1, {"x9", "w10"}, "w11"},
                        Case{64, 1, {"w9"}, "x10"}, Case{64, 2, {}, "d16"}, Case{32, 2, {}, "s16"},
                        Case{128, 2, {}, "q16"}, Case{16, 2, {}, "h16"}, Case{8, 2, {}, "b16"},
                        Case{64, 2, {"v16"}, "d17"}, Case{64, 1, {"x9 "}, "x9"}}) {
    EXPECT_EQ(Acquire(*pool, k.bits, k.cls, k.excluded), k.answer) << k.bits << "/" << k.cls;
  }
  auto raised = Catch([&] { Acquire(*pool, 64, 0, {}); });
  EXPECT_EQ(raised.code, 24004);
  EXPECT_EQ(raised.text, "unsupported register class for AArch64 scratch supplier: 0");
  raised = Catch([&] { Acquire(*pool, 128, 2, {"q16", "d17"}); });
  EXPECT_EQ(raised.code, 24005);
  EXPECT_EQ(raised.text, "AArch64 scratch supplier could not produce a register: size=oword class=2 excluded=[q16 d17]");
  // The first free register has no 16-bit form: no other is tried.
  raised = Catch([&] { Acquire(*pool, 16, 1, {}); });
  EXPECT_EQ(raised.text, "AArch64 scratch supplier could not produce a register: size=word class=1 excluded=[]");
  auto [first, second] = pool->AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::FloatingPoint);
  EXPECT_EQ(first.String() + " " + second.String(), "d16 d17");
  EXPECT_EQ(Catch([&] {
              pool->AcquireScratchRegisterPairExcluding(OperandSize::Qword, RegisterClass::FloatingPoint,
                                                        {Register("d17")});
            }).code,
            24005);
}

TEST_F(BridgeTest, TheDepthReservingSupplierNeverAnswersX10) {
  auto pool = NewScratchSupplier({"x9", "x10", "x11", "x12", "x13", "x14", "x15"});
  auto depth = NewDepthReservingScratchSupplier(*pool);
  EXPECT_EQ(depth->AcquireScratchRegister(OperandSize::Qword, RegisterClass::GeneralPurpose).String(), "x9");
  auto [a, b] = depth->AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::GeneralPurpose);
  EXPECT_EQ(a.String() + " " + b.String(), "x9 x11");
  for (int held = 0; held < 5; ++held) {
    std::vector<Register> excluded;
    for (int i = 0; i < held; ++i) excluded.emplace_back("x" + std::to_string(9 + i));
    const AReg answer = toAArch64Register(
        depth->AcquireScratchRegisterExcluding(OperandSize::Dword, RegisterClass::GeneralPurpose, excluded));
    EXPECT_NE(model::Family(answer), AReg::X10) << held;
  }
}

// ---- Relays --------------------------------------------------------------------------------

TEST_F(BridgeTest, FarBranchesAreRelayedUntilEveryOneReaches) {
  AssemblyCodeUnitAdapter& unit = c().Unit();
  unit.AppendInstruction(OperationCode("cbz"), {"top"}, 0, {testing::R("x0"), testing::L("far")});
  unit.AppendInstruction(OperationCode("b.ne"), {}, 0, {testing::L("near")});
  unit.AppendInstruction(OperationCode("nop"), {"near"}, 0, {});
  for (int i = 0; i < 262142; ++i) unit.AppendInstruction(OperationCode("nop"), {}, 0, {});
  unit.AppendInstruction(OperationCode("b.lt"), {}, 0, {testing::L("top")});
  unit.AppendInstruction(OperationCode("ret"), {"far"}, 0, {});
  EXPECT_EQ(unit.RelayFarBranches(), 2);
  EXPECT_EQ(unit.RelayFarBranches(), 0);
  const Lines all = Instructions();
  EXPECT_EQ(all[0], "cbnz x0, branch.relay.1");
  EXPECT_EQ(all[1], "b far");
  EXPECT_EQ(all[2], "nop");
  EXPECT_EQ(all[3], "b.ne near");
  EXPECT_TRUE(HasSequence(all, {"b.ge branch.relay.2", "b top", "nop", "ret"}));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
