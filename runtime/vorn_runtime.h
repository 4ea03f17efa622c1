/* What the standard library and the runtime floor archives share: the entry points that compiled
   programs call and the symbols that the compiler's generated objects define for them. */
#ifndef VORN_RUNTIME_H
#define VORN_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

/* The fixed-arena heap. A program built for the fixed-arena memory class carries a generated
   object with strong definitions of both; the standard library's weak fallbacks (an empty arena)
   stand in everywhere else. */
extern unsigned char __vorn_arena[];
extern const int64_t __vorn_arena_size;

/* The requested stack size in bytes, defined only by a program built with a stack size; the
   floor refers to it weakly. */
extern const int64_t __vorn_stack_request;

/* Called by a program's "main" before anything else runs. */
void __vorn_process_initialize(void);

/* The runtime floor's part of the start-up. */
void __vorn_floor_initialize(void);

/* The arena as the start-up found it: its first byte and its size (0 under the hosted heap). */
unsigned char *__vorn_heap_arena_base(void);
size_t __vorn_heap_arena_bytes(void);

/* Reports a failed run-time check and ends the process. The source reference packs the file
   identifier in its upper 32 bits and the token index in its lower 32 bits (-1: no position); the
   map is the unit's source-context table or NULL. */
_Noreturn void __vorn_runtime_failure_report(int32_t reason, int64_t source_reference, const uint64_t *map);
_Noreturn void __vorn_runtime_failure_report_message(int32_t reason, int64_t source_reference, const uint64_t *map,
                                                     const char *message);

/* The exit status of a process ended by a run-time failure. */
#define VORN_RUNTIME_FAILURE_EXIT_STATUS 2

#endif
