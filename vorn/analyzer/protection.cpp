// Declaration protection: which declarations the deep pass protects inside a stretch of code,
// and what an expression does to the declaration at its root.
#include <array>

#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/places.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::ParameterPassingMode;

namespace {

// Effect kinds 1 to 4 to their rule bits.
constexpr std::array<declarationProtectionRule, 5> kEffectRules = {0, 1, 2, 4, 8};

bool IsPointerType(const TypeDescriptor* type) { return type != nullptr && type->Kind() == DataTypeKind::Pointer; }

bool IsAddressOf(const ast::Node* node) {
  return node != nullptr && node->Kind() == NodeKind::MemoryOperation &&
         static_cast<const ast::MemoryOperation*>(node)->Operator() == ast::MemoryOperator::AddressOf;
}

// The original expression is kept beside the resolved path. An expression without a declared root
// has no effect to judge, so the result is empty.
std::optional<declarationEffect> EffectOf(ast::Expression* expression, declarationEffectKind kind) {
  auto path = staticAnalysis::resolveDeclarationAccessPath(expression);
  if (!path) return std::nullopt;
  return declarationEffect{kind, std::move(*path), expression};
}

}  // namespace

// Turns an effect kind into a single bit that can be tested against a policy's rule mask; kind 3,
// for instance, gives 4. Kind 0 and kinds past the table give 0, which matches no policy.
declarationProtectionRule ProtectionRuleOf(declarationEffectKind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kEffectRules.size() ? kEffectRules[index] : 0;
}

std::vector<declarationProtectionPolicy> staticAnalysis::declarationProtectionPoliciesForBlock(ast::Block* block) const {
  std::vector<declarationProtectionPolicy> policies;
  ast::FunctionDeclaration* function = block != nullptr ? block->Function() : nullptr;
  // Only the block that is the function's own body gets policies. Any other block, even one that
  // reports the same function, returns an empty list.
  if (function == nullptr || function->Block() != block) return policies;
  for (ast::ParameterDeclaration* parameter : function->Parameters()) {
    if (parameter == nullptr) continue;
    if (auto policy = constantParameterProtectionPolicy(parameter)) policies.push_back(*policy);
    if (const auto* schema = parameter->ConformantSchema()) {
      for (const std::string& bound : {schema->LowName, schema->HighName}) {
        if (bound.empty()) continue;
        // The bound names of a conformant parameter are looked up in the body block, and what they
        // resolve to is protected under all rules. An empty name or one that does not resolve adds
        // nothing.
        if (auto* declaration = block->ResolveNameCurrent(bound).Declaration) {
          policies.push_back({declaration, kAllProtectionRules, declarationProtectionReason::ConformantBound});
        }
      }
    }
  }
  return policies;
}

// The frame is just the size of the shared list before its policies are added. With 2 entries
// present and 3 policies of which one has no declaration, the mark is 2 and the list grows to 4;
// the pop cuts it back to 2. A push with no policies still records a mark, so pushes and pops must
// stay paired.
void staticAnalysis::pushDeclarationProtectionFrame(const std::vector<declarationProtectionPolicy>& policies) {
  declarationProtectionFrames.push_back(protectedRoots.size());
  for (const auto& policy : policies) {
    if (policy.Declaration == nullptr) continue;
    // Roots are stored through rootOrigin because the lookup compares origins by address. Storing
    // the declaration as given would miss uses that reach it by another declaration of the same
    // origin.
    ast::Declaration* root = ast::rootOrigin(policy.Declaration);
    protectedRoots.push_back({root, policy.Rules, policy.Reason});
  }
}

void staticAnalysis::popDeclarationProtectionFrame() {
  // A pop without an open frame does nothing.
  if (declarationProtectionFrames.empty()) return;
  protectedRoots.resize(declarationProtectionFrames.back());
  declarationProtectionFrames.pop_back();
}

// The policy returned carries the root origin as its declaration, which need not be the
// declaration asked about.
std::optional<declarationProtectionPolicy> staticAnalysis::declarationProtectionPolicyFor(
    ast::Declaration* declaration) const {
  if (declaration == nullptr) return std::nullopt;
  const ast::Declaration* root = ast::rootOrigin(declaration);
  // The innermost frame's policy, and of two for one root in a frame the later.
  for (auto policy = protectedRoots.rbegin(); policy != protectedRoots.rend(); ++policy) {
    if (policy->Declaration == root) return *policy;
  }
  return std::nullopt;
}

// A quick test before a full access path is built. False means no protected root can be reached;
// true says only that a policy exists for the root, since neither the effect kind nor the policy's
// rules are looked at here.
bool staticAnalysis::protectionMayApply(ast::Expression* place) const {
  if (protectedRoots.empty()) return false;
  ast::IdentifierUse* use = UseBelowSteps(place);
  return use != nullptr && declarationProtectionPolicyFor(use->Declaration()).has_value();
}

// A violation needs a policy for the path's root and the effect's bit in its mask. With rules 5 (1
// and 4), kind 3 maps to 4 and is reported, while kind 2 maps to 2 and passes. The node argument
// plays no part in the decision.
std::optional<declarationProtectionPolicy> staticAnalysis::declarationEffectViolatesProtection(
    declarationEffectKind kind, const declarationAccessPath& path, ast::Node*) const {
  auto policy = declarationProtectionPolicyFor(path.Root);
  const declarationProtectionRule rule = ProtectionRuleOf(kind);
  if (policy && rule != 0 && (policy->Rules & rule) != 0) return policy;
  return std::nullopt;
}

std::optional<declarationAccessPath> staticAnalysis::resolveDeclarationAccessPath(ast::Expression* expression) {
  if (expression == nullptr) return std::nullopt;
  // Most places are a plain name: its own base and root, with no steps to collect.
  if (expression->Kind() == NodeKind::IdentifierUse) {
    ast::Declaration* declaration = static_cast<ast::IdentifierUse*>(expression)->Declaration();
    if (declaration == nullptr) return std::nullopt;
    return declarationAccessPath{ast::rootOrigin(declaration), {expression, {}}};
  }
  auto [path, collected] = ast::collectExpressionAccessPath(expression);
  // A base that does not lead to an identifier use with a declaration gives no path, so callers
  // that get one can rely on its root coming from a declaration.
  if (!collected || path.Base == nullptr) return std::nullopt;
  auto [use, found] = ast::rootIdentifierUse(path.Base);
  if (!found || use == nullptr || use->Declaration() == nullptr) return std::nullopt;
  // The path is moved out only here, after its base has served to find the use.
  return declarationAccessPath{ast::rootOrigin(use->Declaration()), std::move(path)};
}

std::optional<declarationEffect> staticAnalysis::assignmentTargetDeclarationEffect(ast::Expression* target) {
  auto effect = EffectOf(target, declarationEffectKind::AssignWhole);
  // The steps tell a whole write from a partial one: "r := t" has none and stays AssignWhole,
  // while "r.name := t" has a field step and becomes AssignPart. A policy can therefore forbid one
  // and allow the other.
  if (effect && !effect->Access.Path.Steps.empty()) effect->Kind = declarationEffectKind::AssignPart;
  return effect;
}

std::optional<declarationEffect> staticAnalysis::addressTakeDeclarationEffect(ast::Expression* operand) {
  return EffectOf(operand, declarationEffectKind::TakeAddress);
}

// Covers pointer values handed on as they are. An address-of operation is left out because it has
// its own effect kind, and an expression that is not of pointer kind gives none.
std::optional<declarationEffect> staticAnalysis::mutableExposureDeclarationEffect(ast::Expression* expression) {
  if (expression == nullptr || !IsPointerType(expression->DataType()) || IsAddressOf(expression)) return std::nullopt;
  return EffectOf(expression, declarationEffectKind::MutableExposure);
}

// Both constant passing modes, by value and by address, yield a policy with all rules; a parameter
// of another mode yields none.
std::optional<declarationProtectionPolicy> staticAnalysis::constantParameterProtectionPolicy(
    ast::Declaration* declaration) {
  if (declaration == nullptr || declaration->Kind() != NodeKind::ParameterDeclaration) return std::nullopt;
  auto mode = static_cast<ast::ParameterDeclaration*>(declaration)->PassingMode();
  if (mode != ParameterPassingMode::ByConstantValue && mode != ParameterPassingMode::ByConstantAddress) {
    return std::nullopt;
  }
  return declarationProtectionPolicy{declaration, kAllProtectionRules, declarationProtectionReason::ConstantParameter};
}

// Reason and node kind are both checked before the cast: a conformant bound also carries all rules
// but has another reason, and a policy taken from a frame holds the root origin.
ast::ParameterDeclaration* staticAnalysis::constantParameterFromProtectionPolicy(
    const declarationProtectionPolicy& policy) {
  if (policy.Reason != declarationProtectionReason::ConstantParameter || policy.Declaration == nullptr ||
      policy.Declaration->Kind() != NodeKind::ParameterDeclaration) {
    return nullptr;
  }
  return static_cast<ast::ParameterDeclaration*>(policy.Declaration);
}

ast::VariableDeclaration* staticAnalysis::forControlVariableFromProtectionPolicy(
    const declarationProtectionPolicy& policy) {
  if (policy.Reason != declarationProtectionReason::ForControlVariable || policy.Declaration == nullptr ||
      policy.Declaration->Kind() != NodeKind::VariableDeclaration) {
    return nullptr;
  }
  return static_cast<ast::VariableDeclaration*>(policy.Declaration);
}

// True only when the address is an argument of a call and the parameter at the same position is a
// pointer passed by constant value. Every doubt, such as a missing symbol or a callee that is not
// of function or procedure type, answers false.
bool staticAnalysis::addressTakeFeedsReadOnlyPointerParameter(ast::Expression* addressOf) {
  if (addressOf == nullptr || addressOf->Parent() == nullptr ||
      addressOf->Parent()->Kind() != NodeKind::IdentifierUse) {
    return false;
  }
  auto* call = static_cast<ast::IdentifierUse*>(addressOf->Parent());
  using Kind = ast::IdentifierKind;
  if (!Any(call->IdentifierKind() & (Kind::Signature | Kind::Function | Kind::Procedure))) return false;
  ast::Declaration* callee = call->Declaration();
  if (callee == nullptr || !callee->Symbol()) return false;
  const TypeDescriptor* type = callee->Symbol()->DataType();
  if (type == nullptr || (type->Kind() != DataTypeKind::Function && type->Kind() != DataTypeKind::Procedure)) {
    return false;
  }
  const auto& arguments = call->Arguments();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    ast::Expression* argument = arguments[i];
    // An argument matches by node identity, or as a memory operation with the same Index() as the
    // address.
    bool same = argument == addressOf || (argument != nullptr && argument->Kind() == NodeKind::MemoryOperation &&
                                          argument->Index() == addressOf->Index());
    if (!same) continue;
    const auto& parameters = static_cast<const ostel::typesystem::FunctionTypeDescriptor*>(type)->Parameters();
    // The position may lie past the declared parameters; the test keeps the access below in range.
    if (i >= parameters.size() || parameters[i] == nullptr) return false;
    // The first match decides. For the second argument i is 1, so parameters[1] is read; a pointer
    // passed by constant address does not qualify.
    return parameters[i]->Mode == ParameterPassingMode::ByConstantValue && IsPointerType(parameters[i]->Type);
  }
  return false;
}

}  // namespace vorn::analyzer
