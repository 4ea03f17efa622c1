// Putting a node's children on a walk's explicit stack, shared by the analyzer's tree walks.
#pragma once

#include <vector>

#include "vorn/ast/ast.h"

namespace vorn::analyzer {

// Puts the node's children on a walk's stack through `push`, the last first, so that they come
// off in the order of the node's child list; `push` passes over absent entries, and `room` is told
// first how many may come. The kinds met most often read their own fields, in the order their
// child lists give; the others list their children into `children` first (a virtual call and a
// list filled for each node). A field is passed with its declared type, so that a walk that only
// enters statements can leave an expression field without loading the node it points to.
template <class Room, class Push>
[[gnu::always_inline]] inline void PushChildren(ast::Node* node, ast::NodeKind kind, std::vector<ast::Node*>& children,
                                                Room room, Push push) {
  using ast::NodeKind;
  auto pushReversed = [&](const auto& list) __attribute__((always_inline)) {
    room(list.size());
    for (auto child = list.rbegin(); child != list.rend(); ++child) push(*child);
  };
  switch (kind) {
    case NodeKind::LiteralUse:
      return;
    case NodeKind::IdentifierUse:
      pushReversed(static_cast<ast::IdentifierUse*>(node)->Arguments());
      return;
    // The operations without a payload list their operands alone.
    case NodeKind::ArithmeticOperation:
    case NodeKind::UnaryArithmeticOperation:
      pushReversed(static_cast<ast::Operation<ast::ArithmeticOperator>*>(node)->Operands());
      return;
    case NodeKind::ComparisonOperation:
      pushReversed(static_cast<ast::ComparisonOperation*>(node)->Operands());
      return;
    case NodeKind::LogicalOperation:
    case NodeKind::UnaryLogicalOperation:
      pushReversed(static_cast<ast::Operation<ast::LogicalOperator>*>(node)->Operands());
      return;
    case NodeKind::MemoryOperation:
      pushReversed(static_cast<ast::MemoryOperation*>(node)->Operands());
      return;
    case NodeKind::ConversionOperation:
      pushReversed(static_cast<ast::ConversionOperation*>(node)->Operands());
      return;
    case NodeKind::AssignmentStatement: {
      auto* statement = static_cast<ast::AssignmentStatement*>(node);
      room(4);
      if (statement->DefaultExpression() != nullptr) {
        push(statement->DefaultExpression());
      } else if (statement->HandlerBinding() != nullptr) {
        push(statement->HandlerStatement());
        push(statement->HandlerBinding());
      }
      push(statement->Expression());
      push(statement->Identifier());
      return;
    }
    case NodeKind::CompoundStatement: {
      auto* statement = static_cast<ast::CompoundStatement*>(node);
      if (statement->FailConsumption() == ast::ConsumptionKind::ConsumptionHandler) {
        room(2);
        push(statement->FailHandler());
        push(statement->FailBinding());
      }
      pushReversed(statement->Statements());
      return;
    }
    case NodeKind::IfStatement: {
      auto* statement = static_cast<ast::IfStatement*>(node);
      room(3);
      push(statement->ElseStatement());
      push(statement->ThenStatement());
      push(statement->Condition());
      return;
    }
    case NodeKind::WhileStatement: {
      auto* statement = static_cast<ast::WhileStatement*>(node);
      room(2);
      push(statement->Statement());
      push(statement->Condition());
      return;
    }
    case NodeKind::ForStatement: {
      auto* statement = static_cast<ast::ForStatement*>(node);
      room(4);
      push(statement->Statement());
      push(statement->FinalExpression());
      push(statement->InitialExpression());
      push(statement->ControlVariable());
      return;
    }
    case NodeKind::ForInStatement: {
      auto* statement = static_cast<ast::ForInStatement*>(node);
      room(5);
      if (statement->HandlerBinding() != nullptr) {
        push(statement->HandlerStatement());
        push(statement->HandlerBinding());
      }
      push(statement->Statement());
      push(statement->Container());
      push(statement->ControlVariable());
      return;
    }
    case NodeKind::CallStatement: {
      auto* statement = static_cast<ast::CallStatement*>(node);
      room(3);
      if (statement->HandlerBinding() != nullptr) {
        push(statement->HandlerStatement());
        push(statement->HandlerBinding());
      }
      push(statement->Function());
      return;
    }
    default:
      children.clear();
      node->AppendChildren(children);
      pushReversed(children);
      return;
  }
}

}  // namespace vorn::analyzer
