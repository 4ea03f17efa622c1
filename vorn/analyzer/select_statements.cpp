// The select statement waits on the rings of several stream variables at once: each arm names a
// stream variable and a local that receives its element, an optional timeout bounds the wait, and
// a failure one fallible arm may end with is consumed behind the select like a for-in's.
#include "ostel/typesystem/descriptor.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/statements.h"

namespace vorn::analyzer {

using ast::ConsumptionKind;
using ast::NodeKind;
namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

constexpr Failure kElementTypeMismatch = 5294;
constexpr Failure kSelectWithoutArms = 5394;
constexpr Failure kSelectArmNotStream = 5395;
constexpr Failure kTimeoutNotOrdinal = 5396;
constexpr Failure kSelectFailureUnconsumed = 5452;
constexpr Failure kSelectDomainsDiffer = 5456;
constexpr Failure kSelectCannotFail = 5457;

// The stream type of the variable an arm names, or none when the arm names no stream variable.
const ts::StreamTypeDescriptor* ArmStreamType(ast::IdentifierUse* stream) {
  ast::Declaration* declaration = stream != nullptr ? stream->Declaration() : nullptr;
  if (declaration == nullptr || declaration->Kind() != NodeKind::VariableDeclaration || !declaration->Symbol()) {
    return nullptr;
  }
  const TypeDescriptor* type = declaration->Symbol()->DataType();
  return IsKind(type, DataTypeKind::Stream) ? ts::AsInterface<ts::StreamTypeDescriptor>(type) : nullptr;
}

}  // namespace

void staticAnalysis::VisitSelectStatement(ast::SelectStatement* statement) {
  if (statement->Arms().empty()) return appendError(kSelectWithoutArms, statement->Index());

  const TypeDescriptor* domain = nullptr;
  ast::IdentifierUse* failing = nullptr;
  for (const ast::SelectArm& arm : statement->Arms()) {
    ast::IdentifierUse* stream = arm.Stream;
    if (stream == nullptr) continue;
    visit(stream);
    const ts::StreamTypeDescriptor* type = ArmStreamType(stream);
    if (type == nullptr) {
      // A use of unknown type was refused where it was resolved.
      if (!IsUnknown(stream->DataType())) appendError(kSelectArmNotStream, stream->Index(), {stream->IdentifierName()});
      continue;
    }
    if (const TypeDescriptor* armDomain = type->FailsDomain()) {
      if (domain == nullptr) {
        domain = armDomain;
        failing = stream;
      } else if (!armDomain->Equal(domain)) {
        appendError(kSelectDomainsDiffer, stream->Index(), {stream->IdentifierName(), armDomain, domain});
      }
    }
    if (arm.Binding != nullptr) {
      auto [variable, found] = resolveForControlVariableDeclaration(statement, arm.Binding);
      const TypeDescriptor* element = type->ElementType();
      const TypeDescriptor* variableType = found ? variable->DataType() : nullptr;
      if (found && !IsUnknown(variableType) && !IsUnknown(element) && !sameOrEqualType(variableType, element)) {
        appendError(kElementTypeMismatch, arm.Binding->Index(),
                    {arm.Binding->IdentifierName(), element, variableType});
      }
    }
    visit(arm.Body);
  }

  if (ast::Expression* timeout = statement->TimeoutExpression()) {
    visit(timeout);
    const TypeDescriptor* type = timeout->DataType();
    if (!IsUnknown(type) && !type->IsOrdinal()) appendError(kTimeoutNotOrdinal, timeout->Index(), {type});
    visit(statement->TimeoutBody());
  }

  const ConsumptionKind consumption = statement->Consumption();
  if (domain == nullptr) {
    if (consumption != ConsumptionKind::ConsumptionNone) appendError(kSelectCannotFail, statement->Index());
  } else if (consumption == ConsumptionKind::ConsumptionNone) {
    appendError(kSelectFailureUnconsumed, failing->Index(), {failing->IdentifierName(), domain});
  } else if (consumption == ConsumptionKind::ConsumptionLeave) {
    checkPropagationCaller(failing, domain);
  } else if (consumption == ConsumptionKind::ConsumptionHandler) {
    checkOnFailBinding(statement->HandlerBinding(), domain);
  }
  visit(statement->HandlerStatement());
}

}  // namespace vorn::analyzer
