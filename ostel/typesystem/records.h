// Descriptor records that more than one source file of the package builds on. Other packages use
// the interfaces of descriptor.h and the constructors of the per-kind headers, never these.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/abi.h"

namespace ostel::typesystem {

// The capabilities a primitive adds to the primitive kind's set.
DataTypeCapability PrimitiveCapabilities(PrimitiveDataType p);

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

class structureField final : public StructureField {
 public:
  structureField(std::string name, const TypeDescriptor* type) : FieldName_(std::move(name)), DataType_(OrUnknown(type)) {}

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
  std::vector<const StructureField*> Fields() const override;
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

 private:
  std::string StructureName_;
  std::vector<structureField*> Fields_;
  bool IsPacked_;
  std::string TemplateName_;
  std::vector<const TypeDescriptor*> TypeArguments_;
  mutable std::int64_t ByteSize = -1;
  mutable std::int64_t ByteAlignment = -1;
  mutable std::once_flag sizeOnce;
  mutable std::once_flag alignmentOnce;
  AbiPtr abi;
};

// A structure record over new field records of the given names and types.
structureTypeDescriptor* MakeStructure(TypeArena& arena, std::string name,
                                       const std::vector<std::pair<std::string, const TypeDescriptor*>>& fields,
                                       bool packed, DataTypeOrigin origin, const AbiPtr& abi);

}  // namespace ostel::typesystem
