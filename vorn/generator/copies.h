// The heap positions of a type: its owned strings and dynamic arrays, alone or reached through
// record fields and static array elements, which a value copy gives storage of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "ostel/typesystem/descriptor.h"

namespace vorn::generator {

// One step from an aggregate towards a heap position: a field, or an element of a static array.
struct heapPositionStep {
  const ostel::typesystem::StructureField* field = nullptr;
  const ostel::typesystem::TypeDescriptor* indexedType = nullptr;
  std::int64_t elementOffset = 0;
  const ostel::typesystem::TypeDescriptor* resultType = nullptr;
  bool indexesElement() const { return field == nullptr; }
};
using heapPositionPath = std::vector<heapPositionStep>;

// Up to this many heap positions an aggregate is copied position by position.
constexpr std::int64_t kHeapPositionLimit = 32;

bool carriesOwnedRegionBytes(const ostel::typesystem::TypeDescriptor* type, bool includeStrings);
// Every heap position of the type, in field and element order.
std::vector<heapPositionPath> reachableHeapPositionPaths(const ostel::typesystem::TypeDescriptor* type,
                                                         bool includeStrings);
// The number of heap positions, saturating at the limit.
std::int64_t countHeapPositions(const ostel::typesystem::TypeDescriptor* type, std::int64_t limit, bool includeStrings);
heapPositionPath fieldStepPath(const std::vector<const ostel::typesystem::StructureField*>& fields);

}  // namespace vorn::generator
