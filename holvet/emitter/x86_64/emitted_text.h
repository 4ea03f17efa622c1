// The text of a unit's instructions formatted as they are emitted, function by function, so that
// the unit never holds the instruction model of all its functions at once.
//
// Whether a label takes its local ".L" form is known only once the whole unit is: a label defined
// in one function may be named by a symbol of a later one, and an operand may name a label defined
// further on. So each name whose form is still open is written in its plain form, and the place
// in front of it is marked; Print writes ".L" at the marks of the names the whole unit localises.
// A name known never to be localised (a symbol of the unit's scope or of a directive) or written
// locally already gets no mark.
//
// A unit's text is needed only when the unit is printed. Emission lets go of each function's
// model once its text is written, and up to kKeptBytes of the text stay in memory, so that a
// small unit never makes a file. Beyond that, given a directory, each full chunk is written to an
// unnamed file there as soon as it is closed, and read back when the text is printed: a large
// unit's text would otherwise be the largest thing a compilation holds, and its pages written and
// read again cost a few milliseconds in tens of megabytes. The file
// has no name, so nothing is left behind whatever ends the compilation. It is made when the first
// chunk is set aside (a unit of less text never makes one), and only a few are open at once in
// the process, so a build of many units never runs out of file descriptors: a unit beyond them
// keeps its text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/emitter/x86_64/writer.h"
#include "holvet/placement/flat_map.h"
#include "ostel/support/error.h"

namespace holvet::emitter::x86_64 {

class EmittedText {
 public:
  // The text is kept in pieces of about this size, so that growing it never copies what is made.
  // Each piece is written in a buffer of its own, which it keeps: a little under a megabyte, so
  // that with room for the line that passes it the buffer takes one megabyte of the allocator
  // (a request a little larger raised the peak memory of a large unit by a tenth of the text).
  static constexpr std::size_t kChunkBytes = (std::size_t{1} << 20) - 4096;
  // The closed chunks' text held in memory before later ones are set aside.
  static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

  // A place in a chunk where the name's local form would put ".L".
  struct Mark {
    std::uint32_t at;
    std::uint32_t name;
  };
  struct Chunk {
    // The text itself (the buffer it was written in), or where it lies in the spill file.
    std::unique_ptr<char[]> text;
    std::vector<Mark> marks;
    bool spilled = false;
    std::uint64_t offset = 0;
    std::size_t size = 0;
  };

  explicit EmittedText(std::size_t chunkBytes = kChunkBytes, std::size_t keptBytes = KeptBytes())
      : chunkBytes_(chunkBytes), keptBytes_(keptBytes), sink_(BufferBytes(chunkBytes)) {}
  EmittedText(const EmittedText&) = delete;
  EmittedText& operator=(const EmittedText&) = delete;
  ~EmittedText();

  // Closed chunks beyond those kept go to an unnamed file in the directory from now on. Where none
  // can be made there, or once the file takes no more, the chunks stay in memory.
  void SpillTo(std::string directory) { spillDirectory_ = std::move(directory); }
  // The text kept in memory by the texts made from now on (kKeptBytes unless set: tests set
  // aside the text of small units).
  static std::size_t KeptBytes();
  static void SetKeptBytes(std::size_t bytes);
  // Whether closed chunks are set aside.
  bool Spilling() const { return spill_ >= 0 && !spillFailed_; }

  // Formatting as emitted goes on until an instruction cannot be written so (then it and every
  // later one are written by Print from the model, as without it).
  bool Stopped() const { return stopped_; }
  void Stop() { stopped_ = true; }
  // Instructions written so far.
  std::int64_t Instructions() const { return instructions_; }
  bool Empty() const { return instructions_ == 0; }

  // The sink the next instruction is written into, and the bounds an instruction that cannot be
  // written is taken back to.
  TextSink& Sink() { return sink_; }
  // The instruction lines made so far in the unit.
  LineTextCache& LineTexts() { return lineTexts_; }
  struct Position {
    std::size_t text;
    std::size_t marks;
  };
  Position Here() const { return {sink_.size(), marks_.size()}; }
  void TakeBack(Position position) {
    sink_.Truncate(position.text);
    marks_.resize(position.marks);
  }
  // Counts the instruction just written, and starts a new chunk once this one is full.
  void Written() {
    ++instructions_;
    if (sink_.size() >= chunkBytes_) [[unlikely]] CloseChunk();
  }

  // A symbol: the name never takes its local form.
  void Keep(std::string_view name) { flags_[Intern(name)] |= kKept; }
  // A label the instruction being written defines, whose text starts at `at` in the sink.
  void Defined(const std::string& label, std::size_t at) {
    if (label.starts_with(".L")) return;
    const std::uint32_t id = Intern(label);
    flags_[id] |= kDefined;
    if (!(flags_[id] & kKept)) marks_.push_back({static_cast<std::uint32_t>(at), id});
  }
  // A label operand or memory symbol written at `at`.
  void Used(const std::string& name, std::size_t at) {
    if (name.empty() || name.starts_with(".L")) return;
    const std::uint32_t id = Intern(name);
    if (!(flags_[id] & kKept)) marks_.push_back({static_cast<std::uint32_t>(at), id});
  }

  // The names met, by number, with what is known of them.
  std::size_t NameCount() const { return ids_.size(); }
  // The index keeps its entries in the order the names were met, so a name's number is its place.
  std::string_view Name(std::uint32_t id) const { return ids_.Entries()[id].first; }
  bool Kept(std::uint32_t id) const { return flags_[id] & kKept; }
  bool DefinedHere(std::uint32_t id) const { return flags_[id] & kDefined; }
  // The number of a name the text met.
  std::optional<std::uint32_t> Find(std::string_view name) const {
    const auto* entry = ids_.find(name);
    return entry ? std::optional<std::uint32_t>(entry->second) : std::nullopt;
  }

  // The whole text, chunk by chunk: the closed ones, then the one being filled; a spilled chunk is
  // read back into one buffer, reused, which the read fills (so it is not cleared first). Gives
  // the error of a read that fails (and visits no more).
  template <class Visit>
  Error EachChunk(Visit visit) const {
    ReadBuffer buffer;
    for (const Chunk& chunk : chunks_) {
      if (!chunk.spilled) {
        visit(std::string_view(chunk.text.get(), chunk.size), chunk.marks);
        continue;
      }
      if (Error err = ReadBack(chunk, buffer)) return err;
      visit(std::string_view(buffer.data.get(), chunk.size), chunk.marks);
    }
    visit(sink_.View(), marks_);
    return nullptr;
  }

 private:
  static constexpr std::uint8_t kKept = 1;
  static constexpr std::uint8_t kDefined = 2;

  // A chunk's buffer: room for the line that passes the chunk's size (a longer one grows it).
  static std::size_t BufferBytes(std::size_t chunkBytes) { return chunkBytes + 4096; }
  std::uint32_t Intern(std::string_view name);
  std::string_view Store(std::string_view name);
  void CloseChunk();
  bool Spill(Chunk& chunk);
  struct ReadBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  Error ReadBack(const Chunk& chunk, ReadBuffer& buffer) const;

  std::size_t chunkBytes_;
  std::size_t keptBytes_;
  // The text of the closed chunks held in memory.
  std::size_t heldBytes_ = 0;
  std::string spillDirectory_;
  int spill_ = -1;
  bool spillFailed_ = false;
  std::uint64_t spillEnd_ = 0;
  bool stopped_ = false;
  std::int64_t instructions_ = 0;
  std::vector<Chunk> chunks_;
  // The chunk being filled, in a buffer that becomes the closed chunk's text.
  TextSink sink_;
  LineTextCache lineTexts_;
  std::vector<Mark> marks_;
  // Name numbers by text; the texts live in the blocks below.
  holvet::placement::NameIndex<std::uint32_t> ids_;
  std::vector<std::uint8_t> flags_;
  // Names met lately, placed by a mix of a name's length and ends; see Intern. An entry holds the
  // stored text itself, so a name found here is compared at once, without a look at the index.
  struct Recent {
    const char* text = nullptr;
    std::uint32_t size = 0;
    std::uint32_t id = 0;
  };
  static constexpr int kMemoBits = 10;
  Recent memo_[std::size_t{1} << kMemoBits] = {};
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t room_ = 0;
  char* free_ = nullptr;
};

}  // namespace holvet::emitter::x86_64
