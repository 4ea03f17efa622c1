#include "holvet/placement/facts.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>

namespace holvet::placement {

namespace {

namespace qi = quarvel::intermediate;
using Op = qi::Operation;

// The stream view: functions cut out of the instruction list from their definitions.
class streamUnitFacts final : public UnitFacts {
 public:
  explicit streamUnitFacts(const qi::IntermediateCodeUnit& unit) {
    const auto& stream = unit.Instructions();
    all_.assign(stream.begin(), stream.end());
    std::unordered_map<const qi::Instruction*, std::size_t> index;
    for (std::size_t i = 0; i < all_.size(); ++i) index.emplace(all_[i], i);
    unit.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
      const auto& content = symbol->Content();
      if (!content || !content->Function || !content->Function->Definition) return;
      auto start = index.find(content->Function->Definition);
      if (start == index.end()) return;
      auto& list = functions_[symbol->Name()];
      for (std::size_t i = start->second; i < all_.size(); ++i) {
        list.push_back(all_[i]);
        if (all_[i]->Quadruple.Operation == Op::Epilogue) break;
      }
    });
  }

  InstructionSpan UnitInstructions() const override { return all_; }
  const Instructions& FunctionInstructions(const std::string& function) const override {
    static const Instructions none;
    auto it = functions_.find(function);
    return it == functions_.end() ? none : it->second;
  }
  bool HasLiveness() const override { return false; }
  std::vector<LiveSegment> LiveRange(const std::string&) const override { return {}; }
  bool HasLoopNesting() const override { return false; }
  std::int64_t ProgramPointDepth(std::int64_t) const override { return 0; }

 private:
  Instructions all_;
  std::unordered_map<std::string, Instructions> functions_;
};

// The view over the control-flow graph, liveness and loop nesting.
class analysisUnitFacts final : public UnitFacts {
 public:
  analysisUnitFacts(const holvet::cfg::ControlFlowGraph& graph, const holvet::dataflow::LivenessResult* liveness,
                    const holvet::cfg::LoopNesting* nesting)
      : graph_(graph), liveness_(liveness), nesting_(nesting) {
    // The unit's own graph cuts its list into runs, block after block: then the list itself is the
    // instructions in block order, and only another graph's are copied into one list.
    const auto* unit = graph.Unit();
    const qi::Instruction* const* listed = unit ? unit->Instructions().data() : nullptr;
    bool inOrder = unit != nullptr;
    std::size_t count = 0;
    blockStarts_.reserve(graph.Blocks().size());
    blockFunctions_.reserve(graph.Blocks().size());
    // Only the blocks inside loops have their records read here: a pass over every instruction of
    // the unit costs its cache misses, and without loop nesting (O0) nothing needs one.
    for (const auto* block : graph.Blocks()) {
      blockStarts_.push_back(count);
      blockFunctions_.push_back(&block->FunctionName());
      const auto instructions = block->Instructions();
      inOrder = inOrder && instructions.data() == listed + count;
      count += instructions.size();
      const std::int64_t depth = nesting ? nesting->BlockDepth(block->Id()) : 0;
      if (depth == 0) continue;
      for (const auto* instruction : instructions) {
        const std::int64_t point = instruction->ProgramPoint;
        if (point < 0) continue;
        if (static_cast<std::size_t>(point) >= depths_.size()) depths_.resize(static_cast<std::size_t>(point) + 1, 0);
        depths_[static_cast<std::size_t>(point)] = depth;
      }
    }
    if (inOrder && count == unit->Instructions().size()) {
      all_ = InstructionSpan(listed, count);
      return;
    }
    copied_.reserve(count);
    for (const auto* block : graph.Blocks()) {
      const auto instructions = block->Instructions();
      copied_.insert(copied_.end(), instructions.begin(), instructions.end());
    }
    all_ = copied_;
  }

  InstructionSpan UnitInstructions() const override { return all_; }
  const Instructions& FunctionInstructions(const std::string& function) const override {
    static const Instructions none;
    if (function.empty()) return none;
    if (function != listedFunction_) {
      listed_.clear();
      for (const auto* block : graph_.BasicBlocksOfFunction(function)) {
        const auto instructions = block->Instructions();
        listed_.insert(listed_.end(), instructions.begin(), instructions.end());
      }
      listedFunction_ = function;
    }
    return listed_;
  }
  bool HasLiveness() const override { return liveness_ != nullptr; }
  std::vector<LiveSegment> LiveRange(const std::string& name) const override {
    std::vector<LiveSegment> range;
    AppendLiveRange(name, nullptr, range);
    return range;
  }
  bool HasLoopNesting() const override { return nesting_ != nullptr; }
  std::int64_t ProgramPointDepth(std::int64_t point) const override {
    return point >= 0 && static_cast<std::size_t>(point) < depths_.size() ? depths_[static_cast<std::size_t>(point)]
                                                                          : 0;
  }
  bool HasFunctionInstructions(const std::string& function) const override {
    return !graph_.BasicBlocksOfFunction(function).empty();
  }
  std::int64_t FunctionEntryProgramPoint(const std::string& function) const override {
    // Read from the function's blocks when asked (the register allocator asks, once a function),
    // without listing its instructions in one list first.
    const auto& blocks = graph_.BasicBlocksOfFunction(function);
    if (blocks.empty()) return 0;
    std::int64_t entry = blocks.front()->Instructions().front()->ProgramPoint;
    for (const auto* block : blocks) {
      for (const auto* instruction : block->Instructions()) {
        entry = std::min<std::int64_t>(entry, instruction->ProgramPoint);
      }
    }
    return entry;
  }
  bool KnowsFunctionAt() const override { return true; }
  const std::string* FunctionAt(std::size_t position) const override {
    if (position >= all_.size()) return nullptr;
    // The last block starting at or before the position holds it (blocks are never empty). The
    // positions are mostly asked for in order: the search starts from the block found last, a few
    // steps on, before it searches the rest.
    std::size_t b = lastBlock_;
    const std::size_t blocks = blockStarts_.size();
    if (b >= blocks || blockStarts_[b] > position) b = 0;
    for (int step = 0; step < 4 && b + 1 < blocks && blockStarts_[b + 1] <= position; ++step) ++b;
    if (b + 1 < blocks && blockStarts_[b + 1] <= position) {
      const auto next = std::upper_bound(blockStarts_.begin() + static_cast<std::ptrdiff_t>(b + 1), blockStarts_.end(), position);
      b = static_cast<std::size_t>(next - blockStarts_.begin()) - 1;
    }
    lastBlock_ = b;
    return blockFunctions_[b];
  }
  std::int32_t LiveNameId(const std::string& name, const qi::Address* operand) const override {
    if (!liveness_) return -1;
    return operand ? liveness_->NameId(*operand) : liveness_->NameId(name);
  }
  void AppendLiveRange(const std::string& name, const qi::Address* operand,
                       std::vector<LiveSegment>& out) const override {
    if (liveness_) liveness_->AppendSegments(LiveNameId(name, operand), out);
  }
  LiveOutPoints LiveOutLastPoints(const std::string& function) const override {
    LiveOutPoints out;
    if (!liveness_ || function.empty()) return out;
    std::vector<std::int32_t> ids;
    for (const auto* block : graph_.BasicBlocksOfFunction(function)) {
      const auto& instructions = block->Instructions();
      if (instructions.empty()) continue;
      const std::int64_t last = instructions.back()->ProgramPoint;
      ids.clear();
      liveness_->AppendLiveOutIds(block->Id(), ids);
      for (std::int32_t id : ids) out.Add(id, last);
    }
    out.Finish();
    return out;
  }

 private:
  const holvet::cfg::ControlFlowGraph& graph_;
  const holvet::dataflow::LivenessResult* liveness_;
  const holvet::cfg::LoopNesting* nesting_;
  // The unit's list, or copied_ for a graph that lists the instructions otherwise.
  InstructionSpan all_;
  Instructions copied_;
  // Per block in the graph's order, where its instructions begin in all_ and its function.
  std::vector<std::size_t> blockStarts_;
  std::vector<const std::string*> blockFunctions_;
  std::vector<std::int64_t> depths_;
  // The function asked for last and its instructions; placement runs on one thread. Callers read
  // one function at a time, and the lists of every function kept together came to a pointer per
  // instruction of the unit, through all of placement.
  mutable std::string listedFunction_;
  mutable Instructions listed_;
  // The block FunctionAt found last.
  mutable std::size_t lastBlock_ = 0;
};

}  // namespace

std::unique_ptr<UnitFacts> NewStreamUnitFacts(const qi::IntermediateCodeUnit& unit) {
  return std::make_unique<streamUnitFacts>(unit);
}

std::unique_ptr<UnitFacts> NewAnalysisUnitFacts(const holvet::cfg::ControlFlowGraph& graph,
                                                const holvet::dataflow::LivenessResult* liveness,
                                                const holvet::cfg::LoopNesting* loopNesting) {
  return std::make_unique<analysisUnitFacts>(graph, liveness, loopNesting);
}

NameSet localNameSet::Names() const {
  NameSet names;
  names.reserve(index_.size());
  for (const auto& [name, unused] : index_.Entries()) names.insert(name);
  return names;
}

NameSet temporarySet::Names() const {
  NameSet names = names_.Names();
  names.reserve(size());
  byNumber_.ForEach([&](const std::string& name, none) { names.insert(name); });
  return names;
}

bool operationIsCallPoint(Op operation) {
  switch (operation) {
    case Op::Call:
    case Op::CallIndirect:
    case Op::CallRuntime:
    case Op::Allocate:
    case Op::Deallocate:
    case Op::RegisterProgramOwned:
    case Op::RegisterActivationOwned:
    case Op::RegisterActivationMarker:
    case Op::RegisterActivationTyped:
    case Op::PopActivationCleanup:
    case Op::AllocateActivationRegion:
    case Op::AllocateProgramRegion:
    case Op::LoadProgramHead:
    case Op::RegisterProgramTyped:
    case Op::AllocateDynamicArray:
    case Op::BeginDisposeSubtree:
    case Op::TaskSchedule:
    case Op::GeneratorOpen:
      return true;
    default:
      return false;
  }
}

std::int64_t loopFactor(std::int64_t depth) {
  std::int64_t factor = 1;
  for (std::int64_t i = 0; i < std::min<std::int64_t>(depth, 4); ++i) factor *= 10;
  return factor;
}

instructionFacts collectInstructionFacts(InstructionSpan instructions, const layoutABI* layout,
                                         const UnitFacts* analyses, std::size_t expectedTemporaries,
                                         std::uint32_t temporaryNumbers, bool allocatorFacts) {
  instructionFacts facts;
  // Without a count, sized for a unit with a temporary every four instructions.
  facts.referencedTemporaries =
      temporarySet(expectedTemporaries != 0 ? expectedTemporaries : instructions.size() / 4, temporaryNumbers);
  // Weights are summed per operand address first; a sum goes to its name when another operand
  // takes its slot, and at the end.
  struct pendingWeight {
    const qi::Address* address = nullptr;
    std::int64_t sum = 0;
  };
  std::vector<pendingWeight> weights(analyses ? kRecentOperandSlots : 0);
  // The numbered temporaries, most of the names, are summed by number.
  if (analyses) facts.spillWeights = SpillWeights(instructions.size() / 16, temporaryNumbers);
  auto flush = [&](pendingWeight& p) {
    if (p.address) facts.spillWeights.Add(*p.address, p.sum);
    p = {};
  };
  if (layout) facts.scratchDemand.reserve(instructions.size());
  // The operands seen last, by address: an operand named again by a nearby instruction was
  // already added to its set, so its name need not be hashed again.
  std::vector<const qi::Address*> recent(kRecentOperandSlots, nullptr);
  std::int64_t lastPoint = -1;
  // The walk is made twice, with the weights (given the analyses) and without, so that the walk
  // without them asks nothing per operand.
  auto walk = [&](auto weighted) {
    for (std::size_t position = 0; position < instructions.size(); ++position) {
      const auto* instruction = instructions[position];
      const Op op = instruction->Quadruple.Operation;
      const std::int64_t point = instruction->ProgramPoint;
      // With the analyses, every named operand's use weighs 10 to its block's loop depth.
      [[maybe_unused]] std::int64_t factor = 0;
      if constexpr (decltype(weighted)::value) factor = loopFactor(analyses->ProgramPointDepth(point));
      // Each operand slot in turn, unrolled: the walk meets every operand of the unit.
      auto visit = [&](const qi::Address* operand) __attribute__((always_inline)) {
        // A literal or label operand is none of these facts.
        if (!namedStorage(operand)) return;
        const qi::Address& a = *operand;
        if constexpr (decltype(weighted)::value) {
          pendingWeight& slot = weights[recentOperandSlot(&a)];
          if (slot.address != &a) {
            flush(slot);
            slot.address = &a;
          }
          slot.sum += factor;
        }
        // Every use is listed, the same operand in two instructions too: the address-taken facts
        // judge each instruction's function.
        if (a.Modifier == qi::MemoryModifier::Address || a.DepthDifference != 0) {
          facts.addressedOperands = true;
          facts.addressed.push_back({position, &a});
        }
        const qi::Address*& slot = recent[recentOperandSlot(&a)];
        if (slot == &a) return;
        slot = &a;
        if (a.Variant == qi::Variant::Temporary) {
          facts.referencedTemporaries.insert(a);
        } else if (allocatorFacts && (a.Modifier == qi::MemoryModifier::Address || a.DepthDifference > 0)) {
          facts.pinned.insert(a.Name);
        }
      };
      const auto& q = instruction->Quadruple;
      visit(q.Arg1);
      visit(q.Arg2);
      visit(q.Result);
      if (layout && point >= 0) {
        // Grown by doubling and cut to the last point at the end.
        auto& demand = facts.scratchDemand;
        const auto at = static_cast<std::size_t>(point);
        if (at >= demand.size()) demand.resize(std::max(at + 1, 2 * demand.size()), 0);
        demand[at] = static_cast<std::int32_t>(layout->GeneralPurposeScratchDemand(op));
        lastPoint = std::max(lastPoint, point);
      }
      if (!allocatorFacts) continue;
      if (operationIsCallPoint(op)) facts.callPoints.push_back(point);
      if (op == Op::Argument) facts.argumentPoints.push_back(point);
    }
  };
  if (analyses) {
    walk(std::true_type{});
  } else {
    walk(std::false_type{});
  }
  if (layout) facts.scratchDemand.resize(static_cast<std::size_t>(lastPoint + 1));
  for (pendingWeight& p : weights) flush(p);
  // The stream is usually in program-point order already; sorting it again costs a tenth of O0.
  for (auto* points : {&facts.callPoints, &facts.argumentPoints}) {
    if (!std::is_sorted(points->begin(), points->end())) std::sort(points->begin(), points->end());
  }
  return facts;
}

NameSet memoryPinnedNames(InstructionSpan instructions) {
  return std::move(collectInstructionFacts(instructions, nullptr).pinned);
}

bool isAbsoluteOrStaticVariable(const qi::Symbol& symbol) {
  const auto& content = symbol.Content();
  return content && content->Variable && (content->Variable->Absolute || content->Variable->Static);
}

void addAbsoluteVariableNames(NameSet& pinned, const qi::SymbolTable& symbols) {
  symbols.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    if (isAbsoluteOrStaticVariable(*symbol)) pinned.insert(symbol->Name());
  });
}

void addZeroInitReliantVariables(NameSet& pinned, const UnitFacts& facts, const qi::AddressTable& addresses,
                                 const std::vector<qi::SymbolPtr>& functions, const std::vector<std::int64_t>* entries) {
  if (!facts.HasLiveness()) return;
  std::vector<LiveSegment> range;
  for (std::size_t f = 0; f < functions.size(); ++f) {
    const auto& function = functions[f];
    const auto& content = function->Content();
    if (!content || !content->AbstractSyntax) continue;
    if (!facts.HasFunctionInstructions(function->Name())) continue;
    const std::int64_t entry =
        entries && f < entries->size() ? (*entries)[f] : functionEntryProgramPoint(facts, function->Name());
    for (const auto* variable : addresses.VariableAddresses(content->AbstractSyntax->BlockIdentifier)) {
      range.clear();
      facts.AppendLiveRange(variable->Name, nullptr, range);
      if (!range.empty() && entry >= range.front().Start) pinned.insert(variable->Name);
    }
  }
}

NameSet referencedTemporaryNames(InstructionSpan instructions) {
  return collectInstructionFacts(instructions, nullptr).referencedTemporaries.Names();
}

std::int64_t functionEntryProgramPoint(const UnitFacts& facts, const std::string& function) {
  return facts.FunctionEntryProgramPoint(function);
}

void LiveOutPoints::Finish() {
  // Without the index (no entries, or the sorted fallback) `Of` searches the entries.
  starts_.clear();
  if (entries_.empty()) return;
  const auto [least, most] = std::minmax_element(
      entries_.begin(), entries_.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
  least_ = least->name;
  const auto span = static_cast<std::size_t>(static_cast<std::int64_t>(most->name) - least_ + 1);
  // A function's names were interned together, so their ids mostly span a short run: then a
  // count per id sorts the pairs (keeping each name's points in the order added) and indexes
  // them. Only a name of another function, such as an outer one's variable, makes the run long.
  if (least_ < 0 || span > 2 * entries_.size() + 64) {
    std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
    return;
  }
  starts_.assign(span + 1, 0);
  for (const entry& e : entries_) ++starts_[static_cast<std::size_t>(e.name - least_) + 1];
  for (std::size_t k = 1; k <= span; ++k) starts_[k] += starts_[k - 1];
  std::vector<entry> sorted(entries_.size());
  for (const entry& e : entries_) sorted[starts_[static_cast<std::size_t>(e.name - least_)]++] = e;
  // Each start moved to its name's end, which is the next name's start.
  for (std::size_t k = span; k > 0; --k) starts_[k] = starts_[k - 1];
  starts_[0] = 0;
  if (!pointsAscend_) {
    for (std::size_t k = 0; k < span; ++k) std::sort(sorted.begin() + starts_[k], sorted.begin() + starts_[k + 1]);
  }
  // The repeats (a name two successors need) are neighbours now; dropped, and the starts moved.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < span; ++k) {
    const std::size_t begin = starts_[k];
    const std::size_t end = starts_[k + 1];
    starts_[k] = static_cast<std::uint32_t>(kept);
    for (std::size_t i = begin; i < end; ++i) {
      if (i == begin || sorted[i].point != sorted[i - 1].point) sorted[kept++] = sorted[i];
    }
  }
  starts_[span] = static_cast<std::uint32_t>(kept);
  sorted.resize(kept);
  entries_ = std::move(sorted);
}

void UnitFacts::AppendLiveRange(const std::string& name, const qi::Address*, std::vector<LiveSegment>& out) const {
  const std::vector<LiveSegment> range = LiveRange(name);
  out.insert(out.end(), range.begin(), range.end());
}

std::int64_t UnitFacts::FunctionEntryProgramPoint(const std::string& function) const {
  const auto& instructions = FunctionInstructions(function);
  if (instructions.empty()) return 0;
  std::int64_t entry = instructions.front()->ProgramPoint;
  for (const auto* instruction : instructions) entry = std::min<std::int64_t>(entry, instruction->ProgramPoint);
  return entry;
}

ScratchDemandByProgramPoint generalPurposeScratchDemandByProgramPoint(InstructionSpan instructions,
                                                                      const layoutABI& layout) {
  return std::move(collectInstructionFacts(instructions, &layout).scratchDemand);
}

std::vector<std::int64_t> callProgramPointsOf(InstructionSpan instructions) {
  return std::move(collectInstructionFacts(instructions, nullptr).callPoints);
}

std::vector<std::int64_t> argumentProgramPointsOf(InstructionSpan instructions) {
  return std::move(collectInstructionFacts(instructions, nullptr).argumentPoints);
}

}  // namespace holvet::placement
