// The assembler text model's messages. All of them mark a malformed request by the compiler
// itself and are raised as fatal internal errors of the elf component.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace holvet::emitter::elf {

constexpr ostel::errors::Failure kInvalidReadOnlyDataValue = 21001;
constexpr ostel::errors::Failure kUnknownReadOnlyDataKind = 21002;
constexpr ostel::errors::Failure kSignedLeb128Overflow = 21003;
constexpr ostel::errors::Failure kSignedLeb128Incomplete = 21004;
constexpr ostel::errors::Failure kUnsignedLeb128Overflow = 21005;
constexpr ostel::errors::Failure kUnsignedLeb128Incomplete = 21006;

const ostel::errors::FailureMap& Failures();

// Raises one of the package's internal errors: a fatal general error of the elf component.
template <class... A>
[[noreturn]] void RaiseElfFailure(ostel::errors::Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Elf, Failures(), code, nullptr, std::forward<A>(args)...);
}

}  // namespace holvet::emitter::elf
