// The selector's frame: scratch registers, the register bridge, home and operand conversion and
// the adapter's appends.
#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

using RC = RegisterClass;
using OS = OperandSize;

// Checks the layer between the instruction selector and the x86_64 model, from register names and
// homes through operand conversion to appended instructions. Backend operands and mnemonics go in
// as text or small objects, and the tests read the result back from the model's last instruction,
// so each check has to follow its append directly. Refusals are caught with Catch and compared by
// error code, in places by full text. Several tests compare operand pointers rather than contents,
// because which uses share one model operand is part of the contract.
class BridgeTest : public SelectorTest {};

// Pool names may be in any case, and a result is spelled in lower case for the size asked for. The
// supplier is shared by the whole test, so the later expectations also show that earlier requests,
// failed ones included, leave nothing behind.
TEST_F(BridgeTest, ScratchRegisters) {
  auto supplier = NewScratchSupplier({"R10", "r11"});
  EXPECT_EQ(supplier->AcquireScratchRegister(OS::Dword, RC::GeneralPurpose), "r10d");
  // The same request gives r10d again: acquiring reserves nothing. A caller that needs two
  // registers at once has to ask for a pair or exclude the first.
  EXPECT_EQ(supplier->AcquireScratchRegister(OS::Dword, RC::GeneralPurpose), "r10d");
  // An exclusion covers the whole register whatever its width or case, so excluding R10B also
  // rules out r10d and the next pool entry is chosen.
  for (const char* excluded : {"r10", "r10d", "R10B"}) {
    EXPECT_EQ(supplier->AcquireScratchRegisterExcluding(OS::Dword, RC::GeneralPurpose, {excluded}), "r11d") << excluded;
  }
  EXPECT_EQ(supplier->AcquireScratchRegisterPair(OS::Qword, RC::GeneralPurpose),
            std::make_pair(Register("r10"), Register("r11")));
  EXPECT_EQ(supplier->AcquireScratchRegister(OS::Byte, RC::GeneralPurpose), "r10b");
  // Floating-point requests are not served from the constructor's list, which names only r10 and
  // r11 here.
  EXPECT_EQ(supplier->AcquireScratchRegister(OS::Qword, RC::FloatingPoint), "xmm0");
  EXPECT_EQ(supplier->AcquireScratchRegisterExcluding(OS::Qword, RC::FloatingPoint, {"xmm0"}), "xmm1");

  Raised pair = Catch([&] { supplier->AcquireScratchRegisterPairExcluding(OS::Qword, RC::GeneralPurpose, {"r11"}); });
  EXPECT_EQ(pair.code, 25005);
  // The list shows how a pair is built: r11 is the caller's exclusion, r10 was picked as the first
  // half and then excluded for the second pick, which finds the pool exhausted.
  EXPECT_EQ(pair.text, "x86_64 scratch supplier could not produce a register: size=64 class=1 excluded=[r11 r10]");
  EXPECT_EQ(supplier->AcquireScratchRegisterPair(OS::Dword, RC::FloatingPoint),
            std::make_pair(Register("xmm0"), Register("xmm1")));
  // A pool of one register has no second for a pair, with or without exclusions.
  Raised lone = Catch([&] { NewScratchSupplier({"r10"})->AcquireScratchRegisterPair(OS::Qword, RC::GeneralPurpose); });
  EXPECT_EQ(lone.code, 25005);
  // With no caller exclusions the list holds just r10, the first half already taken, so it is
  // again the second pick that fails.
  EXPECT_EQ(lone.text, "x86_64 scratch supplier could not produce a register: size=64 class=1 excluded=[r10]");
  // A size with no general-purpose view fails with the same code as an exhausted pool, while an
  // unknown register class has its own code, 25004.
  Raised size = Catch([&] { supplier->AcquireScratchRegister(OS::Oword, RC::GeneralPurpose); });
  EXPECT_EQ(size.code, 25005);
  Raised kind = Catch([&] { supplier->AcquireScratchRegister(OS::Qword, static_cast<RC>(3)); });
  EXPECT_EQ(kind.code, 25004);
  EXPECT_EQ(kind.text, "unsupported register class for x86_64 scratch supplier: 3");
}

// Views are found by register identity: any spelling of a general-purpose register leads to its
// name at the requested size, and the second member of the pair tells whether there was one.
TEST_F(BridgeTest, RegisterViewsAndHomes) {
  EXPECT_EQ(registerWithOperandSize("eax", OS::Byte), std::make_pair(Register("al"), true));
  EXPECT_EQ(registerWithOperandSize("R9B", OS::Qword), std::make_pair(Register("r9"), true));
  // The high-byte name belongs to the same register as al, so ah widens to ax.
  EXPECT_EQ(registerWithOperandSize("ah", OS::Word), std::make_pair(Register("ax"), true));
  // Vector registers have no sized views here, so xmm3 reports false just as an unknown name does.
  // Callers must test the flag before using the name.
  EXPECT_FALSE(registerWithOperandSize("xmm3", OS::Dword).second);
  EXPECT_FALSE(registerWithOperandSize("nope", OS::Dword).second);
  EXPECT_EQ(toBackendRegisters(toAMD64Registers({"RBX", "xmm7"})), (std::vector<Register>{"rbx", "xmm7"}));
  EXPECT_TRUE(toAMD64Registers({}).empty());

  // A stack home takes its width from the caller, not from the home: the slot at -24 becomes a
  // Word operand relative to rbp.
  EXPECT_EQ(*homeOperand(Slot(-24), OS::Word), *NewMemoryOperand("rbp", OS::Word, std::int64_t{-24}));
  EXPECT_EQ(*homeOperand(InRegister("rbx"), OS::Dword), *NewRegisterOperand("ebx"));
  // In contrast to rbx, which is narrowed to ebx, a vector register keeps its name at any size, so
  // the missing view must not turn into an error here.
  EXPECT_EQ(*homeOperand(InRegister("xmm3"), OS::Dword), *NewRegisterOperand("xmm3"));
  Home absolute;
  absolute.Kind = HomeKind::AbsoluteAddress;
  Home label;
  label.Kind = HomeKind::StaticLabel;
  EXPECT_EQ(Catch([&] { homeOperand(absolute, OS::Qword); }).code, 25003);
  Raised stat = Catch([&] { homeOperand(label, OS::Qword); });
  EXPECT_EQ(stat.code, 25003);
  // The message prints the numeric value of the home kind, so renumbering HomeKind changes this
  // text.
  EXPECT_EQ(stat.text, "unsupported home kind for x86_64 adapter: 4");
  // A register home is valid for homeOperand but refused where a stack slot is required, with the
  // same code as an unsupported kind.
  EXPECT_EQ(Catch([&] { requireStackHome(InRegister("rbx")); }).code, 25003);
}

TEST_F(BridgeTest, OperandConversion) {
  // Known registers share the model's one operand; nothing is made per use.
  EXPECT_EQ(toAMD64Operand(*NewRegisterOperand("RAX")), model::NewRegisterOperand(model::Register::Rax));
  EXPECT_EQ(toAMD64Operand(*NewRegisterOperand("rax")), toAMD64Operand(*NewRegisterOperand("rax")));
  auto memory = toAMD64Operand(*NewMemoryOperand("rbp", OS::Dword, std::int64_t{-24}));
  EXPECT_EQ(memory->String(), "dword ptr [rbp-24]");
  EXPECT_EQ(Catch([&] { toAMD64Operand(*NewRelocatedLabelOperand("x", elf::Relocation::PageHi)); }).code, 20013);
  backend::Operand odd;
  // The cast makes a kind outside the handled ones, to reach the conversion's final refusal; its
  // number is repeated in the message.
  odd.Kind = static_cast<OperandKind>(7);
  Raised raised = Catch([&] { toAMD64Operand(odd); });
  EXPECT_EQ(raised.code, 25001);
  EXPECT_EQ(raised.text, "unsupported backend operand kind for x86_64 adapter: 7");
}

TEST_F(BridgeTest, NameTablesFindEveryRegisterAndMnemonic) {
  // Every length the packed lookup distinguishes (two-letter views, overlapping eight-letter
  // mnemonics, the longer fused ones) comes back as itself.
  for (int r = 0; r < model::kRegisterCount; ++r) {
    std::string_view name = model::Name(static_cast<model::Register>(r));
    // Register numbers without a name are skipped, since there is no text to look up.
    if (!name.empty()) EXPECT_EQ(ModelRegisterOf(name), static_cast<model::Register>(r)) << name;
  }
  FakeContext c(*registry, Options());
  for (int op = 0; op < model::kOperationCodeCount; ++op) {
    std::string mnemonic(model::Mnemonic(static_cast<model::OperationCode>(op)));
    if (mnemonic.empty()) continue;
    // The operation number doubles as the token index; the operand list is empty because only the
    // mnemonic lookup matters.
    c.Unit().AppendInstruction(OperationCode(mnemonic), {}, op, {});
    EXPECT_EQ(c.Unit().Model().LastInstruction()->Operation, static_cast<model::OperationCode>(op)) << mnemonic;
  }
  // Other spellings go to the model's own parsing, as before.
  for (const char* other : {"R10D", "xmm16", "ra", "", "raxx", "rax "}) {
    EXPECT_EQ(ModelRegisterOf(other), model::RegisterFromString(other)) << other;
  }
  c.Unit().AppendInstruction("MOV", {}, 0, {});
  EXPECT_EQ(c.Unit().Model().LastInstruction()->Operation, model::OperationCode::Mov);
  // A known mnemonic with an extra letter and one with a letter missing must both be refused, not
  // matched to their neighbour.
  for (const char* unknown : {"vfmadd231sdx", "mo", "frob"}) {
    EXPECT_EQ(Catch([&] { c.Unit().AppendInstruction(unknown, {}, 0, {}); }).code, 20012) << unknown;
  }
}

TEST_F(BridgeTest, GuardBranchNamesGiveTheSpelledInverse) {
  // A guard's name from the table and the same text made anywhere else have one inverse, for
  // every operation: conditional jumps get theirs, anything else none.
  for (int op = 1; op < model::kOperationCodeCount; ++op) {
    const auto code = static_cast<model::OperationCode>(op);
    const std::string_view mnemonic = model::Mnemonic(code);
    if (mnemonic.empty()) continue;
    const OperationCode& named = GuardBranchName(Mnemonic::Of(code));
    EXPECT_EQ(named.String(), mnemonic);
    EXPECT_EQ(InverseBranchCode(named), InverseJumpCode(mnemonic)) << mnemonic;
    // This OperationCode is built from a fresh string, so the inverse has to come from the text
    // and cannot depend on the object being the table's own entry.
    EXPECT_EQ(InverseBranchCode(OperationCode(std::string(mnemonic))), InverseJumpCode(mnemonic)) << mnemonic;
  }
  // The loop only compares functions with each other and would pass if all of them answered None.
  // These fixed pairs pin real answers: jae gives jb, jmp has no inverse, and upper case is
  // accepted.
  EXPECT_EQ(InverseBranchCode(GuardBranchName("jae")), model::OperationCode::Jb);
  EXPECT_EQ(InverseBranchCode(GuardBranchName("jmp")), model::OperationCode::None);
  EXPECT_EQ(InverseBranchCode(OperationCode("JNO")), model::OperationCode::Jo);
}

TEST_F(BridgeTest, AdapterSharesOnlyMemoryOperandsWithoutASymbol) {
  FakeContext c(*registry, Options());
  backend::AssemblyCodeUnit& unit = c.Unit();
  // Reads the last instruction anew on each call, so its result changes with every append;
  // operands needed later are copied out first.
  auto second = [&c] { return c.Unit().Model().LastInstruction()->Operands[1]; };
  unit.AppendInstruction("mov", {}, 1, {Reg("rax"), Address("rbp", -8)});
  const model::OperandPtr slot = second();
  unit.AppendInstruction("lea", {}, 2, {Reg("rax"), memoryOperand("rip", OS::Qword, 0, "here")});
  const model::OperandPtr symbol = second();
  unit.AppendInstruction("mov", {}, 3, {Reg("rax"), Address("rbp", -8)});
  EXPECT_EQ(second(), slot);
  // A symbol is renamed in place when labels are localised, so each use keeps its own operand.
  unit.AppendInstruction("lea", {}, 4, {Reg("rax"), memoryOperand("rip", OS::Qword, 0, "here")});
  EXPECT_NE(second(), symbol);
  // Size is part of what makes two memory operands the same. The address rbp-8 matches the earlier
  // slot, but the Dword access needs its own operand, and the first must keep its unsized text.
  unit.AppendInstruction("mov", {}, 5, {Reg("eax"), memoryOperand("rbp", OS::Dword, -8)});
  EXPECT_NE(second(), slot);
  EXPECT_EQ(second()->String(), "dword ptr [rbp-8]");
  EXPECT_EQ(slot->String(), "[rbp-8]");
}

// The uses of one label operand share one model operand, and localising labels renames it once
// for all of them; a label of another text keeps its own.
TEST_F(BridgeTest, AdapterSharesLabelOperandsAmongUses) {
  FakeContext c(*registry, Options());
  backend::AssemblyCodeUnit& unit = c.Unit();
  auto first = [&c] { return c.Unit().Model().LastInstruction()->Operands[0]; };
  // One backend operand object is passed to both jumps below, while the third jump gets a label
  // with other text.
  const OperandPtr target = backend::NewLabelOperand("target");
  unit.AppendInstruction("jmp", {}, 1, {target});
  const model::OperandPtr jump = first();
  unit.AppendInstruction("je", {}, 2, {target});
  EXPECT_EQ(first(), jump);
  unit.AppendInstruction("jne", {}, 3, {Lbl("elsewhere")});
  EXPECT_NE(first(), jump);
  // The labels are defined after the jumps, so all three are forward references when they are
  // appended.
  unit.AppendInstruction("nop", {"target"}, 4, {});
  unit.AppendInstruction("nop", {"elsewhere"}, 5, {});
  std::ostringstream text;
  ASSERT_EQ(unit.Print(text, {}), nullptr);
  // The exact text shows that the rename happened once: a prefix added per use would give the
  // shared operand .L twice. Column padding is part of the match too.
  EXPECT_NE(text.str().find("jmp         .Ltarget\n  je          .Ltarget\n  jne         .Lelsewhere\n"),
            std::string::npos)
      << text.str();
}

TEST_F(BridgeTest, AdapterAppends) {
  FakeContext c(*registry, Options());
  backend::AssemblyCodeUnit& unit = c.Unit();
  EXPECT_EQ(unit.LastInstruction(), nullptr);
  unit.AppendInstruction("LEA", {"here"}, 5, {Reg("rax"), Address("rbp", -8)});
  EXPECT_EQ(unit.InstructionCount(), 1);
  // An append that throws must leave the unit as it was. Neither an unknown mnemonic nor an
  // operand that cannot be converted adds an instruction, so the count below is still 1.
  EXPECT_EQ(Catch([&] { unit.AppendInstruction("frob", {}, 5, {Reg("rax")}); }).code, 20012);
  EXPECT_EQ(Catch([&] {
              unit.AppendInstruction("mov", {}, 5, {NewRelocatedLabelOperand("x", elf::Relocation::PageHi)});
            }).code,
            20013);
  EXPECT_EQ(unit.InstructionCount(), 1);
  unit.AppendPrefixedInstruction("rep", "stosq", {}, 6, {});
  ASSERT_NE(unit.LastInstruction(), nullptr);
  const BlockRanges blocks = {{3, {0, 1}}};
  unit.SetIntermediateBlockMap(blocks);
  EXPECT_EQ(unit.IntermediateBlockMap(), blocks);
  // The prefix and its mnemonic form one instruction and print on one line.
  EXPECT_EQ(Lines(c.Unit().Model().LastInstruction()->String()), std::vector<std::string>{"rep stosq"});
}

// A lowering's append gives the instruction the seam's append of the same backend operands gives,
// whether the adapter has yet to make an operand (its first use) or finds it in its tables (a
// later one), with or without labels, and appends it once.
TEST_F(BridgeTest, SelectorAppendsMatchTheSeamOnFirstAndLaterUse) {
  // One append to compare. A prefix of None means the instruction has none, which decides the seam
  // method used for the expected result.
  struct Case {
    const char* name;
    Mnemonic prefix;
    Mnemonic mnemonic;
    std::vector<SelectorOperand> operands;
    Labels labels;
  };
  // All cases run in one unit, so operands recur between them: rbp-24 appears without labels and
  // again with two, while rbp-40 first appears together with a label.
  const Case cases[] = {
      {"registers", Mnemonic::Of(model::OperationCode::None), "mov", {Reg("rax"), Reg("rcx")}, {}},
      {"a new slot after a register", Mnemonic::Of(model::OperationCode::None), "mov",
       {Reg("rax"), Mem("rbp", 64, -24)}, {}},
      {"slot and immediate", Mnemonic::Of(model::OperationCode::None), "mov", {Mem("rbp", 64, -32), Imm(77)}, {}},
      {"three operands", Mnemonic::Of(model::OperationCode::None), "imul", {Reg("rax"), Reg("rcx"), Imm32(-5)}, {}},
      {"own immediate", Mnemonic::Of(model::OperationCode::None), "mov", {Reg("rdi"), SourceReferenceImm(12345)}, {}},
      {"backend operand", Mnemonic::Of(model::OperationCode::None), "lea", {Reg("rax"), RipSymbol("here")}, {}},
      {"labels", Mnemonic::Of(model::OperationCode::None), "mov", {Reg("rax"), Mem("rbp", 64, -24)}, {"a", "b"}},
      {"labels and a new slot", Mnemonic::Of(model::OperationCode::None), "mov", {Reg("rax"), Mem("rbp", 64, -40)},
       {"c"}},
      {"no operands", Mnemonic::Of(model::OperationCode::None), "cqo", {}, {}},
      {"prefixed", "rep", "stosq", {}, {}},
  };
  FakeContext c(*registry, Options());
  backend::AssemblyCodeUnit& unit = c.Unit();
  AssemblyCodeUnitAdapter* adapter = AdapterOf(unit);
  ASSERT_NE(adapter, nullptr);
  auto last = [&c] { return c.Unit().Model().LastInstruction(); };
  std::int64_t index = 1;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<OperandPtr> backendOperands;
    for (const SelectorOperand& op : test.operands) backendOperands.push_back(op.ToBackend());
    // The seam has a separate method for prefixed instructions, whereas AppendOperation takes the
    // prefix as an argument and covers both.
    if (test.prefix.Code() != model::OperationCode::None) {
      unit.AppendPrefixedInstruction(std::string(test.prefix.Text()), std::string(test.mnemonic.Text()), test.labels,
                                     index, backendOperands);
    } else {
      unit.AppendInstruction(std::string(test.mnemonic.Text()), test.labels, index, backendOperands);
    }
    // Taken before the selector's appends, because last() will then return their instructions.
    const std::string expected = last()->String();
    // Addresses from the first use, kept purely as identities to compare with and never
    // dereferenced.
    std::vector<const model::Operand*> first;
    for (int use = 0; use < 2; ++use) {
      SCOPED_TRACE(use == 0 ? "first use" : "later use");
      const std::int64_t count = unit.InstructionCount();
      // AppendOperation empties the list it is given, so each use works on a copy and test.labels
      // stays intact for the comparison below.
      Labels labels = test.labels;
      AppendOperation(unit, adapter, test.prefix.Code(), test.mnemonic.Code(), labels, index, test.operands);
      EXPECT_EQ(unit.InstructionCount(), count + 1);
      EXPECT_TRUE(labels.empty());
      model::Instruction* appended = last();
      EXPECT_EQ(appended->String(), expected);
      EXPECT_EQ(appended->TokenStreamIndex, index);
      EXPECT_EQ(std::vector<std::string>(appended->Labels.begin(), appended->Labels.end()), test.labels);
      // Stops the test on a mismatch, since the loop below indexes both lists by the same
      // position.
      ASSERT_EQ(appended->Operands.size(), test.operands.size());
      for (std::size_t i = 0; i < test.operands.size(); ++i) {
        const SelectorOperand::Form form = test.operands[i].form();
        // These three forms must yield the same model operand on the later use; any other form
        // must yield a new one each time. A form added to the adapter's tables has to be added
        // here as well.
        const bool shared = form == SelectorOperand::Form::Register || form == SelectorOperand::Form::Memory ||
                            form == SelectorOperand::Form::Immediate;
        if (use == 0) {
          first.push_back(appended->Operands[i].get());
        } else if (shared) {
          EXPECT_EQ(appended->Operands[i].get(), first[i]) << i;
        } else {
          EXPECT_NE(appended->Operands[i].get(), first[i]) << i;
        }
      }
    }
    // Each case has its own token index, 1 to 10, so an index left over from the previous case
    // would be noticed.
    ++index;
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
