/*
 * Decides which tensor types exist and what type each tensor operation yields. The questions work
 * by narrowing a descriptor to its static or dynamic array record, where a null record means it is
 * not such a tensor. The result rules build on those questions, first turning away operands that
 * do not fit, then either handing back an operand's own type or making a new one in the arena.
 * Static tensors are made through one helper, which sets their class and placement. A refusal is a
 * null type paired with false, so callers must test the flag before using the type.
 */
#include "ostel/typesystem/tensor.h"

#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

namespace {

using C = TensorClass;
using Op = TensorOperation;
using Result = std::pair<const TypeDescriptor*, bool>;

const Result kRefused{nullptr, false};

// The array records behind a descriptor. Most descriptors asked about are not arrays, so the kind
// turns them away before the costlier cast.
const arrayTypeDescriptor* ArrayRecord(const TypeDescriptor* t) {
  return AsRecordOfKind<arrayTypeDescriptor>(t, DataTypeKind::Array);
}

const dynamicArrayTypeDescriptor* DynamicArrayRecord(const TypeDescriptor* t) {
  return AsRecordOfKind<dynamicArrayTypeDescriptor>(t, DataTypeKind::DynamicArray);
}

// Null covers both a type that is no array and an array of class Plain, so one pointer test
// answers both questions for the callers below.
const arrayTypeDescriptor* StaticTensor(const TypeDescriptor* t) {
  const auto* a = ArrayRecord(t);
  return a && a->TensorClass() != C::Plain ? a : nullptr;
}

const dynamicArrayTypeDescriptor* DynamicTensor(const TypeDescriptor* t) {
  const auto* d = DynamicArrayRecord(t);
  return d && d->TensorClass() != C::Plain ? d : nullptr;
}

// Dynamic tensors and plain arrays answer false, because neither yields a static tensor record.
bool OnDevice(const TypeDescriptor* t) {
  const auto* a = StaticTensor(t);
  return a && a->Placement() == PlacementClass::Device;
}

// False as soon as one side is not a tensor, since its element lookup gives null. Callers can
// therefore use it as a tensor check on both operands as well.
bool ElementsEqual(const TypeDescriptor* a, const TypeDescriptor* b) {
  const TypeDescriptor* ea = TensorElementTypeOf(a);
  const TypeDescriptor* eb = TensorElementTypeOf(b);
  return ea && eb && ea->Equal(eb);
}

bool QuantizedTensor(const TypeDescriptor* t) {
  return IsTensorType(t) && IsQuantizedTensorElement(TensorElementTypeOf(t));
}

// A result dimension: the index type and size of the dimension it comes from, nothing else.
ArrayDimensionSpecification ResultDimension(const arrayTypeDescriptor* a, std::int64_t i) {
  // The lower bound restarts at 0: a dimension 1..3 keeps its index type and size 3, but its
  // result counts from 0.
  return {a->DimensionIndexType(i), 0, a->DimensionSize(i), ValueSourceRole::Literal, ""};
}

const arrayTypeDescriptor* MakeTensor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                      DataTypeOrigin origin, const AbiPtr& abi,
                                      std::vector<ArrayDimensionSpecification> dimensions, C tensorClass,
                                      PlacementClass placement = PlacementClass::Host) {
  auto* a = arena.Make<arrayTypeDescriptor>(std::move(name), element, false, origin, abi, std::move(dimensions));
  // The class has to be set here, while the record is still mutable; callers receive it as const.
  // It is what later separates a tensor from a plain array of the same dimensions.
  a->SetInstantiation("", {}, tensorClass);
  if (placement == PlacementClass::Device) a->PlaceOnDevice();
  return a;
}

// An anonymous host tensor over the dimensions, of the class their count calls for; the
// element type itself when none is left.
const TypeDescriptor* ShapedResult(TypeArena& arena, const TypeDescriptor* element, DataTypeOrigin origin,
                                   const AbiPtr& abi, std::vector<ArrayDimensionSpecification> dimensions) {
  // The class follows the number of dimensions left, not the operand's class: a rank-3 tensor that
  // loses one dimension becomes a matrix, not a tensor of rank 2.
  switch (dimensions.size()) {
    case 0: return element;
    case 1: return MakeTensor(arena, "", element, origin, abi, std::move(dimensions), C::Vector);
    case 2: return MakeTensor(arena, "", element, origin, abi, std::move(dimensions), C::Matrix);
    default: return MakeTensor(arena, "", element, origin, abi, std::move(dimensions), C::Tensor);
  }
}

const TypeDescriptor* NewDynamicTensor(TypeArena& arena, const TypeDescriptor* element, DataTypeOrigin origin,
                                       const AbiPtr& abi, C tensorClass) {
  // Any class other than Matrix yields a dynamic vector, so callers should pass only Matrix or
  // Vector.
  if (tensorClass == C::Matrix) return NewDynamicMatrixTypeDescriptor(arena, "", element, origin, abi);
  return NewDynamicVectorTypeDescriptor(arena, "", element, origin, abi);
}

// At least one operand is a dynamic tensor.
Result DynamicArithmetic(TypeArena& arena, Op operation, const TypeDescriptor* left, const TypeDescriptor* right) {
  C lc = TensorClassOf(left);
  C rc = TensorClassOf(right);
  bool noDevice = !OnDevice(left) && !OnDevice(right);
  switch (operation) {
    case Op::Addition:
    case Op::Subtraction:
      // Only class, element type and placement are compared. A dynamic operand has no sizes in its
      // type, so a length mismatch cannot be found here.
      if (lc == C::Plain || lc != rc || !ElementsEqual(left, right) || !noDevice) return kRefused;
      // A static shape wins over a dynamic one.
      if (DynamicTensor(left) && !DynamicTensor(right)) return {right, true};
      return {left, true};
    case Op::Multiplication: {
      // Scaling is settled before the matrix rules, because a scalar has class Plain and would be
      // refused there. The scalar must equal the element type; nothing is converted.
      if (lc != C::Plain && rc == C::Plain) {
        return right && right->Equal(TensorElementTypeOf(left)) ? Result{left, true} : kRefused;
      }
      if (rc != C::Plain && lc == C::Plain) {
        return left && left->Equal(TensorElementTypeOf(right)) ? Result{right, true} : kRefused;
      }
      // Multiplying two tensors needs a matrix on the left, so a dynamic vector by a matrix is
      // refused.
      if (lc != C::Matrix || rc == C::Plain || !ElementsEqual(left, right) || !noDevice) return kRefused;
      // One dynamic operand is enough to make the product dynamic. Its own type is handed back
      // rather than a new one, and the left wins when both are dynamic.
      if (rc == C::Matrix) return {DynamicTensor(left) ? left : right, true};
      // A static matrix fixes the number of rows even though the vector's length is unknown: 3x4
      // by a dynamic vector gives a static vector of 3.
      if (const auto* l = StaticTensor(left)) {
        return {MakeTensor(arena, "", l->ElementType(), l->Origin(), l->Abi(), {ResultDimension(l, 0)}, C::Vector,
                           l->Placement()),
                true};
      }
      // The right operand already is a dynamic vector of the matching element type, so it can
      // serve as the result.
      if (DynamicTensor(right)) return {right, true};
      const auto* r = StaticTensor(right);
      // The left matrix is dynamic and its record is made from pointer sizes, not from an ABI, so
      // the ABI is taken from the static right operand.
      return {NewDynamicVectorTypeDescriptor(arena, "", TensorElementTypeOf(left), left->Origin(), r->Abi()), true};
    }
  }
  return kRefused;
}

}  // namespace

const ArrayTypeDescriptor* NewVectorTypeDescriptor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                                   DataTypeOrigin origin, const AbiPtr& abi,
                                                   ArrayDimensionSpecification dimension) {
  return MakeTensor(arena, std::move(name), element, origin, abi, {std::move(dimension)}, C::Vector);
}

const ArrayTypeDescriptor* NewMatrixTypeDescriptor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                                   DataTypeOrigin origin, const AbiPtr& abi,
                                                   ArrayDimensionSpecification rows,
                                                   ArrayDimensionSpecification columns) {
  return MakeTensor(arena, std::move(name), element, origin, abi, {std::move(rows), std::move(columns)}, C::Matrix);
}

const ArrayTypeDescriptor* NewRankNTensorTypeDescriptor(TypeArena& arena, std::string name,
                                                        const TypeDescriptor* element, DataTypeOrigin origin,
                                                        const AbiPtr& abi,
                                                        std::vector<ArrayDimensionSpecification> dimensions) {
  return MakeTensor(arena, std::move(name), element, origin, abi, std::move(dimensions), C::Tensor);
}

const DynamicArrayTypeDescriptor* NewDynamicMatrixTypeDescriptor(TypeArena& arena, std::string name,
                                                                 const TypeDescriptor* element, DataTypeOrigin origin,
                                                                 const AbiPtr& abi) {
  const auto& target = RequireAbi(abi);
  // The handle size does not depend on the element type or on any shape; with 8-byte pointers it
  // is 40.
  return arena.Make<dynamicArrayTypeDescriptor>(std::move(name), element, origin, 5 * target.PointerSize(),
                                                target.PointerAlignment(), C::Matrix);
}

namespace detail {

TensorClass ArrayTensorClass(const TypeDescriptor* t) {
  if (const auto* a = ArrayRecord(t)) return a->TensorClass();
  if (const auto* d = DynamicArrayRecord(t)) return d->TensorClass();
  return C::Plain;
}

}  // namespace detail

bool IsTensorType(const TypeDescriptor* t) { return TensorClassOf(t) != C::Plain; }
bool IsVectorType(const TypeDescriptor* t) { return TensorClassOf(t) == C::Vector; }
bool IsMatrixType(const TypeDescriptor* t) { return TensorClassOf(t) == C::Matrix; }
bool IsDynamicTensorType(const TypeDescriptor* t) { return DynamicTensor(t) != nullptr; }

PlacementClass PlacementClassOf(const TypeDescriptor* t) {
  // Reads the plain array record, not the tensor one, so an array of class Plain also reports the
  // placement it holds.
  const auto* a = ArrayRecord(t);
  return a ? a->Placement() : PlacementClass::Host;
}

bool IsDeviceTensorType(const TypeDescriptor* t) { return PlacementClassOf(t) == PlacementClass::Device; }

// Callers rely on null for anything that is no tensor; a plain array has an element type too, but
// it is not given here.
const TypeDescriptor* TensorElementTypeOf(const TypeDescriptor* t) {
  if (const auto* a = StaticTensor(t)) return a->ElementType();
  if (const auto* d = DynamicTensor(t)) return d->ElementType();
  return nullptr;
}

std::int64_t TensorRankOf(const TypeDescriptor* t) {
  // A dynamic tensor has no dimension list, so its rank is read off its class.
  if (const auto* d = DynamicTensor(t)) return d->TensorClass() == C::Matrix ? 2 : 1;
  if (const auto* a = StaticTensor(t)) return a->DimensionCount();
  return 0;
}

bool IsQuantizedTensorElement(const TypeDescriptor* t) {
  // The null test comes first, so the missing element type of a non-tensor can be passed in
  // directly and gives false.
  return t && t->IsPrimitive() && t->IsIntegral() && t->Size() == 1;
}

namespace {

const TypeDescriptor* WithPlacement(TypeArena& arena, const TypeDescriptor* t, PlacementClass wanted) {
  const auto* a = StaticTensor(t);
  // Handing back the same pointer lets callers see by address that nothing changed.
  if (!a || a->Placement() == wanted) return t;
  // The dimensions are copied whole, with their bounds, unlike those of arithmetic results. The
  // name is dropped.
  return MakeTensor(arena, "", a->ElementType(), a->Origin(), a->Abi(), a->Dimensions(), a->TensorClass(), wanted);
}

}  // namespace

const TypeDescriptor* WithDevicePlacement(TypeArena& arena, const TypeDescriptor* t) {
  return WithPlacement(arena, t, PlacementClass::Device);
}

const TypeDescriptor* WithHostPlacement(TypeArena& arena, const TypeDescriptor* t) {
  return WithPlacement(arena, t, PlacementClass::Host);
}

bool TensorAdoptsStaticValue(const TypeDescriptor* target, const TypeDescriptor* source) {
  const auto* s = StaticTensor(source);
  // The target must be dynamic and the source static, so two dynamic tensors are refused here even
  // when their types match.
  return DynamicTensor(target) && s && s->Placement() == PlacementClass::Host &&
         TensorClassOf(target) == TensorClassOf(source) && ElementsEqual(target, source);
}

bool TensorDotAdmissible(const TypeDescriptor* a, const TypeDescriptor* b) {
  if (!IsVectorType(a) || !IsVectorType(b) || !ElementsEqual(a, b)) return false;
  // Looking at one operand is enough, because the element types have just been found equal.
  if (IsQuantizedTensorElement(TensorElementTypeOf(a))) return false;
  // Two static vectors must match as types, so lengths 4 and 5 are refused. With a dynamic vector
  // the length is unknown and is not compared.
  return IsDynamicTensorType(a) || IsDynamicTensorType(b) || a->Equal(b);
}

std::pair<const TypeDescriptor*, bool> TensorArithmeticResultType(TypeArena& arena, TensorOperation operation,
                                                                  const TypeDescriptor* left,
                                                                  const TypeDescriptor* right) {
  // Comes before every other rule, so even an int8 tensor times an int8 scalar is refused.
  // Products of int8 matrices go through TensorWideningProductResultType instead.
  if (QuantizedTensor(left) || QuantizedTensor(right)) return kRefused;
  // Past this line the operands are static tensors or no tensors at all, so the sizes used below
  // are known.
  if (IsDynamicTensorType(left) || IsDynamicTensorType(right)) return DynamicArithmetic(arena, operation, left, right);
  const auto* l = StaticTensor(left);
  const auto* r = StaticTensor(right);
  if (!l && !r) return kRefused;
  switch (operation) {
    case Op::Addition:
    // Both must be tensors of equal type, so a scalar cannot be added to a tensor. The left type
    // itself is the result.
    case Op::Subtraction: return l && r && l->Equal(r) ? Result{left, true} : kRefused;
    case Op::Multiplication: break;
    default: return kRefused;
  }
  // Tensor times scalar, either way round.
  if (l && !IsTensorType(right)) return right && right->Equal(l->ElementType()) ? Result{left, true} : kRefused;
  if (r && !IsTensorType(left)) return left && left->Equal(r->ElementType()) ? Result{right, true} : kRefused;
  // A tensor paired with a scalar has returned by now. Placement must agree because the result
  // takes it from the left operand.
  if (!l || !r || !ElementsEqual(left, right) || l->Placement() != r->Placement()) return kRefused;

  std::vector<ArrayDimensionSpecification> dimensions;
  C resultClass;
  if (l->TensorClass() == C::Matrix && r->TensorClass() == C::Matrix) {
    // The left columns must equal the right rows: 3x4 by 4x5 passes on 4 and gives 3x5.
    if (l->DimensionSize(1) != r->DimensionSize(0)) return kRefused;
    dimensions = {ResultDimension(l, 0), ResultDimension(r, 1)};
    resultClass = C::Matrix;
  } else if (l->TensorClass() == C::Matrix && r->TensorClass() == C::Vector) {
    // The vector stands as a column: 3x4 by a vector of 4 gives a vector of 3. A vector on the
    // left matches no branch and is refused.
    if (l->DimensionSize(1) != r->DimensionSize(0)) return kRefused;
    dimensions = {ResultDimension(l, 0)};
    resultClass = C::Vector;
  } else if (l->TensorClass() == C::Tensor && r->TensorClass() == C::Tensor &&
             l->DimensionCount() == r->DimensionCount() && l->DimensionCount() >= 2) {
    // A batched matrix product over the leading dimensions.
    std::int64_t m = l->DimensionCount();
    // The last two dimensions act as the matrix. For {2,3,4} by {2,4,5}, m is 3, the inner sizes 4
    // and 4 agree, and the result is {2,3,5}.
    if (l->DimensionSize(m - 1) != r->DimensionSize(m - 2)) return kRefused;
    for (std::int64_t i = 0; i < m - 2; ++i) {
      // Batch sizes must be equal; a size of 1 is not stretched to fit the other operand.
      if (l->DimensionSize(i) != r->DimensionSize(i)) return kRefused;
      dimensions.push_back(ResultDimension(l, i));
    }
    dimensions.push_back(ResultDimension(l, m - 2));
    dimensions.push_back(ResultDimension(r, m - 1));
    resultClass = C::Tensor;
  } else {
    return kRefused;
  }
  // Element type, origin, ABI and placement come from the left operand, so two device operands
  // give a device result.
  return {MakeTensor(arena, "", l->ElementType(), l->Origin(), l->Abi(), std::move(dimensions), resultClass,
                     l->Placement()),
          true};
}

std::pair<const TypeDescriptor*, bool> TensorSumResultType(TypeArena& arena, const TypeDescriptor* t, std::int64_t axis,
                                                           bool alongAxis, const AbiPtr& abi) {
  if (!IsTensorType(t)) return kRefused;
  const TypeDescriptor* element = TensorElementTypeOf(t);
  // The axis is not looked at for a full sum, so any value may be passed with it.
  if (!alongAxis) return {element, true};
  // Axes count from 0, and a negative axis is refused rather than counted from the end.
  if (axis < 0 || axis >= TensorRankOf(t)) return kRefused;
  if (const auto* d = DynamicTensor(t)) {
    if (d->TensorClass() == C::Matrix) {
      return {NewDynamicVectorTypeDescriptor(arena, "", element, t->Origin(), abi), true};
    }
    // A dynamic vector has one dimension, so summing along it leaves a single element.
    return {element, true};
  }
  // Not null: the type is a tensor and the dynamic case has returned.
  const auto* a = StaticTensor(t);
  std::vector<ArrayDimensionSpecification> kept;
  for (std::int64_t i = 0; i < a->DimensionCount(); ++i) {
    if (i != axis) kept.push_back(ResultDimension(a, i));
  }
  // No placement is passed on, so summing a device tensor gives a host type. {2,3,4} along axis 1
  // keeps {2,4}.
  return {ShapedResult(arena, element, t->Origin(), abi, std::move(kept)), true};
}

std::pair<const TypeDescriptor*, bool> TensorWideningProductResultType(TypeArena& arena, const TypeDescriptor* left,
                                                                       const TypeDescriptor* right,
                                                                       const TypeDescriptor* accumulator,
                                                                       const AbiPtr& abi) {
  if (!IsMatrixType(left) || !(IsMatrixType(right) || IsVectorType(right))) return kRefused;
  // The equality test runs first, so checking the left element covers both. An int8 matrix by a
  // uint8 one is refused.
  if (!ElementsEqual(left, right) || !IsQuantizedTensorElement(TensorElementTypeOf(left))) return kRefused;
  if (OnDevice(left) || OnDevice(right)) return kRefused;
  const auto* l = StaticTensor(left);
  const auto* r = StaticTensor(right);
  // Inner sizes can be compared only when both shapes are static; a dynamic operand lets the pair
  // through.
  if (l && r && l->DimensionSize(1) != r->DimensionSize(0)) return kRefused;
  DataTypeOrigin origin = left->Origin();
  if (IsMatrixType(right)) {
    if (l && r) {
      return {
          MakeTensor(arena, "", accumulator, origin, abi, {ResultDimension(l, 0), ResultDimension(r, 1)}, C::Matrix),
          true};
    }
    // Both rows and columns must be known for a static matrix, so one dynamic operand makes the
    // result dynamic.
    return {NewDynamicTensor(arena, accumulator, origin, abi, C::Matrix), true};
  }
  // Only the row count is needed for a vector, so a static left matrix gives a static result even
  // when the right vector is dynamic.
  if (l) return {MakeTensor(arena, "", accumulator, origin, abi, {ResultDimension(l, 0)}, C::Vector), true};
  return {NewDynamicTensor(arena, accumulator, origin, abi, C::Vector), true};
}

}  // namespace ostel::typesystem
