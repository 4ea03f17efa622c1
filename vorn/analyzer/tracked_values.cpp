// Tracked values and the tape: which inner types a tracked spelling admits, the places through
// which a tracked member is reached, the operator rules for tracked operands, the placement of
// the tape window and what may stand inside it, and the argument and position rules of Backward
// and Gradient. The IR generator relies on what these rules guarantee: one window in the root
// activation, never left early and never run beside other tasks; tape reads only outside it;
// tracked places that can be read twice without side effects.
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/ast/queries.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::NodeKind;
using ts::DataTypeKind;

namespace {

constexpr Failure kTrackedModulo = 5463;
constexpr Failure kTrackedFloatFamily = 5464;
constexpr Failure kTapeWindowPlacement = 5465;
constexpr Failure kTapeWindowCrossed = 5466;
constexpr Failure kTapeWindowTasks = 5467;
constexpr Failure kTapeIntrinsicInSubprogram = 5468;
constexpr Failure kTapeIntrinsicInWindow = 5469;
constexpr Failure kTrackedTensorOperator = 5470;
constexpr Failure kTrackedTensorRecord = 5471;
constexpr Failure kBackwardFromTensor = 5472;
constexpr Failure kTrackedPlaceShape = 5524;

// Expects the inner type of a tracked operand: the callers below strip the tracked wrapper with
// trackedValueHalf first, or hold an inner type already.
bool IsTensor(const TypeDescriptor* type) { return ts::TensorClassOf(type) != ts::TensorClass::Plain; }

// A node without a current block, or whose block belongs to no function, counts as outside, so
// code of the root block gives false.
bool InFunctionBody(const ast::Node* node) {
  const ast::Block* block = node != nullptr ? node->CurrentBlock() : nullptr;
  return block != nullptr && block->Function() != nullptr;
}

// An index that reads the same value twice: a literal or a plain name.
bool PlainIndex(const ast::Expression* index) {
  if (index == nullptr) return false;
  if (index->Kind() == NodeKind::LiteralUse) return true;
  if (index->Kind() != NodeKind::IdentifierUse) return false;
  const auto kind = static_cast<const ast::IdentifierUse*>(index)->IdentifierKind();
  // The kind is a set of bits, and one shared bit is enough. `a[3]` and `a[i]` pass; `a[i + 1]`
  // fails above because it is an operation, and `a[f(x)]` fails here because a function's name has
  // none of these bits.
  const auto plain = ast::IdentifierKind::Constant | ast::IdentifierKind::Parameter | ast::IdentifierKind::Variable;
  return (kind & plain) != ast::IdentifierKind::None;
}

ast::ConsumptionKind ConsumptionOf(const ast::Node* node) {
  switch (node->Kind()) {
    case NodeKind::AssignmentStatement: return static_cast<const ast::AssignmentStatement*>(node)->Consumption();
    case NodeKind::CallStatement: return static_cast<const ast::CallStatement*>(node)->Consumption();
    case NodeKind::ForInStatement: return static_cast<const ast::ForInStatement*>(node)->Consumption();
    default: return ast::ConsumptionKind::ConsumptionNone;
  }
}

}  // namespace

// Gives an untracked type back unchanged, so a mixed pair needs no special case: tracked float64
// and plain float64 both come out as float64.
const TypeDescriptor* trackedValueHalf(const TypeDescriptor* type) {
  const TypeDescriptor* inner = ts::TrackedInnerOf(type);
  return inner != nullptr ? inner : type;
}

bool isPrimitiveFloat(const TypeDescriptor* type) {
  return type != nullptr && type->IsPrimitive() && type->IsFractional();
}

// Admits a primitive float, or a tensor whose elements are primitive floats. An integer is
// refused, and so is a tensor of integers.
bool trackedInnerAdmitted(const TypeDescriptor* type) {
  if (isPrimitiveFloat(type)) return true;
  return IsTensor(type) && isPrimitiveFloat(ts::TensorElementTypeOf(type));
}

// The climb starts at the parent, so a window asked about itself finds only another window around
// it. checkTapeWindow relies on this to detect nesting.
ast::CompoundStatement* enclosingTapeWindow(ast::Node* node) {
  for (ast::Node* parent = node != nullptr ? node->Parent() : nullptr;
       parent != nullptr && parent->Family() == ast::NodeCategory::Statement; parent = parent->Parent()) {
    if (parent->Kind() == NodeKind::CompoundStatement && static_cast<ast::CompoundStatement*>(parent)->IsTapeWindow()) {
      return static_cast<ast::CompoundStatement*>(parent);
    }
  }
  return nullptr;
}

// Judges only selections whose own type is tracked; the selection of an untracked or unknown type
// returns at once. At most one failure is reported per selection, however many steps break the
// rule.
void staticAnalysis::checkTrackedPlaceShape(ast::SelectionOperation* selection) {
  const TypeDescriptor* type = selection->DataType();
  if (IsUnknown(type) || type->Kind() != DataTypeKind::Tracked) return;
  auto [path, found] = ast::collectExpressionAccessPath(selection);
  // The base must be exactly a variable: this is an equality, not the bit test of PlainIndex, so
  // parameters and constants are refused as bases even though they may serve as indices.
  bool admitted = found && path.Base != nullptr && path.Base->Kind() == NodeKind::IdentifierUse &&
                  static_cast<ast::IdentifierUse*>(path.Base)->IdentifierKind() == ast::IdentifierKind::Variable;
  bool indexRun = false;
  bool fieldAfterIndex = false;
  // Fields may come before and after a single run of indices. `v.f[i][j].g` is admitted; in
  // `v[i].f[j]` the field sets fieldAfterIndex and the second index then clears admitted.
  for (const auto& step : path.Steps) {
    if (!admitted) break;
    if (step.Kind == ast::AccessPathStepKind::Field) {
      if (indexRun) fieldAfterIndex = true;
    } else if (step.Kind == ast::AccessPathStepKind::Index) {
      // A second run of indices would read a deeper shape the id pair cannot follow.
      if (fieldAfterIndex) admitted = false;
      indexRun = true;
      for (const ast::Expression* index : step.IndexExpressions) admitted = admitted && PlainIndex(index);
    } else {
      admitted = false;
    }
  }
  if (!admitted) appendError(kTrackedPlaceShape, selection->Index(), {type});
}

// Reports at most one failure and settles no result type: only the success flag of each type rule
// is read.
void staticAnalysis::checkTrackedArithmeticOperation(ast::ArithmeticOperation* operation, const TypeDescriptor* left,
                                                     const TypeDescriptor* right) {
  const auto op = operation->Operator();
  const std::string name = ast::String(op);
  const std::int64_t at = operation->Index();
  const TypeDescriptor* innerLeft = trackedValueHalf(left);
  const TypeDescriptor* innerRight = trackedValueHalf(right);
  auto* registry = globalRegistry->TypeRegistry();
  // One tensor operand is enough to take this branch. It stands before the modulo test, so modulo
  // on a tensor is reported as a tensor operator failure and kTrackedModulo stays for scalars.
  if (IsTensor(innerLeft) || IsTensor(innerRight)) {
    bool accepted = false;
    if (op == ast::ArithmeticOperator::Addition || op == ast::ArithmeticOperator::Subtraction) {
      const auto operationKind = op == ast::ArithmeticOperator::Addition ? ts::TensorOperation::Addition
                                                                         : ts::TensorOperation::Subtraction;
      // Addition and subtraction pass the operand types whole, tracked wrapper included, because
      // this rule is the one for tracked tensors.
      accepted = ts::TrackedTensorArithmeticResultType(registry->Arena(), operationKind, left, right, registry->Abi())
                     .second;
    } else if (op == ast::ArithmeticOperator::Multiplication) {
      // Multiplication is judged by the ordinary tensor rule on the inner types. Each side is
      // adopted against the other side's type, so the check treats left and right alike.
      const TypeDescriptor* scaledLeft = adoptTensorScalingConstant(operation->Left(), innerLeft, innerRight);
      const TypeDescriptor* scaledRight = adoptTensorScalingConstant(operation->Right(), innerRight, innerLeft);
      accepted = ts::TensorArithmeticResultType(registry->Arena(), ts::TensorOperation::Multiplication, scaledLeft,
                                                scaledRight)
                     .second;
    } else {
      appendError(kTrackedTensorOperator, at, {name, innerLeft, innerRight});
      return;
    }
    if (!accepted) appendError(kTrackedTensorRecord, at, {name, innerLeft, innerRight});
    return;
  }
  if (op == ast::ArithmeticOperator::Modulo) {
    appendError(kTrackedModulo, at, {left, right});
    return;
  }
  // Only scalars reach this point. The rule gets the full operand types, while the message names
  // the inner ones.
  if (!ts::TrackedArithmeticResultType(left, right).second) {
    appendError(kTrackedFloatFamily, at, {name, innerLeft, innerRight});
  }
}

// A misplaced window gets this one report and its body is not walked, so no further failures
// follow from the same mistake. A window nested in another is refused here, when it is visited
// itself.
void staticAnalysis::checkTapeWindow(ast::CompoundStatement* window) {
  if (InFunctionBody(window) || enclosingConcurrentBlock(window) != nullptr || enclosingTapeWindow(window) != nullptr) {
    appendError(kTapeWindowPlacement, window->Index());
    return;
  }
  checkTapeWindowBody(window, window);
}

void staticAnalysis::checkTapeWindowBody(ast::CompoundStatement* window, ast::Node* node) {
  // An explicit stack keeps the walk flat however deep the body nests; children are visited in
  // their order so the reports come in source order.
  std::vector<ast::Node*> pending;
  // Pushing in reverse leaves the first child on top: for children A, B, C the stack pops A, then
  // everything below A, before B. Absent children are dropped here, so the loop never meets a
  // null.
  auto pushChildren = [&pending](ast::Node* parent) {
    const auto& children = parent->Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (*it != nullptr) pending.push_back(*it);
    }
  };
  // The walk starts with the children and not with the node itself; otherwise the window would be
  // popped first and skipped by the nested window test below.
  pushChildren(node);
  while (!pending.empty()) {
    ast::Node* child = pending.back();
    pending.pop_back();
    // A reported 'leave', 'schedule' or concurrent block is not entered, so nothing inside it adds
    // a second report.
    if (child->Kind() == NodeKind::LeaveStatement) {
      appendError(kTapeWindowCrossed, child->Index(), {"a 'leave'"});
      continue;
    }
    if (child->Kind() == NodeKind::ScheduleStatement) {
      appendError(kTapeWindowTasks, child->Index(), {"a 'schedule' statement"});
      continue;
    }
    if (child->Kind() == NodeKind::CompoundStatement) {
      auto* compound = static_cast<ast::CompoundStatement*>(child);
      if (compound->IsConcurrent()) {
        appendError(kTapeWindowTasks, child->Index(), {"a concurrent block"});
        continue;
      }
      // A nested window is judged by its own visit.
      if (compound->IsTapeWindow()) continue;
    } else if (ConsumptionOf(child) == ast::ConsumptionKind::ConsumptionLeave) {
      appendError(kTapeWindowCrossed, window->Index(), {"an 'on fail leave'"});
    }
    // Statements that matched the failure consumption test also come here, so their contents are
    // still judged.
    pushChildren(child);
  }
}

// The function test comes first, so a call gets one report at most: inside a function body it is
// the subprogram failure, whatever else surrounds the call.
void staticAnalysis::checkTapeIntrinsicPosition(ast::IdentifierUse* call, const std::string& name) {
  if (InFunctionBody(call)) {
    appendError(kTapeIntrinsicInSubprogram, call->Index(), {name});
  } else if (enclosingTapeWindow(call) != nullptr) {
    appendError(kTapeIntrinsicInWindow, call->Index(), {name});
  }
}

// Stops at the first rule broken: argument type, then tensor, then position. A missing argument or
// one of unknown type returns silently, without the position being checked.
void checkIntrinsicTapeBackwardArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name) {
  ast::Expression* seed = call->Arguments().empty() ? nullptr : call->Arguments()[0];
  const TypeDescriptor* type = seed != nullptr ? seed->DataType() : nullptr;
  if (seed == nullptr || IsUnknown(type)) return;
  if (type->Kind() != DataTypeKind::Tracked) {
    analysis.appendError(kIntrinsicArgumentType, seed->Index(), {std::int64_t{1}, name, "a tracked value", type});
    return;
  }
  // A tracked tensor passes the test above because its outer kind is Tracked, so the inner type
  // has to be examined separately. Backward starts from a scalar only.
  if (IsTensor(trackedValueHalf(type))) {
    analysis.appendError(kBackwardFromTensor, seed->Index(), {name, type});
    return;
  }
  analysis.checkTapeIntrinsicPosition(call, name);
}

// Unlike Backward, this accepts tracked tensors as well as tracked scalars.
void checkIntrinsicTapeGradientArguments(staticAnalysis& analysis, ast::IdentifierUse* call, const std::string& name) {
  ast::Expression* value = call->Arguments().empty() ? nullptr : call->Arguments()[0];
  const TypeDescriptor* type = value != nullptr ? value->DataType() : nullptr;
  if (value == nullptr || IsUnknown(type)) return;
  if (type->Kind() != DataTypeKind::Tracked) {
    analysis.appendError(kIntrinsicArgumentType, value->Index(), {std::int64_t{1}, name, "a tracked value", type});
    return;
  }
  analysis.checkTapeIntrinsicPosition(call, name);
  // A gradient has its value's own plain type, wherever the call stands.
  call->SetInstantiatedReturnType(trackedValueHalf(type));
}

}  // namespace vorn::analyzer
