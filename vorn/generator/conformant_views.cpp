// Conformant array arguments: a view descriptor {data, low, high} of the array a caller passes,
// and the bound variables a callee reads, stored from its descriptor at entry.
#include <algorithm>

#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/queries.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::ArrayTypeDescriptor;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::StructureField;
using ostel::typesystem::StructureTypeDescriptor;
using ostel::typesystem::TypeDescriptor;

namespace {

constexpr std::int64_t kViewDescriptorUsage = 1;

// Peels off one Tracked layer and hands back any other type unchanged, null included.
const TypeDescriptor* unwrapTracked(const TypeDescriptor* type) {
  if (type != nullptr && type->Kind() == DataTypeKind::Tracked) {
    return static_cast<const ostel::typesystem::TrackedTypeDescriptor*>(type)->InnerType();
  }
  return type;
}

// Null for a missing type and for anything that is not of kind Array once a Tracked layer is
// removed. Dynamic arrays have a kind of their own and give null too, so callers handle them
// separately.
const ArrayTypeDescriptor* fixedArray(const TypeDescriptor* type) {
  type = unwrapTracked(type);
  if (type == nullptr || type->Kind() != DataTypeKind::Array) return nullptr;
  return dynamic_cast<const ArrayTypeDescriptor*>(type);
}

// Both helpers keep only the "found" flag of the queries, for callers that need to know the shape
// of a place but not its root.
bool isFieldChain(ast::Expression* place) { return std::get<2>(ast::FieldPlaceRoot(place)); }
bool isIndexedPlace(ast::Expression* place) { return ast::IndexedFieldPlaceRoot(place).second; }

// A view that is no structure, or lacks the named field, raises an internal error, so callers use
// the result without testing it.
const StructureField* viewField(const TypeDescriptor* view, const char* name) {
  const auto* structure = dynamic_cast<const StructureTypeDescriptor*>(view);
  const StructureField* field = structure != nullptr ? structure->Field(name) : nullptr;
  if (field == nullptr) RaiseInternalError(kUnexpectedSymbolEntryKind, view->String());
  return field;
}

// The inclusive bounds a fixed array is viewed with: its own for one dimension, a flat vector
// over all its elements otherwise.
std::pair<std::int64_t, std::int64_t> viewedBounds(const ArrayTypeDescriptor* array) {
  // An array over 3..7 is viewed as 3..7, while one of 2 by 3 elements is viewed as 0..5, whatever
  // the lower bounds of its dimensions.
  if (array->DimensionCount() == 1) return {array->DimensionLowerBound(0), array->DimensionUpperBound(0)};
  std::int64_t count = 1;
  for (std::int64_t d = 0; d < array->DimensionCount(); ++d) count *= array->DimensionSize(d);
  return {0, count - 1};
}

}  // namespace

// Returns the place behind an argument and whether a view can be made of it. The place is returned
// even when the flag is false, so callers must test the flag. Viewable are fixed and dynamic
// arrays named by an identifier, a chain of fields or an indexed selection.
std::pair<ast::Expression*, bool> conformantViewArrayArgument(ast::Expression* argument) {
  ast::Expression* place = argument;
  // An argument may arrive wrapped in an address-of operation; the view is built from the operand,
  // so the wrapper is removed first.
  if (auto* memory = dynamic_cast<ast::MemoryOperation*>(place);
      memory != nullptr && memory->Operator() == ast::MemoryOperator::AddressOf) {
    place = memory->Operand();
  }
  if (place == nullptr) return {nullptr, false};
  if (!isFieldChain(place) && place->Kind() != ast::NodeKind::IdentifierUse && !isIndexedPlace(place)) {
    return {place, false};
  }
  const TypeDescriptor* type = conformantPlaceType(place);
  if (type == nullptr) return {place, false};
  return {place, fixedArray(type) != nullptr || type->Kind() == DataTypeKind::DynamicArray};
}

// The type of the value found at the place. A field or indexed selection may be typed as a pointer
// to its value, and then the pointed-to type is returned. A plain identifier of pointer type keeps
// that type, so it is not mistaken for the array it points to.
const TypeDescriptor* conformantPlaceType(ast::Expression* place) {
  const TypeDescriptor* type = place->DataType();
  if (type != nullptr && type->Kind() == DataTypeKind::Pointer && (isFieldChain(place) || isIndexedPlace(place))) {
    return static_cast<const ostel::typesystem::PointerTypeDescriptor*>(type)->ValueType();
  }
  return type;
}

// Names a place for error messages: the root variable of a selection, the identifier itself, or
// else the kind of node.
std::string describeConformantPlace(ast::Expression* place) {
  if (auto [root, fields, found] = ast::FieldPlaceRoot(place); found) return root->IdentifierName();
  if (auto [root, found] = ast::IndexedFieldPlaceRoot(place); found) return root->IdentifierName();
  if (auto* use = asIdentifierUse(place)) return use->IdentifierName();
  return ast::String(place->Kind());
}

// Finds the address of the variable or parameter an identifier names, reached over the levels
// between use and declaration. Null means there is no such home: the declaration or its symbol is
// missing, or the identifier is something else, such as a function. Callers have to check for it.
const qi::Address* generator::conformantSymbolHomeAddress(ast::IdentifierUse* use, qi::MemoryModifier modifier) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || !declaration->Symbol()) return nullptr;
  const qi::SymbolPtr* found = knownSymbolOf(declaration);
  if (found == nullptr) return nullptr;
  const qi::SymbolPtr& symbol = *found;
  const std::int64_t depth = levelsUpTo(use, declaration);
  const bool variable = symbol->EntryKind() == qi::EntryKind::Variable;
  // What counts is how the symbol is stored: a parameter whose symbol is a Variable entry is
  // addressed as a variable, not as a parameter.
  if (Any(use->IdentifierKind() & (ast::IdentifierKind::Variable | ast::IdentifierKind::Parameter)) && variable) {
    return symbolPlace(symbol, false, depth, modifier);
  }
  if (Any(use->IdentifierKind() & ast::IdentifierKind::Parameter) && symbol->EntryKind() == qi::EntryKind::Parameter) {
    const auto mode = symbol->Content()->Parameter->PassingMode;
    // A parameter passed by constant address already holds the address.
    if (mode == ast::ParameterPassingMode::ByConstantAddress && modifier == qi::MemoryModifier::Address) {
      modifier = qi::MemoryModifier::Value;
    }
    return symbolPlace(symbol, true, depth, modifier);
  }
  return nullptr;
}

// Splits a place into the address of its root and the fields still to follow from there. A plain
// identifier has no fields. An indexed place gives an empty home with a null address, so callers
// deal with those beforehand.
generator::conformantHome generator::conformantPlaceHome(ast::Expression* place, qi::MemoryModifier modifier) {
  if (auto [root, fields, found] = ast::FieldPlaceRoot(place); found) {
    return {conformantSymbolHomeAddress(root, modifier), std::move(fields)};
  }
  if (auto* use = asIdentifierUse(place)) return {conformantSymbolHomeAddress(use, modifier), {}};
  return {};
}

// Produces a temporary of pointerType that holds the address of the array's first element. There
// are three ways: through the indexes of an indexed place, directly from a whole variable, or
// along a path of fields. Null is returned when the root has no home or the place is not a fixed
// array, and the caller turns that into an error.
const qi::Address* generator::conformantArrayAddressTemporary(ast::Block* block, ast::Expression* place,
                                                              const TypeDescriptor* pointerType,
                                                              std::int64_t tokenIndex) {
  if (isIndexedPlace(place)) {
    auto decomposed = selectionFieldIndexPlace(place);
    const qi::Address* root =
        decomposed ? conformantSymbolHomeAddress(decomposed->root, qi::MemoryModifier::Value) : nullptr;
    // Besides supplying the element type, this rejects dynamic arrays, whose elements are not
    // stored in the place itself.
    const ArrayTypeDescriptor* array = fixedArray(conformantPlaceType(place));
    if (root == nullptr || array == nullptr) return nullptr;
    // The element's address after its indexes and their checks, then the first element of the
    // array the remaining fields lead to.
    const selectionChainState element = selectionPlaceElementBase(block, root, tokenIndex, *decomposed);
    const qi::Address* zero = heldLiteralTemporary(block, builtIn("int64"), qi::Value(std::int64_t{0}), tokenIndex);
    // The projection carries the fields that come after the last index. For a place like a[i].f it
    // leads from the element to the array f, and it may be empty when the element is itself the
    // array.
    auto projection = buildSelectionIndexProjection(decomposed->after, array, array->ElementType(), 0);
    const qi::Address* first = newTemporary(block, pointerType);
    intermediateCode->AppendTemporaryAddress(block->Id(), first);
    intermediateCode->AppendInstruction(
        qi::Operation::LoadArrayElement,
        cloneSelectionBaseAddress(element.base, qi::MemoryModifier::Address, projection ? &*projection : nullptr), zero,
        first, tokenIndex);
    return first;
  }
  conformantHome home = conformantPlaceHome(place, qi::MemoryModifier::Address);
  if (home.address == nullptr) return nullptr;
  const qi::Address* first = newTemporary(block, pointerType);
  intermediateCode->AppendTemporaryAddress(block->Id(), first);
  // With no fields to follow, the address of the variable already is the address of its first
  // element, so no element step is needed.
  if (home.fields.empty()) {
    intermediateCode->AppendInstruction(qi::Operation::LoadVariable, home.address, nullptr, first, tokenIndex);
    return first;
  }
  const ArrayTypeDescriptor* array = fixedArray(conformantPlaceType(place));
  if (array == nullptr) return nullptr;
  // Through a pointer field: the pointer is loaded, and the array is addressed in what it points to.
  std::vector<const StructureField*> fields = home.fields;
  const qi::Address* root = home.address;
  // A field of pointer type leads out of the root's own storage, so the address can no longer be
  // formed from the root by one fixed path.
  if (std::any_of(fields.begin(), fields.end(),
                  [](const StructureField* field) { return field->DataType() != nullptr && field->DataType()->IsPointer(); })) {
    // The home is looked up again with the Value modifier, because the pointer has to be read out
    // of the root. If the root itself is a pointer, it is followed with Indirect.
    const qi::Address* value = conformantPlaceHome(place, qi::MemoryModifier::Value).address;
    selectionChainState state{value, value->DataType != nullptr && value->DataType->IsPointer()
                                         ? qi::MemoryModifier::Indirect
                                         : qi::MemoryModifier::Value};
    // This updates the state to the base reached after the pointer and returns the fields that
    // remain. Both must be taken over together, since the remaining fields only make sense from
    // the new base.
    fields = cutSelectionFieldPathAtPointerHop(block, state, fields, tokenIndex);
    root = state.base;
  }
  // Index 0 over a zero-based element step: the first element, whatever the array's lower bound.
  const qi::Address* zero = copyIntegerLiteralToTemporary(block, builtIn("int64"), 0, tokenIndex);
  auto projection = buildSelectionIndexProjection(fields, array, array->ElementType(), 0);
  const qi::Address* base =
      cloneSelectionBaseAddress(root, qi::MemoryModifier::Address, projection ? &*projection : nullptr);
  intermediateCode->AppendInstruction(qi::Operation::LoadArrayElement, base, zero, first, tokenIndex);
  return first;
}

// Fills a fresh temporary of the view type with the three parts, each stored into the field of
// that name. The parts must already have the types of their fields, as nothing is converted here.
const qi::Address* generator::conformantViewDescriptorFromParts(ast::Block* block, const TypeDescriptor* view,
                                                                const qi::Address* data, const qi::Address* low,
                                                                const qi::Address* high, std::int64_t tokenIndex) {
  const qi::Address* descriptor = newTemporary(block, view);
  intermediateCode->AppendTemporaryAddress(block->Id(), descriptor);
  const std::pair<const char*, const qi::Address*> parts[] = {{"data", data}, {"low", low}, {"high", high}};
  for (const auto& [name, value] : parts) {
    const qi::AddressProjection projection = qi::NewFieldPathProjection({viewField(view, name)});
    appendProjectedStoreInstruction(descriptor, qi::MemoryModifier::Value, &projection, value, nullptr, tokenIndex,
                                    qi::Operation::StoreStructureField);
  }
  return descriptor;
}

// Builds a view from the dynamic array's own record: the data pointer is read at 0 and the length
// at 8, both relative to base plus the optional projection. The length is read at run time, so
// bounds come from instructions and not from literals.
const qi::Address* generator::conformantDynamicArrayView(ast::Block* block, const TypeDescriptor* view,
                                                         const qi::Address* base,
                                                         const qi::AddressProjection* projection,
                                                         std::int64_t tokenIndex) {
  const TypeDescriptor* bound = ostel::typesystem::ConformantArrayBoundType(view);
  const qi::Address* data = heldDynamicArrayField(block, base, projection, 0, viewField(view, "data")->DataType(), tokenIndex);
  const qi::Address* length = heldDynamicArrayField(block, base, projection, 8, bound, tokenIndex);
  const qi::Address* one = copyIntegerLiteralToTemporary(block, bound, 1, tokenIndex);
  // A dynamic array is viewed from 0, so the high bound is the length less one: 5 elements give
  // 0..4.
  const qi::Address* low = copyIntegerLiteralToTemporary(block, bound, 0, tokenIndex);
  // An empty array is viewed as 0..-1.
  const qi::Address* high = heldArithmeticTemporary(block, qi::Operation::Subtract, length, one, bound, tokenIndex);
  return conformantViewDescriptorFromParts(block, view, data, low, high, tokenIndex);
}

// Chooses how the view of a place is built: over a snapshot, over a dynamic array's record, or
// over a fixed array with bounds known from its type. The place must be one that
// conformantViewArrayArgument found viewable, because its type is used here without a null test.
const qi::Address* generator::conformantViewDescriptorTemporary(ast::Block* block, const TypeDescriptor* view,
                                                                ast::Expression* place, std::int64_t tokenIndex) {
  ast::IdentifierUse* root = conformantPlaceRootUse(place);
  // The snapshot is decided first, before the kind of array matters, because a demanded snapshot
  // must not end up as a view of the live place.
  if (root != nullptr && root->BorrowSnapshotDemanded()) {
    return conformantViewDescriptorOverSnapshot(block, view, place, tokenIndex);
  }
  const TypeDescriptor* bound = ostel::typesystem::ConformantArrayBoundType(view);
  const TypeDescriptor* type = conformantPlaceType(place);
  // Indexed places come before the general dynamic case below, since conformantPlaceHome finds no
  // home for them.
  if (type->Kind() == DataTypeKind::DynamicArray && isIndexedPlace(place)) {
    auto decomposed = selectionFieldIndexPlace(place);
    const qi::Address* root =
        decomposed ? conformantSymbolHomeAddress(decomposed->root, qi::MemoryModifier::Value) : nullptr;
    if (root == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, describeConformantPlace(place));
    selectionChainState element = selectionPlaceElementBase(block, root, tokenIndex, *decomposed);
    // Fields after the last index may pass through a pointer. The cut follows it, moves element to
    // the new base and leaves only the fields inside what it points to.
    const auto rest = cutSelectionFieldPathAtPointerHop(block, element, decomposed->after, tokenIndex);
    std::optional<qi::AddressProjection> projection;
    // With no field left the base itself is the array's record, and it is passed on without a
    // projection.
    if (!rest.empty()) projection = qi::NewFieldPathProjection(rest);
    return conformantDynamicArrayView(block, view, element.base, projection ? &*projection : nullptr, tokenIndex);
  }
  if (type->Kind() == DataTypeKind::DynamicArray) {
    conformantHome home = conformantPlaceHome(place, qi::MemoryModifier::Value);
    if (home.address == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, describeConformantPlace(place));
    // A home that is itself a pointer has to be followed, hence Indirect; otherwise the fields are
    // taken from the value in place.
    selectionChainState state{home.address, home.address->DataType != nullptr && home.address->DataType->IsPointer()
                                                ? qi::MemoryModifier::Indirect
                                                : qi::MemoryModifier::Value};
    const auto rest = cutSelectionFieldPathAtPointerHop(block, state, home.fields, tokenIndex);
    std::optional<qi::AddressProjection> projection;
    if (!rest.empty()) projection = qi::NewFieldPathProjection(rest);
    return conformantDynamicArrayView(block, view, state.base, projection ? &*projection : nullptr, tokenIndex);
  }
  const ArrayTypeDescriptor* array = fixedArray(type);
  if (array == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, describeConformantPlace(place));
  // For a fixed array only the address needs code to find it; the bounds are copied in as literals
  // of the view's bound type.
  const qi::Address* data = conformantArrayAddressTemporary(block, place, viewField(view, "data")->DataType(), tokenIndex);
  if (data == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, describeConformantPlace(place));
  const auto [lowBound, highBound] = viewedBounds(array);
  const qi::Address* low = copyIntegerLiteralToTemporary(block, bound, lowBound, tokenIndex);
  const qi::Address* high = copyIntegerLiteralToTemporary(block, bound, highBound, tokenIndex);
  return conformantViewDescriptorFromParts(block, view, data, low, high, tokenIndex);
}

// Views a copy instead of the place. The place is evaluated, and a fixed array then takes the same
// route as the result of a call, while a dynamic array needs a copy of its elements too.
const qi::Address* generator::conformantViewDescriptorOverSnapshot(ast::Block* block, const TypeDescriptor* view,
                                                                   ast::Expression* place, std::int64_t tokenIndex) {
  const TypeDescriptor* type = conformantPlaceType(place);
  // The two types differ when the place is typed as a pointer to its array; that form is stopped
  // here before anything is emitted.
  if (place->DataType() != type) stop(place, "borrow snapshots of arrays reached through pointers");
  place->Accept(*this);
  const qi::Address* value = loadExpressionResult();
  if (type->Kind() != DataTypeKind::DynamicArray) {
    const TypeDescriptor* array = unwrapTracked(type);
    if (fixedArray(array) == nullptr) RaiseInternalError(kUnmaterializableConformantArgument, describeConformantPlace(place));
    return conformantViewDescriptorOverCallResult(block, view, value, array, tokenIndex);
  }
  // The view describes a copy of its own, which the place's later changes do not reach.
  const qi::Address* snapshot = conformantHiddenVariable(block, type);
  // Storing the value copies only the dynamic array's record, so at this point the snapshot still
  // shares its elements with the place.
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, value, nullptr, snapshot, tokenIndex);
  const qi::Address* address = emitTemporaryAddress(block, snapshot, tokenIndex);
  // The same address is passed twice, as the array to copy and as where the result goes, so the
  // snapshot's record is replaced by one with elements of its own. The view must be built after
  // this call, or it would hold the old data pointer.
  emitDynamicArrayCopyCall(block, address, type, address, currentActivationCopyHead(block, tokenIndex), tokenIndex);
  return conformantDynamicArrayView(block, view, snapshot, nullptr, tokenIndex);
}

// A view needs the address of its data, and an evaluated array value has none. It is therefore
// stored in a hidden variable first, and the view points there. Only fixed arrays are accepted, as
// the bounds are taken from the type.
const qi::Address* generator::conformantViewDescriptorOverCallResult(ast::Block* block, const TypeDescriptor* view,
                                                                     const qi::Address* value,
                                                                     const TypeDescriptor* arrayType,
                                                                     std::int64_t tokenIndex) {
  const ArrayTypeDescriptor* array = fixedArray(arrayType);
  if (array == nullptr) RaiseInternalError(kUnexpectedSymbolEntryKind, arrayType->String());
  const qi::Address* hidden = conformantHiddenVariable(block, arrayType);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, value, nullptr, hidden, tokenIndex);
  const qi::Address* data = newTemporary(block, viewField(view, "data")->DataType());
  intermediateCode->AppendTemporaryAddress(block->Id(), data);
  // The Address modifier makes this load yield the variable's address and not its contents.
  intermediateCode->AppendInstruction(qi::Operation::LoadVariable,
                                      cloneSelectionBaseAddress(hidden, qi::MemoryModifier::Address, nullptr), nullptr,
                                      data, tokenIndex);
  const TypeDescriptor* bound = ostel::typesystem::ConformantArrayBoundType(view);
  const auto [lowBound, highBound] = viewedBounds(array);
  const qi::Address* low = copyIntegerLiteralToTemporary(block, bound, lowBound, tokenIndex);
  const qi::Address* high = copyIntegerLiteralToTemporary(block, bound, highBound, tokenIndex);
  return conformantViewDescriptorFromParts(block, view, data, low, high, tokenIndex);
}

// The unique name gives each view its own storage, so two array arguments of one call do not
// overwrite each other.
const qi::Address* generator::conformantHiddenVariable(ast::Block* block, const TypeDescriptor* type) {
  return newHiddenVariable(block, block->UniqueName(U'v'), type, kViewDescriptorUsage);
}

// The identifier at the bottom of a place, or null if it is no variable or parameter. Null is an
// ordinary answer here: the caller then simply has no snapshot to consider.
ast::IdentifierUse* conformantPlaceRootUse(ast::Expression* place) {
  ast::IdentifierUse* use = nullptr;
  if (auto [root, fields, found] = ast::FieldPlaceRoot(place); found) {
    use = root;
  } else if (auto [indexed, ok] = ast::IndexedFieldPlaceRoot(place); ok) {
    use = indexed;
  } else {
    use = asIdentifierUse(place);
  }
  if (use == nullptr || !Any(use->IdentifierKind() & (ast::IdentifierKind::Parameter | ast::IdentifierKind::Variable))) {
    return nullptr;
  }
  return use;
}

// Builds the view for one argument, or returns null when none can be made and the caller has to
// decide what to do. Places with storage are viewed where they are; a function's fixed array
// result is stored first.
const qi::Address* generator::conformantArgument(ast::Block* block, ast::Expression* argument,
                                                 const TypeDescriptor* view, std::int64_t tokenIndex) {
  auto [place, viewable] = conformantViewArrayArgument(argument);
  if (!viewable) return nullptr;
  auto* use = asIdentifierUse(place);
  // With a null use the place is a field chain or an indexed selection, which always goes the way
  // of a stored place. Only a bare identifier can name a function instead.
  if (use == nullptr || Any(use->IdentifierKind() & (ast::IdentifierKind::Parameter | ast::IdentifierKind::Variable))) {
    return conformantViewDescriptorTemporary(block, view, place, tokenIndex);
  }
  if (Any(use->IdentifierKind() & (ast::IdentifierKind::Function | ast::IdentifierKind::Signature))) {
    const TypeDescriptor* type = unwrapTracked(place->DataType());
    // A function whose result is a dynamic array does not pass this test and ends in the null
    // return below.
    if (fixedArray(type) != nullptr) {
      argument->Accept(*this);
      return conformantViewDescriptorOverCallResult(block, view, loadExpressionResult(), type, tokenIndex);
    }
  }
  return nullptr;
}

// Runs over the parameters of the block's function and, for each one with a conformant schema,
// copies low and high from the descriptor into the variables named by the schema. It has to be
// emitted ahead of any code that reads those variables.
void generator::emitConformantBoundInitialization(ast::Block* block) {
  // The root block belongs to no call, so there are no parameters to read bounds from.
  if (block->IsRootBlock()) return;
  // Instructions are tied to the block's statement, or to the block itself when it has none.
  const std::int64_t tokenIndex = block->Statement() != nullptr ? block->Statement()->Index() : block->Index();
  for (ast::ParameterDeclaration* parameter : block->Function()->Parameters()) {
    const ast::ConformantSchema* schema = parameter->ConformantSchema();
    if (schema == nullptr) continue;
    const qi::SymbolPtr* found = knownSymbolOf(parameter);
    if (found == nullptr) RaiseInternalError(kExpectedIntermediateCodeSymbol, parameter->IdentifierName());
    const qi::SymbolPtr& symbol = *found;
    // A task's parameters arrive in its argument words, which carry no conformant bounds.
    if (symbol->EntryKind() != qi::EntryKind::Parameter) stop(parameter, "conformant array parameters of tasks");
    const TypeDescriptor* view = symbol->DataType();
    // Level 0, because the parameter belongs to the very activation being entered.
    const qi::Address* descriptor = qi::NewParameterAddress(arena, symbol->Key(), view, 0,
                                                            symbol->Content()->Parameter->PassingMode,
                                                            qi::MemoryModifier::Value);
    // For a parameter declared over lo..hi, lo receives the field low and hi the field high.
    const std::pair<const std::string*, const char*> bounds[] = {{&schema->LowName, "low"}, {&schema->HighName, "high"}};
    for (const auto& [name, field] : bounds) {
      // Only the current block is searched, so a variable of the same name further out is not
      // overwritten by mistake.
      ast::SymbolRef bound = block->SearchSymbolCurrent(*name);
      if (!bound || bound->EntryKind() != ast::EntryKind::Variable) RaiseInternalError(kExpectedAbstractSyntaxSymbol, *name);
      qi::SymbolPtr variable = intermediateCode->Lookup(getIntermediateCodeNameFromAbstractSyntaxSymbol(bound));
      if (!variable) RaiseInternalError(kExpectedIntermediateCodeSymbol, *name);
      const qi::AddressProjection projection = qi::NewFieldPathProjection({viewField(view, field)});
      // The field is first loaded into a temporary of its own type and then stored; descriptor and
      // variable are separate, and later reads of the bound no longer touch the descriptor.
      const qi::Address* loaded =
          heldInstruction(block, qi::Operation::LoadStructureField,
                          cloneSelectionBaseAddress(descriptor, qi::MemoryModifier::Value, &projection), nullptr,
                          newTemporary(block, viewField(view, field)->DataType()), {}, tokenIndex);
      intermediateCode->AppendInstruction(
          qi::Operation::StoreVariable, loaded, nullptr,
          variableAddressOf(arena, *variable, 0, qi::MemoryModifier::Value),
          tokenIndex);
    }
  }
}

}  // namespace vorn::generator
