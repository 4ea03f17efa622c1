/*
 * Decides which types convert silently into which, and makes the primitive descriptors. The rules
 * build up in layers: a table of bit masks relates distinct primitives, CanImplicitlyPromote adds
 * identity and wide integers, and CanAssignWithImplicitPromotion adds equal types and nil.
 * ResolveCommonImplicitType tries promotion in both directions to find where two operands meet.
 */
#include "ostel/typesystem/primitive.h"

#include <cstdint>
#include <iterator>

#include "ostel/typesystem/records.h"
#include "ostel/typesystem/wideinteger.h"

namespace ostel::typesystem {

namespace {

using P = PrimitiveDataType;

// Enumerator values have to stay below 32 to have a bit in the mask.
constexpr std::uint32_t Bit(P p) { return 1u << static_cast<std::int32_t>(p); }

template <class... T>
constexpr std::uint32_t Bits(T... p) {
  // The closing 0u makes an empty list valid, with mask 0.
  return (Bit(p) | ... | 0u);
}

// The primitives each primitive promotes to, as bits by primitive value; float64, bool and
// unicode promote to nothing.
constexpr std::uint32_t kPromotions[] = {
    /* Int64 */ Bits(P::Float64),
    /* Int32 */ Bits(P::Int64, P::Float64),
    /* Int16 */ Bits(P::Int32, P::Int64, P::Float32, P::Float64),
    /* Int8 */ Bits(P::Int16, P::Int32, P::Int64, P::Float32, P::Float64),
    /* Float64 */ 0,
    /* Float32 */ Bits(P::Float64),
    /* Uint64 */ Bits(P::Float64),
    /* Uint32 */ Bits(P::Uint64, P::Int64, P::Float64),
    /* Uint16 */ Bits(P::Uint32, P::Uint64, P::Int32, P::Int64, P::Float32, P::Float64),
    /* Uint8 */ Bits(P::Uint16, P::Uint32, P::Uint64, P::Int16, P::Int32, P::Int64, P::Float32, P::Float64),
    /* Bool */ 0,
    /* Unicode */ 0,
};

}  // namespace

// The enumerator's value picks the row, so the rows must keep the order of the enumeration. The
// table is not followed in steps: each row lists all its targets. Thus int16 reaches float32, but
// int32 does not, since a float32 cannot hold every 32-bit integer exactly. No row lists its own
// type; callers test for identity themselves.
bool PrimitivePromotes(P from, P to) {
  auto f = static_cast<std::int32_t>(from);
  auto t = static_cast<std::int32_t>(to);
  // Values outside the table or the mask answer false, as the array access and the shift would
  // otherwise be undefined.
  if (f < 0 || f >= static_cast<std::int32_t>(std::size(kPromotions)) || t < 0 || t >= 32) return false;
  return (kPromotions[f] & (1u << t)) != 0;
}

namespace {

bool UnknownOrVoid(const TypeDescriptor* t) { return t->IsUnknown() || t->IsVoid(); }

}  // namespace

DataTypeCapability PrimitiveCapabilities(PrimitiveDataType p) {
  switch (p) {
    case P::Int64:
    case P::Int32:
    case P::Int16:
    case P::Int8: return static_cast<DataTypeCapability>(0x2313);
    case P::Float64:
    case P::Float32: return static_cast<DataTypeCapability>(0x323);
    case P::Uint64:
    case P::Uint32:
    case P::Uint16:
    case P::Uint8: return static_cast<DataTypeCapability>(0xA113);
    case P::Bool: return static_cast<DataTypeCapability>(0x2008);
    case P::Unicode: return static_cast<DataTypeCapability>(0x2002);
  }
  // Reached by a value that is none of the enumerators.
  return DataTypeCapability::None;
}

bool primitiveTypeDescriptor::Equal(const TypeDescriptor* other) const {
  if (other == this) return true;
  // The record is final: the same type is what the dynamic cast would find.
  if (other == nullptr || other->Kind() != DataTypeKind::Primitive) return false;
  if (typeid(*other) != typeid(primitiveTypeDescriptor)) return false;
  return static_cast<const primitiveTypeDescriptor*>(other)->PrimitiveDataType_ == PrimitiveDataType_;
}

const PrimitiveTypeDescriptor* NewPrimitiveTypeDescriptor(TypeArena& arena, PrimitiveDataType primitive,
                                                          const AbiPtr& abi) {
  const auto& target = RequireAbi(abi);
  // The ABI is asked by spelled name, so the spelling and the names the ABI knows have to agree.
  std::string name = String(primitive);
  return arena.Make<primitiveTypeDescriptor>(primitive, target.TypeSize(name), target.TypeAlignment(name));
}

bool CanImplicitlyPromote(const TypeDescriptor* source, const TypeDescriptor* target) {
  if (!source || !target) return false;
  // Two primitives, the common case, answer from their primitive types alone.
  if (IsRecord<primitiveTypeDescriptor>(source) && IsRecord<primitiveTypeDescriptor>(target)) {
    // The record test above proves the exact type, which makes the static casts valid. Where it
    // proves nothing, the general path below still decides.
    P from = static_cast<const primitiveTypeDescriptor*>(source)->PrimitiveType();
    P to = static_cast<const primitiveTypeDescriptor*>(target)->PrimitiveType();
    return from == to || PrimitivePromotes(from, to);
  }
  // This comes before the equality test, so unknown or void does not promote even to itself.
  if (UnknownOrVoid(source) || UnknownOrVoid(target)) return false;
  // A wide integer target is settled by its own widening rule, before either side is asked for a
  // primitive view.
  if (target->IsWideInteger()) return CanWidenIntoWideInteger(source, target);
  const auto* s = PrimitiveView(source);
  const auto* t = PrimitiveView(target);
  if (!s || !t) return false;
  if (source->Equal(target)) return true;
  return PrimitivePromotes(s->PrimitiveType(), t->PrimitiveType());
}

bool CanAssignWithImplicitPromotion(const TypeDescriptor* source, const TypeDescriptor* target) {
  if (!source || !target) return false;
  // Unknown types are refused before Equal could match them with each other.
  if (source->IsUnknown() || target->IsUnknown()) return false;
  if (source->Equal(target)) return true;
  // Nil works in this direction only: a pointer is not assignable to nil by this line.
  if (IsNilType(source) && target->IsPointer()) return true;
  return CanImplicitlyPromote(source, target);
}

std::pair<const TypeDescriptor*, bool> ResolveCommonImplicitType(const TypeDescriptor* a, const TypeDescriptor* b) {
  if (!a || !b || a->IsUnknown() || b->IsUnknown()) return {UnknownType(), false};
  // Equal types give back the left operand's own descriptor, which may differ from the right one
  // in origin or size.
  if (a->Equal(b)) return {a, true};
  if (IsNilType(a) && b->IsPointer()) return {b, true};
  if (IsNilType(b) && a->IsPointer()) return {a, true};
  // With uint8 and int32 the answer is int32 whichever side it stands on. With int64 and float32
  // neither line applies: both promote to float64, but neither promotes to the other, so the
  // result is unknown and false.
  if (CanImplicitlyPromote(b, a)) return {a, true};
  if (CanImplicitlyPromote(a, b)) return {b, true};
  return {UnknownType(), false};
}

}  // namespace ostel::typesystem
