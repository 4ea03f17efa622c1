#include "ostel/support/format.h"
#include "vorn/evaluation/evaluation_impl.h"

namespace vorn::evaluation {

namespace {

using ast::LogicalOperator;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::DataTypeOrigin;

// The unnamed bitset type of a width that results of bitset operations carry: size the static
// bit-sequence byte size of the width (0 when there is none), alignment that of uint64, equal to
// every unnamed bitset type of the same width.
class anonymousBitsetDescriptor final : public ostel::typesystem::BitsetTypeDescriptor {
 public:
  anonymousBitsetDescriptor(std::int64_t width, std::int64_t size, std::int64_t alignment)
      : BitsetTypeDescriptor(DataTypeKind::Bitset, DataTypeOrigin::Vorn),
        Width_(width),
        Size_(size),
        Alignment_(alignment) {}

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override { return BitsetDataTypeName(); }
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    const auto* b = ostel::typesystem::AsInterface<ostel::typesystem::BitsetTypeDescriptor>(other);
    return b != nullptr && b->BitsetName().empty() && b->Width() == Width_;
  }
  std::int64_t LowerBound() const override { return 0; }
  std::int64_t UpperBound() const override { return Width_ - 1; }
  std::string BitsetDataTypeName() const override { return ostel::support::Format("bitset[%d]", Width_); }
  std::string BitsetName() const override { return {}; }
  std::int64_t Width() const override { return Width_; }

 private:
  std::int64_t Width_;
  std::int64_t Size_;
  std::int64_t Alignment_;
};

std::size_t wordCount(std::int64_t width) {
  return width <= 0 ? 0 : static_cast<std::size_t>((width + 63) / 64);
}

// Clears the bits at and above the width.
void clearAboveWidth(BitsetValue& value) {
  if (value.Words.empty()) return;
  int used = static_cast<int>(value.Width % 64);
  if (used != 0) value.Words.back() &= (std::uint64_t{1} << used) - 1;
}

std::uint64_t wordAt(const BitsetValue& value, std::size_t i) { return i < value.Words.size() ? value.Words[i] : 0; }

template <class F>
BitsetValue combine(const BitsetValue& a, const BitsetValue& b, F f) {
  BitsetValue out{std::vector<std::uint64_t>(wordCount(a.Width)), a.Width};
  for (std::size_t i = 0; i < out.Words.size(); ++i) out.Words[i] = f(wordAt(a, i), wordAt(b, i));
  clearAboveWidth(out);
  return out;
}

}  // namespace

BitsetValue bitsetAnd(const BitsetValue& a, const BitsetValue& b) {
  return combine(a, b, [](std::uint64_t x, std::uint64_t y) { return x & y; });
}
BitsetValue bitsetOr(const BitsetValue& a, const BitsetValue& b) {
  return combine(a, b, [](std::uint64_t x, std::uint64_t y) { return x | y; });
}
BitsetValue bitsetXor(const BitsetValue& a, const BitsetValue& b) {
  return combine(a, b, [](std::uint64_t x, std::uint64_t y) { return x ^ y; });
}
BitsetValue bitsetNot(const BitsetValue& a) {
  return combine(a, a, [](std::uint64_t x, std::uint64_t) { return ~x; });
}

BitsetValue bitsetValueFromWord(std::uint64_t word, std::int64_t width) {
  BitsetValue out{std::vector<std::uint64_t>(wordCount(width)), width};
  if (!out.Words.empty()) out.Words[0] = word;
  clearAboveWidth(out);
  return out;
}

std::pair<std::uint64_t, bool> bitsetWord(const BitsetValue& a) {
  if (a.Width < 1 || a.Width > 64 || a.Words.empty()) return {0, false};
  return {a.Words[0], true};
}

const TypeDescriptor* anonymousBitsetType(std::int64_t width, const TypeRegistry* registry) {
  if (!registry) return ostel::typesystem::UnknownType();
  auto [size, ok] = registry->StaticBitSequenceByteSize(width);
  const auto& abi = registry->Abi();
  std::int64_t alignment = abi ? abi->TypeAlignment("uint64") : 0;
  return registry->Arena().Make<anonymousBitsetDescriptor>(width, ok ? size : 0, alignment);
}

EvaluationResult performBitsetOperation(LogicalOperator op, const BitsetValue& left, const std::any& right,
                                        const TypeRegistry* registry) {
  const BitsetValue* other = shapeOf(right) == Shape::Bitset ? &std::any_cast<const BitsetValue&>(right) : nullptr;
  if (!other || other->Width != left.Width) return failure(logicalShapeError(op, valueArg(std::any(left))));
  BitsetValue out;
  switch (op) {
    case LogicalOperator::And: out = bitsetAnd(left, *other); break;
    case LogicalOperator::Or: out = bitsetOr(left, *other); break;
    case LogicalOperator::Xor: out = bitsetXor(left, *other); break;
    default: return failure(NewEvaluationError(Severity::Fatal, kUnknownLogicalOperation, operatorArg(op)));
  }
  std::int64_t width = out.Width;
  return success(std::move(out), anonymousBitsetType(width, registry));
}

EvaluationResult performBitsetComplement(const BitsetValue& value, const TypeRegistry* registry) {
  return success(bitsetNot(value), anonymousBitsetType(value.Width, registry));
}

EvaluationResult castBitsetConversion(const std::any& value, const TypeDescriptor* target) {
  Shape shape = shapeOf(value);
  if (target->IsBitset()) {
    if (shape < Shape::Uint8 || shape > Shape::Uint64) {
      return failure(conversionShapeError(kConversionSourceType, valueArg(value)));
    }
    // Zero-extended to one word; bits beyond the width are dropped without a diagnostic.
    std::uint64_t word = visitNumeric(shape, [&]<class T>(std::type_identity<T>) -> std::uint64_t {
      if constexpr (std::is_unsigned_v<T>) return std::any_cast<T>(value);
      return 0;
    });
    const auto* bitset = ostel::typesystem::AsInterface<ostel::typesystem::BitsetTypeDescriptor>(target);
    if (!bitset) return failure(conversionShapeError(kConversionTargetType, typeArg(target)));
    return success(bitsetValueFromWord(word, bitset->Width()), target);
  }
  auto [word, ok] = bitsetWord(std::any_cast<const BitsetValue&>(value));
  if (!ok) return failure(conversionShapeError(kConversionSourceType, valueArg(value)));
  return cast(std::any(word), target);
}

}  // namespace vorn::evaluation
