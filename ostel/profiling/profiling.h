// Compile-time profiling: where the compiler's own time goes.
//
// Every measurement is recorded under a path of names separated by "/" (a phase and its steps);
// measuring the same path again adds to its duration and count. At the end the driver prints the
// timings as an indented table ordered by cost and writes them as a JSON document.
//
// Every operation takes the timings by pointer and does nothing when it is null, so callers time
// unconditionally and profiling costs nothing when it is off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/error.h"

namespace ostel::profiling {

using Clock = std::chrono::steady_clock;

// The summed figures of one path.
struct Entry {
  std::string Path;
  std::chrono::nanoseconds Duration{0};
  std::int64_t Count = 0;
};

// The table of measurements. Recording and reading may happen from several threads at once.
class Timings {
 public:
  Timings() : started_(Clock::now()) {}

  // Adds the duration and one count to the path's entry, making the entry on first use.
  void Record(std::string_view path, std::chrono::nanoseconds duration);
  // A copy of all entries, sorted by path in ascending byte order.
  std::vector<Entry> Entries() const;

 private:
  friend struct TimingsTestPeer;

  std::chrono::nanoseconds Wall() const { return Clock::now() - started_; }

  // The report against the given wall time.
  void WriteReport(std::ostream& writer, std::chrono::nanoseconds wall) const;
  support::Error WriteDocument(const std::string& filePath, std::chrono::nanoseconds wall) const;

  friend void Report(const Timings* timings, std::ostream& writer);
  friend support::Error PersistJson(const Timings* timings, const std::string& filePath);

  mutable std::mutex mutex_;
  Clock::time_point started_;
  std::map<std::string, Entry, std::less<>> accumulate_;
};

// New timings, started now, with an empty table.
std::unique_ptr<Timings> NewTimings();

// Starts measuring the path; calling the returned function records the time since then, with a
// count of 1. For null timings the function does nothing. The timings must outlive the call.
std::function<void()> Measure(Timings* timings, std::string path);

// Writes the table of timings, ordered by cost; nothing for null timings.
void Report(const Timings* timings, std::ostream& writer);

// Writes the profile document to the file (created or truncated, permission bits 0644); nothing
// and no error for null timings.
support::Error PersistJson(const Timings* timings, const std::string& filePath);

// Times consecutive steps of one thread under a common prefix.
class Stopwatch {
 public:
  Stopwatch(Timings* timings, std::string prefix)
      : timings_(timings), prefix_(std::move(prefix)), previous_(Clock::now()) {}

  // Records the time since the previous lap under "<prefix>/<label>" and starts the next lap;
  // nothing without timings.
  void Lap(std::string_view label);

 private:
  Timings* timings_;
  std::string prefix_;
  Clock::time_point previous_;
};

Stopwatch NewStopwatch(Timings* timings, std::string prefix);

}  // namespace ostel::profiling
