/* The failure word of a C function with an error convention, called right after the C function
   returned, before anything else can change errno. */
#include <errno.h>

#include "vorn_runtime.h"

#define VORN_LIFT_NEGATIVE 1
#define VORN_LIFT_SENTINEL 2

static int is_code(int64_t code) { return code >= 1 && code <= 65535; }

int32_t __vorn_os_error_code(int error) {
  static const int named[] = {0,      EPERM,  ENOENT, ESRCH,     EINTR,        EIO,          ENXIO,
                              EBADF,  EAGAIN, ENOMEM, EACCES,    EFAULT,       EBUSY,        EEXIST,
                              EXDEV,  ENODEV, ENOTDIR, EISDIR,   EINVAL,       EMFILE,       ENOSPC,
                              EROFS,  EPIPE,  ERANGE, ENAMETOOLONG, ENOSYS,    ENOTEMPTY,    ELOOP,
                              ECONNRESET, ECONNREFUSED, ECONNABORTED, EADDRINUSE, ENETUNREACH, ETIMEDOUT,
                              EINPROGRESS, ECANCELED};
  for (int32_t i = 1; i < (int32_t)(sizeof named / sizeof named[0]); ++i) {
    if (named[i] == error) return i;
  }
  return 0;
}

/* The failure word of an error number: under posix.OsError the code is the position of the
   number's literal, since the domain names a subset of the numbers in their order; another
   domain takes the number as its code. */
static int32_t word_of(int32_t domain_word, int64_t error) {
  if (domain_word == VORN_OS_ERROR_DOMAIN_WORD) return domain_word | __vorn_os_error_code((int)error);
  return domain_word | (int32_t)error;
}

int32_t __vorn_lift_c_error(int64_t value, int64_t sentinel, int32_t test, int32_t domain_word) {
  int error = errno;
  int failed = (test == VORN_LIFT_NEGATIVE && value < 0) || (test == VORN_LIFT_SENTINEL && value == sentinel);
  if (!failed) return 0;
  /* A negated error number of 2 or more is the function's own report: a function that returns
     -errno need not set errno, so a stale errno must not override it. -1 is ambiguous (EPERM or
     "see errno"), so errno decides there when it holds a code. */
  int64_t negated = value >= -65535 && value < 0 ? -value : 0;
  if (test == VORN_LIFT_NEGATIVE && negated >= 2) return word_of(domain_word, negated);
  if (is_code(error)) return word_of(domain_word, error);
  if (test == VORN_LIFT_NEGATIVE && is_code(negated)) return word_of(domain_word, negated);
  return domain_word;
}
