// Allocation expressions: 'new' of a dynamic array needs its 'reserve' element count, any other
// type takes none, a span (a borrowed view) is never allocated, and the allocated type must be
// one that has an address.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

constexpr Failure kMemoryRequirementMissing = 5119;
constexpr Failure kDynamicArrayWithoutReserve = 5201;
constexpr Failure kReserveOnNonDynamicArray = 5202;
constexpr Failure kReserveCountNotInteger = 5203;

}  // namespace

void staticAnalysis::VisitAllocationExpression(ast::AllocationExpression* node) {
  visitChildren(node);
  const TypeDescriptor* type = node->Operand() != nullptr ? node->Operand()->DataType() : nullptr;
  if (IsUnknown(type)) return;
  if (type->Kind() == DataTypeKind::ConformantArray) {
    rejectSpanDurablePosition(type, node->Index(), "an allocation");
    return;
  }
  const bool dynamicArray = type->Kind() == DataTypeKind::DynamicArray;
  if (dynamicArray && node->Count() == nullptr) appendError(kDynamicArrayWithoutReserve, node->Index(), {type});
  if (!dynamicArray && node->Count() != nullptr) appendError(kReserveOnNonDynamicArray, node->Index(), {type});
  if (node->Count() != nullptr) {
    const TypeDescriptor* count = node->Count()->DataType();
    if (!IsUnknown(count) && !count->IsIntegral()) appendError(kReserveCountNotInteger, node->Index(), {count});
  }
  const auto addressable = ts::DataTypeCapability::Addressable;
  if (!operandMeetsMemoryRequirements(type, addressable)) {
    appendError(kMemoryRequirementMissing, node->Index(), {type, ast::String(node->Operator()), ts::String(addressable)});
  }
}

}  // namespace vorn::analyzer
