// Record and array type expressions (arrays, spans, dynamic arrays and tensors), and what every
// type-expression visit shares: constant ordinal bounds, the dimension builder, dimensions sized
// by generic value parameters, the position rejections and the tensor element tables.
#include <type_traits>
#include <typeinfo>

#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/placeholder.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/sizepolicy.h"
#include "ostel/typesystem/structure.h"
#include "ostel/typesystem/subrange.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/registry.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::ArrayDimensionSpecification;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;
using ostel::typesystem::ValueSourceRole;
namespace ts = ostel::typesystem;

namespace {

// Marks the descriptors built here from a user's declaration. Index subranges do not use it; they
// take the origin of their base type.
constexpr DataTypeOrigin kUserOrigin = DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined;

// The dimension as one of the final specifier classes, or none: for a final class the type
// identity answers what a dynamic cast would search the hierarchy for.
template <class Specifier>
Specifier* DimensionAs(ast::ArrayDimensionSpecifier* specifier) {
  // Exact type identity would miss a class derived from Specifier, so the template only compiles
  // for final classes.
  static_assert(std::is_final_v<Specifier>);
  // The null test has to come first, because typeid on a dereferenced null pointer throws
  // std::bad_typeid. After a match the static_cast is exact.
  return specifier != nullptr && typeid(*specifier) == typeid(Specifier) ? static_cast<Specifier*>(specifier) : nullptr;
}

// Builds the variable symbol that VisitRecordTypeExpression attaches to a field once the field's
// type is known.
ast::SymbolRef FieldSymbol(const std::string& name, const TypeDescriptor* type) {
  return ast::NewSymbol(name, ast::EntryKind::Variable, type, ostel::errors::Component::Ast);
}

// The record's own spelling: its name, with " of T" or " of (T, U)" for its type parameters.
std::string RecordSpelling(ast::DataTypeDeclaration* declaration) {
  // VisitRecordTypeExpression puts "ptr." in front of this text and compares it with field type
  // names, so the separators must match exactly. A record Pair with parameters K and V gives "Pair
  // of (K, V)".
  std::string spelling = declaration->IdentifierName();
  const auto parameters = declaration->TypeParameters();
  if (parameters.size() == 1) {
    spelling += " of " + parameters.front()->IdentifierName();
  } else if (parameters.size() > 1) {
    spelling += " of (";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (i > 0) spelling += ", ";
      spelling += parameters[i]->IdentifierName();
    }
    spelling += ")";
  }
  return spelling;
}

bool IsExpressionNode(const ast::Node* node) { return node->Family() == ast::NodeCategory::Expression; }

// True when the expression names a constant that is declared in the enclosing scope owner but has
// no symbol yet. Without a scope owner nothing can be looked up, so the answer is false and the
// bound is resolved in the normal way.
bool namesConstantWithoutSymbol(ast::Expression* expression) {
  ast::ScopeOwner* owner = ast::searchScopeOwner(expression);
  if (owner == nullptr) return false;
  return ast::expressionMentions(expression, [&](const std::string& name) {
    ast::Declaration* named = owner->SearchDeclarationByName(name);
    return named != nullptr && named->Kind() == NodeKind::ConstantDeclaration && !named->Symbol();
  });
}

std::string NodeText(const ast::Node* node) { return node != nullptr ? node->String() : std::string("<nil>"); }

}  // namespace

// The primitive integral or logical type that stores an ordinal type, and true.
std::pair<const TypeDescriptor*, bool> resolveDirectOrdinalAddressingStorageType(const TypeDescriptor* type) {
  // Callers use only the flag to decide whether a type can index an array. A refused type yields
  // the unknown type rather than null, so the first member of the pair can still be passed on as a
  // descriptor.
  auto [storage, ok] = ts::OrdinalStorageType(type);
  if (!ok || storage == nullptr || !storage->IsPrimitive() || !(storage->IsIntegral() || storage->IsLogical())) {
    return {ts::UnknownType(), false};
  }
  return {storage, true};
}

bool isSupportedTensorElementType(const ts::TypeRegistry* registry, const TypeDescriptor* type) {
  // An unknown type answers false here as well, so callers cannot tell it from a known but
  // unsupported element type.
  if (registry == nullptr || IsUnknown(type)) return false;
  for (const char* name : {"float32", "float64", "int32", "int64", "int8", "uint8"}) {
    if (type->Equal(registry->BuiltInDataType(name))) return true;
  }
  return false;
}

bool isSupportedDeviceElementType(const ts::TypeRegistry* registry, const TypeDescriptor* type) {
  if (registry == nullptr || IsUnknown(type)) return false;
  // A subset of the tensor element table: the integer types that a host tensor accepts are refused
  // for device placement.
  return type->Equal(registry->BuiltInDataType("float32")) || type->Equal(registry->BuiltInDataType("float64"));
}

ast::DataTypeDeclaration* staticAnalysis::typeExpressionParent(ast::TypeExpression* expression, Failure code) {
  // Record and array expressions store their result on the enclosing data type declaration, so any
  // other parent is an internal error and not a user diagnostic. The kind check is what makes the
  // static_cast below valid.
  ast::Node* parent = expression->Parent();
  if (parent == nullptr || parent->Kind() != NodeKind::DataTypeDeclaration) {
    RaiseInternalError(code, nullptr, parent != nullptr ? ast::String(parent->Kind()) : std::string("<nil>"));
  }
  return static_cast<ast::DataTypeDeclaration*>(parent);
}

bool staticAnalysis::rejectStringBufferValueCopyPosition(const TypeDescriptor* type, std::int64_t at,
                                                         const std::string& position) {
  // The three position rejections share one contract: true means an error was appended, false
  // means the type is acceptable or unknown. This one needs the registry of the syntax root, since
  // it compares against a registered structure type; without a registry it rejects nothing.
  const auto* registry = abstractSyntax != nullptr ? abstractSyntax->TypeRegistry() : nullptr;
  if (registry == nullptr || IsUnknown(type) || !type->Equal(registry->StringBufferStructureType().first)) return false;
  appendError(kStringBufferPosition, at, {position});
  return true;
}

bool staticAnalysis::rejectStringPartDurablePosition(const TypeDescriptor* type, std::int64_t at,
                                                     const std::string& position) {
  // Decided by type kind alone, so no registry is needed. Unknown types pass without an error.
  if (IsUnknown(type) || type->Kind() != DataTypeKind::StringPart) return false;
  appendError(kStringPartPosition, at, {position});
  return true;
}

bool staticAnalysis::rejectSpanDurablePosition(const TypeDescriptor* type, std::int64_t at,
                                               const std::string& position) {
  if (IsUnknown(type) || type->Kind() != DataTypeKind::ConformantArray) return false;
  appendError(kSpanPosition, at, {position});
  return true;
}

std::tuple<std::int64_t, const TypeDescriptor*, bool> staticAnalysis::resolveOrdinalBoundExpression(
    ast::Expression* expression, std::int64_t at, Failure notConstant, Failure evaluationFailed, Failure notOrdinal) {
  // The result is the value, its type and a success flag. A false flag does not always come with
  // an error: the two early exits that return the unknown type stay silent. Callers should simply
  // stop on false and not add a message of their own.
  if (expression == nullptr) {
    appendError(notConstant, at, {"<nil>"});
    return {0, nullptr, false};
  }
  // A bound that depends on an import still to be resolved is no user error yet, so it leaves
  // silently and before visit is called on it.
  if (expressionRequiresDeferredImportResolution(expression)) return {0, ts::UnknownType(), false};
  // A bound that names a constant whose declaration is not analyzed yet cannot be judged; the
  // type stays without a definition.
  if (namesConstantWithoutSymbol(expression)) return {0, ts::UnknownType(), false};
  // The expression is visited before IsConstant and DataType are read from it.
  visit(expression);
  if (!expression->IsConstant()) {
    appendError(notConstant, at, {NodeText(expression)});
    return {0, expression->DataType(), false};
  }
  // Literals take a shortcut past the evaluator, so the evaluation errors below arise only for
  // non-literal constants.
  if (auto literal = literalOrdinal(expression)) return {literal->first, literal->second, true};
  calculationResult calculation(tokenHandler, evaluationRegistry(expression, abstractSyntax));
  evaluateSubtree(expression, calculation);
  Error evaluationError = calculation.err;
  if (!evaluationError) {
    // A successful evaluation leaves exactly one entry. If that entry has no 64-bit ordinal value,
    // notOrdinal is reported with the type found. Any other stack size becomes an invalid-result
    // error and falls through to the same report as a failed evaluation.
    if (calculation.stack.size() == 1) {
      const calculationEntry& entry = calculation.stack.front();
      if (auto [value, ordinal] = toOrdinalInteger64(entry.value); ordinal) return {value, entry.dataType, true};
      appendError(notOrdinal, at, {NodeText(expression), entry.dataType});
      return {0, entry.dataType, false};
    }
    evaluationError = ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, Failures(),
                                                     ostel::errors::Severity::Error, kInvalidEvaluationResult, nullptr,
                                                     NodeText(expression));
  }
  appendError(evaluationFailed, at, {NodeText(expression), evaluationError});
  return {0, expression->DataType(), false};
}

bool appendResolvedArrayDimension(staticAnalysis& analysis, const TypeDescriptor* indexType, std::int64_t low,
                                  std::int64_t high, std::vector<ArrayDimensionSpecification>& dimensions,
                                  std::int64_t arrayAt, std::int64_t position, std::int64_t dimensionAt) {
  // Appends to dimensions only when every check passes, so a false return leaves the list as it
  // was. Equal bounds are valid and give a dimension of one element.
  if (high < low) {
    analysis.appendError(kArrayBoundsInvalid, arrayAt, {position, low, high});
    return false;
  }
  // The subtraction is unsigned because the signed form could overflow. Bounds 3 and 7 give 5.
  // Bounds 0 and the largest int64 give 2^63, which turns negative when cast back, and the full
  // int64 range wraps to 0; the next check refuses both.
  const auto count = static_cast<std::int64_t>(static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1U);
  if (count <= 0) {
    analysis.appendError(kArrayBoundIntervalUnrepresentable, dimensionAt, {low, high});
    return false;
  }
  if (!resolveDirectOrdinalAddressingStorageType(indexType).second) {
    analysis.appendError(kArrayIndexTypeStorage, dimensionAt, {indexType});
    return false;
  }
  // Literal marks a dimension whose count is already known, so its value source stays empty.
  dimensions.push_back({indexType, low, count, ValueSourceRole::Literal, {}});
  return true;
}

bool staticAnalysis::expressionMentionsGenericValueParameter(ast::Block* block, ast::Expression* expression) {
  if (block == nullptr || expression == nullptr) return false;
  // A name counts as a generic value parameter when the block resolves it to a constant symbol
  // whose type is generic. Ordinary constants have a concrete type and do not match.
  return ast::expressionMentions(expression, [&](const std::string& name) {
    ast::SymbolRef symbol = block->SearchSymbol(name);
    return symbol && symbol->EntryKind() == ast::EntryKind::Constant && symbol->DataType() != nullptr &&
           symbol->DataType()->IsGeneric();
  });
}

void staticAnalysis::visitGenericValueParameterMentions(ast::Block* block, ast::Expression* expression) {
  // Visits only the identifiers that name generic value parameters and leaves the operators around
  // them unvisited. For N * 2 + 1 only N is visited. The walk uses its own stack instead of
  // recursion.
  std::vector<ast::Node*> pending{expression};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    // Filtering when a node is popped means that null children and nodes outside the expression
    // family can be pushed without a check.
    if (node == nullptr || !IsExpressionNode(node)) continue;
    auto* current = static_cast<ast::Expression*>(node);
    if (node->Kind() == NodeKind::IdentifierUse) {
      if (expressionMentionsGenericValueParameter(block, current)) visit(current);
      continue;
    }
    auto children = node->Children();
    // Pushing the children in reverse makes the leftmost one pop first, so mentions are visited in
    // source order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
}

std::pair<std::string, bool> staticAnalysis::bareGenericValueParameterName(ast::Block* block,
                                                                           ast::Expression* expression) {
  // Bare means that the whole expression is a single identifier. N yields its name and true, while
  // N + 1 yields an empty name and false.
  if (expression == nullptr || expression->Kind() != NodeKind::IdentifierUse) return {"", false};
  if (!expressionMentionsGenericValueParameter(block, expression)) return {"", false};
  return {static_cast<ast::IdentifierUse*>(expression)->IdentifierName(), true};
}

void staticAnalysis::recordDeferredDimensionValueSource(ast::Block* block, ast::Expression* expression,
                                                        std::vector<ArrayDimensionSpecification>& dimensions,
                                                        ValueSourceRole role) {
  // Works on the last dimension, so the caller must push the placeholder dimension first. With an
  // empty list it does nothing.
  if (dimensions.empty()) return;
  auto& last = dimensions.back();
  // A bare parameter is stored by name together with the role the caller passed. Any other
  // expression gets only the Expression role and an empty source: a length N records Size and "N",
  // while N * 2 records Expression.
  if (auto [name, bare] = bareGenericValueParameterName(block, expression); bare) {
    last.ValueSourceRole = role;
    last.ValueSource = name;
  } else {
    last.ValueSourceRole = ValueSourceRole::Expression;
    last.ValueSource.clear();
  }
}

// Empty because VisitRecordTypeExpression handles the fields itself, in order, while it builds the
// structure.
void staticAnalysis::VisitRecordFieldDeclaration(ast::RecordFieldDeclaration*) {}

void staticAnalysis::VisitRecordTypeExpression(ast::RecordTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kRecordNeedsDataTypeParent);
  ast::Block* block = expression->CurrentBlock() != nullptr ? expression->CurrentBlock() : abstractSyntax;
  const auto* registry = block->TypeRegistry();
  // The spelling by which a field can point to the record being declared. That name may not
  // resolve while the record has no definition, so unresolved field types are compared with it
  // below.
  const std::string selfPointer = "ptr." + RecordSpelling(declaration);
  std::set<std::string> seen;
  std::vector<ts::StructureField*> fields;
  std::vector<const TypeDescriptor*> forwardPointers;
  // Set by errors that prevent a definition. The loop still goes on to the next field, so one pass
  // can report problems in several fields.
  bool failed = false;
  for (ast::RecordFieldDeclaration* field : expression->Fields()) {
    const std::string name = field->IdentifierName();
    const std::string spelling = field->DataTypeName();
    const std::int64_t typeAt = field->IndexPair().second;
    // The first field with a given name is kept. A later duplicate is reported at its own position
    // and its type is not resolved.
    if (!seen.insert(name).second) {
      appendError(kRecordFieldAlreadyDeclared, field->Index(), {name});
      failed = true;
      continue;
    }
    ast::Block* fieldBlock = field->CurrentBlock() != nullptr ? field->CurrentBlock() : block;
    typeNameResolution resolution;
    if (ts::IsTrackedTypeName(spelling)) {
      resolution = resolveTrackedDeclarationTypeName(fieldBlock, spelling, field);
      // A tracked field is refused in two cases: the resolver already refused its inner type, or
      // the name resolved but its inner type is a dynamic array of a tensor class. Tracked plain
      // dynamic arrays pass this check. Both cases end in the same error, which spells out the
      // inner type.
      const TypeDescriptor* inner = resolution.refusedTrackedInner;
      if (inner == nullptr && resolution.resolved) {
        const TypeDescriptor* candidate = ts::TrackedInnerOf(resolution.symbol->DataType());
        if (candidate != nullptr && candidate->Kind() == DataTypeKind::DynamicArray &&
            ts::TensorClassOf(candidate) != ts::TensorClass::Plain) {
          inner = candidate;
        }
      }
      if (inner != nullptr) {
        appendError(kTrackedFieldInner, typeAt, {name, ts::SurfaceSpelling(inner)});
        failed = true;
        continue;
      }
    } else {
      resolution = resolveDeclarationTypeName(fieldBlock, spelling, field);
    }
    if (resolution.resolved) {
      if (resolution.directNestedPointer) {
        appendError(kDirectPointerToPointer, typeAt);
        failed = true;
        continue;
      }
      const TypeDescriptor* type = resolution.symbol->DataType();
      field->SetSymbol(FieldSymbol(name, type));
      if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(field);
      markReferencedTypeDeclarationsUsed(fieldBlock, type, field);
      // These three calls report an unsuitable field type but do not set failed, and their results
      // are not used. The field still joins the structure, so later code may meet a record that
      // contains such a type.
      rejectStringBufferValueCopyPosition(type, expression->Index(), "a record field");
      rejectStringPartDurablePosition(type, expression->Index(), "a record field");
      rejectSpanDurablePosition(type, expression->Index(), "a record field");
      fields.push_back(ts::NewStructureField(registry->Arena(), name, type));
      continue;
    }
    const bool alias = spelling.starts_with("als.");
    // An alias pointer is spelled with the four-character prefix "als." in front of the pointer
    // spelling. For a record Node, both "ptr.Node" and "als.ptr.Node" match, and the second also
    // gets the Alias origin.
    if ((alias ? spelling.substr(4) : spelling) == selfPointer) {
      // The structure does not exist until all fields are known, so the pointer first targets an
      // incomplete type. Each such pointer is remembered in forwardPointers and completed once the
      // structure has been built.
      const TypeDescriptor* incomplete =
          ts::NewIncompleteTypeDescriptor(registry->Arena(), declaration->IdentifierName(), kUserOrigin);
      const TypeDescriptor* pointer = ts::NewPointerTypeDescriptor(
          registry->Arena(), incomplete, alias ? kUserOrigin | DataTypeOrigin::Alias : kUserOrigin, registry->Abi());
      field->SetSymbol(FieldSymbol(name, pointer));
      declaration->AddDeclarationUsage(field);
      fields.push_back(ts::NewStructureField(registry->Arena(), name, pointer));
      forwardPointers.push_back(pointer);
      continue;
    }
    // An unresolved field blocks the definition even when nothing is reported. The silent cases
    // are names that wait for imports and names whose own data type has failed already, where a
    // second message would only repeat the cause.
    failed = true;
    if (resolution.awaitsImport || namesFailedDataType(fieldBlock, spelling) || typeNamesAwaitImports) continue;
    if (isStreamTypeSpelling(spelling)) {
      appendError(kStreamCannotLiveIn, typeAt, {"a record field"});
    } else {
      reportUnresolvedTypeName(fieldBlock, spelling, typeAt, kRecordFieldTypeNotFound, {spelling});
    }
  }
  // Leaves before the structure is created, so after a failure the declaration gets no definition
  // here and its forward pointers stay incomplete.
  if (failed) return;
  const TypeDescriptor* structure = ts::NewStructureTypeDescriptor(
      registry->Arena(), declaration->IdentifierName(), fields, expression->IsPacked(), kUserOrigin, registry->Abi());
  // Completion comes before the definition is set, so whoever reads the definition finds
  // self-pointers that already lead to the finished structure.
  for (const TypeDescriptor* pointer : forwardPointers) ts::CompleteForwardPointer(pointer, structure);
  declaration->SetDataTypeDefinition(structure);
  // The size is compared only when no generic parameter is left in the structure. The definition
  // is already set at this point, so a record that is too large is reported but keeps its type.
  if (!ts::ContainsGenericParameter(structure) && structure->Size() > registry->StaticObjectSizeLimit()) {
    appendError(kRecordTooLarge, expression->Index(), {registry->StaticObjectSizeLimit(), declaration->IdentifierName()});
  }
}

void staticAnalysis::VisitArrayTypeExpression(ast::ArrayTypeExpression* expression) {
  ast::DataTypeDeclaration* declaration = typeExpressionParent(expression, kArrayNeedsDataTypeParent);
  ast::Block* block = expression->CurrentBlock() != nullptr ? expression->CurrentBlock() : abstractSyntax;
  const auto* registry = block->TypeRegistry();
  const std::int64_t arrayAt = expression->IndexPair().first;
  const std::int64_t elementAt = expression->IndexPair().second;
  const std::string name = declaration->IdentifierName();

  // The element type is settled before the form of the array, because spans, dynamic arrays, fixed
  // arrays and tensors all need it. If it does not resolve, the declaration gets no definition.
  typeNameResolution resolution = resolveDeclarationTypeName(block, expression->ElementTypeName(), declaration);
  if (!resolution.resolved) {
    if (resolution.awaitsImport || namesFailedDataType(block, expression->ElementTypeName()) || typeNamesAwaitImports) {
      return;
    }
    if (isStreamTypeSpelling(expression->ElementTypeName())) {
      appendError(kStreamCannotLiveIn, elementAt, {"an array element"});
    } else {
      appendError(kArrayElementTypeNotFound, elementAt, {expression->ElementTypeName()});
    }
    return;
  }
  if (resolution.directNestedPointer) {
    appendError(kDirectPointerToPointer, elementAt);
    return;
  }
  const TypeDescriptor* element = resolution.symbol->DataType();
  rejectStringBufferValueCopyPosition(element, elementAt, "an array element");
  rejectStringPartDurablePosition(element, elementAt, "an array element");
  rejectSpanDurablePosition(element, elementAt, "an array element");
  if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(declaration);
  // With a generic element the size check and the element table checks below are skipped, since
  // they need a concrete type.
  const bool generic = ts::ContainsGenericParameter(element);
  const auto tensorClass = static_cast<ts::TensorClass>(expression->TensorClass());

  if (expression->IsSpan()) {
    if (!conformantElementTypeAdmitted(element)) {
      appendError(kSpanElementType, elementAt, {element});
      return;
    }
    // The span type is requested from the global block's registry when there is one and otherwise
    // from the local registry. Unlike the other forms, it is not given the declaration's name.
    auto* mutableRegistry = globalRegistry != nullptr ? globalRegistry->TypeRegistry()
                                                      : const_cast<ts::TypeRegistry*>(registry);
    declaration->SetDataTypeDefinition(mutableRegistry->ConformantArrayType(element));
    return;
  }
  if (expression->IsBoundless()) {
    // Boundless forms return before any dimension is read. A plain dynamic array takes the element
    // as it is, while the tensor classes also require an entry in the element table.
    if (tensorClass == ts::TensorClass::Plain) {
      declaration->SetDataTypeDefinition(
          ts::NewDynamicArrayTypeDescriptor(registry->Arena(), name, element, kUserOrigin, registry->Abi()));
      return;
    }
    if (!generic && !isSupportedTensorElementType(registry, element)) {
      appendError(kTensorElementType, elementAt, {element});
      return;
    }
    if (tensorClass == ts::TensorClass::Matrix) {
      declaration->SetDataTypeDefinition(
          ts::NewDynamicMatrixTypeDescriptor(registry->Arena(), name, element, kUserOrigin, registry->Abi()));
    } else {
      declaration->SetDataTypeDefinition(
          ts::NewDynamicVectorTypeDescriptor(registry->Arena(), name, element, kUserOrigin, registry->Abi()));
    }
    return;
  }

  std::vector<ArrayDimensionSpecification> dimensions;
  const TypeDescriptor* int64Type = registry->BuiltInDataType("int64");
  // Creates an unnamed int64 index type for dimensions without an index type of their own:
  // lengths, and placeholders sized by generic parameters.
  auto int64Subrange = [&](std::int64_t low, std::int64_t high) {
    return ts::NewSubrangeTypeDescriptor(registry->Arena(), "", int64Type, low, high, int64Type->Origin(),
                                         registry->Abi());
  };
  const auto& specifiers = expression->Dimensions();
  // Dimensions are handled in source order and the first one that fails ends the visit without a
  // definition. The zero-based position is passed on for the error text.
  for (std::size_t i = 0; i < specifiers.size(); ++i) {
    const auto position = static_cast<std::int64_t>(i);
    ast::ArrayDimensionSpecifier* specifier = specifiers[i];
    if (auto* typed = DimensionAs<ast::ArrayDimensionTypeSpecifier>(specifier)) {
      const std::string& indexName = typed->IndexTypeName();
      const std::int64_t at = typed->IndexTypeIndex();
      typeNameResolution index = resolveDeclarationTypeName(block, indexName, declaration);
      if (!index.resolved) {
        if (!index.awaitsImport && !typeNamesAwaitImports) appendError(kArrayIndexTypeNotFound, at, {indexName});
        return;
      }
      if (index.declaration != nullptr) index.declaration->AddDeclarationUsage(declaration);
      const TypeDescriptor* indexType = index.symbol->DataType();
      if (!indexType->IsOrdinal()) {
        appendError(kArrayIndexTypeNotOrdinal, at, {indexName});
        return;
      }
      // An index type supplies its whole domain as the bounds, so an ordinal type without finite
      // bounds cannot size a dimension.
      auto [low, high, finite] = ts::OrdinalDomainBounds(indexType);
      if (!finite) {
        appendError(kArrayIndexTypeNotFinite, at, {indexName});
        return;
      }
      if (!appendResolvedArrayDimension(*this, indexType, low, high, dimensions, arrayAt, position, at)) return;
    } else if (auto* range = DimensionAs<ast::ArrayDimensionRangeSpecifier>(specifier)) {
      const ast::OrdinalRangeBound& bounds = range->OrdinalRange();
      ast::Expression* lowExpression = bounds.LowerBoundExpression;
      ast::Expression* highExpression = bounds.UpperBoundExpression;
      const bool lowMentions = expressionMentionsGenericValueParameter(block, lowExpression);
      // A bound that mentions a generic value parameter has no value yet. Only its parameter
      // mentions are visited, and constant evaluation of the bounds as a pair is bypassed.
      if (lowMentions || expressionMentionsGenericValueParameter(block, highExpression)) {
        visitGenericValueParameterMentions(block, lowExpression);
        visitGenericValueParameterMentions(block, highExpression);
        // The placeholder spans 0 to 0 with a count of one. The role and source set next tell that
        // the real extent is still open.
        dimensions.push_back({int64Subrange(0, 0), 0, 1, ValueSourceRole::Literal, {}});
        auto& last = dimensions.back();
        auto [parameter, bare] = bareGenericValueParameterName(block, highExpression);
        auto [lowValue, constant] =
            lowMentions ? std::pair<std::int64_t, bool>{0, false}
                        : analyzer::tryEvaluateConstantOrdinalExpressionInContext(lowExpression, abstractSyntax,
                                                                                  tokenHandler);
        // Only a constant lower bound with a bare parameter above it can be recorded by name. From
        // 1 to N stores UpperBound, "N" and lower bound 1. From 1 to N + 1, or from N to 10,
        // stores only the Expression role.
        if (bare && constant) {
          last.ValueSourceRole = ValueSourceRole::UpperBound;
          last.ValueSource = parameter;
          last.LowerBound = lowValue;
        } else {
          last.ValueSourceRole = ValueSourceRole::Expression;
        }
        continue;
      }
      auto [low, lowType, lowOk] = resolveOrdinalBoundExpression(
          lowExpression, bounds.LowerBoundIndex, kArrayBoundNotConstant, kArrayBoundEvaluationFailed, kArrayBoundNotOrdinal);
      auto [high, highType, highOk] = resolveOrdinalBoundExpression(
          highExpression, bounds.UpperBoundIndex, kArrayBoundNotConstant, kArrayBoundEvaluationFailed, kArrayBoundNotOrdinal);
      // Tested after both calls, so errors in the lower and the upper bound can be reported
      // together.
      if (!lowOk || !highOk) return;
      auto [common, found] = ts::ResolveCommonOrdinalType(lowType, highType);
      // Two integral bounds without a common ordinal type fall back to int64. Bounds of other
      // kinds must share a type, otherwise the dimension is refused.
      if (!found && lowType->IsIntegral() && highType->IsIntegral()) {
        common = int64Type;
        found = true;
      }
      if (!found) {
        appendError(kArrayBoundsNoCommonFamily, bounds.LowerBoundIndex, {NodeText(lowExpression), NodeText(highExpression)});
        return;
      }
      const TypeDescriptor* indexType =
          ts::NewSubrangeTypeDescriptor(registry->Arena(), "", common, low, high, common->Origin(), registry->Abi());
      if (!appendResolvedArrayDimension(*this, indexType, low, high, dimensions, arrayAt, position,
                                        bounds.LowerBoundIndex)) {
        return;
      }
    } else if (auto* length = DimensionAs<ast::ArrayDimensionLengthSpecifier>(specifier)) {
      ast::Expression* lengthExpression = length->LengthExpression();
      const std::int64_t at = length->LengthIndex();
      if (expressionMentionsGenericValueParameter(block, lengthExpression)) {
        visitGenericValueParameterMentions(block, lengthExpression);
        dimensions.push_back({int64Subrange(0, 0), 0, 1, ValueSourceRole::Literal, {}});
        recordDeferredDimensionValueSource(block, lengthExpression, dimensions, ValueSourceRole::Size);
        continue;
      }
      auto [count, countType, ok] = resolveOrdinalBoundExpression(lengthExpression, at, kArrayBoundNotConstant,
                                                                  kArrayBoundEvaluationFailed, kArrayBoundNotOrdinal);
      if (!ok) return;
      // A length must be at least one. This check also keeps count - 1 from dropping below the
      // lower bound 0: a length of 4 becomes the index range 0 to 3.
      if (count < 1) {
        appendError(kTensorLengthBelowOne, at, {count});
        return;
      }
      if (!appendResolvedArrayDimension(*this, int64Subrange(0, count - 1), 0, count - 1, dimensions, arrayAt,
                                        position, at)) {
        return;
      }
    } else {
      // Reached for a null specifier or one that is none of the three known classes, so there are
      // no bounds to show in the message.
      appendError(kArrayBoundsInvalid, arrayAt, {position, "<nil>", "<nil>"});
      return;
    }
  }
  // Runs for plain arrays and tensors alike, ahead of the element table checks, so an oversized
  // tensor gets the size error first.
  if (!generic && !ts::StaticArrayByteSize(element, expression->IsPacked(), dimensions).second) {
    appendError(kArrayTooLarge, arrayAt, {registry->StaticObjectSizeLimit(), name});
    return;
  }
  if (tensorClass == ts::TensorClass::Plain) {
    declaration->SetDataTypeDefinition(ts::NewArrayTypeDescriptorWithDimensions(
        registry->Arena(), name, element, expression->IsPacked(), kUserOrigin, registry->Abi(), dimensions));
    return;
  }
  if (!generic && !isSupportedTensorElementType(registry, element)) {
    appendError(kTensorElementType, elementAt, {element});
    return;
  }
  const bool device = expression->IsDevicePlaced();
  if (device && !generic && !isSupportedDeviceElementType(registry, element)) {
    appendError(kDeviceTensorElementType, elementAt, {element});
    return;
  }
  // A device tensor is accepted only when the declaration's name contains '['; any other name is
  // reported as a named device tensor.
  if (device && name.find('[') == std::string::npos) {
    appendError(kDeviceTensorNamed, arrayAt, {name});
    return;
  }
  const TypeDescriptor* tensor = nullptr;
  // Class and dimension count must agree: one for a vector, two for a matrix, three or more for a
  // tensor. Any other pairing leaves the pointer null, and the visit ends without a definition.
  if (tensorClass == ts::TensorClass::Vector && dimensions.size() == 1) {
    tensor = ts::NewVectorTypeDescriptor(registry->Arena(), name, element, kUserOrigin, registry->Abi(), dimensions[0]);
  } else if (tensorClass == ts::TensorClass::Matrix && dimensions.size() == 2) {
    tensor = ts::NewMatrixTypeDescriptor(registry->Arena(), name, element, kUserOrigin, registry->Abi(), dimensions[0],
                                         dimensions[1]);
  } else if (tensorClass == ts::TensorClass::Tensor && dimensions.size() > 2) {
    tensor = ts::NewRankNTensorTypeDescriptor(registry->Arena(), name, element, kUserOrigin, registry->Abi(), dimensions);
  }
  if (tensor == nullptr) return;
  // Device placement is stamped on the finished descriptor before it becomes the definition, so
  // readers of the declaration see it from the start.
  if (device) ts::StampDevicePlacement(tensor);
  declaration->SetDataTypeDefinition(tensor);
}

}  // namespace vorn::analyzer
