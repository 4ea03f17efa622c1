// The type parameters of a block's gen section: each becomes a generic descriptor under a symbol
// of the block, so that the templates naming it can be built over it.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/declaration_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"

namespace vorn::analyzer {

using ostel::typesystem::DataTypeCapability;
namespace ts = ostel::typesystem;

namespace {

constexpr Failure kUnknownConstraintCapability = 5212;
constexpr Failure kStructuralConstraintCapability = 5219;
constexpr Failure kValueParameterNotIntegral = 5429;

// The capability whose display name is the word, and true.
std::pair<DataTypeCapability, bool> CapabilityNamed(const std::string& word) {
  // Each of the 64 bits is tried alone, from the lowest up, so a word can only ever name a single
  // capability. The shift is done on an unsigned 64-bit one, which keeps bit 63 well defined.
  for (int bit = 0; bit < 64; ++bit) {
    const auto capability = static_cast<DataTypeCapability>(std::uint64_t{1} << bit);
    if (ts::String(capability) == word) return {capability, true};
  }
  // None is also the value of an empty constraint, so callers must test the flag and not the
  // capability.
  return {DataTypeCapability::None, false};
}

}  // namespace

void staticAnalysis::registerBlockTypeParameters(ast::Block* block) {
  if (block == nullptr) return;
  const auto* registry = block->TypeRegistry();
  if (registry == nullptr) return;
  const bool firstPass = currentAnalyzerPass == kShallowPass;
  for (ast::GenericDeclaration* parameter : ast::TypeParametersOf(block)) {
    // A symbol marks a parameter an earlier run has already registered. A rejected parameter has
    // none, so it is examined again in each later run, and the firstPass tests below keep its
    // error from being repeated.
    if (parameter->Symbol()) continue;
    const std::string name = parameter->IdentifierName();
    const bool builtIn = !registry->BuiltInDataType(name)->IsUnknown();
    // A built-in name skips the scope lookup and leaves clash empty, which is why clash.symbol is
    // read only when builtIn is false.
    typeNameResolution clash = builtIn ? typeNameResolution{} : resolveDeclarationTypeName(block, name, parameter);
    if (builtIn || clash.resolved) {
      if (firstPass) {
        const auto kind = builtIn ? ast::EntryKind::DataType : clash.symbol->EntryKind();
        appendError(kIdentifierAlreadyDeclared, parameter->Index(), {ostel::symbols::String(kind), name});
      }
      continue;
    }
    if (parameter->IsValueParameter()) {
      const TypeDescriptor* valueType = registry->BuiltInDataType(parameter->ValueTypeName());
      if (valueType->IsUnknown() || !valueType->IsIntegral()) {
        if (firstPass) {
          appendError(kValueParameterNotIntegral, parameter->Index(), {name, parameter->ValueTypeName()});
        }
        continue;
      }
      // The generic takes over the capabilities and origin of its integral type, while the
      // Constant entry kind marks the name as a value rather than a type.
      const auto* generic =
          ts::NewGenericTypeDescriptor(registry->Arena(), name, valueType->Capabilities(), valueType->Origin());
      ast::SymbolRef symbol = ast::NewSymbol(name, ast::EntryKind::Constant, generic, ostel::errors::Component::Ast);
      block->AddSymbol(name, symbol);
      parameter->SetSymbol(symbol);
      continue;
    }
    DataTypeCapability constraint = DataTypeCapability::None;
    // A bad word is reported and dropped, but the parameter is still registered with the rest: one
    // accepted word and one unknown word give one error and a constraint of one bit. No words
    // leave None. These errors need no firstPass test, since the symbol set at the end stops a
    // second visit.
    for (const std::string& word : parameter->ConstraintWords()) {
      auto [capability, known] = CapabilityNamed(word);
      if (!known) {
        appendError(kUnknownConstraintCapability, parameter->Index(), {word, name});
      } else if (capability == DataTypeCapability::Callable || capability == DataTypeCapability::Selectable ||
                 capability == DataTypeCapability::Indexable) {
        appendError(kStructuralConstraintCapability, parameter->Index(), {word, name});
      } else {
        // Capabilities add up as bits, so a repeated word changes nothing.
        constraint = constraint | capability;
      }
    }
    const auto* generic = ts::NewGenericTypeDescriptor(registry->Arena(), name, constraint,
                                                       ts::DataTypeOrigin::Vorn | ts::DataTypeOrigin::UserDefined);
    ast::SymbolRef symbol = ast::NewSymbol(name, ast::EntryKind::DataType, generic, ostel::errors::Component::Ast);
    block->AddSymbol(name, symbol);
    parameter->SetSymbol(symbol);
  }
}

}  // namespace vorn::analyzer
