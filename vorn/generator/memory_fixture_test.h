// What the memory lowering tests share: a unit parsed from source and analyzed, so its records,
// arrays and subranges have their real descriptors, and a generator whose symbols are configured
// without lowering any routine; the marks the analyzer does not leave yet are set by each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "quarvel/intermediate/code.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/registry.h"
#include "vorn/ast/walk.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/symbols.h"
#include "vorn/parser/parser.h"

namespace vorn::generator::testing::memory {

namespace qi = quarvel::intermediate;

// One analyzed program with a generator over it. The constructor runs the front end; a test then
// calls lowering methods through G() and reads what they emitted. Members are destroyed in reverse
// order, so the generator goes before the tree, the arena and the registry it was built over.
struct Analyzed {
  std::unique_ptr<ast::GlobalRegistry> registry;
  std::unique_ptr<ast::NodeArena> arena = std::make_unique<ast::NodeArena>();
  std::shared_ptr<ostel::errors::ErrorHandler> handler = ostel::errors::NewErrorHandler();
  parser::ParseResult parsed;
  analyzer::DeclarationResolution resolution;
  std::unique_ptr<Generator> made;

  explicit Analyzed(std::string_view text) : registry(ast::NewGlobalRegistry(nullptr, platform())) {
    parsed = parser::ParseSource(text, handler, registry->TypeRegistry(), *arena, 0);
    // Only an expectation, since a constructor cannot use the fatal assertions, which return;
    // later steps still run after a failure, so the first message reported is the one to read.
    EXPECT_EQ(CodesText(), "") << "the fixture does not parse";
    using namespace analyzer;
    // Builds a fresh analyzer for one pass; what a pass finds reaches the next through the tree,
    // the registry and the shared resolution.
    auto run = [&](AnalyzerPass pass, bool final) {
      NewAnalyzer(arena.get(), parsed.Root, parsed.TokenHandler.get(), registry.get(), &resolution,
                  ostel::platform::OutputKind::Program, ostel::platform::OutputKind::Program, parsed.Name, parsed.Name,
                  ostel::platform::Optimization::Debug, false, false, final)
          ->PerformSemanticAnalysis(pass);
    };
    // Two rounds: the import and deferred passes run again with the final flag set, and the deep
    // pass runs only in that second round.
    for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) run(pass, false);
    for (AnalyzerPass pass : {kImportAttachPass, kResolveDeferredPass, kDeepPass}) run(pass, true);
    EXPECT_EQ(CodesText(), "") << "the fixture does not analyze cleanly";
    GeneratorOptions options;
    options.CompilationKind = ostel::platform::OutputKind::Program;
    options.BinaryKind = ostel::platform::OutputKind::Program;
    options.BinaryName = "p";
    made = NewGenerator(parsed.Root, parsed.TokenHandler, std::move(options));
    const auto* types = Root()->TypeRegistry();
    G().intermediateCode->Insert("main",
                                 qi::NewSymbol("main", qi::EntryKind::Function, types->EntryPointFunctionType()));
    symbolConfiguration configuration{G().intermediateCode.get(), G().options.BinaryName};
    // The walk gets the configuration by address, so that local must outlive the call.
    Error walked = ast::Walk(
        Root(), ast::TraversalOrder::PreOrder, &configuration,
        [](ast::Node* node, const ast::WalkArgument& argument) {
          configureSymbols(node, *argument.As<symbolConfiguration>());
        },
        [](ast::Node* node) { return ast::IsGenericTemplate(node); });
    EXPECT_FALSE(walked);
  }

  // Static because the constructor's initializer list calls it before the other members exist. The
  // fixed target keeps sizes and layouts the same on every host.
  static ostel::platform::TargetPlatform platform() {
    ostel::platform::TargetPlatform target;
    target.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
    target.StringEncoding = ostel::platform::StringEncoding::Utf32;
    return target;
  }
  // An unchecked downcast to the concrete class, whose lowering methods and state the tests reach
  // into.
  generator& G() { return static_cast<generator&>(*made); }
  qi::IntermediateCodeUnit& Code() { return *G().intermediateCode; }
  ast::Block* Root() const { return parsed.Root; }
  // Takes in every severity, so even a warning makes the comparison with an empty string fail, and
  // the failure prints its code and text.
  std::string CodesText() const {
    std::string text;
    for (const auto& d : handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents)) {
      text += std::to_string(d->Code()) + " " + d->Text() + "\n";
    }
    return text;
  }
  // A null block means the root, so a null result of Body() passed in here searches the root scope
  // instead.
  ast::Declaration* Find(const std::string& name, ast::Block* in = nullptr) const {
    return (in != nullptr ? in : Root())->DeclarationScope()->LookupDeclarationByNameCurrent(name);
  }
  // The body block of a function declared in the root block.
  ast::Block* Body(const std::string& name) const {
    // Null both for an unknown name and for a declaration that is not a function.
    auto* function = dynamic_cast<ast::FunctionDeclaration*>(Find(name));
    return function != nullptr ? function->Block() : nullptr;
  }
  const ostel::typesystem::TypeDescriptor* Type(const std::string& name) const {
    ast::Declaration* declaration = Find(name);
    return declaration != nullptr ? declaration->DataType() : nullptr;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    Code().ForEachInstruction([&](qi::Instruction* i) { lines.push_back(qi::FormatQuarvelInstruction(i)); });
    return lines;
  }
  std::vector<std::string> Operations() {
    std::vector<std::string> names;
    Code().ForEachInstruction([&](qi::Instruction* i) { names.push_back(qi::String(i->Quadruple.Operation)); });
    return names;
  }
  // A snapshot: instructions emitted later are not in it, and the pointers still belong to the
  // code unit.
  std::vector<const qi::Instruction*> Instructions() {
    std::vector<const qi::Instruction*> stream;
    Code().ForEachInstruction([&](qi::Instruction* i) { stream.push_back(i); });
    return stream;
  }
  // Also requires an empty expression stack, so a test that lowers an expression has to take its
  // result before calling this.
  void ExpectContract() {
    Code().ForEachInstruction([&](qi::Instruction* i) {
      EXPECT_FALSE(i->Quadruple.ValidateAddressesContract().Err()) << qi::FormatQuarvelInstruction(i);
    });
    EXPECT_EQ(G().expressionDepth(), 0u);
  }
};

// The nodes of the kind below the root, in tree order.
template <class T>
std::vector<T*> nodesOf(ast::Node* root) {
  std::vector<T*> found;
  (void)ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    // The cast also matches classes derived from T.
    if (auto* typed = dynamic_cast<T*>(node)) found.push_back(typed);
  });
  return found;
}

// Throws when the operand holds something other than an int64, so a wrong operand kind cannot pass
// as a number.
inline std::int64_t integer(const qi::Address* address) { return std::get<std::int64_t>(address->Value.data); }

}  // namespace vorn::generator::testing::memory
