/* The std net functions and the net unit of the standard library, over the C library's sockets.

   The std functions are C calls: a string is its NUL-terminated data alone, failures are negated
   errno values. The net unit's functions are Vorn functions: a string arrives as its data and its
   code point count; Address and Listener travel in one register, a Connection by address, Bytes
   by value (on x86-64 on the stack, on AArch64 as the address of the caller's copy) and back
   through the hidden result address; results are made in the result region. The fallible ones
   fail with posix.OsError through os_failure.h. Under both encodings the wire carries UTF-8.

   A connection reads through its window: Next is the offset of the first unread byte in it and
   Pending the number of unread bytes, so line reads and byte reads can be mixed. Writes to a peer
   that has gone fail with Epipe instead of raising SIGPIPE. Calls block; an interrupted call is
   restarted. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "floor/text.h"
#include "stdlib/file_text.h"
#include "stdlib/os_failure.h"
#include "vorn_runtime.h"

/* The records of the net unit, laid out as the compiler lays them out. */
typedef struct {
  uint32_t host; /* host byte order */
  uint16_t port;
} vorn_address;

typedef struct {
  int32_t fd;
  uint16_t port;
  bool open;
} vorn_listener;

#define VORN_WINDOW_SIZE 65536

typedef struct {
  int32_t fd;
  bool open;
  int32_t reason;
  int64_t next, pending;
  uint8_t window[VORN_WINDOW_SIZE];
} vorn_connection;

enum { frame_version = 1, frame_end = 2, frame_fail = 3 };

/* ---- The std functions ---- */

/* A NUL-terminated std string of code-unit size u as C text: its UTF-8 bytes (free them), or NULL
   with errno set. */
static char *c_text_of(const void *data, int64_t u) {
  int64_t count = vorn_terminated_code_points(data, u);
  char *text = vorn_path_copy(data, count, u);
  return text;
}

static int64_t negated(int error) { return -(int64_t)(error != 0 ? error : EIO); }

int64_t __vorn_net_write_all(int32_t fd, const void *source, int64_t count) {
  const uint8_t *bytes = source;
  int64_t done = 0;
  while (done < count) {
    __vorn_task_park_enter();
    ssize_t n = send(fd, bytes + done, (size_t)(count - done), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes + done, (size_t)(count - done));
    __vorn_task_park_leave();
    if (n < 0) {
      if (errno == EINTR) continue;
      return negated(errno);
    }
    done += n;
  }
  return done;
}

/* One receive of up to count bytes into target: the count, 0 at the end of the stream. */
static int64_t receive(int32_t fd, void *target, int64_t count) {
  for (;;) {
    __vorn_task_park_enter();
    ssize_t n = recv(fd, target, (size_t)count, 0);
    if (n < 0 && errno == ENOTSOCK) n = read(fd, target, (size_t)count);
    __vorn_task_park_leave();
    if (n >= 0) return n;
    if (errno != EINTR) return negated(errno);
  }
}

/* Moves up to count unread bytes of the window to target. */
static int64_t take_pending(uint8_t *target, int64_t count, const uint8_t *window, int64_t *next, int64_t *pending) {
  int64_t n = count < *pending ? count : *pending;
  if (n > 0) memcpy(target, window + *next, (size_t)n);
  *next += n;
  *pending -= n;
  if (*pending == 0) *next = 0;
  return n;
}

/* Refills an empty window: the number of bytes received, 0 at the end of the stream. */
static int64_t refill(int32_t fd, uint8_t *window, int64_t window_size, int64_t *next, int64_t *pending) {
  int64_t n = receive(fd, window, window_size);
  *next = 0;
  *pending = n > 0 ? n : 0;
  return n;
}

static bool window_sane(int64_t window_size, const int64_t *next, const int64_t *pending) {
  return window_size > 0 && *next >= 0 && *pending >= 0 && *pending <= window_size - *next;
}

int64_t __vorn_net_read_some(int32_t fd, void *target, int64_t count, void *window, int64_t window_size, int64_t *next,
                             int64_t *pending) {
  if (count < 0 || !window_sane(window_size, next, pending)) return -EINVAL;
  if (count == 0) return 0;
  if (*pending > 0) return take_pending(target, count, window, next, pending);
  /* A read as large as the window gains nothing from it. */
  if (count >= window_size) return receive(fd, target, count);
  int64_t n = refill(fd, window, window_size, next, pending);
  if (n <= 0) return n;
  return take_pending(target, count, window, next, pending);
}

int64_t __vorn_net_read_fully(int32_t fd, void *target, int64_t count, void *window, int64_t window_size,
                              int64_t *next, int64_t *pending) {
  int64_t done = 0;
  while (done < count) {
    int64_t n = __vorn_net_read_some(fd, (uint8_t *)target + done, count - done, window, window_size, next, pending);
    if (n < 0) return n;
    if (n == 0) break;
    done += n;
  }
  return done;
}

/* One line without its line feed into out: 1 when a line (or the unended rest of the stream) was
   read, 0 at the end of the stream with nothing read, or a negated errno value. */
static int64_t read_line_bytes(int32_t fd, uint8_t *window, int64_t window_size, int64_t *next, int64_t *pending,
                               vorn_bytes *out) {
  if (!window_sane(window_size, next, pending)) return -EINVAL;
  bool any = false;
  for (;;) {
    if (*pending == 0) {
      int64_t n = refill(fd, window, window_size, next, pending);
      if (n < 0) return n;
      if (n == 0) return any ? 1 : 0;
    }
    const uint8_t *start = window + *next;
    const uint8_t *feed = memchr(start, '\n', (size_t)*pending);
    int64_t length = feed != NULL ? feed - start : *pending;
    if (vorn_bytes_append(out, start, (size_t)length) != 0) return -ENOMEM;
    any = true;
    int64_t consumed = feed != NULL ? length + 1 : length;
    *next += consumed;
    *pending -= consumed;
    if (*pending == 0) *next = 0;
    if (feed != NULL) return 1;
  }
}

static int64_t read_line(int32_t fd, void *window, int64_t window_size, int64_t *next, int64_t *pending,
                         vorn_buffer *builder, int64_t u) {
  vorn_bytes line = {0};
  int64_t result = read_line_bytes(fd, window, window_size, next, pending, &line);
  if (result > 0 && line.length > 0 && vorn_buffer_append_bytes(builder, line.data, line.length, u) != 0) {
    result = -ENOMEM;
  }
  vorn_bytes_free(&line);
  return result;
}

int64_t __vorn_net_read_line_utf8(int32_t fd, void *window, int64_t window_size, int64_t *next, int64_t *pending,
                                  vorn_buffer *builder) {
  return read_line(fd, window, window_size, next, pending, builder, 1);
}
int64_t __vorn_net_read_line_utf32(int32_t fd, void *window, int64_t window_size, int64_t *next, int64_t *pending,
                                   vorn_buffer *builder) {
  return read_line(fd, window, window_size, next, pending, builder, 4);
}

/* count code points of text of code-unit size u as UTF-8, a line feed after them when asked. */
static int64_t write_text(int32_t fd, const void *text, int64_t count, int64_t u, bool line_feed) {
  vorn_bytes bytes = {0};
  int error = vorn_text_utf8(&bytes, text, count, u, 0);
  if (error == 0 && line_feed) error = vorn_bytes_append(&bytes, "\n", 1);
  int64_t result = error != 0 ? -(int64_t)error : __vorn_net_write_all(fd, bytes.data, (int64_t)bytes.length);
  vorn_bytes_free(&bytes);
  return result;
}

int64_t __vorn_net_write_text_utf8(int32_t fd, const void *text) {
  return write_text(fd, text, vorn_terminated_code_points(text, 1), 1, false);
}
int64_t __vorn_net_write_text_utf32(int32_t fd, const void *text) {
  return write_text(fd, text, vorn_terminated_code_points(text, 4), 4, false);
}
int64_t __vorn_net_write_line_utf8(int32_t fd, const void *text) {
  return write_text(fd, text, vorn_terminated_code_points(text, 1), 1, true);
}
int64_t __vorn_net_write_line_utf32(int32_t fd, const void *text) {
  return write_text(fd, text, vorn_terminated_code_points(text, 4), 4, true);
}

/* A dotted IPv4 address or a host name, through the C library's resolver. */
static int64_t resolve4(const char *name, uint32_t *out) {
  struct in_addr dotted;
  if (inet_pton(AF_INET, name, &dotted) == 1) {
    *out = ntohl(dotted.s_addr);
    return 0;
  }
  struct addrinfo hints, *found = NULL;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  int status = getaddrinfo(name, NULL, &hints, &found);
  if (status != 0) {
    if (status == EAI_SYSTEM) return negated(errno);
    if (status == EAI_MEMORY) return -ENOMEM;
    if (status == EAI_AGAIN) return -EAGAIN;
    return -ENOENT; /* no such host, or no IPv4 address for it */
  }
  *out = ntohl(((const struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return 0;
}

static int64_t resolve4_text(const void *name, uint32_t *out, int64_t u) {
  char *text = c_text_of(name, u);
  if (text == NULL) return negated(errno);
  int64_t result = resolve4(text, out);
  free(text);
  return result;
}

int64_t __vorn_net_resolve4_utf8(const void *name, uint32_t *out) { return resolve4_text(name, out, 1); }
int64_t __vorn_net_resolve4_utf32(const void *name, uint32_t *out) { return resolve4_text(name, out, 4); }

/* The local socket address of a path; ENAMETOOLONG when the path does not fit. */
static int ipc_address(const char *path, struct sockaddr_un *a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  size_t length = strlen(path);
  if (length == 0) return EINVAL;
  if (length >= sizeof a->sun_path) return ENAMETOOLONG;
  memcpy(a->sun_path, path, length + 1);
  return 0;
}

/* Waits for a connect that a signal interrupted, then gives its outcome: 0 or an errno value. */
static int connect_finished(int fd) {
  struct pollfd p = {fd, POLLOUT, 0};
  __vorn_task_park_enter();
  int polled;
  while ((polled = poll(&p, 1, -1)) < 0 && errno == EINTR) {
  }
  __vorn_task_park_leave();
  if (polled < 0) return errno;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

/* A connected stream socket of the family at the address: its descriptor or a negated errno. */
static int64_t dial(int family, const struct sockaddr *a, socklen_t size) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return negated(errno);
  __vorn_task_park_enter();
  int error = connect(fd, a, size) == 0 ? 0 : errno;
  __vorn_task_park_leave();
  if (error == EINTR) error = connect_finished(fd);
  if (error != 0) {
    close(fd);
    return negated(error);
  }
  return fd;
}

/* A stream socket of the family bound to the address and listening. */
static int64_t listen_at(int family, const struct sockaddr *a, socklen_t size, int backlog) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return negated(errno);
  if (family == AF_INET) {
    int on = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (bind(fd, a, size) != 0 || listen(fd, backlog > 0 ? backlog : SOMAXCONN) != 0) {
    int error = errno;
    close(fd);
    return negated(error);
  }
  return fd;
}

static int64_t ipc(const void *name, int64_t u, bool listening) {
  char *path = c_text_of(name, u);
  if (path == NULL) return negated(errno);
  struct sockaddr_un a;
  int error = ipc_address(path, &a);
  free(path);
  if (error != 0) return -(int64_t)error;
  return listening ? listen_at(AF_UNIX, (const struct sockaddr *)&a, sizeof a, 0)
                   : dial(AF_UNIX, (const struct sockaddr *)&a, sizeof a);
}

int64_t __vorn_net_listen_ipc_utf8(const void *name) { return ipc(name, 1, true); }
int64_t __vorn_net_listen_ipc_utf32(const void *name) { return ipc(name, 4, true); }
int64_t __vorn_net_dial_ipc_utf8(const void *name) { return ipc(name, 1, false); }
int64_t __vorn_net_dial_ipc_utf32(const void *name) { return ipc(name, 4, false); }

/* ---- The net unit ---- */

VORN_OS_FAILURE_UNIT(__vorn_net_failure_take)

#define BODY VORN_FILES_HIDDEN __attribute__((used))

/* Both encodings' entries of a fallible function. */
#define FALLIBLE_PAIR(name, body)                                                                   \
  VORN_FALLIBLE_ENTRY(net__##name##__utf8, __vorn_net_unit_##body##_utf8, __vorn_net_failure_take) \
  VORN_FALLIBLE_ENTRY(net__##name, __vorn_net_unit_##body##_utf32, __vorn_net_failure_take)
#define FALLIBLE_SHARED(name, body)                                                          \
  VORN_FALLIBLE_ENTRY(net__##name##__utf8, __vorn_net_unit_##body, __vorn_net_failure_take) \
  VORN_FALLIBLE_ENTRY(net__##name, __vorn_net_unit_##body, __vorn_net_failure_take)

/* Both encodings' names of a function that cannot fail: the UTF-8 one an alias of the other. */
#define PLAIN_ALIAS(name) __attribute__((alias("net__" #name)))

static vorn_address loopback(uint16_t port) {
  vorn_address a = {INADDR_LOOPBACK, port};
  return a;
}
vorn_address net__Loopback(uint16_t port) { return loopback(port); }
vorn_address net__Loopback__utf8(uint16_t port) PLAIN_ALIAS(Loopback);

/* A decimal number of at most max without sign or white space, read up to a stop character or the
   end: the position after it, or -1. */
static int64_t read_decimal(const char *text, int64_t at, int64_t length, uint32_t max, uint32_t *value) {
  int64_t start = at;
  uint32_t v = 0;
  while (at < length && text[at] >= '0' && text[at] <= '9') {
    v = v * 10 + (uint32_t)(text[at] - '0');
    if (v > max || at - start >= 5) return -1;
    ++at;
  }
  if (at == start) return -1;
  *value = v;
  return at;
}

/* "a.b.c.d" or "a.b.c.d:port"; the port is 0 without one. */
static bool parse_address(const char *text, int64_t length, vorn_address *result) {
  uint32_t host = 0, part, port = 0;
  int64_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= length || text[at] != '.') return false;
      ++at;
    }
    at = read_decimal(text, at, length, 255, &part);
    if (at < 0) return false;
    host = host << 8 | part;
  }
  if (at < length) {
    if (text[at] != ':') return false;
    at = read_decimal(text, at + 1, length, 65535, &port);
    if (at != length) return false;
  }
  result->host = host;
  result->port = (uint16_t)port;
  return true;
}

static bool parse_address_text(const void *text, int64_t length, vorn_address *result, int64_t u) {
  vorn_bytes bytes = {0};
  bool ok = vorn_text_utf8(&bytes, text, length, u, 1) == 0 && result != NULL &&
            parse_address((const char *)bytes.data, (int64_t)bytes.length, result);
  vorn_bytes_free(&bytes);
  return ok;
}
bool net__ParseAddress(const void *text, int64_t length, vorn_address *result) {
  return parse_address_text(text, length, result, 4);
}
bool net__ParseAddress__utf8(const void *text, int64_t length, vorn_address *result) {
  return parse_address_text(text, length, result, 1);
}

static vorn_address resolve(const void *name, int64_t length, uint16_t port, int64_t u) {
  vorn_address a = {0, port};
  char *text = vorn_path_copy(name, length, u);
  if (text == NULL) {
    fail(errno);
    return a;
  }
  checked(resolve4(text, &a.host));
  free(text);
  return a;
}
BODY vorn_address __vorn_net_unit_resolve_utf8(const void *name, int64_t length, uint16_t port) {
  return resolve(name, length, port, 1);
}
BODY vorn_address __vorn_net_unit_resolve_utf32(const void *name, int64_t length, uint16_t port) {
  return resolve(name, length, port, 4);
}
FALLIBLE_PAIR(Resolve, resolve)

static vorn_string address_text(vorn_address a, int64_t u) {
  char text[32];
  int n = snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a.host >> 24, a.host >> 16 & 255, a.host >> 8 & 255,
                   a.host & 255, (unsigned)a.port);
  return vorn_string_of_bytes((const uint8_t *)text, (size_t)n, u, __vorn_result_head_address());
}
vorn_string net__AddressText(vorn_address a) { return address_text(a, 4); }
vorn_string net__AddressText__utf8(vorn_address a) { return address_text(a, 1); }

static struct sockaddr_in inet_address(vorn_address a) {
  struct sockaddr_in s;
  memset(&s, 0, sizeof s);
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(a.host);
  s.sin_port = htons(a.port);
  return s;
}

BODY vorn_listener __vorn_net_unit_listen_tcp(vorn_address a, int32_t backlog) {
  vorn_listener l = {-1, 0, false};
  struct sockaddr_in s = inet_address(a);
  int64_t fd = checked(listen_at(AF_INET, (const struct sockaddr *)&s, sizeof s, backlog));
  if (fd < 0) return l;
  socklen_t size = sizeof s;
  if (getsockname((int)fd, (struct sockaddr *)&s, &size) != 0) {
    fail(errno);
    close((int)fd);
    return l;
  }
  l.fd = (int32_t)fd;
  l.port = ntohs(s.sin_port);
  l.open = true;
  return l;
}
FALLIBLE_SHARED(ListenTcp, listen_tcp)

uint16_t net__Port(vorn_listener l) { return l.port; }
uint16_t net__Port__utf8(vorn_listener l) PLAIN_ALIAS(Port);

/* A connection freshly made on a descriptor, its window empty. */
static void connection_open(vorn_connection *c, int64_t fd) {
  if (fd < 0) return;
  c->fd = (int32_t)fd;
  c->open = true;
  c->reason = 0;
  c->next = 0;
  c->pending = 0;
}

BODY void __vorn_net_unit_accept(vorn_listener *l, vorn_connection *c) {
  if (l == NULL || !l->open || c == NULL) {
    fail(EBADF);
    return;
  }
  int fd;
  __vorn_task_park_enter();
  while ((fd = accept4(l->fd, NULL, NULL, SOCK_CLOEXEC)) < 0 && errno == EINTR) {
  }
  __vorn_task_park_leave();
  if (fd < 0) {
    fail(errno);
    return;
  }
  connection_open(c, fd);
}
FALLIBLE_SHARED(Accept, accept)

static void dial_at(vorn_address a, vorn_connection *c) {
  if (c == NULL) {
    fail(EFAULT);
    return;
  }
  struct sockaddr_in s = inet_address(a);
  connection_open(c, checked(dial(AF_INET, (const struct sockaddr *)&s, sizeof s)));
}
BODY void __vorn_net_unit_dial_tcp_at(vorn_address a, vorn_connection *c) { dial_at(a, c); }
FALLIBLE_SHARED(DialTcpAt, dial_tcp_at)

static void dial_tcp(const void *host, int64_t length, uint16_t port, vorn_connection *c, int64_t u) {
  vorn_address a = resolve(host, length, port, u);
  if (failure_word == 0) dial_at(a, c);
}
BODY void __vorn_net_unit_dial_tcp_utf8(const void *host, int64_t length, uint16_t port, vorn_connection *c) {
  dial_tcp(host, length, port, c, 1);
}
BODY void __vorn_net_unit_dial_tcp_utf32(const void *host, int64_t length, uint16_t port, vorn_connection *c) {
  dial_tcp(host, length, port, c, 4);
}
FALLIBLE_PAIR(DialTcp, dial_tcp)

/* The std form of a Vorn string: NUL-terminated copy (free it), or NULL having failed. */
static void *std_text(const void *name, int64_t length, int64_t u) {
  int64_t units = name == NULL ? 0 : vorn_text_bytes(name, length, u) / u;
  uint8_t *copy = calloc((size_t)units + 1, (size_t)u);
  if (copy == NULL) {
    fail(ENOMEM);
    return NULL;
  }
  if (units > 0) memcpy(copy, name, (size_t)(units * u));
  /* A path holding U+0000 would name another one. */
  for (int64_t i = 0; i < units; ++i) {
    uint32_t unit = u == 4 ? ((const uint32_t *)copy)[i] : copy[i];
    if (unit == 0) {
      free(copy);
      fail(EINVAL);
      return NULL;
    }
  }
  return copy;
}

static vorn_listener listen_ipc(const void *name, int64_t length, int64_t u) {
  vorn_listener l = {-1, 0, false};
  void *text = std_text(name, length, u);
  if (text == NULL) return l;
  int64_t fd = checked(u == 4 ? __vorn_net_listen_ipc_utf32(text) : __vorn_net_listen_ipc_utf8(text));
  free(text);
  if (fd >= 0) {
    l.fd = (int32_t)fd;
    l.open = true;
  }
  return l;
}
BODY vorn_listener __vorn_net_unit_listen_ipc_utf8(const void *name, int64_t length) {
  return listen_ipc(name, length, 1);
}
BODY vorn_listener __vorn_net_unit_listen_ipc_utf32(const void *name, int64_t length) {
  return listen_ipc(name, length, 4);
}
FALLIBLE_PAIR(ListenIpc, listen_ipc)

static void dial_ipc(const void *name, int64_t length, vorn_connection *c, int64_t u) {
  if (c == NULL) {
    fail(EFAULT);
    return;
  }
  void *text = std_text(name, length, u);
  if (text == NULL) return;
  connection_open(c, checked(u == 4 ? __vorn_net_dial_ipc_utf32(text) : __vorn_net_dial_ipc_utf8(text)));
  free(text);
}
BODY void __vorn_net_unit_dial_ipc_utf8(const void *name, int64_t length, vorn_connection *c) {
  dial_ipc(name, length, c, 1);
}
BODY void __vorn_net_unit_dial_ipc_utf32(const void *name, int64_t length, vorn_connection *c) {
  dial_ipc(name, length, c, 4);
}
FALLIBLE_PAIR(DialIpc, dial_ipc)

bool net__IsOpen(const vorn_connection *c) { return c != NULL && c->open; }
bool net__IsOpen__utf8(const vorn_connection *c) PLAIN_ALIAS(IsOpen);
bool net__IsListening(vorn_listener l) { return l.open; }
bool net__IsListening__utf8(vorn_listener l) PLAIN_ALIAS(IsListening);

/* The descriptor of an open connection, or -1 having failed with Ebadf. */
static int open_fd(const vorn_connection *c) {
  if (c == NULL || !c->open) {
    fail(EBADF);
    return -1;
  }
  return c->fd;
}

/* The connection is closed afterwards even when close reports a failure. */
BODY void __vorn_net_unit_close(vorn_connection *c) {
  int fd = open_fd(c);
  if (fd < 0) return;
  c->open = false;
  c->fd = -1;
  c->next = c->pending = 0;
  if (close(fd) != 0 && errno != EINTR) fail(errno);
}
FALLIBLE_SHARED(Close, close)

static void close_listener(vorn_listener *l) {
  if (l == NULL || !l->open) return;
  (void)close(l->fd);
  l->fd = -1;
  l->open = false;
}
void net__CloseListener(vorn_listener *l) { close_listener(l); }
void net__CloseListener__utf8(vorn_listener *l) PLAIN_ALIAS(CloseListener);

BODY void __vorn_net_unit_shutdown(vorn_connection *c, int32_t mode) {
  static const int how[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
  int fd = open_fd(c);
  if (fd < 0) return;
  if (mode < 0 || mode > 2) {
    fail(EINVAL);
    return;
  }
  if (shutdown(fd, how[mode]) != 0) fail(errno);
}
FALLIBLE_SHARED(Shutdown, shutdown)

/* Bytes arrive by value: on x86-64 on the stack above the return address, whose address the entry
   hands the body; on AArch64 the caller passes the address of its copy already. */
BODY void __vorn_net_unit_write_bytes(vorn_connection *c, const vorn_array *data) {
  int fd = open_fd(c);
  if (fd >= 0 && data->length > 0) checked(__vorn_net_write_all(fd, data->data, data->length));
}
#if defined(__x86_64__)
#define BYTES_ARGUMENT "  lea 8(%rsp), %rsi\n"
#else
#define BYTES_ARGUMENT ""
#endif
VORN_FALLIBLE_ENTRY_WITH(net__WriteBytes__utf8, __vorn_net_unit_write_bytes, __vorn_net_failure_take, BYTES_ARGUMENT)
VORN_FALLIBLE_ENTRY_WITH(net__WriteBytes, __vorn_net_unit_write_bytes, __vorn_net_failure_take, BYTES_ARGUMENT)

/* Up to count bytes (all of them when fully), fewer only at the end of the stream, as Bytes of the
   result region. The storage grows with what arrives, not with the count asked for: a length read
   off the wire cannot make the program reserve gigabytes the peer never sends. */
static vorn_array read_bytes(vorn_connection *c, int64_t count, bool fully) {
  vorn_array a = {NULL, 0, 0, 0};
  int fd = open_fd(c);
  if (fd < 0) return a;
  if (count < 0) {
    fail(EINVAL);
    return a;
  }
  int64_t head = __vorn_result_head_address();
  a.head = head;
  int64_t length = 0;
  while (length < count) {
    int64_t room = length < VORN_WINDOW_SIZE ? VORN_WINDOW_SIZE : length;
    int64_t want = count - length < room ? count - length : room;
    __vorn_dynamic_array_resize(&a, 1, length + want, head, -1, NULL);
    int64_t n = (fully ? __vorn_net_read_fully : __vorn_net_read_some)(fd, (uint8_t *)a.data + length, want, c->window,
                                                                        VORN_WINDOW_SIZE, &c->next, &c->pending);
    if (checked(n) < 0) {
      length = 0;
      break;
    }
    length += n;
    if (!fully || n < want) break;
  }
  a.length = length;
  return a;
}
BODY vorn_array __vorn_net_unit_read_bytes(vorn_connection *c, int64_t count) { return read_bytes(c, count, false); }
BODY vorn_array __vorn_net_unit_read_fully(vorn_connection *c, int64_t count) { return read_bytes(c, count, true); }
FALLIBLE_SHARED(ReadBytes, read_bytes)
FALLIBLE_SHARED(ReadFully, read_fully)

static void write_unit_text(vorn_connection *c, const void *text, int64_t length, int64_t u, bool line_feed) {
  int fd = open_fd(c);
  if (fd >= 0) checked(write_text(fd, text, length, u, line_feed));
}
BODY void __vorn_net_unit_write_text_utf8(vorn_connection *c, const void *text, int64_t length) {
  write_unit_text(c, text, length, 1, false);
}
BODY void __vorn_net_unit_write_text_utf32(vorn_connection *c, const void *text, int64_t length) {
  write_unit_text(c, text, length, 4, false);
}
BODY void __vorn_net_unit_write_line_utf8(vorn_connection *c, const void *text, int64_t length) {
  write_unit_text(c, text, length, 1, true);
}
BODY void __vorn_net_unit_write_line_utf32(vorn_connection *c, const void *text, int64_t length) {
  write_unit_text(c, text, length, 4, true);
}
FALLIBLE_PAIR(WriteText, write_text)
FALLIBLE_PAIR(WriteLine, write_line)

/* The next line without its line feed; at the end of the stream the empty string. */
static vorn_string read_unit_line(vorn_connection *c, int64_t u) {
  vorn_string s = {"", 0};
  int fd = open_fd(c);
  if (fd < 0) return s;
  vorn_bytes line = {0};
  int64_t result = checked(read_line_bytes(fd, c->window, VORN_WINDOW_SIZE, &c->next, &c->pending, &line));
  if (result > 0) s = vorn_string_of_bytes(line.data, line.length, u, __vorn_result_head_address());
  vorn_bytes_free(&line);
  return s;
}
BODY vorn_string __vorn_net_unit_read_line_utf8(vorn_connection *c) { return read_unit_line(c, 1); }
BODY vorn_string __vorn_net_unit_read_line_utf32(vorn_connection *c) { return read_unit_line(c, 4); }
FALLIBLE_PAIR(ReadLine, read_line)

/* The frame that ends a value stream: version, kind and a length field, which a failure frame
   fills with its reason (big-endian, as the value frames' lengths). */
static void write_frame(vorn_connection *c, uint8_t kind, uint32_t field) {
  int fd = open_fd(c);
  if (fd < 0) return;
  uint8_t header[6] = {frame_version, kind, (uint8_t)(field >> 24), (uint8_t)(field >> 16), (uint8_t)(field >> 8),
                       (uint8_t)field};
  checked(__vorn_net_write_all(fd, header, sizeof header));
}
BODY void __vorn_net_unit_write_end(vorn_connection *c) { write_frame(c, frame_end, 0); }
BODY void __vorn_net_unit_write_fail(vorn_connection *c, int32_t reason) {
  write_frame(c, frame_fail, (uint32_t)reason);
}
FALLIBLE_SHARED(WriteEnd, write_end)
FALLIBLE_SHARED(WriteFail, write_fail)

int32_t net__ClosingReason(const vorn_connection *c) { return c == NULL ? 0 : c->reason; }
int32_t net__ClosingReason__utf8(const vorn_connection *c) PLAIN_ALIAS(ClosingReason);
int32_t net__Descriptor(const vorn_connection *c) { return c == NULL || !c->open ? -1 : c->fd; }
int32_t net__Descriptor__utf8(const vorn_connection *c) PLAIN_ALIAS(Descriptor);
int32_t net__ListenerDescriptor(vorn_listener l) { return l.open ? l.fd : -1; }
int32_t net__ListenerDescriptor__utf8(vorn_listener l) PLAIN_ALIAS(ListenerDescriptor);
