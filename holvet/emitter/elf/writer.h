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
  // A writer that gathers its text in a string may lend it, so that a section composes its items
  // right there instead of in a buffer of its own that Write then copies; after each item the
  // section reports the bytes it appended with Appended, which may flush and so fail. None by
  // default: the section writes through Write.
  virtual std::string* Lend() { return nullptr; }
  virtual WriteResult Appended(std::size_t bytes) { return {bytes, nullptr}; }
  // About this many bytes are coming: a writer that holds its text may make room once rather than
  // grow step by step. Only a hint; ignored by default.
  virtual void Expect(std::size_t bytes) {}
};

// Collects the text in memory; never fails.
class StringWriter final : public Writer {
 public:
  WriteResult Write(std::string_view text) override {
    text_.append(text);
    return {text.size(), nullptr};
  }
  std::string* Lend() override { return &text_; }
  // Room is made at once for what is announced: a large text then grows without copying what it
  // holds again and again.
  void Expect(std::size_t bytes) override {
    if (text_.capacity() - text_.size() < bytes) text_.reserve(text_.size() + bytes);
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
