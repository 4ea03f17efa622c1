#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "ostel/support/format.h"
#include "ostel/support/text_hash.h"
#include "ostel/typesystem/descriptor.h"
#include "quarvel/intermediate/instruction_make.h"
#include "quarvel/intermediate/unit_impl.h"

namespace quarvel::intermediate {

namespace {

template <class List>
const List& EmptyList() {
  static const List empty;
  return empty;
}

}  // namespace

std::unique_ptr<IntermediateCodeUnit> NewIntermediateCodeUnit() { return std::make_unique<intermediateCodeUnit>(); }

std::string TemporaryNumberDisagreement(const IntermediateCodeUnit& unit) {
  std::unordered_map<std::string_view, std::uint32_t> numberOf;
  std::unordered_map<std::uint32_t, std::string_view> nameOf;
  const std::uint32_t count = unit.TemporaryNumberCount();
  auto check = [&](const Address* operand) -> std::string {
    if (operand == nullptr) return {};
    const bool temporary = operand->Variant == Variant::Temporary;
    if (!temporary && operand->Variant != Variant::Variable) {
      if (operand->TemporaryNumber != 0) {
        return ostel::support::Format("operand %s is no temporary or variable but has number %d",
                                      operand->Name, std::uint32_t{operand->TemporaryNumber});
      }
      return {};
    }
    const std::uint32_t number = operand->TemporaryNumber;
    const char* kind = temporary ? "temporary" : "variable";
    if (number > count) {
      return ostel::support::Format("%s %s has number %d beyond the unit's %d", kind, operand->Name, number, count);
    }
    // A variable operand made without its symbol's number goes by its name, beside
    // the numbered ones: readers by number fall back to the name when the number tells nothing.
    if (!temporary && number == 0) return {};
    auto [named, fresh] = numberOf.try_emplace(operand->Name, number);
    if (!fresh && named->second != number) {
      return ostel::support::Format("%s %s has numbers %d and %d", kind, operand->Name, named->second, number);
    }
    if (number == 0) return {};
    auto [numbered, first] = nameOf.try_emplace(number, operand->Name);
    if (!first && numbered->second != operand->Name) {
      return ostel::support::Format("number %d names %s %s and %s", number, temporary ? "temporaries" : "operands",
                                    numbered->second, operand->Name);
    }
    return {};
  };
  for (const Instruction* instruction : unit.Instructions()) {
    if (instruction == nullptr) continue;
    const Quadruple& q = instruction->Quadruple;
    for (const Address* operand : {q.Arg1, q.Arg2, q.Result}) {
      if (std::string found = check(operand); !found.empty()) return found;
    }
    for (const PhiOperand& input : instruction->PhiInputs) {
      if (std::string found = check(input.Value); !found.empty()) return found;
    }
  }
  return {};
}

// ---- The instruction stream -------------------------------------------------------------------

void intermediateCodeUnit::Number(Instruction* instruction) {
  if (DefinesValue(instruction->Quadruple.Operation)) instruction->ValueId = ++NextValueId_;
}

namespace {

// Appends the item if the list has room for it, else leaves the list to the caller's slow path,
// kept out of line: with a vector's growth inline, every append saved and restored the registers
// only a reallocation needs.
template <class List, class Item>
bool pushedWithinCapacity(List& list, const Item& item) {
  if (list.size() == list.capacity()) [[unlikely]] return false;
  // Tells the compiler the push cannot reallocate, so no growth code is made for it.
  if (list.data() + list.size() == list.data() + list.capacity()) __builtin_unreachable();
  list.push_back(item);
  return true;
}

// An append to the list of the block appended to last, while it has room: the generator makes one
// per temporary. Another block's list, and a list's growth, take the caller's slow path.
template <class List, class Item>
bool appendedInPlace(List* list, std::int64_t listBlock, std::int64_t blockId, const Item& item) {
  return list != nullptr && listBlock == blockId && pushedWithinCapacity(*list, item);
}

}  // namespace

[[gnu::noinline]] Instruction* intermediateCodeUnit::appendGrowing(Instruction* instruction) {
  Instructions_.push_back(instruction);
  return instruction;
}

// The slow path is a tail call, so that nothing is kept across it.
[[gnu::always_inline]] inline Instruction* intermediateCodeUnit::appendToStream(Instruction* instruction) {
  if (!pushedWithinCapacity(Instructions_, instruction)) [[unlikely]] return appendGrowing(instruction);
  return instruction;
}

[[gnu::noinline]] Instruction* intermediateCodeUnit::appendInNewBlock(Operation operation, const Address* arg1,
                                                                      const Address* arg2, const Address* result,
                                                                      std::int64_t tokenStreamIndex) {
  arena_.StartInstructionBlock();
  return intermediateCodeUnit::AppendInstruction(operation, arg1, arg2, result, tokenStreamIndex);
}

Instruction* intermediateCodeUnit::AppendInstruction(Operation operation, const Address* arg1, const Address* arg2,
                                                     const Address* result, std::int64_t tokenStreamIndex) {
  // A full block is started out of the way: with the arena's growth in line, every append saved
  // and restored the registers its arguments would need across that call.
  if (arena_.InstructionBlockFull()) [[unlikely]] {
    return appendInNewBlock(operation, arg1, arg2, result, tokenStreamIndex);
  }
  Instruction* instruction = detail::MakeInstruction(arena_, operation, arg1, arg2, result, tokenStreamIndex);
  instruction->SourceFileIdentifier = static_cast<std::int32_t>(activeSourceFile_);
  Number(instruction);
  return appendToStream(instruction);
}

void intermediateCodeUnit::AppendExistingInstruction(Instruction* instruction) {
  if (instruction == nullptr) return;
  if (instruction->SourceFileIdentifier == 0) {
    instruction->SourceFileIdentifier = static_cast<std::int32_t>(activeSourceFile_);
  }
  Number(instruction);
  appendToStream(instruction);
}

void intermediateCodeUnit::ReplaceInstructions(std::vector<Instruction*> instructions) {
  // A missing entry would break every reader of the stream; it carries nothing, so it is dropped.
  std::erase(instructions, nullptr);
  Instructions_ = std::move(instructions);
  releaseStopped_ = releaseTracked_;
  NextValueId_ = 0;
  for (Instruction* instruction : Instructions_) {
    instruction->ValueId = 0;
    Number(instruction);
  }
}

void intermediateCodeUnit::ReplaceNumberedInstructions(std::vector<Instruction*> instructions,
                                                       std::int64_t lastValueId) {
  std::erase(instructions, nullptr);
  Instructions_ = std::move(instructions);
  releaseStopped_ = releaseTracked_;
  NextValueId_ = lastValueId;
}

void intermediateCodeUnit::ReleaseInstructions(std::size_t count) {
  if (releaseStopped_) return;
  if (!releaseTracked_) {
    arena_.TrackInstructions(Instructions_);
    releaseTracked_ = true;
  }
  count = std::min(count, Instructions_.size());
  if (count <= released_) return;
  arena_.ReleaseInstructions(count);
  std::fill(Instructions_.begin() + static_cast<std::ptrdiff_t>(released_),
            Instructions_.begin() + static_cast<std::ptrdiff_t>(count), nullptr);
  released_ = count;
}

void intermediateCodeUnit::ForEachInstruction(const std::function<void(Instruction*)>& visitor) const {
  for (Instruction* instruction : Instructions_) {
    if (instruction) visitor(instruction);
  }
}

std::int64_t intermediateCodeUnit::RecordInlineSite(InlineSite site) {
  InlineSites_.push_back(std::move(site));
  return static_cast<std::int64_t>(InlineSites_.size());
}

// ---- Symbols --------------------------------------------------------------------------------------

namespace {

// Whether an index of that many slots holds that many names: it is kept at most three quarters
// full. A slot carries its name's hash, so a probe rarely reads a name it passes, and eight slots
// share a cache line; a looser index would only take more memory, of which an inlined unit has
// hundreds of thousands of names' worth.
bool indexHolds(std::size_t names, std::size_t slots) { return names * 4 <= slots * 3; }

// The index's hash of a name, good in every bit: the index places by the low bits and tells names
// apart by the rest. A name of four to sixteen characters, as nearly all are, is mixed by one wide
// multiply of two words that cover it (overlapping where it is shorter than two), with its length;
// a longer or shorter one takes the general text hash.
__attribute__((always_inline)) inline std::uint32_t symbolHash(std::string_view name) {
  const std::size_t n = name.size();
  if (n < 4 || n > 16) return static_cast<std::uint32_t>(ostel::support::HashText(name));
  const char* p = name.data();
  std::uint64_t low, high;
  if (n >= 8) {
    std::memcpy(&low, p, 8);
    std::memcpy(&high, p + n - 8, 8);
  } else {
    std::uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    low = first;
    high = last;
  }
  const unsigned __int128 product =
      static_cast<unsigned __int128>(low ^ 0x9e3779b97f4a7c15ull) * (high ^ (0xc4ceb9fe1a85ec53ull + n));
  const std::uint64_t mixed = static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

}  // namespace

SymbolPtr SymbolTable::LookupOrInsert(const std::string& name, EntryKind kind, const TypeDescriptor* dataType,
                                      SymbolMemory* memory) {
  if (SymbolPtr found = Lookup(name); found && found->EntryKind() == kind) return found;
  SymbolPtr symbol = memory ? memory->NewSymbol(name, kind, dataType) : NewSymbol(name, kind, dataType);
  Insert(name, symbol);
  return symbol;
}

// Made inline where it is used: every insert and lookup probes, and the inliner's runs probe
// hundreds of thousands of times.
__attribute__((always_inline)) inline std::size_t intermediateCodeUnit::symbolSlotOf(std::string_view name,
                                                                                     std::uint32_t hash) const {
  const std::size_t mask = SymbolSlots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const symbolSlot& slot = SymbolSlots_[at];
    if (slot.Place == 0 || (slot.Hash == hash && ostel::support::SameText(Symbols_[slot.Place - 1].Key(), name))) return at;
  }
}

void intermediateCodeUnit::resizeSymbolIndex(std::size_t size) {
  // The slots carry the hashes, so the index is rebuilt from its old self.
  table<symbolSlot> old(size, symbolSlot{});
  old.swap(SymbolSlots_);
  const std::size_t mask = size - 1;
  for (const symbolSlot& slot : old) {
    if (slot.Place == 0) continue;
    std::size_t at = slot.Hash & mask;
    while (SymbolSlots_[at].Place != 0) at = (at + 1) & mask;
    SymbolSlots_[at] = slot;
  }
}

void intermediateCodeUnit::nextKeyChunk(std::size_t atLeast) {
  // Chunks double up to the arena's largest blocks, so a small unit stays small.
  const std::size_t next = keyChunks_.empty()
                               ? std::size_t{16} << 10
                               : std::min(keyChunks_.back().get_deleter().bytes * 2, arena_detail::kLargestBlockBytes);
  const std::size_t size = std::max(next, atLeast);
  keyChunks_.emplace_back(static_cast<char*>(arena_detail::AllocateBlock(size)), keyChunkDeleter{size});
  keyNext_ = keyChunks_.back().get();
  keyLeft_ = size;
}

inline intermediateCodeUnit::symbolEntry intermediateCodeUnit::storeSymbol(std::string_view name, SymbolPtr&& symbol) {
  // At a multiple of the symbol's alignment (chunks begin at one): the symbol, the length, then the
  // characters.
  const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(keyNext_)) & (alignof(SymbolPtr) - 1);
  const std::size_t bytes = sizeof(SymbolPtr) + sizeof(std::uint32_t) + name.size();
  if (pad + bytes > keyLeft_) {
    nextKeyChunk(bytes);
  } else {
    keyNext_ += pad;
    keyLeft_ -= pad;
  }
  char* node = keyNext_;
  ::new (static_cast<void*>(node)) SymbolPtr(std::move(symbol));
  const auto length = static_cast<std::uint32_t>(name.size());
  std::memcpy(node + sizeof(SymbolPtr), &length, sizeof length);
  char* text = node + sizeof(SymbolPtr) + sizeof length;
  // Most keys are short: two overlapping words copy them without a call.
  if (name.size() >= 8 && name.size() <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, name.data(), 8);
    std::memcpy(&tail, name.data() + name.size() - 8, 8);
    std::memcpy(text, &head, 8);
    std::memcpy(text + name.size() - 8, &tail, 8);
  } else if (!name.empty()) {
    std::memcpy(text, name.data(), name.size());
  }
  keyNext_ += bytes;
  keyLeft_ -= bytes;
  return symbolEntry::Stored(node);
}

intermediateCodeUnit::~intermediateCodeUnit() {
  // The stored symbols live in the key store, which frees its chunks without knowing them.
  for (const symbolEntry entry : Symbols_) {
    if (!entry.IsTemporary()) std::destroy_at(&entry.Symbol());
  }
}

inline void intermediateCodeUnit::fillSlot(symbolSlot& slot, std::uint32_t hash, SymbolPtr&& symbol,
                                           std::string_view name) {
  if (slot.Place != 0) {
    symbolEntry& entry = Symbols_[slot.Place - 1];
    if (!entry.IsTemporary()) {
      entry.Symbol() = std::move(symbol);
    } else {
      // Stored under the temporary's name, whose text the key keeps.
      entry = storeSymbol(entry.Operand()->Name, std::move(symbol));
    }
    return;
  }
  slot = {hash, static_cast<std::uint32_t>(Symbols_.size() + 1)};
  Symbols_.push_back(storeSymbol(name, std::move(symbol)));
}

inline void intermediateCodeUnit::placeHashed(const std::string& name, std::uint32_t hash, SymbolPtr&& symbol) {
  if (symbol->DataType() == nullptr) symbol->SetDataType(ostel::typesystem::UnknownType());
  // The name is often the symbol's own key, which then needs no comparing.
  if (const std::string& key = symbol->Key(); &key != &name && key != name) symbol->SetKey(name);
  fillSlot(SymbolSlots_[symbolSlotOf(name, hash)], hash, std::move(symbol), name);
}

inline void intermediateCodeUnit::insertHashed(const std::string& name, std::uint32_t hash, SymbolPtr&& symbol) {
  if (!indexHolds(Symbols_.size() + 1, SymbolSlots_.size())) {
    resizeSymbolIndex(SymbolSlots_.empty() ? 64 : SymbolSlots_.size() * 2);
  }
  placeHashed(name, hash, std::move(symbol));
}

void intermediateCodeUnit::Insert(const std::string& name, SymbolPtr symbol) {
  if (symbol == nullptr) return;
  insertHashed(name, symbolHash(name), std::move(symbol));
}

inline void intermediateCodeUnit::roomForNames(std::size_t names) {
  // Grown for the whole run up front, as Insert would have grown it on the way, and so are the
  // lists, so that nothing placing the run grows them.
  std::size_t slots = SymbolSlots_.empty() ? 64 : SymbolSlots_.size();
  while (!indexHolds(Symbols_.size() + names, slots)) slots *= 2;
  if (slots != SymbolSlots_.size()) resizeSymbolIndex(slots);
  if (const std::size_t room = Symbols_.size() + names; Symbols_.capacity() < room) {
    Symbols_.reserve(std::max(room, 2 * Symbols_.capacity()));
  }
}

void intermediateCodeUnit::InsertEach(std::span<SymbolPtr> symbols) {
  // The index is far larger than the caches once a unit is inlined, so each place is a miss of its
  // own: the places of a run are fetched together first, and then filled in order.
  constexpr std::size_t kRun = 32;
  std::uint32_t hashes[kRun];
  const std::string* names[kRun];
  for (std::size_t first = 0; first < symbols.size(); first += kRun) {
    const std::size_t n = std::min(kRun, symbols.size() - first);
    roomForNames(n);
    const std::size_t mask = SymbolSlots_.size() - 1;
    for (std::size_t i = 0; i < n; ++i) {
      const SymbolPtr& symbol = symbols[first + i];
      names[i] = symbol == nullptr ? nullptr : &symbol->Name();
      if (names[i] == nullptr) continue;
      hashes[i] = symbolHash(*names[i]);
      __builtin_prefetch(&SymbolSlots_[hashes[i] & mask], 1);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (names[i] != nullptr) placeHashed(*names[i], hashes[i], std::move(symbols[first + i]));
    }
  }
}

void IntermediateCodeUnit::AddTemporaries(std::int64_t blockId, std::span<const AddedTemporary> temporaries,
                                          const Address** operands) {
  std::vector<SymbolPtr> made;
  made.reserve(temporaries.size());
  for (std::size_t i = 0; i < temporaries.size(); ++i) {
    SymbolPtr symbol;
    Symbols().NewTemporaries(temporaries.subspan(i, 1), &symbol, &operands[i]);
    if (temporaries[i].Kind == EntryKind::Variable) {
      AppendVariableAddress(blockId, operands[i]);
    } else {
      AppendTemporaryAddress(blockId, operands[i]);
    }
    made.push_back(std::move(symbol));
  }
  InsertEach(made);
}

void intermediateCodeUnit::AddTemporaries(std::int64_t blockId, std::span<const AddedTemporary> temporaries,
                                          const Address** operands) {
  // The block's list grows as it is appended to: the run's variables go to the variable list, so
  // room for the whole run would outgrow a list reserved for its temporaries alone.
  std::vector<const Address*>& list = temporaryList(blockId);
  roomForNames(temporaries.size());
  // As InsertEach, in runs whose places are fetched while their temporaries are made. A temporary's
  // (or variable's) symbol carries its type and its name as its key, so only its place is to be
  // found; and it is kept as its operand, whose name lives in this unit's symbol memory as long as
  // the unit, so nothing is copied to the key store. A name the table holds already (or that an
  // earlier entry of the run took) takes the new entry in its place.
  constexpr std::size_t kRun = 32;
  std::uint32_t hashes[kRun];
  const std::size_t mask = SymbolSlots_.size() - 1;
  for (std::size_t first = 0; first < temporaries.size(); first += kRun) {
    const std::size_t n = std::min(kRun, temporaries.size() - first);
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = symbolHash(temporaries[first + i].Name);
      __builtin_prefetch(&SymbolSlots_[hashes[i] & mask], 1);
    }
    symbolMemory_.NewTemporaryOperands(temporaries.subspan(first, n), operands + first);
    for (std::size_t i = 0; i < n; ++i) {
      const Address* operand = operands[first + i];
      symbolSlot& slot = SymbolSlots_[symbolSlotOf(operand->Name, hashes[i])];
      if (slot.Place != 0) [[unlikely]] {
        symbolEntry& entry = Symbols_[slot.Place - 1];
        // The symbol it replaces goes now, as an overwritten one would; its place in the key store
        // is no longer read.
        if (!entry.IsTemporary()) std::destroy_at(&entry.Symbol());
        entry = symbolEntry::Temporary(operand);
      } else {
        slot = {hashes[i], static_cast<std::uint32_t>(Symbols_.size() + 1)};
        Symbols_.push_back(symbolEntry::Temporary(operand));
      }
      if (operand->Variant == Variant::Variable) [[unlikely]] {
        AppendVariableAddress(blockId, operand);
      } else {
        list.push_back(operand);
      }
    }
  }
}

void intermediateCodeUnit::ReserveSymbols(std::size_t more) {
  const std::size_t total = Symbols_.size() + more;
  Symbols_.reserve(total);
  std::size_t slots = SymbolSlots_.empty() ? 64 : SymbolSlots_.size();
  while (!indexHolds(total, slots)) slots *= 2;
  if (slots != SymbolSlots_.size()) resizeSymbolIndex(slots);
}

SymbolPtr intermediateCodeUnit::Lookup(const std::string& name) const {
  if (SymbolSlots_.empty()) return nullptr;
  const symbolSlot& slot =
      SymbolSlots_[symbolSlotOf(name, symbolHash(name))];
  return slot.Place == 0 ? nullptr : symbolOf(Symbols_[slot.Place - 1]);
}

SymbolPtr intermediateCodeUnit::LookupOrInsert(const std::string& name, EntryKind kind, const TypeDescriptor* dataType,
                                               SymbolMemory* memory) {
  const auto hash = symbolHash(name);
  std::uint32_t place = 0;
  std::size_t at = 0;
  if (!SymbolSlots_.empty()) {
    at = symbolSlotOf(name, hash);
    place = SymbolSlots_[at].Place;
    if (place != 0) {
      if (SymbolPtr found = symbolOf(Symbols_[place - 1]); found->EntryKind() == kind) return found;
    }
  }
  // Made from the name, so its key is the name.
  SymbolPtr symbol = memory ? memory->NewSymbol(name, kind, dataType) : NewSymbol(name, kind, dataType);
  if (symbol->DataType() == nullptr) symbol->SetDataType(ostel::typesystem::UnknownType());
  if (place == 0 && !indexHolds(Symbols_.size() + 1, SymbolSlots_.size())) {
    resizeSymbolIndex(SymbolSlots_.empty() ? 64 : SymbolSlots_.size() * 2);
    at = symbolSlotOf(name, hash);
  }
  fillSlot(SymbolSlots_[at], hash, SymbolPtr(symbol), name);
  return symbol;
}

void intermediateCodeUnit::ForEachSymbol(const std::function<void(const SymbolPtr&)>& visitor) const {
  for (const symbolEntry entry : Symbols_) {
    if (entry.IsTemporary()) {
      visitor(SymbolMemory::SymbolOf(entry.Operand()));
    } else {
      visitor(entry.Symbol());
    }
  }
}

// ---- Address tables -------------------------------------------------------------------------------

namespace {

// A block's first room in its lists: a routine's block lists dozens of temporaries and literals
// (and several variables), which growing from one would copy up to six times.
constexpr std::size_t kFirstListBytes = 128;

template <class List>
void roomForFirst(List& list) {
  if (list.capacity() == 0) list.reserve(kFirstListBytes / sizeof(typename List::value_type));
}

// The block's list, kept as the one the next appends go to; a list made here starts with room.
template <class Map, class List>
List& cachedList(Map& lists, List*& cache, std::int64_t& cacheBlock, std::int64_t blockId) {
  if (!cache || cacheBlock != blockId) {
    cache = &lists[blockId];
    cacheBlock = blockId;
    roomForFirst(*cache);
  }
  return *cache;
}

}  // namespace

inline std::vector<const Address*>& intermediateCodeUnit::temporaryList(std::int64_t blockId) {
  return cachedList(Addresses_.Temporaries, lastTemporaries_, lastTemporaryBlock_, blockId);
}

void intermediateCodeUnit::AppendTemporaryAddress(std::int64_t blockId, const Address* address) {
  if (!appendedInPlace(lastTemporaries_, lastTemporaryBlock_, blockId, address)) appendTemporarySlowly(blockId, address);
}

[[gnu::noinline]] void intermediateCodeUnit::appendTemporarySlowly(std::int64_t blockId, const Address* address) {
  temporaryList(blockId).push_back(address);
}

void intermediateCodeUnit::AppendVariableAddress(std::int64_t blockId, const Address* address) {
  if (!appendedInPlace(lastVariables_, lastVariableBlock_, blockId, address)) appendVariableSlowly(blockId, address);
}

[[gnu::noinline]] void intermediateCodeUnit::appendVariableSlowly(std::int64_t blockId, const Address* address) {
  cachedList(Addresses_.Variables, lastVariables_, lastVariableBlock_, blockId).push_back(address);
}

void intermediateCodeUnit::ReserveAddresses(std::int64_t blockId, std::size_t temporaries, std::size_t variables) {
  // A list is made only for what is added to it, as the appends make them.
  if (temporaries > 0) {
    std::vector<const Address*>& list = Addresses_.Temporaries[blockId];
    list.reserve(list.size() + temporaries);
  }
  if (variables > 0) {
    std::vector<const Address*>& list = Addresses_.Variables[blockId];
    list.reserve(list.size() + variables);
  }
}

void intermediateCodeUnit::AppendLiteralAddress(std::int64_t blockId, const Address* literal, const Address* label) {
  if (!appendedInPlace(lastLiterals_, lastLiteralBlock_, blockId, LiteralElement{literal, label})) {
    appendLiteralSlowly(blockId, literal, label);
  }
}

[[gnu::noinline]] void intermediateCodeUnit::appendLiteralSlowly(std::int64_t blockId, const Address* literal,
                                                                 const Address* label) {
  cachedList(Addresses_.Literals, lastLiterals_, lastLiteralBlock_, blockId).push_back(LiteralElement{literal, label});
}

const std::vector<const Address*>& intermediateCodeUnit::TemporaryAddresses(std::int64_t blockId) const {
  auto it = Addresses_.Temporaries.find(blockId);
  return it == Addresses_.Temporaries.end() ? EmptyList<std::vector<const Address*>>() : it->second;
}

const std::vector<const Address*>& intermediateCodeUnit::VariableAddresses(std::int64_t blockId) const {
  auto it = Addresses_.Variables.find(blockId);
  return it == Addresses_.Variables.end() ? EmptyList<std::vector<const Address*>>() : it->second;
}

const std::vector<LiteralElement>& intermediateCodeUnit::LiteralAddresses(std::int64_t blockId) const {
  auto it = Addresses_.Literals.find(blockId);
  return it == Addresses_.Literals.end() ? EmptyList<std::vector<LiteralElement>>() : it->second;
}

void intermediateCodeUnit::ForEachTemporaryAddress(
    const std::function<void(std::int64_t, const Address*)>& visitor) const {
  for (const auto& [block, list] : Addresses_.Temporaries) {
    for (const Address* address : list) visitor(block, address);
  }
}

void intermediateCodeUnit::ForEachVariableAddress(
    const std::function<void(std::int64_t, const Address*)>& visitor) const {
  for (const auto& [block, list] : Addresses_.Variables) {
    for (const Address* address : list) visitor(block, address);
  }
}

void intermediateCodeUnit::ForEachLiteralAddress(
    const std::function<void(std::int64_t, const Address*, const Address*)>& visitor) const {
  std::vector<std::int64_t> blocks;
  // A temporary or variable made by AddTemporaries names no block.
  for (const symbolEntry entry : Symbols_) {
    if (entry.IsTemporary()) continue;
    const SymbolPtr& symbol = entry.Symbol();
    EntryKind kind = symbol->EntryKind();
    if (kind != EntryKind::Function && kind != EntryKind::Procedure) continue;
    const IntermediateCode* content = symbol->Content().get();
    if (content && content->AbstractSyntax) blocks.push_back(content->AbstractSyntax->BlockIdentifier);
  }
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  for (std::int64_t block : blocks) {
    auto it = Addresses_.Literals.find(block);
    if (it == Addresses_.Literals.end()) continue;
    for (const LiteralElement& element : it->second) visitor(block, element.Literal, element.Label);
  }
}

// ---- Data tables ----------------------------------------------------------------------------------

std::string intermediateCodeUnit::RegisterEnumNameTable(const std::string& name, std::vector<std::string> names) {
  if (!EnumNameTables_) EnumNameTables_.emplace();
  std::string candidate = name;
  for (std::int64_t counter = 2;; ++counter) {
    auto it = EnumNameTables_->find(candidate);
    if (it == EnumNameTables_->end()) {
      EnumNameTables_->emplace(candidate, std::move(names));
      return candidate;
    }
    if (it->second == names) return candidate;
    candidate = ostel::support::Format("%s.%d", name, counter);
  }
}

std::string intermediateCodeUnit::RegisterConstantTable(const std::string& name, std::int64_t elementByteSize,
                                                        bool elementFractional,
                                                        std::vector<intermediate::Value> values) {
  if (!ConstantTables_) ConstantTables_.emplace();
  ConstantTables_->try_emplace(name, ConstantTable{elementByteSize, elementFractional, std::move(values)});
  return name;
}

bool intermediateCodeUnit::RegisterDataObject(const std::string& name, DataObject object) {
  if (!DataObjects_) DataObjects_.emplace();
  if (DataObjects_->try_emplace(name, std::move(object)).second) return true;
  DuplicateDataObjects_.push_back(name);
  return false;
}

}  // namespace quarvel::intermediate
