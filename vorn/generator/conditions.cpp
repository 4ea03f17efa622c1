// Jumps on conditions without computing a value first: short-circuit branching on and, or and
// not, and the dispatch of a case statement through a balanced tree of tests and jump tables.
#include <algorithm>

#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::TypeDescriptor;

namespace {

// The widest span of values one jump table covers, and the density below which a table stops
// growing (per cent of the span that labels cover).
constexpr std::uint64_t kTableSpan = 512;
constexpr std::uint64_t kTableDensity = 40;

// Subtracting as unsigned 64-bit values counts intervals with negative bounds correctly and avoids
// signed overflow: -2..3 gives 6.
std::uint64_t width(const caseDispatchInterval& interval) {
  return static_cast<std::uint64_t>(interval.high) - static_cast<std::uint64_t>(interval.low) + 1;
}

}  // namespace

// Walks the intervals from the left and lets each cluster grow as far as the limits allow. The
// input has to be sorted by low and free of overlaps, because spans run from the first low to the
// current high. Every interval lands in exactly one cluster and the order is kept, which the tree
// relies on to pick its pivots. An empty input gives no clusters.
std::vector<caseDispatchCluster> formCaseDispatchClusters(const std::vector<caseDispatchInterval>& intervals) {
  std::vector<caseDispatchCluster> clusters;
  std::size_t i = 0;
  while (i < intervals.size()) {
    std::uint64_t covered = width(intervals[i]);
    std::size_t end = i + 1;
    // The run ends at the first interval that breaks a limit; later intervals that might raise the
    // density again are not looked at.
    for (std::size_t j = i + 1; j < intervals.size(); ++j) {
      const std::uint64_t span =
          static_cast<std::uint64_t>(intervals[j].high) - static_cast<std::uint64_t>(intervals[i].low) + 1;
      // The span counts both ends: from 0, a high of 511 makes 512 and still fits, while 512 makes
      // 513 and stops the run. Testing this first also keeps the products in the density test
      // small.
      if (span > kTableSpan) break;
      // Multiplying both sides avoids a division that would round. Labels 0 and 5 cover 2 of 6
      // values, and 200 < 240 ends the run; labels 0 and 2 cover 2 of 3, and 200 against 120 goes
      // on.
      if ((covered + width(intervals[j])) * 100 < span * kTableDensity) break;
      covered += width(intervals[j]);
      end = j + 1;
    }
    // A table needs at least two intervals and four covered values. One wide range such as 0..300
    // therefore stays single, since two comparisons decide it without any table.
    if (end - i >= 2 && covered > 3) {
      clusters.push_back({caseDispatchClusterKind::Table, {intervals.begin() + i, intervals.begin() + end}});
      i = end;
    } else {
      // Only the first interval is given up here, not the whole run, so the next round starts one
      // further on and may still find a table among the rest.
      clusters.push_back({caseDispatchClusterKind::Single, {intervals[i]}});
      ++i;
    }
  }
  return clusters;
}

// Places the label at the current end of the instruction stream, so jumps to it continue with
// whatever is appended next.
void generator::appendConditionBranchTarget(ast::Expression* expression, const std::string& label) {
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(label),
                                      expression->Index());
}

// Emits code that jumps to the label when the condition's value equals jumpWhenTrue and otherwise
// falls through to the next instruction. Operands are visited left to right, and the right one is
// reached only when the left has not decided the outcome.
void generator::branchOnCondition(ast::Expression* condition, bool jumpWhenTrue, const std::string& label) {
  // Each and, or and not over booleans splits into branches on its operands; the nesting is the
  // source's, bounded by the parser's depth limit.
  ast::Block* block = blockOf(condition);
  if (condition->Kind() == ast::NodeKind::LogicalOperation) {
    auto* logical = static_cast<ast::LogicalOperation*>(condition);
    const bool conjunction = logical->Operator() == ast::LogicalOperator::And;
    if (conjunction || logical->Operator() == ast::LogicalOperator::Or) {
      // and jumping when true, or jumping when false: the left operand alone may decide to go on.
      if (conjunction == jumpWhenTrue) {
        // For "a and b" jumping when true to L: a false jumps to skip, b true jumps to L, and skip
        // is placed right after, so both failures fall through. "a or b" jumping when false is the
        // mirror image.
        const std::string skip = block->UniqueName(U'l');
        branchOnCondition(logical->Left(), !jumpWhenTrue, skip);
        branchOnCondition(logical->Right(), jumpWhenTrue, label);
        appendConditionBranchTarget(condition, skip);
      } else {
        // Here either operand alone is enough to take the jump: one false operand of an and, or
        // one true operand of an or. Both go straight to the caller's label and no skip label is
        // needed.
        branchOnCondition(logical->Left(), jumpWhenTrue, label);
        branchOnCondition(logical->Right(), jumpWhenTrue, label);
      }
      return;
    }
  }
  if (condition->Kind() == ast::NodeKind::UnaryLogicalOperation &&
      static_cast<ast::UnaryLogicalOperation*>(condition)->Operator() == ast::LogicalOperator::Not) {
    // A not emits no instruction of its own; it only flips the sense of the jump, so a double not
    // cancels out.
    branchOnCondition(static_cast<ast::UnaryLogicalOperation*>(condition)->Operand(), !jumpWhenTrue, label);
    return;
  }
  // Any other condition is evaluated as a value first; the conditional jump then tests the result
  // that the visit left behind, so nothing may be emitted between these two calls.
  condition->Accept(*this);
  jumpConditional(jumpWhenTrue, label, condition->Index());
}

// Returns false before any instruction has been appended, so the caller can still dispatch in
// another way. After true, the stream ends at the label for "no match", and whatever the caller
// appends next runs when no label fits. The caller places elementLabels itself; they are indexed
// by the element's position in the statement.
bool generator::lowerCaseDispatchTree(ast::Block* block, ast::CaseStatement* statement,
                                      const TypeDescriptor* selectorType, const qi::Address* selector,
                                      const std::vector<std::string>& elementLabels) {
  if (!selectorType->IsOrdinal() || selectorType->IsBitset()) return false;
  const auto [primitive, found] = ts::OrdinalArithmeticPrimitive(selectorType);
  if (!found) return false;
  // Bounds are stored as signed 64-bit values whatever the selector's type. An unsigned label of
  // 2^63 is held as a negative number and would sort first without this flag.
  const bool unsignedOrder = builtInPrimitive(primitive)->IsUnsigned();
  std::vector<caseDispatchInterval> intervals;
  const auto elements = statement->Elements();
  for (std::size_t e = 0; e < elements.size(); ++e) {
    for (const ast::CaseLabel& label : elements[e]->Labels()) {
      // A single label without known bounds turns down the whole statement, as it could neither be
      // sorted nor checked for overlap.
      if (!label.BoundsKnown) return false;
      // A label with one value has no High expression, so Low serves as both ends.
      ast::Expression* high = label.High != nullptr ? label.High : label.Low;
      intervals.push_back({label.LowValue, label.HighValue, label.Low, high, e});
    }
  }
  // Counted before merging: 1, 2, 3 of one element and 5 of another are four labels and pass,
  // although two intervals remain.
  if (intervals.size() <= 3) return false;
  auto less = [unsignedOrder](std::int64_t a, std::int64_t b) {
    return unsignedOrder ? static_cast<std::uint64_t>(a) < static_cast<std::uint64_t>(b) : a < b;
  };
  // Sorting by low lets one pass over neighbours find both overlaps and adjacent labels.
  std::stable_sort(intervals.begin(), intervals.end(),
                   [&](const caseDispatchInterval& a, const caseDispatchInterval& b) { return less(a.low, b.low); });
  std::vector<caseDispatchInterval> merged{intervals.front()};
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    caseDispatchInterval& previous = merged.back();
    const caseDispatchInterval& next = intervals[i];
    // Overlapping or duplicate labels are declined, because a search by order could not tell which
    // element comes first in the source. The last merged interval holds the greatest high so far,
    // so comparing with it alone is enough.
    if (!less(previous.high, next.low)) return false;
    if (next.element == previous.element &&
        static_cast<std::uint64_t>(previous.high) + 1 == static_cast<std::uint64_t>(next.low)) {
      // The expression moves along with the number, since the emitted comparisons evaluate the
      // expression while clustering uses the number.
      previous.high = next.high;
      previous.highExpr = next.highExpr;
      continue;
    }
    merged.push_back(next);
  }
  const std::vector<caseDispatchCluster> clusters = formCaseDispatchClusters(merged);
  const std::string noMatch = block->UniqueName(U'l');
  emitCaseDispatchTreeNode(block, statement, selectorType, selector, elementLabels, clusters, noMatch);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(noMatch),
                                      statement->Index());
  return true;
}

// Larger lists are split at a pivot; one or two clusters form a leaf whose tests run in order.
// Each leaf ends with a jump to noMatch, so control does not run on from one half into the other.
void generator::emitCaseDispatchTreeNode(ast::Block* block, ast::CaseStatement* statement,
                                         const TypeDescriptor* selectorType, const qi::Address* selector,
                                         const std::vector<std::string>& elementLabels,
                                         const std::vector<caseDispatchCluster>& clusters, const std::string& noMatch) {
  // Each level halves the clusters, so the depth grows with the logarithm of the label count.
  auto value = [&](ast::Expression* expression) {
    expression->Accept(*this);
    return loadExpressionResult();
  };
  if (clusters.size() > 2) {
    // The pivot is the greatest value of the lower half. With five clusters half is 2, so a
    // selector at or below the second cluster's high goes to the first two, and the rest go to the
    // last three.
    const std::size_t half = clusters.size() / 2;
    const caseDispatchInterval& pivot = clusters[half - 1].intervals.back();
    const std::string lower = block->UniqueName(U'l');
    ordinalLoopComparison(block, 0, selector, value(pivot.highExpr), selectorType, pivot.highExpr->Index());
    jumpConditional(true, lower, pivot.highExpr->Index());
    // The upper half follows the conditional jump directly and is reached by falling through; the
    // lower half needs the label.
    emitCaseDispatchTreeNode(block, statement, selectorType, selector, elementLabels,
                             {clusters.begin() + static_cast<std::ptrdiff_t>(half), clusters.end()}, noMatch);
    appendConditionBranchTarget(pivot.highExpr, lower);
    emitCaseDispatchTreeNode(block, statement, selectorType, selector, elementLabels,
                             {clusters.begin(), clusters.begin() + static_cast<std::ptrdiff_t>(half)}, noMatch);
    return;
  }
  for (const caseDispatchCluster& cluster : clusters) {
    if (cluster.kind == caseDispatchClusterKind::Table) {
      emitCaseDispatchTableCluster(block, statement, selectorType, selector, elementLabels, cluster.intervals, noMatch);
      continue;
    }
    const caseDispatchInterval& interval = cluster.intervals.front();
    const std::string& target = elementLabels.at(interval.element);
    const std::int64_t token = interval.lowExpr->Index();
    if (interval.low == interval.high) {
      ordinalLoopEquality(block, selector, value(interval.lowExpr), selectorType, token);
      jumpConditional(true, target, token);
      continue;
    }
    // For 5..10 a selector of 4 fails the first test and skips; 12 passes it, fails the second and
    // falls through to the same place. Either way the leaf's next cluster is tried.
    const std::string skip = block->UniqueName(U'l');
    ordinalLoopComparison(block, 0, value(interval.lowExpr), selector, selectorType, token);
    jumpConditional(false, skip, token);
    ordinalLoopComparison(block, 0, selector, value(interval.highExpr), selectorType, interval.highExpr->Index());
    jumpConditional(true, target, interval.highExpr->Index());
    appendConditionBranchTarget(interval.lowExpr, skip);
  }
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(noMatch), statement->Index());
}

// Two range tests guard an indexed jump. A selector outside the cluster's range goes on to the
// leaf's next cluster. One in a gap inside the range goes straight to noMatch, since the clusters
// are sorted and disjoint and no other cluster could hold it.
void generator::emitCaseDispatchTableCluster(ast::Block* block, ast::CaseStatement*, const TypeDescriptor* selectorType,
                                             const qi::Address* selector, const std::vector<std::string>& elementLabels,
                                             const std::vector<caseDispatchInterval>& intervals,
                                             const std::string& noMatch) {
  const caseDispatchInterval& first = intervals.front();
  const caseDispatchInterval& last = intervals.back();
  const std::int64_t token = first.lowExpr->Index();
  auto value = [&](ast::Expression* expression) {
    expression->Accept(*this);
    return loadExpressionResult();
  };
  const std::string skip = block->UniqueName(U'l');
  // Both tests have to come before the subtraction: only then is the offset known to lie within
  // the table's targets.
  ordinalLoopComparison(block, 0, value(first.lowExpr), selector, selectorType, token);
  jumpConditional(false, skip, token);
  ordinalLoopComparison(block, 0, selector, value(last.highExpr), selectorType, token);
  jumpConditional(false, skip, token);
  const TypeDescriptor* arithmetic = ordinalLoopArithmeticType(selectorType);
  const qi::Address* at = castUnlessOfType(block, selector, arithmetic, token);
  const qi::Address* low = castUnlessOfType(block, value(first.lowExpr), arithmetic, token);
  const qi::Address* offset = heldArithmeticTemporary(block, qi::Operation::Subtract, at, low, arithmetic, token);
  offset = castUnlessOfType(block, offset, builtIn("uint64"), token);
  const std::uint64_t base = static_cast<std::uint64_t>(first.low);
  // One entry per value from the first low to the last high, at most kTableSpan of them. All start
  // as noMatch, so the values between labels need no further handling.
  std::vector<std::string> targets(static_cast<std::uint64_t>(last.high) - base + 1, noMatch);
  for (const caseDispatchInterval& interval : intervals) {
    // Indexes are taken relative to base in unsigned arithmetic, which also works below zero: with
    // a first low of -2, the label 0 gets index 2.
    for (std::uint64_t v = static_cast<std::uint64_t>(interval.low) - base;
         v <= static_cast<std::uint64_t>(interval.high) - base; ++v) {
      targets[v] = elementLabels.at(interval.element);
    }
  }
  qi::Instruction* table =
      qi::NewInstruction(arena, qi::Operation::JumpTable, offset, nullptr, nullptr, token);
  // The table's own name comes first, so the target for offset v is at InternalLabels[v + 1].
  table->InternalLabels.push_back(block->UniqueName(U'l'));
  table->InternalLabels.insert(table->InternalLabels.end(), targets.begin(), targets.end());
  intermediateCode->AppendExistingInstruction(table);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(skip), token);
}

}  // namespace vorn::generator
