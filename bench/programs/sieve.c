/* The C twin of sieve.vorn: the same computation and the same checksum. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
/* Runs the same prime sieve below n ten times and prints the last round's prime count with a sum
   carried across rounds. */
int main(int argc, char** argv) {
  int64_t n = argc > 1 ? atoll(argv[1]) : 1000;
  uint8_t* marks = malloc((size_t)n);
  int64_t count = 0, sum = 0;
  for (int64_t round = 1; round <= 10; round++) {
    for (int64_t i = 0; i < n; i++) marks[i] = 1;
    marks[0] = 0;
    if (n > 1) marks[1] = 0;
    /* Crossing out starts at i * i because smaller multiples have a smaller prime factor. */
    for (int64_t i = 2; i * i < n; i++)
      if (marks[i] == 1)
        for (int64_t j = i * i; j < n; j += i) marks[j] = 0;
    count = 0;
    for (int64_t i = 0; i < n; i++)
      if (marks[i] == 1) {
        count++;
        sum = (sum + i * round) % 1000000007;
      }
  }
  printf("%lld %lld\n", (long long)count, (long long)sum);
  return 0;
}
