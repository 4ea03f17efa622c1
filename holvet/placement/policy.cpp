/*
 * Decides where parameters and results travel under the System V AMD64 and AAPCS64 calling
 * conventions, and which registers are offered as homes or scratch. newLayoutABI picks one of two
 * policy classes by ABI kind; both build on neutral answers and a shared classification step.
 * Whoever walks the parameters passes in how many general-purpose (g) and floating-point (f)
 * registers are already taken and has to add the returned deltas before the next call, since the
 * policies keep no running count. ReserveHiddenReturnRegister has to adjust g before the first
 * parameter is classified.
 */
#include "holvet/placement/policy.h"

#include <array>

#include "holvet/placement/abi/abi.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet::placement {

namespace {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using ostel::platform::ApplicationBinaryInterface;
using ts::DataTypeOrigin;
using Op = qi::Operation;

std::vector<RegisterName> Names(const std::vector<std::string>& registers) {
  return {registers.begin(), registers.end()};
}

// Both ends are included: prefix "x" with 19 and 28 gives ten names, x19 to x28.
std::vector<RegisterName> Range(std::string_view prefix, int first, int last) {
  std::vector<RegisterName> out;
  for (int i = first; i <= last; ++i) out.emplace_back(std::string(prefix) + std::to_string(i));
  return out;
}

// Null in gives null out, so callers can pass an absent function type and test just the result.
const ts::FunctionTypeDescriptor* AsFunction(const TypeDescriptor* t) {
  return t ? ts::AsInterface<ts::FunctionTypeDescriptor>(t) : nullptr;
}

// The general-purpose scratch demand of the AArch64 lowerings; every other operation takes the
// headroom.
constexpr std::int64_t kAAPCS64DefaultDemand = 6;
// Built at compile time with one entry per operation number, hence the size of last operation plus
// one. Filling with the default comes first: operations not listed below, such as Jump and
// CallRuntime, keep 6, and a newly added one does too until it gets its own number.
constexpr auto kAAPCS64Demand = [] {
  std::array<std::int64_t, qi::kLastOperation + 1> table{};
  table.fill(kAAPCS64DefaultDemand);
  auto set = [&](std::int64_t demand, std::initializer_list<Op> ops) {
    for (Op op : ops) table[static_cast<std::size_t>(op)] = demand;
  };
  set(1, {Op::Odd, Op::JumpEqual, Op::JumpNotEqual});
  set(2, {Op::BitClearAll, Op::ShiftLeft, Op::Call, Op::JumpTable});
  set(3, {Op::Add, Op::Subtract, Op::Divide, Op::Modulo, Op::Negate, Op::Less, Op::LessEqual, Op::Greater,
          Op::GreaterEqual, Op::ShiftRight, Op::CopyLiteral, Op::PointerOffset});
  set(4, {Op::Not, Op::LoadReturnVariable, Op::Prologue, Op::StoreFailureChannel, Op::TaskSchedule, Op::GeneratorOpen});
  set(5, {Op::Multiply, Op::Equal, Op::NotEqual, Op::BitSetOne, Op::Cast, Op::StoreReturnVariable, Op::LoadVariable,
          Op::StoreVariable, Op::LoadStructureField, Op::StoreStructureField, Op::LoadArrayElement,
          Op::StoreArrayElement});
  set(6, {Op::BitSetRange, Op::BitTestOne, Op::BitStoreOne, Op::And, Op::Or, Op::Xor, Op::BitLoadRange,
          Op::BitStoreRange});
  return table;
}();

// The ABI-neutral answers; the two policies override what differs.
class baseLayoutABI : public layoutABI {
 public:
  // Keeps references to the registry and its ABI and owns neither, so both have to outlive the
  // policy. The ABI pointer is dereferenced untested; newLayoutABI rejects null first.
  explicit baseLayoutABI(const ts::TypeRegistry& registry)
      : typeRegistry(registry), abi(*registry.Abi()), framePointer(abi.FramePointerRegister()) {}

  std::vector<RegisterName> CalleeSavedHomePool() const override { return {}; }
  std::vector<RegisterName> CallerSavedHomeEligible() const override { return {}; }
  std::vector<RegisterName> CallerSavedScratchPool() const override { return {}; }
  // Starts the answer as a stack placement: the transport type is filled in, no register is named
  // and both deltas stay 0. The derived classes call this first and then add registers where they
  // can.
  parameterABIPlacement ClassifyParameter(const TypeDescriptor* F, const TypeDescriptor* T, bool promote,
                                          std::int64_t g, std::int64_t f) const override {
    parameterABIPlacement answer;
    answer.transportType = TransportType(T, promote);
    return answer;
  }
  returnABIPlacement ClassifyReturn(const TypeDescriptor*) const override { return {}; }
  std::vector<RegisterName> FloatingPointArgumentStagingRegisters() const override {
    return Names(abi.FloatingPointParameterRegisters());
  }
  std::vector<RegisterName> FloatingPointCalleeSavedHomePool() const override { return {}; }
  std::vector<RegisterName> FloatingPointCallerSavedHomeEligible() const override { return {}; }
  std::int64_t FloatingPointScratchDemand(Op) const override { return 0; }
  RegisterName FramePointerRegister() const override { return framePointer; }
  // The hidden return register comes after the parameter registers. On System V it is rdi, already
  // the first parameter register, so that name occurs twice in the list; on AAPCS64 it is x8, a
  // separate register.
  std::vector<RegisterName> GeneralPurposeArgumentStagingRegisters() const override {
    auto out = Names(abi.GeneralPurposeParameterRegisters());
    out.emplace_back(abi.HiddenReturnRegister());
    return out;
  }
  std::int64_t GeneralPurposeScratchDemand(Op) const override { return 0; }
  std::int64_t GeneralPurposeScratchHeadroom() const override { return 0; }
  bool IsCalleeSavedRegister(const RegisterName& name) const override {
    const std::string& r = name.String();
    // Without this test rbp would count as callee-saved, as it is not a caller-saved register.
    // Other names count as callee-saved whenever the ABI does not report them as caller-saved.
    if (r == abi.StackPointerRegister() || r == abi.FramePointerRegister()) return false;
    return !abi.IsCallerSavedRegister(r);
  }
  bool NeedsAggregateBaseAnchors() const override { return false; }
  std::pair<std::int64_t, std::int64_t> ParameterRegistersCount() const override {
    auto [g, f] = abi.ParameterRegistersCount();
    return {g, f};
  }
  std::int64_t PointerAlignment() const override { return abi.PointerAlignment(); }
  std::int64_t PointerSize() const override { return abi.PointerSize(); }
  // Leaves the index alone, which suits AAPCS64: x8 is not a parameter register, so no argument
  // slot is lost. System V overrides this.
  std::int64_t ReserveHiddenReturnRegister(const TypeDescriptor*, std::int64_t g) const override { return g; }
  std::int64_t StackAlignment() const override { return abi.StackAlignment(); }
  std::int64_t StackElementSize() const override { return abi.StackElementSize(); }
  RegisterName StackPointerRegister() const override { return abi.StackPointerRegister(); }
  const TypeDescriptor* TransportType(const TypeDescriptor* type, bool promote) const override {
    return typeRegistry.AbiTransport(type, promote);
  }
  const ts::TypeRegistry& TypeRegistry() const override { return typeRegistry; }
  const ostel::platform::Abi& Abi() const override { return abi; }

 protected:
  std::int64_t G() const { return abi.ParameterRegistersCount().first; }
  std::int64_t P() const { return abi.ParameterRegistersCount().second; }
  RegisterName PointerRegister(std::int64_t i) const { return abi.PointerParameterRegister(static_cast<int>(i)); }
  RegisterName ParameterRegister(const std::string& type, std::int64_t i) const {
    return abi.ParameterRegister(type, static_cast<int>(i));
  }
  const TypeDescriptor* PointerTo(const TypeDescriptor* t) const {
    return ts::NewPointerTypeDescriptor(typeRegistry.Arena(), t, t->Origin(), typeRegistry.Abi());
  }

  // In place: a copy of the whole placement in and out cost more than the three fields it sets.
  static void InRegister(parameterABIPlacement& answer, RegisterName r, bool floating) {
    // Sets one slot and one delta. The delta is assigned 1, not increased, so this fits values
    // that need a single register.
    answer.callerLocation.Register = RegisterSlot{std::move(r)};
    answer.registerPassed = true;
    (floating ? answer.floatingPointDelta : answer.generalPurposeDelta) = 1;
  }

  // The steps both ABIs share; false when the ABI's aggregate rules must decide.
  bool ClassifyCommon(const TypeDescriptor* F, const TypeDescriptor* T, std::int64_t g, std::int64_t f,
                      bool pairByParameterRegister, parameterABIPlacement& answer) const {
    // X, the type the value travels in, decides the primitive cases; T, the declared type, decides
    // pointers, files and strings. Returning true means the answer is final, even when it names no
    // register.
    const TypeDescriptor* X = answer.transportType;
    const bool freeGeneral = g < G();
    // A primitive takes the register name that fits its width, so int32 at g 0 gives edi on System
    // V and w0 on AAPCS64. With no register free the code falls through and the value ends on the
    // stack with deltas of 0.
    if (freeGeneral && !X->IsFractional() && (X->IsPrimitive() || T->IsPointer() || T->IsFile())) {
      InRegister(answer, X->IsPrimitive() ? ParameterRegister(X->String(), g) : PointerRegister(g), false);
      return true;
    }
    if (f < P() && X->IsPrimitive() && X->IsFractional()) {
      InRegister(answer, ParameterRegister(X->String(), f), true);
      return true;
    }
    // Without a function type there is no origin, and neither string rule below applies.
    const auto origin = F ? F->Origin() : DataTypeOrigin::None;
    const bool builtInString = T->IsBuiltInString();
    // A Vorn string needs both g and g + 1 and is not split between a register and the stack. With
    // six registers, g 4 still fits and g 5 does not.
    if (ts::Any(origin & DataTypeOrigin::Vorn) && g < G() - 1 && builtInString) {
      RegisterPairSlot pair = pairByParameterRegister ? RegisterPairSlot{ParameterRegister(T->String(), g),
                                                                         ParameterRegister(T->String(), g + 1)}
                                                      : RegisterPairSlot{PointerRegister(g), PointerRegister(g + 1)};
      answer.callerLocation.RegisterPair = std::move(pair);
      answer.registerPassed = true;
      answer.generalPurposeDelta = 2;
      return true;
    }
    // For a C function a string, or a dynamic array of strings, takes one register instead of two.
    if (ts::Any(origin & DataTypeOrigin::C)) {
      const auto* dynamic = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(T);
      const bool stringArray =
          ts::IsDynamicArrayType(T) && dynamic && dynamic->ElementType() && dynamic->ElementType()->IsBuiltInString();
      if (builtInString || stringArray) {
        if (freeGeneral) {
          RegisterName r =
              builtInString && pairByParameterRegister ? ParameterRegister(T->String(), g) : PointerRegister(g);
          InRegister(answer, std::move(r), false);
        } else {
          // No register is left, so a pointer goes to the stack. The transport type has to say so,
          // or the answer would still describe the string itself.
          answer.transportType = PointerTo(T);
        }
        return true;
      }
    }
    return false;
  }

  const ts::TypeRegistry& typeRegistry;
  const ostel::platform::Abi& abi;
  // Asked by every function's layout, several times: interned once.
  const RegisterName framePointer;
};

class amd64SystemVLayoutABI final : public baseLayoutABI {
 public:
  using baseLayoutABI::baseLayoutABI;

  std::vector<RegisterName> CalleeSavedHomePool() const override { return {"rbx", "r12", "r13", "r14", "r15"}; }
  std::vector<RegisterName> CallerSavedHomeEligible() const override { return {"r8", "r9"}; }
  // Two registers, the same number as the demand and the headroom below; a change to one calls for
  // a look at the others.
  std::vector<RegisterName> CallerSavedScratchPool() const override { return {"r10", "r11"}; }
  std::vector<RegisterName> FloatingPointCallerSavedHomeEligible() const override {
    // xmm8 to xmm15 come first and then xmm7 down to xmm2, so a consumer that takes names in order
    // reaches the argument registers last. xmm0 and xmm1 are left out.
    auto out = Range("xmm", 8, 15);
    for (int i = 7; i >= 2; --i) out.emplace_back("xmm" + std::to_string(i));
    return out;
  }
  std::int64_t FloatingPointScratchDemand(Op) const override { return 2; }
  std::int64_t GeneralPurposeScratchDemand(Op) const override { return 2; }
  std::int64_t GeneralPurposeScratchHeadroom() const override { return 2; }

  parameterABIPlacement ClassifyParameter(const TypeDescriptor* F, const TypeDescriptor* T, bool promote,
                                          std::int64_t g, std::int64_t f) const override {
    // Has to run before anything else touches T, since ClassifyCommon calls its methods without a
    // null test.
    T = ts::OrUnknown(T);
    parameterABIPlacement answer = baseLayoutABI::ClassifyParameter(F, T, promote, g, f);
    if (ClassifyCommon(F, T, g, f, true, answer)) return answer;
    if (!ts::IsAggregateType(T)) return answer;
    const auto c = abi::ClassifyAggregateForPassingAbi(&abi, T);
    if (!c.Classified) return answer;
    if (T->Size() == 0) {
      answer.zeroSizedStackHome = true;
      return answer;
    }
    // Room for both kinds is checked before a register is taken, so an aggregate is not split.
    // {float64, int64} at g 5 gets xmm0 and r9; at g 6, 6 - 6 < 1 sends all of it to the stack
    // with deltas of 0, and xmm0 stays free for a later argument.
    if (c.PassesInMemory || G() - g < c.GeneralPurposeCount || P() - f < c.FloatingPointCount) return answer;
    std::vector<RegisterName> registers;
    // Registers are collected in category order, so the pair follows the aggregate's layout. The
    // deltas double as counters: each post-increment picks the next register and leaves the total
    // used.
    for (const auto& category : c.Categories) {
      if (category == abi::kFloatingPointCategory) {
        registers.push_back(ParameterRegister("float64", f + answer.floatingPointDelta++));
      } else if (category == abi::kGeneralPurposeCategory) {
        registers.push_back(PointerRegister(g + answer.generalPurposeDelta++));
      }
    }
    if (c.GeneralPurposeCount + c.FloatingPointCount == 1) {
      answer.callerLocation.Register = RegisterSlot{registers.front()};
    } else {
      if (registers.size() != 2) {
        ostel::support::RaisePanic(ostel::support::NewError("register pair slot requires exactly two registers"));
      }
      answer.callerLocation.RegisterPair = RegisterPairSlot{registers[0], registers[1]};
    }
    answer.registerPassed = true;
    return answer;
  }

  // A result returned through memory needs its address passed in rdi, ahead of the declared
  // parameters. For a 24-byte record, g 0 becomes 1 and the first parameter starts at rsi.
  std::int64_t ReserveHiddenReturnRegister(const TypeDescriptor* F, std::int64_t g) const override {
    const auto* fn = AsFunction(F);
    if (g >= G() || !fn || fn->IsProcedure() || !fn->ReturnType()) return g;
    const TypeDescriptor* R = fn->ReturnType();
    if (!ts::IsAggregateType(R) || !abi::AggregatePassesInMemoryAbi(&abi, R)) return g;
    // Reserves the slot only if it really is the hidden return register; at g 1 the register is
    // rsi, so g comes back unchanged.
    if (PointerRegister(g) != RegisterName(abi.HiddenReturnRegister())) return g;
    return g + 1;
  }

  returnABIPlacement ClassifyReturn(const TypeDescriptor* F) const override;
};

class aapcs64LayoutABI final : public baseLayoutABI {
 public:
  using baseLayoutABI::baseLayoutABI;

  std::vector<RegisterName> CalleeSavedHomePool() const override { return Range("x", 19, 28); }
  // These three are also in the scratch pool of x9 to x15, so a register taken as a home can no
  // longer serve as scratch: with all three taken, four of the seven remain.
  std::vector<RegisterName> CallerSavedHomeEligible() const override { return {"x13", "x14", "x15"}; }
  std::vector<RegisterName> CallerSavedScratchPool() const override { return Range("x", 9, 15); }
  std::vector<RegisterName> FloatingPointCalleeSavedHomePool() const override { return Range("d", 8, 15); }
  // d16 and d17 are in neither home list, which leaves two registers to match the floating-point
  // scratch demand of 2.
  std::vector<RegisterName> FloatingPointCallerSavedHomeEligible() const override { return Range("d", 18, 31); }
  std::int64_t FloatingPointScratchDemand(Op) const override { return 2; }
  std::int64_t GeneralPurposeScratchDemand(Op op) const override { return AAPCS64GeneralPurposeScratchDemand(op); }
  std::int64_t GeneralPurposeScratchHeadroom() const override { return kAAPCS64DefaultDemand; }
  bool NeedsAggregateBaseAnchors() const override { return true; }

  parameterABIPlacement ClassifyParameter(const TypeDescriptor* F, const TypeDescriptor* T, bool promote,
                                          std::int64_t g, std::int64_t f) const override {
    T = ts::OrUnknown(T);
    parameterABIPlacement answer = baseLayoutABI::ClassifyParameter(F, T, promote, g, f);
    if (ClassifyCommon(F, T, g, f, false, answer)) return answer;
    // Tried before the composite rules, which would use general-purpose registers for the same
    // record. Four float32 members at f 4 take s4 to s7; at f 5, 5 + 4 exceeds 8, so the record
    // goes to the stack with a delta of 8 - 5 = 3.
    if (const auto hfa = abi::ClassifyAAPCS64HomogeneousFloatAggregate(T); hfa.Found) {
      const std::int64_t k = hfa.MemberCount;
      if (k == 0) answer.zeroSizedStackHome = true;
      if (f + k <= P()) {
        std::vector<RegisterName> registers;
        for (std::int64_t i = 0; i < k; ++i) registers.push_back(ParameterRegister(hfa.MemberType->String(), f + i));
        answer.callerLocation = LocationOf(registers);
        answer.registerPassed = true;
        answer.floatingPointDelta = k;
      } else {
        // The procedure-call standard gives up the remaining floating-point registers once an
        // aggregate does not fit, so later arguments do not take them either.
        answer.floatingPointDelta = P() - f;
      }
      return answer;
    }
    if (!ts::IsAggregateType(T)) return answer;
    if (T->Size() == 0) {
      answer.zeroSizedStackHome = true;
      return answer;
    }
    // From here on the parameter is a pointer. The transport type changes even when no register is
    // free; then the pointer itself goes to the stack and both deltas stay 0.
    if (abi::RequiresAAPCS64IndirectCompositeParameter(T)) {
      answer.transportType = PointerTo(T);
      if (g < G()) InRegister(answer, PointerRegister(g), false);
      return answer;
    }
    const std::int64_t c = abi::AAPCS64CompositeRegisterCount(T);
    const bool widePair = T->IsWideInteger() && c == 2;
    // A wide integer pair has to start at an even register. At g 1, first is 2, so x2 and x3 are
    // used and the delta is 2 + 2 - 1 = 3, which counts the skipped x1. At g 7, first is 8 and 8 +
    // 2 exceeds 8, so the value goes to the stack.
    const std::int64_t first = widePair ? g + g % 2 : g;
    if (c > 0 && first + c <= G()) {
      std::vector<RegisterName> registers;
      for (std::int64_t i = 0; i < c; ++i) registers.push_back(PointerRegister(first + i));
      answer.callerLocation = LocationOf(registers);
      answer.registerPassed = true;
      answer.generalPurposeDelta = first + c - g;
      return answer;
    }
    // The even-register rule has a counterpart on the stack: with 8-byte stack elements the slot
    // is aligned to 16.
    if (widePair) answer.stackAlignment = 2 * StackElementSize();
    // A composite that does not fit takes the remaining general-purpose registers with it, as
    // the procedure-call standard and the system C compiler do.
    answer.generalPurposeDelta = std::max<std::int64_t>(G() - g, 0);
    return answer;
  }

  returnABIPlacement ClassifyReturn(const TypeDescriptor* F) const override;

 private:
  // One register fills Register, two fill the pair, more fill the set, so readers have to look at
  // all three. An empty list is an error because a location with no slot means the stack.
  static ParameterCallerLocation LocationOf(const std::vector<RegisterName>& registers) {
    ParameterCallerLocation location;
    if (registers.empty()) {
      ostel::support::RaisePanic(
          ostel::support::NewError("parameter register set location requires at least one register"));
    }
    if (registers.size() == 1) {
      location.Register = RegisterSlot{registers[0]};
    } else if (registers.size() == 2) {
      location.RegisterPair = RegisterPairSlot{registers[0], registers[1]};
    } else {
      location.RegisterSet = RegisterSetSlot{registers};
    }
    return location;
  }
};

// The common start of both return classifications: the function's result type and the value
// type behind an ordinal, or none for no result.
struct ReturnTypes {
  const TypeDescriptor* R = nullptr;
  const TypeDescriptor* V = nullptr;
};

// R is null whenever there is nothing to return, and V is set whenever R is, so callers test R
// alone. AsFunction absorbs a null F, which is why fn is tested before F is used.
ReturnTypes ResultTypes(const TypeDescriptor* F) {
  const auto* fn = AsFunction(F);
  if (!fn || !F->IsFunction() || !fn->ReturnType() || ts::IsVoidType(fn->ReturnType())) return {};
  const TypeDescriptor* R = fn->ReturnType();
  const TypeDescriptor* V = R;
  // An ordinal type that is not itself primitive returns in the registers of its storage type,
  // while R keeps the declared type for the other tests.
  if (!R->IsPrimitive()) {
    if (auto [storage, ok] = ts::OrdinalStorageType(R); ok) V = storage;
  }
  return {R, V};
}

returnABIPlacement ThroughMemory(const ostel::platform::Abi& abi, const TypeDescriptor* R) {
  returnABIPlacement answer;
  answer.location.HiddenReturn = HiddenReturnSlot{abi.HiddenReturnRegister(), StackSlot{0, abi.StackPointerRegister()}};
  answer.memoryByteSize = R->Size();
  // The storage is aligned to at least one stack element, so a record with alignment 4 gets 8.
  answer.memoryAlignment = std::max<std::int64_t>(R->Alignment(), abi.StackElementSize());
  return answer;
}

returnABIPlacement InRegisters(std::vector<RegisterName> registers) {
  returnABIPlacement answer;
  answer.location.RegisterSet = ReturnRegisterSet{std::move(registers)};
  return answer;
}

returnABIPlacement amd64SystemVLayoutABI::ClassifyReturn(const TypeDescriptor* F) const {
  const auto [R, V] = ResultTypes(F);
  if (!R) return {};
  if (R->IsPointer() || R->IsFile()) return InRegisters({abi.PointerReturnRegister()});
  if (V->IsPrimitive()) return InRegisters(Names(abi.ReturnRegisters(V->String())));
  if (R->IsBuiltInString()) return InRegisters(Names(abi.ReturnRegisters(R->String())));
  const auto c = abi::ClassifyAggregateForPassingAbi(&abi, R);
  if (!c.Classified) RaisePlacementFailure(kUnsupportedReturnDataType, R->String());
  if (c.PassesInMemory) return ThroughMemory(abi, R);
  std::vector<RegisterName> registers;
  // Separate counters let each kind start at its own first register: {float64, int64} returns in
  // xmm0 and rax, not xmm0 and rdx.
  std::size_t floating = 0, general = 0;
  for (const auto& category : c.Categories) {
    if (category == abi::kFloatingPointCategory) {
      registers.emplace_back(abi.FloatingPointReturnRegisters().at(floating++));
    } else if (category == abi::kGeneralPurposeCategory) {
      registers.emplace_back(abi.GeneralPurposeReturnRegisters().at(general++));
    }
  }
  return InRegisters(std::move(registers));
}

returnABIPlacement aapcs64LayoutABI::ClassifyReturn(const TypeDescriptor* F) const {
  const auto [R, V] = ResultTypes(F);
  if (!R) return {};
  if (R->IsPointer() || R->IsFile()) return InRegisters({abi.PointerReturnRegister()});
  if (V->IsPrimitive()) return InRegisters(Names(abi.ReturnRegisters(V->String())));
  // AAPCS64 returns values in the same registers that carry the first arguments, so parameter
  // register names serve here and in the loops below.
  if (R->IsBuiltInString()) return InRegisters({PointerRegister(0), PointerRegister(1)});
  if (const auto hfa = abi::ClassifyAAPCS64HomogeneousFloatAggregate(R); hfa.Found) {
    std::vector<RegisterName> registers;
    for (std::int64_t i = 0; i < hfa.MemberCount; ++i)
      registers.push_back(ParameterRegister(hfa.MemberType->String(), i));
    return InRegisters(std::move(registers));
  }
  if (ts::IsAggregateType(R)) {
    if (R->Size() == 0) return {};
    if (!abi::RequiresAAPCS64IndirectCompositeParameter(R)) {
      std::vector<RegisterName> registers;
      const std::int64_t c = abi::AAPCS64CompositeRegisterCount(R);
      for (std::int64_t i = 0; i < c; ++i) registers.push_back(PointerRegister(i));
      return InRegisters(std::move(registers));
    }
  }
  // Reached by composites too large for registers and by whatever matched no rule above; the
  // caller supplies the address in x8.
  return ThroughMemory(abi, R);
}

}  // namespace

std::int64_t AAPCS64GeneralPurposeScratchDemand(Op operation) {
  const auto index = static_cast<std::int64_t>(operation);
  // Checked as a signed number before it becomes an index, so an operation cast from a stray
  // integer gets 6 instead of a read outside the table.
  if (index < 0 || index > qi::kLastOperation) return kAAPCS64DefaultDemand;
  return kAAPCS64Demand[static_cast<std::size_t>(index)];
}

std::unique_ptr<layoutABI> newLayoutABI(const ts::TypeRegistry& registry) {
  const auto& abi = registry.Abi();
  // Has to come before the switch and the constructors, which use the ABI without a test.
  if (!abi) RaisePlacementFailure(kUnsupportedPlacementAbi, "<nil>");
  switch (abi->Kind()) {
    case ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV:
      return std::make_unique<amd64SystemVLayoutABI>(registry);
    case ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64:
      return std::make_unique<aapcs64LayoutABI>(registry);
    default:
      RaisePlacementFailure(kUnsupportedPlacementAbi, abi->Name());
  }
}

}  // namespace holvet::placement
