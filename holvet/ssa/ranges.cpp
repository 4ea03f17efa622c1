// Value ranges: an interval of signed 64-bit integers for every tracked integer value of the unit,
// found by optimistic propagation with a final widening, then used to mark divisions by powers of
// two of non-negative dividends, divisions whose divisor is never 0 or -1, and to remove bounds
// checks of indexes that always lie below a literal bound, or below a dynamic array's length in a
// loop counting up to that length less one.
#include <algorithm>
#include <bit>
#include <limits>

#include "holvet/ssa/optimize.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/records.h"

namespace holvet::ssa {

using qi::Operation;

namespace {

// Limits on how far definitions are followed. Chase passes through at most 15 copies, and
// ResolveLiteral looks at up to 16 addresses, the operand itself included. Longer chains count as
// unresolved, which loses precision but never yields a wrong range. The last constant caps the
// passes that may still widen a range step by step.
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

// The values a type holds as a signed 64-bit interval, or none for a type that is no integer.
std::optional<std::pair<std::int64_t, std::int64_t>> Domain(const ostel::typesystem::TypeDescriptor* type) {
  if (!type) return std::nullopt;
  // Types with known ordinal bounds are answered here; the two 64-bit primitives are handled
  // below.
  auto [low, high, known] = ostel::typesystem::OrdinalDomainBounds(type);
  if (known) return std::pair{low, high};
  if (!type->IsPrimitive()) return std::nullopt;
  const auto* primitive = ostel::typesystem::PrimitiveView(type);
  if (!primitive) return std::nullopt;
  if (primitive->PrimitiveType() == ostel::typesystem::PrimitiveDataType::Int64) return std::pair{INT64_MIN, INT64_MAX};
  // The upper half of the unsigned domain does not fit a signed endpoint, so the interval stops at
  // INT64_MAX. A result such as [-2, -2] from 3 - 5 falls below 0 and is later given up as
  // unbounded.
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

// The three endpoint helpers compute one corner of an interval and return none on signed overflow,
// so INT64_MAX + 1 has no endpoint. combineRanges turns that into an unbounded result.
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

// Evaluates the four corners and takes their least and greatest value. That suffices because sum,
// difference and product are each monotone in one operand while the other is held fixed. [-2, 3] *
// [4, 5] gives -8, -10, 12 and 15, hence [-10, 15]. One overflowing corner makes the whole result
// unbounded.
ValueRange combineRanges(const ValueRange& a, const ValueRange& b,
                         std::optional<std::int64_t> (*endpoint)(std::int64_t, std::int64_t)) {
  // Unknown is tested before unbounded: as long as one operand has not been reached, the result
  // stays open and a later pass fills it in.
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

// The smallest interval that covers both: [0, 3] with [5, 9] gives [0, 9], the gap at 4 included.
// Unknown adds nothing, and unbounded absorbs whatever it meets, so repeated joins can only widen
// a range.
ValueRange JoinRanges(const ValueRange& recorded, const ValueRange& incoming) {
  if (recorded.State == RangeState::Unknown) return incoming;
  if (incoming.State == RangeState::Unknown) return recorded;
  if (recorded.State == RangeState::Unbounded || incoming.State == RangeState::Unbounded) return Unbounded();
  return Bounded(std::min(recorded.Lower, incoming.Lower), std::max(recorded.Upper, incoming.Upper));
}

namespace {

// Holds the definitions of the live blocks, the ranges found so far and the loop counters
// recognised on the way. Propagate has to run before ranges are used for a rewrite: it settles the
// unknown ones and fills the counter table that SymbolicLengthBoundElidable reads.
class rangeAnalysis {
 public:
  rangeAnalysis(const cfg::ControlFlowGraph& graph, const Dominance& dominance, const Versioning& versioning,
                BlockInstructionMap& map, const std::vector<bool>& dead)
      : graph_(graph), dominance_(dominance), versioning_(versioning), map_(map), dead_(dead) {
    for (const cfg::BasicBlock* block : graph.Blocks()) {
      const std::int64_t id = block->Id();
      // Dead blocks add neither definitions nor transfers, so a name written once in live code
      // still counts as having a single definition when dead code writes it too.
      if (IsDead(id) || !map.Has(id)) continue;
      live_.push_back(id);
      for (const qi::Instruction* instruction : map.Of(id)) {
        const qi::Address* result = instruction->Quadruple.Result;
        if (!result || result->Name.empty()) continue;
        // The key is a view into the address's own name, so the unit's addresses have to outlive
        // this object. For a repeated name the last instruction is kept and the count tells the
        // lookups to refuse it.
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
  // True for a name with several definitions as well, unlike Definition. Such a name still gets a
  // range, joined over all its definitions by Update.
  bool Defined(std::string_view name) const { return definitions_.contains(name); }

  // A name without an entry yields the default range, whose state is Unknown.
  ValueRange Recorded(std::string_view name) const {
    auto found = ranges_.find(name);
    return found == ranges_.end() ? ValueRange{} : found->second;
  }

  // An integer literal 7 gives [7, 7]. A null or empty operand, a literal that is no integer and
  // an untracked name give unbounded, so a caller may ask about whatever operand it holds.
  ValueRange OperandRange(const qi::Address* operand) const {
    if (!operand || operand->IsEmpty() || (operand->Name.empty() && operand->Variant != qi::Variant::Literal)) {
      return Unbounded();
    }
    if (operand->Variant == qi::Variant::Literal) {
      std::optional<std::int64_t> v = IntegerLiteralValue(operand);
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

  // Joins the new range into the recorded one, so a range never shrinks from one pass to the next.
  // Only a real change sets changed_, and that flag decides whether another pass runs.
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
  // Chase's result is ignored on purpose: the name may be met on the way although the chain ends
  // without a definition.
  bool Reaches(const qi::Address* operand, std::string_view name) const {
    std::vector<std::string_view> reached;
    Chase(operand, &reached);
    for (std::string_view met : reached) {
      if (met == name) return true;
    }
    return false;
  }

  // Like Chase, but it also passes through CopyLiteral and wants a constant at the end. For x#0
  // stored from t1, and t1 copied from 10, it looks at x#0, t1 and 10 and returns 10.
  std::optional<std::int64_t> ResolveLiteral(const qi::Address* operand) const {
    for (int looked = 0; looked < kResolveAddresses && operand; ++looked) {
      if (std::optional<std::int64_t> v = IntegerLiteralValue(operand)) return v;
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
    const qi::Address* bound = EqualityExitBoundOperand(step, counter);
    return bound ? ResolveLiteral(bound) : std::nullopt;
  }
  // The counter may stand on either side of the equality; the other side is returned as the bound.
  // Since the step's block is entered only when the two differ, the counter is never stepped away
  // from a value equal to the bound.
  const qi::Address* EqualityExitBoundOperand(const qi::Instruction& step, std::string_view counter) const {
    const qi::Instruction* equal =
        BranchCondition(InstructionBlock(step), Operation::JumpEqual, Operation::Equal);
    if (!equal) return nullptr;
    if (Reaches(equal->Quadruple.Arg1, counter)) return equal->Quadruple.Arg2;
    if (Reaches(equal->Quadruple.Arg2, counter)) return equal->Quadruple.Arg1;
    return nullptr;
  }

  // The definition, by the operation given, of the condition of the jump that ends the block's one
  // predecessor, when the block is that jump's other successor (entered when the jump is not
  // taken).
  const qi::Instruction* BranchCondition(std::int64_t block, Operation jumpOperation, Operation test) const {
    const cfg::BasicBlock* s = graph_.BasicBlock(block);
    // With a second predecessor the block could be entered without passing the test, and the
    // condition would prove nothing about it.
    if (!s || s->Predecessors().size() != 1) return nullptr;
    const std::int64_t p = s->Predecessors()[0];
    const cfg::BasicBlock* predecessor = graph_.BasicBlock(p);
    if (!predecessor || IsDead(p) || !map_.Has(p) || map_.Of(p).empty()) return nullptr;
    const qi::Instruction& jump = *map_.Of(p).back();
    const qi::Address* label = jump.Quadruple.Result;
    if (jump.Quadruple.Operation != jumpOperation || !label || label->Variant != qi::Variant::Literal ||
        !label->Value.get().Text() || predecessor->Successors().size() != 2) {
      return nullptr;
    }
    // The label names the successor taken by the jump, so Other is the one reached when the jump
    // is not taken. Only for that block does the condition's outcome follow as the callers assume.
    auto split = splitBranchSuccessors(graph_, predecessor->Successors()[0], predecessor->Successors()[1],
                                       *label->Value.get().Text());
    if (!split || split->Other != block) return nullptr;
    const qi::Address* condition = jump.Quadruple.Arg1;
    if (!Tracked(condition)) return nullptr;
    const qi::Instruction* defined = Definition(condition->Name);
    return defined && defined->Quadruple.Operation == test ? defined : nullptr;
  }

  // ---- Counters bounded by a name, and checks against a dynamic array's length ----

  struct symbolicCounter {
    std::int64_t Lower = 0;
    const qi::Address* Bound = nullptr;
    std::int64_t Header = -1;
    std::int64_t PreTest = -1;
    std::int64_t Preheader = -1;
  };

  // The block before the preheader that enters it only when the start does not exceed the bound.
  std::optional<std::int64_t> LoopEntryPreTest(std::int64_t preheader, std::int64_t start,
                                               std::string_view bound) const {
    const qi::Instruction* test = BranchCondition(preheader, Operation::JumpNotEqual, Operation::LessEqual);
    if (!test) return std::nullopt;
    std::optional<std::int64_t> low = ResolveLiteral(test->Quadruple.Arg1);
    // The test has to compare the very literal the counter starts from. A test of 0 <= bound says
    // nothing about a loop that starts at 5.
    if (!low || *low != start || !Reaches(test->Quadruple.Arg2, bound)) return std::nullopt;
    // BranchCondition has already established that there is exactly one predecessor.
    return graph_.BasicBlock(preheader)->Predecessors()[0];
  }

  // Addition commutes, so the counter may be either operand. A step other than 1 could jump over
  // the bound, and the equality test would then never end the loop where expected.
  bool StepOfOne(const qi::Instruction& step, std::string_view counter) const {
    const qi::Quadruple& q = step.Quadruple;
    auto one = [&](const qi::Address* a) {
      std::optional<std::int64_t> v = ResolveLiteral(a);
      return v && *v == 1;
    };
    return q.Operation == Operation::Add &&
           ((Reaches(q.Arg1, counter) && one(q.Arg2)) || (Reaches(q.Arg2, counter) && one(q.Arg1)));
  }

  // Recognises a phi that starts at a literal, steps by one and leaves when it equals a named
  // bound, in a loop entered only if start <= bound. The match reads instructions only and no
  // recorded ranges, so it gives the same answer in each pass.
  std::optional<ValueRange> SymbolicCountedLoopRange(const qi::Instruction& phi) {
    if (phi.PhiInputs.size() != 2 || !IsPresent(phi.Quadruple.Result)) return std::nullopt;
    const std::int64_t header = InstructionBlock(phi);
    if (header < 0) return std::nullopt;
    const std::string_view counter = phi.Quadruple.Result->Name;
    // The two inputs come in no fixed order, so each is tried as the start with the other as the
    // step.
    for (std::size_t i = 0; i < 2; ++i) {
      std::optional<std::int64_t> start = ResolveLiteral(phi.PhiInputs[i].Value);
      if (!start) continue;
      const qi::Instruction* step = Chase(phi.PhiInputs[1 - i].Value, nullptr);
      if (!step || !StepOfOne(*step, counter)) continue;
      const qi::Address* bound = EqualityExitBoundOperand(*step, counter);
      // A literal bound is the business of CountedLoopRange.
      if (!bound || bound->Variant == qi::Variant::Literal || bound->Name.empty()) continue;
      const std::int64_t preheader = phi.PhiInputs[i].Predecessor;
      std::optional<std::int64_t> preTest = LoopEntryPreTest(preheader, *start, bound->Name);
      if (!preTest) continue;
      counters_[std::string(counter)] = {*start, bound, header, *preTest, preheader};
      // The bound has no number here, so the upper end is the largest signed value; the lower end
      // is the useful part. Adding 1 to this range overflows at its upper corner, so the stepped
      // value becomes unbounded, while the phi keeps its range because it was matched by shape.
      return Bounded(*start, INT64_MAX);
    }
    return std::nullopt;
  }

  struct lengthLoad {
    std::string_view Variable;
    std::int64_t Field = 0;
    // The array variable's own operand.
    const qi::Address* Operand = nullptr;
  };
  // Finds which variable's field a LoadDynamicArrayField reads. Temporaries are followed back
  // through copies, and the walk stops at the first parameter or variable without looking at what
  // was stored there. Two loads are later taken as the same length only if variable name and field
  // number both agree.
  std::optional<lengthLoad> LengthFieldLoad(const qi::Instruction* instruction) const {
    if (!instruction || instruction->Quadruple.Operation != Operation::LoadDynamicArrayField) return std::nullopt;
    std::optional<std::int64_t> field = ResolveLiteral(instruction->Quadruple.Arg2);
    if (!field) return std::nullopt;
    const qi::Address* operand = instruction->Quadruple.Arg1;
    for (int step = 0; step <= kChaseSteps && operand; ++step) {
      if (operand->Variant == qi::Variant::Parameter || operand->Variant == qi::Variant::Variable) {
        if (operand->Name.empty() || operand->Modifier != qi::MemoryModifier::Value || operand->Projection) {
          return std::nullopt;
        }
        return lengthLoad{operand->Name, *field, operand};
      }
      if (operand->Name.empty()) return std::nullopt;
      const qi::Instruction* defined = Definition(operand->Name);
      if (!defined || (defined->Quadruple.Operation != Operation::LoadVariable &&
                       defined->Quadruple.Operation != Operation::StoreVariable)) {
        return std::nullopt;
      }
      operand = defined->Quadruple.Arg1;
    }
    return std::nullopt;
  }

  // A list of what is known to leave the length alone; an operation outside it counts as possibly
  // resizing the array. The first two conditions compare numeric enumerator values, so renumbering
  // Operation changes what is accepted here and needs this list checked again.
  static bool LengthPreserving(const qi::Quadruple& q, std::string_view variable) {
    const auto code = static_cast<int>(q.Operation);
    const bool kept = (code >= 1 && code <= 13) || (code >= 19 && code <= 33) || q.Operation == Operation::CopyLiteral ||
                      q.Operation == Operation::LoadVariable || q.Operation == Operation::StoreVariable ||
                      q.Operation == Operation::LoadStructureField || q.Operation == Operation::StoreStructureField ||
                      q.Operation == Operation::LoadArrayElement || q.Operation == Operation::StoreArrayElement ||
                      q.Operation == Operation::Phi || q.Operation == Operation::BoundsCheck ||
                      q.Operation == Operation::LoadDynamicArrayField || q.Operation == Operation::NilCheck;
    if (!kept) return false;
    // A store is accepted only into a plain variable or parameter other than the array itself.
    // With another target it could not be told from the name what gets overwritten.
    if (q.Operation == Operation::StoreVariable &&
        (!q.Result || (q.Result->Variant != qi::Variant::Parameter && q.Result->Variant != qi::Variant::Variable) ||
         q.Result->Modifier != qi::MemoryModifier::Value || q.Result->Name == variable)) {
      return false;
    }
    // Taking the array's address ends the argument, since later writes through that address would
    // not mention the name.
    for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) {
      if (operand && operand->Name == variable && operand->Modifier == qi::MemoryModifier::Address) return false;
    }
    return true;
  }

  // With a null second argument the whole block is examined, otherwise only what follows that
  // instruction. If the instruction is not in the block, started stays false and the answer is no.
  bool RegionPreservesLength(std::int64_t block, const qi::Instruction* after, std::string_view variable) const {
    if (IsDead(block) || !map_.Has(block)) return false;
    bool started = after == nullptr;
    for (const qi::Instruction* instruction : map_.Of(block)) {
      if (!started) {
        started = instruction == after;
        continue;
      }
      if (!LengthPreserving(instruction->Quadruple, variable)) return false;
    }
    return started;
  }

  const NaturalLoop* LoopForHeader(std::int64_t header) {
    // Loops are detected once, on the first request, for all functions together, so a unit without
    // a candidate check does not pay for it. The table is not changed afterwards, which keeps the
    // returned pointers valid.
    if (!loops_) {
      loops_.emplace();
      for (const Versioning::Function& function : versioning_.Functions()) {
        for (NaturalLoop& loop : detectNaturalLoops(graph_, dominance_, function.Name, dead_)) {
          // Read before the loop is moved into the table.
          const std::int64_t id = loop.Header;
          loops_->emplace(id, std::move(loop));
        }
      }
    }
    auto found = loops_->find(header);
    return found == loops_->end() ? nullptr : &found->second;
  }

  // Another function, an enclosing activation or a pointer to it may resize the array behind the
  // loop's back: only a variable none of them reaches keeps its length.
  bool StableArray(const lengthLoad& load, std::int64_t block) const {
    const std::string_view base = BaseName(load.Variable);
    // A depth difference other than 0 means that the variable belongs to another activation.
    if (load.Operand->DepthDifference != 0 || versioning_.Shared().contains(base) ||
        versioning_.Absolute().contains(base)) {
      return false;
    }
    const cfg::BasicBlock* basic = graph_.BasicBlock(block);
    if (!basic) return false;
    // Searches the whole function and not just the loop, because an address taken earlier can
    // still be used inside it. Names are compared without their version, so an address taken of
    // any version counts.
    for (const cfg::BasicBlock* member : graph_.BasicBlocksOfFunction(basic->FunctionName())) {
      for (const qi::Instruction* instruction : map_.Of(member->Id())) {
        const qi::Quadruple& q = instruction->Quadruple;
        for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) {
          if (operand && !operand->Name.empty() && BaseName(operand->Name) == base &&
              operand->Modifier == qi::MemoryModifier::Address) {
            return false;
          }
        }
      }
    }
    return true;
  }

  // Proves index < length for a counter that runs up to length - 1. For length 5 the bound is 4,
  // the counter takes 0 to 4 and each value is below 5. For length 0 the bound is -1, the test 0
  // <= -1 fails and the loop is not entered. The proof needs both loads to see the same length,
  // hence the region checks at the end.
  bool SymbolicLengthBoundElidable(const qi::Instruction& check, std::int64_t block) {
    const qi::Instruction* phi = Chase(check.Quadruple.Arg1, nullptr);
    if (!phi || phi->Quadruple.Operation != Operation::Phi || !IsPresent(phi->Quadruple.Result)) return false;
    auto counter = counters_.find(phi->Quadruple.Result->Name);
    // A start of -1 would satisfy the upper limit and still be no valid index.
    if (counter == counters_.end() || counter->second.Lower < 0) return false;
    const symbolicCounter& c = counter->second;
    std::optional<lengthLoad> length = LengthFieldLoad(Chase(check.Quadruple.Arg2, nullptr));
    if (!length) return false;
    const qi::Instruction* minusOne = Chase(c.Bound, nullptr);
    if (!minusOne || minusOne->Quadruple.Operation != Operation::Subtract) return false;
    std::optional<std::int64_t> one = ResolveLiteral(minusOne->Quadruple.Arg2);
    if (!one || *one != 1) return false;
    const qi::Instruction* x = Chase(minusOne->Quadruple.Arg1, nullptr);
    // One cast between the length load and the subtraction is tolerated.
    if (x && x->Quadruple.Operation == Operation::Cast) x = Chase(x->Quadruple.Arg1, nullptr);
    std::optional<lengthLoad> before = LengthFieldLoad(x);
    if (!before || before->Variable != length->Variable || before->Field != length->Field) return false;
    const NaturalLoop* loop = LoopForHeader(c.Header);
    // Outside the loop body the counter's limits have not been shown for the checked index.
    if (!loop || !loop->Body.contains(block)) return false;
    // x cannot be null here, because LengthFieldLoad returned a value for it. The length has to be
    // read in the pre-test block itself; from that load on, the rest of the block, the preheader
    // and then the whole loop must keep it unchanged.
    if (InstructionBlock(*x) != c.PreTest || !RegionPreservesLength(c.PreTest, x, length->Variable) ||
        !RegionPreservesLength(c.Preheader, nullptr, length->Variable)) {
      return false;
    }
    for (std::int64_t member : loop->Body) {
      if (!RegionPreservesLength(member, nullptr, length->Variable)) return false;
    }
    return StableArray(*before, block);
  }

  // The range of a counter that moves by one between two literals. Starting at 0 and leaving at 9
  // it gives [0, 9]; counting down from 10 to 0 it gives [0, 10]. The bound is included because
  // the phi still holds it when the equality test leaves the loop.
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
      // With a start above the bound, an upward count would miss the bound and run on until it
      // wraps, so no range is claimed. The downward case below mirrors this.
      if (q.Operation == Operation::Add && *bound >= *start &&
          ((Reaches(q.Arg1, counter) && one(q.Arg2)) || (Reaches(q.Arg2, counter) && one(q.Arg1)))) {
        return Bounded(*start, *bound);
      }
      // Subtraction does not commute, so the counter has to be the left operand.
      if (q.Operation == Operation::Subtract && *start >= *bound && Reaches(q.Arg1, counter) && one(q.Arg2)) {
        return Bounded(*bound, *start);
      }
    }
    return std::nullopt;
  }

  // Tries the loop shapes first, since they give ends that joining the inputs would lose to
  // widening. Otherwise the inputs are joined.
  ValueRange PhiRange(const qi::Instruction& phi) {
    if (std::optional<ValueRange> counted = CountedLoopRange(phi)) return *counted;
    if (std::optional<ValueRange> symbolic = SymbolicCountedLoopRange(phi)) return *symbolic;
    ValueRange joined;
    for (const qi::PhiOperand& input : phi.PhiInputs) {
      // A dead predecessor never hands the value over.
      if (IsDead(input.Predecessor)) continue;
      ValueRange range = OperandRange(input.Value);
      if (range.State == RangeState::Unknown) {
        if (settled_) return Unbounded();
        // An input not reached yet, typically the back edge in the first pass, is skipped. A phi
        // of 0 and a stepped value therefore starts as [0, 0] and grows in later passes.
        continue;
      }
      joined = JoinRanges(joined, range);
    }
    return joined;
  }

  // Computes the range of one instruction's result from its operands and joins it into the record.
  // Arithmetic and copies go through WithinType, so a value that may wrap in the result's type
  // does not keep a bound.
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
        // Must be unbounded and not unknown: an unknown input is skipped by a phi, which would
        // then claim a range that ignores this value.
        range = Unbounded();
        break;
    }
    if (!Tracked(q.Result)) return;
    Update(q.Result->Name, range);
  }

  // Ranges updated early in a pass are already visible to the instructions after them, so straight
  // code mostly settles in one pass and loops need further ones.
  bool PropagateOnce() {
    changed_ = false;
    for (std::int64_t block : live_) {
      for (const qi::Instruction* instruction : map_.Of(block)) Transfer(*instruction);
    }
    return changed_;
  }

  // Take a phi of 0 and itself plus 1 that matches no counted loop, visited before its step. Four
  // passes give it [0, 0], [0, 1], [0, 2] and [0, 3]. The next pass would make it [0, 4], and as
  // settled_ is set by then, it becomes unbounded instead of growing on.
  void Propagate() {
    for (int pass = 0; pass < kIteratingPasses; ++pass) {
      if (!PropagateOnce()) break;
    }
    // The widening passes: from here every change makes its name unbounded, so they end.
    settled_ = true;
    // A name can change only once more after settling, from its present range to unbounded, so the
    // number of further passes is limited by the number of names.
    while (PropagateOnce()) {
    }
  }

  // The definition table answers for most instructions. The pointer is compared because a name
  // with several definitions keeps only the last of them there; for the others, and for
  // instructions without a named result, the live blocks are searched. The answer is -1 if the
  // instruction is in none of them.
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
  const Dominance& dominance_;
  const Versioning& versioning_;
  BlockInstructionMap& map_;
  const std::vector<bool>& dead_;
  std::vector<std::int64_t> live_;
  std::unordered_map<std::string_view, definition> definitions_;
  // Owns its keys, unlike definitions_, and can still be searched with a string view.
  std::unordered_map<std::string, ValueRange, NameHash, std::equal_to<>> ranges_;
  bool changed_ = false;
  bool settled_ = false;
  std::unordered_map<std::string, symbolicCounter, NameHash, std::equal_to<>> counters_;
  std::optional<std::unordered_map<std::int64_t, NaturalLoop>> loops_;
};

}  // namespace

// Runs the analysis to its end and then walks the live blocks once, marking divisions and leaving
// out proven bounds checks. Both kinds of result are counted in the statistics.
void propagateValueRanges(const cfg::ControlFlowGraph& graph, const Dominance& dominance, const Versioning& versioning,
                          BlockInstructionMap& map, const std::vector<bool>& dead, OptimizationResult& statistics) {
  rangeAnalysis analysis(graph, dominance, versioning, map, dead);
  analysis.Propagate();
  bool touched = false;
  for (std::int64_t block : analysis.Live()) {
    InstructionSequence& sequence = *map.Find(block);
    // The block is compacted in place while later checks may still scan it. Slots between kept and
    // the current position can repeat an instruction, but none that stays is missing, so those
    // scans still see all the code that matters.
    auto kept = sequence.begin();
    for (qi::Instruction* instruction : sequence) {
      const qi::Quadruple& q = instruction->Quadruple;
      if (q.Operation == Operation::Divide || q.Operation == Operation::Modulo) {
        const ValueRange dividend = analysis.OperandRange(q.Arg1);
        std::optional<std::int64_t> divisor = analysis.ResolveLiteral(q.Arg2);
        // The divisor must be a power of two above 1, and the dividend must be known not to be
        // negative, because a plain shift rounds a negative value down while division rounds
        // toward zero: -7 shifted right by one is -4, but -7 / 2 is -3.
        if (divisor && *divisor > 1 && std::has_single_bit(static_cast<std::uint64_t>(*divisor)) &&
            dividend.State == RangeState::Bounded && dividend.Lower >= 0) {
          // For a divisor of 8 the shift is 3. The largest power of two in a signed 64-bit value
          // gives 62, which fits the narrow field.
          instruction->NonNegativeDividendShift =
              static_cast<std::int8_t>(std::countr_zero(static_cast<std::uint64_t>(*divisor)));
          ++statistics.NonNegativeDividends;
          touched = true;
        }
        const ValueRange guard = analysis.OperandRange(q.Arg2);
        // Leaves out 0, which cannot be divided by, and -1, with which the smallest integer
        // overflows. [2, 9] and [-5, -2] pass, [-1, 5] does not. This mark is independent of the
        // shift above, so one division can receive both.
        if (guard.State == RangeState::Bounded && (guard.Lower > 0 || guard.Upper <= -2)) {
          instruction->DivisorProvenSafe = true;
          ++statistics.DivisionGuardsElided;
          touched = true;
        }
      } else if (q.Operation == Operation::BoundsCheck) {
        std::optional<std::int64_t> bound = analysis.ResolveLiteral(q.Arg2);
        const ValueRange index = analysis.OperandRange(q.Arg1);
        if (bound) {
          // An index range of [0, 9] removes a check against 10 but not one against 9. A literal
          // bound that fails this test keeps its check and is not tried as a symbolic length.
          if (*bound >= 1 && index.State == RangeState::Bounded && index.Lower >= 0 && index.Upper < *bound) {
            ++statistics.BoundsChecksElided;
            touched = true;
            continue;
          }
        } else if (analysis.SymbolicLengthBoundElidable(*instruction, block)) {
          ++statistics.SymbolicLengthBoundsElided;
          touched = true;
          continue;
        }
      }
      *kept++ = instruction;
    }
    // Cuts off the slots left over behind the last instruction kept.
    sequence.erase(kept, sequence.end());
  }
  // With nothing marked or removed, the cleanup below is skipped.
  if (!touched) return;
  // Sorted as a copy, since the analysis keeps its blocks in the graph's order.
  std::vector<std::int64_t> ascending = analysis.Live();
  std::sort(ascending.begin(), ascending.end());
  std::vector<std::int64_t> deadBlocks;
  for (std::size_t block = 0; block < dead.size(); ++block) {
    if (dead[block] && map.Has(static_cast<std::int64_t>(block))) deadBlocks.push_back(static_cast<std::int64_t>(block));
  }
  // A removed check may have been the last reader of its operands, so their definitions are
  // cleaned up here.
  eliminateDeadInstructions(ascending, map, statistics, deadBlocks);
}

}  // namespace holvet::ssa
