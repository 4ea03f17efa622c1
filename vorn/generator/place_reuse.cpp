// Whether a selection assignment may hand the present string and array storage of the place it
// selects to the runtime's copy, which then writes into that storage or gives it back. That is
// sound only where no other descriptor holds the same storage bitwise when the statement runs:
// the place is reached from a plain variable of the statement's own activation with no pointer
// on the way, and no loop walk, task or generator can hold a bitwise copy of its elements. A
// for-in control variable holds the walked element bitwise, during the walk and after it.
#include <map>
#include <set>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/ast/queries.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/copies.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ast::AccessPathStepKind;
using ast::NodeKind;
using ts::DataTypeKind;
using ts::TypeDescriptor;

struct generator::bitwiseAliasTable {
  // The containers the walks of one activation name; unknown when one of them cannot be told
  // apart from any variable (a pointer, a view).
  struct walks {
    std::set<const ast::Declaration*> roots;
    bool unknown = false;
  };
  // Walks whose control variable is a local of the walk's own routine (none: the unit's body).
  std::map<const ast::FunctionDeclaration*, walks> local;
  // Walks whose control variable outlives the routine: a variable of an enclosing one.
  walks lasting;
  // The control variables themselves: their heap parts are a walked element's.
  std::set<const ast::Declaration*> holders;
  // A task or generator is started somewhere: its arguments hold the caller's storage bitwise.
  bool tasks = false;
};

namespace {

const ast::Declaration* origin(ast::Declaration* declaration) {
  return declaration != nullptr ? ast::rootOrigin(declaration) : nullptr;
}

bool isPlainArray(const TypeDescriptor* type) {
  return type != nullptr && (type->Kind() == DataTypeKind::DynamicArray ||
                             (type->Kind() == DataTypeKind::Array && !type->IsBuiltInString()));
}

// Whether the steps of a place go through a pointer or a view: a dereference, a pointer field, a
// pointer reached by a step that more steps follow, or an index into anything but an array.
bool stepsLeaveVariable(const std::vector<ast::ExpressionAccessPathStep>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    switch (step.Kind) {
      case AccessPathStepKind::Dereference:
      case AccessPathStepKind::Slice:
      case AccessPathStepKind::BitrecordField:
        return true;
      case AccessPathStepKind::Field:
        for (const auto* field : step.FieldPath) {
          const TypeDescriptor* type = ts::TrackedInnerOf(field->DataType());
          if (type == nullptr) type = field->DataType();
          if (type == nullptr || type->IsPointer() || type->Kind() == DataTypeKind::ConformantArray) return true;
        }
        break;
      case AccessPathStepKind::Index:
        if (!isPlainArray(step.IndexedType)) return true;
        break;
    }
    if (i + 1 < steps.size() && (step.ResultType == nullptr || step.ResultType->IsPointer())) return true;
  }
  return false;
}

bool rootTypeLeavesVariable(const ast::Declaration* declaration) {
  const TypeDescriptor* type = declaration->DataType();
  return type == nullptr || type->IsPointer() || type->Kind() == DataTypeKind::ConformantArray ||
         type->Kind() == DataTypeKind::Tracked;
}

// The walk's container as the declaration it is rooted at; none for a fresh value (a call's
// array result), unknown (the flag) for anything that may name storage of any variable.
struct walkedContainer {
  const ast::Declaration* root = nullptr;
  bool parameter = false;
  bool unknown = false;
};

walkedContainer walkedRoot(ast::Expression* container) {
  auto [path, ok] = ast::CollectExpressionAccessPath(container);
  if (!ok || path.Base == nullptr || path.Base->Kind() != NodeKind::IdentifierUse) return {nullptr, false, true};
  auto* use = static_cast<ast::IdentifierUse*>(path.Base);
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr) return {nullptr, false, true};
  if (declaration->Kind() == NodeKind::FunctionDeclaration || declaration->Kind() == NodeKind::SignatureDeclaration) {
    // A call's array result is a copy of its own; a view result borrows.
    if (path.Steps.empty() && isPlainArray(container->DataType())) return {};
    return {nullptr, false, true};
  }
  if (stepsLeaveVariable(path.Steps) || rootTypeLeavesVariable(declaration)) return {nullptr, false, true};
  if (declaration->Kind() == NodeKind::ParameterDeclaration) return {origin(declaration), true, false};
  if (declaration->Kind() == NodeKind::VariableDeclaration) return {origin(declaration), false, false};
  return {nullptr, false, true};
}

bool startsTaskOrGenerator(ast::Node* node) {
  if (node->Kind() == NodeKind::ScheduleStatement) return true;
  auto* use = asIdentifierUse(node);
  if (use == nullptr || use->Declaration() == nullptr) return false;
  const auto* signature = dynamic_cast<const ast::SignatureDeclaration*>(use->Declaration());
  return signature != nullptr && (signature->IsTaskDeclaration() || signature->IsGeneratorDeclaration());
}

void noteWalk(generator::bitwiseAliasTable& table, ast::ForInStatement* loop) {
  ast::IdentifierUse* control = loop->ControlVariable();
  if (control == nullptr || loop->Container() == nullptr) return;
  // A control variable without strings or arrays holds nothing of the container's storage.
  if (!carriesOwnedRegionBytes(control->DataType(), true)) return;
  if (control->Declaration() == nullptr) {
    table.lasting.unknown = true;
    return;
  }
  table.holders.insert(origin(control->Declaration()));
  const walkedContainer walked = walkedRoot(loop->Container());
  if (walked.root == nullptr && !walked.unknown) return;
  const ast::FunctionDeclaration* routine = ast::NearestEnclosingFunction(loop);
  const bool local = ast::NearestEnclosingFunction(control->Declaration()) == routine;
  // Within its own routine a walk over a parameter names no variable of that activation; a
  // control variable that outlives the routine may hold the caller's storage after it returns.
  auto& walks = local ? table.local[routine] : table.lasting;
  if (walked.unknown || (walked.parameter && !local)) {
    walks.unknown = true;
  } else if (!walked.parameter) {
    walks.roots.insert(walked.root);
  }
}

bool declaredWithin(const ast::Node* node, const ast::Node* root) {
  for (const ast::Node* at = node; at != nullptr; at = at->Parent()) {
    if (at == root) return true;
  }
  return false;
}

}  // namespace

const generator::bitwiseAliasTable& generator::bitwiseAliasesOfUnit() {
  if (bitwiseAliases) return *bitwiseAliases;
  auto table = std::make_shared<bitwiseAliasTable>();
  std::vector<ast::Node*> pending{abstractSyntax};
  std::vector<ast::Node*> children;
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind() == NodeKind::ForInStatement) noteWalk(*table, static_cast<ast::ForInStatement*>(node));
    if (!table->tasks && startsTaskOrGenerator(node)) table->tasks = true;
    children.clear();
    node->AppendChildren(children);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  bitwiseAliases = table;
  return *bitwiseAliases;
}

bool generator::selectionStorageReusable(ast::AssignmentStatement* assignment, const ast::ExpressionAccessPath& path) {
  if (path.Base == nullptr || path.Base->Kind() != NodeKind::IdentifierUse) return false;
  auto* use = static_cast<ast::IdentifierUse*>(path.Base);
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || use->IdentifierKind() != ast::IdentifierKind::Variable) return false;
  const auto* variable = asVariableDeclaration(declaration);
  // A result variable's storage goes to the caller with the result.
  if (variable == nullptr || Any(variable->VariableKind() & ast::VariableKind::Return)) return false;
  if (declaration->IsStringViewed() || declaration->IsStringLentAcrossWrite()) return false;
  if (rootTypeLeavesVariable(declaration) || stepsLeaveVariable(path.Steps)) return false;
  // A variable of the statement's own activation, declared in this unit: a callee that holds its
  // storage bitwise (a by-value argument) has returned when the statement runs.
  const ast::FunctionDeclaration* routine = ast::NearestEnclosingFunction(assignment);
  if (blockOf(assignment)->Depth() != declaration->Depth() ||
      ast::NearestEnclosingFunction(declaration) != routine || !declaredWithin(declaration, abstractSyntax)) {
    return false;
  }
  if (routine != nullptr && (routine->IsTaskDeclaration() || routine->IsGeneratorDeclaration())) return false;
  const bitwiseAliasTable& aliases = bitwiseAliasesOfUnit();
  const ast::Declaration* root = origin(declaration);
  if (aliases.tasks || aliases.holders.count(root) != 0) return false;
  if (aliases.lasting.unknown || aliases.lasting.roots.count(root) != 0) return false;
  auto walks = aliases.local.find(routine);
  return walks == aliases.local.end() || (!walks->second.unknown && walks->second.roots.count(root) == 0);
}

}  // namespace vorn::generator
