// How an aggregate value (structure, array, set, bitset, bitrecord, dynamic array, conformant
// array or wide integer) travels in a call or a return under the two supported ABIs: in
// general-purpose registers, in floating-point registers, or in memory.
//
// System V AMD64 follows the eightbyte classification and AAPCS64 the composite rules, in the
// subset the language needs: no vectors, no long double, no complex types. Where the rules here
// differ from the published ABIs:
//   - a System V eightbyte that no field overlaps adds no register and no category;
//   - bit sequences and wide integers are classified by their size alone, as integer eightbytes
//     (also where a wide integer is a field or an array element);
//   - dynamic and conformant arrays always pass in memory;
//   - a built-in string type of at most 16 bytes is two "gp" eightbytes on System V and is never
//     passed indirectly on AAPCS64;
//   - there are no SSEUP, X87 or COMPLEX classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/platform/abi.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::placement::abi {

// The register class of one eightbyte or register: "gp" (general purpose) or "fp" (floating
// point).
using AggregateRegisterCategory = std::string;
inline constexpr std::string_view kGeneralPurposeCategory = "gp";
inline constexpr std::string_view kFloatingPointCategory = "fp";

// How an aggregate is passed. One that passes in memory has counts 0 and no categories; one that
// is not classified is no aggregate this package handles, and its other members are empty.
struct AggregateClassification {
  bool PassesInMemory = false;
  std::int64_t GeneralPurposeCount = 0;
  std::int64_t FloatingPointCount = 0;
  // One per register used, in eightbyte order.
  std::vector<AggregateRegisterCategory> Categories;
  bool Classified = false;

  bool operator==(const AggregateClassification&) const = default;
};

// The classification under the registry's ABI. An absent or unsupported ABI raises 14101; a
// System V structure field of a type the eightbyte rules cannot place raises 14102.
AggregateClassification ClassifyAggregateForPassing(const ostel::typesystem::TypeRegistry* registry,
                                                    const ostel::typesystem::TypeDescriptor* type);
AggregateClassification ClassifyAggregateForPassingAbi(const ostel::platform::Abi* abi,
                                                       const ostel::typesystem::TypeDescriptor* type);

// Whether the classification passes the type in memory; false for a type it does not classify.
bool AggregatePassesInMemory(const ostel::typesystem::TypeRegistry* registry,
                             const ostel::typesystem::TypeDescriptor* type);
bool AggregatePassesInMemoryAbi(const ostel::platform::Abi* abi, const ostel::typesystem::TypeDescriptor* type);

// AAPCS64: an aggregate that is neither a built-in string type nor a homogeneous floating-point
// aggregate and is larger than 16 bytes; the caller passes a pointer to a copy of it.
bool RequiresAAPCS64IndirectCompositeParameter(const ostel::typesystem::TypeDescriptor* type);

// AAPCS64: the number of 8-byte general-purpose registers an aggregate of 1 to 16 bytes takes;
// 0 for anything else.
std::int64_t AAPCS64CompositeRegisterCount(const ostel::typesystem::TypeDescriptor* type);

struct HomogeneousFloatAggregate {
  // The common float64 or float32 member type; none when not found.
  const ostel::typesystem::TypeDescriptor* MemberType = nullptr;
  std::int64_t MemberCount = 0;
  bool Found = false;
};

// AAPCS64: the member type and count of a homogeneous floating-point aggregate of 1 to 4
// members; (none, 0, false) for anything else.
HomogeneousFloatAggregate ClassifyAAPCS64HomogeneousFloatAggregate(const ostel::typesystem::TypeDescriptor* type);

// AAPCS64: whether the type is a composite, that is an aggregate.
bool IsAAPCS64CompositeType(const ostel::typesystem::TypeDescriptor* type);

// The package's failures, raised as fatal placement diagnostics.
inline constexpr ostel::errors::Failure kUnsupportedPlacementAbi = 14101;
inline constexpr ostel::errors::Failure kUnexpectedAggregateFieldType = 14102;
const ostel::errors::FailureMap& Failures();

}  // namespace holvet::placement::abi
