/* The file and directory functions of the standard library's runtime group, called by generated
   code as C functions: a string argument arrives as its NUL-terminated data in the encoding's code
   units, a builder as the address of a string buffer. A handle is the C library's stream or
   directory stream. Failures follow the C conventions the contract declares for them: the
   openers answer NULL with errno set, the rest a negated errno value. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "stdlib/file_text.h"
#include "vorn_runtime.h"

/* The run-time failure reasons of the file functions. */
enum { file_read_past_end = 17, file_write_failed = 18 };

/* The modes of the files unit's FileMode, in its order. */
static const char *stream_mode(int64_t mode) {
  switch (mode) {
    case 0: return "rb";
    case 1: return "wb";
    case 2: return "ab";
    default: return NULL;
  }
}

static int64_t negated(int error) { return error != 0 ? -(int64_t)error : -(int64_t)EIO; }

static void *open_path(const void *path, int64_t mode, int64_t u) {
  const char *how = stream_mode(mode);
  if (how == NULL) {
    errno = EINVAL;
    return NULL;
  }
  char *c_path = vorn_path_copy(path, vorn_terminated_code_points(path, u), u);
  if (c_path == NULL) return NULL;
  FILE *stream = fopen(c_path, how);
  int error = errno;
  free(c_path);
  errno = error;
  return stream;
}

void *__vorn_file_open_utf8(const char *path, int64_t mode) { return open_path(path, mode, 1); }
void *__vorn_file_open_utf32(const uint32_t *path, int64_t mode) { return open_path(path, mode, 4); }

void __vorn_file_close(void *handle) {
  if (handle != NULL) fclose(handle);
}

int64_t __vorn_file_flush(void *handle) {
  if (handle == NULL) return -EBADF;
  return fflush(handle) == 0 ? 0 : negated(errno);
}

/* Looks one byte ahead, so a stream whose last byte was read is at its end before a read fails. */
int64_t __vorn_file_at_end(void *handle) {
  if (handle == NULL) return 1;
  int c = getc(handle);
  if (c == EOF) return 1;
  ungetc(c, handle);
  return 0;
}

int64_t __vorn_file_read(void *handle, void *target, uint64_t size) {
  if (handle == NULL) return -EBADF;
  errno = 0;
  size_t got = fread(target, 1, size, handle);
  if (got < size && ferror(handle)) return negated(errno);
  return (int64_t)got;
}

int64_t __vorn_file_write(void *handle, const void *source, uint64_t size) {
  if (handle == NULL) return -EBADF;
  errno = 0;
  size_t put = fwrite(source, 1, size, handle);
  if (put < size) return negated(errno);
  return (int64_t)put;
}

/* A line without its line feed, appended to the builder: the number of bytes taken from the
   stream (0 at its end), or a negated errno value. */
static int64_t read_line(void *handle, vorn_buffer *builder, int64_t u) {
  vorn_bytes line = {0};
  int ended;
  int error = vorn_stream_read_line(handle, &line, &ended);
  if (error == 0 && !ended) error = vorn_buffer_append_bytes(builder, line.data, line.length, u);
  int64_t taken = (int64_t)line.length + 1;
  vorn_bytes_free(&line);
  if (error != 0) return -(int64_t)error;
  return ended ? 0 : taken;
}

int64_t __vorn_file_read_line_utf8(void *handle, vorn_buffer *builder) { return read_line(handle, builder, 1); }
int64_t __vorn_file_read_line_utf32(void *handle, vorn_buffer *builder) { return read_line(handle, builder, 4); }

/* The rest of the stream appended to the builder: the number of bytes read, or a negated errno. */
static int64_t read_all(void *handle, vorn_buffer *builder, int64_t u) {
  vorn_bytes text = {0};
  int error = vorn_stream_read_all(handle, &text);
  if (error == 0) error = vorn_buffer_append_bytes(builder, text.data, text.length, u);
  int64_t read = (int64_t)text.length;
  vorn_bytes_free(&text);
  return error != 0 ? -(int64_t)error : read;
}

int64_t __vorn_file_read_all_utf8(void *handle, vorn_buffer *builder) { return read_all(handle, builder, 1); }
int64_t __vorn_file_read_all_utf32(void *handle, vorn_buffer *builder) { return read_all(handle, builder, 4); }

/* Text written as UTF-8: the number of code points written (with the line feed), or a negated
   errno value. */
static int64_t write_text(void *handle, const void *text, int64_t u, int line_feed) {
  if (handle == NULL) return -EBADF;
  int64_t count = vorn_terminated_code_points(text, u);
  vorn_bytes bytes = {0};
  int error = vorn_text_utf8(&bytes, text, count, u, 0);
  if (error == 0) error = vorn_stream_write(handle, bytes.data, bytes.length, line_feed);
  vorn_bytes_free(&bytes);
  return error != 0 ? -(int64_t)error : count + line_feed;
}

int64_t __vorn_file_write_text_utf8(void *handle, const char *text) { return write_text(handle, text, 1, 0); }
int64_t __vorn_file_write_text_utf32(void *handle, const uint32_t *text) { return write_text(handle, text, 4, 0); }
int64_t __vorn_file_write_line_utf8(void *handle, const char *text) { return write_text(handle, text, 1, 1); }
int64_t __vorn_file_write_line_utf32(void *handle, const uint32_t *text) { return write_text(handle, text, 4, 1); }

void *__vorn_file_stdin(void) { return stdin; }
void *__vorn_file_stdout(void) { return stdout; }
void *__vorn_file_stderr(void) { return stderr; }

_Noreturn void __vorn_file_read_past_end(void) {
  __vorn_runtime_failure_report_message(file_read_past_end, -1, NULL, "a read past the end of a file");
}

_Noreturn void __vorn_file_write_failed(void) {
  __vorn_runtime_failure_report_message(file_write_failed, -1, NULL, "a write to a file failed");
}

int64_t __vorn_file_seek(void *handle, int64_t offset) {
  if (handle == NULL) return -EBADF;
  if (offset < 0) return -EINVAL;
  return fseeko(handle, (off_t)offset, SEEK_SET) == 0 ? 0 : negated(errno);
}

int64_t __vorn_file_tell(void *handle) {
  if (handle == NULL) return -EBADF;
  off_t at = ftello(handle);
  return at < 0 ? negated(errno) : (int64_t)at;
}

/* The size of what the file holds, data still buffered for writing included. */
int64_t __vorn_file_size(void *handle) {
  if (handle == NULL) return -EBADF;
  if (fflush(handle) != 0) return negated(errno);
  struct stat status;
  if (fstat(fileno(handle), &status) != 0) return negated(errno);
  return (int64_t)status.st_size;
}

int64_t __vorn_file_rewind(void *handle) {
  if (handle == NULL) return -EBADF;
  return fseeko(handle, 0, SEEK_SET) == 0 ? 0 : negated(errno);
}

static int64_t erase(const void *path, int64_t u) {
  char *c_path = vorn_path_copy(path, vorn_terminated_code_points(path, u), u);
  if (c_path == NULL) return negated(errno);
  int64_t result = remove(c_path) == 0 ? 0 : negated(errno);
  free(c_path);
  return result;
}

int64_t __vorn_file_erase_utf8(const char *path) { return erase(path, 1); }
int64_t __vorn_file_erase_utf32(const uint32_t *path) { return erase(path, 4); }

static int64_t rename_path(const void *from, const void *to, int64_t u) {
  char *c_from = vorn_path_copy(from, vorn_terminated_code_points(from, u), u);
  if (c_from == NULL) return negated(errno);
  char *c_to = vorn_path_copy(to, vorn_terminated_code_points(to, u), u);
  if (c_to == NULL) {
    int error = errno;
    free(c_from);
    return negated(error);
  }
  int64_t result = rename(c_from, c_to) == 0 ? 0 : negated(errno);
  free(c_from);
  free(c_to);
  return result;
}

int64_t __vorn_file_rename_utf8(const char *from, const char *to) { return rename_path(from, to, 1); }
int64_t __vorn_file_rename_utf32(const uint32_t *from, const uint32_t *to) { return rename_path(from, to, 4); }

static void *open_directory(const void *path, int64_t u) {
  char *c_path = vorn_path_copy(path, vorn_terminated_code_points(path, u), u);
  if (c_path == NULL) return NULL;
  DIR *directory = opendir(c_path);
  int error = errno;
  free(c_path);
  errno = error;
  return directory;
}

void *__vorn_dir_open_utf8(const char *path) { return open_directory(path, 1); }
void *__vorn_dir_open_utf32(const uint32_t *path) { return open_directory(path, 4); }

/* The next entry's name, "." and ".." skipped, appended to the builder: 1, 0 after the last
   entry, or a negated errno value. */
static int64_t next_entry(void *handle, vorn_buffer *builder, int64_t u) {
  if (handle == NULL) return -EBADF;
  for (;;) {
    errno = 0;
    struct dirent *entry = readdir(handle);
    if (entry == NULL) return errno != 0 ? -(int64_t)errno : 0;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    int error = vorn_buffer_append_bytes(builder, (const uint8_t *)entry->d_name, strlen(entry->d_name), u);
    return error != 0 ? -(int64_t)error : 1;
  }
}

int64_t __vorn_dir_next_utf8(void *handle, vorn_buffer *builder) { return next_entry(handle, builder, 1); }
int64_t __vorn_dir_next_utf32(void *handle, vorn_buffer *builder) { return next_entry(handle, builder, 4); }

void __vorn_dir_close(void *handle) {
  if (handle != NULL) closedir(handle);
}
