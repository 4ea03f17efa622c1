/* The strings unit of the standard library: parts, searches, edits, numbers as text, case and
   white space. Indexes and counts are in code points, the first at index 0; an index or a count
   outside the string is clamped into it. Each function exists once per string encoding: the
   UTF-8 one under the name with "__utf8", the UTF-32 one under the plain name.

   Case and white space: ASCII always, and beyond ASCII what the C library's "C.UTF-8" locale says
   (one code point to one code point), read through a locale object of its own so that the
   program's locale is never changed. Where that locale is missing only ASCII is mapped. */
#define _POSIX_C_SOURCE 200809L
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wctype.h>

#include "stdlib/text_units.h"

/* The record of a walk over the parts of a string, as the unit declares it. */
typedef struct {
  vorn_string text, separator;
  int64_t position, offset;
  uint8_t active;
} vorn_split_cursor;

/* The Parts dynamic array of the unit: strings. */
#define STRING_BYTES ((int64_t)sizeof(vorn_string))

/* The C library's UTF-8 character classes, made once; NULL where the locale is missing. */
static locale_t unicode_locale(void) {
  static locale_t made;
  static int tried;
  if (__atomic_load_n(&tried, __ATOMIC_ACQUIRE)) return __atomic_load_n(&made, __ATOMIC_ACQUIRE);
  locale_t fresh = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  locale_t expected = (locale_t)0;
  if (fresh != (locale_t)0 && !__atomic_compare_exchange_n(&made, &expected, fresh, 0, __ATOMIC_ACQ_REL,
                                                           __ATOMIC_ACQUIRE)) {
    freelocale(fresh); /* another thread made it first */
  }
  __atomic_store_n(&tried, 1, __ATOMIC_RELEASE);
  return __atomic_load_n(&made, __ATOMIC_ACQUIRE);
}

static uint32_t upper_case(uint32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  locale_t l = unicode_locale();
  return l != (locale_t)0 && c <= 0x10FFFF ? (uint32_t)towupper_l((wint_t)c, l) : c;
}

static uint32_t lower_case(uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  locale_t l = unicode_locale();
  return l != (locale_t)0 && c <= 0x10FFFF ? (uint32_t)towlower_l((wint_t)c, l) : c;
}

static int white_space(uint32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  locale_t l = unicode_locale();
  return l != (locale_t)0 && c <= 0x10FFFF && iswspace_l((wint_t)c, l);
}

static int64_t clamp(int64_t value, int64_t low, int64_t high) {
  return value < low ? low : (value > high ? high : value);
}

/* The unit index of code point index of s, clamped into it. */
static int64_t unit_index(vorn_string s, int64_t index, int64_t u) {
  return vorn_units_of(s.data, clamp(index, 0, (int64_t)s.length), u).units;
}

static vorn_string copy(vorn_string s, int64_t index, int64_t count, int64_t u) {
  vorn_string part = __vorn_string_part(s.data, (int64_t)s.length, index, count, u);
  return __vorn_stringpart_to_string(part.data, (int64_t)part.length, u, __vorn_result_head_address(), -1, NULL);
}

static vorn_split_cursor split_start(vorn_string s, vorn_string separator) {
  vorn_split_cursor c;
  memset(&c, 0, sizeof c);
  c.text = s;
  c.separator = separator;
  c.active = 1;
  return c;
}

static vorn_string next_part(vorn_split_cursor *c, int64_t u) {
  int64_t start, length;
  vorn_units s = vorn_units_of(c->text.data, (int64_t)c->text.length, u);
  (void)vorn_split_next(s, vorn_units_of(c->separator.data, (int64_t)c->separator.length, u),
                        (int64_t)c->separator.length, &c->position, &c->offset, &c->active, &start, &length);
  vorn_string part;
  part.data = s.data == NULL ? c->text.data : s.data + start * u;
  part.length = (uint64_t)length;
  return part;
}

static int64_t pos(vorn_string needle, vorn_string s, int64_t u) {
  int64_t index;
  return vorn_units_find(vorn_units_of(s.data, (int64_t)s.length, u), 0,
                         vorn_units_of(needle.data, (int64_t)needle.length, u), &index) < 0
             ? -1
             : index;
}

/* The units of s before unit index cut, then those of middle, then those of s from unit index
   resume. */
static vorn_string spliced(vorn_string s, int64_t cut, vorn_string middle, int64_t resume, int64_t u) {
  vorn_units whole = vorn_units_of(s.data, (int64_t)s.length, u);
  vorn_units inner = vorn_units_of(middle.data, (int64_t)middle.length, u);
  vorn_text t = {NULL, 0, 0, u};
  vorn_text_append_units(&t, whole.data, cut);
  vorn_text_append_units(&t, inner.data, inner.units);
  vorn_text_append_units(&t, whole.data + resume * u, whole.units - resume);
  return vorn_text_finish(&t);
}

static vorn_string insert(vorn_string source, vorn_string s, int64_t index, int64_t u) {
  int64_t at = unit_index(s, index, u);
  return spliced(s, at, source, at, u);
}

static vorn_string delete_run(vorn_string s, int64_t index, int64_t count, int64_t u) {
  index = clamp(index, 0, (int64_t)s.length);
  count = clamp(count, 0, (int64_t)s.length - index);
  vorn_string none = {NULL, 0};
  return spliced(s, unit_index(s, index, u), none, unit_index(s, index + count, u), u);
}

static vorn_string str(int64_t x, int64_t u) {
  char text[32];
  int n = snprintf(text, sizeof text, "%lld", (long long)x);
  vorn_text t = {NULL, 0, 0, u};
  vorn_text_append_ascii(&t, text, n);
  return vorn_text_finish(&t);
}

/* The ASCII text of s with a terminator, for the C library's readers; NULL when s holds a code
   point outside ASCII or U+0000, which no number contains. The caller frees it. */
static char *ascii_copy(vorn_string s, int64_t u) {
  vorn_units units = vorn_units_of(s.data, (int64_t)s.length, u);
  char *text = malloc((size_t)units.units + 1);
  if (text == NULL) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  for (int64_t i = 0; i < units.units; ++i) {
    uint32_t c = vorn_units_at(units, i);
    if (c == 0 || c >= 0x80) {
      free(text);
      return NULL;
    }
    text[i] = (char)c;
  }
  text[units.units] = '\0';
  return text;
}

/* Decimal text, a sign allowed, nothing else around it; false (and the result untouched) for
   anything else and for a value outside int64. */
static uint8_t val(vorn_string s, int64_t *result, int64_t u) {
  vorn_units units = vorn_units_of(s.data, (int64_t)s.length, u);
  int64_t i = 0, negative = 0;
  if (units.units > 0 && (vorn_units_at(units, 0) == '-' || vorn_units_at(units, 0) == '+')) {
    negative = vorn_units_at(units, 0) == '-';
    i = 1;
  }
  if (i == units.units) return 0;
  uint64_t magnitude = 0;
  uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
  for (; i < units.units; ++i) {
    uint32_t c = vorn_units_at(units, i);
    if (c < '0' || c > '9') return 0;
    if (magnitude > (limit - (c - '0')) / 10) return 0;
    magnitude = magnitude * 10 + (c - '0');
  }
  if (result != NULL) *result = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
  return 1;
}

/* Fixed-point text with digits after the point (a negative count taken as 0, more than 100 as
   100). */
static vorn_string strf(double x, int32_t digits, int64_t u) {
  digits = (int32_t)clamp(digits, 0, 100);
  int n = snprintf(NULL, 0, "%.*f", (int)digits, x);
  char *text = malloc((size_t)n + 1);
  if (text == NULL) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  snprintf(text, (size_t)n + 1, "%.*f", (int)digits, x);
  vorn_text t = {NULL, 0, 0, u};
  vorn_text_append_ascii(&t, text, n);
  free(text);
  return vorn_text_finish(&t);
}

static uint8_t valf(vorn_string s, double *result, int64_t u) {
  char *text = ascii_copy(s, u);
  if (text == NULL) return 0;
  int ok = vorn_read_float(text, result);
  free(text);
  return (uint8_t)ok;
}

static uint8_t contains(vorn_string s, vorn_string part, int64_t u) { return pos(part, s, u) >= 0; }

static uint8_t starts_with(vorn_string s, vorn_string prefix, int64_t u) {
  return (uint8_t)vorn_units_match(vorn_units_of(s.data, (int64_t)s.length, u), 0,
                                   vorn_units_of(prefix.data, (int64_t)prefix.length, u));
}

static uint8_t ends_with(vorn_string s, vorn_string suffix, int64_t u) {
  vorn_units whole = vorn_units_of(s.data, (int64_t)s.length, u);
  vorn_units tail = vorn_units_of(suffix.data, (int64_t)suffix.length, u);
  return (uint8_t)vorn_units_match(whole, whole.units - tail.units, tail);
}

/* Every part of the walk, each a string of the result region, in an array of the result region. */
static vorn_array split(vorn_string s, vorn_string separator, int64_t u) {
  vorn_array parts;
  memset(&parts, 0, sizeof parts);
  int64_t head = __vorn_result_head_address();
  vorn_split_cursor c = split_start(s, separator);
  while (c.active) {
    vorn_string part = next_part(&c, u);
    part = __vorn_stringpart_to_string(part.data, (int64_t)part.length, u, head, -1, NULL);
    __vorn_dynamic_array_append(&parts, STRING_BYTES, &part, head, -1, NULL);
  }
  return parts;
}

static vorn_string join(vorn_array parts, vorn_string separator, int64_t u) {
  vorn_units between = vorn_units_of(separator.data, (int64_t)separator.length, u);
  vorn_text t = {NULL, 0, 0, u};
  const vorn_string *part = parts.data;
  for (int64_t i = 0; part != NULL && i < parts.length; ++i) {
    if (i > 0) vorn_text_append_units(&t, between.data, between.units);
    vorn_units units = vorn_units_of(part[i].data, (int64_t)part[i].length, u);
    vorn_text_append_units(&t, units.data, units.units);
  }
  return vorn_text_finish(&t);
}

/* Every match of pattern, left to right and not overlapping, replaced; an empty pattern matches
   nowhere. */
static vorn_string replace(vorn_string s, vorn_string pattern, vorn_string replacement, int64_t u) {
  vorn_units whole = vorn_units_of(s.data, (int64_t)s.length, u);
  vorn_units find = vorn_units_of(pattern.data, (int64_t)pattern.length, u);
  vorn_units with = vorn_units_of(replacement.data, (int64_t)replacement.length, u);
  vorn_text t = {NULL, 0, 0, u};
  int64_t from = 0;
  while (find.units > 0) {
    int64_t at = vorn_units_find(whole, from, find, NULL);
    if (at < 0) break;
    vorn_text_append_units(&t, whole.data + from * u, at - from);
    vorn_text_append_units(&t, with.data, with.units);
    from = at + find.units;
  }
  vorn_text_append_units(&t, whole.data + from * u, whole.units - from);
  return vorn_text_finish(&t);
}

static vorn_string mapped(vorn_string s, uint32_t (*map)(uint32_t), int64_t u) {
  vorn_units units = vorn_units_of(s.data, (int64_t)s.length, u);
  vorn_text t = {NULL, 0, 0, u};
  for (int64_t at = 0; at < units.units;) {
    int64_t size;
    uint32_t c = vorn_units_decode(units, at, &size);
    /* A malformed byte stays as it is: it decodes to U+FFFD, which has no case. */
    if (u == 1 && c == VORN_REPLACEMENT_CHARACTER && size == 1) {
      vorn_text_append_units(&t, units.data + at, 1);
    } else {
      vorn_text_append_code_point(&t, map(c));
    }
    at += size;
  }
  return vorn_text_finish(&t);
}

static vorn_string trim(vorn_string s, int64_t u) {
  vorn_units units = vorn_units_of(s.data, (int64_t)s.length, u);
  int64_t first = 0, end = 0;
  for (int64_t at = 0; at < units.units;) {
    int64_t size;
    uint32_t c = vorn_units_decode(units, at, &size);
    at += size;
    if (white_space(c)) {
      if (end == 0) first = at;
    } else {
      end = at;
    }
  }
  if (end < first) end = first;
  return vorn_units_string(units.data + first * u, end - first, u);
}

/* Both encodings of every function: the UTF-8 name and the UTF-32 one. */
#define BOTH(result, name, params, call)                                                               \
  result strings__##name##__utf8 params;                                                               \
  result strings__##name params;                                                                       \
  result strings__##name##__utf8 params { enum { u = 1 }; return call; }                              \
  result strings__##name params { enum { u = 4 }; return call; }

BOTH(vorn_string, Copy, (vorn_string s, int64_t index, int64_t count), copy(s, index, count, u))
BOTH(vorn_split_cursor, SplitStart, (vorn_string s, vorn_string separator), split_start(s, separator))
BOTH(uint8_t, Splitting, (vorn_split_cursor * c), c->active)
BOTH(vorn_string, NextPart, (vorn_split_cursor * c), next_part(c, u))
BOTH(int64_t, Pos, (vorn_string needle, vorn_string s), pos(needle, s, u))
BOTH(vorn_string, Insert, (vorn_string source, vorn_string s, int64_t index), insert(source, s, index, u))
BOTH(vorn_string, Delete, (vorn_string s, int64_t index, int64_t count), delete_run(s, index, count, u))
BOTH(vorn_string, Str, (int64_t x), str(x, u))
BOTH(uint8_t, Val, (vorn_string s, int64_t *result), val(s, result, u))
BOTH(vorn_string, Strf, (double x, int32_t digits), strf(x, digits, u))
BOTH(uint8_t, Valf, (vorn_string s, double *result), valf(s, result, u))
BOTH(uint8_t, Contains, (vorn_string s, vorn_string part), contains(s, part, u))
BOTH(uint8_t, StartsWith, (vorn_string s, vorn_string prefix), starts_with(s, prefix, u))
BOTH(uint8_t, EndsWith, (vorn_string s, vorn_string suffix), ends_with(s, suffix, u))
BOTH(vorn_array, Split, (vorn_string s, vorn_string separator), split(s, separator, u))
BOTH(vorn_string, Join, (vorn_array parts, vorn_string separator), join(parts, separator, u))
BOTH(vorn_string, Replace, (vorn_string s, vorn_string pattern, vorn_string replacement),
     replace(s, pattern, replacement, u))
BOTH(uint32_t, UpperCasePoint, (uint32_t c), upper_case(c))
BOTH(uint32_t, LowerCasePoint, (uint32_t c), lower_case(c))
BOTH(vorn_string, UpperCase, (vorn_string s), mapped(s, upper_case, u))
BOTH(vorn_string, LowerCase, (vorn_string s), mapped(s, lower_case, u))
BOTH(vorn_string, Trim, (vorn_string s), trim(s, u))
