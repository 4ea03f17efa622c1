/*
 * Computes byte sizes for bit sequences and static arrays, checking before each risky step that
 * signed 64-bit arithmetic cannot overflow. An ordinal interval is reduced to a bit count and
 * handed to bitSequenceByteSize, which rounds up to whole words. The Static variants pass that
 * result through WithinLimit, which also turns a size of 0 into a failure.
 */
#include "ostel/typesystem/sizepolicy.h"

#include <limits>

namespace ostel::typesystem {

namespace {
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

SizeResult WithinLimit(SizeResult r) {
  if (!r.second || r.first <= 0 || r.first > kStaticObjectSizeLimit) return {0, false};
  return r;
}
}  // namespace

SizeResult bitSequenceByteSize(std::int64_t bits, const platform::Abi& abi) {
  if (bits < 0) return {0, false};
  if (bits == 0) return {0, true};
  std::int64_t word = abi.TypeSize("uint64");
  // Keeps 8 * word below from overflowing.
  if (word <= 0 || word > kMax64 / 8) return {0, false};
  std::int64_t wordBits = 8 * word;
  std::int64_t remainder = bits % wordBits;
  if (remainder != 0) {
    // Compares by subtraction, since the sum itself could overflow. For 65 bits and 64-bit words
    // the remainder is 1, so 63 bits are added and 128 bits make 16 bytes.
    if (bits > kMax64 - (wordBits - remainder)) return {0, false};
    bits += wordBits - remainder;
  }
  return {bits / 8, true};
}

SizeResult ordinalBitSequenceByteSize(std::int64_t low, std::int64_t high, const platform::Abi& abi) {
  if (high < low) return {0, true};
  std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  // The full 64-bit range would wrap to a count of 0 and pass as an empty sequence.
  if (span == std::numeric_limits<std::uint64_t>::max()) return {0, false};
  std::uint64_t count = span + 1;
  if (count > static_cast<std::uint64_t>(kMax64)) return {0, false};
  return bitSequenceByteSize(static_cast<std::int64_t>(count), abi);
}

SizeResult StaticArrayByteSize(const TypeDescriptor* element, bool packed,
                               const std::vector<ArrayDimensionSpecification>& dimensions) {
  constexpr std::int64_t limit = kStaticObjectSizeLimit;
  if (!element || element->IsUnknown() || dimensions.empty()) return {0, false};
  std::int64_t size = element->Size();
  if (size < 0 || size > limit) return {0, false};
  std::int64_t alignment = 1;
  if (!packed) {
    alignment = element->Alignment();
    if (alignment < 1 || alignment > limit) return {0, false};
  }
  std::int64_t count = 1;
  for (const auto& d : dimensions) {
    if (d.Size < 1) return {0, false};
    // Dividing the limit keeps the product from being formed before it is known to fit.
    if (count > limit / d.Size) return {0, false};
    count *= d.Size;
  }
  // Must precede the division by size below.
  if (size == 0) return {0, true};
  if (count > limit / size) return {0, false};
  std::int64_t total = count * size;
  if (!packed && total % alignment != 0) {
    std::int64_t rounded = total + (alignment - total % alignment);
    if (rounded > limit) return {0, false};
    total = rounded;
  }
  return {total, true};
}

SizeResult StaticBitSequenceByteSize(std::int64_t bits, const platform::Abi& abi) {
  return WithinLimit(bitSequenceByteSize(bits, abi));
}

SizeResult StaticOrdinalBitSequenceByteSize(std::int64_t low, std::int64_t high, const platform::Abi& abi) {
  if (high < low) return {0, false};
  return WithinLimit(ordinalBitSequenceByteSize(low, high, abi));
}

}  // namespace ostel::typesystem
