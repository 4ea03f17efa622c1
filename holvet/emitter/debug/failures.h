// The debug unit's messages, raised as fatal internal errors of the emitter component. The codes
// share their numbers with the assembler text model's table; the component tells them apart.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace holvet::emitter::debug {

constexpr ostel::errors::Failure kCompilationDetailsRequired = 21001;
constexpr ostel::errors::Failure kPredefinedDataTypeRequired = 21002;
constexpr ostel::errors::Failure kUnexpectedDataTypeKind = 21003;
constexpr ostel::errors::Failure kInvalidEntryPointSignature = 21004;
constexpr ostel::errors::Failure kUnsupportedConstantDataType = 21005;
constexpr ostel::errors::Failure kRegisterWithoutDwarfNumber = 21006;
constexpr ostel::errors::Failure kInlineSiteOutOfOrder = 21007;
constexpr ostel::errors::Failure kUnknownInlineSite = 21008;
constexpr ostel::errors::Failure kInlinedCalleeWithoutSubprogram = 21009;

const ostel::errors::FailureMap& Failures();

template <class... A>
[[noreturn]] void RaiseDebugFailure(ostel::errors::Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, Failures(), code, nullptr, std::forward<A>(args)...);
}

}  // namespace holvet::emitter::debug
