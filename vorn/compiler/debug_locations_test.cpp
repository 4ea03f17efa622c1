/*
 * Checks the syntax facts, the frame budget findings, the registry updates and the collection
 * phase on one small parsed program. The fixture parses the source and gives its declarations
 * symbols by hand, so no analyzer runs, and placements are built by hand as well. Names tie the
 * pieces together: a placement stored under "u.P" is found only because the fixture gave P that
 * flat name. The last test leaves placement aside and drives the collection phase with template
 * supplements.
 */
#include "vorn/compiler/debug_locations.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ostel/errors/handler.h"
#include "ostel/typesystem/function.h"
#include "quarvel/intermediate/symbol.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/registry.h"
#include "vorn/collector/collector.h"
#include "vorn/compiler/phases.h"
#include "vorn/parser/parser.h"

namespace vorn::compiler {
namespace {

namespace pl = holvet::placement;
namespace ts = ostel::typesystem;
using ostel::platform::OutputKind;

// Three routines (the main block, P and T), two parameters and three variables. The empty block
// inside P binds to P again, so it exercises the rule that a routine is listed once.
constexpr char kSource[] = R"(program u;
var n : int64;
var m : int64;
procedure P(a : int64);
var v : int64;
begin
  if true then begin end
end;
procedure T(b : int64);
begin
end;
begin
end.
)";

// The parsed program with the symbols the analyzer would give: flat names "u.P", "u.P.a", …;
// T is a task.
struct Program {
  std::unique_ptr<ast::GlobalRegistry> globals;
  // Declared before the parse result, so it is destroyed after it; the parser is given this arena
  // to work in.
  std::unique_ptr<ast::NodeArena> arena = std::make_unique<ast::NodeArena>();
  parser::ParseResult parsed;

  Program() {
    ostel::platform::TargetPlatform platform;
    platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
    platform.StringEncoding = ostel::platform::StringEncoding::Utf8;
    globals = ast::NewGlobalRegistry(nullptr, platform);
    parsed = parser::ParseSource(kSource, ostel::errors::NewErrorHandler(), types(), *arena, 0);
    name(parsed.Root, "u");
  }
  const ts::TypeRegistry* types() const { return globals->TypeRegistry(); }
  // Recurses with the owner's flat name as prefix: "u" gives "u.P", whose block then gives "u.P.a"
  // and "u.P.v". Only function bodies are entered, so a declaration in a plain inner block would
  // get no symbol; the source has none.
  void name(ast::Block* block, const std::string& owner) {
    const ts::TypeDescriptor* i64 = types()->BuiltInDataType("int64");
    for (ast::Declaration* d : block->DeclarationScope()->Declarations()) {
      ast::AbstractSyntax content;
      content.FlatName = owner + "." + d->IdentifierName();
      const ts::TypeDescriptor* type = i64;
      auto kind = ostel::symbols::EntryKind::Variable;
      if (d->Kind() == ast::NodeKind::FunctionDeclaration) {
        kind = ostel::symbols::EntryKind::Procedure;
        ts::FunctionParameters parameters{ts::NewFunctionParameter(types()->Arena(), i64, {})};
        // The task type is what makes T's parameter count as living in the frame; P gets a plain
        // function type, so its parameter is looked up on the callee side.
        type = d->IdentifierName() == "T"
                   ? ts::NewTaskTypeDescriptor(types()->Arena(), parameters, nullptr, ts::DataTypeOrigin::Vorn,
                                               types()->Abi())
                   : ts::NewFunctionTypeDescriptor(types()->Arena(), parameters, nullptr, false,
                                                   ts::DataTypeOrigin::Vorn, types()->Abi());
      } else if (d->Kind() != ast::NodeKind::ParameterDeclaration && d->Kind() != ast::NodeKind::VariableDeclaration) {
        continue;
      }
      d->SetSymbol(ast::NewSymbol(d->IdentifierName(), kind, type, ostel::errors::Component::Analyzer, content));
      if (d->Kind() == ast::NodeKind::FunctionDeclaration) {
        auto* f = static_cast<ast::FunctionDeclaration*>(d);
        if (f->Block()) name(f->Block(), content.FlatName);
      }
    }
  }
};

// Adds an otherwise empty placement with the given frame size. The reference stays valid after the
// move, because moving the unique_ptr leaves the object where it is, and callers go on filling it
// in. A second call with the same name would replace the object and leave the first reference
// dangling.
pl::FunctionPlacement& Place(pl::Result& result, const std::string& name, std::int64_t frame) {
  auto placed = std::make_unique<pl::FunctionPlacement>();
  placed->functionID = name;
  placed->activationRecord.activationRecordStart = frame;
  auto& ref = *placed;
  result.functions[name] = std::move(placed);
  return ref;
}

TEST(FrameBudgets, LimitsAndDefaults) {
  Program program;
  ASSERT_NE(program.parsed.Root, nullptr);
  struct Case {
    std::int64_t frame, budget, stack;
    bool finding, aboveCeiling;
    std::int64_t limit;
  };
  // Columns are frame, budget and stack size, then the expected finding, ceiling flag and limit.
  // The rows pin the edges: a frame equal to the budget passes, one equal to the ceiling does not.
  // With budget 100000 and stack 65536, a frame of 70000 is reported against the ceiling although
  // it is within the budget. Zero and negative limits fall back to the defaults.
  const Case cases[] = {
      {1048576, 0, 0, false, false, 0},       {1048577, 0, 0, true, false, 1048576},
      {8388608, 0, 0, true, true, 8388608},   {8388607, 0, 0, true, false, 1048576},
      {70000, 0, 65536, true, true, 65536},   {60000, 0, 65536, false, false, 0},
      {5000, 4096, 0, true, false, 4096},     {70000, 100000, 65536, true, true, 65536},
      {70000, 100000, 80000, false, false, 0}, {10, -5, -1, false, false, 0},
  };
  const syntaxFacts facts = takeSyntaxFacts(program.parsed.Root);
  for (const Case& c : cases) {
    pl::Result result;
    // Only main is placed, so P and T give nothing and at most one finding is possible.
    Place(result, "main", c.frame);
    auto findings = collectFrameBudgetFindings(facts, result, c.budget, c.stack);
    ASSERT_EQ(findings.size(), c.finding ? 1u : 0u) << c.frame << " " << c.budget << " " << c.stack;
    if (!c.finding) continue;
    EXPECT_EQ(findings[0].FunctionName, "main");
    EXPECT_EQ(findings[0].FrameBytes, c.frame);
    EXPECT_EQ(findings[0].LimitBytes, c.limit);
    EXPECT_EQ(findings[0].AboveCeiling, c.aboveCeiling);
    EXPECT_EQ(findings[0].TokenStreamIndex, program.parsed.Root->Index());
  }
}

TEST(FrameBudgets, OneFindingPerPlacedFunction) {
  Program program;
  pl::Result result;
  // P has inner blocks; T is not placed at all.
  Place(result, "u.P", 2000000);
  const syntaxFacts facts = takeSyntaxFacts(program.parsed.Root);
  auto findings = collectFrameBudgetFindings(facts, result, 0, 0);
  // 2000000 lies between the default budget 1048576 and the default ceiling 8388608, so it is a
  // budget finding. The main block and T have no placement and are passed over.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].FunctionName, "P");
  EXPECT_FALSE(findings[0].AboveCeiling);
  EXPECT_TRUE(collectFrameBudgetFindings(facts, pl::Result(), 0, 0).empty());
}

// The facts taken in the walk that fills the registry are those of a walk of their own, whatever
// the registry makes of the unit's blocks: a library registers no main block, but its facts hold it.
TEST(SyntaxFacts, TakenWhileCollectingAsByTheirOwnWalk) {
  Program program;
  auto code = quarvel::intermediate::NewIntermediateCodeUnit();
  const syntaxFacts own = takeSyntaxFacts(program.parsed.Root);
  // These are main, P and T; P's inner block adds none. The fixed count keeps the comparison below
  // from passing on two empty lists.
  ASSERT_EQ(own.Routines.size(), 3u);
  ASSERT_FALSE(own.Declarations.empty());
  // Each pair is the compilation kind and the binary kind; they may differ, as for an object
  // compiled for a program.
  const std::pair<OutputKind, OutputKind> kinds[] = {{OutputKind::Program, OutputKind::Program},
                                                     {OutputKind::Library, OutputKind::Library},
                                                     {OutputKind::Object, OutputKind::Program}};
  for (const auto& [compilation, binary] : kinds) {
    auto registry = holvet::debugging::NewDebugInformation(nullptr, "u.vorn", "/", "vorn", "string", false);
    syntaxFacts taken;
    ASSERT_EQ(collectDebugInformationTakingSyntaxFacts(*registry, program.parsed.Root, *code, compilation, binary,
                                                       false, taken),
              nullptr);
    ASSERT_EQ(taken.Routines.size(), own.Routines.size());
    for (std::size_t i = 0; i < own.Routines.size(); ++i) {
      EXPECT_EQ(taken.Routines[i].FunctionName, own.Routines[i].FunctionName);
      EXPECT_EQ(taken.Routines[i].Key, own.Routines[i].Key);
      EXPECT_EQ(taken.Routines[i].TokenStreamIndex, own.Routines[i].TokenStreamIndex);
    }
    ASSERT_EQ(taken.Declarations.size(), own.Declarations.size());
    for (std::size_t i = 0; i < own.Declarations.size(); ++i) {
      EXPECT_EQ(taken.Declarations[i].Name, own.Declarations[i].Name);
      // The home depends on the order of calls during the walk, since a parameter gets it from the
      // block last announced; a collector that announced blocks late would show up here.
      EXPECT_EQ(taken.Declarations[i].Home, own.Declarations[i].Home) << own.Declarations[i].Name;
    }
    // The names handed on to the facts are still the registry's.
    EXPECT_EQ(registry->Table().Parameters.size(), 2u);
    for (const auto& p : registry->Table().Parameters) EXPECT_FALSE(p->ParameterName.empty());
    for (const auto& v : registry->Table().Variables) EXPECT_FALSE(v->VariableName.empty());
  }
}

TEST(DebugLocations, PlacedHomesReachTheRegistry) {
  Program program;
  auto code = quarvel::intermediate::NewIntermediateCodeUnit();
  auto registry = holvet::debugging::NewDebugInformation(nullptr, "u.vorn", "/", "vorn", "string", false);
  ASSERT_EQ(collector::collectDebugInformationFromAbstractSyntax(*registry, program.parsed.Root, *code,
                                                                 OutputKind::Program, OutputKind::Program, false),
            nullptr);

  pl::Result result;
  pl::FunctionPlacement& main = Place(result, "main", 0);
  // u.n takes the absolute branch. The static home of u.m has no branch, so its entry must stay as
  // collected.
  main.variableLocation["u.n"].Absolute = pl::AbsoluteSlot{0x1000};
  main.variableLocation["u.m"].Static = pl::StaticSlot{"u.m"};
  pl::FunctionPlacement& p = Place(result, "u.P", 0);
  // Caller and callee sides differ, so a register home in the registry would show that the wrong
  // side was read.
  p.parameterCallerLocation["u.P.a"].Register = pl::RegisterSlot{"rdi"};
  p.parameterCalleeLocation["u.P.a"].Stack = pl::StackSlot{-8, "rbp"};
  p.variableLocation["u.P.v"].Register = pl::RegisterSlot{"rbx"};
  pl::FunctionPlacement& t = Place(result, "u.T", 0);
  t.parameterCallerLocation["u.T.b"].Register = pl::RegisterSlot{"rdi"};
  // Both parameter sides say rdi and only the frame variable says rbp, so the expected rbp with
  // -16 proves which lookup a task's parameter goes through.
  t.parameterCalleeLocation["u.T.b"].Register = pl::RegisterSlot{"rdi"};
  t.variableLocation["u.T.b"].Stack = pl::StackSlot{-16, "rbp"};
  for (auto& [name, placed] : result.functions) result.RecordOwner(*placed);

  const syntaxFacts facts = takeSyntaxFacts(program.parsed.Root);
  finalizeDebugLocations(facts, result, *registry);
  const auto& table = registry->Table();
  // Returns by reference, so a miss records a failure and hands back a static default object; the
  // expectations after it can still run.
  auto variable = [&](const std::string& name) -> const holvet::debugging::VariableDescription& {
    for (const auto& v : table.Variables) {
      if (v->VariableName == name) return *v;
    }
    ADD_FAILURE() << name;
    static holvet::debugging::VariableDescription none;
    return none;
  };
  auto parameter = [&](const std::string& name) -> const holvet::debugging::ParameterDescription& {
    for (const auto& v : table.Parameters) {
      if (v->ParameterName == name) return *v;
    }
    ADD_FAILURE() << name;
    static holvet::debugging::ParameterDescription none;
    return none;
  };
  EXPECT_TRUE(variable("u.n").Absolute);
  EXPECT_EQ(variable("u.n").AbsoluteAddress, 0x1000u);
  EXPECT_FALSE(variable("u.m").Absolute);
  EXPECT_EQ(variable("u.m").Register, "");
  EXPECT_TRUE(variable("u.P.v").InRegister);
  EXPECT_EQ(variable("u.P.v").Register, "rbx");
  // A procedure's parameter from its callee side, a task's from its frame variable.
  EXPECT_EQ(parameter("u.P.a").Register, "rbp");
  EXPECT_EQ(parameter("u.P.a").Offset, -8);
  EXPECT_FALSE(parameter("u.P.a").InRegister);
  EXPECT_EQ(parameter("u.T.b").Register, "rbp");
  EXPECT_EQ(parameter("u.T.b").Offset, -16);

  // Names without placement are left as collected.
  auto fresh = holvet::debugging::NewDebugInformation(nullptr, "u.vorn", "/", "vorn", "string", false);
  (void)collector::collectDebugInformationFromAbstractSyntax(*fresh, program.parsed.Root, *code, OutputKind::Program,
                                                             OutputKind::Program, false);
  finalizeDebugLocations(facts, pl::Result(), *fresh);
  for (const auto& v : fresh->Table().Variables) EXPECT_EQ(v->Register, "") << v->VariableName;
}

TEST(Collection, OnlyUsedSupplementsAreNumberedFromTwo) {
  Program program;
  auto* p = static_cast<ast::FunctionDeclaration*>(program.parsed.Root->DeclarationScope()->LookupDeclarationByNameCurrent("P"));
  auto* t = static_cast<ast::FunctionDeclaration*>(program.parsed.Root->DeclarationScope()->LookupDeclarationByNameCurrent("T"));
  ASSERT_NE(p, nullptr);
  ASSERT_NE(t, nullptr);
  // Marks P as coming from supplement 8; nothing in the program refers to supplement 3.
  p->SetSupplementIdentifier(8);
  CompilationUnit unit;
  unit.AbstractSyntax = program.parsed.Root;
  unit.OutputCompilationKind = OutputKind::Program;
  unit.IntermediateCode = quarvel::intermediate::NewIntermediateCodeUnit();
  auto tokens = std::shared_ptr<ostel::token::TokenHandler>(program.parsed.TokenHandler);
  unit.TemplateSupplements = {{3, "three.vorn", tokens}, {8, "eight.vorn", tokens}};
  CollectionRequest request;
  request.SourcePath = "src/u.vorn";
  request.AbsoluteSourcePath = "/work/src/u.vorn";
  request.ProducerName = "vorn 1";
  request.OutputBinaryKind = OutputKind::Program;
  request.Optimization = ostel::platform::Optimization::Debug;
  PhaseSubsystems services;
  ASSERT_EQ(services.CollectUnit(unit, request), nullptr);
  ASSERT_NE(unit.DebugInformation, nullptr);
  const auto& table = unit.DebugInformation->Table();
  // The unit's name is the last part of the source path, and the directory comes from the absolute
  // path.
  EXPECT_EQ(table.CompilationUnit, "u.vorn");
  EXPECT_EQ(table.CompilationDirectory, "/work/src");
  EXPECT_EQ(table.Producer, "vorn 1");
  EXPECT_FALSE(table.Optimized);
  // The debug bit registers the string and bound types.
  EXPECT_NE(table.FindDataType("int64"), nullptr);
  // Of supplements 3 and 8 only the used one is kept, and it is renumbered: 8 becomes 2. P's file
  // identifier follows it below, while the other functions have 0.
  ASSERT_EQ(table.SupplementFiles.size(), 1u);
  EXPECT_EQ(table.SupplementFiles[0].Identifier, 2);
  EXPECT_EQ(table.SupplementFiles[0].Name, "eight.vorn");
  for (const auto& f : table.Functions) {
    EXPECT_EQ(f->FileIdentifier, f->FunctionName == "u.P" ? 2 : 0) << f->FunctionName;
  }

  // Without code the unit gets its registry and nothing in it.
  CompilationUnit empty;
  request.Optimization = {};
  ASSERT_EQ(services.CollectUnit(empty, request), nullptr);
  ASSERT_NE(empty.DebugInformation, nullptr);
  // A value-initialized optimization counts as optimized; it was the Debug setting above that made
  // this false.
  EXPECT_TRUE(empty.DebugInformation->Table().Optimized);
  EXPECT_TRUE(empty.DebugInformation->Table().Functions.empty());
}

}  // namespace
}  // namespace vorn::compiler
