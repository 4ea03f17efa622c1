// Machine-integer and float arithmetic: generated functions run over tables of edge values at
// every width and signedness, with and without the checked bit, against a C reference; the
// sequences the lowering fixes and its refusals.
#include "holvet/emitter/backend/x86_64/value_test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

using Op = qi::Operation;

// Tests the arithmetic lowering in two ways. The reference tests emit many small functions,
// generate a C driver that calls them by name, and pass when the run reports no problems and exits
// with 0. The others compare the emitted text with expected instructions or expect a particular
// error code. The fake context's Checked, ProvenSafeDivisor and DividendShift steer the lowering.
// An operation's position in this array is its number in the function names and in the driver's
// tables, so the order must agree with the C side.
const Op kBinary[] = {Op::Add, Op::Subtract, Op::Multiply, Op::Divide, Op::Modulo,
                      Op::And, Op::Or,       Op::Xor,      Op::ShiftLeft, Op::ShiftRight};

// Owns the two lowerings under test, one for the operations and one for the failure paths their
// guards lead to. The tests use both through this fixture.
class ArithmeticTest : public SelectorTest {
 protected:
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  // name(a, b) computing the operation; the checked variant keeps a and the result in registers.
  void Binary(FakeContext& c, const std::string& name, Op operation, const TypeDescriptor* type, bool checked) {
    ValueFunction shape;
    // The second operand always goes from rsi to its slot. Only the unchecked variant spills the
    // first operand and returns through a slot, so the two variants together cover slot homes and
    // register homes.
    shape.IntegerArguments = {{"rsi", -16}};
    if (!checked) {
      shape.IntegerArguments.push_back({"rdi", -8});
      shape.ResultSlot = -24;
    }
    c.SetTemporaryHome("a", Slot(-8));
    c.SetTemporaryHome("b", Slot(-16));
    c.SetTemporaryHome("r", Slot(-24));
    c.SetTemporaryHome("ra", InRegister("r8"));
    c.SetTemporaryHome("rr", InRegister("r9"));
    DefineValueFunction(c, *failures, name, shape, [&] {
      // The first argument moves from rdi to its register home before the operation, and the
      // result moves from r9 to rax, the return register, after it.
      if (checked) testing::Raw(c, "mov", {Reg("r8"), Reg("rdi")});
      // The flag is raised only around the operation, so the moves and whatever surrounds the body
      // are emitted with it off.
      c.Checked = checked;
      operations->Arithmetic(c, operation, type, Temp(c, checked ? "ra" : "a", type), Temp(c, "b", type),
                             Temp(c, checked ? "rr" : "r", type), {name + ".l1", name + ".l2", name + ".l3"}, {},
                             7);
      c.Checked = false;
      if (checked) testing::Raw(c, "mov", {Reg("rax"), Reg("r9")});
    });
  }

  std::string Text(const std::function<void(FakeContext&)>& body) {
    return SlotText(*registry, [&](FakeContext& c) {
      body(c);
      // Guards jump to stubs kept apart from the main path; adding them here makes the returned
      // text include both the jumps and their targets.
      failures->InsertPendingGuardStubs(c);
    });
  }
};

// Covers every integer type with ten operations, unchecked and checked. The C driver reaches the
// functions through one pointer table per type and holds them to the C reference.
TEST_F(ArithmeticTest, BinaryIntegerOperationsAgreeWithTheReference) {
  std::vector<std::string> globals;
  std::string declarations;
  for (const IntegerType& t : kIntegers) {
    // The table is indexed by the checked bit first and the operation second, while the names put
    // the operation first: f_int32_2_1 is the checked multiply, found at [1][2].
    std::string table = std::string("static ") + t.c + " (*const fn_" + t.name + "[2][10])(" + t.c + ", " + t.c +
                        ") = {";
    for (int checked = 0; checked < 2; ++checked) {
      table += "{";
      for (int op = 0; op < 10; ++op) {
        std::string name = std::string("f_") + t.name + "_" + std::to_string(op) + "_" + std::to_string(checked);
        globals.push_back(name);
        declarations += std::string(t.c) + " " + name + "(" + t.c + ", " + t.c + ");\n";
        table += name + ",";
      }
      table += "},";
    }
    declarations += table + "};\n";
  }
  testing::Builder build = [&](FakeContext& c) {
    for (const IntegerType& t : kIntegers) {
      for (int checked = 0; checked < 2; ++checked) {
        for (int op = 0; op < 10; ++op) {
          // The name must be spelled exactly as in the declarations above, or the driver will not
          // link to the function.
          Binary(c, std::string("f_") + t.name + "_" + std::to_string(op) + "_" + std::to_string(checked), kBinary[op],
                 Type(t.name), checked == 1);
        }
      }
    }
    // The trampolines are inserted once, after all functions have been defined.
    failures->InsertReasonTrampolines(c);
  };
  // The declarations and tables go ahead of the reference text, and the TEST_BINARY lines that
  // name a type, width and signedness come after both.
  std::string driver = std::string(kChildPrelude) + declarations + backend::testing::kBinaryReference;
  for (const IntegerType& t : kIntegers) {
    driver += std::string("TEST_BINARY(") + t.name + ", " + t.c + ", " + std::to_string(t.width) + ", " +
              (t.isSigned ? "1" : "0") + ")\n";
  }
  driver += "int main(void) {\n";
  for (const IntegerType& t : kIntegers) driver += std::string("  test_") + t.name + "();\n";
  // A mismatch turns into exit status 3, so the status check below is what fails the test; the
  // output says where and is cut to 4000 characters.
  driver += "  return bad ? 3 : 0;\n}\n";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

// Runs negate, not and odd over the integer types, plus one pointer-offset function, in a single
// program. The list of functions is gathered first, so that the driver's declarations and the
// emitted code come from the same names.
TEST_F(ArithmeticTest, UnaryIntegerOperationsAndPointerOffsets) {
  struct Unary {
    std::string name;
    Op operation;
    const IntegerType* type;
    bool checked;
  };
  std::vector<Unary> functions;
  std::vector<std::string> globals = {"offset"};
  std::string driver = kChildPrelude;
  for (const IntegerType& t : kIntegers) {
    for (auto [operation, tag] : {std::pair{Op::Negate, "neg"}, {Op::Not, "not"}, {Op::Odd, "odd"}}) {
      // The lowering refuses to negate unsigned types, so no function is made for them; the
      // Refusals test covers that case.
      if (operation == Op::Negate && !t.isSigned) continue;
      for (int checked = 0; checked < 2; ++checked) {
        std::string name = std::string(tag) + "_" + t.name + "_" + std::to_string(checked);
        // The address is that of the element in kIntegers, which holds only because the loop binds
        // t by reference; a copy would be gone before the builder runs.
        functions.push_back({name, operation, &t, checked == 1});
        globals.push_back(name);
        driver += std::string(operation == Op::Odd ? "uint8_t" : t.c) + " " + name + "(" + t.c + ");\n";
      }
    }
  }
  testing::Builder build = [&](FakeContext& c) {
    c.SetTemporaryHome("a", Slot(-8));
    c.SetTemporaryHome("b", Slot(-16));
    c.SetTemporaryHome("r", Slot(-24));
    ValueFunction one;
    // One shape serves both kinds of function. The unary ones ignore the second argument, which
    // only the offset function reads.
    one.IntegerArguments = {{"rdi", -8}, {"rsi", -16}};
    one.ResultSlot = -24;
    for (const Unary& u : functions) {
      const TypeDescriptor* type = Type(u.type->name);
      // Odd answers with a bool whatever its operand type, which matches the uint8_t return type
      // declared to C.
      const TypeDescriptor* result = u.operation == Op::Odd ? Type("bool") : type;
      DefineValueFunction(c, *failures, u.name, one, [&] {
        c.Checked = u.checked;
        operations->UnaryArithmetic(c, u.operation, type, Temp(c, "a", type), Temp(c, "r", result), {u.name + ".l"},
                                    {}, 3);
        c.Checked = false;
      });
    }
    DefineValueFunction(c, *failures, "offset", one, [&] {
      operations->PointerOffset(c, Type("uint64"), Type("int64"), "a", "b", "r", {}, 4);
    });
    failures->InsertReasonTrampolines(c);
  };
  driver += R"(
const char *offset(const char *p, int64_t k);
int main(void) {
)";
  driver += backend::testing::kUnaryChecks;
  // The second check passes a negative offset: starting at 5 and adding -2 must arrive at 3, which
  // shows that the addition wraps as a signed step and counts bytes.
  driver += R"(  const char text[] = "abcdef";
  CHECK(offset(text, 4) == text + 4 && offset(text + 5, -2) == text + 3);
  return 0;
}
)";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
}

// Covers the four float operations in both sizes, unchecked and checked, and an unchecked negation
// of each size. A name such as g_float32_3_1 stands for the checked float32 division.
TEST_F(ArithmeticTest, FloatOperationsAgreeWithTheReference) {
  std::vector<std::string> globals;
  for (const char* type : {"float64", "float32"}) {
    for (int op = 0; op < 4; ++op) {
      for (int checked = 0; checked < 2; ++checked) {
        globals.push_back(std::string("g_") + type + "_" + std::to_string(op) + "_" + std::to_string(checked));
      }
    }
    globals.push_back(std::string("neg_") + type);
  }
  // These positions are the operation numbers in the names, so their order is fixed, as it is for
  // the integer array.
  const Op ops[] = {Op::Add, Op::Subtract, Op::Multiply, Op::Divide};
  testing::Builder build = [&](FakeContext& c) {
    c.SetTemporaryHome("a", Slot(-8));
    c.SetTemporaryHome("b", Slot(-16));
    c.SetTemporaryHome("r", Slot(-24));
    c.SetTemporaryHome("x", InRegister("xmm9"));
    ValueFunction two;
    two.FloatArguments = {{"xmm0", -8}, {"xmm1", -16}};
    two.ResultSlot = -24;
    two.FloatResult = true;
    for (const char* type : {"float64", "float32"}) {
      for (int op = 0; op < 4; ++op) {
        for (int checked = 0; checked < 2; ++checked) {
          std::string name = std::string("g_") + type + "_" + std::to_string(op) + "_" + std::to_string(checked);
          DefineValueFunction(c, *failures, name, two, [&] {
            c.Checked = checked == 1;
            // The checked variants leave their result in a register home.
            operations->Arithmetic(c, ops[op], Type(type), Temp(c, "a", Type(type)), Temp(c, "b", Type(type)),
                                   Temp(c, checked ? "x" : "r", Type(type)), {"1", "2", "3"}, {}, 5);
            // The function returns what lies in the slot at -24, so the value in xmm9 has to be
            // copied there. Moving 64 bits also serves float32, whose value is in the low 32.
            if (checked) testing::Raw(c, "movsd", {Mem("rbp", 64, -24), Reg("xmm9")});
            c.Checked = false;
          });
        }
      }
      std::string name = std::string("neg_") + type;
      DefineValueFunction(c, *failures, name, two, [&] {
        operations->UnaryArithmetic(c, Op::Negate, Type(type), Temp(c, "a", Type(type)), Temp(c, "r", Type(type)),
                                    {"1"}, {}, 6);
      });
    }
    failures->InsertReasonTrampolines(c);
  };
  std::string driver = std::string(kChildPrelude) + R"(
#include <math.h>
)" + std::string(backend::testing::kFloatDeclarations) + R"()" + std::string(backend::testing::kFloatReference) + R"(
TEST_FLOAT(double, float64, 1e308)
TEST_FLOAT(float, float32, 3e38f)
int main(void) {
  test_float64();
  test_float32();
  return bad ? 3 : 0;
}
)";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
  // The VEX-encoded forms, such as vaddsd, start with a v. Finding none at the start of a line
  // shows that the code stays with the SSE2 forms.
  for (const auto& line : Lines(outcome.Text)) EXPECT_NE(line.rfind("v", 0), 0u) << line;
}

// Pins down sequences that a run by value cannot tell apart, such as a guard left out or a divide
// replaced by a shift. With the fake context A is r10 and B is r11, and the slots of a, b and r
// are at -8, -16 and -24.
TEST_F(ArithmeticTest, FixedSequences) {
  // A divisor proven neither 0 nor -1 needs no guard.
  std::string safe = Text([&](FakeContext& c) {
    c.ProvenSafeDivisor = true;
    operations->Arithmetic(c, Op::Divide, Type("int64"), Temp(c, "a", Type("int64")), Temp(c, "b", Type("int64")),
                           Temp(c, "r", Type("int64")), {"1", "2", "3"}, {}, 1);
  });
  EXPECT_TRUE(HasSequence(safe, {"mov r11, qword ptr [rbp-16]", "mov rax, r10", "cqo", "idiv r11", "mov r10, rax",
                                 "mov qword ptr [rbp-24], r10"}))
      << safe;
  EXPECT_EQ(Count(safe, "cmp r11, 0"), 0);
  std::string guarded = Text([&](FakeContext& c) {
    operations->Arithmetic(c, Op::Modulo, Type("int64"), Temp(c, "a", Type("int64")), Temp(c, "b", Type("int64")),
                           Temp(c, "r", Type("int64")), {"L1", "L2", "L3"}, {}, 1);
  });
  // The lowering names the condition that passes, jne, and the guard prints its opposite, je, to
  // the cold stub. The last lines show B being set back to -1 between the comparison and its jump.
  EXPECT_TRUE(HasSequence(guarded, {"cmp r11, 0", "je .Lguard.cold.1", "cmp r11, -1", "jne .LL3",
                                    "movabs r11, -9223372036854775808", "cmp r10, r11", "mov r11, -1", "jne .LL2"}))
      << guarded;
  // Both internal labels sit on the nop ahead of the division, so either jump still performs it.
  EXPECT_TRUE(HasSequence(guarded, {".LL2:", ".LL3:", "nop", "mov rax, r10", "cqo", "idiv r11", "mov r10, rdx"}))
      << guarded;
  // A divisor 2^k of a dividend proven non-negative: no second load and no divide.
  for (auto [operation, k, line] : {std::tuple{Op::Divide, 3, "shr r10, 3"}, {Op::Modulo, 3, "and r10, 7"},
                                    {Op::Modulo, 31, "and r10, 2147483647"}, {Op::Modulo, 32, "idiv r11"}}) {
    std::string text = Text([&](FakeContext& c) {
      c.DividendShift = k;
      operations->Arithmetic(c, operation, Type("int32"), Temp(c, "a", Type("int32")), Temp(c, "b", Type("int32")),
                             Temp(c, "r", Type("int32")), {"1", "2", "3"}, {}, 1);
    });
    EXPECT_EQ(Count(text, line), 1) << text;
    // The divisor is loaded only when a real divide remains, which is the case of k = 32 alone.
    EXPECT_EQ(Count(text, "movsxd r11, dword ptr [rbp-16]"), k == 32 ? 1 : 0) << text;
  }
  // Unsigned division never takes the shift form.
  std::string unsignedShift = Text([&](FakeContext& c) {
    // The shift is offered by the context, but the unsigned path does not ask for it.
    c.DividendShift = 3;
    operations->Arithmetic(c, Op::Divide, Type("uint32"), Temp(c, "a", Type("uint32")), Temp(c, "b", Type("uint32")),
                           Temp(c, "r", Type("uint32")), {"1", "2", "3"}, {}, 1);
  });
  EXPECT_TRUE(HasSequence(unsignedShift, {"mov rax, r10", "xor rdx, rdx", "div r11"})) << unsignedShift;
  // Checked: the guards of add by width and signedness, and the wide product's test.
  struct Guarded {
    const char* type;
    Op operation;
    std::vector<std::string> lines;
  };
  // The four cases show the kinds of check: the overflow flag for int64, sign-extending the low
  // half and comparing for int32, the carry flag for uint64, and the high half of the product for
  // the multiply.
  for (const Guarded& g : {Guarded{"int64", Op::Add, {"add r10, r11", "jo .Lguard.cold.1"}},
                           Guarded{"int32", Op::Add, {"add r10, r11", "movsxd r11, r10d", "cmp r11, r10"}},
                           Guarded{"uint64", Op::Add, {"add r10, r11", "jb .Lguard.cold.1"}},
                           Guarded{"uint64", Op::Multiply, {"mul r11", "cmp rdx, 0", "jne .Lguard.cold.1"}}}) {
    std::string text = Text([&](FakeContext& c) {
      c.Checked = true;
      const TypeDescriptor* t = Type(g.type);
      operations->Arithmetic(c, g.operation, t, Temp(c, "a", t), Temp(c, "b", t), Temp(c, "r", t), {"1", "2", "3"},
                             {}, 1);
    });
    EXPECT_TRUE(HasSequence(text, g.lines)) << text;
  }
  // odd of a register-held int64.
  std::string odd = Text([&](FakeContext& c) {
    c.SetTemporaryHome("q", InRegister("rbx"));
    c.SetTemporaryHome("o", InRegister("r12"));
    operations->UnaryArithmetic(c, Op::Odd, Type("int64"), Temp(c, "q", Type("int64")), Temp(c, "o", Type("bool")),
                                {}, {}, 1);
  });
  // The result goes straight into the low byte of its register home, with no move in between.
  EXPECT_TRUE(HasSequence(odd, {"mov r10, rbx", "test r10, 1", "setnz r12b"})) << odd;
  // Floats compute in F with the SSE2 forms and end with a move to the home.
  std::string xmm = Text([&](FakeContext& c) {
    c.SetTemporaryHome("x", InRegister("xmm9"));
    operations->Arithmetic(c, Op::Add, Type("float64"), Temp(c, "a", Type("float64")),
                           Temp(c, "b", Type("float64")), Temp(c, "x", Type("float64")), {}, {"here"}, 1);
  });
  // The caller's label goes on the first instruction of the operation. No internal labels are
  // passed, since the float path never asks for them.
  EXPECT_TRUE(HasSequence(xmm, {".Lhere:", "movsd xmm0, qword ptr [rbp-8]", "movsd xmm1, qword ptr [rbp-16]",
                                "addsd xmm0, xmm1", "movsd xmm9, xmm0"}))
      << xmm;
  std::string slot = Text([&](FakeContext& c) {
    c.Checked = true;
    operations->Arithmetic(c, Op::Divide, Type("float32"), Temp(c, "a", Type("float32")),
                           Temp(c, "b", Type("float32")), Temp(c, "r", Type("float32")), {}, {}, 1);
  });
  // The jump for a zero divisor must stand before the division it protects.
  EXPECT_TRUE(HasSequence(slot, {"je .Lguard.cold.1", "divss xmm0, xmm1"})) << slot;
  EXPECT_TRUE(HasSequence(slot, {"movss dword ptr [rbp-24], xmm0"})) << slot;
}

// Each case hands the lowering something it cannot translate and expects the error code raised for
// it: 22033 for an operand type of a unary operation, 22031 for one of a binary operation or
// pointer offset, and 22004 for an operation not known there.
TEST_F(ArithmeticTest, Refusals) {
  struct Case {
    std::function<void(FakeContext&)> lower;
    int code;
  };
  const Case cases[] = {
      {[&](FakeContext& c) {
         operations->UnaryArithmetic(c, Op::Negate, Type("uint8"), Temp(c, "a", Type("uint8")),
                                     Temp(c, "r", Type("uint8")), {"1"}, {}, 1);
       },
       22033},
      {[&](FakeContext& c) {
         operations->UnaryArithmetic(c, Op::Odd, Type("float64"), Temp(c, "a", Type("float64")),
                                     Temp(c, "r", Type("bool")), {"1"}, {}, 1);
       },
       22033},
      {[&](FakeContext& c) {
         // Bool is a primitive type, so it passes the first test and is turned away by its kind.
         operations->Arithmetic(c, Op::Add, Type("bool"), Temp(c, "a", Type("bool")), Temp(c, "b", Type("bool")),
                                Temp(c, "r", Type("bool")), {"1", "2", "3"}, {}, 1);
       },
       22031},
      {[&](FakeContext& c) {
         // Float64 is itself a supported type; the refusal comes from the float sequence, which
         // has no instruction for modulo.
         operations->Arithmetic(c, Op::Modulo, Type("float64"), Temp(c, "a", Type("float64")),
                                Temp(c, "b", Type("float64")), Temp(c, "r", Type("float64")), {"1", "2", "3"}, {}, 1);
       },
       22031},
      {[&](FakeContext& c) { operations->PointerOffset(c, Type("uint64"), Type("int32"), "a", "b", "r", {}, 1); },
       22031},
      {[&](FakeContext& c) {
         // The type is fine here and the operation is not: Add takes two operands, so the unary
         // switch reaches its default branch.
         operations->UnaryArithmetic(c, Op::Add, Type("int8"), Temp(c, "a", Type("int8")), Temp(c, "r", Type("int8")),
                                     {}, {}, 1);
       },
       22004},
  };
  for (const Case& k : cases) {
    // Building the text is enough to trigger the refusal, so nothing is assembled or run.
    Raised raised = Catch([&] { Text(k.lower); });
    EXPECT_EQ(raised.code, k.code) << raised.text;
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
