/*
 * Turns type descriptors into JSON definitions held in a reference table. InternType and
 * Definition call each other: interning a type builds its definition, and building the definition
 * interns the component types. The table hands out an id before the definition is complete, which
 * is what lets a recursive type such as a structure holding a pointer to itself be written at all.
 * Users of a type receive a reference object, not the definition.
 */
#include "ostel/typesystem/projection.h"

#include "ostel/typesystem/fingerprint.h"

namespace ostel::typesystem {

using support::Json;

namespace {

// A reference object that is always present: its id is empty for a missing type.
Json RefOrEmpty(exporting::ReferenceTable& table, const TypeDescriptor* t) {
  auto ref = InternType(table, t);
  return ref ? *ref : exporting::Ref("");
}

// Leaves the key out for a missing type, where RefOrEmpty would write a reference with an empty
// id.
void PutRef(Json& out, const char* key, exporting::ReferenceTable& table, const TypeDescriptor* t) {
  if (auto ref = InternType(table, t)) out[key] = *ref;
}

// Expects t to be present, which InternType has checked. The branches first collect the parts that
// suit the kind, and the keys are written together at the end, so their order does not depend on
// the branch taken.
Json Definition(exporting::ReferenceTable& table, const TypeDescriptor* t, const std::string& id) {
  Json out = Json::object();
  out["id"] = id;
  out["kind"] = String(t->Kind());
  out["name"] = t->String();
  out["size"] = t->Size();
  out["alignment"] = t->Alignment();
  out["origin"] = String(t->Origin());

  // The keys in their fixed order; each omitted when false, empty or missing.
  bool packed = false;
  std::string primitive;
  Json fields = Json::array();
  std::optional<Json> value, element, result, base;
  Json dimensions = Json::array();
  Json parameters = Json::array();
  bool variadic = false;
  Json literals = Json::array();
  // Optional rather than plain numbers, because 0 is a real bound: a set over 0..7 must still
  // write its lower bound.
  std::optional<std::int64_t> lower, upper;

  // Both the view and the kind are tested, since a structure record can be given another kind
  // through Rekind. A type that no branch takes keeps just the six keys written above.
  if (const auto* s = AsInterface<StructureTypeDescriptor>(t); s && t->IsStructure()) {
    packed = s->IsPacked();
    for (const auto* f : s->Fields()) {
      Json field = Json::object();
      field["name"] = f->FieldName();
      field["order"] = f->Order();
      // A field's offset reads 0 until the structure's layout is computed, so keep this after the
      // size and alignment are asked for.
      field["byte_offset"] = f->ByteOffset();
      field["type"] = RefOrEmpty(table, f->DataType());
      fields.push_back(std::move(field));
    }
  } else if (const auto* p = AsInterface<PointerTypeDescriptor>(t); p && t->IsPointer()) {
    // A missing component yields no reference, and its key is then omitted at the end.
    value = InternType(table, p->ValueType());
  } else if (const auto* a = AsInterface<ArrayTypeDescriptor>(t); a && t->IsArray()) {
    packed = a->IsPacked();
    element = InternType(table, a->ElementType());
    for (std::int64_t i = 0; i < a->DimensionCount(); ++i) {
      Json dimension = Json::object();
      dimension["lower_bound"] = a->DimensionLowerBound(i);
      // The upper bound is inclusive: a dimension of 10 elements starting at 1 is written as 1 and
      // 10.
      dimension["upper_bound"] = a->DimensionUpperBound(i);
      PutRef(dimension, "index_type", table, a->DimensionIndexType(i));
      dimensions.push_back(std::move(dimension));
    }
  } else if (const auto* set = AsInterface<SetTypeDescriptor>(t); set && t->IsSet()) {
    element = InternType(table, set->ElementType());
    lower = set->LowerBound();
    upper = set->UpperBound();
  } else if (const auto* file = AsInterface<FileTypeDescriptor>(t); file && t->IsFile()) {
    element = InternType(table, file->ElementType());
  } else if (const auto* e = AsInterface<EnumTypeDescriptor>(t); e && t->IsEnum()) {
    base = InternType(table, e->BaseType());
    for (const auto& literal : e->Literals()) literals.push_back(literal);
  } else if (const auto* d = AsInterface<ErrorDomainTypeDescriptor>(t); d && t->IsErrorDomain()) {
    base = InternType(table, d->BaseType());
    // Error codes share the "literals" key with enumerations; the "kind" key tells the two apart.
    for (const auto& code : d->Codes()) literals.push_back(code);
  } else if (const auto* r = AsInterface<SubrangeTypeDescriptor>(t); r && t->IsSubrange()) {
    base = InternType(table, r->BaseType());
    lower = r->LowerBound();
    upper = r->UpperBound();
  } else if (const auto* f = AsInterface<FunctionTypeDescriptor>(t); f && (t->IsFunction() || t->IsProcedure())) {
    variadic = f->IsVariadic();
    for (const auto* param : f->Parameters()) {
      Json parameter = Json::object();
      // A missing parameter still gets an entry, with an empty type id and by-value mode, so that
      // later parameters keep their positions.
      parameter["type"] = RefOrEmpty(table, param ? param->Type : nullptr);
      parameter["mode"] = String(param ? param->Mode : ParameterPassingMode::ByValue);
      parameters.push_back(std::move(parameter));
    }
    result = InternType(table, f->ReturnType());
  } else if (const auto* prim = AsInterface<PrimitiveTypeDescriptor>(t); prim && t->IsPrimitive()) {
    primitive = String(prim->PrimitiveType());
  }

  if (packed) out["packed"] = true;
  if (!primitive.empty()) out["primitive"] = primitive;
  // A structure without fields has no "fields" key, so a reader must go by "kind" and not by which
  // keys are present.
  if (!fields.empty()) out["fields"] = std::move(fields);
  if (value) out["value"] = *value;
  if (element) out["element"] = *element;
  if (!dimensions.empty()) out["dimensions"] = std::move(dimensions);
  if (!parameters.empty()) out["parameters"] = std::move(parameters);
  if (result) out["result"] = *result;
  if (variadic) out["variadic"] = true;
  if (base) out["base"] = *base;
  if (!literals.empty()) out["literals"] = std::move(literals);
  // The test asks whether a bound was set, not whether it is nonzero.
  if (lower) out["lower_bound"] = *lower;
  if (upper) out["upper_bound"] = *upper;
  return out;
}

}  // namespace

std::optional<Json> InternType(exporting::ReferenceTable& table, const TypeDescriptor* t) {
  if (!t) return std::nullopt;
  // Descriptors with the same fingerprint share one definition. The callback re-enters the same
  // table through Definition while this call is still running, so Intern has to reserve the id
  // beforehand and tolerate nested calls. The callback captures by reference and must not be kept
  // beyond this call.
  std::string id = table.Intern(TypeFingerprint(t, kCurrentFingerprintVersion),
                                [&](const std::string& reserved) { return Definition(table, t, reserved); });
  return exporting::Ref(id);
}

}  // namespace ostel::typesystem
