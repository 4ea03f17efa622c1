// Pointer types: plain, alias (origin bit 64) and owning (origin bit 128) pointers, all of one
// machine pointer and all equal when their value types are equal.
#pragma once

#include <string>
#include <string_view>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A new pointer descriptor (pointers are not interned); a missing value type stands as unknown.
const PointerTypeDescriptor* NewPointerTypeDescriptor(TypeArena& arena, const TypeDescriptor* valueType,
                                                      DataTypeOrigin origin, const AbiPtr& abi);

// The type as source text spells it ("alias pointer int32"); the empty text for a missing type.
std::string SurfaceSpelling(const TypeDescriptor* t);

// When pointer is a pointer whose value type is incomplete, puts completed in its place; every
// holder of the pointer sees the change. Anything else is left alone.
void CompleteForwardPointer(const TypeDescriptor* pointer, const TypeDescriptor* completed);

// Pointer type names carry the prefixes "ptr.", "als.ptr." and "own.ptr."; a prefix counts only
// when the name is longer than it.
bool HasAliasPrefix(std::string_view name);
std::string StripAliasPrefix(std::string_view name);
bool HasOwningPrefix(std::string_view name);
std::string StripOwningPrefix(std::string_view name);
bool IsPointerTypeName(std::string_view name);
std::string GetValueTypeNameFromPointerName(std::string_view name);

// The unsigned primitive that stores a pointer (uint32 for 4-byte pointers, else uint64), with
// the pointer's size and alignment; the unknown type for anything that is not a pointer.
const TypeDescriptor* PointerStorageType(TypeArena& arena, const TypeDescriptor* t);

}  // namespace ostel::typesystem
