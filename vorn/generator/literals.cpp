// Literal uses: scalar and string literals are copied from read-only data; bitset constants are
// built from runs of set bits.
#include <any>
#include <cstdint>
#include <string>

#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

// An array constant's elements in order, each converted as a literal; nested arrays are as deep as
// the constant's type.
static bool arrayConstantValue(const ast::ArrayConstantValue& array, qi::Value& out) {
  qi::ValueList elements;
  for (const std::any& element : array.Elements) {
    qi::Value value;
    if (!literalValue(element, value)) return false;
    elements.push_back(std::move(value));
  }
  out = qi::Value(std::move(elements));
  return true;
}

bool literalValue(const std::any& value, qi::Value& out) {
  const auto& t = value.type();
  if (t == typeid(bool)) out = qi::Value(std::any_cast<bool>(value));
  else if (t == typeid(std::int8_t)) out = qi::Value(std::any_cast<std::int8_t>(value));
  else if (t == typeid(std::int16_t)) out = qi::Value(std::any_cast<std::int16_t>(value));
  else if (t == typeid(std::int32_t)) out = qi::Value(std::any_cast<std::int32_t>(value));
  else if (t == typeid(std::int64_t)) out = qi::Value(std::any_cast<std::int64_t>(value));
  else if (t == typeid(std::uint8_t)) out = qi::Value(std::any_cast<std::uint8_t>(value));
  else if (t == typeid(std::uint16_t)) out = qi::Value(std::any_cast<std::uint16_t>(value));
  else if (t == typeid(std::uint32_t)) out = qi::Value(std::any_cast<std::uint32_t>(value));
  else if (t == typeid(std::uint64_t)) out = qi::Value(std::any_cast<std::uint64_t>(value));
  else if (t == typeid(float)) out = qi::Value(static_cast<double>(std::any_cast<float>(value)));
  else if (t == typeid(double)) out = qi::Value(std::any_cast<double>(value));
  else if (t == typeid(std::string)) out = qi::Value(std::any_cast<std::string>(value));
  else if (t == typeid(ast::ArrayConstantValue)) return arrayConstantValue(std::any_cast<const ast::ArrayConstantValue&>(value), out);
  else return false;
  return true;
}

bool typedLiteralValue(const std::any& value, const ostel::typesystem::TypeDescriptor* type, qi::Value& out) {
  if (type != nullptr && type->IsWideInteger()) {
    auto [integer, found] = ostel::typesystem::LiteralIntegerValue(value);
    if (!found || integer == nullptr) return false;
    if (integer->fits_slong_p()) {
      out = qi::Value(static_cast<std::int64_t>(integer->get_si()));
    } else {
      out = qi::Value(integer->get_str(10));
    }
    return true;
  }
  return literalValue(value, out);
}

namespace {

bool bitSet(const ostel::typesystem::BitsetValue& bits, std::int64_t k) {
  const auto word = static_cast<std::size_t>(k / 64);
  return word < bits.Words.size() && ((bits.Words[word] >> (k % 64)) & 1u) != 0;
}

}  // namespace

void generator::VisitLiteralUse(ast::LiteralUse* use) {
  ast::Block* block = use->CurrentBlock();
  const auto* type = use->DataType();
  if (type->Kind() == ostel::typesystem::DataTypeKind::Bitset) {
    lowerBitsetConstantLiteral(block, use);
    return;
  }
  qi::Value value;
  if (!typedLiteralValue(use->Value(), type, value)) stop(use, "literal of type " + type->String());
  use->SetLabel(pushCopiedLiteral(block, type, std::move(value), use->Index()));
}

std::string generator::pushCopiedLiteral(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                         qi::Value value, std::int64_t tokenIndex) {
  std::string labelName = block->UniqueName(U'l');
  const qi::Address* literal = qi::NewLiteralAddress(intermediateCode->Memory(), type, std::move(value));
  const qi::Address* label = singleUseLabelLiteral(labelName);
  const qi::Address* temporary = newTemporary(block, type);
  intermediateCode->AppendLiteralAddress(block->Id(), literal, label);
  storeExpressionResult(block, temporary);
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral, literal, label, temporary, tokenIndex);
  return labelName;
}

const qi::Address* generator::materializeOrdinalLiteral(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                                        std::int64_t value, std::int64_t tokenIndex) {
  return heldLiteralTemporary(block, type, qi::Value(value), tokenIndex);
}

void generator::lowerBitsetConstantLiteral(ast::Block* block, ast::LiteralUse* use) {
  const auto* bits = std::any_cast<ostel::typesystem::BitsetValue>(&use->Value());
  if (bits == nullptr) RaiseInternalError(kUnexpectedResult);
  const qi::Address* bitset = newTemporary(block, use->DataType());
  storeExpressionResult(block, bitset);
  intermediateCode->AppendInstruction(qi::Operation::BitClearAll, nullptr, nullptr, bitset, use->Index());
  const auto* index = builtIn("int64");
  for (std::int64_t k = 0; k < bits->Width; ++k) {
    if (!bitSet(*bits, k)) continue;
    std::int64_t m = k;
    while (m + 1 < bits->Width && bitSet(*bits, m + 1)) ++m;
    if (m == k) {
      appendBitsetLiteralSetOne(block, bitset, index, k, use->Index());
    } else {
      appendBitsetLiteralSetRange(block, bitset, index, k, m, use->Index());
    }
    k = m;
  }
}

void generator::appendBitsetLiteralSetOne(ast::Block* block, const qi::Address* bitset,
                                          const ostel::typesystem::TypeDescriptor* indexType, std::int64_t index,
                                          std::int64_t tokenIndex) {
  intermediateCode->AppendInstruction(qi::Operation::BitSetOne, bitset,
                                      materializeOrdinalLiteral(block, indexType, index, tokenIndex), nullptr,
                                      tokenIndex);
}

void generator::appendBitsetLiteralSetRange(ast::Block* block, const qi::Address* bitset,
                                            const ostel::typesystem::TypeDescriptor* indexType, std::int64_t low,
                                            std::int64_t high, std::int64_t tokenIndex) {
  const qi::Address* from = materializeOrdinalLiteral(block, indexType, low, tokenIndex);
  const qi::Address* to = materializeOrdinalLiteral(block, indexType, high, tokenIndex);
  qi::Instruction* range = intermediateCode->AppendInstruction(qi::Operation::BitSetRange, bitset, from, to, tokenIndex);
  // The labels of the loop the range becomes later.
  range->InternalLabels = {block->UniqueName(U'l'), block->UniqueName(U'l')};
}

}  // namespace vorn::generator
