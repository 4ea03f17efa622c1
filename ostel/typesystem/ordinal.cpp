/*
 * Decides how ordinal types relate: their bounds, their common type, and whether one may be
 * assigned to or index another. Subranges are first reduced to their base type; enums and error
 * domains then match only an equal type, while primitives may also meet through promotion. A
 * second group of functions follows enums and subranges down to the primitive beneath them, for
 * storage, arithmetic and linearization. Results come with a flag, and the value beside a false
 * flag is a placeholder, except in DefaultOrdinalValue, where false leaves the default at zero.
 */
#include "ostel/typesystem/ordinal.h"

#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

namespace {

using P = PrimitiveDataType;

// Missing, unknown or not ordinal.
bool NotOrdinal(const TypeDescriptor* t) { return !t || t->IsUnknown() || !t->IsOrdinal(); }

bool IsEnumLike(const TypeDescriptor* t) { return t && (t->IsEnum() || t->IsErrorDomain()); }

bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a && a->Equal(b); }

// The domain of an ordinal primitive; none for the 64-bit integers, whose domains need no
// bounds, and for the other primitives.
std::tuple<std::int64_t, std::int64_t, bool> PrimitiveBounds(P p) {
  switch (p) {
    case P::Int32: return {-2147483648LL, 2147483647LL, true};
    case P::Int16: return {-32768, 32767, true};
    case P::Int8: return {-128, 127, true};
    case P::Uint32: return {0, 4294967295LL, true};
    case P::Uint16: return {0, 65535, true};
    case P::Uint8: return {0, 255, true};
    case P::Bool: return {0, 1, true};
    case P::Unicode: return {0, 0x10FFFF, true};
    default: return {0, 0, false};
  }
}

}  // namespace

const TypeDescriptor* OrdinalBaseType(const TypeDescriptor* t) {
  // Bounded by the chain's length; a subrange's base is fixed at construction, so it cannot loop.
  while (t && t->IsSubrange()) {
    const auto* s = AsInterface<SubrangeTypeDescriptor>(t);
    if (!s) break;
    t = s->BaseType();
  }
  return t;
}

// A subrange answers with its own bounds and an enum with its literal positions, so 70 literals
// give 0..69. An empty domain, from reversed bounds or an enum without literals, is reported as no
// domain.
std::tuple<std::int64_t, std::int64_t, bool> OrdinalDomainBounds(const TypeDescriptor* t) {
  if (NotOrdinal(t)) return {0, 0, false};
  if (t->IsSubrange()) {
    const auto* s = AsInterface<SubrangeTypeDescriptor>(t);
    if (!s || s->LowerBound() > s->UpperBound()) return {0, 0, false};
    return {s->LowerBound(), s->UpperBound(), true};
  }
  if (IsEnumLike(t)) {
    const auto* e = AsInterface<EnumTypeDescriptor>(t);
    if (!e) return {0, 0, false};
    auto n = static_cast<std::int64_t>(e->Literals().size());
    if (n == 0) return {0, 0, false};
    return {0, n - 1, true};
  }
  const auto* p = PrimitiveView(t);
  if (!p) return {0, 0, false};
  return PrimitiveBounds(p->PrimitiveType());
}

// Gives the value nearest zero when zero lies outside the domain: 1..5 gives 1 and -5..-2 gives
// -2. For -3..3 the flag is false because zero itself belongs to the domain; a type without bounds
// gives the same answer.
std::pair<std::int64_t, bool> DefaultOrdinalValue(const TypeDescriptor* t) {
  auto [low, high, ok] = OrdinalDomainBounds(t);
  if (!ok) return {0, false};
  if (low > 0) return {low, true};
  if (high < 0) return {high, true};
  return {0, false};
}

// A type without bounds, such as int64, gives false for every value, so callers must handle it
// separately.
bool IsValueInOrdinalDomain(std::int64_t value, const TypeDescriptor* t) {
  auto [low, high, ok] = OrdinalDomainBounds(t);
  return ok && low <= value && value <= high;
}

// Equal types are returned as they are, bounds included. Otherwise the bounds are dropped:
// subranges 1..5 and 0..9 of int32 meet in int32.
std::pair<const TypeDescriptor*, bool> ResolveCommonOrdinalType(const TypeDescriptor* a, const TypeDescriptor* b) {
  if (NotOrdinal(a) || NotOrdinal(b)) return {UnknownType(), false};
  if (a->Equal(b)) return {a, true};
  const TypeDescriptor* ba = OrdinalBaseType(a);
  const TypeDescriptor* bb = OrdinalBaseType(b);
  // Tested before promotion, so an enum never mixes with an integer or with another enum.
  if (IsEnumLike(ba) || IsEnumLike(bb)) {
    if (Same(ba, bb)) return {ba, true};
    return {UnknownType(), false};
  }
  if (Same(ba, bb)) return {ba, true};
  if (ba && bb && ba->IsPrimitive() && bb->IsPrimitive()) {
    auto [common, ok] = ResolveCommonImplicitType(ba, bb);
    if (ok && common->IsOrdinal()) return {common, true};
  }
  return {UnknownType(), false};
}

// The types must be compatible by base, and the whole source domain must fit the target. A
// subrange 0..5 of uint8 can go into 0..9 of uint8, but not the other way, since 9 exceeds 5.
bool CanAssignOrdinal(const TypeDescriptor* source, const TypeDescriptor* target) {
  if (NotOrdinal(source) || NotOrdinal(target)) return false;
  // Two primitives, the common case: each is its own base, so the rule below reduces to
  // promotion and the domain bounds of the two primitive types.
  if (IsRecord<primitiveTypeDescriptor>(source) && IsRecord<primitiveTypeDescriptor>(target)) {
    P from = static_cast<const primitiveTypeDescriptor*>(source)->PrimitiveType();
    P to = static_cast<const primitiveTypeDescriptor*>(target)->PrimitiveType();
    if (from == to) return true;
    if (!PrimitivePromotes(from, to)) return false;
    // These bounds rules repeat the ones at the end of the function; change both together, or
    // primitives and subranges will follow different rules.
    auto [sLow, sHigh, sOk] = PrimitiveBounds(from);
    auto [tLow, tHigh, tOk] = PrimitiveBounds(to);
    if (sOk && tOk) return tLow <= sLow && sHigh <= tHigh;
    if (sOk) return true;
    return !tOk;
  }
  if (source->Equal(target)) return true;
  const TypeDescriptor* bs = OrdinalBaseType(source);
  const TypeDescriptor* bt = OrdinalBaseType(target);
  if ((IsEnumLike(bs) || IsEnumLike(bt)) && !Same(bs, bt)) return false;
  bool compatible = Same(bs, bt) || (bs && bt && bs->IsPrimitive() && bt->IsPrimitive() && CanImplicitlyPromote(bs, bt));
  if (!compatible) return false;
  auto [sLow, sHigh, sOk] = OrdinalDomainBounds(source);
  auto [tLow, tHigh, tOk] = OrdinalDomainBounds(target);
  // If just one side has bounds, a bounded source fits an unbounded target, as 0..9 of int64 into
  // int64, but the reverse is refused. With no bounds on either side, compatibility alone decides.
  if (sOk && tOk) return tLow <= sLow && sHigh <= tHigh;
  if (sOk) return true;
  return !tOk;
}

// Compares kinds of type and not domains, so an int32 may index a dimension 0..9; a true result
// does not mean that the value is in range.
bool CanIndexOrdinal(const TypeDescriptor* index, const TypeDescriptor* dimension) {
  if (NotOrdinal(index) || NotOrdinal(dimension)) return false;
  if (index->Equal(dimension)) return true;
  const TypeDescriptor* bi = OrdinalBaseType(index);
  const TypeDescriptor* bd = OrdinalBaseType(dimension);
  if (Same(bi, bd)) return true;
  if (!bi || !bd || !bi->IsPrimitive() || !bd->IsPrimitive()) return false;
  // Integers of different width or sign are accepted without asking for a promotion; other
  // primitive pairs need one in either direction.
  if (bi->IsIntegral() && bd->IsIntegral()) return true;
  return CanImplicitlyPromote(bi, bd) || CanImplicitlyPromote(bd, bi);
}

// A subrange of an enum takes two steps, first to the enum and then to the enum's base type. A
// null base ends the loop with no primitive.
std::pair<const PrimitiveTypeDescriptor*, bool> ordinalPrimitiveType(const TypeDescriptor* t) {
  // Each step tests again, so a chain through a type that is not ordinal has no primitive.
  while (!NotOrdinal(t)) {
    if (const auto* p = PrimitiveView(t); p && t->IsPrimitive()) return {p, true};
    if (IsEnumLike(t)) {
      const auto* e = AsInterface<EnumTypeDescriptor>(t);
      if (!e) break;
      t = e->BaseType();
    } else if (t->IsSubrange()) {
      const auto* s = AsInterface<SubrangeTypeDescriptor>(t);
      if (!s) break;
      t = s->BaseType();
    } else {
      break;
    }
  }
  return {nullptr, false};
}

std::pair<const TypeDescriptor*, bool> OrdinalStorageType(const TypeDescriptor* t) {
  auto [p, ok] = ordinalPrimitiveType(t);
  if (!ok) return {UnknownType(), false};
  return {p, true};
}

// Bool and unicode are not integral, so they compute as uint8 and uint32. The uint64 returned on
// failure is no answer; check the flag first.
std::pair<PrimitiveDataType, bool> OrdinalArithmeticPrimitive(const TypeDescriptor* t) {
  auto [p, ok] = ordinalPrimitiveType(t);
  if (ok) {
    if (p->IsIntegral()) return {p->PrimitiveType(), true};
    if (p->PrimitiveType() == P::Bool) return {P::Uint8, true};
    if (p->PrimitiveType() == P::Unicode) return {P::Uint32, true};
  }
  return {P::Uint64, false};
}

std::pair<const TypeDescriptor*, bool> OrdinalLinearizationType(const TypeDescriptor* t) {
  auto [p, ok] = ordinalPrimitiveType(t);
  if (!ok || p->PrimitiveType() == P::Float64 || p->PrimitiveType() == P::Float32) return {UnknownType(), false};
  return {p, true};
}

// Among the integer primitives only uint64 has values above the int64 maximum, so it alone is
// turned down here.
bool OrdinalLinearizationFitsInteger64(const TypeDescriptor* t) {
  auto [type, ok] = OrdinalLinearizationType(t);
  if (!ok) return false;
  const auto* p = PrimitiveView(type);
  return p && p->PrimitiveType() != P::Uint64;
}

}  // namespace ostel::typesystem
