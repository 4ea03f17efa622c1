/*
 * Implements bit set constants as arithmetic on whole 64-bit words. The binary operations share
 * one word loop, and operations that could set bits beyond the width finish with maskFinalWord,
 * because equality and IsZero look at whole words and would see stray bits.
 */
#include "ostel/typesystem/bitsetvalue.h"

namespace ostel::typesystem {

namespace {

template <class Combine>
BitsetValue WordByWord(const BitsetValue& a, const BitsetValue& b, Combine combine) {
  BitsetValue out{a.Words, a.Width};
  for (std::size_t i = 0; i < out.Words.size(); ++i) {
    // The left operand fixes the length: extra words of b are ignored, and words b lacks read as
    // 0, so And clears those positions while Or and Xor keep them.
    out.Words[i] = combine(out.Words[i], i < b.Words.size() ? b.Words[i] : 0);
  }
  out.maskFinalWord();
  return out;
}

}  // namespace

// Rounds up without forming width + 63, which could overflow: 64 gives 63 / 64 + 1 = 1, and 65
// gives 2.
std::int64_t bitsetWordCount(std::int64_t width) { return width <= 0 ? 0 : (width - 1) / 64 + 1; }

BitsetValue NewBitsetValue(std::int64_t width) {
  return BitsetValue{std::vector<std::uint64_t>(static_cast<std::size_t>(bitsetWordCount(width)), 0), width};
}

BitsetValue BitsetValueFromWord(std::uint64_t word, std::int64_t width) {
  BitsetValue v = NewBitsetValue(width);
  if (!v.Words.empty()) v.Words[0] = word;
  v.maskFinalWord();
  return v;
}

BitsetValue BitsetValue::Not() const {
  BitsetValue out{Words, Width};
  for (auto& w : out.Words) w = ~w;
  out.maskFinalWord();
  return out;
}

BitsetValue BitsetValue::And(const BitsetValue& other) const {
  return WordByWord(*this, other, [](std::uint64_t a, std::uint64_t b) { return a & b; });
}

BitsetValue BitsetValue::Or(const BitsetValue& other) const {
  return WordByWord(*this, other, [](std::uint64_t a, std::uint64_t b) { return a | b; });
}

BitsetValue BitsetValue::Xor(const BitsetValue& other) const {
  return WordByWord(*this, other, [](std::uint64_t a, std::uint64_t b) { return a ^ b; });
}

bool BitsetValue::TestBit(std::int64_t index) const {
  if (index < 0 || index >= Width) return false;
  auto word = static_cast<std::size_t>(index / 64);
  return word < Words.size() && (Words[word] >> (index % 64) & 1) != 0;
}

void BitsetValue::SetBit(std::int64_t index) {
  if (index < 0 || index >= Width) return;
  auto word = static_cast<std::size_t>(index / 64);
  if (word < Words.size()) Words[word] |= std::uint64_t{1} << (index % 64);
}

BitsetValue BitsetValue::withBitCleared(std::int64_t index) const {
  BitsetValue out{Words, Width};
  if (index < 0 || index >= Width) return out;
  auto word = static_cast<std::size_t>(index / 64);
  if (word < out.Words.size()) out.Words[word] &= ~(std::uint64_t{1} << (index % 64));
  return out;
}

std::pair<std::uint64_t, bool> BitsetValue::Word() const {
  if (Width < 1 || Width > 64 || Words.empty()) return {0, false};
  return {Words[0], true};
}

void BitsetValue::maskFinalWord() {
  // A multiple of 64 fills its last word; without this exit the mask would be 0 and wipe it. Width
  // 70 keeps the low 6 bits of word 1.
  if (Words.empty() || Width % 64 == 0) return;
  Words.back() &= (std::uint64_t{1} << (Width % 64)) - 1;
}

}  // namespace ostel::typesystem
