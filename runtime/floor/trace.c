/* Failure traces of debug and checked builds: the fail statement seeds a trace with the failing
   function, each propagation adds a hop. Names are the compiler's string literals, which live as
   long as the program, so a frame keeps only their address. */
#include <stdio.h>

#include "floor/memory.h"
#include "floor/text.h"
#include "vorn_runtime.h"

#define VORN_TRACE_FRAMES 64

typedef struct {
  const void *name;
  int64_t name_length;
  int32_t line;
  int32_t unit;
} trace_frame;

typedef struct {
  trace_frame frames[VORN_TRACE_FRAMES];
  int64_t depth; /* every frame recorded, the kept ones and the dropped ones */
} trace_state;

static VORN_THREAD_LOCAL trace_state trace;

static void record(const void *name, int64_t name_length, int32_t line, int32_t u) {
  if (trace.depth < VORN_TRACE_FRAMES) {
    trace_frame *frame = &trace.frames[trace.depth];
    frame->name = name;
    frame->name_length = name_length < 0 ? 0 : name_length;
    frame->line = line;
    frame->unit = u;
  }
  if (trace.depth < INT64_MAX) ++trace.depth;
}

void __vorn_failure_trace_seed(const void *name, int64_t name_length, int32_t line, int32_t u) {
  trace.depth = 0;
  record(name, name_length, line, u);
}

void __vorn_failure_trace_hop(const void *name, int64_t name_length, int32_t line, int32_t u) {
  record(name, name_length, line, u);
}

int64_t __vorn_failure_trace_depth(void) { return trace.depth; }

/* A name as UTF-8: UTF-8 names as their bytes, UTF-32 ones encoded (an invalid unit as U+FFFD). */
static void print_name(FILE *out, const trace_frame *frame) {
  if (frame->name == NULL) return;
  if (frame->unit == 4) {
    const uint32_t *units = frame->name;
    for (int64_t i = 0; i < frame->name_length; ++i) {
      uint8_t bytes[4];
      fwrite(bytes, 1, (size_t)vorn_utf8_encode(units[i], bytes), out);
    }
  } else {
    fwrite(frame->name, 1, (size_t)vorn_utf8_measure(frame->name, frame->name_length), out);
  }
}

void __vorn_failure_trace_print(void) {
  fflush(stdout);
  FILE *out = stderr;
  fputs("failure trace:\n", out);
  int64_t kept = trace.depth < VORN_TRACE_FRAMES ? trace.depth : VORN_TRACE_FRAMES;
  for (int64_t i = 0; i < kept; ++i) {
    fputs("  at ", out);
    print_name(out, &trace.frames[i]);
    fprintf(out, " line %d\n", (int)trace.frames[i].line);
  }
  if (trace.depth > kept) fprintf(out, "  \xE2\x80\xA6 and %lld more\n", (long long)(trace.depth - kept));
  fflush(out);
}
