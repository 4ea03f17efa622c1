// Literals: the unit's string texts in read-only data, once per distinct text with one descriptor
// per label, the empty string every unit holds, and the copy of a literal into a home.
#include <bit>
#include <map>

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

constexpr const char* kEmptyLabel = "empty";


elf::ReadOnlyDataKind TextKind(ostel::platform::StringEncoding encoding) {
  return encoding == ostel::platform::StringEncoding::Utf32 ? elf::ReadOnlyDataKind::ReadOnlyUtf32String
                                                            : elf::ReadOnlyDataKind::ReadOnlyUtf8String;
}

void AppendDescriptor(backend::AssemblyCodeUnit& unit, const std::string& label, std::uint64_t length) {
  unit.AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyStringDescriptor, false, {elf::ToStringDescriptor(label)},
                              elf::Value(elf::ValueList{elf::Value(label), elf::Value(length)}));
}

// Code points of UTF-8 text: every byte that does not continue a sequence starts one.
std::uint64_t CodePoints(const std::string& text) {
  std::uint64_t n = 0;
  for (unsigned char byte : text) n += (byte & 0xC0) != 0x80;
  return n;
}

std::optional<std::int64_t> SignedReading(const qi::Value& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) return *v;
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) {
    if (*v < (std::uint64_t{1} << 63)) return static_cast<std::int64_t>(*v);
  }
  return std::nullopt;
}
std::optional<std::uint64_t> UnsignedReading(const qi::Value& value) {
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) {
    if (*v >= 0) return static_cast<std::uint64_t>(*v);
  }
  return std::nullopt;
}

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

void LowerInsertEmptyString(LiteralContext& context) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  unit.AppendReadOnlyDataItem(TextKind(context.StringEncoding()), false, {kEmptyLabel}, elf::Value(std::string()));
  AppendDescriptor(unit, kEmptyLabel, 0);
}

void LowerInsertLiterals(LiteralContext& context) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  const TypeDescriptor* string = context.TypeRegistry().BuiltInDataType("string");
  // Texts in byte order, each with its labels; equal texts share one copy.
  std::map<std::string, std::vector<std::string>> texts;
  context.AddressTable().ForEachLiteralAddress([&](std::int64_t, const qi::Address* literal, const qi::Address* label) {
    if (!literal || !label || literal->Variant != qi::Variant::Literal || label->Variant != qi::Variant::Literal) {
      context.FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(literal, label);
    }
    const TypeDescriptor* type = literal->DataType;
    if (!type) context.FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(literal, label);
    if (type->IsWideInteger() || type->IsPointer()) return;
    if (!type->IsBuiltInString()) {
      if (!physical::ResolveScalarType(type).second) {
        context.FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(literal, label);
      }
      return;
    }
    if (!(type == string || type->Equal(string))) return;
    const std::string* text = literal->Value.Text();
    const std::string* name = label->Value.Text();
    if (!text || !name) context.FailUnexpectedLiteralOrLabelAddressForReadOnlyDataSection(literal, label);
    texts[*text].push_back(*name);
  });
  for (auto& [text, labels] : texts) {
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    unit.AppendReadOnlyDataItem(TextKind(context.StringEncoding()), false, labels, elf::Value(text));
    std::uint64_t length = CodePoints(text);
    for (const auto& label : labels) AppendDescriptor(unit, label, length);
  }
}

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
        auto v = SignedReading(value);
        if (!v) refuse();
        immediate = Imm(*v);
      } else {
        auto v = UnsignedReading(value);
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
        auto reading = SignedReading(value);
        if (!reading) refuse();
        v = *reading;
      } else {
        auto reading = UnsignedReading(value);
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
