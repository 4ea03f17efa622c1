#include "vorn/interop/text_impl.h"

#include <algorithm>

#include <utf8proc.h>

#include "ostel/support/format.h"
#include "ostel/support/text.h"

namespace vorn::interop {

namespace {

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The last code point that ends at byte `end` (exclusive), and its length.
std::pair<char32_t, std::size_t> LastRune(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // A UTF-8 sequence is at most four bytes; step back over continuation bytes.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  auto [cp, length] = ostel::support::DecodeRune(text, start);
  if (start + length != end) return {0xFFFD, 1};
  return {cp, length};
}

char32_t Lower(char32_t c) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))); }
char32_t Upper(char32_t c) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))); }

bool RunesFold(char32_t a, char32_t b) {
  if (a == b) return true;
  if (a < 0x80 && b < 0x80) {
    auto la = (a >= 'A' && a <= 'Z') ? a + 32 : a;
    auto lb = (b >= 'A' && b <= 'Z') ? b + 32 : b;
    return la == lb;
  }
  // Simple folding orbits: two code points fold together when their lower or upper forms meet
  // (this also pairs U+212A KELVIN SIGN with k and U+017F LONG S with s).
  return Lower(a) == Lower(b) || Upper(a) == Upper(b) || Lower(Upper(a)) == Lower(Upper(b));
}

}  // namespace

std::string_view TrimText(std::string_view text) {
  // Most texts begin and end in an ASCII byte that is no white space: nothing to decode.
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front()), last = static_cast<unsigned char>(text.back());
    if (first < 0x80 && last < 0x80 && !IsWhiteSpace(first) && !IsWhiteSpace(last)) return text;
  }
  std::size_t b = 0, e = text.size();
  while (b < e) {
    auto [cp, length] = ostel::support::DecodeRune(text, b);
    if (!IsWhiteSpace(cp)) break;
    b += length;
  }
  while (e > b) {
    auto [cp, length] = LastRune(text, e);
    if (!IsWhiteSpace(cp)) break;
    e -= length;
  }
  return text.substr(b, e - b);
}

std::string LowerText(std::string_view text) {
  // An ASCII text is lowered in a copy of itself, byte by byte.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ostel::support::AsciiLower(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const auto c = static_cast<unsigned char>(text[i]); c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    auto [cp, length] = ostel::support::DecodeRune(text, i);
    if (cp == 0xFFFD && length == 1) {
      out += text[i];
    } else {
      ostel::support::AppendUtf8(out, Lower(cp));
    }
    i += length;
  }
  return out;
}

bool EqualFoldText(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto xa = static_cast<unsigned char>(a[i]), xb = static_cast<unsigned char>(b[j]);
    if ((xa | xb) < 0x80) {
      // Two ASCII bytes: the common case of contract keys, decided without decoding.
      if (!RunesFold(xa, xb)) return false;
      ++i;
      ++j;
      continue;
    }
    auto [ca, la] = ostel::support::DecodeRune(a, i);
    auto [cb, lb] = ostel::support::DecodeRune(b, j);
    bool badA = ca == 0xFFFD && la == 1, badB = cb == 0xFFFD && lb == 1;
    if (badA || badB) {
      if (!(badA && badB && a[i] == b[j])) return false;
    } else if (!RunesFold(ca, cb)) {
      return false;
    }
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

}  // namespace vorn::interop
