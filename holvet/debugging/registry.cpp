/*
 * Keeps one unit's debug table while the compiler declares functions, then their constants,
 * parameters and variables, and later writes each one's final location into it. A function has to
 * be appended before its declarations, and a name repeated within one function and kind is refused
 * with false. New names first gather in a small table for the current function and move to a large
 * one when a location update looks a name up, so declaring stays cheap. Types are folded to one
 * descriptor per text on the way in. Token positions go through the handler of the active file,
 * which the function being worked on selects.
 */
#include "holvet/debugging/registry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>
#include <utility>

#include "ostel/typesystem/generic.h"

namespace holvet::debugging {

namespace ts = ostel::typesystem;

// The active handler is taken from the member, since the parameter has been moved from by then;
// the class must therefore declare tokenHandler_ ahead of activeHandler_.
Registry::Registry(TokenHandlerPtr tokenHandler, DebugStringTable table)
    : tokenHandler_(std::move(tokenHandler)), table_(std::move(table)), activeHandler_(tokenHandler_.get()) {}

RegistryPtr NewDebugInformation(TokenHandlerPtr tokenHandler, std::string compilationUnit,
                                std::string compilationDirectory, std::string producer, std::string stringName,
                                bool optimized) {
  DebugStringTable table;
  table.CompilationUnit = std::move(compilationUnit);
  table.CompilationDirectory = std::move(compilationDirectory);
  table.Producer = std::move(producer);
  table.String = std::move(stringName);
  table.Optimized = optimized;
  return std::make_shared<Registry>(std::move(tokenHandler), std::move(table));
}

// ---- Files and positions ------------------------------------------------------------------------

void Registry::ActivateFunctionFile(const std::string& functionName) {
  // The unit's own file is set first, so an unknown function, or one with file 0 or 1, leaves that
  // file active.
  activeFile_ = 1;
  activeHandler_ = tokenHandler_.get();
  std::int32_t id = functionIndex_.Find(functionName);
  if (id < 0) return;
  std::int64_t file = table_.Functions[static_cast<std::size_t>(id)]->FileIdentifier;
  if (file > 1) {
    activeFile_ = file;
    // This is null while the file has no handler yet: position lookups then find nothing until
    // RegisterSupplementFile puts the handler in.
    activeHandler_ = handlerOf(file);
  }
}

std::int64_t Registry::ActiveFile() const { return activeFile_ < 2 ? 1 : activeFile_; }

void Registry::ResetActiveFile() {
  activeFile_ = 1;
  activeHandler_ = tokenHandler_.get();
}

// The pointer is borrowed from the registry's own shared pointers. Identifiers below 2 mean the
// unit's own file; a supplement file that was not registered gives null, which the lookups take as
// token not found.
const ostel::token::TokenHandler* Registry::handlerOf(std::int64_t fileIdentifier) const {
  if (fileIdentifier < 2) return tokenHandler_.get();
  auto it = supplementHandlers_.find(fileIdentifier);
  return it == supplementHandlers_.end() ? nullptr : it->second.get();
}

SourceCodeContext Registry::GetSourceCodeContext(std::int64_t tokenIndex) const {
  SourceCodeLine lent;
  // The returned flag is not needed here, because this class can lend every time; Found tells
  // whether the token exists.
  LendSourceCodeContext(tokenIndex, lent);
  if (!lent.Found) return {};
  return {lent.Line, lent.Column, std::string(lent.SourceLine), true};
}

namespace {

// The handler's stream when it holds the token, else none. A row of the line table is made per
// instruction, and a declaration's position per declaration: the stream's parts are read in
// place, without the whole description (its name and value) the handler would make.
const ostel::token::TokenStream* streamHolding(const ostel::token::TokenHandler* handler, std::int64_t tokenIndex) {
  if (!handler) return nullptr;
  const ostel::token::TokenStream* stream = handler->Stream().get();
  // Both bounds are tested before the callers cast the index to an unsigned type, so the usual -1
  // for no position is turned away: a stream of 10 tokens accepts 0 to 9.
  return tokenIndex >= 0 && tokenIndex < static_cast<std::int64_t>(stream->Size()) ? stream : nullptr;
}

}  // namespace

// The handler's token stream holds the line texts, and the registry holds the handler.
bool Registry::LendSourceCodeContext(std::int64_t tokenIndex, SourceCodeLine& context) const {
  // Clearing first means a failed lookup leaves Found false instead of an earlier row's values.
  // The result true says that the question was answered, not that the token was found.
  context = {};
  const ostel::token::TokenStream* stream = streamHolding(activeHandler_, tokenIndex);
  if (!stream) return true;
  const auto at = static_cast<std::size_t>(tokenIndex);
  context = {stream->LineAt(at), stream->ColumnAt(at), stream->LineTextAt(at), true};
  return true;
}

namespace {

SourceCodePosition positionIn(const ostel::token::TokenHandler* handler, std::int64_t tokenIndex) {
  const ostel::token::TokenStream* stream = streamHolding(handler, tokenIndex);
  if (!stream) return {};
  const auto at = static_cast<std::size_t>(tokenIndex);
  return {stream->LineAt(at), stream->ColumnAt(at), true};
}

}  // namespace

SourceCodePosition Registry::GetSourceCodePosition(std::int64_t tokenIndex) const {
  return positionIn(activeHandler_, tokenIndex);
}

// Asks the given file directly and leaves the active file as it is.
SourceCodePosition Registry::GetSourceCodePositionIn(std::int64_t fileIdentifier, std::int64_t tokenIndex) const {
  return positionIn(handlerOf(fileIdentifier), tokenIndex);
}

bool Registry::RegisterSupplementFile(std::int64_t identifier, const std::string& name,
                                      TokenHandlerPtr tokenHandler) {
  if (identifier < 2 || !tokenHandler || supplementHandlers_.count(identifier)) return false;
  // ActivateFunctionFile may have chosen this file before its handler arrived, so the active
  // handler is set now. This has to come before the next line, which moves the pointer away.
  if (identifier == activeFile_) activeHandler_ = tokenHandler.get();
  supplementHandlers_.emplace(identifier, std::move(tokenHandler));
  table_.SupplementFiles.push_back({identifier, name});
  return true;
}

// Each function is looked up once by its present identifier, so a swap works: with {2: 3, 3: 2} a
// function of file 2 ends in file 3 and is not mapped back. Only the functions change; handlers
// and the file list keep their identifiers.
void Registry::RemapSupplementFileIdentifiers(const std::map<std::int64_t, std::int64_t>& identifiers) {
  for (const FunctionDescriptionPtr& f : table_.Functions) {
    auto it = identifiers.find(f->FileIdentifier);
    if (it != identifiers.end()) f->FileIdentifier = it->second;
  }
}

// ---- Description blocks ----------------------------------------------------------------------------

namespace {
// The first block takes a small unit's descriptions whole; past the largest small block, a unit is
// a large one and its next blocks are two huge pages each.
constexpr std::size_t kFirstDescriptionBlock = std::size_t{16} << 10;
constexpr std::size_t kLargestSmallDescriptionBlock = std::size_t{512} << 10;
constexpr std::size_t kLargeDescriptionBlock = 2 * ostel::support::kHugePageBytes;
}  // namespace

// The storage is raw bytes in which descriptions are built later. The block also shares ownership
// of the kept texts, so that the views inside its descriptions stay good for as long as the block
// lives.
Registry::DescriptionBlocks::Block::Block(std::size_t size, KeptTextsPtr texts)
    : bytes(size), storage(static_cast<std::byte*>(ostel::support::AllocateBlock(size))), texts(std::move(texts)) {}

Registry::DescriptionBlocks::Block::~Block() {
  // Raw storage destroys nothing by itself, so each run destroys the descriptions it counted as
  // used, with the function given for their type. That must happen before the storage is freed,
  // and the texts are still held at this point.
  for (const Run& run : runs) run.destroy(run.first, run.used);
  ostel::support::FreeBlock(storage, bytes);
}

// Hands out room for up to wanted objects from the current block, and opens a new block only when
// not even one fits. The caller may get less than it wanted: with 100 of 16,384 bytes taken,
// alignment 8, size 160 and 200 wanted, the run starts at 104 and has room for (16,384 - 104) /
// 160 = 101.
Registry::DescriptionBlocks::Taken Registry::DescriptionBlocks::Take(std::size_t size, std::size_t alignment,
                                                                     std::size_t wanted,
                                                                     void (*destroy)(void*, std::size_t)) {
  auto roomIn = [&](const Block& block, std::size_t& at) {
    at = (block.taken + alignment - 1) / alignment * alignment;
    // The start may be rounded up past the end of the block; without this test the unsigned
    // subtraction would wrap to a huge room.
    return at >= block.bytes ? 0 : std::min(wanted, (block.bytes - at) / size);
  };
  std::size_t at = 0;
  std::size_t room = block_ ? roomIn(*block_, at) : 0;
  if (room == 0) {
    const std::size_t last = block_ ? block_->bytes : 0;
    // Blocks double from 16 KiB up to 512 KiB (16, 32, 64, 128, 256, 512), and every block after
    // that has the large size.
    const std::size_t next = last == 0                              ? kFirstDescriptionBlock
                             : last < kLargestSmallDescriptionBlock ? last * 2
                                                                    : kLargeDescriptionBlock;
    // An object bigger than the planned block gets a block of its own size. Replacing block_ gives
    // up only this one share of the old block; whoever was handed a run in it still holds it.
    block_ = std::make_shared<Block>(std::max(next, size), texts_);
    room = roomIn(*block_, at);
  }
  // The run starts with none used, so places that are never filled are not destroyed. The whole
  // room counts as taken at once, which keeps the next run from overlapping it.
  block_->runs.push_back(Run{block_->storage + at, 0, destroy});
  block_->taken = at + room * size;
  // The run is named by its index because the list of runs can grow and move its entries.
  return Taken{block_, block_->runs.size() - 1, room};
}

// ---- Functions and their declarations -------------------------------------------------------------

bool Registry::AppendFunction(const std::string& name, const std::string& nameSource, const TypeDescriptor* dataType,
                              bool globalSymbol, bool entryPoint, std::int64_t tokenIndex,
                              std::int64_t fileIdentifier) {
  bool fresh = false;
  // Interning looks up and adds in one step: a name already present leaves fresh false, and the
  // table is not touched.
  functionIndex_.Intern(name, fresh);
  if (!fresh) return false;
  std::shared_ptr<FunctionDescription> f = functionPool_.Make(functionBlocks_, [&](void* at) {
    return new (at) FunctionDescription{.FunctionName = name,
                                        .FunctionNameSource = nameSource,
                                        .GlobalSymbol = globalSymbol,
                                        .EntryPoint = entryPoint,
                                        .DataType = dataType,
                                        .Constants = {},
                                        .Parameters = {},
                                        .Variables = {},
                                        .TokenStreamIndex = tokenIndex,
                                        .FileIdentifier = fileIdentifier};
  });
  // The function's id doubles as its position in this list, which holds because each fresh name
  // adds exactly one entry: the third function gets id 2 and sits at Functions[2]. Removing or
  // reordering entries would break every lookup by id.
  table_.Functions.push_back(std::move(f));
  return true;
}

namespace {

// Lists a new description under its function and in the unit's table. Most functions declare few
// names of a kind, so a function's first one reserves a little room for the rest.
template <class Description>
void listDescription(std::shared_ptr<Description> description, std::vector<std::shared_ptr<Description>>& own,
                     std::vector<std::shared_ptr<Description>>& all) {
  if (own.empty()) own.reserve(8);
  // Both lists point at the same description, so a location written later shows in either.
  own.push_back(description);
  all.push_back(std::move(description));
}

// Names of one hash are nearly always the same name: the usual short name is compared in two
// words, and a register's name of a few bytes byte by byte, without a call.
inline bool sameText(std::string_view a, std::string_view b) {
  std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  // Two reads of eight bytes cover the text and may overlap: for 10 bytes they take bytes 0 to 7
  // and 2 to 9, for 8 bytes the same ones twice. Copying through memcpy allows any alignment.
  if (n >= 8 && n <= 16) {
    std::uint64_t p0, p1, q0, q1;
    std::memcpy(&p0, p, 8);
    std::memcpy(&q0, q, 8);
    std::memcpy(&p1, p + n - 8, 8);
    std::memcpy(&q1, q + n - 8, 8);
    return ((p0 ^ q0) | (p1 ^ q1)) == 0;
  }
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != q[i]) return false;
    }
    return true;
  }
  return std::memcmp(p, q, n) == 0;
}

}  // namespace

std::string_view Registry::keptRegister(std::string_view text) {
  // Updates tend to repeat one base register, so only a change of register goes to the text store.
  // The view handed out earlier stays valid, since the store keeps its texts.
  if (!sameText(keptRegister_, text)) keptRegister_ = texts_->Intern(text);
  return keptRegister_;
}

// Remembers the last function found, because declarations come function by function. A miss is not
// remembered, so a function appended later is still found. The result points at a member that the
// next successful lookup overwrites, so a caller must be done with it before asking for another
// function.
const std::size_t* Registry::function(const std::string& name) {
  if (lastFunctionValid_ && sameText(lastFunctionName_, name)) return &lastFunction_;
  std::int32_t id = functionIndex_.Find(name);
  if (id < 0) return nullptr;
  lastFunctionName_ = name;
  lastFunction_ = static_cast<std::size_t>(id);
  lastFunctionValid_ = true;
  return &lastFunction_;
}

inline std::pair<std::string_view, std::string_view> Registry::functionTexts(const std::string& name,
                                                                              const std::string& source) {
  // The source name is compared too, since the same linkage name could come with another source
  // name.
  if (!sameText(keptFunctionName_, name) || !sameText(keptFunctionNameSource_, source)) {
    keepFunctionTexts(name, source);
  }
  return {keptFunctionName_, keptFunctionNameSource_};
}

// Out of line: a function's declarations come together.
[[gnu::noinline]] void Registry::keepFunctionTexts(const std::string& name, const std::string& source) {
  // The linkage name is renewed first because the source name is compared with it below: when the
  // two are equal, both views share one copy.
  if (!sameText(keptFunctionName_, name)) keptFunctionName_ = texts_->Copy(name);
  if (!sameText(keptFunctionNameSource_, source)) {
    keptFunctionNameSource_ = sameText(keptFunctionName_, source) ? keptFunctionName_ : texts_->Copy(source);
  }
}

// First half of a declaration: decides whether the function may declare the name and writes into
// the ticket where Bind is to enter it once the description exists. A name is refused only when
// the same function already has it in this index. Names of the function now being declared are
// checked in its small run table, a function's first declaration starts a new run, and a function
// that returns later goes through the large table. Nothing else may use the index between Admit
// and its Bind.
template <class Description, std::string Description::*Name>
bool Registry::NameIndex<Description, Name>::Admit(const std::string& name, std::uint32_t function,
                                                   Ticket& ticket) {
  std::uint32_t hash = hashOf(name);
  ticket.hash = hash;
  if (function == runFunction_) {
    if (heldByRun(name, hash)) return false;
    ticket.kind = Ticket::kWaiting;
    return true;
  }
  // Growing to at least twice the size keeps the cost low when functions arrive one after the
  // other; the function's own index decides when that is larger.
  if (function >= hadRun_.size()) hadRun_.resize(std::max<std::size_t>(function + 1, hadRun_.size() * 2));
  if (hadRun_[function]) {
    // The function comes back after another: what it holds may already be in the large table.
    settle();
    // settle returns early when nothing waits, so the run is ended here as well.
    runFunction_ = kNoFunction;
    return admitNow(name, hash, function, ticket);
  }
  startRun(function);
  ticket.kind = Ticket::kWaiting;
  return true;
}

template <class Description, std::string Description::*Name>
bool Registry::NameIndex<Description, Name>::admitNow(const std::string& name, std::uint32_t hash,
                                                      std::uint32_t function, Ticket& ticket) {
  // Making room now keeps the slot noted in the ticket valid until Bind, as growing would move the
  // slots. It also guarantees an empty slot, which is what ends the probe below.
  reserve(size_ + 1);
  // Slots are tried one after another from the hash, wrapping at the end; the mask works because
  // the size is a power of two. With 64 slots, hash 130 starts at slot 2.
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    const Slot& s = slots_[at];
    // A slot stores the description's number plus one, so that 0 can mean empty.
    if (s.first == 0) {
      ticket.kind = Ticket::kNewSlot;
      ticket.slot = at;
      return true;
    }
    if (s.hash != hash || !sameText(nameOf(s.first - 1), name)) continue;
    ticket.kind = Ticket::kHeld;
    if (functionOf_[s.first - 1] == function) return false;
    // The first function to declare the name is in functionOf_, and only further ones are listed
    // here. If functions 3 and 7 both declare x, 3 is in functionOf_ and 7 in this list, and a
    // second x from either is refused.
    std::vector<std::uint32_t>& others = otherFunctions_[s.first - 1];
    for (std::uint32_t f : others) {
      if (f == function) return false;
    }
    others.push_back(function);
    return true;
  }
}

// Looks only at the names of the current run. An entry is a place in waiting_ plus one, 0 being
// free, and enterInRun keeps the table at most half full, so the search always meets a free entry.
template <class Description, std::string Description::*Name>
bool Registry::NameIndex<Description, Name>::heldByRun(const std::string& name, std::uint32_t hash) const {
  std::size_t mask = run_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    std::uint32_t entry = run_[at];
    if (entry == 0) return false;
    const Waiting& w = waiting_[entry - 1];
    if (w.hash == hash && sameText(nameOf(w.description), name)) return true;
  }
}

template <class Description, std::string Description::*Name>
void Registry::NameIndex<Description, Name>::enterInRun(std::uint32_t hash, std::size_t waiting) {
  // Tested before entering, so the table never passes half full: 64 slots take 32 names, and the
  // 33rd doubles them to 128.
  if ((runNames_ + 1) * 2 > run_.size()) {
    // Twice the room, filled again from the run's names (the last runNames_ waiting).
    run_.assign(run_.size() * 2, 0);
    std::size_t mask = run_.size() - 1;
    // A run's names lie together at the end of the waiting list, and the new one, at place
    // waiting, is not there yet. Names are not compared while refilling, as Admit has already
    // refused repeats.
    for (std::size_t i = waiting - runNames_; i < waiting; ++i) {
      std::size_t at = waiting_[i].hash & mask;
      while (run_[at] != 0) at = (at + 1) & mask;
      run_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  std::size_t mask = run_.size() - 1;
  std::size_t at = hash & mask;
  while (run_[at] != 0) at = (at + 1) & mask;
  run_[at] = static_cast<std::uint32_t>(waiting + 1);
  ++runNames_;
}

template <class Description, std::string Description::*Name>
void Registry::NameIndex<Description, Name>::startRun(std::uint32_t function) {
  // Places in waiting_ must fit an entry of the run's table.
  if (waiting_.size() >= std::numeric_limits<std::uint32_t>::max() / 2) settle();
  // Set after the possible settle above, which would otherwise reset it to no function.
  runFunction_ = function;
  hadRun_[function] = true;
  runNames_ = 0;
  // A table that a function with many names made larger goes back to its starting size, so that
  // clearing it for each later function stays cheap.
  if (run_.size() != kRunSlots) {
    run_.assign(kRunSlots, 0);
  } else {
    std::fill(run_.begin(), run_.end(), 0);
  }
}

// Second half of a declaration: records the new description's number where Admit decided. The
// description must already be built, since later comparisons read its name through that number.
template <class Description, std::string Description::*Name>
void Registry::NameIndex<Description, Name>::Bind(const Ticket& ticket, std::uint32_t description,
                                                  std::uint32_t function) {
  // The name already has a description that lookups return, and Admit has noted the further
  // function. The number skipped here becomes a gap in functionOf_ that the next Bind fills.
  if (ticket.kind == Ticket::kHeld) return;
  // Numbers only grow (with a gap where a run was cut short by the end of its block).
  if (functionOf_.size() < description) functionOf_.resize(description, kNoFunction);
  // The list is now exactly as long as the number, so the entry lands at its index: after numbers
  // 0 to 4 and a skipped 5, binding 6 pads the list to six entries and adds the seventh.
  functionOf_.push_back(function);
  if (ticket.kind == Ticket::kNewSlot) {
    slots_[ticket.slot] = {ticket.hash, description + 1};
    ++size_;
    return;
  }
  // The size before the push is the place the new entry is about to take; enterInRun stores that
  // place and reads only earlier entries.
  enterInRun(ticket.hash, waiting_.size());
  waiting_.push_back({description, ticket.hash});
}

// Moves one waiting name into the large table. Unlike admitNow it has nothing to refuse, because
// the description exists and its function's repeats were turned away by Admit.
template <class Description, std::string Description::*Name>
void Registry::NameIndex<Description, Name>::insert(const Waiting& w) {
  for (std::size_t at = w.hash & mask_;; at = (at + 1) & mask_) {
    Slot& s = slots_[at];
    if (s.first == 0) {
      s = {w.hash, w.description + 1};
      ++size_;
      return;
    }
    if (s.hash != w.hash || !sameText(nameOf(s.first - 1), nameOf(w.description))) continue;
    // A later function's description of a name already held: the first stays the one found.
    const std::uint32_t function = functionOf_[w.description];
    if (functionOf_[s.first - 1] != function) otherFunctions_[s.first - 1].push_back(function);
    return;
  }
}

// Ends the current run and enters all waiting names into the large table, in the order they were
// declared, which is why the earliest description of a name is the one Find returns.
template <class Description, std::string Description::*Name>
void Registry::NameIndex<Description, Name>::settle() {
  if (waiting_.empty()) return;
  // Room for all of them at once, so the slots do not move during the loop. Names shared between
  // functions need fewer slots, so this is an upper bound.
  reserve(size_ + waiting_.size());
  constexpr std::size_t kAhead = 16;
  std::size_t n = waiting_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Slots are scattered over a large table, so the one needed 16 entries later is fetched ahead,
    // for writing; the test keeps the look ahead within the list.
    if (i + kAhead < n) __builtin_prefetch(&slots_[waiting_[i + kAhead].hash & mask_], 1);
    insert(waiting_[i]);
  }
  // The list is wanted again only by a later run of declarations; a large one is given back.
  if (waiting_.capacity() > 4096) {
    std::vector<Waiting>().swap(waiting_);
  } else {
    waiting_.clear();
  }
  // The current run's names are all entered; its table would point into the emptied list.
  runFunction_ = kNoFunction;
  runNames_ = 0;
}

// Returns the first declared description of the name, whichever function it belongs to, or null.
// The first call after a batch of declarations pays for entering all of them; further calls find
// nothing waiting and go straight to the probe.
template <class Description, std::string Description::*Name>
Description* Registry::NameIndex<Description, Name>::Find(const std::string& name) {
  settle();
  // Without any slots there is nothing to probe, and the loop below relies on meeting an empty
  // one.
  if (slots_.empty()) return nullptr;
  std::uint32_t hash = hashOf(name);
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    const Slot& s = slots_[at];
    if (s.first == 0) return nullptr;
    if (s.hash == hash) {
      Description* d = pool_.At(s.first - 1);
      if (sameText(d->*Name, name)) return d;
    }
  }
}

// Room for this many names in four fifths of the slots; the slots are placed by their hashes alone.
template <class Description, std::string Description::*Name>
void Registry::NameIndex<Description, Name>::reserve(std::size_t names) {
  // 64 slots serve 51 names (255 against 256); the 52nd gives 260 and doubles the table. The fifth
  // left empty is what ends every probe.
  if (names * 5 <= slots_.size() * 4) return;
  std::size_t size = slots_.empty() ? 64 : slots_.size();
  while (names * 5 > size * 4) size *= 2;
  decltype(slots_) old = std::move(slots_);
  slots_.assign(size, Slot{});
  mask_ = size - 1;
  for (const Slot& s : old) {
    if (s.first == 0) continue;
    std::size_t at = s.hash & mask_;
    while (slots_[at].first != 0) at = (at + 1) & mask_;
    // Entries are known to be distinct, so each goes to the first empty slot without comparing
    // names.
    slots_[at] = s;
  }
}

// The flag says only that the function is known; the index is whatever AppendFunction was given.
std::pair<std::int64_t, bool> Registry::FunctionTokenStreamIndex(const std::string& functionName) const {
  std::int32_t id = functionIndex_.Find(functionName);
  if (id < 0) return {0, false};
  return {table_.Functions[static_cast<std::size_t>(id)]->TokenStreamIndex, true};
}

// The three append methods for declarations share one order: find the function, admit the name,
// fold the type, keep the texts, build the description, bind its number, list it. Every refusal
// comes before anything is built or listed.
bool Registry::AppendConstant(const std::string& functionName, const std::string& functionNameSource,
                              const std::string& name, const std::string& nameSource,
                              const std::string& literalDataLabel, const TypeDescriptor* dataType,
                              quarvel::intermediate::Value value, std::int64_t tokenIndex) {
  const std::size_t* f = function(functionName);
  decltype(constantNames_)::Ticket ticket;
  if (!f || !constantNames_.Admit(name, static_cast<std::uint32_t>(*f), ticket)) return false;
  // Done after Admit, so a refused declaration adds no type to the table.
  const TypeDescriptor* type = canonical(dataType);
  // Plain names, not a structured binding, which clang before 16 cannot capture: the description
  // makers below capture them.
  std::string_view functionView, functionSourceView;
  std::tie(functionView, functionSourceView) = functionTexts(functionName, functionNameSource);
  const std::string_view sourceView = texts_->Copy(nameSource);
  std::uint32_t number = 0;
  // The description is built in place in a block, and its number comes back through the last
  // argument for Bind.
  std::shared_ptr<ConstantDescription> c = constantPool_.Make(declarationBlocks_, [&](void* at) {
    return new (at) ConstantDescription{.ConstantName = name,
                                        .ConstantNameSource = sourceView,
                                        .FunctionName = functionView,
                                        .FunctionNameSource = functionSourceView,
                                        .LiteralDataLabel = literalDataLabel,
                                        .DataType = type,
                                        .Value = std::move(value),
                                        .TokenStreamIndex = tokenIndex};
  }, &number);
  constantNames_.Bind(ticket, number, static_cast<std::uint32_t>(*f));
  // f still points at the right function, since nothing since the lookup has asked for another
  // one.
  listDescription(std::move(c), table_.Functions[*f]->Constants, table_.Constants);
  return true;
}

bool Registry::AppendParameter(const std::string& functionName, const std::string& functionNameSource,
                               const std::string& name, const std::string& nameSource,
                               const TypeDescriptor* dataType, ParameterPassingMode passingMode,
                               std::int64_t tokenIndex) {
  const std::size_t* f = function(functionName);
  decltype(parameterNames_)::Ticket ticket;
  // Constants, parameters and variables each have their own index, so a parameter and a variable
  // of one function may share a name.
  if (!f || !parameterNames_.Admit(name, static_cast<std::uint32_t>(*f), ticket)) return false;
  const TypeDescriptor* type = canonical(dataType);
  std::string_view functionView, functionSourceView;
  std::tie(functionView, functionSourceView) = functionTexts(functionName, functionNameSource);
  const std::string_view sourceView = texts_->Copy(nameSource);
  std::uint32_t number = 0;
  std::shared_ptr<ParameterDescription> p = parameterPool_.Make(declarationBlocks_, [&](void* at) {
    // The location fields stay blank until one of the update methods fills them in.
    return new (at) ParameterDescription{.ParameterName = name,
                                         .Register = {},
                                         .Offset = 0,
                                         .InRegister = false,
                                         .PassingMode = passingMode,
                                         .DataType = type,
                                         .TokenStreamIndex = tokenIndex,
                                         .ParameterNameSource = sourceView,
                                         .FunctionName = functionView,
                                         .FunctionNameSource = functionSourceView};
  }, &number);
  parameterNames_.Bind(ticket, number, static_cast<std::uint32_t>(*f));
  listDescription(std::move(p), table_.Functions[*f]->Parameters, table_.Parameters);
  return true;
}

bool Registry::AppendVariable(const std::string& functionName, const std::string& functionNameSource,
                              const std::string& name, const std::string& nameSource,
                              const TypeDescriptor* dataType, bool returnVariable, std::int64_t tokenIndex) {
  const std::size_t* f = function(functionName);
  decltype(variableNames_)::Ticket ticket;
  if (!f || !variableNames_.Admit(name, static_cast<std::uint32_t>(*f), ticket)) return false;
  const TypeDescriptor* type = canonical(dataType);
  std::string_view functionView, functionSourceView;
  std::tie(functionView, functionSourceView) = functionTexts(functionName, functionNameSource);
  const std::string_view sourceView = texts_->Copy(nameSource);
  std::uint32_t number = 0;
  std::shared_ptr<VariableDescription> v = variablePool_.Make(declarationBlocks_, [&](void* at) {
    return new (at) VariableDescription{.VariableName = name,
                                        .Register = {},
                                        .Offset = 0,
                                        .InRegister = false,
                                        .Absolute = false,
                                        .ReturnVariable = returnVariable,
                                        .AbsoluteAddress = 0,
                                        .DataType = type,
                                        .TokenStreamIndex = tokenIndex,
                                        .VariableNameSource = sourceView,
                                        .FunctionName = functionView,
                                        .FunctionNameSource = functionSourceView};
  }, &number);
  variableNames_.Bind(ticket, number, static_cast<std::uint32_t>(*f));
  listDescription(std::move(v), table_.Functions[*f]->Variables, table_.Variables);
  return true;
}

// The copy has its own lists but shares the descriptions: a later location update shows in it, a
// later declaration does not.
DebugStringTable Registry::GetDebugStringTable() const { return table_; }

// ---- Placed locations ----------------------------------------------------------------------------

bool Registry::UpdateParameter(const std::string& name, const std::string& baseRegister, std::int64_t offset) {
  ParameterDescription* p = parameterNames_.Find(name);
  if (!p) return false;
  p->Register = keptRegister(baseRegister);
  p->Offset = offset;
  // The flag decides how Register is read: false makes it the base of a frame slot at Offset, true
  // the home register itself.
  p->InRegister = false;
  return true;
}

bool Registry::UpdateParameterRegister(const std::string& name, const std::string& reg) {
  ParameterDescription* p = parameterNames_.Find(name);
  if (!p) return false;
  p->Register = keptRegister(reg);
  // Offset keeps its earlier value, as it belongs to a frame slot only.
  p->InRegister = true;
  return true;
}

bool Registry::UpdateVariable(const std::string& name, const std::string& baseRegister, std::int64_t offset) {
  VariableDescription* v = variableNames_.Find(name);
  if (!v) return false;
  v->Register = keptRegister(baseRegister);
  v->Offset = offset;
  v->InRegister = false;
  return true;
}

bool Registry::UpdateVariableAbsolute(const std::string& name, std::uint64_t address) {
  VariableDescription* v = variableNames_.Find(name);
  if (!v) return false;
  // An absolute address is recorded beside the register fields, which keep what they held.
  v->Absolute = true;
  v->AbsoluteAddress = address;
  return true;
}

bool Registry::UpdateVariableRegister(const std::string& name, const std::string& reg) {
  VariableDescription* v = variableNames_.Find(name);
  if (!v) return false;
  v->Register = keptRegister(reg);
  v->InRegister = true;
  return true;
}

// ---- Data types ------------------------------------------------------------------------------------

void Registry::append(const TypeDescriptor* type, std::string text) {
  // The size before the push is the new type's position, so this line must come first. Callers
  // check that the text is not indexed yet, because the push happens either way.
  dataTypeIndex_.emplace(std::move(text), table_.DataTypes.size());
  table_.DataTypes.push_back(type);
}

// Gives the one descriptor that stands for all with the same text: two distinct descriptors that
// both read int64 yield whichever was registered first. The last answer and a cache by pointer
// spare building the text again. Both the cache and the table hold bare pointers, so descriptors
// must live as long as the registry.
const TypeDescriptor* Registry::canonical(const TypeDescriptor* type) {
  if (!type) return type;
  if (type == lastCanonicalIn_) return lastCanonicalOut_;
  auto cached = canonicalOf_.find(type);
  if (cached != canonicalOf_.end()) {
    lastCanonicalIn_ = type;
    lastCanonicalOut_ = cached->second;
    return cached->second;
  }
  std::string text = type->String();
  auto it = dataTypeIndex_.find(text);
  if (it == dataTypeIndex_.end()) {
    // The type's components are appended before it, so its position is looked up again rather than
    // guessed from the list's size.
    registerType(type, -1, nullptr);
    it = dataTypeIndex_.find(text);
    // A generic type stays as given (and is asked again next time: it may never be registered).
    if (it == dataTypeIndex_.end()) return type;
  }
  canonicalOf_.emplace(type, table_.DataTypes[it->second]);
  return table_.DataTypes[it->second];
}

namespace {

// The built-in string counts as a structure because its fields have to be registered ahead of it
// too.
bool isStructureLike(const TypeDescriptor* t) { return t->IsStructure() || t->IsBuiltInString(); }

}  // namespace

// Components are registered before the types holding them. Nested structures are walked on an
// explicit stack: their depth comes from the program. A type free of generic parameters has no
// generic component, so the test is made once, at the top.
bool Registry::registerType(const TypeDescriptor* type, std::int64_t tokenIndex, const FieldIndices* fields) {
  if (!type || ts::ContainsGenericParameter(type)) return false;
  std::string text = type->String();
  bool added = false;
  if (!indexed(text)) {
    // One type on its way to being registered. The next field and the element mark let it resume
    // where it stopped once a component pushed above it is finished.
    struct Frame {
      const TypeDescriptor* type;
      std::string text;
      std::vector<const ts::StructureField*> fields;
      std::size_t next = 0;
      bool elementDone = false;
    };
    auto frameOf = [](const TypeDescriptor* t, std::string s) {
      Frame frame{t, std::move(s), {}, 0, false};
      if (isStructureLike(t)) {
        if (auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(t)) frame.fields = structure->Fields();
      }
      return frame;
    };
    std::vector<Frame> stack;
    stack.push_back(frameOf(type, text));
    // The top frame either pushes one component that needs a walk of its own or, with none left,
    // appends its type and leaves. For A with fields b of type B and n of int64, where B holds one
    // float64, the types are appended as float64, B, int64, A.
    while (!stack.empty()) {
      Frame& top = stack.back();
      const TypeDescriptor* child = nullptr;
      bool recurse = false;
      while (top.next < top.fields.size() && !child) {
        const TypeDescriptor* ft = top.fields[top.next++]->DataType();
        if (!ft) continue;
        std::string ftext = ft->String();
        if (indexed(ftext)) continue;
        if (isStructureLike(ft)) {
          child = ft;
          recurse = true;
        } else {
          // Such a field type is appended at once and not followed, so a pointer back to the
          // enclosing structure cannot make the walk run in circles.
          append(ft, std::move(ftext));
        }
      }
      if (!child && !top.elementDone) {
        // Marked before the element is pushed, so that the array goes on to its own append when
        // the walk returns to it.
        top.elementDone = true;
        if (top.type->IsArray()) {
          if (auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(top.type)) {
            const TypeDescriptor* element = array->ElementType();
            if (element && !indexed(element->String())) {
              child = element;
              recurse = true;
            }
          }
        }
      }
      if (recurse) {
        std::string childText = child->String();
        stack.push_back(frameOf(child, std::move(childText)));
        // The push may have moved the frames, so top must not be used after it; the loop takes a
        // new reference.
        continue;
      }
      // The walk above this frame may have met the same text, and append itself does not check, so
      // this test keeps one entry per text.
      if (!indexed(top.text)) append(top.type, top.text);
      stack.pop_back();
    }
    added = true;
  }
  // Reached for known types too. A type often arrives first through a variable, without a
  // position; its declaration then records the token here although the method returns false. An
  // index of -1 means no position and never replaces one already recorded.
  if (tokenIndex != -1) table_.UserDefinedTypeIndices[text] = tokenIndex;
  if (fields && !fields->empty()) {
    std::map<std::string, std::int64_t>& inner = table_.StructureFieldIndices[text];
    for (const auto& [name, index] : *fields) {
      if (index != -1) inner[name] = index;
    }
  }
  return added;
}

bool Registry::RegisterDataType(const TypeDescriptor* type) { return registerType(type, -1, nullptr); }
// This and the methods after it differ only in what they pass on: the kind of the type is not
// checked, and false also means that the text was already registered.
bool Registry::RegisterArrayType(const TypeDescriptor* type, std::int64_t tokenIndex) {
  return registerType(type, tokenIndex, nullptr);
}
bool Registry::RegisterBitrecordType(const TypeDescriptor* type, std::int64_t tokenIndex, const FieldIndices& fields) {
  return registerType(type, tokenIndex, &fields);
}
bool Registry::RegisterEnumType(const TypeDescriptor* type, std::int64_t tokenIndex) {
  return registerType(type, tokenIndex, nullptr);
}
bool Registry::RegisterFileType(const TypeDescriptor* type, std::int64_t tokenIndex) {
  return registerType(type, tokenIndex, nullptr);
}
bool Registry::RegisterSetType(const TypeDescriptor* type, std::int64_t tokenIndex) {
  return registerType(type, tokenIndex, nullptr);
}
bool Registry::RegisterStructureType(const TypeDescriptor* type, std::int64_t tokenIndex, const FieldIndices& fields) {
  return registerType(type, tokenIndex, &fields);
}
bool Registry::RegisterSubrangeType(const TypeDescriptor* type, std::int64_t tokenIndex) {
  return registerType(type, tokenIndex, nullptr);
}

void Registry::RegisterArrayBoundIndexType(const ts::TypeRegistry& types) {
  RegisterDataType(types.BuiltInDataType("int64"));
}

bool Registry::RegisterStringType(const ts::TypeRegistry& types) {
  const auto* string = ts::AsInterface<ts::StructureTypeDescriptor>(types.BuiltInDataType("string"));
  if (!string) return false;
  for (const ts::StructureField* field : string->Fields()) {
    const TypeDescriptor* ft = field->DataType();
    RegisterDataType(ft);
    // registerType does not follow pointers, so the type pointed to is registered separately.
    if (auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(ft)) RegisterDataType(pointer->ValueType());
  }
  // False here may just mean that the string type was already in the table, for instance through a
  // variable of that type.
  return RegisterDataType(string);
}

}  // namespace holvet::debugging
