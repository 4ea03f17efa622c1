// The value lowerings' fixed sequences and refusals: guards, division shortcuts, floats computed in
// their register home, strings and sets, wide carry chains.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using QOp = qi::Operation;

// Fixture for the exact-sequence tests: a test drives one of the two lowerings against the context
// c(), then compares the whole of Instructions() with a literal list, so a changed register choice
// or instruction order fails it just as a wrong opcode does. Output accumulates between calls
// until Reset().
class ValueTest : public SelectorTest {
 protected:
  // The tag does not set the shape: width and signedness are passed separately, so a caller must
  // keep all three in agreement, as in Wide("i192", 192, true). The descriptor is allocated in the
  // registry's arena.
  const TypeDescriptor* Wide(const char* tag, std::int64_t width, bool isSigned) const {
    return ts::NewWideIntegerTypeDescriptor(registry->Arena(), tag, width, isSigned, ts::DataTypeOrigin::Vorn,
                                            registry->Abi());
  }
  static const ts::WideIntegerTypeDescriptor* AsWide(const TypeDescriptor* t) {
    return ts::AsInterface<ts::WideIntegerTypeDescriptor>(t);
  }
  // Lowers r = a op b with one type for all three temporaries. The internal labels are fixed as L1
  // to L3, which is why L2 and L3 turn up as branch targets in the expected modulo sequence.
  void Binary(QOp operation, const char* type, Home a, Home b, Home r) {
    const TypeDescriptor* t = Type(type);
    operations->Arithmetic(c(), operation, t, Temporary("a", t, a), Temporary("b", t, b), Temporary("r", t, r),
                           {"L1", "L2", "L3"}, {}, 1);
  }
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
  std::unique_ptr<WideIntegerLowering> wide = NewWideIntegerLowering();
};

TEST_F(ValueTest, IntegerSequences) {
  c().Checked = true;
  // Mixes a slot operand, a register operand and a register result. The overflow branch comes
  // before the move into w20, so the result's home is still untouched when the guard is taken.
  Binary(QOp::Add, "int32", Slot(-8), InRegister("x19"), InRegister("x20"));
  EXPECT_EQ(Instructions(), (Lines{"ldr w9, [x29, #-8]", "mov w10, w19", "adds w9, w9, w10",
                                   "b.vs guard.cold.1", "mov w20, w9"}));
  // A divisor proven neither 0 nor -1 needs no guard.
  Reset();
  c().ProvenSafeDivisor = true;
  Binary(QOp::Divide, "int64", Slot(-8), Slot(-16), Slot(-24));
  EXPECT_EQ(Instructions(), (Lines{"ldr x9, [x29, #-8]", "ldr x10, [x29, #-16]", "sdiv x9, x9, x10",
                                   "str x9, [x29, #-24]"}));
  // Without this the proven-divisor flag set above would carry over, and the guards expected next
  // would be missing.
  Reset();
  Binary(QOp::Modulo, "int16", Slot(-8), Slot(-16), Slot(-24));
  // Zero goes to the cold guard first. Only a divisor of -1 with a dividend of -32768 then falls
  // through to the failure call, after building -1 in x1 from four halfwords of 65535; other pairs
  // branch past it. The remainder is the dividend minus quotient times divisor: for -7 and 2, sdiv
  // gives -3 and msub gives -7 + 6 = -1.
  EXPECT_EQ(Instructions(),
            (Lines{"ldrsh w9, [x29, #-8]", "ldrsh w10, [x29, #-16]", "cmp w10, #0", "b.eq guard.cold.1",
                   "cmp w10, #-1", "b.ne L3", "mov x11, #-32768", "cmp w9, w11", "b.ne L2", "movz x1, #65535",
                   "movk x1, #65535, lsl #16", "movk x1, #65535, lsl #32", "movk x1, #65535, lsl #48",
                   "b rt_runtime_failure_map_reason_signed_arithmetic_overflow", "nop", "sdiv w11, w9, w10", "msub w9, w11, w10, w9",
                   "strh w9, [x29, #-24]"}));
  // A divisor 2^k of a dividend proven non-negative: no load of the divisor and no divide.
  struct Shift {
    QOp operation;
    const char* type;
    // The exponent, not the divisor: k = 4 stands for dividing by 16. A dividend of 35 gives 35 >>
    // 4 = 2 and 35 & 15 = 3. The logical shift suits the signed int32 case only because the
    // dividend is known to be non-negative.
    std::int64_t k;
    Lines expected;
  };
  for (const Shift& s :
       {Shift{QOp::Divide, "int32", 4, {"ldr w9, [x29, #-8]", "lsr w9, w9, #4", "str w9, [x29, #-24]"}},
        Shift{QOp::Modulo, "uint64", 4, {"ldr x9, [x29, #-8]", "and x9, x9, #15", "str x9, [x29, #-24]"}}}) {
    Reset();
    c().DividendShift = s.k;
    Binary(s.operation, s.type, Slot(-8), Slot(-16), Slot(-24));
    EXPECT_EQ(Instructions(), s.expected);
  }
  Reset();
  // With k = 32 the modulo does not take the mask form and falls back to the full division. Being
  // unsigned, it needs the zero guard but no check for a divisor of -1.
  c().DividendShift = 32;
  Binary(QOp::Modulo, "uint64", Slot(-8), Slot(-16), Slot(-24));
  EXPECT_EQ(Instructions(), (Lines{"ldr x9, [x29, #-8]", "ldr x10, [x29, #-16]", "cmp x10, #0", "b.eq guard.cold.1",
                                   "udiv x11, x9, x10", "msub x9, x11, x10, x9", "str x9, [x29, #-24]"}));
}

TEST_F(ValueTest, FloatsComputeInTheirRegisterHome) {
  // Nothing is reset between the two calls, so the expected list is both sequences in order. A
  // result that lives in d9 is written by fadd directly, with no move from a scratch; a result in
  // a slot is computed in d16 and stored.
  Binary(QOp::Add, "float64", Slot(-8), Slot(-16), InRegister("d9"));
  Binary(QOp::Multiply, "float64", Slot(-8), Slot(-16), Slot(-24));
  EXPECT_EQ(Instructions(), (Lines{"ldr d16, [x29, #-8]", "ldr d17, [x29, #-16]", "fadd d9, d16, d17",
                                   "ldr d16, [x29, #-8]", "ldr d17, [x29, #-16]", "fmul d16, d16, d17",
                                   "str d16, [x29, #-24]"}));
}

TEST_F(ValueTest, Refusals) {
  c().SetTemporaryHome("a", Slot(-8));
  struct Case {
    // Held as a closure so that the lowering runs inside Catch, after the loop has reset the
    // context, and not while the table is being built.
    std::function<void()> lower;
    int code;
  };
  const TypeDescriptor* s = String();
  const TypeDescriptor* b = Type("bool");
  // Each case pairs a lowering with the failure code it must raise. The last three pin the wide
  // cast rule: i200 to i128 narrows, while i100 to u200 and u100 to i200 change signedness. The
  // u100 case is refused even though its values would all fit in the target.
  const Case cases[] = {
      {[&] { operations->UnaryArithmetic(c(), QOp::Negate, Type("uint16"), Temporary("a", Type("uint16"), Slot(-8)),
                                         Temporary("r", Type("uint16"), Slot(-16)), {"l"}, {}, 1); },
       22033},
      {[&] { Binary(QOp::Add, "bool", Slot(-8), Slot(-16), Slot(-24)); }, 22031},
      {[&] { Binary(QOp::Modulo, "float64", Slot(-8), Slot(-16), Slot(-24)); }, 22031},
      {[&] { Binary(QOp::ShiftLeft, "float32", Slot(-8), Slot(-16), Slot(-24)); }, 22031},
      {[&] { operations->Comparison(c(), QOp::Equal, s, Temporary("x", s, InRegister("x13")),
                                    Temporary("y", s, Slot(-32)), Temporary("r", b, Slot(-40)), {"1", "2"}, {}, 1); },
       24003},
      {[&] {
         const TypeDescriptor* set = ts::NewBitsetTypeDescriptor(registry->Arena(), "B", 64, ts::DataTypeOrigin::Vorn,
                                                                 registry->Abi());
         // Ordering is refused for a set even at 64 bits, where its payload would fit one
         // register.
         operations->Comparison(c(), QOp::Less, set, Temporary("x", set, Slot(-8)), Temporary("y", set, Slot(-16)),
                                Temporary("r", b, Slot(-24)), {}, {}, 1);
       },
       22036},
      {[&] { wide->Arithmetic(c(), QOp::Multiply, AsWide(Wide("i192", 192, true)), "a", "a", "a", {}, {}, 1); },
       22031},
      {[&] {
         // Set inside the closure because the loop calls Reset before running it. The flag is what
         // causes this refusal: an unchecked i128 product is lowered.
         c().Checked = true;
         wide->Arithmetic(c(), QOp::Multiply, AsWide(Wide("i128", 128, true)), "a", "a", "a", {}, {}, 1);
       },
       22031},
      {[&] { wide->Arithmetic(c(), QOp::Divide, AsWide(Wide("i128", 128, true)), "a", "a", "a", {}, {}, 1); }, 22031},
      {[&] { wide->Cast(c(), Wide("i200", 200, true), Wide("i128", 128, true), "a", "a", {}, {}, 1); }, 22040},
      {[&] { wide->Cast(c(), Wide("i100", 100, true), Wide("u200", 200, false), "a", "a", {}, {}, 1); }, 22040},
      {[&] { wide->Cast(c(), Wide("u100", 100, false), Wide("i200", 200, true), "a", "a", {}, {}, 1); }, 22040},
  };
  for (const Case& k : cases) {
    Reset();
    // Gives the wide cases a name that resolves, so that their refusal comes from the types and
    // not from an unknown temporary.
    c().SetTemporaryHome("a", Slot(-16));
    EXPECT_EQ(Catch(k.lower).code, k.code);
    // A refusal must come before the first instruction is appended, leaving no half-written
    // sequence behind.
    EXPECT_TRUE(Instructions().empty()) << k.code;
  }
}

TEST_F(ValueTest, StringsAndEmptySets) {
  const TypeDescriptor* s = String();
  const TypeDescriptor* b = Type("bool");
  operations->Comparison(c(), QOp::NotEqual, s, Temporary("x", s, Slot(-16)), Temporary("y", s, Slot(-32)),
                         Temporary("r", b, Slot(-40)), {"uneq", "join"}, {}, 1);
  // The second words, at slot + 8, are compared first, and a mismatch skips the call. When they
  // match, the first words go to x0 and x1 and the shared second word to x2. The eor flips the
  // call's 0 or 1 because the operation is NotEqual; the uneq path stores 1 directly.
  EXPECT_EQ(Instructions(), (Lines{"ldr x9, [x29, #-8]", "ldr x10, [x29, #-24]", "cmp x9, x10", "b.ne uneq",
                                   "ldr x0, [x29, #-16]", "ldr x1, [x29, #-32]", "mov x2, x9", "bl rt.string_compare",
                                   "eor w0, w0, #1", "strb w0, [x29, #-40]", "b join", "mov w11, #1",
                                   "strb w11, [x29, #-40]", "nop"}));
  Reset();
  const TypeDescriptor* none = ts::NewBitsetTypeDescriptor(registry->Arena(), "B0", 0, ts::DataTypeOrigin::Vorn,
                                                           registry->Abi());
  operations->Comparison(c(), QOp::Equal, none, Temporary("x", none, InRegister("x13")),
                         Temporary("y", none, InRegister("x14")), Temporary("r", b, Slot(-40)), {}, {}, 1);
  // Two sets of width 0 are equal whatever their homes hold, so the answer is a constant and
  // neither x13 nor x14 is read.
  EXPECT_EQ(Instructions(), (Lines{"mov w9, #1", "strb w9, [x29, #-40]"}));
}

TEST_F(ValueTest, WideCarryChains) {
  const auto* i128 = AsWide(Wide("i128", 128, true));
  c().SetTemporaryHome("a", Slot(-16));
  c().SetTemporaryHome("b", Slot(-32));
  c().SetTemporaryHome("r", Slot(-48));
  wide->Arithmetic(c(), QOp::Add, i128, "a", "b", "r", {}, {}, 1);
  // The low word sits at the slot's offset and the high word 8 bytes above it. The loads and the
  // store between adds and adcs leave the flags alone, so the carry reaches the second addition.
  const Lines unchecked = {"ldr x9, [x29, #-16]", "ldr x10, [x29, #-32]", "adds x9, x9, x10", "str x9, [x29, #-48]",
                           "ldr x9, [x29, #-8]",  "ldr x10, [x29, #-24]", "adcs x9, x9, x10", "str x9, [x29, #-40]"};
  EXPECT_EQ(Instructions(), unchecked);
  Reset();
  c().Checked = true;
  // Homes are given again because Reset starts from a fresh state.
  c().SetTemporaryHome("a", Slot(-16));
  c().SetTemporaryHome("b", Slot(-32));
  c().SetTemporaryHome("r", Slot(-48));
  wide->Arithmetic(c(), QOp::Add, i128, "a", "b", "r", {}, {}, 1);
  Lines checked = unchecked;
  // The guard belongs just before the last store: adcs has set the overflow flag for the full 128
  // bits by then, and the top word of the result is not yet written. The low word already is.
  checked.insert(checked.end() - 1, "b.vs guard.cold.1");
  EXPECT_EQ(Instructions(), checked);
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
