// Aggregate literals write a whole array, matrix or record. They have no type of their own: the
// position where one stands imposes it, and the literal's shape and every element are then
// checked against that type exactly as assignments to the positions would be. A refused shape
// never hides the elements' own errors: they are still visited.
#include <set>
#include <string>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/statements.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

// A visited literal first needs a type, either already stored on its node or taken from its
// parent. analyzeAggregateLiteralAgainstType stores the final type back on the node and hands the
// literal to the array or the record check. Both pass their elements to
// analyzeAggregateLiteralElement, which returns to analyzeAggregateLiteralAgainstType when an
// element is itself a literal. Where a shape is refused, the elements are only visited, with no
// target to compare them with.
constexpr Failure kLiteralWithoutType = 5491;
constexpr Failure kLiteralForScalar = 5492;
constexpr Failure kLiteralCount = 5493;
constexpr Failure kLiteralMixedSpelling = 5494;
constexpr Failure kLiteralNamedForArray = 5495;
constexpr Failure kLiteralFieldNotFound = 5496;
constexpr Failure kLiteralFieldTwice = 5497;
constexpr Failure kLiteralRowExpected = 5498;
constexpr Failure kLiteralElementMismatch = 5499;
constexpr Failure kLiteralDimensionCount = 5500;
constexpr Failure kLiteralForSpan = 5502;

// Two nulls count as the same type, and a null never matches a descriptor. The pointer test comes
// first, so Equal runs only for distinct descriptors.
bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a == b || (a != nullptr && a->Equal(b)); }

ast::AggregateLiteralExpression* AsAggregateLiteral(ast::Expression* expression) {
  return expression != nullptr && expression->Kind() == ast::NodeKind::AggregateLiteralExpression
             ? static_cast<ast::AggregateLiteralExpression*>(expression)
             : nullptr;
}

// The type must not be null, since its kind is read at once.
bool IsTensorArray(const TypeDescriptor* type) {
  return (type->Kind() == DataTypeKind::Array || type->Kind() == DataTypeKind::DynamicArray) &&
         ts::TensorClassOf(type) != ts::TensorClass::Plain;
}

}  // namespace

// Pairs arguments with parameters by position and writes the parameter's type onto each literal
// argument, replacing a type that was already there. It must run before the literals are visited,
// because the visit reads that type.
void imposeAggregateLiteralArgumentContext(ast::IdentifierUse* call, const ts::FunctionTypeDescriptor* function) {
  if (call == nullptr || IsUnknown(function)) return;
  const auto& parameters = function->Parameters();
  const auto& arguments = call->Arguments();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // A missing parameter ends the whole loop, so later arguments get no type either.
    if (i >= parameters.size() || parameters[i] == nullptr) return;
    auto* literal = AsAggregateLiteral(arguments[i]);
    const TypeDescriptor* type = parameters[i]->Type;
    // A literal at a pointer parameter stays untyped, while the arguments after it are still
    // paired.
    if (literal == nullptr || IsUnknown(type) || type->IsPointer()) continue;
    literal->SetResolvedDataType(type);
  }
}

// Until the statement and call checks impose a literal's type before visiting it, a literal that
// stands as an assignment's value or a call's argument takes the type of that position here.
void staticAnalysis::imposeAggregateLiteralPositionType(ast::AggregateLiteralExpression* literal) {
  ast::Node* parent = literal->Parent();
  if (parent == nullptr) return;
  if (parent->Kind() == ast::NodeKind::AssignmentStatement) {
    auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
    // The literal may also stand elsewhere below the assignment, so only the direct value takes
    // the target's type. If that type is itself unknown, the literal stays untyped and its visit
    // reports it.
    if (assignment->Expression() == literal && assignment->Identifier() != nullptr) {
      literal->SetResolvedDataType(assignment->Identifier()->DataType());
    }
    return;
  }
  if (parent->Kind() == ast::NodeKind::IdentifierUse) {
    auto* call = static_cast<ast::IdentifierUse*>(parent);
    ast::Declaration* declaration = call->Declaration();
    const TypeDescriptor* type = declaration != nullptr ? declaration->DataType() : nullptr;
    if (!IsUnknown(type) && (type->Kind() == DataTypeKind::Function || type->Kind() == DataTypeKind::Procedure)) {
      // This types every literal argument of the call, not just the one being visited, so its
      // siblings already have their types when their turn comes.
      imposeAggregateLiteralArgumentContext(call, static_cast<const ts::FunctionTypeDescriptor*>(type));
    }
  }
}

void staticAnalysis::VisitAggregateLiteralExpression(ast::AggregateLiteralExpression* node) {
  // A type set earlier by an enclosing check wins; the parent is asked only when there is none.
  if (IsUnknown(node->ResolvedDataType())) imposeAggregateLiteralPositionType(node);
  const TypeDescriptor* type = node->ResolvedDataType();
  if (IsUnknown(type)) {
    appendError(kLiteralWithoutType, node->Index(), {static_cast<std::int64_t>(node->Elements().size())});
    analyzeAggregateLiteralElementsWithoutShape(node);
    return;
  }
  analyzeAggregateLiteralAgainstType(node, type);
}

// A literal nested here has another literal as its parent, which imposes no type. Unless it was
// typed before, it therefore reports kLiteralWithoutType itself.
void staticAnalysis::analyzeAggregateLiteralElementsWithoutShape(ast::AggregateLiteralExpression* literal) {
  for (ast::Expression* element : literal->Elements()) visit(element);
}

void staticAnalysis::analyzeAggregateLiteralAgainstType(ast::AggregateLiteralExpression* literal,
                                                       const TypeDescriptor* type) {
  // A tracked tensor is written as its plain tensor.
  if (type->Kind() == DataTypeKind::Tracked) {
    // Unwrapping happens before the type is stored, so the node ends up with the inner tensor
    // type. A tracked type around anything else is kept as it is.
    const TypeDescriptor* inner = static_cast<const ts::TrackedTypeDescriptor*>(type)->InnerType();
    if (!IsUnknown(inner) && IsTensorArray(inner)) type = inner;
  }
  literal->SetResolvedDataType(type);
  if (type->Kind() == DataTypeKind::ConformantArray) {
    appendError(kLiteralForSpan, literal->Index());
    analyzeAggregateLiteralElementsWithoutShape(literal);
    return;
  }
  if (type->Kind() == DataTypeKind::Array) {
    analyzeAggregateLiteralArray(literal, static_cast<const ts::ArrayTypeDescriptor*>(type), 0);
    return;
  }
  if (type->IsStructure()) {
    analyzeAggregateLiteralRecord(literal, static_cast<const ts::StructureTypeDescriptor*>(type));
    return;
  }
  appendError(kLiteralForScalar, literal->Index(), {type, type});
  analyzeAggregateLiteralElementsWithoutShape(literal);
}

// Levels count from 0. For a 2 by 3 array given rows of 3 and 2 elements, level 0 finds 2 rows as
// expected and level 1 accepts the first row. The second row then reports dimension 2 with size 3
// and count 2.
void staticAnalysis::analyzeAggregateLiteralArray(ast::AggregateLiteralExpression* literal,
                                                 const ts::ArrayTypeDescriptor* array, std::int64_t depth) {
  // Each row of a matrix is a literal of its own: the rows are checked through a worklist, so
  // the dimension count, not the native stack, bounds the work.
  struct Row {
    ast::AggregateLiteralExpression* literal;
    std::int64_t depth;
  };
  std::vector<Row> pending{{literal, depth}};
  const std::int64_t dimensions = array->DimensionCount();
  while (!pending.empty()) {
    // The entry is copied out, so it stays valid after the pop and after later pushes grow the
    // vector.
    auto [current, level] = pending.back();
    pending.pop_back();
    if (current->IsFieldNamed()) {
      appendError(kLiteralNamedForArray, current->Index(), {array, current->FieldNames().front()});
      analyzeAggregateLiteralElementsWithoutShape(current);
      continue;
    }
    const std::vector<ast::Expression*> elements = current->Elements();
    const bool outer = level + 1 < dimensions;
    if (outer) {
      bool rows = true;
      // One plain value or null among the rows refuses the whole level. An empty list passes here
      // and is left to the count check below.
      for (ast::Expression* element : elements) rows = rows && AsAggregateLiteral(element) != nullptr;
      if (!rows) {
        appendError(kLiteralRowExpected, current->Index(), {array, dimensions});
        analyzeAggregateLiteralElementsWithoutShape(current);
        continue;
      }
    }
    const std::int64_t size = array->DimensionSize(level);
    const auto count = static_cast<std::int64_t>(elements.size());
    // A wrong count is reported without stopping, so surplus elements are still checked against
    // the element type or as rows.
    if (count != size) {
      if (dimensions < 2) {
        appendError(kLiteralCount, current->Index(), {array, size, count});
      } else {
        appendError(kLiteralDimensionCount, current->Index(), {level + 1, array, size, count});
      }
    }
    if (!outer) {
      // Positions are reported from 1 and start again in each row.
      for (std::int64_t p = 1; p <= count; ++p) {
        analyzeAggregateLiteralElement(elements[static_cast<std::size_t>(p - 1)], array->ElementType(), array, p);
      }
      continue;
    }
    // Rows are pushed last first, so they are checked (and report) in source order.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      // This cannot be null: the row test above let only literals through to here.
      auto* row = AsAggregateLiteral(*it);
      // Every row of a matrix carries the whole array type.
      row->SetResolvedDataType(array);
      pending.push_back({row, level + 1});
    }
  }
}

void staticAnalysis::analyzeAggregateLiteralRecord(ast::AggregateLiteralExpression* literal,
                                                  const ts::StructureTypeDescriptor* record) {
  const std::vector<ast::Expression*> elements = literal->Elements();
  const std::vector<std::string> names = literal->FieldNames();
  const bool named = literal->IsFieldNamed();
  for (const std::string& name : names) {
    // Names must be all present or all absent. With the names "x" and "", the empty one trips the
    // test if the literal counts as named, and "x" trips it otherwise.
    if (name.empty() == named) {
      appendError(kLiteralMixedSpelling, literal->Index(), {record});
      analyzeAggregateLiteralElementsWithoutShape(literal);
      return;
    }
  }
  const std::vector<const ts::StructureField*> fields = record->Fields();
  // The check goes on after a wrong count, so type errors in the elements present are reported as
  // well.
  if (elements.size() != fields.size()) {
    appendError(kLiteralCount, literal->Index(),
                {record, static_cast<std::int64_t>(fields.size()), static_cast<std::int64_t>(elements.size())});
  }
  if (!named) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i < fields.size() && fields[i] != nullptr) {
        analyzeAggregateLiteralElement(elements[i], fields[i]->DataType(), record, static_cast<std::int64_t>(i) + 1);
      } else {
        // An element beyond the last field has no target type, but its own errors still count.
        visit(elements[i]);
      }
    }
    return;
  }
  std::set<std::string> seen;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // A named literal must carry one name per element, as both lists share this index.
    const std::string& name = names[i];
    const ts::StructureField* field = record->Field(name);
    const std::int64_t at = elements[i] != nullptr ? elements[i]->Index() : literal->Index();
    if (field == nullptr) {
      appendError(kLiteralFieldNotFound, at, {record, name});
      visit(elements[i]);
      continue;
    }
    // The count alone misses a repeat: naming x twice for a record of x and y gives 2 against 2.
    // The repeated element is still checked against the field's type.
    if (!seen.insert(name).second) appendError(kLiteralFieldTwice, at, {name, record});
    analyzeAggregateLiteralElement(elements[i], field->DataType(), record, static_cast<std::int64_t>(i) + 1);
  }
}

// The position and container only feed the mismatch message; the target decides the check. An
// unknown target still lets the element be visited but skips every comparison.
void staticAnalysis::analyzeAggregateLiteralElement(ast::Expression* element, const TypeDescriptor* target,
                                                   const TypeDescriptor* container, std::int64_t position) {
  if (element == nullptr) return;
  if (auto* literal = AsAggregateLiteral(element)) {
    // A nested literal fills its position as a whole. A position whose type failed was reported
    // where it failed, so its literal is only looked into.
    if (IsUnknown(target)) {
      analyzeAggregateLiteralElementsWithoutShape(literal);
      return;
    }
    analyzeAggregateLiteralAgainstType(literal, target);
    return;
  }
  const bool known = !IsUnknown(target);
  // The order around the visit matters: a bitset context is imposed before it, so the visit runs
  // with it in place, while a set context is adopted only afterwards.
  if (known && target->IsBitset()) imposeBitsetContext(element, static_cast<const ts::BitsetTypeDescriptor*>(target));
  visit(element);
  if (known && target->IsSet()) {
    adoptSetConstructorContext(element, static_cast<const ts::SetTypeDescriptor*>(target));
  } else if (known && !target->IsBitset() && refuseUnresolvedSetConstructor(element, target)) {
    // A refused set constructor ends the check here, so no mismatch is added for the same element.
    return;
  }
  const TypeDescriptor* type = element->DataType();
  if (!known || IsUnknown(type)) return;
  // Equality, implicit promotion from the element's type to the target, or ordinal compatibility
  // is each enough. The last also looks at the expression itself, not just its type.
  if (Same(type, target) || ts::CanAssignWithImplicitPromotion(type, target) ||
      isOrdinalExpressionCompatibleWithTarget(element, type, target)) {
    return;
  }
  appendError(kLiteralElementMismatch, element->Index(), {position, container, type, target});
}

}  // namespace vorn::analyzer
