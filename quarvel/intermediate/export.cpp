// The structured export of a unit: its instruction stream and value counter as plain records,
// with data types written once as shared definitions.
#include "ostel/export/export.h"

#include "ostel/errors/errors.h"
#include "ostel/support/json.h"
#include "ostel/typesystem/projection.h"
#include "quarvel/intermediate/failures.h"
#include "quarvel/intermediate/unit_impl.h"

namespace quarvel::intermediate {

namespace {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::exporting::Encoder;
using ostel::exporting::ReferenceTable;
using ostel::support::Json;

// Leaves the key out altogether when InternType yields nothing, so a reader must take a missing
// type key as "no type recorded". Callers within one export pass the same table down through every
// level, which is what lets a type used by many addresses share one definition.
void PutType(Json& record, const char* key, ReferenceTable& table, const TypeDescriptor* type) {
  if (auto ref = ostel::typesystem::InternType(table, type)) record[key] = std::move(*ref);
}

// Returns nullopt for a value that holds nothing, which lets the caller tell "no value" from
// false, 0 or an empty string, all of which are exported as real values.
std::optional<Json> ValueJson(const Value& value) {
  struct Visitor {
    std::optional<Json> operator()(std::monostate) const { return std::nullopt; }
    std::optional<Json> operator()(bool b) const { return Json(b); }
    std::optional<Json> operator()(std::int64_t i) const { return Json(i); }
    std::optional<Json> operator()(std::uint64_t u) const { return Json(u); }
    std::optional<Json> operator()(double f) const { return Json(f); }
    std::optional<Json> operator()(const std::string& s) const { return Json(s); }
    std::optional<Json> operator()(const ValueList& list) const {
      Json items = Json::array();
      // An empty item becomes null instead of being dropped, so later items keep their positions:
      // a list of 1, nothing, 3 is written as [1, null, 3]. Nested lists recurse through the same
      // path.
      for (const Value& item : list) items.push_back(ValueJson(item).value_or(Json(nullptr)));
      return items;
    }
  };
  return std::visit(Visitor{}, value.data);
}

// The numeric kind is always written, while the field, dereference and array parts are tested
// independently and appear only when the segment carries them.
Json segmentProjection(ReferenceTable& table, const AddressProjectionSegment& segment) {
  Json record = Json::object();
  record["kind"] = static_cast<std::int32_t>(segment.Kind);
  if (segment.Field) {
    Json field = Json::object();
    field["field_name"] = segment.Field->FieldName;
    PutType(field, "type", table, segment.Field->DataType);
    field["order"] = segment.Field->Order;
    field["byte_offset"] = segment.Field->ByteOffset;
    record["field"] = std::move(field);
  }
  if (segment.Dereference) {
    Json dereference = Json::object();
    PutType(dereference, "value_type", table, segment.Dereference->ValueType);
    record["dereference"] = std::move(dereference);
  }
  if (segment.Array) {
    Json array = Json::object();
    PutType(array, "element_type", table, segment.Array->ElementDataType);
    array["element_byte_size"] = segment.Array->ElementByteSize;
    array["lower_bound"] = segment.Array->LowerBound;
    record["array"] = std::move(array);
  }
  return record;
}

Json addressProjectionDetail(ReferenceTable& table, const AddressProjection& projection) {
  Json record = Json::object();
  Json segments = Json::array();
  for (const AddressProjectionSegment& segment : projection.Segments) {
    segments.push_back(segmentProjection(table, segment));
  }
  record["segments"] = std::move(segments);
  record["total_byte_offset"] = projection.TotalByteOffset;
  PutType(record, "leaf_type", table, projection.LeafDataType);
  return record;
}

// Absent keys carry meaning here: no "value" means the address holds none, and no "projection"
// means it has no access path attached.
Json addressProjection(ReferenceTable& table, const Address& address) {
  Json record = Json::object();
  record["name"] = address.Name;
  record["variant"] = String(address.Variant);
  PutType(record, "type", table, address.DataType);
  if (auto value = ValueJson(address.Value)) record["value"] = std::move(*value);
  // Zero is left out, so a reader must treat a missing depth_difference as 0.
  if (address.DepthDifference != 0) record["depth_difference"] = address.DepthDifference;
  record["mode"] = ostel::typesystem::String(address.Mode);
  record["memory_modifier"] = String(address.Modifier);
  if (address.Projection) record["projection"] = addressProjectionDetail(table, *address.Projection);
  return record;
}

// Only a null operand is omitted. Instructions built by MakeInstruction hold the shared empty
// address in place of a null one, so their unused operands still appear as full records.
Json quadrupleProjection(ReferenceTable& table, const Quadruple& quadruple) {
  Json record = Json::object();
  record["operation"] = String(quadruple.Operation);
  if (quadruple.Arg1) record["arg_1"] = addressProjection(table, *quadruple.Arg1);
  if (quadruple.Arg2) record["arg_2"] = addressProjection(table, *quadruple.Arg2);
  if (quadruple.Result) record["result"] = addressProjection(table, *quadruple.Result);
  return record;
}

Json instructionProjection(ReferenceTable& table, const Instruction& instruction) {
  Json record = Json::object();
  record["quadruple"] = quadrupleProjection(table, instruction.Quadruple);
  record["token_stream_index"] = instruction.TokenStreamIndex;
  if (!instruction.InternalLabels.empty()) record["internal_labels"] = instruction.InternalLabels.list();
  record["value_id"] = instruction.ValueId;
  record["program_point"] = instruction.ProgramPoint;
  // Inputs keep the order of PhiInputs. The predecessor is written even when the input has no
  // value, so an incomplete input stays visible instead of vanishing from the list.
  if (!instruction.PhiInputs.empty()) {
    Json inputs = Json::array();
    for (const PhiOperand& input : instruction.PhiInputs) {
      Json phi = Json::object();
      phi["predecessor"] = input.Predecessor;
      if (input.Value) phi["value"] = addressProjection(table, *input.Value);
      inputs.push_back(std::move(phi));
    }
    record["phi_inputs"] = std::move(inputs);
  }
  return record;
}

}  // namespace

// Interns into the encoder's own table, not a local one, so the references placed in the records
// match the definitions that encoder holds.
Json intermediateCodeUnit::Project(Encoder& encoder) const {
  ReferenceTable& table = encoder.Table();
  Json record = Json::object();
  record["next_value_id"] = NextValueId_;
  Json instructions = Json::array();
  for (const Instruction* instruction : Instructions_) {
    // Null slots are skipped, so an index in the exported array can differ from the slot in
    // Instructions_: with slots a, null, b, the record for b is at index 1. Use the value_id or
    // program_point fields to identify an instruction, not its array position.
    if (instruction == nullptr) continue;
    instructions.push_back(instructionProjection(table, *instruction));
  }
  record["instructions"] = std::move(instructions);
  return record;
}

// A text failure is handed back exactly as Print reports it, while a JSON failure is wrapped in
// kExportFailed with the original error as its cause.
Error intermediateCodeUnit::Export(ostel::exporting::ExportFormat format, std::ostream& writer) const {
  switch (format) {
    case ostel::exporting::kTextFormat:
      return Print(writer);
    case ostel::exporting::kJsonFormat: {
      // Built anew for each call, so references never carry over from one export to the next. It
      // must be declared before the encoder, which is constructed on it and is destroyed first.
      ReferenceTable table;
      Encoder encoder(writer, table);
      if (Error err = encoder.EmitProjection(*this)) {
        return ostel::errors::NewGeneralError(Component::Intermediate, Failures(), Severity::Error, kExportFailed, err);
      }
      return nullptr;
    }
    default:
      // This call is [[noreturn]], which is why the function needs no return statement after the
      // switch.
      RaiseIntermediateFailure(kUnrecognizedExportFormat, format);
  }
}

}  // namespace quarvel::intermediate
