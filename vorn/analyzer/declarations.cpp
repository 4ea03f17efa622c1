// Data-type and variable declarations: the symbols they make, the spellings of a variable's type
// (tracked values, streams with an optional error domain), the placement rules of device and
// tracked variables, unit variables and absolute addresses, and the reserved names no declaration
// may take.
#include "ostel/typesystem/components.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/stream.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/registry.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;

namespace {

ast::SymbolRef MakeSymbol(const std::string& name, ast::EntryKind kind, const TypeDescriptor* type) {
  return ast::NewSymbol(name, kind, type, ostel::errors::Component::Ast);
}

// The declaration's enclosing block, the unit's root block when it stands in none.
ast::Block* BlockOf(ast::Node* node, ast::Block* root) {
  ast::Block* block = node->CurrentBlock();
  return block != nullptr ? block : root;
}

}  // namespace

bool staticAnalysis::declarationNameIsProtected(const std::string& name) const {
  // The record is held by reference, so the answer stored below is kept for the next query of the
  // same name.
  protectedNameAnswers& answers = protectedNameAnswersFor(name);
  if (answers.reservedOrBuiltIn) return true;
  // The contract search reads every library's function list: once per name is enough.
  if (answers.stdlibFunction < 0) {
    // The field has three states: negative for not asked yet, 0 for no and 1 for yes. Without a
    // global registry a 0 is stored and stays, so the registry must be set before the first query.
    answers.stdlibFunction = globalRegistry != nullptr && globalRegistry->IsStdlibFunctionName(name) ? 1 : 0;
  }
  return answers.stdlibFunction == 1;
}

// True means the mark was refused, reported and the declaration marked as failed, so the caller
// has only to return.
bool staticAnalysis::refuseMisplacedExportMark(ast::Declaration* declaration) {
  if (!declaration->IsExportMarked()) return false;
  const bool exporting = outputCompilationKind == ostel::platform::OutputKind::Library ||
                         outputCompilationKind == ostel::platform::OutputKind::Object;
  // Both conditions must hold: the output exports names, and the declaration stands at the root.
  if (exporting && declaration->IsRootDeclaration()) return false;
  appendError(kExportMarkMisplaced, declaration->Index(), {declaration->IdentifierName()});
  setDeclarationFailed(declaration);
  return true;
}

void staticAnalysis::VisitDataTypeDeclaration(ast::DataTypeDeclaration* declaration) {
  using Kind = ast::DataTypeKind;
  const bool system = (declaration->DataTypeKind() & Kind::System) != Kind::None;
  // A system type that already has its symbol is done. Going on would make a second symbol for it.
  if (system && declaration->Symbol()) {
    setDeclarationResolved(declaration);
    return;
  }
  if (refuseMisplacedExportMark(declaration)) return;
  const std::string name = declaration->IdentifierName();
  // The test is limited to the shallow pass, so a visit in another pass does not report the
  // template again. One parameter that is not a value parameter is enough to accept it.
  if (currentAnalyzerPass == kShallowPass && !declaration->TypeParameters().empty()) {
    const auto valueNames = ast::TemplateValueParameterNames(declaration);
    bool allValues = true;
    for (auto* parameter : declaration->TypeParameters()) {
      if (!valueNames.contains(parameter->IdentifierName())) allValues = false;
    }
    if (allValues) {
      appendError(kTemplateOnlyValueParameters, declaration->Index(), {name});
      setDeclarationFailed(declaration);
      return;
    }
  }
  ast::Block* block = BlockOf(declaration, abstractSyntax);
  // System types are exempt from the duplicate test.
  if (ast::SymbolRef found = block->SearchSymbol(name); found && !system) {
    appendError(kIdentifierAlreadyDeclared, declaration->Index(),
                {ostel::symbols::String(found->EntryKind()), name});
    setDeclarationFailed(declaration);
    return;
  }
  ast::SymbolRef symbol = MakeSymbol(name, ast::EntryKind::DataType, declaration->DataTypeDefinition());
  // The symbol enters the block before its definition is worked out, so a lookup of the name
  // during the visit of the type expression already finds it. The type is filled in further down
  // by SetDataType.
  block->AddSymbol(name, symbol);
  declaration->SetSymbol(symbol);

  if (!declaration->TypeParameters().empty()) {
    // A template is checked through its instances, which synthesis makes as declarations of
    // their own. Its own definition, over generic descriptors, is built only when every
    // parameter names a type parameter of the gen section; instances are made from it.
    bool overGenerics = true;
    for (auto* parameter : declaration->TypeParameters()) {
      ast::SymbolRef found = block->SearchSymbol(parameter->IdentifierName());
      // A name that is not found, has no type or has a type that is not generic rules out building
      // the template's own definition.
      if (!found || found->DataType() == nullptr || !found->DataType()->IsGeneric()) overGenerics = false;
    }
    if (!overGenerics) {
      // The template counts as resolved although it has no definition of its own.
      setDeclarationResolved(declaration);
      return;
    }
  }
  if (declaration->TypeExpression() != nullptr) {
    // The count taken here later tells a type expression that reported its fault from one that
    // stayed silent.
    const std::int64_t errorsBefore = errorsReported;
    // Held for the rest of this branch; its destructor puts the old setting back on each of the
    // returns below.
    typeNameImportGuard guard(*this, declaration);
    visit(declaration->TypeExpression());
    const TypeDescriptor* definition = declaration->DataTypeDefinition();
    if (IsUnknown(definition)) {
      // A type expression that reported its fault has judged it: only one that stayed silent
      // (a name still to come) waits, so a fault is never reported twice.
      if (currentAnalyzerPass == kShallowPass && errorsReported == errorsBefore) {
        setDeclarationDeferredImport(declaration);
      } else {
        // Outside the shallow pass, silence no longer defers the declaration. It is reported here
        // unless imports are still awaited, and it fails in either case.
        if (errorsReported == errorsBefore && !guard.waiting) {
          appendError(kDataTypeDefinitionUnresolved, declaration->Index(), {name});
        }
        setDeclarationFailed(declaration);
      }
      return;
    }
    if (system && definition->IsArray()) ostel::typesystem::ShedSettledShapeSpelling(definition);
    symbol->SetDataType(definition);
  } else if (IsUnknown(declaration->DataTypeDefinition())) {
    const std::string typeName = declaration->DataTypeName();
    typeNameResolution resolution = resolveDeclarationTypeName(block, typeName, declaration);
    // The second index of the pair is used for faults of the type's spelling, while Index() serves
    // for faults of the declared name.
    const std::int64_t at = declaration->IndexPair().second;
    if (!resolution.resolved) {
      // Waiting for an import is no fault: the declaration is deferred without a finding.
      if (resolution.awaitsImport) {
        setDeclarationDeferredImport(declaration);
        return;
      }
      if (isStreamTypeSpelling(typeName)) {
        appendError(kStreamTypeCannotBeNamed, at, {name, typeName, typeName});
      } else if (!waitsForImportAnalysis(declaration)) {
        // Within a template or an instance that may still get its names from an import, the
        // finding is left out, but the declaration fails all the same.
        appendError(kDataTypeDefinitionNotFound, at, {typeName});
      }
      setDeclarationFailed(declaration);
      return;
    }
    if (resolution.directNestedPointer) {
      appendError(kDirectPointerToPointer, at);
      setDeclarationFailed(declaration);
      return;
    }
    // A type declared by name takes over the very descriptor of the type it names; no new one is
    // made. After `type A = int32` both symbols point to the same descriptor.
    declaration->SetDataTypeDefinition(resolution.symbol->DataType());
    symbol->SetDataType(resolution.symbol->DataType());
    if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(declaration);
  }
  // The content is fetched, changed and set back, since the change to the local value has to be
  // handed to the symbol. This part is also reached directly when the definition was already known
  // and there is no type expression.
  ast::AbstractSyntax content = symbol->Content();
  content.FlatName = declaration->DataTypeDefinition() != nullptr ? declaration->DataTypeDefinition()->String() : "";
  symbol->SetContent(content);
  setDeclarationResolved(declaration);
}

// Ordinals pass first, then numeric types that are not aggregates. What is left must be a
// structure with the Plain capability, and a conformant array is refused before that capability is
// asked for.
bool streamElementAdmitted(const TypeDescriptor* type) {
  if (IsUnknown(type)) return false;
  if (type->IsOrdinal()) return true;
  if (type->IsNumeric() && !ostel::typesystem::IsAggregateType(type)) return true;
  if (!type->IsStructure()) return false;
  if (type->Kind() == DataTypeKind::ConformantArray) return false;
  return type->HasCapability(DataTypeCapability::Plain);
}

// A generic type with the Domain capability passes too, so a template can name its type parameter
// after `fails`.
bool standsAsErrorDomain(const TypeDescriptor* type) {
  if (IsUnknown(type)) return false;
  if (type->IsErrorDomain()) return true;
  return type->IsGeneric() && type->HasCapability(DataTypeCapability::Domain);
}

// Supplies the second argument of finding 5301. A name that exists but is not a data type, such as
// a variable, is also described as not declared.
std::string describeFailsResolution(ast::Block* block, const std::string& name) {
  ast::SymbolRef symbol = block != nullptr ? block->SearchSymbol(name) : nullptr;
  if (!symbol || symbol->EntryKind() != ast::EntryKind::DataType || IsUnknown(symbol->DataType())) {
    return "not declared";
  }
  return "declared as '" + ostel::typesystem::String(symbol->DataType()->Kind()) + "'";
}

// Resolves the spelling behind the tracked prefix and wraps the result in a new tracked
// descriptor. An inner type that is not resolved is handed back as it is, so a pending import
// still defers the variable.
typeNameResolution staticAnalysis::resolveTrackedDeclarationTypeName(ast::Block* block, const std::string& typeName,
                                                                     ast::Declaration* declaration) {
  const std::string inner = ostel::typesystem::StripTrackedPrefix(typeName);
  typeNameResolution resolution = resolveDeclarationTypeName(block, inner, declaration);
  if (!resolution.resolved) return resolution;
  // The caller reports an inner type the tape cannot record, in its own words.
  if (!trackedInnerAdmitted(resolution.symbol->DataType())) {
    typeNameResolution refused;
    refused.refusedTrackedInner = resolution.symbol->DataType();
    return refused;
  }
  const auto* registry = block->TypeRegistry();
  const TypeDescriptor* tracked = ostel::typesystem::NewTrackedTypeDescriptor(
      registry->Arena(), resolution.symbol->DataType(), DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined,
      registry->Abi());
  // Only the symbol is exchanged. The declaration found for the inner type stays in the
  // resolution, so the usage is still recorded there. The new symbol is not added to the block.
  resolution.symbol = MakeSymbol(typeName, ast::EntryKind::DataType, tracked);
  // The flag described the inner spelling and must not make the caller refuse the wrapped type as
  // a pointer to a pointer.
  resolution.directNestedPointer = false;
  return resolution;
}

// Takes the spelling apart from the outside in: tracked first, then a stream with its error
// domain, then the element. The caller must look at the refusal fields as well as at the resolved
// flag, because a refused type comes back unresolved with the offending type attached.
typeNameResolution staticAnalysis::resolveVariableDeclarationTypeName(ast::Block* block, const std::string& typeName,
                                                                      ast::Declaration* declaration) {
  // Neither tracked nor a stream: nothing to take apart.
  if (isPlainTypeSpelling(typeName)) return resolveDeclarationTypeName(block, typeName, declaration);
  if (ostel::typesystem::IsTrackedTypeName(typeName)) {
    return resolveTrackedDeclarationTypeName(block, typeName, declaration);
  }
  std::string spelling = typeName;
  std::string domainName;
  constexpr std::string_view kFails = " fails ";
  if (typeName.size() > 9 && typeName.starts_with("stream of ")) {
    // Splits at the first ` fails `. `stream of int32 fails E` gives the spelling `stream of
    // int32` and the domain name `E`.
    if (auto at = typeName.find(kFails); at != std::string::npos) {
      spelling = typeName.substr(0, at);
      domainName = typeName.substr(at + kFails.size());
    }
  }
  auto [base, arguments, parsed] = ast::ParseParameterizedTypeName(spelling);
  // What does not parse as a stream with exactly one argument is resolved as an ordinary name,
  // with the full original text and not the shortened spelling.
  if (!parsed || base != "stream" || arguments.size() != 1) {
    return resolveDeclarationTypeName(block, typeName, declaration);
  }
  typeNameResolution element = resolveDeclarationTypeName(block, arguments.front(), declaration);
  if (!element.resolved) return element;
  const TypeDescriptor* elementType = element.symbol->DataType();
  // A generic element is let through here without being judged.
  if (!streamElementAdmitted(elementType) && !elementType->IsGeneric()) {
    typeNameResolution refused;
    refused.refusedStreamElement = elementType;
    return refused;
  }
  const TypeDescriptor* domain = nullptr;
  if (!domainName.empty()) {
    typeNameResolution found = resolveDeclarationTypeName(block, domainName, declaration);
    if (!found.resolved) return found;
    domain = found.symbol->DataType();
    if (!standsAsErrorDomain(domain)) {
      // This refusal is reported on the spot and returned as an empty resolution.
      // VisitVariableDeclaration sees that the error count has risen and adds no second finding.
      appendError(kFailsNeedsErrorDomain, declaration->Index(), {domainName, describeFailsResolution(block, domainName)});
      return {};
    }
    // The none domain is turned into null, so naming it makes the same stream descriptor request
    // as leaving the clause out.
    if (ostel::typesystem::IsNoneDomain(domain)) domain = nullptr;
  }
  const auto* registry = block->TypeRegistry();
  const TypeDescriptor* stream = ostel::typesystem::NewFailingStreamTypeDescriptor(
      registry->Arena(), elementType, domain, DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined, registry->Abi());
  typeNameResolution resolution;
  // The usage goes to the declaration of the element type, since the stream has none of its own.
  resolution.declaration = element.declaration;
  resolution.symbol = MakeSymbol(typeName, ast::EntryKind::DataType, stream);
  resolution.resolved = true;
  return resolution;
}

// The size must be 1, 2, 4 or 8 bytes. A bitrecord must also be exactly 64 bits wide, so one of 32
// bits is refused although its size would do; other types must be ordinal.
bool isAbsolutePinnableType(const TypeDescriptor* type) {
  if (IsUnknown(type)) return false;
  const std::int64_t size = type->Size();
  if (size != 1 && size != 2 && size != 4 && size != 8) return false;
  if (type->IsBitrecord()) return static_cast<const ostel::typesystem::BitrecordTypeDescriptor*>(type)->Width() == 64;
  return type->IsOrdinal();
}

// Stops at the first fault and then sets no address. It runs after the variable has its symbol, so
// a bad address does not mark the declaration as failed.
void staticAnalysis::validateAbsoluteDeclaration(ast::VariableDeclaration* declaration, const TypeDescriptor* type) {
  const std::string name = declaration->IdentifierName();
  auto [address, evaluated] =
      analyzer::tryEvaluateConstantOrdinalExpressionInContext(declaration->Absolute(), abstractSyntax, tokenHandler);
  if (!evaluated) {
    appendError(kAbsoluteAddressNotConstant, declaration->Index(), {name});
    return;
  }
  if (address <= 0) {
    appendError(kAbsoluteAddressNotPositive, declaration->Index(), {name});
    return;
  }
  if (!isAbsolutePinnableType(type)) {
    appendError(kAbsoluteTypeNotPinnable, declaration->Index(), {type});
    return;
  }
  // The address must be a multiple of the type's size: for a 4-byte type 4096 passes, while 4098
  // leaves 2 and is refused. The pinnable test before it rules out a size of zero, so the order
  // must stay.
  if (address % type->Size() != 0) {
    appendError(kAbsoluteAddressMisaligned, declaration->Index(), {name, type->Size()});
    return;
  }
  // The cast loses nothing, because only positive addresses get this far.
  declaration->SetAbsoluteAddress(static_cast<std::uint64_t>(address));
}

// False when the type holds a dynamic array, a string buffer or a conformant array by value at
// some depth, through record fields and array elements. The check of unit variables uses it too.
bool conformantElementTypeAdmitted(const TypeDescriptor* type) {
  // Pointers are never followed, so a record that points to itself ends; the explicit stack
  // keeps deep nesting off the call stack.
  std::vector<const TypeDescriptor*> pending{type};
  while (!pending.empty()) {
    const TypeDescriptor* current = pending.back();
    pending.pop_back();
    // A field or element type that is still missing counts as admitted.
    if (current == nullptr) continue;
    switch (current->Kind()) {
      case DataTypeKind::DynamicArray:
      case DataTypeKind::StringBuffer:
      case DataTypeKind::ConformantArray:
        return false;
      case DataTypeKind::Structure:
        for (const auto* field : static_cast<const ostel::typesystem::StructureTypeDescriptor*>(current)->Fields()) {
          if (field->DataType() != nullptr && !field->DataType()->IsPointer()) pending.push_back(field->DataType());
        }
        break;
      case DataTypeKind::Array:
        // An element that is a pointer is pushed as well, but it ends in the default case and is
        // not opened.
        pending.push_back(static_cast<const ostel::typesystem::ArrayTypeDescriptor*>(current)->ElementType());
        break;
      default:
        break;
    }
  }
  return true;
}

bool typeContainsTracked(const TypeDescriptor* type) {
  // Most declared types hold no member type at all: they need no list.
  if (type == nullptr) return false;
  // The tracked type itself counts as containing one, so a caller that wants to tell the two cases
  // apart must test the kind first.
  if (type->Kind() == DataTypeKind::Tracked) return true;
  if (!type->IsStructure() && !type->IsArray()) return false;
  std::vector<const TypeDescriptor*> pending{type};
  while (!pending.empty()) {
    const TypeDescriptor* current = pending.back();
    pending.pop_back();
    if (current == nullptr) continue;
    if (current->Kind() == DataTypeKind::Tracked) return true;
    if (current->IsStructure()) {
      for (const auto* field : static_cast<const ostel::typesystem::StructureTypeDescriptor*>(current)->Fields()) {
        // Fields are pushed without a filter. A pointer is neither a structure nor an array, so it
        // is popped without being opened and a record that points to itself still ends.
        pending.push_back(field->DataType());
      }
    } else if (current->IsArray()) {
      pending.push_back(static_cast<const ostel::typesystem::ArrayTypeDescriptor*>(current)->ElementType());
    }
  }
  return false;
}

// Works the answer out on each call. The member inGenericTemplateFunctionBody answers the same
// question through the analyzer's stored answers.
bool inGenericTemplateBody(const ast::Node* node) {
  ast::Block* block = node != nullptr ? node->CurrentBlock() : nullptr;
  ast::FunctionDeclaration* function = block != nullptr ? block->Function() : nullptr;
  return function != nullptr && isGenericTemplateFunction(function);
}

bool staticAnalysis::inGenericTemplateFunctionBody(const ast::Node* node) {
  ast::Block* block = node != nullptr ? node->CurrentBlock() : nullptr;
  return isGenericTemplateBodyOf(block != nullptr ? block->Function() : nullptr);
}

// Looks first at the last function asked for and then in the table of all functions asked so far.
// Stored answers are reused as they stand, so whether a function is a template must not change
// once it has been asked.
bool staticAnalysis::isGenericTemplateBodyOf(const ast::FunctionDeclaration* function) {
  if (function == nullptr) return false;
  if (function == lastTemplateQuery) return lastTemplateAnswer;
  // The false is only a placeholder: a fresh entry gets its real answer on the next line.
  auto [known, fresh] = templateFunctionBodies.try_emplace(function, false);
  if (fresh) known->second = isGenericTemplateFunction(function);
  lastTemplateQuery = function;
  lastTemplateAnswer = known->second;
  return known->second;
}

// Resolves the type, then judges the name, then refused types, then placement, and only then makes
// the symbol. Each fault on that way marks the declaration as failed and returns, so later checks
// may rely on the earlier ones.
void staticAnalysis::VisitVariableDeclaration(ast::VariableDeclaration* declaration) {
  ast::Block* block = BlockOf(declaration, abstractSyntax);
  ast::FunctionDeclaration* function = block->Function();
  // A template is checked through its instances: its variables may name its type parameters.
  if (isGenericTemplateBodyOf(function)) return;
  ast::ScopeOwner* owner = ast::searchScopeOwner(declaration);
  if (owner == nullptr) owner = block;
  // Tells a variable of the block itself from one declared in the scope of a statement; streams
  // and the region mark below depend on it.
  const bool ownerIsBlock = owner->OwnerNode() == block;
  const std::string name = declaration->IdentifierName();
  const std::string typeName = declaration->DataTypeName();
  const std::int64_t typeAt = declaration->IndexPair().second;
  const auto kind = declaration->VariableKind();
  using VK = ast::VariableKind;
  // Both flags are needed: System or Return alone does not make a result cell.
  const bool resultCell = (kind & VK::System) != VK::None && (kind & VK::Return) != VK::None;
  // The result cell of a function refused for its name or signature has nothing to stand for;
  // the function's own diagnostic covers it.
  if (resultCell && function != nullptr && !function->Symbol() &&
      declarationResolutionState(function) == DeclarationResolutionState::Failed) {
    setDeclarationFailed(declaration);
    return;
  }

  ast::SymbolRef existing = owner->SearchSymbolCurrent(name);
  const std::int64_t errorsBefore = errorsReported;
  // The type is resolved before the name is judged, so a fault that the resolution reports itself
  // appears even when the name is refused as well.
  typeNameResolution resolution = resolveVariableDeclarationTypeName(block, typeName, declaration);

  if (declarationNameIsProtected(name)) {
    appendError(kVariableNameReserved, declaration->Index(), {name});
    setDeclarationFailed(declaration);
    return;
  }
  if (existing) {
    // A function's result cell bears the function's name, so meeting the function's own symbol is
    // no duplicate. A symbol of another kind or name still is.
    const bool isResultCell = resultCell && function != nullptr && function->IsFunction() &&
                              existing->EntryKind() == ast::EntryKind::Function && existing->Name() == function->IdentifierName();
    if (!isResultCell) {
      appendError(kIdentifierAlreadyDeclared, declaration->Index(), {ostel::symbols::String(existing->EntryKind()), name});
      setDeclarationFailed(declaration);
      return;
    }
  }
  // The resolver only attaches the refused type; it is reported here because the message also
  // names the variable.
  if (resolution.refusedStreamElement != nullptr) {
    appendError(kStreamElementRefused, typeAt, {name, ostel::typesystem::SurfaceSpelling(resolution.refusedStreamElement)});
    setDeclarationFailed(declaration);
    return;
  }
  if (resolution.refusedTrackedInner != nullptr) {
    appendError(kTrackedInnerRefused, typeAt, {name, ostel::typesystem::SurfaceSpelling(resolution.refusedTrackedInner)});
    setDeclarationFailed(declaration);
    return;
  }
  if (resolution.resolved) {
    const TypeDescriptor* type = resolution.symbol->DataType();
    const TypeDescriptor* inner = ostel::typesystem::TrackedInnerOf(type);
    // The inner type is tested too, so wrapping a device tensor in a tracked type does not get
    // round the placement rule.
    if (ostel::typesystem::IsDeviceTensorType(type) || ostel::typesystem::IsDeviceTensorType(inner)) {
      // The variable must stand outside every function, and the output must be a program. This
      // reads outputBinaryKind, while export marks and unit variables go by outputCompilationKind.
      if (function != nullptr || outputBinaryKind != ostel::platform::OutputKind::Program) {
        appendError(kDeviceVariableOutsideProgramRoot, typeAt, {name});
        setDeclarationFailed(declaration);
        return;
      }
    }
    if (function != nullptr && type != nullptr) {
      // This test must come before the next one, which is also true for a plainly tracked type and
      // would report it under the wrong code.
      if (type->Kind() == DataTypeKind::Tracked) {
        appendError(kTrackedVariableInSubprogram, typeAt, {name});
        setDeclarationFailed(declaration);
        return;
      }
      if (typeContainsTracked(type)) {
        appendError(kTrackedMembersInSubprogram, typeAt, {name});
        setDeclarationFailed(declaration);
        return;
      }
    }
    if (type != nullptr && type->Kind() == DataTypeKind::Stream && !ownerIsBlock) {
      appendError(kStreamInStatementScope, typeAt, {name});
      setDeclarationFailed(declaration);
      return;
    }
    if (resolution.directNestedPointer) {
      appendError(kDirectPointerToPointer, typeAt);
      setDeclarationFailed(declaration);
      return;
    }
    // Made only after the placement checks have passed, so a variable refused above leaves no
    // symbol in its scope.
    ast::SymbolRef symbol = MakeSymbol(name, ast::EntryKind::Variable, type);
    owner->AddSymbol(name, symbol);
    declaration->SetSymbol(std::move(symbol));
    setDeclarationResolved(declaration);
    const bool unitVariable = isUnitVariable(declaration);
    if ((kind & VK::Return) == VK::None && !unitVariable && ostel::typesystem::CarriesHeapStorage(type)) {
      // Variables that stand directly in the root block do not mark it as a region owner. Result
      // cells and unit variables are already left out by the condition above.
      if (!(ownerIsBlock && block->IsRootBlock())) owner->MarkRegionOwner();
    }
    if (resolution.declaration != nullptr) resolution.declaration->AddDeclarationUsage(declaration);
    markResolvedTypeDeclarationsUsed(block, type, typeName, resolution, name, declaration);
    if (declaration->Absolute() != nullptr) validateAbsoluteDeclaration(declaration, type);
    // The owned string type is asked for separately. The variable stays resolved at this point, so
    // this only adds a finding.
    if (unitVariable && (!conformantElementTypeAdmitted(type) || ostel::typesystem::IsOwnedStringType(type))) {
      appendError(kUnitVariableOwnsHeap, declaration->Index(), {name, type});
    }
    return;
  }
  if (resolution.awaitsImport) {
    setDeclarationDeferredImport(declaration);
    return;
  }
  // A spelling whose resolution reported its own fault (a 'fails' clause naming no error domain),
  // or that names a type whose declaration failed, needs no second diagnostic.
  if (errorsReported != errorsBefore || namesFailedDataType(block, typeName)) {
    setDeclarationFailed(declaration);
    return;
  }
  // Reached when nothing earlier explained the failure. A stream spelling gets its own message
  // instead of the report of an unknown type name.
  if (isStreamTypeSpelling(typeName)) {
    appendError(kStreamCannotLiveIn, typeAt, {"a pointer's target"});
  } else {
    reportUnresolvedTypeName(block, typeName, typeAt, kVariableDataTypeNotFound, {typeName});
  }
  setDeclarationFailed(declaration);
}

// True only if the name leads to a data type declaration that has already failed; its own finding
// then covers the variable too.
bool staticAnalysis::namesFailedDataType(ast::Block* block, const std::string& typeName) const {
  ast::Declaration* found = block != nullptr ? block->ResolveName(typeName).Declaration : nullptr;
  return found != nullptr && found->Kind() == NodeKind::DataTypeDeclaration &&
         declarationResolutionState(found) == DeclarationResolutionState::Failed;
}

// True only for a template or an instance of one, and only when the root scope has an import
// declaration that could still bring the missing names.
bool staticAnalysis::waitsForImportAnalysis(ast::DataTypeDeclaration* declaration) const {
  // Templates grafted from a library, and their instances, name the library's private types,
  // which arrive with the import of its declarations; until imports are analyzed their names
  // are not judged.
  using Kind = ast::DataTypeKind;
  const bool generic = !declaration->TypeParameters().empty() ||
                       (declaration->DataTypeKind() & Kind::GenericInstantiation) != Kind::None;
  if (!generic || abstractSyntax == nullptr || abstractSyntax->DeclarationScope() == nullptr) return false;
  for (auto* root : abstractSyntax->DeclarationScope()->Declarations()) {
    if (root->Kind() == NodeKind::ImportDeclaration) return true;
  }
  return false;
}

// The old setting is saved by the initializers, before the body overwrites it. Guards can
// therefore nest: each one restores what it found.
staticAnalysis::typeNameImportGuard::typeNameImportGuard(staticAnalysis& analysis, ast::DataTypeDeclaration* declaration)
    : analysis(analysis), saved(analysis.typeNamesAwaitImports), waiting(analysis.waitsForImportAnalysis(declaration)) {
  analysis.typeNamesAwaitImports = waiting;
}

staticAnalysis::typeNameImportGuard::~typeNameImportGuard() { analysis.typeNamesAwaitImports = saved; }

bool staticAnalysis::isUnitVariable(ast::VariableDeclaration* declaration) const {
  // A library's static cell: a variable of a library unit's root block.
  using VK = ast::VariableKind;
  // The mask joins both flags, so either of them rules the variable out: a result cell, which
  // carries both, is never a unit variable.
  return outputCompilationKind == ostel::platform::OutputKind::Library && declaration->IsRootDeclaration() &&
         (declaration->VariableKind() & (VK::Return | VK::System)) == VK::None;
}

}  // namespace vorn::analyzer
