/*
 * Checks how the analyzer turns type spellings into symbols and how it guards declarations against
 * writes and address-taking. The TypeNames cases parse a small unit, plant symbols or descriptors
 * in it by hand, call the resolution methods on an analysis object and read back the result flags
 * and diagnostic codes. The Protection cases mostly push frames of policies on that object and ask
 * whether an effect taken from a parsed assignment breaks one. No pass is run, so a symbol that a
 * lookup needs must be planted before the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ostel::typesystem::DataTypeOrigin;
using testing::Parse;

// Four cases share this unit for its root block, where they look names up or plant symbols; none
// of them refers to n.
constexpr char kProgram[] = "program p; var n : int64; begin end.";

// Wraps a descriptor as a data-type symbol, ready to be put in a scope. AddSymbol takes its key
// separately from the symbol's own name, so callers pass the same text to both.
ast::SymbolRef TypeSymbol(const std::string& name, const TypeDescriptor* type) {
  return ast::NewSymbol(name, ast::EntryKind::DataType, type, ostel::errors::Component::Ast);
}

TEST(TypeNames, NoNameAndTheUnknownNameResolveToNothing) {
  auto unit = Parse(kProgram);
  auto analysis = unit.Analysis(kShallowPass);
  // The shallow pass is chosen because an undeclared name there is marked as awaiting an import.
  // These two names must not be, so both flags have to stay false.
  for (const char* name : {"", "unknown"}) {
    auto resolution = analysis.resolveDeclarationTypeName(unit.Root(), name, nullptr);
    EXPECT_FALSE(resolution.resolved) << name;
    EXPECT_FALSE(resolution.awaitsImport) << name;
  }
}

TEST(TypeNames, AnUndeclaredNameWaitsInTheShallowPassOnly) {
  auto unit = Parse(kProgram);
  // Both analysis objects look at the same unchanged unit, so the pass alone decides the answer:
  // awaitsImport is true in the shallow pass and false in the deep one, where the name is plainly
  // unresolved.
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
  // P already names a pointer, so ptr.P asks for a pointer to a pointer. It is the one row that
  // expects directNestedPointer.
  const TypeDescriptor* pointer =
      ostel::typesystem::NewPointerTypeDescriptor(types->Arena(), int64, DataTypeOrigin::Vorn, types->Abi());
  unit.Root()->AddSymbol("P", TypeSymbol("P", pointer));
  auto analysis = unit.Analysis(kDeepPass);
  struct Case {
    const char* name;
    // The origin bit that the first prefix adds to those of int64 and Vorn; None where the
    // spelling begins with ptr itself.
    DataTypeOrigin extra;
    bool nested;
  };
  // Two prefixes still make one pointer: als.ptr.int64 gives a single Pointer descriptor whose
  // origin is int64's bits, Vorn and Alias together. With own in front, the added bit is Owning
  // instead.
  for (const Case& c : {Case{"ptr.int64", DataTypeOrigin::None, false}, Case{"als.ptr.int64", DataTypeOrigin::Alias, false},
                        Case{"own.ptr.int64", DataTypeOrigin::Owning, false}, Case{"ptr.P", DataTypeOrigin::None, true}}) {
    auto resolution = analysis.resolveDeclarationTypeName(unit.Root(), c.name, nullptr);
    ASSERT_TRUE(resolution.resolved) << c.name;
    const TypeDescriptor* made = resolution.symbol->DataType();
    EXPECT_EQ(made->Kind(), ostel::typesystem::DataTypeKind::Pointer) << c.name;
    EXPECT_EQ(resolution.directNestedPointer, c.nested) << c.name;
    // The expected origin is built from int64, the pointee of the first three rows. ptr.P points
    // to P, so that sum does not apply to it.
    if (!c.nested) EXPECT_EQ(made->Origin(), int64->Origin() | DataTypeOrigin::Vorn | c.extra) << c.name;
  }
  EXPECT_THAT(unit.Codes(), IsEmpty());
}

TEST(TypeNames, AnUnresolvedNameGetsExactlyTheCallersError) {
  auto unit = Parse(kProgram);
  auto analysis = unit.Analysis(kDeepPass);
  // The code and its arguments come from the caller. Missing names no template that could explain
  // the failure better, so the caller's error comes out unchanged as 5032, and once.
  analysis.reportUnresolvedTypeName(unit.Root(), "ptr.Missing", 1, kDataTypeDefinitionNotFound, {"ptr.Missing"});
  EXPECT_THAT(unit.Codes(), ElementsAre(5032));
}

TEST(TypeNames, AnImportedFlatNameKeepsOneSymbolOrClashesWith5030) {
  auto unit = Parse("program p; const a = 1; const b = 2; const c = 3; begin end.");
  auto* types = unit.registry->TypeRegistry();
  // Gives a parsed constant a typed symbol and the flat type name Shade. All three declarations
  // then claim one type name, a and b with int64 behind it and c with float64.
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
  // The second call meets the name Shade with the type it already has, so it succeeds in silence.
  // The third brings float64 under the same name and is refused with 5030.
  EXPECT_TRUE(analysis.ensureImportDeclarationDataTypeSymbol(unit.Root(), a, "colors", 1));
  EXPECT_TRUE(analysis.ensureImportDeclarationDataTypeSymbol(unit.Root(), b, "colors", 1));
  EXPECT_THAT(unit.Codes(), IsEmpty());
  EXPECT_FALSE(analysis.ensureImportDeclarationDataTypeSymbol(unit.Root(), c, "colors", 1));
  EXPECT_THAT(unit.Codes(), ElementsAre(5030));
}

TEST(TypeNames, ADeviceTensorStandsOnlyAsAPlainVariable) {
  auto unit = Parse(
      "program p;\n"
      "type Box = record v : int64; end;\n"
      "var plain : int64;\n"
      "function f(x : int64): int64;\n"
      "begin f := x end;\n"
      "begin end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* types = unit.registry->TypeRegistry();
  // The type is built by hand as a host vector of float32 and then placed on a device. The check
  // on the descriptor comes before D names it, so a failure below cannot stem from a tensor that
  // never was a device tensor.
  const TypeDescriptor* host = ostel::typesystem::NewVectorTypeDescriptor(
      types->Arena(), "", types->BuiltInDataType("float32"), DataTypeOrigin::Vorn, types->Abi(),
      {types->BuiltInDataType("int64"), 0, 4});
  const TypeDescriptor* device = ostel::typesystem::WithDevicePlacement(types->Arena(), host);
  ASSERT_TRUE(ostel::typesystem::IsDeviceTensorType(device));
  unit.Root()->AddSymbol("D", TypeSymbol("D", device));
  auto* f = static_cast<ast::FunctionDeclaration*>(unit.Find("f"));
  // The result variable is a declaration apart from the function itself. Both must refuse a device
  // type, so both stand in the table.
  auto* result = f->Block()->ReturnVariable();
  ASSERT_NE(result, nullptr);
  struct Case {
    // The declaration that is to have the type D. Name and scope are the same in each round, so
    // this alone decides the codes.
    ast::Declaration* declaration;
    std::vector<int> codes;
  };
  // A parameter, a function and its result variable give 5478 and a record type gives 5479; the
  // plain variable is the one place that draws no code.
  const Case cases[] = {
      {f->Parameters()[0], {5478}},
      {f, {5478}},
      {result, {5478}},
      {unit.Find("plain"), {}},
      {unit.Find("Box"), {5479}},
  };
  for (const auto& c : cases) {
    // Each round reports to the handler of a newly parsed unit, so that a code from one row cannot
    // be counted in the next.
    auto fresh = Parse("program p; begin end.");
    unit.handler = fresh.handler;
    auto analysis = unit.Analysis(kDeepPass);
    analysis.tokenHandler = fresh.Handler();
    // The handler comes from another unit, so the analyzer's failures are put on it here, before
    // the lookup that reports through it.
    fresh.Handler()->ReplaceComponent(ostel::errors::Component::Analyzer, Failures());
    auto resolution = analysis.resolveDeclarationTypeName(unit.Root(), "D", c.declaration);
    // The name resolves even where its use is refused: in these rows the code is the sole sign of
    // the refusal.
    EXPECT_TRUE(resolution.resolved) << c.declaration->IdentifierName();
    EXPECT_EQ(fresh.Codes(), c.codes) << c.declaration->IdentifierName();
  }
  // A pointer to a device tensor is refused, naming the whole spelling.
  auto fresh = Parse("program p; begin end.");
  auto analysis = unit.Analysis(kDeepPass);
  analysis.tokenHandler = fresh.Handler();
  fresh.Handler()->ReplaceComponent(ostel::errors::Component::Analyzer, Failures());
  // The table accepts D itself for plain, so the 5479 here is owed to the ptr prefix. Unlike the
  // refusals in the table, this one also leaves the name unresolved.
  EXPECT_FALSE(analysis.resolveDeclarationTypeName(unit.Root(), "ptr.D", unit.Find("plain")).resolved);
  EXPECT_THAT(fresh.Codes(), ElementsAre(5479));
}

// A unit with a generic record template Pair of (T, N), its symbol and definition given as the
// data-type declaration visits would give them.
struct TemplateUnit {
  // A member initializer runs before the constructor body, which depends on finding Pair and Plain
  // in the parsed unit.
  testing::Unit unit = Parse(
      "program p;\n"
      "gen\n"
      "  T is plain;\n"
      "  N : int64;\n"
      "type Pair of (T, N) = record a : T; end;\n"
      "type Plain = record a : int64; end;\n"
      "begin end.");
  TemplateUnit() {
    auto* types = unit.registry->TypeRegistry();
    const TypeDescriptor* int32 = types->BuiltInDataType("int32");
    // Arguments such as int32 in "Pair of (int32, 3)" are looked up by name from the root, so the
    // name is planted there.
    unit.Root()->AddSymbol("int32", TypeSymbol("int32", int32));
    auto* pair = static_cast<ast::DataTypeDeclaration*>(unit.Find("Pair"));
    // Definition and symbol share one descriptor, a generic type named T in place of the record
    // that the source spells. This makes the type of Pair generic.
    const TypeDescriptor* parameter = ostel::typesystem::NewGenericTypeDescriptor(
        types->Arena(), "T", ostel::typesystem::DataTypeCapability::None, DataTypeOrigin::Vorn);
    pair->SetDataTypeDefinition(parameter);
    pair->SetSymbol(TypeSymbol("Pair", parameter));
    auto* plain = unit.Find("Plain");
    // Plain gets a concrete type, so "Plain of int32" meets a name that resolves but takes no
    // arguments.
    plain->SetSymbol(TypeSymbol("Plain", int32));
  }
};

TEST(TypeNames, AGenericInstanceIsNamedByItsTemplateAndArguments) {
  TemplateUnit fixture;
  auto& unit = fixture.unit;
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto analysis = unit.Analysis(kDeepPass);
  auto resolution = analysis.resolveDeclarationTypeName(unit.Root(), "Pair of (int32, 3)", nullptr);
  ASSERT_TRUE(resolution.resolved);
  // The instance name joins the template and its arguments with double underscores: Pair, int32
  // and 3 give Pair__int32__3.
  EXPECT_EQ(resolution.symbol->Name(), "Pair__int32__3");
  // T takes a type and N an int64 value. Swapped, 3 falls to T and int32 to N, and the spelling
  // does not resolve.
  EXPECT_FALSE(analysis.resolveDeclarationTypeName(unit.Root(), "Pair of (3, int32)", nullptr).resolved);
}

TEST(TypeNames, AnUnresolvedTemplateUseIsExplainedOnce) {
  struct Case {
    const char* spelling;
    int code;
  };
  // The caller offers the same fallback for each spelling, but a template mistake gets its own
  // code: no arguments (5432, behind ptr as well), one argument for two parameters (5427),
  // arguments for a type that takes none (5428), and a value and a type in each other's place
  // (5434). Missing alone falls back to 5032.
  for (const Case& c : {Case{"Pair", 5432}, Case{"ptr.Pair", 5432}, Case{"Pair of int32", 5427},
                        Case{"Plain of int32", 5428}, Case{"Pair of (3, int32)", 5434}, Case{"Missing", 5032}}) {
    // A new fixture for each spelling starts with an empty handler, so the single expected code
    // also proves that nothing is reported twice.
    TemplateUnit fixture;
    auto analysis = fixture.unit.Analysis(kDeepPass);
    analysis.reportUnresolvedTypeName(fixture.unit.Root(), c.spelling, 1, kDataTypeDefinitionNotFound, {c.spelling});
    EXPECT_THAT(fixture.unit.Codes(), ElementsAre(c.code)) << c.spelling;
  }
}

TEST(TypeNames, StreamSpellings) {
  EXPECT_TRUE(isStreamTypeSpelling("stream"));
  EXPECT_TRUE(isStreamTypeSpelling("stream of int64"));
  // Leading qualifiers are passed over before the word is compared. The word must then end or be
  // followed by its element type, which is why "streamer" fails.
  EXPECT_TRUE(isStreamTypeSpelling("als.ptr.stream of int64"));
  EXPECT_FALSE(isStreamTypeSpelling("streamer"));
  // The order of the qualifiers counts: als before ptr is accepted, ptr before als is not.
  EXPECT_FALSE(isStreamTypeSpelling("ptr.als.stream"));
}

// ---- Protection ------------------------------------------------------------------------------

struct ProtectedUnit {
  // One block holds a write to the constant parameter a and one to the by-value parameter b. The
  // parser accepts both, since protection is not checked until the analysis is asked.
  testing::Unit unit = Parse(
      "program p;\n"
      "procedure f(const a : int64, b : int64);\n"
      "begin a := 1; b := 2 end;\n"
      "begin end.");
  ast::FunctionDeclaration* f = nullptr;
  // Kept in source order, as the tests pick by position: [0] is a := 1 and [1] is b := 2.
  std::vector<ast::AssignmentStatement*> assignments;

  ProtectedUnit() {
    f = static_cast<ast::FunctionDeclaration*>(unit.Find("f"));
    const TypeDescriptor* int64 = unit.registry->TypeRegistry()->BuiltInDataType("int64");
    for (auto* parameter : f->Parameters()) {
      // A parameter that already has a symbol keeps it; the others get one typed int64.
      if (!parameter->Symbol()) {
        parameter->SetSymbol(ast::NewSymbol(parameter->IdentifierName(), ast::EntryKind::Parameter, int64,
                                            ostel::errors::Component::Ast));
      }
    }
    // Depth-first walk with an explicit stack. Children are pushed left to right and popped right
    // to left, so b := 2 is met before a := 1, and inserting at the front restores source order.
    std::vector<ast::Node*> pending{f->Block()->Statement()};
    while (!pending.empty()) {
      ast::Node* node = pending.back();
      pending.pop_back();
      // The body and the children are pushed unchecked, so a null entry is dropped here before its
      // kind is read.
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
  // The root block belongs to no routine and has no constant parameter to guard, so it yields no
  // policy.
  EXPECT_TRUE(analysis.declarationProtectionPoliciesForBlock(fixture.unit.Root()).empty());
  // The check reads the pushed frames; collecting the policies protects nothing by itself.
  analysis.pushDeclarationProtectionFrame(policies);

  auto whole = staticAnalysis::assignmentTargetDeclarationEffect(fixture.assignments[0]->Identifier());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->Kind, declarationEffectKind::AssignWhole);
  auto broken = analysis.declarationEffectViolatesProtection(whole->Kind, whole->Access, whole->Node);
  ASSERT_TRUE(broken);
  // The two helpers tell the reasons for a policy apart: one made for a constant parameter answers
  // the first and gives null from the second.
  EXPECT_NE(staticAnalysis::constantParameterFromProtectionPolicy(*broken), nullptr);
  EXPECT_EQ(staticAnalysis::forControlVariableFromProtectionPolicy(*broken), nullptr);

  auto free = staticAnalysis::assignmentTargetDeclarationEffect(fixture.assignments[1]->Identifier());
  ASSERT_TRUE(free);
  // b := 2 has the same form as the refused write, but no frame names b.
  EXPECT_FALSE(analysis.declarationEffectViolatesProtection(free->Kind, free->Access, free->Node));
}

TEST(Protection, TheInnermostFrameDecidesAndPoppingEndsIt) {
  ProtectedUnit fixture;
  auto analysis = fixture.unit.Analysis(kDeepPass);
  ast::Declaration* a = fixture.f->Parameters()[0];
  analysis.pushDeclarationProtectionFrame({{a, kAllProtectionRules, declarationProtectionReason::ConstantParameter}});
  // Both frames name a, and the inner one wins outright instead of being merged. Its mask 4 covers
  // taking the address, while assigning the whole is rule 1, and 4 & 1 is 0, so the write passes
  // although the outer frame forbids it.
  analysis.pushDeclarationProtectionFrame({{a, 4, declarationProtectionReason::ForControlVariable}});
  auto effect = staticAnalysis::assignmentTargetDeclarationEffect(fixture.assignments[0]->Identifier());
  ASSERT_TRUE(effect);
  EXPECT_FALSE(analysis.declarationEffectViolatesProtection(effect->Kind, effect->Access, effect->Node));
  EXPECT_EQ(analysis.declarationProtectionPolicyFor(a)->Reason, declarationProtectionReason::ForControlVariable);
  analysis.popDeclarationProtectionFrame();
  EXPECT_TRUE(analysis.declarationEffectViolatesProtection(effect->Kind, effect->Access, effect->Node));
  // The first of these pops removes the last frame. The second exceeds the two pushes, so popping
  // an empty stack must be tolerated.
  analysis.popDeclarationProtectionFrame();
  analysis.popDeclarationProtectionFrame();
  EXPECT_FALSE(analysis.declarationProtectionPolicyFor(a));
}

TEST(Protection, EffectRulesAndExpressionsWithoutARoot) {
  // Each kind of effect has a bit of its own, so a policy can combine rules in one mask. None maps
  // to 0 and therefore matches no mask.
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

TEST(Protection, AViewIsProtectedAsItsDeclaration) {
  auto unit = Parse("program p; const c = 1; begin end.");
  auto* constant = static_cast<ast::ConstantDeclarationNode*>(unit.Find("c"));
  ast::Declaration* view = constant->AliasView(*unit.arena, "d");
  auto analysis = unit.Analysis(kDeepPass);
  // The frame names the constant and not its view d, so the lookup must go from the view to the
  // declaration behind it. The policy found still names the constant.
  analysis.pushDeclarationProtectionFrame({{constant, kAllProtectionRules, declarationProtectionReason::ConstantParameter}});
  auto policy = analysis.declarationProtectionPolicyFor(view);
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->Declaration, constant);
}

TEST(Protection, AnAddressPassedStraightToAReadOnlyPointerParameter) {
  auto unit = Parse(
      "program p;\n"
      "procedure g(q : int64, r : int64, s : int64);\n"
      "begin end;\n"
      "procedure f(const a : int64);\n"
      "begin g(address a, address a, address a, address a) end;\n"
      "begin end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  auto* types = unit.registry->TypeRegistry();
  auto abi = types->Abi();
  const TypeDescriptor* int64 = types->BuiltInDataType("int64");
  const TypeDescriptor* pointer =
      ostel::typesystem::NewPointerTypeDescriptor(types->Arena(), int64, DataTypeOrigin::Vorn, abi);
  using Mode = ostel::typesystem::ParameterPassingMode;
  static const ostel::typesystem::FunctionParameter readOnly{pointer, Mode::ByConstantValue, nullptr};
  static const ostel::typesystem::FunctionParameter writable{pointer, Mode::ByValue, nullptr};
  static const ostel::typesystem::FunctionParameter number{int64, Mode::ByConstantValue, nullptr};
  // In call order the parameters are a read-only pointer, a writable pointer and a read-only
  // number. The call in f passes four addresses, one more than this list has.
  const auto* type = ostel::typesystem::NewFunctionTypeDescriptor(types->Arena(), {&readOnly, &writable, &number},
                                                                  nullptr, false, DataTypeOrigin::Vorn, abi);
  // The hand-built type takes the place of the three int64 parameters in the source, so the
  // answers below follow from this symbol.
  unit.Find("g")->SetSymbol(ast::NewSymbol("g", ast::EntryKind::Procedure, type, ostel::errors::Component::Ast));
  auto* f = static_cast<ast::FunctionDeclaration*>(unit.Find("f"));
  std::vector<ast::Expression*> addresses;
  std::vector<ast::Node*> pending{f->Block()->Statement()};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind() == ast::NodeKind::MemoryOperation) {
      // Arguments are met last to first, so inserting at the front makes addresses[i] the argument
      // at position i. An address operation is not entered, as its operand holds nothing to
      // collect.
      addresses.insert(addresses.begin(), static_cast<ast::Expression*>(node));
      continue;
    }
    for (auto* child : node->Children()) pending.push_back(child);
  }
  ASSERT_EQ(addresses.size(), 4u);
  std::vector<bool> answers;
  for (auto* address : addresses) answers.push_back(staticAnalysis::addressTakeFeedsReadOnlyPointerParameter(address));
  // Only the read-only pointer parameter admits it: not a writable one, not a number, not beyond
  // the parameter list.
  EXPECT_THAT(answers, ElementsAre(true, false, false, false));
}

}  // namespace
}  // namespace vorn::analyzer
