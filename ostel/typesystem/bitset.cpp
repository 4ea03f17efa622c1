/*
 * Describes a bitset type to the type system: the constructor works out size and alignment once
 * from the target ABI, and the accessors then only read what it stored. Descriptors are made in
 * the caller's TypeArena and handed out as const interface pointers, so the concrete class stays
 * local.
 */
#include "ostel/typesystem/bitset.h"

#include "ostel/support/format.h"
#include "ostel/typesystem/sizepolicy.h"

namespace ostel::typesystem {

namespace {

class bitsetTypeDescriptor final : public BitsetTypeDescriptor {
 public:
  bitsetTypeDescriptor(std::string name, std::int64_t width, DataTypeOrigin origin, AbiPtr abi)
      : BitsetTypeDescriptor(DataTypeKind::Bitset, origin),
        BitsetName_(std::move(name)),
        Width_(width),
        abi(std::move(abi)) {
    // Reads the member, since the parameter of the same name has already been moved from in the
    // initializer list.
    const auto& target = RequireAbi(this->abi);
    Alignment_ = target.TypeAlignment("uint64");
    auto [size, ok] = bitSequenceByteSize(width, target);
    Size_ = ok ? size : 0;
  }

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override { return BitsetName_.empty() ? BitsetDataTypeName() : BitsetName_; }
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    const auto* b = dynamic_cast<const bitsetTypeDescriptor*>(other);
    // Name and width decide equality; origin and ABI take no part.
    return b != nullptr && b->BitsetName_ == BitsetName_ && b->Width_ == Width_;
  }
  std::string BitsetDataTypeName() const override { return support::Format("bitset[%d]", Width_); }
  std::string BitsetName() const override { return BitsetName_; }
  std::int64_t Width() const override { return Width_; }
  std::int64_t LowerBound() const override { return 0; }
  // Inclusive bound: width 8 gives 0..7, and width 0 gives -1, an empty range.
  std::int64_t UpperBound() const override { return Width_ - 1; }

 private:
  std::string BitsetName_;
  std::int64_t Width_;
  std::int64_t Size_ = 0;
  std::int64_t Alignment_ = 0;
  AbiPtr abi;
};

}  // namespace

const BitsetTypeDescriptor* NewBitsetTypeDescriptor(TypeArena& arena, std::string name, std::int64_t width,
                                                    DataTypeOrigin origin, const AbiPtr& abi) {
  return arena.Make<bitsetTypeDescriptor>(std::move(name), width, origin, abi);
}

}  // namespace ostel::typesystem
