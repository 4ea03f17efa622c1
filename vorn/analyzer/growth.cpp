// Container growth: which dynamic arrays each function may grow or replace (itself or through
// its callees), and the refusal of element addresses whose backing such growth would abandon.
#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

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

using declarationSet = std::set<ast::Declaration*>;
using aliasTable = containerAliasTable;

bool IsDynamicArray(const TypeDescriptor* type) { return type != nullptr && type->Kind() == DataTypeKind::DynamicArray; }
bool IsPointer(const TypeDescriptor* type) { return type != nullptr && type->Kind() == DataTypeKind::Pointer; }

bool IsGrowingIntrinsicCall(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || use->Arguments().empty()) return false;
  const auto* type = routineTypeOf(declaration);
  return type != nullptr &&
         (type->IntrinsicKind() == ts::IntrinsicKind::Append || type->IntrinsicKind() == ts::IntrinsicKind::Reserve);
}

declarationSet AliasedContainers(ast::Expression* expression, const aliasTable& aliases) {
  if (IsAddressOfOperation(expression)) {
    ast::Expression* operand = OperandOf(expression);
    auto path = PlaceOf(operand);
    if (path && OnlyFieldSteps(*path) && IsDynamicArray(operand->DataType())) return {path->Root};
    return {};
  }
  auto path = PlaceOf(expression);
  if (!path || !path->Path.Steps.empty()) return {};
  auto found = aliases.find(path->Root);
  return found != aliases.end() ? found->second : declarationSet{};
}

aliasTable AliasesOf(const std::vector<ast::AssignmentStatement*>& assignments) {
  aliasTable aliases;
  // Only an assigned address starts an alias; a copied pointer passes on what its source stands
  // for. Without an address among the values every entry stays empty, and an empty entry reads
  // as no alias: the places of the targets need not be resolved at all.
  auto takesAddress = [](const ast::AssignmentStatement* assignment) {
    return IsAddressOfOperation(assignment->Expression());
  };
  if (std::none_of(assignments.begin(), assignments.end(), takesAddress)) return aliases;
  for (bool changed = true; changed;) {
    changed = false;
    for (auto* assignment : assignments) {
      auto target = PlaceOf(assignment->Identifier());
      if (!target || !target->Path.Steps.empty() || !IsPointer(DeclarationType(target->Root)) ||
          target->Root->Kind() == NodeKind::ParameterDeclaration) {
        continue;
      }
      auto& containers = aliases[target->Root];
      for (auto* container : AliasedContainers(assignment->Expression(), aliases)) {
        changed |= containers.insert(container).second;
      }
    }
  }
  return aliases;
}

std::optional<growthContainers> GrowthContainer(ast::Expression* expression, const aliasTable& aliases) {
  ast::Expression* place = IsAddressOfOperation(expression) ? OperandOf(expression) : expression;
  auto path = PlaceOf(place);
  if (!path) return std::nullopt;
  const bool direct = OnlyFieldSteps(*path);
  auto alias = aliases.find(path->Root);
  if (direct && alias != aliases.end() && !alias->second.empty()) return growthContainers{alias->second, true};
  return growthContainers{{path->Root}, direct};
}

std::optional<std::size_t> ParameterPosition(ast::FunctionDeclaration* function, ast::Declaration* declaration) {
  const auto parameters = function->Parameters();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (ast::rootOrigin(parameters[i]) == declaration) return i;
  }
  return std::nullopt;
}

std::optional<ast::Declaration*> RelocatableElementBorrow(ast::Expression* expression) {
  if (!IsAddressOfOperation(expression)) return std::nullopt;
  auto path = PlaceOf(OperandOf(expression));
  if (!path) return std::nullopt;
  for (const auto& step : path->Path.Steps) {
    if (step.Kind == ast::AccessPathStepKind::Index && IsDynamicArray(step.IndexedType)) return path->Root;
  }
  return std::nullopt;
}

// What the summaries and the checks read of one body, gathered by one walk.
struct growthBody {
  bodyUses uses;
  aliasTable aliases;
};

// The lists come from `kept` when the step before left them there.
growthBody GrowthBodyOf(ast::Statement* body, keptBodyUses* kept = nullptr) {
  growthBody found{kept != nullptr ? kept->Take(body) : collectBodyUses(body), {}};
  found.aliases = AliasesOf(found.uses.assignments);
  return found;
}

using growthBodies = std::unordered_map<const ast::FunctionDeclaration*, growthBody>;

void CollectDirectContainerGrowths(ast::FunctionDeclaration* function, const growthBody& body,
                                   containerGrowthSummary& summary) {
  const aliasTable& aliases = body.aliases;
  for (auto* use : body.uses.calls) {
    if (!IsGrowingIntrinsicCall(use)) continue;
    auto grown = GrowthContainer(use->Arguments()[0], aliases);
    if (!grown) continue;
    for (auto* container : grown->containers) {
      auto position = ParameterPosition(function, container);
      if (position && grown->direct && IsPointer(DeclarationType(container))) {
        summary.parameters[*position] = true;
      } else {
        summary.roots.insert(container);
      }
    }
  }
  for (auto* assignment : body.uses.assignments) {
    ast::Expression* target = assignment->Identifier();
    if (target == nullptr || !IsDynamicArray(target->DataType())) continue;
    if (auto path = PlaceOf(target)) summary.roots.insert(path->Root);
  }
}

std::vector<ast::FunctionDeclaration*> CalledFunctions(const bodyUses& uses) {
  std::vector<ast::FunctionDeclaration*> callees;
  uses.ForEachUse([&](ast::IdentifierUse* use) {
    if (auto callee = calleeDeclaration(use)) callees.push_back(*callee);
  });
  return callees;
}

bool CallGrowsContainerThroughArgument(ast::IdentifierUse* use, const containerGrowthSummary& summary,
                                       ast::Declaration* container, const aliasTable& aliases) {
  const auto& arguments = use->Arguments();
  for (std::size_t i = 0; i < arguments.size() && i < summary.parameters.size(); ++i) {
    if (!summary.parameters[i]) continue;
    auto grown = GrowthContainer(arguments[i], aliases);
    if (grown && grown->containers.count(container) != 0) return true;
  }
  return false;
}

growthBodies GrowthBodiesOf(const std::vector<ast::FunctionDeclaration*>& functions,
                            keptBodyUses* kept = nullptr) {
  growthBodies bodies;
  // Sized once: each rehash on the way up would relink every body's entry again.
  bodies.reserve(functions.size());
  for (auto* function : functions) {
    if (function->Block() != nullptr) bodies.emplace(function, GrowthBodyOf(function->Block()->Statement(), kept));
  }
  return bodies;
}

containerGrowthTable ContainerGrowthsOver(const std::vector<ast::FunctionDeclaration*>& functions,
                                          const growthBodies& bodies) {
  containerGrowthTable table;
  std::vector<std::pair<ast::FunctionDeclaration*, std::vector<ast::FunctionDeclaration*>>> calls;
  for (auto* function : functions) {
    auto& summary = table[function];
    summary.parameters.assign(function->Parameters().size(), false);
    if (function->Block() == nullptr) continue;
    const growthBody& body = bodies.at(function);
    CollectDirectContainerGrowths(function, body, summary);
    calls.emplace_back(function, CalledFunctions(body.uses));
  }
  // Only roots travel from callee to caller; a parameter flag records the function's own growth.
  // A caller merges its callees' roots again only once one of them gained a root: the same least
  // fixed point as sweeping every function until nothing changes, without a sweep per link of a
  // call chain that runs against the declaration order.
  std::unordered_map<const ast::FunctionDeclaration*, std::vector<std::size_t>> callersOf;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    for (auto* callee : calls[i].second) {
      if (callee != calls[i].first) callersOf[callee].push_back(i);
    }
  }
  std::deque<std::size_t> pending;
  std::vector<bool> queued(calls.size(), true);
  for (std::size_t i = 0; i < calls.size(); ++i) pending.push_back(i);
  while (!pending.empty()) {
    const std::size_t i = pending.front();
    pending.pop_front();
    queued[i] = false;
    auto& [function, callees] = calls[i];
    auto& roots = table[function].roots;
    bool changed = false;
    for (auto* callee : callees) {
      auto found = table.find(callee);
      if (found == table.end() || found->first == function) continue;
      for (auto* root : found->second.roots) changed |= roots.insert(root).second;
    }
    if (!changed) continue;
    auto callers = callersOf.find(function);
    if (callers == callersOf.end()) continue;
    for (std::size_t caller : callers->second) {
      if (!queued[caller]) {
        queued[caller] = true;
        pending.push_back(caller);
      }
    }
  }
  return table;
}

void BodyElementBorrows(staticAnalysis& analysis, const growthBody& body) {
  const aliasTable& aliases = body.aliases;
  const containerGrowthTable& containerGrowths = analysis.containerGrowths;
  for (auto* assignment : body.uses.assignments) {
    if (auto root = RelocatableElementBorrow(assignment->Expression())) {
      const std::string name = (*root)->IdentifierName();
      analysis.appendError(5419, assignment->Index(), {name, name});
    }
  }
  for (auto* use : body.uses.calls) {
    auto callee = calleeDeclaration(use);
    if (!callee) continue;
    auto found = containerGrowths.find(*callee);
    if (found == containerGrowths.end()) continue;
    const auto& arguments = use->Arguments();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      auto root = RelocatableElementBorrow(arguments[i]);
      if (!root) continue;
      if (found->second.roots.count(*root) == 0 &&
          !CallGrowsContainerThroughArgument(use, found->second, *root, aliases)) {
        continue;
      }
      const std::string name = (*root)->IdentifierName();
      analysis.appendError(5420, arguments[i]->Index(),
                           {name, use->Declaration()->IdentifierName(), static_cast<std::int64_t>(i + 1), name});
    }
  }
}

}  // namespace

containerGrowthTable computeContainerGrowths(const std::vector<ast::FunctionDeclaration*>& functions) {
  ast::DeclarationMemo declarations;
  return ContainerGrowthsOver(functions, GrowthBodiesOf(functions));
}

containerAliasTable containerAliasesOf(const std::vector<ast::AssignmentStatement*>& assignments) {
  return AliasesOf(assignments);
}
std::optional<growthContainers> growthContainer(ast::Expression* expression, const containerAliasTable& aliases) {
  return GrowthContainer(expression, aliases);
}
bool isGrowingIntrinsicCall(ast::IdentifierUse* use) { return IsGrowingIntrinsicCall(use); }
bool callGrowsContainerThroughArgument(ast::IdentifierUse* use, const containerGrowthSummary& summary,
                                       ast::Declaration* container, const containerAliasTable& aliases) {
  return CallGrowsContainerThroughArgument(use, summary, container, aliases);
}

void staticAnalysis::classifyBodyElementBorrows(ast::Block* block) {
  ast::DeclarationMemo declarations;
  BodyElementBorrows(*this, GrowthBodyOf(block->Statement()));
}

void staticAnalysis::classifyRelocatableElementBorrows() {
  // The step only reads the tree: no name, kind or scope changes, so each use looks its
  // declaration up once; and each body is walked once for the summaries and the checks.
  ast::DeclarationMemo declarations;
  const auto functions = collectFunctionDeclarations(abstractSyntax);
  // The escape step before this one left the bodies' lists; they go back for the string-loan and
  // transfer steps, which read the same bodies.
  keptBodyUses* kept = keptBodies.get();
  growthBodies bodies = GrowthBodiesOf(functions, kept);
  containerGrowths = ContainerGrowthsOver(functions, bodies);
  for (auto* function : functions) {
    if (function->Block() != nullptr) BodyElementBorrows(*this, bodies.at(function));
  }
  growthBody program = GrowthBodyOf(abstractSyntax->Statement(), kept);
  BodyElementBorrows(*this, program);
  if (kept == nullptr) return;
  for (auto& [function, body] : bodies) kept->PutBack(function->Block()->Statement(), std::move(body.uses));
  kept->PutBack(abstractSyntax->Statement(), std::move(program.uses));
}

}  // namespace vorn::analyzer
