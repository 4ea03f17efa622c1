// The forwarding, copy, move, dead-store, flag, stack and push/pop patterns on fixtures.
#include "holvet/emitter/backend/x86_64/optimizer/test_util.h"

namespace holvet::emitter::backend::x86_64::optimizer {
namespace {

using testing::Case;
using testing::Check;
using testing::Fixture;
using Counter = testing::Counter;

// Runs small assembly listings through the peephole patterns and compares the remaining text and
// the counters with what each case expects. A case holds a name, the input lines, the expected
// lines, the counters with their values and, where given, the patterns to run and the stack slots
// whose address counts as taken. Input without the "#f" marker has no blocks, so patterns that
// depend on block facts must leave it alone. Cases that expect unchanged text and an empty counter
// list pin down a refusal, and they matter as much as the rewrites, since a pattern that grows too
// eager fails there first.
const std::set<std::string> kAdjacent = {"adjacent-store-load-forwarding"};
// The forwarding that leaves a self-move and the pattern that removes it (the store itself, whose
// slot nothing else reads, the call-argument forwarding would take).
const std::set<std::string> kAdjacentAndMoves = {"adjacent-store-load-forwarding", "redundant-register-move"};
// Run alone, so that a load directly after the store or a store that becomes dead is not rewritten
// by a neighbouring pattern and the text shows this pattern's reach.
const std::set<std::string> kWindowed = {"windowed-store-load-forwarding"};
// Naming one pattern is what makes the refusal at the first follower visible: nothing else may
// rewrite that load.
const std::set<std::string> kRedundantLoad = {"redundant-load-forwarding"};
const std::set<std::string> kLoadStore = {"load-store-forwarding"};
// The integer and SSE variants run together, so a case that expects no change shows that neither
// of them takes the load.
const std::set<std::string> kCopy = {"memory-copy-propagation-integer", "memory-copy-propagation-sse"};
const std::set<std::string> kDeadStore = {"dead-store-elimination"};

// The load directly after a store to the same location takes the stored value from the immediate
// or register instead of memory. The store itself stays, because this pattern does not ask whether
// something else reads the slot. One forwarded load adds one to RedundantLoadsRemoved.
TEST(Patterns, AdjacentForwarding) {
  using O = OptimizationResult;
  // The constants follow the width of the store and the kind of load. A byte store of -1 leaves
  // 0xff, which movzx turns into 255. A word store of 0x8000 has bit 15 set, so movsx gives
  // -32768. A dword store of -1 read by a 32-bit load must become 4294967295, since the upper half
  // of rcx ends up clear. When 32 bits are stored and 64 are loaded, half of the loaded bytes came
  // from elsewhere and nothing may change. A labelled load stays too, as a jump can reach it
  // without passing the store.
  for (const Case& c : std::vector<Case>{
           {"immediate", {"#f", "mov qword [rbp-8], 5", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], 5", "mov rax, 5"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"byte -1 zero-extended", {"#f", "mov byte [rbp-1], -1", "movzx eax, byte [rbp-1]"},
            {"mov byte [rbp-1], -1", "mov eax, 255"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"word sign-extended", {"#f", "mov word [rbp-2], 0x8000", "movsx eax, word [rbp-2]"},
            {"mov word [rbp-2], 0x8000", "mov eax, -32768"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"dword -1 into a 32-bit load", {"#f", "mov dword [rbp-4], -1", "mov ecx, dword [rbp-4]"},
            {"mov dword [rbp-4], -1", "mov ecx, 4294967295"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"register", {"#f", "mov qword [rbp-8], rcx", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "mov rax, rcx"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"into movsxd", {"#f", "mov dword [rbp-4], ecx", "movsxd rax, dword [rbp-4]"},
            {"mov dword [rbp-4], ecx", "movsxd rax, ecx"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"gpr to movsd", {"#f", "mov qword [rbp-8], rax", "movsd xmm0, qword [rbp-8]"},
            {"mov qword [rbp-8], rax", "movq xmm0, rax"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"gpr to movss", {"#f", "mov dword [rbp-4], eax", "movss xmm1, dword [rbp-4]"},
            {"mov dword [rbp-4], eax", "movd xmm1, eax"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"sse to gpr", {"#f", "movsd qword [rbp-8], xmm2", "mov rax, qword [rbp-8]"},
            {"movsd qword [rbp-8], xmm2", "movq rax, xmm2"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"sse to sse", {"#f", "movss dword [rbp-4], xmm2", "movss xmm3, dword [rbp-4]"},
            {"movss dword [rbp-4], xmm2", "movss xmm3, xmm2"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
           {"32-bit store, 64-bit movsd", {"#f", "mov dword [rbp-8], eax", "movsd xmm0, qword [rbp-8]"},
            {"mov dword [rbp-8], eax", "movsd xmm0, qword [rbp-8]"}, {}, kAdjacent},
           {"sizes differ", {"#f", "mov dword [rbp-8], eax", "mov rcx, qword [rbp-8]"},
            {"mov dword [rbp-8], eax", "mov rcx, qword [rbp-8]"}, {}, kAdjacent},
           {"labelled load", {"#f", "mov qword [rbp-8], rcx", "l: mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "l: mov rax, qword [rbp-8]"}, {}, kAdjacent},
           // The 32-bit self-move it makes stays: the load it replaces cleared the upper half too.
           {"32-bit self-move stays", {"#f", "mov dword [rbp-4], eax", "mov eax, dword [rbp-4]"},
            {"mov dword [rbp-4], eax", "mov eax, eax"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacentAndMoves},
           {"64-bit self-move goes", {"#f", "mov qword [rbp-8], rax", "mov rax, qword [rbp-8]", "ret"},
            {"mov qword [rbp-8], rax", "ret"}, {{&O::RedundantLoadsRemoved, 1}, {&O::RedundantMovsRemoved, 1}},
            kAdjacentAndMoves},
           // Without blocks the adjacent pattern still forwards; it asks nothing of the facts.
           {"whole stream", {"mov qword [rbp-8], 5", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], 5", "mov rax, 5"}, {{&O::RedundantLoadsRemoved, 1}}, kAdjacent},
       }) {
    Check(c);
  }
}

// Forwards across instructions that lie between the store and the load. That needs more proof than
// the adjacent case: the stored register, the slot and the base register must all be unchanged,
// and control must not enter or leave in between.
TEST(Patterns, WindowedForwarding) {
  using O = OptimizationResult;
  // The window is four followers: with three nops the load is the fourth and is forwarded, with
  // four nops it is the fifth and stays. Writing cl spoils rcx, although only its low byte
  // changes. A dword at rbp-4 covers the upper half of the qword at rbp-8, whereas the qword at
  // rbp-16 ends just where that slot begins and does no harm. Without blocks there are no facts
  // about the slot, so its address counts as taken and the load stays.
  for (const Case& c : std::vector<Case>{
           {"within the window", {"#f", "mov qword [rbp-8], rcx", "mov edx, 1", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "mov edx, 1", "mov rax, rcx"}, {{&O::WindowedLoadsOptimized, 1}}, kWindowed},
           {"immediate, fourth follower",
            {"#f", "mov qword [rbp-8], 7", "nop", "nop", "nop", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], 7", "nop", "nop", "nop", "mov rax, 7"}, {{&O::WindowedLoadsOptimized, 1}}, kWindowed},
           {"beyond the window", {"#f", "mov qword [rbp-8], 7", "nop", "nop", "nop", "nop", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], 7", "nop", "nop", "nop", "nop", "mov rax, qword [rbp-8]"}, {}, kWindowed},
           {"other slot written", {"#f", "mov qword [rbp-8], rcx", "mov qword [rbp-16], rdx", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "mov qword [rbp-16], rdx", "mov rax, rcx"}, {{&O::WindowedLoadsOptimized, 1}},
            kWindowed},
           {"stored register written", {"#f", "mov qword [rbp-8], rcx", "mov cl, 1", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "mov cl, 1", "mov rax, qword [rbp-8]"}, {}, kWindowed},
           {"slot written", {"#f", "mov qword [rbp-8], rcx", "mov dword [rbp-4], edx", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "mov dword [rbp-4], edx", "mov rax, qword [rbp-8]"}, {}, kWindowed},
           {"label between", {"#f", "mov qword [rbp-8], rcx", "l: nop", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "l: nop", "mov rax, qword [rbp-8]"}, {}, kWindowed},
           {"jump between", {"#f", "mov qword [rbp-8], rcx", "jne l", "mov rax, qword [rbp-8]", "l: ret"},
            {"mov qword [rbp-8], rcx", "jne l", "mov rax, qword [rbp-8]", "l: ret"}, {}, kWindowed},
           {"call between", {"#f", "mov qword [rbp-8], rbx", "call g", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rbx", "call g", "mov rax, qword [rbp-8]"}, {}, kWindowed},
           {"address taken", {"#f", "mov qword [rbp-8], rcx", "nop", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "nop", "mov rax, qword [rbp-8]"}, {}, kWindowed, {{"rbp", -8}}},
           {"whole stream", {"mov qword [rbp-8], rcx", "nop", "mov rax, qword [rbp-8]"},
            {"mov qword [rbp-8], rcx", "nop", "mov rax, qword [rbp-8]"}, {}, kWindowed},
           {"base register changes", {"#f", "mov qword [rbx+8], rcx", "mov rbx, rdx", "mov rax, qword [rbx+8]"},
            {"mov qword [rbx+8], rcx", "mov rbx, rdx", "mov rax, qword [rbx+8]"}, {}, kWindowed},
       }) {
    Check(c);
  }
}

// A second load from the same address becomes a move from the register the first load filled. This
// holds only while the address, the loaded register and the memory behind it are all unchanged.
TEST(Patterns, RedundantLoads) {
  using O = OptimizationResult;
  // Extending loads repeat the extension from the narrow part of the first result: movsxd rcx
  // reads eax and movzx ecx reads al. A load such as mov rax, [rax+8] moves its own base, so the
  // same text afterwards names another place. The store through rdx may hit [rbx+8], since two
  // different pointer registers prove nothing about distance. Here a load in the first follower is
  // left as it is; the match starts at the second.
  for (const Case& c : std::vector<Case>{
           {"third follower", {"#f", "mov rax, qword [rbx+8]", "nop", "nop", "mov rcx, qword [rbx+8]"},
            {"mov rax, qword [rbx+8]", "nop", "nop", "mov rcx, rax"}, {{&O::RedundantLoadEliminations, 1}},
            kRedundantLoad},
           {"first follower is no candidate", {"#f", "mov rax, qword [rbx+8]", "mov rcx, qword [rbx+8]"},
            {"mov rax, qword [rbx+8]", "mov rcx, qword [rbx+8]"}, {}, kRedundantLoad},
           {"address reads the destination", {"#f", "mov rax, qword [rax+8]", "nop", "mov rcx, qword [rax+8]"},
            {"mov rax, qword [rax+8]", "nop", "mov rcx, qword [rax+8]"}, {}, kRedundantLoad},
           {"base changes", {"#f", "mov rax, qword [rbx+8]", "add rbx, 8", "mov rcx, qword [rbx+8]"},
            {"mov rax, qword [rbx+8]", "add rbx, 8", "mov rcx, qword [rbx+8]"}, {}, kRedundantLoad},
           {"destination changes", {"#f", "mov rax, qword [rbx+8]", "mov al, 1", "mov rcx, qword [rbx+8]"},
            {"mov rax, qword [rbx+8]", "mov al, 1", "mov rcx, qword [rbx+8]"}, {}, kRedundantLoad},
           {"location changes", {"#f", "mov rax, qword [rbx+8]", "mov qword [rdx], 0", "mov rcx, qword [rbx+8]"},
            {"mov rax, qword [rbx+8]", "mov qword [rdx], 0", "mov rcx, qword [rbx+8]"}, {}, kRedundantLoad},
           {"movsxd", {"#f", "movsxd rax, dword [rbp-4]", "nop", "movsxd rcx, dword [rbp-4]"},
            {"movsxd rax, dword [rbp-4]", "nop", "movsxd rcx, eax"}, {{&O::RedundantLoadEliminations, 1}},
            kRedundantLoad},
           {"movzx", {"#f", "movzx eax, byte [rbp-1]", "nop", "movzx ecx, byte [rbp-1]"},
            {"movzx eax, byte [rbp-1]", "nop", "movzx ecx, al"}, {{&O::RedundantLoadEliminations, 1}},
            kRedundantLoad},
           {"movsd", {"#f", "movsd xmm0, qword [rbp-8]", "nop", "movsd xmm1, qword [rbp-8]"},
            {"movsd xmm0, qword [rbp-8]", "nop", "movsd xmm1, xmm0"}, {{&O::RedundantLoadEliminations, 1}},
            kRedundantLoad},
           {"whole stream", {"mov rax, qword [rbp-8]", "nop", "mov rcx, qword [rbp-8]"},
            {"mov rax, qword [rbp-8]", "nop", "mov rcx, qword [rbp-8]"}, {}, kRedundantLoad},
       }) {
    Check(c);
  }
}

// Removes a store that writes back the value just loaded from the same place, because memory
// already holds it. The load stays, as its register may still be read.
TEST(Patterns, LoadStoreForwarding) {
  using O = OptimizationResult;
  // After movzx eax, byte [rbp-1] the low byte al still equals the slot, so storing al back is
  // redundant even though the load widened it. Reading eax in between is harmless, while add eax,
  // 1 makes the store carry a new value. With mov rax, [rax] the later store goes to the address
  // just loaded, not to the place it was loaded from.
  for (const Case& c : std::vector<Case>{
           {"32-bit store back removed", {"#f", "mov eax, dword [rbp-4]", "add ecx, eax", "mov dword [rbp-4], eax"},
            {"mov eax, dword [rbp-4]", "add ecx, eax"}, {{&O::RedundantStoresRemoved, 1}}, kLoadStore},
           {"narrow part of an extending load", {"#f", "movzx eax, byte [rbp-1]", "nop", "mov byte [rbp-1], al"},
            {"movzx eax, byte [rbp-1]", "nop"}, {{&O::RedundantStoresRemoved, 1}}, kLoadStore},
           {"sse", {"#f", "movsd xmm1, qword [rbp-8]", "nop", "movsd qword [rbp-8], xmm1", "ret"},
            {"movsd xmm1, qword [rbp-8]", "nop", "ret"}, {{&O::RedundantStoresRemoved, 1}}, kLoadStore},
           {"value changed", {"#f", "mov eax, dword [rbp-4]", "add eax, 1", "mov dword [rbp-4], eax"},
            {"mov eax, dword [rbp-4]", "add eax, 1", "mov dword [rbp-4], eax"}, {}, kLoadStore},
           {"address reads the destination", {"#f", "mov rax, qword [rax]", "nop", "mov qword [rax], rax"},
            {"mov rax, qword [rax]", "nop", "mov qword [rax], rax"}, {}, kLoadStore},
           {"address taken", {"#f", "mov eax, dword [rbp-4]", "nop", "mov dword [rbp-4], eax"},
            {"mov eax, dword [rbp-4]", "nop", "mov dword [rbp-4], eax"}, {}, kLoadStore, {{"rbp", -4}}},
       }) {
    Check(c);
  }
}

// When a value is copied from one memory location to another through a register, later loads of
// the copy are redirected to the source. Both the copying load and the copying store stay in
// place; the counter rises by one for each redirected load.
TEST(Patterns, MemoryCopyPropagation) {
  using O = OptimizationResult;
  // The shared start of most cases: the qword at rbp-16 is copied to rbp-24 through rcx. Later
  // loads may read rbp-16 instead while both slots and rbp are unchanged.
  const std::vector<std::string> copy = {"#f", "mov rcx, qword [rbp-16]", "mov qword [rbp-24], rcx"};
  // Builds the input as well as the expected lines, so the two differ only in what follows the
  // copy. It works on its own copy of the prefix, which leaves the prefix intact for the next
  // case.
  auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> lines = copy;
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
  };
  // The reach is eight instructions counted from the copying load: the store is the first, six
  // nops are the second to seventh, and the load is the eighth. A seventh nop pushes it to the
  // ninth and it stays. Narrower integer loads may be redirected, as the low bytes sit at the same
  // offset in both slots, but a qword load of a dword copy would read four bytes that were not
  // copied. An SSE load must match the width of the copy. A rip-relative source is accepted
  // although it is no stack slot.
  for (const Case& c : std::vector<Case>{
           {"load of the copy", with({"mov edx, 1", "mov rax, qword [rbp-24]"}),
            with({"mov edx, 1", "mov rax, qword [rbp-16]"}), {{&O::MemoryCopiesEliminated, 1}}, kCopy},
           {"narrower and extending loads", with({"movsxd rax, dword [rbp-24]", "movzx edx, byte [rbp-24]"}),
            with({"movsxd rax, dword [rbp-16]", "movzx edx, byte [rbp-16]"}), {{&O::MemoryCopiesEliminated, 2}},
            kCopy},
           {"wider load", {"#f", "mov ecx, dword [rbp-16]", "mov dword [rbp-24], ecx", "nop", "mov rax, qword [rbp-24]"},
            {"mov ecx, dword [rbp-16]", "mov dword [rbp-24], ecx", "nop", "mov rax, qword [rbp-24]"}, {}, kCopy},
           {"source written", with({"mov qword [rbp-16], rdx", "mov rax, qword [rbp-24]"}),
            with({"mov qword [rbp-16], rdx", "mov rax, qword [rbp-24]"}), {}, kCopy},
           {"copy written", with({"mov dword [rbp-24], edx", "mov rax, qword [rbp-24]"}),
            with({"mov dword [rbp-24], edx", "mov rax, qword [rbp-24]"}), {}, kCopy},
           {"label", with({"l: mov rax, qword [rbp-24]"}), with({"l: mov rax, qword [rbp-24]"}), {}, kCopy},
           {"jump", with({"jne l", "mov rax, qword [rbp-24]", "l: ret"}),
            with({"jne l", "mov rax, qword [rbp-24]", "l: ret"}), {}, kCopy},
           {"call", with({"call g", "mov rax, qword [rbp-24]"}), with({"call g", "mov rax, qword [rbp-24]"}), {}, kCopy},
           {"frame pointer changes", with({"mov rbp, rsp", "mov rax, qword [rbp-24]"}),
            with({"mov rbp, rsp", "mov rax, qword [rbp-24]"}), {}, kCopy},
           {"within eight", with({"nop", "nop", "nop", "nop", "nop", "nop", "mov rax, qword [rbp-24]"}),
            with({"nop", "nop", "nop", "nop", "nop", "nop", "mov rax, qword [rbp-16]"}),
            {{&O::MemoryCopiesEliminated, 1}}, kCopy},
           {"beyond eight", with({"nop", "nop", "nop", "nop", "nop", "nop", "nop", "mov rax, qword [rbp-24]"}),
            with({"nop", "nop", "nop", "nop", "nop", "nop", "nop", "mov rax, qword [rbp-24]"}), {}, kCopy},
           {"source address taken", with({"mov rax, qword [rbp-24]"}), with({"mov rax, qword [rbp-24]"}), {}, kCopy,
            {{"rbp", -16}}},
           {"source address reads the register",
            {"#f", "mov rax, qword [rax+8]", "mov qword [rbp-24], rax", "mov rdx, qword [rbp-24]"},
            {"mov rax, qword [rax+8]", "mov qword [rbp-24], rax", "mov rdx, qword [rbp-24]"}, {}, kCopy},
           {"rip source", {"#f", "mov rax, qword [rip+t]", "mov qword [rbp-24], rax", "mov rdx, qword [rbp-24]"},
            {"mov rax, qword [rip+t]", "mov qword [rbp-24], rax", "mov rdx, qword [rip+t]"},
            {{&O::MemoryCopiesEliminated, 1}}, kCopy},
           // The store changed part of the source: a later load cannot read the source instead.
           {"overlapping copy", {"#f", "mov rcx, qword [rbp-16]", "mov qword [rbp-12], rcx", "mov rax, qword [rbp-12]"},
            {"mov rcx, qword [rbp-16]", "mov qword [rbp-12], rcx", "mov rax, qword [rbp-12]"}, {}, kCopy},
           {"sse", {"#f", "movsd xmm0, qword [rbp-16]", "movsd qword [rbp-24], xmm0", "nop", "movsd xmm1, qword [rbp-24]"},
            {"movsd xmm0, qword [rbp-16]", "movsd qword [rbp-24], xmm0", "nop", "movsd xmm1, qword [rbp-16]"},
            {{&O::MemoryCopiesEliminated, 1}}, kCopy},
           {"sse of another width", 
            {"#f", "movsd xmm0, qword [rbp-16]", "movsd qword [rbp-24], xmm0", "nop", "movss xmm1, dword [rbp-24]"},
            {"movsd xmm0, qword [rbp-16]", "movsd qword [rbp-24], xmm0", "nop", "movss xmm1, dword [rbp-24]"}, {}, kCopy},
       }) {
    Check(c);
  }
}

// These cases name no pattern set. They cover removals and folds whose correctness depends on
// operand width, on labels that must survive, and on who still reads the flags.
TEST(Patterns, MovesFlagsStackAndPushPop) {
  using O = OptimizationResult;
  // A label on a removed instruction moves to the follower, in front of the follower's own, giving
  // l1: l2: ret; without a follower the instruction has to stay. Copying ebx back to eax is kept
  // because it clears the upper half of rax. Adjustments add as signed numbers: -8 - 8 + 32 leaves
  // +16 after two folds. A sum of -2147483648 would need sub rsp, 2147483648, which does not fit a
  // signed 32-bit immediate, so that pair stays. In the flag cases mov leaves the flags alone, so
  // setb still sees those of the adjustment, while a cmp replaces them first.
  for (const Case& c : std::vector<Case>{
           {"self-moves", {"#f", "mov ax, ax", "mov r9, r9", "movss xmm5, xmm5", "mov al, al", "ret"}, {"ret"},
            {{&O::RedundantMovsRemoved, 4}}},
           {"32-bit self-move stays", {"#f", "mov r9d, r9d", "ret"}, {"mov r9d, r9d", "ret"}, {}},
           {"labelled self-move", {"#f", "l1: mov r9, r9", "l2: ret"}, {"l1: l2: ret"}, {{&O::RedundantMovsRemoved, 1}}},
           {"labelled self-move last", {"#f", "l1: mov r9, r9"}, {"l1: mov r9, r9"}, {}},
           {"back copy", {"#f", "mov rbx, rax", "mov rax, rbx", "ret"}, {"mov rbx, rax", "ret"},
            {{&O::RedundantMovsRemoved, 1}}},
           {"back copy of 32 bits", {"#f", "mov ebx, eax", "mov eax, ebx", "ret"}, {"mov ebx, eax", "mov eax, ebx", "ret"},
            {}},
           {"back copy of xmm", {"#f", "movsd xmm1, xmm0", "movsd xmm0, xmm1", "ret"}, {"movsd xmm1, xmm0", "ret"},
            {{&O::RedundantMovsRemoved, 1}}},
           {"labelled back copy", {"#f", "mov rbx, rax", "l: mov rax, rbx", "ret"},
            {"mov rbx, rax", "l: mov rax, rbx", "ret"}, {}},
           {"compare then test", {"#f", "cmp rax, 1", "test rcx, rcx", "ret"}, {"test rcx, rcx", "ret"},
            {{&O::RedundantComparisonsRemoved, 1}}},
           {"compare of memory stays", {"#f", "cmp qword [rbp-8], 0", "test rcx, rcx", "ret"},
            {"cmp qword [rbp-8], 0", "test rcx, rcx", "ret"}, {}},
           {"stack adjustments cancel", {"#f", "sub rsp, 16", "add rsp, 16", "ret"}, {"ret"},
            {{&O::StackAdjustmentsFolded, 1}}},
           {"stack adjustments add up", {"#f", "sub rsp, 8", "sub rsp, 24", "ret"}, {"sub rsp, 32", "ret"},
            {{&O::StackAdjustmentsFolded, 1}}},
           {"a chain of adjustments", {"#f", "sub rsp, 8", "sub rsp, 8", "add rsp, 32", "ret"}, {"add rsp, 16", "ret"},
            {{&O::StackAdjustmentsFolded, 2}}},
           {"across a block", {"#f", "sub rsp, 8", "#f", "add rsp, 8", "ret"}, {"ret"},
            {{&O::StackAdjustmentsFolded, 1}}},
           {"sum at the minimum", {"#f", "sub rsp, 2147483647", "sub rsp, 1", "ret"},
            {"sub rsp, 2147483647", "sub rsp, 1", "ret"}, {}},
           {"sum beyond 32 bits", {"#f", "add rsp, 2147483647", "add rsp, 2147483647", "ret"},
            {"add rsp, 2147483647", "add rsp, 2147483647", "ret"}, {}},
           // The adjustments set the flags; a reader of them keeps both.
           {"flags read after", {"#f", "sub rsp, 16", "add rsp, 16", "mov rax, rcx", "setb al", "ret"},
            {"sub rsp, 16", "add rsp, 16", "mov rax, rcx", "setb al", "ret"}, {}},
           {"flags set again after", {"#f", "sub rsp, 16", "add rsp, 16", "cmp rax, 1", "setb al", "ret"},
            {"cmp rax, 1", "setb al", "ret"}, {{&O::StackAdjustmentsFolded, 1}}},
           {"push then pop", {"#f", "push rax", "pop rax", "ret"}, {"ret"}, {{&O::RedundantPushPopRemoved, 1}}},
           {"push then pop of another", {"#f", "push rax", "pop rbx", "ret"}, {"push rax", "pop rbx", "ret"}, {}},
           {"labelled pop", {"#f", "push rax", "l: pop rax", "ret"}, {"push rax", "l: pop rax", "ret"}, {}},
       }) {
    Check(c);
  }
}

// Removes a store that a later store of the same size to the same address overwrites before
// anything can read it. The overwriting store may be of another kind, such as an SSE store over an
// immediate.
TEST(Patterns, DeadStores) {
  using O = OptimizationResult;
  // The overwriting store must be within four followers. A dword store replaces only the low half
  // of a qword, so the earlier store is still needed. The dword load at rbp-4 reads the upper half
  // of the slot at rbp-8. A lea hands out the address without reading the slot, which is enough to
  // keep the store, and movsb touches memory through rsi and rdi without naming it. For a slot
  // reached through rax, a load through rbx in between may read the same bytes.
  for (const Case& c : std::vector<Case>{
           {"overwritten", {"#f", "mov qword [rbp-8], rax", "mov ecx, 1", "mov qword [rbp-8], rcx"},
            {"mov ecx, 1", "mov qword [rbp-8], rcx"}, {{&O::DeadStoresRemoved, 1}}, kDeadStore},
           {"immediate and sse", {"#f", "mov qword [rbp-8], 0", "movsd qword [rbp-8], xmm0"},
            {"movsd qword [rbp-8], xmm0"}, {{&O::DeadStoresRemoved, 1}}, kDeadStore},
           {"fourth follower", {"#f", "mov qword [rbp-8], rax", "nop", "nop", "nop", "mov qword [rbp-8], rcx"},
            {"nop", "nop", "nop", "mov qword [rbp-8], rcx"}, {{&O::DeadStoresRemoved, 1}}, kDeadStore},
           {"beyond four", {"#f", "mov qword [rbp-8], rax", "nop", "nop", "nop", "nop", "mov qword [rbp-8], rcx"},
            {"mov qword [rbp-8], rax", "nop", "nop", "nop", "nop", "mov qword [rbp-8], rcx"}, {}, kDeadStore},
           {"other size", {"#f", "mov qword [rbp-8], rax", "mov dword [rbp-8], ecx"},
            {"mov qword [rbp-8], rax", "mov dword [rbp-8], ecx"}, {}, kDeadStore},
           {"read between", {"#f", "mov qword [rbp-8], rax", "mov ecx, dword [rbp-4]", "mov qword [rbp-8], rcx"},
            {"mov qword [rbp-8], rax", "mov ecx, dword [rbp-4]", "mov qword [rbp-8], rcx"}, {}, kDeadStore},
           {"lea between", {"#f", "mov qword [rbp-16], rax", "lea rsi, [rbp-16]", "mov qword [rbp-16], rcx"},
            {"mov qword [rbp-16], rax", "lea rsi, [rbp-16]", "mov qword [rbp-16], rcx"}, {}, kDeadStore},
           {"label between", {"#f", "mov qword [rbp-8], rax", "l: nop", "mov qword [rbp-8], rcx"},
            {"mov qword [rbp-8], rax", "l: nop", "mov qword [rbp-8], rcx"}, {}, kDeadStore},
           {"jump between", {"#f", "mov qword [rbp-8], rax", "jne l", "mov qword [rbp-8], rcx", "l: ret"},
            {"mov qword [rbp-8], rax", "jne l", "mov qword [rbp-8], rcx", "l: ret"}, {}, kDeadStore},
           {"call between", {"#f", "mov qword [rbp-8], rax", "call g", "mov qword [rbp-8], rcx"},
            {"mov qword [rbp-8], rax", "call g", "mov qword [rbp-8], rcx"}, {}, kDeadStore},
           {"string move between", {"#f", "mov qword [rbp-8], rax", "movsb", "mov qword [rbp-8], rcx"},
            {"mov qword [rbp-8], rax", "movsb", "mov qword [rbp-8], rcx"}, {}, kDeadStore},
           {"address taken", {"#f", "mov qword [rbp-8], rax", "mov qword [rbp-8], rcx"},
            {"mov qword [rbp-8], rax", "mov qword [rbp-8], rcx"}, {}, kDeadStore, {{"rbp", -8}}},
           {"through a pointer", {"#f", "mov qword [rax+8], rcx", "mov qword [rax+8], rdx"},
            {"mov qword [rax+8], rdx"}, {{&O::DeadStoresRemoved, 1}}, kDeadStore},
           {"another pointer between", {"#f", "mov qword [rax+8], rcx", "mov rsi, qword [rbx]", "mov qword [rax+8], rdx"},
            {"mov qword [rax+8], rcx", "mov rsi, qword [rbx]", "mov qword [rax+8], rdx"}, {}, kDeadStore},
       }) {
    Check(c);
  }
}

// A rewrite puts a new operand in the instruction's place: the instructions that shared the old
// one keep their text.
TEST(Patterns, SharedOperandsStayAsTheyWere) {
  // The labels l and l2 keep the second load of each slot from being rewritten, so an operand that
  // was changed in place would show up in their text.
  Fixture fixture({"#f", "mov rcx, qword [rbp-16]", "mov qword [rbp-24], rcx", "mov edx, 1", "mov rax, qword [rbp-24]",
                   "sub rsp, 8", "add rsp, 24", "l: mov rsi, qword [rbp-24]", "sub rsp, 8", "mov qword [rbp-8], 5",
                   "mov rdi, qword [rbp-8]", "l2: mov r8, qword [rbp-8]"});
  // Must run before the optimizer: it makes instructions with equal operands point to one operand
  // object, which the two assertions below confirm.
  fixture.Share();
  const std::vector<Instruction*> before = fixture.Instructions();
  // Instruction 3 is the load into rax and 6 the labelled load into rsi, both from rbp-24.
  // Instructions 4 and 7 are the two sub rsp, 8. Positions leave out the "#f" line.
  ASSERT_EQ(before[3]->Operands[1].get(), before[6]->Operands[1].get());
  ASSERT_EQ(before[4]->Operands[1].get(), before[7]->Operands[1].get());
  // Naming three patterns keeps the outcome predictable: each of them replaces one shared operand,
  // namely the copied slot, the stack amount and the loaded slot.
  testing::Optimize(fixture, true, 1, ostel::platform::kOptimizationO1,
                    {"memory-copy-propagation-integer", "stack-adjust-folding", "adjacent-store-load-forwarding"});
  // The first sub and the add fold to -8 + 24 = +16, while the later sub must still say 8.
  // Likewise rax now loads from rbp-16 but rsi from rbp-24, and rdi takes 5 while r8 still reads
  // rbp-8.
  EXPECT_EQ(fixture.Text(), testing::Rendered({"mov rcx, qword [rbp-16]", "mov qword [rbp-24], rcx", "mov edx, 1",
                                               "mov rax, qword [rbp-16]", "add rsp, 16", "l: mov rsi, qword [rbp-24]",
                                               "sub rsp, 8", "mov qword [rbp-8], 5", "mov rdi, 5",
                                               "l2: mov r8, qword [rbp-8]"}));
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64::optimizer
