/* The C twin of matmul.vorn: the same computation and the same checksum. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
/* Multiplies two fixed 100 by 100 matrices reps times and folds each product into one running
   remainder. */
static int64_t a[100][100], b[100][100], c[100][100];
int main(int argc, char** argv) {
  int64_t reps = argc > 1 ? atoll(argv[1]) : 1;
  for (int64_t i = 0; i < 100; i++)
    for (int64_t j = 0; j < 100; j++) {
      a[i][j] = (i * 7 + j * 3) % 11 - 5;
      b[i][j] = (i * 5 + j * 2) % 13 - 6;
    }
  int64_t total = 0;
  for (int64_t r = 1; r <= reps; r++) {
    for (int64_t i = 0; i < 100; i++)
      for (int64_t j = 0; j < 100; j++) {
        /* Starting from r makes each repetition's product differ; the sum itself stays within 3000
           of r, since entries reach only 5 and 6 in size. */
        int64_t s = r;
        for (int64_t k = 0; k < 100; k++) s += a[i][k] * b[k][j];
        c[i][j] = s;
      }
    for (int64_t i = 0; i < 100; i++)
      for (int64_t j = 0; j < 100; j++) total = (total + c[i][j] * (i + 1) - j) % 1000000007;
  }
  printf("%lld\n", (long long)total);
  return 0;
}
