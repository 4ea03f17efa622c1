#include "holvet/emitter/elf/directive_list.h"

namespace holvet::emitter::elf {

void DirectiveList::PushRowAfterOthers(const LocationRow* row) { Spread().push_back(SharedRow(*row)); }

void PrependLocationRows(const DirectiveList& source, DirectiveList& target) {
  std::vector<DirectivePtr> moved;
  for (const DirectivePtr& directive : source) {
    if (directive->Directive == DirectiveKind::InlineRangeMarker) {
      moved.push_back(directive);
      continue;
    }
    if (directive->Directive != DirectiveKind::Loc) continue;
    bool present = false;
    for (const DirectivePtr& own : target) {
      if (own->Directive == DirectiveKind::Loc && own->SameArguments(*directive)) {
        present = true;
        break;
      }
    }
    if (!present) moved.push_back(directive);
  }
  target.prepend(moved);
}

}  // namespace holvet::emitter::elf
