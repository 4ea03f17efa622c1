/* What the file functions of the standard library share: the C path of a string, text written to
   a stream, and text read from one into a string or a string buffer, in either encoding. Files
   hold UTF-8 bytes under both encodings: UTF-32 text is encoded on the way out and decoded (each
   malformed byte one U+FFFD) on the way in. */
#ifndef VORN_STDLIB_FILE_TEXT_H
#define VORN_STDLIB_FILE_TEXT_H
#include <stdint.h>
#include <stdio.h>

#include "vorn_runtime.h"

#define VORN_FILES_HIDDEN __attribute__((visibility("hidden")))

/* A growing byte block of the C heap. */
typedef struct {
  uint8_t *data;
  size_t length, capacity;
} vorn_bytes;

VORN_FILES_HIDDEN int vorn_bytes_append(vorn_bytes *b, const void *data, size_t length); /* 0 or ENOMEM */
VORN_FILES_HIDDEN void vorn_bytes_free(vorn_bytes *b);

/* The UTF-8 bytes of count code points of a string of code-unit size u, appended to out; 0, or
   EINVAL when the text holds U+0000 and nul_refused is set, or ENOMEM. */
VORN_FILES_HIDDEN int vorn_text_utf8(vorn_bytes *out, const void *data, int64_t count, int64_t u, int nul_refused);

/* A NUL-terminated UTF-8 copy of a path (free it), or NULL with errno set: EINVAL for a path
   holding U+0000, which no C path can name. */
VORN_FILES_HIDDEN char *vorn_path_copy(const void *data, int64_t count, int64_t u);

/* Writes the bytes and, when asked, a line feed: 0 or an errno value. */
VORN_FILES_HIDDEN int vorn_stream_write(FILE *stream, const uint8_t *data, size_t length, int line_feed);

/* One line without its line feed (*ended tells whether the input had one or more bytes before its
   end), or the rest of the input: appended to out; 0 or an errno value. */
VORN_FILES_HIDDEN int vorn_stream_read_line(FILE *stream, vorn_bytes *out, int *ended);
VORN_FILES_HIDDEN int vorn_stream_read_all(FILE *stream, vorn_bytes *out);

/* UTF-8 bytes as a string of code-unit size u in storage of head's region. */
VORN_FILES_HIDDEN vorn_string vorn_string_of_bytes(const uint8_t *data, size_t length, int64_t u, int64_t head);

/* UTF-8 bytes appended to a string buffer of code-unit size u, its rune count kept: 0 or ENOMEM. */
/* The bytes must be followed by a zero byte (a vorn_bytes block always is). */
VORN_FILES_HIDDEN int vorn_buffer_append_bytes(vorn_buffer *b, const uint8_t *data, size_t length, int64_t u);

/* The number of code units of a NUL-terminated string of code-unit size u. */
VORN_FILES_HIDDEN int64_t vorn_terminated_units(const void *data, int64_t u);

/* The number of code points of a NUL-terminated string of code-unit size u. */
VORN_FILES_HIDDEN int64_t vorn_terminated_code_points(const void *data, int64_t u);

/* The runtime group's file functions that the files unit builds on (files.c). */
int64_t __vorn_file_flush(void *handle);
int64_t __vorn_file_at_end(void *handle);
int64_t __vorn_file_seek(void *handle, int64_t offset);
int64_t __vorn_file_tell(void *handle);
int64_t __vorn_file_size(void *handle);
int64_t __vorn_file_rewind(void *handle);
_Noreturn void __vorn_file_read_past_end(void);

#endif
