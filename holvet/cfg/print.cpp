#include "holvet/cfg/print.h"

namespace holvet::cfg {

std::string TrimmedListing(const quarvel::intermediate::Instruction* instruction) {
  std::string text = quarvel::intermediate::FormatQuarvelInstruction(instruction);
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

std::string BracketedList(std::span<const std::int64_t> ids, std::string_view separator) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += separator;
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

bool PrintWriter::Flush(bool force) {
  if (failed_) return false;
  if (!force && text_.size() < kFlushSize) return true;
  writer_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  text_.clear();
  if (force) writer_.flush();
  if (!writer_) failed_ = true;
  return !failed_;
}

}  // namespace holvet::cfg
