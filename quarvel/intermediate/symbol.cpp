#include "quarvel/intermediate/symbol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarvel/intermediate/failures.h"

namespace quarvel::intermediate {

intermediate::AbstractSyntax NewEmptyAbstractSyntax() { return {}; }
ConstantSymbol NewEmptyConstantSymbol() { return {}; }
FunctionSymbol NewEmptyFunctionSymbol() { return {}; }
ParameterSymbol NewEmptyParameterSymbol() { return {}; }
VariableSymbol NewEmptyVariableSymbol() { return {}; }
VariadicCallSymbol NewEmptyVariadicCallSymbol() { return {}; }

namespace {

// The content's parts of the kind; a kind outside the table raises 10008.
void fillContent(IntermediateCode* content, EntryKind kind) {
  switch (kind) {
    case EntryKind::Temporary:
      content->Temporary = TemporarySymbol{};
      break;
    case EntryKind::Constant:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      content->Constant = NewEmptyConstantSymbol();
      break;
    case EntryKind::Variable:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      content->Variable = NewEmptyVariableSymbol();
      break;
    case EntryKind::Signature:
    case EntryKind::Function:
    case EntryKind::Procedure:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      content->Function = NewEmptyFunctionSymbol();
      break;
    case EntryKind::Parameter:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      content->Parameter = NewEmptyParameterSymbol();
      break;
    case EntryKind::DataType:
      content->AbstractSyntax = NewEmptyAbstractSyntax();
      break;
    case EntryKind::VariadicCall:
      content->VariadicCall = NewEmptyVariadicCallSymbol();
      break;
    default: {
      // A kind without a name is shown by its number so that the message still says which.
      std::string shown = String(kind);
      if (shown.empty()) shown = std::to_string(static_cast<std::int32_t>(kind));
      RaiseIntermediateFailure(kUnrecognizedEntryKind, shown);
    }
  }
}

}  // namespace

SymbolPtr NewSymbol(const std::string& name, EntryKind kind, const TypeDescriptor* dataType) {
  auto content = std::make_shared<IntermediateCode>();
  fillContent(content.get(), kind);
  return ostel::symbols::NewSymbol(name, kind, dataType, ostel::errors::Component::Intermediate, std::move(content));
}

namespace {

// Records of one type made in place in one arena block per slab. A slab lives as long as any
// pointer into it (each shares the slab's one count) and then destroys what was made in it.
template <class T>
class slab {
 public:
  explicit slab(std::size_t capacity)
      : capacity_(capacity), storage_(static_cast<std::byte*>(arena_detail::AllocateBlock(capacity * sizeof(T)))) {}
  slab(const slab&) = delete;
  slab& operator=(const slab&) = delete;
  ~slab() {
    for (std::size_t i = 0; i < made_; ++i) at(i)->~T();
    arena_detail::FreeBlock(storage_, capacity_ * sizeof(T));
  }
  bool Full() const { return made_ == capacity_; }
  std::size_t Room() const { return capacity_ - made_; }
  std::size_t Capacity() const { return capacity_; }
  template <class... A>
  T* Make(A&&... args) {
    T* made = ::new (static_cast<void*>(storage_ + made_ * sizeof(T))) T(std::forward<A>(args)...);
    ++made_;
    return made;
  }

 private:
  T* at(std::size_t i) { return std::launder(reinterpret_cast<T*>(storage_ + i * sizeof(T))); }
  std::size_t made_ = 0;
  std::size_t capacity_;
  std::byte* storage_;
};

// The next slab after one of the capacity given (none: the first): slabs double up to the arena's
// largest blocks, so a unit that gains few names stays small and one that gains many is laid out in
// large blocks, offered for huge pages.
template <class T>
constexpr std::size_t largestSlab = arena_detail::kLargestBlockBytes / sizeof(T);

template <class T>
std::shared_ptr<slab<T>> nextSlab(const std::shared_ptr<slab<T>>& last, std::size_t atLeast = 0) {
  constexpr std::size_t kFirst = 512;
  return std::make_shared<slab<T>>(
      std::max(last ? std::min(last->Capacity() * 2, largestSlab<T>) : kFirst, atLeast));
}

using Record = ostel::symbols::symbol<std::shared_ptr<IntermediateCode>>;

struct temporaryBlock;

// What the temporaries (or the plain variables) of one block share: their content, and the
// pointer that owns the block, through which a record's symbol is had from its operand alone.
struct sharedPart {
  std::shared_ptr<IntermediateCode> content;
  const std::shared_ptr<temporaryBlock>* owner = nullptr;
};

// The operand of a temporary's record, as a base of its own, so that the record is had back from
// the operand: a table may keep a temporary by its operand.
struct temporaryOperand {
  Address Operand_;
};

// What a temporary's record holds alone once a content, a key or a type is set for it apart from
// its block's.
struct temporaryOwned {
  std::string key;
  bool keyed = false;
  std::shared_ptr<IntermediateCode> content;
  bool contented = false;
  const TypeDescriptor* type = nullptr;
  bool typed = false;
};

// Temporaries are made in pages of 64 KB aligned to their size, each beginning with the block it
// belongs to: a record finds its block from its own address, so it carries nothing but its operand.
constexpr std::size_t kTemporaryPageBytes = std::size_t{64} << 10;
struct temporaryPage {
  temporaryBlock* block;
};

// A temporary (or a pass's plain local variable) of a SymbolMemory (72 bytes), which carries its
// operand: temporaries are most of the names a unit gains, none carries more than its name and type,
// and each comes with its table address. Its name is the operand's, and its kind the operand's
// variant tells. Its content is the one its block shares among its kind until one is set for it
// alone, and so is a key other than its name; both are then held by the block.
class temporaryRecord final : public Symbol, private temporaryOperand {
 public:
  temporaryRecord(std::string_view name, const TypeDescriptor* type, Variant variant)
      : temporaryOperand{{std::string(name), type, {}, {}, 0, variant}} {}
  temporaryRecord(const temporaryRecord&) = delete;
  temporaryRecord& operator=(const temporaryRecord&) = delete;

  // The record whose operand this is.
  static temporaryRecord* OfOperand(const Address* operand) {
    return static_cast<temporaryRecord*>(reinterpret_cast<temporaryOperand*>(const_cast<Address*>(operand)));
  }
  const Address* Operand() const { return &Operand_; }
  // The block the record was made in, and the pointer that owns it.
  temporaryBlock& Home() const {
    const auto page = reinterpret_cast<std::uintptr_t>(this) & ~(std::uintptr_t{kTemporaryPageBytes} - 1);
    return *reinterpret_cast<const temporaryPage*>(page)->block;
  }
  const std::shared_ptr<temporaryBlock>& Block() const;
  // The operand's type (the unknown type for none) until the symbol's is set apart from it: the
  // operand is shared and keeps its own.
  const TypeDescriptor* DataType() const override {
    const temporaryOwned* own = owned();
    return own && own->typed ? own->type : ostel::typesystem::OrUnknown(Operand_.DataType);
  }
  ostel::symbols::EntryKind EntryKind() const override {
    return Operand_.Variant == Variant::Variable ? ostel::symbols::EntryKind::Variable
                                                 : ostel::symbols::EntryKind::Temporary;
  }
  const std::string& Key() const override {
    const temporaryOwned* own = owned();
    return own && own->keyed ? own->key : Operand_.Name;
  }
  const std::string& Name() const override { return Operand_.Name; }
  void SetDataType(const TypeDescriptor* type) override {
    const TypeDescriptor* stored = DataType();
    ostel::symbols::ChangeDataType(Name(), stored, type);
    if (stored == DataType()) return;
    temporaryOwned& own = held();
    own.type = stored;
    own.typed = true;
  }
  void SetKey(std::string key) override {
    if (key == Operand_.Name) {
      if (temporaryOwned* own = owned()) {
        own->key.clear();
        own->keyed = false;
      }
      return;
    }
    temporaryOwned& own = held();
    own.key = std::move(key);
    own.keyed = true;
  }
  const std::shared_ptr<IntermediateCode>& Content() const override;
  ostel::errors::Component Owner() const override { return ostel::errors::Component::Intermediate; }
  void SetContent(std::shared_ptr<IntermediateCode> content) override {
    temporaryOwned& own = held();
    own.content = std::move(content);
    own.contented = true;
  }

 private:
  // What the record holds alone, if anything.
  temporaryOwned* owned() const;
  temporaryOwned& held();
};

// A slab of temporaries in pages, with what they share, which lives as long as the slab: the
// temporaries' content, the plain variables' (none until a variable is made in the slab), and the
// parts its records hold alone, which few ever do.
struct temporaryBlock {
  static constexpr std::size_t kPerPage = (kTemporaryPageBytes - sizeof(temporaryPage)) / sizeof(temporaryRecord);

  temporaryBlock(std::size_t pages, std::shared_ptr<IntermediateCode> shared)
      : pages_(pages), storage_(allocate(pages * kTemporaryPageBytes)) {
    temporaries.content = std::move(shared);
    ::new (static_cast<void*>(storage_)) temporaryPage{this};
  }
  temporaryBlock(const temporaryBlock&) = delete;
  temporaryBlock& operator=(const temporaryBlock&) = delete;
  ~temporaryBlock() {
    for (std::size_t i = 0; i < made_; ++i) std::launder(reinterpret_cast<temporaryRecord*>(place(i)))->~temporaryRecord();
    release(storage_, pages_ * kTemporaryPageBytes);
  }
  // The pages a block of at least that many records takes.
  static std::size_t PagesFor(std::size_t records) { return std::max<std::size_t>((records + kPerPage - 1) / kPerPage, 1); }
  bool Full() const { return made_ == Capacity(); }
  std::size_t Room() const { return Capacity() - made_; }
  std::size_t Capacity() const { return pages_ * kPerPage; }
  std::size_t Pages() const { return pages_; }
  temporaryRecord* Make(std::string_view name, const TypeDescriptor* type, Variant variant) {
    if (pageLeft_ == 0) {
      // On to the next page, whose header is written as it is begun: a page never filled is never
      // touched.
      const auto page = (reinterpret_cast<std::uintptr_t>(next_) + kTemporaryPageBytes - 1) & ~(kTemporaryPageBytes - 1);
      ::new (reinterpret_cast<void*>(page)) temporaryPage{this};
      next_ = reinterpret_cast<std::byte*>(page) + sizeof(temporaryPage);
      pageLeft_ = kPerPage;
    }
    auto* made = ::new (static_cast<void*>(next_)) temporaryRecord(name, type, variant);
    next_ += sizeof(temporaryRecord);
    --pageLeft_;
    ++made_;
    return made;
  }

  sharedPart temporaries;
  sharedPart variables;
  std::unordered_map<const temporaryRecord*, std::unique_ptr<temporaryOwned>> owned;

 private:
  std::byte* place(std::size_t i) const {
    return storage_ + (i / kPerPage) * kTemporaryPageBytes + sizeof(temporaryPage) + (i % kPerPage) * sizeof(temporaryRecord);
  }
  // A block of a huge page or more is aligned to one, and so to a page; a smaller one is asked for
  // with the page's alignment.
  static std::byte* allocate(std::size_t bytes) {
    if (bytes >= ostel::support::kHugePageBytes) return static_cast<std::byte*>(arena_detail::AllocateBlock(bytes));
    return static_cast<std::byte*>(::operator new(bytes, std::align_val_t{kTemporaryPageBytes}));
  }
  static void release(std::byte* storage, std::size_t bytes) {
    if (bytes >= ostel::support::kHugePageBytes) {
      arena_detail::FreeBlock(storage, bytes);
    } else {
      ::operator delete(storage, bytes, std::align_val_t{kTemporaryPageBytes});
    }
  }
  std::size_t made_ = 0;
  std::size_t pages_;
  std::byte* storage_;
  // Where the next record goes, and how many more its page holds.
  std::byte* next_ = storage_ + sizeof(temporaryPage);
  std::size_t pageLeft_ = kPerPage;
};
static_assert(ostel::support::kHugePageBytes % kTemporaryPageBytes == 0);
static_assert(sizeof(temporaryRecord) == 72, "a unit gains temporaries by the hundred thousand");

const std::shared_ptr<temporaryBlock>& temporaryRecord::Block() const { return *Home().temporaries.owner; }

const std::shared_ptr<IntermediateCode>& temporaryRecord::Content() const {
  if (const temporaryOwned* own = owned(); own && own->contented) return own->content;
  const temporaryBlock& block = Home();
  return (Operand_.Variant == Variant::Variable ? block.variables : block.temporaries).content;
}

temporaryOwned* temporaryRecord::owned() const {
  const temporaryBlock& block = Home();
  if (block.owned.empty()) return nullptr;
  auto found = block.owned.find(this);
  return found == block.owned.end() ? nullptr : found->second.get();
}

temporaryOwned& temporaryRecord::held() {
  std::unique_ptr<temporaryOwned>& own = Home().owned[this];
  if (!own) own = std::make_unique<temporaryOwned>();
  return *own;
}

}  // namespace

// The slabs being filled. A symbol shares its record's slab and its content shares the content's
// slab; records point to contents and never the other way, so no slab keeps itself alive.
struct SymbolMemory::blocks {
  std::shared_ptr<slab<Record>> records;
  std::shared_ptr<slab<IntermediateCode>> contents;
  // The content every temporary made here shares (made on first use): it carries nothing but the
  // kind, and temporaries are most of the names a unit gains.
  std::shared_ptr<IntermediateCode> temporaryContent;
  // The same for the plain variables made with the temporaries: their empty parts.
  std::shared_ptr<IntermediateCode> variableContent;
  std::shared_ptr<temporaryBlock> temporaries;
  // Every block of temporaries made here, kept as long as the memory: their operands serve as the
  // unit's table addresses, which live as long as the unit. The pointers never move, since each
  // block's records reach theirs.
  std::deque<std::shared_ptr<temporaryBlock>> keptTemporaries;

  // The next block of temporaries, as nextSlab sizes slabs: one page, then twice the last, up to the
  // arena's largest blocks, or at least room for that many records.
  void nextTemporaries(std::size_t atLeast = 0) {
    constexpr std::size_t kLargest = arena_detail::kLargestBlockBytes / kTemporaryPageBytes;
    if (!temporaryContent) {
      temporaryContent = std::make_shared<IntermediateCode>();
      fillContent(temporaryContent.get(), EntryKind::Temporary);
    }
    const std::size_t pages =
        std::max(temporaries ? std::min(temporaries->Pages() * 2, kLargest) : 1, temporaryBlock::PagesFor(atLeast));
    temporaries = std::make_shared<temporaryBlock>(pages, temporaryContent);
    keptTemporaries.push_back(temporaries);
    temporaries->temporaries.owner = temporaries->variables.owner = &keptTemporaries.back();
  }
  // The content the variables of the block share, which the block takes on its first variable.
  void shareVariables(temporaryBlock& block) {
    if (!block.variables.content) {
      if (!variableContent) {
        variableContent = std::make_shared<IntermediateCode>();
        fillContent(variableContent.get(), EntryKind::Variable);
      }
      block.variables.content = variableContent;
    }
  }
  // Makes the run's records in order, each with its operand into operands, and gives each record
  // with its owner to made.
  template <class Made>
  void makeRun(std::span<const AddedTemporary> run, const Address** operands, Made&& made) {
    for (std::size_t i = 0; i < run.size();) {
      if (!temporaries || temporaries->Full()) nextTemporaries();
      // The run's records that the block has room for, each sharing the block.
      const std::shared_ptr<temporaryBlock>& owner = temporaries;
      temporaryBlock& block = *owner;
      const std::size_t end = i + std::min(block.Room(), run.size() - i);
      for (; i < end; ++i) {
        const AddedTemporary& added = run[i];
        const bool variable = added.Kind == EntryKind::Variable;
        if (variable) shareVariables(block);
        temporaryRecord* record =
            block.Make(added.Name, added.DataType, variable ? Variant::Variable : Variant::Temporary);
        operands[i] = record->Operand();
        made(i, owner, record);
      }
    }
  }
};

SymbolMemory::SymbolMemory() : blocks_(std::make_shared<blocks>()) {}

void SymbolMemory::Reserve(std::size_t symbols) {
  blocks& b = *blocks_;
  if (symbols == 0) return;
  // Either kind may take them all (untouched room costs address space only), up to the largest
  // slabs: beyond those a unit's symbols take more slabs rather than one ever larger block.
  if (!b.records || b.records->Room() < symbols) {
    b.records = nextSlab(b.records, std::min(symbols, largestSlab<Record>));
  }
  if (!b.temporaries || b.temporaries->Room() < symbols) {
    b.nextTemporaries(std::min(symbols, temporaryBlock::kPerPage * (arena_detail::kLargestBlockBytes / kTemporaryPageBytes)));
  }
}

SymbolMemory::Temporary SymbolMemory::NewTemporary(std::string_view name, const TypeDescriptor* dataType) {
  blocks& b = *blocks_;
  if (!b.temporaries || b.temporaries->Full()) b.nextTemporaries();
  temporaryRecord* record = b.temporaries->Make(name, dataType, Variant::Temporary);
  return {SymbolPtr(b.temporaries, record), record->Operand()};
}

void SymbolMemory::NewTemporaries(std::span<const AddedTemporary> temporaries, SymbolPtr* symbols,
                                  const Address** operands) {
  blocks_->makeRun(temporaries, operands,
                   [symbols](std::size_t i, const std::shared_ptr<temporaryBlock>& owner, temporaryRecord* record) {
                     symbols[i] = SymbolPtr(owner, record);
                   });
}

void SymbolMemory::NewTemporaryOperands(std::span<const AddedTemporary> temporaries, const Address** operands) {
  blocks_->makeRun(temporaries, operands, [](std::size_t, const std::shared_ptr<temporaryBlock>&, temporaryRecord*) {});
}

SymbolPtr SymbolMemory::SymbolOf(const Address* operand) {
  temporaryRecord* record = temporaryRecord::OfOperand(operand);
  return SymbolPtr(record->Block(), record);
}

SymbolPtr SymbolMemory::NewSymbol(const std::string& name, EntryKind kind, const TypeDescriptor* dataType) {
  // A variadic call's content holds symbols, which could make a slab hold itself: it stands alone.
  if (kind == EntryKind::VariadicCall) return intermediate::NewSymbol(name, kind, dataType);
  blocks& b = *blocks_;
  if (kind == EntryKind::Temporary) return NewTemporary(name, dataType).Symbol;
  if (!b.contents || b.contents->Full()) b.contents = nextSlab(b.contents);
  IntermediateCode* made = b.contents->Make();
  fillContent(made, kind);
  std::shared_ptr<IntermediateCode> content(b.contents, made);
  if (!b.records || b.records->Full()) b.records = nextSlab(b.records);
  Record* record = b.records->Make(std::string(name), kind, ostel::typesystem::OrUnknown(dataType),
                                   ostel::errors::Component::Intermediate, std::move(content));
  return SymbolPtr(b.records, record);
}

}  // namespace quarvel::intermediate
