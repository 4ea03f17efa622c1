// Result typing of the operation kinds and the allocation. Without a type memo every call computes
// the type afresh from the operands' current types, since the analyzer rewrites operands between
// calls; under one the type is remembered until something it is made of changes. A rule without a
// valid result gives the unknown type; the analyzer reports the error.
#include <array>
#include <atomic>

#include "ostel/symbols/symbols.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/ast/expressions.h"
#include "vorn/ast/payloads.h"
#include "vorn/ast/scope.h"

namespace vorn::ast {

namespace ts = ostel::typesystem;

using ts::DataTypeOrigin;
using ts::OrUnknown;
using ts::UnknownType;

namespace {

const TypeDescriptor* TypeOf(const Expression* expression) {
  return expression ? OrUnknown(expression->DataType()) : UnknownType();
}

// The built-in type of that name from the registry of the node's unit; unknown outside a tree.
const TypeDescriptor* BuiltIn(const Node* node, const char* name) {
  const auto* registry = RegistryOf(node);
  return registry ? OrUnknown(registry->BuiltInDataType(name)) : UnknownType();
}

// A new pointer to the type, of the language's own origin; unknown outside a tree.
const TypeDescriptor* PointerTo(const Node* node, const TypeDescriptor* type) {
  const auto* registry = RegistryOf(node);
  if (!registry) return UnknownType();
  return ts::NewPointerTypeDescriptor(registry->Arena(), type, type->Origin() | DataTypeOrigin::Vorn, registry->Abi());
}

bool IsStringPart(const TypeDescriptor* type) { return type->Kind() == ts::DataTypeKind::StringPart; }

bool IsIntegralType(const TypeDescriptor* type) { return type->HasCapability(ts::DataTypeCapability::Integral); }

// The memo in force: its epoch, zero without one. Every memo and every change of a type in place
// under one takes a fresh epoch, so a remembered key never meets another memo's or an older one.
thread_local std::uint32_t typeEpoch = 0;
std::atomic<std::uint32_t> typeEpochs{0};

std::uint32_t FreshTypeEpoch() {
  std::uint32_t epoch = typeEpochs.fetch_add(1, std::memory_order_relaxed) + 1;
  if (epoch == 0) epoch = typeEpochs.fetch_add(1, std::memory_order_relaxed) + 1;
  return epoch;
}

// The key a type remembered now holds under: the epoch and the lookup generation; zero without
// a memo.
std::uint64_t TypeKey() {
  const std::uint32_t epoch = typeEpoch;
  if (epoch == 0) return 0;
  return (std::uint64_t{epoch} << 32) | static_cast<std::uint32_t>(ostel::symbols::LookupGeneration());
}

// The operation's type: remembered under the memo in force, computed by `typing` otherwise.
template <class Typing>
const TypeDescriptor* Remembered(rememberedType& memo, Typing typing) {
  const std::uint64_t key = TypeKey();
  if (key != 0 && memo.Key.load(std::memory_order_relaxed) == key) return memo.Type.load(std::memory_order_relaxed);
  const TypeDescriptor* type = typing();
  if (key != 0) {
    memo.Type.store(type, std::memory_order_relaxed);
    memo.Key.store(key, std::memory_order_relaxed);
  }
  return type;
}

}  // namespace

// Memos nest and share one epoch: every change made under any of them forgets what it alters, so
// what the outer one remembered still holds when an inner one ends.
TypeMemo::TypeMemo() : outer_(typeEpoch) {
  if (typeEpoch == 0) typeEpoch = FreshTypeEpoch();
}
TypeMemo::~TypeMemo() {
  if (outer_ == 0) typeEpoch = 0;
}

namespace {

// What a walk that forgets remembered types does at a node of the kind: an operation type above
// may be made of what lies below it through expressions, payloads and set elements; a statement,
// a declaration or a block ends the part of the tree whose types can read the node.
enum class forgetStep : std::uint8_t { End, Pass, Clear };

constexpr auto kForgetSteps = [] {
  std::array<forgetStep, kNodeKindCount> steps{};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto kind = static_cast<NodeKind>(i);
    switch (detail::kNodeCategories[i]) {
      case NodeCategory::Expression:
        // Only the categorized expressions remember a type.
        steps[i] = kind == NodeKind::LiteralUse || kind == NodeKind::IdentifierUse ? forgetStep::Pass : forgetStep::Clear;
        break;
      case NodeCategory::Payload:
        steps[i] = forgetStep::Pass;
        break;
      default:
        steps[i] = kind == NodeKind::SetValueElement || kind == NodeKind::SetRangeElement ? forgetStep::Pass : forgetStep::End;
    }
  }
  return steps;
}();

}  // namespace

void ForgetTypesAbove(const Node* node) {
  // Without a memo in force on this thread nothing remembered can be taken: a memo begun later has
  // an epoch of its own. This assumes what the phases keep: a tree is changed only by the thread
  // that analyses its unit, and another unit's thread may read it but never changes it.
  if (typeEpoch == 0) return;
  // Only declarations link to their parent otherwise than by the plain link, and a walk that meets
  // one has ended.
  for (const Node* up = node; up != nullptr; up = up->ParentNode) {
    const auto index = static_cast<std::uint64_t>(up->Kind());
    if (index >= kForgetSteps.size()) return;
    switch (kForgetSteps[index]) {
      case forgetStep::Clear:
        static_cast<const CategorizedExpression*>(up)->RememberedType_.Key.store(0, std::memory_order_relaxed);
        break;
      case forgetStep::Pass:
        break;
      case forgetStep::End:
        return;
    }
  }
}

std::pair<const TypeDescriptor*, bool> resolveOperandTypes(std::span<Expression* const> operands) {
  if (operands.empty()) return {UnknownType(), false};
  const TypeDescriptor* first = TypeOf(operands[0]);
  if (first->IsUnknown()) return {UnknownType(), false};
  for (std::size_t i = 1; i < operands.size(); ++i) {
    const TypeDescriptor* next = TypeOf(operands[i]);
    if (next->IsUnknown() || !next->Equal(first)) return {UnknownType(), false};
  }
  return {first, true};
}

std::pair<const TypeDescriptor*, bool> resolveOperandTypesWithImplicitPromotion(
    std::span<Expression* const> operands) {
  if (operands.empty()) return {UnknownType(), false};
  const TypeDescriptor* common = TypeOf(operands[0]);
  if (common->IsUnknown()) return {UnknownType(), false};
  for (std::size_t i = 1; i < operands.size(); ++i) {
    const TypeDescriptor* next = TypeOf(operands[i]);
    if (next->IsUnknown()) return {UnknownType(), false};
    if (next->Equal(common) || ts::CanImplicitlyPromote(next, common)) continue;
    if (ts::CanImplicitlyPromote(common, next)) {
      common = next;
      continue;
    }
    return {UnknownType(), false};
  }
  return {common, true};
}

const TypeDescriptor* ArithmeticOperation::DataType() const {
  return Remembered(RememberedType_, [this] { return computeArithmeticOperationType(); });
}

const TypeDescriptor* ArithmeticOperation::computeArithmeticOperationType() const {
  if (Operands_.size() != 2) return UnknownType();
  const TypeDescriptor* left = TypeOf(Operands_[0]);
  const TypeDescriptor* right = TypeOf(Operands_[1]);
  if (left->IsUnknown() || right->IsUnknown()) return UnknownType();
  // Only tracked and tensor results need the registry; finding it walks up to the root block, which
  // for every level of a long operator chain would make typing the chain quadratic.
  auto registryOf = [this] { return RegistryOf(this); };
  const bool leftTracked = ts::IsTrackedType(left);
  const bool rightTracked = ts::IsTrackedType(right);
  auto innerOf = [](const TypeDescriptor* type) {
    const TypeDescriptor* inner = ts::TrackedInnerOf(type);
    return inner ? inner : type;
  };
  auto tensorOperation = [this](ts::TensorOperation& operation) {
    switch (Operator_) {
      case ArithmeticOperator::Addition:
        operation = ts::TensorOperation::Addition;
        return true;
      case ArithmeticOperator::Subtraction:
        operation = ts::TensorOperation::Subtraction;
        return true;
      case ArithmeticOperator::Multiplication:
        operation = ts::TensorOperation::Multiplication;
        return true;
      default:
        return false;
    }
  };

  if (Operator_ == ArithmeticOperator::DotProduct) {
    const TypeDescriptor* leftInner = innerOf(left);
    const TypeDescriptor* rightInner = innerOf(right);
    if (!ts::TensorDotAdmissible(leftInner, rightInner)) return UnknownType();
    const TypeDescriptor* element = OrUnknown(ts::TensorElementTypeOf(leftInner));
    if (!leftTracked && !rightTracked) return element;
    const auto* registry = registryOf();
    if (!registry) return UnknownType();
    return ts::NewTrackedTypeDescriptor(registry->Arena(), element, DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined,
                                        registry->Abi());
  }

  if (leftTracked || rightTracked) {
    bool tensor = ts::TensorClassOf(innerOf(left)) != ts::TensorClass::Plain ||
                  ts::TensorClassOf(innerOf(right)) != ts::TensorClass::Plain;
    if (tensor) {
      ts::TensorOperation operation;
      const auto* registry = registryOf();
      if (!tensorOperation(operation) || !registry) return UnknownType();
      auto [result, ok] =
          ts::TrackedTensorArithmeticResultType(registry->Arena(), operation, left, right, registry->Abi());
      return ok ? OrUnknown(result) : UnknownType();
    }
    auto [result, ok] = ts::TrackedArithmeticResultType(left, right);
    if (!ok || Operator_ == ArithmeticOperator::Modulo) return UnknownType();
    return OrUnknown(result);
  }

  if (ts::TensorClassOf(left) != ts::TensorClass::Plain || ts::TensorClassOf(right) != ts::TensorClass::Plain) {
    ts::TensorOperation operation;
    const auto* registry = registryOf();
    if (!tensorOperation(operation) || !registry) return UnknownType();
    auto [result, ok] = ts::TensorArithmeticResultType(registry->Arena(), operation, left, right);
    return ok ? OrUnknown(result) : UnknownType();
  }

  // Scalar operands.
  if (Operator_ == ArithmeticOperator::Addition && left->IsBuiltInString() && right->IsBuiltInString()) {
    if (!IsStringPart(left)) return left;
    if (!IsStringPart(right)) return right;
    return BuiltIn(this, "string");
  }
  if (left->Equal(right)) return left;
  if (IsIntegralType(left) && IsIntegralType(right)) {
    // An integral constant takes the type of the non-constant side.
    bool leftConstant = Operands_[0]->IsConstant();
    bool rightConstant = Operands_[1]->IsConstant();
    if (leftConstant && !rightConstant) return right;
    if (rightConstant && !leftConstant) return left;
  }
  if (ts::CanImplicitlyPromote(right, left)) return left;
  if (ts::CanImplicitlyPromote(left, right)) return right;
  return UnknownType();
}

const TypeDescriptor* UnaryArithmeticOperation::DataType() const {
  return Remembered(RememberedType_, [this] { return computeUnaryArithmeticOperationType(); });
}

const TypeDescriptor* UnaryArithmeticOperation::computeUnaryArithmeticOperationType() const {
  auto [type, ok] = resolveOperandTypes(Operands_);
  if (!ok) return UnknownType();
  switch (Operator_) {
    case ArithmeticOperator::Odd:
      return BuiltIn(this, "bool");
    case ArithmeticOperator::Negate:
      return type;
    default:
      return UnknownType();
  }
}

const TypeDescriptor* ComparisonOperation::DataType() const {
  return Remembered(RememberedType_, [this] { return computeComparisonOperationType(); });
}

const TypeDescriptor* ComparisonOperation::computeComparisonOperationType() const {
  const TypeDescriptor* left = TypeOf(OperandAt(0));
  const TypeDescriptor* right = TypeOf(OperandAt(1));
  if (Operator_ == ComparisonOperator::In) {
    if (left->IsUnknown() || right->IsUnknown()) return UnknownType();
    if ((!right->IsSet() && !right->IsBitset()) || !left->IsOrdinal()) return UnknownType();
    if (right->IsBitset()) return BuiltIn(this, "bool");
    const auto* set = ts::AsInterface<ts::SetTypeDescriptor>(right);
    if (!set) return UnknownType();
    const TypeDescriptor* element = OrUnknown(set->ElementType());
    if (left->Equal(element)) return BuiltIn(this, "bool");
    auto [common, commonOk] = ts::ResolveCommonImplicitType(left, element);
    if (commonOk && common->Equal(element)) return BuiltIn(this, "bool");
    auto [storage, storageOk] = ts::OrdinalStorageType(element);
    if (storageOk && storage->Equal(left)) {
      Expression* value = OperandAt(0);
      Expression* container = OperandAt(1);
      if ((value && value->IsConstant()) || (container && container->Kind() == NodeKind::SetConstructorExpression)) {
        return BuiltIn(this, "bool");
      }
    }
    return UnknownType();
  }
  if (left->IsBuiltInString() && right->IsBuiltInString()) return BuiltIn(this, "bool");
  // A tracked side compares by its value half, against the same float type, tracked or not.
  if (ts::IsTrackedType(left) || ts::IsTrackedType(right)) {
    if (left->IsUnknown() || right->IsUnknown()) return UnknownType();
    return ts::TrackedArithmeticResultType(left, right).second ? BuiltIn(this, "bool") : UnknownType();
  }
  if (resolveOperandTypesWithImplicitPromotion(Operands_).second) return BuiltIn(this, "bool");
  return UnknownType();
}

namespace {

// The bitwise, set and boolean typing shared by the logical kinds.
const TypeDescriptor* LogicalResult(const Node* node, std::span<Expression* const> operands) {
  auto [type, ok] = resolveOperandTypes(operands);
  if (!ok) return UnknownType();
  if (IsIntegralType(type) || type->IsBitset() || type->IsSet()) return type;
  return BuiltIn(node, "bool");
}

}  // namespace

const TypeDescriptor* LogicalOperation::DataType() const {
  return Remembered(RememberedType_, [this] { return computeLogicalOperationType(); });
}

const TypeDescriptor* LogicalOperation::computeLogicalOperationType() const {
  if (Operator_ == LogicalOperator::Shl || Operator_ == LogicalOperator::Shr) {
    const TypeDescriptor* shifted = TypeOf(OperandAt(0));
    if (shifted->IsWideInteger() || IsIntegralType(shifted)) return shifted;
  }
  return LogicalResult(this, Operands_);
}

const TypeDescriptor* UnaryLogicalOperation::DataType() const {
  return Remembered(RememberedType_, [this] { return LogicalResult(this, Operands_); });
}

const TypeDescriptor* MemoryOperation::DataType() const {
  return Remembered(RememberedType_, [this] { return computeMemoryOperationType(); });
}

const TypeDescriptor* MemoryOperation::computeMemoryOperationType() const {
  auto [type, ok] = resolveOperandTypes(Operands_);
  if (!ok) return UnknownType();
  switch (Operator_) {
    case MemoryOperator::AddressOf:
      return PointerTo(this, type);
    case MemoryOperator::Dereference: {
      const auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(type);
      return pointer ? OrUnknown(pointer->ValueType()) : UnknownType();
    }
    default:
      return UnknownType();
  }
}

const TypeDescriptor* ConversionOperation::DataType() const {
  return Remembered(RememberedType_, [this] { return computeConversionOperationType(); });
}

const TypeDescriptor* ConversionOperation::computeConversionOperationType() const {
  Expression* value = OperandAt(0);
  if (!value || TypeOf(value)->IsUnknown()) return UnknownType();
  Expression* target = OperandAt(1);
  if (!target) return UnknownType();
  return TypeOf(target);
}

const TypeDescriptor* SelectionOperation::DataType() const {
  return Remembered(RememberedType_, [this] { return computeSelectionOperationType(); });
}

const TypeDescriptor* SelectionOperation::computeSelectionOperationType() const {
  if (!Payload_) return UnknownType();
  switch (Payload_->Kind()) {
    case NodeKind::FieldPayload: {
      const auto* field = static_cast<const FieldPayload*>(Payload_);
      if (const auto* bit = field->BitrecordLeaf()) return OrUnknown(bit->DataType());
      const auto* leaf = field->Leaf();
      if (!leaf) return UnknownType();
      const TypeDescriptor* type = OrUnknown(leaf->DataType());
      const Expression* operand = OperandAt(0);
      if (operand && operand->Kind() == NodeKind::MemoryOperation &&
          static_cast<const MemoryOperation*>(operand)->Operator_ == MemoryOperator::AddressOf) {
        return PointerTo(this, type);
      }
      return type;
    }
    case NodeKind::IndexPayload: {
      const TypeDescriptor* type = TypeOf(OperandAt(0));
      auto count = static_cast<std::int64_t>(static_cast<const IndexPayload*>(Payload_)->Indices_.size());
      if (const auto* array = type->IsArray() ? ts::AsInterface<ts::ArrayTypeDescriptor>(type) : nullptr) {
        std::int64_t dimensions = array->DimensionCount();
        if (count < 1 || count > dimensions) return UnknownType();
        if (count == dimensions) return OrUnknown(array->ElementType());
        // Only a partial index of an array needs the registry; finding it walks up to the root.
        const auto* registry = RegistryOf(this);
        if (!registry) return UnknownType();
        auto all = array->Dimensions();
        std::vector<ts::ArrayDimensionSpecification> rest(all.begin() + count, all.end());
        return ts::NewArrayTypeDescriptorWithDimensions(registry->Arena(), "", array->ElementType(), array->IsPacked(),
                                                        array->Origin(), registry->Abi(), std::move(rest));
      }
      if (type->IsBuiltInString() && count == 1) return BuiltIn(this, "unicode");
      if (ts::IsDynamicArrayType(type) && count == 1) {
        const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
        return dynamic ? OrUnknown(dynamic->ElementType()) : UnknownType();
      }
      if (ts::IsDynamicArrayType(type) && count == 2 && ts::TensorClassOf(type) == ts::TensorClass::Matrix) {
        const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(type);
        return dynamic ? OrUnknown(dynamic->ElementType()) : UnknownType();
      }
      if (ts::IsConformantArrayType(type) && count == 1) return OrUnknown(ts::ConformantArrayElementType(type));
      if (type->IsBitset() && count == 1) return BuiltIn(this, "bool");
      return UnknownType();
    }
    case NodeKind::RangePayload:
      return static_cast<const RangePayload*>(Payload_)->ResolvedDataType();
    default:
      return UnknownType();
  }
}

// Remembered like the operations' types: the pointer is a new descriptor, and the lifetime and
// borrow passes ask for it many times per allocation.
const TypeDescriptor* AllocationExpression::DataType() const {
  return Remembered(RememberedType_, [this] {
    auto [type, ok] = resolveOperandTypes(Operands_);
    if (!ok) return UnknownType();
    if (ts::IsDynamicArrayType(type)) return type;
    return PointerTo(this, type);
  });
}

}  // namespace vorn::ast
