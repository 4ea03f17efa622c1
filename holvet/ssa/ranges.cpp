// Value ranges: an interval of signed 64-bit integers for every tracked integer value of the unit,
// found by optimistic propagation with a final widening, then used to mark divisions by powers of
// two of non-negative dividends, divisions whose divisor is never 0 or -1, and to remove bounds
// checks of indexes that always lie below a literal bound.
#include <algorithm>
#include <bit>
#include <limits>

#include "holvet/ssa/optimize.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/records.h"

namespace holvet::ssa {

using qi::Operation;

namespace {

constexpr int kChaseSteps = 15;
constexpr int kResolveAddresses = 16;
constexpr int kIteratingPasses = 4;

ValueRange Bounded(std::int64_t lower, std::int64_t upper) { return {RangeState::Bounded, lower, upper}; }
ValueRange Unbounded() { return {RangeState::Unbounded, 0, 0}; }

// A tracked operand carries a range: a temporary, or a version, standing for its value.
bool Tracked(const qi::Address* address) {
  if (!address || address->Name.empty() || address->Modifier != qi::MemoryModifier::Value || address->Projection) {
    return false;
  }
  if (address->Variant == qi::Variant::Temporary) return true;
  return (address->Variant == qi::Variant::Parameter || address->Variant == qi::Variant::Variable) &&
         address->Name.find('#') != std::string::npos;
}

std::optional<std::int64_t> IntegerLiteral(const qi::Address* address) {
  if (!address || address->Variant != qi::Variant::Literal) return std::nullopt;
  const qi::Value& value = address->Value.get();
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) return *v;
  if (const auto* v = std::get_if<std::uint64_t>(&value.data); v && *v <= INT64_MAX) {
    return static_cast<std::int64_t>(*v);
  }
  return std::nullopt;
}

// The values a type holds as a signed 64-bit interval, or none for a type that is no integer.
std::optional<std::pair<std::int64_t, std::int64_t>> Domain(const ostel::typesystem::TypeDescriptor* type) {
  if (!type) return std::nullopt;
  auto [low, high, known] = ostel::typesystem::OrdinalDomainBounds(type);
  if (known) return std::pair{low, high};
  if (!type->IsPrimitive()) return std::nullopt;
  const auto* primitive = ostel::typesystem::PrimitiveView(type);
  if (!primitive) return std::nullopt;
  if (primitive->PrimitiveType() == ostel::typesystem::PrimitiveDataType::Int64) return std::pair{INT64_MIN, INT64_MAX};
  if (primitive->PrimitiveType() == ostel::typesystem::PrimitiveDataType::Uint64) return std::pair{std::int64_t{0}, INT64_MAX};
  return std::nullopt;
}

// A bounded range the result's type cannot hold wraps at run time: no bound is known then.
ValueRange WithinType(ValueRange range, const qi::Address* result) {
  if (range.State != RangeState::Bounded) return range;
  auto domain = Domain(result->DataType);
  if (!domain || range.Lower < domain->first || range.Upper > domain->second) return Unbounded();
  return range;
}

}  // namespace

std::optional<std::int64_t> addEndpoints(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<std::int64_t> subtractEndpoints(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<std::int64_t> multiplyEndpoints(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

ValueRange combineRanges(const ValueRange& a, const ValueRange& b,
                         std::optional<std::int64_t> (*endpoint)(std::int64_t, std::int64_t)) {
  if (a.State == RangeState::Unknown || b.State == RangeState::Unknown) return {};
  if (a.State != RangeState::Bounded || b.State != RangeState::Bounded) return Unbounded();
  std::int64_t low = INT64_MAX, high = INT64_MIN;
  for (auto [x, y] : {std::pair{a.Lower, b.Lower}, std::pair{a.Lower, b.Upper}, std::pair{a.Upper, b.Lower},
                      std::pair{a.Upper, b.Upper}}) {
    std::optional<std::int64_t> v = endpoint(x, y);
    if (!v) return Unbounded();
    low = std::min(low, *v);
    high = std::max(high, *v);
  }
  return Bounded(low, high);
}

ValueRange JoinRanges(const ValueRange& recorded, const ValueRange& incoming) {
  if (recorded.State == RangeState::Unknown) return incoming;
  if (incoming.State == RangeState::Unknown) return recorded;
  if (recorded.State == RangeState::Unbounded || incoming.State == RangeState::Unbounded) return Unbounded();
  return Bounded(std::min(recorded.Lower, incoming.Lower), std::max(recorded.Upper, incoming.Upper));
}

namespace {

class rangeAnalysis {
 public:
  rangeAnalysis(const cfg::ControlFlowGraph& graph, BlockInstructionMap& map, const std::vector<bool>& dead)
      : graph_(graph), map_(map), dead_(dead) {
    for (const cfg::BasicBlock* block : graph.Blocks()) {
      const std::int64_t id = block->Id();
      if (IsDead(id) || !map.Has(id)) continue;
      live_.push_back(id);
      for (const qi::Instruction* instruction : map.Of(id)) {
        const qi::Address* result = instruction->Quadruple.Result;
        if (!result || result->Name.empty()) continue;
        definition& d = definitions_[result->Name];
        d.Instruction = instruction;
        d.Block = id;
        ++d.Count;
      }
    }
  }

  bool IsDead(std::int64_t block) const {
    return block >= 0 && static_cast<std::size_t>(block) < dead_.size() && dead_[static_cast<std::size_t>(block)];
  }

  // The one instruction that defines the name in the live blocks, or none (several count as none).
  const qi::Instruction* Definition(std::string_view name) const {
    auto found = definitions_.find(name);
    return found != definitions_.end() && found->second.Count == 1 ? found->second.Instruction : nullptr;
  }
  std::int64_t DefinitionBlock(std::string_view name) const {
    auto found = definitions_.find(name);
    return found != definitions_.end() && found->second.Count == 1 ? found->second.Block : -1;
  }
  bool Defined(std::string_view name) const { return definitions_.contains(name); }

  ValueRange Recorded(std::string_view name) const {
    auto found = ranges_.find(name);
    return found == ranges_.end() ? ValueRange{} : found->second;
  }

  ValueRange OperandRange(const qi::Address* operand) const {
    if (!operand || operand->IsEmpty() || (operand->Name.empty() && operand->Variant != qi::Variant::Literal)) {
      return Unbounded();
    }
    if (operand->Variant == qi::Variant::Literal) {
      std::optional<std::int64_t> v = IntegerLiteral(operand);
      return v ? Bounded(*v, *v) : Unbounded();
    }
    if (!Tracked(operand)) return Unbounded();
    // A value no live instruction defines (an entry version, a name only dead code writes) may be
    // anything.
    if (!Defined(operand->Name)) return Unbounded();
    ValueRange range = Recorded(operand->Name);
    // Once propagation has settled, a value still not known may be anything as well.
    if (range.State == RangeState::Unknown && settled_) return Unbounded();
    return range;
  }

  void Update(std::string_view name, ValueRange range) {
    ValueRange recorded = Recorded(name);
    ValueRange joined = JoinRanges(recorded, range);
    if (joined == recorded) return;
    // After the widening pass every change is final.
    if (settled_) joined = Unbounded();
    if (joined == recorded) return;
    ranges_[std::string(name)] = joined;
    changed_ = true;
  }

  // Follows copies through loads and stores to the first other definition.
  const qi::Instruction* Chase(const qi::Address* operand, std::vector<std::string_view>* reached) const {
    for (int step = 0; step <= kChaseSteps; ++step) {
      if (!Tracked(operand)) return nullptr;
      if (reached) reached->push_back(operand->Name);
      const qi::Instruction* defined = Definition(operand->Name);
      if (!defined) return nullptr;
      const Operation operation = defined->Quadruple.Operation;
      if (operation != Operation::LoadVariable && operation != Operation::StoreVariable) return defined;
      if (step == kChaseSteps) return nullptr;
      operand = defined->Quadruple.Arg1;
    }
    return nullptr;
  }
  bool Reaches(const qi::Address* operand, std::string_view name) const {
    std::vector<std::string_view> reached;
    Chase(operand, &reached);
    for (std::string_view met : reached) {
      if (met == name) return true;
    }
    return false;
  }

  std::optional<std::int64_t> ResolveLiteral(const qi::Address* operand) const {
    for (int looked = 0; looked < kResolveAddresses && operand; ++looked) {
      if (std::optional<std::int64_t> v = IntegerLiteral(operand)) return v;
      if (!Tracked(operand)) return std::nullopt;
      const qi::Instruction* defined = Definition(operand->Name);
      if (!defined) return std::nullopt;
      const Operation operation = defined->Quadruple.Operation;
      if (operation != Operation::CopyLiteral && operation != Operation::LoadVariable &&
          operation != Operation::StoreVariable) {
        return std::nullopt;
      }
      operand = defined->Quadruple.Arg1;
    }
    return std::nullopt;
  }

  // The bound of the jumpEqual that leaves the loop just before the step's block, when it tests the
  // counter.
  std::optional<std::int64_t> EqualityExitBound(const qi::Instruction& step, std::string_view counter) const {
    const std::int64_t stepBlock = InstructionBlock(step);
    const cfg::BasicBlock* s = graph_.BasicBlock(stepBlock);
    if (!s || s->Predecessors().size() != 1) return std::nullopt;
    const std::int64_t p = s->Predecessors()[0];
    const cfg::BasicBlock* predecessor = graph_.BasicBlock(p);
    if (!predecessor || IsDead(p) || !map_.Has(p) || map_.Of(p).empty()) return std::nullopt;
    const qi::Instruction& jump = *map_.Of(p).back();
    const qi::Address* label = jump.Quadruple.Result;
    if (jump.Quadruple.Operation != Operation::JumpEqual || !label || label->Variant != qi::Variant::Literal ||
        !label->Value.get().Text() || predecessor->Successors().size() != 2) {
      return std::nullopt;
    }
    auto split = splitBranchSuccessors(graph_, predecessor->Successors()[0], predecessor->Successors()[1],
                                       *label->Value.get().Text());
    if (!split || split->Other != stepBlock) return std::nullopt;
    const qi::Address* condition = jump.Quadruple.Arg1;
    if (!Tracked(condition)) return std::nullopt;
    const qi::Instruction* equal = Definition(condition->Name);
    if (!equal || equal->Quadruple.Operation != Operation::Equal) return std::nullopt;
    const qi::Address* bound = nullptr;
    if (Reaches(equal->Quadruple.Arg1, counter)) {
      bound = equal->Quadruple.Arg2;
    } else if (Reaches(equal->Quadruple.Arg2, counter)) {
      bound = equal->Quadruple.Arg1;
    } else {
      return std::nullopt;
    }
    return ResolveLiteral(bound);
  }

  std::optional<ValueRange> CountedLoopRange(const qi::Instruction& phi) const {
    if (phi.PhiInputs.size() != 2 || !IsPresent(phi.Quadruple.Result)) return std::nullopt;
    const std::string_view counter = phi.Quadruple.Result->Name;
    for (std::size_t i = 0; i < 2; ++i) {
      std::optional<std::int64_t> start = ResolveLiteral(phi.PhiInputs[i].Value);
      if (!start) continue;
      const qi::Instruction* step = Chase(phi.PhiInputs[1 - i].Value, nullptr);
      if (!step) continue;
      std::optional<std::int64_t> bound = EqualityExitBound(*step, counter);
      if (!bound) continue;
      const qi::Quadruple& q = step->Quadruple;
      auto one = [&](const qi::Address* a) {
        std::optional<std::int64_t> v = ResolveLiteral(a);
        return v && *v == 1;
      };
      if (q.Operation == Operation::Add && *bound >= *start &&
          ((Reaches(q.Arg1, counter) && one(q.Arg2)) || (Reaches(q.Arg2, counter) && one(q.Arg1)))) {
        return Bounded(*start, *bound);
      }
      if (q.Operation == Operation::Subtract && *start >= *bound && Reaches(q.Arg1, counter) && one(q.Arg2)) {
        return Bounded(*bound, *start);
      }
    }
    return std::nullopt;
  }

  ValueRange PhiRange(const qi::Instruction& phi) const {
    if (std::optional<ValueRange> counted = CountedLoopRange(phi)) return *counted;
    ValueRange joined;
    for (const qi::PhiOperand& input : phi.PhiInputs) {
      // A dead predecessor never hands the value over.
      if (IsDead(input.Predecessor)) continue;
      ValueRange range = OperandRange(input.Value);
      if (range.State == RangeState::Unknown) {
        if (settled_) return Unbounded();
        continue;
      }
      joined = JoinRanges(joined, range);
    }
    return joined;
  }

  void Transfer(const qi::Instruction& instruction) {
    const qi::Quadruple& q = instruction.Quadruple;
    if (!IsPresent(q.Result) || q.Result->Name.empty()) return;
    ValueRange range;
    switch (q.Operation) {
      case Operation::Add:
        range = WithinType(combineRanges(OperandRange(q.Arg1), OperandRange(q.Arg2), addEndpoints), q.Result);
        break;
      case Operation::Subtract:
        range = WithinType(combineRanges(OperandRange(q.Arg1), OperandRange(q.Arg2), subtractEndpoints), q.Result);
        break;
      case Operation::Multiply:
        range = WithinType(combineRanges(OperandRange(q.Arg1), OperandRange(q.Arg2), multiplyEndpoints), q.Result);
        break;
      case Operation::CopyLiteral:
      case Operation::LoadVariable:
      case Operation::StoreVariable:
        range = WithinType(OperandRange(q.Arg1), q.Result);
        break;
      case Operation::Cast:
        // A widening integer cast keeps the value; any other may change it.
        range = q.Arg1 && q.Arg1->DataType && q.Arg1->DataType->IsIntegral() && q.Result->DataType &&
                        q.Result->DataType->IsIntegral()
                    ? WithinType(OperandRange(q.Arg1), q.Result)
                    : Unbounded();
        break;
      case Operation::Phi:
        range = PhiRange(instruction);
        break;
      default:
        range = Unbounded();
        break;
    }
    if (!Tracked(q.Result)) return;
    Update(q.Result->Name, range);
  }

  bool PropagateOnce() {
    changed_ = false;
    for (std::int64_t block : live_) {
      for (const qi::Instruction* instruction : map_.Of(block)) Transfer(*instruction);
    }
    return changed_;
  }

  void Propagate() {
    for (int pass = 0; pass < kIteratingPasses; ++pass) {
      if (!PropagateOnce()) break;
    }
    // The widening passes: from here every change makes its name unbounded, so they end.
    settled_ = true;
    while (PropagateOnce()) {
    }
  }

  std::int64_t InstructionBlock(const qi::Instruction& instruction) const {
    const qi::Address* result = instruction.Quadruple.Result;
    if (result && !result->Name.empty()) {
      auto found = definitions_.find(result->Name);
      if (found != definitions_.end() && found->second.Instruction == &instruction) return found->second.Block;
    }
    for (std::int64_t block : live_) {
      for (const qi::Instruction* candidate : map_.Of(block)) {
        if (candidate == &instruction) return block;
      }
    }
    return -1;
  }

  const std::vector<std::int64_t>& Live() const { return live_; }

 private:
  struct definition {
    const qi::Instruction* Instruction = nullptr;
    std::int64_t Block = -1;
    std::int64_t Count = 0;
  };

  const cfg::ControlFlowGraph& graph_;
  BlockInstructionMap& map_;
  const std::vector<bool>& dead_;
  std::vector<std::int64_t> live_;
  std::unordered_map<std::string_view, definition> definitions_;
  std::unordered_map<std::string, ValueRange, NameHash, std::equal_to<>> ranges_;
  bool changed_ = false;
  bool settled_ = false;
};

}  // namespace

void propagateValueRanges(const cfg::ControlFlowGraph& graph, BlockInstructionMap& map, const std::vector<bool>& dead,
                          OptimizationResult& statistics) {
  rangeAnalysis analysis(graph, map, dead);
  analysis.Propagate();
  bool touched = false;
  for (std::int64_t block : analysis.Live()) {
    InstructionSequence& sequence = *map.Find(block);
    auto kept = sequence.begin();
    for (qi::Instruction* instruction : sequence) {
      const qi::Quadruple& q = instruction->Quadruple;
      if (q.Operation == Operation::Divide || q.Operation == Operation::Modulo) {
        const ValueRange dividend = analysis.OperandRange(q.Arg1);
        std::optional<std::int64_t> divisor = analysis.ResolveLiteral(q.Arg2);
        if (divisor && *divisor > 1 && std::has_single_bit(static_cast<std::uint64_t>(*divisor)) &&
            dividend.State == RangeState::Bounded && dividend.Lower >= 0) {
          instruction->NonNegativeDividendShift =
              static_cast<std::int8_t>(std::countr_zero(static_cast<std::uint64_t>(*divisor)));
          ++statistics.NonNegativeDividends;
          touched = true;
        }
        const ValueRange guard = analysis.OperandRange(q.Arg2);
        if (guard.State == RangeState::Bounded && (guard.Lower > 0 || guard.Upper <= -2)) {
          instruction->DivisorProvenSafe = true;
          ++statistics.DivisionGuardsElided;
          touched = true;
        }
      } else if (q.Operation == Operation::BoundsCheck) {
        std::optional<std::int64_t> bound = analysis.ResolveLiteral(q.Arg2);
        const ValueRange index = analysis.OperandRange(q.Arg1);
        if (bound && *bound >= 1 && index.State == RangeState::Bounded && index.Lower >= 0 && index.Upper < *bound) {
          ++statistics.BoundsChecksElided;
          touched = true;
          continue;
        }
      }
      *kept++ = instruction;
    }
    sequence.erase(kept, sequence.end());
  }
  if (!touched) return;
  std::vector<std::int64_t> ascending = analysis.Live();
  std::sort(ascending.begin(), ascending.end());
  std::vector<std::int64_t> deadBlocks;
  for (std::size_t block = 0; block < dead.size(); ++block) {
    if (dead[block] && map.Has(static_cast<std::int64_t>(block))) deadBlocks.push_back(static_cast<std::int64_t>(block));
  }
  eliminateDeadInstructions(ascending, map, statistics, deadBlocks);
}

}  // namespace holvet::ssa
