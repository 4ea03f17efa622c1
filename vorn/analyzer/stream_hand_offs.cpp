// Streams handed from one owner to another. A stream names one live activation, so every argument
// at a 'stream of' parameter must open its upstream right there or name a stream variable; what
// such an argument does to the variable (a hand-off to a scheduled call, a pull, a borrow by an
// adapter bound to a variable) is recorded, and judged once the unit is analysed: a task may pull
// only a ring, a ring that fans out to tasks keeps one bind and takes no producer, a hand-off to a
// scheduled producer is the variable's only consuming appearance, and a stream an adapter still
// borrows is not rebound under the adapter's reader.
#include <algorithm>
#include <functional>
#include <tuple>

#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/statements.h"

namespace vorn::analyzer {

using ast::NodeKind;

namespace {

constexpr Failure kStreamArgumentSource = 5390;
constexpr Failure kProducerHandOffShared = 5411;
constexpr Failure kBorrowedStreamRebound = 5418;
constexpr Failure kTaskPullsPullChain = 5448;
constexpr Failure kFannedRingRebound = 5449;
constexpr Failure kProducerJoinsFannedRing = 5450;

struct handOffViolation {
  std::int64_t index = 0;
  Failure code = 0;
  // Orders violations that share a token and a code: the borrow's token for a rebind.
  std::int64_t tie = 0;
  std::vector<std::string> names;
};

bool NamesStreamHolder(const ast::Declaration* declaration) {
  return declaration != nullptr && (declaration->Kind() == NodeKind::VariableDeclaration ||
                                    declaration->Kind() == NodeKind::ParameterDeclaration);
}

// The call's name and true when the call is the task of a 'schedule' statement or the value of a
// schedule-bound assignment: its arguments are pulled from another task.
std::pair<std::string, bool> scheduledProducerCall(ast::IdentifierUse* call) {
  ast::Node* parent = call->Parent();
  if (parent == nullptr) return {"", false};
  if (parent->Kind() == NodeKind::ScheduleStatement && static_cast<ast::ScheduleStatement*>(parent)->Task() == call) {
    return {call->IdentifierName(), true};
  }
  if (parent->Kind() == NodeKind::AssignmentStatement) {
    auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
    if (assignment->ScheduleBound() && assignment->Expression() == call) return {call->IdentifierName(), true};
  }
  return {"", false};
}

// The call is the task of a 'schedule' statement that feeds no ring.
bool scheduledTaskCall(ast::IdentifierUse* call) {
  ast::Node* parent = call->Parent();
  if (parent == nullptr || parent->Kind() != NodeKind::ScheduleStatement) return false;
  auto* schedule = static_cast<ast::ScheduleStatement*>(parent);
  return schedule->Task() == call && schedule->Into() == nullptr;
}

// The variable the call's value is assigned to, when the target is a plain variable.
std::pair<const ast::Declaration*, bool> adapterBindTarget(ast::IdentifierUse* call) {
  ast::Node* parent = call->Parent();
  if (parent == nullptr || parent->Kind() != NodeKind::AssignmentStatement) return {nullptr, false};
  auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
  if (assignment->Expression() != call) return {nullptr, false};
  ast::Expression* target = assignment->Identifier();
  if (target == nullptr || target->Kind() != NodeKind::IdentifierUse) return {nullptr, false};
  ast::Declaration* variable = static_cast<ast::IdentifierUse*>(target)->Declaration();
  if (variable == nullptr || variable->Kind() != NodeKind::VariableDeclaration) return {nullptr, false};
  return {variable, true};
}

void reportSorted(std::vector<handOffViolation>& violations,
                  const std::function<void(const handOffViolation&)>& report) {
  std::sort(violations.begin(), violations.end(), [](const handOffViolation& a, const handOffViolation& b) {
    return std::tie(a.index, a.code, a.tie, a.names) < std::tie(b.index, b.code, b.tie, b.names);
  });
  for (const auto& violation : violations) report(violation);
}

}  // namespace

void staticAnalysis::checkStreamArgumentSource(ast::IdentifierUse* call, ast::Expression* argument) {
  if (call == nullptr || argument == nullptr) return;
  const std::int64_t at = argument->Index();
  auto* use = argument->Kind() == NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(argument) : nullptr;
  if (use == nullptr) return appendError(kStreamArgumentSource, at, {expressionValueForDiagnostic(argument)});
  const std::string& name = use->IdentifierName();
  if (isReturnVariableUse(use)) return appendError(kStreamArgumentSource, at, {name});

  ast::Declaration* declaration = use->Declaration();
  if (NamesStreamHolder(declaration)) {
    if (auto [producer, scheduled] = scheduledProducerCall(call); scheduled) {
      streamScheduleHandOffs[declaration].push_back({at, producer, scheduledTaskCall(call)});
      return;
    }
    streamConsumingUses[declaration].push_back(at);
    if (auto [borrower, bound] = adapterBindTarget(call); bound) {
      streamAdapterBorrows[declaration].push_back({at, borrower, call->IdentifierName()});
    }
    return;
  }

  // A generator call opening its upstream in the argument itself.
  ast::FunctionDeclaration* generator = ast::AsFunctionDeclaration(declaration);
  if (generator == nullptr) {
    const auto& templates = instantiationRegistryOf().templates;
    if (auto found = templates.find(name); found != templates.end()) generator = found->second;
  }
  if (generator == nullptr || !generator->IsGeneratorDeclaration()) {
    return appendError(kStreamArgumentSource, at, {name});
  }
  valueBoundGenerators->insert(generator);
  if (name != generator->IdentifierName()) valueBoundSpecializations->insert(name);
}

std::vector<std::int64_t> staticAnalysis::ringRebindSites(const ast::Declaration* variable) const {
  std::vector<std::int64_t> indices;
  const auto sites = streamBindSites.find(variable);
  if (sites == streamBindSites.end()) return indices;
  const auto first = firstStreamBind(sites->second);
  for (const auto& site : sites->second) {
    if (!site.intoJoin && first && site.index != first->index) indices.push_back(site.index);
  }
  return indices;
}

void staticAnalysis::classifyStreamHandOffs() {
  static const std::vector<streamBindSite> kNoBinds;
  static const std::vector<std::int64_t> kNoUses;
  std::vector<handOffViolation> violations;
  for (const auto& [variable, handOffs] : streamScheduleHandOffs) {
    const std::string name = variable->IdentifierName();
    const auto bound = streamBindSites.find(variable);
    const auto& binds = bound != streamBindSites.end() ? bound->second : kNoBinds;
    // Mixed binds are refused by the ring facts; no hand-off of such a variable is judged.
    if (streamBindsMixed(binds)) continue;
    const auto first = firstStreamBind(binds);
    const bool ring = first && first->ring;

    std::vector<const streamHandOffSite*> tasks;
    std::vector<const streamHandOffSite*> producers;
    for (const auto& site : handOffs) (site.task ? tasks : producers).push_back(&site);

    if (!tasks.empty() && ring) {
      for (const auto* site : producers) {
        violations.push_back({site->index, kProducerJoinsFannedRing, 0, {name, site->producer}});
      }
      for (std::int64_t index : ringRebindSites(variable)) violations.push_back({index, kFannedRingRebound, 0, {name}});
      continue;
    }
    for (const auto* site : tasks) {
      violations.push_back({site->index, kTaskPullsPullChain, 0, {site->producer, name, name}});
    }
    if (producers.empty()) continue;
    const streamHandOffSite* only = producers.front();
    for (const auto* site : producers) {
      if (site->index < only->index) only = site;
    }
    const std::vector<std::string> names = {name, only->producer, name};
    for (const auto* site : producers) {
      if (site->index != only->index || site->producer != only->producer || site->task != only->task) {
        violations.push_back({site->index, kProducerHandOffShared, 0, names});
      }
    }
    const auto used = streamConsumingUses.find(variable);
    for (std::int64_t index : used != streamConsumingUses.end() ? used->second : kNoUses) {
      violations.push_back({index, kProducerHandOffShared, 0, names});
    }
    if (binds.size() > 1) {
      std::int64_t earliest = binds.front().index;
      for (const auto& site : binds) earliest = std::min(earliest, site.index);
      for (const auto& site : binds) {
        if (site.index != earliest) violations.push_back({site.index, kProducerHandOffShared, 0, names});
      }
    }
  }
  reportSorted(violations, [&](const handOffViolation& violation) {
    appendError(violation.code, violation.index, DiagnosticValues(violation.names.begin(), violation.names.end()));
  });
}

void staticAnalysis::classifyStreamRebinds() {
  std::vector<handOffViolation> violations;
  auto pulledAfter = [&](const ast::Declaration* borrower, std::int64_t after) {
    if (const auto used = streamConsumingUses.find(borrower); used != streamConsumingUses.end()) {
      for (std::int64_t index : used->second) {
        if (index > after) return true;
      }
    }
    if (const auto handed = streamScheduleHandOffs.find(borrower); handed != streamScheduleHandOffs.end()) {
      for (const auto& site : handed->second) {
        if (site.index > after) return true;
      }
    }
    return false;
  };
  for (const auto& [upstream, borrows] : streamAdapterBorrows) {
    const auto bound = streamBindSites.find(upstream);
    if (bound == streamBindSites.end()) continue;
    const std::string name = upstream->IdentifierName();
    for (const auto& borrow : borrows) {
      for (const auto& bind : bound->second) {
        if (bind.index <= borrow.index || !pulledAfter(borrow.borrower, bind.index)) continue;
        const std::string borrower = borrow.borrower->IdentifierName();
        violations.push_back({bind.index, kBorrowedStreamRebound, borrow.index,
                              {name, borrower, borrow.adapter, borrower, name}});
      }
    }
  }
  std::int64_t reported = -1;
  bool any = false;
  reportSorted(violations, [&](const handOffViolation& violation) {
    // One report per rebind: the borrow that stands first in the source names the borrower.
    if (any && violation.index == reported) return;
    any = true;
    reported = violation.index;
    appendError(violation.code, violation.index, DiagnosticValues(violation.names.begin(), violation.names.end()));
  });
}

}  // namespace vorn::analyzer
