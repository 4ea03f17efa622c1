#include "holvet/inlining/analysis.h"

#include <algorithm>
#include <optional>

#include "holvet/inlining/operands.h"
#include "ostel/support/text_hash.h"

namespace holvet::inlining {

namespace ts = ostel::typesystem;
using qi::Operation;

ostel::support::Json OptimizationResult::ExportJson() const {
  auto json = ostel::support::Json::object();
#define HOLVET_INLINING_JSON(name, label) json[#name] = name;
  HOLVET_INLINING_COUNTERS(HOLVET_INLINING_JSON)
#undef HOLVET_INLINING_JSON
  return json;
}

namespace {

std::int64_t integerOf(const qi::Address* a) {
  if (!a || a->Variant != qi::Variant::Literal) return 0;
  return a->Value.Integer().value_or(0);
}

bool isVariadicCall(const qi::Instruction& call) { return !call.Quadruple.Result->IsEmpty(); }

// Whether the label is among the labels given: a body has few, a long one is looked up by hash.
class labelSet {
 public:
  void Add(std::string_view label) { labels_.push_back(label); }
  bool Contains(std::string_view label) {
    if (labels_.size() <= 8) {
      for (std::string_view kept : labels_) {
        if (ostel::support::SameText(kept, label)) return true;
      }
      return false;
    }
    if (!index_) {
      index_.emplace(labels_.size());
      for (std::string_view kept : labels_) index_->Emplace(kept);
    }
    return index_->Find(label) != nullptr;
  }

 private:
  std::vector<std::string_view> labels_;
  std::optional<viewMap<bool>> index_;
};

}  // namespace

bool zeroStartRestorable(const TypeDescriptor* type) {
  if (!type || type->IsBuiltInString() || type->IsWideInteger()) return false;
  return type->IsPointer() || type->IsPrimitive();
}

operandNames nameOperands(const Instructions& instructions, std::int64_t start, std::int64_t end) {
  operandNames named;
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(end - start, 0));
  named.ofOperand.resize(3 * count);
  // A body repeats its names: room for two fresh names an instruction is plenty, and more is grown.
  named.names.reserve(2 * count);
  named.hashes.reserve(2 * count);
  nameNumbering numbers(named.names, named.hashes, count);
  std::int32_t* number = named.ofOperand.data();
  for (std::int64_t i = start; i < end; ++i) {
    const qi::Quadruple& q = instructions[i]->Quadruple;
    for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) *number++ = a->Name.empty() ? -1 : numbers.Number(a->Name);
  }
  return named;
}

namespace {

// Whether a local variable of the body keeps the body out: it is not static and its type (the
// symbol's, else the operand's) cannot be zero-started.
bool unzeroable(const qi::IntermediateCodeUnit& unit, const qi::Address* a) {
  qi::SymbolPtr symbol = unit.Lookup(a->Name);
  const bool isStatic =
      symbol && symbol->Content() && symbol->Content()->Variable && symbol->Content()->Variable->Static;
  const TypeDescriptor* type =
      symbol && symbol->DataType() && !symbol->DataType()->IsUnknown() ? symbol->DataType() : a->DataType;
  return !isStatic && !zeroStartRestorable(type);
}

// What a summary reads at the ends of the body: its extent, failure channel, result and leave label.
functionBody summaryHead(const Instructions& instructions, std::int64_t bodyStart, std::int64_t epilogue,
                         std::int64_t depth) {
  functionBody b;
  b.bodyStart = bodyStart;
  b.bodyEnd = epilogue;
  b.depth = depth;
  const auto count = static_cast<std::int64_t>(instructions.size());
  if (epilogue < count && instructions[epilogue]->Quadruple.Operation == Operation::Epilogue) {
    b.fallible = instructions[epilogue]->Quadruple.Arg2->Variant == qi::Variant::Variable;
  }
  std::int64_t k = epilogue - 1;
  if (k >= bodyStart && instructions[k]->Quadruple.Operation == Operation::LoadReturnVariable) {
    const qi::Address* result = instructions[k]->Quadruple.Arg2;
    b.returnVariable = result->Name;
    b.returnType = result->DataType;
    k = epilogue - 2;
  }
  // Without a leave label the body ends before the result load: a copy must never return.
  b.leaveIndex = k + 1;
  if (k >= bodyStart && instructions[k]->Quadruple.Operation == Operation::BranchTarget) {
    b.leaveIndex = k;
    if (const std::string* label = textOf(instructions[k]->Quadruple.Result)) b.leaveLabel = *label;
  }
  return b;
}

// Whether an operand names a local of the body whose size a copy's frame holds.
bool sizedLocal(const qi::Address* a) {
  const bool named = a->Variant == qi::Variant::Temporary || a->Variant == qi::Variant::Parameter ||
                     a->Variant == qi::Variant::Variable;
  return named && a->DataType && a->DepthDifference == 0;
}

// A copy's frame growth: each local name's largest size, once.
std::int64_t frameGrowth(const Instructions& instructions, std::int64_t bodyStart, std::int64_t epilogue) {
  const operandNames names = nameOperands(instructions, bodyStart, epilogue);
  std::vector<std::int64_t> sizes(names.names.size(), 0);
  const std::int32_t* number = names.ofOperand.data();
  for (std::int64_t i = bodyStart; i < epilogue; ++i) {
    const qi::Quadruple& q = instructions[i]->Quadruple;
    for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) {
      const std::int32_t name = *number++;
      if (name >= 0 && sizedLocal(a)) {
        std::int64_t& kept = sizes[static_cast<std::size_t>(name)];
        kept = std::max(kept, a->DataType->Size());
      }
    }
  }
  std::int64_t total = 0;
  for (std::int64_t size : sizes) total += size;
  return total;
}

}  // namespace

// One walk reads every operand and operation the summary needs, hashing only the names of
// variables (whose zero starts are judged once per name and type); jump targets are checked
// against the body's labels once all are known. The frame growth is first bounded by the sizes of
// all local operands, each use counting its own: within the budget the bound serves, as the
// classification only asks whether the growth exceeds it; above, the names are numbered and each
// counted once. A copy numbers the names of its body itself, only when it is made.
functionBody summarizeBody(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                           std::int64_t bodyStart, std::int64_t epilogue, std::int64_t depth) {
  functionBody b = summaryHead(instructions, bodyStart, epilogue, depth);
  std::vector<std::string_view> names;
  std::vector<std::uint64_t> hashes;
  nameNumbering variables(names, hashes, 16);
  // Per variable, the operand type it was last judged with: a repeat gets the same verdict.
  std::vector<const TypeDescriptor*> judged;
  // The size of the type last sized: operands of one type follow each other.
  const TypeDescriptor* sized = nullptr;
  std::int64_t size = 0;
  labelSet labels;
  if (!b.leaveLabel.empty()) labels.Add(b.leaveLabel);
  // The jump targets to look for among the labels; none for a jump without a text target.
  std::vector<const std::string*> targets;
  for (std::int64_t i = bodyStart; i < epilogue; ++i) {
    const qi::Instruction& instruction = *instructions[i];
    const qi::Quadruple& q = instruction.Quadruple;
    if (q.Operation == Operation::LoadReturnVariable) ++b.returnCount;
    for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) {
      if (a->Name.empty()) continue;
      if (a->Modifier == qi::MemoryModifier::Address && a->DepthDifference == 0) b.takesOwnAddress = true;
      if (sizedLocal(a)) {
        if (a->DataType != sized) {
          sized = a->DataType;
          size = std::max<std::int64_t>(a->DataType->Size(), 0);
        }
        b.frameBytes += size;
        if (a->Variant == qi::Variant::Variable && !b.unzeroableLocal) {
          const auto number = static_cast<std::size_t>(variables.Number(a->Name));
          if (number == judged.size()) judged.push_back(nullptr);
          if (judged[number] != a->DataType) {
            judged[number] = a->DataType;
            if (unzeroable(unit, a)) b.unzeroableLocal = true;
          }
        }
      }
      if ((a->Variant == qi::Variant::Parameter || a->Variant == qi::Variant::Variable) && a->DepthDifference != 0) {
        b.reachesOutside = true;
        if (a->DepthDifference != depth) b.reachesNonGlobal = true;
      }
    }
    if (i >= b.leaveIndex) continue;
    if (isJump(q.Operation)) {
      b.hasBranch = true;
      const std::string* target = textOf(q.Result);
      targets.push_back(target);
      if (target && !b.leaveLabel.empty() && *target == b.leaveLabel) b.jumpsToLeave = true;
    } else if (q.Operation == Operation::BranchTarget) {
      b.hasBranch = true;
      if (const std::string* label = textOf(q.Result)) labels.Add(*label);
    } else if (q.Operation == Operation::JumpTable) {
      // Its targets are jumps too: one that leaves the body keeps the body out.
      b.hasBranch = true;
      for (const std::string& target : instruction.InternalLabels) {
        targets.push_back(&target);
        if (!b.leaveLabel.empty() && target == b.leaveLabel) b.jumpsToLeave = true;
      }
    } else if (q.Operation == Operation::Call) {
      if (const std::string* callee = textOf(q.Arg1)) b.callTargets.emplace_back(*callee);
      if (isVariadicCall(instruction)) b.hasVariadicCall = true;
    } else if (q.Operation == Operation::TaskSchedule || q.Operation == Operation::GeneratorOpen ||
               q.Operation == Operation::LoadFunctionAddress || q.Operation == Operation::CallIndirect) {
      b.schedulesTask = true;
    }
  }
  for (const std::string* target : targets) {
    if (!target || !labels.Contains(*target)) {
      b.branchesEscape = true;
      break;
    }
  }
  // Only a body within the size budget is judged by its frame, so only there is the bound made exact.
  if (b.frameBytes > kFrameGrowthBudget && b.size() <= kBodySizeBudget) {
    b.frameBytes = frameGrowth(instructions, bodyStart, epilogue);
  }
  return b;
}

namespace {

// The bodies the outline found, summarized when counts is none or names them (else only their
// extent).
FunctionBodies collectBodies(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                             const unitOutline& outline, const CallCounts* counts) {
  FunctionBodies bodies;
  bodies.reserve(outline.bodies.size());
  for (const unitOutline::body& found : outline.bodies) {
    auto [at, fresh] = bodies.try_emplace(*found.name);
    const std::size_t ordinal = fresh ? bodies.size() - 1 : at->second.ordinal;
    functionBody& body = at->second;
    if (!counts || counts->count(*found.name)) {
      body = summarizeBody(unit, instructions, found.start, found.epilogue, found.depth);
    } else {
      body = functionBody{};
      body.bodyStart = found.start;
      body.bodyEnd = found.epilogue;
      body.leaveIndex = found.epilogue;
      body.depth = found.depth;
    }
    body.ordinal = ordinal;
  }
  return bodies;
}

}  // namespace

unitOutline outlineUnit(const Instructions& instructions, std::int64_t highestKnownBlock) {
  unitOutline outline;
  // The function whose body is open for the extents (until its epilogue), and the one calls are
  // made from (any epilogue ends it).
  const std::string* open = nullptr;
  std::int64_t depth = 0;
  std::int64_t start = 0;
  std::int64_t current = -1;
  blockIdScan names;
  names.Raise(highestKnownBlock);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(instructions.size()); ++i) {
    const qi::Quadruple& q = instructions[i]->Quadruple;
    if (q.Operation == Operation::Call) {
      if (const std::string* callee = textOf(q.Arg1)) ++outline.counts[*callee];
      outline.calls.push_back({i, current});
    } else if (q.Operation == Operation::Prologue) {
      if (const std::string* name = textOf(q.Arg1)) {
        open = name;
        depth = integerOf(q.Arg2);
        start = i + 1;
        current = i;
      }
    } else if (q.Operation == Operation::Epilogue) {
      current = -1;
      if (open) outline.bodies.push_back({open, start, i, depth});
      open = nullptr;
    }
    seeNames(names, *instructions[i]);
  }
  outline.highestBlock = names.Highest();
  return outline;
}

FunctionBodies collectFunctionBodies(const qi::IntermediateCodeUnit& unit, const Instructions& instructions) {
  return collectBodies(unit, instructions, outlineUnit(instructions), nullptr);
}

FunctionBodies collectCalledFunctionBodies(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                                           const unitOutline& outline) {
  return collectBodies(unit, instructions, outline, &outline.counts);
}

const functionBody* calledBody(const qi::Instruction& call, const FunctionBodies& bodies) {
  const std::string* callee = textOf(call.Quadruple.Arg1);
  if (!callee) return nullptr;
  auto it = bodies.find(*callee);
  return it == bodies.end() ? nullptr : &it->second;
}

void classifyCallSite(const qi::Instruction& call, const std::string& currentFunction, const FunctionBodies& bodies,
                      OptimizationResult& statistics) {
  classifyCallSite(call, currentFunction, calledBody(call, bodies), statistics);
}

void classifyCallSite(const qi::Instruction& call, const std::string& currentFunction, const functionBody* callee,
                      OptimizationResult& statistics) {
  if (!callee) {
    ++statistics.DeclinedExternal;
    return;
  }
  const functionBody& b = *callee;
  if (isVariadicCall(call)) {
    ++statistics.DeclinedVariadic;
  } else if (*textOf(call.Quadruple.Arg1) == currentFunction) {
    ++statistics.DeclinedRecursive;
  } else if (b.reachesNonGlobal) {
    ++statistics.DeclinedEnclosingScope;
  } else if (b.schedulesTask) {
    ++statistics.DeclinedTaskScope;
  } else if (b.fallible) {
    ++statistics.DeclinedFallible;
  } else if (b.takesOwnAddress) {
    ++statistics.DeclinedOwnAddress;
  } else if (b.unzeroableLocal) {
    ++statistics.DeclinedZeroStart;
  } else if (b.returnCount > 1) {
    ++statistics.DeclinedMultipleReturns;
  } else if (b.size() > kBodySizeBudget) {
    ++statistics.DeclinedSizeBudget;
  } else if (b.frameBytes > kFrameGrowthBudget) {
    ++statistics.DeclinedFrameGrowth;
  } else {
    ++statistics.InlinableCallSites;
  }
}

CallCounts countCalls(const Instructions& instructions) { return outlineUnit(instructions).counts; }

OptimizationResult analyze(const qi::IntermediateCodeUnit& unit, const FunctionBodies& bodies) {
  OptimizationResult statistics;
  std::string current;
  for (const qi::Instruction* instruction : unit.Instructions()) {
    const qi::Quadruple& q = instruction->Quadruple;
    if (q.Operation == Operation::Prologue) {
      if (const std::string* name = textOf(q.Arg1)) current = *name;
    } else if (q.Operation == Operation::Epilogue) {
      current.clear();
    } else if (q.Operation == Operation::Call) {
      ++statistics.CallSites;
      classifyCallSite(*instruction, current, bodies, statistics);
    }
  }
  return statistics;
}

std::pair<inlinePlan, bool> planCallee(const qi::IntermediateCodeUnit& unit, const FunctionBodies& bodies,
                                       const CallCounts& counts, const std::string& callee) {
  auto found = bodies.find(callee);
  if (found == bodies.end()) return {};
  const functionBody& b = found->second;
  if (b.schedulesTask || b.fallible || b.takesOwnAddress || b.unzeroableLocal || b.reachesNonGlobal ||
      b.hasVariadicCall || b.branchesEscape || b.returnCount > 1 || b.size() > kBodySizeBudget ||
      b.frameBytes > kFrameGrowthBudget) {
    return {};
  }
  for (std::string_view target : b.callTargets) {
    if (bodies.count(std::string(target))) return {};
  }
  auto count = counts.find(callee);
  const std::int64_t sites = count == counts.end() ? 0 : count->second;
  if ((b.leaveIndex - b.bodyStart) * sites > kBodySizeBudget) return {};
  qi::SymbolPtr symbol = unit.Lookup(callee);
  if (!symbol || !symbol->Content() || !symbol->Content()->Function) return {};
  const std::vector<std::string>& parameters = symbol->Content()->Function->ParameterNames;
  inlinePlan plan;
  for (const std::string& name : parameters) {
    qi::SymbolPtr parameter = unit.Lookup(name);
    if (!parameter || !parameter->Content() || !parameter->Content()->Parameter ||
        parameter->Content()->Parameter->PassingMode != ts::ParameterPassingMode::ByValue) {
      return {};
    }
    plan.parameterNames.push_back(name);
    plan.parameterTypes.push_back(parameter->DataType());
  }
  plan.copyStart = b.bodyStart;
  plan.leaveIndex = b.leaveIndex;
  plan.copyEnd = b.jumpsToLeave ? b.leaveIndex + 1 : b.leaveIndex;
  plan.calleeDepth = b.depth;
  plan.returnVariable = b.returnVariable;
  plan.returnType = b.returnType;
  plan.callee = callee;
  return {std::move(plan), true};
}

bool planCall(const Instructions& instructions, std::int64_t callIndex, std::size_t parameters,
              std::vector<const qi::Address*>& arguments, callSite& site) {
  const qi::Instruction& call = *instructions[callIndex];
  const auto n = static_cast<std::int64_t>(parameters);
  if (callIndex < n) return false;
  for (std::int64_t i = 0; i < n; ++i) {
    if (instructions[callIndex - n + i]->Quadruple.Operation != Operation::Argument) return false;
  }
  for (std::int64_t i = 0; i < n; ++i) arguments.push_back(instructions[callIndex - n + i]->Quadruple.Arg1);
  site = callSite{};
  site.callIndex = callIndex;
  const auto total = static_cast<std::int64_t>(instructions.size());
  if (callIndex + 1 < total) {
    const qi::Quadruple& next = instructions[callIndex + 1]->Quadruple;
    const std::string* receiver = textOf(next.Arg1);
    const std::string* callee = textOf(call.Quadruple.Arg1);
    if (next.Operation == Operation::StoreReturnVariable && receiver && callee && *receiver == *callee) {
      site.receipt = next.Result;
      site.receiptIndex = callIndex + 1;
    }
  }
  site.tokenStreamIndex = call.TokenStreamIndex;
  site.sourceFileIdentifier = call.SourceFileIdentifier;
  return true;
}

bool mayExpandCall(const qi::Instruction& call, const FunctionBodies& bodies, const std::string& currentFunction) {
  return mayExpandCall(call, calledBody(call, bodies), currentFunction);
}

bool mayExpandCall(const qi::Instruction& call, const functionBody* callee, const std::string& currentFunction) {
  return callee && !isVariadicCall(call) && *textOf(call.Quadruple.Arg1) != currentFunction;
}

std::pair<inlinePlan, bool> planInline(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                                       std::int64_t callIndex, const FunctionBodies& bodies, const CallCounts& counts,
                                       const std::string& currentFunction) {
  const qi::Instruction& call = *instructions[callIndex];
  if (!mayExpandCall(call, bodies, currentFunction)) return {};
  auto [plan, ok] = planCallee(unit, bodies, counts, *textOf(call.Quadruple.Arg1));
  callSite site;
  if (!ok || !planCall(instructions, callIndex, plan.parameterNames.size(), plan.arguments, site)) return {};
  plan.receipt = site.receipt;
  plan.callIndex = site.callIndex;
  plan.receiptIndex = site.receiptIndex;
  plan.tokenStreamIndex = site.tokenStreamIndex;
  plan.sourceFileIdentifier = site.sourceFileIdentifier;
  return {std::move(plan), true};
}

}  // namespace holvet::inlining
