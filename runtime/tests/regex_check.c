/* The regex unit called the way generated code calls it (strings by value, records returned
   through memory, a match passed by value), in both encodings, with the failure word Compile
   leaves in the failure register read by a small caller of our own. Built also for the other
   architecture and run under its emulator, where the same C meets that platform's calling
   convention. */
#include <uchar.h>

#include "floor_test.h"
#include "unit_strings.h"
#include "vorn_runtime.h"

typedef struct {
  vorn_array program;
  int32_t group_count;
  uint8_t anchored;
} regex;

typedef struct {
  uint8_t found;
  int64_t start, stop;
  vorn_array groups;
} match;

typedef struct {
  regex *pattern;
  vorn_string text;
  int64_t offset;
  uint8_t done;
} match_cursor;

#define BOTH(result, name, params) result name##__utf8 params; result name params;
BOTH(match, regex__Find, (regex * r, vorn_string text))
BOTH(int64_t, regex__Count, (regex * r, vorn_string text))
BOTH(vorn_string, regex__Group, (match m, vorn_string text, int32_t index))
BOTH(vorn_string, regex__Replace, (regex * r, vorn_string text, vorn_string replacement))
BOTH(vorn_array, regex__Split, (regex * r, vorn_string text))
BOTH(match_cursor, regex__SplitStart, (regex * r, vorn_string text))
BOTH(uint8_t, regex__Splitting, (match_cursor * c))
BOTH(vorn_string, regex__NextPart, (match_cursor * c))

/* Compile of the UTF-8 (utf8 1) or the UTF-32 build into *out, its failure word into *word. */
void compile_with_word(regex *out, vorn_string pattern, int32_t *word, int64_t utf8);
#if defined(__x86_64__)
__asm__(".text\n.globl compile_with_word\n.type compile_with_word, @function\ncompile_with_word:\n"
        "  push %rbx\n  mov %rcx, %rbx\n  mov $0x5a5a5a5a, %r11d\n  test %r8, %r8\n  jz 1f\n"
        "  call regex__Compile__utf8\n  jmp 2f\n1:\n  call regex__Compile\n2:\n"
        "  movl %r11d, (%rbx)\n  pop %rbx\n  ret\n.size compile_with_word, .-compile_with_word\n");
#elif defined(__aarch64__)
__asm__(".text\n.globl compile_with_word\n.type compile_with_word, %function\ncompile_with_word:\n"
        "  stp x29, x30, [sp, #-32]!\n  mov x29, sp\n  str x19, [sp, #16]\n  mov x19, x3\n  mov x9, x4\n"
        "  mov x8, x0\n  mov x0, x1\n  mov x1, x2\n  mov w15, #0x5a5a\n  cbz x9, 1f\n  bl regex__Compile__utf8\n"
        "  b 2f\n1:\n  bl regex__Compile\n2:\n  str w15, [x19]\n  ldr x19, [sp, #16]\n  ldp x29, x30, [sp], #32\n"
        "  ret\n.size compile_with_word, .-compile_with_word\n");
#endif

/* The RegexError words: the library's own domain id 1, the codes in the domain's order. */
#define REGEX_WORD(code) ((int32_t)(65536 | (code)))

static void check_failures(void) {
  static const struct {
    const char *pattern;
    uint64_t length;
    int32_t word;
  } cases[] = {
      {"a(b)|[c-e]\xE2\x82\xAC", 10, 0}, {"", 0, REGEX_WORD(0)},      {"(?=a)", 5, REGEX_WORD(0)},
      {"\\p{Xx}", 6, REGEX_WORD(0)},      {"a(b", 3, REGEX_WORD(1)},   {"a)", 2, REGEX_WORD(1)},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    regex r;
    int32_t word = -1;
    compile_with_word(&r, u8(cases[i].pattern, cases[i].length), &word, 1);
    CHECK_EQ_I64(word, cases[i].word);
    CHECK_EQ_I64(r.program.length > 0, cases[i].word == 0);
  }
  /* A program past the bound: four hundred general categories of hundreds of ranges each. */
  static char32_t big[400 * 5 + 1];
  for (int i = 0; i < 400; ++i) memcpy(big + 5 * i, U"\\p{L}", 5 * sizeof(char32_t));
  regex r;
  int32_t word = -1;
  compile_with_word(&r, u32(big), &word, 0);
  CHECK_EQ_I64(word, REGEX_WORD(2));
  CHECK_EQ_I64(r.program.length, 0);
}

static void check_utf8(void) {
  regex r, comma;
  int32_t word = -1;
  compile_with_word(&r, u8("(\\w+)=(\xC3\xA9*)", 10), &word, 1);
  CHECK_EQ_I64(word, 0);
  CHECK_EQ_I64(r.group_count, 2);
  const char *text = "\xE2\x82\xAC x=\xC3\xA9\xC3\xA9, y="; /* "€ x=éé, y=" */
  vorn_string t = u8(text, 10);
  match m = regex__Find__utf8(&r, t);
  CHECK(m.found);
  CHECK_EQ_I64(m.start, 2);
  CHECK_EQ_I64(m.stop, 6);
  CHECK(is8(regex__Group__utf8(m, t, 2), "\xC3\xA9\xC3\xA9", 2));
  CHECK_EQ_I64(regex__Count__utf8(&r, t), 2);
  CHECK(is8(regex__Replace__utf8(&r, t, u8("<>", 2)), "\xE2\x82\xAC <>, <>", 8));
  compile_with_word(&comma, u8(", *", 3), &word, 1);
  vorn_array parts = regex__Split__utf8(&comma, t);
  CHECK_EQ_I64(parts.length, 2);
  CHECK(is8(((vorn_string *)parts.data)[1], "y=", 2));
}

static void check_utf32(void) {
  regex r;
  int32_t word = -1;
  compile_with_word(&r, u32(U"x*"), &word, 0);
  CHECK_EQ_I64(word, 0);
  const char32_t *text = U"\u00E9x\U0001F600";
  CHECK_EQ_I64(regex__Count(&r, u32(text)), 4);
  CHECK(is32(regex__Replace(&r, u32(text), u32(U"-")), U"-\u00E9--\U0001F600-"));
  match_cursor c = regex__SplitStart(&r, u32(text));
  vorn_string last = {NULL, 0};
  int parts = 0;
  while (regex__Splitting(&c)) {
    last = regex__NextPart(&c);
    ++parts;
  }
  CHECK_EQ_I64(parts, 2);
  CHECK(last.length == 1 && ((const char32_t *)last.data)[0] == 0x1F600);
  /* The hostile pattern answers over a long run of 'a' without backtracking. */
  enum { RUN = 20000 };
  static char32_t run[RUN + 1];
  for (int i = 0; i < RUN; ++i) run[i] = 'a';
  compile_with_word(&r, u32(U"(a|a)*b"), &word, 0);
  CHECK_EQ_I64(regex__Count(&r, u32(run)), 0);
  run[RUN - 1] = 'b';
  match m = regex__Find(&r, u32(run));
  CHECK(m.found && m.start == 0 && m.stop == RUN);
}

int main(void) {
  __vorn_process_initialize();
  check_failures();
  check_utf8();
  check_utf32();
  return floor_test_failures == 0 ? 0 : 1;
}
