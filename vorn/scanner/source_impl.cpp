#include <cstdint>
#include <cstring>

#include "ostel/support/format.h"
#include "vorn/scanner/scanner.h"

namespace vorn::scanner {

namespace {

constexpr std::size_t kPositionedFindings = 5;

}  // namespace

PreparedSource PrepareSource(std::string_view raw) {
  PreparedSource prepared;
  std::size_t base = 0;
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") {
    raw.remove_prefix(3);
    base = 3;
  }
  if (raw.size() > 1 && raw[0] == '#' && raw[1] == '!') {
    // The line feed stays, so line numbers still match the file.
    std::size_t lf = raw.find('\n');
    std::size_t dropped = lf == std::string_view::npos ? raw.size() : lf;
    raw.remove_prefix(dropped);
    base += dropped;
  }

  // Bytes kept as they are are not copied one by one: raw[kept, i) waits until a byte that is
  // replaced or dropped (or the end) copies it at once, so a source with nothing to replace is
  // never copied at all.
  std::string& out = prepared.text;
  std::size_t kept = 0;
  auto replace = [&](std::size_t at, std::size_t width) {
    if (kept == 0) out.reserve(raw.size());  // the first: tabs aside, the text keeps its size
    out.append(raw.substr(kept, at - kept));
    kept = at + width;
  };
  std::int64_t line = 1;
  std::int64_t column = 0;  // 0-based, in code points of the output
  std::int64_t beyond = 0;
  auto find = [&](std::int64_t code, std::size_t at) {
    if (prepared.findings.size() < kPositionedFindings) {
      prepared.findings.push_back({code, line, column + 1, static_cast<std::int64_t>(base + at), 0});
    } else {
      ++beyond;
    }
  };

  std::size_t i = 0;
  while (i < raw.size()) {
    auto b = static_cast<unsigned char>(raw[i]);
    if ((b >= 0x20 && b < 0x80) || b == '\n') {
      // A run of plain printable ASCII and line feeds is copied at once. It is found eight bytes at
      // a time: a byte below 0x20 sets the top bit of its difference to 0x20 (a borrow it passes
      // on can only reach bytes after it), a byte from 0x80 on sets its own; the last word is
      // finished bytewise. A line feed ends the word search and the run goes on after it.
      std::size_t j = i;
      std::size_t lineFrom = i;  // where the column below counts from
      for (;;) {
        while (j + 8 <= raw.size()) {
          std::uint64_t word;
          std::memcpy(&word, raw.data() + j, sizeof word);
          if (((word - 0x2020202020202020u) | word) & 0x8080808080808080u) break;
          j += 8;
        }
        while (j < raw.size()) {
          auto c = static_cast<unsigned char>(raw[j]);
          if (c < 0x20 || c >= 0x80) break;
          ++j;
        }
        if (j == raw.size() || raw[j] != '\n') break;
        ++line;
        column = 0;
        lineFrom = ++j;
      }
      column += static_cast<std::int64_t>(j - lineFrom);
      i = j;
      continue;
    }
    switch (b) {
      case 0x00:
        find(kNulCharacter, i);
        replace(i, 1);
        out += ' ';
        ++column;
        ++i;
        continue;
      case '\t': {
        auto blanks = 4 - column % 4;
        replace(i, 1);
        out.append(static_cast<std::size_t>(blanks), ' ');
        column += blanks;
        ++i;
        continue;
      }
      case '\r':
        replace(i, 1);
        ++i;
        continue;
      default:
        break;
    }
    if (b < 0x80) {  // the other control characters are kept as they are
      ++column;
      ++i;
      continue;
    }
    auto [cp, width] = ostel::support::DecodeRune(raw, i);
    if (cp == 0xFFFD && width == 1) {
      find(kInvalidUtf8, i);
      replace(i, width);
      out += ' ';
    } else if (cp == 0xFEFF) {
      find(kStrayByteOrderMark, i);
      replace(i, width);
      out += ' ';
    }
    ++column;
    i += width;
  }
  if (base == 0 && kept == 0) {
    prepared.unchanged = true;
  } else {
    out.append(raw.substr(kept));
  }
  if (beyond > 0) prepared.findings.push_back({kFurtherInvalidBytes, line, column + 1, 0, beyond});
  prepared.lines = line;
  return prepared;
}

}  // namespace vorn::scanner
