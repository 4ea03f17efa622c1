/* The random unit: a small permuted congruential generator. The state advances by a 64-bit linear
   congruential step; each 32-bit output is a rotation of the old state chosen by its top bits, and
   Next joins two outputs. The increment (always odd) selects one of 2^63 independent streams. The
   same seed gives the same sequence on every target. */
#include <stdint.h>

typedef struct {
  uint64_t state, increment;
} vorn_rng;

#define RNG_MULTIPLIER UINT64_C(6364136223846793005)

static uint32_t step(vorn_rng *rng) {
  uint64_t old = rng->state;
  rng->state = old * RNG_MULTIPLIER + (rng->increment | 1);
  uint32_t shifted = (uint32_t)(((old >> 18) ^ old) >> 27);
  uint32_t rotation = (uint32_t)(old >> 59);
  return (shifted >> rotation) | (shifted << ((32 - rotation) & 31));
}

/* Spreads the seed's bits so that nearby seeds start far apart and pick different streams. */
static uint64_t mix(uint64_t x) {
  x += UINT64_C(0x9E3779B97F4A7C15);
  x = (x ^ (x >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  x = (x ^ (x >> 27)) * UINT64_C(0x94D049BB133111EB);
  return x ^ (x >> 31);
}

vorn_rng random__Seeded(uint64_t seed) {
  vorn_rng rng = {0, (mix(seed ^ UINT64_C(0xDA3E39CB94B95BDB)) << 1) | 1};
  (void)step(&rng);
  rng.state += mix(seed);
  (void)step(&rng);
  return rng;
}

uint64_t random__Next(vorn_rng *rng) {
  uint64_t high = step(rng);
  return high << 32 | step(rng);
}

/* Uniform over low..high, both included (the bounds are taken in either order): draws that fall
   in the incomplete last block of the 2^64 values are drawn again, so no value is favoured. */
int64_t random__RangeInt(vorn_rng *rng, int64_t low, int64_t high) {
  if (high < low) {
    int64_t t = low;
    low = high;
    high = t;
  }
  uint64_t span = (uint64_t)high - (uint64_t)low + 1;
  if (span == 0) return (int64_t)random__Next(rng); /* the whole int64 range */
  uint64_t limit = -span % span;                    /* 2^64 mod span */
  uint64_t x;
  do x = random__Next(rng);
  while (x < limit);
  return (int64_t)((uint64_t)low + x % span);
}

/* The top 53 bits as the fraction of a float of [0, 1). */
double random__Float(vorn_rng *rng) { return (double)(random__Next(rng) >> 11) * 0x1.0p-53; }

/* The utf-8 platform's names of the same functions: nothing here reads text. */
#define VORN_UTF8_ALIAS(name) extern __typeof__(name) name##__utf8 __attribute__((alias(#name)));
VORN_UTF8_ALIAS(random__Seeded)
VORN_UTF8_ALIAS(random__Next)
VORN_UTF8_ALIAS(random__RangeInt)
VORN_UTF8_ALIAS(random__Float)
