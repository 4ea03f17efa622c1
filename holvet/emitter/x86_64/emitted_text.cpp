#include "holvet/emitter/x86_64/emitted_text.h"

#include <algorithm>
#include <cstring>

namespace holvet::emitter::x86_64 {

namespace {

constexpr std::size_t kNameBlockBytes = std::size_t{64} << 10;

}  // namespace

std::string_view EmittedText::Store(std::string_view name) {
  if (name.size() > room_) {
    const std::size_t bytes = std::max(kNameBlockBytes, name.size());
    blocks_.push_back(std::make_unique<char[]>(bytes));
    free_ = blocks_.back().get();
    room_ = bytes;
  }
  if (!name.empty()) std::memcpy(free_, name.data(), name.size());
  const std::string_view stored(free_, name.size());
  free_ += name.size();
  room_ -= name.size();
  return stored;
}

void EmittedText::CloseChunk() {
  Chunk& chunk = chunks_.emplace_back();
  chunk.text.assign(current_.data(), sink_.size());
  chunk.marks = std::move(marks_);
  marks_.clear();
  sink_.clear();
}

}  // namespace holvet::emitter::x86_64
