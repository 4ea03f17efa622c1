/*
 * Raises the error for what is not built, and looks a temporary's type up by symbol.
 */
#include "holvet/emitter/backend/seam.h"

namespace holvet::emitter::backend {

// The base is initialized first, so the message copies the text before the move.
NotBuiltYet::NotBuiltYet(std::string missing)
    : std::runtime_error("not built yet: " + missing), missing_(std::move(missing)) {}

void RaiseNotBuiltYet(std::string missing) { throw NotBuiltYet(std::move(missing)); }

const TypeDescriptor* Context::TemporaryDataType(const std::string& temporary) const {
  const auto symbol = SymbolTable().Lookup(temporary);
  return symbol ? symbol->DataType() : nullptr;
}

}  // namespace holvet::emitter::backend
