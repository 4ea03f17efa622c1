// The runtime unit's "rt." routines. Their register use is a fixed contract with the code the
// instruction selector plants and with the runtime library's "__vorn_" functions: each routine
// changes only the registers it names (w10 is only read), keeps sp a multiple of 16, stores
// nothing below sp (Linux has no red zone) and returns with x30 as it was.
#include <string>

#include "holvet/emitter/aarch64/unit_impl.h"
#include "holvet/emitter/elf/routine_writer.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::aarch64 {

namespace {

using RF = ostel::platform::RuntimeFunction;
using R = Register;
using Op = OperationCode;
using Labels = std::vector<std::string>;

std::string Name(RF id) { return std::string(ostel::platform::GetRuntimeLabel(id)); }

OperandPtr Reg(R r) { return NewRegisterOperand(r); }
OperandPtr Imm(std::int32_t v) { return NewImmediateOperand(elf::Value(v)); }
OperandPtr Label(const std::string& label) { return NewLabelOperand(label); }
OperandPtr Mem(R base, std::int32_t offset = 0) { return NewMemoryOperand(base, OperandSize::Bits64, offset); }
OperandPtr Byte(R base, std::int32_t offset = 0) { return NewMemoryOperand(base, OperandSize::Bits8, offset); }

// Appends a routine's instructions, with a branch target's label made from the routine's own.
class RoutineWriter : public elf::RoutineWriter<AssemblyCodeUnit, Instruction, Op> {
 public:
  using elf::RoutineWriter<AssemblyCodeUnit, Instruction, Op>::RoutineWriter;
  OperandPtr To(const char* suffix) const { return Label(Local(suffix)); }
};

// The load of a global-offset-table slot (the unit's own form of it).
void GotLoad(RoutineWriter& w, R reg, const std::string& symbol) {
  w.Made([&](AssemblyCodeUnit& unit, Labels labels) {
    return unit.appendGotAddressLoad(reg, symbol, std::move(labels), -1);
  });
}

// Follows w10 static links from the calling procedure's caller's frame ([x29]) and stores the
// frame reached in the procedure's static-link slot. Changes x0, x1 and x2.
void CreateStaticLink(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::CreateStaticLink));
  w("", Op::Mov, Reg(R::W0), Reg(R::W10));
  w("", Op::Ldr, Reg(R::X1), Mem(R::X29));
  w("", Op::Sub, Reg(R::Sp), Reg(R::Sp), Imm(16));
  w("", Op::Str, Reg(R::X30), Mem(R::Sp));
  w("", Op::Bl, Label(Name(RF::FollowStaticLink) + ".loop"));
  w("", Op::Ldr, Reg(R::X30), Mem(R::Sp));
  w("", Op::Add, Reg(R::Sp), Reg(R::Sp), Imm(16));
  w("", Op::Stur, Reg(R::X0), Mem(R::X29, -8));
  w("", Op::Ret);
  w.End();
}

// Records the calling procedure's frame as the root frame. Changes x9.
void AdoptRootFrame(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::AdoptRootFrame));
  GotLoad(w, R::X9, "__vorn_root_frame");
  w("", Op::Str, Reg(R::X29), Mem(R::X9));
  w("", Op::Ret);
  w.End();
}

// Sets the calling procedure's static-link slot to the root frame. Changes x9.
void RootStaticLink(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::RootStaticLink));
  GotLoad(w, R::X9, "__vorn_root_frame");
  w("", Op::Ldr, Reg(R::X9), Mem(R::X9));
  w("", Op::Stur, Reg(R::X9), Mem(R::X29, -8));
  w("", Op::Ret);
  w.End();
}

// With a hop count in w0, gives in x0 the frame reached by following that many static links from
// the calling procedure's frame, stopping early at a frame whose link is 0. Changes x0, x1, x2.
void FollowStaticLink(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::FollowStaticLink));
  w("", Op::Mov, Reg(R::X1), Reg(R::X29));
  w("", Op::B, w.To(".loop"));
  w(".loop", Op::Cbz, Reg(R::W0), w.To(".done"));
  w("", Op::Ldur, Reg(R::X2), Mem(R::X1, -8));
  w("", Op::Cbz, Reg(R::X2), w.To(".done"));
  w("", Op::Mov, Reg(R::X1), Reg(R::X2));
  w("", Op::Sub, Reg(R::W0), Reg(R::W0), Imm(1));
  w("", Op::B, w.To(".loop"));
  w(".done", Op::Mov, Reg(R::X0), Reg(R::X1));
  w("", Op::Ret);
  w.End();
}

// Goes on at the label when the byte in w4, less `low`, is above `high - low`: the byte does not
// continue the sequence, which ends where it stands (the code units counted so far in w5 stay).
void ContinuationCheck(RoutineWriter& w, const char* label, std::int32_t low, std::int32_t high,
                       const char* otherwise) {
  w(label, Op::Sub, Reg(R::W4), Reg(R::W4), Imm(low));
  w("", Op::Cmp, Reg(R::W4), Imm(high - low));
  w("", Op::BHi, w.To(otherwise));
}

// A lead byte whose second byte has a narrower range than 0x80-0xbf.
struct NarrowLead {
  std::int32_t lead;
  const char* label;
  std::int32_t low;
  std::int32_t high;
};

// Checks the second byte (in w4) of a multi-byte lead (in w3) against the range its lead admits,
// then goes on at `next`, which the caller places right after. The first instruction carries the
// label `first`.
void SecondByteCheck(RoutineWriter& w, const char* first, std::initializer_list<NarrowLead> narrow,
                     const char* next) {
  for (const NarrowLead& lead : narrow) {
    w(first, Op::Cmp, Reg(R::W3), Imm(lead.lead));
    first = "";
    w("", Op::BEq, w.To(lead.label));
  }
  ContinuationCheck(w, "", 0x80, 0xbf, ".units");
  w("", Op::B, w.To(next));
  std::size_t left = narrow.size();
  for (const NarrowLead& lead : narrow) {
    ContinuationCheck(w, lead.label, lead.low, lead.high, ".units");
    if (--left > 0) w("", Op::B, w.To(next));
  }
}

// UTF-8: x2 counts code points. Each round decodes one code point of the left string (a
// well-formed sequence is one code point, any other byte one) and compares its bytes with the
// right string's; the look-ahead of a decode stops at the first byte that does not continue the
// sequence, so nothing beyond the last code point is read but that one byte, and a zero byte is an
// ordinary character. Changes x0-x4; x5, which counts the code units, is saved on the stack.
void StringCompareUtf8(RoutineWriter& w) {
  w("", Op::Cbz, Reg(R::X2), w.To(".equal"));
  w("", Op::Sub, Reg(R::Sp), Reg(R::Sp), Imm(16));
  w("", Op::Str, Reg(R::X5), Mem(R::Sp));
  w(".loop", Op::Ldrb, Reg(R::W3), Byte(R::X0));
  w("", Op::Mov, Reg(R::W5), Imm(1));
  w("", Op::Cmp, Reg(R::W3), Imm(0xc2));
  w("", Op::BLo, w.To(".units"));
  w("", Op::Cmp, Reg(R::W3), Imm(0xf4));
  w("", Op::BHi, w.To(".units"));
  w("", Op::Ldrb, Reg(R::W4), Byte(R::X0, 1));
  w("", Op::Cmp, Reg(R::W3), Imm(0xe0));
  w("", Op::BHs, w.To(".lead3"));
  ContinuationCheck(w, "", 0x80, 0xbf, ".units");
  w("", Op::Mov, Reg(R::W5), Imm(2));
  w("", Op::B, w.To(".units"));
  w(".lead3", Op::Cmp, Reg(R::W3), Imm(0xf0));
  w("", Op::BHs, w.To(".lead4"));
  SecondByteCheck(w, "", {{0xe0, ".e0", 0xa0, 0xbf}, {0xed, ".ed", 0x80, 0x9f}}, ".third");
  w(".third", Op::Ldrb, Reg(R::W4), Byte(R::X0, 2));
  ContinuationCheck(w, "", 0x80, 0xbf, ".units");
  w("", Op::Mov, Reg(R::W5), Imm(3));
  w("", Op::B, w.To(".units"));
  SecondByteCheck(w, ".lead4", {{0xf0, ".f0", 0x90, 0xbf}, {0xf4, ".f4", 0x80, 0x8f}}, ".fourth");
  w(".fourth", Op::Ldrb, Reg(R::W4), Byte(R::X0, 2));
  ContinuationCheck(w, "", 0x80, 0xbf, ".units");
  w("", Op::Ldrb, Reg(R::W4), Byte(R::X0, 3));
  ContinuationCheck(w, "", 0x80, 0xbf, ".units");
  w("", Op::Mov, Reg(R::W5), Imm(4));
  // Compare the w5 bytes of this code point.
  w(".units", Op::Ldrb, Reg(R::W3), Byte(R::X0));
  w("", Op::Ldrb, Reg(R::W4), Byte(R::X1));
  w("", Op::Cmp, Reg(R::W3), Reg(R::W4));
  w("", Op::BNe, w.To(".differ"));
  w("", Op::Add, Reg(R::X0), Reg(R::X0), Imm(1));
  w("", Op::Add, Reg(R::X1), Reg(R::X1), Imm(1));
  w("", Op::Sub, Reg(R::W5), Reg(R::W5), Imm(1));
  w("", Op::Cbnz, Reg(R::W5), w.To(".units"));
  w("", Op::Sub, Reg(R::X2), Reg(R::X2), Imm(1));
  w("", Op::Cbnz, Reg(R::X2), w.To(".loop"));
  w("", Op::Ldr, Reg(R::X5), Mem(R::Sp));
  w("", Op::Add, Reg(R::Sp), Reg(R::Sp), Imm(16));
  w("", Op::B, w.To(".equal"));
  w(".differ", Op::Ldr, Reg(R::X5), Mem(R::Sp));
  w("", Op::Add, Reg(R::Sp), Reg(R::Sp), Imm(16));
  w("", Op::B, w.To(".not_equal"));
}

// UTF-32: x2 code units of 4 bytes, compared byte by byte. Changes x0-x4.
void StringCompareUtf32(RoutineWriter& w) {
  w("", Op::Lsl, Reg(R::X2), Reg(R::X2), Imm(2));
  w("", Op::Cbz, Reg(R::X2), w.To(".equal"));
  w(".loop", Op::Ldrb, Reg(R::W3), Byte(R::X0));
  w("", Op::Ldrb, Reg(R::W4), Byte(R::X1));
  w("", Op::Cmp, Reg(R::W3), Reg(R::W4));
  w("", Op::BNe, w.To(".not_equal"));
  w("", Op::Add, Reg(R::X0), Reg(R::X0), Imm(1));
  w("", Op::Add, Reg(R::X1), Reg(R::X1), Imm(1));
  w("", Op::Sub, Reg(R::X2), Reg(R::X2), Imm(1));
  w("", Op::Cbnz, Reg(R::X2), w.To(".loop"));
}

// Compares the strings at x0 and x1, x2 the common length in code points, and gives 1 in w0 when
// they are equal, 0 otherwise; with x2 = 0 the answer is 1 and no memory is read.
void StringCompare(AssemblyCodeUnit& unit, ostel::platform::StringEncoding encoding) {
  RoutineWriter w(unit, Name(RF::StringCompare));
  if (encoding == ostel::platform::StringEncoding::Utf8) {
    StringCompareUtf8(w);
  } else {
    StringCompareUtf32(w);
  }
  w(".equal", Op::Mov, Reg(R::W0), Imm(1));
  w("", Op::Ret);
  w(".not_equal", Op::Mov, Reg(R::W0), Imm(0));
  w("", Op::Ret);
  w.End();
}

// Hands the failure (w0 reason, x1 source reference, x2 source-context map or 0) to the runtime
// library, which does not return; should it return, the routine traps for good.
void RuntimeFailure(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::RuntimeFailure));
  w("", Op::Bl, Label("__vorn_runtime_failure_report"));
  w(".unexpected_return", Op::Brk, Imm(0));
  w("", Op::B, w.To(".unexpected_return"));
  w.End();
}

// A branch, not a call: the library function returns straight to the generated code.
void JumpRoutine(AssemblyCodeUnit& unit, const ostel::platform::RuntimeJump& jump) {
  RoutineWriter w(unit, Name(jump.Routine));
  w("", Op::B, Label(std::string(jump.Target)));
  w.End();
}

}  // namespace

void assemblyCodeUnit::AppendRuntime() {
  CreateStaticLink(*this);
  AdoptRootFrame(*this);
  RootStaticLink(*this);
  FollowStaticLink(*this);
  StringCompare(*this, TargetPlatform_.StringEncoding);
  RuntimeFailure(*this);
  for (const ostel::platform::RuntimeJump& jump : ostel::platform::RuntimeJumps) {
    if (!jump.CheckedHeap || checkedHeap_) JumpRoutine(*this, jump);
  }
}

}  // namespace holvet::emitter::aarch64
