// Literals: the copy of a literal into a home.
#include <bit>

#include "holvet/emitter/backend/literal_values.h"
#include "holvet/emitter/backend/physical/physical.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/value_support.h"
#include "holvet/emitter/backend/x86_64/values.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "holvet/emitter/elf/directive.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

namespace ts = ostel::typesystem;
using PD = ts::PrimitiveDataType;
constexpr auto kQword = OperandSize::Qword;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;



// A 64-bit word into a home: straight into a register, else through a scratch register.
void StoreWord(LiteralContext& context, Emission& e, const Home& z, SelectorOperand immediate) {
  if (z.Kind == HomeKind::Register) {
    e.Append("mov", {HomeAt(z, 64), std::move(immediate)});
    return;
  }
  Register s = context.AcquireScratchRegister(kQword, kGeneral);
  e.Append("mov", {Reg(s), std::move(immediate)});
  e.Append("mov", {HomeAt(z, 64), Reg(s)});
}

}  // namespace

void LowerCopyLiteral(LiteralContext& context, const TypeDescriptor* type, const qi::Value& value,
                      const std::string& destination, const std::string& literalLabel, const Labels& labels,
                      std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  Home z = context.ResolveTemporaryHome(destination);
  if (!type) context.FailDataTypeNotSupportedForCopyLiteralOperation(type);
  const ts::TypeRegistry& registry = context.TypeRegistry();
  if (type->IsBuiltInString()) {
    auto [offset, base] = requireStackHome(z);
    StringFields fields = StringFieldsOf(registry);
    auto [s1, s2] = context.AcquireScratchRegisterPair(kQword, kGeneral);
    Emission e = NotedFrame(unit, "copyLiteral", labels, index);
    e.Append("lea", {Reg(s1), memoryOperand(Named("rip"), kQword, 0,
                                            elf::ToReadOnlyDataItemReference(elf::ToStringDescriptor(literalLabel),
                                                                             false))});
    e.Append("mov", {RegSized(s2, fields.DataBits), Mem(s1, fields.DataBits, fields.DataOffset)});
    e.Append("mov", {RegSized(s1, fields.LengthBits), Mem(s1, fields.LengthBits, fields.LengthOffset)});
    e.Append("mov", {Mem(base, fields.DataBits, offset + fields.DataOffset), RegSized(s2, fields.DataBits)});
    e.Append("mov", {Mem(base, fields.LengthBits, offset + fields.LengthOffset), RegSized(s1, fields.LengthBits)});
    return;
  }
  if (type->IsWideInteger()) {
    LowerWideIntegerLiteral(context, type, value, z, labels,
                            SourceLocation(unit, index, elf::Debugger::SourceLine, "copyLiteral"), index);
    return;
  }
  const TypeDescriptor* scalar = type;
  if (type->IsPointer()) {
    if (const std::string* label = value.Text()) {
      Register s = context.AcquireScratchRegister(kQword, kGeneral);
      Emission e = NotedFrame(unit, "copyLiteral", labels, index);
      e.Append("lea", {Reg(s), memoryOperand(Named("rip"), kQword, 0, elf::ToReadOnlyDataItemReference(*label, false))});
      e.Append("mov", {HomeAt(z, 64), Reg(s)});
      return;
    }
    scalar = registry.BuiltInDataType(type->Size() == 4 ? "uint32" : "uint64");
  } else {
    auto [resolved, found] = physical::ResolveScalarType(type);
    if (!found) context.FailDataTypeNotSupportedForCopyLiteralOperation(type);
    scalar = resolved;
  }
  const auto* primitive = PrimitiveOf(scalar);
  if (!primitive) context.FailDataTypeNotSupportedForCopyLiteralOperation(type);
  PD kind = primitive->PrimitiveType();
  auto refuse = [&] { context.FailLiteralValueNotRepresentableForCopyLiteralOperation(value, type); };
  switch (kind) {
    case PD::Int64:
    case PD::Uint64: {
      // Integer immediates stay the model's numbers all the way to the unit.
      SelectorOperand immediate = Imm(0);
      if (kind == PD::Int64) {
        auto v = LiteralSignedReading(value);
        if (!v) refuse();
        immediate = Imm(*v);
      } else {
        auto v = LiteralUnsignedReading(value);
        if (!v) refuse();
        immediate = ImmediateOp(elf::Value(*v));
      }
      Emission e = NotedFrame(unit, "copyLiteral", labels, index);
      StoreWord(context, e, z, std::move(immediate));
      return;
    }
    case PD::Int32:
    case PD::Int16:
    case PD::Int8:
    case PD::Unicode:
    case PD::Uint32:
    case PD::Uint16:
    case PD::Uint8: {
      bool isSigned = kind == PD::Int32 || kind == PD::Int16 || kind == PD::Int8 || kind == PD::Unicode;
      std::int64_t v = 0;
      if (isSigned) {
        auto reading = LiteralSignedReading(value);
        if (!reading) refuse();
        v = *reading;
      } else {
        auto reading = LiteralUnsignedReading(value);
        if (!reading) refuse();
        v = static_cast<std::int64_t>(*reading);
      }
      std::int64_t w = 8 * scalar->Size();
      SelectorOperand immediate = w == 8    ? Imm8(v)
                             : w == 16 ? ImmediateOp(elf::Value(static_cast<std::int16_t>(v)))
                                       : Imm32(v);
      Emission e = NotedFrame(unit, "copyLiteral", labels, index);
      e.Append("mov", {HomeAt(z, w), std::move(immediate)});
      return;
    }
    case PD::Bool: {
      const bool* b = std::get_if<bool>(&value.data);
      if (!b) refuse();
      Emission e = NotedFrame(unit, "copyLiteral", labels, index);
      e.Append("mov", {HomeAt(z, 8), Imm8(*b ? 1 : 0)});
      return;
    }
    case PD::Float64:
    case PD::Float32: {
      const double* d = std::get_if<double>(&value.data);
      if (!d) refuse();
      bool single = kind == PD::Float32;
      Register s = context.AcquireScratchRegister(kQword, kGeneral);
      Emission e = NotedFrame(unit, "copyLiteral", labels, index);
      bool inXmm = z.Kind == HomeKind::Register && IsXmmName(z.Register);
      if (single) {
        Register s32 = Sized(s, 32);
        e.Append("mov", {Reg(s32), Imm(std::bit_cast<std::uint32_t>(static_cast<float>(*d)))});
        e.Append(inXmm ? Mnemonic("movd") : Mnemonic("mov"), {inXmm ? Reg(z.Register) : HomeAt(z, 32), Reg(s32)});
      } else {
        e.Append("movabs", {Reg(s), ImmediateOp(elf::Value(std::bit_cast<std::uint64_t>(*d)))});
        e.Append(inXmm ? Mnemonic("movq") : Mnemonic("mov"), {inXmm ? Reg(z.Register) : HomeAt(z, 64), Reg(s)});
      }
      return;
    }
    default:
      context.FailDataTypeNotSupportedForCopyLiteralOperation(type);
  }
}

}  // namespace holvet::emitter::backend::x86_64
