#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ostel::typesystem::DataTypeOrigin;
using testing::Parse;

constexpr char kProgram[] = "program p; var n : int64; begin end.";

ast::SymbolRef TypeSymbol(const std::string& name, const TypeDescriptor* type) {
  return ast::NewSymbol(name, ast::EntryKind::DataType, type, ostel::errors::Component::Ast);
}

TEST(TypeNames, NoNameAndTheUnknownNameResolveToNothing) {
  auto unit = Parse(kProgram);
  auto analysis = unit.Analysis(kShallowPass);
  for (const char* name : {"", "unknown"}) {
    auto resolution = analysis.resolveDeclarationTypeName(unit.Root(), name, nullptr);
    EXPECT_FALSE(resolution.resolved) << name;
    EXPECT_FALSE(resolution.awaitsImport) << name;
  }
}

TEST(TypeNames, AnUndeclaredNameWaitsInTheShallowPassOnly) {
  auto unit = Parse(kProgram);
  auto shallow = unit.Analysis(kShallowPass);
  EXPECT_TRUE(shallow.resolveDeclarationTypeName(unit.Root(), "Missing", nullptr).awaitsImport);
  auto deep = unit.Analysis(kDeepPass);
  auto resolution = deep.resolveDeclarationTypeName(unit.Root(), "Missing", nullptr);
  EXPECT_FALSE(resolution.resolved);
  EXPECT_FALSE(resolution.awaitsImport);
}

TEST(TypeNames, PointerQualifiersMakeOnePointerWithTheOriginOfTheirFirstPrefix) {
  auto unit = Parse(kProgram);
  auto* types = unit.registry->TypeRegistry();
  const TypeDescriptor* int64 = types->BuiltInDataType("int64");
  unit.Root()->AddSymbol("int64", TypeSymbol("int64", int64));
  const TypeDescriptor* pointer =
      ostel::typesystem::NewPointerTypeDescriptor(types->Arena(), int64, DataTypeOrigin::Vorn, types->Abi());
  unit.Root()->AddSymbol("P", TypeSymbol("P", pointer));
  auto analysis = unit.Analysis(kDeepPass);
  struct Case {
    const char* name;
    DataTypeOrigin extra;
    bool nested;
  };
  for (const Case& c : {Case{"ptr.int64", DataTypeOrigin::None, false}, Case{"als.ptr.int64", DataTypeOrigin::Alias, false},
                        Case{"own.ptr.int64", DataTypeOrigin::Owning, false}, Case{"ptr.P", DataTypeOrigin::None, true}}) {
    auto resolution = analysis.resolveDeclarationTypeName(unit.Root(), c.name, nullptr);
    ASSERT_TRUE(resolution.resolved) << c.name;
    const TypeDescriptor* made = resolution.symbol->DataType();
    EXPECT_EQ(made->Kind(), ostel::typesystem::DataTypeKind::Pointer) << c.name;
    EXPECT_EQ(resolution.directNestedPointer, c.nested) << c.name;
    if (!c.nested) EXPECT_EQ(made->Origin(), int64->Origin() | DataTypeOrigin::Vorn | c.extra) << c.name;
  }
  EXPECT_THAT(unit.Codes(), IsEmpty());
}

TEST(TypeNames, AnUnresolvedNameGetsExactlyTheCallersError) {
  auto unit = Parse(kProgram);
  auto analysis = unit.Analysis(kDeepPass);
  analysis.reportUnresolvedTypeName(unit.Root(), "ptr.Missing", 1, kDataTypeDefinitionNotFound, {"ptr.Missing"});
  EXPECT_THAT(unit.Codes(), ElementsAre(5032));
}

TEST(TypeNames, AnImportedFlatNameKeepsOneSymbolOrClashesWith5030) {
  auto unit = Parse("program p; const a = 1; const b = 2; const c = 3; begin end.");
  auto* types = unit.registry->TypeRegistry();
  auto give = [&](const char* name, const TypeDescriptor* type) {
    auto* declaration = unit.Find(name);
    declaration->SetSymbol(ast::NewSymbol(name, ast::EntryKind::Constant, type, ostel::errors::Component::Ast));
    declaration->SetDataTypeName("Shade");
    return declaration;
  };
  auto* a = give("a", types->BuiltInDataType("int64"));
  auto* b = give("b", types->BuiltInDataType("int64"));
  auto* c = give("c", types->BuiltInDataType("float64"));
  auto analysis = unit.Analysis(kDeepPass);
  EXPECT_TRUE(analysis.ensureImportDeclarationDataTypeSymbol(unit.Root(), a, "colors", 1));
  EXPECT_TRUE(analysis.ensureImportDeclarationDataTypeSymbol(unit.Root(), b, "colors", 1));
  EXPECT_THAT(unit.Codes(), IsEmpty());
  EXPECT_FALSE(analysis.ensureImportDeclarationDataTypeSymbol(unit.Root(), c, "colors", 1));
  EXPECT_THAT(unit.Codes(), ElementsAre(5030));
}

TEST(TypeNames, StreamSpellings) {
  EXPECT_TRUE(isStreamTypeSpelling("stream"));
  EXPECT_TRUE(isStreamTypeSpelling("stream of int64"));
  EXPECT_TRUE(isStreamTypeSpelling("als.ptr.stream of int64"));
  EXPECT_FALSE(isStreamTypeSpelling("streamer"));
  EXPECT_FALSE(isStreamTypeSpelling("ptr.als.stream"));
}

// ---- Protection ------------------------------------------------------------------------------

struct ProtectedUnit {
  testing::Unit unit = Parse(
      "program p;\n"
      "procedure f(const a : int64, b : int64);\n"
      "begin a := 1; b := 2 end;\n"
      "begin end.");
  ast::FunctionDeclaration* f = nullptr;
  std::vector<ast::AssignmentStatement*> assignments;

  ProtectedUnit() {
    f = static_cast<ast::FunctionDeclaration*>(unit.Find("f"));
    const TypeDescriptor* int64 = unit.registry->TypeRegistry()->BuiltInDataType("int64");
    for (auto* parameter : f->Parameters()) {
      if (!parameter->Symbol()) {
        parameter->SetSymbol(ast::NewSymbol(parameter->IdentifierName(), ast::EntryKind::Parameter, int64,
                                            ostel::errors::Component::Ast));
      }
    }
    std::vector<ast::Node*> pending{f->Block()->Statement()};
    while (!pending.empty()) {
      ast::Node* node = pending.back();
      pending.pop_back();
      if (node == nullptr) continue;
      if (node->Kind() == ast::NodeKind::AssignmentStatement) {
        assignments.insert(assignments.begin(), static_cast<ast::AssignmentStatement*>(node));
      }
      for (auto* child : node->Children()) pending.push_back(child);
    }
  }
};

TEST(Protection, AConstantParameterIsProtectedAndAByValueOneIsNot) {
  ProtectedUnit fixture;
  ASSERT_THAT(fixture.unit.Codes(), IsEmpty());
  ASSERT_EQ(fixture.assignments.size(), 2u);
  auto analysis = fixture.unit.Analysis(kDeepPass);
  auto policies = analysis.declarationProtectionPoliciesForBlock(fixture.f->Block());
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0].Declaration->IdentifierName(), "a");
  EXPECT_EQ(policies[0].Rules, kAllProtectionRules);
  EXPECT_TRUE(analysis.declarationProtectionPoliciesForBlock(fixture.unit.Root()).empty());
  analysis.pushDeclarationProtectionFrame(policies);

  auto whole = staticAnalysis::assignmentTargetDeclarationEffect(fixture.assignments[0]->Identifier());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Kind, declarationEffectKind::AssignWhole);
  auto broken = analysis.declarationEffectViolatesProtection(whole->Kind, whole->Access, whole->Node);
  ASSERT_TRUE(broken);
  EXPECT_NE(staticAnalysis::constantParameterFromProtectionPolicy(*broken), nullptr);
  EXPECT_EQ(staticAnalysis::forControlVariableFromProtectionPolicy(*broken), nullptr);

  auto free = staticAnalysis::assignmentTargetDeclarationEffect(fixture.assignments[1]->Identifier());
  ASSERT_TRUE(free);
  EXPECT_FALSE(analysis.declarationEffectViolatesProtection(free->Kind, free->Access, free->Node));
}

TEST(Protection, TheInnermostFrameDecidesAndPoppingEndsIt) {
  ProtectedUnit fixture;
  auto analysis = fixture.unit.Analysis(kDeepPass);
  ast::Declaration* a = fixture.f->Parameters()[0];
  analysis.pushDeclarationProtectionFrame({{a, kAllProtectionRules, declarationProtectionReason::ConstantParameter}});
  analysis.pushDeclarationProtectionFrame({{a, 4, declarationProtectionReason::ForControlVariable}});
  auto effect = staticAnalysis::assignmentTargetDeclarationEffect(fixture.assignments[0]->Identifier());
  ASSERT_TRUE(effect);
  EXPECT_FALSE(analysis.declarationEffectViolatesProtection(effect->Kind, effect->Access, effect->Node));
  EXPECT_EQ(analysis.declarationProtectionPolicyFor(a)->Reason, declarationProtectionReason::ForControlVariable);
  analysis.popDeclarationProtectionFrame();
  EXPECT_TRUE(analysis.declarationEffectViolatesProtection(effect->Kind, effect->Access, effect->Node));
  analysis.popDeclarationProtectionFrame();
  analysis.popDeclarationProtectionFrame();
  EXPECT_FALSE(analysis.declarationProtectionPolicyFor(a));
}

TEST(Protection, EffectRulesAndExpressionsWithoutARoot) {
  EXPECT_EQ(ProtectionRuleOf(declarationEffectKind::AssignWhole), 1u);
  EXPECT_EQ(ProtectionRuleOf(declarationEffectKind::AssignPart), 2u);
  EXPECT_EQ(ProtectionRuleOf(declarationEffectKind::TakeAddress), 4u);
  EXPECT_EQ(ProtectionRuleOf(declarationEffectKind::MutableExposure), 8u);
  EXPECT_EQ(ProtectionRuleOf(declarationEffectKind::None), 0u);
  ProtectedUnit fixture;
  // The right side of "a := 1" is a literal: it has no declared root.
  EXPECT_FALSE(staticAnalysis::assignmentTargetDeclarationEffect(fixture.assignments[0]->Expression()));
  EXPECT_FALSE(staticAnalysis::addressTakeDeclarationEffect(nullptr));
}

}  // namespace
}  // namespace vorn::analyzer
