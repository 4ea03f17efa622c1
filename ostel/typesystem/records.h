// Descriptor records that more than one source file of the package builds on. Other packages use
// the interfaces of descriptor.h and the constructors of the per-kind headers, never these.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"

namespace ostel::typesystem {

// A size or alignment worked out on first use and kept. Threads asking at once may each work it
// out; they find the same figure and none waits for another. (A once-flag would cost a kernel
// wake-up at every first use, and layouts are asked for a few thousand times a compilation.)
inline constexpr std::int64_t kLayoutNotWorkedOut = INT64_MIN;
template <class F>
std::int64_t KeptLayoutFigure(std::atomic<std::int64_t>& kept, F&& work) {
  std::int64_t figure = kept.load(std::memory_order_acquire);
  if (figure != kLayoutNotWorkedOut) return figure;
  figure = work();
  kept.store(figure, std::memory_order_release);
  return figure;
}

// The capabilities a primitive adds to the primitive kind's set.
DataTypeCapability PrimitiveCapabilities(PrimitiveDataType p);

// Whether a value of one primitive promotes implicitly to the other, a different one.
bool PrimitivePromotes(PrimitiveDataType from, PrimitiveDataType to);

class primitiveTypeDescriptor final : public PrimitiveTypeDescriptor {
 public:
  primitiveTypeDescriptor(PrimitiveDataType primitive, std::int64_t size, std::int64_t alignment)
      : PrimitiveTypeDescriptor(DataTypeKind::Primitive, DataTypeOrigin::Vorn | DataTypeOrigin::BuiltIn,
                                typesystem::Capabilities(DataTypeKind::Primitive) | PrimitiveCapabilities(primitive)),
        PrimitiveDataType_(primitive),
        Size_(size),
        Alignment_(alignment) {}

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override { return typesystem::String(PrimitiveDataType_); }
  PrimitiveDataType PrimitiveType() const override { return PrimitiveDataType_; }
  bool Equal(const TypeDescriptor* other) const override;

 private:
  PrimitiveDataType PrimitiveDataType_;
  std::int64_t Size_;
  std::int64_t Alignment_;
};

// AsInterface<PrimitiveTypeDescriptor> without a dynamic cast in the usual cases: only the
// primitive record offers the view, and it always carries the primitive kind.
inline const PrimitiveTypeDescriptor* PrimitiveView(const TypeDescriptor* t) {
  if (t == nullptr || t->Kind() != DataTypeKind::Primitive) return nullptr;
  if (typeid(*t) == typeid(primitiveTypeDescriptor)) return static_cast<const primitiveTypeDescriptor*>(t);
  return AsInterface<PrimitiveTypeDescriptor>(t);
}

// Whether t (not missing) is of the record R, proven by the address of the type's name: within
// one program a type's name is one string, so this costs a comparison of two addresses where a
// dynamic cast that fails compares names letter by letter. A false proves nothing (another
// record, or a name copied into another module): callers then take the general way.
template <class R>
bool IsRecord(const TypeDescriptor* t) {
  return typeid(*t).name() == typeid(R).name();
}

// AsInterface<I>(t) that tries the package's own final record R first by its exact type, which
// costs no walk of the class hierarchy; any other record still gets the dynamic cast.
template <class R, class I>
const I* RecordView(const TypeDescriptor* t) {
  if (t == nullptr) return nullptr;
  if (IsRecord<R>(t)) return static_cast<const R*>(t);
  return AsInterface<I>(t);
}

// t as the record R, or none: R itself is mostly told by its exact type (see IsRecord).
template <class R>
const R* AsRecord(const TypeDescriptor* t) {
  if (t == nullptr) return nullptr;
  if (IsRecord<R>(t)) return static_cast<const R*>(t);
  return dynamic_cast<const R*>(t);
}

// AsRecord for a record R that always carries the kind `kind` (no R is rekinded): any other
// kind is told apart without a dynamic cast.
template <class R>
const R* AsRecordOfKind(const TypeDescriptor* t, DataTypeKind kind) {
  return t != nullptr && t->Kind() == kind ? AsRecord<R>(t) : nullptr;
}

class structureField final : public StructureField {
 public:
  structureField(std::string name, const TypeDescriptor* type)
      : FieldName_(std::move(name)), DataType_(OrUnknown(type)) {}
  // A record that belongs to no structure and describes part of a laid-out field.
  structureField(std::string name, const TypeDescriptor* type, std::int64_t order, std::int64_t byteOffset)
      : FieldName_(std::move(name)), DataType_(OrUnknown(type)), Order_(order), ByteOffset_(byteOffset) {}

  std::int64_t ByteOffset() const override { return ByteOffset_.load(std::memory_order_acquire); }
  const TypeDescriptor* DataType() const override { return DataType_; }
  std::string FieldName() const override { return FieldName_; }
  std::int64_t Order() const override { return Order_.load(std::memory_order_acquire); }

 private:
  friend class structureTypeDescriptor;
  std::string FieldName_;
  const TypeDescriptor* DataType_;
  // Written by the structure that holds the record: the order when it is made, the offset when
  // its layout is computed.
  mutable std::atomic<std::int64_t> Order_{0};
  mutable std::atomic<std::int64_t> ByteOffset_{0};
};

class structureTypeDescriptor final : public StructureTypeDescriptor {
 public:
  structureTypeDescriptor(std::string name, std::vector<structureField*> fields, bool packed, DataTypeOrigin origin,
                          AbiPtr abi);

  std::int64_t Alignment() const override;
  std::int64_t Size() const override;
  std::string String() const override;
  bool Equal(const TypeDescriptor* other) const override;

  const StructureField* Field(const std::string& name) const override;
  // Field without a string made for the name.
  const StructureField* FieldNamed(std::string_view name) const;
  std::vector<const StructureField*> Fields() const override;
  // The field records themselves, in order.
  const std::vector<structureField*>& FieldRecords() const { return Fields_; }
  bool IsPacked() const override { return IsPacked_; }
  std::string StructureDataTypeName() const override;
  std::string StructureName() const override { return StructureName_; }
  support::Error Validate(const std::vector<const TypeDescriptor*>& types) const override;

  // Gives the record another kind and that kind's capabilities (the string types and conformant
  // arrays are structures of their own kinds). Only before the descriptor is handed out.
  void Rekind(DataTypeKind kind) {
    Kind_ = kind;
    Capabilities_ = typesystem::Capabilities(kind);
  }

  // Cycle-aware equality; see structure.cpp.
  bool EqualStructure(const TypeDescriptor* other) const;

  // Marks the record as an instance of a generic structure template. Only before the
  // descriptor is handed out.
  void SetInstantiation(std::string templateName, std::vector<const TypeDescriptor*> typeArguments) {
    TemplateName_ = std::move(templateName);
    TypeArguments_ = std::move(typeArguments);
  }
  const std::string& TemplateName() const { return TemplateName_; }
  const std::vector<const TypeDescriptor*>& TypeArguments() const { return TypeArguments_; }
  const AbiPtr& Abi() const { return abi; }

 private:
  std::string StructureName_;
  std::vector<structureField*> Fields_;
  bool IsPacked_;
  std::string TemplateName_;
  std::vector<const TypeDescriptor*> TypeArguments_;
  mutable std::atomic<std::int64_t> ByteSize{kLayoutNotWorkedOut};
  mutable std::atomic<std::int64_t> ByteAlignment{kLayoutNotWorkedOut};
  AbiPtr abi;
};

// The first field of that name of a structure view of t, or none (t missing or no structure).
inline const StructureField* StructureFieldOf(const TypeDescriptor* t, std::string_view name) {
  if (t != nullptr && IsRecord<structureTypeDescriptor>(t)) {
    return static_cast<const structureTypeDescriptor*>(t)->FieldNamed(name);
  }
  const auto* s = AsInterface<StructureTypeDescriptor>(t);
  return s ? s->Field(std::string(name)) : nullptr;
}

// A structure record over new field records of the given names and types.
structureTypeDescriptor* MakeStructure(TypeArena& arena, std::string name,
                                       const std::vector<std::pair<std::string, const TypeDescriptor*>>& fields,
                                       bool packed, DataTypeOrigin origin, const AbiPtr& abi);

class pointerTypeDescriptor final : public PointerTypeDescriptor {
 public:
  pointerTypeDescriptor(const TypeDescriptor* valueType, DataTypeOrigin origin, std::int64_t size,
                        std::int64_t alignment)
      : PointerTypeDescriptor(DataTypeKind::Pointer, origin),
        ValueType_(OrUnknown(valueType)),
        Size_(size),
        Alignment_(alignment) {}

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override;
  bool Equal(const TypeDescriptor* other) const override;
  const TypeDescriptor* ValueType() const override { return ValueType_.load(std::memory_order_acquire); }

  // A forward pointer learns its value type once the type is defined.
  void Complete(const TypeDescriptor* completed) const { ValueType_.store(completed, std::memory_order_release); }
  // Only before the descriptor is handed out.
  void SetCapabilities(DataTypeCapability c) { Capabilities_ = c; }

 private:
  mutable std::atomic<const TypeDescriptor*> ValueType_;
  std::int64_t Size_;
  std::int64_t Alignment_;
};

struct arrayDimension {
  const TypeDescriptor* IndexType_;
  std::int64_t LowerBound_;
  std::int64_t Size_;
  ValueSourceRole ValueSourceRole_;
  std::string ValueSource_;
};

class arrayTypeDescriptor final : public ArrayTypeDescriptor {
 public:
  arrayTypeDescriptor(std::string name, const TypeDescriptor* element, bool packed, DataTypeOrigin origin, AbiPtr abi,
                      std::vector<ArrayDimensionSpecification> dimensions);

  void SetInstantiation(std::string templateName, std::vector<const TypeDescriptor*> typeArguments,
                        TensorClass tensorClass) {
    TemplateName_ = std::move(templateName);
    TypeArguments_ = std::move(typeArguments);
    TensorClass_ = tensorClass;
  }

  std::int64_t Alignment() const override;
  std::int64_t Size() const override;
  std::string String() const override;
  std::string ArrayDataTypeName() const override;
  bool Equal(const TypeDescriptor* other) const override;

  // Places a tensor on the device; a plain array stays where it is.
  void PlaceOnDevice() const {
    if (TensorClass_ != TensorClass::Plain) Placement_ = PlacementClass::Device;
  }
  // Clears the spelled name, so that the shape names the array from now on.
  void ShedName() const { nameShed.store(true, std::memory_order_release); }

  std::string ArrayName() const override;
  const TypeDescriptor* ElementType() const override { return ElementType_; }
  bool IsPacked() const override { return IsPacked_; }
  std::int64_t DimensionCount() const override { return static_cast<std::int64_t>(Dimensions_.size()); }
  std::int64_t DimensionSize(std::int64_t i) const override { return InRange(i) ? Dimensions_[i].Size_ : 0; }
  std::int64_t DimensionLowerBound(std::int64_t i) const override {
    return InRange(i) ? Dimensions_[i].LowerBound_ : 0;
  }
  std::int64_t DimensionUpperBound(std::int64_t i) const override {
    return InRange(i) ? Dimensions_[i].LowerBound_ + Dimensions_[i].Size_ - 1 : -1;
  }
  const TypeDescriptor* DimensionIndexType(std::int64_t i) const override {
    return InRange(i) ? Dimensions_[i].IndexType_ : UnknownType();
  }
  std::vector<ArrayDimensionSpecification> Dimensions() const override;
  std::int64_t ElementCount() const override;
  std::int64_t Stride(std::int64_t i) const override;
  std::int64_t ElementOffset(const std::vector<std::int64_t>& indices) const override;

  typesystem::TensorClass TensorClass() const { return TensorClass_; }
  PlacementClass Placement() const { return Placement_.load(std::memory_order_acquire); }
  const std::string& TemplateName() const { return TemplateName_; }
  const std::vector<const TypeDescriptor*>& TypeArguments() const { return TypeArguments_; }
  const AbiPtr& Abi() const { return abi; }

 private:
  bool InRange(std::int64_t i) const { return i >= 0 && i < static_cast<std::int64_t>(Dimensions_.size()); }

  std::string ArrayName_;
  // Set once the spelled name says nothing the shape does not; the name then reads as empty.
  mutable std::atomic<bool> nameShed{false};
  const TypeDescriptor* ElementType_;
  bool IsPacked_;
  typesystem::TensorClass TensorClass_ = TensorClass::Plain;
  // Set to the device in place by StampDevicePlacement.
  mutable std::atomic<PlacementClass> Placement_{PlacementClass::Host};
  std::vector<arrayDimension> Dimensions_;
  std::string TemplateName_;
  std::vector<const TypeDescriptor*> TypeArguments_;
  mutable std::atomic<std::int64_t> ByteSize{kLayoutNotWorkedOut};
  mutable std::atomic<std::int64_t> ByteAlignment{kLayoutNotWorkedOut};
  AbiPtr abi;
};

class dynamicArrayTypeDescriptor final : public DynamicArrayTypeDescriptor {
 public:
  dynamicArrayTypeDescriptor(std::string name, const TypeDescriptor* element, DataTypeOrigin origin, std::int64_t size,
                             std::int64_t alignment, TensorClass tensorClass)
      : DynamicArrayTypeDescriptor(DataTypeKind::DynamicArray, origin),
        ArrayName_(std::move(name)),
        ElementType_(OrUnknown(element)),
        Size_(size),
        Alignment_(alignment),
        TensorClass_(tensorClass) {}

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override;
  bool Equal(const TypeDescriptor* other) const override;
  std::string ArrayName() const override { return ArrayName_; }
  const TypeDescriptor* ElementType() const override { return ElementType_; }

  typesystem::TensorClass TensorClass() const { return TensorClass_; }
  // Only before the descriptor is handed out.
  void SetCapabilities(DataTypeCapability c) { Capabilities_ = c; }

 private:
  std::string ArrayName_;
  const TypeDescriptor* ElementType_;
  std::int64_t Size_;
  std::int64_t Alignment_;
  typesystem::TensorClass TensorClass_;
};

class setTypeDescriptor final : public SetTypeDescriptor {
 public:
  setTypeDescriptor(std::string name, const TypeDescriptor* element, std::int64_t low, std::int64_t high,
                    DataTypeOrigin origin, AbiPtr abi);

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override { return SetName_.empty() ? SetDataTypeName() : SetName_; }
  bool Equal(const TypeDescriptor* other) const override;
  std::int64_t Cardinality() const override;
  const TypeDescriptor* ElementType() const override { return ElementType_; }
  std::string SetDataTypeName() const override;
  std::string SetName() const override { return SetName_; }
  std::int64_t LowerBound() const override { return LowerBound_; }
  std::int64_t UpperBound() const override { return UpperBound_; }

  void SetInstantiation(std::string templateName, std::vector<const TypeDescriptor*> typeArguments) {
    TemplateName_ = std::move(templateName);
    TypeArguments_ = std::move(typeArguments);
  }
  const std::string& TemplateName() const { return TemplateName_; }
  const std::vector<const TypeDescriptor*>& TypeArguments() const { return TypeArguments_; }
  const AbiPtr& Abi() const { return abi; }

 private:
  std::string SetName_;
  const TypeDescriptor* ElementType_;
  std::int64_t LowerBound_;
  std::int64_t UpperBound_;
  std::int64_t Size_;
  std::int64_t Alignment_;
  std::string TemplateName_;
  std::vector<const TypeDescriptor*> TypeArguments_;
  AbiPtr abi;
};

class fileTypeDescriptor final : public FileTypeDescriptor {
 public:
  fileTypeDescriptor(std::string name, const TypeDescriptor* element, DataTypeOrigin origin, std::int64_t size,
                     std::int64_t alignment)
      : FileTypeDescriptor(DataTypeKind::File, origin),
        FileName_(std::move(name)),
        ElementType_(OrUnknown(element)),
        Size_(size),
        Alignment_(alignment) {}

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override { return FileName_.empty() ? FileDataTypeName() : FileName_; }
  bool Equal(const TypeDescriptor* other) const override;
  const TypeDescriptor* ElementType() const override { return ElementType_; }
  std::string FileDataTypeName() const override { return "file of " + ElementType_->String(); }
  std::string FileName() const override { return FileName_; }

  // Only before the descriptor is handed out.
  void SetInstantiation(std::string templateName, std::vector<const TypeDescriptor*> typeArguments) {
    TemplateName_ = std::move(templateName);
    TypeArguments_ = std::move(typeArguments);
  }
  void SetCapabilities(DataTypeCapability c) { Capabilities_ = c; }
  const std::string& TemplateName() const { return TemplateName_; }
  const std::vector<const TypeDescriptor*>& TypeArguments() const { return TypeArguments_; }

 private:
  std::string FileName_;
  const TypeDescriptor* ElementType_;
  std::int64_t Size_;
  std::int64_t Alignment_;
  std::string TemplateName_;
  std::vector<const TypeDescriptor*> TypeArguments_;
};

class streamTypeDescriptor final : public StreamTypeDescriptor {
 public:
  streamTypeDescriptor(const TypeDescriptor* element, const TypeDescriptor* failsDomain, DataTypeOrigin origin,
                       std::int64_t size, std::int64_t alignment)
      : StreamTypeDescriptor(DataTypeKind::Stream, origin),
        ElementType_(OrUnknown(element)),
        FailsDomain_(failsDomain),
        Size_(size),
        Alignment_(alignment) {}

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override;
  bool Equal(const TypeDescriptor* other) const override;
  const TypeDescriptor* ElementType() const override { return ElementType_; }
  const TypeDescriptor* FailsDomain() const override { return FailsDomain_; }

  // Only before the descriptor is handed out.
  void SetCapabilities(DataTypeCapability c) { Capabilities_ = c; }

 private:
  const TypeDescriptor* ElementType_;
  const TypeDescriptor* FailsDomain_;
  std::int64_t Size_;
  std::int64_t Alignment_;
};

class trackedTypeDescriptor final : public TrackedTypeDescriptor {
 public:
  trackedTypeDescriptor(const TypeDescriptor* inner, DataTypeOrigin origin, AbiPtr abi);

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override { return "tracked " + InnerType_->String(); }
  bool Equal(const TypeDescriptor* other) const override;
  const TypeDescriptor* InnerType() const override { return InnerType_; }

  // Only before the descriptor is handed out.
  void SetCapabilities(DataTypeCapability c) { Capabilities_ = c; }
  const AbiPtr& Abi() const { return abi; }

 private:
  const TypeDescriptor* InnerType_;
  std::int64_t Size_;
  std::int64_t Alignment_;
  // Kept so that a rebuild over another inner type is laid out for the same target.
  AbiPtr abi;
};

// AsInterface<GenericTypeDescriptor>(t) that answers at once for the records met most, none of
// which is a parameter.
inline const GenericTypeDescriptor* GenericView(const TypeDescriptor* t) {
  if (t == nullptr) return nullptr;
  if (IsRecord<primitiveTypeDescriptor>(t) || IsRecord<structureTypeDescriptor>(t) ||
      IsRecord<pointerTypeDescriptor>(t) || IsRecord<arrayTypeDescriptor>(t)) {
    return nullptr;
  }
  return AsInterface<GenericTypeDescriptor>(t);
}

// The substitution walk with its set of the names of the types being substituted.
const TypeDescriptor* substituteTypeArguments(TypeArena& arena, const TypeDescriptor* t, const TypeBindings& bindings,
                                              std::set<std::string>& inProgress);

// The array with value-sourced dimensions settled from the bindings and the element
// substituted; none when that does not apply (no such dimension, a rederivation that fails, or
// nothing that changes).
const TypeDescriptor* deferredDimensionBinding(TypeArena& arena, const arrayTypeDescriptor* array,
                                               const TypeBindings& bindings, std::set<std::string>& inProgress);

}  // namespace ostel::typesystem
