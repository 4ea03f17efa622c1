// The inliner's analysis: a summary of every function body of a flat instruction list, the
// classification of every call site into the statistics, and the plan of one expansion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostel/support/json.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::inlining {

namespace qi = quarvel::intermediate;
using ostel::typesystem::TypeDescriptor;

// The inlining statistics. Every call adds one to CallSites and one to exactly one of the
// classification counters; FunctionsInlined counts the calls actually expanded.
#define HOLVET_INLINING_COUNTERS(X)                                  \
  X(CallSites, "")                                                   \
  X(InlinableCallSites, "Inlinable call sites")                      \
  X(FunctionsInlined, "Functions inlined")                           \
  X(DeclinedExternal, "Declined (external or no body)")              \
  X(DeclinedVariadic, "Declined (variadic)")                         \
  X(DeclinedRecursive, "Declined (recursive)")                       \
  X(DeclinedEnclosingScope, "Declined (reaches enclosing scope)")    \
  X(DeclinedTaskScope, "Declined (spawns a task)")                   \
  X(DeclinedFallible, "Declined (fallible channel)")                 \
  X(DeclinedOwnAddress, "Declined (frame address taken)")            \
  X(DeclinedZeroStart, "Declined (zero start unrestorable)")         \
  X(DeclinedMultipleReturns, "Declined (multiple returns)")          \
  X(DeclinedSizeBudget, "Declined (over size budget)")               \
  X(DeclinedFrameGrowth, "Declined (frame growth)")

struct OptimizationResult {
#define HOLVET_INLINING_FIELD(name, label) std::int64_t name = 0;
  HOLVET_INLINING_COUNTERS(HOLVET_INLINING_FIELD)
#undef HOLVET_INLINING_FIELD

  // Every counter under its field name, in field order.
  ostel::support::Json ExportJson() const;
};

inline constexpr std::int64_t kBodySizeBudget = 256;
inline constexpr std::int64_t kFrameGrowthBudget = 65536;

using Instructions = std::vector<qi::Instruction*>;
using CallCounts = std::unordered_map<std::string, std::int64_t>;

// The names of a run of instructions, numbered from 0 in the order of first use: one number per
// operand with a name (three per instruction, -1 for an operand without one). Passes over a body
// then keep what they learn per name in an array by number rather than hash every operand.
struct operandNames {
  std::vector<std::int32_t> ofOperand;
  // Per number, the name (a view of an operand's own) and its hash.
  std::vector<std::string_view> names;
  std::vector<std::uint64_t> hashes;

  // The number of the name, or -1 when no operand carries it.
  std::int32_t Find(std::string_view name) const;
};
operandNames nameOperands(const Instructions& instructions, std::int64_t start, std::int64_t end);

struct functionBody {
  std::int64_t bodyStart = 0;
  // The epilogue's index.
  std::int64_t bodyEnd = 0;
  // The leave label's branch target, else bodyEnd.
  std::int64_t leaveIndex = 0;
  std::int64_t depth = 0;
  bool reachesOutside = false;
  bool reachesNonGlobal = false;
  std::int64_t returnCount = 0;
  // The names the body's calls call: views of the call operands' own texts, which live as long as
  // the unit.
  std::vector<std::string_view> callTargets;
  bool schedulesTask = false;
  bool hasVariadicCall = false;
  bool hasBranch = false;
  bool branchesEscape = false;
  std::string leaveLabel;
  bool jumpsToLeave = false;
  bool fallible = false;
  bool takesOwnAddress = false;
  bool unzeroableLocal = false;
  std::string returnVariable;
  const TypeDescriptor* returnType = nullptr;
  // The frame a copy adds: a bound, made exact only where it decides (a body within the size
  // budget whose bound exceeds the frame budget).
  std::int64_t frameBytes = 0;
  // Its place among the unit's bodies, counted from 0 in the order the functions first appear, for
  // tables kept per function.
  std::size_t ordinal = 0;

  std::int64_t size() const { return bodyEnd - bodyStart; }
};

using FunctionBodies = std::unordered_map<std::string, functionBody>;

// One expansion: what planInline found and expandCall consumes.
struct inlinePlan {
  std::vector<std::string> parameterNames;
  std::vector<const TypeDescriptor*> parameterTypes;
  std::vector<const qi::Address*> arguments;
  std::int64_t copyStart = 0;
  std::int64_t leaveIndex = 0;
  std::int64_t copyEnd = 0;
  std::int64_t calleeDepth = 0;
  std::string returnVariable;
  const TypeDescriptor* returnType = nullptr;
  const qi::Address* receipt = nullptr;
  std::int64_t callIndex = 0;
  std::int64_t receiptIndex = -1;
  std::int64_t tokenStreamIndex = 0;
  std::int64_t sourceFileIdentifier = 0;
  std::string callee;
};

// What one walk over a unit's list finds: how often each function is called, the extent of every
// function body in the order of the list, and every call with the function it is made from.
struct unitOutline {
  CallCounts counts;
  struct body {
    const std::string* name;
    // The instruction after the prologue, and the epilogue.
    std::int64_t start;
    std::int64_t epilogue;
    std::int64_t depth;
  };
  std::vector<body> bodies;
  struct call {
    std::int64_t index;
    // The prologue of the function the call is made from, or -1 outside any.
    std::int64_t prologue;
  };
  std::vector<call> calls;
  // The highest of the block id given and those of the "%c%d.%d" names the instructions carry
  // (operand names, label values, internal labels): the walk reads them anyway, so a fresh block for
  // the expansions takes no walk of its own over the list.
  std::int64_t highestBlock = 0;
};
// A block id known to be taken lets the walk pass over most names unread.
unitOutline outlineUnit(const Instructions& instructions, std::int64_t highestKnownBlock = 0);

bool zeroStartRestorable(const TypeDescriptor* type);
functionBody summarizeBody(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                           std::int64_t bodyStart, std::int64_t epilogue, std::int64_t depth);
FunctionBodies collectFunctionBodies(const qi::IntermediateCodeUnit& unit, const Instructions& instructions);
// As collectFunctionBodies, except that a function no call in the outline names gets only its
// extent (start, end and depth): nothing reads the rest of its summary, and the caller of a unit is
// often its largest.
FunctionBodies collectCalledFunctionBodies(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                                           const unitOutline& outline);
void classifyCallSite(const qi::Instruction& call, const std::string& currentFunction, const FunctionBodies& bodies,
                      OptimizationResult& statistics);
// The same, given the body the call names (none when the unit has no body of that name).
void classifyCallSite(const qi::Instruction& call, const std::string& currentFunction, const functionBody* callee,
                      OptimizationResult& statistics);
// The body of the function the call names, or none.
const functionBody* calledBody(const qi::Instruction& call, const FunctionBodies& bodies);
CallCounts countCalls(const Instructions& instructions);
// The statistics of every call site of the unit, before any expansion.
OptimizationResult analyze(const qi::IntermediateCodeUnit& unit, const FunctionBodies& bodies);
// What one call of a planned callee adds to the callee's plan.
struct callSite {
  std::int64_t callIndex = 0;
  const qi::Address* receipt = nullptr;
  std::int64_t receiptIndex = -1;
  std::int64_t tokenStreamIndex = 0;
  std::int64_t sourceFileIdentifier = 0;
};
// The call names a function of the unit, is not variadic and is not made from that function itself.
bool mayExpandCall(const qi::Instruction& call, const FunctionBodies& bodies, const std::string& currentFunction);
bool mayExpandCall(const qi::Instruction& call, const functionBody* callee, const std::string& currentFunction);
// The part of planInline that depends on the callee alone: whether its body may be copied, with its
// parameters, extent, depth and result (no arguments, receipt or call).
std::pair<inlinePlan, bool> planCallee(const qi::IntermediateCodeUnit& unit, const FunctionBodies& bodies,
                                       const CallCounts& counts, const std::string& callee);
// The part that depends on the call: whether the arguments of that many parameters directly precede
// it. Appends their operands to arguments and gives the site.
bool planCall(const Instructions& instructions, std::int64_t callIndex, std::size_t parameters,
              std::vector<const qi::Address*>& arguments, callSite& site);
// Both parts.
std::pair<inlinePlan, bool> planInline(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                                       std::int64_t callIndex, const FunctionBodies& bodies, const CallCounts& counts,
                                       const std::string& currentFunction);

}  // namespace holvet::inlining
