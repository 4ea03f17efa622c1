/*
 * Builds one target's built-in descriptors in a constructor and afterwards serves them through
 * lookups. The primitives come first, because the string structures and the entry point's function
 * type find their parts by name among them. Names go into an open-addressed index over the entry
 * list; neither changes after construction, so name lookups take no lock. Conformant arrays are
 * the exception: they are made on demand and cached in a map behind a mutex. Descriptors made here
 * live in the registry's arena, so the raw pointers handed out last as long as the registry.
 */
#include "ostel/typesystem/registry.h"

#include <array>

#include "ostel/support/format.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

namespace {

constexpr auto kBuiltIn = DataTypeOrigin::Vorn | DataTypeOrigin::BuiltIn;

class typeRegistry final : public TypeRegistry {
 public:
  typeRegistry(platform::ApplicationBinaryInterface abiKind, platform::StringEncoding encoding)
      : Abi_(platform::NewAbi(abiKind)) {
    // Must precede the first Register: the array has no initializer of its own, and Find takes any
    // non-negative value as an entry index.
    Slots_.fill(-1);
    // From here on BuiltInDataType can resolve names. Asked earlier, it would quietly return the
    // unknown type, and the structures below would be built on that.
    for (PrimitiveDataType p : kPrimitiveDataTypes) Register(NewPrimitiveTypeDescriptor(arena_, p, Abi_));
    // Any encoding other than Utf32 selects uint8.
    const TypeDescriptor* codeUnit =
        BuiltInDataType(encoding == platform::StringEncoding::Utf32 ? "unicode" : "uint8");
    const TypeDescriptor* uint64 = BuiltInDataType("uint64");
    // Makes a fresh pointer descriptor on each call, so the three structures don't share one for
    // their data fields.
    auto data = [&] { return NewPointerTypeDescriptor(arena_, codeUnit, kBuiltIn, Abi_); };

    StringStructureType_ =
        MakeStructure(arena_, "string", {{"data", data()}, {"length", uint64}}, false,
                      kBuiltIn | DataTypeOrigin::BuiltInString, Abi_);
    // The descriptor keeps its fields but now reports the kind String, so IsStructure is false for
    // it although Field still works.
    StringStructureType_->Rekind(DataTypeKind::String);
    // The result is dropped; the call is made while the constructing thread alone can reach the
    // descriptor.
    StringStructureType_->Size();
    Register(StringStructureType_);

    StringBufferStructureType_ = MakeStructure(arena_, "stringbuffer",
                                               {{"data", data()},
                                                {"codeUnitLength", uint64},
                                                {"codeUnitCapacity", uint64},
                                                {"head", uint64},
                                                {"runeLength", uint64}},
                                               false, kBuiltIn, Abi_);
    StringBufferStructureType_->Rekind(DataTypeKind::StringBuffer);
    StringBufferStructureType_->Size();
    Register(StringBufferStructureType_);

    StringPartStructureType_ =
        MakeStructure(arena_, "stringpart", {{"data", data()}, {"length", uint64}}, false,
                      kBuiltIn | DataTypeOrigin::BuiltInString | DataTypeOrigin::Alias, Abi_);
    StringPartStructureType_->Rekind(DataTypeKind::StringPart);
    StringPartStructureType_->Size();
    Register(StringPartStructureType_);

    // No parameters and an int32 result. It is registered under its printed form,
    // "function():int32".
    EntryPointFunctionType_ = NewFunctionTypeDescriptor(arena_, {}, BuiltInDataType("int32"), false, kBuiltIn, Abi_);
    Register(EntryPointFunctionType_);

    StringData_ = StringStructureType_->Field("data");
    StringLength_ = StringStructureType_->Field("length");
    StringBufferRuneLength_ = StringBufferStructureType_->Field("runeLength");
    StringPartData_ = StringPartStructureType_->Field("data");
    StringPartLength_ = StringPartStructureType_->Field("length");
  }

  const AbiPtr& Abi() const override { return Abi_; }

  const TypeDescriptor* AbiTransport(const TypeDescriptor* t, bool variadicArgument) const override {
    t = OrUnknown(t);
    // Ordinals are reduced to their storage type before the variadic test, so promotion sees the
    // storage. An ordinal stored as uint8 travels as uint8 in a fixed argument and as int32 in a
    // variadic one.
    if (!t->IsPrimitive()) {
      auto [storage, ok] = OrdinalStorageType(t);
      if (ok) t = storage;
    }
    if (!variadicArgument) return t;
    const auto* p = PrimitiveView(t);
    // Types that are still not primitive here, such as the string structure, travel unchanged.
    if (!p) return t;
    switch (p->PrimitiveType()) {
      case PrimitiveDataType::Int8:
      case PrimitiveDataType::Int16:
      case PrimitiveDataType::Uint8:
      case PrimitiveDataType::Uint16:
      case PrimitiveDataType::Bool: return BuiltInDataType("int32");
      case PrimitiveDataType::Float32: return BuiltInDataType("float64");
      // Types such as uint32, int64 and float64 have no wider form to go to.
      default: return t;
    }
  }

  const TypeDescriptor* BuiltInDataType(std::string_view name) const override {
    std::int32_t entry = Find(name);
    return entry < 0 ? UnknownType() : BuiltIns_[entry].type;
  }

  std::vector<const TypeDescriptor*> BuiltInDataTypes() const override {
    std::vector<const TypeDescriptor*> out;
    out.reserve(BuiltIns_.size());
    for (const auto& entry : BuiltIns_) out.push_back(entry.type);
    return out;
  }

  const StructureTypeDescriptor* ConformantArrayType(const TypeDescriptor* element) override {
    element = OrUnknown(element);
    std::string key = "conformant_array_of_" + element->String();
    // Two generic parameters can print the same name, so the constraint joins the key in
    // hexadecimal. It is part of the key only, not of the array's own name.
    if (const auto* generic = GenericView(element)) {
      key += support::Format("__%x", static_cast<std::uint64_t>(generic->Constraint()));
    }
    // Held from the search through the insertion; otherwise two threads could both miss and make
    // two descriptors for one key. BuiltInDataType takes no lock, so calling it below cannot
    // deadlock.
    std::lock_guard lock(conformantArrayTypesMutex);
    auto it = ConformantArrayTypes_.find(key);
    // A hit returns the array made for the first element with this key, even if the caller passed
    // a different descriptor.
    if (it != ConformantArrayTypes_.end()) return it->second;
    const auto* made =
        NewConformantArrayTypeDescriptor(arena_, element, BuiltInDataType("int64"), DataTypeOrigin::Vorn, Abi_);
    ConformantArrayTypes_.emplace(key, made);
    return made;
  }

  const FunctionTypeDescriptor* EntryPointFunctionType() const override { return EntryPointFunctionType_; }

  SizeResult StaticArrayByteSize(const TypeDescriptor* element, bool packed,
                                 const std::vector<ArrayDimensionSpecification>& dimensions) const override {
    // The qualification is needed: the bare name would find this member and recurse without end.
    return typesystem::StaticArrayByteSize(element, packed, dimensions);
  }
  SizeResult StaticBitSequenceByteSize(std::int64_t bits) const override {
    return typesystem::StaticBitSequenceByteSize(bits, *Abi_);
  }
  std::int64_t StaticObjectSizeLimit() const override { return kStaticObjectSizeLimit; }
  SizeResult StaticOrdinalBitSequenceByteSize(std::int64_t low, std::int64_t high) const override {
    return typesystem::StaticOrdinalBitSequenceByteSize(low, high, *Abi_);
  }

  std::pair<const StructureTypeDescriptor*, const StructureField*> StringBufferStructureType() const override {
    return {StringBufferStructureType_, StringBufferRuneLength_};
  }
  std::tuple<const StructureTypeDescriptor*, const StructureField*, const StructureField*> StringPartStructureType()
      const override {
    return {StringPartStructureType_, StringPartData_, StringPartLength_};
  }
  std::tuple<const StructureTypeDescriptor*, const StructureField*, const StructureField*> StringStructureType()
      const override {
    return {StringStructureType_, StringData_, StringLength_};
  }

  TypeArena& Arena() const override { return arena_; }

 private:
  // The first type registered under a name keeps it.
  void Register(const TypeDescriptor* t) {
    std::string name = t->String();
    if (Find(name) >= 0) return;
    std::size_t slot = Slot(name);
    while (Slots_[slot] >= 0) slot = (slot + 1) % kSlots;
    // The index is taken before the push, when the size equals the position the new entry will
    // get.
    Slots_[slot] = static_cast<std::int32_t>(BuiltIns_.size());
    BuiltIns_.push_back({std::move(name), t});
  }

  // The built-in names are few and fixed once the registry is made: an open-addressed table
  // over a hash of the length and the end characters finds one with a single comparison,
  // without a string made from the caller's text.
  static constexpr std::size_t kSlots = 64;
  static std::size_t Slot(std::string_view name) {
    // front and back are undefined on an empty view.
    if (name.empty()) return 0;
    auto first = static_cast<unsigned char>(name.front());
    auto last = static_cast<unsigned char>(name.back());
    return (name.size() * 7 + first * 3 + last) % kSlots;
  }
  // Probes linearly from the hashed slot. "function():int32" hashes to (16*7 + 102*3 + 50) % 64 =
  // 20, which int16 holds; float32 holds 21, so it sits in 22.
  std::int32_t Find(std::string_view name) const {
    std::size_t slot = Slot(name);
    for (std::size_t probes = 0; probes < kSlots; ++probes, slot = (slot + 1) % kSlots) {
      std::int32_t entry = Slots_[slot];
      // A free slot ends the search with its own -1. That is valid because entries are never
      // removed, so no probe chain has gaps.
      if (entry < 0 || BuiltIns_[entry].name == name) return entry;
    }
    return -1;
  }

  struct builtIn {
    std::string name;
    const TypeDescriptor* type;
  };

  // Mutable because Arena() is const yet hands out a reference through which callers add
  // descriptors.
  mutable TypeArena arena_;
  AbiPtr Abi_;
  // In registration order.
  std::vector<builtIn> BuiltIns_;
  // Entry indices; -1 marks a free slot.
  std::array<std::int32_t, kSlots> Slots_;
  const FunctionTypeDescriptor* EntryPointFunctionType_ = nullptr;
  // Kept as the concrete, non-const type so that the constructor can rekind it; the accessors
  // return it as const.
  structureTypeDescriptor* StringStructureType_ = nullptr;
  structureTypeDescriptor* StringBufferStructureType_ = nullptr;
  structureTypeDescriptor* StringPartStructureType_ = nullptr;
  // The fields the accessors hand out, looked up once.
  const StructureField* StringData_ = nullptr;
  const StructureField* StringLength_ = nullptr;
  const StructureField* StringBufferRuneLength_ = nullptr;
  const StructureField* StringPartData_ = nullptr;
  const StructureField* StringPartLength_ = nullptr;
  // Guarded by conformantArrayTypesMutex.
  std::map<std::string, const StructureTypeDescriptor*> ConformantArrayTypes_;
  std::mutex conformantArrayTypesMutex;
};

}  // namespace

std::unique_ptr<TypeRegistry> NewTypeRegistry(platform::ApplicationBinaryInterface abiKind,
                                              platform::StringEncoding stringEncoding) {
  return std::make_unique<typeRegistry>(abiKind, stringEncoding);
}

std::pair<const TypeDescriptor*, bool> StringElementType(const TypeDescriptor* t) {
  // The string buffer has a data field too, but it stops here because its origin lacks
  // BuiltInString.
  if (!t || !t->IsBuiltInString()) return {UnknownType(), false};
  const StructureField* data = StructureFieldOf(t, "data");
  const auto* pointer = data ? RecordView<pointerTypeDescriptor, PointerTypeDescriptor>(data->DataType()) : nullptr;
  if (!pointer) return {UnknownType(), false};
  return {pointer->ValueType(), true};
}

}  // namespace ostel::typesystem
