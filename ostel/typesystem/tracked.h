// Tracked types: values recorded on the differentiation tape. A tracked value is its inner value
// at offset 0 followed by a 64-bit tracking id naming its entry on the tape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/tensor.h"

namespace ostel::typesystem {

// A missing inner type stands as unknown. The id lies at TrackedPairIdOffset of the inner type;
// the size is that offset plus 8, the alignment the larger of the ABI's pointer alignment and
// the inner type's.
const TrackedTypeDescriptor* NewTrackedTypeDescriptor(TypeArena& arena, const TypeDescriptor* inner,
                                                      DataTypeOrigin origin, const AbiPtr& abi);

// The inner type of a tracked type; none for any other type.
const TypeDescriptor* TrackedInnerOf(const TypeDescriptor* t);
// The offset of the tracking id after a value of the inner type: its size rounded up to 8.
std::int64_t TrackedPairIdOffset(const TypeDescriptor* inner);

// Spellings of tracked types carry the prefix "trk."; it counts only before a further name.
bool IsTrackedTypeName(std::string_view name);
std::string StripTrackedPrefix(std::string_view name);

// The value half of a structure field of tracked type: the same name, order and offset over the
// inner type. Any other field is handed back as it is.
const StructureField* TrackedFieldValueView(TypeArena& arena, const StructureField* field);
// The id half of a structure field of tracked type: the field's name with ".id", of type int64,
// at the field's offset plus the id offset of its inner type.
const StructureField* TrackedFieldIdView(TypeArena& arena, const StructureField* field, const AbiPtr& abi);

// The type of arithmetic on two operands of which one or both are tracked: the tracked one (the
// first when both are) when both inner types are the same float primitive; the unknown type and
// false otherwise.
std::pair<const TypeDescriptor*, bool> TrackedArithmeticResultType(const TypeDescriptor* a, const TypeDescriptor* b);
// Tensor arithmetic on the inner types, tracked again (origin vorn, user-defined); the unknown
// type and false when the tensor rule refuses.
std::pair<const TypeDescriptor*, bool> TrackedTensorArithmeticResultType(TypeArena& arena, TensorOperation operation,
                                                                         const TypeDescriptor* a,
                                                                         const TypeDescriptor* b, const AbiPtr& abi);

}  // namespace ostel::typesystem
