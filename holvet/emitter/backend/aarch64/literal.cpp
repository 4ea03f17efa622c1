// Literals: the copy of a literal into a home, and the unit's strings in read-only data.
#include <gmpxx.h>

#include <bit>
#include <optional>

#include "holvet/emitter/backend/aarch64/internal.h"
#include "holvet/emitter/backend/literal_values.h"
#include "holvet/emitter/backend/physical/physical.h"
#include "holvet/emitter/elf/directive.h"
#include "ostel/typesystem/comptime.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using PD = ts::PrimitiveDataType;



// The bits into a register home's own register at the width, or through the scratch register and
// a store of the size into any other home.
void IntegerToHome(LiteralContext& context, boundaryEmitter& e, std::int64_t size, std::int64_t bits,
                   std::uint64_t value, const Home& home) {
  // A register home needs neither scratch nor store, so the size plays no part and the width alone
  // picks the view. Writing a w register clears the upper half of its x register.
  if (home.Kind == HomeKind::Register) {
    loadImmediateIntegerLiteral(e, registerWithSize(requireRegister(home.Register), bits),
                                elf::Value(value));
    return;
  }
  auto [offset, base] = requireStackHome(home);
  // The base is still needed for the store after the value has been loaded, so the scratch
  // register must be a different one.
  const AReg s = acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {base});
  loadImmediateIntegerLiteral(e, registerWithSize(s, bits), elf::Value(value));
  // The size may be narrower than the loaded view: for an int8 of -1 the w register holds
  // 0xFFFFFFFF and the store writes the single byte 0xFF.
  emitStoreIntegerChunk(e, size, registerWithSize(s, bits), base, offset);
}

// A wide integer goes to its frame slot word by word, least significant first.
void WideToHome(LiteralContext& context, boundaryEmitter& e, const TypeDescriptor* type, const qi::Value& value,
                const Home& home) {
  const auto* wide = ts::AsInterface<ts::WideIntegerTypeDescriptor>(type);
  const std::optional<mpz_class> integer = backend::LiteralWideInteger(value);
  // A type that is not wide, a value that is no integer and an integer out of range all end in the
  // same refusal. The code below dereferences both results, so it relies on that call not
  // returning.
  if (!wide || !integer || !ts::ComptimeIntegerFitsWideInteger(&*integer, wide)) {
    context.FailLiteralValueNotRepresentableForCopyLiteralOperation(value, type);
  }
  auto [offset, base] = requireStackHome(home);
  const AReg x = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {base}));
  const std::vector<std::uint64_t> words = ts::ComptimeIntegerWords(&*integer, wide);
  // One scratch register serves all words in turn. A 128-bit value of 2^64 + 5 has the words 5 and
  // 1, so 5 is stored at the offset and 1 at the offset plus 8.
  for (std::size_t j = 0; j < words.size(); ++j) {
    loadImmediateIntegerLiteral(e, x, elf::Value(words[j]));
    emitStoreIntegerChunk(e, 8, x, base, offset + 8 * static_cast<std::int64_t>(j));
  }
}

// The lowering has no fields of its own; homes, scratch registers, registry and refusals all come
// from the context passed to each call.
class literalLowering final : public LiteralLowering {
 public:
  void CopyLiteral(LiteralContext& context, const TypeDescriptor* type, const qi::Value& value,
                   const std::string& destination, const std::string& literalLabel, const Labels& labels,
                   std::int64_t index) override {
    backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
    // The context doubles as the emitter's scratch supplier, so a slot offset beyond the short
    // immediate range can be given an address register.
    boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, "copyLiteral"), index);
    const Home home = context.ResolveTemporaryHome(destination);
    if (!type) context.FailDataTypeNotSupportedForCopyLiteralOperation(type);
    const ts::TypeRegistry& registry = context.TypeRegistry();
    // Wide integers and strings take more than one store, so they leave before the scalar paths,
    // which write a single value.
    if (type->IsWideInteger()) {
      WideToHome(context, e, type, value, home);
      return;
    }
    if (type->IsBuiltInString()) {
      auto [offset, base] = requireStackHome(home);
      const StringFields fields = StringFieldsOf(registry);
      // The registers are acquired one after another, each excluding those before it, because
      // their uses overlap: the base lasts until the final store, s until both fields are read,
      // and v until its own store.
      const AReg s = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {base}));
      const AReg v = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {base, s}));
      const AReg w = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {base, s, v}));
      loadReadOnlyDataAddress(e, s, elf::ToStringDescriptor(literalLabel));
      // Only the data pointer and the length are copied out of the read-only descriptor, so the
      // destination refers to the literal's characters and does not own a copy. Register views and
      // store sizes follow the field widths; a 32-bit length would use a w register and a 4-byte
      // store.
      e.Append(Op::Ldr, {RegOp(registerWithSize(v, fields.DataBits)), MemOp(s, fields.DataBits, fields.DataOffset)});
      e.Append(Op::Ldr,
               {RegOp(registerWithSize(w, fields.LengthBits)), MemOp(s, fields.LengthBits, fields.LengthOffset)});
      emitStoreIntegerChunk(e, fields.DataBits / 8, registerWithSize(v, fields.DataBits), base,
                            offset + fields.DataOffset);
      emitStoreIntegerChunk(e, fields.LengthBits / 8, registerWithSize(w, fields.LengthBits), base,
                            offset + fields.LengthOffset);
      return;
    }
    const TypeDescriptor* scalar = type;
    if (type->IsPointer()) {
      if (const std::string* label = value.Text()) {
        // The value names a read-only item; its address goes into the home.
        if (home.Kind == HomeKind::Register) {
          loadReadOnlyDataAddress(e, X(requireRegister(home.Register)), *label);
          return;
        }
        auto [offset, base] = requireStackHome(home);
        const AReg s = X(acquireScratchExcluding(context, 64, RegisterClass::GeneralPurpose, {base}));
        loadReadOnlyDataAddress(e, s, *label);
        emitStoreIntegerChunk(e, 8, s, base, offset);
        return;
      }
      // A pointer value without text is a plain number and is handled as an unsigned integer of
      // the pointer's size: a zero in an 8-byte pointer takes the Uint64 case and writes eight
      // zero bytes.
      scalar = registry.BuiltInDataType(type->Size() == 4 ? "uint32" : "uint64");
    } else {
      // From here the resolved scalar decides how the value is written, while the declared type is
      // kept for the refusals.
      auto [resolved, found] = physical::ResolveScalarType(type);
      if (!found) context.FailDataTypeNotSupportedForCopyLiteralOperation(type);
      scalar = resolved;
    }
    const auto* primitive = PrimitiveOf(scalar);
    if (!primitive) context.FailDataTypeNotSupportedForCopyLiteralOperation(type);
    // Each case dereferences its reading right after the check, so this must not return.
    auto refuse = [&]() { context.FailLiteralValueNotRepresentableForCopyLiteralOperation(value, type); };
    const PD kind = primitive->PrimitiveType();
    switch (kind) {
      case PD::Int64: {
        auto v = LiteralSignedReading(value);
        if (!v) refuse();
        IntegerToHome(context, e, 8, 64, static_cast<std::uint64_t>(*v), home);
        return;
      }
      // Kept apart from Int64 because the upper half of the range, such as 18446744073709551615,
      // has no signed 64-bit reading.
      case PD::Uint64: {
        auto v = LiteralUnsignedReading(value);
        if (!v) refuse();
        IntegerToHome(context, e, 8, 64, *v, home);
        return;
      }
      case PD::Int32:
      case PD::Int16:
      case PD::Int8:
      case PD::Unicode: {
        auto v = LiteralSignedReading(value);
        if (!v) refuse();
        const std::int64_t size = scalar->Size();
        // A narrow value is held sign-extended to the 32-bit view.
        const std::int64_t low = size == 1 ? static_cast<std::int8_t>(*v)
                                 : size == 2 ? static_cast<std::int16_t>(*v)
                                             : static_cast<std::int32_t>(*v);
        // The cast to uint32 drops the sign bits above the 32-bit view. An int8 of -2 becomes
        // 0xFFFFFFFE: a register home holds all of it, a frame slot gets the byte 0xFE.
        IntegerToHome(context, e, size, 32, static_cast<std::uint32_t>(low), home);
        return;
      }
      case PD::Uint32:
      case PD::Uint16:
      case PD::Uint8: {
        auto v = LiteralUnsignedReading(value);
        if (!v) refuse();
        const std::int64_t size = scalar->Size();
        // The mask keeps the low bytes of the type, 0xFFFF for size 2, so a register home is
        // zero-extended. Size 8 is chosen separately because shifting a 64-bit value by 64 is
        // undefined.
        const std::uint64_t mask = size == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
        IntegerToHome(context, e, size, 32, *v & mask, home);
        return;
      }
      case PD::Bool: {
        // Only a value held as a bool is accepted; an integer 1 is refused.
        const bool* b = std::get_if<bool>(&value.data);
        if (!b) refuse();
        IntegerToHome(context, e, 1, 32, *b ? 1 : 0, home);
        return;
      }
      case PD::Float64:
      case PD::Float32: {
        const double* d = std::get_if<double>(&value.data);
        if (!d) refuse();
        const bool single = kind == PD::Float32;
        const std::int64_t bits = single ? 32 : 64;
        // For float32 the value is rounded to single precision first and its bits taken
        // afterwards: 1.0 gives 0x3F800000, against 0x3FF0000000000000 for float64.
        const std::uint64_t pattern = single ? std::bit_cast<std::uint32_t>(static_cast<float>(*d))
                                             : std::bit_cast<std::uint64_t>(*d);
        if (home.Kind == HomeKind::Register) {
          // The immediate load builds its pattern with movz and movk, which cannot write a
          // floating-point register, so the bits pass through a general-purpose one and are moved
          // over. No base address is live here, so nothing has to be excluded.
          const AReg s = acquireScratch(context, 64, RegisterClass::GeneralPurpose);
          loadImmediateIntegerLiteral(e, registerWithSize(s, bits), elf::Value(pattern));
          emitScalarRegisterMove(e, registerWithSize(requireRegister(home.Register), bits), registerWithSize(s, bits));
          return;
        }
        // In memory a float is just its bit pattern, so the integer store of 4 or 8 bytes does
        // without a floating-point register.
        IntegerToHome(context, e, bits / 8, bits, pattern, home);
        return;
      }
      default:
        context.FailDataTypeNotSupportedForCopyLiteralOperation(type);
    }
  }

  void InsertEmptyStringIntoReadOnlyDataSections(LiteralContext& context) override {
    backend::InsertEmptyStringItems(context);
  }
  void InsertLiteralsIntoReadOnlyDataSections(LiteralContext& context) override {
    backend::InsertStringLiteralItems(context);
  }
};

}  // namespace

// The class sits in the unnamed namespace, so other translation units cannot name it and obtain it
// through this function as the interface type.
std::unique_ptr<LiteralLowering> NewLiteralLowering() { return std::make_unique<literalLowering>(); }

}  // namespace holvet::emitter::backend::aarch64
