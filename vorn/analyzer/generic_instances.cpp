// Generic calls: the binding of a template's type and value parameters is inferred from the
// call's arguments (or taken from the type arguments it writes), checked against the
// constraints, and the call is typed, renamed to its instance and files a request for it. After
// the deep pass a work list clones each requested instance into the root block and analyses the
// clone with one shallow and one deep analysis; an instance that requests another is taken on
// the next turn.
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::NodeKind;
using ts::DataTypeCapability;
using ts::DataTypeKind;

namespace {


struct weakBinding {
  ts::TypeArgumentBinding Binding;
  std::size_t Position = 0;
};

// The capability names of the set bits, in ascending bit order, joined by "|".
std::string CapabilityNames(DataTypeCapability bits) { return ts::String(bits); }

// The template's own name: an array type named for an instance is cut at its first "__".
std::string TemplateNameOf(const std::string& arrayName) { return arrayName.substr(0, arrayName.find("__")); }

bool SizedByValueExpression(const TypeDescriptor* type) {
  const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type);
  if (array == nullptr || !IsKind(type, DataTypeKind::Array)) return false;
  for (const auto& dimension : array->Dimensions()) {
    if (dimension.ValueSourceRole == ts::ValueSourceRole::Expression) return true;
  }
  return false;
}

// Also true for a template's placeholder whose spelling names the parameter.
bool MentionsParameter(const TypeDescriptor* type, const std::string& name) {
  if (type == nullptr) return false;
  if (ts::MentionsGenericParameter(type, name)) return true;
  const auto* generic = ts::AsInterface<ts::GenericTypeDescriptor>(type);
  if (generic == nullptr) return false;
  std::set<std::string> mentioned;
  ast::collectTypeNameBaseIdentifiers(generic->ParameterName(), mentioned);
  return mentioned.contains(name);
}

std::string ArgumentName(ast::Expression* argument) {
  if (argument != nullptr && argument->Kind() == NodeKind::IdentifierUse) {
    return static_cast<ast::IdentifierUse*>(argument)->IdentifierName();
  }
  return argument != nullptr ? argument->String() : "";
}

// The library whose template the function is (its graft namespace, or the provenance naming
// another unit), or the empty text for a template of the unit's own.
std::string LibraryOfTemplate(const ast::FunctionDeclaration* function, const std::string& unitName) {
  if (!function->GraftNamespace().empty()) return function->GraftNamespace();
  const std::string provenance = function->Provenance();
  return provenance != unitName ? provenance : std::string();
}

// A routine grafted from the math library, whose tracked and device forms the verb checks claim.
bool GraftedFromMath(const ast::FunctionDeclaration* function) {
  return function->GraftNamespace() == "math" || function->Provenance() == "math";
}

}  // namespace

bool isGenericTemplateFunction(const ast::Declaration* declaration) {
  if (declaration == nullptr || declaration->Kind() != NodeKind::FunctionDeclaration) return false;
  const auto* function = static_cast<const ast::FunctionDeclaration*>(declaration);
  if ((function->FunctionKind() & ast::FunctionKind::GenericInstantiation) != ast::FunctionKind::None) return false;
  return ast::HasTypeParameters(function);
}

instantiationRegistry& staticAnalysis::instantiationRegistryOf() {
  return sharedInstantiations != nullptr ? *sharedInstantiations : instantiations;
}

std::string instantiationRegistry::request(ast::FunctionDeclaration* function, const ts::TypeBindings& binding) {
  std::string name = ast::InstantiatedFunctionName(function, binding);
  if (!requested.insert(name).second) return name;
  templates[name] = function;
  pending.push_back({function, binding});
  return name;
}

std::string staticAnalysis::requestInstance(ast::IdentifierUse* use, ast::FunctionDeclaration* function,
                                            const ts::TypeBindings& binding) {
  instantiationRegistry& registry = instantiationRegistryOf();
  std::string name = registry.request(function, binding);
  const std::string library = LibraryOfTemplate(function, outputCompilationName);
  if (library.empty() || registry.libraryOrigins.contains(name)) return name;
  libraryInstanceOrigin origin;
  origin.Description = library + "." + function->IdentifierName() + "[";
  bool first = true;
  for (ast::GenericDeclaration* parameter : ast::EffectiveTypeParametersOf(function)) {
    auto bound = binding.find(parameter->IdentifierName());
    if (bound == binding.end() || bound->second == nullptr) continue;
    origin.Description += (first ? "" : ", ") + bound->second->String();
    first = false;
  }
  origin.Description += "]";
  // Asked for by another library instance: shown where that one is.
  if (libraryInstance != nullptr) {
    origin.At = libraryInstance->At;
    origin.Description += ", made for " + libraryInstance->Description;
  } else {
    origin.At = use->Index();
  }
  origin.Supplement = function->SupplementIdentifier();
  registry.libraryOrigins.emplace(name, std::move(origin));
  return name;
}

bool staticAnalysis::claimVerbCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function) {
  if (!GraftedFromMath(function)) return false;
  const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType());
  return claimTrackedVerbCall(use, function, type) || claimDeviceVerbCall(use, function);
}

const TypeDescriptor* staticAnalysis::growableTensorOfSpelling(ts::TypeArena& types, const ts::AbiPtr& abi,
                                                              const std::string& text) {
  // The unit holds the growable tensors it spells; a template's own ("vector of T") bound to an
  // element the unit never spelled so still names one (a recorded verb over static operands
  // answers its instance's dynamic result without the program ever naming that type).
  auto [base, arguments, parameterized] = ast::ParseParameterizedTypeName(text);
  if (!parameterized || arguments.size() != 1 || (base != "vector" && base != "matrix")) return ts::UnknownType();
  typeNameResolution element = resolveDeclarationTypeName(abstractSyntax, arguments[0], nullptr);
  if (!element.resolved) return ts::UnknownType();
  const TypeDescriptor* elementType = element.symbol->DataType();
  if (!isSupportedTensorElementType(globalRegistry->TypeRegistry(), elementType)) return ts::UnknownType();
  const auto origin = ts::DataTypeOrigin::Vorn | ts::DataTypeOrigin::UserDefined;
  if (base == "matrix") return ts::NewDynamicMatrixTypeDescriptor(types, text, elementType, origin, abi);
  return ts::NewDynamicVectorTypeDescriptor(types, text, elementType, origin, abi);
}

const ts::FunctionTypeDescriptor* staticAnalysis::instantiateFunctionType(ast::FunctionDeclaration* function,
                                                                         const ts::FunctionTypeDescriptor* type,
                                                                         const ts::TypeBindings& binding) {
  ts::TypeRegistry* registry = globalRegistry->TypeRegistry();
  ts::TypeArena& types = registry->Arena();
  ast::TypeNameBinding spelled;
  for (const auto& [name, bound] : binding) {
    if (bound != nullptr) spelled[name] = bound->String();
  }
  auto substitute = [&](const TypeDescriptor* t) -> const TypeDescriptor* {
    if (t == nullptr) return nullptr;
    // A template's spelling over its parameters names, once bound, a type of the unit (a generic
    // record's instance, a vector of the bound element); one that names none stays unjudged.
    if (const auto* generic = ts::AsInterface<ts::GenericTypeDescriptor>(t);
        generic != nullptr && generic->ParameterName().find_first_of(" .[(") != std::string::npos) {
      const std::string text = ast::substituteTypeName(generic->ParameterName(), &spelled);
      typeNameResolution resolution = resolveDeclarationTypeName(abstractSyntax, text, nullptr);
      if (resolution.resolved) return resolution.symbol->DataType();
      return growableTensorOfSpelling(types, registry->Abi(), text);
    }
    const TypeDescriptor* result = ts::SubstituteTypeArguments(types, t, binding);
    return result != nullptr ? result : ts::UnknownType();
  };
  ts::FunctionParameters parameters;
  for (const ts::FunctionParameter* parameter : type->Parameters()) {
    parameters.push_back(ts::NewFunctionParameter(types, substitute(parameter->Type), parameter->Mode));
  }
  const TypeDescriptor* result = substitute(type->ReturnType());
  const TypeDescriptor* domain = substitute(type->FailsDomain());
  if (domain != nullptr && ts::IsNoneDomain(domain)) domain = nullptr;
  const ast::Block* body = function->Block();
  const auto* bodyRegistry = body != nullptr ? body->TypeRegistry() : nullptr;
  const ts::AbiPtr& abi = bodyRegistry != nullptr ? bodyRegistry->Abi() : registry->Abi();
  const auto origin = ts::DataTypeOrigin::Vorn | ts::DataTypeOrigin::UserDefined;
  if (type->IsGenerator()) return ts::NewGeneratorTypeDescriptor(types, parameters, result, domain, origin, abi);
  if (type->IsTask()) return ts::NewTaskTypeDescriptor(types, parameters, domain, origin, abi);
  if (domain != nullptr) {
    return ts::NewFailingFunctionTypeDescriptor(types, parameters, result, type->IsVariadic(), domain, origin, abi);
  }
  return ts::NewFunctionTypeDescriptor(types, parameters, result, type->IsVariadic(), origin, abi);
}

void staticAnalysis::analyzeGenericFunctionCall(ast::IdentifierUse* use, ast::FunctionDeclaration* function) {
  use->SetInstantiatedReturnType(ts::UnknownType());
  visitCallArguments(use);
  const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType());
  if (type == nullptr || type->IsUnknown() || claimVerbCall(use, function)) return;
  const std::string name = use->IdentifierName();
  const std::int64_t at = use->Index();
  const auto& arguments = use->Arguments();
  const auto& parameters = type->Parameters();
  if (parameters.size() != arguments.size()) {
    appendError(kArgumentCount, at,
                {name, static_cast<std::int64_t>(parameters.size()), static_cast<std::int64_t>(arguments.size())});
    return;
  }
  ts::TypeArena& types = globalRegistry->TypeRegistry()->Arena();
  const auto effective = ast::EffectiveTypeParametersOf(function);
  ts::TypeBindings binding;
  std::map<std::string, DataTypeCapability> constraints;
  for (ast::GenericDeclaration* parameter : effective) {
    const auto* generic = ts::AsInterface<ts::GenericTypeDescriptor>(parameter->DataType());
    if (parameter->Symbol() && generic != nullptr) constraints[parameter->IdentifierName()] |= generic->Constraint();
  }

  ast::Block* block = use->CurrentBlock() != nullptr ? use->CurrentBlock() : abstractSyntax;
  const auto& written = use->TypeArgumentNames();
  if (!written.empty()) {
    if (written.size() != effective.size()) {
      appendError(kTypeArgumentCount, at,
                  {name, static_cast<std::int64_t>(written.size()), function->IdentifierName(),
                   static_cast<std::int64_t>(effective.size())});
      return;
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
      ast::GenericDeclaration* parameter = effective[i];
      const TypeDescriptor* bound = nullptr;
      if (parameter->IsValueParameter()) {
        auto [value, ok] = resolveValueArgument(block, written[i], nullptr);
        if (!ok) {
          // A type name in a value parameter's place is a misfit rather than a missing name.
          if (resolveDeclarationTypeName(block, written[i], nullptr).resolved) {
            appendError(kTemplateArgumentMisfit, at, {written[i], parameter->IdentifierName(), name});
          } else {
            appendError(kTypeArgumentNamesNoType, at, {written[i], parameter->IdentifierName(), name});
          }
          return;
        }
        if (ast::ScopeOwner* owner = ast::searchScopeOwner(use)) {
          if (ast::Declaration* named = owner->SearchDeclarationByName(written[i])) named->AddExpressionUsage(use);
        }
        bound = value;
      } else {
        typeNameResolution resolution = resolveDeclarationTypeName(block, written[i], nullptr);
        if (!resolution.resolved) {
          auto [value, isValue] = resolveValueArgument(block, written[i], nullptr);
          if (isValue) {
            bound = value;
          } else {
            appendError(kTypeArgumentNamesNoType, at, {written[i], parameter->IdentifierName(), name});
            return;
          }
        } else {
          bound = resolution.symbol->DataType();
        }
      }
      binding[parameter->IdentifierName()] = bound;
    }
  }

  std::vector<weakBinding> weak;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const TypeDescriptor* pattern = parameters[i]->Type;
    ast::Expression* argument = arguments[i];
    if (SizedByValueExpression(pattern)) {
      appendError(kTemplateComputedDimension, at,
                  {TemplateNameOf(ts::AsInterface<ts::ArrayTypeDescriptor>(pattern)->ArrayName())});
      return;
    }
    const TypeDescriptor* concrete = argument != nullptr ? argument->DataType() : nullptr;
    if (pattern == nullptr || IsUnknown(concrete)) continue;
    for (const ts::TypeArgumentBinding& found : inferredBindings(block, effective, pattern, concrete)) {
      constraints[found.ParameterName] |= found.Constraint;
      if (argument->IsConstant() && concrete->IsIntegral()) {
        weak.push_back({found, i});
        continue;
      }
      auto held = binding.find(found.ParameterName);
      if (held != binding.end() && !held->second->Equal(found.Concrete)) {
        appendError(kTypeParameterInferredTwice, argument->Index(), {found.ParameterName, held->second, found.Concrete});
        return;
      }
      binding[found.ParameterName] = found.Concrete;
    }
  }
  if (const TypeDescriptor* expected = use->ExpectedResultType(); !IsUnknown(expected) && type->ReturnType() != nullptr) {
    for (const ts::TypeArgumentBinding& found : ts::MatchTypeArguments(types, type->ReturnType(), expected)) {
      binding.try_emplace(found.ParameterName, found.Concrete);
    }
  }
  for (const weakBinding& entry : weak) {
    const std::string& parameter = entry.Binding.ParameterName;
    const TypeDescriptor* candidate = entry.Binding.Concrete;
    auto held = binding.find(parameter);
    if (held == binding.end()) {
      binding[parameter] = candidate;
      continue;
    }
    const TypeDescriptor* bound = held->second;
    if (bound->Equal(candidate) || bound->IsIntegral() || ts::ResolveCommonOrdinalType(bound, candidate).second ||
        ts::CanImplicitlyPromote(candidate, bound)) {
      continue;
    }
    appendError(kTypeParameterInferredTwice, arguments[entry.Position]->Index(), {parameter, bound, candidate});
    return;
  }

  for (ast::GenericDeclaration* parameter : effective) {
    const std::string& parameterName = parameter->IdentifierName();
    auto bound = binding.find(parameterName);
    if (bound == binding.end() || bound->second == nullptr) {
      reportUnboundTypeParameter(use, parameterName, parameters);
      return;
    }
    const TypeDescriptor* type = bound->second;
    const bool valueArgument = IsKind(type, DataTypeKind::ValueArgument);
    if (parameter->IsValueParameter() ? !(valueArgument || type->IsGeneric()) : valueArgument) {
      appendError(kTemplateArgumentMisfit, at, {type, parameterName, name});
      return;
    }
    if (parameter->IsValueParameter()) continue;
    const DataTypeCapability required = constraints[parameterName];
    if (!type->HasAllCapabilities(required)) {
      appendError(kTypeArgumentConstraint, at, {type, parameterName, CapabilityNames(required)});
      return;
    }
  }

  const ts::FunctionTypeDescriptor* instance = instantiateFunctionType(function, type, binding);
  checkCallArguments(use, instance, name);
  for (const auto& [parameterName, bound] : binding) {
    if (bound != nullptr && bound->IsGeneric()) {
      // A template forwarding its own parameters: the instances of the caller carry the check.
      use->SetInstantiatedReturnType(instance->ReturnType());
      return;
    }
  }
  if (!enforceCallSitePositionContracts(use, instance, name)) return;
  enforceFailureConsumption(use, instance, name);
  const std::string instanceName = requestInstance(use, function, binding);
  use->SetIdentifierName(instanceName);
  use->SetInstantiatedReturnType(instance->ReturnType());
}

std::vector<ts::TypeArgumentBinding> staticAnalysis::inferredBindings(ast::Block* block,
                                                                    const std::vector<ast::GenericDeclaration*>& effective,
                                                                    const TypeDescriptor* pattern,
                                                                    const TypeDescriptor* concrete) {
  std::set<std::string> names;
  for (ast::GenericDeclaration* parameter : effective) names.insert(parameter->IdentifierName());
  std::vector<ts::TypeArgumentBinding> bindings;
  for (ts::TypeArgumentBinding& found : ts::MatchTypeArguments(globalRegistry->TypeRegistry()->Arena(), pattern, concrete)) {
    if (names.contains(found.ParameterName)) {
      bindings.push_back(std::move(found));
      continue;
    }
    // A template's spelling over its parameters ("ptr.Map of (K, V)") stands as one placeholder;
    // the instance it meets is named by the template and its argument texts ("Map__int64__int64").
    auto [qualifiers, rest] = ast::SplitTypeNameQualifiers(found.ParameterName);
    const TypeDescriptor* value = found.Concrete;
    for (std::size_t i = 0; i + 3 < qualifiers.size() + 1 && value != nullptr && !value->IsGeneric(); i += 4) {
      const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(value);
      value = pointer != nullptr ? pointer->ValueType() : nullptr;
    }
    auto [templateName, arguments, parameterized] = ast::ParseParameterizedTypeName(rest);
    if (value == nullptr || !parameterized) continue;
    // The built-in growable forms ("vector of T") meet a dynamic array and bind its element.
    const bool growable = templateName == "array" || templateName == "vector" || templateName == "matrix";
    if (growable && arguments.size() == 1 && IsKind(value, DataTypeKind::DynamicArray)) {
      const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(value);
      if (dynamic != nullptr && names.contains(arguments[0])) {
        bindings.push_back({arguments[0], dynamic->ElementType(), found.Constraint});
      }
      continue;
    }
    if (value->IsGeneric()) {
      // Inside a template body the argument is the caller's own spelling: its argument texts
      // name the caller's parameters.
      auto [callerQualifiers, callerRest] = ast::SplitTypeNameQualifiers(value->String());
      auto [callerTemplate, callerArguments, callerParameterized] = ast::ParseParameterizedTypeName(callerRest);
      if (!callerParameterized || callerTemplate != templateName || callerArguments.size() != arguments.size()) continue;
      // The caller's own parameters by name: grafted templates share their parameters' names.
      ast::FunctionDeclaration* caller = block != nullptr ? block->Function() : nullptr;
      std::map<std::string, const TypeDescriptor*> callerParameters;
      if (caller != nullptr) {
        for (ast::GenericDeclaration* parameter : ast::EffectiveTypeParametersOf(caller)) {
          if (parameter->Symbol()) callerParameters[parameter->IdentifierName()] = parameter->DataType();
        }
      }
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!names.contains(arguments[i])) continue;
        if (auto own = callerParameters.find(callerArguments[i]); own != callerParameters.end()) {
          bindings.push_back({arguments[i], own->second, found.Constraint});
          continue;
        }
        typeNameResolution resolution = resolveDeclarationTypeName(block, callerArguments[i], nullptr);
        if (resolution.resolved) bindings.push_back({arguments[i], resolution.symbol->DataType(), found.Constraint});
      }
      continue;
    }
    const std::string instance = value->String();
    const std::string prefix = templateName + "__";
    if (instance.compare(0, prefix.size(), prefix) != 0) continue;
    std::vector<std::string> parts;
    for (std::size_t from = prefix.size();;) {
      const std::size_t cut = instance.find("__", from);
      parts.push_back(instance.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
      if (cut == std::string::npos) break;
      from = cut + 2;
    }
    if (parts.size() != arguments.size()) continue;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (!names.contains(arguments[i])) continue;
      typeNameResolution resolution = resolveDeclarationTypeName(block, parts[i], nullptr);
      if (resolution.resolved) bindings.push_back({arguments[i], resolution.symbol->DataType(), found.Constraint});
    }
  }
  return bindings;
}

void staticAnalysis::reportUnboundTypeParameter(ast::IdentifierUse* use, const std::string& parameterName,
                                                const std::vector<const ts::FunctionParameter*>& parameters) {
  const std::string& name = use->IdentifierName();
  const std::int64_t at = use->Index();
  const auto& arguments = use->Arguments();
  // An argument whose type is unknown answers nothing; its own fault stands where it arose.
  for (std::size_t i = 0; i < arguments.size() && i < parameters.size(); ++i) {
    if (arguments[i] != nullptr && IsUnknown(arguments[i]->DataType()) &&
        MentionsParameter(parameters[i]->Type, parameterName)) {
      return;
    }
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != nullptr && IsKind(arguments[i]->DataType(), DataTypeKind::Tracked)) {
      appendError(kTrackedArgumentOutsideTape, at, {name, static_cast<std::int64_t>(i + 1), name});
      return;
    }
  }
  for (std::size_t i = 0; i < arguments.size() && i < parameters.size(); ++i) {
    const TypeDescriptor* argumentType = arguments[i] != nullptr ? arguments[i]->DataType() : nullptr;
    if (parameters[i]->Type != nullptr && parameters[i]->Type->IsPointer() && !IsUnknown(argumentType) &&
        !argumentType->IsPointer()) {
      appendError(kTypeArgumentStandsBare, at,
                  {parameterName, name, static_cast<std::int64_t>(i + 1), ArgumentName(arguments[i])});
      return;
    }
  }
  for (std::size_t i = 0; i < arguments.size() && i < parameters.size(); ++i) {
    const TypeDescriptor* argumentType = arguments[i] != nullptr ? arguments[i]->DataType() : nullptr;
    if (MentionsParameter(parameters[i]->Type, parameterName) && !IsUnknown(argumentType)) {
      appendError(kTypeArgumentShapeMismatch, at,
                  {parameterName, name, static_cast<std::int64_t>(i + 1), parameters[i]->Type, argumentType,
                   parameterName});
      return;
    }
  }
  appendError(kTypeParameterNotInferred, at, {parameterName, name, name});
}

staticAnalysis staticAnalysis::instantiationAnalysisInstance(AnalyzerPass pass) {
  staticAnalysis instance;
  instance.currentAnalyzerPass = pass;
  instance.abstractSyntax = abstractSyntax;
  instance.tokenHandler = tokenHandler;
  instance.globalRegistry = globalRegistry;
  instance.declarationResolution = declarationResolution;
  if (instance.declarationResolution == nullptr) {
    ownedResolution = std::make_shared<DeclarationResolution>();
    instance.declarationResolution = ownedResolution.get();
  }
  instance.outputBinaryKind = outputBinaryKind;
  instance.outputBinaryName = outputBinaryName;
  instance.outputCompilationKind = outputCompilationKind;
  instance.outputCompilationName = outputCompilationName;
  instance.importAttachFinal = importAttachFinal;
  instance.sharedInstantiations = &instantiationRegistryOf();
  instance.templateSources = templateSources;
  instance.optimization = optimization;
  instance.remarks = remarks;
  instance.fixedArena = fixedArena;
  instance.arena = arena;
  // A domain an instance builds is a copy made after the binary's own were numbered: it takes the
  // next id after them, once, and keeps it when the instance is visited again.
  instance.errorDomainBase = instanceErrorDomainBase;
  instance.errorDomainCount = instanceErrorDomainCount;
  instance.visitObserver = visitObserver;
  // The generators bound by value, and the specializations bound by value or by a schedule, are
  // one record over the unit and its instances.
  instance.valueBoundGenerators = valueBoundGenerators;
  instance.valueBoundSpecializations = valueBoundSpecializations;
  instance.scheduleBoundSpecializations = scheduleBoundSpecializations;
  return instance;
}

void staticAnalysis::materializeInstantiations() {
  instantiationRegistry& registry = instantiationRegistryOf();
  while (!registry.pending.empty()) {
    std::vector<instantiationRequest> turn = std::move(registry.pending);
    registry.pending.clear();
    for (const instantiationRequest& request : turn) {
      ast::FunctionDeclaration* clone =
          ast::InstantiateGenericFunction(*arena, abstractSyntax, request.Template, request.Binding);
      // The instance may bring callbacks nested in its template.
      unitCallbackState = -1;
      const std::string& graft = request.Template->GraftNamespace();
      clone->SetProvenance(!graft.empty() ? graft : request.Template->Provenance());
      auto recorded = registry.libraryOrigins.find(clone->IdentifierName());
      const libraryInstanceOrigin* origin = recorded != registry.libraryOrigins.end() ? &recorded->second : nullptr;
      ast::Block* body = clone->Block();
      bool waited = false;
      {
        staticAnalysis shallow = instantiationAnalysisInstance(kShallowPass);
        shallow.libraryInstance = origin;
        const auto declarations = body->DeclarationScope()->Declarations();
        for (ast::Declaration* declaration : declarations) {
          if (declaration->Kind() != NodeKind::ConstantDeclaration) continue;
          const auto* constant = static_cast<ast::ConstantDeclaration*>(declaration);
          if ((constant->ConstantKind() & ast::ConstantKind::System) != ast::ConstantKind::None) shallow.visit(declaration);
        }
        for (ast::Declaration* declaration : declarations) {
          if (declaration->Kind() != NodeKind::DataTypeDeclaration || declaration->Symbol()) continue;
          const auto* type = static_cast<ast::DataTypeDeclaration*>(declaration);
          if ((type->DataTypeKind() & ast::DataTypeKind::System) != ast::DataTypeKind::None) shallow.visit(declaration);
        }
        shallow.visit(clone);
        shallow.visit(body);
        instanceErrorDomainCount = shallow.errorDomainCount;
        waited = shallow.deferredImportsMade > 0;
      }
      if (waited) {
        // The unit's own declarations settled in the passes between the shallow and the deep one;
        // the instance is made after them, so it settles its own here, with imports final: a
        // signature that waited for a type of its own body resolves, and a name that still does not
        // is reported instead of reaching the deep pass unsettled.
        staticAnalysis settle = instantiationAnalysisInstance(kResolveDeferredPass);
        settle.libraryInstance = origin;
        settle.importAttachFinal = true;
        if (settle.declarationResolutionState(clone) == DeclarationResolutionState::DeferredImport) settle.visit(clone);
        settle.visit(body);
        instanceErrorDomainCount = settle.errorDomainCount;
      }
      staticAnalysis deep = instantiationAnalysisInstance(kDeepPass);
      deep.libraryInstance = origin;
      deep.visit(body);
      instanceErrorDomainCount = deep.errorDomainCount;
      // The lends of an instance body are classified with the unit's own.
      borrowSites.insert(borrowSites.end(), deep.borrowSites.begin(), deep.borrowSites.end());
    }
  }
}

}  // namespace vorn::analyzer
