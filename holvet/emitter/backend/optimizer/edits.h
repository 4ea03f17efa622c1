// List edits every ISA's patterns make the same way.
#pragma once

#include "holvet/emitter/backend/optimizer/cursor.h"

namespace holvet::emitter::backend::optimizer {

// The first instruction after the cursor that is not a block anchor receives i's labels and
// directives, in front of its own; nothing moves when there is none.
template <class I>
void HandOverToRealFollower(const ListCursor<I>& cursor, I i) {
  if (i->Labels.empty() && i->Directives.empty()) return;
  auto walk = cursor.Clone();
  I follower{};
  for (I next = walk->Next(); next; next = walk->Next()) {
    if (!next->IsBlockBoundary()) {
      follower = next;
      break;
    }
  }
  if (!follower) return;
  auto labels = i->Labels.ToVector();
  follower->Labels.prepend(labels);
  auto directives = i->Directives.ToVector();
  follower->Directives.prepend(directives);
  i->Labels.clear();
  i->Directives.clear();
}

}  // namespace holvet::emitter::backend::optimizer
