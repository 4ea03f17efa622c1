/* Making strings: concatenation, copies, strings from windows and from string buffers, and the
   string buffer appends. Every string made here ends with one zero code unit that its length does
   not count, and has as its length the number of code points its units decode to. It is fresh
   storage in the region the head names, except for a copy that may reuse its destination's
   storage: only that storage is ever written again, since loops, snapshots and views may still
   read any other. */
#include <string.h>

#include "floor/memory.h"
#include "floor/text.h"
#include "vorn_runtime.h"

/* The text of every empty string the runtime makes: one zero unit of either size. The runtime
   never writes or releases it. */
static const uint32_t empty_text[1] = {0};

static _Noreturn void allocation_failure(VORN_AT) {
  __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, source_reference, map);
}

/* Storage for bytes of text and one zero unit in head's region, starting with a copy of the
   prefix when there is one. */
static uint8_t *text_storage(int64_t bytes, int64_t u, int64_t head, const void *prefix, VORN_AT) {
  if (bytes == 0) return (uint8_t *)empty_text;
  /* No storage holds that much; the bound leaves room for the terminator. */
  if (bytes < 0 || bytes > INT64_MAX / 2) allocation_failure(source_reference, map);
  __vorn_memory_lock();
  vorn_block *block = __vorn_storage_make(head, (size_t)(bytes + u), prefix, prefix != NULL ? (size_t)bytes : 0);
  __vorn_memory_unlock();
  if (block == NULL) allocation_failure(source_reference, map);
  return block->data; /* zero after the prefix: the terminator is already there */
}

/* The string of freshly written units: its length is the count of what they decode to. */
static vorn_string made_string(const uint8_t *data, int64_t bytes, int64_t u) {
  vorn_string s;
  s.data = data;
  s.length = (uint64_t)(u == 4 ? bytes / 4 : vorn_utf8_count(data, bytes));
  return s;
}

/* A fresh copy of the first length code points of data. */
static vorn_string copy_text(const void *data, int64_t length, int64_t u, int64_t head, VORN_AT) {
  int64_t bytes = vorn_text_bytes(data, length, u);
  return made_string(text_storage(bytes, u, head, data, source_reference, map), bytes, u);
}

/* Joins the operands in order. Malformed bytes at the seams may join into one code point
   ("\xC3" and "\xA9" make "é"), so the result's length is counted, not summed. */
static vorn_string join(int64_t u, int64_t n, const vorn_string *operands, int64_t head, VORN_AT) {
  int64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t bytes = vorn_text_bytes(operands[i].data, (int64_t)operands[i].length, u);
    if (__builtin_add_overflow(total, bytes, &total)) allocation_failure(source_reference, map);
  }
  uint8_t *storage = text_storage(total, u, head, NULL, source_reference, map);
  int64_t offset = 0;
  for (int64_t i = 0; i < n && total > 0; ++i) {
    int64_t bytes = vorn_text_bytes(operands[i].data, (int64_t)operands[i].length, u);
    if (bytes > 0) memcpy(storage + offset, operands[i].data, (size_t)bytes);
    offset += bytes;
  }
  return made_string(storage, total, u);
}

vorn_string __vorn_string_concat(int64_t u, int64_t n, const vorn_string *operands, int64_t head, VORN_AT) {
  return join(u, n, operands, head, source_reference, map);
}

/* The words hold each operand's data and length: the layout of a string. */
vorn_string __vorn_string_concat_bounded(int64_t u, int64_t n, const vorn_string *words, int64_t head, VORN_AT) {
  return join(u, n, words, head, source_reference, map);
}

/* With reuse 1 the generated code says that nothing but the destination sees its present
   storage: the copy is written into that storage when the runtime made it for this destination in
   this region and it has room; when it has not, it is given back and the copy takes a block with
   room to grow into (twice the old one), so that a string extended in a loop holds one block that
   grows geometrically. With reuse 0 a view may still read the present storage, which stays as it
   is until its region drains. Either way the copy's storage is recorded as the destination's. */
void __vorn_string_copy(vorn_string *dest, const void *data, int64_t length, int64_t u, int64_t head,
                        int64_t reuse, VORN_AT) {
  int64_t bytes = vorn_text_bytes(data, length, u);
  if (bytes < 0 || bytes > INT64_MAX / 2) allocation_failure(source_reference, map);
  size_t need = (size_t)(bytes + u);
  __vorn_memory_lock();
  /* A copy of the destination's own storage into itself is the copy that gives a descriptor stored
     bitwise storage of its own: the storage is then another descriptor's too, and stays as it is. */
  int own_copy = data != NULL && (const void *)dest->data == data;
  vorn_block *present = reuse == 1 && !own_copy ? __vorn_storage_owned(dest->data, dest, head) : NULL;
  vorn_block *block;
  if (present != NULL && need <= present->bytes) {
    /* The source may be a window into this very storage. */
    if (bytes > 0) memmove(present->data, data, (size_t)bytes);
    memset(present->data + bytes, 0, (size_t)u);
    block = present;
  } else if (present != NULL) {
    block = __vorn_storage_renew(present, __vorn_storage_grown(need, present->bytes), data, (size_t)bytes);
  } else if (bytes == 0) {
    __vorn_memory_unlock();
    dest->data = (const uint8_t *)empty_text;
    dest->length = 0;
    return;
  } else {
    block = __vorn_storage_make(head, need, data, (size_t)bytes);
    if (block != NULL) block->owner = dest;
  }
  __vorn_memory_unlock();
  if (block == NULL) allocation_failure(source_reference, map);
  *dest = made_string(block->data, bytes, u);
}

vorn_string __vorn_stringpart_to_string(const void *data, int64_t length, int64_t u, int64_t head, VORN_AT) {
  return copy_text(data, length, u, head, source_reference, map);
}

vorn_string __vorn_stringbuffer_to_string(const vorn_buffer *b, int64_t u, int64_t head, VORN_AT) {
  int64_t units = b->unit_length > 0 && b->data != NULL ? b->unit_length : 0;
  int64_t bytes;
  if (__builtin_mul_overflow(units, u, &bytes)) allocation_failure(source_reference, map);
  uint8_t *storage = text_storage(bytes, u, head, b->data, source_reference, map);
  /* Counted anew rather than read from the buffer's rune count: appends may have joined
     malformed bytes into code points. */
  return made_string(storage, bytes, u);
}

/* The buffer shares the first four words of a dynamic array, so the array's growth serves it;
   the generated code keeps the rune count. */
static void append_units(vorn_buffer *b, const void *data, int64_t bytes, int64_t head, VORN_AT) {
  if (bytes > 0) __vorn_dynamic_array_append_run((vorn_array *)b, 1, data, bytes, head, source_reference, map);
}

void __vorn_stringbuffer_append_utf8(vorn_buffer *b, const uint8_t *data, int64_t length, int64_t head, VORN_AT) {
  append_units(b, data, vorn_utf8_measure(data, length), head, source_reference, map);
}

void __vorn_stringbuffer_append_window_utf8(vorn_buffer *b, const uint8_t *data, int64_t length, int64_t head,
                                            VORN_AT) {
  append_units(b, data, vorn_utf8_measure(data, length), head, source_reference, map);
}

/* A code point outside 0..0x10FFFF, or a surrogate, is written as U+FFFD: one code point either
   way, as the generated rune count expects. */
void __vorn_stringbuffer_append_code_point_utf8(vorn_buffer *b, int64_t code_point, int64_t head, VORN_AT) {
  uint8_t bytes[4];
  append_units(b, bytes, vorn_utf8_encode(code_point, bytes), head, source_reference, map);
}
