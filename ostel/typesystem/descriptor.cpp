/*
 * Holds descriptors that have no storage of their own, plus the rounding used for alignment. The
 * singletons are made once per process and compared by kind, while value arguments are made in an
 * arena and compared by number. Both give 0 as size and alignment, and RoundUpRaising rejects an
 * alignment of 0.
 */
#include "ostel/typesystem/descriptor.h"

#include <limits>

#include "ostel/typesystem/fingerprint.h"

namespace ostel::typesystem {

std::string TypeDescriptor::Fingerprint(std::int32_t version) const { return TypeFingerprint(this, version); }

namespace {

// The descriptors that exist once per process and are equal to every descriptor of their kind.
class singletonTypeDescriptor final : public TypeDescriptor {
 public:
  // Only the pointer to the name is kept, so the text must live as long as the descriptor; string
  // literals do.
  singletonTypeDescriptor(DataTypeKind kind, const char* name)
      : TypeDescriptor(kind, DataTypeOrigin::Vorn), name_(name) {}
  std::int64_t Alignment() const override { return 0; }
  std::int64_t Size() const override { return 0; }
  std::string String() const override { return name_; }
  bool Equal(const TypeDescriptor* other) const override {
    // Null is never equal. Another object of the same kind is, so equality does not hinge on there
    // being one instance.
    return other != nullptr && (other == this || other->Kind() == Kind_);
  }

 private:
  const char* name_;
};

class valueArgumentDescriptor final : public ValueArgumentDescriptor {
 public:
  valueArgumentDescriptor(std::int64_t value, DataTypeOrigin origin)
      : ValueArgumentDescriptor(DataTypeKind::ValueArgument, origin), Value_(value) {}
  std::int64_t Alignment() const override { return 0; }
  std::int64_t Size() const override { return 0; }
  std::string String() const override { return std::to_string(Value_); }
  std::int64_t Value() const override { return Value_; }
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    // dynamic_cast turns both null and a foreign type into null. The origin is left out of the
    // comparison: 4 equals 4 whatever its origin.
    const auto* arg = dynamic_cast<const valueArgumentDescriptor*>(other);
    return arg != nullptr && arg->Value_ == Value_;
  }

 private:
  std::int64_t Value_;
};

}  // namespace

const TypeDescriptor* UnknownType() {
  // Built on first use and not placed in an arena, so the pointer does not depend on the lifetime
  // of one.
  static const singletonTypeDescriptor unknown(DataTypeKind::Unknown, "unknown");
  return &unknown;
}

const TypeDescriptor* VoidType() {
  static const singletonTypeDescriptor voidType(DataTypeKind::Void, "void");
  return &voidType;
}

const TypeDescriptor* NilType() {
  static const singletonTypeDescriptor nil(DataTypeKind::Nil, "nil");
  return &nil;
}

const TypeDescriptor* RegexType() {
  static const singletonTypeDescriptor regex(DataTypeKind::Regex, "comptime regex");
  return &regex;
}

const TypeDescriptor* ComptimeIntegerType() {
  static const singletonTypeDescriptor comptime(DataTypeKind::ComptimeInteger, "comptime integer");
  return &comptime;
}

const TypeDescriptor* NewValueArgumentDescriptor(TypeArena& arena, std::int64_t value) {
  return arena.Make<valueArgumentDescriptor>(value, DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined);
}

const TypeDescriptor* NewValueArgumentDescriptor(TypeArena& arena, std::int64_t value, DataTypeOrigin origin) {
  return arena.Make<valueArgumentDescriptor>(value, origin);
}

std::int64_t ValueArgumentOf(const TypeDescriptor* t) {
  const auto* arg = AsInterface<ValueArgumentDescriptor>(t);
  // 0 is also a real value, so a caller that must tell it from a type that is no value argument
  // has to check the type itself.
  return arg ? arg->Value() : 0;
}

namespace detail {

// 13 at alignment 8 leaves remainder 5 and becomes 16, while 16 is returned as it is. For values
// from 0 up, the limit is tested by subtraction, so the test itself cannot overflow.
std::int64_t RoundUpRaising(std::int64_t value, std::int64_t alignment) {
  if (alignment < 1) RaiseTypeSystemFailure(kInvalidAlignmentValue, alignment);
  std::int64_t remainder = value % alignment;
  if (remainder == 0) return value;
  // value + (alignment - remainder) must not pass the largest signed 64-bit number.
  if (value > std::numeric_limits<std::int64_t>::max() - (alignment - remainder)) {
    RaiseTypeSystemFailure(kAlignmentOverflow, value, alignment);
  }
  return value + (alignment - remainder);
}

}  // namespace detail

}  // namespace ostel::typesystem
