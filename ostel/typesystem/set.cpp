/*
 * Builds set descriptors and works out the bounds a set takes from its element type. Bounds are
 * either passed in directly or come from setDomainFor, which the instantiating factory runs first
 * so that nothing is made for an element it refuses. The constructor then derives size and
 * alignment from the bounds and the ABI, and both factories place the result in the caller's
 * arena.
 */
#include "ostel/typesystem/set.h"

#include <limits>

#include "ostel/support/format.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/records.h"
#include "ostel/typesystem/sizepolicy.h"

namespace ostel::typesystem {

setTypeDescriptor::setTypeDescriptor(std::string name, const TypeDescriptor* element, std::int64_t low,
                                     std::int64_t high, DataTypeOrigin origin, AbiPtr abi)
    : SetTypeDescriptor(DataTypeKind::Set, origin),
      SetName_(std::move(name)),
      ElementType_(OrUnknown(element)),
      LowerBound_(low),
      UpperBound_(high),
      Size_(0),
      Alignment_(0),
      abi(std::move(abi)) {
  // Goes through this->abi because the parameter of the same name has already been moved from.
  const auto& target = RequireAbi(this->abi);
  Alignment_ = target.TypeAlignment("uint64");
  // With 8-byte words, 0..255 needs 256 bits and so 32 bytes.
  auto [size, ok] = ordinalBitSequenceByteSize(low, high, target);
  Size_ = ok ? size : 0;
}

// The name is part of the identity: sets with equal elements and bounds but different names
// differ.
bool setTypeDescriptor::Equal(const TypeDescriptor* other) const {
  if (other == this) return true;
  const auto* s = AsRecordOfKind<setTypeDescriptor>(other, DataTypeKind::Set);
  return s != nullptr && s->SetName_ == SetName_ && ElementType_->Equal(s->ElementType_) &&
         s->LowerBound_ == LowerBound_ && s->UpperBound_ == UpperBound_;
}

// The number of element values the set can hold; 0 for an empty interval, and the largest
// signed 64-bit number when the count does not fit.
std::int64_t setTypeDescriptor::Cardinality() const {
  if (LowerBound_ > UpperBound_) return 0;
  // Unsigned subtraction cannot overflow: -3..4 gives a span of 7 and a count of 8. The empty
  // interval has to be gone by now, since 5..1 would wrap to a huge span.
  auto span = static_cast<std::uint64_t>(UpperBound_) - static_cast<std::uint64_t>(LowerBound_);
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return span >= max ? static_cast<std::int64_t>(max) : static_cast<std::int64_t>(span + 1);
}

std::string setTypeDescriptor::SetDataTypeName() const {
  return support::Format("set[%d..%d] of %v", LowerBound_, UpperBound_, ElementType_->String());
}

const SetTypeDescriptor* NewSetTypeDescriptor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                              std::int64_t low, std::int64_t high, DataTypeOrigin origin,
                                              const AbiPtr& abi) {
  return arena.Make<setTypeDescriptor>(std::move(name), element, low, high, origin, abi);
}

std::tuple<std::int64_t, std::int64_t, bool> setDomainFor(const TypeDescriptor* element, const platform::Abi& abi) {
  if (!element) return {0, 0, false};
  // Asked before the ordinal domain, because 0..0 here is a placeholder and the flag must still be
  // true.
  if (ContainsGenericParameter(element)) return {0, 0, true};
  auto [low, high, ok] = OrdinalDomainBounds(element);
  if (ok && ordinalBitSequenceByteSize(low, high, abi).second) return {low, high, true};
  return {0, 0, false};
}

std::pair<const SetTypeDescriptor*, bool> newInstantiatedSetTypeDescriptor(
    TypeArena& arena, std::string templateName, std::vector<const TypeDescriptor*> typeArguments, std::string name,
    const TypeDescriptor* element, DataTypeOrigin origin, const AbiPtr& abi) {
  auto [low, high, ok] = setDomainFor(element, RequireAbi(abi));
  if (!ok) return {nullptr, false};
  auto* set = arena.Make<setTypeDescriptor>(std::move(name), element, low, high, origin, abi);
  set->SetInstantiation(std::move(templateName), std::move(typeArguments));
  return {set, true};
}

}  // namespace ostel::typesystem
