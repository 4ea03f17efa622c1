/* The files unit of the standard library: a Vorn library whose functions are written here. They
   are called as Vorn functions: a string arrives as two words, its data and its length in code
   points; a File by value as its two words and by address as a pointer; a NameList comes back
   through the hidden result address. A function that fails with posix.OsError leaves its 32-bit
   failure word (0 on success) in r11d on x86-64 and in w15 on AArch64, where no C function can
   put it; so each one is a C body and a small entry in assembly that calls the body, then loads
   the word the body left in a per-thread cell into that register, keeping the body's result
   registers. Each exists under the UTF-8 platform's name (suffix "__utf8") and the UTF-32 one. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <errno.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "stdlib/file_text.h"
#include "stdlib/os_failure.h"
#include "vorn_runtime.h"

/* The File record: the stream, the mode it was opened in, whether it is open. */
typedef struct {
  FILE *handle;
  int32_t mode;
  bool open;
} vorn_file;

enum { mode_read = 0, mode_write = 1, mode_append = 2 };

VORN_OS_FAILURE_UNIT(__vorn_files_failure_take)

#define FALLIBLE_ENTRY(name, body) VORN_FALLIBLE_ENTRY(name, body, __vorn_files_failure_take)

/* Both encodings' entries of a fallible function whose bodies are NAME##_utf8 and NAME##_utf32. */
#define FALLIBLE_PAIR(name, body)                                      \
  FALLIBLE_ENTRY(files__##name##__utf8, __vorn_files_##body##_utf8)    \
  FALLIBLE_ENTRY(files__##name, __vorn_files_##body##_utf32)

/* Both encodings' entries of a fallible function with one body for both. */
#define FALLIBLE_SHARED(name, body)                                    \
  FALLIBLE_ENTRY(files__##name##__utf8, __vorn_files_##body)           \
  FALLIBLE_ENTRY(files__##name, __vorn_files_##body)

#define BODY VORN_FILES_HIDDEN __attribute__((used))

/* The stream of an open File, or NULL after failing with EBADF. */
static FILE *open_stream(const vorn_file *f) {
  if (f == NULL || !f->open || f->handle == NULL) {
    fail(EBADF);
    return NULL;
  }
  return f->handle;
}

/* ---- Open, Exists, IsOpen, Close ---- */

static vorn_file open_file(const void *path, int64_t length, int32_t mode, int64_t u) {
  vorn_file f = {NULL, mode, false};
  static const char *const how[] = {"rb", "wb", "ab"};
  if (mode < mode_read || mode > mode_append) {
    fail(EINVAL);
    return f;
  }
  char *c_path = vorn_path_copy(path, length, u);
  if (c_path == NULL) {
    fail(errno);
    return f;
  }
  f.handle = fopen(c_path, how[mode]);
  int error = errno;
  free(c_path);
  if (f.handle == NULL) {
    fail(error);
    return f;
  }
  f.open = true;
  return f;
}

BODY vorn_file __vorn_files_open_utf8(const void *path, int64_t length, int32_t mode) {
  return open_file(path, length, mode, 1);
}
BODY vorn_file __vorn_files_open_utf32(const void *path, int64_t length, int32_t mode) {
  return open_file(path, length, mode, 4);
}
FALLIBLE_PAIR(Open, open)

/* Whether anything (a file, a directory, ...) exists at the path. */
static bool exists(const void *path, int64_t length, int64_t u) {
  char *c_path = vorn_path_copy(path, length, u);
  if (c_path == NULL) return false;
  struct stat status;
  bool found = stat(c_path, &status) == 0;
  free(c_path);
  return found;
}

bool files__Exists__utf8(const void *path, int64_t length) { return exists(path, length, 1); }
bool files__Exists(const void *path, int64_t length) { return exists(path, length, 4); }

static bool is_open(vorn_file f) { return f.open && f.handle != NULL; }
bool files__IsOpen__utf8(vorn_file f) { return is_open(f); }
bool files__IsOpen(vorn_file f) { return is_open(f); }

/* The File is closed afterwards even when the stream reports a failure of its last write. */
BODY void __vorn_files_close(vorn_file *f) {
  FILE *stream = open_stream(f);
  if (stream == NULL) return;
  f->handle = NULL;
  f->open = false;
  if (fclose(stream) != 0) fail(errno);
}
FALLIBLE_SHARED(Close, close)

BODY void __vorn_files_flush(vorn_file *f) {
  FILE *stream = open_stream(f);
  if (stream != NULL) checked(__vorn_file_flush(stream));
}
FALLIBLE_SHARED(Flush, flush)

/* At its end, or not open. */
static bool at_end(vorn_file *f) { return f == NULL || !is_open(*f) || __vorn_file_at_end(f->handle) != 0; }
bool files__AtEnd__utf8(vorn_file *f) { return at_end(f); }
bool files__AtEnd(vorn_file *f) { return at_end(f); }

/* ---- Text ---- */

static void write_text(vorn_file *f, const void *text, int64_t length, int64_t u, int line_feed) {
  FILE *stream = open_stream(f);
  if (stream == NULL) return;
  vorn_bytes bytes = {0};
  int error = vorn_text_utf8(&bytes, text, length, u, 0);
  if (error == 0) error = vorn_stream_write(stream, bytes.data, bytes.length, line_feed);
  vorn_bytes_free(&bytes);
  if (error != 0) fail(error);
}

BODY void __vorn_files_write_text_utf8(vorn_file *f, const void *text, int64_t length) {
  write_text(f, text, length, 1, 0);
}
BODY void __vorn_files_write_text_utf32(vorn_file *f, const void *text, int64_t length) {
  write_text(f, text, length, 4, 0);
}
FALLIBLE_PAIR(WriteText, write_text)

BODY void __vorn_files_write_line_utf8(vorn_file *f, const void *text, int64_t length) {
  write_text(f, text, length, 1, 1);
}
BODY void __vorn_files_write_line_utf32(vorn_file *f, const void *text, int64_t length) {
  write_text(f, text, length, 4, 1);
}
FALLIBLE_PAIR(WriteLine, write_line)

static const vorn_string empty_string = {"", 0};

/* The next line without its line feed. Asking for a line at the end of the file is a read past
   its end, which stops the program, as an index past the end of an array does: an empty string
   would read as an empty line. */
static vorn_string read_line(vorn_file *f, int64_t u) {
  FILE *stream = open_stream(f);
  if (stream == NULL) return empty_string;
  vorn_bytes line = {0};
  int ended;
  int error = vorn_stream_read_line(stream, &line, &ended);
  if (error != 0) {
    vorn_bytes_free(&line);
    fail(error);
    return empty_string;
  }
  if (ended) {
    vorn_bytes_free(&line);
    __vorn_file_read_past_end();
  }
  vorn_string s = vorn_string_of_bytes(line.data, line.length, u, __vorn_result_head_address());
  vorn_bytes_free(&line);
  return s;
}

BODY vorn_string __vorn_files_read_line_utf8(vorn_file *f) { return read_line(f, 1); }
BODY vorn_string __vorn_files_read_line_utf32(vorn_file *f) { return read_line(f, 4); }
FALLIBLE_PAIR(ReadLine, read_line)

/* The rest of the file; the empty string at its end. */
static vorn_string read_all(vorn_file *f, int64_t u) {
  FILE *stream = open_stream(f);
  if (stream == NULL) return empty_string;
  vorn_bytes text = {0};
  int error = vorn_stream_read_all(stream, &text);
  vorn_string s = empty_string;
  if (error != 0)
    fail(error);
  else
    s = vorn_string_of_bytes(text.data, text.length, u, __vorn_result_head_address());
  vorn_bytes_free(&text);
  return s;
}

BODY vorn_string __vorn_files_read_all_utf8(vorn_file *f) { return read_all(f, 1); }
BODY vorn_string __vorn_files_read_all_utf32(vorn_file *f) { return read_all(f, 4); }
FALLIBLE_PAIR(ReadAllText, read_all)

/* ---- Positions ---- */

/* A runtime-group function applied to the stream of an open File: its answer, or 0 after
   failing with the error it reports. */
static int64_t on_stream(vorn_file *f, int64_t (*operation)(void *, int64_t), int64_t argument) {
  FILE *stream = open_stream(f);
  if (stream == NULL) return 0;
  int64_t result = checked(operation(stream, argument));
  return result < 0 ? 0 : result;
}

static int64_t tell(void *stream, int64_t unused) { return (void)unused, __vorn_file_tell(stream); }
static int64_t size(void *stream, int64_t unused) { return (void)unused, __vorn_file_size(stream); }
static int64_t rewind_stream(void *stream, int64_t unused) { return (void)unused, __vorn_file_rewind(stream); }

BODY void __vorn_files_seek(vorn_file *f, int64_t offset) { on_stream(f, __vorn_file_seek, offset); }
FALLIBLE_SHARED(Seek, seek)
BODY int64_t __vorn_files_position(vorn_file *f) { return on_stream(f, tell, 0); }
FALLIBLE_SHARED(Position, position)
BODY int64_t __vorn_files_size(vorn_file *f) { return on_stream(f, size, 0); }
FALLIBLE_SHARED(Size, size)
BODY void __vorn_files_rewind(vorn_file *f) { on_stream(f, rewind_stream, 0); }
FALLIBLE_SHARED(Rewind, rewind)

/* ---- Paths ---- */

static void erase(const void *path, int64_t length, int64_t u) {
  char *c_path = vorn_path_copy(path, length, u);
  if (c_path == NULL) {
    fail(errno);
    return;
  }
  if (remove(c_path) != 0) fail(errno);
  free(c_path);
}

BODY void __vorn_files_erase_utf8(const void *path, int64_t length) { erase(path, length, 1); }
BODY void __vorn_files_erase_utf32(const void *path, int64_t length) { erase(path, length, 4); }
FALLIBLE_PAIR(Erase, erase)

static void rename_path(const void *source, int64_t source_length, const void *target, int64_t target_length,
                        int64_t u) {
  char *c_source = vorn_path_copy(source, source_length, u);
  if (c_source == NULL) {
    fail(errno);
    return;
  }
  char *c_target = vorn_path_copy(target, target_length, u);
  if (c_target == NULL)
    fail(errno);
  else if (rename(c_source, c_target) != 0)
    fail(errno);
  free(c_source);
  free(c_target);
}

BODY void __vorn_files_rename_utf8(const void *source, int64_t source_length, const void *target,
                                   int64_t target_length) {
  rename_path(source, source_length, target, target_length, 1);
}
BODY void __vorn_files_rename_utf32(const void *source, int64_t source_length, const void *target,
                                    int64_t target_length) {
  rename_path(source, source_length, target, target_length, 4);
}
FALLIBLE_PAIR(Rename, rename)

/* ---- The standard streams ---- */

static vorn_file standard(FILE *stream, int32_t mode) {
  vorn_file f = {stream, mode, stream != NULL};
  return f;
}

vorn_file files__StdIn__utf8(void) { return standard(stdin, mode_read); }
vorn_file files__StdIn(void) { return standard(stdin, mode_read); }
vorn_file files__StdOut__utf8(void) { return standard(stdout, mode_write); }
vorn_file files__StdOut(void) { return standard(stdout, mode_write); }
vorn_file files__StdErr__utf8(void) { return standard(stderr, mode_write); }
vorn_file files__StdErr(void) { return standard(stderr, mode_write); }

/* ---- Directories ---- */

static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* The names in a directory, "." and ".." left out, in byte order so that a listing does not
   depend on the file system's order; only the subdirectories when asked. The list and its
   strings live in the result region: the caller takes them over. */
static vorn_array names(const void *path, int64_t length, int64_t u, bool directories_only) {
  vorn_array list = {NULL, 0, 0, 0};
  char *c_path = vorn_path_copy(path, length, u);
  if (c_path == NULL) {
    fail(errno);
    return list;
  }
  DIR *directory = opendir(c_path);
  if (directory == NULL) {
    fail(errno);
    free(c_path);
    return list;
  }
  char **found = NULL;
  size_t count = 0, room = 0;
  int error = 0;
  for (;;) {
    errno = 0;
    struct dirent *entry = readdir(directory);
    if (entry == NULL) {
      error = errno;
      break;
    }
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (directories_only) {
      size_t path_bytes = strlen(c_path), name_bytes = strlen(entry->d_name);
      char *full = malloc(path_bytes + name_bytes + 2);
      if (full == NULL) {
        error = ENOMEM;
        break;
      }
      memcpy(full, c_path, path_bytes);
      full[path_bytes] = '/';
      memcpy(full + path_bytes + 1, entry->d_name, name_bytes + 1);
      struct stat status;
      bool is_directory = stat(full, &status) == 0 && S_ISDIR(status.st_mode);
      free(full);
      if (!is_directory) continue;
    }
    if (count == room) {
      size_t grown_room = room > 0 ? room * 2 : 16;
      char **grown = realloc(found, grown_room * sizeof(char *));
      if (grown == NULL) {
        error = ENOMEM;
        break;
      }
      found = grown;
      room = grown_room;
    }
    found[count] = strdup(entry->d_name);
    if (found[count] == NULL) {
      error = ENOMEM;
      break;
    }
    ++count;
  }
  closedir(directory);
  free(c_path);
  if (error != 0) {
    fail(error);
  } else {
    if (count > 0) qsort(found, count, sizeof(char *), by_name);
    int64_t head = __vorn_result_head_address();
    list.head = head;
    for (size_t i = 0; i < count; ++i) {
      vorn_string name = vorn_string_of_bytes((const uint8_t *)found[i], strlen(found[i]), u, head);
      __vorn_dynamic_array_append(&list, (int64_t)sizeof name, &name, head, -1, NULL);
    }
  }
  for (size_t i = 0; i < count; ++i) free(found[i]);
  free(found);
  return list;
}

BODY vorn_array __vorn_files_entries_utf8(const void *path, int64_t length) { return names(path, length, 1, false); }
BODY vorn_array __vorn_files_entries_utf32(const void *path, int64_t length) { return names(path, length, 4, false); }
FALLIBLE_PAIR(Entries, entries)

BODY vorn_array __vorn_files_directories_utf8(const void *path, int64_t length) {
  return names(path, length, 1, true);
}
BODY vorn_array __vorn_files_directories_utf32(const void *path, int64_t length) {
  return names(path, length, 4, true);
}
FALLIBLE_PAIR(Directories, directories)
