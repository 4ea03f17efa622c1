/*
 * Builds descriptors for a base type narrowed to an interval of signed 64-bit values. The
 * constructor reads size and alignment from the base once, and later queries return the stored
 * numbers. Callers reach the record through the factory at the end and see the abstract interface,
 * since the class is local to this file.
 */
#include "ostel/typesystem/subrange.h"

#include <limits>

#include "ostel/support/format.h"

namespace ostel::typesystem {

namespace {

class subrangeTypeDescriptor final : public SubrangeTypeDescriptor {
 public:
  // Fields are initialised in the order they are declared, so BaseType_ must stay declared ahead
  // of Size_ and Alignment_, which read it.
  subrangeTypeDescriptor(std::string name, const TypeDescriptor* base, std::int64_t low, std::int64_t high,
                         DataTypeOrigin origin)
      : SubrangeTypeDescriptor(DataTypeKind::Subrange, origin),
        SubrangeName_(std::move(name)),
        BaseType_(OrUnknown(base)),
        LowerBound_(low),
        UpperBound_(high),
        Size_(BaseType_->IsUnknown() ? 0 : BaseType_->Size()),
        Alignment_(BaseType_->IsUnknown() ? 0 : BaseType_->Alignment()) {}

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override { return SubrangeName_.empty() ? SubrangeDataTypeName() : SubrangeName_; }
  // The name counts: a named 1..3 differs from an anonymous 1..3 over the same base. Origin is not
  // compared.
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    const auto* s = dynamic_cast<const subrangeTypeDescriptor*>(other);
    return s != nullptr && s->SubrangeName_ == SubrangeName_ && BaseType_->Equal(s->BaseType_) &&
           s->LowerBound_ == LowerBound_ && s->UpperBound_ == UpperBound_;
  }
  const TypeDescriptor* BaseType() const override { return BaseType_; }
  // The number of values from the lower to the upper bound; 0 for an empty interval, and the
  // largest signed 64-bit number when the count does not fit.
  std::int64_t Cardinality() const override {
    if (LowerBound_ > UpperBound_) return 0;
    // Subtracting as unsigned avoids signed overflow when the bounds lie far apart; for -5..5 the
    // span is 10.
    auto span = static_cast<std::uint64_t>(UpperBound_) - static_cast<std::uint64_t>(LowerBound_);
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The test comes before adding 1, so the sum cannot leave the signed range: -5..5 gives 11,
    // while the full 64-bit interval gives the maximum.
    return span >= max ? static_cast<std::int64_t>(max) : static_cast<std::int64_t>(span + 1);
  }
  std::int64_t LowerBound() const override { return LowerBound_; }
  std::string SubrangeDataTypeName() const override {
    return support::Format("subrange[%d..%d] of %v", LowerBound_, UpperBound_, BaseType_->String());
  }
  std::string SubrangeName() const override { return SubrangeName_; }
  std::int64_t UpperBound() const override { return UpperBound_; }

 private:
  std::string SubrangeName_;
  const TypeDescriptor* BaseType_;
  std::int64_t LowerBound_;
  std::int64_t UpperBound_;
  std::int64_t Size_;
  std::int64_t Alignment_;
};

}  // namespace

const SubrangeTypeDescriptor* NewSubrangeTypeDescriptor(TypeArena& arena, std::string name,
                                                        const TypeDescriptor* baseType, std::int64_t lowerBound,
                                                        std::int64_t upperBound, DataTypeOrigin origin,
                                                        const AbiPtr& abi) {
  return arena.Make<subrangeTypeDescriptor>(std::move(name), baseType, lowerBound, upperBound, origin);
}

}  // namespace ostel::typesystem
