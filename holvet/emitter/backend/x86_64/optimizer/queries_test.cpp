// The instruction-effect queries, one table per query.
#include "holvet/emitter/backend/x86_64/optimizer/test_util.h"

namespace holvet::emitter::backend::x86_64::optimizer {
namespace {

using testing::Fixture;
using testing::ReadLine;
using testing::ReadOperand;
using R = Register;

// One instruction of a line, held for a query.
struct Held {
  // The instruction is a plain value, so pointers handed out by get() and operator-> last as long
  // as this object. A temporary Held is enough for a single query, since it lives to the end of
  // the full expression.
  Instruction instruction;
  // Reads the text with ReadLine and copies the parsed fields across. The operands are moved out,
  // which is fine because the parsed line is a local that is dropped right after.
  explicit Held(const std::string& text) {
    testing::Line line = ReadLine(text);
    instruction.Prefix = line.prefix;
    instruction.Operation = line.operation;
    instruction.Operands = std::move(line.operands);
    instruction.Labels = line.labels;
  }
  const Instruction* operator->() const { return &instruction; }
  const Instruction* get() const { return &instruction; }
};

// A record asking the facts about block 0 of a function, with no cursor.
struct Record {
  // Declared before the record because the record keeps a raw pointer to it: members are destroyed
  // in reverse order, so the facts outlive their reader.
  testing::FakeFacts facts;
  std::unique_ptr<optimizer> o = newOptimizerRecord(&testing::SystemV(), ostel::platform::kOptimizationO1);
  Record() {
    o->facts = &facts;
    // Both the block number and its function entry are set so that the facts can be asked about a
    // real block. With block -1, or with no facts, a frame slot is reported as address-taken,
    // which would hide the precise answers the tables check.
    o->currentBlockID = 0;
    facts.functionOfBlock[0] = "f";
  }
};

// The cursor of the function worklist, standing on the instruction with the label "here" (the
// label itself is taken off, so it stops no scan).
struct Positioned {
  // The order of these members matters. The record ends up with raw pointers into the fixture, the
  // function entries and the cursor, so a Positioned must stay where it was built, and the
  // function list must not be resized afterwards.
  Fixture fixture;
  std::unique_ptr<optimizer> o = newOptimizerRecord(&testing::SystemV(), ostel::platform::kOptimizationO1);
  std::unique_ptr<Cursor> list = fixture.unit->Cursor();
  std::vector<framework::BlockEntry<I>> blocks;
  std::vector<FunctionEntry> functions;
  std::unique_ptr<framework::BlockBoundedCursor<I>> cursor;

  // Builds the block and function entries, then walks block by block until it finds the marked
  // instruction. Passing false for byFunction leaves the cursor with empty bounds and the record
  // with no current function.
  explicit Positioned(const std::vector<std::string>& lines, bool byFunction = true) : fixture(lines) {
    // The callback supplies anchor instructions and gives them to the unit, so the unit owns them
    // and not the block entries.
    blocks = framework::BuildBlockEntries(*list, fixture.blocks,
                                          [&] { return fixture.unit->Own(model::NewBlockAnchor()); });
    functions = *framework::BuildFunctionEntries(blocks, &fixture.facts);
    o->facts = &fixture.facts;
    o->unit = fixture.unit.get();
    for (const FunctionEntry& function : functions) {
      for (const framework::BlockEntry<I>* block : function.Blocks) {
        // The bounds span the whole function, from its first instruction to its sentinel, while
        // the cursor built below starts in one block. They are what lets a scan know the function
        // around that block.
        framework::Bounds<I> bounds{function.FirstInstr, function.Blocks.front()->CursorAtFirst.get(),
                                    function.SentinelInstr};
        if (!byFunction) bounds = {};
        // The cursor gets its own clones, so walking it does not move the cursor stored in the
        // block entry, which the bounds of later blocks also refer to.
        auto at = std::make_unique<framework::BlockBoundedCursor<I>>(
            block->CursorAtFirst->Clone(), block->CursorAtFirst->Clone(), block->SentinelInstr, bounds,
            [](const I& i) { return i->IsBlockBoundary(); });
        for (Instruction* i = at->First(); i; i = at->Next()) {
          auto here = std::find(i->Labels.begin(), i->Labels.end(), std::string("here"));
          if (here == i->Labels.end()) continue;
          // The labels are rebuilt without the marker and keep their order, so any real label on
          // the same instruction still acts as one.
          std::vector<std::string> rest;
          for (const std::string& label : i->Labels) {
            if (label != "here") rest.push_back(label);
          }
          i->Labels = rest;
          // Ownership moves to the member before the raw pointer is stored. The walk stopped on
          // the marked instruction, so that is where the record's cursor stands, and returning
          // here makes the first marker win.
          cursor = std::move(at);
          o->cursor = cursor.get();
          o->currentBlockID = block->BlockID;
          o->currentFunction = byFunction ? &function : nullptr;
          return;
        }
      }
    }
    // This records a failure but does not leave the test, and the cursor member is still null at
    // this point.
    ADD_FAILURE() << "no instruction labelled here";
  }
};

TEST(Queries, MemoryLocationsOverlap) {
  struct Case {
    const char* a;
    const char* b;
    bool overlap;
  };
  Record r;
  // Marks the slot at rbp-32 as address-taken. That is why [rax+8] may alias [rbp-32] in the table
  // but not [rbp-16], whose address is not known to have escaped.
  r.facts.takenSlots = {{"rbp", -32}};
  // Overlap is judged by byte range when both sides share a base. A qword at rbp-8 covers -8 to -1
  // and so meets the dword at rbp-4, while a dword at rbp-8 ends at -5 and does not. What cannot
  // be compared counts as overlapping: rsp against rbp, an unknown index, or a frame operand
  // without a size, as in [rbp-16] against the qword that ends at -17. Different rip symbols stay
  // apart even without a size.
  for (const Case& c : {
           Case{"qword [rsp+8]", "qword [rbp-16]", true},
           Case{"qword [rip+a]", "qword [rip+b]", false},
           Case{"qword [rip+a]", "qword [rip+a+8]", false},
           Case{"qword [rbp-16]", "qword [rax+8]", false},
           Case{"qword [rbp-32]", "qword [rax+8]", true},
           Case{"qword [rax]", "qword [rbx]", true},
           Case{"qword [rbp-8]", "dword [rbp-4]", true},
           Case{"dword [rbp-8]", "dword [rbp-4]", false},
           Case{"qword [rbp-8]", "qword [rbp+rcx*8-64]", true},
           Case{"[rbp-16]", "qword [rbp-24]", true},
           Case{"[rip+a]", "qword [rip+b]", false},
       }) {
    // Asked in both orders, because the answer must not depend on which operand comes first.
    EXPECT_EQ(r.o->memoryLocationsOverlap(ReadOperand(c.a).get(), ReadOperand(c.b).get()), c.overlap)
        << c.a << " / " << c.b;
    EXPECT_EQ(r.o->memoryLocationsOverlap(ReadOperand(c.b).get(), ReadOperand(c.a).get()), c.overlap)
        << c.b << " / " << c.a;
  }
  // In whole-stream mode the facts know no block: every frame slot counts as address-taken.
  r.o->currentBlockID = -1;
  EXPECT_TRUE(r.o->memoryLocationsOverlap(ReadOperand("qword [rbp-16]").get(), ReadOperand("qword [rax+8]").get()));
  EXPECT_TRUE(r.o->frameSlotAddressTaken(ReadOperand("qword [rbp-16]").get()));
  // The block number goes back to 0, so the missing facts are the sole reason for the answer that
  // follows.
  r.o->facts = nullptr;
  r.o->currentBlockID = 0;
  EXPECT_TRUE(r.o->frameSlotAddressTaken(ReadOperand("qword [rbp-16]").get()));
}

TEST(Queries, MemoryReadsAndWrites) {
  // A true means the instruction is treated as touching the slot, which can be wider than what the
  // machine does: cmp stores nothing yet counts as modifying, and lea loads nothing yet counts as
  // reading.
  struct Case {
    const char* instruction;
    bool reads;
    bool modifies;
  };
  Record r;
  const OperandPtr slot = ReadOperand("qword [rbp-8]");
  // The slot covers rbp-8 to rbp-1. The dword at rbp-4 lies inside it and is a read; the dword at
  // rbp-12 ends at -9, just below, and is not. The string instructions and the call answer to the
  // modify query alone, so a scan that asks just about reads would pass over them.
  for (const Case& c : {
           Case{"mov qword [rbp-8], rax", false, true},
           Case{"movsd qword [rbp-8], xmm0", false, true},
           Case{"add qword [rbp-8], rax", true, true},
           Case{"cmp qword [rbp-8], 0", true, true},
           Case{"mov rax, qword [rbp-8]", true, false},
           Case{"mov eax, dword [rbp-4]", true, false},
           Case{"mov eax, dword [rbp-12]", false, false},
           Case{"lea rsi, [rbp-16]", true, false},
           Case{"movsb", false, true},
           Case{"rep stosq", false, true},
           Case{"call f", false, true},
       }) {
    Held i(c.instruction);
    EXPECT_EQ(r.o->instructionReadsMemory(i.get(), slot.get()), c.reads) << c.instruction;
    EXPECT_EQ(r.o->instructionModifiesMemory(i.get(), slot.get()), c.modifies) << c.instruction;
  }
}

// This query is about the address and not the contents: would the operand still name the same
// place after the instruction? The call shows the difference, since it counts as modifying [rbp-8]
// in the previous test but does not invalidate it here.
TEST(Queries, InvalidatesMemoryLocation) {
  struct Case {
    const char* instruction;
    const char* location;
    bool invalidates;
  };
  Record r;
  // Writing part of an address register is enough, so mov al spoils [rax+8], and an index counts
  // like a base. The push moves rsp, which makes [rsp+8] another place. A call preserves rbp but
  // may change rcx, so [rcx] is lost.
  for (const Case& c : {
           Case{"mov rax, 1", "qword [rax+8]", true},
           Case{"mov al, 1", "qword [rax+8]", true},
           Case{"mov rbx, 1", "qword [rax+8]", false},
           Case{"add rcx, 1", "qword [rax+rcx*8]", true},
           Case{"add rcx, 1", "qword [rip+t+rcx*8]", true},
           Case{"mov rax, 1", "qword [rip+t]", false},
           Case{"push rax", "qword [rsp+8]", true},
           Case{"call f", "qword [rbp-8]", false},
           Case{"call f", "qword [rcx]", true},
       }) {
    Held i(c.instruction);
    EXPECT_EQ(r.o->instructionInvalidatesMemoryLocation(i.get(), ReadOperand(c.location).get()), c.invalidates)
        << c.instruction << " / " << c.location;
  }
}

TEST(Queries, RegisterReadsAndClobbers) {
  // Clobbering means that some part of the register may change, so sete al clobbers rax. It does
  // not mean that the old value is gone; that stronger question has its own query in the next
  // test.
  struct Case {
    const char* instruction;
    R r;
    bool reads;
    bool clobbers;
  };
  Record r;
  // Several rows rest on implicit operands. One-operand imul writes rdx:rax, while the two-operand
  // form leaves rdx alone; cqo reads rax to fill rdx; idiv takes its dividend from rdx:rax and
  // writes both. A call reads its argument registers and may change the caller-saved ones, but
  // leaves rbx and r12. The return counts as reading rbx because the caller expects its value
  // back.
  for (const Case& c : {
           Case{"mov qword [rbp-8], rax", R::Rax, true, false},
           Case{"mov rax, qword [rax+8]", R::Rax, true, true},
           Case{"mov eax, 1", R::Rax, false, true},
           Case{"add rax, 1", R::Rax, true, true},
           Case{"cmp rax, 1", R::Rax, true, true},
           Case{"test eax, eax", R::Rax, true, true},
           Case{"movabs rax, 1", R::Rax, true, true},
           Case{"sete al", R::Rax, false, true},
           Case{"push rbx", R::Rsp, false, true},
           Case{"pop rbx", R::Rbx, true, true},
           Case{"cqo", R::Rax, true, false},
           Case{"cqo", R::Rdx, false, true},
           Case{"idiv rcx", R::Rdx, true, true},
           Case{"imul rcx", R::Rdx, false, true},
           Case{"imul rax, rcx", R::Rdx, false, false},
           Case{"rep stosq", R::Rcx, true, true},
           Case{"rep movsb", R::Rsi, true, true},
           Case{"call f", R::Rdi, true, true},
           Case{"call f", R::Xmm7, true, true},
           Case{"call f", R::R10, true, true},
           Case{"call f", R::R12, false, false},
           Case{"call f", R::Rbx, false, false},
           Case{"ret", R::Rax, true, false},
           Case{"ret", R::R11, true, false},
           Case{"ret", R::Rbx, true, false},
           Case{"ret", R::Rsp, true, false},
           Case{"ret", R::Rcx, false, false},
       }) {
    Held i(c.instruction);
    EXPECT_EQ(r.o->instructionReadsRegister(i.get(), c.r), c.reads) << c.instruction << " " << model::Name(c.r);
    EXPECT_EQ(r.o->instructionClobbersRegister(i.get(), c.r), c.clobbers) << c.instruction << " " << model::Name(c.r);
  }
}

// Only a write of the whole register ends its live range.
TEST(Queries, WritesThatCover) {
  struct Case {
    const char* instruction;
    R r;
    bool covers;
  };
  Record r;
  // Writing eax clears the upper half of rax and so covers it, while writes to al or ax leave the
  // rest in place. In the same way movsd from memory clears the top of xmm0, but from another xmm
  // register it keeps it. mul rcx fills rdx, whereas mul cl puts its product in ax. add rax writes
  // every bit and still does not cover, because its result depends on the old value.
  for (const Case& c : {
           Case{"mov eax, 1", R::Rax, true},
           Case{"mov al, 1", R::Rax, false},
           Case{"mov al, 1", R::Al, true},
           Case{"mov ax, 1", R::Eax, false},
           Case{"sete al", R::Eax, false},
           Case{"mov ah, 1", R::Ah, true},
           Case{"mov ah, 1", R::Al, false},
           Case{"mov al, 1", R::Ah, false},
           Case{"mov ax, 1", R::Ah, true},
           Case{"movzx ecx, al", R::Rcx, true},
           Case{"movsd xmm0, qword [rbp-8]", R::Xmm0, true},
           Case{"movsd xmm0, xmm1", R::Xmm0, false},
           Case{"mul rcx", R::Rdx, true},
           Case{"mul cl", R::Rdx, false},
           Case{"add rax, 1", R::Rax, false},
       }) {
    Held i(c.instruction);
    EXPECT_EQ(r.o->instructionCoversRegister(i.get(), c.r), c.covers) << c.instruction << " " << model::Name(c.r);
  }
}

TEST(Queries, ImmediatesAndWidths) {
  // A width that is not supported gives a mask of zero, and the conversions below give no value
  // for it.
  EXPECT_EQ(immediateMask(24), 0u);
  EXPECT_EQ(immediateMask(16), 0xffffu);
  EXPECT_FALSE(memoryStoreImmediateBits(elf::Value(std::int32_t{5}), 24));
  EXPECT_EQ(memoryStoreImmediateBits(elf::Value(std::int32_t{-1}), 64), ~std::uint64_t{0});
  // A 64-bit store to memory takes a 32-bit immediate that the processor sign-extends. So
  // 0x80000000, with bit 31 set, lands in memory as 0xffffffff80000000 and not as the positive
  // number it was.
  EXPECT_EQ(memoryStoreImmediateBits(elf::Value(std::int64_t{0x80000000}), 64), 0xffffffff80000000u);
  EXPECT_EQ(memoryStoreImmediateBits(elf::Value(std::int32_t{-1}), 8), 0xffu);
  EXPECT_EQ(memoryStoreImmediateBits(elf::Value(true), 32), 1u);
  EXPECT_FALSE(memoryStoreImmediateBits(elf::Value(1.5), 64));
  // The value 2^63 is one past the largest signed 64-bit number, so the signed conversion gives
  // nothing while the unsigned one below keeps it.
  EXPECT_EQ(immediateToInt64(elf::Value(std::uint64_t{1} << 63)), std::nullopt);
  EXPECT_EQ(immediateToInt64(elf::Value(std::uint32_t{0xffffffff})), 0xffffffff);
  EXPECT_EQ(immediateToInt64(elf::Value(std::int8_t{-3})), -3);
  EXPECT_EQ(immediateToUint64(elf::Value(std::uint64_t{1} << 63)), std::uint64_t{1} << 63);
  // With bit 15 set, 0x8000 stands for 32768 - 65536 = -32768; 0x7f has bit 7 clear and stays 127.
  EXPECT_EQ(signExtendImmediate(0x8000, 16), -32768);
  EXPECT_EQ(signExtendImmediate(0x7f, 8), 127);
  EXPECT_EQ(zeroExtendImmediate(0xfff, 8), 0xffu);
  EXPECT_FALSE(signExtendImmediate(1, 24));

  struct Case {
    R source;
    R destination;
    std::int64_t size;
    bool isSigned;
    bool forwards;
  };
  // Forwarding needs a general-purpose source as wide as the loaded size and a destination that is
  // wider. Hence ax with size 8 fails, and so does eax to ecx. From 32 to 64 bits just the signed
  // form passes, as movzx has no 32-bit source.
  for (const Case& c : {Case{R::Al, R::Eax, 8, false, true}, Case{R::Eax, R::Rax, 32, false, false},
                        Case{R::Eax, R::Rax, 32, true, true}, Case{R::Ax, R::Rcx, 16, true, true},
                        Case{R::Ax, R::Rcx, 8, true, false}, Case{R::Eax, R::Ecx, 32, true, false},
                        Case{R::Xmm0, R::Rax, 32, true, false}, Case{R::Al, R::Eax, 0, false, false}}) {
    EXPECT_EQ(canForwardExtendLoad(c.source, c.destination, c.size, c.isSigned), c.forwards)
        << model::Name(c.source) << " " << model::Name(c.destination) << " " << c.size;
  }
}

TEST(Queries, RegisterUsedBeforeClobber) {
  struct Case {
    std::vector<std::string> lines;
    R r;
    bool used;
    // Most rows mean rax to be live out of the block. A row that ends in {} replaces this with an
    // empty set, so that nothing is reported live there.
    std::set<R> liveOut = {R::Rax};
  };
  const std::vector<std::string> stub = {"#f", "ret", "guard.cold.7: cvtss2sd xmm0, xmm3", "movabs rsi, -1",
                                         "jmp rt_runtime_failure_map_classify_floating"};
  // Takes the lines by value, so the shared stub can be appended to a copy. The stub starts with a
  // block of its own holding ret, which the body falls into before the cold code.
  auto with = [&](std::vector<std::string> lines) {
    lines.insert(lines.end(), stub.begin(), stub.end());
    return lines;
  };
  // A false answer allows a write to be dropped, so doubt gives true. A label stops the scan with
  // true even when its own instruction overwrites rcx, since other paths may arrive there. A guard
  // jump is followed into its stub: rcx is unused when guard.cold.9 is present and reads nothing
  // of it, but used when the target cannot be found.
  for (const Case& c : {
           // A partial write does not end the range; the whole register live out keeps it used.
           Case{{"#f", "here: nop", "mov al, 1", "jmp out", "#f", "out: ret"}, R::Rax, true},
           Case{{"#f", "here: nop", "mov eax, 1", "jmp out", "#f", "out: ret"}, R::Rax, false},
           Case{{"#f", "here: nop", "mov rcx, 1", "jmp out", "#f", "out: ret"}, R::Rcx, false},
           Case{{"#f", "here: nop", "mov cl, 1", "jmp out", "#f", "out: ret"}, R::Rcx, false, {}},
           Case{{"#f", "here: nop", "mov al, 1", "ret"}, R::Rax, true},
           Case{{"#f", "here: nop", "ret"}, R::Rsp, true},
           Case{{"#f", "here: nop", "mov rsp, rbp", "ret"}, R::Rbp, true},
           Case{{"#f", "here: nop", "ret"}, R::R11, true},
           Case{{"#f", "here: nop", "ret"}, R::Rbx, true},
           Case{{"#f", "here: nop", "ret"}, R::Rcx, false},
           Case{{"#f", "here: nop", "call g", "ret"}, R::R10, true},
           Case{{"#f", "here: nop", "call g", "ret"}, R::R11, false},
           Case{{"#f", "here: nop", "l1: mov rcx, 1", "ret"}, R::Rcx, true},
           // The floating stub reads its checked register; a plain stub reads none of the body's.
           Case{with({"#f", "here: nop", "ucomisd xmm4, xmm4", "jb guard.cold.7", "movsd xmm3, xmm4"}), R::Xmm3, true},
           Case{with({"#f", "here: nop", "ucomisd xmm4, xmm4", "jb guard.cold.7", "movsd xmm2, qword [rbp-8]"}),
                R::Xmm2, false},
           Case{with({"#f", "here: nop", "jb guard.cold.7", "movsd xmm0, qword [rbp-8]"}), R::Xmm0, true},
           Case{{"#f", "here: nop", "jb guard.cold.9", "mov rcx, 1", "ret", "guard.cold.9: movabs rsi, -1", "jmp h"},
                R::Rcx, false},
           Case{{"#f", "here: nop", "jb guard.cold.9", "mov rcx, 1", "ret"}, R::Rcx, true},
       }) {
    Positioned p(c.lines);
    // The record already points at these facts, so setting them after construction still reaches
    // the query.
    p.fixture.facts.liveOut = c.liveOut;
    // The offset 1 starts the scan just after the instruction the cursor stands on.
    EXPECT_EQ(p.o->registerUsedBeforeClobber(c.r, 1), c.used)
        << model::Name(c.r) << " in " << ::testing::PrintToString(c.lines);
  }
}

TEST(Queries, BlockExitDeadnessIsCounted) {
  Positioned p({"#f", "here: nop", "mov cl, 1", "jmp out", "#f", "out: ret"});
  // Nothing is live out, yet rsp is still reported live below. That is why two questions leave the
  // counter at 1: it counts the answers that prove a register dead.
  p.fixture.facts.liveOut = std::set<R>{};
  EXPECT_FALSE(p.o->registerLiveAtBlockExit(R::Rcx));
  EXPECT_TRUE(p.o->registerLiveAtBlockExit(R::Rsp));
  EXPECT_EQ(p.o->result.BlockExitDeadnessProofs, 1);
}

// Here any write to the register ends the search, so mov al hides the later read of rax, unlike in
// registerUsedBeforeClobber. A labelled instruction is itself examined and the scan goes no
// further. A false answer means that no read was found before the barrier, not that the register
// is dead.
TEST(Queries, ReadBeforeClobberUntilBarrier) {
  struct Case {
    std::vector<std::string> lines;
    R r;
    bool read;
  };
  for (const Case& c : {
           Case{{"#f", "here: nop", "mov rcx, rax", "ret"}, R::Rax, true},
           Case{{"#f", "here: nop", "mov al, 1", "mov rcx, rax"}, R::Rax, false},
           Case{{"#f", "here: nop", "l: mov rcx, rax"}, R::Rax, true},
           Case{{"#f", "here: nop", "l: mov rcx, 1", "mov rdx, rax"}, R::Rax, false},
           Case{{"#f", "here: nop", "jmp l", "mov rcx, rax"}, R::Rax, false},
       }) {
    Positioned p(c.lines);
    EXPECT_EQ(p.o->registerReadBeforeClobberUntilBarrier(c.r, 1), c.read) << ::testing::PrintToString(c.lines);
  }
}

TEST(Queries, MemoryLocationHasOtherUses) {
  struct Case {
    std::vector<std::string> lines;
    const char* slot;
    bool used;
  };
  // The load comes after 256 nops, as the 257th instruction past the store. The near variant drops
  // element 2, the first nop, which makes the load the 256th. Both must count as used, whether the
  // scan reaches the load or gives up before it.
  std::vector<std::string> far = {"#f", "here: mov qword [rbp-8], rax"};
  for (int k = 0; k < 256; ++k) far.push_back("nop");
  far.push_back("mov rcx, qword [rbp-8]");
  std::vector<std::string> near = far;
  near.erase(near.begin() + 2);
  // A store may go when its slot is overwritten before any read or the function returns, so
  // anything unclear counts as a use: an escaped slot, a changed rbp, an address outside the
  // frame, or a jump through a register. Reading a part is enough, as the dword at rbp-4 is the
  // upper half of the qword at rbp-8.
  for (const Case& c : {
           Case{{"#f", "here: mov qword [rbp-8], rax", "mov qword [rbp-8], rcx", "ret"}, "qword [rbp-8]", false},
           Case{{"#f", "here: mov qword [rbp-8], rax", "mov ecx, dword [rbp-4]", "ret"}, "qword [rbp-8]", true},
           Case{{"#f", "here: mov qword [rbp-16], rax", "lea rsi, [rbp-16]", "call g", "ret"}, "qword [rbp-16]", true},
           Case{{"#f", "here: mov qword [rbp-32], rax", "ret"}, "qword [rbp-32]", true},
           Case{{"#f", "here: mov qword [rbp-8], rax", "mov rbp, rsp", "ret"}, "qword [rbp-8]", true},
           Case{{"#f", "here: mov qword [rax+8], rcx", "ret"}, "qword [rax+8]", true},
           // A loop's head reads the slot: the store in its body is not the last use.
           Case{{"#f", "mov qword [rbp-8], 0", "#f", "loop: mov rax, qword [rbp-8]", "add rax, 1",
                 "here: mov qword [rbp-8], rax", "cmp rax, 10", "jl loop", "#f", "ret"},
                "qword [rbp-8]", true},
           // A jump forward, or to a guard stub, is no loop.
           Case{{"#f", "here: mov qword [rbp-8], rax", "cmp rax, 10", "jl done", "jb guard.cold.1", "#f",
                 "done: ret", "guard.cold.1: movabs rsi, -1", "jmp h"},
                "qword [rbp-8]", false},
           Case{{"#f", "here: mov qword [rbp-8], rax", "jmp rax"}, "qword [rbp-8]", true},
           Case{far, "qword [rbp-8]", true},
           Case{near, "qword [rbp-8]", true},
       }) {
    Positioned p(c.lines);
    p.fixture.facts.takenSlots = {{"rbp", -32}};
    // The message prints at most eight lines, as the far case alone has 259.
    EXPECT_EQ(p.o->memoryLocationHasOtherUses(ReadOperand(c.slot).get(), 1), c.used)
        << ::testing::PrintToString(std::vector<std::string>(c.lines.begin(), c.lines.begin() + std::min<std::size_t>(c.lines.size(), 8)));
  }
}

TEST(Queries, ShapesAndSelfMoves) {
  EXPECT_TRUE(loadAddressSurvivesLoad(Held("mov rcx, qword [rax+8]").get()));
  // The load replaces rax, so the same address could not be formed again afterwards. The next line
  // shows that a 32-bit destination does this too, and for an index register.
  EXPECT_FALSE(loadAddressSurvivesLoad(Held("mov rax, qword [rax+8]").get()));
  EXPECT_FALSE(loadAddressSurvivesLoad(Held("mov eax, dword [rbx+rax*4]").get()));
  EXPECT_TRUE(isConstPoolLoad(Held("mov rax, qword [rip+k]").get()));
  EXPECT_FALSE(isConstPoolLoad(Held("mov rax, qword [rbp-8]").get()));
  EXPECT_TRUE(isMovImmediateToRegister(Held("movabs rax, 5").get()));
  EXPECT_FALSE(isSseLoadFromMemory(Held("movsd xmm0, xmm1").get()));
  EXPECT_TRUE(isSseStoreToMemory(Held("movss dword [rbp-4], xmm2").get()));
  EXPECT_FALSE(isStoreToMemory(Held("mov qword [rbp-8], 1").get()));
  // These moves leave the full register as it was: the narrow ones and the scalar xmm ones do not
  // touch the bits above.
  for (const char* move : {"mov ax, ax", "mov r9, r9", "mov al, al", "movss xmm5, xmm5", "movsd xmm0, xmm0"}) {
    EXPECT_TRUE(isRedundantRegisterMove(Held(move).get())) << move;
  }
  // These look like self-moves but have an effect. mov eax, eax clears bits 32 to 63 of rax, and
  // movq xmm0, xmm0 clears the upper half of the register.
  for (const char* move : {"mov r9d, r9d", "mov eax, eax", "mov rax, rbx", "movq xmm0, xmm0", "mov rax, qword [rax]"}) {
    EXPECT_FALSE(isRedundantRegisterMove(Held(move).get())) << move;
  }
}

// The list edits: a removal hands the line rows to the follower, a label transfer the labels.
TEST(Queries, ListEdits) {
  Positioned p({"#f", "here: mov rax, rax", "l2: mov rcx, 1", "ret"});
  Instruction* first = p.cursor->Current();
  // The marker label was taken off by Positioned, so the first instruction needs a label of its
  // own to hand over.
  first->Labels = {"l1"};
  first->AppendDirective(std::make_shared<elf::Directive>(elf::NewLocation(1, 7, 3, elf::Debugger::None)));
  // The labels are moved before the removal, as a separate step: a jump to l1 must then land on
  // the follower.
  ASSERT_TRUE(p.o->transferLabelsToFollower(first));
  EXPECT_TRUE(first->Labels.empty());
  // The removed instruction is returned and the cursor moves on to the follower, so no extra
  // Next() is needed.
  Instruction* removed = p.o->removeCurrent();
  EXPECT_EQ(removed, first);
  ASSERT_TRUE(p.cursor->Valid());
  Instruction* follower = p.cursor->Current();
  // The transferred label goes in front of the follower's own, and the single location directive
  // of the removed instruction arrives with it.
  EXPECT_EQ(follower->Labels.ToVector(), (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(follower->Directives.size(), 1u);
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64::optimizer
