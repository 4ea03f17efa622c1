/* The AArch64 callers the shared runtime harness calls: each sets up what its routine's contract
   expects (a frame pointer in x29, a level count in w0 or w10) through checked_call, and marks in
   contract_broken every register the routine changed that it may not: bit n for xn (x0-x29), bit
   31 for sp, bits 32-39 for d8-d15. */
#include <stdint.h>

struct registers {
  long x[30];
  long sp;
  unsigned long d[8];
};

struct call_record {
  const void *routine;
  long in[3];
  void *frame;
  long x10;
  struct registers before;
  struct registers after;
};

_Static_assert(__builtin_offsetof(struct call_record, before) == 48, "checked_call's layout");
_Static_assert(__builtin_offsetof(struct call_record, after) == 360, "checked_call's layout");

void checked_call(struct call_record *record);

extern long contract_broken;
extern char string_compare[] __asm__("rt.string_compare");
extern char follow_static_link[] __asm__("rt.follow_static_link");
extern char create_static_link[] __asm__("rt.create_static_link");
extern char adopt_root_frame[] __asm__("rt.adopt_root_frame");
extern char root_static_link[] __asm__("rt.root_static_link");

/* x0 to x(n - 1). */
#define FIRST(n) ((1ul << (n)) - 1)

static long call(const void *routine, long x0, long x1, long x2, void *frame, long x10, unsigned long may_change) {
  struct call_record record = {routine, {x0, x1, x2}, frame, x10, {{0}, 0, {0}}, {{0}, 0, {0}}};
  checked_call(&record);
  for (int n = 0; n < 30; ++n) {
    if (!(may_change >> n & 1) && record.before.x[n] != record.after.x[n]) contract_broken |= 1l << n;
  }
  if (record.before.sp != record.after.sp) contract_broken |= 1l << 31;
  for (int k = 0; k < 8; ++k) {
    if (record.before.d[k] != record.after.d[k]) contract_broken |= 1l << (32 + k);
  }
  return record.after.x[0];
}

long compare_preserving(const void *a, const void *b, long count) {
  return call(string_compare, (long)a, (long)b, count, 0, 0, FIRST(5));
}

void *call_follow(void *frame, int levels) {
  return (void *)call(follow_static_link, levels, 0, 0, frame, 0, FIRST(3));
}

void call_create(void *frame, int levels) { call(create_static_link, 0, 0, 0, frame, levels, FIRST(3)); }

void call_adopt(void *frame) { call(adopt_root_frame, 0, 0, 0, frame, 0, 1ul << 9); }

void call_root(void *frame) { call(root_static_link, 0, 0, 0, frame, 0, 1ul << 9); }
