/*
 * Implements the field, index and range payloads: their child lists, print forms, setters and
 * factories. Children leave as plain nodes and come back through SetChildren, which hands the old
 * and new lists to replaceChildren and writes its own typed pointers only if no error is reported.
 * The index and range factories reject null children first, then make the node in the arena, then
 * adopt the children.
 */
#include "vorn/ast/payloads.h"

#include "ostel/support/format.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/expressions.h"

namespace vorn::ast {

using ostel::support::Format;

std::string FieldPayload::String() const { return Format("field payload(name=%v)", FieldName_); }

// Edits a copy of the path and stores it through SetFieldPath, so the types remembered above are
// forgotten whichever branch runs. With path [a, b], leaf c gives [a, c]; with an empty path it
// gives [c]; null drops the whole path, not just b.
void FieldPayload::SetLeaf(const StructureField* field) {
  if (!field) {
    SetFieldPath({});
    return;
  }
  std::vector<const StructureField*> path = FieldPath_;
  if (path.empty()) {
    path.push_back(field);
  } else {
    path.back() = field;
  }
  SetFieldPath(std::move(path));
}

std::vector<Node*> IndexPayload::Children() const { return {Indices_.begin(), Indices_.end()}; }

void IndexPayload::AppendChildren(std::vector<Node*>& out) const {
  for (Expression* index : Indices_) out.push_back(index);
}

Error IndexPayload::SetChildren(const std::vector<Node*>& children) {
  // On an error Indices_ keeps its old entries, because the new list is built aside and moved in
  // last.
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::vector<Expression*> indices;
  indices.reserve(children.size());
  for (Node* child : children) indices.push_back(ChildAs<Expression>(child, true));
  Indices_ = std::move(indices);
  return nullptr;
}

std::string IndexPayload::String() const {
  return Format("index payload(dimensions=%v)", static_cast<std::int64_t>(Indices_.size()));
}

RangePayload::RangePayload(Expression* lower, Expression* upper, std::int64_t index)
    : Payload(NodeKind::RangePayload, index),
      LowerBound_(lower),
      UpperBound_(upper),
      ResolvedDataType_(ostel::typesystem::UnknownType()) {}

std::vector<Node*> RangePayload::Children() const { return {LowerBound_, UpperBound_}; }

Error RangePayload::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  // Position decides the role: entry 0 is the lower bound and entry 1 the upper, the order in
  // which Children() lists them.
  LowerBound_ = ChildAs<Expression>(children[0], true);
  UpperBound_ = ChildAs<Expression>(children[1], true);
  return nullptr;
}

std::string RangePayload::String() const {
  // The constructor accepts null bounds, so printing has to cope with them.
  return Format("range payload(%v .. %v)", LowerBound_ ? LowerBound_->String() : std::string("<nil>"),
                UpperBound_ ? UpperBound_->String() : std::string("<nil>"));
}

void RangePayload::SetResolvedDataType(const TypeDescriptor* type) {
  ResolvedDataType_ = ostel::typesystem::OrUnknown(type);
  ForgetTypesAbove(this);
}

FieldPayload* newFieldPayload(NodeArena& arena, std::string name, std::int64_t index) {
  return arena.Make<FieldPayload>(std::move(name), index);
}

IndexPayload* newIndexPayload(NodeArena& arena, std::vector<Expression*> indices, std::int64_t index) {
  // An empty list passes this check; collectSelectionAccessPath later refuses an index step
  // without indices.
  for (auto* entry : indices) {
    if (!entry) RaiseBrokenInvariant("an index payload was given an absent index");
  }
  auto* node = arena.Make<IndexPayload>(std::move(indices), index);
  // The parameter was moved from above, so the adoption must read the node's own list.
  Adopt(node, node->Indices_);
  return node;
}

RangePayload* newRangePayload(NodeArena& arena, Expression* lower, Expression* upper, std::int64_t index) {
  if (!lower || !upper) RaiseBrokenInvariant("a range payload was built without both bounds");
  auto* node = arena.Make<RangePayload>(lower, upper, index);
  Adopt(node, lower);
  Adopt(node, upper);
  return node;
}

}  // namespace vorn::ast
