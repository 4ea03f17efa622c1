/* The regex unit of the standard library: patterns compiled at run time into a Thompson program
   and matched by a Pike VM, so that matching takes time linear in the text whatever the pattern.

   The pattern language is the one regex literals have: literal code points, '.', '^', '$',
   groups, '|', the postfix '*', '+' and '?', bracketed classes, the shorthands \d \w \s, the
   escapes \n \t and of the operator characters, and the general-category properties \p{..} and
   \P{..}. A match is the leftmost one, and among the matches that start there the one a
   backtracking search trying the preferred branch first would find (the left alternative, the
   longer repetition), which is also what the automata of regex literals give.

   Offsets and lengths are code point indexes in both encodings; malformed UTF-8 reads as U+FFFD
   per byte, as the other text units read it. Each function exists once per string encoding: the
   UTF-8 one under the name with "__utf8", the UTF-32 one under the plain name. */
#include <stdbool.h>

#include "stdlib/os_failure.h"
#include "stdlib/regex_categories.h"
#include "stdlib/text_units.h"

/* ---- the unit's types, as the contract lays them out ---- */

enum { OP_CHAR, OP_RANGE, OP_ANY, OP_SPLIT, OP_JUMP, OP_SAVE, OP_MATCH };

/* One step of a program. OP_CHAR: the code point Low; OP_RANGE: a code point of Low..High, or of
   the range at Alternative, the next range of the same class (-1: none); OP_ANY: any code point
   but line feed; OP_SPLIT: Next preferred, Alternative the other; OP_JUMP: to Next, and with Low
   1 only at the start of the text, with Low 2 only at its end; OP_SAVE: records the position in
   slot Low (2g and 2g+1 bound group g, group 0 the whole match). */
typedef struct {
  int32_t op;
  uint32_t low, high;
  int32_t next, alternative;
} instruction;

enum { JUMP_ALWAYS = 0, JUMP_AT_START = 1, JUMP_AT_END = 2 };

typedef struct {
  vorn_array program;
  int32_t group_count;
  uint8_t anchored;
} regex;

typedef struct {
  uint8_t found;
  int64_t start, stop;
  vorn_array groups;
} match;

typedef struct {
  regex *pattern;
  vorn_string text;
  int64_t offset;
  uint8_t done;
} match_cursor;

#define INSTRUCTION_BYTES ((int64_t)sizeof(instruction))
#define MAX_CODE_POINT 0x10FFFFu

/* The most instructions a program may have (a class takes one per range), and the most thread
   slots (instructions times group slots) its matching may need: both keep one matching step, and
   its memory, bounded by a constant, so the time of a match stays linear in the text. */
#define PROGRAM_LIMIT (1 << 18)
#define SLOT_LIMIT (1 << 22)

/* The RegexError codes, in the domain's order, and the domain's id in the failure words of this
   library (the caller rewrites it into its own build's id). */
enum { INVALID_PATTERN = 0, UNBALANCED_GROUP = 1, TOO_MANY_STATES = 2 };
#define REGEX_ERROR_DOMAIN_ID 1

static void *allocate(size_t bytes) {
  if (bytes > (size_t)INT64_MAX / 2) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  void *p = calloc(1, bytes == 0 ? 1 : bytes);
  if (p == NULL) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  return p;
}

static void *grow(void *p, int64_t *capacity, int64_t need, size_t element) {
  if (need <= *capacity) return p;
  int64_t c = *capacity < 16 ? 16 : *capacity;
  while (c < need) c *= 2;
  void *grown = realloc(p, (size_t)c * element);
  if (grown == NULL) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  *capacity = c;
  return grown;
}

/* ---- parsing ---- */

typedef struct {
  uint32_t low, high;
} range;

typedef struct {
  range *ranges;
  int64_t count, capacity;
  bool negate;
} char_class;

enum { N_LITERAL, N_CLASS, N_ANY, N_START, N_END, N_GROUP, N_CONCAT, N_ALTERNATION, N_STAR, N_PLUS, N_QUEST };

/* A syntax tree node; children are node indexes, -1 for the empty pattern. */
typedef struct {
  int kind;
  int64_t payload;
  int64_t left, right;
} node;

/* An open group, or the whole pattern at the bottom of the stack: the branches before the
   current one, the current branch without its last atom, and that atom, which a postfix
   operator still wraps. */
typedef struct {
  int64_t group, branches, alternation, concat, last;
} frame;

typedef struct {
  uint32_t *runes;
  int64_t length, pos;
  node *nodes;
  int64_t node_count, node_capacity;
  char_class *classes;
  int64_t class_count, class_capacity;
  frame *open;
  int64_t open_count, open_capacity;
  int64_t groups; /* the next group number */
  int fault;      /* -1 while none, else the RegexError code */
} parser;

static int64_t make(parser *p, int kind, int64_t payload, int64_t left, int64_t right) {
  p->nodes = grow(p->nodes, &p->node_capacity, p->node_count + 1, sizeof(node));
  node n = {kind, payload, left, right};
  p->nodes[p->node_count] = n;
  return p->node_count++;
}

static void flush(parser *p, frame *f) {
  if (f->last < 0) return;
  f->concat = f->concat < 0 ? f->last : make(p, N_CONCAT, 0, f->concat, f->last);
  f->last = -1;
}

static void add_atom(parser *p, int64_t atom) {
  frame *f = &p->open[p->open_count - 1];
  flush(p, f);
  f->last = atom;
}

static int64_t finish(parser *p, frame *f) {
  flush(p, f);
  if (f->branches == 0) return f->concat;
  return make(p, N_ALTERNATION, 0, f->alternation, f->concat);
}

static void push_frame(parser *p, int64_t group) {
  p->open = grow(p->open, &p->open_capacity, p->open_count + 1, sizeof(frame));
  frame f = {group, 0, -1, -1, -1};
  p->open[p->open_count++] = f;
}

static int64_t rune_at(const parser *p, int64_t i) { return i >= 0 && i < p->length ? (int64_t)p->runes[i] : -1; }

static int64_t fail(parser *p, int code) {
  if (p->fault < 0) p->fault = code;
  return -1;
}

static void add_range(char_class *c, uint32_t low, uint32_t high) {
  c->ranges = grow(c->ranges, &c->capacity, c->count + 1, sizeof(range));
  range r = {low, high};
  c->ranges[c->count++] = r;
}

static int64_t new_class(parser *p) {
  p->classes = grow(p->classes, &p->class_capacity, p->class_count + 1, sizeof(char_class));
  char_class c = {NULL, 0, 0, false};
  p->classes[p->class_count] = c;
  return p->class_count++;
}

/* Characters a backslash turns into themselves, inside and outside classes. */
static bool operator_rune(int64_t c) {
  static const char operators[] = "\"$()*+-.?[\\]^|";
  if (c <= 0 || c >= 0x80) return false;
  for (const char *o = operators; *o != '\0'; ++o) {
    if (*o == c) return true;
  }
  return false;
}

/* The literal an escape stands for (\n, \t and the operator characters), or -1. */
static int64_t escaped_literal(int64_t c) {
  if (c == 'n') return '\n';
  if (c == 't') return '\t';
  return operator_rune(c) ? c : -1;
}

/* The ranges of \d, \w and \s appended to a class; false for another letter. */
static bool shorthand(char_class *c, int64_t letter) {
  switch (letter) {
    case 'd': add_range(c, '0', '9'); return true;
    case 'w':
      add_range(c, 'a', 'z');
      add_range(c, 'A', 'Z');
      add_range(c, '0', '9');
      add_range(c, '_', '_');
      return true;
    case 's':
      add_range(c, ' ', ' ');
      add_range(c, '\t', '\t');
      add_range(c, '\n', '\n');
      add_range(c, '\r', '\r');
      return true;
    default: return false;
  }
}

/* The general category named by the runes from..to-1, or NULL. */
static const regex_category *category(const parser *p, int64_t from, int64_t to) {
  for (size_t i = 0; i < sizeof regex_categories / sizeof regex_categories[0]; ++i) {
    const char *name = regex_categories[i].name;
    int64_t k = 0;
    while (from + k < to && name[k] != '\0' && p->runes[from + k] == (uint8_t)name[k]) ++k;
    if (from + k == to && name[k] == '\0') return &regex_categories[i];
  }
  return NULL;
}

/* The property after \p or \P, q the position of the letter: its ranges (complemented for \P)
   appended to the class; the position after the closing brace, or -1. */
static int64_t property(parser *p, int64_t q, char_class *c) {
  bool complement = p->runes[q] == 'P';
  if (rune_at(p, q + 1) != '{') return fail(p, INVALID_PATTERN);
  int64_t i = q + 2;
  while (i < p->length && p->runes[i] != '}') ++i;
  if (i >= p->length) return fail(p, INVALID_PATTERN);
  const regex_category *found = category(p, q + 2, i);
  if (found == NULL) return fail(p, INVALID_PATTERN);
  const uint32_t *r = regex_category_ranges + 2 * found->first;
  if (!complement) {
    for (int32_t k = 0; k < found->count; ++k) add_range(c, r[2 * k], r[2 * k + 1]);
  } else {
    uint32_t from = 0;
    for (int32_t k = 0; k < found->count; ++k) {
      if (from < r[2 * k]) add_range(c, from, r[2 * k] - 1);
      from = r[2 * k + 1] + 1;
    }
    if (from <= MAX_CODE_POINT) add_range(c, from, MAX_CODE_POINT);
  }
  return i + 1;
}

/* An escape outside a class, at the backslash: its node, or -1. */
static int64_t escape(parser *p) {
  int64_t backslash = p->pos;
  if (backslash + 1 >= p->length) return fail(p, INVALID_PATTERN);
  int64_t e = p->runes[backslash + 1];
  if (e == 'd' || e == 'w' || e == 's' || e == 'p' || e == 'P') {
    int64_t k = new_class(p);
    if (e == 'p' || e == 'P') {
      int64_t next = property(p, backslash + 1, &p->classes[k]);
      if (next < 0) return -1;
      p->pos = next;
    } else {
      shorthand(&p->classes[k], e);
      p->pos = backslash + 2;
    }
    return make(p, N_CLASS, k, -1, -1);
  }
  int64_t literal = escaped_literal(e);
  if (literal < 0) return fail(p, INVALID_PATTERN);
  p->pos = backslash + 2;
  return make(p, N_LITERAL, literal, -1, -1);
}

/* A bracketed class at its '[': its node, or -1. */
static int64_t bracket_class(parser *p) {
  int64_t n = p->length, i = p->pos + 1;
  int64_t k = new_class(p);
  if (rune_at(p, i) == '^') {
    p->classes[k].negate = true;
    ++i;
  }
  for (bool first = true;; first = false) {
    if (i >= n) return fail(p, INVALID_PATTERN);
    int64_t c = p->runes[i];
    if (c == ']' && !first) {
      ++i;
      break;
    }
    int64_t low = c;
    if (c == '\\') {
      if (i + 1 >= n) return fail(p, INVALID_PATTERN);
      int64_t e = p->runes[i + 1];
      if (shorthand(&p->classes[k], e)) {
        i += 2;
        continue;
      }
      if (e == 'p' || e == 'P') {
        i = property(p, i + 1, &p->classes[k]);
        if (i < 0) return -1;
        continue;
      }
      low = escaped_literal(e);
      if (low < 0) return fail(p, INVALID_PATTERN);
      i += 2;
    } else {
      ++i;
    }
    /* A '-' between this character and one other than ']' makes a range. */
    if (i + 1 < n && p->runes[i] == '-' && p->runes[i + 1] != ']') {
      int64_t high_at = i + 1, high = p->runes[high_at];
      if (high == '\\') {
        ++high_at;
        if (high_at >= n) return fail(p, INVALID_PATTERN);
        high = escaped_literal(p->runes[high_at]);
        if (high < 0) return fail(p, INVALID_PATTERN);
      }
      if (high < low) return fail(p, INVALID_PATTERN);
      add_range(&p->classes[k], (uint32_t)low, (uint32_t)high);
      i = high_at + 1;
    } else {
      add_range(&p->classes[k], (uint32_t)low, (uint32_t)low);
    }
  }
  p->pos = i;
  return make(p, N_CLASS, k, -1, -1);
}

/* (?= (?! (?<= (?<! */
static bool lookaround_at(const parser *p, int64_t at) {
  if (rune_at(p, at + 1) != '?') return false;
  int64_t c = rune_at(p, at + 2);
  if (c == '=' || c == '!') return true;
  return c == '<' && (rune_at(p, at + 3) == '=' || rune_at(p, at + 3) == '!');
}

/* The root node of the pattern (-1: the empty pattern), or -1 with p->fault set. */
static int64_t parse(parser *p) {
  if (p->length == 0) return fail(p, INVALID_PATTERN);
  push_frame(p, 0);
  while (p->pos < p->length) {
    int64_t c = p->runes[p->pos];
    frame *f = &p->open[p->open_count - 1];
    int64_t atom;
    switch (c) {
      case '|':
        flush(p, f);
        f->alternation = f->branches == 0 ? f->concat : make(p, N_ALTERNATION, 0, f->alternation, f->concat);
        ++f->branches;
        f->concat = -1;
        ++p->pos;
        break;
      case ')': {
        if (p->open_count == 1) return fail(p, UNBALANCED_GROUP);
        int64_t body = finish(p, f);
        int64_t group = f->group;
        --p->open_count;
        add_atom(p, make(p, N_GROUP, group, body, -1));
        ++p->pos;
        break;
      }
      case '(':
        if (lookaround_at(p, p->pos)) return fail(p, INVALID_PATTERN);
        push_frame(p, p->groups++);
        ++p->pos;
        break;
      case '*':
      case '+':
      case '?':
        if (f->last < 0) return fail(p, INVALID_PATTERN);
        f->last = make(p, c == '*' ? N_STAR : (c == '+' ? N_PLUS : N_QUEST), 0, f->last, -1);
        ++p->pos;
        break;
      case '.':
      case '^':
      case '$':
        add_atom(p, make(p, c == '.' ? N_ANY : (c == '^' ? N_START : N_END), 0, -1, -1));
        ++p->pos;
        break;
      case '[':
      case '\\':
        atom = c == '[' ? bracket_class(p) : escape(p);
        if (atom < 0) return -1;
        add_atom(p, atom);
        break;
      default:
        add_atom(p, make(p, N_LITERAL, c, -1, -1));
        ++p->pos;
        break;
    }
  }
  if (p->open_count > 1) return fail(p, UNBALANCED_GROUP);
  return finish(p, &p->open[0]);
}

/* ---- the program ---- */

typedef struct {
  instruction *code;
  int64_t count, capacity;
  bool too_big;
} builder;

static int64_t emit(builder *b, int32_t op, uint32_t low, uint32_t high, int64_t next, int64_t alternative) {
  if (b->count >= PROGRAM_LIMIT) {
    b->too_big = true;
    return b->count;
  }
  b->code = grow(b->code, &b->capacity, b->count + 1, sizeof(instruction));
  instruction in = {op, low, high, (int32_t)next, (int32_t)alternative};
  b->code[b->count] = in;
  return b->count++;
}

static int compare_ranges(const void *a, const void *b) {
  const range *x = a, *y = b;
  return x->low < y->low ? -1 : (x->low > y->low ? 1 : (x->high < y->high ? -1 : x->high > y->high));
}

/* A class as sorted, merged ranges (complemented over every 32-bit value when negated), emitted
   as a run of range steps chained through their alternatives, all going on to the step after the
   run. A class that holds nothing is one range step that no code point passes. */
static void emit_class(builder *b, char_class *c) {
  qsort(c->ranges, (size_t)c->count, sizeof(range), compare_ranges);
  int64_t merged = 0;
  for (int64_t i = 0; i < c->count; ++i) {
    if (merged > 0 && (uint64_t)c->ranges[i].low <= (uint64_t)c->ranges[merged - 1].high + 1) {
      if (c->ranges[i].high > c->ranges[merged - 1].high) c->ranges[merged - 1].high = c->ranges[i].high;
    } else {
      c->ranges[merged++] = c->ranges[i];
    }
  }
  c->count = merged;
  if (c->negate) {
    range *kept = c->ranges;
    int64_t kept_count = c->count;
    c->ranges = NULL;
    c->count = c->capacity = 0;
    uint64_t from = 0;
    for (int64_t i = 0; i < kept_count; ++i) {
      if (from < kept[i].low) add_range(c, (uint32_t)from, kept[i].low - 1);
      from = (uint64_t)kept[i].high + 1;
    }
    if (from <= UINT32_MAX) add_range(c, (uint32_t)from, UINT32_MAX);
    free(kept);
  }
  if (c->count == 0) {
    emit(b, OP_RANGE, 1, 0, b->count + 1, -1);
    return;
  }
  int64_t after = b->count + c->count;
  for (int64_t i = 0; i < c->count; ++i) {
    emit(b, OP_RANGE, c->ranges[i].low, c->ranges[i].high, after, i + 1 < c->count ? b->count + 1 : -1);
  }
}

/* The program of a tree: save 0, the root's steps, save 1, match. Alternation: a split
   preferring the left branch, the left branch, a jump past the right one, the right branch;
   x*: a split preferring the body, the body, a jump back; x+: the body, then a split preferring
   another round; x?: a split preferring the body, the body. Built on an explicit stack. */
static void build(builder *b, parser *p, int64_t root) {
  typedef struct {
    int64_t n, phase, s, j;
  } step;
  step *stack = NULL;
  int64_t depth = 0, capacity = 0;
  emit(b, OP_SAVE, 0, 0, 1, -1);
#define DESCEND(child)                                                       \
  do {                                                                       \
    if ((child) >= 0) {                                                      \
      stack = grow(stack, &capacity, depth + 1, sizeof(step));               \
      step fresh = {(child), 0, 0, 0};                                       \
      stack[depth++] = fresh;                                                \
    }                                                                        \
  } while (0)
  DESCEND(root);
  while (depth > 0 && !b->too_big) {
    step *top = &stack[depth - 1];
    const node *n = &p->nodes[top->n];
    int64_t phase = top->phase++;
    switch (n->kind) {
      case N_LITERAL: emit(b, OP_CHAR, (uint32_t)n->payload, 0, b->count + 1, -1); --depth; break;
      case N_CLASS: emit_class(b, &p->classes[n->payload]); --depth; break;
      case N_ANY: emit(b, OP_ANY, 0, 0, b->count + 1, -1); --depth; break;
      case N_START: emit(b, OP_JUMP, JUMP_AT_START, 0, b->count + 1, -1); --depth; break;
      case N_END: emit(b, OP_JUMP, JUMP_AT_END, 0, b->count + 1, -1); --depth; break;
      case N_GROUP:
        if (phase == 0) {
          emit(b, OP_SAVE, (uint32_t)(2 * n->payload), 0, b->count + 1, -1);
          DESCEND(n->left);
        } else {
          emit(b, OP_SAVE, (uint32_t)(2 * n->payload + 1), 0, b->count + 1, -1);
          --depth;
        }
        break;
      case N_CONCAT:
        if (phase == 0) {
          DESCEND(n->left);
        } else if (phase == 1) {
          DESCEND(n->right);
        } else {
          --depth;
        }
        break;
      case N_ALTERNATION:
        if (phase == 0) {
          top->s = emit(b, OP_SPLIT, 0, 0, b->count + 1, -1);
          DESCEND(n->left);
        } else if (phase == 1) {
          top->j = emit(b, OP_JUMP, JUMP_ALWAYS, 0, -1, -1);
          if (top->s < b->count) b->code[top->s].alternative = (int32_t)b->count;
          DESCEND(n->right);
        } else {
          if (top->j < b->count) b->code[top->j].next = (int32_t)b->count;
          --depth;
        }
        break;
      case N_STAR:
        if (phase == 0) {
          top->s = emit(b, OP_SPLIT, 0, 0, b->count + 1, -1);
          DESCEND(n->left);
        } else {
          emit(b, OP_JUMP, JUMP_ALWAYS, 0, top->s, -1);
          if (top->s < b->count) b->code[top->s].alternative = (int32_t)b->count;
          --depth;
        }
        break;
      case N_PLUS:
        if (phase == 0) {
          top->s = b->count;
          DESCEND(n->left);
        } else {
          emit(b, OP_SPLIT, 0, 0, top->s, b->count + 1);
          --depth;
        }
        break;
      case N_QUEST:
        if (phase == 0) {
          top->s = emit(b, OP_SPLIT, 0, 0, b->count + 1, -1);
          DESCEND(n->left);
        } else {
          if (top->s < b->count) b->code[top->s].alternative = (int32_t)b->count;
          --depth;
        }
        break;
    }
  }
#undef DESCEND
  free(stack);
  emit(b, OP_SAVE, 1, 0, b->count + 1, -1);
  emit(b, OP_MATCH, 0, 0, -1, -1);
}

/* Whether no match can start after the text's first position: no step that reads or matches is
   reachable from the first step without passing a start-of-text test. */
static bool starts_only_at_zero(const instruction *code, int64_t n) {
  bool *seen = allocate((size_t)n);
  int64_t *todo = allocate((size_t)(n + 1) * sizeof(int64_t));
  int64_t count = 0;
  bool anchored = true;
  todo[count++] = 0;
  while (count > 0 && anchored) {
    int64_t pc = todo[--count];
    if (pc < 0 || pc >= n || seen[pc]) continue;
    seen[pc] = true;
    const instruction *in = &code[pc];
    switch (in->op) {
      case OP_SPLIT:
        todo[count++] = in->alternative;
        todo[count++] = in->next;
        break;
      case OP_JUMP:
        if (in->low != JUMP_AT_START) todo[count++] = in->next;
        break;
      case OP_SAVE: todo[count++] = in->next; break;
      default: anchored = false; break;
    }
  }
  free(seen);
  free(todo);
  return anchored;
}

/* The pattern's code points, as the text units read a string. */
static uint32_t *decode_all(vorn_string pattern, int64_t u, int64_t *length) {
  vorn_units s = vorn_units_of(pattern.data, (int64_t)pattern.length, u);
  uint32_t *runes = allocate((size_t)(s.units + 1) * sizeof(uint32_t));
  int64_t n = 0;
  for (int64_t at = 0; at < s.units; ++n) {
    int64_t size;
    runes[n] = vorn_units_decode(s, at, &size);
    at += size;
  }
  *length = n;
  return runes;
}

static _Thread_local int32_t regex_failure_word;

__attribute__((visibility("hidden"))) int32_t __vorn_regex_take_failure(void);
__attribute__((visibility("hidden"))) int32_t __vorn_regex_take_failure(void) {
  int32_t word = regex_failure_word;
  regex_failure_word = 0;
  return word;
}

static regex compile(vorn_string pattern, int64_t u) {
  regex r;
  memset(&r, 0, sizeof r);
  parser p;
  memset(&p, 0, sizeof p);
  p.fault = -1;
  p.groups = 1;
  p.runes = decode_all(pattern, u, &p.length);
  int64_t root = parse(&p);
  int code = p.fault;
  builder b = {NULL, 0, 0, false};
  if (code < 0) {
    build(&b, &p, root);
    if (b.too_big || (int64_t)b.count * 2 * p.groups > SLOT_LIMIT) code = TOO_MANY_STATES;
  }
  if (code < 0) {
    int64_t head = __vorn_result_head_address();
    __vorn_dynamic_array_append_run(&r.program, INSTRUCTION_BYTES, b.code, b.count, head, -1, NULL);
    r.group_count = (int32_t)(p.groups - 1);
    r.anchored = starts_only_at_zero(b.code, b.count);
  }
  regex_failure_word = code < 0 ? 0 : (REGEX_ERROR_DOMAIN_ID * 65536) | code;
  for (int64_t i = 0; i < p.class_count; ++i) free(p.classes[i].ranges);
  free(p.classes);
  free(p.nodes);
  free(p.open);
  free(p.runes);
  free(b.code);
  return r;
}

/* ---- matching ---- */

/* The threads alive at one text position, highest priority first: their steps and, row by row,
   their slots. mark[pc] == stamp when pc is already on the list. */
typedef struct {
  int32_t *pcs;
  int64_t *slots;
  int64_t count;
  uint32_t *mark;
  uint32_t stamp;
} thread_list;

/* The closure's work: a step to follow, or (pc < 0) a slot to restore on the way back. */
typedef struct {
  int32_t pc, slot;
  int64_t old;
} job;

typedef struct {
  const instruction *code;
  int32_t n;
  int32_t slots;  /* the slots each thread carries: 2, or 2 per group with group 0 */
  int32_t *chain; /* per range step: the length of a sorted run of ranges to bisect, else 0 */
  thread_list lists[2];
  job *jobs;
  int64_t *scratch; /* a thread's slots while its closure runs */
  bool anchored;
  /* The threads a match that starts inside the text (neither at its start nor at its end) begins
     with, in priority order, each slot 1 where the closure records the position, else -1; and
     which code points one of them reads (ASCII one by one, the rest together): none of them is a
     match, else the filter is off. */
  thread_list opening;
  uint8_t opens[128];
  bool opens_beyond_ascii, filtered;
} machine;

static int32_t reads(const machine *m, int32_t pc, uint32_t c);
static void add(machine *m, thread_list *l, int32_t pc0, int64_t at, int64_t units);

static void list_init(thread_list *l, int32_t n, int32_t slots) {
  l->pcs = allocate((size_t)n * sizeof(int32_t));
  l->slots = allocate((size_t)n * (size_t)slots * sizeof(int64_t));
  l->mark = allocate((size_t)n * sizeof(uint32_t));
  l->count = 0;
  l->stamp = 1;
}

static void list_clear(thread_list *l, int32_t n) {
  l->count = 0;
  if (++l->stamp == 0) {
    memset(l->mark, 0, (size_t)n * sizeof(uint32_t));
    l->stamp = 1;
  }
}

/* A machine for a program; groups: whether every group's slots are kept, or only the match's. A
   program that is not one Compile made (it is a plain record) is still run safely: a step that
   leads outside the program ends its thread. */
static bool machine_init(machine *m, const regex *r, bool groups) {
  memset(m, 0, sizeof *m);
  if (r == NULL || r->program.data == NULL || r->program.length <= 0 || r->program.length > INT32_MAX / 2) {
    return false;
  }
  m->code = r->program.data;
  m->n = (int32_t)r->program.length;
  int64_t slots = 2;
  if (groups && r->group_count > 0) slots = 2 * ((int64_t)r->group_count + 1);
  if (slots > 2 * (int64_t)m->n + 2) slots = 2 * (int64_t)m->n + 2;
  if (slots * m->n > SLOT_LIMIT) slots = SLOT_LIMIT / m->n < 2 ? 2 : SLOT_LIMIT / m->n / 2 * 2;
  m->slots = (int32_t)slots;
  m->anchored = r->anchored != 0;
  m->chain = allocate((size_t)m->n * sizeof(int32_t));
  for (int32_t pc = m->n - 1; pc >= 0; --pc) {
    const instruction *in = &m->code[pc];
    if (in->op != OP_RANGE) continue;
    if (in->alternative == -1) {
      m->chain[pc] = 1;
    } else if (in->alternative == pc + 1 && pc + 1 < m->n && m->chain[pc + 1] > 0 && m->code[pc + 1].next == in->next &&
               in->low <= in->high && m->code[pc + 1].low > in->high) {
      m->chain[pc] = m->chain[pc + 1] + 1;
    }
  }
  list_init(&m->lists[0], m->n, m->slots);
  list_init(&m->lists[1], m->n, m->slots);
  m->jobs = allocate((size_t)(2 * (int64_t)m->n + 2) * sizeof(job));
  m->scratch = allocate((size_t)m->slots * sizeof(int64_t));
  list_init(&m->opening, m->n, m->slots);
  for (int32_t i = 0; i < m->slots; ++i) m->scratch[i] = -1;
  add(m, &m->opening, 0, 1, 2);
  m->filtered = true;
  for (int64_t t = 0; t < m->opening.count && m->filtered; ++t) {
    int32_t pc = m->opening.pcs[t];
    if (m->code[pc].op == OP_MATCH) m->filtered = false;
    for (uint32_t c = 0; c < 128; ++c) {
      if (!m->opens[c] && reads(m, pc, c) >= 0) m->opens[c] = 1;
    }
    /* Beyond ASCII: a step that reads some code point above U+007F. */
    const instruction *in = &m->code[pc];
    if (in->op == OP_ANY || (in->op == OP_CHAR && in->low >= 0x80)) m->opens_beyond_ascii = true;
    for (int32_t k = 0, r = pc; in->op == OP_RANGE && r >= 0 && r < m->n && k < m->n; ++k) {
      if (m->code[r].op != OP_RANGE) break;
      if (m->code[r].high >= 0x80 && m->code[r].low <= m->code[r].high) m->opens_beyond_ascii = true;
      r = m->code[r].alternative;
    }
  }
  return true;
}

static void machine_free(machine *m) {
  for (int i = 0; i < 3; ++i) {
    thread_list *l = i < 2 ? &m->lists[i] : &m->opening;
    free(l->pcs);
    free(l->slots);
    free(l->mark);
  }
  free(m->chain);
  free(m->jobs);
  free(m->scratch);
}

/* The step after a reading step pc takes code point c, or -1 when c does not pass. */
static int32_t reads(const machine *m, int32_t pc, uint32_t c) {
  const instruction *in = &m->code[pc];
  switch (in->op) {
    case OP_CHAR: return c == in->low ? in->next : -1;
    case OP_ANY: return c != '\n' ? in->next : -1;
    case OP_RANGE: {
      int32_t run = m->chain[pc];
      if (run > 0) {
        int32_t low = pc, high = pc + run - 1;
        while (low <= high) {
          int32_t middle = low + (high - low) / 2;
          if (c < m->code[middle].low) {
            high = middle - 1;
          } else if (c > m->code[middle].high) {
            low = middle + 1;
          } else {
            return m->code[middle].next;
          }
        }
        return -1;
      }
      for (int32_t k = 0; pc >= 0 && pc < m->n && k < m->n && m->code[pc].op == OP_RANGE; ++k) {
        if (c >= m->code[pc].low && c <= m->code[pc].high) return m->code[pc].next;
        pc = m->code[pc].alternative;
      }
      return -1;
    }
    default: return -1;
  }
}

/* Adds the threads that step pc leads to at unit offset at (of a text of units units) to the
   list, in priority order, each with the slots in m->scratch as the steps on the way set them. */
static void add(machine *m, thread_list *l, int32_t pc0, int64_t at, int64_t units) {
  int64_t top = 0;
  job first = {pc0, 0, 0};
  m->jobs[top++] = first;
  while (top > 0) {
    job j = m->jobs[--top];
    if (j.pc < 0) {
      m->scratch[j.slot] = j.old;
      continue;
    }
    int32_t pc = j.pc;
    for (;;) {
      if (pc < 0 || pc >= m->n || l->mark[pc] == l->stamp) break;
      l->mark[pc] = l->stamp;
      const instruction *in = &m->code[pc];
      if (in->op == OP_SPLIT) {
        job other = {in->alternative, 0, 0};
        m->jobs[top++] = other;
        pc = in->next;
      } else if (in->op == OP_JUMP) {
        if ((in->low == JUMP_AT_START && at != 0) || (in->low == JUMP_AT_END && at != units)) break;
        pc = in->next;
      } else if (in->op == OP_SAVE) {
        if (in->low < (uint32_t)m->slots) {
          job restore = {-1, (int32_t)in->low, m->scratch[in->low]};
          m->jobs[top++] = restore;
          m->scratch[in->low] = at;
        }
        pc = in->next;
      } else {
        if ((in->op >= OP_CHAR && in->op <= OP_ANY) || in->op == OP_MATCH) {
          l->pcs[l->count] = pc;
          memcpy(l->slots + l->count * m->slots, m->scratch, (size_t)m->slots * sizeof(int64_t));
          ++l->count;
        }
        break;
      }
    }
  }
}

/* The opening threads that are not on the list yet, appended with their slots at unit offset at:
   what the closure of the first step adds there, since a step already on the list has every step
   it leads to on it too. */
static void open_inside(machine *m, thread_list *l, int64_t at) {
  for (int64_t t = 0; t < m->opening.count; ++t) {
    int32_t pc = m->opening.pcs[t];
    if (l->mark[pc] == l->stamp) continue;
    l->mark[pc] = l->stamp;
    const int64_t *from = m->opening.slots + t * m->slots;
    int64_t *to = l->slots + l->count * m->slots;
    for (int32_t i = 0; i < m->slots; ++i) to[i] = from[i] < 0 ? -1 : at;
    l->pcs[l->count++] = pc;
  }
}

/* Whether a match can start with the code point at unit offset at. */
static bool opens(const machine *m, vorn_units s, int64_t at) {
  uint32_t c = vorn_units_at(s, at);
  return c < 0x80 ? m->opens[c] != 0 : m->opens_beyond_ascii;
}

/* The leftmost match that starts at unit offset from or later: true and its slots (unit offsets,
   -1 for a group that took no part) in found, or false. */
static bool search(machine *m, vorn_units s, int64_t from, int64_t *found) {
  thread_list *now = &m->lists[0], *next = &m->lists[1];
  list_clear(now, m->n);
  bool matched = false;
  for (int64_t at = from;;) {
    if (!matched && !m->anchored && at > 0 && at < s.units) {
      if (now->count == 0 && m->filtered && !opens(m, s, at)) {
        /* No thread is alive: move on to where a match can start. The list's marks are those of
           the position left behind, where an assertion may have failed that holds further on. */
        while (at < s.units && !opens(m, s, at)) {
          int64_t size;
          (void)vorn_units_decode(s, at, &size);
          at += size;
        }
        list_clear(now, m->n);
        if (at >= s.units) continue;
      }
      open_inside(m, now, at);
    } else if (!matched && (!m->anchored || at == 0)) {
      for (int32_t i = 0; i < m->slots; ++i) m->scratch[i] = -1;
      add(m, now, 0, at, s.units);
    }
    if (now->count == 0 && (matched || m->anchored)) break;
    int64_t size = 0;
    uint32_t c = at < s.units ? vorn_units_decode(s, at, &size) : 0;
    list_clear(next, m->n);
    for (int64_t t = 0; t < now->count; ++t) {
      int32_t pc = now->pcs[t];
      int64_t *slots = now->slots + t * m->slots;
      if (m->code[pc].op == OP_MATCH) {
        memcpy(found, slots, (size_t)m->slots * sizeof(int64_t));
        matched = true;
        break; /* the threads after it have lower priority */
      }
      if (at >= s.units) continue;
      int32_t to = reads(m, pc, c);
      if (to < 0) continue;
      memcpy(m->scratch, slots, (size_t)m->slots * sizeof(int64_t));
      add(m, next, to, at + size, s.units);
    }
    thread_list *swap = now;
    now = next;
    next = swap;
    if (at >= s.units) break;
    at += size;
  }
  return matched;
}

/* ---- the walks ---- */

/* The code point count of units from..to of a text. */
static int64_t points(vorn_units s, int64_t from, int64_t to) {
  return s.u == 4 ? to - from : vorn_utf8_count(s.data + from, to - from);
}

/* The unit offset of code point index of a text, clamped into it. */
static int64_t unit_of(vorn_units s, int64_t index) {
  if (index <= 0) return 0;
  if (s.u == 4) return index < s.units ? index : s.units;
  int64_t at = 0;
  for (int64_t k = 0; k < index && at < s.units; ++k) {
    int64_t size;
    (void)vorn_units_decode(s, at, &size);
    at += size;
  }
  return at;
}

/* The unit offset one code point after a match that ended at stop, when it was empty. */
static int64_t step_past(vorn_units s, int64_t stop) {
  if (stop >= s.units) return s.units + 1;
  int64_t size;
  (void)vorn_units_decode(s, stop, &size);
  return stop + size;
}

static vorn_array offsets_list(const int64_t *slots, int64_t count) {
  vorn_array list;
  memset(&list, 0, sizeof list);
  __vorn_dynamic_array_append_run(&list, 8, slots, count, __vorn_result_head_address(), -1, NULL);
  return list;
}

/* The match found from unit offset from (code point index index there), its slots turned into
   code point indexes; *resume receives the unit offset the next search starts at. */
static match find_from(machine *m, vorn_units s, int64_t from, int64_t index, int64_t *resume) {
  match result;
  memset(&result, 0, sizeof result);
  int64_t *slots = allocate((size_t)m->slots * sizeof(int64_t));
  if (from <= s.units && search(m, s, from, slots)) {
    int64_t start = slots[0], stop = slots[1];
    result.found = 1;
    result.start = index + points(s, from, start);
    result.stop = result.start + points(s, start, stop);
    for (int32_t i = 0; i < m->slots; ++i) {
      if (slots[i] >= start) slots[i] = result.start + points(s, start, slots[i]);
      else slots[i] = -1;
    }
    result.groups = offsets_list(slots, m->slots);
    *resume = stop > start ? stop : step_past(s, stop);
  } else {
    *resume = s.units + 1;
  }
  free(slots);
  return result;
}

static match find(regex *r, vorn_string text, int64_t u) {
  match result;
  memset(&result, 0, sizeof result);
  machine m;
  if (!machine_init(&m, r, true)) return result;
  int64_t resume;
  result = find_from(&m, vorn_units_of(text.data, (int64_t)text.length, u), 0, 0, &resume);
  machine_free(&m);
  return result;
}

/* Calls each(context, start, stop) with the unit offsets of every match of the walk, left to
   right, until it answers false: after a match the next search starts where it ended, after an
   empty one a code point later, so matches never overlap and the walk always ends. */
static void each_match(regex *r, vorn_units s, bool (*each)(void *, int64_t, int64_t), void *context) {
  machine m;
  if (!machine_init(&m, r, false)) return;
  int64_t slots[2];
  for (int64_t from = 0; from <= s.units && search(&m, s, from, slots);) {
    if (!each(context, slots[0], slots[1])) break;
    from = slots[1] > slots[0] ? slots[1] : step_past(s, slots[1]);
  }
  machine_free(&m);
}

static bool counted(void *context, int64_t start, int64_t stop) {
  (void)start;
  (void)stop;
  ++*(int64_t *)context;
  return true;
}

static int64_t count(regex *r, vorn_string text, int64_t u) {
  int64_t n = 0;
  each_match(r, vorn_units_of(text.data, (int64_t)text.length, u), counted, &n);
  return n;
}

static bool first_only(void *context, int64_t start, int64_t stop) {
  (void)start;
  (void)stop;
  *(bool *)context = true;
  return false;
}

static uint8_t matches(regex *r, vorn_string text, int64_t u) {
  bool any = false;
  each_match(r, vorn_units_of(text.data, (int64_t)text.length, u), first_only, &any);
  return any;
}

typedef struct {
  vorn_units s, with;
  vorn_text out;
  int64_t copied; /* the unit offset up to which the text is in out */
  bool all;
} replacing;

static bool replaced(void *context, int64_t start, int64_t stop) {
  replacing *r = context;
  vorn_text_append_units(&r->out, r->s.data + r->copied * r->s.u, start - r->copied);
  vorn_text_append_units(&r->out, r->with.data, r->with.units);
  r->copied = stop;
  return r->all;
}

/* Every match (or the first) replaced by the replacement text as it stands. */
static vorn_string replace(regex *r, vorn_string text, vorn_string replacement, bool all, int64_t u) {
  replacing state;
  memset(&state, 0, sizeof state);
  state.s = vorn_units_of(text.data, (int64_t)text.length, u);
  state.with = vorn_units_of(replacement.data, (int64_t)replacement.length, u);
  state.out.u = u;
  state.all = all;
  each_match(r, state.s, replaced, &state);
  vorn_text_append_units(&state.out, state.s.data + state.copied * u, state.s.units - state.copied);
  return vorn_text_finish(&state.out);
}

/* ---- the match walk ---- */

static match_cursor walk_start(regex *r, vorn_string text) {
  match_cursor c;
  memset(&c, 0, sizeof c);
  c.pattern = r;
  c.text = text;
  return c;
}

/* The next match of a walk; the cursor's offset is where the next search starts, in code
   points. */
static match next_match(match_cursor *c, int64_t u) {
  match result;
  memset(&result, 0, sizeof result);
  vorn_units s = vorn_units_of(c->text.data, (int64_t)c->text.length, u);
  machine m;
  if (c->done || c->offset > (int64_t)c->text.length || !machine_init(&m, c->pattern, true)) {
    c->done = 1;
    return result;
  }
  int64_t from = unit_of(s, c->offset), resume;
  result = find_from(&m, s, from, c->offset, &resume);
  machine_free(&m);
  if (!result.found) {
    c->done = 1;
    return result;
  }
  (void)resume;
  c->offset = result.stop > result.start ? result.stop : result.stop + 1;
  c->done = c->offset > (int64_t)c->text.length;
  return result;
}

static uint8_t matching(match_cursor *c, int64_t u) {
  if (c->done) return 0;
  machine m;
  if (c->offset > (int64_t)c->text.length || !machine_init(&m, c->pattern, false)) {
    c->done = 1;
    return 0;
  }
  vorn_units s = vorn_units_of(c->text.data, (int64_t)c->text.length, u);
  int64_t slots[2];
  bool found = search(&m, s, unit_of(s, c->offset), slots);
  machine_free(&m);
  if (!found) c->done = 1;
  return found;
}

/* ---- groups ---- */

/* The code point window of group index of a match, or false when it took no part. */
static bool group_window(match *m, int32_t index, int64_t *start, int64_t *count) {
  if (!m->found || index < 0 || m->groups.data == NULL || 2 * (int64_t)index + 1 >= m->groups.length) return false;
  const int64_t *slots = m->groups.data;
  if (slots[2 * index] < 0 || slots[2 * index + 1] < slots[2 * index]) return false;
  *start = slots[2 * index];
  *count = slots[2 * index + 1] - slots[2 * index];
  return true;
}

static vorn_string group_part(match m, vorn_string text, int32_t index, int64_t u) {
  int64_t start = 0, n = 0;
  if (!group_window(&m, index, &start, &n)) {
    vorn_string none = {text.data, 0};
    return none;
  }
  return __vorn_string_part(text.data, (int64_t)text.length, start, n, u);
}

static vorn_string group(match m, vorn_string text, int32_t index, int64_t u) {
  vorn_string part = group_part(m, text, index, u);
  return __vorn_stringpart_to_string(part.data, (int64_t)part.length, u, __vorn_result_head_address(), -1, NULL);
}

/* ---- splitting ----

   The parts are the texts between the matches of the walk, except that an empty match splits
   neither at the start of a part nor at the end of the text: so "x*" splits "abc" into "a", "b"
   and "c", while a separator that matches something splits also at the ends ("," splits "a,"
   into "a" and ""). The cursor's offset is the start of the next part, in code points. */

/* The next part from unit offset from: its unit window in *start, *stop, and the unit offset of
   the part after it (beyond the text when it is the last). */
static int64_t next_split(machine *m, vorn_units s, int64_t from, int64_t *stop) {
  int64_t slots[2];
  for (int64_t at = from; at <= s.units && search(m, s, at, slots);) {
    bool empty = slots[1] == slots[0];
    if (!empty || (slots[0] != from && slots[0] != s.units)) {
      *stop = slots[0];
      return slots[1];
    }
    at = step_past(s, slots[0]);
  }
  *stop = s.units;
  return s.units + 1;
}

static vorn_array split(regex *r, vorn_string text, int64_t u) {
  vorn_array parts;
  memset(&parts, 0, sizeof parts);
  int64_t head = __vorn_result_head_address();
  vorn_units s = vorn_units_of(text.data, (int64_t)text.length, u);
  machine m;
  bool ready = machine_init(&m, r, false);
  for (int64_t from = 0; from <= s.units;) {
    int64_t stop = s.units, after = s.units + 1;
    if (ready) after = next_split(&m, s, from, &stop);
    vorn_string part = __vorn_stringpart_to_string(s.data + from * u, points(s, from, stop), u, head, -1, NULL);
    __vorn_dynamic_array_append(&parts, (int64_t)sizeof(vorn_string), &part, head, -1, NULL);
    from = after;
  }
  if (ready) machine_free(&m);
  return parts;
}

static vorn_string next_part(match_cursor *c, int64_t u) {
  vorn_units s = vorn_units_of(c->text.data, (int64_t)c->text.length, u);
  vorn_string part = {s.data == NULL ? c->text.data : s.data + s.units * u, 0};
  if (c->done || c->offset > (int64_t)c->text.length) {
    c->done = 1;
    return part;
  }
  int64_t from = unit_of(s, c->offset), stop = s.units, after = s.units + 1;
  machine m;
  if (machine_init(&m, c->pattern, false)) {
    after = next_split(&m, s, from, &stop);
    machine_free(&m);
  }
  part.data = s.data + from * u;
  part.length = (uint64_t)points(s, from, stop);
  if (after > s.units) {
    c->done = 1;
  } else {
    c->offset += (int64_t)part.length + points(s, stop, after);
  }
  return part;
}

/* ---- the unit's functions, in both encodings ---- */

#define BOTH(result, name, params, call)                                                               \
  result regex__##name##__utf8 params;                                                                 \
  result regex__##name params;                                                                         \
  result regex__##name##__utf8 params { enum { u = 1 }; return call; }                                \
  result regex__##name params { enum { u = 4 }; return call; }

BOTH(match_cursor, MatchStart, (regex * r, vorn_string text), walk_start(r, text))
BOTH(uint8_t, Matching, (match_cursor * c), matching(c, u))
BOTH(match, NextMatch, (match_cursor * c), next_match(c, u))
BOTH(vorn_string, Group, (match m, vorn_string text, int32_t index), group(m, text, index, u))
BOTH(vorn_string, GroupPart, (match m, vorn_string text, int32_t index), group_part(m, text, index, u))
BOTH(match, Find, (regex * r, vorn_string text), find(r, text, u))
BOTH(uint8_t, Matches, (regex * r, vorn_string text), matches(r, text, u))
BOTH(int64_t, Count, (regex * r, vorn_string text), count(r, text, u))
BOTH(vorn_string, Replace, (regex * r, vorn_string text, vorn_string replacement),
     replace(r, text, replacement, true, u))
BOTH(vorn_string, ReplaceFirst, (regex * r, vorn_string text, vorn_string replacement),
     replace(r, text, replacement, false, u))
BOTH(vorn_array, Split, (regex * r, vorn_string text), split(r, text, u))
BOTH(match_cursor, SplitStart, (regex * r, vorn_string text), walk_start(r, text))
BOTH(uint8_t, Splitting, (match_cursor * c), !c->done)
BOTH(vorn_string, NextPart, (match_cursor * c), next_part(c, u))

/* Compile fails in RegexError as a Vorn function does, in a register C cannot set: its body
   records the failure word, and an entry in assembly calls the body and loads the word into the
   failure register on the way out. */
__attribute__((visibility("hidden"))) regex __vorn_regex_compile_utf8(vorn_string pattern);
__attribute__((visibility("hidden"))) regex __vorn_regex_compile_utf32(vorn_string pattern);
__attribute__((visibility("hidden"))) regex __vorn_regex_compile_utf8(vorn_string pattern) {
  return compile(pattern, 1);
}
__attribute__((visibility("hidden"))) regex __vorn_regex_compile_utf32(vorn_string pattern) {
  return compile(pattern, 4);
}

VORN_FALLIBLE_ENTRY(regex__Compile__utf8, __vorn_regex_compile_utf8, __vorn_regex_take_failure)
VORN_FALLIBLE_ENTRY(regex__Compile, __vorn_regex_compile_utf32, __vorn_regex_take_failure)
