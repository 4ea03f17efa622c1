// The optimizer record, the questions every pattern asks through it, and the patterns themselves,
// shared by the package's files and its tests.
//
// Every pattern tests all its conditions before its first edit; an edit never changes an operand
// object in place (the selector shares operands among instructions, and the register operands are
// shared process-wide) but puts a new operand in the instruction's place. Removals go through
// removeCurrent or a clone of the cursor, so the removed instruction's line rows reach its
// follower.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "holvet/emitter/backend/optimizer/immediates.h"
#include "holvet/emitter/backend/optimizer/record.h"
#include "holvet/emitter/aarch64/model.h"
#include "holvet/emitter/aarch64/operation.h"
#include "holvet/emitter/backend/aarch64/optimizer/optimizer.h"

namespace holvet::emitter::backend::aarch64::optimizer {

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

// A jump to a label and a cursor standing on it.
struct phiHeadPredecessor {
  std::shared_ptr<Cursor> walker;
  const Instruction* transfer = nullptr;
};

// The jumps of one function by label, the labels something other than a jump names, whether a
// register branch may enter anywhere, and the instruction carrying each label (checked on use).
struct phiHeadJumpIndex {
  std::unordered_map<std::string, std::vector<phiHeadPredecessor>> jumps;
  std::unordered_set<std::string> poisoned;
  bool indirect = false;
  std::unordered_map<std::string, Instruction*> carriers;
};

using PatternTable = framework::PatternTable<optimizer, OperationCode>;
using RegisterSet = std::bitset<model::kRegisterCount>;

// The ABI's register lists, read once when the optimizer is made. What every call reads are the
// parameter registers, the hidden-return register and the depth difference in x10.
using abiRegisters = framework::AbiRegisters<model::kRegisterCount>;

// The register model as the shared parts read it.
inline const framework::RegisterModel<Register> kRegisterModel = {model::Name, model::RegisterFromString,
                                                                  model::Family};

// ---- Shapes, free of the record ------------------------------------------------------------

bool IsRegisterOperand(const Operand* operand);
bool IsMemoryOperand(const Operand* operand);
bool IsImmediateOperand(const Operand* operand);
bool IsLabelOperand(const Operand* operand);
// The register of a register operand; none otherwise.
Register RegisterOf(const Operand* operand);
// The instruction's operand at the position, none past the end.
const Operand* OperandAt(const Instruction* i, std::size_t position);
bool isOneOf(OperationCode op, std::initializer_list<OperationCode> ops);
bool sameFamily(Register a, Register b);
// The width in bits of the register, 0 when the model knows none.
int registerBits(Register r);

bool isCall(const Instruction* i);
bool isControlFlow(const Instruction* i);
bool isPlainLoad(const Instruction* i);
bool isPlainStore(const Instruction* i);
bool isFrameSlot(const Operand* m);
bool sameMemoryLocation(const Operand* a, const Operand* b);
bool memoryOperandReadsRegister(const Operand* m, Register r);
bool isCompareOrTest(const Instruction* i);
bool instructionHasMemoryOperand(const Instruction* i);
bool isRedundantRegisterMove(const Instruction* i);
bool branchesToGuardStub(const Instruction* i);
// Some operand names r: a register operand in its family, or a memory operand whose base or index
// is.
bool instructionMentionsRegister(const Instruction* i, Register r);

using backend::optimizer::immediateToInt64;
OperandPtr cloneMemoryOperand(const Operand* m);
OperandPtr cloneMemoryOperandWithSize(const Operand* m, OperandSize size);
OperandPtr newImmediate(std::int32_t value);

// The literal of a literal-pool text ("=42", "=-7", "=0x1F"); none for any other text and for one
// that needs more than 64 bits. The bit pattern is the value: "=0xFFFFFFFFFFFFFFFF" is -1.
std::optional<std::int64_t> parseLiteralPoolImmediate(std::string_view text);
// A decimal or 0x-hexadecimal integer with an optional leading "-".
std::optional<std::int64_t> parseSignedInteger(std::string_view text);

// Two word fields side by side: no index, one base, symbol and size, offsets one size apart.
bool isAdjacentFieldPair(const Operand* first, const Operand* second);

// Removes the cursor's instruction; its line rows go to the instruction that follows it.
Instruction* removeAt(Cursor& at);

// The first instruction after the cursor that is not a block anchor receives i's labels and
// directives, in front of its own; nothing moves when there is none.
void handOverToRealFollower(const Cursor& cursor, Instruction* i);

// ---- The record ----------------------------------------------------------------------------

// A scan over the rest of the block (in-block) or of the function or list.
using scan = framework::Scan<I>;

// The instructions whose writes a liveness question passes over (the pattern's own, which it is
// about to remove).
using InstructionSet = std::unordered_set<const Instruction*>;

struct optimizer : framework::Record<optimizer, I, OperationCode, model::AssemblyCodeUnit, abiRegisters> {
  // The jump index and label map of the function being processed, built on first use.
  std::shared_ptr<phiHeadJumpIndex> phiHeadIndex;
  const FunctionEntry* phiHeadIndexFunction = nullptr;

  // ---- Register effects ----
  bool instructionReadsRegister(const Instruction* i, Register r) const;
  bool callReadsRegisterAsArgument(Register r) const;
  bool instructionClobbersRegister(const Instruction* i, Register r) const;
  bool isReturnValueRegister(Register r) const;
  bool isCallerSaved(Register r) const;
  bool isCalleeSaved(Register r) const;
  // What a return hands back to the caller besides its result: the failure word, the frame and
  // stack pointers, the link register and every callee-saved register.
  bool readByReturn(Register r) const;

  // ---- Memory effects ----
  bool memoryLocationsOverlap(const Operand* a, const Operand* b) const;
  bool instructionReadsMemory(const Instruction* i, const Operand* m) const;
  bool instructionModifiesMemory(const Instruction* i, const Operand* m) const;
  bool instructionInvalidatesMemoryLocation(const Instruction* i, const Operand* m) const;
  bool frameSlotAddressTaken(const Operand* m) const;
  bool memoryLocationHasOtherUses(const Operand* m, std::int64_t skip) const;

  // ---- Liveness scans ----
  scan blockScan() const;
  bool registerLiveAtBlockExit(Register r);
  bool registerUsedBeforeClobberExcluding(Register r, std::int64_t skip, const InstructionSet* excluded);
  bool registerUsedBeforeClobber(Register r, std::int64_t skip) {
    return registerUsedBeforeClobberExcluding(r, skip, nullptr);
  }

  // ---- List edits ----
  Instruction* removeCurrent();
  bool transferLabelsToFollower(Instruction* i);
  // Removes the k-th follower of the current instruction; its line rows go to its own follower.
  bool removeFollower(std::int64_t k);

  // ---- Patterns ----
  bool optimizeMemoryCopyPattern(Instruction* i);
  bool tryAdjacentStoreLoadForwarding(Instruction* i);
  bool tryWindowedStoreLoadForwarding(Instruction* i);
  bool forwardWindowedLoad(const Instruction* store, Instruction* load);
  bool forwardRedundantLoads(Instruction* i);
  bool forwardRedundantStores(Instruction* i);
  bool removeDeadStore(Instruction* i);
  bool storeOverwrittenWithinWindow(const Operand* m, int window);

  bool optimizeLiteralPropagationPattern(Instruction* i);
  bool optimizeArithmeticTempLoadFolding(Instruction* i);
  bool optimizeCompareTempLoadFolding(Instruction* i);
  bool optimizeBooleanLiteralTempFolding(Instruction* i);
  // A literal-pool load and its store to the slot, directly before the cursor.
  struct parkedLiteral {
    Instruction* load = nullptr;
    Instruction* store = nullptr;
    Register reg = Register::None;
    std::int64_t value = 0;
  };
  std::optional<parkedLiteral> parkedLiteralBefore(const Operand* slot);
  // The reload at +1 of a parked literal becomes the consumer's immediate at the position.
  bool foldParkedLiteral(Instruction* consumer, std::size_t position, std::int64_t usesFrom);

  bool optimizeStringDescriptorSequence(Instruction* i);
  bool optimizeCallArgumentForwardingAt(Instruction* i);
  bool optimizeCallSaveRestoreEliminationAt(Instruction* i);
  bool optimizeCallReturnForwardingAt(Instruction* i);

  // ---- Moves folded into their source's producer ----
  struct producerAcrossGuards {
    Instruction* producer = nullptr;
    std::vector<Instruction*> readers;
    std::vector<Instruction*> guards;
  };
  bool readsRegisterThroughPlainSourceOperandsOnly(const Instruction* i, Register r) const;
  std::unique_ptr<Cursor> functionScanRange() const;
  phiHeadJumpIndex& phiHeadJumps(bool rebuild = false);
  Instruction* instructionCarryingLabel(const std::string& label);
  std::optional<producerAcrossGuards> findRegisterProducerAcrossGuards(Register s, Register d);
  std::optional<std::vector<Instruction*>> guardStubReadersToRename(const std::vector<Instruction*>& guards,
                                                                    Register s, Register d);
  bool optimizeRedundantRegisterMoveDeadSource(Instruction* i);
  Instruction* findRegisterProducerWithGuardAt(Cursor& walk, Register s, Register d) const;
  bool registerUsedBeforeClobberBehindTransfer(const Cursor& walker, Register r) const;
  std::optional<std::vector<phiHeadPredecessor>> collectPhiHeadJumpPredecessors(const Instruction* head);
  bool optimizePhiHeadStagingElimination(Instruction* i);

  bool optimizeCompareBranchFusion(Instruction* i);
  bool optimizeShiftStrengthReduction(Instruction* i);
  bool optimizeDivisionStrengthReduction(Instruction* i);
  bool optimizeDuplicateArithmetic(Instruction* i);
  bool optimizeFloatContraction(Instruction* i);
  bool optimizeSqrtIntrinsic(Instruction* i);
  bool optimizeRegisterTempForwarding(Instruction* i);
  bool optimizeConstantImmediateFusion(Instruction* i);

  // Indexed addressing: the access that takes the folded address, and whether the producer may go.
  struct addressingConsumer {
    Instruction* instruction = nullptr;
    bool removable = false;
  };
  std::optional<addressingConsumer> findIndexedAddressingConsumer(
      Register r, std::initializer_list<Register> sources,
      const std::function<bool(const Instruction*, const Operand*)>& test);
  bool foldedInto(bool removable);
  bool optimizeBaseAddFusion(Instruction* i);
  bool optimizeIndexShiftFold(Instruction* i);
  bool optimizeFrameAddressRecompute(Instruction* i);
  bool optimizeStaticLinkReload(Instruction* i);

  bool removeRedundantRegisterMove(Instruction* i);
  bool removeRedundantFlagProducer(Instruction* i);
  bool foldStackAdjustments(Instruction* i);

  // ---- The function-level pass ----
  void pruneUnusedCalleeSavedBand(const FunctionEntry& function);
};

// The pattern table of the optimization bits, in row order.
std::shared_ptr<const PatternTable> buildPatternTable(ostel::platform::Optimization optimization);

// The numbers of the table's rows that trigger on the operation, built or not, in the order of
// trial, and the names of the built ones in the same order.
std::vector<int> rowsTriedFor(OperationCode op, ostel::platform::Optimization optimization);

// The ABI's lists as sets.
std::shared_ptr<const abiRegisters> readAbiRegisters(const ostel::platform::Abi& abi);

// The record behind NewOptimizer, for the tests.
std::unique_ptr<optimizer> newOptimizerRecord(const ostel::platform::Abi* abi,
                                              ostel::platform::Optimization optimization);
// Runs the record over the unit, as Optimizer::Peephole does.
framework::PeepholeOutcome runPeephole(optimizer& o, model::AssemblyCodeUnit& unit, const BlockRanges& blockRanges,
                                       const OptimizationFacts* facts, unsigned processors,
                                       framework::PassCaps caps = {});

}  // namespace holvet::emitter::backend::aarch64::optimizer
