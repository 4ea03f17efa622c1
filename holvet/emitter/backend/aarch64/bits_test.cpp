// Bit sequences as the instructions they append: clears, the word loops, the complement's trim,
// the bit-range transfers, the element operations' bounds compares, and the refusals.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using holvet::emitter::testing::Raised;

// A bitset whose byte size no layout gives.
class BrokenSize final : public ts::BitSequenceDescriptor {
 public:
  explicit BrokenSize(std::int64_t size)
      : ts::BitSequenceDescriptor(ts::DataTypeKind::Bitset, ts::DataTypeOrigin::Vorn), size_(size) {}
  std::int64_t Alignment() const override { return 8; }
  bool Equal(const TypeDescriptor* other) const override { return other == this; }
  std::int64_t Size() const override { return size_; }
  std::string String() const override { return "broken"; }
  // The bounds describe a plausible sequence of 64 bits, which leaves the size as the only thing
  // to refuse.
  std::int64_t LowerBound() const override { return 0; }
  std::int64_t UpperBound() const override { return 63; }

 private:
  std::int64_t size_;
};

class BitsTest : public SelectorTest {
 protected:
  std::unique_ptr<BitSequenceLowering> bits = NewBitSequenceLowering();

  // The mnemonic and operands of every instruction, with the labels it carries before it.
  Lines Labelled() {
    // Walks the model's instructions in step with their printed text, so Instructions() must give
    // exactly one line for each instruction.
    Lines out;
    auto cursor = c().Unit().Model().Cursor();
    const Lines text = Instructions();
    std::size_t i = 0;
    for (model::Instruction* at = cursor->First(); at; at = cursor->Next(), ++i) {
      // An instruction's labels are listed ahead of it, as they would stand in assembly text.
      for (const auto& label : at->Labels) out.push_back(label + ":");
      out.push_back(text[i]);
    }
    return out;
  }
};

TEST_F(BitsTest, ClearsUnrollUpToEightWordsAndLoopAbove) {
  c().SetTemporaryHome("s", Slot(-80));
  // Nothing to clear: the labels the jumps go to stand on a nop.
  bits->BitClearAll(c(), BitsetOf(0), "s", {}, 1);
  // With no labels to place, not even a nop is appended.
  EXPECT_EQ(Instructions(), Lines{});
  bits->BitClearAll(c(), BitsetOf(0), "s", {"empty"}, 1);
  EXPECT_EQ(Labelled(), (Lines{"empty:", "nop"}));
  Reset();
  c().SetTemporaryHome("s", Slot(-80));
  // 128 bits are two words, cleared by one store each at -80 and -72.
  bits->BitClearAll(c(), SetOf(0, 127), "s", {}, 1);
  EXPECT_EQ(Instructions(), (Lines{"str xzr, [x29, #-80]", "str xzr, [x29, #-72]"}));
  Reset();
  c().SetTemporaryHome("s", Slot(-80));
  // 576 bits are nine words, one more than is unrolled. x9 walks the addresses and x10 counts the
  // words down to zero.
  bits->BitClearAll(c(), SetOf(0, 575), "s", {}, 1);
  const std::string loop = "bit.clear.loop.1";
  EXPECT_EQ(Labelled(), (Lines{"sub x9, x29, #80", "movz x10, #9", loop + ":", "str xzr, [x9]", "add x9, x9, #8",
                               "sub x10, x10, #1", "cbnz x10, " + loop}));
}

TEST_F(BitsTest, WordOperationsAndTheComplementsTrim) {
  c().SetTemporaryHome("a", Slot(-80));
  c().SetTemporaryHome("b", Slot(-160));
  // The first operand is also the result, yet x9 and x11 walk the same words separately. This
  // works in place because each word is loaded before it is stored.
  bits->BitwiseWords(c(), qi::Operation::And, SetOf(0, 575), "a", "b", "a", {}, 1);
  EXPECT_EQ(Labelled(),
            (Lines{"sub x9, x29, #80", "sub x10, x29, #160", "sub x11, x29, #80", "movz x12, #9",
                   "bit.word.loop.1:", "ldr x13, [x9]", "ldr x14, [x10]", "and x13, x13, x14", "str x13, [x11]",
                   "add x9, x9, #8", "add x10, x10, #8", "add x11, x11, #8", "sub x12, x12, #1",
                   "cbnz x12, bit.word.loop.1"}));
  Reset();
  c().SetTemporaryHome("a", Slot(-80));
  c().SetTemporaryHome("b", Slot(-160));
  // 101 bits leave part of the second word unused, but no trim follows: the exclusive or of two
  // zero bits is zero, so clean padding stays clean.
  bits->BitwiseWords(c(), qi::Operation::Xor, SetOf(0, 100), "a", "b", "a", {}, 1);
  EXPECT_EQ(Instructions(), (Lines{"ldr x9, [x29, #-80]", "ldr x10, [x29, #-160]", "eor x9, x9, x10",
                                   "str x9, [x29, #-80]", "ldr x9, [x29, #-72]", "ldr x10, [x29, #-152]",
                                   "eor x9, x9, x10", "str x9, [x29, #-72]"}));
  // 0..599: ten words, 24 bits used in the last one, trimmed after the loop without a label.
  Reset();
  c().SetTemporaryHome("a", Slot(-80));
  c().SetTemporaryHome("b", Slot(-160));
  // The complement is made as -x - 1, which equals ~x in two's complement: 5 gives -6. That sets
  // the unused bits too, so the last word, at -160 + 72 = -88, is shifted left and back by 64 - 24
  // = 40 to clear its upper 40 bits.
  bits->BitwiseComplement(c(), SetOf(0, 599), "a", "b", {}, 1);
  EXPECT_EQ(Labelled(), (Lines{"sub x9, x29, #80", "sub x10, x29, #160", "movz x11, #10", "bit.word.loop.1:",
                               "ldr x12, [x9]", "neg x12, x12", "sub x12, x12, #1", "str x12, [x10]",
                               "add x9, x9, #8", "add x10, x10, #8", "sub x11, x11, #1", "cbnz x11, bit.word.loop.1",
                               "ldr x12, [x29, #-88]", "lsl x12, x12, #40", "lsr x12, x12, #40",
                               "str x12, [x29, #-88]"}));
  // 128 bits: no trim.
  Reset();
  c().SetTemporaryHome("a", Slot(-80));
  c().SetTemporaryHome("b", Slot(-160));
  bits->BitwiseComplement(c(), BitsetOf(128), "a", "b", {}, 1);
  // A trim of a full last word would shift by 64 - 64 = 0. The eight instructions expected are
  // load, neg, sub and store for each of two words.
  EXPECT_EQ(Count(Instructions(), "lsl x9, x9, #0"), 0);
  EXPECT_EQ(Instructions().size(), 8u);
}

TEST_F(BitsTest, RangeTransfersReadAndWriteOnlyTheWordsTheyNeed) {
  c().SetTemporaryHome("s", Slot(-80));
  c().SetTemporaryHome("r", Slot(-96));
  // Bit 70 is bit 6 of word 1, hence the load at -80 + 8 and the shift by 6. The range ends inside
  // that word, so one load is enough; the shifts by 64 - 10 = 54 clear what lies above the ten
  // bits.
  bits->BitLoadRange(c(), BitsetOf(10), nullptr, "s", 70, "r", {}, 1);
  EXPECT_EQ(Instructions(), (Lines{"ldr x9, [x29, #-72]", "lsr x9, x9, #6", "lsl x9, x9, #54", "lsr x9, x9, #54",
                                   "str x9, [x29, #-96]"}));
  Reset();
  c().SetTemporaryHome("s", Slot(-80));
  c().SetTemporaryHome("r", Slot(-96));
  // Bits 60..69 straddle two words: the shift right by 60 leaves four bits of word 0, and word 1
  // moves left by 64 - 60 = 4 to stand above them.
  bits->BitLoadRange(c(), BitsetOf(10), nullptr, "s", 60, "r", {}, 1);
  EXPECT_EQ(Instructions(), (Lines{"ldr x9, [x29, #-80]", "lsr x9, x9, #60", "ldr x10, [x29, #-72]",
                                   "lsl x10, x10, #4", "orr x9, x9, x10", "lsl x9, x9, #54", "lsr x9, x9, #54",
                                   "str x9, [x29, #-96]"}));
  // A 64-bit bitset at offset 64: one whole word, the target not read.
  Reset();
  Temporary("p", Pointer(SetOf(0, 255)), InRegister("x19"));
  Temporary("v", BitsetOf(64), Slot(-96));
  bits->BitStoreRange(c(), SetOf(0, 255), "p", 64, "v", {}, 1);
  EXPECT_EQ(Instructions(), (Lines{"mov x9, x19", "ldr x10, [x29, #-96]", "str x10, [x9, #8]"}));
  // Offset 3, width 5: one partial word keeping bits 0..2 and 8..63.
  Reset();
  Temporary("p", Pointer(SetOf(0, 255)), Slot(-24));
  Temporary("v", BitsetOf(5), Slot(-96));
  // The mask of bits to keep is joined from all ones shifted right by 64 - 3 = 61, giving bits
  // 0..2, and all ones shifted left by 3 + 5 = 8, giving bits 8..63. The value is shifted but not
  // masked, so the bits of v above its width must already be zero.
  bits->BitStoreRange(c(), SetOf(0, 255), "p", 3, "v", {}, 1);
  EXPECT_EQ(Instructions(),
            (Lines{"ldr x9, [x29, #-24]", "ldr x10, [x29, #-96]", "lsl x10, x10, #3", "movz x13, #65535",
                   "movk x13, #65535, lsl #16", "movk x13, #65535, lsl #32", "movk x13, #65535, lsl #48",
                   "lsr x13, x13, #61", "movz x11, #65535", "movk x11, #65535, lsl #16", "movk x11, #65535, lsl #32",
                   "movk x11, #65535, lsl #48", "lsl x11, x11, #8", "orr x13, x13, x11", "ldr x12, [x9]",
                   "and x12, x12, x13", "orr x12, x12, x10", "str x12, [x9]"}));
}

// Every element operation compares the element with the count before it touches a word: an
// immediate up to 4095, else the count in W before the mask is built.
TEST_F(BitsTest, ElementOperationsCompareWithTheCountFirst) {
  Temporary("e", Type("int32"), Slot(-20));
  Temporary("v", Type("bool"), InRegister("x19"));
  Temporary("p", Pointer(SetOf(10, 200)), Slot(-32));
  Temporary("r", Type("bool"), Slot(-33));
  c().SetTemporaryHome("s", Slot(-80));
  // One unsigned compare covers both bounds once the lower bound 10 is subtracted: 200 becomes 190
  // and passes, 201 becomes 191 and fails, and 9 becomes -1, a huge unsigned number, and fails
  // too. The bit is written without a branch: neg turns the bool into all zeros or all ones, and
  // the eor, and, eor sequence changes only the masked bit.
  bits->BitStoreOne(c(), SetOf(10, 200), "p", "e", "v", {}, 1);
  EXPECT_EQ(Instructions(),
            (Lines{"ldr x9, [x29, #-32]", "ldrsw x10, [x29, #-20]", "sub x10, x10, #10", "cmp x10, #191",
                   "b.hs guard.cold.1", "and x12, x10, #63", "mov x11, #1", "lsl x12, x11, x12", "lsr x11, x10, #6",
                   "lsl x11, x11, #3", "add x11, x11, x9", "uxtb w14, w19", "ldr x13, [x11]", "neg x14, x14",
                   "eor x14, x13, x14", "and x14, x14, x12", "eor x13, x13, x14", "str x13, [x11]"}));
  Reset();
  Temporary("e", Type("int64"), Slot(-24));
  Temporary("r", Type("bool"), Slot(-33));
  c().SetTemporaryHome("s", Slot(-80));
  // w14 is zeroed ahead of the compare, so the branch for an outside element arrives at the store
  // with false ready. The count 10000 exceeds 4095 and goes through x11, which is reused for the
  // mask and the word address once the compare is done.
  bits->BitTestOne(c(), SetOf(0, 9999), "s", "e", "r", {}, 1);
  EXPECT_EQ(Labelled(),
            (Lines{"sub x9, x29, #80", "ldr x10, [x29, #-24]", "mov w14, #0", "movz x11, #10000", "cmp x10, x11",
                   "b.hs bit.test.outside.1", "and x12, x10, #63", "mov x11, #1", "lsl x12, x11, x12",
                   "lsr x11, x10, #6", "lsl x11, x11, #3", "add x11, x11, x9", "ldr x13, [x11]", "tst x13, x12",
                   "cset w14, ne", "bit.test.outside.1:", "strb w14, [x29, #-33]"}));
  // Low above high sets nothing and checks nothing; the guards stand after the branch.
  Reset();
  Temporary("l", Type("int64"), Slot(-24));
  Temporary("h", Type("int64"), Slot(-32));
  c().SetTemporaryHome("s", Slot(-80));
  // The order of the checks matters: the signed compare lets an empty range leave first, then both
  // ends are compared unsigned with 100. Low -3 with high 5 passes the first check and fails the
  // second. Since both guards precede the loop, a refused range has written no bit.
  bits->BitSetRange(c(), SetOf(0, 99), "s", Type("int64"), "l", Type("int64"), "h", {"loop", "end"}, {}, 1);
  EXPECT_EQ(Labelled(),
            (Lines{"sub x9, x29, #80", "ldr x11, [x29, #-24]", "mov x10, x11", "ldr x11, [x29, #-32]", "cmp x10, x11",
                   "b.gt end", "cmp x10, #100", "b.hs guard.cold.1", "cmp x11, #100", "b.hs guard.cold.2", "loop:",
                   "and x13, x10, #63", "mov x12, #1", "lsl x13, x12, x13", "lsr x12, x10, #6", "lsl x12, x12, #3",
                   "add x12, x12, x9", "ldr x14, [x12]", "orr x14, x14, x13", "str x14, [x12]", "add x10, x10, #1",
                   "cmp x10, x11", "b.le loop", "end:", "nop"}));
}

TEST_F(BitsTest, Refusals) {
  // One size is negative and the other is no whole number of eight-byte words.
  for (std::int64_t size : {-8, 12}) {
    Reset();
    c().SetTemporaryHome("s", Slot(-80));
    const BrokenSize broken(size);
    Raised raised = Catch([&] { bits->BitClearAll(c(), &broken, "s", {}, 1); });
    EXPECT_EQ(raised.code, 22029) << size;
    EXPECT_NE(raised.text.find("size=" + std::to_string(size)), std::string::npos) << raised.text;
  }
  Raised shift = Catch([&] {
    c().SetTemporaryHome("a", Slot(-80));
    bits->BitwiseWords(c(), qi::Operation::ShiftLeft, SetOf(0, 63), "a", "a", "a", {}, 1);
  });
  EXPECT_EQ(shift.code, 0);
  EXPECT_EQ(shift.text, "bit-sequence word operation received unsupported operation shiftLeft");
  // Nothing was reset since the refused clear of size 12, so the empty list shows that neither
  // refusal left an instruction behind.
  EXPECT_EQ(Instructions(), Lines{});
  // A sequence is cleared by stores to memory, so a home in a register is refused.
  Raised home = Catch([&] {
    c().SetTemporaryHome("r", InRegister("x19"));
    bits->BitClearAll(c(), BitsetOf(8), "r", {}, 1);
  });
  EXPECT_EQ(home.code, 24003) << home.text;
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
