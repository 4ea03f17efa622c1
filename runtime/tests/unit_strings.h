/* Strings as the text units of the standard library take and give them, for their C tests: made
   from UTF-8 bytes with a code point count or from a terminated UTF-32 literal, and compared with
   what they must hold. */
#ifndef VORN_TESTS_UNIT_STRINGS_H
#define VORN_TESTS_UNIT_STRINGS_H
#include <string.h>
#include <uchar.h>

#include "vorn_runtime.h"

static inline vorn_string u8(const char *text, uint64_t length) {
  vorn_string s = {text, length};
  return s;
}

static inline vorn_string u32(const char32_t *text) {
  uint64_t n = 0;
  while (text[n] != 0) ++n;
  vorn_string s = {text, n};
  return s;
}

/* Whether s holds exactly the code points and bytes expected (terminator included). */
static inline int is8(vorn_string s, const char *expected, uint64_t length) {
  return s.length == length && memcmp(s.data, expected, strlen(expected) + 1) == 0;
}

static inline int is32(vorn_string s, const char32_t *expected) {
  vorn_string e = u32(expected);
  return s.length == e.length && memcmp(s.data, expected, (e.length + 1) * 4) == 0;
}

#endif
