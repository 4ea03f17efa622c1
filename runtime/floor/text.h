/* The floor's own text helpers: one UTF-8 decode rule for every function that reads strings, and
   the encoders that write code points. Internal to the floor: everything here is static inline.

   The decode rule: a well-formed UTF-8 sequence (shortest form, no surrogate, at most U+10FFFF)
   is one code point; any other byte is one code point U+FFFD of one byte. A sequence's bytes
   after its first are read only while the ones before them continue it, so a decode never reads
   past the zero unit that ends every string the runtime or the compiler makes. */
#ifndef VORN_FLOOR_TEXT_H
#define VORN_FLOOR_TEXT_H

#include <stdint.h>

#define VORN_REPLACEMENT_CHARACTER 0xFFFDu

/* The code point that starts at p; *size receives its byte count (1 to 4). */
static inline uint32_t vorn_utf8_decode(const uint8_t *p, int64_t *size) {
  uint32_t b0 = p[0];
  if (b0 < 0x80) {
    *size = 1;
    return b0;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    uint32_t b1 = p[1];
    if ((b1 & 0xC0) == 0x80) {
      *size = 2;
      return ((b0 & 0x1F) << 6) | (b1 & 0x3F);
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    uint32_t b1 = p[1];
    uint32_t low = b0 == 0xE0 ? 0xA0 : 0x80; /* shortest form */
    uint32_t high = b0 == 0xED ? 0x9F : 0xBF; /* no surrogates */
    if (b1 >= low && b1 <= high) {
      uint32_t b2 = p[2];
      if ((b2 & 0xC0) == 0x80) {
        *size = 3;
        return ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    uint32_t b1 = p[1];
    uint32_t low = b0 == 0xF0 ? 0x90 : 0x80;  /* shortest form */
    uint32_t high = b0 == 0xF4 ? 0x8F : 0xBF; /* at most U+10FFFF */
    if (b1 >= low && b1 <= high) {
      uint32_t b2 = p[2];
      if ((b2 & 0xC0) == 0x80) {
        uint32_t b3 = p[3];
        if ((b3 & 0xC0) == 0x80) {
          *size = 4;
          return ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
        }
      }
    }
  }
  *size = 1;
  return VORN_REPLACEMENT_CHARACTER;
}

/* The byte count of the code point that starts at p. */
static inline int64_t vorn_utf8_step(const uint8_t *p) {
  if (p[0] < 0x80) return 1;
  int64_t size;
  (void)vorn_utf8_decode(p, &size);
  return size;
}

/* The bytes of the first count code points from p (count <= 0: none). */
static inline int64_t vorn_utf8_measure(const uint8_t *p, int64_t count) {
  int64_t offset = 0;
  while (count > 0) {
    /* Eight ASCII bytes at a time while at least eight code points remain. */
    while (count >= 8) {
      uint64_t word;
      __builtin_memcpy(&word, p + offset, 8);
      if (word & 0x8080808080808080ull) break;
      offset += 8;
      count -= 8;
    }
    if (count == 0) break;
    offset += vorn_utf8_step(p + offset);
    --count;
  }
  return offset;
}

/* The number of code points that the bytes p[0..bytes) decode to; p[bytes] must be the zero unit
   that ends the text, so that no sequence reaches past it. */
static inline int64_t vorn_utf8_count(const uint8_t *p, int64_t bytes) {
  int64_t count = 0, offset = 0;
  while (offset < bytes) {
    if (p[offset] < 0x80) {
      ++offset;
    } else {
      int64_t size;
      (void)vorn_utf8_decode(p + offset, &size);
      offset += size;
    }
    ++count;
  }
  return count;
}

/* Whether a code point may be written as itself: in 0..0x10FFFF and not a surrogate. */
static inline int vorn_code_point_valid(int64_t code_point) {
  return code_point >= 0 && code_point <= 0x10FFFF && !(code_point >= 0xD800 && code_point <= 0xDFFF);
}

/* Writes the UTF-8 form of a code point (an invalid one as U+FFFD) to out; answers its size. */
static inline int64_t vorn_utf8_encode(int64_t code_point, uint8_t *out) {
  uint32_t c = vorn_code_point_valid(code_point) ? (uint32_t)code_point : VORN_REPLACEMENT_CHARACTER;
  if (c < 0x80) {
    out[0] = (uint8_t)c;
    return 1;
  }
  if (c < 0x800) {
    out[0] = (uint8_t)(0xC0 | (c >> 6));
    out[1] = (uint8_t)(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = (uint8_t)(0xE0 | (c >> 12));
    out[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
    out[2] = (uint8_t)(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = (uint8_t)(0xF0 | (c >> 18));
  out[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
  out[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
  out[3] = (uint8_t)(0x80 | (c & 0x3F));
  return 4;
}

/* The byte count of a code unit size's window of count code points from data (INT64_MAX for a
   UTF-32 count no storage can hold). */
static inline int64_t vorn_text_bytes(const void *data, int64_t count, int64_t unit) {
  if (count <= 0) return 0;
  if (unit == 4) return count > INT64_MAX / 4 ? INT64_MAX : count * 4;
  return vorn_utf8_measure((const uint8_t *)data, count);
}

#endif
