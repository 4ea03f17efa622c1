/* Bit scans and counts, enum names, span windows, the C error lift and failure traces. */
#include <errno.h>
#include <pthread.h>
#include <uchar.h>

#include "floor_test.h"
#include "vorn_runtime.h"

static void check_bits(void) {
  uint64_t only_99[2] = {0, 1ull << 35}; /* a 100-bit bitset */
  static const struct {
    int64_t start, next_one, next_zero;
  } scans[] = {{0, 99, 0}, {-5, 99, 0}, {99, 99, 100}, {100, 100, 100}, {INT64_MIN, 99, 0}, {INT64_MAX, 100, 100}};
  for (size_t i = 0; i < sizeof scans / sizeof scans[0]; ++i) {
    CHECK_EQ_I64(__vorn_bits_next_one(only_99, 100, scans[i].start), scans[i].next_one);
  }
  CHECK_EQ_I64(__vorn_bits_next_zero(only_99, 100, 0), 0);
  CHECK_EQ_I64(__vorn_bits_next_zero(only_99, 100, 99), 100);

  /* Bits above the width are never found, whatever the word holds there. */
  uint64_t ones[2] = {~0ull, ~0ull};
  CHECK_EQ_I64(__vorn_bits_next_zero(ones, 100, 0), 100);
  uint64_t high_junk[2] = {0, ~0ull << 36};
  CHECK_EQ_I64(__vorn_bits_next_one(high_junk, 100, 0), 100);
  uint64_t word_edges[3] = {1ull << 63, 0, 1};
  CHECK_EQ_I64(__vorn_bits_next_one(word_edges, 129, 0), 63);
  CHECK_EQ_I64(__vorn_bits_next_one(word_edges, 129, 64), 128);
  CHECK_EQ_I64(__vorn_bits_next_zero(ones, 128, 64), 128);
  CHECK_EQ_I64(__vorn_bits_next_one(ones, 0, 0), 0);

  uint64_t counted[2] = {0xB, 1};
  CHECK_EQ_I64(__vorn_bits_count(counted, 2), 4);
  CHECK_EQ_I64(__vorn_bits_count(ones, 2), 128);
  CHECK_EQ_I64(__vorn_bits_count(ones, 0), 0);
}

static void check_enum_names(void) {
  static const char red[] = "Red", green[] = "Gr\xC3\xBCn";
  const int64_t table[] = {(int64_t)(uintptr_t)red, 3, (int64_t)(uintptr_t)green, 4};
  vorn_string name = __vorn_enum_name(table, 1);
  CHECK(name.data == green && name.length == 4);
  name = __vorn_enum_name(table, 0);
  CHECK(name.data == red && name.length == 3);
}

static void check_span_clamp(void) {
  int32_t d[32];
  static const struct {
    int64_t low, high, offset, window_low, window_high;
    int64_t data_index, new_low, new_high;
  } cases[] = {
      {1, 10, 0, 3, 20, 2, 3, 10},   /* narrowed from below, high clamped */
      {0, 3, 4, 0, 3, 4, 0, 3},      /* a matrix row: moved by the offset first */
      {1, 10, 0, 5, 2, 4, 5, 4},     /* empty window: high = low - 1 */
      {1, 10, 0, -5, 4, 0, 1, 4},    /* low clamped */
      {1, 10, 0, 20, 30, 10, 11, 10}, /* wholly above: empty at the end */
      {1, 10, 0, -9, -3, 0, 1, 0},   /* wholly below: empty at the start */
      {5, 4, 0, 0, 10, 0, 5, 4},     /* an empty view stays empty */
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    vorn_view view = {d, cases[i].low, cases[i].high};
    __vorn_span_clamp(&view, cases[i].offset, cases[i].window_low, cases[i].window_high, sizeof(int32_t));
    if (view.data != (void *)(d + cases[i].data_index) || view.low != cases[i].new_low ||
        view.high != cases[i].new_high) {
      fprintf(stderr, "FAILED: span case %zu gave {d + %td, %lld, %lld}\n", i, (int32_t *)view.data - d,
              (long long)view.low, (long long)view.high);
      ++floor_test_failures;
    }
  }
  /* An empty dynamic array's span: no data at all. */
  vorn_view none = {NULL, 0, -1};
  __vorn_span_clamp(&none, 0, 0, 5, sizeof(int32_t));
  CHECK(none.data == NULL && none.low == 0 && none.high == -1);
}

static void check_lift(void) {
  static const struct {
    int64_t value, sentinel;
    int32_t test, domain;
    int error;
    int32_t expected;
  } cases[] = {
      {-1, 0, 1, 0x20000, 13, 0x2000D},  /* -1: errno tells */
      {5, 0, 1, 0x30000, 13, 0},         /* success */
      {0, 0, 1, 0x30000, 13, 0},
      {0, 0, 2, 0x30000, 2, 0x30002},    /* the sentinel */
      {7, 0, 2, 0x30000, 2, 0},
      {-13, 0, 1, 0x30000, 0, 0x3000D},  /* -errno returned, errno clear */
      {-13, 0, 1, 0x30000, 2, 0x3000D},  /* -errno returned, errno stale */
      {-1, 0, 1, 0x30000, 0, 0x30001},   /* -1 without errno */
      {-70000, 0, 1, 0x30000, 5, 0x30005}, /* not an error number: errno */
      {-70000, 0, 1, 0x30000, 0, 0x30000}, /* no code at all: the domain alone */
      {INT64_MIN, 0, 1, 0x30000, 0, 0x30000},
      {-1, -1, 2, 0x40000, 0, 0x40000},
      {-1, 0, 0, 0x40000, 9, 0},         /* no convention: never a failure */
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    errno = cases[i].error;
    int32_t got = __vorn_lift_c_error(cases[i].value, cases[i].sentinel, cases[i].test, cases[i].domain);
    if (got != cases[i].expected) {
      fprintf(stderr, "FAILED: lift case %zu gave %#x, expected %#x\n", i, (unsigned)got, (unsigned)cases[i].expected);
      ++floor_test_failures;
    }
  }
}

static void print_trace(const void *argument) {
  (void)argument;
  __vorn_failure_trace_print();
}

static void *trace_in_thread(void *argument) {
  static const char name[] = "worker";
  __vorn_failure_trace_seed(name, 6, 1, 1);
  __vorn_failure_trace_hop(name, 6, 2, 1);
  *(int64_t *)argument = __vorn_failure_trace_depth();
  return NULL;
}

static void check_trace(void) {
  static const char inner[] = "inner", middle[] = "middle", outer[] = "main";
  __vorn_failure_trace_seed(inner, 5, 12, 1);
  __vorn_failure_trace_hop(middle, 6, 30, 1);
  __vorn_failure_trace_hop(outer, 4, 7, 1);
  CHECK_EQ_I64(__vorn_failure_trace_depth(), 3);
  char error[8192];
  CHECK_EQ_I64(floor_test_run_child(print_trace, NULL, error, sizeof error), 0);
  CHECK(strcmp(error, "failure trace:\n  at inner line 12\n  at middle line 30\n  at main line 7\n") == 0);

  __vorn_failure_trace_seed(middle, 6, 31, 1);
  CHECK_EQ_I64(__vorn_failure_trace_depth(), 1);

  /* UTF-32 names print as UTF-8. */
  static const char32_t wide[] = U"gr\u00fc\u00dfe";
  __vorn_failure_trace_seed(wide, 5, 3, 4);
  CHECK_EQ_I64(floor_test_run_child(print_trace, NULL, error, sizeof error), 0);
  CHECK(strcmp(error, "failure trace:\n  at gr\xC3\xBC\xC3\x9F" "e line 3\n") == 0);

  /* 64 frames kept, the rest counted. */
  __vorn_failure_trace_seed(inner, 5, 1, 1);
  for (int i = 0; i < 70; ++i) __vorn_failure_trace_hop(middle, 6, 100 + i, 1);
  CHECK_EQ_I64(__vorn_failure_trace_depth(), 71);
  CHECK_EQ_I64(floor_test_run_child(print_trace, NULL, error, sizeof error), 0);
  int lines = 0;
  for (const char *p = error; (p = strstr(p, "  at ")) != NULL; ++p) ++lines;
  CHECK_EQ_I64(lines, 64);
  CHECK(strstr(error, "  at middle line 162\n  \xE2\x80\xA6 and 7 more\n") != NULL);

  /* Each thread has its own trace. */
  pthread_t thread;
  int64_t thread_depth = 0;
  CHECK(pthread_create(&thread, NULL, trace_in_thread, &thread_depth) == 0);
  pthread_join(thread, NULL);
  CHECK_EQ_I64(thread_depth, 2);
  CHECK_EQ_I64(__vorn_failure_trace_depth(), 71);
}

int main(void) {
  __vorn_process_initialize();
  check_bits();
  check_enum_names();
  check_span_clamp();
  check_lift();
  check_trace();
  return floor_test_failures == 0 ? 0 : 1;
}
