// What the analyses' text prints and export documents share.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "quarvel/intermediate/code.h"

namespace holvet::cfg {

// An instruction's listing line with surrounding white space removed, as the exports write it.
std::string TrimmedListing(const quarvel::intermediate::Instruction* instruction);

// "[" + the numbers joined by the separator + "]".
std::string BracketedList(std::span<const std::int64_t> ids, std::string_view separator);

// Collects a print's text and hands it to the writer in large pieces; the first failed write ends
// the print.
class PrintWriter {
 public:
  explicit PrintWriter(std::ostream& writer) : writer_(writer) {}
  std::string& Text() { return text_; }
  // Writes what has gathered once it is enough, or always when forced (then also flushing the
  // writer); false once a write failed.
  bool Flush(bool force = false);

 private:
  static constexpr std::size_t kFlushSize = std::size_t{1} << 16;
  std::ostream& writer_;
  std::string text_;
  bool failed_ = false;
};

}  // namespace holvet::cfg
