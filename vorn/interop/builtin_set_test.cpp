// The compiler's built-in contract set: every file reads, holds the libraries and members it must,
// the manifest lists exactly the names of each partition, and the whole set resolves under both
// ABIs and both string encodings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/interop/contract.h"
#include "vorn/interop/embedded.h"
#include "vorn/interop/interop_impl.h"

namespace vorn::interop {
namespace {

namespace fs = std::filesystem;
using ostel::platform::ApplicationBinaryInterface;
using ostel::platform::StringEncoding;

// The directory that holds the set: this package's source directory.
const fs::path& Root() {
  // The path is built once, on the first call, from a macro that the build must define as this
  // package's source directory. The tests therefore read the source tree and do not depend on the
  // directory they are started from.
  static const fs::path root = fs::path(VORN_INTEROP_SOURCE_DIR);
  return root;
}

// Binary mode keeps the bytes as they are on disk, which matters where sizes are compared later. A
// file that cannot be opened gives an empty string and no error, so the failure shows only where
// the text is used.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A null error becomes the empty string, so a test can state success as a comparison with "" and
// still print the reason when it fails. A component error is shown as its code, a space and its
// message; other errors give their own text.
std::string Text(const Error& err) {
  if (!err) return "";
  if (auto d = ostel::support::As<ostel::errors::ComponentError>(err)) {
    return std::to_string(d->Code()) + " " + d->Message();
  }
  return err->Text();
}

// The names are relative to the contracts directory. Files() reads by this list, FullUnit() loads
// by it, and the manifest test walks it, so a new partition has to be entered here, in the rows of
// the Partitions test and in the manifest's expected counts.
const std::vector<std::string>& Partitions() {
  static const std::vector<std::string> names = {
      "cstd-ctype.json",    "cstd-math.json",      "cstd-stdio.json",    "cstd-stdlib.json",  "cstd-string.json",
      "cstd-time.json",     "holvet-engine.json",  "linux-device.json",  "linux-epoll.json",  "linux-fd.json",
      "linux-file.json",    "linux-inotify.json",  "linux-random.json",  "linux-sched.json",  "linux-signalfd.json",
      "linux-stat.json",    "linux-sys.json",      "linux-timerfd.json", "posix-errno.json",  "posix-fcntl.json",
      "posix-fs.json",      "posix-process.json",  "posix-signal.json",  "posix-socket.json", "posix-time.json",
      "posix-unistd.json"};
  return names;
}

// Every file of the set under its name inside the set.
std::map<std::string, std::string, std::less<>> Files() {
  // The keys are the paths a file has inside the set, with forward slashes, because the same map
  // later serves as the content of a MemoryFileSet. Each call reads the whole set from disk again,
  // so a caller may change its copy freely.
  std::map<std::string, std::string, std::less<>> files;
  files["default_library_contracts.json"] = Slurp(Root() / "default_library_contracts.json");
  files["contracts/manifest.json"] = Slurp(Root() / "contracts" / "manifest.json");
  for (const auto& name : Partitions()) files["contracts/" + name] = Slurp(Root() / "contracts" / name);
  // The standard library contract exists once per string encoding, and the encoding is part of the
  // file name.
  for (const char* encoding : {"utf-8", "utf-32"}) {
    const std::string name = std::string("standard/vorn-stdlib-") + encoding + ".external";
    files[name] = Slurp(Root() / name);
  }
  return files;
}

// A parse failure is recorded without ending the test, and an empty contract file is returned so
// that the caller's comparisons can still run. A name outside the set makes at() throw instead.
LibraryContractFile Read(const std::string& name) {
  auto file = ParseLibraryContractFile(Files().at(name));
  EXPECT_TRUE(file) << name << ": " << Text(file.Err());
  return file ? *file : LibraryContractFile{};
}

// What a library holds, as the table of the built-in set states it.
struct Shape {
  // The tables below fill this struct by position, so the order of the fields is part of their
  // meaning: reordering two fields of the same type would compile and silently swap the
  // expectations.
  std::string library, language, type;
  bool importProtected;
  // These are the numbers of entries of each kind, not the entries; the names of a partition's
  // entries are compared by the manifest test.
  std::size_t types, constants, functions, templates;
  // Both lists are compared as vectors, so the order of the link flags and of the required
  // libraries counts as well.
  std::vector<std::string> flags, needs;
};

// Reduces each library to one row, in file order. What must hold for every library alike is
// checked on the way and has no column: no ABI, no initializer, and the same link flags for static
// and shared linking.
std::vector<Shape> Shapes(const LibraryContractFile& file) {
  std::vector<Shape> out;
  for (const auto& lib : file.Libraries) {
    const auto& c = lib.Contract;
    EXPECT_TRUE(c.Abi.empty() && c.Initializer.empty()) << lib.Name;
    EXPECT_EQ(c.Link.Static.Flags, c.Link.Shared.Flags) << lib.Name;
    // A library without flags must carry an empty list, not leave the list out. The row cannot
    // show that difference, so it is checked here.
    EXPECT_TRUE(c.Link.Static.Flags.has_value()) << lib.Name;
    // The static flags can stand for both link profiles because they were compared with the shared
    // ones just above.
    out.push_back({lib.Name, lib.Language, lib.Type, lib.ImportProtected, Items(c.Types).size(),
                   Items(c.Constants).size(), Items(c.Functions).size(), Items(c.GenericTemplates).size(),
                   Items(c.Link.Static.Flags), c.Requires});
  }
  return out;
}

// Compares by position, so the order of the libraries in the file matters. The sizes are asserted
// first because the loop indexes both vectors; a mismatch there leaves this helper only, and the
// calling test goes on.
void ExpectShapes(const std::string& name, const std::vector<Shape>& want) {
  auto got = Shapes(Read(name));
  ASSERT_EQ(got.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& g = got[i];
    const auto& w = want[i];
    // Adds the file and the expected library to every failure in this round. The fields are
    // compared one by one so that a failure also names the column that differs.
    SCOPED_TRACE(name + " " + w.library);
    EXPECT_EQ(g.library, w.library);
    EXPECT_EQ(g.language, w.language);
    EXPECT_EQ(g.type, w.type);
    EXPECT_EQ(g.importProtected, w.importProtected);
    EXPECT_EQ(g.types, w.types);
    EXPECT_EQ(g.constants, w.constants);
    EXPECT_EQ(g.functions, w.functions);
    EXPECT_EQ(g.templates, w.templates);
    EXPECT_EQ(g.flags, w.flags);
    EXPECT_EQ(g.needs, w.needs);
  }
}

// A row reads from left to right as in Shape: "std" is an internal C library, import-protected,
// with 3 types, 1 constant, 103 functions, no templates, no link flags and no required libraries.
TEST(BuiltInSet, DefaultContracts) {
  ExpectShapes("default_library_contracts.json", {
                                                     {"std", "c", "internal", true, 3, 1, 103, 0, {}, {}},
                                                     {"process", "c", "internal", false, 0, 0, 3, 0, {}, {}},
                                                     {"limits", "vorn", "internal", false, 0, 12, 0, 0, {}, {}},
                                                     {"bits", "vorn", "internal", true, 0, 0, 3, 11, {}, {}},
                                                 });
}

TEST(BuiltInSet, Partitions) {
  // Holds only what varies between partitions. The language "c", the empty list of required
  // libraries and the flags are supplied in the loop below.
  struct Row {
    const char* file;
    const char* library;
    const char* type;
    bool importProtected;
    std::size_t types, constants, functions, templates;
  };
  // Several files share one library name: cstd is spread over six files, linux over eleven and
  // posix over eight, while holvet has one. Each file still holds exactly one library entry.
  const Row rows[] = {
      {"cstd-ctype.json", "cstd", "system", true, 0, 0, 13, 0},
      {"cstd-math.json", "cstd", "system", true, 0, 0, 37, 5},
      {"cstd-stdio.json", "cstd", "system", true, 1, 4, 24, 0},
      {"cstd-stdlib.json", "cstd", "system", true, 0, 0, 14, 0},
      {"cstd-string.json", "cstd", "system", true, 0, 0, 13, 0},
      {"cstd-time.json", "cstd", "system", true, 1, 0, 7, 0},
      {"holvet-engine.json", "holvet", "external", false, 0, 0, 39, 0},
      {"linux-device.json", "linux", "system", true, 0, 10, 3, 0},
      {"linux-epoll.json", "linux", "system", true, 1, 7, 2, 0},
      {"linux-fd.json", "linux", "system", true, 0, 8, 7, 0},
      {"linux-file.json", "linux", "system", true, 0, 4, 5, 0},
      {"linux-inotify.json", "linux", "system", true, 0, 27, 3, 0},
      {"linux-random.json", "linux", "system", true, 0, 3, 1, 0},
      {"linux-sched.json", "linux", "system", true, 0, 0, 3, 0},
      {"linux-signalfd.json", "linux", "system", true, 2, 5, 5, 0},
      {"linux-stat.json", "linux", "system", true, 1, 18, 1, 0},
      {"linux-sys.json", "linux", "system", true, 0, 11, 3, 0},
      {"linux-timerfd.json", "linux", "system", true, 1, 3, 4, 0},
      {"posix-errno.json", "posix", "system", true, 1, 0, 1, 0},
      {"posix-fcntl.json", "posix", "system", true, 0, 25, 2, 0},
      {"posix-fs.json", "posix", "system", true, 0, 0, 3, 0},
      {"posix-process.json", "posix", "system", true, 0, 3, 4, 0},
      {"posix-signal.json", "posix", "system", true, 0, 9, 1, 0},
      {"posix-socket.json", "posix", "system", true, 1, 10, 14, 0},
      {"posix-time.json", "posix", "system", true, 1, 2, 2, 0},
      {"posix-unistd.json", "posix", "system", true, 0, 14, 29, 0},
  };
  // Compares only the number of rows with the number of partitions, so a partition added to the
  // list without a row here fails at once.
  ASSERT_EQ(std::size(rows), Partitions().size());
  for (const auto& r : rows) {
    std::vector<std::string> flags;
    // The maths partition is the one that must ask the linker for a further library; the others
    // must have an empty list.
    if (std::string(r.file) == "cstd-math.json") flags = {"-lm"};
    ExpectShapes(std::string("contracts/") + r.file,
                 {{r.library, "c", r.type, r.importProtected, r.types, r.constants, r.functions, r.templates,
                   flags, {}}});
  }
}

// Both encodings are held to this one table, since the encoding may not change which members a
// library has. The last column names the libraries each one requires, in the order the file gives
// them.
TEST(BuiltInSet, StandardLibraryContracts) {
  const std::vector<Shape> libraries = {
      {"arrays", "vorn", "external", true, 0, 0, 0, 8, {}, {}},
      {"files", "vorn", "external", true, 3, 0, 21, 2, {}, {"posix"}},
      {"integers", "vorn", "external", true, 6, 0, 11, 0, {}, {}},
      {"linalg", "vorn", "external", true, 2, 0, 4, 0, {}, {"cstd"}},
      {"maps", "vorn", "external", true, 1, 0, 0, 15, {}, {}},
      {"math", "vorn", "external", true, 1, 6, 0, 63, {}, {"cstd"}},
      {"net", "vorn", "external", true, 6, 5, 27, 2, {}, {"posix", "strings"}},
      {"paths", "vorn", "external", true, 0, 0, 4, 0, {}, {}},
      {"random", "vorn", "external", true, 1, 0, 4, 4, {}, {"limits", "arrays", "cstd"}},
      {"regex", "vorn", "external", true, 9, 0, 15, 1, {}, {"arrays"}},
      {"streams", "vorn", "external", true, 0, 0, 0, 3, {}, {}},
      {"strings", "vorn", "external", true, 2, 0, 22, 0, {}, {}},
      {"time", "vorn", "external", true, 0, 6, 3, 0, {}, {"posix"}},
      {"utf", "vorn", "external", true, 4, 0, 11, 0, {}, {}},
  };
  ExpectShapes("standard/vorn-stdlib-utf-8.external", libraries);
  ExpectShapes("standard/vorn-stdlib-utf-32.external", libraries);

  // The two files differ only in the linkage names of the functions.
  auto utf8 = Read("standard/vorn-stdlib-utf-8.external");
  // The two files are read into separate values because the UTF-8 one is rewritten below until it
  // should equal the other.
  auto utf32 = Read("standard/vorn-stdlib-utf-32.external");
  EXPECT_EQ(utf8.Description, "emitted by the Vorn compiler");
  ASSERT_EQ(utf8.Libraries.size(), utf32.Libraries.size());
  for (std::size_t i = 0; i < utf8.Libraries.size(); ++i) {
    auto& lib8 = utf8.Libraries[i];
    // For a function F of library "files", the UTF-8 file must hold "files__F__utf8" and an empty
    // UTF-32 name. The two steps after the checks turn this into an empty UTF-8 name and
    // "files__F" as the UTF-32 name, which is the form the other file has to hold.
    for (auto& f : Items(lib8.Contract.Functions)) {
      EXPECT_EQ(f.ExternalNameUtf8, lib8.Name + "__" + f.LanguageName + "__utf8");
      EXPECT_EQ(f.ExternalNameUtf32, "");
      f.ExternalNameUtf8 = lib8.Name + "__" + f.LanguageName;
      // The plain name moves to the UTF-32 field and the empty string takes its place, so no
      // separate clearing is needed.
      std::swap(f.ExternalNameUtf8, f.ExternalNameUtf32);
    }
    // With the names brought into line, equality of the whole library shows that nothing else
    // differs, including fields that have no column in Shape.
    EXPECT_EQ(lib8, utf32.Libraries[i]) << lib8.Name;
  }
}

// The compiler carries the files packed, in fewer bytes: each still reads as the file of the source
// tree reads.
TEST(BuiltInSet, TheCarriedFilesReadAsTheirSources) {
  auto carried = CompilerBuiltInFiles();
  // Asserted first because the carried bytes are parsed in the packed form below.
  ASSERT_TRUE(carried->Packed());
  constexpr auto kPacked = ContractForm::Packed;
  for (const auto& [name, text] : Files()) {
    SCOPED_TRACE(name);
    auto bytes = carried->ReadFile(name);
    ASSERT_TRUE(bytes) << Text(bytes.Err());
    // Strictly smaller, for each file by itself and not just for the set as a whole.
    EXPECT_LT(bytes->size(), text.size());
    // The manifest has a different structure from the library contracts and needs its own parser.
    // In both branches the parsed values are compared, not the bytes, as the two forms are written
    // differently.
    if (name == "contracts/manifest.json") {
      auto source = ParseContractManifestFile(text), inside = ParseContractManifestFile(*bytes, kPacked);
      ASSERT_TRUE(source && inside) << Text(inside.Err());
      EXPECT_EQ(*source, *inside);
    } else {
      auto source = ParseLibraryContractFile(text), inside = ParseLibraryContractFile(*bytes, kPacked);
      ASSERT_TRUE(source && inside) << Text(inside.Err());
      EXPECT_EQ(*source, *inside);
    }
  }
}

// Checks the manifest from both sides: its namespaces, error files and symbol counts against fixed
// values, then its symbols for each partition against the names that the partition file defines.
TEST(BuiltInSet, ManifestListsExactlyTheNamesOfEachPartition) {
  auto manifest = ParseContractManifestFile(Files().at("contracts/manifest.json"));
  ASSERT_TRUE(manifest) << Text(manifest.Err());
  std::vector<std::string> names;
  for (const auto& ns : manifest->Namespaces) names.push_back(ns.Name);
  // This comparison keeps the order of the manifest. The maps further down sort by key, which is
  // why holvet stands before linux there.
  EXPECT_EQ(names, (std::vector<std::string>{"cstd", "linux", "posix", "holvet"}));

  std::map<std::string, std::string> domainFiles;
  std::map<std::string, std::size_t> counts;
  std::map<std::string, std::set<std::string>> listed;  // partition → its symbols in the manifest
  for (const auto& ns : manifest->Namespaces) {
    domainFiles[ns.Name] = ns.ErrorDomainFile;
    counts[ns.Name] = ns.Symbols.size();
    // The symbol gets its namespace as a prefix, matching the library prefix used below, so a
    // symbol listed under the wrong namespace does not pass.
    for (const auto& [symbol, file] : ns.Symbols) listed[file].insert(ns.Name + "." + symbol);
  }
  EXPECT_EQ(domainFiles, (std::map<std::string, std::string>{
                             {"cstd", ""}, {"holvet", ""}, {"linux", "posix-errno.json"}, {"posix", "posix-errno.json"}}));
  // The counts agree with the partition table: the cstd files hold 13, 42, 29, 14, 13 and 8
  // entries when types, constants, functions and templates are added up, which makes 119.
  EXPECT_EQ(counts, (std::map<std::string, std::size_t>{{"cstd", 119}, {"holvet", 39}, {"linux", 138}, {"posix", 122}}));

  for (const auto& name : Partitions()) {
    auto file = Read("contracts/" + name);
    std::set<std::string> defined;
    for (const auto& lib : file.Libraries) {
      // One set takes all four kinds of entry, since the manifest lists symbols without their
      // kind. Functions go in under their language name, the name a program uses, and not under
      // the linkage name.
      auto add = [&](const std::string& n) { defined.insert(lib.Name + "." + n); };
      for (const auto& f : Items(lib.Contract.Functions)) add(f.LanguageName);
      for (const auto& t : Items(lib.Contract.Types)) add(t.Name);
      for (const auto& c : Items(lib.Contract.Constants)) add(c.Name);
      for (const auto& t : Items(lib.Contract.GenericTemplates)) add(t.Name);
    }
    // Indexing creates an empty set for a partition the manifest never mentions, so that case is
    // reported as a difference.
    EXPECT_EQ(listed[name], defined) << name;
  }
}

// A unit over the built-in set with the standard library contract of the encoding and every
// partition loaded.
std::unique_ptr<interoperabilityUnit> FullUnit(StringEncoding encoding) {
  // The unit is fed from the files of the source tree, held in memory, and not from the packed
  // files the compiler carries.
  auto unit = newInteroperabilityUnitFrom(ExternalLinkProfile::Static, std::make_shared<MemoryFileSet>(Files()));
  EXPECT_TRUE(unit) << Text(unit.Err());
  // The function returns a value, so a fatal assertion cannot be used here. Null tells the caller
  // to stop, while a failed load below is only recorded and the unit is still returned.
  if (!unit) return nullptr;
  auto u = std::move(*unit);
  EXPECT_EQ(Text(u->LoadEmbeddedStandardLibraryContracts(encoding)), "");
  for (const auto& name : Partitions()) EXPECT_EQ(Text(u->loadEmbeddedPartition(name)), "") << name;
  return u;
}

// Builds a new unit and a new registry for each of the four combinations, so nothing resolved for
// one target can reach the next. The trace shows the combination as two enum numbers.
TEST(BuiltInSet, EverythingResolvesUnderBothAbisAndEncodings) {
  for (auto abi : {ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64}) {
    for (auto encoding : {StringEncoding::Utf8, StringEncoding::Utf32}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(abi)) + "/" + std::to_string(static_cast<int>(encoding)));
      auto unit = FullUnit(encoding);
      ASSERT_NE(unit, nullptr);
      auto registry = ostel::typesystem::NewTypeRegistry(abi, encoding);
      auto surfaces = unit->ResolveContractSurface(encoding, *registry);
      ASSERT_TRUE(surfaces) << Text(surfaces.Err());
      std::size_t types = 0;
      for (const auto& [name, surface] : *surfaces) types += surface.Declarations.Types.size();
      // The sum of the type columns in the tables above: 3 from the default contracts, 10 from the
      // partitions and 35 from the standard library.
      EXPECT_EQ(types, 48u);
    }
  }
}

TEST(BuiltInSet, EpollEventFollowsTheArchitecture) {
  // On x86-64 Linux the structure is packed, so 4 bytes of event bits and 8 bytes of data make 12.
  // On AArch64 the data is aligned to 8 bytes, which adds 4 bytes of padding and gives 16.
  for (auto [abi, size] : {std::pair{ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, 12},
                           std::pair{ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64, 16}}) {
    auto unit = FullUnit(StringEncoding::Utf8);
    ASSERT_NE(unit, nullptr);
    auto registry = ostel::typesystem::NewTypeRegistry(abi, StringEncoding::Utf8);
    auto surfaces = unit->ResolveContractSurface(StringEncoding::Utf8, *registry);
    ASSERT_TRUE(surfaces) << Text(surfaces.Err());
    // No type has this size, so the comparison fails if EpollEvent is not found at all.
    std::int64_t got = -1;
    for (const auto& t : surfaces->at("linux").Declarations.Types) {
      if (t.IdentifierName == "EpollEvent") got = t.DataType->Size();
    }
    EXPECT_EQ(got, size);
  }
}

}  // namespace
}  // namespace vorn::interop
