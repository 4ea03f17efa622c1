#include <gtest/gtest.h>

#include <limits>

#include "holvet/emitter/aarch64/failures.h"
#include "holvet/emitter/aarch64/model.h"
#include "holvet/emitter/aarch64/test_support.h"

namespace holvet::emitter::aarch64 {
namespace {

using testing::Catch;
using Op = OperationCode;
using R = Register;
using S = OperandSize;

TEST(Operations, MnemonicsParseInAnyCaseAndUnknownOnesAreRefusedAsWritten) {
  struct Case {
    const char* text;
    int code;
  };
  for (const Case& c : {Case{"MOVK", 3}, Case{"b.vc", 64}, Case{"B.NE", 54}, Case{"", 0}, Case{".block_anchor", 84},
                        Case{"nop", 83}, Case{"Mov", 1}}) {
    EXPECT_EQ(static_cast<int>(OperationCodeFromString(c.text)), c.code) << c.text;
  }
  for (const char* unknown : {"ldp", "LDPX", "movq"}) {
    auto raised = Catch([&] { OperationCodeFromString(unknown); });
    EXPECT_EQ(raised.code, kUnknownMnemonic);
    EXPECT_EQ(raised.component, ostel::errors::Component::Emitter);
    EXPECT_EQ(raised.text, std::string("unknown AArch64 operation mnemonic: ") + unknown);
  }
  EXPECT_EQ(String(Op::BVc), "b.vc");
  EXPECT_EQ(String(Op::None), "");
  EXPECT_EQ(String(static_cast<Op>(85)), "");
  // Every mnemonic reads back as its own code.
  for (int op = 1; op < kOperationCodeCount; ++op) EXPECT_EQ(OperationCodeFromString(Mnemonic(Op(op))), Op(op));
}

TEST(Operations, GroupsGiveThePredicates) {
  struct Case {
    Op op;
    bool load, store, flow;
  };
  for (const Case& c : {Case{Op::Ldr, true, false, false}, Case{Op::Ldrsw, true, false, false},
                        Case{Op::Ldur, false, false, false}, Case{Op::Str, false, true, false},
                        Case{Op::Stur, false, true, false}, Case{Op::B, false, false, true},
                        Case{Op::Blr, false, false, true}, Case{Op::BEq, false, false, true},
                        Case{Op::Cbnz, false, false, true}, Case{Op::Ret, false, false, true},
                        Case{Op::Brk, false, false, false}, Case{Op::Csel, false, false, false},
                        Case{Op::BlockAnchor, false, false, false}, Case{static_cast<Op>(200), false, false, false}}) {
    EXPECT_EQ(IsLoad(c.op), c.load) << String(c.op);
    EXPECT_EQ(IsStore(c.op), c.store) << String(c.op);
    EXPECT_EQ(IsControlFlow(c.op), c.flow) << String(c.op);
  }
}

TEST(Registers, NamesParseToTheirNumbersAndPrintBack) {
  struct Case {
    const char* text;
    int number;
    const char* printed;
  };
  for (const Case& c : {Case{"v0", 63, "q0"}, Case{"V7", 70, "q7"}, Case{"W30", 62, "w30"}, Case{"b31", 222, "b31"},
                        Case{"x0", 1, "x0"}, Case{"x30", 31, "x30"}, Case{"d0", 95, "d0"}, Case{"s31", 158, "s31"},
                        Case{"h0", 159, "h0"}, Case{"sp", 223, "sp"}, Case{"WSP", 224, "wsp"}, Case{"xzr", 225, "xzr"},
                        Case{"wzr", 226, "wzr"}, Case{"w31", 0, ""}, Case{"x31", 0, ""}, Case{"fp", 0, ""},
                        Case{"lr", 0, ""}, Case{"v32", 0, ""}}) {
    const Register r = RegisterFromString(c.text);
    EXPECT_EQ(static_cast<int>(r), c.number) << c.text;
    EXPECT_EQ(String(r), c.printed) << c.text;
  }
  EXPECT_EQ(String(static_cast<R>(227)), "");
}

TEST(Registers, FamiliesSizesAndClasses) {
  struct Sized {
    R from;
    S size;
    R to;
  };
  for (const Sized& c : {Sized{R::S7, S::Bits64, R::D7}, Sized{R::Wsp, S::Bits64, R::Sp}, Sized{R::Xzr, S::Bits32, R::Wzr},
                         Sized{R::B3, S::Bits128, R::Q3}, Sized{R::W3, S::Bits64, R::X3}, Sized{R::D5, S::Bits16, R::H5},
                         Sized{R::Wzr, S::Bits64, R::Xzr}, Sized{R::X3, S::Bits128, R::X3}, Sized{R::X3, S::Bits8, R::X3},
                         Sized{R::None, S::Bits64, R::None}}) {
    EXPECT_EQ(WithSize(c.from, c.size), c.to) << String(c.from) << " " << static_cast<int>(c.size);
  }
  EXPECT_TRUE(Overlaps(R::Wsp, R::Sp));
  EXPECT_TRUE(Overlaps(R::H4, R::D4));
  EXPECT_TRUE(Overlaps(R::W0, R::X0));
  EXPECT_TRUE(Overlaps(R::B2, R::Q2));
  EXPECT_FALSE(Overlaps(R::Sp, R::Xzr));
  EXPECT_FALSE(Overlaps(R::X0, R::X1));
  EXPECT_FALSE(Overlaps(R::X0, R::Q0));
  EXPECT_EQ(Family(R::S9), R::Q9);
  EXPECT_EQ(Family(static_cast<R>(300)), static_cast<R>(300));
  EXPECT_EQ(BitSize(R::H1), S::Bits16);
  EXPECT_EQ(BitSize(R::Wzr), S::Bits32);
  EXPECT_FALSE(BitSize(R::None));
  EXPECT_EQ(ByteSize(S::Bits128), 16);

  EXPECT_TRUE(IsStackPointer(R::Wsp));
  EXPECT_TRUE(IsZeroRegister(R::Wzr));
  EXPECT_TRUE(IsGeneralPurpose64(R::X30) && !IsGeneralPurpose64(R::Sp) && !IsGeneralPurpose64(R::Xzr));
  EXPECT_TRUE(IsGeneralPurpose32(R::W0) && !IsGeneralPurpose32(R::Wsp));
  EXPECT_TRUE(IsFloatingPoint(R::Q0) && IsFloatingPoint(R::B31) && !IsFloatingPoint(R::Sp));
  EXPECT_TRUE(IsFloatingPoint64(R::D31) && !IsFloatingPoint64(R::X0));
  EXPECT_TRUE(IsFloatingPoint128(R::Q5) && IsFloatingPoint32(R::S5) && IsFloatingPoint16(R::H5) &&
              IsFloatingPoint8(R::B5));
  EXPECT_TRUE(IsFramePointer(R::X29) && IsFramePointer(R::W29) && !IsFramePointer(R::X30));
  EXPECT_TRUE(IsLinkRegister(R::X30) && IsLinkRegister(R::W30));
  EXPECT_FALSE(IsFlags(R::X0) || IsInstructionPointer(R::X0) || IsBasePointer(R::X29) || IsGeneralPurpose8(R::W0));
}

TEST(Registers, DwarfNumbersGoByFamily) {
  const auto& numbers = DwarfRegisterNumbers();
  EXPECT_EQ(numbers.size(), 224u);
  for (auto [name, number] : {std::pair{"x30", 30}, std::pair{"w5", 5}, std::pair{"sp", 31}, std::pair{"wsp", 31},
                              std::pair{"q0", 64}, std::pair{"s2", 66}, std::pair{"b31", 95}}) {
    ASSERT_TRUE(numbers.contains(name)) << name;
    EXPECT_EQ(numbers.find(name)->second, static_cast<std::uint64_t>(number)) << name;
  }
  for (const char* absent : {"xzr", "wzr", "v3"}) EXPECT_FALSE(numbers.contains(absent)) << absent;
  EXPECT_FALSE(DwarfRegisterNumber(R::Xzr));
  EXPECT_EQ(DwarfRegisterNumber(R::H10), 74u);
}

TEST(Operands, MemoryOperandsTakeTheirExtrasInOrder) {
  OperandPtr memory = NewMemoryOperand(R::X29, S::Bits64, std::int64_t{-8}, "sym", elf::Relocation::PageLo,
                                       std::int32_t{16}, nullptr);
  EXPECT_EQ(memory->Kind, OperandKind::Memory);
  EXPECT_EQ(memory->Register, R::X29);
  EXPECT_EQ(memory->Memory.Size, S::Bits64);
  EXPECT_EQ(memory->Memory.Offset, 16);
  EXPECT_EQ(memory->Memory.Symbol, "sym");
  EXPECT_EQ(memory->Relocation, elf::Relocation::PageLo);
  EXPECT_EQ(NewMemoryOperand(R::X29, S::Bits64, std::int64_t{-8})->Memory.Offset, -8);
  const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(NewMemoryOperand(R::X0, S::Bits8, limit)->Memory.Offset, limit);

  OperandPtr indexed = NewIndexedMemoryOperand(R::X0, R::X1, 8, S::Bits64);
  EXPECT_EQ(indexed->Memory.Index, R::X1);
  EXPECT_EQ(indexed->Memory.Scale, 8);

  struct Refused {
    std::function<void()> make;
    const char* text;
  };
  const std::string prefix = "unexpected output binary kind for AArch64 assembly unit: ";
  for (const Refused& c : {
           Refused{[&] { NewMemoryOperand(R::X0, S::Bits64, limit + 1); }, "illegal memory displacement"},
           Refused{[] { NewMemoryOperand(R::X0, S::Bits64, std::int64_t{-(1LL << 40)}); }, "illegal memory displacement"},
           Refused{[] { NewMemoryOperand(R::X0, S::Bits64, 1.5); }, "illegal memory displacement"},
           Refused{[] { NewMemoryOperand(R::X0, S::Bits64, std::uint32_t{4}); }, "illegal memory displacement"},
           Refused{[] { NewMemoryOperand(R::X0, S::Bits64, elf::Relocation::GotPcRel); },
                   "x86-64 relocation on an AArch64 operand"},
           Refused{[] { NewRelocatedLabelOperand("x", elf::Relocation::GotPcRel); },
                   "x86-64 relocation on an AArch64 operand"},
           Refused{[] { NewIndexedMemoryOperand(R::X0, R::X1, 3, S::Bits64); }, "illegal memory operand index scale"},
           Refused{[] { NewImmediateOperand(elf::Value("x")); }, "illegal immediate value"},
           Refused{[] { NewImmediateOperand(elf::Value(1.5f)); }, "illegal immediate value"},
           Refused{[] { NewImmediateOperand(elf::Value()); }, "illegal immediate value"},
       }) {
    auto raised = Catch(c.make);
    EXPECT_EQ(raised.code, kUnexpectedOutputBinaryKind) << c.text;
    EXPECT_EQ(raised.text, prefix + c.text);
  }
  // The immediates the assembler reads back are taken.
  for (const elf::Value& value : {elf::Value(true), elf::Value(1.5), elf::Value(std::uint64_t{1} << 63),
                                  elf::Value(std::int8_t{-1}), elf::Value(elf::Integer{7})}) {
    EXPECT_EQ(NewImmediateOperand(value)->Immediate, value);
  }
}

TEST(Operands, RegisterOperandsAreSharedAndLabelsCarryTheirRelocation) {
  EXPECT_EQ(NewRegisterOperand(R::X3).get(), NewRegisterOperand(R::X3).get());
  EXPECT_EQ(NewRegisterOperand(R::X3).use_count(), 0);
  EXPECT_EQ(NewRegisterOperand(R::Wzr)->Register, R::Wzr);
  EXPECT_NE(NewRegisterOperand(static_cast<R>(500)).get(), NewRegisterOperand(static_cast<R>(500)).get());
  OperandPtr page = NewRelocatedLabelOperand("table", elf::Relocation::PageHi);
  EXPECT_EQ(page->Kind, OperandKind::Label);
  EXPECT_EQ(page->Relocation, elf::Relocation::PageHi);
  EXPECT_EQ(NewLabelOperand("x")->Relocation, elf::Relocation::None);
}

TEST(Instructions, ConstructorsAndBlockAnchors) {
  InstructionPtr made = NewPrefixedInstruction(Op::Nop, Op::Mov, {"a", "b"}, 12,
                                               {NewRegisterOperand(R::X0), NewRegisterOperand(R::X1)});
  EXPECT_EQ(made->Prefix, Op::Nop);
  EXPECT_EQ(made->Op(), Op::Mov);
  EXPECT_EQ(made->Labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(made->TokenStreamIndex, 12);
  EXPECT_EQ(made->Operands.size(), 2u);
  EXPECT_TRUE(made->Directives.empty());
  made->AppendDirective(nullptr);
  EXPECT_TRUE(made->Directives.empty());
  // Four operands stay in place.
  InstructionPtr fused = NewInstruction(Op::Fmadd, {}, -1,
                                        {NewRegisterOperand(R::D0), NewRegisterOperand(R::D1), NewRegisterOperand(R::D2),
                                         NewRegisterOperand(R::D3)});
  EXPECT_EQ(fused->Operands.size(), 4u);
  EXPECT_EQ(fused->Operands[3]->Register, R::D3);
  InstructionPtr anchor = NewBlockAnchor();
  EXPECT_TRUE(anchor->IsBlockBoundary());
  EXPECT_EQ(anchor->TokenStreamIndex, -1);
  EXPECT_TRUE(anchor->Operands.empty());
  EXPECT_FALSE(made->IsBlockBoundary());
}

DirectivePtr Share(elf::Directive d) { return std::make_shared<elf::Directive>(std::move(d)); }

TEST(Instructions, LocationRowsMoveOntoTheInstructionThatTakesThePlace) {
  const DirectivePtr row = Share(elf::NewLocation(1, 3, 2, elf::Debugger::None));
  const DirectivePtr sameRow = Share(elf::NewLocation(1, 3, 2, elf::Debugger::None));
  const DirectivePtr otherRow = Share(elf::NewLocation(1, 4, 1, elf::Debugger::None));
  const DirectivePtr marker = Share(elf::NewInlineRangeMarker("inline.1"));
  const DirectivePtr size = Share(elf::NewSizeCurrent("f"));
  auto texts = [](const Instruction& i) {
    std::vector<std::string> out;
    for (const DirectivePtr& d : i.Directives) out.push_back(d->String());
    return out;
  };
  auto instruction = [](std::vector<DirectivePtr> directives) {
    InstructionPtr made = NewInstruction(Op::Nop, {}, -1, {});
    for (DirectivePtr& d : directives) made->AppendDirective(std::move(d));
    return made;
  };

  InstructionPtr source = instruction({row, size, marker});
  InstructionPtr plain = instruction({size});
  TransferLocationRows(source.get(), plain.get());
  EXPECT_EQ(texts(*plain), (std::vector<std::string>{row->String(), marker->String(), size->String()}));
  EXPECT_EQ(texts(*source).size(), 3u);

  // A row the target holds already is not added again; the markers still are.
  InstructionPtr holding = instruction({otherRow, sameRow});
  TransferLocationRows(source.get(), holding.get());
  EXPECT_EQ(texts(*holding), (std::vector<std::string>{marker->String(), otherRow->String(), sameRow->String()}));

  InstructionPtr unchanged = instruction({size});
  TransferLocationRows(unchanged.get(), unchanged.get());
  TransferLocationRows(nullptr, unchanged.get());
  TransferLocationRows(source.get(), nullptr);
  TransferLocationRows(instruction({}).get(), unchanged.get());
  EXPECT_EQ(texts(*unchanged), std::vector<std::string>{size->String()});
}

}  // namespace
}  // namespace holvet::emitter::aarch64
