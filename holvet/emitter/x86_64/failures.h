// The x86-64 model's messages and the one way it raises them.
#pragma once

#include "ostel/errors/errors.h"

namespace holvet::emitter::x86_64 {

using ostel::errors::Failure;

inline constexpr Failure kUnrecognizedOperandKind = 20001;
inline constexpr Failure kUnrecognizedAssemblySyntax = 20002;
inline constexpr Failure kIllegalDisplacement = 20003;
inline constexpr Failure kIllegalScale = 20004;
inline constexpr Failure kUnrecognizedReadOnlyDataKind = 20005;
inline constexpr Failure kUnexpectedOutputBinaryKind = 20006;
inline constexpr Failure kInvalidDirectiveAttribute = 20007;
inline constexpr Failure kDebugRuntimeNotSupported = 20008;
inline constexpr Failure kUnrecognizedSymbolEntryKind = 20009;
inline constexpr Failure kUnrecognizedExportFormat = 20010;
inline constexpr Failure kExportFailed = 20011;
inline constexpr Failure kUnknownMnemonic = 20012;
inline constexpr Failure kAArch64Relocation = 20013;
inline constexpr Failure kInstructionNotLinkable = 20014;

const ostel::errors::FailureMap& Failures();

// A misuse of the model: a fatal diagnostic of the x86_64 component, raised as a panic.
template <class... A>
[[noreturn]] void RaiseModelFailure(Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::X86_64, Failures(), code, nullptr, std::forward<A>(args)...);
}

// The same under the emitter component (the codes the emitter's callers see as their own).
template <class... A>
[[noreturn]] void RaiseEmitterFailure(Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, Failures(), code, nullptr, std::forward<A>(args)...);
}

}  // namespace holvet::emitter::x86_64
