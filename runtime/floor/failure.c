/* The run-time failure report: one line on standard error naming the failed check and, when the
   unit's source-context table knows the failing site, its file, line and column; then the process
   ends with VORN_RUNTIME_FAILURE_EXIT_STATUS. Standard output is flushed first, so that what the
   program printed before the failure is not lost. */
#include <stdio.h>
#include <stdlib.h>

#include "floor/memory.h"
#include "vorn_runtime.h"

static const char *const reason_names[] = {
    "unknown",
    "division_by_zero",
    "signed_arithmetic_overflow",
    "unsigned_arithmetic_wrap",
    "cast_out_of_range",
    "cast_invalid",
    "floating_arithmetic_invalid",
    "floating_arithmetic_overflow",
    "allocation_failure",
    "nil_dereference",
    "double_dispose",
    "use_after_dispose",
    "index_out_of_range",
    "cyclic_ownership",
    "assertion_failed",
    "explicit_panic",
    "map_key_missing",
    "file_read_past_end",
    "file_write_failed",
    "bit_shift_out_of_range",
    "ordinal_out_of_domain",
    "stack_overflow",
    "foreign_pointer_release",
    "tape_misuse",
    "tensor_extent_mismatch",
};

static const char *reason_name(int32_t reason) {
  if (reason < 0 || (size_t)reason >= sizeof reason_names / sizeof reason_names[0]) return reason_names[0];
  return reason_names[reason];
}

/* The map's words: the unit's source path, the number of entries, the entries (token index,
   line, column, file identifier), the number of files and the file paths (identifier f at
   f - 1). */
static void print_site(FILE *out, int64_t source_reference, const uint64_t *map) {
  if (map == NULL) return;
  const char *path = (const char *)(uintptr_t)map[0];
  if (source_reference < 0) {
    if (path != NULL) fprintf(out, " in %s", path);
    return;
  }
  uint64_t file = (uint64_t)source_reference >> 32;
  uint64_t token = (uint64_t)source_reference & 0xffffffffu;
  uint64_t count = map[1];
  const uint64_t *entries = (const uint64_t *)(uintptr_t)map[2];
  for (uint64_t i = 0; entries != NULL && i < count; ++i) {
    const uint64_t *entry = entries + 4 * i;
    if (entry[0] != token || entry[3] != file) continue;
    const char *file_path = path;
    uint64_t files = map[3];
    const uint64_t *file_table = (const uint64_t *)(uintptr_t)map[4];
    if (file_table != NULL && file >= 1 && file - 1 < files) file_path = (const char *)(uintptr_t)file_table[file - 1];
    fprintf(out, " at %s:%llu:%llu", file_path != NULL ? file_path : "<unknown>", (unsigned long long)entry[1],
            (unsigned long long)entry[2]);
    return;
  }
  if (path != NULL) fprintf(out, " in %s", path);
}

static _Noreturn void report(int32_t reason, int64_t source_reference, const uint64_t *map, const char *message) {
  /* A failing run ends without its program-end cleanups. */
  __vorn_process_failing = 1;
  fflush(stdout);
  fprintf(stderr, "runtime failure: %s", reason_name(reason));
  print_site(stderr, source_reference, map);
  if (message != NULL && message[0] != '\0') fprintf(stderr, ": %s", message);
  fputc('\n', stderr);
  fflush(stderr);
  exit(VORN_RUNTIME_FAILURE_EXIT_STATUS);
}

void __vorn_runtime_failure_report(int32_t reason, int64_t source_reference, const uint64_t *map) {
  report(reason, source_reference, map, NULL);
}

void __vorn_runtime_failure_report_message(int32_t reason, int64_t source_reference, const uint64_t *map,
                                           const char *message) {
  report(reason, source_reference, map, message);
}

void __vorn_map_key_missing(void) {
  enum { map_key_missing = 16 };
  report(map_key_missing, -1, NULL, NULL);
}
