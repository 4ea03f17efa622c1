/* The process library: the program's name and its command-line arguments. The C library hands
   the arguments to every start-up routine of the program's initialization array, so this unit
   keeps them from there; the program's main needs to pass nothing. Arg counts from 0 for the
   first argument after the program's name; an index outside 0 .. ArgCount - 1 gives the empty
   string. */
#include <stdlib.h>
#include <string.h>

#include "stdlib/file_text.h"
#include "vorn_runtime.h"

static int argument_count;
static char **arguments;

static void keep_arguments(int count, char **values, char **environment) {
  (void)environment;
  argument_count = count;
  arguments = values;
}

__attribute__((section(".init_array"), used)) static void (*const keep_arguments_entry)(int, char **, char **) =
    keep_arguments;

/* The text of argv[i] in the encoding of code-unit size u, in the result region (the caller copies
   it); the empty string when there is no such entry. */
static vorn_string argument_text(int i, int64_t u) {
  const char *text = i >= 0 && i < argument_count && arguments != NULL && arguments[i] != NULL ? arguments[i] : "";
  return vorn_string_of_bytes((const uint8_t *)text, strlen(text), u, __vorn_result_head_address());
}

vorn_string __vorn_process_program_name_utf8(void) { return argument_text(0, 1); }
vorn_string __vorn_process_program_name_utf32(void) { return argument_text(0, 4); }

int32_t __vorn_process_arg_count(void) { return argument_count > 0 ? argument_count - 1 : 0; }

static vorn_string argument(int32_t index, int64_t u) {
  if (index < 0 || index >= __vorn_process_arg_count()) return argument_text(-1, u);
  return argument_text(index + 1, u);
}

vorn_string __vorn_process_arg_utf8(int32_t index) { return argument(index, 1); }
vorn_string __vorn_process_arg_utf32(int32_t index) { return argument(index, 4); }
