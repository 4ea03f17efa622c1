// Register-temp forwarding, indexed addressing, the patterns around calls and float contraction on
// fixtures, each hit beside its near misses. Unless a case names live registers, none is live out of its block.
#include "holvet/emitter/backend/x86_64/optimizer/test_util.h"

namespace holvet::emitter::backend::x86_64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using O = OptimizationResult;
using R = Register;

// An empty set is still a value: assigned to a case's liveOut it engages the optional, so the case
// states that nothing is live out instead of leaving the question open.
const std::set<R> kNone = {};

// The lines are taken by value, so the caller's vector stays as it was. Block marks such as "#f"
// are kept, which a fixture's input needs; testing::Lines appends in the same way but strips them,
// and so serves for expected text.
std::vector<std::string> Then(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// A copy goes away when its consumer can read the copy's source directly. That needs a temporary
// that is dead afterwards, a source that still holds the copied value when the consumer runs, and
// a consumer that reads no more bits than the copy moved. Several near misses break one of these
// conditions.
TEST(Renaming, RegisterTempForwarding) {
  const std::set<std::string> only = {"register-temp-forwarding"};
  // "source written between" writes eax, which also clears the upper half of rax, so a write
  // through a narrower name counts as a write of the source. "label between" stays because a jump
  // to l may arrive with another value in rcx. "three operands" is a hit although xmm1 is live
  // out: the consumer overwrites the temporary, so the live value is the sum and not the copy. A
  // consumer that also writes or reads the source is left alone.
  for (Case c : std::vector<Case>{
           {"into an add", {"#f", "mov rcx, rax", "add rdx, rcx"}, {"add rdx, rax"},
            {{&O::RegisterTempForwardsEliminated, 1}}, only},
           {"temporary read later", {"#f", "mov rcx, rax", "add rdx, rcx"}, {"mov rcx, rax", "add rdx, rcx"}, {},
            only, {}, {{R::Rcx}}},
           {"consumer writes the source", {"#f", "mov rcx, rax", "add rax, rcx"}, {"mov rcx, rax", "add rax, rcx"},
            {}, only},
           {"compare with the source", {"#f", "mov rcx, rax", "cmp rcx, rax"}, {"mov rcx, rax", "cmp rcx, rax"}, {},
            only},
           {"compare", {"#f", "mov rcx, rax", "cmp rcx, rdx"}, {"cmp rax, rdx"},
            {{&O::RegisterTempForwardsEliminated, 1}}, only},
           {"through an address", {"#f", "mov rcx, rax", "mov rdx, qword [rcx+8]"}, {"mov rdx, qword [rax+8]"},
            {{&O::RegisterTempForwardsEliminated, 1}}, only},
           {"a store of the temporary", {"#f", "mov rcx, rax", "mov rdx, rcx"}, {"mov rcx, rax", "mov rdx, rcx"}, {},
            only},
           // The address's base is the whole register; the move wrote its low half.
           {"base of another width", {"#f", "mov ecx, eax", "mov rdx, qword [rcx+8]"},
            {"mov ecx, eax", "mov rdx, qword [rcx+8]"}, {}, only},
           {"three operands", {"#f", "movsd xmm1, xmm0", "vaddsd xmm1, xmm1, xmm2"}, {"vaddsd xmm1, xmm0, xmm2"},
            {{&O::RegisterTempForwardsEliminated, 1}}, only, {}, {{R::Xmm1}}},
           // movss copies 32 bits: a double consumer would read the temporary's own bits above them.
           {"single into double", {"#f", "movss xmm1, xmm0", "addsd xmm2, xmm1"},
            {"movss xmm1, xmm0", "addsd xmm2, xmm1"}, {}, only},
           {"single into single", {"#f", "movss xmm1, xmm0", "addss xmm2, xmm1"}, {"addss xmm2, xmm0"},
            {{&O::RegisterTempForwardsEliminated, 1}}, only},
           {"source written between", {"#f", "mov rcx, rax", "mov eax, 1", "add rdx, rcx"},
            {"mov rcx, rax", "mov eax, 1", "add rdx, rcx"}, {}, only},
           {"label between", {"#f", "mov rcx, rax", "l: add rdx, rcx"}, {"mov rcx, rax", "l: add rdx, rcx"}, {},
            only},
       }) {
    // The loop holds its case by value so that this field can be filled in. "temporary read later"
    // and "three operands" bring their own set, which must survive: with rcx counted as dead, the
    // first of them would be a hit.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// Another instruction sharing the rewritten address keeps its text.
TEST(Renaming, DeadSourceMoves) {
  // Here the copy goes by renaming its source backwards: the load that produced the source writes
  // the copy's destination instead, and the reads in between follow. With rax loaded, added to rdx
  // and copied to rcx, the load fills rcx, the add reads rcx and the copy disappears. The old
  // source must be dead after the copy, and the destination must not be needed between the load
  // and the copy.
  const std::set<std::string> only = {"redundant-register-move-dead-source"};
  // rsi is loaded, compared, checked by a guard and copied into rcx.
  auto guarded = [](const char* stub, const char* leave) {
    return std::vector<std::string>{"#f", "mov rsi, qword [rbp-16]", "cmp rsi, 0", "jl guard.cold.1", "mov rcx, rsi",
                                    "mov qword [rbp-8], rcx", "ret", std::string("guard.cold.1: ") + stub, leave};
  };
  // The renaming crosses the guard: the stub's "mov rdi, rsi" has to become "mov rdi, rcx",
  // because after the change nothing loads rsi any more.
  const std::vector<std::string> renamed = {"mov rcx, qword [rbp-16]", "cmp rcx, 0", "jl guard.cold.1",
                                            "mov qword [rbp-8], rcx", "ret", "guard.cold.1: mov rdi, rcx",
                                            "jmp rt_fail"};
  // A producer such as "add rax, rdx" reads the register it writes, so changing its destination to
  // rcx would add to the wrong value. A labelled copy can be reached without the load above it. In
  // "shift count" the count of shl has to be in cl, so ecx cannot be renamed to edx. "stub named
  // elsewhere" adds a second jump to the stub, and on that way in rcx need not hold the loaded
  // value. A guard whose stub cannot be found leaves its reads unknown, so the copy stays.
  for (Case c : std::vector<Case>{
           {"producer writes the destination", {"#f", "mov rax, qword [rbp-16]", "add rdx, rax", "mov rcx, rax"},
            {"mov rcx, qword [rbp-16]", "add rdx, rcx"}, {{&O::DeadSourceRegisterMovesEliminated, 1}}, only},
           {"source read later", {"#f", "mov rax, qword [rbp-16]", "add rdx, rax", "mov rcx, rax"},
            {"mov rax, qword [rbp-16]", "add rdx, rax", "mov rcx, rax"}, {}, only, {}, {{R::Rax}}},
           {"labelled move", {"#f", "mov rax, qword [rbp-16]", "l: mov rcx, rax"},
            {"mov rax, qword [rbp-16]", "l: mov rcx, rax"}, {}, only},
           {"into the frame pointer", {"#f", "mov rax, qword [rbp-16]", "mov rbp, rax"},
            {"mov rax, qword [rbp-16]", "mov rbp, rax"}, {}, only},
           {"producer that computes", {"#f", "add rax, rdx", "mov rcx, rax"}, {"add rax, rdx", "mov rcx, rax"}, {},
            only},
           {"destination read between", {"#f", "mov rax, qword [rbp-16]", "add rax, rcx", "mov rcx, rax"},
            {"mov rax, qword [rbp-16]", "add rax, rcx", "mov rcx, rax"}, {}, only},
           // cqo reads rax though no operand shows it.
           {"implicit reader", {"#f", "mov rax, qword [rbp-16]", "cqo", "mov rcx, rax"},
            {"mov rax, qword [rbp-16]", "cqo", "mov rcx, rax"}, {}, only},
           {"shift count", {"#f", "mov ecx, dword [rbp-16]", "shl rax, cl", "mov edx, ecx"},
            {"mov ecx, dword [rbp-16]", "shl rax, cl", "mov edx, ecx"}, {}, only},
           {"across a guard", guarded("mov rdi, rsi", "jmp rt_fail"), renamed,
            {{&O::DeadSourceRegisterMovesEliminated, 1}}, only},
           {"stub reads the destination", guarded("mov rdi, rcx", "jmp rt_fail"),
            testing::Lines(guarded("mov rdi, rcx", "jmp rt_fail")), {}, only},
           {"stub reads the source through an address", guarded("mov rdi, qword [rsi]", "jmp rt_fail"),
            testing::Lines(guarded("mov rdi, qword [rsi]", "jmp rt_fail")), {}, only},
           {"stub named elsewhere", Then(guarded("mov rdi, rsi", "jmp rt_fail"), {"jmp guard.cold.1"}),
            testing::Lines(guarded("mov rdi, rsi", "jmp rt_fail"), {"jmp guard.cold.1"}), {}, only},
           {"stub missing", {"#f", "mov rsi, qword [rbp-16]", "jl guard.cold.9", "mov rcx, rsi", "ret"},
            {"mov rsi, qword [rbp-16]", "jl guard.cold.9", "mov rcx, rsi", "ret"}, {}, only},
           // The classifier reads xmm0 through the stub's jump.
           {"floating stub", {"#f", "movsd xmm0, qword [rbp-16]", "ucomisd xmm0, xmm1", "jne guard.cold.1",
                              "movsd xmm2, xmm0", "movsd xmm0, qword [rbp-24]", "ret", "guard.cold.1: mov edi, 7",
                              "jmp rt_runtime_failure_map_classify_floating"},
            {"movsd xmm0, qword [rbp-16]", "ucomisd xmm0, xmm1", "jne guard.cold.1", "movsd xmm2, xmm0",
             "movsd xmm0, qword [rbp-24]", "ret", "guard.cold.1: mov edi, 7",
             "jmp rt_runtime_failure_map_classify_floating"},
            {}, only},
       }) {
    // "source read later" keeps its live rax, and that set alone turns the first case's hit into a
    // miss, as both have the same input. The other cases rely on the empty set for a source that
    // is dead after the copy.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// A block's head copies rax into rbx, and each predecessor has just put a value into rax. The
// staging register can be skipped if all predecessors write rbx themselves; then the head's copy
// is dropped. It is all or nothing: one way in that still delivered its value in rax would reach
// the block with a stale rbx.
TEST(Renaming, PhiHeadStaging) {
  const std::set<std::string> only = {"phi-head-staging-elimination"};
  // L1 is entered from the jump and by falling through; rax is dead once copied into rbx.
  auto head = [](const char* jumpProducer, const char* before, const char* fallProducer) {
    return std::vector<std::string>{"#f", "cmp rdi, 0", "je L0", jumpProducer, "jmp L1", "#f", before,
                                    std::string("L0: ") + fallProducer, "#f", "L1: mov rbx, rax",
                                    "mov qword [rbp-8], rbx", "mov eax, 0", "ret"};
  };
  // In the first case the jump's side turns "mov rax, rdx" into "mov rbx, rdx", the L0 side turns
  // "mov rax, rcx" into "mov rbx, rcx", and label L1 moves on to the store behind the dropped
  // copy. The counter is 1, since it counts the head's copy and not the two producers. An address
  // taken of L1, or an indirect jump, means that control may arrive from a place with no known
  // producer, so the copy has to stay.
  for (Case c : std::vector<Case>{
           {"every way in produces the source", head("mov rax, rdx", "nop", "mov rax, rcx"),
            {"cmp rdi, 0", "je L0", "mov rbx, rdx", "jmp L1", "nop", "L0: mov rbx, rcx",
             "L1: mov qword [rbp-8], rbx", "mov eax, 0", "ret"},
            {{&O::PhiStagingMovesEliminated, 1}}, only},
           {"a producer that computes", head("add rax, rdx", "nop", "mov rax, rcx"),
            testing::Lines(head("add rax, rdx", "nop", "mov rax, rcx")), {}, only},
           {"label's address taken", head("mov rax, rdx", "lea rsi, [rip+L1]", "mov rax, rcx"),
            testing::Lines(head("mov rax, rdx", "lea rsi, [rip+L1]", "mov rax, rcx")), {}, only},
           {"no way in by falling through",
            {"#f", "mov rax, rdx", "jmp L1", "#f", "mov rax, rcx", "jmp L2", "#f", "L1: mov rbx, rax", "L2: ret"},
            {"mov rax, rdx", "jmp L1", "mov rax, rcx", "jmp L2", "L1: mov rbx, rax", "L2: ret"}, {}, only},
           // On the conditional jump's fall-through side rbx is read, and it would change there too.
           {"destination read past a conditional jump",
            {"#f", "mov rax, rdx", "jne L1", "mov qword [rbp-16], rbx", "#f", "mov rax, rcx", "#f",
             "L1: mov rbx, rax", "mov eax, 0", "ret"},
            {"mov rax, rdx", "jne L1", "mov qword [rbp-16], rbx", "mov rax, rcx", "L1: mov rbx, rax", "mov eax, 0",
             "ret"},
            {}, only},
           {"conditional jump, nothing read past it",
            {"#f", "mov rax, rdx", "jne L1", "mov rbx, 1", "#f", "mov rax, rcx", "#f", "L1: mov rbx, rax",
             "mov eax, 0", "ret"},
            {"mov rbx, rdx", "jne L1", "mov rbx, 1", "mov rbx, rcx", "L1: mov eax, 0", "ret"},
            {{&O::PhiStagingMovesEliminated, 1}}, only},
           {"an indirect jump in the function", head("mov rax, rdx", "jmp rsi", "mov rax, rcx"),
            testing::Lines(head("mov rax, rdx", "jmp rsi", "mov rax, rcx")), {}, only},
       }) {
    // No case here names live registers, so each gets the empty set. Whether rax and rbx are dead
    // is then decided by the instructions themselves, such as the "mov rbx, 1" after the
    // conditional jump.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

TEST(Renaming, SharedAddressStays) {
  // Both loads spell their address [rcx+8] but mean different ones, as rcx is overwritten between
  // them. Forwarding rax into the second load must leave the first with the old rcx.
  testing::Fixture fixture({"#f", "mov rsi, qword [rcx+8]", "mov rcx, rax", "mov rdx, qword [rcx+8]"});
  // Sharing has to come after the lines are read and before the run. It makes equal operands one
  // object, so a rewrite in place would turn the first load into [rax+8] as well; the pattern
  // needs an operand of its own for the second load.
  fixture.Share();
  // This test drives a fixture directly instead of a Case, so the live set goes straight into the
  // facts. With rcx dead at the end, the copy into it can go once the second load reads rax.
  fixture.facts.liveOut = kNone;
  testing::Optimize(fixture, true, 1, ostel::platform::kOptimizationO1, {"register-temp-forwarding"});
  EXPECT_EQ(fixture.Text(), testing::Rendered({"mov rsi, qword [rcx+8]", "mov rdx, qword [rax+8]"}));
}

// Address arithmetic moves into the memory operand in three forms. After "add rsi, rcx", [rsi+8]
// becomes [rsi+rcx*1+8]. After "imul rcx, rdx, 8", [rbx+rcx*1] becomes [rbx+rdx*8]. After "lea
// rcx, [rbx+16]", [rcx+8] becomes [rbx+24], as 16 + 8 = 24. In each form the inputs of the
// arithmetic must still hold their values at the access.
TEST(Addressing, FoldedIntoTheAccess) {
  const std::set<std::string> only = {"indexed-addressing-base-add-fusion", "indexed-addressing-scale-fold",
                                      "indexed-addressing-lea-fold"};
  // Dropping the add also drops its flags and its new base value, so neither may be read later. A
  // multiplier of 3 stays, because an address can scale by 1, 2, 4 or 8. A displacement is a
  // signed 32-bit number, so 2147483647 + 8 does not fit. With "imul rcx, rcx, 8" kept for a later
  // reader, the access sees the product: if rcx was 2 it is now 16, and scaling it again would
  // give 128.
  for (Case c : std::vector<Case>{
           {"base add", {"#f", "add rsi, rcx", "mov rax, qword [rsi+8]", "ret"},
            {"mov rax, qword [rsi+rcx*1+8]", "ret"}, {{&O::IndexedAddressingFusions, 1}}, only},
           // ret reads the callee-saved registers.
           {"base add of a callee-saved register", {"#f", "add rbx, rcx", "mov rax, qword [rbx+8]", "ret"},
            {"add rbx, rcx", "mov rax, qword [rbx+8]", "ret"}, {}, only},
           {"base add, flags read", {"#f", "add rsi, rcx", "mov rax, qword [rsi+8]", "jne L"},
            {"add rsi, rcx", "mov rax, qword [rsi+8]", "jne L"}, {}, only},
           {"base add, the load overwrites the base",
            {"#f", "add rsi, rcx", "mov rsi, qword [rsi+8]", "mov rax, rsi", "ret"},
            {"mov rsi, qword [rsi+rcx*1+8]", "mov rax, rsi", "ret"}, {{&O::IndexedAddressingFusions, 1}}, only},
           // A byte load leaves the rest of the base as the add made it.
           {"base add, a byte load into the base",
            {"#f", "add rsi, rcx", "mov sil, byte [rsi+8]", "mov rax, rsi", "ret"},
            {"add rsi, rcx", "mov sil, byte [rsi+8]", "mov rax, rsi", "ret"}, {}, only},
           {"base add, the base stored", {"#f", "add rsi, rcx", "mov qword [rsi+8], rsi", "ret"},
            {"add rsi, rcx", "mov qword [rsi+8], rsi", "ret"}, {}, only},
           {"base add, the index written between", {"#f", "add rsi, rcx", "mov rcx, 1", "mov rax, qword [rsi+8]", "ret"},
            {"add rsi, rcx", "mov rcx, 1", "mov rax, qword [rsi+8]", "ret"}, {}, only},
           {"base add of the stack pointer", {"#f", "add rsp, rcx", "mov rax, qword [rsp+8]", "ret"},
            {"add rsp, rcx", "mov rax, qword [rsp+8]", "ret"}, {}, only},
           {"scale", {"#f", "imul rcx, rdx, 8", "mov rax, qword [rbx+rcx*1]"}, {"mov rax, qword [rbx+rdx*8]"},
            {{&O::IndexedAddressingFusions, 1}}, only},
           {"scale, product read later", {"#f", "imul rcx, rdx, 8", "mov rax, qword [rbx+rcx*1]"},
            {"imul rcx, rdx, 8", "mov rax, qword [rbx+rdx*8]"}, {{&O::IndexedAddressingRetargets, 1}}, only, {},
            {{R::Rcx}}},
           {"scale of itself, read later", {"#f", "imul rcx, rcx, 8", "mov rax, qword [rbx+rcx*1]"},
            {"imul rcx, rcx, 8", "mov rax, qword [rbx+rcx*1]"}, {}, only, {}, {{R::Rcx}}},
           {"scale by 3", {"#f", "imul rcx, rdx, 3", "mov rax, qword [rbx+rcx*1]"},
            {"imul rcx, rdx, 3", "mov rax, qword [rbx+rcx*1]"}, {}, only},
           {"lea", {"#f", "lea rcx, [rbx+16]", "mov rax, qword [rcx+8]"}, {"mov rax, qword [rbx+24]"},
            {{&O::IndexedAddressingFusions, 1}}, only},
           {"lea, sum beyond 32 bits", {"#f", "lea rcx, [rbx+2147483647]", "mov rax, qword [rcx+8]"},
            {"lea rcx, [rbx+2147483647]", "mov rax, qword [rcx+8]"}, {}, only},
           {"lea, the index is the lea's register", {"#f", "lea rcx, [rbx+16]", "mov rax, qword [rcx+rcx*2]"},
            {"lea rcx, [rbx+16]", "mov rax, qword [rcx+rcx*2]"}, {}, only},
           {"lea, a call between", {"#f", "lea rcx, [rbx+16]", "call g", "mov rax, qword [rcx+8]"},
            {"lea rcx, [rbx+16]", "call g", "mov rax, qword [rcx+8]"}, {}, only},
       }) {
    // The two scale cases that read the product later keep their live rcx. In the first of them
    // the imul has to remain, yet the address can still use rdx, and this is counted as a retarget
    // and not as a fusion.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// The cases follow a value through a frame slot on either side of a call: stored and reloaded as
// an argument, saved and restored around the call, or stored from the returned register and
// reloaded. A store can go once its value reaches the reader by register or immediate and the slot
// is not read again.
TEST(Calls, ArgumentsSavesAndReturns) {
  const std::set<std::string> calls = {
      "call-argument-immediate-bypass", "call-argument-sse-direct-load", "call-argument-immediate-forwarding",
      "call-argument-forwarding",       "call-save-restore-elimination", "call-pre-store-elimination",
      "call-return-forwarding"};
  // The near misses on returned values, and one of the hits, run with this pattern alone, so the
  // other call patterns cannot change the slot's store or reload.
  const std::set<std::string> returns = {"call-return-forwarding"};
  // A slot on rsp may be a stack argument that the callee reads, so it is kept. rbx survives a
  // call by the ABI, which makes its save and restore redundant, while rax may be changed and
  // needs them. The restore behind three nops is the fourth instruction after the call and is no
  // longer matched. A dword store replaces 4 of the 8 bytes written before the call, so the
  // earlier store stays. A slot's bits move from rax to xmm0 by movq, without conversion.
  for (Case c : std::vector<Case>{
           {"immediate argument bypassed", {"#f", "mov qword [rbp-8], 5", "mov rdi, 5", "call f"},
            {"mov rdi, 5", "call f"}, {{&O::CallArgTempsEliminated, 1}}, calls},
           {"slot on rsp", {"#f", "mov qword [rsp+8], 5", "mov rdi, 5", "call f"},
            {"mov qword [rsp+8], 5", "mov rdi, 5", "call f"}, {}, calls},
           {"slot read by the call's argument", {"#f", "mov qword [rbp-8], 5", "mov rdi, 5", "call f", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], 5", "mov rdi, 5", "call f", "mov rax, qword [rbp-8]"}, {}, calls},
           {"register argument forwarded", {"#f", "mov qword [rbp-8], rax", "mov rdi, qword [rbp-8]", "call f"},
            {"mov rdi, rax", "call f"}, {{&O::CallArgTempsEliminated, 1}}, calls},
           {"immediate argument forwarded", {"#f", "mov dword [rbp-8], 7", "mov edi, dword [rbp-8]", "call f"},
            {"mov edi, 7", "call f"}, {{&O::CallArgTempsEliminated, 1}}, calls},
           {"argument of another width", {"#f", "mov qword [rbp-8], 7", "mov edi, dword [rbp-8]", "call f"},
            {"mov qword [rbp-8], 7", "mov edi, dword [rbp-8]", "call f"}, {}, calls},
           {"float argument from a general register",
            {"#f", "mov qword [rbp-8], rax", "movsd xmm0, qword [rbp-8]", "call f"}, {"movq xmm0, rax", "call f"},
            {{&O::CallArgSseLoadsOptimized, 1}}, calls},
           {"save and restore around a call", {"#f", "mov qword [rbp-16], rbx", "call f", "mov rbx, qword [rbp-16]"},
            {"call f"}, {{&O::CallSaveRestoresEliminated, 1}}, calls},
           // rbx is named elsewhere, so that no pruning of unused saves takes the pair.
           {"restore four after the call",
            {"#f", "mov qword [rbp-16], rbx", "call f", "nop", "nop", "nop", "mov rbx, qword [rbp-16]", "mov rax, rbx"},
            {"mov qword [rbp-16], rbx", "call f", "nop", "nop", "nop", "mov rbx, qword [rbp-16]", "mov rax, rbx"}, {},
            calls},
           {"save of a caller-saved register",
            {"#f", "mov qword [rbp-16], rax", "call f", "mov rax, qword [rbp-16]"},
            {"mov qword [rbp-16], rax", "call f", "mov rax, qword [rbp-16]"}, {}, calls},
           {"store before a call overwritten after it", {"#f", "mov qword [rbp-8], rax", "call f", "mov qword [rbp-8], rcx"},
            {"call f", "mov qword [rbp-8], rcx"}, {{&O::CallPreStoresEliminated, 1}}, calls},
           {"overwritten by a narrower store", {"#f", "mov qword [rbp-8], rax", "call f", "mov dword [rbp-8], ecx"},
            {"mov qword [rbp-8], rax", "call f", "mov dword [rbp-8], ecx"}, {}, calls},
           {"returned value forwarded", {"#f", "call f", "mov qword [rbp-8], rax", "mov rcx, qword [rbp-8]"},
            {"call f", "mov rcx, rax"}, {{&O::CallReturnTempLoadsOptimized, 1}}, returns},
           {"returned byte widened", {"#f", "call f", "mov byte [rbp-1], al", "movzx ecx, byte [rbp-1]"},
            {"call f", "movzx ecx, al"}, {{&O::CallReturnTempLoadsOptimized, 1}}, calls},
           {"rdx is no return register", {"#f", "call f", "mov qword [rbp-8], rdx", "mov rcx, qword [rbp-8]"},
            {"call f", "mov qword [rbp-8], rdx", "mov rcx, qword [rbp-8]"}, {}, returns},
           {"xmm1 is no return register", {"#f", "call f", "movsd qword [rbp-8], xmm1", "movsd xmm2, qword [rbp-8]"},
            {"call f", "movsd qword [rbp-8], xmm1", "movsd xmm2, qword [rbp-8]"}, {}, returns},
           {"store not right after the call", {"#f", "call f", "nop", "mov qword [rbp-8], rax", "mov rcx, qword [rbp-8]"},
            {"call f", "nop", "mov qword [rbp-8], rax", "mov rcx, qword [rbp-8]"}, {}, returns},
           {"reload of another width", {"#f", "call f", "mov qword [rbp-8], rax", "mov ecx, dword [rbp-8]"},
            {"call f", "mov qword [rbp-8], rax", "mov ecx, dword [rbp-8]"}, {}, returns},
       }) {
    // With no register live out, what keeps a store or a register in these cases is a reader in
    // the lines, such as the reload of [rbp-8] after the call.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

// A multiplication and the addition or subtraction that uses its product become one fused
// instruction. The multiplication disappears, so its factors must be unchanged at the later
// instruction and the product must have no other reader. Both two-operand and three-operand forms
// are covered.
TEST(Floats, Contraction) {
  const std::set<std::string> only = {"float-contraction", "float-contraction-vex"};
  // A fused instruction rounds once where the pair rounds twice, so results can differ in the last
  // bit. That is why fusing needs the FpContract bit on top of the level; the first case passes no
  // bits and keeps the same pair that the second case fuses.
  const auto contract = ostel::platform::kOptimizationO2 | ostel::platform::Optimization::FpContract;
  // The 231 forms add the product of the last two operands to the destination: xmm2 + xmm0*xmm1.
  // The 213 form multiplies the destination by the second operand and then applies the third:
  // xmm0*xmm1 - xmm3. When the product is subtracted, it is negated: xmm6 - xmm4*xmm5 is
  // vfnmadd231ss. "added to itself" needs the product twice and has no separate addend. In "vex
  // with a move" the addend xmm4 differs from the destination, so a movsd first puts it into xmm3.
  for (Case c : std::vector<Case>{
           {"without contraction", {"#f", "mulsd xmm0, xmm1", "addsd xmm2, xmm0"},
            {"mulsd xmm0, xmm1", "addsd xmm2, xmm0"}, {}, {}},
           {"product as source", {"#f", "mulsd xmm0, xmm1", "addsd xmm2, xmm0"}, {"vfmadd231sd xmm2, xmm0, xmm1"},
            {{&O::FloatContractions, 1}}, only, {}, {}, contract},
           {"product read later", {"#f", "mulsd xmm0, xmm1", "addsd xmm2, xmm0"},
            {"mulsd xmm0, xmm1", "addsd xmm2, xmm0"}, {}, only, {}, {{R::Xmm0}}, contract},
           {"product as destination", {"#f", "mulsd xmm0, xmm1", "subsd xmm0, xmm3"}, {"vfmsub213sd xmm0, xmm1, xmm3"},
            {{&O::FloatContractions, 1}}, only, {}, {{R::Xmm0}}, contract},
           {"subtracted from", {"#f", "mulss xmm4, xmm5", "subss xmm6, xmm4"}, {"vfnmadd231ss xmm6, xmm4, xmm5"},
            {{&O::FloatContractions, 1}}, only, {}, {}, contract},
           {"added to itself", {"#f", "mulsd xmm0, xmm1", "addsd xmm0, xmm0"}, {"mulsd xmm0, xmm1", "addsd xmm0, xmm0"},
            {}, only, {}, {}, contract},
           {"other precision", {"#f", "mulsd xmm0, xmm1", "addss xmm2, xmm0"}, {"mulsd xmm0, xmm1", "addss xmm2, xmm0"},
            {}, only, {}, {}, contract},
           {"multiplier written between", {"#f", "mulsd xmm0, xmm1", "movsd xmm1, xmm7", "addsd xmm2, xmm0"},
            {"mulsd xmm0, xmm1", "movsd xmm1, xmm7", "addsd xmm2, xmm0"}, {}, only, {}, {}, contract},
           {"vex with a move", {"#f", "vmulsd xmm2, xmm0, xmm1", "vaddsd xmm3, xmm4, xmm2"},
            {"movsd xmm3, xmm4", "vfmadd231sd xmm3, xmm0, xmm1"}, {{&O::FloatContractions, 1}}, only, {}, {},
            contract},
           {"vex accumulating", {"#f", "vmulsd xmm2, xmm0, xmm1", "vsubsd xmm4, xmm4, xmm2"},
            {"vfnmadd231sd xmm4, xmm0, xmm1"}, {{&O::FloatContractions, 1}}, only, {}, {}, contract},
           {"vex accumulator is a factor", {"#f", "vmulsd xmm2, xmm0, xmm1", "vsubsd xmm0, xmm2, xmm3"},
            {"vmulsd xmm2, xmm0, xmm1", "vsubsd xmm0, xmm2, xmm3"}, {}, only, {}, {}, contract},
       }) {
    // Two cases keep a live xmm0 with opposite results. In "product read later" it is the bare
    // product, which fusing would lose; in "product as destination" it is the difference, which
    // the fused instruction itself leaves in xmm0.
    if (!c.liveOut) c.liveOut = kNone;
    Check(c);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64::optimizer
