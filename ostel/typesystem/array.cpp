#include "ostel/typesystem/array.h"

#include <atomic>
#include <limits>
#include <mutex>

#include "ostel/support/format.h"

namespace ostel::typesystem {

namespace {

struct arrayDimension {
  const TypeDescriptor* IndexType_;
  std::int64_t LowerBound_;
  std::int64_t Size_;
  ValueSourceRole ValueSourceRole_;
  std::string ValueSource_;
};

class arrayTypeDescriptor final : public ArrayTypeDescriptor {
 public:
  arrayTypeDescriptor(std::string name, const TypeDescriptor* element, bool packed, DataTypeOrigin origin, AbiPtr abi,
                      std::vector<ArrayDimensionSpecification> dimensions)
      : ArrayTypeDescriptor(DataTypeKind::Array, origin),
        ArrayName_(std::move(name)),
        ElementType_(OrUnknown(element)),
        IsPacked_(packed),
        abi(std::move(abi)) {
    RequireAbi(this->abi);
    if (dimensions.empty()) dimensions.push_back(ArrayDimensionSpecification{});
    Dimensions_.reserve(dimensions.size());
    for (auto& d : dimensions) {
      Dimensions_.push_back({OrUnknown(d.IndexType), d.LowerBound, d.Size, d.ValueSourceRole, std::move(d.ValueSource)});
    }
    if (ElementType_->HasCapability(DataTypeCapability::Plain)) Capabilities_ |= DataTypeCapability::Plain;
  }

  void SetInstantiation(std::string templateName, std::vector<const TypeDescriptor*> typeArguments,
                        TensorClass tensorClass) {
    TemplateName_ = std::move(templateName);
    TypeArguments_ = std::move(typeArguments);
    TensorClass_ = tensorClass;
  }

  std::int64_t Alignment() const override {
    if (Placement_ == PlacementClass::Device) return abi->PointerSize();
    std::call_once(alignmentOnce, [this] { ByteAlignment = IsPacked_ ? 1 : ElementType_->Alignment(); });
    return ByteAlignment;
  }

  std::int64_t Size() const override {
    if (Placement_ == PlacementClass::Device) return abi->PointerSize();
    std::call_once(sizeOnce, [this] {
      std::int64_t count = ElementCount();
      std::int64_t total = 0;
      // A size past the 64-bit range cannot be stored; report it like any other layout overflow
      // rather than wrap into a wrong size.
      if (__builtin_mul_overflow(count, ElementType_->Size(), &total)) {
        RaiseTypeSystemFailure(kAlignmentOverflow, count, ElementType_->Size());
      }
      ByteSize = IsPacked_ ? total : RoundUp(total, Alignment());
    });
    return ByteSize;
  }

  std::string String() const override { return ArrayName_.empty() ? ArrayDataTypeName() : ArrayName_; }

  std::string ArrayDataTypeName() const override {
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
    const char* word = TensorClass_ == TensorClass::Matrix ? "matrix"
                       : TensorClass_ == TensorClass::Tensor ? "tensor"
                                                             : "vector";
    return support::Format("%s[%s] of %v%s", word, joined, ElementType_->String(),
                           Placement_ == PlacementClass::Device ? " on gpu" : "");
  }

  bool Equal(const TypeDescriptor* other) const override {
    const auto* b = dynamic_cast<const arrayTypeDescriptor*>(other);
    if (!b) return false;
    if (b == this) return true;
    if (TensorClass_ != b->TensorClass_ || Placement_ != b->Placement_) return false;
    bool plain = TensorClass_ == TensorClass::Plain;
    if (plain && (ArrayName_ != b->ArrayName_ || IsPacked_ != b->IsPacked_)) return false;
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

  void PlaceOnDevice() const {
    if (TensorClass_ != TensorClass::Plain) Placement_ = PlacementClass::Device;
  }

  std::string ArrayName() const override { return ArrayName_; }
  const TypeDescriptor* ElementType() const override { return ElementType_; }
  bool IsPacked() const override { return IsPacked_; }
  std::int64_t DimensionCount() const override { return static_cast<std::int64_t>(Dimensions_.size()); }
  std::int64_t DimensionSize(std::int64_t i) const override { return InRange(i) ? Dimensions_[i].Size_ : 0; }
  std::int64_t DimensionLowerBound(std::int64_t i) const override { return InRange(i) ? Dimensions_[i].LowerBound_ : 0; }
  std::int64_t DimensionUpperBound(std::int64_t i) const override {
    return InRange(i) ? Dimensions_[i].LowerBound_ + Dimensions_[i].Size_ - 1 : -1;
  }
  const TypeDescriptor* DimensionIndexType(std::int64_t i) const override {
    return InRange(i) ? Dimensions_[i].IndexType_ : UnknownType();
  }
  std::vector<ArrayDimensionSpecification> Dimensions() const override {
    std::vector<ArrayDimensionSpecification> out;
    out.reserve(Dimensions_.size());
    for (const auto& d : Dimensions_) out.push_back({d.IndexType_, d.LowerBound_, d.Size_, d.ValueSourceRole_, d.ValueSource_});
    return out;
  }
  // The product of the dimension sizes; the largest signed 64-bit number when it does not fit.
  std::int64_t ElementCount() const override {
    std::int64_t count = 1;
    for (const auto& d : Dimensions_) {
      if (__builtin_mul_overflow(count, d.Size_, &count)) return std::numeric_limits<std::int64_t>::max();
    }
    return count;
  }

  // The number of elements between neighbours along the dimension (row-major, the last
  // dimension varying fastest); 0 for a dimension out of range.
  std::int64_t Stride(std::int64_t i) const override {
    if (!InRange(i)) return 0;
    std::int64_t stride = 1;
    for (std::size_t j = static_cast<std::size_t>(i) + 1; j < Dimensions_.size(); ++j) stride *= Dimensions_[j].Size_;
    return stride;
  }

  // The element position of the indices (each counted from its dimension's lower bound), in
  // row-major order; -1 when the count of indices differs from the dimension count.
  std::int64_t ElementOffset(const std::vector<std::int64_t>& indices) const override {
    if (indices.size() != Dimensions_.size()) return -1;
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      offset += (indices[i] - Dimensions_[i].LowerBound_) * Stride(static_cast<std::int64_t>(i));
    }
    return offset;
  }

 private:
  bool InRange(std::int64_t i) const { return i >= 0 && i < static_cast<std::int64_t>(Dimensions_.size()); }

  std::string ArrayName_;
  const TypeDescriptor* ElementType_;
  bool IsPacked_;
  TensorClass TensorClass_ = TensorClass::Plain;
  // Set to the device in place by StampDevicePlacement.
  mutable std::atomic<PlacementClass> Placement_{PlacementClass::Host};
  std::vector<arrayDimension> Dimensions_;
  std::string TemplateName_;
  std::vector<const TypeDescriptor*> TypeArguments_;
  mutable std::int64_t ByteSize = -1;
  mutable std::int64_t ByteAlignment = -1;
  mutable std::once_flag sizeOnce;
  mutable std::once_flag alignmentOnce;
  AbiPtr abi;
};

}  // namespace

void StampDevicePlacement(const TypeDescriptor* t) {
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
  array->SetInstantiation(std::move(templateName), std::move(typeArguments), tensorClass);
  return array;
}

}  // namespace ostel::typesystem
