// Optimization specifications, deployment classes and the archive names they select.
#include <gtest/gtest.h>

#include "vorn/compiler/classes.h"
#include "vorn/compiler/optimization.h"

namespace vorn::compiler {
namespace {

TEST(ParseOptimizationSpec, AcceptedSpecs) {
  struct Case {
    const char* spec;
    // The whole expected set as a number, so a stray extra bit fails the row as surely as a
    // missing one.
    std::uint64_t bits;
  } cases[] = {
      {"O0", 1},
      {"O1", 52},
      {"O2", 3252},
      {"standard_optimizations", 52},
      {"full_optimizations", 3252},
      {"checked", 6},
      {"debug,checked", 3},
      {"O0,O2", 3252},
      {"O2,il_direct_lowering", 3764},
      {"il_direct_lowering,il_static_single_assignment", 260},
      {"compiler_crash", 16388},
      {"release,debug", 4},
  };
  for (const auto& c : cases) {
    auto result = ParseOptimizationSpec(c.spec);
    ASSERT_TRUE(result.Ok()) << c.spec;
    EXPECT_EQ(static_cast<std::uint64_t>(result.Value()), c.bits) << c.spec;
  }
}

// Empty items, a wrong case and a leading space fail the exact name match. "O2,O3" shows that a
// valid first item does not save the specification.
TEST(ParseOptimizationSpec, RefusedSpecs) {
  const std::string invalid = "invalid value for optimization";
  struct Case {
    const char* spec;
    std::string message;
  } cases[] = {
      {"O1,", invalid},
      {"o1", invalid},
      {",O1", invalid},
      {" O1", invalid},
      {"O2,O3",
       "optimization level O3 is not supported: the transformations that would distinguish it from O2 — "
       "vectorization and loop unrolling — do not exist yet; use O2 for the full optimizing set"},
  };
  for (const auto& c : cases) {
    // The message is compared in full, so rewording an error means changing this table too.
    auto result = ParseOptimizationSpec(c.spec);
    ASSERT_FALSE(result.Ok()) << c.spec;
    EXPECT_EQ(result.Err()->Text(), c.message) << c.spec;
  }
}

TEST(DriverDisplayName, JoinsTheBuildIdentifier) {
  // Without an identifier the name must not end in a space.
  EXPECT_EQ(DriverDisplayName(""), "Vorn Optimizing Compiler Version 7.5.0");
  EXPECT_EQ(DriverDisplayName("abc123"), "Vorn Optimizing Compiler Version 7.5.0 abc123");
}

// A budget may have spaces around the number and a suffix in either case: "64kb" is 64 * 1024 =
// 65536 and " 2 MB" is 2097152. Both limits are inclusive, 16 bytes and 1024MB = 1073741824, so 15
// and 1025MB are the first refused values on either side. The class name itself is matched with
// its case.
TEST(ParseMemoryClassSpec, Table) {
  struct Case {
    const char* text;
    MemoryClass memory;
    // 0 when the text gives no budget, as in "fixed-arena" alone.
    std::int64_t bytes;
    const char* error;  // empty when accepted
  } cases[] = {
      {"hosted-heap", MemoryClass::HostedHeap, 0, ""},
      {"fixed-arena", MemoryClass::FixedArena, 0, ""},
      {"fixed-arena=64kb", MemoryClass::FixedArena, 65536, ""},
      {"fixed-arena= 2 MB", MemoryClass::FixedArena, 2097152, ""},
      {"fixed-arena=512B", MemoryClass::FixedArena, 512, ""},
      {"fixed-arena=16", MemoryClass::FixedArena, 16, ""},
      {"fixed-arena=1024MB", MemoryClass::FixedArena, 1073741824, ""},
      {"fixed-arena=15", MemoryClass::HostedHeap, 0, "fixed-arena size budget '15' is below the 16-byte minimum"},
      {"fixed-arena=1025MB", MemoryClass::HostedHeap, 0,
       "fixed-arena size budget '1025MB' exceeds the 1073741824-byte maximum"},
      {"fixed-arena=1GB", MemoryClass::HostedHeap, 0,
       "invalid fixed-arena size budget '1GB'; expected a byte count with an optional KB or MB suffix"},
      {"fixed-arena=1.5MB", MemoryClass::HostedHeap, 0,
       "invalid fixed-arena size budget '1.5MB'; expected a byte count with an optional KB or MB suffix"},
      {"fixed-arena=", MemoryClass::HostedHeap, 0,
       "invalid fixed-arena size budget ''; expected a byte count with an optional KB or MB suffix"},
      {"fixed-arena=-5", MemoryClass::HostedHeap, 0,
       "invalid fixed-arena size budget '-5'; expected a byte count with an optional KB or MB suffix"},
      {"fixed-arena=99999999999999999999", MemoryClass::HostedHeap, 0,
       "invalid fixed-arena size budget '99999999999999999999'; expected a byte count with an optional KB or MB "
       "suffix"},
      {"hosted-heap=1MB", MemoryClass::HostedHeap, 0,
       "memory deployment class 'hosted-heap' does not accept a size budget"},
      {"Fixed-Arena", MemoryClass::HostedHeap, 0, "invalid value for memory deployment class 'Fixed-Arena'"},
      {"hosted", MemoryClass::HostedHeap, 0, "the memory deployment class 'hosted' is spelled 'hosted-heap' since 7.5"},
      {"hosted=4MB", MemoryClass::HostedHeap, 0,
       "the memory deployment class 'hosted' is spelled 'hosted-heap' since 7.5"},
  };
  for (const auto& c : cases) {
    auto spec = ParseMemoryClassSpec(c.text);
    if (*c.error == '\0') {
      // The streamed text is evaluated only when the assertion fails, and then Err is set, so
      // reading it is valid.
      ASSERT_FALSE(spec.Err) << c.text << ": " << spec.Err->Text();
      EXPECT_EQ(spec.Class, c.memory) << c.text;
      EXPECT_EQ(spec.ArenaBytes, c.bytes) << c.text;
    } else {
      // For refused rows only the message is compared; their class and byte columns are fillers.
      ASSERT_TRUE(spec.Err) << c.text;
      EXPECT_EQ(spec.Err->Text(), c.error) << c.text;
    }
  }
}

// The carrier count runs from 1 to 1024, both accepted. A plain "multicore" yields 0, which cannot
// be asked for explicitly, since "multicore,0" is refused. Unlike an arena budget, a count with a
// leading space is an error.
TEST(ParseTaskingSpec, Table) {
  // Starts with the closing quote, because each row puts the rejected count in front of it: '0,
  // '1025 or nothing at all.
  const std::string badCount = "'; expected an integer between 1 and 1024";
  struct Case {
    const char* text;
    TaskingClass tasking;
    std::int64_t carriers;
    std::string error;
  } cases[] = {
      {"single", TaskingClass::Single, 0, ""},
      {"multicore", TaskingClass::Multicore, 0, ""},
      {"multicore,1", TaskingClass::Multicore, 1, ""},
      {"multicore,1024", TaskingClass::Multicore, 1024, ""},
      {"multicore,0", TaskingClass::Single, 0, "invalid carrier count '0" + badCount},
      {"multicore,1025", TaskingClass::Single, 0, "invalid carrier count '1025" + badCount},
      {"multicore, 4", TaskingClass::Single, 0, "invalid carrier count ' 4" + badCount},
      {"multicore,", TaskingClass::Single, 0, "invalid carrier count '" + badCount},
      {"single,2", TaskingClass::Single, 0, "tasking flavor 'single' does not accept a carrier count"},
      {"Multicore", TaskingClass::Single, 0, "invalid value for tasking flavor 'Multicore'"},
  };
  for (const auto& c : cases) {
    auto spec = ParseTaskingSpec(c.text);
    if (c.error.empty()) {
      ASSERT_FALSE(spec.Err) << c.text << ": " << spec.Err->Text();
      EXPECT_EQ(spec.Class, c.tasking) << c.text;
      EXPECT_EQ(spec.Carriers, c.carriers) << c.text;
    } else {
      ASSERT_TRUE(spec.Err) << c.text;
      EXPECT_EQ(spec.Err->Text(), c.error) << c.text;
    }
  }
}

TEST(DeploymentClasses, NamesAndArchives) {
  // A value outside the enumeration falls back to the default class name instead of failing.
  EXPECT_EQ(String(static_cast<MemoryClass>(7)), "hosted-heap");
  EXPECT_EQ(String(static_cast<TaskingClass>(7)), "single");
  // The default classes add nothing to the archive name. The others add a part each, the memory
  // class before the tasking class and both before the architecture, as in fixedarena-mc-amd64.
  EXPECT_EQ(HolvetRuntimeArchiveName("arm64", MemoryClass::HostedHeap, TaskingClass::Single), "vorn-holvet-rt-arm64.a");
  EXPECT_EQ(HolvetRuntimeArchiveName("arm64", MemoryClass::FixedArena, TaskingClass::Single),
            "vorn-holvet-rt-fixedarena-arm64.a");
  EXPECT_EQ(HolvetRuntimeArchiveName("amd64", MemoryClass::HostedHeap, TaskingClass::Multicore),
            "vorn-holvet-rt-mc-amd64.a");
  EXPECT_EQ(HolvetRuntimeArchiveName("amd64", MemoryClass::FixedArena, TaskingClass::Multicore),
            "vorn-holvet-rt-fixedarena-mc-amd64.a");
  // The device archive depends on the architecture alone.
  EXPECT_EQ(DeviceRuntimeArchiveName("amd64"), "vorn-holvet-gpu-amd64.a");
}

}  // namespace
}  // namespace vorn::compiler
