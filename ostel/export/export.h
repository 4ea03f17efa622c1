// The export document: shared definitions, referred to by {"$ref": id}, and the payload.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ostel/support/error.h"
#include "ostel/support/json.h"

namespace ostel::exporting {

using ostel::support::Error;
using ostel::support::Json;

// 0 writes JSON, 1 the readable text print; every exporter treats any other value as its own
// internal failure.
using ExportFormat = int;
constexpr ExportFormat kJsonFormat = 0;
constexpr ExportFormat kTextFormat = 1;

class ReferenceTable {
 public:
  // The id of the definition stored under the key, making it first when the key is new. The
  // key's id and place are taken before `make` runs, so a definition that refers to itself finds
  // its own id, and definitions interned on the way get the following ids.
  std::string Intern(const std::string& key, const std::function<Json(const std::string& id)>& make);
  const std::vector<Json>& Definitions() const { return definitions_; }

 private:
  std::map<std::string, std::string> index_;
  std::vector<Json> definitions_;
};

// The reference object {"$ref": id}.
Json Ref(const std::string& id);

class Encoder;

// A value that builds its own export payload.
class Projector {
 public:
  virtual ~Projector() = default;
  virtual Json Project(Encoder& encoder) const = 0;
};

class Encoder {
 public:
  Encoder(std::ostream& writer, ReferenceTable& table) : writer_(writer), table_(table) {}
  ReferenceTable& Table() { return table_; }
  // Writes {"definitions": [...], "payload": payload} with two-space indentation, "<", ">" and
  // "&" written plainly, and a closing line break.
  Error Emit(const Json& payload);
  Error EmitProjection(const Projector& projector);

 private:
  std::ostream& writer_;
  ReferenceTable& table_;
};

}  // namespace ostel::exporting
