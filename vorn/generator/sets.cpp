// Set constructors: a cleared set temporary whose bits each element sets, and membership in a
// constructor written in place, which compares the element with each member instead of building
// the set.
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {

using ostel::typesystem::TypeDescriptor;

namespace {

// The rule for a usable target, checked both when one is pushed and when it is read back: a
// temporary whose resolved type is a set or bitset. The null tests come first because the later
// ones dereference.
bool isSetTarget(const qi::Address* address) {
  return address != nullptr && address->Variant == qi::Variant::Temporary && address->DataType != nullptr &&
         !address->DataType->IsUnknown() && (address->DataType->IsSet() || address->DataType->IsBitset());
}

// Runs on targets that isSetTarget has just refused, so a null address or null type must still
// give text for the error message.
std::string typeText(const qi::Address* address) {
  return address != nullptr && address->DataType != nullptr ? address->DataType->String()
                                                            : ostel::typesystem::UnknownType()->String();
}

}  // namespace

// The check precedes the push, so a refused target leaves the stack as it was.
void generator::pushSetConstructorTarget(const qi::Address* target) {
  if (!isSetTarget(target)) RaiseInternalError(kSetConstructorType, typeText(target));
  setConstructorStack.push_back(target);
}

void generator::popSetConstructorTarget() {
  if (setConstructorStack.empty()) RaiseInternalError(kSetConstructorContext);
  setConstructorStack.pop_back();
}

// An element visited outside any constructor finds the stack empty and raises here, before back()
// is called on an empty container.
const qi::Address* generator::currentSetConstructorTarget() const {
  if (setConstructorStack.empty()) RaiseInternalError(kSetConstructorContext);
  const qi::Address* top = setConstructorStack.back();
  if (!isSetTarget(top)) RaiseInternalError(kSetConstructorType, typeText(top));
  return top;
}

void generator::VisitSetConstructorExpression(ast::SetConstructorExpression* node) {
  ast::Block* block = blockOf(node);
  const TypeDescriptor* type = node->DataType();
  // Until the analyzer types every constructor, one it left untyped stops rather than ends as an
  // internal error.
  if (type == nullptr || type->IsUnknown()) stop(node, "set constructors without a resolved type");
  if (!(type->IsSet() || type->IsBitset())) {
    RaiseInternalError(kSetConstructorType, ostel::typesystem::OrUnknown(type)->String());
  }
  const qi::Address* set = newTemporary(block, type);
  // Clearing comes before any element, since the elements only add bits. For `[]` this is the
  // whole lowering. The set is the Result here but Arg1 of the element instructions.
  appendPushed(block, qi::Operation::BitClearAll, nullptr, nullptr, set, {}, node->Index());
  pushSetConstructorTarget(set);
  // The target is dropped however the elements end, so an enclosing constructor finds its own.
  struct popOnExit {
    generator& g;
    ~popOnExit() { g.popSetConstructorTarget(); }
  } pop{*this};
  for (ast::SetConstructorElement* element : node->Elements()) {
    if (element != nullptr) element->Accept(*this);
  }
}

// A nested constructor in the value pushes and pops its own target, so this element still writes
// to the one read first.
void generator::VisitSetValueElement(ast::SetValueElement* node) {
  const qi::Address* target = currentSetConstructorTarget();
  node->ValueExpression()->Accept(*this);
  const qi::Address* value = loadExpressionResult();
  intermediateCode->AppendInstruction(qi::Operation::BitSetOne, target, value, nullptr, node->Index());
}

void generator::VisitSetRangeElement(ast::SetRangeElement* node) {
  const qi::Address* target = currentSetConstructorTarget();
  node->LowerBoundExpression()->Accept(*this);
  node->UpperBoundExpression()->Accept(*this);
  // Results come back last in, first out: the upper bound was visited last and is taken first.
  // Swapping these two loads would turn 3..5 into 5..3.
  const qi::Address* upper = loadExpressionResult();
  const qi::Address* lower = loadExpressionResult();
  qi::Instruction* range =
      qi::NewInstruction(arena, qi::Operation::BitSetRange, target, lower, upper, node->Index());
  // Built separately from the append so that its two fresh labels are attached before it joins the
  // stream.
  range->InternalLabels = freshLabels(blockOf(node), 2);
  intermediateCode->AppendExistingInstruction(range);
}

// Folds the members' tests with Or, left to right and without short-circuiting: `d in [4, 6..8]`
// becomes (d = 4) or (d >= 6 and d <= 8). A single member's test is the answer itself, with no Or.
// No set target is pushed, because no set is built.
void generator::lowerDirectSetConstructorMembership(ast::Block* block, const qi::Address* element,
                                                    ast::SetConstructorExpression* constructor,
                                                    std::int64_t tokenIndex) {
  const TypeDescriptor* boolean = builtIn("bool");
  const qi::Address* answer = nullptr;
  for (ast::SetConstructorElement* member : constructor->Elements()) {
    if (member == nullptr) continue;
    const qi::Address* test = lowerDirectSetConstructorMembershipElement(block, element, member);
    if (answer == nullptr) {
      answer = test;
      continue;
    }
    answer = heldInstruction(block, qi::Operation::Or, answer, test, newTemporary(block, boolean), {}, member->Index());
  }
  if (answer != nullptr) {
    restoreExpressionResult(answer);
    return;
  }
  // With no members nothing can match, so the answer is a literal false.
  const qi::Address* label = labelLiteral(block->UniqueName(U'l'));
  appendPushed(block, qi::Operation::CopyLiteral, boolLiteral(false), label, newTemporary(block, boolean), {},
               tokenIndex);
}

// Each value is taken off as soon as it is visited, so the low bound is consumed before the high
// one is lowered. Both bounds are inclusive: 8 passes 6..8 as 8 >= 6 and 8 <= 8. A reversed range
// such as 8..6 matches nothing.
const qi::Address* generator::lowerDirectSetConstructorMembershipElement(ast::Block* block, const qi::Address* element,
                                                                         ast::SetConstructorElement* member) {
  const TypeDescriptor* boolean = builtIn("bool");
  auto value = [&](ast::Expression* expression) {
    expression->Accept(*this);
    return loadExpressionResult();
  };
  if (auto* single = dynamic_cast<ast::SetValueElement*>(member)) {
    const qi::Address* v = value(single->ValueExpression());
    return heldInstruction(block, qi::Operation::Equal, element, v, newTemporary(block, boolean), {}, member->Index());
  }
  if (auto* range = dynamic_cast<ast::SetRangeElement*>(member)) {
    const qi::Address* low = value(range->LowerBoundExpression());
    const qi::Address* above =
        heldInstruction(block, qi::Operation::GreaterEqual, element, low, newTemporary(block, boolean), {},
                        range->LowerBoundExpression()->Index());
    const qi::Address* high = value(range->UpperBoundExpression());
    const qi::Address* below =
        heldInstruction(block, qi::Operation::LessEqual, element, high, newTemporary(block, boolean), {},
                        range->UpperBoundExpression()->Index());
    return heldInstruction(block, qi::Operation::And, above, below, newTemporary(block, boolean), {}, member->Index());
  }
  RaiseInternalError(kUnsupportedNode, ast::String(member->Kind()));
}

}  // namespace vorn::generator
