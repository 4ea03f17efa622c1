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

/* ---------------------------------------------------------------------------------------------
   Memory: heap cells, regions and their cleanup lists, descriptors and dynamic arrays.

   Calling convention of everything below, as generated code calls it: arguments in order in the
   integer argument registers, scalars widened to 64 bits; aggregates (descriptors) by address.

   Failure position. The functions that take VORN_AT receive the failing call's packed source
   reference (file identifier << 32 | token index, or -1) and the unit's source-context map (or
   NULL) as two trailing arguments, and hand them to __vorn_runtime_failure_report.

   Region heads. A region is named by an int64 head value:
     0                     the program region, released at program end;
     1                     the plain heap: storage lives until its value is released or the program
                           ends;
     any other value       the address of an int64 head variable (of a function's frame, a scope or
                           the result region) holding the top of that region's cleanup list, 0 when
                           the list is empty.
   __vorn_program_head_address() is the program region's own head variable; passing it names the
   program region just as 0 does.

   Cells. Every cell and every storage block the runtime makes is zero-filled and carries a
   16-byte header; the word 16 bytes below a cell is VORN_DEAD_MARKER once the cell is disposed
   through a checked dispose. The runtime keeps its own record of what it made and never reads,
   writes or frees memory it did not make.
   --------------------------------------------------------------------------------------------- */

#define VORN_AT int64_t source_reference, const uint64_t *map /* -1 and NULL when absent */

/* "VornDead": the header word of a disposed cell, shared with the compiler's dispose guards. */
#define VORN_DEAD_MARKER UINT64_C(0x566F726E44656164)
#define VORN_CELL_HEADER_BYTES 16

/* Region head values with a fixed meaning. */
#define VORN_PROGRAM_REGION INT64_C(0)
#define VORN_PLAIN_HEAP INT64_C(1)

/* Failure reasons the memory functions report. */
#define VORN_FAILURE_ALLOCATION 8

/* A dynamic array descriptor: bytes 0 (elements), 8 (element count), 16 (allocated element
   count) and 24 (the region head value the storage belongs to). */
typedef struct {
  void *data;
  int64_t length, capacity, head;
} vorn_array;

/* A dynamic matrix: an array descriptor followed by the column count (byte 32). */
typedef struct {
  void *data;
  int64_t length, capacity, head, columns;
} vorn_matrix;

/* A string buffer: code units, their count and room, the region head (byte 24, as in an array)
   and the number of code points. */
typedef struct {
  void *data;
  int64_t unit_length, unit_capacity, head, rune_length;
} vorn_buffer;

/* A descriptor layout table: six int64 words per run: offset of the first descriptor in the
   value, descriptor count, stride between descriptors, nested start (the run index in the same
   table of the layout of each owned element, -1 when the elements own nothing), nested run count
   and element size (0: the descriptor is a string buffer). */
#define VORN_LAYOUT_RUN_WORDS 6

/* Heap cells and subtree disposal. The _checked forms answer a status instead of trusting the
   caller. */
void *__vorn_new(int64_t size); /* zero-filled, NULL when there is no memory */
void *__vorn_new_checked(int64_t size);
void __vorn_dispose(void *cell);
int64_t __vorn_dispose_checked(void *cell);       /* 0 already disposed, 2 not this heap's, else 1 */
int64_t __vorn_enter_subtree_checked(void *cell); /* 0 entered already (a cycle), 2 disposed, else 1 */

/* Region cells and cleanup lists. */
void *__vorn_region_allocate_cell(int64_t head, int64_t size);
void *__vorn_region_allocate_cell_checked(int64_t head, int64_t size);
void *__vorn_region_allocate_program_cell(int64_t size);
void *__vorn_region_allocate_program_cell_checked(int64_t size);
int64_t __vorn_program_head_address(void);
void __vorn_defer_push_cell(int64_t head, void *cell); /* released at the drain */
void __vorn_defer_push_marker(int64_t head, int64_t marker, VORN_AT);
void __vorn_defer_push_typed(int64_t head, int64_t marker, void *cell);
/* Pops from the top of head's list: owned entries are released and popping goes on; a marker
   answers its marker, a typed entry also puts its cell into *slot; an empty list answers 0. With
   slot NULL the whole list is emptied (markers and typed entries dropped) and 0 answered. */
int64_t __vorn_defer_pop(int64_t head, int64_t *slot);
void __vorn_defer_program(void *cell); /* released at program end */
void __vorn_defer_program_typed(void *cell, void (*procedure)(void *));

/* The result region: per thread. Storage made in it after a mark is freed by a release to that
   mark; marks nest. */
int64_t __vorn_result_head_address(void);
int64_t __vorn_result_mark_position(void);
void __vorn_result_release_to(int64_t mark);

/* Dynamic arrays and matrices. Growth (append, append run, reserve, resize, fit) happens in the
   region the array's head word names; an array without storage whose head word is 0 takes the
   call's head and records it. */
void __vorn_dynamic_array_copy(vorn_array *dest, const vorn_array *src, int64_t esize, int64_t head, VORN_AT);
void __vorn_dynamic_array_append(vorn_array *a, int64_t esize, const void *element, int64_t head, VORN_AT);
void __vorn_dynamic_array_append_run(vorn_array *b, int64_t usize, const void *data, int64_t n, int64_t head,
                                     VORN_AT);
void __vorn_dynamic_array_reserve(vorn_array *a, int64_t esize, int64_t count, int64_t head, VORN_AT);
void __vorn_dynamic_array_resize(vorn_array *a, int64_t esize, int64_t length, int64_t head, VORN_AT);
void __vorn_dynamic_matrix_copy(vorn_matrix *dest, const vorn_matrix *src, int64_t esize, int64_t head, VORN_AT);
void __vorn_dynamic_matrix_resize(vorn_matrix *m, int64_t esize, int64_t rows, int64_t cols, int64_t head,
                                  VORN_AT);
void __vorn_dynamic_array_fit_for_overwrite(vorn_array *dest, int64_t esize, int64_t length, int64_t head,
                                            VORN_AT);
void __vorn_dynamic_array_supersede(vorn_array *dest);
void __vorn_dynamic_array_transfer(vorn_array *dest, const vorn_array *src, int64_t esize, int64_t head,
                                   int64_t source_head, VORN_AT);

/* Scoped variables and descriptor layouts. */
void __vorn_memory_reset(void *address, int64_t size);
void __vorn_descriptors_home(void *value, const int64_t *layout, int64_t runs, int64_t head);
void __vorn_descriptors_home_elements(vorn_array *a, int64_t esize, const int64_t *layout, int64_t runs);
void __vorn_descriptors_release(void *value, const int64_t *layout, int64_t runs);
void __vorn_defer_push_cell_layout(int64_t head, void *cell, const int64_t *layout, int64_t runs);
void __vorn_defer_program_layout(void *cell, const int64_t *layout, int64_t runs);

#endif
