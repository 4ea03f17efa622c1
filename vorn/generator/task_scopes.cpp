// The exits of a task scope: the drain and settlement that no path out of a block with a scope
// skips, the consumption of a child's failure after a concurrent compound, and the delivery of the
// scope events (a cancellation, a child failure) at the points where an activation may have been
// suspended.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::TypeDescriptor;

namespace {

constexpr std::int64_t kScopeRecordWords = 8;
constexpr std::int64_t kTaskScopeDrain = runtimeId(RuntimeFunction::TaskScopeDrain);
constexpr std::int64_t kTaskScopeCancel = runtimeId(RuntimeFunction::TaskScopeCancel);
constexpr std::int64_t kTaskScopeSettle = runtimeId(RuntimeFunction::TaskScopeSettle);
constexpr std::int64_t kTaskScopeTake = runtimeId(RuntimeFunction::TaskScopeTake);
constexpr std::int64_t kTaskScopeTakeError = runtimeId(RuntimeFunction::TaskScopeTakeError);
constexpr std::int64_t kFailureTraceHop = runtimeId(RuntimeFunction::FailureTraceHop);
// The event a take answers when a child failed: the ordinary exit, which consumes the failure.
constexpr std::int32_t kChildFailedEvent = 2;

}  // namespace

bool generator::blockForwardsChildFailure(ast::Block* block) const {
  if (block->IsRootBlock() || block->Function() == nullptr || !block->Function()->Symbol()) return false;
  const auto* type = asFunctionType(block->Function()->Symbol()->DataType());
  return type != nullptr && type->IsFallible();
}

bool generator::activationTakesScopeEvents(ast::Block* block) const {
  if (taskScopeSlots.count(block->Id()) != 0) return true;
  if (block->IsRootBlock() || block->Function() == nullptr) return false;
  return block->Function()->IsTaskDeclaration() || block->Function()->IsGeneratorDeclaration();
}

void generator::emitTaskScopeDrain(ast::Block* block, std::int64_t tokenIndex, bool cancel) {
  if (taskScopeSlots.count(block->Id()) == 0) return;
  if (cancel) emitRuntimeCall(block, kTaskScopeCancel, {heldTaskScopeAddress(block, tokenIndex)}, nullptr, tokenIndex);
  emitRuntimeCall(block, kTaskScopeDrain, {heldTaskScopeAddress(block, tokenIndex)}, nullptr, tokenIndex);
  emitRuntimeCall(block, kTaskScopeSettle, {heldTaskScopeAddress(block, tokenIndex)}, nullptr, tokenIndex);
}

void generator::emitTaskScopeConsumption(ast::Block* block, ast::CompoundStatement* compound, std::int64_t tokenIndex,
                                         bool leaving) {
  if (taskScopeSlots.count(block->Id()) == 0 || compound == nullptr) return;
  const ast::ConsumptionKind form = compound->FailConsumption();
  if (form == ast::ConsumptionKind::ConsumptionContinue) {
    emitRuntimeCall(block, kTaskScopeTakeError, {heldTaskScopeAddress(block, tokenIndex)}, nullptr, tokenIndex);
    return;
  }
  const bool handled = form == ast::ConsumptionKind::ConsumptionHandler;
  const bool forwarded = form == ast::ConsumptionKind::ConsumptionNone && blockForwardsChildFailure(block);
  if (!handled && !forwarded) return;
  const TypeDescriptor* int32 = builtIn("int32");
  const qi::Address* word =
      runtimeCallResult(block, kTaskScopeTakeError, {heldTaskScopeAddress(block, tokenIndex)}, int32, tokenIndex);
  const std::string skip = block->UniqueName(U'l');
  const qi::Address* zero = heldLiteralTemporary(block, int32, qi::Value(std::int64_t{0}), tokenIndex);
  const qi::Address* none =
      heldInstruction(block, qi::Operation::Equal, word, zero, newTemporary(block, builtIn("bool")), {}, tokenIndex);
  jumpOnTest(qi::Operation::JumpEqual, none, skip, tokenIndex);
  if (handled) {
    emitOnFailHandler(block, word, compound->FailBinding(), compound->FailHandler(), tokenIndex);
  } else {
    emitFailureTraceRecord(block, kFailureTraceHop, tokenIndex);
    const qi::Address* slot = failureChannelSlotAddress(block);
    if (slot == nullptr) RaiseInternalError(kExpectedIntermediateCodeSymbol, blockLeaveLabel(block));
    intermediateCode->AppendInstruction(qi::Operation::StoreVariable, word, nullptr, slot, tokenIndex);
    if (leaving) {
      emitDeferredStatements(block, true, tokenIndex);
      jumpTo(blockLeaveLabel(block), tokenIndex);
    }
  }
  branchTargetAt(skip, tokenIndex);
}

void generator::emitTaskCancellationDelivery(ast::Block* block, std::int64_t tokenIndex) {
  // Deferred code runs to its end: the routine is being left already, and an exit from inside it
  // would lower the deferred statements once more, inside themselves.
  if (!activationTakesScopeEvents(block) || loweringDeferredStatements > 0) return;
  const qi::Address* scope = taskScopeSlots.count(block->Id()) != 0 ? heldTaskScopeAddress(block, tokenIndex)
                                                                   : emitMaterializedIntegerLiteral(block, 0, tokenIndex);
  const TypeDescriptor* int32 = builtIn("int32");
  const TypeDescriptor* boolean = builtIn("bool");
  const qi::Address* event = runtimeCallResult(block, kTaskScopeTake, {scope}, int32, tokenIndex);
  const std::string leave = blockLeaveLabel(block);
  const std::string next = block->UniqueName(U'l');
  const std::string failed = block->UniqueName(U'l');
  auto jumpWhenEvent = [&](std::int64_t code, const std::string& label) {
    const qi::Address* literal = heldLiteralTemporary(block, int32, qi::Value(code), tokenIndex);
    const qi::Address* equal =
        heldInstruction(block, qi::Operation::Equal, event, literal, newTemporary(block, boolean), {}, tokenIndex);
    jumpOnTest(qi::Operation::JumpEqual, equal, label, tokenIndex);
  };
  jumpWhenEvent(0, next);
  jumpWhenEvent(kChildFailedEvent, failed);
  // Cancelled: the cancelling exit, which drains with a cancel and consumes nothing.
  emitDeferredStatements(block, true, tokenIndex);
  jumpTo(leave, tokenIndex);
  branchTargetAt(failed, tokenIndex);
  if (!concurrentBlocks.empty()) {
    // A child of the concurrent compound being generated failed: what a leave out of the compound
    // would unwind is unwound, and its end drains, settles and consumes the failure, so a handled
    // failure goes on after the compound whatever point the owner stood at.
    const concurrentBlock& current = concurrentBlocks.back();
    emitOpenMarkReleases(block, current.openMarkCount, tokenIndex);
    emitOpenStreamCloses(block, current.openStreamCount, tokenIndex);
    for (std::size_t i = openScopes.size(); i > current.openScopeCount; --i) {
      const openScope& open = openScopes[i - 1];
      emitScopeDrain(open.scope, open.headName, open.block, tokenIndex);
    }
    jumpTo(current.endLabel, tokenIndex);
  } else {
    emitDeferredStatements(block, false, tokenIndex);
    jumpTo(leave, tokenIndex);
  }
  branchTargetAt(next, tokenIndex);
}

bool generator::subtreeSuspends(ast::Node* node, bool top) {
  if (node == nullptr) return false;
  std::vector<std::pair<ast::Node*, bool>> pending{{node, top}};
  std::vector<ast::Node*> children;
  while (!pending.empty()) {
    auto [at, isTop] = pending.back();
    pending.pop_back();
    if (at == nullptr) continue;
    if (!isTop) {
      const ast::NodeCategory family = at->Family();
      if (family == ast::NodeCategory::Block || family == ast::NodeCategory::Statement ||
          family == ast::NodeCategory::Declaration) {
        continue;
      }
    }
    if (auto* use = asIdentifierUse(at);
        use != nullptr && Any(use->IdentifierKind() & (ast::IdentifierKind::Signature | ast::IdentifierKind::Function |
                                                       ast::IdentifierKind::Procedure))) {
      // Imported functions park too: any callee with a function type is asked.
      if (auto* callee = asSignatureDeclaration(use->Declaration())) {
        const auto* type = asFunctionType(callee->DataType());
        if (type != nullptr && (type->MayPark() || calleeMaySuspend(callee, type))) return true;
      }
    }
    children.clear();
    at->AppendChildren(children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, false});
  }
  return false;
}

}  // namespace vorn::generator
