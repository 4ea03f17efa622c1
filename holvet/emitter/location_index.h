// The current function's temporaries and variables by name, for the homes the lowerings ask for.
// Placement keeps a function's temporaries in one vector in name order and its variables in a
// tree; a lookup there compares texts at every step, and a large function asks for hundreds of
// thousands of homes. This index hashes each name once and answers with one hash and, mostly,
// one comparison.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostel/support/text_hash.h"

namespace holvet::emitter {

namespace location_index_detail {
// Whether two texts agree, without a library call for the short names of temporaries.
bool SameText(std::string_view a, std::string_view b);
}  // namespace location_index_detail

// Over one map from names (with String()) to locations, as placement keeps them.
template <class Location>
class locationIndex {
 public:
  // The location the map holds for the name, or none. The index follows the map asked about: it
  // is made again when another map (or one of another size or first entry) is asked.
  template <class Map>
  const Location* Find(const Map& map, std::string_view name) {
    const void* first = map.empty() ? nullptr : static_cast<const void*>(&*map.begin());
    if (builtFor != &map || builtFirst != first || builtSize != map.size()) build(map, first);
    if (entries.empty()) return nullptr;
    const std::uint64_t hash = ostel::support::HashText(name);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(hash) & mask; slots[i].position != 0; i = (i + 1) & mask) {
      if (slots[i].tag != tag) continue;
      const entry& e = entries[slots[i].position - 1];
      if (location_index_detail::SameText(e.name, name)) return e.location;
    }
    return nullptr;
  }

 private:
  struct slot {
    std::uint32_t position = 0;  // entry number + 1; 0 for a free slot
    std::uint32_t tag = 0;       // the high half of the name's hash
  };
  struct entry {
    std::string_view name;
    const Location* location = nullptr;
  };

  template <class Map>
  void build(const Map& map, const void* first) {
    const std::size_t n = map.size();
    std::size_t capacity = 16;
    while (capacity < n * 2) capacity *= 2;
    // The table of the last map is reused; it shrinks only when much larger than needed, so a
    // run of small functions after a large one does not clear a large table each time.
    if (slots.size() < capacity || slots.size() > capacity * 8) {
      slots.assign(capacity, slot{});
    } else {
      capacity = slots.size();
      std::fill(slots.begin(), slots.end(), slot{});
    }
    entries.clear();
    entries.reserve(n);
    const std::size_t mask = capacity - 1;
    for (const auto& [name, location] : map) {
      entries.push_back({name.String(), &location});
      const std::uint64_t hash = ostel::support::HashText(name.String());
      std::size_t i = static_cast<std::size_t>(hash) & mask;
      while (slots[i].position != 0) i = (i + 1) & mask;
      slots[i] = {static_cast<std::uint32_t>(entries.size()), static_cast<std::uint32_t>(hash >> 32)};
    }
    builtFor = &map;
    builtFirst = first;
    builtSize = n;
  }

  std::vector<slot> slots;
  std::vector<entry> entries;
  const void* builtFor = nullptr;
  const void* builtFirst = nullptr;
  std::size_t builtSize = 0;
};

}  // namespace holvet::emitter
