/*
 * Checks the table, the JSON document and the recording calls against exact expected output. A
 * peer struct passes a fixed wall time to the private writers, so percentages are predictable;
 * tests that go through the real clock check counts instead of durations. The file tests work in
 * directories of their own under the system's temporary directory and clear leftovers before they
 * start.
 */
#include "ostel/profiling/profiling.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ostel/support/json.h"

namespace ostel::profiling {

// Stands outside the unnamed namespace because the friend declaration in Timings names a struct of
// the enclosing namespace; one inside would be a different type without access.
struct TimingsTestPeer {
  static std::string Report(const Timings& timings, std::chrono::nanoseconds wall) {
    std::ostringstream out;
    timings.WriteReport(out, wall);
    return out.str();
  }
  static support::Error Persist(const Timings& timings, const std::string& path, std::chrono::nanoseconds wall) {
    return timings.WriteDocument(path, wall);
  }
};

namespace {

using namespace std::chrono_literals;

// One report line, built independently of the formatter under test.
std::string Row(int depth, std::string_view name, double seconds, double percent, long long count) {
  char line[256];
  // The first "%*s" pads an empty string to make the indentation. The name needs an explicit
  // precision because a string_view need not end in a null byte.
  std::snprintf(line, sizeof line, "%*s%-*.*s %10.3fs %5.1f%% %8lld\n", 2 * depth, "", 44 - 2 * depth,
                static_cast<int>(name.size()), name.data(), seconds, percent, count);
  return line;
}

// The number of paths is that of the recorded ones; ancestors the report adds don't count.
std::string Header(double wall, int paths) {
  char line[128];
  std::snprintf(line, sizeof line, "compile profile: wall-clock %.3fs, %d timed paths\n", wall, paths);
  return line;
}

// "a" is never recorded, so it gets 1 s + 2 s = 3 s, 30% of 10 s, and a count of 2. "a/c" is
// recorded first and still prints after the costlier "a/b".
TEST(Report, SynthesizesMissingAncestorsAndOrdersByCost) {
  Timings t;
  t.Record("a/c", 1s);
  t.Record("a/b", 2s);
  EXPECT_EQ(TimingsTestPeer::Report(t, 10s),
            Header(10, 2) + Row(1, "a", 3, 30, 2) + Row(2, "b", 2, 20, 1) + Row(2, "c", 1, 10, 1));
}

// "a" stays at its own 5 s rather than 7 s. In the second case a single deep path creates two
// ancestors, each carrying its full 4 s.
TEST(Report, RecordedAncestorsKeepTheirOwnFigures) {
  Timings t;
  t.Record("a", 5s);
  t.Record("a/b", 2s);
  EXPECT_EQ(TimingsTestPeer::Report(t, 10s), Header(10, 2) + Row(1, "a", 5, 50, 1) + Row(2, "b", 2, 20, 1));

  Timings deep;
  deep.Record("x/y/z", 4s);
  EXPECT_EQ(TimingsTestPeer::Report(deep, 8s),
            Header(8, 1) + Row(1, "x", 4, 50, 1) + Row(2, "y", 4, 50, 1) + Row(3, "z", 4, 50, 1));
}

TEST(Report, LongLevelsEndWithOneLineForTheRest) {
  Timings t;
  // Durations of 1 to 15 s sum to 120 s and the fifteen inner steps add 0.015 s, which gives "p"
  // 120.015 s from 30 recordings.
  for (int i = 1; i <= 15; ++i) {
    t.Record("p/" + std::to_string(i), std::chrono::seconds(i));
    t.Record("p/" + std::to_string(i) + "/inner", 1ms);
  }
  std::string report = TimingsTestPeer::Report(t, 200s);
  // The three cheapest children (1, 2, 3 s) fold into one line, and their own children vanish.
  EXPECT_NE(report.find("    \xE2\x80\xA6 3 more      6.000s   3.0%        3\n"), std::string::npos) << report;
  // The row "3" would have if it were printed; its absence shows that the cut falls between the
  // children of 4 s and 3 s.
  EXPECT_EQ(report.find(Row(2, "3", 3, 1.5, 1)), std::string::npos);
  EXPECT_NE(report.find(Row(2, "4", 4, 2, 1) + Row(3, "inner", 0.001, 0.0005, 1)), std::string::npos);
  // The largest child comes first, right under its parent, whose made-up figures sum every
  // recorded path below it.
  EXPECT_NE(report.find(Row(1, "p", 120.015, 60.0075, 30) + Row(2, "15", 15, 7.5, 1)), std::string::npos);
}

// Both entries last 1 s, so path order decides and the empty path precedes "/lead". The zero wall
// time turns both shares into 0.
TEST(Report, OddPathsAndZeroWall) {
  Timings t;
  t.Record("/lead", 1s);
  t.Record("", 1s);
  // A leading "/" makes no empty ancestor; the empty path prints at the top level once.
  EXPECT_EQ(TimingsTestPeer::Report(t, 0s), Header(0, 2) + Row(1, "", 1, 0, 1) + Row(1, "lead", 1, 0, 1));
}

TEST(Measure, SummedPerPathAcrossThreads) {
  auto t = NewTimings();
  for (int i = 0; i < 3; ++i) Measure(t.get(), "phase/parse")();
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      // A fixed 1 ns per call makes the total exact: 4 threads of 100 calls give 400 ns and a
      // count of 400, and a lost update would lower either figure.
      for (int j = 0; j < 100; ++j) t->Record("phase/emit", 1ns);
    });
  }
  // The workers must finish before the entries are read, or the copy could miss some of their
  // calls.
  for (auto& w : workers) w.join();
  auto sw = NewStopwatch(t.get(), "lower");
  // Two laps with the same label fall into one entry with a count of 2, which leaves three paths
  // in all.
  sw.Lap("one");
  sw.Lap("one");
  auto entries = t->Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Path, "lower/one");
  EXPECT_EQ(entries[0].Count, 2);
  EXPECT_EQ(entries[1].Path, "phase/emit");
  EXPECT_EQ(entries[1].Count, 400);
  EXPECT_EQ(entries[1].Duration, 400ns);
  EXPECT_EQ(entries[2].Path, "phase/parse");
  EXPECT_EQ(entries[2].Count, 3);
}

TEST(Absent, EveryOperationDoesNothing) {
  auto dir = std::filesystem::temp_directory_path() / "ostel_profiling_absent";
  std::filesystem::create_directories(dir);
  auto file = dir / "profile.json";
  // A file left by an earlier run would make the final existence check fail.
  std::filesystem::remove(file);
  Measure(nullptr, "a")();
  NewStopwatch(nullptr, "p").Lap("x");
  std::ostringstream out;
  Report(nullptr, out);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(PersistJson(nullptr, file.string()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PersistJson, WritesTheProfileDocument) {
  auto dir = std::filesystem::temp_directory_path() / "ostel_profiling_doc";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto file = (dir / "profile.json").string();
  Timings t;
  t.Record("b/<x&y>", 1500ms);
  t.Record("a", 250ms);
  ASSERT_EQ(TimingsTestPeer::Persist(t, file, 2s), nullptr);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "{\n"
            "  \"wall_seconds\": 2,\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"path\": \"a\",\n"
            "      \"seconds\": 0.25,\n"
            "      \"count\": 1\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"b/\\u003cx\\u0026y\\u003e\",\n"
            "      \"seconds\": 1.5,\n"
            "      \"count\": 1\n"
            "    }\n"
            "  ]\n"
            "}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask can be read only by setting another, so it is set to 0 and put back at once. It
  // belongs to the whole process.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The mask of the environment removes bits from the requested mode: 022 leaves 0644, while 077
  // leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);

  // A shorter document truncates the longer one (trailing bytes would not parse).
  Timings empty;
  ASSERT_EQ(TimingsTestPeer::Persist(empty, file, 0s), nullptr);
  EXPECT_NE(support::WriteJson(support::Json::parse(std::ifstream(file))).find("\"entries\": []"), std::string::npos);

  // Opening creates a missing file but not a missing directory, so this fails at the open and the
  // error names the path.
  auto err = PersistJson(&t, (dir / "missing" / "profile.json").string());
  ASSERT_NE(err, nullptr);
  EXPECT_NE(err->Text().find("missing/profile.json"), std::string::npos);
}

}  // namespace
}  // namespace ostel::profiling
