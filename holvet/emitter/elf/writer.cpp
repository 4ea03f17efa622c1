#include "holvet/emitter/elf/writer.h"

namespace holvet::emitter::elf {

WriteResult StreamWriter::Write(std::string_view text) {
  if (!out_) return {0, ostel::support::NewError("write failed: the output stream is in a failed state")};
  const auto before = out_.tellp();
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out_) {
    // Streams do not say how much of a failed write went out; where the position is known it
    // tells, else nothing counts as written.
    std::size_t taken = 0;
    out_.clear();
    const auto after = out_.tellp();
    if (before != std::streampos(-1) && after != std::streampos(-1) && after >= before)
      taken = static_cast<std::size_t>(after - before);
    out_.setstate(std::ios::badbit);
    return {taken, ostel::support::NewError("write failed")};
  }
  return {text.size(), nullptr};
}

}  // namespace holvet::emitter::elf
