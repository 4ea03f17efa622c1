/*
 * Replays an address projection segment by segment against the type descriptors, starting at the
 * base type, and compares the recorded names, orders, offsets, sizes and types with the layout
 * found there. A Walk carries the type reached and the running offset from one step function to
 * the next. A step that returns false ends the check with an invalid reading. After the last
 * segment, the type reached and the summed offset must still equal the leaf type and total that
 * the projection recorded.
 */
#include "holvet/emitter/backend/addressing/addressing.h"

#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::addressing {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;

namespace {

constexpr std::string_view kIdentitySuffix = ".id";

ProjectionReading Invalid() { return {ts::UnknownType(), 0, 0, false, false, false}; }

bool Known(const TypeDescriptor* t) { return t && !t->IsUnknown(); }

bool IsInt64(const TypeDescriptor* t) {
  const auto* p = t && t->IsPrimitive() ? ts::AsInterface<ts::PrimitiveTypeDescriptor>(t) : nullptr;
  return p && p->PrimitiveType() == ts::PrimitiveDataType::Int64;
}

// The current type is non-null whenever a step begins: an unknown base is refused before the walk,
// and a step that succeeds leaves a type it has checked. A step that fails may leave the walk half
// changed, so it must not be used afterwards.
struct Walk {
  const TypeDescriptor* current;
  std::int64_t offset = 0;
  std::int64_t elementSize = 0;
  bool field = false;
  bool element = false;
};

// A field step; false when invalid.
bool FieldStep(Walk& w, const qi::AddressProjectionSegment& step) {
  if (!step.Field || step.Field->FieldName.empty() || !Known(step.Field->DataType)) return false;
  const auto& recorded = *step.Field;
  // A conformant array view is a structure of its data pointer and bounds under another kind, and
  // so is a string buffer of its code units and counts.
  const bool record = w.current->IsStructure() || ts::IsConformantArrayType(w.current) ||
                      w.current->Kind() == ts::DataTypeKind::StringBuffer;
  const auto* structure = record ? ts::AsInterface<ts::StructureTypeDescriptor>(w.current) : nullptr;
  if (!structure) return false;
  structure->Size();  // the offsets are valid once the layout is computed
  if (const ts::StructureField* f = structure->Field(recorded.FieldName)) {
    // The value view of a tracked field: its payload, under the same name, order and offset.
    const TypeDescriptor* inner = ts::TrackedInnerOf(f->DataType());
    const TypeDescriptor* type = inner ? inner : f->DataType();
    // A field of this exact name exists, so a mismatch refuses the step here and does not go on to
    // the identity-word lookup below.
    if (f->Order() != recorded.Order || f->ByteOffset() != recorded.ByteOffset || !type ||
        !type->Equal(recorded.DataType)) {
      return false;
    }
    w.offset += f->ByteOffset();
    w.current = type;
    w.field = true;
    return true;
  }
  // The identity word of a tracked field, just behind its payload rounded up to 8 bytes.
  const std::string& name = recorded.FieldName;
  // Something must remain in front of the suffix: "t.id" leads to the field "t", while ".id" alone
  // is refused.
  if (name.size() <= kIdentitySuffix.size() || !name.ends_with(kIdentitySuffix)) return false;
  const ts::StructureField* g = structure->Field(name.substr(0, name.size() - kIdentitySuffix.size()));
  if (!g || !ts::IsTrackedType(g->DataType()) || g->Order() != recorded.Order) return false;
  const TypeDescriptor* inner = ts::TrackedInnerOf(g->DataType());
  // A 4-byte payload at offset 24 is rounded up to 8, so its identity word must be recorded at 32;
  // an offset of 28 is refused.
  if (g->ByteOffset() + ts::RoundUp(ts::OrUnknown(inner)->Size(), 8) != recorded.ByteOffset) return false;
  if (!IsInt64(recorded.DataType)) return false;
  w.offset += recorded.ByteOffset;
  w.current = recorded.DataType;
  w.field = true;
  return true;
}

// Moves to the pointed-to type and leaves the offset alone, so field steps behind the pointer go
// on adding to the same sum.
bool DereferenceStep(Walk& w, const qi::AddressProjectionSegment& step) {
  if (!step.Dereference || !Known(step.Dereference->ValueType)) return false;
  const auto* pointer = w.current->IsPointer() ? ts::AsInterface<ts::PointerTypeDescriptor>(w.current) : nullptr;
  if (!pointer || !pointer->ValueType()) return false;
  w.current = pointer->ValueType();
  return w.current->Equal(step.Dereference->ValueType);
}

bool ElementStep(Walk& w, const qi::AddressProjectionSegment& step) {
  if (!step.Array || !Known(step.Array->ElementDataType) || step.Array->ElementByteSize < 0) return false;
  const auto* array = w.current->IsArray() ? ts::AsInterface<ts::ArrayTypeDescriptor>(w.current) : nullptr;
  if (!array || !array->ElementType()) return false;
  w.current = array->ElementType();
  // The size is compared as well as the type because the recorded size is what the reading
  // reports. With several element steps, the last one's size replaces the earlier ones.
  if (!w.current->Equal(step.Array->ElementDataType) || w.current->Size() != step.Array->ElementByteSize) return false;
  w.elementSize = step.Array->ElementByteSize;
  w.element = true;
  return true;
}

}  // namespace

ProjectionReading ValidateAddressProjection(const TypeDescriptor* baseType, const qi::AddressProjection* projection) {
  if (!projection || projection->Segments.empty() || !Known(baseType)) return Invalid();
  Walk w{baseType};
  for (const auto& step : projection->Segments) {
    bool valid = false;
    switch (step.Kind) {
      case qi::AddressProjectionSegmentKind::Field:
        valid = FieldStep(w, step);
        break;
      case qi::AddressProjectionSegmentKind::Dereference:
        valid = DereferenceStep(w, step);
        break;
      case qi::AddressProjectionSegmentKind::ArrayElement:
        valid = ElementStep(w, step);
        break;
      default:
        valid = false;
    }
    if (!valid) return Invalid();
  }
  // Steps can each match and still be refused here, when the projection's own summary of its leaf
  // type or total offset disagrees with them.
  if (!Known(w.current) || !Known(projection->LeafDataType) || !w.current->Equal(projection->LeafDataType) ||
      w.offset != projection->TotalByteOffset) {
    return Invalid();
  }
  return {w.current, w.offset, w.elementSize, w.field, w.element, true};
}

FieldProjectionReading ValidateFieldProjection(const TypeDescriptor* baseType,
                                               const qi::AddressProjection* projection) {
  const ProjectionReading r = ValidateAddressProjection(baseType, projection);
  if (!r.Valid || !r.PassedField) return {ts::UnknownType(), 0, false};
  return {r.LeafType, r.ByteOffset, true};
}

}  // namespace holvet::emitter::backend::addressing
