// Function, procedure, task, generator and callback declarations: their parameters, result
// types, error domains, the rules each kind imposes, their interned function types and their
// symbols; and the global names under which the binary publishes its signatures.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/stream.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/import_messages.h"
#include "vorn/analyzer/places.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/registry.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;
namespace ts = ostel::typesystem;

namespace {

// True when the two masks share a bit, so an argument of several bits would match on one of them.
bool HasKind(ast::FunctionKind kind, ast::FunctionKind bit) { return (kind & bit) != ast::FunctionKind::None; }

constexpr auto kRoutineOrigin = DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined;

// The first parameter a task or generator cannot copy at its start: a known type that is not
// generic, not a stream and not plain.
ast::ParameterDeclaration* FirstUncopyableParameter(ast::FunctionDeclaration* function) {
  for (ast::ParameterDeclaration* parameter : function->Parameters()) {
    const TypeDescriptor* type = DeclarationType(parameter);
    // Unknown types are passed over first, so Kind is asked of a known type. A generic parameter
    // is let through here because the instance's clone is visited as a declaration of its own,
    // with the bound type in its place.
    if (IsUnknown(type) || type->Kind() == DataTypeKind::Generic || type->Kind() == DataTypeKind::Stream) continue;
    if (!type->HasCapability(DataTypeCapability::Plain)) return parameter;
  }
  return nullptr;
}

}  // namespace

// Answers a placeholder when the spelling mentions one of the function's type parameters, and null
// otherwise, which sends the caller on to its next case. With T a parameter, "vector of T" gives a
// generic type of that spelling, while "vector of int64" gives null. An instance gets null at
// once, since its names have to resolve to real types.
const TypeDescriptor* staticAnalysis::templateDependentType(ast::FunctionDeclaration* function,
                                                           const std::string& spelling) {
  if (function == nullptr || HasKind(function->FunctionKind(), ast::FunctionKind::GenericInstantiation)) return nullptr;
  const auto parameters = ast::EffectiveTypeParametersOf(function);
  if (parameters.empty()) return nullptr;
  std::set<std::string> mentioned;
  ast::collectTypeNameBaseIdentifiers(spelling, mentioned);
  for (ast::GenericDeclaration* parameter : parameters) {
    if (!mentioned.contains(parameter->IdentifierName())) continue;
    // A template's own spelling over its parameters (a generic record of them, say) is checked
    // in each instance, where it names a real type; in the template it stands as a parameter.
    const auto* registry = function->Block()->TypeRegistry();
    // The whole spelling is kept as the placeholder's parameter name: instantiateFunctionType
    // later replaces the bound names in that text and resolves the outcome. The placeholder itself
    // demands no capability.
    return ts::NewGenericTypeDescriptor(registry->Arena(), spelling, DataTypeCapability::None, kRoutineOrigin);
  }
  return nullptr;
}

void staticAnalysis::VisitGenericDeclaration(ast::GenericDeclaration*) {
  // Type parameters are registered with their block, never visited.
}

void staticAnalysis::registerFunctionTypeParameters(ast::FunctionDeclaration* function) {
  if (function != nullptr) registerBlockTypeParameters(function->Block());
}

// Tells whether a result name stands for a type of the function's own block, which a caller
// outside could not name. Types over generic parameters do not count, as the type parameters are
// registered with that same block. An instance is exempt, because its clone's block may hold
// concrete types that its signature rightly uses.
bool staticAnalysis::functionLocalConcreteTypeName(ast::Block* block, const std::string& typeName) {
  if (block == nullptr) return false;
  ast::FunctionDeclaration* function = block->Function();
  if (function != nullptr && HasKind(function->FunctionKind(), ast::FunctionKind::GenericInstantiation)) return false;
  ast::SymbolRef symbol = block->SearchSymbolCurrent(typeName);
  if (!symbol || symbol->EntryKind() != ast::EntryKind::DataType || IsUnknown(symbol->DataType())) return false;
  return !ts::ContainsGenericParameter(symbol->DataType());
}

// Works in stages. Parameters, result and fails domain are resolved first, and what they lack is
// gathered in flags; then the declaration is deferred, failed or carried on. After that come the
// name checks, the rules of its kind, the building and interning of its type, and last its symbol.
// A return before the last stage leaves the routine without a symbol from this visit.
void staticAnalysis::VisitFunctionDeclaration(ast::FunctionDeclaration* declaration) {
  if (declaration->IsView()) return;
  if (refuseMisplacedExportMark(declaration)) return;
  ast::Block* body = declaration->Block();
  // Two blocks are in play: the names in the signature are resolved in body, where the type
  // parameters are registered, while the routine's symbol and its interned type are entered in
  // block, the surrounding one.
  ast::Block* block = declaration->CurrentBlock() != nullptr ? declaration->CurrentBlock() : abstractSyntax;
  if (body == nullptr) return;
  const auto* registry = block->TypeRegistry();
  const std::string name = declaration->IdentifierName();
  const std::int64_t at = declaration->Index();
  // Has to come before the parameters and the result are resolved, since their spellings may name
  // the type parameters.
  registerFunctionTypeParameters(declaration);

  // Collected over the whole signature before either is acted on, so one visit can report faults
  // in several places.
  bool waiting = false;
  bool failing = false;
  bool regionOwner = false;
  for (ast::ParameterDeclaration* parameter : declaration->Parameters()) {
    if (configureFunctionParameter(declaration, parameter)) waiting = true;
    const auto state = declarationResolutionState(parameter);
    if (state == DeclarationResolutionState::DeferredImport) waiting = true;
    if (state == DeclarationResolutionState::Failed) failing = true;
    const TypeDescriptor* type = DeclarationType(parameter);
    if (!regionOwner && !IsUnknown(type) && type->Kind() == DataTypeKind::DynamicArray) {
      // The callee may grow or release the caller's array, so its body owns a region.
      body->MarkRegionOwner();
      regionOwner = true;
    }
  }
  // A separate pass after the parameters are configured; one that has no symbol is left out. The
  // error is placed at the routine, not at the parameter.
  for (ast::ParameterDeclaration* parameter : declaration->Parameters()) {
    if (const ast::SymbolRef& symbol = parameter->Symbol()) {
      rejectStringBufferValueCopyPosition(symbol->DataType(), at, "a by-value parameter");
    }
  }
  // Looked up before this visit enters the name itself, so what is found here is another holder of
  // the name or an earlier entry.
  ast::SymbolRef existing = block->SearchSymbolCurrent(name);

  const TypeDescriptor* voidType = registry->BuiltInDataType("void");
  const TypeDescriptor* resultType = voidType;
  const bool function = declaration->IsFunction();
  if (function) {
    const std::string resultName = declaration->ReturnTypeName();
    const std::int64_t resultAt = declaration->IndexPair().second;
    // The order of the cases below matters. A direct pointer to pointer and a function-local type
    // do resolve, so they are refused before the accepting case. A template's spelling is tried
    // once resolution has failed, but ahead of the import case, so that it becomes a placeholder
    // instead of waiting for an import.
    typeNameResolution resolution = resolveDeclarationTypeName(body, resultName, declaration);
    if (resolution.resolved && resolution.directNestedPointer) {
      appendError(kDirectPointerToPointer, resultAt);
      failing = true;
    } else if (resolution.resolved && functionLocalConcreteTypeName(body, resultName)) {
      appendError(kFunctionLocalResultType, at, {resultName});
      failing = true;
    } else if (resolution.resolved) {
      resultType = resolution.symbol->DataType();
      rejectStringBufferValueCopyPosition(resultType, at, "a function result");
      if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(declaration);
      markReferencedTypeDeclarationsUsed(block, resultType, declaration);
    } else if (const TypeDescriptor* dependent = templateDependentType(declaration, resultName)) {
      resultType = dependent;
    } else if (resolution.awaitsImport) {
      waiting = true;
    } else {
      // An unresolved stream spelling gets a message that names the function; other names go
      // through the general report for missing types.
      if (isStreamTypeSpelling(resultName)) {
        appendError(kFunctionAnswersStream, at, {name});
      } else {
        reportUnresolvedTypeName(body, resultName, at, kFunctionResultTypeNotFound, {resultName});
      }
      failing = true;
    }
  }

  // Stays null for a routine that cannot fail. The none domain is accepted but also leaves it
  // null, so such a routine gets the same type as one without a fails clause.
  const TypeDescriptor* domain = nullptr;
  const std::string domainName = declaration->FailsDomainName();
  if (!domainName.empty()) {
    typeNameResolution resolution = resolveDeclarationTypeName(body, domainName, declaration);
    const TypeDescriptor* found = resolution.resolved ? resolution.symbol->DataType() : nullptr;
    if (resolution.resolved && standsAsErrorDomain(found)) {
      if (!ts::IsNoneDomain(found)) {
        domain = found;
        if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(declaration);
      }
    } else if (!resolution.resolved && resolution.awaitsImport) {
      waiting = true;
    } else {
      // Reached both by a name that resolves to something other than an error domain and by one
      // that does not resolve and has no import to wait for; the second argument describes which
      // it was.
      appendError(kFailsNeedsErrorDomain, declaration->FailsDomainIndex(),
                  {domainName, describeFailsResolution(block, domainName)});
      failing = true;
    }
  }

  // Waiting is tested before failing, so a declaration with both is deferred and may be visited
  // again. Outside the shallow pass it is heeded while an import may still arrive.
  if (waiting && (currentAnalyzerPass == kShallowPass || mayAwaitImport())) {
    setDeclarationDeferredImport(declaration);
    return;
  }
  if (failing) {
    // The result cell spells the same result type: its fault is the function's, reported here.
    if (ast::VariableDeclaration* cell = body->ReturnVariable();
        cell != nullptr && declarationResolutionState(cell) == DeclarationResolutionState::DeferredImport) {
      setDeclarationFailed(cell);
    }
    setDeclarationFailed(declaration);
    return;
  }
  // Both name checks run before a type is built, so a refused name leaves neither a symbol nor an
  // interned type behind.
  if (refuseTakenName(declaration, existing, function ? kFunctionNameReserved : kProcedureNameReserved)) return;
  if (refuseLibraryRoutineName(declaration, function ? kFunctionNameReserved : kProcedureNameReserved)) return;

  ts::TypeArena& types = registry->Arena();
  ts::FunctionParameters parameters;
  for (ast::ParameterDeclaration* parameter : declaration->Parameters()) {
    const TypeDescriptor* type = DeclarationType(parameter);
    parameters.push_back(ts::NewFunctionParameter(types, type, parameter->PassingMode()));
  }

  // Unlike failing, this marks a signature that resolved but breaks a rule of its kind: its type
  // and symbol are still entered, and just the final state becomes failed.
  bool refused = false;
  const bool generic = ast::HasTypeParameters(declaration);
  // The search stops at the first subprogram found in the template's scope and reports it at its
  // own position. The function itself and System routines are skipped.
  if (generic && body->DeclarationScope() != nullptr) {
    for (ast::Declaration* nested : body->DeclarationScope()->Declarations()) {
      if (nested == declaration || nested->Kind() != NodeKind::FunctionDeclaration) continue;
      auto* inner = static_cast<ast::FunctionDeclaration*>(nested);
      if (HasKind(inner->FunctionKind(), ast::FunctionKind::System)) continue;
      const std::string innerName = inner->IdentifierName();
      appendError(kSubprogramInGenericScope, inner->Index(), {innerName, name, innerName, innerName, name, innerName});
      refused = true;
      break;
    }
  }
  if (declaration->IsTaskDeclaration()) {
    if (generic && !declaration->IsRootDeclaration()) {
      appendError(kNestedGenericTask, at, {name});
      refused = true;
    }
    if (ast::ParameterDeclaration* parameter = FirstUncopyableParameter(declaration)) {
      appendError(kTaskParameterNotPlain, parameter->Index(), {parameter->IdentifierName()});
      refused = true;
    }
  }
  if (declaration->IsGeneratorDeclaration()) {
    if (ast::ParameterDeclaration* parameter = FirstUncopyableParameter(declaration)) {
      appendError(kGeneratorParameterNotPlain, parameter->Index(), {parameter->IdentifierName()});
      refused = true;
    }
  }
  // The three rules are tested independently, so a callback that is generic, exported and fallible
  // gets three errors.
  if (declaration->IsCallbackDeclaration()) {
    if (generic) {
      appendError(kGenericCallback, at, {name});
      refused = true;
    }
    if (declaration->IsExportMarked()) {
      appendError(kExportedCallback, at, {name});
      refused = true;
    }
    // Tests the written name and not the resolved domain, so a callback that spells out the none
    // domain is refused too.
    if (!domainName.empty()) {
      appendError(kFallibleCallback, at, {name});
      refused = true;
    }
  }

  // The body's own registry decides the ABI when there is one, the same choice
  // instantiateFunctionType makes for a call's instance.
  const ts::AbiPtr& abi = body->TypeRegistry() != nullptr ? body->TypeRegistry()->Abi() : registry->Abi();
  // Null for a procedure. The generator case below uses resultType instead, because the declared
  // result is the element: int64 there becomes a stream of int64 as the return type.
  const TypeDescriptor* result = function ? resultType : nullptr;
  const ts::FunctionTypeDescriptor* type = nullptr;
  // Task, generator and callback come before the test of the domain, since the first two carry a
  // domain within their own kind of type. A callback's type takes none, and a task's type takes no
  // result.
  if (declaration->IsTaskDeclaration()) {
    type = ts::NewTaskTypeDescriptor(types, parameters, domain, kRoutineOrigin, abi);
  } else if (declaration->IsGeneratorDeclaration()) {
    const TypeDescriptor* stream = ts::NewFailingStreamTypeDescriptor(types, resultType, domain, kRoutineOrigin, abi);
    type = ts::NewGeneratorTypeDescriptor(types, parameters, stream, domain, kRoutineOrigin, abi);
  } else if (declaration->IsCallbackDeclaration()) {
    type = ts::NewCallbackTypeDescriptor(types, parameters, result, kRoutineOrigin, abi);
  } else if (domain != nullptr) {
    type = ts::NewFailingFunctionTypeDescriptor(types, parameters, result, false, domain, kRoutineOrigin, abi);
  } else {
    type = ts::NewFunctionTypeDescriptor(types, parameters, result, false, kRoutineOrigin, abi);
  }

  // Function types are interned by their printed form; a template's type stays its own, since
  // only its instances are types a program uses.
  const TypeDescriptor* interned = type;
  bool overGenerics = ts::ContainsGenericParameter(type->ReturnType());
  for (const ts::FunctionParameter* parameter : type->Parameters()) {
    if (ts::ContainsGenericParameter(parameter->Type)) overGenerics = true;
  }
  // Both tests are needed: a template need not mention its type parameters in its signature, and
  // would otherwise be interned like an ordinary routine.
  if (!overGenerics && !generic) {
    const std::string printed = type->String();
    // Two routines whose types print alike share the first one's descriptor; a type not found yet
    // is entered under its printed form for later ones to find.
    if (ast::SymbolRef found = block->SearchSymbol(printed); found && !IsUnknown(found->DataType())) {
      interned = found->DataType();
    } else {
      ast::AbstractSyntax content;
      content.FlatName = printed;
      block->AddSymbol(printed, ast::NewSymbol(printed, ast::EntryKind::DataType, type, ostel::errors::Component::Ast,
                                               std::move(content)));
    }
  }
  ast::SymbolRef symbol = ast::NewSymbol(name, function ? ast::EntryKind::Function : ast::EntryKind::Procedure,
                                         interned, ostel::errors::Component::Ast);
  // Entered in the block before the move, which gives the local reference away.
  block->AddSymbol(name, symbol);
  declaration->SetSymbol(std::move(symbol));
  if (refused) {
    setDeclarationFailed(declaration);
  } else {
    setDeclarationResolved(declaration);
  }
}

// Gives the symbol its global name once: a name already set, a missing symbol or a missing global
// registry leaves things as they are. The name is made from the binary's name, the declaration's
// original name and the target's string encoding.
void staticAnalysis::VisitSignatureDeclaration(ast::SignatureDeclaration* declaration) {
  ast::SymbolRef symbol = declaration->Symbol();
  if (!symbol || !symbol->Content().GlobalName.empty() || globalRegistry == nullptr) return;
  // The content is copied, changed and set back whole, so its other fields survive.
  ast::AbstractSyntax content = symbol->Content();
  content.GlobalName = ostel::platform::GlobalSymbolName(outputBinaryName, declaration->OriginalName(),
                                                         globalRegistry->TargetPlatform().StringEncoding);
  symbol->SetContent(content);
}

}  // namespace vorn::analyzer
