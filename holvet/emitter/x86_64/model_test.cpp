#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/model.h"
#include "holvet/emitter/x86_64/test_support.h"

namespace holvet::emitter::x86_64 {
namespace {

using testing::Catch;
using C = ostel::errors::Component;

TEST(OperationCodes, MnemonicsRoundTripWithoutCase) {
  EXPECT_EQ(OperationCodeFromString("MOV"), OperationCode::Mov);
  EXPECT_EQ(OperationCodeFromString(""), OperationCode::None);
  EXPECT_EQ(OperationCodeFromString(".BLOCK_ANCHOR"), OperationCode::BlockAnchor);
  for (int op = 0; op < kOperationCodeCount; ++op) {
    EXPECT_EQ(OperationCodeFromString(Mnemonic(OperationCode(op))), OperationCode(op)) << op;
  }
  EXPECT_EQ(Mnemonic(OperationCode(115)), "");
  auto raised = Catch([] { OperationCodeFromString("movl"); });
  EXPECT_EQ(raised.code, kUnknownMnemonic);
  EXPECT_EQ(raised.component, C::Emitter);
  EXPECT_EQ(raised.text, "unknown x86_64 operation mnemonic: movl");
}

TEST(OperationCodes, ControlFlowIsJumpsCallAndRet) {
  int flow = 0;
  for (int op = 0; op < kOperationCodeCount; ++op) flow += IsControlFlow(OperationCode(op)) ? 1 : 0;
  EXPECT_EQ(flow, 15);
  for (auto op : {OperationCode::Jmp, OperationCode::Je, OperationCode::Jae, OperationCode::Call, OperationCode::Ret}) {
    EXPECT_TRUE(IsControlFlow(op)) << Mnemonic(op);
  }
  for (auto op : {OperationCode::Sete, OperationCode::Cmovae, OperationCode::Ud2}) {
    EXPECT_FALSE(IsControlFlow(op)) << Mnemonic(op);
  }
  int unsuffixed = 0;
  for (int op = 0; op < kOperationCodeCount; ++op) unsuffixed += IsAttUnsuffixed(OperationCode(op)) ? 1 : 0;
  EXPECT_EQ(unsuffixed, 86);
}

TEST(Registers, NamesFamiliesAndWidths) {
  EXPECT_EQ(RegisterFromString("R12D"), Register::R12d);
  EXPECT_EQ(RegisterFromString("nosuch"), Register::None);
  EXPECT_EQ(RegisterFromString(""), Register::None);
  EXPECT_EQ(Name(Register::Reserved), "");
  EXPECT_EQ(BitSize(Register::Reserved), OperandSize::Bits64);
  EXPECT_EQ(BitSize(Register::None), std::nullopt);
  for (int r = 2; r < kRegisterCount; ++r) EXPECT_EQ(RegisterFromString(Name(Register(r))), Register(r));

  EXPECT_EQ(Family(Register::Eax), Register::Rax);
  EXPECT_EQ(Family(Register::Ah), Register::Rax);
  EXPECT_EQ(Family(Register::Xmm3), Register::Xmm3);
  EXPECT_EQ(Family(Register::Rip), Register::Rip);
  EXPECT_TRUE(Overlaps(Register::Ah, Register::Al));
  EXPECT_TRUE(Overlaps(Register::Spl, Register::Rsp));
  EXPECT_FALSE(Overlaps(Register::Xmm1, Register::Xmm2));
  EXPECT_EQ(WithSize(Register::Ah, OperandSize::Bits8), Register::Al);
  EXPECT_EQ(WithSize(Register::R9, OperandSize::Bits16), Register::R9w);
  EXPECT_EQ(WithSize(Register::Esi, OperandSize::Bits8), Register::Sil);
  EXPECT_EQ(WithSize(Register::Xmm0, OperandSize::Bits32), std::nullopt);
  EXPECT_EQ(WithSize(Register::Rax, OperandSize::Bits128), std::nullopt);

  EXPECT_TRUE(IsGeneralPurpose64(Register::Rsp));
  EXPECT_TRUE(IsGeneralPurpose(Register::Rbp));
  EXPECT_FALSE(IsGeneralPurpose32(Register::Esp));
  EXPECT_FALSE(IsGeneralPurpose(Register::Bpl));
  EXPECT_TRUE(IsGeneralPurpose8(Register::Ah));
  EXPECT_TRUE(IsStackPointer(Register::Spl));
  EXPECT_TRUE(IsBasePointer(Register::Bp));
  EXPECT_TRUE(IsSse(Register::Xmm15));
  EXPECT_TRUE(IsInstructionPointer(Register::Rip));
}

TEST(Registers, DwarfNumbersFollowTheFamily) {
  const auto& numbers = DwarfRegisterNumbers();
  EXPECT_EQ(numbers.at("r12w"), 12u);
  EXPECT_EQ(numbers.at("xmm15"), 32u);
  EXPECT_EQ(numbers.at("ah"), 0u);
  EXPECT_EQ(numbers.at("spl"), 7u);
  EXPECT_EQ(numbers.at("rdx"), 1u);
  EXPECT_EQ(numbers.count("rip"), 0u);
  EXPECT_EQ(numbers.size(), 84u);
}

TEST(Operands, RegisterOperandsAreShared) {
  EXPECT_EQ(NewRegisterOperand(Register(86)), NewRegisterOperand(Register(86)));
  EXPECT_NE(NewRegisterOperand(Register(87)), NewRegisterOperand(Register(87)));
  // Only the shared ones are lasting; a copy of one, or an operand assigned over, never is (it
  // may be freed while the unit is written, and another operand made at its address).
  EXPECT_TRUE(NewRegisterOperand(Register(86))->Lasting);
  EXPECT_FALSE(NewRegisterOperand(Register(87))->Lasting);
  const Operand copy = *NewRegisterOperand(Register::Rax);
  EXPECT_FALSE(copy.Lasting);
  Operand assigned;
  assigned.Lasting.Set();
  assigned = *NewRegisterOperand(Register::Rax);
  EXPECT_FALSE(assigned.Lasting);
  EXPECT_EQ(IntelKeyword(OperandSize::Bits128), "oword");
  EXPECT_EQ(ByteSize(OperandSize::Bits32), 4);
}

// Lists of every length from none to past the in-place room keep their operands in order through
// appends (owned and not), copies, moves and assignments, and a moved-from list is empty.
TEST(Operands, OperandListsKeepTheirOperandsInOrder) {
  std::vector<OperandPtr> all;
  for (int r = 11; r < 17; ++r) all.push_back(NewImmediateOperand(elf::Value(std::int64_t{r})));
  auto same = [](const OperandList& list, std::span<const OperandPtr> want) {
    return list.size() == want.size() && std::equal(list.begin(), list.end(), want.begin());
  };
  for (std::size_t n = 0; n <= all.size(); ++n) {
    std::span<const OperandPtr> want(all.data(), n);
    OperandList appended;
    for (const OperandPtr& operand : want) appended.push_back(operand);
    EXPECT_TRUE(same(appended, want)) << n;
    EXPECT_TRUE(same(OperandList(std::vector<OperandPtr>(want.begin(), want.end())), want)) << n;
    OperandList copy(appended);
    EXPECT_TRUE(same(copy, want)) << n;
    OperandList moved(std::move(copy));
    EXPECT_TRUE(same(moved, want)) << n;
    EXPECT_TRUE(copy.empty()) << n;  // NOLINT: a moved-from list is empty
    OperandList assigned{all[5], all[4], all[3], all[2]};
    assigned = moved;
    EXPECT_TRUE(same(assigned, want)) << n;
    assigned = OperandList{all[0]};
    EXPECT_TRUE(same(assigned, std::span<const OperandPtr>(all.data(), 1))) << n;
    moved.clear();
    EXPECT_TRUE(moved.empty()) << n;
    // Operands the list does not own, appended among owned ones, keep their places and hold no
    // count, also once the list is on the heap.
    OperandList mixed;
    for (std::size_t i = 0; i < n; ++i) i % 2 ? mixed.PushUnowned(all[i].get()) : mixed.push_back(all[i]);
    EXPECT_TRUE(same(mixed, want)) << n;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(mixed[i].use_count() == 0, i % 2 == 1) << n << " " << i;
    // A list that holds only operands it does not own still lets go of the owned ones it is
    // given later, appended or written into the places it hands out.
    OperandList appendedLater;
    for (std::size_t i = 0; i < n; ++i) {
      i < n / 2 ? appendedLater.PushUnowned(all[i].get()) : appendedLater.push_back(all[i]);
    }
    EXPECT_TRUE(same(appendedLater, want)) << n;
    OperandList writtenLater;
    for (std::size_t i = 0; i < n; ++i) writtenLater.PushUnowned(all[i].get());
    for (std::size_t i = 0; i < n; ++i) writtenLater[i] = all[i];
    EXPECT_TRUE(same(writtenLater, want)) << n;
    writtenLater.clear();
  }
  // Nothing is left holding an operand once the lists are gone.
  for (const OperandPtr& operand : all) EXPECT_EQ(operand.use_count(), 1);
}

// The labels and directives of an instruction: appends past the first room, prepends, copies that
// stay apart from their source, moves, and assignment from a vector.
TEST(Instructions, CompactListsKeepTheirElementsInOrder) {
  CompactList<std::string> labels;
  EXPECT_TRUE(labels.empty());
  EXPECT_EQ(labels.begin(), labels.end());
  for (int i = 0; i < 5; ++i) labels.push_back("l" + std::to_string(i));
  EXPECT_EQ(labels, (std::vector<std::string>{"l0", "l1", "l2", "l3", "l4"}));
  std::vector<std::string> front = {"a", "b"};
  labels.prepend(front);
  EXPECT_EQ(labels, (std::vector<std::string>{"a", "b", "l0", "l1", "l2", "l3", "l4"}));
  CompactList<std::string> copy(labels);
  copy[0] = "changed";
  EXPECT_EQ(labels.front(), "a");
  EXPECT_EQ(copy.back(), "l4");
  CompactList<std::string> moved(std::move(copy));
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from list is empty
  EXPECT_EQ(moved.size(), 7u);
  moved = std::vector<std::string>{"x"};
  EXPECT_EQ(moved.ToVector(), std::vector<std::string>{"x"});
  moved = std::vector<std::string>{};
  EXPECT_TRUE(moved.empty());

  // Directives are shared: the list holds its own reference and gives it back when cleared.
  auto directive = std::make_shared<elf::Directive>(elf::NewCfiStartProcedure());
  CompactList<DirectivePtr> directives;
  std::vector<DirectivePtr> pending = {directive, directive};
  directives.prepend(pending);
  directives.push_back(directive);
  EXPECT_EQ(directive.use_count(), 4);
  directives.clear();
  EXPECT_EQ(directive.use_count(), 1);
}

TEST(Instructions, DirectiveListsKeepOrderAndOwnership) {
  // A row its unit keeps is held by a pointer that owns nothing; the others are shared.
  elf::Directive row = elf::NewLocation(1, 2, 3, elf::Debugger::None);
  const DirectivePtr kept(DirectivePtr(), &row);
  const auto cfi = std::make_shared<elf::Directive>(elf::NewCfiStartProcedure());
  const auto size = std::make_shared<elf::Directive>(elf::NewSizeCurrent("f"));
  struct Case {
    const char* name;
    std::vector<DirectivePtr> pushed;
    std::vector<DirectivePtr> prepended;
    std::vector<DirectivePtr> expected;
  };
  const Case cases[] = {
      {"kept alone", {kept}, {}, {kept}},
      {"kept, then shared", {kept, cfi}, {}, {kept, cfi}},
      {"shared, then kept", {cfi, kept}, {}, {cfi, kept}},
      {"kept twice", {kept, kept}, {}, {kept, kept}},
      {"prepended before kept", {kept}, {cfi, size}, {cfi, size, kept}},
      {"prepended into nothing", {}, {size}, {size}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long cfiBefore = cfi.use_count();
    {
      DirectiveList list;
      for (const DirectivePtr& d : c.pushed) list.push_back(d);
      std::vector<DirectivePtr> front = c.prepended;
      list.prepend(front);
      ASSERT_EQ(list.size(), c.expected.size());
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(list[i], c.expected[i]);
        EXPECT_EQ(list.Get(i), c.expected[i].get());
      }
      std::vector<DirectivePtr> walked;
      for (const DirectivePtr& d : list) walked.push_back(d);
      EXPECT_EQ(walked, c.expected);
      DirectiveList copy = list;
      EXPECT_EQ(copy.ToVector(), c.expected);
      DirectiveList moved = std::move(list);
      EXPECT_TRUE(list.empty());  // NOLINT: a moved-from list is empty
      EXPECT_EQ(moved.ToVector(), c.expected);
      moved.clear();
      EXPECT_TRUE(moved.empty());
      EXPECT_EQ(copy.ToVector(), c.expected);
    }
    // Every shared count the lists took is given back.
    EXPECT_EQ(cfi.use_count(), cfiBefore);
  }
  // An absent directive is never attached. A plain row kept as its numbers alone is given as a
  // directive of its own that holds it, and becomes one when the list grows, in its place.
  elf::LocationRow lean;
  ASSERT_TRUE(elf::AssignNotedRow(lean, 1, 2, 3, elf::Debugger::PrologueEnd, "x := 1", "load"));
  const std::string leanText = elf::RowDirective(lean).String();
  EXPECT_EQ(leanText, "# x := 1\n# load\n.loc 1 2 3 prologue_end");
  const long cfiBefore = cfi.use_count();
  {
    Instruction instruction;
    instruction.AppendDirective(nullptr);
    instruction.AppendKeptRow(&lean);
    ASSERT_EQ(instruction.Directives.size(), 1u);
    EXPECT_EQ(instruction.Directives.LeanRow(), &lean);
    EXPECT_EQ(instruction.Directives.Get(0), nullptr);
    EXPECT_EQ(instruction.Directives[0]->String(), leanText);
    const DirectiveList copy = instruction.Directives;
    EXPECT_EQ(copy.LeanRow(), &lean);
    instruction.AppendDirective(cfi);
    instruction.AppendKeptRow(&lean);
    EXPECT_EQ(instruction.Directives.LeanRow(), nullptr);
    std::vector<std::string> texts;
    for (const DirectivePtr& d : instruction.Directives) texts.push_back(d->String());
    EXPECT_EQ(texts, (std::vector<std::string>{leanText, cfi->String(), leanText}));
    EXPECT_EQ(instruction.Directives.Get(1), cfi.get());
  }
  EXPECT_EQ(cfi.use_count(), cfiBefore);
}

TEST(Operands, MemoryOperandExtras) {
  OperandPtr slot = NewMemoryOperand(Register::Rbp, OperandSize::Bits64, std::int64_t{-8});
  EXPECT_EQ(slot->Kind, OperandKind::Memory);
  EXPECT_EQ(slot->Register, Register::Rbp);
  EXPECT_EQ(slot->Memory.Size, OperandSize::Bits64);
  EXPECT_EQ(slot->Memory.Offset, -8);

  OperandPtr got = NewMemoryOperand(Register::Rip, OperandSize::Bits64, nullptr, "sym", elf::Relocation::GotPcRel);
  EXPECT_EQ(got->Memory.Symbol, "sym");
  EXPECT_EQ(got->Relocation, elf::Relocation::GotPcRel);
  EXPECT_EQ(NewMemoryOperand(Register::Rax, OperandSize::None, 4, 16)->Memory.Offset, 16);

  struct Case {
    const char* name;
    std::function<void()> make;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"page_hi", [] { NewMemoryOperand(Register::Rbp, OperandSize::Bits64, elf::Relocation::PageHi); },
       kAArch64Relocation, "AArch64 relocation on an x86_64 operand: page_hi"},
      {"double", [] { NewMemoryOperand(Register::Rbp, OperandSize::Bits64, 1.5); }, kIllegalDisplacement,
       "illegal displacement in memory operand: 1.5"},
      {"2^31", [] { NewMemoryOperand(Register::Rbp, OperandSize::Bits64, std::int64_t{1} << 31); },
       kIllegalDisplacement, "illegal displacement in memory operand: 2147483648"},
      {"scale 3", [] { NewIndexedMemoryOperand(Register::Rax, Register::Rcx, 3, OperandSize::Bits64); },
       kIllegalScale, "illegal scale in memory operand: 3"},
      {"label page_lo", [] { NewRelocatedLabelOperand("x", elf::Relocation::PageLo); }, kAArch64Relocation,
       "AArch64 relocation on an x86_64 operand: page_lo"},
  };
  for (const Case& c : cases) {
    auto raised = Catch(c.make);
    EXPECT_EQ(raised.code, c.code) << c.name;
    EXPECT_EQ(raised.component, C::X86_64) << c.name;
    EXPECT_EQ(raised.text, c.text) << c.name;
  }
  // The lowest displacement that fits is kept whole.
  EXPECT_EQ(NewMemoryOperand(Register::Rbp, OperandSize::Bits64, std::int64_t{-2147483648LL})->Memory.Offset,
            -2147483648);
}

TEST(Instructions, AnchorsAndDirectives) {
  EXPECT_TRUE(NewBlockAnchor()->IsBlockBoundary());
  EXPECT_EQ(NewBlockAnchor()->TokenStreamIndex, -1);
  for (int op = 0; op < kOperationCodeCount - 1; ++op) {
    EXPECT_FALSE(NewInstruction(OperationCode(op), {}, -1, {})->IsBlockBoundary());
  }
  InstructionPtr ret = NewInstruction(OperationCode::Ret, {"f"}, 7, {});
  ret->AppendDirective(nullptr);
  EXPECT_TRUE(ret->Directives.empty());
  EXPECT_EQ(ret->String(), "f:\n  ret         ");
}

}  // namespace
}  // namespace holvet::emitter::x86_64
