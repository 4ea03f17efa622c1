// The SSA pipeline of one unit: construction, the optimization passes, destruction, the
// self-checks of every stage and the two new units, in a fixed table of steps. The passes are
// reached through one table of entries (passes.cpp); a step whose pass is not built does nothing
// and records no lap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "holvet/ssa/form.h"
#include "ostel/profiling/profiling.h"

namespace holvet::ssa {

// When a step runs.
enum class StepCondition : std::uint8_t {
  Always,
  Optimize,
  // Optimizing with loop optimization on.
  Loops,
  // Optimizing with the UTF-8 rewrite ids given.
  Utf8,
  NotOptimize,
};

// The steps in the order they run: name, lap (empty: none), condition, and whether the step's work
// is an entry of the pass table.
#define HOLVET_SSA_STEPS(X)                                                                      \
  X(AbsoluteNames, "", Always, false)                                                            \
  X(VerifyVersionable, "verify-versionable", Always, false)                                      \
  X(PlacePhis, "place-phis", Always, false)                                                      \
  X(BuildBlocks, "build-blocks", Always, false)                                                  \
  X(Rename, "rename", Always, false)                                                             \
  X(VerifyForm, "verify-form", Always, false)                                                    \
  X(VerifyForwardingPreconditions, "verify-forwarding-preconditions", Always, true)              \
  X(VerifyLoadForwardingPreconditions, "verify-load-forwarding-preconditions", Always, true)     \
  X(ForwardEliminate, "forward-eliminate", Optimize, true)                                       \
  X(FoldConstants, "fold-constants", Optimize, true)                                             \
  X(ValueNumbering, "value-numbering", Optimize, true)                                           \
  X(BoundsDedup, "bounds-dedup", Optimize, true)                                                 \
  X(NilChecks, "nil-checks", Optimize, true)                                                     \
  X(PruneBranches, "prune-branches", Optimize, true)                                             \
  X(NaturalLoops, "natural-loops", Loops, true)                                                  \
  X(Utf8Cursor, "utf8-cursor", Utf8, true)                                                       \
  X(ValueRanges, "value-ranges", Optimize, true)                                                 \
  X(StrengthReduction, "strength-reduction", Loops, true)                                        \
  X(VerifyOptimizedForm, "verify-form", Optimize, false)                                         \
  X(VerifyFoldPreconditions, "verify-fold-preconditions", Always, true)                          \
  X(VerifyBranchPreconditions, "verify-branch-preconditions", Always, true)                      \
  X(Destruct, "destruct", Always, false)                                                         \
  X(VerifyResolved, "verify-resolved", Always, true)                                             \
  X(RotateLoops, "rotate-loops", Loops, true)                                                    \
  X(VerifyDestruct, "verify-destruct", NotOptimize, false)                                       \
  X(JumpElimination, "jump-elimination", Optimize, true)                                         \
  X(VerifyConventional, "verify-conventional", Always, false)                                    \
  X(BuildOutOfSSA, "build-out-of-ssa", Always, false)                                            \
  X(Flatten, "flatten", Always, false)

enum class Step : std::uint8_t {
#define HOLVET_SSA_STEP_ENUM(name, lap, condition, pass) name,
  HOLVET_SSA_STEPS(HOLVET_SSA_STEP_ENUM)
#undef HOLVET_SSA_STEP_ENUM
};

struct StepInfo {
  ssa::Step Step;
  std::string_view Name;
  std::string_view Lap;
  StepCondition Condition;
  // The step's work is the pass table's entry for it (before the entry, verify-resolved drops the
  // dead blocks' entries from the out-of-SSA map itself).
  bool Pass;
};

inline constexpr StepInfo kSteps[] = {
#define HOLVET_SSA_STEP_INFO(name, lap, condition, pass) {Step::name, #name, lap, StepCondition::condition, pass},
    HOLVET_SSA_STEPS(HOLVET_SSA_STEP_INFO)
#undef HOLVET_SSA_STEP_INFO
};

// Every step, in running order.
constexpr std::span<const StepInfo> Steps() { return kSteps; }
constexpr const StepInfo& InfoOf(Step step) { return kSteps[static_cast<std::size_t>(step)]; }

// What a pass reads and edits. The input unit, its graph, liveness and dominance are never
// changed; the passes edit the maps in place. New instructions and operands of a map are made in
// the arena of the unit that will hold them (SSAUnit for Map, OutOfSSAUnit for Out); a pass that
// adds symbols or table entries for the out-of-SSA code adds them to OutOfSSAUnit, which receives
// the input's tables only at the build-out-of-ssa step.
struct PassContext {
  const qi::IntermediateCodeUnit& Unit;
  const cfg::ControlFlowGraph& Graph;
  const ssa::Dominance& Dominance;
  const dataflow::LivenessResult& Liveness;
  const ssa::Versioning& Versioning;
  // The SSA form, from build-blocks on.
  BlockInstructionMap& Map;
  // The out-of-SSA form, from destruct on.
  BlockInstructionMap& Out;
  // Block id to whether branch pruning found it unreachable; all false when not optimizing.
  std::vector<bool>& Dead;
  // The statistics, made just before the first optimization step; none when not optimizing.
  OptimizationResult* Statistics;
  const ConstantFolder* Folder;
  const std::optional<Utf8IndexRewrite>& Rewrite;
  qi::IntermediateCodeUnit& SSAUnit;
  qi::IntermediateCodeUnit& OutOfSSAUnit;
};

// A pass or a pass's self-check; a returned error ends the pipeline.
using Pass = Error (*)(PassContext& context);

// The built pass of a step, or none (a step that is not a pass, or a pass not built yet).
Pass PassOf(Step step);

// Seams for tests: passes left out or stood in for, and a look at the state after every step
// that ran. None of them is set in a compilation.
struct PipelineOptions {
  // Steps whose pass entry is left out, as if it were not built (a replacement too).
  std::set<Step> Disabled;
  // Steps run through these in place of their pass entry (a pass step only).
  std::map<Step, std::function<Error(PassContext&)>> Replaced;
  // Called after each step that ran and succeeded, with the pipeline's state: a test reads the
  // maps there, or plants a fault for a later check to find.
  std::function<void(Step, PassContext&)> AfterStep;
};

// What the pipeline hands back. On failure only the error is set.
struct ConstructedForm {
  std::shared_ptr<qi::IntermediateCodeUnit> SSAForm;
  std::shared_ptr<qi::IntermediateCodeUnit> OutOfSSAForm;
  // Only when optimizing.
  std::shared_ptr<const OptimizationResult> Statistics;
  // The nil-check step ran, so every pointer the code dereferences is checked by an explicit
  // nilCheck and the selectors may leave out their own guard.
  bool NilChecksExplicit = false;
  Error Err;
};

// Runs the steps over the unit with its graph, dominance and liveness, recording a lap per step
// under "controlflow/ssa" (the timings may be none). The passes run only when optimizing, the loop
// passes only with loops too, the UTF-8 pass only with the rewrite ids; every self-check runs,
// and the first failure is returned at once.
ConstructedForm ConstructForm(const qi::IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph,
                              const Dominance& dominance, const dataflow::LivenessResult& liveness, bool optimize,
                              bool loops, const std::optional<Utf8IndexRewrite>& rewrite, const ConstantFolder* folder,
                              ostel::profiling::Timings* timings, const PipelineOptions* options = nullptr);

}  // namespace holvet::ssa
