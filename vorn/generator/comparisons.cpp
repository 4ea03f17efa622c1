// Comparisons: one instruction for ordinals and string equality, the runtime for string order and
// the equality of string windows, bitset membership guarded against positions outside the bitset.
#include "ostel/typesystem/registry.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

using ostel::platform::RuntimeFunction;

namespace ts = ostel::typesystem;
using ast::ComparisonOperator;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// In has no case here and would end in the internal error, so a caller must deal with membership
// before asking for an operation.
qi::Operation comparisonOperation(ComparisonOperator op) {
  switch (op) {
    case ComparisonOperator::Equal:
      return qi::Operation::Equal;
    case ComparisonOperator::NotEqual:
      return qi::Operation::NotEqual;
    case ComparisonOperator::Less:
      return qi::Operation::Less;
    case ComparisonOperator::LessEqual:
      return qi::Operation::LessEqual;
    case ComparisonOperator::Greater:
      return qi::Operation::Greater;
    case ComparisonOperator::GreaterEqual:
      return qi::Operation::GreaterEqual;
    default:
      RaiseInternalError(kUnrecognizedComparisonOperation);
  }
}

bool isStringPart(const qi::Address* address) {
  return address->DataType != nullptr && address->DataType->Kind() == DataTypeKind::StringPart;
}

// String parts are excluded even when their type counts as a built-in string, because equality on
// them takes the window path instead of the single instruction.
bool isString(const qi::Address* address) {
  return address->DataType != nullptr && address->DataType->IsBuiltInString() && !isStringPart(address);
}

// The number of code points of UTF-8 text: every byte that does not continue a sequence.
std::uint64_t codePoints(const std::string& text) {
  std::uint64_t count = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the top bits 10. In "h\xC3\xA9llo" the byte C3 masks to C0 and
    // counts, A9 masks to 80 and does not, so six bytes give 5.
    if ((c & 0xC0u) != 0x80u) ++count;
  }
  return count;
}

}  // namespace

// Takes the most recent expression result as the condition, so the condition must be lowered right
// before the call. The jump's target label travels in the result slot of the instruction, and the
// consumed condition is returned to the caller.
const qi::Address* generator::jumpConditional(bool jumpWhenTrue, const std::string& label, std::int64_t tokenIndex) {
  const qi::Address* condition = loadExpressionResult();
  intermediateCode->AppendInstruction(jumpWhenTrue ? qi::Operation::JumpEqual : qi::Operation::JumpNotEqual, condition,
                                      nullptr, labelLiteral(label), tokenIndex);
  return condition;
}

// Operands pass through the expression results, last in first out: the left is lowered before the
// right, and the right is fetched first. Swapping the two fetches would turn i < j into j < i.
void generator::VisitComparisonOperation(ast::ComparisonOperation* node) {
  ast::Block* block = blockOf(node);
  const std::int64_t token = node->Index();
  node->Left()->Accept(*this);
  // A set constructor on the right is never lowered as a value of its own. Only the element is
  // evaluated, and the membership is decided against the constructor's node.
  if (node->Operator() == ComparisonOperator::In && node->Right() != nullptr &&
      node->Right()->Kind() == ast::NodeKind::SetConstructorExpression) {
    const qi::Address* element = loadExpressionResult();
    lowerDirectSetConstructorMembership(block, element, static_cast<ast::SetConstructorExpression*>(node->Right()),
                                        token);
    return;
  }
  node->Right()->Accept(*this);
  const qi::Address* right = loadExpressionResult();
  const qi::Address* left = loadExpressionResult();
  const TypeDescriptor* boolean = builtIn("bool");
  if (node->Operator() == ComparisonOperator::In) {
    // With a bitset of known width and an element that is not constant, as in i in b8, the
    // position is checked at run time. A constant element, as in 3 in b8, or a right side that is
    // no bitset type gets the single bit test below.
    if (const auto* bitset = ts::AsInterface<ts::BitsetTypeDescriptor>(right->DataType);
        bitset != nullptr && !node->Left()->IsConstant()) {
      lowerBitsetRuntimeMembership(block, left, right, bitset->Width(), token);
      return;
    }
    appendPushed(block, qi::Operation::BitTestOne, left, right, newTemporary(block, boolean), {}, token);
    return;
  }
  const qi::Operation operation = comparisonOperation(node->Operator());
  // True for the four relations <, <=, > and >=, since membership has already returned above.
  const bool orders = operation != qi::Operation::Equal && operation != qi::Operation::NotEqual;
  if (isString(left) && orders) {
    lowerStringOrderComparison(block, operation, left, right, token);
    return;
  }
  // One string part among the operands is enough to need the window comparison, whichever side it
  // is on.
  if (!orders && (isStringPart(left) || isStringPart(right))) {
    lowerStringEqualityWindow(block, operation, left, right, node->Left(), node->Right(), token);
    return;
  }
  std::vector<std::string> labels;
  // Ordered strings have returned by now, so only = and # on strings get here, and their
  // instruction needs two internal labels; for other types the list stays empty.
  if (isString(left)) labels = freshLabels(block, 2);
  appendPushed(block, operation, left, right, newTemporary(block, boolean), std::move(labels), token);
}

// Yields false for a position outside the bitset instead of failing. For width 8, the element -1
// leaves at the first guard, 8 at the second, and 3 passes both and reaches the bit test.
void generator::lowerBitsetRuntimeMembership(ast::Block* block, const qi::Address* element, const qi::Address* bitset,
                                             std::int64_t width, std::int64_t tokenIndex) {
  const TypeDescriptor* boolean = builtIn("bool");
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::Address* result = newTemporary(block, boolean);
  // The result is made the expression result before any branch, because both paths write the same
  // temporary and the code after the end label reads it whichever path ran.
  storeExpressionResult(block, result);
  // The converted index serves the two bounds checks only; the bit test further down receives the
  // element as it came.
  const qi::Address* index = zeroBasedArrayIndex(block, element, 0, tokenIndex);
  const std::string outside = block->UniqueName(U'l');
  const std::string end = block->UniqueName(U'l');
  // Emits a jump to the outside label that is taken when the test against the bound holds, so each
  // call names the condition that rejects a position.
  auto guard = [&](qi::Operation test, std::int64_t bound) {
    const qi::Address* condition = newTemporary(block, boolean);
    intermediateCode->AppendTemporaryAddress(block->Id(), condition);
    const qi::Address* limit = heldLiteralTemporary(block, int64, qi::Value(bound), tokenIndex);
    intermediateCode->AppendInstruction(test, index, limit, condition, tokenIndex);
    intermediateCode->AppendInstruction(qi::Operation::JumpEqual, condition, nullptr, labelLiteral(outside),
                                        tokenIndex);
  };
  guard(qi::Operation::Less, 0);
  // The bound is the width itself, as the last valid position is width - 1. Control that falls
  // through here has 0 <= index < width.
  guard(qi::Operation::GreaterEqual, width);
  intermediateCode->AppendInstruction(qi::Operation::BitTestOne, element, bitset, result, tokenIndex);
  // Without this jump the tested bit would be overwritten by the false below.
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(end), tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(outside), tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral, boolLiteral(false),
                                      labelLiteral(block->UniqueName(U'l')), result, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(end), tokenIndex);
}

// The order of two strings from the runtime, which reads both up to their lengths (a string may
// hold U+0000), compared with 0.
void generator::lowerStringOrderComparison(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                           const qi::Address* right, std::int64_t tokenIndex) {
  // Reduces a string order to an integer comparison with 0, so s < t becomes order < 0 and s >= t
  // becomes order >= 0. This relies on the runtime's result having the sign of left relative to
  // right.
  const TypeDescriptor* int64 = builtIn("int64");
  // A string's data is read at offset 0 and its length at offset 8, for the left operand and then
  // the right.
  const qi::Address* leftData = heldDynamicArrayField(block, left, nullptr, 0, int64, tokenIndex);
  const qi::Address* leftLength = heldDynamicArrayField(block, left, nullptr, 8, int64, tokenIndex);
  const qi::Address* rightData = heldDynamicArrayField(block, right, nullptr, 0, int64, tokenIndex);
  const qi::Address* rightLength = heldDynamicArrayField(block, right, nullptr, 8, int64, tokenIndex);
  const qi::Address* unit = heldLiteralTemporary(block, int64, qi::Value(stringCodeUnitByteSize()), tokenIndex);
  const qi::Address* order = newTemporary(block, int64);
  intermediateCode->AppendTemporaryAddress(block->Id(), order);
  // The argument order is fixed by the runtime function: left data and length, right data and
  // length, then the code unit size.
  emitRuntimeCall(block, runtimeId(RuntimeFunction::StringOrder), {leftData, leftLength, rightData, rightLength, unit},
                  order, tokenIndex);
  const qi::Address* zero = heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), tokenIndex);
  // The requested operation is reused unchanged, which holds only while order stays the left
  // operand and zero the right.
  appendPushed(block, operation, order, zero, newTemporary(block, builtIn("bool")), {}, tokenIndex);
}

// Gives a literal's length as a constant and reads another operand's from its length field. The
// two lengths of a comparison are compared with each other, so the constant must count in the same
// units as the field.
const qi::Address* generator::heldStringOperandLength(ast::Block* block, const qi::Address* operand,
                                                      ast::Expression* operandExpression, std::int64_t tokenIndex) {
  const TypeDescriptor* int64 = builtIn("int64");
  // The stored value's type is checked before the cast below, which would throw for a literal
  // holding something other than std::string.
  if (auto* literal = asLiteralUse(operandExpression);
      literal != nullptr && literal->DataType()->IsBuiltInString() && literal->Value().type() == typeid(std::string)) {
    const auto& text = std::any_cast<const std::string&>(literal->Value());
    return heldLiteralTemporary(block, int64, qi::Value(codePoints(text)), tokenIndex);
  }
  return heldDynamicArrayField(block, operand, nullptr, 8, int64, tokenIndex);
}

// Settles = and # in two stages: different lengths give a constant answer, and only equal lengths
// reach the runtime call. Both paths write one result temporary, which is registered before the
// first jump.
void generator::lowerStringEqualityWindow(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                          const qi::Address* right, ast::Expression* leftExpression,
                                          ast::Expression* rightExpression, std::int64_t tokenIndex) {
  const TypeDescriptor* boolean = builtIn("bool");
  const TypeDescriptor* int64 = builtIn("int64");
  const qi::Address* result = newTemporary(block, boolean);
  storeExpressionResult(block, result);
  const qi::Address* leftLength = heldStringOperandLength(block, left, leftExpression, tokenIndex);
  const qi::Address* rightLength = heldStringOperandLength(block, right, rightExpression, tokenIndex);
  const std::string differ = block->UniqueName(U'l');
  const std::string done = block->UniqueName(U'l');
  const qi::Address* lengthsDiffer = newTemporary(block, boolean);
  intermediateCode->AppendTemporaryAddress(block->Id(), lengthsDiffer);
  intermediateCode->AppendInstruction(qi::Operation::NotEqual, leftLength, rightLength, lengthsDiffer, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::JumpEqual, lengthsDiffer, nullptr, labelLiteral(differ),
                                      tokenIndex);
  // The data fields are loaded after the length check, so the path for different lengths does not
  // load them.
  const qi::Address* leftData = heldDynamicArrayField(block, left, nullptr, 0, int64, tokenIndex);
  const qi::Address* rightData = heldDynamicArrayField(block, right, nullptr, 0, int64, tokenIndex);
  const qi::Address* unit = heldLiteralTemporary(block, int64, qi::Value(stringCodeUnitByteSize()), tokenIndex);
  const qi::Address* equal = newTemporary(block, int64);
  intermediateCode->AppendTemporaryAddress(block->Id(), equal);
  // One length is enough, because the lengths are known to be equal at this point.
  emitRuntimeCall(block, runtimeId(RuntimeFunction::StringEqualWindow), {leftData, rightData, leftLength, unit}, equal,
                  tokenIndex);
  const qi::Address* zero = heldLiteralTemporary(block, int64, qi::Value(std::int64_t{0}), tokenIndex);
  const bool wantEqual = operation == qi::Operation::Equal;
  // The runtime answers nonzero for equal windows, so the test looks inverted: = asks for equal !=
  // 0 and # for equal == 0. With an answer of 1, = gives true and # gives false.
  intermediateCode->AppendInstruction(wantEqual ? qi::Operation::NotEqual : qi::Operation::Equal, equal, zero, result,
                                      tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(done), tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(differ), tokenIndex);
  // Strings of different lengths are never equal, so = yields false here and # yields true.
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral, boolLiteral(!wantEqual),
                                      labelLiteral(block->UniqueName(U'l')), result, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(done), tokenIndex);
}

}  // namespace vorn::generator
