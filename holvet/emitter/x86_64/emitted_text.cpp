#include "holvet/emitter/x86_64/emitted_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "ostel/support/text_hash.h"

namespace holvet::emitter::x86_64 {

namespace {

constexpr std::size_t kNameBlockBytes = std::size_t{64} << 10;

// The unnamed files open at once in the process.
constexpr int kMostSpillFiles = 64;
std::atomic<int> openSpillFiles{0};
std::atomic<std::size_t> keptBytes{EmittedText::kKeptBytes};

}  // namespace

std::uint32_t EmittedText::Intern(std::string_view name) {
  // Most names come back soon (a label defined, then jumped to; the few runtime failure entries
  // every guard jumps to): a memo placed by the length and the two ends of the name, checked
  // against the stored text, answers them without hashing the whole name and probing the index.
  const std::size_t n = name.size();
  Recent* memo = nullptr;
  if (n >= 4) {
    std::uint64_t head = 0, tail = 0;
    if (n >= 8) {
      std::memcpy(&head, name.data(), 8);
      std::memcpy(&tail, name.data() + n - 8, 8);
    } else {
      std::memcpy(&head, name.data(), 4);
      std::memcpy(&tail, name.data() + n - 4, 4);
    }
    const std::uint64_t mixed = (head ^ (tail << 1) ^ n) * 0x9E3779B97F4A7C15ull;
    memo = &memo_[mixed >> (64 - kMemoBits)];
    // (An empty entry holds no text: no name of four or more bytes matches its size.)
    if (memo->size == n && ostel::support::SameText(std::string_view(memo->text, n), name)) return memo->id;
  }
  bool added = false;
  // The index views the text it is given: a new name is given the stored copy.
  auto& entry = ids_.FindOrAdd(name, [this](std::string_view text) { return Store(text); }, added);
  if (added) {
    entry.second = static_cast<std::uint32_t>(flags_.size());
    flags_.push_back(0);
  }
  if (memo) *memo = {entry.first.data(), static_cast<std::uint32_t>(n), entry.second};
  return entry.second;
}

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

std::size_t EmittedText::KeptBytes() { return keptBytes.load(std::memory_order_relaxed); }
void EmittedText::SetKeptBytes(std::size_t bytes) { keptBytes.store(bytes, std::memory_order_relaxed); }

EmittedText::~EmittedText() {
  if (spill_ < 0) return;
  ::close(spill_);
  openSpillFiles.fetch_sub(1, std::memory_order_relaxed);
}

bool EmittedText::Spill(Chunk& chunk) {
  if (spillFailed_ || spillDirectory_.empty() || heldBytes_ < keptBytes_) return false;
  if (spill_ < 0) {
    // Made once, at the first chunk set aside; a unit that cannot have one keeps its text.
    spillFailed_ = true;
    if (openSpillFiles.fetch_add(1, std::memory_order_relaxed) >= kMostSpillFiles) {
      openSpillFiles.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    spill_ = ::open(spillDirectory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spill_ < 0) {
      openSpillFiles.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    spillFailed_ = false;
  }
  const std::size_t size = sink_.size();
  const char* data = sink_.View().data();
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::pwrite(spill_, data + written, size - written, static_cast<off_t>(spillEnd_ + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk or a failing file: this chunk and every later one stay in memory.
      spillFailed_ = true;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  chunk.spilled = true;
  chunk.offset = spillEnd_;
  chunk.size = size;
  spillEnd_ += size;
  return true;
}

void EmittedText::CloseChunk() {
  Chunk& chunk = chunks_.emplace_back();
  if (Spill(chunk)) {
    sink_.clear();
  } else {
    // The chunk keeps the buffer the text was written in; the next chunk is written in a new one.
    chunk.size = sink_.size();
    chunk.text = sink_.Take(BufferBytes(chunkBytes_));
    heldBytes_ += chunk.size;
  }
  chunk.marks = std::move(marks_);
  marks_.clear();
}

Error EmittedText::ReadBack(const Chunk& chunk, ReadBuffer& buffer) const {
  if (buffer.size < chunk.size) {
    buffer.data = std::make_unique_for_overwrite<char[]>(chunk.size);
    buffer.size = chunk.size;
  }
  std::size_t read = 0;
  while (read < chunk.size) {
    const ssize_t n =
        ::pread(spill_, buffer.data.get() + read, chunk.size - read, static_cast<off_t>(chunk.offset + read));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return ostel::support::NewError(std::string("reading back the assembly text written aside: ") +
                                      (n == 0 ? "the file is shorter than what was written" : std::strerror(errno)));
    }
    read += static_cast<std::size_t>(n);
  }
  return nullptr;
}

}  // namespace holvet::emitter::x86_64
