/*
 * Runs the front and middle phases of a build over a BinaryUnit: parsing, contract import,
 * synthesis, the analysis passes, the quality checkpoints and generation of intermediate code.
 * PhaseSubsystems is the entry point: its phase methods forward to BinaryUnit, which loops over
 * the units, times each phase, prints failures and decides when to stop. BinaryUnit then calls
 * back through UnitServices for the work on a single unit, and PhaseSubsystems implements those
 * hooks with the parser, analyzer and generator. State passes between phases through the
 * CompilationUnits slots, the global registry and the link configuration, so the phases depend on
 * running in order. A unit's slot index matches its source path's index throughout.
 */
#include "vorn/compiler/phases.h"
#include "vorn/generator/generator.h"


#include <climits>
#include <functional>
#include <sstream>

#include "ostel/profiling/profiling.h"
#include "ostel/support/files.h"
#include "ostel/support/format.h"
#include "ostel/token/token.h"
#include "vorn/analyzer/messages.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/scope.h"
#include "vorn/ast/synthesis.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/parallel.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/tree_registry.h"
#include "vorn/parser/parser.h"
#include "vorn/scanner/scanner.h"

namespace vorn::compiler {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::platform::OutputKind;
using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;

namespace {

// Node kinds the exported-name check tests, and the constant kinds it passes over.
constexpr std::int64_t kConstantDeclarationKind = 2;
constexpr std::int64_t kSignatureDeclarationKind = 5;
constexpr std::int64_t kDataTypeDeclarationKind = 7;
// These two are bits of ConstantKind, combined into one mask by publish, so new values must stay
// distinct powers of two.
constexpr std::uint64_t kEnumerationConstant = 4;
constexpr std::uint64_t kErrorCodeConstant = 16;

// Returns a reference in both cases, so the fallback has to be a static; a local empty vector
// would dangle. Callers can loop over the result without first testing whether a path set exists.
const std::vector<std::string>& SourcePaths(const BinaryUnit& unit) {
  static const std::vector<std::string> none;
  return unit.FilePathSet.SourcePathSet ? *unit.FilePathSet.SourcePathSet : none;
}

// The unit's error report with its source path as the report's argument.
std::string ReportText(const CompilationUnit& unit, const std::string& path) {
  // A unit without an error handler gives an empty report, so a caller can append the abort line
  // regardless.
  std::ostringstream text;
  if (unit.ErrorHandler) (void)unit.ErrorHandler->Print(text, path);
  return text.str();
}

std::string AbortLine(const std::string& path) { return Format("Failed to compile source '%v': %v\n", path, kCompilationAborted); }

// Prints unit i's report and the abort line, and gives the error that stops the compilation.
Error ReportAndStop(const BinaryUnit& binary, std::size_t index, std::ostream& writer) {
  std::string path = SourcePath(binary, index);
  writer << ReportText(*binary.CompilationUnits[index], path) << AbortLine(path);
  return NewError(kCompilationAborted);
}

// Severity and component both act as masks: callers join values with |, as parse does with Scanner
// | Parser. A unit without a handler counts as 0 and so never triggers a stop.
int CountOf(const CompilationUnit& unit, Severity severity, Component component) {
  return unit.ErrorHandler ? unit.ErrorHandler->Count(severity, component) : 0;
}

// What one parse worker hands back. ParseError decides success; the unit can be present even on
// failure, when it was built but its report holds errors, and is null when reading or parsing
// itself failed. Diagnostics is text held back for the calling thread to print.
struct parseOutcome {
  std::unique_ptr<compiler::CompilationUnit> CompilationUnit;
  Error ParseError;
  std::string Diagnostics;
};

// Result type for parallel loops that have no value to return, only an error or nothing.
struct empty {};

// The last element of a path.
std::string BaseName(const std::string& path) {
  // "lib/io/file" gives "file", and a path without a slash is returned whole. Only '/' separates;
  // a path ending in '/' gives an empty string.
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Collects the import declarations below a node, in source order. Imports are declarations of
// blocks, and blocks sit only below blocks and declarations, so statements and expressions (most
// of a program) are not entered. The depth follows the block nesting, which the parser bounds.
void CollectImports(const ast::Node* node, RequestedImports& requested) {
  if (node == nullptr) return;
  if (node->Kind() == ast::NodeKind::ImportDeclaration) {
    const auto* import = static_cast<const ast::ImportDeclaration*>(node);
    std::string name = import->IdentifierName();
    // An import named "." is requested under the name "*", so the contract loader sees only one
    // spelling of it.
    if (name == ".") name = "*";
    // Names are appended without checking for duplicates, so a name imported in two places appears
    // twice under its namespace.
    requested[import->Namespace()].push_back(name);
  }
  for (const ast::Node* child : node->Children()) {
    if (child == nullptr) continue;
    const auto category = child->Family();
    if (category == ast::NodeCategory::Block || category == ast::NodeCategory::Declaration) {
      CollectImports(child, requested);
    }
  }
}

}  // namespace

// The map is static because a reference to it is returned.
const ostel::errors::FailureMap& UnitServices::ParserFailures() const {
  static const ostel::errors::FailureMap none;
  return none;
}

// The base version always fails, so a services class that reports ParserBuilt() as true has to
// override it. CompilationUnit::parse asks ParserBuilt() first and does not get here otherwise.
Result<ParsedSource> UnitServices::ParseTokens(std::shared_ptr<ostel::errors::ErrorHandler>,
                                               std::shared_ptr<ostel::token::TokenHandler>,
                                               ostel::typesystem::TypeRegistry*, std::int64_t) {
  return NewError("the parser is not part of this build of the compiler yet");
}

std::string analyzerPassProfilePath(int pass) {
  switch (pass) {
    case kShallowPass:
      return "analyze/shallow";
    case kImportAttachPass:
      return "analyze/import-attach";
    case kResolveDeferredPass:
      return "analyze/resolve-deferred";
    case kDeepPass:
      return "analyze/deep";
    case kWarningPass:
      return "analyze/warn";
    default:
      return "analyze/other";
  }
}

// Reads, scans and, when a parser is built, parses one file. A returned error means the step
// itself could not finish; mistakes in the source are recorded in ErrorHandler while this still
// returns null, so the caller has to count them as well. The content, stream and token handler are
// stored only at the end, so an early return leaves them unset.
Error CompilationUnit::parse(UnitServices& services, std::int64_t blockBase, const std::string& sourcePath,
                             ostel::typesystem::TypeRegistry* typeRegistry) {
  ErrorHandler = ostel::errors::NewErrorHandler();
  this->typeRegistry = typeRegistry;
  auto content = ostel::support::ReadRegularFile(sourcePath, "source file");
  if (!content.Ok()) return content.Err();
  auto scanner = vorn::scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), ErrorHandler);
  // The stream's texts keep the file as read; when preparing changes nothing it is the one buffer
  // the scanner reads too.
  std::string_view source;
  auto stream = std::make_shared<const ostel::token::TokenStream>(scanner.Scan(std::move(content.Value()), source));
  auto handler = ostel::token::NewTokenHandler(stream, ErrorHandler, Component::Parser, services.ParserFailures());
  // Without a parser the unit still keeps its token stream and handler, but gets no tree, kind or
  // name. Later steps therefore test AbstractSyntax for null.
  if (services.ParserBuilt()) {
    auto parsed = services.ParseTokens(ErrorHandler, handler, typeRegistry, blockBase);
    if (!parsed.Ok()) return parsed.Err();
    OutputCompilationKind = parsed->Kind;
    OutputCompilationName = parsed->Name;
    AbstractSyntax = parsed->Root;
    SyntaxTreeOwner = parsed->Owner;
    // The parser may hand back a token handler of its own, which then replaces the one made above;
    // later passes use whichever is stored.
    if (parsed->TokenHandler) handler = parsed->TokenHandler;
  }
  SourceContent = source;
  TokenStream = stream;
  TokenHandler = handler;
  return nullptr;
}

// Files are parsed side by side, then reported and enrolled one by one on the calling thread.
// Workers put their failures in the outcome's value and not in the worker error, and they never
// touch the writer, so output from two files cannot interleave.
Error BinaryUnit::parse(UnitServices& services, std::ostream& writer) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "parse")};
  const auto& paths = SourcePaths(*this);
  auto* typeRegistry = TypeRegistry.get();
  auto outcomes =
      parallel<parseOutcome>(paths, [&](std::size_t index, const std::string& path) -> WorkerOutcome<parseOutcome> {
        auto unit = std::make_unique<compiler::CompilationUnit>();
        // Each unit gets its own range of a million starting at its index: the first file has base
        // 0, the second 1000000, the third 2000000. The cast comes before the multiplication so
        // that it is done in 64 bits. The ranges stay apart only while a unit uses fewer than a
        // million numbers.
        if (Error err = unit->parse(services, static_cast<std::int64_t>(index) * 1000000, path, typeRegistry)) {
          return {{nullptr, err, Format("Failed to compile source '%v': %v\n", path, err)}};
        }
        // parse succeeded, but the scanner or parser recorded errors. The unit is kept in the
        // outcome, unlike above, so that it can still take its slot.
        if (CountOf(*unit, ostel::errors::kErrorOrFatal, Component::Scanner | Component::Parser) > 0) {
          std::string text = ReportText(*unit, path) + AbortLine(path);
          return {{std::move(unit), NewError(kCompilationAborted), std::move(text)}};
        }
        return {{std::move(unit), nullptr, std::string()}};
      });
  // Only ever grows the vector, so the indexed assignments below stay in range.
  if (CompilationUnits.size() < outcomes.size()) CompilationUnits.resize(outcomes.size());

  // Stops at the first failed outcome in the list. Only its diagnostics are printed, because
  // successful outcomes carry empty text and later failures are not reached.
  for (auto& outcome : outcomes) {
    writer << outcome.Value.Diagnostics;
    if (!outcome.Value.ParseError) continue;
    // The exit handler exports whatever parsed, so every unit that exists takes its slot.
    for (auto& other : outcomes) {
      if (other.Value.CompilationUnit) CompilationUnits[other.Index] = std::move(other.Value.CompilationUnit);
    }
    return outcome.Value.ParseError;
  }
  for (auto& outcome : outcomes) {
    auto& unit = outcome.Value.CompilationUnit;
    // Past the loop above no outcome holds an error, so each one has a unit and the dereference
    // below is valid.
    if (services.ParserBuilt()) {
      // The unit must be enrolled before it is placed. enroll compares the name with the units
      // already in CompilationUnits, so a unit placed first would be reported as a duplicate of
      // itself.
      if (Error err = enroll(writer, unit->OutputCompilationKind, unit->OutputCompilationName)) {
        CompilationUnits[outcome.Index] = std::move(unit);
        // Units placed in earlier rounds were moved out and are null in their outcomes, so this
        // loop skips them and does not overwrite their slots.
        for (auto& rest : outcomes) {
          if (rest.Value.CompilationUnit) CompilationUnits[rest.Index] = std::move(rest.Value.CompilationUnit);
        }
        return err;
      }
    }
    CompilationUnits[outcome.Index] = std::move(unit);
  }
  // Without a parser no heading can be known, so its absence proves nothing.
  if (services.ParserBuilt() && LinkConfiguration.OutputBinaryName.empty()) {
    writer << Format("Missing program or library statement in source code; %v\n", kCompilationAborted);
    return NewError(kCompilationAborted);
  }
  return nullptr;
}

// Checks one unit's heading against the units placed so far. A program or library also names the
// whole binary, while an object adds only its own name. The link configuration is set before the
// name checks, so it stays changed when one of them fails.
Error BinaryUnit::enroll(std::ostream& writer, OutputKind kind, const std::string& name) {
  if (kind == OutputKind::Program || kind == OutputKind::Library) {
    // A non-empty binary name is the sign that a program or library heading was already seen. With
    // one program and two objects this branch passes once; a second program or library fails here.
    if (!LinkConfiguration.OutputBinaryName.empty()) {
      writer << "Multiple program or library statements found in source code; only one is allowed\n";
      return NewError(kCompilationAborted);
    }
    LinkConfiguration.OutputBinaryKind = kind;
    LinkConfiguration.OutputBinaryName = name;
  }
  for (const auto& placed : CompilationUnits) {
    if (placed && placed->OutputCompilationName == name) {
      writer << Format(
          "Duplicate object or library name '%v' found in source code; object and library names must be unique\n",
          name);
      return NewError(kCompilationAborted);
    }
  }
  // The condition also does the registering: the name is registered only if it does not exist yet,
  // and a true result from the registration counts as a collision too. Swapping the two operands
  // would change both the effect and the outcome.
  if (GlobalRegistry && (GlobalRegistry->NamespaceExists(name) || GlobalRegistry->RegisterNamespace(name))) {
    writer << Format(
        "Program, library, or object name '%v' collides with an external namespace or external library "
        "name\n",
        name);
    return NewError(kCompilationAborted);
  }
  return nullptr;
}

// Needs the parsed trees; units without one add nothing. Units are visited in slot order, which
// makes the name lists the same from run to run.
RequestedImports BinaryUnit::collectRequestedImports() const {
  RequestedImports requested;
  for (const auto& unit : CompilationUnits) {
    if (unit && unit->AbstractSyntax) CollectImports(unit->AbstractSyntax, requested);
  }
  return requested;
}

std::string ImportFailureLine(const Error& err) {
  std::string reason;
  // Only a GeneralError with an inner error adds a reason. An error "A" wrapping "B" ends in "A:
  // B", and any other error prints its own text alone.
  if (auto general = std::dynamic_pointer_cast<ostel::errors::GeneralError>(err); general && general->Inner()) {
    reason = ": " + general->Inner()->Text();
  }
  return Format("Failed to resolve imported libraries: %v%v\n", err, reason);
}

// Loads the contracts the sources ask for, then lets the registry import external libraries, then
// takes over link settings from the interoperability unit if there is one. Each step stops the
// phase on failure, and the first and last share one message form.
Error BinaryUnit::importContracts(UnitServices& services, std::ostream& writer) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "import-contracts")};
  auto requested = collectRequestedImports();
  if (Error err = services.LoadSelectedContracts(*this, requested)) {
    writer << ImportFailureLine(err);
    return err;
  }
  if (Error err = services.ImportExternalLibraries(*this)) {
    writer << Format("Failed to initialize global registry: %v\n", err);
    return err;
  }
  if (Interoperability) {
    if (Error err = setLinkConfiguration(*Interoperability)) {
      writer << ImportFailureLine(err);
      return err;
    }
  }
  return nullptr;
}

Error BinaryUnit::synthesize(UnitServices& services, std::ostream& writer) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "synthesize")};
  // Gathered once for the whole build: each unit is handed the shared list, so synthesis grows
  // with the number of units and not with its square.
  SiblingTemplates siblings;
  // contractUnits gives an entry for null slots too, so an index into siblings.Units is also an
  // index into CompilationUnits. The loops below and ImportGenericTemplates depend on that.
  siblings.Units = contractUnits();
  siblings.Templates =
      std::make_shared<const contracts::SiblingTemplateSet>(contracts::GatherSiblingGenericTemplates(siblings.Units, ""));
  for (std::size_t i = 0; i < siblings.Units.size(); ++i) {
    // emplace keeps the first unit for a repeated name. Entries without a tree are left out, so a
    // lookup by name always finds a unit that has one.
    if (siblings.Units[i].AbstractSyntax != nullptr) siblings.UnitByName.emplace(siblings.Units[i].OutputName, i);
  }
  // All siblings' templates are registered before any unit imports, so a unit can use templates
  // from a unit that comes after it.
  services.RegisterSiblingGenericTemplates(*this, siblings);
  writtenTemplates = siblings.Templates;
  for (std::size_t i : ExistingUnits(*this)) {
    // Templates are imported first, and a unit whose import failed is not synthesized. Both
    // failures go out under the same message.
    Error err = services.ImportGenericTemplates(*this, i, siblings);
    if (!err) err = services.SynthesizeUnit(*CompilationUnits[i]);
    if (err) {
      writer << Format("Failed to synthesize compiler-generated declarations: %v\n", err);
      return err;
    }
  }
  return nullptr;
}

// Runs one analyzer pass over all units. The shallow pass has to come first, because it fills the
// error domain counts that later passes read; it also runs in parallel and always returns null.
// Later passes run in slot order and can stop the build.
Error BinaryUnit::analyze(UnitServices& services, std::ostream& writer, int pass) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), analyzerPassProfilePath(pass))};
  AnalysisRequest request;
  request.GlobalRegistry = GlobalRegistry.get();
  request.Optimization = Optimization;
  request.Remarks = Remarks;
  request.FixedArena = LinkConfiguration.MemoryClass == MemoryClass::FixedArena;
  request.OutputBinaryKind = LinkConfiguration.OutputBinaryKind;
  request.OutputBinaryName = LinkConfiguration.OutputBinaryName;
  request.Pass = pass;
  request.ImportAttachFinal = importAttachFinal;
  auto units = ExistingUnits(*this);
  // Computes running totals so that each unit knows how many error domains the units before it
  // declare. Units declaring 2, 0 and 3 get 0, 2 and 2, and errorDomainsDeclared becomes 5. This
  // has to finish before the parallel loop, whose workers only read the totals.
  if (pass == kShallowPass) {
    errorDomainsBefore.assign(CompilationUnits.size(), 0);
    std::int32_t domains = 0;
    for (std::size_t i : units) {
      errorDomainsBefore[i] = domains;
      domains += analyzer::CountErrorDomainTypeExpressions(CompilationUnits[i]->AbstractSyntax);
    }
    errorDomainsDeclared = domains;
  }
  // Returns a fresh copy for each unit, so parallel workers do not share a request they could
  // change. The range test covers passes run before any totals were filled.
  auto requestFor = [&](std::size_t i) {
    AnalysisRequest unitRequest = request;
    if (i < errorDomainsBefore.size()) unitRequest.ErrorDomainsBefore = errorDomainsBefore[i];
    return unitRequest;
  };

  if (pass == kShallowPass) {
    // The shallow pass never stops the compilation; later passes judge what it found.
    parallel<empty>(units, [&](std::size_t, std::size_t i) -> WorkerOutcome<empty> {
      services.AnalyzeUnit(*CompilationUnits[i], requestFor(i));
      return {};
    });
    return nullptr;
  }
  // The deep passes run one unit after another, so the instances' domains are numbered in that
  // order, each unit's after the earlier units'.
  std::int32_t instanceDomains = errorDomainsDeclared;
  for (std::size_t i : units) {
    auto& unit = *CompilationUnits[i];
    AnalysisRequest unitRequest = requestFor(i);
    // Continues the numbering after all declared domains. With 5 declared and 2 instance domains
    // in the first unit, the second unit starts at 7.
    if (pass == kDeepPass) unitRequest.InstanceErrorDomainsBefore = instanceDomains;
    services.AnalyzeUnit(unit, unitRequest);
    // Must follow AnalyzeUnit, which sets InstanceErrorDomains in the deep pass.
    if (pass == kDeepPass) instanceDomains += unit.InstanceErrorDomains;
    // A fatal error from any component stops every pass but the shallow one. Ordinary errors stop
    // only the deep and warning passes, so import-attach and resolve-deferred carry on past them.
    if (CountOf(unit, Severity::Fatal, ostel::errors::kAllComponents) > 0) return ReportAndStop(*this, i, writer);
    if (pass == kDeepPass && unit.ErrorHandler && unit.ErrorHandler->HasErrors()) {
      return ReportAndStop(*this, i, writer);
    }
    if (pass == kWarningPass) {
      bool analyzerFindings =
          CountOf(unit, Severity::Warning | ostel::errors::kErrorOrFatal, Component::Analyzer) > 0 ||
          CountOf(unit, Severity::Remark, ostel::errors::kAllComponents) > 0;
      bool errors = unit.ErrorHandler && unit.ErrorHandler->HasErrors();
      if (errors) return ReportAndStop(*this, i, writer);
      // A unit that passes is printed only if the analyzer had something to say or a remark exists
      // from any component. The whole report is printed then, and the compilation goes on.
      if (analyzerFindings) writer << ReportText(unit, SourcePath(*this, i));
    }
  }
  return nullptr;
}

// Repeats publishing, attaching imports and resolving deferred names until that stops helping,
// then runs one last round marked final. Waiting counts of 5, 3 and 3 stop the loop after the
// third round, for four rounds in all. A count of 0 after the first round still gets the final
// one.
Error BinaryUnit::settleImportedSurfaces(UnitServices& services, std::ostream& writer) {
  auto round = [&]() -> Error {
    if (Error err = publish(services, writer)) return err;
    if (Error err = analyze(services, writer, kImportAttachPass)) return err;
    return analyze(services, writer, kResolveDeferredPass);
  };
  // Rounds go on while the number of waiting imports keeps falling.
  std::int64_t smallest = INT64_MAX;
  for (;;) {
    if (Error err = round()) return err;
    std::int64_t waiting = 0;
    for (std::size_t i : ExistingUnits(*this)) waiting += services.WaitingImportCount(*CompilationUnits[i]);
    // The count must fall strictly for another round, so the loop ends even when some imports can
    // never be settled, for example two that wait for each other. Starting from INT64_MAX lets the
    // first count pass as progress.
    if (waiting == 0 || waiting >= smallest) break;
    smallest = waiting;
  }
  // analyze copies this flag into each request, so it has to be set before the last round. It is
  // not cleared again, and later passes see it as true.
  importAttachFinal = true;
  return round();
}

// Publishes every unit first and checks for clashing names afterwards, so the check sees the whole
// binary. It runs once per settling round, so the same declarations are published repeatedly.
// Without a global registry there is nothing to do and it succeeds.
Error BinaryUnit::publish(UnitServices& services, std::ostream& writer) {
  if (!GlobalRegistry) return nullptr;
  auto fail = [&](Error err) {
    writer << Format("Failed to publish declarations to global registry: %v\n", err);
    return err;
  };
  auto units = ExistingUnits(*this);
  for (std::size_t i : units) {
    auto& unit = *CompilationUnits[i];
    if (Error err = services.PublishGlobalDeclarations(unit, *GlobalRegistry, unit.OutputCompilationName)) {
      return fail(err);
    }
  }
  std::map<std::string, std::string> owners;
  for (std::size_t i : units) {
    const std::string& owner = CompilationUnits[i]->OutputCompilationName;
    for (const auto& declaration : GlobalRegistry->Declarations(owner)) {
      // Signatures and data types are always checked, constants only if neither masked bit is set.
      // The mask is 4 | 16 = 20: a ConstantKind of 0 is checked, while 4, 16 or 20 is passed over.
      // Other declaration kinds may repeat across files.
      bool checked = declaration.Kind == kSignatureDeclarationKind || declaration.Kind == kDataTypeDeclarationKind ||
                     (declaration.Kind == kConstantDeclarationKind &&
                      (declaration.ConstantKind & (kEnumerationConstant | kErrorCodeConstant)) == 0);
      if (!checked) continue;
      // emplace leaves an existing entry alone, so seen->second is the first owner of the name and
      // the message can cite both.
      auto [seen, fresh] = owners.emplace(declaration.IdentifierName, owner);
      if (fresh) continue;
      return fail(MakeError(
          "exported name %q is declared in both %q and %q; an exported name must be unique across a binary's source "
          "files",
          declaration.IdentifierName, seen->second, owner));
    }
  }
  return nullptr;
}

// Runs one checkpoint over the units in parallel. Checkpoint 0 checks the syntax tree under the
// semantic gate; 1 checks generated code and any other value checks placed code, both under the
// intermediate gate.
Error BinaryUnit::quality(UnitServices& services, std::ostream& writer, int checkpoint) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "quality")};
  using Gate = ostel::platform::QualityGate;
  const Gate bit = checkpoint == 0 ? Gate::SemanticAnalysis : Gate::IntermediateCode;
  const Component component = checkpoint == 0 ? Component::Analyzer : Component::Intermediate;
  auto units = ExistingUnits(*this);
  auto results = parallel<empty>(units, [&](std::size_t, std::size_t i) -> WorkerOutcome<empty> {
    if (!Any(QualityGate & bit)) return {};
    auto& unit = *CompilationUnits[i];
    // Only a rise in the count fails the unit, so fatal findings from earlier phases are not
    // blamed on this check. A unit going from 1 to 1 passes, and one going from 0 to 1 fails.
    int before = CountOf(unit, Severity::Fatal, component);
    // A unit that already holds errors is not checked: its findings would only repeat them.
    if (!unit.holdsErrors()) {
      if (checkpoint == 0) {
        services.CheckAbstractSyntax(unit);
      } else if (checkpoint == 1) {
        services.CheckGeneratedCode(unit, TargetPlatform);
      } else {
        services.CheckPlacedCode(unit, TargetPlatform);
      }
    }
    if (CountOf(unit, Severity::Fatal, component) > before) return {{}, NewError(kCompilationAborted)};
    return {};
  });
  for (const auto& result : results) {
    // Index is a position in units, not a slot, so it is mapped back. With units {0, 2}, Index 1
    // means slot 2. Reporting is left to this loop because workers must not write to the shared
    // stream.
    if (result.Err) return ReportAndStop(*this, units[result.Index], writer);
  }
  return nullptr;
}

Error BinaryUnit::generate(UnitServices& services, std::ostream& writer) {
  LapOnExit lap{ostel::profiling::Measure(timings.get(), "generate")};
  GenerationRequest request;
  request.OutputBinaryKind = LinkConfiguration.OutputBinaryKind;
  request.OutputBinaryName = LinkConfiguration.OutputBinaryName;
  request.StringEncoding = TargetPlatform.StringEncoding;
  request.Optimization = Optimization;
  request.QualityGate = QualityGate;
  request.TaskingClass = LinkConfiguration.TaskingClass;
  request.CarrierCount = LinkConfiguration.CarrierCount;
  // Without an interoperability unit both library lists keep their defaults.
  if (Interoperability) request.LibraryInitializers = Interoperability->LibraryInitializers();
  if (Interoperability) request.LibraryDomainIds = Interoperability->LibraryDomainIds();
  for (std::size_t i : ExistingUnits(*this)) {
    auto& unit = *CompilationUnits[i];
    // Generation can fail in two ways: the call returns an error, which is wrapped and printed
    // here, or it returns null but leaves fatal diagnostics, which the count below catches. Both
    // tests are needed. The first failing unit ends the phase.
    if (Error err = services.GenerateUnit(unit, request)) {
      Error wrapped = MakeError("cannot generate intermediate code: %v", err);
      writer << Format("Failed to run intermediate code generator: %v\n", wrapped);
      return wrapped;
    }
    if (CountOf(unit, Severity::Fatal, Component::Intermediate) > 0) return ReportAndStop(*this, i, writer);
  }
  return nullptr;
}

const ostel::errors::FailureMap& PhaseSubsystems::ParserFailures() const { return vorn::parser::Failures(); }

Result<ParsedSource> PhaseSubsystems::ParseTokens(std::shared_ptr<ostel::errors::ErrorHandler> errorHandler,
                                                  std::shared_ptr<ostel::token::TokenHandler> tokenHandler,
                                                  ostel::typesystem::TypeRegistry* typeRegistry,
                                                  std::int64_t blockBase) {
  // The arena holds the tree's nodes and is shared with the unit through Owner. Root is a plain
  // pointer into it, so the tree is valid only as long as that owner is kept. On a parse error the
  // arena goes away with its partial tree.
  auto arena = std::make_shared<ast::NodeArena>();
  auto parser = vorn::parser::NewParser(tokenHandler->Stream(), errorHandler, typeRegistry, *arena);
  auto result = parser->Parse(blockBase);
  if (result.Err) return result.Err;
  ParsedSource parsed;
  switch (result.Kind) {
    case vorn::parser::UnitKind::Program:
      parsed.Kind = OutputKind::Program;
      break;
    case vorn::parser::UnitKind::Library:
      parsed.Kind = OutputKind::Library;
      break;
    case vorn::parser::UnitKind::Object:
      parsed.Kind = OutputKind::Object;
      break;
    // An unknown kind becomes None, which enroll does not treat as a heading for the binary.
    default:
      parsed.Kind = OutputKind::None;
      break;
  }
  parsed.Name = result.Name;
  parsed.Root = result.Root;
  parsed.Owner = arena;
  parsed.TokenHandler = result.TokenHandler;
  return parsed;
}

std::shared_ptr<compiler::GlobalRegistry> PhaseSubsystems::NewGlobalRegistry(
    std::shared_ptr<InteroperabilityUnit>, const ostel::platform::TargetPlatform& platform,
    std::shared_ptr<ostel::typesystem::TypeRegistry>) {
  // The tree registry made here is what the dynamic_casts to treeRegistry below look for. With
  // another registry type, those methods quietly do nothing and report success.
  return std::make_shared<treeRegistry>(platform);
}

Error PhaseSubsystems::ImportExternalLibraries(BinaryUnit& unit) {
  auto* tree = dynamic_cast<treeRegistry*>(unit.GlobalRegistry.get());
  return tree != nullptr ? tree->Tree().ImportExternalLibraries() : nullptr;
}

Error PhaseSubsystems::PublishGlobalDeclarations(CompilationUnit& unit, compiler::GlobalRegistry& registry,
                                                 const std::string& namespaceName) {
  auto* tree = dynamic_cast<treeRegistry*>(&registry);
  if (tree == nullptr || unit.AbstractSyntax == nullptr) return nullptr;
  return unit.AbstractSyntax->PublishGlobalDeclarations(&tree->Tree(), namespaceName);
}

// Makes one entry per slot, even for null ones, to keep indexes aligned. A null slot still gets
// its source name but has no tree. Only the last path element is kept, so files of the same name
// in different directories look alike here.
std::vector<contracts::Unit> BinaryUnit::contractUnits() const {
  std::vector<contracts::Unit> units;
  const auto& paths = SourcePaths(*this);
  for (std::size_t i = 0; i < CompilationUnits.size(); ++i) {
    contracts::Unit made;
    if (const auto& unit = CompilationUnits[i]) {
      made.AbstractSyntax = unit->AbstractSyntax;
      made.OutputName = unit->OutputCompilationName;
      made.IntermediateCode = unit->IntermediateCode;
      made.SourceContent = unit->SourceContent;
      made.TokenStream = unit->TokenStream;
    }
    if (i < paths.size()) made.SourcePath = BaseName(paths[i]);
    units.push_back(std::move(made));
  }
  return units;
}

void PhaseSubsystems::RegisterSiblingGenericTemplates(BinaryUnit& unit, const SiblingTemplates& siblings) {
  auto* tree = dynamic_cast<treeRegistry*>(unit.GlobalRegistry.get());
  if (tree == nullptr || !siblings.Templates) return;
  for (const auto& sibling : siblings.Templates->Templates()) {
    // Private templates are not registered, so other units cannot find them through the registry.
    if (!sibling.Template.Private) tree->Tree().RegisterSiblingGenericTemplate(sibling.LibraryName, sibling.Template.Name);
  }
}

Error PhaseSubsystems::ImportGenericTemplates(BinaryUnit& binary, std::size_t index, const SiblingTemplates& siblings) {
  auto& unit = *binary.CompilationUnits[index];
  if (unit.AbstractSyntax == nullptr || unit.SyntaxTreeOwner == nullptr || index >= siblings.Units.size()) {
    return nullptr;
  }
  const auto& units = siblings.Units;
  contracts::ImportContext context;
  // The owner carries no type of its own, so this cast is unchecked. It holds because ParseTokens
  // stores a NodeArena there; storing anything else would break it, here and in SynthesizeUnit and
  // AnalyzeUnit.
  context.Arena = static_cast<ast::NodeArena*>(unit.SyntaxTreeOwner.get());
  context.Interoperability = ContractInteroperabilityOf(binary);
  context.SiblingTemplates = siblings.Templates;
  // Captures siblings by reference, so the context must not outlive them; synthesize keeps them
  // alive across its loop. An unknown library gives an empty list, and a known one passes just its
  // own unit, not the whole list.
  context.PublishedNames = [&siblings](const std::string& library) -> std::vector<std::string> {
    auto found = siblings.UnitByName.find(library);
    if (found == siblings.UnitByName.end()) return {};
    return contracts::SiblingPublishedNames({siblings.Units[found->second]}, library);
  };
  auto supplements = contracts::ImportGenericTemplates(units[index], context);
  if (!supplements) return supplements.Err();
  unit.TemplateSupplements = std::move(supplements).Value();
  return nullptr;
}

Error PhaseSubsystems::SynthesizeUnit(CompilationUnit& unit) {
  if (unit.AbstractSyntax == nullptr || unit.SyntaxTreeOwner == nullptr) return nullptr;
  // The tree's nodes live in the arena that ParseTokens made for the unit; new nodes go there too.
  auto& arena = *std::static_pointer_cast<ast::NodeArena>(unit.SyntaxTreeOwner);
  if (Error err = ast::SynthesizeVariableInitializerAssignments(arena, unit.AbstractSyntax)) return err;
  if (Error err = ast::SynthesizeGenericTypeInstantiations(arena, unit.AbstractSyntax)) return err;
  ast::SynthesizeDisposeProcedures(arena, unit.AbstractSyntax);
  return nullptr;
}

void PhaseSubsystems::AnalyzeUnit(CompilationUnit& unit, const AnalysisRequest& request) {
  if (unit.AbstractSyntax == nullptr) return;
  // The shallow pass starts with a new resolution record and later passes continue with the same
  // one, which is how their findings carry over and how WaitingImportCount can read them. Running
  // the shallow pass again discards that record.
  if (request.Pass == kShallowPass || !unit.DeclarationResolution) {
    unit.DeclarationResolution = std::make_shared<analyzer::DeclarationResolution>();
  }
  auto* tree = dynamic_cast<treeRegistry*>(request.GlobalRegistry);
  auto* arena = static_cast<ast::NodeArena*>(unit.SyntaxTreeOwner.get());
  auto analysis = analyzer::NewAnalyzer(arena, unit.AbstractSyntax, unit.TokenHandler.get(),
                                        tree != nullptr ? &tree->Tree() : nullptr, unit.DeclarationResolution.get(),
                                        request.OutputBinaryKind, unit.OutputCompilationKind, request.OutputBinaryName,
                                        unit.OutputCompilationName, request.Optimization, request.Remarks,
                                        request.FixedArena, request.ImportAttachFinal, request.ErrorDomainsBefore,
                                        request.InstanceErrorDomainsBefore);
  // Maps each imported template's file identifier to its source name and tokens. It is handed over
  // before the analysis starts, and supplements without tokens are left out.
  analyzer::TemplateSources sources;
  for (const auto& supplement : unit.TemplateSupplements) {
    if (supplement.Tokens != nullptr) {
      sources[supplement.FileIdentifier] = {supplement.SourceName, supplement.Tokens->Stream()};
    }
  }
  analysis->SetTemplateSources(std::move(sources));
  analysis->PerformSemanticAnalysis(request.Pass);
  // Folding results add up over the passes, since each pass makes a new analyzer with its own
  // result.
  unit.ConstantFolding += analysis->ConstantFoldingResult();
  if (request.Pass == kDeepPass) unit.InstanceErrorDomains = analysis->InstanceErrorDomainCount();
}

// The generator stops with a diagnostic on every construct it does not lower yet, so its step is on:
// programs made of what it lowers compile, link and run.
constexpr bool kGenerateStepOn = true;

Error PhaseSubsystems::GenerateUnit(CompilationUnit& unit, const GenerationRequest& request) {
  if (!kGenerateStepOn) return UnitServices::GenerateUnit(unit, request);
  return RunGenerator(unit, request);
}

// Builds the options, runs the generator and moves its results into the unit. The optional prepare
// hook gets the generator after construction and before Generate. If Generate fails, the unit's
// fields are left as they were.
Error RunGenerator(CompilationUnit& unit, const GenerationRequest& request,
                   const std::function<void(generator::Generator&)>& prepare) {
  generator::GeneratorOptions options;
  options.CompilationKind = unit.OutputCompilationKind;
  options.BinaryKind = request.OutputBinaryKind;
  options.BinaryName = request.OutputBinaryName;
  options.StringEncoding = request.StringEncoding;
  options.Optimization = request.Optimization;
  options.Multicore = request.TaskingClass == TaskingClass::Multicore;
  options.CarrierCount = request.CarrierCount;
  for (const auto& initializer : request.LibraryInitializers) {
    options.LibraryInitializers.push_back({initializer.Name, initializer.Initializer, initializer.Requires});
  }
  options.LibraryDomainIds = request.LibraryDomainIds;
  auto made = generator::NewGenerator(unit.AbstractSyntax, unit.TokenHandler, std::move(options));
  if (prepare) prepare(*made);
  if (Error err = made->Generate()) return err;
  unit.QualityGate = request.QualityGate;
  unit.CodeGeneration = made->CodeGeneration();
  unit.setIntermediateCode(made->GetIntermediateCodeUnit());
  // Reads the code back from the unit, so it has to come after setIntermediateCode.
  unit.UsesDeviceFloor = unit.IntermediateCode && CallsDeviceRuntime(*unit.IntermediateCode);
  return nullptr;
}

std::int64_t PhaseSubsystems::WaitingImportCount(const CompilationUnit& unit) const {
  // A unit that was never analyzed, such as one without a tree, counts as 0 and so does not keep
  // the settling rounds going.
  return unit.DeclarationResolution ? analyzer::WaitingImportCount(*unit.DeclarationResolution) : 0;
}

// Starts from the base list of phases and drops those provided here. "parse" and "generate" are
// dropped only while their switches are on, so the answer follows ParserBuilt() and
// kGenerateStepOn.
std::vector<std::string> PhaseSubsystems::Missing() const {
  std::vector<std::string> missing;
  for (auto& phase : BuildSubsystems::Missing()) {
    if (phase == "export" || phase == "controlflow" || phase == "placement" || phase == "synthesize" ||
        phase == "analyze" || phase == "obligation" || phase == "collect" || phase == "inline" || phase == "emit" ||
        phase == "persist" || phase == "link" || phase == "quality")
      continue;
    if (phase == "parse" && ParserBuilt()) continue;
    if (phase == "generate" && kGenerateStepOn) continue;
    missing.push_back(phase);
  }
  return missing;
}

// This and the other phase methods pass *this as the services, so BinaryUnit's callbacks reach the
// overrides of this class or of one derived from it.
Error PhaseSubsystems::Parse(BinaryUnit& unit, std::ostream& writer) { return unit.parse(*this, writer); }
Error PhaseSubsystems::ImportContracts(BinaryUnit& unit, std::ostream& writer) {
  return unit.importContracts(*this, writer);
}
Error PhaseSubsystems::Synthesize(BinaryUnit& unit, std::ostream& writer) { return unit.synthesize(*this, writer); }
Error PhaseSubsystems::Analyze(BinaryUnit& unit, std::ostream& writer, int pass) {
  // The analyzer's tables are only read once units are analyzed side by side.
  if (pass == kShallowPass) analyzer::BuildPackageTables();
  return unit.analyze(*this, writer, pass);
}
Error PhaseSubsystems::SettleImportedSurfaces(BinaryUnit& unit, std::ostream& writer) {
  return unit.settleImportedSurfaces(*this, writer);
}
Error PhaseSubsystems::Quality(BinaryUnit& unit, std::ostream& writer, int checkpoint) {
  return unit.quality(*this, writer, checkpoint);
}
Error PhaseSubsystems::Generate(BinaryUnit& unit, std::ostream& writer) { return unit.generate(*this, writer); }
Error PhaseSubsystems::Export(BinaryUnit& unit, std::ostream& writer) {
  return unit.exportIntermediateRepresentations(writer);
}

// Gives an empty string when there is no path set or the index is past its end, so reports can
// still be printed.
std::string SourcePath(const BinaryUnit& unit, std::size_t index) {
  const auto& paths = unit.FilePathSet.SourcePathSet;
  return paths && index < paths->size() ? (*paths)[index] : std::string();
}

// Returns slot numbers in rising order, not positions in a packed list: slots {unit, null, unit}
// give {0, 2}. The phases rely on this order for repeatable output and domain numbering.
std::vector<std::size_t> ExistingUnits(const BinaryUnit& unit) {
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < unit.CompilationUnits.size(); ++i) {
    if (unit.CompilationUnits[i]) present.push_back(i);
  }
  return present;
}

}  // namespace vorn::compiler
