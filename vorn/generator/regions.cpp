// Memory regions of statements: the heads of region-owning compound statements, the resets of a
// scope's own variables, and the result region with the windows that keep a statement's own
// temporaries from piling up in it.
#include <algorithm>
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/ast/queries.h"
#include "vorn/ast/walk.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/regions.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::TypeDescriptor;

namespace {

// The runtime routines of the regions.
constexpr std::int64_t kResultHeadAddress = runtimeId(ostel::platform::RuntimeFunction::ResultHeadAddress);
constexpr std::int64_t kResultMarkPosition = runtimeId(ostel::platform::RuntimeFunction::ResultMarkPosition);
constexpr std::int64_t kResultReleaseTo = runtimeId(ostel::platform::RuntimeFunction::ResultReleaseTo);
constexpr std::int64_t kMemoryReset = runtimeId(ostel::platform::RuntimeFunction::MemoryReset);

// A region head is written at entry, read by the copies and drained at the end.
constexpr std::int64_t kRegionHeadUsage = 3;

bool isCall(const ast::IdentifierUse* use) {
  return Any(use->IdentifierKind() &
             (ast::IdentifierKind::Signature | ast::IdentifierKind::Function | ast::IdentifierKind::Procedure));
}

// Nested statements, blocks and declarations have windows and regions of their own.
bool closesSubtree(const ast::Node* node) {
  const auto family = node->Family();
  return family == ast::NodeCategory::Statement || family == ast::NodeCategory::Block ||
         family == ast::NodeCategory::Declaration;
}

// The walk's stack, kept from one walk to the next: the walk runs for nearly every statement. A
// predicate that walks again gets a stack of its own.
struct subtreeWalkLists {
  std::vector<ast::Node*> pending;
  bool busy = false;
};

// Whether the predicate holds for the node or for a node below it, not looking into nested
// statements, blocks or declarations below the root. An explicit stack keeps deep expressions off
// the machine stack.
template <class Predicate>
bool anyInSubtree(ast::Node* root, Predicate&& holds) {
  thread_local subtreeWalkLists kept;
  subtreeWalkLists own;
  subtreeWalkLists& lists = kept.busy ? own : kept;
  struct release {
    subtreeWalkLists& lists;
    ~release() {
      lists.busy = false;
      lists.pending.clear();
    }
  } releasing{lists};
  lists.busy = true;
  std::vector<ast::Node*>& pending = lists.pending;
  pending.push_back(root);
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node != root && closesSubtree(node)) continue;
    if (holds(node)) return true;
    // The leaves met most, literals and uses, are read here without the virtual children call:
    // a literal has none, and a use's are its arguments.
    const std::size_t first = pending.size();
    switch (node->Kind()) {
      case ast::NodeKind::LiteralUse:
        continue;
      case ast::NodeKind::IdentifierUse: {
        // Most uses have no arguments, and a range insert costs a call even for none.
        const auto& arguments = static_cast<ast::IdentifierUse*>(node)->Arguments();
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) pending.push_back(*it);
        continue;
      }
      default:
        break;
    }
    // The other children go straight onto the stack, turned round in place.
    node->AppendChildren(pending);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
  }
  return false;
}

bool isResultVariable(const ast::Declaration* declaration) {
  if (declaration == nullptr || declaration->Kind() != ast::NodeKind::VariableDeclaration) return false;
  const auto* variable = static_cast<const ast::VariableDeclaration*>(declaration);
  return Any(variable->VariableKind() & ast::VariableKind::Return);
}

}  // namespace

bool typeOwnsRegionBytes(const TypeDescriptor* type) {
  return type != nullptr && (ostel::typesystem::CarriesHeapStorage(type) || ostel::typesystem::CarriesStringStorage(type));
}

ast::VariableDeclaration* resultVariableRootOf(ast::Expression* expression) {
  std::vector<ast::Node*> pending{expression};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (auto* use = asIdentifierUse(node)) {
      ast::Declaration* declaration = use->Declaration();
      if (isResultVariable(declaration)) return static_cast<ast::VariableDeclaration*>(declaration);
      continue;
    }
    if (node->Family() != ast::NodeCategory::Expression && node != expression) continue;
    auto children = node->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return nullptr;
}

bool isStringMaterializationSite(const ast::Node* node) {
  // Asked of every node of every statement: the kind answers for nearly all of them at once.
  if (node == nullptr) return false;
  if (node->Kind() != ast::NodeKind::ArithmeticOperation && node->Kind() != ast::NodeKind::IdentifierUse) return false;
  if (node->Kind() == ast::NodeKind::ArithmeticOperation) {
    const auto* arithmetic = static_cast<const ast::ArithmeticOperation*>(node);
    auto isStringAddition = [](const ast::ArithmeticOperation* operation) {
      if (operation->Operands().size() != 2 || operation->Operator() != ast::ArithmeticOperator::Addition) return false;
      const TypeDescriptor* type = operation->DataType();
      return type != nullptr && type->IsBuiltInString();
    };
    if (!isStringAddition(arithmetic)) return false;
    // Only the outermost addition of a concatenation chain builds the string.
    const ast::Node* parent = arithmetic->Parent();
    return parent == nullptr || parent->Kind() != ast::NodeKind::ArithmeticOperation ||
           !isStringAddition(static_cast<const ast::ArithmeticOperation*>(parent));
  }
  const auto* use = static_cast<const ast::IdentifierUse*>(node);
  if (!isCall(use)) return false;
  const auto* signature = asSignatureDeclaration(use->Declaration());
  if (signature == nullptr) return false;
  const auto* type = asFunctionType(signature->DataType());
  return type != nullptr && type->IntrinsicKind() == ostel::typesystem::IntrinsicKind::ToString;
}

// Whether a call passes an argument whose value is copied into the result region: a heap-carrying
// aggregate by value, or a read-only dynamic array whose root demands a borrow snapshot.
bool callClonesHeapAggregateArgument(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  const auto* type = declaration != nullptr
                         ? asFunctionType(declaration->DataType())
                         : nullptr;
  if (type == nullptr) return false;
  const auto& parameters = type->Parameters();
  const auto& arguments = use->Arguments();
  for (std::size_t i = 0; i < arguments.size() && i < parameters.size(); ++i) {
    if (arguments[i] == nullptr || arguments[i]->Kind() == ast::NodeKind::AllocationExpression) continue;
    const TypeDescriptor* parameterType = parameters[i]->Type;
    const auto mode = calleeParameterPassingMode(declaration, type, static_cast<std::int64_t>(i));
    if (mode == ast::ParameterPassingMode::ByConstantValue || mode == ast::ParameterPassingMode::ByConstantAddress) {
      if (parameterType->Kind() == ostel::typesystem::DataTypeKind::DynamicArray &&
          argumentBorrowSnapshotDemanded(arguments[i])) {
        return true;
      }
    } else if (ostel::typesystem::CarriesHeapStorage(parameterType) &&
               parameterType->Kind() != ostel::typesystem::DataTypeKind::DynamicArray) {
      return true;
    }
  }
  return false;
}

bool anyNodeInSubtree(ast::Node* root, const std::function<bool(ast::Node*)>& holds) {
  return anyInSubtree(root, holds);
}

bool argumentBorrowSnapshotDemanded(ast::Expression* expression) {
  auto [path, found] = ast::CollectExpressionAccessPath(expression);
  if (!found || path.Base == nullptr) return false;
  auto [use, rooted] = ast::rootIdentifierUse(path.Base);
  return rooted && use != nullptr && use->BorrowSnapshotDemanded();
}

// A dynamic tensor that an operation or an intrinsic makes is sized in the statement's result
// region, for the statement's window to release.
static bool isDynamicTensorValue(ast::Node* node) {
  const auto* expression = static_cast<ast::Expression*>(node);
  const ostel::typesystem::TypeDescriptor* type = expression->DataType();
  if (type != nullptr && type->Kind() == ostel::typesystem::DataTypeKind::Tracked) {
    type = static_cast<const ostel::typesystem::TrackedTypeDescriptor*>(type)->InnerType();
  }
  return type != nullptr && type->Kind() == ostel::typesystem::DataTypeKind::DynamicArray &&
         ostel::typesystem::IsTensorType(type);
}

bool subtreeYieldsResultRegionValue(ast::Node* root) {
  return anyInSubtree(root, [](ast::Node* node) {
    // Asked of every node of nearly every statement: only uses and arithmetic can answer.
    switch (node->Kind()) {
      case ast::NodeKind::IdentifierUse: {
        // Most uses name no routine, and no other use can answer.
        auto* use = static_cast<ast::IdentifierUse*>(node);
        if (!isCall(use)) return false;
        if (typeOwnsRegionBytes(use->DataType()) || callClonesHeapAggregateArgument(use)) return true;
        if (isDynamicTensorValue(node)) return true;
        // A recorded verb's operands and results are copied in the result region.
        if (use->RecordedVerbTag() != 0) return true;
        return isStringMaterializationSite(node);
      }
      case ast::NodeKind::ArithmeticOperation:
        return isStringMaterializationSite(node) || isDynamicTensorValue(node);
      case ast::NodeKind::UnaryArithmeticOperation:
        return isDynamicTensorValue(node);
      default:
        return false;
    }
  });
}

bool assignmentWritesRegionOwningResult(ast::Node* statement) {
  auto* assignment = asAssignmentStatement(statement);
  if (assignment == nullptr) return false;
  ast::VariableDeclaration* result = resultVariableRootOf(assignment->Identifier());
  return result != nullptr && typeOwnsRegionBytes(result->DataType());
}

bool compoundContainsResultWrite(ast::Node* root) {
  std::vector<ast::Node*> pending{root};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    const auto family = node->Family();
    if (family == ast::NodeCategory::Block || family == ast::NodeCategory::Declaration) continue;
    if (family == ast::NodeCategory::Statement && assignmentWritesRegionOwningResult(node)) return true;
    auto children = node->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return false;
}

// Whether `inner` is declared inside `outer` (not counting itself).
bool functionIsNestedWithin(const ast::FunctionDeclaration* inner, const ast::FunctionDeclaration* outer) {
  for (auto* f = ast::NearestEnclosingFunction(inner); f != nullptr; f = ast::NearestEnclosingFunction(f)) {
    if (f == outer) return true;
  }
  return false;
}

bool generator::functionResultWrittenUpLevel(ast::FunctionDeclaration* function) {
  if (auto it = upLevelResultWriters.find(function); it != upLevelResultWriters.end()) return it->second;
  bool found = false;
  ast::Block* body = function->Block();
  if (body != nullptr && body->ReturnVariable() != nullptr) {
    ast::VariableDeclaration* result = body->ReturnVariable();
    (void)ast::Walk(body, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
      if (found) return;
      auto* assignment = asAssignmentStatement(node);
      if (assignment == nullptr) return;
      if (resultVariableRootOf(assignment->Identifier()) == result && ast::NearestEnclosingFunction(node) != function) {
        found = true;
      }
    });
  }
  upLevelResultWriters.emplace(function, found);
  return found;
}

bool generator::subtreeReachesUpLevelResultWrite(ast::Node* root, bool isRoot) {
  // Without a root the node itself may be a nested statement, which has its own window.
  if (!isRoot && root != nullptr && closesSubtree(root)) return false;
  return anyInSubtree(root, [&](ast::Node* node) {
    auto* use = asIdentifierUse(node);
    if (use == nullptr ||
        !Any(use->IdentifierKind() & (ast::IdentifierKind::Function | ast::IdentifierKind::Procedure))) {
      return false;
    }
    auto* callee = ast::AsFunctionDeclaration(use->Declaration());
    if (callee == nullptr) return false;
    for (auto* f = ast::NearestEnclosingFunction(node); f != nullptr; f = ast::NearestEnclosingFunction(f)) {
      if (functionResultWrittenUpLevel(f) && functionIsNestedWithin(callee, f)) return true;
    }
    return false;
  });
}

bool generator::statementOpensResultWindow(ast::Statement* statement) {
  return subtreeYieldsResultRegionValue(statement) && !assignmentWritesRegionOwningResult(statement) &&
         !compoundContainsResultWrite(statement) && !subtreeReachesUpLevelResultWrite(statement, true);
}

const qi::Address* generator::emitResultRegionHead(ast::Block* block, std::int64_t tokenIndex) {
  const qi::Address* head = newTemporary(block, builtIn("int64"));
  intermediateCode->AppendTemporaryAddress(block->Id(), head);
  emitRuntimeCall(block, kResultHeadAddress, {}, head, tokenIndex);
  return head;
}

const qi::Address* generator::emitResultRegionMark(ast::Block* block, std::int64_t tokenIndex) {
  const qi::Address* mark = newTemporary(block, builtIn("int64"));
  intermediateCode->AppendTemporaryAddress(block->Id(), mark);
  emitRuntimeCall(block, kResultMarkPosition, {}, mark, tokenIndex);
  return mark;
}

void generator::emitResultRegionRelease(ast::Block* block, const qi::Address* mark, std::int64_t tokenIndex) {
  emitRuntimeCall(block, kResultReleaseTo, {mark}, nullptr, tokenIndex);
}

const qi::Address* generator::openResultWindow(ast::Statement* statement) {
  if (!statementOpensResultWindow(statement)) return nullptr;
  return emitResultRegionMark(blockOf(statement), statement->Index());
}

const qi::Address* generator::openExpressionResultWindow(ast::Block* block, ast::Expression* expression,
                                                         std::int64_t tokenIndex) {
  if (!subtreeYieldsResultRegionValue(expression) || subtreeReachesUpLevelResultWrite(expression, false)) return nullptr;
  return emitResultRegionMark(block, tokenIndex);
}

void generator::branchOnConditionReleasing(ast::Expression* condition, bool jumpWhenTrue, const std::string& label,
                                           const qi::Address* mark) {
  if (mark == nullptr) {
    branchOnCondition(condition, jumpWhenTrue, label);
    return;
  }
  // The value stays on the expression stack across the release: a bool owns no region bytes, and
  // both arms of the branch then run with the window's temporaries gone.
  condition->Accept(*this);
  emitResultRegionRelease(blockOf(condition), mark, condition->Index());
  jumpConditional(jumpWhenTrue, label, condition->Index());
}

// ---- Scope regions ------------------------------------------------------------------------------

bool generator::openScopeRegion(ast::CompoundStatement* statement) {
  ast::Block* block = blockOf(statement);
  if (!statement->IsRegionOwner() || block == nullptr) return false;
  const std::string name = block->UniqueName(U'v');
  const qi::Address* head = newHiddenVariable(block, name, builtIn("int64"), kRegionHeadUsage);
  const qi::Address* zero = emitMaterializedIntegerLiteral(block, 0, statement->Index());
  appendProjectedStoreInstruction(head, qi::MemoryModifier::Value, nullptr, zero, nullptr, statement->Index(),
                                  qi::Operation::StoreVariable);
  deferHeads[statement] = regionHead{name, block};
  openScopes.push_back(openScope{statement, name, block});
  return true;
}

void generator::resetScopedVariables(ast::CompoundStatement* statement) {
  ast::Block* block = blockOf(statement);
  if (block == nullptr || statement->DeclarationScope() == nullptr) return;
  for (ast::Declaration* declaration : statement->DeclarationScope()->DeclarationList()) {
    if (auto* variable = asVariableDeclaration(declaration)) {
      emitScopedVariableReset(block, variable, statement->Index());
    }
  }
}

void generator::emitScopedVariableReset(ast::Block* block, ast::VariableDeclaration* variable, std::int64_t tokenIndex) {
  if (!variable->Symbol()) return;
  const qi::SymbolPtr* found = knownSymbolOf(variable);
  if (found == nullptr) return;
  const qi::SymbolPtr& symbol = *found;
  const qi::Address* place = variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Value);
  const qi::Address* pointer = emitTemporaryAddress(block, place, tokenIndex);
  const qi::Address* size = emitMaterializedIntegerLiteral(block, symbol->DataType()->Size(), tokenIndex);
  emitRuntimeCall(block, kMemoryReset, {pointer, size}, nullptr, tokenIndex);
}

void generator::closeScopeRegion(ast::CompoundStatement* statement) {
  if (openScopes.empty() || openScopes.back().scope != statement) return;
  openScope closing = openScopes.back();
  openScopes.pop_back();
  emitScopeDrain(closing.scope, closing.headName, closing.block, statement->Index());
  deferHeads.erase(statement);
}

void generator::emitScopeDrain(ast::ScopeOwner*, const std::string& headName, ast::Block* block,
                               std::int64_t tokenIndex) {
  const qi::Address* head = emitLoadDeferHeadAddress(block, headName, 0, tokenIndex);
  const qi::Address* marker = emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  const qi::Address* popped = newTemporary(block, builtIn("int64"));
  intermediateCode->AppendTemporaryAddress(block->Id(), popped);
  intermediateCode->AppendInstruction(qi::Operation::PopActivationCleanup, head, marker, popped, tokenIndex);
}

std::optional<generator::regionHead> generator::scopeChainHead(ast::ScopeOwner* owner) const {
  while (owner != nullptr) {
    ast::Node* node = owner->OwnerNode();
    if (auto it = deferHeads.find(node); it != deferHeads.end()) return it->second;
    ast::Node* parent = node->Parent();
    owner = parent != nullptr ? ast::searchScopeOwner(parent) : nullptr;
  }
  return std::nullopt;
}

std::optional<generator::regionHead> generator::declaringScopeHead(ast::Expression* destination) const {
  return scopeChainHead(ast::DeclaringScopeOfDestination(destination));
}

const qi::Address* generator::declaringScopeCopyHead(ast::Block* block, ast::Expression* target,
                                                     std::int64_t tokenIndex) {
  if (auto head = declaringScopeHead(target)) return emitRegionHeadAddress(block, head->name, head->block, tokenIndex);
  return currentActivationCopyHead(block, tokenIndex);
}

const qi::Address* generator::currentActivationCopyHead(ast::Block* block, std::int64_t tokenIndex) {
  if (!deferHeadName.empty()) return emitLoadDeferHeadAddress(block, deferHeadName, 0, tokenIndex);
  return emitMaterializedIntegerLiteral(block, 0, tokenIndex);
}

}  // namespace vorn::generator
