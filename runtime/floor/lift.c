/* The failure word of a C function with an error convention, called right after the C function
   returned, before anything else can change errno. */
#include <errno.h>

#include "vorn_runtime.h"

#define VORN_LIFT_NEGATIVE 1
#define VORN_LIFT_SENTINEL 2

static int is_code(int64_t code) { return code >= 1 && code <= 65535; }

int32_t __vorn_lift_c_error(int64_t value, int64_t sentinel, int32_t test, int32_t domain_word) {
  int error = errno;
  int failed = (test == VORN_LIFT_NEGATIVE && value < 0) || (test == VORN_LIFT_SENTINEL && value == sentinel);
  if (!failed) return 0;
  /* A negated error number of 2 or more is the function's own report: a function that returns
     -errno need not set errno, so a stale errno must not override it. -1 is ambiguous (EPERM or
     "see errno"), so errno decides there when it holds a code. */
  int64_t negated = value >= -65535 && value < 0 ? -value : 0;
  if (test == VORN_LIFT_NEGATIVE && negated >= 2) return domain_word | (int32_t)negated;
  if (is_code(error)) return domain_word | (int32_t)error;
  if (test == VORN_LIFT_NEGATIVE && is_code(negated)) return domain_word | (int32_t)negated;
  return domain_word;
}
