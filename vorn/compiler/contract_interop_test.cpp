// Compilations through the driver with the real interoperability unit: the built-in contracts of
// the target's encoding, and the partitions and linker flags that the imports of the sources bring.
#include "vorn/compiler/contract_interop.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/test_support.h"
#include "vorn/interop/interop_impl.h"

namespace vorn::compiler {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;
using Encoding = ostel::platform::StringEncoding;
using Names = std::vector<std::string>;

// Keeps what the contract import left in the binary unit.
class Recording final : public contractPhaseSubsystems {
 public:
  // The test hands the driver only the subsystems and has no binary unit of its own, so the
  // results are copied here, after the base class has done the import. They are copied on failure
  // too, and the error is passed on unchanged.
  Error ImportContracts(BinaryUnit& unit, std::ostream& writer) override {
    Error err = contractPhaseSubsystems::ImportContracts(unit, writer);
    imported = true;
    flags = unit.LinkConfiguration.FlagsLinkerExternal.value_or(Names());
    auto* contracts = dynamic_cast<contractInteroperability*>(unit.Interoperability.get());
    // Both casts must succeed for the sets to be filled. Otherwise they stay empty and the
    // comparison of the loaded paths fails.
    if (auto* held = contracts ? dynamic_cast<interop::interoperabilityUnit*>(&contracts->Unit()) : nullptr) {
      paths = held->LoadedContractPaths;
      partitions = held->LoadedPartitions;
      libraries = held->LibraryNames();
    }
    return err;
  }

  bool imported = false;
  Names flags;
  std::set<std::string> paths;
  std::set<std::string> partitions;
  Names libraries;
};

DriverArguments Arguments(const std::string& source, Encoding encoding) {
  DriverArguments arguments;
  arguments.Options = DriverOption::Compile;
  arguments.Sources = source;
  arguments.Build = "out";
  arguments.TargetPlatform = ostel::platform::HostPlatform().first;
  // Replaces the host's encoding with the row's, which selects the standard contract file expected
  // below.
  arguments.TargetPlatform.StringEncoding = encoding;
  arguments.DisplayName = "Vorn Optimizing Compiler Version 7.5.0";
  return arguments;
}

TEST(ContractImport, LoadsTheBuiltInContractsAndTheImportedPartitions) {
  // Partitions follow the imported name and not just its library: Puts brings cstd-stdio.json
  // without cstd-math.json, and only the Sqrt row expects a linker flag.
  struct Row {
    const char* imports;
    Encoding encoding;
    std::set<std::string> partitions;
    Names flags;
  } rows[] = {
      // The standard library's file functions fail in the POSIX domain.
      {"", Encoding::Utf8, {"posix-errno.json"}, {}},
      {"imp Sqrt : cstd;\n", Encoding::Utf32, {"cstd-math.json", "posix-errno.json"}, {"-lm"}},
      {"imp Puts : cstd;\n", Encoding::Utf8, {"cstd-stdio.json", "posix-errno.json"}, {}},
      {"imp EpollWait, EpollCtl : linux;\n", Encoding::Utf32, {"linux-epoll.json", "posix-errno.json"}, {}},
  };
  for (const auto& row : rows) {
    ScratchDirectory scratch;
    WriteFile("p.vorn", std::string("program p;\n") + row.imports + "begin\nend.\n");
    Recording subsystems;
    std::ostringstream out;
    (void)Driver(Arguments("p.vorn", row.encoding), out, subsystems);
    // The driver's result is ignored, so this is what shows that the import phase was reached;
    // without it the recorded fields would be empty and the checks below would mislead.
    ASSERT_TRUE(subsystems.imported) << out.str();
    EXPECT_EQ(out.str().find("Failed to"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("import-contracts phase"), std::string::npos) << out.str();
    const std::string standard = "standard/vorn-stdlib-" + ostel::platform::String(row.encoding) + ".external";
    EXPECT_EQ(subsystems.paths, (std::set<std::string>{standard})) << row.imports;
    EXPECT_EQ(subsystems.partitions, row.partitions) << row.imports;
    EXPECT_EQ(subsystems.flags, row.flags) << row.imports;
    const Names& libraries = subsystems.libraries;
    // Tested by inclusion, since a row's imports may add further libraries to the list.
    for (const char* name : {"std", "process", "limits", "bits", "files", "utf", "posix"}) {
      EXPECT_NE(std::find(libraries.begin(), libraries.end(), name), libraries.end()) << name;
    }
  }
}

// The template of "math" adds Sqrt under cstd and "." as "*" under posix. That makes posix
// requested, so the chained template later in the list adds Sin in the same pass, and the second
// pass finds nothing new. "arrays" is never requested, so Puts must not appear. Names keep the
// order in which they were added, hence Sqrt before Sin.
TEST(ContractImport, TemplateImportsWidenTheRequest) {
  interop::LibraryGenericTemplate sum{"math", {}};
  sum.Template.Imports = {{"Sqrt", "cstd", ""}, {".", "posix", ""}};
  interop::LibraryGenericTemplate other{"arrays", {}};
  other.Template.Imports = {{"Puts", "cstd", ""}};
  interop::LibraryGenericTemplate chained{"posix", {}};
  chained.Template.Imports = {{"Sin", "cstd", ""}};
  auto widened = WithTemplateImports({{"math", {"Sum"}}}, {sum, other, chained});
  EXPECT_EQ(widened, (RequestedImports{{"math", {"Sum"}}, {"cstd", {"Sqrt", "Sin"}}, {"posix", {"*"}}}));
}

}  // namespace
}  // namespace vorn::compiler
