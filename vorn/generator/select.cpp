// The select statement: rounds over the arms' handles until one has an element ready (its body
// runs once), every stream has finished, or the time-out passes; between rounds that find nothing
// ready it polls the arms' failures, tests the deadline and yields.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::TypeDescriptor;

namespace {

constexpr std::int64_t kSelectRound = runtimeId(RuntimeFunction::SelectRound);
constexpr std::int64_t kNowMillis = runtimeId(RuntimeFunction::TaskNowMillis);
constexpr std::int64_t kYield = runtimeId(RuntimeFunction::TaskYield);
constexpr std::int64_t kGeneratorChannel = runtimeId(RuntimeFunction::GeneratorChannel);
// A round answers with the index of a ready arm, 0 to n - 1, or with one of these two values. Both
// are negative, so neither can be mistaken for an arm.
constexpr std::int64_t kAllFinished = -1;
constexpr std::int64_t kNoneReady = -2;
// The longest time-out kept: now + 2^62 neither wraps nor trips an overflow guard.
constexpr std::int64_t kLongestTimeOut = std::int64_t{1} << 62;

}  // namespace

// Emits code that brings a time-out to int64 and caps it at kLongestTimeOut. Integers under eight
// bytes cannot reach the cap and are simply cast, as are non-integral types. There is no lower
// cap: a negative time-out passes through and gives a deadline that is already over.
const qi::Address* generator::clampedTimeOut(ast::Block* block, const qi::Address* value, std::int64_t tokenIndex) {
  const TypeDescriptor* type = value->DataType;
  if (type->Size() < 8 || !type->IsIntegral()) return castUnlessOfType(block, value, builtIn("int64"), tokenIndex);
  // Two paths meet at the label below, one with the original value and one with the cap. A
  // variable carries whichever applies across the join, and it is loaded again afterwards.
  const qi::Address* held = forInHiddenVariable(block, type);
  appendProjectedStoreInstruction(held, qi::MemoryModifier::Value, nullptr, value, nullptr, tokenIndex,
                                  qi::Operation::StoreVariable);
  // The cap is built with the operand's signedness and compared in its type, before any cast. A
  // uint64 of 2^63 therefore counts as too large and becomes 2^62; cast first, it would turn
  // negative and slip under the cap.
  const qi::Value limit = type->IsSigned() ? qi::Value(kLongestTimeOut) : qi::Value(static_cast<std::uint64_t>(kLongestTimeOut));
  const qi::Address* longest = heldLiteralTemporary(block, type, limit, tokenIndex);
  const qi::Address* within =
      heldInstruction(block, qi::Operation::LessEqual, value, longest, newTemporary(block, builtIn("bool")), {}, tokenIndex);
  const std::string kept = block->UniqueName(U'l');
  jumpOnTest(qi::Operation::JumpEqual, within, kept, tokenIndex);
  appendProjectedStoreInstruction(held, qi::MemoryModifier::Value, nullptr, longest, nullptr, tokenIndex,
                                  qi::Operation::StoreVariable);
  branchTargetAt(kept, tokenIndex);
  return castUnlessOfType(block, forInHiddenLoad(block, held, type, tokenIndex), builtIn("int64"), tokenIndex);
}

// Emits, in this order, the set-up of words and deadline, the round with its dispatch, one section
// per arm, the failure section if the statement consumes failures, the time-out section and the
// end label. Each section ends in a jump, except the time-out, which runs on into the end.
void generator::VisitSelectStatement(ast::SelectStatement* statement) {
  ast::Block* block = blockOf(statement);
  const std::int64_t token = statement->Index();
  const TypeDescriptor* int64 = builtIn("int64");
  const TypeDescriptor* int32 = builtIn("int32");
  const TypeDescriptor* boolean = builtIn("bool");
  struct arm {
    const qi::Address* stream = nullptr;
    const ts::StreamTypeDescriptor* type = nullptr;
    const qi::Address* binding = nullptr;
    ast::Statement* body = nullptr;
  };
  std::vector<arm> arms;
  for (const ast::SelectArm& written : statement->Arms()) {
    const ts::StreamTypeDescriptor* type =
        written.Stream != nullptr && written.Stream->Declaration() != nullptr
            ? streamTypeOf(written.Stream->Declaration()->DataType())
            : nullptr;
    // Each arm needs a variable of stream type and a binding declared as a variable. Anything else
    // at this stage is an internal error, not a message about the user's program.
    if (type == nullptr || written.Binding == nullptr || written.Binding->Declaration() == nullptr ||
        written.Binding->Declaration()->Kind() != ast::NodeKind::VariableDeclaration) {
      RaiseInternalError(kUnexpectedResult);
    }
    arms.push_back({streamVariablePlace(written.Stream), type, streamVariablePlace(written.Binding), written.Body});
  }
  const auto n = static_cast<std::int64_t>(arms.size());
  // The round words: the count, then each arm's handle, read once.
  const TypeDescriptor* wordsType = taskWordArrayType(block, n + 1);
  const qi::Address* words = newHiddenVariable(block, block->UniqueName(U'v'), wordsType, n + 2);
  const qi::AddressProjection projection = qi::NewArrayElementProjection(int64, 0);
  auto store = [&](std::int64_t at, const qi::Address* value) {
    const qi::Address* index = copyIntegerLiteralToTemporary(block, int64, at, token);
    appendProjectedStoreInstruction(words, qi::MemoryModifier::Value, &projection, value,
                                    index, token, qi::Operation::StoreArrayElement);
  };
  // With two arms the array holds 2, then the handle of arm 0, then that of arm 1; arm k is
  // therefore found in word k + 1.
  store(0, copyIntegerLiteralToTemporary(block, int64, n, token));
  for (std::int64_t k = 0; k < n; ++k) {
    const arm& a = arms[static_cast<std::size_t>(k)];
    store(k + 1, castUnlessOfType(block, forInHiddenLoad(block, a.stream, a.stream->DataType, token), int64, token));
  }
  const qi::Address* deadline = nullptr;
  if (statement->TimeoutExpression() != nullptr) {
    // The clock is read before the time-out expression is evaluated, so the time that the
    // evaluation takes counts against the limit.
    const qi::Address* now = runtimeCallResult(block, kNowMillis, {}, int64, token);
    statement->TimeoutExpression()->Accept(*this);
    const qi::Address* timeOut = clampedTimeOut(block, loadExpressionResult(), token);
    deadline = heldArithmeticTemporary(block, qi::Operation::Add, now, timeOut, int64, token);
  }
  const std::string round = block->UniqueName(U'l');
  const std::string timedOut = block->UniqueName(U'l');
  const std::string end = block->UniqueName(U'l');
  const std::string failed = block->UniqueName(U'l');
  const bool consumed = statement->Consumption() != ast::ConsumptionKind::ConsumptionNone;
  // The failure variable exists only when failures are consumed. pollFailures stores into it, so
  // it may be called only under the same condition.
  const qi::Address* failure = consumed ? forInHiddenVariable(block, int32) : nullptr;
  branchTargetAt(round, token);
  const qi::Address* ready =
      runtimeCallResult(block, kSelectRound, {heldVariableAddress(block, wordsType, words->Name, token)}, int64, token);
  auto readyIs = [&](std::int64_t k, const std::string& label) {
    const qi::Address* literal = heldLiteralTemporary(block, int64, qi::Value(k), token);
    jumpOnTest(qi::Operation::JumpEqual,
               heldInstruction(block, qi::Operation::Equal, ready, literal, newTemporary(block, boolean), {}, token), label,
               token);
  };
  // The first failing arm, in arm order, ends the statement through the failure label.
  auto pollFailures = [&](const std::string& then) {
    for (const arm& a : arms) {
      // A stream type without a failure domain has nothing to report, so no call is emitted for
      // it.
      if (a.type->FailsDomain() == nullptr) continue;
      const qi::Address* word =
          runtimeCallResult(block, kGeneratorChannel, {forInHiddenLoad(block, a.stream, a.stream->DataType, token)},
                            int32, token);
      const qi::Address* zero = heldLiteralTemporary(block, int32, qi::Value(std::int64_t{0}), token);
      const std::string next = block->UniqueName(U'l');
      // A zero word means that this arm has not failed, and the poll moves on to the next one.
      jumpOnTest(qi::Operation::JumpEqual,
                 heldInstruction(block, qi::Operation::Equal, word, zero, newTemporary(block, boolean), {}, token), next,
                 token);
      appendProjectedStoreInstruction(failure, qi::MemoryModifier::Value, nullptr, word, nullptr, token,
                                      qi::Operation::StoreVariable);
      jumpTo(failed, token);
      branchTargetAt(next, token);
    }
    jumpTo(then, token);
  };
  // When all streams have finished, the failures are polled before the statement ends, or a
  // failure that ended a stream would be lost. readyIs falls through if the value differs, so the
  // jump to onward is what keeps an ordinary round out of this poll.
  if (consumed) {
    const std::string finished = block->UniqueName(U'l');
    const std::string onward = block->UniqueName(U'l');
    readyIs(kAllFinished, finished);
    jumpTo(onward, token);
    branchTargetAt(finished, token);
    pollFailures(end);
    branchTargetAt(onward, token);
  } else {
    readyIs(kAllFinished, end);
  }
  const std::string waiting = block->UniqueName(U'l');
  const std::string served = block->UniqueName(U'l');
  readyIs(kNoneReady, waiting);
  jumpTo(served, token);
  branchTargetAt(waiting, token);
  // Failures are looked at only after a round that found nothing ready or everything finished, so
  // an element waiting in one arm is served before another arm's failure is noticed.
  if (consumed) {
    const std::string polled = block->UniqueName(U'l');
    pollFailures(polled);
    branchTargetAt(polled, token);
  }
  // The deadline is tested after the round, so a ready element wins even if the time has run out.
  // A time-out of 0 still gets one full round: with the clock at 1000 the deadline is 1000, and
  // the test holds as soon as nothing is ready.
  if (deadline != nullptr) {
    const qi::Address* now = runtimeCallResult(block, kNowMillis, {}, int64, token);
    jumpOnTest(qi::Operation::JumpEqual,
               heldInstruction(block, qi::Operation::GreaterEqual, now, deadline, newTemporary(block, boolean), {}, token),
               timedOut, token);
  }
  emitRuntimeCall(block, kYield, {}, nullptr, token);
  jumpTo(round, token);
  branchTargetAt(served, token);
  // Compares the round's answer with each arm index in turn. A matching arm takes its element into
  // the binding before its body can read it, and then jumps to the end, so no second arm runs.
  for (std::int64_t j = 0; j < n; ++j) {
    const arm& a = arms[static_cast<std::size_t>(j)];
    const std::string other = block->UniqueName(U'l');
    const qi::Address* literal = heldLiteralTemporary(block, int64, qi::Value(j), token);
    jumpOnTest(qi::Operation::JumpEqual,
               heldInstruction(block, qi::Operation::NotEqual, ready, literal, newTemporary(block, boolean), {}, token),
               other, token);
    forInStreamElement(block, a.stream, a.stream->DataType, a.type->ElementType(), a.binding, token);
    if (a.body != nullptr) visitStatement(a.body);
    jumpTo(end, token);
    branchTargetAt(other, token);
  }
  // Reached if the answer matched no arm; a new round starts instead of control running on into
  // the sections below.
  jumpTo(round, token);
  // Entered only by the jumps in pollFailures. The closing jump skips the time-out body, which
  // must not run after a handled failure.
  if (consumed) {
    branchTargetAt(failed, token);
    lowerStreamConsumption(statement->Consumption(), statement->HandlerBinding(), statement->HandlerStatement(), block,
                           forInHiddenLoad(block, failure, int32, token), token);
    jumpTo(end, token);
  }
  // The label is placed even when there is no deadline; in that case nothing jumps to it, and the
  // code before it always ends in a jump. Without a time-out body, passing the deadline simply
  // ends the statement.
  branchTargetAt(timedOut, token);
  if (statement->TimeoutBody() != nullptr) visitStatement(statement->TimeoutBody());
  branchTargetAt(end, token);
}

}  // namespace vorn::generator
