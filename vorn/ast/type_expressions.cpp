/*
 * Implements how type expressions list and replace their child nodes, how they are built in the
 * arena, and how an array form is searched for names. Optional parts that are absent are left out
 * of a child list, so each replacing method must test for the same parts in the same order as the
 * listing method to put every node back in its place. Array dimensions keep their own expressions,
 * and the array node presents them as one flat list and splits a new list up again. Replacement
 * checks the whole list before it stores anything. The constructing functions create the node
 * first and then adopt its children, so parent links are set from what the node really holds.
 */
#include "vorn/ast/type_expressions.h"

#include "vorn/ast/expressions.h"

namespace vorn::ast {

using ostel::errors::Severity;

namespace {

// The new expressions of a dimension: the count must match and every entry must be an expression.
Error CheckDimensionNodes(const std::vector<Node*>& current, const std::vector<Node*>& nodes) {
  // The error carries the expected count first and the given count second.
  if (current.size() != nodes.size()) {
    return AstError(Severity::Error, kChildCountMismatch, static_cast<std::int64_t>(current.size()),
                    static_cast<std::int64_t>(nodes.size()));
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The null test comes first because the family is read through the pointer. The first unfit
    // entry ends the check and is reported together with the node it was meant to replace.
    if (!nodes[i] || nodes[i]->Family() != NodeCategory::Expression) return IncompatibleChildren(current[i], nodes[i]);
  }
  return nullptr;
}

// Skipping absent nodes keeps child lists free of nulls, at the price that a position alone does
// not tell which part a node belongs to.
void PushPresent(std::vector<Node*>& out, Node* node) {
  if (node) out.push_back(node);
}

}  // namespace

std::vector<Node*> ArrayDimensionLengthSpecifier::childNodes() const {
  if (LengthExpression_) return {LengthExpression_};
  return {};
}

Error ArrayDimensionLengthSpecifier::setChildNodes(const std::vector<Node*>& nodes) {
  // Without a length the current list is empty, so a new expression is refused by the count check;
  // replacement can exchange a length but cannot add one.
  if (auto err = CheckDimensionNodes(childNodes(), nodes)) return err;
  if (!nodes.empty()) LengthExpression_ = static_cast<Expression*>(nodes[0]);
  return nullptr;
}

std::vector<Node*> ArrayDimensionRangeSpecifier::childNodes() const {
  std::vector<Node*> out;
  PushPresent(out, OrdinalRange_.LowerBoundExpression);
  PushPresent(out, OrdinalRange_.UpperBoundExpression);
  return out;
}

Error ArrayDimensionRangeSpecifier::setChildNodes(const std::vector<Node*>& nodes) {
  if (auto err = CheckDimensionNodes(childNodes(), nodes)) return err;
  std::size_t next = 0;
  // The counter moves only for bounds that are present. With just an upper bound the list has one
  // entry, so nodes[0] goes to the upper bound and the lower one stays null.
  if (OrdinalRange_.LowerBoundExpression) OrdinalRange_.LowerBoundExpression = static_cast<Expression*>(nodes[next++]);
  if (OrdinalRange_.UpperBoundExpression) OrdinalRange_.UpperBoundExpression = static_cast<Expression*>(nodes[next++]);
  return nullptr;
}

Error ArrayDimensionTypeSpecifier::setChildNodes(const std::vector<Node*>& nodes) {
  // A dimension given by a type name holds no expressions, so only an empty run is accepted.
  return CheckDimensionNodes({}, nodes);
}

std::vector<Node*> ArrayTypeExpression::Children() const {
  std::vector<Node*> out;
  // Flattens the dimensions in order. A range with two bounds, a type name and a length give 2, 0
  // and 1 entries, so three children in all.
  for (const auto* dimension : Dimensions_) {
    for (Node* child : dimension->childNodes()) out.push_back(child);
  }
  return out;
}

Error ArrayTypeExpression::SetChildren(const std::vector<Node*>& children) {
  // The current children are compared with the new ones before any dimension is changed, so a
  // refused list leaves the node as it was.
  auto current = Children();
  if (auto err = replaceChildren(this, current, children)) return err;
  // The family check has passed for every position, so each run fits its dimension; a dimension
  // refusing its run would mean the children no longer match the node.
  std::size_t next = 0;
  for (auto* dimension : Dimensions_) {
    // The size of each run comes from what the dimension holds at this moment, so it is read
    // before the dimension is updated. With counts 2, 0 and 1 the runs are positions 0 to 1, none,
    // and position 2.
    std::size_t count = dimension->childNodes().size();
    std::vector<Node*> run(children.begin() + static_cast<std::ptrdiff_t>(next),
                           children.begin() + static_cast<std::ptrdiff_t>(next + count));
    next += count;
    if (auto err = dimension->setChildNodes(run)) return err;
  }
  return nullptr;
}

Error RecordTypeExpression::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  // The typed list is built aside and moved in at the end, so Fields_ does not pass through a
  // half-filled state.
  std::vector<RecordFieldDeclaration*> fields;
  fields.reserve(children.size());
  for (Node* child : children) fields.push_back(ChildAs<RecordFieldDeclaration>(child, true));
  Fields_ = std::move(fields);
  return nullptr;
}

ast::IndexPair EnumTypeExpression::IndexPair() const {
  // The range starts at the type's own token and ends at the last literal's name. With the type at
  // 10 and the last literal at 15 it is 10 to 15; without literals it is 10 to 10, which also
  // avoids calling back() on an empty list.
  return {TokenStreamIndex, Literals_.empty() ? TokenStreamIndex : Literals_.back().IdentifierIndex};
}

ast::IndexPair ErrorDomainTypeExpression::IndexPair() const {
  // Works like the enumeration, with the last error code as the end and the type's own token when
  // there are no codes.
  return {TokenStreamIndex, Codes_.empty() ? TokenStreamIndex : Codes_.back().IdentifierIndex};
}

std::vector<Node*> SubrangeTypeExpression::Children() const {
  std::vector<Node*> out;
  PushPresent(out, Range_.LowerBoundExpression);
  PushPresent(out, Range_.UpperBoundExpression);
  return out;
}

Error SubrangeTypeExpression::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::size_t next = 0;
  // Uses the same presence tests, in the same order, as Children(), so a single child lands on
  // whichever bound exists.
  if (Range_.LowerBoundExpression) Range_.LowerBoundExpression = ChildAs<Expression>(children[next++], true);
  if (Range_.UpperBoundExpression) Range_.UpperBoundExpression = ChildAs<Expression>(children[next++], true);
  return nullptr;
}

std::vector<Node*> WideIntegerTypeExpression::Children() const {
  if (WidthExpression_) return {WidthExpression_};
  return {};
}

Error WideIntegerTypeExpression::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  // Children() has an entry exactly when there is a width, so the index is read only in that case.
  if (WidthExpression_) WidthExpression_ = ChildAs<Expression>(children[0], true);
  return nullptr;
}

std::vector<Node*> BitsetTypeExpression::Children() const {
  if (WidthExpression_) return {WidthExpression_};
  return {};
}

Error BitsetTypeExpression::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  if (WidthExpression_) WidthExpression_ = ChildAs<Expression>(children[0], true);
  return nullptr;
}

std::vector<Node*> BitrecordTypeExpression::Children() const {
  std::vector<Node*> out;
  // The width comes before the fields, and SetChildren counts on that order to tell them apart.
  PushPresent(out, WidthExpression_);
  AppendNodes(out, Fields_);
  return out;
}

Error BitrecordTypeExpression::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::size_t next = 0;
  if (WidthExpression_) WidthExpression_ = ChildAs<Expression>(children[next++], true);
  std::vector<BitrecordFieldDeclaration*> fields;
  // Whatever follows the width is a field. With a width and two fields, position 0 is the width
  // and 1 and 2 are the fields; without a width the fields start at 0.
  for (; next < children.size(); ++next) fields.push_back(ChildAs<BitrecordFieldDeclaration>(children[next], true));
  Fields_ = std::move(fields);
  return nullptr;
}

// ---- Constructors ------------------------------------------------------------------------------

ArrayTypeExpression* newArrayTypeExpression(NodeArena& arena, std::vector<ArrayDimensionSpecifier*> dimensions,
                                            std::string elementTypeName, bool packed, bool boundless,
                                            std::int64_t index, std::int64_t elementIndex) {
  // Checked before the node is made, because Children() follows every dimension pointer and would
  // dereference a null one.
  for (auto* dimension : dimensions) {
    if (!dimension) RaiseBrokenInvariant("an array type was given an absent dimension");
  }
  auto* node = arena.Make<ArrayTypeExpression>(std::move(dimensions), std::move(elementTypeName), packed, boundless,
                                               index, elementIndex);
  // The dimensions are no children themselves: the expressions inside them get the array node as
  // their direct parent. The list is asked of the node because the parameter has been moved from.
  Adopt(node, node->Children());
  return node;
}

ArrayTypeExpression* NewTensorTypeExpression(NodeArena& arena, std::int64_t tensorClass,
                                             std::vector<ArrayDimensionSpecifier*> dimensions,
                                             std::string elementTypeName, std::int64_t index,
                                             std::int64_t elementIndex) {
  auto* node =
      newArrayTypeExpression(arena, std::move(dimensions), std::move(elementTypeName), false, false, index, elementIndex);
  // The class is set after construction; the ordinary array function does not take one, so arrays
  // made directly through it keep the default.
  node->TensorClass_ = tensorClass;
  return node;
}

ArrayTypeExpression* NewBoundlessTensorTypeExpression(NodeArena& arena, std::int64_t tensorClass,
                                                      std::string elementTypeName, std::int64_t index,
                                                      std::int64_t elementIndex) {
  // No dimensions are passed, and the boundless flag records that this is deliberate.
  auto* node = newArrayTypeExpression(arena, {}, std::move(elementTypeName), false, true, index, elementIndex);
  node->TensorClass_ = tensorClass;
  return node;
}

ArrayTypeExpression* NewSpanTypeExpression(NodeArena& arena, std::string elementTypeName, std::int64_t index,
                                           std::int64_t elementIndex) {
  auto* node = newArrayTypeExpression(arena, {}, std::move(elementTypeName), false, false, index, elementIndex);
  // A span has an empty dimension list just like a boundless tensor, so code must look at this
  // flag and not at the missing dimensions to tell them apart.
  node->Span_ = true;
  return node;
}

RecordTypeExpression* newRecordTypeExpression(NodeArena& arena, std::vector<RecordFieldDeclaration*> fields,
                                              bool packed, std::int64_t index) {
  auto* node = arena.Make<RecordTypeExpression>(std::move(fields), packed, index);
  // Adopts from the node's own list, since the parameter was emptied by the move.
  Adopt(node, node->Fields_);
  return node;
}

SubrangeTypeExpression* newSubrangeTypeExpression(NodeArena& arena, Expression* lower, Expression* upper,
                                                  std::int64_t lowerIndex, std::int64_t upperIndex,
                                                  std::int64_t index) {
  // The two expressions come first and their token indexes after them, an order that differs from
  // nothing in this function's parameters but must match the fields of OrdinalRangeBound.
  auto* node = arena.Make<SubrangeTypeExpression>(OrdinalRangeBound{lower, upper, lowerIndex, upperIndex}, index);
  Adopt(node, lower);
  Adopt(node, upper);
  return node;
}

WideIntegerTypeExpression* newWideIntegerTypeExpression(NodeArena& arena, Expression* width, bool isSigned,
                                                        std::int64_t index, std::int64_t widthIndex) {
  auto* node = arena.Make<WideIntegerTypeExpression>(width, isSigned, index, widthIndex);
  Adopt(node, width);
  return node;
}

BitsetTypeExpression* newBitsetTypeExpression(NodeArena& arena, Expression* width, std::int64_t index,
                                              std::int64_t widthIndex) {
  auto* node = arena.Make<BitsetTypeExpression>(width, index, widthIndex);
  Adopt(node, width);
  return node;
}

BitrecordTypeExpression* newBitrecordTypeExpression(NodeArena& arena, Expression* width,
                                                    std::vector<BitrecordFieldDeclaration*> fields,
                                                    std::int64_t index, std::int64_t widthIndex) {
  auto* node = arena.Make<BitrecordTypeExpression>(width, std::move(fields), index, widthIndex);
  // Children() covers the width, when there is one, together with the fields that were moved into
  // the node.
  Adopt(node, node->Children());
  return node;
}

// ---- Mention tests -------------------------------------------------------------------------------

bool expressionMentions(const Expression* expression, const std::function<bool(const std::string&)>& test) {
  // An absent expression mentions nothing, which lets callers pass optional bounds and lengths
  // without testing them first.
  if (!expression) return false;
  if (expression->Kind() == NodeKind::IdentifierUse &&
      test(static_cast<const IdentifierUse*>(expression)->IdentifierName_)) {
    return true;
  }
  // Descends depth first and stops at the first match. Children outside the expression family are
  // not entered, which is also what makes the cast valid.
  for (Node* child : expression->Children()) {
    if (child && child->Family() == NodeCategory::Expression &&
        expressionMentions(static_cast<const Expression*>(child), test)) {
      return true;
    }
  }
  return false;
}

// Tries the element type name first, then each dimension in turn. For array [1..N] of T and a test
// for N, the element T and the bound 1 fail and the upper bound N gives true. The test receives
// plain names, so no scope is consulted.
bool arrayFormMentions(const ArrayTypeExpression* array, const std::function<bool(const std::string&)>& test) {
  if (!array) return false;
  if (test(array->ElementTypeName_)) return true;
  for (const auto* dimension : array->Dimensions_) {
    if (auto* type = dynamic_cast<const ArrayDimensionTypeSpecifier*>(dimension)) {
      if (test(type->IndexTypeName_)) return true;
    } else if (auto* range = dynamic_cast<const ArrayDimensionRangeSpecifier*>(dimension)) {
      if (expressionMentions(range->OrdinalRange_.LowerBoundExpression, test) ||
          expressionMentions(range->OrdinalRange_.UpperBoundExpression, test)) {
        return true;
      }
    } else if (auto* length = dynamic_cast<const ArrayDimensionLengthSpecifier*>(dimension)) {
      if (expressionMentions(length->LengthExpression_, test)) return true;
    }
  }
  return false;
}

bool ShapeFormMentionsAnyName(const DataTypeDeclaration* declaration, const std::set<std::string>& names) {
  // An empty set can match no name, so the form need not be searched.
  if (!declaration || names.empty()) return false;
  ast::TypeExpression* form = declaration->TypeExpression();
  // Only array forms are examined. A record whose fields use one of the names gives false, and the
  // kind test makes the cast below valid.
  if (!form || form->Kind() != NodeKind::ArrayTypeExpression) return false;
  return arrayFormMentions(static_cast<const ArrayTypeExpression*>(form),
                           [&](const std::string& name) { return names.count(name) > 0; });
}

}  // namespace vorn::ast
