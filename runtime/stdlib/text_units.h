/* What the standard library's text units share: strings seen as code units, a growable run of
   units to build a result in, and the step from such a run to a string of the result region.

   The functions of the strings and paths units take and give strings as generated code passes
   them: data and code point count, a result string made in the result region, whose storage the
   caller copies out of before it releases the region. Internal to the standard library: everything
   here is static inline. */
#ifndef VORN_STDLIB_TEXT_UNITS_H
#define VORN_STDLIB_TEXT_UNITS_H

#include <errno.h>
#include <float.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "floor/text.h"
#include "vorn_runtime.h"

/* A string as code units: its data, its unit count and the unit size (1 or 4). */
typedef struct {
  const uint8_t *data;
  int64_t units, u;
} vorn_units;

static inline vorn_units vorn_units_of(const void *data, int64_t length, int64_t u) {
  vorn_units s;
  s.data = data;
  s.u = u;
  s.units = data == NULL ? 0 : vorn_text_bytes(data, length, u) / u;
  return s;
}

/* The code point that starts at a unit index, and the number of units it takes. */
static inline uint32_t vorn_units_decode(vorn_units s, int64_t at, int64_t *size) {
  if (s.u == 4) {
    *size = 1;
    return ((const uint32_t *)s.data)[at];
  }
  return vorn_utf8_decode(s.data + at, size);
}

static inline uint32_t vorn_units_at(vorn_units s, int64_t at) {
  return s.u == 4 ? ((const uint32_t *)s.data)[at] : s.data[at];
}

/* Whether the units of needle stand at unit index at of s. */
static inline int vorn_units_match(vorn_units s, int64_t at, vorn_units needle) {
  return at >= 0 && needle.units <= s.units - at &&
         (needle.units == 0 || memcmp(s.data + at * s.u, needle.data, (size_t)(needle.units * s.u)) == 0);
}

/* The unit index of the first match of needle at a code point boundary from unit index from, or
   -1; *index, when given, receives the code point index of the match counted from from. */
static inline int64_t vorn_units_find(vorn_units s, int64_t from, vorn_units needle, int64_t *index) {
  int64_t count = 0;
  for (int64_t at = from; at <= s.units; ++count) {
    if (vorn_units_match(s, at, needle)) {
      if (index != NULL) *index = count;
      return at;
    }
    if (at == s.units) break;
    int64_t size;
    (void)vorn_units_decode(s, at, &size);
    at += size;
  }
  return -1;
}

/* A run of units being built, in C heap storage; a failed growth stops the program as an
   allocation failure, as every runtime allocation does. */
typedef struct {
  uint8_t *data;
  int64_t bytes, capacity, u;
} vorn_text;

static inline void vorn_text_room(vorn_text *t, int64_t more) {
  if (more < 0 || t->bytes > INT64_MAX / 2 - more) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  int64_t need = t->bytes + more + 4; /* room for the zero unit that ends the text */
  if (need <= t->capacity) return;
  int64_t capacity = t->capacity < 64 ? 64 : t->capacity;
  while (capacity < need) capacity = capacity > INT64_MAX / 4 ? need : capacity * 2;
  uint8_t *grown = realloc(t->data, (size_t)capacity);
  if (grown == NULL) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  t->data = grown;
  t->capacity = capacity;
}

static inline void vorn_text_append_units(vorn_text *t, const void *data, int64_t units) {
  if (units <= 0) return;
  vorn_text_room(t, units * t->u);
  memcpy(t->data + t->bytes, data, (size_t)(units * t->u));
  t->bytes += units * t->u;
}

static inline void vorn_text_append_code_point(vorn_text *t, uint32_t c) {
  vorn_text_room(t, 4);
  if (t->u == 4) {
    memcpy(t->data + t->bytes, &c, 4);
    t->bytes += 4;
  } else {
    t->bytes += vorn_utf8_encode(c, t->data + t->bytes);
  }
}

/* ASCII text, as the C library's formatters write it, in the text's encoding. */
static inline void vorn_text_append_ascii(vorn_text *t, const char *text, int64_t n) {
  for (int64_t i = 0; i < n; ++i) vorn_text_append_code_point(t, (uint8_t)text[i]);
}

/* The number of code points of the text built so far. */
static inline int64_t vorn_text_length(vorn_text *t) {
  vorn_text_room(t, 0);
  memset(t->data + t->bytes, 0, 4);
  return t->u == 4 ? t->bytes / 4 : vorn_utf8_count(t->data, t->bytes);
}

/* The text as a string of the result region; the run's own storage is given back. */
static inline vorn_string vorn_text_finish(vorn_text *t) {
  int64_t length = vorn_text_length(t);
  vorn_string s = __vorn_stringpart_to_string(t->data, length, t->u, __vorn_result_head_address(), -1, NULL);
  free(t->data);
  t->data = NULL;
  t->bytes = t->capacity = 0;
  return s;
}

/* A copy of units of a string, as a string of the result region. */
static inline vorn_string vorn_units_string(const void *data, int64_t units, int64_t u) {
  vorn_text t = {NULL, 0, 0, u};
  vorn_text_append_units(&t, data, units);
  return vorn_text_finish(&t);
}

/* One step of a walk over the parts of a string split at a separator: the part that starts at
   unit index *offset (code point *position) and ends before the next separator, or at the end of
   the string when no separator follows, which ends the walk (*active 0). Separators are matched at
   code point boundaries; an empty separator matches nowhere, so its walk gives the rest of the
   string as one part. A walk that has ended gives empty parts at the end. The part's unit index
   and code point count are written to *start and *length; answers its unit count. */
static inline int64_t vorn_split_next(vorn_units s, vorn_units separator, int64_t separator_length,
                                      int64_t *position, int64_t *offset, uint8_t *active, int64_t *start,
                                      int64_t *length) {
  int64_t from = *offset < 0 ? 0 : (*offset > s.units ? s.units : *offset);
  *start = from;
  if (!*active) {
    *start = s.units;
    *length = 0;
    return 0;
  }
  int64_t count = 0;
  int64_t match = separator.units == 0 ? -1 : vorn_units_find(s, from, separator, &count);
  if (match < 0) {
    int64_t units = s.units - from;
    *length = s.u == 4 ? units : vorn_utf8_count(s.data + from, units);
    *position += *length;
    *offset = s.units;
    *active = 0;
    return units;
  }
  *length = count;
  *position += count + separator_length;
  *offset = match + separator.units;
  return match - from;
}

/* A float the C library reads from the whole of an ASCII text (decimal or hexadecimal, inf, nan),
   no white space before it; 1 and *result written when it does, else 0 and *result untouched. */
static inline int vorn_read_float(const char *text, double *result) {
  if (text[0] == '\0' || text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r')) return 0;
  char *end = NULL;
  errno = 0;
  double x = strtod(text, &end);
  /* Too large a magnitude is no float; one too small to hold exactly reads as what it rounds to. */
  if (*end != '\0' || (errno == ERANGE && (x > DBL_MAX || x < -DBL_MAX))) return 0;
  if (result != NULL) *result = x;
  return 1;
}

#endif
