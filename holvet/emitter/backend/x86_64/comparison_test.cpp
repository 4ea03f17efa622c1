// Comparisons: every scalar type and operation against C, strings with embedded U+0000 through
// the runtime's compare, bitsets byte by byte, the fixed float and string sequences, and the
// refusals.
#include "holvet/emitter/backend/x86_64/value_test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

using Op = qi::Operation;
// An operation's position here is its number in the generated names and in each six-entry cmp_
// table of the driver, so cmp_int8_2 is Less on int8. The loops in ScalarsAgreeWithC count to 6 by
// hand and have to change together with this list.
const Op kComparisons[] = {Op::Equal, Op::NotEqual, Op::Less, Op::LessEqual, Op::Greater, Op::GreaterEqual};

// One scalar type seen from both sides: name is looked up with Type() and also spliced into C
// identifiers, c is the type in the driver's prototypes, and floating selects the xmm argument
// registers instead of the integer ones.
struct Scalar {
  const char* name;
  const char* c;
  bool floating;
};
// On the C side bool travels as uint8_t and unicode as int32_t. Twelve types with six operations
// each make 72 generated functions.
const Scalar kScalars[] = {{"int8", "int8_t", false},     {"int16", "int16_t", false}, {"int32", "int32_t", false},
                           {"int64", "int64_t", false},   {"uint8", "uint8_t", false}, {"uint16", "uint16_t", false},
                           {"uint32", "uint32_t", false}, {"uint64", "uint64_t", false}, {"bool", "uint8_t", false},
                           {"unicode", "int32_t", false}, {"float64", "double", true}, {"float32", "float", true}};

class ComparisonTest : public SelectorTest {
 protected:
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  // The width is in bits and also forms the name, so Bitset(128) is B128. The descriptor is built
  // in the registry's arena, and the tests hold it by plain pointer without freeing it.
  const TypeDescriptor* Bitset(std::int64_t width) const {
    return ts::NewBitsetTypeDescriptor(registry->Arena(), "B" + std::to_string(width), width,
                                       ts::DataTypeOrigin::Vorn, registry->Abi());
  }
  // Lowers without running anything, for the tests that look only at the emitted text or at the
  // failure raised. The expected sequences show the homes it supplies: a at rbp-8, b at rbp-16 and
  // r at rbp-24.
  std::string Text(const std::function<void(FakeContext&)>& body) { return SlotText(*registry, body); }
};

TEST_F(ComparisonTest, ScalarsAgreeWithC) {
  std::vector<std::string> globals;
  std::string driver = std::string(kChildPrelude) + "#include <math.h>\nstatic int bad;\n";
  for (const Scalar& s : kScalars) {
    // The table's text is collected apart from the driver and added after the six prototypes,
    // because its initializer names functions that C must have seen declared. For int8 it becomes
    // cmp_int8[6] = {cmp_int8_0, ..., cmp_int8_5,}, where the trailing comma is legal.
    std::string table = std::string("static uint8_t (*const cmp_") + s.name + "[6])(" + s.c + ", " + s.c + ") = {";
    for (int op = 0; op < 6; ++op) {
      std::string name = std::string("cmp_") + s.name + "_" + std::to_string(op);
      globals.push_back(name);
      driver += std::string("uint8_t ") + name + "(" + s.c + ", " + s.c + ");\n";
      table += name + ",";
    }
    driver += table + "};\n";
  }
  testing::Builder build = [&](FakeContext& c) {
    // These offsets repeat those in the function shape below: the arguments are saved at -8 and
    // -16, the comparison reads them there as a and b, and the result is taken from r at -24.
    // Changing one side alone would make the comparison read the wrong slots.
    c.SetTemporaryHome("a", Slot(-8));
    c.SetTemporaryHome("b", Slot(-16));
    c.SetTemporaryHome("r", Slot(-24));
    c.SetTemporaryHome("ra", InRegister("r8"));
    c.SetTemporaryHome("rf", InRegister("xmm5"));
    for (const Scalar& s : kScalars) {
      for (int op = 0; op < 6; ++op) {
        ValueFunction shape;
        if (s.floating) {
          // The System V convention passes the first two floating arguments in xmm0 and xmm1, and
          // the first two integer ones in rdi and rsi.
          shape.FloatArguments = {{"xmm0", -8}, {"xmm1", -16}};
        } else {
          shape.IntegerArguments = {{"rdi", -8}, {"rsi", -16}};
        }
        shape.ResultSlot = -24;
        std::string name = std::string("cmp_") + s.name + "_" + std::to_string(op);
        const TypeDescriptor* t = Type(s.name);
        // Odd operations read their first operand from a register home.
        bool inRegister = op % 2 == 1;
        // The body captures the loop variables by reference, so it has to run before
        // DefineValueFunction returns; kept for later, it would refer to dead locals.
        DefineValueFunction(c, *failures, name, shape, [&] {
          // The whole 8-byte slot is copied whatever the type's width. For float32 movsd therefore
          // brings the value in the low four bytes along with the four bytes above it, and the
          // comparison must use only the part that belongs to its type.
          if (inRegister) testing::Raw(c, s.floating ? "movsd" : "mov", {s.floating ? Reg("xmm5") : Reg("r8"),
                                                                          Mem("rbp", 64, -8)});
          // Operations 1, 3 and 5 (NotEqual, LessEqual, GreaterEqual) take the first operand from
          // r8 or xmm5, the others from its slot. The second operand stays in memory throughout.
          // Scalars need no local labels, so that list is empty.
          operations->Comparison(c, kComparisons[op], t, Temp(c, inRegister ? (s.floating ? "rf" : "ra") : "a", t),
                                 Temp(c, "b", t), Temp(c, "r", Type("bool")), {}, {}, 2);
        });
      }
    }
  };
  driver += R"(
)" + std::string(backend::testing::kScalarComparisonReference) + R"()";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  // The output is cut at 4000 characters, since one broken rule can fail for many types and value
  // pairs at once.
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

TEST_F(ComparisonTest, StringsAndBitsets) {
  // 128 bits are two qwords, matching the uint64_t[2] arrays in the driver and the 16 bytes
  // between the homes of x and y.
  const TypeDescriptor* bits = Bitset(128);
  const TypeDescriptor* none = Bitset(0);
  testing::Builder build = [&](FakeContext& c) {
    // x covers rbp-32 to rbp-17 and y covers rbp-48 to rbp-33. A string keeps its data pointer in
    // the lower qword and its length in the upper one, so x's length is at -24 and y's at -40.
    c.SetTemporaryHome("x", Slot(-32));
    c.SetTemporaryHome("y", Slot(-48));
    c.SetTemporaryHome("r", Slot(-56));
    ValueFunction strings;
    // Each C pair of pointer and length arrives in two registers and is saved straight into the
    // two halves of a string home, which needs no further copying.
    strings.IntegerArguments = {{"rdi", -32}, {"rsi", -24}, {"rdx", -48}, {"rcx", -40}};
    strings.ResultSlot = -56;
    // Operation and name are copied into the lambda by explicit captures, because structured
    // bindings cannot be captured implicitly before C++20.
    for (auto [name, operation] : {std::pair{"string_equal", Op::Equal}, {"string_not_equal", Op::NotEqual}}) {
      DefineValueFunction(c, *failures, name, strings, [&, operation = operation, name = name] {
        // The result is one byte: clear its whole word first, as the qword read below sees all of it.
        testing::Raw(c, "mov", {Mem("rbp", 64, -56), Imm32(0)});
        // A value kept in r8 and r9 across the runtime's compare survives it.
        testing::Raw(c, "mov", {Reg("r8"), Imm32(11)});
        testing::Raw(c, "mov", {Reg("r9"), Imm32(12)});
        // Both string functions are in one unit, so their local labels carry the function's name;
        // plain l0 and l1 would be defined twice.
        operations->Comparison(c, operation, String(), Temp(c, "x", String()), Temp(c, "y", String()),
                               Temp(c, "r", Type("bool")), {std::string(name) + ".l0", std::string(name) + ".l1"}, {},
                               3);
        // The sum is 11 + 12 = 23 only if both registers outlived the call. Shifted left by 8 it
        // sits just above the result byte, so a true comparison returns 23 * 256 + 1 = 5889. The C
        // convention lets a callee destroy r8 and r9, so this checks a stronger promise of the
        // runtime's compare.
        testing::Raw(c, "add", {Reg("r8"), Reg("r9")});
        testing::Raw(c, "shl", {Reg("r8"), Imm32(8)});
        testing::Raw(c, "or", {Mem("rbp", 64, -56), Reg("r8")});
      });
    }
    ValueFunction sets;
    // Sets come in as pointers, saved at -8 and -16, which is clear of the homes of x and y.
    sets.IntegerArguments = {{"rdi", -8}, {"rsi", -16}};
    sets.ResultSlot = -56;
    for (auto [name, operation] : {std::pair{"set_equal", Op::Equal}, {"set_not_equal", Op::NotEqual}}) {
      DefineValueFunction(c, *failures, name, sets, [&, operation = operation] {
        // The comparison expects the set's 16 bytes in the home itself, so they are copied from
        // behind the pointer: the first qword to -32, the second to -24.
        testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -8)});
        testing::Raw(c, "mov", {Reg("rcx"), Mem("rax", 64, 0)});
        testing::Raw(c, "mov", {Mem("rbp", 64, -32), Reg("rcx")});
        testing::Raw(c, "mov", {Reg("rcx"), Mem("rax", 64, 8)});
        testing::Raw(c, "mov", {Mem("rbp", 64, -24), Reg("rcx")});
        // The second set goes to y in the same way, at -48 and -40.
        testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -16)});
        testing::Raw(c, "mov", {Reg("rcx"), Mem("rax", 64, 0)});
        testing::Raw(c, "mov", {Mem("rbp", 64, -48), Reg("rcx")});
        testing::Raw(c, "mov", {Reg("rcx"), Mem("rax", 64, 8)});
        testing::Raw(c, "mov", {Mem("rbp", 64, -40), Reg("rcx")});
        testing::Raw(c, "mov", {Mem("rbp", 64, -56), Imm32(0)});
        operations->Comparison(c, operation, bits, Temp(c, "x", bits), Temp(c, "y", bits), Temp(c, "r", Type("bool")),
                               {}, {}, 4);
      });
    }
    for (auto [name, operation] : {std::pair{"empty_equal", Op::Equal}, {"empty_not_equal", Op::NotEqual}}) {
      // Neither x nor y is filled here. A set of width 0 has no bytes to compare, so the answer
      // must come from the operation alone: 1 for Equal, 0 for NotEqual.
      DefineValueFunction(c, *failures, name, sets, [&, operation = operation] {
        // Besides clearing the slot, this store marks where the comparison begins in the sequence
        // checked at the end of the test.
        testing::Raw(c, "mov", {Mem("rbp", 64, -56), Imm32(0)});
        operations->Comparison(c, operation, none, Temp(c, "x", none), Temp(c, "y", none), Temp(c, "r", Type("bool")),
                               {}, {}, 5);
      });
    }
  };
  // The strings a and b differ only after their zero byte, which a compare that stops at a
  // terminator would miss. The sets s and u share their first qword, 5, and differ only in the
  // second, so stopping after eight bytes would call them equal. The empty sets are passed s and
  // u, which differ, and must still come out equal.
  std::string driver = R"(
uint64_t string_equal(const char *, uint64_t, const char *, uint64_t);
uint64_t string_not_equal(const char *, uint64_t, const char *, uint64_t);
uint8_t set_equal(const uint64_t *, const uint64_t *);
uint8_t set_not_equal(const uint64_t *, const uint64_t *);
uint8_t empty_equal(const uint64_t *, const uint64_t *);
uint8_t empty_not_equal(const uint64_t *, const uint64_t *);
int main(void) {
  const char a[] = {'a', 0, 'b'}, b[] = {'a', 0, 'c'}, a2[] = {'a', 0, 'b'};
  /* The result byte, with r8 + r9 = 23 kept across the call above it. */
  CHECK(string_equal(a, 3, a2, 3) == (23 << 8 | 1));
  CHECK(string_equal(a, 3, b, 3) == (23 << 8 | 0));
  CHECK(string_not_equal(a, 3, b, 3) == (23 << 8 | 1));
  CHECK(string_not_equal(a, 3, a2, 3) == (23 << 8 | 0));
  CHECK(string_equal("ab", 2, "abc", 3) == (23 << 8 | 0));
  CHECK(string_not_equal("ab", 2, "abc", 3) == (23 << 8 | 1));
  CHECK(string_equal("", 0, "", 0) == (23 << 8 | 1));
  const uint64_t s[2] = {5, 1ull << 63}, t[2] = {5, 1ull << 63}, u[2] = {5, 1};
  CHECK(set_equal(s, t) == 1 && set_equal(s, u) == 0 && set_not_equal(s, u) == 1 && set_not_equal(s, t) == 0);
  CHECK(empty_equal(s, u) == 1 && empty_not_equal(s, u) == 0);
  return 0;
}
)";
  testing::Outcome outcome =
      testing::Run(*registry,
                   Options({"string_equal", "string_not_equal", "set_equal", "set_not_equal", "empty_equal",
                            "empty_not_equal"}),
                   build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  // The empty bitset's comparison is its one store.
  EXPECT_TRUE(HasSequence(outcome.Text, {"mov qword ptr [rbp-56], 0", "mov byte ptr [rbp-56], 1", "mov rax, qword ptr [rbp-56]"}))
      << outcome.Text;
}

TEST_F(ComparisonTest, FixedSequences) {
  std::string less = Text([&](FakeContext& c) {
    operations->Comparison(c, Op::Less, Type("float64"), Temp(c, "a", Type("float64")), Temp(c, "b", Type("float64")),
                           Temp(c, "r", Type("bool")), {}, {}, 1);
  });
  // Less is tested as b above a, with the operands swapped. An unordered ucomisd sets the carry
  // flag, and seta needs it clear, so a NaN gives 0 without a separate parity check; setb on the
  // unswapped order would give 1. With a = 1 and b = 2, 2 is above 1 and the byte becomes 1.
  EXPECT_TRUE(HasSequence(less, {"movsd xmm0, qword ptr [rbp-8]", "movsd xmm1, qword ptr [rbp-16]",
                                 "ucomisd xmm1, xmm0", "seta byte ptr [rbp-24]"}))
      << less;
  std::string text = Text([&](FakeContext& c) {
    c.SetTemporaryHome("x", Slot(-48));
    c.SetTemporaryHome("y", Slot(-64));
    operations->Comparison(c, Op::NotEqual, String(), Temp(c, "x", String()), Temp(c, "y", String()),
                           Temp(c, "r", Type("bool")), {"L0", "L1"}, {}, 1);
  });
  // The lengths are compared first. If they differ, as with 2 and 3, control goes to .LL0, which
  // stores 1 because the strings are not equal, and the runtime is not called. With equal lengths
  // the call answers whether the contents are equal, and xor turns that into the answer for
  // NotEqual. The nop gives .LL1 an instruction to stand on.
  EXPECT_TRUE(HasSequence(text, {"mov r10, qword ptr [rbp-40]", "mov r11, qword ptr [rbp-56]", "cmp r10, r11",
                                 "jne .LL0", "mov rdi, qword ptr [rbp-48]", "mov rsi, qword ptr [rbp-64]",
                                 "mov rdx, r10", "call rt.string_compare", "xor eax, 1", "mov byte ptr [rbp-24], al",
                                 "jmp .LL1", ".LL0:", "mov byte ptr [rbp-24], 1", ".LL1:", "nop"}))
      << text;
}

TEST_F(ComparisonTest, Refusals) {
  const TypeDescriptor* bits = Bitset(64);
  // Each case lowers one comparison that must raise, and code is the failure number expected from
  // it.
  struct Case {
    std::function<void(FakeContext&)> lower;
    int code;
  };
  const Case cases[] = {
      {[&](FakeContext& c) {
         // Equal and NotEqual work on bitsets, so it is the ordering that is refused here.
         operations->Comparison(c, Op::Less, bits, Temp(c, "a", bits), Temp(c, "b", bits),
                                Temp(c, "r", Type("bool")), {}, {}, 1);
       },
       22036},
      {[&](FakeContext& c) {
         // A string takes two qwords, and a home in the single register rbx cannot hold both.
         // Labels are supplied, so their absence cannot be the cause.
         c.SetTemporaryHome("s", InRegister("rbx"));
         operations->Comparison(c, Op::Equal, String(), Temp(c, "s", String()), Temp(c, "b", String()),
                                Temp(c, "r", Type("bool")), {"0", "1"}, {}, 1);
       },
       25003},
      {[&](FakeContext& c) {
         // Here the operation is plain Equal, so the refusal comes from the pointer type.
         const TypeDescriptor* p = Pointer(Type("int8"));
         operations->Comparison(c, Op::Equal, p, Temp(c, "a", p), Temp(c, "b", p), Temp(c, "r", Type("bool")), {}, {},
                                1);
       },
       22035},
  };
  for (const Case& k : cases) EXPECT_EQ(Catch([&] { Text(k.lower); }).code, k.code);
}

// Under UTF-32 the runtime compares whole code units; U+0000 is one of them.
TEST_F(ComparisonTest, Utf32StringsCompareEveryCodePoint) {
  testing::Builder build = [&](FakeContext& c) {
    c.SetTemporaryHome("x", Slot(-32));
    c.SetTemporaryHome("y", Slot(-48));
    c.SetTemporaryHome("r", Slot(-56));
    ValueFunction strings;
    strings.IntegerArguments = {{"rdi", -32}, {"rsi", -24}, {"rdx", -48}, {"rcx", -40}};
    strings.ResultSlot = -56;
    DefineValueFunction(c, *failures, "string_equal", strings, [&] {
      // The driver declares the result as uint64_t, so bytes left over above the stored result
      // byte would break the checks against 1 and 0.
      testing::Raw(c, "mov", {Mem("rbp", 64, -56), Imm32(0)});
      operations->Comparison(c, Op::Equal, String(), Temp(c, "x", String()), Temp(c, "y", String()),
                             Temp(c, "r", Type("bool")), {"e.l0", "e.l1"}, {}, 3);
    });
  };
  testing::ContextOptions options = Options({"string_equal"});
  // The encoding is the one option that differs from the run in StringsAndBitsets; the lowering
  // call has the same form.
  options.Encoding = ostel::platform::StringEncoding::Utf32;
  // Lengths count code units, so 3 means 12 bytes. A compare of only 3 bytes would stay within the
  // first unit and call a and b equal, though their third units differ. The wide pair differs only
  // in its last unit, 0x10FFFF against 0x10FFFE.
  testing::Outcome outcome = testing::Run(*registry, options, build, R"(
uint64_t string_equal(const uint32_t *, uint64_t, const uint32_t *, uint64_t);
int main(void) {
  const uint32_t a[] = {'a', 0, 'b'}, b[] = {'a', 0, 'c'}, a2[] = {'a', 0, 'b'}, wide[] = {0x1F600, 0, 0x10FFFF};
  const uint32_t wide2[] = {0x1F600, 0, 0x10FFFE};
  CHECK(string_equal(a, 3, a2, 3) == 1 && string_equal(a, 3, b, 3) == 0);
  CHECK(string_equal(wide, 3, wide, 3) == 1 && string_equal(wide, 3, wide2, 3) == 0);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
