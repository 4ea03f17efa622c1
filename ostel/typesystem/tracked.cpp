/*
 * Builds descriptors that pair a value with a 64-bit id, and answers layout, naming and arithmetic
 * questions about them. The constructor and the id field view both take the id's position from one
 * offset function, so they must keep sharing it to agree. The arithmetic functions peel the
 * wrapper off their operands, apply the rule to the inner types and hand back a tracked type. New
 * descriptors and field views are made in the arena the caller passes.
 */
#include "ostel/typesystem/tracked.h"

#include <algorithm>
#include <limits>

#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

namespace {

constexpr std::int64_t kIdSize = 8;

// The length must exceed 4, so a bare "trk." is no prefix and stripping can never leave an empty
// name.
bool HasPrefix(std::string_view name) { return name.size() > 4 && name.substr(0, 4) == "trk."; }

// Peels one layer only. A null operand comes back null, so callers must test the result.
const TypeDescriptor* InnerOrSelf(const TypeDescriptor* t) {
  const TypeDescriptor* inner = TrackedInnerOf(t);
  return inner ? inner : t;
}

}  // namespace

trackedTypeDescriptor::trackedTypeDescriptor(const TypeDescriptor* inner, DataTypeOrigin origin, AbiPtr abi)
    : TrackedTypeDescriptor(DataTypeKind::Tracked, origin), InnerType_(OrUnknown(inner)), abi(std::move(abi)) {
  // Reads the member because the parameter of the same name has already been moved from.
  const auto& target = RequireAbi(this->abi);
  std::int64_t idOffset = TrackedPairIdOffset(InnerType_);
  // Compares by subtraction, since adding 8 first could itself overflow the signed offset.
  if (idOffset > std::numeric_limits<std::int64_t>::max() - kIdSize) {
    RaiseTypeSystemFailure(kAlignmentOverflow, idOffset, kIdSize);
  }
  Size_ = idOffset + kIdSize;
  Alignment_ = std::max(target.PointerAlignment(), InnerType_->Alignment());
}

// Origin and ABI do not take part; a null argument fails the cast and yields false.
bool trackedTypeDescriptor::Equal(const TypeDescriptor* other) const {
  if (other == this) return true;
  const auto* t = dynamic_cast<const trackedTypeDescriptor*>(other);
  return t != nullptr && InnerType_->Equal(t->InnerType_);
}

const TrackedTypeDescriptor* NewTrackedTypeDescriptor(TypeArena& arena, const TypeDescriptor* inner,
                                                      DataTypeOrigin origin, const AbiPtr& abi) {
  return arena.Make<trackedTypeDescriptor>(inner, origin, abi);
}

const TypeDescriptor* TrackedInnerOf(const TypeDescriptor* t) {
  if (!IsTrackedType(t)) return nullptr;
  const auto* tracked = AsInterface<TrackedTypeDescriptor>(t);
  return tracked ? tracked->InnerType() : nullptr;
}

// A 12-byte inner type gives 16. A null inner type is measured as unknown.
std::int64_t TrackedPairIdOffset(const TypeDescriptor* inner) { return RoundUp(OrUnknown(inner)->Size(), kIdSize); }

bool IsTrackedTypeName(std::string_view name) { return HasPrefix(name); }

std::string StripTrackedPrefix(std::string_view name) { return std::string(HasPrefix(name) ? name.substr(4) : name); }

const StructureField* TrackedFieldValueView(TypeArena& arena, const StructureField* field) {
  const TypeDescriptor* inner = field ? TrackedInnerOf(field->DataType()) : nullptr;
  if (!inner) return field;
  // The offset is copied now, so the owning structure must be laid out before the view is made.
  return arena.Make<structureField>(field->FieldName(), inner, field->Order(), field->ByteOffset());
}

const StructureField* TrackedFieldIdView(TypeArena& arena, const StructureField* field, const AbiPtr& abi) {
  if (!field) return nullptr;
  const TypeDescriptor* int64 = NewPrimitiveTypeDescriptor(arena, PrimitiveDataType::Int64, abi);
  // Only a null field is turned away here; a tracked float64 at offset 16 puts its id at 16 + 8 =
  // 24.
  std::int64_t offset = field->ByteOffset() + TrackedPairIdOffset(TrackedInnerOf(field->DataType()));
  return arena.Make<structureField>(field->FieldName() + ".id", int64, field->Order(), offset);
}

std::pair<const TypeDescriptor*, bool> TrackedArithmeticResultType(const TypeDescriptor* a, const TypeDescriptor* b) {
  const TypeDescriptor* ia = InnerOrSelf(a);
  const TypeDescriptor* ib = InnerOrSelf(b);
  // Returns one of the operands itself, allocating nothing. When a is not tracked, b is returned
  // without a check, so the caller must ensure that at least one operand is tracked.
  if (ia && ia->Equal(ib) && ia->IsFractional() && ia->IsPrimitive()) return {IsTrackedType(a) ? a : b, true};
  return {UnknownType(), false};
}

std::pair<const TypeDescriptor*, bool> TrackedTensorArithmeticResultType(TypeArena& arena, TensorOperation operation,
                                                                         const TypeDescriptor* a,
                                                                         const TypeDescriptor* b, const AbiPtr& abi) {
  auto [result, ok] = TensorArithmeticResultType(arena, operation, InnerOrSelf(a), InnerOrSelf(b));
  if (!ok) return {UnknownType(), false};
  // The result is wrapped whether or not an operand was tracked.
  return {NewTrackedTypeDescriptor(arena, result, DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined, abi), true};
}

}  // namespace ostel::typesystem
