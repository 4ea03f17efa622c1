// Function parameters: each is declared in its function's body block with its resolved type and
// its final passing mode. A span becomes a constant value; a constant aggregate above 16 bytes
// is passed by constant address. Conformant array parameters resolve their bound and element
// types apart.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/import_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/registry.h"

namespace vorn::analyzer {

using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;
using ostel::typesystem::ParameterPassingMode;
namespace ts = ostel::typesystem;

namespace {

// Above this size a constant aggregate travels by address: copying it would cost more than the
// pointer the callee reads it through.
constexpr std::int64_t kLargestConstantValue = 16;

// An aggregate qualifies when it is plain or carries heap storage, is none of the excluded kinds
// and is larger than the limit. The comparison is strict: a plain structure of 16 bytes stays a
// constant value, one of 24 bytes goes by constant address.
bool PromotedToConstantAddress(const TypeDescriptor* type) {
  if (!ts::IsAggregateType(type)) return false;
  if (!type->HasCapability(DataTypeCapability::Plain) && !ts::CarriesHeapStorage(type)) return false;
  // These kinds stay by value whatever their size. For a conformant array this keeps the constant
  // value mode that configureFunctionParameter has just set on it.
  if (type->Kind() == DataTypeKind::DynamicArray || type->Kind() == DataTypeKind::ConformantArray) return false;
  if (type->IsWideInteger() || ts::IsDeviceTensorType(type)) return false;
  return type->Size() > kLargestConstantValue;
}

}  // namespace

// Expects the parameter's passing mode to be final and its name to have been checked against the
// body block. A caller that has no single spelled type name, such as the conformant or template
// dependent case, leaves out spelling and resolution.
void staticAnalysis::declareParameterSymbol(ast::FunctionDeclaration* function, ast::ParameterDeclaration* parameter,
                                            const TypeDescriptor* type, ast::Declaration* typeDeclaration,
                                            const std::string* spelling, const typeNameResolution* resolution) {
  ast::Block* body = function->Block();
  ast::AbstractSyntax content;
  // The mode is copied into the symbol here, so a later SetPassingMode on the parameter would
  // leave the two apart. Callers therefore settle the mode first.
  content.PassingMode = parameter->PassingMode();
  const std::string name = parameter->IdentifierName();
  // With no type the symbol gets the built-in unknown type, so readers of the symbol find a type
  // descriptor rather than null.
  ast::SymbolRef symbol = ast::NewSymbol(name, ast::EntryKind::Parameter,
                                         type != nullptr ? type : body->TypeRegistry()->BuiltInDataType("unknown"),
                                         ostel::errors::Component::Ast, std::move(content));
  // The block and the parameter share one symbol. A later visit recognises a parameter that is
  // already declared by finding this same symbol under its name.
  body->AddSymbol(name, symbol);
  parameter->SetSymbol(std::move(symbol));
  setDeclarationResolved(parameter);
  if (typeDeclaration != nullptr) typeDeclaration->AddDeclarationUsage(parameter);
  // With the spelling and its resolution at hand, the usage marks follow the name as it was
  // written; otherwise they follow the declarations the type itself refers to.
  if (spelling != nullptr && resolution != nullptr) {
    markResolvedTypeDeclarationsUsed(body, type, *spelling, *resolution, name, parameter);
  } else {
    markReferencedTypeDeclarationsUsed(body, type, parameter);
  }
}

// Returns true only when the parameter has been put off to wait for an import. False covers a
// declared parameter and a refused one alike.
bool staticAnalysis::configureFunctionParameter(ast::FunctionDeclaration* function, ast::ParameterDeclaration* parameter) {
  // A refused parameter has been reported; the function's next visit only counts it.
  if (declarationResolutionState(parameter) == DeclarationResolutionState::Failed) return false;
  if (parameter->ConformantSchema() != nullptr) return configureConformantParameter(function, parameter);
  ast::Block* body = function->Block();
  const std::string name = parameter->IdentifierName();
  const std::string typeName = parameter->DataTypeName();
  const std::int64_t at = parameter->Index();
  const std::int64_t typeAt = parameter->IndexPair().second;
  // The test for a non-null symbol matters: on a first visit both sides may be null and would
  // compare equal. A different symbol under the name is left to refuseTakenName.
  ast::SymbolRef existing = body->SearchSymbolCurrent(name);
  if (existing && existing == parameter->Symbol()) {
    setDeclarationResolved(parameter);
    return false;
  }
  typeNameResolution resolution = resolveVariableDeclarationTypeName(body, typeName, parameter);
  // The type is null while the name is unresolved, so the checks above the unresolved branch ask
  // for resolution.resolved before they read it.
  const TypeDescriptor* type = resolution.resolved ? resolution.symbol->DataType() : nullptr;
  // Reports, marks the parameter failed and returns false, so that a check can end the visit in
  // one statement. The failed state makes the next visit leave at the top without a second
  // diagnostic.
  auto refuse = [&](Failure code, std::int64_t where, DiagnosticValues arguments) {
    appendError(code, where, std::move(arguments));
    setDeclarationFailed(parameter);
    return false;
  };
  // A stream parameter is accepted only for a generator or a task.
  if (resolution.resolved && !IsUnknown(type) && type->Kind() == DataTypeKind::Stream &&
      !function->IsGeneratorDeclaration() && !function->IsTaskDeclaration()) {
    return refuse(kStreamParameterMisplaced, typeAt, {name});
  }
  // Tested ahead of the unresolved branch, so a refused element gets its own diagnostic instead of
  // a type-not-found one.
  if (resolution.refusedStreamElement != nullptr) {
    return refuse(kStreamElementRefused, typeAt, {name, ts::SurfaceSpelling(resolution.refusedStreamElement)});
  }
  if (resolution.resolved && !IsUnknown(type) && type->Kind() == DataTypeKind::ConformantArray) {
    if (function->IsTaskDeclaration()) return refuse(kSpanPosition, typeAt, {"a task parameter"});
    // A span is a borrowed view: the callee reads through it and never replaces it.
    parameter->SetPassingMode(ParameterPassingMode::ByConstantValue);
  }
  if (refuseTakenName(parameter, existing, kParameterNameReserved)) return false;
  if (!resolution.resolved) {
    // An unresolved name may still depend on the function's template. The parameter is then
    // declared with the dependent type and the mode it has now; the constant checks and the
    // promotion below are skipped.
    if (const TypeDescriptor* dependent = templateDependentType(function, typeName)) {
      declareParameterSymbol(function, parameter, dependent, nullptr);
      return false;
    }
    // Nothing is reported yet, since an import may still bring the name.
    if (resolution.awaitsImport) {
      setDeclarationDeferredImport(parameter);
      return true;
    }
    reportUnresolvedTypeName(body, typeName, typeAt,
                             function->IsFunction() ? kFunctionParameterTypeNotFound : kProcedureParameterTypeNotFound,
                             {typeName});
    setDeclarationFailed(parameter);
    return false;
  }
  // Read only after the span branch above, which may have changed the mode. A span thus counts as
  // constant in the checks that follow.
  const bool constant = parameter->PassingMode() == ParameterPassingMode::ByConstantValue;
  if (resolution.directNestedPointer) return refuse(kDirectPointerToPointer, typeAt, {});
  if (constant && type->HasOrigin(DataTypeOrigin::Owning)) return refuse(kConstantOwningParameter, at, {name});
  if (constant && type->IsBuiltInString()) return refuse(kConstantStringParameter, at, {name, name});
  // Besides plain types, three cases pass: pointers, spans and aggregates that carry heap storage.
  // The last are the non-plain types PromotedToConstantAddress accepts as well.
  if (constant && !type->IsPointer() && type->Kind() != DataTypeKind::ConformantArray &&
      !type->HasCapability(DataTypeCapability::Plain) && !(ts::IsAggregateType(type) && ts::CarriesHeapStorage(type))) {
    return refuse(kConstantParameterNotPlain, at, {name, ts::String(parameter->PassingMode())});
  }
  if (functionLocalConcreteTypeName(body, typeName)) return refuse(kFunctionLocalParameterType, typeAt, {name, typeName});
  // The last change of the mode, made just before the symbol takes its copy.
  if (constant && PromotedToConstantAddress(type)) parameter->SetPassingMode(ParameterPassingMode::ByConstantAddress);
  declareParameterSymbol(function, parameter, type, resolution.declaration, &typeName, &resolution);
  return false;
}

// Resolves the bound and element type names separately, requires int64 for the bound and an
// admitted element type, then declares the parameter as a conformant array of that element. The
// mode is left as declared. The result means the same as in configureFunctionParameter.
bool staticAnalysis::configureConformantParameter(ast::FunctionDeclaration* function,
                                                  ast::ParameterDeclaration* parameter) {
  ast::Block* body = function->Block();
  const ast::ConformantSchema* schema = parameter->ConformantSchema();
  const std::string name = parameter->IdentifierName();
  const std::int64_t at = parameter->Index();
  auto refuse = [&](Failure code, std::int64_t where, DiagnosticValues arguments) {
    appendError(code, where, std::move(arguments));
    setDeclarationFailed(parameter);
    return false;
  };
  if (function->IsTaskDeclaration()) return refuse(kSpanPosition, at, {"a task parameter"});
  ast::SymbolRef existing = body->SearchSymbolCurrent(name);
  if (existing && existing == parameter->Symbol()) {
    setDeclarationResolved(parameter);
    return false;
  }
  if (refuseTakenName(parameter, existing, kParameterNameReserved)) return false;
  // Both names are resolved before either result is judged, so one awaited name defers the whole
  // parameter even when the other has not been found.
  typeNameResolution bound = resolveDeclarationTypeName(body, schema->BoundTypeName, parameter);
  typeNameResolution element = resolveDeclarationTypeName(body, schema->ElementTypeName, parameter);
  if (bound.resolved && element.resolved) {
    const TypeDescriptor* boundType = bound.symbol->DataType();
    const TypeDescriptor* elementType = element.symbol->DataType();
    const TypeDescriptor* int64 = body->TypeRegistry()->BuiltInDataType("int64");
    if (IsUnknown(boundType) || !boundType->Equal(int64)) {
      return refuse(kConformantBoundType, schema->BoundTypeIndex, {name, boundType});
    }
    if (!conformantElementTypeAdmitted(elementType)) {
      return refuse(kConformantElementType, schema->ElementTypeIndex, {elementType, name});
    }
    ts::TypeRegistry* types = globalRegistry != nullptr ? globalRegistry->TypeRegistry() : nullptr;
    if (types == nullptr) return false;
    // Only the element's declaration is recorded as used by the parameter, and without a spelling
    // the other usage marks are taken from the array type.
    declareParameterSymbol(function, parameter, types->ConformantArrayType(elementType), element.declaration);
    return false;
  }
  if (bound.awaitsImport || element.awaitsImport) {
    setDeclarationDeferredImport(parameter);
    return true;
  }
  const Failure code = function->IsFunction() ? kFunctionParameterTypeNotFound : kProcedureParameterTypeNotFound;
  // The bound variables spell the same bound type: its fault is the parameter's, reported here.
  if (auto* scope = body->DeclarationScope()) {
    for (ast::Declaration* variable : scope->Declarations()) {
      if (variable->Kind() != ast::NodeKind::VariableDeclaration) continue;
      // Inside the loop this name hides the resolution called bound, which is meant again after
      // the loop.
      const std::string& bound = variable->IdentifierName();
      if ((bound == schema->LowName || bound == schema->HighName) &&
          declarationResolutionState(variable) == DeclarationResolutionState::DeferredImport) {
        // Moving a waiting variable to failed takes it out of the declarations the deferred pass
        // would visit again, so the missing type is not reported once more for each bound.
        setDeclarationFailed(variable);
      }
    }
  }
  // When neither name resolves, only the bound type is reported.
  if (!bound.resolved) return refuse(code, schema->BoundTypeIndex, {schema->BoundTypeName});
  return refuse(code, schema->ElementTypeIndex, {schema->ElementTypeName});
}

}  // namespace vorn::analyzer
