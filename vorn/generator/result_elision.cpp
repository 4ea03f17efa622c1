// Result elision: an assignment of a call's aggregate result to a local variable lets the call's
// receipt write into the variable, instead of a temporary copied afterwards.
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::DataTypeKind;
using ostel::typesystem::FunctionTypeDescriptor;
using ostel::typesystem::IntrinsicKind;
using ostel::typesystem::TypeDescriptor;

namespace {

bool isPlain(const TypeDescriptor* type) { return type != nullptr && type->HasCapability(DataTypeCapability::Plain); }

}  // namespace

bool generator::lowerElidedCallAssignment(ast::AssignmentStatement* statement, const TypeDescriptor* type) {
  if (statement->Consumption() != ast::ConsumptionKind::ConsumptionNone) return false;
  auto* left = asIdentifierUse(statement->Identifier());
  if (left == nullptr || left->IdentifierKind() != ast::IdentifierKind::Variable) return false;
  if (type == nullptr || !ostel::typesystem::IsAggregateType(type) || type->IsBuiltInString() ||
      type->Kind() == DataTypeKind::Tracked) {
    return false;
  }
  if (ostel::typesystem::IsDeviceTensorType(type) || !isPlain(type)) return false;
  // Only a variable of this very activation: the callee could otherwise read the target up-level
  // while it writes its result there.
  ast::Declaration* declaration = left->Declaration();
  if (declaration == nullptr || declaration->Kind() != ast::NodeKind::VariableDeclaration ||
      declaration->Depth() != left->Depth()) {
    return false;
  }
  auto* call = asIdentifierUse(statement->Expression());
  if (call == nullptr ||
      !Any(call->IdentifierKind() & (ast::IdentifierKind::Signature | ast::IdentifierKind::Function)) ||
      call->DeviceVerbKind() != ast::DeviceVerbKind{}) {
    return false;
  }
  ast::Declaration* callee = call->Declaration();
  auto* function = ast::AsFunctionDeclaration(callee);
  const bool signature = callee != nullptr && callee->Kind() == ast::NodeKind::SignatureDeclaration;
  if (!signature && (function == nullptr || !Any(function->FunctionKind() & ast::FunctionKind::GenericInstantiation))) {
    return false;
  }
  if (!callee->Symbol()) return false;
  const auto* functionType = asFunctionType(callee->Symbol()->DataType());
  if (functionType == nullptr || functionType->IsVariadic() || functionType->FailsDomain() != nullptr ||
      !static_cast<ast::SignatureDeclaration*>(callee)->IsFunction()) {
    return false;
  }
  const IntrinsicKind intrinsic = functionType->IntrinsicKind();
  if (intrinsic != IntrinsicKind::None && intrinsic != IntrinsicKind::TensorTranspose &&
      intrinsic != IntrinsicKind::TapeGradient) {
    return false;
  }
  if (call->DataType() == nullptr || !call->DataType()->Equal(type)) return false;
  if (intrinsic == IntrinsicKind::None) {
    for (const ast::Expression* argument : call->Arguments()) {
      if (argument == nullptr || !isPlain(argument->DataType())) return false;
    }
  }
  const std::string name = getIntermediateCodeNameFromAbstractSyntaxSymbol(declaration->Symbol());
  qi::SymbolPtr symbol = intermediateCode->Lookup(name);
  if (!symbol) return false;
  const bool isStatic = symbol->Content()->Variable && symbol->Content()->Variable->Static;
  if (isStatic && !signature && static_cast<ast::SignatureDeclaration*>(callee)->Provenance().empty()) return false;

  elisionExpression = call;
  elisionTarget = variableAddressOf(arena, *symbol, 0, qi::MemoryModifier::Value);
  call->Accept(*this);
  if (elisionExpression != nullptr) {
    // No lowering wrote into the target: the value came back on the stack.
    elisionExpression = nullptr;
    elisionTarget = nullptr;
    identifierAssignmentStatement(statement, loadExpressionResult());
  }
  return true;
}

const qi::Address* generator::takeElisionTarget(ast::Expression* expression) {
  if (expression == nullptr || expression != elisionExpression) return nullptr;
  const qi::Address* target = elisionTarget;
  elisionExpression = nullptr;
  elisionTarget = nullptr;
  return target;
}

}  // namespace vorn::generator
