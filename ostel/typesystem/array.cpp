/*
 * Gives static arrays and static tensors their layout, printed form, equality and element
 * addressing. The constructor normalises its input once: missing types become unknown and at least
 * one dimension exists, so the other methods use both without checks. Size builds on ElementCount
 * and Alignment, and ElementOffset builds on Stride. A tensor is constructed like a plain array
 * and then marked with its class; a later move to the device changes the size, alignment, printed
 * form and equality it reports.
 */
#include "ostel/typesystem/array.h"

#include <atomic>
#include <limits>

#include "ostel/support/format.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

arrayTypeDescriptor::arrayTypeDescriptor(std::string name, const TypeDescriptor* element, bool packed,
                                         DataTypeOrigin origin, AbiPtr abi,
                                         std::vector<ArrayDimensionSpecification> dimensions)
    : ArrayTypeDescriptor(DataTypeKind::Array, origin),
      ArrayName_(std::move(name)),
      ElementType_(OrUnknown(element)),
      IsPacked_(packed),
      abi(std::move(abi)) {
  // The parameter of the same name has been moved from by now, so the check must read the member.
  // Failing here lets the device branches of Alignment and Size dereference the ABI without a
  // check.
  RequireAbi(this->abi);
  // With no dimensions at all the product in ElementCount would be 1, and the array would take the
  // size of one element. The default dimension of size 0 makes the count 0 instead.
  if (dimensions.empty()) dimensions.push_back(ArrayDimensionSpecification{});
  Dimensions_.reserve(dimensions.size());
  for (auto& d : dimensions) {
    Dimensions_.push_back({OrUnknown(d.IndexType), d.LowerBound, d.Size, d.ValueSourceRole, std::move(d.ValueSource)});
  }
  if (ElementType_->HasCapability(DataTypeCapability::Plain)) Capabilities_ |= DataTypeCapability::Plain;
}

std::int64_t arrayTypeDescriptor::Alignment() const {
  // Placement is tested before the kept figure is looked at, so an alignment worked out while the
  // tensor was still on the host is not returned once it has moved. Size follows the same order.
  if (Placement() == PlacementClass::Device) return abi->PointerSize();
  return KeptLayoutFigure(ByteAlignment, [this] { return IsPacked_ ? 1 : ElementType_->Alignment(); });
}

std::int64_t arrayTypeDescriptor::Size() const {
  if (Placement() == PlacementClass::Device) return abi->PointerSize();
  return KeptLayoutFigure(ByteSize, [this] {
    std::int64_t count = ElementCount();
    std::int64_t total = 0;
    // A size past the 64-bit range cannot be stored; report it like any other layout overflow
    // rather than wrap into a wrong size.
    if (__builtin_mul_overflow(count, ElementType_->Size(), &total)) {
      RaiseTypeSystemFailure(kAlignmentOverflow, count, ElementType_->Size());
    }
    // Three elements of 5 bytes with alignment 4 total 15 bytes, which round up to 16; a packed
    // array stays at 15.
    return IsPacked_ ? total : RoundUp(total, Alignment());
  });
}

std::string arrayTypeDescriptor::ArrayName() const {
  // Once the flag is set the stored name is no longer read, and the array prints and compares as
  // if it had been declared without a name.
  return nameShed.load(std::memory_order_acquire) ? std::string() : ArrayName_;
}

std::string arrayTypeDescriptor::String() const {
  std::string name = ArrayName();
  return name.empty() ? ArrayDataTypeName() : name;
}

// Each dimension of a plain array prints as its index type if known, else as a range when the
// lower bound is not 0, else as a bare count. With unknown index types, a lower bound of 1 and
// size 10 followed by a lower bound of 0 and size 4 gives "array[1..10,4] of ...". Tensors print
// sizes only.
std::string arrayTypeDescriptor::ArrayDataTypeName() const {
  std::string joined;
  for (std::size_t i = 0; i < Dimensions_.size(); ++i) {
    if (i > 0) joined += ',';
    const auto& d = Dimensions_[i];
    if (TensorClass_ != TensorClass::Plain) {
      joined += support::Format("%d", d.Size_);
    } else if (d.IndexType_->Kind() != DataTypeKind::Unknown) {
      joined += d.IndexType_->String();
    } else if (d.LowerBound_ != 0) {
      joined += support::Format("%d..%d", d.LowerBound_, d.LowerBound_ + d.Size_ - 1);
    } else {
      joined += support::Format("%d", d.Size_);
    }
  }
  if (TensorClass_ == TensorClass::Plain) {
    return support::Format("%s[%s] of %v", IsPacked_ ? "packed array" : "array", joined, ElementType_->String());
  }
  const char* word = TensorClass_ == TensorClass::Matrix   ? "matrix"
                     : TensorClass_ == TensorClass::Tensor ? "tensor"
                                                           : "vector";
  return support::Format("%s[%s] of %v%s", word, joined, ElementType_->String(),
                         Placement() == PlacementClass::Device ? " on gpu" : "");
}

// Tensors compare by class, placement, element type and sizes alone, so their names, packing,
// index types and lower bounds may differ. Plain arrays must agree on those as well. Value sources
// are not compared for either. A null argument fails the cast and compares unequal.
bool arrayTypeDescriptor::Equal(const TypeDescriptor* other) const {
  const auto* b = dynamic_cast<const arrayTypeDescriptor*>(other);
  if (!b) return false;
  if (b == this) return true;
  if (TensorClass_ != b->TensorClass_ || Placement() != b->Placement()) return false;
  bool plain = TensorClass_ == TensorClass::Plain;
  // Names go through ArrayName so that a shed name counts as empty on either side.
  if (plain && (ArrayName() != b->ArrayName() || IsPacked_ != b->IsPacked_)) return false;
  if (!ElementType_->Equal(b->ElementType_)) return false;
  if (Dimensions_.size() != b->Dimensions_.size()) return false;
  for (std::size_t i = 0; i < Dimensions_.size(); ++i) {
    const auto& x = Dimensions_[i];
    const auto& y = b->Dimensions_[i];
    if (x.Size_ != y.Size_) return false;
    if (plain && (!x.IndexType_->Equal(y.IndexType_) || x.LowerBound_ != y.LowerBound_)) return false;
  }
  return true;
}

std::vector<ArrayDimensionSpecification> arrayTypeDescriptor::Dimensions() const {
  std::vector<ArrayDimensionSpecification> out;
  out.reserve(Dimensions_.size());
  for (const auto& d : Dimensions_) {
    out.push_back({d.IndexType_, d.LowerBound_, d.Size_, d.ValueSourceRole_, d.ValueSource_});
  }
  return out;
}

// The product of the dimension sizes; the largest signed 64-bit number when it does not fit.
std::int64_t arrayTypeDescriptor::ElementCount() const {
  std::int64_t count = 1;
  for (const auto& d : Dimensions_) {
    if (__builtin_mul_overflow(count, d.Size_, &count)) return std::numeric_limits<std::int64_t>::max();
  }
  return count;
}

// The number of elements between neighbours along the dimension (row-major, the last dimension
// varying fastest); 0 for a dimension out of range. A stride past the 64-bit range is a layout
// overflow, never a wrapped number.
std::int64_t arrayTypeDescriptor::Stride(std::int64_t i) const {
  if (!InRange(i)) return 0;
  std::int64_t stride = 1;
  // Only the dimensions after this one count: sizes 2, 3 and 4 give strides 12, 4 and 1.
  for (std::size_t j = static_cast<std::size_t>(i) + 1; j < Dimensions_.size(); ++j) {
    std::int64_t size = Dimensions_[j].Size_;
    if (__builtin_mul_overflow(stride, size, &stride)) RaiseTypeSystemFailure(kAlignmentOverflow, stride, size);
  }
  return stride;
}

// The element position of the indices (each counted from its dimension's lower bound), in
// row-major order; -1 when the count of indices differs from the dimension count. A position
// past the 64-bit range is a layout overflow.
std::int64_t arrayTypeDescriptor::ElementOffset(const std::vector<std::int64_t>& indices) const {
  if (indices.size() != Dimensions_.size()) return -1;
  // For sizes 2 and 3 with lower bounds 1 and 0, the strides are 3 and 1, so indices 2 and 1 give
  // (2 - 1) * 3 + (1 - 0) * 1 = 4.
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    std::int64_t stride = Stride(static_cast<std::int64_t>(i));
    std::int64_t distance = 0;
    std::int64_t step = 0;
    // A negative lower bound can push the distance of a large index past the 64-bit range, so even
    // the subtraction is checked.
    if (__builtin_sub_overflow(indices[i], Dimensions_[i].LowerBound_, &distance)) {
      RaiseTypeSystemFailure(kAlignmentOverflow, indices[i], Dimensions_[i].LowerBound_);
    }
    if (__builtin_mul_overflow(distance, stride, &step)) RaiseTypeSystemFailure(kAlignmentOverflow, distance, stride);
    if (__builtin_add_overflow(offset, step, &offset)) RaiseTypeSystemFailure(kAlignmentOverflow, offset, step);
  }
  return offset;
}

void StampDevicePlacement(const TypeDescriptor* t) {
  // The cast passes over null and other kinds of type. It does not tell a plain array from a
  // tensor, so that choice rests with PlaceOnDevice.
  if (const auto* array = dynamic_cast<const arrayTypeDescriptor*>(t)) array->PlaceOnDevice();
}

const ArrayTypeDescriptor* NewArrayTypeDescriptorWithDimensions(TypeArena& arena, std::string name,
                                                                const TypeDescriptor* element, bool packed,
                                                                DataTypeOrigin origin, const AbiPtr& abi,
                                                                std::vector<ArrayDimensionSpecification> dimensions) {
  return arena.Make<arrayTypeDescriptor>(std::move(name), element, packed, origin, abi, std::move(dimensions));
}

const ArrayTypeDescriptor* newInstantiatedArrayTypeDescriptor(TypeArena& arena, std::string templateName,
                                                              std::vector<const TypeDescriptor*> typeArguments,
                                                              std::string name, const TypeDescriptor* element,
                                                              bool packed, DataTypeOrigin origin, const AbiPtr& abi,
                                                              std::vector<ArrayDimensionSpecification> dimensions,
                                                              TensorClass tensorClass) {
  auto* array = arena.Make<arrayTypeDescriptor>(std::move(name), element, packed, origin, abi, std::move(dimensions));
  // The tensor class is not a constructor argument, so it has to be set before the pointer is
  // handed out: printing and equality both branch on it.
  array->SetInstantiation(std::move(templateName), std::move(typeArguments), tensorClass);
  return array;
}

}  // namespace ostel::typesystem
