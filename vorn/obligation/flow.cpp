// One function's flow: its instructions read once into numbered names and steps, the joins with
// their nil refinement, the sweeps to a fixed point and the reporting pass.
#include <algorithm>
#include <unordered_map>

#include "ostel/typesystem/storage.h"
#include "ostel/typesystem/vocabulary.h"
#include "vorn/obligation/flow.h"

namespace vorn::obligation {

using qi::Operation;

// Follows the pointers of one function's obligation sites through its blocks until the states stop
// changing, then walks the steps once more to report. read() turns instructions into steps and
// numbers the names that may hold a pointer; these numbers size the tables run() builds next, so
// the names must be complete by then. Each sweep joins the stored out states of a block's
// predecessors, refined by nil tests, and applies the block's steps. If the states do not settle
// within the owner's bound, the sites are degraded and nothing is reported. The owner's name index
// and number table are reused by each flow, so flows must run one after another.
void analyzer::analyzeFunction(const function& f) {
  functionFlow flow(*this, f.name, sitesOfFunction[static_cast<std::size_t>(f.number)]);
  flow.run();
}

// Inside the flow a site is numbered by its position in sites_; the value stored there is the
// unit-wide number that owner_.siteRecords takes.
functionFlow::functionFlow(analyzer& owner, const std::string& function, std::vector<std::int32_t> sites)
    : owner_(owner), function_(function), blocks_(owner.graph.BasicBlocksOfFunction(function)), sites_(std::move(sites)) {}

namespace {

const qi::AddressProjection* ProjectionOf(const qi::Address* address) {
  return Present(address) && address->Projection ? &*address->Projection : nullptr;
}

// An address may carry a projection without segments; that one names no field or element and
// counts as the plain variable here.
bool HasSegments(const qi::Address* address) {
  const qi::AddressProjection* projection = ProjectionOf(address);
  return projection != nullptr && !projection->Segments.empty();
}

bool IsField(const qi::AddressProjectionSegment& segment) {
  return segment.Kind == qi::AddressProjectionSegmentKind::Field && segment.Field.has_value();
}

// A temporary counts as nil when the same block copies a literal into it as a pointer, as in
// "copyLiteral tZ #0" before a comparison with tZ. A nil loaded in another block is not
// recognized, and the test then gives no guard.
bool IsNilPointerConstant(const qi::Address* address, std::span<qi::Instruction* const> block) {
  if (!Present(address) || !IsPointerType(address->DataType)) return false;
  return std::any_of(block.begin(), block.end(), [&](const qi::Instruction* instruction) {
    const qi::Quadruple& q = instruction->Quadruple;
    return q.Operation == Operation::CopyLiteral && Present(q.Result) && q.Result->Name == address->Name &&
           IsPointerType(q.Result->DataType);
  });
}

// Whether the predecessor's jump names one of the successor's labels; a label text may name
// several labels, separated by commas (blanks around them are not part of a label).
bool SuccessorIsJumpTarget(const BasicBlock* predecessor, const BasicBlock* successor) {
  const auto instructions = predecessor->Instructions();
  if (instructions.empty() || successor == nullptr) return false;
  const qi::Address* target = instructions.back()->Quadruple.Result;
  if (!Present(target)) return false;
  const std::string* text = target->Value.Text();
  if (text == nullptr) return false;
  const std::vector<std::string> labels = successor->Labels();
  std::string_view rest = *text;
  // For "L1, L2" the first piece is "L1"; three characters are then removed and " L2" is trimmed
  // to "L2".
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (std::find(labels.begin(), labels.end(), piece) != labels.end()) return true;
    // This must come before the removal below: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last piece forever.
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

// ---- Reading the function -------------------------------------------------------------------------

std::int32_t functionFlow::internName(std::string_view text, bool lasting, bool create) {
  // Returns the number of a name, or -1 when it is unknown and create is false. The index and
  // names_ keep views of the text, so a text that is not lasting is first copied into texts_,
  // whose strings must stay in place for as long as the flow uses them.
  const std::uint64_t hash = TextIndex::Hash(text);
  const std::int32_t found = owner_.flowNames.Find(text, hash);
  if (found >= 0 || !create) return found;
  if (!lasting) text = texts_.emplace_back(text);
  const auto id = static_cast<std::int32_t>(names_.size());
  carrierName name;
  name.text = text;
  // The unit-wide marks are copied in once, using the hash already at hand, so later tests of the
  // name need no second lookup.
  if (const analyzer::nameMark* mark = owner_.markOf(text, hash)) {
    name.untrackable = mark->untrackable;
    name.wholeAggregate = mark->wholeAggregate;
  }
  owner_.flowNames.Insert(text, hash, id);
  names_.push_back(std::move(name));
  return id;
}

std::int32_t functionFlow::nameOf(const qi::Address* address, bool create) {
  if (!Present(address) || address->Name.empty()) return -1;
  const std::uint32_t number = address->TemporaryNumber;
  // Number 0 means the operand has no number of its own, and it is found by its text.
  if (number == 0) return internName(address->Name, true, create);
  if (number < owner_.byNumber.size()) {
    const analyzer::numberedName& known = owner_.byNumber[number];
    // The stamp is tested first: an entry left by an earlier function may hold an id beyond this
    // function's names_. Stamps also spare clearing the table between functions.
    if (known.stamp == owner_.functionStamp &&
        ostel::support::SameText(names_[static_cast<std::size_t>(known.id)].text, address->Name)) {
      return known.id;
    }
  }
  const std::int32_t id = internName(address->Name, true, create);
  // A miss is not remembered, so a later call that may create the name still makes it.
  if (id < 0) return id;
  // Doubling keeps growth rare, and number + 1 covers a jump: with 8 entries, number 20 gives 21
  // and number 8 gives 16. New entries have stamp 0, which no flow matches because run() raises
  // the stamp before reading.
  if (number >= owner_.byNumber.size()) owner_.byNumber.resize(std::max<std::size_t>(number + 1, owner_.byNumber.size() * 2));
  owner_.byNumber[number] = {owner_.functionStamp, id};
  return id;
}

// A slot of a variable is a name of its own, made of the base, "#" and the slot: "v:r" and "next"
// give "v:r#next". It gets none of the base's marks, so callers that care about them test the base
// first.
std::int32_t functionFlow::slotKey(std::int32_t base, std::string_view slot, bool create) {
  if (base < 0) return -1;
  std::string text;
  text.reserve(names_[static_cast<std::size_t>(base)].text.size() + 1 + slot.size());
  text.append(names_[static_cast<std::size_t>(base)].text).append("#").append(slot);
  const std::uint64_t hash = TextIndex::Hash(text);
  const std::int32_t found = owner_.flowNames.Find(text, hash);
  if (found >= 0 || !create) return found;
  const std::string_view kept = texts_.emplace_back(std::move(text));
  const auto id = static_cast<std::int32_t>(names_.size());
  carrierName key;
  key.text = kept;
  key.base = base;
  // The slot is taken as the tail of the kept text, not from the argument, whose characters may
  // belong to a temporary string of the caller.
  key.slot = kept.substr(kept.size() - slot.size());
  owner_.flowNames.Insert(kept, hash, id);
  names_.push_back(std::move(key));
  // The base is looked up again by index, because push_back may have moved the elements of names_.
  // The list filled here is what closeAggregateCopies hands on to copies.
  names_[static_cast<std::size_t>(base)].slotKeys.push_back(id);
  return id;
}

// Names the part of a variable an access touches. The last field of the path wins, so a[i].f is
// slot "f" whatever i is; without a field, a final array element counts only if its index is
// constant. An empty name means the place cannot be told apart and is not followed.
functionFlow::slot functionFlow::accessSlot(const qi::Address* address, const qi::Address* index,
                                            std::span<qi::Instruction* const> block) const {
  if (!HasSegments(address)) return {};
  const qi::AddressProjection& projection = *address->Projection;
  slot at{{}, projection.TotalByteOffset};
  for (const auto& segment : projection.Segments) {
    if (IsField(segment)) at = slot{segment.Field->FieldName, segment.Field->ByteOffset};
  }
  if (!at.name.empty()) return at;
  const auto& last = projection.Segments.back();
  if (last.Kind != qi::AddressProjectionSegmentKind::ArrayElement || !last.Array) return {};
  // A constant index: a literal, or a temporary the block fills with one.
  std::optional<std::int64_t> n;
  if (Present(index)) {
    if (index->Variant == qi::Variant::Literal) {
      n = index->Value.Integer();
    } else {
      for (const qi::Instruction* instruction : block) {
        const qi::Quadruple& q = instruction->Quadruple;
        if (q.Operation == Operation::CopyLiteral && Present(q.Result) && q.Result->Name == index->Name &&
            Present(q.Arg1)) {
          n = q.Arg1->Value.Integer();
          break;
        }
      }
    }
  }
  // With an index known only at run time, the store could hit any element, so no slot is named.
  if (!n) return {};
  // For elements of 8 bytes with lower bound 1, index 3 gives "[3]" at offset 16. The product is
  // taken unsigned so that an extreme index wraps instead of overflowing a signed value.
  return slot{"[" + std::to_string(*n) + "]",
              static_cast<std::int64_t>(static_cast<std::uint64_t>(last.Array->ElementByteSize) *
                                        static_cast<std::uint64_t>(*n - last.Array->LowerBound))};
}

// Gives a key only for a slot inside the variable itself. A place behind a pointer belongs to
// another object, and a variable that is untrackable or used whole could change its slots without
// a store to them, so both give -1.
std::int32_t functionFlow::localSlotCarrierKey(const qi::Address* address, const slot& at, bool create) {
  if (!Present(address) || address->Name.empty() || !HasSegments(address) || reachesThroughPointee(address) ||
      at.name.empty()) {
    return -1;
  }
  const std::int32_t name = nameOf(address, create);
  if (name < 0) return -1;
  const carrierName& held = names_[static_cast<std::size_t>(name)];
  if (!held.untrackable.empty() || held.wholeAggregate) return -1;
  // The reference held must not be used after this call, which may grow names_ and move its
  // elements.
  return slotKey(name, at.name, create);
}

std::int32_t functionFlow::dereferencedSlotCarrierKey(const qi::Address* address) {
  const qi::AddressProjection* projection = ProjectionOf(address);
  if (projection == nullptr || address->Name.empty()) return -1;
  const std::int32_t name = nameOf(address, false);
  if (name < 0) return -1;
  const carrierName& held = names_[static_cast<std::size_t>(name)];
  if (!held.untrackable.empty() || held.wholeAggregate) return -1;
  // The last segment is left out because it is the place read, not a pointer passed through. For
  // r.next.item, where next is a pointer, the key is "r#next"; the first such field decides.
  for (std::size_t i = 0; i + 1 < projection->Segments.size(); ++i) {
    const auto& segment = projection->Segments[i];
    if (IsField(segment) && IsPointerType(segment.Field->DataType)) {
      return slotKey(name, segment.Field->FieldName, false);
    }
  }
  return -1;
}

// Makes the names an instruction may put a pointer into, and only those. Sources are looked up
// without being created, since a name that is never a target can hold nothing.
void functionFlow::readTargets(step& s, std::span<qi::Instruction* const> block) {
  const qi::Instruction* instruction = s.instruction;
  const qi::Quadruple& q = instruction->Quadruple;
  s.block = block;
  s.operation = q.Operation;
  const Operation operation = q.Operation;
  auto aggregateCopy = [&](std::int32_t destination) {
    if (destination < 0 || !Present(q.Arg1) || !ostel::typesystem::IsAggregateType(q.Arg1->DataType)) return;
    // The step keeps the position of its copy; closeAggregateCopies adds one list per copy in the
    // same order, so the position also finds the list in propagations_.
    s.propagation = static_cast<std::int32_t>(aggregateCopies_.size());
    aggregateCopies_.push_back({q.Arg1, destination});
  };
  switch (operation) {
    case Operation::Allocate:
    case Operation::AllocateActivationRegion:
    case Operation::AllocateProgramRegion:
    case Operation::AllocateDynamicArray:
    case Operation::StoreReturnVariable: {
      // An allocation or return store the scan did not record as a site leaves the step without
      // site and result.
      if (const std::int32_t* found = owner_.siteOfInstruction.Find(instruction)) {
        // The binary search needs sites_ in ascending order and the site among them: in {4, 7, 9},
        // site 7 becomes 1.
        s.site = static_cast<std::int32_t>(std::lower_bound(sites_.begin(), sites_.end(), *found) - sites_.begin());
        s.result = nameOf(q.Result, true);
      }
      return;
    }
    case Operation::Prologue: {
      const std::vector<std::int32_t>* found = owner_.seedSitesOfPrologue.Find(instruction);
      // The seeds of a prologue are a range in two parallel lists, one of sites and one of
      // parameter names; a prologue without seeds gets an empty range.
      s.seedsBegin = static_cast<std::uint32_t>(seedSites_.size());
      if (found != nullptr) {
        for (std::int32_t seed : *found) {
          seedSites_.push_back(
              static_cast<std::int32_t>(std::lower_bound(sites_.begin(), sites_.end(), seed) - sites_.begin()));
          seedNames_.push_back(
              internName(owner_.siteRecords[static_cast<std::size_t>(seed)].parameterName, false, true));
        }
      }
      s.seedsEnd = static_cast<std::uint32_t>(seedSites_.size());
      return;
    }
    case Operation::LoadVariable:
      s.result = nameOf(q.Result, true);
      // Only a load of the whole variable by value copies its slots along; a projected load reads
      // just a part.
      if (Present(q.Arg1) && q.Arg1->Modifier == qi::MemoryModifier::Value && !q.Arg1->Projection) {
        aggregateCopy(s.result);
      }
      return;
    case Operation::LoadStructureField:
    case Operation::LoadArrayElement:
      s.result = nameOf(q.Result, true);
      return;
    case Operation::StoreVariable:
      // A store through a pointer gives no name a value, so it has no target here.
      if (!Present(q.Result) || q.Result->Modifier == qi::MemoryModifier::Indirect) return;
      if (!q.Result->Projection) {
        // A plain variable takes the value's slots with it; an untrackable one takes none.
        s.result = nameOf(q.Result, true);
        if (s.result >= 0 && names_[static_cast<std::size_t>(s.result)].untrackable.empty()) aggregateCopy(s.result);
        return;
      }
      break;
    case Operation::BitStoreOne:
    case Operation::StoreStructureField:
    case Operation::StoreArrayElement:
    case Operation::BitStoreRange:
      break;
    default:
      return;
  }
  // A store into a field or element.
  const qi::Address* place = q.Result;
  // Only the field and element stores carry an index in Arg2; a plain StoreVariable with a
  // projection has none, so its array elements get no slot.
  const qi::Address* index = operation == Operation::StoreVariable ? nullptr : q.Arg2;
  s.localKey = localSlotCarrierKey(place, accessSlot(place, index, block), true);
  const qi::AddressProjection* projection = ProjectionOf(place);
  const qi::AddressProjectionSegment* lastField = nullptr;
  if (projection) {
    for (const auto& segment : projection->Segments) {
      if (IsField(segment)) lastField = &segment;
    }
  }
  // The last field on the path decides whether the stored-to slot is of a borrowed type; outer
  // fields do not count.
  s.borrowedSlot = lastField != nullptr && lastField->Field->DataType != nullptr &&
                   lastField->Field->DataType->HasOrigin(ostel::typesystem::DataTypeOrigin::Alias);
  // A borrowed field that has no local key, for instance because it lies behind a pointer, is
  // still given a key under the base's name. It is kept apart in pointeeKey, so it is not taken
  // for a slot of the variable itself.
  if (s.borrowedSlot && s.localKey < 0 && !lastField->Field->FieldName.empty()) {
    const std::int32_t base = nameOf(place, true);
    if (base >= 0 && names_[static_cast<std::size_t>(base)].untrackable.empty()) {
      s.pointeeKey = slotKey(base, lastField->Field->FieldName, true);
    }
  }
}

// Fills in the numbers of what an instruction reads. It finds names and makes none, so it is right
// only once readTargets has seen the whole function and closeAggregateCopies has added the slots
// that copies bring.
void functionFlow::readSources(step& s) {
  const qi::Instruction* instruction = s.instruction;
  const qi::Quadruple& q = instruction->Quadruple;
  // A prologue reads only its seeds' parameters, known already; an epilogue reads the state.
  if (LeavesFlowAlone(s.operation) || s.operation == Operation::Prologue || s.operation == Operation::Epilogue) {
    return;
  }
  if (KillsResultOnly(s.operation)) {
    // Only the result is read, to drop what it held.
    s.result = nameOf(q.Result, false);
    return;
  }
  // A name no instruction gives a carrier holds none: it is found, never made, here.
  if (s.arg1 < 0) s.arg1 = nameOf(q.Arg1, false);
  if (s.arg2 < 0) s.arg2 = nameOf(q.Arg2, false);
  if (s.result < 0) s.result = nameOf(q.Result, false);
  // A load may concern two slots: for r.next.item, derefKey is the pointer slot the path goes
  // through, and localKey is the slot read when the place lies in the variable itself.
  if (s.operation == Operation::LoadStructureField || s.operation == Operation::LoadArrayElement) {
    s.derefKey = dereferencedSlotCarrierKey(q.Arg1);
    s.localKey = localSlotCarrierKey(q.Arg1, accessSlot(q.Arg1, q.Arg2, s.block), false);
  } else if (s.operation == Operation::RegisterActivationMarker && !instruction->DeferredDisposalName.empty()) {
    s.deferred = internName(instruction->DeferredDisposalName.str(), false, false);
  }
}

// Recognizes a block that ends by testing a pointer against nil, and records the pointer and the
// outcome on which the jump is taken. Any other ending leaves no guard, and the edges out of the
// block are not refined.
void functionFlow::readGuard(blockFlow& flow) {
  const BasicBlock* block = flow.block;
  const auto instructions = block->Instructions();
  if (block->Terminator() != holvet::cfg::TerminatorKind::ConditionalJump || instructions.empty()) return;
  const qi::Quadruple& jump = instructions.back()->Quadruple;
  if ((jump.Operation != Operation::JumpEqual && jump.Operation != Operation::JumpNotEqual) || !Present(jump.Arg1)) {
    return;
  }
  const qi::Quadruple* comparison = nullptr;
  // Searching from the end finds the last instruction that wrote the tested name, which is the
  // value the jump sees.
  for (auto at = instructions.rbegin(); at != instructions.rend(); ++at) {
    const qi::Quadruple& q = (*at)->Quadruple;
    if (Present(q.Result) && q.Result->Name == jump.Arg1->Name) {
      comparison = &q;
      break;
    }
  }
  if (comparison == nullptr ||
      (comparison->Operation != Operation::Equal && comparison->Operation != Operation::NotEqual)) {
    return;
  }
  const bool nil1 = IsNilPointerConstant(comparison->Arg1, instructions);
  const bool nil2 = IsNilPointerConstant(comparison->Arg2, instructions);
  // Two nil operands, or none, say nothing about a pointer.
  if (nil1 == nil2) return;
  const qi::Address* pointer = nil2 ? comparison->Arg1 : comparison->Arg2;
  if (!Present(pointer)) return;
  flow.guard = nameOf(pointer, false);
  // For "tQ := p # nil; jumpNotEqual @N tQ" both comparisons are false, and false == false gives
  // true: the jump is taken when p is nil, and the fall-through has the pointer. With Equal in
  // place of NotEqual the result is false and the edges change roles.
  flow.takenWhenNil = (jump.Operation == Operation::JumpEqual) == (comparison->Operation == Operation::Equal);
}

void functionFlow::closeAggregateCopies() {
  if (aggregateCopies_.empty()) return;
  std::vector<std::int32_t> sources;
  sources.reserve(aggregateCopies_.size());
  // Looked up only now, because a source may get its name from an instruction later than the copy.
  for (const aggregateCopy& copy : aggregateCopies_) sources.push_back(nameOf(copy.source, false));
  // A copy hands its destination every slot its source may hold, also the slots the source gets
  // from copies of its own: repeated until no copy adds a key.
  for (bool grown = true; grown;) {
    grown = false;
    // With c := b recorded before b := a, and a holding slot "next", the first round gives b the
    // slot, the second gives it to c and the third adds nothing. It ends because copies only
    // repeat slot names that already exist.
    for (std::size_t i = 0; i < aggregateCopies_.size(); ++i) {
      const std::int32_t source = sources[i];
      const std::int32_t destination = aggregateCopies_[i].destination;
      if (source < 0 || source == destination) continue;
      // The list is copied because slotKey may grow names_ and so move the list being walked.
      const std::vector<std::int32_t> keys = names_[static_cast<std::size_t>(source)].slotKeys;
      for (std::int32_t key : keys) {
        const std::size_t before = names_.size();
        (void)slotKey(destination, names_[static_cast<std::size_t>(key)].slot, true);
        grown = grown || names_.size() != before;
      }
    }
  }
  propagations_.reserve(aggregateCopies_.size());
  for (std::size_t i = 0; i < aggregateCopies_.size(); ++i) {
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    if (sources[i] >= 0) {
      // Here the list can be walked in place: the rounds above have made every destination key, so
      // slotKey only finds them and names_ does not change.
      for (std::int32_t key : names_[static_cast<std::size_t>(sources[i])].slotKeys) {
        pairs.emplace_back(key, slotKey(aggregateCopies_[i].destination, names_[static_cast<std::size_t>(key)].slot, true));
      }
    }
    propagations_.push_back(std::move(pairs));
  }
}

void functionFlow::read() {
  // A function's blocks are numbered one after another in the graph.
  const std::int64_t firstId = blocks_.empty() ? 0 : blocks_.front()->Id();
  // Four blocks numbered 5 to 8 satisfy 8 - 5 + 1 == 4, and a block's index is then its id minus
  // 5. Otherwise the map gives the index.
  const bool contiguous = blocks_.empty() || blocks_.back()->Id() - firstId + 1 == static_cast<std::int64_t>(blocks_.size());
  std::unordered_map<std::int64_t, std::int32_t> blockOfId;
  if (!contiguous) {
    for (const BasicBlock* block : blocks_) blockOfId.emplace(block->Id(), static_cast<std::int32_t>(blockOfId.size()));
  }
  auto localBlock = [&](std::int64_t id) -> std::int32_t {
    if (contiguous) {
      return id >= firstId && id - firstId < static_cast<std::int64_t>(blocks_.size()) ? static_cast<std::int32_t>(id - firstId)
                                                                                        : -1;
    }
    auto found = blockOfId.find(id);
    return found != blockOfId.end() ? found->second : -1;
  };
  std::size_t instructionCount = 0;
  for (const BasicBlock* block : blocks_) instructionCount += block->Instructions().size();
  steps_.reserve(instructionCount);
  names_.reserve(instructionCount / 2);
  // Sized once before the loop, so the references to its elements stay valid.
  flows_.resize(blocks_.size());
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    blockFlow& flow = flows_[b];
    flow.block = blocks_[b];
    const auto instructions = flow.block->Instructions();
    flow.stepsBegin = static_cast<std::uint32_t>(steps_.size());
    for (const qi::Instruction* instruction : instructions) {
      if (instruction->Quadruple.Operation == Operation::PopActivationCleanup) exitDrainPresent_ = true;
      steps_.emplace_back();
      steps_.back().instruction = instruction;
      readTargets(steps_.back(), instructions);
    }
    flow.stepsEnd = static_cast<std::uint32_t>(steps_.size());
    flow.predecessorsBegin = static_cast<std::uint32_t>(predecessors_.size());
    // A predecessor outside the function is kept as -1, while such a successor is dropped: edges_
    // has one entry per predecessor and is read with the same index.
    for (std::int64_t id : flow.block->Predecessors()) predecessors_.push_back(localBlock(id));
    flow.predecessorsEnd = static_cast<std::uint32_t>(predecessors_.size());
    flow.successorsBegin = static_cast<std::uint32_t>(successors_.size());
    for (std::int64_t id : flow.block->Successors()) {
      if (const std::int32_t local = localBlock(id); local >= 0) successors_.push_back(local);
    }
    flow.successorsEnd = static_cast<std::uint32_t>(successors_.size());
  }
  // Every name that some instruction may give a carrier is known now; the others are only read.
  closeAggregateCopies();
  // Guards are read for all blocks before any edge is classed, because the predecessor on a loop's
  // back edge may come later in the order.
  for (blockFlow& flow : flows_) readGuard(flow);
  for (std::size_t b = 0; b < flows_.size(); ++b) {
    blockFlow& flow = flows_[b];
    for (std::uint32_t i = flow.predecessorsBegin; i < flow.predecessorsEnd; ++i) {
      const std::int32_t p = predecessors_[i];
      blockFlow::edge edge = blockFlow::edge::Unrefined;
      if (p >= 0) {
        const BasicBlock* predecessor = flows_[static_cast<std::size_t>(p)].block;
        if (flows_[static_cast<std::size_t>(p)].guard >= 0) {
          const bool onJump = SuccessorIsJumpTarget(predecessor, flow.block);
          // A conditional jump to its own fall-through block reaches it whatever the test gives
          // (the graph then lists the block once among the jump's successors).
          if (onJump && predecessor->Successors().size() < 2) {
            edge = blockFlow::edge::Unrefined;
          } else {
            edge = onJump ? blockFlow::edge::Jump : blockFlow::edge::Fallthrough;
          }
        }
      }
      edges_.push_back(edge);
    }
  }
}

// ---- The fixed point ----------------------------------------------------------------------------

SetId functionFlow::refineNilForEdge(const flowState& out, std::int32_t predecessor, blockFlow::edge edge) {
  // Narrows the nil set on one edge only; the predecessor's stored out state stays as it is, since
  // its other edge needs the opposite answer.
  const blockFlow& flow = flows_[static_cast<std::size_t>(predecessor)];
  if (flow.guard < 0 || edge == blockFlow::edge::Unrefined) return out.nilHere;
  const std::int32_t site = pureSingleCarrier(out, flow.guard);
  if (site < 0) return out.nilHere;
  // With takenWhenNil true, the jump edge adds the site to the nil set and the fall-through edge
  // removes it.
  const bool onJump = edge == blockFlow::edge::Jump;
  // On the edge where the pointer is nil the site owes nothing; on the other its obligation stands.
  return onJump == flow.takenWhenNil ? sets_->With(out.nilHere, site) : sets_->Without(out.nilHere, site);
}

flowState functionFlow::joinPredecessors(std::size_t block) {
  flowState joined{Carriers(pool_.get())};
  const blockFlow& flow = flows_[block];
  bool first = true;
  for (std::uint32_t i = flow.predecessorsBegin; i < flow.predecessorsEnd; ++i) {
    const std::int32_t p = predecessors_[i];
    // A predecessor not yet computed, such as the end of a loop on the first sweep, is skipped.
    // Its empty state is no result, and intersecting with it would wipe out disposed and nilHere;
    // its turn comes when it marks this block dirty.
    if (p < 0 || !visited_[static_cast<std::size_t>(p)]) continue;
    const flowState& out = out_[static_cast<std::size_t>(p)];
    const SetId nil = refineNilForEdge(out, p, edges_[i]);
    // The first state is copied, not joined, since an intersection with the empty start would
    // always be empty. A block without computed predecessors keeps the empty state.
    if (first) {
      joined.live = out.live;
      joined.disposed = out.disposed;
      joined.nilHere = nil;
      joined.carriers = out.carriers;
      first = false;
      continue;
    }
    // A site is live if it is so on some path, but disposed or nil only if it is so on every path:
    // live {1} and {} give {1}, disposed {} and {1} give {}.
    joined.live = sets_->Unite(joined.live, out.live);
    joined.disposed = sets_->Intersect(joined.disposed, out.disposed);
    joined.nilHere = sets_->Intersect(joined.nilHere, nil);
    joined.carriers.JoinWith(out.carriers, *sets_);
  }
  return joined;
}

bool functionFlow::sweep() {
  bool changed = false;
  for (std::size_t b = 0; b < flows_.size(); ++b) {
    // A block none of whose predecessors changed since it was last computed would come out as
    // it is stored.
    if (!dirty_[b]) continue;
    // Cleared before the work, so that a block that is its own successor can mark itself again
    // below.
    dirty_[b] = false;
    flowState in = joinPredecessors(b);
    flowState out = in;
    const blockFlow& flow = flows_[b];
    for (std::uint32_t i = flow.stepsBegin; i < flow.stepsEnd; ++i) apply(out, steps_[i]);
    // The first result counts as a change even if it equals the empty start; otherwise visited_
    // would stay false and joins would go on skipping the block.
    const bool outChanged = !visited_[b] || !(out == out_[b]);
    // A changed in state must be stored even when the out state is the same, because reportingPass
    // starts from in_. Only a changed out state concerns the successors.
    if (!outChanged && in == in_[b]) continue;
    changed = true;
    in_[b] = std::move(in);
    out_[b] = std::move(out);
    visited_[b] = true;
    if (outChanged) {
      for (std::uint32_t i = flow.successorsBegin; i < flow.successorsEnd; ++i) {
        // A successor later in the order is computed in this same sweep, an earlier one in the
        // next.
        dirty_[static_cast<std::size_t>(successors_[i])] = true;
      }
    }
  }
  return changed;
}

void functionFlow::reportingPass() {
  reporting_ = true;
  absorbedInto_.assign(sites_.size(), {});
  for (std::size_t b = 0; b < flows_.size(); ++b) {
    // Works on a copy of the settled in state; nothing is joined or stored back, so each block is
    // walked once, in order, whatever its edges.
    flowState state = in_[b];
    const blockFlow& flow = flows_[b];
    for (std::uint32_t i = flow.stepsBegin; i < flow.stepsEnd; ++i) apply(state, steps_[i]);
  }
  reporting_ = false;
}

void functionFlow::giveUp() {
  ++owner_.statistics.UnsettledFunctions;
  // degradeSite keeps a reason recorded earlier, so this one reaches only the sites not degraded
  // yet.
  for (std::int32_t site : sites_) owner_.degradeSite(site, reasons::kUnsettled);
}

void functionFlow::run() {
  // The new stamp makes the numbers cached by earlier functions invalid; it must be raised before
  // read() uses the cache.
  ++owner_.functionStamp;
  owner_.flowNames.Clear();
  read();
  sets_ = std::make_unique<SiteSets>(sites_.size());
  // Sized by the names read() made, so no name may be created from here on. The pool must also
  // exist before in_ and out_, whose states point to it.
  pool_ = std::make_unique<carriers_detail::Pool>(names_.size());
  keyOfName_.assign(names_.size(), -1);
  nameOfKey_.reserve(names_.size());
  in_.assign(flows_.size(), flowState{Carriers(pool_.get())});
  out_.assign(flows_.size(), flowState{Carriers(pool_.get())});
  visited_.assign(flows_.size(), false);
  // Every block starts dirty, so that one without predecessors is computed too.
  dirty_.assign(flows_.size(), true);
  ++owner_.statistics.FunctionsAnalyzed;
  std::int64_t sweeps = 0;
  std::int64_t changing = 0;
  bool settled = false;
  while (true) {
    const bool changed = sweep();
    ++sweeps;
    if (!changed) {
      settled = true;
      break;
    }
    // Only sweeps that changed something count against the bound: with a bound of 3, three
    // changing sweeps and a quiet one settle, while a fourth changing one gives up.
    if (++changing > owner_.sweepBound) break;
  }
  owner_.statistics.LargestSweepCount = std::max(owner_.statistics.LargestSweepCount, sweeps);
  if (!settled) {
    giveUp();
    return;
  }
  reportingPass();
}

}  // namespace vorn::obligation
