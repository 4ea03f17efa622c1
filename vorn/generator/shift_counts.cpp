// A shift count of another integer type than the value it shifts. The back end shifts operands
// of one type, so the count is brought to the value's type without changing what the shift means:
// a count at or beyond the width, a negative one included, stays at or beyond it.
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ts::TypeDescriptor;

const qi::Address* generator::shiftCountOfValueType(ast::Block* block, const qi::Address* count,
                                                    const TypeDescriptor* valueType, std::int64_t tokenIndex) {
  const TypeDescriptor* countType = count->DataType;
  if (countType == nullptr || valueType == nullptr || countType->Equal(valueType)) return count;
  // Only built-in integers on both sides: other ordinal types keep their own operand rules.
  if (countType->Kind() != ts::DataTypeKind::Primitive || valueType->Kind() != ts::DataTypeKind::Primitive ||
      !countType->HasCapability(ts::DataTypeCapability::Integral) ||
      !valueType->HasCapability(ts::DataTypeCapability::Integral)) {
    return count;
  }
  const std::int64_t width = valueType->Size() * 8;
  const qi::Address* converted = newTemporary(block, valueType);
  intermediateCode->AppendTemporaryAddress(block->Id(), converted);
  const std::string outside = block->UniqueName(U'l');
  const std::string end = block->UniqueName(U'l');
  auto countLiteral = [&](std::int64_t value) {
    return heldInstruction(block, qi::Operation::CopyLiteral,
                           qi::NewLiteralAddress(arena, countType, qi::Value(value)),
                           labelLiteral(block->UniqueName(U'l')), newTemporary(block, countType), {}, tokenIndex);
  };
  auto jumpOutsideWhen = [&](qi::Operation test, std::int64_t bound) {
    const qi::Address* holds = heldArithmeticTemporary(block, test, count, countLiteral(bound), builtIn("bool"), tokenIndex);
    intermediateCode->AppendInstruction(qi::Operation::JumpEqual, holds, nullptr, labelLiteral(outside), tokenIndex);
  };
  if (!countType->IsUnsigned()) jumpOutsideWhen(qi::Operation::Less, 0);
  jumpOutsideWhen(qi::Operation::GreaterEqual, width);
  // Inside 0 .. width - 1 the count fits every integer type, so the cast cannot fail.
  qi::Instruction* cast =
      qi::NewInstruction(arena, qi::Operation::Cast, count, nullptr, converted, tokenIndex);
  cast->InternalLabels = freshLabels(block, 4);
  intermediateCode->AppendExistingInstruction(cast);
  intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, labelLiteral(end), tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(outside), tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral,
                                      qi::NewLiteralAddress(arena, valueType, qi::Value(width)),
                                      labelLiteral(block->UniqueName(U'l')), converted, tokenIndex);
  intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, labelLiteral(end), tokenIndex);
  return converted;
}

}  // namespace vorn::generator
