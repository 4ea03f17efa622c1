#include "quarvel/intermediate/symbol.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Bump allocation from blocks of doubling size; nothing is given back before the blocks go.
struct SymbolMemory::blocks {
  std::vector<std::unique_ptr<std::byte[]>> all;
  std::byte* next = nullptr;
  std::size_t left = 0;
  std::size_t size = 4096;

  void* Take(std::size_t bytes, std::size_t alignment) {
    auto misalignment = reinterpret_cast<std::uintptr_t>(next) % alignment;
    std::size_t skip = misalignment == 0 ? 0 : alignment - misalignment;
    if (next == nullptr || skip + bytes > left) {
      while (size < bytes + alignment) size *= 2;
      // Left uninitialized: every object is constructed in place.
      all.push_back(std::unique_ptr<std::byte[]>(new std::byte[size]));
      next = all.back().get();
      left = size;
      if (size < (std::size_t{1} << 20)) size *= 2;
      misalignment = reinterpret_cast<std::uintptr_t>(next) % alignment;
      skip = misalignment == 0 ? 0 : alignment - misalignment;
    }
    void* taken = next + skip;
    next += skip + bytes;
    left -= skip + bytes;
    return taken;
  }
};

namespace {

// Every control block holds one, so the blocks outlive the last symbol made in them.
template <class T>
struct blockAllocator {
  using value_type = T;
  std::shared_ptr<SymbolMemory::blocks> blocks;

  explicit blockAllocator(std::shared_ptr<SymbolMemory::blocks> b) : blocks(std::move(b)) {}
  template <class U>
  blockAllocator(const blockAllocator<U>& other) : blocks(other.blocks) {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(blocks->Take(n * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) noexcept {}
  template <class U>
  friend bool operator==(const blockAllocator& a, const blockAllocator<U>& b) {
    return a.blocks == b.blocks;
  }
};

}  // namespace

SymbolMemory::SymbolMemory() : blocks_(std::make_shared<blocks>()) {}

SymbolPtr SymbolMemory::NewSymbol(const std::string& name, EntryKind kind, const TypeDescriptor* dataType) {
  using Record = ostel::symbols::symbol<std::shared_ptr<IntermediateCode>>;
  auto content = std::allocate_shared<IntermediateCode>(blockAllocator<IntermediateCode>(blocks_));
  fillContent(content.get(), kind);
  return std::allocate_shared<Record>(blockAllocator<Record>(blocks_), std::string(name), kind,
                                      ostel::typesystem::OrUnknown(dataType), ostel::errors::Component::Intermediate,
                                      std::move(content));
}

}  // namespace quarvel::intermediate
