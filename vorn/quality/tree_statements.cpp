// The tree gate's visit operations for statements.
#include "ostel/typesystem/ordinal.h"
#include "vorn/quality/tree_gate.h"
#include "vorn/quality/tree_terms.h"

namespace vorn::quality {

namespace ts = ostel::typesystem;

namespace {

// An ordinal type the lowering cannot step or compare in one integral type.
bool OrdinalWithoutCarrier(const ts::TypeDescriptor* type) {
  // The second member of the answer tells whether an integral type was found. Null and unknown
  // types give false, so a caller may dereference the type once this is true, and a type that was
  // never resolved is not blamed for lacking a carrier.
  return type != nullptr && !type->IsUnknown() && !ts::OrdinalArithmeticPrimitive(type).second;
}

}  // namespace

void abstractSyntaxQualityGate::failureHandler(ast::IdentifierUse* binding, ast::Statement* handler) {
  // Without a handler statement there is no failure clause, and the binding is not looked at
  // either. A handler without a binding is fine, as dispatch passes over an absent node.
  if (handler == nullptr) return;
  dispatch(binding);
  dispatch(handler);
}

void abstractSyntaxQualityGate::VisitAssignmentStatement(ast::AssignmentStatement* node) {
  const std::int64_t at = node->Index();
  ast::Expression* target = node->Identifier();
  ast::Expression* value = node->Expression();
  // A missing part ends the visit, because the checks further down dereference both sides. If both
  // are missing, only the target is reported.
  if (target == nullptr) {
    report(TreeFailure::AssignmentStatementMissingIdentifier, at);
    return;
  }
  if (value == nullptr) {
    report(TreeFailure::AssignmentStatementMissingExpression, at);
    return;
  }
  // The parts are visited before the statement judges their types, so a finding inside an operand
  // comes ahead of the statement's own.
  dispatch(target);
  dispatch(value);
  // Optional, like the handler after it; an absent one is passed over.
  dispatch(node->DefaultExpression());
  failureHandler(node->HandlerBinding(), node->HandlerStatement());
  // The two sides are judged independently, so one assignment can draw both findings. Only the
  // target is named in its message.
  if (Unknown(target->DataType())) report(TreeFailure::AssignmentStatementIdentifierUnknownDataType, at, target->String());
  if (Unknown(value->DataType())) report(TreeFailure::AssignmentStatementExpressionUnknownDataType, at);
  if (missingCurrentBlock(node)) report(TreeFailure::AssignmentStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitCallStatement(ast::CallStatement* node) {
  const std::int64_t at = node->Index();
  ast::IdentifierUse* function = node->Function();
  if (function == nullptr) {
    report(TreeFailure::CallStatementMissingFunction, at);
    return;
  }
  dispatch(function);
  failureHandler(node->HandlerBinding(), node->HandlerStatement());
  // Applies to procedures as much as to functions: a use without a known type is a finding even
  // where no value is taken from the call.
  if (Unknown(function->DataType())) {
    report(TreeFailure::CallStatementFunctionUnknownDataType, at, function->IdentifierName());
  }
  if (missingCurrentBlock(node)) report(TreeFailure::CallStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitScheduleStatement(ast::ScheduleStatement* node) {
  const std::size_t children = node->Children().size();
  // The task is always expected and the destination only when there is one, so the count is 2 or
  // 1. A wrong count does not end the visit, since dispatch copes with an absent part.
  if (children != (node->Into() != nullptr ? 2u : 1u)) {
    report(TreeFailure::ScheduleStatementChildCount, node->Index(), children);
  }
  dispatch(node->Task());
  dispatch(node->Into());
}

void abstractSyntaxQualityGate::VisitSelectStatement(ast::SelectStatement* node) {
  const std::size_t children = node->Children().size();
  // Three children for each arm (binding, stream and body), two for a timeout and two for a
  // handler. Two arms with a timeout and no handler need 3 * 2 + 2 = 8. A new optional part has to
  // be added to this sum, or sound statements would be reported.
  const std::size_t required = 3 * node->Arms().size() + (node->TimeoutExpression() != nullptr ? 2 : 0) +
                               (node->HandlerBinding() != nullptr ? 2 : 0);
  if (children != required) report(TreeFailure::SelectStatementChildCount, node->Index(), children);
  // Arms are visited in their listed order, and within an arm the binding comes before the body.
  for (const ast::SelectArm& arm : node->Arms()) {
    dispatch(arm.Binding);
    dispatch(arm.Stream);
    dispatch(arm.Body);
  }
  if (node->TimeoutExpression() != nullptr) {
    dispatch(node->TimeoutExpression());
    dispatch(node->TimeoutBody());
  }
  dispatch(node->HandlerBinding());
  dispatch(node->HandlerStatement());
}

void abstractSyntaxQualityGate::VisitEmitStatement(ast::EmitStatement* node) {
  if (const std::size_t children = node->Children().size(); children != 1) {
    report(TreeFailure::EmitStatementChildCount, node->Index(), children);
  }
  // Visited even after a wrong count: the count is a finding about the statement, not a reason to
  // skip its value.
  dispatch(node->Value());
}

void abstractSyntaxQualityGate::VisitFailStatement(ast::FailStatement* node) {
  if (const std::size_t children = node->Children().size(); children != 1) {
    report(TreeFailure::FailStatementChildCount, node->Index(), children);
  }
  dispatch(node->Code());
}

// Serves both leave and next; the flag picks the code from each pair, and one check applies to
// next alone.
void abstractSyntaxQualityGate::loopJump(ast::LoopJumpStatement* statement, bool next) {
  using F = TreeFailure;
  const std::int64_t at = statement->Index();
  ast::Expression* guard = statement->When();
  // The guard is the only child a jump may have, so the count must be 1 with a guard and 0
  // without. The target loop is held as a name, not as a child.
  if (const std::size_t children = statement->Children().size(); children != (guard != nullptr ? 1u : 0u)) {
    report(next ? F::NextStatementChildCount : F::LeaveStatementChildCount, at, children);
  }
  if (guard != nullptr) {
    dispatch(guard);
    if (Unknown(guard->DataType())) {
      report(next ? F::NextStatementGuardConditionUnknownDataType : F::LeaveStatementGuardConditionUnknownDataType, at);
    }
  }
  const std::string& target = statement->Target();
  // A named target has to resolve to a loop around the statement, for leave and next alike. For
  // example, a leave naming 'outer' at the top of the program body finds no such loop and is
  // reported with that name.
  if (!target.empty() && ast::ResolveLoopTarget(statement, target) == nullptr) {
    report(next ? F::NextStatementTargetWithoutLoop : F::LeaveStatementTargetWithoutLoop, at, target);
  }
  // An unnamed next goes to the innermost loop, so there has to be one; the text <innermost>
  // stands in for the missing name. An unnamed leave is not checked here. The name is either empty
  // or not, so a jump draws at most one finding about its target.
  if (next && target.empty() && ast::EnclosingLoop(statement) == nullptr) {
    report(F::NextStatementTargetWithoutLoop, at, "<innermost>");
  }
  if (missingCurrentBlock(statement)) {
    report(next ? F::NextStatementMissingCurrentBlock : F::LeaveStatementMissingCurrentBlock, at);
  }
}

void abstractSyntaxQualityGate::VisitLeaveStatement(ast::LeaveStatement* node) { loopJump(node, false); }
void abstractSyntaxQualityGate::VisitNextStatement(ast::NextStatement* node) { loopJump(node, true); }

void abstractSyntaxQualityGate::checkedCondition(ast::Expression* condition, ast::Node* node, TreeFailure unknown) {
  // The condition is dereferenced right after, so callers must have ruled out null first. The
  // finding is placed at the statement, not at the condition.
  dispatch(condition);
  if (Unknown(condition->DataType())) report(unknown, node->Index());
}

void abstractSyntaxQualityGate::VisitIfStatement(ast::IfStatement* node) {
  const std::int64_t at = node->Index();
  if (node->Condition() == nullptr) {
    report(TreeFailure::IfStatementMissingCondition, at);
    return;
  }
  // Tested before anything is dispatched, so an if without its then part reports that and visits
  // nothing from here, not even its condition.
  if (node->ThenStatement() == nullptr) {
    report(TreeFailure::IfStatementMissingThenStatement, at);
    return;
  }
  checkedCondition(node->Condition(), node, TreeFailure::IfStatementConditionUnknownDataType);
  dispatch(node->ThenStatement());
  // The flag separates an if with no else from one whose else clause has lost its statement; only
  // the second is a finding. It does not end the visit.
  if (node->HasElseClause()) {
    if (node->ElseStatement() != nullptr) {
      dispatch(node->ElseStatement());
    } else {
      report(TreeFailure::IfStatementMissingElseStatement, at);
    }
  }
  if (missingCurrentBlock(node)) report(TreeFailure::IfStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitWhileStatement(ast::WhileStatement* node) {
  const std::int64_t at = node->Index();
  if (node->Condition() == nullptr) {
    report(TreeFailure::WhileStatementMissingCondition, at);
    return;
  }
  if (node->Statement() == nullptr) {
    report(TreeFailure::WhileStatementMissingStatement, at);
    return;
  }
  // Both parts are known to be present by now, which checkedCondition needs.
  checkedCondition(node->Condition(), node, TreeFailure::WhileStatementConditionUnknownDataType);
  dispatch(node->Statement());
  if (missingCurrentBlock(node)) report(TreeFailure::WhileStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitRepeatStatement(ast::RepeatStatement* node) {
  const std::int64_t at = node->Index();
  if (node->Statement() == nullptr) {
    report(TreeFailure::RepeatStatementMissingStatement, at);
    return;
  }
  if (node->Condition() == nullptr) {
    report(TreeFailure::RepeatStatementMissingCondition, at);
    return;
  }
  // The body goes before the condition, as in the source, where until follows the statements.
  // VisitWhileStatement has them the other way round.
  dispatch(node->Statement());
  checkedCondition(node->Condition(), node, TreeFailure::RepeatStatementConditionUnknownDataType);
  if (missingCurrentBlock(node)) report(TreeFailure::RepeatStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitCaseStatement(ast::CaseStatement* node) {
  const std::int64_t at = node->Index();
  ast::Expression* selector = node->Selector();
  if (selector == nullptr) {
    report(TreeFailure::CaseStatementMissingSelector, at);
    return;
  }
  dispatch(selector);
  const ts::TypeDescriptor* selectorType = selector->DataType();
  if (Unknown(selectorType)) report(TreeFailure::CaseStatementSelectorUnknownDataType, at);
  // The selector must be ordinal before its carrier is asked about, so other types draw nothing
  // here. An unknown type has been handled by the line above, and OrdinalWithoutCarrier answers
  // false for it.
  if (selectorType != nullptr && selectorType->IsOrdinal() && OrdinalWithoutCarrier(selectorType)) {
    report(TreeFailure::CaseStatementSelectorWithoutCarrier, at, selectorType->String());
  }
  const auto& elements = node->Elements_;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    ast::CaseElement* element = elements[i];
    if (element == nullptr) {
      report(TreeFailure::CaseStatementNilCaseElement, at, i);
      // A null element is reported by its position, counted from 0, and the remaining elements are
      // still checked.
      continue;
    }
    // Asks for this very statement as the parent, which is stricter than the test in
    // VisitCaseElement: an element that points at a different case statement passes there and
    // fails here. If the parent is of the wrong kind, both raise the same code with the same text
    // at the same place, and the copy is dropped.
    if (!IsParentOf(node, element)) {
      report(TreeFailure::CaseElementInvalidParent, element->Index(), ParentKindText(element));
    }
    dispatch(element);
  }
  if (node->HasElseClause()) {
    if (node->ElseStatement() != nullptr) {
      dispatch(node->ElseStatement());
    } else {
      report(TreeFailure::CaseStatementMissingElseStatement, at);
    }
  }
  if (missingCurrentBlock(node)) report(TreeFailure::CaseStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitCaseElement(ast::CaseElement* node) {
  const std::int64_t at = node->Index();
  const auto& labels = node->Labels_;
  // Starts out true for an element without labels, so having none and having one without a low
  // bound give the same finding, raised once however many are missing. The return that follows is
  // what allows label.Low to be dereferenced at the end of the visit.
  bool lowMissing = labels.empty();
  for (const ast::CaseLabel& label : labels) lowMissing = lowMissing || label.Low == nullptr;
  if (lowMissing) {
    report(TreeFailure::CaseElementMissingLabelExpression, at);
    return;
  }
  ast::Statement* statement = node->Statement();
  if (statement == nullptr) {
    report(TreeFailure::CaseElementMissingStatement, at);
    return;
  }
  if (!ParentIs(node, ast::NodeKind::CaseStatement)) report(TreeFailure::CaseElementInvalidParent, at, ParentKindText(node));
  for (const ast::CaseLabel& label : labels) {
    for (ast::Expression* bound : {label.Low, label.High}) {
      // A label for a single value, such as Red, has no high bound, so null is passed over here.
      // In a range both bounds must point back to this element.
      if (bound != nullptr && !IsParentOf(node, bound)) {
        report(TreeFailure::CaseElementLabelInvalidParent, bound->Index(), ParentKindText(bound));
      }
    }
  }
  if (!IsParentOf(node, statement)) {
    report(TreeFailure::CaseElementStatementInvalidParent, statement->Index(), ParentKindText(statement));
  }
  // The labels are visited before the statement they select, and their types are judged only after
  // both.
  for (const ast::CaseLabel& label : labels) {
    dispatch(label.Low);
    dispatch(label.High);
  }
  dispatch(statement);
  for (const ast::CaseLabel& label : labels) {
    // One finding for a label even when both of its bounds are unknown. The finding carries the
    // element's position and no argument, so two bad labels yield identical findings, which the
    // report keeps as one.
    if (Unknown(label.Low->DataType()) || (label.High != nullptr && Unknown(label.High->DataType()))) {
      report(TreeFailure::CaseElementLabelUnknownDataType, at);
    }
  }
  if (missingCurrentBlock(node)) report(TreeFailure::CaseElementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitForStatement(ast::ForStatement* node) {
  const std::int64_t at = node->Index();
  using F = TreeFailure;
  // The first missing part ends the visit, so a for statement reports at most one absence. The
  // dispatches and the dereference of the control variable below rely on all four being present.
  if (node->ControlVariable() == nullptr) return report(F::ForStatementMissingControlVariable, at);
  if (node->InitialExpression() == nullptr) return report(F::ForStatementMissingInitialExpression, at);
  if (node->FinalExpression() == nullptr) return report(F::ForStatementMissingFinalExpression, at);
  if (node->Statement() == nullptr) return report(F::ForStatementMissingStatement, at);
  dispatch(node->ControlVariable());
  dispatch(node->InitialExpression());
  dispatch(node->FinalExpression());
  dispatch(node->Statement());
  const ts::TypeDescriptor* controlType = node->ControlVariable()->DataType();
  // Unlike the case selector, the control variable is not first asked whether it is ordinal: a
  // known type without a carrier is a finding as it stands. A null or unknown type makes the test
  // false, so String() is not called on null.
  if (OrdinalWithoutCarrier(controlType)) report(F::ForStatementControlVariableWithoutCarrier, at, controlType->String());
  if (missingCurrentBlock(node)) report(F::ForStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitForInStatement(ast::ForInStatement* node) {
  const std::int64_t at = node->Index();
  using F = TreeFailure;
  if (node->ControlVariable() == nullptr) return report(F::ForInStatementMissingControlVariable, at);
  if (node->Container() == nullptr) return report(F::ForInStatementMissingContainerExpression, at);
  if (node->Statement() == nullptr) return report(F::ForInStatementMissingStatement, at);
  dispatch(node->ControlVariable());
  dispatch(node->Container());
  dispatch(node->Statement());
  // Binding and handler are dispatched directly, not through failureHandler, so a binding is
  // visited here even when there is no handler statement. Either may be absent.
  dispatch(node->HandlerBinding());
  dispatch(node->HandlerStatement());
  if (missingCurrentBlock(node)) report(F::ForInStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitCompoundStatement(ast::CompoundStatement* node) {
  const std::int64_t at = node->Index();
  const auto& statements = node->Statements_;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    // The position, counted from 0, is the only way to identify a null entry, as it has no index
    // of its own. The loop goes on, so several gaps in one body are each reported.
    if (statements[i] == nullptr) {
      report(TreeFailure::CompoundStatementNilStatement, at, i);
      continue;
    }
    dispatch(statements[i]);
  }
  if (missingCurrentBlock(node)) report(TreeFailure::CompoundStatementMissingCurrentBlock, at);
}

void abstractSyntaxQualityGate::VisitDeferStatement(ast::DeferStatement* node) {
  // The deferred statement is the one part this visit requires; there is no check for an enclosing
  // block here.
  if (node->Statement() == nullptr) {
    report(TreeFailure::DeferStatementMissingDeferredStatement, node->Index());
    return;
  }
  dispatch(node->Statement());
}

}  // namespace vorn::quality
