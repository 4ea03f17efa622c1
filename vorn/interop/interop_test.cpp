/*
 * Checks how a unit loads, validates and merges library contracts, mostly by the exact code and
 * text of the diagnostics. Small helpers assemble contract JSON as strings. The construction tests
 * put it into an in-memory built-in set, while most others write it to files in a temporary
 * directory and load those through the fixture's unit. Loads within one test build on each other,
 * because the unit keeps what earlier files brought, so the order of the statements matters.
 * Several tests look into or fill the unit's public records directly.
 */
#include "vorn/interop/interop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/interop/embedded.h"
#include "vorn/interop/interop_impl.h"

namespace vorn::interop {
namespace {

namespace fs = std::filesystem;
using ostel::errors::ComponentError;

// The code and message of an interop diagnostic, or "" for none.
std::string Diagnostic(const Error& err) {
  // An error that is not a ComponentError comes back with the prefix "unattributed: ", so it
  // cannot pass for an expected "code message" text.
  if (!err) return "";
  auto d = ostel::support::As<ComponentError>(err);
  if (!d) return "unattributed: " + err->Text();
  // A wrong component is reported without stopping the helper, so the caller's comparison still
  // runs and shows the message.
  EXPECT_TRUE(d->FromComponent(ostel::errors::Component::Interop));
  return std::to_string(d->Code()) + " " + d->Message();
}

// Lib puts this before the other contract members. A test that needs flags passes a second "link"
// member, which replaces this one.
constexpr const char* kLink = R"("link":{"static":{"flags":[]},"shared":{"flags":[]}})";

// A library entry with the given members after its link profiles.
std::string Lib(const std::string& name, const std::string& members, const std::string& extra = "") {
  // The members go inside "contract" and extra goes beside "language", with its own leading comma.
  // Empty members leave a contract that holds nothing but its link profiles, which validation
  // refuses with 403.
  return R"({"name":")" + name + R"(","language":"c")" + extra + R"(,"contract":{)" + kLink +
         (members.empty() ? "" : "," + members) + "}}";
}
std::string File(const std::string& libraries) { return R"({"libraries":[)" + libraries + "]}"; }
// By default the external name is empty. Functions without a symbol do not clash in the symbol
// scan, so tests about language names can leave it out.
std::string Fn(const std::string& name, const std::string& symbol = "") {
  return R"({"language_name":")" + name + R"(","external_name_utf8":")" + symbol + R"("})";
}

// The default is a set whose contract file lists no libraries, which is enough to make a unit.
std::shared_ptr<MemoryFileSet> Files(const std::string& defaults = File("")) {
  auto files = std::make_shared<MemoryFileSet>();
  files->Put("default_library_contracts.json", defaults);
  return files;
}

// Gives each test its own directory and a unit that starts without libraries, so Contracts holds
// what the test itself loads. The built-in set is shared with the unit, which lets a test add
// files to it after the unit has been made.
class UnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    // The random number keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("vorn-interop-" + std::to_string(seed()));
    fs::create_directories(dir_);
    files_ = Files();
    auto made = newInteroperabilityUnitFrom(ExternalLinkProfile::Static, files_);
    // A fatal failure in SetUp keeps the test body from running with a null unit.
    ASSERT_TRUE(made) << made.Err()->Text();
    unit_ = std::move(made).Value();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a file below the test directory and gives its path.
  std::string Write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is written out and closed by the end of this
    // statement and can be loaded at once. Writing to the same name again replaces the text.
    std::ofstream(path) << text;
    return path.string();
  }
  // Gives "" when the file loads, so a test can compare success and failure in the same way.
  std::string Load(const std::string& name, const std::string& text) {
    return Diagnostic(unit_->LoadAdditionalContracts(Write(name, text)));
  }
  // The pointer leads into the unit's vector: a later load that appends a library may invalidate
  // it, so it is fetched again after loading. An unknown name gives null.
  const LibraryContractEntry* Library(const std::string& name) {
    for (const auto& lib : unit_->Contracts.Libraries) {
      if (lib.Name == name) return &lib;
    }
    return nullptr;
  }
  // The library must be loaded, because the pointer from Library is used without a check. The
  // names come in merged order, held ones first.
  std::vector<std::string> FunctionNames(const std::string& library) {
    std::vector<std::string> names;
    for (const auto& fn : Items(Library(library)->Contract.Functions)) names.push_back(fn.LanguageName);
    return names;
  }

  fs::path dir_;
  std::shared_ptr<MemoryFileSet> files_;
  std::unique_ptr<interoperabilityUnit> unit_;
};

TEST(Construction, RefusesAnUnknownProfile) {
  // The value 2 is neither Static nor Shared and has no display name, so the message falls back to
  // the number.
  auto unit = newInteroperabilityUnit(static_cast<ExternalLinkProfile>(2));
  ASSERT_FALSE(unit);
  EXPECT_EQ(Diagnostic(unit.Err()), "401 invalid external link profile '2'");
  EXPECT_EQ(String(ExternalLinkProfile::Shared), "shared");
}

// Uses the factory without a file set argument and tries both valid profiles, because the profile
// is checked before the default contracts are read.
TEST(Construction, CompilerBuiltInSetMakesAUnit) {
  for (auto profile : {ExternalLinkProfile::Static, ExternalLinkProfile::Shared}) {
    auto unit = newInteroperabilityUnit(profile);
    ASSERT_TRUE(unit) << unit.Err()->Text();
  }
}

// Each row is a complete default contract file with the diagnostic that making a unit from it must
// give; "" stands for success. The rows also fix which check speaks first when the defaults are
// refused.
TEST(Construction, DefaultContracts) {
  struct Row {
    std::string defaults;
    std::string expected;
  } rows[] = {
      {File(Lib("std", R"("functions":[)" + Fn("F") + "]")), ""},
      {"{", "405 failed to parse library contracts"},
      {File(Lib("a", R"("functions":[])") + "," + Lib("a", R"("functions":[])")),
       "462 duplicate library name 'a' detected: library already declared"},
      // In the default set a function name may not repeat, import protection or not.
      {File(Lib("a", R"("functions":[)" + Fn("F") + "]", R"(,"import_protected":true)") + "," +
            Lib("b", R"("functions":[)" + Fn("F") + "]", R"(,"import_protected":true)")),
       "466 duplicate function name 'F' detected: already declared in library 'a', cannot redeclare in library 'b'"},
      // The strict scan runs first: one library may not bind a symbol twice there.
      {File(Lib("a", R"("functions":[)" + Fn("F", "f") + "," + Fn("G", "f") + "]")),
       "467 duplicate external function name 'f' detected: declared as 'F' in library 'a' and as 'G' in library 'a'"},
      {File(Lib("a", "")), "403 missing contract payload for library 'a'"},
  };
  for (const auto& row : rows) {
    // Err is read for the successful row as well, where it holds no error and Diagnostic gives "".
    auto unit = newInteroperabilityUnitFrom(ExternalLinkProfile::Shared, Files(row.defaults));
    EXPECT_EQ(Diagnostic(unit.Err()), row.expected) << row.defaults;
  }
  // Unreadable or unparsable defaults carry the cause.
  auto missing = newInteroperabilityUnitFrom(ExternalLinkProfile::Static, std::make_shared<MemoryFileSet>());
  // Err and Unwrap are followed below, so the test must stop here if a unit was made after all.
  ASSERT_FALSE(missing);
  EXPECT_EQ(Diagnostic(missing.Err()), "404 failed to load library contracts");
  // The outer error carries the code, and the reason given by the file set is kept one level below
  // it.
  EXPECT_EQ(missing.Err()->Unwrap()->Text(), "open default_library_contracts.json: file does not exist");
  // An array is well-formed JSON but not a contract file, so the cause must still be a
  // ContractSyntaxError.
  auto unparsable = newInteroperabilityUnitFrom(ExternalLinkProfile::Static, Files("[]"));
  ASSERT_FALSE(unparsable);
  EXPECT_TRUE(ostel::support::As<ContractSyntaxError>(unparsable.Err()->Unwrap()));
}

// The member "Language" with a capital letter and the value " C " are both accepted, and the
// language is kept trimmed and in lower case.
TEST_F(UnitTest, MinimalLibraryLoads) {
  EXPECT_EQ(Load("vorn.external",
                 R"({"libraries":[{"name":"foo","Language":" C ","contract":{"link":{"static":{"flags":[]},"shared":{"flags":[]}},"functions":[]}}]})"),
            "");
  ASSERT_TRUE(Library("foo"));
  EXPECT_EQ(Library("foo")->Language, "c");
}

TEST_F(UnitTest, UnreadableFiles) {
  const std::string path = (dir_ / "vorn.external").string();
  // Both bodies are well-formed JSON with a value of the wrong kind: a string for a flag and a
  // fraction for an index. Each is spliced into a function entry and must fail as a parse error,
  // not as a validation error.
  for (const char* body : {R"("variadic":"yes")", R"("format_string_index":1.5)"}) {
    auto err = unit_->LoadAdditionalContracts(
        Write("vorn.external", File(Lib("foo", R"("functions":[{"language_name":"F",)" + std::string(body) + "}]"))));
    EXPECT_EQ(Diagnostic(err), "407 failed to parse additional library contracts from '" + path + "'");
    ASSERT_TRUE(err);
    EXPECT_TRUE(ostel::support::As<ContractSyntaxError>(err->Unwrap())) << err->Unwrap()->Text();
  }
  // A failed file is not counted as loaded: once mended it loads.
  EXPECT_EQ(Load("vorn.external", File(Lib("foo", R"("functions":[])"))), "");
  EXPECT_TRUE(Library("foo"));

  auto missing = unit_->LoadAdditionalContracts((dir_ / "none.external").string());
  EXPECT_EQ(Diagnostic(missing),
            "406 failed to load additional library contracts from '" + (dir_ / "none.external").string() + "'");
  EXPECT_NE(missing->Unwrap()->Text().find("no such file or directory"), std::string::npos);
  // A directory can be resolved to a canonical path but not read as a file, so it gives the same
  // code as a missing one.
  EXPECT_TRUE(ostel::errors::HasFailure(unit_->LoadAdditionalContracts(dir_.string()), {406}));
  // A device or a FIFO is refused before it is read, which would never end or never begin.
  const std::string pipe = (dir_ / "pipe.external").string();
  // Loading must not open this pipe for reading: without a writer the open would block and the
  // test would hang instead of failing.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  for (auto [special, kind] : {std::pair<std::string, std::string>{pipe, "FIFO"}, {"/dev/zero", "character device"}}) {
    auto refused = unit_->LoadAdditionalContracts(special);
    EXPECT_EQ(Diagnostic(refused), "406 failed to load additional library contracts from '" + special + "'");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Unwrap()->Text(), special + " is a " + kind + ", not a contract file");
  }
}

TEST_F(UnitTest, OneFileUnderSeveralSpellingsMergesOnce) {
  const std::string path = Write("d/vorn.external", File(Lib("foo", R"("functions":[)" + Fn("F") + "]")));
  // The directory "sub" must exist, because a path through "sub/.." is resolved on the disk and
  // not as text.
  fs::create_directories(dir_ / "d" / "sub");
  fs::create_symlink(path, dir_ / "link.external");
  for (const auto& spelling : {path, path, (dir_ / "d" / "." / "vorn.external").string(),
                               (dir_ / "d" / "sub" / ".." / "vorn.external").string(), (dir_ / "link.external").string()}) {
    EXPECT_EQ(Diagnostic(unit_->LoadAdditionalContracts(spelling)), "") << spelling;
  }
  // A second merge would not have gone unnoticed: F would already be held and the load would have
  // failed with 465.
  EXPECT_EQ(FunctionNames("foo"), std::vector<std::string>{"F"});
  // A copy of the file elsewhere is another file, and repeats its function.
  fs::copy_file(path, dir_ / "copy.external");
  // The copy has a canonical path of its own, so its equal content does not count as loaded and F
  // meets the held F.
  EXPECT_EQ(Diagnostic(unit_->LoadAdditionalContracts((dir_ / "copy.external").string())),
            "465 duplicate function name 'F' in library 'foo': function already declared in the same library");
}

// The third entry finds "foo" again after "bar" was appended, so G joins F in the first position
// and the order of the libraries stays that of their first appearance.
TEST_F(UnitTest, SameNameTwiceInOneFileMergesIntoOneLibrary) {
  EXPECT_EQ(Load("a.external", File(Lib("foo", R"("functions":[)" + Fn("F") + "]") + "," + Lib("bar", R"("types":[])") +
                                    "," + Lib("foo", R"("functions":[)" + Fn("G") + "]"))),
            "");
  ASSERT_EQ(unit_->Contracts.Libraries.size(), 2u);
  EXPECT_EQ(unit_->Contracts.Libraries[0].Name, "foo");
  EXPECT_EQ(FunctionNames("foo"), (std::vector<std::string>{"F", "G"}));
}

TEST_F(UnitTest, AbiOfAMergedLibrary) {
  ASSERT_EQ(Load("a.external", File(Lib("foo", R"("abi":"AArch64_ELF_GNU_AAPCS64","functions":[])"))), "");
  // The spellings differ in case, separators and a leading blank, and both normalize to
  // "aarch64elfgnuaapcs64". The held spelling must survive the merge.
  EXPECT_EQ(Load("b.external", File(Lib("foo", R"("abi":" aarch64-elf-gnu-aapcs64","functions":[)" + Fn("F") + "]"))),
            "");
  EXPECT_EQ(Library("foo")->Contract.Abi, "AArch64_ELF_GNU_AAPCS64");
  EXPECT_EQ(FunctionNames("foo"), std::vector<std::string>{"F"});
  // The message names the incoming ABI first and the held one second, both as written and not
  // normalized.
  EXPECT_EQ(Load("c.external", File(Lib("foo", R"("abi":"X86_64_ELF_GNU_SystemV","functions":[])"))),
            "460 library 'foo' contract ABI 'X86_64_ELF_GNU_SystemV' does not match compilation ABI "
            "'AArch64_ELF_GNU_AAPCS64'");
  // A held library without an ABI takes the incoming one as written.
  ASSERT_EQ(Load("d.external", File(Lib("bar", R"("functions":[])"))), "");
  ASSERT_EQ(Load("e.external", File(Lib("bar", R"("abi":"x86-64 elf gnu systemv","functions":[])"))), "");
  EXPECT_EQ(Library("bar")->Contract.Abi, "x86-64 elf gnu systemv");
  EXPECT_EQ(normalizeAbiIdentifier(" X86_64_ELF_GNU_SystemV"), "x8664elfgnusystemv");
  // Underscores, hyphens and blanks all drop out, so this spelling and the one above give the same
  // text.
  EXPECT_EQ(normalizeAbiIdentifier("x86-64 elf gnu systemv"), "x8664elfgnusystemv");
}

// The first file sets every field that a merge could touch and the second one offers other values.
// Flags are joined, while initializer, requirements, language and import protection must stay as
// the first file gave them.
TEST_F(UnitTest, MergingKeepsTheHeldLibrarysOwnEntries) {
  ASSERT_EQ(Load("a.external", File(Lib("foo", R"("link":{"static":{"flags":["-la",""]},"shared":{"flags":["-lsa"]}},)"
                                               R"("functions":[],"initializer":"foo_init","requires":["x"])",
                                        R"(,"import_protected":true)"))),
            "");
  // The later "link" key of the member list replaces the helper's empty profiles.
  ASSERT_EQ(Load("b.external", File(Lib("foo", R"("link":{"static":{"flags":["","-la","-lb"]},"shared":{"flags":[]}},)"
                                               R"("functions":[],"initializer":"other","requires":["y"])",
                                        R"(,"language":"vorn")"))),
            "");
  const auto& c = Library("foo")->Contract;
  // The held list "-la", "" and the incoming "", "-la", "-lb" give three flags: both empty ones
  // go, and the repeated "-la" stays because options may repeat.
  EXPECT_EQ(*c.Link.Static.Flags, (std::vector<std::string>{"-la", "-la", "-lb"}));
  EXPECT_EQ(*c.Link.Shared.Flags, std::vector<std::string>{"-lsa"});
  EXPECT_EQ(c.Initializer, "foo_init");
  EXPECT_EQ(c.Requires, std::vector<std::string>{"x"});
  // The second file names its language twice and the later "vorn" counts there, yet the held
  // library keeps "c".
  EXPECT_EQ(Library("foo")->Language, "c");
  EXPECT_TRUE(Library("foo")->ImportProtected);
}

// One held library has a type, a constant, a function and a template, and each row repeats one
// kind of member. The blanks in " T" and "G " show that these names are compared and reported
// trimmed.
TEST_F(UnitTest, MergingRefusesRepeatedMembers) {
  const std::string k = R"({"name":"K","type":{"kind":"builtin","name":"int32"},"value":1})";
  ASSERT_EQ(Load("held.external",
                 File(Lib("foo", R"("types":[{"name":"T","kind":"record"}],"constants":[)" + k + R"(],"functions":[)" +
                                     Fn("F") + R"(],"generic_templates":[{"name":"G","kind":"type","body":"b"}])"))),
            "");
  struct Row {
    std::string members;
    std::string expected;
  } rows[] = {
      {R"("types":[{"name":" T","kind":"record"}])", "448 duplicate type contract 'T' in library 'foo'"},
      {R"("functions":[)" + Fn("F") + "]",
       "465 duplicate function name 'F' in library 'foo': function already declared in the same library"},
      {R"("constants":[)" + k + "]", "451 duplicate constant contract 'K' in library 'foo'"},
      {R"("generic_templates":[{"name":"G ","kind":"type","body":"b"}])",
       "489 duplicate generic template name 'G' in library 'foo': template already declared in the same library"},
      // A repeat inside the incoming list is refused too.
      {R"("types":[{"name":"U","kind":"record"},{"name":"U","kind":"record"}])",
       "448 duplicate type contract 'U' in library 'foo'"},
  };
  int n = 0;
  for (const auto& row : rows) {
    // Each row gets a file name of its own, from "in0.external" upwards.
    EXPECT_EQ(Load("in" + std::to_string(n++) + ".external", File(Lib("foo", row.members))), row.expected);
  }
  EXPECT_EQ(Items(Library("foo")->Contract.Types).size(), 1u);
}

// The libraries of the earlier loads stay held, so each later load is checked against them. F
// belongs to the unprotected "a" and P to the protected "p", which gives the refused pair first
// and then the two permitted ones.
TEST_F(UnitTest, FunctionNamesAcrossLibraries) {
  ASSERT_EQ(Load("a.external", File(Lib("a", R"("functions":[)" + Fn("F") + "]"))), "");
  ASSERT_EQ(Load("p.external", File(Lib("p", R"("functions":[)" + Fn("P") + "]", R"(,"import_protected":true)"))), "");
  EXPECT_EQ(Load("b.external", File(Lib("b", R"("functions":[)" + Fn("F") + "]"))),
            "466 duplicate function name 'F' detected: already declared in library 'a', cannot redeclare in library 'b'");
  // Either side being import-protected lets the name repeat.
  EXPECT_EQ(Load("c.external", File(Lib("c", R"("functions":[)" + Fn("F") + "]", R"(,"import_protected":true)"))), "");
  EXPECT_EQ(Load("d.external", File(Lib("d", R"("functions":[)" + Fn("P") + "]"))), "");
  // A later library of the same file is checked against one appended by the file itself.
  EXPECT_EQ(Load("e.external", File(Lib("e", R"("functions":[)" + Fn("E") + "]") + "," +
                                    Lib("e2", R"("functions":[)" + Fn("E") + "]"))),
            "466 duplicate function name 'E' detected: already declared in library 'e', cannot redeclare in library 'e2'");
}

// A shared language name can be permitted by import protection, but a shared symbol cannot: "b" is
// protected and is still refused.
TEST_F(UnitTest, LinkageSymbolsAcrossLibraries) {
  ASSERT_EQ(Load("a.external", File(Lib("a", R"("functions":[)" + Fn("F", "f") + "]"))), "");
  // One library may bind one symbol to several of its functions once merged, but never share it
  // with another library.
  EXPECT_EQ(Load("a2.external", File(Lib("a", R"("functions":[)" + Fn("G", "f") + "]"))), "");
  // F and G of "a" both bind "f" by now, and the message names G, the later of the two.
  EXPECT_EQ(Load("b.external", File(Lib("b", R"("functions":[)" + Fn("H", "f") + "]", R"(,"import_protected":true)"))),
            "467 duplicate external function name 'f' detected: declared as 'G' in library 'a' and as 'H' in library "
            "'b'");
}

TEST_F(UnitTest, ColocatedArchivePaths) {
  // The content plays no part in the rewriting, which asks whether the entry exists and is not a
  // directory.
  Write("d/libx.a", "!<arch>\n");
  // A directory with an archive's name must not be taken for the archive, so "liby.a" stays as
  // written.
  fs::create_directories(dir_ / "d" / "liby.a");
  const std::string d = (dir_ / "d").string();
  ASSERT_EQ(Load("d/vorn.external",
                 File(Lib("foo", R"("link":{"static":{"flags":["-lm","libx.a","nope.a","liby.a","elsewhere/libx.a"]},)"
                                 R"("shared":{"flags":["libx.a",""]}},"functions":[])"))),
            "");
  const auto& link = Library("foo")->Contract.Link;
  // In turn: an option is skipped, "libx.a" is found beside the contract file, "nope.a" does not
  // exist, "liby.a" is a directory, and "elsewhere/libx.a" is reduced to its last element and
  // found as well.
  EXPECT_EQ(*link.Static.Flags, (std::vector<std::string>{"-lm", d + "/libx.a", "nope.a", "liby.a", d + "/libx.a"}));
  // Empty flags are dropped only when libraries merge.
  EXPECT_EQ(*link.Shared.Flags, (std::vector<std::string>{d + "/libx.a", ""}));
}

TEST_F(UnitTest, BuiltInContractsAreNeverRewritten) {
  // Archives lie where the built-in names would point if they were taken for paths.
  Write("standard/libs.a", "");
  Write("contracts/libs.a", "");
  // The working directory belongs to the whole process. The old one is saved before the change and
  // restored when the test body ends, also after a fatal assertion and before TearDown removes the
  // directory.
  struct Cwd {
    fs::path saved = fs::current_path();
    ~Cwd() { fs::current_path(saved); }
  } restore;
  fs::current_path(dir_);
  const std::string flags = R"("link":{"static":{"flags":["libs.a"]},"shared":{"flags":[]}})";
  // The file is added after the unit was made; the unit asks the shared set at the time of
  // loading.
  files_->Put("standard/vorn-stdlib-utf-8.external", File(Lib("std2", flags + R"(,"functions":[])")));
  files_->Put("contracts/p.json", File(Lib("part", flags + R"(,"functions":[)" + Fn("Q") + "]")));
  EXPECT_EQ(Diagnostic(unit_->LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding::Utf8)), "");
  // The second call must do nothing. Another merge would append "libs.a" again, and the comparison
  // below expects it once.
  EXPECT_EQ(Diagnostic(unit_->LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding::Utf8)), "");
  EXPECT_TRUE(unit_->LoadedContractPaths.contains("standard/vorn-stdlib-utf-8.external"));
  EXPECT_EQ(*Library("std2")->Contract.Link.Static.Flags, std::vector<std::string>{"libs.a"});
  // No file was put into the set for this encoding, so its name appears in the load error.
  EXPECT_EQ(Diagnostic(unit_->LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding::Utf32)),
            "406 failed to load additional library contracts from 'standard/vorn-stdlib-utf-32.external'");

  EXPECT_EQ(Diagnostic(unit_->loadEmbeddedPartition("p.json")), "");
  // Merging this partition again would fail with 465, because Q would already be held.
  EXPECT_EQ(Diagnostic(unit_->loadEmbeddedPartition("p.json")), "");  // once only
  EXPECT_EQ(FunctionNames("part"), std::vector<std::string>{"Q"});
  EXPECT_EQ(*Library("part")->Contract.Link.Static.Flags, std::vector<std::string>{"libs.a"});
  // The message carries the bare file name, without the "contracts/" prefix that the lookup adds.
  EXPECT_EQ(Diagnostic(unit_->loadEmbeddedPartition("none.json")),
            "406 failed to load additional library contracts from 'none.json'");
  files_->Put("contracts/bad.json", "{");
  EXPECT_EQ(Diagnostic(unit_->loadEmbeddedPartition("bad.json")),
            "407 failed to parse additional library contracts from 'bad.json'");
  // A partition that failed to parse is not recorded, so a later call would read it again.
  EXPECT_FALSE(unit_->LoadedPartitions.contains("bad.json"));
}

// Cache and UsedFunctions are filled by hand, so no resolution is needed. Even a library without
// functions must empty both, since the merge does not work out which entries are affected.
TEST_F(UnitTest, MergingDropsResolvedFunctionsAndUses) {
  unit_->Cache["foo:F:utf-8"] = ImportedFunction{.LanguageName = "F", .Used = true};
  unit_->UsedFunctions["main"].insert("foo:F:utf-8");
  ASSERT_EQ(Load("a.external", File(Lib("foo", R"("functions":[])"))), "");
  EXPECT_TRUE(unit_->Cache.empty());
  EXPECT_TRUE(unit_->UsedFunctions.empty());
}

// Takes one contract file from disk through to resolved types, constants and functions, once for
// each ABI. It covers a function whose parameter names an enum of the same library and whose
// errors are reported through the library's error domain.
TEST_F(UnitTest, LoadedContractsResolveIntoSurfaces) {
  const std::string i32 = R"({"kind":"builtin","name":"int32"})";
  ASSERT_EQ(Load("io.external",
                 File(Lib("io", R"("types":[{"name":"Mode","kind":"enum","literals":[{"name":"Read"},{"name":"Write"}]},
                                   {"name":"IoError","kind":"error_domain","literals":[{"name":"Closed"}]}],
                      "constants":[{"name":"Max","type":)" + i32 + R"(,"value":64}],
                      "functions":[{"language_name":"Open","external_name_utf8":"io_open",
                                    "parameters":[{"name":"m","type":{"kind":"named","name":"Mode"},"passing_mode":"call_by_value"}],
                                    "return_type":)" + i32 + R"(,"errors":{"convention":"negative_errno"}}])"))),
            "");
  for (auto abi : {ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                   ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64}) {
    // The registry carries the ABI and the encoding, and the encoding given to the resolution
    // below is the same one.
    auto registry = ostel::typesystem::NewTypeRegistry(abi, ostel::platform::StringEncoding::Utf8);
    auto surfaces = unit_->ResolveContractSurface(ostel::platform::StringEncoding::Utf8, *registry);
    // The surface is read through the result below, so a failed resolution must end the test here
    // with its diagnostic.
    ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
    const ImportedContractSurface& io = surfaces->at("io");
    ASSERT_EQ(io.Declarations.Types.size(), 2u);
    // Literals of enums and error domains are published as constants too: 2 from Mode, 1 from
    // IoError and the declared Max make 4.
    ASSERT_EQ(io.Declarations.Constants.size(), 4u);  // Read, Write, Closed, Max
    ASSERT_EQ(io.Functions.size(), 1u);
    EXPECT_EQ(io.Functions[0].ExternalName, "io_open");
    // The function states an error convention but no domain, and the resolved type still fails
    // with the one error domain that the library declares.
    EXPECT_EQ(io.Functions[0].FunctionType->FailsDomain()->String(), "io.IoError");
    // The fingerprint of each type is written back into the loaded contract.
    EXPECT_EQ(Library("io")->Contract.Types->at(0).Fingerprint.size(), 64u);
    // A kept function refers to descriptors of the registry that resolved it, and this registry
    // does not outlive the loop.
    unit_->Cache.clear();
  }
}

}  // namespace
}  // namespace vorn::interop
