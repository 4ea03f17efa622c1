/* Strings for C functions: NUL-terminated UTF-8 copies of UTF-32 strings and pointer vectors for
   arrays of strings, released after the call by __vorn_marshal_release with the number of copies
   made for it. Calls nest (an argument's evaluation may call another C function), so the copies
   form a per-thread stack, each copy one plain-heap block whose first word links the one below. */
#include <string.h>

#include "floor/memory.h"
#include "floor/text.h"
#include "vorn_runtime.h"

typedef struct {
  vorn_block *below;
} copy_header;

#define COPY_HEADER_BYTES ((int64_t)sizeof(copy_header) + 8) /* keeps the payload 16-byte aligned */

static VORN_THREAD_LOCAL vorn_block *copies_top;

static _Noreturn void allocation_failure(VORN_AT) {
  __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, source_reference, map);
}

/* A new copy of payload bytes on top of the thread's stack; answers the payload (zero-filled). */
static uint8_t *push_copy(int64_t payload, VORN_AT) {
  if (payload < 0 || payload > INT64_MAX - COPY_HEADER_BYTES) allocation_failure(source_reference, map);
  __vorn_memory_lock();
  vorn_block *block = __vorn_storage_make(VORN_PLAIN_HEAP, (size_t)(payload + COPY_HEADER_BYTES), NULL, 0);
  __vorn_memory_unlock();
  if (block == NULL) allocation_failure(source_reference, map);
  ((copy_header *)block->data)->below = copies_top;
  copies_top = block;
  return block->data + COPY_HEADER_BYTES;
}

/* The UTF-8 size of length UTF-32 units, an invalid unit counting as U+FFFD. */
static int64_t utf8_size(const uint32_t *units, int64_t length, VORN_AT) {
  int64_t bytes = 0;
  for (int64_t i = 0; i < length; ++i) {
    uint8_t scratch[4];
    bytes += vorn_utf8_encode(units[i], scratch);
  }
  if (bytes < 0) allocation_failure(source_reference, map);
  return bytes;
}

static int64_t utf8_write(const uint32_t *units, int64_t length, uint8_t *out) {
  int64_t offset = 0;
  for (int64_t i = 0; i < length; ++i) offset += vorn_utf8_encode(units[i], out + offset);
  return offset;
}

/* Called where a C function takes UTF-8 strings in a UTF-32 build: the data is re-encoded, an
   invalid unit as U+FFFD, and ends with a zero byte; a U+0000 inside ends the C view there. */
vorn_string __vorn_marshal_string(const vorn_string *s, VORN_AT) {
  int64_t length = (int64_t)s->length > 0 && s->data != NULL ? (int64_t)s->length : 0;
  int64_t bytes = utf8_size(s->data, length, source_reference, map);
  uint8_t *out = push_copy(bytes + 1, source_reference, map);
  utf8_write(s->data, length, out);
  vorn_string marshaled;
  marshaled.data = out;
  marshaled.length = (uint64_t)length;
  return marshaled;
}

/* The element pointers in order, then NULL, in one copy. With u = 1 each element's own data is
   used (every string ends with a zero unit); with u = 4 each is re-encoded into the same copy. An
   element without data points to an empty C string, so that a NULL inside never cuts the vector
   short. */
char **__vorn_marshal_string_array(const vorn_array *strings, int64_t u, VORN_AT) {
  static char empty_c_string[1];
  int64_t count = strings->length > 0 && strings->data != NULL ? strings->length : 0;
  const vorn_string *elements = strings->data;
  int64_t vector_bytes;
  if (__builtin_mul_overflow(count + 1, (int64_t)sizeof(char *), &vector_bytes))
    allocation_failure(source_reference, map);
  int64_t text_bytes = 0;
  if (u == 4) {
    for (int64_t i = 0; i < count; ++i) {
      int64_t length = elements[i].data != NULL ? (int64_t)elements[i].length : 0;
      int64_t bytes = utf8_size(elements[i].data, length, source_reference, map);
      if (__builtin_add_overflow(text_bytes, bytes + 1, &text_bytes)) allocation_failure(source_reference, map);
    }
  }
  int64_t payload;
  if (__builtin_add_overflow(vector_bytes, text_bytes, &payload)) allocation_failure(source_reference, map);
  uint8_t *out = push_copy(payload, source_reference, map);
  char **vector = (char **)out;
  uint8_t *text = out + vector_bytes;
  for (int64_t i = 0; i < count; ++i) {
    if (elements[i].data == NULL) {
      vector[i] = empty_c_string;
    } else if (u == 4) {
      vector[i] = (char *)text;
      text += utf8_write(elements[i].data, (int64_t)elements[i].length, text) + 1;
    } else {
      vector[i] = (char *)elements[i].data;
    }
  }
  vector[count] = NULL;
  return vector;
}

/* Frees the count most recent copies of this thread; more than are outstanding frees all. */
void __vorn_marshal_release(int64_t count) {
  if (count <= 0 || copies_top == NULL) return;
  __vorn_memory_lock();
  while (count-- > 0 && copies_top != NULL) {
    vorn_block *block = copies_top;
    copies_top = ((copy_header *)block->data)->below;
    __vorn_block_release(block);
  }
  __vorn_memory_unlock();
}
