// The debug-information registry behind the reading interface of debugging.h: registration,
// de-duplication and lookup, nothing more. Every operation reports refusal by a false result.
// One registry belongs to one compilation unit and is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "holvet/cfg/name_table.h"
#include "holvet/debugging/debugging.h"
#include "ostel/support/blocks.h"
#include "ostel/support/text_hash.h"
#include "ostel/token/handler.h"
#include "ostel/typesystem/registry.h"

namespace holvet::debugging {

// Field name to the token index of the field's declaration.
using FieldIndices = std::map<std::string, std::int64_t>;
using TokenHandlerPtr = std::shared_ptr<const ostel::token::TokenHandler>;

class Registry final : public DebugInformation {
 public:
  Registry(TokenHandlerPtr tokenHandler, DebugStringTable table);

  void ActivateFunctionFile(const std::string& functionName) override;
  std::int64_t ActiveFile() const override;
  bool AppendConstant(const std::string& functionName, const std::string& functionNameSource, const std::string& name,
                      const std::string& nameSource, const std::string& literalDataLabel,
                      const TypeDescriptor* dataType, quarvel::intermediate::Value value, std::int64_t tokenIndex);
  bool AppendFunction(const std::string& name, const std::string& nameSource, const TypeDescriptor* dataType,
                      bool globalSymbol, bool entryPoint, std::int64_t tokenIndex, std::int64_t fileIdentifier);
  bool AppendParameter(const std::string& functionName, const std::string& functionNameSource,
                       const std::string& name, const std::string& nameSource, const TypeDescriptor* dataType,
                       ParameterPassingMode passingMode, std::int64_t tokenIndex);
  bool AppendVariable(const std::string& functionName, const std::string& functionNameSource, const std::string& name,
                      const std::string& nameSource, const TypeDescriptor* dataType, bool returnVariable,
                      std::int64_t tokenIndex);
  std::pair<std::int64_t, bool> FunctionTokenStreamIndex(const std::string& functionName) const override;
  // A copy of the record whose lists share the registry's descriptions.
  DebugStringTable GetDebugStringTable() const override;
  const DebugStringTable* LiveDebugStringTable() const override { return &table_; }
  SourceCodeContext GetSourceCodeContext(std::int64_t tokenIndex) const override;
  bool LendSourceCodeContext(std::int64_t tokenIndex, SourceCodeLine& context) const override;
  SourceCodePosition GetSourceCodePosition(std::int64_t tokenIndex) const override;
  SourceCodePosition GetSourceCodePositionIn(std::int64_t fileIdentifier, std::int64_t tokenIndex) const override;
  // Registers the built-in "int64", the type of array bounds.
  void RegisterArrayBoundIndexType(const ostel::typesystem::TypeRegistry& types);
  bool RegisterArrayType(const TypeDescriptor* type, std::int64_t tokenIndex);
  bool RegisterBitrecordType(const TypeDescriptor* type, std::int64_t tokenIndex, const FieldIndices& fields);
  bool RegisterDataType(const TypeDescriptor* type);
  bool RegisterEnumType(const TypeDescriptor* type, std::int64_t tokenIndex);
  bool RegisterFileType(const TypeDescriptor* type, std::int64_t tokenIndex);
  bool RegisterSetType(const TypeDescriptor* type, std::int64_t tokenIndex);
  // The string's field types (and the pointee of a pointer field) come before the string
  // structure; the result is that of registering the structure. False when the registry holds
  // no string structure.
  bool RegisterStringType(const ostel::typesystem::TypeRegistry& types);
  bool RegisterStructureType(const TypeDescriptor* type, std::int64_t tokenIndex, const FieldIndices& fields);
  bool RegisterSubrangeType(const TypeDescriptor* type, std::int64_t tokenIndex);
  bool RegisterSupplementFile(std::int64_t identifier, const std::string& name, TokenHandlerPtr tokenHandler);
  // Rewrites the file identifiers of the functions; the supplement files are left alone.
  void RemapSupplementFileIdentifiers(const std::map<std::int64_t, std::int64_t>& identifiers);
  void ResetActiveFile() override;
  bool UpdateParameter(const std::string& name, const std::string& baseRegister, std::int64_t offset);
  bool UpdateParameterRegister(const std::string& name, const std::string& reg);
  bool UpdateVariable(const std::string& name, const std::string& baseRegister, std::int64_t offset);
  bool UpdateVariableAbsolute(const std::string& name, std::uint64_t address);
  bool UpdateVariableRegister(const std::string& name, const std::string& reg);

  // Read access to the live table.
  const DebugStringTable& Table() const { return table_; }

 private:
  // The texts the descriptions of declarations view instead of holding: their source names, their
  // function's names (a function's declarations come together and view one copy) and the registers
  // of their locations (a few dozen for a whole unit, each kept once). Held in each description as
  // strings, these would be over a third of a large unit's descriptions, their destructors would
  // read them again, and every location update would copy its register. The blocks of
  // declarations keep the store alive as long as any of their descriptions.
  using KeptTexts = ostel::token::TextStore;
  using KeptTextsPtr = std::shared_ptr<const KeptTexts>;

  // Descriptions are made in blocks that their shared pointers keep alive together: one
  // allocation per block instead of one per description. A block lives as long as any of its
  // descriptions, in the registry or in a copy of its table. The constants, parameters and
  // variables take their descriptions from the same blocks, in runs of a few dozen, so that they
  // fill one sequence of blocks: the blocks double up to a few hundred kilobytes and then come as
  // two huge pages, which a unit's hundred thousand descriptions take rather than faulting in page
  // by page (and which its scattered location updates need: every small page would take its own
  // entry in the address cache), while the last huge page touched, the only one partly filled, is
  // one for all three kinds and not one per kind. The functions have blocks of their own: a
  // function holds its declarations, and a block holding both would keep itself alive. A
  // description is built in place when it is handed out, so a block's storage is written once, by
  // the registration that fills it.
  class DescriptionBlocks {
   public:
    // Every block keeps `texts`, which the descriptions in it may view.
    explicit DescriptionBlocks(KeptTextsPtr texts = nullptr) : texts_(std::move(texts)) {}
    // A run of descriptions of one kind in a block, and how to destroy the ones made in it.
    struct Run {
      void* first;
      std::size_t used;
      void (*destroy)(void* first, std::size_t used);
    };
    struct Block {
      Block(std::size_t size, KeptTextsPtr texts);
      Block(const Block&) = delete;
      Block& operator=(const Block&) = delete;
      ~Block();
      std::size_t bytes;
      std::size_t taken = 0;
      std::byte* storage;
      std::vector<Run> runs;
      KeptTextsPtr texts;
    };
    struct Taken {
      std::shared_ptr<Block> block;
      std::size_t run;
      std::size_t room;
    };
    // A new run with room for between one and `wanted` descriptions of that size and alignment.
    Taken Take(std::size_t size, std::size_t alignment, std::size_t wanted, void (*destroy)(void*, std::size_t));

   private:
    KeptTextsPtr texts_;
    std::shared_ptr<Block> block_;
  };
  // A pool also numbers its descriptions: a description's number is its run (in the order the runs
  // were taken) and its place in the run, so that a name index can hold four bytes per name instead
  // of a pointer and find the description through the list of runs, which stays small.
  template <class Description>
  class DescriptionPool {
   public:
    // Builds the description with make(storage), which constructs it there and returns it; its
    // number goes to `number` when asked for.
    template <class Build>
    std::shared_ptr<Description> Make(DescriptionBlocks& blocks, Build&& make, std::uint32_t* number = nullptr) {
      if (room_ == 0) {
        runSize_ = runSize_ == 0 ? 8 : std::min(runSize_ * 2, kLargestRun);
        DescriptionBlocks::Taken taken = blocks.Take(sizeof(Description), alignof(Description), runSize_, &destroy);
        block_ = std::move(taken.block);
        run_ = taken.run;
        room_ = taken.room;
        runs_.push_back(static_cast<Description*>(block_->runs[run_].first));
      }
      DescriptionBlocks::Run& run = block_->runs[run_];
      if (number) *number = static_cast<std::uint32_t>((runs_.size() - 1) << kRunBits | run.used);
      Description* made = make(static_cast<void*>(static_cast<Description*>(run.first) + run.used));
      ++run.used;
      --room_;
      return std::shared_ptr<Description>(block_, made);
    }
    Description* At(std::uint32_t number) const {
      return runs_[number >> kRunBits] + (number & (kLargestRun - 1));
    }

   private:
    static constexpr unsigned kRunBits = 7;
    static constexpr std::size_t kLargestRun = std::size_t{1} << kRunBits;
    static void destroy(void* first, std::size_t used) { std::destroy_n(static_cast<Description*>(first), used); }
    std::shared_ptr<DescriptionBlocks::Block> block_;
    std::size_t run_ = 0;
    std::size_t room_ = 0;
    std::size_t runSize_ = 0;
    // The first description of each run.
    std::vector<Description*> runs_;
  };

  // The first description of each name of one kind (the one the location updates find), by open
  // addressing: a unit declares hundreds of thousands of names, and the updates come in no
  // order, so a lookup should touch one slot and the description it leads to. The slot keeps the
  // name's hash (which places it, so growing reads no description) and the description's number
  // in its pool: eight bytes, and the table is filled up to four fifths, so that the slots of a
  // large unit take a fraction of the room of its descriptions and stay in the cache. The function
  // of each description is kept by number, for the rare name that several functions hold; the
  // further functions are kept aside.
  //
  // Declarations arrive function by function, and a function may hold a name only once. While a
  // function's declarations come in one run, a small table of that run's names answers the
  // question, and the names wait to be entered in the large table until it is next read (the
  // first location update) or the function comes back after another. They are then entered
  // together, in the order they came, so the first description still wins, and the slots they
  // land in are fetched several names ahead instead of one cache miss after another.
  template <class Description, std::string Description::*Name>
  class NameIndex {
   public:
    explicit NameIndex(const DescriptionPool<Description>& pool) : pool_(pool) {}
    // What Admit found, for the Bind that follows it.
    struct Ticket {
      enum Kind : std::uint8_t { kHeld, kNewSlot, kWaiting } kind = kHeld;
      std::uint32_t hash = 0;
      std::size_t slot = 0;
    };
    // Whether the function may take the name: false when it already holds it.
    bool Admit(const std::string& name, std::uint32_t function, Ticket& ticket);
    // Enters the admitted name's description, by its number (the Ticket of the Admit just before).
    void Bind(const Ticket& ticket, std::uint32_t description, std::uint32_t function);
    Description* Find(const std::string& name);

   private:
    struct Slot {
      std::uint32_t hash = 0;
      // The first description's number + 1; 0 is a free slot.
      std::uint32_t first = 0;
    };
    // Its function is the description's, in functionOf_.
    struct Waiting {
      std::uint32_t description;
      std::uint32_t hash;
    };
    static constexpr std::uint32_t kNoFunction = static_cast<std::uint32_t>(-1);
    static constexpr std::size_t kRunSlots = 64;
    static std::uint32_t hashOf(const std::string& name) {
      return static_cast<std::uint32_t>(ostel::support::HashText(name));
    }
    const std::string& nameOf(std::uint32_t description) const { return pool_.At(description)->*Name; }
    bool admitNow(const std::string& name, std::uint32_t hash, std::uint32_t function, Ticket& ticket);
    bool heldByRun(const std::string& name, std::uint32_t hash) const;
    void enterInRun(std::uint32_t hash, std::size_t waiting);
    void startRun(std::uint32_t function);
    // Enters every waiting name in the large table.
    void settle();
    void reserve(std::size_t names);
    void insert(const Waiting& w);

    const DescriptionPool<Description>& pool_;
    std::vector<Slot, ostel::support::BlockAllocator<Slot>> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    // The function of each description entered, by number.
    std::vector<std::uint32_t> functionOf_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> otherFunctions_;
    // Names admitted and not yet in slots_, in the order they came.
    std::vector<Waiting> waiting_;
    // The function of the current run and its names (1 + the place in waiting_; 0 is free).
    std::uint32_t runFunction_ = kNoFunction;
    std::size_t runNames_ = 0;
    std::vector<std::uint32_t> run_;
    // The functions that have had a run: they must be checked against the large table.
    std::vector<bool> hadRun_;
  };
  // The function's index, or none; the pointer is valid until the next call.
  const std::size_t* function(const std::string& name);
  // The kept texts of a declaration's function names; a source name of the same text as the
  // linkage name shares its copy.
  std::pair<std::string_view, std::string_view> functionTexts(const std::string& name, const std::string& source);
  void keepFunctionTexts(const std::string& name, const std::string& source);
  const ostel::token::TokenHandler* handlerOf(std::int64_t fileIdentifier) const;
  const TypeDescriptor* canonical(const TypeDescriptor* type);
  bool registerType(const TypeDescriptor* type, std::int64_t tokenIndex, const FieldIndices* fields);
  bool indexed(const std::string& text) const { return dataTypeIndex_.count(text) != 0; }
  void append(const TypeDescriptor* type, std::string text);

  TokenHandlerPtr tokenHandler_;
  DebugStringTable table_;
  std::unordered_map<std::int64_t, TokenHandlerPtr> supplementHandlers_;
  std::int64_t activeFile_ = 0;
  // The handler of the active file: a position is lent for every instruction of a function, and
  // a supplement's handler would otherwise be looked up for each.
  const ostel::token::TokenHandler* activeHandler_ = nullptr;
  // Function names to their places in the table's list (ids are places: a name is entered once).
  holvet::cfg::NameTable functionIndex_;
  // The last function found by name: declarations arrive function by function.
  std::string lastFunctionName_;
  std::size_t lastFunction_ = 0;
  bool lastFunctionValid_ = false;
  std::unordered_map<std::string, std::size_t> dataTypeIndex_;
  // Descriptors already made canonical, so a declaration's type text is made once per descriptor.
  std::unordered_map<const TypeDescriptor*, const TypeDescriptor*> canonicalOf_;
  // The last descriptor made canonical: declarations of one type tend to follow each other.
  const TypeDescriptor* lastCanonicalIn_ = nullptr;
  const TypeDescriptor* lastCanonicalOut_ = nullptr;
  std::shared_ptr<KeptTexts> texts_ = std::make_shared<KeptTexts>();
  // The texts kept last for the declarations' function names and for the updates' registers.
  std::string_view keptFunctionName_;
  std::string_view keptFunctionNameSource_;
  std::string_view keptRegister_;
  // The register's kept text; the usual one is the last.
  std::string_view keptRegister(std::string_view text);
  DescriptionBlocks functionBlocks_;
  DescriptionBlocks declarationBlocks_{texts_};
  DescriptionPool<FunctionDescription> functionPool_;
  DescriptionPool<ConstantDescription> constantPool_;
  DescriptionPool<ParameterDescription> parameterPool_;
  DescriptionPool<VariableDescription> variablePool_;
  NameIndex<ConstantDescription, &ConstantDescription::ConstantName> constantNames_{constantPool_};
  NameIndex<ParameterDescription, &ParameterDescription::ParameterName> parameterNames_{parameterPool_};
  NameIndex<VariableDescription, &VariableDescription::VariableName> variableNames_{variablePool_};
};

using RegistryPtr = std::shared_ptr<Registry>;

// A registry over the main file's token handler and a table with these header fields and empty
// lists.
RegistryPtr NewDebugInformation(TokenHandlerPtr tokenHandler, std::string compilationUnit,
                                std::string compilationDirectory, std::string producer, std::string stringName,
                                bool optimized);

}  // namespace holvet::debugging
