// What the lowerings of the package share: the common frame of a lowering (labels and the
// location directive on the first instruction, the token index on every one), register
// predicates and views, and the small type questions every lowering asks.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/seam.h"
#include "holvet/emitter/backend/string_items.h"
#include "holvet/emitter/backend/x86_64/short_names.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "holvet/emitter/x86_64/operation.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"

namespace holvet::emitter::backend::x86_64 {

namespace model = holvet::emitter::x86_64;

OperandPtr registerOperand(const Register& reg);
// The same for a name as spelled, without making a register name of it first.
OperandPtr registerOperand(std::string_view name);
OperandPtr memoryOperand(const Register& base, OperandSize size, std::int64_t offset);
OperandPtr memoryOperand(const Register& base, OperandSize size, std::int64_t offset, const std::string& symbol);
OperandPtr immediateOperand(std::int64_t value);
// The same immediate operand again for an integer value seen lately on this thread.
OperandPtr sharedImmediateOperand(elf::Value value);
OperandPtr labelOperand(const std::string& label);
// A label operand of its own, for a jump or call appended to a label by its text (see
// AppendToFreshLabel): the recent labels are neither searched nor displaced.
OperandPtr freshLabelOperand(std::string label);
OperandPtr homeOperand(const Home& home, OperandSize size);
std::pair<Register, bool> registerWithOperandSize(const Register& name, OperandSize size);
// The operand of the register's view at the size (registerOperand of what registerWithOperandSize
// names), found without spelling the view; null when the register has no view of that size.
OperandPtr registerViewOperand(const Register& name, OperandSize size);

// An operand as a lowering hands it to an append. A known register, a frame slot without a symbol
// and an integer immediate are held as the model's own numbers, so the x86-64 unit finds their
// model operands in its tables without a backend operand being made, shared or looked up again;
// anything else is a backend operand. Another unit gets the backend operand of the same text.
class SelectorOperand {
 public:
  enum class Form : std::uint8_t { Backend = 0, Register = 1, Memory = 2, Immediate = 3, OwnImmediate = 4 };

  SelectorOperand(OperandPtr operand) : form_(Form::Backend) {  // NOLINT: backend operands pass as they are
    new (&backend_) OperandPtr(std::move(operand));
  }
  static SelectorOperand OfRegister(model::Register reg) {
    SelectorOperand op(Form::Register);
    op.register_ = reg;
    return op;
  }
  // The base is a register of the lower-case table; the size below 1024 bits.
  static SelectorOperand OfMemory(model::Register base, OperandSize size, std::int32_t offset) {
    SelectorOperand op(Form::Memory);
    op.register_ = base;
    op.size_ = static_cast<std::uint16_t>(static_cast<std::int64_t>(size));
    op.offset_ = offset;
    return op;
  }
  // The integer value's kind (1 to 8: int8 ... uint64, the value's variant index) and its bits.
  static SelectorOperand OfImmediate(std::uint8_t kind, std::uint64_t bits) {
    SelectorOperand op(Form::Immediate);
    op.kind_ = kind;
    op.bits_ = bits;
    return op;
  }
  // The same for a value met once (a failing site's source reference): its model operand is made
  // for the one instruction, in the unit's store of such operands, which lets them go once the
  // function is written. Shared, it would take a table entry and a kept operand to the unit's end
  // and never be met again.
  static SelectorOperand OfOwnImmediate(std::uint8_t kind, std::uint64_t bits) {
    SelectorOperand op = OfImmediate(kind, bits);
    op.form_ = Form::OwnImmediate;
    return op;
  }

  // Only the rare backend form holds an owner: the compact forms, nearly every operand, are
  // copied as plain numbers and need no release.
  SelectorOperand(const SelectorOperand& other) { takeFrom(other); }
  SelectorOperand(SelectorOperand&& other) noexcept { takeFrom(std::move(other)); }
  SelectorOperand& operator=(const SelectorOperand& other) {
    if (this != &other) {
      release();
      takeFrom(other);
    }
    return *this;
  }
  SelectorOperand& operator=(SelectorOperand&& other) noexcept {
    if (this != &other) {
      release();
      takeFrom(std::move(other));
    }
    return *this;
  }
  ~SelectorOperand() { release(); }

  Form form() const { return form_; }
  model::Register Register() const { return register_; }
  OperandSize Size() const { return static_cast<OperandSize>(size_); }
  std::int32_t Offset() const { return offset_; }
  std::uint8_t Kind() const { return kind_; }
  std::uint64_t Bits() const { return bits_; }
  // The backend operand of a backend form; null for the others.
  const OperandPtr& Backend() const {
    if (form_ == Form::Backend) return backend_;
    static const OperandPtr none;
    return none;
  }
  // The backend operand of any form (made for the compact ones, as the helpers below made it).
  OperandPtr ToBackend() const;
  operator OperandPtr() const { return ToBackend(); }  // NOLINT: seam calls take backend operands

 private:
  explicit SelectorOperand(Form form) : form_(form) {}
  void release() {
    if (form_ == Form::Backend) backend_.~OperandPtr();
  }
  // From an lvalue the owner is copied, from an rvalue moved.
  template <class Other>
  void takeFrom(Other&& other) {
    form_ = other.form_;
    kind_ = other.kind_;
    size_ = other.size_;
    register_ = other.register_;
    offset_ = other.offset_;
    if (form_ == Form::Backend) {
      new (&backend_) OperandPtr(std::forward<Other>(other).backend_);
    } else {
      bits_ = other.bits_;
    }
  }

  Form form_ = Form::Backend;
  std::uint8_t kind_ = 0;
  std::uint16_t size_ = 0;
  model::Register register_ = model::Register::None;
  std::int32_t offset_ = 0;
  union {
    std::uint64_t bits_ = 0;
    OperandPtr backend_;
  };
};

// A register name written in a lowering: found in the model's table when compiled, so an unknown
// name does not compile and a use costs nothing.
class RegisterLiteral {
 public:
  consteval RegisterLiteral(const char* name) : register_(Find(name)) {}  // NOLINT: literals convert
  model::Register Register() const { return register_; }

 private:
  static consteval bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
  }
  static consteval model::Register Find(const char* name) {
#define HOLVET_X86_64_LITERAL_REGISTER(value, enumerator, text, family, bits, dwarf) \
  if (value > 1 && Same(name, text)) return model::Register::enumerator;
    HOLVET_X86_64_REGISTERS(HOLVET_X86_64_LITERAL_REGISTER)
#undef HOLVET_X86_64_LITERAL_REGISTER
    throw "not an x86-64 register name";
  }
  model::Register register_;
};

// What the lower-case table says of a register name, kept by the name's number: the model
// register plus 2, 1 when the table does not hold the name, 0 while nobody asked. The answer for
// a name never changes, so threads that race to write it write the same byte.
inline constexpr std::uint32_t kNumberedRegisterNames = 4096;
extern std::uint8_t registerOfNameNumber[kNumberedRegisterNames];
// Each model register once, at its own value, so a found register can be handed out as a pointer.
inline constexpr model::Register kEveryRegister[] = {
#define HOLVET_X86_64_EVERY_REGISTER(value, enumerator, text, family, bits, dwarf) model::Register::enumerator,
    HOLVET_X86_64_REGISTERS(HOLVET_X86_64_EVERY_REGISTER)
#undef HOLVET_X86_64_EVERY_REGISTER
};
static_assert(std::size(kEveryRegister) == model::kRegisterCount);
static_assert([] {
  for (std::size_t i = 0; i < std::size(kEveryRegister); ++i) {
    if (static_cast<std::size_t>(kEveryRegister[i]) != i) return false;
  }
  return true;
}());
// Looks the name up in the table and keeps the answer under its number (when it has room).
const model::Register* LearnRegisterName(const Register& name);
// The lower-case table's register of the name, or null when it has none: after a name's first
// use, one table read instead of a lookup of its text.
[[gnu::always_inline]] inline const model::Register* FindRegisterName(const Register& name) {
  const std::uint32_t number = name.Number();
  if (number < kNumberedRegisterNames) [[likely]] {
    const std::uint8_t known = __atomic_load_n(&registerOfNameNumber[number], __ATOMIC_RELAXED);
    if (known >= 2) return &kEveryRegister[known - 2];
    if (known == 1) return nullptr;
  }
  return LearnRegisterName(name);
}

// The operands of the helpers below, by model register where the name is one of the table's.
SelectorOperand OtherRegisterOp(std::string_view name);
inline SelectorOperand RegisterOp(std::string_view name) {
  if (const model::Register* found = RegisterNames().Find(name)) return SelectorOperand::OfRegister(*found);
  return OtherRegisterOp(name);
}
// Inline (below): a home's operand is made for nearly every operand a lowering reads.
inline SelectorOperand RegisterViewOp(const Register& name, std::int64_t bits);
inline SelectorOperand MemoryOp(const Register& base, OperandSize size, std::int64_t offset) {
  const auto bits = static_cast<std::int64_t>(size);
  if (bits >= 0 && bits < 1024) [[likely]] {
    if (const model::Register* found = FindRegisterName(base)) {
      return SelectorOperand::OfMemory(*found, size, static_cast<std::int32_t>(offset));
    }
  }
  return memoryOperand(base, size, offset);
}
SelectorOperand ImmediateOp(elf::Value value);
// homeOperand as a SelectorOperand.
inline SelectorOperand HomeOperand(const Home& home, OperandSize size);
// The view of the model register at the width, when its family has one; none otherwise.
inline model::Register ModelView(model::Register reg, std::int64_t bits) {
  const std::optional<model::Register> view = model::WithSize(reg, static_cast<model::OperandSize>(bits));
  return view ? *view : model::Register::None;
}

template <class R>
  requires std::same_as<R, Register>
inline SelectorOperand Reg(const R& r) {
  if (const model::Register* found = FindRegisterName(r)) return SelectorOperand::OfRegister(*found);
  return OtherRegisterOp(r.String());
}
inline SelectorOperand Reg(RegisterLiteral r) { return SelectorOperand::OfRegister(r.Register()); }
// The interned name of a register written as a literal, from the bridge's table (no text is
// hashed).
Register toBackendRegister(model::Register reg);
inline Register Named(RegisterLiteral r) { return toBackendRegister(r.Register()); }
inline SelectorOperand Reg(model::Register r) { return SelectorOperand::OfRegister(r); }
// The operand of the register's view of the width, or of the register itself when it has none.
inline SelectorOperand RegSized(const Register& r, std::int64_t bits) { return RegisterViewOp(r, bits); }
template <class R>
  requires std::same_as<R, Register>
inline SelectorOperand Mem(const R& base, std::int64_t bits, std::int64_t offset) {
  return MemoryOp(base, static_cast<OperandSize>(bits), offset);
}
// A base written as a literal is the model's register already: no name is made or looked up.
inline SelectorOperand Mem(RegisterLiteral base, std::int64_t bits, std::int64_t offset) {
  if (bits >= 0 && bits < 1024) [[likely]] {
    return SelectorOperand::OfMemory(base.Register(), static_cast<OperandSize>(bits), static_cast<std::int32_t>(offset));
  }
  return MemoryOp(Register(model::Name(base.Register())), static_cast<OperandSize>(bits), offset);
}
// An address without a width, as lea takes it.
template <class R>
  requires std::same_as<R, Register>
inline SelectorOperand Address(const R& base, std::int64_t offset) {
  return MemoryOp(base, static_cast<OperandSize>(0), offset);
}
inline SelectorOperand Address(RegisterLiteral base, std::int64_t offset) {
  return SelectorOperand::OfMemory(base.Register(), static_cast<OperandSize>(0), static_cast<std::int32_t>(offset));
}
inline SelectorOperand RipSymbol(const std::string& symbol) {
  static const Register rip("rip");
  return memoryOperand(rip, static_cast<OperandSize>(0), 0, symbol);
}
inline SelectorOperand Imm(std::int64_t value) { return SelectorOperand::OfImmediate(4, static_cast<std::uint64_t>(value)); }
// The packed source reference of a failing site as an immediate: each site's is its own, while the
// -1 of a unit without source contexts is one value met everywhere.
inline SelectorOperand SourceReferenceImm(std::int64_t reference) {
  if (reference < 0) return Imm(reference);
  return SelectorOperand::OfOwnImmediate(4, static_cast<std::uint64_t>(reference));
}
inline SelectorOperand Imm32(std::int64_t value) {
  return SelectorOperand::OfImmediate(3, static_cast<std::uint64_t>(static_cast<std::int32_t>(value)));
}
inline SelectorOperand Imm8(std::int64_t value) {
  return SelectorOperand::OfImmediate(1, static_cast<std::uint64_t>(static_cast<std::int8_t>(value)));
}
inline SelectorOperand Lbl(const std::string& label) { return labelOperand(label); }
// A mnemonic as a lowering writes it: a literal is found in the model's table when compiled (an
// unknown one does not compile), so an append looks nothing up; a mnemonic chosen at run time
// from a text is looked up once, as the model looks it up (an unknown one raises 20012).
class Mnemonic {
 public:
  consteval Mnemonic(const char* text) : code_(Find(text)) {}  // NOLINT: literals convert
  static Mnemonic Of(model::OperationCode code) { return Mnemonic(code, 0); }
  static Mnemonic Spelled(std::string_view text);
  model::OperationCode Code() const { return code_; }
  std::string_view Text() const { return model::Mnemonic(code_); }

 private:
  constexpr Mnemonic(model::OperationCode code, int) : code_(code) {}
  static consteval bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
  }
  static consteval model::OperationCode Find(const char* text) {
#define HOLVET_X86_64_LITERAL_OPERATION(value, enumerator, mnemonic, flow, suffix) \
  if (value > 0 && Same(text, mnemonic)) return model::OperationCode::enumerator;
    HOLVET_X86_64_OPERATIONS(HOLVET_X86_64_LITERAL_OPERATION)
#undef HOLVET_X86_64_LITERAL_OPERATION
    throw "not an x86-64 mnemonic";
  }
  model::OperationCode code_;
};

// The mnemonic of the conditional jump that holds when this one's condition does not, spelled as
// the lowerings spell it; null for a jump without one (see InverseConditionalJump).
const char* InverseJumpMnemonic(std::string_view jump);
// The same as an operation code; none for a jump without one.
model::OperationCode InverseJumpCode(std::string_view jump);
// The name of a conditional jump a guard tests, made once for the process: a guard hands it on
// without building a name, and the inverse of a name from here is read by its place alone.
const OperationCode& GuardBranchName(Mnemonic branch);
// InverseJumpCode of the name, read by its place when GuardBranchName gave it.
model::OperationCode InverseBranchCode(const OperationCode& jump);
// Whether the value fits the sign-extended 32-bit immediate most instructions take.
inline bool FitsImmediate32(std::int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

class AssemblyCodeUnitAdapter;
// The x86-64 adapter behind the unit, or null for any other unit. The adapter is final: comparing
// the dynamic type is enough, and cheaper than a cast search (every lowering's frame asks).
inline AssemblyCodeUnitAdapter* AdapterOf(backend::AssemblyCodeUnit& unit) {
  if (typeid(unit) != typeid(AssemblyCodeUnitAdapter)) return nullptr;
  return static_cast<AssemblyCodeUnitAdapter*>(&unit);
}
// The append below with the prefix, the mnemonic and the operand count in one word (the prefix in
// the low byte, the mnemonic in the next, the count above them), so that every argument of the
// most frequent call of the lowerings travels in a register.
backend::Instruction& AppendCoded(backend::AssemblyCodeUnit& unit, AssemblyCodeUnitAdapter* adapter,
                                  std::uint64_t coded, Labels& labels, std::int64_t index,
                                  const SelectorOperand* operands);
// Appends one instruction and takes the labels. Through the x86-64 adapter the operands are read
// in place and the mnemonic is looked up as it stands; any other unit gets the seam's call.
inline backend::Instruction& AppendOperation(backend::AssemblyCodeUnit& unit, AssemblyCodeUnitAdapter* adapter,
                                             model::OperationCode prefix, model::OperationCode mnemonic,
                                             Labels& labels, std::int64_t index,
                                             std::span<const SelectorOperand> operands) {
  const std::uint64_t coded = static_cast<std::uint64_t>(prefix) | static_cast<std::uint64_t>(mnemonic) << 8 |
                              static_cast<std::uint64_t>(operands.size()) << 16;
  return AppendCoded(unit, adapter, coded, labels, index, operands.data());
}

// Appends a jump (or call) to a label: through the x86-64 adapter the model's label operand is
// made from the text at once, without a backend operand to convert; any other unit gets a fresh
// label operand through AppendOperation. The adapter's call is made in line: every jump and call
// to a label comes this way, and a call layer of its own cost some 25 instructions a jump.
backend::Instruction& AppendToFreshLabelThroughSeam(backend::AssemblyCodeUnit& unit, model::OperationCode mnemonic,
                                                    Labels& labels, std::int64_t index, std::string&& label);
inline backend::Instruction& AppendToFreshLabel(backend::AssemblyCodeUnit& unit, AssemblyCodeUnitAdapter* adapter,
                                                model::OperationCode mnemonic, Labels& labels, std::int64_t index,
                                                std::string&& label) {
  if (adapter) [[likely]] return adapter->AppendSelectedToLabel(mnemonic, labels, index, std::move(label));
  return AppendToFreshLabelThroughSeam(unit, mnemonic, labels, index, std::move(label));
}

// Appends the directive to an instruction appended through the unit, taking its texts over when
// the unit is the x86-64 adapter.
void AttachDirective(backend::Instruction& instruction, AssemblyCodeUnitAdapter* adapter, DirectiveOption&& directive);

// The unit's location directive for the token, commented with the text; none, and no comment list
// made, when the unit is the x86-64 adapter over a unit without debug information.
DirectiveOption SourceLocation(backend::AssemblyCodeUnit& unit, std::int64_t index, elf::Debugger selector,
                               std::string_view comment);
// Whether the transport is the selector's own (NewTransport's).
bool IsSelectorTransport(const backend::Transport& transport);

// The common frame of one lowering: the labels and the location directive go on the first
// instruction appended, the token index on every one. A transport operation that emits the first
// instructions takes the pending labels and directive with Take.
class Emission {
 public:
  Emission(backend::AssemblyCodeUnit& unit, Labels&& labels, DirectiveOption directive, std::int64_t index)
      : unit_(unit),
        adapter_(AdapterOf(unit)),
        labels_(std::move(labels)),
        directive_(std::move(directive)),
        index_(index) {}
  // Most operations come without labels: the list is copied only when it has some.
  Emission(backend::AssemblyCodeUnit& unit, const Labels& labels, DirectiveOption directive, std::int64_t index)
      : unit_(unit),
        adapter_(AdapterOf(unit)),
        labels_(labels.empty() ? Labels() : Labels(labels)),
        directive_(std::move(directive)),
        index_(index) {}
  // The frame of a quarvel operation: its ".loc" row, with the note, is made where the x86-64
  // adapter keeps it (any other unit gives it as a value).
  Emission(backend::AssemblyCodeUnit& unit, const Labels& labels, elf::Debugger selector, std::string_view note,
           std::int64_t index)
      : unit_(unit),
        adapter_(AdapterOf(unit)),
        labels_(labels.empty() ? Labels() : Labels(labels)),
        directive_(!adapter_                                        ? SourceLocation(unit, index, selector, note)
                   : adapter_->MakesRows() || adapter_->Rowless() ? DirectiveOption()
                                                                  : adapter_->NotedLocation(index, selector, note)),
        kept_(adapter_ && adapter_->MakesRows() ? adapter_->NotedRow(index, selector, note, directive_) : nullptr),
        index_(index) {}
  Emission(const Emission&) = delete;
  Emission& operator=(const Emission&) = delete;
  // A row handed on that nothing took is dropped, as a directive handed on is.
  ~Emission() {
    if (handedOff_) adapter_->ReclaimRow(handedOff_);
  }

  backend::AssemblyCodeUnit& Unit() { return unit_; }
  std::int64_t Index() const { return index_; }
  AssemblyCodeUnitAdapter* Adapter() const { return adapter_; }

  // An instruction outside the frame: it carries the labels given, not the pending ones, and no
  // directive of the frame; it is handed back for directives of its own.
  backend::Instruction& AppendOutside(Mnemonic mnemonic, Labels& labels, std::span<const SelectorOperand> operands) {
    return AppendOperation(unit_, adapter_, model::OperationCode::None, mnemonic.Code(), labels, index_, operands);
  }

  void Append(Mnemonic mnemonic, std::initializer_list<SelectorOperand> operands = {}) {
    Before();
    Attach(AppendOperation(unit_, adapter_, model::OperationCode::None, mnemonic.Code(), labels_, index_,
                           Span(operands)));
  }
  // A jump or call whose one operand is a label: through the x86-64 adapter the label operand is
  // made in place from the text, for this instruction alone. Sharing one among the jumps to a
  // label would save nothing: the writer keeps no text for a line with a label, and the backend
  // operand to share it through costs a lookup, a conversion and an allocation of each kind.
  void AppendToFreshLabel(Mnemonic mnemonic, std::string label) {
    Before();
    Attach(x86_64::AppendToFreshLabel(unit_, adapter_, mnemonic.Code(), labels_, index_, std::move(label)));
  }
  // An instruction carrying its own label, after the pending ones.
  void AppendLabelled(Mnemonic mnemonic, const std::string& label, std::initializer_list<SelectorOperand> operands = {}) {
    labels_.push_back(label);
    Before();
    Attach(AppendOperation(unit_, adapter_, model::OperationCode::None, mnemonic.Code(), labels_, index_,
                           Span(operands)));
  }
  void AppendPrefixed(Mnemonic prefix, Mnemonic mnemonic) {
    Before();
    Attach(AppendOperation(unit_, adapter_, prefix.Code(), mnemonic.Code(), labels_, index_, {}));
  }
  // The directive also goes on this instruction when it is still pending.
  void AppendWith(Mnemonic mnemonic, std::initializer_list<SelectorOperand> operands, const DirectiveOption& extra) {
    Before();
    backend::Instruction& instruction = AppendOperation(unit_, adapter_, model::OperationCode::None, mnemonic.Code(),
                                                        labels_, index_, Span(operands));
    Attach(instruction);
    instruction.AppendDirective(extra);
  }

  // The pending labels and directive, handed to a transport operation; none remain here.
  std::pair<Labels, DirectiveOption> Take() {
    std::pair<Labels, DirectiveOption> pending{std::move(labels_), std::move(directive_)};
    // A kept row is handed on as a value (the kept one then stays unused).
    if (kept_) pending.second = elf::RowDirective(*kept_);
    kept_ = nullptr;
    labels_.clear();
    directive_.reset();
    started_ = true;
    return pending;
  }
  // The same for one of the selector's own transport operations: a kept row is not copied but
  // waits in the adapter for the first instruction appended, which is the one the transport would
  // have put the directive on.
  std::pair<Labels, DirectiveOption> TakeFor(const backend::Transport& transport) {
    if (kept_ && IsSelectorTransport(transport)) {
      adapter_->AwaitRow(kept_);
      handedOff_ = kept_;
      kept_ = nullptr;
    }
    return Take();
  }

  // Puts back what a transport operation did not use (it emitted nothing).
  void Restore(std::pair<Labels, DirectiveOption> pending, std::int64_t countBefore) {
    if (unit_.InstructionCount() != countBefore) return;
    labels_ = std::move(pending.first);
    directive_ = std::move(pending.second);
    if (handedOff_) {
      kept_ = adapter_->ReclaimRow(handedOff_);
      handedOff_ = nullptr;
    }
    started_ = false;
  }
  bool Started() const { return started_; }
  const Labels& PendingLabels() const { return labels_; }

 private:
  void Attach(backend::Instruction& instruction) {
    if (!started_) {
      if (kept_) {
        adapter_->AttachKept(instruction, kept_);
        kept_ = nullptr;
      } else if (directive_) {
        AttachDirective(instruction, adapter_, std::move(directive_));
        directive_.reset();
      } else if (adapter_) {
        adapter_->AttachAwaitingRow(instruction);
      }
      started_ = true;
    }
    // Every append took the labels and left the list empty: nothing to clear here.
  }
  // A row handed to a transport operation that appended nothing is dropped before this frame
  // appends again (the directive handed on would have been).
  void Before() {
    if (handedOff_) [[unlikely]] {
      adapter_->ReclaimRow(handedOff_);
      handedOff_ = nullptr;
    }
  }

  static std::span<const SelectorOperand> Span(std::initializer_list<SelectorOperand> operands) {
    return {operands.begin(), operands.size()};
  }

  backend::AssemblyCodeUnit& unit_;
  AssemblyCodeUnitAdapter* adapter_;
  Labels labels_;
  DirectiveOption directive_;
  // The row the adapter keeps, made for this frame; the one handed to a transport operation.
  const elf::LocationRow* kept_ = nullptr;
  const elf::LocationRow* handedOff_ = nullptr;
  std::int64_t index_;
  bool started_ = false;
};

// The same, commented with the operation's name.
DirectiveOption SourceLocation(backend::AssemblyCodeUnit& unit, std::int64_t index, qi::Operation operation);

// The operation's name as the listing spells it, viewed in the operation table: a frame is made for
// nearly every operation, and only the note's text is read.
inline std::string_view OperationName(qi::Operation operation) {
  const qi::OperationInfo* info = qi::Describe(operation);
  return info ? info->Name : std::string_view();
}

// The frame of one quarvel operation: its labels and its source-line directive, commented with the
// operation's name, wait for the first instruction.
inline Emission BeginOperation(CodeUnitContext& context, std::string_view operation, const Labels& labels,
                               std::int64_t index) {
  return Emission(context.AssemblyCodeUnit(), labels, elf::Debugger::SourceLine, operation, index);
}

// The frame of a quarvel operation commented with the operation's name, its row kept as
// BeginOperation keeps it.
inline Emission OperationFrame(backend::AssemblyCodeUnit& unit, qi::Operation operation, const Labels& labels,
                               std::int64_t index) {
  return Emission(unit, labels, elf::Debugger::SourceLine, OperationName(operation), index);
}
// The same for a frame commented with a note of its own.
inline Emission NotedFrame(backend::AssemblyCodeUnit& unit, std::string_view note, const Labels& labels,
                           std::int64_t index) {
  return Emission(unit, labels, elf::Debugger::SourceLine, note, index);
}

// ---- Registers -----------------------------------------------------------------------------

// The model register of a name: lower-case names without case folding, others through the model.
inline model::Register ModelRegisterOf(std::string_view name) {
  if (const model::Register* found = RegisterNames().Find(name)) return *found;
  return model::RegisterFromString(name);
}
inline model::Register ModelRegister(const Register& name) {
  if (const model::Register* found = FindRegisterName(name)) return *found;
  return model::RegisterFromString(name.String());
}
inline SelectorOperand RegisterViewOp(const Register& name, std::int64_t bits) {
  // What registerViewOperand finds: every view is a name of the lower-case table.
  const model::Register view = ModelView(ModelRegister(name), bits);
  if (view != model::Register::None) return SelectorOperand::OfRegister(view);
  return RegisterOp(name.String());
}
inline SelectorOperand HomeOperand(const Home& home, OperandSize size) {
  switch (home.Kind) {
    case HomeKind::StackSlot:
      return MemoryOp(home.Register, size, home.Offset);
    case HomeKind::Register:
      return RegisterViewOp(home.Register, static_cast<std::int64_t>(size));
    default:
      RaiseSelectorFailure(kUnsupportedHomeKind, static_cast<std::int64_t>(home.Kind));
  }
}
// General purpose as the transport accepts it: rsp, rbp and every form of the other fourteen.
inline bool IsGeneralPurposeName(const Register& name) { return model::IsGeneralPurpose(ModelRegister(name)); }
inline bool IsXmmName(const Register& name) { return model::IsSse(ModelRegister(name)); }
// The view at the size, when the register's family has one.
inline std::optional<Register> View(const Register& name, std::int64_t bits) {
  auto [view, ok] = registerWithOperandSize(name, static_cast<OperandSize>(bits));
  if (!ok) return std::nullopt;
  return view;
}
// The operand of the view at the size, which the register must have.
inline SelectorOperand RegView(const Register& name, std::int64_t bits) { return RegisterViewOp(name, bits); }
inline Register Family64(const Register& name) {
  auto view = View(name, 64);
  return view ? *view : name;
}

// ---- Contexts ------------------------------------------------------------------------------

// The context as another of the interfaces its object implements, or null: dynamic_cast<To*>,
// but the cast across the emitter's virtual bases is searched once per dynamic type and thread
// (it costs more than most lowerings). Within one complete type the distance between two of its
// parts never changes, so the distance found first holds for every object of that type.
template <class To, class From>
To* ContextAs(From& from) {
  struct Seen {
    const std::type_info* type = nullptr;
    std::ptrdiff_t distance = 0;
    bool found = false;
  };
  thread_local Seen seen;
  const std::type_info& type = typeid(from);
  if (seen.type && *seen.type == type) {
    return seen.found ? reinterpret_cast<To*>(reinterpret_cast<char*>(&from) + seen.distance) : nullptr;
  }
  To* to = dynamic_cast<To*>(&from);
  seen = Seen{&type, to ? reinterpret_cast<char*>(to) - reinterpret_cast<char*>(&from) : 0, to != nullptr};
  return to;
}

// ---- Types ---------------------------------------------------------------------------------

struct ScalarClass {
  RegisterClass Class = RegisterClass::GeneralPurpose;
  std::int64_t Bits = 0;
  bool Classified = false;
};
// The register class and width a value of the type is moved in.
ScalarClass ClassifyPhysicalScalarRegisterType(const TypeDescriptor* type);

// The scalar copy through a register of the class (the scratch's view, or an SSE scratch) from
// [srcBase + srcOffset] to [dstBase + dstOffset], appended in the caller's frame: the transport's
// copy between memory locations, without a frame of its own.
void AppendScalarCopy(TransportContext& context, Emission& e, const ScalarClass& c, const Register& scratch,
                      const Register& dstBase, std::int64_t dstOffset, const Register& srcBase,
                      std::int64_t srcOffset);

// The primitive view of a descriptor of the primitive kind, or none. Only primitive descriptors
// have that kind, so the kind answers without a cast search (the lowerings ask for nearly every
// operand).
inline const ostel::typesystem::PrimitiveTypeDescriptor* PrimitiveOf(const TypeDescriptor* t) {
  return t && t->IsPrimitive() ? static_cast<const ostel::typesystem::PrimitiveTypeDescriptor*>(t) : nullptr;
}

inline bool IsPointerOrFile(const TypeDescriptor* t) { return t && (t->IsPointer() || t->IsFile()); }
bool IsAggregate(const TypeDescriptor* t);

}  // namespace holvet::emitter::backend::x86_64
