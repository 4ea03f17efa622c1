// The constant expression evaluator: one step per node of a post-order walk over a stack of
// typed values. The arithmetic is compile-time evaluation's; this decides which nodes take part,
// how operands meet a common type and which result types count.
#include "ostel/token/handler.h"
#include "ostel/typesystem/bitsetvalue.h"
#include "ostel/typesystem/comptime.h"
#include "ostel/typesystem/primitive.h"
#include "vorn/analyzer/constants.h"
#include "vorn/analyzer/messages.h"
#include "vorn/ast/ast.h"
#include "vorn/evaluation/evaluation.h"

namespace vorn::analyzer {

using ast::NodeKind;
using ostel::errors::Severity;
using ostel::typesystem::DataTypeKind;

namespace {

bool Known(const TypeDescriptor* type) { return type != nullptr && !type->IsUnknown(); }
bool IsComptime(const TypeDescriptor* type) { return ostel::typesystem::IsComptimeIntegerType(type); }

Error AnalyzerError(Severity severity, Failure code, const ast::Node* node) {
  return ostel::errors::NewGeneralError(ostel::errors::Component::Analyzer, Failures(), severity, code, nullptr,
                                        ast::String(node->Kind()));
}
Error InvalidDataType(const ast::Node* node) { return AnalyzerError(Severity::Error, kInvalidEvaluationDataType, node); }
Error UnrecognizedKind(const ast::Node* node) {
  return AnalyzerError(Severity::Fatal, kUnrecognizedExpressionKind, node);
}

bool IsWarning(const Error& err) {
  return err && ostel::errors::HasSeverity(err, Severity::Warning) &&
         !ostel::errors::HasSeverity(err, ostel::errors::kErrorOrFatal);
}

// A compile-time integer result over a wide-integer operand takes the wide type when it fits.
evaluation::EvaluationResult AdoptWideFoldResult(evaluation::EvaluationResult result, const TypeDescriptor* operand) {
  auto [value, type, err] = adoptWideFoldResult(result.Value, result.Type, operand);
  result.Value = std::move(value);
  result.Type = type;
  if (err) result.Err = err;
  return result;
}

}  // namespace

std::tuple<std::any, const TypeDescriptor*, Error> adoptWideFoldResult(const std::any& value,
                                                                      const TypeDescriptor* resultType,
                                                                      const TypeDescriptor* target) {
  if (target == nullptr || !target->IsWideInteger() || !IsComptime(resultType)) return {value, resultType, nullptr};
  const auto* number = std::any_cast<ostel::typesystem::ComptimeIntegerValue>(&value);
  if (number == nullptr || !number->Value) return {value, resultType, nullptr};
  const auto* wide = static_cast<const ostel::typesystem::WideIntegerTypeDescriptor*>(target);
  if (ostel::typesystem::ComptimeIntegerFitsWideInteger(number->Value.get(), wide)) return {value, target, nullptr};
  return {std::any(), ostel::typesystem::UnknownType(), evaluation::DeclineInexact(*number->Value, target)};
}

calculationEntry calculationResult::Pop(const ast::Node* step) {
  if (stack.empty()) {
    RaiseInternalError(kEvaluationStackUnderflow, nullptr, step != nullptr ? ast::String(step->Kind()) : "");
  }
  calculationEntry top = std::move(stack.back());
  stack.pop_back();
  return top;
}

bool calculationResult::Valid() const {
  return !err && stack.size() == 1 && stack.front().value.has_value() && stack.front().dataType != nullptr;
}
std::any calculationResult::Value() const { return Valid() ? stack.front().value : std::any(); }
const TypeDescriptor* calculationResult::DataType() const { return Valid() ? stack.front().dataType : nullptr; }

calculationResult::alignment calculationResult::alignOperandsForImplicitPromotion(
    const std::any& leftValue, const TypeDescriptor* leftType, const std::any& rightValue,
    const TypeDescriptor* rightType, const ast::Node* node) {
  alignment out{leftValue, rightValue, nullptr, nullptr};
  if (!Known(leftType) || !Known(rightType)) {
    out.err = InvalidDataType(node);
    return out;
  }
  if (leftType->Equal(rightType)) {
    out.common = leftType;
    return out;
  }
  if ((IsComptime(leftType) && rightType->IsIntegral()) || (IsComptime(rightType) && leftType->IsIntegral())) {
    out.common = ostel::typesystem::ComptimeIntegerType();
  } else {
    auto [common, found] = ostel::typesystem::ResolveCommonImplicitType(leftType, rightType);
    if (!found || !Known(common)) {
      out.err = InvalidDataType(node);
      return out;
    }
    out.common = common;
  }
  auto convert = [&](std::any& value, const TypeDescriptor* type) -> Error {
    if (type->Equal(out.common)) return nullptr;
    auto converted = evaluation::PerformConversionOperation(ast::ConversionOperator::Cast, value, out.common);
    if (converted.Err && !IsWarning(converted.Err)) return converted.Err;
    if (!Known(converted.Type) || !converted.Type->Equal(out.common)) return InvalidDataType(node);
    if (converted.Err && tokenHandler != nullptr) (void)tokenHandler->AppendError(converted.Err);
    value = std::move(converted.Value);
    return nullptr;
  };
  if (Error failed = convert(out.left, leftType)) {
    out.err = failed;
    return out;
  }
  if (Error failed = convert(out.right, rightType)) out.err = failed;
  return out;
}

void calculateConstantExpressionValue(ast::Node* node, calculationResult& context) {
  if (node == nullptr || context.err) return;
  const auto* registry = context.typeRegistry;
  using Result = evaluation::EvaluationResult;
  // A compile-time operation's error ends the evaluation; a warning keeps the value and is
  // reported only where `report` says so.
  auto settle = [&](Result& result, bool report) {
    if (result.Err && !IsWarning(result.Err)) {
      context.err = result.Err;
      return false;
    }
    if (result.Err && report && context.tokenHandler != nullptr) (void)context.tokenHandler->AppendError(result.Err);
    return true;
  };
  // Settles the operation's result, then lets a wide operand take a compile-time integer result.
  auto settleWide = [&](Result& result, const TypeDescriptor* operand) {
    if (!settle(result, false)) return false;
    result = AdoptWideFoldResult(std::move(result), operand);
    return settle(result, false);
  };
  // Pushes the result when its types meet the step's requirement; error 5082 otherwise.
  auto push = [&](Result& result, bool fits, const TypeDescriptor* type) {
    if (!fits) {
      context.err = InvalidDataType(node);
      return;
    }
    context.stack.push_back({std::move(result.Value), type});
  };
  // The two operands of a binary step, right first off the stack, aligned to their common type.
  auto popAligned = [&]() -> std::optional<calculationResult::alignment> {
    auto right = context.Pop(node);
    auto left = context.Pop(node);
    auto aligned = context.alignOperandsForImplicitPromotion(left.value, left.dataType, right.value, right.dataType, node);
    if (aligned.err) {
      context.err = aligned.err;
      return std::nullopt;
    }
    return aligned;
  };
  switch (node->Kind()) {
    case NodeKind::LiteralUse: {
      auto* literal = static_cast<ast::LiteralUse*>(node);
      context.stack.push_back({literal->Value(), literal->DataType()});
      return;
    }
    case NodeKind::IdentifierUse: {
      auto* use = static_cast<ast::IdentifierUse*>(node);
      context.stack.push_back({use->Value(), use->DataType()});
      return;
    }
    case NodeKind::ArithmeticOperation: {
      auto aligned = popAligned();
      if (!aligned) return;
      auto op = static_cast<ast::ArithmeticOperation*>(node)->Operator();
      auto result = evaluation::PerformArithmeticOperation(op, aligned->left, aligned->right, registry);
      if (!settleWide(result, aligned->common)) return;
      push(result,
           Known(result.Type) && result.Type->Equal(aligned->common) &&
               (result.Type->IsNumeric() || IsComptime(result.Type)),
           result.Type);
      return;
    }
    case NodeKind::UnaryArithmeticOperation: {
      const auto op = static_cast<ast::UnaryArithmeticOperation*>(node)->Operator();
      auto operand = context.Pop(node);
      if (op != ast::ArithmeticOperator::Odd && op != ast::ArithmeticOperator::Negate) {
        context.err = UnrecognizedKind(node);
        return;
      }
      auto result = evaluation::PerformUnaryArithmeticOperation(op, operand.value, registry);
      if (!settleWide(result, operand.dataType)) return;
      const TypeDescriptor* type = operand.dataType;
      bool fits = Known(type) && Known(result.Type);
      if (fits && op == ast::ArithmeticOperator::Odd) {
        fits = (type->IsIntegral() || IsComptime(type)) && result.Type->IsLogical();
      } else if (fits) {
        fits = ((type->IsSigned() && type->IsNumeric()) || IsComptime(type)) && result.Type->Equal(type);
      }
      push(result, fits, result.Type);
      return;
    }
    case NodeKind::ComparisonOperation: {
      auto aligned = popAligned();
      if (!aligned) return;
      auto op = static_cast<ast::ComparisonOperation*>(node)->Operator();
      auto result = evaluation::PerformComparisonOperation(op, aligned->left, aligned->right, registry);
      if (!settle(result, true)) return;
      push(result, Known(aligned->common) && Known(result.Type) && result.Type->IsLogical(), result.Type);
      return;
    }
    case NodeKind::LogicalOperation: {
      const auto op = static_cast<ast::LogicalOperation*>(node)->Operator();
      auto right = context.Pop(node);
      auto left = context.Pop(node);
      const TypeDescriptor* leftType = left.dataType;
      const TypeDescriptor* rightType = right.dataType;
      if (std::any_cast<ostel::typesystem::BitsetValue>(&left.value) != nullptr) {
        auto result = evaluation::PerformLogicalOperation(op, left.value, right.value, registry);
        if (!settle(result, false)) return;
        push(result,
             leftType != nullptr && rightType != nullptr && leftType->IsBitset() && rightType->IsBitset() &&
                 leftType->Equal(rightType),
             leftType);
        return;
      }
      const bool shift = op == ast::LogicalOperator::Shl || op == ast::LogicalOperator::Shr;
      const bool wideShift = shift && ((leftType != nullptr && leftType->IsWideInteger()) ||
                                       (rightType != nullptr && rightType->IsWideInteger()));
      std::any leftValue = left.value;
      std::any rightValue = right.value;
      if (Known(leftType) && Known(rightType) && !leftType->IsLogical() && !wideShift) {
        auto aligned = context.alignOperandsForImplicitPromotion(leftValue, leftType, rightValue, rightType, node);
        if (aligned.err) {
          context.err = aligned.err;
          return;
        }
        leftValue = std::move(aligned.left);
        rightValue = std::move(aligned.right);
        leftType = rightType = aligned.common;
      }
      auto result = evaluation::PerformLogicalOperation(op, leftValue, rightValue, registry);
      if (!settleWide(result, leftType)) return;
      const TypeDescriptor* resultType = result.Type;
      bool fits = Known(leftType) && Known(rightType) && Known(resultType);
      fits = fits && ((leftType->IsLogical() && rightType->IsLogical() && resultType->IsLogical()) ||
                      (leftType->IsIntegral() && rightType->IsIntegral() && resultType->IsIntegral()) ||
                      (IsComptime(leftType) && IsComptime(rightType) && IsComptime(resultType)));
      push(result, fits, resultType);
      return;
    }
    case NodeKind::UnaryLogicalOperation: {
      const auto op = static_cast<ast::UnaryLogicalOperation*>(node)->Operator();
      auto operand = context.Pop(node);
      const TypeDescriptor* type = operand.dataType;
      auto result = evaluation::PerformUnaryLogicalOperation(op, operand.value, registry);
      if (std::any_cast<ostel::typesystem::BitsetValue>(&operand.value) != nullptr) {
        if (!settle(result, false)) return;
        push(result, type != nullptr && type->IsBitset(), type);
        return;
      }
      if (!settleWide(result, type)) return;
      push(result,
           Known(type) && Known(result.Type) &&
               ((type->IsLogical() && result.Type->IsLogical()) || (type->IsIntegral() && result.Type->IsIntegral())),
           result.Type);
      return;
    }
    case NodeKind::ConversionOperation: {
      const auto op = static_cast<ast::ConversionOperation*>(node)->Operator();
      auto target = context.Pop(node);
      auto source = context.Pop(node);
      if (!Known(target.dataType)) {
        context.err = InvalidDataType(node);
        return;
      }
      auto result = evaluation::PerformConversionOperation(op, source.value, target.dataType);
      if (!settle(result, true)) return;
      push(result, Known(source.dataType) && Known(result.Type) && result.Type->Equal(target.dataType), result.Type);
      return;
    }
    default:
      // Also a node that is no expression, such as the payload of a selection: the evaluation
      // fails quietly and leaves the computation to run time.
      context.err = UnrecognizedKind(node);
      return;
  }
}

namespace {

// A node without children to step: a literal, or a name without arguments.
bool IsLeafStep(const ast::Node* node) {
  if (node == nullptr) return false;
  if (node->Kind() == NodeKind::LiteralUse) return true;
  return node->Kind() == NodeKind::IdentifierUse && static_cast<const ast::IdentifierUse*>(node)->Arguments().empty();
}

}  // namespace

const ostel::typesystem::TypeRegistry* evaluationRegistry(ast::Expression* expression, ast::Block* fallback) {
  if (expression->Kind() == NodeKind::LiteralUse) return nullptr;
  if (ast::Block* block = expression->CurrentBlock()) return block->TypeRegistry();
  return fallback != nullptr ? fallback->TypeRegistry() : nullptr;
}

void evaluateSubtree(ast::Node* node, calculationResult& context) {
  if (node == nullptr) return;
  // A literal is its own value: one step, without the walk.
  if (node->Kind() == NodeKind::LiteralUse) {
    calculateConstantExpressionValue(node, context);
    return;
  }
  // A cast of a literal to a named type is the subtree folded most often (coercion puts one over
  // many literals): its two leaves and the cast are stepped in walk order without the walk.
  if (node->Kind() == NodeKind::ConversionOperation) {
    const auto& operands = static_cast<ast::ConversionOperation*>(node)->Operands();
    if (operands.size() == 2 && IsLeafStep(operands[0]) && IsLeafStep(operands[1])) {
      calculateConstantExpressionValue(operands[0], context);
      calculateConstantExpressionValue(operands[1], context);
      calculateConstantExpressionValue(node, context);
      return;
    }
  }
  // Post-order with an explicit stack: a node is stepped after all its children. The frames and
  // the children of every open frame (a frame's own at the end) live in lists kept by the thread
  // and reused, so that a step allocates nothing: most subtrees evaluated are a literal or a cast
  // of one. A step may evaluate another subtree; it works above this walk's entries, by position.
  struct frame {
    ast::Node* node;
    std::size_t begin;  // the position in `children` of the frame's first child
    std::size_t next;   // of its next one
    std::size_t end;    // one past its last one
  };
  thread_local std::vector<frame> pending;
  thread_local std::vector<ast::Node*> children;
  struct restore {
    std::size_t frames = pending.size();
    std::size_t nodes = children.size();
    ~restore() {
      pending.resize(frames);
      children.resize(nodes);
    }
  } guard;
  auto open = [&](ast::Node* opened) {
    const std::size_t begin = children.size();
    opened->AppendChildren(children);
    pending.push_back({opened, begin, begin, children.size()});
  };
  open(node);
  while (pending.size() > guard.frames) {
    frame& top = pending.back();
    if (top.next < top.end) {
      ast::Node* child = children[top.next++];
      if (child != nullptr) open(child);
      continue;
    }
    ast::Node* done = top.node;
    children.resize(top.begin);
    pending.pop_back();
    calculateConstantExpressionValue(done, context);
  }
}

}  // namespace vorn::analyzer
