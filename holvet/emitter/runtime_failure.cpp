// Runtime-failure bookkeeping: the reasons and sites a unit uses, the guard stubs queued until a
// function's end or an island, and the source-context tables the runtime library reads to name
// the file, line and column of a failed check.
#include <algorithm>
#include <string>

#include "holvet/emitter/emitter_impl.h"

namespace holvet::emitter {

void emitter::RegisterRuntimeFailureReason(FailureReason reason) {
  failureContext.Required = true;
  const auto value = static_cast<std::uint64_t>(static_cast<std::int32_t>(reason));
  if (value < 64) {
    if (failureContext.ReasonsSeen & (std::uint64_t{1} << value)) return;
    failureContext.ReasonsSeen |= std::uint64_t{1} << value;
  }
  failureContext.Reasons.insert(reason);
}

std::vector<FailureReason> emitter::RuntimeFailureReasons() const {
  return {failureContext.Reasons.begin(), failureContext.Reasons.end()};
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
  std::sort(sites.begin(), sites.end());
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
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
