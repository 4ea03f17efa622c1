/* Reading strings and windows: code points by index or byte offset, the walk of a for-in loop,
   windows, order and equality. Nothing here allocates. */
#include <string.h>

#include "floor/text.h"
#include "vorn_runtime.h"

uint32_t __vorn_string_code_point_at_utf8(const uint8_t *data, int64_t index) {
  int64_t size;
  return vorn_utf8_decode(data + vorn_utf8_measure(data, index), &size);
}

int64_t __vorn_string_offset_of_utf8(const uint8_t *data, int64_t length, int64_t index) {
  if (index < 0) index = 0;
  if (index > length) index = length;
  return vorn_utf8_measure(data, index);
}

uint32_t __vorn_string_decode_at_utf8(const uint8_t *data, int64_t offset) {
  int64_t size;
  return vorn_utf8_decode(data + offset, &size);
}

int64_t __vorn_string_advance_utf8(const uint8_t *data, int64_t offset) {
  return offset + vorn_utf8_step(data + offset);
}

uint32_t __vorn_string_code_point_at_utf32(const uint32_t *data, int64_t position) {
  /* The unit as it stands, as an index read of a UTF-32 string gives it. */
  return data[position];
}

int64_t __vorn_string_measure_window_utf8(const uint8_t *data, int64_t length) {
  return vorn_utf8_measure(data, length);
}

vorn_string __vorn_string_part(const void *data, int64_t length, int64_t start, int64_t count, int64_t u) {
  if (length < 0) length = 0;
  if (start < 0) start = 0;
  if (start > length) start = length;
  if (count < 0) count = 0;
  if (count > length - start) count = length - start;
  vorn_string part;
  part.data = (const uint8_t *)data + vorn_text_bytes(data, start, u);
  part.length = (uint64_t)count;
  return part;
}

int64_t __vorn_string_equal_window(const void *left, const void *right, int64_t length, int64_t u) {
  if (length <= 0 || left == right) return 1;
  int64_t left_bytes = vorn_text_bytes(left, length, u);
  if (u != 4 && vorn_text_bytes(right, length, u) != left_bytes) return 0;
  return memcmp(left, right, (size_t)left_bytes) == 0;
}

/* Code point by code point; a string that is a prefix of the other comes first. Where malformed
   bytes and a written U+FFFD decode alike, the bytes decide, so that only equal units give 0. */
int64_t __vorn_string_order(const void *left, int64_t left_length, const void *right, int64_t right_length,
                            int64_t u) {
  if (left_length < 0) left_length = 0;
  if (right_length < 0) right_length = 0;
  int64_t common = left_length < right_length ? left_length : right_length;
  if (u == 4) {
    const uint32_t *l = left, *r = right;
    for (int64_t i = 0; i < common; ++i) {
      if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
    }
  } else {
    const uint8_t *l = left, *r = right;
    int64_t lo = 0, ro = 0, tie = 0;
    for (int64_t i = 0; i < common; ++i) {
      int64_t ls, rs;
      uint32_t lc = vorn_utf8_decode(l + lo, &ls);
      uint32_t rc = vorn_utf8_decode(r + ro, &rs);
      if (lc != rc) return lc < rc ? -1 : 1;
      if (tie == 0 && (ls != rs || memcmp(l + lo, r + ro, (size_t)ls) != 0)) {
        /* Equal code points from different units: only U+FFFD decodes from more than one form. */
        tie = ls != rs ? (ls < rs ? -1 : 1) : (memcmp(l + lo, r + ro, (size_t)ls) < 0 ? -1 : 1);
      }
      lo += ls;
      ro += rs;
    }
    if (left_length == right_length) return tie;
  }
  if (left_length == right_length) return 0;
  return left_length < right_length ? -1 : 1;
}
