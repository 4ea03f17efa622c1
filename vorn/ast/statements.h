// Statements: the shared statement base, the simple statements, the branch and loop statements,
// and the compound, select and schedule statements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorn/ast/node.h"
#include "vorn/ast/scope.h"

namespace ostel::typesystem {
class TypeRegistry;
}

namespace vorn::ast {

class IdentifierUse;
using ostel::typesystem::TypeRegistry;

// One owner of shared state that a statement touches.
struct SharedLockLink {
  // The depth of the block whose activation owns the state.
  std::int64_t OwnerDepth = 0;
  // The statement writes that state (false: it only reads it).
  bool Write = false;
};

class Statement : public Node {
 public:
  // The nesting depth of the enclosing block; -1 outside a tree.
  std::int64_t Depth() const;
  std::int64_t Index() const override { return TokenStreamIndexBegin; }
  ast::IndexPair IndexPair() const { return {TokenStreamIndexBegin, TokenStreamIndexEnd}; }
  const std::vector<SharedLockLink>& SharedLockChain() const { return shared_ ? shared_->Chain : kNoChain; }
  void SetSharedLockChain(std::vector<SharedLockLink> chain) {
    if (!chain.empty() || shared_) sharedParts().Chain = std::move(chain);
  }
  bool Synchronized() const { return shared_ && shared_->Synchronized; }
  void SetSynchronized() { sharedParts().Synchronized = true; }

  // The first token of the statement, and the token after it.
  std::int64_t TokenStreamIndexBegin;
  std::int64_t TokenStreamIndexEnd;

 protected:
  Statement(NodeKind kind, std::int64_t begin, std::int64_t end)
      : Node(kind, 0), TokenStreamIndexBegin(begin), TokenStreamIndexEnd(end) {}

 private:
  // Only statements that touch shared state carry these; made on first need, as a unit makes tens
  // of thousands of statements.
  struct sharedState {
    std::vector<SharedLockLink> Chain;
    bool Synchronized = false;
  };
  sharedState& sharedParts() {
    if (!shared_) shared_ = std::make_unique<sharedState>();
    return *shared_;
  }
  std::unique_ptr<sharedState> shared_;
  inline static const std::vector<SharedLockLink> kNoChain;
};

// ---- Simple statements ------------------------------------------------------------------------

class AssignmentStatement final : public Statement {
 public:
  AssignmentStatement(ast::Expression* target, ast::Expression* value, std::int64_t begin, std::int64_t end)
      : Statement(NodeKind::AssignmentStatement, begin, end), Identifier_(target), Expression_(value) {}

  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  // In place for the target, the value and the default; as SetChildren otherwise.
  Error ReplaceChild(Node* old, Node* replacement) override;
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override { return "assignment"; }

  ast::Expression* BufferExpression() const { return BufferExpression_; }
  ConsumptionKind Consumption() const { return ConsumptionKind_; }
  ast::Expression* DefaultExpression() const { return DefaultExpression_; }
  ast::Expression* Expression() const { return Expression_; }
  IdentifierUse* HandlerBinding() const { return HandlerBinding_; }
  ast::Statement* HandlerStatement() const { return HandlerStatement_; }
  ast::Expression* Identifier() const { return Identifier_; }
  bool InitializerBorn() const { return InitializerBorn_; }
  void MarkInitializerBorn() { InitializerBorn_ = true; }
  bool ScheduleBound() const { return ScheduleBound_; }
  // Stores the kind and the default expression (only kind 2 uses it; absent allowed).
  void SetConsumption(ConsumptionKind kind, ast::Expression* expression);
  // Kind 3 with the variable that receives the failure and the statement that handles it.
  void SetOnFailHandler(IdentifierUse* binding, ast::Statement* statement);
  // The value is a scheduled task call feeding the target; the expression is the buffer capacity.
  void SetScheduleBound(ast::Expression* buffer);

  ast::Expression* Identifier_;
  ast::Expression* Expression_;
  bool InitializerBorn_ = false;
  // Beside the other flag: an assignment is among the most numerous nodes, and a flag of its own
  // after a pointer would cost a word.
  bool ScheduleBound_ = false;
  ConsumptionKind ConsumptionKind_ = ConsumptionKind::ConsumptionNone;
  ast::Expression* DefaultExpression_ = nullptr;
  IdentifierUse* HandlerBinding_ = nullptr;
  ast::Statement* HandlerStatement_ = nullptr;
  // Parented to the statement but no child.
  ast::Expression* BufferExpression_ = nullptr;
};

class CallStatement final : public Statement {
 public:
  CallStatement(IdentifierUse* function, std::int64_t begin, std::int64_t end)
      : Statement(NodeKind::CallStatement, begin, end), Function_(function) {}

  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;

  ConsumptionKind Consumption() const { return ConsumptionKind_; }
  IdentifierUse* Function() const { return Function_; }
  IdentifierUse* HandlerBinding() const { return HandlerBinding_; }
  ast::Statement* HandlerStatement() const { return HandlerStatement_; }
  void SetConsumption(ConsumptionKind kind) { ConsumptionKind_ = kind; }
  void SetOnFailHandler(IdentifierUse* binding, ast::Statement* statement);

  IdentifierUse* Function_;
  ConsumptionKind ConsumptionKind_ = ConsumptionKind::ConsumptionNone;
  IdentifierUse* HandlerBinding_ = nullptr;
  ast::Statement* HandlerStatement_ = nullptr;
};

// The shared part of the leave and next statements: the loop they name and their guard.
class LoopJumpStatement : public Statement {
 public:
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;

  const std::string& Target() const { return Target_; }
  std::int64_t TargetIndex() const { return TargetIndex_; }
  ast::Expression* When() const { return When_; }

  // The loop's name; empty for the innermost loop.
  std::string Target_;
  std::int64_t TargetIndex_;
  ast::Expression* When_;

 protected:
  LoopJumpStatement(NodeKind kind, std::string target, std::int64_t targetIndex, ast::Expression* when,
                    std::int64_t begin, std::int64_t end)
      : Statement(kind, begin, end), Target_(std::move(target)), TargetIndex_(targetIndex), When_(when) {}
};

class LeaveStatement final : public LoopJumpStatement {
 public:
  LeaveStatement(std::string target, std::int64_t targetIndex, ast::Expression* when, std::int64_t begin,
                 std::int64_t end)
      : LoopJumpStatement(NodeKind::LeaveStatement, std::move(target), targetIndex, when, begin, end) {}
  void Accept(Visitor& visitor) override;
};

class NextStatement final : public LoopJumpStatement {
 public:
  NextStatement(std::string target, std::int64_t targetIndex, ast::Expression* when, std::int64_t begin,
                std::int64_t end)
      : LoopJumpStatement(NodeKind::NextStatement, std::move(target), targetIndex, when, begin, end) {}
  void Accept(Visitor& visitor) override;
};

class DisposeStatement final : public Statement {
 public:
  DisposeStatement(ast::Expression* expression, std::int64_t begin, std::int64_t end)
      : Statement(NodeKind::DisposeStatement, begin, end), Expression_(expression) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override { out.push_back(Expression_); }
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override { return "dispose"; }
  ast::Expression* Expression() const { return Expression_; }

  ast::Expression* Expression_;
};

// Opens the disposal of a record's owned subtree, before the recursive disposals of its owning
// fields. Only the synthesized dispose procedures contain it.
class BeginDisposeSubtreeStatement final : public Statement {
 public:
  BeginDisposeSubtreeStatement(ast::Expression* expression, std::int64_t begin, std::int64_t end)
      : Statement(NodeKind::BeginDisposeSubtreeStatement, begin, end), Expression_(expression) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return {Expression_}; }
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override { return "beginDisposeSubtree"; }
  // The pointer whose subtree is disposed.
  ast::Expression* Expression() const { return Expression_; }

  ast::Expression* Expression_;
};

class DeferStatement final : public Statement {
 public:
  DeferStatement(ast::Statement* statement, IdentifierUse* until, bool untilProgram, std::int64_t begin,
                 std::int64_t end)
      : ast::Statement(NodeKind::DeferStatement, begin, end),
        Statement_(statement),
        Until_(until),
        UntilProgram_(untilProgram) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return {Statement_}; }
  Error SetChildren(const std::vector<Node*>& children) override;
  std::string String() const override { return "defer"; }
  ast::Statement* Statement() const { return Statement_; }
  IdentifierUse* Until() const { return Until_; }
  bool UntilProgram() const { return UntilProgram_; }

  ast::Statement* Statement_;
  // Parented to the statement but no child.
  IdentifierUse* Until_;
  bool UntilProgram_;
};

class EmitStatement final : public Statement {
 public:
  EmitStatement(ast::Expression* value, std::int64_t begin, std::int64_t end)
      : Statement(NodeKind::EmitStatement, begin, end), Value_(value) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return {Value_}; }
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::Expression* Value() const { return Value_; }

  ast::Expression* Value_;
};

class FailStatement final : public Statement {
 public:
  FailStatement(ast::Expression* code, std::int64_t begin, std::int64_t end)
      : Statement(NodeKind::FailStatement, begin, end), Code_(code) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return {Code_}; }
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::Expression* Code() const { return Code_; }

  ast::Expression* Code_;
};

AssignmentStatement* newAssignmentStatement(NodeArena& arena, Expression* target, Expression* value,
                                            std::int64_t begin, std::int64_t end);
CallStatement* newCallStatement(NodeArena& arena, IdentifierUse* function, std::int64_t begin, std::int64_t end);
DisposeStatement* newDisposeStatement(NodeArena& arena, Expression* expression, std::int64_t begin,
                                      std::int64_t end);
BeginDisposeSubtreeStatement* newBeginDisposeSubtreeStatement(NodeArena& arena, Expression* expression,
                                                              std::int64_t begin, std::int64_t end);
DeferStatement* newDeferStatement(NodeArena& arena, Statement* statement, IdentifierUse* until, bool untilProgram,
                                  std::int64_t begin, std::int64_t end);
EmitStatement* newEmitStatement(NodeArena& arena, Expression* value, std::int64_t begin, std::int64_t end);
FailStatement* newFailStatement(NodeArena& arena, Expression* code, std::int64_t begin, std::int64_t end);
LeaveStatement* newLeaveStatement(NodeArena& arena, std::string target, std::int64_t targetIndex, Expression* when,
                                  std::int64_t begin, std::int64_t end);
NextStatement* newNextStatement(NodeArena& arena, std::string target, std::int64_t targetIndex, Expression* when,
                                std::int64_t begin, std::int64_t end);

// ---- Branch and loop statements --------------------------------------------------------------

class IfStatement final : public Statement {
 public:
  IfStatement(std::int64_t begin, std::int64_t end) : Statement(NodeKind::IfStatement, begin, end) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return {Condition_, ThenStatement_, ElseStatement_}; }
  void AppendChildren(std::vector<Node*>& out) const override { out.insert(out.end(), {Condition_, ThenStatement_, ElseStatement_}); }
  Error SetChildren(const std::vector<Node*>& children) override;

  ast::Expression* Condition() const { return Condition_; }
  ast::Statement* ElseStatement() const { return ElseStatement_; }
  // False exactly when the else part is a compound statement without statements.
  bool HasElseClause() const;
  ast::Statement* ThenStatement() const { return ThenStatement_; }

  ast::Expression* Condition_ = nullptr;
  ast::Statement* ThenStatement_ = nullptr;
  ast::Statement* ElseStatement_ = nullptr;
};

// A loop that a leave or next statement can name.
class NamedLoop : public Statement {
 public:
  const std::string& Name() const { return Name_; }
  std::int64_t NameIndex() const { return NameIndex_; }
  void SetName(std::string name, std::int64_t index) {
    Name_ = std::move(name);
    NameIndex_ = index;
  }

  std::string Name_;
  std::int64_t NameIndex_ = 0;

 protected:
  using Statement::Statement;
};

// The loop interface of a while, repeat, for or for-in statement; none for any other node.
NamedLoop* AsNamedLoop(Node* node);

class WhileStatement final : public NamedLoop {
 public:
  WhileStatement(std::int64_t begin, std::int64_t end) : NamedLoop(NodeKind::WhileStatement, begin, end) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return {Condition_, Statement_}; }
  void AppendChildren(std::vector<Node*>& out) const override { out.insert(out.end(), {Condition_, Statement_}); }
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::Expression* Condition() const { return Condition_; }
  ast::Statement* Statement() const { return Statement_; }

  ast::Expression* Condition_ = nullptr;
  ast::Statement* Statement_ = nullptr;
};

class RepeatStatement final : public NamedLoop {
 public:
  RepeatStatement(std::int64_t begin, std::int64_t end) : NamedLoop(NodeKind::RepeatStatement, begin, end) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return {Statement_, Condition_}; }
  void AppendChildren(std::vector<Node*>& out) const override { out.insert(out.end(), {Statement_, Condition_}); }
  Error SetChildren(const std::vector<Node*>& children) override;
  ast::Expression* Condition() const { return Condition_; }
  ast::Statement* Statement() const { return Statement_; }

  ast::Statement* Statement_ = nullptr;
  ast::Expression* Condition_ = nullptr;
};

class ForStatement final : public NamedLoop {
 public:
  ForStatement(std::int64_t begin, std::int64_t end) : NamedLoop(NodeKind::ForStatement, begin, end) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  Error ReplaceChild(Node* old, Node* replacement) override;
  IdentifierUse* ControlVariable() const { return ControlVariable_; }
  ForDirection Direction() const { return Direction_; }
  ast::Expression* FinalExpression() const { return FinalExpression_; }
  ast::Expression* InitialExpression() const { return InitialExpression_; }
  ast::Statement* Statement() const { return Statement_; }

  IdentifierUse* ControlVariable_ = nullptr;
  ast::Expression* InitialExpression_ = nullptr;
  ast::Expression* FinalExpression_ = nullptr;
  ForDirection Direction_ = ForDirection::ForDirectionTo;
  ast::Statement* Statement_ = nullptr;
};

class ForInStatement final : public NamedLoop {
 public:
  ForInStatement(std::int64_t begin, std::int64_t end) : NamedLoop(NodeKind::ForInStatement, begin, end) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  ConsumptionKind Consumption() const { return ConsumptionKind_; }
  ast::Expression* Container() const { return Container_; }
  IdentifierUse* ControlVariable() const { return ControlVariable_; }
  IdentifierUse* HandlerBinding() const { return HandlerBinding_; }
  ast::Statement* HandlerStatement() const { return HandlerStatement_; }
  void SetConsumption(ConsumptionKind kind) { ConsumptionKind_ = kind; }
  void SetOnFailHandler(IdentifierUse* binding, ast::Statement* statement);
  ast::Statement* Statement() const { return Statement_; }

  IdentifierUse* ControlVariable_ = nullptr;
  ast::Expression* Container_ = nullptr;
  ast::Statement* Statement_ = nullptr;
  ConsumptionKind ConsumptionKind_ = ConsumptionKind::ConsumptionNone;
  IdentifierUse* HandlerBinding_ = nullptr;
  ast::Statement* HandlerStatement_ = nullptr;
};

// One label of a case element: a value, or a range Low..High. The bounds are set once the
// analyzer has evaluated the label.
struct CaseLabel {
  ast::Expression* Low = nullptr;
  ast::Expression* High = nullptr;
  std::int64_t LowValue = 0;
  std::int64_t HighValue = 0;
  bool BoundsKnown = false;
};

class CaseElement final : public Statement {
 public:
  CaseElement(std::int64_t begin, std::int64_t end) : ast::Statement(NodeKind::CaseElement, begin, end) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  // One label bound or the statement replaced where it stands, as SetChildren would; coercion
  // and folding replace label bounds, and neither list is made.
  Error ReplaceChild(Node* old, Node* replacement) override;
  // A copy of the labels.
  std::vector<CaseLabel> Labels() const { return Labels_; }
  // Records the evaluated bounds of the label at that position.
  void SetLabelBounds(std::size_t index, std::int64_t low, std::int64_t high);
  ast::Statement* Statement() const { return Statement_; }

  std::vector<CaseLabel> Labels_;
  ast::Statement* Statement_ = nullptr;
};

class CaseStatement final : public Statement {
 public:
  CaseStatement(std::int64_t begin, std::int64_t end) : Statement(NodeKind::CaseStatement, begin, end) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  // A copy of the element list.
  std::vector<CaseElement*> Elements() const { return Elements_; }
  ast::Statement* ElseStatement() const { return ElseStatement_; }
  bool HasElseClause() const;
  ast::Expression* Selector() const { return Selector_; }

  ast::Expression* Selector_ = nullptr;
  std::vector<CaseElement*> Elements_;
  ast::Statement* ElseStatement_ = nullptr;
};

IfStatement* newIfStatement(NodeArena& arena, Expression* condition, Statement* thenStatement,
                            Statement* elseStatement, const TypeRegistry* registry, std::int64_t begin,
                            std::int64_t end);
WhileStatement* newWhileStatement(NodeArena& arena, Expression* condition, Statement* body,
                                  const TypeRegistry* registry, std::int64_t begin, std::int64_t end);
RepeatStatement* newRepeatStatement(NodeArena& arena, Statement* body, Expression* condition,
                                    const TypeRegistry* registry, std::int64_t begin, std::int64_t end);
ForStatement* newForStatement(NodeArena& arena, IdentifierUse* controlVariable, Expression* initial,
                              Expression* final, ForDirection direction, Statement* body,
                              const TypeRegistry* registry, std::int64_t begin, std::int64_t end);
ForInStatement* newForInStatement(NodeArena& arena, IdentifierUse* controlVariable, Expression* container,
                                  Statement* body, std::int64_t begin, std::int64_t end);
CaseStatement* newCaseStatement(NodeArena& arena, Expression* selector, std::vector<CaseElement*> elements,
                                Statement* elseStatement, const TypeRegistry* registry, std::int64_t begin,
                                std::int64_t end);
CaseElement* newCaseElement(NodeArena& arena, std::vector<CaseLabel> labels, Statement* statement,
                            const TypeRegistry* registry, std::int64_t begin, std::int64_t end);

// ---- Compound, select and schedule statements ------------------------------------------------

class CompoundStatement final : public Statement, public ScopeOwner {
 public:
  CompoundStatement(std::vector<ast::Statement*> statements, std::int64_t begin, std::int64_t end)
      : Statement(NodeKind::CompoundStatement, begin, end), Statements_(std::move(statements)) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override { return AppendedChildren(); }
  void AppendChildren(std::vector<Node*>& out) const override;
  Error SetChildren(const std::vector<Node*>& children) override;

  // Keeps inline declarations until the statement's own scope is made; they are parented then.
  void AdoptDeclarations(const std::vector<ast::Declaration*>& declarations);
  IdentifierUse* FailBinding() const { return FailBinding_; }
  ConsumptionKind FailConsumption() const { return FailConsumption_; }
  ast::Statement* FailHandler() const { return FailHandler_; }
  // Merges the statements into the existing ones by token index, existing ones first on a tie.
  void InsertStatementsInSourceOrder(const std::vector<ast::Statement*>& statements);
  bool IsConcurrent() const { return Concurrent_; }
  bool IsTapeWindow() const { return TapeWindow_; }
  void PrependStatements(const std::vector<ast::Statement*>& statements);
  void SetConcurrent() { Concurrent_ = true; }
  void SetFailConsumption(ConsumptionKind kind, IdentifierUse* binding, ast::Statement* handler);
  void SetTapeWindow() { TapeWindow_ = true; }
  // The statement's own list.
  std::vector<ast::Statement*>& Statements() { return Statements_; }

  // Scope owner. The statement's own scope is made on first request, inside the scope of the
  // nearest enclosing owner; a statement under no block gets none. Until the scope exists the
  // declaration-list operations keep their declarations pending, and the lookups answer for the
  // enclosing block.
  void AddSymbol(const std::string& name, SymbolRef symbol) override;
  Error AppendDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  ast::DeclarationScope* DeclarationScope() override;
  Error PrependDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  Resolution ResolveName(const std::string& name) override;
  Resolution ResolveNameCurrent(const std::string& name) override;
  ast::Declaration* SearchDeclarationByName(const std::string& name) override;
  ast::Declaration* SearchDeclarationByNameCurrent(const std::string& name) override;
  SymbolRef SearchSymbol(const std::string& name) override;
  SymbolRef SearchSymbolCurrent(const std::string& name) override;
  bool IsRegionOwner() const override { return IsRegionOwner_; }
  void MarkRegionOwner() override { IsRegionOwner_ = true; }
  Node* OwnerNode() override { return this; }
  // The own scope, made when none was.
  declarationScope* AnsweringScope() override;

  std::vector<ast::Statement*> Statements_;
  bool Concurrent_ = false;
  bool TapeWindow_ = false;
  ConsumptionKind FailConsumption_ = ConsumptionKind::ConsumptionNone;
  IdentifierUse* FailBinding_ = nullptr;
  ast::Statement* FailHandler_ = nullptr;
  ast::DeclarationScope* DeclarationScope_ = nullptr;
  std::vector<ast::Declaration*> PendingDeclarations_;
  bool IsRegionOwner_ = false;
  // The scope behind DeclarationScope_, owned by the statement.
  std::unique_ptr<ast::DeclarationScope> OwnedScope_;

 private:
  // The own scope holds at least one declaration.
  bool ownsDeclarations();
  ast::Block* enclosingBlock() const;
};

// One arm of a select statement: "on" binding "in" stream "do" body.
struct SelectArm {
  IdentifierUse* Binding = nullptr;
  IdentifierUse* Stream = nullptr;
  ast::Statement* Body = nullptr;
};

class SelectStatement final : public Statement {
 public:
  SelectStatement(std::int64_t begin, std::int64_t end) : Statement(NodeKind::SelectStatement, begin, end) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  // The statement's own list.
  std::vector<SelectArm>& Arms() { return Arms_; }
  ConsumptionKind Consumption() const { return Consumption_; }
  IdentifierUse* HandlerBinding() const { return HandlerBinding_; }
  ast::Statement* HandlerStatement() const { return HandlerStatement_; }
  void SetConsumption(ConsumptionKind kind) { Consumption_ = kind; }
  void SetOnFailHandler(IdentifierUse* binding, ast::Statement* statement);
  ast::Statement* TimeoutBody() const { return TimeoutBody_; }
  ast::Expression* TimeoutExpression() const { return TimeoutExpression_; }

  std::vector<SelectArm> Arms_;
  ast::Expression* TimeoutExpression_ = nullptr;
  ast::Statement* TimeoutBody_ = nullptr;
  ConsumptionKind Consumption_ = ConsumptionKind::ConsumptionNone;
  IdentifierUse* HandlerBinding_ = nullptr;
  ast::Statement* HandlerStatement_ = nullptr;
};

class ScheduleStatement final : public Statement {
 public:
  ScheduleStatement(IdentifierUse* task, std::int64_t begin, std::int64_t end)
      : Statement(NodeKind::ScheduleStatement, begin, end), Task_(task) {}
  void Accept(Visitor& visitor) override;
  std::vector<Node*> Children() const override;
  Error SetChildren(const std::vector<Node*>& children) override;
  IdentifierUse* Into() const { return Into_; }
  void SetInto(IdentifierUse* use);
  IdentifierUse* Task() const { return Task_; }

  IdentifierUse* Task_;
  IdentifierUse* Into_ = nullptr;
};

CompoundStatement* newCompoundStatement(NodeArena& arena, std::vector<Statement*> statements, std::int64_t begin,
                                        std::int64_t end);
SelectStatement* newSelectStatement(NodeArena& arena, std::vector<SelectArm> arms, Expression* timeoutExpression,
                                    Statement* timeoutBody, std::int64_t begin, std::int64_t end);
ScheduleStatement* newScheduleStatement(NodeArena& arena, IdentifierUse* task, std::int64_t begin,
                                        std::int64_t end);

}  // namespace vorn::ast
