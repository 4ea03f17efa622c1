// The one implementation of a unit. Private to the package: other packages use unit.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quarvel/intermediate/unit.h"

namespace quarvel::intermediate {

struct UnitAddressTable {
  std::map<std::int64_t, std::vector<const Address*>> Temporaries;
  std::map<std::int64_t, std::vector<LiteralElement>> Literals;
  std::map<std::int64_t, std::vector<const Address*>> Variables;
};

class intermediateCodeUnit final : public IntermediateCodeUnit {
 public:
  intermediateCodeUnit() = default;
  intermediateCodeUnit(const intermediateCodeUnit&) = delete;
  intermediateCodeUnit& operator=(const intermediateCodeUnit&) = delete;
  ~intermediateCodeUnit() override;
  void AppendExistingInstruction(Instruction* instruction) override;
  Instruction* AppendInstruction(Operation operation, const Address* arg1, const Address* arg2, const Address* result,
                                 std::int64_t tokenStreamIndex) override;
  void ReserveInstructions(std::size_t more) override { Instructions_.reserve(Instructions_.size() + more); }
  void AppendLiteralAddress(std::int64_t blockId, const Address* literal, const Address* label) override;
  void AppendTemporaryAddress(std::int64_t blockId, const Address* address) override;
  void AppendVariableAddress(std::int64_t blockId, const Address* address) override;
  void ReserveAddresses(std::int64_t blockId, std::size_t temporaries, std::size_t variables) override;
  const ConstantTableMap* ConstantTables() const override { return ConstantTables_ ? &*ConstantTables_ : nullptr; }
  const DataObjectMap* DataObjects() const override { return DataObjects_ ? &*DataObjects_ : nullptr; }
  const std::vector<std::string>& DuplicateDataObjects() const override { return DuplicateDataObjects_; }
  const EnumNameTableMap* EnumNameTables() const override { return EnumNameTables_ ? &*EnumNameTables_ : nullptr; }
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) const override;
  void ForEachInstruction(const std::function<void(Instruction*)>& visitor) const override;
  void ForEachLiteralAddress(
      const std::function<void(std::int64_t, const Address*, const Address*)>& visitor) const override;
  void ForEachSymbol(const std::function<void(const SymbolPtr&)>& visitor) const override;
  void ForEachTemporaryAddress(const std::function<void(std::int64_t, const Address*)>& visitor) const override;
  void ForEachVariableAddress(const std::function<void(std::int64_t, const Address*)>& visitor) const override;
  const std::string& InitializerLabel() const override { return InitializerLabel_; }
  const std::vector<InlineSite>& InlineSites() const override { return InlineSites_; }
  void Insert(const std::string& name, SymbolPtr symbol) override;
  void ReserveSymbols(std::size_t more) override;
  void InsertEach(std::span<SymbolPtr> symbols) override;
  std::int64_t InstructionCount() const override { return static_cast<std::int64_t>(Instructions_.size()); }
  const std::vector<Instruction*>& Instructions() const override { return Instructions_; }
  Instruction* LastInstruction() const override { return Instructions_.empty() ? nullptr : Instructions_.back(); }
  const std::vector<LiteralElement>& LiteralAddresses(std::int64_t blockId) const override;
  SymbolPtr Lookup(const std::string& name) const override;
  SymbolPtr LookupOrInsert(const std::string& name, EntryKind kind, const TypeDescriptor* dataType,
                           SymbolMemory* memory) override;
  std::int64_t NextValueId() const override { return NextValueId_; }
  Error Print(std::ostream& writer) const override;
  ostel::support::Json Project(ostel::exporting::Encoder& encoder) const override;
  std::int64_t RecordInlineSite(InlineSite site) override;
  void ReserveInlineSites(std::size_t more) override { InlineSites_.reserve(InlineSites_.size() + more); }
  std::string RegisterConstantTable(const std::string& name, std::int64_t elementByteSize, bool elementFractional,
                                    std::vector<intermediate::Value> values) override;
  bool RegisterDataObject(const std::string& name, DataObject object) override;
  std::string RegisterEnumNameTable(const std::string& name, std::vector<std::string> names) override;
  void ReplaceInstructions(std::vector<Instruction*> instructions) override;
  void ReplaceNumberedInstructions(std::vector<Instruction*> instructions, std::int64_t lastValueId) override;
  void ReleaseInstructions(std::size_t count) override;
  void AddTemporaries(std::int64_t blockId, std::span<const AddedTemporary> temporaries,
                      const Address** operands) override;
  void SetActiveSourceFile(std::int64_t sourceFileIdentifier) override { activeSourceFile_ = sourceFileIdentifier; }
  void SetInitializerLabel(std::string label) override { InitializerLabel_ = std::move(label); }
  void SetSourceResolver(const SourceResolver* resolver) override { resolver_ = resolver; }
  const std::vector<const Address*>& TemporaryAddresses(std::int64_t blockId) const override;
  const std::vector<const Address*>& VariableAddresses(std::int64_t blockId) const override;
  intermediate::Arena& Memory() override { return arena_; }
  intermediate::SymbolMemory& Symbols() override { return symbolMemory_; }

 private:
  void Number(Instruction* instruction);

  // Declared first so that it outlives every table that points into it.
  intermediate::Arena arena_;
  intermediate::SymbolMemory symbolMemory_;
  // The unit's symbols in order of first insertion (listings and exports follow it), with the
  // name each was stored under and an open-addressing index from name to place: a unit holds
  // hundreds of thousands of names once inlined, and a node per name would dominate inserting.
  struct symbolSlot {
    std::uint32_t Hash = 0;
    // The place plus one; 0 for a free slot.
    std::uint32_t Place = 0;
  };
  // The slot of the name, or the free slot where it belongs.
  std::size_t symbolSlotOf(std::string_view name, std::uint32_t hash) const;
  // Insert, with the name's hash already taken.
  void insertHashed(const std::string& name, std::uint32_t hash, SymbolPtr&& symbol);
  // The same into an index that already has room for one more name.
  void placeHashed(const std::string& name, std::uint32_t hash, SymbolPtr&& symbol);
  // The symbol into the slot found for it: in place of the one held there, or appended under the
  // name the caller gives.
  void fillSlot(symbolSlot& slot, std::uint32_t hash, SymbolPtr&& symbol, std::string_view name);
  // Grows the index and the symbol list once for that many more names.
  void roomForNames(std::size_t names);
  // The appends' growth and their first append to another block (see AppendTemporaryAddress).
  Instruction* appendGrowing(Instruction* instruction);
  Instruction* appendToStream(Instruction* instruction);
  Instruction* appendInNewBlock(Operation operation, const Address* arg1, const Address* arg2, const Address* result,
                                std::int64_t tokenStreamIndex);
  void appendTemporarySlowly(std::int64_t blockId, const Address* address);
  void appendVariableSlowly(std::int64_t blockId, const Address* address);
  void appendLiteralSlowly(std::int64_t blockId, const Address* literal, const Address* label);
  // The block's list of temporaries, cached for the appends that follow.
  std::vector<const Address*>& temporaryList(std::int64_t blockId);
  // Rebuilds the index with the number of slots given (a power of two).
  void resizeSymbolIndex(std::size_t slots);
  // A symbol of the unit in one word (a unit keeps one per symbol), which also gives the name it
  // is stored under. A temporary (or variable) that AddTemporaries made is kept as its operand:
  // its name is the key, and its symbol memory gives its symbol (inlining adds such names by the
  // hundred thousand, which then take neither a shared pointer nor a key of their own). Any other
  // symbol is kept in the key store, with the name: the symbol, then the name's length (four
  // bytes) and its characters, which never move. The low bit tells the two apart.
  class symbolEntry {
   public:
    static symbolEntry Temporary(const Address* operand) { return symbolEntry(reinterpret_cast<std::uintptr_t>(operand)); }
    static symbolEntry Stored(char* node) { return symbolEntry(reinterpret_cast<std::uintptr_t>(node) | 1); }
    bool IsTemporary() const { return (bits_ & 1) == 0; }
    const Address* Operand() const { return reinterpret_cast<const Address*>(bits_); }
    // The stored symbol.
    SymbolPtr& Symbol() const { return *std::launder(reinterpret_cast<SymbolPtr*>(node())); }
    std::string_view Key() const {
      if (IsTemporary()) return Operand()->Name;
      std::uint32_t length;
      std::memcpy(&length, node() + sizeof(SymbolPtr), sizeof length);
      return {node() + sizeof(SymbolPtr) + sizeof length, length};
    }

   private:
    explicit symbolEntry(std::uintptr_t bits) : bits_(bits) {}
    char* node() const { return reinterpret_cast<char*>(bits_ & ~std::uintptr_t{1}); }
    std::uintptr_t bits_ = 0;
  };
  SymbolPtr symbolOf(symbolEntry entry) const {
    return entry.IsTemporary() ? SymbolMemory::SymbolOf(entry.Operand()) : entry.Symbol();
  }
  // The symbol with a copy of the name in the key store.
  symbolEntry storeSymbol(std::string_view name, SymbolPtr&& symbol);
  // A fresh chunk of the key store with room for at least that many characters.
  void nextKeyChunk(std::size_t atLeast);
  // The large tables live in arena blocks (see BlockAllocator).
  template <class T>
  using table = std::vector<T, arena_detail::BlockAllocator<T>>;
  struct keyChunkDeleter {
    std::size_t bytes = 0;
    void operator()(char* chunk) const { arena_detail::FreeBlock(chunk, bytes); }
  };
  std::vector<std::unique_ptr<char[], keyChunkDeleter>> keyChunks_;
  char* keyNext_ = nullptr;
  std::size_t keyLeft_ = 0;
  table<symbolEntry> Symbols_;
  table<symbolSlot> SymbolSlots_;
  std::vector<Instruction*> Instructions_;
  // How many instructions from the start of the stream were released. A stream replaced after a
  // release began is not counted, so nothing more is released then.
  std::size_t released_ = 0;
  bool releaseTracked_ = false;
  bool releaseStopped_ = false;
  UnitAddressTable Addresses_;
  // The lists of the block appended to last (map nodes never move, and no list is removed):
  // a pass adds the names of one block in runs.
  std::vector<const Address*>* lastTemporaries_ = nullptr;
  std::int64_t lastTemporaryBlock_ = 0;
  std::vector<const Address*>* lastVariables_ = nullptr;
  std::int64_t lastVariableBlock_ = 0;
  std::vector<LiteralElement>* lastLiterals_ = nullptr;
  std::int64_t lastLiteralBlock_ = 0;
  std::int64_t NextValueId_ = 0;
  std::optional<EnumNameTableMap> EnumNameTables_;
  std::optional<ConstantTableMap> ConstantTables_;
  std::optional<DataObjectMap> DataObjects_;
  std::vector<std::string> DuplicateDataObjects_;
  std::string InitializerLabel_;
  const SourceResolver* resolver_ = nullptr;
  std::int64_t activeSourceFile_ = 0;
  std::vector<InlineSite> InlineSites_;
};

}  // namespace quarvel::intermediate
