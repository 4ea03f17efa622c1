/* Text crossing between strings and streams for the file functions of the standard library. */
#define _POSIX_C_SOURCE 200809L
#include "stdlib/file_text.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "floor/text.h"

/* Appends through a doubling buffer, so many small appends stay cheap. An append of length 0 still
   allocates and terminates the block, which gives an empty text a non-null data pointer. On ENOMEM
   the block keeps its earlier bytes and still belongs to the caller. */
int vorn_bytes_append(vorn_bytes *b, const void *data, size_t length) {
  /* One byte more than asked stays zero, so decoders may rely on a terminator. */
  if (length + 1 > b->capacity - b->length || b->data == NULL) {
    size_t capacity = b->capacity > 0 ? b->capacity : 64;
    /* From an empty block, 100 bytes need 101 with the terminator, so 64 doubles once to 128. */
    while (capacity - b->length < length + 1) {
      if (capacity > SIZE_MAX / 2) return ENOMEM;
      capacity *= 2;
    }
    uint8_t *grown = realloc(b->data, capacity);
    if (grown == NULL) return ENOMEM;
    b->data = grown;
    b->capacity = capacity;
  }
  if (length > 0) memcpy(b->data + b->length, data, length);
  b->length += length;
  b->data[b->length] = 0;
  return 0;
}

void vorn_bytes_free(vorn_bytes *b) {
  free(b->data);
  b->data = NULL;
  b->length = b->capacity = 0;
}

/* A UTF-8 source is copied as it stands, malformed bytes included; UTF-32 units are encoded one by
   one. A refusal or failure in the UTF-32 loop leaves the units before it in out. */
int vorn_text_utf8(vorn_bytes *out, const void *data, int64_t count, int64_t u, int nul_refused) {
  if (count <= 0 || data == NULL) return vorn_bytes_append(out, "", 0);
  if (u == 1) {
    const uint8_t *text = data;
    /* count is in code points, so it must become a byte length before the search and the copy. */
    int64_t bytes = vorn_utf8_measure(text, count);
    if (nul_refused && memchr(text, 0, (size_t)bytes) != NULL) return EINVAL;
    return vorn_bytes_append(out, text, (size_t)bytes);
  }
  const uint32_t *units = data;
  for (int64_t i = 0; i < count; ++i) {
    if (nul_refused && units[i] == 0) return EINVAL;
    uint8_t encoded[4];
    int failed = vorn_bytes_append(out, encoded, (size_t)vorn_utf8_encode((int64_t)units[i], encoded));
    if (failed) return failed;
  }
  return 0;
}

char *vorn_path_copy(const void *data, int64_t count, int64_t u) {
  vorn_bytes path = {0};
  int failed = vorn_text_utf8(&path, data, count, u, 1);
  if (failed) {
    vorn_bytes_free(&path);
    /* Set after the release, so that freeing the block cannot disturb the value the caller reads. */
    errno = failed;
    return NULL;
  }
  return (char *)path.data;
}

int vorn_stream_write(FILE *stream, const uint8_t *data, size_t length, int line_feed) {
  if (stream == NULL) return EBADF;
  /* Cleared so that a failure without its own errno reports EIO and not a stale value. */
  errno = 0;
  if ((length > 0 && fwrite(data, 1, length, stream) != length) || (line_feed && fputc('\n', stream) == EOF)) {
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

/* A blank line gives length 0 with *ended 0; *ended becomes 1 only when the read gets no byte and
   the stream has no error. A last line without a line feed is still returned as a line. */
int vorn_stream_read_line(FILE *stream, vorn_bytes *out, int *ended) {
  *ended = 0;
  if (stream == NULL) return EBADF;
  char *line = NULL;
  size_t room = 0;
  errno = 0;
  ssize_t got = getline(&line, &room, stream);
  if (got < 0) {
    int error = ferror(stream) ? (errno != 0 ? errno : EIO) : 0;
    /* getline may have allocated the buffer even when it fails. */
    free(line);
    if (error == 0) *ended = 1;
    return error;
  }
  size_t length = (size_t)got;
  if (length > 0 && line[length - 1] == '\n') --length;
  int failed = vorn_bytes_append(out, line, length);
  free(line);
  return failed;
}

int vorn_stream_read_all(FILE *stream, vorn_bytes *out) {
  if (stream == NULL) return EBADF;
  uint8_t chunk[4096];
  for (;;) {
    errno = 0;
    size_t got = fread(chunk, 1, sizeof chunk, stream);
    /* Appended before the error check, so bytes read ahead of a failure stay in out; an empty
       stream still yields a terminated block. */
    int failed = vorn_bytes_append(out, chunk, got);
    if (failed) return failed;
    if (got < sizeof chunk) {
      if (ferror(stream)) return errno != 0 ? errno : EIO;
      return 0;
    }
  }
}

/* The code points of UTF-8 bytes as UTF-32 units, each malformed byte one U+FFFD; the bytes must
   be followed by a zero byte. NULL when there is no memory. */
static uint32_t *decoded(const uint8_t *data, size_t length, int64_t *count) {
  /* Each code point takes at least one byte, so length units suffice, plus one for the final zero:
     41 C3 A9 fills two units and the zero. */
  uint32_t *units = malloc((length + 1) * sizeof(uint32_t));
  if (units == NULL) return NULL;
  size_t n = 0;
  for (size_t offset = 0; offset < length;) {
    int64_t size;
    units[n++] = vorn_utf8_decode(data + offset, &size);
    offset += (size_t)size;
  }
  units[n] = 0;
  *count = (int64_t)n;
  return units;
}

vorn_string vorn_string_of_bytes(const uint8_t *data, size_t length, int64_t u, int64_t head) {
  vorn_string s = {"", 0};
  if (length == 0) {
    __vorn_string_copy(&s, "", 0, u, head, 0, -1, NULL);
    return s;
  }
  if (u == 1) {
    /* The length passed is in code points, not bytes. */
    __vorn_string_copy(&s, data, vorn_utf8_count(data, (int64_t)length), 1, head, 0, -1, NULL);
    return s;
  }
  int64_t count;
  uint32_t *units = decoded(data, length, &count);
  /* The result has no error value, so lack of memory is reported as a runtime failure. */
  if (units == NULL) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  __vorn_string_copy(&s, units, count, 4, head, 0, -1, NULL);
  free(units);
  return s;
}

int vorn_buffer_append_bytes(vorn_buffer *b, const uint8_t *data, size_t length, int64_t u) {
  if (length == 0) return 0;
  /* The buffer grows in the region its own head word names, as the generated appends do. */
  if (u == 1) {
    __vorn_dynamic_array_append_run((vorn_array *)b, 1, data, (int64_t)length, b->head, -1, NULL);
    /* The run is counted in code units, rune_length in code points: C3 A9 adds two bytes but one
       rune. */
    b->rune_length += vorn_utf8_count(data, (int64_t)length);
    return 0;
  }
  int64_t count;
  uint32_t *units = decoded(data, length, &count);
  if (units == NULL) return ENOMEM;
  __vorn_dynamic_array_append_run((vorn_array *)b, 4, units, count, b->head, -1, NULL);
  b->rune_length += count;
  free(units);
  return 0;
}

int64_t vorn_terminated_units(const void *data, int64_t u) {
  if (data == NULL) return 0;
  if (u == 1) return (int64_t)strlen(data);
  const uint32_t *units = data;
  int64_t n = 0;
  while (units[n] != 0) ++n;
  return n;
}

int64_t vorn_terminated_code_points(const void *data, int64_t u) {
  int64_t units = vorn_terminated_units(data, u);
  /* Null data gives 0 units, so the count reads nothing. */
  return u == 1 ? vorn_utf8_count(data, units) : units;
}
