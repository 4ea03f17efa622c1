// The tensor intrinsics Dot, Transpose, Gather and Reshape, and the transfers ToDevice and ToHost:
// each works out the shape facts (literals for static shapes, descriptor words for dynamic ones),
// makes the result storage and calls one runtime routine, on the host or the device by placement.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::TensorClass;
using ts::TypeDescriptor;
using namespace tensor;

// The core leaves the product as the current expression result instead of returning it. The tape
// gets the same left and right addresses that the core read, so the record refers to the values
// that were multiplied.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorDot) {
  (void)type;
  const qi::Address* left = intrinsicArgument(use, arguments, 0);
  const qi::Address* right = intrinsicArgument(use, arguments, 1);
  emitTensorDotCore(g, block, left, right, intrinsicArgumentExpression(use, 0)->DataType(),
                    intrinsicArgumentExpression(use, 1)->DataType(), use->DataType(), use->Index());
  // The tape needs the result's address while the enclosing expression still has to find it, so it
  // is loaded and put straight back before the recording.
  const qi::Address* result = g.loadExpressionResult();
  g.restoreExpressionResult(result);
  tape::recordTensorDot(g, block, use, intrinsicArgumentExpression(use, 0), intrinsicArgumentExpression(use, 1), left,
                        right, result, use->Index());
}

// The result type picks one of three paths: a dynamic matrix whose sizes are worked out at run
// time, a static tensor whose last two dimensions are exchanged within each batch, or a static
// matrix. On each path the kernel comes before the tape record, and any release comes after both.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorTranspose) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = unwrapped(use->DataType());
  const TypeDescriptor* operandType = unwrapped(intrinsicArgumentExpression(use, 0)->DataType());
  const qi::Address* operand = intrinsicArgument(use, arguments, 0);
  const bool device = isDeviceTensor(result);
  if (isDynamicTensor(result)) {
    const TypeDescriptor* element = elementOf(operandType);
    const qi::Address* temporary = resultTemporary(g, block, result);
    const qi::Address* count = tensorOperandTotal(g, block, operand, operandType, token);
    const qi::Address* columns = tensorOperandColumns(g, block, operand, operandType, token);
    // The row count is derived from the total: 6 elements in 3 columns make 2 rows.
    const qi::Address* rows = heldGuardedRowsQuotient(g, block, count, columns, token);
    // Columns and rows are passed in exchanged order because the result has the transposed shape,
    // 3 x 2 for a 2 x 3 operand. The backing must be made before the destination's data is taken
    // from the temporary below.
    emitDynamicMatrixResultBacking(g, block, temporary, element, columns, rows, temporaryHead(g, block, token), token);
    const qi::Address* source = tensorOperandData(g, block, operand, operandType, token);
    const qi::Address* destination = tensorOperandData(g, block, temporary, result, token);
    const qi::Address* size = int64Fact(g, block, element->Size(), token);
    // The kernel gets the operand's rows and columns, not those of the result.
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorTranspose), {size, source, destination, rows, columns},
                      nullptr, token);
    tape::recordTensorIntrinsic(g, block, use, tape::kTransposeCode, {intrinsicArgumentExpression(use, 0)}, {operand},
                                temporary);
    g.storeExpressionResult(block, temporary);
    return;
  }
  const auto sizes = staticSizes(operandType);
  const std::int64_t esize = elementOf(operandType)->Size();
  if (ts::TensorClassOf(result) == TensorClass::Tensor) {
    const std::size_t n = sizes.size();
    std::int64_t batch = 1;
    // All dimensions before the last two fold into one batch count: [2, 3, 4, 5] gives batch 6
    // with 4 rows and 5 columns, and a shape of two sizes leaves the batch at 1.
    for (std::size_t i = 0; i + 2 < n; ++i) batch *= sizes[i];
    const qi::Address* temporary = resultTemporary(g, block, result);
    const qi::Address* size = int64Fact(g, block, esize, token);
    const qi::Address* batchFact = int64Fact(g, block, batch, token);
    const qi::Address* rows = int64Fact(g, block, sizes[n - 2], token);
    const qi::Address* columns = int64Fact(g, block, sizes[n - 1], token);
    // The host and the device routine share this list, so a change to its order has to suit both.
    const std::vector<const qi::Address*> list{size, operand, temporary, batchFact, rows, columns};
    if (device) {
      emitDeviceCall(g, block, RuntimeFunction::GpuTransposeBatched, list, token);
    } else {
      g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorTransposeBatched), list, nullptr, token);
    }
    tape::recordTensorIntrinsic(g, block, use, tape::kTransposeCode, {intrinsicArgumentExpression(use, 0)}, {operand},
                                temporary);
    // The release comes last because the kernel and the tape record both still read the operand.
    if (device) releaseFreshDeviceOperand(g, block, intrinsicArgumentExpression(use, 0), operand, token);
    g.storeExpressionResult(block, temporary);
    return;
  }
  // The matrix path reads sizes[0] and sizes[1], so a shape with fewer sizes ends here in an
  // internal error.
  if (sizes.size() < 2) RaiseInternalError(kUnrecognizedIdentifierKind, "transpose of " + operandType->String());
  // A host matrix can be written straight into a target offered by the enclosing code, which saves
  // the temporary and the copy out of it. The device path does not ask for a target and uses a
  // temporary.
  const qi::Address* elided = device ? nullptr : g.takeElisionTarget(use);
  const qi::Address* place = elided != nullptr ? elided : resultTemporary(g, block, result);
  const qi::Address* size = int64Fact(g, block, esize, token);
  const qi::Address* rows = int64Fact(g, block, sizes[0], token);
  const qi::Address* columns = int64Fact(g, block, sizes[1], token);
  const std::vector<const qi::Address*> list{size, operand, place, rows, columns};
  if (device) {
    emitDeviceCall(g, block, RuntimeFunction::GpuTranspose, list, token);
  } else {
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorTranspose), list, nullptr, token);
  }
  // The record names the storage that was really written, be it the elision target or the
  // temporary.
  tape::recordTensorIntrinsic(g, block, use, tape::kTransposeCode, {intrinsicArgumentExpression(use, 0)}, {operand},
                              place);
  if (device) releaseFreshDeviceOperand(g, block, intrinsicArgumentExpression(use, 0), operand, token);
  // With an elision target the value is already in its final place, so no expression result is
  // left behind; code that offers a target must not expect one.
  if (elided == nullptr) g.storeExpressionResult(block, place);
}

// The result has one row per id, each as wide as the table. A 100 x 8 table gathered by 5 ids
// gives count 5, columns 8 and rows 100, and so a 5 x 8 result.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorGather) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = unwrapped(use->DataType());
  const TypeDescriptor* tableType = unwrapped(intrinsicArgumentExpression(use, 0)->DataType());
  const TypeDescriptor* idsType = intrinsicArgumentExpression(use, 1)->DataType();
  const TypeDescriptor* element = elementOf(result);
  const qi::Address* table = intrinsicArgument(use, arguments, 0);
  const qi::Address* ids = intrinsicArgument(use, arguments, 1);
  const bool device = isDeviceTensor(tableType);
  // The analyzer refuses a device table gathered by ids whose count only the run knows.
  if (device && isDynamicTensor(idsType)) {
    RaiseInternalError(kUnrecognizedIdentifierKind, "device gather by dynamic ids " + idsType->String());
  }
  const qi::Address* count = tensorOperandTotal(g, block, ids, idsType, token);
  const qi::Address* columns = tensorOperandColumns(g, block, table, tableType, token);
  const qi::Address* rows = tensorOperandRows(g, block, table, tableType, token);
  const qi::Address* temporary = resultTemporary(g, block, result);
  if (isDynamicTensor(result)) {
    // A dynamic result gets its backing here, once count and columns are known and before its data
    // address is taken for the kernel.
    emitDynamicMatrixResultBacking(g, block, temporary, element, count, columns, temporaryHead(g, block, token), token);
  }
  const qi::Address* idsData = tensorOperandData(g, block, ids, idsType, token);
  // This call stays ahead of both gather routines, as it is given the row count to hold the ids
  // against. The host gather below receives only count and columns, so it has no bound of its own
  // to compare an id with.
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorGatherGuard), {idsData, count, rows}, nullptr, token);
  if (device) {
    const auto tableSizes = staticSizes(tableType);
    // The order is ids, columns, rows: 5, 8, 100 for the 100 x 8 table and 5 ids.
    const qi::Address* facts =
        imageFactsBlock(g, block, {staticSizes(idsType)[0], tableSizes[1], tableSizes[0]}, token);
    // The device routine is told the element type by its code, whereas the host routine gets the
    // element size in bytes.
    const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
    emitDeviceCall(g, block, RuntimeFunction::GpuGather, {code, table, idsData, temporary, facts}, token);
  } else {
    const qi::Address* size = int64Fact(g, block, element->Size(), token);
    const qi::Address* tableData = tensorOperandData(g, block, table, tableType, token);
    const qi::Address* resultData = tensorOperandData(g, block, temporary, result, token);
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorGather), {size, tableData, idsData, resultData, count, columns},
                      nullptr, token);
  }
  // The tape gets the operands as evaluated, not the data addresses derived from them for the
  // kernel.
  tape::recordTensorIntrinsic(g, block, use, tape::kGatherCode,
                              {intrinsicArgumentExpression(use, 0), intrinsicArgumentExpression(use, 1)}, {table, ids},
                              temporary);
  if (device) releaseFreshDeviceOperand(g, block, intrinsicArgumentExpression(use, 0), table, token);
  g.storeExpressionResult(block, temporary);
}

// The shape does not enter the call: the elements keep their order, and only the type of the
// result temporary differs. A [2, 6] operand and a [3, 4] result both stand for 12 elements.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicTensorReshape) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = unwrapped(use->DataType());
  const TypeDescriptor* operandType = unwrapped(intrinsicArgumentExpression(use, 0)->DataType());
  const TypeDescriptor* element = elementOf(result);
  const qi::Address* operand = intrinsicArgument(use, arguments, 0);
  const qi::Address* temporary = resultTemporary(g, block, result);
  if (isDeviceTensor(operandType)) {
    // The device routine takes one byte total, so 12 float32 elements give 12 * 4 = 48. It is
    // computed from the static shape, unlike the host count below, which may be a run-time value.
    const qi::Address* bytes = int64Fact(g, block, staticCount(operandType) * element->Size(), token);
    emitDeviceCall(g, block, RuntimeFunction::GpuReshape, {operand, temporary, bytes}, token);
  } else {
    const qi::Address* source = tensorOperandData(g, block, operand, operandType, token);
    const qi::Address* destination = tensorOperandData(g, block, temporary, result, token);
    const qi::Address* size = int64Fact(g, block, element->Size(), token);
    // The count comes from the operand and the element size from the result, so the two types must
    // agree in element type and total.
    const qi::Address* count = tensorOperandTotal(g, block, operand, operandType, token);
    g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorReshape), {size, source, destination, count}, nullptr,
                      token);
  }
  tape::recordTensorIntrinsic(g, block, use, tape::kReshapeCode, {intrinsicArgumentExpression(use, 0)}, {operand},
                              temporary);
  if (isDeviceTensor(operandType)) releaseFreshDeviceOperand(g, block, intrinsicArgumentExpression(use, 0), operand, token);
  g.storeExpressionResult(block, temporary);
}

// The source is a host value, so nothing is released after the transfer, and no tape record is
// made here.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicToDevice) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = unwrapped(use->DataType());
  const qi::Address* destination = resultTemporary(g, block, result);
  // The size is taken from the result because that is the device side of this transfer.
  const qi::Address* bytes = int64Fact(g, block, deviceTensorElementBytes(result), token);
  emitDeviceCall(g, block, RuntimeFunction::GpuToDevice, {intrinsicArgument(use, arguments, 0), bytes, destination},
                 token);
  g.storeExpressionResult(block, destination);
}

// The counterpart of the transfer above, with a different argument order: the destination leads
// and the byte count comes last.
VORN_GENERATOR_INTRINSIC_EMITTER(emitIntrinsicToHost) {
  (void)type;
  const std::int64_t token = use->Index();
  const TypeDescriptor* result = unwrapped(use->DataType());
  const qi::Address* destination = resultTemporary(g, block, result);
  ast::Expression* argument = intrinsicArgumentExpression(use, 0);
  const qi::Address* source = intrinsicArgument(use, arguments, 0);
  // Here the argument is the device side, so the size comes from its type instead of the result's.
  const qi::Address* bytes = int64Fact(g, block, deviceTensorElementBytes(argument->DataType()), token);
  emitDeviceCall(g, block, RuntimeFunction::GpuToHost, {destination, source, bytes}, token);
  // An operand made by an operation, as in ToHost(a + b), is released only after its contents have
  // been copied out.
  releaseFreshDeviceOperand(g, block, argument, source, token);
  g.storeExpressionResult(block, destination);
}

}  // namespace vorn::generator
