/* UTF-8 bytes and text: the std runtime functions that measure, encode and decode UTF-8 (one symbol
   for both encodings where the code-unit size is an argument, a symbol per encoding where the
   string's units are read), and the utf unit's functions, a symbol per encoding.

   Bytes arrays carry no terminator, so every read here is bounded by the count it is given. The
   lossy decodes follow the runtime's one decode rule: a well-formed sequence is one code point and
   any other byte is one U+FFFD, so decoding a stream chunk by chunk gives the same text as
   decoding it whole. Made strings and arrays live in the result region, where the caller takes
   them from; appends to a builder grow it in its own region. */
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "floor/text.h"
#include "stdlib/text_units.h"
#include "vorn_runtime.h"

/* The kinds of fault, in the order of the utf unit's UnicodeError codes, after 0 for none. */
enum { FAULT_NONE = 0, FAULT_INVALID_SEQUENCE = 1, FAULT_TRUNCATED_SEQUENCE = 2, FAULT_INVALID_CODE_POINT = 3 };

/* The longest a sequence a chunk leaves unfinished can be: the three bytes of DecodeState's
   Pending. */
#define PENDING_LIMIT 3

/* The code point that starts at p, reading no byte at or past p + available (available >= 1);
   *size receives the sequence's byte count and *fault its kind of fault. A fault has size 1
   except a truncated sequence, whose size is the bytes it has. */
static uint32_t decode_bounded(const uint8_t *p, int64_t available, int64_t *size, int *fault) {
  uint32_t b0 = p[0];
  *size = 1;
  *fault = FAULT_NONE;
  if (b0 < 0x80) return b0;
  int64_t need;
  uint32_t low = 0x80, high = 0xBF, value;
  int code_point_fault = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) code_point_fault = 1; /* ED A0..BF: a surrogate */
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) code_point_fault = 2; /* F4 90..BF: above U+10FFFF */
  } else {
    *fault = FAULT_INVALID_SEQUENCE; /* a continuation byte, an overlong lead or F5..FF */
    return VORN_REPLACEMENT_CHARACTER;
  }
  int invalid_code_point = 0;
  for (int64_t i = 1; i < need; ++i) {
    if (i >= available) {
      *fault = invalid_code_point ? FAULT_INVALID_CODE_POINT : FAULT_TRUNCATED_SEQUENCE;
      if (!invalid_code_point) *size = i;
      return VORN_REPLACEMENT_CHARACTER;
    }
    uint32_t b = p[i];
    if (i == 1) {
      if (code_point_fault == 1 && b >= 0xA0 && b <= 0xBF) invalid_code_point = 1;
      else if (code_point_fault == 2 && b >= 0x90 && b <= 0xBF) invalid_code_point = 1;
      else if (b < low || b > high) break;
    } else if ((b & 0xC0) != 0x80) {
      break;
    }
    if (i == need - 1) {
      if (invalid_code_point) {
        *fault = FAULT_INVALID_CODE_POINT;
        return VORN_REPLACEMENT_CHARACTER;
      }
      *size = need;
      return (value << 6) | (b & 0x3F);
    }
    value = (value << 6) | (b & 0x3F);
  }
  *fault = invalid_code_point ? FAULT_INVALID_CODE_POINT : FAULT_INVALID_SEQUENCE;
  return VORN_REPLACEMENT_CHARACTER;
}

/* ---- Text being made: code units in scratch memory (the text units' run of units). ---- */

static _Noreturn void out_of_memory(void) { __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL); }

/* Well-formed UTF-8 bytes, as they stand under utf-8. */
static void sink_well_formed(vorn_text *t, const uint8_t *p, int64_t size, uint32_t c) {
  if (t->u == 4)
    vorn_text_append_code_point(t, c);
  else
    vorn_text_append_units(t, p, size);
}

/* Appends the text to a string buffer and answers its code points. A buffer without a region
   yet grows on the plain heap, where it lives until its value is released. */
static int64_t sink_into_builder(vorn_text *t, vorn_buffer *b) {
  int64_t head = b->head != 0 ? b->head : VORN_PLAIN_HEAP;
  int64_t code_points = t->bytes > 0 ? vorn_text_length(t) : 0;
  if (t->bytes > 0) __vorn_dynamic_array_append_run((vorn_array *)b, t->u, t->data, t->bytes / t->u, head, -1, NULL);
  b->rune_length += code_points;
  free(t->data);
  return code_points;
}

/* Decodes bytes into the text. Lossy (strict false): every fault is one U+FFFD per byte. Strict:
   stops before the first fault and reports it. With keep_tail, a truncated sequence at the end is
   not decoded: *tail receives its byte count (else 0). Answers the offset decoding stopped at. */
static int64_t decode_run(vorn_text *t, const uint8_t *p, int64_t count, bool strict, bool keep_tail, int64_t *tail,
                          int *fault_kind) {
  int64_t offset = 0;
  *tail = 0;
  *fault_kind = FAULT_NONE;
  while (offset < count) {
    if (p[offset] < 0x80) {
      vorn_text_append_code_point(t, p[offset]);
      ++offset;
      continue;
    }
    int64_t size;
    int fault;
    uint32_t c = decode_bounded(p + offset, count - offset, &size, &fault);
    if (fault == FAULT_NONE) {
      sink_well_formed(t, p + offset, size, c);
      offset += size;
      continue;
    }
    if (fault == FAULT_TRUNCATED_SEQUENCE && keep_tail) {
      *tail = count - offset;
      return offset;
    }
    if (strict) {
      *fault_kind = fault;
      return offset;
    }
    vorn_text_append_code_point(t, VORN_REPLACEMENT_CHARACTER);
    ++offset;
  }
  return offset;
}

/* The state a chunked decoding keeps: DecodeState's layout. */
typedef struct {
  uint8_t pending[PENDING_LIMIT + 1];
  int32_t count;
} decode_state;

/* Decodes one chunk after the state's pending bytes; a truncated sequence at the end is kept in
   the state unless the chunk is the last. Strict decoding stops at a fault, putting its kind and
   its offset (counted from the chunk's first byte: negative inside the pending bytes) into the
   out-words, and leaves the state empty. */
static void decode_step(vorn_text *t, decode_state *state, const uint8_t *source, int64_t count, bool final,
                        bool strict, int64_t *fault_kind, int64_t *fault_offset) {
  int64_t pending = state->count > 0 && state->count <= PENDING_LIMIT ? state->count : 0;
  if (count < 0) count = 0;
  uint8_t *joined = malloc((size_t)(pending + count) + 1);
  if (joined == NULL) out_of_memory();
  memcpy(joined, state->pending, (size_t)pending);
  if (count > 0) memcpy(joined + pending, source, (size_t)count);
  int64_t total = pending + count, tail;
  int fault;
  int64_t stop = decode_run(t, joined, total, strict, !final, &tail, &fault);
  memset(state, 0, sizeof *state);
  if (fault == FAULT_NONE && tail > 0 && tail <= PENDING_LIMIT) {
    memcpy(state->pending, joined + stop, (size_t)tail);
    state->count = (int32_t)tail;
  }
  if (fault_kind != NULL) *fault_kind = fault;
  if (fault_offset != NULL) *fault_offset = fault == FAULT_NONE ? count : stop - pending;
  free(joined);
}

/* ---- std: one symbol for both encodings ---- */

int64_t __vorn_utf8_fault(const uint8_t *source, int64_t count, int64_t *position) {
  int64_t offset = 0;
  while (offset < count) {
    if (source[offset] < 0x80) {
      ++offset;
      continue;
    }
    int64_t size;
    int fault;
    (void)decode_bounded(source + offset, count - offset, &size, &fault);
    if (fault != FAULT_NONE) {
      if (position != NULL) *position = offset;
      return fault;
    }
    offset += size;
  }
  if (position != NULL) *position = count > 0 ? count : 0;
  return FAULT_NONE;
}

int64_t __vorn_utf8_decode_into(void *builder, const uint8_t *source, int64_t count, int64_t unit_size) {
  vorn_text t = {NULL, 0, 0, unit_size == 4 ? 4 : 1};
  int64_t tail;
  int fault;
  decode_run(&t, source, count > 0 ? count : 0, false, false, &tail, &fault);
  return sink_into_builder(&t, builder);
}

int64_t __vorn_utf8_decode_step(void *builder, void *state, const uint8_t *source, int64_t count, int64_t unit_size,
                                int32_t final) {
  vorn_text t = {NULL, 0, 0, unit_size == 4 ? 4 : 1};
  decode_step(&t, state, source, count, final != 0, false, NULL, NULL);
  return sink_into_builder(&t, builder);
}

int64_t __vorn_utf8_decode_step_strict(void *builder, void *state, const uint8_t *source, int64_t count,
                                       int64_t unit_size, int32_t final, int64_t *fault_kind, int64_t *fault_offset) {
  vorn_text t = {NULL, 0, 0, unit_size == 4 ? 4 : 1};
  decode_step(&t, state, source, count, final != 0, true, fault_kind, fault_offset);
  return sink_into_builder(&t, builder);
}

/* ---- std: a symbol per encoding ---- */

int64_t __vorn_utf_byte_length_utf32(const uint32_t *s, int64_t length) {
  int64_t bytes = 0;
  uint8_t scratch[4];
  for (int64_t i = 0; i < length; ++i) bytes += vorn_utf8_encode(s[i], scratch);
  return bytes;
}

/* Under utf-8 the bytes stand as they are: exactly the count UtfByteLength (the floor's window
   measure) gives, so a target sized by it always holds them. */
int64_t __vorn_utf_encode_into_utf8(const uint8_t *s, int64_t length, uint8_t *target) {
  int64_t bytes = vorn_utf8_measure(s, length);
  if (bytes > 0) memcpy(target, s, (size_t)bytes);
  return bytes;
}

/* The unit's encoding, under utf-8: a malformed byte of the string is its code point U+FFFD,
   written as such, so that the bytes are always well-formed. */
static int64_t reencode_utf8(const uint8_t *s, int64_t length, uint8_t *target) {
  int64_t offset = 0, written = 0;
  for (int64_t i = 0; i < length; ++i) {
    int64_t size;
    uint32_t c = vorn_utf8_decode(s + offset, &size);
    if (c == VORN_REPLACEMENT_CHARACTER && size == 1) {
      written += vorn_utf8_encode(c, target + written);
    } else {
      memcpy(target + written, s + offset, (size_t)size);
      written += size;
    }
    offset += size;
  }
  return written;
}

int64_t __vorn_utf_encode_into_utf32(const uint32_t *s, int64_t length, uint8_t *target) {
  int64_t written = 0;
  for (int64_t i = 0; i < length; ++i) written += vorn_utf8_encode(s[i], target + written);
  return written;
}

/* ---- the utf unit ---- */

/* The UTF-8 byte count of a string's code points; under utf-8 a malformed byte counts as the
   three bytes of U+FFFD. */
static int64_t utf8_length_of(vorn_string s, int64_t unit) {
  int64_t length = (int64_t)s.length;
  if (unit == 4) return __vorn_utf_byte_length_utf32(s.data, length);
  const uint8_t *p = s.data;
  int64_t offset = 0, bytes = 0;
  for (int64_t i = 0; i < length; ++i) {
    int64_t size;
    uint32_t c = vorn_utf8_decode(p + offset, &size);
    bytes += c == VORN_REPLACEMENT_CHARACTER && size == 1 ? 3 : size;
    offset += size;
  }
  return bytes;
}

static vorn_array encode_utf8(vorn_string s, int64_t unit) {
  vorn_array bytes = {NULL, 0, 0, 0};
  int64_t n = utf8_length_of(s, unit);
  if (n == 0) return bytes;
  __vorn_dynamic_array_resize(&bytes, 1, n, __vorn_result_head_address(), -1, NULL);
  if (unit == 4)
    __vorn_utf_encode_into_utf32(s.data, (int64_t)s.length, bytes.data);
  else
    reencode_utf8(s.data, (int64_t)s.length, bytes.data);
  return bytes;
}

static vorn_string decode_lossy(const vorn_array *data, int64_t unit) {
  vorn_text t = {NULL, 0, 0, unit};
  int64_t tail;
  int fault;
  decode_run(&t, data->data, data->length > 0 ? data->length : 0, false, false, &tail, &fault);
  return vorn_text_finish(&t);
}

typedef struct {
  vorn_array source;
  int64_t offset;
  decode_state state;
} decode_cursor;

static decode_cursor decode_start(vorn_array data) {
  decode_cursor c;
  memset(&c, 0, sizeof c);
  vorn_array from = data;
  if (from.length < 0) from.length = 0;
  __vorn_dynamic_array_copy(&c.source, &from, 1, __vorn_result_head_address(), -1, NULL);
  return c;
}

/* More text while bytes are left after the offset or a sequence is still pending. */
static bool decoding(const decode_cursor *c) {
  return c->offset < c->source.length || (c->state.count > 0 && c->state.count <= PENDING_LIMIT);
}

static vorn_string next_text_lossy(decode_state *state, const vorn_array *chunk, int64_t unit, bool final) {
  vorn_text t = {NULL, 0, 0, unit};
  decode_step(&t, state, chunk != NULL ? chunk->data : NULL, chunk != NULL ? chunk->length : 0, final, false, NULL,
              NULL);
  return vorn_text_finish(&t);
}

#define VORN_UTF_UNIT(suffix, unit)                                                                           \
  int64_t utf__Utf8Length##suffix(vorn_string s) { return utf8_length_of(s, unit); }                         \
  vorn_array utf__EncodeUtf8##suffix(vorn_string s) { return encode_utf8(s, unit); }                         \
  bool utf__ValidUtf8##suffix(vorn_array data) {                                                             \
    int64_t position;                                                                                       \
    return __vorn_utf8_fault(data.data, data.length, &position) == FAULT_NONE;                               \
  }                                                                                                         \
  vorn_string utf__DecodeUtf8Lossy##suffix(vorn_array data) { return decode_lossy(&data, unit); }            \
  decode_cursor utf__DecodeStart##suffix(vorn_array data) { return decode_start(data); }                     \
  bool utf__Decoding##suffix(const decode_cursor *c) { return decoding(c); }                                 \
  vorn_string utf__NextTextLossy##suffix(decode_state *state, vorn_array chunk) {                            \
    return next_text_lossy(state, &chunk, unit, false);                                                      \
  }                                                                                                         \
  vorn_string utf__EndTextLossy##suffix(decode_state *state) { return next_text_lossy(state, NULL, unit, true); }

VORN_UTF_UNIT(__utf8, 1)
VORN_UTF_UNIT(, 4)

/* ---- the utf unit's fallible functions ----

   A fallible function answers its result as usual and its failure word in a register of its own
   (r11d on x86-64, w15 on AArch64), 0 on success, else the domain's id times 65536 or-ed with the
   code. The id is the one the standard library's contract records for UnicodeError; the caller
   rewrites it into its own build's id of the domain. C cannot set that register, so each function
   is a short assembly entry that calls its C body with the address of a word to fill and loads
   the word into the register on the way out. */

#define UNICODE_ERROR_DOMAIN_ID 1

static int32_t failure_word(int fault) { return fault == FAULT_NONE ? 0 : UNICODE_ERROR_DOMAIN_ID * 65536 | (fault - 1); }

/* The text of the bytes, or an empty string and the failure of the first fault. */
static vorn_string decode_strict(const vorn_array *data, int64_t unit, int32_t *word) {
  vorn_text t = {NULL, 0, 0, unit};
  int64_t tail;
  int fault;
  decode_run(&t, data->data, data->length > 0 ? data->length : 0, true, false, &tail, &fault);
  *word = failure_word(fault);
  if (fault != FAULT_NONE) t.bytes = 0;
  return vorn_text_finish(&t);
}

/* The text of the chunk; at a fault, an empty string, the failure and an empty state. */
static vorn_string next_text_strict(decode_state *state, const vorn_array *chunk, int64_t unit, bool final,
                                    int32_t *word) {
  vorn_text t = {NULL, 0, 0, unit};
  int64_t kind, offset;
  decode_step(&t, state, chunk != NULL ? chunk->data : NULL, chunk != NULL ? chunk->length : 0, final, true, &kind,
              &offset);
  *word = failure_word((int)kind);
  if (kind != FAULT_NONE) t.bytes = 0;
  return vorn_text_finish(&t);
}

#define VORN_UTF_STRICT(suffix, unit)                                                                         \
  __attribute__((visibility("hidden"))) vorn_string __vorn_utf_strict_decode##suffix(const vorn_array *data,      \
                                                                                int32_t *word) {             \
    return decode_strict(data, unit, word);                                                                  \
  }                                                                                                         \
  __attribute__((visibility("hidden"))) vorn_string __vorn_utf_strict_next_text##suffix(                               \
      decode_state *state, const vorn_array *chunk, int32_t *word) {                                         \
    return next_text_strict(state, chunk, unit, false, word);                                                \
  }                                                                                                         \
  __attribute__((visibility("hidden"))) vorn_string __vorn_utf_strict_end_text##suffix(decode_state *state,            \
                                                                             int32_t *word) {                \
    return next_text_strict(state, NULL, unit, true, word);                                                  \
  }

VORN_UTF_STRICT(__utf8, 1)
VORN_UTF_STRICT(_utf32, 4)

/* The entries. x86-64: a Bytes argument arrives in memory above the return address, so its
   address is rbp + 16 once the frame is set up. AArch64: it arrives as the address of the
   caller's copy, already in its register. The word lives in the entry's own frame. */
#if defined(__x86_64__)
#define VORN_FALLIBLE_ENTRY(name, body, setup)                                                                \
  __asm__(".text\n.globl " name "\n.type " name ", @function\n" name ":\n"                                   \
          "  pushq %rbp\n  movq %rsp, %rbp\n  subq $16, %rsp\n" setup "  call " body "\n"                     \
          "  movl -8(%rbp), %r11d\n  leave\n  ret\n.size " name ", .-" name "\n");
#define WHOLE_BYTES "  leaq 16(%rbp), %rdi\n  leaq -8(%rbp), %rsi\n"
#define STATE_AND_BYTES "  leaq 16(%rbp), %rsi\n  leaq -8(%rbp), %rdx\n"
#define STATE_ONLY "  leaq -8(%rbp), %rsi\n"
#elif defined(__aarch64__)
#define VORN_FALLIBLE_ENTRY(name, body, setup)                                                                \
  __asm__(".text\n.globl " name "\n.type " name ", %function\n" name ":\n"                                   \
          "  stp x29, x30, [sp, #-32]!\n  mov x29, sp\n" setup "  bl " body "\n"                              \
          "  ldr w15, [x29, #16]\n  ldp x29, x30, [sp], #32\n  ret\n.size " name ", .-" name "\n");
#define WHOLE_BYTES "  add x1, x29, #16\n"
#define STATE_AND_BYTES "  add x2, x29, #16\n"
#define STATE_ONLY "  add x1, x29, #16\n"
#endif

#ifdef VORN_FALLIBLE_ENTRY
VORN_FALLIBLE_ENTRY("utf__DecodeUtf8__utf8", "__vorn_utf_strict_decode__utf8", WHOLE_BYTES)
VORN_FALLIBLE_ENTRY("utf__DecodeUtf8", "__vorn_utf_strict_decode_utf32", WHOLE_BYTES)
VORN_FALLIBLE_ENTRY("utf__NextText__utf8", "__vorn_utf_strict_next_text__utf8", STATE_AND_BYTES)
VORN_FALLIBLE_ENTRY("utf__NextText", "__vorn_utf_strict_next_text_utf32", STATE_AND_BYTES)
VORN_FALLIBLE_ENTRY("utf__EndText__utf8", "__vorn_utf_strict_end_text__utf8", STATE_ONLY)
VORN_FALLIBLE_ENTRY("utf__EndText", "__vorn_utf_strict_end_text_utf32", STATE_ONLY)
#endif
