/* The descriptor calls of the posix and linux libraries, called as generated code calls them: a
   file created with a mode through the variadic open, written, read back and closed; a pipe moved
   with dup2; a loopback connection; a timer and a signal descriptor read; the whole part of
   doubles. A failure returns the C library's result and leaves errno for the lift. */
#include "floor_test.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>

#include "vorn_runtime.h"

/* The lift is told that a negative result means failure, and it answers with the runtime's own
   codes. On Linux EBADF is 9 but the expected code is 7, so errno is mapped and not copied. */
enum { lift_negative = 1, os_enoent = 2, os_ebadf = 7 };

static void check_files(void) {
  char directory[] = "/tmp/vorn-system-calls-XXXXXX";
  CHECK(mkdtemp(directory) != NULL);
  char path[64];
  snprintf(path, sizeof path, "%s/f", directory);
  /* The kernel strips the umask from the requested mode: under a mask of 077 the file would get
     0600, and the test for 0640 would fail. The mask belongs to the whole process, so it is put
     back at once. */
  mode_t old_mask = umask(0);
  int32_t fd = __vorn_task_open(path, O_CREAT | O_WRONLY | O_TRUNC, 0640u);
  umask(old_mask);
  CHECK(fd >= 0);
  struct stat status;
  CHECK(fstat(fd, &status) == 0 && (status.st_mode & 0777) == 0640);
  const uint8_t text[] = "0123456789";
  CHECK_EQ_I64(__vorn_task_write(fd, text, 10), 10);
  CHECK_EQ_I64(__vorn_task_close(fd), 0);

  /* Without O_CREAT no mode is read; the garbage in the next slot must not matter. */
  fd = __vorn_task_openat(AT_FDCWD, path, O_RDONLY, 0xdeadbeefu);
  CHECK(fd >= 0);
  uint8_t back[16] = {0};
  CHECK_EQ_I64(__vorn_task_read(fd, back, 6), 6);
  /* Six of the ten bytes are gone, so a request for ten gets the remaining four, and the next read
     returns 0 at end of file. */
  CHECK_EQ_I64(__vorn_task_read(fd, back + 6, 10), 4);
  CHECK_BYTES(back, text, 10);
  CHECK_EQ_I64(__vorn_task_read(fd, back, 10), 0);
  /* The descriptor is open for reading only, so the write fails. Clearing errno first shows that
     the code lifted below comes from this call; nothing that sets errno may come between the two. */
  errno = 0;
  CHECK_EQ_I64(__vorn_task_write(fd, text, 1), -1);
  CHECK_EQ_I64(__vorn_lift_c_error(-1, 0, lift_negative, VORN_OS_ERROR_DOMAIN_WORD),
               VORN_OS_ERROR_DOMAIN_WORD | os_ebadf);
  CHECK_EQ_I64(__vorn_task_close(fd), 0);
  errno = 0;
  CHECK_EQ_I64(__vorn_task_close(fd), -1);
  CHECK_EQ_I64(errno, EBADF);

  CHECK(unlink(path) == 0);
  errno = 0;
  CHECK_EQ_I64(__vorn_task_open(path, O_RDONLY), -1);
  CHECK_EQ_I64(__vorn_lift_c_error(-1, 0, lift_negative, VORN_OS_ERROR_DOMAIN_WORD),
               VORN_OS_ERROR_DOMAIN_WORD | os_enoent);
  CHECK(rmdir(directory) == 0);
}

static void check_pipe(void) {
  int32_t fds[2] = {-1, -1};
  CHECK_EQ_I64(__vorn_task_pipe(fds), 0);
  CHECK_EQ_I64(__vorn_task_write(fds[1], (const uint8_t *)"abcd", 4), 4);
  /* After this, 40 is a second name for the read end, so the pipe stays readable once fds[0] is
     closed. */
  CHECK_EQ_I64(__vorn_task_dup2(fds[0], 40), 40);
  CHECK_EQ_I64(__vorn_task_close(fds[0]), 0);
  uint8_t back[8] = {0};
  CHECK_EQ_I64(__vorn_task_read(40, back, sizeof back), 4);
  CHECK_BYTES(back, "abcd", 4);
  /* With the last write end closed, the read below returns 0. Were it still open, the read on the
     empty pipe would block. */
  CHECK_EQ_I64(__vorn_task_close(fds[1]), 0);
  CHECK_EQ_I64(__vorn_task_read(40, back, sizeof back), 0);
  CHECK_EQ_I64(__vorn_task_close(40), 0);
  errno = 0;
  CHECK_EQ_I64(__vorn_task_dup2(-1, 41), -1);
  CHECK_EQ_I64(errno, EBADF);
}

static void check_sockets(void) {
  int32_t listener = __vorn_task_socket(AF_INET, SOCK_STREAM, 0);
  CHECK(listener >= 0);
  struct sockaddr_in address = {0};
  /* The port stays 0, so bind lets the kernel pick a free one; getsockname then fetches it for the
     connect. */
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  CHECK(bind(listener, (struct sockaddr *)&address, sizeof address) == 0);
  CHECK(listen(listener, 1) == 0);
  CHECK(getsockname(listener, (struct sockaddr *)&address, &length) == 0);
  int32_t client = __vorn_task_socket(AF_INET, SOCK_STREAM, 0);
  CHECK(client >= 0);
  /* The listen backlog completes the connection before accept runs, which lets one thread play
     both ends. */
  CHECK_EQ_I64(__vorn_task_connect(client, &address, (uint32_t)sizeof address), 0);
  struct sockaddr_in peer;
  uint32_t peer_length = sizeof peer;
  int32_t server = __vorn_task_accept(listener, &peer, &peer_length);
  CHECK(server >= 0);
  CHECK_EQ_I64(peer_length, sizeof peer);
  CHECK_EQ_I64(__vorn_task_send(client, (const uint8_t *)"ping", 4, 0), 4);
  uint8_t back[8] = {0};
  CHECK_EQ_I64(__vorn_task_recv(server, back, sizeof back, 0), 4);
  CHECK_BYTES(back, "ping", 4);
  CHECK_EQ_I64(__vorn_task_close(client), 0);
  CHECK_EQ_I64(__vorn_task_recv(server, back, sizeof back, 0), 0);
  CHECK_EQ_I64(__vorn_task_close(server), 0);
  CHECK_EQ_I64(__vorn_task_close(listener), 0);
  errno = 0;
  CHECK_EQ_I64(__vorn_task_send(listener, (const uint8_t *)"x", 1, 0), -1);
  CHECK_EQ_I64(errno, EBADF);
}

static void check_timer_and_signal(void) {
  int timer = timerfd_create(CLOCK_MONOTONIC, 0);
  CHECK(timer >= 0);
  /* The interval is zero, so the timer fires once after a millisecond. The read blocks until then
     and returns the 8-byte count, which is 1. */
  struct itimerspec due = {.it_value = {.tv_sec = 0, .tv_nsec = 1000000}};
  CHECK(timerfd_settime(timer, 0, &due, NULL) == 0);
  uint64_t expirations = 0;
  CHECK_EQ_I64(__vorn_timerfd_read(timer, &expirations), 8);
  CHECK_EQ_I64(expirations, 1);
  CHECK(close(timer) == 0);
  errno = 0;
  CHECK_EQ_I64(__vorn_timerfd_read(timer, &expirations), -1);
  CHECK_EQ_I64(errno, EBADF);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  /* The signal has to be blocked before raise, since the default action of SIGUSR1 ends the
     process. Blocked, it stays pending until the descriptor read takes it, and only then may the
     mask be lifted. */
  CHECK(sigprocmask(SIG_BLOCK, &set, NULL) == 0);
  int signals = signalfd(-1, &set, 0);
  CHECK(signals >= 0);
  CHECK(raise(SIGUSR1) == 0);
  struct signalfd_siginfo info = {0};
  CHECK_EQ_I64(__vorn_signalfd_read(signals, &info), 128);
  CHECK_EQ_I64(info.ssi_signo, SIGUSR1);
  CHECK(close(signals) == 0);
  CHECK(sigprocmask(SIG_UNBLOCK, &set, NULL) == 0);
}

static void check_whole_part(void) {
  /* The value 1e300 is far outside int64, so a conversion through an integer would not pass.
     4503599627370497 is 2^52 + 1, where doubles have no fraction bits left. */
  static const double cases[][2] = {{2.75, 2.0}, {-2.75, -2.0}, {0.5, 0.0}, {-0.5, -0.0}, {1e300, 1e300},
                                    {4503599627370497.0, 4503599627370497.0}, {-7.0, -7.0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    double whole = __vorn_int_f64(cases[i][0]);
    /* Since -0.0 == 0.0 holds, the comparison alone would accept a lost sign for -0.5; signbit
       tells the two zeros apart. */
    CHECK(whole == cases[i][1] && signbit(whole) == signbit(cases[i][1]));
  }
  CHECK(isinf(__vorn_int_f64(-INFINITY)) && __vorn_int_f64(-INFINITY) < 0);
  CHECK(isnan(__vorn_int_f64(NAN)));
}

int main(void) {
  check_files();
  check_pipe();
  check_sockets();
  check_timer_and_signal();
  check_whole_part();
  return floor_test_failures == 0 ? 0 : 1;
}
