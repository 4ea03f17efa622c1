// The AArch64 model's messages and the one way it raises them.
#pragma once

#include <utility>

#include "ostel/errors/errors.h"

namespace holvet::emitter::aarch64 {

using ostel::errors::Failure;

inline constexpr Failure kUnexpectedOutputBinaryKind = 24101;
inline constexpr Failure kUnrecognizedReadOnlyDataKind = 24102;
inline constexpr Failure kExportFailed = 24103;
inline constexpr Failure kUnrecognizedExportFormat = 24104;
inline constexpr Failure kInvalidDirectiveAttribute = 24105;
inline constexpr Failure kUnknownMnemonic = 24106;

// The fixed arguments of the 24101 refusals of the model itself.
inline constexpr const char* kIllegalMemoryDisplacement = "illegal memory displacement";
inline constexpr const char* kIllegalIndexScale = "illegal memory operand index scale";
inline constexpr const char* kX86Relocation = "x86-64 relocation on an AArch64 operand";
inline constexpr const char* kIndexWithDisplacement = "illegal displacement on register-offset memory operand";
inline constexpr const char* kUnprintableRelocation = "unprintable relocation on an AArch64 operand";
inline constexpr const char* kIllegalImmediate = "illegal immediate value";
inline constexpr const char* kLeftoverBlockAnchor = "block anchor outside the peephole optimizer";
inline constexpr const char* kUnlinkableInstruction =
    "instruction linked into the list is not one the unit holds apart from it";

const ostel::errors::FailureMap& Failures();

// A misuse of the model: a fatal diagnostic of the emitter component, raised as a panic.
template <class... A>
[[noreturn]] void RaiseModelFailure(Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, Failures(), code, nullptr, std::forward<A>(args)...);
}

}  // namespace holvet::emitter::aarch64
