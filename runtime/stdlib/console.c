/* The console functions of the standard library: a formatted line written to or read from the
   standard streams. The format and the arguments are what the C library's formatted functions
   take; the compiler has checked the arguments against the format before the call.

   The utf-8 functions use the byte-oriented streams, the utf-32 ones the wide-oriented streams
   (wchar_t is a 32-bit code point on the targets). A program is built for one encoding, so one
   stream never sees both orientations. */
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "vorn_runtime.h"

int32_t __stdio_utf8_writeln(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int written = vprintf(format, arguments);
  va_end(arguments);
  if (written < 0 || putchar('\n') == EOF) return -1;
  return written + 1;
}

/* Reads what the format asks for from the current line, then drops the rest of the line, so the
   next read starts on the next line. Gives the number of items assigned, or EOF when the input
   ended before the first one. */
int32_t __stdio_utf8_readln(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int assigned = vscanf(format, arguments);
  va_end(arguments);
  int c;
  do c = getchar();
  while (c != '\n' && c != EOF);
  return assigned;
}

/* The wide streams convert code points through the character type of the locale. A program starts
   in the "C" locale, where only ASCII converts, so before the first wide transfer the console moves
   that locale's character type to UTF-8; a program that chose a locale of its own keeps it. */
static void wide_streams_ready(void) {
  static int ready;
  if (ready) return;
  ready = 1;
  const char *current = setlocale(LC_CTYPE, NULL);
  if (current == NULL || strcmp(current, "C") == 0 || strcmp(current, "POSIX") == 0)
    setlocale(LC_CTYPE, "C.UTF-8");
}

int32_t __stdio_utf32_write(const wchar_t *format, ...) {
  wide_streams_ready();
  va_list arguments;
  va_start(arguments, format);
  int written = vwprintf(format, arguments);
  va_end(arguments);
  return written;
}

int32_t __stdio_utf32_writeln(const wchar_t *format, ...) {
  wide_streams_ready();
  va_list arguments;
  va_start(arguments, format);
  int written = vwprintf(format, arguments);
  va_end(arguments);
  if (written < 0 || putwchar(L'\n') == WEOF) return -1;
  return written + 1;
}

int32_t __stdio_utf32_readln(const wchar_t *format, ...) {
  wide_streams_ready();
  va_list arguments;
  va_start(arguments, format);
  int assigned = vwscanf(format, arguments);
  va_end(arguments);
  wint_t c;
  do c = getwchar();
  while (c != L'\n' && c != WEOF);
  return assigned;
}
