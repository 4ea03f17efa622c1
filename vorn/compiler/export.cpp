/*
 * Writes what the compiler knows about a finished compilation to disk, as JSON and text files. The
 * binary unit writes its build document, hands the compilation units to parallel workers and
 * indexes the first export folder last. For each unit, the data it holds becomes a list of
 * producers, and these fill files that were all opened beforehand. Failures are collected rather
 * than thrown, so one bad stage does not keep the others from being written, and the caller gets
 * them joined into one error.
 */
#include "vorn/compiler/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ostel/support/descriptor_buffer.h"
#include "ostel/support/format.h"
#include "vorn/ast/scope.h"
#include "vorn/compiler/ledger.h"
#include "vorn/compiler/memory_narration.h"
#include "vorn/compiler/parallel.h"

namespace vorn::compiler {

using ostel::errors::Component;
using ostel::exporting::ExportFormat;
using ostel::exporting::kJsonFormat;
using ostel::exporting::kTextFormat;
using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. The index finds a row by comparing single dot-separated pieces of a file name with
// Name, so a name with a dot in it would not be found.
const std::vector<exportStage>& ExportStages() {
  static const std::vector<exportStage> stages = {
      {"build", extension::Build, "driver",
       "what compiled this: the target platform, the optimization set, the link configuration and the file paths"},
      {"diagnostics", extension::Diagnostics, "every phase",
       "the errors and warnings this compilation reported, with their source positions"},
      {"tokens", extension::Tokens, "scanner", "the token stream the scanner produced from the source text"},
      {"ast", extension::Ast, "parser and analyzer",
       "the abstract syntax tree after semantic analysis, with resolved types and declarations"},
      {"quarvel", extension::Quarvel, "generator",
       "the Quarvel unit \xE2\x80\x94 the intermediate language, as flat three-address code the backend consumes"},
      {"cfg", extension::Cfg, "control-flow analysis",
       "the basic blocks and edges of the unit code generation consumed, with each block's instructions"},
      {"dominance", extension::Dominance, "control-flow analysis",
       "the dominator tree and dominance frontiers each function's blocks form"},
      {"liveness", extension::Liveness, "dataflow",
       "the live range of every name, over the same unit the control-flow graph describes"},
      {"reaching-definitions", extension::ReachingDefinitions, "dataflow", "which definitions can reach each use site"},
      {"ssa", extension::Ssa, "middle-end",
       "the static-single-assignment form of the unit; built for inspection on every tier, but driving code "
       "generation only at release"},
      {"out-of-ssa", extension::OutOfSsa, "middle-end",
       "the unit as it leaves static-single-assignment form, which release code generation consumes in place of the "
       "original"},
      {"placement", extension::Placement, "placement",
       "where every parameter, variable and temporary lives, each function's activation record, and the registers "
       "held at each program point"},
      {"assembly", extension::Assembly, "emitter",
       "the emitted assembly, as the instruction stream the backend built before it was written out"},
      {"optimization", extension::Optimization, "every pass",
       "the ledger: what each pass folded, inlined, forwarded, elided and declined"},
      {"memory", extension::Memory, "obligation analysis",
       "the heap narration \xE2\x80\x94 every allocation site and the lifetime class the compiler proved for it"},
  };
  return stages;
}

// The match is exact and case-sensitive. The caller gets a pointer into the static table and must
// not free it.
const exportStage* FindExportStage(std::string_view name) {
  for (const auto& stage : ExportStages()) {
    if (stage.Name == name) return &stage;
  }
  return nullptr;
}

// The stream keeps a raw pointer to the buffer. The members are declared with the buffer before
// the stream, so the buffer is built first and destroyed last.
exportFile::exportFile(std::string path, int fd)
    : path_(std::move(path)),
      buffer_(std::make_unique<ostel::support::DescriptorBuffer>(fd, std::size_t{1} << 15)),
      stream_(std::make_unique<std::ostream>(buffer_.get())) {}

// An error found here is dropped, so a caller that needs to know about failed writes has to call
// Close itself first.
exportFile::~exportFile() { (void)Close(); }

// The descriptor is closed on exec, so child processes do not inherit it, and the process umask
// narrows mode 0666. The constructor is private, which is why the object is made with new and not
// with make_unique.
Result<std::unique_ptr<exportFile>> exportFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SystemError("open", path, errno);
  return std::unique_ptr<exportFile>(new exportFile(path, fd));
}

std::ostream& exportFile::Stream() { return *stream_; }

// The first call does the work and reports the outcome. Later calls, including the destructor's,
// return no error even if the first one failed.
Error exportFile::Close() {
  if (closed_) return nullptr;
  closed_ = true;
  // Buffered text must reach the file before its size is taken. Otherwise a short document still
  // held in the buffer would show a size of 0 and be deleted.
  stream_->flush();
  (void)buffer_->Drain();
  int fd = buffer_->Fd();
  struct stat info {};
  // The size is read while the descriptor is still open. If fstat fails, the size is unknown and
  // the file is kept.
  bool sized = ::fstat(fd, &info) == 0;
  int closeErrno = ::close(fd) == 0 ? 0 : errno;
  // After the close, the system may give the same descriptor number to a file another worker
  // opens, so the buffer must let go of it.
  buffer_->Forget();
  // Only an empty regular file is removed; a name that leads elsewhere is left alone.
  if (sized && S_ISREG(info.st_mode) && info.st_size == 0) (void)::unlink(path_.c_str());
  // A write failure comes before a close failure, since only one of them is returned.
  if (buffer_->FirstErrno() != 0) return SystemError("write", path_, buffer_->FirstErrno());
  if (closeErrno != 0) return SystemError("close", path_, closeErrno);
  return nullptr;
}

// Null counts as closed without error. exportStages relies on this for slots whose file could not
// be made.
Error closeFile(exportFile* file) { return file != nullptr ? file->Close() : nullptr; }

// A single error comes back as the same object, unchanged. With more, the texts are joined and the
// first error is wrapped: none, A, B gives "A\nB" around A.
Error JoinErrors(const std::vector<Error>& errors) {
  std::vector<Error> kept;
  for (const auto& err : errors) {
    if (err) kept.push_back(err);
  }
  if (kept.empty()) return nullptr;
  if (kept.size() == 1) return kept.front();
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) text += (i > 0 ? "\n" : "") + kept[i]->Text();
  return ostel::support::WrapError(text, kept.front());
}

// An error the producer returns passes through as it is. Only a thrown failure gets the text that
// names the component.
Error safeExport(Component component, const std::function<Error()>& producer) {
  // With a cause, the new error wraps it and the chain is kept; without one, only the text is
  // carried over.
  auto failed = [&](const Error& cause, const std::string& text) {
    std::string name = ostel::errors::String(component);
    if (cause) return MakeError("compiler component '%v' encountered a fatal error during export: %w", name, cause);
    return MakeError("compiler component '%v' encountered a fatal error during export: %v", name, text);
  };
  try {
    // A panic has its own handler because it can carry an error to wrap. The last handler takes
    // thrown values that have no text to show.
    return producer();
  } catch (const ostel::support::Panic& panic) {
    return failed(panic.Diagnostic(), panic.what());
  } catch (const std::exception& e) {
    return failed(nullptr, e.what());
  } catch (...) {
    return failed(nullptr, "unknown failure");
  }
}

// A producer is added only for data that is present, apart from the optimization ledger, which is
// added for every unit. Some producers hold raw pointers into the unit, so it must stay alive and
// in place until they have run.
std::vector<stageProducer> unitStageProducers(const CompilationUnit& unit, const std::string& sourcePath) {
  std::vector<stageProducer> producers;
  if (auto handler = unit.ErrorHandler) {
    producers.push_back({extension::Diagnostics, Component::Errors,
                         [handler](ExportFormat format, std::ostream& out) { return handler->Export(format, out); }});
  }
  if (auto stream = unit.TokenStream) {
    producers.push_back({extension::Tokens, Component::Token,
                         [stream](ExportFormat format, std::ostream& out) { return stream->Export(format, out); }});
  }
  if (ast::Block* root = unit.AbstractSyntax) {
    producers.push_back({extension::Ast, Component::Ast,
                         [root](ExportFormat format, std::ostream& out) { return root->Export(format, out); }});
  }
  if (auto code = unit.IntermediateCode) {
    producers.push_back({extension::Quarvel, Component::Intermediate,
                         [code](ExportFormat format, std::ostream& out) { return code->Export(format, out); }});
  }
  // The graph and the liveness are those of the unit code generation consumed.
  if (auto graph = unit.ssaCodegenActive ? unit.OutOfSSAControlFlowGraph : unit.ControlFlowGraph) {
    producers.push_back({extension::Cfg, Component::Cfg,
                         [graph](ExportFormat format, std::ostream& out) { return graph->Export(format, out); }});
  }
  // There is no fallback to the other form. When ssaCodegenActive is set and OutOfSSALiveness is
  // missing, the stage is left out even if Liveness exists; the graph above follows the same rule.
  if (auto liveness = unit.ssaCodegenActive ? unit.OutOfSSALiveness : unit.Liveness) {
    producers.push_back({extension::Liveness, Component::Dataflow, [liveness](ExportFormat format, std::ostream& out) {
                           return liveness->Export(format, out);
                         }});
  }
  if (auto reaching = unit.ReachingDefinitions) {
    producers.push_back({extension::ReachingDefinitions, Component::Dataflow,
                         [reaching](ExportFormat format, std::ostream& out) { return reaching->Export(format, out); }});
  }
  if (auto dominance = unit.Dominance) {
    producers.push_back({extension::Dominance, Component::Cfg, [dominance](ExportFormat format, std::ostream& out) {
                           return dominance->Export(format, out);
                         }});
  }
  if (auto ssa = unit.SSAForm) {
    producers.push_back({extension::Ssa, Component::Intermediate,
                         [ssa](ExportFormat format, std::ostream& out) { return ssa->Export(format, out); }});
  }
  if (auto outOfSsa = unit.OutOfSSAForm) {
    producers.push_back({extension::OutOfSsa, Component::Intermediate,
                         [outOfSsa](ExportFormat format, std::ostream& out) { return outOfSsa->Export(format, out); }});
  }
  if (auto code = unit.AssemblyCode) {
    producers.push_back({extension::Assembly, Component::X86_64,
                         [code](ExportFormat format, std::ostream& out) { return code->Export(format, out); }});
  }
  // The narration and the ledger are made on the first of their two calls and not kept after.
  if (ast::Block* root = unit.AbstractSyntax) {
    // The holder is shared because copies of a std::function must see the same narration. An
    // optional captured by value would be const inside the lambda and could not be filled.
    auto made = std::make_shared<std::optional<memoryNarration>>();
    const ostel::token::TokenStream* tokens = unit.TokenStream.get();
    // Null when the unit has no obligation result; the narration is still produced then. Otherwise
    // it points into the unit.
    const obligation::Result* obligation = unit.Obligation ? &*unit.Obligation : nullptr;
    producers.push_back({extension::Memory, Component::Ast,
                         [made, root, tokens, obligation](ExportFormat format, std::ostream& out) {
                           if (!*made) *made = newMemoryNarration(root, tokens, obligation);
                           return (*made)->Export(format, out);
                         }});
  }
  {
    auto made = std::make_shared<std::optional<optimizationLedger>>();
    // The ledger reads the unit when the producer runs, not when the list is built.
    const CompilationUnit* of = &unit;
    producers.push_back({extension::Optimization, Component::Platform,
                         [made, of, sourcePath](ExportFormat format, std::ostream& out) {
                           if (!*made) *made = newOptimizationLedger(sourcePath, of);
                           return (*made)->Export(format, out, of);
                         }});
  }
  // A placement whose temporaries emission released no longer describes the unit.
  if (auto placed = unit.PlacementResult; placed && !placed->TemporariesReleased()) {
    producers.push_back({extension::Placement, Component::Platform,
                         [placed](ExportFormat format, std::ostream& out) { return placed->Export(format, out); }});
  }
  return producers;
}

// Works in three passes: make every file, run the producers, close every file. The closing pass
// also removes the files that stayed empty, so a stage without data ends up with no file.
Error exportStages(const std::vector<stageProducer>& producers, const std::string& folder,
                   const std::string& baseName) {
  // Without a usable folder, nothing is opened and the single folder error is returned in place of
  // one failure per file.
  auto probe = ensureBuildPath(folder);
  if (probe.err) return probe.err;

  // Every stage file is made (and so emptied) first: a stage this run does not write leaves no
  // stale file of an earlier run behind.
  constexpr int kFirstStage = static_cast<int>(extension::Diagnostics);
  constexpr int kLastStage = static_cast<int>(extension::Placement);
  constexpr int kStages = kLastStage - kFirstStage + 1;
  // JSON files take the first kStages slots and text files the next kStages. The stage numbered
  // kFirstStage + 2 gets slots 2 and kStages + 2. The loop that makes the files reverses this with
  // i % kStages and i < kStages, so both must change together.
  auto slot = [&](extension stage, ExportFormat format) {
    return (format == kJsonFormat ? 0 : kStages) + (static_cast<int>(stage) - kFirstStage);
  };
  std::vector<std::unique_ptr<exportFile>> files(2 * kStages);
  std::vector<Error> failures;
  for (int i = 0; i < 2 * kStages; ++i) {
    auto stage = static_cast<extension>(kFirstStage + i % kStages);
    auto path = getFullPath(folder, baseName, {stage, i < kStages ? extension::Json : extension::Text});
    auto made = exportFile::Create(path);
    if (made.Ok()) {
      files[i] = std::move(made.Value());
    } else {
      failures.push_back(made.Err());
    }
  }
  // If even one file cannot be made, no producer runs. The files that were made are still empty,
  // so closing them deletes them again.
  if (!failures.empty()) {
    for (auto& file : files) (void)closeFile(file.get());
    return JoinErrors(failures);
  }

  // Errors are stored by slot, so their order in the joined text follows the stage numbers and not
  // the order of the producers.
  std::vector<Error> produced(files.size());
  for (const auto& producer : producers) {
    int first = static_cast<int>(producer.Stage);
    // A stage outside the range has no slot, and using it would index outside the vector. It is
    // skipped without an error.
    if (first < kFirstStage || first > kLastStage) continue;
    for (ExportFormat format : {kJsonFormat, kTextFormat}) {
      int i = slot(producer.Stage, format);
      std::ostream& out = files[i]->Stream();
      // After a failure the loop goes on, so a stage whose JSON fails still gets its text print.
      produced[i] = safeExport(producer.Component, [&] { return producer.Produce(format, out); });
    }
  }
  std::vector<Error> closed(files.size());
  // Closing can reveal write errors that the producer did not see, so these are collected as well
  // and listed after the producers' own.
  for (std::size_t i = 0; i < files.size(); ++i) closed[i] = closeFile(files[i].get());
  produced.insert(produced.end(), closed.begin(), closed.end());
  return JoinErrors(produced);
}

// Writes the build document, which exists only as JSON and once for the whole binary unit.
Error exportBinaryUnitIntermediateRepresentations(const BinaryUnit& unit, const std::string& firstTargetPath) {
  auto base = toIntermediateBaseFilePath(firstTargetPath);
  auto probe = ensureBuildPath(base.folder);
  if (probe.err) return probe.err;
  auto made = exportFile::Create(getFullPath(base.folder, base.baseName, {extension::Build, extension::Json}));
  if (!made.Ok()) return made.Err();
  auto& file = *made.Value();
  // A failure thrown while encoding is turned into an error here, so the file below is still
  // closed and both results are reported.
  Error written = safeExport(Component::Platform, [&] {
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(file.Stream(), table);
    return encoder.Emit(unit.MarshalJSON());
  });
  Error closed = closeFile(&file);
  return JoinErrors({written, closed});
}

// The paths come from the target alone. Workers run this at the same time, so each unit needs its
// own target path or they would write to the same files.
Error exportCompilationUnitIntermediateRepresentations(const CompilationUnit& unit, const std::string& sourcePath,
                                                       const std::string& targetPath) {
  auto base = toIntermediateBaseFilePath(targetPath);
  return exportStages(unitStageProducers(unit, sourcePath), base.folder, base.baseName);
}

namespace {

// What one worker hands back: its message travels with its error, so that workers do not write to
// the shared stream.
struct exportOutcome {
  Error ExportError;
  std::string Diagnostics;
};

}  // namespace

Error BinaryUnit::exportIntermediateRepresentations(std::ostream& writer) {
  // Set before the check below, so an attempt that finds nothing to export counts as well.
  exported = true;
  const auto& targets = FilePathSet.TargetPathSet;
  if (!targets || targets->empty() || CompilationUnits.empty()) {
    return NewError("there is nothing to export: the compilation has no target path or no compilation unit");
  }
  const std::string& first = targets->front();
  writer << Format("Exporting global configuration and status to '%v'\n", toIntermediateBaseFilePath(first).folder);
  std::vector<Error> kept;
  // An error here is only noted, and the units are still exported.
  kept.push_back(exportBinaryUnitIntermediateRepresentations(*this, first));

  std::vector<std::size_t> indexes(CompilationUnits.size());
  // The workers get positions and not units, because one position selects the unit, its source and
  // its target.
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  const auto& sources = FilePathSet.SourcePathSet;
  auto outcomes = parallel<exportOutcome>(indexes, [&](std::size_t, std::size_t i) -> WorkerOutcome<exportOutcome> {
    const auto& unit = CompilationUnits[i];
    // A unit without a target is passed over with no message and no error. With three units and
    // two targets, the unit at index 2 is not exported.
    if (!unit || i >= targets->size()) return {};
    // A missing source path only leaves the name empty in the message and the ledger.
    std::string source = sources && i < sources->size() ? (*sources)[i] : std::string();
    const std::string& target = (*targets)[i];
    std::string text = Format("Exporting intermediate representations of source '%v' to '%v'\n", source,
                              toIntermediateBaseFilePath(target).folder);
    return {{exportCompilationUnitIntermediateRepresentations(*unit, source, target), std::move(text)}};
  });
  // Only the calling thread writes here, after the workers are done, so messages do not mix.
  for (const auto& outcome : outcomes) {
    if (!outcome.Value.Diagnostics.empty()) writer << outcome.Value.Diagnostics;
    kept.push_back(outcome.Value.ExportError);
  }
  // This must come last: the index lists the folder and records file sizes, which are final only
  // once the files are closed.
  kept.push_back(exportIndexDocument(*this, first));
  return JoinErrors(kept);
}

}  // namespace vorn::compiler
