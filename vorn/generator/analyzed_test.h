// What the expression lowering tests share: a unit parsed from source and run through the
// analyzer's passes up to type coercion, a generator whose symbols are configured, and the
// lowering of one expression or statement of the program's body at a time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "quarvel/intermediate/code.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/generics.h"
#include "vorn/ast/registry.h"
#include "vorn/ast/walk.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/intrinsic.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/symbols.h"
#include "vorn/parser/parser.h"

namespace vorn::generator::testing {

namespace qi = quarvel::intermediate;

inline ostel::platform::TargetPlatform PlatformFor(ostel::platform::StringEncoding encoding) {
  ostel::platform::TargetPlatform platform;
  platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  platform.StringEncoding = encoding;
  return platform;
}

struct Analyzed {
  std::unique_ptr<ast::GlobalRegistry> registry;
  std::unique_ptr<ast::NodeArena> arena = std::make_unique<ast::NodeArena>();
  std::shared_ptr<ostel::errors::ErrorHandler> handler = ostel::errors::NewErrorHandler();
  parser::ParseResult parsed;
  analyzer::DeclarationResolution resolution;
  std::unique_ptr<Generator> made;

  // Codes the analyzer may report on constructs whose typing it does not settle yet (literals and
  // constructors whose shape the test gives them).
  std::vector<int> tolerated;

  // Without configure the symbols are left to the generator's own run (Generate).
  explicit Analyzed(std::string_view text, GeneratorOptions options = {},
                    ostel::platform::StringEncoding encoding = ostel::platform::StringEncoding::Utf32,
                    std::vector<int> tolerate = {}, const std::function<void(Analyzed&)>& prepare = nullptr,
                    const std::function<void(Analyzed&)>& publish = nullptr, bool configure = true)
      : registry(ast::NewGlobalRegistry(nullptr, PlatformFor(encoding))) {
    parsed = parser::ParseSource(text, handler, registry->TypeRegistry(), *arena, 0);
    EXPECT_TRUE(Codes().empty()) << "the fixture does not parse";
    // What the imported libraries publish, given by the test before the analyzer resolves imports.
    if (publish) publish(*this);
    using namespace analyzer;
    auto run = [&](AnalyzerPass pass, bool final) {
      NewAnalyzer(arena.get(), parsed.Root, parsed.TokenHandler.get(), registry.get(), &resolution,
                  ostel::platform::OutputKind::Program, ostel::platform::OutputKind::Program, parsed.Name, parsed.Name,
                  ostel::platform::Optimization::Debug, false, false, final)
          ->PerformSemanticAnalysis(pass);
    };
    for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) run(pass, false);
    for (AnalyzerPass pass : {kImportAttachPass, kResolveDeferredPass, kDeepPass}) run(pass, true);
    tolerated = std::move(tolerate);
    const auto codes = Codes();
    EXPECT_TRUE(std::all_of(codes.begin(), codes.end(),
                            [&](int code) { return std::find(tolerated.begin(), tolerated.end(), code) != tolerated.end(); }))
        << "the fixture does not analyze cleanly: " << CodesText();
    // What the analyzer's later passes leave on the tree, given by the test.
    if (prepare) prepare(*this);
    options.StringEncoding = encoding;
    made = NewGenerator(parsed.Root, parsed.TokenHandler, std::move(options));
    if (!configure) return;
    // The symbol configuration of Generate, without lowering the root block.
    const auto* types = Root()->TypeRegistry();
    G().intermediateCode->Insert("main",
                                 qi::NewSymbol("main", qi::EntryKind::Function, types->EntryPointFunctionType()));
    symbolConfiguration configuration{G().intermediateCode.get(), G().options.BinaryName};
    Error walked = ast::Walk(
        Root(), ast::TraversalOrder::PreOrder, &configuration,
        [](ast::Node* node, const ast::WalkArgument& argument) {
          configureSymbols(node, *argument.As<symbolConfiguration>());
        },
        [](ast::Node* node) { return ast::IsGenericTemplate(node); });
    EXPECT_FALSE(walked);
  }
  generator& G() { return static_cast<generator&>(*made); }
  qi::IntermediateCodeUnit& Code() { return *G().intermediateCode; }
  ast::Block* Root() const { return parsed.Root; }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const auto& d : handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents)) {
      codes.push_back(d->Code());
    }
    return codes;
  }
  std::string CodesText() const {
    std::string text;
    for (const auto& d : handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents)) {
      text += std::to_string(d->Code()) + " " + d->Text() + "\n";
    }
    return text;
  }
  // The n-th statement of the program's body, from 0.
  ast::Statement* Statement(std::size_t n) const {
    auto* body = dynamic_cast<ast::CompoundStatement*>(Root()->Statement());
    return body != nullptr && n < body->Statements().size() ? body->Statements()[n] : nullptr;
  }
  // The value of the n-th statement, an assignment.
  ast::Expression* Value(std::size_t n) const {
    auto* assignment = dynamic_cast<ast::AssignmentStatement*>(Statement(n));
    return assignment != nullptr ? assignment->Expression() : nullptr;
  }
  // Lowers the value of the n-th assignment and pops its temporary.
  const qi::Address* Lower(std::size_t n) {
    Value(n)->Accept(G());
    return G().loadExpressionResult();
  }
  ast::Declaration* Find(const std::string& name, ast::Block* in = nullptr) const {
    return (in != nullptr ? in : Root())->DeclarationScope()->LookupDeclarationByNameCurrent(name);
  }
  // The body block of a function declared in the root block.
  ast::Block* Body(const std::string& name) const {
    auto* function = dynamic_cast<ast::FunctionDeclaration*>(Find(name));
    return function != nullptr ? function->Block() : nullptr;
  }
  const ostel::typesystem::TypeDescriptor* Type(const std::string& name) const {
    ast::Declaration* declaration = Find(name);
    return declaration != nullptr ? declaration->DataType() : nullptr;
  }
  std::vector<qi::Instruction*> Stream() const {
    std::vector<qi::Instruction*> stream;
    made->GetIntermediateCodeUnit()->ForEachInstruction([&](qi::Instruction* i) { stream.push_back(i); });
    return stream;
  }
  std::vector<std::string> Operations() const {
    std::vector<std::string> names;
    for (auto* i : Stream()) names.push_back(qi::String(i->Quadruple.Operation));
    return names;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (auto* i : Stream()) lines.push_back(qi::FormatQuarvelInstruction(i));
    return lines;
  }
  // Every instruction has an admitted operand shape and the stack is empty.
  void ExpectContract() {
    for (auto* i : Stream()) {
      EXPECT_FALSE(i->Quadruple.ValidateAddressesContract().Err()) << qi::FormatQuarvelInstruction(i);
    }
    EXPECT_EQ(G().expressionDepth(), 0u);
  }
};

// The options of a program named "p", for the lowerings that depend on what is being built.
inline GeneratorOptions ProgramOptions() {
  GeneratorOptions options;
  options.CompilationKind = ostel::platform::OutputKind::Program;
  options.BinaryKind = ostel::platform::OutputKind::Program;
  options.BinaryName = "p";
  return options;
}

// A unit analyzed and configured as the program "p"; the marks the analyzer does not leave yet
// are set by each test.
struct AnalyzedProgram : Analyzed {
  explicit AnalyzedProgram(std::string_view text, std::vector<int> tolerate = {})
      : Analyzed(text, ProgramOptions(), ostel::platform::StringEncoding::Utf32, std::move(tolerate)) {}
};

// Publishes each (name, intrinsic kind name) of the list as a view of the library, the way the
// standard library's contract makes them. Called before the analyzer resolves imports.
inline void PublishIntrinsicViews(Analyzed& a, const char* library,
                                  const std::vector<std::pair<const char*, const char*>>& intrinsics) {
  auto* types = a.registry->TypeRegistry();
  ASSERT_EQ(a.registry->RegisterNamespace(library), nullptr);
  for (const auto& [name, kindName] : intrinsics) {
    auto [kind, found] = ostel::typesystem::IntrinsicKindByName(kindName);
    ASSERT_TRUE(found) << kindName;
    const auto* type = ostel::typesystem::NewIntrinsicFunctionTypeDescriptor(
        types->Arena(), kind, ostel::typesystem::DataTypeOrigin::BuiltIn, types->Abi());
    auto* signature = ast::newSignatureDeclaration(*a.arena, name, {}, "", 0);
    signature->SetProvenance(library);
    signature->SetSymbol(ast::NewSymbol(name, ast::EntryKind::Signature, type, ostel::errors::Component::Ast));
    ASSERT_EQ(a.registry->PublishDeclarationAsView(library, signature), nullptr);
  }
}

// A unit analyzed from source and generated whole; err is what Generate answered.
struct AnalyzedGenerated : Analyzed {
  Error err;
  explicit AnalyzedGenerated(std::string_view text, GeneratorOptions options = ProgramOptions(),
                             const std::function<void(Analyzed&)>& prepare = nullptr, std::vector<int> tolerate = {},
                             const std::function<void(Analyzed&)>& publish = nullptr)
      : Analyzed(text, std::move(options), ostel::platform::StringEncoding::Utf32, std::move(tolerate), prepare,
                 publish, false) {
    err = made->Generate();
  }
  // The routine whose prologue names the entry, up to its epilogue, one listed line each.
  std::vector<std::string> Routine(const std::string& entry) const {
    std::vector<std::string> lines;
    bool inside = false;
    for (auto* i : Stream()) {
      if (i->Quadruple.Operation == qi::Operation::Prologue) inside = *i->Quadruple.Arg1->Value.Text() == entry;
      if (!inside) continue;
      lines.push_back(qi::FormatQuarvelInstruction(i));
      if (i->Quadruple.Operation == qi::Operation::Epilogue) break;
    }
    return lines;
  }
};

// The routine of the prologue's entry as instructions.
inline std::vector<const qi::Instruction*> RoutineOf(const AnalyzedGenerated& g, const std::string& entry) {
  std::vector<const qi::Instruction*> found;
  bool inside = false;
  for (auto* i : g.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::Prologue) inside = *i->Quadruple.Arg1->Value.Text() == entry;
    if (!inside) continue;
    found.push_back(i);
    if (i->Quadruple.Operation == qi::Operation::Epilogue) break;
  }
  return found;
}

inline std::int64_t RuntimeNumber(const qi::Instruction* i) { return *i->Quadruple.Arg1->Value.Integer(); }

// The routine's first call of the runtime function, or its end.
inline std::vector<const qi::Instruction*>::const_iterator RuntimeCallOf(const std::vector<const qi::Instruction*>& body,
                                                           std::int64_t number) {
  return std::find_if(body.begin(), body.end(), [&](const qi::Instruction* i) {
    return i->Quadruple.Operation == qi::Operation::CallRuntime && RuntimeNumber(i) == number;
  });
}

// The routine's runtime calls by number, in order.
inline std::vector<std::int64_t> RuntimeCalls(const AnalyzedGenerated& g, const std::string& entry) {
  std::vector<std::int64_t> numbers;
  for (const auto* i : RoutineOf(g, entry)) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) numbers.push_back(RuntimeNumber(i));
  }
  return numbers;
}

// The routine as operation names, a runtime call with its number, jumps and targets with their
// labels; the argument instructions of the calls are left out.
inline std::vector<std::string> ShapeOf(const AnalyzedGenerated& g, const std::string& entry) {
  std::vector<std::string> shape;
  for (const auto* i : RoutineOf(g, entry)) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::Argument) continue;
    std::string text = qi::String(q.Operation);
    if (q.Operation == qi::Operation::CallRuntime) text += " " + std::to_string(RuntimeNumber(i));
    if (q.Operation == qi::Operation::Jump || q.Operation == qi::Operation::JumpEqual ||
        q.Operation == qi::Operation::BranchTarget) {
      text += " " + *q.Result->Value.Text();
    }
    shape.push_back(text);
  }
  return shape;
}

// The shape from the first position holding the text on, n entries.
inline std::vector<std::string> ShapeFrom(const std::vector<std::string>& shape, const std::string& first, std::size_t n) {
  auto at = std::find(shape.begin(), shape.end(), first);
  if (at == shape.end()) return {};
  return {at, at + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, static_cast<std::size_t>(shape.end() - at)))};
}

// What the body stores into the packed argument record of that name, by word index: the stored
// value's operation, with a literal's integer or a cast's source type.
inline std::map<std::int64_t, std::string> PackedWords(const std::vector<const qi::Instruction*>& body,
                                                       const std::string& record) {
  std::map<std::int64_t, const qi::Instruction*> made;  // any temporary's defining instruction
  for (const auto* i : body) {
    if (i->Quadruple.Result != nullptr && i->Quadruple.Result->Variant == qi::Variant::Temporary) {
      made[i->Quadruple.Result->TemporaryNumber] = i;
    }
  }
  std::map<std::int64_t, std::string> words;
  for (const auto* i : body) {
    if (i->Quadruple.Operation != qi::Operation::StoreArrayElement || i->Quadruple.Result->Name != record) continue;
    const qi::Instruction* index = made[i->Quadruple.Arg2->TemporaryNumber];
    const qi::Instruction* value = made[i->Quadruple.Arg1->TemporaryNumber];
    if (index == nullptr || value == nullptr) {
      ADD_FAILURE() << "a word store of " << record << " without its index or value";
      continue;
    }
    std::string text = qi::String(value->Quadruple.Operation);
    if (value->Quadruple.Operation == qi::Operation::CopyLiteral) {
      text += " " + std::to_string(*value->Quadruple.Arg1->Value.Integer());
    } else if (value->Quadruple.Operation == qi::Operation::Cast) {
      text += " " + value->Quadruple.Arg1->DataType->String();
    }
    words[*index->Quadruple.Arg1->Value.Integer()] = text;
  }
  return words;
}

// The nodes of the kind below the root, in tree order.
template <class T>
std::vector<T*> NodesOf(ast::Node* root) {
  std::vector<T*> found;
  (void)ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    if (auto* typed = dynamic_cast<T*>(node)) found.push_back(typed);
  });
  return found;
}

// A program of the declarations and the statements of its body.
inline std::string ProgramOf(const char* declarations, const std::string& body) {
  return std::string(declarations) + "begin\n" + body + "\nend.\n";
}

// The value of an integer operand.
inline std::int64_t IntegerOf(const qi::Address* address) { return *address->Value.Integer(); }

// The operation names of the stream from the position on.
inline std::vector<std::string> OperationsFrom(const Analyzed& a, std::size_t from) {
  auto ops = a.Operations();
  return {ops.begin() + static_cast<std::ptrdiff_t>(from), ops.end()};
}

// The last instruction of the operation, or none.
inline const qi::Instruction* Last(const Analyzed& a, qi::Operation operation) {
  const qi::Instruction* found = nullptr;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == operation) found = i;
  }
  return found;
}

// The code of the internal error the call raises, 0 when it raises none.
inline int InternalErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    for (int code = 11001; code <= 11045; ++code) {
      if (ostel::errors::HasFailure(panic.Diagnostic(), {static_cast<ostel::errors::Failure>(code)})) return code;
    }
    return -1;
  }
  return 0;
}

}  // namespace vorn::generator::testing
