/* Counts the matches of an extended POSIX pattern (the first argument) in a file's text (the
   second) with the C library's regexec, as the regex unit's Count walks them (after an empty match
   the next search starts one character later), and prints the count and the nanoseconds taken.
   Each search names its window (REG_STARTEND), so that regexec does not measure the rest of the
   text again at every match. */
#define _GNU_SOURCE
#include <locale.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  setlocale(LC_ALL, "C.UTF-8");
  FILE *f = fopen(argv[2], "rb");
  if (f == NULL) return 2;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *text = malloc((size_t)size + 1);
  if (text == NULL || fread(text, 1, (size_t)size, f) != (size_t)size) return 2;
  text[size] = '\0';
  fclose(f);
  regex_t r;
  if (regcomp(&r, argv[1], REG_EXTENDED) != 0) return 3;
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  long count = 0;
  for (long at = 0; at <= size;) {
    regmatch_t m;
    m.rm_so = at;
    m.rm_eo = size;
    if (regexec(&r, text, 1, &m, REG_STARTEND | (at > 0 ? REG_NOTBOL : 0)) != 0) break;
    ++count;
    at = m.rm_eo > m.rm_so ? m.rm_eo : m.rm_eo + 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  printf("%ld %lld\n", count, (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec));
  return 0;
}
