// Tracked arithmetic and negation: the value computed exactly as the plain operation computes it,
// then, inside a tape window, the operands registered (left before right) and the operation
// recorded, its answer filed as the expression's id.
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator::tape {

namespace ts = ostel::typesystem;
using namespace tensor;
using ast::ArithmeticOperator;

namespace {

// Lowers tracked arithmetic and negation in two stages: the value is computed and pushed for the
// consumer, and then, only inside a tape window, the operand ids are obtained and a record is
// emitted. The record's id is filed in g.trackedIds under the expression node, where
// trackedExpressionId looks first, so an enclosing operation or assignment finds it. The two entry
// points send tensor results to the tensor variants and handle scalars themselves. The value must
// come first because the record takes its address.
void lowerTrackedTensorArithmetic(generator& g, ast::Block* block, ast::ArithmeticOperation* operation) {
  const std::int64_t token = operation->Index();
  const TypeDescriptor* resultType = unwrapped(operation->DataType());
  const TypeDescriptor* leftType = unwrapped(operation->Left()->DataType());
  const TypeDescriptor* rightType = unwrapped(operation->Right()->DataType());
  auto [left, right] = lowerTensorOperands(g, block, operation->Left(), operation->Right(), token);
  const qi::Address* result = resultTemporary(g, block, resultType);
  const bool device = isDeviceTensor(resultType);
  // Tested before the device case, and on the operands as well, because a fixed result type does
  // not rule out an operand whose extents are known only at run time.
  if (isDynamicTensor(resultType) || isDynamicTensor(leftType) || isDynamicTensor(rightType)) {
    emitDynamicTensorOperation(g, block, operation, left, right, result, temporaryHead(g, block, token));
  } else if (device) {
    emitGpuArithmeticKernel(g, block, operation, left, right, result);
  } else {
    emitTensorArithmeticKernel(g, block, operation, left, right, result);
  }
  g.storeExpressionResult(block, result);
  // Outside a window no id is filed, so trackedExpressionIdOrZero answers 0 for this expression.
  if (g.insideTapeWindow) {
    // The result is a tensor, so a multiplication with a non-tensor side is a scale; with two
    // tensors it is a product and takes the other branch.
    if (operation->Operator() == ArithmeticOperator::Multiplication && (!isTensor(leftType) || !isTensor(rightType))) {
      const bool tensorLeft = isTensor(leftType);
      ast::Expression* tensorSide = tensorLeft ? operation->Left() : operation->Right();
      ast::Expression* scalarSide = tensorLeft ? operation->Right() : operation->Left();
      // The tensor is registered first whichever side it stands on: for s * T the ids are still
      // {T, s}, so the record needs no flag for the source order.
      const qi::Address* tensorId = normalizeTrackedTensorOperand(g, block, tensorSide, tensorLeft ? left : right, token);
      const qi::Address* scalarId = normalizeTrackedOperand(g, block, scalarSide, tensorLeft ? right : left, token);
      // A plain scalar still supplies an id, and the code tells the record which kind of scalar it
      // has.
      const std::int64_t code = isTracked(scalarSide->DataType()) ? kTrackedScaleCode : kPlainScaleCode;
      g.trackedIds[operation] = emitTapeTensorRecord(g, block, code, {tensorId, scalarId}, result, resultType, token);
    } else {
      // Addition is the default arm, so a newly admitted tensor operator needs its own arm here.
      const std::int64_t code = operation->Operator() == ArithmeticOperator::Subtraction      ? kTensorSubtractCode
                                : operation->Operator() == ArithmeticOperator::Multiplication ? kTensorProductCode
                                                                                              : kTensorAddCode;
      // Separate statements fix the order of the emitted instructions, left before right.
      const qi::Address* leftId = normalizeTrackedTensorOperand(g, block, operation->Left(), left, token);
      const qi::Address* rightId = normalizeTrackedTensorOperand(g, block, operation->Right(), right, token);
      g.trackedIds[operation] = emitTapeTensorRecord(g, block, code, {leftId, rightId}, result, resultType, token);
    }
  }
  // A fresh device operand is given back only after its record read it.
  if (device) {
    releaseFreshDeviceOperand(g, block, operation->Left(), left, token);
    releaseFreshDeviceOperand(g, block, operation->Right(), right, token);
  }
}

void lowerTrackedTensorNegation(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation) {
  const std::int64_t token = operation->Index();
  const TypeDescriptor* resultType = unwrapped(operation->DataType());
  const qi::Address* operand = lowerTensorOperand(g, block, operation->Operand(), token);
  const qi::Address* result = resultTemporary(g, block, resultType);
  const bool device = isDeviceTensor(resultType);
  // The result type alone decides, since negation keeps its operand's shape.
  if (isDynamicTensor(resultType)) {
    emitDynamicTensorNegationKernel(g, block, operation, operand, result, temporaryHead(g, block, token));
  } else if (device) {
    emitGpuNegationKernel(g, block, operation, operand, result);
  } else {
    emitTensorNegationKernel(g, block, operation, operand, result);
  }
  g.storeExpressionResult(block, result);
  if (g.insideTapeWindow) {
    const qi::Address* id = normalizeTrackedTensorOperand(g, block, operation->Operand(), operand, token);
    g.trackedIds[operation] = emitTapeTensorRecord(g, block, kTensorNegationCode, {id}, result, resultType, token);
  }
  // Stays after the record, which is emitted while the operand is still held.
  if (device) releaseFreshDeviceOperand(g, block, operation->Operand(), operand, token);
}

}  // namespace

void lowerTrackedArithmetic(generator& g, ast::Block* block, ast::ArithmeticOperation* operation) {
  if (isTensor(operation->DataType())) {
    lowerTrackedTensorArithmetic(g, block, operation);
    return;
  }
  const std::int64_t token = operation->Index();
  operation->Left()->Accept(g);
  operation->Right()->Accept(g);
  // Results come off a stack, so the right operand is loaded first. For 7 - 2 the visits push 7,
  // then 2, and the loads give right = 2 and left = 7; swapping them would compute 2 - 7.
  const qi::Address* right = g.loadExpressionResult();
  const qi::Address* left = g.loadExpressionResult();
  const qi::Operation op = plainOperation(operation->Operator());
  // Typed by the left value as lowered, not by the expression node, whose type is the tracked one.
  const qi::Address* result = g.newTemporary(block, left->DataType);
  g.appendPushed(block, op, left, right, result, g.freshLabels(block, 3), token);
  if (!g.insideTapeWindow) return;
  const qi::Address* leftId = normalizeTrackedOperand(g, block, operation->Left(), left, token);
  const qi::Address* rightId = normalizeTrackedOperand(g, block, operation->Right(), right, token);
  // The scalar record's code is the numeric value of the plain operation itself, so renumbering
  // qi::Operation changes what goes on the tape. Tensor records use their own constants.
  g.trackedIds[operation] =
      emitTapeScalarRecord(g, block, static_cast<std::int64_t>(op), {leftId, rightId}, result, token);
}

void lowerTrackedNegation(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation) {
  if (isTensor(operation->DataType())) {
    lowerTrackedTensorNegation(g, block, operation);
    return;
  }
  const std::int64_t token = operation->Index();
  operation->Operand()->Accept(g);
  const qi::Address* value = g.loadExpressionResult();
  const qi::Address* result = g.newTemporary(block, value->DataType);
  // The push happens here, before the window test, so the consumer gets its value on either path.
  g.appendPushed(block, qi::Operation::Negate, value, nullptr, result, g.freshLabels(block, 1), token);
  if (!g.insideTapeWindow) return;
  const qi::Address* id = normalizeTrackedOperand(g, block, operation->Operand(), value, token);
  // Uses a dedicated code rather than the value of qi::Operation::Negate, unlike the binary scalar
  // case.
  g.trackedIds[operation] = emitTapeScalarRecord(g, block, kNegationCode, {id}, result, token);
}

}  // namespace vorn::generator::tape
