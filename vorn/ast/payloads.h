// What a selection operation selects: a field, one or more indexes, or a slice.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vorn/ast/node.h"
#include "vorn/ast/visitor.h"

namespace ostel::typesystem {
class BitrecordField;
class StructureField;
}  // namespace ostel::typesystem

namespace vorn::ast {

using ostel::typesystem::BitrecordField;
using ostel::typesystem::StructureField;

class Expression;

// A selection by name. The name comes with construction; the target is set later, as a path of
// structure fields or as a bitrecord field. collectSelectionAccessPath asks for the bitrecord leaf
// first, so the path counts there only while that leaf is null.
class FieldPayload final : public Payload {
 public:
  FieldPayload(std::string name, std::int64_t index) : Payload(NodeKind::FieldPayload, index), FieldName_(std::move(name)) {}
  void Accept(Visitor& visitor) override { visitor.VisitFieldPayload(this); }
  std::vector<Node*> Children() const override { return {}; }
  void AppendChildren(std::vector<Node*>&) const override {}
  Error SetChildren(const std::vector<Node*>& children) override { return replaceChildren(this, {}, children); }
  std::string String() const override;
  ast::PayloadKind PayloadKind() const override { return ast::PayloadKind::FieldPayload; }

  const BitrecordField* BitrecordLeaf() const { return BitrecordLeaf_; }
  const std::string& FieldName() const { return FieldName_; }
  // A copy of the path of structure fields.
  std::vector<const StructureField*> FieldPath() const { return FieldPath_; }
  // The last field of the path, or none.
  const StructureField* Leaf() const { return FieldPath_.empty() ? nullptr : FieldPath_.back(); }
  // The selection's type is made of the fields: each setter forgets the types remembered above.
  void SetBitrecordLeaf(const BitrecordField* field) {
    // Leaves FieldPath_ as it is, just as SetFieldPath leaves the bitrecord leaf; neither setter
    // clears the other's target.
    BitrecordLeaf_ = field;
    ForgetTypesAbove(this);
  }
  void SetFieldPath(std::vector<const StructureField*> path) {
    FieldPath_ = std::move(path);
    ForgetTypesAbove(this);
  }
  // Replaces the path's last field (none empties the path; an empty path becomes [field]).
  void SetLeaf(const StructureField* field);

  std::string FieldName_;
  // Outermost field first. Flattening a selection chain joins these lists in order, so a step with
  // [a] followed by one with [b, c] gives [a, b, c].
  std::vector<const StructureField*> FieldPath_;
  const BitrecordField* BitrecordLeaf_ = nullptr;
};

// Holds the index expressions of one selection, in order. The constructor merely stores the list;
// the null check and the adoption of the children are done by newIndexPayload.
class IndexPayload final : public Payload {
 public:
  IndexPayload(std::vector<Expression*> indices, std::int64_t index)
      : Payload(NodeKind::IndexPayload, index), Indices_(std::move(indices)) {}
  void Accept(Visitor& visitor) override { visitor.VisitIndexPayload(this); }
  std::vector<Node*> Children() const override;
  // Spares the caller the temporary vector that Children() builds; both have to give the same
  // nodes in the same order.
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override;
  ast::PayloadKind PayloadKind() const override { return ast::PayloadKind::IndexPayload; }
  // The payload's own list.
  const std::vector<Expression*>& Indices() const { return Indices_; }

  // Indices() returns a reference to this vector, so a successful SetChildren changes what its
  // holder sees and invalidates iterators into it.
  std::vector<Expression*> Indices_;
};

// A slice has each bound twice: as an expression in the tree and as an integer. The class does not
// derive one from the other, so SetChildren replaces the expressions and leaves the integers
// alone.
class RangePayload final : public Payload {
 public:
  RangePayload(Expression* lower, Expression* upper, std::int64_t index);
  void Accept(Visitor& visitor) override { visitor.VisitRangePayload(this); }
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override;
  ast::PayloadKind PayloadKind() const override { return ast::PayloadKind::RangePayload; }

  const TypeDescriptor* ExpectedDataType() const { return ExpectedDataType_; }
  Expression* LowerBoundExpression() const { return LowerBound_; }
  // Gives {0, 0} until SetResolvedBounds is called, which cannot be told apart from a slice
  // resolved to 0 .. 0.
  std::pair<std::int64_t, std::int64_t> ResolvedBounds() const { return {LowerBoundValue_, UpperBoundValue_}; }
  const TypeDescriptor* ResolvedDataType() const { return ResolvedDataType_; }
  // Stores the pointer as given, null included, and leaves the types remembered above in place,
  // unlike SetResolvedDataType.
  void SetExpectedDataType(const TypeDescriptor* type) { ExpectedDataType_ = type; }
  void SetResolvedBounds(std::int64_t lower, std::int64_t upper) {
    LowerBoundValue_ = lower;
    UpperBoundValue_ = upper;
  }
  // None stores the unknown type. A slice's type: forgets the types remembered above.
  void SetResolvedDataType(const TypeDescriptor* type);
  Expression* UpperBoundExpression() const { return UpperBound_; }

  Expression* LowerBound_;
  Expression* UpperBound_;
  // Starts as the unknown type, whereas ExpectedDataType_ starts as null; readers of the latter
  // have to allow for that.
  const TypeDescriptor* ResolvedDataType_;
  const TypeDescriptor* ExpectedDataType_ = nullptr;
  std::int64_t LowerBoundValue_ = 0;
  std::int64_t UpperBoundValue_ = 0;
};

FieldPayload* newFieldPayload(NodeArena& arena, std::string name, std::int64_t index);
IndexPayload* newIndexPayload(NodeArena& arena, std::vector<Expression*> indices, std::int64_t index);
RangePayload* newRangePayload(NodeArena& arena, Expression* lower, Expression* upper, std::int64_t index);

}  // namespace vorn::ast
