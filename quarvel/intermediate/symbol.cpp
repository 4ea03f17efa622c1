#include "quarvel/intermediate/symbol.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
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

// A temporary (or a pass's plain local variable) of a SymbolMemory (88 bytes), which carries its
// operand: temporaries are most of the names a unit gains, none carries more than its name and type,
// and each comes with its table address. Its name is the operand's, and its kind the operand's
// variant tells. Its content is the one its block shares among its kind until one is set for it
// alone, and so is a key other than its name; both are then held outside the record.
class temporaryRecord final : public Symbol, private temporaryOperand {
 public:
  temporaryRecord(std::string_view name, const TypeDescriptor* type, Variant variant, const sharedPart* shared)
      : temporaryOperand{{std::string(name), type, {}, {}, 0, ParameterPassingMode::ByValue, variant}},
        held_(reinterpret_cast<std::uintptr_t>(shared)) {}
  temporaryRecord(const temporaryRecord&) = delete;
  temporaryRecord& operator=(const temporaryRecord&) = delete;
  ~temporaryRecord() override { delete owned_(); }

  // The record whose operand this is.
  static temporaryRecord* OfOperand(const Address* operand) {
    return static_cast<temporaryRecord*>(reinterpret_cast<temporaryOperand*>(const_cast<Address*>(operand)));
  }
  const Address* Operand() const { return &Operand_; }
  // The pointer that owns the record's block.
  const std::shared_ptr<temporaryBlock>& Block() const {
    const owned* own = owned_();
    return *(own ? own->shared : reinterpret_cast<const sharedPart*>(held_))->owner;
  }
  // The operand's type (the unknown type for none) until the symbol's is set apart from it: the
  // operand is shared and keeps its own.
  const TypeDescriptor* DataType() const override {
    const owned* own = owned_();
    return own && own->typed ? own->type : ostel::typesystem::OrUnknown(Operand_.DataType);
  }
  ostel::symbols::EntryKind EntryKind() const override {
    return Operand_.Variant == Variant::Variable ? ostel::symbols::EntryKind::Variable
                                                 : ostel::symbols::EntryKind::Temporary;
  }
  const std::string& Key() const override {
    const owned* own = owned_();
    return own && own->keyed ? own->key : Operand_.Name;
  }
  const std::string& Name() const override { return Operand_.Name; }
  void SetDataType(const TypeDescriptor* type) override {
    const TypeDescriptor* stored = DataType();
    ostel::symbols::ChangeDataType(Name(), stored, type);
    if (stored == DataType()) return;
    owned& own = held();
    own.type = stored;
    own.typed = true;
  }
  void SetKey(std::string key) override {
    if (key == Operand_.Name) {
      if (owned* own = owned_()) {
        own->key.clear();
        own->keyed = false;
      }
      return;
    }
    owned& own = held();
    own.key = std::move(key);
    own.keyed = true;
  }
  const std::shared_ptr<IntermediateCode>& Content() const override {
    const owned* own = owned_();
    if (!own) return reinterpret_cast<const sharedPart*>(held_)->content;
    return own->contented ? own->content : own->shared->content;
  }
  ostel::errors::Component Owner() const override { return ostel::errors::Component::Intermediate; }
  void SetContent(std::shared_ptr<IntermediateCode> content) override {
    owned& own = held();
    own.content = std::move(content);
    own.contented = true;
  }

 private:
  struct owned {
    const sharedPart* shared = nullptr;
    std::string key;
    bool keyed = false;
    std::shared_ptr<IntermediateCode> content;
    bool contented = false;
    const TypeDescriptor* type = nullptr;
    bool typed = false;
  };
  // What the record holds alone, when anything: the low bit of held_ tells.
  owned* owned_() const { return held_ & 1 ? reinterpret_cast<owned*>(held_ & ~std::uintptr_t{1}) : nullptr; }
  owned& held() {
    if (owned* own = owned_()) return *own;
    auto* own = new owned;
    own->shared = reinterpret_cast<const sharedPart*>(held_);
    held_ = reinterpret_cast<std::uintptr_t>(own) | 1;
    return *own;
  }

  // The block's shared part of the record's kind, or what the record holds alone with the low bit
  // set.
  std::uintptr_t held_;
};

// A slab of temporaries with what they share, which lives as long as the slab: the temporaries'
// content, and the plain variables' (none until a variable is made in the slab).
struct temporaryBlock {
  temporaryBlock(std::size_t capacity, std::shared_ptr<IntermediateCode> shared) : records(capacity) {
    temporaries.content = std::move(shared);
  }
  sharedPart temporaries;
  sharedPart variables;
  slab<temporaryRecord> records;
};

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

  // The next block of temporaries, as nextSlab sizes slabs.
  void nextTemporaries(std::size_t atLeast = 0) {
    constexpr std::size_t kFirst = 512;
    constexpr std::size_t kLargest = largestSlab<temporaryRecord>;
    if (!temporaryContent) {
      temporaryContent = std::make_shared<IntermediateCode>();
      fillContent(temporaryContent.get(), EntryKind::Temporary);
    }
    const std::size_t capacity =
        std::max(temporaries ? std::min(temporaries->records.Capacity() * 2, kLargest) : kFirst, atLeast);
    temporaries = std::make_shared<temporaryBlock>(capacity, temporaryContent);
    keptTemporaries.push_back(temporaries);
    temporaries->temporaries.owner = temporaries->variables.owner = &keptTemporaries.back();
  }
  // The content the variables of the block share, which the block takes on its first variable.
  const sharedPart* variablesOf(temporaryBlock& block) {
    if (!block.variables.content) {
      if (!variableContent) {
        variableContent = std::make_shared<IntermediateCode>();
        fillContent(variableContent.get(), EntryKind::Variable);
      }
      block.variables.content = variableContent;
    }
    return &block.variables;
  }
  // Makes the run's records in order, each with its operand into operands, and gives each record
  // with its owner to made.
  template <class Made>
  void makeRun(std::span<const AddedTemporary> run, const Address** operands, Made&& made) {
    for (std::size_t i = 0; i < run.size();) {
      if (!temporaries || temporaries->records.Full()) nextTemporaries();
      // The run's records that the block has room for, each sharing the block.
      const std::shared_ptr<temporaryBlock>& owner = temporaries;
      temporaryBlock& block = *owner;
      const std::size_t end = i + std::min(block.records.Room(), run.size() - i);
      for (; i < end; ++i) {
        const AddedTemporary& added = run[i];
        const bool variable = added.Kind == EntryKind::Variable;
        temporaryRecord* record =
            block.records.Make(added.Name, added.DataType, variable ? Variant::Variable : Variant::Temporary,
                               variable ? variablesOf(block) : &block.temporaries);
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
  if (!b.temporaries || b.temporaries->records.Room() < symbols) {
    b.nextTemporaries(std::min(symbols, largestSlab<temporaryRecord>));
  }
}

SymbolMemory::Temporary SymbolMemory::NewTemporary(std::string_view name, const TypeDescriptor* dataType) {
  blocks& b = *blocks_;
  if (!b.temporaries || b.temporaries->records.Full()) b.nextTemporaries();
  temporaryBlock& block = *b.temporaries;
  temporaryRecord* record = block.records.Make(name, dataType, Variant::Temporary, &block.temporaries);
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
