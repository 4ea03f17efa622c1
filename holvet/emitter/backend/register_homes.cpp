#include "holvet/emitter/backend/register_homes.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace holvet::emitter::backend {

RegisterHomeIntervals RegisterHomeIntervals::Collect(const placement::FunctionPlacement& function,
                                                     const LiveHullOracle& liveHull, const FamilyOf& familyOf) {
  RegisterHomeIntervals homes;
  function.ForEachRegisterHome([&](const std::string& name, const placement::RegisterName& reg) {
    const std::optional<std::int32_t> family = familyOf(reg);
    if (!family) return;
    interval home{name, 0, std::numeric_limits<std::int64_t>::max()};
    if (liveHull) {
      auto [start, end, found] = liveHull(name);
      if (found) std::tie(home.start, home.end) = std::tie(start, end);
    }
    homes.families_[*family].intervals.push_back(std::move(home));
  });
  for (auto& [family, list] : homes.families_) {
    std::sort(list.intervals.begin(), list.intervals.end(), [](const interval& a, const interval& b) {
      return std::tie(a.start, a.name) < std::tie(b.start, b.name);
    });
    std::int64_t running = std::numeric_limits<std::int64_t>::min();
    for (const interval& home : list.intervals) {
      running = std::max(running, home.end);
      list.prefixMaxEnd.push_back(running);
    }
  }
  return homes;
}

bool RegisterHomeIntervals::LiveOut(std::int32_t family, std::int64_t point, std::int64_t block,
                                    const LiveOutOracle& liveOut) const {
  auto homes = families_.find(family);
  if (homes == families_.end()) return false;
  const std::vector<interval>& intervals = homes->second.intervals;
  // Only the intervals that start at or before the point can span it; walking back from the last
  // of them, the prefix maximum says when none further back reaches it. A name live out of the
  // block has a hull that reaches at least the exit point: the liveness closes a live-out name's
  // segment there, and when the name is next read in a block laid down earlier (around a loop's
  // back edge) nothing of its hull lies beyond.
  auto first = std::upper_bound(intervals.begin(), intervals.end(), point,
                                [](std::int64_t p, const interval& home) { return p < home.start; });
  for (auto i = static_cast<std::ptrdiff_t>(first - intervals.begin()) - 1; i >= 0; --i) {
    const auto at = static_cast<std::size_t>(i);
    if (homes->second.prefixMaxEnd[at] < point) return false;
    const interval& home = intervals[at];
    if (home.end < point) continue;
    if (liveOut(block, home.name)) return true;
  }
  return false;
}

}  // namespace holvet::emitter::backend
