/*
 * Computes the bit layout of bitrecord types and the width each field type takes in one. The
 * constructor does all the layout work: it takes size and alignment from the ABI, then walks the
 * fields in order, asking BitrecordFieldTypeWidth for each width and keeping a running offset. The
 * other methods only read what it stored. Records and their fields are made in the same arena, and
 * the record points to its fields.
 */
#include "ostel/typesystem/bitrecord.h"

#include <bit>
#include <limits>

#include "ostel/support/format.h"
#include "ostel/typesystem/sizepolicy.h"

namespace ostel::typesystem {

namespace {

// A field cannot know its own position, so the record passes in the order, offset and width. The
// data type is kept as given and may be null.
class bitrecordField final : public BitrecordField {
 public:
  bitrecordField(const BitrecordFieldSpec& spec, std::int64_t order, std::int64_t offset, std::int64_t width)
      : FieldName_(spec.FieldName),
        DataType_(spec.DataType),
        Order_(order),
        BitOffset_(offset),
        BitWidth_(width),
        AccessMode_(spec.AccessMode) {}

  BitrecordFieldAccessMode AccessMode() const override { return AccessMode_; }
  std::int64_t BitOffset() const override { return BitOffset_; }
  std::int64_t BitWidth() const override { return BitWidth_; }
  const TypeDescriptor* DataType() const override { return DataType_; }
  std::string FieldName() const override { return FieldName_; }
  std::int64_t Order() const override { return Order_; }

 private:
  std::string FieldName_;
  const TypeDescriptor* DataType_;
  std::int64_t Order_;
  std::int64_t BitOffset_;
  std::int64_t BitWidth_;
  BitrecordFieldAccessMode AccessMode_;
};

// Holds the declared width apart from the sum of its field widths; size, name and bounds follow
// the declared one.
class bitrecordTypeDescriptor final : public BitrecordTypeDescriptor {
 public:
  bitrecordTypeDescriptor(TypeArena& arena, std::string name, std::int64_t width,
                          const std::vector<BitrecordFieldSpec>& fields, DataTypeOrigin origin, AbiPtr abi)
      : BitrecordTypeDescriptor(DataTypeKind::Bitrecord, origin),
        BitrecordName_(std::move(name)),
        Width_(width),
        abi(std::move(abi)) {
    // Reads the member, since the parameter it hides has already been moved from.
    const auto& target = RequireAbi(this->abi);
    Alignment_ = target.TypeAlignment("uint64");
    auto [size, ok] = bitSequenceByteSize(width, target);
    Size_ = ok ? size : 0;
    std::int64_t offset = 0;
    Fields_.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // The flag is dropped on purpose of the layout rule: a type without a width yields 0 here
      // and leaves the running offset where it was. A bool, a subrange 0..5 and a five-literal
      // enumeration take 1, 3 and 3 bits, at offsets 0, 1 and 4.
      std::int64_t fieldWidth = BitrecordFieldTypeWidth(fields[i].DataType).first;
      Fields_.push_back(arena.Make<bitrecordField>(fields[i], static_cast<std::int64_t>(i), offset, fieldWidth));
      // Offsets past the 64-bit range cannot be meant; they stay at the largest one.
      if (__builtin_add_overflow(offset, fieldWidth, &offset)) offset = std::numeric_limits<std::int64_t>::max();
    }
  }

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }
  std::string String() const override { return BitrecordName_.empty() ? BitrecordDataTypeName() : BitrecordName_; }
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    const auto* b = dynamic_cast<const bitrecordTypeDescriptor*>(other);
    if (!b || b->BitrecordName_ != BitrecordName_ || b->Width_ != Width_ || b->Fields_.size() != Fields_.size()) {
      return false;
    }
    for (std::size_t i = 0; i < Fields_.size(); ++i) {
      const auto* x = Fields_[i];
      const auto* y = b->Fields_[i];
      // Comparing names and numbers first settles most differences before the type comparison,
      // which may have to descend into nested types.
      if (x->FieldName() != y->FieldName() || x->BitOffset() != y->BitOffset() || x->BitWidth() != y->BitWidth()) {
        return false;
      }
      // A missing field type stands as unknown on both sides, which also avoids calling Equal
      // through null.
      if (!OrUnknown(x->DataType())->Equal(OrUnknown(y->DataType()))) return false;
    }
    return true;
  }
  std::string BitrecordDataTypeName() const override { return support::Format("bitrecord[%d]", Width_); }
  std::string BitrecordName() const override { return BitrecordName_; }
  // Field names need not be unique; the first declared match is returned, and null when there is
  // none.
  const BitrecordField* Field(const std::string& name) const override {
    for (const auto* f : Fields_) {
      if (f->FieldName() == name) return f;
    }
    return nullptr;
  }
  std::vector<const BitrecordField*> Fields() const override { return {Fields_.begin(), Fields_.end()}; }
  std::int64_t Width() const override { return Width_; }
  std::int64_t LowerBound() const override { return 0; }
  // A width of 0 gives -1, an upper bound below the lower one, which marks an empty range.
  std::int64_t UpperBound() const override { return Width_ - 1; }

 private:
  std::string BitrecordName_;
  std::int64_t Width_;
  std::vector<const bitrecordField*> Fields_;
  std::int64_t Size_ = 0;
  std::int64_t Alignment_ = 0;
  AbiPtr abi;
};

// The position of the highest set bit plus one; 0 for 0.
std::int64_t BitLength(std::int64_t v) { return std::bit_width(static_cast<std::uint64_t>(v)); }

}  // namespace

const BitrecordTypeDescriptor* NewBitrecordTypeDescriptor(TypeArena& arena, std::string name, std::int64_t width,
                                                          const std::vector<BitrecordFieldSpec>& fields,
                                                          DataTypeOrigin origin, const AbiPtr& abi) {
  // The arena appears twice because the record is made in it and the constructor also needs it to
  // make the fields.
  return arena.Make<bitrecordTypeDescriptor>(arena, std::move(name), width, fields, origin, abi);
}

std::pair<std::int64_t, bool> BitrecordFieldTypeWidth(const TypeDescriptor* t) {
  if (!t) return {0, false};
  if (const auto* p = AsInterface<PrimitiveTypeDescriptor>(t); p && t->IsPrimitive()) {
    // Bool is the only primitive with a width; an integer has to be narrowed to a subrange to take
    // part in the layout.
    if (p->PrimitiveType() == PrimitiveDataType::Bool) return {1, true};
    return {0, false};
  }
  if (const auto* s = AsInterface<SubrangeTypeDescriptor>(t); s && t->IsSubrange()) {
    if (s->LowerBound() < 0) return {0, false};
    // The bit length of 0 is 0, so the range 0..0 needs this case to get its one bit.
    if (s->UpperBound() <= 0) return {1, true};
    // Only the upper bound matters: 5 is 101 in binary, so 0..5 and 4..5 both take 3 bits.
    return {BitLength(s->UpperBound()), true};
  }
  if (const auto* e = AsInterface<EnumTypeDescriptor>(t); e && t->IsEnum()) {
    auto n = static_cast<std::int64_t>(e->Literals().size());
    if (n <= 1) return {1, true};
    // Literals are numbered from 0, so the highest number is n - 1. With 256 literals that is 255,
    // which fits 8 bits, while the bit length of 256 itself would be 9.
    return {BitLength(n - 1), true};
  }
  if (const auto* b = AsInterface<BitsetTypeDescriptor>(t); b && t->IsBitset()) return {b->Width(), true};
  return {0, false};
}

}  // namespace ostel::typesystem
