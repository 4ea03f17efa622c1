// Resolution states of declarations, and the resolution of the type names declarations spell.
#include <algorithm>
#include <charconv>

#include "ostel/typesystem/components.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/fingerprint.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;
using State = DeclarationResolutionState;

namespace {

// A data-type symbol of the tree named by the spelling.
ast::SymbolRef DataTypeSymbol(const std::string& name, const TypeDescriptor* type, std::string flatName = {}) {
  // The flat name travels in the symbol's content, not in its lookup name. Callers that build
  // pointer or template symbols leave it empty, while the import path passes the same text for
  // both.
  ast::AbstractSyntax content;
  content.FlatName = std::move(flatName);
  return ast::NewSymbol(name, ast::EntryKind::DataType, type, ostel::errors::Component::Ast, content);
}

// The whole text must be one number. "12" gives 12 and "-3" gives -3, while "12x" stops before the
// end and gives nothing. "+5" also gives nothing, because from_chars takes no plus sign, and a
// value outside 64 bits comes back as an error code.
std::optional<std::int64_t> DecimalInteger(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The template's type parameters when the declaration is a data type with some.
std::vector<ast::GenericDeclaration*> TemplateParameters(ast::Declaration* declaration) {
  // Null and other kinds of declaration give an empty list, so a lookup's declaration can be
  // passed in unchecked. A non-empty result is the test for "this name is a template".
  if (declaration == nullptr || declaration->Kind() != NodeKind::DataTypeDeclaration) return {};
  return static_cast<ast::DataTypeDeclaration*>(declaration)->TypeParameters();
}

// The pointer origin of a qualifier run: the value type's origin with the vorn bit, plus the alias
// or owning bit when the run begins with that qualifier.
DataTypeOrigin PointerOrigin(const std::string& qualifiers, const TypeDescriptor* valueType) {
  // Just the start of the run is looked at: "als.ptr." gains the alias bit, and a run that begins
  // with "ptr." gains neither. A null value type contributes no bits of its own.
  DataTypeOrigin origin = (valueType != nullptr ? valueType->Origin() : DataTypeOrigin::None) | DataTypeOrigin::Vorn;
  if (qualifiers.starts_with("als.")) origin = origin | DataTypeOrigin::Alias;
  if (qualifiers.starts_with("own.")) origin = origin | DataTypeOrigin::Owning;
  return origin;
}

const ostel::typesystem::TypeRegistry* RegistryOfBlock(ast::Block* block) {
  return block != nullptr ? block->TypeRegistry() : nullptr;
}

}  // namespace

// The lookup never inserts. A missing table and a missing entry both read as unknown, so the
// caller cannot tell them apart.
DeclarationResolutionState staticAnalysis::declarationResolutionState(const ast::Declaration* declaration) const {
  if (declarationResolution == nullptr) return State::Unknown;
  const State* found = declarationResolution->Find(declaration);
  return found != nullptr ? *found : State::Unknown;
}

// Moves a declaration forward through its states. Unknown may become resolved, deferred or failed;
// deferred may become resolved or failed; resolved and failed are final. Storing the state already
// held is accepted and changes nothing. The table must exist before this is called, since it is
// dereferenced directly here, unlike in the getter.
void staticAnalysis::setDeclarationResolutionState(ast::Declaration* declaration, DeclarationResolutionState state) {
  // The rewrite has to come before the transition check. A deferred declaration that fails again
  // while an import may still help then asks for the state it already has, which is no transition.
  // Once no import can be awaited, the same request goes through as deferred to failed.
  if (state == State::Failed && mayAwaitImport()) state = State::DeferredImport;
  // One probe finds the state and keeps its place; a new entry reads as unknown, like an absent one.
  State& slot = (*declarationResolution)[declaration];
  const State current = slot;
  if (current != state) {
    bool legal = (current == State::Unknown &&
                  (state == State::Resolved || state == State::DeferredImport || state == State::Failed)) ||
                 (current == State::DeferredImport && (state == State::Resolved || state == State::Failed));
    if (!legal) {
      RaiseInternalError(kInvalidResolutionTransition, nullptr, declaration->IdentifierName(),
                         ast::String(declaration->Kind()), String(current), String(state));
    }
  }
  // Counts entries into the deferred state, not requests for it: deferring the same declaration
  // twice in a row adds one. The comparison needs the old state, so it comes before the slot is
  // overwritten.
  if (state == State::DeferredImport && current != state) ++deferredImportsMade;
  slot = state;
}

// Each prefix is removed at most once and in the listed order. "own.ptr.stream of T" is reduced to
// "stream of T" and accepted, whereas "ptr.own.stream" keeps its "own." and is not. The trailing
// space in "stream of " keeps longer identifiers such as "streamer" from matching.
bool isStreamTypeSpelling(const std::string& spelling) {
  std::string_view rest = spelling;
  for (std::string_view prefix : {"als.", "own.", "ptr."}) {
    if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  }
  return rest == "stream" || rest.starts_with("stream of ");
}

// Looks exactly one level down: a pointer to a pointer qualifies, but a pointer to an array of
// pointers does not.
bool isDirectNestedPointerType(const TypeDescriptor* type) {
  if (IsUnknown(type) || type->Kind() != DataTypeKind::Pointer) return false;
  const auto* value = static_cast<const ostel::typesystem::PointerTypeDescriptor*>(type)->ValueType();
  return value != nullptr && value->Kind() == DataTypeKind::Pointer;
}

// Tells whether an expression holds an identifier that has no declaration yet but that an import
// visible from its block might supply. The answer is false outside the shallow pass, so later
// passes treat a missing name as missing. The walk is depth first over an explicit stack and stops
// at the first such identifier.
bool staticAnalysis::expressionRequiresDeferredImportResolution(ast::Expression* expression) {
  if (currentAnalyzerPass != kShallowPass || expression == nullptr) return false;
  // Most such expressions are a literal: nothing to walk.
  if (expression->Kind() == NodeKind::LiteralUse) return false;
  // Children go straight onto the stack, reversed in place so that they come off in order.
  std::vector<ast::Node*> pending{expression};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind() == NodeKind::IdentifierUse) {
      auto* use = static_cast<ast::IdentifierUse*>(node);
      if (use->Declaration() == nullptr && identifierMayResolveAfterImport(use->CurrentBlock(), use->IdentifierName())) {
        return true;
      }
    }
    // Marks where this node's children begin, so that the reversal touches them alone. Entries
    // below are siblings still waiting from earlier nodes, already in the right order. Children a,
    // b, c are stored as c, b, a and a is popped next. Null children may be pushed; the loop skips
    // them.
    const std::size_t first = pending.size();
    node->AppendChildren(pending);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
  return false;
}

// Walks outward from the block through the enclosing ones and looks at their import declarations.
// The answer is a "may": a "*" import matches every name, and a named import is not checked for
// what it really provides.
bool staticAnalysis::identifierMayResolveAfterImport(ast::Block* block, const std::string& name) {
  for (ast::Block* current = block; current != nullptr;) {
    if (auto* scope = current->DeclarationScope()) {
      for (auto* declaration : scope->Declarations()) {
        if (declaration->Kind() != NodeKind::ImportDeclaration) continue;
        auto* import = static_cast<ast::ImportDeclaration*>(declaration);
        if (import->IdentifierName() == "*") return true;
        const std::string alias = import->Alias();
        // An alias replaces the imported name. An import of A under the alias B matches "B" but
        // not "A"; without an alias it matches "A".
        if ((alias.empty() ? import->IdentifierName() : alias) == name) return true;
      }
    }
    current = current->Parent() != nullptr ? ast::searchBlock(current->Parent(), ast::BlockSearchMode::CurrentBlock)
                                           : nullptr;
  }
  return false;
}

// Tries three routes in order: a template instance, a direct lookup of the full spelling, and a
// pointer built around the unqualified rest. For "own.T" with no symbol of that name, the last
// route resolves "T" by recursion and wraps its type. A failure is returned as unresolved, and
// reportUnresolvedTypeName can then work out a more exact message.
typeNameResolution staticAnalysis::resolveDeclarationTypeName(ast::Block* block, const std::string& typeName,
                                                              ast::Declaration* declaration) {
  typeNameResolution resolution;
  if (block == nullptr || typeName.empty() || typeName == "unknown") return resolution;
  // Most spellings are plain names: no qualifiers to split off and no arguments to parse.
  const bool plain = isPlainTypeSpelling(typeName);
  // An unhandled result is not yet a failure. It also covers spellings that have qualifiers but no
  // arguments, which go on to the lookups below.
  if (!plain) {
    if (auto [parameterized, handled] = resolveParameterizedTypeName(block, typeName, declaration); handled) {
      return parameterized;
    }
  }
  ast::Resolution found = block->ResolveName(typeName);
  // A template named without arguments is not a type. It returns without awaitsImport, because the
  // name has already been found and the arguments are what is lacking.
  if (!TemplateParameters(found.Declaration).empty()) return resolution;
  if (found.Symbol && found.Symbol->EntryKind() == ast::EntryKind::DataType && !IsUnknown(found.Symbol->DataType())) {
    // Taken before the symbol is moved into the result. After that move found.Symbol must not be
    // read, yet the type is still needed for the checks that follow.
    const TypeDescriptor* type = found.Symbol->DataType();
    // The block makes pointer symbols for qualified names on lookup, so a pointer to a device
    // tensor is found here rather than built below; it is refused all the same.
    if (!plain && !ast::SplitTypeNameQualifiers(typeName).first.empty() && type->Kind() == DataTypeKind::Pointer &&
        ostel::typesystem::IsDeviceTensorType(
            static_cast<const ostel::typesystem::PointerTypeDescriptor*>(type)->ValueType())) {
      appendError(kDeviceTensorOutsideLocals, declaration != nullptr ? declaration->Index() : 0, {typeName});
      return resolution;
    }
    resolution.declaration = found.Declaration;
    // The search's own handle: one atomic count update fewer than a copy.
    resolution.symbol = std::move(found.Symbol);
    resolution.resolved = true;
    resolution.directNestedPointer = isDirectNestedPointerType(type);
    // Lets markResolvedTypeDeclarationsUsed reuse the declaration found here instead of looking
    // the name up again.
    resolution.plainLookup = plain;
    if (declaration != nullptr && ostel::typesystem::IsDeviceTensorType(type)) {
      // The name stays resolved even when an error is added, so the misuse is reported as such and
      // not as an unknown type. Parameters, functions and return variables count as signature.
      // Other variables pass without an error, and every remaining kind of declaration is refused
      // as outside locals.
      switch (declaration->Kind()) {
        case NodeKind::ParameterDeclaration:
        case NodeKind::FunctionDeclaration:
          appendError(kDeviceTensorInSignature, declaration->Index(), {declaration->IdentifierName()});
          break;
        case NodeKind::VariableDeclaration: {
          auto kind = static_cast<ast::VariableDeclaration*>(declaration)->VariableKind();
          if (Any(kind & ast::VariableKind::Return)) {
            appendError(kDeviceTensorInSignature, declaration->Index(), {declaration->IdentifierName()});
          }
          break;
        }
        default:
          appendError(kDeviceTensorOutsideLocals, declaration->Index(), {declaration->IdentifierName()});
          break;
      }
    }
    // A symbol found for a qualified spelling can come without a declaration. The use is then
    // credited to the type behind the qualifiers: "als.T" marks the declaration of "T".
    if (declaration != nullptr && found.Declaration == nullptr && !plain) {
      auto [qualifiers, rest] = ast::SplitTypeNameQualifiers(typeName);
      if (!qualifiers.empty()) {
        if (auto* origin = block->ResolveName(rest).Declaration) origin->AddDeclarationUsage(declaration);
      }
    }
    return resolution;
  }
  // A plain spelling gets empty qualifiers without being split, which skips the recursion below.
  auto [qualifiers, rest] = plain ? std::pair<std::string, std::string>{} : ast::SplitTypeNameQualifiers(typeName);
  if (!qualifiers.empty() && !rest.empty()) {
    typeNameResolution inner = resolveDeclarationTypeName(block, rest, declaration);
    if (inner.resolved) {
      const TypeDescriptor* valueType = inner.symbol->DataType();
      if (ostel::typesystem::IsDeviceTensorType(valueType)) {
        appendError(kDeviceTensorOutsideLocals, declaration != nullptr ? declaration->Index() : 0, {typeName});
        return resolution;
      }
      // The result for a built pointer carries no declaration, so the use of the pointed-to type
      // has to be recorded here, while the inner resolution is still at hand.
      if (declaration != nullptr && inner.declaration != nullptr) inner.declaration->AddDeclarationUsage(declaration);
      const TypeDescriptor* pointer = nullptr;
      if (const auto* registry = RegistryOfBlock(block)) {
        pointer = ostel::typesystem::NewPointerTypeDescriptor(registry->Arena(), valueType,
                                                              PointerOrigin(qualifiers, valueType), registry->Abi());
      }
      resolution.symbol = DataTypeSymbol(typeName, ostel::typesystem::OrUnknown(pointer));
      resolution.resolved = true;
      resolution.directNestedPointer = isDirectNestedPointerType(pointer);
      return resolution;
    }
  }
  // During the shallow pass an import may still bring the name in, so the caller is told to wait.
  // In any other pass the flag stays false.
  resolution.awaitsImport = currentAnalyzerPass == kShallowPass;
  return resolution;
}

// Resolves a spelling with arguments to an instance of its template. The second member is false
// whenever no instance could be made, and the caller then continues with ordinary lookup. With
// base "Box" and one argument whose type prints as "T", the instance is named "Box__T"; under the
// qualifier "own." the symbol becomes "own.Box__T" and its type a pointer to the instance.
std::pair<typeNameResolution, bool> staticAnalysis::resolveParameterizedTypeName(ast::Block* block,
                                                                                 const std::string& typeName,
                                                                                 ast::Declaration* declaration) {
  const std::pair<typeNameResolution, bool> unhandled{typeNameResolution{}, false};
  auto [qualifiers, rest] = ast::SplitTypeNameQualifiers(typeName);
  auto [base, arguments, parameterized] = ast::ParseParameterizedTypeName(rest);
  if (!parameterized) return unhandled;
  ast::Resolution found = block->ResolveName(base);
  if (!found.Symbol || found.Symbol->EntryKind() != ast::EntryKind::DataType || found.Declaration == nullptr ||
      found.Declaration->Kind() != NodeKind::DataTypeDeclaration) {
    return unhandled;
  }
  auto* generic = static_cast<ast::DataTypeDeclaration*>(found.Declaration);
  const auto parameters = generic->TypeParameters();
  // A wrong argument count is left unhandled without an error here. reportUnresolvedTypeName
  // repeats the comparison and words the message.
  if (parameters.empty() || parameters.size() != arguments.size()) return unhandled;
  const auto valueParameters = ast::TemplateValueParameterNames(generic);
  ostel::typesystem::TypeBindings binding;
  std::vector<const TypeDescriptor*> argumentTypes;
  std::string instanceName = base;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string name = parameters[i]->IdentifierName();
    const TypeDescriptor* bound = nullptr;
    // Value parameters take an integer or a constant, and the others take a type. Type arguments
    // go back through resolveDeclarationTypeName, so an argument that is itself a template
    // instance is built before the outer one.
    if (valueParameters.contains(name)) {
      auto [value, ok] = resolveValueArgument(block, arguments[i], declaration);
      if (!ok) return unhandled;
      bound = value;
    } else {
      typeNameResolution argument = resolveDeclarationTypeName(block, arguments[i], declaration);
      if (!argument.resolved) return unhandled;
      bound = argument.symbol->DataType();
    }
    // The binding is keyed by parameter name, while the argument list and the instance name follow
    // parameter order, so the two must be filled from the same loop step. The name uses the
    // resolved type's text and not the argument's spelling: the literal 4 and a constant that
    // evaluates to 4 yield the same instance name.
    binding[name] = bound;
    argumentTypes.push_back(bound);
    instanceName += "__" + bound->String();
  }
  const auto* registry = RegistryOfBlock(block);
  if (registry == nullptr) return unhandled;
  auto [instance, made] = ostel::typesystem::InstantiateTypeTemplate(
      registry->Arena(), generic->DataTypeDefinition(), base, instanceName, argumentTypes, binding, registry->Abi());
  if (!made) return unhandled;
  const TypeDescriptor* type = instance;
  std::string name = instanceName;
  // Qualifiers belong to the instance as a whole, so the pointer is made after instantiation and
  // the prefix goes in front of the finished name.
  if (!qualifiers.empty()) {
    type = ostel::typesystem::NewPointerTypeDescriptor(registry->Arena(), instance, PointerOrigin(qualifiers, instance),
                                                       registry->Abi());
    name = qualifiers + instanceName;
  }
  typeNameResolution resolution;
  resolution.symbol = DataTypeSymbol(name, ostel::typesystem::OrUnknown(type));
  resolution.resolved = true;
  return {resolution, true};
}

// Turns a template's value argument into a descriptor holding its number. Literal text is tried
// first, then the name of a constant. The flag is false when the argument is neither, or when the
// block has no registry to allocate from.
std::pair<const TypeDescriptor*, bool> staticAnalysis::resolveValueArgument(ast::Block* block,
                                                                            const std::string& argument,
                                                                            ast::Declaration* declaration) {
  const auto* registry = RegistryOfBlock(block);
  if (registry == nullptr) return {nullptr, false};
  std::optional<std::int64_t> value = DecimalInteger(argument);
  if (!value) {
    ast::Resolution found = block->ResolveName(argument);
    if (!found.Symbol || found.Symbol->EntryKind() != ast::EntryKind::Constant) return {nullptr, false};
    const TypeDescriptor* type = found.Symbol->DataType();
    // A constant of generic type has no number yet. Its type is passed through as the argument,
    // and this must come before the integral test below, which expects a concrete type.
    if (type != nullptr && type->Kind() == DataTypeKind::Generic) return {type, true};
    if (IsUnknown(type) || !type->IsIntegral() || found.Declaration == nullptr ||
        found.Declaration->Kind() != NodeKind::ConstantDeclaration) {
      return {nullptr, false};
    }
    auto* constant = static_cast<ast::ConstantDeclaration*>(found.Declaration);
    auto [ordinal, ok] = tryEvaluateConstantOrdinalExpressionInContext(constant->Expression());
    if (!ok) return {nullptr, false};
    // Recorded after evaluation succeeds, so a constant that cannot be evaluated is not marked as
    // used by this argument. Literals have no declaration to mark.
    if (declaration != nullptr) constant->AddDeclarationUsage(declaration);
    value = ordinal;
  }
  return {ostel::typesystem::NewValueArgumentDescriptor(registry->Arena(), *value,
                                                        DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined),
          true};
}

// A name that resolves to nothing, or to a symbol without a declaration, is passed over silently.
// Callers can therefore hand in built-in or generated type names.
void staticAnalysis::markTypeNameDeclarationUsed(ast::Block* block, const std::string& typeName,
                                                 ast::Declaration* declaration) {
  if (block == nullptr || typeName.empty()) return;
  if (auto* found = block->ResolveName(typeName).Declaration; found != nullptr && declaration != nullptr) {
    found->AddDeclarationUsage(declaration);
  }
}

// A shortcut around the type walk. If the spelling was found by plain lookup and the type prints
// exactly as it was spelled, the declaration from that lookup is the one to mark. When inserted
// equals the spelling the shortcut is not taken and the name is looked up afresh. Pointers and
// arrays always take the walk, since the types inside them need marking too.
void staticAnalysis::markResolvedTypeDeclarationsUsed(ast::Block* block, const TypeDescriptor* type,
                                                      const std::string& spelling,
                                                      const typeNameResolution& resolution,
                                                      const std::string& inserted, ast::Declaration* declaration) {
  if (block != nullptr && type != nullptr && resolution.plainLookup && isPlainTypeSpelling(spelling) &&
      inserted != spelling) {
    switch (type->Kind()) {
      case DataTypeKind::Pointer:
      case DataTypeKind::DynamicArray:
      case DataTypeKind::Array:
        break;
      default:
        if (type->String() == spelling) {
          if (resolution.declaration != nullptr && declaration != nullptr) {
            resolution.declaration->AddDeclarationUsage(declaration);
          }
          return;
        }
        break;
    }
  }
  markReferencedTypeDeclarationsUsed(block, type, declaration);
}

// Follows the chain of value and element types, marking array names on the way and the final type
// by its printed name. For a pointer to an array of T, the pointer adds nothing itself, then the
// array's name is marked, then T. A null inner type ends the walk, and the step limit ends it on a
// chain that never reaches a final type.
void staticAnalysis::markReferencedTypeDeclarationsUsed(ast::Block* block, const TypeDescriptor* type,
                                                        ast::Declaration* declaration) {
  // Pointers and arrays nest; the walk follows them without recursion.
  for (int steps = 0; block != nullptr && type != nullptr && steps < 4096; ++steps) {
    switch (type->Kind()) {
      case DataTypeKind::Pointer:
        type = static_cast<const ostel::typesystem::PointerTypeDescriptor*>(type)->ValueType();
        continue;
      case DataTypeKind::DynamicArray: {
        const auto* array = static_cast<const ostel::typesystem::DynamicArrayTypeDescriptor*>(type);
        markTypeNameDeclarationUsed(block, array->ArrayName(), declaration);
        type = array->ElementType();
        continue;
      }
      case DataTypeKind::Array: {
        const auto* array = static_cast<const ostel::typesystem::ArrayTypeDescriptor*>(type);
        markTypeNameDeclarationUsed(block, array->ArrayName(), declaration);
        type = array->ElementType();
        continue;
      }
      default:
        markTypeNameDeclarationUsed(block, type->String(), declaration);
        return;
    }
  }
}

// Picks the most specific message for a type name that has already failed to resolve, and uses the
// fallback when none fits. Call it just for failed names: the checks assume failure, and would
// report a valid constant given to a value parameter as a misfit.
void staticAnalysis::reportUnresolvedTypeName(ast::Block* block, const std::string& typeName, std::int64_t index,
                                              Failure fallback, DiagnosticValues arguments) {
  auto [qualifiers, rest] = ast::SplitTypeNameQualifiers(typeName);
  auto [base, values, parameterized] = ast::ParseParameterizedTypeName(rest);
  if (block != nullptr && !parameterized) {
    ast::Resolution found = block->ResolveName(rest);
    if (!TemplateParameters(found.Declaration).empty()) {
      appendError(kTemplateNeedsArguments, index, {rest, rest});
      return;
    }
  }
  if (block != nullptr && parameterized) {
    ast::Resolution found = block->ResolveName(base);
    if (found.Symbol && found.Symbol->EntryKind() == ast::EntryKind::DataType && found.Declaration != nullptr &&
        found.Declaration->Kind() == NodeKind::DataTypeDeclaration) {
      auto* generic = static_cast<ast::DataTypeDeclaration*>(found.Declaration);
      const auto parameters = generic->TypeParameters();
      const auto valueParameters = ast::TemplateValueParameterNames(generic);
      // Types without parameters are excluded here so that they reach the "not generic" message
      // below. A template with two parameters given one argument reports its name, 2 and 1.
      if (!parameters.empty() && parameters.size() != values.size()) {
        appendError(kTemplateArgumentCount, index,
                    {base, static_cast<std::int64_t>(parameters.size()), static_cast<std::int64_t>(values.size())});
        return;
      }
      if (parameters.empty()) {
        appendError(kNotAGenericType, index, {base, base});
        return;
      }
      // Template definitions that are not arrays have no dimensions to check and go straight on to
      // the arguments.
      if (const auto* array = dynamic_cast<const ostel::typesystem::ArrayTypeDescriptor*>(generic->DataTypeDefinition())) {
        for (const auto& dimension : array->Dimensions()) {
          if (static_cast<std::int64_t>(dimension.ValueSourceRole) == 3) {
            appendError(kTemplateComputedDimension, index, {base});
            return;
          }
        }
      }
      // Reports the first argument of the wrong sort: an integer where a type is expected, or a
      // type or other known symbol where a value is expected. A name that is not found at all is
      // no misfit, so it ends in the fallback message.
      for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string name = parameters[i]->IdentifierName();
        const bool integer = DecimalInteger(values[i]).has_value();
        bool misfit = false;
        if (!valueParameters.contains(name)) {
          misfit = integer;
        } else if (!integer) {
          // The null declaration makes this a probe: a type found here is not recorded as used by
          // anything.
          misfit = resolveDeclarationTypeName(block, values[i], nullptr).resolved ||
                   static_cast<bool>(block->SearchSymbol(values[i]));
        }
        if (misfit) {
          appendError(kTemplateArgumentMisfit, index, {values[i], name, base});
          return;
        }
      }
    }
  }
  appendError(fallback, index, std::move(arguments));
}

// Makes sure the block has a data-type symbol under the imported declaration's flat type name. A
// missing symbol is added, an equal one is shared, and anything else is reported and returns
// false, leaving the existing symbol untouched.
bool staticAnalysis::ensureImportDeclarationDataTypeSymbol(ast::Block* block, ast::Declaration* imported,
                                                           const std::string& namespaceName, std::int64_t index) {
  const std::string flatName = imported->DataTypeName();
  const TypeDescriptor* type = imported->DataType();
  auto invalid = [&] {
    appendError(kImportedDeclarationInvalidType, index, {namespaceName, imported->IdentifierName(), flatName});
    return false;
  };
  if (flatName.empty() || flatName == "unknown" || IsUnknown(type)) return invalid();
  ast::SymbolRef existing = block->SearchSymbol(flatName);
  if (!existing) {
    block->AddSymbol(flatName, DataTypeSymbol(flatName, type, flatName));
    return true;
  }
  // The name may already belong to something that is not a data type, or to a type still unknown.
  // There is then nothing to compare with, so the import is reported as invalid and not as a
  // conflict.
  if (IsUnknown(existing->DataType()) || existing->EntryKind() != ast::EntryKind::DataType) return invalid();
  // Several imported declarations may use the same type; after the first has added the symbol, the
  // rest end here.
  if (existing->DataType()->Equal(type)) return true;
  using ostel::typesystem::kCurrentFingerprintVersion;
  // Both fingerprints are taken at the same version, so a difference between them comes from the
  // types. The imported type's fingerprint is given first and the existing one second.
  appendError(kImportedNameTypeConflict, index,
              {namespaceName, imported->IdentifierName(), flatName,
               ostel::typesystem::TypeFingerprint(type, kCurrentFingerprintVersion),
               ostel::typesystem::TypeFingerprint(existing->DataType(), kCurrentFingerprintVersion)});
  return false;
}

}  // namespace vorn::analyzer
