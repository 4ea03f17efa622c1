// Text rules of the contracts: trimming of Unicode white space, Unicode lower case and comparison
// under simple case folding.
#pragma once

#include <string>
#include <string_view>

namespace vorn::interop {

// The text without leading and trailing Unicode white space.
std::string_view TrimText(std::string_view text);
// The text with every code point in Unicode lower case (malformed bytes stay as they are).
std::string LowerText(std::string_view text);
// True when the texts are equal under Unicode simple case folding.
bool EqualFoldText(std::string_view a, std::string_view b);
// The trimmed text equals `word` without regard to case.
inline bool TrimmedEqualFold(std::string_view text, std::string_view word) {
  return EqualFoldText(TrimText(text), word);
}

}  // namespace vorn::interop
