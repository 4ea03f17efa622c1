/*
 * Translates the memory and tasking classes between their enum values, their spelled names and the
 * tags used in archive file names. The two spec parsers split a text into a name and an optional
 * amount, match the name against the String functions, and return a spec that holds either the
 * choice or an error in Err. Amounts go through ParseDecimal, for byte budgets by way of
 * parseByteBudget, which adds the size suffix. The archive names are built from the tags and the
 * architecture.
 */
#include "vorn/compiler/classes.h"

#include <cctype>
#include <limits>

#include "ostel/support/format.h"

namespace vorn::compiler {

using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::TrimSpace;

// The parsers below compare against these names, so changing one also changes the accepted input.
std::string String(MemoryClass value) { return value == MemoryClass::FixedArena ? "fixed-arena" : "hosted-heap"; }
std::string String(TaskingClass value) { return value == TaskingClass::Multicore ? "multicore" : "single"; }

// The default class has an empty tag, which HolvetRuntimeArchiveName leaves out of the file name.
std::string_view ArchiveTag(MemoryClass value) { return value == MemoryClass::FixedArena ? "fixedarena" : ""; }
std::string_view ArchiveTag(TaskingClass value) { return value == TaskingClass::Multicore ? "mc" : ""; }

namespace {

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An optional sign and decimal digits; false when malformed or outside 64 bits.
std::pair<std::int64_t, bool> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!IsDecimal(text)) return {0, false};
  // The magnitude is gathered unsigned, because that of the smallest 64-bit integer, 2^63, does
  // not fit the signed type.
  std::uint64_t value = 0;
  for (char c : text) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. With
    // 1844674407370955161 so far, a next digit of 5 just fits and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return {0, false};
    value = value * 10 + digit;
  }
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (negative) {
    if (value > limit) return {0, false};
    // 2^63 has no positive signed counterpart to negate, so the minimum is returned directly. Thus
    // -9223372036854775808 is accepted while the same digits without the sign are refused.
    return {value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value), true};
  }
  if (value >= limit) return {0, false};
  return {static_cast<std::int64_t>(value), true};
}

}  // namespace

// Returns the bytes and whether the text was valid. Case and surrounding blanks do not matter, nor
// do blanks before the suffix: " 64 kb " gives 64 * 1024 = 65536. Zero passes; limits are left to
// the caller.
std::pair<std::int64_t, bool> parseByteBudget(std::string_view given) {
  std::string text(TrimSpace(given));
  if (text.empty()) return {0, false};
  // The cast is needed because toupper is undefined for negative char values.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::int64_t factor = 1;
  std::string_view rest = text;
  // The two-letter suffixes must be tried before the plain B; otherwise "64KB" would lose only its
  // B and "64K" would fail as a number.
  if (rest.ends_with("KB")) {
    factor = 1024;
    rest.remove_suffix(2);
  } else if (rest.ends_with("MB")) {
    factor = 1048576;
    rest.remove_suffix(2);
  } else if (rest.ends_with("B")) {
    rest.remove_suffix(1);
  }
  auto [value, ok] = ParseDecimal(TrimSpace(rest));
  if (!ok || value < 0) return {0, false};
  // Dividing the maximum by the factor avoids an overflowing product: with MB the largest accepted
  // value is 8796093022207.
  if (value > std::numeric_limits<std::int64_t>::max() / factor) return {0, false};
  return {value * factor, true};
}

// Accepts "hosted-heap", "fixed-arena" or "fixed-arena=<size>"; names are matched exactly, without
// trimming or case folding. On failure only Err is set, and the class and size keep their
// defaults.
MemoryClassSpec ParseMemoryClassSpec(std::string_view text) {
  MemoryClassSpec spec;
  auto equals = text.find('=');
  std::string_view name = text.substr(0, equals);
  // Tracked apart from the budget text, so that "fixed-arena=" is an invalid budget and not the
  // form without one.
  bool hasBudget = equals != std::string_view::npos;
  std::string_view budget = hasBudget ? text.substr(equals + 1) : std::string_view();
  if (name == "hosted") {
    spec.Err = MakeError("the memory deployment class 'hosted' is spelled 'hosted-heap' since 7.5");
    return spec;
  }
  MemoryClass chosen;
  if (name == String(MemoryClass::HostedHeap)) {
    chosen = MemoryClass::HostedHeap;
  } else if (name == String(MemoryClass::FixedArena)) {
    chosen = MemoryClass::FixedArena;
  } else {
    spec.Err = MakeError("invalid value for memory deployment class '%v'", name);
    return spec;
  }
  // Without a budget, ArenaBytes keeps the default of the spec.
  if (!hasBudget) {
    spec.Class = chosen;
    return spec;
  }
  if (chosen == MemoryClass::HostedHeap) {
    spec.Err = MakeError("memory deployment class '%v' does not accept a size budget", name);
    return spec;
  }
  auto [bytes, ok] = parseByteBudget(budget);
  if (!ok) {
    spec.Err = MakeError("invalid fixed-arena size budget '%v'; expected a byte count with an optional KB or MB suffix",
                         budget);
  } else if (bytes < kMinimumArenaBytes) {
    spec.Err = MakeError("fixed-arena size budget '%v' is below the %v-byte minimum", budget, kMinimumArenaBytes);
  } else if (bytes > kMaximumArenaBytes) {
    spec.Err = MakeError("fixed-arena size budget '%v' exceeds the %v-byte maximum", budget, kMaximumArenaBytes);
  } else {
    spec.Class = MemoryClass::FixedArena;
    spec.ArenaBytes = bytes;
  }
  return spec;
}

// Accepts "single", "multicore" or "multicore,<count>", so "multicore,4" gives 4 carriers. The
// split is at the first comma, and a second one makes the count malformed.
TaskingSpec ParseTaskingSpec(std::string_view text) {
  TaskingSpec spec;
  auto comma = text.find(',');
  std::string_view name = text.substr(0, comma);
  bool hasCount = comma != std::string_view::npos;
  std::string_view count = hasCount ? text.substr(comma + 1) : std::string_view();
  TaskingClass chosen;
  if (name == String(TaskingClass::Single)) {
    chosen = TaskingClass::Single;
  } else if (name == String(TaskingClass::Multicore)) {
    chosen = TaskingClass::Multicore;
  } else {
    spec.Err = MakeError("invalid value for tasking flavor '%v'", name);
    return spec;
  }
  if (!hasCount) {
    spec.Class = chosen;
    return spec;
  }
  if (chosen == TaskingClass::Single) {
    spec.Err = MakeError("tasking flavor '%v' does not accept a carrier count", name);
    return spec;
  }
  // Unlike a byte budget, the count is not trimmed, so "multicore, 4" is refused.
  auto [carriers, ok] = ParseDecimal(count);
  if (!ok || carriers < kMinimumCarriers || carriers > kMaximumCarriers) {
    spec.Err = MakeError("invalid carrier count '%v'; expected an integer between %v and %v", count, kMinimumCarriers,
                         kMaximumCarriers);
    return spec;
  }
  spec.Class = TaskingClass::Multicore;
  spec.Carriers = carriers;
  return spec;
}

// The memory tag comes before the tasking tag: fixed arena with multicore on amd64 gives
// vorn-holvet-rt-fixedarena-mc-amd64.a, and the two defaults give vorn-holvet-rt-amd64.a.
std::string HolvetRuntimeArchiveName(std::string_view architecture, MemoryClass memory, TaskingClass tasking) {
  std::string tags;
  for (std::string_view tag : {ArchiveTag(memory), ArchiveTag(tasking)}) {
    if (tag.empty()) continue;
    if (!tags.empty()) tags += '-';
    tags += tag;
  }
  if (tags.empty()) return Format("vorn-holvet-rt-%v.a", architecture);
  return Format("vorn-holvet-rt-%v-%v.a", tags, architecture);
}

std::string DeviceRuntimeArchiveName(std::string_view architecture) {
  return Format("vorn-holvet-gpu-%v.a", architecture);
}

}  // namespace vorn::compiler
