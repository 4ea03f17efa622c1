// What the tensor lowerings share: element codes, product selectors, scalar cells and facts
// blocks, the operand hand-over by address, the operand facts of static and dynamic tensors, the
// run-time extent guard and the sizing of dynamic results. Every integer argument is a fresh
// int64 temporary; every tensor operand is an address the runtime kernel reads through.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/descriptor.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

namespace tensor {

using ostel::typesystem::TypeDescriptor;

// The type itself, or its inner type when it is tracked.
const TypeDescriptor* unwrapped(const TypeDescriptor* type);
bool isTensor(const TypeDescriptor* type);
bool isDynamicTensor(const TypeDescriptor* type);
bool isDeviceTensor(const TypeDescriptor* type);
bool isTracked(const TypeDescriptor* type);
// The static tensor's array record; an internal error for anything else.
const ostel::typesystem::ArrayTypeDescriptor* staticArray(const TypeDescriptor* type);
std::vector<std::int64_t> staticSizes(const TypeDescriptor* type);
std::int64_t staticCount(const TypeDescriptor* type);
// The element type of a static or dynamic tensor (looked through tracking).
const TypeDescriptor* elementOf(const TypeDescriptor* type);

// 0 int32, 1 int64, 2 float32, 3 float64 (by integrality and size).
std::int64_t tensorElementCode(const TypeDescriptor* element);
// The runtime function of a matrix product over the element type.
std::int64_t tensorProductSelector(const TypeDescriptor* element, bool checked);
// A fresh one-cell array of the element type, registered, not written.
const qi::Address* tensorScalarCell(generator& g, ast::Block* block, const TypeDescriptor* element);
// A fresh array of the cells of the element type, int64-indexed from 0, registered, not written.
const qi::Address* tensorCellArray(generator& g, ast::Block* block, const TypeDescriptor* element, std::int64_t size);
// The value of a cell array's cell, read into a fresh registered temporary of the element type.
const qi::Address* loadTensorCell(generator& g, ast::Block* block, const qi::Address* cells,
                                  const TypeDescriptor* element, std::int64_t index, std::int64_t token);
// The value stored into a fresh scalar cell; gives the cell.
const qi::Address* spillTensorScalar(generator& g, ast::Block* block, const TypeDescriptor* element,
                               const qi::Address* value, std::int64_t token);
// A fresh int64 array holding the facts, written cell by cell.
const qi::Address* imageFactsBlock(generator& g, ast::Block* block, const std::vector<std::int64_t>& facts,
                              std::int64_t token);
// The byte size of a static tensor's cells.
std::int64_t deviceTensorElementBytes(const TypeDescriptor* type);

const qi::Address* int64Fact(generator& g, ast::Block* block, std::int64_t value, std::int64_t token);
// A fresh registered temporary of the type.
const qi::Address* resultTemporary(generator& g, ast::Block* block, const TypeDescriptor* type);

// The identifier use of an expression that names a tensor variable or parameter plainly.
ast::IdentifierUse* tensorVariableOperand(ast::Expression* expression);
// A pointer temporary holding the named tensor's address (a by_constant_address parameter's own
// pointer); none when the name has no place.
const qi::Address* tensorAddressTemporary(generator& g, ast::Block* block, ast::IdentifierUse* use, std::int64_t token);
// The named tensor's own place, no code emitted (lanes read it directly).
const qi::Address* tensorDirectAddress(generator& g, ast::IdentifierUse* use);
// The operand a kernel receives: a plain name by address, anything else evaluated.
const qi::Address* lowerTensorOperand(generator& g, ast::Block* block, ast::Expression* expression, std::int64_t token);
std::pair<const qi::Address*, const qi::Address*> lowerTensorOperands(generator& g, ast::Block* block, ast::Expression* left,
                                                           ast::Expression* right, std::int64_t token);
const qi::Address* lowerTensorInlineOperand(generator& g, ast::Block* block, ast::Expression* expression, std::int64_t token);

// Operand facts: literals for a static operand, descriptor words for a dynamic one.
const qi::Address* tensorOperandTotal(generator& g, ast::Block* block, const qi::Address* operand,
                                const TypeDescriptor* type, std::int64_t token);
const qi::Address* tensorOperandColumns(generator& g, ast::Block* block, const qi::Address* operand,
                                  const TypeDescriptor* type, std::int64_t token);
const qi::Address* tensorOperandRows(generator& g, ast::Block* block, const qi::Address* operand,
                               const TypeDescriptor* type, std::int64_t token);
const qi::Address* tensorOperandData(generator& g, ast::Block* block, const qi::Address* operand,
                               const TypeDescriptor* type, std::int64_t token);
// total / columns, 0 when columns is 0.
const qi::Address* heldGuardedRowsQuotient(generator& g, ast::Block* block, const qi::Address* total,
                                       const qi::Address* columns, std::int64_t token);
// Stops with tensor_extent_mismatch when the two extents differ.
void emitTensorExtentGuard(generator& g, ast::Block* block, const qi::Address* first, const qi::Address* second,
                 std::int64_t token);
// Sizes a dynamic result (a matrix with columns, else a vector); a static result needs nothing.
void emitDynamicTensorResultBacking(generator& g, ast::Block* block, const qi::Address* result, const TypeDescriptor* resultType,
                   const TypeDescriptor* element, const qi::Address* total, const qi::Address* columns,
                   const qi::Address* head, std::int64_t token);
void emitDynamicMatrixResultBacking(generator& g, ast::Block* block, const qi::Address* result, const TypeDescriptor* element,
                   const qi::Address* rows, const qi::Address* columns, const qi::Address* head, std::int64_t token);
void emitDynamicVectorResultBacking(generator& g, ast::Block* block, const qi::Address* result, const TypeDescriptor* element,
                   const qi::Address* length, const qi::Address* head, std::int64_t token);
// The head a fresh dynamic result temporary is sized in: the statement's result region, which
// the statement's result window releases.
const qi::Address* temporaryHead(generator& g, ast::Block* block, std::int64_t token);

// A matrix product kernel taking (a data, b data, result data, m, k, n) of an m×k matrix and a
// k×n matrix or k-cell vector: the inner extents guarded when either side is dynamic, a dynamic
// result sized in the head first.
void emitTensorProductKernel(generator& g, ast::Block* block, std::int64_t function, const qi::Address* left,
                             const TypeDescriptor* leftType, const qi::Address* right, const TypeDescriptor* rightType,
                             const qi::Address* result, const TypeDescriptor* resultType, const qi::Address* head,
                             std::int64_t token);
// The kernels of binary operations and negation, by placement and shape, into the result.
void emitTensorArithmeticKernel(generator& g, ast::Block* block, ast::ArithmeticOperation* operation,
                          const qi::Address* left, const qi::Address* right, const qi::Address* result);
void emitTensorNegationKernel(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation,
                        const qi::Address* operand, const qi::Address* result);
void emitDynamicTensorOperation(generator& g, ast::Block* block, ast::ArithmeticOperation* operation, const qi::Address* left,
                      const qi::Address* right, const qi::Address* result, const qi::Address* head);
void emitDynamicTensorNegationKernel(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation,
                     const qi::Address* operand, const qi::Address* result, const qi::Address* head);
void emitGpuArithmeticKernel(generator& g, ast::Block* block, ast::ArithmeticOperation* operation,
                            const qi::Address* left, const qi::Address* right, const qi::Address* result);
void emitGpuNegationKernel(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation,
                          const qi::Address* operand, const qi::Address* result);

// The lane plan of a binary operation; none when it is not unrolled.
struct lanePlan {
  qi::Operation operation = qi::Operation::Add;
  bool scalarOnLeft = false;
  bool scalarPresent = false;
  const TypeDescriptor* element = nullptr;
  std::int64_t lanes = 0;
};
std::optional<std::int64_t> tensorSmallShapeLanes(generator& g, const TypeDescriptor* type);
std::optional<lanePlan> tensorInlinePlan(generator& g, ast::ArithmeticOperation* operation);
void emitTensorInlineLanes(generator& g, ast::Block* block, const lanePlan& plan, const qi::Address* left,
                 const qi::Address* right, const qi::Address* result, std::int64_t token);
void emitTensorInlineNegation(generator& g, ast::Block* block, const qi::Address* operand, const qi::Address* result,
                    const TypeDescriptor* element, std::int64_t lanes, std::int64_t token);

// Releases the device block of a fresh device value (an operation's or a transfer's result)
// once nothing reads it any more; a value read from a variable is left alone.
void releaseFreshDeviceOperand(generator& g, ast::Block* block, ast::Expression* expression,
                               const qi::Address* operand, std::int64_t token);
void releaseDeviceSlot(generator& g, ast::Block* block, const qi::Address* slot, std::int64_t token);
// A call of a device floor routine; the unit then links the device floor.
void emitDeviceCall(generator& g, ast::Block* block, ostel::platform::RuntimeFunction function,
                    const std::vector<const qi::Address*>& arguments, std::int64_t token);

// The dot product of two vectors into a fresh scalar temporary, pushed.
void emitTensorDotCore(generator& g, ast::Block* block, const qi::Address* left, const qi::Address* right,
             const TypeDescriptor* leftType, const TypeDescriptor* rightType, const TypeDescriptor* resultType,
             std::int64_t token);

}  // namespace tensor

}  // namespace vorn::generator
