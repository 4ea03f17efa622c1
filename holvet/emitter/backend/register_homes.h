// Which named values a function keeps in each register family, and over which program points:
// what a peephole pass asks to learn whether a register is still needed after a block. The search
// is the same on every target; a target says only which family a placement register is in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "holvet/emitter/backend/seam.h"
#include "holvet/placement/placement.h"

namespace holvet::emitter::backend {

class RegisterHomeIntervals {
 public:
  // The target's number for the family of a placement register; none for a register it does not
  // know (such a home is left out).
  using FamilyOf = std::function<std::optional<std::int32_t>(const placement::RegisterName&)>;

  // The function's register homes, each over its live hull; a home without a hull (or every home,
  // without the oracle) spans every point.
  static RegisterHomeIntervals Collect(const placement::FunctionPlacement& function, const LiveHullOracle& liveHull,
                                       const FamilyOf& familyOf);

  // Whether some value homed in the family is live across `point` (the block's exit) and the
  // oracle says it leaves the block live. False for a family that homes nothing.
  bool LiveOut(std::int32_t family, std::int64_t point, std::int64_t block, const LiveOutOracle& liveOut) const;

 private:
  struct interval {
    std::string name;
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  struct familyHomes {
    // By start, then name.
    std::vector<interval> intervals;
    // Entry i: the largest end among intervals 0 to i.
    std::vector<std::int64_t> prefixMaxEnd;
  };
  std::map<std::int32_t, familyHomes> families_;
};

}  // namespace holvet::emitter::backend
