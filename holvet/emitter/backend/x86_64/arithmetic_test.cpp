// Machine-integer and float arithmetic: generated functions run over tables of edge values at
// every width and signedness, with and without the checked bit, against a C reference; the
// sequences the lowering fixes and its refusals.
#include "holvet/emitter/backend/x86_64/value_test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

using Op = qi::Operation;

struct IntegerType {
  const char* name;  // the built-in type
  const char* c;     // its C type
  int width;
  bool isSigned;
};
const IntegerType kIntegers[] = {{"int8", "int8_t", 8, true},     {"int16", "int16_t", 16, true},
                                 {"int32", "int32_t", 32, true},  {"int64", "int64_t", 64, true},
                                 {"uint8", "uint8_t", 8, false},  {"uint16", "uint16_t", 16, false},
                                 {"uint32", "uint32_t", 32, false}, {"uint64", "uint64_t", 64, false}};
const Op kBinary[] = {Op::Add, Op::Subtract, Op::Multiply, Op::Divide, Op::Modulo,
                      Op::And, Op::Or,       Op::Xor,      Op::ShiftLeft, Op::ShiftRight};

// The reference: the exact result in 128 bits, or the failure the operation must end in.
const char* kReference = R"(
typedef __int128 i128;
typedef unsigned __int128 u128;
static const char *binary_reference(int op, int sg, int w, int checked, i128 a, i128 b, i128 *out) {
  i128 lo = sg ? -((i128)1 << (w - 1)) : 0;
  i128 hi = sg ? ((i128)1 << (w - 1)) - 1 : ((i128)1 << w) - 1;
  const char *wrap = sg ? "signed_arithmetic_overflow" : "unsigned_arithmetic_wrap";
  i128 r = 0;
  switch (op) {
    case 0: r = a + b; break;
    case 1: r = a - b; break;
    case 2:
      if (!sg) {
        u128 p = (u128)a * (u128)b;
        if (checked && p > (u128)hi) return wrap;
        *out = (i128)(uint64_t)p;
        return 0;
      }
      r = a * b;
      break;
    case 3: case 4:
      if (b == 0) return "division_by_zero";
      if (sg && a == lo && b == -1) return "signed_arithmetic_overflow";
      *out = op == 3 ? a / b : a % b;
      return 0;
    case 5: *out = a & b; return 0;
    case 6: *out = a | b; return 0;
    case 7: *out = a ^ b; return 0;
    default: {
      uint64_t count = (uint64_t)(int64_t)b;
      if (checked && count >= (uint64_t)w) return "bit_shift_out_of_range";
      if (count >= 64) {
        *out = op == 8 || !sg ? 0 : (a < 0 ? -1 : 0);
      } else if (op == 8) {
        *out = (i128)((uint64_t)a << count);
      } else {
        *out = sg ? (i128)((int64_t)a >> count) : (i128)((uint64_t)a >> count);
      }
      return 0;
    }
  }
  if (checked && (r < lo || r > hi)) return wrap;
  *out = r;
  return 0;
}
static int bad;
#define SEEDS(W)                                                                                             \
  {0, 1, 2, 3, 5, 7, -1, -2, -3, -7, 100, -100, (W) - 1, (W), (W) + 1, 63, 64, 70, INT64_MIN, INT64_MIN + 1, \
   INT64_MAX, INT64_MAX - 1, (int64_t) ~(((uint64_t)1 << ((W) - 1)) - 1),                                  \
   (int64_t)(((uint64_t)1 << ((W) - 1)) - 1),                                                                \
   (int64_t)((((uint64_t)1 << ((W) - 1)) << 1) - 1), 0x5555555555555555}
#define TEST_BINARY(S, T, W, SG)                                                                             \
  static void test_##S(void) {                                                                               \
    const int64_t seeds[] = SEEDS(W);                                                                        \
    const int n = sizeof seeds / sizeof seeds[0];                                                            \
    int forks[2][10] = {{0}};                                                                                \
    for (int i = 0; i < n; i++)                                                                              \
      for (int j = 0; j < n; j++)                                                                            \
        for (int checked = 0; checked < 2; checked++)                                                        \
          for (int op = 0; op < 10; op++) {                                                                  \
            T a = (T)seeds[i], b = (T)seeds[j];                                                              \
            i128 ea = SG ? (i128)(int64_t)a : (i128)(uint64_t)a;                                             \
            i128 eb = SG ? (i128)(int64_t)b : (i128)(uint64_t)b;                                             \
            i128 want = 0;                                                                                   \
            const char *reason = binary_reference(op, SG, W, checked, ea, eb, &want);                        \
            T (*f)(T, T) = fn_##S[checked][op];                                                              \
            if (reason) {                                                                                    \
              if (forks[checked][op]++ >= 3) continue;                                                       \
              if (!FAILS_WITH(reason, f(a, b))) {                                                            \
                printf(#S " op %d checked %d (%lld, %lld): wanted %s, got status %d: %s\n", op, checked,    \
                       (long long)a, (long long)b, reason, child_status, child_output);                      \
                bad = 1;                                                                                     \
              }                                                                                              \
              continue;                                                                                      \
            }                                                                                                \
            T got = f(a, b);                                                                                 \
            if (got != (T)want) {                                                                            \
              printf(#S " op %d checked %d (%lld, %lld): got %lld, wanted %lld\n", op, checked, (long long)a, \
                     (long long)b, (long long)got, (long long)(T)want);                                      \
              bad = 1;                                                                                       \
            }                                                                                                \
          }                                                                                                  \
  }
)";

class ArithmeticTest : public SelectorTest {
 protected:
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  // name(a, b) computing the operation; the checked variant keeps a and the result in registers.
  void Binary(FakeContext& c, const std::string& name, Op operation, const TypeDescriptor* type, bool checked) {
    ValueFunction shape;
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
      if (checked) testing::Raw(c, "mov", {Reg("r8"), Reg("rdi")});
      c.Checked = checked;
      operations->Arithmetic(c, operation, type, Temp(c, checked ? "ra" : "a", type), Temp(c, "b", type),
                             Temp(c, checked ? "rr" : "r", type), {name + ".l1", name + ".l2", name + ".l3"}, {},
                             7);
      c.Checked = false;
      if (checked) testing::Raw(c, "mov", {Reg("rax"), Reg("r9")});
    });
  }

  std::string Text(const std::function<void(FakeContext&)>& body) {
    return testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      c.SetTemporaryHome("a", Slot(-8));
      c.SetTemporaryHome("b", Slot(-16));
      c.SetTemporaryHome("r", Slot(-24));
      testing::Raw(c, "nop", {}, {"f"});
      body(c);
      failures->InsertPendingGuardStubs(c);
    });
  }
};

TEST_F(ArithmeticTest, BinaryIntegerOperationsAgreeWithTheReference) {
  std::vector<std::string> globals;
  std::string declarations;
  for (const IntegerType& t : kIntegers) {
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
          Binary(c, std::string("f_") + t.name + "_" + std::to_string(op) + "_" + std::to_string(checked), kBinary[op],
                 Type(t.name), checked == 1);
        }
      }
    }
    failures->InsertReasonTrampolines(c);
  };
  std::string driver = std::string(kChildPrelude) + declarations + kReference;
  for (const IntegerType& t : kIntegers) {
    driver += std::string("TEST_BINARY(") + t.name + ", " + t.c + ", " + std::to_string(t.width) + ", " +
              (t.isSigned ? "1" : "0") + ")\n";
  }
  driver += "int main(void) {\n";
  for (const IntegerType& t : kIntegers) driver += std::string("  test_") + t.name + "();\n";
  driver += "  return bad ? 3 : 0;\n}\n";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
