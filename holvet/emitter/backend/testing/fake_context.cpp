/*
 * Supplies the context that backend code asks for while it lowers operations, backed by plain maps
 * a test fills beforehand. Placements and homes are looked up by name, and a missing entry raises
 * a fatal failure instead of yielding a default. Scratch registers, run-time failure checks and
 * array index handling are forwarded to supplier_, failures_ and storage_, with the context passed
 * along to the latter two. Meanwhile it records what the lowering requested, such as failure
 * sites, reasons and deferred stubs, so these can be read back afterwards.
 */
#include "holvet/emitter/backend/testing/fake_context.h"

#include "holvet/emitter/emitter.h"

namespace holvet::emitter::backend::testing {

namespace {

using ostel::errors::Failure;

// Common exit of the emitter failures here. Callers rely on it not returning: the lookups below
// dereference their iterator right after the check.
template <class... A>
[[noreturn]] void Refuse(Failure code, A&&... args) {
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, EmitterFailures(), code, nullptr,
                            std::forward<A>(args)...);
}

// Lets a failure about a null type still be reported, with "<nil>" in place of its name.
std::string TypeText(const TypeDescriptor* type) { return type ? type->String() : "<nil>"; }

}  // namespace

// The emitter's own table, so a test sees the texts a user would.
const ostel::errors::FailureMap& EmitterFailures() { return holvet::emitter::Failures(); }

// A failed CHECK prints, counts and lets the program go on, so one run can show several failures.
// The constructor registers harness_report before main starts, and a nonzero count then turns even
// a normal return from main into exit status 3. The report flushes stdout first because _Exit need
// not write buffered output.
const char* const kDriverPrelude = R"(#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
__attribute__((aligned(16))) unsigned char __vorn_arena[4096];
const int64_t __vorn_arena_size = 4096;
static int harness_failures;
static void harness_report(void) {
  fflush(stdout);
  if (harness_failures) _Exit(3);
}
__attribute__((constructor)) static void harness_start(void) { atexit(harness_report); }
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      printf("check failed at line %d: %s\n", __LINE__, #cond);       \
      harness_failures++;                                             \
    }                                                                 \
  } while (0)
)";

// Leaves supplier_, failures_ and storage_ alone; each must point to a live object before a method
// that forwards to it is called.
FakeContextBase::FakeContextBase(const ts::TypeRegistry& registry, OutputKind binaryKind,
                                 ostel::platform::Optimization optimization, ostel::platform::StringEncoding encoding)
    : registry_(registry),
      binaryKind_(binaryKind),
      optimization_(optimization),
      encoding_(encoding),
      symbols_(qi::NewIntermediateCodeUnit()) {}

// Adding a name a second time replaces its placement and destroys the old one, so a reference from
// the earlier call must not be used any more. References to other functions' placements stay
// valid, as each placement has its own allocation.
placement::FunctionPlacement& FakeContextBase::AddFunction(const std::string& name) {
  auto& slot = functions_[name];
  slot = std::make_unique<placement::FunctionPlacement>();
  slot->functionID = name;
  return *slot;
}

// Follows the same replacement rule as AddFunction, keyed by call name.
placement::VariadicCallPlacement& FakeContextBase::AddVariadicCall(const std::string& name) {
  auto& slot = variadicCalls_[name];
  slot = std::make_unique<placement::VariadicCallPlacement>();
  slot->callID = name;
  return *slot;
}

// Passing an empty exclusion list does not bypass Reserved, which the excluding variant still
// adds.
Register FakeContextBase::AcquireScratchRegister(OperandSize size, RegisterClass c) {
  return AcquireScratchRegisterExcluding(size, c, {});
}

Register FakeContextBase::AcquireScratchRegisterExcluding(OperandSize size, RegisterClass c,
                                                      const std::vector<Register>& excluded) {
  if (Reserved.empty()) return supplier_->AcquireScratchRegisterExcluding(size, c, excluded);
  // The caller's exclusions and the test's Reserved registers are joined in a copy, so the
  // supplier hands out neither. With nothing reserved the copy is skipped and the caller's list
  // goes through unchanged.
  std::vector<Register> all = excluded;
  all.insert(all.end(), Reserved.begin(), Reserved.end());
  return supplier_->AcquireScratchRegisterExcluding(size, c, all);
}

std::pair<Register, Register> FakeContextBase::AcquireScratchRegisterPair(OperandSize size, RegisterClass c) {
  return AcquireScratchRegisterPairExcluding(size, c, {});
}

// Applies Reserved to both registers of the pair by the same merging as the single-register
// request.
std::pair<Register, Register> FakeContextBase::AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass c,
                                                                               const std::vector<Register>& excluded) {
  if (Reserved.empty()) return supplier_->AcquireScratchRegisterPairExcluding(size, c, excluded);
  std::vector<Register> all = excluded;
  all.insert(all.end(), Reserved.begin(), Reserved.end());
  return supplier_->AcquireScratchRegisterPairExcluding(size, c, all);
}

void FakeContextBase::FailInvalidAggregateSizeForAggregateCopyOperation(std::int64_t size) { Refuse(22053, size); }
void FakeContextBase::FailInvalidDestinationRegisterForAggregateCopyOperation(const Register& reg) {
  Refuse(22055, reg.String());
}
void FakeContextBase::FailInvalidSourceRegisterForAggregateCopyOperation(const Register& reg) {
  Refuse(22054, reg.String());
}
void FakeContextBase::FailUnsupportedScratchRegisterOrOperandSizeSelection(const Register& reg, OperandSize size) {
  Refuse(22011, reg.String(), String(size));
}

// Gives null when current_ names no added function, unlike ResolveFunctionPlacement, which fails.
const placement::FunctionPlacement* FakeContextBase::CurrentFunctionPlacement() const {
  auto it = functions_.find(current_);
  return it == functions_.end() ? nullptr : it->second.get();
}

void FakeContextBase::FailDataTypeNotSupportedActivationRecordPassingInCallOperation(const std::string& callee,
                                                                                 const TypeDescriptor* type) {
  Refuse(22050, callee, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedDoubleRegisterPassingInCallOperation(const std::string& callee,
                                                                               const TypeDescriptor* type) {
  Refuse(22049, callee, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedForLoadReturnVariableOperation(const TypeDescriptor* type) {
  Refuse(22015, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedForStoreReturnVariableOperation(const TypeDescriptor* type) {
  Refuse(22016, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedRegisterPassingInCallOperation(const std::string& callee,
                                                                         const TypeDescriptor* type) {
  Refuse(22048, callee, TypeText(type));
}
void FakeContextBase::FailExpectedActivationRecordLocationForRegisterPassedParameter(const placement::StackSlot& slot) {
  Refuse(22059, slot.String());
}
void FakeContextBase::FailExpectedRegisterLocationForRegisterPassedParameter(
    const placement::ParameterCallerLocation& location) {
  Refuse(22007, location.String());
}
void FakeContextBase::FailUnsupportedDataTypeForRegisterPassedParameterSpilling(const TypeDescriptor* type) {
  Refuse(22006, TypeText(type));
}

// A missing function is raised as a placement failure, not through the emitter's table that Refuse
// uses.
const placement::FunctionPlacement& FakeContextBase::ResolveFunctionPlacement(const std::string& function) {
  auto it = functions_.find(function);
  if (it == functions_.end()) placement::RaisePlacementFailure(placement::kFunctionNotFound, function);
  return *it->second;
}

// Looks first in a small cache indexed by the address of the name string, which spares a map
// search when the same string object is asked for repeatedly.
Home FakeContextBase::ResolveTemporaryHome(const std::string& temporary) {
  const auto address = reinterpret_cast<std::uintptr_t>(&temporary);
  // The multiplication spreads the address bits and the shift by 56 keeps the top eight, giving a
  // slot from 0 to 255. Two strings may share a slot; the later one simply takes it over.
  RecentTemporary& recent = recentTemporaries_[((address * 0x9E3779B97F4A7C15ull) >> 56) & 255];
  // The address alone is not enough, since the string there may have changed or been replaced by
  // another; the text must match too. The entry is read only after the address matched, so an
  // unfilled slot is not followed.
  if (recent.asked == &temporary && recent.entry->first == temporary) return recent.entry->second;
  auto it = temporaries_.find(temporary);
  if (it == temporaries_.end()) Refuse(22057, temporary);
  // The slot points at the map's own entry rather than a copy, so that entry must stay in place
  // while the slot can still be hit.
  recent = {&temporary, &*it};
  return it->second;
}

Home FakeContextBase::ResolveVariableHome(const std::string& variable) {
  auto it = variables_.find(variable);
  if (it == variables_.end()) Refuse(22058, variable);
  return it->second;
}

// Returns offset first, register second, and fails like ResolveVariableHome for an unknown name.
std::pair<std::int64_t, Register> FakeContextBase::ResolveVariableLocation(const std::string& variable) {
  Home home = ResolveVariableHome(variable);
  return {home.Offset, home.Register};
}

const placement::VariadicCallPlacement& FakeContextBase::ResolveVariadicCallPlacement(const std::string& call) {
  auto it = variadicCalls_.find(call);
  if (it == variadicCalls_.end()) placement::RaisePlacementFailure(placement::kVariadicCallNotFound, call);
  return *it->second;
}

// Under Debug optimization each function needs the seed; otherwise only those the test listed in
// StaticLinkSeeds.
bool FakeContextBase::StaticLinkSeedNeeded(const std::string& function) {
  if (ostel::platform::Any(optimization_ & ostel::platform::Optimization::Debug)) return true;
  return StaticLinkSeeds.contains(function);
}

void FakeContextBase::FailComparisonOperationNotSupportedForDataType(qi::Operation operation, const TypeDescriptor* type) {
  Refuse(22036, qi::String(operation), TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedForArithmeticOperation(const TypeDescriptor* type) {
  Refuse(22031, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedForComparisonOperation(const TypeDescriptor* type) {
  Refuse(22035, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedForUnaryArithmeticOperation(const TypeDescriptor* type) {
  Refuse(22033, TypeText(type));
}
void FakeContextBase::FailDataTypesNotSupportedForConversionOperation(const TypeDescriptor* from,
                                                                  const TypeDescriptor* to) {
  Refuse(22040, TypeText(from), TypeText(to));
}
void FakeContextBase::FailInvalidSetByteSizeForComparisonOperation(std::int64_t size) { Refuse(22037, size); }
void FakeContextBase::FailUnrecognizedIntermediateCodeOperation(qi::Operation operation) {
  Refuse(22004, qi::String(operation));
}

void FakeContextBase::FailDataTypeNotSupportedForCopyLiteralOperation(const TypeDescriptor* type) {
  Refuse(22012, TypeText(type));
}
void FakeContextBase::FailLiteralValueNotRepresentableForCopyLiteralOperation(const qi::Value& value,
                                                                        const TypeDescriptor* type) {
  Refuse(22013, value.String(), TypeText(type));
}
void FakeContextBase::FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(const qi::Address* literal,
                                                                          const qi::Address* label) {
  Refuse(22047, literal ? literal->String() : "<nil>", label ? label->String() : "<nil>");
}

void FakeContextBase::FailUnsupportedJumpOperationForConditionalJump(qi::Operation operation) {
  Refuse(22010, qi::String(operation));
}

// Records a site and returns its packed reference. A negative index means no source position: it
// yields -1 and records no site, yet still marks failures as required.
std::int64_t FakeContextBase::RegisterRuntimeFailureSourceContext(std::int64_t index) {
  failuresRequired_ = true;
  if (index < 0) return -1;
  // The first positive number wins: CurrentSourceFile, then ActiveFile, then 1. With 0 and 4 the
  // file is 4; with 0 and 0 it is 1.
  std::int64_t file = CurrentSourceFile > 0 ? CurrentSourceFile : (ActiveFile > 0 ? ActiveFile : 1);
  // Repeated positions are appended again, so Sites mirrors the calls in order.
  Sites.emplace_back(file, index);
  return PackSourceReference(file, index);
}

void FakeContextBase::RuntimeFailure(FailureReason reason, std::int64_t index) { failures_->Failure(*this, reason, index); }
void FakeContextBase::RuntimeFailureIfConditionNotMet(const OperationCode& branch, FailureReason reason,
                                                  std::int64_t index) {
  failures_->FailureIfConditionNotMet(*this, branch, reason, index);
}
void FakeContextBase::RuntimeFailureIfFloatingDivisorIsZero(const Register& reg, OperandSize size, std::int64_t index) {
  failures_->FailureIfFloatingDivisorIsZero(*this, reg, size, index);
}
void FakeContextBase::RuntimeFailureIfFloatingResultNonFinite(const Register& reg, OperandSize size, std::int64_t index) {
  failures_->FailureIfFloatingResultNonFinite(*this, reg, size, index);
}
void FakeContextBase::RuntimeFailureIfSignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                                         std::int64_t index) {
  failures_->FailureIfSignedResultOutOfRange(*this, reg, size, reason, index);
}
void FakeContextBase::RuntimeFailureIfUnsignedResultOutOfRange(const Register& reg, OperandSize size, FailureReason reason,
                                                           std::int64_t index) {
  failures_->FailureIfUnsignedResultOutOfRange(*this, reg, size, reason, index);
}

void FakeContextBase::DeferGuardStub(GuardStub stub) {
  // The classifier must be read before the stub is moved into the list.
  if (stub.Classifier == GuardClassifier::Floating) floatingClassifier_ = true;
  stubs_.push_back(std::move(stub));
}

// Registering is idempotent: values 0 to 63 set a bit in namedReasons_, and others go into
// reasons_.
void FakeContextBase::RegisterRuntimeFailureReason(FailureReason reason) {
  failuresRequired_ = true;
  const auto value = static_cast<std::int32_t>(reason);
  // The named reasons are one bit each: a check registers its reason again and again.
  if (value >= 0 && value < 64) {
    // The one is widened to 64 bits before the shift, as values from 32 up would not fit a 32-bit
    // integer.
    namedReasons_ |= std::uint64_t{1} << value;
  } else {
    reasons_.insert(value);
  }
}

// Merges both stores into one ascending list: negative values, then the bits 0 to 63, then the
// larger values. Reasons -2, 3 and 70 come out in that order. This depends on reasons_ iterating
// in ascending order.
std::vector<FailureReason> FakeContextBase::RuntimeFailureReasons() const {
  std::vector<FailureReason> out;
  auto other = reasons_.begin();
  for (; other != reasons_.end() && *other < 0; ++other) out.push_back(static_cast<FailureReason>(*other));
  for (std::int32_t reason = 0; reason < 64; ++reason) {
    if (namedReasons_ >> reason & 1) out.push_back(static_cast<FailureReason>(reason));
  }
  // The iterator resumes where the first loop stopped, so no value is listed twice.
  for (; other != reasons_.end(); ++other) out.push_back(static_cast<FailureReason>(*other));
  return out;
}

void FakeContextBase::FailDataTypeNotSupportedForLoadArrayElementOperation(const TypeDescriptor* type) {
  Refuse(22025, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedForLoadVariableOperation(const TypeDescriptor* type) {
  Refuse(22017, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedForStoreArrayElementOperation(const TypeDescriptor* type) {
  Refuse(22026, TypeText(type));
}
void FakeContextBase::FailDataTypeNotSupportedForStoreVariableOperation(const TypeDescriptor* type) {
  Refuse(22019, TypeText(type));
}
void FakeContextBase::FailIncompatibleDataTypesForMemoryOperation(const TypeDescriptor* a, const TypeDescriptor* b) {
  Refuse(22051, TypeText(a), TypeText(b));
}
void FakeContextBase::FailInvalidBitSequenceByteSize(std::int64_t size, BitSequenceType type) {
  Refuse(22029, size, TypeText(type));
}

// Temporaries and variables live in separate maps, so the variant picks the lookup; parameters
// share the variables' map. Any other variant is refused with its number.
ResolvedNamedBaseAddress FakeContextBase::ResolveNamedBaseAddress(const qi::Address& address) {
  ResolvedNamedBaseAddress resolved;
  resolved.DataType = address.DataType;
  switch (address.Variant) {
    case qi::Variant::Temporary:
      resolved.Home = ResolveTemporaryHome(address.Name);
      break;
    case qi::Variant::Parameter:
    case qi::Variant::Variable:
      resolved.Home = ResolveVariableHome(address.Name);
      // Only parameters and variables carry a depth difference; a temporary keeps the default.
      resolved.DepthDifference = static_cast<std::int32_t>(address.DepthDifference);
      break;
    default:
      Refuse(22052, static_cast<std::int64_t>(address.Variant));
  }
  // Anchors are matched by name alone, whatever the variant; without one AnchorRegister keeps its
  // default.
  if (auto anchor = anchors_.find(address.Name); anchor != anchors_.end()) resolved.AnchorRegister = anchor->second;
  return resolved;
}

void FakeContextBase::LoadArrayIndexToRegister(const TypeDescriptor* indexType, const Home& home, const Register& reg,
                                           std::int64_t index) {
  storage_->LoadArrayIndexToRegister(*this, indexType, home, reg, index);
}
void FakeContextBase::NormalizeArrayIndexLowerBound(const Register& reg, std::int64_t lowerBound, std::int64_t index) {
  storage_->NormalizeArrayIndexLowerBound(*this, reg, lowerBound, index);
}

}  // namespace holvet::emitter::backend::testing
