/*
 * Makes a deep copy of a syntax subtree by building new nodes in an arena from the fields of the
 * old ones. Control goes from cloneNode to a switch on the node kind, which copies the children
 * first, by way of cloneNode again, and then calls the factory for that kind and repeats the
 * settings the factory does not take. Required and optional child slots go through two different
 * helpers, so an absent child either raises a broken invariant or stays absent. The type registry
 * is only passed along, to the factories that ask for it. A kind without a case raises a panic, so
 * a copy is never silently incomplete in that respect.
 */
#include "vorn/ast/clone.h"

#include "ostel/support/format.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/payloads.h"
#include "vorn/ast/statements.h"

namespace vorn::ast {

using ostel::typesystem::TypeRegistry;

namespace {

// Being noreturn, this lets the switch end in its default case without a return value. The kind is
// named in the message, so the failure shows which case is needed.
[[noreturn]] void refuse(NodeKind kind) {
  ostel::support::RaisePanic(ostel::support::NewError(ostel::support::Format(
      "ast.CloneSubtree: node kind %v is not yet cloneable; extend the clone facility before a generator emits it",
      ast::String(kind))));
}

// The copy of a slot's child, which must have the slot's class.
template <class T>
T* cloneAs(NodeArena& arena, Node* node, const TypeRegistry* registry) {
  // Checked here, before cloneNode makes its own null check, so the message says that a child slot
  // was empty and not that a caller passed nothing.
  if (!node) RaiseBrokenInvariant("a required child is absent from a subtree being copied");
  return ChildAs<T>(cloneNode(arena, node, registry), true);
}

// The same for an optional slot: an absent child stays absent.
template <class T>
T* cloneOptional(NodeArena& arena, Node* node, const TypeRegistry* registry) {
  // Returns before cloneNode, which would treat the null as a broken invariant.
  if (!node) return nullptr;
  return ChildAs<T>(cloneNode(arena, node, registry), true);
}

// Op is deduced from the node's Operation base class, and make is the factory of the concrete
// kind, so one body serves all the binary operations. An absent operand is handed to the factory
// as null and is not refused here.
template <class Op, class Make>
Node* cloneBinary(NodeArena& arena, const Operation<Op>* source, const TypeRegistry* registry, Make make) {
  auto* left = cloneOptional<Expression>(arena, source->OperandAt(0), registry);
  auto* right = cloneOptional<Expression>(arena, source->OperandAt(1), registry);
  return make(arena, source->Operator_, left, right, source->Index());
}

// The same scheme with operand 0 only.
template <class Op, class Make>
Node* cloneUnary(NodeArena& arena, const Operation<Op>* source, const TypeRegistry* registry, Make make) {
  auto* operand = cloneOptional<Expression>(arena, source->OperandAt(0), registry);
  return make(arena, source->Operator_, operand, source->Index());
}

// The inline declarations of a compound statement as the parser left them: in its scope once the
// scope exists, else still waiting to be adopted.
std::vector<Declaration*> inlineDeclarations(const CompoundStatement* compound) {
  // Once a scope exists it is the sole source, and the pending list is not consulted, so no
  // declaration is collected twice.
  if (compound->DeclarationScope_) return compound->DeclarationScope_->Declarations();
  return compound->PendingDeclarations_;
}

// The statements are copied before the inline variables they may refer to. That order works
// because a copied IdentifierUse is built from its name and not from a pointer to a declaration,
// so no table from old variables to new ones is needed.
Node* cloneCompound(NodeArena& arena, CompoundStatement* source, const TypeRegistry* registry) {
  auto* copy = newCompoundStatement(arena, cloneStatements(arena, source->Statements_, registry),
                                    source->TokenStreamIndexBegin, source->TokenStreamIndexEnd);
  if (source->Concurrent_) copy->SetConcurrent();
  if (source->TapeWindow_) copy->SetTapeWindow();
  // Only the handler kind has subtrees to copy, and it needs both of them: a missing binding or
  // handler raises a broken invariant.
  if (source->FailConsumption_ == ConsumptionKind::ConsumptionHandler) {
    auto* binding = cloneAs<IdentifierUse>(arena, source->FailBinding_, registry);
    auto* handler = cloneAs<Statement>(arena, source->FailHandler_, registry);
    copy->SetFailConsumption(ConsumptionKind::ConsumptionHandler, binding, handler);
  } else if (source->FailConsumption_ != ConsumptionKind::ConsumptionNone) {
    // The other kinds are described by the enum value alone, so both subtree arguments are null.
    copy->SetFailConsumption(source->FailConsumption_, nullptr, nullptr);
  }
  // The inline variables go with their statements; the copy adopts them like the parser does, and
  // its own scope is made where it is attached.
  std::vector<Declaration*> declarations;
  for (Declaration* declaration : inlineDeclarations(source)) {
    // The source list may contain null entries; they are left out of the copy.
    if (!declaration) continue;
    // This check is what makes the static_cast below valid. It also turns away inline declarations
    // of any other kind, for which there is no copying routine.
    if (declaration->Kind() != NodeKind::VariableDeclaration) refuse(declaration->Kind());
    declarations.push_back(cloneVariableDeclaration(arena, static_cast<VariableDeclaration*>(declaration), registry));
  }
  // A compound without inline variables is never told to adopt an empty list.
  if (!declarations.empty()) copy->AdoptDeclarations(declarations);
  return copy;
}

// Arms are plain structs and not nodes, so they are rebuilt field by field here instead of going
// through cloneNode.
Node* cloneSelect(NodeArena& arena, SelectStatement* source, const TypeRegistry* registry) {
  std::vector<SelectArm> arms;
  arms.reserve(source->Arms_.size());
  for (const SelectArm& arm : source->Arms_) {
    SelectArm copy;
    // Binding, stream and body are all required. An arm lacking one of them raises a broken
    // invariant instead of yielding a half-filled arm.
    copy.Binding = cloneAs<IdentifierUse>(arena, arm.Binding, registry);
    copy.Stream = cloneAs<IdentifierUse>(arena, arm.Stream, registry);
    copy.Body = cloneAs<Statement>(arena, arm.Body, registry);
    arms.push_back(copy);
  }
  Expression* timeout = cloneOptional<Expression>(arena, source->TimeoutExpression_, registry);
  // The body is looked at only when there is a timeout expression. Without one, the factory gets
  // null for both; with one, the body may still be absent.
  Statement* timeoutBody = timeout ? cloneOptional<Statement>(arena, source->TimeoutBody_, registry) : nullptr;
  auto* copy = newSelectStatement(arena, std::move(arms), timeout, timeoutBody, source->TokenStreamIndexBegin,
                                  source->TokenStreamIndexEnd);
  // The on-fail clause of the select statement is part of what was written.
  if (source->Consumption_ == ConsumptionKind::ConsumptionHandler) {
    // The handler kind has a setter of its own that takes the pair, while the other kinds set just
    // the enum value.
    auto* binding = cloneAs<IdentifierUse>(arena, source->HandlerBinding_, registry);
    auto* handler = cloneAs<Statement>(arena, source->HandlerStatement_, registry);
    copy->SetOnFailHandler(binding, handler);
  } else if (source->Consumption_ != ConsumptionKind::ConsumptionNone) {
    copy->SetConsumption(source->Consumption_);
  }
  return copy;
}

// Target and value are required. The remaining properties are not factory arguments, so each is
// set on the finished copy, and a new property of the statement has to be added here too or it is
// lost in copying.
Node* cloneAssignment(NodeArena& arena, AssignmentStatement* source, const TypeRegistry* registry) {
  auto* target = cloneAs<Expression>(arena, source->Identifier_, registry);
  auto* value = cloneAs<Expression>(arena, source->Expression_, registry);
  auto* copy = newAssignmentStatement(arena, target, value, source->TokenStreamIndexBegin, source->TokenStreamIndexEnd);
  if (source->InitializerBorn_) copy->MarkInitializerBorn();
  // A handler and a default expression exclude each other here: the default is copied only in the
  // other branch.
  if (source->ConsumptionKind_ == ConsumptionKind::ConsumptionHandler) {
    auto* binding = cloneAs<IdentifierUse>(arena, source->HandlerBinding_, registry);
    auto* handler = cloneAs<Statement>(arena, source->HandlerStatement_, registry);
    copy->SetOnFailHandler(binding, handler);
  } else if (source->ConsumptionKind_ != ConsumptionKind::ConsumptionNone) {
    // The default expression travels with the kind and may be null, for kinds that have none.
    copy->SetConsumption(source->ConsumptionKind_,
                         cloneOptional<Expression>(arena, source->DefaultExpression_, registry));
  }
  // The flag is tested and not the buffer expression, so a schedule-bound assignment without a
  // buffer is still marked, with null as its buffer.
  if (source->ScheduleBound_)
    copy->SetScheduleBound(cloneOptional<Expression>(arena, source->BufferExpression_, registry));
  return copy;
}

// Every static_cast below relies on Kind() matching the node's real class. Cases do not deal with
// the synchronized mark, because cloneNode sets it for all statements after this returns.
Node* cloneByKind(NodeArena& arena, Node* node, const TypeRegistry* registry) {
  switch (node->Kind()) {
    // A leaf: there are no children, and the literal, hint, sign and token index are passed to the
    // new node as they are.
    case NodeKind::LiteralUse: {
      auto* source = static_cast<LiteralUse*>(node);
      return arena.Make<LiteralUse>(source->Literal_, source->Hint(), source->Sign(), source->TokenStreamIndex);
    }
    // This also covers calls, whose arguments are copied as subtrees. Nothing about the
    // declaration the name was resolved to is carried over.
    case NodeKind::IdentifierUse: {
      auto* source = static_cast<IdentifierUse*>(node);
      auto* copy = newIdentifierUse(arena, source->IdentifierName_, source->IdentifierKind_, source->UsageMode_,
                                    cloneExpressions(arena, source->Arguments(), registry), source->Sign_,
                                    source->TokenStreamIndex);
      // Explicit type arguments of a call are written text, not analysis.
      if (!source->TypeArgumentNames().empty()) copy->SetTypeArgumentNames(source->TypeArgumentNames());
      return copy;
    }
    // Elements are themselves nodes, so each goes back through the switch and comes out of the
    // value or the range case below. The order is kept, and a null element is refused.
    case NodeKind::SetConstructorExpression: {
      auto* source = static_cast<SetConstructorExpression*>(node);
      std::vector<SetConstructorElement*> elements;
      elements.reserve(source->Elements_.size());
      for (auto* element : source->Elements_)
        elements.push_back(cloneAs<SetConstructorElement>(arena, element, registry));
      return newSetConstructorExpression(arena, std::move(elements), source->TokenStreamIndex);
    }
    case NodeKind::SetValueElement: {
      auto* source = static_cast<SetValueElement*>(node);
      return newSetValueElement(arena, cloneAs<Expression>(arena, source->ValueExpression_, registry),
                                source->TokenStreamIndex);
    }
    // The upper bound has a token index of its own beside that of the element, and both are kept
    // so that positions in the copy match the source.
    case NodeKind::SetRangeElement: {
      auto* source = static_cast<SetRangeElement*>(node);
      auto* lower = cloneAs<Expression>(arena, source->LowerBoundExpression_, registry);
      auto* upper = cloneAs<Expression>(arena, source->UpperBoundExpression_, registry);
      return newSetRangeElement(arena, lower, upper, source->TokenStreamIndex, source->UpperBoundIndex_);
    }
    // The four binary kinds differ only in the factory they pass.
    case NodeKind::ArithmeticOperation:
      return cloneBinary(arena, static_cast<ArithmeticOperation*>(node), registry, newArithmeticOperation);
    case NodeKind::ComparisonOperation:
      return cloneBinary(arena, static_cast<ComparisonOperation*>(node), registry, newComparisonOperation);
    case NodeKind::LogicalOperation:
      return cloneBinary(arena, static_cast<LogicalOperation*>(node), registry, newLogicalOperation);
    case NodeKind::ConversionOperation:
      return cloneBinary(arena, static_cast<ConversionOperation*>(node), registry, newConversionOperation);
    case NodeKind::UnaryArithmeticOperation:
      return cloneUnary(arena, static_cast<UnaryArithmeticOperation*>(node), registry, newUnaryArithmeticOperation);
    case NodeKind::UnaryLogicalOperation:
      return cloneUnary(arena, static_cast<UnaryLogicalOperation*>(node), registry, newUnaryLogicalOperation);
    // Treated like the unary operators: operand 0 is copied and the operator value passed on.
    case NodeKind::MemoryOperation:
      return cloneUnary(arena, static_cast<MemoryOperation*>(node), registry, newMemoryOperation);
    // The payload is required and is a node of its own, copied by the field or index case below.
    // The operand may be absent.
    case NodeKind::SelectionOperation: {
      auto* source = static_cast<SelectionOperation*>(node);
      auto* operand = cloneOptional<Expression>(arena, source->OperandAt(0), registry);
      auto* payload = cloneAs<Payload>(arena, source->Payload_, registry);
      return newSelectionOperation(arena, source->Operator_, operand, payload, source->Index());
    }
    case NodeKind::FieldPayload: {
      auto* source = static_cast<FieldPayload*>(node);
      return arena.Make<FieldPayload>(source->FieldName_, source->TokenStreamIndex);
    }
    // The index expressions keep their number and order, including null entries, because
    // cloneExpressions preserves them.
    case NodeKind::IndexPayload: {
      auto* source = static_cast<IndexPayload*>(node);
      return newIndexPayload(arena, cloneExpressions(arena, source->Indices_, registry), source->TokenStreamIndex);
    }
    case NodeKind::AssignmentStatement:
      return cloneAssignment(arena, static_cast<AssignmentStatement*>(node), registry);
    // The callee is an IdentifierUse that holds the arguments, so copying it copies the whole
    // call. What is left is the consumption clause.
    case NodeKind::CallStatement: {
      auto* source = static_cast<CallStatement*>(node);
      auto* copy = newCallStatement(arena, cloneAs<IdentifierUse>(arena, source->Function_, registry),
                                    source->TokenStreamIndexBegin, source->TokenStreamIndexEnd);
      if (source->ConsumptionKind_ == ConsumptionKind::ConsumptionHandler) {
        auto* binding = cloneAs<IdentifierUse>(arena, source->HandlerBinding_, registry);
        auto* handler = cloneAs<Statement>(arena, source->HandlerStatement_, registry);
        copy->SetOnFailHandler(binding, handler);
      } else if (source->ConsumptionKind_ != ConsumptionKind::ConsumptionNone) {
        // Unlike an assignment, a call statement has no default expression to pass along with the
        // kind.
        copy->SetConsumption(source->ConsumptionKind_);
      }
      return copy;
    }
    // The target and its index are handed over unchanged. Only the condition is a subtree, and a
    // statement without one keeps null there.
    case NodeKind::LeaveStatement: {
      auto* source = static_cast<LeaveStatement*>(node);
      return newLeaveStatement(arena, source->Target_, source->TargetIndex_,
                               cloneOptional<Expression>(arena, source->When_, registry), source->TokenStreamIndexBegin,
                               source->TokenStreamIndexEnd);
    }
    // Handled in the same way as the leave statement: the target is kept and the condition is
    // optional.
    case NodeKind::NextStatement: {
      auto* source = static_cast<NextStatement*>(node);
      return newNextStatement(arena, source->Target_, source->TargetIndex_,
                              cloneOptional<Expression>(arena, source->When_, registry), source->TokenStreamIndexBegin,
                              source->TokenStreamIndexEnd);
    }
    // The else part is required, as the then part is. An if statement that has null there, instead
    // of some statement node, raises a broken invariant.
    case NodeKind::IfStatement: {
      auto* source = static_cast<IfStatement*>(node);
      auto* condition = cloneAs<Expression>(arena, source->Condition_, registry);
      auto* thenPart = cloneAs<Statement>(arena, source->ThenStatement_, registry);
      auto* elsePart = cloneAs<Statement>(arena, source->ElseStatement_, registry);
      return newIfStatement(arena, condition, thenPart, elsePart, registry, source->TokenStreamIndexBegin,
                            source->TokenStreamIndexEnd);
    }
    // The factory takes no name, so the loop's name and its token index are set afterwards. This
    // is done without testing for a name, so an unnamed loop simply passes on the values it had.
    case NodeKind::WhileStatement: {
      auto* source = static_cast<WhileStatement*>(node);
      auto* condition = cloneAs<Expression>(arena, source->Condition_, registry);
      auto* body = cloneAs<Statement>(arena, source->Statement_, registry);
      auto* copy = newWhileStatement(arena, condition, body, registry, source->TokenStreamIndexBegin,
                                     source->TokenStreamIndexEnd);
      copy->SetName(source->Name_, source->NameIndex_);
      return copy;
    }
    // The factory takes the body before the condition, the reverse of the while statement, so the
    // two calls cannot be swapped by pattern.
    case NodeKind::RepeatStatement: {
      auto* source = static_cast<RepeatStatement*>(node);
      auto* body = cloneAs<Statement>(arena, source->Statement_, registry);
      auto* condition = cloneAs<Expression>(arena, source->Condition_, registry);
      auto* copy = newRepeatStatement(arena, body, condition, registry, source->TokenStreamIndexBegin,
                                      source->TokenStreamIndexEnd);
      copy->SetName(source->Name_, source->NameIndex_);
      return copy;
    }
    // The direction is passed as a value; the control variable, both bounds and the body are
    // required subtrees.
    case NodeKind::ForStatement: {
      auto* source = static_cast<ForStatement*>(node);
      auto* control = cloneAs<IdentifierUse>(arena, source->ControlVariable_, registry);
      auto* initial = cloneAs<Expression>(arena, source->InitialExpression_, registry);
      auto* final = cloneAs<Expression>(arena, source->FinalExpression_, registry);
      auto* body = cloneAs<Statement>(arena, source->Statement_, registry);
      auto* copy = newForStatement(arena, control, initial, final, source->Direction_, body, registry,
                                   source->TokenStreamIndexBegin, source->TokenStreamIndexEnd);
      copy->SetName(source->Name_, source->NameIndex_);
      return copy;
    }
    // This factory takes no registry, unlike those of the other loops. The loop can also carry a
    // consumption clause, which is set after the name.
    case NodeKind::ForInStatement: {
      auto* source = static_cast<ForInStatement*>(node);
      auto* control = cloneAs<IdentifierUse>(arena, source->ControlVariable_, registry);
      auto* container = cloneAs<Expression>(arena, source->Container_, registry);
      auto* body = cloneAs<Statement>(arena, source->Statement_, registry);
      auto* copy = newForInStatement(arena, control, container, body, source->TokenStreamIndexBegin,
                                     source->TokenStreamIndexEnd);
      copy->SetName(source->Name_, source->NameIndex_);
      if (source->ConsumptionKind_ == ConsumptionKind::ConsumptionHandler) {
        auto* binding = cloneAs<IdentifierUse>(arena, source->HandlerBinding_, registry);
        auto* handler = cloneAs<Statement>(arena, source->HandlerStatement_, registry);
        copy->SetOnFailHandler(binding, handler);
      } else if (source->ConsumptionKind_ != ConsumptionKind::ConsumptionNone) {
        copy->SetConsumption(source->ConsumptionKind_);
      }
      return copy;
    }
    // As with the if statement, the else part must be a node and may not be null.
    case NodeKind::CaseStatement: {
      auto* source = static_cast<CaseStatement*>(node);
      auto* selector = cloneAs<Expression>(arena, source->Selector_, registry);
      auto elements = cloneCaseElements(arena, source->Elements_, registry);
      auto* elsePart = cloneAs<Statement>(arena, source->ElseStatement_, registry);
      return newCaseStatement(arena, selector, std::move(elements), elsePart, registry, source->TokenStreamIndexBegin,
                              source->TokenStreamIndexEnd);
    }
    // Labels are plain structs, so they are rebuilt here while the expressions inside them are
    // copied as nodes.
    case NodeKind::CaseElement: {
      auto* source = static_cast<CaseElement*>(node);
      std::vector<CaseLabel> labels;
      labels.reserve(source->Labels_.size());
      for (const CaseLabel& label : source->Labels_) {
        CaseLabel copy;
        copy.Low = cloneAs<Expression>(arena, label.Low, registry);
        // A label with no High keeps null there. Copying Low into it would turn a label with one
        // expression into one with two.
        copy.High = cloneOptional<Expression>(arena, label.High, registry);
        labels.push_back(copy);
      }
      auto* body = cloneAs<Statement>(arena, source->Statement_, registry);
      return newCaseElement(arena, std::move(labels), body, registry, source->TokenStreamIndexBegin,
                            source->TokenStreamIndexEnd);
    }
    case NodeKind::CompoundStatement:
      return cloneCompound(arena, static_cast<CompoundStatement*>(node), registry);
    // Operand, count and until are each optional, so several forms of allocation pass through this
    // one case. UntilProgram_ is kept apart from the until identifier, since it has no subtree to
    // copy.
    case NodeKind::AllocationExpression: {
      auto* source = static_cast<AllocationExpression*>(node);
      auto* count = cloneOptional<Expression>(arena, source->Count_, registry);
      auto* until = cloneOptional<IdentifierUse>(arena, source->Until_, registry);
      auto* operand = cloneOptional<Expression>(arena, source->OperandAt(0), registry);
      return newAllocationExpression(arena, operand, count, until, source->UntilProgram_, source->Index());
    }
    case NodeKind::DisposeStatement: {
      auto* source = static_cast<DisposeStatement*>(node);
      return newDisposeStatement(arena, cloneAs<Expression>(arena, source->Expression_, registry),
                                 source->TokenStreamIndexBegin, source->TokenStreamIndexEnd);
    }
    // The deferred statement is required, while the until identifier may be absent. UntilProgram_
    // is passed on separately, so an absent identifier does not lose it.
    case NodeKind::DeferStatement: {
      auto* source = static_cast<DeferStatement*>(node);
      auto* until = cloneOptional<IdentifierUse>(arena, source->Until_, registry);
      auto* deferred = cloneAs<Statement>(arena, source->Statement_, registry);
      return newDeferStatement(arena, deferred, until, source->UntilProgram_, source->TokenStreamIndexBegin,
                               source->TokenStreamIndexEnd);
    }
    // A fail statement must have its code expression; null raises a broken invariant.
    case NodeKind::FailStatement: {
      auto* source = static_cast<FailStatement*>(node);
      return newFailStatement(arena, cloneAs<Expression>(arena, source->Code_, registry), source->TokenStreamIndexBegin,
                              source->TokenStreamIndexEnd);
    }
    // The factory takes only the task. The destination is set afterwards and only when present, so
    // SetInto is never called with null.
    case NodeKind::ScheduleStatement: {
      auto* source = static_cast<ScheduleStatement*>(node);
      auto* copy = newScheduleStatement(arena, cloneAs<IdentifierUse>(arena, source->Task_, registry),
                                        source->TokenStreamIndexBegin, source->TokenStreamIndexEnd);
      if (source->Into_) copy->SetInto(cloneAs<IdentifierUse>(arena, source->Into_, registry));
      return copy;
    }
    case NodeKind::EmitStatement: {
      auto* source = static_cast<EmitStatement*>(node);
      return newEmitStatement(arena, cloneAs<Expression>(arena, source->Value_, registry),
                              source->TokenStreamIndexBegin, source->TokenStreamIndexEnd);
    }
    case NodeKind::SelectStatement:
      return cloneSelect(arena, static_cast<SelectStatement*>(node), registry);
    // cloneExpressions keeps the length and the position of each element, so the field names,
    // passed unchanged, still line up with the elements as they did in the source.
    case NodeKind::AggregateLiteralExpression: {
      auto* source = static_cast<AggregateLiteralExpression*>(node);
      return newAggregateLiteralExpression(arena, cloneExpressions(arena, source->Elements_, registry),
                                           source->FieldNames_, source->TokenStreamIndex);
    }
    // Because of this default, a new node kind compiles without a case here and fails only when
    // such a node is first copied. VariableDeclaration is among the kinds that end up here, as it
    // is copied by its own function from the compound case.
    default:
      refuse(node->Kind());
  }
}

}  // namespace

// The entry point. It does not attach the result to any parent, so placing the copy in a tree is
// left to the caller. A null node raises a broken invariant and does not come back as null.
Node* CloneSubtree(NodeArena& arena, Node* node, const TypeRegistry* registry) {
  return cloneNode(arena, node, registry);
}

// Every nested node passes through here as well, so whatever is done after the switch holds for
// the whole subtree and not just for its top.
Node* cloneNode(NodeArena& arena, Node* node, const TypeRegistry* registry) {
  if (!node) RaiseBrokenInvariant("an absent node was handed to the clone facility");
  Node* copy = cloneByKind(arena, node, registry);
  // The cast doubles as the test for a statement: an expression or payload gives null and is
  // skipped. Setting the mark here means that a new statement case in the switch cannot forget it.
  if (auto* statement = dynamic_cast<Statement*>(node); statement && statement->Synchronized()) {
    ChildAs<Statement>(copy, true)->SetSynchronized();
  }
  return copy;
}

// Null entries are refused, so the result has as many statements as the input. An empty input
// gives an empty list.
std::vector<Statement*> cloneStatements(NodeArena& arena, const std::vector<Statement*>& statements,
                                        const TypeRegistry* registry) {
  std::vector<Statement*> out;
  out.reserve(statements.size());
  for (Statement* statement : statements) out.push_back(cloneAs<Statement>(arena, statement, registry));
  return out;
}

// Null entries are kept as null instead of being dropped, so an expression stays at its position
// in an argument, index or element list. For example, {a, null, b} gives three entries with the
// second null.
std::vector<Expression*> cloneExpressions(NodeArena& arena, const std::vector<Expression*>& expressions,
                                          const TypeRegistry* registry) {
  std::vector<Expression*> out;
  out.reserve(expressions.size());
  for (Expression* expression : expressions) out.push_back(cloneOptional<Expression>(arena, expression, registry));
  return out;
}

// Each element is routed through the switch, which copies its labels and body. Null is refused, as
// it is for statements.
std::vector<CaseElement*> cloneCaseElements(NodeArena& arena, const std::vector<CaseElement*>& elements,
                                            const TypeRegistry* registry) {
  std::vector<CaseElement*> out;
  out.reserve(elements.size());
  for (CaseElement* element : elements) out.push_back(cloneAs<CaseElement>(arena, element, registry));
  return out;
}

// Built field by field, since there is no case for this kind in the switch. Only the name of the
// data type is copied and no resolved type, so a new field that was written in the source has to
// be added here by hand.
VariableDeclaration* cloneVariableDeclaration(NodeArena& arena, const VariableDeclaration* variable,
                                              const TypeRegistry* registry) {
  auto* copy = arena.Make<VariableDeclaration>(variable->IdentifierName_);
  copy->OriginalName_ = variable->OriginalName_;
  copy->DataTypeName_ = variable->DataTypeName_;
  copy->TokenStreamIndexIdentifier = variable->TokenStreamIndexIdentifier;
  copy->TokenStreamIndexDataType = variable->TokenStreamIndexDataType;
  copy->VariableKind_ = variable->VariableKind_;
  // The initializer and the absolute expression are both optional. Each setter is called only when
  // there is something to set, with a fresh copy, so the two declarations never share an
  // expression node.
  if (variable->Initializer_) copy->SetInitializer(cloneAs<Expression>(arena, variable->Initializer_, registry));
  if (variable->Absolute_) copy->SetAbsolute(cloneAs<Expression>(arena, variable->Absolute_, registry));
  return copy;
}

}  // namespace vorn::ast
