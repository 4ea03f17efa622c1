// The export form of an operand, apart from the rest of the package so that code that never
// exports operands does not pull in the value encoder.
#include "holvet/emitter/backend/backend.h"

namespace holvet::emitter::backend {

ostel::support::Json Operand::ExportJson() const {
  ostel::support::Json r = ostel::support::Json::object();
  r["kind"] = static_cast<std::int64_t>(Kind);
  r["register"] = Register.String();
  r["immediate"] = Immediate.ExportJson();
  r["memory_detail"] = ostel::support::Json{
      {"size", static_cast<std::int64_t>(Memory.Size)}, {"symbol", Memory.Symbol}, {"offset", Memory.Offset}};
  r["label"] = Label;
  if (Relocation != elf::Relocation::None) r["relocation"] = static_cast<std::int32_t>(Relocation);
  return r;
}

}  // namespace holvet::emitter::backend
