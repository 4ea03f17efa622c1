// Logical operations: short circuit for and/or of booleans, one instruction for the eager forms
// (bit operations, xor, shifts) and the wide-integer shift kernels.
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ast::LogicalOperator;
using ts::TypeDescriptor;

namespace {

// Maps the operators that have a single eager instruction; one outside these five is an internal
// error.
qi::Operation eagerOperation(LogicalOperator op) {
  switch (op) {
    case LogicalOperator::And:
      return qi::Operation::And;
    case LogicalOperator::Or:
      return qi::Operation::Or;
    case LogicalOperator::Xor:
      return qi::Operation::Xor;
    case LogicalOperator::Shl:
      return qi::Operation::ShiftLeft;
    case LogicalOperator::Shr:
      return qi::Operation::ShiftRight;
    default:
      RaiseInternalError(kUnrecognizedLogicalOperation);
  }
}

}  // namespace

// Emits the short circuit as: left operand, conditional jump to the right operand's label, the
// fixed result and a jump to the end, then the right operand and the combining instruction. Both
// paths write the same temporary, so the consumer needs no knowledge of which one ran.
void generator::VisitLogicalOperation(ast::LogicalOperation* node) {
  ast::Block* block = blockOf(node);
  // Xor needs both operands whatever the left one is, so it is eager even for booleans. Operations
  // on non-logical types work on bits and cannot be cut short either.
  if (!node->DataType()->IsLogical() || node->Operator() == LogicalOperator::Xor) {
    emitEagerLogicalOperation(block, node);
    return;
  }
  const bool conjunction = node->Operator() == LogicalOperator::And;
  if (!conjunction && node->Operator() != LogicalOperator::Or) RaiseInternalError(kUnrecognizedLogicalOperation);
  const std::string right = block->UniqueName(U'l');
  const std::string end = block->UniqueName(U'l');
  const qi::Address* result = newTemporary(block, builtIn("bool"));
  // Pushed before the operands are visited. Each operand's result is pushed above it and popped
  // again, so this temporary is what remains for the enclosing expression.
  storeExpressionResult(block, result);
  node->Left()->Accept(*this);
  // and goes on to the right operand when the left is true, or when it is false.
  const qi::Address* left = jumpConditional(conjunction, right, node->Left()->Index());
  const std::int64_t token = node->Index();
  // Reached when the left operand has settled the result: false for "and", true for "or", which is
  // the negation of conjunction in both cases.
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral, boolLiteral(!conjunction),
                                      labelLiteral(block->UniqueName(U'l')), result, token);
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(end), token);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(right),
                                      node->Right()->Index());
  node->Right()->Accept(*this);
  const qi::Address* rightValue = loadExpressionResult();
  intermediateCode->AppendInstruction(conjunction ? qi::Operation::And : qi::Operation::Or, left, rightValue, result,
                                      token);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(end), token);
}

// A shift of a wide integer is handed over before either operand is visited; visiting them here
// first would emit their code and leave results on the stack that this method does not pop.
void generator::emitEagerLogicalOperation(ast::Block* block, ast::LogicalOperation* node) {
  const bool shift = node->Operator() == LogicalOperator::Shl || node->Operator() == LogicalOperator::Shr;
  if (shift) {
    if (const auto* wide = ts::AsInterface<ts::WideIntegerTypeDescriptor>(node->Left()->DataType())) {
      lowerWideIntegerShiftKernel(block, node, wide);
      return;
    }
  }
  node->Left()->Accept(*this);
  node->Right()->Accept(*this);
  // Results are popped in reverse order of the visits, so the right operand comes off first.
  // Swapping these two lines would exchange the operands, which matters for shifts.
  const qi::Address* right = loadExpressionResult();
  const qi::Address* left = loadExpressionResult();
  const qi::Operation operation = eagerOperation(node->Operator());
  if (shift) {
    // The count is saturated before it takes the left operand's type. In the other order a large
    // count could lose its high bits: 256 cut to 8 bits is 0, which would shift by nothing.
    right = shiftCountOfValueType(block, saturatedShiftCount(block, right, node->Index()), left->DataType,
                                  node->Index());
  }
  std::vector<std::string> labels;
  // Only integral results get labels; for others the list stays empty.
  if (node->DataType()->HasCapability(ts::DataTypeCapability::Integral)) labels = freshLabels(block, 3);
  appendPushed(block, operation, left, right, newTemporary(block, left->DataType), std::move(labels), node->Index());
}

void generator::VisitUnaryLogicalOperation(ast::UnaryLogicalOperation* node) {
  ast::Block* block = blockOf(node);
  node->Operand()->Accept(*this);
  const qi::Address* operand = loadExpressionResult();
  // A logical "not" yields bool, while a bitwise one keeps the operand's type.
  const TypeDescriptor* type = node->DataType()->IsLogical() ? builtIn("bool") : operand->DataType;
  if (node->Operator() != LogicalOperator::Not) RaiseInternalError(kUnrecognizedUnaryLogicalOperation);
  appendPushed(block, qi::Operation::Not, operand, nullptr, newTemporary(block, type), {}, node->Index());
}

}  // namespace vorn::generator
