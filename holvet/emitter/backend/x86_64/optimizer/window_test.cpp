// The window differential harness: windows of instructions, made at random from the patterns'
// shapes and mixed with noise, are each wrapped into a function twice, as they stand and after the
// optimizer ran over them, and both are called from a C driver with seeded random states. A
// window's function loads its registers and frame slots from the state, runs the window, then
// copies a set of observed registers and every slot back; the facts call exactly the observed
// registers live at the window's exit. Both copies must leave the same values.
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>

#include "holvet/emitter/backend/x86_64/optimizer/test_util.h"
#include "holvet/emitter/backend/x86_64/testing/harness.h"

#ifndef PEEPHOLE_WINDOW_ROUNDS
#define PEEPHOLE_WINDOW_ROUNDS 4
#endif

namespace holvet::emitter::backend::x86_64::optimizer {
namespace {

namespace harness = holvet::emitter::backend::x86_64::testing;
using R = Register;

// The registers a window computes with; r14 and r15 point into the state's heap words.
constexpr R kRegisters[] = {R::Rax, R::Rbx, R::Rcx, R::Rdx, R::Rsi, R::Rdi,
                            R::R8,  R::R9,  R::R10, R::R11, R::R12, R::R13};
constexpr int kRegisterCount = 12;
constexpr int kXmmCount = 8;
constexpr int kSlots = 8;
constexpr int kHeapWords = 10;
// The state record: registers, xmm registers, frame slots, heap words.
constexpr int kRegistersAt = 0;
constexpr int kXmmAt = kRegistersAt + 8 * kRegisterCount;
constexpr int kSlotsAt = kXmmAt + 8 * kXmmCount;
constexpr int kHeapAt = kSlotsAt + 8 * kSlots;
// The frame: callee-saved saves, the two pointers, the slots, then room for the observed values.
constexpr int kFrame = 320;
constexpr int kSlotBase = -72;  // slot k at rbp-72-8k
constexpr int kOutBase = -136;  // observed value i at rbp-136-8i

int SlotDisplacement(int k) { return kSlotBase - 8 * k; }

std::string Text(R r) { return std::string(model::Name(r)); }
std::string View(R r, int bytes) { return Text(*model::WithSize(r, static_cast<OperandSize>(8 * bytes))); }
std::string Width(int bytes) {
  switch (bytes) {
    case 1: return "byte";
    case 2: return "word";
    case 4: return "dword";
    default: return "qword";
  }
}
std::string XmmName(int k) { return "xmm" + std::to_string(k); }

// One line of a window; "@L" and "@G" in it are a label and a guard stub made per copy.
struct Line {
  std::string text;
  bool startsBlock = false;
  // Registers written on every path after the block this line ends before they are read: the
  // facts call them dead at its exit.
  std::vector<R> deadAtExit = {};
};

struct Window {
  std::vector<Line> lines;
  // Guard stubs after the function: their number and whether they classify a float of an xmm.
  std::vector<std::pair<int, int>> stubs;
  std::vector<int> observedRegisters;  // indexes into kRegisters
  std::vector<int> observedXmm;
  // As in compiled code, xmm0-xmm3 hold float64 values and xmm4-xmm7 float32 ones: only the
  // value's bits are observed (a scalar load clears the lanes above its value and a move between
  // registers keeps them, which no scalar code reads).
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  Window Make() {
    window_ = Window();
    rsp_ = 0;
    pendingLabel_ = -1;
    startNext_ = false;
    const int shapes = 3 + Pick(5);
    for (int s = 0; s < shapes; ++s) {
      Shape();
      if (Chance(50)) Noise();
    }
    // A label waiting for its instruction, and the end of the window, on a nop.
    while (rsp_ != 0) Emit("add rsp, 8"), rsp_ -= 8;
    pendingDistance_ = 1;
    Emit("nop");
    for (int i = 0; i < kRegisterCount; ++i) {
      if (Chance(60)) window_.observedRegisters.push_back(i);
    }
    for (int i = 0; i < kXmmCount; ++i) {
      if (Chance(60)) window_.observedXmm.push_back(i);
    }
    return window_;
  }

 private:
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  R Reg() { return kRegisters[Pick(kRegisterCount)]; }
  // n different registers.
  std::vector<R> Regs(int n) {
    std::vector<R> picked;
    while (static_cast<int>(picked.size()) < n) {
      const R r = Reg();
      if (std::find(picked.begin(), picked.end(), r) == picked.end()) picked.push_back(r);
    }
    return picked;
  }
  int Bytes() { return 1 << Pick(4); }
  std::string AnyXmm(bool single) { return XmmName((single ? kXmmCount / 2 : 0) + Pick(kXmmCount / 2)); }

  void Emit(std::string text) {
    Line line{std::move(text), startNext_};
    startNext_ = false;
    if (pendingLabel_ >= 0 && !inGroup_ && rsp_ == 0 && --pendingDistance_ <= 0) {
      line.text = "@L" + std::to_string(pendingLabel_) + ": " + line.text;
      line.startsBlock = true;
      pendingLabel_ = -1;
    }
    const bool jumps = line.text.find(" @L") != std::string::npos || line.text.find(" @G") != std::string::npos ||
                       line.text.starts_with("jmp") || line.text.find(": jmp") != std::string::npos;
    window_.lines.push_back(std::move(line));
    if (jumps) startNext_ = true;
  }

  // A frame slot of the width, through rbp or, while rsp stands where the prologue left it, rsp.
  std::string Slot(int bytes, int k = -1) {
    if (k < 0) k = Pick(kSlots);
    const int displacement = SlotDisplacement(k) + bytes * Pick(8 / bytes);
    if (rsp_ == 0 && Chance(25)) return Width(bytes) + " [rsp+" + std::to_string(kFrame + displacement) + "]";
    return Width(bytes) + " [rbp" + std::to_string(displacement) + "]";
  }
  // A heap word of the width, through r15 or r14 (which is r15 + 8).
  std::string Heap(int bytes) {
    const int word = Pick(kHeapWords - 1);
    const int at = 8 * word + bytes * Pick(8 / bytes);
    if (Chance(50) && at >= 8) return Width(bytes) + " [r14+" + std::to_string(at - 8) + "]";
    return Width(bytes) + " [r15+" + std::to_string(at) + "]";
  }
  std::string Location(int bytes) { return Chance(75) ? Slot(bytes) : Heap(bytes); }
  // A location of the width through the same base, half a width (or a byte) off the given one.
  std::string Overlapping(const std::string& m, int bytes) {
    const auto sign = m.find_first_of("+-", m.find('['));
    const int displacement = std::stoi(m.substr(sign, m.find(']') - sign));
    const int shift = bytes == 1 ? 1 : bytes / 2;
    return Width(bytes) + " " + m.substr(m.find('['), sign - m.find('[')) +
           (displacement + shift >= 0 ? "+" : "") + std::to_string(displacement + shift) + "]";
  }
  std::string Immediate(int bytes) {
    static const std::int64_t values[] = {0, 1, -1, 5, 127, -128, 255, 0x7fff, -32768, 0x7fffffff, -2147483647 - 1};
    std::int64_t v = values[Pick(11)];
    if (bytes == 1) v = static_cast<std::int8_t>(v);
    if (bytes == 2) v = static_cast<std::int16_t>(v);
    if (bytes == 4 || bytes == 8) v = static_cast<std::int32_t>(v);
    return std::to_string(v);
  }
  void Gap(int most) {
    for (int n = Pick(most + 1); n > 0; --n) Noise();
  }
  // A load of the location into a register, plain or extending.
  void Load(const std::string& m, int bytes) {
    const R d = Reg();
    const int kind = Pick(3);
    if (kind == 0 || bytes == 8) {
      Emit("mov " + View(d, bytes) + ", " + m);
    } else if (bytes == 4) {
      Emit(std::string(kind == 1 ? "movsxd " : "mov ") + View(d, kind == 1 ? 8 : 4) + ", " + m);
    } else {
      Emit(std::string(kind == 1 ? "movsx " : "movzx ") + View(d, Chance(50) ? 4 : 8) + ", " + m);
    }
  }

  void Shape() {
    const int bytes = Bytes();
    switch (Pick(26)) {
      case 0: {  // store, then loads of the location (or of an overlapping one)
        const std::string m = Location(bytes);
        Emit("mov " + m + ", " + (Chance(30) ? Immediate(bytes) : View(Reg(), bytes)));
        Gap(2);
        Load(Chance(80) ? m : Location(bytes), bytes);
        if (Chance(40)) Load(m, bytes);
        break;
      }
      case 1: {  // floating stores and loads, across the register files
        const bool wide = Chance(50);
        const std::string m = Slot(wide ? 8 : 4);
        const std::string op = wide ? "movsd " : "movss ";
        if (Chance(50)) {
          Emit(op + m + ", " + AnyXmm(!wide));
        } else {
          Emit("mov " + m + ", " + View(Reg(), wide ? 8 : 4));
        }
        Gap(2);
        if (Chance(50)) {
          Emit(op + AnyXmm(!wide) + ", " + m);
        } else {
          Emit("mov " + View(Reg(), wide ? 8 : 4) + ", " + m);
        }
        break;
      }
      case 2: {  // a location loaded twice
        const std::string m = Location(bytes);
        Load(m, bytes);
        Gap(2);
        Load(m, bytes);
        break;
      }
      case 3: {  // a load whose address reads its destination: after it, the address is another
        R d = Reg();
        R t = Reg();
        R x = Reg();
        while (t == d) t = Reg();
        while (x == d || x == t) x = Reg();
        Emit("lea " + Text(d) + ", [r15+16]");
        inGroup_ = true;
        Emit("lea " + Text(t) + ", [r15+32]");
        Emit("mov qword [r15+24], " + Text(t));
        Emit("mov " + Text(d) + ", qword [" + Text(d) + "+8]");
        Emit("nop");
        if (Chance(50)) {
          Emit("mov " + Text(x) + ", qword [" + Text(d) + "+8]");
        } else {
          Emit("mov qword [" + Text(d) + "+8], " + Text(d));
          Emit("sub qword [" + Text(d) + "+8], r15");
        }
        // No address of the state is left to observe.
        Emit("sub " + Text(d) + ", r15");
        Emit("sub " + Text(t) + ", r15");
        Emit("mov qword [r15+24], 0");
        inGroup_ = false;
        break;
      }
      case 4: {  // a value loaded and stored back
        const std::string m = Location(bytes);
        const R r = Reg();
        Emit("mov " + View(r, bytes) + ", " + m);
        Gap(2);
        Emit("mov " + m + ", " + View(r, bytes));
        break;
      }
      case 5: {  // a copy through a register, then loads of the copy
        const R r = Reg();
        const std::string src = Location(bytes);
        // Sometimes into a slot that overlaps the source.
        const std::string dst = Chance(25) ? Overlapping(src, bytes) : Slot(bytes);
        Emit("mov " + View(r, bytes) + ", " + src);
        Emit("mov " + dst + ", " + View(r, bytes));
        Gap(4);
        Load(dst, bytes);
        if (Chance(30)) Load(dst, bytes);
        break;
      }
      case 6: {  // a floating copy
        const std::string op = Chance(50) ? "movsd " : "movss ";
        const int w = op == "movsd " ? 8 : 4;
        const std::string x = AnyXmm(w == 4);
        const std::string src = Location(w);
        const std::string dst = Slot(w);
        Emit(op + x + ", " + src);
        Emit(op + dst + ", " + x);
        Gap(3);
        Emit(op + AnyXmm(w == 4) + ", " + dst);
        break;
      }
      case 7: {  // self-moves and back copies
        const R a = Reg();
        const R b = Reg();
        if (Chance(50)) {
          Emit("mov " + View(a, bytes) + ", " + View(a, bytes));
        } else if (Chance(50)) {
          const bool single = Chance(50);
          const std::string x = AnyXmm(single);
          Emit((single ? "movss " : "movsd ") + x + ", " + x);
        } else if (Chance(70)) {
          Emit("mov " + View(a, bytes) + ", " + View(b, bytes));
          Emit("mov " + View(b, bytes) + ", " + View(a, bytes));
        } else {
          const bool single = Chance(50);
          const std::string op = single ? "movss " : "movsd ";
          const std::string x = AnyXmm(single);
          const std::string y = AnyXmm(single);
          Emit(op + x + ", " + y);
          Emit(op + y + ", " + x);
        }
        break;
      }
      case 8: {  // a store overwritten
        const std::string m = Location(bytes);
        Emit("mov " + m + ", " + View(Reg(), bytes));
        if (Chance(40)) Load(Chance(50) ? m : Overlapping(m, bytes), bytes);
        Gap(2);
        Emit("mov " + (Chance(80) ? m : Location(bytes)) + ", " + (Chance(50) ? Immediate(bytes) : View(Reg(), bytes)));
        break;
      }
      case 9: {  // flag producers, the flags read by a set
        Emit("cmp " + View(Reg(), 8) + ", " + View(Reg(), 8));
        Emit(Chance(50) ? "test " + View(Reg(), 4) + ", " + View(Reg(), 4) : "cmp " + View(Reg(), 8) + ", 3");
        Emit(std::string(Chance(50) ? "sete " : "setl ") + View(Reg(), 1));
        break;
      }
      case 10: {  // stack adjustments
        if (Chance(50)) {
          Emit("sub rsp, 16");
          rsp_ += 16;
          if (Chance(50)) Emit("add rsp, 16"), rsp_ -= 16;
        } else {
          Emit("sub rsp, 8");
          Emit("sub rsp, 8");
          rsp_ += 16;
        }
        Gap(1);
        while (rsp_ > 0 && Chance(70)) Emit("add rsp, 8"), rsp_ -= 8;
        break;
      }
      case 11: {  // pushes popped at once
        Emit("push " + Text(Reg()));
        inGroup_ = true;
        Emit("pop " + Text(Reg()));
        inGroup_ = false;
        break;
      }
      case 12: {  // a boolean branched on, with or without its setcc
        // A jump needs rsp where the lines expect it, and no label may wait.
        if (rsp_ != 0 || pendingLabel_ >= 0 || inGroup_) break;
        const std::vector<R> r = Regs(4);
        static const char* const sets[] = {"sete ", "setne ", "setl ", "setle ", "setg ",
                                           "setge ", "setb ",  "setbe ", "seta ",  "setae "};
        Emit("cmp " + Text(r[0]) + ", " + Text(r[1]));
        const bool set = Chance(70);
        if (set) Emit(sets[Pick(10)] + View(r[2], 1));
        const R e = Chance(80) ? r[3] : r[2];
        Emit("movzx " + View(e, Chance(50) ? 4 : 8) + ", " + View(r[2], 1));
        const std::string t = View(e, Chance(70) ? 1 : 4);
        Emit("test " + t + ", " + t);
        const int label = labels_++;
        // Both ways on write the widened register, and sometimes the byte, before reading them.
        const bool byteDead = Chance(50);
        Emit(std::string(Chance(10) ? "jl" : Chance(50) ? "je" : "jne") + " @L" + std::to_string(label));
        window_.lines.back().deadAtExit = {e};
        if (byteDead) window_.lines.back().deadAtExit.push_back(r[2]);
        Emit("mov " + View(e, 4) + ", 1");
        pendingLabel_ = label;
        pendingDistance_ = 1;
        Emit("mov " + View(e, 4) + ", 2");
        if (byteDead) Emit("mov " + View(r[2], 4) + ", 3");
        break;
      }
      case 13: {  // a constant consumed by add, sub or cmp
        const std::vector<R> r = Regs(2);
        const int w = Chance(50) ? 4 : 8;
        Emit("mov " + View(r[0], w) + ", " + Immediate(4));
        if (Chance(40)) Noise();
        static const char* const ops[] = {"add ", "sub ", "cmp "};
        Emit(ops[Pick(3)] + View(r[1], w) + ", " + View(r[0], w));
        break;
      }
      case 14: {  // a division by a power of two, unsigned or signed
        R d = Reg();
        while (d == R::Rax || d == R::Rdx) d = Reg();
        Emit("mov " + Text(d) + ", " + std::to_string(2 << Pick(6)));
        // No jump may skip the divisor or the high half.
        inGroup_ = true;
        if (Chance(50)) {
          // rdx below the divisor keeps the quotient in range.
          Emit(Chance(80) ? "xor edx, edx" : "mov edx, 1");
          Emit("div " + Text(d));
        } else {
          Emit("cqo");
          Emit("idiv " + Text(d));
        }
        inGroup_ = false;
        if (Chance(30)) Emit("mov " + Text(Reg()) + ", rdx");
        break;
      }
      case 15: {  // a result recomputed after it was saved
        const std::vector<R> r = Regs(4);
        const R a = r[0], b = r[1], c = r[2], f = r[3];
        static const char* const ops[] = {"add ", "sub ", "imul ", "and ", "or ", "xor "};
        const std::string op = ops[Pick(6)];
        Emit("mov " + Text(b) + ", " + Text(c));
        Emit(op + Text(b) + ", " + Text(a));
        Emit("mov " + Text(f) + ", " + Text(b));
        Emit("mov " + Text(b) + ", " + Text(c));
        Emit(op + Text(b) + ", " + Text(a));
        break;
      }
      case 16: {  // address arithmetic that a lea can do
        const std::vector<R> r = Regs(3);
        switch (Pick(4)) {
          case 0:
            Emit("mov " + Text(r[0]) + ", " + Text(r[1]));
            Emit(std::string(Chance(50) ? "add " : "sub ") + Text(r[0]) + ", " +
                 (Chance(60) ? std::to_string(8 * Pick(5)) : Text(Chance(50) ? r[2] : r[0])));
            break;
          case 1:
            Emit("lea " + Text(r[0]) + ", [" + Text(r[1]) + "+8]");
            Emit("add " + Text(r[0]) + ", " + std::to_string(Pick(20)));
            break;
          case 2:
            Emit("mov " + Text(r[2]) + ", " + std::to_string(Pick(10)));
            Emit("lea " + View(r[0], Chance(80) ? 8 : 4) + ", [" + Text(r[1]) + "+" + Text(r[2]) + "*8+4]");
            break;
          default:
            Emit("lea " + Text(r[0]) + ", [" + Text(r[1]) + "+" + Text(r[2]) + "*2+8]");
            Emit("lea " + Text(Chance(80) ? r[2] : r[1]) + ", [" + Text(r[1]) + "+" + Text(r[2]) + "*2+8]");
            break;
        }
        break;
      }
      case 17: {  // a temporary copied from another register and read once
        const std::vector<R> r = Regs(3);
        const R t = r[0], src = r[1], d = r[2];
        switch (Pick(4)) {
          case 0:
            Emit("mov " + Text(t) + ", " + Text(src));
            if (Chance(40)) Noise();
            Emit(std::string(Chance(50) ? "add " : "cmp ") + Text(Chance(80) ? d : src) + ", " + Text(t));
            break;
          case 1:
            Emit("mov " + Text(t) + ", " + Text(src));
            Emit("cmp " + Text(t) + ", " + Text(d));
            break;
          case 2:  // through an address: the copy is of r15
            Emit("mov " + Text(t) + ", r15");
            inGroup_ = true;
            Emit("mov " + Text(d) + ", qword [" + Text(t) + "+" + std::to_string(8 * Pick(kHeapWords)) + "]");
            Emit("mov " + View(t, 4) + ", 5");
            inGroup_ = false;
            break;
          default: {
            const bool single = Chance(50);
            const std::string x = AnyXmm(single), y = AnyXmm(single), z = AnyXmm(single);
            Emit(std::string(single ? "movss " : "movsd ") + x + ", " + y);
            Emit(std::string(single ? "addss " : Chance(80) ? "addsd " : "mulsd ") + z + ", " + x);
            break;
          }
        }
        break;
      }
      case 19: {  // a constant or an SSE value passed through a slot to another place
        if (Chance(60)) {
          const std::string m = Slot(bytes);
          const R r = Reg();
          Emit("mov " + m + ", " + Immediate(bytes));
          Emit("mov " + View(r, bytes) + ", " + m);
          Emit("mov " + Location(bytes) + ", " + View(r, bytes));
        } else {
          const bool single = Chance(50);
          const std::string op = single ? "movss " : "movsd ";
          const std::string m = Slot(single ? 4 : 8);
          const std::string y = AnyXmm(single);
          Emit(op + m + ", " + AnyXmm(single));
          Emit(op + y + ", " + m);
          Emit(op + Slot(single ? 4 : 8) + ", " + y);
        }
        break;
      }
      case 20: {  // values through slots around a call
        const std::string m = Slot(8);
        switch (Pick(4)) {
          case 0: {
            static const R arguments[] = {R::Rdi, R::Rsi, R::Rdx, R::Rcx, R::R8, R::R9};
            Emit("mov " + m + ", " + (Chance(50) ? Text(Reg()) : Immediate(8)));
            if (Chance(40)) Noise();
            Emit("mov " + Text(arguments[Pick(6)]) + ", " + m);
            Emit("call harness_clobber");
            break;
          }
          case 1: {
            const R saved = Chance(80) ? R::Rbx : R::R12;
            Emit("mov " + m + ", " + Text(saved));
            Emit("call harness_clobber");
            Emit("mov " + Text(saved) + ", " + m);
            break;
          }
          case 2: {
            Emit("mov " + m + ", " + Text(Reg()));
            Emit("call harness_clobber");
            const int w = Chance(80) ? 8 : 4;
            Emit("mov " + (w == 8 ? m : Slot(4)) + ", " + (Chance(50) ? Immediate(w) : View(Reg(), w)));
            break;
          }
          default:
            Emit("call harness_clobber");
            Emit("mov " + m + ", rax");
            Load(m, 8);
            break;
        }
        break;
      }
      case 21: {  // an operation whose operands travel through their homes
        const int w = Chance(50) ? 4 : 8;
        const std::vector<R> r = Regs(3);
        // Sometimes both into one register, or the operation reads another.
        const R g = r[0], h = Chance(90) ? r[1] : r[0];
        static const char* const ops[] = {"add ", "sub ", "imul ", "and ", "or ", "xor "};
        const std::string a = Slot(w), b = Chance(80) ? Slot(w) : Heap(w);
        if (Chance(40)) Emit("mov " + b + ", " + Immediate(w));
        Emit("mov " + View(g, w) + ", " + a);
        Emit("mov " + View(h, w) + ", " + b);
        Emit(ops[Pick(6)] + View(g, w) + ", " + View(Chance(90) ? h : r[2], w));
        Emit("mov " + (Chance(85) ? a : Slot(w)) + ", " + View(g, w));
        if (Chance(25)) Load(b, w);
        break;
      }
      case 22: {  // a floating literal through a general register and a slot
        const bool single = Chance(50);
        const int w = single ? 4 : 8;
        const std::string op = single ? "movss " : "movsd ";
        const R a = Reg();
        const std::string t = Slot(w);
        Emit("mov " + View(a, w) + ", " + (single ? "1078530011" : "4614253070214989087"));
        Emit("mov " + t + ", " + View(a, w));
        if (Chance(30)) {
          const std::string x = AnyXmm(single);
          Emit(op + x + ", " + t);
          Emit(op + t + ", " + x);
        }
        const std::string g = AnyXmm(single);
        Emit(op + g + ", " + t);
        static const char* const ops[] = {"add", "sub", "mul", "div"};
        Emit(std::string(ops[Pick(4)]) + (single ? "ss " : "sd ") + AnyXmm(single) + ", " + (Chance(90) ? g : AnyXmm(single)));
        if (Chance(25)) Load(t, w);
        break;
      }
      case 23: {  // boolean operations on byte temporaries, and compares of loaded values
        const std::vector<R> r = Regs(3);
        static const char* const ops[] = {"and ", "or ", "xor "};
        const std::string op = ops[Pick(3)];
        static const char* const sets[] = {"sete ", "setne ", "setl ", "setg ", "setb ", "seta ", "setae "};
        const std::string t1 = Slot(1), t2 = Slot(1);
        const int w = 1 << (1 + Pick(3));
        switch (Pick(6)) {
          case 0:
            Emit("mov " + t1 + ", " + Immediate(1));
            if (Chance(80)) {
              Emit("mov " + View(r[0], 4) + ", " + Immediate(4));
            } else {
              Emit("mov " + View(r[0], 1) + ", " + Immediate(1));
            }
            Emit(op + View(r[0], 1) + ", " + t1);
            Emit("mov " + Location(w) + ", " + View(r[0], w));
            break;
          case 1:
            Emit("mov " + t1 + ", " + Immediate(1));
            Emit("movzx " + View(r[0], 4) + ", " + t1);
            Emit("movzx " + View(r[1], 4) + ", " + t1);
            Emit(op + View(r[0], 4) + ", " + View(r[1], 4));
            {
              const int sw = Chance(50) ? 4 : 8;
              Emit("mov " + Location(sw) + ", " + View(r[0], sw));
            }
            break;
          case 2:
            Emit("mov " + t1 + ", " + Immediate(1));
            Emit("mov " + t2 + ", " + Immediate(1));
            Emit("movzx " + View(r[0], 4) + ", " + t1);
            Emit("movzx " + View(r[1], 4) + ", " + t2);
            Emit(op + View(r[0], 4) + ", " + View(r[1], 4));
            Emit("mov " + Location(4) + ", " + View(r[0], 4));
            break;
          case 3:
            Emit("movzx " + View(r[0], 4) + ", " + (Chance(70) ? t1 : Slot(2)));
            Emit("movzx " + View(r[1], 4) + ", " + (Chance(70) ? t2 : Slot(2)));
            Emit(op + View(r[0], 4) + ", " + View(r[1], 4));
            if (Chance(60)) Emit(sets[Pick(7)] + View(r[2], 1));
            break;
          case 4: {
            // Two loads of one kind, sometimes of two.
            const int bytes = 1 << Pick(4);
            const auto load = [&](R d, int kind) {
              const std::string m = Location(bytes);
              if (bytes == 8 || kind == 0) {
                Emit("mov " + View(d, bytes) + ", " + m);
              } else if (bytes == 4) {
                Emit((kind == 1 ? "movsxd " : "mov ") + View(d, kind == 1 ? 8 : 4) + ", " + m);
              } else {
                Emit((kind == 1 ? "movsx " : "movzx ") + View(d, 4) + ", " + m);
              }
            };
            const int kind = Pick(3);
            load(r[0], kind);
            load(r[1], Chance(80) ? kind : Pick(3));
            const int cw = bytes == 8 || (bytes == 4 && kind == 1) ? 8 : 4;
            Emit("cmp " + View(r[0], cw) + ", " + View(r[1], cw));
            Emit(sets[Pick(7)] + View(r[2], 1));
            break;
          }
          default: {
            const int bytes = Chance(50) ? 4 : 8;
            Emit("mov " + View(r[0], bytes) + ", " + Location(bytes));
            const R other = Chance(90) ? r[1] : r[0];
            if (Chance(50)) {
              Emit("cmp " + View(r[0], bytes) + ", " + View(other, bytes));
            } else {
              Emit("cmp " + View(other, bytes) + ", " + View(r[0], bytes));
            }
            Emit(sets[Pick(7)] + View(r[2], 1));
            break;
          }
        }
        break;
      }
      case 24: {  // a value produced, read, perhaps checked by a guard, and copied
        const std::vector<R> r = Regs(3);
        const R source = r[0], destination = r[1];
        const int w = Chance(50) ? 4 : 8;
        if (Chance(50)) {
          Emit("mov " + View(source, w) + ", " + Location(w));
        } else {
          Emit("lea " + Text(source) + ", [" + Text(r[2]) + "+" + std::to_string(Pick(64)) + "]");
        }
        if (Chance(50)) Emit(std::string(Chance(50) ? "add " : "cmp ") + View(r[2], 8) + ", " + View(source, 8));
        if (Chance(30) && !inGroup_) {
          const int stub = static_cast<int>(window_.stubs.size());
          window_.stubs.emplace_back(stub, -1);
          Emit("cmp rsp, 1");
          inGroup_ = true;
          Emit("jb @G" + std::to_string(stub));
          inGroup_ = false;
        }
        Emit("mov " + View(destination, w) + ", " + View(Chance(90) ? source : r[2], w));
        if (Chance(50)) Emit("mov " + View(source, 4) + ", 5");
        break;
      }
      case 25: {  // a block head copying what both ways into it produced
        if (rsp_ != 0 || pendingLabel_ >= 0 || inGroup_) break;
        const std::vector<R> r = Regs(4);
        const R source = r[0], destination = r[1];
        const int label = labels_++;
        Emit("cmp " + Text(r[2]) + ", " + Text(r[3]));
        Emit("mov " + Text(source) + ", " + (Chance(50) ? Text(r[2]) : Location(8)));
        Emit("jne @L" + std::to_string(label));
        // Sometimes the destination is still read on the way that falls through.
        Emit(Chance(70) ? "mov " + View(destination, 4) + ", 7" : "add " + Text(r[3]) + ", " + Text(destination));
        Emit(Chance(85) ? "mov " + Text(source) + ", " + Text(r[3]) : "add " + Text(source) + ", " + Text(r[3]));
        pendingLabel_ = label;
        pendingDistance_ = 1;
        Emit("mov " + Text(destination) + ", " + Text(source));
        if (Chance(70)) Emit("mov " + View(source, 4) + ", 5");
        break;
      }
      default: {  // address computations folded into the access
        const std::vector<R> r = Regs(3);
        const R b = r[0], i = r[1], d = r[2];
        // No jump may skip the address's computation.
        const auto group = [&](std::initializer_list<std::string> lines) {
          bool first = true;
          for (const std::string& line : lines) {
            Emit(line);
            if (first) inGroup_ = true;
            first = false;
          }
          inGroup_ = false;
        };
        switch (Pick(3)) {
          case 0:
            group({"mov " + Text(b) + ", r15", "mov " + Text(i) + ", " + std::to_string(8 * Pick(4)),
                   "add " + Text(b) + ", " + Text(i),
                   "mov " + Text(Chance(80) ? d : b) + ", qword [" + Text(b) + "+8]", "mov " + View(b, 4) + ", 5"});
            break;
          case 1:
            group({"mov " + Text(i) + ", " + std::to_string(Pick(4)), "imul " + Text(b) + ", " + Text(i) + ", 8",
                   "mov " + Text(d) + ", qword [r15+" + Text(b) + "*1]"});
            break;
          default:
            group({"lea " + Text(b) + ", [r15+16]", "mov " + Text(d) + ", qword [" + Text(b) + "+8]",
                   "mov " + View(b, 4) + ", 5"});
            break;
        }
        break;
      }
    }
  }

  void Noise() {
    const R a = Reg();
    const R b = Reg();
    int kind = Pick(12);
    // Every path through the window keeps rsp where the lines expect it: no jump or label while
    // the stack is adjusted.
    if (rsp_ != 0 && (kind == 7 || kind == 8)) kind = 11;
    switch (kind) {
      case 0: Emit("mov " + View(a, Chance(50) ? 1 : 2) + ", " + Immediate(1)); break;
      // Compiled code reads flags only where a compare or an operation defined them.
      case 1:
        Emit("cmp " + Text(a) + ", " + Text(b));
        Emit(std::string(Chance(50) ? "sete " : "setb ") + View(a, 1));
        break;
      case 2: Emit(std::string(Chance(50) ? "add " : "imul ") + Text(a) + ", " + Text(b)); break;
      case 3: Emit("cqo"); break;
      case 4: Emit("mul " + Text(a)); break;
      case 5: {
        const int from = Pick(kSlots);
        int to = Pick(kSlots);
        if (to == from) to = (to + 1) % kSlots;
        Emit("lea rsi, [rbp" + std::to_string(SlotDisplacement(from)) + "]");
        inGroup_ = true;
        Emit("lea rdi, [rbp" + std::to_string(SlotDisplacement(to)) + "]");
        Emit("mov ecx, 8");
        Emit("rep movsb");
        inGroup_ = false;
        break;
      }
      case 6: Emit("call harness_clobber"); break;
      case 7:
        if (pendingLabel_ < 0) {
          pendingLabel_ = labels_++;
          pendingDistance_ = 1;
          startNext_ = true;
        }
        break;
      case 8:
        if (pendingLabel_ < 0) {
          const int label = labels_++;
          if (Chance(40)) {
            Emit("jmp @L" + std::to_string(label));
          } else {
            Emit("cmp " + Text(a) + ", " + Text(b));
            Emit(std::string(Chance(50) ? "jne" : "jl") + " @L" + std::to_string(label));
          }
          pendingLabel_ = label;
          pendingDistance_ = 1 + Pick(3);
        }
        break;
      case 9: {
        const int stub = static_cast<int>(window_.stubs.size());
        window_.stubs.emplace_back(stub, Chance(50) ? Pick(kXmmCount) : -1);
        Emit("cmp rsp, 1");
        inGroup_ = true;
        Emit("jb @G" + std::to_string(stub));
        inGroup_ = false;
        break;
      }
      case 10: Emit("mov " + Slot(8) + ", " + Text(a)); break;
      default: Emit("mov " + View(a, 4) + ", " + View(b, 4)); break;
    }
  }

  std::mt19937_64 rng_;
  Window window_;
  int rsp_ = 0;
  int labels_ = 0;
  int pendingLabel_ = -1;
  int pendingDistance_ = 0;
  bool startNext_ = false;
  // Within a group of lines that only works whole (an address computed for a string move): no
  // jump may land inside it.
  bool inGroup_ = false;
};

// Appends the lines to the model unit, noting where each block starts.
struct Builder {
  model::AssemblyCodeUnit& unit;
  std::vector<std::int64_t> blockStarts;

  void Add(const std::string& text, bool startsBlock = false) {
    testing::Line line = testing::ReadLine(text);
    if (startsBlock) blockStarts.push_back(unit.InstructionCount());
    unit.AppendPrefixedInstruction(line.prefix, line.operation, std::move(line.labels), -1, std::move(line.operands));
  }
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The function of one copy of the window. Gives the index of its window's last block among the
// blocks it started.
std::size_t EmitFunction(Builder& b, const std::string& name, const Window& w, int stubBase,
                         std::map<std::size_t, std::set<R>>* deadAtExit = nullptr) {
  b.Add(name + ": push rbp", true);
  b.Add("mov rbp, rsp");
  b.Add("sub rsp, " + std::to_string(kFrame));
  const R saved[] = {R::Rbx, R::R12, R::R13, R::R14, R::R15};
  for (int i = 0; i < 5; ++i) b.Add("mov qword [rbp-" + std::to_string(8 * (i + 1)) + "], " + Text(saved[i]));
  b.Add("mov qword [rbp-48], rdi");
  b.Add("mov qword [rbp-56], rsi");
  for (int k = 0; k < kSlots; ++k) {
    b.Add("mov rax, qword [rdi+" + std::to_string(kSlotsAt + 8 * k) + "]");
    b.Add("mov qword [rbp" + std::to_string(SlotDisplacement(k)) + "], rax");
  }
  b.Add("lea r15, [rdi+" + std::to_string(kHeapAt) + "]");
  b.Add("lea r14, [r15+8]");
  for (int k = 0; k < kXmmCount; ++k) b.Add("movsd " + XmmName(k) + ", qword [rdi+" + std::to_string(kXmmAt + 8 * k) + "]");
  // The state's address goes last.
  int stateRegister = 0;
  for (int i = 0; i < kRegisterCount; ++i) {
    if (kRegisters[i] == R::Rdi) {
      stateRegister = i;
      continue;
    }
    b.Add("mov " + Text(kRegisters[i]) + ", qword [rdi+" + std::to_string(kRegistersAt + 8 * i) + "]");
  }
  b.Add("mov rdi, qword [rdi+" + std::to_string(kRegistersAt + 8 * stateRegister) + "]");
  bool first = true;
  for (const Line& line : w.lines) {
    std::string text = Replace(line.text, "@L", name + "_l");
    for (std::size_t s = w.stubs.size(); s-- > 0;) {
      text = Replace(text, "@G" + std::to_string(s), "guard.cold." + std::to_string(stubBase + static_cast<int>(s)));
    }
    b.Add(text, first || line.startsBlock);
    first = false;
    if (deadAtExit && !line.deadAtExit.empty()) {
      (*deadAtExit)[b.blockStarts.size() - 1].insert(line.deadAtExit.begin(), line.deadAtExit.end());
    }
  }
  const std::size_t lastWindowBlock = b.blockStarts.size() - 1;
  // The observed values, then the copy back.
  int out = 0;
  bool started = false;
  for (int i : w.observedRegisters) {
    b.Add("mov qword [rbp" + std::to_string(kOutBase - 8 * out++) + "], " + Text(kRegisters[i]), !started);
    started = true;
  }
  for (int k : w.observedXmm) {
    if (k >= kXmmCount / 2) {
      b.Add("mov qword [rbp" + std::to_string(kOutBase - 8 * out) + "], 0", !started);
      b.Add("movss dword [rbp" + std::to_string(kOutBase - 8 * out++) + "], " + XmmName(k));
    } else {
      b.Add("movsd qword [rbp" + std::to_string(kOutBase - 8 * out++) + "], " + XmmName(k), !started);
    }
    started = true;
  }
  b.Add("mov rax, qword [rbp-56]", !started);
  out = 0;
  for (int i : w.observedRegisters) {
    b.Add("mov rcx, qword [rbp" + std::to_string(kOutBase - 8 * out++) + "]");
    b.Add("mov qword [rax+" + std::to_string(kRegistersAt + 8 * i) + "], rcx");
  }
  for (int k : w.observedXmm) {
    b.Add("mov rcx, qword [rbp" + std::to_string(kOutBase - 8 * out++) + "]");
    b.Add("mov qword [rax+" + std::to_string(kXmmAt + 8 * k) + "], rcx");
  }
  for (int k = 0; k < kSlots; ++k) {
    b.Add("mov rcx, qword [rbp" + std::to_string(SlotDisplacement(k)) + "]");
    b.Add("mov qword [rax+" + std::to_string(kSlotsAt + 8 * k) + "], rcx");
  }
  for (int i = 0; i < 5; ++i) b.Add("mov " + Text(saved[i]) + ", qword [rbp-" + std::to_string(8 * (i + 1)) + "]");
  b.Add("mov rsp, rbp");
  b.Add("pop rbp");
  b.Add("ret");
  for (const auto& [s, xmm] : w.stubs) {
    const std::string label = "guard.cold." + std::to_string(stubBase + s) + ": ";
    if (xmm >= 0) {
      b.Add(label + "cvtss2sd xmm0, " + XmmName(xmm));
      b.Add("movabs rsi, -1");
      b.Add("jmp rt_runtime_failure_map_classify_floating");
    } else {
      b.Add(label + "movabs rsi, -1");
      b.Add("jmp harness_failed");
    }
  }
  return lastWindowBlock;
}

// The C driver: seeded random states, each run through both copies of every window.
std::string Driver(int windows, std::uint64_t seed) {
  std::ostringstream c;
  c << "typedef struct { uint64_t r[" << kRegisterCount << "]; uint64_t x[" << kXmmCount << "]; uint64_t slot["
    << kSlots << "]; uint64_t heap[" << kHeapWords << "]; } state_t;\n";
  c << "typedef void (*window_fn)(state_t*, state_t*);\n";
  for (int w = 0; w < windows; ++w) c << "void before_" << w << "(state_t*, state_t*);\nvoid after_" << w << "(state_t*, state_t*);\n";
  c << "static const window_fn before[] = {";
  for (int w = 0; w < windows; ++w) c << "before_" << w << ",";
  c << "};\nstatic const window_fn after[] = {";
  for (int w = 0; w < windows; ++w) c << "after_" << w << ",";
  c << "};\n";
  c << R"(static uint64_t mix(uint64_t* s) {
  uint64_t z = (*s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
static uint64_t value(uint64_t* s) {
  static const uint64_t edges[] = {0, 1, ~0ull, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff,
                                   0x80000000ull, 0xffffffffull, 0x8000000000000000ull};
  uint64_t pick = mix(s);
  return pick % 3 == 0 ? edges[(pick >> 8) % 13] : mix(s);
}
int main(void) {
  int failures = 0;
  for (int w = 0; w < (int)(sizeof before / sizeof before[0]); w++) {
    for (int k = 0; k < 16; k++) {
      uint64_t s = )" << seed << R"(ull * 1000003u + (uint64_t)w * 131u + (uint64_t)k;
      state_t in;
      uint64_t* words = (uint64_t*)&in;
      for (unsigned i = 0; i < sizeof in / 8; i++) words[i] = value(&s);
      state_t a = in, b = in, oa, ob;
      memset(&oa, 0, sizeof oa);
      memset(&ob, 0, sizeof ob);
      before[w](&a, &oa);
      after[w](&b, &ob);
      if (memcmp(&oa, &ob, sizeof oa) != 0 || memcmp(a.heap, b.heap, sizeof a.heap) != 0) {
        for (unsigned i = 0; i < sizeof oa / 8; i++) {
          uint64_t x = ((uint64_t*)&oa)[i], y = ((uint64_t*)&ob)[i];
          if (x != y) printf("window %d state %d word %u: %llx before, %llx after\n", w, k, i,
                             (unsigned long long)x, (unsigned long long)y);
        }
        for (unsigned i = 0; i < )" << kHeapWords << R"(; i++) {
          if (a.heap[i] != b.heap[i]) printf("window %d state %d heap %u differs\n", w, k, i);
        }
        failures++;
      }
    }
  }
  printf("%d failures\n", failures);
  return failures ? 1 : 0;
}
)";
  return c.str();
}

// One unit of windows: every window once as it stands and once optimized.
void RunWindows(std::uint64_t seed, int windows) {
  Generator generator(seed);
  std::vector<Window> made;
  for (int w = 0; w < windows; ++w) made.push_back(generator.Make());

  auto registry = ostel::typesystem::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                                     ostel::platform::StringEncoding::Utf8);
  harness::ContextOptions options;
  for (int w = 0; w < windows; ++w) {
    options.GlobalNames.push_back("before_" + std::to_string(w));
    options.GlobalNames.push_back("after_" + std::to_string(w));
  }
  std::string optimizedWindows;
  auto build = [&](harness::FakeContext& context) {
    model::AssemblyCodeUnit& unit = context.Unit().Model();
    Builder b{unit, {}};
    // The stub a window calls: it leaves every caller-saved register with a value of its own.
    b.Add("harness_clobber: mov rax, 11");
    for (const char* r : {"rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"}) b.Add(std::string("mov ") + r + ", 12");
    for (int k = 0; k < 16; ++k) b.Add("movq xmm" + std::to_string(k) + ", rax");
    b.Add("ret");
    b.Add("harness_failed: ud2");
    b.Add("rt_runtime_failure_map_classify_floating: ud2");
    for (int w = 0; w < windows; ++w) EmitFunction(b, "before_" + std::to_string(w), made[w], 1000 * w);
    b.blockStarts.clear();
    testing::FakeFacts facts;
    std::vector<std::size_t> windowEnds;
    std::vector<std::size_t> functionStarts;
    std::map<std::size_t, std::set<R>> dead;
    for (int w = 0; w < windows; ++w) {
      functionStarts.push_back(b.blockStarts.size());
      windowEnds.push_back(EmitFunction(b, "after_" + std::to_string(w), made[w], 500000 + 1000 * w, &dead));
    }
    functionStarts.push_back(b.blockStarts.size());
    BlockRanges ranges;
    const std::int64_t end = unit.InstructionCount();
    std::map<std::int64_t, std::set<R>> live;
    for (int w = 0; w < windows; ++w) {
      for (std::size_t k = functionStarts[w]; k < functionStarts[w + 1]; ++k) {
        const std::int64_t first = b.blockStarts[k];
        const std::int64_t last = (k + 1 < b.blockStarts.size() ? b.blockStarts[k + 1] : end) - 1;
        const auto id = static_cast<std::int64_t>(k);
        ranges.push_back({id, {first, last}});
        facts.functionOfBlock[id] = "after_" + std::to_string(w);
        if (auto found = dead.find(k); found != dead.end()) {
          std::set<R> live;
          for (int f = 0; f < model::kRegisterCount; ++f) {
            const R family = model::Family(static_cast<R>(f));
            if (family != R::None && family != R::Reserved) live.insert(family);
          }
          for (R r : found->second) live.erase(model::Family(r));
          facts.liveOutByBlock[id] = live;
        }
        if (k == windowEnds[w]) {
          std::set<R> observed;
          for (int i : made[w].observedRegisters) observed.insert(kRegisters[i]);
          for (int x : made[w].observedXmm) observed.insert(static_cast<R>(static_cast<int>(R::Xmm0) + x));
          facts.liveOutByBlock[id] = observed;
        }
      }
    }
    testing::ShareOperands(unit);
    auto record = newOptimizerRecord(&testing::SystemV(), ostel::platform::kOptimizationO1);
    framework::PeepholeOutcome outcome = runPeephole(*record, unit, ranges, &facts, 8);
    EXPECT_EQ(outcome.CapHits, 0);
    std::ostringstream counters;
    counters << framework::ToOptimizationResult(outcome.Statistics).ExportJson().dump();
    optimizedWindows = counters.str();
    if (std::getenv("PEEPHOLE_WINDOW_COUNTERS")) std::cerr << "seed " << seed << ": " << optimizedWindows << "\n";
  };
  harness::Outcome outcome = harness::Run(*registry, options, build, Driver(windows, seed));
  EXPECT_EQ(outcome.Problems, "") << "seed " << seed;
  EXPECT_EQ(outcome.Status, 0) << "seed " << seed << "\n" << outcome.Output << "\n" << optimizedWindows
                               << (std::getenv("PEEPHOLE_WINDOW_TEXT") ? "\n" + outcome.Text : std::string());
}

TEST(Windows, OptimizedWindowsComputeWhatTheyDid) {
  // PEEPHOLE_WINDOW_SEED runs one seed of the rounds alone.
  const char* only = std::getenv("PEEPHOLE_WINDOW_SEED");
  for (std::uint64_t round = 0; round < PEEPHOLE_WINDOW_ROUNDS; ++round) {
    if (only && std::to_string(20240 + round) != only) continue;
    RunWindows(20240 + round, 40);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64::optimizer
