// Device tensors: each value is a slot holding the handle of a device block. Operators become
// calls of the device floor's routines, an assignment moves a fresh block into the destination or
// copies a named one, and a fresh block that nothing reads any more is released at once.
#include "ostel/platform/runtime.h"
#include "ostel/symbols/symbols.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ast::ArithmeticOperator;
using ostel::platform::RuntimeFunction;
using ts::TensorClass;
using ts::TypeDescriptor;

namespace tensor {

namespace {

// An elementwise call packs its operation above bit 8 and the element code into the low eight
// bits, so a code must stay below 256. Element code 3 with scaling gives 2 * 256 + 3 = 515, and
// the bare code means addition.
constexpr std::int64_t kSubtractWord = 1 << 8;
constexpr std::int64_t kScaleWord = 2 << 8;
constexpr std::int64_t kNegateWord = 3 << 8;

// The call has no result address of its own; the kernels pass the result slot among the arguments.
void deviceCall(generator& g, ast::Block* block, RuntimeFunction function,
                const std::vector<const qi::Address*>& arguments, std::int64_t token) {
  g.emitRuntimeCall(block, runtimeId(function), arguments, nullptr, token);
}

// An operation's or a call's value is a fresh block; a name's value is the variable's own.
bool freshDeviceValue(ast::Expression* expression) {
  // Decides who must release a block. Reporting a variable's value as fresh would release a block
  // the variable still holds, so kinds not listed below count as not fresh.
  if (expression == nullptr || !isDeviceTensor(expression->DataType())) return false;
  switch (expression->Kind()) {
    case ast::NodeKind::ArithmeticOperation:
    case ast::NodeKind::UnaryArithmeticOperation:
      return true;
    // An identifier is fresh only when it stands for a function or signature, that is, when its
    // value comes from a call.
    case ast::NodeKind::IdentifierUse:
      return Any(static_cast<ast::IdentifierUse*>(expression)->IdentifierKind() &
                 (ast::IdentifierKind::Signature | ast::IdentifierKind::Function));
    default:
      return false;
  }
}

}  // namespace

void releaseDeviceSlot(generator& g, ast::Block* block, const qi::Address* slot, std::int64_t token) {
  deviceCall(g, block, RuntimeFunction::GpuRelease, {slot}, token);
}

// Must be emitted after the last instruction that reads the operand. For a plain name it emits
// nothing, so callers can use it on any operand without testing first.
void releaseFreshDeviceOperand(generator& g, ast::Block* block, ast::Expression* expression,
                               const qi::Address* operand, std::int64_t token) {
  if (freshDeviceValue(expression)) releaseDeviceSlot(g, block, operand, token);
}

// The order of the cases matters. Scaling comes first because the later cases read both operands
// as tensors, and batched products are split off before the final part, which lowers what is left
// as a matrix product.
void emitGpuArithmeticKernel(generator& g, ast::Block* block, ast::ArithmeticOperation* operation,
                             const qi::Address* left, const qi::Address* right, const qi::Address* result) {
  const std::int64_t token = operation->Index();
  const TypeDescriptor* leftType = unwrapped(operation->Left()->DataType());
  const TypeDescriptor* rightType = unwrapped(operation->Right()->DataType());
  const bool leftTensor = isTensor(leftType);
  // The inequality holds when exactly one operand is a tensor, on either side.
  if (operation->Operator() == ArithmeticOperator::Multiplication && leftTensor != isTensor(rightType)) {
    const TypeDescriptor* tensorType = leftTensor ? leftType : rightType;
    const TypeDescriptor* element = elementOf(tensorType);
    // The routine takes slots, so the scalar is first written to a cell. The tensor is passed
    // before the cell whichever side it stood on, which makes s * t and t * s the same call.
    const qi::Address* cell = spillTensorScalar(g, block, element, leftTensor ? right : left, token);
    const qi::Address* word = int64Fact(g, block, tensorElementCode(element) + kScaleWord, token);
    const qi::Address* count = int64Fact(g, block, staticCount(tensorType), token);
    deviceCall(g, block, RuntimeFunction::GpuElementwise, {word, leftTensor ? left : right, cell, result, count}, token);
    return;
  }
  const std::int64_t code = tensorElementCode(elementOf(leftType));
  if (operation->Operator() == ArithmeticOperator::Multiplication &&
      ts::TensorClassOf(leftType) == TensorClass::Tensor) {
    const auto sizes = staticSizes(leftType);
    const auto rightSizes = staticSizes(rightType);
    const std::size_t n = sizes.size();
    std::int64_t batch = 1;
    // The leading dimensions collapse into one batch count. Sizes 4, 5, 2, 3 times 4, 5, 3, 7 give
    // batch 20 and the facts 20, 2, 3, 7; with just two dimensions the batch stays 1. Both
    // operands need at least two dimensions, since the last two are indexed directly.
    for (std::size_t i = 0; i + 2 < n; ++i) batch *= sizes[i];
    const qi::Address* facts = imageFactsBlock(g, block, {batch, sizes[n - 2], sizes[n - 1], rightSizes[n - 1]}, token);
    const qi::Address* codeFact = int64Fact(g, block, code, token);
    deviceCall(g, block, RuntimeFunction::GpuProductBatched, {codeFact, left, right, result, facts}, token);
    return;
  }
  if (operation->Operator() == ArithmeticOperator::Addition || operation->Operator() == ArithmeticOperator::Subtraction) {
    const std::int64_t word = code + (operation->Operator() == ArithmeticOperator::Subtraction ? kSubtractWord : 0);
    const qi::Address* wordFact = int64Fact(g, block, word, token);
    // The element count comes from the left operand alone, so both sides must have the same number
    // of elements.
    const qi::Address* count = int64Fact(g, block, staticCount(leftType), token);
    deviceCall(g, block, RuntimeFunction::GpuElementwise, {wordFact, left, right, result, count}, token);
    return;
  }
  const auto sizes = staticSizes(leftType);
  // A left operand with one dimension has no inner size to read, so it is stopped here before
  // sizes[1] is used.
  if (sizes.size() < 2) RaiseInternalError(kUnrecognizedIdentifierKind, "device product of " + leftType->String());
  const qi::Address* rows = int64Fact(g, block, sizes[0], token);
  const qi::Address* inner = int64Fact(g, block, sizes[1], token);
  // A right operand that is not a matrix counts as a single column: a 2 by 3 matrix times a vector
  // of 3 passes 2, 3, 1.
  const qi::Address* columns =
      int64Fact(g, block, ts::TensorClassOf(rightType) == TensorClass::Matrix ? staticSizes(rightType)[1] : 1, token);
  // Element code 3 selects the F64 routine and every other code the F32 one, so a new element type
  // needs a case of its own here.
  deviceCall(g, block, code == 3 ? RuntimeFunction::GpuProductF64 : RuntimeFunction::GpuProductF32,
             {left, right, result, rows, inner, columns}, token);
}

// Negation has one source but shares the five-argument elementwise routine, so the operand fills
// both source positions.
void emitGpuNegationKernel(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation,
                           const qi::Address* operand, const qi::Address* result) {
  const std::int64_t token = operation->Index();
  const TypeDescriptor* type = unwrapped(operation->DataType());
  const qi::Address* word = int64Fact(g, block, tensorElementCode(elementOf(type)) + kNegateWord, token);
  const qi::Address* count = int64Fact(g, block, staticCount(type), token);
  deviceCall(g, block, RuntimeFunction::GpuElementwise, {word, operand, operand, result, count}, token);
}

// Makes deviceCall, which is local to this file, available to callers elsewhere.
void emitDeviceCall(generator& g, ast::Block* block, RuntimeFunction function,
                    const std::vector<const qi::Address*>& arguments, std::int64_t token) {
  deviceCall(g, block, function, arguments, token);
}

}  // namespace tensor

using namespace tensor;

// A call used as a statement has no reader for its value, so a fresh device block is released
// right after the call. Other results are left alone.
void generator::discardCallStatementValue(ast::Block* block, ast::Expression* call, const qi::Address* value) {
  releaseFreshDeviceOperand(*this, block, call, value, call->Index());
}

// The form of the right-hand side decides the transfer. An expression that is no tensor variable
// hands its block over, while a variable must keep its own and is copied. Both work on the address
// of the destination's slot, so a destination without one is an internal error.
void generator::emitGpuAssignment(ast::AssignmentStatement* statement, const qi::Address* value) {
  ast::Block* block = blockOf(statement);
  const std::int64_t token = statement->Index();
  auto* destination = asIdentifierUse(statement->Identifier());
  const qi::Address* target =
      destination != nullptr ? tensorAddressTemporary(*this, block, destination, token) : nullptr;
  if (target == nullptr) {
    RaiseInternalError(kUnexpectedSymbolEntryKind, statement->Identifier()->String());
  }
  ast::IdentifierUse* source = tensorVariableOperand(statement->Expression());
  if (source == nullptr) {
    // The destination takes over the block here, so the value must not be released afterwards as
    // well.
    emitDeviceCall(*this, block, RuntimeFunction::GpuAssignMoved, {target, value}, token);
    return;
  }
  // The copy reads from the source variable's slot address and does not use the value passed in.
  const qi::Address* from = tensorAddressTemporary(*this, block, source, token);
  if (from == nullptr) RaiseInternalError(kUnexpectedSymbolEntryKind, source->IdentifierName());
  const qi::Address* bytes = int64Fact(*this, block, deviceTensorElementBytes(destination->DataType()), token);
  emitDeviceCall(*this, block, RuntimeFunction::GpuAssignCopy, {target, from, bytes}, token);
}

}  // namespace vorn::generator
