// UTF-8 index cursors: on a target whose strings are UTF-8, reading s[i] scans the string from its
// start, so a loop that reads s[a], s[a + 1], ... costs time quadratic in the length. A read in
// such a loop is given a cursor instead: a hidden variable holding the byte offset of the current
// code point, set once in the loop's preheader and advanced by one code point per iteration. An
// offset call (the generator's own cursor set-up of an inner loop) is given one too.
#include <algorithm>

#include "holvet/ssa/optimize.h"

namespace holvet::ssa {

using qi::Operation;

namespace {

using TypePointer = const ostel::typesystem::TypeDescriptor*;

// A null instruction answers false, so the result of DefinitionOf can be passed straight in and
// the chases below need no null test of their own.
bool IsOperation(const qi::Instruction* instruction, Operation operation) {
  return instruction && instruction->Quadruple.Operation == operation;
}

// The one instruction that defines a named operand.
qi::Instruction* DefinitionOf(const qi::Address* value, const ResultDefinitions& definitions) {
  // An absent operand or one without a name has no definition to look up and gives null, just as a
  // failed lookup does.
  if (!IsPresent(value) || value->Name.empty()) return nullptr;
  return definitions.Single(value);
}

bool IsVersioned(const qi::Address* address) { return versionedOperandName(address).has_value(); }

// A loadVariable of a version, read for its value.
std::optional<std::string_view> LoadedVersion(const qi::Instruction* instruction) {
  if (!IsOperation(instruction, Operation::LoadVariable)) return std::nullopt;
  const qi::Address* loaded = instruction->Quadruple.Arg1;
  // A load with another modifier or with a projection does not yield the plain value of the
  // version, so it must not stand for it in an index. The view returned below points into the
  // operand's name and is good only as long as that name is unchanged.
  if (!IsVersioned(loaded) || loaded->Modifier != qi::MemoryModifier::Value || loaded->Projection) return std::nullopt;
  return std::string_view(loaded->Name);
}

std::optional<std::int64_t> CopiedInteger(const qi::Instruction* instruction) {
  if (!IsOperation(instruction, Operation::CopyLiteral)) return std::nullopt;
  return IntegerLiteralValue(instruction->Quadruple.Arg1);
}

// A negative block number counts as outside the loop.
bool InBody(const NaturalLoop& loop, std::int64_t block) { return block >= 0 && loop.Body.contains(block); }

}  // namespace

// Finds the positions of the last count arguments before the call, in the order they are passed.
// With arguments at 2, 4 and 6, a call at 7 and a count of 2, the walk collects 6 and 4 and
// returns 4 and 6. Other instructions between the arguments are stepped over.
std::optional<std::vector<std::size_t>> walkBackArguments(const InstructionSequence& instructions, std::size_t position,
                                                          std::size_t count) {
  std::vector<std::size_t> positions;
  // The test itself decrements the position, so the body starts at the instruction just before the
  // call, and a position of 0 ends the loop without reading anything.
  for (std::size_t at = position; at-- > 0 && positions.size() < count;) {
    const Operation operation = instructions[at]->Quadruple.Operation;
    // An argument before another call may belong to that call, so meeting one before the count is
    // reached gives up. Calls further back do not matter, because the walk stops as soon as it has
    // enough.
    if (operation == Operation::Call || operation == Operation::CallRuntime || operation == Operation::CallIndirect) {
      return std::nullopt;
    }
    if (operation == Operation::Argument) positions.push_back(at);
  }
  if (positions.size() < count) return std::nullopt;
  std::reverse(positions.begin(), positions.end());
  return positions;
}

// Recognises a counter that rises by one per iteration and returns the value it starts from, or
// null. The value must load a version made by a phi in the loop's header; the phi's back input
// must store that version plus 1, and its entry input must be a store, whose stored operand is the
// result. For i = 5; loop: use i; i = i + 1, the result is the operand that holds 5.
const qi::Address* chaseStrideOneInductionVariable(const qi::Address* value, const ResultDefinitions& definitions,
                                                   const NaturalLoop& loop, const BlockInstructionMap& map) {
  const qi::Instruction* defined = DefinitionOf(value, definitions);
  // One cast between the load and its use is looked through; a second one ends the chase.
  if (IsOperation(defined, Operation::Cast)) defined = DefinitionOf(defined->Quadruple.Arg1, definitions);
  std::optional<std::string_view> version = LoadedVersion(defined);
  if (!version) return nullptr;
  const qi::Instruction* phi = nullptr;
  for (const qi::Instruction* instruction : map.Of(loop.Header)) {
    if (IsOperation(instruction, Operation::Phi) && instruction->Quadruple.Result->Name == *version) {
      phi = instruction;
      break;
    }
  }
  // Exactly two inputs are required, one per way into the header. With more, several entries or
  // several back edges would each have to be shown to agree.
  if (!phi || phi->PhiInputs.size() != 2) return nullptr;
  const bool firstInside = InBody(loop, phi->PhiInputs[0].Predecessor);
  // One input must come from the body and the other from outside. If both lie on the same side
  // there is no telling the step from the start.
  if (firstInside == InBody(loop, phi->PhiInputs[1].Predecessor)) return nullptr;
  const qi::PhiOperand& back = phi->PhiInputs[firstInside ? 0 : 1];
  const qi::PhiOperand& entry = phi->PhiInputs[firstInside ? 1 : 0];

  const qi::Instruction* stepped = DefinitionOf(back.Value, definitions);
  if (!IsOperation(stepped, Operation::StoreVariable)) return nullptr;
  const qi::Instruction* add = DefinitionOf(stepped->Quadruple.Arg1, definitions);
  if (!IsOperation(add, Operation::Add)) return nullptr;
  // An empty optional never equals 1, so an operand that is not a copied integer literal fails
  // here without a test of its own. The same holds for the comparison in counter, since version is
  // known to be set.
  auto one = [&](const qi::Address* a) { return CopiedInteger(DefinitionOf(a, definitions)) == std::int64_t{1}; };
  auto counter = [&](const qi::Address* a) { return LoadedVersion(DefinitionOf(a, definitions)) == version; };
  const qi::Address* a = add->Quadruple.Arg1;
  const qi::Address* b = add->Quadruple.Arg2;
  // The sum may be written i + 1 or 1 + i.
  if (!((one(a) && counter(b)) || (counter(a) && one(b)))) return nullptr;

  const qi::Instruction* started = DefinitionOf(entry.Value, definitions);
  if (!IsOperation(started, Operation::StoreVariable)) return nullptr;
  const qi::Address* initial = started->Quadruple.Arg1;
  // The start is used again by name in the preheader's code, so an initial operand without a name
  // is refused.
  return IsPresent(initial) && !initial->Name.empty() ? initial : nullptr;
}

// Decides whether the addend of an index can be had in the preheader. A value defined outside the
// body is used as it stands, with no Remat. One made inside the body by copying an integer
// literal, or by loading a version defined outside, is returned with that instruction as Remat, to
// be repeated in the preheader. Other values count as varying.
std::optional<InvariantAddend> classifyInvariantAddend(const qi::Address* value, const ResultDefinitions& definitions,
                                                       const VersionBlocks& versions, const NaturalLoop& loop) {
  const ResultDefinition* definition = definitions.Find(value);
  // With no definition or several, the name does not stand for one known value.
  if (!definition || definition->Count != 1) return std::nullopt;
  if (!InBody(loop, definition->Block)) return InvariantAddend{value, nullptr};
  const qi::Instruction* defined = definition->Instruction;
  if (CopiedInteger(defined)) return InvariantAddend{value, defined};
  if (std::optional<std::string_view> version = LoadedVersion(defined)) {
    auto block = versions.find(*version);
    // A version absent from the table has no defining block recorded and is treated as coming from
    // outside the loop.
    if (block == versions.end() || !InBody(loop, block->second)) return InvariantAddend{value, defined};
  }
  return std::nullopt;
}

bool bothIntegral(TypePointer first, TypePointer second) {
  return first && second && first->IsIntegral() && second->IsIntegral();
}

// Splits an index into the counter's start and an optional addend that stays the same in the loop.
// For i from 0, s[i] gives the start 0 alone, and s[i + 3] gives the start 0 with the addend 3, so
// the first scan goes to index 3. Only additions are matched: an index built by a subtraction
// yields nothing.
std::optional<IndexShape> chaseCursorIndexShape(const qi::Address* index, const ResultDefinitions& definitions,
                                                const VersionBlocks& versions, const NaturalLoop& loop,
                                                const BlockInstructionMap& map) {
  if (const qi::Address* initial = chaseStrideOneInductionVariable(index, definitions, loop, map)) {
    return IndexShape{initial, std::nullopt};
  }
  const qi::Instruction* defined = DefinitionOf(index, definitions);
  // A cast around the whole sum is looked through, in addition to the one that the chase of the
  // counter allows around the counter itself.
  if (IsOperation(defined, Operation::Cast)) defined = DefinitionOf(defined->Quadruple.Arg1, definitions);
  if (!IsOperation(defined, Operation::Add)) return std::nullopt;
  const qi::Address* a = defined->Quadruple.Arg1;
  const qi::Address* b = defined->Quadruple.Arg2;
  // Either operand may be the counter, so both orders are tried. If the first finds a counter but
  // its partner varies, the second still gets its turn.
  for (auto [induction, addend] : {std::pair{a, b}, std::pair{b, a}}) {
    const qi::Address* initial = chaseStrideOneInductionVariable(induction, definitions, loop, map);
    if (!initial) continue;
    if (std::optional<InvariantAddend> invariant = classifyInvariantAddend(addend, definitions, versions, loop)) {
      return IndexShape{initial, invariant};
    }
  }
  return std::nullopt;
}

namespace {

// Whether the block lies in a loop nested in this one: such a block may run more than once per
// iteration of this loop, so a cursor advanced there would run ahead of the index.
bool InNestedLoop(const std::vector<NaturalLoop>& loops, const NaturalLoop& loop, std::int64_t block) {
  for (const NaturalLoop& other : loops) {
    // The loop is told from the others by its address, so the one passed must be an element of
    // this very vector. A copy would find itself as a nested loop and rule out its whole body.
    if (&other != &loop && loop.Body.contains(other.Header) && other.Body.contains(block)) return true;
  }
  return false;
}

}  // namespace

// ---- The names and instructions a cursor adds ----------------------------------------------------

CursorBuilder::CursorBuilder(AddedNames& names, std::int64_t& counter, std::int64_t block, const qi::Instruction& at)
    : names_(names), counter_(counter), block_(block), at_(at) {}

// Builds names such as t5.u8c3 for prefix t, block 5 and a counter standing at 2. Temporaries,
// variables and labels all draw from the one counter, which is shared by reference between
// builders, so no two names end in the same number. Reordering calls to the builder therefore
// changes the generated names.
std::string CursorBuilder::Name(char prefix) {
  return std::string(1, prefix) + std::to_string(block_) + ".u8c" + std::to_string(++counter_);
}
qi::Address* CursorBuilder::Variable(TypePointer type) { return names_.Variable(Name('v'), type); }
qi::Address* CursorBuilder::Temporary(TypePointer type) { return names_.Temporary(Name('t'), type); }
std::vector<std::string> CursorBuilder::Labels(int count) {
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) labels.push_back(Name('l'));
  return labels;
}
qi::Instruction* CursorBuilder::Make(Operation operation, const qi::Address* arg1, const qi::Address* arg2,
                                     const qi::Address* result) {
  return NewInstructionAt(names_.Memory(), at_, operation, arg1, arg2, result);
}
qi::Address* CursorBuilder::Copy(const qi::Address* address) { return names_.Copy(address); }
qi::Address* CursorBuilder::Id(std::int64_t id, TypePointer type) {
  return qi::NewLiteralAddress(names_.Memory(), type, qi::Value(id));
}
qi::Address* CursorBuilder::Word(const qi::Address* like, std::int64_t word) {
  // The literal is copied before its value is changed, because the original is still the operand
  // of the load in the loop. The copy keeps the other properties of the original.
  qi::Address* literal = Copy(like);
  literal->Value = qi::Value(word);
  return literal;
}

const qi::Address* CursorBuilder::WideningCast(InstructionSequence& list, const qi::Address* source, TypePointer type) {
  qi::Address* widened = Temporary(type);
  qi::Instruction* cast = Make(Operation::Cast, Copy(source), nullptr, widened);
  // The cast is given four labels of its own, drawn after its temporary's name.
  cast->InternalLabels = Labels(4);
  list.push_back(cast);
  return widened;
}

// Gives the operand that holds the start index, adding to the list whatever is needed to compute
// it. Without an addend that is a copy of the initial value and the list stays as it was;
// otherwise it is the result of an addition. For the start 0 and a literal 3 from the loop, the
// list gets a copy of 3 and then the sum.
const qi::Address* realizeScanStart(InstructionSequence& list, CursorBuilder& builder, const qi::Address* initial,
                                    const std::optional<InvariantAddend>& addend) {
  const qi::Address* first = builder.Copy(initial);
  if (!addend) return first;
  const qi::Address* second = builder.Copy(addend->Operand);
  // The instruction that made the addend sits in the loop body, so its temporary is not yet set
  // when the preheader runs. It is repeated here under a new temporary.
  if (const qi::Instruction* remat = addend->Remat) {
    const qi::Quadruple& q = remat->Quadruple;
    qi::Address* copy = builder.Temporary(q.Result->DataType);
    if (q.Operation == Operation::CopyLiteral) {
      // The repeated literal copy gets a label name of its own, since the original instruction
      // keeps its label in the loop.
      qi::Address* label = qi::NewTextLiteralAddress(builder.Memory(), q.Arg2->DataType, builder.Name('l'));
      list.push_back(builder.Make(Operation::CopyLiteral, builder.Copy(q.Arg1), label, copy));
    } else {
      list.push_back(builder.Make(Operation::LoadVariable, builder.Copy(q.Arg1), nullptr, copy));
    }
    second = copy;
  }
  TypePointer common = initial->DataType;
  if (second->DataType && common && !second->DataType->Equal(common)) {
    // The addition needs both sides in one type, and the wider side sets it. A 4-byte start with
    // an 8-byte addend has the start cast to 8 bytes. Types of equal size that differ go the other
    // way, to the type of the start.
    if (second->DataType->Size() > common->Size()) {
      common = second->DataType;
      first = builder.WideningCast(list, first, common);
    } else {
      second = builder.WideningCast(list, second, common);
    }
  }
  qi::Address* start = builder.Temporary(common);
  qi::Instruction* add = builder.Make(Operation::Add, first, builder.Copy(second), start);
  add->InternalLabels = builder.Labels(3);
  list.push_back(add);
  return start;
}

// Reduces a value to a sorted list of root names plus a constant, so that two computations of the
// same index compare equal though their temporaries differ. If t1 loads a version that stores n,
// and t2 is t1 + 3, then t2 reduces to the form of n with 3 added. An empty result means that
// nothing is known; a value that is merely opaque becomes its own root.
std::optional<IndexNormalForm> normalizeIndexValue(const qi::Address* value, const ResultDefinitions& definitions,
                                                   int depth) {
  // The depth limit bounds the recursion, which doubles at each addition and could otherwise
  // follow long chains.
  if (!IsPresent(value) || depth > 12) return std::nullopt;
  if (value->Variant == qi::Variant::Literal) {
    std::optional<std::int64_t> integer = IntegerLiteralValue(value);
    if (!integer) return std::nullopt;
    return IndexNormalForm{{}, *integer};
  }
  if (value->Name.empty()) return std::nullopt;
  const qi::Instruction* defined = DefinitionOf(value, definitions);
  const IndexNormalForm itself{{value->Name}, 0};
  // A name without any definition is the same wherever it is read and can be a root. A name that
  // has definitions but no single one may hold different values at different places, so it has no
  // form.
  if (!defined) return definitions.Find(value) ? std::nullopt : std::optional(itself);
  const qi::Quadruple& q = defined->Quadruple;
  switch (q.Operation) {
    case Operation::Add: {
      std::optional<IndexNormalForm> a = normalizeIndexValue(q.Arg1, definitions, depth + 1);
      std::optional<IndexNormalForm> b = normalizeIndexValue(q.Arg2, definitions, depth + 1);
      if (!a || !b) return std::nullopt;
      return mergeNormalForms(*a, *b);
    }
    case Operation::Cast:
      // An integral cast to the same or a larger size is looked through. A narrowing one may drop
      // bits, so its result is kept as a root of its own instead of being equated with its source.
      if (IsPresent(q.Arg1) && bothIntegral(q.Arg1->DataType, q.Result->DataType) &&
          q.Result->DataType->Size() >= q.Arg1->DataType->Size()) {
        return normalizeIndexValue(q.Arg1, definitions, depth + 1);
      }
      return itself;
    case Operation::CopyLiteral: {
      std::optional<std::int64_t> integer = IntegerLiteralValue(q.Arg1);
      if (!integer) return std::nullopt;
      return IndexNormalForm{{}, *integer};
    }
    case Operation::LoadVariable: {
      // Without versions, two loads of a variable may see different values, so the root is the
      // loaded temporary and not the variable.
      if (!IsVersioned(q.Arg1)) return itself;
      const qi::Instruction* stored = DefinitionOf(q.Arg1, definitions);
      if (IsOperation(stored, Operation::StoreVariable)) return normalizeIndexValue(stored->Quadruple.Arg1, definitions, depth + 1);
      // A version not made by a store, such as the result of a phi, is the root itself. Two loads
      // of it thus get the same form although each has its own temporary.
      return IndexNormalForm{{q.Arg1->Name}, 0};
    }
    case Operation::StoreVariable:
      return normalizeIndexValue(q.Arg1, definitions, depth + 1);
    default:
      return itself;
  }
}

// Adds two forms: {t2} + 1 and {t1} + 4 become {t1, t2} + 5. Sorting makes the result independent
// of the order of the operands, and repeated roots are kept, so i + i differs from i. More than
// two roots in total give no form.
std::optional<IndexNormalForm> mergeNormalForms(const IndexNormalForm& a, const IndexNormalForm& b) {
  if (a.Roots.size() + b.Roots.size() > 2) return std::nullopt;
  // The constants are added as unsigned numbers, so a sum past the range wraps instead of being
  // undefined as signed overflow is.
  IndexNormalForm merged{a.Roots, static_cast<std::int64_t>(static_cast<std::uint64_t>(a.Constant) +
                                                            static_cast<std::uint64_t>(b.Constant))};
  merged.Roots.insert(merged.Roots.end(), b.Roots.begin(), b.Roots.end());
  std::sort(merged.Roots.begin(), merged.Roots.end());
  return merged;
}

// Gives the form of the very sum that realizeScanStart emits. The addend's own operand is used
// even where its instruction is repeated in the preheader, since both have the same value.
std::optional<IndexNormalForm> normalizeScanStart(const qi::Address* initial, const std::optional<InvariantAddend>& addend,
                                                  const ResultDefinitions& definitions) {
  std::optional<IndexNormalForm> form = normalizeIndexValue(initial, definitions, 0);
  if (!form || !addend) return form;
  std::optional<IndexNormalForm> added = normalizeIndexValue(addend->Operand, definitions, 0);
  if (!added) return std::nullopt;
  return mergeNormalForms(*form, *added);
}

// Traces a word of a string's descriptor back to the string version it was read from. The callers
// ask for word 0 to get the data and word 8 to get the length. StringLoad is set only when the
// version was first loaded into a temporary.
std::optional<DescriptorBase> resolveDescriptorBase(const qi::Address* value, const ResultDefinitions& definitions,
                                                    std::int64_t word) {
  qi::Instruction* load = DefinitionOf(value, definitions);
  if (!IsOperation(load, Operation::LoadDynamicArrayField) ||
      IntegerLiteralValue(load->Quadruple.Arg2) != word) {
    return std::nullopt;
  }
  const qi::Address* string = load->Quadruple.Arg1;
  if (IsVersioned(string)) return DescriptorBase{std::string_view(string->Name), load, nullptr};
  qi::Instruction* loaded = DefinitionOf(string, definitions);
  if (std::optional<std::string_view> version = LoadedVersion(loaded)) return DescriptorBase{*version, load, loaded};
  return std::nullopt;
}

namespace {

// References to what reduceUtf8IndexLoops holds while it works on one function, so the struct must
// not outlive that call. Counter runs on from function to function, while Cursors and PartWindows
// start afresh in each.
struct functionState {
  const Utf8IndexRewrite& Rewrite;
  AddedNames& Names;
  std::int64_t& Counter;
  const BlockInstructionMap& Map;
  std::vector<PartWindowCursor>& Cursors;
  std::int64_t& PartWindows;
};

// The string operand a preheader sequence reads the descriptor's words of: the version itself, or a
// repeated load of it.
const qi::Address* StringOperand(InstructionSequence& list, CursorBuilder& builder, const DescriptorBase& base) {
  // A string held in a temporary was loaded at a place that need not run before the preheader, so
  // the load of its version is repeated there. A version used directly can be named again.
  if (!base.StringLoad) return builder.Copy(base.DataLoad->Quadruple.Arg1);
  qi::Address* string = builder.Temporary(base.StringLoad->Quadruple.Result->DataType);
  list.push_back(builder.Make(Operation::LoadVariable, builder.Copy(base.StringLoad->Quadruple.Arg1), nullptr, string));
  return string;
}

// The index's scan start made an argument of the index's own width when it is narrower.
const qi::Address* AtIndexWidth(InstructionSequence& list, CursorBuilder& builder, const qi::Address* start,
                                const qi::Address* index) {
  // Only widens: a 4-byte start is cast for an 8-byte index, while an 8-byte start for a 4-byte
  // index is passed on as it is. If either type is missing, nothing is cast.
  if (!start->DataType || !index->DataType || start->DataType->Size() >= index->DataType->Size()) return start;
  return builder.WideningCast(list, start, index->DataType);
}

// Completes the preheader's sequence that stores the first offset in the cursor: after the set-up
// so far, the length word w of the string, the scan start's instructions, and the offset call of
// the data word, w and the start (at the index's width); the whole goes into the preheader.
void PlantFirstOffset(InstructionSequence& preheader, InstructionSequence set, CursorBuilder& builder,
                      const qi::Address* string, const qi::Address* word, qi::Address* w,
                      const InstructionSequence& start, const qi::Address* at, const qi::Address* index,
                      const qi::Address* data, qi::Address* offset, const qi::Address* cursor,
                      std::int64_t offsetOf) {
  // The length is read at word 8 by a literal modelled on that of the data word. The caller
  // supplies w, so it also decides when that name is drawn.
  set.push_back(builder.Make(Operation::LoadDynamicArrayField, builder.Copy(string), builder.Word(word, 8), w));
  set.insert(set.end(), start.begin(), start.end());
  at = AtIndexWidth(set, builder, at, index);
  // The arguments come in the order data, length, start, with everything that computes them
  // already placed. Keeping them next to the call is also what lets walkBackArguments recognise
  // this call when the preheader lies in the body of an outer loop.
  for (const qi::Address* argument : {data, static_cast<const qi::Address*>(w), at}) {
    set.push_back(builder.Make(Operation::Argument, builder.Copy(argument), nullptr, nullptr));
  }
  set.push_back(builder.Make(Operation::CallRuntime, builder.Id(offsetOf, data->DataType), nullptr, offset));
  set.push_back(builder.Make(Operation::StoreVariable, builder.Copy(offset), nullptr, builder.Copy(cursor)));
  preheader.insert(InsertionPoint(preheader), set.begin(), set.end());
}

}  // namespace

// ---- Part windows --------------------------------------------------------------------------------

std::optional<std::int64_t> chaseIntegerConstant(const qi::Address* value, const ResultDefinitions& definitions) {
  // Accepts a literal or the single copy of one. Constants that pass through a variable are not
  // followed.
  if (IsPresent(value) && value->Variant == qi::Variant::Literal) return IntegerLiteralValue(value);
  return CopiedInteger(DefinitionOf(value, definitions));
}

namespace {

// A part call: the five arguments before the call (data, length, start, count and a code-unit size
// of 1) and the string version whose data and length words are the first two.
struct partCall {
  // Positions into the block, in passing order. They go stale as soon as the block is rebuilt, so
  // a match must be used before the next rewrite.
  std::vector<std::size_t> Arguments;
  DescriptorBase Base;
};

std::optional<partCall> matchPartCall(const InstructionSequence& block, std::size_t position,
                                      const ResultDefinitions& definitions) {
  std::optional<std::vector<std::size_t>> arguments = walkBackArguments(block, position, 5);
  if (!arguments) return std::nullopt;
  auto operand = [&](std::size_t k) { return block[(*arguments)[k]]->Quadruple.Arg1; };
  if (chaseIntegerConstant(operand(4), definitions) != std::int64_t{1}) return std::nullopt;
  std::optional<DescriptorBase> base = resolveDescriptorBase(operand(0), definitions, 0);
  std::optional<DescriptorBase> length = resolveDescriptorBase(operand(1), definitions, 8);
  // Data and length must come from the same version; otherwise the length would describe another
  // string than the one being scanned.
  if (!base || !length || length->Version != base->Version) return std::nullopt;
  return partCall{std::move(*arguments), *base};
}

// The block without the call's arguments, with the instructions given in the call's place.
void ReplaceCall(InstructionSequence& block, std::size_t position, const std::vector<std::size_t>& arguments,
                 const InstructionSequence& replacement) {
  // Builds the block anew, leaving out the arguments and putting the replacement where the call
  // stood. A block of 10 with five arguments and a replacement of 12 ends up with 10 - 6 + 12 = 16
  // instructions. Anything that stood between the arguments keeps its order and still runs before
  // the replacement, which reads its results.
  InstructionSequence rebuilt;
  rebuilt.reserve(block.size() + replacement.size());
  for (std::size_t k = 0; k < block.size(); ++k) {
    if (std::find(arguments.begin(), arguments.end(), k) != arguments.end()) continue;
    if (k == position) {
      rebuilt.insert(rebuilt.end(), replacement.begin(), replacement.end());
    } else {
      rebuilt.push_back(block[k]);
    }
  }
  block = std::move(rebuilt);
}

}  // namespace

const qi::Address* applyPartWindowRewrite(InstructionSequence& preheader, InstructionSequence& block,
                                          std::size_t position, const std::vector<std::size_t>& arguments,
                                          const DescriptorBase& base, const IndexShape& shape,
                                          const Utf8IndexRewrite& rewrite, AddedNames& names, std::int64_t& counter) {
  // The block number for the new names is read from the name of the string operand. Without one
  // the result is null, and neither list has been touched.
  std::optional<std::int64_t> b = abstractSyntaxBlockOf(base.DataLoad->Quadruple.Arg1->Name);
  if (!b) return nullptr;
  qi::Instruction* call = block[position];
  CursorBuilder builder(names, counter, *b, *call);
  auto operand = [&](std::size_t k) { return block[arguments[k]]->Quadruple.Arg1; };
  const qi::Address* data = operand(0);
  TypePointer type = data->DataType;

  qi::Address* cursor = builder.Variable(type);
  InstructionSequence set;
  // These instructions go ahead of the rest of the set-up: the string operand first, then its data
  // word in m, which the offset call takes as its first argument.
  const qi::Address* string = StringOperand(set, builder, base);
  qi::Address* m = builder.Temporary(type);
  set.push_back(builder.Make(Operation::LoadDynamicArrayField, string, builder.Copy(base.DataLoad->Quadruple.Arg2), m));
  // The start's instructions are gathered in a list of their own because PlantFirstOffset puts the
  // load of the length word before them.
  InstructionSequence start;
  const qi::Address* at = realizeScanStart(start, builder, shape.Initial, shape.Addend);
  qi::Address* t = builder.Temporary(type);
  qi::Address* f = builder.Temporary(type);
  qi::Address* g = builder.Temporary(type);
  qi::Address* w = builder.Temporary(type);
  PlantFirstOffset(preheader, std::move(set), builder, string, base.DataLoad->Quadruple.Arg2, w, start, at, operand(2), m,
                   t, cursor, rewrite.OffsetOf);

  auto argument = [&](const qi::Address* a) { return builder.Make(Operation::Argument, builder.Copy(a), nullptr, nullptr); };
  // In each iteration the cursor is read into f and passed as an extra third argument to the
  // window call, which keeps the original result operand so that its readers need no change. The
  // advance call then takes the same f and start index and yields g, stored for the next
  // iteration. Both calls must use f, the offset that belongs to this iteration's index.
  const InstructionSequence walk = {
      builder.Make(Operation::LoadVariable, builder.Copy(cursor), nullptr, f),
      argument(data), argument(operand(1)), argument(f), argument(operand(2)), argument(operand(3)),
      builder.Make(Operation::CallRuntime, builder.Id(rewrite.PartWindowAt, type), nullptr, call->Quadruple.Result),
      argument(data), argument(operand(1)), argument(f), argument(operand(2)),
      builder.Make(Operation::CallRuntime, builder.Id(rewrite.PartWindowAdvance, type), nullptr, g),
      builder.Make(Operation::StoreVariable, builder.Copy(g), nullptr, builder.Copy(cursor))};
  // Comes last, since operand reads the block by the old positions.
  ReplaceCall(block, position, arguments, walk);
  return t;
}

bool tryPlantPartWindowCursor(const NaturalLoop& loop, const std::vector<NaturalLoop>& loops,
                              const std::vector<std::int64_t>& latches, std::set<std::string, std::less<>>& done,
                              BlockInstructionMap& map, std::int64_t x, std::size_t position,
                              const Dominance& dominance, const VersionBlocks& versions,
                              const ResultDefinitions& definitions, const Utf8IndexRewrite& rewrite, AddedNames& names,
                              std::int64_t& counter, std::vector<PartWindowCursor>& cursors,
                              std::int64_t& partWindows) {
  // An id of 0 means that the runtime function is not to be used. The rewrite needs all three: one
  // for the first offset, one for the window and one for the advance.
  if (rewrite.PartWindowAt == 0 || rewrite.PartWindowAdvance == 0 || rewrite.OffsetOf == 0) return false;
  InstructionSequence& block = map.Entry(x);
  std::optional<partCall> part = matchPartCall(block, position, definitions);
  if (!part || InNestedLoop(loops, loop, x)) return false;
  // The block must dominate every latch. Were there a path back to the header around it, the index
  // would rise without the cursor and the two would part.
  if (!std::all_of(latches.begin(), latches.end(), [&](std::int64_t latch) { return dominance.Dominates(x, latch); })) {
    return false;
  }
  std::optional<IndexShape> shape =
      chaseCursorIndexShape(block[part->Arguments[2]]->Quadruple.Arg1, definitions, versions, loop, map);
  if (!shape || (shape->Addend && !bothIntegral(shape->Addend->Operand->DataType, shape->Initial->DataType))) {
    return false;
  }
  auto defined = versions.find(part->Base.Version);
  // The first offset is computed once, before the loop, so the string must not be a version made
  // inside the body. A version missing from the table passes as defined outside.
  if (defined != versions.end() && loop.Body.contains(defined->second)) return false;
  // One cursor per runtime function and string version in a loop: id 40 and version x make the key
  // 40:x.
  const std::string key = std::to_string(rewrite.PartWindow) + ":" + std::string(part->Base.Version);
  if (done.contains(key)) return false;
  const qi::Address* initial = applyPartWindowRewrite(map.Entry(loop.Preheader), block, position, part->Arguments,
                                                      part->Base, *shape, rewrite, names, counter);
  // Recorded even when the rewrite returned null. The search starts over after a true result and
  // would otherwise pick the same call again without end.
  done.insert(key);
  if (initial) {
    ++partWindows;
    // The first offset can serve other calls only if its start has a form to compare, so a cursor
    // without one still works in its loop but is not listed for the sweep.
    if (std::optional<IndexNormalForm> form = normalizeScanStart(shape->Initial, shape->Addend, definitions)) {
      cursors.push_back(PartWindowCursor{loop.Preheader, std::string(part->Base.Version), *form, initial});
    }
  }
  return true;
}

namespace {

// Looks outside the cursors' own rewrites for a part call on the same string version and with the
// same start as a planted cursor, and passes it the offset that the cursor's preheader has already
// computed. One call is changed at a time; the result tells whether there was one.
bool sweepOnePartWindowStart(const Dominance& dominance, FunctionOrder order, BlockInstructionMap& map,
                             const std::vector<bool>& dead, const std::vector<PartWindowCursor>& cursors,
                             const ResultDefinitions& definitions, const Utf8IndexRewrite& rewrite, qi::Arena& memory) {
  for (std::int64_t x : order) {
    if (x >= 0 && static_cast<std::size_t>(x) < dead.size() && dead[static_cast<std::size_t>(x)]) continue;
    InstructionSequence* block = map.Find(x);
    if (!block) continue;
    for (std::size_t j = 0; j < block->size(); ++j) {
      const qi::Instruction& call = *(*block)[j];
      if (call.Quadruple.Operation != Operation::CallRuntime ||
          IntegerLiteralValue(call.Quadruple.Arg1) != rewrite.PartWindow) {
        continue;
      }
      std::optional<partCall> part = matchPartCall(*block, j, definitions);
      if (!part) continue;
      auto operand = [&](std::size_t k) { return (*block)[part->Arguments[k]]->Quadruple.Arg1; };
      std::optional<IndexNormalForm> form = normalizeIndexValue(operand(2), definitions, 0);
      if (!form) continue;
      for (const PartWindowCursor& cursor : cursors) {
        // Equal forms mean equal start indexes, even where the two were computed by different
        // instructions.
        if (cursor.BaseName != part->Base.Version || cursor.StartForm != *form) continue;
        // The offset is a temporary set in the cursor's preheader, which must therefore run before
        // the call. Within the preheader itself the call might stand ahead of that instruction, so
        // that block is left out.
        if (x == cursor.PreheaderBlock || !dominance.Dominates(cursor.PreheaderBlock, x)) continue;
        auto argument = [&](const qi::Address* a) {
          return NewInstructionAt(memory, call, Operation::Argument, MirrorAddress(memory, a), nullptr, nullptr);
        };
        const InstructionSequence windowed = {
            argument(operand(0)), argument(operand(1)), argument(cursor.CursorInitial), argument(operand(2)),
            argument(operand(3)),
            NewInstructionAt(memory, call, Operation::CallRuntime,
                             qi::NewLiteralAddress(memory, call.Quadruple.Arg1->DataType, qi::Value(rewrite.PartWindowAt)),
                             nullptr, call.Quadruple.Result)};
        ReplaceCall(*block, j, part->Arguments, windowed);
        // Returns at once because the rebuilt block makes the position j and the size in the
        // loop's test stale.
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::int64_t sweepPartWindowStarts(const Dominance& dominance, FunctionOrder order, BlockInstructionMap& map,
                                   const std::vector<bool>& dead, const std::vector<PartWindowCursor>& cursors,
                                   const Utf8IndexRewrite& rewrite, qi::Arena& memory) {
  if (cursors.empty() || rewrite.PartWindow == 0 || rewrite.PartWindowAt == 0) return 0;
  std::int64_t swept = 0;
  // The definitions are gathered anew for each pass, as the last one changed a block. The loop
  // comes to an end because a success replaces a PartWindow call by a PartWindowAt call, which the
  // search does not look for.
  while (sweepOnePartWindowStart(dominance, order, map, dead, cursors, ResultDefinitions(order, map), rewrite, memory)) {
    ++swept;
  }
  return swept;
}


// ---- The loop pass -------------------------------------------------------------------------------

const qi::Address* applyCursorRewrite(InstructionSequence& preheader, InstructionSequence& block, std::size_t position,
                                      const std::vector<std::size_t>& arguments, const DescriptorBase& base,
                                      const IndexShape& shape, bool offsetOf, const Utf8IndexRewrite& rewrite,
                                      AddedNames& names, std::int64_t& counter) {
  std::optional<std::int64_t> b = abstractSyntaxBlockOf(base.DataLoad->Quadruple.Arg1->Name);
  if (!b) return nullptr;
  qi::Instruction* call = block[position];
  CursorBuilder builder(names, counter, *b, *call);
  // Data is the first argument and the index the last for both kinds of call; the offset call has
  // the length between them.
  const qi::Address* data = block[arguments.front()]->Quadruple.Arg1;
  const qi::Address* index = block[arguments.back()]->Quadruple.Arg1;
  TypePointer type = data->DataType;

  qi::Address* cursor = builder.Variable(type);
  qi::Address* u = builder.Temporary(type);
  qi::Address* v = builder.Temporary(type);
  InstructionSequence set;
  const qi::Address* string = StringOperand(set, builder, base);
  set.push_back(builder.Make(Operation::LoadDynamicArrayField, string, builder.Copy(base.DataLoad->Quadruple.Arg2), u));
  InstructionSequence start;
  const qi::Address* at = realizeScanStart(start, builder, shape.Initial, shape.Addend);
  qi::Address* h = builder.Temporary(type);
  // An offset call needs no temporary for the cursor's value, since the value is the call's result
  // and is loaded straight into it.
  qi::Address* i = offsetOf ? nullptr : builder.Temporary(type);
  // The offset call takes the length word too; it is read after the cursor's other names are made.
  qi::Address* w = builder.Temporary(type);
  PlantFirstOffset(preheader, std::move(set), builder, string, base.DataLoad->Quadruple.Arg2, w, start, at, index, u, v,
                   cursor, rewrite.OffsetOf);

  const qi::Address* result = call->Quadruple.Result;
  InstructionSequence walk;
  if (offsetOf) {
    // The offset of an index past the end clamps, so the cursor advances by the exact step of the
    // index rather than by one code point.
    const qi::Address* length = block[arguments[1]]->Quadruple.Arg1;
    // The call's result is now the cursor's value, and the advance takes data, length, that offset
    // and the current index.
    walk = {builder.Make(Operation::LoadVariable, builder.Copy(cursor), nullptr, result),
            builder.Make(Operation::Argument, builder.Copy(data), nullptr, nullptr),
            builder.Make(Operation::Argument, builder.Copy(length), nullptr, nullptr),
            builder.Make(Operation::Argument, builder.Copy(result), nullptr, nullptr),
            builder.Make(Operation::Argument, builder.Copy(index), nullptr, nullptr),
            builder.Make(Operation::CallRuntime, builder.Id(rewrite.PartWindowAdvance, type), nullptr, h),
            builder.Make(Operation::StoreVariable, builder.Copy(h), nullptr, builder.Copy(cursor))};
  } else {
    // The offset is read once into i, so that decoding and advancing start from the same byte. For
    // the text a, é, b scanned from index 0, the cursor holds 0, 1 and 3 in turn, as é takes two
    // bytes in UTF-8.
    walk = {builder.Make(Operation::LoadVariable, builder.Copy(cursor), nullptr, i),
            builder.Make(Operation::Argument, builder.Copy(data), nullptr, nullptr),
            builder.Make(Operation::Argument, builder.Copy(i), nullptr, nullptr),
            builder.Make(Operation::CallRuntime, builder.Id(rewrite.DecodeAt, type), nullptr, result),
            builder.Make(Operation::Argument, builder.Copy(data), nullptr, nullptr),
            builder.Make(Operation::Argument, builder.Copy(i), nullptr, nullptr),
            builder.Make(Operation::CallRuntime, builder.Id(rewrite.Advance, type), nullptr, h),
            builder.Make(Operation::StoreVariable, builder.Copy(h), nullptr, builder.Copy(cursor))};
  }
  ReplaceCall(block, position, arguments, walk);
  // The temporary with the first offset is returned, not the cursor variable: the variable changes
  // with each iteration, while the temporary keeps the offset of the start.
  return v;
}

namespace {

struct loopWork {
  const NaturalLoop& Loop;
  const std::vector<NaturalLoop>& Loops;
  std::vector<std::int64_t> Latches;
  // Refers to the loop's set in reduceUtf8IndexLoops, which lasts over all rounds, whereas this
  // struct is made anew in each.
  std::set<std::string, std::less<>>& Done;
};

// Plants the first cursor the loop's body offers; false when none is left.
bool plantOneUtf8IndexCursor(loopWork& work, functionState& state, BlockInstructionMap& map, const Dominance& dominance,
                             const VersionBlocks& versions, const ResultDefinitions& definitions) {
  const Utf8IndexRewrite& rewrite = state.Rewrite;
  // Searches block by block and stops at the first call it can rewrite. The caller repeats the
  // search until it fails, so no position is carried over a change of a block.
  for (std::int64_t x : work.Loop.Body) {
    InstructionSequence* block = map.Find(x);
    if (!block) continue;
    for (std::size_t j = 0; j < block->size(); ++j) {
      const qi::Quadruple& q = (*block)[j]->Quadruple;
      if (q.Operation != Operation::CallRuntime) continue;
      std::optional<std::int64_t> id = IntegerLiteralValue(q.Arg1);
      if (!id) continue;
      if (*id == rewrite.PartWindow && rewrite.PartWindow != 0) {
        if (tryPlantPartWindowCursor(work.Loop, work.Loops, work.Latches, work.Done, map, x, j, dominance, versions,
                                     definitions, rewrite, state.Names, state.Counter, state.Cursors,
                                     state.PartWindows)) {
          return true;
        }
        continue;
      }
      // An offset call is taken only if PartWindowAdvance is there as well, because its cursor is
      // advanced by that function and not by Advance.
      const bool offsetOf = *id == rewrite.OffsetOf && rewrite.OffsetOf != 0 && rewrite.PartWindowAdvance != 0;
      if (!offsetOf && (*id != rewrite.CodePointAt || rewrite.CodePointAt == 0)) continue;
      // Three arguments for an offset call (data, length, index), two for a code point read (data,
      // index).
      std::optional<std::vector<std::size_t>> arguments = walkBackArguments(*block, j, offsetOf ? 3 : 2);
      if (!arguments) continue;
      // The call must run exactly once in every iteration that goes on.
      if (InNestedLoop(work.Loops, work.Loop, x)) continue;
      if (!std::all_of(work.Latches.begin(), work.Latches.end(),
                       [&](std::int64_t latch) { return dominance.Dominates(x, latch); })) {
        continue;
      }
      const qi::Address* index = (*block)[arguments->back()]->Quadruple.Arg1;
      std::optional<IndexShape> shape = chaseCursorIndexShape(index, definitions, versions, work.Loop, map);
      if (!shape || (shape->Addend && !bothIntegral(shape->Addend->Operand->DataType, shape->Initial->DataType))) {
        continue;
      }
      std::optional<DescriptorBase> base;
      if (offsetOf) {
        // Data and length words of one string version.
        base = resolveDescriptorBase((*block)[(*arguments)[0]]->Quadruple.Arg1, definitions, 0);
        std::optional<DescriptorBase> length =
            resolveDescriptorBase((*block)[(*arguments)[1]]->Quadruple.Arg1, definitions, 8);
        if (!base || !length || length->Version != base->Version) continue;
      } else {
        base = resolveDescriptorBase((*block)[(*arguments)[0]]->Quadruple.Arg1, definitions, 0);
        // For a code point read the descriptor must be read from the version itself; a string
        // first loaded into a temporary is passed over here, though offset and part calls accept
        // it.
        if (!base || base->StringLoad) continue;
      }
      auto defined = versions.find(base->Version);
      if (defined != versions.end() && work.Loop.Body.contains(defined->second)) continue;
      const std::string key = std::to_string(*id) + ":" + std::string(base->Version);
      if (work.Done.contains(key)) continue;
      const qi::Address* initial = applyCursorRewrite(map.Entry(work.Loop.Preheader), *block, j, *arguments, *base,
                                                      *shape, offsetOf, rewrite, state.Names, state.Counter);
      work.Done.insert(key);
      if (initial) {
        // First offsets of these cursors are listed too, so the sweep can hand them to part calls
        // that start at the same place.
        if (std::optional<IndexNormalForm> form = normalizeScanStart(shape->Initial, shape->Addend, definitions)) {
          state.Cursors.push_back(PartWindowCursor{work.Loop.Preheader, std::string(base->Version), *form, initial});
        }
      }
      return true;
    }
  }
  return false;
}

}  // namespace

void reduceUtf8IndexLoops(const qi::IntermediateCodeUnit& unit, qi::IntermediateCodeUnit& ssaUnit,
                          qi::IntermediateCodeUnit& outUnit, const cfg::ControlFlowGraph& graph,
                          const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                          const std::vector<bool>& dead, const Utf8IndexRewrite& rewrite,
                          OptimizationResult& statistics) {
  // Declared outside the walk over the functions, so names stay distinct across the whole unit and
  // not just within one function.
  std::int64_t counter = 0;
  ForEachFunction(versioning, dominance, [&](std::string_view function, FunctionOrder order) -> Error {
    const std::vector<NaturalLoop> loops = detectNaturalLoops(graph, dominance, function, dead);
    if (loops.empty()) return nullptr;
    std::optional<std::int64_t> registration = functionRegistrationBlock(unit, function);
    if (!registration) return nullptr;
    AddedNames names(ssaUnit, outUnit, *registration);
    // One set per loop, kept over all rounds, so that a string version gets at most one cursor per
    // runtime function in each loop.
    std::vector<std::set<std::string, std::less<>>> done(loops.size());
    std::vector<PartWindowCursor> cursors;
    std::int64_t partWindows = 0;
    functionState state{rewrite, names, counter, map, cursors, partWindows};
    // Planting a cursor for an inner loop puts an offset call into that loop's preheader. If that
    // block belongs to an outer loop, the call may get a cursor there in turn, but its operands
    // are new names, so versions and definitions are gathered afresh in each round. The rounds end
    // when one plants nothing.
    for (;;) {
      const auto versions = versionDefinitionBlocks(dominance, function, map);
      const ResultDefinitions definitions(order, map);
      std::int64_t planted = 0;
      for (std::size_t k = 0; k < loops.size(); ++k) {
        const NaturalLoop& loop = loops[k];
        // Without a preheader there is no place to compute the first offset.
        if (loop.Preheader < 0) continue;
        loopWork work{loop, loops, {}, done[k]};
        if (const cfg::BasicBlock* header = graph.BasicBlock(loop.Header)) {
          for (std::int64_t predecessor : header->Predecessors()) {
            // A predecessor of the header inside the body is the source of a back edge.
            if (loop.Body.contains(predecessor)) work.Latches.push_back(predecessor);
          }
        }
        // With no latches the dominance tests would hold trivially, so such a loop is left out.
        if (work.Latches.empty()) continue;
        while (plantOneUtf8IndexCursor(work, state, map, dominance, versions, definitions)) ++planted;
      }
      if (planted == 0) break;
      statistics.Utf8IndexCursors += planted;
    }
    // The sweep waits until planting is over. By then the list of cursors is complete, and a part
    // call inside a loop has had its chance of a cursor of its own, which it would lose once
    // rewritten to PartWindowAt. The figure adds planted and swept windows; the planted ones are
    // counted among the index cursors as well.
    statistics.Utf8PartWindows += partWindows + sweepPartWindowStarts(dominance, order, map, dead, cursors, rewrite,
                                                                      names.Memory());
    return nullptr;
  });
}

}  // namespace holvet::ssa
