/* The linalg unit, called as generated code calls it: matrices and vectors by value, results in
   the result region, and the failure word in the failure register, read by a forwarding caller in
   assembly that leaves the stack as the call found it. */
#include <math.h>

#include "tests/floor_test.h"
#include "vorn_runtime.h"

typedef struct {
  vorn_matrix q, r;
} qr_result;

vorn_array linalg__Solve(vorn_matrix a, vorn_array b);
vorn_array linalg__Solve__utf8(vorn_matrix a, vorn_array b);
vorn_matrix linalg__Invert(vorn_matrix a);
vorn_matrix linalg__Invert__utf8(vorn_matrix a);
vorn_matrix linalg__Cholesky(vorn_matrix a);
vorn_matrix linalg__Cholesky__utf8(vorn_matrix a);
qr_result linalg__Qr(vorn_matrix a);
qr_result linalg__Qr__utf8(vorn_matrix a);

/* forward_call, called with any function's arguments, calls forward_target with them and stores
   the failure register it leaves (first filled with a pattern no function leaves) in forward_word.
   x86-64: the return address is popped so that stack arguments sit where the target expects. */
void *forward_target, *forward_return;
int32_t forward_word;
extern char forward_call[];
#if defined(__x86_64__)
__asm__(".text\n.globl forward_call\n.type forward_call,@function\nforward_call:\n"
        "  popq forward_return(%rip)\n  movl $0x5a5a5a5a, %r11d\n  call *forward_target(%rip)\n"
        "  movl %r11d, forward_word(%rip)\n  pushq forward_return(%rip)\n  ret\n"
        ".size forward_call, .-forward_call\n");
#elif defined(__aarch64__)
__asm__(".text\n.globl forward_call\n.type forward_call,%function\nforward_call:\n"
        "  stp x29, x30, [sp, #-16]!\n  mov x29, sp\n  adrp x9, forward_target\n"
        "  ldr x9, [x9, :lo12:forward_target]\n  mov w15, #0x5a5a\n  blr x9\n  adrp x9, forward_word\n"
        "  str w15, [x9, :lo12:forward_word]\n  ldp x29, x30, [sp], #16\n  ret\n"
        ".size forward_call, .-forward_call\n");
#endif

#define LINALG_WORD(code) ((int32_t)(65536 | (code)))
enum { SINGULAR, NOT_SQUARE, SHAPE_MISMATCH, NOT_POSITIVE_DEFINITE };

static vorn_matrix matrix(double *cells, int64_t rows, int64_t columns) {
  vorn_matrix m = {cells, rows * columns, rows * columns, 1, columns};
  return m;
}

static vorn_array vector(double *cells, int64_t count) {
  vorn_array v = {cells, count, count, 1};
  return v;
}

static int near(double a, double b) { return fabs(a - b) <= 1e-12 * (fabs(b) > 1 ? fabs(b) : 1); }

/* Every function has two names; each check runs through both. */
typedef struct {
  void *solve, *invert, *cholesky, *qr;
} names;

static vorn_array solve(const names *n, vorn_matrix a, vorn_array b) {
  forward_target = n->solve;
  return ((vorn_array(*)(vorn_matrix, vorn_array))(void *)forward_call)(a, b);
}
static vorn_matrix unary(void *fn, vorn_matrix a) {
  forward_target = fn;
  return ((vorn_matrix(*)(vorn_matrix))(void *)forward_call)(a);
}
static qr_result qr(const names *n, vorn_matrix a) {
  forward_target = n->qr;
  return ((qr_result(*)(vorn_matrix))(void *)forward_call)(a);
}

static void check_solve(const names *n) {
  /* 2x + y - z = 8, -3x - y + 2z = -11, -2x + y + 2z = -3: x = 2, y = 3, z = -1. The first
     column's largest entry is in row 1, so the rows are exchanged. */
  double a[] = {2, 1, -1, -3, -1, 2, -2, 1, 2}, b[] = {8, -11, -3};
  vorn_array x = solve(n, matrix(a, 3, 3), vector(b, 3));
  CHECK_EQ_I64(forward_word, 0);
  CHECK(x.length == 3 && near(((double *)x.data)[0], 2) && near(((double *)x.data)[1], 3) &&
        near(((double *)x.data)[2], -1));
  CHECK(a[0] == 2 && b[0] == 8); /* the arguments are left alone */
  /* A zero in the first pivot position needs the exchange. */
  double p[] = {0, 1, 1, 0}, q[] = {5, 7};
  x = solve(n, matrix(p, 2, 2), vector(q, 2));
  CHECK(forward_word == 0 && x.length == 2 && ((double *)x.data)[0] == 7 && ((double *)x.data)[1] == 5);

  static const struct {
    int64_t rows, columns, count;
    int32_t word;
  } faults[] = {
      {2, 3, 2, LINALG_WORD(NOT_SQUARE)},
      {2, 2, 3, LINALG_WORD(SHAPE_MISMATCH)},
      {2, 2, 2, LINALG_WORD(SINGULAR)},
  };
  for (size_t i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
    double s[] = {1, 2, 2, 4, 0, 0}, t[] = {1, 2, 3};
    x = solve(n, matrix(s, faults[i].rows, faults[i].columns), vector(t, faults[i].count));
    CHECK_EQ_I64(forward_word, faults[i].word);
    CHECK(x.length == 0);
  }
}

static void check_invert(const names *n) {
  double a[] = {4, 7, 2, 6}, expected[] = {0.6, -0.7, -0.2, 0.4};
  vorn_matrix inverse = unary(n->invert, matrix(a, 2, 2));
  CHECK_EQ_I64(forward_word, 0);
  CHECK(inverse.length == 4 && inverse.columns == 2);
  for (int i = 0; i < 4; ++i) CHECK(near(((double *)inverse.data)[i], expected[i]));
  double singular[] = {1, 2, 3, 2, 4, 6, 1, 0, 1};
  inverse = unary(n->invert, matrix(singular, 3, 3));
  CHECK_EQ_I64(forward_word, LINALG_WORD(SINGULAR));
  CHECK(inverse.length == 0);
  inverse = unary(n->invert, matrix(singular, 1, 3));
  CHECK_EQ_I64(forward_word, LINALG_WORD(NOT_SQUARE));
}

static void check_cholesky(const names *n) {
  /* [[4, 12, -16], [12, 37, -43], [-16, -43, 98]] = L L^T with L = [[2], [6, 1], [-8, 5, 3]]. */
  double a[] = {4, 12, -16, 12, 37, -43, -16, -43, 98}, expected[] = {2, 0, 0, 6, 1, 0, -8, 5, 3};
  vorn_matrix l = unary(n->cholesky, matrix(a, 3, 3));
  CHECK_EQ_I64(forward_word, 0);
  CHECK(l.length == 9);
  for (int i = 0; i < 9; ++i) CHECK(near(((double *)l.data)[i], expected[i]));
  static double indefinite[][4] = {{1, 2, 2, 1}, {0, 0, 0, 1}, {-1, 0, 0, 1}, {NAN, 0, 0, 1}};
  for (size_t i = 0; i < sizeof indefinite / sizeof indefinite[0]; ++i) {
    l = unary(n->cholesky, matrix(indefinite[i], 2, 2));
    CHECK_EQ_I64(forward_word, LINALG_WORD(NOT_POSITIVE_DEFINITE));
    CHECK(l.length == 0);
  }
  l = unary(n->cholesky, matrix(a, 1, 3));
  CHECK_EQ_I64(forward_word, LINALG_WORD(NOT_SQUARE));
}

/* Q R gives a back, Q is orthogonal and R upper triangular, for a tall, a wide and a square
   matrix, one with a zero column. */
static void check_qr(const names *n) {
  static double tall[] = {12, -51, 4, 6, 167, -68, -4, 24, -41, 1, 1, 1}, wide[] = {1, 2, 3, 4, 5, 6},
                zero_column[] = {0, 1, 0, 2, 0, 3};
  static const struct {
    double *cells;
    int64_t rows, columns;
  } cases[] = {{tall, 4, 3}, {tall, 3, 3}, {wide, 2, 3}, {zero_column, 3, 2}};
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    int64_t m = cases[c].rows, k = cases[c].columns;
    qr_result f = qr(n, matrix(cases[c].cells, m, k));
    CHECK_EQ_I64(forward_word, 0);
    CHECK(f.q.length == m * m && f.q.columns == m && f.r.length == m * k && f.r.columns == k);
    const double *q = f.q.data, *r = f.r.data;
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < k; ++j) {
        double sum = 0;
        for (int64_t p = 0; p < m; ++p) sum += q[i * m + p] * r[p * k + j];
        CHECK(fabs(sum - cases[c].cells[i * k + j]) <= 1e-9 * 200);
        if (i > j) CHECK(r[i * k + j] == 0);
      }
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j < m; ++j) {
        double dot = 0;
        for (int64_t p = 0; p < m; ++p) dot += q[p * m + i] * q[p * m + j];
        CHECK(fabs(dot - (i == j)) <= 1e-12);
      }
  }
}

int main(void) {
  __vorn_process_initialize();
  static const names both[] = {
      {(void *)linalg__Solve, (void *)linalg__Invert, (void *)linalg__Cholesky, (void *)linalg__Qr},
      {(void *)linalg__Solve__utf8, (void *)linalg__Invert__utf8, (void *)linalg__Cholesky__utf8,
       (void *)linalg__Qr__utf8},
  };
  for (int i = 0; i < 2; ++i) {
    int64_t mark = __vorn_result_mark_position();
    check_solve(&both[i]);
    check_invert(&both[i]);
    check_cholesky(&both[i]);
    check_qr(&both[i]);
    __vorn_result_release_to(mark);
  }
  if (floor_test_failures != 0) {
    fprintf(stderr, "%d checks failed\n", floor_test_failures);
    return 1;
  }
  return 0;
}
