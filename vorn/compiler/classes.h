// The memory and tasking deployment classes: their option texts and the engine runtime archive
// they select.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ostel/support/error.h"

namespace vorn::compiler {

using ostel::support::Error;

enum class MemoryClass : std::int32_t {
  HostedHeap = 0,
  FixedArena = 1,
};

enum class TaskingClass : std::int32_t {
  Single = 0,
  Multicore = 1,
};

// The class's name; a value outside the table prints as the name of value 0.
std::string String(MemoryClass value);
std::string String(TaskingClass value);
// The archive tag of the class; empty for the classes without one.
std::string_view ArchiveTag(MemoryClass value);
std::string_view ArchiveTag(TaskingClass value);

inline constexpr std::int64_t kMinimumArenaBytes = 16;
inline constexpr std::int64_t kMaximumArenaBytes = 1073741824;
inline constexpr std::int64_t kMinimumCarriers = 1;
inline constexpr std::int64_t kMaximumCarriers = 1024;

struct MemoryClassSpec {
  MemoryClass Class = MemoryClass::HostedHeap;
  // 0 when no budget was given.
  std::int64_t ArenaBytes = 0;
  Error Err;
};

struct TaskingSpec {
  TaskingClass Class = TaskingClass::Single;
  // 0 when no count was given.
  std::int64_t Carriers = 0;
  Error Err;
};

// "hosted-heap", "fixed-arena" or "fixed-arena=<bytes>[KB|MB|B]".
MemoryClassSpec ParseMemoryClassSpec(std::string_view text);
// A byte count with an optional KB or MB (or B) suffix, any letter case; false when malformed.
std::pair<std::int64_t, bool> parseByteBudget(std::string_view text);
// "single", "multicore" or "multicore,<carriers>".
TaskingSpec ParseTaskingSpec(std::string_view text);

// "vorn-holvet-rt[-<tags>]-<architecture>.a".
std::string HolvetRuntimeArchiveName(std::string_view architecture, MemoryClass memory, TaskingClass tasking);
// "vorn-holvet-gpu-<architecture>.a".
std::string DeviceRuntimeArchiveName(std::string_view architecture);

}  // namespace vorn::compiler
