/* The utf, random and integers units and the std UTF-8 functions, called the way generated code
   calls them, so that the same checks run on both architectures: the fallible entries' failure
   word is read from its register by a small caller of our own. */
#include <stdbool.h>

#include "floor_test.h"
#include "vorn_runtime.h"

/* Checks UTF-8 decoding and encoding, seeded random numbers and big integers against fixed
   results. The structs are passed straight to the compiled functions, so their layout must match
   what those expect. A decode state keeps the bytes of an unfinished sequence between chunks, and
   a generator advances through its pointer, so the order of the calls on either decides the
   results. Storage is released in two ways: buffers and output integers hang on a local head that
   is popped, returned values go with the result region. */
typedef struct {
  uint8_t pending[4];
  int32_t count;
} decode_state;

typedef struct {
  uint64_t state, increment;
} rng;

typedef struct {
  bool negative;
  vorn_array limbs;
} bigint;

/* Returns 0 for well-formed text, otherwise the kind of the first fault, and stores the byte
   offset where it stopped: the fault's, or the count when there is none. */
int64_t __vorn_utf8_fault(const uint8_t *source, int64_t count, int64_t *position);
int64_t __vorn_utf8_decode_into(void *builder, const uint8_t *source, int64_t count, int64_t unit_size);
int64_t __vorn_utf8_decode_step(void *builder, void *state, const uint8_t *source, int64_t count, int64_t unit_size,
                                int32_t final);
int64_t __vorn_utf8_decode_step_strict(void *builder, void *state, const uint8_t *source, int64_t count,
                                       int64_t unit_size, int32_t final, int64_t *fault_kind, int64_t *fault_offset);
int64_t __vorn_utf_byte_length_utf32(const uint32_t *s, int64_t length);
int64_t __vorn_utf_encode_into_utf32(const uint32_t *s, int64_t length, uint8_t *target);
int64_t __vorn_utf_encode_into_utf8(const uint8_t *s, int64_t length, uint8_t *target);
int64_t utf__Utf8Length__utf8(vorn_string s);
vorn_array utf__EncodeUtf8(vorn_string s);
vorn_string utf__DecodeUtf8Lossy__utf8(vorn_array data);
vorn_string utf__NextTextLossy(decode_state *state, vorn_array chunk);
vorn_string utf__EndTextLossy(decode_state *state);
rng random__Seeded(uint64_t seed);
uint64_t random__Next(rng *r);
int64_t random__RangeInt__utf8(rng *r, int64_t low, int64_t high);
double random__Float(rng *r);
bigint integers__FromInteger(int64_t x);
bigint integers__Pow(bigint x, int64_t exponent);
bigint integers__Subtract__utf8(bigint a, bigint b);
void integers__DivMod(bigint a, bigint b, bigint *quotient, bigint *remainder);
vorn_string integers__Text__utf8(bigint x);
bool integers__Parse(vorn_string s, bigint *result);

/* Calls utf__EndText__utf8(state) and stores the failure word it hands over in its register. */
vorn_string end_text_with_word(decode_state *state, int32_t *word);
#if defined(__x86_64__)
/* The string comes back in rax and rdx, which the stub leaves alone. The word's address moves to
   rbx, which survives the call, and pushing rbx also brings the stack to the 16-byte alignment a
   call needs. C can't read r11 reliably after a call, hence the assembly. */
__asm__(".text\n.globl end_text_with_word\n.type end_text_with_word, @function\nend_text_with_word:\n"
        "  pushq %rbx\n  movq %rsi, %rbx\n  call utf__EndText__utf8\n  movl %r11d, (%rbx)\n  popq %rbx\n  ret\n"
        ".size end_text_with_word, .-end_text_with_word\n");
#elif defined(__aarch64__)
/* The same for AArch64: the word arrives in w15 and the string in x0 and x1. x30 is saved because
   bl overwrites it, and the word must be stored before x19 is restored. */
__asm__(".text\n.globl end_text_with_word\n.type end_text_with_word, %function\nend_text_with_word:\n"
        "  stp x29, x30, [sp, #-32]!\n  mov x29, sp\n  str x19, [sp, #16]\n  mov x19, x1\n"
        "  bl utf__EndText__utf8\n  str w15, [x19]\n  ldr x19, [sp, #16]\n  ldp x29, x30, [sp], #32\n  ret\n"
        ".size end_text_with_word, .-end_text_with_word\n");
#endif

/* Wraps the literal without copying it. The cast drops const, so the array may only be passed to
   functions that read it. */
static vorn_array bytes_of(const char *text, int64_t n) {
  vorn_array a = {(void *)text, n, n, 0};
  return a;
}

static void check_std(void) {
  const uint8_t bad[] = {'h', 0xFF, 0xE2, 0x82};
  int64_t position = -1;
  CHECK_EQ_I64(__vorn_utf8_fault(bad, 4, &position), 1);
  CHECK_EQ_I64(position, 1);
  CHECK_EQ_I64(__vorn_utf8_fault(bad + 2, 2, &position), 2);
  CHECK_EQ_I64(__vorn_utf8_fault((const uint8_t *)"\xED\xA0\x80", 3, &position), 3);
  CHECK_EQ_I64(__vorn_utf8_fault((const uint8_t *)"ok", 2, &position), 0);
  CHECK_EQ_I64(position, 2);

  /* Into a UTF-32 buffer: the bad bytes are one U+FFFD each. */
  vorn_buffer b = {0};
  int64_t head = 0;
  /* Blocks the buffer takes are recorded under this head. The second buffer uses the same one, so
     a single pop at the end covers both. */
  b.head = (int64_t)(intptr_t)&head;
  CHECK_EQ_I64(__vorn_utf8_decode_into(&b, bad, 4, 4), 4);
  CHECK_EQ_I64(b.unit_length, 4);
  CHECK_EQ_I64(b.rune_length, 4);
  CHECK_EQ_I64(((const uint32_t *)b.data)[1], 0xFFFD);

  /* A sequence split across two steps, then a strict step that stops at a bad byte. */
  vorn_buffer u = {0};
  u.head = (int64_t)(intptr_t)&head;
  decode_state state = {{0}, 0};
  /* Only 'a' is complete, so one code point is appended. The two bytes of the euro sign wait in
     the state, as final is 0. */
  CHECK_EQ_I64(__vorn_utf8_decode_step(&u, &state, (const uint8_t *)"a\xE2\x82", 3, 1, 0), 1);
  CHECK_EQ_I64(state.count, 2);
  int64_t kind = -1, offset = -1;
  /* The first byte completes the pending euro sign, which is the one code point returned. The next
     byte is the fault, at offset 1 of this chunk, not of the whole stream, and 'z' is not decoded. */
  CHECK_EQ_I64(__vorn_utf8_decode_step_strict(&u, &state, (const uint8_t *)"\xAC\xC0z", 3, 1, 0, &kind, &offset), 1);
  CHECK_EQ_I64(kind, 1);
  CHECK_EQ_I64(offset, 1);
  CHECK_EQ_I64(u.unit_length, 4);
  CHECK_BYTES(u.data, "a\xE2\x82\xAC", 4);
  __vorn_defer_pop(b.head, NULL);

  static const uint32_t wide[] = {'h', 0xE9, 0x20AC, 0x1D11E, 0};
  /* 1 + 2 + 3 + 4 bytes, one code point of each encoded size. The output array has exactly this
     room, with none for a zero byte. */
  CHECK_EQ_I64(__vorn_utf_byte_length_utf32(wide, 4), 10);
  uint8_t out[10];
  CHECK_EQ_I64(__vorn_utf_encode_into_utf32(wide, 4, out), 10);
  CHECK_BYTES(out, "h\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", 10);
  /* Under utf-8 the encoding writes exactly what the byte length measures, malformed bytes too. */
  const uint8_t *malformed = (const uint8_t *)"\xFFh\xC3\xA9";
  CHECK_EQ_I64(__vorn_string_measure_window_utf8(malformed, 3), 4);
  /* The bad byte is copied as it is, one byte long, whereas utf__Utf8Length__utf8 counts such a
     byte as three. */
  CHECK_EQ_I64(__vorn_utf_encode_into_utf8(malformed, 3, out), 4);
  CHECK_BYTES(out, "\xFFh\xC3\xA9", 4);
}

static void check_utf(void) {
  int64_t mark = __vorn_result_mark_position();
  /* A malformed byte of a UTF-8 string counts as the three bytes of U+FFFD. */
  vorn_string s = {"h\xC3\xA9\xFF", 3};
  CHECK_EQ_I64(utf__Utf8Length__utf8(s), 6);
  static const uint32_t wide[] = {'h', 0xE9, 0};
  vorn_string w = {wide, 2};
  vorn_array encoded = utf__EncodeUtf8(w);
  CHECK_EQ_I64(encoded.length, 3);
  CHECK_BYTES(encoded.data, "h\xC3\xA9", 3);
  vorn_string lossy = utf__DecodeUtf8Lossy__utf8(bytes_of("a\xF0\x9F", 3));
  CHECK_EQ_I64(lossy.length, 3);
  /* Each of the two stray bytes becomes U+FFFD: 1 + 3 + 3 bytes, and the eighth compared is the
     zero byte. */
  CHECK_BYTES(lossy.data, "a\xEF\xBF\xBD\xEF\xBF\xBD", 8);

  decode_state state = {{0}, 0};
  vorn_string part = utf__NextTextLossy(&state, bytes_of("\xF0\x9F\x84", 3));
  CHECK_EQ_I64(part.length, 0);
  CHECK_EQ_I64(state.count, 3);
  part = utf__NextTextLossy(&state, bytes_of("\x9E!", 2));
  CHECK_EQ_I64(part.length, 2);
  CHECK_EQ_I64(((const uint32_t *)part.data)[0], 0x1F11E);
  part = utf__NextTextLossy(&state, bytes_of("\xE2", 1));
  part = utf__EndTextLossy(&state);
  CHECK_EQ_I64(part.length, 1);
  CHECK_EQ_I64(((const uint32_t *)part.data)[0], 0xFFFD);

  /* The fallible end: an unfinished sequence fails with code 1 (TruncatedSequence) of the
     domain the contract records (1); an empty state succeeds. */
  int32_t word = -1;
  (void)utf__NextTextLossy(&state, bytes_of("\xE2\x82", 2));
  vorn_string end = end_text_with_word(&state, &word);
  /* The word holds the domain in its upper 16 bits and the code in the lower ones: 1 * 65536 + 1. */
  CHECK_EQ_I64(word, 65536 | 1);
  CHECK_EQ_I64(end.length, 0);
  /* Failing also clears the state, which is why the second call on it succeeds. The word is set
     back to -1 before that call, so a 0 can only have been stored by it. */
  CHECK_EQ_I64(state.count, 0);
  word = -1;
  (void)end_text_with_word(&state, &word);
  CHECK_EQ_I64(word, 0);
  __vorn_result_release_to(mark);
}

static void check_random(void) {
  rng r = random__Seeded(42);
  /* Exact values pin the sequence for a seed: any change to the seeding or the generator shows up
     here. */
  CHECK(random__Next(&r) == UINT64_C(5199593695923443446));
  CHECK(random__Next(&r) == UINT64_C(8911827666701718926));
  for (int i = 0; i < 1000; ++i) {
    int64_t x = random__RangeInt__utf8(&r, -2, 2);
    /* Both ends of the range can be drawn, while the float below excludes 1. */
    CHECK(x >= -2 && x <= 2);
    double f = random__Float(&r);
    CHECK(f >= 0.0 && f < 1.0);
  }
}

static void check_integers(void) {
  int64_t mark = __vorn_result_mark_position();
  bigint big = integers__Subtract__utf8(integers__FromInteger(0), integers__Pow(integers__FromInteger(10), 40));
  vorn_string text = integers__Text__utf8(big);
  CHECK_EQ_I64(text.length, 42);
  CHECK_BYTES(text.data, "-10000000000000000000000000000000000000000", 43);
  int64_t head = 0;
  /* The outputs start empty but already name the head their storage is to be recorded under. r
     copies q's head, so one pop serves both. */
  bigint q = {false, {NULL, 0, 0, (int64_t)(intptr_t)&head}}, r = q;
  integers__DivMod(big, integers__FromInteger(7), &q, &r);
  /* Division truncates toward zero and the remainder takes the dividend's sign: 10^40 leaves 4
     when divided by 7, so -10^40 leaves -4. Rounding down would give a quotient ending in 429 and
     a remainder of 3. */
  CHECK_BYTES(integers__Text__utf8(q).data, "-1428571428571428571428571428571428571428", 42);
  CHECK_BYTES(integers__Text__utf8(r).data, "-4", 3);
  static const uint32_t digits[] = {'-', '1', '8', '4', '4', '6', '7', '4', '4', '0', '7', '3', '7', '0', '9', '5',
                                    '5', '1', '6', '1', '6', 0};
  vorn_string w = {digits, 21};
  CHECK(integers__Parse(w, &q));
  CHECK(q.negative);
  CHECK_EQ_I64(q.limbs.length, 2); /* 2^64 */
  /* q's limbs belong to this head, so the pop has to wait until the last check on q. */
  __vorn_defer_pop((int64_t)(intptr_t)&head, NULL);
  __vorn_result_release_to(mark);
}

int main(void) {
  __vorn_process_initialize();
  check_std();
  check_utf();
  check_random();
  check_integers();
  return floor_test_failures == 0 ? 0 : 1;
}
