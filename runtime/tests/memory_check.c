/* Calls the floor's memory functions the way generated code does: heap cells, cleanup lists and
   their drains, the result region, descriptor layouts, dynamic arrays and matrices, failures and
   the program end. Linked with -Wl,--wrap=free, so that the test sees which blocks the runtime
   gives back and in which order. Exits 0 when every check holds.

   Built against the archives (natively, for the fixed arena and the multicore floor, and across
   architectures under the emulator) and from the sources under the sanitizers. */
#define _GNU_SOURCE
#include <malloc.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/child.h"
#include "vorn_runtime.h"

#if defined(VORN_CHECK_FIXED_ARENA)
__attribute__((aligned(16))) unsigned char __vorn_arena[64 << 20];
const int64_t __vorn_arena_size = sizeof __vorn_arena;
#endif

static int failures;

#define CHECK(condition, ...)                       \
  do {                                              \
    if (!(condition)) {                             \
      fprintf(stderr, "FAILED line %d: ", __LINE__); \
      fprintf(stderr, __VA_ARGS__);                 \
      fputc('\n', stderr);                          \
      ++failures;                                   \
    }                                               \
  } while (0)

/* ---- what the runtime frees ---------------------------------------------------------------- */

typedef struct {
  uintptr_t begin, end;
} freed_range;

enum { FREED_LOG = 4096 };
static freed_range freed[FREED_LOG];
/* All frees since the last reset; the log keeps the first FREED_LOG. Threads free too. */
static _Atomic size_t freed_count;

void __real_free(void *p);
void __wrap_free(void *p) {
  if (p != NULL) {
    size_t at = atomic_fetch_add(&freed_count, 1);
    if (at < FREED_LOG) {
      freed[at].begin = (uintptr_t)p;
      freed[at].end = (uintptr_t)p + malloc_usable_size(p);
    }
  }
  __real_free(p);
}

static void forget_frees(void) { atomic_store(&freed_count, 0); }

/* The position in the log of the free that gave back the block holding the address, or -1. */
static long freed_at(const void *address) {
  uintptr_t a = (uintptr_t)address;
  size_t count = atomic_load(&freed_count);
  size_t n = count < FREED_LOG ? count : FREED_LOG;
  for (size_t i = 0; i < n; ++i)
    if (freed[i].begin <= a && a < freed[i].end) return (long)i;
  return -1;
}

#if defined(VORN_CHECK_FIXED_ARENA)
/* The fixed arena frees nothing. */
#define CHECK_FREED(address, what) CHECK(freed_at(address) < 0, "%s: the fixed arena freed it", what)
#else
#define CHECK_FREED(address, what) CHECK(freed_at(address) >= 0, "%s: not freed", what)
#endif
#define CHECK_KEPT(address, what) CHECK(freed_at(address) < 0, "%s: freed", what)

/* ---- child processes ----------------------------------------------------------------------- */

static void call_body(const void *body) { (*(void (*const *)(void))body)(); }

/* Runs body in a child that ends with exit(0) when body returns (as after "main" returns); checks
   its exit status and both outputs. */
static void check_child(const char *what, void (*body)(void), int status_expected, const char *out_expected,
                        const char *err_expected) {
  char output[1024], error[1024];
  int status;
  if (!run_in_child(call_body, &body, &status, output, sizeof output, error, sizeof error)) {
    CHECK(0, "%s: no child process", what);
    return;
  }
  CHECK(status == status_expected, "%s: exit status %d", what, status);
  CHECK(strcmp(output, out_expected) == 0, "%s: output '%s'", what, output);
  CHECK(strcmp(error, err_expected) == 0, "%s: error output '%s'", what, error);
}

/* A source-context map with one site: token 7 of file 1 at main.vorn:3:9. */
static const char unit_path[] = "main.vorn";
static const uint64_t map_entries[] = {7, 3, 9, 1};
static uint64_t site_map[5];
#define SITE (((int64_t)1 << 32) | 7), site_map
static const char site_failure[] = "runtime failure: allocation_failure at main.vorn:3:9\n";

/* ---- cells and cleanup lists --------------------------------------------------------------- */

static void check_cells(void) {
  unsigned char *p = __vorn_new(24);
  static const unsigned char zeros[24];
  CHECK(p != NULL && memcmp(p, zeros, 24) == 0, "new(24) gives 24 zero bytes");
  void *e1 = __vorn_new(0), *e2 = __vorn_new(0);
  CHECK(e1 != NULL && e2 != NULL && e1 != e2, "new(0) twice gives two distinct cells");
  CHECK(__vorn_new(-1) == NULL, "a negative size gives no cell");
  __vorn_dispose(e1);
  __vorn_dispose(e2);
  __vorn_dispose(NULL);

  CHECK(__vorn_dispose_checked(p) == 1, "checked dispose of a live cell");
  uint64_t header;
  memcpy(&header, p - 16, sizeof header);
  CHECK(header == VORN_DEAD_MARKER, "the marker below a disposed cell");
  int reused = 0;
  for (int i = 0; i < 2000; ++i) reused |= __vorn_new(24) == (void *)p;
  CHECK(!reused, "a disposed cell is never handed out again");
  CHECK(__vorn_dispose_checked(p) == 0, "second checked dispose answers 0");
  CHECK(__vorn_dispose_checked(NULL) == 1, "checked dispose of 0 answers 1");

  int64_t stack[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CHECK(__vorn_dispose_checked(&stack[4]) == 2, "checked dispose of a stack address answers 2");
  CHECK(stack[2] == 3 && stack[3] == 4 && stack[4] == 5, "the stack beside it is unchanged");
  static const char literal[] = "literal";
  CHECK(__vorn_dispose_checked((void *)literal) == 2, "checked dispose of read-only data answers 2");

  void *q = __vorn_new(16);
  CHECK(__vorn_enter_subtree_checked(q) == 1, "first entry of a subtree");
  CHECK(__vorn_enter_subtree_checked(q) == 0, "second entry is a cycle");
  CHECK(__vorn_dispose_checked(q) == 1, "an entered cell is disposed");
  CHECK(__vorn_enter_subtree_checked(q) == 2, "entering a disposed cell answers 2");

  /* A region cell is marked at its dispose; its storage waits for the region. */
  int64_t region = 0;
  unsigned char *r = __vorn_region_allocate_cell((int64_t)(intptr_t)&region, 8);
  forget_frees();
  CHECK(__vorn_dispose_checked(r) == 1, "checked dispose of a region cell");
  memcpy(&header, r - 16, sizeof header);
  CHECK(header == VORN_DEAD_MARKER && freed_at(r) < 0, "a disposed region cell is marked and kept");
  CHECK(__vorn_defer_pop((int64_t)(intptr_t)&region, NULL) == 0 && region == 0, "the region drains");
  CHECK_FREED(r, "the region cell at its drain");
}

static void check_cleanup_list(void) {
  int64_t head = 0, slot = 0;
  int64_t h = (int64_t)(intptr_t)&head;
  void *c1 = __vorn_new(8), *c2 = __vorn_new(8);
  __vorn_defer_push_cell(h, c1);
  __vorn_defer_push_marker(h, 1, SITE);
  __vorn_defer_push_typed(h, 3, c2);
  void *block = __vorn_region_allocate_cell(h, 64);
  CHECK(block != NULL && head != 0, "entries on a fresh head");
  forget_frees();
  CHECK(__vorn_defer_pop(h, &slot) == 3 && slot == (int64_t)(intptr_t)c2, "typed entry: 3 with c2 in the slot");
  CHECK_FREED(block, "the region block, on the way to the typed entry");
  CHECK_KEPT(c2, "the typed entry's cell");
  CHECK(__vorn_defer_pop(h, &slot) == 1, "then the marker 1");
  CHECK_KEPT(c1, "c1 before its entry");
  CHECK(__vorn_defer_pop(h, &slot) == 0, "then the empty list");
  CHECK_FREED(c1, "the owned cell c1");
  CHECK(head == 0, "the head holds 0 again");
  CHECK(__vorn_defer_pop(h, &slot) == 0, "an empty list stays empty");
  __vorn_dispose(c2);

  /* The scope drain: slot NULL empties the list, markers and typed entries dropped. */
  void *c3 = __vorn_new(8);
  __vorn_defer_push_marker(h, 4, SITE);
  __vorn_defer_push_cell(h, c3);
  __vorn_defer_push_typed(h, 5, c3);
  __vorn_defer_push_marker(h, 6, SITE);
  forget_frees();
  CHECK(__vorn_defer_pop(h, NULL) == 0 && head == 0, "a pop with slot NULL empties the list");
  CHECK_FREED(c3, "the owned cell of a scope drain");

  /* A cell disposed before its drain is not freed twice, nor is a foreign one touched. */
  void *c4 = __vorn_new(8);
  int64_t local = 42;
  __vorn_defer_push_cell(h, c4);
  __vorn_defer_push_cell(h, &local);
  __vorn_dispose(c4);
  CHECK(__vorn_defer_pop(h, NULL) == 0 && head == 0 && local == 42, "a drain after an early dispose");

  /* The program region's head is the same list as head 0. */
  CHECK(__vorn_program_head_address() != 0 && __vorn_program_head_address() != 1, "the program head address");
}

/* ---- the result region --------------------------------------------------------------------- */

static void check_result_region(void) {
  int64_t rh = __vorn_result_head_address();
  CHECK(rh == __vorn_result_head_address() && rh != 0 && rh != 1, "the result head is a head address");
  int64_t base = __vorn_result_mark_position();
  void *before = __vorn_region_allocate_cell(rh, 16);
  int64_t m = __vorn_result_mark_position();
  void *after = __vorn_region_allocate_cell(rh, 16);
  int64_t values[3] = {7, 8, 9};
  vorn_array src = {values, 3, 3, 0}, copied;
  __vorn_dynamic_array_copy(&copied, &src, 8, rh, SITE);
  forget_frees();
  __vorn_result_release_to(m);
  CHECK_FREED(after, "a cell made after the mark");
  CHECK_FREED(copied.data, "array storage made after the mark");
  CHECK_KEPT(before, "a cell made before the mark");
  CHECK(__vorn_result_mark_position() == m, "the release goes back to the mark");

  /* Nested marks release innermost first; a late release to an inner mark frees nothing. */
  int64_t m1 = __vorn_result_mark_position();
  void *x = __vorn_region_allocate_cell(rh, 16);
  int64_t m2 = __vorn_result_mark_position();
  void *y = __vorn_region_allocate_cell(rh, 16);
  forget_frees();
  __vorn_result_release_to(m2);
  CHECK_FREED(y, "inner window");
  CHECK_KEPT(x, "outer window's cell at the inner release");
  __vorn_result_release_to(m1);
  CHECK_FREED(x, "outer window");
  void *z = __vorn_region_allocate_cell(rh, 16);
  forget_frees();
  __vorn_result_release_to(m2);
  CHECK_KEPT(z, "a late release to an inner mark");
  __vorn_result_release_to(base);
  CHECK_FREED(z, "everything above the first mark");
  CHECK_FREED(before, "the cell before the mark, at the last release");
}

/* ---- layouts ------------------------------------------------------------------------------- */

/* A record whose dynamic array of int64 lies at byte 16. */
typedef struct {
  int64_t a, b;
  vorn_array items;
} holder;
static const int64_t holder_layout[] = {16, 1, 0, -1, 0, 8};

/* A dynamic array of records holding a dynamic array of int64: the outer layout's run nests the
   record's layout at run 1. */
static const int64_t rows_layout[] = {0, 1, 0, 1, 1, sizeof(holder), 16, 1, 0, -1, 0, 8};

/* A record holding a dynamic array of itself. */
typedef struct {
  vorn_array kids;
} tree;
static const int64_t tree_layout[] = {0, 1, 0, 0, 1, sizeof(tree)};

static void check_layouts(void) {
  int64_t region = 0;
  int64_t h = (int64_t)(intptr_t)&region;
  holder value;
  memset(&value, 0, sizeof value);
  __vorn_descriptors_home(&value, holder_layout, 1, h);
  int64_t word40;
  memcpy(&word40, (unsigned char *)&value + 40, sizeof word40);
  CHECK(word40 == h, "homing sets the head word at byte 40");

  holder plain;
  memset(&plain, 0, sizeof plain);
  __vorn_descriptors_home(&plain, holder_layout, 1, VORN_PLAIN_HEAP);
  void *first = NULL;
  forget_frees();
  for (int64_t i = 0; i < 100; ++i) {
    __vorn_dynamic_array_append(&plain.items, 8, &i, 0, SITE);
    if (i == 0) first = plain.items.data;
  }
  CHECK(plain.items.head == VORN_PLAIN_HEAP && plain.items.length == 100, "growth on the plain heap");
  CHECK_FREED(first, "storage growth left behind, at once");
  __vorn_descriptors_home(&plain, holder_layout, 1, h);
  CHECK(plain.items.head == VORN_PLAIN_HEAP, "a descriptor with storage keeps its region at a home");
  void *last = plain.items.data;
  forget_frees();
  __vorn_descriptors_release(&plain, holder_layout, 1);
  CHECK_FREED(last, "the storage of a released descriptor");
  static const vorn_array zero_array;
  CHECK(memcmp(&plain.items, &zero_array, sizeof zero_array) == 0, "a released descriptor is zeroed");

  /* Inner arrays are released before the outer one. */
  vorn_array rows = {NULL, 0, 0, VORN_PLAIN_HEAP};
  __vorn_dynamic_array_resize(&rows, sizeof(holder), 3, 0, SITE);
  __vorn_descriptors_home_elements(&rows, sizeof(holder), holder_layout, 1);
  void *inner[3];
  for (int r = 0; r < 3; ++r) {
    holder *row = (holder *)rows.data + r;
    CHECK(row->items.head == VORN_PLAIN_HEAP, "elements are homed in the array's region");
    int64_t v = r;
    __vorn_dynamic_array_append(&row->items, 8, &v, 0, SITE);
    inner[r] = row->items.data;
  }
  void *outer = rows.data;
  forget_frees();
  __vorn_descriptors_release(&rows, rows_layout, 1);
  for (int r = 0; r < 3; ++r) {
    CHECK_FREED(inner[r], "an inner array");
#if !defined(VORN_CHECK_FIXED_ARENA)
    CHECK(freed_at(inner[r]) < freed_at(outer), "inner array %d released before the outer one", r);
#endif
  }
  CHECK_FREED(outer, "the outer array");

  /* A cell pushed with its layout: its descriptors, then the cell. */
  holder *cell = __vorn_new(sizeof(holder));
  cell->items.head = VORN_PLAIN_HEAP;
  int64_t v = 5;
  __vorn_dynamic_array_append(&cell->items, 8, &v, 0, SITE);
  void *items = cell->items.data;
  __vorn_defer_push_cell_layout(h, cell, holder_layout, 1);
  forget_frees();
  CHECK(__vorn_defer_pop(h, NULL) == 0 && region == 0, "the drain of a layout cell");
  CHECK_FREED(items, "the layout cell's array");
  CHECK_FREED(cell, "the layout cell");
#if !defined(VORN_CHECK_FIXED_ARENA)
  CHECK(freed_at(items) < freed_at(cell), "descriptors before the cell");
#endif

  /* Read-only data is never walked or written: a descriptor of literal elements is only zeroed. */
  static const holder literal_rows[1] = {{1, 2, {NULL, 0, 0, 0}}};
  vorn_array literal = {(void *)literal_rows, 1, 1, 0};
  __vorn_descriptors_release(&literal, rows_layout, 1);
  CHECK(literal.data == NULL && literal_rows[0].a == 1, "a literal's descriptor is zeroed, its elements untouched");
}

static void check_deep_nesting(void) {
  enum { DEPTH = 100000 };
  tree root = {{NULL, 0, 0, VORN_PLAIN_HEAP}};
  tree *at = &root;
  for (int d = 0; d < DEPTH; ++d) {
    tree child = {{NULL, 0, 0, VORN_PLAIN_HEAP}};
    __vorn_dynamic_array_append(&at->kids, sizeof(tree), &child, 0, SITE);
    at = (tree *)at->kids.data;
  }
  forget_frees();
  __vorn_descriptors_release(&root, tree_layout, 1);
#if !defined(VORN_CHECK_FIXED_ARENA)
  CHECK(atomic_load(&freed_count) >= DEPTH, "every level of a %d-deep nesting is released (%zu frees)", DEPTH,
        atomic_load(&freed_count));
#endif
  CHECK(root.kids.data == NULL, "the root descriptor is zeroed");
}

/* ---- dynamic arrays ------------------------------------------------------------------------ */

static void check_arrays(void) {
  int64_t region = 0;
  int64_t h = (int64_t)(intptr_t)&region;

  /* A copy in place makes fresh storage and leaves the old one intact. */
  vorn_array a = {NULL, 0, 0, 0};
  for (int64_t i = 0; i < 1000; ++i) __vorn_dynamic_array_append(&a, 8, &i, h, SITE);
  CHECK(a.head == h, "the first growth records the call's head");
  CHECK(a.length == 1000 && a.capacity >= 1000, "1000 appends: length %lld capacity %lld", (long long)a.length,
        (long long)a.capacity);
  int kept = 1;
  for (int64_t i = 0; i < 1000; ++i) kept &= ((int64_t *)a.data)[i] == i;
  CHECK(kept, "1000 appends keep every value");
  int64_t *old = a.data;
  forget_frees();
  __vorn_dynamic_array_copy(&a, &a, 8, h, SITE);
  CHECK(a.data != old && a.length == 1000 && memcmp(a.data, old, 8000) == 0, "copy in place: new equal storage");
  CHECK(old[999] == 999 && freed_at(old) < 0, "copy in place: the old storage stays");

  /* Storage a copy or a growth made for the destination, in the copy's region: written in place
     when it has room, else given back for storage twice its size. */
  int64_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  vorn_array tens = {ten, 10, 10, 0}, fours = {ten, 4, 4, 0}, into = {NULL, 0, 0, 0};
  __vorn_dynamic_array_copy(&into, &tens, 8, h, SITE);
  void *made = into.data;
  __vorn_dynamic_array_copy(&into, &fours, 8, h, SITE);
  CHECK(into.data == made && into.length == 4 && into.capacity == 10 && ((int64_t *)made)[3] == 3,
        "a copy into the destination's own storage");
  forget_frees();
  __vorn_dynamic_array_append(&into, 8, &ten[9], h, SITE);
  __vorn_dynamic_array_copy(&into, &a, 8, h, SITE);
  CHECK(into.length == 1000 && into.capacity >= 1000 && ((int64_t *)into.data)[999] == 999, "a copy that needs room");
  CHECK_FREED(made, "the storage a copy replaced");
  made = into.data;
  vorn_array alias = into;
  __vorn_dynamic_array_copy(&alias, &fours, 8, h, SITE);
  vorn_array elsewhere = into;
  int64_t other_region = 0;
  __vorn_dynamic_array_copy(&into, &fours, 8, (int64_t)(intptr_t)&other_region, SITE);
  CHECK(alias.data != made && into.data != made && ((int64_t *)made)[999] == 999 && freed_at(made) < 0,
        "another descriptor's copy and a copy into another region leave the storage alone");
  /* Growth of a bitwise copy of a descriptor leaves the original's storage alone too. */
  elsewhere.capacity = elsewhere.length;
  __vorn_dynamic_array_append(&elsewhere, 8, &ten[1], h, SITE);
  CHECK(elsewhere.data != made && freed_at(made) < 0 && ((int64_t *)made)[999] == 999, "growth of a copy");
  CHECK(__vorn_defer_pop((int64_t)(intptr_t)&other_region, NULL) == 0 && other_region == 0, "the other region drains");

  /* A supersede gives the destination's own storage back; a transfer gives back what it held
     and makes the storage moved in its own. */
  vorn_array owned = {NULL, 0, 0, 0};
  __vorn_dynamic_array_copy(&owned, &tens, 8, h, SITE);
  void *superseded = owned.data;
  forget_frees();
  __vorn_dynamic_array_supersede(&owned);
  CHECK_FREED(superseded, "superseded storage");
  __vorn_dynamic_array_copy(&owned, &tens, 8, h, SITE);
  void *replaced = owned.data;
  int64_t trh = __vorn_result_head_address();
  int64_t tmark = __vorn_result_mark_position();
  vorn_array result;
  __vorn_dynamic_array_copy(&result, &a, 8, trh, SITE);
  void *moved_in = result.data;
  __vorn_dynamic_array_transfer(&owned, &result, 8, h, trh, SITE);
  __vorn_result_release_to(tmark);
  CHECK(owned.data == moved_in && owned.length == 1000, "a transfer moves the storage");
  CHECK_FREED(replaced, "storage a transfer replaced");
  __vorn_dynamic_array_copy(&owned, &tens, 8, h, SITE);
  CHECK(owned.data == moved_in && freed_at(moved_in) < 0, "storage moved in is the destination's own");

  /* Resize zero-fills what it adds, also within the capacity. */
  vorn_array r = {NULL, 0, 0, 0};
  __vorn_dynamic_array_resize(&r, 8, 10, h, SITE);
  for (int64_t i = 0; i < 10; ++i) ((int64_t *)r.data)[i] = i + 1;
  __vorn_dynamic_array_resize(&r, 8, 20, h, SITE);
  int zero = 1;
  for (int i = 10; i < 20; ++i) zero &= ((int64_t *)r.data)[i] == 0;
  CHECK(zero && ((int64_t *)r.data)[9] == 10, "resize 10 to 20 zero-fills 10-19");
  for (int64_t i = 0; i < 20; ++i) ((int64_t *)r.data)[i] = i + 1;
  void *storage = r.data;
  __vorn_dynamic_array_resize(&r, 8, 5, h, SITE);
  CHECK(r.length == 5 && r.data == storage, "a shrink keeps the storage");
  __vorn_dynamic_array_resize(&r, 8, 20, h, SITE);
  zero = 1;
  for (int i = 5; i < 20; ++i) zero &= ((int64_t *)r.data)[i] == 0;
  CHECK(zero && ((int64_t *)r.data)[4] == 5, "after a shrink to 5 the regrown elements are zero");

  /* Reserve, fit and supersede. */
  int64_t capacity = r.capacity;
  __vorn_dynamic_array_reserve(&r, 8, 3, h, SITE);
  __vorn_dynamic_array_reserve(&r, 8, -5, h, SITE);
  CHECK(r.capacity == capacity && r.length == 20, "a reserve at or below the capacity does nothing");
  __vorn_dynamic_array_reserve(&r, 8, 500, h, SITE);
  CHECK(r.capacity >= 500 && r.length == 20 && ((int64_t *)r.data)[4] == 5, "a reserve grows and keeps");
  vorn_array f = {NULL, 0, 0, 0};
  __vorn_dynamic_array_fit_for_overwrite(&f, 8, 37, h, SITE);
  CHECK(f.length == 37 && f.capacity >= 37 && f.data != NULL && f.head == h, "fit for overwrite");
  __vorn_dynamic_array_supersede(&f);
  static const vorn_array zero_array;
  CHECK(memcmp(&f, &zero_array, sizeof f) == 0, "supersede leaves an all-zero descriptor");

  /* Literal elements are never written: growth past them copies. */
  static const int64_t literal_values[4] = {1, 2, 3, 4};
  vorn_array lit = {(void *)literal_values, 2, 4, 0};
  int64_t nine = 9;
  __vorn_dynamic_array_append(&lit, 8, &nine, h, SITE);
  CHECK(lit.data != literal_values && literal_values[2] == 3 && lit.length == 3 && ((int64_t *)lit.data)[2] == 9,
        "an append to literal storage copies it first");

  /* Elements from the region allocation, as the back end's inline array allocation makes them:
     written in place within their room, and released with their descriptor on the plain heap. */
  vorn_array inline_made = {__vorn_region_allocate_program_cell(24), 3, 3, 0};
  void *inline_data = inline_made.data;
  ((int64_t *)inline_data)[2] = 7;
  __vorn_dynamic_array_resize(&inline_made, 8, 1, h, SITE);
  __vorn_dynamic_array_resize(&inline_made, 8, 3, h, SITE);
  CHECK(inline_made.data == inline_data && ((int64_t *)inline_data)[2] == 0, "an inline allocation is written in place");
  void *inline_cell = __vorn_region_allocate_cell(VORN_PLAIN_HEAP, 16);
  holder inline_plain = {0, 0, {inline_cell, 2, 2, VORN_PLAIN_HEAP}};
  forget_frees();
  __vorn_descriptors_release(&inline_plain, holder_layout, 1);
  CHECK_FREED(inline_cell, "inline-allocated elements on the plain heap, at their release");

  /* Append runs, as the string buffers use them. */
  vorn_array text = {NULL, 0, 0, 0};
  __vorn_dynamic_array_append_run(&text, 1, "hello, ", 7, h, SITE);
  __vorn_dynamic_array_append_run(&text, 1, "world", 5, h, SITE);
  __vorn_dynamic_array_append_run(&text, 1, text.data, 5, h, SITE);
  CHECK(text.length == 17 && memcmp(text.data, "hello, worldhello", 17) == 0, "append runs, also of itself");

  /* A transfer out of the result region survives the window's release. */
  int64_t rh = __vorn_result_head_address();
  int64_t mark = __vorn_result_mark_position();
  int64_t values[4] = {11, 22, 33, 44};
  vorn_array literal = {values, 4, 4, 0}, in_result, dest = {NULL, 0, 0, 0};
  __vorn_dynamic_array_copy(&in_result, &literal, 8, rh, SITE);
  __vorn_dynamic_array_transfer(&dest, &in_result, 8, h, rh, SITE);
  __vorn_result_release_to(mark);
  CHECK(dest.head == h && dest.length == 4 && memcmp(dest.data, values, sizeof values) == 0,
        "a transfer keeps the elements after the window's release");
  vorn_array foreign_dest;
  __vorn_dynamic_array_transfer(&foreign_dest, &literal, 8, h, 0, SITE);
  CHECK(foreign_dest.data != values && memcmp(foreign_dest.data, values, sizeof values) == 0,
        "what cannot be moved is copied");

  /* Matrices. */
  int64_t cells[6] = {1, 2, 3, 4, 5, 6};
  vorn_matrix m = {cells, 6, 6, 0, 3}, mc;
  __vorn_dynamic_matrix_copy(&mc, &m, 8, h, SITE);
  CHECK(mc.columns == 3 && mc.length == 6 && mc.data != cells && memcmp(mc.data, cells, sizeof cells) == 0,
        "a matrix copy keeps the column word");
  void *matrix_cells = mc.data;
  vorn_matrix row = {cells + 3, 3, 3, 0, 3};
  __vorn_dynamic_matrix_copy(&mc, &row, 8, h, SITE);
  CHECK(mc.data == matrix_cells && mc.length == 3 && ((int64_t *)mc.data)[0] == 4, "a matrix copy in place");
  __vorn_dynamic_matrix_copy(&mc, &m, 8, h, SITE);
  __vorn_dynamic_matrix_resize(&mc, 8, 4, 5, h, SITE);
  CHECK(mc.length == 20 && mc.columns == 5 && mc.capacity >= 20 && ((int64_t *)mc.data)[19] == 0,
        "a matrix resize sets length and columns");

  /* Everything made in the local region goes at its drain. */
  void *copied = a.data;
  forget_frees();
  CHECK(__vorn_defer_pop(h, NULL) == 0 && region == 0, "the local region drains");
  CHECK_FREED(copied, "an array made in the local region");
  CHECK_FREED(dest.data, "transferred storage, with its new region");

  /* Scoped variables. */
  holder scoped = {1, 2, {values, 4, 4, 9}};
  __vorn_memory_reset(&scoped, sizeof scoped);
  static const holder zero_holder;
  CHECK(memcmp(&scoped, &zero_holder, sizeof scoped) == 0, "memory reset zeroes the variable");
}

/* ---- failures and the program end ---------------------------------------------------------- */

static void resize_negative(void) {
  vorn_array a = {NULL, 0, 0, 0};
  __vorn_dynamic_array_resize(&a, 8, -1, 0, SITE);
}
static void resize_huge(void) {
  vorn_array a = {NULL, 0, 0, 0};
  __vorn_dynamic_array_resize(&a, 8, (int64_t)1 << 61, 0, SITE);
}
static void matrix_huge(void) {
  vorn_matrix m = {NULL, 0, 0, 0, 0};
  __vorn_dynamic_matrix_resize(&m, 8, (int64_t)1 << 32, (int64_t)1 << 32, 0, SITE);
}
static void resize_beyond_memory(void) {
  vorn_array a = {NULL, 0, 0, 0};
  __vorn_dynamic_array_resize(&a, 8, (int64_t)1 << 53, 0, SITE);
}
static void fit_negative(void) {
  vorn_array a = {NULL, 0, 0, 0};
  __vorn_dynamic_array_fit_for_overwrite(&a, 8, -3, 0, SITE);
}
static void append_run_overflow(void) {
  vorn_array a = {NULL, 0, 0, 0};
  __vorn_dynamic_array_append_run(&a, 8, NULL, INT64_MAX / 4, 0, SITE);
}
#if defined(VORN_CHECK_FIXED_ARENA)
static void arena_exhausted(void) {
  vorn_array a = {NULL, 0, 0, 0};
  __vorn_dynamic_array_resize(&a, 1, (int64_t)sizeof __vorn_arena, 0, SITE);
}
#endif

static void say_first(void *cell) { printf("p1 %s\n", cell == NULL ? "null" : "cell"); }
static void say_second(void *cell) { printf("p2 %s\n", cell == NULL ? "null" : "cell"); }

static void program_end_order(void) {
  __vorn_defer_program_typed(__vorn_region_allocate_program_cell(8), say_first);
  __vorn_defer_program_typed(NULL, say_second);
  holder *cell = __vorn_region_allocate_program_cell(sizeof(holder));
  int64_t v = 1;
  __vorn_dynamic_array_append(&cell->items, 8, &v, 0, SITE);
  __vorn_defer_program_layout(cell, holder_layout, 1);
  __vorn_defer_program(__vorn_new(8));
  printf("main returns\n");
}

static void program_end_after_failure(void) {
  __vorn_defer_program_typed(NULL, say_first);
  __vorn_defer_program_typed(NULL, say_second);
  __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, SITE);
}

static void check_failures_and_program_end(void) {
  const struct {
    const char *what;
    void (*body)(void);
  } failing[] = {
      {"resize to -1", resize_negative},
      {"resize to 2^61 elements of 8 bytes", resize_huge},
      {"matrix resize to 2^32 x 2^32", matrix_huge},
      {"resize to 2^53 elements of 8 bytes", resize_beyond_memory},
      {"fit for overwrite of -3", fit_negative},
      {"append run past 64 bits", append_run_overflow},
#if defined(VORN_CHECK_FIXED_ARENA)
      {"growth past the arena", arena_exhausted},
#endif
  };
  for (size_t i = 0; i < sizeof failing / sizeof failing[0]; ++i)
    check_child(failing[i].what, failing[i].body, VORN_RUNTIME_FAILURE_EXIT_STATUS, "", site_failure);
  check_child("program end", program_end_order, 0, "main returns\np2 null\np1 cell\n", "");
  check_child("program end after a failure", program_end_after_failure, VORN_RUNTIME_FAILURE_EXIT_STATUS, "",
              site_failure);
#if defined(VORN_CHECK_FIXED_ARENA)
  CHECK(__vorn_new(INT64_MAX / 2) == NULL, "an exhausted arena answers NULL");
#endif
}

#if defined(VORN_CHECK_FIXED_ARENA)
/* ---- the fixed arena's chunks -------------------------------------------------------------- */

void *__vorn_raw_allocate(size_t bytes);
void __vorn_raw_free(void *p);

/* Chunks given back merge with free neighbours, serve any later request they hold (split when
   what is left can stand alone), and go back to the arena's top when they reach it. The chunks
   are larger than anything the other checks leave free, so they come off the top. */
static void check_arena_chunks(void) {
  enum { MB = 1 << 20, HEADER = 16 };
  unsigned char *a = __vorn_raw_allocate(MB), *b = __vorn_raw_allocate(MB), *c = __vorn_raw_allocate(MB);
  CHECK(a != NULL && b == a + MB + HEADER && c == b + MB + HEADER, "chunks off the top, one above the other");
  __vorn_raw_free(a);
  __vorn_raw_free(b);
  unsigned char *both = __vorn_raw_allocate(2 * MB);
  CHECK(both == a, "two neighbours given back serve a request of both");
  __vorn_raw_free(both);
  unsigned char *low = __vorn_raw_allocate(MB / 2), *high = __vorn_raw_allocate(MB / 2);
  CHECK(low == a && high == a + MB / 2 + HEADER, "a larger chunk split for smaller requests");
  memset(high, 7, MB / 2);
  CHECK(c[0] == 0, "a split leaves the chunk above alone");
  __vorn_raw_free(low);
  __vorn_raw_free(high);
  __vorn_raw_free(c);
  unsigned char *all = __vorn_raw_allocate(3 * MB);
  CHECK(all == a, "the top given back together with the free chunks below it");
  __vorn_raw_free(all);
}
#endif

#if defined(VORN_CHECK_MULTICORE)
/* ---- several threads at once --------------------------------------------------------------- */
#include <pthread.h>

enum { WORKERS = 4, ROUNDS = 300 };

typedef struct {
  int64_t result_head;
  int ok;
} worker_report;

/* Each worker has its own region and result region and shares the heap's record with the others:
   cells, appends, copies into the result window, transfers out of it and drains. */
static void *worker(void *argument) {
  worker_report *report = argument;
  int64_t head = 0;
  int64_t h = (int64_t)(intptr_t)&head;
  int64_t rh = __vorn_result_head_address();
  report->result_head = rh;
  report->ok = 1;
  for (int round = 0; round < ROUNDS; ++round) {
    int64_t mark = __vorn_result_mark_position();
    vorn_array a = {NULL, 0, 0, 0};
    for (int64_t i = 0; i < 64; ++i) __vorn_dynamic_array_append(&a, 8, &i, h, SITE);
    void *cell = __vorn_new(32);
    __vorn_defer_push_cell(h, cell);
    vorn_array in_result, kept = {NULL, 0, 0, 0};
    __vorn_dynamic_array_copy(&in_result, &a, 8, rh, SITE);
    __vorn_dynamic_array_transfer(&kept, &in_result, 8, h, rh, SITE);
    __vorn_result_release_to(mark);
    int64_t sum = 0;
    for (int64_t i = 0; i < kept.length; ++i) sum += ((int64_t *)kept.data)[i];
    if (sum != 64 * 63 / 2 || __vorn_result_mark_position() != mark) report->ok = 0;
    void *disposed = __vorn_new(16);
    if (__vorn_dispose_checked(disposed) != 1 || __vorn_dispose_checked(disposed) != 0) report->ok = 0;
    if (__vorn_defer_pop(h, NULL) != 0 || head != 0) report->ok = 0;
  }
  return NULL;
}

static void check_threads(void) {
  pthread_t threads[WORKERS];
  worker_report reports[WORKERS];
  for (int t = 0; t < WORKERS; ++t) pthread_create(&threads[t], NULL, worker, &reports[t]);
  for (int t = 0; t < WORKERS; ++t) pthread_join(threads[t], NULL);
  for (int t = 0; t < WORKERS; ++t) {
    CHECK(reports[t].ok, "worker %d", t);
    for (int u = 0; u < t; ++u)
      CHECK(reports[t].result_head != reports[u].result_head, "workers %d and %d share a result region", u, t);
  }
}
#endif

int main(void) {
  __vorn_process_initialize();
  site_map[0] = (uint64_t)(uintptr_t)unit_path;
  site_map[1] = 1;
  site_map[2] = (uint64_t)(uintptr_t)map_entries;
  site_map[3] = 0;
  site_map[4] = 0;

  check_cells();
  check_cleanup_list();
  check_result_region();
  check_layouts();
  check_deep_nesting();
  check_arrays();
  check_failures_and_program_end();
#if defined(VORN_CHECK_FIXED_ARENA)
  check_arena_chunks();
#endif
#if defined(VORN_CHECK_MULTICORE)
  check_threads();
#endif
  if (failures == 0) printf("memory checks passed\n");
  return failures == 0 ? 0 : 1;
}
