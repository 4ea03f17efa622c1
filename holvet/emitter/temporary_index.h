// The current function's temporaries by name, for the homes the lowerings ask for. Placement keeps
// a function's temporaries in one vector in name order; a lookup there is a binary search with a
// text comparison per step, and a large function asks for hundreds of thousands of homes. This
// index hashes each name once and answers with one hash and, mostly, one comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "holvet/placement/placement.h"

namespace holvet::emitter {

class temporaryIndex {
 public:
  // The temporary's location in the function's placement, or none when it places no such
  // temporary. The index follows the placement asked about: it is made again when another
  // placement (or a changed one) is asked.
  const placement::TemporaryStorageLocation* Find(const placement::FunctionPlacement& function, std::string_view name);

 private:
  struct slot {
    std::uint32_t position = 0;  // entry number + 1; 0 for a free slot
    std::uint32_t tag = 0;       // the high half of the name's hash
  };
  void build(const placement::FunctionPlacement& function);

  std::vector<slot> slots;
  const placement::FunctionPlacement* builtFor = nullptr;
  const void* builtEntries = nullptr;
  std::size_t builtSize = 0;
};

}  // namespace holvet::emitter
