/* What the standard library and the runtime floor archives share: the entry points that compiled
   programs call and the symbols that the compiler's generated objects define for them. */
#ifndef VORN_RUNTIME_H
#define VORN_RUNTIME_H

#include <stdbool.h>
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

/* The failure reason of a frame chain deeper than its thread's stack. */
#define VORN_FAILURE_STACK_OVERFLOW 21
/* Makes a fault in the guard region below a thread's stack the run-time failure stack_overflow:
   installs the fault handlers and prepares the main thread (the start-up calls it). */
void __vorn_stack_guard_initialize(void);
/* The same for a thread the runtime starts later: called first on the new thread, it gives the
   thread its own alternate signal stack (released when the thread ends) and records the thread's
   guard region. Answers 0 when the thread could not be prepared; its overflow then still ends the
   program with SIGSEGV. */
int __vorn_stack_guard_thread_initialize(void);

/* The arena as the start-up found it: its first byte and its size (0 under the hosted heap). */
unsigned char *__vorn_heap_arena_base(void);
size_t __vorn_heap_arena_bytes(void);

/* Reports a failed run-time check and ends the process. The source reference packs the file
   identifier in its upper 32 bits and the token index in its lower 32 bits (-1: no position); the
   map is the unit's source-context table or NULL. */
_Noreturn void __vorn_runtime_failure_report(int32_t reason, int64_t source_reference, const uint64_t *map);
/* The failure word of posix.OsError with code 0: the system libraries' error domains take the
   first contract domain ids, so the domain is 0x4000 in every build. A failure's code is the
   position of its literal in the domain's list (Unknown 0, Eperm 1, Enoent 2, ..., Ebadf 7, ...). */
#define VORN_OS_ERROR_DOMAIN_WORD ((int32_t)(0x4000 << 16))
/* The code of an errno value in posix.OsError; 0 (Unknown) for a value the domain does not name. */
int32_t __vorn_os_error_code(int error);
/* A map asked for a key it lacks (the maps unit's Get). */
_Noreturn void __vorn_map_key_missing(void);
_Noreturn void __vorn_runtime_failure_report_message(int32_t reason, int64_t source_reference, const uint64_t *map,
                                                     const char *message);

/* The frame pointer of the program's outermost function (null until it is recorded); an 8-byte
   cell that the runtime unit's static-link routines reach through the global offset table. */
extern void *__vorn_root_frame;

/* The number of task carriers a multicore program asked for at start-up (1 until it asks); 0
   asks for one per online processor, and any other count below 1 is taken as 1. The single-core
   floors keep one carrier whatever is asked. */
void __vorn_task_carriers_configure(int64_t count);
extern int64_t __vorn_task_carrier_count;

/* ---------------------------------------------------------------------------------------------
   Tasks. A task scope record is eight int64 words in the owning frame, zeroed by the generated
   code at block entry; what they hold is the runtime's. A packed argument record is word 0 =
   (argument count * 8) | (gathered count << 32), one word per argument, then a (position, size)
   pair per gathered argument, whose word is the address of a snapshot of that many bytes.

   A thread runs program code only while it holds a carrier token; the calls marked "suspends"
   may hand the token on, first come first served. A spawned entry is called with the scheduling
   frame as its frame pointer, a static-link operand of 0 and the address of its copied argument
   words as its first argument; it leaves its failure word in its failure register.
   --------------------------------------------------------------------------------------------- */
void __vorn_task_spawn(void *entry, const int64_t *record, int64_t *scope, void *frame);
void __vorn_task_yield(void);                     /* suspends */
void __vorn_task_safepoint(void);                 /* suspends, except inside a synchronized mark */
void __vorn_task_scope_set_owner(int64_t *scope); /* makes the scope's state */
void __vorn_task_own_scope(int64_t *scope);       /* a task body's scope, under its spawn scope */
void __vorn_task_scope_drain(int64_t *scope);     /* suspends until the children have ended */
void __vorn_task_scope_cancel(int64_t *scope);    /* cancels the children and their descendants */
void __vorn_task_scope_settle(int64_t *scope);    /* ends a round; the timed-out answer stays */
/* 1 when the caller is cancelled, 2 once per failure latched in the scope (which may be null),
   else 0. */
int32_t __vorn_task_scope_take(int64_t *scope);
int32_t __vorn_task_scope_take_error(int64_t *scope); /* the latched failure word, once; 0 when none */
bool __vorn_task_cancelled(void);
void __vorn_task_scope_deadline(int64_t *scope, int64_t budget_ms); /* a budget <= 0 fires at once */
bool __vorn_task_scope_timed_out(int64_t *scope);
/* The readers-writer lock of a scope's shared cells (a null scope: the process's), re-entrant for
   its holder; a write request from a holder of only the read lock is a run-time failure. Waiting
   suspends. The single-core floors count the marks alone. */
void __vorn_task_scope_lock_acquire(int64_t *scope, int64_t write);
void __vorn_task_scope_lock_release(int64_t *scope);
/* Around a blocking call: its token is given back while it waits and taken again after, errno
   kept. */
void __vorn_task_park_enter(void);
void __vorn_task_park_leave(void);
/* The program's clock: monotonic milliseconds since it started. */
int64_t __vorn_task_now_millis(void);

/* ---------------------------------------------------------------------------------------------
   Generators and channels. A handle names an instance of a stackful generator or a channel; 0
   names none. The packed argument words of an open are word 0 = (argument count * 8) |
   (gathered count << 32), word 1 = the element size, one word per argument, then a (position,
   size) pair per gathered argument. A body is entered like a scheduled task, with the argument
   words from word 2; it emits through the slot of __vorn_generator_current_slot, and the delivery
   after an emit answers 1 once its instance or channel is being closed.
   --------------------------------------------------------------------------------------------- */
void *__vorn_generator_open(void *entry, const int64_t *words, void *frame); /* starts nothing */
void *__vorn_generator_slot(void *handle); /* a channel's: the calling thread's own */
void *__vorn_generator_current_slot(void);
/* Non-zero with an element in the slot; 0 once the stream has ended. Suspends. */
int64_t __vorn_generator_pull(void *handle);
void __vorn_generator_emit(void); /* suspends until the next pull, or until the element is taken */
void __vorn_generator_close(void *handle); /* suspends until the body or the producers have ended */
int32_t __vorn_generator_channel(void *handle); /* the failure word kept, 0 when none */
/* Runs the instance as a producer task into a new channel of buffer elements (a hand-over at 0
   or less); with the fail flag, the first producer failure becomes the channel's failure word. */
void *__vorn_channel_start(void *instance, int64_t buffer, int64_t element_bytes, int64_t fail_flag);
void __vorn_channel_attach(void *channel, void *instance, int64_t fail_flag); /* a further producer */
/* One round over the words [count, handle...]: the index of the first ready arm, its element in
   its slot; -1 when every arm has ended, -2 when none is ready yet. */
int64_t __vorn_select_round(const int64_t *words);
/* For tests: the instances and channels not closed yet. */
int64_t __vorn_generator_live_count(void);

/* The descriptor calls the posix and linux libraries bind to the task runtime, and the system
   library entries without a C library function of their own. Each returns what the C library call
   returns and leaves errno as it set it; those that may wait park the calling task meanwhile. */
int32_t __vorn_task_open(const char *path, int32_t flags, ...);
int32_t __vorn_task_openat(int32_t dirfd, const char *path, int32_t flags, ...);
int32_t __vorn_task_socket(int32_t domain, int32_t type, int32_t protocol);
int32_t __vorn_task_accept(int32_t fd, void *address, uint32_t *length);
int32_t __vorn_task_connect(int32_t fd, const void *address, uint32_t length);
int64_t __vorn_task_send(int32_t fd, const uint8_t *buffer, uint64_t length, int32_t flags);
int64_t __vorn_task_recv(int32_t fd, uint8_t *buffer, uint64_t length, int32_t flags);
int64_t __vorn_task_read(int32_t fd, uint8_t *buffer, uint64_t count);
int64_t __vorn_task_write(int32_t fd, const uint8_t *buffer, uint64_t count);
int32_t __vorn_task_close(int32_t fd);
int32_t __vorn_task_pipe(int32_t *fds);
int32_t __vorn_task_dup2(int32_t fd, int32_t target);
int64_t __vorn_signalfd_read(int32_t fd, void *info);
int64_t __vorn_timerfd_read(int32_t fd, uint64_t *expirations);
double __vorn_int_f64(double x);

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

/* ---------------------------------------------------------------------------------------------
   Strings, string windows ("stringparts") and string buffers, C marshaling, hashes, bit scans,
   enum names, spans, the wide-integer kernels, the C error lift and the failure traces.

   A string is its data and its length; the length counts code points in both encodings (U+0000
   is an ordinary one), and u is the code-unit size, 1 (UTF-8) or 4 (UTF-32). Every string the
   runtime makes ends with one zero unit that its length does not count; windows have none. No
   function looks for a terminator: each takes the length it needs. The reads at a position
   (code point at an index, decode and advance at a byte offset, the UTF-32 code point) trust a
   position the generated code has checked.

   UTF-8 is decoded by one rule: a well-formed sequence (shortest form, no surrogate, at most
   U+10FFFF) is one code point; any other byte is one code point U+FFFD of one byte.
   --------------------------------------------------------------------------------------------- */
typedef struct {
  const void *data;
  uint64_t length;
} vorn_string;

/* A conformant view (span): its data and its inclusive index range. */
typedef struct {
  void *data;
  int64_t low, high;
} vorn_view;

int64_t __vorn_string_order(const void *left, int64_t left_length, const void *right, int64_t right_length,
                            int64_t u); /* <0, 0, >0 */
int64_t __vorn_string_equal_window(const void *left, const void *right, int64_t length,
                                   int64_t u); /* non-zero when equal */
uint32_t __vorn_string_code_point_at_utf8(const uint8_t *data, int64_t index);
int64_t __vorn_string_offset_of_utf8(const uint8_t *data, int64_t length, int64_t index);
uint32_t __vorn_string_decode_at_utf8(const uint8_t *data, int64_t offset);
int64_t __vorn_string_advance_utf8(const uint8_t *data, int64_t offset);
uint32_t __vorn_string_code_point_at_utf32(const uint32_t *data, int64_t position);
vorn_string __vorn_string_part(const void *data, int64_t length, int64_t start, int64_t count, int64_t u);
/* The part of count code points from index whose offset is already known, and the offset of the
   code point after start's from start's own offset. */
vorn_string __vorn_string_part_at_utf8(const uint8_t *s, int64_t length, int64_t offset, int64_t index, int64_t count);
int64_t __vorn_string_part_advance_utf8(const uint8_t *s, int64_t length, int64_t offset, int64_t start);
int64_t __vorn_string_measure_window_utf8(const uint8_t *data, int64_t length); /* bytes of length code points */

uint64_t __vorn_map_hash_word(int64_t value);
uint64_t __vorn_map_hash_string(const void *data, int64_t length, int64_t u);
uint64_t __vorn_string_hash_window(const void *data, int64_t length, int64_t u);

int64_t __vorn_bits_count(const uint64_t *bits, int64_t words);
/* The first p with max(start, 0) <= p < width holding 1 (0), else width. */
int64_t __vorn_bits_next_one(const uint64_t *bits, int64_t width, int64_t start);
int64_t __vorn_bits_next_zero(const uint64_t *bits, int64_t width, int64_t start);

/* The table holds two words per name: its data's address and its length. */
vorn_string __vorn_enum_name(const int64_t *table, int64_t ordinal);
/* Moves the view by offset elements, then narrows it to low..high, clamped into its bounds. */
void __vorn_span_clamp(vorn_view *view, int64_t offset, int64_t low, int64_t high, int64_t esize);

/* Wide integers: width bits in ceil(width / 64) words, least significant first, the bits above the
   width copying the sign (signed) or 0. The result may share storage with an operand. */
void __vorn_wide_mul(uint64_t *r, const uint64_t *x, const uint64_t *y, int64_t width, int64_t is_signed,
                     int64_t checked);
void __vorn_wide_divide(uint64_t *r, const uint64_t *x, const uint64_t *y, int64_t width, int64_t is_signed);
void __vorn_wide_modulo(uint64_t *r, const uint64_t *x, const uint64_t *y, int64_t width, int64_t is_signed);
void __vorn_wide_shift_left(uint64_t *r, const uint64_t *x, int64_t count, int64_t width, int64_t is_signed,
                            int64_t checked);
void __vorn_wide_shift_right(uint64_t *r, const uint64_t *x, int64_t count, int64_t width, int64_t is_signed,
                             int64_t checked);

/* ---------------------------------------------------------------------------------------------
   Tensor kernels. Tensors are dense row-major cells; an element code names the cell type: 0
   int32, 1 int64, 2 float32, 3 float64. A count or extent of 0 reads and writes nothing, even with
   null pointers. Elementwise kernels allow the result to be an operand; products and transposes
   take distinct result storage. Products and dot products accumulate k = 0, 1, ... in order in
   the element type. Plain integer kernels wrap modulo 2^width; plain floating kernels follow IEEE
   754. The _checked forms stop at the first failing cell in index order (earlier cells stay
   written): an integer outside the element range with signed_arithmetic_overflow, a NaN with
   floating_arithmetic_invalid, an infinity with floating_arithmetic_overflow.
   --------------------------------------------------------------------------------------------- */
void __vorn_tensor_product_f32(const float *left, const float *right, float *result, int64_t rows, int64_t inner,
                               int64_t columns);
void __vorn_tensor_product_f64(const double *left, const double *right, double *result, int64_t rows,
                               int64_t inner, int64_t columns);
void __vorn_tensor_product_i32(const int32_t *left, const int32_t *right, int32_t *result, int64_t rows,
                               int64_t inner, int64_t columns);
void __vorn_tensor_product_i64(const int64_t *left, const int64_t *right, int64_t *result, int64_t rows,
                               int64_t inner, int64_t columns);
void __vorn_tensor_add(int64_t code, const void *left, const void *right, void *result, int64_t count);
void __vorn_tensor_subtract(int64_t code, const void *left, const void *right, void *result, int64_t count);
void __vorn_tensor_negate(int64_t code, const void *operand, void *result, int64_t count);
/* The scalar is the one cell at scalar, of the element type. */
void __vorn_tensor_scale(int64_t code, const void *tensor, const void *scalar, void *result, int64_t count);
/* Writes the sum of the count products into the one cell at result. */
void __vorn_tensor_dot(int64_t code, const void *left, const void *right, void *result, int64_t count);
/* result (columns x rows) = the transpose of operand (rows x columns), cells of esize bytes. */
void __vorn_tensor_transpose(int64_t esize, const void *operand, void *result, int64_t rows, int64_t columns);
void __vorn_tensor_add_checked(int64_t code, const void *left, const void *right, void *result, int64_t count,
                               VORN_AT);
void __vorn_tensor_subtract_checked(int64_t code, const void *left, const void *right, void *result,
                                    int64_t count, VORN_AT);
void __vorn_tensor_negate_checked(int64_t code, const void *operand, void *result, int64_t count, VORN_AT);
void __vorn_tensor_scale_checked(int64_t code, const void *tensor, const void *scalar, void *result,
                                 int64_t count, VORN_AT);
void __vorn_tensor_dot_checked(int64_t code, const void *left, const void *right, void *result, int64_t count,
                               VORN_AT);
void __vorn_tensor_product_i32_checked(const int32_t *left, const int32_t *right, int32_t *result, int64_t rows,
                                       int64_t inner, int64_t columns, VORN_AT);
void __vorn_tensor_product_i64_checked(const int64_t *left, const int64_t *right, int64_t *result, int64_t rows,
                                       int64_t inner, int64_t columns, VORN_AT);
/* batch products of (rows x inner) by (inner x columns), laid one after another: rows_word =
   batch << 32 | rows, columns_word = inner << 32 | columns. */
void __vorn_tensor_product_batched(int64_t code, const void *left, const void *right, void *result,
                                   int64_t rows_word, int64_t columns_word);
void __vorn_tensor_product_batched_checked(int64_t code, const void *left, const void *right, void *result,
                                           int64_t rows_word, int64_t columns_word, VORN_AT);
void __vorn_tensor_transpose_batched(int64_t esize, const void *operand, void *result, int64_t batch, int64_t rows,
                                     int64_t columns);
/* Stops with index_out_of_range when one of the count ids is negative or at least rows. */
void __vorn_tensor_gather_guard(const int64_t *ids, int64_t count, int64_t rows, VORN_AT);
/* Row i of result (columns cells of esize bytes) = row ids[i] of table. */
void __vorn_tensor_gather(int64_t esize, const void *table, const int64_t *ids, void *result, int64_t count,
                          int64_t columns);
void __vorn_tensor_reshape(int64_t esize, const void *operand, void *result, int64_t count);

/* The failure word of a C call: 0 on success, else the domain word OR-ed with the error code.
   test 1: a negative value fails; test 2: the value equal to the sentinel fails. */
int32_t __vorn_lift_c_error(int64_t value, int64_t sentinel, int32_t test, int32_t domain_word);

/* Failure traces, per thread: a seed starts a trace at the failing function, each hop adds the
   function a failure propagates through. The first 64 frames are kept, the rest counted. */
void __vorn_failure_trace_seed(const void *name, int64_t name_length, int32_t line, int32_t u);
void __vorn_failure_trace_hop(const void *name, int64_t name_length, int32_t line, int32_t u);
int64_t __vorn_failure_trace_depth(void);
void __vorn_failure_trace_print(void);

/* Failure reasons the wide kernels report. */
#define VORN_FAILURE_DIVISION_BY_ZERO 1
#define VORN_FAILURE_SIGNED_OVERFLOW 2
#define VORN_FAILURE_UNSIGNED_WRAP 3
#define VORN_FAILURE_SHIFT_OUT_OF_RANGE 19
/* The further reasons of the tensor kernels. */
#define VORN_FAILURE_FLOATING_INVALID 6
#define VORN_FAILURE_FLOATING_OVERFLOW 7
#define VORN_FAILURE_INDEX_OUT_OF_RANGE 12
#define VORN_FAILURE_TENSOR_EXTENT_MISMATCH 24

/* Strings made by the runtime, in fresh storage of head's region. The concatenations count the
   code points of what they made: malformed bytes at the seams may join. A copy takes fresh
   storage whatever reuse says. */
vorn_string __vorn_string_concat(int64_t u, int64_t n, const vorn_string *operands, int64_t head, VORN_AT);
/* The words hold each operand's data and length, the layout of a string. */
vorn_string __vorn_string_concat_bounded(int64_t u, int64_t n, const vorn_string *words, int64_t head, VORN_AT);
void __vorn_string_copy(vorn_string *dest, const void *data, int64_t length, int64_t u, int64_t head,
                        int64_t reuse, VORN_AT);
vorn_string __vorn_stringpart_to_string(const void *data, int64_t length, int64_t u, int64_t head, VORN_AT);
vorn_string __vorn_stringbuffer_to_string(const vorn_buffer *b, int64_t u, int64_t head, VORN_AT);

/* UTF-8 string buffer appends; the generated code keeps the buffer's rune count. A code point
   outside 0..0x10FFFF, or a surrogate, is written as U+FFFD. */
void __vorn_stringbuffer_append_utf8(vorn_buffer *b, const uint8_t *data, int64_t length, int64_t head, VORN_AT);
void __vorn_stringbuffer_append_code_point_utf8(vorn_buffer *b, int64_t code_point, int64_t head, VORN_AT);
void __vorn_stringbuffer_append_window_utf8(vorn_buffer *b, const uint8_t *data, int64_t length, int64_t head,
                                            VORN_AT);

/* C marshaling: a NUL-terminated UTF-8 copy of a UTF-32 string; a NULL-terminated vector of the
   elements' C strings (u = 4: re-encoded copies; u = 1: the elements' own data). The release
   frees the count most recent copies of the thread, an array with its elements counting as one. */
vorn_string __vorn_marshal_string(const vorn_string *s, VORN_AT);
char **__vorn_marshal_string_array(const vorn_array *strings, int64_t u, VORN_AT);
void __vorn_marshal_release(int64_t count);

/* ---------------------------------------------------------------------------------------------
   Spreads, axis sums, widening products and image kernels. Cells are dense and row-major; an
   element code names the cell type (0 int32, 1 int64, 2 float32, 3 float64). A negative extent
   counts as 0 and writes nothing; a shape whose bytes do not fit in 64 bits stops with
   allocation_failure before anything is written.
   --------------------------------------------------------------------------------------------- */
/* rows x columns cells of esize bytes, every row a copy of the first columns cells of source. */
void __vorn_tensor_row_spread(int64_t esize, const void *source, void *result, int64_t rows, int64_t columns);
/* rows x columns cells of esize bytes, cell (r, c) a copy of source cell r. */
void __vorn_tensor_column_spread(int64_t esize, const void *source, void *result, int64_t rows, int64_t columns);
/* Destination cell (o, i) = the sum of operand cells (o, j, i), j below extent, for o below outer
   and i below inner: blocks of 128 cells folded in order, the block sums combined pairwise. Plain
   integers wrap; the checked form stops at the first partial sum outside the element range
   (signed_arithmetic_overflow), infinite (floating_arithmetic_overflow) or NaN
   (floating_arithmetic_invalid). */
void __vorn_tensor_axis_sum(int64_t code, const void *operand, void *destination, int64_t outer, int64_t extent,
                            int64_t inner);
void __vorn_tensor_axis_sum_checked(int64_t code, const void *operand, void *destination, int64_t outer,
                                    int64_t extent, int64_t inner, VORN_AT);
/* result (m x n int32 cells) = a (m x k) times b (k x n), accumulated in int32; the checked forms
   stop with signed_arithmetic_overflow at the first accumulation outside int32. */
void __vorn_tensor_product_i8(const int8_t *a, const int8_t *b, int32_t *result, int64_t m, int64_t k, int64_t n);
void __vorn_tensor_product_u8(const uint8_t *a, const uint8_t *b, int32_t *result, int64_t m, int64_t k,
                              int64_t n);
void __vorn_tensor_product_i8_checked(const int8_t *a, const int8_t *b, int32_t *result, int64_t m, int64_t k,
                                      int64_t n, VORN_AT);
void __vorn_tensor_product_u8_checked(const uint8_t *a, const uint8_t *b, int32_t *result, int64_t m, int64_t k,
                                      int64_t n, VORN_AT);
/* Images [B, C, H, W] of float64 cells for code 3, float32 otherwise, shapes from the facts block.
   conv2d facts: B, Cin, H, W, Cout, kh, kw, stride, padding; pools: B, C, H, W, k; the channel
   kernels: B, C, H, W. */
void __vorn_tensor_conv2d(int64_t code, const void *x, const void *w, void *result, const int64_t *facts);
void __vorn_tensor_maxpool(int64_t code, const void *x, void *result, const int64_t *facts);
void __vorn_tensor_avgpool(int64_t code, const void *x, void *result, const int64_t *facts);
/* Per channel: (x - mean) / sqrt(biased variance + 2^-16) * gain[c] + bias[c]. */
void __vorn_tensor_batchnorm(int64_t code, const void *x, const void *gain, const void *bias, void *result,
                             const int64_t *facts);
void __vorn_tensor_channel_mean(int64_t code, const void *x, void *result, const int64_t *facts);
void __vorn_tensor_channel_variance(int64_t code, const void *x, void *result, const int64_t *facts);
/* Per channel: x * s[c] + t[c]. */
void __vorn_tensor_channel_scale(int64_t code, const void *x, const void *s, const void *t, void *result,
                                 const int64_t *facts);


/* ---------------------------------------------------------------------------------------------
   The recording tape. One tape per program, written only inside a window (begin .. end) of the
   program's body. Ids are positive, never reused within a run; 0 names no node, and so does an
   id of a discarded tape. An operand call answers the id it is given when that id names a node
   of the current tape holding exactly the value given (bit for bit), else a new leaf's id. Every
   record copies the values it is given (a float64 cell; a tensor's cells converted to float64)
   and its shape, and keeps no address.

   A tensor goes by its data (a device tensor by the address of its slot), its tag word (element
   code, + 64 on the device, + 128 when the shape argument is the address of a shape array [rank,
   size 1, ..., size rank]) and its shape argument (otherwise the extent word rows << 32 |
   columns, a vector being one column). A ternary record's operation word is the tag word + the
   operation code * 256. Integer tensors are constants.

   The walk clears every gradient, gives the scalar seed 1 and walks back in creation order; a
   seed naming no node does nothing. A gradient of no node, or before any walk, is 0. A device
   gradient gives its slot a fresh block. Misuse stops with tape_misuse: a record outside a
   window, a begin inside one or an end without one, a record whose operands or shape do not fit
   its operation, a tensor seed, an operand or gradient whose shape or element code differs from
   its node's.
   --------------------------------------------------------------------------------------------- */
#define VORN_FAILURE_TAPE_MISUSE 23
void __vorn_tape_begin(VORN_AT);
void __vorn_tape_end(VORN_AT);
int64_t __vorn_tape_operand(int64_t id, const double *cell, VORN_AT);
int64_t __vorn_tape_binary(int64_t code, int64_t first, int64_t second, const double *cell, VORN_AT);
int64_t __vorn_tape_unary(int64_t code, int64_t operand, const double *cell, VORN_AT);
void __vorn_tape_backward(int64_t seed, VORN_AT);
void __vorn_tape_gradient(int64_t id, double *cell, VORN_AT);
int64_t __vorn_tape_tensor_operand(int64_t id, const void *data, int64_t tag, int64_t shape, VORN_AT);
int64_t __vorn_tape_tensor_binary(int64_t code, int64_t first, int64_t second, const void *data, int64_t tag,
                                  int64_t shape, VORN_AT);
int64_t __vorn_tape_tensor_unary(int64_t code, int64_t operand, const void *data, int64_t tag, int64_t shape,
                                 VORN_AT);
void __vorn_tape_tensor_gradient(int64_t id, void *data, int64_t tag, int64_t shape, VORN_AT);
int64_t __vorn_tape_tensor_ternary(int64_t word, int64_t first, int64_t second, int64_t third, const void *data,
                                   int64_t shape, VORN_AT);

#endif
