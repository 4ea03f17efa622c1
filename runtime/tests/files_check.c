/* The standard library's file, directory and process functions, called as generated code calls
   them, in both encodings, on files in a fresh temporary directory: the runtime group as C
   functions, the files unit's functions as Vorn functions, whose failure word comes back in the
   failure register (r11d on x86-64, w15 on AArch64), read here by a small caller in assembly. */
#include "floor_test.h"

#include <errno.h>
#include <stdbool.h>
#include <uchar.h>

#include "tests/fallible_call.h"
#include "vorn_runtime.h"

/* The codes of posix.OsError for the errno values met here. */
enum { os_enoent = 2, os_ebadf = 7 };

/* Sixteen bytes with padding, the same size as a pair, so the two words a files function returns
   can be copied over it: the handle is the first word, mode the low half of the second, open the
   byte after mode. */
typedef struct {
  void *handle;
  int32_t mode;
  bool open;
} file_record;

/* The runtime group. */
void *__vorn_file_open_utf8(const char *path, int64_t mode);
void *__vorn_file_open_utf32(const char32_t *path, int64_t mode);
void __vorn_file_close(void *handle);
int64_t __vorn_file_at_end(void *handle);
int64_t __vorn_file_write(void *handle, const void *source, uint64_t size);
int64_t __vorn_file_read(void *handle, void *target, uint64_t size);
int64_t __vorn_file_write_line_utf8(void *handle, const char *text);
int64_t __vorn_file_write_text_utf32(void *handle, const char32_t *text);
int64_t __vorn_file_read_line_utf8(void *handle, vorn_buffer *builder);
int64_t __vorn_file_read_line_utf32(void *handle, vorn_buffer *builder);
int64_t __vorn_file_read_all_utf32(void *handle, vorn_buffer *builder);
int64_t __vorn_file_seek(void *handle, int64_t offset);
int64_t __vorn_file_tell(void *handle);
int64_t __vorn_file_size(void *handle);
int64_t __vorn_file_rewind(void *handle);
int64_t __vorn_file_erase_utf8(const char *path);
int64_t __vorn_file_rename_utf8(const char *from, const char *to);
void *__vorn_dir_open_utf8(const char *path);
int64_t __vorn_dir_next_utf8(void *handle, vorn_buffer *builder);
void __vorn_dir_close(void *handle);
void *__vorn_file_stdout(void);
_Noreturn void __vorn_file_read_past_end(void);
_Noreturn void __vorn_file_write_failed(void);
vorn_string __vorn_process_program_name_utf8(void);
vorn_string __vorn_process_program_name_utf32(void);
int32_t __vorn_process_arg_count(void);
vorn_string __vorn_process_arg_utf8(int32_t index);

/* The files unit. */
void files__Open__utf8(void);
/* The functions declared without parameters are never called through these types. Only their
   addresses are used, passed to vorn_check_fallible_call, which loads the argument words itself.
   Those from files__IsOpen__utf8 on have real signatures and are called directly, with no failure
   word read. */
void files__Open(void);
void files__Close__utf8(void);
void files__WriteLine(void);
void files__ReadLine__utf8(void);
void files__ReadAllText(void);
void files__Erase__utf8(void);
void files__Size__utf8(void);
bool files__IsOpen__utf8(file_record f);
bool files__Exists(const void *path, int64_t length);
vorn_array files__Entries__utf8(const void *path, int64_t length);
vorn_array files__Directories(const void *path, int64_t length);

/* Filled in by main before any check runs; path_in and the directory listings all read it. */
static char directory[64];

static void path_in(char *out, size_t size, const char *name) { snprintf(out, size, "%s/%s", directory, name); }

/* Writes one file in both encodings, reads it back, renames it and erases it. It has to leave the
   directory empty, because check_files_unit later expects its own file to be the only entry. */
static void check_runtime_group(void) {
  char path[128], moved[128];
  path_in(path, sizeof path, "group.txt");
  path_in(moved, sizeof moved, "moved.txt");
  void *h = __vorn_file_open_utf8(path, 1);
  CHECK(h != NULL);
  /* Written counts are in code points: the text is 6 bytes but 5 code points, and the line end
     adds one. The UTF-32 text below likewise counts 4 while it takes 5 bytes in the file. */
  CHECK_EQ_I64(__vorn_file_write_line_utf8(h, "h\xC3\xA9llo"), 5 + 1);
  CHECK_EQ_I64(__vorn_file_write_text_utf32(h, U"w\u00e9!\n"), 4);
  CHECK_EQ_I64(__vorn_file_write(h, "xyz", 3), 3);
  /* Size and position are in bytes: 7 for the first line with its line end, 5 for the second, 3
     for the raw bytes. */
  CHECK_EQ_I64(__vorn_file_size(h), 7 + 5 + 3);
  CHECK_EQ_I64(__vorn_file_tell(h), 15);
  __vorn_file_close(h);

  h = __vorn_file_open_utf8(path, 0);
  CHECK(h != NULL);
  CHECK_EQ_I64(__vorn_file_at_end(h), 0);
  vorn_buffer line = {0};
  /* A line read returns the bytes consumed, line end included, while the buffer holds the line
     without it: 7 consumed, 6 units and 5 code points kept. The UTF-32 read consumes 5 bytes and
     keeps 3 units of 4 bytes each. */
  CHECK_EQ_I64(__vorn_file_read_line_utf8(h, &line), 7);
  CHECK_EQ_I64(line.unit_length, 6);
  CHECK_EQ_I64(line.rune_length, 5);
  CHECK_BYTES(line.data, "h\xC3\xA9llo", 6);
  vorn_buffer wide = {0};
  CHECK_EQ_I64(__vorn_file_read_line_utf32(h, &wide), 5);
  CHECK_EQ_I64(wide.unit_length, 3);
  CHECK_EQ_I64(wide.rune_length, 3);
  CHECK_BYTES(wide.data, U"w\u00e9!", 12);
  vorn_buffer rest = {0};
  CHECK_EQ_I64(__vorn_file_read_all_utf32(h, &rest), 3);
  CHECK_EQ_I64(rest.rune_length, 3);
  CHECK_EQ_I64(__vorn_file_at_end(h), 1);
  CHECK_EQ_I64(__vorn_file_read_line_utf8(h, &line), 0);
  /* Offset 1 skips the h, so the next two bytes are the two halves of the é. The seek also has to
     work after the reads above have reached the end of the file. */
  CHECK_EQ_I64(__vorn_file_seek(h, 1), 0);
  char bytes[4] = {0};
  CHECK_EQ_I64(__vorn_file_read(h, bytes, 2), 2);
  CHECK_BYTES(bytes, "\xC3\xA9", 2);
  /* Failures here come back as a negated errno value, unlike the open functions, which return NULL
     and leave the code in errno. */
  CHECK_EQ_I64(__vorn_file_seek(h, -1), -EINVAL);
  CHECK_EQ_I64(__vorn_file_rewind(h), 0);
  CHECK_EQ_I64(__vorn_file_tell(h), 0);
  __vorn_file_close(h);

  /* A path the encodings spell alike opens the same file. */
  char32_t wide_path[128];
  size_t n = strlen(path);
  /* The bound includes n so that the terminator is copied too. Widening byte by byte gives valid
     UTF-32 only because the path is ASCII. */
  for (size_t i = 0; i <= n; ++i) wide_path[i] = (unsigned char)path[i];
  h = __vorn_file_open_utf32(wide_path, 0);
  CHECK(h != NULL);
  __vorn_file_close(h);

  CHECK_EQ_I64(__vorn_file_rename_utf8(path, moved), 0);
  errno = 0;
  CHECK(__vorn_file_open_utf8(path, 0) == NULL);
  CHECK_EQ_I64(errno, ENOENT);
  /* The file exists under this name, so the refusal can only come from the mode. */
  CHECK(__vorn_file_open_utf8(moved, 7) == NULL);
  CHECK_EQ_I64(errno, EINVAL);

  void *d = __vorn_dir_open_utf8(directory);
  CHECK(d != NULL);
  vorn_buffer name = {0};
  /* The renamed file is the sole entry reported, so the . and .. entries must be left out; 0 then
     marks the end. */
  CHECK_EQ_I64(__vorn_dir_next_utf8(d, &name), 1);
  CHECK_EQ_I64(name.unit_length, 9);
  CHECK_BYTES(name.data, "moved.txt", 9);
  CHECK_EQ_I64(__vorn_dir_next_utf8(d, &name), 0);
  __vorn_dir_close(d);
  CHECK(__vorn_dir_open_utf8(path) == NULL);

  CHECK_EQ_I64(__vorn_file_erase_utf8(moved), 0);
  CHECK_EQ_I64(__vorn_file_erase_utf8(moved), -ENOENT);
  CHECK(__vorn_file_stdout() == stdout);
}

/* Gives the call the signature CHECK_FAILS_WITH takes. The function called does not return, so
   main cannot call it in line with the other checks. */
static void read_past_end(const void *argument) {
  (void)argument;
  __vorn_file_read_past_end();
}

static void write_failed(const void *argument) {
  (void)argument;
  __vorn_file_write_failed();
}

static uint64_t word_of(const void *p) { return (uint64_t)(uintptr_t)p; }

static void check_files_unit(void) {
  char path[128];
  path_in(path, sizeof path, "unit.txt");
  /* Starts nonzero, so the 0 expected below has to be stored by the call. */
  int32_t word = -1;
  pair made = vorn_check_fallible_call((const void *)files__Open__utf8, word_of(path), strlen(path), 1, 0, &word);
  CHECK_EQ_I64(word, 0);
  file_record f;
  /* Copied rather than cast, since pair and file_record are unrelated types. */
  memcpy(&f, &made, sizeof f);
  CHECK(f.open && f.handle != NULL);
  CHECK_EQ_I64(f.mode, 1);
  CHECK(files__IsOpen__utf8(f));
  /* A UTF-32 line of three code points, then the size of what the file holds. */
  static const char32_t text[] = U"a\u00e9\U0001F600";
  /* The record goes by address, as for the other fallible calls on an open file; the text follows
     as a pointer and a length in code points. */
  vorn_check_fallible_call((const void *)files__WriteLine, word_of(&f), word_of(text), 3, 0, &word);
  CHECK_EQ_I64(word, 0);
  pair size = vorn_check_fallible_call((const void *)files__Size__utf8, word_of(&f), 0, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  CHECK_EQ_I64(size.first, 1 + 2 + 4 + 1);
  vorn_check_fallible_call((const void *)files__Close__utf8, word_of(&f), 0, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  CHECK(!f.open && f.handle == NULL);
  /* A second close fails with Ebadf, and a success after it leaves the register 0 again. */
  vorn_check_fallible_call((const void *)files__Close__utf8, word_of(&f), 0, 0, 0, &word);
  /* The code is the OsError number 7, not the platform's EBADF value, combined with the domain
     word. */
  CHECK_EQ_I64(word, OS_ERROR_WORD(os_ebadf));

  made = vorn_check_fallible_call((const void *)files__Open__utf8, word_of(path), strlen(path), 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  memcpy(&f, &made, sizeof f);
  pair line = vorn_check_fallible_call((const void *)files__ReadLine__utf8, word_of(&f), 0, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  CHECK_EQ_I64(line.second, 3);
  /* The length is 3 code points, but the text is 1 + 2 + 4 = 7 bytes; the eighth byte compared is
     the terminating zero. */
  CHECK_BYTES((const void *)(uintptr_t)line.first, "a\xC3\xA9\xF0\x9F\x98\x80", 8);
  /* Closes the raw handle and leaves f stale, which is harmless only because the next open
     overwrites f. */
  __vorn_file_close(f.handle);

  made = vorn_check_fallible_call((const void *)files__Open__utf8, word_of(path), strlen(path), 0, 0, &word);
  memcpy(&f, &made, sizeof f);
  pair all = vorn_check_fallible_call((const void *)files__ReadAllText, word_of(&f), 0, 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  /* Unlike the line read, this keeps the line end: 4 code points, 16 bytes. */
  CHECK_EQ_I64(all.second, 4);
  CHECK_BYTES((const void *)(uintptr_t)all.first, U"a\u00e9\U0001F600\n", 16);
  __vorn_file_close(f.handle);

  /* Directories by name: the file is an entry and no directory. */
  vorn_array entries = files__Entries__utf8(directory, (int64_t)strlen(directory));
  CHECK_EQ_I64(entries.length, 1);
  if (entries.length == 1) {
    const vorn_string *name = entries.data;
    CHECK_EQ_I64(name->length, 8);
    CHECK_BYTES(name->data, "unit.txt", 8);
  }
  char32_t wide_directory[64];
  size_t n = strlen(directory);
  /* No terminator is copied here, because the length is passed along with the pointer. */
  for (size_t i = 0; i < n; ++i) wide_directory[i] = (unsigned char)directory[i];
  vorn_array directories = files__Directories(wide_directory, (int64_t)n);
  CHECK_EQ_I64(directories.length, 0);
  CHECK(files__Exists(wide_directory, (int64_t)n));

  vorn_check_fallible_call((const void *)files__Erase__utf8, word_of(path), strlen(path), 0, 0, &word);
  CHECK_EQ_I64(word, 0);
  made = vorn_check_fallible_call((const void *)files__Open__utf8, word_of(path), strlen(path), 0, 0, &word);
  CHECK_EQ_I64(word, OS_ERROR_WORD(os_enoent));
  /* The returned words are read even after a failure: the record must come back marked as not
     open. */
  memcpy(&f, &made, sizeof f);
  CHECK(!f.open);
  /* A path holding U+0000 names no file: it is refused, not cut short. */
  static const char32_t nul_path[] = U"a\0b";
  vorn_check_fallible_call((const void *)files__Open, word_of(nul_path), 3, 0, 0, &word);
  /* Only the domain is compared; the low 16 bits, which hold the code, are masked off. */
  CHECK_EQ_I64(word & ~0xFFFF, OS_ERROR_WORD(0));
  CHECK(word != 0);
}

/* The count leaves out the program name, and an index outside the arguments, here argc or -1,
   gives an empty string. Comparing lengths with strlen assumes an ASCII program name. */
static void check_process(int argc, char **argv) {
  CHECK_EQ_I64(__vorn_process_arg_count(), argc - 1);
  vorn_string name = __vorn_process_program_name_utf8();
  CHECK_EQ_I64(name.length, strlen(argv[0]));
  CHECK_BYTES(name.data, argv[0], strlen(argv[0]));
  vorn_string wide = __vorn_process_program_name_utf32();
  CHECK_EQ_I64(wide.length, strlen(argv[0]));
  CHECK_EQ_I64(__vorn_process_arg_utf8(argc).length, 0);
  CHECK_EQ_I64(__vorn_process_arg_utf8(-1).length, 0);
}

int main(int argc, char **argv) {
  __vorn_process_initialize();
  snprintf(directory, sizeof directory, "/tmp/vorn-files-check-XXXXXX");
  /* mkdtemp replaces the X characters in place, so directory holds the real name from here on. */
  if (mkdtemp(directory) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  check_runtime_group();
  check_files_unit();
  check_process(argc, argv);
  CHECK_FAILS_WITH(read_past_end, NULL, "runtime failure: file_read_past_end");
  CHECK_FAILS_WITH(write_failed, NULL, "runtime failure: file_write_failed");
  /* rmdir succeeds only on an empty directory, so a file left behind by a check counts as a
     failure. */
  if (rmdir(directory) != 0) {
    perror("rmdir");
    ++floor_test_failures;
  }
  return floor_test_failures == 0 ? 0 : 1;
}
