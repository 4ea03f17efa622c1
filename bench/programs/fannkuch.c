/* The C twin of fannkuch.vorn: the same computation and the same checksum. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
/* Walks every permutation of 0..n-1, counting how often the leading run must be reversed before 0
   comes first, and prints the alternating-sign checksum and largest count. */
int main(int argc, char** argv) {
  int64_t n = argc > 1 ? atoll(argv[1]) : 7;
  if (n > 16) n = 16;
  int64_t perm[16], perm1[16], count[16];
  for (int64_t i = 0; i < n; i++) perm1[i] = i;
  int64_t r = n, maxFlips = 0, checksum = 0, permCount = 0;
  for (;;) {
    while (r != 1) {
      /* count[r - 1] is how many rotations that prefix still has before the next longer one must
         turn. */
      count[r - 1] = r;
      r--;
    }
    for (int64_t i = 0; i < n; i++) perm[i] = perm1[i];
    int64_t flips = 0, k = perm[0];
    while (k != 0) {
      for (int64_t i = 0, j = k; i < j; i++, j--) {
        int64_t t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
      }
      flips++;
      k = perm[0];
    }
    if (flips > maxFlips) maxFlips = flips;
    checksum += permCount % 2 == 0 ? flips : -flips;
    for (;;) {
      if (r == n) goto done;
      int64_t first = perm1[0];
      /* Rotates the first r + 1 entries left: with n = 3, 0 1 2 gives 1 0 2, and later 1 2 0. */
      for (int64_t i = 0; i < r; i++) perm1[i] = perm1[i + 1];
      perm1[r] = first;
      count[r]--;
      if (count[r] > 0) break;
      r++;
    }
    permCount++;
  }
done:
  printf("%lld %lld\n", (long long)checksum, (long long)maxFlips);
  return 0;
}
