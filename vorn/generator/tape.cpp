// The calls of the tape: operand records of scalars and tensors (with the write-back of the id the
// tape answers), tensor records with their tag, extent and shape words and the run-time guard on
// dynamic extents, scalar records into a value cell, the window edges, and the intrinsics Backward
// and Gradient.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator::tape {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using namespace tensor;

namespace {

// The failure code raised at run time when a dynamic extent does not fit its half of the extent
// word.
constexpr std::int32_t kTapeMisuse = 23;
// Extents must stay strictly below this. The largest one allowed, 2^31 - 1, times 2^32 is 2^63 -
// 2^32, and adding columns below 2^31 still fits a signed 64-bit word.
constexpr std::int64_t kAxisLimit = std::int64_t{1} << 31;
// Multiplying by this moves the rows into the upper half, matching the shift by 32 in
// tensorExtentWord.
constexpr std::int64_t kRowShift = std::int64_t{1} << 32;

std::int64_t number(RuntimeFunction function) { return static_cast<std::int64_t>(function); }

// Emits a runtime call whose result is an int64; the operand and record calls below use it to get
// the id the tape answers.
const qi::Address* answer(generator& g, ast::Block* block, RuntimeFunction function,
                          const std::vector<const qi::Address*>& arguments, std::int64_t token) {
  return g.runtimeCallResult(block, number(function), arguments, g.builtIn("int64"), token);
}

// True for the general tensor class, whose shape does not fit into rows and columns and is
// therefore passed as an array.
bool rankN(const TypeDescriptor* type) { return ts::TensorClassOf(unwrapped(type)) == ts::TensorClass::Tensor; }

}  // namespace

// Packs compile-time sizes. A 3 by 4 matrix gives 3 * 2^32 + 4 = 12884901892, and a vector of 5
// gives 5 * 2^32 + 1 = 21474836481. Only the first two sizes are read, so a general tensor goes
// through the shape array instead.
std::int64_t tensorExtentWord(const TypeDescriptor* type) {
  const std::vector<std::int64_t> sizes = staticSizes(type);
  // An empty size list has to stop here, because sizes[0] is read next.
  if (sizes.empty()) RaiseInternalError(kUnrecognizedIdentifierKind, "tape extent of " + type->String());
  const auto rows = static_cast<std::uint64_t>(sizes[0]);
  const std::uint64_t columns = sizes.size() == 1 ? 1 : static_cast<std::uint64_t>(sizes[1]);
  return static_cast<std::int64_t>(rows << 32 | columns);
}

// Emits a compare and a jump over the failure instruction: a value below the limit goes to the
// done label, any other falls through into the failure.
void emitTapeExtentAxisGuard(generator& g, ast::Block* block, const qi::Address* value, std::int64_t token) {
  const qi::Address* limit = g.emitMaterializedIntegerLiteral(block, kAxisLimit, token);
  // The comparison leaves its result as the pending expression result, which the next statement
  // takes; nothing that produces a result may come between them.
  g.appendPushed(block, qi::Operation::Less, value, limit, g.newTemporary(block, g.builtIn("bool")), {}, token);
  const qi::Address* below = g.loadExpressionResult();
  // The label must be unique because one tensor emits this guard twice, for its rows and for its
  // columns.
  const std::string done = block->UniqueName(U'l');
  g.jumpOnTest(qi::Operation::JumpEqual, below, done, token);
  g.emitRuntimeFailureInstruction(block, kTapeMisuse, nullptr, token);
  g.branchTargetAt(done, token);
}

// A static type yields a literal word at generation time. A dynamic one reads its extents from the
// value and emits code that builds the same layout at run time.
const qi::Address* tensorRecordExtentWord(generator& g, ast::Block* block, const qi::Address* tensor,
                                          const TypeDescriptor* type, std::int64_t token) {
  type = unwrapped(type);
  if (!isDynamicTensor(type)) return int64Fact(g, block, tensorExtentWord(type), token);
  const bool matrix = ts::TensorClassOf(type) == ts::TensorClass::Matrix;
  // A dynamic tensor that is no matrix counts as a single column with its total element count as
  // rows.
  const qi::Address* rows = matrix ? tensorOperandRows(g, block, tensor, type, token)
                                   : tensorOperandTotal(g, block, tensor, type, token);
  const qi::Address* columns = matrix ? tensorOperandColumns(g, block, tensor, type, token) : int64Fact(g, block, 1, token);
  // Both guards come before the arithmetic, so the multiplication below cannot overflow and the
  // columns cannot spill into the upper half.
  emitTapeExtentAxisGuard(g, block, rows, token);
  emitTapeExtentAxisGuard(g, block, columns, token);
  const TypeDescriptor* int64 = g.builtIn("int64");
  // Multiply and add stand in for shift and or. They agree because the columns stay below 2^32:
  // rows 3 and columns 4 give 12884901892, as in the static case.
  const qi::Address* shifted =
      g.heldArithmeticTemporary(block, qi::Operation::Multiply, rows, int64Fact(g, block, kRowShift, token), int64, token);
  return g.heldArithmeticTemporary(block, qi::Operation::Add, shifted, columns, int64, token);
}

// Vectors and matrices pass the packed extent word itself; a general tensor passes the address of
// a block of words. The returned flag tells the two apart and must go into the tag word of the
// same call.
shapeArgument tensorRecordShapeArguments(generator& g, ast::Block* block, const qi::Address* tensor,
                                         const TypeDescriptor* type, std::int64_t token) {
  type = unwrapped(type);
  if (!rankN(type)) return {tensorRecordExtentWord(g, block, tensor, type, token), false};
  // The block is built from compile-time sizes, which a dynamic general tensor does not have.
  if (isDynamicTensor(type)) RaiseInternalError(kUnrecognizedIdentifierKind, "tape shape of " + type->String());
  const std::vector<std::int64_t> sizes = staticSizes(type);
  // The rank comes first, then the sizes: a 2 by 3 by 4 tensor gives the words 3, 2, 3, 4.
  std::vector<std::int64_t> words{static_cast<std::int64_t>(sizes.size())};
  words.insert(words.end(), sizes.begin(), sizes.end());
  return {imageFactsBlock(g, block, words, token), true};
}

// The parts are added like flags on top of the element code, so a device tensor with a shape array
// carries its element code plus 192.
std::int64_t tensorTagWord(const TypeDescriptor* type, bool shapeArray) {
  return tensorElementCode(elementOf(type)) + (isDeviceTensor(type) ? 64 : 0) + (shapeArray ? 128 : 0);
}

// Scalars reach the tape by address, so the value is first put into a float64 cell. A missing id
// is passed as 0, and the tape's answer is the id to use from then on.
const qi::Address* emitTapeOperand(generator& g, ast::Block* block, const qi::Address* id, const qi::Address* value,
                                   std::int64_t token) {
  if (id == nullptr) id = g.emitMaterializedIntegerLiteral(block, 0, token);
  const qi::Address* cell = trackedValueCellAddress(g, block, value, token);
  return answer(g, block, RuntimeFunction::TapeOperand, {id, cell}, token);
}

// Gives a scalar operand its id on the tape. The answered id is written back to the expression's
// place, so a later use of that place starts from it instead of from the old id.
const qi::Address* normalizeTrackedOperand(generator& g, ast::Block* block, ast::Expression* expression,
                                           const qi::Address* value, std::int64_t token) {
  const qi::Address* id = emitTapeOperand(g, block, trackedExpressionId(g, block, expression, token), value, token);
  writeBackTrackedOperandId(g, block, expression, id, token);
  return id;
}

// The tensor form of normalizeTrackedOperand: the tape gets the tensor's own data address instead
// of a value cell, with the tag and shape describing it. The shape is made first because the tag
// depends on its flag.
const qi::Address* normalizeTrackedTensorOperand(generator& g, ast::Block* block, ast::Expression* expression,
                                                 const qi::Address* value, std::int64_t token) {
  const TypeDescriptor* type = unwrapped(expression->DataType());
  const qi::Address* id = trackedExpressionIdOrZero(g, block, expression, token);
  const shapeArgument shape = tensorRecordShapeArguments(g, block, value, type, token);
  const qi::Address* tag = int64Fact(g, block, tensorTagWord(type, shape.shapeArray), token);
  const qi::Address* data = tensorOperandData(g, block, value, type, token);
  const qi::Address* answered = answer(g, block, RuntimeFunction::TapeTensorOperand, {id, data, tag, shape.address}, token);
  writeBackTrackedOperandId(g, block, expression, answered, token);
  return answered;
}

// The unary and binary calls pass code, ids, data, tag and shape. The ternary call folds the tag
// into the first word, so with its third id it has six arguments, just like the binary one.
const qi::Address* emitTapeTensorRecord(generator& g, ast::Block* block, std::int64_t code,
                                        const std::vector<const qi::Address*>& ids, const qi::Address* result,
                                        const TypeDescriptor* resultType, std::int64_t token) {
  resultType = unwrapped(resultType);
  const shapeArgument shape = tensorRecordShapeArguments(g, block, result, resultType, token);
  const std::int64_t tag = tensorTagWord(resultType, shape.shapeArray);
  const qi::Address* data = tensorOperandData(g, block, result, resultType, token);
  const bool ternary = ids.size() == 3;
  // Anything but two or three ids becomes a unary record. The count includes the literal fact
  // words that recordTensorIntrinsic appends.
  const RuntimeFunction function = ids.size() == 2 ? RuntimeFunction::TapeTensorBinary
                                   : ternary       ? RuntimeFunction::TapeTensorTernary
                                                   : RuntimeFunction::TapeTensorUnary;
  // For a ternary record the code sits above the low eight bits, which hold the tag: code 31 with
  // tag 129 gives 31 * 256 + 129 = 8065. The tag therefore has to stay below 256.
  std::vector<const qi::Address*> arguments{int64Fact(g, block, ternary ? tag + code * 256 : code, token)};
  const qi::Address* tagWord = ternary ? nullptr : int64Fact(g, block, tag, token);
  arguments.insert(arguments.end(), ids.begin(), ids.end());
  arguments.push_back(data);
  if (!ternary) arguments.push_back(tagWord);
  arguments.push_back(shape.address);
  return answer(g, block, function, arguments, token);
}

const qi::Address* emitTapeScalarRecord(generator& g, ast::Block* block, std::int64_t code,
                                        const std::vector<const qi::Address*>& ids, const qi::Address* result,
                                        std::int64_t token) {
  std::vector<const qi::Address*> arguments{int64Fact(g, block, code, token)};
  arguments.insert(arguments.end(), ids.begin(), ids.end());
  arguments.push_back(trackedValueCellAddress(g, block, result, token));
  return answer(g, block, ids.size() == 2 ? RuntimeFunction::TapeBinary : RuntimeFunction::TapeUnary, arguments, token);
}

void recordTensorIntrinsic(generator& g, ast::Block* block, ast::IdentifierUse* use, std::int64_t code,
                           const std::vector<ast::Expression*>& operands,
                           const std::vector<const qi::Address*>& values, const qi::Address* result,
                           const std::vector<std::int64_t>& facts) {
  // Outside a window, or with an untracked result, no code is emitted and the call gets no id.
  if (!g.insideTapeWindow || !isTracked(use->DataType())) return;
  const std::int64_t token = use->Index();
  std::vector<const qi::Address*> ids;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    // The two lists run in parallel: values[i] must be the lowered value of operands[i].
    ids.push_back(normalizeTrackedTensorOperand(g, block, operands[i], values[i], token));
  }
  // Facts travel as if they were ids, so they also decide the kind of record: one operand with two
  // facts makes three words and thus a ternary record.
  for (const std::int64_t fact : facts) ids.push_back(int64Fact(g, block, fact, token));
  // The id is filed under the call's node, so an expression that uses this result as an operand
  // can find it.
  g.trackedIds[use] = emitTapeTensorRecord(g, block, code, ids, result, use->DataType(), token);
}

void recordTensorDot(generator& g, ast::Block* block, ast::Expression* node, ast::Expression* left,
                     ast::Expression* right, const qi::Address* leftValue, const qi::Address* rightValue,
                     const qi::Address* result, std::int64_t token) {
  // The operands are tensors but the result is a scalar, so they are normalized as tensors while
  // the record itself goes through a value cell. The left id comes first in the record.
  if (!g.insideTapeWindow || !isTracked(node->DataType())) return;
  const qi::Address* leftId = normalizeTrackedTensorOperand(g, block, left, leftValue, token);
  const qi::Address* rightId = normalizeTrackedTensorOperand(g, block, right, rightValue, token);
  g.trackedIds[node] = emitTapeScalarRecord(g, block, kDotCode, {leftId, rightId}, result, token);
}

void emitTapeWindowEdge(generator& g, ast::Block* block, std::int64_t function, std::int64_t token) {
  g.emitRuntimeCall(block, function, {}, nullptr, token);
}

}  // namespace vorn::generator::tape

namespace vorn::generator {

using namespace tape;

// Backward needs only the argument's id, not its lowered value; an argument without an id passes
// 0.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTapeBackward) {
  (void)type;
  (void)arguments;
  const std::int64_t token = use->Index();
  const qi::Address* seed = trackedExpressionIdOrZero(g, block, intrinsicArgumentExpression(use, 0), token);
  g.emitRuntimeCall(block, number(RuntimeFunction::TapeBackward), {seed}, nullptr, token);
}

// Takes one of three paths by the result type: a scalar is read through a float64 cell, a static
// tensor is written straight into its place, and a dynamic tensor first gets backing sized after
// the argument.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTapeGradient) {
  (void)type;
  const std::int64_t token = use->Index();
  ast::Expression* argument = intrinsicArgumentExpression(use, 0);
  const qi::Address* id = trackedExpressionIdOrZero(g, block, argument, token);
  const TypeDescriptor* resultType = use->DataType();
  if (!isTensor(resultType)) {
    const TypeDescriptor* float64 = g.builtIn("float64");
    // The runtime writes the gradient through this cell's address as a float64, whatever the
    // result type, so the load has to follow the call and a cast comes last.
    const qi::Address* cell = g.newHiddenVariable(block, block->UniqueName(U'v'), float64, 2);
    const qi::Address* address = g.emitTemporaryAddress(block, cell, token);
    g.emitRuntimeCall(block, number(RuntimeFunction::TapeGradient), {id, address}, nullptr, token);
    const qi::Address* value =
        g.heldInstruction(block, qi::Operation::LoadVariable, cell, nullptr, g.newTemporary(block, float64), {}, token);
    if (resultType != float64) value = g.heldCastTemporary(block, value, resultType, token);
    g.restoreExpressionResult(value);
    return;
  }
  if (!isDynamicTensor(resultType)) {
    // With an elision target the gradient is written directly into the destination, and no
    // expression result is stored afterwards. Without one, a temporary receives it and becomes the
    // result.
    const qi::Address* elided = g.takeElisionTarget(use);
    const qi::Address* place = elided != nullptr ? elided : resultTemporary(g, block, resultType);
    const shapeArgument shape = tensorRecordShapeArguments(g, block, place, resultType, token);
    const qi::Address* tag = int64Fact(g, block, tensorTagWord(resultType, shape.shapeArray), token);
    g.emitRuntimeCall(block, number(RuntimeFunction::TapeTensorGradient), {id, place, tag, shape.address}, nullptr,
                      token);
    if (elided == nullptr) g.storeExpressionResult(block, place);
    return;
  }
  const TypeDescriptor* argumentType = unwrapped(argument->DataType());
  const TypeDescriptor* element = elementOf(resultType);
  // The result type carries no sizes, so the argument's value is needed for its extents; it is
  // lowered here when the caller did not pass it.
  const qi::Address* value =
      arguments.empty() || arguments[0] == nullptr ? lowerTensorOperand(g, block, argument, token) : arguments[0];
  const qi::Address* result = resultTemporary(g, block, resultType);
  const qi::Address* head = g.currentActivationCopyHead(block, token);
  // The backing must exist before the result's data address is taken below, since the runtime
  // writes the gradient there.
  if (ts::TensorClassOf(resultType) == ts::TensorClass::Matrix) {
    const qi::Address* rows = tensorOperandRows(g, block, value, argumentType, token);
    const qi::Address* columns = tensorOperandColumns(g, block, value, argumentType, token);
    emitDynamicMatrixResultBacking(g, block, result, element, rows, columns, head, token);
  } else {
    emitDynamicVectorResultBacking(g, block, result, element, tensorOperandTotal(g, block, value, argumentType, token),
                                   head, token);
  }
  const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
  // The extents are taken from the argument, whose sizes the result was given. For a dynamic
  // argument this also emits the axis guards ahead of the call.
  const qi::Address* extent = tensorRecordExtentWord(g, block, value, argumentType, token);
  const qi::Address* data = tensorOperandData(g, block, result, resultType, token);
  g.emitRuntimeCall(block, number(RuntimeFunction::TapeTensorGradient), {id, data, code, extent}, nullptr, token);
  g.storeExpressionResult(block, result);
}

}  // namespace vorn::generator
