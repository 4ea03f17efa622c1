/* The descriptor calls the posix and linux libraries bind to the task runtime instead of the C
   library, and the few system library entries that have no C library function of their own.

   A call that may wait (read, write, accept, connect, send, recv) parks: the task gives its
   carrier back while the call blocks, so a sibling can run (and write what the call waits for),
   and takes one again when it returns. The descriptor stays blocking and the call is not
   interrupted; a cancellation or deadline is seen after it returns. Every one returns what the C
   library call returns and leaves errno as that call set it: the generated code lifts the failure
   from both right after the call returns. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vorn_runtime.h"

/* The mode argument exists only where the flags create a file; reading it otherwise would take
   whatever the caller left in the next argument slot. */
static int creates(int32_t flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* The mode that follows the flags, the last named parameter, when they create a file; 0 otherwise. */
#define VORN_MODE_AFTER(flags, mode)                 \
  do {                                               \
    if (creates(flags)) {                            \
      va_list arguments;                             \
      va_start(arguments, flags);                    \
      (mode) = (mode_t)va_arg(arguments, unsigned);  \
      va_end(arguments);                             \
    }                                                \
  } while (0)

int32_t __vorn_task_open(const char *path, int32_t flags, ...) {
  mode_t mode = 0;
  VORN_MODE_AFTER(flags, mode);
  return open(path, flags, mode);
}

int32_t __vorn_task_openat(int32_t dirfd, const char *path, int32_t flags, ...) {
  mode_t mode = 0;
  VORN_MODE_AFTER(flags, mode);
  return openat(dirfd, path, flags, mode);
}

int32_t __vorn_task_socket(int32_t domain, int32_t type, int32_t protocol) { return socket(domain, type, protocol); }

/* The call between a park and its return; the leave keeps errno as the call left it. */
#define VORN_PARKED(type, call)        \
  do {                                 \
    __vorn_task_park_enter();          \
    type parked_result = (type)(call); \
    __vorn_task_park_leave();          \
    return parked_result;              \
  } while (0)

int32_t __vorn_task_accept(int32_t fd, void *address, uint32_t *length) {
  VORN_PARKED(int32_t, accept(fd, (struct sockaddr *)address, (socklen_t *)length));
}

int32_t __vorn_task_connect(int32_t fd, const void *address, uint32_t length) {
  VORN_PARKED(int32_t, connect(fd, (const struct sockaddr *)address, (socklen_t)length));
}

int64_t __vorn_task_send(int32_t fd, const uint8_t *buffer, uint64_t length, int32_t flags) {
  VORN_PARKED(int64_t, send(fd, buffer, (size_t)length, flags));
}

int64_t __vorn_task_recv(int32_t fd, uint8_t *buffer, uint64_t length, int32_t flags) {
  VORN_PARKED(int64_t, recv(fd, buffer, (size_t)length, flags));
}

int64_t __vorn_task_read(int32_t fd, uint8_t *buffer, uint64_t count) {
  VORN_PARKED(int64_t, read(fd, buffer, (size_t)count));
}

int64_t __vorn_task_write(int32_t fd, const uint8_t *buffer, uint64_t count) {
  VORN_PARKED(int64_t, write(fd, buffer, (size_t)count));
}

int32_t __vorn_task_close(int32_t fd) { return close(fd); }

int32_t __vorn_task_pipe(int32_t *fds) { return pipe(fds); }

int32_t __vorn_task_dup2(int32_t fd, int32_t target) { return dup2(fd, target); }

/* One signal record: the byte count read (the record's size), or -1 with errno. */
int64_t __vorn_signalfd_read(int32_t fd, void *info) { return read(fd, info, sizeof(struct signalfd_siginfo)); }

/* The expiration count since the last read, into *expirations: the byte count read (8), or -1 with
   errno. */
int64_t __vorn_timerfd_read(int32_t fd, uint64_t *expirations) { return read(fd, expirations, sizeof *expirations); }

double __vorn_int_f64(double x) { return trunc(x); }
