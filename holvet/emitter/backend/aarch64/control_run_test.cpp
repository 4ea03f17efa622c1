// Jump tables, the boolean operations and literals run under the emulator, called from C.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using testing::I;
using testing::L;
using testing::M;
using testing::R;
using testing::Raw;

// Puts a real prologue and epilogue around hand-written bodies so that C can call them. The order
// of the members matters: frames is built from transport.get(), so transport has to be declared
// before it.
class ControlRunTest : public SelectorTest {
 protected:
  void SetUp() override {
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }
  // A function of the name with 64 bytes of homes; the body runs between its prologue and an
  // epilogue labelled "<name>.done".
  void Define(FakeContext& c, const std::string& name, const std::function<void()>& body) {
    // Declared without parameters even where the C driver passes some. The bodies pick up x0 and
    // x1 themselves straight after the prologue, so they depend on the prologue leaving those
    // registers alone, and they leave their result in x0 for the epilogue.
    DeclareFunction(c, name, Function({}, Type("int64")));
    Frame(c, name, 80, 16);
    c.SetCurrentFunction(name);
    frames->Prologue(c, 1, {name}, name, false, 0);
    body();
    frames->Epilogue(c, {name + ".done"}, name, "", 1);
  }
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> frames = NewFunctionLowering(transport.get(), registry.get());
  std::unique_ptr<ControlLowering> control = NewControlLowering();
  std::unique_ptr<LiteralLowering> literals = NewLiteralLowering();
};

// For pick(3) the body stores 3 at x29 - 24, the table leads to t3, x0 becomes 31 and the jump to
// pick.done returns it.
TEST_F(ControlRunTest, EachSelectorReachesItsTarget) {
  testing::ContextOptions options;
  options.GlobalNames = {"pick"};
  auto build = [&](FakeContext& c) {
    Define(c, "pick", [&] {
      c.SetTemporaryHome("s", Slot(-24));
      // JumpTable reads the selector from its home, so the argument has to be stored there first.
      Raw(c, "str", {R("x0"), M("x29", -24)});
      control->JumpTable(c, "s", "cases", {"t0", "t1", "t2", "t3", "t4"}, {}, 2);
      for (int i = 0; i < 5; ++i) {
        Raw(c, "mov", {R("x0"), I(10 * i + 1)}, {"t" + std::to_string(i)});
        // Without this jump each arm would fall into the next one, and every selector would return
        // 41, the value of t4.
        control->Jump(c, "pick.done", {}, 3);
      }
    });
  };
  // The loop stays within 0 to 4 because the emitted code does not check the selector against the
  // table's length.
  EXPECT_RAN(testing::Run(*registry, options, build,
                          "long pick(long);\n"
                          "int main(void) { for (long i = 0; i < 5; ++i) CHECK(pick(i) == 10 * i + 1); return 0; }\n"));
}

// Packs four results into one return value: and in bit 0, or in bit 1, xor in bit 2, not in bit 3.
// For a = 1 and b = 0 that is 0 + 2 + 4 + 0 = 6; for a = b = 0 only the not is set, giving 8.
TEST_F(ControlRunTest, TruthTablesInSlotsAndRegisters) {
  testing::ContextOptions options;
  options.GlobalNames = {"logic"};
  const TypeDescriptor* b = Type("bool");
  auto build = [&](FakeContext& c) {
    Define(c, "logic", [&] {
      // a in a slot, b in a register; results alternate between the two kinds of home.
      c.SetTemporaryHome("a", Slot(-17));
      // Homes in x13 to x15 have to stay clear of the scratch registers the lowering takes, since
      // the values must last until they are added up at the end.
      c.SetTemporaryHome("b", InRegister("x13"));
      c.SetTemporaryHome("and", Slot(-18));
      c.SetTemporaryHome("or", InRegister("x14"));
      c.SetTemporaryHome("xor", Slot(-19));
      c.SetTemporaryHome("not", InRegister("x15"));
      // The slots at -17, -18 and -19 are adjacent bytes. A store of the and result wider than one
      // byte would run upwards over a, which the later operations still read, so the test also
      // catches a wrong store width.
      Raw(c, "strb", {R("w0"), M("x29", -17, 8)});
      Raw(c, "mov", {R("w13"), R("w1")});
      control->Logical(c, qi::Operation::And, b, "a", "b", "and", {}, 2);
      control->Logical(c, qi::Operation::Or, b, "a", "b", "or", {}, 3);
      control->Logical(c, qi::Operation::Xor, b, "a", "b", "xor", {}, 4);
      control->UnaryLogical(c, qi::Operation::Not, b, "a", "not", {}, 5);
      Raw(c, "ldrb", {R("w0"), M("x29", -18, 8)});
      // Adds the whole of x14, so the upper bits of the register home must be zero as well. The
      // shifted results occupy different bits, so adding them gives the same value as the or in
      // the driver.
      Raw(c, "add", {R("x0"), R("x0"), R("x14"), L("lsl #1")});
      Raw(c, "ldrb", {R("w1"), M("x29", -19, 8)});
      Raw(c, "add", {R("x0"), R("x0"), R("x1"), L("lsl #2")});
      Raw(c, "add", {R("x0"), R("x0"), R("x15"), L("lsl #3")});
    });
  };
  EXPECT_RAN(testing::Run(*registry, options, build,
                          "long logic(long, long);\n"
                          "int main(void) {\n"
                          "  for (long a = 0; a < 2; ++a) for (long b = 0; b < 2; ++b)\n"
                          "    CHECK(logic(a, b) == ((a & b) | (a | b) << 1 | (a ^ b) << 2 | (!a) << 3));\n"
                          "  return 0;\n}\n"));
}

// Each function returns the raw bits of one literal, so the driver compares bit patterns rather
// than converted values.
TEST_F(ControlRunTest, LiteralsArriveWhole) {
  testing::ContextOptions options;
  options.GlobalNames = {"narrow", "wide", "half", "words"};
  auto build = [&](FakeContext& c) {
    // The 32-bit view of a narrow register home holds the extended value.
    Define(c, "narrow", [&] {
      c.SetTemporaryHome("r", InRegister("x13"));
      // -2 as an int16 is held as 0xFFFFFFFE in w13, not as 0x0000FFFE. The driver masks the
      // result to 32 bits, so the test says nothing about the upper half.
      literals->CopyLiteral(c, Type("int16"), qi::Value(-2), "r", "", {}, 2);
      Raw(c, "mov", {R("w0"), R("w13")});
    });
    Define(c, "wide", [&] {
      c.SetTemporaryHome("r", Slot(-24));
      // All four 16-bit pieces differ (FEDC, BA98, 7654, 3210), so a piece that is missing or in
      // the wrong position changes the result.
      literals->CopyLiteral(c, Type("uint64"), qi::Value(std::uint64_t{0xFEDCBA9876543210}), "r", "", {}, 2);
      Raw(c, "ldr", {R("x0"), M("x29", -24)});
    });
    Define(c, "half", [&] {
      c.SetTemporaryHome("r", InRegister("d9"));
      literals->CopyLiteral(c, Type("float64"), qi::Value(-1.5), "r", "", {}, 2);
      // fmov between d9 and x0 moves the bits without converting, which is why the driver copies
      // its own -1.5 into an integer with memcpy.
      Raw(c, "fmov", {R("x0"), R("d9")});
    });
    // int[128] -3 as two words into the buffer at x0.
    Define(c, "words", [&] {
      c.SetTemporaryHome("r", Slot(-32));
      // The literal fills 16 bytes from x29 - 32 to x29 - 17. The buffer pointer is kept just
      // below, at x29 - 40, and reloaded afterwards, so it does not depend on which registers the
      // literal uses.
      Raw(c, "str", {R("x0"), M("x29", -40)});
      literals->CopyLiteral(c, ts::NewWideIntegerTypeDescriptor(registry->Arena(), "int128", 128, true,
                                                                ts::DataTypeOrigin::Vorn, registry->Abi()),
                            qi::Value(-3), "r", "", {}, 2);
      // The low word is at the lower address: w[0] becomes 2^64 - 3, and w[1] is all ones because
      // the sign extends through the second word.
      Raw(c, "ldr", {R("x1"), M("x29", -40)});
      Raw(c, "ldr", {R("x2"), M("x29", -32)});
      Raw(c, "str", {R("x2"), M("x1", 0)});
      Raw(c, "ldr", {R("x2"), M("x29", -24)});
      Raw(c, "str", {R("x2"), M("x1", 8)});
    });
  };
  EXPECT_RAN(testing::Run(*registry, options, build,
                          "#include <string.h>\n"
                          "unsigned long narrow(void); unsigned long wide(void); unsigned long half(void);\n"
                          "void words(unsigned long*);\n"
                          "int main(void) {\n"
                          "  CHECK((narrow() & 0xffffffffUL) == 0xfffffffeUL);\n"
                          "  CHECK(wide() == 0xFEDCBA9876543210UL);\n"
                          "  double d = -1.5; unsigned long bits; memcpy(&bits, &d, 8); CHECK(half() == bits);\n"
                          "  unsigned long w[2]; words(w); CHECK(w[0] == (unsigned long)-3 && w[1] == ~0UL);\n"
                          "  return 0;\n}\n"));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
