/*
 * Sums time spans under slash-separated paths in a mutex-guarded map, then renders the sums as an
 * indented cost table or a JSON file. Spans arrive through the closure from Measure or the laps of
 * a Stopwatch, and both end in Record. Output starts from the copy Entries makes, so formatting
 * and file writing run without the lock. The table first invents missing ancestors and is then
 * printed recursively from the empty path down, while the JSON holds the recorded paths alone.
 */
#include "ostel/profiling/profiling.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ostel/support/format.h"
#include "ostel/support/json.h"

namespace ostel::profiling {

namespace {

// A level shows its most expensive children one by one and sums up the rest on one line.
constexpr std::size_t kChildrenShown = 12;
// The name column and the indentation together span this many characters.
constexpr int kNameColumns = 44;

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// The path cut before its last "/", or the empty text when it has none.
std::string_view Parent(std::string_view path) {
  auto slash = path.rfind('/');
  // A path whose only "/" leads it, such as "/lead", also gives the empty text, so it sits at the
  // top level and a walk upwards ends there.
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The last component of the path.
std::string_view LastName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Built for a single report: the constructor arranges the entries into a tree, and Level prints
// one group of siblings and recurses. It keeps a reference to the stream, which must outlive it.
class ReportWriter {
 public:
  ReportWriter(std::ostream& writer, const std::vector<Entry>& recorded, std::chrono::nanoseconds wall)
      : writer_(writer), wall_(wall) {
    // Complete the tree: every ancestor that was not recorded itself gets the sums over the
    // recorded paths below it; a recorded ancestor keeps its own figures.
    std::map<std::string, Entry, std::less<>> all;
    for (const auto& entry : recorded) all.emplace(entry.Path, entry);
    std::map<std::string, Entry, std::less<>> madeUp;
    for (const auto& entry : recorded) {
      // Walks from the nearest ancestor to the topmost: "x/y/z" visits "x/y", then "x". Meeting a
      // recorded ancestor skips that one but not those above it, so an unrecorded "x" still
      // receives the time of "x/y/z" when "x/y" is recorded.
      for (std::string_view up = Parent(entry.Path); !up.empty(); up = Parent(up)) {
        if (all.contains(up)) continue;
        auto [it, inserted] = madeUp.try_emplace(std::string(up), Entry{std::string(up)});
        it->second.Duration += entry.Duration;
        it->second.Count += entry.Count;
      }
    }
    // The two maps share no key, since a path found in the first never enters the second, so the
    // merge moves every invented entry over.
    all.merge(madeUp);
    // Grouped by parent; within a group the path order keeps ties between equal durations in a
    // fixed order.
    for (auto& [path, entry] : all) children_[std::string(Parent(path))].push_back(entry);
  }

  // Prints the children of one path, each followed at once by its own subtree. A path without
  // children has no group and ends the recursion.
  void Level(const std::string& parent, int depth) {
    auto found = children_.find(parent);
    if (found == children_.end()) return;
    std::vector<Entry> children = found->second;
    // Sorts a copy, largest duration first; stability is what carries the path order of the group
    // through to equal durations.
    std::stable_sort(children.begin(), children.end(),
                     [](const Entry& a, const Entry& b) { return a.Duration > b.Duration; });
    std::string indent(static_cast<std::size_t>(2 * depth), ' ');
    for (std::size_t i = 0; i < children.size() && i < kChildrenShown; ++i) {
      const Entry& child = children[i];
      // The name column shrinks by what the indentation takes, 2 + 42 at depth 1 and 6 + 38 at
      // depth 3, so the figures line up across levels.
      writer_ << support::Format("%s%-*s %10.3fs %5.1f%% %8d\n", indent, kNameColumns - 2 * depth,
                                 LastName(child.Path), Seconds(child.Duration), Share(child.Duration), child.Count);
      // The empty path is its own parent; its level is the one being printed.
      if (child.Path != parent) Level(child.Path, depth + 1);
    }
    if (children.size() > kChildrenShown) {
      std::chrono::nanoseconds duration{0};
      std::int64_t count = 0;
      // Adds up the siblings after the twelfth. With 15 children of 1 to 15 seconds the three
      // cheapest remain, giving 6 seconds and, for one count each, a count of 3. Their subtrees
      // are not printed.
      for (std::size_t i = kChildrenShown; i < children.size(); ++i) {
        duration += children[i].Duration;
        count += children[i].Count;
      }
      writer_ << support::Format("%s\xE2\x80\xA6 %d more %10.3fs %5.1f%% %8d\n", indent,
                                 children.size() - kChildrenShown, Seconds(duration), Share(duration), count);
    }
  }

 private:
  // The percentage is of the wall time, not of the parent: 3 s in a 10 s run is 30. Work timed on
  // parallel threads can therefore add up to more than 100.
  double Share(std::chrono::nanoseconds duration) const {
    // A zero wall time would divide by zero, so every share then reads 0.
    if (wall_.count() <= 0) return 0;
    return 100.0 * Seconds(duration) / Seconds(wall_);
  }

  std::ostream& writer_;
  std::chrono::nanoseconds wall_;
  std::map<std::string, std::vector<Entry>, std::less<>> children_;
};

}  // namespace

void Timings::Record(std::string_view path, std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  // The map's transparent comparison looks the view up directly; a string is built only when the
  // path is new.
  auto it = accumulate_.find(path);
  if (it == accumulate_.end()) it = accumulate_.emplace(std::string(path), Entry{std::string(path)}).first;
  it->second.Duration += duration;
  it->second.Count += 1;
}

std::vector<Entry> Timings::Entries() const {
  // The lock spans the whole copy, so the result is one consistent state, and later recordings
  // don't alter it.
  std::lock_guard lock(mutex_);
  std::vector<Entry> entries;
  entries.reserve(accumulate_.size());
  for (const auto& [path, entry] : accumulate_) entries.push_back(entry);
  return entries;
}

void Timings::WriteReport(std::ostream& writer, std::chrono::nanoseconds wall) const {
  // Entries takes the mutex itself, and the mutex is not recursive, so this must not be called
  // with it held. The header counts these recorded paths, without the ancestors added for the
  // table.
  auto entries = Entries();
  writer << support::Format("compile profile: wall-clock %.3fs, %d timed paths\n", Seconds(wall), entries.size());
  ReportWriter(writer, entries, wall).Level("", 1);
}

support::Error Timings::WriteDocument(const std::string& filePath, std::chrono::nanoseconds wall) const {
  support::Json list = support::Json::array();
  for (const auto& entry : Entries()) {
    support::Json item = support::Json::object();
    item["path"] = entry.Path;
    item["seconds"] = Seconds(entry.Duration);
    item["count"] = entry.Count;
    list.push_back(std::move(item));
  }
  support::Json document = support::Json::object();
  document["wall_seconds"] = Seconds(wall);
  document["entries"] = std::move(list);
  std::string text = support::WriteJson(document, {.indent = 2, .escapeHtml = true});
  text += '\n';

  int fd = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return support::MakeError("open %s: %s", filePath, std::strerror(errno));
  std::size_t written = 0;
  // A write may accept fewer bytes than asked, so the loop resumes at the first unwritten byte;
  // one interrupted by a signal before writing anything is repeated.
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Closing the file may overwrite errno, so the cause of the failed write is kept first.
      int saved = errno;
      ::close(fd);
      return support::MakeError("write %s: %s", filePath, std::strerror(saved));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (::close(fd) != 0) return support::MakeError("close %s: %s", filePath, std::strerror(errno));
  return nullptr;
}

std::unique_ptr<Timings> NewTimings() { return std::make_unique<Timings>(); }

std::function<void()> Measure(Timings* timings, std::string path) {
  if (timings == nullptr) return [] {};
  // The start is taken when the closure is made, and the end before Record waits for its lock, so
  // contention doesn't count towards the span. Calling the closure again adds another span from
  // the same start.
  return [timings, path = std::move(path), start = Clock::now()] { timings->Record(path, Clock::now() - start); };
}

void Report(const Timings* timings, std::ostream& writer) {
  if (timings == nullptr) return;
  // The wall time is read at this moment, so a report and a document made one after the other
  // carry slightly different totals.
  timings->WriteReport(writer, timings->Wall());
}

support::Error PersistJson(const Timings* timings, const std::string& filePath) {
  if (timings == nullptr) return nullptr;
  return timings->WriteDocument(filePath, timings->Wall());
}

void Stopwatch::Lap(std::string_view label) {
  if (timings_ == nullptr) return;
  // One clock reading ends this lap and starts the next, so consecutive laps leave no gap; the
  // cost of recording falls into the following lap.
  auto now = Clock::now();
  std::string path = prefix_;
  path += '/';
  path += label;
  timings_->Record(path, now - previous_);
  previous_ = now;
}

Stopwatch NewStopwatch(Timings* timings, std::string prefix) { return Stopwatch(timings, std::move(prefix)); }

}  // namespace ostel::profiling
