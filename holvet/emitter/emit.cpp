// The emission driver and the per-operation dispatch: the one walk over a unit's instruction
// stream. It places the literal data, keeps the current instruction, block and function, records
// each block's range of assembly instructions, places guard islands and inline-run markers, checks
// every instruction's operand shapes and types and hands it to one lowering method, and ends with
// the reason trampolines, the source-context tables and the data sections.
#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "holvet/emitter/backend/addressing/addressing.h"
#include "holvet/emitter/backend/physical/physical.h"
#include "ostel/typesystem/conformant.h"
#include "holvet/emitter/emitter_impl.h"
#include "ostel/support/identity_table.h"

namespace holvet::emitter {

namespace {

using O = qi::Operation;
using ostel::typesystem::DataTypeCapability;
using ostel::typesystem::DataTypeKind;

// The type goes through OrUnknown before the virtual call, since T gives null for an operand that
// is absent and failure texts are built from such operands too.
std::string TypeText(const TypeDescriptor* type) { return ostel::typesystem::OrUnknown(type)->String(); }
std::string OpText(O operation) { return qi::String(operation); }

// Gives null for a missing operand. The predicates below answer false for null, so a type check
// can be written without testing the operand first.
const TypeDescriptor* T(const qi::Address* a) { return a ? a->DataType : nullptr; }
bool Is(const TypeDescriptor* t, bool (TypeDescriptor::*query)() const) { return t && (t->*query)(); }
bool Integral(const TypeDescriptor* t) { return Is(t, &TypeDescriptor::IsIntegral); }
bool Logical(const TypeDescriptor* t) { return Is(t, &TypeDescriptor::IsLogical); }
bool Ordinal(const TypeDescriptor* t) { return Is(t, &TypeDescriptor::IsOrdinal); }
bool Pointer(const TypeDescriptor* t) { return Is(t, &TypeDescriptor::IsPointer); }
bool Wide(const TypeDescriptor* t) { return Is(t, &TypeDescriptor::IsWideInteger); }
bool SetOrBitset(const TypeDescriptor* t) { return t && (t->IsSet() || t->IsBitset()); }
// Wider than SetOrBitset by the bitrecords. Dispatch lets those be compared for equality and have
// single bits or ranges read and stored, while BitClearAll, BitSetOne and BitSetRange ask for
// SetOrBitset.
bool BitSequence(const TypeDescriptor* t) { return t && (t->IsSet() || t->IsBitset() || t->IsBitrecord()); }
bool IntegralCapable(const TypeDescriptor* t) { return t && t->HasCapability(DataTypeCapability::Integral); }
// A type is mostly compared with itself (the unit's operands share their type records), and every
// type is equal to itself: that needs no virtual call.
bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a && b && (a == b || a->Equal(b)); }

// Null when the type is no pointer. Same answers false for null, so a check such as
// Same(ValueTypeOf(T(r)), field) then fails instead of matching by accident.
const TypeDescriptor* ValueTypeOf(const TypeDescriptor* t) {
  const auto* p = ostel::typesystem::AsInterface<ostel::typesystem::PointerTypeDescriptor>(t);
  return p ? p->ValueType() : nullptr;
}
// Wide integers come through here as well, for And, Or and Xor, so their descriptor is asked for
// the same bit sequence view as a set's.
BitSequenceType AsBits(const TypeDescriptor* t) {
  return ostel::typesystem::AsInterface<ostel::typesystem::BitSequenceDescriptor>(t);
}
backend::WideIntegerType AsWide(const TypeDescriptor* t) {
  return ostel::typesystem::AsInterface<ostel::typesystem::WideIntegerTypeDescriptor>(t);
}

// Values the generator stores as 64-bit integers; a value of another kind or range is a broken
// unit, reported with the operation, the operand slot and the kind it should have had.
[[noreturn]] void WrongValue(O operation, const char* slot, const char* kind) {
  RaiseEmitterFailureWrapping(kAddressContractFailed,
                              ostel::support::NewError("operand " + std::string(slot) + " of " + OpText(operation) +
                                                       " must hold " + kind),
                              OpText(operation));
}
// The text is returned by reference and not copied. What has to outlast the instruction, such as
// currentFunctionName or lastCallVariadicSite, is therefore copied into a member by dispatch.
const std::string& TextValue(O operation, const qi::Address* a, const char* slot) {
  const std::string* text = a ? a->Value.Text() : nullptr;
  if (!text) WrongValue(operation, slot, "a text");
  return *text;
}
std::int64_t Int64Value(O operation, const qi::Address* a, const char* slot) {
  if (a) {
    if (const auto* i = std::get_if<std::int64_t>(&a->Value.data())) return *i;
  }
  WrongValue(operation, slot, "a 64-bit integer");
}
// The operand stores 64 bits and the value must fit in 32: 2147483647 passes, while 2147483648
// raises the failure instead of wrapping to a negative number.
std::int32_t Int32Value(O operation, const qi::Address* a, const char* slot) {
  if (a) {
    if (const auto* i = std::get_if<std::int64_t>(&a->Value.data())) {
      if (*i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(*i);
      }
    }
  }
  WrongValue(operation, slot, "a 32-bit integer");
}

// The failure carries the count found, not the one expected; the code tells which group of
// operations was at fault, for instance 22042 for arithmetic and shifts, which need three labels.
void CheckLabelCount(const std::vector<std::string>& internal, std::size_t expected, ostel::errors::Failure code) {
  if (internal.size() != expected) RaiseEmitterFailure(code, static_cast<std::int64_t>(internal.size()));
}

// The labels of a branch target: split at commas, trimmed.
// The pieces are viewed in the text: each label is copied once, trimmed. A label mostly has no
// blank at either end, which the trimming sees from its two end characters.
void AppendBranchTargetLabels(const std::string& text, Labels& labels) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const std::string_view all(text);
  std::size_t start = 0;
  // The test is <= so that the piece after a last comma is taken too: "a, b" gives a and b, "a,"
  // gives a and an empty label, and an empty text gives one empty label. After the last piece,
  // start is size plus one, which ends the loop.
  while (start <= all.size()) {
    std::size_t comma = all.find(',', start);
    if (comma == std::string_view::npos) comma = all.size();
    std::string_view piece = all.substr(start, comma - start);
    while (!piece.empty() && blank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
    labels.emplace_back(piece);
    start = comma + 1;
  }
}

}  // namespace

// The order of the steps matters. The graph is read in full before it may be let go, a block's
// range closes only when another block begins or the stream ends, and the reason trampolines are
// decided from failureContext once the last instruction has been lowered.
void emitter::Emit() {
  literalLowering->InsertEmptyStringIntoReadOnlyDataSections(*this);
  literalLowering->InsertLiteralsIntoReadOnlyDataSections(*this);
  forwardInlineSites();

  const auto& instructions = intermediateCode->Instructions();
  // Instruction to block. The unit's own graph cuts its list into runs, block after block in
  // order; then each block is known from the position in the list, by a run end and a block id per
  // block. Any other graph goes through one open-addressing table over the instructions (an
  // instruction listed by two blocks belongs to the later one): on large units that table alone
  // was a few bytes short of forty per instruction for the whole emission.
  //
  // The blocks' ranges of assembly instructions index the unit's instructions: a unit that writes
  // each function's text and drops its instructions keeps none for them to index, and is handed
  // none. Then a graph in the stream's order needs no block per instruction at all (every
  // instruction has one), and only the order is checked.
  const bool recordRanges = !formatAsEmitted;
  // Pairs of run end and block id. Blocks 7 and 9 with three and two instructions give {3, 7} and
  // {5, 9}: positions 0 to 2 belong to block 7, positions 3 and 4 to block 9.
  std::vector<std::pair<std::size_t, std::int64_t>> runs;
  ostel::support::IdentityMap<qi::Instruction, std::int64_t> blockOf;
  bool byRuns = true;
  {
    auto blocks = controlFlowGraph->BasicBlockIterator();
    std::size_t at = 0;
    bool inOrder = true;
    for (const cfg::BasicBlock* block = blocks->First(); blocks->Valid() && inOrder; block = blocks->Next()) {
      const auto& listed = block->Instructions();
      // An empty block covers no position in the stream, so it gets no run and, later, no range.
      if (listed.empty()) continue;
      // The block's list against its stretch of the stream, compared as one run of pointers.
      inOrder = listed.size() <= instructions.size() - at &&
                std::equal(listed.begin(), listed.end(), instructions.begin() + static_cast<std::ptrdiff_t>(at));
      // While inOrder holds, at is no larger than the stream, so the unsigned subtraction in the
      // test above cannot wrap. After a mismatch it may be larger, but then the loop ends before
      // the test is made again.
      at += listed.size();
      if (recordRanges) runs.emplace_back(at, block->Id());
    }
    // Blocks can match the front of the stream and still leave instructions at its end unlisted.
    // The count catches that, and the table path then reports the first instruction that has no
    // block.
    byRuns = inOrder && at == instructions.size();
    if (!byRuns) {
      // Runs gathered before the mismatch say nothing about the rest of the stream, so they are
      // dropped and the blocks are walked again from the first with a new iterator.
      runs.clear();
      blockOf.Reserve(instructions.size());
      auto all = controlFlowGraph->BasicBlockIterator();
      for (const cfg::BasicBlock* block = all->First(); all->Valid(); block = all->Next()) {
        for (const qi::Instruction* instruction : block->Instructions()) blockOf[instruction] = block->Id();
      }
    }
  }
  // False only for a graph in stream order with no ranges wanted. Then block stays at -1
  // throughout the loop, no block is ever entered, and the emitted count is read just for waiting
  // stubs.
  const bool trackBlocks = recordRanges || !byRuns;
  // From here on only ids and instruction pointers are used, kept in runs or blockOf. The graph
  // pointer is cleared before the callback, so nothing later can follow it into a graph the
  // callback has let go.
  if (controlFlowGraphRead) {
    controlFlowGraph = nullptr;
    controlFlowGraphRead();
  }
  std::size_t position = 0;
  std::size_t run = 0;
  // On the run path the instruction is ignored and the loop's position decides. The cursor only
  // moves forward, so calls must come in stream order: with {3, 7} and {5, 9}, position 3 moves it
  // from run 0 to run 1 and gives 9. It needs no end test, since the last run ends at the stream's
  // length. The lookup is made only with trackBlocks set, which on this path means the runs were
  // recorded.
  auto blockOfInstruction = [&](const qi::Instruction* instruction) -> const std::int64_t* {
    if (!byRuns) return blockOf.Find(instruction);
    while (runs[run].first <= position) ++run;
    return &runs[run].second;
  };

  // Each block's range as it closes. The unit's own graph gives its blocks in ascending order, one
  // run each; any other order is sorted at the end, where a block's later run stands.
  backend::BlockRanges ranges;
  if (byRuns) ranges.reserve(runs.size());
  bool ascending = true;
  // Notes whether the closed blocks keep rising, so that the common case needs no sort: ids 2, 5,
  // 9 leave the flag set, while 2, 5, 2 clear it at the last one.
  auto closeRange = [&](std::int64_t block, backend::AssemblyRange range) {
    if (!ranges.empty() && block <= ranges.back().Block) ascending = false;
    ranges.push_back({block, range});
  };
  // The value -1 means that no block is open, so the first block entered does not try to close one
  // before it.
  std::int64_t currentBlock = -1;
  std::int64_t rangeStart = 0;
  Labels labels;
  std::vector<const qi::Address*> arguments;
  // Makes the local argument list reachable through a member while the loop runs. Argument
  // operations fill the list, and the call that takes the arguments empties it.
  pendingArguments = &arguments;
  // Not left pointing at the list should an instruction raise a failure.
  struct forgetArguments {
    const std::vector<const qi::Address*>** pending;
    ~forgetArguments() { *pending = nullptr; }
  } forget{&pendingArguments};

  // Without the peephole pass nothing reads an instruction once the loop is past it: after a
  // function's epilogue (no call's arguments pending) the instructions so far go back to the
  // caller, in runs. The static-link seeds, read from the whole stream on first use, come first;
  // a debug build seeds every chain and never reads them.
  const bool handBack = static_cast<bool>(instructionsLowered);
  const bool seedsRead = !ostel::platform::Has(optimization, ostel::platform::Optimization::Debug);
  if (handBack && seedsRead && !staticLinkSeeds) staticLinkSeeds = buildStaticLinkSeedTable(instructions);
  // The least number of instructions in one hand-back. With functions of 1500 instructions each,
  // the epilogues at 1500 and 3000 pass by, the one at 4500 hands back, and the next to do so is
  // at 9000.
  constexpr std::size_t kHandBackRun = 4096;
  std::size_t handedBack = 0;

  for (qi::Instruction* instruction : instructions) {
    // The lowering methods are passed the emitter and not the instruction, so what they may need
    // to know of it is set in members before anything is emitted for it.
    currentProgramPoint = instruction->ProgramPoint;
    currentOperation = instruction->Quadruple.Operation;
    currentInstruction = instruction;
    // Both scratch lists start empty for each instruction, so that registers noted for one do not
    // count as taken for the next.
    currentScratchRegisters.clear();
    currentFloatingPointScratchRegisters.clear();

    std::int64_t block = currentBlock;
    if (trackBlocks) {
      const std::int64_t* found = blockOfInstruction(instruction);
      // A null result arises only on the table path, for an instruction that none of the graph's
      // blocks lists; the run path always has an id to point to.
      if (!found) RaiseEmitterFailure(kInstructionInNoBlock, OpText(currentOperation));
      block = *found;
    }
    // The unit's count is read at most once an instruction, and only when a block starts or
    // stubs wait for an island: both ask the same count.
    const bool entersBlock = block != currentBlock;
    if (entersBlock || !failureContext.PendingStubs.empty()) {
      const std::int64_t emitted = assemblyCode->InstructionCount();
      if (entersBlock) {
        // Ranges include both ends. A block that began at 10, with 14 instructions emitted when
        // the next one begins, gets {10, 13}; one that emitted nothing gets {10, 9}, an end just
        // before its start.
        if (recordRanges && currentBlock != -1) closeRange(currentBlock, {rangeStart, emitted - 1});
        rangeStart = emitted;
      }
      // The former block's range is already closed and rangeStart already taken, so an island
      // placed at a block's entry counts to the block being entered and not to the one left.
      if (guardStubIslandDue(emitted)) insertGuardStubIsland();
    }
    markInlineRunBoundary(instruction);

    // The contract is checked before dispatch, which reads operands such as a1->Name on the
    // strength of it. The row also tells dispatch what shape an operand has, as for the result of
    // a Call.
    auto row = instruction->Quadruple.ValidateAddressesContract();
    if (!row.Ok()) RaiseEmitterFailureWrapping(kAddressContractFailed, row.Err(), OpText(currentOperation));
    dispatch(instruction, row.Value(), labels, arguments);
    // Labels wait for the next instruction that can carry them: targets L1 and L2 followed by an
    // Add give the Add both. An Argument is only queued and emits nothing, so the labels pass over
    // it to the instruction after it.
    if (currentOperation != O::BranchTarget && currentOperation != O::Argument) labels.clear();
    currentBlock = block;
    // Must advance once per instruction, since the run lookup goes by it. After this step it is
    // also the number of instructions finished, which is what instructionsLowered is given below.
    ++position;
    if (handBack && currentOperation == O::Epilogue && position - handedBack >= kHandBackRun) {
      // Dropped before the callback, so that no member still points into the stretch being given
      // back.
      currentInstruction = nullptr;
      instructionsLowered(position);
      handedBack = position;
    }
  }
  // The last block has no later one whose entry would close it.
  if (recordRanges && currentBlock != -1) {
    closeRange(currentBlock, {rangeStart, assemblyCode->InstructionCount() - 1});
  }
  currentInstruction = nullptr;
  if (!ascending) {
    // The sort is stable, so several ranges of one block stay in stream order and the loop below
    // leaves the last of them: blocks 2, 5, 2 become 2, 2, 5 and then 2, 5 with the second range
    // of 2.
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const backend::BlockRange& a, const backend::BlockRange& b) { return a.Block < b.Block; });
    // The entry kept points to is the end of the finished front, and entries move forward onto it.
    // The flag is cleared only when a second range is added, so there are at least two entries
    // here and begin() can be read.
    auto kept = ranges.begin();
    for (auto next = ranges.begin() + 1; next != ranges.end(); ++next) {
      if (next->Block == kept->Block) {
        *kept = *next;
      } else {
        *++kept = *next;
      }
    }
    ranges.erase(kept + 1, ranges.end());
  }

  assemblyCode->SetIntermediateBlockMap(std::move(ranges));
  // Nothing is placed unless failure handling is required and at least one of the two records of
  // reasons holds something.
  if (failureContext.Required && (failureContext.ReasonsSeen != 0 || !failureContext.Reasons.empty())) {
    runtimeFailureLowering->InsertReasonTrampolines(*this);
  }
  insertRuntimeFailureSourceContextMapIntoReadOnlyDataSections();
  insertEnumNameTablesIntoReadOnlyDataSections();
  insertConstantTablesIntoReadOnlyDataSections();
  insertStaticCellsIntoBssSection();
  insertDataObjectsIntoDataSection();
}

namespace {

// A pointer compared, cast or offset as the unsigned integer of its own width.
const TypeDescriptor* PointerAsInteger(const ostel::typesystem::TypeRegistry& registry, const TypeDescriptor* t) {
  // A type that is no pointer gives the unknown type here, without asking the registry. Of the
  // pointers, a size of 4 picks uint32 and any other size uint64, so an 8-byte pointer is treated
  // as uint64.
  if (!ostel::typesystem::AsInterface<ostel::typesystem::PointerTypeDescriptor>(t)) return ostel::typesystem::UnknownType();
  const TypeDescriptor* integer = registry.BuiltInDataType(t->Size() == 4 ? "uint32" : "uint64");
  return ostel::typesystem::OrUnknown(integer);
}

// Found tells an operand that cannot be indexed from one whose element type is merely unknown.
// StringCharacter marks an element of a built-in string, which LoadArrayElement accepts and
// StoreArrayElement refuses.
struct ElementReading {
  const TypeDescriptor* Element = nullptr;
  bool StringCharacter = false;
  bool Found = false;
};

// The character type is not named here but read off the string structure in the registry: its data
// field is a pointer, and what that points to is the element. Without a data field the result is
// null.
const TypeDescriptor* StringElementType(const ostel::typesystem::TypeRegistry& registry) {
  auto [structure, data, length] = registry.StringStructureType();
  return data ? ValueTypeOf(data->DataType()) : nullptr;
}

// The base type is tried first, as a dynamic array, a built-in string or a conformant array. The
// operand's projection is looked at only when none of these fits, so for such a base the
// projection has no part in the answer.
ElementReading dynamicOrProjectedArrayElementType(const ostel::typesystem::TypeRegistry& registry,
                                                  const TypeDescriptor* base, const qi::Address* operand) {
  if (base && base->Kind() == DataTypeKind::DynamicArray) {
    if (const auto* d = ostel::typesystem::AsInterface<ostel::typesystem::DynamicArrayTypeDescriptor>(base)) {
      return {d->ElementType(), false, true};
    }
  }
  if (base && base->IsBuiltInString()) return {StringElementType(registry), true, true};
  if (base && ostel::typesystem::IsConformantArrayType(base)) {
    return {ostel::typesystem::ConformantArrayElementType(base), false, true};
  }
  if (operand && operand->Projection) {
    const auto reading = backend::addressing::ValidateAddressProjection(base, &*operand->Projection);
    if (reading.Valid) {
      const TypeDescriptor* leaf = reading.LeafType;
      // The path went through fields only, so the index applies to what the leaf contains: a
      // record field that is a dynamic array of int32 gives int32, and a string field gives its
      // character type.
      if (reading.PassedField && !reading.PassedElement && leaf) {
        if (leaf->Kind() == DataTypeKind::DynamicArray) {
          if (const auto* d = ostel::typesystem::AsInterface<ostel::typesystem::DynamicArrayTypeDescriptor>(leaf)) {
            return {d->ElementType(), false, true};
          }
        }
        if (leaf->IsBuiltInString()) return {StringElementType(registry), true, true};
      }
      // The path has already gone through an element, so the leaf is the element type itself and
      // nothing more is unwrapped.
      if (reading.PassedElement) return {leaf, false, true};
    }
  }
  // Reached by a plain type without a projection, by an invalid path, and by a path through fields
  // that ends at something other than a dynamic array or a string.
  return {ostel::typesystem::UnknownType(), false, false};
}

// The type an indexed or projected operand is read through: its own, or the pointer's value
// type under the indirect modifier (and under the address modifier on a pointer).
const TypeDescriptor* BaseOf(const qi::Address* a, bool addressThroughPointer, bool& ok) {
  ok = true;
  const TypeDescriptor* t = T(a);
  // Reading through an operand needs a pointer. The flag is separate from the result because null
  // alone is ambiguous: ValueTypeOf can give it as well.
  if (a->Modifier == qi::MemoryModifier::Indirect) {
    if (!Pointer(t)) {
      ok = false;
      return nullptr;
    }
    return ValueTypeOf(t);
  }
  // An address taken through a pointer is that of the pointed-to storage: a pointer to a record
  // gives the record, and so does a plain record. StoreStructureField passes false here, as it
  // refuses the address modifier anyway.
  if (addressThroughPointer && a->Modifier == qi::MemoryModifier::Address && Pointer(t)) return ValueTypeOf(t);
  return t;
}

}  // namespace

// Each case makes its type checks before the lowering call, whose arguments rely on them.
// BranchTarget and Argument emit nothing; they only add to labels and arguments, which Emit owns
// and carries from one instruction to the next.
void emitter::dispatch(qi::Instruction* instruction, const qi::AddressesContract& row, Labels& labels,
                       std::vector<const qi::Address*>& arguments) {
  const auto& q = instruction->Quadruple;
  const O op = q.Operation;
  const qi::Address* a1 = q.Arg1;
  const qi::Address* a2 = q.Arg2;
  const qi::Address* r = q.Result;
  const auto& internal = instruction->InternalLabels;
  const std::int64_t token = instruction->TokenStreamIndex;
  namespace phys = backend::physical;
  const auto& registry = *typeRegistry;

  switch (op) {
    case O::Add:
    case O::Subtract:
    case O::Multiply:
    case O::Divide:
    case O::Modulo:
      CheckLabelCount(internal, 3, 22042);
      if (!Same(T(a1), T(a2)) || !Same(T(a1), T(r))) RaiseEmitterFailure(22030, TypeText(T(a1)), TypeText(T(a2)), TypeText(T(r)));
      // The check above made all three types equal, so testing the first operand speaks for the
      // second and the result too.
      if (Wide(T(a1))) {
        wideIntegerLowering->Arithmetic(*this, op, AsWide(T(a1)), a1->Name, a2->Name, r->Name, internal, labels, token);
      } else {
        operationLowering->Arithmetic(*this, op, T(a1), a1, a2, r, internal, labels, token);
      }
      return;
    case O::Odd:
      if (!Integral(T(a1)) && !Logical(T(r))) RaiseEmitterFailure(22032, TypeText(T(a1)), TypeText(T(r)));
      operationLowering->UnaryArithmetic(*this, op, T(a1), a1, r, internal, labels, token);
      return;
    case O::Negate:
      CheckLabelCount(internal, 1, 22043);
      if (!Same(T(a1), T(r))) RaiseEmitterFailure(22032, TypeText(T(a1)), TypeText(T(r)));
      if (Wide(T(a1))) {
        wideIntegerLowering->Negate(*this, AsWide(T(a1)), a1->Name, r->Name, internal, labels, token);
      } else {
        operationLowering->UnaryArithmetic(*this, op, T(a1), a1, r, internal, labels, token);
      }
      return;
    case O::Equal:
    case O::NotEqual:
    case O::Less:
    case O::LessEqual:
    case O::Greater:
    case O::GreaterEqual: {
      if (!Same(T(a1), T(a2)) || !Logical(T(r))) RaiseEmitterFailure(22034, TypeText(T(a1)), TypeText(T(a2)));
      // Same has refused a missing type, so from here on t can be dereferenced.
      const TypeDescriptor* t = T(a1);
      if (Wide(t)) {
        wideIntegerLowering->Comparison(*this, op, AsWide(t), a1->Name, a2->Name, r->Name, labels, token);
        return;
      }
      const bool equality = op == O::Equal || op == O::NotEqual;
      // Bit sequences can only be tested for equality, and the next line holds strings to the same
      // rule: Less on a set raises 22036.
      if (BitSequence(t) && !equality) RaiseEmitterFailure(22036, OpText(op), TypeText(t));
      if (t->IsBuiltInString() && !equality) RaiseEmitterFailure(22036, OpText(op), "string");
      // The type the comparison is lowered with. Bit sequences and strings stay what they are, an
      // 8-byte pointer becomes uint64 and so is ordered without a sign, and everything else has to
      // resolve to a scalar type or raises 22035.
      const TypeDescriptor* compared = t;
      if (BitSequence(t) || t->IsBuiltInString()) {
        compared = t;
      } else if (Pointer(t)) {
        compared = PointerAsInteger(registry, t);
      } else {
        auto [scalar, ok] = phys::ResolveScalarType(t);
        if (!ok) RaiseEmitterFailure(22035, TypeText(t));
        compared = scalar;
      }
      if (t->IsBuiltInString()) CheckLabelCount(internal, 2, 22044);
      operationLowering->Comparison(*this, op, compared, a1, a2, r, internal, labels, token);
      return;
    }
    case O::BitClearAll:
      if (!SetOrBitset(T(r))) RaiseEmitterFailure(22028, TypeText(T(r)));
      bitSequenceLowering->BitClearAll(*this, AsBits(T(r)), r->Name, labels, token);
      return;
    case O::BitSetOne:
      if (!SetOrBitset(T(a1)) || !Ordinal(T(a2))) RaiseEmitterFailure(22027, TypeText(T(a1)), TypeText(T(a2)));
      bitSequenceLowering->BitSetOne(*this, AsBits(T(a1)), a1->Name, a2->Name, labels, token);
      return;
    case O::BitSetRange:
      // R holds a second ordinal input here and not a destination, so it is held to the same check
      // as A2.
      if (!SetOrBitset(T(a1)) || !Ordinal(T(a2)) || !Ordinal(T(r))) {
        RaiseEmitterFailure(22027, TypeText(T(a1)), TypeText(T(a2)));
      }
      CheckLabelCount(internal, 2, 22045);
      bitSequenceLowering->BitSetRange(*this, AsBits(T(a1)), a1->Name, T(a2), a2->Name, T(r), r->Name, internal,
                                       labels, token);
      return;
    case O::BitTestOne:
      // The operands stand the other way round than in BitSetOne: the ordinal is in A1 and the bit
      // sequence in A2. The lowering call puts the sequence first again.
      if (!BitSequence(T(a2)) || !Ordinal(T(a1)) || !Logical(T(r))) {
        RaiseEmitterFailure(22027, TypeText(T(a2)), TypeText(T(a1)));
      }
      bitSequenceLowering->BitTestOne(*this, AsBits(T(a2)), a2->Name, a1->Name, r->Name, labels, token);
      return;
    case O::BitStoreOne: {
      if (!Pointer(T(r))) RaiseEmitterFailure(22027, TypeText(T(r)), TypeText(T(a1)));
      // R is a pointer to the sequence and not the sequence itself, so the checks and AsBits go by
      // what it points to. A pointer with no value type gives null here and is refused by
      // BitSequence.
      const TypeDescriptor* set = ValueTypeOf(T(r));
      if (!BitSequence(set) || !Ordinal(T(a2)) || !Logical(T(a1))) {
        RaiseEmitterFailure(22027, TypeText(set), TypeText(T(a1)));
      }
      bitSequenceLowering->BitStoreOne(*this, AsBits(set), r->Name, a2->Name, a1->Name, labels, token);
      return;
    }
    case O::And:
    case O::Or:
    case O::Xor:
    case O::ShiftLeft:
    case O::ShiftRight: {
      const bool bitwise = op == O::And || op == O::Or || op == O::Xor;
      // The order of the branches decides. Sets and bitsets come first and may also be shifted.
      // Wide integers are taken here for And, Or and Xor only, so a shift of them goes on to the
      // integral test. Logical operands come last, again without shifts, and whatever is left
      // raises 22038.
      if (SetOrBitset(T(a1)) && SetOrBitset(T(a2)) && SetOrBitset(T(r))) {
        bitSequenceLowering->BitwiseWords(*this, op, AsBits(T(a1)), a1->Name, a2->Name, r->Name, labels, token);
      } else if (bitwise && Wide(T(a1)) && Wide(T(a2)) && Wide(T(r))) {
        bitSequenceLowering->BitwiseWords(*this, op, AsBits(T(a1)), a1->Name, a2->Name, r->Name, labels, token);
      } else if (IntegralCapable(T(a1)) && IntegralCapable(T(a2)) && IntegralCapable(T(r))) {
        CheckLabelCount(internal, 3, 22042);
        // The branch was chosen by capability alone, so two different integral types get this far;
        // they are refused here with 22030.
        if (!Same(T(a1), T(a2)) || !Same(T(a1), T(r))) {
          RaiseEmitterFailure(22030, TypeText(T(a1)), TypeText(T(a2)), TypeText(T(r)));
        }
        operationLowering->Arithmetic(*this, op, T(a1), a1, a2, r, internal, labels, token);
      } else if (Logical(T(a1)) && Logical(T(a2)) && Logical(T(r)) && bitwise) {
        controlLowering->Logical(*this, op, T(a1), a1->Name, a2->Name, r->Name, labels, token);
      } else {
        RaiseEmitterFailure(22038, TypeText(T(a1)), TypeText(T(a2)), TypeText(T(r)));
      }
      return;
    }
    case O::Not:
      // Only the operand is tested for a wide type, while the branches after it look at the result
      // as well. Integral comes before logical, so a type that answers to both takes the
      // arithmetic lowering.
      if (Wide(T(a1))) {
        wideIntegerLowering->Complement(*this, AsWide(T(a1)), a1->Name, r->Name, labels, token);
      } else if (IntegralCapable(T(a1)) && IntegralCapable(T(r))) {
        operationLowering->UnaryArithmetic(*this, op, T(a1), a1, r, internal, labels, token);
      } else if (SetOrBitset(T(a1)) && SetOrBitset(T(r))) {
        bitSequenceLowering->BitwiseComplement(*this, AsBits(T(a1)), a1->Name, r->Name, labels, token);
      } else {
        if (!Logical(T(a1)) || !Logical(T(r))) RaiseEmitterFailure(22039, TypeText(T(a1)), TypeText(T(r)));
        controlLowering->UnaryLogical(*this, op, T(a1), a1->Name, r->Name, labels, token);
      }
      return;
    case O::Cast: {
      // A cast sees a bitset or bitrecord as uint64 and a pointer as the unsigned integer of its
      // width: an 8-byte pointer cast to int32 is lowered as uint64 to int32. Sets are left alone
      // and must pass the scalar check below. The operands handed to the lowering keep their
      // declared types.
      auto substitute = [&](const TypeDescriptor* t) -> const TypeDescriptor* {
        if (t && (t->IsBitset() || t->IsBitrecord())) return ostel::typesystem::OrUnknown(registry.BuiltInDataType("uint64"));
        if (Pointer(t)) return PointerAsInteger(registry, t);
        return t;
      };
      const TypeDescriptor* source = substitute(T(a1));
      const TypeDescriptor* targetType = substitute(T(r));
      CheckLabelCount(internal, 4, 22046);
      // One wide side is enough for the wide lowering, and it is then called without the scalar
      // check on the other side.
      if (Wide(source) || Wide(targetType)) {
        wideIntegerLowering->Cast(*this, source, targetType, a1->Name, r->Name, internal, labels, token);
        return;
      }
      if (!phys::ResolveScalarType(source).second || !phys::ResolveScalarType(targetType).second) {
        RaiseEmitterFailure(22040, TypeText(source), TypeText(targetType));
      }
      operationLowering->Cast(*this, source, targetType, a1, r, internal, labels, token);
      return;
    }
    case O::PointerOffset:
      // The offset must be as wide as the pointer: beside an 8-byte pointer, a 4-byte offset
      // raises 22068. The size test stands last because Pointer and Integral have by then ruled
      // out null types.
      if (!Pointer(T(a1)) || !Same(T(r), T(a1)) || !Integral(T(a2)) || T(a2)->Size() != T(a1)->Size()) {
        RaiseEmitterFailure(22068, TypeText(T(a1)), TypeText(T(a2)), TypeText(T(r)));
      }
      operationLowering->PointerOffset(*this, PointerAsInteger(registry, T(a1)), T(a2), a1->Name, a2->Name, r->Name,
                                       labels, token);
      return;

    case O::Jump:
      controlLowering->Jump(*this, TextValue(op, r, "R"), labels, token);
      return;
    case O::JumpEqual:
    case O::JumpNotEqual:
    case O::JumpLess:
    case O::JumpLessEqual:
    case O::JumpGreater:
    case O::JumpGreaterEqual: {
      const std::string& label = TextValue(op, r, "R");
      if (!Logical(T(a1))) RaiseEmitterFailure(22041, TypeText(T(a1)));
      controlLowering->JumpConditional(*this, op, a1->Name, label, labels, token);
      return;
    }
    case O::BranchTarget:
      AppendBranchTargetLabels(TextValue(op, r, "R"), labels);
      return;
    case O::Argument:
      // Only the pointer is queued. The next Call, CallRuntime or CallIndirect takes the whole
      // list in the order of its Argument operations and then clears it.
      arguments.push_back(a1);
      return;
    case O::Call: {
      const std::string& callee = TextValue(op, a1, "A1");
      const std::int32_t depth = Int32Value(op, a2, "A2");
      // R is read as text only where the contract row found a literal there; in any other shape
      // the site stays empty.
      const std::string site = row.Result == qi::Variant::Literal ? TextValue(op, r, "R") : std::string();
      functionLowering->CallFunction(*this, callee, site, arguments, depth, labels, token);
      arguments.clear();
      // Kept for a StoreReturnVariable after the call, which passes it on. CallIndirect clears it,
      // so a result stored after an indirect call does not carry the site of an earlier one.
      lastCallVariadicSite = site;
      return;
    }
    case O::LoadReturnVariable:
      functionLowering->LoadReturnVariable(*this, TextValue(op, a1, "A1"), a2->Name, labels, token);
      return;
    case O::StoreReturnVariable:
      functionLowering->StoreReturnVariable(*this, TextValue(op, a1, "A1"), lastCallVariadicSite, r, labels, token);
      return;
    case O::Prologue: {
      const std::string& name = TextValue(op, a1, "A1");
      const std::int32_t level = Int32Value(op, a2, "A2");
      // Set ahead of the lowering call, and it stays in place until the function's Epilogue clears
      // it. The hand-over below compares it with the function left before.
      currentFunctionPlacement = &placementResult->Function(name);
      reservationCursor = 0;
      // The function left before is done: nothing between its epilogue and this prologue read
      // it, and no later code of this unit is its own.
      if (leftFunctionPlacement && leftFunctionPlacement != currentFunctionPlacement && functionEmitted) {
        // A function is reported when a different one begins, not at its own epilogue. The unit's
        // last function has no prologue after it and so is not reported here.
        functionEmitted(*leftFunctionPlacement);
      }
      leftFunctionPlacement = nullptr;
      currentFunctionName = name;
      // Taken before the prologue is lowered, so the mark is the position at which the function's
      // code starts.
      guardStubFlushMark = assemblyCode->InstructionCount();
      // Functions are local except for two, told by name: main and the unit's initializer.
      const bool local = name != "main" && name != intermediateCode->InitializerLabel();
      functionLowering->Prologue(*this, level, labels, name, local, token);
      return;
    }
    case O::Epilogue: {
      const std::string& name = TextValue(op, a1, "A1");
      // A name is passed only when A2 is a variable; a missing operand or one of another variant
      // gives an empty name.
      const std::string variable = a2 && a2->Variant == qi::Variant::Variable ? a2->Name : std::string();
      functionLowering->Epilogue(*this, labels, name, variable, token);
      // Stubs still waiting go in behind the epilogue. That has to come before FormatEmitted, so
      // that they are part of what is formatted, and before the function's placement and name are
      // cleared.
      if (!failureContext.PendingStubs.empty()) runtimeFailureLowering->InsertPendingGuardStubs(*this);
      leftFunctionPlacement = currentFunctionPlacement;
      if (formatAsEmitted) assemblyCode->FormatEmitted();
      currentFunctionPlacement = nullptr;
      currentFunctionName.clear();
      return;
    }
    case O::CallRuntime: {
      const auto function = static_cast<ostel::platform::RuntimeFunction>(Int64Value(op, a1, "A1"));
      // A missing result and an empty one both arrive at the lowering as null, so it has a single
      // case to tell for a call without a result.
      operationLowering->CallRuntime(*this, function, arguments, r && !r->IsEmpty() ? r : nullptr, labels, token);
      arguments.clear();
      return;
    }
    case O::RuntimeFailure: {
      const auto reason = static_cast<FailureReason>(Int32Value(op, a1, "A1"));
      std::string message;
      std::string text;
      // Only a literal A2 supplies a text, and the first internal label then goes with it. A
      // literal without internal labels passes the text with an empty label, and without a literal
      // both stay empty.
      if (a2 && a2->Variant == qi::Variant::Literal) {
        text = TextValue(op, a2, "A2");
        if (!internal.empty()) message = internal.front();
      }
      runtimeFailureLowering->FailureWithMessage(*this, reason, labels, message, text, token);
      return;
    }
    case O::StoreFailureChannel:
      functionLowering->StoreFailureChannel(*this, TextValue(op, a1, "A1"), r->Name, labels, token);
      return;
    case O::TaskSchedule:
      operationLowering->TaskSchedule(*this, TextValue(op, a1, "A1"), a2->Name, r->Name, labels, token);
      return;
    case O::GeneratorOpen:
      operationLowering->GeneratorOpen(*this, TextValue(op, a1, "A1"), a2->Name, r, labels, token);
      return;
    case O::JumpTable: {
      // The first internal label is passed apart from the others: labels T, C0 and C1 give first T
      // and the entries C0 and C1. No labels at all give an empty name and no entries, which also
      // keeps begin() + 1 within the list.
      const std::string first = internal.empty() ? std::string() : internal.front();
      const Labels entries = internal.empty() ? Labels{} : Labels(internal.begin() + 1, internal.end());
      controlLowering->JumpTable(*this, a1->Name, first, entries, labels, token);
      return;
    }
    case O::LoadFunctionAddress:
      functionLowering->LoadFunctionAddress(*this, TextValue(op, a1, "A1"), r, labels, token);
      return;
    case O::CallIndirect:
      functionLowering->CallIndirect(*this, a1, TextValue(op, a2, "A2"), arguments, labels, token);
      arguments.clear();
      lastCallVariadicSite.clear();
      return;

    case O::CopyLiteral: {
      const std::string& label = TextValue(op, a2, "A2");
      if (!Same(T(a1), T(r))) RaiseEmitterFailure(22014, TypeText(T(a1)), TypeText(T(r)));
      literalLowering->CopyLiteral(*this, T(a1), a1->Value, r->Name, label, labels, token);
      return;
    }
    case O::LoadVariable: {
      bool ok = false;
      // For an int32 x, Value loads into an int32 and Address into a pointer to int32; for a
      // pointer p to int32, Indirect loads into an int32. Value also takes compatible types and
      // Address an array that decays to a pointer. A modifier that matches none of the cases
      // leaves ok false.
      switch (a1->Modifier) {
        case qi::MemoryModifier::Value:
          ok = phys::AreValueDataTypesCompatible(T(a1), T(r)) || phys::PointerValueDecaysToElementPointer(T(a1), T(r));
          break;
        case qi::MemoryModifier::Address:
          ok = (Pointer(T(r)) && Same(ValueTypeOf(T(r)), T(a1))) || phys::ArrayAddressDecaysToPointer(T(a1), T(r));
          break;
        case qi::MemoryModifier::Indirect:
          ok = Pointer(T(a1)) && Same(ValueTypeOf(T(a1)), T(r));
          break;
      }
      if (!ok) RaiseEmitterFailure(22018, TypeText(T(a1)), TypeText(T(r)));
      // The empty name and the null type stand for no index; LoadArrayElement passes its index in
      // these two places.
      storageLowering->LoadNamedStorage(*this, a1, r->Name, std::string(), nullptr, labels, token);
      return;
    }
    case O::StoreVariable: {
      // The address modifier leaves ok false, since an address is no place to store to. A store
      // through a pointer wants exactly the type pointed to, while a direct store is content with
      // a compatible one.
      bool ok = false;
      if (r->Modifier == qi::MemoryModifier::Value) ok = phys::AreValueDataTypesCompatible(T(r), T(a1));
      if (r->Modifier == qi::MemoryModifier::Indirect) ok = Pointer(T(r)) && Same(ValueTypeOf(T(r)), T(a1));
      if (!ok) RaiseEmitterFailure(22020, TypeText(T(a1)), TypeText(T(r)));
      storageLowering->StoreNamedStorage(*this, a1->Name, r, std::string(), nullptr, labels, token);
      return;
    }
    case O::LoadStructureField: {
      bool ok = false;
      const TypeDescriptor* base = BaseOf(a1, true, ok);
      if (!ok) RaiseEmitterFailure(22021, TypeText(T(a1)), TypeText(T(r)));
      const auto reading = backend::addressing::ValidateFieldProjection(base, a1->Projection ? &*a1->Projection : nullptr);
      if (!reading.Valid) RaiseEmitterFailure(22021, TypeText(T(a1)), TypeText(T(r)));
      const TypeDescriptor* field = reading.LeafType;
      // Under the address modifier R receives a pointer, which must point to exactly the field's
      // type. Otherwise it receives the field's value, for which a compatible type will do.
      const bool fits = a1->Modifier == qi::MemoryModifier::Address
                            ? Pointer(T(r)) && Same(ValueTypeOf(T(r)), field)
                            : phys::AreValueDataTypesCompatible(field, T(r));
      if (!fits) RaiseEmitterFailure(22021, TypeText(field), TypeText(T(r)));
      storageLowering->LoadNamedStorage(*this, a1, r->Name, std::string(), nullptr, labels, token);
      return;
    }
    case O::StoreStructureField: {
      bool ok = false;
      const TypeDescriptor* base = BaseOf(r, false, ok);
      // A base that cannot be read through and the address modifier are refused together, before
      // the projection is looked at.
      if (!ok || r->Modifier == qi::MemoryModifier::Address) RaiseEmitterFailure(22022, TypeText(T(a1)), TypeText(T(r)));
      const auto reading = backend::addressing::ValidateFieldProjection(base, r->Projection ? &*r->Projection : nullptr);
      if (!reading.Valid) RaiseEmitterFailure(22022, TypeText(T(a1)), TypeText(T(r)));
      if (!phys::AreValueDataTypesCompatible(reading.LeafType, T(a1))) {
        RaiseEmitterFailure(22022, TypeText(T(a1)), TypeText(reading.LeafType));
      }
      storageLowering->StoreNamedStorage(*this, a1->Name, r, std::string(), nullptr, labels, token);
      return;
    }
    case O::LoadArrayElement: {
      bool ok = false;
      const TypeDescriptor* base = BaseOf(a1, true, ok);
      if (!ok) RaiseEmitterFailure(22023, TypeText(T(a1)), TypeText(T(r)));
      // For an indirect operand, base is already the type behind the pointer, so a pointer to a
      // dynamic array of int32 gives int32 as the element.
      const auto element = dynamicOrProjectedArrayElementType(registry, base, a1);
      if (!element.Found) RaiseEmitterFailure(22023, TypeText(T(a1)), TypeText(T(r)));
      if (!Ordinal(T(a2))) RaiseEmitterFailure(22025, TypeText(T(a2)));
      // As with a field, an element's address needs a pointer to exactly its type, while its value
      // needs only a compatible type.
      const bool fits = a1->Modifier == qi::MemoryModifier::Address
                            ? Pointer(T(r)) && Same(ValueTypeOf(T(r)), element.Element)
                            : phys::AreValueDataTypesCompatible(element.Element, T(r));
      if (!fits) RaiseEmitterFailure(22023, TypeText(element.Element), TypeText(T(r)));
      storageLowering->LoadNamedStorage(*this, a1, r->Name, a2->Name, T(a2), labels, token);
      return;
    }
    case O::StoreArrayElement: {
      bool ok = false;
      const TypeDescriptor* base = BaseOf(r, true, ok);
      if (!ok) RaiseEmitterFailure(22024, TypeText(T(a1)), TypeText(T(r)));
      const auto element = dynamicOrProjectedArrayElementType(registry, base, r);
      if (!element.Found) RaiseEmitterFailure(22024, TypeText(T(a1)), TypeText(T(r)));
      // Characters of a built-in string can be read by index but not stored: the same operand
      // passes in LoadArrayElement and raises 22026 here.
      if (element.StringCharacter) RaiseEmitterFailure(22026, TypeText(T(r)));
      if (!Ordinal(T(a2))) RaiseEmitterFailure(22026, TypeText(T(a2)));
      // BaseOf let the address modifier through, so it is refused only here, where the element
      // type is known and can be named in the failure.
      if (r->Modifier == qi::MemoryModifier::Address || !phys::AreValueDataTypesCompatible(element.Element, T(a1))) {
        RaiseEmitterFailure(22024, TypeText(T(a1)), TypeText(element.Element));
      }
      storageLowering->StoreNamedStorage(*this, a1->Name, r, a2->Name, T(a2), labels, token);
      return;
    }
    case O::BitLoadRange: {
      if (!BitSequence(T(a1)) || !Is(T(r), &TypeDescriptor::IsBitset)) RaiseEmitterFailure(22027, TypeText(T(a1)), TypeText(T(r)));
      // Tested ahead of Int64Value, which would raise the general contract failure for a wrong A2;
      // this way the failure is 22027 and names the types. BitStoreRange does the same.
      if (!a2 || !std::get_if<std::int64_t>(&a2->Value.data())) RaiseEmitterFailure(22027, TypeText(T(a1)), TypeText(T(a2)));
      bitSequenceLowering->BitLoadRange(*this, AsBits(T(r)), T(a1), a1->Name, Int64Value(op, a2, "A2"), r->Name, labels,
                                        token);
      return;
    }
    case O::BitStoreRange: {
      if (!Pointer(T(r))) RaiseEmitterFailure(22027, TypeText(T(r)), TypeText(T(a1)));
      // R points to the sequence that is stored into, as in BitStoreOne, so the checks go by its
      // value type.
      const TypeDescriptor* destination = ValueTypeOf(T(r));
      if (!BitSequence(destination) || !Is(T(a1), &TypeDescriptor::IsBitset)) {
        RaiseEmitterFailure(22027, TypeText(destination), TypeText(T(a1)));
      }
      if (!a2 || !std::get_if<std::int64_t>(&a2->Value.data())) RaiseEmitterFailure(22027, TypeText(destination), TypeText(T(a2)));
      bitSequenceLowering->BitStoreRange(*this, AsBits(destination), r->Name, Int64Value(op, a2, "A2"), a1->Name, labels,
                                         token);
      return;
    }

    case O::Allocate:
      CheckLabelCount(internal, 1, 22063);
      operationLowering->Allocate(*this, T(r), Int64Value(op, a1, "A1"), r->Name, internal, labels, token);
      return;
    case O::Deallocate:
      operationLowering->Deallocate(*this, T(a1), a1->Name, labels, token);
      return;
    case O::RegisterProgramOwned:
      operationLowering->RegisterProgramOwned(*this, T(a1), a1->Name, labels, token);
      return;
    case O::RegisterActivationOwned:
      operationLowering->RegisterActivationOwned(*this, a1->Name, a2->Name, labels, token);
      return;
    case O::RegisterActivationMarker:
      operationLowering->RegisterActivationMarker(*this, a1->Name, Int64Value(op, a2, "A2"), labels, token);
      return;
    case O::RegisterActivationTyped:
      // R is an input in this operation: it holds a 64-bit integer and names no destination.
      operationLowering->RegisterActivationTyped(*this, a1->Name, a2->Name, Int64Value(op, r, "R"), labels, token);
      return;
    case O::PopActivationCleanup:
      operationLowering->PopActivationCleanup(*this, a1->Name, a2->Name, r->Name, labels, token);
      return;
    case O::AllocateActivationRegion: {
      // Read before the labels are counted, so when both are wrong the value is what gets
      // reported; Allocate checks in the opposite order.
      const std::int64_t size = Int64Value(op, a2, "A2");
      CheckLabelCount(internal, 1, 22063);
      operationLowering->AllocateActivationRegion(*this, T(r), size, a1->Name, r->Name, internal, labels, token);
      return;
    }
    case O::AllocateProgramRegion: {
      const std::int64_t size = Int64Value(op, a1, "A1");
      CheckLabelCount(internal, 1, 22063);
      operationLowering->AllocateProgramRegion(*this, T(r), size, r->Name, internal, labels, token);
      return;
    }
    case O::LoadProgramHead:
      operationLowering->LoadProgramHead(*this, r->Name, labels, token);
      return;
    case O::RegisterProgramTyped:
      operationLowering->RegisterProgramTyped(*this, T(a1), a1->Name, TextValue(op, a2, "A2"), labels, token);
      return;
    case O::BoundsCheck:
      // A literal 10 is passed as 10 with an empty name, a variable n as 0 with the name n. The
      // name and not the number tells the two apart, since a literal may be 0 as well.
      if (a2->Variant == qi::Variant::Literal) {
        operationLowering->BoundsCheck(*this, a1->Name, Int64Value(op, a2, "A2"), std::string(), labels, token);
      } else {
        operationLowering->BoundsCheck(*this, a1->Name, 0, a2->Name, labels, token);
      }
      return;
    case O::AllocateDynamicArray:
      CheckLabelCount(internal, 1, 22063);
      operationLowering->AllocateDynamicArray(*this, T(r), a1->Name, a2->Name, r->Name, internal, labels, token);
      return;
    case O::LoadDynamicArrayField: {
      const bool indirect = a1->Modifier == qi::MemoryModifier::Indirect;
      auto [home, offset, depth] = resolveDynamicArrayDescriptorHome(*a1, indirect);
      const std::int64_t field = Int64Value(op, a2, "A2");
      // The field's offset counts from the start of the descriptor, so the two are added: a
      // descriptor at 16 and a field at 8 are read at 24.
      operationLowering->LoadDynamicArrayField(*this, home, depth, indirect, offset + field, r->Name, labels, token);
      return;
    }
    case O::BeginDisposeSubtree:
      operationLowering->BeginDisposeSubtree(*this, a1->Name, labels, token);
      return;
    case O::NilCheck:
      nilCheck(*a1, labels, token);
      return;
    default:
      // Only phi and codes outside the table lack a row, and the contract check refuses them.
      RaiseEmitterFailureWrapping(kAddressContractFailed, ostel::support::NewError("no dispatch for the operation"),
                                  OpText(op));
  }
}

}  // namespace holvet::emitter
