// Literal uses: scalar and string literals are copied from read-only data; bitset constants are
// built from runs of set bits.
#include <any>
#include <cstdint>
#include <string>
#include <typeinfo>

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

namespace {

template <class T, class As = T>
bool scalarLiteral(const std::any& value, qi::Value& out) {
  out = qi::Value(static_cast<As>(std::any_cast<T>(value)));
  return true;
}

bool arrayLiteral(const std::any& value, qi::Value& out) {
  return arrayConstantValue(std::any_cast<const ast::ArrayConstantValue&>(value), out);
}

// The kinds a literal's value may hold, each with its conversion.
struct literalKind {
  const std::type_info* type;
  bool (*convert)(const std::any&, qi::Value&);
};

const literalKind kLiteralKinds[] = {
    {&typeid(bool), scalarLiteral<bool>},
    {&typeid(std::int8_t), scalarLiteral<std::int8_t>},
    {&typeid(std::int16_t), scalarLiteral<std::int16_t>},
    {&typeid(std::int32_t), scalarLiteral<std::int32_t>},
    {&typeid(std::int64_t), scalarLiteral<std::int64_t>},
    {&typeid(std::uint8_t), scalarLiteral<std::uint8_t>},
    {&typeid(std::uint16_t), scalarLiteral<std::uint16_t>},
    {&typeid(std::uint32_t), scalarLiteral<std::uint32_t>},
    {&typeid(std::uint64_t), scalarLiteral<std::uint64_t>},
    {&typeid(float), scalarLiteral<float, double>},
    {&typeid(double), scalarLiteral<double>},
    {&typeid(std::string), scalarLiteral<std::string>},
    {&typeid(ast::ArrayConstantValue), arrayLiteral},
};

}  // namespace

bool literalValue(const std::any& value, qi::Value& out) {
  // Most literals are plain integers: a cast tests the holder directly, where the search below
  // first asks the holder for its type through a call and then calls the conversion it finds.
  if (const auto* integer = std::any_cast<std::int32_t>(&value)) {
    out = qi::Value(*integer);
    return true;
  }
  const std::type_info& t = value.type();
  // Asked of every literal: one type record's address nearly always answers, which spares the
  // comparisons by name that telling the other kinds apart costs; by type after that.
  for (const literalKind& kind : kLiteralKinds) {
    if (kind.type == &t) return kind.convert(value, out);
  }
  for (const literalKind& kind : kLiteralKinds) {
    if (*kind.type == t) return kind.convert(value, out);
  }
  return false;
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
  ast::Block* block = blockOf(use);
  const auto* type = use->DataType();
  if (type->Kind() == ostel::typesystem::DataTypeKind::Bitset) {
    lowerBitsetConstantLiteral(block, use);
    return;
  }
  qi::Value value;
  if (!typedLiteralValue(use->Value(), type, value)) stop(use, "literal of type " + type->String());
  // A literal keeps no label in the tree; only a constant's first use does (see lowerConstantUse).
  pushCopiedLiteral(block, type, std::move(value), use->Index());
}

const qi::Address* generator::pushCopiedLiteral(ast::Block* block, const ostel::typesystem::TypeDescriptor* type,
                                                qi::Value value, std::int64_t tokenIndex) {
  const qi::Address* label = singleUseLabelLiteral(block);
  const qi::Address* literal = literalOperand(type, std::move(value));
  const qi::Address* temporary = newTemporary(block, type);
  intermediateCode->AppendLiteralAddress(block->Id(), literal, label);
  storeExpressionResult(block, temporary);
  intermediateCode->AppendInstruction(qi::Operation::CopyLiteral, literal, label, temporary, tokenIndex);
  return label;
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
