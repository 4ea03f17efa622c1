// Aggregate literals: one temporary of the literal's type, filled by one store per scalar
// element; nested rows are flattened in row-major order, nested records extend the field path,
// and an element that is itself a literal is filled through its address.
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::StructureField;
using ts::TypeDescriptor;

namespace {

using FieldPath = std::vector<const StructureField*>;

// The kind test is what makes the static_cast valid. Null and other expressions give null, so
// callers use the result as the test for a nested literal.
ast::AggregateLiteralExpression* asLiteral(ast::Expression* expression) {
  return expression != nullptr && expression->Kind() == ast::NodeKind::AggregateLiteralExpression
             ? static_cast<ast::AggregateLiteralExpression*>(expression)
             : nullptr;
}

std::string typeText(const TypeDescriptor* type) { return ts::OrUnknown(type)->String(); }

}  // namespace

// Creates the temporary, lets emitAggregateLiteralStores fill it, and then leaves it as the
// expression's result.
void generator::VisitAggregateLiteralExpression(ast::AggregateLiteralExpression* node) {
  ast::Block* block = blockOf(node);
  const TypeDescriptor* type = node->DataType();
  // Until the analyzer resolves every literal's shape, one it left untyped stops rather than ends
  // as an internal error.
  if (type == nullptr || type->IsUnknown()) stop(node, "aggregate literals without a resolved type");
  if (!ts::IsAggregateType(type)) {
    RaiseInternalError(kAggregateLiteralType, typeText(type));
  }
  const qi::Address* temporary = newTemporary(block, type);
  intermediateCode->AppendTemporaryAddress(block->Id(), temporary);
  // Starts with an empty field path on the temporary itself. Nested record literals lengthen the
  // path while the base stays the same.
  emitAggregateLiteralStores(block, temporary, qi::MemoryModifier::Value, {}, type, node);
  // Comes after the stores because the elements' visits leave results of their own, which the
  // stores take up in between; the literal's result has to be the one that remains.
  restoreExpressionResult(temporary);
}

// Every level of a nested literal is one level of the source's nesting, which the parser bounds.
void generator::emitAggregateLiteralStores(ast::Block* block, const qi::Address* base, qi::MemoryModifier modifier,
                                           const FieldPath& fieldPath, const TypeDescriptor* type,
                                           ast::AggregateLiteralExpression* literal) {
  const auto* registry = block->TypeRegistry();
  // Record branch: one pass over the elements, not over the fields, so a field the literal does
  // not mention gets no store here.
  if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type);
      record != nullptr && type->IsStructure()) {
    const auto elements = literal->Elements();
    const auto names = literal->FieldNames();
    const auto fields = record->Fields();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // With names, the name decides and the position does not: in a literal giving y and then x,
      // element 0 goes to field y. Without them element i goes to field i, and a surplus element
      // finds no field and raises the internal error.
      const StructureField* field = literal->IsFieldNamed() && i < names.size()
                                        ? record->Field(names[i])
                                        : (i < fields.size() ? fields[i] : nullptr);
      if (field == nullptr) RaiseInternalError(kAggregateLiteralType, typeText(type));
      // A fresh copy for each element, so that one field's step does not remain in the path of the
      // next.
      FieldPath path = fieldPath;
      path.push_back(field);
      ast::Expression* element = elements[i];
      if (auto* nested = asLiteral(element)) {
        // No temporary is made for the inner literal. For field a holding a record with field b,
        // the inner call stores straight into the outer base under the path a, b.
        emitAggregateLiteralStores(block, base, modifier, path, field->DataType(), nested);
        continue;
      }
      element->Accept(*this);
      const qi::Address* value = loadExpressionResult();
      const qi::AddressProjection projection = qi::NewFieldPathProjection(path);
      appendProjectedStoreInstruction(base, modifier, &projection, value, nullptr, element->Index(),
                                      qi::Operation::StoreStructureField);
      // A tracked field gets a second store that sets its id to 0. The skip above keeps nested
      // literals from reaching this; their own fields are handled in the recursive call.
      if (ts::IsTrackedType(field->DataType())) {
        const qi::Address* zero = copyIntegerLiteralToTemporary(block, builtIn("int64"), 0, element->Index());
        // Built from the enclosing path and not from path, because the id view takes the place of
        // the field as the last step instead of lying below it.
        FieldPath idPath = fieldPath;
        idPath.push_back(ts::TrackedFieldIdView(registry->Arena(), field, registry->Abi()));
        const qi::AddressProjection id = qi::NewFieldPathProjection(idPath);
        appendProjectedStoreInstruction(base, modifier, &id, zero, nullptr, element->Index(),
                                        qi::Operation::StoreStructureField);
      }
    }
    return;
  }
  const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type);
  if (array == nullptr || !type->IsArray()) RaiseInternalError(kAggregateLiteralType, typeText(type));
  const TypeDescriptor* elementType = array->ElementType();
  // The depth at which entries are elements and no longer rows. A two-dimensional array gives 1:
  // depth 0 holds the rows, depth 1 the elements.
  const std::int64_t depthOfElements = array->DimensionCount() - 1;
  // Counts elements over the whole literal and is not reset per row: rows (1, 2) and (3, 4) get
  // indices 0 to 3. The count equals the row-major position only if the rows have their full
  // length.
  std::int64_t next = 0;
  // Rows are walked with an explicit stack of (literal, depth, position).
  struct row {
    ast::AggregateLiteralExpression* literal;
    std::int64_t depth;
    std::size_t position;
  };
  std::vector<row> rows{{literal, 0, 0}};
  while (!rows.empty()) {
    // This reference dies when rows grows, so the loop must start over right after a push.
    row& at = rows.back();
    const auto elements = at.literal->Elements();
    if (at.position >= elements.size()) {
      rows.pop_back();
      continue;
    }
    // The position moves on before a nested row is pushed; once that row is popped, its parent
    // resumes at the following entry.
    ast::Expression* element = elements[at.position++];
    if (at.depth < depthOfElements) {
      ast::AggregateLiteralExpression* nested = asLiteral(element);
      // Above the element depth an entry has to be a row; a plain expression there cannot be
      // placed.
      if (nested == nullptr) RaiseInternalError(kAggregateLiteralType, typeText(type));
      rows.push_back({nested, at.depth + 1, 0});
      continue;
    }
    const std::int64_t token = element->Index();
    const auto projection = buildSelectionIndexProjection(fieldPath, type, elementType, 0);
    const qi::Address* index = heldLiteralTemporary(block, builtIn("int64"), qi::Value(next++), token);
    // At element depth a literal is a value of the element type, not another row. Its slot's
    // address is loaded first, and the stores then go through that address.
    if (auto* nested = asLiteral(element)) {
      const qi::Address* address = heldInstruction(
          block, qi::Operation::LoadArrayElement,
          cloneSelectionBaseAddress(base, qi::MemoryModifier::Address, projection ? &*projection : nullptr), index,
          newTemporary(block, pointerToSelectionType(block, elementType)), {}, token);
      // The path starts empty again because the loaded address already includes fieldPath and the
      // index; passing the path on would apply it twice.
      emitAggregateLiteralStores(block, address, qi::MemoryModifier::Indirect, {}, elementType, nested);
      continue;
    }
    element->Accept(*this);
    const qi::Address* value = loadExpressionResult();
    appendProjectedStoreInstruction(base, modifier, projection ? &*projection : nullptr, value, index, token,
                                    qi::Operation::StoreArrayElement);
  }
}

}  // namespace vorn::generator
