// Failure and bit-scan intrinsics: assert and panic become a runtime failure at the call's source
// position, the failure trace and the bit scans are runtime calls.
#include <string>

#include "ostel/platform/runtime.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::TypeDescriptor;

namespace {

// The runtime failure reasons of the two intrinsics.
constexpr std::int32_t kAssertionFailed = 14;
// Both reasons travel as plain numbers in the failure instruction, so they have to match the
// numbers the runtime knows. Changing one here alone would make a failure report the wrong reason.
constexpr std::int32_t kExplicitPanic = 15;

// The common body of the two scans, which differ just in the runtime function passed as scan. The
// runtime gets the bitset, its width in bits and the position to start from. The width is in bits,
// unlike the word count passed by the count intrinsic, so the scan can tell where the declared
// bits end.
void emitIntrinsicNextScan(generator& g, ast::Block* block, ast::IdentifierUse* use,
                           const std::vector<const qi::Address*>& arguments, RuntimeFunction scan) {
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* result = g.newTemporary(block, use->DataType());
  g.intermediateCode->AppendTemporaryAddress(block->Id(), result);
  const qi::Address* bitset = intrinsicArgument(use, arguments, 0);
  // The width comes from the bitset's type, so an argument of another type has to be turned away
  // before it is read.
  const auto* bits = ts::AsInterface<ts::BitsetTypeDescriptor>(bitset->DataType);
  if (bits == nullptr) RaiseInternalError(kUnrecognizedIdentifierKind, use->IdentifierName() + " of " + bitset->DataType->String());
  const qi::Address* width = g.heldLiteralTemporary(block, int64, qi::Value(bits->Width()), token);
  // The start is brought to int64 and otherwise passed on as computed; no bounds check is emitted
  // for it here.
  const qi::Address* start = g.castUnlessOfType(block, intrinsicArgument(use, arguments, 1), int64, token);
  g.emitRuntimeCall(block, runtimeId(scan), {bitset, width, start}, result, token);
  g.restoreExpressionResult(result);
}

}  // namespace

// Appends one RuntimeFailure instruction with the reason as first operand and the message text as
// second. A null message is allowed and leaves both the text operand and the label list empty.
// Assert and panic share this function and differ in the reason and in whether the instruction can
// be jumped over.
void generator::emitRuntimeFailureInstruction(ast::Block* block, std::int32_t reason, ast::Expression* message,
                                              std::int64_t tokenIndex) {
  const qi::Address* text = nullptr;
  std::vector<std::string> labels;
  if (message != nullptr) {
    // The analyzer admits only a constant string literal as the message.
    auto* literal = asLiteralUse(message);
    // The pointer form of any_cast yields null on a type mismatch instead of throwing. A literal
    // that holds no string therefore ends in the same internal error as an expression that is no
    // literal.
    const std::string* value = literal != nullptr ? std::any_cast<std::string>(&literal->Value()) : nullptr;
    if (value == nullptr) RaiseInternalError(kUnrecognizedIdentifierKind, "failure message " + message->String());
    text = qi::NewLiteralAddress(arena, builtIn("string"), qi::Value(*value));
    // A label is reserved just when there is a text, and its name is unique so that several
    // failures in one block do not clash.
    labels.push_back(block->UniqueName(U'l'));
  }
  // The instruction is built apart from the usual append call because its labels have to be
  // attached before it joins the intermediate code.
  qi::Instruction* failure = qi::NewInstruction(arena, qi::Operation::RuntimeFailure,
                                                integerLiteral("int32", reason), text, nullptr, tokenIndex);
  failure->InternalLabels = std::move(labels);
  intermediateCode->AppendExistingInstruction(failure);
}

// Emits a jump over the failure for the case that the condition holds: condition true goes to the
// skip label, condition false falls through into the failure instruction.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicAssert) {
  (void)type;
  const std::int64_t token = use->Index();
  const std::string skip = block->UniqueName(U'l');
  // The conditional jump takes no operand for the condition but reads the current expression
  // result, so the condition has to be put back there immediately before it.
  g.restoreExpressionResult(intrinsicArgument(use, arguments, 0));
  g.jumpConditional(true, skip, token);
  // The message is optional and is taken from the syntax tree, since the failure needs the
  // constant text and not an emitted address. With one argument the pointer is null and the
  // failure carries no text.
  ast::Expression* message = use->Arguments().size() > 1 ? use->Arguments()[1] : nullptr;
  g.emitRuntimeFailureInstruction(block, kAssertionFailed, message, token);
  // The label has to follow the failure directly and carry the same name as the jump, so that a
  // passed assertion continues with the next statement.
  g.intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, g.labelLiteral(skip), token);
}

// Nothing is emitted around the failure, so it is reached unconditionally. The emitted arguments
// are ignored because the message is read as a constant from its expression.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicPanic) {
  (void)type;
  (void)arguments;
  g.emitRuntimeFailureInstruction(block, kExplicitPanic, intrinsicArgumentExpression(use, 0), use->Index());
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicFailureTraceDepth) {
  (void)type;
  (void)arguments;
  g.restoreExpressionResult(
      g.runtimeCallResult(block, runtimeId(RuntimeFunction::FailureTraceDepth), {}, use->DataType(), use->Index()));
}

// Unlike the depth query, this call has no result and leaves no expression result behind, so it
// can stand as a statement but not as an operand.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicFailureTracePrint) {
  (void)type;
  (void)arguments;
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::FailureTracePrint), {}, nullptr, use->Index());
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicNextOne) {
  (void)type;
  emitIntrinsicNextScan(g, block, use, arguments, RuntimeFunction::BitsNextOne);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicNextZero) {
  (void)type;
  emitIntrinsicNextScan(g, block, use, arguments, RuntimeFunction::BitsNextZero);
}

// Writes one emitter per listed kind into its slot. Slots of kinds that are not listed keep what
// the caller put there, so the table should arrive initialized. A new intrinsic needs a row here
// to be reached through the table; the order of the rows is free as long as no kind appears twice,
// where the later row would win.
void installIntrinsicEmitters(std::array<IntrinsicEmitter, ts::kIntrinsicKindCount>& table) {
  using ts::IntrinsicKind;
  const std::pair<IntrinsicKind, IntrinsicEmitter> built[] = {
      {IntrinsicKind::Length, &emitIntrinsicLength},
      {IntrinsicKind::Capacity, &emitIntrinsicCapacity},
      {IntrinsicKind::Rows, &emitIntrinsicRows},
      {IntrinsicKind::Columns, &emitIntrinsicColumns},
      {IntrinsicKind::High, &emitIntrinsicHigh},
      {IntrinsicKind::Low, &emitIntrinsicLow},
      {IntrinsicKind::SizeOf, &emitIntrinsicSizeOf},
      {IntrinsicKind::Succ, &emitIntrinsicSucc},
      {IntrinsicKind::Pred, &emitIntrinsicPred},
      {IntrinsicKind::Inc, &emitIntrinsicInc},
      {IntrinsicKind::Dec, &emitIntrinsicDec},
      {IntrinsicKind::Ord, &emitIntrinsicOrd},
      {IntrinsicKind::Chr, &emitIntrinsicChr},
      {IntrinsicKind::Append, &emitIntrinsicAppend},
      {IntrinsicKind::Reserve, &emitIntrinsicReserve},
      {IntrinsicKind::Resize, &emitIntrinsicResize},
      {IntrinsicKind::Clear, &emitIntrinsicClear},
      {IntrinsicKind::ToString, &emitIntrinsicToString},
      {IntrinsicKind::Part, &emitIntrinsicPart},
      {IntrinsicKind::Span, &emitIntrinsicSpan},
      {IntrinsicKind::Hash, &emitIntrinsicHash},
      {IntrinsicKind::Count, &emitIntrinsicCount},
      {IntrinsicKind::EnumName, &emitIntrinsicEnumName},
      {IntrinsicKind::Assert, &emitIntrinsicAssert},
      {IntrinsicKind::Panic, &emitIntrinsicPanic},
      {IntrinsicKind::FailureTraceDepth, &emitIntrinsicFailureTraceDepth},
      {IntrinsicKind::FailureTracePrint, &emitIntrinsicFailureTracePrint},
      {IntrinsicKind::NextOne, &emitIntrinsicNextOne},
      {IntrinsicKind::NextZero, &emitIntrinsicNextZero},
      {IntrinsicKind::Yield, &emitIntrinsicYield},
      {IntrinsicKind::TaskCancelled, &emitIntrinsicTaskCancelled},
      {IntrinsicKind::ScopeDeadline, &emitIntrinsicScopeDeadline},
      {IntrinsicKind::ScopeTimedOut, &emitIntrinsicScopeTimedOut},
      {IntrinsicKind::TensorDot, &emitIntrinsicTensorDot},
      {IntrinsicKind::TensorTranspose, &emitIntrinsicTensorTranspose},
      {IntrinsicKind::TensorGather, &emitIntrinsicTensorGather},
      {IntrinsicKind::TensorReshape, &emitIntrinsicTensorReshape},
      {IntrinsicKind::ToDevice, &emitIntrinsicToDevice},
      {IntrinsicKind::ToHost, &emitIntrinsicToHost},
      {IntrinsicKind::TensorRowSpread, &emitIntrinsicTensorRowSpread},
      {IntrinsicKind::TensorColumnSpread, &emitIntrinsicTensorColumnSpread},
      {IntrinsicKind::TensorSliceSpread, &emitIntrinsicTensorSliceSpread},
      {IntrinsicKind::TensorConv2d, &emitIntrinsicTensorConv2d},
      {IntrinsicKind::TensorMaxpool, &emitIntrinsicTensorMaxPool},
      {IntrinsicKind::TensorAvgpool, &emitIntrinsicTensorAvgPool},
      {IntrinsicKind::TensorBatchnorm, &emitIntrinsicTensorBatchNorm},
      {IntrinsicKind::TensorChannelMean, &emitIntrinsicTensorChannelMean},
      {IntrinsicKind::TensorChannelVariance, &emitIntrinsicTensorChannelVariance},
      {IntrinsicKind::TensorChannelScale, &emitIntrinsicTensorChannelScale},
      {IntrinsicKind::TensorSum, &emitIntrinsicTensorSum},
      {IntrinsicKind::TensorWideningProduct, &emitIntrinsicWideningProduct},
      {IntrinsicKind::TapeBackward, &emitIntrinsicTapeBackward},
      {IntrinsicKind::TapeGradient, &emitIntrinsicTapeGradient},
  };
  // The kind's number is the table index, and the array's operator[] does not check it, so each
  // listed kind must lie below kIntrinsicKindCount.
  for (const auto& [kind, emitter] : built) table[static_cast<std::size_t>(kind)] = emitter;
}

}  // namespace vorn::generator
