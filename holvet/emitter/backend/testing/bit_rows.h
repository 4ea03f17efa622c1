// The C sides of the bit-sequence runs both selectors make: the driver of a set over 10..200 whose
// out-of-bounds elements must never be addressed, and the bit-by-bit reference the bit-range
// transfers are held to.
#pragma once

namespace holvet::emitter::backend::testing {

// Calls store(set*, element, value), test(set*, element), range(set*, low, unused, high) and
// include(set*, element) on a four-word set between two guard words; prints "inside" once every
// check held, then, by its first argument ("include", "store", "below" or "range"), makes one call
// that must fail with index_out_of_range.
inline const char* kOutsideSetDriver = R"(
void store(uint64_t *set, int64_t element, int64_t value);
int64_t test(uint64_t *set, int64_t element);
void range(uint64_t *set, int64_t low, int64_t unused, int64_t high);
void include(uint64_t *set, int64_t element);
static uint64_t words[6];
static uint64_t *set = &words[1];
static int in(int64_t e) { return (int)(test(set, e) & 0xff); }
int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  words[0] = words[5] = 0x5555555555555555u;
  store(set, 10, 1); store(set, 73, 1); store(set, 74, 1); store(set, 200, 1);
  CHECK(set[0] == (1u | (UINT64_C(1) << 63)) && set[1] == 1 && set[2] == (UINT64_C(1) << 62));
  store(set, 73, 0);
  CHECK(set[0] == 1 && in(10) && !in(73) && in(74) && in(200));
  CHECK(!in(5) && !in(300) && !in(-1000) && !in(9) && !in(201));
  range(set, 20, 0, 19);
  CHECK(set[0] == 1);
  range(set, 30, 0, 30);
  CHECK(set[0] == (1u | (UINT64_C(1) << 20)));
  range(set, 100, 0, 140);
  CHECK(in(100) && in(140) && !in(99) && !in(141));
  include(set, 11);
  CHECK(in(11));
  CHECK(words[0] == 0x5555555555555555u && words[5] == 0x5555555555555555u);
  printf("inside\n");
  fflush(stdout);
  if (!strcmp(mode, "include")) include(set, 300);
  if (!strcmp(mode, "store")) store(set, 201, 1);
  if (!strcmp(mode, "below")) store(set, 9, 1);
  if (!strcmp(mode, "range")) range(set, 190, 0, 201);
  return 0;
}
)";

// check(load, store, width, offset): load(s, v) must give bits offset .. offset + width - 1 of a
// five-word sequence in a two-word bitset, store(s, v) must put them back there and change no other
// bit, over four random rounds.
inline const char* kBitRangeReference = R"(
typedef void (*op)(uint64_t *, uint64_t *);
static int bit(const uint64_t *w, int n) { return (int)((w[n / 64] >> (n % 64)) & 1); }
static uint64_t state = 88172645463325252u;
static uint64_t next(void) { state ^= state << 13; state ^= state >> 7; state ^= state << 17; return state; }
static void check(op load, op store, int width, int offset) {
  for (int round = 0; round < 4; ++round) {
    uint64_t s[5], v[2] = {next(), next()}, got[2] = {0, 0};
    for (int i = 0; i < 5; ++i) s[i] = next();
    for (int i = width; i < 128; ++i) v[i / 64] &= ~(UINT64_C(1) << (i % 64));
    load(s, got);
    for (int i = 0; i < 128; ++i) CHECK(bit(got, i) == (i < width ? bit(s, offset + i) : 0));
    uint64_t before[5];
    memcpy(before, s, sizeof s);
    store(s, v);
    for (int i = 0; i < 320; ++i) {
      int inside = i >= offset && i < offset + width;
      CHECK(bit(s, i) == (inside ? bit(v, i - offset) : bit(before, i)));
    }
  }
}
)";

}  // namespace holvet::emitter::backend::testing
