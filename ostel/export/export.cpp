/*
 * Gathers shared definitions under numeric string ids and writes them, together with a payload
 * that may refer to them, as one JSON document.
 */
#include "ostel/export/export.h"

namespace ostel::exporting {

std::string ReferenceTable::Intern(const std::string& key, const std::function<Json(const std::string&)>& make) {
  if (auto it = index_.find(key); it != index_.end()) return it->second;
  std::string id = std::to_string(definitions_.size());
  std::size_t place = definitions_.size();
  index_.emplace(key, id);
  // Holds the place while `make` runs; nested interning may reallocate the vector, so the result
  // is stored by index.
  definitions_.emplace_back(nullptr);
  Json made = make(id);
  definitions_[place] = std::move(made);
  return id;
}

Json Ref(const std::string& id) { return Json{{"$ref", id}}; }

Error Encoder::Emit(const Json& payload) {
  Json document = Json::object();
  document["definitions"] = Json::array();
  for (const auto& d : table_.Definitions()) document["definitions"].push_back(d);
  document["payload"] = payload;
  std::string text = ostel::support::WriteJson(document);
  text += '\n';
  writer_.write(text.data(), static_cast<std::streamsize>(text.size()));
  writer_.flush();
  if (!writer_) return ostel::support::NewError("write of the export document failed");
  return nullptr;
}

// Projection finishes first, so definitions it interns are in the table when Emit copies them.
Error Encoder::EmitProjection(const Projector& projector) { return Emit(projector.Project(*this)); }

}  // namespace ostel::exporting
