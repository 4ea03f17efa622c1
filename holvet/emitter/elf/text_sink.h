// Assembler text composed in memory and handed to a stream in large blocks: what the writers of
// both targets write a unit through.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "holvet/emitter/elf/writer.h"
#include "ostel/support/error.h"

namespace holvet::emitter::elf {

// Text written straight into a byte buffer: the first size() bytes hold the text, the rest of it
// is room, so a piece costs one bounds check and a copy. A piece that does not fit makes the buffer
// larger. The buffer is a string the caller keeps (all of its bytes the sink's to write) or one of
// the sink's own, which is never filled before it is written and can be handed over whole.
class TextSink {
 public:
  explicit TextSink(std::string& storage) : string_(&storage), data_(storage.data()), capacity_(storage.size()) {}
  // Appends to what the storage already holds: the text starts as its whole content.
  struct Appending {};
  TextSink(std::string& storage, Appending) : TextSink(storage) { used_ = storage.size(); }
  // A buffer of the sink's own, of `capacity` bytes to start with.
  explicit TextSink(std::size_t capacity) { Fresh(capacity); }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  // The bytes the buffer takes beyond the text without growing.
  std::size_t Room() const { return capacity_ - used_; }
  char back() const { return data_[used_ - 1]; }
  std::string_view View() const { return {data_, used_}; }
  void clear() { used_ = 0; }
  // Keeps the first `size` bytes of the text (at most its size).
  void Truncate(std::size_t size) { used_ = size < used_ ? size : used_; }

  TextSink& operator+=(char c) {
    if (used_ == capacity_) [[unlikely]] Grow(1);
    data_[used_++] = c;
    return *this;
  }
  TextSink& operator+=(std::string_view text) {
    if (text.size() > capacity_ - used_) [[unlikely]] Grow(text.size());
    std::memcpy(data_ + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }
  void append(const char* begin, const char* end) { *this += std::string_view(begin, end - begin); }
  void append(std::size_t count, char c) {
    if (count > capacity_ - used_) [[unlikely]] Grow(count);
    std::memset(data_ + used_, c, count);
    used_ += count;
  }
  // Room for at least `count` more bytes, where a writer that checks no bounds may put them;
  // Advance then keeps the first `written` of them.
  char* Room(std::size_t count) {
    if (count > capacity_ - used_) [[unlikely]] Grow(count);
    return data_ + used_;
  }
  void Advance(std::size_t written) { used_ += written; }
  // The sink's own buffer, its first size() bytes the text, handed over; the sink goes on empty
  // in a new buffer of `capacity` bytes. (Not for a sink over a string.)
  std::unique_ptr<char[]> Take(std::size_t capacity) {
    std::unique_ptr<char[]> taken = std::move(own_);
    Fresh(capacity);
    return taken;
  }
  // A text of its own for pieces only a std::string formatter makes; empty, never shrunk.
  std::string& Scratch() {
    scratch_.clear();
    return scratch_;
  }

 private:
  void Fresh(std::size_t capacity) {
    own_ = std::make_unique_for_overwrite<char[]>(capacity);
    data_ = own_.get();
    capacity_ = capacity;
    used_ = 0;
  }
  void Grow(std::size_t more);
  // The string written into, or none for a buffer of the sink's own.
  std::string* string_ = nullptr;
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::string scratch_;
};

// Appends the comment lines a unit's file opens with, and the blank line after them: the target
// platform, the optimization set and the compiler that wrote it, each in its text form.
void AppendUnitHeading(std::string& out, std::string_view platform, std::string_view optimization,
                       std::string_view driver);

// Composes text at the end of a string through a sink over it, as for an output buffer; the room
// the text did not take is given back, whatever leaves `compose`. Gives what `compose` gives.
template <class Compose>
decltype(auto) AppendThroughSink(std::string& out, Compose&& compose) {
  struct Trim {
    std::string& out;
    TextSink sink;
    ~Trim() { out.resize(sink.size()); }
  } trim{out, TextSink(out, TextSink::Appending{})};
  return compose(trim.sink);
}

// Batches the text into blocks of 1 MiB for the stream; a stream that goes bad fails the write
// that found it and every later one. The text is composed in a buffer sized once, so appending
// to it neither checks a string's capacity nor fills memory it then overwrites.
class BufferedWriter final : public Writer {
 public:
  // The size of the blocks handed to the stream.
  static constexpr std::size_t kBufferSize = 1 << 20;

  explicit BufferedWriter(std::ostream& out) : out_(out), text_(kBufferSize + 64 * 1024) {}

  WriteResult Write(std::string_view text) override {
    if (lending_) [[unlikely]] Settle();
    if (err_) return {0, err_};
    // The buffer is made to hold its blocks without growing: a text it has no room for left
    // goes after what is buffered.
    if (text.size() > text_.Room()) [[unlikely]] return WriteThrough(text);
    text_ += text;
    if (text_.size() >= kBufferSize) Flush();
    return {err_ ? 0 : text.size(), err_};
  }

  // A section's items are composed right in a text lent to it rather than each in a text of its
  // own that is then copied here. The lent text holds only what comes after the buffered one; it
  // comes back at the next Write or Flush, which every section is followed by.
  std::string* Lend() override {
    if (lending_) return &lent_;
    if (lent_.capacity() < kBufferSize + 64 * 1024) lent_.reserve(kBufferSize + 64 * 1024);
    lent_.clear();
    lending_ = true;
    return &lent_;
  }
  WriteResult Appended(std::size_t bytes) override {
    if (!err_ && text_.size() + lent_.size() >= kBufferSize) sendBoth();
    return {err_ ? 0 : bytes, err_};
  }

  Error Flush() {
    if (lending_) [[unlikely]] Settle();
    if (!err_ && !text_.empty()) Send(text_.View());
    text_.clear();
    return err_;
  }

  // A long text made elsewhere goes to the stream as it is, after what is buffered.
  WriteResult WriteThrough(std::string_view text) {
    if (text.size() < kBufferSize / 4 && text.size() <= text_.Room()) return Write(text);
    if (Error err = Flush()) return {0, err};
    // Emptied, the buffer has room for any text short of a long one.
    if (text.size() < kBufferSize / 4) return Write(text);
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out_) err_ = ostel::support::NewError("write failed: the output stream went bad");
    return {err_ ? 0 : text.size(), err_};
  }

  // The buffer itself, for text appended in place; MaybeFlush (or Ripe and Flush) afterwards.
  // Not while a text is lent: a Write or Flush comes first.
  TextSink& Buffer() {
    assert(!lending_);
    return text_;
  }
  Error MaybeFlush() {
    if (text_.size() >= kBufferSize) Flush();
    return err_;
  }
  bool Ripe() const { return text_.size() >= kBufferSize; }

 private:
  void Send(std::string_view text) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
    if (!out_) err_ = ostel::support::NewError("write failed: the output stream went bad");
  }
  // The buffered text, then the lent one, to the stream.
  void sendBoth() {
    if (!text_.empty()) Send(text_.View());
    text_.clear();
    if (!err_) Send(lent_);
    lent_.clear();
  }
  // The lent text comes back: into the buffer, or to the stream after it when the buffer lacks
  // the room.
  void Settle() {
    lending_ = false;
    if (err_) return;
    if (lent_.size() <= text_.Room()) {
      text_ += lent_;
      lent_.clear();
    } else {
      sendBoth();
    }
  }

  std::ostream& out_;
  TextSink text_;
  std::string lent_;
  bool lending_ = false;
  Error err_;
};

}  // namespace holvet::emitter::elf
