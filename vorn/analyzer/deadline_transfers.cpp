// Typed file transfers under a deadline: a concurrent block armed with ScopeDeadline cancels its
// tasks at their next suspension point, but a file transfer is plain blocking input and output,
// so the deadline cannot cut it short. Every transfer that can happen below such a block is
// warned about: a scheduled task or a called function that transfers, or a verb called there.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/intrinsic.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
namespace ts = ostel::typesystem;

namespace {

bool SubtreeArmsScopeDeadline(ast::Node* node) {
  bool armed = false;
  walkSubtree(node, [&](ast::Node* visited) {
    if (armed) return false;
    if (visited->Kind() == NodeKind::IdentifierUse) {
      const auto* type = routineTypeOf(static_cast<ast::IdentifierUse*>(visited)->Declaration());
      if (type != nullptr && type->IntrinsicKind() == ts::IntrinsicKind::ScopeDeadline) armed = true;
    }
    return !armed;
  });
  return armed;
}

}  // namespace

bool staticAnalysis::functionPerformsFileTransfer(ast::IdentifierUse* use) const {
  auto callee = calleeDeclaration(use);
  if (!callee) return false;
  auto found = sharedEffectSummaries.find(*callee);
  return found != sharedEffectSummaries.end() && found->second.performsFileTransfer;
}

void staticAnalysis::warnFileTransferSites(ast::Node* block) {
  walkSubtree(block, [&](ast::Node* node) {
    if (node->Kind() == NodeKind::ScheduleStatement) {
      ast::IdentifierUse* task = static_cast<ast::ScheduleStatement*>(node)->Task();
      if (task != nullptr && task->Declaration() != nullptr && functionPerformsFileTransfer(task)) {
        appendWarning(5423, task->Index(), {task->Declaration()->IdentifierName()});
      }
      return true;
    }
    if (node->Kind() != NodeKind::IdentifierUse) return true;
    auto* use = static_cast<ast::IdentifierUse*>(node);
    ast::Declaration* declaration = use->Declaration();
    if (declaration == nullptr) return false;
    if (routineTypeOf(declaration) == nullptr) return true;
    if (declaration->Kind() == NodeKind::FunctionDeclaration) {
      if (functionPerformsFileTransfer(use)) appendWarning(5423, use->Index(), {declaration->IdentifierName()});
    } else if (filesUnitTransferUse(use->CurrentBlock(), use->IdentifierName())) {
      appendWarning(5423, use->Index(), {use->IdentifierName()});
    }
    return true;
  });
}

void staticAnalysis::warnFileTransfersUnderDeadline(ast::Node* body) {
  // A site below two armed blocks is reported by both at the same token, which the unit's
  // handler keeps once.
  walkSubtree(body, [&](ast::Node* node) {
    if (node->Kind() == NodeKind::CompoundStatement && static_cast<ast::CompoundStatement*>(node)->IsConcurrent() &&
        SubtreeArmsScopeDeadline(node)) {
      warnFileTransferSites(node);
    }
    return true;
  });
}

}  // namespace vorn::analyzer
