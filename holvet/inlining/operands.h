// The operand readings the inliner's analysis and substitution share.
#pragma once

#include <string>

#include "quarvel/intermediate/code.h"

namespace holvet::inlining {

inline bool isJump(quarvel::intermediate::Operation op) {
  return op >= quarvel::intermediate::Operation::Jump && op <= quarvel::intermediate::Operation::JumpGreaterEqual;
}

// The text of a text literal (labels and function names), or none.
inline const std::string* textOf(const quarvel::intermediate::Address* a) {
  if (!a || a->Variant != quarvel::intermediate::Variant::Literal) return nullptr;
  return a->Value.Text();
}

}  // namespace holvet::inlining
