// Bit-sequence element operations: their sequences, the element numbering, and a set whose
// out-of-bounds elements are never addressed.
#include "holvet/emitter/backend/testing/bit_rows.h"
#include "holvet/emitter/backend/x86_64/test_util.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/subrange.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

// Checks the element operations on bit sequences, first by the text they emit and then by running
// emitted functions from a C driver. The fixture pairs the bit lowering with a runtime-failure
// lowering, because setting and storing emit guards that jump to failure stubs. Numbers in the
// expected labels come from one counter per unit, so the order of the calls inside a lambda fixes
// them.
class BitsTest : public SelectorTest {
 protected:
  std::unique_ptr<BitSequenceLowering> bits = NewBitSequenceLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  BitSequenceType Set(std::int64_t low, std::int64_t high) const {
    return ts::NewSetTypeDescriptor(registry->Arena(), "S", Type("int64"), low, high, ts::DataTypeOrigin::Vorn,
                                    registry->Abi());
  }
  std::string Unit(const std::function<void(FakeContext&)>& body) { return GuardedFunction(body); }
};

TEST_F(BitsTest, ClearAll) {
  // 512 elements are eight words, the largest size cleared without a loop; the last store lands at
  // -64 + 56 = -8.
  std::string eight = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("s", testing::Slot(-64));
    bits->BitClearAll(c, Set(0, 511), "s", {"clear"}, 1);
  });
  EXPECT_TRUE(HasSequence(eight, {".Lclear:", "mov qword ptr [rbp-64], 0", "mov qword ptr [rbp-56], 0"})) << eight;
  EXPECT_EQ(Count(eight, "mov qword ptr [rbp-8], 0"), 1);
  EXPECT_EQ(Count(eight, "bit.clear.loop"), 0);
  // One word more switches to the loop, with the count 9 in the second scratch register.
  std::string nine = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("s", testing::Slot(-72));
    bits->BitClearAll(c, Set(0, 575), "s", {}, 1);
  });
  EXPECT_TRUE(HasSequence(nine, {"lea r10, [rbp-72]", "mov r11, 9", ".Lbit.clear.loop.1:", "mov qword ptr [r10], 0",
                                 "add r10, 8", "sub r11, 1", "jne .Lbit.clear.loop.1"}))
      << nine;
  // A bitset of width 0 has no word to clear, and the operation returns before its label is
  // placed.
  std::string none = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("s", testing::Slot(-8));
    bits->BitClearAll(c, ts::NewBitsetTypeDescriptor(registry->Arena(), "B", 0, ts::DataTypeOrigin::Vorn,
                                                     registry->Abi()),
                      "s", {"empty"}, 1);
  });
  EXPECT_EQ(Count(none, ".Lempty:"), 0) << none;
}

TEST_F(BitsTest, ElementsAreNumberedFromTheLowerBound) {
  const TypeDescriptor* colour = ts::NewEnumTypeDescriptor(registry->Arena(), "Colour", {"red", "green"},
                                                           Type("uint8"), ts::DataTypeOrigin::Vorn, registry->Abi());
  const TypeDescriptor* range = ts::NewSubrangeTypeDescriptor(registry->Arena(), "R", Type("int32"), 10, 200,
                                                              ts::DataTypeOrigin::Vorn, registry->Abi());
  std::string text = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("s", testing::Slot(-32));
    Temporary(c, "e", colour, testing::Slot(-33));
    Temporary(c, "r", range, testing::Slot(-40));
    Temporary(c, "b", Type("bool"), testing::InRegister("rbx"));
    // The set starts at 0, so the enum's value is already the element number and no sub appears;
    // two elements give cmp 2.
    bits->BitSetOne(c, Set(0, 1), "s", "e", {"one"}, 1);
    // The lower bound 10 is subtracted after the sign-extending load, and the count is 200 - 10 +
    // 1 = 191. The result lives in rbx, so setnz writes bl.
    bits->BitTestOne(c, Set(10, 200), "s", "r", "b", {}, 2);
    // One temporary serves as both ends and is still loaded twice, once for each end.
    bits->BitSetRange(c, Set(10, 200), "s", range, "r", range, "r", {"loop", "end"}, {}, 3);
  });
  EXPECT_TRUE(HasSequence(text, {".Lone:", "lea r10, [rbp-32]", "movzx r11, byte ptr [rbp-33]", "cmp r11, 2",
                                 "jae .Lguard.cold.1", "mov rdx, r11", "mov rcx, rdx", "and rcx, 63", "mov rsi, 1",
                                 "shl rsi, cl", "shr rdx, 6", "imul rdx, rdx, 8", "add rdx, r10",
                                 "mov rdi, qword ptr [rdx]", "or rdi, rsi", "mov qword ptr [rdx], rdi"}))
      << text;
  // The guard of the first operation took number 1 and this label takes 2, which leaves 3 and 4
  // for the two guards of the range.
  EXPECT_TRUE(HasSequence(text, {"movsxd r11, dword ptr [rbp-40]", "sub r11, 10", "mov edi, 0", "cmp r11, 191",
                                 "jae .Lbit.test.outside.2"}))
      << text;
  EXPECT_TRUE(HasSequence(text, {"mov rdi, qword ptr [rdx]", "and rdi, rsi", ".Lbit.test.outside.2:",
                                 "test rdi, rdi", "setnz bl"}))
      << text;
  EXPECT_TRUE(HasSequence(text, {"mov rax, r11", "movsxd r11, dword ptr [rbp-40]", "sub r11, 10", "cmp rax, r11",
                                 "jg .Lend", "cmp rax, 191", "jae .Lguard.cold.3", "cmp r11, 191",
                                 "jae .Lguard.cold.4", ".Lloop:", "mov rdx, rax", "mov rdx, rax"}))
      << text;
  EXPECT_TRUE(HasSequence(text, {"add rax, 1", "cmp rax, r11", "jle .Lloop", ".Lend:", "nop", "ret"})) << text;
}

// A set over 10..200 between two guard words: tests outside answer false, stores outside fail, and
// nothing around the set changes.
TEST_F(BitsTest, ElementsOutsideTheSetAreNeverAddressed) {
  // 191 elements take three words. The helpers below copy four in and out, so a write into the
  // word just past the set would reach the caller's memory and could be noticed.
  BitSequenceType set = Set(10, 200);
  testing::Builder build = [&](FakeContext& c) {
    // The slots given for the four argument registers are those of p, e, v and h, so the
    // operations find the arguments as ordinary temporaries.
    auto open = [&](const char* name) {
      testing::OpenFrame(c, name, 80, {{"rdi", -8}, {"rsi", -16}, {"rdx", -24}, {"rcx", -32}});
    };
    // The pending stubs are inserted after each function, so its guards have their targets before
    // the next function opens.
    auto close = [&] {
      testing::CloseFrame(c);
      failures->InsertPendingGuardStubs(c);
    };
    Temporary(c, "p", Pointer(set), testing::Slot(-8));
    Temporary(c, "e", Type("int64"), testing::Slot(-16));
    Temporary(c, "v", Type("bool"), testing::Slot(-24));
    Temporary(c, "h", Type("int64"), testing::Slot(-32));
    Temporary(c, "r", Type("bool"), testing::Slot(-40));
    // store(set*, element, value)
    open("store");
    bits->BitStoreOne(c, set, "p", "e", "v", {}, 1);
    close();
    // test(set*, element): the set copied into the frame, tested there.
    c.SetTemporaryHome("local", testing::Slot(-72));
    // Four words from -72 end at -40, where the slot of r begins, so the copy stays clear of the
    // other temporaries.
    auto copyIn = [&] {
      testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -8)});
      for (int w = 0; w < 4; ++w) {
        testing::Raw(c, "mov", {Reg("rdx"), Mem("rax", 64, 8 * w)});
        testing::Raw(c, "mov", {Mem("rbp", 64, -72 + 8 * w), Reg("rdx")});
      }
    };
    auto copyOut = [&] {
      testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -8)});
      for (int w = 0; w < 4; ++w) {
        testing::Raw(c, "mov", {Reg("rdx"), Mem("rbp", 64, -72 + 8 * w)});
        testing::Raw(c, "mov", {Mem("rax", 64, 8 * w), Reg("rdx")});
      }
    };
    open("test");
    copyIn();
    // The store fills the whole slot, so a test that wrote nothing would return 7. setnz replaces
    // only the low byte and the upper bytes are already zero, which makes rax exactly 0 or 1.
    testing::Raw(c, "mov", {Mem("rbp", 64, -40), Imm32(7)});
    bits->BitTestOne(c, set, "local", "e", "r", {}, 2);
    testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -40)});
    close();
    // range(set*, low, unused, high)
    open("range");
    copyIn();
    bits->BitSetRange(c, set, "local", Type("int64"), "e", Type("int64"), "h", {"range.loop", "range.end"}, {}, 3);
    // Reached only when the guards pass; a failing range leaves before the copy back.
    copyOut();
    close();
    open("include");
    copyIn();
    bits->BitSetOne(c, set, "local", "e", {}, 4);
    copyOut();
    close();
    // Done once for the unit, after the four functions and their stubs.
    failures->InsertReasonTrampolines(c);
  };
  const std::string driver = backend::testing::kOutsideSetDriver;
  // A runtime failure ends the program, so each failing access needs a run of its own.
  for (const char* mode : {"", "include", "store", "below", "range"}) {
    testing::Outcome outcome =
        testing::Run(*registry, Options({"store", "test", "range", "include"}), build, driver, mode);
    EXPECT_EQ(outcome.Problems, "") << mode;
    // A mode with text must end in status 2 and print the failure line after the inside line.
    EXPECT_EQ(outcome.Status, *mode ? 2 : 0) << mode << outcome.Output;
    EXPECT_EQ(outcome.Output, std::string("inside\n") + (*mode ? "runtime failure: index_out_of_range\n" : ""))
        << mode;
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
