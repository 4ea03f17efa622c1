/*
 * Parses the optimize option into a set of flags and builds the compiler's display name. Each
 * comma-separated item is looked up in kItems, whose action says whether its bits are added,
 * replace the chosen route or are refused. After the last item the set is normalised so that
 * exactly one of debug and release remains. The first bad item ends the parse with an error, and
 * no partial set is returned.
 */
#include "vorn/compiler/optimization.h"

#include <cstdint>

#include "ostel/support/format.h"

namespace vorn::compiler {

using ostel::platform::kOptimizationO0;
using ostel::platform::kOptimizationO1;
using ostel::platform::kOptimizationO2;
using ostel::support::NewError;

namespace {

enum class ItemAction { Add, SelectRoute, Refuse };

struct SpecItem {
  std::string_view name;
  ItemAction action;
  Optimization bits;
};

constexpr Optimization kStandardOptimizations = Optimization::ConstantFolding | Optimization::AssemblyPeephole;
// Release is taken out here, so "full_optimizations" alone gets it back from the final step, while
// "debug,full_optimizations" stays a debug set.
constexpr Optimization kFullOptimizations = kOptimizationO2 & ~Optimization::Release;
// The two routes exclude each other, and this mask lets SelectRoute clear both before setting one.
constexpr Optimization kRouteBits = Optimization::IlStaticSingleAssignment | Optimization::IlDirectLowering;

// Names match exactly, including case and spaces, and must be unique, since the lookup would take
// the last of two equal ones.
constexpr SpecItem kItems[] = {
    {"debug", ItemAction::Add, Optimization::Debug},
    {"checked", ItemAction::Add, Optimization::Checked},
    {"release", ItemAction::Add, Optimization::Release},
    {"profiling", ItemAction::Add, Optimization::Profiling},
    {"constant_folding", ItemAction::Add, Optimization::ConstantFolding},
    {"assembly_peephole", ItemAction::Add, Optimization::AssemblyPeephole},
    {"stub_allocator", ItemAction::Add, Optimization::StubAllocator},
    {"graph_allocator", ItemAction::Add, Optimization::GraphAllocator},
    {"function_inlining", ItemAction::Add, Optimization::FunctionInlining},
    {"loop_optimization", ItemAction::Add, Optimization::LoopOptimization},
    {"fp_contract", ItemAction::Add, Optimization::FpContract},
    {"heap_contract", ItemAction::Add, Optimization::HeapContract},
    {"O0", ItemAction::Add, kOptimizationO0},
    {"O1", ItemAction::Add, kOptimizationO1},
    {"O2", ItemAction::Add, kOptimizationO2},
    {"O3", ItemAction::Refuse, Optimization{}},
    {"standard_optimizations", ItemAction::Add, kStandardOptimizations},
    {"full_optimizations", ItemAction::Add, kFullOptimizations},
    {"compiler_crash", ItemAction::Add, Optimization::CompilerCrash},
    {"il_static_single_assignment", ItemAction::SelectRoute, Optimization::IlStaticSingleAssignment},
    {"il_direct_lowering", ItemAction::SelectRoute, Optimization::IlDirectLowering},
};

}  // namespace

Result<Optimization> ParseOptimizationSpec(std::string_view text) {
  Optimization set{};
  std::size_t start = 0;
  while (true) {
    // "O1," gives the items "O1" and "", and the empty one matches no entry, so stray commas are
    // errors.
    auto comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const SpecItem* found = nullptr;
    for (const auto& entry : kItems) {
      if (entry.name == item) found = &entry;
    }
    if (found == nullptr) return NewError("invalid value for optimization");
    switch (found->action) {
      case ItemAction::Add:
        set |= found->bits;
        break;
      case ItemAction::SelectRoute:
        // The last route named wins; other bits stay.
        set = (set & ~kRouteBits) | found->bits;
        break;
      case ItemAction::Refuse:
        return NewError(
            "optimization level O3 is not supported: the transformations that would distinguish it from O2 — "
            "vectorization and loop unrolling — do not exist yet; use O2 for the full optimizing set");
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Release beats debug in any order: "O0,O2" holds both after the loop and ends without debug.
  // With neither, release is added.
  if (Any(set & Optimization::Release)) {
    set = set & ~Optimization::Debug;
  } else if (!Any(set & Optimization::Debug)) {
    set |= Optimization::Release;
  }
  return set;
}

std::string DriverDisplayName(std::string_view buildIdentifier) {
  // With an empty identifier the format leaves a trailing space, which the trim removes.
  return std::string(
      ostel::support::TrimSpace(ostel::support::Format("%v %v %v", kCompilerName, kCompilerVersion, buildIdentifier)));
}

}  // namespace vorn::compiler
