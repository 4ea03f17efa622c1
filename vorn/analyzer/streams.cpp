// Streams: an 'emit' must produce a value of the generator's declared element, and a stream
// variable keeps the form its first bind chose (a task-fed ring or a pull chain) for its whole
// life, with 'schedule … into' joining only a ring that is already bound. Once the unit is
// analysed, the stream arguments' facts are judged too: a task may pull only a ring, a ring that
// fans out to tasks keeps one bind and takes no producer, a hand-off to a scheduled producer is
// the variable's only consuming appearance, and a stream an adapter still borrows is not rebound
// under the adapter's reader.
#include <algorithm>
#include <tuple>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/primitive.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

constexpr Failure kEmitOutsideGenerator = 5373;
constexpr Failure kEmitValueMismatch = 5374;
constexpr Failure kScheduleIntoNotStream = 5393;
constexpr Failure kProducerHandOffShared = 5411;
constexpr Failure kBorrowedStreamRebound = 5418;
constexpr Failure kRingAndPullChain = 5447;
constexpr Failure kTaskPullsPullChain = 5448;
constexpr Failure kFannedRingRebound = 5449;
constexpr Failure kProducerJoinsFannedRing = 5450;

struct streamViolation {
  std::int64_t index = 0;
  Failure code = 0;
  std::vector<std::string> names;
};

// In token order, then by code; the fact tables are keyed by address, so their order is not the
// source's.
void sortStreamViolations(std::vector<streamViolation>& violations) {
  std::sort(violations.begin(), violations.end(), [](const streamViolation& a, const streamViolation& b) {
    return std::tie(a.index, a.code, a.names) < std::tie(b.index, b.code, b.names);
  });
}

DiagnosticValues ValuesOf(const streamViolation& violation) {
  return DiagnosticValues(violation.names.begin(), violation.names.end());
}

}  // namespace

void staticAnalysis::VisitEmitStatement(ast::EmitStatement* statement) {
  ast::Expression* value = statement->Value();
  visit(value);
  ast::Block* block = statement->CurrentBlock();
  ast::FunctionDeclaration* function = block != nullptr ? block->Function() : nullptr;
  const auto* type = function != nullptr ? ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType()) : nullptr;
  const auto* stream = type != nullptr && type->IsGenerator()
                           ? ts::AsInterface<ts::StreamTypeDescriptor>(type->ReturnType())
                           : nullptr;
  if (stream == nullptr) {
    if (function != nullptr && function->IsGeneratorDeclaration()) return;
    return appendError(kEmitOutsideGenerator, statement->Index(),
                       {function != nullptr ? function->IdentifierName() : std::string("the program body")});
  }
  const TypeDescriptor* element = stream->ElementType();
  const TypeDescriptor* emitted = value != nullptr ? value->DataType() : nullptr;
  if (value == nullptr || IsUnknown(element) || IsUnknown(emitted)) return;
  if (sameOrEqualType(emitted, element) || ts::CanImplicitlyPromote(emitted, element) ||
      isOrdinalExpressionCompatibleWithTarget(value, emitted, element)) {
    return;
  }
  appendError(kEmitValueMismatch, value->Index(), {function->IdentifierName(), element, emitted});
}

std::optional<staticAnalysis::streamBindSite> staticAnalysis::firstStreamBind(
    const std::vector<streamBindSite>& sites) {
  std::optional<streamBindSite> first;
  for (const auto& site : sites) {
    if (site.intoJoin) continue;
    if (!first || site.index < first->index) first = site;
  }
  return first;
}

bool staticAnalysis::streamBindsMixed(const std::vector<streamBindSite>& sites) {
  std::optional<bool> ring;
  for (const auto& site : sites) {
    if (site.intoJoin) continue;
    if (ring && *ring != site.ring) return true;
    ring = site.ring;
  }
  return false;
}

void staticAnalysis::classifyStreamRingFacts() {
  std::vector<streamViolation> violations;
  for (const auto& [variable, sites] : streamBindSites) {
    const std::string& name = variable->IdentifierName();
    const auto first = firstStreamBind(sites);
    if (streamBindsMixed(sites)) {
      for (const auto& site : sites) {
        if (!site.intoJoin && site.ring != first->ring) violations.push_back({site.index, kRingAndPullChain, {name}});
      }
      continue;
    }
    const bool ring = first && first->ring;
    for (const auto& site : sites) {
      if (site.intoJoin && (!ring || site.index < first->index)) {
        violations.push_back({site.index, kScheduleIntoNotStream, {name}});
      }
    }
  }
  sortStreamViolations(violations);
  for (const auto& violation : violations) appendError(violation.code, violation.index, ValuesOf(violation));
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
  std::vector<streamViolation> violations;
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
        violations.push_back({site->index, kProducerJoinsFannedRing, {name, site->producer}});
      }
      for (std::int64_t index : ringRebindSites(variable)) violations.push_back({index, kFannedRingRebound, {name}});
      continue;
    }
    for (const auto* site : tasks) {
      violations.push_back({site->index, kTaskPullsPullChain, {site->producer, name, name}});
    }
    if (producers.empty()) continue;
    const streamHandOffSite* only = producers.front();
    for (const auto* site : producers) {
      if (site->index < only->index) only = site;
    }
    const std::vector<std::string> names = {name, only->producer, name};
    for (const auto* site : producers) {
      if (site->index != only->index || site->producer != only->producer || site->task != only->task) {
        violations.push_back({site->index, kProducerHandOffShared, names});
      }
    }
    const auto used = streamConsumingUses.find(variable);
    for (std::int64_t index : used != streamConsumingUses.end() ? used->second : kNoUses) {
      violations.push_back({index, kProducerHandOffShared, names});
    }
    if (binds.size() > 1) {
      std::int64_t earliest = binds.front().index;
      for (const auto& site : binds) earliest = std::min(earliest, site.index);
      for (const auto& site : binds) {
        if (site.index != earliest) violations.push_back({site.index, kProducerHandOffShared, names});
      }
    }
  }
  sortStreamViolations(violations);
  for (const auto& violation : violations) appendError(violation.code, violation.index, ValuesOf(violation));
}

void staticAnalysis::classifyStreamRebinds() {
  // The last token at which each stream is pulled or handed on: a borrower is pulled again after a
  // bind when that token lies past it.
  std::map<const ast::Declaration*, std::int64_t> lastPull;
  auto pulledAt = [&](const ast::Declaration* stream, std::int64_t index) {
    auto [last, fresh] = lastPull.try_emplace(stream, index);
    if (!fresh) last->second = std::max(last->second, index);
  };
  for (const auto& [stream, uses] : streamConsumingUses) {
    for (std::int64_t index : uses) pulledAt(stream, index);
  }
  for (const auto& [stream, sites] : streamScheduleHandOffs) {
    for (const auto& site : sites) pulledAt(stream, site.index);
  }
  std::vector<streamViolation> violations;
  for (const auto& [upstream, borrows] : streamAdapterBorrows) {
    const auto bound = streamBindSites.find(upstream);
    if (bound == streamBindSites.end()) continue;
    const std::string name = upstream->IdentifierName();
    for (const auto& bind : bound->second) {
      // One report per rebind: the borrow that stands first in the source names the borrower.
      const streamBorrowSite* first = nullptr;
      for (const auto& borrow : borrows) {
        const auto pulled = lastPull.find(borrow.borrower);
        if (bind.index <= borrow.index || pulled == lastPull.end() || pulled->second <= bind.index) continue;
        if (first == nullptr || borrow.index < first->index) first = &borrow;
      }
      if (first == nullptr) continue;
      const std::string borrower = first->borrower->IdentifierName();
      violations.push_back({bind.index, kBorrowedStreamRebound, {name, borrower, first->adapter, borrower, name}});
    }
  }
  sortStreamViolations(violations);
  for (const auto& violation : violations) appendError(violation.code, violation.index, ValuesOf(violation));
}

}  // namespace vorn::analyzer
