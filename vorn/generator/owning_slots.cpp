// Clearing the field or element slot that held an owning pointer, once the cell it pointed to was
// disposed or handed to a callee: a nil literal stored into the place by the selection store.
#include <cstdint>

#include "ostel/typesystem/function.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/regions.h"

namespace vorn::generator {

namespace {

// Whether lowering the place a second time would call a function of the program again: the store
// walks the place anew, so its indexes and root are evaluated once more.
bool placeCallsFunction(ast::Node* place) {
  return anyNodeInSubtree(place, [](ast::Node* node) {
    auto* use = asIdentifierUse(node);
    if (use == nullptr || !Any(use->IdentifierKind() & (ast::IdentifierKind::Signature | ast::IdentifierKind::Function |
                                                        ast::IdentifierKind::Procedure))) {
      return false;
    }
    const auto* type = use->Declaration() != nullptr
                           ? asFunctionType(use->Declaration()->DataType())
                           : nullptr;
    // The intrinsics an index can call (length, bounds, ordinals) read and change nothing.
    return type == nullptr || type->IntrinsicKind() == ostel::typesystem::IntrinsicKind{};
  });
}

}  // namespace

void generator::emitOwningSlotClear(ast::Expression* place, const ostel::typesystem::TypeDescriptor* pointerType,
                                    std::int64_t tokenIndex) {
  // A plain variable keeps its pointer: only fields and elements are slots of an owner.
  if (place == nullptr || place->Kind() != ast::NodeKind::SelectionOperation) return;
  if (placeCallsFunction(place)) stop(place, "clearing owning slots at places that call functions");
  auto* selection = static_cast<ast::SelectionOperation*>(place);
  // The store is an assignment of nil to the place, made here and parented like the place while
  // it is lowered; the nodes live as long as the generator.
  ast::LiteralUse* nil =
      ast::newLiteralUse(madeNodes, "nil", ast::LiteralHint::Nil, ast::LiteralSign::NoSign, tokenIndex);
  nil->Tried_ = true;
  nil->Value_ = std::uint64_t{0};
  nil->DataType_ = pointerType;
  ast::Node* parent = place->Parent();
  auto* clear = madeNodes.Make<ast::AssignmentStatement>(place, nil, tokenIndex, tokenIndex);
  clear->SetParent(parent);
  nil->SetParent(clear);
  place->SetParent(clear);
  struct parentRestore {
    ast::Node* node;
    ast::Node* parent;
    ~parentRestore() { node->SetParent(parent); }
  } restore{place, parent};
  nil->Accept(*this);
  selectionAssignmentStatement(clear, selection);
}

}  // namespace vorn::generator
