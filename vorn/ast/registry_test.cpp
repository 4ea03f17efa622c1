/*
 * Exercises the global registry against a fake set of loaded contracts: registering namespaces,
 * importing contract surfaces as declarations, publishing and searching views, and passing
 * questions on to the contracts. Tests fill the fake's public fields before calling the registry,
 * which reads them through the pointer it was built with. They then check what the registry
 * returns and, where it matters, the calls the fake recorded. The fixture's imported types come
 * from the registry's own type registry, while hand-made declarations live in a separate node
 * arena.
 */
#include "vorn/ast/registry.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

namespace ts = ostel::typesystem;
using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::platform::StringEncoding;
using testing::CodeOf;

// The loaded contracts as the registry sees them.
class FakeInteroperability final : public InteroperabilityServices {
 public:
  // The encoding is recorded before the failure check, so a failing resolution leaves an entry
  // too. A null failure means success and hands out the prepared surfaces.
  Result<ContractSurfaces> ResolveContractSurface(StringEncoding encoding, const ts::TypeRegistry&) override {
    encodings.push_back(encoding);
    if (failure) return failure;
    return surfaces;
  }
  std::vector<std::string> LibraryNames() const override { return libraries; }
  std::vector<std::string> ManifestNamespaceNames() const override { return manifest; }
  // Each call is logged before its outcome is chosen, so a refused function still appears in
  // tracked. Only the name "missing" fails. The encodings list is shared with
  // ResolveContractSurface, so its last entry belongs to whichever of the two ran last.
  Error TrackUsedFunction(const std::string& unit, const std::string& ns, const std::string& function,
                          StringEncoding encoding) override {
    tracked.push_back(unit + "/" + ns + "/" + function);
    encodings.push_back(encoding);
    return function == "missing" ? ostel::support::NewError("no such function") : nullptr;
  }
  std::vector<interop::ImportedFunction> GetUsedFunctions(const std::string&, StringEncoding) override { return used; }
  std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(const std::string&, const std::string& function,
                                                                     StringEncoding) override {
    if (function == "printf") return {"printf", 0, true};
    return {"", 0, false};
  }
  bool IsContractFunctionName(const std::string& name) const override { return name == "puts"; }
  std::vector<interop::LibraryGenericTemplate> GenericTemplateContracts() const override { return templates; }

  std::vector<std::string> libraries;
  std::vector<std::string> manifest;
  ContractSurfaces surfaces;
  Error failure;
  std::vector<interop::ImportedFunction> used;
  std::vector<interop::LibraryGenericTemplate> templates;
  std::vector<std::string> tracked;
  std::vector<StringEncoding> encodings;
};

class RegistryTest : public ::testing::Test {
 protected:
  // The platform must be filled in before the registry is built from it, and types can only be
  // fetched once the registry exists.
  RegistryTest() {
    platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
    platform.StringEncoding = StringEncoding::Utf8;
    registry = NewGlobalRegistry(&interop, platform);
    types = registry->TypeRegistry();
  }

  // libm: a type, three constants of the three origins, a function f(int32, value float64) and a
  // procedure p.
  void GiveLibm() {
    const TypeDescriptor* int32 = types->BuiltInDataType("int32");
    const TypeDescriptor* float64 = types->BuiltInDataType("float64");
    interop::ImportedContractSurface surface;
    surface.Declarations.Types.push_back({"real", "libm", float64});
    surface.Declarations.Constants.push_back({"PI", "libm", float64, 3.5, interop::ImportedConstantOrigin::Contract});
    surface.Declarations.Constants.push_back(
        {"ROUND", "libm", int32, std::int32_t{1}, interop::ImportedConstantOrigin::EnumLiteral});
    surface.Declarations.Constants.push_back(
        {"EDOM", "libm", int32, std::int32_t{33}, interop::ImportedConstantOrigin::ErrorCode});
    ts::FunctionParameters parameters = {
        ts::NewFunctionParameter(types->Arena(), int32, ts::ParameterPassingMode::ByValue),
        ts::NewFunctionParameter(types->Arena(), float64, ts::ParameterPassingMode::ByConstantValue)};
    interop::ImportedFunction f;
    f.LanguageName = "f";
    f.ExternalName = "libm_f";
    f.LibraryName = "libm";
    f.FunctionType =
        ts::NewFunctionTypeDescriptor(types->Arena(), parameters, int32, false, ts::DataTypeOrigin::C, types->Abi());
    // Copying f keeps the library name; the other three fields are replaced. The null return type
    // in the new function type is what makes p a procedure.
    interop::ImportedFunction p = f;
    p.LanguageName = "p";
    p.ExternalName = "libm_p";
    p.FunctionType =
        ts::NewFunctionTypeDescriptor(types->Arena(), {}, nullptr, false, ts::DataTypeOrigin::C, types->Abi());
    surface.Functions = {f, p};
    interop.surfaces["libm"] = surface;
    // A library that offers nothing, to check that importing it still creates its namespace, with
    // an empty list.
    interop.surfaces["empty"] = {};
  }

  // The literal is built first because the constant takes it as its value. Both nodes are made in
  // the fixture's arena and are used while the fixture lives.
  ConstantDeclaration* Constant(const char* name) {
    auto* literal = newLiteralUse(arena, "1", LiteralHint::Integer, LiteralSign::NoSign, 0);
    auto* constant = newConstantDeclaration(arena, name, literal, ConstantKind::Local, 4);
    constant->MarkExport();
    return constant;
  }

  // Declared before the registry, which holds its address: members are destroyed in reverse order,
  // so the registry goes first and never outlives the fake.
  FakeInteroperability interop;
  ostel::platform::TargetPlatform platform;
  std::unique_ptr<GlobalRegistry> registry;
  ts::TypeRegistry* types;
  NodeArena arena;
};

std::string Names(const std::vector<Declaration*>& list) {
  std::string out;
  for (auto* d : list) out += (out.empty() ? "" : ",") + (d ? d->IdentifierName() : std::string("<none>"));
  return out;
}

TEST_F(RegistryTest, Namespaces) {
  interop.libraries = {"libc", "libm"};
  interop.manifest = {"posix"};
  ASSERT_EQ(CodeOf(registry->RegisterExternalNamespaces()), 0);
  for (const char* name : {"libc", "libm", "posix"}) {
    EXPECT_TRUE(registry->NamespaceExists(name)) << name;
    // A known namespace without declarations has an empty list, while an unknown one has none at
    // all. The assertion also guards the dereference on the next line.
    ASSERT_NE(registry->Declarations(name), nullptr);
    EXPECT_TRUE(registry->Declarations(name)->empty());
  }
  EXPECT_EQ(registry->Declarations("unit"), nullptr);
  ASSERT_EQ(CodeOf(registry->RegisterNamespace("unit")), 0);
  EXPECT_EQ(CodeOf(registry->RegisterNamespace("unit")), kNamespaceExists);

  // A library that is also a manifest namespace.
  FakeInteroperability twice;
  twice.libraries = {"libc", "libm"};
  twice.manifest = {"libm"};
  auto other = NewGlobalRegistry(&twice, platform);
  Error err = other->RegisterExternalNamespaces();
  EXPECT_EQ(CodeOf(err), kDuplicateLibraryDeclaration);
  EXPECT_TRUE(ostel::errors::HasSeverity(err, Severity::Fatal));
  // The clash over libm does not undo the work done before it: libc stays registered although the
  // call as a whole failed.
  EXPECT_TRUE(other->NamespaceExists("libc"));
}

TEST_F(RegistryTest, ImportTurnsSurfacesIntoDeclarations) {
  GiveLibm();
  ASSERT_EQ(CodeOf(registry->ImportExternalLibraries()), 0);
  // Comparing the whole list proves that one import resolves the surfaces exactly once, with the
  // encoding of the platform.
  EXPECT_EQ(interop.encodings, std::vector<StringEncoding>{StringEncoding::Utf8});
  ASSERT_NE(registry->Declarations("empty"), nullptr);
  const auto& libm = *registry->Declarations("libm");
  // Types come first, then constants, then functions, each group in the order of its surface. The
  // fixed indices 0 to 5 used below rely on this.
  EXPECT_EQ(Names(libm), "real,PI,ROUND,EDOM,f,p");

  auto* real = dynamic_cast<DataTypeDeclaration*>(libm[0]);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->DataTypeKind(), DataTypeKind::UserDefined);
  EXPECT_EQ(real->DataTypeName(), "float64");
  EXPECT_EQ(real->Index(), -1);
  EXPECT_EQ(real->Parent(), nullptr);
  EXPECT_EQ(real->Symbol()->EntryKind(), EntryKind::DataType);
  EXPECT_EQ(real->Symbol()->Owner(), Component::Ast);
  EXPECT_EQ(real->Symbol()->Content().FlatName, "float64");

  // The cast is unchecked, so it may only be given indices 1 to 3, where the constants stand. The
  // origin decides the kind: Contract becomes Local, while EnumLiteral and ErrorCode each combine
  // System with their own flag.
  auto kind = [&](std::size_t i) { return static_cast<ConstantDeclaration*>(libm[i])->ConstantKind(); };
  EXPECT_EQ(kind(1), ConstantKind::Local);
  EXPECT_EQ(kind(2), ConstantKind::System | ConstantKind::Enumeration);
  EXPECT_EQ(kind(3), ConstantKind::System | ConstantKind::ErrorCode);
  auto* pi = static_cast<ConstantDeclaration*>(libm[1]);
  EXPECT_EQ(pi->DataTypeName(), "float64");
  // any_cast throws unless the stored type is exactly double, so this checks the type of the value
  // as well as its amount.
  EXPECT_EQ(std::any_cast<double>(pi->Symbol()->Content().Value), 3.5);
  EXPECT_EQ(pi->Expression()->Index(), -1);

  auto* f = dynamic_cast<SignatureDeclaration*>(libm[4]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Provenance(), "libm");
  EXPECT_EQ(f->ReturnTypeName(), "int32");
  // The key is the language name, whereas the symbol's name and its global name carry the external
  // one.
  EXPECT_EQ(f->Symbol()->Key(), "f");
  EXPECT_EQ(f->Symbol()->Name(), "libm_f");
  EXPECT_EQ(f->Symbol()->EntryKind(), EntryKind::Signature);
  EXPECT_EQ(f->Symbol()->Content().GlobalName, "libm_f");
  auto parameters = f->Parameters();
  ASSERT_EQ(parameters.size(), 2u);
  // Contract parameters arrive without names, so names are made from library, function and
  // zero-based position: the second parameter of f in libm becomes "libm__f__p1".
  EXPECT_EQ(parameters[0]->IdentifierName(), "libm__f__p0");
  EXPECT_EQ(parameters[1]->IdentifierName(), "libm__f__p1");
  EXPECT_EQ(parameters[1]->PassingMode(), ts::ParameterPassingMode::ByConstantValue);
  EXPECT_EQ(parameters[1]->ParameterKind(), ParameterKind::System);
  EXPECT_EQ(parameters[1]->DataTypeName(), "float64");
  EXPECT_EQ(parameters[1]->Symbol()->Content().FlatName, "libm__f__p1");
  EXPECT_EQ(parameters[1]->Symbol()->Content().PassingMode, ts::ParameterPassingMode::ByConstantValue);
  auto* p = static_cast<SignatureDeclaration*>(libm[5]);
  EXPECT_EQ(p->ReturnTypeName(), "");
  EXPECT_TRUE(p->IsProcedure());

  // Importing again trips over the first namespace that received declarations.
  Error again = registry->ImportExternalLibraries();
  EXPECT_EQ(CodeOf(again), kDuplicateLibraryDeclaration);
  // The message has to name libm; the "empty" namespace exists as well but holds no declarations
  // to collide with.
  EXPECT_NE(ostel::support::TextOf(again).find("libm"), std::string::npos);

  // A resolution error comes back unchanged.
  interop.failure = ostel::support::NewError("bad contract");
  // The libm declarations are still present, so getting this error and not the duplicate one shows
  // that resolution runs before the namespaces are checked.
  EXPECT_EQ(registry->ImportExternalLibraries(), interop.failure);
}

TEST_F(RegistryTest, PublishingAndSearching) {
  ASSERT_EQ(CodeOf(registry->RegisterNamespace("unit")), 0);
  auto* a = Constant("a");
  auto* b = Constant("b");
  ASSERT_EQ(CodeOf(registry->PublishDeclarationAsView("unit", a)), 0);
  ASSERT_EQ(CodeOf(registry->PublishDeclarationAsView("unit", b)), 0);
  // Kept from before the second publishing of a, to tell a replaced view from an untouched one.
  Declaration* firstView = registry->Declarations("unit")->front();
  ASSERT_EQ(CodeOf(registry->PublishDeclarationAsView("unit", a)), 0);
  const auto& stored = *registry->Declarations("unit");
  // Publishing a again replaces its view in place: the list keeps two entries in the same order,
  // but the front is a new object that still leads back to a.
  EXPECT_EQ(Names(stored), "a,b");
  EXPECT_NE(stored.front(), firstView);
  EXPECT_EQ(rootOrigin(stored.front()), a);

  auto* variable = arena.Make<VariableDeclaration>("v");
  Error err = registry->PublishDeclarationAsView("unit", variable);
  EXPECT_EQ(CodeOf(err), kViewsNotSupported);
  EXPECT_TRUE(ostel::errors::HasSeverity(err, Severity::Fatal));
  // The refused variable leaves the list as it was. Since stored is a reference, this reads the
  // registry's current list, not an earlier copy.
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(CodeOf(registry->PublishDeclarationAsView("elsewhere", a)), kNamespaceNotFound);

  auto all = registry->SearchPublishedDeclarations("unit", "*");
  auto again = registry->SearchPublishedDeclarations("unit", "*");
  EXPECT_EQ(Names(all), "a,b");
  // Each search makes fresh views, distinct from those of another search and from the stored ones.
  // Compare results through rootOrigin, not by pointer.
  EXPECT_NE(all[0], again[0]);
  EXPECT_NE(all[0], stored[0]);
  EXPECT_EQ(rootOrigin(all[1]), b);
  auto one = registry->SearchPublishedDeclarations("unit", "b");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(rootOrigin(one[0]), b);
  EXPECT_TRUE(registry->SearchPublishedDeclarations("unit", "c").empty());
  // An unknown namespace gives an empty result here, just like an unknown name, whereas publishing
  // to it is an error.
  EXPECT_TRUE(registry->SearchPublishedDeclarations("elsewhere", "*").empty());
}

TEST_F(RegistryTest, QuestionsGoToTheLoadedContracts) {
  interop::LibraryGenericTemplate shown{"lib", {}};
  shown.Template.Name = "List";
  interop::LibraryGenericTemplate hidden{"lib", {}};
  hidden.Template.Name = "Secret";
  hidden.Template.Private = true;
  interop.templates = {shown, hidden};
  EXPECT_TRUE(registry->IsImportedGenericTemplate("lib", "List"));
  // Library and template name must both match, and a private template is denied even when they do.
  EXPECT_FALSE(registry->IsImportedGenericTemplate("other", "List"));
  EXPECT_FALSE(registry->IsImportedGenericTemplate("lib", "Secret"));
  registry->RegisterSiblingGenericTemplate("sibling", "Map");
  // The fake's list has no "sibling" entry, so this answer comes from the registration just made,
  // which covers only the given pair of namespace and name.
  EXPECT_TRUE(registry->IsImportedGenericTemplate("sibling", "Map"));
  EXPECT_FALSE(registry->IsImportedGenericTemplate("sibling", "List"));

  EXPECT_EQ(CodeOf(registry->TrackExternalFunction("u", "libc", "puts")), 0);
  EXPECT_NE(registry->TrackExternalFunction("u", "libc", "missing"), nullptr);
  EXPECT_EQ(interop.tracked, (std::vector<std::string>{"u/libc/puts", "u/libc/missing"}));
  EXPECT_EQ(interop.encodings.back(), StringEncoding::Utf8);

  interop::ImportedFunction puts;
  puts.LanguageName = "puts";
  puts.ExternalName = "puts__utf8";
  interop.used = {puts};
  // The result is two parallel lists, language names and external names, where the same index
  // means the same function.
  auto [names, linkage] = registry->GetUsedExternalFunctions("u");
  EXPECT_EQ(names, std::vector<std::string>{"puts"});
  EXPECT_EQ(linkage, std::vector<std::string>{"puts__utf8"});
  EXPECT_EQ(registry->IsFormatStringFunction("libc", "printf"), std::make_tuple(std::string("printf"), 0, true));
  EXPECT_TRUE(registry->IsStdlibFunctionName("puts"));
  // The two questions are independent: the fake knows printf as a format function but not as a
  // contract function name.
  EXPECT_FALSE(registry->IsStdlibFunctionName("printf"));
  EXPECT_EQ(registry->TargetPlatform(), platform);
}

}  // namespace
}  // namespace vorn::ast
