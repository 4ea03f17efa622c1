// Constant declarations: the checks on a constant's name, the compile-time evaluation of its
// value, and the constant symbol that carries the value for every later use. An untyped constant
// takes its value's type; a typed one must fit its declared scalar type, or be a one-dimensional
// array of integral, unicode or floating-point elements given by an initializer list.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/import_messages.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ostel::typesystem::DataTypeKind;

namespace {

// Falls back to the given root when the node reports no current block, so a caller that passes a
// root can use the result without a null check.
ast::Block* BlockOf(ast::Node* node, ast::Block* root) {
  ast::Block* block = node->CurrentBlock();
  return block != nullptr ? block : root;
}

// The evaluation's error, or the general error of a stack that does not hold exactly one value.
Error EvaluationError(const calculationResult& result) {
  // A stored error goes first, because it ended the evaluation and explains the state of the
  // stack.
  if (result.err) return result.err;
  // The stack's size is the message's argument. A lone entry that carries no value also makes a
  // result invalid, and is then reported with a size of 1.
  return ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, Failures(), ostel::errors::Severity::Fatal,
                                        kInvalidEvaluationResult, nullptr, static_cast<std::int64_t>(result.stack.size()));
}

}  // namespace

// The successful paths for scalars, arrays and generic types all end here. Setting the symbol also
// makes a later visit of the same declaration return early. The value may be empty, as it is for a
// constant of generic type.
void staticAnalysis::declareConstantSymbol(ast::ConstantDeclaration* declaration, ast::Block* block,
                                           const TypeDescriptor* type, std::any value) {
  ast::AbstractSyntax content;
  content.Value = std::move(value);
  // A null type is replaced by the registry's unknown type, so the symbol gets a descriptor in
  // either case.
  ast::SymbolRef symbol = ast::NewSymbol(declaration->IdentifierName(), ast::EntryKind::Constant,
                                         type != nullptr ? type : block->TypeRegistry()->BuiltInDataType("unknown"),
                                         ostel::errors::Component::Ast, std::move(content));
  block->AddSymbol(declaration->IdentifierName(), symbol);
  declaration->SetSymbol(symbol);
  setDeclarationResolved(declaration);
}

// Handles untyped constants itself and passes typed ones on once the name is accepted. Later
// failures report an error unless the expression's visit already did, mark the declaration failed
// and leave it without a symbol.
void staticAnalysis::VisitConstantDeclaration(ast::ConstantDeclaration* declaration) {
  // A view stands for a declaration analysed in its own unit.
  if (declaration->IsView()) return;
  // A declaration that already has its symbol is done; going on would find its own name taken in
  // the block.
  if (declaration->Symbol()) return;
  ast::Block* block = BlockOf(declaration, abstractSyntax);
  const std::string name = declaration->IdentifierName();
  const std::int64_t at = declaration->Index();
  ast::Expression* expression = declaration->Expression();
  ast::SymbolRef existing = block->SearchSymbolCurrent(name);

  // Both refusals come before the type and value are looked at, so a rejected declaration draws no
  // further messages from the steps below.
  if (refuseMisplacedExportMark(declaration)) return;
  if (refuseTakenName(declaration, existing, kConstantNameReserved)) return;
  if (!declaration->DeclaredTypeName().empty()) {
    analyzeTypedConstantDeclaration(declaration, block);
    return;
  }
  if (expression == nullptr) {
    appendError(kConstantTypeNotInferred, at, {name});
    setDeclarationFailed(declaration);
    return;
  }
  // This test must precede the visit: a deferred expression is not visited now, and its
  // declaration is marked as deferred instead of failed.
  if (expressionRequiresDeferredImportResolution(expression)) {
    setDeclarationDeferredImport(declaration);
    return;
  }
  // The count is compared after the visit to tell whether the expression has already reported why
  // it has no type.
  const std::int64_t errorsBefore = errorsReported;
  visit(expression);
  if (expression->Kind() == ast::NodeKind::LiteralUse) {
    auto* literal = static_cast<ast::LiteralUse*>(expression);
    const TypeDescriptor* type = literal->DataType();
    // A regex literal names its pattern text: as a constant it is that text.
    if (type != nullptr && type->Kind() == DataTypeKind::Regex) {
      literal->SetValue(literal->Value(), block->TypeRegistry()->BuiltInDataType("string"));
    }
  }
  // Read only now, because the regex case above may have changed the literal's type to string.
  const TypeDescriptor* type = expression->DataType();
  if (IsUnknown(type)) {
    // A use that reported its own fault has judged the constant.
    if (errorsReported == errorsBefore) appendError(kConstantTypeNotInferred, at, {name});
    setDeclarationFailed(declaration);
    return;
  }
  // The inferred name is recorded before the compile-time check, so a declaration that fails that
  // check still has its type name.
  declaration->SetDataTypeName(type->String());
  if (!expression->IsConstant()) {
    appendError(kConstantNotCompileTime, at, {name});
    setDeclarationFailed(declaration);
    return;
  }
  // A generic type has no concrete value to compute yet, so the symbol is declared with an empty
  // one and evaluation is skipped.
  if (type->IsGeneric()) {
    declareConstantSymbol(declaration, block, type, {});
    return;
  }
  // The type's printed name must lead to a data type as seen from this block; a symbol of another
  // kind under that name counts as not found.
  ast::SymbolRef typeSymbol = block->SearchSymbol(type->String());
  if (!typeSymbol || IsUnknown(typeSymbol->DataType()) || typeSymbol->EntryKind() != ast::EntryKind::DataType) {
    appendError(kConstantDataTypeNotFound, at, {type->String()});
    setDeclarationFailed(declaration);
    return;
  }
  calculationResult result(tokenHandler, block->TypeRegistry());
  evaluateSubtree(expression, result);
  if (!result.Valid()) {
    appendError(kConstantEvaluationFailed, at, {name, EvaluationError(result)});
    setDeclarationFailed(declaration);
    return;
  }
  // From here on the evaluation's own type counts, not the expression's: the value is checked
  // against it and the symbol is declared with it.
  if (!literalValueRepresentableForDataType(result.Value(), result.DataType())) {
    appendError(kLiteralNotRepresentable, at, {ast::ValueString(result.Value()), result.DataType()});
    setDeclarationFailed(declaration);
    return;
  }
  declareConstantSymbol(declaration, block, result.DataType(), result.Value());
}

// Resolves the declared type, then chooses a path by its shape. Arrays must branch off first,
// since their values may come from an initializer list while the scalar path needs a single
// expression.
void staticAnalysis::analyzeTypedConstantDeclaration(ast::ConstantDeclaration* declaration, ast::Block* block) {
  const std::string typeName = declaration->DeclaredTypeName();
  const std::int64_t at = declaration->Index();
  ast::SymbolRef typeSymbol = block->SearchSymbol(typeName);
  if (!typeSymbol || typeSymbol->EntryKind() != ast::EntryKind::DataType || IsUnknown(typeSymbol->DataType())) {
    appendError(kConstantDataTypeNotFound, at, {typeName});
    setDeclarationFailed(declaration);
    return;
  }
  const TypeDescriptor* type = typeSymbol->DataType();
  declaration->SetDataTypeName(type->String());
  markTypeNameDeclarationUsed(block, typeName, declaration);
  if (type->IsArray()) {
    analyzeTypedArrayConstant(declaration, block, static_cast<const ostel::typesystem::ArrayTypeDescriptor*>(type));
    return;
  }
  if (type->IsGeneric()) {
    // A template's constant is checked in its instances, where the parameter is a real type.
    declareConstantSymbol(declaration, block, type, {});
    return;
  }
  // A scalar constant without a single expression gets the same message as an unsupported type.
  if (!type->IsPrimitive() || declaration->Expression() == nullptr) {
    appendError(kTypedConstantShape, at, {declaration->IdentifierName(), type});
    setDeclarationFailed(declaration);
    return;
  }
  // The expression is not null here, so a failed fold has already been reported and only the mark
  // is left to set.
  auto [value, folded] = foldTypedConstantElement(declaration->Expression(), type, declaration);
  if (!folded) {
    setDeclarationFailed(declaration);
    return;
  }
  declareConstantSymbol(declaration, block, type, std::move(value));
}

// Checks the shape, then the element count, then folds each element to the element type. The
// symbol is declared only after the last element has passed, so no partial array becomes visible.
void staticAnalysis::analyzeTypedArrayConstant(ast::ConstantDeclaration* declaration, ast::Block* block,
                                               const ostel::typesystem::ArrayTypeDescriptor* arrayType) {
  const std::string name = declaration->IdentifierName();
  const std::int64_t at = declaration->Index();
  const TypeDescriptor* element = arrayType->ElementType();
  const bool elementQualifies =
      element != nullptr && (element->IsIntegral() || element->IsFractional() || element->String() == "unicode");
  if (!elementQualifies || arrayType->DimensionCount() != 1) {
    appendError(kTypedConstantShape, at, {name, static_cast<const TypeDescriptor*>(arrayType)});
    setDeclarationFailed(declaration);
    return;
  }
  std::vector<ast::Expression*> initializers = declaration->Initializers();
  // A plain expression counts as a list of one: it satisfies an array of one element, while an
  // array of three reports 3 expected and 1 given.
  if (initializers.empty() && declaration->Expression() != nullptr) initializers.push_back(declaration->Expression());
  const auto count = static_cast<std::int64_t>(initializers.size());
  // The counts must match exactly; a short list is not padded.
  if (count != arrayType->ElementCount()) {
    appendError(kTypedArrayConstantCount, at, {name, arrayType->ElementCount(), count});
    setDeclarationFailed(declaration);
    return;
  }
  ArrayConstantValue value;
  value.Elements.reserve(initializers.size());
  // The first element that fails ends the loop, so later initializers are neither visited nor
  // reported.
  for (ast::Expression* initializer : initializers) {
    auto [folded, ok] = foldTypedConstantElement(initializer, element, declaration);
    if (!ok) {
      setDeclarationFailed(declaration);
      return;
    }
    value.Elements.push_back(std::move(folded));
  }
  declareConstantSymbol(declaration, block, arrayType, std::move(value));
}

// Folds one scalar for either typed path and returns it in the representation of the declared
// type. The flag is false on failure; the value is then empty and the caller marks the
// declaration.
std::pair<std::any, bool> staticAnalysis::foldTypedConstantElement(ast::Expression* expression,
                                                                   const TypeDescriptor* type,
                                                                   ast::ConstantDeclaration* declaration) {
  const std::string name = declaration->IdentifierName();
  const std::int64_t at = declaration->Index();
  // A null expression fails without a message, so a caller that wants one must report it
  // beforehand.
  if (expression == nullptr) return {{}, false};
  const std::int64_t errorsBefore = errorsReported;
  visit(expression);
  if (IsUnknown(expression->DataType())) {
    if (errorsReported == errorsBefore) appendError(kConstantTypeNotInferred, at, {name});
    return {{}, false};
  }
  if (!expression->IsConstant()) {
    appendError(kConstantNotCompileTime, at, {name});
    return {{}, false};
  }
  calculationResult result(tokenHandler, BlockOf(declaration, abstractSyntax)->TypeRegistry());
  evaluateSubtree(expression, result);
  if (!result.Valid()) {
    appendError(kConstantEvaluationFailed, at, {name, EvaluationError(result)});
    return {{}, false};
  }
  // Both steps are needed. The first checks range and kind, the second changes the stored C++
  // type: an int64 300 declared as int16 fits and comes back as a std::int16_t. If either refuses,
  // the error below names the value and the declared type.
  if (literalValueRepresentableForDataType(result.Value(), type)) {
    if (auto [boxed, ok] = canonicalizeConstantValueForType(result.Value(), type); ok) return {std::move(boxed), true};
  }
  appendError(kTypedConstantNotRepresentable, at, {ast::ValueString(result.Value()), type});
  return {{}, false};
}

}  // namespace vorn::analyzer
