// Dispose and defer statements, and the sequence that runs whenever a routine is left: the releases
// of the open marks, the closes of open streams and stream variables, the scope drains, the task scope's drain and settlement, and the inline
// deferred statements, last deferred first.
#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/synthesis.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::TypeDescriptor;

namespace {

const TypeDescriptor* pointedType(const TypeDescriptor* type) {
  if (type == nullptr || !type->IsPointer()) return nullptr;
  const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(type);
  return pointer != nullptr ? pointer->ValueType() : nullptr;
}

}  // namespace

void generator::VisitDisposeStatement(ast::DisposeStatement* node) {
  ast::Block* block = blockOf(node);
  const std::int64_t token = node->Index();
  ast::Expression* expression = node->Expression();
  if (expression == nullptr) stopVisit(node);
  expression->Accept(*this);
  const qi::Address* cell = loadExpressionResult();
  if (const TypeDescriptor* value = pointedType(expression->DataType())) {
    // The synthesized dispose procedures dispose through their own parameter and release the
    // fields themselves.
    if (!ast::IsCompilerAuthoredParameterUse(expression)) {
      if (ast::FunctionDeclaration* release = findDisposeFieldsProcedureOf(value)) {
        intermediateCode->AppendInstruction(qi::Operation::BeginDisposeSubtree, cell, nullptr, nullptr, token);
        emitFieldsReleaseCall(block, cell, release, token);
      }
    }
    emitDescriptorsRelease(block, cell, value, token);
  }
  intermediateCode->AppendInstruction(qi::Operation::Deallocate, cell, nullptr, nullptr, token);
  // A field or element that held the pointer no longer owns a cell.
  if (expression->DataType() != nullptr && expression->DataType()->IsPointer()) {
    emitOwningSlotClear(expression, expression->DataType(), token);
  }
}

void generator::VisitBeginDisposeSubtreeStatement(ast::BeginDisposeSubtreeStatement* node) {
  if (node->Expression() == nullptr) stopVisit(node);
  node->Expression()->Accept(*this);
  intermediateCode->AppendInstruction(qi::Operation::BeginDisposeSubtree, loadExpressionResult(), nullptr, nullptr,
                                      node->Index());
}

std::string generator::deferredDisposalName(ast::DeferStatement* statement) const {
  auto* dispose = dynamic_cast<ast::DisposeStatement*>(statement->Statement());
  auto* use = dispose != nullptr ? asIdentifierUse(dispose->Expression()) : nullptr;
  if (use == nullptr || use->Declaration() == nullptr || !use->Declaration()->Symbol()) return {};
  return getIntermediateCodeNameFromAbstractSyntaxSymbol(use->Declaration()->Symbol());
}

void generator::VisitDeferStatement(ast::DeferStatement* node) {
  ast::Block* block = blockOf(node);
  const std::int64_t token = node->Index();
  auto* dispose = dynamic_cast<ast::DisposeStatement*>(node->Statement());
  // A defer owned by a function ties a cell to its region; the analyzer allows nothing else there.
  // One owned by the program does so for a dispose; any other statement is deferred as usual.
  if (node->Until() != nullptr && (dispose == nullptr || dispose->Expression() == nullptr)) stopVisit(node);
  if (node->Until() != nullptr || (node->UntilProgram() && dispose != nullptr && dispose->Expression() != nullptr)) {
    dispose->Expression()->Accept(*this);
    const qi::Address* cell = loadExpressionResult();
    const TypeDescriptor* value = pointedType(dispose->Expression()->DataType());
    if (node->Until() != nullptr) {
      if (value != nullptr) {
        const qi::Address* head = resolveDeferHeadAddress(node, node->Until(), token);
        if (emitDeferCellLayout(block, head, cell, value, token)) return;
      }
      emitActivationOwnedRegistration(node, node->Until(), cell, token);
      return;
    }
    if (value != nullptr && emitDeferProgramLayout(block, cell, value, token)) return;
    intermediateCode->AppendInstruction(qi::Operation::RegisterProgramOwned, cell, nullptr, nullptr, token);
    return;
  }
  if (collectingLibraryFinalizers && node->UntilProgram() && dispose == nullptr) {
    // A library's program-lifetime defer runs in its finalizer, at the program's exit.
    libraryFinalizerStatements.push_back(node->Statement());
    return;
  }
  if (!deferHeadName.empty()) {
    deferFragments.push_back(node);
    emitActivationMarkerRegistration(block, static_cast<std::int64_t>(deferFragments.size()), deferredDisposalName(node),
                                     token);
    return;
  }
  deferredStatements.push_back(node);
}

void generator::emitDeferredStatements(ast::Block* block, bool cancelling, std::int64_t tokenIndex) {
  // The locks of the open marks go first; the marks stay open, their statements' own exits still
  // follow in the code of the paths that do not leave.
  emitOpenMarkReleases(block, 0, tokenIndex);
  emitStreamReleases(block, tokenIndex);
  for (auto it = openScopes.rbegin(); it != openScopes.rend(); ++it) {
    emitScopeDrain(it->scope, it->headName, it->block, tokenIndex);
  }
  emitTaskScopeDrain(block, tokenIndex, cancelling);
  if (!cancelling) emitTaskScopeConsumption(block, currentConcurrentBlock(), tokenIndex, false);
  // Every exit gets its own copy of the deferred code.
  ++loweringDeferredStatements;
  for (auto it = deferredStatements.rbegin(); it != deferredStatements.rend(); ++it) {
    visitStatement((*it)->Statement());
  }
  --loweringDeferredStatements;
  emitDeferredStreamCloses(block, tokenIndex);
}

generator::deferState generator::enterDeferState() {
  deferState saved{deferHeadName, deferCellSlotName, deferFragments, deferredStatements};
  deferHeadName.clear();
  deferCellSlotName.clear();
  deferFragments.clear();
  deferredStatements.clear();
  return saved;
}

void generator::leaveDeferState(deferState saved) {
  deferHeadName = std::move(saved.headName);
  deferCellSlotName = std::move(saved.cellSlotName);
  deferFragments = std::move(saved.fragments);
  deferredStatements = std::move(saved.statements);
}

}  // namespace vorn::generator
