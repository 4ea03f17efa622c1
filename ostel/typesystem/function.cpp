/*
 * Describes routine types: parameters, result, failure domain, and flags for tasks, generators,
 * callbacks, intrinsics and imported routines. The public factories differ mainly in which flags
 * they set; those that build a routine type go through one Make function, which resolves the ABI
 * and places the descriptor in the arena. A routine value has the size and alignment of a pointer.
 * Descriptors are handed out as const, and only two effect marks can still change after
 * construction, which is why those are atomic. The printed form serves as the type's name and also
 * enters its fingerprint, so its wording and order matter.
 */
#include "ostel/typesystem/function.h"

#include <atomic>
#include <iterator>


namespace ostel::typesystem {

namespace {

// The defaults describe an ordinary routine, so a factory sets only the fields in which its kind
// of routine differs.
struct Flags {
  IntrinsicKind intrinsic = IntrinsicKind::None;
  bool marshalsCBoundary = false;
  const TypeDescriptor* failsDomain = nullptr;
  bool isTask = false;
  bool isGenerator = false;
  bool isCallback = false;
  bool mayPark = false;
  ErrorTest errorTest = ErrorTest::None;
  std::int64_t errorSentinel = 0;
  bool crossesCBoundary = false;
  bool blocking = false;
  bool touchesShared = false;
  bool maySuspend = false;
  bool effectsUnstated = false;
};

// The characters support::TrimSpace drops.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The printed parameter passing modes, made once.
const std::string& ModeName(ParameterPassingMode mode) {
  // Indexed by the numeric value of the mode, so the entries have to stay in the order of the
  // enumerators.
  static const std::string names[] = {String(ParameterPassingMode::ByValue),
                                      String(ParameterPassingMode::ByConstantValue),
                                      String(ParameterPassingMode::ByConstantAddress)};
  static const std::string none;
  auto i = static_cast<std::size_t>(mode);
  // A value past the table gives an empty name instead of reading out of range; a negative one
  // turns into a very large index and ends up here too. Both results are static, so the returned
  // reference stays valid.
  return i < std::size(names) ? names[i] : none;
}

// A null result and a void result both mean a procedure. The constructor uses this test for the
// kind and for the stored result, which keeps the two in agreement.
bool IsProcedureResult(const TypeDescriptor* t) { return t == nullptr || t->Kind() == DataTypeKind::Void; }

class functionTypeDescriptor final : public FunctionTypeDescriptor {
 public:
  // A missing result is replaced by the void type, so String and Equal can use ReturnType_ without
  // a null check. The ABI is read only here, for the pointer's size and alignment, and no
  // reference to it is kept.
  functionTypeDescriptor(FunctionParameters parameters, const TypeDescriptor* returnType, bool variadic,
                         DataTypeOrigin origin, const platform::Abi& abi, const Flags& flags)
      : FunctionTypeDescriptor(IsProcedureResult(returnType) ? DataTypeKind::Procedure : DataTypeKind::Function, origin),
        Parameters_(std::move(parameters)),
        ReturnType_(IsProcedureResult(returnType) ? VoidType() : returnType),
        Variadic(variadic),
        IntrinsicKind_(flags.intrinsic),
        MarshalsCBoundary_(flags.marshalsCBoundary),
        FailsDomain_(flags.failsDomain),
        IsTask_(flags.isTask),
        IsGenerator_(flags.isGenerator),
        IsCallback_(flags.isCallback),
        MayPark_(flags.mayPark),
        ErrorTest_(flags.errorTest),
        ErrorSentinel_(flags.errorSentinel),
        CrossesCBoundary_(flags.crossesCBoundary),
        Blocking_(flags.blocking),
        TouchesShared_(flags.touchesShared),
        MaySuspend_(flags.maySuspend),
        EffectsUnstated_(flags.effectsUnstated),
        Size_(abi.PointerSize()),
        Alignment_(abi.PointerAlignment()) {}

  std::int64_t Alignment() const override { return Alignment_; }
  std::int64_t Size() const override { return Size_; }

  // Built in one buffer: a routine's type is printed for every declaration that interns it.
  std::string String() const override {
    const bool procedure = ReturnType_->Kind() == DataTypeKind::Void;
    std::string out;
    out.reserve(64);
    out += procedure ? "procedure(" : "function(";
    // Marks where the list begins, so a comma is written only once something stands after the
    // bracket. For "function(" the mark is 9: the first item finds the length still at 9 and gets
    // no comma, and the second finds it longer and gets one.
    const std::size_t itemsStart = out.size();
    auto separate = [&out, itemsStart] {
      if (out.size() > itemsStart) out += ',';
    };
    for (const auto* p : Parameters_) {
      // A null parameter prints as the unknown type passed by value, and Equal reads it the same
      // way.
      const TypeDescriptor* type = p ? OrUnknown(p->Type) : UnknownType();
      auto mode = p ? p->Mode : ParameterPassingMode::ByValue;
      separate();
      // mode@type with surrounding blanks dropped; a mode name never starts with one, and the
      // '@' bounds the trailing trim.
      out += ModeName(mode);
      out += '@';
      out += type->String();
      while (IsBlank(out.back())) out.pop_back();
    }
    // The dots count as one more item: after an int8 parameter the list reads "by_value@int8,...",
    // and without parameters just "...".
    if (Variadic) {
      separate();
      out += "...";
    }
    if (procedure) {
      out += ')';
    } else {
      out += "):";
      out += ReturnType_->String();
    }
    // The suffixes follow in a fixed order, with the failure domain first: a task without
    // parameters that fails with domain d prints "procedure() fails d task".
    if (FailsDomain_) {
      out += " fails ";
      out += FailsDomain_->String();
    }
    if (IsTask_) out += " task";
    if (IsGenerator_) out += " generator";
    if (IsCallback_) out += " callback";
    return out;
  }

  // Decides by the variadic mark, the parameters with their modes, and the result type. Origin,
  // flags and failure domain are not compared.
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    const auto* f = dynamic_cast<const functionTypeDescriptor*>(other);
    if (!f) return false;
    // Equal lengths are settled first, because the loop below uses one index for both lists.
    if (Parameters_.size() != f->Parameters_.size() || Variadic != f->Variadic) return false;
    for (std::size_t i = 0; i < Parameters_.size(); ++i) {
      const FunctionParameter* a = Parameters_[i];
      const FunctionParameter* b = f->Parameters_[i];
      auto modeA = a ? a->Mode : ParameterPassingMode::ByValue;
      auto modeB = b ? b->Mode : ParameterPassingMode::ByValue;
      if (modeA != modeB) return false;
      if (!OrUnknown(a ? a->Type : nullptr)->Equal(OrUnknown(b ? b->Type : nullptr))) return false;
    }
    return ReturnType_->Equal(f->ReturnType_);
  }

  bool Blocking() const override { return Blocking_; }
  bool CrossesCBoundary() const override { return CrossesCBoundary_; }
  bool EffectsUnstated() const override { return EffectsUnstated_; }
  std::int64_t ErrorSentinel() const override { return ErrorSentinel_; }
  // The return type needs its namespace, since inside this class the method name hides the type
  // called ErrorTest. The same holds for IntrinsicKind below.
  typesystem::ErrorTest ErrorTest() const override { return ErrorTest_; }
  const TypeDescriptor* FailsDomain() const override { return FailsDomain_; }
  typesystem::IntrinsicKind IntrinsicKind() const override { return IntrinsicKind_; }
  bool IsCallback() const override { return IsCallback_; }
  // Derived from the domain pointer, so there is no separate flag that could disagree with it.
  bool IsFallible() const override { return FailsDomain_ != nullptr; }
  bool IsGenerator() const override { return IsGenerator_; }
  bool IsTask() const override { return IsTask_; }
  bool IsVariadic() const override { return Variadic; }
  bool MarshalsCBoundary() const override { return MarshalsCBoundary_; }
  bool MayPark() const override { return MayPark_; }
  // The acquire load pairs with the release store in StampSharedEffects, so a thread that sees the
  // mark also sees what the stamping thread wrote before setting it.
  bool MaySuspend() const override { return MaySuspend_.load(std::memory_order_acquire); }
  // Returns the stored list itself, so the reference is valid only as long as the descriptor.
  // Entries can be null, and callers have to allow for that.
  const std::vector<const FunctionParameter*>& Parameters() const override { return Parameters_; }
  const TypeDescriptor* ReturnType() const override { return ReturnType_; }
  // Adds the effects learnt about a routine after its type was made; an effect once stated is
  // never withdrawn.
  void StampSharedEffects(bool touchesShared, bool maySuspend) const override {
    // Only true is ever stored, and a false argument leaves the mark as it is. Calls from several
    // threads can therefore come in any order and still end with the same marks.
    if (touchesShared) TouchesShared_.store(true, std::memory_order_release);
    if (maySuspend) MaySuspend_.store(true, std::memory_order_release);
  }
  bool TouchesShared() const override { return TouchesShared_.load(std::memory_order_acquire); }

 private:
  FunctionParameters Parameters_;
  const TypeDescriptor* ReturnType_;
  bool Variadic;
  typesystem::IntrinsicKind IntrinsicKind_;
  bool MarshalsCBoundary_;
  // Null means that the routine cannot fail.
  const TypeDescriptor* FailsDomain_;
  bool IsTask_;
  bool IsGenerator_;
  bool IsCallback_;
  bool MayPark_;
  typesystem::ErrorTest ErrorTest_;
  std::int64_t ErrorSentinel_;
  bool CrossesCBoundary_;
  bool Blocking_;
  // Mutable because the factories return const pointers and stamping is a const method. Atomic
  // because a mark may be read while another thread sets it.
  mutable std::atomic<bool> TouchesShared_;
  mutable std::atomic<bool> MaySuspend_;
  bool EffectsUnstated_;
  std::int64_t Size_;
  std::int64_t Alignment_;
};

// The common last step of the factories for routine types. The ABI is resolved here, before the
// descriptor is built, because the constructor takes it by reference.
const FunctionTypeDescriptor* Make(TypeArena& arena, FunctionParameters parameters, const TypeDescriptor* returnType,
                                   bool variadic, DataTypeOrigin origin, const AbiPtr& abi, const Flags& flags) {
  return arena.Make<functionTypeDescriptor>(std::move(parameters), returnType, variadic, origin, RequireAbi(abi),
                                            flags);
}

}  // namespace

const FunctionParameter* NewFunctionParameter(TypeArena& arena, const TypeDescriptor* type, ParameterPassingMode mode) {
  // A missing type is stored as the unknown type. The null last member marks a parameter without a
  // callback slot.
  return arena.Make<FunctionParameter>(FunctionParameter{OrUnknown(type), mode, nullptr});
}

const FunctionParameter* NewCallbackParameter(TypeArena& arena, const TypeDescriptor* type, ParameterPassingMode mode,
                                              CallbackSlot slot) {
  // The slot is moved into the same arena as the parameter, so the pointer kept in the parameter
  // does not depend on the caller's object.
  const CallbackSlot* stored = arena.Make<CallbackSlot>(std::move(slot));
  return arena.Make<FunctionParameter>(FunctionParameter{OrUnknown(type), mode, stored});
}

const FunctionTypeDescriptor* NewFunctionTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                        const TypeDescriptor* returnType, bool variadic,
                                                        DataTypeOrigin origin, const AbiPtr& abi) {
  // The empty braces give the default flags: no failure domain, no effects and no special kind.
  return Make(arena, std::move(parameters), returnType, variadic, origin, abi, {});
}

const FunctionTypeDescriptor* NewFailingFunctionTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                               const TypeDescriptor* returnType, bool variadic,
                                                               const TypeDescriptor* failsDomain,
                                                               DataTypeOrigin origin, const AbiPtr& abi) {
  Flags flags;
  // A null domain is accepted and leaves the type the same as one from NewFunctionTypeDescriptor.
  flags.failsDomain = failsDomain;
  return Make(arena, std::move(parameters), returnType, variadic, origin, abi, flags);
}

const FunctionTypeDescriptor* NewGeneratorTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                         const TypeDescriptor* returnType,
                                                         const TypeDescriptor* failsDomain, DataTypeOrigin origin,
                                                         const AbiPtr& abi) {
  Flags flags;
  flags.isGenerator = true;
  flags.failsDomain = failsDomain;
  // Generators are never variadic. They may have both a result type and a failure domain.
  return Make(arena, std::move(parameters), returnType, false, origin, abi, flags);
}

const FunctionTypeDescriptor* NewTaskTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                    const TypeDescriptor* failsDomain, DataTypeOrigin origin,
                                                    const AbiPtr& abi) {
  Flags flags;
  flags.isTask = true;
  flags.failsDomain = failsDomain;
  // A task has no result: passing null makes it a procedure with a void return type, so its text
  // starts with "procedure(" and carries the mark " task".
  return Make(arena, std::move(parameters), nullptr, false, origin, abi, flags);
}

// Takes no failure domain, so a type made here is never fallible.
const FunctionTypeDescriptor* NewCallbackTypeDescriptor(TypeArena& arena, FunctionParameters parameters,
                                                        const TypeDescriptor* returnType, DataTypeOrigin origin,
                                                        const AbiPtr& abi) {
  Flags flags;
  flags.isCallback = true;
  return Make(arena, std::move(parameters), returnType, false, origin, abi, flags);
}

const FunctionTypeDescriptor* NewIntrinsicFunctionTypeDescriptor(TypeArena& arena, IntrinsicKind kind,
                                                                 DataTypeOrigin origin, const AbiPtr& abi) {
  Flags flags;
  flags.intrinsic = kind;
  // Intrinsics carry no parameter list. One that returns a value gets the unknown type as its
  // result, since its kind alone does not give a precise type; the others become procedures.
  return Make(arena, {}, ReturnsValue(kind) ? UnknownType() : VoidType(), false, origin, abi, flags);
}

const FunctionTypeDescriptor* NewImportedFunctionTypeDescriptor(
    TypeArena& arena, FunctionParameters parameters, const TypeDescriptor* returnType, bool variadic,
    DataTypeOrigin origin, const AbiPtr& abi, bool marshalsCBoundary, bool mayPark, const TypeDescriptor* failsDomain,
    ErrorTest errorTest, std::int64_t errorSentinel, bool crossesCBoundary, bool blocking, bool touchesShared,
    bool maySuspend, bool effectsUnstated) {
  // Many of the arguments are neighbouring bools that the compiler would accept in any order, so
  // each one is copied into a field by name. Task, generator, callback and intrinsic marks keep
  // their defaults, as this factory has no arguments for them.
  Flags flags;
  flags.marshalsCBoundary = marshalsCBoundary;
  flags.mayPark = mayPark;
  flags.failsDomain = failsDomain;
  flags.errorTest = errorTest;
  flags.errorSentinel = errorSentinel;
  flags.crossesCBoundary = crossesCBoundary;
  flags.blocking = blocking;
  flags.touchesShared = touchesShared;
  flags.maySuspend = maySuspend;
  flags.effectsUnstated = effectsUnstated;
  return Make(arena, std::move(parameters), returnType, variadic, origin, abi, flags);
}

// Types made by the other factories keep the kind None, so they give false here, as does a
// descriptor that is not a function type.
bool IsIntrinsicFunctionType(const TypeDescriptor* t) {
  const auto* f = AsInterface<FunctionTypeDescriptor>(t);
  return f != nullptr && f->IntrinsicKind() != IntrinsicKind::None;
}

}  // namespace ostel::typesystem
