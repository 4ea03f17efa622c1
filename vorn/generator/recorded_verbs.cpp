// Calls of the math unit's recorded verbs on the host: the verb's instance takes dynamic tensors
// (or one scalar) while its operands are static tensors, so a static operand is copied into a
// dynamic temporary of the parameter's class, a scalar verb runs once per cell, and a dynamic
// result comes back into a static temporary after its extent is checked. Inside a tape window the
// operands' own values are then registered and the verb recorded under its tag.
#include "ostel/platform/runtime.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator::tape {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using namespace tensor;

namespace {

// A call whose usage mode has neither bit is there for its effects alone: the verb is still
// called, but no result is kept and nothing is recorded.
bool usedValue(const ast::IdentifierUse* use) {
  return Any(use->UsageMode() & (ast::UsageMode::Read | ast::UsageMode::Right));
}

// The cells of a static tensor copied in order into a fresh dynamic tensor of the parameter's
// class in the statement's result region: a matrix takes the rows of all axes but the last.
const qi::Address* dynamicCopy(generator& g, ast::Block* block, const qi::Address* operand,
                               const TypeDescriptor* operandType, const TypeDescriptor* parameterType,
                               std::int64_t token) {
  const TypeDescriptor* element = elementOf(operandType);
  const std::vector<std::int64_t> sizes = staticSizes(operandType);
  const std::int64_t total = staticCount(operandType);
  const qi::Address* copy = resultTemporary(g, block, parameterType);
  const qi::Address* head = temporaryHead(g, block, token);
  // The matrix form needs a row and a column count whose product is the total. Sizes 2, 3 and 4
  // give 24 cells, 4 columns and 24 / 4 = 6 rows. A last axis of size 0 gives 0 rows, since the
  // division runs in the generator and would otherwise divide by zero.
  if (ts::TensorClassOf(parameterType) == ts::TensorClass::Matrix) {
    const std::int64_t columns = sizes.back();
    emitDynamicMatrixResultBacking(g, block, copy, element, int64Fact(g, block, columns == 0 ? 0 : total / columns, token),
                                   int64Fact(g, block, columns, token), head, token);
  } else {
    emitDynamicVectorResultBacking(g, block, copy, element, int64Fact(g, block, total, token), head, token);
  }
  // The backing has to be emitted before this call, because the call is handed the copy's data
  // address. The total is passed as a number of cells, with the element size beside it.
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorReshape),
                    {int64Fact(g, block, element->Size(), token), tensorOperandData(g, block, operand, operandType, token),
                     tensorOperandData(g, block, copy, parameterType, token), int64Fact(g, block, total, token)},
                    nullptr, token);
  return copy;
}

// The dynamic result's cells in a static temporary of the call's type, once its length is the
// static total.
const qi::Address* staticCopy(generator& g, ast::Block* block, const qi::Address* result,
                              const TypeDescriptor* resultType, const TypeDescriptor* staticType, std::int64_t token) {
  const std::int64_t total = staticCount(staticType);
  const TypeDescriptor* element = elementOf(staticType);
  // The reshape below moves exactly the static total of cells, so the lengths are compared first.
  // A result with fewer cells would otherwise be read past its end, and one with more would lose
  // its tail.
  emitTensorExtentGuard(g, block, tensorOperandTotal(g, block, result, resultType, token), int64Fact(g, block, total, token),
                        token);
  const qi::Address* copy = resultTemporary(g, block, staticType);
  g.emitRuntimeCall(block, runtimeId(RuntimeFunction::TensorReshape),
                    {int64Fact(g, block, element->Size(), token), tensorOperandData(g, block, result, resultType, token),
                     copy, int64Fact(g, block, total, token)},
                    nullptr, token);
  return copy;
}

}  // namespace

// Lowers a recorded verb call along one of two paths: a cell-by-cell loop for a scalar verb over a
// tensor, or a single ordinary call with adapted operands. Both leave the value as the expression
// result and then record the verb with the operands as they came in. With an unused value both
// stop after the calls.
void lowerRecordedVerbCall(generator& g, ast::Block* block, ast::IdentifierUse* use, ast::SignatureDeclaration* callee,
                           const qi::SymbolPtr& symbol, const ts::FunctionTypeDescriptor* type,
                           const std::string& calleeName, const std::vector<const qi::Address*>& arguments) {
  const std::int64_t token = use->Index();
  const auto& expressions = use->Arguments();
  const auto& parameters = type->Parameters();
  const bool used = usedValue(use);
  const TypeDescriptor* resultType = unwrapped(use->DataType());
  // Later code indexes the expressions and the parameters by argument position, so each argument
  // needs one of both. Parameters may outnumber the arguments; the reverse is refused.
  if (expressions.size() != arguments.size() || parameters.size() < arguments.size()) {
    RaiseInternalError(kUnrecognizedIdentifierKind, "recorded verb call " + use->IdentifierName());
  }
  const qi::Address* result = nullptr;
  const TypeDescriptor* firstType = unwrapped(expressions.front()->DataType());
  if (arguments.size() == 1 && !isTensor(parameters[0]->Type) && isTensor(firstType)) {
    // A scalar verb over a tensor: the instance once per cell, into a static result.
    const TypeDescriptor* element = elementOf(firstType);
    result = resultTemporary(g, block, resultType);
    const qi::Address* operand = arguments[0];
    const bool pointer = operand->DataType != nullptr && operand->DataType->IsPointer();
    const auto projection = g.buildSelectionIndexProjection({}, firstType, element, 0);
    const auto resultProjection = g.buildSelectionIndexProjection({}, resultType, elementOf(resultType), 0);
    // The loop runs over the flat cell count, whatever the rank: a 2 by 3 tensor gives six calls.
    // The same counter picks the operand's cell and the result's cell, so the two must have the
    // same cell order.
    g.emitDefaultFillCountingLoop(block, int64Fact(g, block, staticCount(firstType), token), token,
                                  [&](const qi::Address* counter) {
                                    const qi::Address* base = g.cloneSelectionBaseAddress(
                                        operand, pointer ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value,
                                        projection ? &*projection : nullptr);
                                    const qi::Address* cell =
                                        g.heldInstruction(block, qi::Operation::LoadArrayElement, base, counter,
                                                          g.newTemporary(block, element), {}, token);
                                    g.emitOrdinaryCall(use, callee, symbol, type, calleeName, {cell});
                                    // This return leaves the lambda alone, so the loop and its
                                    // calls remain in the generated code without a store.
                                    if (!used) return;
                                    const qi::Address* value = g.loadExpressionResult();
                                    g.appendProjectedStoreInstruction(result, qi::MemoryModifier::Value,
                                                                      resultProjection ? &*resultProjection : nullptr,
                                                                      value, counter, token,
                                                                      qi::Operation::StoreArrayElement);
                                  });
    if (!used) return;
    g.storeExpressionResult(block, result);
  } else {
    // The copies go into a separate vector because the recording at the end needs the original
    // operands.
    std::vector<const qi::Address*> adapted = arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const TypeDescriptor* operandType = unwrapped(expressions[i]->DataType());
      const TypeDescriptor* parameterType = parameters[i]->Type;
      // Dynamic operands and scalars keep their place unchanged; a copy is made only where a
      // static tensor meets a dynamic parameter.
      if (isDynamicTensor(parameterType) && isTensor(operandType) && !isDynamicTensor(operandType)) {
        adapted[i] = dynamicCopy(g, block, arguments[i], operandType, parameterType, token);
      }
    }
    g.emitOrdinaryCall(use, callee, symbol, type, calleeName, std::move(adapted));
    if (!used) return;
    result = g.loadExpressionResult();
    // The instance's own result type is compared with the type of the call: a dynamic result for a
    // static call is copied. In the other case the loaded value is put back as the expression
    // result, unchanged.
    if (isDynamicTensor(result->DataType) && isTensor(resultType) && !isDynamicTensor(resultType)) {
      result = staticCopy(g, block, result, result->DataType, resultType, token);
      g.storeExpressionResult(block, result);
    } else {
      g.restoreExpressionResult(result);
    }
  }
  emitRecordedVerbCall(g, block, use, arguments, result);
}

// Finds the address that stands for an operand on the tape. A named tensor variable yields its own
// address, a conformant array value the content of its data field, and anything else the value it
// came with. A variable for which no address temporary is made falls through to the later cases.
const qi::Address* recordedVerbOperandAddress(generator& g, ast::Block* block, ast::Expression* argument,
                                              const qi::Address* value, std::int64_t token) {
  if (ast::IdentifierUse* named = tensorVariableOperand(argument)) {
    if (const qi::Address* address = tensorAddressTemporary(g, block, named, token)) return address;
  }
  if (value->DataType != nullptr && value->DataType->Kind() == ts::DataTypeKind::ConformantArray) {
    const auto* view = ts::AsInterface<ts::StructureTypeDescriptor>(value->DataType);
    const ts::StructureField* data = view != nullptr ? view->Field("data") : nullptr;
    if (data == nullptr) RaiseInternalError(kUnrecognizedIdentifierKind, "view without data " + value->DataType->String());
    return g.heldProjectedFieldLoad(block, value, qi::MemoryModifier::Value, data, data->DataType(), token);
  }
  return value;
}

void emitRecordedVerbCall(generator& g, ast::Block* block, ast::IdentifierUse* use,
                          const std::vector<const qi::Address*>& arguments, const qi::Address* result) {
  // The lowering calls this without testing the window, so a call outside one emits no
  // registration and no record.
  if (!g.insideTapeWindow) return;
  const std::int64_t tag = use->RecordedVerbTag();
  const std::int64_t token = use->Index();
  const TypeDescriptor* resultType = unwrapped(use->DataType());
  const auto& expressions = use->Arguments();
  if (arguments.size() < expressions.size()) {
    RaiseInternalError(kUnrecognizedIdentifierKind, "recorded verb call " + use->IdentifierName());
  }
  std::vector<const qi::Address*> ids;
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    const qi::Address* operand = recordedVerbOperandAddress(g, block, expressions[i], arguments[i], token);
    ids.push_back(normalizeTrackedTensorOperand(g, block, expressions[i], operand, token));
  }
  // The record's outcome is kept under this use node. Tensor and scalar results have separate
  // record forms; the tensor form also takes the result type.
  g.trackedIds[use] = isTensor(resultType) ? emitTapeTensorRecord(g, block, tag, ids, result, resultType, token)
                                           : emitTapeScalarRecord(g, block, tag, ids, result, token);
}

}  // namespace vorn::generator::tape
