/*
 * Builds the operands and labels used by the backend and answers its questions about runtime
 * failures, operand types and cast range checks. Register operands are shared through one locked
 * table, while memory, immediate and label operands are made anew on each call. Most of the
 * remaining functions read fixed tables or classify a type descriptor without changing anything.
 * The register table, the runtime-function flags and the failure map are each built on first use,
 * so callers need no set-up call.
 */
#include <charconv>
#include <cstring>
#include "holvet/emitter/backend/backend.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "holvet/emitter/backend/physical/physical.h"
#include "ostel/support/format.h"
#include "ostel/typesystem/typesystem.h"
#include "ostel/support/text.h"

namespace holvet::emitter::backend {

namespace ts = ostel::typesystem;
using ostel::support::Arg;

namespace {

// The process-wide register-operand table. It only grows: an operand, once published under a
// name, stays at its address for the life of the process, so readers take the shared lock only.
class registerOperandTable {
 public:
  // Looks the name up under the shared lock, builds a missing operand with no lock held, then
  // publishes it under the exclusive lock. The key is the register's text, so registers with equal
  // text get the same operand, and a change made through one holder would be seen by all of them.
  OperandPtr Get(const Register& reg) {
    {
      std::shared_lock lock(mutex_);
      // The result is copied out while the lock is still held, since an insertion by another
      // thread may rehash the map and invalidate the iterator.
      if (auto it = operands_.find(reg.String()); it != operands_.end()) return it->second;
    }
    auto made = std::make_shared<Operand>();
    made->Kind = OperandKind::Register;
    made->Register = reg;
    // The shared lock has been released by the end of its block above. Asking for the exclusive
    // lock while still holding it would deadlock.
    std::unique_lock lock(mutex_);
    // A racing first call may have published the name meanwhile; its operand wins.
    return operands_.try_emplace(reg.String(), std::move(made)).first->second;
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<std::string, OperandPtr> operands_;
};

// A function-local static is constructed on the first call, once even when threads race, so the
// table does not depend on the order in which other static objects are initialised.
registerOperandTable& RegisterOperands() {
  static registerOperandTable table;
  return table;
}

struct reasonEntry {
  FailureReason reason;
  std::string_view name;
};
// The entries are expanded from the shared reason list, so a reason added there gets its name here
// without another edit. The list's numeric value is not used in this expansion.
constexpr reasonEntry kReasons[] = {
#define HOLVET_BACKEND_FAILURE_REASON_ENTRY(name, value, text) {FailureReason::name, text},
    HOLVET_BACKEND_FAILURE_REASONS(HOLVET_BACKEND_FAILURE_REASON_ENTRY)
#undef HOLVET_BACKEND_FAILURE_REASON_ENTRY
};

// The position in this table is the numeric value of the OperandFamily, so the texts must stay in
// the order of the enumeration.
constexpr std::string_view kOperandFamilies[] = {
    "arithmetic operand", "negation operand", "integral unary operand", "comparison operand", "literal",
    "storage value",      "element index",
};

// The runtime functions whose calls carry the failing position.
constexpr std::string_view kFailurePositionLabels[] = {
    "__vorn_string_concat",
    "__vorn_string_concat_bounded",
    "__vorn_stringbuffer_to_string",
    "__vorn_stringpart_to_string",
    "__vorn_string_copy",
    "__vorn_stringbuffer_append_utf8",
    "__vorn_stringbuffer_append_window_utf8",
    "__vorn_stringbuffer_append_code_point_utf8",
    "__vorn_dynamic_array_copy",
    "__vorn_dynamic_array_append",
    "__vorn_dynamic_array_append_run",
    "__vorn_dynamic_array_reserve",
    "__vorn_dynamic_array_resize",
    "__vorn_dynamic_array_transfer",
    "__vorn_dynamic_array_fit_for_overwrite",
    "__vorn_dynamic_matrix_copy",
    "__vorn_dynamic_matrix_resize",
    "__vorn_marshal_string",
    "__vorn_marshal_string_array",
    "rt.defer_push_marker",
    "__vorn_tensor_add_checked",
    "__vorn_tensor_subtract_checked",
    "__vorn_tensor_negate_checked",
    "__vorn_tensor_scale_checked",
    "__vorn_tensor_dot_checked",
    "__vorn_tensor_product_i32_checked",
    "__vorn_tensor_product_i64_checked",
    "__vorn_tensor_axis_sum_checked",
    "__vorn_tensor_product_i8_checked",
    "__vorn_tensor_product_u8_checked",
    "__vorn_tensor_product_batched_checked",
    "__vorn_tensor_gather_guard",
    "__vorn_tape_begin",
    "__vorn_tape_end",
    "__vorn_tape_operand",
    "__vorn_tape_binary",
    "__vorn_tape_unary",
    "__vorn_tape_backward",
    "__vorn_tape_gradient",
    "__vorn_tape_tensor_operand",
    "__vorn_tape_tensor_binary",
    "__vorn_tape_tensor_unary",
    "__vorn_tape_tensor_gradient",
    "__vorn_tape_tensor_ternary",
};

// One flag per runtime function, built once from the labels.
const std::vector<bool>& FailurePositionTable() {
  // Turns the text labels into flags indexed by function id, so a query costs one index and no
  // string comparison. A label counts only if it equals the text from GetRuntimeLabel exactly; one
  // that matches no function sets no flag and raises no error.
  static const std::vector<bool> table = [] {
    const std::unordered_set<std::string_view> labels(std::begin(kFailurePositionLabels),
                                                      std::end(kFailurePositionLabels));
    std::vector<bool> flags(static_cast<std::size_t>(ostel::platform::RuntimeFunctionCount), false);
    for (std::int32_t id = 0; id < ostel::platform::RuntimeFunctionCount; ++id) {
      flags[static_cast<std::size_t>(id)] =
          labels.contains(ostel::platform::GetRuntimeLabel(static_cast<ostel::platform::RuntimeFunction>(id)));
    }
    return flags;
  }();
  return table;
}

bool IsPrimitiveOf(const TypeDescriptor* t, ts::PrimitiveDataType p) {
  // Only the primitive record carries the primitive kind, so the kind answers without a cast search.
  const auto* primitive = t && t->IsPrimitive() ? static_cast<const ts::PrimitiveTypeDescriptor*>(t) : nullptr;
  return primitive && primitive->PrimitiveType() == p;
}

}  // namespace

// Upper and lower case spellings name the same register: "RAX" and "rax" both become "rax". Only
// the letters A to Z are considered.
Register RegisterFromString(std::string_view text) {
  // Names come in lower case nearly always: those are interned as they stand.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return Register(text);
  return Register(ostel::support::AsciiLower(text));
}

std::string String(OperandSize size) {
  switch (size) {
    case OperandSize::Byte:
      return "byte";
    case OperandSize::Word:
      return "word";
    case OperandSize::Dword:
      return "dword";
    case OperandSize::Qword:
      return "qword";
    case OperandSize::Oword:
      return "oword";
    case OperandSize::Ymmword:
      return "ymmword";
    case OperandSize::Zmmword:
      return "zmmword";
  }
  // Reached only by a value outside the named sizes; one of 24, for example, prints as "24-bit".
  return std::to_string(static_cast<std::int64_t>(size)) + "-bit";
}

OperandPtr NewRegisterOperand(const Register& reg) { return RegisterOperands().Get(reg); }

// The extras are told apart by kind and not by position: a string sets the symbol, an integer sets
// the displacement and nil is skipped. When two of the same kind are passed, the later one wins.
OperandPtr NewMemoryOperand(const Register& base, OperandSize size, std::span<const Arg> extras) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Memory;
  operand->Register = base;
  operand->Memory.Size = size;
  for (const Arg& extra : extras) {
    // Within this switch, continue means the extra was accepted and moves on to the next one,
    // while break falls out to the fatal error below. A new accepted kind must therefore end in
    // continue.
    switch (extra.kind()) {
      case Arg::Kind::kNil:
        continue;
      case Arg::Kind::kString:
        operand->Memory.Symbol = extra.Text();
        continue;
      case Arg::Kind::kInt:
        // The platform word ("int64", or a plain C++ integer literal) keeps its low 32 bits.
        if (extra.TypeName() == "int64" || extra.TypeName() == "int" || extra.TypeName() == "int32") {
          // Going through the unsigned type makes the cut explicit: 4294967295 becomes -1, and
          // 4294967304, which is 2^32 + 8, becomes 8. No error is raised for a value that does not
          // fit.
          operand->Memory.Offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(extra.Int()));
          continue;
        }
        break;
      default:
        break;
    }
    ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, Failures(), kIllegalMemoryOperandDisplacement, nullptr,
                              extra);
  }
  return operand;
}

OperandPtr NewImmediateOperand(elf::Value value) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Immediate;
  operand->Immediate = std::move(value);
  return operand;
}

OperandPtr NewLabelOperand(std::string label) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Label;
  operand->Label = std::move(label);
  return operand;
}

// Differs from the plain label operand only in setting the relocation, which NewLabelOperand
// leaves at its default.
OperandPtr NewRelocatedLabelOperand(std::string label, elf::Relocation relocation) {
  auto operand = std::make_shared<Operand>();
  operand->Kind = OperandKind::Label;
  operand->Label = std::move(label);
  operand->Relocation = relocation;
  return operand;
}

std::string String(FailureReason reason) {
  for (const auto& entry : kReasons) {
    if (entry.reason == reason) return std::string(entry.name);
  }
  return "unknown";
}

bool CarriesMessage(FailureReason reason) {
  return reason == FailureReason::AssertionFailed || reason == FailureReason::ExplicitPanic;
}

// The reason's text becomes part of the label, so changing a name in the reason list changes the
// label too. A reason missing from the list gives the ending "unknown".
std::string HandlerLabel(FailureReason reason) { return "rt_runtime_failure_map_reason_" + String(reason); }

std::string GuardColdLabel(std::uint64_t sequence) {
  // Written whole into a buffer, so the text is made once at its length.
  char text[24 + kGuardColdLabelPrefix.size()];
  std::memcpy(text, kGuardColdLabelPrefix.data(), kGuardColdLabelPrefix.size());
  const auto end = std::to_chars(text + kGuardColdLabelPrefix.size(), text + sizeof text, sequence).ptr;
  return std::string(text, end);
}

bool IsGuardStubLabel(std::string_view label) { return label.size() > 10 && label.starts_with(kGuardColdLabelPrefix); }

std::int64_t PackSourceReference(std::int64_t fileIdentifier, std::int64_t tokenIndex) {
  // The file goes in the upper 32 bits and the token in the lower: file 3 and token 7 give 3 *
  // 2^32 + 7 = 12884901895. The token is narrowed to 32 bits first, because a token of -1 would
  // otherwise sign-extend and overwrite the file with ones. File bits above the low 32 are lost in
  // the shift.
  const std::uint64_t packed = (static_cast<std::uint64_t>(fileIdentifier) << 32) |
                               static_cast<std::uint64_t>(static_cast<std::uint32_t>(tokenIndex));
  return static_cast<std::int64_t>(packed);
}

std::string RuntimeFailureSourceContextFileLabel(std::int64_t fileIdentifier) {
  // File 2 gives "rt_runtime_failure_files.2".
  return ostel::support::Format("%s.%d", "rt_runtime_failure_files", fileIdentifier);
}

bool RuntimeFunctionCarriesFailurePosition(ostel::platform::RuntimeFunction function) {
  const auto id = static_cast<std::int32_t>(function);
  const auto& table = FailurePositionTable();
  // An id outside the table, negative ones included, answers false and is never used as an index.
  return id >= 0 && static_cast<std::size_t>(id) < table.size() && table[static_cast<std::size_t>(id)];
}

std::string String(OperandFamily family) {
  const auto index = static_cast<std::int32_t>(family);
  if (index < 0 || index >= static_cast<std::int32_t>(std::size(kOperandFamilies))) return "unknown operand family";
  return std::string(kOperandFamilies[index]);
}

bool AdmitsOperand(OperandFamily family, const TypeDescriptor* type) {
  if (!type) return false;
  // Null for a type that is not primitive, in which case kindIn answers false whatever list it is
  // given.
  const auto* primitive = ts::AsInterface<ts::PrimitiveTypeDescriptor>(type);
  auto kindIn = [primitive](std::initializer_list<ts::PrimitiveDataType> kinds) {
    return primitive && std::find(kinds.begin(), kinds.end(), primitive->PrimitiveType()) != kinds.end();
  };
  using P = ts::PrimitiveDataType;
  switch (family) {
    case OperandFamily::Arithmetic:
      return kindIn(
          {P::Int64, P::Int32, P::Int16, P::Int8, P::Uint64, P::Uint32, P::Uint16, P::Uint8, P::Float64, P::Float32});
    case OperandFamily::Negation:
      // The arithmetic list without the unsigned types.
      return kindIn({P::Int64, P::Int32, P::Int16, P::Int8, P::Float64, P::Float32});
    case OperandFamily::IntegralUnary:
      return type->IsPrimitive() && type->IsIntegral();
    case OperandFamily::Comparison:
    case OperandFamily::Literal:
      return type->IsPrimitive();
    // The widest family: besides pointers and files it takes whatever resolves to a physical
    // scalar, built-in strings and aggregates. The second part of the resolved pair tells whether
    // a scalar was found.
    case OperandFamily::StorageValue:
      return type->IsPointer() || type->IsFile() || physical::ResolveScalarType(type).second ||
             type->IsBuiltInString() || ts::IsAggregateType(type);
    case OperandFamily::ElementIndex: {
      // The width is tested apart from the kind, so a 16-byte integral type is refused as an index
      // although it is integral. Logical types of an accepted width are allowed.
      const std::int64_t size = type->Size();
      return type->IsPrimitive() && (type->IsIntegral() || type->IsLogical()) &&
             (size == 1 || size == 2 || size == 4 || size == 8);
    }
  }
  // Reached when the value names none of the families above, which then admits nothing.
  return false;
}

// Gives the range a cast to the target has to be checked against. The last value is true in each
// plan that carries bounds; a null target, a type outside the cases below, or one whose bounds
// cannot be determined gets the default plan.
OrdinalDomainCheckPlan OrdinalDomainCheckPlanForCastTarget(const TypeDescriptor* target) {
  if (!target) return {};
  if (target->IsSubrange() || target->IsEnum()) {
    if (auto [low, high, ok] = ts::OrdinalDomainBounds(target); ok) return {low, high, false, true};
    return {};
  }
  // The bounds are written out and not looked up: 0 and 1 pass, and a source value of 2 lies
  // outside.
  if (IsPrimitiveOf(target, ts::PrimitiveDataType::Bool)) return {0, 1, false, true};
  if (IsPrimitiveOf(target, ts::PrimitiveDataType::Unicode)) {
    // The third value is set for this type alone; subrange, enum and Bool plans leave it false.
    if (auto [low, high, ok] = ts::OrdinalDomainBounds(target); ok) return {low, high, true, true};
  }
  return {};
}

// Holds the message text for the failure NewMemoryOperand raises, found by the same key. A new
// failure raised with this map needs its own entry here.
const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap map = {
      {kIllegalMemoryOperandDisplacement, "illegal displacement in backend memory operand: %T"},
  };
  return map;
}

}  // namespace holvet::emitter::backend
