/*
 * Moves a sink's text into a larger buffer, in the caller's string or in one of its own.
 */
#include "holvet/emitter/elf/text_sink.h"

#include <algorithm>

namespace holvet::emitter::elf {

void TextSink::Grow(std::size_t more) {
  // Capacity 8, used 6 and more 20 give 26, not 16.
  const std::size_t capacity = std::max(capacity_ * 2, used_ + more);
  if (string_) {
    string_->resize(capacity);
    data_ = string_->data();
  } else {
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ != 0) std::memcpy(grown.get(), data_, used_);
    own_ = std::move(grown);
    data_ = own_.get();
  }
  capacity_ = capacity;
}

}  // namespace holvet::emitter::elf
