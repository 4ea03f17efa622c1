// Calls of the math routines on device operands: each becomes one call of a device floor routine
// over the operands' slots, with the shape facts the operands' static types give. The optimizer
// steps and the gradient clipping update bare device variables in place, by the address of their
// slots, and take every scalar in one float64 hyper-parameter block. Inside a tape window a verb
// with a recorded tag then records on the tape over the operands' own device values.
#include "ostel/platform/runtime.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/expressions.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ast::DeviceVerbKind;
using ostel::platform::RuntimeFunction;
using ts::TypeDescriptor;
using namespace tensor;

namespace {

// The matrix-map kernel's selector of each verb, shifted into its operation word.
constexpr std::int64_t kMapSelectorShift = 8;

// The selector sits above the element code in the operation word, so TanhMap on float64 gives 3 +
// (1 << 8) = 259. The default branch of emitDeviceVerbCall sends its verbs here, so a new verb
// kind without a case of its own stops generation with an internal error instead of calling the
// kernel with a wrong map.
std::int64_t mapSelector(DeviceVerbKind kind) {
  switch (kind) {
    case DeviceVerbKind::RowSoftmax:
      return 0;
    case DeviceVerbKind::TanhMap:
      return 1;
    case DeviceVerbKind::ReluMap:
      return 2;
    case DeviceVerbKind::GeluMap:
      return 3;
    case DeviceVerbKind::SiluMap:
      return 4;
    default:
      RaiseInternalError(kUnrecognizedIdentifierKind, "device verb kind " + std::to_string(static_cast<int>(kind)));
  }
}

// Positions count from zero in source order. A missing or null argument raises an internal error
// that names the verb and the position, so callers can use the result without a check.
ast::Expression* verbArgument(ast::IdentifierUse* use, std::size_t position) {
  const auto& arguments = use->Arguments();
  if (position >= arguments.size() || arguments[position] == nullptr) {
    RaiseInternalError(kUnrecognizedIdentifierKind, "device verb '" + use->IdentifierName() + "' without argument " +
                                                        std::to_string(position));
  }
  return arguments[position];
}

// Accept emits the expression's instructions and leaves the outcome in the generator, so it must
// be loaded before another expression is visited.
const qi::Address* evaluated(generator& g, ast::Expression* expression) {
  expression->Accept(g);
  return g.loadExpressionResult();
}

// The slot address of a tensor the routine updates in place: a bare variable's or parameter's.
const qi::Address* updatedTensorAddress(generator& g, ast::Block* block, ast::Expression* argument,
                                        std::int64_t token) {
  // The argument is not evaluated as an expression: the routine needs the place that holds the
  // tensor. An argument that is no identifier, or an identifier without an address, is an internal
  // error.
  auto* use = asIdentifierUse(argument);
  if (use == nullptr) RaiseInternalError(kUnexpectedSymbolEntryKind, argument->String());
  const qi::Address* address = tensorAddressTemporary(g, block, use, token);
  if (address == nullptr) RaiseInternalError(kUnexpectedSymbolEntryKind, use->IdentifierName());
  return address;
}

// The hyper-parameter block: float64 cells written one by one.
struct parameterBlock {
  generator& g;
  ast::Block* block;
  const qi::Address* cells;
  std::int64_t token;

  parameterBlock(generator& g, ast::Block* block, std::int64_t size, std::int64_t token)
      : g(g), block(block), cells(tensorCellArray(g, block, g.builtIn("float64"), size)), token(token) {}

  // A value that is already float64 comes back as it is, without a cast instruction; anything
  // else, such as a float32 rate or an int64 step count, goes through a held cast.
  const qi::Address* float64(const qi::Address* value) const {
    const TypeDescriptor* type = g.builtIn("float64");
    if (value->DataType != nullptr && value->DataType->Equal(type)) return value;
    return g.heldCastTemporary(block, value, type, token);
  }
  // The value is converted before the index fact is emitted. The index selects a cell and must
  // stay below the size given to the constructor, as nothing here checks it.
  void store(std::int64_t index, const qi::Address* value) const {
    const qi::Address* converted = float64(value);
    const qi::Address* at = int64Fact(g, block, index, token);
    const qi::AddressProjection projection = qi::NewArrayElementProjection(g.builtIn("float64"), 0);
    g.appendProjectedStoreInstruction(cells, qi::MemoryModifier::Value, &projection, converted, at, token,
                                      qi::Operation::StoreArrayElement);
  }
  void storeArgument(std::int64_t index, ast::IdentifierUse* use, std::size_t position) const {
    store(index, evaluated(g, verbArgument(use, position)));
  }
  // Integer facts share the float64 cells, so a count of 32768 is emitted as an int64 literal and
  // then cast by store.
  void storeFact(std::int64_t index, std::int64_t value) const { store(index, int64Fact(g, block, value, token)); }
};

// Serves both Adam forms. The source order is weight, gradient, first moment, second moment, step
// count, four scalars and, for AdamW, the decay; the routine instead takes weight, gradient,
// first, second and the block. The gradient goes by value, the other three tensors by slot
// address.
void emitDeviceAdamStep(generator& g, ast::Block* block, ast::IdentifierUse* use) {
  const std::int64_t token = use->Index();
  const bool decoupled = use->DeviceVerbKind() == DeviceVerbKind::AdamWStep;
  ast::Expression* weight = verbArgument(use, 0);
  const qi::Address* weights = updatedTensorAddress(g, block, weight, token);
  const qi::Address* first = updatedTensorAddress(g, block, verbArgument(use, 2), token);
  const qi::Address* second = updatedTensorAddress(g, block, verbArgument(use, 3), token);
  ast::Expression* gradientExpression = verbArgument(use, 1);
  const qi::Address* gradient = evaluated(g, gradientExpression);
  const TypeDescriptor* weightType = weight->DataType();
  // The decay needs an eighth cell, which exists only in the AdamW form; the first seven cells
  // have the same layout in both.
  const parameterBlock parameters(g, block, decoupled ? 8 : 7, token);
  // Arguments 5 to 8 fill cells 0 to 3. The step count, argument 4, comes before them in the
  // source but goes after them, into cell 4.
  for (std::size_t position = 5; position <= 8; ++position) {
    parameters.storeArgument(static_cast<std::int64_t>(position) - 5, use, position);
  }
  parameters.storeArgument(4, use, 4);
  // Cells 5 and 6 come from the weight's static type: a 256 by 128 float32 weight stores 32768 and
  // 2.
  parameters.storeFact(5, staticCount(weightType));
  parameters.storeFact(6, tensorElementCode(elementOf(weightType)));
  if (decoupled) parameters.storeArgument(7, use, 9);
  emitDeviceCall(g, block, decoupled ? RuntimeFunction::GpuAdamwStep : RuntimeFunction::GpuAdamStep,
                 {weights, gradient, first, second, parameters.cells}, token);
  // A gradient computed for this call, such as a sum of two tensors, must live until the step has
  // read it, so its release follows the call.
  releaseFreshDeviceOperand(g, block, gradientExpression, gradient, token);
}

// The source order is weight, gradient, velocity, then two scalars. The scalars fill cells 0 and
// 1, followed by the element count and the element code: a 4 by 4 float64 weight stores 16 and 3.
void emitDeviceSgdStep(generator& g, ast::Block* block, ast::IdentifierUse* use) {
  const std::int64_t token = use->Index();
  ast::Expression* weight = verbArgument(use, 0);
  const qi::Address* weights = updatedTensorAddress(g, block, weight, token);
  const qi::Address* velocity = updatedTensorAddress(g, block, verbArgument(use, 2), token);
  ast::Expression* gradientExpression = verbArgument(use, 1);
  const qi::Address* gradient = evaluated(g, gradientExpression);
  const TypeDescriptor* weightType = weight->DataType();
  const parameterBlock parameters(g, block, 4, token);
  parameters.storeArgument(0, use, 3);
  parameters.storeArgument(1, use, 4);
  parameters.storeFact(2, staticCount(weightType));
  parameters.storeFact(3, tensorElementCode(elementOf(weightType)));
  emitDeviceCall(g, block, RuntimeFunction::GpuSgdStep, {weights, gradient, velocity, parameters.cells}, token);
  releaseFreshDeviceOperand(g, block, gradientExpression, gradient, token);
}

// Unlike the steps, clipping yields a value and passes the element code and count as direct
// arguments. Its two cells carry data both ways: cell 0 takes the limit in, cell 1 brings the norm
// out and is not stored before the call.
void emitDeviceClipGradNorm(generator& g, ast::Block* block, ast::IdentifierUse* use) {
  const std::int64_t token = use->Index();
  ast::Expression* gradientExpression = verbArgument(use, 0);
  const TypeDescriptor* gradientType = gradientExpression->DataType();
  (void)staticArray(gradientType);
  const TypeDescriptor* element = elementOf(gradientType);
  const TypeDescriptor* float64 = g.builtIn("float64");
  const qi::Address* gradient = updatedTensorAddress(g, block, gradientExpression, token);
  const parameterBlock parameters(g, block, 2, token);
  parameters.storeArgument(0, use, 1);
  const qi::Address* code = int64Fact(g, block, tensorElementCode(element), token);
  const qi::Address* count = int64Fact(g, block, staticCount(gradientType), token);
  emitDeviceCall(g, block, RuntimeFunction::GpuClipGradNorm, {code, gradient, parameters.cells, count}, token);
  // The load must follow the call that fills cell 1. The norm arrives as float64 and is cast back
  // only for another element type, so a float32 gradient yields a float32 norm.
  const qi::Address* norm = loadTensorCell(g, block, parameters.cells, float64, 1, token);
  if (!element->Equal(float64)) norm = g.heldCastTemporary(block, norm, element, token);
  g.storeExpressionResult(block, norm);
}

}  // namespace

// The optimizer steps and clipping leave early because they need slot addresses rather than
// evaluated operands; they never reach the recording at the end. The remaining verbs share one
// path: evaluate the operands, derive the shape facts, call the routine, store the result, record,
// release.
void generator::emitDeviceVerbCall(ast::IdentifierUse* use) {
  ast::Block* block = blockOf(use);
  const std::int64_t token = use->Index();
  const DeviceVerbKind kind = use->DeviceVerbKind();
  switch (kind) {
    case DeviceVerbKind::AdamStep:
    case DeviceVerbKind::AdamWStep:
      emitDeviceAdamStep(*this, block, use);
      return;
    case DeviceVerbKind::ClipGradNorm:
      emitDeviceClipGradNorm(*this, block, use);
      return;
    case DeviceVerbKind::SgdStep:
      emitDeviceSgdStep(*this, block, use);
      return;
    default:
      break;
  }
  // The branches below index the evaluated values by this count, so a verb that takes more than
  // one operand has to be listed here.
  const std::size_t arity = kind == DeviceVerbKind::LayerNorm ? 3
                            : (kind == DeviceVerbKind::CrossEntropy || kind == DeviceVerbKind::RmsNorm ||
                               kind == DeviceVerbKind::Dropout || kind == DeviceVerbKind::HadamardMap ||
                               kind == DeviceVerbKind::DivideMap)
                                ? 2
                                : 1;
  std::vector<ast::Expression*> expressions;
  std::vector<const qi::Address*> values;
  // Operands are evaluated from left to right, all before the verb's own call. The two lists stay
  // parallel because the release at the end needs each expression with its value.
  for (std::size_t i = 0; i < arity; ++i) {
    expressions.push_back(verbArgument(use, i));
    values.push_back(evaluated(*this, expressions.back()));
  }
  // The first operand alone decides the shape, the element code and the float32 or float64 routine
  // for the whole call.
  const TypeDescriptor* operandType = expressions[0]->DataType();
  const auto sizes = staticSizes(operandType);
  const TypeDescriptor* element = elementOf(operandType);
  const std::int64_t code = tensorElementCode(element);
  const bool wide = code == 3;
  std::int64_t rowCount = 1;
  // All axes but the last are folded into rows: a 4 by 8 by 16 tensor becomes 32 rows of 16
  // columns. For a vector the loop does not run and the row count stays 1.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) rowCount *= sizes[i];
  // The facts are emitted when this is called, so a branch that passes only a total count emits no
  // row or column literals.
  const auto shape = [&]() {
    const qi::Address* rows = int64Fact(*this, block, rowCount, token);
    const qi::Address* columns = int64Fact(*this, block, sizes.back(), token);
    return std::make_pair(rows, columns);
  };
  const qi::Address* result = nullptr;
  // The loss is a scalar, not a tensor: the routine writes it into a cell of the operand's element
  // type, and the load after the call turns it into the result.
  if (kind == DeviceVerbKind::CrossEntropy) {
    const auto [rows, columns] = shape();
    const qi::Address* loss = tensorScalarCell(*this, block, element);
    emitDeviceCall(*this, block, wide ? RuntimeFunction::GpuCrossentropyF64 : RuntimeFunction::GpuCrossentropyF32,
                   {values[0], values[1], loss, rows, columns}, token);
    result = loadTensorCell(*this, block, loss, element, 0, token);
  } else {
    // These routines take their destination as an argument, so the result's slot has to exist
    // before the call is emitted.
    result = resultTemporary(*this, block, unwrapped(use->DataType()));
    switch (kind) {
      case DeviceVerbKind::RmsNorm: {
        const auto [rows, columns] = shape();
        emitDeviceCall(*this, block, wide ? RuntimeFunction::GpuRmsnormF64 : RuntimeFunction::GpuRmsnormF32,
                       {values[0], values[1], result, rows, columns}, token);
        break;
      }
      // Dropout is an elementwise product with its second operand, so it shares the Hadamard
      // routine and no mask is made here. Rows do not matter to these verbs: a 2 by 3 operand is
      // passed as 6 elements.
      case DeviceVerbKind::Dropout:
      case DeviceVerbKind::HadamardMap:
      case DeviceVerbKind::DivideMap: {
        const qi::Address* codeFact = int64Fact(*this, block, code, token);
        const qi::Address* total = int64Fact(*this, block, staticCount(operandType), token);
        emitDeviceCall(*this, block, kind == DeviceVerbKind::DivideMap ? RuntimeFunction::GpuDivide
                                                                       : RuntimeFunction::GpuHadamard,
                       {codeFact, values[0], values[1], result, total}, token);
        break;
      }
      case DeviceVerbKind::LayerNorm: {
        const auto [rows, columns] = shape();
        emitDeviceCall(*this, block, wide ? RuntimeFunction::GpuLayernormF64 : RuntimeFunction::GpuLayernormF32,
                       {values[0], values[1], values[2], result, rows, columns}, token);
        break;
      }
      default: {
        const auto [rows, columns] = shape();
        // The low part holds the element code and the selector starts at bit 8: GeluMap on float32
        // gives 2 + (3 << 8) = 770.
        const qi::Address* word = int64Fact(*this, block, code + (mapSelector(kind) << kMapSelectorShift), token);
        emitDeviceCall(*this, block, RuntimeFunction::GpuMatrixMap, {word, values[0], result, rows, columns}, token);
        break;
      }
    }
  }
  storeExpressionResult(block, result);
  // A tagged call records its operands' own device values inside a tape window, so a fresh
  // operand is given back only after its record read it.
  if (use->RecordedVerbTag() != 0) tape::emitRecordedVerbCall(*this, block, use, values, result);
  // Each operand is offered for release, but a plain variable keeps its block. In
  // HadamardMap(TanhMap(d23), e23) only the inner map's result is given back.
  for (std::size_t i = 0; i < arity; ++i) releaseFreshDeviceOperand(*this, block, expressions[i], values[i], token);
}

}  // namespace vorn::generator
