/* Hashes of map keys and strings. No seed: a value hashes alike in every run and on every
   architecture, and a string hashes by its code units alone, so a string and a window over equal
   units hash equally. */
#include <string.h>

#include "floor/text.h"
#include "vorn_runtime.h"

#define VORN_HASH_MULTIPLIER 0x9E3779B97F4A7C15ull

/* The finalizer of a 64-bit mixing generator: every input bit reaches every output bit. */
static uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

/* Little-endian word reads, so that both architectures see the same words. */
static uint64_t load_word(const uint8_t *p) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];
  return word;
}

static uint64_t hash_bytes(const uint8_t *p, int64_t bytes) {
  uint64_t h = mix((uint64_t)bytes * VORN_HASH_MULTIPLIER + 0x2545F4914F6CDD1Dull);
  int64_t offset = 0;
  for (; offset + 8 <= bytes; offset += 8) h = mix(h ^ load_word(p + offset)) * VORN_HASH_MULTIPLIER;
  uint64_t tail = 0;
  for (int64_t i = bytes - 1; i >= offset; --i) tail = (tail << 8) | p[i];
  return mix(h ^ tail ^ ((uint64_t)(bytes - offset) << 56));
}

uint64_t __vorn_map_hash_word(int64_t value) { return mix((uint64_t)value + VORN_HASH_MULTIPLIER); }

uint64_t __vorn_map_hash_string(const void *data, int64_t length, int64_t u) {
  return hash_bytes((const uint8_t *)data, vorn_text_bytes(data, length, u));
}

uint64_t __vorn_string_hash_window(const void *data, int64_t length, int64_t u) {
  return hash_bytes((const uint8_t *)data, vorn_text_bytes(data, length, u));
}
