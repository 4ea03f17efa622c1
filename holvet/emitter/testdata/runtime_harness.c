/* Runs a runtime unit's routines against their register contract, on either target: linked with the
   target's callers (runtime_callers.S beside its model), which set up what each routine expects (a
   frame pointer, a level count) and check what it may not change, with the printed runtime unit
   and with the runtime archives, which hold the functions the jump routines lead to and the
   root-frame cell. The first argument picks the string encoding the runtime unit was printed for
   ("utf8" or "utf32"), or "failure" to call rt.runtime_failure. Prints one line per case that went
   wrong and exits 0 when none did. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

extern void *__vorn_root_frame;

/* Where a target's callers check more than rt.string_compare's registers, they set this to a
   nonzero mark of what a routine changed that it may not. */
long contract_broken;

/* rt.string_compare's answer, or -1 when it changed a register it may not. */
long compare_preserving(const void *a, const void *b, long count);
void *call_follow(void *frame, int levels);
void call_create(void *frame, int levels);
void call_adopt(void *frame);
void call_root(void *frame);
void runtime_failure(int reason, long reference, const void *map) __asm__("rt.runtime_failure");
void *heap_allocate(long size) __asm__("rt.heap_allocate");
void heap_deallocate(void *cell) __asm__("rt.heap_deallocate");

static int failures;

static void expect(const char *name, long got, long want) {
  if (got != want) {
    printf("%s: got %ld, want %ld\n", name, got, want);
    ++failures;
  }
  if (contract_broken != 0) {
    printf("%s: the routine changed what it may not (%#lx)\n", name, contract_broken);
    contract_broken = 0;
    ++failures;
  }
}

struct compare_case {
  const char *name;
  const char *left;
  const char *right;
  long bytes; /* the strings' length in bytes, their terminating zero not counted */
  long count;
  long want;
};

static void compare_table(const struct compare_case *cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    /* Each string gets its own copy with the terminating zero the runtime strings carry. */
    char left[64], right[64];
    memcpy(left, cases[i].left, (size_t)cases[i].bytes);
    memcpy(right, cases[i].right, (size_t)cases[i].bytes);
    left[cases[i].bytes] = right[cases[i].bytes] = 0;
    expect(cases[i].name, compare_preserving(left, right, cases[i].count), cases[i].want);
  }
}

static void utf8(void) {
  static const struct compare_case cases[] = {
      {"ab/ac, 2", "ab", "ac", 2, 2, 0},
      {"ab/ac, 1", "ab", "ac", 2, 1, 1},
      {"zero count", "a", "b", 1, 0, 1},
      {"inner zero byte", "a\0b", "a\0c", 3, 3, 0},
      {"e acute/e grave", "\xc3\xa9", "\xc3\xa8", 2, 1, 0},
      {"three of four", "a\xc3\xa9\xe2\x82\xacx", "a\xc3\xa9\xe2\x82\xacy", 7, 3, 1},
      {"four of four", "a\xc3\xa9\xe2\x82\xacx", "a\xc3\xa9\xe2\x82\xacy", 7, 4, 0},
      {"broken lead, 1", "\xc3" "a", "\xc3" "b", 2, 1, 1},
      {"broken lead, 2", "\xc3" "a", "\xc3" "b", 2, 2, 0},
      {"four-byte sequence, 1", "\xf0\x9d\x84\x9e" "a", "\xf0\x9d\x84\x9e" "b", 5, 1, 1},
      {"four-byte sequence, 2", "\xf0\x9d\x84\x9e" "a", "\xf0\x9d\x84\x9e" "b", 5, 2, 0},
      {"difference in a continuation", "\xe2\x82\xac", "\xe2\x82\xad", 3, 1, 0},
      {"surrogate encoding is three code points", "\xed\xa0\x80" "a", "\xed\xa0\x80" "b", 4, 3, 1},
  };
  compare_table(cases, sizeof cases / sizeof cases[0]);

  /* Equal strings that end where an unmapped page begins: nothing past them may be read. */
  long page = sysconf(_SC_PAGESIZE);
  char *area = mmap(NULL, (size_t)(3 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED || mprotect(area + page, (size_t)page, PROT_NONE) != 0 ||
      mprotect(area + 2 * page, (size_t)page, PROT_NONE) != 0) {
    printf("mmap failed\n");
    ++failures;
    return;
  }
  const long n = 100;
  char *a = area + page - n;
  memset(a, 'q', (size_t)n);
  char *b = mmap(NULL, (size_t)(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (b == MAP_FAILED || mprotect(b + page, (size_t)page, PROT_NONE) != 0) {
    printf("mmap failed\n");
    ++failures;
    return;
  }
  b += page - n;
  memset(b, 'q', (size_t)n);
  expect("ends at an unmapped page", compare_preserving(a, b, n), 1);
  expect("zero count on unmapped memory", compare_preserving(area + page, area + 2 * page, 0), 1);
}

static void utf32(void) {
  const uint32_t left[] = {0x61, 0x20ac, 0x1d11e, 0};
  const uint32_t same[] = {0x61, 0x20ac, 0x1d11e, 0};
  const uint32_t other[] = {0x61, 0x20ad, 0x1d11e, 0};
  expect("utf32 equal", compare_preserving(left, same, 3), 1);
  expect("utf32 second unit differs", compare_preserving(left, other, 3), 0);
  expect("utf32 first unit only", compare_preserving(left, other, 1), 1);
  expect("utf32 zero count", compare_preserving(left, other, 0), 1);
  long page = sysconf(_SC_PAGESIZE);
  char *area = mmap(NULL, (size_t)page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    printf("mmap failed\n");
    ++failures;
    return;
  }
  expect("utf32 zero count on unmapped memory", compare_preserving(area, area, 0), 1);
}

/* A fake frame: the static link cell 8 bytes below the frame pointer, the caller's frame pointer
   at it. */
struct frame {
  void *link;
  void *previous;
};
#define FP(f) ((void *)&(f).previous)

static void frames(void) {
  struct frame third = {NULL, NULL}, second = {FP(third), NULL}, first = {FP(second), NULL};
  expect("follow 0", (long)call_follow(FP(first), 0), (long)FP(first));
  expect("follow 2", (long)call_follow(FP(first), 2), (long)FP(third));
  expect("follow stops at a null link", (long)call_follow(FP(first), 5), (long)FP(third));

  struct frame callee = {NULL, FP(first)};
  call_create(FP(callee), 1);
  expect("create from the previous frame", (long)callee.link, (long)FP(second));
  call_create(FP(callee), 0);
  expect("create from the caller's frame", (long)callee.link, (long)FP(first));

  struct frame outer = {NULL, NULL}, inner = {NULL, NULL};
  call_adopt(FP(outer));
  expect("adopted root frame", (long)__vorn_root_frame, (long)FP(outer));
  call_root(FP(inner));
  expect("root static link", (long)inner.link, (long)FP(outer));

  /* The jump routines reach the floor's own functions. */
  char *cell = heap_allocate(41);
  expect("jump routine gives a cell", cell != NULL, 1);
  if (cell != NULL) {
    memset(cell, 7, 41);
    heap_deallocate(cell);
  }
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (strcmp(mode, "failure") == 0) {
    runtime_failure(1, -1, NULL);
    printf("rt.runtime_failure returned\n");
    return 1;
  }
  if (strcmp(mode, "utf32") == 0) {
    utf32();
  } else {
    utf8();
  }
  frames();
  return failures == 0 ? 0 : 1;
}
