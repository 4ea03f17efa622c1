/* The C twin of utf8walk.vorn: the same computation and the same checksum. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* Builds a text of repeated five-character units, decodes it by hand and sums the code points. */
int main(int argc, char** argv) {
  int64_t n = argc > 1 ? atoll(argv[1]) : 1000;
  static const char pattern[] = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" "b";
  /* Doubles until the text has at least n characters: n = 1000 gives 256 repeats, so 1280
     characters. */
  int64_t reps = 1;
  while (5 * reps < n) reps *= 2;
  size_t unit = sizeof pattern - 1;
  unsigned char* text = malloc(unit * (size_t)reps);
  for (int64_t r = 0; r < reps; r++) memcpy(text + unit * (size_t)r, pattern, unit);
  int64_t len = 5 * reps, sum = 0;
  size_t at = 0;
  for (int64_t i = 0; i < len; i++) {
    unsigned char b = text[at];
    uint32_t cp;
    /* The lead byte alone picks the length; continuation bytes go unchecked because the pattern is
       well formed. */
    if (b < 0x80) {
      cp = b;
      at += 1;
    } else if (b < 0xe0) {
      cp = (uint32_t)(b & 0x1f) << 6 | (text[at + 1] & 0x3f);
      at += 2;
    } else if (b < 0xf0) {
      cp = (uint32_t)(b & 0x0f) << 12 | (uint32_t)(text[at + 1] & 0x3f) << 6 | (text[at + 2] & 0x3f);
      at += 3;
    } else {
      cp = (uint32_t)(b & 0x07) << 18 | (uint32_t)(text[at + 1] & 0x3f) << 12 | (uint32_t)(text[at + 2] & 0x3f) << 6 |
           (text[at + 3] & 0x3f);
      at += 4;
    }
    /* Adds the characters left, capped at 3, so the last two add 2 and 1. */
    sum += cp + (len - i < 3 ? len - i : 3);
  }
  printf("%lld %lld\n", (long long)len, (long long)sum);
  return 0;
}
