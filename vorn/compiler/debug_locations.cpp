/*
 * Reduces a unit's syntax tree to flat lists of routines and declared names, then joins them by
 * intermediate-code name with the placement results. One listener records the facts, fed either by
 * a walk made here or by the collector while it fills the registry. The two consumers need only
 * the facts and a placement: one compares frame sizes with limits, the other copies placed homes
 * into the registry. Names come from the declarations' symbols, so those must be set before facts
 * are taken.
 */
#include "vorn/compiler/debug_locations.h"

#include <unordered_set>

#include "vorn/ast/ast.h"
#include "vorn/ast/walk.h"
#include "vorn/collector/collector.h"

namespace vorn::compiler {

namespace pl = holvet::placement;
namespace ts = ostel::typesystem;

namespace {

// True for a task or generator, whose parameters are looked up as variables of its frame instead
// of at the callee location. The main block has no function and gives false, as does a data type
// that is no function type.
bool livesInFrame(ast::FunctionDeclaration* function) {
  if (!function) return false;
  const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType());
  return type && (type->IsTask() || type->IsGenerator());
}

// Relies on call order: Block must come before the Declared calls of that block, since a parameter
// takes the home that the latest Block call left behind.
class factsTaker final : public collector::DeclarationListener {
 public:
  void Block(ast::Block* block) override {
    ast::FunctionDeclaration* function = block->Function();
    // The key first: most blocks bind to a routine already listed and need no more.
    std::string key = function ? ast::IntermediateCodeName(function->Symbol()) : std::string("main");
    // The set keeps its own copy, so the key can be moved into the routine below. In a pre-order
    // walk the first block seen gives main its index, which is then the outermost one.
    if (seen_.insert(key).second) {
      facts.Routines.push_back({function ? function->IdentifierName() : std::string("main"), std::move(key),
                                function ? function->Index() : block->Index()});
    }
    // Set for repeated blocks too: an inner block may follow a nested function that had switched
    // the home.
    parameterHome_ = livesInFrame(function) ? syntaxFacts::home::ParameterInFrame : syntaxFacts::home::Parameter;
  }
  void Declared(ast::Declaration* declaration, std::string name) override {
    const bool parameter = declaration->Kind() == ast::NodeKind::ParameterDeclaration;
    facts.Declarations.push_back({std::move(name), parameter ? parameterHome_ : syntaxFacts::home::Variable});
  }

  syntaxFacts facts;

 private:
  // The inner blocks of a function bind to it again; it is listed once.
  std::unordered_set<std::string> seen_;
  // The home of the current block's parameters.
  syntaxFacts::home parameterHome_ = syntaxFacts::home::Parameter;
};

// The facts alone, for a unit whose registry is not filled.
void factsVisitor(ast::Node* node, const ast::WalkArgument& argument) {
  if (node->Kind() != ast::NodeKind::Block) return;
  auto* taker = argument.As<factsTaker>();
  auto* block = static_cast<ast::Block*>(node);
  taker->Block(block);
  ast::DeclarationScope* scope = block->DeclarationScope();
  if (!scope) return;
  for (ast::Declaration* declaration : scope->Declarations()) {
    if (!declaration) continue;
    if (declaration->Kind() == ast::NodeKind::ParameterDeclaration ||
        declaration->Kind() == ast::NodeKind::VariableDeclaration) {
      taker->Declared(declaration, ast::IntermediateCodeName(declaration->Symbol()));
    }
  }
}

}  // namespace

syntaxFacts takeSyntaxFacts(ast::Block* root) {
  factsTaker taker;
  if (root) {
    (void)ast::Walk(root, ast::TraversalOrder::PreOrder, &taker, factsVisitor, collector::SkipBlocklessSubtree);
  }
  return std::move(taker.facts);
}

ostel::support::Error collectDebugInformationTakingSyntaxFacts(holvet::debugging::Registry& registry, ast::Block* root,
                                                               const quarvel::intermediate::SymbolTable& symbols,
                                                               ostel::platform::OutputKind compilationKind,
                                                               ostel::platform::OutputKind binaryKind,
                                                               bool registerBuiltIns, syntaxFacts& facts) {
  factsTaker taker;
  ostel::support::Error err = collector::collectDebugInformationFromAbstractSyntax(
      registry, root, symbols, compilationKind, binaryKind, registerBuiltIns, &taker);
  // Handed over before the error is looked at, so after a failure the caller's facts hold whatever
  // the walk had gathered, and their earlier contents are gone.
  facts = std::move(taker.facts);
  return err;
}

std::vector<frameBudgetFinding> collectFrameBudgetFindings(const syntaxFacts& facts, const pl::Result& placement,
                                                           std::int64_t budgetBytes, std::int64_t stackSizeBytes) {
  const std::int64_t budget = budgetBytes < 1 ? kDefaultFrameBudgetBytes : budgetBytes;
  const std::int64_t ceiling = stackSizeBytes < 1 ? kDefaultStackCeilingBytes : stackSizeBytes;
  std::vector<frameBudgetFinding> findings;
  for (const syntaxFacts::routine& routine : facts.Routines) {
    auto [placed, found] = placement.LookupFunction(routine.Key);
    if (!found || !placed) continue;
    std::int64_t frame = placed->ActivationRecord().ActivationRecordStart();
    // The ceiling is tested first and counts from equality on, while the budget must be exceeded.
    // With the defaults, 1048576 gives nothing, 1048577 a budget finding and 8388608 a ceiling
    // finding. A budget set above the ceiling cannot hide a frame that reaches the ceiling.
    if (frame >= ceiling) {
      findings.push_back({routine.FunctionName, routine.TokenStreamIndex, frame, ceiling, true});
    } else if (frame > budget) {
      findings.push_back({routine.FunctionName, routine.TokenStreamIndex, frame, budget, false});
    }
  }
  return findings;
}

void finalizeDebugLocations(const syntaxFacts& facts, const pl::Result& placement,
                            holvet::debugging::Registry& registry) {
  // A parameter placed in the callee's frame or, for a task or generator, as a variable of it.
  auto updateParameter = [&registry](const std::string& name, const auto& location) {
    // A stack home wins over a register; a location with neither leaves the entry as collected.
    if (location.Stack) {
      registry.UpdateParameter(name, location.Stack->BaseRegister.String(), location.Stack->Offset);
    } else if (location.Register) {
      registry.UpdateParameterRegister(name, location.Register->Register.String());
    }
  };
  for (const syntaxFacts::declaration& declaration : facts.Declarations) {
    const std::string& name = declaration.Name;
    if (declaration.Home == syntaxFacts::home::Parameter) {
      auto [location, found] = placement.LookupParameterCalleeLocation(name);
      if (found) updateParameter(name, location);
      continue;
    }
    auto [location, found] = placement.LookupVariableLocation(name);
    if (!found) continue;
    if (declaration.Home == syntaxFacts::home::ParameterInFrame) {
      updateParameter(name, location);
    } else if (location.Stack) {
      registry.UpdateVariable(name, location.Stack->BaseRegister.String(), location.Stack->Offset);
    } else if (location.Register) {
      registry.UpdateVariableRegister(name, location.Register->Register.String());
    } else if (location.Absolute) {
      // Absolute homes are written for variables alone. A variable placed in none of these three
      // ways, such as in a static slot, changes nothing.
      registry.UpdateVariableAbsolute(name, location.Absolute->Address);
    }
  }
}

}  // namespace vorn::compiler
