// Runtime-failure bookkeeping: the reasons and sites a unit uses, the guard stubs queued until a
// function's end or an island, and the source-context tables the runtime library reads to name
// the file, line and column of a failed check.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "holvet/emitter/emitter_impl.h"

namespace holvet::emitter {

void emitter::RegisterRuntimeFailureReason(FailureReason reason) {
  failureContext.Required = true;
  const auto value = static_cast<std::uint64_t>(static_cast<std::int32_t>(reason));
  if (value < 64) {
    failureContext.ReasonsSeen |= std::uint64_t{1} << value;
    return;
  }
  failureContext.Reasons.insert(reason);
}

// Ascending: the set's reasons below 0, those kept as bits, then the set's from 64 up.
std::vector<FailureReason> emitter::RuntimeFailureReasons() const {
  const std::set<FailureReason>& others = failureContext.Reasons;
  const auto above = others.lower_bound(static_cast<FailureReason>(64));
  std::vector<FailureReason> reasons(others.begin(), above);
  for (std::uint64_t bits = failureContext.ReasonsSeen; bits != 0; bits &= bits - 1) {
    reasons.push_back(static_cast<FailureReason>(std::countr_zero(bits)));
  }
  reasons.insert(reasons.end(), above, others.end());
  return reasons;
}

void emitter::DeferGuardStub(GuardStub stub) {
  if (stub.Classifier == backend::GuardClassifier::Floating) failureContext.FloatingClassifier = true;
  failureContext.PendingStubs.push_back(std::move(stub));
}

std::int64_t emitter::RegisterRuntimeFailureSourceContext(std::int64_t index) {
  failureContext.Required = true;
  if (index < 0) return -1;
  std::int64_t file = 1;
  if (currentInstruction && currentInstruction->SourceFileIdentifier > 0) {
    file = currentInstruction->SourceFileIdentifier;
  } else if (debugInformation) {
    file = debugInformation->ActiveFile();
  }
  // An instruction's guards share one site: a repeat of the last one is not kept again.
  const RuntimeFailureSite site{file, index};
  auto& sites = failureContext.Sites;
  if (sites.empty() || !(sites.back() == site)) sites.push_back(site);
  return backend::PackSourceReference(file, index);
}

void emitter::RuntimeFailure(FailureReason reason, std::int64_t index) {
  runtimeFailureLowering->Failure(*this, reason, index);
}
void emitter::RuntimeFailureIfConditionNotMet(const OperationCode& branch, FailureReason reason, std::int64_t index) {
  runtimeFailureLowering->FailureIfConditionNotMet(*this, branch, reason, index);
}
void emitter::RuntimeFailureIfSignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                                     std::int64_t index) {
  runtimeFailureLowering->FailureIfSignedResultOutOfRange(*this, reg, size, reason, index);
}
void emitter::RuntimeFailureIfUnsignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                                       std::int64_t index) {
  runtimeFailureLowering->FailureIfUnsignedResultOutOfRange(*this, reg, size, reason, index);
}
void emitter::RuntimeFailureIfFloatingDivisorIsZero(const Register& reg, OperandSize size, std::int64_t index) {
  runtimeFailureLowering->FailureIfFloatingDivisorIsZero(*this, reg, size, index);
}
void emitter::RuntimeFailureIfFloatingResultNonFinite(const Register& reg, OperandSize size, std::int64_t index) {
  runtimeFailureLowering->FailureIfFloatingResultNonFinite(*this, reg, size, index);
}

void emitter::insertGuardStubIsland() {
  // The island's jump and stubs must not carry the line rows and markers meant for the next
  // instruction of the function.
  std::vector<elf::Directive> waiting = assemblyCode->TakeDeferredDirectives();
  runtimeFailureLowering->InsertPendingGuardStubIsland(*this);
  guardStubFlushMark = assemblyCode->InstructionCount();
  for (auto& directive : waiting) assemblyCode->DeferDirective(std::move(directive));
}

namespace {

constexpr const char* kSourcePathLabel = "rt_runtime_failure_source_path";
constexpr const char* kEntriesLabel = "rt_runtime_failure_entries";
constexpr const char* kFilesLabel = "rt_runtime_failure_files";

// Sorts the sites by (file, token) and drops the repeats. They come in the stream's order, which
// is broken every few sites (a fifth of them start a new run), so a sort pays its whole
// comparison tree. Nearly always they share one file and their tokens lie close together: then
// each token is marked in a bit set over their range and the set read back in order, one pass
// each way. Sites of several files, or tokens spread far wider than there are sites, are sorted.
void OrderSites(std::vector<RuntimeFailureSite>& sites) {
  if (sites.empty()) return;
  const std::int64_t file = sites.front().File;
  std::int64_t low = sites.front().Index;
  std::int64_t high = low;
  bool oneFile = true;
  for (const RuntimeFailureSite& site : sites) {
    oneFile &= site.File == file;
    low = std::min(low, site.Index);
    high = std::max(high, site.Index);
  }
  // Registered tokens are never negative, so the range fits.
  const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
  if (!oneFile || span / 64 > 4 * sites.size()) {
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    return;
  }
  std::vector<std::uint64_t> marks((span + 63) / 64);
  for (const RuntimeFailureSite& site : sites) {
    const auto at = static_cast<std::uint64_t>(site.Index - low);
    marks[at / 64] |= std::uint64_t{1} << (at % 64);
  }
  sites.clear();
  for (std::size_t word = 0; word < marks.size(); ++word) {
    for (std::uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
      const auto at = static_cast<std::int64_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      sites.push_back({file, low + at});
    }
  }
}

}  // namespace

void emitter::insertRuntimeFailureSourceContextMapIntoReadOnlyDataSections() {
  if (!runtimeSafety.IncludeSourceContextMap || !failureContext.Required) return;
  using elf::ReadOnlyDataKind;
  auto& unit = *assemblyCode;
  const std::string mapLabel(backend::kSourceContextMapLabel);
  const std::string path = failureContext.SourcePath.empty() ? "<unknown>" : failureContext.SourcePath;
  unit.AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyUtf8String, false, {kSourcePathLabel}, elf::Value(path));
  auto emptyMap = [&] {
    elf::ValueList words = {elf::Value(std::string(kSourcePathLabel)), elf::Value(std::uint64_t{0}),
                            elf::Value(std::uint64_t{0}), elf::Value(std::uint64_t{0}), elf::Value(std::uint64_t{0})};
    unit.AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyStringDescriptor, false, {mapLabel}, elf::Value(words));
  };
  if (!debugInformation) return emptyMap();
  // The entries come out sorted by (file, token), each site once.
  auto& sites = failureContext.Sites;
  OrderSites(sites);
  // Four words a site at most: the list is made at its size instead of growing through copies.
  elf::ValueList entries;
  entries.reserve(4 * sites.size());
  std::uint64_t count = 0;
  for (const auto& site : sites) {
    const auto position = debugInformation->GetSourceCodePositionIn(site.File, site.Index);
    if (!position.Found) continue;
    for (std::int64_t word : {site.Index, position.Line, position.Column, site.File}) {
      entries.emplace_back(static_cast<std::uint64_t>(word));
    }
    ++count;
  }
  if (count == 0) return emptyMap();
  const auto table = debugInformation->GetDebugStringTable();
  elf::ValueList files = {elf::Value(std::string(kSourcePathLabel))};
  for (std::size_t j = 0; j < table.SupplementFiles.size(); ++j) {
    const auto& file = table.SupplementFiles[j];
    if (file.Identifier != static_cast<std::int64_t>(j) + 2) {
      RaiseEmitterFailure(kSupplementFilesNotDense, static_cast<std::int64_t>(j), file.Identifier);
    }
    const std::string label = backend::RuntimeFailureSourceContextFileLabel(file.Identifier);
    unit.AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyUtf8String, false, {label}, elf::Value(file.Name));
    files.emplace_back(label);
  }
  const auto fileCount = static_cast<std::uint64_t>(files.size());
  unit.AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyStringDescriptor, false, {kEntriesLabel},
                              elf::Value(std::move(entries)));
  unit.AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyStringDescriptor, false, {kFilesLabel},
                              elf::Value(std::move(files)));
  elf::ValueList map = {elf::Value(std::string(kSourcePathLabel)), elf::Value(count),
                        elf::Value(std::string(kEntriesLabel)), elf::Value(fileCount),
                        elf::Value(std::string(kFilesLabel))};
  unit.AppendReadOnlyDataItem(ReadOnlyDataKind::ReadOnlyStringDescriptor, false, {mapLabel}, elf::Value(std::move(map)));
}

}  // namespace holvet::emitter
