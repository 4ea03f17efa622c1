/* The std net functions and the net unit, called as generated code calls them, over the loopback
   interface and a local socket in a fresh temporary directory: the std functions as C functions,
   the net unit's as Vorn functions, their failure word read from the failure register. */
#include "floor_test.h"

#include <errno.h>
#include <stdbool.h>
#include <sys/socket.h>
#include <uchar.h>

#include "tests/fallible_call.h"
#include "vorn_runtime.h"

/* The codes of posix.OsError for the errno values met here. */
enum { os_ebadf = 7, os_econnrefused = 29 };

/* Eight bytes in all: fd at 0, port at 4, open at 6 and one byte of padding. That lets a listener
   travel in a single register, which listener_of_word relies on. */
typedef struct {
  int32_t fd;
  uint16_t port;
  bool open;
} listener;

/* Filled in through a pointer by the net unit, so the field order and the window size have to
   match the unit's own record. next and pending keep the state of window from one read to the
   next. */
typedef struct {
  int32_t fd;
  bool open;
  int32_t reason;
  int64_t next, pending;
  uint8_t window[65536];
} connection;

int64_t __vorn_net_resolve4_utf8(const char *name, uint32_t *out);
int64_t __vorn_net_resolve4_utf32(const char32_t *name, uint32_t *out);
int64_t __vorn_net_write_all(int32_t fd, const void *source, int64_t count);
/* The caller owns window, next and pending and hands the same three to every read on a descriptor,
   since bytes received but not yet asked for wait there. The result is a byte count, 0 at the end
   of the stream, or a negated errno. */
int64_t __vorn_net_read_some(int32_t fd, void *target, int64_t count, void *window, int64_t window_size,
                             int64_t *next, int64_t *pending);
int64_t __vorn_net_read_fully(int32_t fd, void *target, int64_t count, void *window, int64_t window_size,
                              int64_t *next, int64_t *pending);
int64_t __vorn_net_read_line_utf8(int32_t fd, void *window, int64_t window_size, int64_t *next, int64_t *pending,
                                  vorn_buffer *builder);
int64_t __vorn_net_read_line_utf32(int32_t fd, void *window, int64_t window_size, int64_t *next, int64_t *pending,
                                   vorn_buffer *builder);
int64_t __vorn_net_write_text_utf32(int32_t fd, const char32_t *text);
int64_t __vorn_net_write_line_utf8(int32_t fd, const char *text);
int64_t __vorn_net_write_line_utf32(int32_t fd, const char32_t *text);
int64_t __vorn_net_listen_ipc_utf8(const char *name);
int64_t __vorn_net_dial_ipc_utf32(const char32_t *name);

void net__ListenTcp(void);
void net__DialTcpAt__utf8(void);
void net__Accept(void);
void net__WriteLine__utf8(void);
void net__ReadLine(void);
void net__Close__utf8(void);
void net__WriteBytes(void);
uint64_t net__Loopback(uint16_t port);
uint16_t net__Port__utf8(listener l);

static listener listener_of_word(uint64_t w) {
  listener l;
  memcpy(&l, &w, sizeof l);
  return l;
}

/* Filled by main before check_std builds its socket path from it. */
static char directory[64];

/* The std functions: a listening local socket, a connection dialled to it, text and bytes each way
   through a window that small reads fill once. */
static void check_std(void) {
  uint32_t host = 0;
  CHECK_EQ_I64(__vorn_net_resolve4_utf8("127.0.0.1", &host), 0);
  CHECK_EQ_I64(host, 0x7f000001);
  CHECK_EQ_I64(__vorn_net_resolve4_utf32(U"10.0.0.9", &host), 0);
  CHECK_EQ_I64(host, 0x0a000009);

  char path[96];
  snprintf(path, sizeof path, "%s/s.sock", directory);
  char32_t wide_path[96];
  /* The bound is inclusive so that the terminator is copied too. Widening byte by byte is right
     only because the path is ASCII. */
  for (size_t i = 0; i <= strlen(path); ++i) wide_path[i] = (unsigned char)path[i];
  /* Has to run before the listen call, while no socket file exists at the path. */
  CHECK_EQ_I64(__vorn_net_dial_ipc_utf32(wide_path), -ENOENT);
  int64_t server = __vorn_net_listen_ipc_utf8(path);
  CHECK(server >= 0);
  CHECK_EQ_I64(__vorn_net_listen_ipc_utf8(path), -EADDRINUSE);
  /* One thread can dial before it accepts, because the kernel completes the connection into the
     listen queue. */
  int64_t client = __vorn_net_dial_ipc_utf32(wide_path);
  CHECK(client >= 0);
  int peer = accept((int)server, NULL, NULL);
  CHECK(peer >= 0);

  CHECK_EQ_I64(__vorn_net_write_line_utf8(peer, "h\xC3\xA9llo"), 7);
  CHECK_EQ_I64(__vorn_net_write_text_utf32(peer, U"w\u00e9"), 3);
  CHECK_EQ_I64(__vorn_net_write_line_utf32(peer, U"!"), 2);
  CHECK_EQ_I64(__vorn_net_write_all(peer, "\x01\x02\x03\x04\x05", 5), 5);
  /* Closing now puts an end of stream after the 17 bytes written, so the later reads finish
     instead of blocking. */
  CHECK_EQ_I64(close(peer), 0);

  /* One byte smaller than the 17 waiting, so a single fill cannot hold the whole stream. */
  uint8_t window[16];
  int64_t next = 0, pending = 0;
  vorn_buffer line = {0};
  CHECK_EQ_I64(__vorn_net_read_line_utf8((int32_t)client, window, sizeof window, &next, &pending, &line), 1);
  /* The newline is dropped from the line; six bytes make five code points. */
  CHECK_EQ_I64(line.unit_length, 6);
  CHECK_EQ_I64(line.rune_length, 5);
  CHECK_BYTES(line.data, "h\xC3\xA9llo", 6);
  vorn_buffer wide = {0};
  /* Two writes come back as one line, since only the newline ends it. The window holds raw bytes,
     so readers of either encoding can share it. */
  CHECK_EQ_I64(__vorn_net_read_line_utf32((int32_t)client, window, sizeof window, &next, &pending, &wide), 1);
  CHECK_EQ_I64(wide.unit_length, 3);
  CHECK_BYTES(wide.data, U"w\u00e9!", 12);
  uint8_t bytes[8] = {0};
  CHECK_EQ_I64(__vorn_net_read_some((int32_t)client, bytes, 2, window, sizeof window, &next, &pending), 2);
  CHECK_BYTES(bytes, "\x01\x02", 2);
  /* Eight are asked for but three remain, and the end of the stream gives a short count, not a
     failure. */
  CHECK_EQ_I64(__vorn_net_read_fully((int32_t)client, bytes, 8, window, sizeof window, &next, &pending), 3);
  CHECK_BYTES(bytes, "\x03\x04\x05", 3);
  CHECK_EQ_I64(__vorn_net_read_some((int32_t)client, bytes, 8, window, sizeof window, &next, &pending), 0);
  CHECK_EQ_I64(__vorn_net_read_line_utf8((int32_t)client, window, sizeof window, &next, &pending, &line), 0);
  CHECK_EQ_I64(__vorn_net_read_some(-1, bytes, 1, window, sizeof window, &next, &pending), -EBADF);
  close((int)client);
  close((int)server);
  /* Closing a local socket leaves its file behind, and main's rmdir needs an empty directory. */
  unlink(path);
}

/* The net unit: a TCP listener on a port the system picks, a connection to it and a line across,
   then the failures a closed connection and a refused dial give. */
static void check_unit(void) {
  /* Static storage keeps two 64 KiB windows off the stack and starts both records zeroed, hence
     not open. */
  static connection client, server;
  int32_t word = -1;
  pair p = vorn_check_fallible_call((const void *)net__ListenTcp, net__Loopback(0), 4, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  listener l = listener_of_word(p.first);
  CHECK(l.open && l.port > 0);
  CHECK_EQ_I64(net__Port__utf8(l), l.port);

  vorn_check_fallible_call((const void *)net__DialTcpAt__utf8, net__Loopback(l.port), (uint64_t)&client, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  vorn_check_fallible_call((const void *)net__Accept, (uint64_t)&l, (uint64_t)&server, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  CHECK(client.open && server.open);
  /* The 3 counts code points, not the four bytes of the UTF-8 text. */
  vorn_check_fallible_call((const void *)net__WriteLine__utf8, (uint64_t)&client, (uint64_t) "h\xC3\xA9!", 3, 0,
                           &word);
  CHECK_EQ_I64(word, 0);
  /* Taken before ReadLine so that the release below gives back the text it returns; the bytes must
     be compared before that. */
  int64_t mark = __vorn_result_mark_position();
  p = vorn_check_fallible_call((const void *)net__ReadLine, (uint64_t)&server, 0, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  CHECK_EQ_I64(p.second, 3);
  CHECK_BYTES((const void *)p.first, U"h\u00e9!", 12);
  __vorn_result_release_to(mark);
#if defined(__aarch64__)
  /* Bytes by value: AArch64 passes the address of the caller's copy. */
  static uint8_t data[3] = {7, 8, 9};
  vorn_array bytes = {data, 3, 3, 0};
  vorn_check_fallible_call((const void *)net__WriteBytes, (uint64_t)&client, (uint64_t)&bytes, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  uint8_t got[3] = {0};
  /* Reading the descriptor directly bypasses server.window. That works because these bytes were
     sent after ReadLine had returned, so none can be sitting in the window. */
  CHECK_EQ_I64(recv(server.fd, got, 3, MSG_WAITALL), 3);
  CHECK_BYTES(got, data, 3);
#endif

  vorn_check_fallible_call((const void *)net__Close__utf8, (uint64_t)&client, 0, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  /* Close clears the flag in the caller's record, and the second Close then reports a bad
     descriptor. */
  CHECK(!client.open);
  vorn_check_fallible_call((const void *)net__Close__utf8, (uint64_t)&client, 0, 0, 0, &word);
  CHECK_EQ_I64(word, OS_ERROR_WORD(os_ebadf));
  vorn_check_fallible_call((const void *)net__Close__utf8, (uint64_t)&server, 0, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  /* With the listener gone nothing serves the port, yet l.port still holds its number, so the dial
     below is refused. */
  close(l.fd);
  vorn_check_fallible_call((const void *)net__DialTcpAt__utf8, net__Loopback(l.port), (uint64_t)&client, 0, 0, &word);
  CHECK_EQ_I64(word, OS_ERROR_WORD(os_econnrefused));
  CHECK(!client.open);
}

int main(void) {
  /* mkdtemp replaces the six trailing X characters in place, so the template must sit in a
     writable array. */
  snprintf(directory, sizeof directory, "/tmp/vorn-net-check-XXXXXX");
  if (mkdtemp(directory) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  check_std();
  check_unit();
  rmdir(directory);
  if (floor_test_failures == 0) printf("net checks passed\n");
  return floor_test_failures == 0 ? 0 : 1;
}
