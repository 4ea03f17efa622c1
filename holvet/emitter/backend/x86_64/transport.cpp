// The transport: scalar moves between registers and memory, scalar copies through a scratch
// register, aggregate copies of any size and the System V eightbyte moves of register-passed
// aggregates.
#include "holvet/emitter/backend/physical/physical.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "holvet/placement/abi/abi.h"
#include "ostel/typesystem/storage.h"

namespace holvet::emitter::backend::x86_64 {

namespace ts = ostel::typesystem;

// Decides which register class and width carry a type. A default result, with Classified unset,
// means that the type does not travel as one scalar, and the transport methods turn it into false.
// An integer-like type of 4 bytes gives general purpose and 32 bits.
ScalarClass ClassifyPhysicalScalarRegisterType(const TypeDescriptor* type) {
  if (!type) return {};
  // A primitive is used as it stands; any other type is first resolved to the scalar behind it.
  auto [scalar, found] = type->IsPrimitive() ? std::make_pair(type, true) : physical::ResolveScalarType(type);
  if (!found) return {};
  const auto* primitive = PrimitiveOf(scalar);
  if (!primitive) return {};
  switch (primitive->PrimitiveType()) {
    case ts::PrimitiveDataType::Float64:
      return {RegisterClass::FloatingPoint, 64, true};
    case ts::PrimitiveDataType::Float32:
      return {RegisterClass::FloatingPoint, 32, true};
    default:
      break;
  }
  // The two float widths have returned by now, so this turns away the other fractional types
  // before the integer test can see them.
  if (scalar->IsFractional()) return {};
  if (physical::IsIntegerLikeScalarType(scalar)) return {RegisterClass::GeneralPurpose, 8 * scalar->Size(), true};
  return {};
}

// Null is not an aggregate, and the built-in string is excluded before the general test is asked.
bool IsAggregate(const TypeDescriptor* t) { return t && !t->IsBuiltInString() && ts::IsAggregateType(t); }

namespace {

// The form of the register at the width; a missing form is the context's 22011.
Register RequireView(TransportContext& context, const Register& reg, std::int64_t bits) {
  auto view = View(reg, bits);
  if (!view) context.FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, static_cast<OperandSize>(bits));
  return *view;
}

// The operand of that form, found without spelling it.
SelectorOperand RequireViewOperand(TransportContext& context, const Register& reg, std::int64_t bits) {
  const model::Register view = ModelView(ModelRegister(reg), bits);
  if (view != model::Register::None) return Reg(view);
  context.FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, static_cast<OperandSize>(bits));
  // Reached only if the failure call above returns.
  return Reg(RequireView(context, reg, bits));
}

void RequireGeneralPurpose(TransportContext& context, const Register& reg, std::int64_t bits) {
  if (!IsGeneralPurposeName(reg))
    context.FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, static_cast<OperandSize>(bits));
}

// RequireGeneralPurpose and then RequireViewOperand at the same width, with the name looked up once.
SelectorOperand RequireGeneralPurposeView(TransportContext& context, const Register& reg, std::int64_t bits) {
  const model::Register found = ModelRegister(reg);
  if (!model::IsGeneralPurpose(found)) {
    context.FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, static_cast<OperandSize>(bits));
  }
  const model::Register view = ModelView(found, bits);
  if (view != model::Register::None) return Reg(view);
  // The lookup has already missed here, so this call serves to raise the missing-width diagnostic
  // in one place.
  return RequireViewOperand(context, reg, bits);
}

void RequireXmm(TransportContext& context, const Register& reg, std::int64_t bits) {
  if (!IsXmmName(reg))
    context.FailUnsupportedScratchRegisterOrOperandSizeSelection(reg, static_cast<OperandSize>(bits));
}

// Callers exclude the registers they still need. A scratch equal to a base would destroy the
// address halfway through a copy.
Register Scratch64Excluding(TransportContext& context, std::vector<Register> excluded) {
  return context.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, excluded);
}

// One chunk of 1-8 bytes from [src + srcOffset] to [dst + dstOffset]; every source byte is read
// before the first store, so the chunk is right for overlapping ranges too.
void CopyChunkExact(TransportContext& context, Emission& e, const Register& dst, std::int64_t dstOffset,
                    const Register& src, std::int64_t srcOffset, std::int64_t size) {
  // AggregateCopy stays within this range: it passes sizes up to 8 whole, and splits 9 to 16 into
  // 8 and a rest of 1 to 8.
  if (size < 1 || size > 8) context.FailInvalidAggregateSizeForAggregateCopyOperation(size);
  Register s = Scratch64Excluding(context, {dst, src});
  if (size == 1 || size == 2 || size == 4 || size == 8) {
    // A power-of-two size fits one register form, so one load and one store suffice; size 4 uses
    // the 32-bit form.
    Register t = RequireView(context, s, 8 * size);
    e.Append("mov", {Reg(t), Mem(src, 8 * size, srcOffset)});
    e.Append("mov", {Mem(dst, 8 * size, dstOffset), Reg(t)});
    return;
  }
  Register low = RequireView(context, s, 8);
  // Other sizes are gathered bytewise, so nothing outside the range is read or written. For 3
  // bytes A, B, C the loop loads C, shifts, loads B, shifts and loads A, which leaves A lowest.
  // Unlike the plain moves above, xor and the shifts change the flags.
  e.Append("xor", {Reg(s), Reg(s)});
  for (std::int64_t i = size - 1; i >= 0; --i) {
    if (i != size - 1) e.Append("shl", {Reg(s), Imm8(8)});
    e.Append("mov", {Reg(low), Mem(src, 8, srcOffset + i)});
  }
  // Stores the lowest byte first and shifts the next one down, giving A, B, C in order. The last
  // round needs no shift.
  for (std::int64_t i = 0; i < size; ++i) {
    e.Append("mov", {Mem(dst, 8, dstOffset + i), Reg(low)});
    if (i != size - 1) e.Append("shr", {Reg(s), Imm8(8)});
  }
}

// The eightbyte chunks of a register-passed aggregate.
bool LoadFloatingChunk(Emission& e, const Register& reg, const Register& base, std::int64_t offset, std::int64_t size) {
  // False means that nothing was emitted. Only 4 and 8 bytes have a floating-point move here; two
  // packed 32-bit floats travel together as one 8-byte movsd.
  if (!IsXmmName(reg) || !IsGeneralPurposeName(base)) return false;
  if (size == 4) {
    e.Append("movss", {Reg(reg), Mem(base, 32, offset)});
  } else if (size == 8) {
    e.Append("movsd", {Reg(reg), Mem(base, 64, offset)});
  } else {
    return false;
  }
  return true;
}

// The mirror of LoadFloatingChunk, with the same sizes and the same refusals.
bool StoreFloatingChunk(Emission& e, const Register& reg, const Register& base, std::int64_t offset,
                        std::int64_t size) {
  if (!IsXmmName(reg) || !IsGeneralPurposeName(base)) return false;
  if (size == 4) {
    e.Append("movss", {Mem(base, 32, offset), Reg(reg)});
  } else if (size == 8) {
    e.Append("movsd", {Mem(base, 64, offset), Reg(reg)});
  } else {
    return false;
  }
  return true;
}

// Loads exactly `size` bytes and clears the rest of the 64-bit register. Reading a full 8 bytes
// for a shorter tail could touch memory beyond the aggregate.
bool LoadGeneralChunk(TransportContext& context, Emission& e, const Register& reg, const Register& base,
                      std::int64_t offset, std::int64_t size) {
  if (size < 1 || size > 8 || !IsGeneralPurposeName(reg) || !IsGeneralPurposeName(base)) return false;
  Register p = Family64(reg);
  switch (size) {
    case 1:
      // Writing a 32-bit register form clears the upper half of the 64-bit register, so the zero
      // extension reaches all 64 bits. The 2 and 4 byte cases rely on the same rule.
      e.Append("movzx", {RequireViewOperand(context, p, 32), Mem(base, 8, offset)});
      return true;
    case 2:
      e.Append("movzx", {RequireViewOperand(context, p, 32), Mem(base, 16, offset)});
      return true;
    case 4:
      e.Append("mov", {RequireViewOperand(context, p, 32), Mem(base, 32, offset)});
      return true;
    case 8:
      e.Append("mov", {Reg(p), Mem(base, 64, offset)});
      return true;
    default:
      break;
  }
  // The value is built in a scratch that is neither the target nor the base. The base thus stays
  // readable until the last byte is in, even when it is also the target.
  Register s = Scratch64Excluding(context, {p, base});
  Register low = RequireView(context, s, 8);
  // Zeroing first makes the bytes above `size` zero in the final value: a 3-byte chunk ends with
  // the upper 5 bytes clear.
  e.Append("xor", {Reg(s), Reg(s)});
  for (std::int64_t i = size - 1; i >= 0; --i) {
    if (i != size - 1) e.Append("shl", {Reg(s), Imm8(8)});
    e.Append("mov", {Reg(low), Mem(base, 8, offset + i)});
  }
  e.Append("mov", {Reg(p), Reg(s)});
  return true;
}

// Writes exactly `size` bytes, so memory after the aggregate's last byte is left alone.
bool StoreGeneralChunk(TransportContext& context, Emission& e, const Register& reg, const Register& base,
                       std::int64_t offset, std::int64_t size) {
  if (size < 1 || size > 8 || !IsGeneralPurposeName(reg) || !IsGeneralPurposeName(base)) return false;
  Register p = Family64(reg);
  if (size == 1 || size == 2 || size == 4 || size == 8) {
    e.Append("mov", {Mem(base, 8 * size, offset), RequireViewOperand(context, p, 8 * size)});
    return true;
  }
  Register s = Scratch64Excluding(context, {p, base});
  Register low = RequireView(context, s, 8);
  // The shifts work on a copy, so the caller's register keeps its value. Six bytes take six byte
  // stores with five shifts between them.
  e.Append("mov", {Reg(s), Reg(p)});
  for (std::int64_t i = 0; i < size; ++i) {
    e.Append("mov", {Mem(base, 8, offset + i), Reg(low)});
    if (i != size - 1) e.Append("shr", {Reg(s), Imm8(8)});
  }
  return true;
}

}  // namespace

// Copies one classified scalar from memory to memory through a register. For general-purpose
// scalars `scratch` must not be dstBase, because the load would overwrite the address before the
// store uses it.
void AppendScalarCopy(TransportContext& context, Emission& e, const ScalarClass& c, const Register& scratch,
                      const Register& dstBase, std::int64_t dstOffset, const Register& srcBase,
                      std::int64_t srcOffset) {
  if (c.Class == RegisterClass::FloatingPoint) {
    // `scratch` plays no part for floating-point scalars; an xmm register is acquired from the
    // context instead.
    Register x = context.AcquireScratchRegister(static_cast<OperandSize>(c.Bits), RegisterClass::FloatingPoint);
    const Mnemonic mov = c.Bits == 32 ? Mnemonic("movss") : Mnemonic("movsd");
    e.Append(mov, {Reg(x), Mem(srcBase, c.Bits, srcOffset)});
    e.Append(mov, {Mem(dstBase, c.Bits, dstOffset), Reg(x)});
    return;
  }
  const SelectorOperand r = RequireViewOperand(context, scratch, c.Bits);
  e.Append("mov", {r, Mem(srcBase, c.Bits, srcOffset)});
  e.Append("mov", {Mem(dstBase, c.Bits, dstOffset), r});
}

namespace {

// Implements the moves on top of an Emission made for each call, with no state but the type
// registry pointer. The methods that return bool answer false when the type or conversion is not
// one they handle, while a register of the wrong kind is reported through the context's Fail
// calls.
class transport final : public backend::Transport {
 public:
  explicit transport(const ts::TypeRegistry* typeRegistry) : typeRegistry_(typeRegistry) {}

  // Picks the instruction sequence by size and by whether the ranges are known to overlap. Copies
  // above 16 bytes overwrite rsi, rdi and rcx, so the caller must not keep live values there.
  void AggregateCopy(TransportContext& context, const Register& dst, std::int64_t dstOffset, const Register& src,
                     std::int64_t srcOffset, std::int64_t size, const Labels& labels, const DirectiveOption& directive,
                     std::int64_t index) override {
    if (size == 0) return;
    if (size < 0) context.FailInvalidAggregateSizeForAggregateCopyOperation(size);
    // Above 16 bytes the string moves load rsi and then rdi, so a base in either could be lost
    // before it is read. rcx is allowed as a base because it is written only after both lea
    // instructions.
    auto stringMover = [size](const Register& r) {
      model::Register m = ModelRegister(r);
      return size > 16 && (model::Family(m) == model::Register::Rsi || model::Family(m) == model::Register::Rdi);
    };
    if (!IsGeneralPurposeName(dst) || stringMover(dst))
      context.FailInvalidDestinationRegisterForAggregateCopyOperation(dst);
    if (!IsGeneralPurposeName(src) || stringMover(src)) context.FailInvalidSourceRegisterForAggregateCopyOperation(src);
    bool backwards = false;
    // Overlap can be worked out only when both sides share a base register. With different bases
    // the copy runs forwards, so a caller whose ranges may overlap has to take that into account.
    if (ModelRegister(dst) == ModelRegister(src)) {
      if (dstOffset == srcOffset) return;
      // With source 0, destination 4 and size 12, both tests hold (0 < 16 and 4 < 12) and the
      // source lies lower, so the copy must run from the top down.
      bool overlap = srcOffset < dstOffset + size && dstOffset < srcOffset + size;
      backwards = overlap && srcOffset < dstOffset;
    }
    Emission e(context.AssemblyCodeUnit(), labels, directive, index);
    const Register rsi("rsi"), rdi("rdi"), rcx("rcx");
    if (backwards && size > 16) {
      // Both pointers start at the last byte because std makes movsb count downwards. For source
      // 0, destination 8 and size 24 they start at offsets 23 and 31.
      e.Append("lea", {Reg(rsi), Address(src, srcOffset + size - 1)});
      e.Append("lea", {Reg(rdi), Address(dst, dstOffset + size - 1)});
      e.Append("mov", {Reg(rcx), Imm(size)});
      e.Append("std");
      e.AppendPrefixed("rep", "movsb");
      // System V code expects the direction flag to be clear at calls and returns, so it must be
      // cleared again before anything else runs.
      e.Append("cld");
      return;
    }
    if (size <= 8) {
      CopyChunkExact(context, e, dst, dstOffset, src, srcOffset, size);
      return;
    }
    // The backwards case has returned already, so the string moves from here on run upwards, which
    // is also right when the destination lies below an overlapping source.
    if (size > 64) {
      e.Append("lea", {Reg(rsi), Address(src, srcOffset)});
      e.Append("lea", {Reg(rdi), Address(dst, dstOffset)});
      e.Append("mov", {Reg(rcx), Imm(size)});
      e.Append("cld");
      e.AppendPrefixed("rep", "movsb");
      return;
    }
    if (size > 16) {
      e.Append("lea", {Reg(rsi), Address(src, srcOffset)});
      e.Append("lea", {Reg(rdi), Address(dst, dstOffset)});
      e.Append("cld");
      // Whole eightbytes go first and the rest follows bytewise. For size 29, rcx is 3 for 24
      // bytes and then 5. The second move needs no new lea, since rsi and rdi already point past
      // the 24 bytes, but rcx has run down to 0 and must be reloaded.
      e.Append("mov", {Reg(rcx), Imm(size / 8)});
      e.AppendPrefixed("rep", "movsq");
      if (size % 8 != 0) {
        e.Append("mov", {Reg(rcx), Imm(size % 8)});
        e.AppendPrefixed("rep", "movsb");
      }
      return;
    }
    // 9 to 16 bytes: two chunks; backwards the upper one first, so neither overwrites bytes the
    // other has still to read.
    if (backwards) {
      // With source 0, destination 4 and size 12, this moves bytes 8 to 11 up to 12 to 15 before
      // the lower chunk writes 4 to 11. In the other order bytes 8 to 11 would be overwritten
      // unread.
      CopyChunkExact(context, e, dst, dstOffset + 8, src, srcOffset + 8, size - 8);
      CopyChunkExact(context, e, dst, dstOffset, src, srcOffset, 8);
    } else {
      CopyChunkExact(context, e, dst, dstOffset, src, srcOffset, 8);
      CopyChunkExact(context, e, dst, dstOffset + 8, src, srcOffset + 8, size - 8);
    }
  }

  // The first base and offset are the destination, the second the source.
  bool CopyPhysicalScalarBetweenMemoryLocations(TransportContext& context, const TypeDescriptor* type,
                                                const Register& scratch, const Register& dstBase,
                                                std::int64_t dstOffset, const Register& srcBase, std::int64_t srcOffset,
                                                const Labels& labels, const DirectiveOption& directive,
                                                std::int64_t index) override {
    ScalarClass c = ClassifyPhysicalScalarRegisterType(type);
    if (!c.Classified) return false;
    Emission e(context.AssemblyCodeUnit(), labels, directive, index);
    AppendScalarCopy(context, e, c, scratch, dstBase, dstOffset, srcBase, srcOffset);
    return true;
  }

  // The base and offset are the destination, the home the source.
  bool CopyPhysicalScalarBetweenMemoryLocationsAsTransport(TransportContext& context, const TypeDescriptor* type,
                                                           const TypeDescriptor* transportType, const Register& scratch,
                                                           const Register& dstBase, std::int64_t dstOffset,
                                                           const Home& source, const Labels& labels,
                                                           const DirectiveOption& directive,
                                                           std::int64_t index) override {
    // The width of the intermediate register and of the store comes from the transport type, not
    // from the source type; the load does the widening.
    ScalarClass c = ClassifyPhysicalScalarRegisterType(transportType);
    if (!c.Classified) return false;
    Register r = c.Class == RegisterClass::GeneralPurpose
                     ? RequireView(context, scratch, c.Bits)
                     : context.AcquireScratchRegister(static_cast<OperandSize>(c.Bits), RegisterClass::FloatingPoint);
    // A signed 8-bit source with a 32-bit transport type is sign-extended into the 32-bit scratch
    // here, and the store below then writes 4 bytes.
    if (!LoadPhysicalScalarToRegisterAsTransport(context, type, transportType, r, source, labels, directive, index)) {
      return false;
    }
    // Labels and directive went out with the load, so the store gets none; passing them again
    // would define the labels twice.
    return StorePhysicalScalarFromRegister(context, transportType, dstBase, dstOffset, r, {}, std::nullopt, index);
  }

  bool LoadAggregateFromMemoryToRegisters(TransportContext& context, const TypeDescriptor* type,
                                          const std::vector<Register>& registers, const Register& base,
                                          std::int64_t offset, const Labels& labels, const DirectiveOption& directive,
                                          std::int64_t index) override {
    return MoveAggregate(context, type, registers, base, offset, labels, directive, index, true);
  }

  bool LoadPhysicalScalarToRegister(TransportContext& context, const TypeDescriptor* type, const Register& reg,
                                    const Register& base, std::int64_t offset, const Labels& labels,
                                    const DirectiveOption& directive, std::int64_t index) override {
    ScalarClass c = ClassifyPhysicalScalarRegisterType(type);
    if (!c.Classified) return false;
    Emission e(context.AssemblyCodeUnit(), labels, directive, index);
    if (c.Class == RegisterClass::FloatingPoint) {
      RequireXmm(context, reg, c.Bits);
      e.Append(c.Bits == 32 ? Mnemonic("movss") : Mnemonic("movsd"), {Reg(reg), Mem(base, c.Bits, offset)});
      return true;
    }
    e.Append("mov", {RequireGeneralPurposeView(context, reg, c.Bits), Mem(base, c.Bits, offset)});
    return true;
  }

  // Loads from a home and widens to the transport type where needed. It handles equal types,
  // integers of 8, 16 or 32 bits going to a wider form, and 32-bit to 64-bit floats; other pairs
  // give false.
  bool LoadPhysicalScalarToRegisterAsTransport(TransportContext& context, const TypeDescriptor* type,
                                               const TypeDescriptor* transportType, const Register& reg,
                                               const Home& home, const Labels& labels, const DirectiveOption& directive,
                                               std::int64_t index) override {
    auto [from, fromFound] = physical::ResolveScalarType(type);
    auto [to, toFound] =
        transportType == type ? std::make_pair(from, fromFound) : physical::ResolveScalarType(transportType);
    if (!fromFound || !toFound) return false;
    ScalarClass f = ClassifyPhysicalScalarRegisterType(from);
    ScalarClass h = to == from ? f : ClassifyPhysicalScalarRegisterType(to);
    if (!f.Classified || !h.Classified) return false;
    // Equal scalars need no conversion, so a plain move at the source width is enough.
    if (to == from || from->Equal(to)) {
      Emission e(context.AssemblyCodeUnit(), labels, directive, index);
      if (f.Class == RegisterClass::GeneralPurpose) {
        e.Append("mov", {RequireGeneralPurposeView(context, reg, f.Bits),
                         HomeOperand(home, static_cast<OperandSize>(f.Bits))});
      } else {
        RequireXmm(context, reg, f.Bits);
        e.Append(f.Bits == 64 ? Mnemonic("movsd") : Mnemonic("movss"), {Reg(reg), HomeOperand(home, static_cast<OperandSize>(f.Bits))});
      }
      return true;
    }
    // Nothing converts between integer and floating-point registers here.
    if (f.Class != h.Class) return false;
    if (f.Class == RegisterClass::GeneralPurpose) {
      RequireGeneralPurpose(context, reg, h.Bits);
      const bool signedSource = physical::IsSignedIntegerScalarType(from);
      Mnemonic mnemonic = Mnemonic::Of(model::OperationCode::None);
      Register destination;
      // There is no movzx from 32 bits. An unsigned source uses a plain mov into the 32-bit form,
      // which clears the upper half, while a signed one needs movsxd into the 64-bit form.
      if (f.Bits == 32 && h.Bits == 64) {
        mnemonic = signedSource ? Mnemonic("movsxd") : Mnemonic("mov");
        destination = RequireView(context, reg, signedSource ? 64 : 32);
      } else if ((f.Bits == 16 || f.Bits == 8) && (h.Bits == 32 || h.Bits == 64)) {
        mnemonic = signedSource ? Mnemonic("movsx") : Mnemonic("movzx");
        destination = RequireView(context, reg, h.Bits);
      } else {
        // Refuses narrowing, 8 to 16 bits, and unequal types of the same width, all before an
        // instruction is appended.
        return false;
      }
      Emission e(context.AssemblyCodeUnit(), labels, directive, index);
      e.Append(mnemonic, {Reg(destination), HomeOperand(home, static_cast<OperandSize>(f.Bits))});
      return true;
    }
    RequireXmm(context, reg, h.Bits);
    if (f.Bits == 32 && h.Bits == 64) {
      Emission e(context.AssemblyCodeUnit(), labels, directive, index);
      e.Append("cvtss2sd", {Reg(reg), HomeOperand(home, OperandSize::Dword)});
      return true;
    }
    // Narrowing a 64-bit float to 32 bits is refused, since it could lose precision.
    return false;
  }

  bool StoreAggregateFromRegistersToMemory(TransportContext& context, const TypeDescriptor* type,
                                           const std::vector<Register>& registers, const Register& base,
                                           std::int64_t offset, const Labels& labels, const DirectiveOption& directive,
                                           std::int64_t index) override {
    return MoveAggregate(context, type, registers, base, offset, labels, directive, index, false);
  }

  // The base and offset come before the register here, the reverse of
  // LoadPhysicalScalarToRegister.
  bool StorePhysicalScalarFromRegister(TransportContext& context, const TypeDescriptor* type, const Register& base,
                                       std::int64_t offset, const Register& reg, const Labels& labels,
                                       const DirectiveOption& directive, std::int64_t index) override {
    ScalarClass c = ClassifyPhysicalScalarRegisterType(type);
    if (!c.Classified) return false;
    Emission e(context.AssemblyCodeUnit(), labels, directive, index);
    if (c.Class == RegisterClass::FloatingPoint) {
      RequireXmm(context, reg, c.Bits);
      e.Append(c.Bits == 32 ? Mnemonic("movss") : Mnemonic("movsd"), {Mem(base, c.Bits, offset), Reg(reg)});
      return true;
    }
    e.Append("mov", {Mem(base, c.Bits, offset), RequireGeneralPurposeView(context, reg, c.Bits)});
    return true;
  }

 private:
  // Moves an aggregate one eightbyte at a time between memory and the registers, in the direction
  // `load` selects. Register i belongs to the bytes from 8 * i on, so the list must follow the
  // order of the categories.
  bool MoveAggregate(TransportContext& context, const TypeDescriptor* type, const std::vector<Register>& registers,
                     const Register& base, std::int64_t offset, const Labels& labels, const DirectiveOption& directive,
                     std::int64_t index, bool load) {
    placement::abi::AggregateClassification c = placement::abi::ClassifyAggregateForPassing(typeRegistry_, type);
    // An aggregate that is passed in memory has no register form, and each category needs exactly
    // one register.
    if (!c.Classified || c.PassesInMemory || c.Categories.size() != registers.size()) return false;
    Emission e(context.AssemblyCodeUnit(), labels, directive, index);
    for (std::size_t i = 0; i < registers.size(); ++i) {
      // A 12-byte aggregate gives chunks of 8 and 4. A second register for an 8-byte aggregate
      // would give 0, which is refused below.
      std::int64_t chunk = std::clamp<std::int64_t>(type->Size() - 8 * static_cast<std::int64_t>(i), 0, 8);
      const std::string& category = c.Categories[i];
      if (chunk == 0 || category.size() != 2) return false;
      std::int64_t at = offset + 8 * static_cast<std::int64_t>(i);
      bool ok = false;
      // The category is looked up for each eightbyte, so one aggregate may use an xmm register for
      // one half and a general-purpose register for the other.
      if (category == placement::abi::kFloatingPointCategory) {
        ok = load ? LoadFloatingChunk(e, registers[i], base, at, chunk)
                  : StoreFloatingChunk(e, registers[i], base, at, chunk);
      } else if (category == placement::abi::kGeneralPurposeCategory) {
        ok = load ? LoadGeneralChunk(context, e, registers[i], base, at, chunk)
                  : StoreGeneralChunk(context, e, registers[i], base, at, chunk);
      }
      if (!ok) return false;
    }
    return true;
  }

  // Not owned; the registry must outlive the transport.
  const ts::TypeRegistry* typeRegistry_;
};

}  // namespace

// Compares the dynamic type. The class is local to this translation unit, so code elsewhere cannot
// name it in a cast and has to ask here.
bool IsSelectorTransport(const backend::Transport& t) { return typeid(t) == typeid(transport); }

// The caller owns the result; the registry pointer is stored as given and used when aggregates are
// classified.
std::unique_ptr<backend::Transport> NewTransport(const ts::TypeRegistry* typeRegistry) {
  return std::make_unique<transport>(typeRegistry);
}

}  // namespace holvet::emitter::backend::x86_64
