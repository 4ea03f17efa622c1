// Counted and container loops: the control variable is a local of the closest declaration scope
// with a type that suits the loop, the bounds fit it, the container is one the language walks,
// and the control variable is protected while the body runs. A loop over a stream records the
// consuming use and judges how the stream's failure is consumed.
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/storage.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::NodeKind;
using ts::DataTypeKind;

namespace {

// The tests compare these codes by number, so a changed value has to change there too.
constexpr Failure kIdentifierNotFound = 5018;
constexpr Failure kControlNotLocal = 5154;
constexpr Failure kControlIsReturnVariable = 5155;
constexpr Failure kControlIsSystemVariable = 5156;
constexpr Failure kControlNotOrdinal = 5157;
constexpr Failure kInitialBoundIncompatible = 5158;
constexpr Failure kFinalBoundIncompatible = 5159;
constexpr Failure kControlAlreadyProtected = 5160;
constexpr Failure kContainerNotWalkable = 5257;
constexpr Failure kBitPositionNotUint64 = 5258;
constexpr Failure kCodePointNotUnicode = 5293;
constexpr Failure kElementTypeMismatch = 5294;
constexpr Failure kElementOwnsHeap = 5295;
constexpr Failure kStreamElementUnwalkable = 5375;
constexpr Failure kStreamFailureUnconsumed = 5453;
constexpr Failure kStreamCannotFail = 5454;
constexpr Failure kFixedArrayNotNamed = 5490;

// The element type a container loop over an array, a dynamic array or a span delivers.
const TypeDescriptor* IteratedElementType(const TypeDescriptor* container) {
  // A container without a type has no element type; the same null result stands for containers
  // that are not arrays.
  if (container == nullptr) return nullptr;
  switch (container->Kind()) {
    case DataTypeKind::DynamicArray:
      if (const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(container)) return dynamic->ElementType();
      return nullptr;
    case DataTypeKind::Array:
      if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(container)) return array->ElementType();
      return nullptr;
    case DataTypeKind::ConformantArray:
      return ts::ConformantArrayElementType(container);
    // Bitsets, strings and streams end here. VisitForInStatement relies on the null to choose
    // their own rule for the control variable.
    default:
      return nullptr;
  }
}

// A container loop hands the body a silent copy of each element.
bool ForInElementAdmitted(const TypeDescriptor* element) {
  // Ordinals, built-in strings and fractional types pass before heap storage is considered. A
  // record holding a dynamic array reaches the last test and is refused.
  return element->IsOrdinal() || element->IsBuiltInString() || element->IsFractional() || !ts::CarriesHeapStorage(element);
}

}  // namespace

// The flag is true only for a variable that is local to the statement's own block. Each refusal
// after the name lookup draws one code, while a missing scope owner, control or name gives no
// report. Callers must check the flag before using the pointer.
std::pair<ast::VariableDeclaration*, bool> staticAnalysis::resolveForControlVariableDeclaration(
    ast::Statement* statement, ast::IdentifierUse* control) {
  ast::ScopeOwner* owner = ast::searchScopeOwner(statement);
  if (owner == nullptr || control == nullptr || control->IdentifierName().empty()) return {nullptr, false};
  const std::string& name = control->IdentifierName();
  const std::int64_t at = control->Index();
  ast::Declaration* declaration = owner->SearchDeclarationByName(name);
  if (declaration == nullptr) {
    appendError(kIdentifierNotFound, at, {name});
    return {nullptr, false};
  }
  // The name search can find a parameter or a declaration of an outer block. Comparing blocks
  // refuses a program-level i used as control inside a procedure, and the kind test refuses a
  // parameter i.
  if (declaration->Kind() != NodeKind::VariableDeclaration || declaration->CurrentBlock() != statement->CurrentBlock()) {
    appendError(kControlNotLocal, at, {name});
    return {nullptr, false};
  }
  auto* variable = static_cast<ast::VariableDeclaration*>(declaration);
  const auto kind = variable->VariableKind();
  // The order of these tests picks the code: a variable marked both Return and System is reported
  // as a return variable.
  if (Any(kind & ast::VariableKind::Return)) {
    appendError(kControlIsReturnVariable, at, {name});
  } else if (Any(kind & ast::VariableKind::System)) {
    appendError(kControlIsSystemVariable, at, {name});
  } else if (Any(kind & ast::VariableKind::Local)) {
    // Neither loop visitor visits the control identifier as an expression, so its kind and the
    // usage on the variable have to be recorded here.
    control->SetIdentifierKind(ast::IdentifierKind::Variable);
    variable->AddExpressionUsage(control);
    return {variable, true};
  } else {
    appendError(kControlNotLocal, at, {name});
  }
  return {nullptr, false};
}

// The type comes back even when the flag is false, because the caller still judges the bounds
// against it.
std::pair<const TypeDescriptor*, bool> staticAnalysis::validateForControlVariableType(
    ast::ForStatement* statement, ast::VariableDeclaration* declaration) {
  // The unknown type makes the later bound checks return early, so an unresolved control variable
  // draws no follow-up reports.
  if (declaration == nullptr) return {ts::UnknownType(), false};
  const TypeDescriptor* type = declaration->DataType();
  if (IsUnknown(type)) return {type, false};
  if (ts::OrdinalArithmeticPrimitive(type).second) return {type, true};
  appendError(kControlNotOrdinal, statement->ControlVariable()->Index(), {type});
  return {type, false};
}

// The caller supplies the code, which tells the initial bound from the final one. Unknown types on
// either side give false without a report.
bool staticAnalysis::validateForBoundCompatibility(ast::IdentifierUse* control, ast::Expression* bound,
                                                   const TypeDescriptor* controlType, Failure code) {
  if (control == nullptr || bound == nullptr || IsUnknown(controlType) || IsUnknown(bound->DataType())) return false;
  const TypeDescriptor* type = bound->DataType();
  // Equal types and implicit promotions pass on type alone. The last test also sees the bound
  // expression, so a constant is judged by more than its type.
  if (sameOrEqualType(type, controlType) || ts::CanAssignWithImplicitPromotion(type, controlType) ||
      isOrdinalExpressionCompatibleWithTarget(bound, type, controlType)) {
    return true;
  }
  // A bound whose type still depends on a type parameter cannot be judged inside the template
  // body.
  if (inGenericTemplateFunctionBody(bound) && ts::ContainsGenericParameter(type)) return true;
  // The lambda is the general mismatch report, used for instance when a float64 variable bounds an
  // int32 loop. A final bound of 300 for an int8 control draws 5233 instead.
  reportOrdinalIncompatibility(bound, type, controlType, bound->Index(), [&] {
    appendError(code, bound->Index(), {control->IdentifierName(), controlType, type});
  });
  return false;
}

// Expects a control and a declaration that were resolved, as it uses both without a null test.
void staticAnalysis::visitProtectedLoopBody(ast::IdentifierUse* control, ast::VariableDeclaration* declaration,
                                            ast::Statement* body) {
  // A nested loop over the same variable gets no second frame. Its body is visited under the outer
  // one, so an assignment to the variable in there is still refused.
  if (declarationProtectionPolicyFor(declaration)) {
    appendError(kControlAlreadyProtected, control->Index(), {declaration->IdentifierName()});
    visit(body);
    return;
  }
  pushDeclarationProtectionFrame({{declaration, kAllProtectionRules, declarationProtectionReason::ForControlVariable}});
  // The destructor pops the frame on every way out of the visit. A frame left behind would keep
  // the variable protected after the loop, and i := 5 following it would be refused.
  struct popOnExit {
    staticAnalysis* analysis;
    ~popOnExit() { analysis->popDeclarationProtectionFrame(); }
  } pop{this};
  visit(body);
}

// The bounds are visited before they are compared, since their types are read then, and before the
// protection frame exists.
void staticAnalysis::VisitForStatement(ast::ForStatement* statement) {
  validateLoopName(statement);
  ast::IdentifierUse* control = statement->ControlVariable();
  auto [declaration, found] = resolveForControlVariableDeclaration(statement, control);
  visit(statement->InitialExpression());
  visit(statement->FinalExpression());
  auto [type, ordinal] = validateForControlVariableType(statement, declaration);
  // The bounds are judged against the declared type even when it is no usable ordinal.
  validateForBoundCompatibility(control, statement->InitialExpression(), type, kInitialBoundIncompatible);
  validateForBoundCompatibility(control, statement->FinalExpression(), type, kFinalBoundIncompatible);
  // Both paths visit the body once, so a faulty control variable costs the protection but does not
  // hide faults inside the body.
  if (found && ordinal) return visitProtectedLoopBody(control, declaration, statement->Statement());
  visit(statement->Statement());
}

void staticAnalysis::VisitForInStatement(ast::ForInStatement* statement) {
  validateLoopName(statement);
  ast::IdentifierUse* control = statement->ControlVariable();
  auto [declaration, found] = resolveForControlVariableDeclaration(statement, control);
  ast::Expression* container = statement->Container();
  visit(container);
  markStringViewedByConstruct(container);
  const TypeDescriptor* type = container != nullptr ? container->DataType() : nullptr;
  // Container faults point at the container; the statement's own position is used only when there
  // is none.
  const std::int64_t at = container != nullptr ? container->Index() : statement->Index();

  // An unknown type counts as walkable so that a container that already failed is not reported a
  // second time.
  bool walkable = IsUnknown(type);
  if (!walkable) {
    switch (type->Kind()) {
      case DataTypeKind::Bitset:
      case DataTypeKind::DynamicArray:
      case DataTypeKind::Stream:
      case DataTypeKind::Array:
      case DataTypeKind::ConformantArray:
        walkable = true;
        break;
      default:
        walkable = type->IsBuiltInString();
    }
    if (!walkable) appendError(kContainerNotWalkable, at, {type});
  }
  // A fixed array has to be a parameter or variable named directly, so an array returned by a call
  // is refused, while a dynamic array from a call passes. Clearing walkable also skips the element
  // comparison below.
  if (walkable && type != nullptr && type->IsArray()) {
    const bool named = container->Kind() == NodeKind::IdentifierUse &&
                       Any(static_cast<ast::IdentifierUse*>(container)->IdentifierKind() &
                           (ast::IdentifierKind::Parameter | ast::IdentifierKind::Variable));
    if (!named) {
      appendError(kFixedArrayNotNamed, at, {type});
      walkable = false;
    }
  }

  const TypeDescriptor* streamElement = nullptr;
  if (type != nullptr && type->Kind() == DataTypeKind::Stream) {
    const auto* stream = ts::AsInterface<ts::StreamTypeDescriptor>(type);
    streamElement = stream != nullptr ? stream->ElementType() : nullptr;
    // A generic element type is let through, as it is not yet known what it will stand for.
    if (!IsUnknown(streamElement) && !streamElementAdmitted(streamElement) && !streamElement->IsGeneric()) {
      appendError(kStreamElementUnwalkable, at, {streamElement});
    }
    ast::Declaration* named = container->Kind() == NodeKind::IdentifierUse
                                  ? static_cast<ast::IdentifierUse*>(container)->Declaration()
                                  : nullptr;
    // Only a stream named directly by a variable or parameter is recorded, and only for those is
    // the handling of failure judged.
    if (named != nullptr &&
        (named->Kind() == NodeKind::VariableDeclaration || named->Kind() == NodeKind::ParameterDeclaration)) {
      const std::string& name = static_cast<ast::IdentifierUse*>(container)->IdentifierName();
      // Keyed by declaration, with one position added per loop: two loops over the same stream
      // leave two entries.
      streamConsumingUses[named].push_back(at);
      const TypeDescriptor* domain = stream != nullptr ? stream->FailsDomain() : nullptr;
      const auto consumption = statement->Consumption();
      ast::FunctionDeclaration* function = ast::NearestEnclosingFunction(statement);
      const bool instance =
          function != nullptr && Any(function->FunctionKind() & ast::FunctionKind::GenericInstantiation);
      auto* use = static_cast<ast::IdentifierUse*>(container);
      // Without a fails domain any consumption is refused, except inside a generic instantiation.
      // With a domain, one must be given: leave is checked against the enclosing routine, a
      // handler against its binding.
      if (domain == nullptr && consumption != ast::ConsumptionKind::ConsumptionNone && !instance) {
        appendError(kStreamCannotFail, at, {name});
      } else if (domain != nullptr && consumption == ast::ConsumptionKind::ConsumptionNone) {
        appendError(kStreamFailureUnconsumed, at, {name, domain});
      } else if (domain != nullptr && consumption == ast::ConsumptionKind::ConsumptionLeave) {
        checkPropagationCaller(use, domain);
      } else if (domain != nullptr && consumption == ast::ConsumptionKind::ConsumptionHandler) {
        checkOnFailBinding(statement->HandlerBinding(), domain);
      }
    }
  }

  const TypeDescriptor* element = IteratedElementType(type);
  if (!IsUnknown(element) && !ForInElementAdmitted(element)) appendError(kElementOwnsHeap, at, {element});

  bool matches = false;
  // A container of unknown type was reported where it failed: its elements are not compared.
  if (found && walkable && !IsUnknown(type)) {
    const TypeDescriptor* variableType = declaration->DataType();
    if (!IsUnknown(variableType)) {
      const auto* registry = globalRegistry != nullptr ? globalRegistry->TypeRegistry() : nullptr;
      auto builtIn = [&](const char* name) { return registry != nullptr ? registry->BuiltInDataType(name) : nullptr; };
      const std::string& name = declaration->IdentifierName();
      const std::int64_t controlAt = control->Index();
      // Requires the same type, with no promotion: an int64 control over int32 elements is
      // refused. If the wanted type is null, for example without a registry, nothing is reported
      // and matches stays false.
      auto expect = [&](const TypeDescriptor* wanted, const std::function<void()>& refuse) {
        if (wanted == nullptr) return;
        if (sameOrEqualType(variableType, wanted)) {
          matches = true;
        } else {
          refuse();
        }
      };
      // The order matters, because the last branch takes whatever is left: a bitset gets there and
      // delivers bit positions as uint64.
      if (element != nullptr) {
        expect(element, [&] { appendError(kElementTypeMismatch, controlAt, {name, element, variableType}); });
      } else if (streamElement != nullptr) {
        expect(streamElement,
               [&] { appendError(kElementTypeMismatch, controlAt, {name, streamElement, variableType}); });
      } else if (type->IsBuiltInString()) {
        expect(builtIn("unicode"), [&] { appendError(kCodePointNotUnicode, controlAt, {name, variableType}); });
      } else {
        expect(builtIn("uint64"), [&] { appendError(kBitPositionNotUint64, controlAt, {name, variableType}); });
      }
    }
  }
  // A control variable of the wrong type is not protected, which spares the body follow-up reports
  // about it.
  if (found && matches) {
    visitProtectedLoopBody(control, declaration, statement->Statement());
  } else {
    visit(statement->Statement());
  }
  // The frame is already popped here, so the handler may assign the control variable.
  visit(statement->HandlerStatement());
}

}  // namespace vorn::analyzer
