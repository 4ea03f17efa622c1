// Jumps, jump tables, conditional jumps on a boolean byte, and the boolean operations, which work
// on the zero-extended byte and store its low byte.
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/value_support.h"
#include "holvet/emitter/backend/x86_64/values.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "holvet/emitter/elf/directive.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

using Op = qi::Operation;
constexpr auto kQword = OperandSize::Qword;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;

// A boolean's load: the zero-extension of its byte (or of the wider logical's width).
Mnemonic ZeroExtending(std::int64_t w) { return w >= 32 ? Mnemonic("mov") : Mnemonic("movzx"); }

}  // namespace

// The labels given to the frame land on the first instruction appended through it, here the jmp
// itself.
void LowerJump(ControlContext& context, const std::string& target, const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  Emission e = OperationFrame(unit, Op::Jump, labels, index);
  e.AppendToFreshLabel("jmp", target);
}

// Jumps to the address stored at table + 8 * selector. Selector 2 becomes 16 after the shift,
// which reaches the third entry.
void LowerJumpTable(ControlContext& context, const std::string& selector, const std::string& table,
                    const Labels& targets, const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  Home x = context.ResolveTemporaryHome(selector);
  Register s = context.AcquireScratchRegister(kQword, kGeneral);
  // Index and table address are needed at the same time, so the second register must differ from
  // the first.
  Register s2 = context.AcquireScratchRegisterExcluding(kQword, kGeneral, {s});
  Emission e = OperationFrame(unit, Op::JumpTable, labels, index);
  // The selector is a zero-based index the producer has kept inside the table.
  e.Append("mov", {Reg(s), HomeAt(x, 64)});
  // The table is in read-only data, so its address is taken relative to rip.
  e.Append("lea", {Reg(s2), memoryOperand(Named("rip"), kQword, 0, elf::ToReadOnlyDataItemReference(table, false))});
  // Each entry is an 8-byte address, hence the shift by 3. It changes only the scratch copy; the
  // selector's home keeps its value.
  e.Append("shl", {Reg(s), Imm32(3)});
  e.Append("add", {Reg(s2), Reg(s)});
  e.Append("mov", {Reg(s2), Mem(s2, 64, 0)});
  e.Append("jmp", {Reg(s2)});
  elf::ValueList entries;
  // Entry i serves selector i, so the order of targets is the meaning of the table and must be
  // kept, repeated targets included.
  for (const auto& target : targets) entries.push_back(elf::Value(target));
  unit.AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyJumpTable, false, {table}, elf::Value(entries));
}

// The comparison has already been made and left a byte of 0 or 1, so the relation in the
// operation's name is not evaluated again. JumpEqual and the four ordering jumps are taken when
// the byte is nonzero, JumpNotEqual when it is zero.
void LowerJumpConditional(ControlContext& context, Op operation, const std::string& condition,
                          const std::string& target, const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  Home x = context.ResolveTemporaryHome(condition);
  Register s = context.AcquireScratchRegister(kQword, kGeneral);
  Emission e = OperationFrame(unit, operation, labels, index);
  e.Append("movzx", {Reg(s), HomeAt(x, 8)});
  e.Append("test", {RegSized(s, 8), RegSized(s, 8)});
  switch (operation) {
    case Op::JumpNotEqual:
      e.AppendToFreshLabel("je", target);
      return;
    case Op::JumpEqual:
    case Op::JumpLess:
    case Op::JumpLessEqual:
    case Op::JumpGreater:
    case Op::JumpGreaterEqual:
      e.AppendToFreshLabel("jne", target);
      return;
    default:
      // An operation outside these cases is refused only here, after movzx and test have been
      // appended.
      context.FailUnsupportedJumpOperationForConditionalJump(operation);
  }
}

void LowerLogical(ControlContext& context, Op operation, const TypeDescriptor* type, const std::string& first,
                  const std::string& second, const std::string& result, const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  Home x = context.ResolveTemporaryHome(first);
  Home y = context.ResolveTemporaryHome(second);
  Home z = context.ResolveTemporaryHome(result);
  // Without a type the operands are taken as single bytes, the same width as bool.
  std::int64_t w = type ? 8 * type->Size() : 8;
  auto [s, s2] = context.AcquireScratchRegisterPair(kQword, kGeneral);
  Emission e = OperationFrame(unit, operation, labels, index);
  auto load = [&](const Register& r, const Home& h) {
    // movzx has no form with a 32-bit source. A 32-bit mov clears the upper half of the register
    // by itself, so both branches leave a zero-extended value.
    if (w >= 32) {
      e.Append("mov", {RegView(r, w), HomeAt(h, w)});
    } else {
      e.Append(ZeroExtending(w), {Reg(r), HomeAt(h, w)});
    }
  };
  load(s, x);
  load(s2, y);
  switch (operation) {
    case Op::And:
      // The operation runs on the full registers, which is harmless because both were
      // zero-extended and only the low w bits are stored.
      e.Append("and", {Reg(s), Reg(s2)});
      break;
    case Op::Or:
      e.Append("or", {Reg(s), Reg(s2)});
      break;
    case Op::Xor:
      e.Append("xor", {Reg(s), Reg(s2)});
      break;
    default:
      // By now both loads are in the unit, so a refusal here leaves two instructions behind.
      context.FailUnrecognizedIntermediateCodeOperation(operation);
  }
  e.Append("mov", {HomeAt(z, w), RegView(s, w)});
}

void LowerUnaryLogical(ControlContext& context, Op operation, const TypeDescriptor* type, const std::string& operand,
                       const std::string& result, const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  // Checked before anything is acquired or appended, so a refused operation leaves the unit as it
  // was, unlike in LowerLogical.
  if (operation != Op::Not) context.FailUnrecognizedIntermediateCodeOperation(operation);
  Home x = context.ResolveTemporaryHome(operand);
  Home z = context.ResolveTemporaryHome(result);
  std::int64_t w = type ? 8 * type->Size() : 8;
  Register s = context.AcquireScratchRegister(kQword, kGeneral);
  Emission e = OperationFrame(unit, operation, labels, index);
  if (w >= 32) {
    e.Append("mov", {RegView(s, w), HomeAt(x, w)});
  } else {
    e.Append("movzx", {Reg(s), HomeAt(x, w)});
  }
  // Only bit 0 flips: the operand holds 0 or 1.
  e.Append("xor", {Reg(s), Imm32(1)});
  // The store is as wide as the type: a 4-byte logical has its four bytes written, a bool only
  // one.
  e.Append("mov", {HomeAt(z, w), RegView(s, w)});
}

}  // namespace holvet::emitter::backend::x86_64
