#include "quarvel/intermediate/symbol.h"

#include <cstddef>
#include <cstdint>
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

// Records of one type made in place, a fixed number per slab. A slab lives as long as any pointer
// into it (each shares the slab's one count) and then destroys what was made in it.
template <class T>
class slab {
 public:
  static constexpr std::size_t kCapacity = 512;
  // Left uninitialized: every record is constructed in place.
  slab() {}  // NOLINT: a defaulted constructor would zero the storage first
  slab(const slab&) = delete;
  slab& operator=(const slab&) = delete;
  ~slab() {
    for (std::size_t i = 0; i < made_; ++i) at(i)->~T();
  }
  bool Full() const { return made_ == kCapacity; }
  template <class... A>
  T* Make(A&&... args) {
    T* made = ::new (static_cast<void*>(storage_ + made_ * sizeof(T))) T(std::forward<A>(args)...);
    ++made_;
    return made;
  }

 private:
  T* at(std::size_t i) { return std::launder(reinterpret_cast<T*>(storage_ + i * sizeof(T))); }
  std::size_t made_ = 0;
  alignas(T) std::byte storage_[kCapacity * sizeof(T)];
};

using Record = ostel::symbols::symbol<std::shared_ptr<IntermediateCode>>;

}  // namespace

// The slabs being filled. A symbol shares its record's slab and its content shares the content's
// slab; records point to contents and never the other way, so no slab keeps itself alive.
struct SymbolMemory::blocks {
  std::shared_ptr<slab<Record>> records;
  std::shared_ptr<slab<IntermediateCode>> contents;
  // The content every temporary made here shares (made on first use): it carries nothing but the
  // kind, and temporaries are most of the names a unit gains.
  std::shared_ptr<IntermediateCode> temporaryContent;
};

SymbolMemory::SymbolMemory() : blocks_(std::make_shared<blocks>()) {}

SymbolPtr SymbolMemory::NewSymbol(const std::string& name, EntryKind kind, const TypeDescriptor* dataType) {
  // A variadic call's content holds symbols, which could make a slab hold itself: it stands alone.
  if (kind == EntryKind::VariadicCall) return intermediate::NewSymbol(name, kind, dataType);
  blocks& b = *blocks_;
  std::shared_ptr<IntermediateCode> content;
  if (kind == EntryKind::Temporary) {
    if (!b.temporaryContent) {
      b.temporaryContent = std::make_shared<IntermediateCode>();
      fillContent(b.temporaryContent.get(), kind);
    }
    content = b.temporaryContent;
  } else {
    if (!b.contents || b.contents->Full()) b.contents = std::make_shared<slab<IntermediateCode>>();
    IntermediateCode* made = b.contents->Make();
    fillContent(made, kind);
    content = std::shared_ptr<IntermediateCode>(b.contents, made);
  }
  if (!b.records || b.records->Full()) b.records = std::make_shared<slab<Record>>();
  Record* record = b.records->Make(std::string(name), kind, ostel::typesystem::OrUnknown(dataType),
                                   ostel::errors::Component::Intermediate, std::move(content));
  return SymbolPtr(b.records, record);
}

}  // namespace quarvel::intermediate
