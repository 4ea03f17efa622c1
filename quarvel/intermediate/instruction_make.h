// How an instruction is made in an arena, shared by NewInstruction and the unit's own append so
// that the unit's append, which runs once per instruction of a whole program, makes it inline.
// Private to the package.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "quarvel/intermediate/code.h"

namespace quarvel::intermediate::detail {

// Made with its operands in place: the empty operand is fetched once, and no slot is first filled
// with it and then written again.
inline Instruction* MakeInstruction(Arena& arena, Operation operation, const Address* arg1, const Address* arg2,
                                    const Address* result, std::int64_t tokenStreamIndex) {
  // The record keeps the index in 32 bits; a stream past that is refused, not wrapped.
  if (tokenStreamIndex > INT32_MAX || tokenStreamIndex < INT32_MIN) [[unlikely]] {
    throw std::length_error("intermediate code: token index beyond 2^31");
  }
  const Address* empty = EmptyAddress();
  Instruction* made = arena.MakeInstruction(
      intermediate::Quadruple{arg1 ? arg1 : empty, arg2 ? arg2 : empty, result ? result : empty, operation});
  made->TokenStreamIndex = static_cast<std::int32_t>(tokenStreamIndex);
  return made;
}

}  // namespace quarvel::intermediate::detail
