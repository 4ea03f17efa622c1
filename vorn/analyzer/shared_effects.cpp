// Shared-effect summaries: for every function of the unit, the cells outside it that it or its
// callees read, write or reach through a dereference, and whether it may touch imported shared
// state, suspend, cross the C boundary or transfer a file. Each body is walked once; the fixed
// point then runs over the call and schedule edges with a work list, so a change travels only to
// the callers of the function that changed. Beside the summaries: the cells callbacks write, the
// cells tasks can name, and the touches-shared and may-suspend stamps on the function symbols.
#include <array>
#include <deque>
#include <string_view>

#include "ostel/support/identity_table.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/intrinsic.h"
#include "vorn/analyzer/body_uses.h"
#include "vorn/analyzer/places.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

using ast::NodeKind;
namespace ts = ostel::typesystem;

sharedTouchMode sharedTouchTable::Mode(const ast::Declaration* cell) const {
  auto found = positions_.find(cell);
  return found != positions_.end() ? entries_[found->second].mode : sharedTouchMode{0};
}

bool sharedTouchTable::Add(ast::Declaration* cell, sharedTouchMode mode, std::int64_t depth) {
  auto [found, added] = positions_.try_emplace(cell, entries_.size());
  if (added) {
    entries_.push_back({cell, mode, depth});
    return mode != 0;
  }
  entry& existing = entries_[found->second];
  if ((existing.mode & mode) == mode) return false;
  existing.mode = static_cast<sharedTouchMode>(existing.mode | mode);
  return true;
}

namespace {

// The verbs of the "files" unit that move data to or from a file.
constexpr std::array<std::string_view, 7> kFileTransferVerbs = {"WriteValue",  "ReadInto",    "WriteText", "WriteLine",
                                                                "ReadLine",    "ReadAllText", "Flush"};

bool IsFileTransferVerb(std::string_view name) {
  for (std::string_view verb : kFileTransferVerbs) {
    if (verb == name) return true;
  }
  return false;
}

bool IsCell(const ast::Declaration* declaration) {
  return declaration->Kind() == NodeKind::VariableDeclaration || declaration->Kind() == NodeKind::ParameterDeclaration;
}

std::int64_t BodyDepth(const ast::FunctionDeclaration* function) {
  return function->Block() != nullptr ? function->Block()->Depth() : 0;
}

// The identifier uses the node writes through (an assignment's or a dispose's target, a for
// loop's control variable, an address taken), each given to `add`.
template <class Add>
void AddPathRoot(ast::Expression* expression, Add& add) {
  if (expression == nullptr) return;
  // A plain name, the most frequent target, is its own root: no path to collect.
  if (expression->Kind() == NodeKind::IdentifierUse) {
    add(static_cast<ast::IdentifierUse*>(expression));
    return;
  }
  auto [path, ok] = ast::collectExpressionAccessPath(expression);
  if (!ok || path.Base == nullptr) return;
  auto [root, found] = ast::rootIdentifierUse(path.Base);
  if (found && root != nullptr) add(root);
}

template <class Add>
void ForEachWriteRoot(ast::Node* node, NodeKind kind, Add add) {
  switch (kind) {
    case NodeKind::AssignmentStatement:
      AddPathRoot(static_cast<ast::AssignmentStatement*>(node)->Identifier(), add);
      break;
    case NodeKind::DisposeStatement:
      AddPathRoot(static_cast<ast::DisposeStatement*>(node)->Expression(), add);
      break;
    case NodeKind::ForStatement:
      if (auto* control = static_cast<ast::ForStatement*>(node)->ControlVariable()) add(control);
      break;
    case NodeKind::MemoryOperation: {
      auto* operation = static_cast<ast::MemoryOperation*>(node);
      if (operation->Operator() == ast::MemoryOperator::AddressOf) AddPathRoot(operation->Operand(), add);
      break;
    }
    default:
      break;
  }
}

// The write roots met so far; an identity table makes none of the per-entry allocations of a
// node-based set. A root sits below the node that writes through it, in the same body, so one table
// serves every body of the unit: it is made once, not grown afresh for each body.
using writtenUses = ostel::support::IdentitySet<ast::IdentifierUse>;

// What the bodies and the fixed point share: the summaries by position in the function list and
// the edges between positions.
struct summaryGraph {
  const std::vector<ast::FunctionDeclaration*>& functions;
  std::unordered_map<const ast::Declaration*, std::size_t> positions;
  std::vector<sharedEffectSummary> summaries;
  // Per callee, its callers: call edges carry touches and flags, schedule edges touches only.
  struct callerEdge {
    std::size_t caller = 0;
    bool schedule = false;
  };
  std::vector<std::vector<callerEdge>> callers;
  // Per block, whether a name stands for a file-transfer verb from there; filled on demand.
  std::unordered_map<const ast::Block*, std::unordered_map<std::string, bool>> fileTransferNamesByBlock;
  // A 'synchronized' statement or a concurrent block met in a body.
  bool sharedFormFound = false;
};

// The position of the unit function a use or a task names: a call renamed to a generic instance
// names the instance's clone; a template without one, or a function from outside the list, none.
std::optional<std::size_t> UnitFunctionOf(const summaryGraph& graph, ast::IdentifierUse* use,
                                          ast::Declaration* declaration) {
  if (declaration->Kind() != NodeKind::FunctionDeclaration) return std::nullopt;
  auto* function = static_cast<ast::FunctionDeclaration*>(declaration);
  if (ast::HasTypeParameters(function)) {
    auto instance = calleeDeclaration(use);
    if (!instance) return std::nullopt;
    function = *instance;
  }
  auto found = graph.positions.find(function);
  if (found == graph.positions.end()) return std::nullopt;
  return found->second;
}

// The facts of a callee the unit does not summarize come from its function type (for an imported
// function, from its contract).
void AddTypeFacts(summaryGraph& graph, sharedEffectSummary& summary, ast::IdentifierUse* use,
                  const ts::FunctionTypeDescriptor* type) {
  if (type == nullptr) return;
  if (type->MayPark() || type->IntrinsicKind() == ts::IntrinsicKind::Yield || type->MaySuspend()) {
    summary.maySuspend = true;
  }
  if (type->TouchesShared()) summary.touchesImportedGlobals = true;
  if (type->CrossesCBoundary()) {
    summary.crossesCBoundary = true;
    if (type->Blocking()) summary.blockingCBoundary = true;
  }
  if (!summary.performsFileTransfer) {
    ast::Block* block = use->CurrentBlock();
    auto& names = graph.fileTransferNamesByBlock[block];
    auto [found, added] = names.try_emplace(use->IdentifierName(), false);
    if (added) found->second = filesUnitTransferUse(block, use->IdentifierName());
    if (found->second) summary.performsFileTransfer = true;
  }
}

bool IsSharedForm(const bodyNode& entry) {
  if (ast::CategoryOf(entry.kind) != ast::NodeCategory::Statement) return false;
  auto* statement = static_cast<ast::Statement*>(entry.node);
  return statement->Synchronized() || (entry.kind == NodeKind::CompoundStatement &&
                                       static_cast<ast::CompoundStatement*>(statement)->IsConcurrent());
}

struct bodyEdges {
  std::vector<std::size_t> calls;
  std::vector<std::size_t> schedules;
};

void CollectUseEffects(summaryGraph& graph, ast::IdentifierUse* use, std::int64_t a, sharedEffectSummary& summary,
                       bodyEdges& edges, const writtenUses& written) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return;
  const ts::FunctionTypeDescriptor* type = routineTypeOf(declaration);
  if (type == nullptr) {
    if (!IsCell(declaration)) return;
    // A cell that no block of the unit declares, as an imported variable, counts as a global.
    const std::int64_t depth = DepthOf(declaration);
    if (depth >= a) return;
    sharedTouchMode mode = written.Contains(use) ? kSharedTouchWrite : kSharedTouchRead;
    if (useReachesThroughDereference(use)) mode |= kSharedTouchDereference;
    summary.touches.Add(declaration, mode, depth);
    return;
  }
  if (auto callee = UnitFunctionOf(graph, use, declaration)) {
    edges.calls.push_back(*callee);
    return;
  }
  AddTypeFacts(graph, summary, use, type);
}

// The direct touches and flags of a body, and the edges to the functions it calls or schedules,
// in order of discovery, read from the body's nodes in pre-order.
void CollectDirectEffects(summaryGraph& graph, const std::vector<bodyNode>& nodes, std::int64_t a,
                          sharedEffectSummary& summary, bodyEdges& edges, writtenUses& written) {
  for (const bodyNode& entry : nodes) {
    ast::Node* node = entry.node;
    ForEachWriteRoot(node, entry.kind, [&](const ast::IdentifierUse* use) { written.Insert(use); });
    if (IsSharedForm(entry)) graph.sharedFormFound = true;
    switch (entry.kind) {
      case NodeKind::CompoundStatement:
        if (static_cast<ast::CompoundStatement*>(node)->IsConcurrent()) summary.maySuspend = true;
        break;
      case NodeKind::ScheduleStatement: {
        ast::IdentifierUse* task = static_cast<ast::ScheduleStatement*>(node)->Task();
        ast::Declaration* declaration = task != nullptr ? task->Declaration() : nullptr;
        if (declaration != nullptr) {
          if (auto callee = UnitFunctionOf(graph, task, declaration)) edges.schedules.push_back(*callee);
        }
        break;
      }
      case NodeKind::EmitStatement:
        summary.maySuspend = true;
        break;
      case NodeKind::ForInStatement:
      case NodeKind::SelectStatement:
        if (statementStreamPull(node).second) summary.maySuspend = true;
        break;
      case NodeKind::IdentifierUse:
        CollectUseEffects(graph, static_cast<ast::IdentifierUse*>(node), a, summary, edges, written);
        break;
      default:
        break;
    }
  }
}

// Whether a body's nodes hold a shared form: a 'synchronized' statement or a concurrent block.
bool HoldsSharedForm(const std::vector<bodyNode>& nodes) {
  for (const bodyNode& entry : nodes) {
    if (IsSharedForm(entry)) return true;
  }
  return false;
}

// Ors the callee's touches of cells outside a caller whose body has depth a into the caller's.
bool MergeSummaryTouches(sharedEffectSummary& into, const sharedEffectSummary& from, std::int64_t a) {
  bool changed = false;
  for (const auto& touch : from.touches.Entries()) {
    if (touch.depth < a) changed |= into.touches.Add(touch.cell, touch.mode, touch.depth);
  }
  if (from.touchesImportedGlobals && !into.touchesImportedGlobals) {
    into.touchesImportedGlobals = true;
    changed = true;
  }
  return changed;
}

bool MergeFlag(bool& into, bool from) {
  if (!from || into) return false;
  into = true;
  return true;
}

bool MergeCallee(sharedEffectSummary& into, const sharedEffectSummary& from, std::int64_t a) {
  bool changed = MergeSummaryTouches(into, from, a);
  changed |= MergeFlag(into.maySuspend, from.maySuspend);
  changed |= MergeFlag(into.crossesCBoundary, from.crossesCBoundary);
  changed |= MergeFlag(into.blockingCBoundary, from.blockingCBoundary);
  changed |= MergeFlag(into.performsFileTransfer, from.performsFileTransfer);
  return changed;
}

}  // namespace

void registerWriteRoots(ast::Node* node, std::unordered_set<const ast::IdentifierUse*>& written) {
  ForEachWriteRoot(node, node->Kind(), [&](const ast::IdentifierUse* use) { written.insert(use); });
}

std::pair<std::span<ast::Expression* const>, bool> operationOperands(ast::Node* node) {
  if (node->Kind() == NodeKind::MemoryOperation) return {static_cast<ast::MemoryOperation*>(node)->Operands(), true};
  if (node->Kind() == NodeKind::SelectionOperation) {
    return {static_cast<ast::SelectionOperation*>(node)->Operands(), true};
  }
  return {{}, false};
}

bool useReachesThroughDereference(ast::IdentifierUse* use) {
  ast::Node* left = use;
  for (ast::Node* up = use->Parent(); up != nullptr; left = up, up = up->Parent()) {
    if (up->Kind() == NodeKind::MemoryOperation &&
        static_cast<ast::MemoryOperation*>(up)->Operator() == ast::MemoryOperator::Dereference) {
      return true;
    }
    auto [operands, chain] = operationOperands(up);
    if (!chain || operands.empty() || operands.front() != left) return false;
    // Until lowering makes it explicit, a selection over a pointer dereferences it.
    if (up->Kind() == NodeKind::SelectionOperation && IsKind(operands.front()->DataType(), ts::DataTypeKind::Pointer)) {
      return true;
    }
  }
  return false;
}

std::pair<std::string, bool> statementStreamPull(ast::Node* node) {
  if (node->Kind() == NodeKind::SelectStatement) return {"select", true};
  if (node->Kind() != NodeKind::ForInStatement) return {{}, false};
  ast::Expression* container = static_cast<ast::ForInStatement*>(node)->Container();
  if (container == nullptr || container->Kind() != NodeKind::IdentifierUse) return {{}, false};
  auto* use = static_cast<ast::IdentifierUse*>(container);
  if (!IsKind(container->DataType(), ts::DataTypeKind::Stream)) return {{}, false};
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || !IsCell(declaration)) return {{}, false};
  return {use->IdentifierName(), true};
}

bool filesUnitTransferUse(ast::Block* block, const std::string& name) {
  const bool verb = IsFileTransferVerb(name);
  for (ast::Node* at = block; at != nullptr; at = at->Parent()) {
    if (at->Kind() != NodeKind::Block) continue;
    for (ast::Declaration* declaration : static_cast<ast::Block*>(at)->DeclarationScope()->Declarations()) {
      if (declaration == nullptr || declaration->Kind() != NodeKind::ImportDeclaration) continue;
      auto* import = static_cast<ast::ImportDeclaration*>(declaration);
      if (import->Namespace() != "files") continue;
      const std::string& imported = import->IdentifierName();
      if (!import->Alias().empty()) {
        if (import->Alias() == name && IsFileTransferVerb(imported)) return true;
      } else if ((imported == name || imported == "*") && verb) {
        return true;
      }
    }
  }
  return false;
}

sharedEffectSummaryTable computeSharedEffectSummaries(const std::vector<ast::FunctionDeclaration*>& functions,
                                                      bool* sharedFormInBodies, keptBodyUses* kept) {
  summaryGraph graph{functions, {}, {}, {}, {}, false};
  const std::size_t count = functions.size();
  for (std::size_t i = 0; i < count; ++i) graph.positions.emplace(functions[i], i);
  graph.summaries.resize(count);
  graph.callers.resize(count);
  writtenUses written;
  // Edges deduplicated per caller: a callee met twice passes nothing new the second time.
  for (std::size_t i = 0; i < count; ++i) {
    ast::FunctionDeclaration* function = functions[i];
    if (function->Block() == nullptr) continue;
    bodyEdges edges;
    ast::Statement* body = function->Block()->Statement();
    if (kept != nullptr) {
      CollectDirectEffects(graph, kept->Of(body).nodes, BodyDepth(function), graph.summaries[i], edges, written);
    } else {
      CollectDirectEffects(graph, collectBodyUses(body).nodes, BodyDepth(function), graph.summaries[i], edges,
                           written);
    }
    // Only this caller appends while its edges are added, so an edge of it to the callee is
    // already there exactly when the callee's last caller is this one; a task also called keeps
    // its call edge alone.
    auto linked = [&](std::size_t callee) {
      const auto& callers = graph.callers[callee];
      return !callers.empty() && callers.back().caller == i;
    };
    for (std::size_t callee : edges.calls) {
      if (callee != i && !linked(callee)) graph.callers[callee].push_back({i, false});
    }
    for (std::size_t task : edges.schedules) {
      if (task != i && !linked(task)) graph.callers[task].push_back({i, true});
    }
  }
  // Every summary only grows, so the work list empties; the result is the least fixed point,
  // whatever the order of the functions.
  std::deque<std::size_t> pending;
  std::vector<bool> queued(count, true);
  for (std::size_t i = 0; i < count; ++i) pending.push_back(i);
  while (!pending.empty()) {
    const std::size_t callee = pending.front();
    pending.pop_front();
    queued[callee] = false;
    for (const auto& edge : graph.callers[callee]) {
      const std::int64_t a = BodyDepth(functions[edge.caller]);
      sharedEffectSummary& into = graph.summaries[edge.caller];
      const sharedEffectSummary& from = graph.summaries[callee];
      const bool changed = edge.schedule ? MergeSummaryTouches(into, from, a) : MergeCallee(into, from, a);
      if (changed && !queued[edge.caller]) {
        queued[edge.caller] = true;
        pending.push_back(edge.caller);
      }
    }
  }
  if (sharedFormInBodies != nullptr) *sharedFormInBodies = graph.sharedFormFound;
  sharedEffectSummaryTable table;
  table.reserve(count);
  for (std::size_t i = 0; i < count; ++i) table.emplace(functions[i], std::move(graph.summaries[i]));
  return table;
}

std::set<const ast::Declaration*> collectCallbackWrittenCells(const std::vector<ast::FunctionDeclaration*>& functions,
                                                              const sharedEffectSummaryTable& summaries) {
  std::set<const ast::Declaration*> cells;
  for (auto* function : functions) {
    if (!function->IsCallbackDeclaration()) continue;
    auto found = summaries.find(function);
    if (found == summaries.end()) continue;
    for (const auto& touch : found->second.touches.Entries()) {
      if ((touch.mode & kSharedTouchWrite) != 0) cells.insert(touch.cell);
    }
  }
  return cells;
}

std::set<const ast::Declaration*> collectSharableCells(const std::vector<ast::FunctionDeclaration*>& functions) {
  std::set<const ast::Declaration*> cells;
  // Scopes already listed: every task of one block climbs the same chain.
  std::unordered_set<const ast::DeclarationScope*> listed;
  for (auto* function : functions) {
    if (!function->IsTaskDeclaration() && !function->IsScheduleBound()) continue;
    if (function->Block() == nullptr) continue;
    for (ast::DeclarationScope* scope = function->Block()->DeclarationScope()->Parent(); scope != nullptr;
         scope = scope->Parent()) {
      if (!listed.insert(scope).second) break;
      for (ast::Declaration* declaration : scope->Declarations()) {
        if (declaration != nullptr) cells.insert(declaration);
      }
    }
  }
  return cells;
}

bool statementScanFindsSharedForm(ast::Node* node) {
  bool found = false;
  walkSubtree(node, [&](ast::Node* visited) {
    if (found) return false;
    if (visited->Family() == ast::NodeCategory::Statement) {
      auto* statement = static_cast<ast::Statement*>(visited);
      if (statement->Synchronized() || (visited->Kind() == NodeKind::CompoundStatement &&
                                        static_cast<ast::CompoundStatement*>(visited)->IsConcurrent())) {
        found = true;
        return false;
      }
    }
    return true;
  });
  return found;
}

bool sharedRegionSubjectExists(const std::vector<ast::FunctionDeclaration*>& functions, ast::Block* root) {
  for (auto* function : functions) {
    if (function->IsTaskDeclaration() || function->IsScheduleBound()) return true;
  }
  for (auto* function : functions) {
    if (function->Block() != nullptr && statementScanFindsSharedForm(function->Block()->Statement())) return true;
  }
  return root != nullptr && statementScanFindsSharedForm(root->Statement());
}

bool staticAnalysis::summariesRead(const std::vector<ast::FunctionDeclaration*>& functions) {
  // The cells callbacks write come from the callbacks' summaries; the snapshot step reads the
  // summary of every callee a lend reaches.
  if (!borrowSites.empty()) return true;
  for (auto* function : functions) {
    if (function->IsCallbackDeclaration()) return true;
  }
  // A shared form in a body makes the regions walk read them all.
  for (auto* function : functions) {
    if (function->Block() != nullptr && HoldsSharedForm(keptBodies->Of(function->Block()->Statement()).nodes)) {
      return true;
    }
  }
  if (HoldsSharedForm(keptBodies->Of(abstractSyntax->Statement()).nodes)) return true;
  // The string-loan step reads the summary of each callee a string is passed to.
  return !forEachStringLoan(functions, [](ast::IdentifierUse*, const ts::FunctionTypeDescriptor*, ast::Declaration*) {
    return false;
  });
}

void staticAnalysis::classifySharedRegions() {
  // Nothing renames or moves a use while the summaries are made: each use resolves once.
  ast::DeclarationMemo declarations;
  const auto functions = collectFunctionDeclarations(abstractSyntax);
  if (!scheduleBoundSpecializations->empty()) {
    for (auto* function : functions) {
      if (scheduleBoundSpecializations->count(function->IdentifierName()) != 0) function->MarkScheduleBound();
    }
  }
  // The bodies' nodes are gathered here once, and kept for the steps after this one.
  if (!keptBodies) keptBodies = std::make_shared<keptBodyUses>();
  sharableCells.clear();
  bool sharedForm = false;
  for (auto* function : functions) sharedForm |= function->IsTaskDeclaration() || function->IsScheduleBound();
  const bool library = outputBinaryKind == ostel::platform::OutputKind::Library;
  if (!library && !sharedForm && !summariesRead(functions)) {
    // Nothing reads a summary: the fixed point and the cells callbacks write are left unmade.
    sharedEffectSummaries.clear();
    callbackWrittenCells.clear();
    return;
  }
  // The walk that makes the summaries also looks for a shared form in the bodies, so only the
  // program body is scanned again.
  bool formInBodies = false;
  sharedEffectSummaries = computeSharedEffectSummaries(functions, &formInBodies, keptBodies.get());
  callbackWrittenCells = collectCallbackWrittenCells(functions, sharedEffectSummaries);
  sharedForm = sharedForm || formInBodies || HoldsSharedForm(keptBodies->Of(abstractSyntax->Statement()).nodes);
  if (!library && !sharedForm) return;
  sharableCells = collectSharableCells(functions);
  for (auto* function : functions) {
    if (!function->Symbol()) continue;
    const sharedEffectSummary& summary = sharedEffectSummaries.at(function);
    ast::AbstractSyntax content = function->Symbol()->Content();
    content.TouchesShared = !summary.touches.Empty() || summary.touchesImportedGlobals;
    content.MaySuspend = summary.maySuspend;
    function->Symbol()->SetContent(std::move(content));
  }
  walkSharedRegions(functions);
  for (auto* function : functions) {
    if (function->Block() != nullptr) warnFileTransfersUnderDeadline(function->Block()->Statement());
  }
  warnFileTransfersUnderDeadline(abstractSyntax->Statement());
}

}  // namespace vorn::analyzer
