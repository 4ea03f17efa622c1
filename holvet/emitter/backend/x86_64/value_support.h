// What the value lowerings share: register views, home operands at a width, the extending loads,
// guards, internal labels and the source-line directive of an operation.
#pragma once

#include <cstdint>
#include <string>

#include "holvet/emitter/backend/x86_64/internal.h"

namespace holvet::emitter::backend::x86_64 {

// The register's view of the width, or the register as named when its family has none.
Register Sized(const Register& reg, std::int64_t bits);
inline SelectorOperand HomeAt(const Home& home, std::int64_t bits) {
  return HomeOperand(home, static_cast<OperandSize>(bits));
}
// The load of S from X at W bits, sign- or zero-extended to 64 bits.
void LoadExtended(Emission& e, const Register& s, const Home& x, std::int64_t w, bool isSigned);
void Guard(OperationContext& context, Mnemonic branch, FailureReason reason, std::int64_t index);
// The internal label i of the instruction, or a fresh one when the producer gave fewer.
std::string InternalLabel(backend::AssemblyCodeUnit& unit, const Labels& internal, std::size_t i);
DirectiveOption OperationDirective(backend::AssemblyCodeUnit& unit, const std::string& name, std::int64_t index);

}  // namespace holvet::emitter::backend::x86_64
