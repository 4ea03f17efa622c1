// Logical, shift and memory operations. Integers take and, or, xor and the shifts, booleans and,
// or and xor, bitsets and, or and xor but no shift. A constant shift count must name a bit
// position of the shifted type; a count only known at run time is left to run time. Only
// parameters and variables have addresses, reached directly or through selections, and never a
// bit, a bit slice or a bitrecord field; protected declarations keep their address to themselves.
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/tree_passes.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ts::DataTypeKind;

namespace {

// Operands whose types still differ after adoption draw kLogicalIncompatibleTypes; operands that
// agree on a type lacking the needed capability draw kLogicalRequirementMissing.
constexpr Failure kLogicalIncompatibleTypes = 5117;
constexpr Failure kLogicalRequirementMissing = 5118;
constexpr Failure kMemoryRequirementMissing = 5119;
constexpr Failure kMemoryOperandNotPlace = 5120;
constexpr Failure kMemoryOperandNotVariable = 5121;
constexpr Failure kSystemParameterAddress = 5132;
constexpr Failure kSystemVariableAddress = 5133;
constexpr Failure kConstantParameterAddress = 5134;
constexpr Failure kControlVariableAddress = 5135;
constexpr Failure kProtectedDeclarationAddress = 5152;
constexpr Failure kShiftCountOutside = 5234;
constexpr Failure kBitsetBitAddress = 5245;
constexpr Failure kBitsetShift = 5249;
constexpr Failure kBitsetSliceAddress = 5256;
constexpr Failure kBitrecordFieldAddress = 5273;
constexpr Failure kAbsoluteVariableAddress = 5290;
constexpr Failure kWideIntegerShiftCount = 5367;

// Two null descriptors count as the same type, a null on one side alone does not; otherwise
// structural equality decides, so separately built descriptors of one type still match.
bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a == b || (a != nullptr && a->Equal(b)); }
bool IsComptime(const TypeDescriptor* type) { return type->Kind() == DataTypeKind::ComptimeInteger; }
bool IsShift(ast::LogicalOperator op) { return op == ast::LogicalOperator::Shl || op == ast::LogicalOperator::Shr; }
// One shared bit is enough: a mask of several bits does not have to be present in full, and a zero
// mask yields false.
template <class E>
bool Has(E value, E bit) {
  return (value & bit) != static_cast<E>(0);
}

// The cast rests on the kind test, so callers can pass any expression, null included, and test the
// result.
ast::SelectionOperation* AsSelection(ast::Expression* expression) {
  return expression != nullptr && expression->Kind() == ast::NodeKind::SelectionOperation
             ? static_cast<ast::SelectionOperation*>(expression)
             : nullptr;
}

// The fallback serves messages about a selection whose chain ends in something other than an
// identifier.
std::string BaseNameOr(ast::Expression* expression, const std::string& fallback) {
  ast::IdentifierUse* base = extractBaseIdentifierUse(expression);
  return base != nullptr ? base->IdentifierName() : fallback;
}

}  // namespace

// Yields the identifier at the bottom of a chain: for r.items[2] it steps from the index to the
// field and then to r. A null link or any other node kind on the way gives nullptr, which callers
// must expect.
ast::IdentifierUse* extractBaseIdentifierUse(ast::Expression* expression) {
  // Selections and memory operations nest one operand deep each, so a loop reaches the base.
  while (expression != nullptr) {
    switch (expression->Kind()) {
      case ast::NodeKind::IdentifierUse: return static_cast<ast::IdentifierUse*>(expression);
      case ast::NodeKind::SelectionOperation: expression = static_cast<ast::SelectionOperation*>(expression)->Operand(); break;
      // Walking through a memory operation means that a selection made through a pointer reports
      // the pointer's own identifier as its base.
      case ast::NodeKind::MemoryOperation: expression = static_cast<ast::MemoryOperation*>(expression)->Operand(); break;
      default: return nullptr;
    }
  }
  return nullptr;
}

// A generic type answers from the capabilities it carries itself, any other type from the table
// for its kind. Every bit of the requirement has to be present, so a partial match fails.
bool operandMeetsMemoryRequirements(const TypeDescriptor* type, ts::DataTypeCapability requirement) {
  if (type->IsGeneric()) return type->HasAllCapabilities(requirement);
  return (ts::Capabilities(type->Kind()) & requirement) == requirement;
}

// Tells VisitMemoryOperation which system variables may still have their address taken: a return
// variable whose type carries heap storage, and only for AddressOf. Any other memory operator on
// it stays refused.
bool resultVariableGrowthOperand(ast::MemoryOperation* operation, ast::VariableDeclaration* variable) {
  if (operation->Operator() != ast::MemoryOperator::AddressOf) return false;
  if (!Has(variable->VariableKind(), ast::VariableKind::Return)) return false;
  return ts::CarriesHeapStorage(variable->Symbol() ? variable->Symbol()->DataType() : nullptr);
}

// Accepts counts from 0 to width - 1: with a width of 32, 31 passes while 32 and -1 are reported.
// The message carries width - 1 as the highest usable count. A count that is not constant, or that
// the evaluator cannot resolve, passes without a report.
void staticAnalysis::checkConstantShiftCount(ast::Expression* count, const TypeDescriptor* shifted, std::int64_t width,
                                             std::int64_t at) {
  if (count == nullptr || !count->IsConstant()) return;
  auto [n, found] = tryEvaluateConstantOrdinalExpressionInContext(count);
  if (found && (n < 0 || n >= width)) appendError(kShiftCountOutside, at, {n, width - 1, shifted});
}

void staticAnalysis::VisitLogicalOperation(ast::LogicalOperation* node) {
  // The left side is typed first, because a bitset found there gives the right side its context
  // before that side is visited.
  visit(node->Left());
  if (node->Left() != nullptr && node->Right() != nullptr) {
    if (const TypeDescriptor* left = node->Left()->DataType(); !IsUnknown(left) && left->IsBitset()) {
      imposeBitsetContext(node->Right(), static_cast<const ts::BitsetTypeDescriptor*>(left));
    }
  }
  visit(node->Right());
  // With one operand missing, the other has still been visited, so faults inside it are reported
  // even though the operation itself is not judged.
  if (node->Left() == nullptr || node->Right() == nullptr) return;
  // The context step may retype the left side only, so the right one is typed once.
  const TypeDescriptor* right = node->Right()->DataType();
  passBitsetOperandContext(node->Left(), right);
  const auto op = node->Operator();
  // Read only after the context step, since a type fetched earlier could be stale.
  const TypeDescriptor* left = node->Left()->DataType();
  if (IsUnknown(left) || IsUnknown(right)) return;

  // Settled ahead of the integer paths, so a bitset draws this one code whatever its count looks
  // like.
  if (IsShift(op) && left->IsBitset()) {
    appendError(kBitsetShift, node->Index(), {ast::String(op), left});
    return;
  }
  // The count keeps a type of its own: this branch returns before the test for equal operand
  // types. Its width comes from the wide integer descriptor, not from the storage size.
  if (IsShift(op) && left->IsWideInteger()) {
    if (!right->IsIntegral() || right->IsWideInteger()) {
      appendError(kWideIntegerShiftCount, node->Index(), {ast::String(op), left, right});
      return;
    }
    checkConstantShiftCount(node->Right(), left, static_cast<const ts::WideIntegerTypeDescriptor*>(left)->Width(),
                            node->Index());
    return;
  }
  // A machine integer's count is judged by its exact value, whatever integer type spells it.
  if (IsShift(op) && !IsComptime(left) && !IsComptime(right) && left->IsIntegral() &&
      (right->IsIntegral() || right->IsWideInteger())) {
    checkConstantShiftCount(node->Right(), left, 8 * left->Size(), node->Index());
    return;
  }
  // A true result ends the visit, so what follows sees only operands that step did not settle.
  if (settleComptimeOperands(node, node->Left(), left, node->Right(), right)) return;

  // The adoption steps work on the local left and right, which the checks below compare; the
  // nodes' own types may still differ afterwards.
  adoptConstantIntegralOperand(node->Left(), left, node->Right(), right);
  // Pattern literals are not adopted by the logical operators.
  adoptOperandLiteral(node->Left(), left, node->Right(), right, false);
  if (!Same(left, right)) {
    appendError(kLogicalIncompatibleTypes, node->Index(), {ast::String(op), left, right});
    return;
  }
  // A constant operand that took the other one's type took it for this check only: until the
  // coercion pass makes that explicit the operation has no type, and every check above it (an
  // operand of another operation, an assignment) would pass it by as a fault already reported.
  // So its operands are coerced now, by the rule that pass applies.
  if (arena != nullptr && !Same(node->Left()->DataType(), node->Right()->DataType())) {
    typeCoercion(abstractSyntax, tokenHandler, arena).VisitLogicalOperation(node);
  }
  // From here both operands share one type, so testing left covers both.
  if (left->IsIntegral()) return;
  if (left->IsBitset() && !IsShift(op)) return;
  // Xor accepts the Logical capability by itself, even where the node's requirements are not met
  // in full.
  if (op == ast::LogicalOperator::Xor && left->HasAllCapabilities(ts::DataTypeCapability::Logical)) return;
  if (left->HasAllCapabilities(node->Requirements())) return;
  appendError(kLogicalRequirementMissing, node->Index(), {left, ast::String(op), ts::String(node->Requirements())});
}

// There is no second operand to reconcile, so the operand's own type decides: integers and bitsets
// pass outright, other types need every capability the node requires.
void staticAnalysis::VisitUnaryLogicalOperation(ast::UnaryLogicalOperation* node) {
  visit(node->Operand());
  if (node->Operand() == nullptr) return;
  const TypeDescriptor* type = node->Operand()->DataType();
  if (IsUnknown(type) || type->IsIntegral() || type->IsBitset() || type->HasAllCapabilities(node->Requirements())) {
    return;
  }
  appendError(kLogicalRequirementMissing, node->Index(),
              {type, ast::String(node->Operator()), ts::String(node->Requirements())});
}

// The checks run from the shape of the operand to its base declaration and last to its type. Shape
// faults return at once, while the declaration checks further down do not, so one operand can draw
// several codes.
void staticAnalysis::VisitMemoryOperation(ast::MemoryOperation* node) {
  visit(node->Operand());
  ast::Expression* operand = node->Operand();
  if (operand == nullptr) return;
  const TypeDescriptor* type = operand->DataType();
  if (IsUnknown(type)) return;
  const auto op = node->Operator();
  const std::string name = ast::String(op);
  // Only the outermost node is tested here: a memory operation used directly as the operand is
  // refused, although one below a selection is walked through later.
  if (operand->Kind() != ast::NodeKind::IdentifierUse && operand->Kind() != ast::NodeKind::SelectionOperation) {
    appendError(kMemoryOperandNotPlace, node->Index(), {name, ast::String(operand->Kind())});
    return;
  }
  if (op == ast::MemoryOperator::AddressOf) {
    if (auto* selection = AsSelection(operand)) {
      const TypeDescriptor* selected = selection->Operand() != nullptr ? selection->Operand()->DataType() : nullptr;
      const bool fromBitset = selected != nullptr && selected->IsBitset();
      const bool fromBitrecord = selected != nullptr && selected->IsBitrecord();
      if (selection->Operator() == ast::SelectionOperator::Index && fromBitset) {
        appendError(kBitsetBitAddress, node->Index(), {BaseNameOr(selection, "bitset")});
        return;
      }
      if (selection->Operator() == ast::SelectionOperator::Field && selection->Payload() != nullptr &&
          selection->Payload()->Kind() == ast::NodeKind::FieldPayload) {
        auto* field = static_cast<ast::FieldPayload*>(selection->Payload());
        // Either sign is enough: a payload that resolved to a bitrecord leaf, or a selection made
        // directly on a bitrecord.
        if (field->BitrecordLeaf() != nullptr || fromBitrecord) {
          appendError(kBitrecordFieldAddress, node->Index(), {field->FieldName()});
          return;
        }
      }
      if (selection->Operator() == ast::SelectionOperator::Slice) {
        appendError(kBitsetSliceAddress, node->Index(), {BaseNameOr(selection, "bitset")});
        return;
      }
    }
  }
  ast::IdentifierUse* base = extractBaseIdentifierUse(operand);
  // A selection passes the shape test above yet may rest on something that is no identifier, and
  // then there is no declaration to judge.
  if (base == nullptr) {
    appendError(kMemoryOperandNotPlace, node->Index(), {name, ast::String(operand->Kind())});
    return;
  }
  using Kind = ast::IdentifierKind;
  if (!Has(base->IdentifierKind(), Kind::Parameter) && !Has(base->IdentifierKind(), Kind::Variable)) {
    appendError(kMemoryOperandNotVariable, node->Index(), {name, ast::String(base->IdentifierKind())});
    return;
  }
  ast::Declaration* declaration = base->Declaration();
  if (declaration == nullptr) return;

  if (op == ast::MemoryOperator::AddressOf) {
    // The policy is looked up only when protection may apply and taking the address has an effect
    // on a declaration.
    if (auto effect = protectionMayApply(operand) ? addressTakeDeclarationEffect(operand) : std::nullopt) {
      if (auto policy = declarationEffectViolatesProtection(effect->Kind, effect->Access, node)) {
        if (auto* parameter = constantParameterFromProtectionPolicy(*policy)) {
          // A constant parameter's address is tolerated where it goes straight to a read-only
          // pointer parameter; the other protected declarations have no such exception.
          if (!addressTakeFeedsReadOnlyPointerParameter(node)) {
            appendError(kConstantParameterAddress, node->Index(),
                        {parameter->IdentifierName(), ts::String(parameter->PassingMode())});
          }
        } else if (auto* control = forControlVariableFromProtectionPolicy(*policy)) {
          appendError(kControlVariableAddress, node->Index(), {control->IdentifierName()});
        } else if (policy->Declaration != nullptr) {
          appendError(kProtectedDeclarationAddress, node->Index(), {policy->Declaration->IdentifierName()});
        }
      }
    }
  }
  if (base->IdentifierKind() == Kind::Parameter && declaration->Kind() == ast::NodeKind::ParameterDeclaration &&
      Has(static_cast<ast::ParameterDeclaration*>(declaration)->ParameterKind(), ast::ParameterKind::System)) {
    appendError(kSystemParameterAddress, node->Index(), {name, base->IdentifierName()});
  }
  if (base->IdentifierKind() == Kind::Variable && declaration->Kind() == ast::NodeKind::VariableDeclaration) {
    auto* variable = static_cast<ast::VariableDeclaration*>(declaration);
    // This applies to every memory operator, but the growth exemption can only succeed for
    // AddressOf.
    if (Has(variable->VariableKind(), ast::VariableKind::System) && !resultVariableGrowthOperand(node, variable)) {
      appendError(kSystemVariableAddress, node->Index(), {name, base->IdentifierName()});
    }
    if (op == ast::MemoryOperator::AddressOf && variable->Absolute() != nullptr) {
      appendError(kAbsoluteVariableAddress, node->Index(), {base->IdentifierName()});
    }
  }
  // In a template body a type over the type parameters is checked in each instance.
  if (inGenericTemplateBody(node) && ts::ContainsGenericParameter(type)) return;
  // The requirement concerns the operand's full type, so for a selection it is the selected part
  // that counts, not the base variable.
  if (!operandMeetsMemoryRequirements(type, node->Requirements())) {
    appendError(kMemoryRequirementMissing, node->Index(), {type, name, ts::String(node->Requirements())});
  }
}

}  // namespace vorn::analyzer
