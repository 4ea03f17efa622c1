// Temporaries folded into arithmetic, boolean operations and compares, on fixtures: each hit beside
// its near misses. Unless a case names live registers, none is live out of its block.
#include "holvet/emitter/backend/x86_64/optimizer/test_util.h"

namespace holvet::emitter::backend::x86_64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using testing::Fixture;
using O = OptimizationResult;
using OC = OperationCode;
using R = Register;

// Pattern names a Case carries as its fifth value. A case that passes the whole set expects its
// result with the sibling patterns of the group in play too, so a near miss there shows that no
// sibling takes the code either.
const std::set<std::string> kArithmetic = {
    "arithmetic-add-temp-load-folding", "arithmetic-sub-temp-load-folding", "arithmetic-imul-temp-load-folding",
    "arithmetic-and-temp-load-folding", "arithmetic-or-temp-load-folding",  "arithmetic-xor-temp-load-folding",
    "arithmetic-float-literal-temp-folding", "arithmetic-float-temp-load-folding"};
// A few cases pass only boolean-literal-temp-folding instead of this set. Their two movzx loads
// and the or also fit the plain load folding, which would rewrite them and hide that the literal
// folding had declined.
const std::set<std::string> kBoolean = {"boolean-immediate-op-folding", "boolean-literal-single-temp-folding",
                                        "boolean-literal-temp-folding", "boolean-binary-temp-load-folding"};
const std::set<std::string> kCompare = {"compare-temp-load-folding", "compare-immediate-temp-load-folding",
                                        "compare-single-temp-load-folding", "test-temp-load-folding"};
// An empty set says that no register is live out, which differs from leaving a case's liveOut
// unset. CheckAll and the last test both rely on it, because a fold that drops a load needs the
// loaded register to be dead afterwards.
const std::set<R> kNone = {};

// Appends tail to a copy of head. Head is taken by value, so the shared constant sequences stay
// unchanged and nested calls read in program order. With an empty head it yields the tail alone,
// which serves as the expected text of cases that must stay as they were.
std::vector<std::string> Lines(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Takes the cases by value because it fills in their liveOut before checking them. A case that
// names live registers, such as Rcx, keeps its own set; replacing it would turn the "read after"
// near misses into folds.
void CheckAll(std::vector<Case> cases) {
  for (Case& c : cases) {
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// The shape is load, load, operate, store back to the slot of the first load. The second load
// disappears and its memory operand moves into the operation, which is right only while the second
// register is dead afterwards and no label lets a jump land inside the sequence. The near misses
// each break one such condition and expect unchanged code with no counter advanced.
TEST(Folding, IntegerArithmetic) {
  // The sum goes back to [rbp-8], the slot rax was loaded from, and rcx only carries the second
  // operand. The "store elsewhere" case changes little more than that last slot, to [rbp-24], and
  // is enough to stop the fold.
  const std::vector<std::string> add = {"mov rax, qword [rbp-8]", "mov rcx, qword [rbp-16]", "add rax, rcx",
                                        "mov qword [rbp-8], rax"};
  // The first load has to remain: x86 add takes at most one memory operand, so rax must still hold
  // the other value.
  const std::vector<std::string> folded = {"mov rax, qword [rbp-8]", "add rax, qword [rbp-16]",
                                           "mov qword [rbp-8], rax"};
  // When [rbp-16] was just filled with a literal, the literal replaces the slot as operand. The
  // store of 7 then goes as well, unless the slot is read again later, in which case only the
  // operand changes.
  const std::vector<std::string> immediate = {"mov rax, qword [rbp-8]", "add rax, 7", "mov qword [rbp-8], rax"};
  // The slot is a copy of a pool constant, so the operation can read the pool directly and the
  // copy is dropped. The load of rdx goes with it only if rdx is dead; with Rdx live out, the load
  // stays and just the slot store is removed.
  const std::vector<std::string> pool = {"mov rdx, qword [rip+.LC0]", "mov qword [rbp-16], rdx"};
  // The literal cases turn on the operand range. A 64-bit add takes a sign-extended 32-bit
  // immediate, whose largest value is 2147483647. The literal 2147483648 is one more and would
  // turn negative, so the slot is folded as a memory operand and its store has to stay. In the
  // 32-bit case -1 fits, giving sub eax, -1. "Another last operand" adds rdx, not the loaded rcx,
  // so there is no temporary to fold.
  CheckAll({
      {"general fold", Lines({"#f"}, add), folded, {{&O::ArithmeticTempLoadsOptimized, 1}}, kArithmetic},
      {"second register read after", Lines({"#f"}, add), Lines({}, add), {}, kArithmetic, {}, {{R::Rcx}}},
      {"label inside", {"#f", "mov rax, qword [rbp-8]", "l: mov rcx, qword [rbp-16]", "add rax, rcx",
                        "mov qword [rbp-8], rax"},
       {"mov rax, qword [rbp-8]", "l: mov rcx, qword [rbp-16]", "add rax, rcx", "mov qword [rbp-8], rax"}, {},
       kArithmetic},
      {"store elsewhere", {"#f", "mov rax, qword [rbp-8]", "mov rcx, qword [rbp-16]", "add rax, rcx",
                           "mov qword [rbp-24], rax"},
       {"mov rax, qword [rbp-8]", "mov rcx, qword [rbp-16]", "add rax, rcx", "mov qword [rbp-24], rax"}, {},
       kArithmetic},
      {"another last operand", {"#f", "mov rax, qword [rbp-8]", "mov rcx, qword [rbp-16]", "add rax, rdx",
                                "mov qword [rbp-8], rax"},
       {"mov rax, qword [rbp-8]", "mov rcx, qword [rbp-16]", "add rax, rdx", "mov qword [rbp-8], rax"}, {},
       kArithmetic},
      {"address through the second register", {"#f", "mov rax, qword [rbp-8]", "mov rcx, qword [rcx+8]",
                                               "add rax, rcx", "mov qword [rbp-8], rax"},
       {"mov rax, qword [rbp-8]", "mov rcx, qword [rcx+8]", "add rax, rcx", "mov qword [rbp-8], rax"}, {},
       kArithmetic},
      // Both loads into one register: the operation reads the second value twice.
      {"one register", {"#f", "mov rax, qword [rbp-8]", "mov rax, qword [rbp-16]", "add rax, rax",
                        "mov qword [rbp-8], rax"},
       {"mov rax, qword [rbp-8]", "mov rax, qword [rbp-16]", "add rax, rax", "mov qword [rbp-8], rax"}, {},
       kArithmetic},
      {"imul", {"#f", "mov eax, dword [rbp-4]", "mov ecx, dword [rbp-8]", "imul eax, ecx", "mov dword [rbp-4], eax"},
       {"mov eax, dword [rbp-4]", "imul eax, dword [rbp-8]", "mov dword [rbp-4], eax"},
       {{&O::ArithmeticTempLoadsOptimized, 1}}, kArithmetic},
      {"immediate", Lines({"#f", "mov qword [rbp-16], 7"}, add), immediate, {{&O::ArithmeticTempLoadsOptimized, 1}},
       kArithmetic},
      {"immediate whose slot is read again", Lines(Lines({"#f", "mov qword [rbp-16], 7"}, add),
                                                   {"mov rdx, qword [rbp-16]"}),
       Lines(Lines({"mov qword [rbp-16], 7"}, immediate), {"mov rdx, qword [rbp-16]"}),
       {{&O::ArithmeticTempLoadsOptimized, 1}}, kArithmetic},
      {"immediate beyond 32 bits", Lines({"#f", "mov qword [rbp-16], 2147483648"}, add),
       Lines({"mov qword [rbp-16], 2147483648"}, folded), {{&O::ArithmeticTempLoadsOptimized, 1}}, kArithmetic},
      {"immediate of 32 bits", {"#f", "mov dword [rbp-16], -1", "mov eax, dword [rbp-8]", "mov ecx, dword [rbp-16]",
                                "sub eax, ecx", "mov dword [rbp-8], eax"},
       {"mov eax, dword [rbp-8]", "sub eax, -1", "mov dword [rbp-8], eax"}, {{&O::ArithmeticTempLoadsOptimized, 1}},
       kArithmetic},
      {"constant pool", Lines(Lines({"#f"}, pool), add),
       {"mov rax, qword [rbp-8]", "add rax, qword [rip+.LC0]", "mov qword [rbp-8], rax"},
       {{&O::ArithmeticTempLoadsOptimized, 1}}, kArithmetic},
      {"constant register read after", Lines(Lines({"#f"}, pool), add),
       {"mov rdx, qword [rip+.LC0]", "mov rax, qword [rbp-8]", "add rax, qword [rip+.LC0]", "mov qword [rbp-8], rax"},
       {{&O::ArithmeticTempLoadsOptimized, 1}}, kArithmetic, {}, {{R::Rdx}}},
      // A 64-bit constant stored through its lower half folds as the slot, not as the constant.
      {"constant of another width", {"#f", "mov rdx, qword [rip+.LC0]", "mov dword [rbp-16], edx",
                                     "mov eax, dword [rbp-8]", "mov ecx, dword [rbp-16]", "xor eax, ecx",
                                     "mov dword [rbp-8], eax"},
       {"mov rdx, qword [rip+.LC0]", "mov dword [rbp-16], edx", "mov eax, dword [rbp-8]",
        "xor eax, dword [rbp-16]", "mov dword [rbp-8], eax"},
       {{&O::ArithmeticTempLoadsOptimized, 1}}, kArithmetic},
  });
}

// Two foldings meet here. A literal that travels through a stack slot into an xmm register is
// moved there directly from the general register, and a load feeding a three-operand vaddsd
// becomes its memory operand. Both must keep the bits and the access width exactly.
TEST(Folding, FloatingPoint) {
  // The mov into rax survives the fold, since movq takes its source from a register and cannot
  // encode an immediate.
  const std::vector<std::string> literal = {"mov rax, 4614253070214989087", "mov qword [rbp-24], rax"};
  const std::vector<std::string> use = {"movsd xmm1, qword [rbp-24]", "addsd xmm0, xmm1"};
  // movq copies the 64 bits without converting them, so xmm1 receives the same low half that the
  // store and movsd reload gave it. The single precision case does the same with movd and eax.
  const std::vector<std::string> moved = {"mov rax, 4614253070214989087", "movq xmm1, rax", "addsd xmm0, xmm1"};
  // One literal fold advances both counters by one, so these cases expect the pair even where only
  // a single load was rewritten.
  const std::vector<std::pair<testing::Counter, std::int64_t>> both = {{&O::ArithmeticTempLoadsOptimized, 1},
                                                                      {&O::ConstPoolTempFoldsOptimized, 1}};
  // Loads the slot and writes the same value back, so the slot's content doesn't change and the
  // literal can be followed through it. The pair vanishes with the slot when xmm2 is dead. With
  // Xmm2 live out, the store and the pair stay and only the final load becomes movq xmm1, rax.
  const std::vector<std::string> pair = {"movsd xmm2, qword [rbp-24]", "movsd qword [rbp-24], xmm2"};
  // The destination of vaddsd is also its first source, so it matches the load, operate,
  // store-back shape of the integer cases. The last source may be memory, which is where [rbp-16]
  // goes.
  const std::vector<std::string> vex = {"movsd xmm0, qword [rbp-8]", "movsd xmm1, qword [rbp-16]",
                                        "vaddsd xmm0, xmm0, xmm1", "movsd qword [rbp-8], xmm0"};
  // In the 16-bit case the store writes two bytes but movss reads four, so ax alone can't supply
  // the loaded value and nothing changes. The consumer near miss adds xmm2 while the literal was
  // loaded into xmm1. The two-operand addsd with a store back is expected unchanged under this
  // pattern set, unlike its vaddsd counterpart.
  CheckAll({
      {"literal", Lines(Lines({"#f"}, literal), use), moved, both, kArithmetic},
      {"literal through a cast pair", Lines(Lines(Lines({"#f"}, literal), pair), use), moved, both, kArithmetic},
      {"cast pair's register read after", Lines(Lines(Lines({"#f"}, literal), pair), use),
       Lines(Lines(literal, pair), {"movq xmm1, rax", "addsd xmm0, xmm1"}), both, kArithmetic, {}, {{R::Xmm2}}},
      {"temporary read again", Lines(Lines(Lines({"#f"}, literal), use), {"mov rdx, qword [rbp-24]"}),
       Lines(Lines(literal, {"movq xmm1, rax", "addsd xmm0, xmm1"}), {"mov rdx, qword [rbp-24]"}), both,
       kArithmetic},
      {"single precision", {"#f", "mov eax, 1065353216", "mov dword [rbp-4], eax", "movss xmm1, dword [rbp-4]",
                            "mulss xmm0, xmm1"},
       {"mov eax, 1065353216", "movd xmm1, eax", "mulss xmm0, xmm1"}, both, kArithmetic},
      {"16-bit temporary", {"#f", "mov ax, 15360", "mov word [rbp-2], ax", "movss xmm1, dword [rbp-2]",
                            "addss xmm0, xmm1"},
       {"mov ax, 15360", "mov word [rbp-2], ax", "movss xmm1, dword [rbp-2]", "addss xmm0, xmm1"}, {}, kArithmetic},
      {"consumer of another register", Lines(Lines({"#f"}, literal), {"movsd xmm1, qword [rbp-24]", "addsd xmm0, xmm2"}),
       Lines(literal, {"movsd xmm1, qword [rbp-24]", "addsd xmm0, xmm2"}), {}, kArithmetic},
      {"vex", Lines({"#f"}, vex),
       {"movsd xmm0, qword [rbp-8]", "vaddsd xmm0, xmm0, qword [rbp-16]", "movsd qword [rbp-8], xmm0"},
       {{&O::ArithmeticTempLoadsOptimized, 1}}, kArithmetic},
      {"two-operand sse", {"#f", "movsd xmm0, qword [rbp-8]", "movsd xmm1, qword [rbp-16]", "addsd xmm0, xmm1",
                           "movsd qword [rbp-8], xmm0"},
       {"movsd xmm0, qword [rbp-8]", "movsd xmm1, qword [rbp-16]", "addsd xmm0, xmm1", "movsd qword [rbp-8], xmm0"},
       {}, kArithmetic},
      // vaddsd reads 64 bits where the load read 32.
      {"vex of another precision", {"#f", "movsd xmm0, qword [rbp-8]", "movss xmm1, dword [rbp-16]",
                                    "vaddsd xmm0, xmm0, xmm1", "movsd qword [rbp-8], xmm0"},
       {"movsd xmm0, qword [rbp-8]", "movss xmm1, dword [rbp-16]", "vaddsd xmm0, xmm0, xmm1",
        "movsd qword [rbp-8], xmm0"},
       {}, kArithmetic},
  });
}

// Both operands are known here, so the operation is computed at compile time and its result stored
// as an immediate. The register and the flags are no longer produced by the new code, hence the
// near misses where a later instruction reads either of them.
TEST(Folding, BooleanLiterals) {
  // Gives 1 | 0 = 1. The movzx loads clear the bits above the byte, so all 32 bits that the final
  // store writes are known. Either literal store can go only if its slot isn't read again.
  const std::vector<std::string> two = {"mov byte [rbp-1], 1", "mov byte [rbp-2], 0", "movzx eax, byte [rbp-1]",
                                        "movzx ecx, byte [rbp-2]", "or eax, ecx", "mov dword [rbp-8], eax"};
  // Worked example for the 16-bit store: 74565 is 0x12345, so al is 0x45; xor with 255 makes it
  // 0xBA and eax 0x123BA, of which the store keeps 0x23BA, or 9146. In "narrow mov, wide store"
  // the mov sets only al, so bits 8-31 of the stored dword are unknown and no constant exists. A
  // labelled literal store stays as a jump target although its value is folded. Where one slot is
  // loaded twice, 5 xor 5 gives 0 and 5 and 5 gives 5.
  CheckAll({
      {"immediate and", {"#f", "mov byte [rbp-1], 1", "mov eax, 0", "and al, byte [rbp-1]", "mov byte [rbp-2], al"},
       {"mov byte [rbp-2], 0"}, {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      // The operation leaves the bits above al as the mov made them.
      {"immediate keeps the upper bits", {"#f", "mov byte [rbp-1], 1", "mov eax, 256", "and al, byte [rbp-1]",
                                          "mov dword [rbp-8], eax"},
       {"mov dword [rbp-8], 256"}, {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      {"immediate through a 16-bit store", {"#f", "mov byte [rbp-1], 255", "mov eax, 74565", "xor al, byte [rbp-1]",
                                            "mov word [rbp-4], ax"},
       {"mov word [rbp-4], 9146"}, {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      {"labelled literal store stays", {"#f", "l: mov byte [rbp-1], 1", "mov eax, 0", "or al, byte [rbp-1]",
                                        "mov byte [rbp-2], al"},
       {"l: mov byte [rbp-1], 1", "mov byte [rbp-2], 1"}, {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      // Read past a label, where the value may still be used.
      {"register read after a label", {"#f", "mov byte [rbp-1], 1", "mov eax, 0", "and al, byte [rbp-1]",
                                       "mov byte [rbp-2], al", "l: mov ecx, eax"},
       {"mov byte [rbp-1], 1", "mov eax, 0", "and al, byte [rbp-1]", "mov byte [rbp-2], al", "l: mov ecx, eax"}, {},
       kBoolean},
      {"flags read after", {"#f", "mov byte [rbp-1], 1", "mov eax, 0", "and al, byte [rbp-1]", "mov byte [rbp-2], al",
                            "jne L"},
       {"mov byte [rbp-1], 1", "mov eax, 0", "and al, byte [rbp-1]", "mov byte [rbp-2], al", "jne L"}, {}, kBoolean},
      {"narrow mov, wide store", {"#f", "mov byte [rbp-1], 1", "mov al, 0", "and al, byte [rbp-1]",
                                  "mov dword [rbp-8], eax"},
       {"mov byte [rbp-1], 1", "mov al, 0", "and al, byte [rbp-1]", "mov dword [rbp-8], eax"}, {}, kBoolean},
      {"high byte", {"#f", "mov byte [rbp-1], 1", "mov eax, 0", "and ah, byte [rbp-1]", "mov dword [rbp-8], eax"},
       {"mov byte [rbp-1], 1", "mov eax, 0", "and ah, byte [rbp-1]", "mov dword [rbp-8], eax"}, {}, kBoolean},
      {"xor with itself", {"#f", "mov byte [rbp-1], 5", "movzx eax, byte [rbp-1]", "movzx ecx, byte [rbp-1]",
                           "xor eax, ecx", "mov dword [rbp-8], eax"},
       {"mov dword [rbp-8], 0"}, {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      {"and with itself, slot read again", {"#f", "mov byte [rbp-1], 5", "movzx eax, byte [rbp-1]",
                                            "movzx ecx, byte [rbp-1]", "and eax, ecx", "mov dword [rbp-8], eax",
                                            "mov dl, byte [rbp-1]"},
       {"mov byte [rbp-1], 5", "mov dword [rbp-8], 5", "mov dl, byte [rbp-1]"}, {{&O::BooleanTempLoadsOptimized, 1}},
       kBoolean},
      {"two literals", Lines({"#f"}, two), {"mov dword [rbp-8], 1"}, {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      {"second literal read again", Lines(Lines({"#f"}, two), {"mov dl, byte [rbp-2]"}),
       {"mov byte [rbp-2], 0", "mov dword [rbp-8], 1", "mov dl, byte [rbp-2]"}, {{&O::BooleanTempLoadsOptimized, 1}},
       kBoolean},
      // A jump to the second store would skip the first.
      {"label on the second literal", {"#f", "mov byte [rbp-1], 1", "l: mov byte [rbp-2], 0",
                                       "movzx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]", "or eax, ecx",
                                       "mov dword [rbp-8], eax"},
       {"mov byte [rbp-1], 1", "l: mov byte [rbp-2], 0", "movzx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]",
        "or eax, ecx", "mov dword [rbp-8], eax"},
       {}, {"boolean-literal-temp-folding"}},
      {"store of another register", {"#f", "mov byte [rbp-1], 1", "mov byte [rbp-2], 0", "movzx eax, byte [rbp-1]",
                                     "movzx ecx, byte [rbp-2]", "or eax, ecx", "mov byte [rbp-8], al"},
       {"mov byte [rbp-1], 1", "mov byte [rbp-2], 0", "movzx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]",
        "or eax, ecx", "mov byte [rbp-8], al"},
       {}, {"boolean-literal-temp-folding"}},
      {"loaded register read after", Lines({"#f"}, two), Lines({}, two), {}, kBoolean, {}, {{R::Rcx}}},
  });
}

// Here the values are unknown, and the second zero-extending load becomes the memory operand of a
// narrower operation. That is sound only if the narrow operation leaves the upper bits of eax as
// the full one would, and if a later condition reads flags that both set alike.
TEST(Folding, BooleanLoads) {
  const std::vector<std::string> loads = {"movzx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]", "and eax, ecx"};
  // Only al is written, but bits 8-31 of eax are already zero from the first movzx and the full
  // and would leave them zero too. The zero flag therefore agrees, so a following je is
  // unaffected.
  const std::vector<std::string> folded = {"movzx eax, byte [rbp-1]", "and al, byte [rbp-2]"};
  // The operation takes its width from the second load. For the word and byte mix, take eax 0x1234
  // and ecx 0xFF: the full and gives 0x34, while and al would leave 0x1234. An or with 0x0F gives
  // 0x123F either way, so that one folds. For the signed condition, a result of 0x80 is positive
  // in 32 bits but negative as a byte, so setl would answer differently.
  CheckAll({
      {"binary", Lines(Lines({"#f"}, loads), {"mov dword [rbp-8], eax"}), Lines(folded, {"mov dword [rbp-8], eax"}),
       {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      {"equality after", Lines(Lines({"#f"}, loads), {"je L"}), Lines(folded, {"je L"}),
       {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      // The narrow operation sets the sign from bit 7.
      {"signed condition after", Lines(Lines({"#f"}, loads), {"setl dl"}), Lines(loads, {"setl dl"}), {}, kBoolean},
      {"second register read after", Lines({"#f"}, loads), loads, {}, kBoolean, {}, {{R::Rcx}}},
      {"word", {"#f", "movzx eax, byte [rbp-1]", "movzx ecx, word [rbp-4]", "or eax, ecx"},
       {"movzx eax, byte [rbp-1]", "or ax, word [rbp-4]"}, {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
      // The and would clear bits 8-15 of the word.
      {"and of a word with a byte", {"#f", "movzx eax, word [rbp-4]", "movzx ecx, byte [rbp-1]", "and eax, ecx"},
       {"movzx eax, word [rbp-4]", "movzx ecx, byte [rbp-1]", "and eax, ecx"}, {}, kBoolean},
      {"or of a word with a byte", {"#f", "movzx eax, word [rbp-4]", "movzx ecx, byte [rbp-1]", "or eax, ecx"},
       {"movzx eax, word [rbp-4]", "or al, byte [rbp-1]"}, {{&O::BooleanTempLoadsOptimized, 1}}, kBoolean},
  });
}

// With two loads the first stays and the second becomes a memory operand, since cmp can't take
// two. With a single load either side may be memory, and the operands keep their places: swapping
// them would reverse the meaning of jl.
TEST(Folding, Compares) {
  // Narrowing needs both sides extended from the same width in the same way. Two sign-extended
  // dwords order the same in 32 bits as in 64. With different kinds, byte 200 becomes -56 through
  // movsx and 200 through movzx, so a byte compare would call unequal values equal. With different
  // widths, a dword read at the word's address would take in two neighbouring bytes. In "against
  // itself", folding one operand would drop the load that the other still needs.
  CheckAll({
      {"two loads", {"#f", "mov rax, qword [rbp-8]", "mov rcx, qword [rbp-16]", "cmp rax, rcx", "jl L"},
       {"mov rax, qword [rbp-8]", "cmp rax, qword [rbp-16]", "jl L"}, {{&O::CompareTempLoadsOptimized, 1}}, kCompare},
      {"sign-extended loads narrow", {"#f", "movsxd rax, dword [rbp-8]", "movsxd rcx, dword [rbp-16]", "cmp rax, rcx",
                                      "jl L"},
       {"movsxd rax, dword [rbp-8]", "cmp eax, dword [rbp-16]", "jl L"}, {{&O::CompareTempLoadsOptimized, 1}},
       kCompare},
      {"loads of different widths", {"#f", "mov eax, dword [rbp-8]", "movzx ecx, word [rbp-16]", "cmp eax, ecx",
                                     "jl L"},
       {"mov eax, dword [rbp-8]", "movzx ecx, word [rbp-16]", "cmp eax, ecx", "jl L"}, {}, kCompare},
      {"loads of different kinds", {"#f", "movsx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]", "cmp eax, ecx",
                                    "jl L"},
       {"movsx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]", "cmp eax, ecx", "jl L"}, {}, kCompare},
      {"second register read after", {"#f", "mov rax, qword [rbp-8]", "mov rcx, qword [rbp-16]", "cmp rax, rcx",
                                      "jl L"},
       {"mov rax, qword [rbp-8]", "mov rcx, qword [rbp-16]", "cmp rax, rcx", "jl L"}, {}, kCompare, {}, {{R::Rcx}}},
      {"single load second", {"#f", "mov eax, dword [rbp-8]", "cmp ecx, eax", "jl L"},
       {"cmp ecx, dword [rbp-8]", "jl L"}, {{&O::CompareTempLoadsOptimized, 1}}, kCompare},
      {"single load first", {"#f", "mov eax, dword [rbp-8]", "cmp eax, ecx", "jl L"},
       {"cmp dword [rbp-8], ecx", "jl L"}, {{&O::CompareTempLoadsOptimized, 1}}, kCompare},
      {"single load against a high byte", {"#f", "mov al, byte [rbp-1]", "cmp al, ch", "jl L"},
       {"cmp byte [rbp-1], ch", "jl L"}, {{&O::CompareTempLoadsOptimized, 1}}, kCompare},
      {"single load against itself", {"#f", "mov eax, dword [rbp-8]", "cmp eax, eax", "jl L"},
       {"mov eax, dword [rbp-8]", "cmp eax, eax", "jl L"}, {}, kCompare},
      {"single load read after", {"#f", "mov eax, dword [rbp-8]", "cmp eax, ecx", "jl L"},
       {"mov eax, dword [rbp-8]", "cmp eax, ecx", "jl L"}, {}, kCompare, {}, {{R::Rax}}},
      // Compared as signed bytes, 200 is below 100.
      {"zero-extended bytes, signed condition", {"#f", "movzx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]",
                                                 "cmp eax, ecx", "jl L"},
       {"movzx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]", "cmp eax, ecx", "jl L"}, {},
       {"compare-temp-load-folding"}},
      {"zero-extended bytes, unsigned condition", {"#f", "movzx eax, byte [rbp-1]", "movzx ecx, byte [rbp-2]",
                                                   "cmp eax, ecx", "jb L"},
       {"movzx eax, byte [rbp-1]", "cmp al, byte [rbp-2]", "jb L"}, {{&O::CompareTempLoadsOptimized, 1}},
       {"compare-temp-load-folding"}},
  });
}

// Registered under mov and movsxd, the compare-immediate and test foldings never meet their
// zero-extending load; put under movzx, they fold only where the narrow compare keeps the condition.
TEST(Folding, ZeroExtendedCompareForms) {
  // Runs the optimizer with a table holding just the two foldings, registered under either movzx
  // or the mov and movsxd pair, and returns the resulting text. The same input can thus be tried
  // with and without a trigger that matches its load.
  auto run = [](std::vector<std::string> lines, bool underMovzx) {
    Fixture fixture(lines);
    auto record = newOptimizerRecord(&testing::SystemV(), ostel::platform::kOptimizationO1);
    auto table = std::make_shared<PatternTable>();
    for (OC trigger : {OC::Mov, OC::Movsxd, OC::Movzx}) {
      // Skips the triggers of the other group: with underMovzx set only Movzx gets through,
      // otherwise Mov and Movsxd do.
      if ((trigger == OC::Movzx) != underMovzx) continue;
      // The handler works on the cursor's current instruction, which is the load that triggered
      // it, and looks for the compare from there.
      framework::RegisterPattern<optimizer, OC>(
          *table, trigger, "compare-immediate-temp-load-folding",
          [](optimizer& o) { return o.optimizeCmpImmediateTempLoadFolding(o.cursor->Current()); }, false);
      framework::RegisterPattern<optimizer, OC>(
          *table, trigger, "test-temp-load-folding",
          [](optimizer& o) { return o.optimizeTestTempLoadFolding(o.cursor->Current()); }, false);
    }
    // Replaces the table the new record came with, so no other pattern can rewrite the fixture.
    // This has to happen before runPeephole.
    record->patterns = table;
    // These fixtures bypass CheckAll, so the live-out set is given here. Without eax known to be
    // dead, removing its load would not be justified.
    fixture.facts.liveOut = kNone;
    runPeephole(*record, *fixture.unit, fixture.blocks, &fixture.facts, 1);
    return fixture.Text();
  };
  // je asks only whether the value is zero, and a zero-extended byte is zero exactly when the byte
  // is, so cmp byte with 0 can replace both instructions.
  const std::vector<std::string> test = {"#f", "movzx eax, byte [rbp-1]", "test eax, eax", "je L"};
  const std::vector<std::string> compare = {"#f", "movzx eax, byte [rbp-1]", "cmp eax, 200", "jae L"};
  // With the foldings under mov and movsxd, a movzx triggers neither of them and the text comes
  // back unchanged.
  EXPECT_EQ(run(test, false), testing::Rendered(test));
  EXPECT_EQ(run(compare, false), testing::Rendered(compare));
  EXPECT_EQ(run(test, true), testing::Rendered({"cmp byte [rbp-1], 0", "je L"}));
  // 200 is 0xC8, which as a signed 8-bit immediate is written 200 - 256 = -56. The compared bits
  // are the same, and jae is unsigned, so it still tests for at least 200.
  EXPECT_EQ(run(compare, true), testing::Rendered({"cmp byte [rbp-1], -56", "jae L"}));
  // Each fails for its own reason. For jg, byte 200 is positive in eax but negative as a byte. 300
  // doesn't fit a byte; its low eight bits are 44, a different bound. After the word load, 0x0100
  // leaves al zero although the loaded value isn't, so the test covers less than the load. And ah
  // is zero after a byte load, so testing it says nothing about the byte.
  for (const auto& kept : std::vector<std::vector<std::string>>{
           {"#f", "movzx eax, byte [rbp-1]", "test eax, eax", "jg L"},
           {"#f", "movzx eax, byte [rbp-1]", "cmp eax, 300", "jae L"},
           {"#f", "movzx eax, word [rbp-2]", "test al, al", "je L"},
           {"#f", "movzx eax, byte [rbp-1]", "test ah, ah", "je L"}}) {
    // The third line is the test or compare itself and differs between the four inputs, so it
    // identifies the one that failed.
    EXPECT_EQ(run(kept, true), testing::Rendered(kept)) << kept[2];
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64::optimizer
