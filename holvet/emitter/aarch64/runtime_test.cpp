// The runtime unit assembled by the AArch64 assembler, and its routines linked with the runtime
// archives and called under the emulator from the harness both targets share.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <sstream>

#include "holvet/emitter/aarch64/test_support.h"
#include "holvet/emitter/aarch64/unit.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::aarch64 {
namespace {

using ostel::platform::OutputKind;
using ostel::platform::StringEncoding;
using testing::Ran;
using testing::RunCommand;
using testing::Scratch;

// Swaps the final "as" of the assembler's path for another tool's name, so a path ending in
// "aarch64-linux-gnu-as" with "nm" gives one ending in "aarch64-linux-gnu-nm". AARCH64_AS has to
// end in exactly those two letters.
std::string Tool(const std::string& name) {
  std::string as = AARCH64_AS;
  return as.substr(0, as.size() - 2) + name;
}

// The routines exist in the unit only after AppendRuntime, so it has to run before the text is
// printed.
std::string PrintedRuntime(StringEncoding encoding, bool checked) {
  AssemblyCodeUnitConfiguration configuration = testing::Configuration(OutputKind::Runtime, encoding);
  configuration.CheckedHeap = checked;
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration);
  unit->AppendRuntime();
  return testing::Printed(*unit);
}

TEST(RuntimeUnit, AssemblesWithEveryRoutineDefinedAndEveryTargetExternal) {
  Scratch dir;
  for (bool checked : {false, true}) {
    for (StringEncoding encoding : {StringEncoding::Utf8, StringEncoding::Utf32}) {
      dir.Write("rt.s", PrintedRuntime(encoding, checked));
      Ran as = RunCommand(std::string(AARCH64_AS) + " -o " + dir.File("rt.o") + " " + dir.File("rt.s"));
      ASSERT_EQ(as.status, 0) << as.output;
      Ran nm = RunCommand(Tool("nm") + " " + dir.File("rt.o"));
      ASSERT_EQ(nm.status, 0) << nm.output;
      std::set<std::string> defined, undefined;
      std::istringstream lines(nm.output);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        // A defined symbol prints as three fields (address, type, name), an undefined one as two
        // ("U", name). The field count therefore has to be tested before the type; local symbols,
        // with a lowercase type, land in neither set.
        std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
        if (fields.size() == 3 && fields[1] == "T") defined.insert(fields[2]);
        if (fields.size() == 2 && fields[0] == "U") undefined.insert(fields[1]);
      }
      std::set<std::string> routines, targets = {"__vorn_runtime_failure_report", "__vorn_root_frame"};
      // The bound matches what a checked runtime unit declares global: 5 + 5 + 9 names from the
      // shared run, plus the create, adopt and root static-link routines, 22 in all. A routine
      // added with a higher id needs the bound raised.
      for (int id = 0; id < 22; ++id) {
        const std::string label(ostel::platform::GetRuntimeLabel(static_cast<ostel::platform::RuntimeFunction>(id)));
        if (checked || label.find("_checked") == std::string::npos) routines.insert(label);
      }
      for (const ostel::platform::RuntimeJump& jump : ostel::platform::RuntimeJumps) {
        if (checked || !jump.CheckedHeap) targets.insert(std::string(jump.Target));
      }
      // Comparing whole sets fails both on a missing routine and on an extra one.
      EXPECT_EQ(defined, routines) << nm.output;
      EXPECT_EQ(undefined, targets) << nm.output;
    }
  }
}

// Each routine, for both encodings, keeps its answers and its register contract when the harness
// calls it; the failure entry reports and ends the program.
TEST(RuntimeUnit, RoutinesKeepTheirContractUnderTheEmulator) {
  Scratch dir;
  const std::string shared = std::string(AARCH64_TEST_DATA) + "/../../testdata/runtime_harness.c";
  const std::string callers = AARCH64_TEST_DATA;
  const std::string archives = AARCH64_RUNTIME_DIRECTORY;
  const std::string emulator = std::string(AARCH64_EMULATOR) + " -L /usr/aarch64-linux-gnu ";
  for (auto [encoding, mode] : {std::pair{StringEncoding::Utf8, "utf8"}, std::pair{StringEncoding::Utf32, "utf32"}}) {
    dir.Write("rt.s", PrintedRuntime(encoding, true));
    // The object file stands before the archives because the linker searches an archive for the
    // names still undefined when it reaches it.
    Ran build = RunCommand(std::string(AARCH64_AS) + " -o " + dir.File("rt.o") + " " + dir.File("rt.s") + " && " +
                           AARCH64_CC + " -std=c11 -O1 -o " + dir.File("harness") + " " + shared + " " + callers +
                           "/runtime_callers.c " + callers + "/checked_call.S " + dir.File("rt.o") + " " + archives +
                           "/vorn-holvet-rt-arm64.a " + archives + "/vorn-stdlib-arm64.a -lm");
    ASSERT_EQ(build.status, 0) << build.output;
    // The time limit turns a routine that never returns into a nonzero status instead of a hung
    // test.
    Ran run = RunCommand("timeout 60 " + emulator + dir.File("harness") + " " + mode);
    EXPECT_EQ(run.status, 0) << mode << ":\n" << run.output;
    EXPECT_EQ(run.output, "") << mode;
  }
  // Runs the harness left by the loop's last pass, the Utf32 build.
  Ran failure = RunCommand("timeout 60 " + emulator + dir.File("harness") + " failure");
  EXPECT_EQ(failure.status, 2);
  EXPECT_EQ(failure.output, "runtime failure: division_by_zero\n");
}

}  // namespace
}  // namespace holvet::emitter::aarch64
