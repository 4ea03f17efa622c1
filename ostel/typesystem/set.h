// Set types: any subset of the values of an ordinal element type, one bit per value of the
// element's domain from its low to its high bound, stored in whole 64-bit words.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A set over the bounds as given (a missing element stands as unknown). Its size is the bit
// sequence of low..high in bytes, 0 when that has none; its alignment is the ABI's uint64's.
const SetTypeDescriptor* NewSetTypeDescriptor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                              std::int64_t low, std::int64_t high, DataTypeOrigin origin,
                                              const AbiPtr& abi);

// The bounds a set over the element gets, and true: the element's ordinal domain when it has a
// storable bit sequence; 0..0 for an element that still contains a generic parameter (settled
// when the set is instantiated). (0, 0, false) for a missing element or one without domain.
std::tuple<std::int64_t, std::int64_t, bool> setDomainFor(const TypeDescriptor* element, const platform::Abi& abi);

// A set over the element's domain that records the template it was instantiated from; none
// and false when the element has no set domain.
std::pair<const SetTypeDescriptor*, bool> newInstantiatedSetTypeDescriptor(
    TypeArena& arena, std::string templateName, std::vector<const TypeDescriptor*> typeArguments, std::string name,
    const TypeDescriptor* element, DataTypeOrigin origin, const AbiPtr& abi);

}  // namespace ostel::typesystem
