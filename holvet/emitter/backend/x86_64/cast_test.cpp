// Conversions: integer pairs of every width and signedness and float-to-integer casts against a C
// reference of exact ranges (unchecked ones against the saturating rule the constant folder keeps), the ordinal-domain targets, the integer-to-float and float-to-float
// paths, and the refusals.
#include "holvet/emitter/backend/testing/conversion_rows.h"
#include "holvet/emitter/backend/x86_64/value_test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {


// C text that the tests append to their drivers. Range bounds are computed in 128 bits, so the
// lowest int64 and the highest uint64 both fit without wrapping. Each mismatch prints a line and
// sets bad instead of stopping, so one run reports every wrong pair. For the unchecked rule, take
// 300.0 to uint8: the intermediate is signed 32-bit, holds 300, and the low eight bits leave 44.
// In FLOAT_TABLE the range is tested before truncation, so a checked 127.5 to int8 must fail even
// though it would truncate to 127, while -0.0 still fits an unsigned target.
const char* kReference = R"(
#include <math.h>
typedef __int128 i128;
static int bad;
static i128 lowest(int w, int sg) { return sg ? -((i128)1 << (w - 1)) : 0; }
static i128 highest(int w, int sg) { return sg ? ((i128)1 << (w - 1)) - 1 : ((i128)1 << w) - 1; }
/* Unchecked: truncated toward zero into an intermediate that saturates and takes 0 for a NaN
   (int64 itself, uint64 itself, uint32 a signed 64-bit one, the others a signed 32-bit one), whose
   low bits the target keeps. */
static i128 unchecked_from_float(long double x, int w, int sg) {
  int iw = w == 64 || (w == 32 && !sg) ? 64 : 32, isg = !(w == 64 && !sg);
  if (isnan(x)) return 0;
  if (x <= (long double)lowest(iw, isg)) return lowest(iw, isg);
  if (x >= (long double)highest(iw, isg)) return highest(iw, isg);
  return (i128)truncl(x);
}
#define CAST_TABLE(S, T, WS, SS, D, U, WD, SD)                                                             \
  static void test_##S##_##D(void) {                                                                      \
    const int64_t seeds[] = {0, 1, -1, 127, 128, -128, -129, 255, 256, 300, 32767, 32768, -32769, 65535,   \
                             65536, 2147483647, 2147483648, -2147483649, 4294967295, 4294967296,          \
                             INT64_MAX, INT64_MIN, -5};                                                   \
    for (unsigned i = 0; i < sizeof seeds / sizeof seeds[0]; i++) {                                       \
      T a = (T)seeds[i];                                                                                  \
      i128 v = SS ? (i128)(int64_t)a : (i128)(uint64_t)a;                                                 \
      int fits = v >= lowest(WD, SD) && v <= highest(WD, SD);                                             \
      if ((U)cast_##S##_##D##_0(a) != (U)v) {                                                             \
        printf(#S " to " #D " unchecked (%lld)\n", (long long)a);                                         \
        bad = 1;                                                                                          \
      }                                                                                                   \
      if (fits ? (U)cast_##S##_##D##_1(a) != (U)v : !FAILS_WITH("cast_out_of_range", cast_##S##_##D##_1(a))) { \
        printf(#S " to " #D " checked (%lld): %d %s\n", (long long)a, child_status, child_output);         \
        bad = 1;                                                                                          \
      }                                                                                                   \
    }                                                                                                     \
  }
#define FLOAT_TABLE(K, F, D, U, WD, SD)                                                                    \
  static void test_##K##_##D(void) {                                                                      \
    const F values[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 127.0, 127.5, -128.0, -128.5, -129.0, 255.0,      \
                        255.5, 256.0, 32767.0, -32768.0, 65535.0, 2147483520.0, 2147483647.0,             \
                        2147483647.5, 2147483648.0, -2147483648.0, -2147483649.0, 4294967040.0,          \
                        4294967295.0, 4294967296.0, 9223372036854774784.0, 9223372036854775808.0,         \
                        -9223372036854775808.0, 1e19, 18446744073709549568.0, 18446744073709551616.0,     \
                        3e9, -3e9, 1e20, -1e20, INFINITY, -INFINITY, NAN};                                \
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {                                     \
      F a = values[i];                                                                                    \
      long double x = a;                                                                                  \
      int fits = !isnan(a) && x >= (long double)lowest(WD, SD) && x <= (long double)highest(WD, SD);     \
      const char *reason = isnan(a) ? "cast_invalid" : fits ? 0 : "cast_out_of_range";                    \
      U want = fits ? (U)(i128)truncl(x) : 0;                                                             \
      if ((U)float_##K##_##D##_0(a) != (U)unchecked_from_float(x, WD, SD)) {                              \
        printf(#K " to " #D " unchecked (%.17g)\n", (double)a);                                           \
        bad = 1;                                                                                          \
      }                                                                                                   \
      if (reason ? !FAILS_WITH(reason, float_##K##_##D##_1(a)) : (U)float_##K##_##D##_1(a) != want) {     \
        printf(#K " to " #D " checked (%.17g): %d %s\n", (double)a, child_status, child_output);           \
        bad = 1;                                                                                          \
      }                                                                                                   \
    }                                                                                                     \
  }
)";

// Fixture that wraps single casts in functions callable from C. A test calls Homes on the context
// first, then CastFunction once per function, because the cast's temporaries have no place to live
// until Homes has run.
class CastTest : public SelectorTest {
 protected:
  // One lowering object serves every function a test builds, so a cast must not depend on state
  // left behind by an earlier one.
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  // Builds a function around one cast: the argument comes in through rdi or xmm0 and is paired
  // with slot -8, the cast reads temporary a and writes temporary r, and the value in slot -24 is
  // the result. floatSource and floatResult must agree with the C prototype in the driver, since C
  // passes and returns floating-point values in xmm registers and integers in general ones.
  void CastFunction(FakeContext& c, const std::string& name, const TypeDescriptor* from, const TypeDescriptor* to,
                    bool checked, bool floatSource = false, bool floatResult = false) {
    ValueFunction shape;
    if (floatSource) {
      shape.FloatArguments = {{"xmm0", -8}};
    } else {
      shape.IntegerArguments = {{"rdi", -8}};
    }
    // The same slot that Homes gives to r; if the two differed, the function would return
    // something the cast never wrote.
    shape.ResultSlot = -24;
    shape.FloatResult = floatResult;
    DefineValueFunction(c, *failures, name, shape, [&] {
      // Set inside the callback, right around the cast, so the flag covers only the code under
      // test.
      c.Checked = checked;
      // The four internal labels carry the function's name, because many functions share one
      // assembly unit and plain l0 to l3 would collide.
      operations->Cast(c, from, to, Temp(c, "a", from), Temp(c, "r", to),
                       {name + ".l0", name + ".l1", name + ".l2", name + ".l3"}, {}, 9);
      // The context is reused for the next function, which may be an unchecked one.
      c.Checked = false;
    });
  }
  // Fixes the operands at the slots CastFunction hard-codes: -8 for the source and -24 for the
  // result. The assignment holds for the whole context, so one call covers all functions built in
  // it.
  void Homes(FakeContext& c) {
    c.SetTemporaryHome("a", Slot(-8));
    c.SetTemporaryHome("r", Slot(-24));
  }
  // Makes a subrange whose two bounds both belong to the domain. The base type settles the
  // storage, so a subrange of int32 is returned to C as int32_t and one of int64 as int64_t.
  const TypeDescriptor* Subrange(const char* base, std::int64_t low, std::int64_t high) const {
    return ts::NewSubrangeTypeDescriptor(registry->Arena(), "S", Type(base), low, high, ts::DataTypeOrigin::Vorn,
                                         registry->Abi());
  }
};

// Covers the full cross product of integer types, a type with itself included, each pair once
// unchecked and once checked. The name cast_source_target_k is built in three places, the globals,
// the builder and the C macros, and has to be spelled alike in all of them or the driver will not
// link.
TEST_F(CastTest, IntegerPairsAgreeWithExactRanges) {
  std::vector<std::string> globals;
  std::string driver = kChildPrelude;
  for (const IntegerType& s : kIntegers) {
    for (const IntegerType& d : kIntegers) {
      // k is 0 for the unchecked form and 1 for the checked one, matching the _0 and _1 suffixes
      // in CAST_TABLE.
      for (int k = 0; k < 2; ++k) {
        std::string name = std::string("cast_") + s.name + "_" + d.name + "_" + std::to_string(k);
        globals.push_back(name);
        // The prototype uses the exact C types, so the C compiler passes and reads back values at
        // the width under test.
        driver += std::string(d.c) + " " + name + "(" + s.c + ");\n";
      }
    }
  }
  testing::Builder build = [&](FakeContext& c) {
    Homes(c);
    for (const IntegerType& s : kIntegers) {
      for (const IntegerType& d : kIntegers) {
        for (int k = 0; k < 2; ++k) {
          CastFunction(c, std::string("cast_") + s.name + "_" + d.name + "_" + std::to_string(k), Type(s.name),
                       Type(d.name), k == 1);
        }
      }
    }
    // Runs once after the last function instead of once per cast, so it comes after every checked
    // cast that may need it.
    failures->InsertReasonTrampolines(c);
  };
  // The reference goes after the prelude and the prototypes, because its macros use FAILS_WITH,
  // child_status and the generated functions.
  driver += kReference;
  std::string calls;
  for (const IntegerType& s : kIntegers) {
    for (const IntegerType& d : kIntegers) {
      // Arguments follow the order of CAST_TABLE: name, C type, width and signedness of the
      // source, then the same four for the target. Signedness is passed as 1 or 0 because the
      // macro uses it in C conditions.
      driver += std::string("CAST_TABLE(") + s.name + ", " + s.c + ", " + std::to_string(s.width) + ", " +
                (s.isSigned ? "1" : "0") + ", " + d.name + ", " + d.c + ", " + std::to_string(d.width) + ", " +
                (d.isSigned ? "1" : "0") + ")\n";
      calls += std::string("  test_") + s.name + "_" + d.name + "();\n";
    }
  }
  // Exit status 3 means at least one table printed a mismatch, which keeps it apart from a clean
  // 0.
  driver += "int main(void) {\n" + calls + "  return bad ? 3 : 0;\n}\n";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  // The output is cut to 4000 characters, since a single broken rule can fail for many pairs and
  // seeds at once.
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
  // Same-signedness 64-bit targets have no check.
  std::string text = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
    Homes(c);
    // The checked bit is on here, so a missing check is the selector's choice and not a result of
    // the flag being off.
    c.Checked = true;
    operations->Cast(c, Type("int64"), Type("int64"), Temp(c, "a", Type("int64")), Temp(c, "r", Type("int64")),
                     {"0", "1", "2", "3"}, {}, 1);
    // The largest uint32, 4294967295, lies far below the top of uint64, so widening cannot leave
    // the range.
    operations->Cast(c, Type("uint32"), Type("uint64"), Temp(c, "a", Type("uint32")), Temp(c, "r", Type("uint64")),
                     {"0", "1", "2", "3"}, {}, 1);
  });
  // Looks for the sign test and the register compare that a range check would use; neither may
  // appear for these two casts.
  EXPECT_EQ(Count(text, "test r10, r10"), 0) << text;
  EXPECT_EQ(Count(text, "cmp r11, r10"), 0) << text;
}

// Targets whose valid values are a domain and not a full integer range. They fail with
// ordinal_out_of_domain, where plain integer targets fail with cast_out_of_range.
TEST_F(CastTest, OrdinalDomains) {
  struct Target {
    const char* name;
    const char* source;
    const TypeDescriptor* type;
  };
  // The rows vary the source signedness, the size of the bounds and the shape of the domain.
  // to_signed takes a uint64, so 18446744073709551613 must be refused although its bits read as -3
  // in a signed register, and -3 is inside -5..5. to_far has both bounds above 32 bits and to_wide
  // spans zero with bounds of that size.
  const std::vector<Target> targets = {
      {"to_bool", "int64", Type("bool")},
      {"to_unicode", "int64", Type("unicode")},
      {"to_small", "int64", Subrange("int32", 1, 10)},
      {"to_signed", "uint64", Subrange("int64", -5, 5)},
      {"to_signed_from_int", "int64", Subrange("int64", -5, 5)},
      {"to_far", "int64", Subrange("int64", std::int64_t{1} << 40, (std::int64_t{1} << 40) + 5)},
      {"to_wide", "int64", Subrange("int64", -(std::int64_t{1} << 40), std::int64_t{1} << 40)},
      {"to_enum", "int64",
       ts::NewEnumTypeDescriptor(registry->Arena(), "E", {"a", "b", "c"}, nullptr, ts::DataTypeOrigin::Vorn,
                                 registry->Abi())},
  };
  std::vector<std::string> globals;
  // Every target is exported twice, with the unchecked twin showing that the same value passes
  // through when the flag is off.
  for (const Target& t : targets) {
    globals.push_back(t.name);
    globals.push_back(std::string(t.name) + "_unchecked");
  }
  testing::Builder build = [&](FakeContext& c) {
    Homes(c);
    for (const Target& t : targets) {
      CastFunction(c, t.name, Type(t.source), t.type, true);
      CastFunction(c, std::string(t.name) + "_unchecked", Type(t.source), t.type, false);
    }
    failures->InsertReasonTrampolines(c);
  };
  // The checks sit on both sides of each bound, such as 0 and 1 or 10 and 11 for to_small. Unicode
  // has a hole as well as an end, so 0xD7FF and 0xE000 pass while 0xD800 and 0xDFFF between them
  // fail. An unchecked cast to bool keeps the byte as it is: 2 stays 2 and is not turned into 1.
  std::string driver = std::string(kChildPrelude) + R"(
uint8_t to_bool(int64_t); uint8_t to_bool_unchecked(int64_t);
int32_t to_unicode(int64_t); int32_t to_unicode_unchecked(int64_t);
int32_t to_small(int64_t); int32_t to_small_unchecked(int64_t);
int64_t to_signed(uint64_t); int64_t to_signed_unchecked(uint64_t);
int64_t to_signed_from_int(int64_t); int64_t to_signed_from_int_unchecked(int64_t);
int64_t to_far(int64_t); int64_t to_far_unchecked(int64_t);
int64_t to_wide(int64_t); int64_t to_wide_unchecked(int64_t);
int32_t to_enum(int64_t); int32_t to_enum_unchecked(int64_t);
#define OUT(call) FAILS_WITH("ordinal_out_of_domain", call)
int main(void) {
  CHECK(to_bool(0) == 0 && to_bool(1) == 1 && OUT(to_bool(2)) && OUT(to_bool(-1)) && to_bool_unchecked(2) == 2);
  CHECK(OUT(to_unicode(0xD800)) && OUT(to_unicode(0xDFFF)) && OUT(to_unicode(0x110000)) && OUT(to_unicode(-1)));
  CHECK(to_unicode(0xD7FF) == 0xD7FF && to_unicode(0xE000) == 0xE000 && to_unicode(0x10FFFF) == 0x10FFFF);
  CHECK(to_unicode_unchecked(0xD800) == 0xD800);
  CHECK(OUT(to_small(0)) && OUT(to_small(11)) && to_small(1) == 1 && to_small(10) == 10);
  CHECK(OUT(to_signed(18446744073709551613ull)) && to_signed(5) == 5 && to_signed(0) == 0 && OUT(to_signed(6)));
  CHECK(to_signed_from_int(-5) == -5 && to_signed_from_int(5) == 5 && OUT(to_signed_from_int(-6)));
  CHECK(to_signed_unchecked(18446744073709551613ull) == -3);
  const int64_t p = (int64_t)1 << 40;
  CHECK(to_far(p) == p && to_far(p + 5) == p + 5 && OUT(to_far(p - 1)) && OUT(to_far(p + 6)) && OUT(to_far(0)));
  CHECK(to_wide(-p) == -p && to_wide(p) == p && OUT(to_wide(-p - 1)) && OUT(to_wide(p + 1)) && to_wide(0) == 0);
  CHECK(OUT(to_wide(INT64_MIN)) && OUT(to_far(INT64_MAX)));
  CHECK(to_enum(0) == 0 && to_enum(2) == 2 && OUT(to_enum(3)) && OUT(to_enum(-1)) && to_enum_unchecked(7) == 7);
  return 0;
}
)";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  // Bounds beyond 32 bits go through rdx; the subrange 1..10 subtracts and compares immediates.
  EXPECT_TRUE(HasSequence(outcome.Text, {"mov r11, r10", "movabs rdx, 1099511627776", "sub r11, rdx",
                                         "cmp r11, 5"}))
      << outcome.Text;
  // One compare covers both bounds. After subtracting 1, the values 1..10 become 0..9, while 0
  // becomes all ones, which an unsigned reading puts far above 9.
  EXPECT_TRUE(HasSequence(outcome.Text, {"mov r11, r10", "sub r11, 1", "cmp r11, 9"}));
}

// Runs both float kinds against every integer type. The C tables convert each value to the source
// type first and judge the result, so for float32 the entry 2147483647.0 has already become
// 2147483648 and must be refused for int32.
TEST_F(CastTest, FloatToIntegerAgreesWithExactRanges) {
  std::vector<const IntegerType*> kinds;
  for (const IntegerType& d : kIntegers) kinds.push_back(&d);
  std::vector<std::string> globals;
  std::string driver = std::string(kChildPrelude) + "#include <math.h>\n";
  for (const char* kind : {"float64", "float32"}) {
    for (const IntegerType* d : kinds) {
      for (int k = 0; k < 2; ++k) {
        std::string name = std::string("float_") + kind + "_" + d->name + "_" + std::to_string(k);
        globals.push_back(name);
        // The parameter is declared with the matching C type, so a float32 source really arrives
        // as a single and is not widened to double.
        driver += std::string(d->c) + " " + name + "(" + (std::string(kind) == "float64" ? "double" : "float") +
                  ");\n";
      }
    }
  }
  testing::Builder build = [&](FakeContext& c) {
    Homes(c);
    for (const char* kind : {"float64", "float32"}) {
      for (const IntegerType* d : kinds) {
        for (int k = 0; k < 2; ++k) {
          // The last argument selects xmm0 as the incoming register, the counterpart of the float
          // or double parameter in the prototype.
          CastFunction(c, std::string("float_") + kind + "_" + d->name + "_" + std::to_string(k), Type(kind),
                       Type(d->name), k == 1, true);
        }
      }
    }
    failures->InsertReasonTrampolines(c);
  };
  driver += kReference;
  std::string calls;
  for (const char* kind : {"float64", "float32"}) {
    for (const IntegerType* d : kinds) {
      // FLOAT_TABLE takes only a name and a C type for the source, because its values come from a
      // fixed list and need no source width or sign.
      driver += std::string("FLOAT_TABLE(") + kind + ", " + (std::string(kind) == "float64" ? "double" : "float") +
                ", " + d->name + ", " + d->c + ", " + std::to_string(d->width) + ", " + (d->isSigned ? "1" : "0") +
                ")\n";
      calls += std::string("  test_") + kind + "_" + d->name + "();\n";
    }
  }
  driver += "int main(void) {\n" + calls + "  return bad ? 3 : 0;\n}\n";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

// Float-to-integer conversions over the shared rows agree with the evaluator that folds constant
// casts, as the AArch64 selector's do.
TEST_F(CastTest, ConversionsAgreeWithTheEvaluator) {
  const std::vector<backend::testing::ConversionRow> rows = backend::testing::ConversionRows();
  std::vector<std::string> globals;
  // Functions are named by row position, cv0, cv1 and so on, so the builder and the driver must go
  // through the rows in the same order.
  for (std::size_t i = 0; i < rows.size(); ++i) globals.push_back("cv" + std::to_string(i));
  testing::Builder build = [&](FakeContext& c) {
    Homes(c);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Each row sets its own checked flag, so both forms are mixed in one unit. Every source is
      // taken to be floating point.
      CastFunction(c, globals[i], Type(rows[i].from), Type(rows[i].to->name), rows[i].checked, true);
    }
    failures->InsertReasonTrampolines(c);
  };
  const std::string driver = std::string(kChildPrelude) + backend::testing::ConversionDriver(*registry, rows);
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output.substr(0, 4000);
}

// Conversions whose result is floating point, from signed and unsigned integers and from the other
// float width.
TEST_F(CastTest, ToFloatAndBetweenFloats) {
  const std::vector<std::tuple<const char*, const char*, const char*>> functions = {
      {"i64_f32", "int64", "float32"},   {"u64_f64", "uint64", "float64"}, {"u64_f32", "uint64", "float32"},
      {"u32_f64", "uint32", "float64"},  {"i8_f64", "int8", "float64"},    {"f32_f64", "float32", "float64"},
      {"f64_f32", "float64", "float32"}, {"f64_f64", "float64", "float64"}};
  std::vector<std::string> globals;
  for (auto [name, from, to] : functions) globals.push_back(name);
  testing::Builder build = [&](FakeContext& c) {
    Homes(c);
    for (auto [name, from, to] : functions) {
      // True when the type name starts with float; it decides whether the argument arrives in xmm0
      // or rdi.
      bool floatSource = std::string(from).rfind("float", 0) == 0;
      // The checked flag is on, yet no trampolines are inserted afterwards. A float target does
      // not fail on overflow: the driver expects 1e300 to become infinity in float32.
      CastFunction(c, name, Type(from), Type(to), true, floatSource, true);
    }
  };
  // Chosen values show the rounding. UINT64_MAX has no exact double and rounds up to 2^64.
  // 16777217 is 2^24 + 1, halfway between two neighbouring float32 values, and goes to the even
  // one, 16777216.
  std::string driver = R"(
#include <math.h>
float i64_f32(int64_t); double u64_f64(uint64_t); float u64_f32(uint64_t); double u32_f64(uint32_t);
double i8_f64(int8_t); double f32_f64(float); float f64_f32(double); double f64_f64(double);
int main(void) {
  CHECK(i64_f32(-1) == -1.0f && i64_f32(INT64_MIN) == -9223372036854775808.0f);
  CHECK(u64_f64(UINT64_MAX) == 18446744073709551616.0 && u64_f64(1) == 1.0 && u64_f64(0) == 0.0);
  CHECK(u64_f64(9223372036854775808ull) == 9223372036854775808.0);
  /* The sticky bit keeps the rounding right: 2^63 + 2^11 + 1 rounds up, 2^63 + 2^11 to even. */
  CHECK(u64_f64(9223372036854777857ull) == (double)9223372036854777857ull);
  CHECK(u64_f64(9223372036854777856ull) == (double)9223372036854777856ull);
  CHECK(u64_f32(UINT64_MAX) == 18446744073709551616.0f && u64_f32(16777217) == 16777216.0f);
  CHECK(u32_f64(4294967295u) == 4294967295.0 && i8_f64(-128) == -128.0);
  CHECK(f32_f64(0.1f) == (double)0.1f && f64_f32((double)0.1f) == 0.1f && f64_f64(-0.0) == 0.0);
  CHECK(isinf(f64_f32(1e300)) && f64_f32(1e300) > 0);
  return 0;
}
)";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  // uint64 1 reaches cvtsi2sd on the direct path, before the halving one.
  EXPECT_TRUE(HasSequence(outcome.Text, {"cmp r10, r11", "jae .Lu64_f64.l0", "cvtsi2sd xmm0, r10", "jmp .Lu64_f64.l1"}))
      << outcome.Text;
}

// Two separate properties: casts without the checked bit emit no failure code at all, and a source
// type that cannot be cast is refused with an error.
TEST_F(CastTest, NoGuardsWithoutTheCheckedBitAndRefusals) {
  // Nothing sets Checked in this context, although several of the pairs, such as int64 to uint8,
  // would need a guard if it were set.
  std::string text = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
    Homes(c);
    for (auto [from, to] : {std::pair{"int64", "uint8"}, {"int8", "uint64"}, {"int64", "bool"}, {"int64", "unicode"},
                            {"float64", "int32"}, {"float32", "uint64"}}) {
      // The six casts reuse the same slots and labels, which is enough here because the text is
      // only searched.
      operations->Cast(c, Type(from), Type(to), Temp(c, "a", Type(from)), Temp(c, "r", Type(to)),
                       {"a0", "a1", "a2", "a3"}, {}, 1);
    }
    // Writes out any guard stub still waiting. Without this call the search for guard.cold could
    // pass merely because the stubs had not been emitted yet.
    failures->InsertPendingGuardStubs(c);
  });
  EXPECT_EQ(text.find("guard.cold"), std::string::npos) << text;
  EXPECT_EQ(text.find("rt_runtime_failure"), std::string::npos) << text;
  // A string has no integer value to convert, so the lowering must raise, and Catch keeps the
  // error for the check on its code.
  Raised raised = Catch([&] {
    testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      Homes(c);
      operations->Cast(c, String(), Type("int64"), Temp(c, "a", String()), Temp(c, "r", Type("int64")),
                       {"a0", "a1", "a2", "a3"}, {}, 1);
    });
  });
  EXPECT_EQ(raised.code, 22040);
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
