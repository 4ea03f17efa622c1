// A library built through the driver writes its contract: the surface its units publish, the link
// step's part, and the file read back by a fresh interoperability unit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "ostel/typesystem/typesystem.h"
#include "quarvel/intermediate/code.h"
#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/contracts/contracts.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/test_support.h"
#include "vorn/compiler/tree_registry.h"
#include "vorn/interop/interop.h"

namespace vorn::compiler {
namespace {

namespace ts = ostel::typesystem;
using testing::Exists;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

// Two units of one library: the library unit with a record, an enum, an error domain, constants, a
// fallible function and a generic function it does not export; an object unit with one more
// function. The namespaces they import are required in order of first appearance.
constexpr const char* kShapes = R"(library shapes;
imp cstd;
type
  exp Point = record
    x : int32;
    y : int32;
  end;
  exp Color = (Red, Green, Blue);
  exp Fault = error (Broken, Lost);
const
  exp Limit : int32 = 7;
  exp Title = "shapes";
gen
  T is ordered;
function Larger(a, b : T) : T;
begin
  // the larger of the two
  if a > b then Larger := a else Larger := b
end;
exp function Sum(p : Point) : int32;
begin
  Sum := p.x + p.y
end;
exp procedure Nothing(n : int64);
begin
end;
exp function Checked(n : int64) : int64 fails Fault;
begin
  if n < 0 then fail Broken;
  Checked := n
end;
begin
end.
)";

constexpr const char* kGeometry = R"(object geometry;
imp posix;
imp cstd;
exp function Area(w, h : int64) : int64;
begin
  Area := w * h
end;
begin
end.
)";

// The real phases; once the link phase is done, the check is given the surface the units publish,
// with the library's own descriptors (they live only as long as the build).
class SurfaceAtLink final : public contractPhaseSubsystems {
 public:
  Error Link(BinaryUnit& unit, std::ostream& writer) override {
    Error err = contractPhaseSubsystems::Link(unit, writer);
    auto* tree = dynamic_cast<treeRegistry*>(unit.GlobalRegistry.get());
    if (!err && tree != nullptr && check) {
      auto surface = contracts::gatherLibrarySurface(tree->Tree(), unit.contractUnits(), "shapes");
      EXPECT_TRUE(surface) << surface.Err()->Text();
      if (surface) check(*surface);
      checked = true;
    }
    return err;
  }
  std::function<void(const contracts::LibrarySurface&)> check;
  bool checked = false;
};

DriverArguments LibraryArguments(const std::string& sources) {
  auto arguments = testing::PipelineArguments(sources, false);
  arguments.Options |= DriverOption::Link | DriverOption::EmitContract | DriverOption::OutputModifierGiven;
  arguments.OutputModifier = ostel::platform::OutputModifier::Archive;
  arguments.Build = "build";
  arguments.StandardLibrary = std::string(VORN_RUNTIME_ARCHIVE_DIRECTORY) + "/vorn-stdlib-amd64.a";
  return arguments;
}

// Whether two types have the same shape: kind, size, alignment and parts, since names and origins
// differ on the reading side.
bool SameShape(const ts::TypeDescriptor* a, const ts::TypeDescriptor* b, int depth = 0) {
  a = ts::OrUnknown(a);
  b = ts::OrUnknown(b);
  if (depth > 8) return true;
  if (a->Kind() != b->Kind() || a->Size() != b->Size() || a->Alignment() != b->Alignment()) return false;
  if (const auto* x = ts::AsInterface<ts::StructureTypeDescriptor>(a)) {
    const auto* y = ts::AsInterface<ts::StructureTypeDescriptor>(b);
    if (!y || x->Fields().size() != y->Fields().size()) return false;
    for (std::size_t i = 0; i < x->Fields().size(); ++i) {
      if (x->Fields()[i]->FieldName() != y->Fields()[i]->FieldName() ||
          x->Fields()[i]->ByteOffset() != y->Fields()[i]->ByteOffset() ||
          !SameShape(x->Fields()[i]->DataType(), y->Fields()[i]->DataType(), depth + 1)) {
        return false;
      }
    }
  }
  if (const auto* x = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(a)) {
    const auto* y = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(b);
    return y && x->Codes() == y->Codes();
  }
  if (const auto* x = ts::AsInterface<ts::EnumTypeDescriptor>(a)) {
    const auto* y = ts::AsInterface<ts::EnumTypeDescriptor>(b);
    return y && x->Literals() == y->Literals();
  }
  if (const auto* x = ts::AsInterface<ts::PrimitiveTypeDescriptor>(a)) {
    const auto* y = ts::AsInterface<ts::PrimitiveTypeDescriptor>(b);
    return y && x->PrimitiveType() == y->PrimitiveType();
  }
  return true;
}

struct Built {
  ScratchDirectory scratch;
  SurfaceAtLink subsystems;
  std::ostringstream out;
  DriverResult result;

  explicit Built(std::function<void(const contracts::LibrarySurface&)> check = nullptr) {
    WriteFile("shapes.vorn", kShapes);
    WriteFile("geometry.vorn", kGeometry);
    subsystems.check = std::move(check);
    result = Driver(LibraryArguments("shapes.vorn,geometry.vorn"), out, subsystems);
  }
};

#if defined(__x86_64__) && defined(VORN_RUNTIME_ARCHIVE_DIRECTORY)
TEST(LibraryContract, ALinkedLibraryWritesItsSurfaceImportsFlagsAndTemplates) {
  Built b;
  ASSERT_EQ(b.result.Err, nullptr) << ostel::support::TextOf(b.result.Err) << "\n" << b.out.str();
  const std::string path = b.scratch.Path() + "/build/vorn.external";
  EXPECT_NE(b.out.str().find("Emitted interop contract 'build/vorn.external' for library 'shapes'\n"),
            std::string::npos)
      << b.out.str();
  struct stat info {};
  ASSERT_EQ(::stat("build/vorn.external", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644);

  auto file = interop::ParseLibraryContractFile(ReadFile("build/vorn.external"));
  ASSERT_TRUE(file) << file.Err()->Text();
  ASSERT_EQ(file->Libraries.size(), 1u);
  const auto& contract = file->Libraries[0].Contract;
  // The units in source order, each in the registry's order; enum literals and error codes are no
  // constants of their own.
  std::vector<std::string> names;
  for (const auto& t : interop::Items(contract.Types)) names.push_back(t.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Point", "Color", "Fault"}));
  names.clear();
  for (const auto& c : interop::Items(contract.Constants)) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Limit", "Title"}));
  names.clear();
  for (const auto& f : interop::Items(contract.Functions)) names.push_back(f.LanguageName + "=" + f.ExternalNameUtf32);
  EXPECT_EQ(names, (std::vector<std::string>{"Sum=shapes__Sum", "Nothing=shapes__Nothing", "Checked=shapes__Checked",
                                             "Area=shapes__Area"}));
  // A library's routines carry the analyzer's stamps, stated even when they are false.
  for (const auto& f : interop::Items(contract.Functions)) {
    ASSERT_TRUE(f.Effects) << f.LanguageName;
    EXPECT_FALSE(f.Effects->TouchesShared || f.Effects->MaySuspend) << f.LanguageName;
  }
  ASSERT_TRUE(interop::Items(contract.Functions)[2].Errors);
  EXPECT_EQ(interop::Items(contract.Functions)[2].Errors->Domain, "Fault");

  EXPECT_EQ(contract.Requires, (std::vector<std::string>{"cstd", "posix"}));
  ASSERT_TRUE(contract.Link.Static.Flags);
  // The library itself, then the flags of the contracts it links against.
  ASSERT_FALSE(contract.Link.Static.Flags->empty());
  EXPECT_EQ(contract.Link.Static.Flags->front(), "build/shapes.a");
  ASSERT_TRUE(contract.Link.Shared.Flags);
  EXPECT_TRUE(contract.Link.Shared.Flags->empty());
  // The generic function is not exported, yet its text travels, private.
  ASSERT_EQ(interop::Items(contract.GenericTemplates).size(), 1u);
  const auto& larger = interop::Items(contract.GenericTemplates)[0];
  EXPECT_EQ(larger.Name, "Larger");
  EXPECT_TRUE(larger.Private);
  EXPECT_EQ(larger.OriginFile, "shapes.vorn");
  EXPECT_NE(larger.Body.find("// the larger of the two"), std::string::npos) << larger.Body;
  EXPECT_TRUE(Exists("build/shapes.a"));
}

void ReadsBack(const contracts::LibrarySurface& library) {

  auto unit = interop::newInteroperabilityUnit(interop::ExternalLinkProfile::Static);
  ASSERT_TRUE(unit);
  ASSERT_EQ((*unit)->LoadAdditionalContracts("build/vorn.external"), nullptr);
  // The built-in contracts name error domains of the manifest's namespaces, as in any build.
  ASSERT_EQ((*unit)->LoadContractManifest(), nullptr);
  ASSERT_EQ((*unit)->LoadBorrowedDomainFiles(), nullptr);
  const auto platform = ostel::platform::HostPlatform().first;
  auto registry = ts::NewTypeRegistry(platform.ApplicationBinaryInterface, platform.StringEncoding);
  auto surfaces = (*unit)->ResolveContractSurface(platform.StringEncoding, *registry);
  ASSERT_TRUE(surfaces) << surfaces.Err()->Text();
  const auto& shapes = surfaces->at("shapes");

  ASSERT_EQ(shapes.Functions.size(), library.Functions.size());
  for (std::size_t i = 0; i < library.Functions.size(); ++i) {
    const auto& mine = library.Functions[i];
    const auto& read = shapes.Functions[i];
    SCOPED_TRACE(mine.LanguageName);
    EXPECT_EQ(read.LanguageName, mine.LanguageName);
    EXPECT_EQ(read.ExternalName, mine.ExternalName);
    const auto* a = mine.FunctionType;
    const auto* r = read.FunctionType;
    ASSERT_EQ(r->Parameters().size(), a->Parameters().size());
    for (std::size_t p = 0; p < a->Parameters().size(); ++p) {
      EXPECT_EQ(r->Parameters()[p]->Mode, mine.ParameterModes.at(p));
      EXPECT_TRUE(SameShape(r->Parameters()[p]->Type, a->Parameters()[p]->Type));
    }
    EXPECT_TRUE(SameShape(r->ReturnType(), a->ReturnType()));
    EXPECT_EQ(r->IsVariadic(), a->IsVariadic());
    EXPECT_EQ(r->FailsDomain() != nullptr, a->FailsDomain() != nullptr);
    if (a->FailsDomain()) {
      EXPECT_TRUE(SameShape(r->FailsDomain(), a->FailsDomain()));
      // The library's own id of the domain leads to the one the reader gave it.
      const auto* own = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(a->FailsDomain());
      const auto* imported = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(r->FailsDomain());
      ASSERT_TRUE(own != nullptr && imported != nullptr);
      const auto ids = (*unit)->LibraryDomainIds();
      ASSERT_TRUE(ids.contains("shapes"));
      EXPECT_EQ(ids.at("shapes"), (std::map<std::int32_t, std::int32_t>{{own->DomainId(), imported->DomainId()}}));
    }
    EXPECT_FALSE(r->EffectsUnstated());
    EXPECT_EQ(r->TouchesShared(), mine.TouchesShared);
    EXPECT_EQ(r->MaySuspend(), mine.MaySuspend);
  }

  ASSERT_EQ(shapes.Declarations.Types.size(), library.Types.size());
  for (std::size_t i = 0; i < library.Types.size(); ++i) {
    SCOPED_TRACE(library.Types[i].Name);
    EXPECT_EQ(shapes.Declarations.Types[i].IdentifierName, library.Types[i].Name);
    EXPECT_TRUE(SameShape(shapes.Declarations.Types[i].DataType, library.Types[i].DataType));
  }
  // The constants, after the literals and codes of the types.
  std::map<std::string, std::any> values;
  for (const auto& c : shapes.Declarations.Constants) values[c.IdentifierName] = c.Value;
  ASSERT_TRUE(values.contains("Limit") && values.contains("Title") && values.contains("Green"));
  EXPECT_EQ(std::any_cast<std::int32_t>(values["Limit"]), 7);
  EXPECT_EQ(std::any_cast<std::string>(values["Title"]), "shapes");

  std::vector<std::string> templates;
  for (const auto& t : (*unit)->GenericTemplateContracts()) {
    if (t.LibraryName == "shapes") templates.push_back(t.Template.Name);
  }
  EXPECT_EQ(templates, std::vector<std::string>{"Larger"});
}

TEST(LibraryContract, TheFileReadsBackAsTheLibrarysSurface) {
  Built b(ReadsBack);
  ASSERT_EQ(b.result.Err, nullptr) << b.out.str();
  EXPECT_TRUE(b.subsystems.checked);
}

// The real phases, keeping the listing of the generated code and the domain ids generation was given.
class CodeAtGeneration final : public contractPhaseSubsystems {
 public:
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest& request) override {
    Error err = contractPhaseSubsystems::GenerateUnit(unit, request);
    ids = request.LibraryDomainIds;
    if (!err && unit.IntermediateCode) {
      unit.IntermediateCode->ForEachInstruction([&](quarvel::intermediate::Instruction* i) {
        lines.push_back(quarvel::intermediate::FormatQuarvelInstruction(i));
      });
    }
    return err;
  }
  std::vector<std::string> lines;
  interop::LibraryDomainIdMap ids;
};

// Compiles the program against the contract the library build left in build/.
DriverResult Consume(const std::string& source, CodeAtGeneration& subsystems, std::ostringstream& out) {
  WriteFile("consumer.vorn", source);
  auto arguments = testing::PipelineArguments("consumer.vorn", false);
  arguments.ExternalContracts = "build/vorn.external";
  return Driver(arguments, out, subsystems);
}

TEST(LibraryContract, AnImportersCallRewritesTheLibrarysDomainIdIntoItsOwn) {
  Built library;
  ASSERT_EQ(library.result.Err, nullptr) << library.out.str();
  CodeAtGeneration subsystems;
  std::ostringstream out;
  auto result = Consume(R"(program consumer;
imp Checked : shapes;
var n : int64;
begin
  n := Checked(-1) on fail use 3
end.
)",
                        subsystems, out);
  ASSERT_EQ(result.Err, nullptr) << out.str();
  // The library numbered its one domain 1; this build's id lies in the contract range.
  ASSERT_TRUE(subsystems.ids.contains("shapes")) << out.str();
  const auto& shapes = subsystems.ids.at("shapes");
  ASSERT_EQ(shapes.size(), 1u);
  ASSERT_EQ(shapes.begin()->first, 1);
  const std::int64_t own = shapes.begin()->second;
  EXPECT_GE(own, 0x4000);

  const auto& lines = subsystems.lines;
  auto call = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("storeFailureChannel @shapes__Checked") != std::string::npos;
  });
  ASSERT_NE(call, lines.end());
  // The word's domain half is compared with the library's id and, when it matches, replaced by
  // this build's id over the same code; the consumption reads the word after that.
  const std::vector<std::string> expected = {
      "copyLiteral -65536:int32", "and ",        "copyLiteral 65536:int32",
      "equal ",                   "jumpNotEqual", "copyLiteral 65535:int32",
      "and ",                     "copyLiteral " + std::to_string(own * 65536) + ":int32",
      "or ",                      "@"};
  std::size_t at = static_cast<std::size_t>(call - lines.begin()) + 1;
  for (const auto& text : expected) {
    while (at < lines.size() && lines[at].find("storeReturnVariable") != std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << text;
    EXPECT_NE(lines[at].find(text), std::string::npos) << "expected '" << text << "' in: " << lines[at];
    ++at;
  }
  const std::string word = call->substr(4, call->find(' ', 4) - 4);
  EXPECT_NE(lines[at - 2].find(word + " = or "), std::string::npos) << lines[at - 2];
}

// A library that fails in a domain of the standard library's contract records its own build's id of
// that domain; an importer that numbers the domain otherwise (the library's own domain comes ahead
// of it there) rewrites the library's words into its own id.
TEST(LibraryContract, ADomainTheLibraryBorrowsIsRewrittenLikeItsOwn) {
  ScratchDirectory scratch;
  WriteFile("relay.vorn", R"(library relay;
imp DecodeUtf8, UnicodeError : utf;
imp Bytes : std;
type exp Refusal = error (Refused);
exp function Decode(data : Bytes) : string fails UnicodeError;
begin
  Decode := DecodeUtf8(data) on fail leave
end;
begin
end.
)");
  std::ostringstream built;
  SurfaceAtLink library;
  ASSERT_EQ(Driver(LibraryArguments("relay.vorn"), built, library).Err, nullptr) << built.str();
  auto file = interop::ParseLibraryContractFile(ReadFile("build/vorn.external"));
  ASSERT_TRUE(file) << file.Err()->Text();
  const auto& borrowed = file->Libraries[0].Contract.BorrowedDomainIds;
  ASSERT_EQ(borrowed.size(), 1u) << built.str();
  ASSERT_TRUE(borrowed.contains("utf.UnicodeError"));
  const std::int64_t recorded = borrowed.at("utf.UnicodeError");

  CodeAtGeneration consumer;
  std::ostringstream out;
  ASSERT_EQ(Consume(R"(program consumer;
imp Decode : relay;
imp UnicodeError : utf;
imp Bytes : std;
var b : Bytes; s : string; e : UnicodeError;
begin
  s := Decode(b) on fail e do s := ""
end.
)",
                    consumer, out)
                .Err,
            nullptr)
      << out.str();
  ASSERT_TRUE(consumer.ids.contains("relay")) << out.str();
  const auto& relay = consumer.ids.at("relay");
  ASSERT_TRUE(relay.contains(static_cast<std::int32_t>(recorded)));
  const std::int32_t own = relay.at(static_cast<std::int32_t>(recorded));
  EXPECT_NE(own, recorded);
  const auto& lines = consumer.lines;
  auto call = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("storeFailureChannel @relay__Decode") != std::string::npos;
  });
  ASSERT_NE(call, lines.end());
  const bool compared = std::any_of(call, lines.end(), [&](const std::string& line) {
    return line.find("copyLiteral " + std::to_string(recorded * 65536) + ":int32") != std::string::npos;
  });
  const bool rewritten = std::any_of(call, lines.end(), [&](const std::string& line) {
    return line.find("copyLiteral " + std::to_string(std::int64_t{own} * 65536) + ":int32") != std::string::npos;
  });
  EXPECT_TRUE(compared && rewritten);
}

// The real phases, with the engine SDK among the link flags as in a build that imports its surface
// (its archive is not part of this build).
class SdkLinked final : public contractPhaseSubsystems {
 public:
  Error Link(BinaryUnit& unit, std::ostream& writer) override {
    unit.LinkConfiguration.FlagsLinkerSdk = std::vector<std::string>{"-lpthread"};
    return contractPhaseSubsystems::Link(unit, writer);
  }
};

TEST(LibraryContract, ALibraryLinkedWithTheSdkRequiresItAfterItsImports) {
  ScratchDirectory scratch;
  WriteFile("shapes.vorn", kShapes);
  WriteFile("geometry.vorn", kGeometry);
  SdkLinked subsystems;
  std::ostringstream out;
  auto result = Driver(LibraryArguments("shapes.vorn,geometry.vorn"), out, subsystems);
  ASSERT_EQ(result.Err, nullptr) << out.str();
  auto file = interop::ParseLibraryContractFile(ReadFile("build/vorn.external"));
  ASSERT_TRUE(file) << file.Err()->Text();
  ASSERT_EQ(file->Libraries.size(), 1u);
  EXPECT_EQ(file->Libraries[0].Contract.Requires, (std::vector<std::string>{"cstd", "posix", "holvet"}));
}

// The phases without code generation, gathering the surface where the link would emit it: a task
// stops the generator before any link could.
class SurfaceWithoutCode final : public contractPhaseSubsystems {
 public:
  Error GenerateUnit(CompilationUnit&, const GenerationRequest&) override { return nullptr; }
  Error Link(BinaryUnit& unit, std::ostream&) override {
    auto* tree = dynamic_cast<treeRegistry*>(unit.GlobalRegistry.get());
    if (tree != nullptr) {
      auto surface = contracts::gatherLibrarySurface(tree->Tree(), unit.contractUnits(), "tasks");
      gathered = true;
      if (!surface) refusal = surface.Err()->Text();
    }
    return nullptr;
  }
  bool gathered = false;
  std::string refusal;
};

TEST(LibraryContract, AnExportedTaskHasNoContractShape) {
  ScratchDirectory scratch;
  WriteFile("tasks.vorn", R"(library tasks;
exp task Work(n : int64);
begin
end;
begin
end.
)");
  SurfaceWithoutCode subsystems;
  std::ostringstream out;
  auto result = Driver(LibraryArguments("tasks.vorn"), out, subsystems);
  ASSERT_TRUE(subsystems.gathered) << out.str();
  EXPECT_EQ(subsystems.refusal,
            "contract emission: published function \"Work\" in library \"tasks\" is a task, which has no interop "
            "contract shape");
  (void)result;
}

TEST(LibraryContract, AFailedEmissionFailsTheBuildAndKeepsTheEarlierFile) {
  // An exported function that spells a record the library does not export.
  std::string shapes = kShapes;
  shapes.replace(shapes.find("exp Point"), 9, "Point");
  ScratchDirectory scratch;
  WriteFile("build/vorn.external", "{\"written\": \"by hand\"}");
  WriteFile("shapes.vorn", shapes);
  WriteFile("geometry.vorn", kGeometry);
  SurfaceAtLink subsystems;
  std::ostringstream out;
  auto result = Driver(LibraryArguments("shapes.vorn,geometry.vorn"), out, subsystems);
  ASSERT_NE(result.Err, nullptr) << out.str();
  EXPECT_NE(out.str().find("Failed to emit interop contract for library 'shapes': interop error 528"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("spells the unmarked type 'Point' (referenced by 'Sum')"), std::string::npos) << out.str();
  EXPECT_EQ(ReadFile("build/vorn.external"), "{\"written\": \"by hand\"}");
  EXPECT_TRUE(Exists("build/shapes.a"));
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator("build")) {
    entries += entry.path().filename().string().starts_with(".vorn.external") ? 1 : 0;
  }
  EXPECT_EQ(entries, 0u);
}
TEST(LibraryContract, ParametersWithoutAContractShapeFailTheBuild) {
  struct Case {
    const char* signature;
    const char* body;
    const char* refusal;
  };
  const Case cases[] = {
      {"exp function Total(v : array[lo..hi : int64] of int64) : int64;", "  Total := 0\n",
       "carries a conformant array parameter"},
      // The callee would own the cell while the importer, lending it, releases it again.
      {"exp procedure Keep(p : owning pointer int32);", "  dispose p\n", "carries an owning pointer parameter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    ScratchDirectory scratch;
    WriteFile("c.vorn", std::string("library c;\n") + c.signature + "\nbegin\n" + c.body + "end;\nbegin\nend.\n");
    SurfaceAtLink subsystems;
    std::ostringstream out;
    auto result = Driver(LibraryArguments("c.vorn"), out, subsystems);
    ASSERT_NE(result.Err, nullptr) << out.str();
    EXPECT_NE(out.str().find("Failed to emit interop contract for library 'c': contract emission: published "
                             "function \""),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find(std::string("in library \"c\" ") + c.refusal +
                             ", which has no interop contract shape\n"),
              std::string::npos)
        << out.str();
    EXPECT_FALSE(Exists("build/vorn.external"));
    EXPECT_TRUE(Exists("build/c.a"));
  }
}
#endif

}  // namespace
}  // namespace vorn::compiler
