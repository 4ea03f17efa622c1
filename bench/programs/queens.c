/* The C twin of queens.vorn: the same computation and the same checksum. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
/* Counts the ways to put size queens on a board by backtracking row by row, with flags marking
   taken columns and diagonals. */
static bool cols[64], up[64], down[64];
static int64_t size, count;
static void place(int64_t row) {
  if (row == size) {
    count++;
    return;
  }
  for (int64_t c = 0; c < size; c++)
    if (!cols[c] && !up[row + c] && !down[row - c + size - 1]) {
      cols[c] = up[row + c] = down[row - c + size - 1] = true;
      place(row + 1);
      cols[c] = up[row + c] = down[row - c + size - 1] = false;
    }
}
int main(int argc, char** argv) {
  int64_t n = argc > 1 ? atoll(argv[1]) : 8;
  /* At 30 the highest diagonal index is 58, inside the 64 flags. */
  if (n > 30) n = 30;
  size = n;
  count = 0;
  place(0);
  printf("%lld\n", (long long)count);
  return 0;
}
