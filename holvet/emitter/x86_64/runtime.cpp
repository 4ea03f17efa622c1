// The runtime unit's "rt." routines. Their register use is a fixed contract with the code the
// instruction selector plants and with the runtime library's "__vorn_" functions.
#include <string>

#include "holvet/emitter/elf/routine_writer.h"
#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/unit_impl.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::x86_64 {

namespace {

using RF = ostel::platform::RuntimeFunction;
using R = Register;
using Op = OperationCode;
using Labels = std::vector<std::string>;

std::string Name(RF id) { return std::string(ostel::platform::GetRuntimeLabel(id)); }

OperandPtr Reg(R r) { return NewRegisterOperand(r); }
OperandPtr Imm(std::int32_t v) { return NewImmediateOperand(elf::Value(v)); }
OperandPtr Label(const std::string& label) { return NewLabelOperand(label); }
OperandPtr Mem(R base, std::int32_t offset) { return NewMemoryOperand(base, OperandSize::Bits64, offset); }
OperandPtr Byte(R base, std::int32_t offset) { return NewMemoryOperand(base, OperandSize::Bits8, offset); }

using RoutineWriter = elf::RoutineWriter<AssemblyCodeUnit, Instruction, Op>;

// The load of a global-offset-table slot (the unit's own form of it).
void GotLoad(RoutineWriter& w, R reg, const std::string& symbol) {
  w.Made([&](AssemblyCodeUnit& unit, Labels labels) {
    return unit.appendGotAddressLoad(reg, symbol, std::move(labels), -1);
  });
}

void CreateStaticLink(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::CreateStaticLink));
  const std::string follow = Name(RF::FollowStaticLink) + ".loop";
  w("", Op::Mov, Reg(R::Edi), Reg(R::R10d));
  w("", Op::Mov, Reg(R::Rsi), Mem(R::Rbp, 0));
  w("", Op::Call, Label(follow));
  w("", Op::Mov, Mem(R::Rbp, -8), Reg(R::Rax));
  w("", Op::Ret);
  w.End();
}

void AdoptRootFrame(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::AdoptRootFrame));
  GotLoad(w, R::Rax, "__vorn_root_frame");
  w("", Op::Mov, NewMemoryOperand(R::Rax, OperandSize::Bits64), Reg(R::Rbp));
  w("", Op::Ret);
  w.End();
}

void RootStaticLink(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::RootStaticLink));
  GotLoad(w, R::Rax, "__vorn_root_frame");
  w("", Op::Mov, Reg(R::Rax), NewMemoryOperand(R::Rax, OperandSize::Bits64));
  w("", Op::Mov, Mem(R::Rbp, -8), Reg(R::Rax));
  w("", Op::Ret);
  w.End();
}

void FollowStaticLink(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::FollowStaticLink));
  w("", Op::Mov, Reg(R::Rsi), Reg(R::Rbp));
  w(".loop", Op::Cmp, Reg(R::Edi), Imm(0));
  w("", Op::Je, Label(w.Local(".done")));
  w("", Op::Mov, Reg(R::Rdx), Mem(R::Rsi, -8));
  w("", Op::Test, Reg(R::Rdx), Reg(R::Rdx));
  w("", Op::Je, Label(w.Local(".done")));
  w("", Op::Mov, Reg(R::Rsi), Reg(R::Rdx));
  w("", Op::Sub, Reg(R::Edi), Imm(1));
  w("", Op::Jmp, Label(w.Local(".loop")));
  w(".done", Op::Mov, Reg(R::Rax), Reg(R::Rsi));
  w("", Op::Ret);
  w.End();
}

// Checks that the byte in r9d lies in [low, high]; a byte outside ends the sequence where it
// stands (the code units counted so far in ecx stay).
void ContinuationCheck(RoutineWriter& w, const char* label, std::int32_t low, std::int32_t high) {
  w(label, Op::Sub, Reg(R::R9d), Imm(low));
  w("", Op::Cmp, Reg(R::R9d), Imm(high - low));
  w("", Op::Ja, Label(w.Local(".units")));
}

// A lead byte whose second byte has a narrower range than 0x80-0xbf.
struct NarrowLead {
  std::int32_t lead;
  const char* label;
  std::int32_t low;
  std::int32_t high;
};

// Checks the second byte (in r9d) of a multi-byte lead (in r8d) against the range its lead
// admits, then goes on at the label next, which the caller places right after. The first
// instruction carries the label first.
void SecondByteCheck(RoutineWriter& w, const char* first, std::initializer_list<NarrowLead> narrow,
                     const char* next) {
  for (const NarrowLead& lead : narrow) {
    w(first, Op::Cmp, Reg(R::R8d), Imm(lead.lead));
    first = "";
    w("", Op::Je, Label(w.Local(lead.label)));
  }
  ContinuationCheck(w, "", 0x80, 0xbf);
  w("", Op::Jmp, Label(w.Local(next)));
  std::size_t left = narrow.size();
  for (const NarrowLead& lead : narrow) {
    ContinuationCheck(w, lead.label, lead.low, lead.high);
    if (--left > 0) w("", Op::Jmp, Label(w.Local(next)));
  }
}

// UTF-8: rdx counts code points. Each round decodes one code point of the left string (a
// well-formed sequence is one code point, any other byte one) and compares its bytes with the
// right string's; the look-ahead of a decode stops at the first byte that does not continue the
// sequence, so nothing beyond the last code point is read but that one byte. r8 and r9 are saved.
void StringCompareUtf8(RoutineWriter& w) {
  w("", Op::Test, Reg(R::Rdx), Reg(R::Rdx));
  w("", Op::Je, Label(w.Local(".equal")));
  w("", Op::Push, Reg(R::R8));
  w("", Op::Push, Reg(R::R9));
  w(".loop", Op::Movzx, Reg(R::R8d), Byte(R::Rdi, 0));
  w("", Op::Mov, Reg(R::Ecx), Imm(1));
  w("", Op::Cmp, Reg(R::R8d), Imm(0xc2));
  w("", Op::Jb, Label(w.Local(".units")));
  w("", Op::Cmp, Reg(R::R8d), Imm(0xf4));
  w("", Op::Ja, Label(w.Local(".units")));
  w("", Op::Movzx, Reg(R::R9d), Byte(R::Rdi, 1));
  w("", Op::Cmp, Reg(R::R8d), Imm(0xe0));
  w("", Op::Jae, Label(w.Local(".lead3")));
  ContinuationCheck(w, "", 0x80, 0xbf);
  w("", Op::Mov, Reg(R::Ecx), Imm(2));
  w("", Op::Jmp, Label(w.Local(".units")));
  w(".lead3", Op::Cmp, Reg(R::R8d), Imm(0xf0));
  w("", Op::Jae, Label(w.Local(".lead4")));
  SecondByteCheck(w, "", {{0xe0, ".e0", 0xa0, 0xbf}, {0xed, ".ed", 0x80, 0x9f}}, ".third");
  w(".third", Op::Movzx, Reg(R::R9d), Byte(R::Rdi, 2));
  ContinuationCheck(w, "", 0x80, 0xbf);
  w("", Op::Mov, Reg(R::Ecx), Imm(3));
  w("", Op::Jmp, Label(w.Local(".units")));
  SecondByteCheck(w, ".lead4", {{0xf0, ".f0", 0x90, 0xbf}, {0xf4, ".f4", 0x80, 0x8f}}, ".fourth");
  w(".fourth", Op::Movzx, Reg(R::R9d), Byte(R::Rdi, 2));
  ContinuationCheck(w, "", 0x80, 0xbf);
  w("", Op::Movzx, Reg(R::R9d), Byte(R::Rdi, 3));
  ContinuationCheck(w, "", 0x80, 0xbf);
  w("", Op::Mov, Reg(R::Ecx), Imm(4));
  // Compare the ecx bytes of this code point.
  w(".units", Op::Movzx, Reg(R::Eax), Byte(R::Rdi, 0));
  w("", Op::Movzx, Reg(R::R9d), Byte(R::Rsi, 0));
  w("", Op::Cmp, Reg(R::Eax), Reg(R::R9d));
  w("", Op::Jne, Label(w.Local(".differ")));
  w("", Op::Add, Reg(R::Rdi), Imm(1));
  w("", Op::Add, Reg(R::Rsi), Imm(1));
  w("", Op::Sub, Reg(R::Ecx), Imm(1));
  w("", Op::Jne, Label(w.Local(".units")));
  w("", Op::Sub, Reg(R::Rdx), Imm(1));
  w("", Op::Jne, Label(w.Local(".loop")));
  w("", Op::Pop, Reg(R::R9));
  w("", Op::Pop, Reg(R::R8));
  w("", Op::Jmp, Label(w.Local(".equal")));
  w(".differ", Op::Pop, Reg(R::R9));
  w("", Op::Pop, Reg(R::R8));
  w("", Op::Jmp, Label(w.Local(".not_equal")));
}

// UTF-32: a block comparison of count times 4 bytes.
void StringCompareUtf32(RoutineWriter& w) {
  w("", Op::Shl, Reg(R::Rdx), Imm(2));
  w("", Op::Test, Reg(R::Rdx), Reg(R::Rdx));
  w("", Op::Je, Label(w.Local(".equal")));
  w("", Op::Mov, Reg(R::Rcx), Reg(R::Rdx));
  w("", Op::Cld);
  w.Made([](AssemblyCodeUnit& unit, Labels labels) {
    return unit.AppendPrefixedInstruction(Op::Repe, Op::Cmpsb, std::move(labels), -1, {});
  });
  w("", Op::Jne, Label(w.Local(".not_equal")));
}

void StringCompare(AssemblyCodeUnit& unit, ostel::platform::StringEncoding encoding) {
  RoutineWriter w(unit, Name(RF::StringCompare));
  if (encoding == ostel::platform::StringEncoding::Utf8) {
    StringCompareUtf8(w);
  } else {
    StringCompareUtf32(w);
  }
  w(".equal", Op::Mov, Reg(R::Eax), Imm(1));
  w("", Op::Ret);
  w(".not_equal", Op::Xor, Reg(R::Eax), Reg(R::Eax));
  w("", Op::Ret);
  w.End();
}

void RuntimeFailure(AssemblyCodeUnit& unit) {
  RoutineWriter w(unit, Name(RF::RuntimeFailure));
  w("", Op::Push, Reg(R::Rax));
  w("", Op::Call, Label("__vorn_runtime_failure_report"));
  w("", Op::Pop, Reg(R::Rax));
  w(".unexpected_return", Op::Ud2);
  w("", Op::Jmp, Label(w.Local(".unexpected_return")));
  w.End();
}

void JumpRoutine(AssemblyCodeUnit& unit, const ostel::platform::RuntimeJump& jump) {
  RoutineWriter w(unit, Name(jump.Routine));
  w("", Op::Jmp, Label(std::string(jump.Target)));
  w.End();
}

}  // namespace

void assemblyCodeUnit::AppendRuntime() {
  if (HasDebugInformation()) RaiseModelFailure(kDebugRuntimeNotSupported, Optimization_);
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

}  // namespace holvet::emitter::x86_64
