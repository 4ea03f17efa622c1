// The facts the AArch64 peephole optimizer asks (each block's function, whether a frame slot may
// be reached through an address, whether a register is still needed after a block) and the
// adapter that runs a peephole pass over the unit's list behind the back end's interface.
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "holvet/emitter/backend/aarch64/internal.h"
#include "holvet/emitter/backend/register_homes.h"
#include "ostel/support/format.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

// Both members are keyed by register family, so "w5" and "x5" meet in one entry. A lookup has to
// go through model::Family first, or it finds nothing.
struct functionFacts {
  RegisterHomeIntervals registerHomes;
  std::unordered_set<AReg> anchorFamilies;
};

// The callback turns a placement register into its family number, and gives nullopt for a name
// that toAArch64Register does not know. RegisterLiveOutBlock has to ask with the same number,
// since that is how the homes are grouped.
functionFacts CollectFunction(const placement::FunctionPlacement& placement, const LiveHullOracle& liveHull) {
  functionFacts facts;
  facts.registerHomes = RegisterHomeIntervals::Collect(
      placement, liveHull, [](const placement::RegisterName& reg) -> std::optional<std::int32_t> {
        const AReg r = toAArch64Register(reg);
        if (r == AReg::None) return std::nullopt;
        return static_cast<std::int32_t>(model::Family(r));
      });
  // Anchor registers are kept apart from the homes because they are judged by neither a hull nor
  // the live-out oracle: RegisterLiveOutBlock reports such a family as live at once.
  for (const placement::AnchorAssignment& anchor : placement.AnchorAssignments()) {
    const AReg r = toAArch64Register(anchor.Register);
    if (r != AReg::None) facts.anchorFamilies.insert(model::Family(r));
  }
  return facts;
}

// Everything is worked out when the facts are made: the peephole workers then only read them.
class optimizationFacts final : public OptimizationFacts {
 public:
  // The maps hold pointers into the placement, and later questions follow them, so the placement
  // must outlive this object. A block whose function is not found enters no map, and the questions
  // about it then get the cautious answer.
  optimizationFacts(const std::vector<FactsBlock>& blocks, const placement::Result& placement, LiveOutOracle liveOut,
                    const LiveHullOracle& liveHull)
      : liveOut_(std::move(liveOut)) {
    std::unordered_map<std::string, const placement::FunctionPlacement*> seen;
    for (const FactsBlock& block : blocks) {
      auto it = seen.find(block.Function);
      if (it == seen.end()) {
        auto [function, found] = placement.LookupFunction(block.Function);
        // A failed lookup is remembered as a null pointer, so the blocks that share an unknown
        // name ask the placement once.
        it = seen.emplace(block.Function, found ? function : nullptr).first;
        // This runs when a function's name is first met, so the homes are collected once and not
        // again for its further blocks.
        if (it->second) functions_.emplace(it->second, CollectFunction(*it->second, liveHull));
      }
      if (!it->second) continue;
      blockToFunction_[block.Id] = it->second;
      // A negative exit point means there is no point to compare the hulls with. The block stays
      // out of this map, and a register homed there counts as live.
      if (block.ExitPoint >= 0) blockExit_[block.Id] = block.ExitPoint;
    }
  }

  // For a block of no known function the slot counts as reachable through an address, which keeps
  // a pass from dropping a store it cannot judge.
  bool FrameSlotAddressTaken(std::int64_t block, std::int64_t offset, std::int64_t size,
                             const Register& base) const override {
    auto it = blockToFunction_.find(block);
    if (it == blockToFunction_.end()) return true;
    return it->second->FrameSlotAddressTaken(offset, size, base);
  }

  std::pair<std::string, bool> FunctionOfBlock(std::int64_t block) const override {
    auto it = blockToFunction_.find(block);
    if (it == blockToFunction_.end()) return {"", false};
    return {it->second->Name().String(), true};
  }

  // Nothing on this target asks it; the answer that forbids every rewrite.
  bool LiveOutBlock(std::int64_t /*block*/, const std::string& /*name*/) const override { return true; }

  // True is the answer whenever something needed is not known: no oracle, no function, no such
  // register, no exit point. False can come only from the homes in the last line, so a register is
  // reported dead on evidence and not for lack of it.
  bool RegisterLiveOutBlock(std::int64_t block, const Register& reg) const override {
    if (!liveOut_) return true;
    auto function = blockToFunction_.find(block);
    if (function == blockToFunction_.end()) return true;
    const AReg r = toAArch64Register(reg);
    if (r == AReg::None) return true;
    const AReg family = model::Family(r);
    // at() finds an entry here: the constructor fills functions_ for a function before it maps a
    // block to it.
    const functionFacts& facts = functions_.at(function->second);
    // This stands before the exit point lookup, so an anchor is live in a block without
    // instructions too, and no home or oracle is asked.
    if (facts.anchorFamilies.contains(family)) return true;
    auto exit = blockExit_.find(block);
    if (exit == blockExit_.end()) return true;
    return facts.registerHomes.LiveOut(static_cast<std::int32_t>(family), exit->second, block, liveOut_);
  }

  // Nothing on this target asks it; no name is known.
  std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t /*block*/, std::int64_t /*offset*/,
                                                   const Register& /*base*/) const override {
    return {"", false};
  }

 private:
  // It may be empty, and then each register counts as live. Otherwise it is called while a
  // question is answered, so whatever it captures has to live as long as the facts.
  LiveOutOracle liveOut_;
  std::unordered_map<std::int64_t, const placement::FunctionPlacement*> blockToFunction_;
  std::unordered_map<std::int64_t, std::int64_t> blockExit_;
  std::unordered_map<const placement::FunctionPlacement*, functionFacts> functions_;
};

class optimizerAdapter final : public Optimizer {
 public:
  explicit optimizerAdapter(std::unique_ptr<PeepholePass> pass) : pass_(std::move(pass)) {}

  OptimizationResult Peephole(backend::AssemblyCodeUnit& unit, const OptimizationFacts& facts) override {
    // The exact type is compared, which is what makes the static_cast below valid. The x86-64 back
    // end's unit has the same short class name in another namespace and is turned away with its
    // full name in the message.
    if (typeid(unit) != typeid(AssemblyCodeUnitAdapter)) {
      RaiseSelectorFailure(kUnsupportedAssemblyCodeUnit,
                           ostel::support::Arg(std::string()).Named(ostel::support::DemangleTypeName(typeid(unit).name())));
    }
    auto& adapter = static_cast<AssemblyCodeUnitAdapter&>(unit);
    backend::optimizer::PeepholeOutcome outcome = pass_->Peephole(adapter.Model(), adapter.IntermediateBlockMap(), facts);
    OptimizationResult result = backend::optimizer::ToOptimizationResult(outcome.Statistics);
    // The conversion above sees the statistics alone, so the cap hits are carried over by hand.
    result.CapHits = outcome.CapHits;
    // Only the x86-64 patterns count these.
    result.BooleanTestWideningsRemoved = 0;
    result.MovAddLeaFusions = 0;
    return result;
  }

 private:
  std::unique_ptr<PeepholePass> pass_;
};

// Until the AArch64 patterns exist: nothing changes and nothing is counted.
class standInPass final : public PeepholePass {
 public:
  backend::optimizer::PeepholeOutcome Peephole(model::AssemblyCodeUnit& /*unit*/, const BlockRanges& /*blocks*/,
                                               const OptimizationFacts& /*facts*/) override {
    return {};
  }
};

}  // namespace

// The blocks and both oracles come by value, but the placement comes by reference and is still
// read after this returns: the caller must keep it alive.
std::unique_ptr<OptimizationFacts> NewOptimizationFacts(std::vector<FactsBlock> blocks,
                                                        const placement::Result& placement, LiveOutOracle liveOut,
                                                        LiveHullOracle liveHull) {
  return std::make_unique<optimizationFacts>(blocks, placement, std::move(liveOut), liveHull);
}

std::unique_ptr<Optimizer> NewOptimizerAdapter(std::unique_ptr<PeepholePass> pass) {
  return std::make_unique<optimizerAdapter>(std::move(pass));
}

std::unique_ptr<Optimizer> NewOptimizer(const ostel::platform::Abi* /*abi*/,
                                        ostel::platform::Optimization /*optimization*/) {
  return NewOptimizerAdapter(std::make_unique<standInPass>());
}

}  // namespace holvet::emitter::backend::aarch64
