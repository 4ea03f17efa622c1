/* The C twin of mandelbrot.vorn: the same computation and the same checksum. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
/* Sums the escape iteration counts, capped at 50, over an n by n grid spanning -2 to 0.5 and -1 to
   1. */
int main(int argc, char** argv) {
  int64_t n = argc > 1 ? atoll(argv[1]) : 100;
  double size = (double)n;
  int64_t total = 0;
  for (int64_t y = 0; y < n; y++)
    for (int64_t x = 0; x < n; x++) {
      double cr = 2.5 * (double)x / size - 2.0, ci = 2.0 * (double)y / size - 1.0, zr = 0.0, zi = 0.0;
      int64_t it = 0;
      while (it < 50 && zr * zr + zi * zi <= 4.0) {
        /* Held in t because the zi update still needs the old zr. */
        double t = zr * zr - zi * zi + cr;
        zi = 2.0 * zr * zi + ci;
        zr = t;
        it++;
      }
      total += it;
    }
  printf("%lld\n", (long long)total);
  return 0;
}
