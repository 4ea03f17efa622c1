// The optimization facts the peephole optimizer asks, and the optimizer adapter.
#include <map>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <unordered_map>

#include "holvet/emitter/backend/optimizer/result.h"
#include "holvet/emitter/backend/register_homes.h"
#include "holvet/emitter/backend/x86_64/optimizer/optimizer.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"

namespace holvet::emitter::backend::x86_64 {

namespace ts = ostel::typesystem;
using ts::PrimitiveDataType;

namespace {

RegisterHomeIntervals collectRegisterHomes(const placement::FunctionPlacement& placement, const LiveHullOracle& liveHull) {
  return RegisterHomeIntervals::Collect(placement, liveHull,
                                        [](const placement::RegisterName& reg) -> std::optional<std::int32_t> {
                                          const model::Register r = ModelRegister(reg);
                                          if (r == model::Register::None) return std::nullopt;
                                          return static_cast<std::int32_t>(model::Family(r));
                                        });
}

// The facts are worked out when first asked, and then only for the functions asked about: a
// unit's register homes and their live hulls cost as much as the rest of the pass, which asks
// few questions. Every answer reads the same placement and oracles whenever it is worked out, so
// it is the one an eager build gives. The peephole workers ask from several threads at once: the
// block table is made once for all, and each function's homes under a lock.
class optimizationFacts final : public OptimizationFacts {
 public:
  optimizationFacts(std::vector<FactsBlock> blocks, const placement::Result& placement, LiveOutOracle liveOut,
                    LiveHullOracle liveHull)
      : blocks_(std::move(blocks)), placement_(placement), liveOut_(std::move(liveOut)), liveHull_(std::move(liveHull)) {}

  bool FrameSlotAddressTaken(std::int64_t block, std::int64_t offset, std::int64_t size,
                             const Register& base) const override {
    const auto& functions = blockToFunction();
    auto it = functions.find(block);
    if (it == functions.end()) return true;
    return it->second->FrameSlotAddressTaken(offset, size, base);
  }

  std::pair<std::string, bool> FunctionOfBlock(std::int64_t block) const override {
    const auto& functions = blockToFunction();
    auto it = functions.find(block);
    if (it == functions.end()) return {"", false};
    return {it->second->Name().String(), true};
  }

  // Nothing in the x86-64 optimizer asks it; the conservative answer.
  bool LiveOutBlock(std::int64_t /*block*/, const std::string& /*name*/) const override { return true; }

  bool RegisterLiveOutBlock(std::int64_t block, const Register& reg) const override {
    if (!liveOut_) return true;
    const auto& functions = blockToFunction();
    auto function = functions.find(block);
    if (function == functions.end()) return true;
    model::Register r = ModelRegister(reg);
    if (r == model::Register::None) return true;
    auto exit = blockExit_.find(block);
    if (exit == blockExit_.end()) return true;
    return registerHomesOf(*function->second).LiveOut(static_cast<std::int32_t>(model::Family(r)), exit->second, block,
                                                      liveOut_);
  }

  // Nothing in the x86-64 optimizer asks it; no name is known.
  std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t /*block*/, std::int64_t /*offset*/,
                                                   const Register& /*base*/) const override {
    return {"", false};
  }

 private:
  // Each block's function and exit point, found at the first question.
  const std::unordered_map<std::int64_t, const placement::FunctionPlacement*>& blockToFunction() const {
    std::call_once(blocksFound_, [this] {
      for (const FactsBlock& block : blocks_) {
        auto [function, found] = placement_.LookupFunction(block.Function);
        if (!found || !function) continue;
        blockToFunction_[block.Id] = function;
        if (block.ExitPoint >= 0) blockExit_[block.Id] = block.ExitPoint;
      }
    });
    return blockToFunction_;
  }
  // A function's homes stay where the map put them (its nodes do not move), so the reference
  // outlives the lock.
  const RegisterHomeIntervals& registerHomesOf(const placement::FunctionPlacement& function) const {
    std::lock_guard<std::mutex> guard(homesLock_);
    auto it = registerHomes_.find(&function);
    if (it == registerHomes_.end()) it = registerHomes_.emplace(&function, collectRegisterHomes(function, liveHull_)).first;
    return it->second;
  }

  std::vector<FactsBlock> blocks_;
  const placement::Result& placement_;
  LiveOutOracle liveOut_;
  LiveHullOracle liveHull_;
  mutable std::once_flag blocksFound_;
  mutable std::mutex homesLock_;
  mutable std::unordered_map<std::int64_t, const placement::FunctionPlacement*> blockToFunction_;
  mutable std::map<const placement::FunctionPlacement*, RegisterHomeIntervals> registerHomes_;
  mutable std::unordered_map<std::int64_t, std::int64_t> blockExit_;
};

// The x86-64 peephole optimizer over the model unit, its instruction list and its block ranges.
class optimizerAdapter final : public Optimizer {
 public:
  explicit optimizerAdapter(std::unique_ptr<optimizer::Optimizer> optimizer) : optimizer_(std::move(optimizer)) {}

  OptimizationResult Peephole(backend::AssemblyCodeUnit& unit, const OptimizationFacts& facts) override {
    auto* adapter = dynamic_cast<AssemblyCodeUnitAdapter*>(&unit);
    if (!adapter)
      RaiseSelectorFailure(kUnsupportedAssemblyCodeUnit, ostel::support::Arg(std::string()).Named(TypeName(unit)));
    const BlockRanges blocks = adapter->IntermediateBlockMap();
    auto outcome = optimizer_->Peephole(adapter->Model(), blocks, &facts);
    OptimizationResult statistics = backend::optimizer::ToOptimizationResult(outcome.Statistics);
    statistics.CapHits = outcome.CapHits;
    return statistics;
  }

 private:
  static std::string TypeName(const backend::AssemblyCodeUnit& unit) {
    return ostel::support::DemangleTypeName(typeid(unit).name());
  }
  std::unique_ptr<optimizer::Optimizer> optimizer_;
};

}  // namespace

std::unique_ptr<OptimizationFacts> NewOptimizationFacts(std::vector<FactsBlock> blocks,
                                                        const placement::Result& placement, LiveOutOracle liveOut,
                                                        LiveHullOracle liveHull) {
  return std::make_unique<optimizationFacts>(std::move(blocks), placement, std::move(liveOut), std::move(liveHull));
}

std::unique_ptr<Optimizer> NewOptimizer(const ostel::platform::Abi* abi, ostel::platform::Optimization optimization) {
  return std::make_unique<optimizerAdapter>(optimizer::NewOptimizer(abi, optimization));
}

}  // namespace holvet::emitter::backend::x86_64
