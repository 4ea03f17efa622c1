// The binary unit: its export record, contract preparation, link configuration and the archive
// checks.
#include "vorn/compiler/binary_unit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "quarvel/intermediate/unit.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/link/archives.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// Records what preparation loads.
class RecordingInterop : public InteroperabilityUnit {
 public:
  // The log is held by reference, so the vector must outlive the object. The flag decides whether
  // the library named "holvet" counts as loaded; RequiredLibraryExists answers no either way, so
  // the flag alone can trigger the Holvet link flags here.
  explicit RecordingInterop(std::vector<std::string>& log, bool holvet = false) : log_(log), holvet_(holvet) {}
  Error LoadAdditionalContracts(const std::string& path) override {
    log_.push_back("file " + path);
    return nullptr;
  }
  // The encoding's text goes into the log, so a test sees which encoding was asked for, as in
  // "embedded utf-32".
  Error LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding encoding) override {
    log_.push_back("embedded " + ostel::platform::String(encoding));
    return nullptr;
  }
  Error LoadContractManifest() override {
    log_.push_back("manifest");
    return nullptr;
  }
  // A fixed flag that the link configuration test expects to find unchanged in
  // FlagsLinkerExternal.
  Result<std::vector<std::string>> GetLinkerFlags() override { return std::vector<std::string>{"-lz"}; }
  bool LibraryNameExists(const std::string& name) const override { return holvet_ && name == "holvet"; }
  bool RequiredLibraryExists(const std::string&) const override { return false; }

 private:
  std::vector<std::string>& log_;
  bool holvet_;
};

class RecordingSubsystems : public PlaceholderSubsystems {
 public:
  // Each unit made here writes into the one log below, so the log shows the order of the loads.
  // Tests declare the subsystems before the binary unit, which keeps the log alive longer than the
  // unit that refers to it.
  Result<std::shared_ptr<InteroperabilityUnit>> NewInteroperabilityUnit(ExternalLinkProfile) override {
    return std::shared_ptr<InteroperabilityUnit>(std::make_shared<RecordingInterop>(log));
  }
  std::vector<std::string> log;
};

// An empty standard library makes newBinaryUnit look for the archive itself and set
// StandardLibraryAuto; a given path is taken as it stands.
BinaryUnitSettings Settings(std::string standardLibrary = "") {
  BinaryUnitSettings settings;
  settings.TargetPlatform = ostel::platform::HostPlatform().first;
  settings.StandardLibrary = std::move(standardLibrary);
  settings.DisplayName = "Vorn Optimizing Compiler Version 7.5.0";
  return settings;
}

TEST(BinaryUnit, ExportRecordWritesNumbersAndNullsForUnfilledLists) {
  auto unit = newBinaryUnit(Settings("/opt/vorn/vorn-stdlib-amd64.a"));
  // 513 is 512 + 1, a combination of bits, so the record has to carry the plain number and not a
  // name.
  unit->Optimization = static_cast<ostel::platform::Optimization>(513);
  unit->FilePathSet.SourcePathSet = std::vector<std::string>{"x.vorn"};
  Json record = unit->MarshalJSON();
  std::vector<std::string> keys;
  // The keys are compared as a sequence, so their order in the record is checked along with their
  // presence. It follows the declaration order of the members of BinaryUnit, with the registries,
  // units and timings left out.
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"driver_display_name", "target_platform", "assembly_syntax", "quality_gate",
                                            "external_profile", "optimization", "remarks", "frame_budget_bytes",
                                            "evaluation_configuration", "file_path_set", "link_configuration"}));
  EXPECT_EQ(record["optimization"], 513);
  EXPECT_TRUE(record["target_platform"]["operating_system"].is_number());
  EXPECT_EQ(record["file_path_set"]["source_path_set"], Json::array({"x.vorn"}));
  // TargetPathSet was never filled, so it must come out as null; an empty array would mean a list
  // that was filled with nothing.
  EXPECT_TRUE(record["file_path_set"]["target_path_set"].is_null());
  EXPECT_TRUE(record["link_configuration"]["flags_linker_floor"].is_null());
  // LinkConfiguration has 27 fields and each gets a key, so a field added to the struct and its
  // record changes this number.
  EXPECT_EQ(record["link_configuration"].size(), 27u);
  EXPECT_EQ(record["link_configuration"]["standard_library_path"], "/opt/vorn/vorn-stdlib-amd64.a");
  EXPECT_EQ(record["link_configuration"]["standard_library_auto"], false);
  // The expected path comes from the same resolver the unit relies on, so the check holds whether
  // or not the archive is installed; the found flag in the second half of the pair is ignored.
  EXPECT_EQ(record["link_configuration"]["holvet_runtime_path"],
            link::ResolveSdkArchive(HolvetRuntimeArchiveName(ostel::platform::HostArchitectureName(),
                                                             MemoryClass::HostedHeap, TaskingClass::Single),
                                    "/opt/vorn/vorn-stdlib-amd64.a")
                .first);
}

TEST(BinaryUnit, AutomaticStandardLibraryIsFound) {
  auto unit = newBinaryUnit(Settings());
  EXPECT_TRUE(unit->LinkConfiguration.StandardLibraryAuto);
  std::string name = StandardLibraryArchiveName(unit->TargetPlatform.InstructionSetArchitecture);
  // Only the file name is compared, because the directory depends on the machine.
  EXPECT_EQ(BaseOf(unit->LinkConfiguration.StandardLibraryPath), name);
}

TEST(BinaryUnit, PrepareChoosesTheStandardLibraryContract) {
  ScratchDirectory scratch;
  WriteFile("lib/vorn-stdlib-amd64.a", "!<arch>\n");
  struct Case {
    std::string standardLibrary;
    bool contractBeside;
    std::string expected;
  } cases[] = {
      {"lib/vorn-stdlib-amd64.a", false, "embedded utf-32"},
      {"lib/vorn-stdlib-amd64.a", true, "file lib/vorn-stdlib-utf-32.external"},
      {"", true, "embedded utf-32"},
  };
  for (const auto& c : cases) {
    // Each row starts without the contract file; otherwise one written for an earlier row would
    // still be found by a row that expects none.
    std::filesystem::remove("lib/vorn-stdlib-utf-32.external");
    if (c.contractBeside) WriteFile("lib/vorn-stdlib-utf-32.external", "{}");
    RecordingSubsystems subsystems;
    auto settings = Settings(c.standardLibrary);
    // The encoding is fixed because it is part of both the contract's file name and the logged
    // text; the host's own default could give other names.
    settings.TargetPlatform.StringEncoding = ostel::platform::StringEncoding::Utf32;
    auto unit = newBinaryUnit(settings);
    unit->FilePathSet.SourcePathSet = std::vector<std::string>{"a.vorn", "b.vorn"};
    // Set directly, without setExternalContractPaths and its check for missing files. Neither file
    // exists, which is fine because RecordingInterop only logs the paths.
    unit->FilePathSet.ExternalFilePathSet = std::vector<std::string>{"one.external", "two.external"};
    std::ostringstream out;
    // An Error converts to true when it holds a failure, so ASSERT_FALSE demands success.
    ASSERT_FALSE(unit->prepare(subsystems, DriverOption::Compile | DriverOption::OptimizeGiven, "a.vorn,b.vorn", out));
    // The order matters: named contracts in the order given, then exactly one standard library
    // contract, then the manifest. The last row shows that a contract in lib is ignored when no
    // standard library was named.
    EXPECT_EQ(subsystems.log,
              (std::vector<std::string>{"file one.external", "file two.external", c.expected, "manifest"}));
    EXPECT_EQ(unit->CompilationUnits.size(), 2u);
    EXPECT_NE(out.str().find("Compiling source 'a.vorn,b.vorn' to assembly code for platform '"), std::string::npos);
    EXPECT_NE(out.str().find("Applying optimization algorithms 'debug'\n"), std::string::npos) << out.str();
  }
}

TEST(BinaryUnit, LinkConfigurationAndHolvetFlags) {
  ScratchDirectory scratch;
  std::vector<std::string> log;
  auto unit = newBinaryUnit(Settings("lib/vorn-stdlib-amd64.a"));
  // The build directory and target paths are filled by hand in place of setTargetPathSet. The
  // object paths are derived from them, so out/a/x.s gives out/a/x.o.
  unit->FilePathSet.BuildDirectory = "out";
  unit->FilePathSet.TargetPathSet = std::vector<std::string>{"out/a/x.s"};
  RecordingInterop plain(log);
  ASSERT_FALSE(unit->setLinkConfiguration(plain));
  const auto& link = unit->LinkConfiguration;
  EXPECT_EQ(*link.FlagsLinkerExternal, std::vector<std::string>{"-lz"});
  // The list must be filled but empty: reading through an optional that was never filled would be
  // undefined.
  EXPECT_TRUE(link.FlagsLinkerSdk->empty());
  EXPECT_EQ(*link.FlagsLinkerFloor, std::vector<std::string>{"-lm"});
  EXPECT_EQ(link.RuntimeAssembly, "out/vorn-runtime.s");
  EXPECT_EQ(link.RuntimeObject, "out/vorn-runtime.o");
  EXPECT_EQ(*link.TargetObjectSet, std::vector<std::string>{"out/a/x.o"});

  RecordingInterop holvet(log, true);
  std::string name = HolvetArchiveName(unit->TargetPlatform.InstructionSetArchitecture);
  // The local variable link does not hide the namespace here, since a name before :: is looked up
  // only among namespaces, types and templates. The failure can be checked only where the archive
  // is not already installed, hence the condition.
  if (!link::ResolveSdkArchive(name, "lib/vorn-stdlib-amd64.a").second) {
    auto missing = unit->holvetLinkFlags(holvet);
    ASSERT_FALSE(missing.Ok());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message begins with this text; whatever follows is left open.
    EXPECT_EQ(missing.Err()->Text().rfind("importing the 'holvet' surface needs the Vorn Holvet SDK, which is not "
                                          "installed here: the archive '/usr/lib/" +
                                              name + "' is missing.",
                                          0),
              0u);
  }
  // An archive beside the named standard library is enough for the lookup to succeed.
  WriteFile("lib/" + name, "!<arch>\n");
  auto found = unit->holvetLinkFlags(holvet);
  ASSERT_TRUE(found.Ok());
  EXPECT_EQ(found.Value().back(), "-lpthread");
}

TEST(BinaryUnit, CommandLineContractsReplaceTheOneBesideTheSources) {
  ScratchDirectory scratch;
  WriteFile("src/x.vorn", "");
  WriteFile("src/vorn.external", "{}");
  WriteFile("contracts/vorn.external", "{}");
  auto unit = newBinaryUnit(Settings());
  ASSERT_FALSE(unit->setSourcePathSet("src/x.vorn"));
  EXPECT_EQ(unit->FilePathSet.ExternalFilePath, "src/vorn.external");
  // Both pieces around the comma are blank and dropped, so the contract found beside the sources
  // stays in force.
  ASSERT_FALSE(unit->setExternalContractPaths(" , "));
  EXPECT_EQ(unit->FilePathSet.ExternalFilePath, "src/vorn.external") << "no piece left changes nothing";
  // A directory stands for the vorn.external inside it, and blanks around a piece are trimmed.
  // Both pieces therefore name the same file, and the duplicate is kept.
  ASSERT_FALSE(unit->setExternalContractPaths("contracts, contracts/vorn.external"));
  EXPECT_EQ(unit->FilePathSet.ExternalFilePath, "");
  EXPECT_EQ(*unit->FilePathSet.ExternalFilePathSet,
            (std::vector<std::string>{"contracts/vorn.external", "contracts/vorn.external"}));
  EXPECT_TRUE(unit->setExternalContractPaths("missing.external"));
}

TEST(BinaryUnit, DeviceFloorFollowsRuntimeCalls) {
  namespace q = quarvel::intermediate;
  auto unit = newBinaryUnit(Settings("lib/vorn-stdlib-amd64.a"));
  auto code = std::shared_ptr<q::IntermediateCodeUnit>(q::NewIntermediateCodeUnit());
  // A slot is empty until parsing fills it, so the search for device calls has to step over null
  // units.
  unit->CompilationUnits.push_back(nullptr);
  unit->CompilationUnits.push_back(std::make_unique<CompilationUnit>());
  // The unit shares this code object, so instructions appended below are visible to it without
  // another assignment.
  unit->CompilationUnits.back()->IntermediateCode = code;
  auto literal = [](std::int64_t value) {
    q::Address address;
    address.Variant = q::Variant::Literal;
    address.Value = value;
    return address;
  };
  // The first operand of CallRuntime carries the number of the routine. 127 and 142 lie outside
  // the device range and 128 is inside, so 127 to 128 pins the lower edge exactly, while the upper
  // edge is only known to lie below 142.
  q::Address outside = literal(127);
  q::Address beyond = literal(142);
  q::Address device = literal(128);
  code->AppendInstruction(q::Operation::CallRuntime, &outside, q::EmptyAddress(), q::EmptyAddress(), 0);
  code->AppendInstruction(q::Operation::CallRuntime, &beyond, q::EmptyAddress(), q::EmptyAddress(), 0);
  EXPECT_FALSE(unit->usesDeviceFloor());
  EXPECT_TRUE(unit->deviceLinkFlags().empty());
  code->AppendInstruction(q::Operation::CallRuntime, &device, q::EmptyAddress(), q::EmptyAddress(), 0);
  // One more instruction turns the answer from false to true, so a result remembered from the
  // earlier call would fail here.
  EXPECT_TRUE(unit->usesDeviceFloor());
  auto flags = unit->deviceLinkFlags();
  ASSERT_FALSE(flags.empty());
  EXPECT_EQ(BaseOf(flags.front()),
            "vorn-holvet-gpu-" + ostel::platform::String(unit->TargetPlatform.InstructionSetArchitecture) + ".a");
  EXPECT_EQ(flags.back(), "-lcuda");
}

TEST(BinaryUnit, MulticoreNeedsItsRuntimeArchive) {
  ScratchDirectory scratch;
  // The single flavor needs no multicore archive, so the check passes even with no standard
  // library path and with the fixed-arena class.
  EXPECT_FALSE(VerifyMulticoreArchive("", "amd64", MemoryClass::FixedArena, TaskingClass::Single));
  std::string name = HolvetRuntimeArchiveName("amd64", MemoryClass::HostedHeap, TaskingClass::Multicore);
  WriteFile("lib/vorn-stdlib-amd64.a", "");
  if (!link::ResolveSdkArchive(name, "lib/vorn-stdlib-amd64.a").second) {
    Error missing =
        VerifyMulticoreArchive("lib/vorn-stdlib-amd64.a", "amd64", MemoryClass::HostedHeap, TaskingClass::Multicore);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->Text().rfind("the multicore tasking flavor requires the Holvet runtime archive '/usr/lib/" +
                                        name + "', which is missing from this installation",
                                    0),
              0u);
  }
  // The file is empty, so the check depends on the archive being there and not on its contents.
  WriteFile("lib/" + name, "");
  EXPECT_FALSE(
      VerifyMulticoreArchive("lib/vorn-stdlib-amd64.a", "amd64", MemoryClass::HostedHeap, TaskingClass::Multicore));
}

}  // namespace
}  // namespace vorn::compiler
