// Stream types: a sequence of values of an element type delivered one at a time (as a generator
// delivers them), optionally failing with an error domain. A stream value is one pointer.
#pragma once

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A missing element stands as unknown; the failure domain is kept as given, none for a stream
// that cannot fail.
const StreamTypeDescriptor* NewFailingStreamTypeDescriptor(TypeArena& arena, const TypeDescriptor* element,
                                                           const TypeDescriptor* failsDomain, DataTypeOrigin origin,
                                                           const AbiPtr& abi);

}  // namespace ostel::typesystem
