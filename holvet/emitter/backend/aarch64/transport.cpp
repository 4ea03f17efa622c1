// The instruction emitter and the scalar transport: offsets beyond a load's or store's reach
// computed into an address register just before their use, add and subtract immediates split or
// loaded, integer literals built from 16-bit pieces, and values moved between registers, frame
// slots and register homes at the width and with the extension their types ask.
#include <typeinfo>

#include "holvet/emitter/backend/physical/physical.h"
#include "holvet/emitter/backend/aarch64/internal.h"
#include "ostel/support/error.h"
#include "ostel/typesystem/storage.h"

namespace holvet::emitter::backend::aarch64 {

using ts::PrimitiveDataType;

// ---- Types ---------------------------------------------------------------------------------

bool IsAggregate(const TypeDescriptor* t) { return t && !t->IsBuiltInString() && ts::IsAggregateType(t); }

// Gives null for a null type and for one that does not resolve to a primitive, which callers use
// as the sign that the value cannot travel as a scalar.
const TypeDescriptor* ScalarPrimitive(const TypeDescriptor* t) {
  if (!t) return nullptr;
  if (t->IsPrimitive()) return t;
  auto [scalar, found] = physical::ResolveScalarType(t);
  return found && scalar && scalar->IsPrimitive() ? scalar : nullptr;
}

// Falls back to the type itself when there is no primitive behind it, so the result is null only
// for a null argument.
const TypeDescriptor* PhysicalScalar(const TypeDescriptor* t) {
  const TypeDescriptor* scalar = ScalarPrimitive(t);
  return scalar ? scalar : t;
}

// ---- The instruction emitter ---------------------------------------------------------------

AssemblyCodeUnitAdapter& AdapterOf(backend::AssemblyCodeUnit& unit) {
  // The comparison is for the exact type, so a class derived from the adapter is refused too. The
  // static_cast is valid only because of this check.
  if (typeid(unit) == typeid(AssemblyCodeUnitAdapter)) return static_cast<AssemblyCodeUnitAdapter&>(unit);
  ostel::support::RaisePanic(ostel::support::NewError(
      "the AArch64 lowerings append only to the AArch64 assembly code unit, not to " + std::string(typeid(unit).name())));
}

std::string_view OperationName(qi::Operation operation) {
  const qi::OperationInfo* info = qi::Describe(operation);
  return info ? info->Name : std::string_view();
}

model::DirectivePtr OperationLocation(backend::AssemblyCodeUnit& unit, std::int64_t index, std::string_view note) {
  return AdapterOf(unit).ModelLocation(index, elf::Debugger::SourceLine, note);
}

// Labels and the directive go to the first instruction appended and are then gone. If a far offset
// is pending, its address computation is appended first through this same method, so a branch to
// the label lands on the computation and not on the access behind it.
model::Instruction* boundaryEmitter::Append(Op operation, model::OperandList operands) {
  // This must come before AppendModel: it puts the address instructions ahead of the access and
  // rewrites the placeholder held in operands.
  if (pending_) flushPendingMaterialization(operation, operands);
  model::Instruction* appended = unit_.AppendModel(operation, std::move(labels_), index_, std::move(operands));
  labels_.clear();
  if (directive_) {
    appended->AppendDirective(std::move(directive_));
    directive_ = nullptr;
  }
  started_ = true;
  return appended;
}

// Bypasses the emitter's stored state: a pending offset is not flushed, and the stored labels and
// directive stay for the next Append. Only the index is shared.
model::Instruction* boundaryEmitter::AppendDirect(Op operation, std::vector<std::string> labels,
                                                  std::initializer_list<model::OperandPtr> operands) {
  return unit_.AppendModel(operation, std::move(labels), index_, model::OperandList(operands));
}

model::OperandPtr boundaryEmitter::addressableMemoryOperand(AReg base, std::int64_t bits, std::int64_t offset,
                                                            std::initializer_list<AReg> extras) {
  // The range -256 to 255 is the signed 9-bit offset that unscaled loads and stores encode at
  // every access width. Without a source of scratch registers the offset is passed through
  // unchanged, whatever its size.
  if ((offset >= -256 && offset <= 255) || !scratch_) return MemOp(base, bits, offset);
  // The next Append must be the access that uses the returned operand, because there is one
  // pending slot and whatever is appended next triggers the computation.
  pendingMaterialization pending;
  pending.base = base;
  pending.offset = offset;
  for (AReg extra : extras) {
    if (pending.extraCount < pending.extras.size()) pending.extras[pending.extraCount++] = extra;
  }
  // The operand is shared between the pending record and the caller's list, so filling it in later
  // changes the instruction's own operand.
  pending.placeholder = MemOp(base, bits, 0);
  model::OperandPtr placeholder = pending.placeholder;
  pending_ = std::move(pending);
  return placeholder;
}

namespace {

bool IsStoreMnemonic(Op op) { return op == Op::Str || op == Op::Strb || op == Op::Strh || op == Op::Stur; }
bool IsRegisterLoad(Op op) {
  return op == Op::Ldr || op == Op::Ldrb || op == Op::Ldrh || op == Op::Ldrsb || op == Op::Ldrsh || op == Op::Ldrsw;
}

// Compares register families, so w9 conflicts with x9: writing either one changes the other.
bool Conflicts(AReg reg, std::span<const AReg> avoided) {
  const AReg family = model::Family(reg);
  for (AReg other : avoided) {
    if (model::Family(other) == family) return true;
  }
  return false;
}

}  // namespace

// Chooses a register for the address, computes base plus offset into it and points the placeholder
// at it with offset 0. The choice depends on the access: a load may reuse its own destination,
// anything else takes a scratch register.
void boundaryEmitter::flushPendingMaterialization(Op operation, const model::OperandList& operands) {
  pendingMaterialization pending = std::move(*pending_);
  // Cleared before any instruction is emitted, since materializeBaseOffset goes through Append,
  // which would otherwise enter this method again.
  pending_.reset();
  // The base, the extras, and for a store every register it stores: each must survive.
  std::array<AReg, 12> avoided{};
  std::size_t count = 0;
  avoided[count++] = pending.base;
  for (std::size_t i = 0; i < pending.extraCount; ++i) avoided[count++] = pending.extras[i];
  // The address is written before the store reads its source, so sharing a register would store
  // the address instead of the value.
  if (IsStoreMnemonic(operation)) {
    for (const model::OperandPtr& operand : operands) {
      if (operand == pending.placeholder || operand->Kind != model::OperandKind::Register) continue;
      if (count < avoided.size()) avoided[count++] = operand->Register;
    }
  }
  const std::span<const AReg> avoid(avoided.data(), count);
  AReg address = AReg::None;
  // Reusing the destination saves a scratch register. For a load of x3 from x29 + 4096 this gives
  // movz x3, 4096, then add x3, x29, x3, then ldr x3, [x3].
  if (IsRegisterLoad(operation)) {
    // The loaded register holds the address until the load overwrites it.
    for (const model::OperandPtr& operand : operands) {
      if (operand == pending.placeholder || operand->Kind != model::OperandKind::Register) continue;
      const AReg wide = X(operand->Register);
      // A destination that is also the base is refused, because a large offset loaded into it
      // would destroy the base before the addition. A floating-point destination cannot hold an
      // address, so it falls through to the scratch register.
      if (model::IsGeneralPurpose64(wide) && !Conflicts(wide, avoid)) {
        address = wide;
        break;
      }
    }
  }
  // scratch_ is not null here, since an offset is only left pending when a scratch source exists.
  if (address == AReg::None) {
    address = X(acquireScratchExcluding(*scratch_, 64, RegisterClass::GeneralPurpose, avoid));
  }
  materializeBaseOffset(address, pending.base, pending.offset);
  pending.placeholder->Register = address;
  pending.placeholder->Memory.Offset = 0;
  pending.placeholder->Memory.Symbol.clear();
}

// Computes destination = base + offset without a further register. For offsets beyond 4095 in
// magnitude the destination holds the offset before the base is read, so the two must be different
// registers; flushPendingMaterialization and emitAddressOfStackSlot both see to that.
void boundaryEmitter::materializeBaseOffset(AReg destination, AReg base, std::int64_t offset) {
  const AReg d = X(destination);
  const AReg b = X(base);
  // Negating as unsigned keeps the smallest 64-bit value defined: its magnitude comes out as 2 to
  // the power 63, which a signed negation could not represent.
  const std::uint64_t magnitude = offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
  const Op op = offset < 0 ? Op::Sub : Op::Add;
  if (magnitude == 0) {
    Append(Op::Mov, {RegOp(d), RegOp(b)});
  } else if (magnitude <= 4095) {
    // 4095 is the largest unshifted immediate that add and sub encode.
    Append(op, {RegOp(d), RegOp(b), ImmOp(static_cast<std::int64_t>(magnitude))});
  } else {
    // For offset -70000 the magnitude is 0x11170, so this emits movz with 4464 and movk with 1
    // shifted by 16, and the subtraction follows.
    loadImmediateIntegerLiteral(*this, d, elf::Value(magnitude));
    // The base stays the first source operand, the place where the register form of add and sub
    // accepts sp.
    Append(op, {RegOp(d), RegOp(b), RegOp(d)});
  }
}

// ---- Literals and addresses ----------------------------------------------------------------

std::uint64_t valueAsBits(const elf::Value& value) {
  // Reduces any supported integer or boolean to 64 raw bits; how many of them matter is decided
  // later by the width of the destination register.
  const elf::Value& held = value.Held();
  return std::visit(
      [&value](const auto& v) -> std::uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v ? 1 : 0;
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
          // Widening through int64_t copies the sign upwards, so a 32-bit -2 becomes
          // 0xfffffffffffffffe and is right for a 64-bit destination as well.
          return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        } else if constexpr (std::is_integral_v<T>) {
          return static_cast<std::uint64_t>(v);
        } else if constexpr (std::is_same_v<T, elf::Integer>) {
          return static_cast<std::uint64_t>(v.Value);
        } else {
          // Values of other kinds, such as strings, end in a panic that names the kind, not in a
          // made-up bit pattern.
          ostel::support::RaisePanic(ostel::support::NewError(
              ostel::support::Format("loadImmediateIntegerLiteral: unsupported value type %T",
                                     ostel::support::Arg(std::string()).Named(elf::String(value.Kind())))));
        }
      },
      held.data);
}

namespace {

// Emits only the nonzero 16-bit pieces, lowest first. For 0x100000005 in an x register that is
// movz with 5 and movk with 1 shifted by 32. A w register takes two pieces, so the upper 32 bits
// of the value are dropped.
void LoadBits(boundaryEmitter& e, AReg destination, std::uint64_t bits) {
  const int pieces = model::IsGeneralPurpose32(destination) ? 2 : 4;
  bool first = true;
  for (int i = 0; i < pieces; ++i) {
    const auto piece = static_cast<std::int64_t>((bits >> (16 * i)) & 0xffff);
    if (piece == 0) continue;
    // Movz clears the rest of the register and so has to come first; movk keeps the other bits.
    // This is also what makes it right to skip zero pieces.
    const Op op = first ? Op::Movz : Op::Movk;
    if (i == 0) {
      e.Append(op, {RegOp(destination), ImmOp(piece)});
    } else {
      e.Append(op, {RegOp(destination), ImmOp(piece), ShiftOp(16 * i)});
    }
    first = false;
  }
  // With a value of zero the loop emits nothing, yet the register must still be cleared.
  if (first) e.Append(Op::Movz, {RegOp(destination), ImmOp(0)});
}

}  // namespace

void loadImmediateIntegerLiteral(boundaryEmitter& e, AReg destination, std::int64_t value) {
  LoadBits(e, destination, static_cast<std::uint64_t>(value));
}

void loadImmediateIntegerLiteral(boundaryEmitter& e, AReg destination, const elf::Value& value) {
  LoadBits(e, destination, valueAsBits(value));
}

// Adrp yields the address of the label's 4096-byte page, and the add supplies the low 12 bits
// within it. Both must name the same label, and the register holds no usable address between the
// two.
void emitLabelAddressLoad(boundaryEmitter& e, AReg destination, const std::string& label) {
  const AReg d = X(destination);
  e.Append(Op::Adrp, {RegOp(d), LabelOp(label, elf::Relocation::PageHi)});
  e.Append(Op::Add, {RegOp(d), RegOp(d), LabelOp(label, elf::Relocation::PageLo)});
}

// Takes the item's name without the ".L" prefix, which is added here and marks a label local to
// the assembly file.
void loadReadOnlyDataAddress(boundaryEmitter& e, AReg destination, const std::string& item) {
  emitLabelAddressLoad(e, destination, ".L" + item);
}

// ---- Register moves and adjustments --------------------------------------------------------

void emitScalarRegisterMove(boundaryEmitter& e, AReg destination, AReg source) {
  // One floating-point side is enough for fmov, which then copies raw bits between the register
  // files without conversion. The widths are used as given, so the caller must size both registers
  // alike.
  const Op op = IsFloating(destination) || IsFloating(source) ? Op::Fmov : Op::Mov;
  e.Append(op, {RegOp(destination), RegOp(source)});
}

void emitAddressOfStackSlot(boundaryEmitter& e, AReg destination, AReg base, std::int64_t offset) {
  const AReg d = X(destination);
  const AReg b = X(base);
  // With one register as both base and destination, materializeBaseOffset would overwrite the base
  // for a large offset, so the register is adjusted in place instead. An offset of 0 then emits
  // nothing, while distinct registers still get a move.
  if (d == b) {
    adjustRegister(e, d, offset);
  } else {
    e.materializeBaseOffset(d, b, offset);
  }
}

// Adds a signed amount to a register in place, in one or two immediate steps where possible. An
// amount of 0 emits nothing, so labels waiting in the emitter stay there for its next instruction.
void adjustRegister(boundaryEmitter& e, AReg reg, std::int64_t amount) {
  if (amount == 0) return;
  const AReg r = X(reg);
  const Op op = amount > 0 ? Op::Add : Op::Sub;
  const std::uint64_t magnitude = amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
  // 16777215 is 4095 * 4096 + 4095, the most that one shifted and one plain 12-bit immediate reach
  // together. Beyond it x16 is overwritten, so neither the adjusted register nor a live value may
  // be x16.
  if (magnitude > 16777215) {
    // Steps of 4095 would take magnitude / 4095 instructions; x16 carries the amount instead.
    LoadBits(e, AReg::X16, magnitude);
    e.Append(op, {RegOp(r), RegOp(r), RegOp(AReg::X16)});
    return;
  }
  // An amount of 70000 splits into 17 and 368: the first step adds 17 * 4096 = 69632 and the
  // second the remaining 368. If the amount is a multiple of 16, so are both steps, which keeps sp
  // aligned between them.
  const auto high = static_cast<std::int64_t>(magnitude / 4096);
  const auto low = static_cast<std::int64_t>(magnitude % 4096);
  if (high != 0) e.Append(op, {RegOp(r), RegOp(r), ImmOp(high), ShiftOp(12)});
  if (low != 0) e.Append(op, {RegOp(r), RegOp(r), ImmOp(low)});
}

// Copies an integer of the given byte size and extends it to the full 64 bits. The signed forms
// write the x register; the unsigned forms write the w register, which on AArch64 also clears the
// upper 32 bits.
void emitRegisterIndexCopy(boundaryEmitter& e, std::int64_t size, bool isSigned, AReg destination, AReg source) {
  switch (size) {
    case 1:
      if (isSigned) {
        e.Append(Op::Sxtb, {RegOp(X(destination)), RegOp(W(source))});
      } else {
        e.Append(Op::Uxtb, {RegOp(W(destination)), RegOp(W(source))});
      }
      return;
    case 2:
      if (isSigned) {
        e.Append(Op::Sxth, {RegOp(X(destination)), RegOp(W(source))});
      } else {
        e.Append(Op::Uxth, {RegOp(W(destination)), RegOp(W(source))});
      }
      return;
    case 4:
      if (isSigned) {
        e.Append(Op::Sxtw, {RegOp(X(destination)), RegOp(W(source))});
      } else {
        // A plain 32-bit move already zero-extends, so it does the work of an unsigned extension.
        e.Append(Op::Mov, {RegOp(W(destination)), RegOp(W(source))});
      }
      return;
    case 8:
      e.Append(Op::Mov, {RegOp(X(destination)), RegOp(X(source))});
      return;
    // Other sizes emit nothing and are not reported, so the size has to be checked before the
    // call, as emitLoadScalarAsTransportFromHome does.
    default:
      return;
  }
}

// ---- Loads and stores ----------------------------------------------------------------------

bool emitLoadRawIntegerChunk(boundaryEmitter& e, std::int64_t size, AReg destination, AReg base, std::int64_t offset,
                             std::initializer_list<AReg> extras) {
  // The w-register loads clear everything above the loaded bytes, so the chunk arrives
  // zero-extended to 64 bits. An unsupported size returns false before anything is emitted.
  Op op;
  AReg r;
  switch (size) {
    case 1: op = Op::Ldrb, r = W(destination); break;
    case 2: op = Op::Ldrh, r = W(destination); break;
    case 4: op = Op::Ldr, r = W(destination); break;
    case 8: op = Op::Ldr, r = X(destination); break;
    default: return false;
  }
  // Requested immediately before the Append that uses it, since a far offset stays pending until
  // the next instruction. The extras name registers that the address computation must leave
  // intact.
  model::OperandPtr memory = e.addressableMemoryOperand(base, 8 * size, offset, extras);
  e.Append(op, {RegOp(r), memory});
  return true;
}

// Writes the low bytes of the source. For a far offset the scratch register chosen for the address
// differs from the base, the extras and the source itself.
bool emitStoreIntegerChunk(boundaryEmitter& e, std::int64_t size, AReg source, AReg base, std::int64_t offset,
                           std::initializer_list<AReg> extras) {
  Op op;
  AReg r;
  switch (size) {
    case 1: op = Op::Strb, r = W(source); break;
    case 2: op = Op::Strh, r = W(source); break;
    case 4: op = Op::Str, r = W(source); break;
    case 8: op = Op::Str, r = X(source); break;
    default: return false;
  }
  model::OperandPtr memory = e.addressableMemoryOperand(base, 8 * size, offset, extras);
  e.Append(op, {RegOp(r), memory});
  return true;
}

// The destination cannot carry an address, so a far offset costs a general-purpose scratch
// register here, unlike an integer load.
bool emitLoadFloatingScalar(boundaryEmitter& e, std::int64_t size, AReg destination, AReg base, std::int64_t offset) {
  if (size != 4 && size != 8) return false;
  model::OperandPtr memory = e.addressableMemoryOperand(base, 8 * size, offset);
  e.Append(Op::Ldr, {RegOp(registerWithSize(destination, 8 * size)), memory});
  return true;
}

bool emitStoreFloatingScalar(boundaryEmitter& e, std::int64_t size, AReg source, AReg base, std::int64_t offset) {
  if (size != 4 && size != 8) return false;
  model::OperandPtr memory = e.addressableMemoryOperand(base, 8 * size, offset);
  e.Append(Op::Str, {RegOp(registerWithSize(source, 8 * size)), memory});
  return true;
}

namespace {

bool IsFloat(const ts::PrimitiveTypeDescriptor* p, PrimitiveDataType kind) { return p && p->PrimitiveType() == kind; }

}  // namespace

// Loads a value stored as one type into a register in the form of another. Fractional transports
// allow equal types and Float32 to Float64; integer-like ones allow equal sizes, or up to 4 bytes
// of memory into a 4-byte transport. Every refusal returns false before an instruction is emitted,
// so the caller can still try another way.
bool emitLoadScalarAsTransport(boundaryEmitter& e, const TypeDescriptor* memory, const TypeDescriptor* transport,
                               AReg destination, AReg base, std::int64_t offset) {
  const auto* m = PrimitiveOf(memory);
  const auto* t = PrimitiveOf(transport);
  if (!m || !t) return false;
  if (transport->IsFractional()) {
    const bool m32 = IsFloat(m, PrimitiveDataType::Float32), m64 = IsFloat(m, PrimitiveDataType::Float64);
    const bool t32 = IsFloat(t, PrimitiveDataType::Float32), t64 = IsFloat(t, PrimitiveDataType::Float64);
    if (m32 && t32) return emitLoadFloatingScalar(e, 4, destination, base, offset);
    if (m64 && t64) return emitLoadFloatingScalar(e, 8, destination, base, offset);
    // The value is loaded into the 32-bit view of the destination and converted in place to the
    // 64-bit view, so no second register is needed.
    if (m32 && t64) {
      emitLoadFloatingScalar(e, 4, destination, base, offset);
      e.Append(Op::Fcvt, {RegOp(registerWithSize(destination, 64)), RegOp(registerWithSize(destination, 32))});
      return true;
    }
    return false;
  }
  if (!physical::IsIntegerLikeScalarType(transport)) return false;
  const std::int64_t ms = memory->Size();
  const std::int64_t tsize = transport->Size();
  // A 1-byte integer may thus be loaded for a 4-byte transport but not for an 8-byte one, because
  // the small loads below extend to 32 bits only.
  if (!(ms == tsize || (tsize == 4 && ms <= 4))) return false;
  // The extension follows the type in memory, not the transport: a byte 0xff loads as 0xffffffff
  // when the memory type is signed and as 0xff when it is not.
  const bool isSigned = memory->IsSigned();
  Op op;
  AReg r;
  switch (ms) {
    case 1: op = isSigned ? Op::Ldrsb : Op::Ldrb, r = W(destination); break;
    case 2: op = isSigned ? Op::Ldrsh : Op::Ldrh, r = W(destination); break;
    case 4: op = Op::Ldr, r = W(destination); break;
    case 8: op = Op::Ldr, r = X(destination); break;
    default: return false;
  }
  // A float's raw bits go into a general-purpose register of its size.
  model::OperandPtr operand = e.addressableMemoryOperand(base, 8 * ms, offset);
  e.Append(op, {RegOp(r), operand});
  return true;
}

// Only Float32 and Float64 use the floating-point store. Every other primitive is stored as an
// integer chunk of its own size, which refuses sizes other than 1, 2, 4 and 8.
bool emitStoreScalar(boundaryEmitter& e, const TypeDescriptor* type, AReg source, AReg base, std::int64_t offset) {
  const auto* p = PrimitiveOf(type);
  if (!p) return false;
  if (IsFloat(p, PrimitiveDataType::Float64)) return emitStoreFloatingScalar(e, 8, source, base, offset);
  if (IsFloat(p, PrimitiveDataType::Float32)) return emitStoreFloatingScalar(e, 4, source, base, offset);
  return emitStoreIntegerChunk(e, type->Size(), source, base, offset);
}

namespace {

bool IsRegisterHome(const Home& home) { return home.Kind == HomeKind::Register; }
bool IsFrameHome(const Home& home) { return home.Kind == HomeKind::StackSlot; }

}  // namespace

bool emitLoadScalarAsTransportFromHome(boundaryEmitter& e, const TypeDescriptor* homeType,
                                       const TypeDescriptor* transport, AReg destination, const Home& from) {
  // In a frame home the register is the base address and Offset is added to it; in a register home
  // the register holds the value itself.
  if (IsFrameHome(from)) {
    return emitLoadScalarAsTransport(e, homeType, transport, destination, requireRegister(from.Register), from.Offset);
  }
  if (!IsRegisterHome(from)) return false;
  const auto* m = PrimitiveOf(homeType);
  const auto* t = PrimitiveOf(transport);
  if (!m || !t) return false;
  const std::int64_t tsize = transport->Size();
  if (tsize != 1 && tsize != 2 && tsize != 4 && tsize != 8) return false;
  const AReg home = requireRegister(from.Register);
  if (homeType->Equal(transport)) {
    emitScalarRegisterMove(e, registerWithSize(destination, 8 * tsize), registerWithSize(home, 8 * tsize));
    return true;
  }
  // Between fractional types of a register home only Float32 to Float64 is converted; narrowing is
  // refused.
  if (homeType->IsFractional() && transport->IsFractional()) {
    if (!IsFloat(m, PrimitiveDataType::Float32) || !IsFloat(t, PrimitiveDataType::Float64)) return false;
    e.Append(Op::Fcvt, {RegOp(registerWithSize(destination, 64)), RegOp(registerWithSize(home, 32))});
    return true;
  }
  // Narrowing is refused. Widening from a register may go from 1 byte to 8, which the load from a
  // frame slot does not accept, because the copy extends to the full 64 bits.
  if (physical::IsIntegerLikeScalarType(transport) && tsize >= homeType->Size()) {
    const std::int64_t ms = homeType->Size();
    if (ms != 1 && ms != 2 && ms != 4 && ms != 8) return false;
    emitRegisterIndexCopy(e, ms, homeType->IsSigned(), destination, home);
    return true;
  }
  return false;
}

// Carries the bits as they are, without the extension that emitStoreScalarToHome applies to small
// integers.
bool emitStoreIntegerChunkToHome(boundaryEmitter& e, std::int64_t size, AReg source, const Home& to) {
  if (IsFrameHome(to)) return emitStoreIntegerChunk(e, size, source, requireRegister(to.Register), to.Offset);
  if (!IsRegisterHome(to)) return false;
  if (size != 1 && size != 2 && size != 4 && size != 8) return false;
  emitScalarRegisterMove(e, registerWithSize(requireRegister(to.Register), 8 * size), registerWithSize(source, 8 * size));
  return true;
}

// Returns false for a home that is neither a frame slot nor a register, and for a type that is not
// primitive.
bool emitStoreScalarToHome(boundaryEmitter& e, const TypeDescriptor* type, AReg source, const Home& to) {
  if (IsFrameHome(to)) return emitStoreScalar(e, type, source, requireRegister(to.Register), to.Offset);
  if (!IsRegisterHome(to)) return false;
  if (!PrimitiveOf(type)) return false;
  const std::int64_t size = type->Size();
  if (size != 1 && size != 2 && size != 4 && size != 8) return false;
  const AReg home = requireRegister(to.Register);
  // A signed byte 0x80 is kept as 0xffffff80 and an unsigned one as 0x80, so the upper bits of the
  // source never reach the home.
  if ((size == 1 || size == 2) && IsGeneral(home) && IsGeneral(source)) {
    // Held extended to 32 bits by the type's signedness.
    const bool isSigned = type->IsSigned();
    const Op op = size == 1 ? (isSigned ? Op::Sxtb : Op::Uxtb) : (isSigned ? Op::Sxth : Op::Uxth);
    e.Append(op, {RegOp(W(home)), RegOp(W(source))});
    return true;
  }
  emitScalarRegisterMove(e, registerWithSize(home, 8 * size), registerWithSize(source, 8 * size));
  return true;
}

// ---- The transport -------------------------------------------------------------------------

namespace {

// Holds no state of its own: the methods that emit build a short-lived boundaryEmitter, which puts
// the caller's labels and directive on the first instruction and draws scratch registers from the
// context. A false result means that the type or size cannot be carried this way.
class transport final : public backend::Transport {
 public:
  void AggregateCopy(TransportContext& context, const Register& destinationBase, std::int64_t destinationOffset,
                     const Register& sourceBase, std::int64_t sourceOffset, std::int64_t byteSize,
                     const Labels& labels, const DirectiveOption& directive, std::int64_t index) override {
    if (byteSize == 0) return;
    if (byteSize < 0) context.FailInvalidAggregateSizeForAggregateCopyOperation(byteSize);
    const AReg d = requireRegister(destinationBase);
    const AReg s = requireRegister(sourceBase);
    // The same base with the same offset is a copy onto itself and needs no instruction. Two
    // different registers that happen to hold one address are not recognised here.
    if (model::Family(d) == model::Family(s) && destinationOffset == sourceOffset) return;
    // Both bases are still needed while the data moves, so the scratch register must be neither of
    // them.
    const AReg scratch = acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {d, s});
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, ToModelDirective(directive), index);
    if (!emitAggregateCopy(e, d, destinationOffset, s, sourceOffset, byteSize, scratch)) {
      context.FailInvalidAggregateSizeForAggregateCopyOperation(byteSize);
    }
  }

  bool CopyPhysicalScalarBetweenMemoryLocations(TransportContext& context, const TypeDescriptor* type,
                                                const Register& scratch, const Register& destinationBase,
                                                std::int64_t destinationOffset, const Register& sourceBase,
                                                std::int64_t sourceOffset, const Labels& labels,
                                                const DirectiveOption& directive, std::int64_t index) override {
    const TypeDescriptor* scalar = ScalarPrimitive(type);
    if (!scalar) return false;
    AReg through;
    // A fractional value travels through a floating-point register acquired here; the caller's
    // scratch register is used only for the other types.
    if (scalar->IsFractional()) {
      const std::int64_t size = scalar->Size();
      if (size != 1 && size != 2 && size != 4 && size != 8) return false;
      through = acquireScratch(context, 8 * size, RegisterClass::FloatingPoint);
    } else {
      through = requireRegister(scratch);
    }
    // One emitter serves both halves, so the labels and the directive land on the load side and
    // the store follows without them.
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, ToModelDirective(directive), index);
    if (!emitLoadScalarAsTransport(e, scalar, scalar, through, requireRegister(sourceBase), sourceOffset)) return false;
    return emitStoreScalar(e, scalar, through, requireRegister(destinationBase), destinationOffset);
  }

  bool CopyPhysicalScalarBetweenMemoryLocationsAsTransport(TransportContext& context, const TypeDescriptor* type,
                                                           const TypeDescriptor* transportType,
                                                           const Register& scratch, const Register& destinationBase,
                                                           std::int64_t destinationOffset, const Home& source,
                                                           const Labels& labels, const DirectiveOption& directive,
                                                           std::int64_t index) override {
    // Loads from the home with any conversion and then stores in the transport type, so the
    // destination receives the transport's size. A Float32 source with a Float64 transport writes
    // 8 bytes.
    const TypeDescriptor* t = ScalarPrimitive(transportType);
    if (!t) return false;
    Register through = scratch;
    if (t->IsFractional()) {
      const std::int64_t size = t->Size();
      if (size != 1 && size != 2 && size != 4 && size != 8) return false;
      through = context.AcquireScratchRegister(static_cast<OperandSize>(8 * size), RegisterClass::FloatingPoint);
    }
    if (!LoadPhysicalScalarToRegisterAsTransport(context, type, transportType, through, source, labels, directive,
                                                 index)) {
      return false;
    }
    // The labels and the directive already went out with the load; passing them again would define
    // the labels twice.
    return StorePhysicalScalarFromRegister(context, t, destinationBase, destinationOffset, through, {}, std::nullopt,
                                           index);
  }

  bool LoadAggregateFromMemoryToRegisters(TransportContext& context, const TypeDescriptor* type,
                                          const std::vector<Register>& registers, const Register& base,
                                          std::int64_t offset, const Labels& labels, const DirectiveOption& directive,
                                          std::int64_t index) override {
    const std::vector<AReg> converted = ConvertAll(registers);
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, ToModelDirective(directive), index);
    return emitLoadAggregateFromMemoryToRegisters(e, type, converted, requireRegister(base), offset);
  }

  bool LoadPhysicalScalarToRegister(TransportContext& context, const TypeDescriptor* type, const Register& reg,
                                    const Register& base, std::int64_t offset, const Labels& labels,
                                    const DirectiveOption& directive, std::int64_t index) override {
    const TypeDescriptor* scalar = ScalarPrimitive(type);
    if (!scalar) return false;
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, ToModelDirective(directive), index);
    return emitLoadScalarAsTransport(e, scalar, scalar, requireRegister(reg), requireRegister(base), offset);
  }

  // Both types are reduced to primitives first, and the kind of home then decides between a load
  // and a register copy.
  bool LoadPhysicalScalarToRegisterAsTransport(TransportContext& context, const TypeDescriptor* type,
                                               const TypeDescriptor* transportType, const Register& reg,
                                               const Home& home, const Labels& labels,
                                               const DirectiveOption& directive, std::int64_t index) override {
    const TypeDescriptor* from = ScalarPrimitive(type);
    const TypeDescriptor* to = ScalarPrimitive(transportType);
    if (!from || !to) return false;
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, ToModelDirective(directive), index);
    return emitLoadScalarAsTransportFromHome(e, from, to, requireRegister(reg), home);
  }

  bool StoreAggregateFromRegistersToMemory(TransportContext& context, const TypeDescriptor* type,
                                           const std::vector<Register>& registers, const Register& base,
                                           std::int64_t offset, const Labels& labels, const DirectiveOption& directive,
                                           std::int64_t index) override {
    const std::vector<AReg> converted = ConvertAll(registers);
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, ToModelDirective(directive), index);
    return emitStoreAggregateFromRegistersToMemory(e, type, converted, requireRegister(base), offset);
  }

  bool StorePhysicalScalarFromRegister(TransportContext& context, const TypeDescriptor* type, const Register& base,
                                       std::int64_t offset, const Register& reg, const Labels& labels,
                                       const DirectiveOption& directive, std::int64_t index) override {
    const TypeDescriptor* scalar = ScalarPrimitive(type);
    if (!scalar) return false;
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, ToModelDirective(directive), index);
    return emitStoreScalar(e, scalar, requireRegister(reg), requireRegister(base), offset);
  }

 private:
  // Keeps the order of the list, so the aggregate routines see the registers in the sequence the
  // caller chose.
  static std::vector<AReg> ConvertAll(const std::vector<Register>& registers) {
    std::vector<AReg> out;
    out.reserve(registers.size());
    for (const Register& reg : registers) out.push_back(requireRegister(reg));
    return out;
  }
};

}  // namespace

// The registry is not used, and since the transport keeps no state, separate instances behave
// alike.
std::unique_ptr<backend::Transport> NewTransport(const ostel::typesystem::TypeRegistry* /*typeRegistry*/) {
  return std::make_unique<transport>();
}

}  // namespace holvet::emitter::backend::aarch64
