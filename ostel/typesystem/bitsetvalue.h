// Compile-time bit set constants: 64-bit words, least significant first, and a width in bits
// (bit i lives in word i / 64 at position i mod 64).
//
// Every operation that makes a value gives it exactly bitsetWordCount(Width) words with the
// bits of the last word at and above the width clear. Values are plain C++ values: a copy has
// its own words, so SetBit changes only the value it is called on.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace ostel::typesystem {

struct BitsetValue {
  std::vector<std::uint64_t> Words;
  std::int64_t Width = 0;

  // True when every word is 0; the width is not consulted.
  bool IsZero() const {
    for (std::uint64_t w : Words) {
      if (w != 0) return false;
    }
    return true;
  }

  // Equal widths, word counts and words.
  bool operator==(const BitsetValue& other) const = default;
  bool Equal(const BitsetValue& other) const { return *this == other; }

  // The complement within the width.
  BitsetValue Not() const;
  // Word by word; the result has this value's width and words. Callers compare the widths
  // first; words the other value lacks count as 0.
  BitsetValue And(const BitsetValue& other) const;
  BitsetValue Or(const BitsetValue& other) const;
  BitsetValue Xor(const BitsetValue& other) const;

  // False for an index outside 0..Width-1.
  bool TestBit(std::int64_t index) const;
  // Sets the bit in place; an index outside 0..Width-1 changes nothing.
  void SetBit(std::int64_t index);
  // A copy with the bit cleared; the value itself for an index outside 0..Width-1.
  BitsetValue withBitCleared(std::int64_t index) const;
  // The only word and true for a width of 1 to 64; 0 and false otherwise.
  std::pair<std::uint64_t, bool> Word() const;
  // Clears the bits of the last word at and above the width, in place.
  void maskFinalWord();
};

// The number of words a value of the width holds: none for a width of 0 or below.
std::int64_t bitsetWordCount(std::int64_t width);
// A value of the width with all bits clear.
BitsetValue NewBitsetValue(std::int64_t width);
// A value of the width whose first word is the given one, masked to the width.
BitsetValue BitsetValueFromWord(std::uint64_t word, std::int64_t width);

}  // namespace ostel::typesystem
