// Tensor sums and the widening product of 8-bit matrices. Each works out the loop extents of one
// host kernel (literals for static shapes, descriptor words for dynamic ones), sizes a dynamic
// result in the statement's result region and takes the checked kernel in a checked build.
#include <tuple>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/ast/expressions.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::TensorClass;
using ts::TypeDescriptor;
using namespace tensor;

namespace {

// The last three arguments of the sum kernel, in this order and each an int64 operand. Their
// product is the cell count of the operand, and outer × inner is the cell count of the result,
// which is what the emitter sizes a dynamic result with.
struct sumExtents {
  const qi::Address* outer = nullptr;
  const qi::Address* extent = nullptr;
  const qi::Address* inner = nullptr;
};

// The operand as outer × extent × inner cells, the fold running over the extent.
sumExtents emitSumExtents(generator& g, ast::Block* block, ast::IdentifierUse* use, const qi::Address* operand,
                          const TypeDescriptor* operandType, bool alongAxis, std::int64_t axis) {
  const std::int64_t token = use->Index();
  const TypeDescriptor* int64 = g.builtIn("int64");
  if (!isDynamicTensor(operandType)) {
    const auto sizes = staticSizes(operandType);
    // The axis has to lie in 0 to rank - 1, since it is matched against the positions below.
    if (alongAxis && (axis < 0 || axis >= static_cast<std::int64_t>(sizes.size()))) {
      RaiseInternalError(kUnrecognizedIdentifierKind, "sum axis of " + use->String());
    }
    std::int64_t outer = 1;
    std::int64_t extent = 1;
    std::int64_t inner = 1;
    // Sizes before the summed axis multiply into outer, those after it into inner. For tensor[2,
    // 3, 4], axis 1 gives 2, 3, 4 and axis 2 gives 6, 4, 1. Without an axis every size goes into
    // extent, which gives 1, 24, 1.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const auto position = static_cast<std::int64_t>(i);
      if (!alongAxis || position == axis) {
        extent *= sizes[i];
      } else if (position < axis) {
        outer *= sizes[i];
      } else {
        inner *= sizes[i];
      }
    }
    sumExtents facts;
    facts.outer = int64Fact(g, block, outer, token);
    facts.extent = int64Fact(g, block, extent, token);
    facts.inner = int64Fact(g, block, inner, token);
    return facts;
  }
  // Only the total cell count and the column count are read from the descriptor of a dynamic
  // matrix, so the rows are derived from those two words.
  if (alongAxis && ts::TensorClassOf(unwrapped(operandType)) == TensorClass::Matrix) {
    const qi::Address* count = g.heldDynamicArrayField(block, operand, nullptr, kLengthWord, int64, token);
    const qi::Address* columns = g.heldDynamicArrayField(block, operand, nullptr, kColumnWord, int64, token);
    const qi::Address* rows = heldGuardedRowsQuotient(g, block, count, columns, token);
    const qi::Address* one = int64Fact(g, block, 1, token);
    // Axis 0 folds the rows and leaves one cell for each column; axis 1 folds the columns and
    // leaves one cell for each row. A 2×3 matrix gives 1, 2, 3 with three result cells, or 2, 3, 1
    // with two.
    if (axis == 0) return {one, rows, columns};
    return {rows, columns, one};
  }
  // A sum without an axis, or over a dynamic operand that is not a matrix, is one fold over the
  // whole length word, with a single cell as its result.
  const qi::Address* one = int64Fact(g, block, 1, token);
  const qi::Address* count = g.heldDynamicArrayField(block, operand, nullptr, kLengthWord, int64, token);
  return {one, count, one};
}

}  // namespace

// The kernel writes its result through an address. A tensor result therefore hands over the cells
// of its temporary, while a scalar result gets a memory cell that is loaded again after the call.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorSum) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* operandType = unwrapped(intrinsicArgumentExpression(use, 0)->DataType());
  const TypeDescriptor* resultType = use->DataType();
  const TypeDescriptor* element = elementOf(operandType);
  const qi::Address* operand = intrinsicArgument(use, arguments, 0);
  const bool alongAxis = use->Arguments().size() > 1;
  std::int64_t axis = 0;
  // The axis has to be an integer literal, because its value decides at lowering time which sizes
  // multiply into which extent.
  if (alongAxis) {
    const ast::LiteralUse* literal = asLiteralUse(intrinsicArgumentExpression(use, 1));
    bool found = false;
    if (literal != nullptr) std::tie(axis, found) = ast::IntegerLiteralValue(literal);
    if (!found) RaiseInternalError(kUnrecognizedIdentifierKind, "sum axis of " + use->String());
  }
  const sumExtents extents = emitSumExtents(g, block, use, operand, operandType, alongAxis, axis);
  const bool tensorResult = isTensor(resultType);
  const qi::Address* result = nullptr;
  const qi::Address* destination = nullptr;
  if (tensorResult) {
    result = resultTemporary(g, block, resultType);
    if (isDynamicTensor(resultType)) {
      // One result cell stands for each outer and inner pair. A dynamic 2×3 matrix summed along
      // axis 0 needs 1 × 3 = 3 cells, and along axis 1 it needs 2 × 1 = 2.
      const qi::Address* count = g.heldArithmeticTemporary(block, qi::Operation::Multiply, extents.outer, extents.inner,
                                                           g.builtIn("int64"), token);
      emitDynamicVectorResultBacking(g, block, result, element, count, temporaryHead(g, block, token), token);
    }
  } else {
    destination = tensorScalarCell(g, block, element);
  }
  const qi::Address* data = tensorOperandData(g, block, operand, operandType, token);
  // The data address of the result is taken after the sizing above, so that the kernel writes into
  // the backing a dynamic result has just been given.
  if (tensorResult) destination = tensorOperandData(g, block, result, resultType, token);
  const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
  const RuntimeFunction function = g.checkedBuild() ? RuntimeFunction::TensorAxisSumChecked : RuntimeFunction::TensorAxisSum;
  g.emitRuntimeCall(block, runtimeId(function), {code, data, destination, extents.outer, extents.extent, extents.inner},
                    nullptr, token);
  if (tensorResult) {
    g.storeExpressionResult(block, result);
    return;
  }
  // A scalar sum is cell 0 of the destination. The load has to stay behind the kernel call, which
  // is what fills the cell.
  const qi::Address* index = int64Fact(g, block, 0, token);
  const qi::Address* value = resultTemporary(g, block, element);
  const qi::AddressProjection projection = qi::NewArrayElementProjection(element, 0);
  g.intermediateCode->AppendInstruction(qi::Operation::LoadArrayElement,
                                        g.cloneSelectionBaseAddress(destination, qi::MemoryModifier::Value, &projection),
                                        index, value, token);
  g.storeExpressionResult(block, value);
}

// Chooses the kernel and leaves extents, guard and sizing to emitTensorProductKernel, which '*' on
// dynamic tensors uses too. The signedness of the left element type alone decides between the I8
// and the U8 kernels.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicWideningProduct) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* leftType = unwrapped(intrinsicArgumentExpression(use, 0)->DataType());
  const TypeDescriptor* rightType = unwrapped(intrinsicArgumentExpression(use, 1)->DataType());
  const TypeDescriptor* resultType = use->DataType();
  const qi::Address* left = intrinsicArgument(use, arguments, 0);
  const qi::Address* right = intrinsicArgument(use, arguments, 1);
  const qi::Address* result = resultTemporary(g, block, resultType);
  const bool checked = g.checkedBuild();
  const RuntimeFunction function =
      elementOf(leftType)->IsSigned()
          ? (checked ? RuntimeFunction::TensorProductI8Checked : RuntimeFunction::TensorProductI8)
          : (checked ? RuntimeFunction::TensorProductU8Checked : RuntimeFunction::TensorProductU8);
  // The head is used only to size a dynamic result. It stays null for a static one, where
  // emitTensorProductKernel does not read it.
  const qi::Address* head = isDynamicTensor(resultType) ? temporaryHead(g, block, token) : nullptr;
  emitTensorProductKernel(g, block, runtimeId(function), left, leftType, right, rightType, result, resultType, head,
                          token);
  g.storeExpressionResult(block, result);
}

}  // namespace vorn::generator
