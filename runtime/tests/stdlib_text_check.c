/* The strings, paths and time units and the std text functions, called the way generated code
   calls them (strings by value, records returned through memory, a dynamic array passed by value),
   in both encodings. Built also for the other architecture and run under its emulator, where the
   same C meets that platform's calling convention. */
#include <uchar.h>

#include "floor_test.h"
#include "unit_strings.h"
#include "vorn_runtime.h"

/* Runs the text and time functions on fixed inputs and compares their results, then compares two
   ways of finding a part's window over pseudo-random UTF-8. A string's length counts code points
   in both encodings, while offsets count units: bytes in UTF-8, 32-bit units in UTF-32. The split
   cursor carries both counts from call to call, so the same struct must go through start, test and
   next. Start-up comes first, and the text checks run between a mark and a release of the result
   region. */
typedef struct {
  vorn_string text, separator;
  int64_t position, offset;
  uint8_t active;
} split_cursor;

/* Declares the pair for one function: the name with __utf8 takes UTF-8 strings, the bare name
   UTF-32 ones. The parameter list is passed with its parentheses, so its commas don't split the
   macro's arguments. */
#define BOTH(result, name, params) result name##__utf8 params; result name params;
BOTH(vorn_string, strings__Copy, (vorn_string s, int64_t index, int64_t count))
BOTH(split_cursor, strings__SplitStart, (vorn_string s, vorn_string separator))
BOTH(uint8_t, strings__Splitting, (split_cursor * c))
BOTH(vorn_string, strings__NextPart, (split_cursor * c))
BOTH(vorn_array, strings__Split, (vorn_string s, vorn_string separator))
BOTH(vorn_string, strings__Join, (vorn_array parts, vorn_string separator))
BOTH(vorn_string, strings__Replace, (vorn_string s, vorn_string pattern, vorn_string replacement))
BOTH(vorn_string, strings__UpperCase, (vorn_string s))
BOTH(vorn_string, strings__Strf, (double x, int32_t digits))
BOTH(uint8_t, strings__Val, (vorn_string s, int64_t *result))
BOTH(uint8_t, strings__Valf, (vorn_string s, double *result))
BOTH(int64_t, strings__Pos, (vorn_string needle, vorn_string s))
BOTH(vorn_string, paths__DirName, (vorn_string path))
BOTH(vorn_string, paths__Join, (vorn_string head, vorn_string tail))
BOTH(int64_t, time__Now, (void))
BOTH(int64_t, time__Since, (int64_t start))
BOTH(void, time__Sleep, (int64_t duration))
void __vorn_float_text_utf8(double x, vorn_buffer *b);
void __vorn_float_text_utf32(double x, vorn_buffer *b);
/* Takes no length, so the text must end with a zero unit. Returns 1 for a number and 0 otherwise. */
int64_t __vorn_float_parse_utf32(const uint32_t *text, double *result);
vorn_string __vorn_string_split_step_utf8(const uint8_t *s, int64_t length, const uint8_t *separator,
                                          int64_t separator_length, int64_t *position, int64_t *offset,
                                          uint8_t *active);
int64_t __vorn_string_offset_from_utf32(const uint32_t *s, int64_t offset, int64_t runes);

/* The sample has 7 code points in 10 bytes, so a function that mixes up the two counts gives a
   wrong answer here. */
static void check_utf8(void) {
  const char *text = "h\xC3\xA9;\xE2\x82\xAC;;x"; /* "hé;€;;x" */
  CHECK(is8(strings__Copy__utf8(u8(text, 7), 1, 3), "\xC3\xA9;\xE2\x82\xAC", 3));
  split_cursor c = strings__SplitStart__utf8(u8(text, 7), u8(";", 1));
  int parts = 0;
  vorn_string last = {NULL, 0};
  while (strings__Splitting__utf8(&c)) {
    last = strings__NextPart__utf8(&c);
    ++parts;
  }
  CHECK_EQ_I64(parts, 4);
  /* Both counters end past the text, at code point 7 and byte 10. The empty part between the two
     adjacent separators is counted too, which makes four parts. */
  CHECK(last.length == 1 && *(const char *)last.data == 'x' && c.position == 7 && c.offset == 10);
  vorn_array split = strings__Split__utf8(u8(text, 7), u8(";", 1));
  CHECK_EQ_I64(split.length, 4);
  CHECK(is8(strings__Join__utf8(split, u8("<>", 2)), "h\xC3\xA9<>\xE2\x82\xAC<><>x", 10));
  CHECK(is8(strings__Replace__utf8(u8(text, 7), u8(";", 1), u8("", 0)), "h\xC3\xA9\xE2\x82\xAC" "x", 4));
  CHECK(is8(strings__UpperCase__utf8(u8("h\xC3\xA9\xFF", 3)), "H\xC3\x89\xFF", 3)); /* a malformed byte stays */
  CHECK(is8(strings__Strf__utf8(2.0 / 3.0, 3), "0.667", 5));
  CHECK_EQ_I64(strings__Pos__utf8(u8("\xE2\x82\xAC", 1), u8(text, 7)), 3);
  CHECK(is8(paths__DirName__utf8(u8("/a/b\xC3\xA9/c", 7)), "/a/b\xC3\xA9", 5));
  CHECK(is8(paths__Join__utf8(u8("a/", 2), u8("/b", 2)), "a/b", 3));
  int64_t n = 0;
  CHECK(strings__Val__utf8(u8("-17", 3), &n) && n == -17);
  /* A U+0000 inside the text is part of it: no number. */
  double f = 0;
  /* The octal escape takes three digits, so the literal is '1', U+0000, '2': three code points. */
  CHECK(!strings__Valf__utf8(u8("1\0002", 3), &f) && f == 0);

  int64_t position = 0, offset = 0;
  uint8_t active = 1;
  vorn_string step = __vorn_string_split_step_utf8((const uint8_t *)text, 7, (const uint8_t *)";", 1, &position,
                                                   &offset, &active);
  /* The first part is "hé", a view into the text and not a copy. Both counters then stand after
     the separator: 2 + 1 code points, 3 + 1 bytes. The cursor stays active because text remains. */
  CHECK(step.data == text && step.length == 2 && position == 3 && offset == 4 && active);
  vorn_string part = __vorn_string_part_at_utf8((const uint8_t *)text, 7, 4, 3, 2);
  /* Byte 4 is where code point 3, the euro sign, starts. The caller supplies both numbers, and the
     window's length of 2 is again in code points. */
  CHECK(part.data == text + 4 && part.length == 2);

  vorn_buffer b;
  memset(&b, 0, sizeof b);
  __vorn_float_text_utf8(0.3, &b);
  __vorn_float_text_utf8(1e21, &b);
  /* The second number is appended directly after the first: "0.3" and "1e+21" give 3 + 5 units. */
  CHECK(b.unit_length == 8 && b.rune_length == 8 && memcmp(b.data, "0.31e+21", 8) == 0);
}

static void check_utf32(void) {
  const char32_t *text = U"h\u00E9;\u20AC;;x";
  CHECK(is32(strings__Copy(u32(text), 1, 3), U"\u00E9;\u20AC"));
  split_cursor c = strings__SplitStart(u32(text), u32(U";"));
  int parts = 0;
  while (strings__Splitting(&c)) {
    (void)strings__NextPart(&c);
    ++parts;
  }
  CHECK_EQ_I64(parts, 4);
  /* With one unit per code point the two counters agree, unlike the 7 and 10 of the UTF-8 run. */
  CHECK(c.position == 7 && c.offset == 7);
  vorn_array split = strings__Split(u32(text), u32(U";"));
  CHECK(is32(strings__Join(split, u32(U"\U0001F600")), U"h\u00E9\U0001F600\u20AC\U0001F600\U0001F600x"));
  CHECK(is32(strings__UpperCase(u32(U"h\u00E9\u0436")), U"H\u00C9\u0416"));
  CHECK(is32(paths__DirName(u32(U"name")), U"."));
  CHECK_EQ_I64(strings__Pos(u32(U"x"), u32(text)), 6);
  double f = 0;
  CHECK(strings__Valf(u32(U"-2.5"), &f) && f == -2.5);
  CHECK(__vorn_float_parse_utf32((const uint32_t *)U"1e3", &f) == 1 && f == 1000);
  /* A failed parse leaves the result alone: f still holds the 1000 of the line before. */
  CHECK(__vorn_float_parse_utf32((const uint32_t *)U"1\u00E9", &f) == 0 && f == 1000);
  CHECK_EQ_I64(__vorn_string_offset_from_utf32((const uint32_t *)text, 2, 3), 5);
  vorn_buffer b;
  memset(&b, 0, sizeof b);
  __vorn_float_text_utf32(-0.25, &b);
  CHECK(b.unit_length == 5 && b.rune_length == 5 && memcmp(b.data, U"-0.25", 20) == 0);
}

/* Over random strings of ASCII, multi-byte and malformed pieces and U+0000 (and the empty one), each
   in a block of exactly its bytes and its zero unit: at the offset of an index, the window is the
   part's window, and the advance is the offset of the next index, before, inside and past the end. */
static void check_part_windows(void) {
  static const char *const pieces[] = {"a", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "\x80", "\xFF",
                                       "\xC3", "\xE2\x82", "\xF0\x9D\x84", "\xED\xA0\x80", "\xC0\xAF"};
  const int kinds = (int)(sizeof pieces / sizeof pieces[0]) + 1; /* the last kind is U+0000 */
  /* The fixed seed and the wrapping unsigned arithmetic give the same strings on each run, so a
     failure can be repeated. */
  uint32_t seed = 82;
  for (int round = 0; round < 300; ++round) {
    /* Large enough for the longest case: at most 12 pieces of at most 4 bytes, 48 in all. */
    char text[64];
    size_t bytes = 0;
    seed = seed * 1103515245u + 12345u;
    const int count = (int)((seed >> 16) % 13);
    for (int k = 0; k < count; ++k) {
      seed = seed * 1103515245u + 12345u;
      const int kind = (int)((seed >> 16) % (uint32_t)kinds);
      /* U+0000 needs a branch of its own, since strlen would measure it as an empty piece. */
      if (kind == kinds - 1) {
        text[bytes++] = 0;
      } else {
        size_t n = strlen(pieces[kind]);
        memcpy(text + bytes, pieces[kind], n);
        bytes += n;
      }
    }
    /* The exact size matters: a read past the zero unit leaves the allocation, where a memory
       checker can notice it. In the 64-byte array it would pass unseen. */
    uint8_t *s = malloc(bytes + 1);
    memcpy(s, text, bytes);
    s[bytes] = 0;
    int64_t length = 0;
    /* The length can't be added up from the pieces, because neighbours may join: "\xC3" followed
       by "\x80" is one code point. Walking the finished bytes counts what the runtime itself sees. */
    for (int64_t at = 0; at < (int64_t)bytes; ++length) at = __vorn_string_advance_utf8(s, at);
    for (int64_t start = -3; start <= length + 3; ++start) {
      const int64_t offset = __vorn_string_offset_of_utf8(s, length, start);
      CHECK_EQ_I64(__vorn_string_part_advance_utf8(s, length, offset, start),
                   __vorn_string_offset_of_utf8(s, length, start + 1));
      for (int64_t n = -1; n <= length + 1; ++n) {
        /* One call starts from the known offset, the other finds the start by itself. Pointers are
           compared as well as lengths, so empty windows must agree on their place too. The counts
           include a negative one, zero and one beyond the whole text. */
        vorn_string at = __vorn_string_part_at_utf8(s, length, offset, start, n);
        vorn_string part = __vorn_string_part(s, length, start, n, 1);
        CHECK(at.data == part.data && at.length == part.length);
      }
    }
    free(s);
  }
}

static void check_time(void) {
  int64_t start = time__Now();
  time__Sleep__utf8(1000000);
  CHECK(time__Since(start) >= 1000000);
  CHECK(time__Now__utf8() >= start);
  /* A start that still lies in the future gives 0, not a negative duration. */
  CHECK_EQ_I64(time__Since__utf8(time__Now() + 1000000000), 0);
}

int main(void) {
  __vorn_process_initialize();
  int64_t mark = __vorn_result_mark_position();
  check_utf8();
  check_utf32();
  check_part_windows();
  /* Only now may the results go: the split array and the strings built from it are read until the
     checks return. */
  __vorn_result_release_to(mark);
  check_time();
  return floor_test_failures == 0 ? 0 : 1;
}
