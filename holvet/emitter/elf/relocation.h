// The relocations an operand of either instruction-set model can carry.
#pragma once

#include <cstdint>
#include <string>

namespace holvet::emitter::elf {

enum class Relocation : std::int32_t {
  None = 0,
  PageHi = 1,
  PageLo = 2,
  GotPage = 3,
  GotPageLo = 4,
  GotPcRel = 5,
};
// "none", "page_hi", "page_lo", "got_page", "got_page_lo", "got_pc_rel"; "unknown" otherwise.
std::string String(Relocation r);

}  // namespace holvet::emitter::elf
