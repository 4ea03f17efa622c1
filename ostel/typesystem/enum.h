// Enumeration types (ordered named literals stored in a base type) and error domains (the codes
// a fallible routine may fail with, plus a domain identifier).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A missing base type becomes a new int32 for the ABI. A repeated literal keeps the ordinal of
// its first occurrence.
const EnumTypeDescriptor* NewEnumTypeDescriptor(TypeArena& arena, std::string name, std::vector<std::string> literals,
                                                const TypeDescriptor* baseType, DataTypeOrigin origin,
                                                const AbiPtr& abi);

const ErrorDomainTypeDescriptor* NewErrorDomainTypeDescriptor(TypeArena& arena, std::string name, std::int32_t domainId,
                                                              std::vector<std::string> codes,
                                                              const TypeDescriptor* baseType, DataTypeOrigin origin,
                                                              const AbiPtr& abi);

// The domain that stands for no failure domain ("no__domain", identifier 0, no codes, size 4).
const ErrorDomainTypeDescriptor* NoneDomainType();
// True for any error domain named "no__domain" with identifier 0.
bool IsNoneDomain(const TypeDescriptor* t);

}  // namespace ostel::typesystem
