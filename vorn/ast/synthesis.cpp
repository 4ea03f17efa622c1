/*
 * Rewrites a parsed unit's tree in two separate passes, taking new nodes from the caller's arena.
 * The initializer pass goes down through nested function blocks, turns the initializer it takes
 * off each variable into an assignment, and puts that into the block's statement or the compound
 * that declares the variable. The dispose pass works on the root block alone: it gathers the
 * record types, finds those with owning pointer fields, follows these fields to the records they
 * reach, and has DisposeAuthor build the procedures. Each new procedure gets an unused block
 * identifier, and all of them join the root's declarations in one step at the end.
 */
#include "vorn/ast/synthesis.h"

#include <algorithm>

#include "vorn/ast/block.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/payloads.h"
#include "vorn/ast/statements.h"
#include "vorn/ast/type_expressions.h"
#include "vorn/ast/walk.h"

namespace vorn::ast {

using ostel::typesystem::TypeRegistry;

namespace {

// Used in both directions: stripped from a field's type to get the pointee ("ptr.Node" gives
// "Node") and put before a record's name to type the parameter "p". Both must keep the same
// spelling.
constexpr std::string_view kPointerPrefix = "ptr.";

// The assignment that replaces a variable's initializer, at the declaration's position.
Statement* initializerAssignment(NodeArena& arena, VariableDeclaration* variable) {
  // The initializer node itself is reused as the right side, not copied, so it has to leave the
  // declaration before it goes under the assignment; otherwise it would hang in two places of the
  // tree.
  Expression* initializer = variable->Initializer();
  variable->SetInitializer(nullptr);
  std::int64_t index = variable->Index();
  auto* target =
      newIdentifierUse(arena, variable->IdentifierName(), IdentifierKind::Parameter | IdentifierKind::Variable,
                       UsageMode::Write | UsageMode::Left, {}, LiteralSign::NoSign, index);
  auto* assignment = newAssignmentStatement(arena, target, initializer, index, index);
  assignment->MarkInitializerBorn();
  return assignment;
}

// Keeps the order of the declarations and skips null entries. It changes what it reads: each
// variable listed has lost its initializer, so a second call over the same declarations returns
// nothing.
std::vector<Statement*> initializerAssignments(NodeArena& arena, const std::vector<Declaration*>& declarations) {
  std::vector<Statement*> out;
  for (Declaration* declaration : declarations) {
    if (!declaration || declaration->Kind() != NodeKind::VariableDeclaration) continue;
    auto* variable = static_cast<VariableDeclaration*>(declaration);
    if (variable->Initializer()) out.push_back(initializerAssignment(arena, variable));
  }
  return out;
}

// Puts the assignments in front of the block's body. A body that is a single other statement, or
// a compound statement whose statements run concurrently or on the tape, is wrapped in a new
// compound statement first: the initializers run once, before it.
void prependToBody(NodeArena& arena, Block* block, const std::vector<Statement*>& assignments) {
  Statement* body = block->Statement();
  // By now the initializers are already off their declarations, so without a statement to hold
  // them they would be lost.
  if (!body) RaiseBrokenInvariant("a block has no statement part");
  auto* compound = body->Kind() == NodeKind::CompoundStatement ? static_cast<CompoundStatement*>(body) : nullptr;
  if (compound && !compound->IsConcurrent() && !compound->IsTapeWindow()) {
    compound->PrependStatements(assignments);
    return;
  }
  auto* wrapper = newCompoundStatement(arena, {}, body->TokenStreamIndexBegin, body->TokenStreamIndexEnd);
  // The wrapper takes the body's place while the body is still the block's child; only then is the
  // body put under the wrapper.
  if (auto err = block->ReplaceChild(body, wrapper)) ostel::support::RaisePanic(err);
  // The body goes in first and the assignments are then put before it: for x := 1 and y := 2 with
  // body S the wrapper holds x := 1, y := 2, S.
  wrapper->PrependStatements({body});
  wrapper->PrependStatements(assignments);
}

// The declarations a compound statement holds, making its scope when the parser left some.
std::vector<Declaration*> inlineDeclarationsOf(CompoundStatement* compound) {
  // Returning early keeps a compound without declarations from being given a scope merely because
  // it was asked.
  if (!compound->DeclarationScope_ && compound->PendingDeclarations_.empty()) return {};
  if (DeclarationScope* scope = compound->DeclarationScope()) return scope->Declarations();
  return compound->PendingDeclarations_;
}

}  // namespace

Error SynthesizeVariableInitializerAssignments(NodeArena& arena, Block* root) {
  return synthesizeBlockInitializerAssignments(arena, root);
}

// A null block counts as success. Nested functions are finished while the declarations are read,
// then this block's own variables are placed, and last the inline variables of the compounds in
// its body.
Error synthesizeBlockInitializerAssignments(NodeArena& arena, Block* block) {
  if (!block) return nullptr;
  std::vector<Statement*> assignments;
  for (Declaration* declaration : block->DeclarationScope()->Declarations()) {
    if (!declaration) continue;
    if (declaration->Kind() == NodeKind::FunctionDeclaration) {
      auto* function = dynamic_cast<FunctionDeclaration*>(declaration);
      // A function without a block has no body to rewrite and is passed over.
      if (function && function->Block()) {
        if (auto err = synthesizeBlockInitializerAssignments(arena, function->Block())) return err;
      }
      continue;
    }
    if (declaration->Kind() != NodeKind::VariableDeclaration) continue;
    auto* variable = static_cast<VariableDeclaration*>(declaration);
    if (variable->Initializer()) assignments.push_back(initializerAssignment(arena, variable));
  }
  if (!assignments.empty()) prependToBody(arena, block, assignments);

  // Compounds are gathered first and changed only after the walk, so that no statement list grows
  // while it is being traversed. The body is read again from the block here, because prependToBody
  // may have put a wrapper in its place.
  std::vector<CompoundStatement*> compounds;
  if (Statement* body = block->Statement()) {
    auto collect = [&](Node* node, const WalkArgument&) {
      if (node->Kind() == NodeKind::CompoundStatement) compounds.push_back(static_cast<CompoundStatement*>(node));
    };
    // Expressions and type expressions hold no statements, so their subtrees (most of a body)
    // are skipped.
    auto noStatementsBelow = [](Node* node) {
      const auto category = node->Family();
      return category == NodeCategory::Expression || category == NodeCategory::TypeExpression;
    };
    if (auto err = walk(body, TraversalOrder::PreOrder, nullptr, collect, noStatementsBelow)) return err;
  }
  for (CompoundStatement* compound : compounds) {
    std::vector<Statement*> inline_ = initializerAssignments(arena, inlineDeclarationsOf(compound));
    if (!inline_.empty()) compound->InsertStatementsInSourceOrder(inline_);
  }
  return nullptr;
}

// ---- Dispose procedures --------------------------------------------------------------------------

std::pair<RecordTypeExpression*, bool> recordTypeExpressionOf(const DataTypeDeclaration* declaration) {
  // A missing declaration, a missing type expression and a type that is no record all give the
  // same answer, so callers need to test only the flag.
  if (!declaration) return {nullptr, false};
  TypeExpression* expression = declaration->TypeExpression();
  if (!expression || expression->Kind() != NodeKind::RecordTypeExpression) return {nullptr, false};
  return {static_cast<RecordTypeExpression*>(expression), true};
}

// The map is sorted by name, not by declaration order, and when a name occurs twice the later
// declaration replaces the earlier one.
std::map<std::string, DataTypeDeclaration*> collectRecordTypeDeclarations(Block* block) {
  std::map<std::string, DataTypeDeclaration*> out;
  if (!block) return out;
  for (Declaration* declaration : block->DeclarationScope()->Declarations()) {
    if (!declaration || declaration->Kind() != NodeKind::DataTypeDeclaration) continue;
    auto* type = static_cast<DataTypeDeclaration*>(declaration);
    // A generic template is no type of its own; its instances are.
    if (!type->TypeParameters().empty()) continue;
    if (recordTypeExpressionOf(type).second) out[type->IdentifierName()] = type;
  }
  return out;
}

// With "Node" as a known record, a field "next" of type "ptr.Node" gives {next, Node}. A field of
// type "Node" lacks the prefix, and one of type "ptr.Integer" points to no known record, so
// neither counts. The result follows field order, which later fixes the order of the dispose
// calls.
std::vector<owningPointerField> owningPointerFieldsOf(const DataTypeDeclaration* declaration,
                                                      const std::set<std::string>& recordNames) {
  std::vector<owningPointerField> out;
  auto [record, found] = recordTypeExpressionOf(declaration);
  if (!found) return out;
  for (RecordFieldDeclaration* field : record->Fields()) {
    if (!field) continue;
    std::string typeName = field->DataTypeName();
    // compare stops at the end of a shorter string, so a type name of fewer than four characters
    // is simply unequal and never reaches the substr below.
    if (typeName.compare(0, kPointerPrefix.size(), kPointerPrefix) != 0) continue;
    std::string pointee = typeName.substr(kPointerPrefix.size());
    if (recordNames.count(pointee)) out.push_back({field->IdentifierName(), pointee});
  }
  return out;
}

// Depth first, each record once, with a record before those found through it. If A has fields to B
// and C, B has one to C, and the owners are A and B, then A pushes C and B, B is taken next and
// pushes C again, and the result is A, B, C. C belongs in it although it owns nothing, since the
// procedures of A and B call its procedure.
std::vector<std::string> disposeSubtreeClosure(const std::vector<std::string>& owners,
                                               const std::map<std::string, DataTypeDeclaration*>& records,
                                               const std::set<std::string>& recordNames) {
  std::vector<std::string> closure;
  std::set<std::string> visited;
  // An explicit stack keeps long pointer chains from exhausting the call stack; children are
  // pushed in reverse so that they are visited in field order.
  for (const std::string& owner : owners) {
    std::vector<std::string> pending{owner};
    while (!pending.empty()) {
      std::string name = std::move(pending.back());
      pending.pop_back();
      auto record = records.find(name);
      // Names are marked when popped, so one may wait on the stack twice; this check drops the
      // second. It also ends cycles, such as a Node with a field of type "ptr.Node".
      if (visited.count(name) || record == records.end()) continue;
      visited.insert(name);
      closure.push_back(name);
      auto fields = owningPointerFieldsOf(record->second, recordNames);
      for (auto it = fields.rbegin(); it != fields.rend(); ++it) pending.push_back(it->pointeeTypeName);
    }
  }
  return closure;
}

// The maximum so far is handed from child to child, so the result is never below the value passed
// in, and a null node returns that value unchanged.
std::int64_t highestBlockIdentifier(const Node* node, std::int64_t highest) {
  if (!node) return highest;
  if (node->Kind() == NodeKind::Block) highest = std::max(highest, static_cast<const Block*>(node)->Id());
  for (const Node* child : node->Children()) highest = highestBlockIdentifier(child, highest);
  return highest;
}

FunctionDeclaration* authorSystemFunction(NodeArena& arena, Block* outer, const std::string& name,
                                          const std::vector<ParameterDeclaration*>& parameters,
                                          const std::string& returnTypeName, FunctionKind kind, Statement* body,
                                          std::int64_t index, std::int64_t blockId) {
  auto* function = arena.Make<FunctionDeclaration>(name);
  function->DataTypeName_ = UnknownTypeName();
  function->TokenStreamIndexIdentifier = index;
  function->TokenStreamIndexDataType = index;
  function->Parameters_ = parameters;
  Adopt(function, function->Parameters_);
  function->ReturnTypeName_ = returnTypeName;
  function->FunctionKind_ = kind;
  Block* bodyBlock = prepareBlock(arena, outer, outer->Depth() + 1, blockId);
  finishBlock(arena, bodyBlock, {}, body, outer->TypeRegistry());
  // Attached last, because the parameters and the return type must already be set on the function
  // when it receives its body.
  function->SetBlock(arena, bodyBlock);
  return function;
}

namespace {

// The pieces of the dispose procedures of one record type, all at the token of its name.
class DisposeAuthor {
 public:
  DisposeAuthor(NodeArena& arena, Block* root, const std::set<std::string>& recordNames)
      : arena_(arena), root_(root), registry_(root->TypeRegistry()), recordNames_(recordNames) {}

  // For a Node with an owning field "next" the guarded part is: begin the subtree disposal of p,
  // call disposeSubtree_Node(p.next) if that is not nil, dispose p. A record without owning fields
  // gets the dispose of p alone.
  FunctionDeclaration* SubtreeProcedure(const DataTypeDeclaration* type, std::int64_t blockId) {
    index_ = type->Index();
    auto fields = owningPointerFieldsOf(type, recordNames_);
    std::vector<Statement*> statements;
    if (!fields.empty()) statements.push_back(newBeginDisposeSubtreeStatement(arena_, parameterRead(), index_, index_));
    for (const auto& field : fields) statements.push_back(recursiveDisposeCall(field));
    // p goes last, since the calls before it still read its fields.
    statements.push_back(newDisposeStatement(arena_, parameterRead(), index_, index_));
    return procedure("disposeSubtree_" + type->IdentifierName(), type->IdentifierName(), guarded(statements), blockId);
  }

  // Makes the same calls for the fields but leaves p itself undisposed.
  FunctionDeclaration* FieldsProcedure(const DataTypeDeclaration* type, std::int64_t blockId) {
    index_ = type->Index();
    std::vector<Statement*> statements;
    for (const auto& field : owningPointerFieldsOf(type, recordNames_))
      statements.push_back(recursiveDisposeCall(field));
    return procedure("disposeFields_" + type->IdentifierName(), type->IdentifierName(), guarded(statements), blockId);
  }

 private:
  // Builds a new node on every call, as each use needs its own place in the tree. The name is not
  // resolved here, so the use admits several identifier kinds.
  Expression* parameterRead() {
    return newIdentifierUse(arena_, "p",
                            IdentifierKind::Constant | IdentifierKind::Parameter | IdentifierKind::Variable,
                            UsageMode::Read | UsageMode::Right, {}, LiteralSign::NoSign, index_);
  }
  Expression* nilLiteral() { return newLiteralUse(arena_, "nil", LiteralHint::Nil, LiteralSign::NoSign, index_); }
  Expression* notNull(Expression* value) {
    return newComparisonOperation(arena_, ComparisonOperator::NotEqual, value, nilLiteral(), index_);
  }
  Expression* fieldOfParameter(const std::string& field) {
    return newSelectionOperation(arena_, SelectionOperator::Field, parameterRead(),
                                 arena_.Make<FieldPayload>(field, index_), index_);
  }
  // «if p.field # nil then disposeSubtree_Pointee(p.field)»
  Statement* recursiveDisposeCall(const owningPointerField& field) {
    // The callee is bound by name only, so the prefix must match the one in SubtreeProcedure. The
    // closure guarantees that a procedure for the pointee is made.
    auto* callee =
        newIdentifierUse(arena_, "disposeSubtree_" + field.pointeeTypeName,
                         IdentifierKind::Signature | IdentifierKind::Function | IdentifierKind::Procedure,
                         UsageMode::Execute, {fieldOfParameter(field.fieldName)}, LiteralSign::NoSign, index_);
    auto* call = newCallStatement(arena_, callee, index_, index_);
    return newIfStatement(arena_, notNull(fieldOfParameter(field.fieldName)), call, nullptr, registry_, index_, index_);
  }
  // «begin if p # nil then begin statements end end»
  Statement* guarded(std::vector<Statement*> statements) {
    // The nil check encloses all statements, so no field is read through a nil p.
    auto* inner = newCompoundStatement(arena_, std::move(statements), index_, index_);
    auto* check = newIfStatement(arena_, notNull(parameterRead()), inner, nullptr, registry_, index_, index_);
    return newCompoundStatement(arena_, {check}, index_, index_);
  }
  FunctionDeclaration* procedure(const std::string& name, const std::string& typeName, Statement* body,
                                 std::int64_t blockId) {
    auto* parameter = arena_.Make<ParameterDeclaration>("p");
    parameter->DataTypeName_ = std::string(kPointerPrefix) + typeName;
    parameter->TokenStreamIndexIdentifier = index_;
    parameter->TokenStreamIndexDataType = index_;
    // This mark is what IsCompilerAuthoredParameterUse looks for.
    parameter->ParameterKind_ = ParameterKind::System;
    parameter->PassingMode_ = ParameterPassingMode::ByValue;
    return authorSystemFunction(arena_, root_, name, {parameter}, "", FunctionKind::System, body, index_, blockId);
  }

  NodeArena& arena_;
  Block* root_;
  const TypeRegistry* registry_;
  // Held by reference, so the caller's set must outlive the author.
  const std::set<std::string>& recordNames_;
  // Set at the start of each public method and read by all the helpers, which therefore depend on
  // that having happened first.
  std::int64_t index_ = 0;
};

}  // namespace

void SynthesizeDisposeProcedures(NodeArena& arena, Block* block) {
  if (!block || !block->IsRootBlock()) return;
  auto records = collectRecordTypeDeclarations(block);
  if (records.empty()) return;
  std::set<std::string> recordNames;
  for (const auto& [name, declaration] : records) recordNames.insert(name);

  // Owners are taken from the declarations and not from the map, so that the output follows source
  // order.
  std::vector<std::string> owners;
  for (Declaration* declaration : block->DeclarationScope()->Declarations()) {
    if (!declaration || declaration->Kind() != NodeKind::DataTypeDeclaration) continue;
    auto record = records.find(declaration->IdentifierName());
    // Generic templates are absent from the map, and for a repeated name only the declaration the
    // map kept passes, so no owner is listed twice.
    if (record == records.end() || record->second != declaration) continue;
    if (!owningPointerFieldsOf(record->second, recordNames).empty()) owners.push_back(record->first);
  }
  if (owners.empty()) return;
  std::vector<std::string> closure = disposeSubtreeClosure(owners, records, recordNames);

  // Found once, before anything is added: the new blocks stay outside the tree until the append
  // below, so the counter alone keeps their identifiers apart. With 7 as the highest, three
  // closure records take 8 to 10 and two owners take 11 and 12.
  std::int64_t nextId = highestBlockIdentifier(block, block->Id()) + 1;
  DisposeAuthor author(arena, block, recordNames);
  std::vector<Declaration*> procedures;
  for (const std::string& name : closure) procedures.push_back(author.SubtreeProcedure(records.at(name), nextId++));
  for (const std::string& name : owners) procedures.push_back(author.FieldsProcedure(records.at(name), nextId++));
  if (auto err = block->AppendDeclarations(procedures)) ostel::support::RaisePanic(err);
}

bool IsCompilerAuthoredParameterUse(const Expression* expression) {
  if (!expression || expression->Kind() != NodeKind::IdentifierUse) return false;
  // A use that has no declaration yet gives false, so the answer is useful only after names are
  // resolved.
  Declaration* declaration = static_cast<const IdentifierUse*>(expression)->Declaration();
  if (!declaration || declaration->Kind() != NodeKind::ParameterDeclaration) return false;
  // The kind is a set of flags, so a parameter with further flags beside System still counts.
  return Any(static_cast<ParameterDeclaration*>(declaration)->ParameterKind() & ParameterKind::System);
}

}  // namespace vorn::ast
