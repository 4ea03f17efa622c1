// The interface of every data type, the kind-specific views of it, the arena that owns
// descriptors, and the process-wide singleton descriptors.
//
// Descriptors are immutable once handed out (except sizes computed once on first use and the few
// documented in-place completions), shared freely between units and threads, and referred to by
// plain `const TypeDescriptor*` pointers. They are compared with `Equal`, never by address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ostel/support/error.h"
#include "ostel/typesystem/intrinsic.h"
#include "ostel/typesystem/vocabulary.h"

namespace ostel::typesystem {

class TypeDescriptor {
 public:
  virtual ~TypeDescriptor() = default;
  TypeDescriptor(const TypeDescriptor&) = delete;
  TypeDescriptor& operator=(const TypeDescriptor&) = delete;

  // Implemented by every record.
  virtual std::int64_t Alignment() const = 0;
  virtual bool Equal(const TypeDescriptor* other) const = 0;
  // The identity fingerprint of the type in the given version (TypeFingerprint).
  virtual std::string Fingerprint(std::int32_t version) const;
  virtual std::int64_t Size() const = 0;
  virtual std::string String() const = 0;

  // Common to every record.
  DataTypeKind Kind() const { return Kind_; }
  DataTypeOrigin Origin() const { return Origin_; }
  DataTypeCapability Capabilities() const { return Capabilities_; }

  // True when every bit of c is among the capabilities.
  bool HasCapability(DataTypeCapability c) const { return (Capabilities_ & c) == c; }
  bool HasAllCapabilities(DataTypeCapability c) const { return HasCapability(c); }
  // True when at least one bit of c is among the capabilities (false for c of 0).
  bool HasAnyCapability(DataTypeCapability c) const { return Any(Capabilities_ & c); }
  // True when every bit of o is among the origin bits.
  bool HasOrigin(DataTypeOrigin o) const { return (Origin_ & o) == o; }
  bool HasAllOrigins(DataTypeOrigin o) const { return HasOrigin(o); }
  // True when at least one bit of o is among the origin bits.
  bool HasAnyOrigin(DataTypeOrigin o) const { return Any(Origin_ & o); }

  bool IsArray() const { return Kind_ == DataTypeKind::Array; }
  bool IsBitrecord() const { return Kind_ == DataTypeKind::Bitrecord; }
  bool IsBitset() const { return Kind_ == DataTypeKind::Bitset; }
  bool IsBuiltInString() const { return HasOrigin(DataTypeOrigin::BuiltInString); }
  bool IsEnum() const { return Kind_ == DataTypeKind::Enum; }
  bool IsErrorDomain() const { return Kind_ == DataTypeKind::ErrorDomain; }
  bool IsFile() const { return Kind_ == DataTypeKind::File; }
  bool IsFractional() const { return HasCapability(DataTypeCapability::Fractional); }
  bool IsFunction() const { return Kind_ == DataTypeKind::Function; }
  bool IsGeneric() const { return Kind_ == DataTypeKind::Generic; }
  bool IsIntegral() const { return HasCapability(DataTypeCapability::Integral); }
  bool IsLogical() const { return HasCapability(DataTypeCapability::Logical); }
  bool IsNumeric() const { return HasCapability(DataTypeCapability::Numeric); }
  bool IsOrdinal() const { return HasCapability(DataTypeCapability::Ordinal); }
  bool IsPointer() const { return Kind_ == DataTypeKind::Pointer; }
  bool IsPrimitive() const { return Kind_ == DataTypeKind::Primitive; }
  bool IsProcedure() const { return Kind_ == DataTypeKind::Procedure; }
  bool IsSet() const { return Kind_ == DataTypeKind::Set; }
  bool IsSigned() const { return HasCapability(DataTypeCapability::Negatable); }
  bool IsStructure() const { return Kind_ == DataTypeKind::Structure; }
  bool IsSubrange() const { return Kind_ == DataTypeKind::Subrange; }
  bool IsUnknown() const { return Kind_ == DataTypeKind::Unknown; }
  // The negation of IsSigned: also true for non-numeric types; combine with IsIntegral.
  bool IsUnsigned() const { return !IsSigned(); }
  bool IsVoid() const { return Kind_ == DataTypeKind::Void; }
  bool IsWideInteger() const { return Kind_ == DataTypeKind::WideInteger; }

 protected:
  // The capabilities start from the kind's set.
  TypeDescriptor(DataTypeKind kind, DataTypeOrigin origin)
      : Kind_(kind), Origin_(origin), Capabilities_(typesystem::Capabilities(kind)) {}
  TypeDescriptor(DataTypeKind kind, DataTypeOrigin origin, DataTypeCapability capabilities)
      : Kind_(kind), Origin_(origin), Capabilities_(capabilities) {}

  DataTypeKind Kind_;
  DataTypeOrigin Origin_;
  DataTypeCapability Capabilities_;
};

namespace detail {

// One remembered answer of AsInterface<I>: a record's type and where its view lies from the
// descriptor, or kNoView when the record offers none.
struct interfaceViewSlot {
  const std::type_info* record = nullptr;
  std::ptrdiff_t offset = 0;
};
inline constexpr std::ptrdiff_t kNoView = PTRDIFF_MIN;
inline constexpr std::size_t kInterfaceViewSlots = 16;

inline std::size_t interfaceViewSlotOf(const std::type_info* record) {
  const auto address = reinterpret_cast<std::uintptr_t>(record);
  return ((address >> 4) ^ (address >> 9)) & (kInterfaceViewSlots - 1);
}

}  // namespace detail

// The kind-specific view of a descriptor, or none when it does not offer that view.
//
// Every record derives from TypeDescriptor once, so whether it offers a view, and where that view
// lies, follows from its type alone. A dynamic cast answers the first time a type is met on a
// thread; later calls read the answer back by the address of the type's record (a failing cast
// compares type names letter by letter on its way up the hierarchy, and costs hundreds of
// instructions where this costs a handful). Two records of one type in different modules only
// take two slots.
template <class I>
[[gnu::noinline]] const I* AsInterfaceFirstMet(const TypeDescriptor* t, const std::type_info* record,
                                               detail::interfaceViewSlot& slot) {
  const I* view = dynamic_cast<const I*>(t);
  slot.record = record;
  slot.offset = view ? reinterpret_cast<const char*>(view) - reinterpret_cast<const char*>(t) : detail::kNoView;
  return view;
}

template <class I>
const I* AsInterface(const TypeDescriptor* t) {
  if (t == nullptr) return nullptr;
  thread_local detail::interfaceViewSlot slots[detail::kInterfaceViewSlots];
  const std::type_info* record = &typeid(*t);
  detail::interfaceViewSlot& slot = slots[detail::interfaceViewSlotOf(record)];
  if (slot.record != record) [[unlikely]] {
    return AsInterfaceFirstMet<I>(t, record, slot);
  }
  if (slot.offset == detail::kNoView) return nullptr;
  return reinterpret_cast<const I*>(reinterpret_cast<const char*>(t) + slot.offset);
}

// ---- Kind-specific interfaces --------------------------------------------------------------

class PrimitiveTypeDescriptor : public TypeDescriptor {
 public:
  virtual PrimitiveDataType PrimitiveType() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class PointerTypeDescriptor : public TypeDescriptor {
 public:
  virtual const TypeDescriptor* ValueType() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class TrackedTypeDescriptor : public TypeDescriptor {
 public:
  virtual const TypeDescriptor* InnerType() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class ValueArgumentDescriptor : public TypeDescriptor {
 public:
  virtual std::int64_t Value() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class DynamicArrayTypeDescriptor : public TypeDescriptor {
 public:
  virtual std::string ArrayName() const = 0;
  virtual const TypeDescriptor* ElementType() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class GenericTypeDescriptor : public TypeDescriptor {
 public:
  virtual DataTypeCapability Constraint() const = 0;
  virtual std::string ParameterName() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class StreamTypeDescriptor : public TypeDescriptor {
 public:
  virtual const TypeDescriptor* ElementType() const = 0;
  // None for a stream that cannot fail.
  virtual const TypeDescriptor* FailsDomain() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

// The view in which the back ends store bit sequences (sets, bitsets, bitrecords, wide
// integers): the bit positions (or element values) of the first and the last bit.
class BitSequenceDescriptor : public TypeDescriptor {
 public:
  virtual std::int64_t LowerBound() const = 0;
  virtual std::int64_t UpperBound() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class FileTypeDescriptor : public TypeDescriptor {
 public:
  virtual const TypeDescriptor* ElementType() const = 0;
  virtual std::string FileDataTypeName() const = 0;
  virtual std::string FileName() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class BitsetTypeDescriptor : public BitSequenceDescriptor {
 public:
  virtual std::string BitsetDataTypeName() const = 0;
  virtual std::string BitsetName() const = 0;
  virtual std::int64_t Width() const = 0;

 protected:
  using BitSequenceDescriptor::BitSequenceDescriptor;
};

class EnumTypeDescriptor : public TypeDescriptor {
 public:
  virtual const TypeDescriptor* BaseType() const = 0;
  virtual std::string EnumDataTypeName() const = 0;
  virtual std::string EnumName() const = 0;
  // A fresh copy of the literals in declaration order.
  virtual std::vector<std::string> Literals() const = 0;
  // The literal's ordinal and true; 0 and false for a text that is no literal.
  virtual std::pair<std::int64_t, bool> Ordinal(const std::string& literal) const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class WideIntegerTypeDescriptor : public BitSequenceDescriptor {
 public:
  virtual bool Signed() const = 0;
  virtual std::string WideIntegerDataTypeName() const = 0;
  virtual std::string WideIntegerName() const = 0;
  virtual std::int64_t Width() const = 0;
  virtual std::int64_t WordCount() const = 0;

 protected:
  using BitSequenceDescriptor::BitSequenceDescriptor;
};

class SetTypeDescriptor : public BitSequenceDescriptor {
 public:
  virtual std::int64_t Cardinality() const = 0;
  virtual const TypeDescriptor* ElementType() const = 0;
  virtual std::string SetDataTypeName() const = 0;
  virtual std::string SetName() const = 0;

 protected:
  using BitSequenceDescriptor::BitSequenceDescriptor;
};

// One field of a structure. Its offset is valid once the structure's size has been computed.
class StructureField {
 public:
  virtual ~StructureField() = default;
  virtual std::int64_t ByteOffset() const = 0;
  virtual const TypeDescriptor* DataType() const = 0;
  virtual std::string FieldName() const = 0;
  virtual std::int64_t Order() const = 0;
};

class StructureTypeDescriptor : public TypeDescriptor {
 public:
  // The first field of that name, or none.
  virtual const StructureField* Field(const std::string& name) const = 0;
  virtual std::vector<const StructureField*> Fields() const = 0;
  virtual bool IsPacked() const = 0;
  virtual std::string StructureDataTypeName() const = 0;
  virtual std::string StructureName() const = 0;
  // Checks the fields' types against the list: count first, then each position.
  virtual support::Error Validate(const std::vector<const TypeDescriptor*>& types) const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

class SubrangeTypeDescriptor : public TypeDescriptor {
 public:
  virtual const TypeDescriptor* BaseType() const = 0;
  virtual std::int64_t Cardinality() const = 0;
  virtual std::int64_t LowerBound() const = 0;
  virtual std::string SubrangeDataTypeName() const = 0;
  virtual std::string SubrangeName() const = 0;
  virtual std::int64_t UpperBound() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

// An unsigned 8-bit code the type system only stores: 0 ordinary, 1 read-only, 2 write-to-clear.
using BitrecordFieldAccessMode = std::uint8_t;

class BitrecordField {
 public:
  virtual ~BitrecordField() = default;
  virtual BitrecordFieldAccessMode AccessMode() const = 0;
  virtual std::int64_t BitOffset() const = 0;
  virtual std::int64_t BitWidth() const = 0;
  virtual const TypeDescriptor* DataType() const = 0;
  virtual std::string FieldName() const = 0;
  virtual std::int64_t Order() const = 0;
};

class BitrecordTypeDescriptor : public BitSequenceDescriptor {
 public:
  virtual std::string BitrecordDataTypeName() const = 0;
  virtual std::string BitrecordName() const = 0;
  virtual const BitrecordField* Field(const std::string& name) const = 0;
  virtual std::vector<const BitrecordField*> Fields() const = 0;
  virtual std::int64_t Width() const = 0;

 protected:
  using BitSequenceDescriptor::BitSequenceDescriptor;
};

// An error domain also answers every enumeration operation, so that it can stand wherever the
// analysis handles enumerations.
class ErrorDomainTypeDescriptor : public EnumTypeDescriptor {
 public:
  virtual std::vector<std::string> Codes() const = 0;
  virtual std::int32_t DomainId() const = 0;
  virtual std::string DomainName() const = 0;

 protected:
  using EnumTypeDescriptor::EnumTypeDescriptor;
};

// What a static or dynamic array stands for: a plain array or a tensor.
enum class TensorClass : std::int64_t {
  Plain = 0,
  Vector = 1,
  Matrix = 2,
  // A tensor of any rank.
  Tensor = 3,
};

// Where a tensor lives.
enum class PlacementClass : std::int64_t {
  Host = 0,
  Device = 1,
};

// Where a dimension of a generic array comes from.
enum class ValueSourceRole : std::int64_t {
  // A literal dimension; the value source is empty.
  Literal = 0,
  // The element count is the value of the generic value parameter named by the value source.
  Size = 1,
  // The upper bound is the value of the generic value parameter named by the value source.
  UpperBound = 2,
  // The bounds are an expression over value parameters; they cannot be rederived from a value.
  Expression = 3,
};

// One dimension of a static array.
struct ArrayDimensionSpecification {
  const TypeDescriptor* IndexType = nullptr;
  std::int64_t LowerBound = 0;
  std::int64_t Size = 0;
  typesystem::ValueSourceRole ValueSourceRole = typesystem::ValueSourceRole::Literal;
  std::string ValueSource;
};

class ArrayTypeDescriptor : public TypeDescriptor {
 public:
  virtual std::string ArrayDataTypeName() const = 0;
  virtual std::string ArrayName() const = 0;
  virtual std::int64_t DimensionCount() const = 0;
  virtual const TypeDescriptor* DimensionIndexType(std::int64_t dimension) const = 0;
  virtual std::int64_t DimensionLowerBound(std::int64_t dimension) const = 0;
  virtual std::int64_t DimensionSize(std::int64_t dimension) const = 0;
  virtual std::int64_t DimensionUpperBound(std::int64_t dimension) const = 0;
  virtual std::vector<ArrayDimensionSpecification> Dimensions() const = 0;
  virtual std::int64_t ElementCount() const = 0;
  virtual std::int64_t ElementOffset(const std::vector<std::int64_t>& indices) const = 0;
  virtual const TypeDescriptor* ElementType() const = 0;
  virtual bool IsPacked() const = 0;
  virtual std::int64_t Stride(std::int64_t dimension) const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

// How an imported C routine reports failure.
enum class ErrorTest : std::int64_t {
  // It does not.
  None = 0,
  // A negative result holds an error number.
  NegativeErrno = 1,
  // It returns the sentinel.
  Sentinel = 2,
};

class FunctionTypeDescriptor;

// Whether a callback is called only during the call (0) or may be called after it returns (1).
enum class CallbackSlotClass : std::int64_t {
  DuringCall = 0,
  Registered = 1,
};

// The description of a parameter that takes a callback.
struct CallbackSlot {
  std::string Name;
  CallbackSlotClass Class = CallbackSlotClass::DuringCall;
  // A callback function type.
  const TypeDescriptor* Signature = nullptr;
  // The position of the pointer parameter that carries the callback's user data; -1 for none.
  std::int64_t UserdataIndex = -1;
};

struct FunctionParameter {
  const TypeDescriptor* Type = nullptr;
  ParameterPassingMode Mode = ParameterPassingMode::ByValue;
  // None unless the parameter takes a callback.
  const typesystem::CallbackSlot* CallbackSlot = nullptr;
};

class FunctionTypeDescriptor : public TypeDescriptor {
 public:
  virtual bool Blocking() const = 0;
  virtual bool CrossesCBoundary() const = 0;
  virtual bool EffectsUnstated() const = 0;
  virtual std::int64_t ErrorSentinel() const = 0;
  virtual typesystem::ErrorTest ErrorTest() const = 0;
  // None for an infallible routine.
  virtual const TypeDescriptor* FailsDomain() const = 0;
  virtual typesystem::IntrinsicKind IntrinsicKind() const = 0;
  virtual bool IsCallback() const = 0;
  virtual bool IsFallible() const = 0;
  virtual bool IsGenerator() const = 0;
  virtual bool IsTask() const = 0;
  virtual bool IsVariadic() const = 0;
  virtual bool MarshalsCBoundary() const = 0;
  virtual bool MayPark() const = 0;
  virtual bool MaySuspend() const = 0;
  // The stored list itself.
  virtual const std::vector<const FunctionParameter*>& Parameters() const = 0;
  virtual const TypeDescriptor* ReturnType() const = 0;
  virtual void StampSharedEffects(bool touchesShared, bool maySuspend) const = 0;
  virtual bool TouchesShared() const = 0;

 protected:
  using TypeDescriptor::TypeDescriptor;
};

// ---- Ownership -----------------------------------------------------------------------------

// Owns descriptors and the records they refer to (fields, parameters, callback slots) for as long
// as the arena lives. Making objects is safe from many threads at once; the objects are never
// moved, so the pointers handed out stay valid.
class TypeArena {
 public:
  TypeArena() = default;
  TypeArena(const TypeArena&) = delete;
  TypeArena& operator=(const TypeArena&) = delete;

  template <class T, class... A>
  T* Make(A&&... args) {
    auto box = std::make_unique<Box<T>>(std::forward<A>(args)...);
    T* object = &box->value;
    std::lock_guard lock(mutex_);
    objects_.push_back(std::move(box));
    return object;
  }

  // The number of objects made so far.
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return objects_.size();
  }

 private:
  struct Holder {
    virtual ~Holder() = default;
  };
  template <class T>
  struct Box final : Holder {
    template <class... A>
    explicit Box(A&&... args) : value(std::forward<A>(args)...) {}
    T value;
  };

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Holder>> objects_;
};

// ---- Singletons and kind helpers -----------------------------------------------------------

// Process-wide descriptors, origin vorn, size and alignment 0.
const TypeDescriptor* UnknownType();
const TypeDescriptor* VoidType();
const TypeDescriptor* NilType();
const TypeDescriptor* RegexType();
const TypeDescriptor* ComptimeIntegerType();

// A compile-time integer given as an argument of a generic instantiation (origin vorn,
// user-defined).
const TypeDescriptor* NewValueArgumentDescriptor(TypeArena& arena, std::int64_t value);
// The same with the origin of the type the value was read from.
const TypeDescriptor* NewValueArgumentDescriptor(TypeArena& arena, std::int64_t value, DataTypeOrigin origin);

// Each is false for a missing descriptor.
inline bool IsUnknownType(const TypeDescriptor* t) { return t != nullptr && t->IsUnknown(); }
inline bool IsVoidType(const TypeDescriptor* t) { return t != nullptr && t->IsVoid(); }
inline bool IsNilType(const TypeDescriptor* t) { return t != nullptr && t->Kind() == DataTypeKind::Nil; }
inline bool IsGenericType(const TypeDescriptor* t) { return t != nullptr && t->IsGeneric(); }
inline bool IsDynamicArrayType(const TypeDescriptor* t) {
  return t != nullptr && t->Kind() == DataTypeKind::DynamicArray;
}
inline bool IsConformantArrayType(const TypeDescriptor* t) {
  return t != nullptr && t->Kind() == DataTypeKind::ConformantArray;
}
inline bool IsComptimeIntegerType(const TypeDescriptor* t) {
  return t != nullptr && t->Kind() == DataTypeKind::ComptimeInteger;
}
inline bool IsStreamType(const TypeDescriptor* t) { return t != nullptr && t->Kind() == DataTypeKind::Stream; }
inline bool IsRegexType(const TypeDescriptor* t) { return t != nullptr && t->Kind() == DataTypeKind::Regex; }
inline bool IsValueArgumentType(const TypeDescriptor* t) {
  return t != nullptr && t->Kind() == DataTypeKind::ValueArgument;
}
inline bool IsTrackedType(const TypeDescriptor* t) { return t != nullptr && t->Kind() == DataTypeKind::Tracked; }
inline bool IsWideIntegerType(const TypeDescriptor* t) { return t != nullptr && t->IsWideInteger(); }
inline bool IsIncompleteType(const TypeDescriptor* t) {
  return t != nullptr && t->Kind() == DataTypeKind::Incomplete;
}
// The value of a value-argument type; 0 for any other type.
std::int64_t ValueArgumentOf(const TypeDescriptor* t);

// The missing-component rule: the unknown type in place of a missing descriptor.
inline const TypeDescriptor* OrUnknown(const TypeDescriptor* t) { return t ? t : UnknownType(); }

// Rounds a byte count up to the next multiple of the alignment. An alignment below 1 raises 202;
// a result beyond the largest signed 64-bit number raises 203.
namespace detail {
// RoundUp with its checks, out of line; it raises where RoundUp says.
std::int64_t RoundUpRaising(std::int64_t value, std::int64_t alignment);
}  // namespace detail
inline std::int64_t RoundUp(std::int64_t value, std::int64_t alignment) {
  if (alignment >= 1) {
    const std::int64_t remainder = value % alignment;
    if (remainder == 0) return value;
    if (value <= std::numeric_limits<std::int64_t>::max() - (alignment - remainder)) {
      return value + (alignment - remainder);
    }
  }
  return detail::RoundUpRaising(value, alignment);
}

}  // namespace ostel::typesystem
