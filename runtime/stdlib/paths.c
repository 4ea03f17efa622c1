/* The paths unit of the standard library: slash-separated paths taken apart and joined as text,
   without asking the file system. DirName and BaseName answer what the POSIX utilities of those
   names answer ("." for a path without a directory, "/" for the root); Extension is the last
   element's text from its last '.', that '.' included, and empty when the element has no '.' or
   only a leading one (".profile"). Each function exists once per string encoding: the UTF-8 one
   under the name with "__utf8", the UTF-32 one under the plain name. */
#include "stdlib/text_units.h"

static int slash(vorn_units p, int64_t at) { return vorn_units_at(p, at) == '/'; }

/* The unit count of p without its trailing slashes, but at least 1 when p is all slashes. */
static int64_t without_trailing_slashes(vorn_units p) {
  int64_t end = p.units;
  while (end > 1 && slash(p, end - 1)) --end;
  return end;
}

/* The unit index of the last element of p's first end units. */
static int64_t last_element(vorn_units p, int64_t end) {
  int64_t start = end;
  while (start > 0 && !slash(p, start - 1)) --start;
  return start;
}

static vorn_string ascii(const char *text, int64_t u) {
  vorn_text t = {NULL, 0, 0, u};
  vorn_text_append_ascii(&t, text, (int64_t)strlen(text));
  return vorn_text_finish(&t);
}

static vorn_string join(vorn_string head, vorn_string tail, int64_t u) {
  vorn_units h = vorn_units_of(head.data, (int64_t)head.length, u);
  vorn_units t = vorn_units_of(tail.data, (int64_t)tail.length, u);
  if (h.units == 0) return vorn_units_string(t.data, t.units, u);
  if (t.units == 0) return vorn_units_string(h.data, h.units, u);
  int64_t head_end = h.units, tail_start = 0;
  while (head_end > 0 && slash(h, head_end - 1)) --head_end;
  while (tail_start < t.units && slash(t, tail_start)) ++tail_start;
  vorn_text joined = {NULL, 0, 0, u};
  vorn_text_append_units(&joined, h.data, head_end);
  vorn_text_append_code_point(&joined, '/');
  vorn_text_append_units(&joined, t.data + tail_start * u, t.units - tail_start);
  return vorn_text_finish(&joined);
}

static vorn_string dir_name(vorn_string path, int64_t u) {
  vorn_units p = vorn_units_of(path.data, (int64_t)path.length, u);
  if (p.units == 0) return ascii(".", u);
  int64_t end = without_trailing_slashes(p);
  if (end == 1 && slash(p, 0)) return ascii("/", u);
  end = last_element(p, end);
  if (end == 0) return ascii(".", u);
  while (end > 1 && slash(p, end - 1)) --end;
  return vorn_units_string(p.data, end, u);
}

static vorn_string base_name(vorn_string path, int64_t u) {
  vorn_units p = vorn_units_of(path.data, (int64_t)path.length, u);
  if (p.units == 0) return ascii(".", u);
  int64_t end = without_trailing_slashes(p);
  if (end == 1 && slash(p, 0)) return ascii("/", u);
  int64_t start = last_element(p, end);
  return vorn_units_string(p.data + start * u, end - start, u);
}

static vorn_string extension(vorn_string path, int64_t u) {
  vorn_units p = vorn_units_of(path.data, (int64_t)path.length, u);
  int64_t end = p.units == 0 ? 0 : without_trailing_slashes(p);
  int64_t start = last_element(p, end);
  int64_t dot = end;
  while (dot > start && vorn_units_at(p, dot - 1) != '.') --dot;
  if (dot - 1 <= start) return vorn_units_string(p.data, 0, u);
  return vorn_units_string(p.data + (dot - 1) * u, end - dot + 1, u);
}

/* Both encodings of every function: the UTF-8 name and the UTF-32 one. */
vorn_string paths__Join__utf8(vorn_string head, vorn_string tail);
vorn_string paths__Join(vorn_string head, vorn_string tail);
vorn_string paths__DirName__utf8(vorn_string path);
vorn_string paths__DirName(vorn_string path);
vorn_string paths__BaseName__utf8(vorn_string path);
vorn_string paths__BaseName(vorn_string path);
vorn_string paths__Extension__utf8(vorn_string path);
vorn_string paths__Extension(vorn_string path);

vorn_string paths__Join__utf8(vorn_string head, vorn_string tail) { return join(head, tail, 1); }
vorn_string paths__Join(vorn_string head, vorn_string tail) { return join(head, tail, 4); }
vorn_string paths__DirName__utf8(vorn_string path) { return dir_name(path, 1); }
vorn_string paths__DirName(vorn_string path) { return dir_name(path, 4); }
vorn_string paths__BaseName__utf8(vorn_string path) { return base_name(path, 1); }
vorn_string paths__BaseName(vorn_string path) { return base_name(path, 4); }
vorn_string paths__Extension__utf8(vorn_string path) { return extension(path, 1); }
vorn_string paths__Extension(vorn_string path) { return extension(path, 4); }
