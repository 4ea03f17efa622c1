// File types: a pointer-sized handle to a sequential file of elements of one type.
#pragma once

#include <string>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A file type of the ABI's pointer size and alignment; a missing element stands as unknown.
// Instances of generic file templates are made by InstantiateTypeTemplate.
const FileTypeDescriptor* NewFileTypeDescriptor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                                DataTypeOrigin origin, const AbiPtr& abi);

}  // namespace ostel::typesystem
