// Window freezes and walked containers: while a named window borrows a dynamic array's elements,
// or a for-in loop walks one, the array must not grow or be replaced, since the window or the walk
// would keep naming the backing the array left behind.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/intrinsic.h"
#include "vorn/analyzer/body_uses.h"
#include "vorn/analyzer/container_growth.h"
#include "vorn/analyzer/places.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeKind;
namespace ts = ostel::typesystem;

namespace {

// The growth a window forbids, per frozen array of one body.
struct windowFreeze {
  // The window of the assignment with the smallest token index over the array.
  std::string window;
  std::int64_t index = 0;
  // Some window over the array is formed inside a loop: the freeze holds over the whole body.
  bool wholeBody = false;
};
using windowFreezeTable = std::map<ast::Declaration*, windowFreeze>;

bool IsDynamicArray(const TypeDescriptor* type) { return IsKind(type, DataTypeKind::DynamicArray); }

// A parameter that may receive the array itself and grow it.
bool IsWritablePointerParameter(const ts::FunctionParameter* parameter) {
  if (parameter == nullptr || parameter->Mode == ts::ParameterPassingMode::ByConstantValue ||
      parameter->Mode == ts::ParameterPassingMode::ByConstantAddress) {
    return false;
  }
  const auto* pointer = dynamic_cast<const ts::PointerTypeDescriptor*>(parameter->Type);
  return pointer != nullptr && IsDynamicArray(pointer->ValueType());
}

// Pre-order over the statements and expressions of one body (nested function bodies are blocks
// and passed over); the nodes below a loop are visited as repeated. An explicit stack keeps the
// nesting depth of the source off the C++ stack.
template <class Visit>
void WalkStatementsWithRepetitionFlag(ast::Node* node, bool repeated, Visit visit) {
  std::vector<std::pair<ast::Node*, bool>> pending;
  if (node != nullptr) pending.emplace_back(node, repeated);
  std::vector<ast::Node*> children;
  while (!pending.empty()) {
    auto [current, flag] = pending.back();
    pending.pop_back();
    visit(current, flag);
    const bool below = flag || IsLoopStatement(current->Kind());
    children.clear();
    current->AppendChildren(children);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (*child != nullptr && (*child)->Kind() != NodeKind::Block) pending.emplace_back(*child, below);
    }
  }
}

// Pre-order over one body's nodes, nested function bodies passed over.
template <class Visit>
void WalkBodyNodes(ast::Node* node, Visit visit) {
  WalkStatementsWithRepetitionFlag(node, false, [&](ast::Node* visited, bool) { visit(visited); });
}

// A span over a dynamic array, or a dynamic array itself: storage that may move under the window.
bool WindowBorrowsGrowableStorage(ast::Expression* expression) {
  if (expression == nullptr) return false;
  if (expression->Kind() == NodeKind::IdentifierUse) {
    auto* use = static_cast<ast::IdentifierUse*>(expression);
    const auto* function = routineTypeOf(use->Declaration());
    if (!use->Arguments().empty() && function != nullptr && function->IntrinsicKind() == ts::IntrinsicKind::Span) {
      return use->Arguments()[0] != nullptr && IsDynamicArray(use->Arguments()[0]->DataType());
    }
  }
  return IsDynamicArray(expression->DataType());
}

windowFreezeTable CollectWindowFreezes(const std::vector<bodyNode>& nodes) {
  windowFreezeTable freezes;
  for (const bodyNode& entry : nodes) {
    if (entry.kind != NodeKind::AssignmentStatement) continue;
    const bool repeated = entry.repeated;
    auto* assignment = static_cast<ast::AssignmentStatement*>(entry.node);
    ast::Expression* target = assignment->Identifier();
    if (target == nullptr || !IsKind(target->DataType(), DataTypeKind::ConformantArray)) continue;
    ast::IdentifierUse* base = extractBaseIdentifierUse(target);
    if (base == nullptr) continue;
    const auto roots = staticAnalysis::spanSourceRoots(assignment->Expression());
    if (roots.untraceable || !WindowBorrowsGrowableStorage(assignment->Expression())) continue;
    for (ast::Declaration* root : roots.roots) {
      auto [frozen, added] = freezes.try_emplace(ast::rootOrigin(root),
                                                 windowFreeze{base->IdentifierName(), assignment->Index(), repeated});
      if (added) continue;
      frozen->second.wholeBody = frozen->second.wholeBody || repeated;
      if (assignment->Index() < frozen->second.index) {
        frozen->second.window = base->IdentifierName();
        frozen->second.index = assignment->Index();
      }
    }
  }
  return freezes;
}

bool FreezeHoldsAt(const windowFreeze& freeze, std::int64_t index) { return freeze.wholeBody || index >= freeze.index; }

// Reports each frozen array among the grown ones, in name order; the freezes of a body are few,
// so they are the ones looked up in what grows (a callee's roots may be many).
void ReportFrozenGrowth(staticAnalysis& analysis, const windowFreezeTable& freezes,
                        const std::set<ast::Declaration*>& grown, std::int64_t index) {
  std::vector<std::pair<std::string, const windowFreeze*>> frozen;
  for (const auto& [declaration, freeze] : freezes) {
    if (grown.count(declaration) != 0 && FreezeHoldsAt(freeze, index)) {
      frozen.emplace_back(declaration->IdentifierName(), &freeze);
    }
  }
  std::sort(frozen.begin(), frozen.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
  for (const auto& [name, freeze] : frozen) analysis.appendError(5488, index, {name, freeze->window, name});
}

// The arguments of the call at writable pointer parameters that hand over a whole array, with the
// array; the parameters end the list.
template <class Act>
void ForEachWritablePointerArgument(ast::IdentifierUse* use, const ts::FunctionTypeDescriptor* function,
                                    const containerAliasTable& aliases, Act act) {
  const auto& arguments = use->Arguments();
  const auto& parameters = function->Parameters();
  for (std::size_t i = 0; i < arguments.size() && i < parameters.size(); ++i) {
    if (!IsWritablePointerParameter(parameters[i])) continue;
    auto grown = growthContainer(arguments[i], aliases);
    if (!grown || !grown->direct) continue;
    // Several arrays behind one pointer are reported in name order.
    std::vector<ast::Declaration*> containers(grown->containers.begin(), grown->containers.end());
    std::sort(containers.begin(), containers.end(), [](const ast::Declaration* left, const ast::Declaration* right) {
      return left->IdentifierName() < right->IdentifierName();
    });
    for (ast::Declaration* container : containers) act(arguments[i], container);
  }
}

void ReportFrozenExposure(staticAnalysis& analysis, const windowFreezeTable& freezes, ast::IdentifierUse* use,
                          const containerAliasTable& aliases) {
  auto callee = calleeDeclaration(use);
  const auto* function = callee ? routineTypeOf(*callee) : nullptr;
  if (function == nullptr) return;
  ForEachWritablePointerArgument(use, function, aliases, [&](ast::Expression* argument, ast::Declaration* container) {
    auto found = freezes.find(container);
    if (found == freezes.end() || !FreezeHoldsAt(found->second, use->Index())) return;
    analysis.appendError(5489, argument->Index(),
                         {container->IdentifierName(), use->IdentifierName(), found->second.window});
  });
}

// The root of an assignment target that replaces a whole dynamic array.
std::optional<ast::Declaration*> ReplacedArray(ast::Node* node) {
  if (node->Kind() != NodeKind::AssignmentStatement) return std::nullopt;
  ast::Expression* target = static_cast<ast::AssignmentStatement*>(node)->Identifier();
  if (target == nullptr || !IsDynamicArray(target->DataType())) return std::nullopt;
  auto path = PlaceOf(target);
  if (!path) return std::nullopt;
  return path->Root;
}

void ClassifyBodyWindowFreeze(staticAnalysis& analysis, ast::Node* node, const bodyUses& uses) {
  const windowFreezeTable freezes = CollectWindowFreezes(uses.nodes);
  if (freezes.empty()) return;
  const containerAliasTable aliases = containerAliasesOf(uses.assignments);
  WalkBodyNodes(node, [&](ast::Node* visited) {
    if (auto replaced = ReplacedArray(visited)) {
      ReportFrozenGrowth(analysis, freezes, {*replaced}, visited->Index());
      return;
    }
    if (visited->Kind() != NodeKind::IdentifierUse) return;
    auto* use = static_cast<ast::IdentifierUse*>(visited);
    if (isGrowingIntrinsicCall(use)) {
      if (auto grown = growthContainer(use->Arguments()[0], aliases)) {
        ReportFrozenGrowth(analysis, freezes, grown->containers, use->Index());
      }
      return;
    }
    if (auto callee = calleeDeclaration(use)) {
      auto summary = analysis.containerGrowths.find(*callee);
      if (summary != analysis.containerGrowths.end()) {
        ReportFrozenGrowth(analysis, freezes, summary->second.roots, use->Index());
      }
    }
    ReportFrozenExposure(analysis, freezes, use, aliases);
  });
}

// The array a for-in walks, reached through field steps only; none for anything else (an element
// of an array of arrays is not followed).
std::optional<ast::Declaration*> WalkedContainer(ast::ForInStatement* loop) {
  ast::Expression* container = loop->Container();
  if (container == nullptr || !IsDynamicArray(container->DataType())) return std::nullopt;
  auto path = PlaceOf(container);
  if (!path || !OnlyFieldSteps(*path)) return std::nullopt;
  return path->Root;
}

void ClassifyWalkedBody(staticAnalysis& analysis, ast::Statement* body, ast::Declaration* walked,
                        const containerAliasTable& aliases) {
  const std::string name = walked->IdentifierName();
  auto report = [&](std::int64_t index) { analysis.appendError(5535, index, {name, name}); };
  auto designates = [&](const std::optional<growthContainers>& grown) {
    return grown && grown->containers.count(walked) != 0;
  };
  WalkBodyNodes(body, [&](ast::Node* visited) {
    if (auto replaced = ReplacedArray(visited)) {
      if (*replaced == walked) report(visited->Index());
      return;
    }
    if (visited->Kind() != NodeKind::IdentifierUse) return;
    auto* use = static_cast<ast::IdentifierUse*>(visited);
    if (isGrowingIntrinsicCall(use)) {
      if (designates(growthContainer(use->Arguments()[0], aliases))) report(use->Index());
      return;
    }
    auto callee = calleeDeclaration(use);
    if (!callee) return;
    auto summary = analysis.containerGrowths.find(*callee);
    if (summary != analysis.containerGrowths.end() &&
        (summary->second.roots.count(walked) != 0 ||
         callGrowsContainerThroughArgument(use, summary->second, walked, aliases))) {
      report(use->Index());
      return;
    }
    if (const auto* function = routineTypeOf(*callee)) {
      ForEachWritablePointerArgument(use, function, aliases,
                                     [&](ast::Expression* argument, ast::Declaration* container) {
                                       if (container == walked) report(argument->Index());
                                     });
    }
  });
}

void ClassifyWalkedContainerGrowths(staticAnalysis& analysis, const bodyUses& uses) {
  std::vector<std::pair<ast::ForInStatement*, ast::Declaration*>> loops;
  for (const bodyNode& entry : uses.nodes) {
    if (entry.kind != NodeKind::ForInStatement) continue;
    auto* loop = static_cast<ast::ForInStatement*>(entry.node);
    if (auto walked = WalkedContainer(loop)) loops.emplace_back(loop, *walked);
  }
  if (loops.empty()) return;
  const containerAliasTable aliases = containerAliasesOf(uses.assignments);
  for (auto [loop, walked] : loops) ClassifyWalkedBody(analysis, loop->Statement(), walked, aliases);
}

}  // namespace

void staticAnalysis::classifyWindowFrozenContainers() {
  // Nothing renames or moves a use in this step: each use resolves once.
  ast::DeclarationMemo declarations;
  // Each body's nodes are read from the lists the steps before kept (else gathered here once).
  auto classify = [&](ast::Statement* body) {
    bodyUses walked;
    const bodyUses& uses = keptBodies != nullptr ? keptBodies->Of(body) : (walked = collectBodyUses(body));
    ClassifyBodyWindowFreeze(*this, body, uses);
    ClassifyWalkedContainerGrowths(*this, uses);
  };
  for (auto* function : collectFunctionDeclarations(abstractSyntax)) {
    if (function->Block() != nullptr) classify(function->Block()->Statement());
  }
  classify(abstractSyntax->Statement());
}

}  // namespace vorn::analyzer
