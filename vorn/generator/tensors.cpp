// Tensor arithmetic: '+', '-', '*' and negation on tensors, lowered by placement and shape in
// this order: device kernels, runtime kernels over dynamic tensors behind run-time extent guards,
// unrolled lanes for small static tensors (never under the checked optimization), else one host
// runtime kernel. Also the dot product and the assignment of an operation straight into its
// destination.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/ast/queries.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ast::ArithmeticOperator;
using ostel::platform::RuntimeFunction;
using ts::TensorClass;
using ts::TypeDescriptor;

namespace tensor {

namespace {

// Takes both variants of a kernel, so that a call site names the pair and the build mode picks one
// in a single place.
std::int64_t checkedOr(generator& g, RuntimeFunction plain, RuntimeFunction checked) {
  return runtimeId(g.checkedBuild() ? checked : plain);
}

// True for a multiplication with exactly one tensor side, on either side. Two tensors make a
// product, so the comparison of the two tests yields false for them.
bool isScaleOf(ast::ArithmeticOperation* operation) {
  return operation->Operator() == ArithmeticOperator::Multiplication &&
         isTensor(operation->Left()->DataType()) != isTensor(operation->Right()->DataType());
}

// Holds for the Tensor class alone. A matrix is a class of its own and answers false here, which
// keeps matrix products away from the batched kernel.
bool rankN(const TypeDescriptor* type) { return ts::TensorClassOf(unwrapped(type)) == TensorClass::Tensor; }
bool matrix(const TypeDescriptor* type) { return ts::TensorClassOf(unwrapped(type)) == TensorClass::Matrix; }

}  // namespace

// Emits the host kernel for static operands. Counts and extents are literals taken from the types,
// and the operand and result addresses go to the kernel as they are. The branches build on their
// order: scale first, since it has only one tensor side, then batched products, then sums and
// differences, and last whatever product remains.
void emitTensorArithmeticKernel(generator& g, ast::Block* block, ast::ArithmeticOperation* operation,
                                const qi::Address* left, const qi::Address* right, const qi::Address* result) {
  const std::int64_t token = operation->Index();
  const TypeDescriptor* leftType = unwrapped(operation->Left()->DataType());
  const TypeDescriptor* rightType = unwrapped(operation->Right()->DataType());
  if (isScaleOf(operation)) {
    const bool tensorLeft = isTensor(leftType);
    const TypeDescriptor* tensorType = tensorLeft ? leftType : rightType;
    const TypeDescriptor* element = elementOf(tensorType);
    // The kernel reads the scalar through an address, so the scalar is put into a cell first. It
    // takes the same argument position from either side, which makes 2 * m and m * 2 the same
    // call.
    const qi::Address* cell = spillTensorScalar(g, block, element, tensorLeft ? right : left, token);
    const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
    const qi::Address* count = int64Fact(g, block, staticCount(tensorType), token);
    g.emitRuntimeCall(block, checkedOr(g, RuntimeFunction::TensorScale, RuntimeFunction::TensorScaleChecked),
                      {code, tensorLeft ? left : right, cell, result, count}, nullptr, token);
    return;
  }
  const TypeDescriptor* element = elementOf(leftType);
  if (operation->Operator() == ArithmeticOperator::Multiplication && rankN(leftType)) {
    const auto sizes = staticSizes(leftType);
    const auto rightSizes = staticSizes(rightType);
    const std::size_t n = sizes.size();
    std::int64_t batch = 1;
    // All sizes but the last two form the batch. For tensor[2, 3, 4, 5] times tensor[2, 3, 5, 6]
    // the batch is 6, with 4 rows, an inner extent of 5 and 6 columns.
    for (std::size_t i = 0; i + 2 < n; ++i) batch *= sizes[i];
    const std::int64_t rows = sizes[n - 2], inner = sizes[n - 1], columns = rightSizes[n - 1];
    // Two extents share each word so that four of them fit into two arguments. The batch takes the
    // upper 32 bits and the rows the lower ones: batch 6 and 4 rows give 6 × 2^32 + 4 =
    // 25769803780. The unsigned casts keep a sign extension of the lower half out of the upper
    // one.
    const qi::Address* rowsWord = int64Fact(g, block, static_cast<std::int64_t>(static_cast<std::uint64_t>(batch) << 32 |
                                                                               static_cast<std::uint32_t>(rows)),
                                            token);
    // Packed like the word above, with the inner extent in the upper half and the columns in the
    // lower. Inner 5 and 6 columns give 5 × 2^32 + 6 = 21474836486. The order of the halves is
    // part of the kernel's calling convention.
    const qi::Address* columnsWord = int64Fact(
        g, block, static_cast<std::int64_t>(static_cast<std::uint64_t>(inner) << 32 | static_cast<std::uint32_t>(columns)),
        token);
    const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
    g.emitRuntimeCall(block,
                      checkedOr(g, RuntimeFunction::TensorProductBatched, RuntimeFunction::TensorProductBatchedChecked),
                      {code, left, right, result, rowsWord, columnsWord}, nullptr, token);
    return;
  }
  if (operation->Operator() == ArithmeticOperator::Addition || operation->Operator() == ArithmeticOperator::Subtraction) {
    const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
    // Sums and differences run over a flat cell count, so a matrix[2, 3] is simply 6 cells. The
    // count comes from the left type; equal shapes on both sides are a precondition here.
    const qi::Address* count = int64Fact(g, block, staticCount(leftType), token);
    const std::int64_t function =
        operation->Operator() == ArithmeticOperator::Subtraction
            ? checkedOr(g, RuntimeFunction::TensorSubtract, RuntimeFunction::TensorSubtractChecked)
            : checkedOr(g, RuntimeFunction::TensorAdd, RuntimeFunction::TensorAddChecked);
    g.emitRuntimeCall(block, function, {code, left, right, result, count}, nullptr, token);
    return;
  }
  const auto sizes = staticSizes(leftType);
  // The product below reads two sizes of the left operand, so a left type with fewer is rejected
  // before they are indexed.
  if (sizes.size() < 2) RaiseInternalError(kUnrecognizedIdentifierKind, "product of " + leftType->String());
  const qi::Address* rows = int64Fact(g, block, sizes[0], token);
  const qi::Address* inner = int64Fact(g, block, sizes[1], token);
  // A right operand that is not a matrix counts as a single column. A matrix[4, 8] times a
  // vector[8] passes rows 4, inner 8 and columns 1.
  const qi::Address* columns = int64Fact(g, block, matrix(rightType) ? staticSizes(rightType)[1] : 1, token);
  // The product kernel is selected by element type, so unlike the other kernels here it takes no
  // element code among its arguments.
  g.emitRuntimeCall(block, tensorProductSelector(element, g.checkedBuild()), {left, right, result, rows, inner, columns},
                    nullptr, token);
}

// Negates a static tensor as a flat run of cells. Element and count come from the type of the
// operation, so the operand must have the same shape and element.
void emitTensorNegationKernel(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation,
                              const qi::Address* operand, const qi::Address* result) {
  const std::int64_t token = operation->Index();
  const TypeDescriptor* type = unwrapped(operation->DataType());
  const qi::Address* code = int64Fact(g, block, tensorElementCode(elementOf(type)), token);
  const qi::Address* count = int64Fact(g, block, staticCount(type), token);
  g.emitRuntimeCall(block, checkedOr(g, RuntimeFunction::TensorNegate, RuntimeFunction::TensorNegateChecked),
                    {code, operand, result, count}, nullptr, token);
}

namespace {

// Handles sums, differences and scales with a dynamic tensor among the types. Extents are read
// first, then compared, then the result is sized, and only after that are data addresses taken and
// the kernel called. A mismatch thus stops before the result is resized or written.
void dynamicElementwise(generator& g, ast::Block* block, ast::ArithmeticOperation* operation, const qi::Address* left,
                        const qi::Address* right, const qi::Address* result, const qi::Address* head) {
  const std::int64_t token = operation->Index();
  const TypeDescriptor* resultType = unwrapped(operation->DataType());
  const TypeDescriptor* leftType = unwrapped(operation->Left()->DataType());
  const TypeDescriptor* rightType = unwrapped(operation->Right()->DataType());
  const TypeDescriptor* element = elementOf(resultType);
  const bool resultMatrix = matrix(resultType);
  if (isScaleOf(operation)) {
    const bool tensorLeft = isTensor(leftType);
    const qi::Address* tensorOperand = tensorLeft ? left : right;
    const TypeDescriptor* tensorType = tensorLeft ? leftType : rightType;
    // A scale has only one operand with extents, so there is nothing to compare. The result takes
    // over the total of that operand and, for a matrix, its columns.
    const qi::Address* total = tensorOperandTotal(g, block, tensorOperand, tensorType, token);
    const qi::Address* columns = resultMatrix ? tensorOperandColumns(g, block, tensorOperand, tensorType, token) : nullptr;
    emitDynamicTensorResultBacking(g, block, result, resultType, element, total, columns, head, token);
    const qi::Address* data = tensorOperandData(g, block, tensorOperand, tensorType, token);
    // Taken after the sizing, because the address of a dynamic result's cells has to be that of
    // its new backing.
    const qi::Address* out = tensorOperandData(g, block, result, resultType, token);
    const qi::Address* cell = spillTensorScalar(g, block, element, tensorLeft ? right : left, token);
    const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
    g.emitRuntimeCall(block, checkedOr(g, RuntimeFunction::TensorScale, RuntimeFunction::TensorScaleChecked),
                      {code, data, cell, out, total}, nullptr, token);
    return;
  }
  const qi::Address* leftTotal = tensorOperandTotal(g, block, left, leftType, token);
  const qi::Address* rightTotal = tensorOperandTotal(g, block, right, rightType, token);
  // The kernel gets one flat count for both operands, so unequal totals would make it run past the
  // end of the shorter one.
  emitTensorExtentGuard(g, block, leftTotal, rightTotal, token);
  // Equal totals do not prove equal shapes: 2×6 and 3×4 both have 12 cells. Comparing the columns,
  // here 6 and 4, tells them apart, and with both totals and columns equal the rows of non-empty
  // matrices agree as well.
  if (resultMatrix) {
    const qi::Address* leftColumns = tensorOperandColumns(g, block, left, leftType, token);
    const qi::Address* rightColumns = tensorOperandColumns(g, block, right, rightType, token);
    emitTensorExtentGuard(g, block, leftColumns, rightColumns, token);
  }
  // A static result already has its cells, even when an operand is dynamic, and only a dynamic one
  // is sized. After the guards the left operand's extents stand for both sides.
  if (isDynamicTensor(resultType)) {
    const qi::Address* columns = resultMatrix ? tensorOperandColumns(g, block, left, leftType, token) : nullptr;
    emitDynamicTensorResultBacking(g, block, result, resultType, element, leftTotal, columns, head, token);
  }
  const qi::Address* leftData = tensorOperandData(g, block, left, leftType, token);
  const qi::Address* rightData = tensorOperandData(g, block, right, rightType, token);
  const qi::Address* out = tensorOperandData(g, block, result, resultType, token);
  const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
  const std::int64_t function = operation->Operator() == ArithmeticOperator::Subtraction
                                    ? checkedOr(g, RuntimeFunction::TensorSubtract, RuntimeFunction::TensorSubtractChecked)
                                    : checkedOr(g, RuntimeFunction::TensorAdd, RuntimeFunction::TensorAddChecked);
  // The left total serves as the count for both operands and the result, which the guard on the
  // totals makes valid.
  g.emitRuntimeCall(block, function, {code, leftData, rightData, out, leftTotal}, nullptr, token);
}

// Picks the kernel by the left element type and build mode and passes unwrapped types on, leaving
// the remaining work to emitTensorProductKernel.
void dynamicProduct(generator& g, ast::Block* block, ast::ArithmeticOperation* operation, const qi::Address* left,
                    const qi::Address* right, const qi::Address* result, const qi::Address* head) {
  const TypeDescriptor* leftType = unwrapped(operation->Left()->DataType());
  emitTensorProductKernel(g, block, tensorProductSelector(elementOf(leftType), g.checkedBuild()), left, leftType, right,
                          unwrapped(operation->Right()->DataType()), result, unwrapped(operation->DataType()), head,
                          operation->Index());
}

}  // namespace

// Emits a product with a kernel chosen by the caller, so '*' and the widening product share
// extents, guard and sizing. Either operand may be static or dynamic. The head may be null when
// the result type is static, since it is used for nothing but the sizing.
void emitTensorProductKernel(generator& g, ast::Block* block, std::int64_t function, const qi::Address* left,
                             const TypeDescriptor* leftType, const qi::Address* right, const TypeDescriptor* rightType,
                             const qi::Address* result, const TypeDescriptor* resultType, const qi::Address* head,
                             std::int64_t token) {
  const qi::Address* rows = tensorOperandRows(g, block, left, leftType, token);
  const qi::Address* inner = tensorOperandColumns(g, block, left, leftType, token);
  const qi::Address* rightRows = nullptr;
  const qi::Address* columns = nullptr;
  if (matrix(rightType)) {
    rightRows = tensorOperandRows(g, block, right, rightType, token);
    columns = tensorOperandColumns(g, block, right, rightType, token);
  } else {
    // A vector on the right is one column, and its length plays the part of the rows. A matrix[4,
    // 8] times a vector[8] compares inner 8 with 8 and passes 1 as the columns.
    rightRows = tensorOperandTotal(g, block, right, rightType, token);
    columns = int64Fact(g, block, 1, token);
  }
  // The left columns have to equal the right rows, otherwise the kernel would pair cells that do
  // not belong together. One dynamic operand is enough to need the run-time guard; two static ones
  // get none, as their sizes are fixed in the types.
  if (isDynamicTensor(leftType) || isDynamicTensor(rightType)) emitTensorExtentGuard(g, block, inner, rightRows, token);
  // The sizing stays behind the guard, so a failed comparison leaves the destination as it was. A
  // matrix result gets rows × columns cells, a vector result one cell for each row.
  if (isDynamicTensor(resultType)) {
    const TypeDescriptor* element = elementOf(resultType);
    if (matrix(resultType)) {
      emitDynamicMatrixResultBacking(g, block, result, element, rows, columns, head, token);
    } else {
      emitDynamicVectorResultBacking(g, block, result, element, rows, head, token);
    }
  }
  const qi::Address* leftData = tensorOperandData(g, block, left, leftType, token);
  const qi::Address* rightData = tensorOperandData(g, block, right, rightType, token);
  // The result's data address follows the sizing for the same reason as in dynamicElementwise: it
  // must belong to the backing that the kernel will fill.
  const qi::Address* out = tensorOperandData(g, block, result, resultType, token);
  g.emitRuntimeCall(block, function, {leftData, rightData, out, rows, inner, columns}, nullptr, token);
}

// Only a multiplication of two tensors is a product here. A scale also carries the multiplication
// operator, but goes on to dynamicElementwise, which recognises it by its single tensor side.
void emitDynamicTensorOperation(generator& g, ast::Block* block, ast::ArithmeticOperation* operation,
                                const qi::Address* left, const qi::Address* right, const qi::Address* result,
                                const qi::Address* head) {
  if (operation->Operator() == ArithmeticOperator::Multiplication && isTensor(operation->Left()->DataType()) &&
      isTensor(operation->Right()->DataType())) {
    dynamicProduct(g, block, operation, left, right, result, head);
    return;
  }
  dynamicElementwise(g, block, operation, left, right, result, head);
}

// The result takes its shape from the single operand, so no guard is needed. The columns are
// passed for a matrix only and are null otherwise. As with the other dynamic kernels, the extents
// are read before the result is sized and its data address after.
void emitDynamicTensorNegationKernel(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation,
                                     const qi::Address* operand, const qi::Address* result, const qi::Address* head) {
  const std::int64_t token = operation->Index();
  const TypeDescriptor* resultType = unwrapped(operation->DataType());
  const TypeDescriptor* operandType = unwrapped(operation->Operand()->DataType());
  const TypeDescriptor* element = elementOf(resultType);
  const qi::Address* total = tensorOperandTotal(g, block, operand, operandType, token);
  const qi::Address* columns = matrix(resultType) ? tensorOperandColumns(g, block, operand, operandType, token) : nullptr;
  emitDynamicTensorResultBacking(g, block, result, resultType, element, total, columns, head, token);
  const qi::Address* data = tensorOperandData(g, block, operand, operandType, token);
  const qi::Address* out = tensorOperandData(g, block, result, resultType, token);
  const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
  g.emitRuntimeCall(block, checkedOr(g, RuntimeFunction::TensorNegate, RuntimeFunction::TensorNegateChecked),
                    {code, data, out, total}, nullptr, token);
}

// Returns the cell count of a tensor small enough to unroll, and an empty optional when a kernel
// has to do the work. A checked build always gets the latter.
std::optional<std::int64_t> tensorSmallShapeLanes(generator& g, const TypeDescriptor* type) {
  if (g.checkedBuild()) return std::nullopt;
  const TypeDescriptor* inner = unwrapped(type);
  if (inner == nullptr || inner->Kind() != ts::DataTypeKind::Array || !isTensor(inner) || isDeviceTensor(inner)) {
    return std::nullopt;
  }
  const std::int64_t lanes = staticCount(inner);
  // The limit is 32 bytes of cells, not a number of cells. A vector[4] of float64 takes exactly 32
  // and yields 4 lanes, a matrix[2, 3] of int32 takes 24 and yields 6, and a matrix[2, 3] of
  // float64 takes 48 and is refused.
  if (lanes * elementOf(inner)->Size() > 32) return std::nullopt;
  return lanes;
}

// Decides whether an operation can be unrolled and notes the instruction for each lane and the
// side of a scalar. Products of two tensors and shapes that tensorSmallShapeLanes refuses give an
// empty optional. Only one operand's shape is examined, so callers must have dealt with dynamic
// operands before.
std::optional<lanePlan> tensorInlinePlan(generator& g, ast::ArithmeticOperation* operation) {
  lanePlan plan;
  const TypeDescriptor* shape = operation->Left()->DataType();
  switch (operation->Operator()) {
    case ArithmeticOperator::Addition:
      plan.operation = qi::Operation::Add;
      break;
    case ArithmeticOperator::Subtraction:
      plan.operation = qi::Operation::Subtract;
      break;
    case ArithmeticOperator::Multiplication:
      if (isTensor(operation->Left()->DataType()) && isTensor(operation->Right()->DataType())) return std::nullopt;
      plan.operation = qi::Operation::Multiply;
      plan.scalarPresent = true;
      if (!isTensor(operation->Left()->DataType())) {
        plan.scalarOnLeft = true;
        // With the scalar on the left, lanes and element have to come from the right operand,
        // since the left one has no shape.
        shape = operation->Right()->DataType();
      }
      break;
    default:
      return std::nullopt;
  }
  const auto lanes = tensorSmallShapeLanes(g, shape);
  if (!lanes) return std::nullopt;
  plan.lanes = *lanes;
  plan.element = elementOf(shape);
  return plan;
}

namespace {

// Loads one cell into a fresh temporary. The element projection makes the cloned base address
// refer to single cells of the element type, where the place itself stands for the whole tensor.
const qi::Address* loadTensorLane(generator& g, ast::Block* block, const qi::Address* place,
                                  const TypeDescriptor* element, const qi::Address* index, std::int64_t token) {
  const qi::AddressProjection projection = qi::NewArrayElementProjection(element, 0);
  // An indirect place stays indirect, so that the load goes through the address it holds. Treating
  // it as a value would index the storage of the address itself.
  const qi::MemoryModifier modifier =
      place->Modifier == qi::MemoryModifier::Indirect ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value;
  const qi::Address* base = g.cloneSelectionBaseAddress(place, modifier, &projection);
  return g.heldInstruction(block, qi::Operation::LoadArrayElement, base, index, g.newTemporary(block, element), {},
                           token);
}

void storeTensorLane(generator& g, const qi::Address* result, const TypeDescriptor* element, const qi::Address* value,
                     const qi::Address* index, std::int64_t token) {
  const qi::AddressProjection projection = qi::NewArrayElementProjection(element, 0);
  // Same rule as in loadTensorLane: an indirect result is written through the address it holds,
  // any other one directly.
  const qi::MemoryModifier modifier =
      result->Modifier == qi::MemoryModifier::Indirect ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value;
  g.appendProjectedStoreInstruction(result, modifier, &projection, value, index, token, qi::Operation::StoreArrayElement);
}

}  // namespace

// Unrolls the operation into a load, calculation and store for each lane. Lane i reads cell i of a
// tensor operand and writes cell i of the result, so no lane depends on another.
void emitTensorInlineLanes(generator& g, ast::Block* block, const lanePlan& plan, const qi::Address* left,
                           const qi::Address* right, const qi::Address* result, std::int64_t token) {
  // The tensor cell always becomes the first operand and the scalar the second, so 2 * v is
  // calculated as v[i] * 2. That is harmless to the result because tensorInlinePlan sets a scalar
  // for multiplication only, never for subtraction.
  const qi::Address* tensorOperand = plan.scalarPresent && plan.scalarOnLeft ? right : left;
  const qi::Address* scalar = plan.scalarPresent ? (plan.scalarOnLeft ? left : right) : nullptr;
  for (std::int64_t lane = 0; lane < plan.lanes; ++lane) {
    const qi::Address* index = int64Fact(g, block, lane, token);
    const qi::Address* first = loadTensorLane(g, block, tensorOperand, plan.element, index, token);
    const qi::Address* second = scalar != nullptr ? scalar : loadTensorLane(g, block, right, plan.element, index, token);
    const qi::Address* value = g.newTemporary(block, plan.element);
    // Each lane's instruction gets three labels of its own, because a label may mark only one
    // place in the code.
    std::vector<std::string> labels = g.freshLabels(block, 3);
    g.heldInstruction(block, plan.operation, first, second, value, std::move(labels), token);
    storeTensorLane(g, result, plan.element, value, index, token);
  }
  // Counts the unrolled operation once, whatever its number of lanes.
  ++g.codeGeneration.TensorSmallShapeOperationsInlined;
}

void emitTensorInlineNegation(generator& g, ast::Block* block, const qi::Address* operand, const qi::Address* result,
                              const TypeDescriptor* element, std::int64_t lanes, std::int64_t token) {
  for (std::int64_t lane = 0; lane < lanes; ++lane) {
    const qi::Address* index = int64Fact(g, block, lane, token);
    const qi::Address* value = loadTensorLane(g, block, operand, element, index, token);
    // The temporary is both the source and the target of the negation. It was loaded for this lane
    // alone, so the operand's cell in memory keeps its value. The label is attached before the
    // instruction is appended.
    qi::Instruction* negate = qi::NewInstruction(g.arena, qi::Operation::Negate, value, nullptr, value, token);
    negate->InternalLabels = g.freshLabels(block, 1);
    g.intermediateCode->AppendExistingInstruction(negate);
    storeTensorLane(g, result, element, value, index, token);
  }
  ++g.codeGeneration.TensorSmallShapeOperationsInlined;
}

// Emits the dot product and leaves the scalar as the expression result. The kernel writes to a
// cell, which is loaded after the call. The operand types are unwrapped here, so a caller may pass
// them as the expressions give them.
void emitTensorDotCore(generator& g, ast::Block* block, const qi::Address* left, const qi::Address* right,
                       const TypeDescriptor* leftType, const TypeDescriptor* rightType, const TypeDescriptor* resultType,
                       std::int64_t token) {
  const TypeDescriptor* element = unwrapped(resultType);
  leftType = unwrapped(leftType);
  rightType = unwrapped(rightType);
  const qi::Address* cell = tensorScalarCell(g, block, element);
  const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
  const qi::Address* count = nullptr;
  // With a dynamic operand the lengths are compared at run time before the kernel uses the left
  // one for both sides. Two static operands need no guard, and the left type supplies the count as
  // a literal.
  if (isDynamicTensor(leftType) || isDynamicTensor(rightType)) {
    count = tensorOperandTotal(g, block, left, leftType, token);
    emitTensorExtentGuard(g, block, count, tensorOperandTotal(g, block, right, rightType, token), token);
  } else {
    count = int64Fact(g, block, staticCount(leftType), token);
  }
  const qi::Address* leftData = tensorOperandData(g, block, left, leftType, token);
  const qi::Address* rightData = tensorOperandData(g, block, right, rightType, token);
  g.emitRuntimeCall(block, checkedOr(g, RuntimeFunction::TensorDot, RuntimeFunction::TensorDotChecked),
                    {code, leftData, rightData, cell, count}, nullptr, token);
  g.storeExpressionResult(block, loadTensorCell(g, block, cell, element, 0, token));
}

}  // namespace tensor

using namespace tensor;

// Each branch lowers the operands, fills a temporary and leaves it as the one expression result.
// The order of the tests matters: the dynamic test looks at the result and both operands, whereas
// tensorInlinePlan looks at one shape. A static left operand with a dynamic right one would
// otherwise be unrolled without an extent guard.
void generator::lowerTensorArithmetic(ast::Block* block, ast::ArithmeticOperation* operation) {
  const TypeDescriptor* type = operation->DataType();
  const std::int64_t token = operation->Index();
  if (isDeviceTensor(type)) {
    auto [left, right] = lowerTensorOperands(*this, block, operation->Left(), operation->Right(), token);
    const qi::Address* result = resultTemporary(*this, block, unwrapped(type));
    emitGpuArithmeticKernel(*this, block, operation, left, right, result);
    // Operand releases come after the kernel has been emitted, because the kernel still reads
    // them. The result is a separate temporary and is not touched by them.
    releaseFreshDeviceOperand(*this, block, operation->Left(), left, token);
    releaseFreshDeviceOperand(*this, block, operation->Right(), right, token);
    storeExpressionResult(block, result);
    return;
  }
  if (isDynamicTensor(type) || isDynamicTensor(operation->Left()->DataType()) ||
      isDynamicTensor(operation->Right()->DataType())) {
    auto [left, right] = lowerTensorOperands(*this, block, operation->Left(), operation->Right(), token);
    const qi::Address* result = resultTemporary(*this, block, unwrapped(type));
    // The result is an expression temporary, so it is sized under the temporary head. An
    // assignment in place uses tensorDestinationHead instead.
    emitDynamicTensorOperation(*this, block, operation, left, right, result, temporaryHead(*this, block, token));
    storeExpressionResult(block, result);
    return;
  }
  if (auto plan = tensorInlinePlan(*this, operation)) {
    const qi::Address* left = lowerTensorInlineOperand(*this, block, operation->Left(), token);
    const qi::Address* right = lowerTensorInlineOperand(*this, block, operation->Right(), token);
    const qi::Address* result = resultTemporary(*this, block, unwrapped(type));
    emitTensorInlineLanes(*this, block, *plan, left, right, result, token);
    storeExpressionResult(block, result);
    return;
  }
  // What arrives here is static: products of two tensors, shapes above the unrolling limit and, in
  // a checked build, small shapes too.
  auto [left, right] = lowerTensorOperands(*this, block, operation->Left(), operation->Right(), token);
  const qi::Address* result = resultTemporary(*this, block, unwrapped(type));
  emitTensorArithmeticKernel(*this, block, operation, left, right, result);
  storeExpressionResult(block, result);
}

// Follows lowerTensorArithmetic with a single operand: device, dynamic, unrolled, then host
// kernel. The dynamic test looks at operand and result, so that tensorSmallShapeLanes, which sees
// the result type alone, is reached only when both are static.
void generator::lowerTensorNegation(ast::Block* block, ast::UnaryArithmeticOperation* operation) {
  const TypeDescriptor* type = operation->DataType();
  const std::int64_t token = operation->Index();
  if (isDeviceTensor(type)) {
    const qi::Address* operand = lowerTensorOperand(*this, block, operation->Operand(), token);
    const qi::Address* result = resultTemporary(*this, block, unwrapped(type));
    emitGpuNegationKernel(*this, block, operation, operand, result);
    // As in lowerTensorArithmetic, the operand is released only once the kernel that reads it has
    // been emitted.
    releaseFreshDeviceOperand(*this, block, operation->Operand(), operand, token);
    storeExpressionResult(block, result);
    return;
  }
  if (isDynamicTensor(type) || isDynamicTensor(operation->Operand()->DataType())) {
    const qi::Address* operand = lowerTensorOperand(*this, block, operation->Operand(), token);
    const qi::Address* result = resultTemporary(*this, block, unwrapped(type));
    emitDynamicTensorNegationKernel(*this, block, operation, operand, result, temporaryHead(*this, block, token));
    storeExpressionResult(block, result);
    return;
  }
  if (auto lanes = tensorSmallShapeLanes(*this, type)) {
    const qi::Address* operand = lowerTensorInlineOperand(*this, block, operation->Operand(), token);
    const qi::Address* result = resultTemporary(*this, block, unwrapped(type));
    emitTensorInlineNegation(*this, block, operand, result, elementOf(type), *lanes, token);
    storeExpressionResult(block, result);
    return;
  }
  const qi::Address* operand = lowerTensorOperand(*this, block, operation->Operand(), token);
  const qi::Address* result = resultTemporary(*this, block, unwrapped(type));
  emitTensorNegationKernel(*this, block, operation, operand, result);
  storeExpressionResult(block, result);
}

void generator::lowerDotProductOperation(ast::Block* block, ast::ArithmeticOperation* operation) {
  operation->Left()->Accept(*this);
  operation->Right()->Accept(*this);
  // Expression results come back last in, first out. The left operand was visited first, so the
  // right one has to be taken first; swapping these two lines would swap the operands.
  const qi::Address* right = loadExpressionResult();
  const qi::Address* left = loadExpressionResult();
  emitTensorDotCore(*this, block, left, right, operation->Left()->DataType(), operation->Right()->DataType(),
                    operation->DataType(), operation->Index());
  // The result is taken and put straight back: the tape call below needs its address, while the
  // code that asked for this expression still expects to find it as the expression result.
  const qi::Address* result = loadExpressionResult();
  restoreExpressionResult(result);
  tape::recordTensorDot(*this, block, operation, operation->Left(), operation->Right(), left, right, result,
                        operation->Index());
}

// Gives the address of a host tensor variable that can be read where it lies. Null means there is
// no such place, for an operand that is not a plain variable, is not of array kind or lives on the
// device, so a caller has to test for it.
const qi::Address* generator::tensorTransposeOperandPlace(ast::Expression* argument) {
  ast::IdentifierUse* use = tensorVariableOperand(argument);
  if (use == nullptr || use->IdentifierKind() != ast::IdentifierKind::Variable) return nullptr;
  const TypeDescriptor* type = unwrapped(use->DataType());
  if (type->Kind() != ts::DataTypeKind::Array || isDeviceTensor(type)) return nullptr;
  return tensorDirectAddress(*this, use);
}

// ---- Assignment in place -----------------------------------------------------------------------

namespace {

// Compares declarations rather than uses, so two separate mentions of one variable match. A match
// rules out writing in place: in m := m * n the kernel would overwrite cells of m that it still
// has to read, and a dynamic m would be resized before its old cells were used.
bool namesTarget(ast::Expression* operand, ast::IdentifierUse* destination) {
  ast::IdentifierUse* use = tensorVariableOperand(operand);
  return use != nullptr && use->Declaration() == destination->Declaration();
}

}  // namespace

// Picks the head a dynamic destination is sized under, according to where the variable lives. The
// result variable is tested first and gets the result region, a local of the current activation
// gets that activation's head, and any other variable gets 0.
const qi::Address* generator::tensorDestinationHead(ast::Block* block, ast::IdentifierUse* destination,
                                                    std::int64_t token) {
  if (ast::IsAddressOfResultVariable(destination)) return emitResultRegionHead(block, token);
  if (ast::IsCurrentActivationLocalUse(destination)) return currentActivationCopyHead(block, token);
  return emitMaterializedIntegerLiteral(block, 0, token);
}

// Writes an operation straight into its destination, saving a temporary and a copy. Every return
// of false comes before any instruction is emitted, so the caller can still lower the statement in
// the ordinary way. Once operands have been lowered the method must finish the statement and
// return true, or they would be evaluated twice.
bool generator::lowerTensorAssignmentInPlace(ast::AssignmentStatement* statement) {
  if (statement->Consumption() != ast::ConsumptionKind::ConsumptionNone) return false;
  auto* destination = asIdentifierUse(statement->Identifier());
  if (destination == nullptr) return false;
  ast::Expression* value = statement->Expression();
  const TypeDescriptor* destinationType = destination->DataType();
  const TypeDescriptor* valueType = value->DataType();
  if (isTracked(destinationType) || isTracked(valueType)) return false;
  if (isDeviceTensor(destinationType) || isDeviceTensor(valueType)) return false;
  if (tensorVariableOperand(destination) == nullptr) return false;
  // A static value for a dynamic destination is left out, because the kernels size a result only
  // when the type of the operation is dynamic. The destination would be written without having
  // been given its shape; emitDynamicTensorAdoptionStore is the store that sizes it first.
  if (isDynamicTensor(destinationType) && !isDynamicTensor(valueType)) return false;
  if (!isTensor(valueType)) return false;
  ast::Block* block = blockOf(statement);
  const std::int64_t statementToken = statement->Index();
  if (value->Kind() == ast::NodeKind::UnaryArithmeticOperation) {
    auto* negation = static_cast<ast::UnaryArithmeticOperation*>(value);
    if (negation->Operator() != ArithmeticOperator::Negate) return false;
    // In v := -v a dynamic target would be sized while it is still the operand, so this case takes
    // the ordinary path.
    if (namesTarget(negation->Operand(), destination)) return false;
    const std::int64_t token = negation->Index();
    if (isDynamicTensor(valueType) || isDynamicTensor(negation->Operand()->DataType())) {
      const qi::Address* operand = lowerTensorOperand(*this, block, negation->Operand(), token);
      // With an address for the destination, the kernel fills it directly and the saved copy is
      // counted. Without one, the code below fills a temporary and leaves the store to the
      // ordinary identifier assignment.
      if (const qi::Address* target = tensorAddressTemporary(*this, block, destination, statementToken)) {
        ++codeGeneration.TensorResultCopiesElided;
        emitDynamicTensorNegationKernel(*this, block, negation, operand, target,
                                        tensorDestinationHead(block, destination, statementToken));
        return true;
      }
      const qi::Address* result = resultTemporary(*this, block, valueType);
      emitDynamicTensorNegationKernel(*this, block, negation, operand, result, temporaryHead(*this, block, token));
      identifierAssignmentStatement(statement, result);
      return true;
    }
    if (auto lanes = tensorSmallShapeLanes(*this, valueType)) {
      const qi::Address* operand = lowerTensorInlineOperand(*this, block, negation->Operand(), token);
      // Unrolled lanes use the direct address of the destination if it has one, and
      // storeTensorLane follows its modifier. Otherwise the lanes fill a temporary, which is then
      // assigned below.
      const qi::Address* target = tensorDirectAddress(*this, destination);
      const qi::Address* result = target != nullptr ? target : resultTemporary(*this, block, valueType);
      emitTensorInlineNegation(*this, block, operand, result, elementOf(valueType), *lanes, token);
      if (target == nullptr) identifierAssignmentStatement(statement, result);
      return true;
    }
    // Larger static shapes, and all static shapes of a checked build, go to the kernel, again with
    // a temporary as the fallback when the destination gives no address.
    const qi::Address* operand = lowerTensorOperand(*this, block, negation->Operand(), token);
    if (const qi::Address* target = tensorAddressTemporary(*this, block, destination, statementToken)) {
      ++codeGeneration.TensorResultCopiesElided;
      emitTensorNegationKernel(*this, block, negation, operand, target);
      return true;
    }
    const qi::Address* result = resultTemporary(*this, block, valueType);
    emitTensorNegationKernel(*this, block, negation, operand, result);
    identifierAssignmentStatement(statement, result);
    return true;
  }
  if (value->Kind() != ast::NodeKind::ArithmeticOperation) return false;
  auto* operation = static_cast<ast::ArithmeticOperation*>(value);
  // A dot product has its own lowering, which loads a scalar from a cell, and no kernel below
  // handles its operator.
  if (operation->Operator() == ArithmeticOperator::DotProduct) return false;
  // Both sides are tested, since m := a * m would spoil its right operand just as m := m * a would
  // spoil its left one.
  if (namesTarget(operation->Left(), destination) || namesTarget(operation->Right(), destination)) return false;
  const std::int64_t token = operation->Index();
  // Stands before the inline plan for the same reason as in lowerTensorArithmetic: the plan would
  // not notice a dynamic right operand behind a small static left one.
  if (isDynamicTensor(valueType) || isDynamicTensor(operation->Left()->DataType()) ||
      isDynamicTensor(operation->Right()->DataType())) {
    auto [left, right] = lowerTensorOperands(*this, block, operation->Left(), operation->Right(), token);
    if (const qi::Address* target = tensorAddressTemporary(*this, block, destination, statementToken)) {
      ++codeGeneration.TensorResultCopiesElided;
      // The guards inside come before the sizing, so with mismatched extents the destination
      // variable keeps its old shape and cells.
      emitDynamicTensorOperation(*this, block, operation, left, right, target,
                                 tensorDestinationHead(block, destination, statementToken));
      return true;
    }
    const qi::Address* result = resultTemporary(*this, block, valueType);
    emitDynamicTensorOperation(*this, block, operation, left, right, result, temporaryHead(*this, block, token));
    identifierAssignmentStatement(statement, result);
    return true;
  }
  // Writing lane by lane into the destination is possible because neither operand names it, as
  // tested above.
  if (auto plan = tensorInlinePlan(*this, operation)) {
    const qi::Address* left = lowerTensorInlineOperand(*this, block, operation->Left(), token);
    const qi::Address* right = lowerTensorInlineOperand(*this, block, operation->Right(), token);
    const qi::Address* target = tensorDirectAddress(*this, destination);
    const qi::Address* result = target != nullptr ? target : resultTemporary(*this, block, valueType);
    emitTensorInlineLanes(*this, block, *plan, left, right, result, token);
    if (target == nullptr) identifierAssignmentStatement(statement, result);
    return true;
  }
  auto [left, right] = lowerTensorOperands(*this, block, operation->Left(), operation->Right(), token);
  // Static shapes need no sizing, so here the target replaces only the temporary and no head is
  // passed.
  if (const qi::Address* target = tensorAddressTemporary(*this, block, destination, statementToken)) {
    ++codeGeneration.TensorResultCopiesElided;
    emitTensorArithmeticKernel(*this, block, operation, left, right, target);
    return true;
  }
  // Fallback for a destination without an address: the operands are already lowered, so the
  // statement is completed here through a temporary instead of returning false.
  const qi::Address* result = resultTemporary(*this, block, valueType);
  emitTensorArithmeticKernel(*this, block, operation, left, right, result);
  identifierAssignmentStatement(statement, result);
  return true;
}

}  // namespace vorn::generator
