#include "vorn/compiler/debug_locations.h"

#include <unordered_set>

#include "vorn/ast/ast.h"
#include "vorn/ast/walk.h"
#include "vorn/collector/collector.h"

namespace vorn::compiler {

namespace pl = holvet::placement;
namespace ts = ostel::typesystem;

namespace {

struct frameBudgetContext {
  const pl::Result* placement;
  std::int64_t budgetBytes;
  std::int64_t ceilingBytes;
  std::vector<frameBudgetFinding> findings;
  // The inner blocks of a function bind to it again; its frame is judged once.
  std::unordered_set<std::string> seen;
};

void collectFrameBudgetVisitor(ast::Node* node, const ast::WalkArgument& argument) {
  if (node->Kind() != ast::NodeKind::Block) return;
  auto* context = argument.As<frameBudgetContext>();
  auto* block = static_cast<ast::Block*>(node);
  std::string name = "main";
  std::string key = "main";
  std::int64_t token = block->Index();
  if (ast::FunctionDeclaration* function = block->Function()) {
    name = function->IdentifierName();
    key = ast::IntermediateCodeName(function->Symbol());
    token = function->Index();
  }
  if (!context->seen.insert(key).second) return;
  auto [placed, found] = context->placement->LookupFunction(key);
  if (!found || !placed) return;
  std::int64_t frame = placed->ActivationRecord().ActivationRecordStart();
  if (frame >= context->ceilingBytes) {
    context->findings.push_back({name, token, frame, context->ceilingBytes, true});
  } else if (frame > context->budgetBytes) {
    context->findings.push_back({name, token, frame, context->budgetBytes, false});
  }
}

struct debugFinalizationContext {
  const pl::Result* placement;
  holvet::debugging::Registry* registry;
};

bool livesInFrame(ast::FunctionDeclaration* function) {
  if (!function) return false;
  const auto* type = ts::AsInterface<ts::FunctionTypeDescriptor>(function->DataType());
  return type && (type->IsTask() || type->IsGenerator());
}

void finalizeDebugLocationsVisitor(ast::Node* node, const ast::WalkArgument& argument) {
  if (node->Kind() != ast::NodeKind::Block) return;
  auto* context = argument.As<debugFinalizationContext>();
  auto* block = static_cast<ast::Block*>(node);
  ast::DeclarationScope* scope = block->DeclarationScope();
  if (!scope) return;
  const bool parametersInFrame = livesInFrame(block->Function());
  holvet::debugging::Registry& registry = *context->registry;
  for (ast::Declaration* declaration : scope->Declarations()) {
    if (!declaration) continue;
    if (declaration->Kind() == ast::NodeKind::ParameterDeclaration) {
      std::string name = ast::IntermediateCodeName(declaration->Symbol());
      std::optional<pl::StackSlot> stack;
      std::optional<pl::RegisterSlot> reg;
      if (parametersInFrame) {
        auto [location, found] = context->placement->LookupVariableLocation(name);
        if (!found) continue;
        stack = location.Stack;
        reg = location.Register;
      } else {
        auto [location, found] = context->placement->LookupParameterCalleeLocation(name);
        if (!found) continue;
        stack = location.Stack;
        reg = location.Register;
      }
      if (stack) {
        registry.UpdateParameter(name, stack->BaseRegister.String(), stack->Offset);
      } else if (reg) {
        registry.UpdateParameterRegister(name, reg->Register.String());
      }
    } else if (declaration->Kind() == ast::NodeKind::VariableDeclaration) {
      std::string name = ast::IntermediateCodeName(declaration->Symbol());
      auto [location, found] = context->placement->LookupVariableLocation(name);
      if (!found) continue;
      if (location.Stack) {
        registry.UpdateVariable(name, location.Stack->BaseRegister.String(), location.Stack->Offset);
      } else if (location.Register) {
        registry.UpdateVariableRegister(name, location.Register->Register.String());
      } else if (location.Absolute) {
        registry.UpdateVariableAbsolute(name, location.Absolute->Address);
      }
    }
  }
}

}  // namespace

std::vector<frameBudgetFinding> collectFrameBudgetFindings(ast::Block* root, const pl::Result& placement,
                                                           std::int64_t budgetBytes, std::int64_t stackSizeBytes) {
  frameBudgetContext context{&placement, budgetBytes < 1 ? kDefaultFrameBudgetBytes : budgetBytes,
                             stackSizeBytes < 1 ? kDefaultStackCeilingBytes : stackSizeBytes, {}, {}};
  if (root) (void)ast::Walk(root, ast::TraversalOrder::PreOrder, &context, collectFrameBudgetVisitor,
                            collector::SkipBlocklessSubtree);
  return std::move(context.findings);
}

ostel::support::Error finalizeDebugLocations(ast::Block* root, const pl::Result& placement,
                                             holvet::debugging::Registry& registry) {
  if (!root) return nullptr;
  debugFinalizationContext context{&placement, &registry};
  return ast::Walk(root, ast::TraversalOrder::PreOrder, &context, finalizeDebugLocationsVisitor,
                   collector::SkipBlocklessSubtree);
}

}  // namespace vorn::compiler
