#include "holvet/emitter/temporary_index.h"

#include <algorithm>
#include <cstring>

#include "ostel/support/text_hash.h"

namespace holvet::emitter {

namespace {

// Whether two texts agree, without a library call for the short names temporaries have: two
// overlapping loads cover any text of four to sixteen bytes.
bool SameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto load8 = [](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
  };
  auto load4 = [](const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
  };
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) return load8(p) == load8(q) && load8(p + n - 8) == load8(q + n - 8);
  if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace

void temporaryIndex::build(const placement::FunctionPlacement& function) {
  const auto& temporaries = function.temporaryLocation;
  const std::size_t n = temporaries.size();
  std::size_t capacity = 16;
  while (capacity < n * 2) capacity *= 2;
  // The table of the last function is reused; it shrinks only when much larger than needed, so
  // a run of small functions after a large one does not clear a large table each time.
  if (slots.size() < capacity || slots.size() > capacity * 8) {
    slots.assign(capacity, slot{});
  } else {
    capacity = slots.size();
    std::fill(slots.begin(), slots.end(), slot{});
  }
  const std::size_t mask = capacity - 1;
  std::uint32_t position = 0;
  for (const auto& entry : temporaries) {
    ++position;
    const std::uint64_t hash = ostel::support::HashText(entry.first.String());
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots[i].position != 0) i = (i + 1) & mask;
    slots[i] = {position, static_cast<std::uint32_t>(hash >> 32)};
  }
  builtFor = &function;
  builtEntries = n ? static_cast<const void*>(&*temporaries.begin()) : nullptr;
  builtSize = n;
}

const placement::TemporaryStorageLocation* temporaryIndex::Find(const placement::FunctionPlacement& function,
                                                                std::string_view name) {
  const auto& temporaries = function.temporaryLocation;
  const void* entries = temporaries.empty() ? nullptr : static_cast<const void*>(&*temporaries.begin());
  if (builtFor != &function || builtEntries != entries || builtSize != temporaries.size()) build(function);
  if (temporaries.empty()) return nullptr;
  const std::uint64_t hash = ostel::support::HashText(name);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots.size() - 1;
  const auto first = temporaries.begin();
  for (std::size_t i = static_cast<std::size_t>(hash) & mask; slots[i].position != 0; i = (i + 1) & mask) {
    if (slots[i].tag != tag) continue;
    const auto& entry = first[slots[i].position - 1];
    if (SameText(entry.first.String(), name)) return &entry.second;
  }
  return nullptr;
}

}  // namespace holvet::emitter
