// How declarations are used: pointer variables read or written through before anything was
// assigned to them, pointer results never assigned, and declarations never used. Both checks walk
// the declarations of the tree and read the usage records the earlier passes kept on them.
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/messages.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ast::UsageMode;

namespace {

constexpr Failure kConstantNotUsed = 5106;
constexpr Failure kVariableNotUsed = 5107;
constexpr Failure kParameterNeverRead = 5108;
constexpr Failure kFunctionNotUsed = 5109;
constexpr Failure kProcedureNotUsed = 5110;
constexpr Failure kDataTypeNotUsed = 5111;
constexpr Failure kUsageWalkFailed = 5012;
constexpr Failure kPointerWalkFailed = 5013;
constexpr Failure kPointerUsedUninitialized = 5167;
constexpr Failure kPointerResultUninitialized = 5168;

bool Has(UsageMode mode, UsageMode bits) { return (mode & bits) == bits; }

// Declarations live in blocks, never below a statement (whose children are statements and
// expressions), an expression or a type.
bool BelowDeclarations(ast::Node* node) {
  switch (node->Family()) {
    case ast::NodeCategory::Statement:
    case ast::NodeCategory::Expression:
    case ast::NodeCategory::TypeExpression:
    case ast::NodeCategory::Payload:
      return true;
    default:
      return false;
  }
}

// The identifier uses among the declaration's expression usages.
std::vector<ast::IdentifierUse*> UsesOf(const ast::Declaration* declaration) {
  std::vector<ast::IdentifierUse*> uses;
  for (ast::Expression* usage : declaration->ExpressionUsage()) {
    if (usage != nullptr && usage->Kind() == NodeKind::IdentifierUse) uses.push_back(static_cast<ast::IdentifierUse*>(usage));
  }
  return uses;
}

// A declaration of another library's template grafted into the unit, or of an instance of one
// (which bears that library's name): its token indexes name the library's source, not the unit's,
// and its user cannot change it, so the usage of what it declares is the library's own affair.
bool FromLibraryTemplate(ast::Node* node, const std::string& unitName) {
  const ast::FunctionDeclaration* function = ast::AsFunctionDeclaration(node);
  for (function = function != nullptr ? function : ast::NearestEnclosingFunction(node); function != nullptr;
       function = ast::NearestEnclosingFunction(function)) {
    if (!function->GraftNamespace().empty()) return true;
    if (Any(function->FunctionKind() & ast::FunctionKind::GenericInstantiation) && !function->Provenance().empty() &&
        function->Provenance() != unitName) {
      return true;
    }
  }
  return false;
}

bool IsRootDeclaration(const ast::Declaration* declaration, const ast::Block* root) {
  return declaration->CurrentBlock() == root;
}

// Calls `act` with every node of the tree above the statements, expressions, types and payloads
// (the blocks, declarations and what else holds a declaration), in the pre-order of a tree walk
// pruned at them. Without a tree it is internal error `failed`, for the walk's own reason.
template <class Act>
void ForEachNodeAboveStatements(ast::Node* root, Failure failed, Act act) {
  if (root == nullptr) {
    RaiseInternalError(failed, ast::AstError(ostel::errors::Severity::Error, ast::kCannotTraverseNilNode));
  }
  if (BelowDeclarations(root)) return;
  ast::ForEachPreOrder(root, BelowDeclarations, act);
}

}  // namespace

void staticAnalysis::reportUninitializedPointerErrors() {
  ForEachNodeAboveStatements(abstractSyntax, kPointerWalkFailed,
                             [this](ast::Node* node) { reportErrorsForUninitializedPointers(node); });
}

void staticAnalysis::reportUnusedIdentifierWarnings() {
  ForEachNodeAboveStatements(abstractSyntax, kUsageWalkFailed,
                             [this](ast::Node* node) { reportWarningsForUnusedIdentifiers(node); });
}

void staticAnalysis::reportErrorsForUninitializedPointers(ast::Node* node) {
  if (node->Kind() != NodeKind::VariableDeclaration) return;
  auto* variable = static_cast<ast::VariableDeclaration*>(node);
  const TypeDescriptor* type = variable->DataType();
  if (IsUnknown(type) || !type->IsPointer()) return;
  const auto uses = UsesOf(variable);
  bool assigned = false;
  for (auto* use : uses) {
    const UsageMode mode = use->UsageMode();
    if (Has(mode, UsageMode::Write | UsageMode::Left) && !Has(mode, UsageMode::Dereference)) assigned = true;
  }
  const auto kind = variable->VariableKind();
  if (Any(kind & ast::VariableKind::Return)) {
    const ast::FunctionDeclaration* function = ast::NearestEnclosingFunction(variable);
    if (assigned || (function != nullptr && function->IsGeneratorDeclaration())) return;
    appendError(kPointerResultUninitialized, variable->Index(), {variable->IdentifierName()});
    return;
  }
  if (!Any(kind & ast::VariableKind::Local) || assigned) return;
  for (auto* use : uses) {
    const UsageMode mode = use->UsageMode();
    if (Has(mode, UsageMode::Read | UsageMode::Right) ||
        Has(mode, UsageMode::Read | UsageMode::Dereference | UsageMode::Left) ||
        Has(mode, UsageMode::Write | UsageMode::Dereference | UsageMode::Left)) {
      appendError(kPointerUsedUninitialized, use->Index(), {variable->IdentifierName()});
    }
  }
}

std::int64_t conformantBoundUsageCount(const ast::ParameterDeclaration* parameter, const ast::ConformantSchema& schema) {
  const ast::SignatureDeclaration* signature = parameter->Signature();
  if (signature == nullptr || signature->Kind() != NodeKind::FunctionDeclaration) return 0;
  ast::Block* body = static_cast<const ast::FunctionDeclaration*>(signature)->Block();
  if (body == nullptr || body->DeclarationScope() == nullptr) return 0;
  std::int64_t count = 0;
  for (const std::string& name : {schema.LowName, schema.HighName}) {
    if (name.empty()) continue;
    if (ast::Declaration* bound = body->DeclarationScope()->LookupDeclarationByNameCurrent(name)) {
      count += bound->UsageCount().first;
    }
  }
  return count;
}

void staticAnalysis::reportWarningsForUnusedIdentifiers(ast::Node* node) {
  const bool library = outputCompilationKind == ostel::platform::OutputKind::Library;
  if (FromLibraryTemplate(node, outputCompilationName)) return;
  switch (node->Kind()) {
    case NodeKind::ConstantDeclaration: {
      auto* constant = static_cast<ast::ConstantDeclaration*>(node);
      if (!Any(constant->ConstantKind() & ast::ConstantKind::Local) || constant->Index() == -1) return;
      if (library && IsRootDeclaration(constant, abstractSyntax)) return;
      const auto [expressions, declarations] = constant->UsageCount();
      if (expressions == 0 && declarations == 0) {
        appendWarning(kConstantNotUsed, constant->Index(), {constant->IdentifierName()});
      }
      return;
    }
    case NodeKind::ParameterDeclaration: {
      auto* parameter = static_cast<ast::ParameterDeclaration*>(node);
      if (!Any(parameter->ParameterKind() & ast::ParameterKind::Local)) return;
      std::int64_t count = parameter->UsageCount().first;
      if (count == 0 && parameter->ConformantSchema() != nullptr) {
        count = conformantBoundUsageCount(parameter, *parameter->ConformantSchema());
      }
      const ast::FunctionDeclaration* function = ast::NearestEnclosingFunction(parameter);
      if (function != nullptr && function->IsCallbackDeclaration()) return;
      if (count == 0) appendRemark(kParameterNeverRead, parameter->Index(), {parameter->IdentifierName()});
      return;
    }
    case NodeKind::VariableDeclaration: {
      auto* variable = static_cast<ast::VariableDeclaration*>(node);
      // A template's body is checked through its instances, whose own variables count the uses.
      // The answer is the function's, asked once for all its variables.
      if (inGenericTemplateFunctionBody(variable)) return;
      if (Any(variable->VariableKind() & ast::VariableKind::Local) && variable->UsageCount().first == 0) {
        appendWarning(kVariableNotUsed, variable->Index(), {variable->IdentifierName()});
      }
      return;
    }
    case NodeKind::FunctionDeclaration: {
      auto* function = static_cast<ast::FunctionDeclaration*>(node);
      if (Any(function->FunctionKind() & ast::FunctionKind::System)) return;
      if (IsRootDeclaration(function, abstractSyntax) &&
          (library || ast::HasTypeParameters(function))) {
        return;
      }
      if (function->UsageCount().first != 0) return;
      appendWarning(function->IsProcedure() ? kProcedureNotUsed : kFunctionNotUsed, function->Index(),
                              {function->IdentifierName()});
      return;
    }
    case NodeKind::DataTypeDeclaration: {
      auto* type = static_cast<ast::DataTypeDeclaration*>(node);
      if (!Any(type->DataTypeKind() & ast::DataTypeKind::UserDefined) || type->Index() == -1) return;
      if (!type->TypeParameters().empty()) return;
      if (library && IsRootDeclaration(type, abstractSyntax)) return;
      const auto [expressions, declarations] = type->UsageCount();
      if (expressions == 0 && declarations == 0) {
        appendWarning(kDataTypeNotUsed, type->Index(), {type->IdentifierName()});
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace vorn::analyzer
