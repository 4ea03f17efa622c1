/*
 * Makes the descriptors of wide integers and decides which types widen into them. Size and
 * alignment are worked out once, from the ABI, as a descriptor is made in the arena, and the
 * queries then read the stored results. The two free functions ask a type for an interface and
 * judge by its answers, so the concrete class stays private to this unit.
 */
#include "ostel/typesystem/wideinteger.h"

#include "ostel/support/format.h"
#include "ostel/typesystem/sizepolicy.h"

namespace ostel::typesystem {

namespace {

class wideIntegerTypeDescriptor final : public WideIntegerTypeDescriptor {
 public:
  wideIntegerTypeDescriptor(std::string name, std::int64_t width, bool isSigned, DataTypeOrigin origin,
                            const AbiPtr& abi)
      : WideIntegerTypeDescriptor(DataTypeKind::WideInteger, origin,
                                  typesystem::Capabilities(DataTypeKind::WideInteger) |
                                      (isSigned ? DataTypeCapability::Negatable : DataTypeCapability::None)),
        WideIntegerName_(std::move(name)),
        Width_(width),
        Signed_(isSigned),
        abi(abi) {
    // The name abi means the parameter here, not the member it also initializes.
    const auto& target = RequireAbi(abi);
    auto [size, ok] = bitSequenceByteSize(width, target);
    // A width whose byte size cannot be computed is kept as size 0 rather than raised, and
    // WordCount() then answers 0.
    Size_ = ok ? size : 0;
    Alignment_ = target.TypeAlignment("uint64");
  }

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  // A nameless type is printed by its structure: signed with width 256 gives int[256].
  std::string String() const override { return WideIntegerName_.empty() ? WideIntegerDataTypeName() : WideIntegerName_; }
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    // A null or foreign descriptor fails the cast and compares unequal. Size and alignment are not
    // compared.
    const auto* w = dynamic_cast<const wideIntegerTypeDescriptor*>(other);
    return w != nullptr && w->WideIntegerName_ == WideIntegerName_ && w->Width_ == Width_ && w->Signed_ == Signed_;
  }

  std::int64_t LowerBound() const override { return 0; }
  // The bounds are inclusive and span the width, not the integer's values: 0 to 255 for width 256.
  std::int64_t UpperBound() const override { return Width_ - 1; }
  bool Signed() const override { return Signed_; }
  std::string WideIntegerDataTypeName() const override {
    return support::Format(Signed_ ? "int[%d]" : "uint[%d]", Width_);
  }
  std::string WideIntegerName() const override { return WideIntegerName_; }
  std::int64_t Width() const override { return Width_; }
  std::int64_t WordCount() const override {
    std::int64_t word = abi->TypeSize("uint64");
    // A size of 32 bytes with 8-byte words gives 4; the test keeps a zero word size out of the
    // division.
    return word > 0 ? Size_ / word : 0;
  }

 private:
  std::string WideIntegerName_;
  std::int64_t Width_;
  bool Signed_;
  std::int64_t Size_ = 0;
  std::int64_t Alignment_ = 0;
  AbiPtr abi;
};

}  // namespace

const WideIntegerTypeDescriptor* NewWideIntegerTypeDescriptor(TypeArena& arena, std::string name, std::int64_t width,
                                                              bool isSigned, DataTypeOrigin origin, const AbiPtr& abi) {
  return arena.Make<wideIntegerTypeDescriptor>(std::move(name), width, isSigned, origin, abi);
}

bool IsWideIntegerBridgeType(const TypeDescriptor* t) {
  const auto* p = AsInterface<PrimitiveTypeDescriptor>(t);
  return p != nullptr && (p->PrimitiveType() == PrimitiveDataType::Int64 || p->PrimitiveType() == PrimitiveDataType::Uint64);
}

bool CanWidenIntoWideInteger(const TypeDescriptor* source, const TypeDescriptor* target) {
  const auto* to = AsInterface<WideIntegerTypeDescriptor>(target);
  if (!to || !source) return false;
  if (const auto* from = AsInterface<WideIntegerTypeDescriptor>(source)) {
    // The width must grow strictly, so equal widths are refused even for the same type. uint[128]
    // goes into int[256], but int[128] does not go into uint[256].
    return to->Width() > from->Width() && (to->Signed() || !from->Signed());
  }
  // Signedness decides here: int64 goes into int[256] but not into uint[256], while uint64 goes
  // into both.
  if (source->IsPrimitive() && source->IsIntegral()) return to->Signed() || source->IsUnsigned();
  return false;
}

}  // namespace ostel::typesystem
