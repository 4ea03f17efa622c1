// The branch, arithmetic fusion, literal and square-root patterns on fixtures, each hit beside
// its near misses. Unless a case names live registers, none is live out of its block.
#include "holvet/emitter/backend/x86_64/optimizer/test_util.h"

namespace holvet::emitter::backend::x86_64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using O = OptimizationResult;
using R = Register;

// The two patterns compete for the same widening and test, so they run as one set. Where the
// condition has a jump of its own, the fusion takes the whole sequence; where it has none, as with
// setp, the expected lines show the widening removal still at work.
const std::set<std::string> kBranches = {"compare-branch-fusion", "boolean-test-widening"};
// Counters are shared here: both duplicate patterns count DuplicateArithmeticCopies, and the
// copy-and-add, displacement-merge and constant-index cases all count MovAddLeaFusions. A count
// therefore doesn't tell which pattern fired; the expected lines do.
const std::set<std::string> kFusion = {"constant-immediate-fusion", "division-strength-reduction",
                                       "duplicate-arithmetic-copy", "duplicate-lea-copy", "mov-add-lea-fusion",
                                       "lea-constant-index-collapse"};
// An empty set is not the same as an unset liveOut: the loops below test for the unset one and put
// this in its place.
const std::set<R> kNone = {};

// The fusion rests on setcc giving 1 exactly when its condition holds. For rdi < rsi, setl gives
// 1, the test clears the zero flag and jne is taken, so jne becomes jl and je becomes the inverse,
// jge. Only je and jne qualify, because they read the zero flag alone. Narrowing the test moves
// the sign bit: with cl = 0x80, test eax, eax sees a positive 128, but test cl, cl sees a negative
// byte, so a jg would change its answer.
TEST(Branches, FusionAndWidening) {
  // Each case gives its name, the input, the expected lines, the expected counters and the pattern
  // names, and may end with the registers live out. The "#f" line opens a function and does not
  // come back in the expected lines. Where the counters are empty, the expected lines repeat the
  // input. A label on the test or the jump blocks the rewrite, since a jump to it arrives without
  // having run the instructions above; a label on the widening simply moves to the test.
  for (Case c : std::vector<Case>{
           {"jne on the setcc's condition",
            {"#f", "cmp rdi, rsi", "setl al", "movzx eax, al", "test eax, eax", "jne L4"},
            {"cmp rdi, rsi", "jl L4"}, {{&O::CompareBranchFusions, 1}}, kBranches},
           {"je on the opposite one", {"#f", "cmp rdi, rsi", "setl al", "movzx eax, al", "test eax, eax", "je L4"},
            {"cmp rdi, rsi", "jge L4"}, {{&O::CompareBranchFusions, 1}}, kBranches},
           // The selector's shape: the setcc's register is read again, so it stays.
           {"setcc read after the jump",
            {"#f", "cmp rdi, rsi", "setle r12b", "movzx r10, r12b", "test r10b, r10b", "je L"},
            {"cmp rdi, rsi", "setle r12b", "jg L"}, {{&O::CompareBranchFusions, 1}}, kBranches, {}, {{R::R12}}},
           // No jump on the parity flag stands for setp; the widening alone still goes.
           {"setp", {"#f", "ucomisd xmm0, xmm1", "setp al", "movzx eax, al", "test eax, eax", "jne L"},
            {"ucomisd xmm0, xmm1", "setp al", "test al, al", "jne L"}, {{&O::BooleanTestWideningsRemoved, 1}},
            kBranches},
           {"jg after the test", {"#f", "setl al", "movzx eax, al", "test eax, eax", "jg L"},
            {"setl al", "movzx eax, al", "test eax, eax", "jg L"}, {}, kBranches},
           {"jmp after the test", {"#f", "setl al", "movzx eax, al", "test eax, eax", "jmp L"},
            {"setl al", "movzx eax, al", "test eax, eax", "jmp L"}, {}, kBranches},
           {"test of another family", {"#f", "setl al", "movzx eax, al", "test ecx, ecx", "jne L"},
            {"setl al", "movzx eax, al", "test ecx, ecx", "jne L"}, {}, kBranches},
           {"test of two registers", {"#f", "setl al", "movzx eax, al", "test eax, ecx", "jne L"},
            {"setl al", "movzx eax, al", "test eax, ecx", "jne L"}, {}, kBranches},
           {"widened register live out", {"#f", "setl al", "movzx eax, al", "test eax, eax", "jne L"},
            {"setl al", "movzx eax, al", "test eax, eax", "jne L"}, {}, kBranches, {}, {{R::Rax}}},
           {"widened from another register of the family",
            {"#f", "sete al", "movzx eax, ah", "test eax, eax", "jne L"}, {"sete al", "test ah, ah", "jne L"},
            {{&O::BooleanTestWideningsRemoved, 1}}, kBranches},
           // The test would read bits 16-31, which the 16-bit widening did not write.
           {"test wider than the widening", {"#f", "setl al", "movzx ax, al", "test eax, eax", "jne L"},
            {"setl al", "movzx ax, al", "test eax, eax", "jne L"}, {}, kBranches},
           {"label on the jump", {"#f", "setl al", "movzx eax, al", "test eax, eax", "l: jne L"},
            {"setl al", "movzx eax, al", "test eax, eax", "l: jne L"}, {}, kBranches},
           {"widening", {"#f", "movzx eax, cl", "test eax, eax", "je L7"}, {"test cl, cl", "je L7"},
            {{&O::BooleanTestWideningsRemoved, 1}}, kBranches},
           {"widening keeps the label", {"#f", "l: movzx eax, cl", "test al, al", "jne L7"},
            {"l: test cl, cl", "jne L7"}, {{&O::BooleanTestWideningsRemoved, 1}}, kBranches},
           {"label on the test", {"#f", "movzx eax, cl", "l: test eax, eax", "je L7"},
            {"movzx eax, cl", "l: test eax, eax", "je L7"}, {}, kBranches},
           {"widening of 16 bits", {"#f", "movzx eax, cx", "test eax, eax", "je L7"},
            {"movzx eax, cx", "test eax, eax", "je L7"}, {}, kBranches},
           {"widened register read after", {"#f", "movzx eax, cl", "test eax, eax", "je L7"},
            {"movzx eax, cl", "test eax, eax", "je L7"}, {}, kBranches, {}, {{R::Rax}}},
       }) {
    // "widening" and "widened register read after" have the same input; only Rax in the live set
    // keeps the movzx in the second. Filling in the unset sets alone preserves that difference.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// A shift can replace a division by a power of two only when rdx is known: div divides rdx:rax, so
// rdx must be zero, and idiv needs the sign that cqo spreads. Signed division rounds toward zero
// while sar rounds down, hence the bias: for 8 = 2^3, shr rdx, 61 (64 - 3) leaves 7 for a negative
// dividend and 0 otherwise. With rax = -9, -9 + 7 = -2 and sar by 3 gives -1, as idiv would; the
// bare shift would give -2.
TEST(Fusion, ConstantsAndDivisions) {
  // Folding a constant removes its mov, so the consumer must be the register's last use and must
  // not need it as destination or address: add rcx, rcx would otherwise add 7 to a stale rcx. The
  // constant must also fit a sign-extended 32-bit immediate, which 2147483648 (2^31) exceeds by
  // one. When the removed mov has a label, it goes to the next instruction, not to the consumer,
  // so a jump to l still runs the nop in between.
  for (Case c : std::vector<Case>{
           {"constant into add", {"#f", "mov ecx, 5", "add eax, ecx"}, {"add eax, 5"},
            {{&O::ConstantImmediateFusions, 1}}, kFusion},
           {"constant read later", {"#f", "mov ecx, 5", "add eax, ecx", "mov edx, ecx"},
            {"mov ecx, 5", "add eax, ecx", "mov edx, ecx"}, {}, kFusion},
           {"constant beyond 32 bits", {"#f", "mov rcx, 2147483648", "add rax, rcx"},
            {"mov rcx, 2147483648", "add rax, rcx"}, {}, kFusion},
           {"consumer writes the constant's register", {"#f", "mov rcx, 7", "add rcx, rcx"},
            {"mov rcx, 7", "add rcx, rcx"}, {}, kFusion},
           {"consumer addresses through it", {"#f", "mov rcx, 7", "add qword [rcx+8], rcx"},
            {"mov rcx, 7", "add qword [rcx+8], rcx"}, {}, kFusion},
           {"labelled constant right before", {"#f", "l: mov ecx, 5", "cmp eax, ecx"}, {"l: cmp eax, 5"},
            {{&O::ConstantImmediateFusions, 1}}, kFusion},
           {"labelled constant further on", {"#f", "l: mov ecx, 5", "nop", "sub eax, ecx"}, {"l: nop", "sub eax, 5"},
            {{&O::ConstantImmediateFusions, 1}}, kFusion},
           {"unsigned division", {"#f", "mov rcx, 8", "xor edx, edx", "div rcx"}, {"xor edx, edx", "shr rax, 3"},
            {{&O::DivisionStrengthReductions, 1}}, kFusion},
           {"rdx cleared before the divisor", {"#f", "mov edx, 0", "mov rcx, 16", "div rcx"},
            {"mov edx, 0", "shr rax, 4"}, {{&O::DivisionStrengthReductions, 1}}, kFusion},
           // A multiword division leaves a remainder in rdx, which a shift would drop.
           {"rdx not cleared", {"#f", "mov rcx, 8", "div rcx"}, {"mov rcx, 8", "div rcx"}, {}, kFusion},
           {"signed division", {"#f", "mov rcx, 8", "cqo", "idiv rcx"},
            {"cqo", "shr rdx, 61", "add rax, rdx", "sar rax, 3"}, {{&O::DivisionStrengthReductions, 1}}, kFusion},
           {"signed without cqo", {"#f", "mov rcx, 8", "idiv rcx"}, {"mov rcx, 8", "idiv rcx"}, {}, kFusion},
           {"divisor 1", {"#f", "mov rcx, 1", "xor edx, edx", "div rcx"}, {"mov rcx, 1", "xor edx, edx", "div rcx"},
            {}, kFusion},
           {"divisor 6", {"#f", "mov rcx, 6", "xor edx, edx", "div rcx"}, {"mov rcx, 6", "xor edx, edx", "div rcx"},
            {}, kFusion},
           {"32-bit divisor", {"#f", "mov ecx, 8", "xor edx, edx", "div ecx"},
            {"mov ecx, 8", "xor edx, edx", "div ecx"}, {}, kFusion},
           {"remainder read", {"#f", "mov rcx, 8", "xor edx, edx", "div rcx"},
            {"mov rcx, 8", "xor edx, edx", "div rcx"}, {}, kFusion, {}, {{R::Rdx}}},
           {"divisor in rax", {"#f", "mov rax, 8", "cqo", "idiv rax"}, {"mov rax, 8", "cqo", "idiv rax"}, {}, kFusion},
       }) {
    // "unsigned division" and "remainder read" differ only in Rdx being live out. The shift yields
    // the quotient but no remainder, so a live rdx must keep the div.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// lea and mov leave the flags alone while add and sub set them, so these rewrites are valid only
// where nobody reads the flags afterwards; the jo cases hold that line.
TEST(Fusion, DuplicatesAndLea) {
  // With rcx = 2 and rdx = 3, rax becomes 5 and rsi keeps it. Neither input changes before the
  // second copy and add, which would give 5 again, so a move from rsi can stand for both.
  const std::vector<std::string> window = {"#f", "mov rax, rcx", "add rax, rdx", "mov rsi, rax", "mov rax, rcx",
                                           "add rax, rdx"};
  // Works on a copy of the window, so the cases differ in the last instruction alone: jmp ignores
  // the flags, whereas jo needs the overflow flag of the second add, which a mov would not set.
  auto with = [&](const char* last) {
    std::vector<std::string> lines = window;
    lines.push_back(last);
    return lines;
  };
  // Displacements are merged by value: 8 + 4 gives 12, a sub of 16 gives -16, and index 3 at scale
  // 8 plus 4 gives 28. rsp cannot be encoded as an index, so in the rsp case it becomes the base
  // and rbx the index. A repeated lea is a copy only if its inputs still hold: with rbx = 100, the
  // first lea of "first lea changes its base" makes 108 and the second 116. A 32-bit lea clears
  // the upper half, so it can't supply a 64-bit result.
  for (Case c : std::vector<Case>{
           // Alone: the first copy and add would become a lea.
           {"recomputation then jmp", with("jmp L"),
            {"mov rax, rcx", "add rax, rdx", "mov rsi, rax", "mov rax, rsi", "jmp L"},
            {{&O::DuplicateArithmeticCopies, 1}}, {"duplicate-arithmetic-copy"}},
           {"recomputation then jo", with("jo L"),
            {"mov rax, rcx", "add rax, rdx", "mov rsi, rax", "mov rax, rcx", "add rax, rdx", "jo L"}, {},
            {"duplicate-arithmetic-copy"}},
           {"second lea", {"#f", "lea rax, [rbx+8]", "lea rcx, [rbx+8]"}, {"lea rax, [rbx+8]", "mov rcx, rax"},
            {{&O::DuplicateArithmeticCopies, 1}}, kFusion},
           {"second lea of another width", {"#f", "lea eax, [rbx+8]", "lea rcx, [rbx+8]"},
            {"lea eax, [rbx+8]", "lea rcx, [rbx+8]"}, {}, kFusion},
           {"first lea changes its base", {"#f", "lea rbx, [rbx+8]", "lea rcx, [rbx+8]"},
            {"lea rbx, [rbx+8]", "lea rcx, [rbx+8]"}, {}, kFusion},
           {"copy and add", {"#f", "mov rax, rbx", "add rax, 16", "ret"}, {"lea rax, [rbx+16]", "ret"},
            {{&O::MovAddLeaFusions, 1}}, kFusion},
           {"copy and sub", {"#f", "mov rax, rbx", "sub rax, 16", "ret"}, {"lea rax, [rbx-16]", "ret"},
            {{&O::MovAddLeaFusions, 1}}, kFusion},
           {"copy and add of rsp", {"#f", "mov rax, rbx", "add rax, rsp", "ret"}, {"lea rax, [rsp+rbx*1]", "ret"},
            {{&O::MovAddLeaFusions, 1}}, kFusion},
           {"flags read", {"#f", "mov rax, rbx", "add rax, 16", "jo L"}, {"mov rax, rbx", "add rax, 16", "jo L"}, {},
            kFusion},
           {"stack pointer never", {"#f", "mov rsp, rbp", "add rsp, 16", "ret"}, {"mov rsp, rbp", "add rsp, 16", "ret"},
            {}, kFusion},
           {"add after lea", {"#f", "lea rax, [rbx+8]", "add rax, 4", "ret"}, {"lea rax, [rbx+12]", "ret"},
            {{&O::MovAddLeaFusions, 1}}, kFusion},
           {"constant index", {"#f", "mov rcx, 3", "lea rax, [rbx+rcx*8+4]"}, {"lea rax, [rbx+28]"},
            {{&O::MovAddLeaFusions, 1}}, kFusion},
           {"constant index read later", {"#f", "mov rcx, 3", "lea rax, [rbx+rcx*8+4]"},
            {"mov rcx, 3", "lea rax, [rbx+rcx*8+4]"}, {}, kFusion, {}, {{R::Rcx}}},
       }) {
    // The two constant index cases share their input; Rcx in the second one's live set is what
    // keeps the mov, and the lea then stays as it was.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// A value stored to a frame slot and reloaded can be used directly, but the slot store may go only
// when nothing reads the slot later, and the reload only when its register is not needed.
TEST(Literals, StoredAndReloaded) {
  // Running all four together means that an unchanged near miss was declined by each of them, not
  // just by the pattern it is aimed at.
  const std::set<std::string> only = {"literal-propagation-integer", "literal-propagation-sse",
                                      "string-descriptor-copy", "static-link-reload-elision"};
  // 42 fits the 32-bit immediate of a store to memory, so it can go straight to [rbx].
  // 1099511627776 (2^40) does not: it has to pass through rax, which still saves the slot, unless
  // the slot is read later and nothing would be gained.
  const std::vector<std::string> literal = {"#f", "mov qword [rbp-16], 42", "mov rax, qword [rbp-16]",
                                            "mov qword [rbx], rax"};
  // Takes the lines by value, so the shared sequence stays intact for the next case. The appended
  // instruction is the later read that keeps the slot store and the reload, while the final store
  // still receives the constant.
  auto then = [](std::vector<std::string> lines, std::vector<std::string> more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // The reloads swap the registers: r11 gets the old r10 and r10 the old r11. Storing without them
  // must therefore name the opposite registers, r10 to [rbx] and r11 to [rbx+8]. If r10 is live
  // out, it has to end up holding the old r11, so the reloads stay.
  const std::vector<std::string> descriptor = {"#f", "mov qword [rbp-32], r10", "mov qword [rbp-24], r11",
                                               "mov r11, qword [rbp-32]", "mov r10, qword [rbp-24]",
                                               "mov qword [rbx], r11", "mov qword [rbx+8], r10"};
  std::vector<std::string> far = {"#f", "mov rax, qword [rbp-8]"};
  // Sixteen nops make the second load the 17th instruction after the first. None of them writes
  // rax or the slot, so distance alone is the reason to keep the reload.
  for (int k = 0; k < 16; ++k) far.push_back("nop");
  far.push_back("mov rax, qword [rbp-8]");
  // Skips the "#f" line; the rest is expected back unchanged.
  std::vector<std::string> farOut(far.begin() + 1, far.end());
  // The static link cases turn on overlap and clobbers. The cell at rbp-8 covers bytes -8 to -1: a
  // qword store at rbp-16 ends at -9 and is harmless, but the dword store at rbp-4 changes its
  // upper half. A call may overwrite rax, and a load into rax replaces the link. In the mixed SSE
  // case, movss brings in only 32 bits and clears the rest, so xmm0 does not equal xmm1.
  for (Case c : std::vector<Case>{
           {"constant stored on", literal, {"mov qword [rbx], 42"}, {{&O::LiteralPropagationsOptimized, 1}}, only},
           {"slot read later", then(literal, {"mov rcx, qword [rbp-16]"}),
            {"mov qword [rbp-16], 42", "mov rax, qword [rbp-16]", "mov qword [rbx], 42", "mov rcx, qword [rbp-16]"},
            {{&O::LiteralPropagationsOptimized, 1}}, only},
           {"register read later", then(literal, {"mov rcx, rax"}),
            {"mov qword [rbp-16], 42", "mov rax, qword [rbp-16]", "mov qword [rbx], 42", "mov rcx, rax"},
            {{&O::LiteralPropagationsOptimized, 1}}, only},
           {"final address through the register",
            {"#f", "mov qword [rbp-16], 42", "mov rax, qword [rbp-16]", "mov qword [rax+8], rax"},
            {"mov qword [rbp-16], 42", "mov rax, qword [rbp-16]", "mov qword [rax+8], 42"},
            {{&O::LiteralPropagationsOptimized, 1}}, only},
           {"constant beyond 32 bits",
            {"#f", "mov qword [rbp-16], 1099511627776", "mov rax, qword [rbp-16]", "mov qword [rbx], rax"},
            {"mov rax, 1099511627776", "mov qword [rbx], rax"}, {{&O::LiteralPropagationsOptimized, 1}}, only},
           {"constant beyond 32 bits, slot read later",
            {"#f", "mov qword [rbp-16], 1099511627776", "mov rax, qword [rbp-16]", "mov qword [rbx], rax",
             "mov rcx, qword [rbp-16]"},
            {"mov qword [rbp-16], 1099511627776", "mov rax, qword [rbp-16]", "mov qword [rbx], rax",
             "mov rcx, qword [rbp-16]"},
            {}, only},
           {"reload of another slot", {"#f", "mov qword [rbp-16], 42", "mov rax, qword [rbp-24]", "mov qword [rbx], rax"},
            {"mov qword [rbp-16], 42", "mov rax, qword [rbp-24]", "mov qword [rbx], rax"}, {}, only},
           {"sse value stored on", {"#f", "movsd qword [rbp-8], xmm1", "movsd xmm0, qword [rbp-8]", "movsd qword [rbx], xmm0"},
            {"movsd qword [rbx], xmm1"}, {{&O::LiteralPropagationsOptimized, 1}}, only},
           {"sse widths mixed", {"#f", "movsd qword [rbp-8], xmm1", "movss xmm0, dword [rbp-8]", "movsd qword [rbx], xmm0"},
            {"movsd qword [rbp-8], xmm1", "movss xmm0, dword [rbp-8]", "movsd qword [rbx], xmm0"}, {}, only},
           {"descriptor reloaded crosswise", descriptor,
            {"mov qword [rbp-32], r10", "mov qword [rbp-24], r11", "mov qword [rbx], r10", "mov qword [rbx+8], r11"},
            {{&O::RedundantLoadsRemoved, 2}}, only},
           {"descriptor registers read later", descriptor,
            {"mov qword [rbp-32], r10", "mov qword [rbp-24], r11", "mov r11, qword [rbp-32]", "mov r10, qword [rbp-24]",
             "mov qword [rbx], r11", "mov qword [rbx+8], r10"},
            {}, only, {}, {{R::R10}}},
           {"descriptor fields 16 bytes apart",
            {"#f", "mov qword [rbp-40], r10", "mov qword [rbp-24], r11", "mov r10, qword [rbp-40]",
             "mov r11, qword [rbp-24]", "mov qword [rbx], r10", "mov qword [rbx+8], r11"},
            {"mov qword [rbp-40], r10", "mov qword [rbp-24], r11", "mov r10, qword [rbp-40]", "mov r11, qword [rbp-24]",
             "mov qword [rbx], r10", "mov qword [rbx+8], r11"},
            {}, only},
           {"static link reloaded", {"#f", "mov rax, qword [rbp-8]", "mov rcx, qword [rax+16]", "mov qword [rbp-16], rcx",
                                     "mov rax, qword [rbp-8]"},
            {"mov rax, qword [rbp-8]", "mov rcx, qword [rax+16]", "mov qword [rbp-16], rcx"},
            {{&O::StaticLinkReloadsElided, 1}}, only},
           {"static link register written", {"#f", "mov rax, qword [rbp-8]", "mov rax, qword [rax+16]",
                                             "mov rax, qword [rbp-8]"},
            {"mov rax, qword [rbp-8]", "mov rax, qword [rax+16]", "mov rax, qword [rbp-8]"}, {}, only},
           {"static link cell written", {"#f", "mov rax, qword [rbp-8]", "mov dword [rbp-4], ecx",
                                         "mov rax, qword [rbp-8]"},
            {"mov rax, qword [rbp-8]", "mov dword [rbp-4], ecx", "mov rax, qword [rbp-8]"}, {}, only},
           {"static link across a call", {"#f", "mov rax, qword [rbp-8]", "call g", "mov rax, qword [rbp-8]"},
            {"mov rax, qword [rbp-8]", "call g", "mov rax, qword [rbp-8]"}, {}, only},
           {"static link 17 instructions on", far, farOut, {}, only},
       }) {
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// The call can become one instruction because sqrt and sqrtf take their argument and return their
// result in xmm0. sqrtl works on long double, which has no such SSE form. A unit that defines its
// own sqrt keeps the call, since the name no longer means the library function.
TEST(Floats, SqrtIntrinsic) {
  const std::set<std::string> only = {"sqrt-intrinsic"};
  // No case here sets liveOut and the loop does not fill it in, so a const reference is enough.
  for (const Case& c : std::vector<Case>{
           {"sqrt", {"#f", "call sqrt", "ret"}, {"sqrtsd xmm0, xmm0", "ret"}, {{&O::SqrtIntrinsics, 1}}, only},
           {"sqrtf", {"#f", "call sqrtf", "ret"}, {"sqrtss xmm0, xmm0", "ret"}, {{&O::SqrtIntrinsics, 1}}, only},
           {"sqrtl", {"#f", "call sqrtl", "ret"}, {"call sqrtl", "ret"}, {}, only},
           {"through a register", {"#f", "call rax", "ret"}, {"call rax", "ret"}, {}, only},
           {"the unit's own sqrt", {"#f", "call sqrt", "ret", "#sqrt", "sqrt: ret"}, {"call sqrt", "ret", "sqrt: ret"},
            {}, only},
       }) {
    Check(c);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64::optimizer
