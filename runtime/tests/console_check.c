/* The console functions as a compiled program calls them. Run with "utf8" or "utf32" and the input
   "12 rest of line\n7\n" on standard input; prints what it read, so the test compares the whole
   output. Each run also prints through the C library first, as a program calling putchar does:
   the lines written after it must not be lost. The writers answer code points, not bytes. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

int32_t __stdio_utf8_writeln(const char *format, ...);
int32_t __stdio_utf8_readln(const char *format, ...);
int32_t __stdio_utf32_write(const wchar_t *format, ...);
int32_t __stdio_utf32_writeln(const wchar_t *format, ...);
int32_t __stdio_utf32_readln(const wchar_t *format, ...);

int main(int argc, char **argv) {
  int first = 0, second = 0;
  putchar('>');
  if (argc > 1 && strcmp(argv[1], "utf32") == 0) {
    /* The rest of the first line is dropped, so the second read finds 7. */
    int32_t a = __stdio_utf32_readln(L"%d", &first);
    int32_t b = __stdio_utf32_readln(L"%d", &second);
    int32_t c = __stdio_utf32_readln(L"%d", &second);
    __stdio_utf32_write(L"[%d %d %d]", a, b, c);
    int32_t n = __stdio_utf32_writeln(L"%d+%d=%ls", first, second, L"\u00e9");
    return n == 7 ? 0 : 1;
  }
  int32_t a = __stdio_utf8_readln("%d", &first);
  int32_t b = __stdio_utf8_readln("%d", &second);
  int32_t c = __stdio_utf8_readln("%d", &second);
  int32_t n = __stdio_utf8_writeln("[%d %d %d]%d+%d=%s", a, b, c, first, second, "\xc3\xa9");
  return n == 15 ? 0 : 1;
}
