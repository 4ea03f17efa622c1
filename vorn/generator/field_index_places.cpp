// Decomposing a field-and-index place into its root, the fields around its one index step, the
// indexes and the types they select.
#include "vorn/generator/casts.h"
#include "vorn/generator/field_index_places.h"

#include "vorn/ast/queries.h"

namespace vorn::generator {

// Walks the access path from the root outwards: `h.rows[i].t` gives root h, before {rows}, indexes
// {i} and after {t}.
std::optional<fieldIndexPlace> selectionFieldIndexPlace(ast::Expression* expression) {
  auto [path, found] = ast::CollectExpressionAccessPath(expression);
  if (!found) return std::nullopt;
  auto* root = asIdentifierUse(path.Base);
  if (root == nullptr || !Any(root->IdentifierKind() & (ast::IdentifierKind::Parameter | ast::IdentifierKind::Variable))) {
    return std::nullopt;
  }
  fieldIndexPlace place;
  place.root = root;
  bool indexed = false;
  for (const ast::ExpressionAccessPathStep& step : path.Steps) {
    switch (step.Kind) {
      case ast::AccessPathStepKind::Field: {
        // The flag switches the target once the index step has been seen, so field order is kept
        // on both sides.
        auto& fields = indexed ? place.after : place.before;
        fields.insert(fields.end(), step.FieldPath.begin(), step.FieldPath.end());
        break;
      }
      case ast::AccessPathStepKind::Index:
        // The result has room for one index step, so `g[i][1]` is refused here.
        if (indexed) return std::nullopt;
        indexed = true;
        place.indexes = step.IndexExpressions;
        place.indexedType = step.IndexedType;
        place.elementType = step.ResultType;
        break;
      default:
        return std::nullopt;
    }
  }
  // Without an index step the loop put all fields in `before`. They belong in `after`: `h.inner.n`
  // ends with an empty `before` and two fields in `after`.
  if (!indexed) {
    place.after = std::move(place.before);
    place.before.clear();
  }
  return place;
}

}  // namespace vorn::generator
