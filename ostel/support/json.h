// The exact JSON writer behind every file the compiler writes.
//
// Values are nlohmann's insertion-ordered JSON (records keep their field order; callers that
// write a map insert its keys in ascending byte order). The writer, not nlohmann's dump, fixes the
// escaping, the number forms and the indentation, because they are part of the file formats.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ostel::support {

using Json = nlohmann::ordered_json;

struct JsonWriteOptions {
  // Blanks per level; a negative value writes everything on one line without blanks.
  int indent = 2;
  // Write "<", ">" and "&" as \u003c, \u003e and \u0026.
  bool escapeHtml = false;
  // Write U+2028 and U+2029 as \u2028 and \u2029.
  bool escapeLineSeparators = false;
};

// Writes the value. Texts that are not valid UTF-8 have each bad byte replaced by U+FFFD;
// NaN and the infinities, which JSON cannot hold, are written as null.
std::string WriteJson(const Json& value, const JsonWriteOptions& options = {});

// Wraps a record that is encoded by itself with "<", ">" and "&" escaped, wherever it is later
// placed; the writer unwraps it.
Json EscapedRecord(Json record);

// The JSON number form of a float: the shortest round-trip digits, in exponent form below 1e-6 and
// from 1e21 on ("1e-07" is written "1e-7").
std::string JsonFloat(double v);

}  // namespace ostel::support
