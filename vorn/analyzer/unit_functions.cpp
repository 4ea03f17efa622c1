// The vocabulary every whole-unit classification after the deep pass starts from: the unit's
// function list, the callee a call use names, the call uses and assignment statements of a
// subtree. Each list is collected once per step or per body (the function list once for the steps
// that follow one another without a change); the fixed points iterate over it.
#include <algorithm>

#include "ostel/symbols/symbols.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/body_uses.h"
#include "vorn/analyzer/child_push.h"
#include "vorn/analyzer/places.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

bool IsTemplate(const ast::FunctionDeclaration* function) {
  return ast::HasTypeParameters(function);
}

// Pre-order over the subtree without entering the bodies of functions declared inside it, nor
// blocks; `act` gets each node. An explicit stack keeps nesting depth off the C++ stack.
template <class Act>
void WalkBody(ast::Node* node, Act act) {
  if (node == nullptr) return;
  std::vector<ast::Node*> pending{node};
  std::vector<ast::Node*> children;
  while (!pending.empty()) {
    ast::Node* next = pending.back();
    pending.pop_back();
    const NodeKind kind = next->Kind();
    if (kind == NodeKind::FunctionDeclaration || kind == NodeKind::Block) continue;
    act(next);
    PushChildren(next, kind, children, [](std::size_t) {}, [&](ast::Node* child) __attribute__((always_inline)) {
      if (child == nullptr) return;
      // The walk waits on each node's first load; asking for the siblings early overlaps them.
      __builtin_prefetch(child);
      pending.push_back(child);
    });
  }
}

// The last list of a unit's routines made on this thread, with its root and the lookup generation
// it was made in. Every declaration list change and every new parent link moves the generation, so
// while it stands still the list stands too: the steps after the deep pass each ask for it.
struct unitFunctions {
  const ast::Block* root = nullptr;
  std::uint64_t generation = 0;
  std::vector<ast::FunctionDeclaration*> functions;
};
thread_local unitFunctions lastUnitFunctions;

}  // namespace

std::vector<ast::FunctionDeclaration*> collectFunctionDeclarations(ast::Block* block) {
  std::vector<ast::FunctionDeclaration*> functions;
  if (block == nullptr) return functions;
  // Only a unit's root is kept: the nested blocks asked for in between would push it out.
  const bool root = block->IsRootBlock();
  if (root && lastUnitFunctions.root == block && lastUnitFunctions.generation == ostel::symbols::LookupGeneration()) {
    return lastUnitFunctions.functions;
  }
  // A function is followed by the functions its body declares, before its next sibling: an
  // explicit stack of the declaration lists still to be read keeps nesting depth off the C++ stack.
  // The lists are read in place: nothing here changes a scope.
  struct pending {
    const std::vector<ast::Declaration*>* declarations;
    std::size_t next = 0;
  };
  std::vector<pending> stack;
  stack.push_back({&block->DeclarationScope()->DeclarationList(), 0});
  while (!stack.empty()) {
    pending& top = stack.back();
    if (top.next == top.declarations->size()) {
      stack.pop_back();
      continue;
    }
    ast::Declaration* declaration = (*top.declarations)[top.next++];
    if (declaration == nullptr || declaration->Kind() != NodeKind::FunctionDeclaration) continue;
    auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
    // A template is judged through its instances, which the unit's root block holds as clones.
    if (IsTemplate(function)) continue;
    functions.push_back(function);
    if (function->Block() != nullptr) stack.push_back({&function->Block()->DeclarationScope()->DeclarationList(), 0});
  }
  if (root) lastUnitFunctions = {block, ostel::symbols::LookupGeneration(), functions};
  return functions;
}

std::optional<ast::FunctionDeclaration*> calleeOfFunction(ast::IdentifierUse* use, ast::FunctionDeclaration* function) {
  // A call renamed to a generic instance keeps its template as declaration; the instance's clone
  // under the call's name stands for it, so that its escapes, growth and summaries are followed.
  if (IsTemplate(function)) {
    ast::Block* root = function->Block() != nullptr ? function->Block()->RootBlock() : nullptr;
    if (root == nullptr || use->IdentifierName() == function->IdentifierName()) return std::nullopt;
    ast::Declaration* instance = root->SearchDeclarationByNameCurrent(use->IdentifierName());
    if (instance == nullptr || instance->Kind() != NodeKind::FunctionDeclaration) return std::nullopt;
    function = static_cast<ast::FunctionDeclaration*>(instance);
    if (IsTemplate(function)) return std::nullopt;
  }
  if (routineTypeOf(function) == nullptr) return std::nullopt;
  return function;
}

const ostel::typesystem::FunctionTypeDescriptor* routineTypeOf(const ast::Declaration* declaration) {
  if (declaration == nullptr) return nullptr;
  // A variable or a parameter (neither has views) answers its type from its own symbol without a
  // copy of the handle; the others copy it once. Each copy is an atomic count update, and most
  // uses name cells.
  switch (declaration->Kind()) {
    case NodeKind::VariableDeclaration:
      return RoutineType(static_cast<const ast::VariableDeclaration*>(declaration)->DataType());
    case NodeKind::ParameterDeclaration:
      return RoutineType(static_cast<const ast::ParameterDeclaration*>(declaration)->DataType());
    default:
      break;
  }
  const ast::SymbolRef& symbol = declaration->Symbol();
  return symbol ? RoutineType(symbol->DataType()) : nullptr;
}

std::optional<ast::FunctionDeclaration*> calleeOfExpression(ast::Expression* expression) {
  if (expression == nullptr || expression->Kind() != NodeKind::IdentifierUse) return std::nullopt;
  return calleeDeclaration(static_cast<ast::IdentifierUse*>(expression));
}

bodyUses collectBodyUses(ast::Node* node) {
  bodyUses found;
  if (node == nullptr) return found;
  // Blocks never sit under a statement, but the lists of collectCallUses and
  // collectAssignmentStatements leave them out and the others enter them; the flag keeps both.
  struct pendingNode {
    ast::Node* node;
    bool inBlock;
    bool repeated;
  };
  // The walk's stacks and the lists it grows are this thread's, reused from body to body: each
  // kept list is then made once, at its size, instead of growing through doublings.
  struct scratchLists {
    std::vector<pendingNode> pending;
    std::vector<ast::Node*> children;
    bodyUses lists;
  };
  thread_local scratchLists scratch;
  // Plain references, not a structured binding, which clang before 16 cannot capture: the helpers
  // below capture them.
  std::vector<pendingNode>& pending = scratch.pending;
  std::vector<ast::Node*>& children = scratch.children;
  bodyUses& lists = scratch.lists;
  // The stack's entries are written through a pointer and a count of its own, which stay in
  // registers across the calls; room is made before each node's children are put on it.
  pendingNode* stack = pending.data();
  std::size_t room = pending.size();
  std::size_t top = 0;
  auto makeRoom = [&](std::size_t more) __attribute__((always_inline)) {
    if (room - top >= more) return;
    pending.resize(std::max(room * 2, top + more + 64));
    stack = pending.data();
    room = pending.size();
  };
  lists.nodes.clear();
  lists.assignments.clear();
  lists.calls.clear();
  lists.blockWalkUses.clear();
  lists.allocations.clear();
  lists.disposals.clear();
  bool enteredBlock = false;
  makeRoom(1);
  stack[top++] = {node, false, false};
  while (top != 0) {
    const pendingNode next = stack[--top];
    const NodeKind kind = next.node->Kind();
    if (kind == NodeKind::FunctionDeclaration) continue;
    const bool inBlock = next.inBlock || kind == NodeKind::Block;
    if (!inBlock && (ast::CategoryOf(kind) == ast::NodeCategory::Statement || kind == NodeKind::IdentifierUse ||
                     kind == NodeKind::MemoryOperation)) {
      bodyNode entry;
      entry.node = next.node;
      entry.kind = kind;
      entry.repeated = next.repeated;
      lists.nodes.push_back(entry);
    }
    const bool repeated = next.repeated || IsLoopStatement(kind);
    switch (kind) {
      case NodeKind::IdentifierUse: {
        auto* use = static_cast<ast::IdentifierUse*>(next.node);
        lists.blockWalkUses.push_back(use);
        if (!inBlock && !use->Arguments().empty()) lists.calls.push_back(use);
        break;
      }
      case NodeKind::AssignmentStatement: {
        auto* assignment = static_cast<ast::AssignmentStatement*>(next.node);
        if (!inBlock) lists.assignments.push_back(assignment);
        if (assignment->Expression() != nullptr &&
            assignment->Expression()->Kind() == NodeKind::AllocationExpression) {
          lists.allocations.push_back(assignment);
        }
        break;
      }
      case NodeKind::DisposeStatement:
        lists.disposals.push_back(static_cast<ast::DisposeStatement*>(next.node));
        break;
      case NodeKind::Block:
        enteredBlock = true;
        break;
      default:
        break;
    }
    PushChildren(next.node, kind, children, makeRoom, [&](ast::Node* child) __attribute__((always_inline)) {
      if (child == nullptr) return;
      __builtin_prefetch(child);
      stack[top++] = {child, inBlock, repeated};
    });
  }
  found.nodes.assign(lists.nodes.begin(), lists.nodes.end());
  found.assignments.assign(lists.assignments.begin(), lists.assignments.end());
  found.calls.assign(lists.calls.begin(), lists.calls.end());
  // Without a block every use is among the nodes: the list would only repeat them.
  if (enteredBlock) found.blockWalkUses.assign(lists.blockWalkUses.begin(), lists.blockWalkUses.end());
  found.allocations.assign(lists.allocations.begin(), lists.allocations.end());
  found.disposals.assign(lists.disposals.begin(), lists.disposals.end());
  return found;
}

void keptBodyUses::Refresh() {
  const std::uint64_t now = ostel::symbols::LookupGeneration();
  if (now == generation_) return;
  bodies_.clear();
  generation_ = now;
}

const bodyUses& keptBodyUses::Of(ast::Node* body) {
  Refresh();
  auto found = bodies_.find(body);
  if (found == bodies_.end()) found = bodies_.emplace(body, collectBodyUses(body)).first;
  return found->second;
}

bodyUses keptBodyUses::Take(ast::Node* body) {
  Refresh();
  auto found = bodies_.find(body);
  if (found == bodies_.end()) return collectBodyUses(body);
  bodyUses uses = std::move(found->second);
  bodies_.erase(found);
  return uses;
}

void keptBodyUses::PutBack(ast::Node* body, bodyUses uses) {
  if (ostel::symbols::LookupGeneration() != generation_) return;
  bodies_.insert_or_assign(body, std::move(uses));
}

std::vector<ast::IdentifierUse*> collectCallUses(ast::Node* node) {
  std::vector<ast::IdentifierUse*> uses;
  WalkBody(node, [&](ast::Node* visited) {
    if (visited->Kind() != NodeKind::IdentifierUse) return;
    auto* use = static_cast<ast::IdentifierUse*>(visited);
    if (!use->Arguments().empty()) uses.push_back(use);
  });
  return uses;
}

std::vector<ast::AssignmentStatement*> collectAssignmentStatements(ast::Node* node) {
  std::vector<ast::AssignmentStatement*> statements;
  WalkBody(node, [&](ast::Node* visited) {
    if (visited->Kind() == NodeKind::AssignmentStatement) {
      statements.push_back(static_cast<ast::AssignmentStatement*>(visited));
    }
  });
  return statements;
}

}  // namespace vorn::analyzer
