// Checks a quarvel address projection (a path of field, dereference and element steps from a
// base value) against the types it walks through, before its offset is trusted.
#pragma once

#include <cstdint>

#include "ostel/typesystem/descriptor.h"
#include "quarvel/intermediate/code.h"

namespace holvet::emitter::backend::addressing {

using ostel::typesystem::TypeDescriptor;

struct ProjectionReading {
  // The unknown type when invalid.
  const TypeDescriptor* LeafType = nullptr;
  // The sum of the field steps' offsets (element indexes are only known at run time).
  std::int64_t ByteOffset = 0;
  // The element size of the last element step, 0 without one.
  std::int64_t ElementByteSize = 0;
  bool PassedField = false;
  bool PassedElement = false;
  bool Valid = false;
};

ProjectionReading ValidateAddressProjection(const TypeDescriptor* baseType,
                                            const quarvel::intermediate::AddressProjection* projection);

struct FieldProjectionReading {
  const TypeDescriptor* LeafType = nullptr;
  std::int64_t ByteOffset = 0;
  bool Valid = false;
};

// Valid only when the projection is valid and passes at least one field step.
FieldProjectionReading ValidateFieldProjection(const TypeDescriptor* baseType,
                                               const quarvel::intermediate::AddressProjection* projection);

}  // namespace holvet::emitter::backend::addressing
