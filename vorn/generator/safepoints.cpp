// Loop safepoints: in a unit that declares tasks or generators, every pass through a loop body
// gives the task runtime a chance to switch or to deliver a cancellation. Units without them need
// nothing, so their loops plant nothing.
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/walks.h"

namespace vorn::generator {

bool generator::unitDeclaresCoroutines() {
  if (safepointSubject == 0) {
    safepointSubject = -1;
    auto search = [&](ast::Node* root) {
      walkSubtree<false>(root, [&](ast::Node* node) {
        auto* function = ast::AsFunctionDeclaration(node);
        if (function != nullptr && (function->IsTaskDeclaration() || function->IsGeneratorDeclaration())) {
          safepointSubject = 1;
        }
        return safepointSubject > 0;
      });
    };
    // The refusal pass has met the rest of the tree already.
    if (safepointRootsKnown) {
      for (ast::Node* root : safepointRoots) {
        if (safepointSubject < 0) search(root);
      }
    } else {
      search(abstractSyntax);
    }
    safepointRoots = {};
  }
  return safepointSubject > 0;
}

void generator::emitTaskLoopSafepoint(ast::Block*, std::int64_t tokenIndex) {
  if (!unitDeclaresCoroutines()) return;
  // The safepoint's counter, runtime call and cancellation delivery come with the task lowering.
  stop(tokenIndex, "loop safepoints of units with tasks or generators");
}

}  // namespace vorn::generator
