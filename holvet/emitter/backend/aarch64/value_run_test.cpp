// The value lowerings run under the emulator: generated functions called from C over the shared
// tables of edge values, at every width and signedness, with and without the checked bits, with
// operands and results in frame slots and in register homes.
#include "holvet/emitter/backend/aarch64/test_util.h"
#include "holvet/emitter/backend/physical/physical.h"
#include "holvet/emitter/backend/testing/conversion_rows.h"
#include "holvet/emitter/backend/testing/value_rows.h"
#include "holvet/emitter/backend/testing/wide_reference.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using backend::testing::IntegerType;
using backend::testing::kChildPrelude;
using backend::testing::kIntegers;
using QOp = qi::Operation;

// The position in this array is the operation's number in the generated names
// f_<type>_<op>_<checked> and in the driver's tables. Reordering it changes which operation the C
// reference meets under a given number, and the loops over it count to 10.
const QOp kBinary[] = {QOp::Add, QOp::Subtract, QOp::Multiply, QOp::Divide, QOp::Modulo,
                       QOp::And, QOp::Or,       QOp::Xor,      QOp::ShiftLeft, QOp::ShiftRight};

// A test lowers a set of functions with Define, builds a C driver that declares and calls them,
// and hands both to RunAll. The assertions then look at the exit status and the output of the
// emulated program, so what counts is the computed value and not the instructions chosen.
class ValueRunTest : public SelectorTest {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a machine without the tools
    // reports a skip and not a failure.
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }

  static const qi::Address* Temp(FakeContext& c, const std::string& name, const TypeDescriptor* type, Home home) {
    // An operand has to be known in two places before it is lowered: the symbol table, which gives
    // its type, and the context, which gives its home. Names such as a and r are used again in one
    // function after another, so the home is set anew on each use.
    c.Symbols().Insert(name, qi::NewSymbol(name, qi::EntryKind::Temporary, type));
    c.SetTemporaryHome(name, home);
    return qi::NewTemporaryAddress(c.Symbols().Memory(), name, type);
  }
  // The argument registers into the homes, each value of its own type.
  static void Arguments(FakeContext& c, const std::vector<std::tuple<const TypeDescriptor*, AReg, Home>>& homes) {
    // This emitter carries no labels and no source location. It belongs to the test's own glue,
    // not to the operation under test.
    boundaryEmitter e(c.Unit(), &c, {}, nullptr, 0);
    for (const auto& [type, reg, home] : homes) {
      // Floating arguments arrive in the view that matches their width: a float32 has size 4,
      // which makes 32 bits and selects s0 rather than d0. Integer registers are passed on in
      // their 64-bit name, and the store picks its width from the type.
      const AReg r = IsFloating(reg) ? registerWithSize(reg, 8 * type->Size()) : reg;
      ASSERT_TRUE(emitStoreScalarToHome(e, type, r, home));
    }
  }
  // The home's value into x0 or d0 (for a narrow integer, its whole 32-bit view).
  static void Result(FakeContext& c, const TypeDescriptor* type, const Home& home) {
    boundaryEmitter e(c.Unit(), &c, {}, nullptr, 0);
    const bool floating = type->IsFractional();
    // The C caller expects a float in s0 and a double in d0, so the view follows the type here
    // too. Loading with the same type as memory and transport means that no conversion is added to
    // the result being tested.
    const AReg r = floating ? registerWithSize(AReg::D0, 8 * type->Size()) : AReg::X0;
    ASSERT_TRUE(emitLoadScalarAsTransportFromHome(e, type, type, r, home));
  }
  // A C-callable function with 64 bytes of homes below the frame record; its guard stubs follow it.
  void Define(FakeContext& c, const std::string& name, const std::function<void()>& body, std::int64_t frame = 96) {
    // The declared signature has no parameters. The bodies pick the C arguments out of their
    // registers themselves, directly after the prologue, and so depend on the prologue leaving the
    // argument registers intact.
    DeclareFunction(c, name, Function({}, Type("int64")));
    Frame(c, name, frame, 16);
    c.SetCurrentFunction(name);
    frames->Prologue(c, 1, {name}, name, false, 0);
    body();
    // Bodies may switch the checked bit on. It is cleared before the epilogue is generated, which
    // also keeps it from carrying over into the next function.
    c.Checked = false;
    // The epilogue returns, and the guard stubs are placed behind it. In the opposite order the
    // normal path would run into the failure code.
    frames->Epilogue(c, {}, name, "", 1);
    failures->InsertPendingGuardStubs(c);
  }
  testing::Outcome RunAll(const std::vector<std::string>& globals, const testing::Builder& build,
                          const std::string& driver) {
    testing::ContextOptions options;
    // The driver refers to the generated functions by name from C, so a test has to list here the
    // functions it declares there.
    options.GlobalNames = globals;
    return testing::Run(*registry, options,
                        [&](FakeContext& c) {
                          build(c);
                          // The trampolines are added once, after the last function has been
                          // built, because they serve the guards of the whole unit.
                          failures->InsertReasonTrampolines(c);
                        },
                        driver);
  }

  // Declaration order matters: the function lowering is constructed with a raw pointer to this
  // transport, so the transport must be created before it and destroyed after it.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> frames = NewFunctionLowering(transport.get(), registry.get());
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();
};

// A function is made for each type, each of the ten operations, and both settings of the checked
// bit. For example, f_int8_3_1 is the checked int8 division, since Divide has index 3 in kBinary.
TEST_F(ValueRunTest, BinaryIntegerOperationsAgreeWithTheReference) {
  std::vector<std::string> globals;
  std::string declarations;
  for (const IntegerType& t : kIntegers) {
    // This builds a C array of function pointers indexed as [checked][op], which lets the
    // reference macro walk the operations by number. The rows must be filled in the order of the
    // two loops below.
    std::string table = std::string("static ") + t.c + " (*const fn_" + t.name + "[2][10])(" + t.c + ", " + t.c +
                        ") = {";
    for (int checked = 0; checked < 2; ++checked) {
      table += "{";
      for (int op = 0; op < 10; ++op) {
        const std::string name = std::string("f_") + t.name + "_" + std::to_string(op) + "_" + std::to_string(checked);
        globals.push_back(name);
        declarations += std::string(t.c) + " " + name + "(" + t.c + ", " + t.c + ");\n";
        table += name + ",";
      }
      table += "},";
    }
    declarations += table + "};\n";
  }
  // The names are composed a second time here and have to come out exactly as in the loop above,
  // or the driver would not link.
  auto build = [&](FakeContext& c) {
    for (const IntegerType& t : kIntegers) {
      const TypeDescriptor* type = Type(t.name);
      for (int checked = 0; checked < 2; ++checked) {
        for (int op = 0; op < 10; ++op) {
          const std::string name =
              std::string("f_") + t.name + "_" + std::to_string(op) + "_" + std::to_string(checked);
          // The checked variants keep the first operand and the result in registers.
          const Home a = checked ? InRegister("x13") : Slot(-24);
          // The slots at -24, -32 and -40 lie 8 bytes apart, enough for the widest type, so
          // operands and result do not overlap. The second operand stays in its slot in both
          // variants.
          const Home r = checked ? InRegister("x15") : Slot(-40);
          Define(c, name, [&] {
            Arguments(c, {{type, AReg::X0, a}, {type, AReg::X1, Slot(-32)}});
            // The bit is set after the arguments have been stored, so it applies to the operation
            // and to the loading of the result.
            c.Checked = checked == 1;
            // The labels carry the function's name because the functions end up in one assembly
            // unit, where a repeated name would clash.
            operations->Arithmetic(c, kBinary[op], type, Temp(c, "a", type, a), Temp(c, "b", type, Slot(-32)),
                                   Temp(c, "r", type, r), {name + ".l1", name + ".l2", name + ".l3"}, {}, 7);
            Result(c, type, r);
          });
        }
      }
    }
  };
  std::string driver = std::string(kChildPrelude) + declarations + backend::testing::kBinaryReference;
  for (const IntegerType& t : kIntegers) {
    // Each use of the macro defines a test_<type> function for one type from its C type, width and
    // signedness, and main calls them below.
    driver += std::string("TEST_BINARY(") + t.name + ", " + t.c + ", " + std::to_string(t.width) + ", " +
              (t.isSigned ? "1" : "0") + ")\n";
  }
  driver += "int main(void) {\n";
  for (const IntegerType& t : kIntegers) driver += std::string("  test_") + t.name + "();\n";
  // main runs through the types before it returns, so one run prints the disagreements of several
  // types. Status 3 reports that there was at least one.
  driver += "  return bad ? 3 : 0;\n}\n";
  const testing::Outcome outcome = RunAll(globals, build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

// Narrow results in register homes are held extended to their 32-bit view, the view comparisons
// read: each raw view is returned whole.
TEST_F(ValueRunTest, NarrowResultsInRegistersStayExtended) {
  struct Case {
    const char* type;
    QOp operation;
    std::int64_t a, b;
    // The complete contents of the w register, with the bits above the type's own width included.
    // For a signed narrow type those bits repeat the sign; for an unsigned one they are zero.
    std::uint32_t view;
  };
  // The cases wrap or set the sign bit on purpose. 100 + 100 is 200, or 0xC8, which as int8 is -56
  // and is held as 0xFFFFFFC8. 200 + 100 in uint8 leaves 300 - 256 = 44. 300 * 300 is 90000, and
  // minus 65536 that is 24464. 255 shifted left by 4 is 0xFF0, of which uint8 keeps 0xF0. Negating
  // -128 gives -128 again.
  const Case cases[] = {
      {"int8", QOp::Add, 100, 100, 0xFFFFFFC8u},     {"uint8", QOp::Add, 200, 100, 44},
      {"int16", QOp::Subtract, -32768, 1, 32767},    {"uint16", QOp::Subtract, 0, 1, 65535},
      {"int8", QOp::Multiply, 16, 8, 0xFFFFFF80u},   {"uint16", QOp::Multiply, 300, 300, 24464},
      {"int16", QOp::ShiftLeft, 1, 15, 0xFFFF8000u}, {"uint8", QOp::ShiftLeft, 255, 4, 0xF0},
      {"int8", QOp::Negate, -128, 0, 0xFFFFFF80u},   {"uint8", QOp::Not, 0, 0, 255},
      {"uint16", QOp::Not, 1, 0, 65534},             {"int8", QOp::Not, 0, 0, 0xFFFFFFFFu},
      {"int16", QOp::Negate, 1, 0, 0xFFFFFFFFu},
  };
  std::vector<std::string> globals;
  std::string driver = "#include <stdint.h>\n";
  std::string checks;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "held" + std::to_string(i);
    globals.push_back(name);
    // The parameters are long, so the C side passes any of the values unchanged, and storing them
    // by type cuts them to the width under test.
    driver += "uint32_t " + name + "(long, long);\n";
    checks += "  CHECK(" + name + "(" + std::to_string(cases[i].a) + ", " + std::to_string(cases[i].b) +
              ") == " + std::to_string(cases[i].view) + "u);\n";
  }
  driver += "int main(void) {\n" + checks + "  return 0;\n}\n";
  auto build = [&](FakeContext& c) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& k = cases[i];
      const TypeDescriptor* type = Type(k.type);
      Define(c, "held" + std::to_string(i), [&] {
        Arguments(c, {{type, AReg::X0, Slot(-24)}, {type, AReg::X1, Slot(-32)}});
        const auto* a = Temp(c, "a", type, Slot(-24));
        const auto* r = Temp(c, "r", type, InRegister("x14"));
        // Unary cases ignore b. Its value is still stored in a slot, but no operand is made for
        // it.
        if (k.operation == QOp::Negate || k.operation == QOp::Not) {
          operations->UnaryArithmetic(c, k.operation, type, a, r, {"l"}, {}, 3);
        } else {
          operations->Arithmetic(c, k.operation, type, a, Temp(c, "b", type, Slot(-32)), r, {"1", "2", "3"}, {}, 3);
        }
        // The register is moved out directly instead of through Result. Result loads by type and
        // would extend the value again, which would hide a register left with stale upper bits.
        testing::Raw(c, "mov", {testing::R("w0"), testing::R("w14")});
      });
    }
  };
  EXPECT_RAN(RunAll(globals, build, driver));
}

TEST_F(ValueRunTest, UnaryIntegerOperations) {
  std::vector<std::string> globals;
  std::string driver = kChildPrelude;
  struct Unary {
    std::string name;
    QOp operation;
    // This points into the shared table kIntegers, which is why the loop that fills the list takes
    // its element by reference. A pointer to a loop copy would dangle by the time the functions
    // are built.
    const IntegerType* type;
    bool checked;
  };
  std::vector<Unary> functions;
  for (const IntegerType& t : kIntegers) {
    for (auto [operation, tag] : {std::pair{QOp::Negate, "neg"}, {QOp::Not, "not"}, {QOp::Odd, "odd"}}) {
      // Unsigned types get no neg function, so the driver has no declaration for one either.
      if (operation == QOp::Negate && !t.isSigned) continue;
      for (int checked = 0; checked < 2; ++checked) {
        const std::string name = std::string(tag) + "_" + t.name + "_" + std::to_string(checked);
        functions.push_back({name, operation, &t, checked == 1});
        globals.push_back(name);
        // Odd yields a bool whatever its operand type is, so its C prototype returns one byte
        // while the parameter keeps the operand's type.
        driver += std::string(operation == QOp::Odd ? "uint8_t" : t.c) + " " + name + "(" + t.c + ");\n";
      }
    }
  }
  auto build = [&](FakeContext& c) {
    for (const Unary& u : functions) {
      const TypeDescriptor* type = Type(u.type->name);
      // Operand and result types part ways for Odd alone. The result type has to be used both for
      // the temporary and for loading the result, or a one-byte value would be read at the
      // operand's width.
      const TypeDescriptor* result = u.operation == QOp::Odd ? Type("bool") : type;
      // The checked variants keep their operand and result in registers.
      const Home a = u.checked ? InRegister("x13") : Slot(-24);
      const Home r = u.checked ? InRegister("x15") : Slot(-40);
      Define(c, u.name, [&] {
        Arguments(c, {{type, AReg::X0, a}});
        c.Checked = u.checked;
        operations->UnaryArithmetic(c, u.operation, type, Temp(c, "a", type, a), Temp(c, "r", result, r),
                                    {u.name + ".l"}, {}, 3);
        Result(c, result, r);
      });
    }
  };
  driver += R"(
int main(void) {
)";
  driver += backend::testing::kUnaryChecks;
  driver += R"(  return 0;
}
)";
  EXPECT_RAN(RunAll(globals, build, driver));
}

TEST_F(ValueRunTest, FloatOperationsAgreeWithTheReference) {
  std::vector<std::string> globals;
  for (const char* type : {"float64", "float32"}) {
    for (int op = 0; op < 4; ++op) {
      for (int checked = 0; checked < 2; ++checked) {
        globals.push_back(std::string("g_") + type + "_" + std::to_string(op) + "_" + std::to_string(checked));
      }
    }
    // Negation gets one function per type and no checked variant, unlike the four binary
    // operations.
    globals.push_back(std::string("neg_") + type);
  }
  // The index in this array is the number in the g_ names, which the loop above writes as 0 to 3.
  const QOp ops[] = {QOp::Add, QOp::Subtract, QOp::Multiply, QOp::Divide};
  auto build = [&](FakeContext& c) {
    for (const char* name : {"float64", "float32"}) {
      const TypeDescriptor* type = Type(name);
      for (int op = 0; op < 4; ++op) {
        for (int checked = 0; checked < 2; ++checked) {
          // The checked variants compute into a register home.
          const Home r = checked ? InRegister("d9") : Slot(-40);
          // The first operand comes in d0 and the second in d1. Both go to frame slots, so the
          // variants differ in the result's home and in the checked bit.
          Define(c, std::string("g_") + name + "_" + std::to_string(op) + "_" + std::to_string(checked), [&] {
            Arguments(c, {{type, AReg::D0, Slot(-24)}, {type, AReg::D1, Slot(-32)}});
            c.Checked = checked == 1;
            operations->Arithmetic(c, ops[op], type, Temp(c, "a", type, Slot(-24)), Temp(c, "b", type, Slot(-32)),
                                   Temp(c, "r", type, r), {"1", "2", "3"}, {}, 5);
            Result(c, type, r);
          });
        }
      }
      // Negation covers the opposite arrangement: its operand sits in a register home and its
      // result goes to a slot. The home is called d10 for both widths, and the type selects the
      // view.
      Define(c, std::string("neg_") + name, [&] {
        Arguments(c, {{type, AReg::D0, InRegister("d10")}});
        operations->UnaryArithmetic(c, QOp::Negate, type, Temp(c, "a", type, InRegister("d10")),
                                    Temp(c, "r", type, Slot(-40)), {"1"}, {}, 6);
        Result(c, type, Slot(-40));
      });
    }
  };
  // The last argument of TEST_FLOAT lies near the largest finite value of its type, so that
  // doubling it already overflows: 1e308 + 1e308 is beyond the range of double, which ends near
  // 1.8e308.
  std::string driver = std::string(kChildPrelude) + R"(
#include <math.h>
)" + std::string(backend::testing::kFloatDeclarations) + R"()" + backend::testing::kFloatReference + R"(
TEST_FLOAT(double, float64, 1e308)
TEST_FLOAT(float, float32, 3e38f)
int main(void) {
  test_float64();
  test_float32();
  return bad ? 3 : 0;
}
)";
  const testing::Outcome outcome = RunAll(globals, build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
  // No fused form is made.
  EXPECT_EQ(outcome.Text.find("fmadd"), std::string::npos);
}

// The order is shared by two tests. It numbers the cmp_ functions, and the wide integer test
// reaches it through op - 5, where its own comparisons start.
const QOp kComparisons[] = {QOp::Equal, QOp::NotEqual, QOp::Less, QOp::LessEqual, QOp::Greater, QOp::GreaterEqual};

TEST_F(ValueRunTest, ScalarComparisonsAgreeWithC) {
  struct Scalar {
    const char* name;
    const char* c;
  };
  // The C type gives the width and signedness at which the driver passes and compares values. bool
  // travels as a byte, and unicode as a signed 32-bit integer.
  const Scalar scalars[] = {{"int8", "int8_t"},     {"int16", "int16_t"},   {"int32", "int32_t"},
                            {"int64", "int64_t"},   {"uint8", "uint8_t"},   {"uint16", "uint16_t"},
                            {"uint32", "uint32_t"}, {"uint64", "uint64_t"}, {"bool", "uint8_t"},
                            {"unicode", "int32_t"}, {"float64", "double"},  {"float32", "float"}};
  std::vector<std::string> globals;
  std::string driver = "#include <math.h>\n#include <stdio.h>\nstatic int bad;\n";
  for (const Scalar& s : scalars) {
    std::string table = std::string("static uint8_t (*const cmp_") + s.name + "[6])(" + s.c + ", " + s.c + ") = {";
    for (int op = 0; op < 6; ++op) {
      const std::string name = std::string("cmp_") + s.name + "_" + std::to_string(op);
      globals.push_back(name);
      driver += std::string("uint8_t ") + name + "(" + s.c + ", " + s.c + ");\n";
      table += name + ",";
    }
    driver += table + "};\n";
  }
  auto build = [&](FakeContext& c) {
    for (const Scalar& s : scalars) {
      const TypeDescriptor* type = Type(s.name);
      const bool floating = type->IsFractional();
      for (int op = 0; op < 6; ++op) {
        // Odd operations read their first operand from a register home and leave the result in one.
        const bool inRegister = op % 2 == 1;
        // By this parity Equal, Less and Greater work entirely in slots, while NotEqual, LessEqual
        // and GreaterEqual take the register path. The second operand is read from its slot in
        // both cases.
        const Home a = inRegister ? InRegister(floating ? "d9" : "x13") : Slot(-24);
        const Home r = inRegister ? InRegister("x15") : Slot(-40);
        Define(c, std::string("cmp_") + s.name + "_" + std::to_string(op), [&] {
          // C passes floating and integer arguments in separate register files, so the first two
          // arguments are d0 and d1 or x0 and x1 depending on the type.
          Arguments(c, {{type, floating ? AReg::D0 : AReg::X0, a}, {type, floating ? AReg::D1 : AReg::X1, Slot(-32)}});
          operations->Comparison(c, kComparisons[op], type, Temp(c, "a", type, a), Temp(c, "b", type, Slot(-32)),
                                 Temp(c, "r", Type("bool"), r), {}, {}, 2);
          Result(c, Type("bool"), r);
        });
      }
    }
  };
  driver += R"(
)" + std::string(backend::testing::kScalarComparisonReference) + R"()";
  const testing::Outcome outcome = RunAll(globals, build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

TEST_F(ValueRunTest, StringsAndSets) {
  std::vector<std::string> globals = {"string_equal", "string_not_equal"};
  std::string driver = "#include <string.h>\n"
                       "long string_equal(const char*, long, const char*, long);\n"
                       "long string_not_equal(const char*, long, const char*, long);\n";
  auto build = [&](FakeContext& c) {
    const TypeDescriptor* bool_ = Type("bool");
    for (auto [name, operation] : {std::pair{"string_equal", QOp::Equal}, {"string_not_equal", QOp::NotEqual}}) {
      // The lambda below needs the name, and C++17 does not let a lambda capture a structured
      // binding. Hence this copy, and the init capture that does the same for operation.
      const std::string tag = name;
      Define(c, tag, [&, operation = operation] {
        // A string is a pointer followed by its length, 16 bytes in all, and its slot is named by
        // the lower address. x0 and x1 fill the first string at -48, x2 and x3 the second at -64.
        testing::Raw(c, "str", {testing::R("x0"), testing::M("x29", -48)});
        testing::Raw(c, "str", {testing::R("x1"), testing::M("x29", -40)});
        testing::Raw(c, "str", {testing::R("x2"), testing::M("x29", -64)});
        testing::Raw(c, "str", {testing::R("x3"), testing::M("x29", -56)});
        // A value in a register home lives across the runtime's compare.
        testing::Raw(c, "mov", {testing::R("x13"), testing::I(11)});
        operations->Comparison(c, operation, String(), Temp(c, "x", String(), Slot(-48)),
                               Temp(c, "y", String(), Slot(-64)), Temp(c, "r", bool_, InRegister("x14")),
                               {tag + ".l0", tag + ".l1"}, {}, 3);
        // Two checks are packed into one return value: the comparison's result in the low byte and
        // the preserved 11 above it. Equal strings give 11 * 256 + 1 = 2817. The full x14 is
        // added, so stray upper bits would show as well.
        testing::Raw(c, "add", {testing::R("x0"), testing::R("x14"), testing::R("x13"), testing::L("lsl #8")});
      });
    }
    // Sets of 1 to 12 words copied from C into frame slots.
    for (int words = 1; words <= 12; ++words) {
      // Each word adds 64 bits to the set, so sizes run from 8 to 96 bytes and cover every word
      // count up to 12.
      const TypeDescriptor* set = ts::NewBitsetTypeDescriptor(registry->Arena(), "B" + std::to_string(64 * words),
                                                              64 * words, ts::DataTypeOrigin::Vorn, registry->Abi());
      for (auto [tag, operation] : {std::pair{"set_equal_", QOp::Equal}, {"set_not_equal_", QOp::NotEqual}}) {
        const std::string name = tag + std::to_string(words);
        Define(
            c, name,
            [&, operation = operation] {
              // y ends just below -16 whatever its size, and x lies 96 bytes, the largest set,
              // beneath it. With 12 words y starts at -112 and x at -208, so they touch without
              // overlapping, and the result at -240 stays clear of both. This is why these
              // functions ask for a frame of 256 bytes.
              const std::int64_t x = -24 - 8 * (words - 1) - 8 * 12, y = -24 - 8 * (words - 1);
              for (int w = 0; w < words; ++w) {
                // x9 carries the words, so x0 and x1 keep pointing at the C arrays until the last
                // word is copied.
                testing::Raw(c, "ldr", {testing::R("x9"), testing::M("x0", 8 * w)});
                testing::Raw(c, "str", {testing::R("x9"), testing::M("x29", x + 8 * w)});
                testing::Raw(c, "ldr", {testing::R("x9"), testing::M("x1", 8 * w)});
                testing::Raw(c, "str", {testing::R("x9"), testing::M("x29", y + 8 * w)});
              }
              operations->Comparison(c, operation, set, Temp(c, "x", set, Slot(x)), Temp(c, "y", set, Slot(y)),
                                     Temp(c, "r", bool_, Slot(-8 * 30)), {}, {}, 4);
              Result(c, bool_, Slot(-8 * 30));
            },
            8 * 32);
      }
    }
  };
  for (int words = 1; words <= 12; ++words) {
    for (const char* tag : {"set_equal_", "set_not_equal_"}) {
      globals.push_back(tag + std::to_string(words));
      driver += std::string("unsigned char ") + tag + std::to_string(words) + "(const unsigned long*, const unsigned long*);\n";
    }
  }
  // Entry 0 of the tables is empty so that the index equals the word count. The strings "a\0b" and
  // "a\0c" differ behind a zero byte, which a comparison that stops there would miss. For sets,
  // the highest bit of the last word is flipped, so skipping that word or reading half of it would
  // go unnoticed in no size.
  driver += R"(
static unsigned char (*const eq[13])(const unsigned long*, const unsigned long*) = {0, set_equal_1, set_equal_2,
  set_equal_3, set_equal_4, set_equal_5, set_equal_6, set_equal_7, set_equal_8, set_equal_9, set_equal_10,
  set_equal_11, set_equal_12};
static unsigned char (*const ne[13])(const unsigned long*, const unsigned long*) = {0, set_not_equal_1,
  set_not_equal_2, set_not_equal_3, set_not_equal_4, set_not_equal_5, set_not_equal_6, set_not_equal_7,
  set_not_equal_8, set_not_equal_9, set_not_equal_10, set_not_equal_11, set_not_equal_12};
int main(void) {
  const char a[] = "a\0b", b[] = "a\0c";
  CHECK(string_equal(a, 3, a, 3) == (11 << 8 | 1));
  CHECK(string_equal(a, 3, b, 3) == (11 << 8 | 0));
  CHECK(string_not_equal(a, 3, b, 3) == (11 << 8 | 1));
  CHECK(string_equal("abc", 3, "abcd", 4) == (11 << 8 | 0));
  CHECK(string_not_equal("abc", 3, "abcd", 4) == (11 << 8 | 1));
  CHECK(string_equal("", 0, "", 0) == (11 << 8 | 1));
  for (int n = 1; n <= 12; ++n) {
    unsigned long x[12], y[12];
    for (int i = 0; i < 12; ++i) x[i] = y[i] = 0x0123456789abcdefUL * (i + 1);
    CHECK(eq[n](x, y) == 1 && ne[n](x, y) == 0);
    y[n - 1] ^= 1UL << 63;
    CHECK(eq[n](x, y) == 0 && ne[n](x, y) == 1);
  }
  return 0;
}
)";
  EXPECT_RAN(RunAll(globals, build, driver));
}

// Under UTF-32 the runtime compares whole code units, U+0000 among them, over the full count.
TEST_F(ValueRunTest, Utf32StringsCompareEveryCodePoint) {
  auto build = [&](FakeContext& c) {
    Define(c, "string_equal", [&] {
      // The lengths in x1 and x3 count code units, not bytes: the driver passes 3 for an array of
      // three 32-bit values.
      testing::Raw(c, "str", {testing::R("x0"), testing::M("x29", -48)});
      testing::Raw(c, "str", {testing::R("x1"), testing::M("x29", -40)});
      testing::Raw(c, "str", {testing::R("x2"), testing::M("x29", -64)});
      testing::Raw(c, "str", {testing::R("x3"), testing::M("x29", -56)});
      operations->Comparison(c, QOp::Equal, String(), Temp(c, "x", String(), Slot(-48)),
                             Temp(c, "y", String(), Slot(-64)), Temp(c, "r", Type("bool"), InRegister("x14")),
                             {"e.l0", "e.l1"}, {}, 3);
      testing::Raw(c, "mov", {testing::R("w0"), testing::R("w14")});
    });
    // RunAll sets no encoding, so this test calls testing::Run itself and must add the trampolines
    // that RunAll would otherwise add.
    failures->InsertReasonTrampolines(c);
  };
  testing::ContextOptions options;
  options.GlobalNames = {"string_equal"};
  options.Encoding = ostel::platform::StringEncoding::Utf32;
  // The values are chosen so that narrower comparisons give a wrong answer. 0x141 and 0x41 share
  // their low byte, the arrays a and b differ only after a zero unit, and with a count of 2 that
  // difference lies outside the range and they are equal.
  EXPECT_RAN(testing::Run(*registry, options, build, R"(
#include <stdint.h>
uint8_t string_equal(const uint32_t *, uint64_t, const uint32_t *, uint64_t);
int main(void) {
  const uint32_t a[] = {'a', 0, 'b'}, b[] = {'a', 0, 'c'}, a2[] = {'a', 0, 'b'}, wide[] = {0x1F600, 0, 0x10FFFF};
  const uint32_t wide2[] = {0x1F600, 0, 0x10FFFE}, high[] = {0x141}, low[] = {0x41};
  CHECK(string_equal(a, 3, a2, 3) == 1 && string_equal(a, 3, b, 3) == 0);
  CHECK(string_equal(wide, 3, wide, 3) == 1 && string_equal(wide, 3, wide2, 3) == 0);
  CHECK(string_equal(high, 1, low, 1) == 0 && string_equal(a, 2, b, 2) == 1);
  return 0;
}
)"));
}

TEST_F(ValueRunTest, Casts) {
  auto subrange = [&](const char* base, std::int64_t low, std::int64_t high) -> const TypeDescriptor* {
    return ts::NewSubrangeTypeDescriptor(registry->Arena(), "S", Type(base), low, high, ts::DataTypeOrigin::Vorn,
                                         registry->Abi());
  };
  // A row holds either an expected value or the name of a failure. The driver loop tests failure
  // first, and expected is null in the rows that fail.
  struct Row {
    const TypeDescriptor* from;
    const TypeDescriptor* to;
    bool checked;
    const char* argument;
    // The C expression of the result, or the failure it ends in.
    const char* expected;
    const char* failure = nullptr;
  };
  // Bounds of 2^40 do not fit the immediate of a compare instruction, so these rows reach the path
  // where a bound must first be put in a register. The rows test both bounds and the value just
  // outside each.
  const TypeDescriptor* wideRange = subrange("int64", -(std::int64_t{1} << 40), std::int64_t{1} << 40);
  // The range spans zero, which makes an unsigned source delicate: 18446744073709551613 has the
  // same bits as -3, and a signed comparison alone would accept it as lying within -5 to 5.
  const TypeDescriptor* small = subrange("int64", -5, 5);
  auto T = [&](const char* name) { return Type(name); };
  // Checked conversions from floating point reject a value outside the target's range before
  // truncation: 127.5 fails for int8 although it would truncate to 127, and -0.5 fails for uint8,
  // while -0.0 passes. Unchecked ones take defined values. NAN gives 0, and 3e9 to uint16 gives
  // 65535, the low 16 bits of the int32 maximum it saturates to. -1e10 to uint32 is reduced modulo
  // 2^32: -10000000000 + 3 * 4294967296 = 2884901888.
  const std::vector<Row> rows = {
      {T("int64"), T("uint8"), true, "300", nullptr, "cast_out_of_range"},
      {T("int64"), T("uint8"), false, "300", "44"},
      {T("uint8"), T("int8"), false, "200", "(uint32_t)(int8_t)-56"},
      {T("int8"), T("uint64"), true, "-1", nullptr, "cast_out_of_range"},
      {T("uint64"), T("int64"), true, "9223372036854775808ul", nullptr, "cast_out_of_range"},
      {T("uint64"), T("int8"), true, "18446744073709551615ul", nullptr, "cast_out_of_range"},
      {T("uint64"), T("int32"), true, "18446744073709551615ul", nullptr, "cast_out_of_range"},
      {T("int32"), T("int8"), true, "300", nullptr, "cast_out_of_range"},
      {T("int32"), T("uint32"), true, "-1", nullptr, "cast_out_of_range"},
      {T("uint32"), T("int64"), true, "4294967295u", "4294967295"},
      {T("uint8"), T("int64"), true, "255", "255"},
      {T("int8"), T("int32"), false, "-1", "(uint32_t)-1"},
      {T("int64"), T("int64"), true, "-5", "-5"},
      {T("uint32"), T("uint64"), true, "4294967295u", "4294967295"},
      {T("int64"), T("bool"), true, "2", nullptr, "ordinal_out_of_domain"},
      {T("int64"), T("bool"), true, "1", "1"},
      {T("int64"), T("unicode"), true, "0xDFFF", nullptr, "ordinal_out_of_domain"},
      {T("int64"), T("unicode"), true, "0xD800", nullptr, "ordinal_out_of_domain"},
      {T("int64"), T("unicode"), true, "0x110000", nullptr, "ordinal_out_of_domain"},
      {T("int64"), T("unicode"), true, "0xD7FF", "0xD7FF"},
      {T("int64"), T("unicode"), true, "0x10FFFF", "0x10FFFF"},
      {T("int64"), wideRange, true, "-(1l << 40)", "-(1l << 40)"},
      {T("int64"), wideRange, true, "1l << 40", "1l << 40"},
      {T("int64"), wideRange, true, "(1l << 40) + 1", nullptr, "ordinal_out_of_domain"},
      {T("int64"), wideRange, true, "-(1l << 40) - 1", nullptr, "ordinal_out_of_domain"},
      {T("uint64"), small, true, "18446744073709551613ul", nullptr, "ordinal_out_of_domain"},
      {T("int64"), small, true, "-5", "-5"},
      {T("int64"), T("float32"), false, "-1", "-1.0f"},
      {T("uint64"), T("float64"), false, "18446744073709551615ul", "18446744073709551616.0"},
      {T("uint32"), T("float64"), false, "4294967295u", "4294967295.0"},
      {T("float64"), T("int64"), true, "NAN", nullptr, "cast_invalid"},
      {T("float64"), T("int8"), true, "127.5", nullptr, "cast_out_of_range"},
      {T("float64"), T("int32"), true, "2147483647.5", nullptr, "cast_out_of_range"},
      {T("float64"), T("uint8"), true, "-0.5", nullptr, "cast_out_of_range"},
      {T("float64"), T("uint8"), true, "255.5", nullptr, "cast_out_of_range"},
      {T("float64"), T("int8"), true, "-128.0", "(uint32_t)-128"},
      {T("float64"), T("int8"), true, "127.0", "127"},
      {T("float64"), T("uint8"), true, "-0.0", "0"},
      {T("float64"), T("int64"), true, "9223372036854775808.0", nullptr, "cast_out_of_range"},
      {T("float64"), T("int64"), true, "9223372036854774784.0", "9223372036854774784l"},
      {T("float32"), T("int32"), true, "2147483648.0f", nullptr, "cast_out_of_range"},
      {T("float32"), T("int32"), true, "2147483520.0f", "2147483520"},
      {T("float32"), T("uint32"), true, "4294967296.0f", nullptr, "cast_out_of_range"},
      {T("float32"), T("uint32"), true, "4294967040.0f", "4294967040u"},
      {T("float64"), T("int32"), false, "NAN", "0"},
      {T("float64"), T("uint64"), false, "NAN", "0"},
      {T("float64"), T("int8"), false, "NAN", "0"},
      {T("float64"), T("int32"), false, "1e19", "2147483647"},
      {T("float64"), T("int64"), false, "1e19", "9223372036854775807l"},
      {T("float64"), T("uint64"), false, "-1.0", "0"},
      {T("float64"), T("uint8"), false, "-1.0", "255"},
      {T("float64"), T("uint16"), false, "3e9", "65535"},
      {T("float64"), T("uint32"), false, "-1e10", "2884901888u"},
      {T("float64"), T("float32"), true, "1e300", "INFINITY"},
      {T("float32"), T("float64"), true, "0.1f", "(double)0.1f"},
  };
  std::vector<std::string> globals;
  std::string driver = std::string(kChildPrelude) + "#include <math.h>\n";
  std::string checks;
  auto cType = [](const TypeDescriptor* t) -> std::string {
    if (t->IsFractional()) return t->Size() == 4 ? "float" : "double";
    // Narrow and 32-bit results come back as their whole 32-bit view.
    if (t->Size() < 8) return "uint32_t";
    return t->IsSigned() ? "int64_t" : "uint64_t";
  };
  // Narrow sources are declared as 64-bit parameters of the same signedness, so the caller fills
  // the whole register and the function takes the part it needs.
  auto argType = [](const TypeDescriptor* t) -> std::string {
    if (t->IsFractional()) return t->Size() == 4 ? "float" : "double";
    return t->IsSigned() ? "int64_t" : "uint64_t";
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string name = "cast" + std::to_string(i);
    globals.push_back(name);
    driver += cType(row.to) + " " + name + "(" + argType(row.from) + ");\n";
    const std::string call = name + "(" + row.argument + ")";
    // A call that must fail goes through FAILS_WITH, which observes it in a child process, so the
    // driver can go on to the next row.
    if (row.failure) {
      checks += std::string("  CHECK(FAILS_WITH(\"") + row.failure + "\", " + call + "));\n";
    } else {
      // The expected expression is converted to the function's return type first, so both sides
      // are compared at the same width and signedness.
      checks += "  CHECK(" + call + " == (" + cType(row.to) + ")(" + row.expected + "));\n";
    }
  }
  driver += "int main(void) {\n" + checks + "  return 0;\n}\n";
  auto build = [&](FakeContext& c) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      const std::string name = "cast" + std::to_string(i);
      // A subrange is stored in an underlying scalar. That scalar is used to move the argument and
      // the result, while the cast still receives the row's own types, since the bounds to be
      // checked are found there.
      auto [from, fromFound] = physical::ResolveScalarType(row.from);
      auto [to, toFound] = physical::ResolveScalarType(row.to);
      ASSERT_TRUE(fromFound && toFound);
      // Every other row keeps its source and result in registers.
      const bool inRegister = i % 2 == 1;
      const Home a = inRegister ? InRegister(from->IsFractional() ? "d9" : "x13") : Slot(-24);
      const Home r = inRegister ? InRegister(to->IsFractional() ? "d10" : "x15") : Slot(-40);
      Define(c, name, [&] {
        Arguments(c, {{from, from->IsFractional() ? AReg::D0 : AReg::X0, a}});
        c.Checked = row.checked;
        operations->Cast(c, row.from, row.to, Temp(c, "a", row.from, a), Temp(c, "r", row.to, r),
                         {name + ".l0", name + ".l1", name + ".l2", name + ".l3"}, {}, 3);
        Result(c, to, r);
      });
    }
  };
  EXPECT_RAN(RunAll(globals, build, driver));
}

// Float-to-integer conversions over the shared rows agree with the evaluator that folds constant
// casts, as the x86-64 selector's do.
TEST_F(ValueRunTest, ConversionsAgreeWithTheEvaluator) {
  // The driver is generated from the same rows, so names, argument and expected values are tied
  // together by row index. The functions must keep the cv<index> names, because the names are not
  // handed to ConversionDriver.
  const std::vector<backend::testing::ConversionRow> rows = backend::testing::ConversionRows();
  std::vector<std::string> globals;
  for (std::size_t i = 0; i < rows.size(); ++i) globals.push_back("cv" + std::to_string(i));
  auto build = [&](FakeContext& c) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      const TypeDescriptor* from = Type(row.from);
      const TypeDescriptor* to = Type(row.to->name);
      // Every other row keeps its source and result in registers.
      const bool inRegister = i % 2 == 1;
      const Home a = inRegister ? InRegister("d9") : Slot(-24);
      const Home r = inRegister ? InRegister("x15") : Slot(-40);
      const std::string name = globals[i];
      Define(c, name, [&] {
        // The source is floating in these rows, so unlike in Casts the argument is taken from d0
        // and its register home is d9 without a choice.
        Arguments(c, {{from, AReg::D0, a}});
        c.Checked = row.checked;
        operations->Cast(c, from, to, Temp(c, "a", from, a), Temp(c, "r", to, r),
                         {name + ".l0", name + ".l1", name + ".l2", name + ".l3"}, {}, 3);
        Result(c, to, r);
      });
    }
  };
  const std::string driver = std::string(kChildPrelude) + backend::testing::ConversionDriver(*registry, rows);
  const testing::Outcome outcome = RunAll(globals, build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

// Wide integers of two and three words, signed and unsigned, held to GMP's exact results over
// their edge values: add, subtract, the two-word multiply, negate, complement, the six
// comparisons and both cast directions, checked and unchecked.
TEST_F(ValueRunTest, WideIntegersAgreeWithGmp) {
  using backend::testing::WideOperation;
  using backend::testing::WideShape;
  struct Wide {
    const char* tag;
    WideShape shape;
  };
  // The 100-bit types occupy two words and leave 28 bits of the upper word outside the value. They
  // exercise extension and range checks that fall inside a word, which the 128-bit and 192-bit
  // types do not need.
  const Wide wides[] = {{"i100", {100, true}},  {"i128", {128, true}},  {"i192", {192, true}},
                        {"u100", {100, false}}, {"u128", {128, false}}, {"u192", {192, false}}};
  // Every function is long f(long scalar, const uint64_t* a, const uint64_t* b, uint64_t* r); the
  // comparisons and the casts to 64 bits return their result.
  const char* ops[] = {"add", "sub", "mul", "neg", "not", "eq", "ne", "lt", "le", "gt", "ge",
                       "from_i64", "from_u64", "to_i64", "to_u64"};
  // This must equal the number of names above and the 15 written into the driver's arrays. The
  // driver also depends on the numbering: 5 to 10 are comparisons, 11 and 12 take a scalar, 13 and
  // 14 return one.
  constexpr int kOps = 15;
  // a, b and r are 32 bytes apart, which leaves room for the 24 bytes of three words. The result
  // pointer and the scalar take 8 bytes each outside those areas.
  const std::int64_t kA = -64, kB = -96, kR = -128, kPointer = -136, kScalar = -24;
  std::unique_ptr<WideIntegerLowering> lowering = NewWideIntegerLowering();
  // One function composes the name for the global list, the lowering and the C tables, so the
  // three cannot drift apart.
  auto functionName = [&](const Wide& w, int op, int checked) {
    return std::string("w_") + w.tag + "_" + ops[op] + "_" + std::to_string(checked);
  };
  std::vector<std::string> globals;
  for (const Wide& w : wides) {
    for (int checked = 0; checked < 2; ++checked) {
      for (int op = 0; op < kOps; ++op) globals.push_back(functionName(w, op, checked));
    }
  }
  auto build = [&](FakeContext& c) {
    for (const Wide& w : wides) {
      const TypeDescriptor* type = ts::NewWideIntegerTypeDescriptor(
          registry->Arena(), w.tag, w.shape.width, w.shape.isSigned, ts::DataTypeOrigin::Vorn, registry->Abi());
      const auto* wide = ts::AsInterface<ts::WideIntegerTypeDescriptor>(type);
      const int words = w.shape.Words();
      // Words are moved through x9, so copying a from x1 leaves x2 intact for b.
      auto copyIn = [&](const char* from, std::int64_t slot) {
        for (int j = 0; j < words; ++j) {
          testing::Raw(c, "ldr", {testing::R("x9"), testing::M(from, 8 * j)});
          testing::Raw(c, "str", {testing::R("x9"), testing::M("x29", slot + 8 * j)});
        }
      };
      auto copyOut = [&] {
        // The result pointer is reloaded from its slot, since the lowering is free to use x3 for
        // its own work.
        testing::Raw(c, "ldr", {testing::R("x3"), testing::M("x29", kPointer)});
        for (int j = 0; j < words; ++j) {
          testing::Raw(c, "ldr", {testing::R("x9"), testing::M("x29", kR + 8 * j)});
          testing::Raw(c, "str", {testing::R("x9"), testing::M("x3", 8 * j)});
        }
        // The shared C prototype returns a long, so functions that deliver their result through
        // the pointer return zero.
        testing::Raw(c, "mov", {testing::R("x0"), testing::I(0)});
      };
      for (int checked = 0; checked < 2; ++checked) {
        for (int op = 0; op < kOps; ++op) {
          const std::string name = functionName(w, op, checked);
          // Wider and checked products are the runtime's; the lowering refuses them.
          if (op == 2 && (checked || words != 2)) {
            // A stub takes the place of the refused product so that the C table has a function for
            // each entry. The expectations below contain no multiply for these combinations, so
            // the stub is not called.
            Define(c, name, [&] { testing::Raw(c, "mov", {testing::R("x0"), testing::I(0)}); }, 160);
            continue;
          }
          Define(
              c, name,
              [&] {
                // The pointer must be saved before the lowering runs, because the words of the
                // result are written out afterwards.
                testing::Raw(c, "str", {testing::R("x3"), testing::M("x29", kPointer)});
                c.Checked = checked == 1;
                // The wide lowering takes its operands by name, so the temporaries are registered
                // here and the returned addresses are not needed.
                Temp(c, "a", type, Slot(kA));
                Temp(c, "b", type, Slot(kB));
                Temp(c, "r", type, Slot(kR));
                // The unary operations copy b in as well. They do not use it, and the driver
                // passes a valid pointer for it in those rows.
                if (op <= 10) {
                  copyIn("x1", kA);
                  copyIn("x2", kB);
                }
                if (op <= 2) {
                  const QOp q = op == 0 ? QOp::Add : op == 1 ? QOp::Subtract : QOp::Multiply;
                  lowering->Arithmetic(c, q, wide, "a", "b", "r", {}, {}, 3);
                  copyOut();
                } else if (op == 3) {
                  lowering->Negate(c, wide, "a", "r", {}, {}, 3);
                  copyOut();
                } else if (op == 4) {
                  lowering->Complement(c, wide, "a", "r", {}, 3);
                  copyOut();
                } else if (op <= 10) {
                  Temp(c, "t", Type("bool"), InRegister("x14"));
                  // Operation 5 is eq and maps to the first entry of kComparisons, operation 10 is
                  // ge and maps to the last.
                  lowering->Comparison(c, kComparisons[op - 5], wide, "a", "b", "t", {}, 3);
                  testing::Raw(c, "mov", {testing::R("w0"), testing::R("w14")});
                } else if (op <= 12) {
                  // The scalar in a register home.
                  const TypeDescriptor* scalar = Type(op == 11 ? "int64" : "uint64");
                  testing::Raw(c, "mov", {testing::R("x13"), testing::R("x0")});
                  Temp(c, "s", scalar, InRegister("x13"));
                  lowering->Cast(c, scalar, type, "s", "r", {}, {}, 3);
                  copyOut();
                } else {
                  // The casts to 64 bits go the other way: just a is copied in, and the scalar
                  // result lands in a slot from which it is returned in x0.
                  const TypeDescriptor* scalar = Type(op == 13 ? "int64" : "uint64");
                  copyIn("x1", kA);
                  Temp(c, "s", scalar, Slot(kScalar));
                  lowering->Cast(c, type, scalar, "a", "s", {}, {}, 3);
                  testing::Raw(c, "ldr", {testing::R("x0"), testing::M("x29", kScalar)});
                }
              },
              160);
        }
      }
    }
  };

  // The driver: each type's seeds as words, and the expected outcome of every case from GMP.
  auto hex = [](std::uint64_t v) {
    // Twenty-two characters are the most this format can produce: the prefix, sixteen digits, the
    // suffix and the terminator, so the buffer has room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "0x%llxull", static_cast<unsigned long long>(v));
    return std::string(text);
  };
  auto wordsOf = [&](const mpz_class& v, int words) {
    std::string out = "{";
    for (std::uint64_t word : backend::testing::WideWords(v, words)) out += hex(word) + ",";
    return out + "}";
  };
  // The driver text repeats this list, and an expectation refers to a scalar by its index, so the
  // two lists must keep the same values in the same order.
  const std::int64_t scalars[] = {0, 1, -1, -5, INT64_MAX, INT64_MIN};
  // run walks the expectations and picks the function by [checked][op]. A row with a failure is
  // run in a child process, at most four times per function, and further failing rows of that
  // function are passed over. Other rows compare either the returned value with the first expected
  // word or the words written through r, depending on the operation's number. A mismatch is
  // printed and the loop continues.
  std::string driver = std::string(kChildPrelude) + R"C(
typedef long (*wide_fn)(long, const uint64_t*, const uint64_t*, uint64_t*);
struct expect { int op, checked, i, j; const char* failure; uint64_t words[3]; };
static int bad;
static const long scalars[] = {0, 1, -1, -5, INT64_MAX, INT64_MIN};
static void run(const char* tag, int words, wide_fn fns[2][15], const uint64_t (*seeds)[3], const struct expect* e, int n) {
  int forks[2][15] = {{0}};
  for (int k = 0; k < n; k++, e++) {
    wide_fn f = fns[e->checked][e->op];
    uint64_t r[3] = {0, 0, 0};
    long s = e->op == 11 || e->op == 12 ? scalars[e->i] : 0;
    if (e->failure) {
      if (forks[e->checked][e->op]++ >= 4) continue;
      if (!FAILS_WITH(e->failure, f(s, seeds[e->i], seeds[e->j], r))) {
        printf("%s op %d checked %d (%d, %d): wanted %s, got %d %s\n", tag, e->op, e->checked, e->i, e->j, e->failure,
               child_status, child_output);
        bad = 1;
      }
      continue;
    }
    long got = f(s, seeds[e->i], seeds[e->j], r);
    int returns = (e->op >= 5 && e->op <= 10) || e->op >= 13;
    int same = returns ? (uint64_t)got == e->words[0] : 1;
    for (int w = 0; !returns && w < words; w++) same = same && r[w] == e->words[w];
    if (!same) {
      printf("%s op %d checked %d (%d, %d): got %lx %lx %lx\n", tag, e->op, e->checked, e->i, e->j,
             returns ? (unsigned long)got : (unsigned long)r[0], (unsigned long)r[1], (unsigned long)r[2]);
      bad = 1;
    }
  }
}
)C";
  std::string calls;
  for (const Wide& w : wides) {
    const int words = w.shape.Words();
    const std::vector<mpz_class> seeds = backend::testing::WideSeeds(w.shape);
    std::string table = std::string("static wide_fn fns_") + w.tag + "[2][15] = {";
    for (int checked = 0; checked < 2; ++checked) {
      table += "{";
      for (int op = 0; op < kOps; ++op) {
        const std::string name = functionName(w, op, checked);
        driver += "long " + name + "(long, const uint64_t*, const uint64_t*, uint64_t*);\n";
        table += name + ",";
      }
      table += "},";
    }
    driver += table + "};\n";
    driver += std::string("static const uint64_t seeds_") + w.tag + "[][3] = {";
    // The seeds table is three words wide for every type. Two-word types give two initializers per
    // row, and C sets the third word to zero.
    for (const mpz_class& s : seeds) driver += wordsOf(s, words) + ",";
    driver += "};\n";
    std::string expects;
    // The words parameter is the size of this one result and hides the type's word count:
    // comparisons and casts to 64 bits pass 1, because they return a single value. A failing
    // outcome has no value, so its words are written as zero.
    auto expect = [&](int op, int checked, std::size_t i, std::size_t j, const backend::testing::WideOutcome& o,
                      int words) {
      expects += "{" + std::to_string(op) + "," + std::to_string(checked) + "," + std::to_string(i) + "," +
                 std::to_string(j) + "," + (o.failure ? "\"" + std::string(o.failure) + "\"" : std::string("0")) +
                 "," + (o.failure ? std::string("{0}") : wordsOf(o.value, words)) + "},\n";
    };
    for (int checked = 0; checked < 2; ++checked) {
      for (std::size_t i = 0; i < seeds.size(); ++i) {
        for (std::size_t j = 0; j < seeds.size(); ++j) {
          expect(0, checked, i, j, WideReference(WideOperation::Add, w.shape, checked, seeds[i], seeds[j]), words);
          expect(1, checked, i, j, WideReference(WideOperation::Subtract, w.shape, checked, seeds[i], seeds[j]), words);
          // This condition mirrors the one in build that leaves the stub, so a product is expected
          // exactly where one was generated.
          if (!checked && words == 2) {
            expect(2, 0, i, j, WideReference(WideOperation::Multiply, w.shape, false, seeds[i], seeds[j]), words);
          }
          if (!checked) {
            const mpz_class& a = seeds[i];
            const mpz_class& b = seeds[j];
            const bool results[6] = {a == b, a != b, a < b, a <= b, a > b, a >= b};
            // Comparisons have the same answer with and without the checked bit, so they are
            // computed in the unchecked pass alone, and the parity of j spreads the pairs over the
            // two variants. With k from 0 to 5 the results follow the order eq, ne, lt, le, gt,
            // ge.
            for (int k = 0; k < 6; ++k) expect(5 + k, j % 2, i, j, {results[k] ? 1 : 0}, 1);
          }
        }
        // Unary operations and casts depend on one seed, so they stand outside the inner loop and
        // pass index 0 for the unused second operand.
        expect(3, checked, i, 0, WideReference(WideOperation::Negate, w.shape, checked, seeds[i], 0), words);
        expect(4, checked, i, 0, WideReference(WideOperation::Complement, w.shape, checked, seeds[i], 0), words);
        // Target 0 is the cast to int64, operation 13, and target 1 the cast to uint64, operation
        // 14.
        for (int target = 0; target < 2; ++target) {
          backend::testing::WideOutcome o = backend::testing::WideToScalar(target == 0, checked, seeds[i]);
          expect(13 + target, checked, i, 0, o, 1);
        }
      }
      for (std::size_t i = 0; i < std::size(scalars); ++i) {
        // The same 64 bits are taken once as signed and once as unsigned: -1 is also 2^64 - 1.
        // This gives the expected values for the casts from int64 and from uint64 out of one list.
        const mpz_class asSigned(static_cast<long>(scalars[i]));
        const mpz_class asUnsigned(static_cast<unsigned long>(scalars[i]));
        expect(11, checked, i, 0, backend::testing::WideFromScalar(w.shape, checked, asSigned), words);
        expect(12, checked, i, 0, backend::testing::WideFromScalar(w.shape, checked, asUnsigned), words);
      }
    }
    driver += std::string("static const struct expect expects_") + w.tag + "[] = {\n" + expects + "};\n";
    // The number of expectations is left to sizeof in C, so the generated call stays right when
    // seeds are added.
    calls += std::string("  run(\"") + w.tag + "\", " + std::to_string(words) + ", fns_" + w.tag + ", seeds_" + w.tag +
             ", expects_" + w.tag + ", sizeof expects_" + w.tag + " / sizeof expects_" + w.tag + "[0]);\n";
  }
  driver += "int main(void) {\n" + calls + "  return bad ? 3 : 0;\n}\n";
  // A case that disagrees with GMP is printed by the driver with its type, operation and indices,
  // and the status then becomes 3, so the output shown on failure names the cases to look at.
  const testing::Outcome outcome = RunAll(globals, build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
