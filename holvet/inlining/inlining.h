// Function inlining: calls of small leaf functions replaced by renamed copies of their bodies,
// on the flat instruction list of one unit, before any control-flow analysis.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "holvet/inlining/analysis.h"

namespace holvet::inlining {

// Analyses and expands the unit in place; the statistics of both steps.
OptimizationResult Inline(qi::IntermediateCodeUnit& unit);

// Expands every call planInline accepts (and whose arguments are all temporaries), adding to
// FunctionsInlined; the instruction list is replaced only when something was expanded.
void substitute(qi::IntermediateCodeUnit& unit, OptimizationResult& statistics);

// Above every block id of the unit's address tables and symbols, and of every "%c%d.%d" name its
// instructions carry (operand names, label values, internal labels).
std::int64_t freshBlockIdBase(const qi::IntermediateCodeUnit& unit);
std::int64_t functionBlockId(const qi::IntermediateCodeUnit& unit, const std::string& functionName);

using NameMap = std::unordered_map<std::string, std::string>;

Instructions expandCall(qi::IntermediateCodeUnit& unit, const Instructions& instructions, std::int64_t freshBlockId,
                        std::int64_t callerBlockId, std::int64_t callerDepth, const inlinePlan& plan);
const qi::Address* renameAddress(qi::IntermediateCodeUnit& unit, const qi::Address* operand,
                                 const NameMap& addresses, const NameMap& labels, std::int64_t callerDepth);

}  // namespace holvet::inlining
