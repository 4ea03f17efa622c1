#include "vorn/compiler/debug_locations.h"

#include <unordered_set>

#include "vorn/ast/ast.h"
#include "vorn/ast/walk.h"
#include "vorn/collector/collector.h"

namespace vorn::compiler {

namespace pl = holvet::placement;
namespace ts = ostel::typesystem;

namespace {

struct factsContext {
  syntaxFacts facts;
  // The inner blocks of a function bind to it again; it is listed once.
  std::unordered_set<std::string> seen;
};

bool livesInFrame(ast::FunctionDeclaration* function) {
  if (!function) return false;
  const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType());
  return type && (type->IsTask() || type->IsGenerator());
}

void factsVisitor(ast::Node* node, const ast::WalkArgument& argument) {
  if (node->Kind() != ast::NodeKind::Block) return;
  auto* context = argument.As<factsContext>();
  auto* block = static_cast<ast::Block*>(node);
  ast::FunctionDeclaration* function = block->Function();
  syntaxFacts::routine routine{"main", "main", block->Index()};
  if (function) routine = {function->IdentifierName(), ast::IntermediateCodeName(function->Symbol()), function->Index()};
  if (context->seen.insert(routine.Key).second) context->facts.Routines.push_back(std::move(routine));

  ast::DeclarationScope* scope = block->DeclarationScope();
  if (!scope) return;
  const auto parameter = livesInFrame(function) ? syntaxFacts::home::ParameterInFrame : syntaxFacts::home::Parameter;
  for (ast::Declaration* declaration : scope->Declarations()) {
    if (!declaration) continue;
    if (declaration->Kind() == ast::NodeKind::ParameterDeclaration) {
      context->facts.Declarations.push_back({ast::IntermediateCodeName(declaration->Symbol()), parameter});
    } else if (declaration->Kind() == ast::NodeKind::VariableDeclaration) {
      context->facts.Declarations.push_back(
          {ast::IntermediateCodeName(declaration->Symbol()), syntaxFacts::home::Variable});
    }
  }
}

}  // namespace

syntaxFacts takeSyntaxFacts(ast::Block* root) {
  factsContext context;
  if (root) {
    (void)ast::Walk(root, ast::TraversalOrder::PreOrder, &context, factsVisitor, collector::SkipBlocklessSubtree);
  }
  return std::move(context.facts);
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
      registry.UpdateVariableAbsolute(name, location.Absolute->Address);
    }
  }
}

}  // namespace vorn::compiler
