// Held temporaries and the steps of loops over ordinal values.
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

using ostel::typesystem::TypeDescriptor;

// The result is returned and not pushed on the expression stack, so a caller has to pass the
// address on; loadExpressionResult will not find it.
const qi::Address* generator::heldInstruction(ast::Block* block, qi::Operation operation, const qi::Address* arg1,
                                              const qi::Address* arg2, const qi::Address* temporary,
                                              std::vector<std::string> labels, std::int64_t tokenIndex) {
  // Pushing the temporary only to pop it again would buy nothing.
  appendRegistered(block, operation, arg1, arg2, temporary, std::move(labels), tokenIndex);
  return temporary;
}

// Emits a cast even when the source already has the target type; castUnlessOfType makes that test
// first.
const qi::Address* generator::heldCastTemporary(ast::Block* block, const qi::Address* source,
                                                const TypeDescriptor* target, std::int64_t tokenIndex) {
  std::vector<std::string> labels = freshLabels(block, 4);
  return heldInstruction(block, qi::Operation::Cast, source, nullptr, newTemporary(block, target), std::move(labels),
                         tokenIndex);
}

// The operands are taken as they are, without conversion, so a caller brings them to the given
// type beforehand, as ordinalLoopStep does.
const qi::Address* generator::heldArithmeticTemporary(ast::Block* block, qi::Operation operation,
                                                      const qi::Address* left, const qi::Address* right,
                                                      const TypeDescriptor* type, std::int64_t tokenIndex) {
  std::vector<std::string> labels = freshLabels(block, 3);
  return heldInstruction(block, operation, left, right, newTemporary(block, type), std::move(labels), tokenIndex);
}

// Picks the built-in type in which values of an ordinal type are compared and stepped. A type that
// has none is an internal error that names it.
const TypeDescriptor* generator::ordinalLoopArithmeticType(const TypeDescriptor* type) const {
  auto [primitive, found] = ostel::typesystem::OrdinalArithmeticPrimitive(type);
  if (!found) RaiseInternalError(kOrdinalLoopType, type->String());
  return builtInPrimitive(primitive);
}

const TypeDescriptor* generator::builtInPrimitive(ostel::typesystem::PrimitiveDataType primitive) const {
  // Every counted loop asks twice; spelling the name and searching the registry costs far more.
  const auto at = static_cast<std::size_t>(primitive);
  // A primitive beyond the table is still answered, by a registry search on each call, and is not
  // kept.
  if (at >= builtInPrimitives.size()) {
    return abstractSyntax->TypeRegistry()->BuiltInDataType(ostel::typesystem::String(primitive));
  }
  // A reference to the slot, so the assignment below fills the table itself. Null marks a slot not
  // yet looked up.
  const TypeDescriptor*& kept = builtInPrimitives[at];
  if (kept == nullptr) kept = abstractSyntax->TypeRegistry()->BuiltInDataType(ostel::typesystem::String(primitive));
  return kept;
}

// May return the very address it was given, with no instruction emitted, so the result is not
// necessarily a fresh temporary that can be overwritten.
const qi::Address* generator::castUnlessOfType(ast::Block* block, const qi::Address* value, const TypeDescriptor* type,
                                               std::int64_t tokenIndex) {
  return value->DataType->Equal(type) ? value : heldCastTemporary(block, value, type, tokenIndex);
}

// Brings both operands to the arithmetic type before comparing them. Unlike the held helpers
// above, it pushes its bool result as well as returning it, so the caller has to consume that
// entry to keep the expression stack balanced.
const qi::Address* generator::ordinalLoopCompare(ast::Block* block, qi::Operation operation, const qi::Address* left,
                                                 const qi::Address* right, const TypeDescriptor* type,
                                                 std::int64_t tokenIndex) {
  const TypeDescriptor* arithmetic = ordinalLoopArithmeticType(type);
  left = castUnlessOfType(block, left, arithmetic, tokenIndex);
  right = castUnlessOfType(block, right, arithmetic, tokenIndex);
  const qi::Address* result = newTemporary(block, builtIn("bool"));
  storeExpressionResult(block, result);
  intermediateCode->AppendInstruction(operation, left, right, result, tokenIndex);
  return result;
}

// Direction 1 is the downward loop, matching the subtraction in ordinalLoopStep, and other values
// count as upward. For left 3 and right 5, direction 1 tests 3 >= 5, which is false, and upward
// tests 3 <= 5, which is true.
const qi::Address* generator::ordinalLoopComparison(ast::Block* block, int direction, const qi::Address* left,
                                                    const qi::Address* right, const TypeDescriptor* type,
                                                    std::int64_t tokenIndex) {
  return ordinalLoopCompare(block, direction == 1 ? qi::Operation::GreaterEqual : qi::Operation::LessEqual, left,
                            right, type, tokenIndex);
}

const qi::Address* generator::ordinalLoopEquality(ast::Block* block, const qi::Address* left, const qi::Address* right,
                                                  const TypeDescriptor* type, std::int64_t tokenIndex) {
  return ordinalLoopCompare(block, qi::Operation::Equal, left, right, type, tokenIndex);
}

// Visits the bound's expression once, pops its result and converts it to the requested type, so
// that later tests can use the returned address without evaluating the expression again.
const qi::Address* generator::captureEvaluatedOrdinalLoopBound(ast::Block* block, ast::Expression* bound,
                                                               const TypeDescriptor* type, std::int64_t tokenIndex) {
  bound->Accept(*this);
  return castUnlessOfType(block, loadExpressionResult(), type, tokenIndex);
}

// Steps in the arithmetic type and converts back at the end, since the loop's own type need not
// support addition. From 7, direction 1 gives 6 and another direction gives 8. The result is held,
// not pushed.
const qi::Address* generator::ordinalLoopStep(ast::Block* block, const qi::Address* value, const TypeDescriptor* type,
                                              int direction, std::int64_t tokenIndex) {
  const TypeDescriptor* arithmetic = ordinalLoopArithmeticType(type);
  value = castUnlessOfType(block, value, arithmetic, tokenIndex);
  // The literal takes the arithmetic type, so both operands of the addition or subtraction agree.
  const qi::Address* one = heldLiteralTemporary(block, arithmetic, qi::Value(std::int64_t{1}), tokenIndex);
  const qi::Address* stepped = heldArithmeticTemporary(
      block, direction == 1 ? qi::Operation::Subtract : qi::Operation::Add, value, one, arithmetic, tokenIndex);
  // When the loop type is its own arithmetic type, the stepped temporary is already the result and
  // a cast would be wasted.
  if (type->Equal(arithmetic)) return stepped;
  return heldCastTemporary(block, stepped, type, tokenIndex);
}

}  // namespace vorn::generator
