// The value rows both selectors' tests run under their targets: the machine integers with their C
// types, a C prelude that runs a call in a child process to see the runtime failure it ends in, and
// the C references that generated functions are held to, so that both targets answer alike.
#pragma once

namespace holvet::emitter::backend::testing {

// The machine integers with their C types.
struct IntegerType {
  const char* name;  // the built-in type
  const char* c;     // its C type
  int width;
  bool isSigned;
};
inline const IntegerType kIntegers[] = {{"int8", "int8_t", 8, true},       {"int16", "int16_t", 16, true},
                                        {"int32", "int32_t", 32, true},    {"int64", "int64_t", 64, true},
                                        {"uint8", "uint8_t", 8, false},    {"uint16", "uint16_t", 16, false},
                                        {"uint32", "uint32_t", 32, false}, {"uint64", "uint64_t", 64, false}};

// FAILS_WITH(reason, statement): runs the statement in a child and tells whether it ended with
// exit status 2 and the runtime's report of the reason.
inline const char* kChildPrelude = R"(
#include <sys/wait.h>
#include <unistd.h>
static char child_output[512];
static int child_status;
#define RUN_CHILD(stmt)                                                                    \
  do {                                                                                     \
    fflush(stdout);                                                                        \
    int fd[2];                                                                             \
    if (pipe(fd)) abort();                                                                 \
    pid_t pid = fork();                                                                    \
    if (pid == 0) {                                                                        \
      close(fd[0]);                                                                        \
      dup2(fd[1], 1);                                                                      \
      dup2(fd[1], 2);                                                                      \
      stmt;                                                                                \
      _exit(0);                                                                            \
    }                                                                                      \
    close(fd[1]);                                                                          \
    int len = 0;                                                                           \
    ssize_t got;                                                                           \
    while ((got = read(fd[0], child_output + len, sizeof child_output - 1 - len)) > 0) len += got; \
    child_output[len] = 0;                                                                 \
    close(fd[0]);                                                                          \
    int st = 0;                                                                            \
    waitpid(pid, &st, 0);                                                                  \
    child_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);                   \
  } while (0)
static int fails_with_text(const char *reason) {
  char want[128];
  snprintf(want, sizeof want, "runtime failure: %s\n", reason);
  return child_status == 2 && strcmp(child_output, want) == 0;
}
#define FAILS_WITH(reason, stmt) ({ RUN_CHILD(stmt); fails_with_text(reason); })
)";


// The reference: the exact result in 128 bits, or the failure the operation must end in.
inline const char* kBinaryReference = R"(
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

// TEST_FLOAT(T, S, BIG): the four float operations fn_S[op][checked] and neg_S over edge values
// against C's own results; a checked result that is not finite, and a checked division by zero,
// must end in their failures.
// The checks of negate, not and odd over the functions both targets' tests lower under the names
// <operation>_<type>_<checked>, as lines of a C driver's main.
inline const char* kUnaryChecks = R"(
  CHECK(neg_int8_0(-128) == -128);
  CHECK(FAILS_WITH("signed_arithmetic_overflow", neg_int8_1(-128)));
  CHECK(neg_int8_1(127) == -127 && neg_int8_1(-127) == 127);
  CHECK(neg_int16_1(-32767) == 32767);
  CHECK(FAILS_WITH("signed_arithmetic_overflow", neg_int16_1(INT16_MIN)));
  CHECK(FAILS_WITH("signed_arithmetic_overflow", neg_int32_1(INT32_MIN)));
  CHECK(FAILS_WITH("signed_arithmetic_overflow", neg_int64_1(INT64_MIN)));
  CHECK(neg_int64_0(INT64_MIN) == INT64_MIN && neg_int64_1(5) == -5 && neg_int32_0(INT32_MIN) == INT32_MIN);
  CHECK(not_uint8_0(0) == 255 && not_int8_1(0) == -1 && not_uint16_0(1) == 65534);
  CHECK(not_uint32_1(0) == 4294967295u && not_int64_0(-1) == 0 && not_uint64_0(0) == UINT64_MAX);
  CHECK(odd_int8_0(-1) == 1 && odd_uint8_0(254) == 0 && odd_int32_0(-3) == 1 && odd_int64_1(INT64_MIN) == 0);
  CHECK(odd_uint64_0(UINT64_MAX) == 1 && odd_int16_1(2) == 0 && odd_uint32_0(7) == 1);
)";

inline const char* kFloatReference = R"(
static int bad;
static int same(double a, double b) { return (isnan(a) && isnan(b)) || (a == b && signbit(a) == signbit(b)); }
#define TEST_FLOAT(T, S, BIG)                                                                             \
  static void test_##S(void) {                                                                            \
    const T values[] = {0.0, -0.0, 1.0, -2.5, 10.0, (T)BIG, -(T)BIG, (T)INFINITY, -(T)INFINITY, (T)NAN,   \
                        (T)1e-30, 3.0};                                                                   \
    const int n = sizeof values / sizeof values[0];                                                       \
    for (int i = 0; i < n; i++) {                                                                         \
      CHECK(same(neg_##S(values[i]), -values[i]));                                                        \
      for (int j = 0; j < n; j++)                                                                         \
        for (int op = 0; op < 4; op++) {                                                                  \
          T a = values[i], b = values[j];                                                                 \
          volatile T r = op == 0 ? a + b : op == 1 ? a - b : op == 2 ? a * b : a / b;                     \
          if (!same(fn_##S[op][0](a, b), r)) {                                                            \
            printf(#S " op %d (%g, %g) unchecked\n", op, (double)a, (double)b);                           \
            bad = 1;                                                                                      \
          }                                                                                               \
          const char *reason = op == 3 && b == 0 ? "division_by_zero"                                     \
                               : isnan(r)        ? "floating_arithmetic_invalid"                          \
                               : isinf(r)        ? "floating_arithmetic_overflow"                         \
                                                 : 0;                                                     \
          if (!reason) {                                                                                  \
            if (!same(fn_##S[op][1](a, b), r)) {                                                          \
              printf(#S " op %d (%g, %g) checked\n", op, (double)a, (double)b);                           \
              bad = 1;                                                                                    \
            }                                                                                             \
          } else if (!FAILS_WITH(reason, fn_##S[op][1](a, b))) {                                          \
            printf(#S " op %d (%g, %g): wanted %s, got %d %s\n", op, (double)a, (double)b, reason,        \
                   child_status, child_output);                                                           \
            bad = 1;                                                                                      \
          }                                                                                               \
        }                                                                                                 \
    }                                                                                                     \
  }
)";

// The float functions fn_S[op][checked] and neg_S of double (float64) and float (float32) that
// TEST_FLOAT holds to C.
inline const char* kFloatDeclarations = R"(
#define DECLARE(T, S) \
  T g_##S##_0_0(T, T); T g_##S##_0_1(T, T); T g_##S##_1_0(T, T); T g_##S##_1_1(T, T); \
  T g_##S##_2_0(T, T); T g_##S##_2_1(T, T); T g_##S##_3_0(T, T); T g_##S##_3_1(T, T); T neg_##S(T); \
  static T (*const fn_##S[4][2])(T, T) = {{g_##S##_0_0, g_##S##_0_1}, {g_##S##_1_0, g_##S##_1_1}, \
                                          {g_##S##_2_0, g_##S##_2_1}, {g_##S##_3_0, g_##S##_3_1}};
DECLARE(double, float64)
DECLARE(float, float32)
)";

// TEST_SCALAR(S, T, values...): the six comparisons cmp_S[op] of a scalar type over every pair of
// the values against C's own, and main running them for the machine scalars.
inline const char* kScalarComparisonReference = R"(
#define TEST_SCALAR(S, T, ...)                                                                    \
  static void test_##S(void) {                                                                    \
    const T values[] = {__VA_ARGS__};                                                             \
    const int n = sizeof values / sizeof values[0];                                               \
    for (int i = 0; i < n; i++)                                                                   \
      for (int j = 0; j < n; j++) {                                                               \
        T a = values[i], b = values[j];                                                           \
        int want[6] = {a == b, a != b, a < b, a <= b, a > b, a >= b};                             \
        for (int op = 0; op < 6; op++) {                                                          \
          int got = cmp_##S[op](a, b);                                                            \
          if (got != want[op]) {                                                                  \
            printf(#S " op %d (%g, %g): got %d\n", op, (double)a, (double)b, got);                \
            bad = 1;                                                                              \
          }                                                                                       \
        }                                                                                         \
      }                                                                                           \
  }
TEST_SCALAR(int8, int8_t, -128, -1, 0, 1, 127)
TEST_SCALAR(int16, int16_t, -32768, -1, 0, 1, 255, 32767)
TEST_SCALAR(int32, int32_t, INT32_MIN, -1, 0, 1, INT32_MAX)
TEST_SCALAR(int64, int64_t, INT64_MIN, -1, 0, 1, 4294967296, INT64_MAX)
TEST_SCALAR(uint8, uint8_t, 0, 1, 127, 128, 255)
TEST_SCALAR(uint16, uint16_t, 0, 1, 32768, 65535)
TEST_SCALAR(uint32, uint32_t, 0, 1, 2147483648u, 4294967295u)
TEST_SCALAR(uint64, uint64_t, 0, 1, 9223372036854775808u, UINT64_MAX)
TEST_SCALAR(bool, uint8_t, 0, 1)
TEST_SCALAR(unicode, int32_t, 0, 65, 0x10FFFF)
TEST_SCALAR(float64, double, -INFINITY, -1.0, -0.0, 0.0, 1.0, 2.0, INFINITY, NAN)
TEST_SCALAR(float32, float, -INFINITY, -1.0f, -0.0f, 0.0f, 1.0f, 2.0f, INFINITY, NAN)
int main(void) {
  test_int8(); test_int16(); test_int32(); test_int64(); test_uint8(); test_uint16(); test_uint32();
  test_uint64(); test_bool(); test_unicode(); test_float64(); test_float32();
  return bad ? 3 : 0;
}
)";

}  // namespace holvet::emitter::backend::testing
