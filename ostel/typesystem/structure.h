// Structure types: named fields laid out one after another, optionally packed.
#pragma once

#include <string>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A new field record (order 0, offset 0; a missing type stands as unknown). A structure keeps
// the records it is given and writes their order and offset, so give every structure its own.
StructureField* NewStructureField(TypeArena& arena, std::string name, const TypeDescriptor* type);

// A structure over the field records. Its layout is computed on the first Size(); the fields'
// offsets are valid from then on. A packed structure has no padding and alignment 1.
const StructureTypeDescriptor* NewStructureTypeDescriptor(TypeArena& arena, std::string name,
                                                          std::vector<StructureField*>& fields, bool packed,
                                                          DataTypeOrigin origin, const AbiPtr& abi);

}  // namespace ostel::typesystem
