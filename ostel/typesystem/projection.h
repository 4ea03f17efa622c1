// Types in export documents: each type is written once, as a definition keyed by its version-2
// fingerprint, and referred to everywhere else by {"$ref": id}.
#pragma once

#include <optional>

#include "ostel/export/export.h"
#include "ostel/support/json.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// The reference to t's definition in the table, adding the definition on first sight; none for
// a missing t. A type that refers back to itself gets the id reserved for it.
std::optional<support::Json> InternType(exporting::ReferenceTable& table, const TypeDescriptor* t);

}  // namespace ostel::typesystem
