/* Enum names and span windows. */
#include "vorn_runtime.h"

vorn_string __vorn_enum_name(const int64_t *table, int64_t ordinal) {
  /* The ordinal was checked against the name count by the generated code. */
  vorn_string name;
  name.data = (const void *)(uintptr_t)table[2 * ordinal];
  name.length = (uint64_t)table[2 * ordinal + 1];
  return name;
}

void __vorn_span_clamp(vorn_view *view, int64_t offset, int64_t low, int64_t high, int64_t esize) {
  int64_t view_low = view->low, view_high = view->high;
  if (view_high < view_low) view_high = view_low - 1;
  /* The new low lies in view_low..view_high + 1 and the new high in new low - 1..view_high. */
  if (low < view_low) low = view_low;
  if (low > view_high) low = view_high + 1;
  if (high > view_high) high = view_high;
  if (high < low) high = low - 1;
  /* Address arithmetic on integers: an empty view's data may be null, and a null pointer takes no
     offset, not even 0, in C. */
  uint64_t elements = (uint64_t)offset + (uint64_t)(low - view_low);
  view->data = (void *)(uintptr_t)((uint64_t)(uintptr_t)view->data + elements * (uint64_t)esize);
  view->low = low;
  view->high = high;
}
