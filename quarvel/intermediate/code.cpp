/*
 * Makes the operands and instructions of a unit in its arena, builds projections, fills the table
 * behind the inline operand check and frees arena blocks during a last read. A maker takes a
 * record from the arena and then sets what its kind needs; a projection is built as a separate
 * value and copied into an address. Freeing takes two steps: TrackInstructions walks the finished
 * list and leaves one order per pool, and ReleaseInstructions frees along those orders. Bad
 * projections are raised as failures, while a refused operand shape comes back as a result.
 */
#include "quarvel/intermediate/code.h"

#include "ostel/support/format.h"
#include "quarvel/intermediate/block_finder.h"
#include "quarvel/intermediate/failures.h"
#include "quarvel/intermediate/instruction_make.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace quarvel::intermediate {

namespace {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::typesystem::AsInterface;

// The type a field contributes to a path: a tracked field stands for its plain inner value.
const TypeDescriptor* FieldValueType(const TypeDescriptor* type) {
  // One layer is taken off, so path segments and the pointer test in NewFieldPathProjection see
  // the inner type.
  if (auto tracked = AsInterface<ostel::typesystem::TrackedTypeDescriptor>(type)) return tracked->InnerType();
  return type;
}

}  // namespace

// The placeholders of a text are filled in order by the values given with the failure, so both
// must change together: kInvalidArrayElementSize takes the size, then the type's text.
const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap map = {
      {kInvalidAddressesContract, "invalid addresses contract for intermediate code operation: %v(%v, %v, %v)"},
      {kEmptyFieldPath, "empty field path in address projection metadata"},
      {kInvalidFieldSegment, "invalid field segment in address projection metadata at index: %v"},
      {kUnknownArrayElementType, "unknown array element type in address projection metadata"},
      {kInvalidArrayElementSize, "invalid array element size in address projection metadata: %v for type %v"},
      {kNilAddressAttachment, "nil address in address projection attachment"},
      {kUnrecognizedOperation, "unrecognized operation '%v' in intermediate code instruction: %v"},
      {kUnrecognizedEntryKind, "unrecognized symbol entry kind: %v"},
      {kUnrecognizedExportFormat, "unrecognized export format: %v"},
      {kExportFailed, "failed to export intermediate code"},
  };
  return map;
}

// ---- The arena ----------------------------------------------------------------------------------

namespace arena_detail {

namespace {
constexpr unsigned kPageShift = 21;
// The constructor tests alignment in bytes but indexes pages by the shift, so the two must
// describe the same page size.
static_assert(std::uintptr_t{1} << kPageShift == ostel::support::kHugePageBytes);
// Past this many pages between the first and the last large block, they are searched instead.
constexpr std::uintptr_t kMostPages = std::uintptr_t{1} << 16;
}  // namespace

BlockFinder::BlockFinder(std::vector<BlockRange> ranges) {
  // Both lists filled below inherit this order. The lowest searched address and the early stop in
  // locate() depend on it.
  std::sort(ranges.begin(), ranges.end(), [](const BlockRange& a, const BlockRange& b) { return a.first < b.first; });
  std::size_t blocks = 0;
  std::uintptr_t firstPage = UINTPTR_MAX, lastPage = 0;
  for (const BlockRange& range : ranges) {
    // Sized by the highest index, not by the number of ranges, since freed blocks leave gaps:
    // blocks 0 and 3 need four entries.
    blocks = std::max(blocks, range.block + 1);
    // A block that starts on a page boundary covers the start of each page it reaches. As blocks
    // do not overlap, a page has at most one such block, and one table entry is enough.
    if (range.first % ostel::support::kHugePageBytes == 0 && range.end - range.first >= ostel::support::kHugePageBytes) {
      paged_.push_back(range);
      firstPage = std::min(firstPage, range.first >> kPageShift);
      // The end is exclusive: a block of two pages that starts at page 5 ends at page 6, which the
      // minus one keeps from becoming 7.
      lastPage = std::max(lastPage, (range.end - 1) >> kPageShift);
    } else {
      searched_.push_back(range);
    }
  }
  last_.assign(blocks, 0);
  // Bounds the page table at 65,536 entries of four bytes, 256 KiB, however far apart the blocks
  // lie. The loop above only read the ranges, so the full sorted list can replace the partial one.
  if (!paged_.empty() && lastPage - firstPage >= kMostPages) {
    searched_ = std::move(ranges);
    paged_.clear();
  }
  if (!searched_.empty()) {
    searchedLowest_ = searched_.front().first;
    std::uintptr_t highest = 0;
    for (const BlockRange& range : searched_) highest = std::max(highest, range.end);
    searchedSpan_ = highest - searchedLowest_;
  }
  // The page table stays empty then, so locate() goes straight to the search.
  if (paged_.empty()) return;
  firstPage_ = firstPage;
  pages_.assign(lastPage - firstPage + 1, 0);
  pagedLowest_ = firstPage_ << kPageShift;
  pagedSpan_ = pages_.size() << kPageShift;
  for (std::size_t p = 0; p < paged_.size(); ++p) {
    for (std::uintptr_t page = paged_[p].first >> kPageShift; page <= (paged_[p].end - 1) >> kPageShift; ++page) {
      // The first paged block is entered as 2 and the third as 6, which leaves 0 for no block and
      // the lowest bit free. The last page is entered even if the block covers just part of it;
      // locate() checks the end.
      pages_[page - firstPage_] = static_cast<std::uint32_t>(p + 1) << 1;
    }
  }
  for (const BlockRange& range : searched_) {
    for (std::uintptr_t page = range.first >> kPageShift; page <= (range.end - 1) >> kPageShift; ++page) {
      // Has to follow the loop above, which assigns whole entries and would wipe this bit. Pages
      // outside the table need no mark, because an address there fails the page test in locate()
      // and is searched for anyway.
      if (page >= firstPage_ && page - firstPage_ < pages_.size()) pages_[page - firstPage_] |= 1;
    }
  }
}

const BlockRange* BlockFinder::locate(std::uintptr_t at) const {
  // The subtraction is unsigned, so a page below firstPage_ wraps to a huge number and fails the
  // same comparison as one past the end.
  if (const std::uintptr_t page = (at >> kPageShift) - firstPage_; page < pages_.size()) {
    const std::uint32_t entry = pages_[page];
    // A block covering the page's start holds the object unless it lies past the block's end.
    if (entry > 1 && at < paged_[(entry >> 1) - 1].end) return &paged_[(entry >> 1) - 1];
    // No searched block touches this page either, so the search can be left out. With entry 7, an
    // address past the end of the third paged block still goes on to the search.
    if ((entry & 1) == 0) return nullptr;
  }
  // An address below the lowest start wraps and is refused too. With no searched blocks the span
  // is 0, which refuses everything.
  if (at - searchedLowest_ >= searchedSpan_) return nullptr;
  for (const BlockRange& range : searched_) {
    // The blocks are sorted by start, so none of the later ones can hold the address.
    if (at < range.first) break;
    if (at < range.end) return &range;
  }
  return nullptr;
}

ReleaseOrder BlockFinder::Order() const {
  ReleaseOrder order;
  for (std::size_t b = 0; b < last_.size(); ++b) {
    std::size_t last = last_[b];
    // The two held blocks may have places not yet entered in last_. If block 2 was entered with
    // 40, came back and was last noted at 90, the larger value counts; taking 40 would free it too
    // early.
    if (b == held_.block) last = std::max(last, held_.last);
    if (b == held_.beforeBlock) last = std::max(last, held_.beforeLast);
    // A block the list does not refer to is left out, and so is not freed by a release.
    if (last > 0) order.blocks.push_back({b, last});
  }
  // Ascending, so that releaseUpTo can stop at the first block still needed.
  std::sort(order.blocks.begin(), order.blocks.end(),
            [](const ReleaseOrder::Entry& x, const ReleaseOrder::Entry& y) { return x.last < y.last; });
  return order;
}

}  // namespace arena_detail

void Arena::TrackInstructions(const std::vector<Instruction*>& listed) {
  // Two walks, one finder each, so that each keeps its blocks at hand; the first reads only the
  // list.
  arena_detail::BlockFinder instructions(instructions_.FilledBlocks());
  instructions.NoteEach(listed.size(), [&](std::size_t at, auto&& note) {
    // A null entry is skipped but keeps its place, so the counts given to ReleaseInstructions are
    // positions in the list as passed. The pointer is noted without reading the instruction.
    if (listed[at] != nullptr) note(listed[at]);
  });
  arena_detail::BlockFinder addresses(addresses_.FilledBlocks());
  addresses.NoteEach(listed.size(), [&](std::size_t at, auto&& note) {
    const Instruction* instruction = listed[at];
    if (instruction == nullptr) return;
    // Most instructions name the empty operand, which lies in no block, in one slot or more: it is
    // told at once rather than by the finder's region tests.
    const Quadruple& q = instruction->Quadruple;
    const Address* empty = EmptyAddress();
    if (q.Arg1 != empty) note(q.Arg1);
    if (q.Arg2 != empty) note(q.Arg2);
    if (q.Result != empty) note(q.Result);
    // Only phi instructions have inputs.
    if (!instruction->PhiInputs.empty()) {
      // These operands are read through the instruction too, so they must hold back their blocks
      // like the three slots do.
      for (const PhiOperand& input : instruction->PhiInputs) note(input.Value);
    }
  });
  // A fresh order also sets released back to 0, so a new tracking starts from its own first block.
  instructionOrder_ = instructions.Order();
  addressOrder_ = addresses.Order();
}

// Frees from the front of the order until a block is still needed. An entry's last is a place plus
// one, so last <= count means that all its places are below count. With lasts of 100, 250 and 400,
// a count of 300 frees two blocks and a later count of 400 frees the third.
template <class T>
void Arena::releaseUpTo(Pool<T>& pool, arena_detail::ReleaseOrder& order, std::size_t count) {
  while (order.released < order.blocks.size() && order.blocks[order.released].last <= count) {
    // The cursor stays in the order between calls, so no block is handed to Free twice by one
    // tracking.
    pool.Free(order.blocks[order.released++].block);
  }
}

// The count runs from the start of the list, not from the previous call, and a smaller one than
// before frees nothing. Without a TrackInstructions call the orders are empty and nothing is
// freed.
void Arena::ReleaseInstructions(std::size_t count) {
  releaseUpTo(instructions_, instructionOrder_, count);
  releaseUpTo(addresses_, addressOrder_, count);
}


// ---- Values -------------------------------------------------------------------------------------

std::optional<std::int64_t> Value::Integer() const {
  if (auto i = std::get_if<std::int64_t>(&data)) return *i;
  // The bits are kept: the largest unsigned value comes back as -1. A caller that must tell the
  // two apart has to look at the variant.
  if (auto u = std::get_if<std::uint64_t>(&data)) return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

std::string Value::String() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(double f) const { return ostel::support::ShortestFloat(f); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const ValueList& list) const {
      std::string out = "[";
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ' ';
        // Nested lists recurse, as in [1 [2 3]]. Texts are not quoted, so the single element "a b"
        // reads like two.
        out += list[i].String();
      }
      out += ']';
      return out;
    }
  };
  return std::visit(Visitor{}, data);
}

// ---- Addresses ----------------------------------------------------------------------------------

// The records are made with their members in place rather than made empty and assigned. A
// nameless operand is made without a name to move in: moving even an empty text copies its
// characters.
Address* NewTemporaryAddress(Arena& arena, std::string name, const TypeDescriptor* dataType) {
  if (name.empty()) return NewTemporaryAddress(arena, dataType);
  Address* a = arena.MakeAddress(std::move(name));
  a->DataType = dataType;
  // TemporaryNumber stays 0 here, which leaves the name as the operand's identity until a number
  // is given.
  a->Variant = Variant::Temporary;
  return a;
}

// A nil value takes the plain record, without a second slot, and reads back as nil. An empty text
// is not nil and still takes the slot.
Address* NewLiteralAddress(Arena& arena, const TypeDescriptor* dataType, Value value) {
  // The value is moved once, into the slot beside the operand.
  Address* a = value.IsNil() ? arena.MakeAddress() : arena.MakeLiteralAddress(std::move(value));
  a->DataType = dataType;
  a->Variant = Variant::Literal;
  return a;
}

// Needs no test for nil, since even an empty text is a value.
Address* NewTextLiteralAddress(Arena& arena, const TypeDescriptor* dataType, std::string text) {
  Address* a = arena.MakeLiteralAddress(std::move(text));
  a->DataType = dataType;
  a->Variant = Variant::Literal;
  return a;
}

Address* NewVariableAddress(Arena& arena, std::string name, const TypeDescriptor* dataType,
                            std::int64_t depthDifference, MemoryModifier modifier) {
  // The arguments fill the first members of Address by position, so Name and DataType must stay
  // first and in this order.
  Address* a = arena.MakeAddress(std::move(name), dataType);
  a->Variant = Variant::Variable;
  // The member is 32 bits wide, so the difference has to fit there.
  a->DepthDifference = depthDifference;
  a->Modifier = modifier;
  return a;
}

Address* NewParameterAddress(Arena& arena, std::string name, const TypeDescriptor* dataType,
                             std::int64_t depthDifference, ParameterPassingMode mode, MemoryModifier modifier) {
  Address* a = arena.MakeAddress();
  a->Name = std::move(name);
  a->Variant = Variant::Parameter;
  a->DataType = dataType;
  a->DepthDifference = depthDifference;
  a->Mode = mode;
  a->Modifier = modifier;
  return a;
}

Instruction* NewInstruction(Arena& arena, Operation operation, const Address* arg1, const Address* arg2,
                            const Address* result, std::int64_t tokenStreamIndex) {
  return detail::MakeInstruction(arena, operation, arg1, arg2, result, tokenStreamIndex);
}

// ---- Projections --------------------------------------------------------------------------------

AddressProjection NewFieldPathProjection(const std::vector<const StructureField*>& path) {
  if (path.empty()) RaiseIntermediateFailure(kEmptyFieldPath);
  AddressProjection projection;
  // Room for the most a path can need, a field and a dereference for each step, so the list does
  // not grow on the way.
  projection.Segments.reserve(path.size() * 2);
  const TypeDescriptor* leaf = nullptr;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const StructureField* field = path[i];
    // The null test has to come first, as the others read through the pointer.
    if (field == nullptr || field->DataType() == nullptr || field->DataType()->IsUnknown()) {
      RaiseIntermediateFailure(kInvalidFieldSegment, i);
    }
    const TypeDescriptor* type = FieldValueType(field->DataType());
    AddressProjectionSegment segment;
    segment.Kind = AddressProjectionSegmentKind::Field;
    segment.Field = StructureFieldSegment{field->FieldName(), type, field->Order(), field->ByteOffset()};
    projection.Segments.push_back(std::move(segment));
    // Offsets are added across dereferences as well: a pointer field at 8 and a field at 16 in its
    // target give 24. That is no single displacement in memory, so whoever follows such a path
    // needs the segments.
    projection.TotalByteOffset += field->ByteOffset();
    leaf = type;
    // A pointer at the end of the path is itself the place selected, so it gets no dereference.
    // For a pointer followed by a plain field the segments are field, dereference, field.
    if (i + 1 < path.size() && type->IsPointer()) {
      auto pointer = AsInterface<ostel::typesystem::PointerTypeDescriptor>(type);
      const TypeDescriptor* target = pointer ? pointer->ValueType() : nullptr;
      if (AsInterface<ostel::typesystem::StructureTypeDescriptor>(target) == nullptr) {
        RaiseIntermediateFailure(kInvalidFieldSegment, i);
      }
      AddressProjectionSegment dereference;
      dereference.Kind = AddressProjectionSegmentKind::Dereference;
      dereference.Dereference = PointerDereferenceSegment{target};
      projection.Segments.push_back(std::move(dereference));
    }
  }
  projection.LeafDataType = leaf;
  return projection;
}

AddressProjection NewArrayElementProjection(const TypeDescriptor* elementType, std::int64_t lowerBound) {
  if (elementType == nullptr || elementType->IsUnknown()) RaiseIntermediateFailure(kUnknownArrayElementType);
  std::int64_t size = elementType->Size();
  // Zero is accepted; a negative size is refused before it can reach a segment.
  if (size < 0) RaiseIntermediateFailure(kInvalidArrayElementSize, size, elementType->String());
  AddressProjection projection;
  AddressProjectionSegment segment;
  segment.Kind = AddressProjectionSegmentKind::ArrayElement;
  segment.Array = ArrayElementSegment{elementType, size, lowerBound};
  projection.Segments.push_back(std::move(segment));
  // TotalByteOffset stays 0, since the offset depends on the index, which the instruction carries
  // as an operand.
  projection.LeafDataType = elementType;
  return projection;
}

Address* AttachAddressProjection(Address* address, const AddressProjection* projection) {
  if (address == nullptr) RaiseIntermediateFailure(kNilAddressAttachment);
  if (projection == nullptr) {
    address->Projection.reset();
  } else {
    // Stores a copy in place of any earlier projection, so the caller's own need not outlive the
    // call.
    address->Projection = *projection;
  }
  return address;
}

// ---- The operand-shape contract -----------------------------------------------------------------

namespace contract_detail {

// Made as the program starts: the operation table it reads is a constant before then.
const std::array<admittedShapes, kLastOperation - kFirstOperation + 1> kAdmissions = [] {
  // Starts with all bits clear: an operation that lists no shapes admits none.
  std::array<admittedShapes, kLastOperation - kFirstOperation + 1> built{};
  for (const OperationInfo& info : Operations()) {
    // The row is the operation's distance from kFirstOperation, as ValidateAddressesContract
    // computes it; both sides must change together.
    admittedShapes& entry = built[static_cast<std::size_t>(static_cast<std::int64_t>(info.Operation) - kFirstOperation)];
    for (const AddressesContract& shape : info.AdmittedShapes()) {
      const unsigned bit = ShapeBit(static_cast<unsigned>(shape.Arg1), static_cast<unsigned>(shape.Arg2),
                                    static_cast<unsigned>(shape.Result));
      // Variants numbered 2, 1 and 3 give bit 2*64 + 1*8 + 3 = 139, which is bit 11 of word 2.
      entry.bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
  return built;
}();

ostel::support::Result<AddressesContract> RefusedShape(const Quadruple& quadruple) {
  // The values follow the message's placeholders: the operation, then the three operands. Their
  // texts are made here, so an admitted quadruple does not pay for them.
  return Error(ostel::errors::NewGeneralError(Component::Intermediate, Failures(), Severity::Fatal,
                                              kInvalidAddressesContract, nullptr, quadruple.Operation,
                                              FormatQuarvelAddress(quadruple.Arg1), FormatQuarvelAddress(quadruple.Arg2),
                                              FormatQuarvelAddress(quadruple.Result)));
}

}  // namespace contract_detail

}  // namespace quarvel::intermediate
