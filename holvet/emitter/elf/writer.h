// Where sections write their text. A writer reports how many bytes of a piece it took and the
// first failure, so a section can return the count written before a write failed.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "ostel/support/error.h"

namespace holvet::emitter::elf {

using ostel::support::Error;

struct WriteResult {
  std::size_t Bytes = 0;
  Error Err;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes the text; on failure gives the bytes taken before it and the error.
  virtual WriteResult Write(std::string_view text) = 0;
};

// Collects the text in memory; never fails.
class StringWriter final : public Writer {
 public:
  WriteResult Write(std::string_view text) override {
    text_.append(text);
    return {text.size(), nullptr};
  }
  const std::string& Text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Writes to a stream; a stream that goes bad fails the write that broke it, and every later one.
class StreamWriter final : public Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  WriteResult Write(std::string_view text) override;

 private:
  std::ostream& out_;
};

}  // namespace holvet::emitter::elf
