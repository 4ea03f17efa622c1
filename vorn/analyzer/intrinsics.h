// The argument rules of the intrinsic functions: one row per intrinsic kind, built once before
// any unit is analyzed and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostel/typesystem/intrinsic.h"

namespace vorn::ast {
class Block;
class IdentifierUse;
}  // namespace vorn::ast

namespace vorn::analyzer {

class staticAnalysis;

// Types the call's arguments, stamps its result type and refuses bad operands.
using intrinsicCheck = void (*)(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);

struct intrinsicRule {
  // Per operand position: 0 a value, 1 a type or a value.
  std::vector<std::int32_t> operands;
  // How many trailing operands a call may leave out.
  std::int32_t optional = 0;
  intrinsicCheck check = nullptr;
};

// Indexed by the kind's value; the row of "none" stays empty.
using intrinsicRuleTable = std::array<std::optional<intrinsicRule>, ostel::typesystem::kIntrinsicKindCount>;

// The rows of every intrinsic kind.
intrinsicRuleTable BuildIntrinsicRules();
// Internal error 5221 naming the first kind of 1 to 53 without a row or without a check routine.
void CheckIntrinsicRules(const intrinsicRuleTable& rules);
// The table, built and checked on first use.
const intrinsicRuleTable& intrinsicRules();
// The kinds whose check routines accept device-placed tensors themselves.
bool intrinsicIsDeviceAware(ostel::typesystem::IntrinsicKind kind);
// The check routines of the tape and tensor rows (tracked_values.cpp, tensor_intrinsics.cpp).
void checkIntrinsicTapeBackwardArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTapeGradientArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorDotArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorTransposeArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicSpreadArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicSliceSpreadArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorGatherArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorReshapeArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorConv2dArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorPoolArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorBatchNormArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorChannelStatArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicTensorChannelScaleArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicSumArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicWideningProductArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicToDeviceArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
void checkIntrinsicToHostArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name);
// Whether the block's body schedules a task anywhere (nested routines do not count).
bool blockStartsTasks(ast::Block* block);

}  // namespace vorn::analyzer
