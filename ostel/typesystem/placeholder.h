// Types that take no storage: the incomplete type (a name used before its definition; the nil
// and regex types are the singletons of descriptor.h), and masked pattern values, the binary
// patterns with don't-care bits that case labels over bit sequences are written with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A placeholder for the type named name, equal to every incomplete type of the same name.
const TypeDescriptor* NewIncompleteTypeDescriptor(TypeArena& arena, std::string name, DataTypeOrigin origin);

// A pattern and a mask of equal width: the mask is 1 where a bit is compared, and the pattern is
// 0 wherever the mask is.
struct MaskedPatternValue {
  BitsetValue Pattern;
  BitsetValue Mask;

  // Equal patterns and equal masks.
  bool Equal(const MaskedPatternValue& other) const { return Pattern == other.Pattern && Mask == other.Mask; }
  // Whether this pattern matches every value that other matches.
  bool Covers(const MaskedPatternValue& other) const;
};

// From a digit text, its last character bit 0: "1" sets the bit, "?" leaves it open, anything
// else requires 0. A text longer than the width is refused.
std::pair<MaskedPatternValue, bool> NewMaskedPatternValueFromDigits(std::string_view digits, std::int64_t width);
// The pattern matching exactly the value of the words.
MaskedPatternValue NewExactPatternValue(std::vector<std::uint64_t> words, std::int64_t width);

}  // namespace ostel::typesystem
