/*
 * Answers questions about tree shape by following operands downwards or parents upwards.
 * Selections and dereferences are first turned into an access path, a base with its steps, and the
 * place queries then judge the base and the step kinds. The destination queries build on
 * destinationVariableUseAtAnyDepth and narrow its answer by depth or by declaring block. A shape
 * that does not fit gives null or a false flag, not an error, so callers must test the result
 * before using it.
 */
#include "vorn/ast/queries.h"

#include <algorithm>

#include "ostel/typesystem/descriptor.h"

namespace vorn::ast {

namespace {

using Path = std::pair<ExpressionAccessPath, bool>;

// The shared answer for "no path". Its base is null and its steps are empty, so the flag has to be
// tested before the base is used.
const Path kFailed{{}, false};

// The kind is compared before the static cast, which would be undefined on another node type; null
// input and another operator both give null.
MemoryOperation* asMemory(Node* node, MemoryOperator op) {
  if (!node || node->Kind() != NodeKind::MemoryOperation) return nullptr;
  auto* memory = static_cast<MemoryOperation*>(node);
  return memory->Operator() == op ? memory : nullptr;
}

SelectionOperation* asSelection(Node* node) {
  if (!node || node->Kind() != NodeKind::SelectionOperation) return nullptr;
  return static_cast<SelectionOperation*>(node);
}

// The payload as its kind's record, or none: every payload record is final and alone in its
// kind, so the kind answers what a cast would.
template <class T>
T* payloadAs(Payload* payload, NodeKind kind) {
  return payload != nullptr && payload->Kind() == kind ? static_cast<T*>(payload) : nullptr;
}

IdentifierUse* asUse(Node* node) {
  if (!node || node->Kind() != NodeKind::IdentifierUse) return nullptr;
  return static_cast<IdentifierUse*>(node);
}

const TypeDescriptor* typeOf(const Expression* expression) { return expression ? expression->DataType() : nullptr; }

bool namesStorage(const IdentifierUse* use) {
  // The kinds are bit flags, so either bit is enough.
  return Any(use->IdentifierKind() & (IdentifierKind::Parameter | IdentifierKind::Variable));
}

bool isResultVariable(const Declaration* declaration) {
  if (!declaration || declaration->Kind() != NodeKind::VariableDeclaration) return false;
  return Any(static_cast<const VariableDeclaration*>(declaration)->VariableKind() & VariableKind::Return);
}

bool isLoop(const Node* node) {
  switch (node->Kind()) {
    case NodeKind::WhileStatement:
    case NodeKind::RepeatStatement:
    case NodeKind::ForStatement:
    case NodeKind::ForInStatement:
      return true;
    default:
      return false;
  }
}

// The first loop above the node that the filter accepts, not looking past the first block.
template <class F>
NamedLoop* searchLoop(const Node* node, F accept) {
  if (!node) return nullptr;
  // Starts at the parent, so a loop is not reported as its own enclosing loop.
  for (Node* at = node->Parent(); at; at = at->Parent()) {
    // Tested before the loop check, so a loop around a nested block is not found from inside that
    // block.
    if (at->Kind() == NodeKind::Block) return nullptr;
    if (!isLoop(at)) continue;
    NamedLoop* loop = AsNamedLoop(at);
    // A loop that the filter refuses does not end the search; it goes on outwards.
    if (loop && accept(loop)) return loop;
  }
  return nullptr;
}

}  // namespace

// Walks from the outermost selection down to the first operand that is not a selection, then
// reverses the steps. For x.a[i].b it collects b, [i], a and returns base x with a, [i], b. One
// malformed step fails the whole path, so a caller does not see a partial one.
Path collectSelectionAccessPath(Expression* selection) {
  if (!selection) return kFailed;
  Expression* current = selection;
  std::vector<ExpressionAccessPathStep> steps;
  while (SelectionOperation* at = asSelection(current)) {
    ExpressionAccessPathStep step;
    step.ResultType = at->DataType();
    step.TokenIndex = at->Index();
    Expression* operand = at->Operand();
    Payload* payload = at->Payload();
    switch (at->Operator()) {
      case SelectionOperator::Field: {
        auto* field = payloadAs<FieldPayload>(payload, NodeKind::FieldPayload);
        if (!field) return kFailed;
        // A bitrecord leaf takes precedence over a field path. This step records the type selected
        // from, while a plain field step leaves IndexedType null; destinationVariableUseAtAnyDepth
        // depends on that in its pointer test.
        if (field->BitrecordLeaf()) {
          step.Kind = AccessPathStepKind::BitrecordField;
          step.IndexedType = typeOf(operand);
          step.BitrecordField = field->BitrecordLeaf();
        } else {
          step.Kind = AccessPathStepKind::Field;
          step.FieldPath = field->FieldPath();
          // An empty path means that the field has not been resolved, so there is no storage to
          // name.
          if (step.FieldPath.empty()) return kFailed;
        }
        break;
      }
      case SelectionOperator::Index: {
        auto* index = payloadAs<IndexPayload>(payload, NodeKind::IndexPayload);
        if (!index || index->Indices().empty()) return kFailed;
        step.Kind = AccessPathStepKind::Index;
        // All indices of one payload stay in a single step: a[i, j] is one step with two
        // expressions, a[i][j] is two steps.
        step.IndexExpressions = index->Indices();
        step.IndexedType = typeOf(operand);
        break;
      }
      case SelectionOperator::Slice: {
        auto* range = payloadAs<RangePayload>(payload, NodeKind::RangePayload);
        if (!range) return kFailed;
        step.Kind = AccessPathStepKind::Slice;
        // The integers are those last set on the payload, 0 and 0 if none were; the bound
        // expressions are kept beside them, lower first.
        std::tie(step.SliceLowerBound, step.SliceUpperBound) = range->ResolvedBounds();
        step.IndexExpressions = {range->LowerBoundExpression(), range->UpperBoundExpression()};
        step.IndexedType = typeOf(operand);
        break;
      }
      default:
        return kFailed;
    }
    steps.push_back(std::move(step));
    current = operand;
  }
  // No steps means that the input was not a selection at all; a null base means that the innermost
  // operand was absent.
  if (!current || steps.empty()) return kFailed;
  std::reverse(steps.begin(), steps.end());
  // Named, so that the pair takes the path by move rather than by copy.
  return {ExpressionAccessPath{current, std::move(steps)}, true};
}

Path CollectSelectionAccessPath(Expression* selection) { return collectSelectionAccessPath(selection); }

// Recurses through dereferences but hands a selection over whole, so the base depends on what is
// outermost. A dereference of r.p gives base r with the steps p and Dereference, whereas selecting
// a from a dereferenced p gives the dereference itself as the base, with the single step a.
Path collectExpressionAccessPath(Expression* expression) {
  if (!expression) return kFailed;
  // A bare identifier succeeds with an empty step list.
  if (asUse(expression)) return {{expression, {}}, true};
  if (MemoryOperation* dereference = asMemory(expression, MemoryOperator::Dereference)) {
    Path inner = collectExpressionAccessPath(dereference->Operand());
    if (!inner.second) return kFailed;
    ExpressionAccessPathStep step;
    step.Kind = AccessPathStepKind::Dereference;
    step.ResultType = dereference->DataType();
    step.TokenIndex = dereference->Index();
    // Appended after the operand's steps, which keeps the list in base-first order.
    inner.first.Steps.push_back(std::move(step));
    return inner;
  }
  if (asSelection(expression)) return collectSelectionAccessPath(expression);
  return kFailed;
}

Path CollectExpressionAccessPath(Expression* expression) { return collectExpressionAccessPath(expression); }

std::tuple<Expression*, std::vector<const StructureField*>, bool> flattenFieldSelectionAccessPath(
    Expression* selection) {
  auto [path, ok] = collectSelectionAccessPath(selection);
  if (!ok || path.Steps.empty()) return {nullptr, {}, false};
  std::vector<const StructureField*> fields;
  for (const auto& step : path.Steps) {
    // A single index, slice or bitrecord step refuses the whole chain, since joining the remaining
    // fields would name a different place.
    if (step.Kind != AccessPathStepKind::Field || step.FieldPath.empty()) return {nullptr, {}, false};
    fields.insert(fields.end(), step.FieldPath.begin(), step.FieldPath.end());
  }
  return {path.Base, std::move(fields), true};
}

std::tuple<Expression*, std::vector<const StructureField*>, bool> FlattenFieldSelectionAccessPath(
    Expression* selection) {
  return flattenFieldSelectionAccessPath(selection);
}

// Strips address-of and dereference operations in any mix until it meets an identifier use. A
// selection ends the walk without a result.
std::pair<IdentifierUse*, bool> rootIdentifierUse(Expression* expression) {
  for (Expression* at = expression; at;) {
    if (IdentifierUse* use = asUse(at)) return {use, true};
    MemoryOperation* memory = asMemory(at, MemoryOperator::AddressOf);
    if (!memory) memory = asMemory(at, MemoryOperator::Dereference);
    if (!memory) break;
    at = memory->Operand();
  }
  return {nullptr, false};
}

// Needs at least one field selection, so a bare variable is refused. The base may lie below
// dereferences: selecting a from a dereferenced p gives p with [a], and the result does not show
// that a pointer was followed.
std::tuple<IdentifierUse*, std::vector<const StructureField*>, bool> FieldPlaceRoot(Expression* expression) {
  if (!asSelection(expression)) return {nullptr, {}, false};
  auto [base, fields, ok] = flattenFieldSelectionAccessPath(expression);
  if (!ok) return {nullptr, {}, false};
  auto [use, found] = rootIdentifierUse(base);
  if (!found || !namesStorage(use)) return {nullptr, {}, false};
  return {use, std::move(fields), true};
}

// Accepts a[i].b and r.a[i], in which fields may stand on either side of the index. A path with no
// index or with two index steps, such as a[i][j], is refused, while a[i, j] counts as one.
std::pair<IdentifierUse*, bool> IndexedFieldPlaceRoot(Expression* expression) {
  auto [path, ok] = collectExpressionAccessPath(expression);
  if (!ok) return {nullptr, false};
  // The base itself must be the identifier. Unlike FieldPlaceRoot, this does not look below a
  // dereference.
  IdentifierUse* use = asUse(path.Base);
  if (!use || !namesStorage(use)) return {nullptr, false};
  int indexes = 0;
  for (const auto& step : path.Steps) {
    if (step.Kind == AccessPathStepKind::Index) {
      ++indexes;
    } else if (step.Kind != AccessPathStepKind::Field) {
      return {nullptr, false};
    }
  }
  if (indexes != 1) return {nullptr, false};
  return {use, true};
}

FunctionDeclaration* NearestEnclosingFunction(const Node* node) {
  if (!node) return nullptr;
  // Starts above the node, so a function declaration gets the function around it and not itself.
  for (Node* at = node->Parent(); at; at = at->Parent()) {
    if (auto* function = AsFunctionDeclaration(at)) return function;
  }
  return nullptr;
}

NamedLoop* EnclosingLoop(const Node* node) {
  return searchLoop(node, [](NamedLoop*) { return true; });
}

// The innermost match wins when nested loops bear the same name.
NamedLoop* ResolveLoopTarget(const Node* node, const std::string& name) {
  return searchLoop(node, [&](NamedLoop* loop) { return loop->Name() == name; });
}

// Strips one address-of, then follows field and bitrecord steps down to the variable. Steps
// through a pointer are refused, because the write would then reach what the pointer designates
// and not the variable itself. Parameters, result variables and unresolved uses give null as well.
IdentifierUse* destinationVariableUseAtAnyDepth(Expression* expression) {
  if (MemoryOperation* address = asMemory(expression, MemoryOperator::AddressOf)) expression = address->Operand();
  if (asSelection(expression)) {
    auto [path, ok] = collectExpressionAccessPath(expression);
    if (!ok) return nullptr;
    Expression* root = path.Base;
    bool startsAtAddress = false;
    if (MemoryOperation* address = asMemory(root, MemoryOperator::AddressOf)) {
      root = address->Operand();
      // The path may begin at the address of a variable. Its type is then a pointer although the
      // storage is still that variable, so the first step is exempted from the pointer test below.
      startsAtAddress = true;
    }
    for (std::size_t i = 0; i < path.Steps.size(); ++i) {
      const auto& step = path.Steps[i];
      if (step.Kind != AccessPathStepKind::Field && step.Kind != AccessPathStepKind::BitrecordField) return nullptr;
      // Of the two step kinds let through above, just the bitrecord one carries an IndexedType;
      // for plain field steps this test does nothing.
      if (step.IndexedType && step.IndexedType->IsPointer() && !(i == 0 && startsAtAddress)) return nullptr;
    }
    const TypeDescriptor* rootType = typeOf(root);
    // Covers the root for both step kinds: fields selected from a pointer variable lie outside
    // that variable.
    if (rootType && rootType->IsPointer()) return nullptr;
    expression = root;
  }
  IdentifierUse* use = asUse(expression);
  // An exact comparison, unlike the flag test in namesStorage, so a parameter does not pass.
  if (!use || use->IdentifierKind() != IdentifierKind::Variable) return nullptr;
  Declaration* declaration = use->Declaration();
  if (!declaration || isResultVariable(declaration)) return nullptr;
  return use;
}

IdentifierUse* destinationVariableUse(Expression* expression) {
  IdentifierUse* use = destinationVariableUseAtAnyDepth(expression);
  if (!use) return nullptr;
  Declaration* declaration = use->Declaration();
  // Equal depths mean that use and declaration belong to the same activation. A use at depth 2 of
  // a variable declared at depth 1 is refused.
  return declaration && use->Depth() == declaration->Depth() ? use : nullptr;
}

ScopeOwner* DeclaringScopeOfDestination(Expression* expression) {
  IdentifierUse* use = destinationVariableUse(expression);
  if (!use) return nullptr;
  return searchScopeOwner(use->Declaration());
}

ScopeOwner* DeclaringScopeOfDestinationAtAnyDepth(Expression* expression) {
  IdentifierUse* use = destinationVariableUseAtAnyDepth(expression);
  if (!use) return nullptr;
  Declaration* declaration = use->Declaration();
  // The declaration was already found non-null by destinationVariableUseAtAnyDepth, but its block
  // may still be absent.
  Block* block = declaration->CurrentBlock();
  if (!block || block->IsRootBlock()) return nullptr;
  return searchScopeOwner(declaration);
}

// Recognises an explicit address-of and also a selection that itself has pointer type. In both
// cases destinationVariableUse must find a variable of this activation, so an index or slice step
// on the way gives false.
bool IsAddressOfCurrentActivationLocal(Expression* expression) {
  if (MemoryOperation* address = asMemory(expression, MemoryOperator::AddressOf)) {
    return destinationVariableUse(address->Operand()) != nullptr;
  }
  if (asSelection(expression)) {
    const TypeDescriptor* type = expression->DataType();
    if (type && type->IsPointer()) return destinationVariableUse(expression) != nullptr;
  }
  return false;
}

bool IsCurrentActivationLocalUse(const IdentifierUse* use) {
  if (!use || use->IdentifierKind() != IdentifierKind::Variable) return false;
  Declaration* declaration = use->Declaration();
  // Only a resolved use can be judged.
  if (!declaration || isResultVariable(declaration)) return false;
  return use->Depth() == declaration->Depth();
}

bool isResultVariableUse(const IdentifierUse* use) { return use && isResultVariable(use->Declaration()); }

// Looks at no depth, so a result variable of an enclosing function counts too. A bare use is
// judged directly because FieldPlaceRoot accepts nothing but selections; an index step in the
// chain gives false.
bool IsAddressOfResultVariable(Expression* expression) {
  if (MemoryOperation* address = asMemory(expression, MemoryOperator::AddressOf)) expression = address->Operand();
  if (IdentifierUse* use = asUse(expression)) return isResultVariableUse(use);
  auto [root, fields, ok] = FieldPlaceRoot(expression);
  return ok && isResultVariableUse(root);
}

}  // namespace vorn::ast
