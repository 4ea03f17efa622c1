// The placement export: a JSON document or a text print, both built from one representation in
// which every map is a list sorted by name, so the output is the same on every run.
#include <set>
#include <sstream>

#include "holvet/placement/placement.h"
#include "ostel/support/format.h"

namespace holvet::placement {

namespace {

using ostel::support::Format;
using ostel::support::Json;

// Starts from an explicit array, so an empty register list is still exported as an empty array.
// The registers keep the order of the vector; nothing is sorted here.
Json Registers(const std::vector<RegisterName>& registers) {
  Json list = Json::array();
  for (const auto& r : registers) list.push_back(r.String());
  return list;
}

Json ToJson(const StackSlot& s) { return Json{{"offset", s.Offset}, {"base_register", s.BaseRegister.String()}}; }
Json ToJson(const RegisterSlot& s) { return Json{{"register", s.Register.String()}}; }
Json ToJson(const RegisterPairSlot& s) { return Json{{"first", s.First.String()}, {"second", s.Second.String()}}; }
Json ToJson(const RegisterSetSlot& s) { return Json{{"registers", Registers(s.Registers)}}; }
Json ToJson(const ReturnRegisterSet& s) { return Json{{"registers", Registers(s.Registers)}}; }
// The storage goes through the overload for its own type, so it becomes an object nested beside
// the register name.
Json ToJson(const HiddenReturnSlot& s) {
  return Json{{"hidden_return_register", s.HiddenReturnRegister.String()}, {"storage", ToJson(s.Storage)}};
}
Json ToJson(const AbsoluteSlot& s) { return Json{{"address", s.Address}}; }
Json ToJson(const StaticSlot& s) { return Json{{"label", s.Label}}; }

// An unset optional leaves its key out instead of writing a null, so a reader tells the kind of a
// location by which keys are present. The call to ToJson is resolved among the overloads declared
// above this template: argument-dependent lookup does not reach into the unnamed namespace for
// later ones. A new slot type therefore needs its overload above this point.
template <class T>
void Put(Json& record, const char* key, const std::optional<T>& value) {
  if (value) record[key] = ToJson(*value);
}

// Every slot that is set is written, so a location with both a register and a stack slot exports
// both keys. The text print differs: Describe stops at the first one it finds.
Json ToJson(const ParameterCallerLocation& l) {
  Json r = Json::object();
  Put(r, "register", l.Register);
  Put(r, "register_pair", l.RegisterPair);
  Put(r, "register_set", l.RegisterSet);
  Put(r, "stack", l.Stack);
  return r;
}
Json ToJson(const ParameterCalleeStorageLocation& l) {
  Json r = Json::object();
  Put(r, "stack", l.Stack);
  Put(r, "register", l.Register);
  return r;
}
Json ToJson(const VariableStorageLocation& l) {
  Json r = Json::object();
  Put(r, "stack", l.Stack);
  Put(r, "register", l.Register);
  Put(r, "absolute", l.Absolute);
  Put(r, "static", l.Static);
  return r;
}
Json ToJson(const TemporaryStorageLocation& l) {
  Json r = Json::object();
  Put(r, "stack", l.Stack);
  Put(r, "register", l.Register);
  return r;
}
Json ToJson(const ReturnLocation& l) {
  Json r = Json::object();
  Put(r, "register_set", l.RegisterSet);
  Put(r, "hidden_return", l.HiddenReturn);
  return r;
}

Json ActivationRecordJson(const ActivationRecordLayout& a) {
  Json r = Json::object();
  r["local_variable_count"] = a.LocalVariables().size();
  r["used_floating_point_count"] = a.UsedFloatingPointCount();
  r["caller_spilled_parameter_size"] = a.CallerSpilledParameterSize();
  // Left out when no register is saved, while the counts and start offsets around it are written
  // even when they are zero.
  if (auto saved = a.CalleeSavedRegisters(); !saved.empty()) r["callee_saved_registers"] = saved;
  r["callee_saved_register_start"] = a.CalleeSavedRegisterStart();
  r["static_link_start"] = a.StaticLinkStart();
  r["hidden_return_pointer_start"] = a.HiddenReturnPointerStart();
  r["parameter_home_start"] = a.ParameterHomeStart();
  r["activation_record_start"] = a.ActivationRecordStart();
  // This key is present in every record; when neither a register set nor a hidden return is set,
  // its value is an empty object.
  r["return_location"] = ToJson(a.ReturnLocation());
  return r;
}

// The parameters a function lists: those with a callee location, and those with only a caller
// location, in byte order.
std::vector<ParameterID> ParameterNames(const FunctionPlacement& f) {
  // The set both merges and sorts: a name found in the two maps is listed once, and the order no
  // longer depends on how the maps iterate. With callee locations for b and a and caller locations
  // for c and a, the result is a, b, c. A parameter known only by its transport type is not
  // listed.
  std::set<ParameterID> names;
  for (const auto& [name, location] : f.parameterCalleeLocation) names.insert(name);
  for (const auto& [name, location] : f.parameterCallerLocation) names.insert(name);
  return {names.begin(), names.end()};
}

// A missing entry and an entry holding a null type both give an empty string, so callers need only
// one test for "no type known".
std::string TransportText(const FunctionPlacement& f, const ParameterID& name) {
  auto it = f.parameterTransportType.find(name);
  return it != f.parameterTransportType.end() && it->second ? it->second->String() : std::string();
}

// List sections (parameters, variables, temporaries, reservations, anchors) appear only when they
// have an entry. The identifiers, the activation record and the poisoned flag are written for
// every function.
Json FunctionJson(const FunctionPlacement& f) {
  Json r = Json::object();
  r["function_id"] = f.functionID.String();
  r["block_identifier"] = f.blockIdentifier;
  r["activation_record"] = ActivationRecordJson(f.ActivationRecord());
  Json parameters = Json::array();
  for (const auto& name : ParameterNames(f)) {
    Json p = Json::object();
    p["parameter_id"] = name.String();
    // The names are the union of both maps, so either lookup may miss, though never both. A side
    // that misses has no key in the parameter's object.
    if (auto it = f.parameterCallerLocation.find(name); it != f.parameterCallerLocation.end()) {
      p["caller_location"] = ToJson(it->second);
    }
    if (auto it = f.parameterCalleeLocation.find(name); it != f.parameterCalleeLocation.end()) {
      p["callee_location"] = ToJson(it->second);
    }
    if (auto text = TransportText(f, name); !text.empty()) p["transport_type"] = text;
    parameters.push_back(std::move(p));
  }
  if (!parameters.empty()) r["parameters"] = std::move(parameters);
  Json variables = Json::array();
  // Nothing sorts the variables here; they come out in the iteration order of the map, so
  // repeatable output relies on that order being stable. The same holds for the temporaries below.
  for (const auto& [name, location] : f.variableLocation) {
    variables.push_back(Json{{"variable_id", name.String()}, {"location", ToJson(location)}});
  }
  if (!variables.empty()) r["variables"] = std::move(variables);
  Json temporaries = Json::array();
  for (const auto& [name, location] : f.TemporaryLocations()) {
    temporaries.push_back(Json{{"temporary_id", name.String()}, {"location", ToJson(location)}});
  }
  if (!temporaries.empty()) r["temporaries"] = std::move(temporaries);
  Json reservations = Json::array();
  if (f.registerReservations) {
    f.registerReservations->ForEach([&](std::int64_t point, const std::vector<RegisterName>& registers) {
      // Points that hold no register are skipped, so a table with only empty points ends up with
      // no register_reservations key at all.
      if (!registers.empty())
        reservations.push_back(Json{{"program_point", point}, {"registers", Registers(registers)}});
    });
  }
  if (!reservations.empty()) r["register_reservations"] = std::move(reservations);
  if (!f.anchorAssignments.empty()) {
    Json anchors = Json::array();
    for (const auto& a : f.anchorAssignments) {
      // These two keys are spelled differently from the lower-case ones around them; they are part
      // of the exported format, so changing them changes what readers must look up.
      anchors.push_back(Json{{"VariableName", a.VariableName}, {"Register", a.Register.String()}});
    }
    r["anchor_assignments"] = std::move(anchors);
  }
  if (!f.addressTakenBase.empty()) r["address_taken_base"] = f.addressTakenBase.String();
  r["address_poisoned"] = f.addressPoisoned;
  return r;
}

Json Representation(const Result& result) {
  Json r = Json::object();
  Json functions = Json::array();
  // Each entry is dereferenced without a test, so the function map must not hold null pointers;
  // the variadic calls below carry the same precondition.
  for (const auto& [name, f] : result.functions) functions.push_back(FunctionJson(*f));
  r["functions"] = std::move(functions);
  if (!result.variadicCalls.empty()) {
    Json calls = Json::array();
    for (const auto& [id, call] : result.variadicCalls) {
      Json c = Json::object();
      c["call_id"] = id.String();
      c["activation_record"] = ActivationRecordJson(call->ActivationRecord());
      if (!call->dynamicParameterCallerLocation.empty()) {
        Json locations = Json::array();
        // These locations are written without a name, so the position in the array is all that
        // tells one from another; their order must be kept.
        for (const auto& l : call->dynamicParameterCallerLocation) locations.push_back(ToJson(l));
        c["dynamic_parameter_caller_locations"] = std::move(locations);
      }
      calls.push_back(std::move(c));
    }
    r["variadic_calls"] = std::move(calls);
  }
  r["caller_saved_scratch_pool"] = Registers(result.callerSavedScratchPool);
  r["register_homing_enabled"] = result.registerHomingEnabled;
  r["register_allocation"] = result.RegisterAllocationOptimization().ExportJson();
  return r;
}

// The short location texts of the print; a register before the stack, the stack as its offset.
template <class Location>
std::string Describe(const Location& l) {
  // The branch is chosen at compile time by whether the type has a RegisterPair member. The branch
  // not taken is never instantiated, which lets location types without pairs or sets share this
  // template. The order of the tests is the priority: with both a register and a stack slot set,
  // only the register is printed.
  if constexpr (requires { l.RegisterPair; }) {
    if (l.Register) return Format("register %v", l.Register->Register.String());
    if (l.RegisterPair) return "register pair";
    if (l.RegisterSet) return "register set";
    if (l.Stack) return Format("stack %v", l.Stack->Offset);
  } else {
    if (l.Register) return Format("register %v", l.Register->Register.String());
    // Only the offset is shown, not the base register: a slot at offset 16 prints as "stack 16".
    // The JSON export carries both.
    if (l.Stack) return Format("stack %v", l.Stack->Offset);
    // Having an Absolute member is taken to mean that Static exists too, so a type with only the
    // first would not compile here.
    if constexpr (requires { l.Absolute; }) {
      if (l.Absolute) return "absolute address";
      if (l.Static) return "static storage";
    }
  }
  // Reached when no slot is set. TextPrint uses the same dash for a parameter missing from a map,
  // so the two cases look alike in the print.
  return "-";
}

std::string List(const std::vector<std::string>& items) {
  std::string text = "[";
  // The separator goes before every item but the first: items a and b give "[a b]", and an empty
  // list gives "[]".
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? " " : "") + items[i];
  return text + "]";
}

std::string List(const std::vector<RegisterName>& items) {
  std::vector<std::string> texts;
  for (const auto& r : items) texts.push_back(r.String());
  return List(texts);
}

// The whole text is built in memory first, so a stream failure is checked in one place, by
// WriteText. The print is a summary: return locations, anchor assignments, variadic calls and the
// address-taken base appear only in the JSON.
std::string TextPrint(const Result& result) {
  std::string out = "placement\n";
  out += Format("  register homing: %v\n", result.registerHomingEnabled);
  out += Format("  caller-saved scratch pool: %v\n", List(result.callerSavedScratchPool));
  const auto& stats = result.RegisterAllocationOptimization();
  out +=
      Format("  coalescing candidates: %v, copies coalesced: %v\n", stats.CoalescingCandidates, stats.CopiesCoalesced);
  for (const auto& [id, fp] : result.functions) {
    const FunctionPlacement& f = *fp;
    const ActivationRecordLayout& a = f.ActivationRecord();
    out += Format("\n  function %v (block %v)\n", id.String(), f.blockIdentifier);
    out += Format("    frame: locals %v, floats %v, caller-spilled %v bytes\n", a.LocalVariables().size(),
                  a.UsedFloatingPointCount(), a.CallerSpilledParameterSize());
    out += Format("    frame starts: record %v, parameters %v, callee-saved %v, static link %v, hidden return %v\n",
                  a.ActivationRecordStart(), a.ParameterHomeStart(), a.CalleeSavedRegisterStart(), a.StaticLinkStart(),
                  a.HiddenReturnPointerStart());
    if (auto saved = a.CalleeSavedRegisters(); !saved.empty()) out += Format("    callee-saved: %v\n", List(saved));
    for (const auto& name : ParameterNames(f)) {
      auto caller = f.parameterCallerLocation.find(name);
      auto callee = f.parameterCalleeLocation.find(name);
      // The transport text may be empty, in which case the line simply ends after "as".
      out += Format("    parameter %v: caller %v, callee %v, as %v\n", name.String(),
                    caller == f.parameterCallerLocation.end() ? std::string("-") : Describe(caller->second),
                    callee == f.parameterCalleeLocation.end() ? std::string("-") : Describe(callee->second),
                    TransportText(f, name));
    }
    for (const auto& [name, l] : f.variableLocation) out += Format("    variable %v: %v\n", name.String(), Describe(l));
    for (const auto& [name, l] : f.TemporaryLocations()) {
      out += Format("    temporary %v: %v\n", name.String(), Describe(l));
    }
    if (f.addressPoisoned) {
      out += "    address-taken: poisoned (an address could not be attributed to a placed slot)\n";
    }
    if (f.registerReservations) {
      // Uses the same filter as the JSON export, so both list the same program points.
      f.registerReservations->ForEach([&](std::int64_t point, const std::vector<RegisterName>& registers) {
        if (!registers.empty()) out += Format("    at %v: holds %v\n", point, List(registers));
      });
    }
  }
  return out;
}

// The state is tested after the flush, so an error that surfaces only when buffered output is
// pushed out is reported too. A stream that had already failed on entry also yields the error,
// since its state is not cleared. A null Error means success.
Error WriteText(std::ostream& writer, const std::string& text) {
  writer << text;
  writer.flush();
  if (!writer) return ostel::support::NewError("placement: writing the text print failed");
  return nullptr;
}

}  // namespace

Error Result::Export(ostel::exporting::ExportFormat format, std::ostream& writer) const {
  switch (format) {
    case ostel::exporting::kJsonFormat: {
      // The reference table is new for each export, so nothing carries over between calls, and it
      // is declared before the encoder that receives it, so it is destroyed after it.
      ostel::exporting::ReferenceTable table;
      ostel::exporting::Encoder encoder(writer, table);
      return encoder.Emit(Representation(*this));
    }
    case ostel::exporting::kTextFormat:
      return Print(writer);
    default:
      // An unknown format is raised as a placement failure, unlike a failed write, which comes
      // back as an Error value.
      RaisePlacementFailure(kUnknownExportFormat, format);
  }
}

Error Result::Print(std::ostream& writer) const { return WriteText(writer, TextPrint(*this)); }

// Representation nests this object under register_allocation; the text print reads the same two
// counters directly.
Json RegisterAllocationOptimization::ExportJson() const {
  return Json{{"CoalescingCandidates", CoalescingCandidates}, {"CopiesCoalesced", CopiesCoalesced}};
}

}  // namespace holvet::placement
