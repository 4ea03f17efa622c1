#include "vorn/generator/generator.h"

#include <array>
#include <utility>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/walk.h"

namespace vorn::generator {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::typesystem::IntrinsicKind;
using ostel::typesystem::kIntrinsicKindCount;

// Programs lower to about one to eight instructions per declaration or statement (the nodes the
// refusal pass orders); the upper end is reserved.
constexpr std::size_t kInstructionsPerOrderedNode = 8;

CodeGenerationResult& CodeGenerationResult::operator+=(const CodeGenerationResult& other) {
#define VORN_GENERATOR_COUNTER_ADD(name, label) name += other.name;
  VORN_GENERATOR_COUNTERS(VORN_GENERATOR_COUNTER_ADD)
#undef VORN_GENERATOR_COUNTER_ADD
  return *this;
}

ostel::support::Json CodeGenerationResult::ExportJson() const {
  auto json = ostel::support::Json::object();
#define VORN_GENERATOR_COUNTER_JSON(name, label) json[#name] = name;
  VORN_GENERATOR_COUNTERS(VORN_GENERATOR_COUNTER_JSON)
#undef VORN_GENERATOR_COUNTER_JSON
  return json;
}

generator::generator(ast::Block* root, std::shared_ptr<ostel::token::TokenHandler> tokenHandler,
                     GeneratorOptions options)
    : abstractSyntax(root),
      tokenHandler(std::move(tokenHandler)),
      intermediateCode(qi::NewIntermediateCodeUnit()),
      arena(intermediateCode->Memory()),
      options(std::move(options)) {
  if (this->tokenHandler) this->tokenHandler->ReplaceComponent(Component::Generator, Failures());
}

std::unique_ptr<Generator> NewGenerator(ast::Block* root, std::shared_ptr<ostel::token::TokenHandler> tokenHandler,
                                        GeneratorOptions options) {
  return std::make_unique<generator>(root, std::move(tokenHandler), std::move(options));
}

Error generator::Generate() {
  const auto* registry = abstractSyntax != nullptr ? abstractSyntax->TypeRegistry() : nullptr;
  intermediateCode->Insert("main", qi::NewSymbol("main", qi::EntryKind::Function,
                                                 registry != nullptr ? registry->EntryPointFunctionType() : nullptr));
  std::vector<ast::Node*> order;
  try {
    order = refuseUnsettledDeclarations();
  } catch (UnsupportedConstruct& unsupported) {
    return std::move(unsupported.Diagnostic);
  }
  // Generation changes no name, identifier kind or scope of the analyzed tree, so each use searches
  // the scopes for its declaration once instead of at every question the lowerings ask of it.
  ast::DeclarationMemo declarations;
  // Nor does it set a type or value of an expression in place, and a parent link it changes moves
  // the lookup generation, so an operation's type computed once holds while the walk reads it.
  ast::TypeMemo types;
  symbolConfiguration configuration{intermediateCode.get(), options.BinaryName};
  if (abstractSyntax == nullptr) {
    // The walk's own refusal of an absent tree is the failure reported.
    Error walked = ast::Walk(abstractSyntax, ast::TraversalOrder::PreOrder, &configuration,
                             [](ast::Node*, const ast::WalkArgument&) {});
    return ostel::errors::NewGeneralError(Component::Generator, Failures(), Severity::Fatal, kGenerationFailed,
                                          std::move(walked));
  }
  // Configuring symbols changes no child of any node, so the pre-order the refusal pass met holds.
  for (ast::Node* node : order) configureSymbols(node, configuration);
  // Lowering makes no scope or symbol of the tree either, so the uses of a name under one scope
  // owner share one search.
  declarations.ShareSearchesByScopeOwner();
  // Room made once spares copying the stream at every doubling; room past what is written is
  // never touched.
  intermediateCode->ReserveInstructions(order.size() * kInstructionsPerOrderedNode);
  declarationSymbols.Reserve(declarationCount);
  try {
    abstractSyntax->Accept(*this);
  } catch (UnsupportedConstruct& unsupported) {
    return std::move(unsupported.Diagnostic);
  }
  return nullptr;
}

// ---- The expression stack -------------------------------------------------------------------------

static bool isTemporary(const qi::Address* address) {
  return address != nullptr && address->Variant == qi::Variant::Temporary;
}

void generator::registerTemporary(ast::Block* block, const qi::Address* address) {
  if (!isTemporary(address)) RaiseInternalError(kUnexpectedResult);
  intermediateCode->AppendTemporaryAddress(block->Id(), address);
}

void generator::storeExpressionResult(ast::Block* block, const qi::Address* address) {
  registerTemporary(block, address);
  expressionStack.push_back(address);
}

const qi::Address* generator::loadExpressionResult() {
  if (expressionStack.empty()) RaiseInternalError(kUnexpectedResult);
  const qi::Address* top = expressionStack.back();
  expressionStack.pop_back();
  if (!isTemporary(top)) RaiseInternalError(kUnexpectedResult);
  return top;
}

void generator::restoreExpressionResult(const qi::Address* address) {
  if (!isTemporary(address)) RaiseInternalError(kUnexpectedResult);
  expressionStack.push_back(address);
}

// ---- Stops ----------------------------------------------------------------------------------------

void generator::stop(const ast::Node* node, const std::string& construct) const { stop(node->Index(), construct); }

void generator::stop(std::int64_t tokenIndex, const std::string& construct) const {
  if (!tokenHandler) {
    throw UnsupportedConstruct{ostel::errors::NewGeneralError(Component::Generator, Failures(), Severity::Error,
                                                              kUnsupportedNode, nullptr, construct)};
  }
  throw UnsupportedConstruct{tokenHandler->NewErrorOnIndex(Severity::Error, kUnsupportedNode, tokenIndex, construct)};
}

// ---- The intrinsic emitter table ------------------------------------------------------------------

namespace {

// A kind whose emitter waits for its lowering stops at the call, naming the intrinsic.
template <IntrinsicKind Kind>
void stopIntrinsic(generator& g, ast::Block*, ast::IdentifierUse* use, const ostel::typesystem::FunctionTypeDescriptor*,
                   const std::vector<const qi::Address*>&) {
  g.stop(use, "intrinsic '" + ostel::typesystem::String(Kind) + "'");
}

std::array<IntrinsicEmitter, kIntrinsicKindCount>& intrinsicEmitterTable() {
  static std::array<IntrinsicEmitter, kIntrinsicKindCount> table{};
  return table;
}

void fillIntrinsicEmitterTable() {
  auto& table = intrinsicEmitterTable();
#define VORN_GENERATOR_INTRINSIC_ROW(name, text, returns)                   \
  if (IntrinsicKind::name != IntrinsicKind::None) {                         \
    table[static_cast<std::size_t>(IntrinsicKind::name)] = &stopIntrinsic<IntrinsicKind::name>; \
  }
  OSTEL_INTRINSIC_KINDS(VORN_GENERATOR_INTRINSIC_ROW)
#undef VORN_GENERATOR_INTRINSIC_ROW
  installIntrinsicEmitters(table);
}

}  // namespace

void emitIntrinsic(IntrinsicKind kind, generator& g, ast::Block* block, ast::IdentifierUse* use,
                   const ostel::typesystem::FunctionTypeDescriptor* functionType,
                   const std::vector<const qi::Address*>& arguments) {
  auto index = static_cast<std::size_t>(kind);
  IntrinsicEmitter emitter = index < intrinsicEmitterTable().size() ? intrinsicEmitterTable()[index] : nullptr;
  if (emitter == nullptr) RaiseInternalError(kNoIntrinsicEmitter, ostel::typesystem::String(kind));
  emitter(g, block, use, functionType, arguments);
}

void checkIntrinsicEmitterTable(const std::array<IntrinsicEmitter, kIntrinsicKindCount>& table) {
  for (std::int32_t k = 1; k < kIntrinsicKindCount; ++k) {
    if (table[static_cast<std::size_t>(k)] == nullptr) {
      RaiseInternalError(kNoIntrinsicEmitter, ostel::typesystem::String(static_cast<IntrinsicKind>(k)));
    }
  }
}

void BuildPackageTables() {
  static const bool built = [] {
    Failures();
    fillIntrinsicEmitterTable();
    checkIntrinsicEmitterTable(intrinsicEmitterTable());
    return true;
  }();
  (void)built;
}

}  // namespace vorn::generator
