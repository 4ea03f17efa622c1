// What the analyzer's tests share: a unit parsed from source text with a global registry, an
// analyzer over it, and the codes of what it reported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/support/error.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/intrinsic.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/walk.h"
#include "vorn/parser/parser.h"

namespace vorn::analyzer::testing {

inline ostel::platform::TargetPlatform Platform() {
  ostel::platform::TargetPlatform platform;
  platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  platform.StringEncoding = ostel::platform::StringEncoding::Utf32;
  return platform;
}

struct Unit {
  std::unique_ptr<ast::GlobalRegistry> registry = ast::NewGlobalRegistry(nullptr, Platform());
  std::unique_ptr<ast::NodeArena> arena = std::make_unique<ast::NodeArena>();
  std::shared_ptr<ostel::errors::ErrorHandler> handler = ostel::errors::NewErrorHandler();
  parser::ParseResult parsed;
  DeclarationResolution resolution;
  ostel::platform::Optimization optimization = ostel::platform::Optimization::Debug;
  bool remarks = false;
  bool fixedArena = false;

  ast::Block* Root() const { return parsed.Root; }
  ostel::token::TokenHandler* Handler() const { return parsed.TokenHandler.get(); }
  ostel::platform::OutputKind Kind() const {
    return parsed.Kind == parser::UnitKind::Library ? ostel::platform::OutputKind::Library
                                                    : ostel::platform::OutputKind::Program;
  }

  // A fresh analyzer over the unit, as the driver makes one per pass.
  std::unique_ptr<semanticAnalyzer> Analyzer(bool importAttachFinal = true) {
    auto made = NewAnalyzer(arena.get(), Root(), Handler(), registry.get(), &resolution, Kind(), Kind(),
                            parsed.Name, parsed.Name, optimization, remarks, fixedArena, importAttachFinal);
    return std::unique_ptr<semanticAnalyzer>(static_cast<semanticAnalyzer*>(made.release()));
  }
  void Run(AnalyzerPass pass, bool importAttachFinal = true) { Analyzer(importAttachFinal)->PerformSemanticAnalysis(pass); }
  // Passes 1 to 4 as the driver runs them for a unit without imports, and the warning pass 8 when
  // asked: the checks of the other passes are tested without the unused-declaration warnings.
  void RunAll(bool warnPass = false) {
    for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) Run(pass, false);
    for (AnalyzerPass pass : {kImportAttachPass, kResolveDeferredPass, kDeepPass}) Run(pass, true);
    if (warnPass) Run(kWarnPass, true);
  }
  // An analysis state over the unit in the pass, as a call makes one.
  staticAnalysis Analysis(AnalyzerPass pass, bool importAttachFinal = true) {
    staticAnalysis analysis;
    analysis.currentAnalyzerPass = pass;
    analysis.abstractSyntax = Root();
    analysis.tokenHandler = Handler();
    analysis.globalRegistry = registry.get();
    analysis.declarationResolution = &resolution;
    analysis.outputBinaryKind = Kind();
    analysis.outputCompilationKind = Kind();
    analysis.outputBinaryName = parsed.Name;
    analysis.outputCompilationName = parsed.Name;
    analysis.optimization = optimization;
    analysis.remarks = remarks;
    analysis.fixedArena = fixedArena;
    analysis.importAttachFinal = importAttachFinal;
    analysis.arena = arena.get();
    if (Handler() != nullptr) Handler()->ReplaceComponent(ostel::errors::Component::Analyzer, Failures());
    return analysis;
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& d : handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents)) {
      codes.push_back(d->Code());
    }
    return codes;
  }
  // The last declaration of that name in the block (the root block when none is given).
  ast::Declaration* Find(const std::string& name, ast::Block* in = nullptr) const {
    ast::Declaration* found = nullptr;
    for (auto* d : (in ? in : Root())->DeclarationScope()->Declarations()) {
      if (d->IdentifierName() == name) found = d;
    }
    return found;
  }
};

inline Unit Parse(std::string_view text) {
  Unit unit;
  unit.parsed = parser::ParseSource(text, unit.handler, unit.registry->TypeRegistry(), *unit.arena, 0);
  return unit;
}

// The codes a source reports through passes 1 to 4; the source must parse cleanly.
inline std::vector<int> CodesOf(const std::string& source) {
  Unit unit = Parse(source);
  EXPECT_TRUE(unit.Codes().empty()) << "the fixture does not parse: " << source;
  unit.RunAll();
  return unit.Codes();
}

// The values of the program body's assignments, in source order.
inline std::vector<ast::Expression*> AssignedValues(ast::Block* root) {
  std::vector<ast::Expression*> values;
  (void)ast::Walk(root->Statement(), ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    if (node->Kind() == ast::NodeKind::AssignmentStatement) {
      values.push_back(static_cast<ast::AssignmentStatement*>(node)->Expression());
    }
  });
  return values;
}

// The code of the internal error the call raises, or 0 when it raises none.
inline int InternalErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    auto* component = dynamic_cast<const ostel::errors::ComponentError*>(panic.Diagnostic().get());
    return component != nullptr ? static_cast<int>(component->Code()) : -1;
  }
  return 0;
}

// Publishes the intrinsics of the names into "std" as the library contracts declare them: by name
// and kind, without parameters.
inline void PublishIntrinsics(Unit& unit, const std::vector<std::pair<std::string, std::string>>& intrinsics) {
  ASSERT_EQ(unit.registry->RegisterNamespace("std"), nullptr);
  auto* types = unit.registry->TypeRegistry();
  for (const auto& [name, kindName] : intrinsics) {
    auto [kind, found] = ostel::typesystem::IntrinsicKindByName(kindName);
    ASSERT_TRUE(found) << kindName;
    const auto* type = ostel::typesystem::NewIntrinsicFunctionTypeDescriptor(
        types->Arena(), kind, ostel::typesystem::DataTypeOrigin::BuiltIn, types->Abi());
    auto* signature = ast::newSignatureDeclaration(*unit.arena, name, {}, "", 0);
    signature->SetProvenance("std");
    signature->SetSymbol(ast::NewSymbol(name, ast::EntryKind::Signature, type, ostel::errors::Component::Ast));
    ASSERT_EQ(unit.registry->PublishDeclarationAsView("std", signature), nullptr);
  }
}

// An imported procedure of the contract facts the whole-unit steps read.
struct importedProcedure {
  std::string name;
  bool crossesCBoundary = false;
  bool touchesShared = false;
};

// Publishes the procedures into the namespace, each taking the parameters given (which must
// outlive the unit's analysis).
inline void PublishImportedProcedures(Unit& unit, const std::string& space,
                                      const ostel::typesystem::FunctionParameters& parameters,
                                      const std::vector<importedProcedure>& procedures) {
  namespace ts = ostel::typesystem;
  ASSERT_EQ(unit.registry->RegisterNamespace(space), nullptr);
  auto* types = unit.registry->TypeRegistry();
  for (const auto& procedure : procedures) {
    const auto* type = ts::NewImportedFunctionTypeDescriptor(
        types->Arena(), parameters, nullptr, false, ts::DataTypeOrigin::Vorn, types->Abi(), false, false, nullptr,
        ts::ErrorTest::None, 0, procedure.crossesCBoundary, false, procedure.touchesShared, false, false);
    auto* signature = ast::newSignatureDeclaration(*unit.arena, procedure.name, {}, "", 0);
    signature->SetProvenance(space);
    signature->SetSymbol(ast::NewSymbol(procedure.name, ast::EntryKind::Signature, type, ostel::errors::Component::Ast));
    ASSERT_EQ(unit.registry->PublishDeclarationAsView(space, signature), nullptr);
  }
}

}  // namespace vorn::analyzer::testing
