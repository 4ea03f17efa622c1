/* Reads, walks, windows, order, equality and hashes of strings in both encodings, called the
   way generated code calls them. */
#include <uchar.h>

#include "floor_test.h"
#include "vorn_runtime.h"

#define U8(text) ((const uint8_t *)(text))
#define U32(text) ((const uint32_t *)(text))

typedef struct {
  const char *left;
  int64_t left_length;
  const char *right;
  int64_t right_length;
  int expected; /* -1, 0 or 1 */
} order_case;

static int sign(int64_t v) { return v < 0 ? -1 : v > 0; }

static void check_order(void) {
  static const order_case utf8[] = {
      {"ab", 2, "b", 1, -1},        {"", 0, "a", 1, -1},          {"\xC3\xA9", 1, "z", 1, 1},
      {"a", 1, "a\0", 2, -1},       {"a\0b", 3, "a\0c", 3, -1},   {"abc", 3, "abc", 3, 0},
      {"", 0, "", 0, 0},            {"\xE2\x82\xAC", 1, "\xC3\xA9", 1, 1},
      /* Malformed bytes order as U+FFFD, after every other code point of the BMP below it. */
      {"\xFF", 1, "\xE2\x82\xAC", 1, 1},
      /* A lone FF and a written U+FFFD decode alike; the units still tell them apart. */
      {"\xFF", 1, "\xEF\xBF\xBD", 1, -1},
  };
  for (size_t i = 0; i < sizeof utf8 / sizeof utf8[0]; ++i) {
    const order_case *c = &utf8[i];
    int got = sign(__vorn_string_order(c->left, c->left_length, c->right, c->right_length, 1));
    if (got != c->expected) {
      fprintf(stderr, "FAILED: UTF-8 order case %zu gave %d, expected %d\n", i, got, c->expected);
      ++floor_test_failures;
    }
    int reverse = sign(__vorn_string_order(c->right, c->right_length, c->left, c->left_length, 1));
    CHECK(reverse == -c->expected);
  }
  static const char32_t ab[] = U"ab", b[] = U"b", e_acute[] = U"\u00e9", z[] = U"z", a_nul_b[] = U"a\0b",
                        a_nul_c[] = U"a\0c";
  CHECK(__vorn_string_order(ab, 2, b, 1, 4) < 0);
  CHECK(__vorn_string_order(e_acute, 1, z, 1, 4) > 0);
  CHECK(__vorn_string_order(ab, 1, a_nul_b, 2, 4) < 0);
  CHECK(__vorn_string_order(a_nul_b, 3, a_nul_c, 3, 4) < 0);
  CHECK(__vorn_string_order(ab, 2, ab, 2, 4) == 0);
}

static void check_equal_window(void) {
  CHECK(__vorn_string_equal_window("abc", "abd", 2, 1) != 0);
  CHECK(__vorn_string_equal_window("abc", "abd", 3, 1) == 0);
  CHECK(__vorn_string_equal_window("\xC3\xA9", "\xC3\xA8", 1, 1) == 0);
  CHECK(__vorn_string_equal_window("\xC3\xA9" "a", "\xC3\xA9" "b", 1, 1) != 0);
  /* One code point each, but of different sizes: a lone C3 is not the start of "é". */
  CHECK(__vorn_string_equal_window("\xC3" "a", "\xC3\xA9", 1, 1) == 0);
  CHECK(__vorn_string_equal_window("x", "y", 0, 1) != 0);
  static const char32_t abc[] = U"abc", abd[] = U"abd";
  CHECK(__vorn_string_equal_window(abc, abd, 2, 4) != 0);
  CHECK(__vorn_string_equal_window(abc, abd, 3, 4) == 0);
}

static void check_utf8_reads(void) {
  const uint8_t *s = U8("a\xC3\xA9\xE2\x82\xAC"); /* "aé€", length 3, 6 bytes */
  CHECK_EQ_I64(__vorn_string_code_point_at_utf8(s, 0), 'a');
  CHECK_EQ_I64(__vorn_string_code_point_at_utf8(s, 1), 0xE9);
  CHECK_EQ_I64(__vorn_string_code_point_at_utf8(s, 2), 0x20AC);
  static const struct {
    int64_t index, offset;
  } offsets[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {7, 6}, {-1, 0}, {INT64_MIN, 0}, {INT64_MAX, 6}};
  for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) {
    CHECK_EQ_I64(__vorn_string_offset_of_utf8(s, 3, offsets[i].index), offsets[i].offset);
  }
  CHECK_EQ_I64(__vorn_string_decode_at_utf8(s, 3), 0x20AC);
  CHECK_EQ_I64(__vorn_string_advance_utf8(s, 3), 6);
  CHECK_EQ_I64(__vorn_string_advance_utf8(s, 1), 3);
  CHECK_EQ_I64(__vorn_string_measure_window_utf8(s, 2), 3);
  CHECK_EQ_I64(__vorn_string_measure_window_utf8(s, 0), 0);

  const uint8_t *nul = U8("a\0b");
  CHECK_EQ_I64(__vorn_string_code_point_at_utf8(nul, 2), 'b');
  CHECK_EQ_I64(__vorn_string_advance_utf8(nul, 1), 2);
  CHECK_EQ_I64(__vorn_string_decode_at_utf8(nul, 1), 0);

  /* Malformed input: every byte that is not part of a well-formed sequence is one U+FFFD. */
  static const struct {
    const char *bytes;
    uint32_t first;
    int64_t size;
  } malformed[] = {
      {"\xFF", 0xFFFD, 1},                 /* never a UTF-8 byte */
      {"\xC3", 0xFFFD, 1},                 /* a final lone lead: the terminator stops the look-ahead */
      {"\x80" "a", 0xFFFD, 1},             /* a lone continuation */
      {"\xC0\xAF", 0xFFFD, 1},             /* overlong */
      {"\xE0\x80\xAF", 0xFFFD, 1},         /* overlong */
      {"\xED\xA0\x80", 0xFFFD, 1},         /* a surrogate */
      {"\xF4\x90\x80\x80", 0xFFFD, 1},     /* above U+10FFFF */
      {"\xE2\x82" "a", 0xFFFD, 1},         /* truncated */
      {"\xF0\x9F\x98\x80", 0x1F600, 4},    /* well-formed, for contrast */
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xED\x9F\xBF", 0xD7FF, 3},
  };
  for (size_t i = 0; i < sizeof malformed / sizeof malformed[0]; ++i) {
    const uint8_t *m = U8(malformed[i].bytes);
    if (__vorn_string_decode_at_utf8(m, 0) != malformed[i].first ||
        __vorn_string_advance_utf8(m, 0) != malformed[i].size) {
      fprintf(stderr, "FAILED: malformed case %zu\n", i);
      ++floor_test_failures;
    }
  }

  /* A walk from any code-point boundary finds the same boundaries as one from the start. */
  const uint8_t *mixed = U8("\xE2\x82" "a\xC3\xA9\xFF\xF0\x9F\x98\x80\x80z");
  int64_t size = (int64_t)strlen((const char *)mixed);
  int64_t boundaries[32], count = 0;
  for (int64_t o = 0; o < size; o = __vorn_string_advance_utf8(mixed, o)) boundaries[count++] = o;
  CHECK_EQ_I64(count, 8);
  for (int64_t start = 0; start < count; ++start) {
    int64_t o = boundaries[start];
    for (int64_t k = start; k < count; ++k, o = __vorn_string_advance_utf8(mixed, o)) CHECK(o == boundaries[k]);
  }

  static const char32_t wide[] = U"a\u00e9\u20ac";
  CHECK_EQ_I64(__vorn_string_code_point_at_utf32(U32(wide), 2), 0x20AC);
}

static void check_parts(void) {
  const char *hello = "h\xC3\xA9llo"; /* "héllo", length 5 */
  static const struct {
    int64_t start, count;
    int64_t byte_offset;
    uint64_t length;
  } cases[] = {
      {1, 3, 1, 3}, {4, 9, 5, 1}, {7, 1, 6, 0}, {2, -1, 3, 0}, {-3, 2, 0, 2}, {0, INT64_MAX, 0, 5}, {5, 0, 6, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    vorn_string part = __vorn_string_part(hello, 5, cases[i].start, cases[i].count, 1);
    if ((const char *)part.data != hello + cases[i].byte_offset || part.length != cases[i].length) {
      fprintf(stderr, "FAILED: part case %zu gave offset %td, length %llu\n", i, (const char *)part.data - hello,
              (unsigned long long)part.length);
      ++floor_test_failures;
    }
  }
  vorn_string ell = __vorn_string_part(hello, 5, 1, 3, 1);
  CHECK_BYTES(ell.data, "\xC3\xA9ll", 4);
  static const char32_t wide[] = U"h\u00e9llo";
  vorn_string wide_part = __vorn_string_part(wide, 5, 1, 3, 4);
  CHECK(wide_part.data == (const void *)(wide + 1) && wide_part.length == 3);
}

static void check_hashes(void) {
  const char *text = "the quick br\xC3\xB6wn fox";
  const char *copy = "xxthe quick br\xC3\xB6wn foxyy";
  /* A string and a window over equal units hash equally. */
  CHECK(__vorn_map_hash_string(text, 19, 1) == __vorn_string_hash_window(copy + 2, 19, 1));
  CHECK(__vorn_map_hash_string(text, 19, 1) != __vorn_map_hash_string(text, 18, 1));
  CHECK(__vorn_map_hash_string("", 0, 1) != __vorn_map_hash_string("\0", 1, 1));
  static const char32_t wide[] = U"hash me", wide_window[] = U">hash me<";
  CHECK(__vorn_map_hash_string(wide, 7, 4) == __vorn_string_hash_window(wide_window + 1, 7, 4));
  CHECK(__vorn_map_hash_word(1) != __vorn_map_hash_word(2));
  /* Fixed values: the same in every run and on both architectures. */
  CHECK(__vorn_map_hash_word(0) == 0xE220A8397B1DCDAFull);
  CHECK(__vorn_map_hash_string("abc", 3, 1) == 0x020EFD40A1094694ull);
  /* Neighbouring keys spread over the low bits a map indexes by. */
  int buckets[16] = {0};
  for (int64_t k = 0; k < 1600; ++k) ++buckets[__vorn_map_hash_word(k) & 15];
  for (int i = 0; i < 16; ++i) CHECK(buckets[i] > 50 && buckets[i] < 150);
}

static uint64_t random_state = 0x2545F4914F6CDD1Dull;

static uint32_t next_random(void) {
  random_state ^= random_state << 13;
  random_state ^= random_state >> 7;
  random_state ^= random_state << 17;
  return (uint32_t)(random_state >> 16);
}

/* A byte drawn to hit the decode rule's edges: ASCII, every kind of lead byte, continuations and
   the bytes that are never UTF-8. */
static uint8_t random_byte(void) {
  static const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                  0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  uint32_t r = next_random();
  return r % 3 == 0 ? (uint8_t)(r >> 8) : edges[(r >> 8) % sizeof edges];
}

/* Random bytes: every decoded sequence is either one well-formed code point whose encoding is
   exactly its bytes, or one byte read as U+FFFD; measuring n code points lands where n steps do. */
static void check_decode_rule(void) {
  uint8_t text[4097];
  static int64_t boundaries[4097];
  int64_t head = 0;
  int64_t h = (int64_t)(intptr_t)&head;
  vorn_buffer encoded = {0};
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 4096; ++i) text[i] = random_byte();
    text[4096] = 0;
    int64_t offset = 0, count = 0, wrong = 0;
    while (offset < 4096) {
      uint32_t c = __vorn_string_decode_at_utf8(text, offset);
      int64_t next = __vorn_string_advance_utf8(text, offset);
      int64_t size = next - offset;
      encoded.unit_length = 0; /* cleared as the generated code clears a buffer */
      __vorn_stringbuffer_append_code_point_utf8(&encoded, c, h, -1, NULL);
      int well_formed = encoded.unit_length == size && memcmp(encoded.data, text + offset, (size_t)size) == 0;
      if (!well_formed && !(c == 0xFFFD && size == 1)) ++wrong;
      boundaries[++count] = next;
      offset = next;
    }
    for (int probe = 0; probe < 16; ++probe) {
      int64_t n = probe == 0 ? count : (int64_t)(next_random() % (uint32_t)(count + 1));
      if (__vorn_string_measure_window_utf8(text, n) != boundaries[n]) ++wrong;
    }
    if (wrong != 0 || offset != 4096) {
      fprintf(stderr, "FAILED: decode rule round %d: %lld wrong steps\n", round, (long long)wrong);
      ++floor_test_failures;
      break;
    }
  }
  __vorn_defer_pop(h, NULL);
}

/* On well-formed UTF-8, code-point order is byte order. */
static void check_order_matches_bytes(void) {
  static const char *const pieces[] = {"a", "z", "\x7F", "\xC2\x80", "\xC3\xA9", "\xDF\xBF", "\xE0\xA0\x80",
                                       "\xE2\x82\xAC", "\xEF\xBF\xBD", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", ""};
  for (int round = 0; round < 2000; ++round) {
    char left[64] = "", right[64] = "";
    int64_t left_length = 0, right_length = 0;
    for (int i = next_random() % 4; i > 0; --i, ++left_length) strcat(left, pieces[next_random() % 11]);
    strcpy(right, left);
    right_length = left_length;
    for (int i = next_random() % 3; i > 0; --i, ++right_length) strcat(right, pieces[next_random() % 11]);
    if (next_random() & 1) {
      strcat(left, pieces[next_random() % 11]);
      ++left_length;
    }
    int bytes = strcmp(left, right);
    int order = sign(__vorn_string_order(left, left_length, right, right_length, 1));
    if ((bytes > 0) - (bytes < 0) != order) {
      fprintf(stderr, "FAILED: order of '%s' and '%s' is %d\n", left, right, order);
      ++floor_test_failures;
      return;
    }
  }
}

int main(void) {
  __vorn_process_initialize();
  check_decode_rule();
  check_order_matches_bytes();
  check_order();
  check_equal_window();
  check_utf8_reads();
  check_parts();
  check_hashes();
  return floor_test_failures == 0 ? 0 : 1;
}
