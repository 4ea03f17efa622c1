// Performance remarks: where a loop repeats work a different spelling would do once (indexing
// utf-8 text from its start, growing a string by concatenation, copying a wide aggregate, walking
// a text again through a rune position). They are only hints: they never stop a compilation and
// are given only when remarks are asked for.
#include "vorn/analyzer/performance_remarks.h"

#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/typesystem/storage.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::NodeKind;

namespace {

constexpr Failure kIndexedTextWalkInLoop = 5514;
constexpr Failure kStringGrowsInLoop = 5518;
constexpr Failure kWideAggregateCopyInLoop = 5519;
constexpr Failure kRegexFindInLoop = 5544;
constexpr Failure kRegexPartFromMatchPosition = 5545;

// Copies from this many bytes up are worth a remark.
constexpr std::int64_t kWideAggregateBytes = 4096;

// Accepts null and passes it on as null, so callers can hand over an operand without testing it
// first.
ast::IdentifierUse* asUse(ast::Node* node) {
  return node != nullptr && node->Kind() == NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(node) : nullptr;
}

ast::SelectionOperation* asFieldSelection(ast::Node* node) {
  if (node == nullptr || node->Kind() != NodeKind::SelectionOperation) return nullptr;
  auto* selection = static_cast<ast::SelectionOperation*>(node);
  return selection->Operator() == ast::SelectionOperator::Field ? selection : nullptr;
}

ast::ArithmeticOperation* asAddition(ast::Node* node) {
  if (node == nullptr || node->Kind() != NodeKind::ArithmeticOperation) return nullptr;
  auto* operation = static_cast<ast::ArithmeticOperation*>(node);
  return operation->Operator() == ast::ArithmeticOperator::Addition ? operation : nullptr;
}

// Follows one pointer level only and returns any other type unchanged, null included.
const TypeDescriptor* followPointer(const TypeDescriptor* type) {
  if (type == nullptr || !type->IsPointer()) return type;
  const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(type);
  return pointer != nullptr ? pointer->ValueType() : nullptr;
}

// A statement of the loop the visits have not reached yet has no types on its uses; a use of a
// declared name then takes its declaration's type.
const TypeDescriptor* operandType(ast::Expression* operand) {
  const TypeDescriptor* type = operand->DataType();
  if (!IsUnknown(type)) return type;
  ast::IdentifierUse* use = asUse(operand);
  return use != nullptr && use->Declaration() != nullptr ? use->Declaration()->DataType() : type;
}

}  // namespace

// Walks field selections inward to the variable that holds the storage: a.b.c gives the use of a.
// An index step ends the walk without a root, so a[i].b gives null.
ast::IdentifierUse* placeRoot(ast::Expression* expression) {
  ast::Node* at = expression;
  while (ast::SelectionOperation* field = asFieldSelection(at)) {
    ast::Expression* operand = field->Operand();
    if (operand == nullptr) return nullptr;
    // A field of a selection not typed yet is taken as a field of storage, so that a write the
    // visits have not reached still counts as a change of its root.
    const TypeDescriptor* type = operandType(operand);
    // A field reached through a pointer lies in the storage pointed to, so writing it does not
    // change the pointer variable.
    if (!IsUnknown(type) && type->IsPointer()) return nullptr;
    at = operand;
  }
  ast::IdentifierUse* use = asUse(at);
  return use != nullptr && use->Declaration() != nullptr ? use : nullptr;
}

// Compares declarations and not names, so two variables of the same name in different scopes stay
// apart.
bool usesDeclaration(const ast::IdentifierUse* use, const ast::Declaration* declaration) {
  return use != nullptr && use->Declaration() != nullptr && use->Declaration() == declaration;
}

bool placeRootsIn(ast::Expression* expression, const ast::Declaration* declaration) {
  return usesDeclaration(placeRoot(expression), declaration);
}

// Three things count as a change: being the control variable of this loop, being the root of an
// assignment's target, and having an address taken inside the loop. With no loop there is no
// change.
bool loopChangesDeclaration(ast::Node* loop, const ast::Declaration* declaration) {
  if (loop == nullptr) return false;
  // A control variable is changed by the loop statement itself, without an assignment node the
  // walk below could find.
  if (loop->Kind() == NodeKind::ForStatement &&
      usesDeclaration(static_cast<ast::ForStatement*>(loop)->ControlVariable(), declaration)) {
    return true;
  }
  if (loop->Kind() == NodeKind::ForInStatement &&
      usesDeclaration(static_cast<ast::ForInStatement*>(loop)->ControlVariable(), declaration)) {
    return true;
  }
  bool changes = false;
  walkSubtree(loop, [&](ast::Node* node) {
    if (changes) return false;
    if (node->Kind() == NodeKind::AssignmentStatement) {
      // A write to a part counts for the whole: s.x := 1 changes s.
      changes = placeRootsIn(static_cast<ast::AssignmentStatement*>(node)->Identifier(), declaration);
    } else if (node->Kind() == NodeKind::MemoryOperation) {
      auto* memory = static_cast<ast::MemoryOperation*>(node);
      // Once its address is taken, the variable may be written through the pointer, and such a
      // write would not show s as its target.
      changes = memory->Operator() == ast::MemoryOperator::AddressOf && placeRootsIn(memory->Operand(), declaration);
    }
    return !changes;
  });
  return changes;
}

// Each declared name in the expression is looked up in the loop. In a loop over i, the index i + 1
// reads a changed value, while the index 3 does not.
bool expressionReadsChangedValue(ast::Expression* expression, ast::Node* loop) {
  bool reads = false;
  walkSubtree(expression, [&](ast::Node* node) {
    if (reads) return false;
    ast::IdentifierUse* use = asUse(node);
    if (use != nullptr && use->Declaration() != nullptr) reads = loopChangesDeclaration(loop, use->Declaration());
    return !reads;
  });
  return reads;
}

// The text must stay the same while at least one index moves. In a loop over i that leaves s
// alone, s[i] qualifies; s[3] does not, nor does s[i] once the loop assigns s.
bool indexedWalkRepeatsOverText(ast::SelectionOperation* selection, ast::Node* loop) {
  ast::IdentifierUse* root = placeRoot(selection->Operand());
  if (root == nullptr || loopChangesDeclaration(loop, root->Declaration())) return false;
  // The kind is checked before the cast below, since only an index payload has indices.
  if (selection->Payload() == nullptr || selection->Payload()->Kind() != NodeKind::IndexPayload) return false;
  for (ast::Expression* index : static_cast<ast::IndexPayload*>(selection->Payload())->Indices()) {
    if (index != nullptr && expressionReadsChangedValue(index, loop)) return true;
  }
  return false;
}

// Only the terms joined by additions are compared. In s + f(t) the terms are s and f; the
// arguments of a call are not searched, so f(s) alone does not count as reading s.
bool concatenationReadsTarget(ast::Expression* expression, const ast::Declaration* declaration) {
  // A long chain of '+' is as deep as it is long, so its terms are walked from a list.
  std::vector<ast::Expression*> pending{expression};
  while (!pending.empty()) {
    ast::Expression* at = pending.back();
    pending.pop_back();
    if (ast::IdentifierUse* use = asUse(at)) {
      if (use->Declaration() != nullptr && use->Declaration() == declaration) return true;
    } else if (ast::ArithmeticOperation* addition = asAddition(at)) {
      // The left side is pushed last and comes off first. For s + a + b the walk reaches s before
      // it looks at a or b.
      pending.push_back(addition->Right());
      pending.push_back(addition->Left());
    }
  }
  return false;
}

// Recognises s := s + x inside a loop, where s is a plain name of the built-in string type. The
// target may stand anywhere in the chain, as in s := x + s.
bool stringGrowsByConcatenation(ast::AssignmentStatement* assignment) {
  ast::IdentifierUse* target = asUse(assignment->Identifier());
  if (target == nullptr || target->Declaration() == nullptr) return false;
  const TypeDescriptor* type = target->DataType();
  if (IsUnknown(type) || !type->IsBuiltInString()) return false;
  // Needed because concatenationReadsTarget is also true for a lone name: s := s reads its target
  // but grows nothing.
  if (asAddition(assignment->Expression()) == nullptr) return false;
  if (!concatenationReadsTarget(assignment->Expression(), target->Declaration())) return false;
  return ast::EnclosingLoop(assignment) != nullptr;
}

// Both sides must be plain names. A plain aggregate of 4096 bytes qualifies, one of 4095 does not.
// A copy outside a loop is returned too, with InsideLoop false, and the caller decides what to do
// with it.
std::optional<wideAggregateCopy> wideAggregateAssignment(ast::AssignmentStatement* assignment) {
  ast::IdentifierUse* target = asUse(assignment->Identifier());
  ast::IdentifierUse* source = asUse(assignment->Expression());
  // A use with arguments is a call, not a copy from a named variable.
  if (target == nullptr || source == nullptr || !source->Arguments().empty()) return std::nullopt;
  const TypeDescriptor* type = target->DataType();
  if (IsUnknown(type) || !ts::IsAggregateType(type) || !type->HasCapability(ts::DataTypeCapability::Plain) ||
      type->Kind() == ts::DataTypeKind::ConformantArray || type->Size() < kWideAggregateBytes) {
    return std::nullopt;
  }
  return wideAggregateCopy{type, ast::EnclosingLoop(assignment) != nullptr};
}

// The first string is for display and carries quotes, the second is the bare name. An operand s
// gives 's' and s; an operand that is not a name falls back to general wording.
std::pair<std::string, std::string> indexedOperandDisplay(ast::SelectionOperation* selection) {
  if (ast::IdentifierUse* use = asUse(selection->Operand())) {
    return {"'" + use->IdentifierName() + "'", use->IdentifierName()};
  }
  return {"the string", "s"};
}

// Matches a call against the imports of the root block, so a routine of the same name that was not
// imported from this namespace does not count.
bool callsLibraryFunction(ast::IdentifierUse* use, ast::Block* root, const std::string& space,
                          const std::string& name) {
  if (use == nullptr || use->Declaration() == nullptr || root == nullptr) return false;
  const auto routine = ast::IdentifierKind::Signature | ast::IdentifierKind::Function | ast::IdentifierKind::Procedure;
  // The name must be used as a routine; a variable that happens to share it is turned away.
  if ((use->IdentifierKind() & routine) == ast::IdentifierKind::None) return false;
  const std::string& called = use->IdentifierName();
  for (ast::Declaration* declaration : root->DeclarationScope()->Declarations()) {
    if (declaration == nullptr || declaration->Kind() != NodeKind::ImportDeclaration) continue;
    auto* import = static_cast<ast::ImportDeclaration*>(declaration);
    if (import->Namespace() != space) continue;
    const std::string imported = import->IdentifierName();
    // An alias replaces the imported name: with Find imported as F, a call of F matches and a call
    // of Find does not match through this import. A star import matches the library name itself.
    if (imported == name && (import->Alias().empty() ? imported : import->Alias()) == called) return true;
    if (imported == "*" && called == name) return true;
  }
  return false;
}

// Recognises the record by its shape and not by its type name: a structure of exactly three fields
// called Found, Start and Length, in any order.
bool isMatchRecord(const TypeDescriptor* type) {
  const auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(type);
  if (structure == nullptr || !type->IsStructure()) return false;
  const auto fields = structure->Fields();
  if (fields.size() != 3) return false;
  for (const char* wanted : {"Found", "Start", "Length"}) {
    bool present = false;
    for (const ts::StructureField* field : fields) present = present || (field != nullptr && field->FieldName() == wanted);
    if (!present) return false;
  }
  return true;
}

// True for m.Start and for r.m.Start when the part before Start has the shape of a match record.
// That part's type is the base's for a single field, otherwise the type of the field before the
// last.
bool selectsMatchStart(ast::Expression* expression) {
  if (asFieldSelection(expression) == nullptr) return false;
  auto [base, fields, ok] = ast::FlattenFieldSelectionAccessPath(expression);
  if (!ok || base == nullptr || fields.empty() || fields.back() == nullptr || fields.back()->FieldName() != "Start") {
    return false;
  }
  const TypeDescriptor* holder = nullptr;
  if (fields.size() == 1) {
    holder = base->DataType();
  } else if (const ts::StructureField* outer = fields[fields.size() - 2]; outer != nullptr) {
    holder = outer->DataType();
  }
  // A pointer to a match record counts like the record itself.
  return isMatchRecord(followPointer(holder));
}

// Without a global registry the encoding is unknown and the answer is false, which keeps the
// remarks that depend on it silent.
bool staticAnalysis::stringsAreUtf8() const {
  return globalRegistry != nullptr &&
         globalRegistry->TargetPlatform().StringEncoding == ostel::platform::StringEncoding::Utf8;
}

// Given only when the Debug bit is set in the optimization and strings are utf-8. The cheap tests
// come first, because indexedWalkRepeatsOverText walks the loop's whole subtree, possibly once for
// each name in an index.
void staticAnalysis::remarkIndexedTextWalk(ast::SelectionOperation* selection, const TypeDescriptor* type) {
  if (!remarks || IsUnknown(type) || !type->IsBuiltInString()) return;
  if (!Any(optimization & ostel::platform::Optimization::Debug) || !stringsAreUtf8()) return;
  ast::Node* loop = ast::EnclosingLoop(selection);
  if (loop == nullptr || !indexedWalkRepeatsOverText(selection, loop)) return;
  auto [display, name] = indexedOperandDisplay(selection);
  appendRemark(kIndexedTextWalkInLoop, selection->Index(), {display, name});
}

void staticAnalysis::remarkAssignmentInLoop(ast::AssignmentStatement* statement) {
  if (!remarks) return;
  ast::IdentifierUse* target = asUse(statement->Identifier());
  if (target == nullptr) return;
  if (stringGrowsByConcatenation(statement)) {
    appendRemark(kStringGrowsInLoop, statement->Index(), {target->IdentifierName()});
  }
  // Copies outside a loop are dropped here, whatever their size.
  if (auto copy = wideAggregateAssignment(statement); copy && copy->InsideLoop) {
    appendRemark(kWideAggregateCopyInLoop, statement->Index(), {target->IdentifierName(), copy->Type->Size(), copy->Type});
  }
}

// The arguments play no part: any call of this function inside a loop gets the remark.
void staticAnalysis::remarkRegexFindInLoop(ast::IdentifierUse* use) {
  if (!remarks || !stringsAreUtf8()) return;
  if (!callsLibraryFunction(use, abstractSyntax, "regex", "Find") || ast::EnclosingLoop(use) == nullptr) return;
  appendRemark(kRegexFindInLoop, use->Index());
}

void staticAnalysis::remarkRegexPartFromMatchPosition(ast::IdentifierUse* use) {
  if (!remarks || !stringsAreUtf8()) return;
  if (!callsLibraryFunction(use, abstractSyntax, "std", "Part") || ast::EnclosingLoop(use) == nullptr) return;
  const auto& arguments = use->Arguments();
  // The size is tested before the second argument is read. A call such as Part(s, m.Start, n)
  // inside a loop gets the remark; one whose second argument is a plain variable does not, even if
  // it was set from m.Start.
  if (arguments.size() < 2 || !selectsMatchStart(arguments[1])) return;
  appendRemark(kRegexPartFromMatchPosition, use->Index());
}

}  // namespace vorn::analyzer
