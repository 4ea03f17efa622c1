// Strength reduction of induction expressions: in a loop whose int64 counter runs by +1 or -1 from
// a literal start until it equals a literal bound, an expression factor * counter + offset is held
// in a hidden variable. The preheader sets it to its first value and the counter's step advances
// it by factor * step; the expression's definition becomes a load of the variable, and the
// multiplications and additions that only fed it go.
#include <algorithm>

#include "holvet/ssa/optimize.h"

namespace holvet::ssa {

using qi::Operation;

namespace {

// At most this many expressions of one counter are held in variables.
constexpr int kFinalsPerCounter = 4;
// Offsets are kept within 2^62 either way, so the first value and the step stay exact.
constexpr std::int64_t kOffsetLimit = std::int64_t{1} << 62;

// The type is recognised by its printed name, and no type at all gives false. Keeping to int64
// lets the ranges below be checked against 64-bit limits.
bool IsInt64(const ostel::typesystem::TypeDescriptor* type) { return type && type->String() == "int64"; }

// The integer a named value holds when one literal copy defines it (a literal operand itself does
// not count).
std::optional<std::int64_t> literalOperandValue(const qi::Address* value, const ResultDefinitions& definitions) {
  // A temporary with two definitions gives none, even if both copy the same literal.
  if (!IsPlainTemporary(value)) return std::nullopt;
  const qi::Instruction* defined = definitions.Single(value);
  if (!defined || defined->Quadruple.Operation != Operation::CopyLiteral) return std::nullopt;
  return IntegerLiteralValue(defined->Quadruple.Arg1);
}

// A value one load of the version defines.
bool IsLoadOf(const qi::Address* value, std::string_view version, const ResultDefinitions& definitions) {
  // The load must take the whole variable: the name alone would also match an address with a
  // projection or another modifier.
  if (!IsPlainTemporary(value)) return false;
  const qi::Instruction* defined = definitions.Single(value);
  if (!defined || defined->Quadruple.Operation != Operation::LoadVariable) return false;
  const qi::Address* loaded = defined->Quadruple.Arg1;
  return IsPresent(loaded) && loaded->Name == version && loaded->Modifier == qi::MemoryModifier::Value &&
         !loaded->Projection;
}

// One storeVariable defines the version.
const qi::Instruction* StoreOf(const qi::Address* version, const ResultDefinitions& definitions) {
  // A version set by a phi or by another operation gives null, which ends the match of a counter
  // that starts or steps that way.
  const qi::Instruction* defined = definitions.Single(version);
  return defined && defined->Quadruple.Operation == Operation::StoreVariable ? defined : nullptr;
}

bool InBody(const NaturalLoop& loop, std::int64_t block) { return loop.Body.contains(block); }

}  // namespace

namespace {

// +1 or -1 when the instruction adds 1 to a load of the version or subtracts 1 from one.
std::optional<std::int64_t> matchUnitStep(const qi::Instruction* instruction, std::string_view version,
                                          const ResultDefinitions& definitions) {
  // The caller passes null when the stepped value has no single definition.
  if (!instruction) return std::nullopt;
  const qi::Quadruple& q = instruction->Quadruple;
  auto isOne = [&](const qi::Address* a) { return literalOperandValue(a, definitions) == std::int64_t{1}; };
  if (q.Operation == Operation::Add) {
    // Addition matches in either order, subtraction only with the counter on the left: 1 - i is no
    // step. Nor is i + -1, as the literal has to be 1.
    if ((IsLoadOf(q.Arg1, version, definitions) && isOne(q.Arg2)) ||
        (IsLoadOf(q.Arg2, version, definitions) && isOne(q.Arg1))) {
      return 1;
    }
  } else if (q.Operation == Operation::Subtract) {
    if (IsLoadOf(q.Arg1, version, definitions) && isOne(q.Arg2)) return -1;
  }
  return std::nullopt;
}

// The literal the counter's version is compared equal to, in the one predecessor of the step block,
// which leaves the loop when they are equal and reaches the step block otherwise.
std::optional<std::int64_t> equalityExitBoundOf(const cfg::ControlFlowGraph& graph, std::int64_t stepBlock,
                                                std::string_view version, const ResultDefinitions& definitions,
                                                const BlockInstructionMap& map) {
  const cfg::BasicBlock* step = graph.BasicBlock(stepBlock);
  // With a second predecessor the step could be reached without passing the comparison, and the
  // bound would say nothing about how far the counter runs.
  if (!step || step->Predecessors().size() != 1) return std::nullopt;
  const std::int64_t test = step->Predecessors()[0];
  const cfg::BasicBlock* testBlock = graph.BasicBlock(test);
  const InstructionSequence& instructions = map.Of(test);
  if (!testBlock || instructions.empty() || testBlock->Successors().size() != 2) return std::nullopt;
  const qi::Instruction& jump = *instructions.back();
  const std::string* label = LabelText(jump.Quadruple.Result);
  if (jump.Quadruple.Operation != Operation::JumpEqual || !label) return std::nullopt;
  // The order of the successors is not relied on; the jump's label sorts them. A jump whose two
  // ways both lead to the step block decides nothing and is turned down.
  std::optional<SplitSuccessors> split =
      splitBranchSuccessors(graph, testBlock->Successors()[0], testBlock->Successors()[1], *label);
  if (!split || split->Other != stepBlock || split->Labelled == stepBlock) return std::nullopt;
  const qi::Instruction* equal = IsPlainTemporary(jump.Quadruple.Arg1) ? definitions.Single(jump.Quadruple.Arg1) : nullptr;
  if (!equal || equal->Quadruple.Operation != Operation::Equal) return std::nullopt;
  if (IsLoadOf(equal->Quadruple.Arg1, version, definitions)) return literalOperandValue(equal->Quadruple.Arg2, definitions);
  if (IsLoadOf(equal->Quadruple.Arg2, version, definitions)) return literalOperandValue(equal->Quadruple.Arg1, definitions);
  return std::nullopt;
}

}  // namespace

std::optional<CountedCounter> matchOneCounter(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop,
                                              const qi::Instruction& phi, const ResultDefinitions& definitions,
                                              const BlockInstructionMap& map) {
  const qi::Address* result = phi.Quadruple.Result;
  if (phi.Quadruple.Operation != Operation::Phi || phi.PhiInputs.size() != 2 || !IsPresent(result) ||
      result->Name.empty() || !IsInt64(result->DataType)) {
    return std::nullopt;
  }
  const qi::PhiOperand& first = phi.PhiInputs[0];
  const qi::PhiOperand& second = phi.PhiInputs[1];
  const bool firstInside = InBody(loop, first.Predecessor);
  // One input has to come from outside the loop and one from inside, in either order.
  if (firstInside == InBody(loop, second.Predecessor)) return std::nullopt;
  const qi::PhiOperand& back = firstInside ? first : second;
  const qi::PhiOperand& entry = firstInside ? second : first;

  CountedCounter counter;
  counter.Phi = &phi;
  counter.Version = result->Name;
  // The pattern, for a counter i#1 with inputs i#0 and i#2: a literal 0 is stored to i#0, and a
  // load of i#1 plus 1 is stored to i#2 inside the loop, giving start 0 and step 1. A link with no
  // single definition or with another operation ends the match.
  const qi::Instruction* entryStore = StoreOf(entry.Value, definitions);
  if (!entryStore) return std::nullopt;
  std::optional<std::int64_t> initial = literalOperandValue(entryStore->Quadruple.Arg1, definitions);
  const qi::Instruction* backStore = StoreOf(back.Value, definitions);
  if (!initial || !backStore) return std::nullopt;
  const qi::Instruction* stepped =
      IsPlainTemporary(backStore->Quadruple.Arg1) ? definitions.Single(backStore->Quadruple.Arg1) : nullptr;
  std::optional<std::int64_t> step = matchUnitStep(stepped, counter.Version, definitions);
  if (!step) return std::nullopt;
  // StoreOf found this definition above, so Find has one to return. Its block is where the counter
  // steps, and later where the hidden variable is advanced.
  counter.StepBlock = definitions.Find(back.Value)->Block;
  if (!InBody(loop, counter.StepBlock)) return std::nullopt;
  std::optional<std::int64_t> bound = equalityExitBoundOf(graph, counter.StepBlock, counter.Version, definitions, map);
  if (!bound) return std::nullopt;
  // The counter must move towards its bound: from 5 upwards to 3 it would have to wrap around. A
  // start equal to the bound is accepted and makes a range of one value.
  if ((*step == 1 && *bound < *initial) || (*step == -1 && *bound > *initial)) return std::nullopt;
  counter.Initial = *initial;
  counter.Bound = *bound;
  counter.Step = *step;
  return counter;
}

namespace {

// The body blocks an iteration may reach after the counter stepped: the step block and every block
// reached from it inside the body before the header. An expression computed there would read a
// variable that has stepped already.
std::set<std::int64_t> blocksAfterStep(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop,
                                       std::int64_t stepBlock) {
  // Whole blocks are taken, so an expression earlier in the step block is given up too. The header
  // ends the walk, since a new iteration begins there with a fresh phi value, and a block already
  // in the set is not followed again, so inner cycles end.
  std::set<std::int64_t> after;
  std::vector<std::int64_t> stack = {stepBlock};
  while (!stack.empty()) {
    const std::int64_t block = stack.back();
    stack.pop_back();
    if (block == loop.Header || !InBody(loop, block) || !after.insert(block).second) continue;
    if (const cfg::BasicBlock* basic = graph.BasicBlock(block)) {
      for (std::int64_t successor : basic->Successors()) stack.push_back(successor);
    }
  }
  return after;
}

// Finds factor and offset of values built from the counter, starting from its product with a
// literal and following additions and subtractions of literals. For t5 = i * 8 and t6 = t5 + 16 it
// gives (8, 0) and (8, 16). It keeps references to the loop, counter and definitions, so they must
// outlive it, and what it remembers holds only while the definitions stay as they are.
class affineChains {
 public:
  affineChains(const NaturalLoop& loop, const CountedCounter& counter, const ResultDefinitions& definitions,
               std::set<std::int64_t> afterStep)
      : loop_(loop), counter_(counter), definitions_(definitions), afterStep_(std::move(afterStep)) {}

  // The affine value of a named value, or none.
  std::optional<AffineValue> Of(const qi::Address* value) {
    if (!IsPlainTemporary(value)) return std::nullopt;
    const ResultDefinition* definition = definitions_.Find(value);
    // The value will be read from a variable that follows the counter, so it must have one
    // definition, lie in the body and be computed before the step. A value computed outside the
    // loop is not followed.
    if (!definition || definition->Count != 1 || !InBody(loop_, definition->Block) ||
        afterStep_.contains(definition->Block) || !IsInt64(definition->Instruction->Quadruple.Result->DataType)) {
      return std::nullopt;
    }
    auto [memo, fresh] = memo_.try_emplace(definition->Instruction);
    // An entry being computed stays empty, so a cycle ends with no value.
    if (!fresh) return memo->second;
    std::optional<AffineValue> computed = compute(*definition);
    // Looked up again instead of written through memo: compute may call Of for other values, and
    // an insertion can rehash the table and invalidate that iterator.
    memo_[definition->Instruction] = computed;
    return computed;
  }

 private:
  std::optional<AffineValue> compute(const ResultDefinition& definition) {
    const qi::Quadruple& q = definition.Instruction->Quadruple;
    // A product of two 64-bit numbers plus an offset within 2^62 fits 128 bits, so the limits
    // below are tested on exact values.
    __int128 factor = 0, offset = 0;
    auto literal = [&](const qi::Address* a) { return literalOperandValue(a, definitions_); };
    auto isCounter = [&](const qi::Address* a) { return IsLoadOf(a, counter_.Version, definitions_); };
    if (q.Operation == Operation::Add) {
      std::optional<AffineValue> a;
      std::optional<std::int64_t> c;
      // The conditions do the work: the first operand order that fits leaves a and c set, and the
      // bodies stay empty. A bare load of the counter has no affine value, so i + 3 is turned
      // down.
      if ((a = Of(q.Arg1)) && (c = literal(q.Arg2))) {
      } else if ((a = Of(q.Arg2)) && (c = literal(q.Arg1))) {
      } else {
        return std::nullopt;
      }
      factor = a->Factor;
      offset = __int128{*c} + a->Offset;
    } else if (q.Operation == Operation::Subtract) {
      // Subtracting 20 from (8, 16) gives (8, -4). A literal minus an expression would turn the
      // factor's sign and is not followed.
      std::optional<AffineValue> a = Of(q.Arg1);
      std::optional<std::int64_t> c = literal(q.Arg2);
      if (!a || !c) return std::nullopt;
      factor = a->Factor;
      offset = __int128{a->Offset} - *c;
    } else if (q.Operation == Operation::Multiply) {
      // Only the counter itself may be multiplied: (i * 8 + 16) * 2 gives none, so the offset
      // stays 0 here.
      std::optional<std::int64_t> c;
      if (isCounter(q.Arg1) && (c = literal(q.Arg2))) {
      } else if (isCounter(q.Arg2) && (c = literal(q.Arg1))) {
      } else {
        return std::nullopt;
      }
      factor = *c;
    } else {
      return std::nullopt;
    }
    // Factor 1 with offset 0 is the counter over again, and a variable for it would gain nothing.
    if (offset < -kOffsetLimit || offset > kOffsetLimit || (factor == 1 && offset == 0)) return std::nullopt;
    // The step is factor * (+1 or -1), which must be a 64-bit value too.
    if (factor == INT64_MIN) return std::nullopt;
    // A linear expression takes its least and greatest values at the ends of the counter's range,
    // so testing start and bound covers what lies between. With factor 8, offset 16, start 0 and
    // bound 10 the ends are 16 and 96.
    for (std::int64_t end : {counter_.Initial, counter_.Bound}) {
      const __int128 value = factor * end + offset;
      if (value < INT64_MIN || value > INT64_MAX) return std::nullopt;
    }
    return AffineValue{definition.Instruction, definition.Block, static_cast<std::int64_t>(factor),
                       static_cast<std::int64_t>(offset)};
  }

  const NaturalLoop& loop_;
  const CountedCounter& counter_;
  const ResultDefinitions& definitions_;
  const std::set<std::int64_t> afterStep_;
  std::unordered_map<const qi::Instruction*, std::optional<AffineValue>> memo_;
};

}  // namespace

std::vector<AffineValue> collectAffineChains(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop,
                                             const CountedCounter& counter, const ResultDefinitions& definitions,
                                             const BlockInstructionMap& map) {
  affineChains chains(loop, counter, definitions, blocksAfterStep(graph, loop, counter.StepBlock));
  std::vector<AffineValue> collected;
  // Values come out in body order and then in instruction order; this order decides which ones the
  // limit per counter admits.
  for (std::int64_t block : loop.Body) {
    for (qi::Instruction* instruction : map.Of(block)) {
      const qi::Address* result = instruction->Quadruple.Result;
      if (!IsPlainTemporary(result)) continue;
      std::optional<AffineValue> value = chains.Of(result);
      if (value && value->Instruction == instruction) collected.push_back(*value);
    }
  }
  return collected;
}

namespace {

using UseTable = std::unordered_map<std::string_view, std::vector<const qi::Instruction*>>;

// The instructions that use each name: as an operand, as a result the instruction does not define
// (a store through it), or as a phi input.
UseTable countOperandUses(const BlockInstructionMap& map, FunctionOrder order, const ResultDefinitions& definitions) {
  // The keys view the names inside the addresses, so the table is good while those names are
  // unchanged. An instruction that reads a name twice is listed twice.
  UseTable uses;
  auto use = [&](const qi::Address* address, const qi::Instruction* instruction) {
    if (address && !address->Name.empty()) uses[address->Name].push_back(instruction);
  };
  for (std::int64_t block : order) {
    for (const qi::Instruction* instruction : map.Of(block)) {
      const qi::Quadruple& q = instruction->Quadruple;
      use(q.Arg1, instruction);
      use(q.Arg2, instruction);
      if (IsPresent(q.Result) && !q.Result->Name.empty()) {
        const ResultDefinition* definition = definitions.Find(q.Result);
        if (!definition || definition->Instruction != instruction) use(q.Result, instruction);
      }
      for (const qi::PhiOperand& input : instruction->PhiInputs) use(input.Value, instruction);
    }
  }
  return uses;
}

// Removes, until a sweep removes nothing, the collected additions and multiplications nothing reads
// any more, and every literal copy and load nothing reads.
void eraseDeadPureComputations(BlockInstructionMap& map, FunctionOrder order,
                               const std::set<const qi::Instruction*>& erasable, OptimizationResult& statistics) {
  for (;;) {
    // Both tables are rebuilt for a sweep because a removal can free the operands below it. Once
    // t6 = t5 + 16 has become a load, t5 and the literal 16 go first, then the counter's load and
    // the literal 8 if nothing else reads them.
    const ResultDefinitions definitions(order, map);
    const UseTable uses = countOperandUses(map, order, definitions);
    std::int64_t erased = 0;
    for (std::int64_t block : order) {
      InstructionSequence* sequence = map.Find(block);
      if (!sequence) continue;
      std::erase_if(*sequence, [&](const qi::Instruction* instruction) {
        const qi::Quadruple& q = instruction->Quadruple;
        if (!IsPlainTemporary(q.Result) || uses.contains(q.Result->Name)) return false;
        // Arithmetic goes only if this pass collected it, so other unread arithmetic stays.
        // Literal copies and loads go whatever their origin, and they add to the same count.
        const bool pure = ((q.Operation == Operation::Add || q.Operation == Operation::Subtract ||
                            q.Operation == Operation::Multiply) &&
                           erasable.contains(instruction)) ||
                          q.Operation == Operation::CopyLiteral || q.Operation == Operation::LoadVariable;
        if (pure) ++erased;
        return pure;
      });
    }
    statistics.DeadInductionComputationsErased += erased;
    if (erased == 0) return;
  }
}

// What the rewrites of one function share. Counter refers to a number kept for the whole run, so
// made names differ across functions too: with Counter at 0, Name('v', 3, "osr") gives v3.osr1.
struct functionRewrite {
  AddedNames& Names;
  std::int64_t& Counter;
  ResultDefinitions& Definitions;
  BlockInstructionMap& Map;

  std::int64_t Next() { return ++Counter; }
  std::string Name(char prefix, std::int64_t block, std::string_view tag) {
    return std::string(1, prefix) + std::to_string(block) + "." + std::string(tag) + std::to_string(Next());
  }
};

// The expression's definition becomes a load of a hidden variable that holds it.
bool rewriteChainFinal(functionRewrite& rewrite, const NaturalLoop& loop, const CountedCounter& counter,
                       const AffineValue& value) {
  // Nothing has been edited yet, so returning here leaves the code as it was.
  std::optional<std::int64_t> block = abstractSyntaxBlockOf(counter.Version);
  if (!block) return false;
  const std::int64_t b = *block;
  const qi::Instruction& final = *value.Instruction;
  const ostel::typesystem::TypeDescriptor* type = counter.Phi->Quadruple.Result->DataType;
  qi::Arena& memory = rewrite.Names.Memory();
  auto at = [&](Operation operation, const qi::Address* arg1, const qi::Address* arg2, const qi::Address* result) {
    return NewInstructionAt(memory, final, operation, arg1, arg2, result);
  };

  const qi::Address* variable = rewrite.Names.Variable(rewrite.Name('v', b, "osr"), type);
  qi::Address* first = rewrite.Names.Temporary(rewrite.Name('t', b, "osr"), type);
  // The variable starts at the expression's value for the counter's start: 16 for factor 8, offset
  // 16 and start 0.
  auto [start, startLabel] = rewrite.Names.Literal(qi::Value(value.Offset + value.Factor * counter.Initial), type,
                                                   rewrite.Name('l', b, "osrd"), true);
  InstructionSequence& preheader = rewrite.Map.Entry(loop.Preheader);
  // Operands are separate copies because passes such as rewriteForwardedReads edit an address in
  // place; a shared one would change in several instructions.
  qi::Instruction* setUp[] = {at(Operation::CopyLiteral, start, startLabel, first),
                                    at(Operation::StoreVariable, rewrite.Names.Copy(first), nullptr,
                                       rewrite.Names.Copy(variable))};
  preheader.insert(InsertionPoint(preheader), std::begin(setUp), std::end(setUp));

  InstructionSequence& holder = rewrite.Map.Entry(value.Block);
  auto place = std::find(holder.begin(), holder.end(), value.Instruction);
  // The load takes over the result address, so readers of the expression need no change. Only the
  // slot in the block is exchanged; the old instruction is still read through final below.
  qi::Instruction* load = at(Operation::LoadVariable, rewrite.Names.Copy(variable), nullptr, final.Quadruple.Result);
  *place = load;
  // Later counters look definitions up in the same table, which must not keep naming the
  // instruction just taken out.
  rewrite.Definitions.Replace(final.Quadruple.Result->Name, load, value.Block);

  qi::Address* old = rewrite.Names.Temporary(rewrite.Name('t', b, "osr"), type);
  qi::Address* amount = rewrite.Names.Temporary(rewrite.Name('t', b, "osr"), type);
  qi::Address* stepped = rewrite.Names.Temporary(rewrite.Name('t', b, "osr"), type);
  // Factor 8 with step -1 gives -8, carried out as a subtraction of 8. The least 64-bit factor was
  // turned down in compute, so negating delta cannot overflow.
  const std::int64_t delta = value.Factor * counter.Step;
  auto [size, sizeLabel] = rewrite.Names.Literal(qi::Value(delta < 0 ? -delta : delta), type,
                                                 rewrite.Name('l', b, "osrd"), true);
  const std::string labels = rewrite.Name('l', b, "osr");
  qi::Instruction* advance = at(delta < 0 ? Operation::Subtract : Operation::Add, rewrite.Names.Copy(old),
                                rewrite.Names.Copy(amount), stepped);
  advance->InternalLabels = std::vector<std::string>{labels + "a", labels + "b", labels + "c"};
  qi::Instruction* step[] = {at(Operation::LoadVariable, rewrite.Names.Copy(variable), nullptr, old),
                                   at(Operation::CopyLiteral, size, sizeLabel, amount), advance,
                                   at(Operation::StoreVariable, rewrite.Names.Copy(stepped), nullptr,
                                      rewrite.Names.Copy(variable))};
  // The variable is advanced in the block where the counter is stored, so the two move together.
  // The loads that replace expressions stay out of this block and those after it, which
  // blocksAfterStep ruled out.
  InstructionSequence& stepBlock = rewrite.Map.Entry(counter.StepBlock);
  stepBlock.insert(InsertionPoint(stepBlock), std::begin(step), std::end(step));
  return true;
}

}  // namespace

void reduceInductionExpressions(const qi::IntermediateCodeUnit& unit, qi::IntermediateCodeUnit& ssaUnit,
                                qi::IntermediateCodeUnit& outUnit, const cfg::ControlFlowGraph& graph,
                                const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                                const std::vector<bool>& dead, OptimizationResult& statistics) {
  std::int64_t counterOfNames = 0;
  ForEachFunction(versioning, dominance, [&](std::string_view function, FunctionOrder order) -> Error {
    std::vector<NaturalLoop> loops = detectNaturalLoops(graph, dominance, function, dead);
    if (loops.empty()) return nullptr;
    std::optional<std::int64_t> registration = functionRegistrationBlock(unit, function);
    if (!registration) return nullptr;
    ResultDefinitions definitions(order, map);
    AddedNames names(ssaUnit, outUnit, *registration);
    functionRewrite rewrite{names, counterOfNames, definitions, map};
    std::set<const qi::Instruction*> erasable;
    // The uses are counted once per function: a rewrite replaces only the definitions of its own
    // counter's finals, which read nothing another counter's chains define, so the uses of every
    // other value stay as counted.
    std::optional<UseTable> uses;
    for (const NaturalLoop& loop : loops) {
      // Without a preheader there is no place to set the variable before the loop.
      if (loop.Preheader < 0) continue;
      // The header's phis, taken before any rewrite edits the blocks.
      const InstructionSequence phis = map.Of(loop.Header);
      for (const qi::Instruction* phi : phis) {
        if (phi->Quadruple.Operation != Operation::Phi) continue;
        std::optional<CountedCounter> counter = matchOneCounter(graph, loop, *phi, definitions, map);
        if (!counter) continue;
        const std::vector<AffineValue> values = collectAffineChains(graph, loop, *counter, definitions, map);
        if (values.empty()) continue;
        std::set<const qi::Instruction*> collected;
        for (const AffineValue& value : values) collected.insert(value.Instruction);
        // erasable gathers the expressions of all the function's counters for the sweep at the
        // end, while collected stays with this counter and decides which readers count as outside.
        erasable.insert(collected.begin(), collected.end());
        if (!uses) uses = countOperandUses(map, order, definitions);
        int finals = 0;
        for (const AffineValue& value : values) {
          // Values past the limit keep their computation; those still read survive the sweep
          // together with what they need.
          if (finals == kFinalsPerCounter) break;
          auto found = uses->find(value.Instruction->Quadruple.Result->Name);
          if (found == uses->end()) continue;
          // A value gets a variable when something outside the collected set reads it. In t5 = i *
          // 8, t6 = t5 + 16 with t6 used elsewhere, t5 is read by t6 alone and gets none.
          const bool final = std::any_of(found->second.begin(), found->second.end(),
                                         [&](const qi::Instruction* user) { return !collected.contains(user); });
          if (!final) continue;
          ++finals;
          if (rewriteChainFinal(rewrite, loop, *counter, value)) ++statistics.InductionExpressionsReduced;
        }
      }
    }
    // The sweep waits until all loops are done, since definitions and uses refer to instructions
    // it would take out of the map. It runs even if no expression was rewritten.
    if (!erasable.empty()) eraseDeadPureComputations(map, order, erasable, statistics);
    return nullptr;
  });
}

}  // namespace holvet::ssa
