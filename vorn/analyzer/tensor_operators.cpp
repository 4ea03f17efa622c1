// Tensor arithmetic under its narrow algebra: '+' and '-' elementwise over one shape, '*' as the
// linear-algebra product or a scaling by a scalar of the element type, '·' over two vectors of one
// shape. Nothing broadcasts, divides, mixes element types or storage worlds, or computes on the
// quantized element families. The checks accept or refuse; the operation's type is derived by the
// node model from the same type-system rules, and the only change made to the tree is a scaling
// literal taking the tensor's integral element type.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

constexpr Failure kTensorShapeMismatch = 5333;
constexpr Failure kTensorProductShapes = 5334;
constexpr Failure kTensorElementTypes = 5335;
constexpr Failure kTensorOperatorMeaning = 5336;
constexpr Failure kDotProductPairing = 5474;
constexpr Failure kTensorPlacementMix = 5480;
constexpr Failure kQuantizedArithmetic = 5522;

bool IsTensor(const TypeDescriptor* type) { return ts::TensorClassOf(type) != ts::TensorClass::Plain; }

bool IsQuantizedTensor(const TypeDescriptor* type) {
  return IsTensor(type) && ts::IsQuantizedTensorElement(ts::TensorElementTypeOf(type));
}

}  // namespace

bool tensorElementTypesAgree(const TypeDescriptor* a, const TypeDescriptor* b) {
  if (!IsTensor(a) || !IsTensor(b)) return false;
  const TypeDescriptor* left = ts::TensorElementTypeOf(a);
  const TypeDescriptor* right = ts::TensorElementTypeOf(b);
  return left != nullptr && right != nullptr && left->Equal(right);
}

std::pair<const TypeDescriptor*, bool> tensorOperationResult(ts::TypeArena& arena, ast::ArithmeticOperator op,
                                                             const TypeDescriptor* left, const TypeDescriptor* right) {
  switch (op) {
    case ast::ArithmeticOperator::Addition:
      return ts::TensorArithmeticResultType(arena, ts::TensorOperation::Addition, left, right);
    case ast::ArithmeticOperator::Subtraction:
      return ts::TensorArithmeticResultType(arena, ts::TensorOperation::Subtraction, left, right);
    case ast::ArithmeticOperator::Multiplication:
      return ts::TensorArithmeticResultType(arena, ts::TensorOperation::Multiplication, left, right);
    default:
      return {nullptr, false};
  }
}

const TypeDescriptor* staticAnalysis::adoptTensorScalingConstant(ast::Expression* expression,
                                                                 const TypeDescriptor* type,
                                                                 const TypeDescriptor* other) {
  if (expression == nullptr || IsTensor(type) || !IsTensor(other)) return type;
  if (!type->IsIntegral() || !expression->IsConstant()) return type;
  const TypeDescriptor* element = ts::TensorElementTypeOf(other);
  if (element == nullptr || !element->IsIntegral() || type->Equal(element)) return type;
  // A named constant keeps its declared type.
  if (expression->Kind() != ast::NodeKind::LiteralUse) return type;
  const auto verdict = ordinalDoctrineVerdictInContext(expression, type, element, abstractSyntax, tokenHandler).first;
  if (verdict != ordinalVerdict::Assignable && verdict != ordinalVerdict::ConstantInside) return type;
  auto* literal = static_cast<ast::LiteralUse*>(expression);
  literal->SetValue(literal->Value(), element);
  return element;
}

void staticAnalysis::checkTensorArithmeticOperation(ast::ArithmeticOperation* operation, const TypeDescriptor* left,
                                                    const TypeDescriptor* right) {
  const auto op = operation->Operator();
  const std::string name = ast::String(op);
  const std::int64_t at = operation->Index();
  // Operator meaning comes first, whatever else is wrong with the pair.
  if (op != ast::ArithmeticOperator::Addition && op != ast::ArithmeticOperator::Subtraction &&
      op != ast::ArithmeticOperator::Multiplication) {
    appendError(kTensorOperatorMeaning, at, {name, left, right});
    return;
  }
  const bool product = op == ast::ArithmeticOperator::Multiplication;
  if (product) {
    left = adoptTensorScalingConstant(operation->Left(), left, right);
    right = adoptTensorScalingConstant(operation->Right(), right, left);
  }
  if (tensorOperationResult(globalRegistry->TypeRegistry()->Arena(), op, left, right).second) return;
  const bool bothTensors = IsTensor(left) && IsTensor(right);
  if (bothTensors && ts::PlacementClassOf(left) != ts::PlacementClassOf(right)) {
    appendError(kTensorPlacementMix, at, {name, left, right});
    return;
  }
  if (IsQuantizedTensor(left) || IsQuantizedTensor(right)) {
    appendError(kQuantizedArithmetic, at, {name, left, right});
    return;
  }
  if (!bothTensors || !tensorElementTypesAgree(left, right)) {
    if (bothTensors || product) {
      appendError(kTensorElementTypes, at, {left, right});
    } else {
      appendError(kTensorOperatorMeaning, at, {name, left, right});
    }
    return;
  }
  const auto leftClass = ts::TensorClassOf(left);
  const auto rightClass = ts::TensorClassOf(right);
  if (product) {
    const bool shapesCanMeet = leftClass == ts::TensorClass::Matrix ||
                               (leftClass == ts::TensorClass::Tensor && rightClass == ts::TensorClass::Tensor);
    appendError(shapesCanMeet ? kTensorProductShapes : kTensorOperatorMeaning, at, {name, left, right});
    return;
  }
  appendError(leftClass == rightClass ? kTensorShapeMismatch : kTensorOperatorMeaning, at, {name, left, right});
}

void staticAnalysis::checkDotProductOperation(ast::ArithmeticOperation* operation, const TypeDescriptor* left,
                                              const TypeDescriptor* right) {
  if (IsUnknown(left) || IsUnknown(right)) return;
  if (ts::TensorDotAdmissible(trackedValueHalf(left), trackedValueHalf(right))) return;
  // The message names the operands as written, tracked wrappers included.
  appendError(kDotProductPairing, operation->Index(), {left, right});
}

}  // namespace vorn::analyzer
