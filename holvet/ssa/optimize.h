// The scalar optimization passes over the SSA block instruction map, the helpers they share and
// their self-checks. Each pass visits one function at a time, in the graph's order of first
// appearance, and each function's reachable blocks in reverse postorder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "holvet/ssa/form.h"

namespace holvet::ssa {

// ---- What the scalar passes share ----------------------------------------------------------------

// A primitive, pointer, subrange, enum or error-domain type: the only values the scalar passes
// forward, fold, number or remove.
bool IsScalarType(const ostel::typesystem::TypeDescriptor* type);
// A temporary operand with a name, standing for its value, without a projection.
bool IsPlainTemporary(const qi::Address* address);
// A present operand of a variant other than empty.
inline bool IsPresent(const qi::Address* address) { return address && !address->IsEmpty(); }
inline qi::Address* Writable(const qi::Address* address) { return const_cast<qi::Address*>(address); }

// The function's reachable blocks in reverse postorder, each with its sequence in the map.
using FunctionOrder = std::span<const std::int64_t>;

// Per plain temporary that is an instruction's result: how many instructions define it and the
// block of the first.
struct TemporaryDefinition {
  std::int64_t Count = 0;
  std::int64_t FirstBlock = -1;
};
class TemporaryDefinitions {
 public:
  TemporaryDefinitions(FunctionOrder blocks, const BlockInstructionMap& map);
  // The definition count of the name (0 for a name no instruction defines).
  std::int64_t Count(std::string_view name) const;
  bool Once(std::string_view name) const { return Count(name) == 1; }
  // The block of the first definition, or -1.
  std::int64_t FirstBlock(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, TemporaryDefinition> definitions_;
};

// Name to the number of times it stands as an operand, a result or a phi input, over the blocks.
using OccurrenceCounts = std::unordered_map<std::string_view, std::int64_t>;
OccurrenceCounts countOccurrences(FunctionOrder blocks, const BlockInstructionMap& map);
// A literal copy, versioned scalar load or versioned store whose defined name occurs nowhere else;
// the counter the removal adds to, or none when the instruction stays.
std::int64_t OptimizationResult::*isDeadInstruction(const qi::Instruction& instruction, const OccurrenceCounts& counts);
// Removes dead instructions from the blocks until a sweep removes none, counting each removal. The
// names are counted over the blocks, and over the others given too: a pass that cleans only the
// live blocks counts what dead blocks still read, which the checks of the form still look at.
void eliminateDeadInstructions(FunctionOrder blocks, BlockInstructionMap& map, OptimizationResult& statistics,
                               FunctionOrder alsoCounted = {});

// Temporary name to the operand that replaces its reads.
using ForwardingMap = std::unordered_map<std::string_view, const qi::Address*>;
// Every first and second operand (of every instruction but a phi) that is a plain temporary named
// in the map takes over the replacement's fields, keeping its own memory modifier.
void rewriteForwardedReads(FunctionOrder blocks, BlockInstructionMap& map, const ForwardingMap& forwarding);

// Calls the visitor with each function's name and its reverse postorder, skipping functions
// without reachable blocks; the first error the visitor returns ends the walk and is returned.
template <class Visit>
Error ForEachFunction(const Versioning& versioning, const Dominance& dominance, Visit&& visit) {
  for (const Versioning::Function& function : versioning.Functions()) {
    const std::vector<std::int64_t>& order = dominance.ReversePostorder(function.Name);
    if (order.empty()) continue;
    if (Error err = visit(std::string_view(function.Name), FunctionOrder(order))) return err;
  }
  return nullptr;
}

// A conditional jump (jumpEqual to jumpGreaterEqual).
inline bool IsConditionalJump(qi::Operation operation) {
  return operation >= qi::Operation::JumpEqual && operation <= qi::Operation::JumpGreaterEqual;
}
// A jump of any kind: unconditional, conditional or a jump table.
inline bool IsAnyJump(qi::Operation operation) {
  return operation == qi::Operation::Jump || IsConditionalJump(operation) || operation == qi::Operation::JumpTable;
}
// The text of a literal operand that holds one (a label or a function name), or none.
const std::string* LabelText(const qi::Address* address);
// Where code goes that must run whenever a block runs: before its last instruction when that is
// any jump (a conditional jump or a jump table may leave the block on more than one path), else at
// its end.
InstructionSequence::iterator InsertionPoint(InstructionSequence& sequence);

// ---- Store and load forwarding ------------------------------------------------------------------

// Version name to the temporary operand its store wrote (the last store of a version wins).
using StoreSources = std::unordered_map<std::string_view, const qi::Address*>;
StoreSources storeSourceTemporaries(FunctionOrder blocks, const BlockInstructionMap& map);

struct VersionedLoad {
  std::string_view Version;
  const qi::Address* Result = nullptr;
};
// A loadVariable of a version into an operand of a scalar type.
std::optional<VersionedLoad> versionedScalarLoad(const qi::Instruction& instruction);
struct ForwardingCandidate {
  const qi::Address* Source = nullptr;
  const qi::Address* Result = nullptr;
};
// A load of a version a store wrote from a temporary, where both temporaries are defined once and
// have equal types.
std::optional<ForwardingCandidate> forwardingCandidate(const qi::Instruction& instruction,
                                                       const TemporaryDefinitions& definitions,
                                                       const StoreSources& sources);

// Reads of stored and already loaded versions read the temporaries that hold them; the
// instructions left without a reader go.
void forwardAndEliminate(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                         OptimizationResult& statistics);
// A forwarded store's source is defined in a block that dominates the load.
Error verifyForwardingPreconditions(const Dominance& dominance, const Versioning& versioning,
                                    const BlockInstructionMap& map);
// A load that another load of its version would stand in for has a representative defined once.
Error verifyLoadForwardingPreconditions(const Dominance& dominance, const Versioning& versioning,
                                        const BlockInstructionMap& map);

// ---- Value numbering and bounds-check deduplication --------------------------------------------

// A literal's value as a key: a tag of its kind and its exact form (floats by their bit pattern),
// prefixed with its length when it holds the separator "|".
std::string literalValueKey(const qi::Value& value);
// Literal-copy temporary name to the key of its literal.
using LiteralCopyValues = std::unordered_map<std::string_view, std::string>;
LiteralCopyValues literalCopyValues(FunctionOrder blocks, const BlockInstructionMap& map,
                                    const TemporaryDefinitions& definitions);
// The key of a value operand: "-" when absent, the literal's key for a literal or a literal-copy
// temporary, else "n:" and the (replaced) name of a temporary defined once or of a version; none
// for anything else.
std::optional<std::string> operandKey(const qi::Address* address, const ForwardingMap& replacements,
                                      const LiteralCopyValues& literals, const TemporaryDefinitions& definitions);
// The key of an eligible computation: operation, result type and operand keys (ordered for a
// commutative operation).
std::optional<std::string> valueKey(const qi::Instruction& instruction, const ForwardingMap& replacements,
                                    const LiteralCopyValues& literals, const TemporaryDefinitions& definitions);
std::optional<std::string> guardOperandKey(const qi::Address* address, const LiteralCopyValues& literals,
                                           const TemporaryDefinitions& definitions);
std::optional<std::string> boundsCheckKey(const qi::Instruction& instruction, const LiteralCopyValues& literals,
                                          const TemporaryDefinitions& definitions);
// Reads of a computation a dominating one already made read that one's result.
void numberValues(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                  OptimizationResult& statistics);
// Drops a bounds check a dominating check of the same index and bound already made.
void dedupBoundsChecks(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                       OptimizationResult& statistics);

// ---- Explicit nil checks ------------------------------------------------------------------------

// The origin bit the generator gives the pointers into its read-only constant tables, which are
// never nil.
inline constexpr auto kConstantTableOrigin = static_cast<ostel::typesystem::DataTypeOrigin>(256);
// A named temporary, parameter or variable read or written through its pointer value, of a pointer
// type that is not a constant table's: the operands a nilCheck is planted for.
bool PlantsNilCheck(const qi::Address* address);
// Value operands for the pointers the instruction goes through, one per name, in operand order.
std::vector<qi::Address*> dereferencedNamedPointers(const qi::Instruction& instruction, qi::Arena& memory);
// A nilCheck in front of every instruction for each pointer it goes through.
void plantNilChecks(BlockInstructionMap& map, qi::Arena& memory, OptimizationResult& statistics);

struct NilCheckStability {
  struct Write {
    std::int64_t Block = -1;
    std::int64_t Index = -1;
  };
  // Parameters and variables another function, an enclosing activation or an address may change.
  std::set<std::string, std::less<>> Unstable;
  // Every whole-value write of a parameter or variable, in walk order.
  std::unordered_map<std::string_view, std::vector<Write>> Writes;
};
NilCheckStability nilCheckStabilityOf(FunctionOrder blocks, const BlockInstructionMap& map, const NameSet& shared,
                                      const NameSet& absolute);
// "n:" and the name of a pointer that holds one value at the position: a temporary defined once,
// or a stable parameter or variable never written or written once before the position.
std::optional<std::string> nilCheckKey(const qi::Address* operand, std::int64_t block, std::int64_t index,
                                       const Dominance& dominance, const TemporaryDefinitions& definitions,
                                       const NilCheckStability& stability);
// Drops a nilCheck of a pointer a dominating check or allocation already showed not to be nil.
void dedupNilChecks(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                    OptimizationResult& statistics);

// ---- Natural loops ------------------------------------------------------------------------------

struct NaturalLoop {
  std::int64_t Header = -1;
  // The header included.
  std::set<std::int64_t> Body;
  // The one block outside the loop that enters the header and leads nowhere else, or -1.
  std::int64_t Preheader = -1;
};
// Grows the body backwards from the tail of a back edge up to the header, leaving dead blocks out.
void collectLoopBody(const cfg::ControlFlowGraph& graph, NaturalLoop& loop, std::int64_t tail,
                     const std::vector<bool>& dead);
std::int64_t findPreheader(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop, const std::vector<bool>& dead);
// The function's loops, one per header (all its back edges together), in the order their headers
// are found over the reverse postorder.
std::vector<NaturalLoop> detectNaturalLoops(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                                            std::string_view function, const std::vector<bool>& dead);
// Version name to the block of its defining instruction.
std::unordered_map<std::string_view, std::int64_t> versionDefinitionBlocks(const Dominance& dominance,
                                                                          std::string_view function,
                                                                          const BlockInstructionMap& map);
// A literal copy of a float, or of an integer below 0 or above 4095.
bool isHoistableLiteral(const qi::Instruction& instruction);
// A load of a version defined outside the loop (or on entry).
bool isHoistableInvariantLoad(const qi::Instruction& instruction, const NaturalLoop& loop,
                              const std::unordered_map<std::string_view, std::int64_t>& definitions);
// Moves loop-invariant literal copies and loads into the preheaders, inner loops first.
void optimizeNaturalLoops(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                          const Versioning& versioning, BlockInstructionMap& map, const std::vector<bool>& dead,
                          OptimizationResult& statistics);

// ---- What the loop rewrites share ---------------------------------------------------------------

// Per result name of a function's instructions (temporaries and variables): the defining
// instruction, its block and how many instructions define the name. Over the reverse postorder; a
// later definition replaces an earlier one, and the count tells a name defined more than once.
struct ResultDefinition {
  qi::Instruction* Instruction = nullptr;
  std::int64_t Block = -1;
  std::int64_t Count = 0;
};
class ResultDefinitions {
 public:
  ResultDefinitions(FunctionOrder blocks, const BlockInstructionMap& map);
  // The definition of a present operand's name, or none.
  const ResultDefinition* Find(const qi::Address* address) const;
  const ResultDefinition* Find(std::string_view name) const;
  // The one instruction that defines the operand's name, or none (also for a name defined twice).
  qi::Instruction* Single(const qi::Address* address) const;
  // A rewrite that puts another instruction in the place of a name's definition.
  void Replace(std::string_view name, qi::Instruction* instruction, std::int64_t block);

 private:
  std::unordered_map<std::string_view, ResultDefinition> definitions_;
};
ResultDefinitions resultDefinitions(FunctionOrder blocks, const BlockInstructionMap& map);

// The number of the declaring block a generated name carries after its one-letter prefix and
// before its first ".", or none.
std::optional<std::int64_t> abstractSyntaxBlockOf(std::string_view name);
// The block under which the function's hidden variables and temporaries are listed: the block of
// the function symbol's declaration record, or none.
std::optional<std::int64_t> functionRegistrationBlock(const qi::IntermediateCodeUnit& unit, std::string_view function);
// The integer a literal holds, when it holds an int64, an int32 or a uint64 below 2^63.
std::optional<std::int64_t> IntegerLiteralValue(const qi::Address* address);

// The names a loop rewrite adds: hidden variables, temporaries and literals. The operands of the
// SSA form are made in the SSA unit's arena; every name is entered in the out-of-SSA unit, which
// code generation reads, under the function's registration block. Added names carry no operand
// number: placement tells them apart by name.
class AddedNames {
 public:
  AddedNames(qi::IntermediateCodeUnit& ssaUnit, qi::IntermediateCodeUnit& outUnit, std::int64_t registration)
      : ssa_(ssaUnit), out_(outUnit), registration_(registration) {}
  qi::Arena& Memory() { return ssa_.Memory(); }
  // A hidden variable of the type: a variable symbol whose declaration record is used four times in
  // the registration block, listed there; the operand of its first use.
  qi::Address* Variable(std::string name, const ostel::typesystem::TypeDescriptor* type);
  // A temporary of the type, listed in the registration block.
  qi::Address* Temporary(std::string name, const ostel::typesystem::TypeDescriptor* type);
  // A fresh copy of an operand, for one more use.
  qi::Address* Copy(const qi::Address* address) { return MirrorAddress(ssa_.Memory(), address); }
  // The literal and label operands of a literal copy of the value; listed in the registration
  // block when asked.
  std::pair<qi::Address*, qi::Address*> Literal(qi::Value value, const ostel::typesystem::TypeDescriptor* type,
                                                std::string label, bool listed);

 private:
  qi::IntermediateCodeUnit& ssa_;
  qi::IntermediateCodeUnit& out_;
  std::int64_t registration_;
};

// A new instruction taking the source position (token, file and inline site) of another.
qi::Instruction* NewInstructionAt(qi::Arena& memory, const qi::Instruction& at, qi::Operation operation,
                                  const qi::Address* arg1, const qi::Address* arg2, const qi::Address* result);

// ---- Strength reduction of induction expressions ------------------------------------------------

// A counter of a natural loop that runs by +1 or -1 from a literal start until it equals a literal
// bound, tested before it steps.
struct CountedCounter {
  const qi::Instruction* Phi = nullptr;
  std::string_view Version;
  std::int64_t Initial = 0;
  std::int64_t Bound = 0;
  std::int64_t Step = 0;
  std::int64_t StepBlock = -1;
};
std::optional<CountedCounter> matchOneCounter(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop,
                                              const qi::Instruction& phi, const ResultDefinitions& definitions,
                                              const BlockInstructionMap& map);
// An expression equal to Factor * counter + Offset.
struct AffineValue {
  qi::Instruction* Instruction = nullptr;
  std::int64_t Block = -1;
  std::int64_t Factor = 0;
  std::int64_t Offset = 0;
};
// Every 64-bit multiple of the counter plus literals computed in the loop before the counter
// steps, in block and instruction order, that a variable stepped along with the counter can hold
// exactly.
std::vector<AffineValue> collectAffineChains(const cfg::ControlFlowGraph& graph, const NaturalLoop& loop,
                                             const CountedCounter& counter, const ResultDefinitions& definitions,
                                             const BlockInstructionMap& map);
// In counted loops over int64 counters, an expression such as i * 8 + 16 is held in a hidden
// variable that the preheader sets and the counter's step advances; the computations only it read
// go.
void reduceInductionExpressions(const qi::IntermediateCodeUnit& unit, qi::IntermediateCodeUnit& ssaUnit,
                                qi::IntermediateCodeUnit& outUnit, const cfg::ControlFlowGraph& graph,
                                const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                                const std::vector<bool>& dead, OptimizationResult& statistics);

// ---- UTF-8 index cursors and part windows -------------------------------------------------------

// Version name to the block of its definition.
using VersionBlocks = std::unordered_map<std::string_view, std::int64_t>;

// What is added to a loop's counter: the operand, and the instruction that defines it inside the
// loop, which the preheader then runs again (none when the operand is defined outside).
struct InvariantAddend {
  const qi::Address* Operand = nullptr;
  const qi::Instruction* Remat = nullptr;
};
// An index that runs by one per iteration: the counter's value before the loop, plus an addend.
struct IndexShape {
  const qi::Address* Initial = nullptr;
  std::optional<InvariantAddend> Addend;
};
// The sum of at most two named values (ascending) and a constant; equal forms are equal values.
struct IndexNormalForm {
  std::vector<std::string> Roots;
  std::int64_t Constant = 0;
  friend bool operator==(const IndexNormalForm&, const IndexNormalForm&) = default;
};
// A cursor whose start has a normal form: later part calls of the string at that start read its
// first offset.
struct PartWindowCursor {
  std::int64_t PreheaderBlock = -1;
  std::string BaseName;
  IndexNormalForm StartForm;
  const qi::Address* CursorInitial = nullptr;
};
// A string descriptor word's load and the string version it reads, directly or through a load of
// the version.
struct DescriptorBase {
  std::string_view Version;
  qi::Instruction* DataLoad = nullptr;
  qi::Instruction* StringLoad = nullptr;
};

// Makes a cursor's names, numbered by the unit's counter ("v<block>.u8c<n>" and the like), and
// its instructions at the replaced call's source position.
class CursorBuilder {
 public:
  CursorBuilder(AddedNames& names, std::int64_t& counter, std::int64_t block, const qi::Instruction& at);
  std::string Name(char prefix);
  qi::Address* Variable(const ostel::typesystem::TypeDescriptor* type);
  qi::Address* Temporary(const ostel::typesystem::TypeDescriptor* type);
  std::vector<std::string> Labels(int count);
  qi::Instruction* Make(qi::Operation operation, const qi::Address* arg1, const qi::Address* arg2,
                        const qi::Address* result);
  qi::Address* Copy(const qi::Address* address);
  // A literal runtime id of the type.
  qi::Address* Id(std::int64_t id, const ostel::typesystem::TypeDescriptor* type);
  // A copy of a word-offset literal holding another offset.
  qi::Address* Word(const qi::Address* like, std::int64_t word);
  // t <- cast of the source to the type, appended to the list.
  const qi::Address* WideningCast(InstructionSequence& list, const qi::Address* source,
                                  const ostel::typesystem::TypeDescriptor* type);
  qi::Arena& Memory() { return names_.Memory(); }

 private:
  AddedNames& names_;
  std::int64_t& counter_;
  std::int64_t block_;
  const qi::Instruction& at_;
};

// The positions, in program order, of the count argument instructions before the position, with
// no call between; none when the block has fewer.
std::optional<std::vector<std::size_t>> walkBackArguments(const InstructionSequence& instructions, std::size_t position,
                                                          std::size_t count);
// The counter's value before the loop, when the value is a load (or a cast of one) of a version
// the loop's header steps by exactly +1; none otherwise.
const qi::Address* chaseStrideOneInductionVariable(const qi::Address* value, const ResultDefinitions& definitions,
                                                   const NaturalLoop& loop, const BlockInstructionMap& map);
std::optional<InvariantAddend> classifyInvariantAddend(const qi::Address* value, const ResultDefinitions& definitions,
                                                       const VersionBlocks& versions, const NaturalLoop& loop);
bool bothIntegral(const ostel::typesystem::TypeDescriptor* first, const ostel::typesystem::TypeDescriptor* second);
// A stride-one counter, or one plus a loop-invariant addend.
std::optional<IndexShape> chaseCursorIndexShape(const qi::Address* index, const ResultDefinitions& definitions,
                                                const VersionBlocks& versions, const NaturalLoop& loop,
                                                const BlockInstructionMap& map);
// Appends the instructions that compute initial + addend, widened to the wider of their types, and
// gives the start.
const qi::Address* realizeScanStart(InstructionSequence& list, CursorBuilder& builder, const qi::Address* initial,
                                    const std::optional<InvariantAddend>& addend);
std::optional<IndexNormalForm> normalizeIndexValue(const qi::Address* value, const ResultDefinitions& definitions,
                                                   int depth);
std::optional<IndexNormalForm> mergeNormalForms(const IndexNormalForm& a, const IndexNormalForm& b);
std::optional<IndexNormalForm> normalizeScanStart(const qi::Address* initial, const std::optional<InvariantAddend>& addend,
                                                  const ResultDefinitions& definitions);
std::optional<std::int64_t> chaseIntegerConstant(const qi::Address* value, const ResultDefinitions& definitions);
// The string version whose descriptor word at the offset the value loads.
std::optional<DescriptorBase> resolveDescriptorBase(const qi::Address* value, const ResultDefinitions& definitions,
                                                    std::int64_t word);
// Replaces the code point read (or the offset call) at the position by a cursor set in the
// preheader; the cursor's first offset, or none when the string's name carries no block number.
const qi::Address* applyCursorRewrite(InstructionSequence& preheader, InstructionSequence& block, std::size_t position,
                                      const std::vector<std::size_t>& arguments, const DescriptorBase& base,
                                      const IndexShape& shape, bool offsetOf, const Utf8IndexRewrite& rewrite,
                                      AddedNames& names, std::int64_t& counter);
// The same for a part call, which becomes a windowed call at the cursor's offset.
const qi::Address* applyPartWindowRewrite(InstructionSequence& preheader, InstructionSequence& block,
                                          std::size_t position, const std::vector<std::size_t>& arguments,
                                          const DescriptorBase& base, const IndexShape& shape,
                                          const Utf8IndexRewrite& rewrite, AddedNames& names, std::int64_t& counter);
bool tryPlantPartWindowCursor(const NaturalLoop& loop, const std::vector<NaturalLoop>& loops,
                              const std::vector<std::int64_t>& latches, std::set<std::string, std::less<>>& done,
                              BlockInstructionMap& map, std::int64_t block, std::size_t position,
                              const Dominance& dominance, const VersionBlocks& versions,
                              const ResultDefinitions& definitions, const Utf8IndexRewrite& rewrite, AddedNames& names,
                              std::int64_t& counter, std::vector<PartWindowCursor>& cursors,
                              std::int64_t& partWindows);
// Part calls of a cursor's string at its start, in blocks its preheader strictly dominates, read
// the cursor's first offset; the number rewritten.
std::int64_t sweepPartWindowStarts(const Dominance& dominance, FunctionOrder order, BlockInstructionMap& map,
                                   const std::vector<bool>& dead, const std::vector<PartWindowCursor>& cursors,
                                   const Utf8IndexRewrite& rewrite, qi::Arena& memory);
// String reads, offset calls and part calls at a stride-one index in natural loops walk byte
// cursors; later part calls at a cursor's start reuse its offset.
void reduceUtf8IndexLoops(const qi::IntermediateCodeUnit& unit, qi::IntermediateCodeUnit& ssaUnit,
                          qi::IntermediateCodeUnit& outUnit, const cfg::ControlFlowGraph& graph,
                          const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                          const std::vector<bool>& dead, const Utf8IndexRewrite& rewrite,
                          OptimizationResult& statistics);

// ---- Loop rotation ------------------------------------------------------------------------------

// Loops tested at the top have their test region moved behind their last block, inverted to jump
// back to the body; the destructed blocks are edited in place (new instructions made in the
// memory given), the graph stays.
void rotateTopTestedLoops(const cfg::ControlFlowGraph& graph, const Dominance& dominance, const Versioning& versioning,
                          BlockInstructionMap& out, const std::vector<bool>& dead, OptimizationResult& statistics,
                          qi::Arena& memory);
// Every label is laid down once, and every jump names a label laid down somewhere.
Error verifyRotatedControlFlow(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& out);

// ---- Value ranges -------------------------------------------------------------------------------

enum class RangeState : std::uint8_t { Unknown, Bounded, Unbounded };
// An interval of signed 64-bit integers, both ends included, while bounded.
struct ValueRange {
  RangeState State = RangeState::Unknown;
  std::int64_t Lower = 0;
  std::int64_t Upper = 0;
  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};
// Exact signed 64-bit operations, none when the result does not fit.
std::optional<std::int64_t> addEndpoints(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> subtractEndpoints(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> multiplyEndpoints(std::int64_t a, std::int64_t b);
// The operation over both ranges' ends; not known while either is not, unbounded unless both are
// bounded and every end fits.
ValueRange combineRanges(const ValueRange& a, const ValueRange& b,
                         std::optional<std::int64_t> (*endpoint)(std::int64_t, std::int64_t));
// The smallest range holding both.
ValueRange JoinRanges(const ValueRange& recorded, const ValueRange& incoming);
// Ranges of every tracked integer value of the live blocks: marks divisions by powers of two of
// non-negative dividends and divisions by divisors never 0 or -1, and removes bounds checks of
// indexes always below their literal bound, and checks of a counter against a dynamic array's
// length in a loop that counts from a non-negative start up to that length less one, read before a
// pre-test of the start, where nothing can change the array.
void propagateValueRanges(const cfg::ControlFlowGraph& graph, const Dominance& dominance, const Versioning& versioning,
                          BlockInstructionMap& map, const std::vector<bool>& dead, OptimizationResult& statistics);

// ---- Constant folding, constant branches and jump elimination -----------------------------------

// Literal temporary name to the copyLiteral that defines it (once).
using LiteralTemporaries = std::unordered_map<std::string_view, const qi::Instruction*>;
LiteralTemporaries literalTemporaries(FunctionOrder blocks, const BlockInstructionMap& map,
                                      const TemporaryDefinitions& definitions);

struct FoldingCandidate {
  std::vector<const qi::Address*> Operands;
  const qi::Address* Label = nullptr;
  const qi::Address* Result = nullptr;
};
std::optional<FoldingCandidate> constantFoldingCandidate(const qi::Instruction& instruction,
                                                         const LiteralTemporaries& literals,
                                                         const TemporaryDefinitions& definitions);
// Instructions over literal temporaries only become literal copies of the folder's value.
void foldConstants(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                   const ConstantFolder& folder, qi::Arena& memory, OptimizationResult& statistics);

struct BranchOutcome {
  bool Taken = false;
};
// Whether a conditional jump over a literal boolean temporary is taken; none when undecided.
std::optional<BranchOutcome> constantBranchOutcome(const qi::Instruction& instruction,
                                                   const LiteralTemporaries& literals);
struct SplitSuccessors {
  std::int64_t Labelled = -1;
  std::int64_t Other = -1;
};
// Of a block's two successors, the first whose labels include the label, and the other one.
std::optional<SplitSuccessors> splitBranchSuccessors(const cfg::ControlFlowGraph& graph, std::int64_t first,
                                                     std::int64_t second, std::string_view label);
// Resolves conditional jumps over literal booleans and marks the blocks no longer reached dead.
void pruneConstantBranches(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                           const Versioning& versioning, BlockInstructionMap& map, std::vector<bool>& dead,
                           OptimizationResult& statistics);
// Removes a jump to the label of the next block that has instructions.
void eliminateRedundantJumps(const cfg::ControlFlowGraph& graph, BlockInstructionMap& out,
                             OptimizationResult& statistics);

Error verifyConstantFoldingPreconditions(const Dominance& dominance, const Versioning& versioning,
                                         const BlockInstructionMap& map);
Error verifyConditionalBranchPreconditions(const Dominance& dominance, const Versioning& versioning,
                                           const BlockInstructionMap& map);
// Every jump of the destructed blocks targets a label of a block that kept its instructions.
Error verifyResolvedControlFlow(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& out);

}  // namespace holvet::ssa
