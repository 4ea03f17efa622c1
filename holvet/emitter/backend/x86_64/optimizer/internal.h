// The optimizer record, the questions every pattern asks through it, and the patterns themselves,
// shared by the package's files and its tests.
//
// Every pattern tests all its conditions before its first edit; an edit never changes an operand
// object in place (the selector shares one memory operand among every instruction that addresses a
// slot, one immediate per value, and the register operands process-wide) but puts a new operand in
// the instruction's place. Removals go through removeCurrent or a clone of the cursor, so the
// removed instruction's line rows reach its follower.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/optimizer/immediates.h"
#include "holvet/emitter/backend/optimizer/record.h"
#include "holvet/emitter/backend/x86_64/optimizer/optimizer.h"
#include "holvet/emitter/x86_64/model.h"
#include "holvet/emitter/x86_64/operation.h"

namespace holvet::emitter::backend::x86_64::optimizer {

using model::Instruction;
using model::Operand;
using model::OperandKind;
using model::OperandPtr;
using model::OperandSize;
using model::OperationCode;
using model::Register;
using I = Instruction*;
using Cursor = framework::ListCursor<I>;
using FunctionEntry = framework::FunctionEntry<I>;

struct optimizer;
using PatternTable = framework::PatternTable<optimizer, OperationCode>;
using RegisterSet = std::bitset<model::kRegisterCount>;

// The ABI's register lists, read once when the optimizer is made. What every call reads are the
// parameter registers, rax and r10.
struct abiRegisters : framework::AbiRegisters<model::kRegisterCount> {
  // By family: the general and the floating-point parameter registers alone.
  RegisterSet generalArguments;
  RegisterSet floatArguments;
};

// The register model as the shared parts read it.
inline const framework::RegisterModel<Register> kRegisterModel = {model::Name, model::RegisterFromString,
                                                                  model::Family};

// One function's labels, made once per function when a question first needs them: the order of its
// instructions (a label is known by the position of the instruction it stands on), and the register
// families each of its guard stubs reads.
struct labelIndex {
  std::unordered_map<const Instruction*, std::int64_t> position;
  std::unordered_map<std::string, std::int64_t> labels;
  std::unordered_map<std::string, RegisterSet> stubReads;
};

// A per-function index of the phi-head staging pattern, made by that pattern: the jumps to each
// label (each with a cursor standing on it), and the labels named by anything else. An indirect
// jump may reach any label, so it poisons every one.
struct phiHeadPredecessor {
  std::unique_ptr<framework::ListCursor<Instruction*>> walker;
  Instruction* transfer = nullptr;
};
struct phiHeadIndex {
  std::unordered_map<std::string, std::vector<phiHeadPredecessor>> jumps;
  std::unordered_set<std::string> poisoned;
  bool everyLabelPoisoned = false;
};

// ---- Shapes, free of the record ------------------------------------------------------------

bool IsRegisterOperand(const Operand* operand);
bool IsMemoryOperand(const Operand* operand);
bool IsImmediateOperand(const Operand* operand);
// The register of the operand when it is a register operand; none otherwise.
Register RegisterOf(const Operand* operand);
// The instruction's operand at the position, none past the end.
const Operand* OperandAt(const Instruction* i, std::size_t position);

bool isPrivateFrameMemoryLocation(const Operand* m);
bool sameMemoryLocation(const Operand* a, const Operand* b);
bool memoryOperandReadsRegister(const Operand* m, Register r);
bool isConstPoolMemoryOperand(const Operand* m);
bool loadAddressSurvivesLoad(const Instruction* load);
bool isScalarRegisterMoveOpcode(OperationCode op);

bool isLoadFromMemory(const Instruction* i);
bool isMovsxdLoadFromMemory(const Instruction* i);
bool isMovsxLoadFromMemory(const Instruction* i);
bool isMovzxLoadFromMemory(const Instruction* i);
bool isSseLoadFromMemory(const Instruction* i);
bool isStoreToMemory(const Instruction* i);
bool isStoreImmediateToMemory(const Instruction* i);
bool isSseStoreToMemory(const Instruction* i);
bool isMovImmediateToRegister(const Instruction* i);
bool isConstPoolLoad(const Instruction* i);
bool isRedundantLoadSource(const Instruction* i);
bool isCompareOrTest(const Instruction* i);
bool instructionHasMemoryOperand(const Instruction* i);
bool isPushRegister(const Instruction* i);
bool isPopRegister(const Instruction* i);
bool isRedundantRegisterMove(const Instruction* i);
bool isConditionalJump(OperationCode op);
bool isOneOf(OperationCode op, std::initializer_list<OperationCode> ops);
// Exactly two operands, both registers.
bool hasTwoRegisterOperands(const Instruction* i);
// rax .. r15: the stack and frame pointers have users that no scan sees.
bool isPlainGeneral64(Register r);
// Whether the operation reads the flags (a conditional jump or set, a conditional move, a carry
// operation), and whether it sets every flag whatever its operands.
bool readsFlags(OperationCode op);
bool setsFlags(OperationCode op);

// Whether writing `written` leaves nothing of r's old value: the same family at r's width or wider
// (a 32-bit write clears the upper half, so it counts as 64), where ah, bh, ch and dh cover only
// themselves and are covered by 16 bits or more.
bool writeCovers(Register written, Register r);

// ---- Immediates and widths -----------------------------------------------------------------

using backend::optimizer::immediateToInt64;
std::optional<std::uint64_t> immediateToUint64(const elf::Value& v);
// Whether the instruction the immediate's type and value make encodes it in 32 bits (sign-extended
// to 64 where the operand is 64 bits wide).
bool immediateFitsIn32Bits(const elf::Value& v);
std::uint64_t immediateMask(std::int64_t size);
std::optional<std::uint64_t> memoryStoreImmediateBits(const elf::Value& v, std::int64_t size);
std::optional<std::int64_t> signExtendImmediate(std::uint64_t v, std::int64_t size);
std::optional<std::uint64_t> zeroExtendImmediate(std::uint64_t v, std::int64_t size);
bool canForwardExtendLoad(Register source, Register destination, std::int64_t size, bool isSigned);

// ---- New operands --------------------------------------------------------------------------

OperandPtr cloneMemoryOperand(const Operand* m);
// The same location at another width.
OperandPtr cloneMemoryOperandWithSize(const Operand* m, OperandSize size);
OperandPtr newImmediate(std::int64_t value);

// ---- The record ----------------------------------------------------------------------------

// A scan over the rest of the block (in-block) or of the function or list.
using scan = framework::Scan<I>;

// The instructions a question may pass over (the pattern's own, which it is about to remove).
using InstructionSet = std::unordered_set<const Instruction*>;

struct optimizer : framework::Record<optimizer, I, OperationCode, model::AssemblyCodeUnit, abiRegisters> {
  std::shared_ptr<phiHeadIndex> phiHead;
  const FunctionEntry* phiHeadIndexFunction = nullptr;
  // The edits counted when the index was made: any later edit drops it, so that no walker stands
  // on a removed jump.
  std::uint64_t phiHeadIndexEdits = 0;

  // The current function's label index.
  std::unique_ptr<labelIndex> labels;
  const FunctionEntry* labelsFunction = nullptr;
  // Every pattern at a position looks at the same followers: they are found once and kept while
  // the cursor stands there and nothing was removed (each removal, and any later insertion, counts
  // an edit).
  static constexpr int kFollowerWindow = 8;
  struct followerWindow {
    const Instruction* at = nullptr;
    std::uint64_t edits = 0;
    // The followers found so far.
    int found = 0;
    Instruction* next[kFollowerWindow] = {};
  };
  mutable followerWindow window;
  std::uint64_t edits = 1;
  // The facts' answers for frame slots, by block and slot: the patterns at one position ask about
  // the same slots again and again.
  struct slotAnswer {
    std::int64_t block = -2;
    std::int32_t offset = 0;
    std::int32_t size = 0;
    Register base = Register::None;
    bool taken = true;
  };
  static constexpr std::size_t kSlotAnswers = 64;
  mutable std::array<slotAnswer, kSlotAnswers> slotAnswers;

  // ---- Register effects ----
  bool instructionReadsRegister(const Instruction* i, Register r) const;
  bool callReadsRegisterAsArgument(Register r) const;
  bool instructionClobbersRegister(const Instruction* i, Register r) const;
  // Whether the instruction writes all of r (see writeCovers); only plain writes count.
  bool instructionCoversRegister(const Instruction* i, Register r) const;
  bool isReturnValueRegister(Register r) const;
  bool isRegisterCallerSaved(Register r) const;
  bool isRegisterCalleeSaved(Register r) const;

  // ---- Memory effects ----
  bool memoryLocationsOverlap(const Operand* a, const Operand* b) const;
  bool instructionReadsMemory(const Instruction* i, const Operand* m) const;
  bool instructionModifiesMemory(const Instruction* i, const Operand* m) const;
  bool instructionInvalidatesMemoryLocation(const Instruction* i, const Operand* m) const;
  bool frameSlotAddressTaken(const Operand* m) const;
  bool memoryLocationHasOtherUses(const Operand* m, std::int64_t skip);

  // ---- Liveness scans ----
  scan blockScan() const;
  bool registerLiveAtBlockExit(Register r);
  bool registerUsedBeforeClobberExcluding(Register r, std::int64_t skip, const InstructionSet* excluded);
  bool registerUsedBeforeClobber(Register r, std::int64_t skip) {
    return registerUsedBeforeClobberExcluding(r, skip, nullptr);
  }
  bool registerReadBeforeClobberUntilBarrier(Register r, std::int64_t skip) const;
  // The current function's label index; none outside the function worklist.
  const labelIndex* currentLabels();
  // Whether a conditional jump to a guard stub may be passed over by a question about r: the stub,
  // found in the current function, does not read r.
  bool guardStubLeaves(const Instruction* jump, Register r);

  // Whether an instruction after the k-th follower may read the flags before one sets them: a
  // conditional jump or set, a carry operation, or a jump to where that cannot be told.
  bool flagsReadAfter(std::int64_t k) const;

  // ---- List edits ----
  Instruction* removeCurrent();
  bool transferLabelsToFollower(Instruction* i);
  // Up to `count` followers of the current instruction (anchors skipped, never past the current
  // function), from one clone of the cursor: followers[k - 1] is Peek(k), none past the end.
  void followers(Instruction** out, int count) const;
  // Removes the k-th follower (for a negative k, the -k-th instruction before) through a clone of
  // the cursor; its line rows go to its follower.
  bool removeFollower(std::int64_t k, const Instruction* expected);
  // Counts the removal and hands the removed instruction's line rows to the instruction the cursor
  // now stands on, or at a block's end to the next block's first.
  void removed(const Cursor& at, const Instruction* instruction);

  // Removes the k-th instruction before the current one through a clone of the cursor; its line
  // rows go to its follower.
  bool removePreceding(std::int64_t k, const Instruction* expected);

  // ---- Patterns ----
  bool optimizeIntegerCopyPattern(Instruction* i);
  bool optimizeSseCopyPattern(Instruction* i);
  bool redirectLoadsFromTemp(const Operand* src, const Operand* dst, int start);
  bool redirectSseLoadsFromTemp(const Operand* src, const Operand* dst, OperationCode op, int start);
  // The copy window of both: each candidate the test accepts reads a copy of src at the width the
  // test gives.
  bool redirectLoads(const Operand* src, const Operand* dst, int start,
                     const std::function<std::optional<OperandSize>(const Instruction*, const Operand*)>& reads);
  bool removeRedundantRegisterMove(Instruction* i);
  bool optimizeBackCopy(Instruction* i);
  bool removeDeadStore(Instruction* i);
  bool storeOverwrittenWithinWindow(const Operand* m, int window);
  bool removeRedundantFlagProducer(Instruction* i);
  bool foldStackAdjustments(Instruction* i);
  bool removePushPop(Instruction* i);

  bool tryAdjacentStoreLoadForwarding(Instruction* i);
  bool tryWindowedStoreLoadForwarding(Instruction* i);
  bool forwardRedundantLoads(Instruction* i);
  bool forwardRedundantStores(Instruction* i);
  bool forwardImmediateLoad(const Instruction* s, Instruction* l);
  bool forwardGprToSseLoad(const Instruction* s, Instruction* l);
  bool forwardSseToGprLoad(const Instruction* s, Instruction* l);
  bool forwardRegisterIntoLoad(const Instruction* s, Instruction* l);
  bool forwardSseRegister(const Instruction* s, Instruction* l);
  bool forwardRedundantLoad(const Instruction* l, Instruction* c);

  // Temporaries folded into arithmetic, boolean operations and compares. The window tests of the
  // family: the loads and the store of the integer or of the SSE form.
  struct foldingTests {
    bool (*load)(const Instruction*);
    bool (*store)(const Instruction*);
  };
  bool optimizeBinaryTempLoadFolding(Instruction* i, OperationCode op);
  bool optimizeBinaryTempLoadFoldingWith(Instruction* i, OperationCode op, foldingTests tests, bool immediate,
                                         bool constPool);
  bool tryFoldBinaryTempImmediate(Instruction* load, Instruction* operation, OperationCode op);
  bool tryFoldBinaryTempConstPool(Instruction* load, Instruction* operation);
  bool optimizeFloatLiteralTempFolding(Instruction* i);
  bool optimizeFloatTempLoadFolding(Instruction* i);
  // Whether every reader of the flags from the k-th follower on, up to the next instruction that
  // sets them, tests only equality (or, when allowed, an unsigned condition).
  bool flagReadersOnly(std::int64_t k, bool unsignedAllowed) const;
  // Stores the folded value, removes the window's instructions (followers, from the last) and the
  // literal store the window starts with when asked, leaving the cursor on the store.
  bool storeBooleanFold(Instruction* store, std::int64_t value,
                        std::initializer_list<std::pair<int, Instruction*>> removed, bool removeFirst);
  bool optimizeBooleanImmediateOpFolding(Instruction* i, OperationCode op);
  bool optimizeBooleanLiteralSingleTempFolding(Instruction* i, OperationCode op);
  bool optimizeBooleanLiteralTempFolding(Instruction* i, OperationCode op);
  bool optimizeBooleanBinaryTempLoadFolding(Instruction* i, OperationCode op);
  bool optimizeCmpTempLoadFolding(Instruction* i);
  bool optimizeCmpImmediateTempLoadFolding(Instruction* i);
  bool optimizeCmpSingleTempLoadFolding(Instruction* i);
  bool optimizeTestTempLoadFolding(Instruction* i);

  // Branches on booleans.
  bool optimizeCompareBranchFusion(Instruction* i);
  bool optimizeBooleanTestWidening(Instruction* i);

  // Arithmetic fusion. The consumers' searches give the consumer and its distance.
  bool flagsDeadAfterCurrent() const;
  std::optional<std::pair<Instruction*, int>> findConstantImmediateFusionConsumer(Register r);
  bool optimizeConstantImmediateFusion(Instruction* i);
  std::optional<std::pair<Instruction*, int>> findDivisionConsumer(Register r);
  bool rdxClearedBeforeDivision(int k);
  bool optimizeDivisionStrengthReduction(Instruction* i);
  bool optimizeDuplicateArithmetic(Instruction* i);
  bool optimizeDuplicateLea(Instruction* i);
  // The fusion, and the displacement merge when the fusion declines.
  bool optimizeMovAddLea(Instruction* i);
  bool optimizeMovAddLeaFusion(Instruction* i);
  bool optimizeLeaAddDisplacementMerge(Instruction* i);
  bool optimizeLeaConstantIndexCollapse(Instruction* i);
  // After a removal: back onto the instruction before, when it stands in the block.
  void stepBackOnto(const Instruction* previous);

  // Register renaming: the consumer of a temporary, the positions of its register operands that
  // become the source, and those of its memory operands whose base or index does.
  struct forwardingConsumer {
    Instruction* instruction = nullptr;
    std::vector<std::size_t> registers;
    std::vector<std::size_t> addresses;
  };
  bool intermediateInstructionPreservesForwardingRegisters(const Instruction* i, Register t, Register s) const;
  std::optional<forwardingConsumer> findRegisterTempForwardingConsumer(Register t, Register s, OperationCode move);
  bool optimizeRegisterTempForwarding(Instruction* i);

  // Renaming a move's source to its destination where the source is produced: the producer, the
  // readers of the source met on the way back, and the guard branches crossed.
  struct producerSearch {
    Instruction* producer = nullptr;
    std::vector<Instruction*> readers;
    std::vector<Instruction*> guards;
  };
  std::optional<producerSearch> findRegisterProducerAcrossGuards(Register s, Register d) const;
  // The first instructions of the crossed stubs that read s, to be renamed too; none when a stub
  // cannot be renamed.
  std::optional<std::vector<Instruction*>> guardStubReadersToRename(const std::vector<Instruction*>& guards,
                                                                     Register s, Register d) const;
  // A cursor on the current function's first instruction; none outside the function worklist.
  std::unique_ptr<Cursor> functionScanRange() const;
  // Walking back from the cursor without crossing a transfer or a label, the renameable producer
  // of s; none when anything on the way reads s or touches d.
  Instruction* findRegisterProducerWithGuardAt(const Cursor& at, Register s, Register d, OperationCode move) const;
  const phiHeadIndex* phiHeadJumps();
  bool registerUsedBeforeClobberBehindTransfer(const Cursor& atJump, Register r) const;
  bool optimizeRedundantRegisterMoveDeadSource(Instruction* i);
  bool optimizePhiHeadStagingElimination(Instruction* i);

  // Indexed addressing: the access, the position of its memory operand, and whether the producer
  // may go.
  struct addressingConsumer {
    Instruction* instruction = nullptr;
    std::size_t memory = 0;
    bool removable = false;
  };
  bool eflagsObservedFrom(std::int64_t k) const;
  std::optional<addressingConsumer> findIndexedAddressingConsumer(Register r, bool trackFlags, Register preserved,
                                                                  const std::function<bool(const Operand*)>& test);
  bool foldedInto(bool removable);
  bool optimizeBaseAddFusion(Instruction* i);
  bool optimizeIndexScaleFold(Instruction* i);
  bool optimizeLeaBaseFold(Instruction* i);

  // Around calls. A memory operand of the instruction overlaps t, it reads or writes t implicitly,
  // or it gives t's address registers new values.
  bool instructionTouchesMemory(const Instruction* i, const Operand* t) const;
  bool isGeneralPurposeArgRegister(Register r) const;
  bool isFloatingPointArgRegister(Register r) const;
  int callAfterStore(const Operand* t, Register kept);
  bool optimizeCallArgumentImmediateBypassAt(Instruction* i);
  bool optimizeCallArgumentSseDirectLoadAt(Instruction* i);
  bool optimizeCallArgumentImmediateForwardingAt(Instruction* i);
  bool optimizeCallArgumentForwardingAt(Instruction* i);
  bool optimizeCallSaveRestoreEliminationAt(Instruction* i);
  bool optimizeCallPreStoreEliminationAt(Instruction* i);
  bool optimizeCallReturnForwardingAt(Instruction* i);

  // Reloads of what was just stored.
  bool keepReloadAndStepToStore();
  bool optimizeIntegerLiteralPattern(Instruction* i);
  bool optimizeSseRegisterPattern(Instruction* i);
  bool optimizeStringDescriptorSequence(Instruction* i);
  bool optimizeStaticLinkReload(Instruction* i);

  // Scalar floating point.
  bool optimizeFloatContraction(Instruction* i);
  bool optimizeVexFloatContraction(Instruction* i);
  bool optimizeSqrtIntrinsic(Instruction* i);

  // ---- New instructions ----
  // An instruction the unit holds, not yet in the list, without labels or directives.
  Instruction* holdNew(OperationCode op, std::int64_t tokenStreamIndex, std::initializer_list<OperandPtr> operands);
  // Links the held instruction before the k-th follower, which must be the one expected.
  bool insertBeforeFollower(int k, const Instruction* expected, Instruction* instruction);

  // ---- The function-level pass ----
  void pruneUnusedCalleeSavedBand(const FunctionEntry& function);

  // ---- Counting ----
  void count(std::int64_t framework::Result::*counter, std::int64_t by = 1) { result.*counter += by; }
};

// The pattern table of the optimization bits, in row order.
std::shared_ptr<const PatternTable> buildPatternTable(ostel::platform::Optimization optimization);

// The ABI's lists as sets.
std::shared_ptr<const abiRegisters> readAbiRegisters(const ostel::platform::Abi& abi);

// The record behind NewOptimizer, for the tests.
std::unique_ptr<optimizer> newOptimizerRecord(const ostel::platform::Abi* abi,
                                              ostel::platform::Optimization optimization);
// Runs the record over the unit, as Optimizer::Peephole does.
framework::PeepholeOutcome runPeephole(optimizer& o, model::AssemblyCodeUnit& unit, const BlockRanges& blockRanges,
                                       const OptimizationFacts* facts, unsigned processors);

// An access that can take a folded address: the position of its memory operand, and whether it is
// a store.
struct indexedAccess {
  std::size_t memory = 0;
  bool store = false;
};
std::optional<indexedAccess> indexedFusionAccess(Instruction* i);

// The positions of the memory operands whose base or index is t; none when a register operand
// overlaps t.
std::optional<std::vector<std::size_t>> addressingTempOccurrences(const Instruction* i, Register t);

// The first instruction after the cursor that is not a block anchor receives i's labels and
// directives, in front of its own; nothing moves when there is none.
void handOverToRealFollower(const Cursor& cursor, Instruction* i);

// Whether some operand of i names r: a register operand overlapping it, or a memory operand whose
// base or index does. Implicit uses are not considered.
bool instructionMentionsRegister(const Instruction* i, Register r);

}  // namespace holvet::emitter::backend::x86_64::optimizer
