/* The console functions of the standard library: a formatted line written to or read from the
   standard streams. The format and the arguments are what the C library's formatted functions
   take; the compiler has checked the arguments against the format before the call.

   Output of both encodings is formatted into memory and written to standard output as UTF-8
   bytes, so a program that also prints through the C library (putchar, puts) keeps every line:
   a stream that has taken byte orientation refuses wide output, and the other way round. The
   writers answer the number of code points written, or -1 when the text cannot be formatted or
   written. Reading uses the byte-oriented stream for utf-8 and the wide one for utf-32. */
#define _GNU_SOURCE
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "floor/text.h"
#include "vorn_runtime.h"

/* The longest wide text one call formats, in code points; a longer one is a write error (the
   wide formatter cannot tell a text too long for its buffer from one it cannot convert). */
#define WIDE_TEXT_LIMIT ((size_t)1 << 24)

/* The code points of UTF-8 text: every byte that does not continue a sequence starts one. */
static int32_t utf8_code_points(const char *text, size_t length) {
  int32_t n = 0;
  for (size_t i = 0; i < length; ++i) n += ((unsigned char)text[i] & 0xC0) != 0x80;
  return n;
}

/* Writes the text and, when asked, a line feed; 0 on success. The stream stays locked across
   both, so the lines of tasks printing at once do not interleave. */
static int write_text(const char *text, size_t length, int line_feed) {
  int failed = 0;
  flockfile(stdout);
  if (length > 0 && fwrite_unlocked(text, 1, length, stdout) != length) failed = 1;
  if (!failed && line_feed && putchar_unlocked('\n') == EOF) failed = 1;
  funlockfile(stdout);
  return failed ? -1 : 0;
}

static int32_t write_utf8(int line_feed, const char *format, va_list arguments) {
  va_list measure;
  va_copy(measure, arguments);
  int length = vsnprintf(NULL, 0, format, measure);
  va_end(measure);
  if (length < 0) return -1;
  char *text = malloc((size_t)length + 1);
  if (text == NULL) return -1;
  vsnprintf(text, (size_t)length + 1, format, arguments);
  int32_t written = utf8_code_points(text, (size_t)length);
  int failed = write_text(text, (size_t)length, line_feed);
  free(text);
  return failed ? -1 : written + line_feed;
}

/* The C library converts narrow text inside a wide format through the character type of the
   locale. A program starts in the "C" locale, where only ASCII converts, so before the first wide
   transfer the console moves that locale's character type to UTF-8; a program that chose a locale
   of its own keeps it. */
static void wide_streams_ready(void) {
  static int ready;
  if (ready) return;
  ready = 1;
  const char *current = setlocale(LC_CTYPE, NULL);
  if (current == NULL || strcmp(current, "C") == 0 || strcmp(current, "POSIX") == 0)
    setlocale(LC_CTYPE, "C.UTF-8");
}

static int32_t write_utf32(int line_feed, const wchar_t *format, va_list arguments) {
  wide_streams_ready();
  /* The wide formatter tells no length ahead, so the buffer doubles until the text fits. */
  size_t capacity = 256;
  wchar_t *wide = NULL;
  int length = -1;
  while (capacity <= WIDE_TEXT_LIMIT) {
    wchar_t *grown = realloc(wide, capacity * sizeof(wchar_t));
    if (grown == NULL) break;
    wide = grown;
    va_list attempt;
    va_copy(attempt, arguments);
    length = vswprintf(wide, capacity, format, attempt);
    va_end(attempt);
    if (length >= 0) break;
    capacity *= 2;
  }
  if (length < 0) {
    free(wide);
    return -1;
  }
  char *text = malloc((size_t)length * 4 + 1);
  if (text == NULL) {
    free(wide);
    return -1;
  }
  size_t bytes = 0;
  for (int i = 0; i < length; ++i) {
    bytes += (size_t)vorn_utf8_encode((int64_t)(uint32_t)wide[i], (uint8_t *)text + bytes);
  }
  free(wide);
  int failed = write_text(text, bytes, line_feed);
  free(text);
  return failed ? -1 : length + line_feed;
}

int32_t __stdio_utf8_writeln(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int32_t written = write_utf8(1, format, arguments);
  va_end(arguments);
  return written;
}

/* Reads what the format asks for from the current line, then drops the rest of the line, so the
   next read starts on the next line. Gives the number of items assigned, or EOF when the input
   ended before the first one. */
int32_t __stdio_utf8_readln(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  /* The task parks while the line is awaited. */
  __vorn_task_park_enter();
  int assigned = vscanf(format, arguments);
  va_end(arguments);
  int c;
  do c = getchar();
  while (c != '\n' && c != EOF);
  __vorn_task_park_leave();
  return assigned;
}

int32_t __stdio_utf32_write(const wchar_t *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int32_t written = write_utf32(0, format, arguments);
  va_end(arguments);
  return written;
}

int32_t __stdio_utf32_writeln(const wchar_t *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int32_t written = write_utf32(1, format, arguments);
  va_end(arguments);
  return written;
}

int32_t __stdio_utf32_readln(const wchar_t *format, ...) {
  wide_streams_ready();
  va_list arguments;
  va_start(arguments, format);
  __vorn_task_park_enter();
  int assigned = vwscanf(format, arguments);
  va_end(arguments);
  wint_t c;
  do c = getwchar();
  while (c != L'\n' && c != WEOF);
  __vorn_task_park_leave();
  return assigned;
}
