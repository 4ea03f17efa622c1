// Descriptor layouts: where the heap-owning descriptors lie inside a value, as the read-only
// table the runtime walks to home, push or release them without knowing the language's types.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ostel/typesystem/descriptor.h"

namespace vorn::generator {

// One run of equally spaced descriptors inside a value.
struct descriptorRun {
  std::int64_t offset = 0;
  std::int64_t count = 1;
  std::int64_t stride = 0;
  // The layout id of what each descriptor's elements hold, or -1.
  std::int64_t nested = -1;
  std::int64_t elementSize = 0;
  bool operator==(const descriptorRun&) const = default;
};

struct descriptorLayoutList {
  std::vector<descriptorRun> runs;
};

// The working state of one layout computation; nothing of it outlives the computation.
struct descriptorLayoutBuilder {
  std::vector<descriptorLayoutList> lists;
  std::map<std::string, std::int64_t> listIDs;
  // The total of runs made so far, so that a value of a hostile shape is refused rather than
  // spelled out run by run.
  std::int64_t madeRuns = 0;
  bool exceeded = false;

  // The type's layout id; -1 for a type without heap storage.
  std::int64_t listID(const ostel::typesystem::TypeDescriptor* type);
  std::vector<descriptorRun> runsOf(const ostel::typesystem::TypeDescriptor* type);
};

// The most runs one layout computation makes; a larger table is refused.
constexpr std::int64_t kMaximumDescriptorRuns = 1 << 16;

std::string descriptorLayoutKey(const ostel::typesystem::TypeDescriptor* type);

struct descriptorLayout {
  // The flat table: six words a run, layout 0 first.
  std::vector<std::int64_t> table;
  // The number of runs of the top-level layout.
  std::int64_t runCount = 0;
  bool found = false;
  // Too many runs to spell out.
  bool exceeded = false;
};

descriptorLayout descriptorLayoutOf(const ostel::typesystem::TypeDescriptor* type);

// The prefix and the first 16 bytes of the SHA-256 digest of the values printed in decimal with
// single spaces between them, as 32 lower-case hexadecimal digits.
std::string readOnlyTableName(const std::string& prefix, const std::vector<std::int64_t>& values);

}  // namespace vorn::generator
