// The face of the back end: the entry points the compilation driver calls per compilation unit.
// BuildControlFlowGraph gives the heap-obligation analysis its graph; AnalyzeControlFlow runs the
// middle-end analyses (graph, liveness, reaching definitions, dominance, SSA construction,
// hoisted-literal refolding and the rebuild on the out-of-SSA unit); Persist writes a unit's
// assembly file.
//
// The entries catch nothing: a broken invariant below them is a panic for the driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "holvet/cfg/cfg.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/placement/placement.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"
#include "holvet/ssa/pipeline.h"
#include "holvet/ssa/ssa.h"
#include "ostel/export/export.h"
#include "ostel/profiling/profiling.h"
#include "ostel/support/error.h"
#include "quarvel/intermediate/unit.h"

namespace holvet {

using ostel::support::Error;
using quarvel::intermediate::IntermediateCodeUnit;

// What SSA construction hands back: the unit in SSA form, the unit after SSA destruction, the
// optimizer's statistics (only when optimizing) and a failed verification (then no units); and
// whether the nil-check pass ran, so that the out-of-SSA code checks every dereferenced pointer
// with an explicit nilCheck.
struct ConstructedForms {
  std::shared_ptr<IntermediateCodeUnit> SSAForm;
  std::shared_ptr<IntermediateCodeUnit> OutOfSSAForm;
  std::shared_ptr<const ssa::OptimizationResult> Statistics;
  Error Err;
  bool NilChecksExplicit = false;
};

// SSA construction, the optimization passes and SSA destruction of one unit. The passes run only
// with optimize set, the loop passes only with loops set too; each pass records a lap under the
// stopwatch "controlflow/ssa".
class FormConstructor {
 public:
  virtual ~FormConstructor() = default;
  virtual ConstructedForms ConstructForm(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph,
                                         const ssa::Dominance& dominance, const dataflow::LivenessResult& liveness,
                                         bool optimize, bool loops, const std::optional<ssa::Utf8IndexRewrite>& rewrite,
                                         const ssa::ConstantFolder* folder, ostel::profiling::Timings* timings) = 0;
};

// The SSA optimizer of the build: the pipeline of holvet/ssa behind the seam. The options are the
// pipeline's test seams (none in a compilation) and must outlive the constructor.
class SSAFormConstructor final : public FormConstructor {
 public:
  explicit SSAFormConstructor(const ssa::PipelineOptions* options = nullptr) : options_(options) {}
  ConstructedForms ConstructForm(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph,
                                 const ssa::Dominance& dominance, const dataflow::LivenessResult& liveness,
                                 bool optimize, bool loops, const std::optional<ssa::Utf8IndexRewrite>& rewrite,
                                 const ssa::ConstantFolder* folder, ostel::profiling::Timings* timings) override;

 private:
  const ssa::PipelineOptions* options_;
};

// Faults and seams a test plants in the control-flow analyses, to see a failed self-check end a
// compilation; none in a compilation.
struct AnalysisSeams {
  std::optional<ssa::DominanceFault> Dominance;
  ssa::PipelineOptions Pipeline;
};

// Whether an integer literal can be encoded in the instruction that uses it on the target.
using LiteralFoldsInPlace = std::function<bool(std::int64_t)>;

// The result of AnalyzeControlFlow for one unit. It owns nothing exclusively: the driver copies
// its fields into the compilation unit.
struct Analysis {
  // Of the analysed unit, always.
  std::shared_ptr<cfg::ControlFlowGraph> ControlFlowGraph;
  std::shared_ptr<const dataflow::LivenessResult> Liveness;
  // Only when exporting.
  std::shared_ptr<const dataflow::ReachingDefinitionsResult> ReachingDefinitions;
  // When exporting or with SSA on.
  std::shared_ptr<const ssa::Dominance> Dominance;
  // The loop nesting of ControlFlowGraph, made from the same dominators as Dominance.
  std::shared_ptr<const cfg::LoopNesting> LoopNesting;
  // When exporting or with SSA on, and a form constructor is part of the build.
  std::shared_ptr<IntermediateCodeUnit> SSAForm;
  std::shared_ptr<IntermediateCodeUnit> OutOfSSAForm;
  // Only when optimizing.
  std::shared_ptr<cfg::ControlFlowGraph> OutOfSSAControlFlowGraph;
  std::shared_ptr<const dataflow::LivenessResult> OutOfSSALiveness;
  bool SSACodegenActive = false;
  // Code generation reads code whose pointers the nil-check pass checked explicitly.
  bool NilChecksExplicit = false;
  std::shared_ptr<const ssa::OptimizationResult> SSAOptimization;
  std::int64_t LiteralsRefolded = 0;
  // The unit that was analysed (not exported).
  IntermediateCodeUnit* intermediateCode = nullptr;

  // The unit code generation reads: the out-of-SSA form when SSA code generation is active.
  IntermediateCodeUnit* CodegenIntermediateCode() const {
    return SSACodegenActive ? OutOfSSAForm.get() : intermediateCode;
  }
};

// A new graph of the unit, built.
std::shared_ptr<cfg::ControlFlowGraph> BuildControlFlowGraph(const IntermediateCodeUnit& unit);

// The middle-end analyses of one unit (see Analysis for what is filled when). Without a form
// constructor the build has no SSA optimizer and the analyses stay on the direct road: no SSA
// forms, no statistics, no refolding, SSA code generation off. A failed dominance cross-check or
// SSA construction panics with the error as returned. When the caller knows that nothing after
// the analyses reads the liveness (livenessRead false: no register homing, no peephole pass) and
// neither exporting nor SSA asks for it, the liveness is only computed if something asks it after
// all (a forced export); the program points are numbered all the same. The seams are a test's.
Analysis AnalyzeControlFlow(IntermediateCodeUnit& unit, bool exportWanted, bool ssaBit, bool optimize, bool loops,
                            const std::optional<ssa::Utf8IndexRewrite>& rewrite, const ssa::ConstantFolder* folder,
                            const LiteralFoldsInPlace& literalFoldsInPlace, ostel::profiling::Timings* timings,
                            FormConstructor* constructor, bool livenessRead = true,
                            const AnalysisSeams* seams = nullptr);

// Folds literal copies that the SSA optimizer hoisted out of loops back to their uses when the
// target encodes the literal in place: each hoisted copy is removed, and every instruction that
// reads it gets its own copy planted just before it (before a run of arguments, ahead of the
// whole run). Gives the number of copies removed; changes nothing without a unit, a predicate or
// hoisted names.
std::int64_t RefoldHoistedLiterals(IntermediateCodeUnit* unit, const std::map<std::string, bool, std::less<>>& hoisted,
                                   const LiteralFoldsInPlace& literalFoldsInPlace);

// A unit that can write itself as assembler text (format 1).
class PersistableUnit {
 public:
  virtual ~PersistableUnit() = default;
  virtual Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) const = 0;
};

// Writes the unit's assembler text to the path (created or truncated, permission bits 0666
// before the umask). An open failure is returned as it is and creates nothing; a failed write,
// export or close is returned and removes the file, when it is a regular file.
Error Persist(const PersistableUnit& unit, const std::string& path);

// Storage placement of one unit: the loop nesting of the graph (none under the debug bit; the
// nesting given, which must be the graph's, or else computed here, where a failed dominator
// self-check panics with its error), then every function and variadic call placed over the graph
// and liveness that belong to the unit. Laps go to the stopwatch "placement" ("loop-nesting", when
// computed here) and to "placement/function/<name>".
std::unique_ptr<placement::Result> CalculatePlacement(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph,
                                                      const dataflow::LivenessResult* liveness,
                                                      const ostel::typesystem::TypeRegistry& registry,
                                                      ostel::platform::Optimization bits,
                                                      ostel::profiling::Timings* timings,
                                                      const cfg::LoopNesting* nesting = nullptr);

}  // namespace holvet
