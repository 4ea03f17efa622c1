/* The linalg unit: solving, inverting and factoring dense float64 matrices. Solve and Invert
   eliminate with partial pivoting (the largest magnitude below the diagonal becomes the pivot)
   and fail with Singular when a pivot is exactly 0; Cholesky fails with NotPositiveDefinite when a
   diagonal term is not above 0; Qr reflects with Householder reflections into a full orthogonal Q
   and an upper triangular R. Results are made in the result region; a failed call answers empty
   results.

   A fallible function answers its failure word in a register of its own (r11d on x86-64, w15 on
   AArch64): 0 on success, else the domain's id times 65536 or-ed with the code. The id is the one
   the standard library's contract records for LinalgError; the caller rewrites it into its own
   build's id of the domain. The matrices arrive by value, so each function is a short assembly
   entry that hands its C body the addresses of the arguments, of its result and of a word to
   fill, and loads that word into the register on the way out. The unit has no strings, so both
   names of a function share one body. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "vorn_runtime.h"

#define LINALG_ERROR_DOMAIN_ID 1

enum { SINGULAR, NOT_SQUARE, SHAPE_MISMATCH, NOT_POSITIVE_DEFINITE, NO_FAULT };

typedef struct {
  vorn_matrix q, r;
} vorn_qr;

static int32_t failure_word(int fault) { return fault == NO_FAULT ? 0 : LINALG_ERROR_DOMAIN_ID * 65536 | fault; }

static int64_t rows_of(const vorn_matrix *m) { return m->columns > 0 ? m->length / m->columns : 0; }

/* A rows x columns matrix of zeros in the result region. */
static vorn_matrix new_matrix(int64_t rows, int64_t columns) {
  vorn_matrix m;
  memset(&m, 0, sizeof m);
  __vorn_dynamic_matrix_resize(&m, 8, rows, columns, __vorn_result_head_address(), -1, NULL);
  return m;
}

/* A copy of the rows x columns cells in the result region. */
static vorn_matrix matrix_of(int64_t rows, int64_t columns, const double *cells) {
  vorn_matrix m = new_matrix(rows, columns);
  if (rows * columns > 0) memcpy(m.data, cells, (size_t)(rows * columns) * sizeof(double));
  return m;
}

/* Scratch of count doubles, a copy of source when it is given. */
static double *scratch(int64_t count, const double *source) {
  double *cells = malloc((size_t)(count > 0 ? count : 1) * sizeof(double));
  if (cells == NULL) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  if (source != NULL && count > 0) memcpy(cells, source, (size_t)count * sizeof(double));
  return cells;
}

/* Reduces the n x n matrix a (row-major) to upper triangular form, applying every row operation
   also to the n x width matrix x; answers SINGULAR at a zero pivot. */
static int eliminate(double *a, double *x, int64_t n, int64_t width) {
  for (int64_t k = 0; k < n; ++k) {
    int64_t pivot = k;
    for (int64_t i = k + 1; i < n; ++i)
      if (fabs(a[i * n + k]) > fabs(a[pivot * n + k])) pivot = i;
    if (a[pivot * n + k] == 0.0) return SINGULAR;
    if (pivot != k) {
      for (int64_t j = 0; j < n; ++j) {
        double t = a[k * n + j];
        a[k * n + j] = a[pivot * n + j];
        a[pivot * n + j] = t;
      }
      for (int64_t j = 0; j < width; ++j) {
        double t = x[k * width + j];
        x[k * width + j] = x[pivot * width + j];
        x[pivot * width + j] = t;
      }
    }
    for (int64_t i = k + 1; i < n; ++i) {
      double factor = a[i * n + k] / a[k * n + k];
      if (factor == 0.0) continue;
      for (int64_t j = k; j < n; ++j) a[i * n + j] -= factor * a[k * n + j];
      for (int64_t j = 0; j < width; ++j) x[i * width + j] -= factor * x[k * width + j];
    }
  }
  return NO_FAULT;
}

/* Back substitution through the upper triangular a, in place on the n x width matrix x. */
static void substitute(const double *a, double *x, int64_t n, int64_t width) {
  for (int64_t i = n - 1; i >= 0; --i)
    for (int64_t j = 0; j < width; ++j) {
      double sum = x[i * width + j];
      for (int64_t c = i + 1; c < n; ++c) sum -= a[i * n + c] * x[c * width + j];
      x[i * width + j] = sum / a[i * n + i];
    }
}

/* x of a x = b into x (n cells) and x * width, answering a fault. */
static int solve_into(const vorn_matrix *a, const double *b, double *x, int64_t width) {
  int64_t n = a->columns;
  if (rows_of(a) != n) return NOT_SQUARE;
  double *work = scratch(n * n, a->data);
  if (n > 0) memcpy(x, b, (size_t)(n * width) * sizeof(double));
  int fault = eliminate(work, x, n, width);
  if (fault == NO_FAULT) substitute(work, x, n, width);
  free(work);
  return fault;
}

__attribute__((visibility("hidden"))) void __vorn_linalg_solve(const vorn_matrix *a, const vorn_array *b,
                                                               int32_t *word, vorn_array *result);
__attribute__((visibility("hidden"))) void __vorn_linalg_solve(const vorn_matrix *a, const vorn_array *b,
                                                               int32_t *word, vorn_array *result) {
  memset(result, 0, sizeof *result);
  int64_t n = a->columns;
  int fault = rows_of(a) != n ? NOT_SQUARE : b->length != n ? SHAPE_MISMATCH : NO_FAULT;
  if (fault == NO_FAULT) {
    double *x = scratch(n, NULL);
    fault = solve_into(a, b->data, x, 1);
    if (fault == NO_FAULT) {
      __vorn_dynamic_array_resize(result, 8, n, __vorn_result_head_address(), -1, NULL);
      if (n > 0) memcpy(result->data, x, (size_t)n * sizeof(double));
    }
    free(x);
  }
  *word = failure_word(fault);
}

__attribute__((visibility("hidden"))) void __vorn_linalg_invert(const vorn_matrix *a, int32_t *word,
                                                                vorn_matrix *result);
__attribute__((visibility("hidden"))) void __vorn_linalg_invert(const vorn_matrix *a, int32_t *word,
                                                                vorn_matrix *result) {
  memset(result, 0, sizeof *result);
  int64_t n = a->columns;
  int fault = NOT_SQUARE;
  if (rows_of(a) == n) {
    double *identity = scratch(n * n, NULL), *x = scratch(n * n, NULL);
    for (int64_t i = 0; i < n * n; ++i) identity[i] = i % (n + 1) == 0 ? 1.0 : 0.0;
    fault = solve_into(a, identity, x, n);
    if (fault == NO_FAULT) *result = matrix_of(n, n, x);
    free(identity);
    free(x);
  }
  *word = failure_word(fault);
}

__attribute__((visibility("hidden"))) void __vorn_linalg_cholesky(const vorn_matrix *a, int32_t *word,
                                                                  vorn_matrix *result);
__attribute__((visibility("hidden"))) void __vorn_linalg_cholesky(const vorn_matrix *a, int32_t *word,
                                                                  vorn_matrix *result) {
  memset(result, 0, sizeof *result);
  int64_t n = a->columns;
  int fault = rows_of(a) != n ? NOT_SQUARE : NO_FAULT;
  if (fault == NO_FAULT) {
    const double *in = a->data;
    double *l = scratch(n * n, NULL);
    memset(l, 0, (size_t)(n * n) * sizeof(double));
    /* The lower triangle of a is read; column by column, L(j, j) = sqrt(a(j, j) - sum L(j, k)^2). */
    for (int64_t j = 0; j < n && fault == NO_FAULT; ++j) {
      double d = in[j * n + j];
      for (int64_t k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
      if (!(d > 0.0)) {
        fault = NOT_POSITIVE_DEFINITE;
        break;
      }
      double root = sqrt(d);
      l[j * n + j] = root;
      for (int64_t i = j + 1; i < n; ++i) {
        double s = in[i * n + j];
        for (int64_t k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
        l[i * n + j] = s / root;
      }
    }
    if (fault == NO_FAULT) *result = matrix_of(n, n, l);
    free(l);
  }
  *word = failure_word(fault);
}

/* Q (m x m) and R (m x n) with a = Q R: column k of R below the diagonal is reflected onto the
   diagonal by H = I - 2 v v^T / (v^T v), v = x - alpha e1 with alpha = -sign(x0) |x|, and Q
   gathers the reflections. Every matrix factors, so Qr never fails. */
__attribute__((visibility("hidden"))) void __vorn_linalg_qr(const vorn_matrix *a, int32_t *word, vorn_qr *result);
__attribute__((visibility("hidden"))) void __vorn_linalg_qr(const vorn_matrix *a, int32_t *word, vorn_qr *result) {
  int64_t m = rows_of(a), n = a->columns > 0 ? a->columns : 0;
  memset(result, 0, sizeof *result);
  result->q = new_matrix(m, m);
  result->r = new_matrix(m, n);
  double *q = result->q.data, *r = result->r.data, *v = scratch(m, NULL);
  if (m * n > 0) memcpy(r, a->data, (size_t)(m * n) * sizeof(double));
  for (int64_t i = 0; i < m; ++i) q[i * m + i] = 1.0;
  for (int64_t k = 0; k < n && k + 1 < m; ++k) {
    double norm = 0.0;
    for (int64_t i = k; i < m; ++i) norm += r[i * n + k] * r[i * n + k];
    norm = sqrt(norm);
    if (norm == 0.0) continue;
    double alpha = r[k * n + k] > 0.0 ? -norm : norm, vv = 0.0;
    for (int64_t i = k; i < m; ++i) {
      v[i] = r[i * n + k] - (i == k ? alpha : 0.0);
      vv += v[i] * v[i];
    }
    if (vv == 0.0) continue;
    for (int64_t j = 0; j < n; ++j) {
      double dot = 0.0;
      for (int64_t i = k; i < m; ++i) dot += v[i] * r[i * n + j];
      double f = 2.0 * dot / vv;
      for (int64_t i = k; i < m; ++i) r[i * n + j] -= f * v[i];
    }
    for (int64_t i = 0; i < m; ++i) {
      double dot = 0.0;
      for (int64_t c = k; c < m; ++c) dot += q[i * m + c] * v[c];
      double f = 2.0 * dot / vv;
      for (int64_t c = k; c < m; ++c) q[i * m + c] -= f * v[c];
    }
    for (int64_t i = k + 1; i < m; ++i) r[i * n + k] = 0.0;
  }
  free(v);
  *word = 0;
}

/* The entries. x86-64: the caller's result address arrives in rdi and is answered in rax; the
   matrix and vector arguments lie in memory above the return address (rbp + 16, then + 40 past a
   matrix). AArch64: the arguments arrive as addresses of the caller's copies, the result address
   in x8. The word lives in the entry's own frame. */
#if defined(__x86_64__)
#define LINALG_ENTRY(name, body, setup)                                                                     \
  __asm__(".pushsection .text\n.globl " name "\n.type " name ", @function\n.p2align 4\n" name ":\n"        \
          "  pushq %rbp\n  movq %rsp, %rbp\n  subq $16, %rsp\n  movq %rdi, -16(%rbp)\n" setup              \
          "  call " body "\n  movl -8(%rbp), %r11d\n  movq -16(%rbp), %rax\n  leave\n  ret\n.size " name    \
          ", .-" name "\n.popsection\n");
#define MATRIX_AND_VECTOR "  movq %rdi, %rcx\n  leaq 16(%rbp), %rdi\n  leaq 56(%rbp), %rsi\n  leaq -8(%rbp), %rdx\n"
#define MATRIX_ONLY "  movq %rdi, %rdx\n  leaq 16(%rbp), %rdi\n  leaq -8(%rbp), %rsi\n"
#elif defined(__aarch64__)
#define LINALG_ENTRY(name, body, setup)                                                                     \
  __asm__(".pushsection .text\n.globl " name "\n.type " name ", %function\n.p2align 2\n" name ":\n"        \
          "  stp x29, x30, [sp, #-32]!\n  mov x29, sp\n" setup "  bl " body "\n"                            \
          "  ldr w15, [x29, #16]\n  ldp x29, x30, [sp], #32\n  ret\n.size " name ", .-" name                \
          "\n.popsection\n");
#define MATRIX_AND_VECTOR "  add x2, x29, #16\n  mov x3, x8\n"
#define MATRIX_ONLY "  add x1, x29, #16\n  mov x2, x8\n"
#else
#error "the standard library knows the failure register of x86-64 and AArch64 only"
#endif

#define LINALG_BOTH(name, body, setup)                \
  LINALG_ENTRY("linalg__" name, body, setup)          \
  LINALG_ENTRY("linalg__" name "__utf8", body, setup)

LINALG_BOTH("Solve", "__vorn_linalg_solve", MATRIX_AND_VECTOR)
LINALG_BOTH("Invert", "__vorn_linalg_invert", MATRIX_ONLY)
LINALG_BOTH("Cholesky", "__vorn_linalg_cholesky", MATRIX_ONLY)
LINALG_BOTH("Qr", "__vorn_linalg_qr", MATRIX_ONLY)
