// The lowering pass: set and bitset arithmetic becomes logical operations, a chain of field
// selections becomes one selection with the whole field path over a canonical base, and the
// address of a field becomes a field selection over an address base. It reports nothing; a
// rewrite that cannot be placed is an internal error.
#include "vorn/analyzer/tree_passes.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

// A null or still unknown type counts as not set-like, so an operation whose operand type was
// never resolved stays arithmetic instead of being rewritten on a guess.
bool IsSetLike(const TypeDescriptor* type) {
  return type != nullptr && !type->IsUnknown() && (type->IsSet() || type->IsBitset());
}

// Accepts null so callers can pass an operand unchecked. The operator test matters because other
// selections, such as indexing, share the same node kind.
ast::SelectionOperation* AsFieldSelection(ast::Expression* expression) {
  if (expression == nullptr || expression->Kind() != NodeKind::SelectionOperation) return nullptr;
  auto* selection = static_cast<ast::SelectionOperation*>(expression);
  return selection->Operator() == ast::SelectionOperator::Field ? selection : nullptr;
}

}  // namespace

// Checks the pass's own state before walking. The lines after each check, here and in the other
// methods, dereference what was checked, so they rely on RaiseInternalError not returning.
void lowering::Accept() {
  if (abstractSyntax == nullptr || tokenHandler == nullptr || arena == nullptr) {
    RaiseInternalError(kLoweringInvalidState, nullptr);
  }
  walk(abstractSyntax, treePass::Lowering);
}

// Same walk as Accept, but with a coercion pass handed along. Both passes must be fully set up,
// and each has its own message code, so the error tells which one was not.
void lowering::AcceptWithCoercion(typeCoercion& coercion) {
  if (abstractSyntax == nullptr || tokenHandler == nullptr || arena == nullptr) {
    RaiseInternalError(kLoweringInvalidState, nullptr);
  }
  if (coercion.abstractSyntax == nullptr || coercion.tokenHandler == nullptr || coercion.arena == nullptr) {
    RaiseInternalError(kTypeCoercionInvalidState, nullptr);
  }
  walk(abstractSyntax, treePass::Lowering, &coercion);
}

// The order matters: notePlaced runs only once the replacement really sits in the tree, because a
// refused splice raises inside replaceExpression first.
void lowering::replace(ast::Expression* old, ast::Expression* replacement) {
  replaceExpression(old, replacement);
  notePlaced(old, replacement);
}

// Swaps the child through the old node's parent link, so the old node must still be attached when
// this runs. A root expression has no parent to splice into and is an internal error.
void lowering::replaceExpression(ast::Expression* old, ast::Expression* replacement) {
  ast::Node* parent = old->Parent();
  if (parent == nullptr) RaiseInternalError(kLoweringExpressionWithoutParent, nullptr, ast::String(old->Kind()));
  if (Error err = parent->ReplaceChild(old, replacement)) {
    RaiseInternalError(kLoweringReplacementRefused, err, ast::String(parent->Kind()), ast::String(old->Kind()),
                       ast::String(replacement->Kind()));
  }
}

// Maps set arithmetic to bitwise logic. With left 1100 and right 1010, addition gives Or, 1110;
// subtraction gives left And Not right, 1100 and 0101 = 0100; multiplication gives And, 1000.
void lowering::VisitArithmeticOperation(ast::ArithmeticOperation* node) {
  using Op = ast::ArithmeticOperator;
  const Op op = node->Operator();
  if (op != Op::Addition && op != Op::Subtraction && op != Op::Multiplication) return;
  ast::Expression* left = node->Left();
  ast::Expression* right = node->Right();
  // The left operand's type decides: a set constructor on the left carries its set type.
  if (left == nullptr || right == nullptr || !IsSetLike(left->DataType())) return;
  // Each new node takes the old operation's index, so later messages still point at the expression
  // as written.
  const std::int64_t at = node->Index();
  ast::Expression* replacement = nullptr;
  switch (op) {
    case Op::Addition:
      replacement = ast::newLogicalOperation(*arena, ast::LogicalOperator::Or, left, right, at);
      break;
    case Op::Subtraction: {
      auto* complement = ast::newUnaryLogicalOperation(*arena, ast::LogicalOperator::Not, right, at);
      replacement = ast::newLogicalOperation(*arena, ast::LogicalOperator::And, left, complement, at);
      break;
    }
    // Only multiplication arrives here, because the guard at the top returns for other operators.
    // An operator added to that guard needs its own case, or it would silently become And.
    default:
      replacement = ast::newLogicalOperation(*arena, ast::LogicalOperator::And, left, right, at);
      break;
  }
  // The operands moved to the replacement, which takes the old operation's place.
  replace(node, replacement);
}

// The cast to a pointer descriptor is valid only after the IsPointer check, so the tests must keep
// this order.
bool lowering::pointsToStructure(const TypeDescriptor* type) {
  if (type == nullptr || type->IsUnknown() || !type->IsPointer()) return false;
  const TypeDescriptor* value = static_cast<const ostel::typesystem::PointerTypeDescriptor*>(type)->ValueType();
  return value != nullptr && value->IsStructure();
}

std::string lowering::leafName(const std::vector<const ast::StructureField*>& path) {
  if (path.empty() || path.back() == nullptr) return "";
  return path.back()->FieldName();
}

// Compares two paths step by step, by content rather than by node identity.
// VisitSelectionOperation uses it to tell that a selection is already flat and needs no new node.
bool lowering::equalFieldPath(const std::vector<const ast::StructureField*>& a,
                              const std::vector<const ast::StructureField*>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ast::StructureField* x = a[i];
    const ast::StructureField* y = b[i];
    // A missing field matches only another missing field in the same position.
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    if (x->FieldName() != y->FieldName() || x->Order() != y->Order() || x->ByteOffset() != y->ByteOffset()) {
      return false;
    }
    // Two unresolved types count as equal, but an unresolved one never matches a resolved one.
    // Equal is called only when both are known, so neither side is null there.
    const bool unknownX = x->DataType() == nullptr || x->DataType()->IsUnknown();
    const bool unknownY = y->DataType() == nullptr || y->DataType()->IsUnknown();
    if (unknownX != unknownY) return false;
    if (!unknownX && !x->DataType()->Equal(y->DataType())) return false;
  }
  return true;
}

// A bare identifier that points to a record gets an explicit dereference, so p.x is selected from
// the record rather than from the pointer. Any other base comes back as the same node, and callers
// compare pointers to see whether something changed.
ast::Expression* lowering::canonicalizeFieldBase(ast::Expression* base) {
  if (base->Kind() != NodeKind::IdentifierUse || !pointsToStructure(base->DataType())) return base;
  return ast::newMemoryOperation(*arena, ast::MemoryOperator::Dereference, base, base->Index());
}

// Builds the address base for a field selection, reusing an existing address-of node as it is.
// Null means the base has no form handled here, and the caller then leaves the expression
// untouched.
ast::Expression* lowering::canonicalizeAddressFieldBase(ast::Expression* base, std::int64_t index) {
  if (base->Kind() == NodeKind::IdentifierUse) {
    return ast::newMemoryOperation(*arena, ast::MemoryOperator::AddressOf, base, index);
  }
  if (base->Kind() != NodeKind::MemoryOperation) return nullptr;
  auto* memory = static_cast<ast::MemoryOperation*>(base);
  if (memory->Operator() == ast::MemoryOperator::AddressOf) return memory;
  if (memory->Operator() == ast::MemoryOperator::Dereference && memory->Operand() != nullptr) {
    return ast::newMemoryOperation(*arena, ast::MemoryOperator::AddressOf, memory->Operand(), index);
  }
  return nullptr;
}

// Collapses nested field selections: for a.b.c the path becomes b, c over base a, and the payload
// is named after the leaf c. If a points to a record, the base becomes its dereference.
void lowering::VisitSelectionOperation(ast::SelectionOperation* node) {
  if (node->Operator() != ast::SelectionOperator::Field) return;
  // This check must precede the cast below, which trusts the payload's kind.
  if (node->Payload() == nullptr || node->Payload()->Kind() != NodeKind::FieldPayload) {
    RaiseInternalError(kLoweringFieldSelectionPayload, nullptr,
                       node->Payload() != nullptr ? ast::String(node->Payload()->Kind()) : std::string("<nil>"));
  }
  auto* payload = static_cast<ast::FieldPayload*>(node->Payload());
  ast::Expression* operand = node->Operand();
  if (operand == nullptr) return;
  if (operand->Kind() != NodeKind::SelectionOperation) {
    // One field over a base that selects nothing: the flattened path is the payload's own, so
    // only a base that becomes a dereference changes the selection.
    if (payload->BitrecordLeaf() != nullptr || payload->FieldPath_.empty()) return;
    ast::Expression* canonical = canonicalizeFieldBase(operand);
    if (canonical == operand) return;
    // A fresh payload carries the same path and index, since only the base changes in this branch.
    auto* flat = ast::newFieldPayload(*arena, leafName(payload->FieldPath_), payload->Index());
    flat->SetFieldPath(payload->FieldPath_);
    replace(node, ast::newSelectionOperation(*arena, ast::SelectionOperator::Field, canonical, flat, node->Index()));
    return;
  }
  auto [base, path, ok] = ast::FlattenFieldSelectionAccessPath(node);
  if (!ok || base == nullptr || path.empty()) return;
  ast::Expression* canonical = canonicalizeFieldBase(base);
  // Skips the rewrite when base and path already match, so a selection over an indexed element
  // such as a[i].x is not rebuilt for nothing.
  if (canonical == node->Operand() && equalFieldPath(path, payload->FieldPath_)) return;
  auto* flat = ast::newFieldPayload(*arena, leafName(path), payload->Index());
  flat->SetFieldPath(path);
  replace(node, ast::newSelectionOperation(*arena, ast::SelectionOperator::Field, canonical, flat,
                                                     node->Index()));
}

// Moves the address-of inward: the address of r.a.b becomes the selection a.b over the address of
// r. The node that replaces the address-of is therefore a field selection, not a memory operation.
void lowering::VisitMemoryOperation(ast::MemoryOperation* node) {
  if (node->Operator() != ast::MemoryOperator::AddressOf) return;
  ast::SelectionOperation* selection = AsFieldSelection(node->Operand());
  if (selection == nullptr) return;
  auto [base, path, ok] = ast::FlattenFieldSelectionAccessPath(selection);
  if (!ok || base == nullptr || path.empty()) return;
  ast::Expression* address = canonicalizeAddressFieldBase(base, node->Index());
  // Nothing has been built or spliced yet at this point, so returning leaves the tree as it was.
  if (address == nullptr) return;
  // Unlike VisitSelectionOperation, this method does not insist on a payload, so the selection's
  // own index stands in when there is none.
  const std::int64_t payloadIndex = selection->Payload() != nullptr ? selection->Payload()->Index() : selection->Index();
  auto* flat = ast::newFieldPayload(*arena, leafName(path), payloadIndex);
  flat->SetFieldPath(path);
  replace(node, ast::newSelectionOperation(*arena, ast::SelectionOperator::Field, address, flat,
                                                     selection->Index()));
}

}  // namespace vorn::analyzer
