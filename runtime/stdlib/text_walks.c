/* The std library's text functions: floats as text, the split walk, and the reads at an offset
   that walk a string or a string part by code points. They are C functions: a string or a string
   part arrives as its data alone (a string's ends with its zero unit), its length where the
   signature has one. Offsets are byte offsets under UTF-8 and unit indexes under UTF-32, and are
   trusted as the generated code's own reads at an offset trust them.

   The UTF-8 code point and step reads at an offset are the runtime floor's; here are the rest and
   every UTF-32 one. */
#include <stdio.h>

#include "stdlib/text_units.h"

/* ---- floats ---- */

/* The shortest text that reads back as x: the fewest significant digits that round-trip, in the
   C library's %g form, except that a whole number below 1e17 is written out in full ("100", not
   "1e+02"). */
static int shortest_float_text(double x, char *text, size_t size) {
  int n = 0;
  for (int digits = 1; digits <= 17; ++digits) {
    n = snprintf(text, size, "%.*g", digits, x);
    if (x != x || strtod(text, NULL) == x) break;
  }
  double magnitude = x < 0 ? -x : x;
  if (strchr(text, 'e') != NULL && magnitude >= 1 && magnitude < 1e17) n = snprintf(text, size, "%.0f", x);
  return n;
}

/* Appends the text to a string buffer of the encoding and counts its code points there. */
static void float_text(double x, vorn_buffer *b, int64_t u) {
  char text[48];
  int n = shortest_float_text(x, text, sizeof text);
  if (b == NULL || n <= 0) return;
  uint32_t units[48];
  for (int i = 0; i < n; ++i) units[i] = (uint8_t)text[i];
  __vorn_dynamic_array_append_run((vorn_array *)b, u, u == 4 ? (const void *)units : (const void *)text, n, b->head,
                                  -1, NULL);
  b->rune_length += n;
}

/* 1 when the whole text up to its zero unit is a float, written to *result; else 0. */
static int64_t float_parse(const void *text, double *result, int64_t u) {
  char ascii[512];
  int64_t n = 0;
  for (;; ++n) {
    uint32_t c = text == NULL ? 0 : (u == 4 ? ((const uint32_t *)text)[n] : ((const uint8_t *)text)[n]);
    if (c == 0) break;
    /* No float's text is longer, and none holds a code point outside ASCII. */
    if (c >= 0x80 || n + 1 >= (int64_t)sizeof ascii) return 0;
    ascii[n] = (char)c;
  }
  ascii[n] = '\0';
  return vorn_read_float(ascii, result);
}

void __vorn_float_text_utf8(double x, vorn_buffer *b) { float_text(x, b, 1); }
void __vorn_float_text_utf32(double x, vorn_buffer *b) { float_text(x, b, 4); }
int64_t __vorn_float_parse_utf8(const uint8_t *text, double *result) { return float_parse(text, result, 1); }
int64_t __vorn_float_parse_utf32(const uint32_t *text, double *result) { return float_parse(text, result, 4); }

/* ---- the split walk ---- */

static vorn_string split_step(const void *s, int64_t length, const void *separator, int64_t separator_length,
                              int64_t *position, int64_t *offset, uint8_t *active, int64_t u) {
  vorn_units text = vorn_units_of(s, length, u);
  int64_t start, count;
  (void)vorn_split_next(text, vorn_units_of(separator, separator_length, u), separator_length, position, offset,
                        active, &start, &count);
  vorn_string part;
  part.data = text.data == NULL ? s : text.data + start * u;
  part.length = (uint64_t)count;
  return part;
}

vorn_string __vorn_string_split_step_utf8(const uint8_t *s, int64_t length, const uint8_t *separator,
                                          int64_t separator_length, int64_t *position, int64_t *offset,
                                          uint8_t *active) {
  return split_step(s, length, separator, separator_length, position, offset, active, 1);
}
vorn_string __vorn_string_split_step_utf32(const uint32_t *s, int64_t length, const uint32_t *separator,
                                           int64_t separator_length, int64_t *position, int64_t *offset,
                                           uint8_t *active) {
  return split_step(s, length, separator, separator_length, position, offset, active, 4);
}

/* ---- reads at an offset ---- */

uint32_t __vorn_string_decode_at_utf32(const uint32_t *data, int64_t offset) { return data[offset]; }
int64_t __vorn_string_advance_utf32(const uint32_t *data, int64_t offset) {
  (void)data;
  return offset + 1;
}

/* The offset runes code points after offset (none for a count below 1). */
static int64_t offset_from(const void *data, int64_t offset, int64_t runes, int64_t u) {
  if (runes <= 0) return offset;
  if (u == 4) return offset + runes;
  return offset + vorn_utf8_measure((const uint8_t *)data + offset, runes);
}

int64_t __vorn_string_offset_from_utf8(const uint8_t *s, int64_t offset, int64_t runes) {
  return offset_from(s, offset, runes, 1);
}
int64_t __vorn_string_offset_from_utf32(const uint32_t *s, int64_t offset, int64_t runes) {
  return offset_from(s, offset, runes, 4);
}
/* A string part walks as the string it views does. */
int64_t __vorn_string_view_offset_from_utf8(const uint8_t *text, int64_t offset, int64_t runes)
    __attribute__((alias("__vorn_string_offset_from_utf8")));
int64_t __vorn_string_view_offset_from_utf32(const uint32_t *text, int64_t offset, int64_t runes)
    __attribute__((alias("__vorn_string_offset_from_utf32")));

/* The window of count code points from index, both clamped into the length, as the part of a
   string gives it, where offset is index's own offset: the walk to the start is skipped. An index
   outside the text is measured afresh. */
static vorn_string part_at(const void *data, int64_t length, int64_t offset, int64_t index, int64_t count,
                           int64_t u) {
  if (length < 0) length = 0;
  if (index < 0 || index > length) return __vorn_string_part(data, length, index, count, u);
  if (count < 0) count = 0;
  if (count > length - index) count = length - index;
  vorn_string part;
  part.data = (const uint8_t *)data + (u == 4 ? index * 4 : offset);
  part.length = (uint64_t)count;
  return part;
}

vorn_string __vorn_string_part_at_utf8(const uint8_t *s, int64_t length, int64_t offset, int64_t index,
                                       int64_t count) {
  return part_at(s, length, offset, index, count, 1);
}
/* The offset of the code point after start's, where offset is start's own offset as the offset of an
   index gives it (the index clamped into the length). Below the string and past its end the index
   clamps, so the offset stays at the first byte or at the end; inside, it steps over one code
   point, reading nothing beyond the string and its zero unit. */
int64_t __vorn_string_part_advance_utf8(const uint8_t *s, int64_t length, int64_t offset, int64_t start) {
  if (length < 0) return __vorn_string_offset_of_utf8(s, length, start == INT64_MAX ? start : start + 1);
  if (start < 0) return 0;
  if (start >= length) return offset;
  return offset + vorn_utf8_step(s + offset);
}
vorn_string __vorn_string_part_at_utf32(const uint32_t *s, int64_t length, int64_t offset, int64_t index,
                                        int64_t count) {
  return part_at(s, length, offset, index, count, 4);
}
vorn_string __vorn_string_view_window_at_utf8(const uint8_t *text, int64_t length, int64_t offset, int64_t index,
                                              int64_t count) __attribute__((alias("__vorn_string_part_at_utf8")));
vorn_string __vorn_string_view_window_at_utf32(const uint32_t *text, int64_t length, int64_t offset, int64_t index,
                                               int64_t count) __attribute__((alias("__vorn_string_part_at_utf32")));
