// The spreads, which lay a tensor's cells out again in a larger one, and the store that fills a
// dynamic tensor from a static host tensor value. All of them are one runtime copy: the row
// spread writes rows × columns cells, each row a copy of the first columns cells of its source,
// and the column spread writes cell (r, c) from source cell r.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::TypeDescriptor;
using namespace tensor;

namespace {

// The count as an int64, a negative one read as zero: the resize refuses a negative extent,
// while a spread promises an empty matrix for it.
const qi::Address* spreadCount(generator& g, ast::Block* block, const qi::Address* count, std::int64_t token) {
  const TypeDescriptor* int64 = g.builtIn("int64");
  const qi::Address* value = count;
  // An int64 count is used as it stands. One of another type, or without a type, is cast first, so
  // that the comparison, the resize and the copy all work on the same int64 value.
  if (value->DataType == nullptr || !value->DataType->Equal(int64)) value = g.heldCastTemporary(block, value, int64, token);
  // The clamp writes to a temporary of its own, so the operand that holds the caller's count is
  // never overwritten.
  const qi::Address* clamped = resultTemporary(g, block, int64);
  g.appendProjectedStoreInstruction(clamped, qi::MemoryModifier::Value, nullptr, value, nullptr, token,
                                    qi::Operation::StoreVariable);
  const qi::Address* zero = int64Fact(g, block, 0, token);
  const qi::Address* counted =
      g.heldInstruction(block, qi::Operation::GreaterEqual, value, zero, g.newTemporary(block, g.builtIn("bool")), {}, token);
  const std::string done = block->UniqueName(U'l');
  // The jump skips the store of zero when the comparison holds. A count of 3 jumps and keeps the 3
  // stored above; a count of -2 falls through and is replaced by 0.
  g.intermediateCode->AppendInstruction(qi::Operation::JumpEqual, counted, nullptr, g.labelLiteral(done), token);
  g.appendProjectedStoreInstruction(clamped, qi::MemoryModifier::Value, nullptr, zero, nullptr, token,
                                    qi::Operation::StoreVariable);
  g.intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, g.labelLiteral(done), token);
  return clamped;
}

// Common body of the row and the column spread. The steps depend on each other: the count is
// clamped, the result is sized with it, the data addresses are taken and only then the copy runs.
void emitTensorSpreadKernel(generator& g, ast::Block* block, ast::IdentifierUse* use,
                            const std::vector<const qi::Address*>& arguments, RuntimeFunction function) {
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = unwrapped(use->DataType());
  const TypeDescriptor* vectorType = unwrapped(intrinsicArgumentExpression(use, 0)->DataType());
  const TypeDescriptor* element = elementOf(result);
  const qi::Address* vector = intrinsicArgument(use, arguments, 0);
  const qi::Address* temporary = resultTemporary(g, block, result);
  const qi::Address* length = tensorOperandTotal(g, block, vector, vectorType, token);
  const qi::Address* count = spreadCount(g, block, intrinsicArgument(use, arguments, 1), token);
  const bool columnSpread = function == RuntimeFunction::TensorColumnSpread;
  // The vector's length and the count trade places between the two spreads. With a vector of 4
  // cells and a count of 3, the row spread makes a 3×4 matrix and the column spread a 4×3 one.
  const qi::Address* rows = columnSpread ? length : count;
  const qi::Address* columns = columnSpread ? count : length;
  // The same rows and columns operands go to the sizing and to the copy below, so the copy writes
  // as many cells as the matrix was given. A clamped count of 0 gives both of them an empty
  // matrix.
  emitDynamicMatrixResultBacking(g, block, temporary, element, rows, columns, temporaryHead(g, block, token), token);
  const qi::Address* source = tensorOperandData(g, block, vector, vectorType, token);
  const qi::Address* destination = tensorOperandData(g, block, temporary, result, token);
  // The copy moves cells without calculating with them, so it takes the element's size in bytes, 8
  // for float64, where the arithmetic kernels take an element code.
  const qi::Address* size = int64Fact(g, block, element->Size(), token);
  g.emitRuntimeCall(block, runtimeId(function), {size, source, destination, rows, columns}, nullptr, token);
  g.storeExpressionResult(block, temporary);
}

}  // namespace

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorRowSpread) {
  (void)type;
  emitTensorSpreadKernel(g, block, use, arguments, RuntimeFunction::TensorRowSpread);
}

VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorColumnSpread) {
  (void)type;
  emitTensorSpreadKernel(g, block, use, arguments, RuntimeFunction::TensorColumnSpread);
}

// Repeats a static matrix over the leading axes of a static tensor. The whole matrix is treated as
// one row of the row spread, so no kernel of its own is needed, and with both shapes static
// nothing is sized at run time.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorSliceSpread) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = unwrapped(use->DataType());
  const TypeDescriptor* matrixType = unwrapped(intrinsicArgumentExpression(use, 0)->DataType());
  const auto resultSizes = staticSizes(result);
  const auto matrixSizes = staticSizes(matrixType);
  // The result needs at least one axis in front of the two that hold the matrix, and the source
  // has to have exactly two sizes, because both are multiplied below.
  if (resultSizes.size() < 3 || matrixSizes.size() != 2) {
    RaiseInternalError(kUnrecognizedIdentifierKind, "slice spread of " + matrixType->String() + " into " + result->String());
  }
  std::int64_t copies = 1;
  // All sizes but the last two count the copies. A matrix[4, 5] spread into tensor[2, 3, 4, 5] is
  // copied 2 × 3 = 6 times with 4 × 5 = 20 cells each, which fills the 120 cells of the result.
  for (std::size_t i = 0; i + 2 < resultSizes.size(); ++i) copies *= resultSizes[i];
  const TypeDescriptor* element = elementOf(result);
  const qi::Address* matrix = intrinsicArgument(use, arguments, 0);
  const qi::Address* temporary = resultTemporary(g, block, result);
  const qi::Address* source = tensorOperandData(g, block, matrix, matrixType, token);
  const qi::Address* destination = tensorOperandData(g, block, temporary, result, token);
  const qi::Address* size = int64Fact(g, block, element->Size(), token);
  const qi::Address* copiesFact = int64Fact(g, block, copies, token);
  const qi::Address* cells = int64Fact(g, block, matrixSizes[0] * matrixSizes[1], token);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorRowSpread), {size, source, destination, copiesFact, cells},
                    nullptr, token);
  g.storeExpressionResult(block, temporary);
}

// Gives the destination the shape of the static type and then copies the cells. The caller
// supplies the head the backing is sized under, since this method does not look at where the
// destination lives.
void generator::emitDynamicTensorAdoptionStore(ast::Block* block, const qi::Address* destination,
                                               const TypeDescriptor* staticType, const qi::Address* source,
                                               const qi::Address* head, std::int64_t tokenIndex) {
  const auto sizes = staticSizes(staticType);
  const TypeDescriptor* element = elementOf(staticType);
  const std::int64_t cells = staticCount(staticType);
  if (ts::TensorClassOf(unwrapped(staticType)) == ts::TensorClass::Matrix) {
    const qi::Address* rows = int64Fact(*this, block, sizes[0], tokenIndex);
    const qi::Address* columns = int64Fact(*this, block, sizes.size() > 1 ? sizes[1] : 1, tokenIndex);
    emitDynamicMatrixResultBacking(*this, block, destination, element, rows, columns, head, tokenIndex);
  } else {
    const qi::Address* count = int64Fact(*this, block, cells, tokenIndex);
    emitDynamicVectorResultBacking(*this, block, destination, element, count, head, tokenIndex);
  }
  // The data word is read after the sizing, so that the copy goes to the backing that was just set
  // up.
  const qi::Address* data = heldDynamicArrayField(block, destination, nullptr, kDataWord, builtIn("int64"), tokenIndex);
  const qi::Address* size = int64Fact(*this, block, element->Size(), tokenIndex);
  const qi::Address* one = int64Fact(*this, block, 1, tokenIndex);
  const qi::Address* count = int64Fact(*this, block, cells, tokenIndex);
  // One row holding all the cells turns the row spread into a plain block copy. A matrix[2, 3] of
  // float64 goes over as 1 row of 6 cells of 8 bytes, 48 bytes in all.
  emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorRowSpread), {size, source, data, one, count}, nullptr,
                  tokenIndex);
}

}  // namespace vorn::generator
