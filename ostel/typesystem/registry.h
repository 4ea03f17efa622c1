// The type registry of one compilation target: the built-in types sized by the target's ABI,
// the string structures for its string encoding, the entry point's function type, a cache of
// conformant array types and the static size policy. One registry serves every compilation unit
// of the target, from many threads; it also owns (through its arena) the descriptors the units
// make.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/sizepolicy.h"

namespace ostel::typesystem {

class TypeRegistry {
 public:
  virtual ~TypeRegistry() = default;

  virtual const AbiPtr& Abi() const = 0;
  // The type in which a value of t travels through the ABI; the flag marks an argument of the
  // variable part of a variadic call, which gets the C default argument promotions.
  virtual const TypeDescriptor* AbiTransport(const TypeDescriptor* t, bool variadicArgument) const = 0;
  // The built-in type of that name, or the unknown type.
  virtual const TypeDescriptor* BuiltInDataType(std::string_view name) const = 0;
  // The built-in types in registration order.
  virtual std::vector<const TypeDescriptor*> BuiltInDataTypes() const = 0;
  // The conformant array structure over the element, made once per element name.
  virtual const StructureTypeDescriptor* ConformantArrayType(const TypeDescriptor* element) = 0;
  virtual const FunctionTypeDescriptor* EntryPointFunctionType() const = 0;
  virtual SizeResult StaticArrayByteSize(const TypeDescriptor* element, bool packed,
                                         const std::vector<ArrayDimensionSpecification>& dimensions) const = 0;
  virtual SizeResult StaticBitSequenceByteSize(std::int64_t bits) const = 0;
  virtual std::int64_t StaticObjectSizeLimit() const = 0;
  virtual SizeResult StaticOrdinalBitSequenceByteSize(std::int64_t low, std::int64_t high) const = 0;
  // The string buffer structure and its "runeLength" field.
  virtual std::pair<const StructureTypeDescriptor*, const StructureField*> StringBufferStructureType() const = 0;
  // The string part structure and its "data" and "length" fields.
  virtual std::tuple<const StructureTypeDescriptor*, const StructureField*, const StructureField*>
  StringPartStructureType() const = 0;
  // The string structure and its "data" and "length" fields.
  virtual std::tuple<const StructureTypeDescriptor*, const StructureField*, const StructureField*>
  StringStructureType() const = 0;

  // The arena that owns the descriptors made for this target.
  virtual TypeArena& Arena() const = 0;
};

// The registry of a target: the ABI of the kind (a kind without specification raises the
// platform's failure) and the built-in types for the string encoding ("utf-8" strings are of
// uint8 code units, "utf-32" strings of unicode).
std::unique_ptr<TypeRegistry> NewTypeRegistry(platform::ApplicationBinaryInterface abiKind,
                                              platform::StringEncoding stringEncoding);

// The code unit type of a built-in string value type (the string and the string part), and
// true; the unknown type and false for anything else, the string buffer included.
std::pair<const TypeDescriptor*, bool> StringElementType(const TypeDescriptor* t);

}  // namespace ostel::typesystem
