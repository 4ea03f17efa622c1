#include "ostel/typesystem/placeholder.h"

namespace ostel::typesystem {

namespace {

class incompleteTypeDescriptor final : public TypeDescriptor {
 public:
  incompleteTypeDescriptor(std::string name, DataTypeOrigin origin)
      : TypeDescriptor(DataTypeKind::Incomplete, origin), TypeName(std::move(name)) {}
  std::int64_t Alignment() const override { return 0; }
  std::int64_t Size() const override { return 0; }
  std::string String() const override { return TypeName; }
  bool Equal(const TypeDescriptor* other) const override {
    // Origins are not compared. A null other is not this, and the cast below turns it into a false
    // answer.
    if (other == this) return true;
    const auto* i = dynamic_cast<const incompleteTypeDescriptor*>(other);
    return i != nullptr && i->TypeName == TypeName;
  }

 private:
  std::string TypeName;
};

// All bits 1 over the width, none beyond it.
BitsetValue Ones(std::int64_t width) {
  BitsetValue v;
  v.Width = width;
  // A width of zero or less gives a value without words.
  if (width <= 0) return v;
  v.Words.assign(static_cast<std::size_t>((width + 63) / 64), ~std::uint64_t{0});
  // Width 70 takes two words, the last being (1 << 6) - 1 = 63. Without the test a width of 64
  // would compute (1 << 0) - 1 = 0 and wipe its full word.
  if (width % 64 != 0) v.Words.back() = (std::uint64_t{1} << (width % 64)) - 1;
  return v;
}

BitsetValue Zeros(std::int64_t width) {
  BitsetValue v = Ones(width);
  for (auto& w : v.Words) w = 0;
  return v;
}

}  // namespace

const TypeDescriptor* NewIncompleteTypeDescriptor(TypeArena& arena, std::string name, DataTypeOrigin origin) {
  return arena.Make<incompleteTypeDescriptor>(std::move(name), origin);
}

std::pair<MaskedPatternValue, bool> NewMaskedPatternValueFromDigits(std::string_view digits, std::int64_t width) {
  // A shorter text is accepted: the bits above it stay 0 in the pattern and 1 in the mask, so they
  // must be 0 to match.
  if (static_cast<std::int64_t>(digits.size()) > width) return {MaskedPatternValue{}, false};
  MaskedPatternValue value{Zeros(width), Ones(width)};
  const auto n = static_cast<std::int64_t>(digits.size());
  for (std::int64_t i = 0; i < n; ++i) {
    // For "1?0" in width 4, the 1 lands on bit 2 and the ? on bit 1, giving pattern 0100 and mask
    // 1101.
    std::int64_t bit = n - i - 1;
    if (bit < 0 || bit >= width) continue;
    std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    auto word = static_cast<std::size_t>(bit / 64);
    if (digits[i] == '1') value.Pattern.Words[word] |= mask;
    if (digits[i] == '?') value.Mask.Words[word] &= ~mask;
  }
  return {std::move(value), true};
}

MaskedPatternValue NewExactPatternValue(std::vector<std::uint64_t> words, std::int64_t width) {
  return MaskedPatternValue{BitsetValue{std::move(words), width}, Ones(width)};
}

// Every bit compared here must also be compared by other, and with the same value. 1? covers 10,
// since bit 1 agrees and bit 0 is not asked for; 10 does not cover 1?, because it compares bit 0,
// which the other leaves open. Bits beyond the other's mask words count as open.
bool MaskedPatternValue::Covers(const MaskedPatternValue& other) const {
  const auto& a = Mask.Words;
  const auto& b = other.Mask.Words;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t open = i < b.size() ? ~b[i] : ~std::uint64_t{0};
    if ((a[i] & open) != 0) return false;
  }
  BitsetValue narrowed = other.Pattern;
  for (std::size_t i = 0; i < narrowed.Words.size(); ++i) {
    narrowed.Words[i] &= i < a.size() ? a[i] : 0;
  }
  return narrowed == Pattern;
}

}  // namespace ostel::typesystem
