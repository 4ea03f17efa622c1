// Loop safepoints: in a unit that declares tasks or generators, every 1024th pass through a loop
// body gives the task runtime a chance to hand the carrier on and delivers the scope's events.
// Units without them need nothing, so their loops plant nothing; nor does a loop inside a
// synchronized mark, whose cells must not change hands.
#include "ostel/platform/runtime.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/walks.h"

namespace vorn::generator {

namespace {

constexpr std::int64_t kTaskSafepoint = runtimeId(ostel::platform::RuntimeFunction::TaskSafepoint);
constexpr std::int64_t kSafepointPasses = 1024;

}  // namespace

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

void generator::emitTaskLoopSafepoint(ast::Block* block, std::int64_t tokenIndex) {
  if (!openMarks.empty() || !unitDeclaresCoroutines()) return;
  const ostel::typesystem::TypeDescriptor* int64 = builtIn("int64");
  // The counter is read before its first write, so it starts at the activation's zero.
  const qi::Address* counter = forInHiddenVariable(block, int64);
  const qi::Address* passes = forInHiddenLoad(block, counter, int64, tokenIndex);
  const qi::Address* one = copyIntegerLiteralToTemporary(block, int64, 1, tokenIndex);
  const qi::Address* sum = heldArithmeticTemporary(block, qi::Operation::Add, passes, one, int64, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, sum, nullptr, counter, tokenIndex);
  const qi::Address* limit = copyIntegerLiteralToTemporary(block, int64, kSafepointPasses, tokenIndex);
  const qi::Address* below = heldInstruction(block, qi::Operation::Less, sum, limit,
                                             newTemporary(block, builtIn("bool")), {}, tokenIndex);
  const std::string done = block->UniqueName(U'l');
  jumpOnTest(qi::Operation::JumpEqual, below, done, tokenIndex);
  const qi::Address* zero = copyIntegerLiteralToTemporary(block, int64, 0, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::StoreVariable, zero, nullptr, counter, tokenIndex);
  emitRuntimeCall(block, kTaskSafepoint, {}, nullptr, tokenIndex);
  emitTaskCancellationDelivery(block, tokenIndex);
  branchTargetAt(done, tokenIndex);
}

}  // namespace vorn::generator
