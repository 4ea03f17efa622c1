/*
 * Builds the statement nodes of the syntax tree and lets passes list and exchange their children.
 * Factories take nodes from a NodeArena, refuse an absent required part or fill its place, and set
 * parent links through Adopt. Children are listed in a fixed order; SetChildren has
 * replaceChildren check the new list against the current one, then stores the entries by position,
 * so listing and storing must change together. A compound statement also makes a declaration scope
 * on first use, which needs its parent link in place; declarations given earlier wait until then.
 */
#include "vorn/ast/statements.h"

#include "ostel/typesystem/registry.h"
#include "vorn/ast/declaration_scope.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"

namespace vorn::ast {

namespace {

// The placeholders that stand where the parser could not build a required part, so that passes
// never meet an absent child.
Expression* FalsePlaceholder(NodeArena& arena, const TypeRegistry* registry, std::int64_t index) {
  // Without a registry the literal is still made, only with a null type, so a caller may build a
  // tree with no type information at hand.
  const TypeDescriptor* type = registry ? registry->BuiltInDataType(ostel::typesystem::String(
                                              ostel::typesystem::PrimitiveDataType::Bool))
                                        : nullptr;
  return newPredefinedLiteralUse(arena, false, type, index);
}

// Stands in for absent loop bounds, case selectors and case labels. The same null type rule
// applies as for the false literal.
Expression* ZeroPlaceholder(NodeArena& arena, const TypeRegistry* registry, std::int64_t index) {
  const TypeDescriptor* type = registry ? registry->BuiltInDataType(ostel::typesystem::String(
                                              ostel::typesystem::PrimitiveDataType::Int32))
                                        : nullptr;
  return newPredefinedLiteralUse(arena, std::int32_t{0}, type, index);
}

// Makes a new node on every call, because a node has one parent link and two branches of a
// statement could not share one. IfStatement and CaseStatement also read an empty compound as "no
// else clause".
Statement* EmptyCompound(NodeArena& arena, std::int64_t begin, std::int64_t end) {
  return newCompoundStatement(arena, {}, begin, end);
}

// The kind carries both flags because the parser could not tell which was meant. The caller picks
// the mode to fit the place the name stands in.
IdentifierUse* NamePlaceholder(NodeArena& arena, UsageMode mode, std::int64_t index) {
  return newIdentifierUse(arena, "", IdentifierKind::Parameter | IdentifierKind::Variable, mode, {},
                          LiteralSign::NoSign, index);
}

// A loop writes its control variable and only reads its container, so the placeholders for the two
// carry different modes.
constexpr UsageMode kWriteLeft = UsageMode::Write | UsageMode::Left;
constexpr UsageMode kReadRight = UsageMode::Read | UsageMode::Right;

// A null statement answers false, so the else tests below depend on the factories having filled
// the branch. The kind is compared first because the static_cast is valid only for a compound.
// Only the statement list counts, not declarations or a fail handler.
bool IsEmptyCompound(const Statement* statement) {
  if (!statement || statement->Kind() != NodeKind::CompoundStatement) return false;
  return static_cast<const CompoundStatement*>(statement)->Statements_.empty();
}

}  // namespace

// Returns -1 for a statement that is not inside a block, such as one not yet attached to the tree.
std::int64_t Statement::Depth() const {
  ast::Block* block = CurrentBlock();
  return block ? block->Depth() : -1;
}

// ---- Assignment -----------------------------------------------------------------------------------

void AssignmentStatement::Accept(Visitor& visitor) { visitor.VisitAssignmentStatement(this); }

// The list has two entries, three with a default value, or four with a fail handler. A default
// hides a handler, so entry 2 means one or the other and never both.
void AssignmentStatement::AppendChildren(std::vector<Node*>& out) const {
  out.push_back(Identifier_);
  out.push_back(Expression_);
  if (DefaultExpression_) {
    out.push_back(DefaultExpression_);
  } else if (HandlerBinding_) {
    out.push_back(HandlerBinding_);
    out.push_back(HandlerStatement_);
  }
}

Error AssignmentStatement::SetChildren(const std::vector<Node*>& children) {
  // The optional parts are stored by the same presence test that made Children(), so that every
  // entry the check accepted lands in the field it replaces.
  bool hasDefault = DefaultExpression_ != nullptr;
  // A default takes precedence here exactly as in AppendChildren. With a handler the list is
  // target, value, binding, handler statement, so entry 2 must go to the binding and entry 3 to
  // the statement.
  bool hasHandler = !hasDefault && HandlerBinding_ != nullptr;
  // The check needs the old list, so it runs before any field is written; on an error the fields
  // keep their nodes. The indexing below relies on it having refused a list of the wrong shape.
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Identifier_ = ChildAs<ast::Expression>(children[0], true);
  Expression_ = ChildAs<ast::Expression>(children[1], true);
  if (hasDefault) {
    DefaultExpression_ = ChildAs<ast::Expression>(children[2], true);
  } else if (hasHandler) {
    HandlerBinding_ = ChildAs<IdentifierUse>(children[2], true);
    HandlerStatement_ = ChildAs<ast::Statement>(children[3], true);
  }
  return nullptr;
}

Error AssignmentStatement::ReplaceChild(Node* old, Node* replacement) {
  // The same check, fields and parent links as SetChildren over the list with the one entry
  // replaced, without building the list; coercion and folding replace values often.
  ast::Expression** slot = nullptr;
  // Without this test a null old would match an absent DefaultExpression_ and fill an optional
  // part that the child list does not have.
  if (old != nullptr) {
    if (Identifier_ == old) {
      slot = &Identifier_;
    } else if (Expression_ == old) {
      slot = &Expression_;
    } else if (DefaultExpression_ == old) {
      slot = &DefaultExpression_;
    }
  }
  // The handler's binding and statement, and nodes that are not children at all, have no slot here
  // and go through the general replacement.
  if (slot == nullptr) return replaceChild(this, old, replacement);
  // The slot holds an expression, so a replacement of another family, such as a statement, must
  // not reach the cast. Both refusals come before the first write, which leaves the node and its
  // links as they were.
  if (replacement == nullptr || replacement->Family() != old->Family()) return IncompatibleChildren(old, replacement);
  // Detaching comes before the links are set again below. In the other order, replacing a node
  // with itself, or one that another field also holds, would leave a current child without a
  // parent.
  old->SetParent(nullptr);
  *slot = ChildAs<ast::Expression>(replacement, true);
  for (Node* child : {static_cast<Node*>(Identifier_), static_cast<Node*>(Expression_),
                      static_cast<Node*>(DefaultExpression_)}) {
    if (child) child->SetParent(this);
  }
  // With a default present the handler is not in the child list, so its links are left alone, as
  // SetChildren over the list would do.
  if (DefaultExpression_ == nullptr) {
    if (HandlerBinding_) HandlerBinding_->SetParent(this);
    if (HandlerStatement_) HandlerStatement_->SetParent(this);
  }
  return nullptr;
}

// Handler fields are not cleared, but a non-null expression takes precedence over them in the
// child list. With a null expression a handler set earlier stays listed.
void AssignmentStatement::SetConsumption(ConsumptionKind kind, ast::Expression* expression) {
  ConsumptionKind_ = kind;
  DefaultExpression_ = expression;
  Adopt(this, expression);
}

// AppendChildren looks at the binding alone and then lists both parts, so the two must be given
// together. A default expression, if set, keeps them out of the list.
void AssignmentStatement::SetOnFailHandler(IdentifierUse* binding, ast::Statement* statement) {
  ConsumptionKind_ = ConsumptionKind::ConsumptionHandler;
  HandlerBinding_ = binding;
  HandlerStatement_ = statement;
  Adopt(this, binding);
  Adopt(this, statement);
}

// The buffer gets its parent link here but is not one of the entries of AppendChildren, so
// SetChildren neither expects nor replaces it.
void AssignmentStatement::SetScheduleBound(ast::Expression* buffer) {
  ScheduleBound_ = true;
  BufferExpression_ = buffer;
  Adopt(this, buffer);
}

// ---- Call -------------------------------------------------------------------------------------------

void CallStatement::Accept(Visitor& visitor) { visitor.VisitCallStatement(this); }

// Lists one entry without a handler and three with one, never two.
void CallStatement::AppendChildren(std::vector<Node*>& out) const {
  out.push_back(Function_);
  if (HandlerBinding_) {
    out.push_back(HandlerBinding_);
    out.push_back(HandlerStatement_);
  }
}

Error CallStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Function_ = ChildAs<IdentifierUse>(children[0], true);
  // The list is either the call alone or call, binding and handler statement, so more than two
  // entries means that the handler is present.
  if (children.size() > 2) {
    HandlerBinding_ = ChildAs<IdentifierUse>(children[1], true);
    HandlerStatement_ = ChildAs<ast::Statement>(children[2], true);
  }
  return nullptr;
}

// The binding, not the consumption kind, decides whether the handler is listed as children. A
// statement given with a null binding would not be visited through the child list.
void CallStatement::SetOnFailHandler(IdentifierUse* binding, ast::Statement* statement) {
  ConsumptionKind_ = ConsumptionKind::ConsumptionHandler;
  HandlerBinding_ = binding;
  HandlerStatement_ = statement;
  Adopt(this, binding);
  Adopt(this, statement);
}

// ---- Leave, next, dispose, defer, emit, fail -----------------------------------------------------

std::vector<Node*> LoopJumpStatement::Children() const {
  // A jump without a condition has no children at all, rather than a placeholder condition, so
  // When_ must be tested for null before use.
  if (When_) return {When_};
  return {};
}

Error LoopJumpStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  // For an unconditional jump the list is empty and there is nothing to store.
  if (children.size() == 1) When_ = ChildAs<ast::Expression>(children[0], true);
  return nullptr;
}

void LeaveStatement::Accept(Visitor& visitor) { visitor.VisitLeaveStatement(this); }
void NextStatement::Accept(Visitor& visitor) { visitor.VisitNextStatement(this); }

void DisposeStatement::Accept(Visitor& visitor) { visitor.VisitDisposeStatement(this); }
// The statements with a single part, from here to FailStatement, share one pattern: check the
// list, then store entry 0. On an error the field keeps its old node.
Error DisposeStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Expression_ = ChildAs<ast::Expression>(children[0], true);
  return nullptr;
}

void BeginDisposeSubtreeStatement::Accept(Visitor& visitor) { visitor.VisitBeginDisposeSubtreeStatement(this); }

Error BeginDisposeSubtreeStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Expression_ = ChildAs<ast::Expression>(children[0], true);
  return nullptr;
}

void DeferStatement::Accept(Visitor& visitor) { visitor.VisitDeferStatement(this); }
Error DeferStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  // Only the deferred statement is exchanged. The until name passed to newDeferStatement is not
  // touched here.
  Statement_ = ChildAs<ast::Statement>(children[0], true);
  return nullptr;
}

void EmitStatement::Accept(Visitor& visitor) { visitor.VisitEmitStatement(this); }
Error EmitStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Value_ = ChildAs<ast::Expression>(children[0], true);
  return nullptr;
}

void FailStatement::Accept(Visitor& visitor) { visitor.VisitFailStatement(this); }
Error FailStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Code_ = ChildAs<ast::Expression>(children[0], true);
  return nullptr;
}

namespace {

// Guards the factories that take no placeholder: there an absent part is a broken invariant of the
// caller and not a parse error to be patched over. It returns the part so that it can wrap an
// argument of arena.Make, which puts the test before the construction of the node.
template <class T>
T* Required(T* part) {
  if (!part) RaiseBrokenInvariant("a statement was built without a required part");
  return part;
}

}  // namespace

// The links can only be set once the node exists, as they point to it. Default, handler and
// schedule buffer are not parameters; they are added later through the setters.
AssignmentStatement* newAssignmentStatement(NodeArena& arena, Expression* target, Expression* value,
                                            std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<AssignmentStatement>(Required(target), Required(value), begin, end);
  Adopt(node, target);
  Adopt(node, value);
  return node;
}

// The node starts without a handler; SetOnFailHandler adds one and so lengthens the child list
// from one entry to three.
CallStatement* newCallStatement(NodeArena& arena, IdentifierUse* function, std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<CallStatement>(Required(function), begin, end);
  Adopt(node, function);
  return node;
}

DisposeStatement* newDisposeStatement(NodeArena& arena, Expression* expression, std::int64_t begin,
                                      std::int64_t end) {
  auto* node = arena.Make<DisposeStatement>(Required(expression), begin, end);
  Adopt(node, expression);
  return node;
}

BeginDisposeSubtreeStatement* newBeginDisposeSubtreeStatement(NodeArena& arena, Expression* expression,
                                                              std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<BeginDisposeSubtreeStatement>(Required(expression), begin, end);
  Adopt(node, expression);
  return node;
}

// Only the statement is required. The until name is optional and passes no check, and untilProgram
// is handed on as its own flag.
DeferStatement* newDeferStatement(NodeArena& arena, Statement* statement, IdentifierUse* until, bool untilProgram,
                                  std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<DeferStatement>(Required(statement), until, untilProgram, begin, end);
  Adopt(node, statement);
  Adopt(node, until);
  return node;
}

EmitStatement* newEmitStatement(NodeArena& arena, Expression* value, std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<EmitStatement>(Required(value), begin, end);
  Adopt(node, value);
  return node;
}

FailStatement* newFailStatement(NodeArena& arena, Expression* code, std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<FailStatement>(Required(code), begin, end);
  Adopt(node, code);
  return node;
}

// A null condition is allowed and gives an unconditional jump. The target is held as a name with
// its own source index, not as a child node, so walks over the children do not meet it.
LeaveStatement* newLeaveStatement(NodeArena& arena, std::string target, std::int64_t targetIndex, Expression* when,
                                  std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<LeaveStatement>(std::move(target), targetIndex, when, begin, end);
  Adopt(node, when);
  return node;
}

NextStatement* newNextStatement(NodeArena& arena, std::string target, std::int64_t targetIndex, Expression* when,
                                std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<NextStatement>(std::move(target), targetIndex, when, begin, end);
  Adopt(node, when);
  return node;
}

// ---- Branches and loops ------------------------------------------------------------------------

NamedLoop* AsNamedLoop(Node* node) {
  if (!node) return nullptr;
  // The kind alone justifies the cast, as there is no runtime type check. A new loop kind must be
  // added to this list, or callers get null for it just as for a node that is no loop.
  switch (node->Kind()) {
    case NodeKind::WhileStatement:
    case NodeKind::RepeatStatement:
    case NodeKind::ForStatement:
    case NodeKind::ForInStatement:
      return static_cast<NamedLoop*>(node);
    default:
      return nullptr;
  }
}

void IfStatement::Accept(Visitor& visitor) { visitor.VisitIfStatement(this); }
// newIfStatement never leaves the else branch null, so absence shows as an empty compound. A
// written else branch with an empty body looks the same and also answers false.
bool IfStatement::HasElseClause() const { return !IsEmptyCompound(ElseStatement_); }
// Three fixed entries need no presence test, because the factory puts an empty compound where a
// branch is missing.
Error IfStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Condition_ = ChildAs<ast::Expression>(children[0], true);
  ThenStatement_ = ChildAs<ast::Statement>(children[1], true);
  ElseStatement_ = ChildAs<ast::Statement>(children[2], true);
  return nullptr;
}

void WhileStatement::Accept(Visitor& visitor) { visitor.VisitWhileStatement(this); }
Error WhileStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Condition_ = ChildAs<ast::Expression>(children[0], true);
  Statement_ = ChildAs<ast::Statement>(children[1], true);
  return nullptr;
}

void RepeatStatement::Accept(Visitor& visitor) { visitor.VisitRepeatStatement(this); }
// The body is entry 0 and the condition entry 1, the reverse of WhileStatement, so code that works
// on both loops cannot share positions.
Error RepeatStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Statement_ = ChildAs<ast::Statement>(children[0], true);
  Condition_ = ChildAs<ast::Expression>(children[1], true);
  return nullptr;
}

void ForStatement::Accept(Visitor& visitor) { visitor.VisitForStatement(this); }
// The list has four entries in every case; newForStatement fills whatever the parser could not
// supply. The direction is a plain value and is not listed.
void ForStatement::AppendChildren(std::vector<Node*>& out) const {
  out.insert(out.end(), {ControlVariable_, InitialExpression_, FinalExpression_, Statement_});
}
Error ForStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  ControlVariable_ = ChildAs<IdentifierUse>(children[0], false);
  InitialExpression_ = ChildAs<ast::Expression>(children[1], false);
  FinalExpression_ = ChildAs<ast::Expression>(children[2], false);
  Statement_ = ChildAs<ast::Statement>(children[3], true);
  return nullptr;
}
Error ForStatement::ReplaceChild(Node* old, Node* replacement) {
  // The same check, fields and parent links as SetChildren over the list with one bound
  // replaced, without building the list; coercion puts casts on the bounds of most loops.
  ast::Expression** slot = nullptr;
  // The control variable is an IdentifierUse field and cannot be written through an expression
  // slot, so it goes to the general replacement, as the body does. The null test keeps a null old
  // from matching an unset bound.
  if (old != nullptr && ControlVariable_ != old) {
    if (InitialExpression_ == old) {
      slot = &InitialExpression_;
    } else if (FinalExpression_ == old) {
      slot = &FinalExpression_;
    }
  }
  if (slot == nullptr) return replaceChild(this, old, replacement);
  if (replacement == nullptr || replacement->Family() != old->Family()) return IncompatibleChildren(old, replacement);
  old->SetParent(nullptr);
  *slot = ChildAs<ast::Expression>(replacement, false);
  // Setting all four links again restores the one cleared just above when old is its own
  // replacement or also sits in another field.
  for (Node* child : {static_cast<Node*>(ControlVariable_), static_cast<Node*>(InitialExpression_),
                      static_cast<Node*>(FinalExpression_), static_cast<Node*>(Statement_)}) {
    if (child) child->SetParent(this);
  }
  return nullptr;
}

void ForInStatement::Accept(Visitor& visitor) { visitor.VisitForInStatement(this); }
// Lists three entries, or five when a handler is bound. The handler pair comes last, so the first
// three positions stay the same in both cases.
void ForInStatement::AppendChildren(std::vector<Node*>& out) const {
  out.insert(out.end(), {ControlVariable_, Container_, Statement_});
  if (HandlerBinding_) out.insert(out.end(), {HandlerBinding_, HandlerStatement_});
}
Error ForInStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  ControlVariable_ = ChildAs<IdentifierUse>(children[0], false);
  Container_ = ChildAs<ast::Expression>(children[1], false);
  Statement_ = ChildAs<ast::Statement>(children[2], true);
  // More than three entries means the handler pair is there, at positions 3 and 4.
  if (children.size() > 3) {
    HandlerBinding_ = ChildAs<IdentifierUse>(children[3], true);
    HandlerStatement_ = ChildAs<ast::Statement>(children[4], true);
  }
  return nullptr;
}
// Both parts belong together: the child list tests the binding and then adds the statement without
// a test of its own.
void ForInStatement::SetOnFailHandler(IdentifierUse* binding, ast::Statement* statement) {
  ConsumptionKind_ = ConsumptionKind::ConsumptionHandler;
  HandlerBinding_ = binding;
  HandlerStatement_ = statement;
  Adopt(this, binding);
  Adopt(this, statement);
}

void CaseElement::Accept(Visitor& visitor) { visitor.VisitCaseElement(this); }
// A single label adds one entry and a range adds two. The labels 3 and 5..9 give the list 3, 5, 9,
// statement. The list does not show which entries form a range, so only Labels_ can tell how to
// read it back.
void CaseElement::AppendChildren(std::vector<Node*>& out) const {
  for (const auto& label : Labels_) {
    out.push_back(label.Low);
    if (label.High) out.push_back(label.High);
  }
  out.push_back(Statement_);
}
Error CaseElement::ReplaceChild(Node* old, Node* replacement) {
  ast::Expression** bound = nullptr;
  // A single label has a null High, so a null old would match it and turn the label into a range.
  if (old != nullptr) {
    for (auto& label : Labels_) {
      // The search follows the order of the child list, Low before High and label by label, so the
      // first match is the one a search through that list would find.
      if (label.Low == old) {
        bound = &label.Low;
        break;
      }
      if (label.High == old) {
        bound = &label.High;
        break;
      }
    }
  }
  // The statement is considered only when no label bound matched, since it comes last among the
  // children.
  const bool statement = bound == nullptr && old != nullptr && Statement_ == old;
  if (bound == nullptr && !statement) return replaceChild(this, old, replacement);
  // Whichever slot was found, it has old's family, so comparing with old is enough to make the
  // cast below fit.
  if (replacement == nullptr || replacement->Family() != old->Family()) return IncompatibleChildren(old, replacement);
  old->SetParent(nullptr);
  if (bound != nullptr) {
    *bound = ChildAs<ast::Expression>(replacement, true);
  } else {
    Statement_ = ChildAs<ast::Statement>(replacement, true);
  }
  // The links of all parts are set again because old's was cleared above, and old may be the
  // replacement or still be held by another label.
  for (const auto& label : Labels_) {
    if (label.Low) label.Low->SetParent(this);
    if (label.High) label.High->SetParent(this);
  }
  if (Statement_) Statement_->SetParent(this);
  return nullptr;
}

Error CaseElement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::size_t next = 0;
  // Whether High is set decides how many entries a label takes. For 3 and 5..9 the entries go to
  // Low at 0, Low at 1 and High at 2, which leaves next at 3 for the statement.
  for (auto& label : Labels_) {
    label.Low = ChildAs<ast::Expression>(children[next++], true);
    if (label.High) label.High = ChildAs<ast::Expression>(children[next++], true);
  }
  Statement_ = ChildAs<ast::Statement>(children[next], true);
  return nullptr;
}
// Records the numeric bounds beside the label's expressions, which stay as they are. The values
// are stored as given, without a test of their order, and BoundsKnown tells readers that they may
// be used.
void CaseElement::SetLabelBounds(std::size_t index, std::int64_t low, std::int64_t high) {
  if (index >= Labels_.size()) RaiseBrokenInvariant("case label index outside the label list");
  auto& label = Labels_[index];
  label.LowValue = low;
  label.HighValue = high;
  label.BoundsKnown = true;
}

void CaseStatement::Accept(Visitor& visitor) { visitor.VisitCaseStatement(this); }
// As with IfStatement, an else branch whose body is empty counts as no else clause.
bool CaseStatement::HasElseClause() const { return !IsEmptyCompound(ElseStatement_); }
// The selector is first and the else branch last, so the elements are whatever lies between, in
// any number.
void CaseStatement::AppendChildren(std::vector<Node*>& out) const {
  out.push_back(Selector_);
  AppendNodes(out, Elements_);
  out.push_back(ElseStatement_);
}
Error CaseStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Selector_ = ChildAs<ast::Expression>(children.front(), true);
  std::vector<CaseElement*> elements;
  // The bound stops before the last entry, which is the else branch. Two elements make a list of
  // four, so i takes 1 and 2; with no elements the list has two entries and the loop does not run.
  for (std::size_t i = 1; i + 1 < children.size(); ++i) elements.push_back(ChildAs<CaseElement>(children[i], false));
  Elements_ = std::move(elements);
  ElseStatement_ = ChildAs<ast::Statement>(children.back(), true);
  return nullptr;
}

IfStatement* newIfStatement(NodeArena& arena, Expression* condition, Statement* thenStatement,
                            Statement* elseStatement, const TypeRegistry* registry, std::int64_t begin,
                            std::int64_t end) {
  auto* node = arena.Make<IfStatement>(begin, end);
  // An absent condition becomes the literal false at the statement's start, so passes can evaluate
  // and type it like a written one.
  node->Condition_ = condition ? condition : FalsePlaceholder(arena, registry, begin);
  node->ThenStatement_ = thenStatement ? thenStatement : EmptyCompound(arena, begin, end);
  // The else branch is filled even when the source has none; HasElseClause and the fixed
  // three-entry child list rely on it.
  node->ElseStatement_ = elseStatement ? elseStatement : EmptyCompound(arena, begin, end);
  // Children() reads the fields, so this must follow the last of them. It links the placeholders
  // together with the given parts.
  Adopt(node, node->Children());
  return node;
}

WhileStatement* newWhileStatement(NodeArena& arena, Expression* condition, Statement* body,
                                  const TypeRegistry* registry, std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<WhileStatement>(begin, end);
  // With both parts missing the result is a loop on false with an empty body.
  node->Condition_ = condition ? condition : FalsePlaceholder(arena, registry, begin);
  node->Statement_ = body ? body : EmptyCompound(arena, begin, end);
  Adopt(node, node->Children());
  return node;
}

RepeatStatement* newRepeatStatement(NodeArena& arena, Statement* body, Expression* condition,
                                    const TypeRegistry* registry, std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<RepeatStatement>(begin, end);
  // The body may be absent on its own; it then becomes an empty compound that spans the whole
  // statement.
  node->Statement_ = body ? body : EmptyCompound(arena, begin, end);
  node->Condition_ = condition ? condition : FalsePlaceholder(arena, registry, begin);
  Adopt(node, node->Children());
  return node;
}

ForStatement* newForStatement(NodeArena& arena, IdentifierUse* controlVariable, Expression* initial,
                              Expression* final, ForDirection direction, Statement* body,
                              const TypeRegistry* registry, std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<ForStatement>(begin, end);
  node->ControlVariable_ = controlVariable ? controlVariable : NamePlaceholder(arena, kWriteLeft, begin);
  // The two bounds are filled separately, so a loop that lacks both gets two zero literals, each
  // with its own parent link and replaceable on its own.
  node->InitialExpression_ = initial ? initial : ZeroPlaceholder(arena, registry, begin);
  node->FinalExpression_ = final ? final : ZeroPlaceholder(arena, registry, begin);
  node->Direction_ = direction;
  node->Statement_ = body ? body : EmptyCompound(arena, begin, end);
  Adopt(node, node->Children());
  return node;
}

ForInStatement* newForInStatement(NodeArena& arena, IdentifierUse* controlVariable, Expression* container,
                                  Statement* body, std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<ForInStatement>(begin, end);
  node->ControlVariable_ = controlVariable ? controlVariable : NamePlaceholder(arena, kWriteLeft, begin);
  // The container's placeholder is a name and not a literal, which is why this factory needs no
  // registry for a type.
  node->Container_ = container ? container : NamePlaceholder(arena, kReadRight, begin);
  node->Statement_ = body ? body : EmptyCompound(arena, begin, end);
  Adopt(node, node->Children());
  return node;
}

CaseStatement* newCaseStatement(NodeArena& arena, Expression* selector, std::vector<CaseElement*> elements,
                                Statement* elseStatement, const TypeRegistry* registry, std::int64_t begin,
                                std::int64_t end) {
  auto* node = arena.Make<CaseStatement>(begin, end);
  node->Selector_ = selector ? selector : ZeroPlaceholder(arena, registry, begin);
  // An empty element list is accepted; the children are then just the selector and the else
  // branch.
  node->Elements_ = std::move(elements);
  node->ElseStatement_ = elseStatement ? elseStatement : EmptyCompound(arena, begin, end);
  Adopt(node, node->Children());
  return node;
}

CaseElement* newCaseElement(NodeArena& arena, std::vector<CaseLabel> labels, Statement* statement,
                            const TypeRegistry* registry, std::int64_t begin, std::int64_t end) {
  auto* node = arena.Make<CaseElement>(begin, end);
  // An element has at least one label after this. The loop below then gives the added label a zero
  // as Low, so an element built from nothing still lists a label and a statement.
  if (labels.empty()) labels.push_back(CaseLabel{});
  for (auto& label : labels) {
    // Only Low is filled. An absent High is no gap but the mark of a single value, so a
    // placeholder there would turn the label into a range.
    if (!label.Low) label.Low = ZeroPlaceholder(arena, registry, begin);
  }
  node->Labels_ = std::move(labels);
  node->Statement_ = statement ? statement : EmptyCompound(arena, begin, end);
  Adopt(node, node->Children());
  return node;
}

// ---- Compound ----------------------------------------------------------------------------------

void CompoundStatement::Accept(Visitor& visitor) { visitor.VisitCompoundStatement(this); }

// The fail handler is listed by the consumption kind and not by the binding, unlike in
// CallStatement. Declarations are not listed; they are reached through the scope.
void CompoundStatement::AppendChildren(std::vector<Node*>& out) const {
  out.insert(out.end(), Statements_.begin(), Statements_.end());
  if (FailConsumption_ == ConsumptionKind::ConsumptionHandler) {
    out.push_back(FailBinding_);
    out.push_back(FailHandler_);
  }
}

Error CompoundStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::size_t count = children.size();
  // The handler pair is found from the end because the number of statements varies. Of five
  // entries, 3 and 4 are binding and handler, and 0 to 2 are statements. The size test keeps the
  // unsigned subtraction from wrapping.
  if (FailConsumption_ == ConsumptionKind::ConsumptionHandler && count >= 2) {
    FailBinding_ = ChildAs<IdentifierUse>(children[count - 2], true);
    FailHandler_ = ChildAs<ast::Statement>(children[count - 1], true);
    count -= 2;
  }
  std::vector<ast::Statement*> statements;
  statements.reserve(count);
  for (std::size_t i = 0; i < count; ++i) statements.push_back(ChildAs<ast::Statement>(children[i], true));
  Statements_ = std::move(statements);
  return nullptr;
}

// Only queues the declarations; parent links and scope entries follow when DeclarationScope()
// first makes the scope. It must therefore run before that, as the queue is not read again once
// the scope exists.
void CompoundStatement::AdoptDeclarations(const std::vector<ast::Declaration*>& declarations) {
  PendingDeclarations_.insert(PendingDeclarations_.end(), declarations.begin(), declarations.end());
}

// Merges the given statements in one pass, which needs both lists to be sorted by Index already.
// Existing 10, 20, 30 and given 20, 25 become 10, 20, 20, 25, 30.
void CompoundStatement::InsertStatementsInSourceOrder(const std::vector<ast::Statement*>& statements) {
  Adopt(this, statements);
  std::vector<ast::Statement*> merged;
  merged.reserve(Statements_.size() + statements.size());
  std::size_t existing = 0;
  for (auto* given : statements) {
    // The comparison includes equality, so at the same index the existing statement stays ahead of
    // the given one.
    while (existing < Statements_.size() && Statements_[existing]->Index() <= given->Index()) {
      merged.push_back(Statements_[existing++]);
    }
    merged.push_back(given);
  }
  while (existing < Statements_.size()) merged.push_back(Statements_[existing++]);
  Statements_ = std::move(merged);
}

// Puts the statements in front in the order given, whatever their source index. A later merge by
// source order counts on sorted indexes, so the two do not mix freely.
void CompoundStatement::PrependStatements(const std::vector<ast::Statement*>& statements) {
  Adopt(this, statements);
  std::vector<ast::Statement*> joined(statements);
  joined.insert(joined.end(), Statements_.begin(), Statements_.end());
  Statements_ = std::move(joined);
}

// Only the kind ConsumptionHandler brings binding and handler into the child list, which then
// needs both of them. With another kind they are stored but not listed.
void CompoundStatement::SetFailConsumption(ConsumptionKind kind, IdentifierUse* binding, ast::Statement* handler) {
  FailConsumption_ = kind;
  FailBinding_ = binding;
  FailHandler_ = handler;
  Adopt(this, binding);
  Adopt(this, handler);
}

ast::DeclarationScope* CompoundStatement::DeclarationScope() {
  // The scope is made once and kept, so later calls return the same object even if the statement
  // is moved elsewhere in the tree.
  if (DeclarationScope_) return DeclarationScope_;
  // The search starts at the parent, since starting here could find this statement itself. Finding
  // no owner is not remembered, so a call after the statement is attached tries again.
  ScopeOwner* owner = searchScopeOwner(Parent());
  if (!owner) return nullptr;
  // Asking the owner for its scope may make that one first, so nested compounds get their scopes
  // from the outside in. OwnedScope_ holds the scope and DeclarationScope_ only points to it.
  OwnedScope_ = newDeclarationScope(owner->DeclarationScope());
  DeclarationScope_ = OwnedScope_.get();
  if (!PendingDeclarations_.empty()) {
    // The queue is emptied before its entries are adopted, so a waiting declaration enters the
    // scope a single time.
    std::vector<ast::Declaration*> pending = std::move(PendingDeclarations_);
    PendingDeclarations_.clear();
    Adopt(this, pending);
    // The parser adopts each declaration once, so the list holds no repeats to refuse.
    (void)DeclarationScope_->AppendDeclarations(pending);
  }
  return DeclarationScope_;
}

bool CompoundStatement::ownsDeclarations() {
  // Asking for the scope also makes it and takes in the waiting declarations. After a true answer
  // DeclarationScope_ is set, which the callers below rely on when they use it directly.
  ast::DeclarationScope* scope = DeclarationScope();
  return scope && !scope->Declarations().empty();
}

ast::Block* CompoundStatement::enclosingBlock() const { return searchBlock(this, BlockSearchMode::CurrentBlock); }

void CompoundStatement::AddSymbol(const std::string& name, SymbolRef symbol) {
  // Without an enclosing scope owner nothing is stored; symbols have no waiting list as
  // declarations do.
  if (ast::DeclarationScope* scope = DeclarationScope()) scope->InsertSymbol(name, std::move(symbol));
}

Error CompoundStatement::AppendDeclarations(const std::vector<ast::Declaration*>& declarations) {
  ast::DeclarationScope* scope = DeclarationScope();
  // Outside a block there is no scope yet: the declarations wait, so that none is lost.
  if (!scope) {
    AdoptDeclarations(declarations);
    return nullptr;
  }
  // The scope may refuse the declarations, so they are adopted only after it has accepted them.
  if (auto err = scope->AppendDeclarations(declarations)) return err;
  Adopt(this, declarations);
  return nullptr;
}

Error CompoundStatement::PrependDeclarations(const std::vector<ast::Declaration*>& declarations) {
  ast::DeclarationScope* scope = DeclarationScope();
  if (!scope) {
    // Inserting at the front gives the waiting list the order the scope would have had: c
    // prepended to a, b waits as c, a, b.
    PendingDeclarations_.insert(PendingDeclarations_.begin(), declarations.begin(), declarations.end());
    return nullptr;
  }
  if (auto err = scope->PrependDeclarations(declarations)) return err;
  Adopt(this, declarations);
  return nullptr;
}

declarationScope* CompoundStatement::AnsweringScope() {
  // The statement makes its scope with newDeclarationScope, so it is always the tree's own.
  return static_cast<declarationScope*>(DeclarationScope());
}

Resolution CompoundStatement::ResolveName(const std::string& name) {
  if (ast::DeclarationScope* scope = DeclarationScope()) {
    Resolution found = scope->ResolveName(name).first;
    // Either a declaration or a symbol counts as a hit, and it ends the search before the block is
    // asked.
    if (found.Declaration || found.Symbol) return found;
  }
  // The block adds its pointer types made on demand.
  if (ast::Block* block = enclosingBlock()) return block->ResolveName(name);
  return {};
}

// A compound without declarations of its own is transparent here: the current level is then that
// of the enclosing block. Once it holds a declaration, only its own scope is asked, and a miss
// does not fall back to the block.
Resolution CompoundStatement::ResolveNameCurrent(const std::string& name) {
  if (ownsDeclarations()) return DeclarationScope_->ResolveNameCurrent(name);
  if (ast::Block* block = enclosingBlock()) return block->ResolveNameCurrent(name);
  return {};
}

// The first hit decides. If the name resolves to a symbol without a declaration, the answer is
// null.
ast::Declaration* CompoundStatement::SearchDeclarationByName(const std::string& name) {
  return ResolveName(name).Declaration;
}

// Chooses between own scope and block by the same test as ResolveNameCurrent, so the two agree on
// which level is current.
ast::Declaration* CompoundStatement::SearchDeclarationByNameCurrent(const std::string& name) {
  if (ownsDeclarations()) return DeclarationScope_->LookupDeclarationByNameCurrent(name);
  if (ast::Block* block = enclosingBlock()) return block->SearchDeclarationByNameCurrent(name);
  return nullptr;
}

SymbolRef CompoundStatement::SearchSymbol(const std::string& name) { return ResolveName(name).Symbol; }

// Keeps to that same choice of level; the test must stay alike in all three current lookups.
SymbolRef CompoundStatement::SearchSymbolCurrent(const std::string& name) {
  if (ownsDeclarations()) return DeclarationScope_->LookupSymbolCurrent(name);
  if (ast::Block* block = enclosingBlock()) return block->SearchSymbolCurrent(name);
  return nullptr;
}

CompoundStatement* newCompoundStatement(NodeArena& arena, std::vector<Statement*> statements, std::int64_t begin,
                                        std::int64_t end) {
  // An absent statement raises here instead of getting a placeholder, since later code such as the
  // merge by index uses the entries without a null test. The whole list is checked before the node
  // is made.
  for (auto* statement : statements) {
    if (!statement) RaiseBrokenInvariant("a compound statement was given an absent statement");
  }
  auto* node = arena.Make<CompoundStatement>(std::move(statements), begin, end);
  // The parameter has been moved from by now, so the links are set over the node's own list.
  Adopt(node, node->Statements_);
  return node;
}

// ---- Select and schedule -----------------------------------------------------------------------

void SelectStatement::Accept(Visitor& visitor) { visitor.VisitSelectStatement(this); }

std::vector<Node*> SelectStatement::Children() const {
  std::vector<Node*> out;
  // Three entries for each arm, plus room for the timeout pair and the handler pair, whether or
  // not they are present.
  out.reserve(Arms_.size() * 3 + 4);
  for (const auto& arm : Arms_) {
    out.push_back(arm.Binding);
    out.push_back(arm.Stream);
    out.push_back(arm.Body);
  }
  // The expression decides for the pair: a timeout body without an expression is not listed.
  if (TimeoutExpression_) {
    out.push_back(TimeoutExpression_);
    out.push_back(TimeoutBody_);
  }
  if (HandlerBinding_) {
    out.push_back(HandlerBinding_);
    out.push_back(HandlerStatement_);
  }
  return out;
}

Error SelectStatement::SetChildren(const std::vector<Node*>& children) {
  // These are the same tests that Children() makes, so the optional entries are read back at the
  // places where they were listed.
  bool hasTimeout = TimeoutExpression_ != nullptr;
  bool hasHandler = HandlerBinding_ != nullptr;
  if (auto err = replaceChildren(this, Children(), children)) return err;
  std::size_t next = 0;
  // With two arms, a timeout and a handler, the arms take entries 0 to 5, the timeout 6 and 7, and
  // the handler 8 and 9. Without the timeout the handler moves up to 6 and 7.
  for (auto& arm : Arms_) {
    arm.Binding = ChildAs<IdentifierUse>(children[next++], true);
    arm.Stream = ChildAs<IdentifierUse>(children[next++], true);
    arm.Body = ChildAs<ast::Statement>(children[next++], true);
  }
  if (hasTimeout) {
    TimeoutExpression_ = ChildAs<ast::Expression>(children[next++], true);
    TimeoutBody_ = ChildAs<ast::Statement>(children[next++], true);
  }
  if (hasHandler) {
    HandlerBinding_ = ChildAs<IdentifierUse>(children[next++], true);
    HandlerStatement_ = ChildAs<ast::Statement>(children[next++], true);
  }
  return nullptr;
}

// The child list tests only the binding, so binding and statement must be set as a pair.
void SelectStatement::SetOnFailHandler(IdentifierUse* binding, ast::Statement* statement) {
  Consumption_ = ConsumptionKind::ConsumptionHandler;
  HandlerBinding_ = binding;
  HandlerStatement_ = statement;
  Adopt(this, binding);
  Adopt(this, statement);
}

void ScheduleStatement::Accept(Visitor& visitor) { visitor.VisitScheduleStatement(this); }

std::vector<Node*> ScheduleStatement::Children() const {
  if (Into_) return {Task_, Into_};
  return {Task_};
}

Error ScheduleStatement::SetChildren(const std::vector<Node*>& children) {
  if (auto err = replaceChildren(this, Children(), children)) return err;
  Task_ = ChildAs<IdentifierUse>(children[0], true);
  // A second entry exists only if Into_ was set before, so replacing children does not add a
  // target; SetInto does that.
  if (children.size() > 1) Into_ = ChildAs<IdentifierUse>(children[1], true);
  return nullptr;
}

// Adding a target lengthens the child list from one entry to two, so a list fetched earlier no
// longer fits SetChildren.
void ScheduleStatement::SetInto(IdentifierUse* use) {
  Into_ = use;
  Adopt(this, use);
}

SelectStatement* newSelectStatement(NodeArena& arena, std::vector<SelectArm> arms, Expression* timeoutExpression,
                                    Statement* timeoutBody, std::int64_t begin, std::int64_t end) {
  // An arm has three required parts and gets no placeholders. Children() lists all three without a
  // null test, so an incomplete arm is refused before the node is made.
  for (const auto& arm : arms) {
    if (!arm.Binding || !arm.Stream || !arm.Body) RaiseBrokenInvariant("a select arm was built incomplete");
  }
  auto* node = arena.Make<SelectStatement>(begin, end);
  node->Arms_ = std::move(arms);
  node->TimeoutExpression_ = timeoutExpression;
  node->TimeoutBody_ = timeoutBody;
  // A timeout without a body gets an empty compound, so the pair in the child list has no null
  // entry.
  if (timeoutExpression && !timeoutBody) node->TimeoutBody_ = EmptyCompound(arena, begin, end);
  Adopt(node, node->Children());
  // Children() leaves out a body that came without a timeout expression; this call covers its
  // parent link in that case as well.
  Adopt(node, node->TimeoutBody_);
  return node;
}

ScheduleStatement* newScheduleStatement(NodeArena& arena, IdentifierUse* task, std::int64_t begin,
                                        std::int64_t end) {
  auto* node = arena.Make<ScheduleStatement>(Required(task), begin, end);
  Adopt(node, task);
  return node;
}

}  // namespace vorn::ast
