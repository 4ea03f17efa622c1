// The questions the rest of the compiler asks the unit once its contracts are loaded and resolved:
// linker flags, libraries, initializers, templates, published and reserved names, format-string
// functions and the functions each compilation unit calls.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vorn/interop/resolution_test.h"

namespace vorn::interop {
namespace {

using testing::Diagnostic;
using Encoding = ostel::platform::StringEncoding;
using Names = std::vector<std::string>;

// Builds a JSON array by putting a comma before every flag except the first, so an empty list
// gives []. The two flags -lm and /p/a.a become ["-lm","/p/a.a"]. Flags go in unescaped, so they
// must hold no quotes or backslashes.
std::string Flags(const Names& flags) {
  std::string out = "[";
  for (std::size_t i = 0; i < flags.size(); ++i) out += (i ? ",\"" : "\"") + flags[i] + "\"";
  return out + "]";
}
// The extra text lands between the language and the contract, so it must bring its own leading
// comma. The members follow the link section after a comma written here, so they must not be empty
// or start with one.
std::string Lib(const std::string& name, const std::string& members, const Names& staticFlags = {},
                const Names& sharedFlags = {}, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","language":"c")" + extra + R"(,"contract":{"link":{"static":{"flags":)" +
         Flags(staticFlags) + R"(},"shared":{"flags":)" + Flags(sharedFlags) + "}}," + members + "}}";
}
// An empty argument gives a valid file with an empty libraries list.
std::string File(const std::string& libraries) { return R"({"libraries":[)" + libraries + "]}"; }
// The same name serves as language name and external name. As with Lib, the extra text carries its
// own leading comma.
std::string Fn(const std::string& name, const std::string& extra = "") {
  return R"({"language_name":")" + name + R"(","external_name_utf8":")" + name + R"(")" + extra + "}";
}
// The result is one contract member without a comma on either side, so callers join several
// members themselves.
std::string Functions(const std::string& functions) { return R"("functions":[)" + functions + "]"; }

// Returns null after recording the diagnostic when construction fails. The check is an EXPECT
// because gtest's ASSERT macros can't be used in a function that returns a value.
std::unique_ptr<interoperabilityUnit> UnitOver(std::shared_ptr<const BuiltInFileSet> files,
                                               ExternalLinkProfile profile = ExternalLinkProfile::Static) {
  auto made = newInteroperabilityUnitFrom(profile, std::move(files));
  EXPECT_TRUE(made) << Diagnostic(made.Err());
  return made ? std::move(made).Value() : nullptr;
}
// The default contract file exists but lists no libraries, so the names and flags a test sees come
// from its own contract text.
std::shared_ptr<MemoryFileSet> NoDefaults() {
  auto files = std::make_shared<MemoryFileSet>();
  files->Put("default_library_contracts.json", File(""));
  return files;
}
// A unit without default libraries that holds the libraries of the file.
std::unique_ptr<interoperabilityUnit> Holding(const std::string& file,
                                              ExternalLinkProfile profile = ExternalLinkProfile::Static) {
  auto unit = UnitOver(NoDefaults(), profile);
  // The text goes through the unit's own merge, unlike the Resolution fixture, which assigns the
  // parsed libraries directly. An empty diagnostic means the merge was accepted.
  EXPECT_EQ(Diagnostic(unit->mergeContractPayload(file, "test", "")), "");
  return unit;
}

TEST(Queries, LinkerFlags) {
  // In the -rpath row each library gives three flags. The first keeps all of them: the option, its
  // operand /d, and a bare /d seen for the first time. The second keeps the option and its operand
  // but loses the bare /d, which leaves five of six.
  struct Row {
    const char* what;
    std::string file;
    ExternalLinkProfile profile;
    Names expected;
  } rows[] = {
      {"options repeat, a path passes once",
       File(Lib("a", Functions(Fn("F")), {"-lm", "/p/a.a"}) + "," + Lib("b", Functions(Fn("G")), {"-lm", "/p/a.a"})),
       ExternalLinkProfile::Static,
       {"-lm", "/p/a.a", "-lm"}},
      {"the directory of -rpath passes every time, a bare directory once",
       File(Lib("a", Functions(Fn("F")), {}, {"-rpath", "/d", "/d"}) + "," +
            Lib("b", Functions(Fn("G")), {}, {"-rpath", "/d", "/d"})),
       ExternalLinkProfile::Shared,
       {"-rpath", "/d", "/d", "-rpath", "/d"}},
      {"an empty flag never reaches the linker",
       File(Lib("a", Functions(Fn("F")), {"", "-lz", ""})),
       ExternalLinkProfile::Static,
       {"-lz"}},
      {"the static profile takes nothing from shared flags",
       File(Lib("a", Functions(Fn("F")), {}, {"-lx"})),
       ExternalLinkProfile::Static,
       {}},
      {"no library gives flags", File(""), ExternalLinkProfile::Shared, {}},
  };
  for (const auto& row : rows) {
    auto flags = Holding(row.file, row.profile)->GetLinkerFlags();
    // The assertion ends the test on a failed result, so the next line never dereferences one.
    ASSERT_TRUE(flags) << row.what;
    EXPECT_EQ(*flags, row.expected) << row.what;
  }
  // A profile outside the table, which construction refuses, fails here too.
  auto unit = Holding(File(Lib("a", Functions(Fn("F")))));
  // The field has the same name as its enum type: the left side is the unit's member, the cast
  // names the type.
  unit->ExternalLinkProfile = static_cast<ExternalLinkProfile>(7);
  auto refused = unit->GetLinkerFlags();
  // Code gives 0 when there is no error, so an unexpected success would fail this check as well.
  EXPECT_EQ(testing::Code(refused.Err()), 401);
  EXPECT_EQ(refused.Err()->Text(), "interop error 401: invalid external link profile '7'");
}

TEST(Queries, BuiltInMathLibraryBringsLibm) {
  struct Row {
    const char* name;
    Names expected;
  } rows[] = {{"Sqrt", {"-lm"}}, {"Min", {"-lm"}}, {"Puts", {}}, {"StrLen", {}}};
  for (const auto& row : rows) {
    // Each row gets a fresh unit, so the flags of one selected function can't leak into the next
    // row.
    auto unit = UnitOver(CompilerBuiltInFiles());
    ASSERT_EQ(Diagnostic(unit->LoadEmbeddedStandardLibraryContracts(Encoding::Utf8)), "");
    ASSERT_EQ(Diagnostic(unit->LoadContractManifest()), "");
    // Selects a single name from cstd, so the flags checked below depend on that one choice. Min
    // expects -lm just as Sqrt does, while Puts and StrLen expect no flags.
    ASSERT_EQ(Diagnostic(unit->LoadSelectedContractPartitions({{"cstd", {row.name}}})), "");
    ASSERT_EQ(Diagnostic(unit->LoadBorrowedDomainFiles()), "");
    auto flags = unit->GetLinkerFlags();
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags, row.expected) << row.name;
  }
}

TEST(Queries, LibrariesInitializersAndTemplates) {
  const std::string templates =
      R"("generic_templates":[{"name":"One","kind":"function","body":"a"},{"name":"Two","kind":"type","body":"b"}])";
  auto unit =
      Holding(File(Lib("first", Functions(Fn("F")) + R"(,"initializer":"first_init","requires":["holvet","second"])") +
                   "," + Lib("second", Functions(Fn("G")) + "," + templates) + "," +
                   Lib("third", Functions(Fn("H")) + R"(,"initializer":"third_init")")));
  // Names come back in the order of the file.
  EXPECT_EQ(unit->LibraryNames(), (Names{"first", "second", "third"}));
  EXPECT_TRUE(unit->LibraryNameExists("second"));
  EXPECT_FALSE(unit->LibraryNameExists("Second"));
  EXPECT_FALSE(unit->LibraryNameExists("holvet"));
  // Required even though no such library is loaded.
  EXPECT_TRUE(unit->RequiredLibraryExists("holvet"));
  EXPECT_FALSE(unit->RequiredLibraryExists("first"));

  // The second library declares no initializer and is left out, so three libraries give two
  // entries.
  auto initializers = unit->LibraryInitializers();
  ASSERT_EQ(initializers.size(), 2u);
  EXPECT_EQ(initializers[0].Name, "first");
  EXPECT_EQ(initializers[0].Initializer, "first_init");
  // The requirements are kept as written, including a library that isn't loaded.
  EXPECT_EQ(initializers[0].Requires, (Names{"holvet", "second"}));
  EXPECT_EQ(initializers[1].Name, "third");
  EXPECT_TRUE(initializers[1].Requires.empty());

  // Each template comes paired with the name of the library that declares it, in declaration
  // order.
  auto generics = unit->GenericTemplateContracts();
  ASSERT_EQ(generics.size(), 2u);
  EXPECT_EQ(generics[0].LibraryName, "second");
  EXPECT_EQ(generics[0].Template.Name, "One");
  EXPECT_EQ(generics[1].Template.Name, "Two");
}

TEST(Queries, PublishedLibraryNames) {
  auto unit = Holding(File(Lib(
      "lib", R"("types":[{"name":"Color","kind":"enum","literals":[{"name":"Red"},{"name":"Green"},{"name":"Blue"}]},)"
             R"({"name":"Fault","kind":"error_domain","literals":[{"name":"Broken"}]}],)"
             R"("constants":[{"name":"Limit","type":{"kind":"builtin","name":"int32"},"value":1}],)" +
                 Functions(Fn("Paint") + "," + Fn("Mix")))));
  // The order is fixed by kind, not by the text: each type followed by its literals, then
  // functions, then constants. Limit comes last although the contract lists constants before
  // functions.
  EXPECT_EQ(unit->PublishedLibraryNames("lib"),
            (Names{"Color", "Red", "Green", "Blue", "Fault", "Broken", "Paint", "Mix", "Limit"}));
  EXPECT_TRUE(unit->PublishedLibraryNames("nobody").empty());
}

TEST(Queries, ReservedContractFunctionNames) {
  auto unit = UnitOver(CompilerBuiltInFiles());
  // Nothing is resolved here, so the query answers from the loaded contracts alone.
  ASSERT_EQ(Diagnostic(unit->LoadEmbeddedStandardLibraryContracts(Encoding::Utf32)), "");
  struct Row {
    const char* name;
    bool reserved;
  } rows[] = {
      {"Arg", true},      {"ArgCount", true}, {"ProgramName", true},  // process: not import-protected
      {"Write", false},   {"Count", false},                           // std and bits: protected
      {"Open", false},    {"Join", false},                            // the standard library: protected
      {"MaxInt8", false},                                             // a constant, not a function
      {"arg", false},                                                 // compared exactly
  };
  for (const auto& row : rows) EXPECT_EQ(unit->IsContractFunctionName(row.name), row.reserved) << row.name;
}

// Resolves a unit's contracts for the target, for the queries that read resolved functions.
void Resolve(interoperabilityUnit& unit, Encoding encoding,
             ostel::platform::ApplicationBinaryInterface abi = testing::kSystemV) {
  // The registry dies when this helper returns, and a resolved function's FunctionType points into
  // it. Tests that resolve this way may read names and format data but must not follow that
  // pointer.
  auto registry = ostel::typesystem::NewTypeRegistry(abi, encoding);
  auto surfaces = unit.ResolveContractSurface(encoding, *registry);
  // A failure here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
}

TEST(Queries, FormatStringFunctions) {
  using Answer = std::tuple<std::string, std::int64_t, bool>;
  for (auto encoding : {Encoding::Utf8, Encoding::Utf32}) {
    // As a compilation prepares it: the runtime functions of std fail in the POSIX domain.
    auto unit = UnitOver(CompilerBuiltInFiles());
    ASSERT_EQ(Diagnostic(unit->LoadContractManifest()), "");
    ASSERT_EQ(Diagnostic(unit->LoadBorrowedDomainFiles()), "");
    Resolve(*unit, encoding);
    EXPECT_EQ(unit->IsFormatStringFunction("std", "Write", encoding), (Answer{"write", 0, true}));
    EXPECT_EQ(unit->IsFormatStringFunction("std", "ReadLn", encoding), (Answer{"read", 0, true}));
    // An unknown function gives the empty answer rather than an error, and so does a known name
    // asked of another library, as the next line checks.
    EXPECT_EQ(unit->IsFormatStringFunction("std", "Nothing", encoding), (Answer{"", 0, false}));
    EXPECT_EQ(unit->IsFormatStringFunction("process", "Write", encoding), (Answer{"", 0, false}));
  }
  auto unit = Holding(File(
      Lib("lib",
          Functions(Fn("Plain", R"(,"format_string":"none")") + "," +
                    Fn("Print",
                       R"(,"variadic":true,"format_string":"write",)"
                       R"("format_string_index":1,"parameters":[)"
                       R"({"name":"n","type":{"kind":"builtin","name":"int32"},"passing_mode":"call_by_value"},)"
                       R"({"name":"f","type":{"kind":"builtin","name":"string"},"passing_mode":"call_by_value"}])")))));
  Resolve(*unit, Encoding::Utf8);
  // A function declared with "none" reports that word, which tells it apart from the empty string
  // of a function that wasn't found.
  EXPECT_EQ(unit->IsFormatStringFunction("lib", "Plain", Encoding::Utf8), (Answer{"none", 0, false}));
  // The index counts from zero: n is parameter 0 and the format string f is parameter 1.
  EXPECT_EQ(unit->IsFormatStringFunction("lib", "Print", Encoding::Utf8), (Answer{"write", 1, true}));
  // Resolved only for utf-8.
  EXPECT_EQ(unit->IsFormatStringFunction("lib", "Print", Encoding::Utf32), (Answer{"", 0, false}));
}

TEST(Queries, UseTracking) {
  // Both libraries and functions are declared out of alphabetical order, so the sorted list
  // checked below can't come from file order.
  auto unit = Holding(File(Lib("b", Functions(Fn("Zeta") + "," + Fn("Alpha"))) + "," + Lib("a", Functions(Fn("Mid")))));
  Resolve(*unit, Encoding::Utf8);
  EXPECT_TRUE(unit->GetUsedFunctions("main", Encoding::Utf8).empty());
  for (auto [library, function] : {std::pair{"b", "Zeta"}, {"a", "Mid"}, {"b", "Alpha"}, {"b", "Zeta"}}) {
    ASSERT_EQ(Diagnostic(unit->TrackUsedFunction("main", library, function, Encoding::Utf8)), "");
  }
  ASSERT_EQ(Diagnostic(unit->TrackUsedFunction("other", "b", "Alpha", Encoding::Utf8)), "");
  // Tracking the same call twice leaves one entry.
  EXPECT_EQ(unit->UsedFunctions.at("main").size(), 3u);
  // The list comes out sorted by library, then function name, whatever the order of the calls.
  Names names;
  // The uses were tracked under utf-8 but are listed here with utf-32, and the result is still
  // complete. Tracking, by contrast, does depend on the encoding, as the utf-32 call further down
  // shows.
  for (const auto& function : unit->GetUsedFunctions("main", Encoding::Utf32)) {
    EXPECT_TRUE(function.Used);
    names.push_back(function.LibraryName + "." + function.LanguageName);
  }
  EXPECT_EQ(names, (Names{"a.Mid", "b.Alpha", "b.Zeta"}));
  // Uses are kept per compilation unit: Alpha counts for both, yet "other" lists only its own
  // call.
  EXPECT_EQ(unit->GetUsedFunctions("other", Encoding::Utf8).size(), 1u);
  EXPECT_TRUE(unit->GetUsedFunctions("nobody", Encoding::Utf8).empty());

  EXPECT_EQ(Diagnostic(unit->TrackUsedFunction("main", "b", "Missing", Encoding::Utf8)),
            "461 function name 'Missing' not found in library 'b'");
  // A function not resolved for the encoding gives the same diagnostic as a name that doesn't
  // exist.
  EXPECT_EQ(Diagnostic(unit->TrackUsedFunction("main", "b", "Alpha", Encoding::Utf32)),
            "461 function name 'Alpha' not found in library 'b'");

  // A later merge forgets every use until the surface is resolved and the calls tracked again.
  ASSERT_EQ(Diagnostic(unit->mergeContractPayload(File(Lib("c", Functions(Fn("New")))), "more", "")), "");
  EXPECT_TRUE(unit->GetUsedFunctions("main", Encoding::Utf8).empty());
  // Zeta is still in the contracts, but tracking looks among resolved functions, so it fails until
  // the surface is resolved again.
  EXPECT_EQ(testing::Code(unit->TrackUsedFunction("main", "b", "Zeta", Encoding::Utf8)), 461);
}

TEST(Queries, TrackingFromSeveralWorkers) {
  auto unit = Holding(File(Lib("lib", Functions(Fn("A") + "," + Fn("B") + "," + Fn("C")))));
  Resolve(*unit, Encoding::Utf8);
  std::vector<std::thread> workers;
  // Eight workers share two unit names, four on each, so insertions of the same entries collide.
  // The 4800 tracking calls must still leave three functions per name.
  for (int w = 0; w < 8; ++w) {
    // The worker number is captured by value because the loop changes it. The unit can be captured
    // by reference because the threads are joined before it goes out of scope.
    workers.emplace_back([&unit, w] {
      const std::string name = "unit" + std::to_string(w % 2);
      for (int i = 0; i < 200; ++i) {
        for (const char* function : {"A", "B", "C"}) {
          EXPECT_FALSE(unit->TrackUsedFunction(name, "lib", function, Encoding::Utf8));
        }
        (void)unit->GetUsedFunctions(name, Encoding::Utf8);
      }
    });
  }
  // Joining comes before the final counts so that every use is recorded, and destroying a thread
  // that is still joinable would end the program.
  for (auto& worker : workers) worker.join();
  for (const char* name : {"unit0", "unit1"}) EXPECT_EQ(unit->GetUsedFunctions(name, Encoding::Utf8).size(), 3u);
}

}  // namespace
}  // namespace vorn::interop
