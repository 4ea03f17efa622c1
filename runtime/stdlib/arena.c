/* The weak fallbacks of the fixed-arena symbols: an empty arena. A fixed-arena program's
   generated object defines both strongly, and the linker then takes those; this member is only
   pulled in when nothing else defines them. */
#include "vorn_runtime.h"

__attribute__((weak, aligned(16))) unsigned char __vorn_arena[16];
__attribute__((weak)) const int64_t __vorn_arena_size = 0;
