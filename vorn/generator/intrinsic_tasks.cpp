// The task intrinsics: a yield that hands the carrier on and then delivers the scope's events, the
// cancellation test, and the deadline of the block's task scope with its test.
#include "ostel/platform/runtime.h"
#include "vorn/generator/intrinsics.h"

namespace vorn::generator {

using ostel::platform::RuntimeFunction;

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicYield) {
  (void)type;
  (void)arguments;
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TaskYield), {}, nullptr, use->Index());
  g.emitTaskCancellationDelivery(block, use->Index());
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTaskCancelled) {
  (void)type;
  (void)arguments;
  g.restoreExpressionResult(
      g.runtimeCallResult(block, runtimeId(RuntimeFunction::TaskCancelled), {}, use->DataType(), use->Index()));
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicScopeDeadline) {
  (void)type;
  const std::int64_t token = use->Index();
  const qi::Address* budget = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 0), g.builtIn("int64"), token);
  const qi::Address* scope = g.heldTaskScopeAddress(block, token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TaskScopeDeadline), {scope, budget}, nullptr, token);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicScopeTimedOut) {
  (void)type;
  (void)arguments;
  const std::int64_t token = use->Index();
  const qi::Address* result = g.newTemporary(block, use->DataType());
  g.intermediateCode->AppendTemporaryAddress(block->Id(), result);
  const qi::Address* scope = g.heldTaskScopeAddress(block, token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TaskScopeTimedOut), {scope}, result, token);
  g.restoreExpressionResult(result);
}

}  // namespace vorn::generator
