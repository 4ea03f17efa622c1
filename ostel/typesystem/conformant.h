// Array kinds whose length is not part of the type: conformant arrays (open array parameters,
// a structure of a pointer to the first element and the index bounds) and dynamic arrays
// (growable arrays behind a fixed-size handle, also the dynamic vector and matrix tensors).
#pragma once

#include <string>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A structure of kind conformant array with the fields "data" (a pointer to the element, made
// with the same origin and ABI), "low" and "high" (the bound type, unknown when missing). Its
// layout is computed at once.
const StructureTypeDescriptor* NewConformantArrayTypeDescriptor(TypeArena& arena, const TypeDescriptor* element,
                                                                const TypeDescriptor* boundType,
                                                                DataTypeOrigin origin, const AbiPtr& abi);
std::string ConformantArrayTypeName(const TypeDescriptor* element);
// The element type of a conformant array; the unknown type for anything else.
const TypeDescriptor* ConformantArrayElementType(const TypeDescriptor* t);
// The bound type of a conformant array; the unknown type for anything else.
const TypeDescriptor* ConformantArrayBoundType(const TypeDescriptor* t);

// A dynamic array: a handle of four pointers.
const DynamicArrayTypeDescriptor* NewDynamicArrayTypeDescriptor(TypeArena& arena, std::string name,
                                                                const TypeDescriptor* element, DataTypeOrigin origin,
                                                                const AbiPtr& abi);
const DynamicArrayTypeDescriptor* NewDynamicVectorTypeDescriptor(TypeArena& arena, std::string name,
                                                                 const TypeDescriptor* element, DataTypeOrigin origin,
                                                                 const AbiPtr& abi);
// A dynamic array whose elements are built-in strings.
bool IsDynamicStringArrayType(const TypeDescriptor* t);

}  // namespace ostel::typesystem
