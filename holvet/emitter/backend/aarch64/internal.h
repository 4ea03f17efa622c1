// What the lowerings of the package share: model operands made without a backend operand in
// between, the instruction emitter every lowering appends through (labels and the location
// directive on the first instruction, the token index on every one, out-of-reach offsets
// materialized just before their use), the scalar and aggregate emission functions, and the small
// type questions every lowering asks.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "holvet/emitter/aarch64/model.h"
#include "holvet/emitter/backend/aarch64/aarch64.h"
#include "holvet/emitter/backend/seam.h"
#include "holvet/emitter/backend/string_items.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/registry.h"
#include "quarvel/intermediate/operation.h"

namespace holvet::emitter::backend::aarch64 {

using AReg = model::Register;
using Op = model::OperationCode;
namespace ts = ostel::typesystem;

// ---- Registers -----------------------------------------------------------------------------

// The model register of a backend name; a name the tables lack is 24001 naming it, since it would
// print as no register at all.
AReg requireRegister(const Register& name);
// The view of the register's family at the width rounded to a register width (32 or less: 32;
// up to 64: 64; above: 128 for a floating-point register, 64 for any other); the register as it is
// when its family has no such view.
AReg registerWithSize(AReg reg, std::int64_t bits);
// The 64-bit view for float64, the 32-bit one for float32, the register as it is otherwise.
AReg floatingRegister(AReg reg, const TypeDescriptor* type);
inline AReg X(AReg reg) { return registerWithSize(reg, 64); }
inline AReg W(AReg reg) { return registerWithSize(reg, 32); }
inline bool IsFloating(AReg reg) { return model::IsFloatingPoint(reg); }
// x0 ... x30 in any width.
inline bool IsGeneral(AReg reg) { return model::IsGeneralPurpose64(reg) || model::IsGeneralPurpose32(reg); }

// The scratch acquisitions of every lowering, converted both ways.
AReg acquireScratch(ScratchSupplier& supplier, std::int64_t bits, RegisterClass registerClass);
AReg acquireScratchExcluding(ScratchSupplier& supplier, std::int64_t bits, RegisterClass registerClass,
                             std::initializer_list<AReg> excluded);
AReg acquireScratchExcluding(ScratchSupplier& supplier, std::int64_t bits, RegisterClass registerClass,
                             std::span<const AReg> excluded);
std::pair<AReg, AReg> acquireScratchPair(ScratchSupplier& supplier, std::int64_t bits, RegisterClass registerClass);
std::pair<AReg, AReg> acquireScratchPairExcluding(ScratchSupplier& supplier, std::int64_t bits,
                                                  RegisterClass registerClass, std::initializer_list<AReg> excluded);

// A supplier that asks the inner one with a register added to every exclusion: x10 in the
// prologue of a nested function, which holds the depth difference there, or x15 in a result
// receipt, where the failure word waits. What the inner one answers is handed on unchanged.
class reservingScratchSupplier final : public ScratchSupplier {
 public:
  reservingScratchSupplier(ScratchSupplier& inner, AReg reserved);
  Register AcquireScratchRegister(OperandSize size, RegisterClass registerClass) override;
  Register AcquireScratchRegisterExcluding(OperandSize size, RegisterClass registerClass,
                                           const std::vector<Register>& excluded) override;
  std::pair<Register, Register> AcquireScratchRegisterPair(OperandSize size, RegisterClass registerClass) override;
  std::pair<Register, Register> AcquireScratchRegisterPairExcluding(OperandSize size, RegisterClass registerClass,
                                                                    const std::vector<Register>& excluded) override;

 private:
  std::vector<Register> With(std::vector<Register> excluded) const;
  ScratchSupplier& inner_;
  Register reserved_;
};

// ---- Model operands ------------------------------------------------------------------------

// The process-wide operand of the register, handed out without touching a shared count.
model::OperandPtr RegOp(AReg reg);
// An integer immediate; small ones are shared (an immediate is never edited).
model::OperandPtr ImmOp(std::int64_t value);
model::OperandPtr ValueOp(elf::Value value);
model::OperandPtr MemOp(AReg base, std::int64_t bits, std::int64_t offset);
model::OperandPtr LabelOp(std::string label, elf::Relocation relocation = elf::Relocation::None);
// The shift modifier "lsl #<amount>" of a movz, movk, add or sub.
model::OperandPtr ShiftOp(std::int64_t amount);

// ---- The instruction emitter ---------------------------------------------------------------

// The adapter under a unit; a unit of any other kind is a broken invariant (the emitter makes its
// unit through the same target).
AssemblyCodeUnitAdapter& AdapterOf(backend::AssemblyCodeUnit& unit);
// A backend directive as the model keeps it (none for none).
model::DirectivePtr ToModelDirective(const DirectiveOption& directive);

class boundaryEmitter {
 public:
  boundaryEmitter(backend::AssemblyCodeUnit& unit, ScratchSupplier* scratch, Labels labels,
                  model::DirectivePtr directive, std::int64_t index)
      : unit_(AdapterOf(unit)), scratch_(scratch), labels_(std::move(labels)), directive_(std::move(directive)),
        index_(index) {}
  boundaryEmitter(const boundaryEmitter&) = delete;
  boundaryEmitter& operator=(const boundaryEmitter&) = delete;

  AssemblyCodeUnitAdapter& Unit() { return unit_; }
  ScratchSupplier* Scratch() const { return scratch_; }
  // The supplier before the swap, to be put back.
  ScratchSupplier* SwapScratch(ScratchSupplier* scratch) { return std::exchange(scratch_, scratch); }
  std::int64_t Index() const { return index_; }
  // Whether the labels and the directive went out already.
  bool Started() const { return started_; }

  // Completes a pending materialization first (its instructions come before, the first of them
  // with the labels and the directive), then appends the instruction.
  model::Instruction* Append(Op operation, std::initializer_list<model::OperandPtr> operands) {
    return Append(operation, model::OperandList(operands));
  }
  model::Instruction* Append(Op operation, model::OperandList operands);
  // Straight to the unit, with the labels given and no directive: the loops whose head carries a
  // label of its own.
  model::Instruction* AppendDirect(Op operation, std::vector<std::string> labels,
                                   std::initializer_list<model::OperandPtr> operands);

  // A memory operand for the very next Append. An offset in -256..255, or no scratch supplier,
  // gives [base, #offset]; any other gives [base] as a placeholder that the next Append rewrites
  // to an address register holding base + offset, which is none of `extras`.
  model::OperandPtr addressableMemoryOperand(AReg base, std::int64_t bits, std::int64_t offset,
                                             std::initializer_list<AReg> extras = {});
  // destination = base + offset, the two different.
  void materializeBaseOffset(AReg destination, AReg base, std::int64_t offset);

 private:
  void flushPendingMaterialization(Op operation, const model::OperandList& operands);

  struct pendingMaterialization {
    AReg base = AReg::None;
    std::int64_t offset = 0;
    std::array<AReg, 4> extras{};
    std::size_t extraCount = 0;
    model::OperandPtr placeholder;
  };

  AssemblyCodeUnitAdapter& unit_;
  ScratchSupplier* scratch_;
  Labels labels_;
  model::DirectivePtr directive_;
  std::int64_t index_;
  bool started_ = false;
  std::optional<pendingMaterialization> pending_;
};

// The frame of a quarvel operation: the location directive of the token, commented with the
// operation's name (or the note given), and the emitter over the context's unit.
model::DirectivePtr OperationLocation(backend::AssemblyCodeUnit& unit, std::int64_t index, std::string_view note);
std::string_view OperationName(qi::Operation operation);

// ---- Scalar transport ----------------------------------------------------------------------

// One load or store of 1, 2, 4 or 8 bytes (ldrb, ldrh, ldr w, ldr x and the stores); false for any
// other size, nothing appended.
bool emitLoadRawIntegerChunk(boundaryEmitter& e, std::int64_t size, AReg destination, AReg base, std::int64_t offset,
                             std::initializer_list<AReg> extras = {});
bool emitStoreIntegerChunk(boundaryEmitter& e, std::int64_t size, AReg source, AReg base, std::int64_t offset,
                           std::initializer_list<AReg> extras = {});
// Sizes 4 (s) and 8 (d).
bool emitLoadFloatingScalar(boundaryEmitter& e, std::int64_t size, AReg destination, AReg base, std::int64_t offset);
bool emitStoreFloatingScalar(boundaryEmitter& e, std::int64_t size, AReg source, AReg base, std::int64_t offset);
// The value of the type in memory into the destination as the transport type: extended by the
// memory type's size and signedness, widened from float32 to float64, or the raw bits of a float
// into a general-purpose register of its size.
bool emitLoadScalarAsTransport(boundaryEmitter& e, const TypeDescriptor* memory, const TypeDescriptor* transport,
                               AReg destination, AReg base, std::int64_t offset);
bool emitStoreScalar(boundaryEmitter& e, const TypeDescriptor* type, AReg source, AReg base, std::int64_t offset);
// Homes of kind 1 are frame slots, kind 2 registers; kinds 3 and 4 give false, nothing appended.
bool emitLoadScalarAsTransportFromHome(boundaryEmitter& e, const TypeDescriptor* home, const TypeDescriptor* transport,
                                       AReg destination, const Home& from);
bool emitStoreIntegerChunkToHome(boundaryEmitter& e, std::int64_t size, AReg source, const Home& to);
// Into a register home a value of 1 or 2 bytes is extended by its signedness rather than moved:
// what arrives in a register from outside may carry anything in its upper bits.
bool emitStoreScalarToHome(boundaryEmitter& e, const TypeDescriptor* type, AReg source, const Home& to);
// fmov when either register is a floating-point one, mov otherwise.
void emitScalarRegisterMove(boundaryEmitter& e, AReg destination, AReg source);
void emitAddressOfStackSlot(boundaryEmitter& e, AReg destination, AReg base, std::int64_t offset);
// register = register + amount on its 64-bit form. Up to 16,777,215 one or two immediates; a
// larger magnitude goes through x16, which no scratch pool, home or argument list holds.
void adjustRegister(boundaryEmitter& e, AReg reg, std::int64_t amount);
// sxtb/uxtb, sxth/uxth, sxtw/mov and mov by size and signedness; nothing for another size.
void emitRegisterIndexCopy(boundaryEmitter& e, std::int64_t size, bool isSigned, AReg destination, AReg source);
// movz and movk of the non-zero 16-bit pieces (2 for a w register, 4 otherwise).
void loadImmediateIntegerLiteral(boundaryEmitter& e, AReg destination, std::int64_t value);
void loadImmediateIntegerLiteral(boundaryEmitter& e, AReg destination, const elf::Value& value);
// The 64-bit pattern the load gives: booleans 0 or 1, signed values sign-extended, unsigned ones
// zero-extended; any other value is an internal error.
std::uint64_t valueAsBits(const elf::Value& value);
// adrp and add :lo12: of the label.
void emitLabelAddressLoad(boundaryEmitter& e, AReg destination, const std::string& label);
// The same on a read-only item's local reference, ".L" and the name.
void loadReadOnlyDataAddress(boundaryEmitter& e, AReg destination, const std::string& item);

// ---- Aggregates ----------------------------------------------------------------------------

// The member type and the members' byte offsets of a homogeneous floating-point aggregate of one
// to four members; found false otherwise.
struct HomogeneousMembers {
  const TypeDescriptor* MemberType = nullptr;
  std::vector<std::int64_t> Offsets;
  bool Found = false;
};
HomogeneousMembers aapcs64HomogeneousFloatMemberOffsets(const TypeDescriptor* type);

bool emitLoadAggregateFromMemoryToRegisters(boundaryEmitter& e, const TypeDescriptor* type,
                                            std::span<const AReg> registers, AReg base, std::int64_t offset);
bool emitStoreAggregateFromRegistersToMemory(boundaryEmitter& e, const TypeDescriptor* type,
                                             std::span<const AReg> registers, AReg base, std::int64_t offset);
// Sizes 1 to 8; 3, 5, 6 and 7 are assembled byte by byte through a scratch register.
bool emitLoadGeneralPurposeAggregateChunk(boundaryEmitter& e, std::int64_t size, AReg destination, AReg base,
                                          std::int64_t offset);
bool emitStoreGeneralPurposeAggregateChunk(boundaryEmitter& e, std::int64_t size, AReg source, AReg base,
                                           std::int64_t offset);
// The copy memmove would make: up to 16 bytes unrolled through the scratch register, more in a
// counted loop. When both bases are one register and the source lies lower within the
// destination's reach, it runs from the top down; the same base and offset copies nothing.
bool emitAggregateCopy(boundaryEmitter& e, AReg destinationBase, std::int64_t destinationOffset, AReg sourceBase,
                       std::int64_t sourceOffset, std::int64_t size, AReg scratch);
// The same unrolled whatever the size, through the one scratch register alone.
bool emitUnrolledAggregateCopy(boundaryEmitter& e, AReg destinationBase, std::int64_t destinationOffset,
                               AReg sourceBase, std::int64_t sourceOffset, std::int64_t size, AReg scratch);
bool emitAggregateCopyLoop(boundaryEmitter& e, AReg destinationBase, std::int64_t destinationOffset, AReg sourceBase,
                           std::int64_t sourceOffset, std::int64_t size, AReg scratch);

// ---- Value lowerings ----------------------------------------------------------------------

// The operation lowering's value operations, by family (arithmetic.cpp, comparison.cpp, cast.cpp).
void lowerArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                     const qi::Address* left, const qi::Address* right, const qi::Address* result,
                     const Labels& internal, const Labels& labels, std::int64_t index);
void lowerUnaryArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                          const qi::Address* operand, const qi::Address* result, const Labels& labels,
                          std::int64_t index);
void lowerComparison(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                     const qi::Address* left, const qi::Address* right, const qi::Address* result,
                     const Labels& internal, const Labels& labels, std::int64_t index);
void lowerCast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
               const qi::Address* source, const qi::Address* destination, const Labels& internal,
               const Labels& labels, std::int64_t index);
// equal or notEqual of two payloads of n bytes (whole words) in frame slots: unrolled up to eight
// words, a loop that stops at the first difference above.
void compareWordPayloads(OperationContext& context, boundaryEmitter& e, qi::Operation operation, std::int64_t n,
                         const Home& x, const Home& y, const Home& z, std::int64_t index);

// ---- Types ---------------------------------------------------------------------------------

inline const ts::PrimitiveTypeDescriptor* PrimitiveOf(const TypeDescriptor* t) {
  return t && t->IsPrimitive() ? static_cast<const ts::PrimitiveTypeDescriptor*>(t) : nullptr;
}
inline bool IsPointerOrFile(const TypeDescriptor* t) { return t && (t->IsPointer() || t->IsFile()); }
// An aggregate other than the built-in string.
bool IsAggregate(const TypeDescriptor* t);
// The primitive a value of the type is held as: itself, or its ordinal storage; none otherwise.
const TypeDescriptor* ScalarPrimitive(const TypeDescriptor* t);
// The type itself when primitive, its scalar when it has one, else itself.
const TypeDescriptor* PhysicalScalar(const TypeDescriptor* t);

}  // namespace holvet::emitter::backend::aarch64
