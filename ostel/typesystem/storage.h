// How a value of a type is stored: aggregate or bit sequence, and whether it holds pointers,
// heap storage it owns, or owned strings. Each answers false for a missing descriptor; none
// follows a pointer, so recursive types do not loop.
#pragma once

#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A structure, array, set, bitset, bitrecord, dynamic array, conformant array or wide integer.
bool IsAggregateType(const TypeDescriptor* t);
// A set, bitset or bitrecord.
bool IsBitSequenceType(const TypeDescriptor* t);
// The string value type (a built-in string that is not a string part).
bool IsOwnedStringType(const TypeDescriptor* t);
bool CarriesPointer(const TypeDescriptor* t);
bool CarriesHeapStorage(const TypeDescriptor* t);
bool CarriesStringStorage(const TypeDescriptor* t);

}  // namespace ostel::typesystem
