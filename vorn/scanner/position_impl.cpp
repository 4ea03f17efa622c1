/*
 * Moves the scanner through source_ one code point at a time and looks ahead without moving.
 * character_ holds the current code point and readOffset_ the byte after it, so the peeks decode
 * from readOffset_ and change nothing. Stepping at the end sets character_ to 0, which stops
 * scanning loops.
 */
#include <cstring>

#include "ostel/support/format.h"
#include "vorn/scanner/characters.h"
#include "vorn/scanner/scanner.h"

namespace vorn::scanner {

namespace {

// The code point at offset i of a prepared text (which holds only well-formed UTF-8).
inline std::pair<char32_t, std::size_t> Decode(std::string_view text, std::size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1};
  return ostel::support::DecodeRune(text, i);
}

}  // namespace

void Scanner::StepCharacter() {
  if (readOffset_ >= source_.size()) {
    character_ = 0;
    width_ = 0;
    return;
  }
  auto [c, width] = Decode(source_, readOffset_);
  character_ = c;
  width_ = width;
  if (line_ == 0) {
    line_ = 1;
    column_ = 0;
    SetCurrentLine(0);
  }
  // On a line feed the position is already column 0 of the next line, so the character after it
  // gets column 1.
  if (c == '\n') {
    ++line_;
    column_ = 0;
    SetCurrentLine(readOffset_ + 1);
  } else {
    ++column_;
  }
  readOffset_ += width;
}

bool Scanner::PeekCharacter(char32_t c) const {
  if (character_ == 0 || readOffset_ >= source_.size()) return false;
  return Decode(source_, readOffset_).first == c;
}

bool Scanner::PeekDigit() const {
  if (character_ == 0 || readOffset_ >= source_.size()) return false;
  return IsDigit(Decode(source_, readOffset_).first);
}

// Counts from the character after the current one: on the 'e' of 1e+5, PeekAt(1) is '+' and
// PeekAt(2) is '5'.
char32_t Scanner::PeekAt(int n) const {
  if (character_ == 0) return 0;
  std::size_t at = readOffset_;
  char32_t c = 0;
  for (int k = 0; k < n; ++k) {
    if (at >= source_.size()) return 0;
    auto [cp, width] = Decode(source_, at);
    c = cp;
    at += width;
  }
  return c;
}

void Scanner::SetCurrentLine(std::size_t start) {
  // A final line feed leaves start at the end of the text: the new line is empty.
  if (start >= source_.size()) {
    currentLine_ = std::string_view(source_.data() + source_.size(), 0);
    return;
  }
  const void* lf = std::memchr(source_.data() + start, '\n', source_.size() - start);
  std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - source_.data()) : source_.size();
  currentLine_ = source_.substr(start, end - start);
}

}  // namespace vorn::scanner
