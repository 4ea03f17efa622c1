// Tensors: arrays with a mathematical shape. A static tensor is an array of tensor class vector,
// matrix or rank-N, on the host or placed on a device; a dynamic tensor is a dynamic array of
// class vector or matrix, always on the host. This header makes them, answers questions about
// them, makes placement copies and gives the result types of tensor arithmetic, sums, dot
// products and widening products (or refuses them).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// The operations of TensorArithmeticResultType; any other value is refused.
enum class TensorOperation : std::int32_t {
  Addition = 0,
  Subtraction = 1,
  Multiplication = 2,
};

// Unpacked arrays of tensor class vector, matrix (rows, then columns) and rank-N, on the host.
const ArrayTypeDescriptor* NewVectorTypeDescriptor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                                   DataTypeOrigin origin, const AbiPtr& abi,
                                                   ArrayDimensionSpecification dimension);
const ArrayTypeDescriptor* NewMatrixTypeDescriptor(TypeArena& arena, std::string name, const TypeDescriptor* element,
                                                   DataTypeOrigin origin, const AbiPtr& abi,
                                                   ArrayDimensionSpecification rows,
                                                   ArrayDimensionSpecification columns);
const ArrayTypeDescriptor* NewRankNTensorTypeDescriptor(TypeArena& arena, std::string name,
                                                        const TypeDescriptor* element, DataTypeOrigin origin,
                                                        const AbiPtr& abi,
                                                        std::vector<ArrayDimensionSpecification> dimensions);
// A dynamic matrix: a dynamic array of class matrix whose handle is five pointers (the dynamic
// vector is NewDynamicVectorTypeDescriptor of conformant.h).
const DynamicArrayTypeDescriptor* NewDynamicMatrixTypeDescriptor(TypeArena& arena, std::string name,
                                                                 const TypeDescriptor* element, DataTypeOrigin origin,
                                                                 const AbiPtr& abi);

namespace detail {
// TensorClassOf of a descriptor of the array or the dynamic array kind.
TensorClass ArrayTensorClass(const TypeDescriptor* t);
}  // namespace detail
// The tensor class of an array or dynamic array; Plain for every other type. Most types asked
// about are neither, and answer here from their kind.
inline TensorClass TensorClassOf(const TypeDescriptor* t) {
  if (t == nullptr || (t->Kind() != DataTypeKind::Array && t->Kind() != DataTypeKind::DynamicArray)) {
    return TensorClass::Plain;
  }
  return detail::ArrayTensorClass(t);
}
bool IsTensorType(const TypeDescriptor* t);
bool IsVectorType(const TypeDescriptor* t);
bool IsMatrixType(const TypeDescriptor* t);
bool IsDynamicTensorType(const TypeDescriptor* t);
// The placement of an array; Host for every other type (dynamic tensors live on the host).
PlacementClass PlacementClassOf(const TypeDescriptor* t);
bool IsDeviceTensorType(const TypeDescriptor* t);
// The element type of a static or dynamic tensor; none for every other type, plain arrays too.
const TypeDescriptor* TensorElementTypeOf(const TypeDescriptor* t);
// A static tensor's dimension count; 2 for a dynamic matrix, 1 for a dynamic vector; else 0.
std::int64_t TensorRankOf(const TypeDescriptor* t);
// int8 and uint8: the integral primitives of one byte.
bool IsQuantizedTensorElement(const TypeDescriptor* t);

// A static tensor on the other side: a new anonymous unpacked copy with the wanted placement.
// Anything else, and a tensor already placed so, is handed back as it is.
const TypeDescriptor* WithDevicePlacement(TypeArena& arena, const TypeDescriptor* t);
const TypeDescriptor* WithHostPlacement(TypeArena& arena, const TypeDescriptor* t);

// Whether a dynamic tensor may take the value of a static host tensor of the same class and
// element type.
bool TensorAdoptsStaticValue(const TypeDescriptor* target, const TypeDescriptor* source);
// Whether two vectors of the same non-quantized element type have a dot product: one of them
// is dynamic, or they are equal.
bool TensorDotAdmissible(const TypeDescriptor* a, const TypeDescriptor* b);

// The result type of addition, subtraction or multiplication with at least one tensor operand,
// and true; none and false when the operation is refused. New result tensors are anonymous and
// unpacked, and their dimensions keep only the index type and size of the dimension they come
// from.
std::pair<const TypeDescriptor*, bool> TensorArithmeticResultType(TypeArena& arena, TensorOperation operation,
                                                                  const TypeDescriptor* left,
                                                                  const TypeDescriptor* right);
// The type of a sum over the whole tensor (its element type) or, when alongAxis is set, along
// one axis (the tensor without that dimension, on the host).
std::pair<const TypeDescriptor*, bool> TensorSumResultType(TypeArena& arena, const TypeDescriptor* t, std::int64_t axis,
                                                           bool alongAxis, const AbiPtr& abi);
// The type of a product of quantized matrices (or a matrix and a vector) accumulated in the
// given element type.
std::pair<const TypeDescriptor*, bool> TensorWideningProductResultType(TypeArena& arena, const TypeDescriptor* left,
                                                                       const TypeDescriptor* right,
                                                                       const TypeDescriptor* accumulator,
                                                                       const AbiPtr& abi);

}  // namespace ostel::typesystem
