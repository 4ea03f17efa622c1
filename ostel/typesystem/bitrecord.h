// Bitrecord types: named fields packed one after another from bit 0 into a bit sequence of a
// declared width, typically the image of a device register, each with an access mode that the
// analysis enforces. Stored in whole 64-bit words like bitsets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// One field of a bitrecord as declared.
struct BitrecordFieldSpec {
  std::string FieldName;
  const TypeDescriptor* DataType = nullptr;
  BitrecordFieldAccessMode AccessMode = 0;
};

// The fields are laid out in order from bit 0, each as wide as BitrecordFieldTypeWidth of its
// type (a type without a width takes none and shares its offset with the next field). The
// declared width is kept as given, whatever the fields add up to. Size: the width in whole
// words of the ABI's uint64, 0 for a width of 0 or below; alignment: the ABI's uint64's.
const BitrecordTypeDescriptor* NewBitrecordTypeDescriptor(TypeArena& arena, std::string name, std::int64_t width,
                                                          const std::vector<BitrecordFieldSpec>& fields,
                                                          DataTypeOrigin origin, const AbiPtr& abi);

// The bits a bitrecord field of the type occupies, and true: 1 for bool, the bit length of the
// upper bound for a subrange from 0 or above (at least 1), the bits that number the literals of
// an enumeration, a bitset's width. 0 and false for any other type.
std::pair<std::int64_t, bool> BitrecordFieldTypeWidth(const TypeDescriptor* t);

}  // namespace ostel::typesystem
