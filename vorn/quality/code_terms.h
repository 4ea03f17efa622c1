// The terms the code gate's rules are written in.
#pragma once

#include <string>

#include "ostel/typesystem/descriptor.h"
#include "quarvel/intermediate/code.h"

namespace vorn::quality {

using ostel::typesystem::TypeDescriptor;

// What a finding prints for an absent type.
inline constexpr const char* kNoType = "<nil>";

// An address that is present and has a data type.
inline bool Typed(const quarvel::intermediate::Address* address) {
  return address != nullptr && address->DataType != nullptr;
}

inline bool Unknown(const TypeDescriptor* type) { return type == nullptr || type->IsUnknown(); }

inline std::string TypeText(const TypeDescriptor* type) { return type != nullptr ? type->String() : kNoType; }

inline bool SetOrBitset(const TypeDescriptor* type) { return type->IsSet() || type->IsBitset(); }

// The integral capability alone: integers of every width and wide integers, not booleans.
inline bool IntegralCapable(const TypeDescriptor* type) {
  return type->HasCapability(ostel::typesystem::DataTypeCapability::Integral);
}

// A type of the pointer descriptor kind, with its pointee; none for any other type.
inline const ostel::typesystem::PointerTypeDescriptor* PointerDescriptor(const TypeDescriptor* type) {
  return ostel::typesystem::AsInterface<ostel::typesystem::PointerTypeDescriptor>(type);
}

// The pointer's pointee when the type is a pointer descriptor; none otherwise.
inline const TypeDescriptor* Pointee(const TypeDescriptor* type) {
  const auto* pointer = PointerDescriptor(type);
  return pointer != nullptr ? pointer->ValueType() : nullptr;
}

}  // namespace vorn::quality
