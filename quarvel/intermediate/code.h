// The records of the three-address code: literal values, operands (addresses) with their
// projections, quadruples, instructions and phi inputs; the arena a unit keeps them in; their
// constructors, the operand-shape check and their one-line text forms.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ostel/support/blocks.h"
#include "ostel/support/box.h"
#include "ostel/support/compiler_gaps.h"
#include "ostel/support/error.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/vocabulary.h"
#include "quarvel/intermediate/operation.h"

namespace quarvel::intermediate {

using ostel::support::Error;
using ostel::typesystem::ParameterPassingMode;
using ostel::typesystem::StructureField;
using ostel::typesystem::TypeDescriptor;

struct Value;
using ValueList = std::vector<Value>;

// A literal's value: nothing, a boolean, an integer, a float, a text (labels and function names)
// or a list of values.
struct Value {
  using Data = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, ValueList>;
  Data data;

  Value() = default;
  Value(bool v) : data(v) {}  // NOLINT: literal values convert implicitly
  template <class I>
  requires(std::signed_integral<I> && !std::same_as<I, bool>) Value(I v)
      : data(static_cast<std::int64_t>(v)) {}  // NOLINT
  template <class I>
  requires(std::unsigned_integral<I> && !std::same_as<I, bool>) Value(I v)
      : data(static_cast<std::uint64_t>(v)) {}             // NOLINT
  Value(double v) : data(v) {}                             // NOLINT
  Value(const char* v) : data(std::string(v ? v : "")) {}  // NOLINT
  // A text or a list given to keep is moved once, into the variant.
  Value(const std::string& v) : data(v) {}                 // NOLINT
  Value(std::string&& v) : data(std::move(v)) {}           // NOLINT
  Value(const ValueList& v) : data(v) {}                   // NOLINT
  Value(ValueList&& v) : data(std::move(v)) {}             // NOLINT

  bool IsNil() const { return std::holds_alternative<std::monostate>(data); }
  // The text of a text value, or none.
  const std::string* Text() const { return std::get_if<std::string>(&data); }
  // The value of a signed or unsigned integer, or none.
  std::optional<std::int64_t> Integer() const;
  // The default text form: decimal integers, true or false, the shortest float, the text itself,
  // the elements in brackets separated by blanks, "<nil>" for nothing.
  std::string String() const;

  friend bool operator==(const Value&, const Value&) = default;
};

// ---- Address projections ----------------------------------------------------------------------

enum class AddressProjectionSegmentKind : std::int32_t {
  Field = 0,
  Dereference = 1,
  ArrayElement = 2,
};

struct StructureFieldSegment {
  std::string FieldName;
  const TypeDescriptor* DataType = nullptr;
  std::int64_t Order = 0;
  std::int64_t ByteOffset = 0;
};

struct PointerDereferenceSegment {
  // The record the pointer points to.
  const TypeDescriptor* ValueType = nullptr;
};

struct ArrayElementSegment {
  const TypeDescriptor* ElementDataType = nullptr;
  std::int64_t ElementByteSize = 0;
  // The array's lower index bound; the index itself is an operand of the instruction.
  std::int64_t LowerBound = 0;
};

struct AddressProjectionSegment {
  AddressProjectionSegmentKind Kind = AddressProjectionSegmentKind::Field;
  std::optional<StructureFieldSegment> Field;
  std::optional<PointerDereferenceSegment> Dereference;
  std::optional<ArrayElementSegment> Array;
};

// A place inside the storage of an operand, reached segment by segment. It is held by value, so
// copying an address copies its projection.
struct AddressProjection {
  std::vector<AddressProjectionSegment> Segments;
  // The sum of the byte offsets of all field segments.
  std::int64_t TotalByteOffset = 0;
  // The type of the place the whole projection selects.
  const TypeDescriptor* LeafDataType = nullptr;
};

// The projection of a field path: one field segment per field, with a dereference segment after
// every field but the last whose type is a pointer (its target must be a record). An empty path
// raises 10002; a missing or unknown-typed field, or a pointer to something other than a record
// inside the path, raises 10003 with the field's index.
AddressProjection NewFieldPathProjection(const std::vector<const StructureField*>& path);
// The one-segment projection of an array element. A missing or unknown element type raises 10004,
// a negative element size 10005.
AddressProjection NewArrayElementProjection(const TypeDescriptor* elementType, std::int64_t lowerBound);

// An address's projection, when it has one, held outside the address: most operands have none,
// and a unit holds hundreds of thousands of operands.
using HeldProjection = ostel::support::Box<AddressProjection>;

// ---- Addresses ----------------------------------------------------------------------------------

class Arena;

// A literal's value held outside its address: only literal operands carry one, so an address
// without a value costs one pointer. It reads as a `const Value&` (Text, Integer, IsNil and String
// answer as the value's own, data() gives its variant), and copying it copies the value. A literal
// the arena makes holds its value in the slot after its own (see Arena::MakeLiteralAddress): the
// value then costs no allocation, goes with its block, and stays in that slot for as long as the
// address does (made nil, it holds nothing there); a copy or a move out of it holds its own.
class HeldValue {
 public:
  HeldValue() = default;
  HeldValue(intermediate::Value value) { *this = std::move(value); }  // NOLINT: reads like a value
  // Makes the value in place from its arguments; never nil.
  template <class... A>
  explicit HeldValue(std::in_place_t, A&&... args) : bits_(own(new intermediate::Value(std::forward<A>(args)...))) {}
  template <class V>
  requires(!std::same_as<std::remove_cvref_t<V>, HeldValue> && !std::same_as<std::remove_cvref_t<V>, intermediate::Value> &&
           std::constructible_from<intermediate::Value, V&&>)
  HeldValue(V&& value) : HeldValue(intermediate::Value(std::forward<V>(value))) {}  // NOLINT
  HeldValue(const HeldValue& other) {
    if (!other.IsNil()) bits_ = own(new intermediate::Value(*other.held()));
  }
  HeldValue(HeldValue&& other) noexcept : bits_(other.take()) {}
  HeldValue& operator=(const HeldValue& other) {
    if (this != &other) *this = intermediate::Value(other.get());
    return *this;
  }
  HeldValue& operator=(HeldValue&& other) noexcept {
    if (this == &other) return *this;
    if (!inSlot()) {
      clear();
      bits_ = other.take();
    } else if (other.bits_ == 0) {
      *held() = intermediate::Value();
    } else {
      // The value moves into this slot, which stays with its address.
      *held() = std::move(*other.held());
      if (other.inSlot()) {
        other.held()->data = std::monostate{};
      } else {
        other.clear();
      }
    }
    return *this;
  }
  ~HeldValue() {
    if (inSlot()) {
      held()->~Value();
    } else {
      delete held();
    }
  }
  HeldValue& operator=(intermediate::Value value) {
    if (inSlot()) {
      *held() = std::move(value);
    } else if (value.IsNil()) {
      clear();
    } else if (bits_ != 0) {
      *held() = std::move(value);
    } else {
      bits_ = own(new intermediate::Value(std::move(value)));
    }
    return *this;
  }

  template <class V>
  requires(!std::same_as<std::remove_cvref_t<V>, HeldValue> && !std::same_as<std::remove_cvref_t<V>, intermediate::Value> &&
           std::constructible_from<intermediate::Value, V&&>)
  HeldValue& operator=(V&& value) {
    return *this = intermediate::Value(std::forward<V>(value));
  }

  const intermediate::Value& get() const { return bits_ != 0 ? *held() : nil(); }
  operator const intermediate::Value&() const { return get(); }  // NOLINT
  const intermediate::Value::Data& data() const { return get().data; }
  bool IsNil() const { return bits_ == 0 || held()->IsNil(); }
  const std::string* Text() const { return bits_ != 0 ? held()->Text() : nullptr; }
  std::optional<std::int64_t> Integer() const { return bits_ != 0 ? held()->Integer() : std::nullopt; }
  std::string String() const { return get().String(); }
  // Whether the value lies in the slot after the address's own.
  bool inSlot() const { return (bits_ & kInSlot) != 0; }

  friend bool operator==(const HeldValue& a, const HeldValue& b) { return a.get() == b.get(); }
  friend bool operator==(const HeldValue& a, const intermediate::Value& b) { return a.get() == b; }

 private:
  friend class Arena;
  static constexpr std::uintptr_t kInSlot = 1;
  static std::uintptr_t own(intermediate::Value* value) { return reinterpret_cast<std::uintptr_t>(value); }
  // Takes the value the arena made in the slot after the address's.
  void holdInSlot(intermediate::Value* value) { bits_ = reinterpret_cast<std::uintptr_t>(value) | kInSlot; }
  intermediate::Value* held() const { return reinterpret_cast<intermediate::Value*>(bits_ & ~kInSlot); }
  // Gives the value up to another holder: the bits that holder keeps. A value of its own goes as
  // it is; a slot's value stays with its address, so it moves into a value of the taker's own and
  // leaves the slot nil.
  std::uintptr_t take() noexcept {
    if (!inSlot()) return std::exchange(bits_, 0);
    if (held()->IsNil()) return 0;
    const std::uintptr_t taken = own(new intermediate::Value(std::move(*held())));
    held()->data = std::monostate{};
    return taken;
  }
  // Only for a value of its own: a slot's value stays in its slot.
  void clear() {
    delete held();
    bits_ = 0;
  }
  static const intermediate::Value& nil() {
    static const intermediate::Value value;
    return value;
  }
  // The value's place, with kInSlot set when it lies in the arena slot; 0 for nil.
  std::uintptr_t bits_ = 0;
};

// An operand. Addresses may be shared by several instructions and the unit's tables: instructions
// hold them read-only, and a pass that changes one operand of one instruction copies it first.
// The small members sit together at the end, so that a unit's many operands take little room.
struct Address {
  std::string Name;
  const TypeDescriptor* DataType = nullptr;
  // A literal's value; nothing for every other operand.
  HeldValue Value{};
  HeldProjection Projection{};
  // Static nesting levels between the using function and the function owning the name.
  std::int32_t DepthDifference = 0;
  // The three kinds and the number share one word, which makes the record 64 bytes: a unit holds
  // operands by the hundred thousand. Each kind's field holds every value of its enumeration with
  // room to spare: variants 0-4 in 3 bits, modes 0-2 in 3 (their enumeration is signed, so 2 bits
  // would hold -2 to 1) and modifiers 0-2 in 2. The variant, read the most, takes the lowest bits,
  // where it is read with one mask.
  intermediate::Variant Variant : 3 = intermediate::Variant::Empty;
  ParameterPassingMode Mode : 3 = ParameterPassingMode::ByValue;
  MemoryModifier Modifier : 2 = MemoryModifier::Value;
  // A temporary's or variable's number in its unit, from 1 to the unit's TemporaryNumberCount(),
  // one number to one name: passes that keep something per temporary or variable index an array
  // by it rather than hash the name. 0 for every other operand (parameters included) and for one
  // made without a number, whose name is then its only identity. A pass that gives a copy another
  // name clears this or gives it a fresh number. A unit hands out at most kLargestTemporaryNumber
  // numbers, which the 24 bits hold.
  std::uint32_t TemporaryNumber : 24 = 0;

  bool IsEmpty() const { return Variant == intermediate::Variant::Empty; }
  // The address text of the listing.
  std::string String() const;
};

static_assert(sizeof(Address) == 64, "a unit holds operands by the hundred thousand");
// The highest temporary number a unit hands out (see Address::TemporaryNumber).
inline constexpr std::uint32_t kLargestTemporaryNumber = (std::uint32_t{1} << 24) - 1;

namespace address_detail {
// Made before the program starts, so that asking for it tests no guard of a first use.
inline OSTEL_CONSTINIT_STRING const Address kEmpty;
}  // namespace address_detail

// The empty operand that fills every slot an operation does not use; one record for the process.
// Inline: every instruction made starts with three of them.
inline const Address* EmptyAddress() { return &address_detail::kEmpty; }

// Stores a copy of the projection (none clears it) in the address and gives the address back. No
// address raises 10006.
Address* AttachAddressProjection(Address* address, const AddressProjection* projection);

// ---- Instructions -------------------------------------------------------------------------------

// The operation comes last: its 16 bits leave the rest of the record's last word to the narrow
// members of the instruction that holds it.
struct Quadruple {
  const Address* Arg1 = EmptyAddress();
  const Address* Arg2 = EmptyAddress();
  const Address* Result = EmptyAddress();
  intermediate::Operation Operation{};

  // The matching admitted shape, or error 10001 (fatal severity, returned, never raised).
  ostel::support::Result<AddressesContract> ValidateAddressesContract() const;
  // The listing line of a bare instruction holding only this quadruple.
  std::string String() const;
};

namespace contract_detail {
// The shapes each operation admits, one bit per combination of the three slots' variants (three
// bits each): the emitter checks every instruction, so the check is one read of this table, made
// inline where it is asked.
inline constexpr unsigned kVariantBits = 3;
static_assert(static_cast<unsigned>(Variant::Variable) < (1u << kVariantBits), "every variant fits its bits");
struct admittedShapes {
  std::uint64_t bits[(std::size_t{1} << (3 * kVariantBits)) / 64] = {};
};
extern const std::array<admittedShapes, kLastOperation - kFirstOperation + 1> kAdmissions;
constexpr unsigned ShapeBit(unsigned arg1, unsigned arg2, unsigned result) {
  return (arg1 << (2 * kVariantBits)) | (arg2 << kVariantBits) | result;
}
inline Variant VariantOf(const Address* address) { return address ? address->Variant : Variant::Empty; }
// Out of the checking path, which then keeps no registers for the error's making.
[[gnu::noinline, gnu::cold]] ostel::support::Result<AddressesContract> RefusedShape(const Quadruple& quadruple);
}  // namespace contract_detail

inline ostel::support::Result<AddressesContract> Quadruple::ValidateAddressesContract() const {
  using namespace contract_detail;
  const AddressesContract actual{VariantOf(Arg1), VariantOf(Arg2), VariantOf(Result)};
  const auto row = static_cast<std::uint64_t>(static_cast<std::int64_t>(Operation) - kFirstOperation);
  if (row < kAdmissions.size()) {
    const unsigned bit = ShapeBit(static_cast<unsigned>(actual.Arg1), static_cast<unsigned>(actual.Arg2),
                                  static_cast<unsigned>(actual.Result));
    if ((kAdmissions[row].bits[bit / 64] >> (bit % 64)) & 1) return actual;
  }
  return RefusedShape(*this);
}

struct PhiOperand {
  // The id of the predecessor basic block.
  std::int64_t Predecessor = 0;
  const Address* Value = nullptr;
};

// A text few records carry, held outside the record: empty costs one pointer. It reads as a
// `const std::string&`, and copying it copies the text.
class HeldText {
 public:
  HeldText() = default;
  HeldText(std::string text) { *this = std::move(text); }  // NOLINT: reads like a string
  HeldText& operator=(std::string text) {
    if (text.empty()) {
      held_.reset();
    } else {
      held_.emplace(std::move(text));
    }
    return *this;
  }

  const std::string& str() const { return held_ ? *held_ : none(); }
  operator const std::string&() const { return str(); }  // NOLINT
  bool empty() const { return !held_; }
  std::size_t size() const { return held_ ? held_->size() : 0; }
  friend bool operator==(const HeldText& a, const HeldText& b) { return a.str() == b.str(); }
  friend bool operator==(const HeldText& a, std::string_view b) { return a.str() == b; }

 private:
  static const std::string& none() {
    static const std::string text;
    return text;
  }
  ostel::support::Box<std::string> held_;
};

// A list few records carry, held outside the record: empty costs one pointer. It reads like a
// `const std::vector<T>&`, and copying it copies the list.
template <class T>
class HeldList {
 public:
  HeldList() = default;
  HeldList(std::initializer_list<T> items) { *this = std::vector<T>(items); }
  HeldList(std::vector<T> items) { *this = std::move(items); }  // NOLINT: reads like a vector
  HeldList& operator=(std::vector<T> items) {
    if (items.empty()) {
      held_.reset();
    } else {
      held_.emplace(std::move(items));
    }
    return *this;
  }
  HeldList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  const std::vector<T>& list() const { return held_ ? *held_ : none(); }
  operator const std::vector<T>&() const { return list(); }  // NOLINT
  bool empty() const { return !held_ || held_->empty(); }
  std::size_t size() const { return held_ ? held_->size() : 0; }
  const T& operator[](std::size_t i) const { return (*held_)[i]; }
  T& operator[](std::size_t i) { return (*held_)[i]; }
  const T& front() const { return held_->front(); }
  const T& back() const { return held_->back(); }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  void push_back(T item) {
    if (!held_) held_.emplace();
    held_->push_back(std::move(item));
  }
  // Inserts the items before the position (an iterator of this list).
  template <class It>
  void insert(const_iterator position, It first, It last) {
    if (first == last) return;
    const auto offset = position - list().begin();
    if (!held_) held_.emplace();
    held_->insert(held_->begin() + offset, first, last);
  }
  friend bool operator==(const HeldList& a, const HeldList& b) { return a.list() == b.list(); }
  friend bool operator==(const HeldList& a, const std::vector<T>& b) { return a.list() == b; }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> items;
    return items;
  }
  ostel::support::Box<std::vector<T>> held_;
};

// The members a unit's many instructions all carry come first, the held parts last.
struct Instruction {
  // The shift and the flags take the quadruple's last word, after its operation, which the
  // attribute lets them share.
  [[no_unique_address]] intermediate::Quadruple Quadruple;
  // A shift count, below 64: the shift a signed division by a power of two may use when its
  // dividend is known not to be negative. No analysis proves that yet, so it stays 0.
  std::int8_t NonNegativeDividendShift = 0;
  bool DivisorProvenSafe : 1 = false;
  bool BorrowedArgument : 1 = false;
  bool SystemFunctionEntry : 1 = false;
  bool OwningTransferArgument : 1 = false;
  // A unit's tokens, its value-defining instructions and its program points are counted far
  // below 2^31 (a stream that long would not fit in memory), so these numbers take 32 bits, the
  // shift a byte and the flags a bit each: the record, which a unit holds by the hundred thousand,
  // takes 72 bytes.
  std::int32_t TokenStreamIndex = 0;
  // Counted from 1 among the value-defining instructions; 0 means none.
  std::int32_t ValueId = 0;
  std::int32_t ProgramPoint = 0;
  std::int32_t SourceFileIdentifier = 0;
  std::int32_t InlineSite = 0;
  // The labels an operation places inside its own expansion; most instructions have none.
  HeldList<std::string> InternalLabels{};
  // Only phi instructions have inputs.
  HeldList<PhiOperand> PhiInputs{};
  HeldText DeferredDisposalName{};

  // The listing line without a source comment.
  std::string String() const;
};
static_assert(sizeof(Instruction) <= 72, "a unit holds instructions by the hundred thousand");

// ---- The arena ----------------------------------------------------------------------------------

namespace arena_detail {
// How many slots after an object of a pool hold what the object owns (see Pool::MakeWithCompanion).
inline std::size_t CompanionSlots(const Address& address) { return address.Value.inSlot() ? 1 : 0; }
inline std::size_t CompanionSlots(const Instruction&) { return 0; }
// The size of the largest blocks of an arena's pools.
constexpr std::size_t kLargestBlockBytes = std::size_t{4} << 20;
// The arena's blocks and its large tables (arrays of hundreds of thousands of names) take their
// storage as huge-page blocks.
using ostel::support::AllocateBlock;
using ostel::support::BlockAllocator;
using ostel::support::FreeBlock;
using ostel::support::TrimBlock;

// A block of an arena's pool, for the counts of a release (see Arena::TrackInstructions): where it
// lies and its index in the pool.
constexpr std::size_t kNoBlock = SIZE_MAX;
struct BlockRange {
  std::uintptr_t first;
  std::uintptr_t end;
  std::size_t block;
};
// A pool's blocks that a tracked list refers to, by the last place that does, and how many of them
// are freed.
struct ReleaseOrder {
  struct Entry {
    std::size_t block;
    // The last place plus one.
    std::size_t last;
  };
  std::vector<Entry> blocks;
  std::size_t released = 0;
};
}  // namespace arena_detail

// Owns the instructions and addresses of one unit for as long as the unit
// lives. Objects never move, so the plain pointers handed out stay valid; nothing is freed before
// the arena goes, but what a last reader of the stream releases. One thread uses an arena at a
// time.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  template <class... A>
  Address* MakeAddress(A&&... args) {
    return addresses_.Make(std::forward<A>(args)...);
  }
  // A literal with its value, made from the arguments, in the slot after its own (see HeldValue).
  template <class... A>
  Address* MakeLiteralAddress(A&&... valueArgs) {
    auto [address, value] = addresses_.template MakeWithCompanion<intermediate::Value>(std::forward<A>(valueArgs)...);
    address->Value.holdInSlot(value);
    return address;
  }
  template <class... A>
  Instruction* MakeInstruction(A&&... args) {
    return instructions_.Make(std::forward<A>(args)...);
  }
  // For a maker that keeps its own fast path free of calls: it asks first and, when the block is
  // full, starts the next one out of its way.
  bool InstructionBlockFull() const { return instructions_.Full(); }
  void StartInstructionBlock() { instructions_.Grow(); }

  // Finds, block by block, the last place in the list at which an instruction of this arena, or
  // an operand it refers to, stands, for ReleaseInstructions: a pass that reads a stream for the
  // last time, in order, frees it as it goes. Blocks made from here on (and the ones being
  // filled), and blocks the list does not refer to, are never freed.
  void TrackInstructions(const std::vector<Instruction*>& listed);
  // The first count instructions of the tracked list will not be read again, nor their operands
  // through them: every block the list refers to only there is destroyed and freed. Anything else
  // that points into such a block (the address tables, instructions left out of the list) must
  // not be read any more either.
  void ReleaseInstructions(std::size_t count);
  // Gives back the pages past the objects made in each pool's last block, for the producer of a
  // unit to call once its code is made: a huge page is resident whole once written. Objects made
  // later take their pages back one by one.
  void Trim() {
    instructions_.Trim();
    addresses_.Trim();
  }

 private:
  // Objects of one type in blocks that double in size up to a few megabytes, so that a small
  // unit stays small and a large one is laid out in few, large blocks.
  template <class T>
  class Pool {
   public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
      for (std::size_t b = 0; b < blocks_.size(); ++b) Free(b);
    }
    template <class... A>
    T* Make(A&&... args) {
      if (next_ == end_) Grow();
      T* object = ostel::support::ConstructAt<T>(next_->bytes, std::forward<A>(args)...);
      ++next_;
      return object;
    }
    // Makes an empty object and, in the slot after it in the same block, a companion the object
    // owns from then on (the object answers for it in CompanionSlots).
    template <class C, class... A>
    std::pair<T*, C*> MakeWithCompanion(A&&... args) {
      static_assert(sizeof(C) <= sizeof(Slot) && alignof(C) <= alignof(Slot));
      // The block's last slot, which the pair does not fit, holds an empty object: every slot of
      // a filled block holds one.
      if (end_ - next_ == 1) Make();
      if (next_ == end_) Grow();
      Slot* at = next_;
      C* companion = ::new (static_cast<void*>(at[1].bytes)) C(std::forward<A>(args)...);
      static_assert(std::is_nothrow_default_constructible_v<T>);
      T* object = ::new (static_cast<void*>(at[0].bytes)) T();
      next_ += 2;
      return {object, companion};
    }

    // Whether the next object takes a new block.
    bool Full() const { return next_ == end_; }
    // Starts the next block. Out of line: inline, its allocation made every maker of an object
    // save and restore the registers only a new block needs.
    [[gnu::noinline]] void Grow() {
      std::size_t capacity = blocks_.empty() ? kFirstCapacity : std::min(blocks_.back().capacity * 2, kLargestCapacity);
      blocks_.reserve(blocks_.size() + 1);
      auto* slots = static_cast<Slot*>(arena_detail::AllocateBlock(capacity * sizeof(Slot)));
      blocks_.push_back(Block{slots, capacity});
      next_ = slots;
      end_ = slots + capacity;
    }

    // The blocks made so far, but the one being filled; a freed block is left out.
    std::vector<arena_detail::BlockRange> FilledBlocks() const {
      std::vector<arena_detail::BlockRange> ranges;
      for (std::size_t b = 0; b + 1 < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        if (block.slots == nullptr) continue;
        ranges.push_back({reinterpret_cast<std::uintptr_t>(block.slots),
                          reinterpret_cast<std::uintptr_t>(block.slots + block.capacity), b});
      }
      return ranges;
    }
    void Trim() {
      if (!blocks_.empty()) {
        arena_detail::TrimBlock(blocks_.back().slots, blocks_.back().capacity * sizeof(Slot), used() * sizeof(Slot));
      }
    }
    // Destroys the objects of the block and frees it; a freed block is left as it is.
    void Free(std::size_t b) {
      Block& block = blocks_[b];
      if (block.slots == nullptr) return;
      std::size_t n = b + 1 == blocks_.size() ? used() : block.capacity;
      for (std::size_t i = 0; i < n; ++i) {
        T* object = std::launder(reinterpret_cast<T*>(block.slots[i].bytes));
        // An object's destructor ends its companion, whose slot is passed over.
        const std::size_t companions = arena_detail::CompanionSlots(*object);
        object->~T();
        i += companions;
      }
      arena_detail::FreeBlock(block.slots, block.capacity * sizeof(Slot));
      block.slots = nullptr;
    }

   private:
    struct Slot {
      alignas(T) unsigned char bytes[sizeof(T)];
    };
    struct Block {
      Slot* slots;
      std::size_t capacity;
    };

    static constexpr std::size_t kFirstCapacity = 64;
    static constexpr std::size_t kLargestCapacity = arena_detail::kLargestBlockBytes / sizeof(Slot);

    // The slots taken in the block being filled.
    std::size_t used() const { return static_cast<std::size_t>(next_ - blocks_.back().slots); }

    std::vector<Block> blocks_;
    // The next free slot of the block being filled and that block's end (none before the first):
    // an object is made with one comparison and one increment, without reading the block list.
    Slot* next_ = nullptr;
    Slot* end_ = nullptr;
  };

  template <class T>
  static void releaseUpTo(Pool<T>& pool, arena_detail::ReleaseOrder& order, std::size_t count);

  Pool<Address> addresses_;
  Pool<Instruction> instructions_;
  arena_detail::ReleaseOrder addressOrder_;
  arena_detail::ReleaseOrder instructionOrder_;
};

// ---- Constructors -------------------------------------------------------------------------------

Address* NewTemporaryAddress(Arena& arena, std::string name, const TypeDescriptor* dataType);
// A nameless temporary, whose maker writes its name in place: the generator makes one for nearly
// every expression, so it is made here without a text to pass, test and destroy.
inline Address* NewTemporaryAddress(Arena& arena, const TypeDescriptor* dataType) {
  Address* a = arena.MakeAddress();
  a->DataType = dataType;
  a->Variant = Variant::Temporary;
  return a;
}
Address* NewLiteralAddress(Arena& arena, const TypeDescriptor* dataType, Value value);
// The literal of a text (a label or a function name), its value made once in its place.
Address* NewTextLiteralAddress(Arena& arena, const TypeDescriptor* dataType, std::string text);
Address* NewVariableAddress(Arena& arena, std::string name, const TypeDescriptor* dataType,
                            std::int64_t depthDifference, MemoryModifier modifier);
Address* NewParameterAddress(Arena& arena, std::string name, const TypeDescriptor* dataType,
                             std::int64_t depthDifference, ParameterPassingMode mode, MemoryModifier modifier);

// An instruction that is in no unit yet: the producer may set labels or flags and then hands it
// to AppendExistingInstruction. A missing operand becomes the empty address.
Instruction* NewInstruction(Arena& arena, Operation operation, const Address* arg1, const Address* arg2,
                            const Address* result, std::int64_t tokenStreamIndex);

// ---- Text forms ---------------------------------------------------------------------------------

// The address text: the empty text for no address or an empty one.
std::string FormatQuarvelAddress(const Address* address);
// The listing line of an instruction (no source comment, no line break); the empty text for none.
std::string FormatQuarvelInstruction(const Instruction* instruction);
// The line of an argument printed after its call: nine blanks, the name, the operand and the
// internal labels.
std::string FormatQuarvelPostfixArgument(const Instruction* instruction);

}  // namespace quarvel::intermediate
