// The built-in string as both targets lay it out: where its fields lie, the empty string every
// unit holds and each string literal of the unit's address table, once per distinct text with one
// descriptor per label.
#pragma once

#include "holvet/emitter/backend/seam.h"

namespace holvet::emitter::backend {

// The data and length fields of the built-in string: byte offsets and widths in bits.
struct StringFields {
  std::int64_t DataOffset = 0;
  std::int64_t DataBits = 64;
  std::int64_t LengthOffset = 8;
  std::int64_t LengthBits = 64;
};
StringFields StringFieldsOf(const ostel::typesystem::TypeRegistry& registry);

// The empty text labelled "empty" in the encoding's string section and its descriptor
// ("empty.desc": the text and length 0).
void InsertEmptyStringItems(LiteralContext& context);
// Every built-in string literal of the address table: the texts in order of type and text, each
// once with all its labels (sorted), then one descriptor per label with the code-point count. A
// literal or label that is no literal, or a literal of a type without a scalar, is 22047.
void InsertStringLiteralItems(LiteralContext& context);

}  // namespace holvet::emitter::backend
