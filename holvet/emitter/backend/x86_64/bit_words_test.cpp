// Word operations and bit ranges on bit sequences: the sequences they emit and, against a C
// reference, the bits they move.
#include "holvet/emitter/backend/testing/bit_rows.h"
#include "holvet/emitter/backend/x86_64/test_util.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/set.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

// Checks the word-wise and range operations on bit sequences in two ways: by matching the
// instruction text they emit, and by running emitted functions against a C reference. The fixture
// makes set and bitset types and turns a lambda that drives a FakeContext into assembly text.
// Homes are given before the lowering is called, so the rbp offsets in the expected lines follow
// from those slots.
class BitWordsTest : public SelectorTest {
 protected:
  std::unique_ptr<BitSequenceLowering> bits = NewBitSequenceLowering();

  BitSequenceType Set(std::int64_t low, std::int64_t high) const {
    return ts::NewSetTypeDescriptor(registry->Arena(), "S", Type("int64"), low, high, ts::DataTypeOrigin::Vorn,
                                    registry->Abi());
  }
  BitSequenceType Bitset(std::int64_t width) const {
    return ts::NewBitsetTypeDescriptor(registry->Arena(), "B" + std::to_string(width), width,
                                       ts::DataTypeOrigin::Vorn, registry->Abi());
  }
  std::string Unit(const std::function<void(FakeContext&)>& body) {
    return testing::BuildText(*registry, Options(), body);
  }
};

TEST_F(BitWordsTest, WordsAndComplements) {
  std::string two = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("a", testing::Slot(-16));
    c.SetTemporaryHome("b", testing::Slot(-32));
    c.SetTemporaryHome("d", testing::Slot(-48));
    bits->BitwiseWords(c, qi::Operation::And, Set(0, 127), "a", "b", "d", {}, 1);
  });
  EXPECT_TRUE(HasSequence(two, {"mov rax, qword ptr [rbp-16]", "mov rcx, qword ptr [rbp-32]", "and rax, rcx",
                                "mov qword ptr [rbp-48], rax", "mov rax, qword ptr [rbp-8]",
                                "mov rcx, qword ptr [rbp-24]", "and rax, rcx", "mov qword ptr [rbp-40], rax"}))
      << two;
  // 576 elements make nine words, handled by a loop, where the two words above were written out
  // one after the other.
  std::string nine = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("a", testing::Slot(-80));
    c.SetTemporaryHome("b", testing::Slot(-160));
    c.SetTemporaryHome("d", testing::Slot(-240));
    bits->BitwiseWords(c, qi::Operation::Or, Set(0, 575), "a", "b", "d", {}, 1);
  });
  EXPECT_TRUE(HasSequence(nine, {"lea rsi, [rbp-80]", "lea rdi, [rbp-160]", "lea rdx, [rbp-240]", "mov r10, 9",
                                 ".Lbit.word.loop.1:", "mov rax, qword ptr [rsi]", "mov rcx, qword ptr [rdi]",
                                 "or rax, rcx", "mov qword ptr [rdx], rax", "add rsi, 8", "add rdi, 8", "add rdx, 8",
                                 "sub r10, 1", "jne .Lbit.word.loop.1"}))
      << nine;
  // A shift would have to move bits between words, so it is no word-by-word operation and must be
  // refused by name.
  Raised raised = Catch([&] {
    Unit([&](FakeContext& c) { bits->BitwiseWords(c, qi::Operation::ShiftLeft, Set(0, 63), "a", "b", "d", {}, 1); });
  });
  EXPECT_EQ(raised.text, "bit-sequence word operation received unsupported operation " +
                             std::string(qi::String(qi::Operation::ShiftLeft)));

  std::string complements = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("s", testing::Slot(-16));
    c.SetTemporaryHome("d", testing::Slot(-32));
    c.SetTemporaryHome("big", testing::Slot(-100));
    c.SetTemporaryHome("out", testing::Slot(-200));
    // 100 elements fill one word and 36 bits of a second. Flipping also sets the 28 unused high
    // bits, and shl 28 with shr 28 returns them to zero.
    bits->BitwiseComplement(c, Set(0, 99), "s", "d", {}, 1);
    // 64 elements use the whole word, so no shifts may follow the xor.
    bits->BitwiseComplement(c, Set(0, 63), "s", "d", {}, 2);
    // 601 elements need ten words, with 601 - 576 = 25 bits in the last. That result word, at -200
    // + 72 = -128, is trimmed after the loop by 64 - 25 = 39.
    bits->BitwiseComplement(c, Set(0, 600), "big", "out", {}, 3);
  });
  EXPECT_TRUE(HasSequence(complements, {"mov rax, qword ptr [rbp-8]", "xor rax, -1", "shl rax, 28", "shr rax, 28",
                                        "mov qword ptr [rbp-24], rax", "mov rax, qword ptr [rbp-16]", "xor rax, -1",
                                        "mov qword ptr [rbp-32], rax"}))
      << complements;
  EXPECT_TRUE(HasSequence(complements, {"jne .Lbit.word.loop.1", "mov rax, qword ptr [rbp-128]", "shl rax, 39",
                                        "shr rax, 39", "mov qword ptr [rbp-128], rax"}))
      << complements;
}

TEST_F(BitWordsTest, BitRanges) {
  std::string text = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("s", testing::Slot(-32));
    Temporary(c, "v", Bitset(10), testing::Slot(-40));
    Temporary(c, "w", Bitset(64), testing::Slot(-48));
    // BitStoreRange takes its target as a pointer, so p holds an address, while the source of
    // BitLoadRange is the sequence's own stack home.
    c.SetTemporaryHome("p", testing::InRegister("rbx"));
    // Bit 70 is bit 6 of word 1, at -32 + 8 = -24. The ten bits stay inside that word, so one
    // shift and a trim by 64 - 10 = 54 are enough.
    bits->BitLoadRange(c, Bitset(10), Set(0, 191), "s", 70, "v", {}, 1);
    // Bits 60 to 69 cross into the next word: shr 60 leaves the low four bits, and the next word
    // shifted left by 4 supplies the rest.
    bits->BitLoadRange(c, Bitset(10), Set(0, 191), "s", 60, "v", {}, 2);
    // The neighbours of bits 6 to 15 in word 1 must survive: -1 shr 58 keeps bits 0 to 5, -1 shl
    // 16 keeps bits 16 and up, and the old word is masked with both before the value goes in.
    bits->BitStoreRange(c, Set(0, 191), "p", 70, "v", {}, 3);
    // A 64-bit value at a word boundary replaces the whole word, so the old one is not read.
    bits->BitStoreRange(c, Set(0, 191), "p", 0, "w", {}, 4);
    bits->BitStoreRange(c, Set(0, 191), "p", 64, "w", {}, 5);
  });
  EXPECT_TRUE(HasSequence(text, {"mov rax, qword ptr [rbp-24]", "shr rax, 6", "shl rax, 54", "shr rax, 54",
                                 "mov qword ptr [rbp-40], rax", "mov rax, qword ptr [rbp-32]", "shr rax, 60",
                                 "mov rcx, qword ptr [rbp-24]", "shl rcx, 4", "or rax, rcx", "shl rax, 54",
                                 "shr rax, 54", "mov qword ptr [rbp-40], rax"}))
      << text;
  EXPECT_TRUE(HasSequence(text, {"mov rdx, rbx", "mov rax, qword ptr [rbp-40]", "shl rax, 6", "mov rsi, -1",
                                 "shr rsi, 58", "mov rcx, -1", "shl rcx, 16", "or rsi, rcx",
                                 "mov rdi, qword ptr [rdx+8]", "and rdi, rsi", "or rdi, rax",
                                 "mov qword ptr [rdx+8], rdi", "mov rdx, rbx", "mov rax, qword ptr [rbp-48]",
                                 "mov qword ptr [rdx], rax", "mov rdx, rbx", "mov rax, qword ptr [rbp-48]",
                                 "mov qword ptr [rdx+8], rax"}))
      << text;
}

// Loads and stores of bit ranges at word-crossing offsets agree with a bit-by-bit C reference.
TEST_F(BitWordsTest, RangesMatchAReference) {
  const std::vector<std::int64_t> widths = {10, 64, 100};
  // Width 100 at offset 127 touches three words: 1 bit of word 1, 64 of word 2 and 35 of word 3.
  // It ends at 227, within the 320 elements.
  const std::vector<std::int64_t> offsets = {0, 3, 60, 64, 70, 127};
  BitSequenceType sequence = Set(0, 319);
  testing::Builder build = [&](FakeContext& c) {
    Temporary(c, "p", Pointer(sequence), testing::Slot(-8));
    Temporary(c, "q", Pointer(Type("int64")), testing::Slot(-16));
    c.SetTemporaryHome("s", testing::Slot(-64));
    // The three values share one slot of 16 bytes, enough for 100 bits; an emitted function uses
    // just one of them.
    for (std::int64_t width : widths) {
      Temporary(c, "v" + std::to_string(width), Bitset(width), testing::Slot(-96));
    }
    for (std::int64_t width : widths) {
      for (std::int64_t offset : offsets) {
        std::string v = "v" + std::to_string(width);
        std::string suffix = std::to_string(width) + "_" + std::to_string(offset);
        // load_W_O(sequence*, bitset*): copies the sequence (five words) into the frame first.
        testing::OpenFrame(c, "load_" + suffix, 96, {{"rsi", -16}});
        for (int w = 0; w < 5; ++w) {
          testing::Raw(c, "mov", {Reg("rax"), Mem("rdi", 64, 8 * w)});
          testing::Raw(c, "mov", {Mem("rbp", 64, -64 + 8 * w), Reg("rax")});
        }
        bits->BitLoadRange(c, Bitset(width), sequence, "s", offset, v, {}, 1);
        // The bitset pointer arrived in rsi, a register the lowering may use itself, so it is read
        // back from its frame slot.
        testing::Raw(c, "mov", {Reg("rdi"), Mem("rbp", 64, -16)});
        for (int w = 0; w < 2; ++w) {
          testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -96 + 8 * w)});
          testing::Raw(c, "mov", {Mem("rdi", 64, 8 * w), Reg("rax")});
        }
        testing::CloseFrame(c);
        // store_W_O(sequence*, bitset*)
        testing::OpenFrame(c, "store_" + suffix, 96, {{"rdi", -8}});
        for (int w = 0; w < 2; ++w) {
          testing::Raw(c, "mov", {Reg("rax"), Mem("rsi", 64, 8 * w)});
          testing::Raw(c, "mov", {Mem("rbp", 64, -96 + 8 * w), Reg("rax")});
        }
        bits->BitStoreRange(c, sequence, "p", offset, v, {}, 2);
        testing::CloseFrame(c);
      }
    }
  };
  std::string declarations, calls;
  std::vector<std::string> globals;
  for (std::int64_t width : widths) {
    for (std::int64_t offset : offsets) {
      // The suffix must be built exactly as in the builder above, or the C program will not link.
      std::string suffix = std::to_string(width) + "_" + std::to_string(offset);
      globals.push_back("load_" + suffix);
      globals.push_back("store_" + suffix);
      declarations += "void load_" + suffix + "(uint64_t *s, uint64_t *v); void store_" + suffix +
                      "(uint64_t *s, uint64_t *v);\n";
      calls += "  check(load_" + suffix + ", store_" + suffix + ", " + std::to_string(width) + ", " +
               std::to_string(offset) + ");\n";
    }
  }
  // main calls check, which is not defined here, so the reference text has to supply it and stand
  // before main.
  const std::string driver = declarations + backend::testing::kBitRangeReference + R"(
int main(void) {
)" + calls + R"(
  printf("matched\n");
  return 0;
}
)";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  // The cut keeps a long list of mismatches short in this message; output beyond the expected 8
  // characters still fails the comparison.
  EXPECT_EQ(outcome.Output.substr(0, 400), "matched\n");
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
