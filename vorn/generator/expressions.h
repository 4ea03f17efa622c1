// The plain records and functions of the expression lowerings: case dispatch intervals and their
// clustering, the state of a selection chain walk, selection bases and projection merges, and the
// questions a call asks about its callee.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"
#include "quarvel/intermediate/code.h"
#include "vorn/ast/ast.h"

namespace vorn::generator {

// The number a callRuntime instruction names the routine by.
constexpr std::int64_t runtimeId(ostel::platform::RuntimeFunction function) {
  return static_cast<std::int64_t>(function);
}

// The quarvel operation of a scalar arithmetic operator; an internal error for another.
quarvel::intermediate::Operation plainOperation(ast::ArithmeticOperator op);

// One interval of case labels that lead to one element: its values, the expressions they come
// from, and the element's position.
struct caseDispatchInterval {
  std::int64_t low = 0;
  std::int64_t high = 0;
  ast::Expression* lowExpr = nullptr;
  ast::Expression* highExpr = nullptr;
  std::size_t element = 0;
};

enum class caseDispatchClusterKind : std::int32_t { Single = 0, Table = 1 };

struct caseDispatchCluster {
  caseDispatchClusterKind kind = caseDispatchClusterKind::Single;
  std::vector<caseDispatchInterval> intervals;
};

// Groups sorted, merged intervals into jump-table clusters (at least two intervals covering more
// than three values, at most 512 values wide and at least 40 per cent dense) and single intervals.
std::vector<caseDispatchCluster> formCaseDispatchClusters(const std::vector<caseDispatchInterval>& intervals);

// Where a selection chain stands: the base operand and how it is reached.
struct selectionChainState {
  const quarvel::intermediate::Address* base = nullptr;
  quarvel::intermediate::MemoryModifier modifier = quarvel::intermediate::MemoryModifier::Value;
};

// The identifier use at the root of a selection chain, the modifier to apply to it and its depth
// difference; 11023 for another root kind, 11024 for a name without declaration.
struct selectionBase {
  ast::IdentifierUse* use = nullptr;
  quarvel::intermediate::MemoryModifier modifier = quarvel::intermediate::MemoryModifier::Value;
  std::int64_t depthDifference = 0;
};
selectionBase resolveSelectionBase(ast::Expression* expression, std::int64_t depth);


// Whether a call of the callee may suspend: its declaration's stamp when it has a symbol, else
// the function type's.
bool calleeMaySuspend(ast::Declaration* callee, const ostel::typesystem::TypeDescriptor* functionType);
// Whether the type is a pointer to the parameter type.
bool forwardedConstantAddressTypeMatches(const ostel::typesystem::TypeDescriptor* type,
                                         const ostel::typesystem::TypeDescriptor* parameterType);

}  // namespace vorn::generator
