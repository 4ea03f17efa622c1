/* Making strings: concatenation, copies, strings from windows and buffers, buffer appends and C
   marshaling, in both encodings, called the way generated code calls them. */
#include <pthread.h>
#include <uchar.h>

#include "floor_test.h"
#include "vorn_runtime.h"

#define AT -1, NULL

#if defined(VORN_CHECK_FIXED_ARENA)
/* What the compiler's fixed-arena object defines. */
__attribute__((aligned(16))) unsigned char __vorn_arena[16 << 20];
const int64_t __vorn_arena_size = sizeof __vorn_arena;
#endif

static vorn_string utf8(const char *text, uint64_t length) {
  vorn_string s = {text, length};
  return s;
}

static vorn_string utf32(const char32_t *text, uint64_t length) {
  vorn_string s = {text, length};
  return s;
}

static void check_concatenation(void) {
  int64_t head = 0;
  int64_t h = (int64_t)(intptr_t)&head;

  vorn_string operands[] = {utf8("ab", 2), utf8("\xC3\xA9", 1), utf8("", 0)};
  vorn_string joined = __vorn_string_concat(1, 3, operands, h, AT);
  CHECK_EQ_I64(joined.length, 3);
  CHECK_BYTES(joined.data, "ab\xC3\xA9", 5); /* with the zero byte */

  /* The bounded form with a window in the middle: "é" taken out of "xéy". */
  const char *xey = "x\xC3\xA9y";
  vorn_string window = __vorn_string_part(xey, 3, 1, 1, 1);
  vorn_string words[] = {utf8("ab", 2), window, utf8("", 0)};
  vorn_string bounded = __vorn_string_concat_bounded(1, 3, words, h, AT);
  CHECK_EQ_I64(bounded.length, 3);
  CHECK_BYTES(bounded.data, "ab\xC3\xA9", 5);

  static const char32_t ab[] = U"ab", e_acute[] = U"\u00e9", none[] = U"", wide_xey[] = U"x\u00e9y";
  vorn_string wide_operands[] = {utf32(ab, 2), utf32(e_acute, 1), utf32(none, 0)};
  vorn_string wide = __vorn_string_concat(4, 3, wide_operands, h, AT);
  static const uint32_t wide_expected[] = {'a', 'b', 0xE9, 0};
  CHECK_EQ_I64(wide.length, 3);
  CHECK_BYTES(wide.data, wide_expected, sizeof wide_expected);
  vorn_string wide_words[] = {utf32(ab, 2), __vorn_string_part(wide_xey, 3, 1, 1, 4), utf32(none, 0)};
  vorn_string wide_bounded = __vorn_string_concat_bounded(4, 3, wide_words, h, AT);
  CHECK_EQ_I64(wide_bounded.length, 3);
  CHECK_BYTES(wide_bounded.data, wide_expected, sizeof wide_expected);

  /* Malformed halves join into one code point; the bytes stay as they are. */
  vorn_string halves[] = {utf8("\xC3", 1), utf8("\xA9", 1)};
  vorn_string e = __vorn_string_concat(1, 2, halves, h, AT);
  CHECK_EQ_I64(e.length, 1);
  CHECK_BYTES(e.data, "\xC3\xA9", 3);

  /* U+0000 is an ordinary code point. */
  vorn_string with_nul[] = {utf8("a\0b", 3), utf8("\0", 1)};
  vorn_string nul = __vorn_string_concat(1, 2, with_nul, h, AT);
  CHECK_EQ_I64(nul.length, 4);
  CHECK_BYTES(nul.data, "a\0b\0", 5);

  /* Nothing to join: an empty string that still ends with a zero unit. */
  vorn_string empty = __vorn_string_concat(4, 0, NULL, h, AT);
  CHECK(empty.length == 0 && empty.data != NULL && *(const uint32_t *)empty.data == 0);

  CHECK_EQ_I64(__vorn_defer_pop(h, NULL), 0);
  CHECK_EQ_I64(head, 0);
}

/* The runtime's own account of the bytes it holds (the floor's, not part of what generated code
   calls). */
size_t __vorn_memory_held_bytes(void);
size_t __vorn_memory_peak_bytes(void);
void __vorn_memory_peak_restart(void);

static void check_copies(void) {
  int64_t head = 0, other = 0;
  int64_t h = (int64_t)(intptr_t)&head, o = (int64_t)(intptr_t)&other;
  size_t held_before = __vorn_memory_held_bytes();
  /* Storage the destination holds but no copy made for it (a concatenation's) is never written:
     the copy takes fresh storage, and a saved descriptor keeps reading the old contents. */
  vorn_string long_text[] = {utf8("long enough text", 16)};
  vorn_string dest = __vorn_string_concat(1, 1, long_text, h, AT);
  vorn_string saved = dest;
  static const char literal[] = "short";
  __vorn_string_copy(&dest, literal, 5, 1, h, 1, AT);
  CHECK(dest.data != saved.data && dest.data != (const void *)literal);
  CHECK_EQ_I64(dest.length, 5);
  CHECK_BYTES(dest.data, "short", 6);
  CHECK_BYTES(saved.data, "long enough text", 17);
  CHECK(strcmp(literal, "short") == 0);

  /* Storage a copy made for the destination, in the named region, with room: written in place,
     also from a window into itself. */
  const void *own = dest.data;
  __vorn_string_copy(&dest, "ab\xC3\xA9", 3, 1, h, 1, AT);
  CHECK(dest.data == own && dest.length == 3);
  CHECK_BYTES(dest.data, "ab\xC3\xA9", 5);
  __vorn_string_copy(&dest, (const char *)dest.data + 1, 2, 1, h, 1, AT);
  CHECK(dest.data == own && dest.length == 2);
  CHECK_BYTES(dest.data, "b\xC3\xA9", 4);
  /* A copy of the whole storage into itself (a descriptor stored bitwise getting storage of its
     own) takes fresh storage and leaves the present one to whoever else holds it. */
  __vorn_string_copy(&dest, dest.data, (int64_t)dest.length, 1, h, 1, AT);
  CHECK(dest.data != own);
  CHECK_BYTES(dest.data, "b\xC3\xA9", 4);
  CHECK_BYTES(own, "b\xC3\xA9", 4);
  own = dest.data;
  vorn_string nothing = {NULL, 0};
  __vorn_string_copy(&dest, nothing.data, 0, 1, h, 1, AT);
  CHECK(dest.data == own && dest.length == 0 && *(const char *)dest.data == 0);

  /* Reuse 0: a view may read the present storage, which is left as it is. */
  __vorn_string_copy(&dest, "kept", 4, 1, h, 1, AT);
  vorn_string view = dest;
  __vorn_string_copy(&dest, "next", 4, 1, h, 0, AT);
  CHECK(dest.data != view.data);
  CHECK_BYTES(view.data, "kept", 5);
  CHECK_BYTES(dest.data, "next", 5);

  /* Another region, or another descriptor holding the same storage (a by-value parameter's
     copy of it): nothing written, nothing given back. */
  own = dest.data;
  __vorn_string_copy(&dest, "xy", 2, 1, o, 1, AT);
  CHECK(dest.data != own);
  CHECK_BYTES(own, "next", 5);
  vorn_string alias = dest;
  __vorn_string_copy(&alias, "zz", 2, 1, o, 1, AT);
  CHECK(alias.data != dest.data);
  CHECK_BYTES(dest.data, "xy", 3);

  /* No room: the storage is given back and the copy takes room to grow, also when its source is
     a window into the storage it replaces. */
  size_t held = __vorn_memory_held_bytes();
  static const char32_t wide[] = U"h\u00e9 and more";
  vorn_string wide_dest = {0, 0};
  __vorn_string_copy(&wide_dest, wide, 2, 4, o, 0, AT);
  CHECK(wide_dest.length == 2 && wide_dest.data != (const void *)wide);
  CHECK_BYTES(wide_dest.data, U"h\u00e9", 3 * 4);
  size_t one = __vorn_memory_held_bytes() - held;
  __vorn_string_copy(&wide_dest, wide, 11, 4, o, 1, AT);
  CHECK_EQ_I64(wide_dest.length, 11);
  CHECK_BYTES(wide_dest.data, wide, sizeof wide);
  CHECK(__vorn_memory_held_bytes() - held > one); /* one block, larger */
  CHECK(__vorn_memory_held_bytes() - held < 2 * one + 12 * 4);
  const void *grown = wide_dest.data;
  __vorn_string_copy(&wide_dest, (const char32_t *)wide_dest.data + 1, 10, 4, o, 1, AT);
  CHECK(wide_dest.data == grown);
  CHECK_BYTES(wide_dest.data, wide + 1, sizeof wide - 4);

  /* The drains free every block once, reused or not. */
  CHECK_EQ_I64(__vorn_defer_pop(o, NULL), 0);
  CHECK_EQ_I64(__vorn_defer_pop(h, NULL), 0);
  CHECK(head == 0 && other == 0);
  CHECK_EQ_I64(__vorn_memory_held_bytes(), held_before);

  /* A window made into a string of its own. */
  const char *hello = "h\xC3\xA9llo";
  vorn_string part = __vorn_string_part(hello, 5, 1, 3, 1);
  vorn_string owned = __vorn_stringpart_to_string(part.data, (int64_t)part.length, 1, h, AT);
  CHECK(owned.length == 3 && owned.data != part.data);
  CHECK_BYTES(owned.data, "\xC3\xA9ll", 5);

  __vorn_defer_pop(h, NULL);
}

static void check_buffers(void) {
  int64_t head = 0;
  int64_t h = (int64_t)(intptr_t)&head;
  vorn_buffer b = {0};
  __vorn_stringbuffer_append_utf8(&b, (const uint8_t *)"h\xC3\xA9", 2, h, AT);
  b.rune_length += 2; /* the generated code keeps the rune count */
  __vorn_stringbuffer_append_code_point_utf8(&b, 0x20AC, h, AT);
  b.rune_length += 1;
  __vorn_stringbuffer_append_window_utf8(&b, (const uint8_t *)"xyz", 1, h, AT);
  b.rune_length += 1;
  CHECK_EQ_I64(b.unit_length, 7);
  CHECK_EQ_I64(b.rune_length, 4);
  vorn_string s = __vorn_stringbuffer_to_string(&b, 1, h, AT);
  CHECK_EQ_I64(s.length, 4);
  CHECK_BYTES(s.data, "h\xC3\xA9\xE2\x82\xAC" "x", 8);

  __vorn_stringbuffer_append_utf8(&b, (const uint8_t *)"a\0b", 3, h, AT);
  CHECK_EQ_I64(b.unit_length, 10);

  static const struct {
    int64_t code_point;
    const char *bytes;
    int64_t size;
  } points[] = {
      {0xD800, "\xEF\xBF\xBD", 3}, {0x110000, "\xEF\xBF\xBD", 3}, {-1, "\xEF\xBF\xBD", 3},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", 4}, {0, "\0", 1}, {0x7FF, "\xDF\xBF", 2},
  };
  for (size_t i = 0; i < sizeof points / sizeof points[0]; ++i) {
    vorn_buffer p = {0};
    __vorn_stringbuffer_append_code_point_utf8(&p, points[i].code_point, h, AT);
    CHECK_EQ_I64(p.unit_length, points[i].size);
    CHECK_BYTES(p.data, points[i].bytes, (size_t)points[i].size);
  }

  /* Appended halves of a code point join in the string made from the buffer. */
  vorn_buffer halves = {0};
  __vorn_stringbuffer_append_utf8(&halves, (const uint8_t *)"\xC3", 1, h, AT);
  __vorn_stringbuffer_append_utf8(&halves, (const uint8_t *)"\xA9", 1, h, AT);
  halves.rune_length = 2;
  CHECK_EQ_I64(__vorn_stringbuffer_to_string(&halves, 1, h, AT).length, 1);

  /* A UTF-32 buffer, filled the way the generated code fills it: by the array append. */
  vorn_buffer wide = {0};
  static const char32_t text[] = U"\u00e9t\u00e9";
  __vorn_dynamic_array_append_run((vorn_array *)&wide, 4, text, 3, h, AT);
  vorn_string wide_string = __vorn_stringbuffer_to_string(&wide, 4, h, AT);
  CHECK_EQ_I64(wide_string.length, 3);
  CHECK_BYTES(wide_string.data, text, sizeof text);

  /* An empty buffer gives an empty string. */
  vorn_buffer none = {0};
  vorn_string empty = __vorn_stringbuffer_to_string(&none, 1, h, AT);
  CHECK(empty.length == 0 && empty.data != NULL && *(const uint8_t *)empty.data == 0);

  __vorn_defer_pop(h, NULL);
}

static void check_marshaling(void) {
  static const char32_t hello[] = U"h\u00e9llo", world[] = U"w\u00f6rld";
  vorn_string s = utf32(hello, 5);
  vorn_string m = __vorn_marshal_string(&s, AT);
  CHECK_BYTES(m.data, "h\xC3\xA9llo", 7);

  /* An invalid unit becomes U+FFFD; a U+0000 inside ends the C view there. */
  static const uint32_t odd[] = {'a', 0xD800, 0x110000, 0, 'b', 0};
  vorn_string o = {odd, 5};
  vorn_string mo = __vorn_marshal_string(&o, AT);
  CHECK_BYTES(mo.data, "a\xEF\xBF\xBD\xEF\xBF\xBD\0b", 10);
  CHECK(strlen(mo.data) == 7);
  __vorn_marshal_release(3);

  vorn_string wide_elements[] = {utf32(hello, 5), utf32(world, 5)};
  vorn_array wide_array = {wide_elements, 2, 2, 0};
  char **wide_vector = __vorn_marshal_string_array(&wide_array, 4, AT);
  CHECK(strcmp(wide_vector[0], "h\xC3\xA9llo") == 0 && strcmp(wide_vector[1], "w\xC3\xB6rld") == 0);
  CHECK(wide_vector[2] == NULL);

  vorn_string elements[] = {utf8("one", 3), {NULL, 0}, utf8("three", 5)};
  vorn_array array = {elements, 3, 3, 0};
  char **vector = __vorn_marshal_string_array(&array, 1, AT);
  CHECK(vector[0] == elements[0].data && vector[2] == elements[2].data);
  CHECK(vector[1] != NULL && vector[1][0] == '\0');
  CHECK(vector[3] == NULL);
  __vorn_marshal_release(2);

  /* Nested calls: the outer call's two copies stay readable through an inner call's release. */
  vorn_string first = __vorn_marshal_string(&wide_elements[0], AT);
  vorn_string second = __vorn_marshal_string(&wide_elements[1], AT);
  vorn_string inner = __vorn_marshal_string(&s, AT);
  CHECK_BYTES(inner.data, "h\xC3\xA9llo", 7);
  __vorn_marshal_release(1);
  CHECK_BYTES(first.data, "h\xC3\xA9llo", 7);
  CHECK_BYTES(second.data, "w\xC3\xB6rld", 7);
  __vorn_marshal_release(2);
  /* More than are outstanding frees what there is. */
  __vorn_marshal_string(&s, AT);
  __vorn_marshal_release(5);
  __vorn_marshal_release(1);
}

#if defined(VORN_CHECK_MULTICORE)
/* A thread's copies are its own: its release leaves another thread's outstanding copies alone.
   Only the multicore floor serves several threads at once. */
static void *marshal_in_thread(void *argument) {
  static const char32_t text[] = U"thread";
  vorn_string s = {text, 6};
  for (int round = 0; round < 100; ++round) {
    vorn_string m = __vorn_marshal_string(&s, AT);
    if (strcmp(m.data, "thread") != 0) *(int *)argument = 1;
    __vorn_marshal_release(1);
  }
  __vorn_marshal_release(10);
  return NULL;
}

static void check_marshaling_threads(void) {
  static const char32_t text[] = U"main";
  vorn_string s = {text, 4};
  vorn_string outer = __vorn_marshal_string(&s, AT);
  pthread_t threads[4];
  int wrong = 0;
  for (int i = 0; i < 4; ++i) CHECK(pthread_create(&threads[i], NULL, marshal_in_thread, &wrong) == 0);
  for (int i = 0; i < 4; ++i) pthread_join(threads[i], NULL);
  CHECK(wrong == 0);
  CHECK(strcmp(outer.data, "main") == 0);
  __vorn_marshal_release(1);
}
#endif

/* s := s + "x", rounds times, as the generated code runs it: the concatenation in the result
   region, released after the statement, and a copy with reuse 1 into the variable. */
static void check_reassigned_in_a_loop(void) {
  enum { ROUNDS = 20000 };
  int64_t head = 0;
  int64_t h = (int64_t)(intptr_t)&head, rh = __vorn_result_head_address();
  static const char32_t x[] = U"x";
  vorn_string s = {U"", 0};
  size_t base = __vorn_memory_held_bytes();
  __vorn_memory_peak_restart();
  for (int i = 0; i < ROUNDS; ++i) {
    int64_t mark = __vorn_result_mark_position();
    vorn_string operands[] = {s, utf32(x, 1)};
    vorn_string joined = __vorn_string_concat(4, 2, operands, rh, AT);
    __vorn_string_copy(&s, joined.data, (int64_t)joined.length, 4, h, 1, AT);
    __vorn_result_release_to(mark);
  }
  CHECK_EQ_I64(s.length, ROUNDS);
  CHECK(((const char32_t *)s.data)[ROUNDS - 1] == U'x' && ((const char32_t *)s.data)[ROUNDS] == 0);
  /* Bounded by the final string, not by the rounds: the variable's block grows geometrically and
     the statement's concatenation is gone by the next. */
  size_t final_bytes = (ROUNDS + 1) * 4;
  size_t peak = __vorn_memory_peak_bytes() - base;
  if (peak > 4 * final_bytes + 1024) {
    fprintf(stderr, "%s:%d: FAILED: the loop held %zu bytes at its peak for a string of %zu\n", __FILE__, __LINE__,
            peak, final_bytes);
    ++floor_test_failures;
  }
  CHECK_EQ_I64(__vorn_defer_pop(h, NULL), 0);
  CHECK_EQ_I64(__vorn_memory_held_bytes(), base);
}

static void concat_too_long(const void *argument) {
  (void)argument;
  vorn_string huge[] = {{"a", (uint64_t)INT64_MAX / 4 + 1}};
  int64_t head = 0;
  __vorn_string_concat(4, 1, huge, (int64_t)(intptr_t)&head, -1, NULL);
}

static void check_failures(void) {
  CHECK_FAILS_WITH(concat_too_long, NULL, "runtime failure: allocation_failure");
}

int main(void) {
  __vorn_process_initialize();
  check_concatenation();
  check_copies();
  check_reassigned_in_a_loop();
  check_buffers();
  check_marshaling();
#if defined(VORN_CHECK_MULTICORE)
  check_marshaling_threads();
#endif
  check_failures();
  return floor_test_failures == 0 ? 0 : 1;
}
