// The manifest of the system contracts: its checks, the selection of partitions by the requested
// imports, the error-domain files that loaded functions borrow, and the importable surface.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vorn/interop/resolution_test.h"

namespace vorn::interop {
namespace {

using testing::Diagnostic;
using Names = std::vector<std::string>;

// A bare member, without enclosing braces, so that Lib can put it ahead of the caller's members
// inside the contract object.
constexpr const char* kLink = R"("link":{"static":{"flags":[]},"shared":{"flags":[]}})";

// The members text goes in after a comma and unescaped, so it must be at least one complete JSON
// member, with several joined by commas and no comma at either end.
std::string Lib(const std::string& name, const std::string& members) {
  return R"({"name":")" + name + R"(","language":"c","import_protected":true,"contract":{)" + kLink + "," + members +
         "}}";
}
// Takes library objects joined by commas; an empty string gives a valid file with an empty
// libraries array.
std::string File(const std::string& libraries) { return R"({"libraries":[)" + libraries + "]}"; }
// Both names of the function are the same. The extra text follows the last member directly, so it
// has to begin with its own comma, as in ,"errors":{...}.
std::string Fn(const std::string& name, const std::string& extra = "") {
  return R"({"language_name":")" + name + R"(","external_name_utf8":")" + name + R"(")" + extra + "}";
}

// A file set with no default libraries and the given manifest and partitions.
std::shared_ptr<MemoryFileSet> Set(const std::string& manifest, const std::map<std::string, std::string>& partitions) {
  auto files = std::make_shared<MemoryFileSet>();
  files->Put("default_library_contracts.json", File(""));
  // Empty text leaves the file out altogether, so that reading it fails with 502; storing an empty
  // file would test the parser instead.
  if (!manifest.empty()) files->Put("contracts/manifest.json", manifest);
  // Partitions are keyed by the bare name that the manifest uses, and the directory is added here.
  for (const auto& [name, text] : partitions) files->Put("contracts/" + name, text);
  return files;
}

// A failed creation is recorded with its diagnostic and gives null. The file set is moved in, so a
// caller that wants to keep its own share must pass a copy.
std::unique_ptr<interoperabilityUnit> UnitOver(std::shared_ptr<const BuiltInFileSet> files) {
  auto made = newInteroperabilityUnitFrom(ExternalLinkProfile::Static, std::move(files));
  EXPECT_TRUE(made) << Diagnostic(made.Err());
  return made ? std::move(made).Value() : nullptr;
}

// Only the manifest is loaded here; the partitions are left to the test, which can then see
// exactly which ones its calls add.
std::unique_ptr<interoperabilityUnit> BuiltInUnit() {
  auto unit = UnitOver(CompilerBuiltInFiles());
  EXPECT_EQ(Diagnostic(unit->LoadContractManifest()), "");
  return unit;
}

// The expected lists are in name order, not load order: cstd-math.json comes before
// cstd-stdio.json even where stdio was loaded first.
Names Loaded(const interoperabilityUnit& unit) { return {unit.LoadedPartitions.begin(), unit.LoadedPartitions.end()}; }

TEST(Manifest, RefusesWithItsMessage) {
  // The rows follow the order of the checks in LoadContractManifest, and each manifest passes the
  // checks before its own. Names are compared trimmed: " \t" becomes empty and gives 504, "a" and
  // " a " become the same name and give 505, and a partition of two spaces counts as missing and
  // gives 507.
  struct Row {
    std::string manifest;
    std::string library;  // a library loaded before the manifest
    std::string expected;
  } rows[] = {
      {"", "", "502 failed to load the contract manifest from 'manifest.json'"},
      {"{", "", "503 failed to parse the contract manifest from 'manifest.json'"},
      {R"({"namespaces":[{"name":" \t","symbols":{}}]})", "",
       "504 the contract manifest at 'manifest.json' declares a namespace with an empty name"},
      {R"({"namespaces":[{"name":"a","symbols":{}},{"name":" a ","symbols":{}}]})", "",
       "505 duplicate namespace 'a' in the contract manifest at 'manifest.json'"},
      {R"({"namespaces":[{"name":"cstd","symbols":{}}]})", Lib("cstd", R"("functions":[)" + Fn("F") + "]"),
       "506 namespace 'cstd' in the contract manifest at 'manifest.json' collides with an already loaded library "
       "contract of the same name"},
      {R"({"namespaces":[{"name":"a","symbols":{"F":"a.json","G":"  "}}]})", "",
       "507 symbol 'G' of namespace 'a' in the contract manifest at 'manifest.json' maps to an empty partition file "
       "reference"},
  };
  for (const auto& row : rows) {
    auto unit = UnitOver(Set(row.manifest, {}));
    // The library has to be merged first, because the collision is looked for only while the
    // manifest loads.
    if (!row.library.empty()) ASSERT_EQ(Diagnostic(unit->mergeContractPayload(File(row.library), "user", "")), "");
    EXPECT_EQ(Diagnostic(unit->LoadContractManifest()), row.expected) << row.manifest;
    // A failing manifest is not kept.
    EXPECT_FALSE(unit->Manifest.has_value());
    EXPECT_TRUE(unit->ManifestNamespaceNames().empty());
  }
  auto unit = UnitOver(Set("", {}));
  auto err = unit->LoadContractManifest();
  // The cause must exist before its text is read below. The outer message names the bare
  // manifest.json, while the wrapped read error keeps the full path.
  ASSERT_TRUE(err && err->Unwrap());
  EXPECT_EQ(err->Unwrap()->Text(), "open contracts/manifest.json: file does not exist");
}

TEST(Manifest, BuiltInNamespacesInOrder) {
  auto unit = BuiltInUnit();
  // The order is that of the manifest and not alphabetical: holvet comes after posix.
  EXPECT_EQ(unit->ManifestNamespaceNames(), (Names{"cstd", "linux", "posix", "holvet"}));
  // A user library of a namespace's name, loaded before the manifest, collides with it.
  auto user = UnitOver(CompilerBuiltInFiles());
  ASSERT_EQ(Diagnostic(user->mergeContractPayload(File(Lib("cstd", R"("functions":[)" + Fn("Mine") + "]")),
                                                  "vorn.external", "")),
            "");
  // The same manifest loaded without error in the first unit, so the merged library alone causes
  // the refusal.
  EXPECT_EQ(testing::Code(user->LoadContractManifest()), 506);
}

TEST(Manifest, SelectsOnlyThePartitionsTheImportsName) {
  // The three whole-namespace rows share this list, since a star, an empty list and a star among
  // names take the same branch.
  const Names posix = {"posix-errno.json",  "posix-fcntl.json",  "posix-fs.json",   "posix-process.json",
                       "posix-signal.json", "posix-socket.json", "posix-time.json", "posix-unistd.json"};
  struct Row {
    const char* what;
    // Maps a namespace to the names wanted from it. In the row with three namespaces, Sqrt, Sin
    // and Min share cstd-math.json, and posix-errno.json appears once although both posix and
    // linux bring it, which leaves four files.
    RequestedImports requested;
    Names expected;
  } rows[] = {
      {"a listed and an unlisted name", {{"cstd", {"Puts", "Nope"}}}, {"cstd-stdio.json"}},
      {"a library, not a namespace", {{"std", {"Write"}}}, {}},
      {"a namespace nobody lists", {{"nowhere", {"*"}}}, {}},
      {"the whole namespace by star", {{"posix", {"*"}}}, posix},
      {"the whole namespace by an empty list", {{"posix", {}}}, posix},
      {"a star among names", {{"posix", {"Close", "*"}}}, posix},
      {"one Linux symbol brings the error-domain file",
       {{"linux", {"EpollCtl"}}},
       {"linux-epoll.json", "posix-errno.json"}},
      {"the same partition through two names and two namespaces",
       {{"cstd", {"Sqrt", "Sin", "Min"}}, {"posix", {"Close"}}, {"linux", {"GetTid"}}},
       {"cstd-math.json", "linux-sched.json", "posix-errno.json", "posix-unistd.json"}},
      {"the engine surface", {{"holvet", {"ContextNew"}}}, {"holvet-engine.json"}},
  };
  auto unit = BuiltInUnit();
  // One unit serves the whole table because the selection is const and loads nothing. Its result
  // comes from a set, so the expected lists are sorted and free of duplicates.
  for (const auto& row : rows) EXPECT_EQ(unit->selectContractPartitions(row.requested), row.expected) << row.what;
  // Without a manifest nothing is selected.
  EXPECT_TRUE(UnitOver(CompilerBuiltInFiles())->selectContractPartitions({{"cstd", {"*"}}}).empty());
}

// The steps share one unit and the loaded partitions add up, so each expectation includes the
// files of the steps before it.
TEST(Manifest, LoadsEachSelectedPartitionOnce) {
  auto unit = BuiltInUnit();
  // The unlisted Nope does not fail the load; the selection skips it.
  ASSERT_EQ(Diagnostic(unit->LoadSelectedContractPartitions({{"cstd", {"Puts", "Nope"}}})), "");
  EXPECT_EQ(Loaded(*unit), (Names{"cstd-stdio.json"}));
  // Puts selects cstd-stdio.json a second time, Sqrt adds cstd-math.json, and std is skipped
  // because the manifest has no such namespace.
  ASSERT_EQ(Diagnostic(unit->LoadSelectedContractPartitions({{"cstd", {"Puts", "Sqrt"}}, {"std", {"Write"}}})), "");
  EXPECT_EQ(Loaded(*unit), (Names{"cstd-math.json", "cstd-stdio.json"}));
  // From here on the namespace is also a library name, so loading the manifest again would end in
  // 506. The manifest therefore has to come before its partitions.
  EXPECT_TRUE(unit->LibraryNameExists("cstd"));
  // Partitions of one namespace merge into one library.
  const auto names = unit->LibraryNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "cstd"), 1);
  // The Linux functions fail in the POSIX domain; the error-domain file is loaded once.
  ASSERT_EQ(Diagnostic(unit->LoadSelectedContractPartitions({{"linux", {"EpollWait"}}})), "");
  // The selection for linux has already brought in posix-errno.json, so both calls must succeed
  // and add nothing.
  ASSERT_EQ(Diagnostic(unit->LoadBorrowedDomainFiles()), "");
  ASSERT_EQ(Diagnostic(unit->LoadBorrowedDomainFiles()), "");
  EXPECT_EQ(Loaded(*unit), (Names{"cstd-math.json", "cstd-stdio.json", "linux-epoll.json", "posix-errno.json"}));
}

TEST(Manifest, PartitionFailuresNameTheBareFile) {
  const std::string manifest =
      R"({"namespaces":[{"name":"a","symbols":{"F":"a-one.json","G":"a-two.json","H":"a-bad.json"}}]})";
  // The manifest lists three partitions but the file set holds two: a-two.json is absent and fails
  // to load, while a-bad.json is present and fails to parse. Loading the manifest does not look at
  // the partition files.
  auto unit = UnitOver(
      Set(manifest, {{"a-one.json", File(Lib("a", R"("functions":[)" + Fn("F") + "]"))}, {"a-bad.json", "{"}}));
  ASSERT_EQ(Diagnostic(unit->LoadContractManifest()), "");
  EXPECT_EQ(Diagnostic(unit->LoadSelectedContractPartitions({{"a", {"G"}}})),
            "406 failed to load additional library contracts from 'a-two.json'");
  EXPECT_EQ(Diagnostic(unit->LoadSelectedContractPartitions({{"a", {"H"}}})),
            "407 failed to parse additional library contracts from 'a-bad.json'");
  // The first failure stops the loading: a-bad.json sorts before a-one.json.
  EXPECT_EQ(testing::Code(unit->LoadSelectedContractPartitions({{"a", {"*"}}})), 407);
  // Failed files are not recorded, and a-one.json was not reached.
  EXPECT_TRUE(unit->LoadedPartitions.empty());
  // The earlier failures leave the unit usable: the good partition still loads.
  EXPECT_EQ(Diagnostic(unit->LoadSelectedContractPartitions({{"a", {"F"}}})), "");
  EXPECT_EQ(Loaded(*unit), (Names{"a-one.json"}));
}

TEST(Manifest, BorrowedDomainFiles) {
  // The file set lacks quiet.json, so the row for quiet would fail if borrowing loaded a
  // namespace's symbol partitions and not just its error-domain file.
  const std::string manifest =
      R"({"namespaces":[{"name":"posix","symbols":{"OsError":"posix-errno.json"},"error_domain_file":"posix-errno.json"},)"
      R"({"name":"quiet","symbols":{"Q":"quiet.json"}}]})";
  // The trailing underscore is needed because errno is a macro.
  const std::string errno_ =
      File(Lib("posix", R"("types":[{"name":"OsError","kind":"error_domain","literals":[{"name":"Unknown"}]}])"));
  struct Row {
    // The text is trimmed and cut at its last dot: " posix.OsError " gives posix. In ".OsError"
    // the dot is at position 0, so there is no namespace to borrow.
    const char* domain;
    Names expected;
  } rows[] = {
      {" posix.OsError ", {"posix-errno.json"}},
      {".OsError", {}},
      {"OsError", {}},
      {"app.Failure", {}},        // the function's own library
      {"quiet.Failure", {}},      // a namespace without an error-domain file
      {"elsewhere.Failure", {}},  // a namespace the manifest does not list
  };
  for (const auto& row : rows) {
    // A fresh unit for each row keeps a file borrowed by one domain out of the next row's result.
    auto unit = UnitOver(Set(manifest, {{"posix-errno.json", errno_}}));
    ASSERT_EQ(Diagnostic(unit->LoadContractManifest()), "");
    const std::string app = File(Lib("app", R"("functions":[)" +
                                                Fn("F", R"(,"errors":{"convention":"negative_errno","domain":")" +
                                                            std::string(row.domain) + R"("})") +
                                                "]"));
    ASSERT_EQ(Diagnostic(unit->mergeContractPayload(app, "app", "")), "");
    // A domain that leads to no file is not an error at this stage; the call succeeds and loads
    // nothing.
    ASSERT_EQ(Diagnostic(unit->LoadBorrowedDomainFiles()), "") << row.domain;
    EXPECT_EQ(Loaded(*unit), row.expected) << row.domain;
  }
  // Without a manifest nothing is borrowed.
  auto bare = UnitOver(Set("", {}));
  EXPECT_EQ(Diagnostic(bare->LoadBorrowedDomainFiles()), "");
}

TEST(Manifest, StandardLibraryBorrowsThePosixDomain) {
  for (auto encoding : {ostel::platform::StringEncoding::Utf8, ostel::platform::StringEncoding::Utf32}) {
    auto unit = UnitOver(CompilerBuiltInFiles());
    ASSERT_EQ(Diagnostic(unit->LoadEmbeddedStandardLibraryContracts(encoding)), "");
    const std::string name = "standard/vorn-stdlib-" + ostel::platform::String(encoding) + ".external";
    // Standard contracts are recorded by path here, apart from LoadedPartitions, which is why the
    // last check of the loop sees the borrowed file alone.
    EXPECT_EQ(unit->LoadedContractPaths, (std::set<std::string>{name}));
    ASSERT_EQ(Diagnostic(unit->LoadContractManifest()), "");
    ASSERT_EQ(Diagnostic(unit->LoadBorrowedDomainFiles()), "");
    // No import was requested, so the file can only come from the error domains of the standard
    // library's functions.
    EXPECT_EQ(Loaded(*unit), (Names{"posix-errno.json"}));
  }
}

TEST(Manifest, ImportableSurface) {
  // Close points to sys-b.json, which the file set does not hold; it is offered for import all the
  // same, and the test loads only Open's partition.
  const std::string manifest =
      R"({"namespaces":[{"name":"sys","symbols":{"Open":"sys-a.json","Close":"sys-b.json"}}]})";
  // Holds one type, one constant and one generic template, besides two functions: Open, which the
  // manifest also lists, and Zap, which it does not.
  const std::string partition =
      File(Lib("sys", R"("types":[{"name":"Mode","kind":"enum","literals":[{"name":"Read"},{"name":"Write"}]}],)"
                      R"("constants":[{"name":"Limit","type":{"kind":"builtin","name":"int32"},"value":1}],)"
                      R"("functions":[)" +
                          Fn("Open") + "," + Fn("Zap") +
                          R"(],)"
                          R"("generic_templates":[{"name":"Twice","kind":"function","body":"x"}])"));
  auto unit = UnitOver(Set(manifest, {{"sys-a.json", partition}}));
  EXPECT_EQ(unit->ImportableSurface(), ImportableNames{});
  ASSERT_EQ(Diagnostic(unit->LoadContractManifest()), "");
  // The names come from the manifest alone, before a partition is read, and are sorted: Open is
  // declared first but Close leads.
  EXPECT_EQ(unit->ImportableSurface(), (ImportableNames{{"sys", {"Close", "Open"}}}));
  // The namespace and the library of its loaded partitions share one list, each name once; the
  // enum's literals stay out.
  ASSERT_EQ(Diagnostic(unit->LoadSelectedContractPartitions({{"sys", {"Open"}}})), "");
  // The library gives five names and the manifest two; Open is in both, so six remain.
  EXPECT_EQ(unit->ImportableSurface(), (ImportableNames{{"sys", {"Close", "Limit", "Mode", "Open", "Twice", "Zap"}}}));
}

}  // namespace
}  // namespace vorn::interop
