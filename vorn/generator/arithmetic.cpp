// Arithmetic: one instruction per binary or unary operator, the runtime kernels of wide-integer
// multiplication, division, modulo and shifts, and string concatenation as one runtime call for
// a whole chain of additions.
#include <limits>

#include "ostel/typesystem/array.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"

namespace vorn::generator {

using ostel::platform::RuntimeFunction;

namespace ts = ostel::typesystem;
using ast::ArithmeticOperator;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

bool isTensor(const TypeDescriptor* type) { return ts::TensorClassOf(type) != ts::TensorClass::Plain; }

// Whether an addition of that type joins strings.
bool isStringSum(const ast::ArithmeticOperation* sum, const TypeDescriptor* type) {
  // A sum whose own type is a string part does not count as a joining sum. Parts take part only as
  // operands of a sum that yields a whole string.
  return sum->Operator() == ArithmeticOperator::Addition && type->IsBuiltInString() &&
         type->Kind() != DataTypeKind::StringPart;
}

// Takes any expression, including null, which gives false. The kind test comes first because the
// static cast is valid only for an arithmetic operation.
bool isStringSum(const ast::Expression* expression) {
  if (expression == nullptr || expression->Kind() != ast::NodeKind::ArithmeticOperation) return false;
  const auto* sum = static_cast<const ast::ArithmeticOperation*>(expression);
  // An operation's type is worked out from its operands on each question: only an addition asks.
  return sum->Operator() == ArithmeticOperator::Addition && isStringSum(sum, sum->DataType());
}

}  // namespace

// Only these five operators have a single machine operation. The dot product must be handled
// before this is reached, since anything else raises an internal error.
qi::Operation plainOperation(ast::ArithmeticOperator op) {
  switch (op) {
    case ArithmeticOperator::Addition:
      return qi::Operation::Add;
    case ArithmeticOperator::Subtraction:
      return qi::Operation::Subtract;
    case ArithmeticOperator::Multiplication:
      return qi::Operation::Multiply;
    case ArithmeticOperator::Division:
      return qi::Operation::Divide;
    case ArithmeticOperator::Modulo:
      return qi::Operation::Modulo;
    default:
      RaiseInternalError(kUnrecognizedArithmeticOperation);
  }
}

// Division and modulo go to the kernel at every width. Multiplication goes there from three words
// up, or at any width in a checked build, so a two-word product stays one instruction only in an
// unchecked build. Addition and subtraction give false and take the plain path.
bool generator::wideArithmeticTakesRuntimeKernel(ArithmeticOperator op,
                                                 const ts::WideIntegerTypeDescriptor* type) const {
  switch (op) {
    case ArithmeticOperator::Multiplication:
      return type->WordCount() >= 3 || checkedBuild();
    case ArithmeticOperator::Division:
    case ArithmeticOperator::Modulo:
      return true;
    default:
      return false;
  }
}

// Picks the lowering from the result type and the operator before any operand is visited. The
// string and wide-integer lowerings visit the operands themselves, so visiting them earlier here
// would generate their code twice.
void generator::VisitArithmeticOperation(ast::ArithmeticOperation* node) {
  ast::Block* block = blockOf(node);
  const TypeDescriptor* type = node->DataType();
  if (isStringSum(node, type)) {
    generateStringConcatenation(block, node);
    return;
  }
  if (node->Operator() == ArithmeticOperator::DotProduct) {
    lowerDotProductOperation(block, node);
    return;
  }
  if (type->Kind() == DataTypeKind::Tracked) {
    tape::lowerTrackedArithmetic(*this, block, node);
    return;
  }
  if (isTensor(type)) {
    lowerTensorArithmetic(block, node);
    return;
  }
  // Being a wide integer is not enough to leave the plain path: a wide addition falls through to
  // the single instruction below.
  if (const auto* wide = ts::AsInterface<ts::WideIntegerTypeDescriptor>(type);
      wide != nullptr && wideArithmeticTakesRuntimeKernel(node->Operator(), wide)) {
    lowerWideIntegerKernelArithmetic(block, node, wide);
    return;
  }
  // The machine operation takes operands of the result's own type.
  requireExplicitConversion(node->Left(), node->Left()->DataType(), type);
  requireExplicitConversion(node->Right(), node->Right()->DataType(), type);
  node->Left()->Accept(*this);
  node->Right()->Accept(*this);
  // Results come off the expression stack in reverse: the right operand was visited last, so it is
  // loaded first. With the two loads swapped, 7 - 2 would be generated as 2 - 7.
  const qi::Address* right = loadExpressionResult();
  const qi::Address* left = loadExpressionResult();
  const qi::Operation operation = plainOperation(node->Operator());
  // Drawn in a statement of its own because C++ leaves the evaluation order of call arguments
  // open. Inside the call below, the labels and the temporary could be created in either order.
  std::vector<std::string> labels = freshLabels(block, 3);
  appendPushed(block, operation, left, right, newTemporary(block, left->DataType), std::move(labels), node->Index());
}

// The kernel delivers its value through the first argument, the result temporary, and the call
// itself has no result operand. The arguments are result, left, right, width and sign, in that
// order, with one more for multiplication.
void generator::lowerWideIntegerKernelArithmetic(ast::Block* block, ast::ArithmeticOperation* node,
                                                 const ts::WideIntegerTypeDescriptor* type) {
  node->Left()->Accept(*this);
  node->Right()->Accept(*this);
  const qi::Address* right = loadExpressionResult();
  const qi::Address* left = loadExpressionResult();
  const qi::Address* result = newTemporary(block, node->DataType());
  // No instruction names this temporary as its result, so it is entered for the block here, before
  // the call's arguments refer to it.
  intermediateCode->AppendTemporaryAddress(block->Id(), result);
  const TypeDescriptor* int64 = builtIn("int64");
  const std::int64_t token = node->Index();
  const qi::Address* width = copyIntegerLiteralToTemporary(block, int64, type->Width(), token);
  const qi::Address* sign = copyIntegerLiteralToTemporary(block, int64, type->Signed() ? 1 : 0, token);
  std::vector<const qi::Address*> arguments{result, left, right, width, sign};
  std::int64_t function = 0;
  switch (node->Operator()) {
    case ArithmeticOperator::Multiplication:
      function = runtimeId(RuntimeFunction::WideMul);
      // Only multiplication takes a sixth argument, 1 in a checked build and 0 otherwise. Division
      // and modulo pass five.
      arguments.push_back(copyIntegerLiteralToTemporary(block, int64, checkedBuild() ? 1 : 0, token));
      break;
    case ArithmeticOperator::Division:
      function = runtimeId(RuntimeFunction::WideDivide);
      break;
    case ArithmeticOperator::Modulo:
      function = runtimeId(RuntimeFunction::WideModulo);
      break;
    default:
      // Not reached as long as this switch covers every operator that
      // wideArithmeticTakesRuntimeKernel accepts, so the two must change together.
      RaiseInternalError(kUnrecognizedArithmeticOperation);
  }
  emitRuntimeCall(block, function, arguments, nullptr, token);
  // The call pushed nothing, so the temporary is pushed here for the enclosing expression to load.
  restoreExpressionResult(result);
}

// Every operator other than Shr is lowered as a left shift, so callers may pass only shifts. Both
// directions send the same six arguments, the checked flag included.
void generator::lowerWideIntegerShiftKernel(ast::Block* block, ast::LogicalOperation* node,
                                            const ts::WideIntegerTypeDescriptor* type) {
  const std::int64_t token = node->Index();
  node->Left()->Accept(*this);
  node->Right()->Accept(*this);
  const qi::Address* count = loadExpressionResult();
  const qi::Address* value = loadExpressionResult();
  // The count may itself be a wide integer. It is narrowed only after both operands are off the
  // stack, and from here on it is an int64 or a type that was not wide to begin with.
  count = saturatedShiftCount(block, count, token);
  const qi::Address* result = newTemporary(block, node->DataType());
  intermediateCode->AppendTemporaryAddress(block->Id(), result);
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::Address* width = copyIntegerLiteralToTemporary(block, int64, type->Width(), token);
  const qi::Address* sign = copyIntegerLiteralToTemporary(block, int64, type->Signed() ? 1 : 0, token);
  const qi::Address* checked = copyIntegerLiteralToTemporary(block, int64, checkedBuild() ? 1 : 0, token);
  emitRuntimeCall(block,
                  node->Operator() == ast::LogicalOperator::Shr ? runtimeId(RuntimeFunction::WideShiftRight)
                                                                : runtimeId(RuntimeFunction::WideShiftLeft),
                  {result, value, count, width, sign, checked}, nullptr, token);
  restoreExpressionResult(result);
}

// A count beyond the int64 range becomes the nearest int64 bound, so that the back end and the
// kernels only meet int64 counts and a huge count stays out of range.
const qi::Address* generator::saturatedShiftCount(ast::Block* block, const qi::Address* count,
                                                  std::int64_t tokenIndex) {
  const auto* wide = ts::AsInterface<ts::WideIntegerTypeDescriptor>(count->DataType);
  // A count that is not a wide integer is returned as it is, with no code generated.
  if (wide == nullptr) return count;
  const TypeDescriptor* int64 = builtIn("int64");
  // One temporary receives the count on every path: from the cast when it is in range, or from one
  // of the bounds. Whichever path runs, the code after the end label reads the same address.
  const qi::Address* narrowed = newTemporary(block, int64);
  intermediateCode->AppendTemporaryAddress(block->Id(), narrowed);
  const std::string high = block->UniqueName(U'l');
  const std::string low = block->UniqueName(U'l');
  const std::string end = block->UniqueName(U'l');
  // The bound is written as a literal of the count's own type, so that the comparison has two
  // operands of one type.
  auto wideLiteral = [&](std::int64_t value) {
    return qi::NewLiteralAddress(arena, count->DataType, qi::Value(value));
  };
  auto bound = [&](qi::Operation test, std::int64_t value, const std::string& target) {
    const qi::Address* outside = heldArithmeticTemporary(
        block, test, count,
        heldInstruction(block, qi::Operation::CopyLiteral, wideLiteral(value), labelLiteral(block->UniqueName(U'l')),
                        newTemporary(block, count->DataType), {}, tokenIndex),
        builtIn("bool"), tokenIndex);
    intermediateCode->AppendInstruction(qi::Operation::JumpEqual, outside, nullptr, labelLiteral(target), tokenIndex);
  };
  // The test is strict, so a count of exactly 9223372036854775807 goes on to the cast, while
  // 9223372036854775808 jumps to the high label and becomes 9223372036854775807.
  bound(qi::Operation::Greater, std::numeric_limits<std::int64_t>::max(), high);
  // An unsigned count has no lower bound to cross, and the int64 minimum is not a value of its
  // type.
  if (wide->Signed()) bound(qi::Operation::Less, std::numeric_limits<std::int64_t>::min(), low);
  // Reached only by counts within the int64 range, so the narrowing loses nothing.
  qi::Instruction* cast =
      qi::NewInstruction(arena, qi::Operation::Cast, count, nullptr, narrowed, tokenIndex);
  cast->InternalLabels = freshLabels(block, 4);
  intermediateCode->AppendExistingInstruction(cast);
  // Without this jump an in-range count would run on into the high block and be overwritten with
  // the maximum.
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(end), tokenIndex);
  auto saturate = [&](const std::string& at, std::int64_t value) {
    intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(at), tokenIndex);
    intermediateCode->AppendInstruction(qi::Operation::CopyLiteral, int64Literal(value),
                                        labelLiteral(block->UniqueName(U'l')), narrowed, tokenIndex);
    intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(end), tokenIndex);
  };
  saturate(high, std::numeric_limits<std::int64_t>::max());
  // Must keep the same condition as the low test above, so that the label exists exactly when
  // something jumps to it. A signed count below the range stays negative, as the int64 minimum.
  if (wide->Signed()) saturate(low, std::numeric_limits<std::int64_t>::min());
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(end), tokenIndex);
  return narrowed;
}

// Flattens the chain, evaluates each operand once, stores the strings in a temporary array and
// makes one runtime call. A single string part among the operands switches the whole chain to the
// bounded form, in which each operand is given by address and length.
void generator::generateStringConcatenation(ast::Block* block, ast::ArithmeticOperation* node) {
  // The operands of the whole chain, left to right, found without recursion.
  std::vector<ast::Expression*> operands;
  std::vector<ast::Expression*> pending{node};
  while (!pending.empty()) {
    ast::Expression* at = pending.back();
    pending.pop_back();
    if (isStringSum(at)) {
      auto* sum = static_cast<ast::ArithmeticOperation*>(at);
      // The right side is pushed first so that the left is popped first. For (a + b) + c the stack
      // holds c and a + b, then c, b and a, which yields a, b, c. A nested sum on the right, as in
      // a + (b + c), is flattened the same way.
      pending.push_back(sum->Right());
      pending.push_back(sum->Left());
    } else {
      operands.push_back(at);
    }
  }
  const std::int64_t token = node->Index();
  bool bounded = false;
  std::vector<const qi::Address*> values;
  for (ast::Expression* operand : operands) {
    if (operand->DataType()->Kind() == DataTypeKind::StringPart) bounded = true;
    operand->Accept(*this);
    // Each result is taken off the stack at once, so the values stand in operand order and the
    // stack is left as it was.
    values.push_back(loadExpressionResult());
  }
  const auto* registry = block->TypeRegistry();
  const TypeDescriptor* int64 = builtIn("int64");
  const TypeDescriptor* element = bounded ? int64 : node->DataType();
  const auto count = static_cast<std::int64_t>(values.size());
  ts::ArrayDimensionSpecification dimension;
  dimension.IndexType = int64;
  dimension.LowerBound = 0;
  // Three operands need three entries as whole strings, but six when each takes an address and a
  // length.
  dimension.Size = bounded ? 2 * count : count;
  // The array holds strings but is not one: without the string marker the back end would address
  // it as a string's characters and pass it as a string's two words.
  const ts::DataTypeOrigin origin = element->Origin() & ~ts::DataTypeOrigin::BuiltInString;
  const TypeDescriptor* arrayType = ts::NewArrayTypeDescriptorWithDimensions(
      registry->Arena(), "", element, false, origin, registry->Abi(), {dimension});
  const qi::Address* array = newTemporary(block, arrayType);
  intermediateCode->AppendTemporaryAddress(block->Id(), array);
  const qi::AddressProjection projection = qi::NewArrayElementProjection(element, 0);
  auto store = [&](const qi::Address* value, std::int64_t at) {
    const qi::Address* index = copyIntegerLiteralToTemporary(block, int64, at, token);
    appendProjectedStoreInstruction(array, qi::MemoryModifier::Value, &projection, value, index, token,
                                    qi::Operation::StoreArrayElement);
  };
  for (std::int64_t j = 0; j < count; ++j) {
    const qi::Address* value = values[static_cast<std::size_t>(j)];
    if (!bounded) {
      store(value, j);
      continue;
    }
    // In the bounded form every operand is split this way, whole strings too: the data at offset 0
    // and the length at offset 8. The operand with j = 2 fills entries 4 and 5.
    const qi::Address* data = heldDynamicArrayField(block, value, nullptr, 0, int64, token);
    const qi::Address* length = heldDynamicArrayField(block, value, nullptr, 8, int64, token);
    store(data, 2 * j);
    store(length, 2 * j + 1);
  }
  const qi::Address* unit = copyIntegerLiteralToTemporary(block, int64, stringCodeUnitByteSize(), token);
  // The count is that of the operands, not of the array's entries: three bounded operands pass 3
  // although the array has six.
  const qi::Address* n = copyIntegerLiteralToTemporary(block, int64, count, token);
  // Generated before the loop, so that its own instructions do not fall between the arguments of
  // the concatenation call.
  const qi::Address* head = emitResultRegionHead(block, token);
  for (const qi::Address* argument : {unit, n, array, head}) {
    intermediateCode->AppendInstruction(qi::Operation::Argument, argument, nullptr, nullptr, token);
  }
  // Unlike the wide-integer kernels, this call has a result operand, and appendPushed leaves it on
  // the expression stack.
  appendPushed(block, qi::Operation::CallRuntime,
               int64Literal(bounded ? runtimeId(RuntimeFunction::StringConcatBounded)
                                    : runtimeId(RuntimeFunction::StringConcat)),
               nullptr, newTemporary(block, node->DataType()), {}, token);
}

void generator::VisitUnaryArithmeticOperation(ast::UnaryArithmeticOperation* node) {
  ast::Block* block = blockOf(node);
  const TypeDescriptor* type = node->DataType();
  // Tracked and tensor negation are chosen before the operand is visited. Odd skips these tests
  // and always takes the path below.
  if (node->Operator() == ArithmeticOperator::Negate) {
    if (type->Kind() == DataTypeKind::Tracked) {
      tape::lowerTrackedNegation(*this, block, node);
      return;
    }
    if (isTensor(type)) {
      lowerTensorNegation(block, node);
      return;
    }
  }
  node->Operand()->Accept(*this);
  const qi::Address* value = loadExpressionResult();
  switch (node->Operator()) {
    case ArithmeticOperator::Odd:
      appendPushed(block, qi::Operation::Odd, value, nullptr, newTemporary(block, builtIn("bool")), {}, node->Index());
      return;
    case ArithmeticOperator::Negate: {
      // Negates in place: the same address is operand and result, so the value before negation is
      // gone afterwards. The instruction is built by hand to carry its label, which is why the
      // push follows separately.
      qi::Instruction* negate =
          qi::NewInstruction(arena, qi::Operation::Negate, value, nullptr, value, node->Index());
      negate->InternalLabels = freshLabels(block, 1);
      intermediateCode->AppendExistingInstruction(negate);
      restoreExpressionResult(value);
      return;
    }
    default:
      RaiseInternalError(kUnrecognizedUnaryOperation);
  }
}

}  // namespace vorn::generator
