// Static array types: an element type and one or more dimensions (index type, lower bound,
// element count), optionally packed. The same record stands for the static tensor types.
#pragma once

#include <string>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A plain array on the host. A missing element or index type stands as unknown; no dimensions
// make one dimension of unknown index type and size 0. The array is plain when its element is.
const ArrayTypeDescriptor* NewArrayTypeDescriptorWithDimensions(TypeArena& arena, std::string name,
                                                                const TypeDescriptor* element, bool packed,
                                                                DataTypeOrigin origin, const AbiPtr& abi,
                                                                std::vector<ArrayDimensionSpecification> dimensions);

// The same record for an instantiation of a generic array template, of the given tensor class.
const ArrayTypeDescriptor* newInstantiatedArrayTypeDescriptor(TypeArena& arena, std::string templateName,
                                                              std::vector<const TypeDescriptor*> typeArguments,
                                                              std::string name, const TypeDescriptor* element,
                                                              bool packed, DataTypeOrigin origin, const AbiPtr& abi,
                                                              std::vector<ArrayDimensionSpecification> dimensions,
                                                              TensorClass tensorClass);

// Places a static tensor on the device, in place (every holder sees it); anything else is left
// alone. A device tensor is held by one pointer, so its size and alignment become the pointer's.
void StampDevicePlacement(const TypeDescriptor* t);

}  // namespace ostel::typesystem
