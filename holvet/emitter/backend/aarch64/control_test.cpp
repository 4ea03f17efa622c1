// Jumps on booleans, jump tables and the boolean operations; literals into every kind of home.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

// Compares the exact instruction text, so it fixes register choice and order as well as meaning.
// The expected lines have each operation start again at x9, because no scratch register is held
// from one call to the next.
class ControlTest : public SelectorTest {
 protected:
  std::unique_ptr<ControlLowering> control = NewControlLowering();
  std::unique_ptr<LiteralLowering> literals = NewLiteralLowering();

  // Builds integer types of any given bit width. The widths used here are 192, which fills three
  // 8-byte words, and 100, which is not a multiple of eight.
  const TypeDescriptor* Wide(const char* tag, std::int64_t width, bool isSigned) const {
    return ts::NewWideIntegerTypeDescriptor(registry->Arena(), tag, width, isSigned, ts::DataTypeOrigin::Vorn,
                                            registry->Abi());
  }
};

// Covers both senses of the test and both kinds of home. JumpNotEqual leaves for "else" when the
// byte is 0; the other two leave for "then" when it is not. The slot is loaded again for the third
// jump although w9 held the same byte earlier: nothing is remembered between operations.
TEST_F(ControlTest, ConditionalJumpsTestTheBoolean) {
  c().SetTemporaryHome("b", Slot(-9));
  c().SetTemporaryHome("r", InRegister("x13"));
  control->JumpConditional(c(), qi::Operation::JumpNotEqual, "b", "else", {"here"}, 3);
  control->JumpConditional(c(), qi::Operation::JumpLess, "r", "then", {}, 4);
  control->JumpConditional(c(), qi::Operation::JumpEqual, "b", "then", {}, 5);
  control->Jump(c(), "out", {}, 6);
  EXPECT_EQ(Instructions(), (Lines{"ldrb w9, [x29, #-9]", "cbz w9, else", "mov w9, w13", "cbnz w9, then",
                                   "ldrb w9, [x29, #-9]", "cbnz w9, then", "b out"}));
  // An unconditional Jump is no valid operation for JumpConditional, whose switch ends in the
  // failure for it.
  auto raised = Catch([&] { control->JumpConditional(c(), qi::Operation::Jump, "b", "x", {}, 7); });
  EXPECT_EQ(raised.code, 22010);
}

// Even a single target gets a table and the full load and branch; there is no shortcut to a direct
// jump.
TEST_F(ControlTest, AJumpTableOfOneTarget) {
  c().SetTemporaryHome("s", Slot(-16));
  control->JumpTable(c(), "s", "jt1", {"only"}, {}, 3);
  // The index stays in x9 and the address in x10 until the add joins them. The shift by 3 matches
  // the eight-byte .quad entry checked below.
  EXPECT_EQ(Instructions(), (Lines{"ldr x9, [x29, #-16]", "adrp x10, .Ljt1", "add x10, x10, :lo12:.Ljt1",
                                   "lsl x9, x9, #3", "add x10, x10, x9", "ldr x10, [x10]", "br x10"}));
  // Instructions() is compared above with the code alone, so the table itself is looked for in the
  // printed unit, by section and by content.
  const std::string text = Printed();
  EXPECT_NE(text.find(".data.rel.ro.jumptable"), std::string::npos) << text;
  EXPECT_TRUE(HasSequence(TextLines(text), {".Ljt1:", ".quad only"}));
}

// The slots of x and z are adjacent bytes, so the one-byte store of the xor must not touch x,
// which the not reads next. That not writes its result to y, showing a register home as the
// destination.
TEST_F(ControlTest, BooleanOperations) {
  const TypeDescriptor* b = Type("bool");
  c().SetTemporaryHome("x", Slot(-1));
  c().SetTemporaryHome("y", InRegister("x13"));
  c().SetTemporaryHome("z", Slot(-2));
  control->Logical(c(), qi::Operation::Xor, b, "x", "y", "z", {}, 3);
  control->UnaryLogical(c(), qi::Operation::Not, b, "x", "y", {}, 4);
  EXPECT_EQ(Instructions(), (Lines{"ldrb w9, [x29, #-1]", "mov w10, w13", "eor w9, w9, w10", "strb w9, [x29, #-2]",
                                   "ldrb w9, [x29, #-1]", "eor w9, w9, #1", "mov w13, w9"}));
  // A logical operation of the wrong arity stops after its loads; the unary one before anything.
  Reset();
  c().SetTemporaryHome("x", Slot(-1));
  c().SetTemporaryHome("y", Slot(-2));
  c().SetTemporaryHome("z", Slot(-3));
  // The order of the two failures matters: the unary one is checked while the list is still empty,
  // after which Logical leaves its two loads there.
  EXPECT_EQ(Catch([&] { control->UnaryLogical(c(), qi::Operation::And, b, "x", "z", {}, 4); }).code, 22004);
  EXPECT_TRUE(Instructions().empty());
  EXPECT_EQ(Catch([&] { control->Logical(c(), qi::Operation::Not, b, "x", "y", "z", {}, 4); }).code, 22004);
  EXPECT_EQ(Instructions(), (Lines{"ldrb w9, [x29, #-1]", "ldrb w10, [x29, #-2]"}));
}

TEST_F(ControlTest, LiteralsIntoHomes) {
  struct Case {
    const char* type;
    qi::Value value;
    Home home;
    Lines expected;
  };
  // The immediates are the 16-bit pieces of each bit pattern, and pieces that are zero are left
  // out. The float64 1.5 is 0x3FF8000000000000, so one movz of 0x3FF8 = 16376 at bit 48 is enough;
  // the float32 1.5 is 0x3FC00000, giving 0x3FC0 = 16320 at bit 16. The int8 -1 is built as 32 one
  // bits and cut to a byte by strb.
  const Case cases[] = {
      {"uint64", qi::Value(~std::uint64_t{0}), Slot(-16),
       {"movz x9, #65535", "movk x9, #65535, lsl #16", "movk x9, #65535, lsl #32", "movk x9, #65535, lsl #48",
        "str x9, [x29, #-16]"}},
      {"uint64", qi::Value(~std::uint64_t{0}), InRegister("x13"),
       {"movz x13, #65535", "movk x13, #65535, lsl #16", "movk x13, #65535, lsl #32", "movk x13, #65535, lsl #48"}},
      // A narrow value is held extended to its 32-bit view in a register, stored at its width.
      {"int16", qi::Value(-2), InRegister("x13"), {"movz w13, #65534", "movk w13, #65535, lsl #16"}},
      {"int8", qi::Value(-1), Slot(-3), {"movz w9, #65535", "movk w9, #65535, lsl #16", "strb w9, [x29, #-3]"}},
      {"uint8", qi::Value(255), InRegister("x13"), {"movz w13, #255"}},
      {"bool", qi::Value(true), Slot(-1), {"movz w9, #1", "strb w9, [x29, #-1]"}},
      {"float64", qi::Value(1.5), InRegister("d9"), {"movz x9, #16376, lsl #48", "fmov d9, x9"}},
      {"float32", qi::Value(1.5), Slot(-4), {"movz w9, #16320, lsl #16", "str w9, [x29, #-4]"}},
  };
  // Reset gives every case an empty instruction list, so the expected lines belong to one literal
  // only.
  for (const Case& k : cases) {
    Reset();
    c().SetTemporaryHome("t", k.home);
    literals->CopyLiteral(c(), Type(k.type), k.value, "t", "", {}, 3);
    EXPECT_EQ(Instructions(), k.expected) << k.type << " " << k.value.String();
  }
  Reset();
  c().SetTemporaryHome("t", Slot(-32));
  // A string literal is two words copied from its descriptor, to x29 - 32 and x29 - 24. The wide
  // integer then goes to the same home without a Reset, so the expected list holds both sequences
  // one after the other.
  literals->CopyLiteral(c(), String(), qi::Value("ab"), "t", "s1", {}, 3);
  literals->CopyLiteral(c(), Wide("int192", 192, true), qi::Value(-1), "t", "", {}, 4);
  // Each of the three words of -1 is built anew from its movz, although x9 already holds the same
  // value, so this line begins every word.
  const std::string ones = "movz x9, #65535";
  EXPECT_EQ(Instructions(),
            (Lines{"adrp x9, .Ls1.desc", "add x9, x9, :lo12:.Ls1.desc", "ldr x10, [x9]", "ldr x11, [x9, #8]",
                   "str x10, [x29, #-32]", "str x11, [x29, #-24]", ones, "movk x9, #65535, lsl #16",
                   "movk x9, #65535, lsl #32", "movk x9, #65535, lsl #48", "str x9, [x29, #-32]", ones,
                   "movk x9, #65535, lsl #16", "movk x9, #65535, lsl #32", "movk x9, #65535, lsl #48",
                   "str x9, [x29, #-24]", ones, "movk x9, #65535, lsl #16", "movk x9, #65535, lsl #32",
                   "movk x9, #65535, lsl #48", "str x9, [x29, #-16]"}));
  // A string needs two words and one register home cannot hold them, so the copy fails.
  c().SetTemporaryHome("r", InRegister("x13"));
  EXPECT_EQ(Catch([&] { literals->CopyLiteral(c(), String(), qi::Value("ab"), "r", "s1", {}, 5); }).code, 24003);
  // The smallest value that does not fit: an unsigned 100-bit integer ends at 2^100 - 1.
  qi::Value big(std::string("1267650600228229401496703205376"));  // 2^100
  EXPECT_EQ(Catch([&] { literals->CopyLiteral(c(), Wide("uint100", 100, false), big, "t", "", {}, 6); }).code, 22013);
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
