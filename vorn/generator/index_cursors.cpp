// UTF-8 index cursors of counted loops: a string read by the loop's control variable on every
// pass keeps a byte offset that advances one character per iteration, so each read decodes at
// the cursor instead of scanning the string from its start. A cursor is only safe while the
// string keeps its storage for the whole loop; every walk below errs on the side of no cursor.
#include <set>
#include <vector>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/function.h"
#include "quarvel/intermediate/symbol.h"
#include "vorn/ast/queries.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/walks.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::DataTypeKind;
using ts::TypeDescriptor;

namespace {

// A use without a declaration, or with one that is not a signature, counts as not intrinsic. The
// loop analysis then treats such a call as one that may run arbitrary code.
bool isIntrinsicCall(const ast::IdentifierUse* use) {
  auto* callee = dynamic_cast<ast::SignatureDeclaration*>(use->Declaration());
  return callee != nullptr && ts::IsIntrinsicFunctionType(callee->DataType());
}

bool isCall(const ast::IdentifierUse* use) {
  return Any(use->IdentifierKind() &
             (ast::IdentifierKind::Signature | ast::IdentifierKind::Function | ast::IdentifierKind::Procedure));
}

// Whether an assignment's destination is reached through a pointer: a dereference anywhere in it,
// a use marked as dereferenced, or a selection chain over a pointer-typed name.
bool writesThroughPointer(ast::Expression* target) {
  // Set by whichever check finds a dereference first and never cleared, so the subtree walk and
  // the access path can only add reasons to answer yes.
  bool through = false;
  walkSubtree(target, [&](ast::Node* node) {
    if (auto* memory = dynamic_cast<ast::MemoryOperation*>(node)) {
      if (memory->Operator() == ast::MemoryOperator::Dereference) through = true;
    } else if (auto* use = asIdentifierUse(node)) {
      if (Any(use->UsageMode() & ast::UsageMode::Dereference)) through = true;
    }
  });
  auto [path, found] = ast::CollectExpressionAccessPath(target);
  // A destination whose access path cannot be worked out might point anywhere, so it is taken as a
  // write through a pointer.
  if (!found) return true;
  for (const ast::ExpressionAccessPathStep& step : path.Steps) {
    if (step.Kind == ast::AccessPathStepKind::Dereference) through = true;
  }
  // Selecting from a pointer-typed name follows the pointer even without a written dereference.
  // With no steps the assignment replaces the pointer variable itself, which writes nothing behind
  // it.
  if (!path.Steps.empty() && path.Base != nullptr && path.Base->DataType() != nullptr &&
      path.Base->DataType()->Kind() == DataTypeKind::Pointer) {
    through = true;
  }
  return through;
}

bool isPlainStringTarget(const ast::Expression* target) {
  return target->DataType() != nullptr && target->DataType()->IsBuiltInString() &&
         target->DataType()->Kind() != DataTypeKind::StringPart;
}

}  // namespace

// Accepts the eight signed and unsigned integer types from 8 to 64 bits. A null type, a
// non-primitive type and any other primitive are refused, which leaves the loop without cursors.
bool isForIndexCursorControlType(const TypeDescriptor* type) {
  if (type == nullptr || !type->IsPrimitive()) return false;
  const auto* primitive = ts::AsInterface<ts::PrimitiveTypeDescriptor>(type);
  if (primitive == nullptr) return false;
  switch (primitive->PrimitiveType()) {
    case ts::PrimitiveDataType::Int64:
    case ts::PrimitiveDataType::Int32:
    case ts::PrimitiveDataType::Int16:
    case ts::PrimitiveDataType::Int8:
    case ts::PrimitiveDataType::Uint64:
    case ts::PrimitiveDataType::Uint32:
    case ts::PrimitiveDataType::Uint16:
    case ts::PrimitiveDataType::Uint8:
      return true;
    default:
      return false;
  }
}

// Records a read only when it is a string variable or parameter indexed by the bare control
// variable. With control variable i, s[i] qualifies. s[i + 1] does not, because its index is not a
// plain use, and r.s[i] does not, because its path has two steps.
void generator::qualifyForIndexCursorRead(ast::SelectionOperation* selection, const ast::Declaration* control,
                                          std::vector<forIndexCursorBase>& bases) {
  auto [path, found] = ast::CollectSelectionAccessPath(selection);
  if (!found || path.Steps.size() != 1) return;
  const ast::ExpressionAccessPathStep& step = path.Steps.front();
  if (step.Kind != ast::AccessPathStepKind::Index || step.IndexExpressions.size() != 1) return;
  if (step.IndexedType == nullptr || !step.IndexedType->IsBuiltInString() ||
      step.IndexedType->Kind() == DataTypeKind::StringPart) {
    return;
  }
  auto* index = asIdentifierUse(step.IndexExpressions.front());
  if (index == nullptr || index->Declaration() != control) return;
  auto* root = asIdentifierUse(path.Base);
  if (root == nullptr || root->Declaration() == nullptr) return;
  if (root->IdentifierKind() != ast::IdentifierKind::Variable &&
      root->IdentifierKind() != ast::IdentifierKind::Parameter) {
    return;
  }
  // Reads of one string share one entry, matched by declaration and not by use node. For s[i] =
  // s[i] the result is a single base with two read nodes, so one cursor serves both.
  for (forIndexCursorBase& base : bases) {
    if (base.baseUse->Declaration() == root->Declaration()) {
      base.readIndexNodes.push_back(index);
      return;
    }
  }
  // The two null fields are the string's place and its cursor, which stay empty until the cursors
  // are planted.
  bases.push_back({root, {index}, nullptr, nullptr});
}

// Visits the parts of an expression that are evaluated whenever the expression is, using an
// explicit stack instead of recursion. Node kinds not handled here end the descent, so a read
// below them is simply not recorded and earns no cursor.
void generator::collectForIndexUnconditionalReads(ast::Expression* expression, const ast::Declaration* control,
                                                  std::vector<forIndexCursorBase>& bases) {
  std::vector<ast::Expression*> pending{expression};
  auto push = [&](std::vector<ast::Expression*> operands) {
    // Operands go on in reverse so that they come off left to right. Null operands are dropped
    // here, so callers need not test for them.
    for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
      if (*it != nullptr) pending.push_back(*it);
    }
  };
  while (!pending.empty()) {
    ast::Expression* node = pending.back();
    pending.pop_back();
    if (auto* selection = dynamic_cast<ast::SelectionOperation*>(node)) {
      qualifyForIndexCursorRead(selection, control, bases);
      // The descent goes on even when the selection qualified or was refused: in t[s[i]] the outer
      // selection is no match, but the inner one is found through the indices.
      std::vector<ast::Expression*> next{selection->Operand()};
      if (auto* payload = dynamic_cast<ast::IndexPayload*>(selection->Payload())) {
        next.insert(next.end(), payload->Indices().begin(), payload->Indices().end());
      }
      push(std::move(next));
    } else if (auto* logical = dynamic_cast<ast::LogicalOperation*>(node)) {
      // The right operand of a short-circuit operation may not run.
      if (!logical->DataType()->IsLogical() || logical->Operator() == ast::LogicalOperator::Xor) {
        push({logical->Left(), logical->Right()});
      } else {
        push({logical->Left()});
      }
    } else if (auto* arithmetic = dynamic_cast<ast::ArithmeticOperation*>(node)) {
      push({arithmetic->Left(), arithmetic->Right()});
    } else if (auto* comparison = dynamic_cast<ast::ComparisonOperation*>(node)) {
      push({comparison->Left(), comparison->Right()});
    } else if (auto* conversion = dynamic_cast<ast::ConversionOperation*>(node)) {
      push({conversion->Left()});
    } else if (auto* unary = dynamic_cast<ast::UnaryArithmeticOperation*>(node)) {
      push({unary->Operand()});
    } else if (auto* negation = dynamic_cast<ast::UnaryLogicalOperation*>(node)) {
      push({negation->Operand()});
    } else if (auto* memory = dynamic_cast<ast::MemoryOperation*>(node)) {
      push({memory->Operand()});
    } else if (auto* use = asIdentifierUse(node)) {
      push(use->Arguments());
    }
  }
}

void generator::collectForIndexSpineReads(ast::Statement* body, const ast::Declaration* control,
                                          std::vector<forIndexCursorBase>& bases) {
  // Only statements that run on every pass are entered: the body's compound statements, their
  // assignments and calls. Anything conditional or repeated (if, case, loops) is not.
  std::vector<ast::Statement*> pending{body};
  while (!pending.empty()) {
    ast::Statement* statement = pending.back();
    pending.pop_back();
    if (auto* compound = dynamic_cast<ast::CompoundStatement*>(statement)) {
      const auto& list = compound->Statements();
      // Pushed in reverse so that statements are handled in source order, which also fixes the
      // order in which bases are first recorded.
      for (auto it = list.rbegin(); it != list.rend(); ++it) pending.push_back(*it);
    } else if (auto* assignment = asAssignmentStatement(statement)) {
      // The destination is searched too, since a target such as a[s[i]] reads the string to find
      // where to store.
      collectForIndexUnconditionalReads(assignment->Identifier(), control, bases);
      if (assignment->Expression() != nullptr) collectForIndexUnconditionalReads(assignment->Expression(), control, bases);
    } else if (auto* call = dynamic_cast<ast::CallStatement*>(statement)) {
      collectForIndexUnconditionalReads(call->Function(), control, bases);
    }
  }
}

// Decides whether a call made inside the loop could give this string new storage. It matters only
// when the body makes a call that is not intrinsic; writes in the body itself are judged by the
// caller.
bool generator::cursorBaseKeepsStorageAcrossCalls(const ast::IdentifierUse* base) {
  const ast::Declaration* declaration = base->Declaration();
  // A use at another depth than its declaration names a variable of an enclosing routine, which a
  // called routine may be able to assign.
  if (base->Depth() != declaration->Depth()) return false;
  if (base->IdentifierKind() == ast::IdentifierKind::Parameter) {
    const auto* parameter = dynamic_cast<const ast::ParameterDeclaration*>(declaration);
    // Such a parameter refers to the caller's string, so a call that assigns the original would
    // change the storage seen here.
    if (parameter == nullptr || parameter->PassingMode() == ts::ParameterPassingMode::ByConstantAddress) return false;
  } else if (!ast::IsCurrentActivationLocalUse(base)) {
    return false;
  }
  // A function nested in the routine may name it, and whoever holds its address may write it. The
  // answer holds for the whole routine, so each declaration's walk is made once.
  if (cursorSafetyRoutine != currentRoutine) {
    cursorSafetyRoutine = currentRoutine;
    cursorSafeDeclarations.clear();
  }
  if (auto known = cursorSafeDeclarations.find(declaration); known != cursorSafeDeclarations.end()) return known->second;
  bool safe = true;
  walkSubtree(currentRoutine, [&](ast::Node* node) {
    auto* use = asIdentifierUse(node);
    if (use == nullptr || use->Declaration() != declaration) return;
    // One use from another block or one taken address anywhere in the routine is enough, even
    // outside the loop, because the address may still be held when the loop runs.
    if (use->CurrentBlock() != currentRoutine || Any(use->UsageMode() & ast::UsageMode::Address)) safe = false;
  });
  cursorSafeDeclarations.emplace(declaration, safe);
  return safe;
}

// Picks the strings that get a cursor in two stages: first the candidates read on every pass, then
// a filter that drops those whose storage the body might replace. The returned list is what
// planting, advancing and releasing work on, in that order. An empty list means the loop is
// generated without cursors.
std::vector<generator::forIndexCursorBase> generator::collectForIndexCursorBases(ast::ForStatement* statement,
                                                                                const ast::Declaration* control) {
  std::vector<forIndexCursorBase> bases;
  if (!isForIndexCursorControlType(statement->ControlVariable()->DataType())) return bases;
  bool jumpsToNext = false;
  // The walk covers the whole subtree, so a next statement that belongs to an inner loop also
  // rules out cursors for this one.
  walkSubtree(statement->Statement(), [&](ast::Node* node) {
    if (node->Kind() == ast::NodeKind::NextStatement) jumpsToNext = true;
  });
  if (jumpsToNext) return bases;
  collectForIndexSpineReads(statement->Statement(), control, bases);
  if (bases.empty()) return bases;

  // What the body does that may give a string new storage while the loop runs.
  std::set<const ast::Declaration*> touched;
  bool pointerWrites = false;
  bool calls = false;
  bool nonLocalStringWrites = false;
  walkSubtree(statement->Statement(), [&](ast::Node* node) {
    if (auto* use = asIdentifierUse(node)) {
      // A taken address or a dereference counts like a write, since the string could then be
      // changed without a further use of its name.
      if (Any(use->UsageMode() & (ast::UsageMode::Write | ast::UsageMode::Address | ast::UsageMode::Dereference))) {
        touched.insert(use->Declaration());
      }
      if (isCall(use) && !isIntrinsicCall(use)) calls = true;
    } else if (auto* assignment = asAssignmentStatement(node)) {
      if (writesThroughPointer(assignment->Identifier())) pointerWrites = true;
      if (isPlainStringTarget(assignment->Identifier())) {
        const ast::IdentifierUse* written = ast::destinationVariableUse(assignment->Identifier());
        // A destination that cannot be traced to a variable is treated as non-local, as it may be
        // any string outside this activation.
        if (written == nullptr || !ast::IsCurrentActivationLocalUse(written)) nonLocalStringWrites = true;
      }
    }
  });
  std::vector<forIndexCursorBase> kept;
  for (forIndexCursorBase& base : bases) {
    const ast::Declaration* declaration = base.baseUse->Declaration();
    // Pointer writes rule out every base, because the target of the pointer is unknown, while a
    // touched declaration rules out only its own.
    if (touched.count(declaration) != 0 || pointerWrites || declaration->IsStringLentAcrossWrite()) continue;
    if (calls && !cursorBaseKeepsStorageAcrossCalls(base.baseUse)) continue;
    const auto* parameter = dynamic_cast<const ast::ParameterDeclaration*>(declaration);
    // A parameter passed by constant address may be another name for a non-local string. If a
    // routine receives the global g as s, assigning g in the loop replaces the storage that the
    // cursor into s relies on, though s itself is never written.
    if (nonLocalStringWrites && parameter != nullptr &&
        parameter->PassingMode() == ts::ParameterPassingMode::ByConstantAddress) {
      continue;
    }
    kept.push_back(std::move(base));
  }
  return kept;
}

// Finds where the string itself is stored, seen from the loop statement. The level count lets the
// place be reached when the declaration belongs to an outer block. A symbol that is neither
// variable nor parameter gives null, and the base then stays without a cursor.
const qi::Address* generator::forIndexCursorBaseAddress(ast::Statement* statement, ast::IdentifierUse* baseUse) {
  const qi::SymbolPtr& symbol = lookupAssignmentIdentifierSymbol(baseUse);
  const std::int64_t depth = levelsUpTo(statement, baseUse->Declaration());
  if (symbol->EntryKind() == qi::EntryKind::Variable) {
    return symbolPlace(symbol, false, depth, qi::MemoryModifier::Value);
  }
  if (symbol->EntryKind() == qi::EntryKind::Parameter) {
    const auto mode = symbol->Content()->Parameter->PassingMode;
    // For constant address passing the parameter's slot holds the address of the string, so the
    // place must be read with one more indirection than a value.
    const auto modifier =
        mode == ts::ParameterPassingMode::ByConstantAddress ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value;
    return symbolPlace(symbol, true, depth, modifier);
  }
  return nullptr;
}

// Emits the code that sets up the cursors, so it must be placed before the first pass and after
// the initial value is known. It fills in place and cursor in the caller's bases, which advancing
// relies on later.
void generator::plantForIndexCursors(ast::Block* block, ast::ForStatement* statement,
                                     std::vector<forIndexCursorBase>& bases, const qi::Address* initial) {
  const std::int64_t token = statement->Index();
  const TypeDescriptor* int64 = builtIn("int64");
  for (forIndexCursorBase& base : bases) {
    base.place = forIndexCursorBaseAddress(statement, base.baseUse);
    if (base.place == nullptr) continue;
    // The string's data pointer is the field at offset 0 and its length the field at offset 8.
    const qi::Address* data = heldDynamicArrayField(block, base.place, nullptr, 0, int64, token);
    const qi::Address* length = heldDynamicArrayField(block, base.place, nullptr, 8, int64, token);
    // The runtime clamps the first character index into the string, so a loop that starts
    // beyond its end gets a cursor at the end and its first read fails the bounds check.
    const qi::Address* offset =
        runtimeCallResult(block, runtimeId(RuntimeFunction::StringOffsetOfUtf8),
                          {data, length, castUnlessOfType(block, initial, int64, token)}, int64, token);
    // The offset must survive from one pass to the next, so it lives in a hidden variable of its
    // own and not in a temporary.
    base.cursor = forInHiddenVariable(block, int64);
    appendProjectedStoreInstruction(base.cursor, qi::MemoryModifier::Value, nullptr, offset, nullptr, token,
                                    qi::Operation::StoreVariable);
    // Keyed by the index node of each recorded read, so another read of the same string, such as
    // one under an if, has no entry and does not use the cursor.
    for (const ast::Expression* read : base.readIndexNodes) forCursorReads[read] = base.cursor;
  }
}

// Emits the step that belongs between two passes, after the reads of the body. Each step moves one
// character forward, so it fits only a control variable that rises by one. Characters differ in
// size: over "aéb" the cursor goes through the byte offsets 0, 1 and 3, since é takes two bytes in
// UTF-8.
void generator::advanceForIndexCursors(ast::Block* block, ast::ForStatement* statement,
                                       const std::vector<forIndexCursorBase>& bases) {
  const std::int64_t token = statement->Index();
  const TypeDescriptor* int64 = builtIn("int64");
  for (const forIndexCursorBase& base : bases) {
    // Planting skipped this base for lack of a place, so there is nothing to move.
    if (base.cursor == nullptr) continue;
    const qi::Address* data = heldDynamicArrayField(block, base.place, nullptr, 0, int64, token);
    const qi::Address* at = forInHiddenLoad(block, base.cursor, int64, token);
    const qi::Address* following =
        runtimeCallResult(block, runtimeId(RuntimeFunction::StringAdvanceUtf8), {data, at}, int64, token);
    appendProjectedStoreInstruction(base.cursor, qi::MemoryModifier::Value, nullptr, following, nullptr, token,
                                    qi::Operation::StoreVariable);
  }
}

// Removes the entries made while planting, once the loop's body has been generated. The keys are
// plain node pointers, so the map does not keep the nodes alive. Erasing a read that was never
// entered, as for a base without a cursor, does nothing.
void generator::releaseForIndexCursors(const std::vector<forIndexCursorBase>& bases) {
  for (const forIndexCursorBase& base : bases) {
    for (const ast::Expression* read : base.readIndexNodes) forCursorReads.erase(read);
  }
}

}  // namespace vorn::generator
