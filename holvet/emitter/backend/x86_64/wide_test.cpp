// Wide integers: add, subtract, the two-word multiply, negate, complement, the six comparisons
// and both cast directions run over a table of int[100], int[128], uint[100] and uint[128]
// values against GMP; the checked failures and the fixed sequences.
#include <gmpxx.h>

#include "holvet/emitter/backend/testing/wide_reference.h"
#include "holvet/emitter/backend/x86_64/value_test_util.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/wideinteger.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

using Op = qi::Operation;

// One row of the type table. The tag serves twice: it names the type descriptor and becomes part
// of the symbol of each generated function, so it has to be usable inside a C identifier and
// differ between rows.
struct WideType {
  const char* tag;
  int width;
  bool isSigned;
};
// Order matters: the later tests pick rows by position, 0 for i100, 1 for i128, 2 for u100 and 3
// for u128. Inserting or moving a row would silently hand them another type.
const WideType kWide[] = {{"i100", 100, true}, {"i128", 128, true}, {"u100", 100, false}, {"u128", 128, false}};

// Reduces an exact GMP result to the value a width-bit integer holds. GMP's % keeps the sign of
// the dividend, so a negative remainder is first lifted by 2^width, and then the upper half of the
// range is folded down for signed types. For width 100, -1 gives 2^100 - 1 unsigned and stays -1
// signed, while 2^99 signed becomes -2^99.
mpz_class Wrap(const mpz_class& v, int width, bool isSigned) {
  mpz_class m = mpz_class(1) << width;
  mpz_class r = v % m;
  if (r < 0) r += m;
  if (isSigned && r >= (m >> 1)) r -= m;
  return r;
}

// Gives the word as a C literal for the driver source. The ull suffix keeps a word with its top
// bit set an unsigned 64-bit constant there.
std::string Hex(std::uint64_t w) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llxull", static_cast<unsigned long long>(w));
  return buffer;
}

// Fixture that wraps each lowering under test in a callable function with a fixed frame: argument
// pointers at -8, -16 and -24, then x at -48, y at -64 and z at -80, two words each with the low
// word at the lower address. Function and Homes both spell out these offsets and must change
// together.
class WideTest : public SelectorTest {
 protected:
  std::unique_ptr<WideIntegerLowering> wide = NewWideIntegerLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  const ts::WideIntegerTypeDescriptor* Wide(const WideType& t) const {
    return ts::NewWideIntegerTypeDescriptor(registry->Arena(), t.tag, t.width, t.isSigned, ts::DataTypeOrigin::Vorn,
                                            registry->Abi());
  }
  // The low word comes first, matching the memory order of the slots and of the driver's arrays.
  // Exactly two words are read, so this suits the types of kWide but would drop the top word of a
  // 192-bit value.
  std::string Words(const mpz_class& v, const ts::WideIntegerTypeDescriptor* t) const {
    auto words = ts::ComptimeIntegerWords(&v, t);
    return Hex(words[0]) + ", " + Hex(words[1]);
  }
  // name(a, b, r): a and b copied into the slots x and y, the body, then z copied out to r.
  void Function(FakeContext& c, const std::string& name, const std::function<void()>& body) {
    ValueFunction shape;
    shape.IntegerArguments = {{"rdi", -8}, {"rsi", -16}, {"rdx", -24}};
    DefineValueFunction(c, *failures, name, shape, [&] {
      // The pairs are (pointer slot, value slot): a goes from the pointer at -8 into x at -48, b
      // from the pointer at -16 into y at -64. Both arguments are dereferenced even by one-operand
      // functions, so callers must pass a readable array for b too.
      for (auto [pointer, slot] : {std::pair{-8, -48}, {-16, -64}}) {
        testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, pointer)});
        for (int i = 0; i < 2; ++i) {
          testing::Raw(c, "mov", {Reg("rcx"), Mem("rax", 64, 8 * i)});
          testing::Raw(c, "mov", {Mem("rbp", 64, slot + 8 * i), Reg("rcx")});
        }
      }
      // z starts as zero so that a body that writes just part of it still gives a defined two-word
      // result. The "to" functions rely on this: they store the low word, and the driver expects 0
      // in the upper one.
      testing::Raw(c, "mov", {Mem("rbp", 64, -80), Imm32(0)});
      testing::Raw(c, "mov", {Mem("rbp", 64, -72), Imm32(0)});
      body();
      // The out pointer is fetched from its frame slot again, because the body is free to
      // overwrite rax and the argument registers.
      testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -24)});
      for (int i = 0; i < 2; ++i) {
        testing::Raw(c, "mov", {Reg("rcx"), Mem("rbp", 64, -80 + 8 * i)});
        testing::Raw(c, "mov", {Mem("rax", 64, 8 * i), Reg("rcx")});
      }
    });
  }
  // Binds the temporaries to the slots that Function fills and copies out. n is the exception,
  // living in r8, and a body that uses it must load or store r8 itself.
  void Homes(FakeContext& c) {
    c.SetTemporaryHome("x", Slot(-48));
    c.SetTemporaryHome("y", Slot(-64));
    c.SetTemporaryHome("z", Slot(-80));
    c.SetTemporaryHome("n", InRegister("r8"));
  }
};

TEST_F(WideTest, OperationsAgreeWithGmp) {
  const char* ops[] = {"add", "sub", "mul", "neg", "not", "eq", "ne", "lt", "le", "gt", "ge", "from", "to"};
  // These names must match the ones the build below defines, such as w_i100_add, since the driver
  // declares and calls them by the same strings.
  std::vector<std::string> globals;
  for (const WideType& t : kWide) {
    for (const char* op : ops) globals.push_back(std::string("w_") + t.tag + "_" + op);
  }
  testing::Builder build = [&](FakeContext& c) {
    Homes(c);
    for (const WideType& t : kWide) {
      const auto* type = Wide(t);
      // The 64-bit partner has the same signedness as the wide type, so widening must repeat the
      // sign for int64 and fill with zeros for uint64.
      const TypeDescriptor* machine = Type(t.isSigned ? "int64" : "uint64");
      std::string prefix = std::string("w_") + t.tag + "_";
      // c.Checked is left untouched throughout this test, and the expected values wrap: the
      // largest i100 plus 1 must come out as -2^99 and not end in a failure.
      Function(c, prefix + "add", [&] { wide->Arithmetic(c, Op::Add, type, "x", "y", "z", {}, {}, 1); });
      Function(c, prefix + "sub", [&] { wide->Arithmetic(c, Op::Subtract, type, "x", "y", "z", {}, {}, 1); });
      Function(c, prefix + "mul", [&] { wide->Arithmetic(c, Op::Multiply, type, "x", "y", "z", {}, {}, 1); });
      Function(c, prefix + "neg", [&] { wide->Negate(c, type, "x", "z", {"l"}, {}, 1); });
      Function(c, prefix + "not", [&] { wide->Complement(c, type, "x", "z", {}, 1); });
      const std::pair<Op, const char*> comparisons[] = {{Op::Equal, "eq"}, {Op::NotEqual, "ne"},
                                                        {Op::Less, "lt"},  {Op::LessEqual, "le"},
                                                        {Op::Greater, "gt"}, {Op::GreaterEqual, "ge"}};
      for (auto [operation, tag] : comparisons) {
        // The init-capture turns the structured binding into an ordinary variable of the lambda,
        // with its own copy of the operation.
        Function(c, prefix + tag, [&, operation = operation] {
          wide->Comparison(c, operation, type, "x", "y", "z", {}, 1);
        });
      }
      // The machine integer of the type's signedness, in from a register and out to one.
      Function(c, prefix + "from", [&] {
        // The low word of x is the scalar input; its upper word plays no part in the cast.
        testing::Raw(c, "mov", {Reg("r8"), Mem("rbp", 64, -48)});
        wide->Cast(c, machine, type, "n", "z", {}, {}, 1);
      });
      Function(c, prefix + "to", [&] {
        wide->Cast(c, type, machine, "x", "n", {}, {}, 1);
        // Stores the scalar into the low word of z; the upper word keeps the zero that Function
        // put there.
        testing::Raw(c, "mov", {Mem("rbp", 64, -80), Reg("r8")});
      });
    }
  };
  std::string driver;
  for (const auto& g : globals) driver += "void " + g + "(const uint64_t *, const uint64_t *, uint64_t *);\n";
  // EXPECT notes a mismatch in bad and carries on, so one run reports all wrong cases. It prints
  // the upper word first, so the two words read as one number, and __LINE__ is the line in the
  // generated driver, not in this source.
  driver += "static int bad;\n#define EXPECT(f, A0, A1, B0, B1, W0, W1) do { const uint64_t a[2] = {A0, A1}, b[2] = {B0, B1}; uint64_t r[2]; "
            "f(a, b, r); if (r[0] != (W0) || r[1] != (W1)) { printf(#f \" case %d: %llx %llx\\n\", __LINE__, "
            "(unsigned long long)r[1], (unsigned long long)r[0]); bad = 1; } } while (0)\n";
  driver += "int main(void) {\n";
  for (const WideType& t : kWide) {
    const auto* type = Wide(t);
    mpz_class one = 1;
    // For i100 the range is -2^99 to 2^99 - 1, for u100 it is 0 to 2^100 - 1.
    mpz_class top = (one << (t.isSigned ? t.width - 1 : t.width)) - 1;
    mpz_class bottom = t.isSigned ? mpz_class(-(one << (t.width - 1))) : mpz_class(0);
    // The values around 2^64 force a carry or borrow between the two words: (2^64 - 1) + 1 must
    // clear the low word and set the upper to 1.
    std::vector<mpz_class> values = {0,          1,         mpz_class(-1),   top,
                                     bottom,     one << 64, (one << 64) - 1, mpz_class("123456789012345678901234567")};
    std::string prefix = std::string("w_") + t.tag + "_";
    // Brings each seed into the type's range before use. For unsigned types -1 turns into top and
    // bottom is 0, so some values occur twice, which just repeats cases.
    for (auto& v : values) v = Wrap(v, t.width, t.isSigned);
    // Appends one EXPECT line with operands and result written as words of the wide type. The
    // result r must already be wrapped by the caller; comparison results arrive as 0 or 1 and thus
    // expect an upper word of 0.
    auto expect = [&](const std::string& f, const mpz_class& a, const mpz_class& b, const mpz_class& r) {
      auto words = ts::ComptimeIntegerWords(&r, type);
      driver += "  EXPECT(" + f + ", " + Words(a, type) + ", " + Words(b, type) + ", " + Hex(words[0]) + ", " +
                Hex(words[1]) + ");\n";
    };
    for (const auto& a : values) {
      expect(prefix + "neg", a, 0, Wrap(-a, t.width, t.isSigned));
      // In two's complement the complement of a equals -a - 1, which lets GMP's unbounded integers
      // supply the answer: for u100 and a = 0 this is -1, wrapped to 2^100 - 1.
      expect(prefix + "not", a, 0, Wrap(-a - 1, t.width, t.isSigned));
      // Out to the machine integer of the same signedness, unchecked: the low word.
      mpz_class low = Wrap(a, 64, t.isSigned);
      // The second Wrap rereads the low word as unsigned because the function leaves the upper
      // word zero. For a = -1 in i100, low is -1 and the expected pair is all ones, then 0.
      expect(prefix + "to", a, 0, Wrap(low, 64, false));
      // In from the machine integer that the low word holds.
      expect(prefix + "from", low, 0, Wrap(low, t.width, t.isSigned));
      for (const auto& b : values) {
        expect(prefix + "add", a, b, Wrap(a + b, t.width, t.isSigned));
        expect(prefix + "sub", a, b, Wrap(a - b, t.width, t.isSigned));
        // GMP forms the full product first and the wrap then cuts it to the width, so the
        // generated multiply is held to the product modulo 2^width.
        expect(prefix + "mul", a, b, Wrap(a * b, t.width, t.isSigned));
        expect(prefix + "eq", a, b, a == b);
        expect(prefix + "ne", a, b, a != b);
        expect(prefix + "lt", a, b, a < b);
        expect(prefix + "le", a, b, a <= b);
        expect(prefix + "gt", a, b, a > b);
        expect(prefix + "ge", a, b, a >= b);
      }
    }
  }
  driver += "  return bad ? 3 : 0;\n}\n";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  // The driver holds 4 types with 8 × 4 single-value cases and 64 × 9 pair cases, 2432 in all. A
  // broken operation can therefore print a great deal, hence the cut at 4000 characters.
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

TEST_F(WideTest, CheckedFailuresAndCasts) {
  const auto* i128 = Wide(kWide[1]);
  const auto* u128 = Wide(kWide[3]);
  const auto* u100 = Wide(kWide[2]);
  const auto* i100 = Wide(kWide[0]);
  std::vector<std::string> globals = {"add_i128", "add_i100", "neg_u128", "neg_i128", "sub_u100",
                                      "i64_u128", "u64_i128", "i64_u100", "i128_i64", "u128_u64"};
  testing::Builder build = [&](FakeContext& c) {
    Homes(c);
    // The flag is in force while a body is lowered, so it is switched between Function calls to
    // choose checked or unchecked code for each function.
    c.Checked = true;
    Function(c, "add_i128", [&] { wide->Arithmetic(c, Op::Add, i128, "x", "y", "z", {}, {}, 1); });
    Function(c, "add_i100", [&] { wide->Arithmetic(c, Op::Add, i100, "x", "y", "z", {}, {}, 1); });
    Function(c, "neg_u128", [&] { wide->Negate(c, u128, "x", "z", {"l"}, {}, 1); });
    Function(c, "neg_i128", [&] { wide->Negate(c, i128, "x", "z", {"l"}, {}, 1); });
    Function(c, "sub_u100", [&] { wide->Arithmetic(c, Op::Subtract, u100, "x", "y", "z", {}, {}, 1); });
    Function(c, "i64_u128", [&] { wide->Cast(c, Type("int64"), u128, "x", "z", {}, {}, 1); });
    Function(c, "u64_i128", [&] { wide->Cast(c, Type("uint64"), i128, "x", "z", {}, {}, 1); });
    // The one unchecked function here: it has to turn -1 into 2^100 - 1, a conversion that the
    // checked form of the signed-to-unsigned cast reports as out of range.
    c.Checked = false;
    Function(c, "i64_u100", [&] { wide->Cast(c, Type("int64"), u100, "x", "z", {}, {}, 1); });
    c.Checked = true;
    Function(c, "i128_i64", [&] { wide->Cast(c, i128, Type("int64"), "x", "z", {}, {}, 1); });
    Function(c, "u128_u64", [&] { wide->Cast(c, u128, Type("uint64"), "x", "z", {}, {}, 1); });
    c.Checked = false;
    // Comes once, after all functions with guards have been emitted and with checking switched off
    // again.
    failures->InsertReasonTrampolines(c);
  };
  std::string driver = std::string(kChildPrelude);
  for (const auto& g : globals) driver += "void " + g + "(const uint64_t *, const uint64_t *, uint64_t *);\n";
  // The operands sit on the range edges. max100 is 2^99 - 1 (64 low bits plus 35), and adding 1
  // still fits in 128 bits, so the processor's overflow flag cannot reveal it and the 100-bit
  // range needs a test of its own. For max128 the same sum does overflow the upper word. big is
  // 2^63, one past the int64 maximum yet valid as uint64, so it separates the two narrowing casts.
  driver += R"(
#define M UINT64_MAX
int main(void) {
  uint64_t r[2];
  const uint64_t max128[2] = {M, INT64_MAX}, one[2] = {1, 0}, zero[2] = {0, 0}, min128[2] = {0, 1ull << 63};
  const uint64_t max100[2] = {M, (1ull << 35) - 1};
  CHECK(FAILS_WITH("signed_arithmetic_overflow", add_i128(max128, one, r)));
  CHECK(FAILS_WITH("signed_arithmetic_overflow", add_i100(max100, one, r)));
  add_i100(max100, zero, r);
  CHECK(r[0] == M && r[1] == (1ull << 35) - 1);
  CHECK(FAILS_WITH("unsigned_arithmetic_wrap", neg_u128(one, zero, r)));
  neg_u128(zero, zero, r);
  CHECK(r[0] == 0 && r[1] == 0);
  CHECK(FAILS_WITH("signed_arithmetic_overflow", neg_i128(min128, zero, r)));
  CHECK(FAILS_WITH("unsigned_arithmetic_wrap", sub_u100(zero, one, r)));
  const uint64_t minus_one[2] = {M, M}, big[2] = {1ull << 63, 0};
  CHECK(FAILS_WITH("cast_out_of_range", i64_u128(minus_one, zero, r)));
  i64_u128(one, zero, r);
  CHECK(r[0] == 1 && r[1] == 0);
  u64_i128(minus_one, zero, r);
  CHECK(r[0] == M && r[1] == 0);
  /* Unchecked, -1 into uint[100] equals the literal 2^100 - 1. */
  i64_u100(minus_one, zero, r);
  CHECK(r[0] == M && r[1] == (1ull << 36) - 1);
  CHECK(FAILS_WITH("cast_out_of_range", i128_i64(big, zero, r)));
  i128_i64(minus_one, zero, r);
  CHECK(r[0] == M);
  CHECK(FAILS_WITH("cast_out_of_range", u128_u64(minus_one, zero, r)));
  u128_u64(big, zero, r);
  CHECK(r[0] == 1ull << 63);
  return 0;
}
)";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  // The low sum is stored between add and adc, which works because mov leaves the carry flag
  // alone; an instruction there that changes flags would break the upper word. jo must directly
  // follow adc to see its overflow, and the upper word is stored after that guard.
  EXPECT_TRUE(HasSequence(outcome.Text, {"mov rax, qword ptr [rbp-48]", "mov rcx, qword ptr [rbp-64]", "add rax, rcx",
                                         "mov qword ptr [rbp-80], rax", "mov rax, qword ptr [rbp-40]",
                                         "mov rcx, qword ptr [rbp-56]", "adc rax, rcx", "jo .Lguard.cold.1",
                                         "mov qword ptr [rbp-72], rax"}))
      << outcome.Text;
  // uint64 into int[128] has no test and fills the upper word with 0.
  EXPECT_TRUE(HasSequence(outcome.Text, {"mov rcx, rax", "mov rcx, 0", "mov qword ptr [rbp-80], rax",
                                         "mov qword ptr [rbp-72], rcx"}));
}

// Both cast directions between the wide types of two and three words and the 64-bit integers,
// checked and not, over the shared edge values against GMP.
TEST_F(WideTest, CastsAgreeWithTheSharedReference) {
  const std::pair<const char*, backend::testing::WideShape> types[] = {
      {"i100", {100, true}},  {"i128", {128, true}},  {"i192", {192, true}},
      {"u100", {100, false}}, {"u128", {128, false}}, {"u192", {192, false}}};
  const char* casts[] = {"from_i64", "from_u64", "to_i64", "to_u64"};
  // Builds the symbol shared by the emitted code and the driver, for example c_i100_from_i64_0 for
  // the unchecked cast from int64.
  auto name = [](const char* tag, const char* cast, int checked) {
    return std::string("c_") + tag + "_" + cast + "_" + std::to_string(checked);
  };
  std::vector<std::string> globals;
  for (const auto& [tag, shape] : types) {
    for (const char* cast : casts) {
      for (int checked = 0; checked < 2; ++checked) globals.push_back(name(tag, cast, checked));
    }
  }
  // c(scalar, wide, out): the scalar through r8, the wide value through the slot x (in) or z (out);
  // a cast to a scalar returns it.
  testing::Builder build = [&](FakeContext& c) {
    // Three words per slot are needed here, so x covers -56 to -33 and z covers -88 to -65. The
    // fixture's Homes leaves room for two words each and would let a 192-bit value run into its
    // neighbour.
    c.SetTemporaryHome("x", Slot(-56));
    c.SetTemporaryHome("z", Slot(-88));
    c.SetTemporaryHome("n", InRegister("r8"));
    for (const auto& [tag, shape] : types) {
      const auto* type = ts::NewWideIntegerTypeDescriptor(registry->Arena(), tag, shape.width, shape.isSigned,
                                                          ts::DataTypeOrigin::Vorn, registry->Abi());
      for (const std::string cast : casts) {
        // Matches "i64" and not "64" alone, so from_u64 and to_u64 fall through to uint64.
        const TypeDescriptor* scalar = Type(cast.ends_with("i64") ? "int64" : "uint64");
        const bool in = cast.starts_with("from");
        for (int checked = 0; checked < 2; ++checked) {
          ValueFunction function;
          function.IntegerArguments = {{"rdi", -8}, {"rsi", -16}, {"rdx", -24}};
          DefineValueFunction(c, *failures, name(tag, cast.c_str(), checked), function, [&] {
            // Checking is switched on inside the body and off again at its end, so it covers the
            // cast without carrying over to the next function.
            c.Checked = checked == 1;
            testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, in ? -24 : -16)});
            if (in) {
              testing::Raw(c, "mov", {Reg("r8"), Mem("rbp", 64, -8)});
              wide->Cast(c, scalar, type, "n", "z", {}, {}, 1);
              testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -24)});
            }
            // One loop serves both directions through rcx. For "from" it runs after the cast and
            // copies z to the out array; for "to" it runs before the cast and copies the argument
            // into x. It moves just the words the type has, so the driver's third word stays 0 for
            // two-word types.
            for (int i = 0; i < shape.Words(); ++i) {
              const std::int64_t slot = (in ? -88 : -56) + 8 * i;
              testing::Raw(c, "mov", {Reg("rcx"), in ? Mem("rbp", 64, slot) : Mem("rax", 64, 8 * i)});
              testing::Raw(c, "mov", {in ? Mem("rax", 64, 8 * i) : Mem("rbp", 64, slot), Reg("rcx")});
            }
            if (!in) {
              wide->Cast(c, type, scalar, "x", "n", {}, {}, 1);
              testing::Raw(c, "mov", {Reg("rax"), Reg("r8")});
            }
            c.Checked = false;
          });
        }
      }
    }
    failures->InsertReasonTrampolines(c);
  };
  // The value's words in the type's form, and zero words after them up to three.
  auto words = [](const mpz_class& v, int count) {
    // Padding to three words lets one macro compare results of all widths: a two-word type expects
    // the zero that r[2] started with.
    std::vector<std::uint64_t> w = backend::testing::WideWords(v, count);
    w.resize(3, 0);
    return "(const uint64_t[]){" + Hex(w[0]) + ", " + Hex(w[1]) + ", " + Hex(w[2]) + "}";
  };
  std::string driver = std::string(kChildPrelude);
  for (const auto& g : globals) driver += "long " + g + "(long, const uint64_t *, uint64_t *);\n";
  // FROM(f, scalar, words): the cast gives the words. FAILS(reason, call): the call ends in the
  // failure, or what came instead is shown.
  driver += "#define FROM(f, s, ...) do { uint64_t r[3] = {0, 0, 0}; const uint64_t *w = __VA_ARGS__; f(s, 0, r); "
            "CHECK(r[0] == w[0] && r[1] == w[1] && r[2] == w[2]); } while (0)\n"
            "#define FAILS(reason, call) do { if (!FAILS_WITH(reason, call)) { printf(\"%d %s\", child_status, "
            "child_output); CHECK(!\"fails with \" reason \": \" #call); } } while (0)\n"
            "int main(void) {\n";
  // Each pattern is used twice, as int64 and as uint64: -5 is also tried as 18446744073709551611,
  // which separates sign extension from zero extension.
  const std::int64_t scalars[] = {0, 1, -1, -5, INT64_MAX, INT64_MIN};
  for (const auto& [tag, shape] : types) {
    for (int checked = 0; checked < 2; ++checked) {
      for (const mpz_class& seed : backend::testing::WideSeeds(shape)) {
        for (bool targetSigned : {true, false}) {
          // The reference returns either the name of a failure or a value, and that choice decides
          // whether the driver line expects the call to fail or to return.
          const backend::testing::WideOutcome o = backend::testing::WideToScalar(targetSigned, checked, seed);
          // The out pointer may be null because a "to" function never writes through it; the
          // scalar argument is likewise unused.
          const std::string call = name(tag, targetSigned ? "to_i64" : "to_u64", checked) + "(0, " +
                                   words(seed, shape.Words()) + ", 0)";
          driver += o.failure ? "  FAILS(\"" + std::string(o.failure) + "\", " + call + ");\n"
                              : "  CHECK((uint64_t)" + call + " == " +
                                    Hex(backend::testing::WideWords(o.value, 1)[0]) + ");\n";
        }
      }
      for (std::int64_t s : scalars) {
        for (bool sourceSigned : {true, false}) {
          // The conversion to long or unsigned long picks the reading of the same 64 bits before
          // GMP sees them, so -1 becomes either -1 or 2^64 - 1.
          const mpz_class scalar = sourceSigned ? mpz_class(static_cast<long>(s))
                                                : mpz_class(static_cast<unsigned long>(s));
          const backend::testing::WideOutcome o = backend::testing::WideFromScalar(shape, checked, scalar);
          const std::string f = name(tag, sourceSigned ? "from_i64" : "from_u64", checked);
          // Passing the bits in hexadecimal with a cast avoids writing INT64_MIN in decimal, whose
          // digits do not fit a signed 64-bit literal.
          const std::string argument = "(long)" + Hex(static_cast<std::uint64_t>(s));
          // The expected words contain commas inside braces, which the preprocessor would take as
          // argument separators; FROM accepts them as variadic arguments and joins them again. In
          // FAILS the commas are within the call's parentheses and need no such help.
          driver += o.failure ? "  FAILS(\"" + std::string(o.failure) + "\", " + f + "(" + argument +
                                    ", 0, (uint64_t[3]){0}));\n"
                              : "  FROM(" + f + ", " + argument + ", " + words(o.value, shape.Words()) + ");\n";
        }
      }
    }
  }
  driver += "  return 0;\n}\n";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

TEST_F(WideTest, LiteralsAndRefusals) {
  const auto* i128 = Wide(kWide[1]);
  const auto* u128 = Wide(kWide[3]);
  const auto* i192 = ts::NewWideIntegerTypeDescriptor(registry->Arena(), "i192", 192, true, ts::DataTypeOrigin::Vorn,
                                                      registry->Abi());
  std::unique_ptr<LiteralLowering> literals = NewLiteralLowering();
  // Produces the assembly text without running it, which is enough for checking fixed sequences
  // and for lowerings expected to raise.
  auto lower = [&](const std::function<void(FakeContext&)>& body) {
    return testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      Homes(c);
      body(c);
    });
  };
  // -1 fills both words with ones, and each is printed as the unsigned 18446744073709551615.
  std::string text = lower([&](FakeContext& c) { literals->CopyLiteral(c, i128, qi::Value(-1), "z", "", {}, 1); });
  EXPECT_TRUE(HasSequence(text, {"movabs r10, 18446744073709551615", "mov qword ptr [rbp-80], r10",
                                 "movabs r10, 18446744073709551615", "mov qword ptr [rbp-72], r10"}))
      << text;
  // The same literal is refused for the unsigned type, which cannot represent -1; it is not
  // wrapped to 2^128 - 1.
  EXPECT_EQ(Catch([&] { lower([&](FakeContext& c) { literals->CopyLiteral(c, u128, qi::Value(-1), "z", "", {}, 1); }); })
                .code,
            22013);
  // The literal is 2^80, too large for 64 bits and therefore given as text. Its low word is 0 and
  // its upper word 2^80 / 2^64 = 65536.
  std::string big = lower([&](FakeContext& c) {
    literals->CopyLiteral(c, u128, qi::Value(std::string("0x100000000000000000000")), "z", "", {}, 1);
  });
  EXPECT_TRUE(HasSequence(big, {"movabs r10, 0", "mov qword ptr [rbp-80], r10", "movabs r10, 65536"})) << big;
  // Multiplication is refused in two separate cases: three words even without checking, and two
  // words with checking. The unchecked two-word form is the one that the GMP comparison runs.
  for (auto [type, checked] : {std::pair<WideIntegerType, bool>{i192, false}, {i128, true}}) {
    Raised raised = Catch([&] {
      lower([&, type = type, checked = checked](FakeContext& c) {
        c.Checked = checked;
        wide->Arithmetic(c, Op::Multiply, type, "x", "y", "z", {}, {}, 1);
      });
    });
    EXPECT_EQ(raised.code, 22031);
  }
  // A cast from one wide type to another is refused even when both are 128 bits wide; the casts
  // that work have a 64-bit integer on one side.
  EXPECT_EQ(Catch([&] { lower([&](FakeContext& c) { wide->Cast(c, i128, Wide(kWide[3]), "x", "z", {}, {}, 1); }); })
                .code,
            22040);
  // n lives in r8, a single 64-bit register, so it cannot stand for a two-word operand and the
  // lowering must raise instead of emitting code.
  EXPECT_EQ(Catch([&] { lower([&](FakeContext& c) { wide->Negate(c, i128, "n", "z", {}, {}, 1); }); }).code, 25003);
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
