// The current function's temporaries and variables by name, for the homes the lowerings ask for.
// Placement keeps a function's temporaries in one vector in name order and its variables in a
// tree; a lookup there compares texts at every step, and a large function asks for hundreds of
// thousands of homes. This index hashes each name once and answers with one hash and, mostly,
// one comparison.
#pragma once

#include <cstddef>
#include <string_view>

#include "holvet/placement/flat_map.h"

namespace holvet::emitter {

// Over one map from names (with String()) to locations, as placement keeps them.
template <class Location>
class locationIndex {
 public:
  // The location the map holds for the name, or none. The index follows the map asked about: it
  // is made again when another map (or one of another size or first entry) is asked.
  template <class Map>
  const Location* Find(const Map& map, std::string_view name) {
    const void* first = map.empty() ? nullptr : static_cast<const void*>(&*map.begin());
    if (builtFor != &map || builtFirst != first || builtSize != map.size()) [[unlikely]] Build(map, first);
    auto found = index.find(name);
    return found ? found->second : nullptr;
  }

 private:
  // Once per function against many lookups: kept out of the lookup, whose registers it would
  // otherwise have saved and restored at every call.
  template <class Map>
  [[gnu::noinline]] void Build(const Map& map, const void* first) {
    index.clear(map.size());
    for (const auto& [key, location] : map) index[key.String()] = &location;
    builtFor = &map;
    builtFirst = first;
    builtSize = map.size();
  }

  placement::NameIndex<const Location*> index;
  const void* builtFor = nullptr;
  const void* builtFirst = nullptr;
  std::size_t builtSize = 0;
};

}  // namespace holvet::emitter
