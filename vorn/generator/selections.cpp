// Selection chains: a root followed by field, index, slice and bitrecord-field steps, read or
// stored with one load or store whose operand carries the folded projection. Intermediate loads
// happen only where a pointer is followed or an element's address is needed.
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/regions.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ast::AccessPathStepKind;
using ts::DataTypeKind;
using ts::StructureField;
using ts::TypeDescriptor;

namespace {

using FieldPath = std::vector<const StructureField*>;

// A tracked field answers with the type it wraps, so a tracked pointer counts as a pointer when a
// path is searched for hops. Types that are not tracked come back as they are.
const TypeDescriptor* plainFieldType(const StructureField* field) {
  const TypeDescriptor* type = field->DataType();
  const TypeDescriptor* inner = ts::TrackedInnerOf(type);
  return inner != nullptr ? inner : type;
}

// The index steps that one access absorbs: a[i][j] on a two-dimensional array is one step of two
// indexes. Gives the indexes, the steps consumed and the token of the last one.
struct coalescedIndex {
  // Indexes of all absorbed steps in source order, the outermost dimension first.
  std::vector<ast::Expression*> indexes;
  // Counts the step itself, so it is at least 1, and a caller moves on by consumed - 1 before its
  // own loop increment.
  std::size_t consumed = 1;
  std::int64_t token = 0;
};

// Starts from the step at i, which must be an index step, and adds the index steps right behind it
// while dimensions remain. For g[i][j] on array[0..2, 0..3] the first step brings one index of
// two, the second fills the other, and the result is two indexes with consumed 2, just as for g[i,
// j].
coalescedIndex coalesceSelectionIndexSegments(const std::vector<ast::ExpressionAccessPathStep>& steps, std::size_t i) {
  coalescedIndex result{steps[i].IndexExpressions, 1, steps[i].TokenIndex};
  const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(steps[i].IndexedType);
  // Strings, bitsets and other indexed types that are not arrays take the step alone, since they
  // have no dimension count to fill.
  if (array == nullptr || !steps[i].IndexedType->IsArray()) return result;
  const auto dimensions = static_cast<std::size_t>(array->DimensionCount());
  for (std::size_t j = i + 1; j < steps.size() && result.indexes.size() < dimensions; ++j) {
    if (steps[j].Kind != AccessPathStepKind::Index) break;
    // A step is absorbed whole or not at all. With two dimensions, one index so far and a next
    // step of two, 1 + 2 exceeds 2, so that step stays behind for the next round of the chain.
    if (result.indexes.size() + steps[j].IndexExpressions.size() > dimensions) break;
    result.indexes.insert(result.indexes.end(), steps[j].IndexExpressions.begin(), steps[j].IndexExpressions.end());
    result.token = steps[j].TokenIndex;
    ++result.consumed;
  }
  return result;
}

}  // namespace

// The leaf an index step selects: the element, or the sub-array of the dimensions not indexed.
static const TypeDescriptor* selectionIndexLeafType(ast::Block* block, const TypeDescriptor* indexedType,
                                                    std::size_t indexCount, const TypeDescriptor* resultType) {
  const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(indexedType);
  if (indexedType == nullptr || indexedType->IsUnknown() || array == nullptr || !indexedType->IsArray()) {
    // For anything but a known array the type can't be derived here, so the result type recorded
    // on the step stands.
    return resultType;
  }
  // Once every dimension has an index the leaf is the element. One index on array[0..2, 0..3] is
  // fewer than 2, so the leaf becomes an array over the remaining dimension 0..3.
  if (static_cast<std::int64_t>(indexCount) >= array->DimensionCount()) return array->ElementType();
  const auto* registry = block->TypeRegistry();
  auto all = array->Dimensions();
  std::vector<ts::ArrayDimensionSpecification> rest(all.begin() + static_cast<std::ptrdiff_t>(indexCount), all.end());
  // Built only to be asked for its name: ArrayDataTypeName derives it from the dimensions and the
  // element, and the descriptor returned below is made again with that name, so a row type is
  // never nameless.
  const auto* unnamed = ts::NewArrayTypeDescriptorWithDimensions(
      registry->Arena(), "", array->ElementType(), array->IsPacked(), array->Origin(), registry->Abi(), rest);
  return ts::NewArrayTypeDescriptorWithDimensions(registry->Arena(), unnamed->ArrayDataTypeName(), array->ElementType(),
                                                  array->IsPacked(), array->Origin(), registry->Abi(), rest);
}

// Gives the address a chain starts from and the modifier to reach it with. It may emit code for a
// computed root, and takes that root's result off the expression stack, so whatever the caller had
// on the stack is on top again afterwards.
selectionChainState generator::resolveSelectionChainBase(ast::Expression* root, std::int64_t depth) {
  if (root->Kind() == ast::NodeKind::MemoryOperation) {
    auto* memory = static_cast<ast::MemoryOperation*>(root);
    if (memory->Operator() == ast::MemoryOperator::Dereference &&
        (memory->Operand() == nullptr || memory->Operand()->Kind() != ast::NodeKind::IdentifierUse)) {
      // The pointer comes from an expression, such as a selected field, so it has to be computed
      // first. Its value is the base and the chain selects in what it points to. A dereferenced
      // plain name is resolved to its symbol further down instead.
      memory->Operand()->Accept(*this);
      return {loadExpressionResult(), qi::MemoryModifier::Indirect};
    }
  }
  const selectionBase base = resolveSelectionBase(root, depth);
  ast::IdentifierUse* use = base.use;
  switch (use->IdentifierKind()) {
    case ast::IdentifierKind::Function:
    case ast::IdentifierKind::Signature:
      // A call root has no symbol to address: it is evaluated, and the temporary holding its
      // result becomes the base.
      root->Accept(*this);
      return {loadExpressionResult(), base.modifier};
    case ast::IdentifierKind::Constant:
      // A constant is reached through a pointer to its table, hence Indirect whatever modifier the
      // base came with.
      return {constantTablePointer(use).first, qi::MemoryModifier::Indirect};
    default:
      break;
  }
  const qi::SymbolPtr& symbol = lookupAssignmentIdentifierSymbol(use);
  selectionChainState state;
  state.modifier = base.modifier;
  // The kind of the name and the kind of the symbol entry are tested together, because a parameter
  // name may be bound to a variable entry, which the next branch handles.
  if (use->IdentifierKind() == ast::IdentifierKind::Parameter && symbol->EntryKind() == qi::EntryKind::Parameter) {
    const auto mode = symbol->Content()->Parameter->PassingMode;
    // The place itself is made with the Value modifier. How to reach it is kept apart in the
    // state, so each later access can clone the same base with the modifier it needs.
    state.base = symbolPlace(symbol, true, base.depthDifference, qi::MemoryModifier::Value);
    // Such a parameter holds an address, so its fields lie behind it. A modifier that is already
    // something other than Value is left alone.
    if (mode == ts::ParameterPassingMode::ByConstantAddress && state.modifier == qi::MemoryModifier::Value) {
      state.modifier = qi::MemoryModifier::Indirect;
    }
  } else if ((use->IdentifierKind() == ast::IdentifierKind::Parameter ||
              use->IdentifierKind() == ast::IdentifierKind::Variable) &&
             symbol->EntryKind() == qi::EntryKind::Variable) {
    // A parameter bound to a variable entry is addressed with a depth difference of 0, while a
    // real variable keeps the one found for the base.
    const std::int64_t depthDifference =
        use->IdentifierKind() == ast::IdentifierKind::Parameter ? 0 : base.depthDifference;
    state.base = symbolPlace(symbol, false, depthDifference, qi::MemoryModifier::Value);
  } else if (use->IdentifierKind() == ast::IdentifierKind::Parameter ||
             use->IdentifierKind() == ast::IdentifierKind::Variable) {
    RaiseInternalError(kUnexpectedSymbolEntryKind, ostel::symbols::String(symbol->EntryKind()));
  } else {
    RaiseInternalError(kUnrecognizedIdentifierKind, ast::String(use->IdentifierKind()));
  }
  // A chain over a pointer name selects in the storage the pointer points to.
  if (state.modifier == qi::MemoryModifier::Value && state.base->DataType->IsPointer()) {
    state.modifier = qi::MemoryModifier::Indirect;
  }
  return state;
}

namespace {

// Finds the last pointer field before the final field of the path; the chain loads that pointer
// and goes on through it.
std::size_t lastPointerHop(const FieldPath& path) {
  // The size of the path stands for "no hop", which also fits an empty path. The final field is
  // not looked at, because the access itself reads, stores or indexes it. The path p, arr gives 0
  // when p is a pointer; a, b, c without pointers gives 3.
  std::size_t hop = path.size();
  for (std::size_t f = 0; f + 1 < path.size(); ++f) {
    if (plainFieldType(path[f])->IsPointer()) hop = f;
  }
  return hop;
}

}  // namespace

// The rest of the path after its last pointer hop, with the state moved onto the loaded pointer.
static FieldPath cutFieldPathAtPointerHop(generator& g, ast::Block* block, selectionChainState& state,
                                          const FieldPath& path, std::int64_t tokenIndex) {
  // For the path p, arr the hop is 0: p is loaded into a temporary, the state moves onto that
  // temporary and arr is returned. Pointers before the last hop stay inside the head, where one
  // load covers them all. Without a hop nothing is emitted and the state is unchanged.
  const std::size_t hop = lastPointerHop(path);
  if (hop == path.size()) return path;
  FieldPath head(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(hop) + 1);
  const qi::AddressProjection projection = qi::NewFieldPathProjection(head);
  const TypeDescriptor* pointer = plainFieldType(path[hop]);
  const qi::Address* loaded = g.heldInstruction(block, qi::Operation::LoadStructureField,
                                                g.cloneSelectionBaseAddress(state.base, state.modifier, &projection),
                                                nullptr, g.newTemporary(block, pointer), {}, tokenIndex);
  // From here on the old base is gone from the state, so the returned remainder must be projected
  // from the new one. Applying the full path again would select the head's fields twice.
  state = {loaded, qi::MemoryModifier::Indirect};
  return FieldPath(path.begin() + static_cast<std::ptrdiff_t>(hop) + 1, path.end());
}

// An index step with the steps it absorbs: its indexes evaluated in order, the pending field path
// cut at its last pointer hop, and that path's remainder as the projection to the indexed place.
struct indexStep {
  coalescedIndex coalesced;
  bool last = false;
  // One address per entry of coalesced.indexes, in the same order.
  std::vector<const qi::Address*> indices;
  // Leads from the base to the indexed array, string or bitset itself, without the element step.
  const qi::AddressProjection* fields = nullptr;
  // The type indexed, and the result type of the last absorbed step.
  const TypeDescriptor* indexed = nullptr;
  const TypeDescriptor* resultType = nullptr;
};

// Both the state and pending are rewritten: afterwards pending holds only the fields after the
// last hop, and callers extend exactly those with the element. The indexes are evaluated before
// the hop is loaded, so their code runs before the pointer is read.
static indexStep evaluateIndexStep(generator& g, ast::Block* block, selectionChainState& state, FieldPath& pending,
                                   const std::vector<ast::ExpressionAccessPathStep>& steps, std::size_t i) {
  indexStep at{coalesceSelectionIndexSegments(steps, i), false, {}, nullptr, steps[i].IndexedType, nullptr};
  // Decided after absorbing: in g[e][e] the first step consumes 2 of 2 steps and is therefore
  // already the last.
  at.last = i + at.coalesced.consumed == steps.size();
  at.resultType = steps[i + at.coalesced.consumed - 1].ResultType;
  for (ast::Expression* expression : at.coalesced.indexes) {
    expression->Accept(g);
    at.indices.push_back(g.loadExpressionResult());
  }
  pending = cutFieldPathAtPointerHop(g, block, state, pending, at.coalesced.token);
  at.fields = g.keptSelectionProjection(pending);
  return at;
}

// One load from the base; a final one stays on the stack, any other becomes the next base.
static void selectionLoadStep(generator& g, ast::Block* block, selectionChainState& state,
                              const qi::AddressProjection* projection, const qi::Address* index,
                              qi::MemoryModifier modifier, const TypeDescriptor* type, std::int64_t tokenIndex,
                              bool final) {
  // The presence of an index selects the operation, so a plain field load must pass null. The type
  // is that of the loaded value, which for an element's address is the pointer and not the
  // element.
  const qi::Address* result = g.newTemporary(block, type);
  g.appendPushed(block, index != nullptr ? qi::Operation::LoadArrayElement : qi::Operation::LoadStructureField,
                 g.cloneThroughKeptProjection(state.base, modifier, projection), index, result, {}, tokenIndex);
  if (final) return;
  // The append pushed the result, and an intermediate one has to come off again, or the chain
  // would leave more than its final value on the stack.
  g.loadExpressionResult();
  state = {result, type->IsPointer() ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value};
}

// An index step that more steps follow: a pointer or dynamic array leaf is loaded as a value,
// any other as the element's address.
static void selectionLoadIntermediateStep(generator& g, ast::Block* block, selectionChainState& state,
                                          const qi::AddressProjection* projection, const qi::Address* index,
                                          const TypeDescriptor* leaf, std::int64_t tokenIndex) {
  if (leaf != nullptr && !leaf->IsUnknown() && (leaf->IsPointer() || leaf->Kind() == DataTypeKind::DynamicArray)) {
    // Every modifier other than Indirect is read as Value here, so this load always brings the
    // pointer or the dynamic array itself and not its address.
    selectionLoadStep(
        g, block, state, projection, index,
        state.modifier == qi::MemoryModifier::Indirect ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value, leaf,
        tokenIndex, false);
    return;
  }
  // Loading the address avoids copying a whole record or sub-array when the chain only wants a
  // part of it.
  const TypeDescriptor* pointer = g.pointerToSelectionType(block, leaf);
  selectionLoadStep(g, block, state, projection, index, qi::MemoryModifier::Address, pointer, tokenIndex, false);
  // Set regardless of what the load step derived from the type, because the steps that follow must
  // go through this address.
  state.modifier = qi::MemoryModifier::Indirect;
}

// Walks the chain once, gathering fields in pending until something forces code, and leaves the
// value on the expression stack. A given finalModifier replaces the one of the last field or array
// element load, so Address yields the place instead of its content. Bitset, bitrecord, slice and
// decoded string reads don't take it.
void generator::visitSelectionOperationWithFinalModifier(ast::SelectionOperation* selection,
                                                         const TypeDescriptor* resultType,
                                                         std::optional<qi::MemoryModifier> finalModifier) {
  // The last load gets the type inside a tracked one, so its temporary has the plain type.
  if (const TypeDescriptor* inner = ts::TrackedInnerOf(resultType)) resultType = inner;
  auto [path, ok] = ast::CollectSelectionAccessPath(selection);
  if (!ok) RaiseInternalError(kSelectionIndexContext, ast::String(selection->Operator()));
  ast::Block* block = blockOf(selection);
  // The root's code comes before that of any index expression in the chain.
  selectionChainState state = resolveSelectionChainBase(path.Base, block->Depth());
  FieldPath pending;
  const auto& steps = path.Steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const ast::ExpressionAccessPathStep& step = steps[i];
    const bool last = i + 1 == steps.size();
    switch (step.Kind) {
      case AccessPathStepKind::Field: {
        // Field steps in a row only lengthen the path. In r.a.b.c nothing is emitted until c, when
        // a single load carries all three fields.
        pending.insert(pending.end(), step.FieldPath.begin(), step.FieldPath.end());
        if (!last) break;
        // Pointer fields inside the path are followed by the projection's dereference segments.
        const qi::AddressProjection* projection = keptSelectionProjection(pending);
        selectionLoadStep(*this, block, state, projection, nullptr, finalModifier.value_or(state.modifier),
                          resultType, step.TokenIndex, true);
        return;
      }
      case AccessPathStepKind::Index: {
        const indexStep at = evaluateIndexStep(*this, block, state, pending, steps, i);
        const auto& [coalesced, lastIndex, indices, fields, indexed, finalType] = at;
        if (indexed->IsBitset()) {
          // A bitset has one dimension, so only the first index is used. The helper leaves the bit
          // on the stack, where a last step wants it and where any other step picks it up as the
          // next base.
          lowerBitsetIndexRead(block, state, fields, indexed, indices.front(), coalesced.token);
          if (lastIndex) return;
          state = {loadExpressionResult(), qi::MemoryModifier::Value};
        } else if (indexed->IsBuiltInString() && indexed->Kind() != DataTypeKind::StringPart &&
                   stringCodeUnitByteSize() == 1) {
          // With one-byte code units a character may span several units, so it is decoded instead
          // of loaded as an element; wider units take the array branch below. A single index
          // expression registered in forCursorReads is read at the cursor stored for it, and
          // anything else goes through the general read.
          auto cursor =
              coalesced.indexes.size() == 1 ? forCursorReads.find(coalesced.indexes.front()) : forCursorReads.end();
          if (cursor != forCursorReads.end()) {
            emitUtf8StringIndexReadAtCursor(block, state.base, fields, indices, cursor->second, lastIndex,
                                            coalesced.token);
          } else {
            emitUtf8StringIndexRead(block, state.base, fields, indices, lastIndex, coalesced.token);
          }
          return;
        } else {
          auto [index, lower] =
              resolveArrayIndexAddress(block, state.base, fields, indexed, indices, coalesced.token);
          const TypeDescriptor* leaf = selectionIndexLeafType(block, indexed, indices.size(), finalType);
          // The lower bound travels in the element segment of the projection: a1[i] on
          // array[1..10] is addressed by i as written, with 1 noted as the bound to take off.
          const qi::AddressProjection* projection = keptSelectionProjection(pending, indexed, leaf, lower);
          if (lastIndex) {
            selectionLoadStep(*this, block, state, projection, index, finalModifier.value_or(state.modifier),
                              resultType, coalesced.token, true);
            return;
          }
          selectionLoadIntermediateStep(*this, block, state, projection, index, leaf, coalesced.token);
        }
        // These fields are part of the load just emitted. Kept, they would be applied a second
        // time to the next base.
        pending.clear();
        // The loop's own increment accounts for the last absorbed step: with two steps consumed at
        // 0, i becomes 1 here and 2 at the top.
        i += coalesced.consumed - 1;
        break;
      }
      case AccessPathStepKind::Slice:
      case AccessPathStepKind::BitrecordField: {
        // Unlike an index step, the path is handed over whole, with no pointer hop loaded here.
        const qi::AddressProjection* fields = keptSelectionProjection(pending);
        const qi::Address* value = step.Kind == AccessPathStepKind::Slice
                                       ? lowerBitsetSliceRead(block, state, fields, step)
                                       : lowerBitrecordFieldRead(block, state, fields, step);
        if (last) return;
        // Drops the stack's copy of the helper's result; the chain goes on from the address in
        // value.
        loadExpressionResult();
        state = {value, qi::MemoryModifier::Value};
        pending.clear();
        break;
      }
      case AccessPathStepKind::Dereference:
        break;
    }
  }
}

// The copies a value stored into an element needs before the store: its heap parts get storage of
// their own in the indexed dynamic array's region, or outside any region for other arrays. A
// string literal and a fresh allocation need none.
// The region of an element's copies: the indexed dynamic array's own head, the fourth word of its
// descriptor; none for other arrays.
static const qi::Address* elementCopyHead(generator& g, ast::Block* block, const selectionChainState& state,
                                          const qi::AddressProjection* fields, const TypeDescriptor* indexed,
                                          std::int64_t tokenIndex) {
  // Null means no region, and callers hand it on as such. The 24 below is the byte offset of the
  // fourth 8-byte word, 3 × 8.
  if (indexed->Kind() != DataTypeKind::DynamicArray) return nullptr;
  return g.heldInstruction(block, qi::Operation::LoadDynamicArrayField,
                           g.cloneSelectionBaseAddress(state.base, state.modifier, fields), g.int64Literal(24),
                           g.newTemporary(block, g.builtIn("int64")), {}, tokenIndex);
}

// Runs before the store, since it rewrites the value itself: value is both source and destination
// of the copy, so the descriptor stored afterwards names the new storage and not the one shared
// with the source.
static void emitElementValueCopy(generator& g, ast::Block* block, const selectionChainState& state,
                                 const qi::AddressProjection* fields, const TypeDescriptor* indexed,
                                 const TypeDescriptor* leaf, const qi::Address* value, bool uncopied,
                                 std::int64_t tokenIndex) {
  // Leaves without heap parts, such as int32, need nothing, and the region head isn't loaded for
  // them either.
  if (uncopied || leaf == nullptr || leaf->IsUnknown() || !typeOwnsRegionBytes(leaf)) return;
  const qi::Address* head = elementCopyHead(g, block, state, fields, indexed, tokenIndex);
  if (leaf->Kind() == DataTypeKind::DynamicArray) {
    g.emitDynamicArrayCopyCall(block, value, leaf, value, g.headOrZero(block, head, tokenIndex), tokenIndex);
  } else if (leaf->IsBuiltInString() && leaf->Kind() != DataTypeKind::StringPart) {
    g.emitStringCopyCall(block, value, value, g.headOrZero(block, head, tokenIndex), 1, tokenIndex);
  } else {
    g.emitAggregateHeapValueCopies(block, value, {}, leaf, head, {}, true, tokenIndex);
  }
}

// A value whose heap parts may take over the place's present storage: not a fresh allocation, nor
// a string literal stored as it is, and of a type the copies know (a tracked leaf keeps its store).
static bool copiesIntoPlace(const TypeDescriptor* leaf, bool allocation, bool literalValue) {
  if (leaf == nullptr || leaf->IsUnknown() || allocation || leaf->Kind() == DataTypeKind::Tracked) return false;
  // String parts never take this road. The literal test counts for strings alone; for other types
  // it is owning heap parts that decides.
  if (leaf->IsBuiltInString()) return leaf->Kind() != DataTypeKind::StringPart && !literalValue;
  return typeOwnsRegionBytes(leaf);
}

// The leaf must have passed copiesIntoPlace, and address must point at the place itself. The store
// callback is called only for aggregates; for a string or a dynamic array it is left unused, so
// callers must not put other needed work in it.
void generator::emitPlaceReusingStore(ast::Block* block, const qi::Address* address, const TypeDescriptor* leaf,
                                      const qi::Address* value, const qi::Address* head,
                                      const std::function<void()>& store, std::int64_t tokenIndex) {
  // A string or a dynamic array is copied into the place itself, whose descriptor holds the storage
  // the copy may write into or give back; the copy is the store.
  if (leaf->IsBuiltInString()) {
    emitStringCopyCall(block, address, value, headOrZero(block, head, tokenIndex), 1, tokenIndex);
    return;
  }
  if (leaf->Kind() == DataTypeKind::DynamicArray) {
    emitDynamicArrayValueCopyRoad(block, address, leaf, value, headOrZero(block, head, tokenIndex), nullptr,
                                  tokenIndex);
    return;
  }
  // An aggregate: its old descriptors are the destinations of the copies of what the store put there.
  auto snapshot = snapshotAggregateHeapDescriptors(block, address, leaf, true, tokenIndex);
  // The order matters: the snapshot above has to be taken before the store overwrites the old
  // descriptors, and the copies below work on the descriptors the store has just written.
  store();
  emitAggregateHeapValueCopies(block, address, {}, leaf, head, snapshot, true, tokenIndex);
}

// Walks the chain as the read does, but ends in a store. The value must already be evaluated and
// on top of the expression stack. The target's root and indexes are evaluated after it, while
// nothing is written before the whole place is known.
void generator::selectionAssignmentStatement(ast::AssignmentStatement* assignment, ast::SelectionOperation* selection) {
  auto [path, ok] = ast::CollectSelectionAccessPath(selection);
  if (!ok) RaiseInternalError(kSelectionIndexContext, ast::String(selection->Operator()));
  ast::Block* block = blockOf(assignment);
  selectionChainState state = resolveSelectionChainBase(path.Base, block->Depth());
  // Popped only after the base is resolved, which works because resolving the root takes its own
  // results off the stack again.
  const qi::Address* value = loadExpressionResult();
  ast::Expression* valueExpression = assignment->Expression();
  const bool literalValue = valueExpression->Kind() == ast::NodeKind::LiteralUse;
  const bool allocation = valueExpression->Kind() == ast::NodeKind::AllocationExpression;
  ast::Expression* target = assignment->Identifier();
  const std::int64_t token = assignment->Index();
  // Asked only of a store that copies.
  auto reusable = [&, answer = std::optional<bool>()](const TypeDescriptor* leaf) mutable {
    if (!copiesIntoPlace(leaf, allocation, literalValue)) return false;
    // The question concerns the assignment as a whole and not the leaf, so its answer is kept
    // after the first asking.
    if (!answer) answer = selectionStorageReusable(assignment, path);
    return *answer;
  };
  FieldPath pending;
  const auto& steps = path.Steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const ast::ExpressionAccessPathStep& step = steps[i];
    const bool last = i + 1 == steps.size();
    switch (step.Kind) {
      case AccessPathStepKind::Field: {
        pending.insert(pending.end(), step.FieldPath.begin(), step.FieldPath.end());
        if (!last) break;
        // The declared type is used without unwrapping, so a tracked field is still seen as
        // Tracked and keeps its plain store instead of a copy into the place.
        const TypeDescriptor* leaf = pending.back()->DataType();
        const bool known = leaf != nullptr && !leaf->IsUnknown();
        // A dynamic array field is left out here because it has a branch of its own just below.
        if (known && leaf->Kind() != DataTypeKind::DynamicArray && reusable(leaf)) {
          requireExplicitConversion(valueExpression, value->DataType, leaf);
          const qi::AddressProjection* projection = keptSelectionProjection(pending);
          // The copy or the snapshot needs the field's address as a value of its own. The
          // aggregate's store still goes through the projection from the base.
          const qi::Address* address =
              heldInstruction(block, qi::Operation::LoadStructureField,
                              cloneThroughKeptProjection(state.base, qi::MemoryModifier::Address, projection), nullptr,
                              newTemporary(block, pointerToSelectionType(block, leaf)), {}, token);
          emitPlaceReusingStore(block, address, leaf, value, projectedStoreRegionHead(block, target, token), [&] {
            appendProjectedStoreInstruction(state.base, state.modifier, projection, value, nullptr, token,
                                            qi::Operation::StoreStructureField, true);
          }, token);
          return;
        }
        // A dynamic array gets storage of its own in place at the field, or takes the source's over.
        if (known && leaf->Kind() == DataTypeKind::DynamicArray && !allocation) {
          emitProjectedDynamicArrayValueCopy(block, state.base, pending, leaf, value,
                                             transferSourceHead(block, valueExpression, assignment->Index()),
                                             assignment->Index());
          return;
        }
        const bool string = known && leaf->IsBuiltInString() && leaf->Kind() != DataTypeKind::StringPart;
        // A string is copied before the store, into the region of the target, and value then holds
        // the new descriptor. A literal is stored as it is.
        if (string && !literalValue) {
          emitStringCopyCall(block, value, value, projectedStoreRegionHead(block, target, assignment->Index()), 1,
                             assignment->Index());
        }
        requireExplicitConversion(valueExpression, value->DataType, leaf);
        const qi::AddressProjection* projection = keptSelectionProjection(pending);
        appendProjectedStoreInstruction(state.base, state.modifier, projection, value, nullptr,
                                        assignment->Index(), qi::Operation::StoreStructureField, true);
        // An aggregate goes the other way round: it is stored first, then its heap parts are
        // copied within the place. The empty snapshot means there is no old storage to take over,
        // since that case was handled above.
        if (known && !string && !allocation && typeOwnsRegionBytes(leaf)) {
          emitAggregateHeapValueCopies(block, state.base, pending, leaf,
                                       projectedStoreRegionHead(block, target, assignment->Index()), {}, true,
                                       assignment->Index());
        }
        return;
      }
      case AccessPathStepKind::Index: {
        const indexStep at = evaluateIndexStep(*this, block, state, pending, steps, i);
        const auto& [coalesced, lastIndex, indices, fields, indexed, finalType] = at;
        if (indexed->IsBitset()) {
          lowerBitsetIndexWrite(block, state, fields, indexed, indices.front(), value, coalesced.token);
          return;
        }
        auto [index, lower] =
            resolveArrayIndexAddress(block, state.base, fields, indexed, indices, coalesced.token);
        const TypeDescriptor* leaf = selectionIndexLeafType(block, indexed, indices.size(), finalType);
        const qi::AddressProjection* projection = keptSelectionProjection(pending, indexed, leaf, lower);
        // Asked only at the last step, so an element the chain merely passes through never
        // triggers the question.
        if (lastIndex && reusable(leaf)) {
          requireExplicitConversion(valueExpression, value->DataType, leaf);
          // Taken from the indexed array's own descriptor while state and fields still describe
          // that array.
          const qi::Address* head = elementCopyHead(*this, block, state, fields, indexed, coalesced.token);
          const qi::Address* address =
              heldInstruction(block, qi::Operation::LoadArrayElement,
                              cloneThroughKeptProjection(state.base, qi::MemoryModifier::Address, projection), index,
                              newTemporary(block, pointerToSelectionType(block, leaf)), {}, token);
          emitPlaceReusingStore(block, address, leaf, value, head, [&] {
            appendProjectedStoreInstruction(state.base, state.modifier, projection, value, index, token,
                                            qi::Operation::StoreArrayElement, true);
          }, token);
          return;
        }
        if (lastIndex) {
          // The copy comes before the store because it replaces the descriptor in value. A literal
          // goes uncopied only into a string leaf; an allocation goes uncopied into any leaf, as
          // its storage is already its own.
          emitElementValueCopy(*this, block, state, fields, indexed, leaf, value,
                               allocation || (literalValue && leaf != nullptr && leaf->IsBuiltInString()),
                               assignment->Index());
          requireExplicitConversion(valueExpression, value->DataType, leaf);
          appendProjectedStoreInstruction(state.base, state.modifier, projection, value, index,
                                          assignment->Index(), qi::Operation::StoreArrayElement, true);
          return;
        }
        // More steps follow, so the same loads as in a read bring the chain to the element, and
        // the final store goes through the resulting address.
        selectionLoadIntermediateStep(*this, block, state, projection, index, leaf, coalesced.token);
        pending.clear();
        i += coalesced.consumed - 1;
        break;
      }
      case AccessPathStepKind::Slice: {
        const qi::AddressProjection* fields = keptSelectionProjection(pending);
        // Bits have no address to go on from, so the write ends the walk.
        lowerBitsetSliceWrite(block, state, fields, value, step);
        return;
      }
      case AccessPathStepKind::BitrecordField: {
        const qi::AddressProjection* fields = keptSelectionProjection(pending);
        lowerBitrecordFieldWrite(block, state, fields, value, step);
        return;
      }
      case AccessPathStepKind::Dereference:
        break;
    }
  }
}

// Gives callers outside this unit the same cut. The state is changed in place, and the returned
// remainder is meant for that changed state only.
std::vector<const StructureField*> generator::cutSelectionFieldPathAtPointerHop(
    ast::Block* block, selectionChainState& state, const std::vector<const StructureField*>& path,
    std::int64_t tokenIndex) {
  return cutFieldPathAtPointerHop(*this, block, state, path, tokenIndex);
}

// Emits the indexes, their checks and one intermediate load, and returns a state standing on the
// element, from which the fields behind it can be projected. For an element type that is neither a
// pointer nor a dynamic array, that state holds the element's address.
selectionChainState generator::selectionPlaceElementBase(ast::Block* block, const qi::Address* root,
                                                         std::int64_t tokenIndex, const fieldIndexPlace& place) {
  // Nothing is absorbed here: the place already carries all indexes of the access, and they are
  // evaluated in order before the array is touched.
  std::vector<const qi::Address*> indices;
  for (ast::Expression* expression : place.indexes) {
    expression->Accept(*this);
    indices.push_back(loadExpressionResult());
  }
  const qi::AddressProjection* before = keptSelectionProjection(place.before);
  auto [index, lower] = resolveArrayIndexAddress(block, root, before, place.indexedType, indices, tokenIndex);
  // A root that holds an address (a pointer, a parameter passed by constant address) is gone through.
  selectionChainState state{root, root->DataType != nullptr && root->DataType->IsPointer() ? qi::MemoryModifier::Indirect
                                                                                          : qi::MemoryModifier::Value};
  const qi::AddressProjection* projection = keptSelectionProjection(place.before, place.indexedType, place.elementType, lower);
  selectionLoadIntermediateStep(*this, block, state, projection, index, place.elementType, tokenIndex);
  return state;
}

void generator::assignToSelection(ast::AssignmentStatement* assignment) {
  auto* selection = static_cast<ast::SelectionOperation*>(assignment->Identifier());
  // Evaluated first and left on the stack, where selectionAssignmentStatement expects it once the
  // target's base is resolved. The assignment's target must be a selection, as the cast above does
  // not check it.
  assignment->Expression()->Accept(*this);
  selectionAssignmentStatement(assignment, selection);
}

}  // namespace vorn::generator
