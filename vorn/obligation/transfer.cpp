// The transfer of one instruction over a flow state, and the stores into variables, slots and
// containers. Facts about sites are written only in the reporting pass.
#include <algorithm>

#include "ostel/typesystem/storage.h"
#include "quarvel/intermediate/operation.h"
#include "vorn/obligation/failures.h"
#include "vorn/obligation/flow.h"

namespace vorn::obligation {

using qi::Operation;

namespace {

// An absent operand reads as not indirect, because Present is asked before the modifier is
// touched.
bool Indirect(const qi::Address* address) {
  return Present(address) && address->Modifier == qi::MemoryModifier::Indirect;
}

// The slot a store or load names, as an absorption records it: the last field step, else the
// place's total byte offset without a name.
std::pair<std::string_view, std::int64_t> LeafAbsorbedField(const qi::Address* address) {
  // With field steps, the offset is the last field's own ByteOffset and not the total: steps with
  // offsets 8 and then 16 give 16. A step of another kind after a field leaves the leaf as it is,
  // so two elements of one field share a slot. The name is a view of the field's own text, so
  // recordAbsorption copies it before keeping it.
  if (!Present(address) || !address->Projection) return {{}, 0};
  std::pair<std::string_view, std::int64_t> leaf{{}, address->Projection->TotalByteOffset};
  for (const auto& segment : address->Projection->Segments) {
    if (segment.Kind == qi::AddressProjectionSegmentKind::Field && segment.Field) {
      leaf = {segment.Field->FieldName, segment.Field->ByteOffset};
    }
  }
  return leaf;
}

// Being noreturn, this also keeps the default case of apply from running on into the allocation
// code below the switch.
[[noreturn]] void RaiseUnrecognized(Operation operation) {
  std::string name = qi::String(operation);
  // An operation without a printable name is reported by its number, so the failure still tells
  // which one it was.
  if (name.empty()) name = std::to_string(static_cast<int>(operation));
  RaiseObligationFailure(kUnrecognizedOperation, name);
}

}  // namespace

// ---- The steps ----------------------------------------------------------------------------------

std::int32_t functionFlow::pureSingleCarrier(const flowState& state, std::int32_t name) const {
  // A result of -1 means "not known to be one cell". It covers a missing name, a name without a
  // carrier and an impure carrier alike, so callers must not read it as "holds nothing".
  if (name < 0) return -1;
  const Carrier* carrier = findCarrier(state, name);
  if (carrier == nullptr || !carrier->Pure) return -1;
  return sets_->Only(carrier->Sites);
}

void functionFlow::useSite(std::int32_t site) {
  siteFacts& f = facts(site);
  // The maximum makes the result independent of the order in which steps are visited: uses at
  // tokens 40 and then 20 leave 40.
  f.lastUseToken = std::max(f.lastUseToken, token());
}

// Each site of the carrier counts as used, pure or not, since a name that may hold either of two
// cells can be reading either one.
void functionFlow::use(const flowState& state, std::int32_t name) {
  if (!reporting_ || name < 0) return;
  if (const Carrier* carrier = findCarrier(state, name)) {
    sets_->ForEach(carrier->Sites, [&](std::int32_t site) { useSite(site); });
  }
}

void functionFlow::copy(flowState& state, std::int32_t from, std::int32_t to) {
  if (to < 0) return;
  const Carrier* carrier = findCarrier(state, from);
  if (carrier == nullptr) {
    // The destination is overwritten even when the source carries nothing. Keeping its old carrier
    // would tie the name to a cell it no longer holds.
    eraseCarrier(state, to);
    return;
  }
  // The carrier is taken by value because setCarrier changes the same state that the found pointer
  // looks into.
  const Carrier taken = *carrier;
  setCarrier(state, to, taken);
}

// A site stands for a place in the code, which a loop can run again. The new cell must shed the
// disposed and nil marks of the previous round, or its first use would count as a use after
// disposal and the exit would pass over it.
void functionFlow::open(flowState& state, std::int32_t site) {
  state.live = sets_->With(state.live, site);
  state.disposed = sets_->Without(state.disposed, site);
  state.nilHere = sets_->Without(state.nilHere, site);
}

void functionFlow::degrade(const flowState& state, std::int32_t name, std::string_view reason) {
  if (!reporting_ || name < 0) return;
  if (const Carrier* carrier = findCarrier(state, name)) {
    // Site numbers in the state are positions in sites_; owner_ is given the number stored at that
    // position. Mixing the two would degrade another site.
    sets_->ForEach(carrier->Sites, [&](std::int32_t site) { owner_.degradeSite(sites_[site], reason); });
  }
}

void functionFlow::checkUseAfterDispose(const flowState& state, std::int32_t name) {
  if (!reporting_) return;
  const std::int32_t site = pureSingleCarrier(state, name);
  // Only a pure carrier of a single site is judged. With several possible cells, the disposed one
  // need not be the one used here.
  if (site < 0 || !sets_->Contains(state.disposed, site)) return;
  siteFacts& f = facts(site);
  // The first finding keeps its token; later uses of the same site do not move it.
  if (f.usedAfterDispose) return;
  f.usedAfterDispose = true;
  f.useAfterDisposeToken = token();
}

// The shared path by which an obligation ends. The caller picks the fact to set through the member
// pointer: Deallocate passes true with disposed, a registration passes false with registered. The
// sets of the state change in each pass, whereas the fact is written only while reporting.
void functionFlow::dischargeEvent(flowState& state, std::int32_t name, bool release, bool siteFacts::*mark) {
  use(state, name);
  const Carrier* carrier = findCarrier(state, name);
  if (carrier == nullptr || sets_->Count(carrier->Sites) == 0) return;
  const std::int32_t site = carrier->Pure ? sets_->Only(carrier->Sites) : -1;
  if (site >= 0) {
    state.live = sets_->Without(state.live, site);
    state.nilHere = sets_->With(state.nilHere, site);
    // Without release the cell stays valid after the event, as with a registration, so later uses
    // must not find it among the disposed ones.
    if (release) state.disposed = sets_->With(state.disposed, site);
    if (reporting_) facts(site).*mark = true;
    return;
  }
  // The cell may be another than the one released: the state keeps it owed, and the sites are
  // given up on.
  degrade(state, name, reasons::kMerges);
}

// ---- Stores, slots and absorption -------------------------------------------------------------------

void functionFlow::dropSlotKeys(flowState& state, std::int32_t name) {
  if (name < 0) return;
  // Slot keys are names of their own for parts of this one. When the whole is overwritten, their
  // carriers describe contents that are gone.
  for (std::int32_t key : names_[static_cast<std::size_t>(name)].slotKeys) eraseCarrier(state, key);
}

void functionFlow::degradeAggregateSlots(const flowState& state, std::int32_t name, std::string_view reason) {
  if (!reporting_ || name < 0) return;
  for (std::int32_t key : names_[static_cast<std::size_t>(name)].slotKeys) degrade(state, key, reason);
}

void functionFlow::propagateAggregateSlots(flowState& state, const step& s, std::int32_t source,
                                           std::int32_t destination) {
  if (source < 0 || destination < 0) return;
  const carrierName& target = names_[static_cast<std::size_t>(destination)];
  // A destination whose slots cannot be followed ends the tracking here: the cells in the source's
  // slots are given up on, with the destination's own reason if it has one. Its carriers are left
  // alone.
  if (!target.untrackable.empty() || target.wholeAggregate) {
    degradeAggregateSlots(state, source,
                          target.untrackable.empty() ? reasons::kLeavesInAggregate : target.untrackable);
    return;
  }
  // This comes before the copying, because a pair whose source slot carries nothing is skipped
  // below and would otherwise leave the old cell in the destination's slot.
  dropSlotKeys(state, destination);
  if (s.propagation < 0) return;
  for (const auto& [from, to] : propagations_[static_cast<std::size_t>(s.propagation)]) {
    if (const Carrier* carrier = findCarrier(state, from)) {
      const Carrier taken = *carrier;
      setCarrier(state, to, taken);
    }
  }
}

// Moves the obligation for a cell into the container that now holds it. Value is a name, but
// container is a site position, which the caller has already found to be a single cell.
void functionFlow::recordAbsorption(flowState& state, std::int32_t value, std::int32_t container,
                                    std::string_view field, std::int64_t byteOffset) {
  const Carrier* carrier = findCarrier(state, value);
  if (carrier == nullptr || sets_->Count(carrier->Sites) == 0) return;
  const std::int32_t site = carrier->Pure ? sets_->Only(carrier->Sites) : -1;
  // Which cell went in is unknown, so none is discharged: the state keeps them owed and their
  // sites are given up on.
  if (site < 0) {
    degrade(state, value, reasons::kIntoAggregate);
    return;
  }
  siteFacts& f = facts(site);
  const std::int32_t containerIndex = sites_[container];
  // Both slots must have names to count as different owners. A cell recorded in a field at offset
  // 8 and stored again at offset 16 of the same container is a double transfer; storing it again
  // at offset 8 is not. The early return keeps the first owner on record.
  if (!field.empty() && f.absorbed && !f.absorbedField.Name.empty() &&
      (f.absorbedInto != containerIndex || f.absorbedField.ByteOffset != byteOffset || f.absorbedField.Name != field)) {
    // A second owning slot: the cell already belongs to another.
    if (reporting_ && !f.doubleTransferred) {
      f.doubleTransferred = true;
      f.doubleTransferToken = token();
      f.doubleTransferOwner = containerIndex;
    }
    return;
  }
  state.live = sets_->Without(state.live, site);
  state.nilHere = sets_->With(state.nilHere, site);
  if (!reporting_) return;
  if (f.absorbed && f.absorbedInto != containerIndex) {
    // Turns the recorded site number back into a position, which needs sites_ in ascending order.
    // Two named slots with different containers have returned above, so this move happens only
    // when the old or the new slot has no name.
    const auto old = std::lower_bound(sites_.begin(), sites_.end(), f.absorbedInto) - sites_.begin();
    auto& list = absorbedInto_[static_cast<std::size_t>(old)];
    list.erase(std::remove(list.begin(), list.end(), site), list.end());
  }
  // The site is added only on a first absorption or a change of container. A second entry in the
  // same list would look to absorbedSiteInSlot like two cells in one slot, and it would then find
  // neither.
  if (!f.absorbed || f.absorbedInto != containerIndex) absorbedInto_[static_cast<std::size_t>(container)].push_back(site);
  f.absorbed = true;
  f.absorbedInto = containerIndex;
  f.absorbedField = AbsorbedField{std::string(field), byteOffset};
  std::vector<AbsorbedField>& fields = facts(container).absorbedFields;
  // Fields are told apart by offset alone: a second store at offset 8 adds no entry, and the first
  // name stays.
  if (std::none_of(fields.begin(), fields.end(), [&](const AbsorbedField& held) { return held.ByteOffset == byteOffset; })) {
    fields.push_back(AbsorbedField{std::string(field), byteOffset});
  }
}

std::int32_t functionFlow::absorbedSiteInSlot(const flowState& state, const step& s) const {
  const qi::Address* place = s.instruction->Quadruple.Arg1;
  if (!Present(place)) return -1;
  const std::int32_t container = pureSingleCarrier(state, s.arg1);
  // The lists may not have been set up at all, in which case there is nothing to index and no cell
  // is found.
  if (container < 0 || absorbedInto_.empty()) return -1;
  const auto [field, byteOffset] = LeafAbsorbedField(place);
  std::int32_t found = -1;
  for (std::int32_t site : absorbedInto_[static_cast<std::size_t>(container)]) {
    const siteFacts& f = facts(site);
    // Name and offset must both agree with the record. Store and load get them from
    // LeafAbsorbedField, so the same place gives the same pair on both sides.
    if (f.absorbedField.ByteOffset != byteOffset || f.absorbedField.Name != field) continue;
    // Two cells in one slot: neither is the one read.
    if (found >= 0) return -1;
    found = site;
  }
  return found;
}

void functionFlow::applyContainerStore(flowState& state, const step& s) {
  if (s.borrowedSlot) {
    // A borrowed slot takes no ownership: a slot key carries the cell on, which stays owed.
    if (s.localKey >= 0) {
      copy(state, s.arg1, s.localKey);
    } else if (s.pointeeKey >= 0 && pureSingleCarrier(state, s.result) >= 0) {
      // The pointee's key is used only while the pointer carries exactly one cell; otherwise the
      // key could stand for slots of different cells.
      copy(state, s.arg1, s.pointeeKey);
    }
    return;
  }
  const std::int32_t container = pureSingleCarrier(state, s.result);
  // The order matters: a container known to be one cell takes over the obligation, a local
  // aggregate only carries the cell in its slot key and leaves it owed, and with neither the
  // stored cell is lost to view and given up on.
  if (container >= 0) {
    const auto [field, byteOffset] = LeafAbsorbedField(s.instruction->Quadruple.Result);
    recordAbsorption(state, s.arg1, container, field, byteOffset);
  } else if (s.localKey >= 0) {
    copy(state, s.arg1, s.localKey);
  } else {
    degrade(state, s.arg1, reasons::kIntoAggregate);
  }
}

// ---- Loads and stores ---------------------------------------------------------------------------

void functionFlow::applyStoreVariable(flowState& state, const step& s) {
  const qi::Quadruple& q = s.instruction->Quadruple;
  use(state, s.arg1);
  // A store through a pointer reads the pointer variable and writes elsewhere, so the variable
  // keeps its carrier and its slot keys.
  if (Indirect(q.Result)) {
    checkUseAfterDispose(state, s.result);
    use(state, s.result);
    degrade(state, s.arg1, reasons::kThroughPointer);
    return;
  }
  if (Present(q.Result) && q.Result->Projection) {
    applyContainerStore(state, s);
    return;
  }
  if (s.result >= 0) {
    const std::string_view untrackable = names_[static_cast<std::size_t>(s.result)].untrackable;
    if (!untrackable.empty()) {
      // The stored value's sites are given up on, along with those in its slots, and the return
      // leaves the destination without a new carrier.
      degrade(state, s.arg1, untrackable);
      degradeAggregateSlots(state, s.arg1, untrackable);
      return;
    }
  }
  // Slot keys go even when the new value is no aggregate, since the store replaces the whole
  // variable.
  dropSlotKeys(state, s.result);
  copy(state, s.arg1, s.result);
  if (Present(q.Arg1) && ostel::typesystem::IsAggregateType(q.Arg1->DataType)) {
    propagateAggregateSlots(state, s, s.arg1, s.result);
  }
}

void functionFlow::applyLoadVariable(flowState& state, const step& s) {
  const qi::Quadruple& q = s.instruction->Quadruple;
  use(state, s.arg1);
  if (Indirect(q.Arg1)) checkUseAfterDispose(state, s.arg1);
  // Only a direct read of a whole, trackable variable passes its carrier on. The test for a
  // negative number comes first so that it never indexes names_.
  if (Present(q.Arg1) && q.Arg1->Modifier == qi::MemoryModifier::Value && !q.Arg1->Projection &&
      (s.arg1 < 0 || names_[static_cast<std::size_t>(s.arg1)].untrackable.empty())) {
    copy(state, s.arg1, s.result);
    if (ostel::typesystem::IsAggregateType(q.Arg1->DataType)) propagateAggregateSlots(state, s, s.arg1, s.result);
    return;
  }
  // The result is cleared, so a temporary filled in an earlier loop round does not keep that
  // round's cell.
  kill(state, s.result);
}

void functionFlow::applyFieldLoad(flowState& state, const step& s) {
  const qi::Address* place = s.instruction->Quadruple.Arg1;
  if (Indirect(place)) {
    // Reading a field through the pointer uses its cell.
    checkUseAfterDispose(state, s.arg1);
    use(state, s.arg1);
  }
  if (s.derefKey >= 0) {
    checkUseAfterDispose(state, s.derefKey);
    use(state, s.derefKey);
  }
  // An address formed through the pointee still leads into the same cell. The result therefore
  // takes over the base's carrier, and a later use of the address counts for that cell.
  if (Present(place) && place->Modifier == qi::MemoryModifier::Address && reachesThroughPointee(place) &&
      findCarrier(state, s.arg1) != nullptr) {
    use(state, s.arg1);
    copy(state, s.arg1, s.result);
    return;
  }
  // What the flow state holds for the slot goes before the recorded absorptions, which are facts
  // about the site and do not follow the current path.
  if (findCarrier(state, s.localKey) != nullptr) {
    copy(state, s.localKey, s.result);
    return;
  }
  const std::int32_t absorbed = absorbedSiteInSlot(state, s);
  if (absorbed >= 0) {
    set(state, s.result, absorbed);
  } else {
    kill(state, s.result);
  }
}

// ---- Calls, returns and exits ---------------------------------------------------------------------

void functionFlow::applyArgument(flowState& state, const step& s) {
  if (s.instruction->BorrowedArgument) {
    // The callee borrows: nothing changes.
    checkUseAfterDispose(state, s.arg1);
    use(state, s.arg1);
  } else if (s.instruction->OwningTransferArgument) {
    // The callee owns the cell from here; for the caller it is as released.
    checkUseAfterDispose(state, s.arg1);
    // The disposal check above has to come first: this call puts the site among the disposed ones,
    // and the transfer would then report itself.
    dischargeEvent(state, s.arg1, true, &siteFacts::transferred);
  } else {
    use(state, s.arg1);
    // With neither flag set, it is unknown what the callee does with the cell, so the value and
    // the cells in its slots are given up on.
    degrade(state, s.arg1, reasons::kPassedToCall);
    degradeAggregateSlots(state, s.arg1, reasons::kPassedToCall);
  }
}

void functionFlow::applyLoadReturnVariable(flowState& state, const step& s) {
  const bool borrowed = borrowedResultValue(s.instruction->Quadruple.Arg2);
  if (reporting_) {
    const std::int32_t site = pureSingleCarrier(state, s.arg2);
    // Looked up before the discharge below. Borrowed and owning returns have separate facts and
    // tokens, so one site can show both, each with its first token.
    if (site >= 0 && sets_->Contains(state.disposed, site)) {
      siteFacts& f = facts(site);
      if (borrowed && !f.borrowedReturnAfterDispose) {
        f.borrowedReturnAfterDispose = true;
        f.borrowedReturnToken = token();
      } else if (!borrowed && !f.owningReturnAfterDispose) {
        f.owningReturnAfterDispose = true;
        f.owningReturnToken = token();
      }
    }
  }
  if (borrowed) {
    // Returning a borrow discharges nothing.
    use(state, s.arg2);
  } else {
    // Ownership moves to the caller but the cell lives on, so it is not added to the disposed set.
    dischargeEvent(state, s.arg2, false, &siteFacts::transferred);
  }
}

void functionFlow::applyEpilogue(flowState& state, const step& s) {
  if (!reporting_) return;
  // The byte-wise smallest pure name of each site it alone holds, found once for the exit.
  std::vector<std::int32_t> exitCarrier;
  // The carriers are gathered only when a first site is found owed, so an exit that owes nothing
  // skips the walk.
  bool carriersRead = false;
  auto readCarriers = [&] {
    exitCarrier.assign(sites_.size(), -1);
    state.carriers.ForEach([&](std::int32_t key, const Carrier& carrier) {
      const std::int32_t name = nameOfKey_[static_cast<std::size_t>(key)];
      if (!carrier.Pure) return;
      const std::int32_t site = sets_->Only(carrier.Sites);
      if (site < 0) return;
      std::int32_t& best = exitCarrier[static_cast<std::size_t>(site)];
      // Comparing texts makes the choice independent of the order in which carriers are visited:
      // of "a" and "b", "a" is kept either way.
      if (best < 0 || names_[static_cast<std::size_t>(name)].text < names_[static_cast<std::size_t>(best)].text) {
        best = name;
      }
    });
    carriersRead = true;
  };
  sets_->ForEach(state.live, [&](std::int32_t site) {
    siteFacts& f = facts(site);
    if (f.degraded || sets_->Contains(state.nilHere, site)) return;
    if (exitDrainPresent_) {
      owner_.degradeSite(sites_[site], reasons::kExitDrain);
      return;
    }
    f.undischarged = true;
    // Zero means no exit recorded yet. Exits at tokens 90 and 50 leave 50, whichever is visited
    // first.
    if (f.leavingToken == 0 || f.leavingToken > token()) f.leavingToken = token();
    if (!carriersRead) readCarriers();
    const std::int32_t carrier = exitCarrier[static_cast<std::size_t>(site)];
    const std::string name = carrier >= 0 ? std::string(names_[static_cast<std::size_t>(carrier)].text) : std::string();
    // The name survives only if the exits that owe the cell agree on it: "p" at one and "q" at
    // another leave it empty, and it then stays empty. The separate flag is needed because an
    // empty name is also a valid first answer.
    if (!f.autoExitSeen) {
      f.autoExitSeen = true;
      f.autoDisposeCarrier = name;
    } else if (name != f.autoDisposeCarrier) {
      f.autoDisposeCarrier.clear();
    }
  });
  (void)s;
}

// ---- The transfer -------------------------------------------------------------------------------

void functionFlow::apply(flowState& state, step& s) {
  // The sources are read once per step and kept in it, so later passes over the same step skip the
  // reading.
  if (!s.sourcesRead) {
    readSources(s);
    s.sourcesRead = true;
  }
  current_ = s.instruction;
  if (LeavesFlowAlone(s.operation)) return;
  if (KillsResultOnly(s.operation)) {
    kill(state, s.result);
    return;
  }
  const qi::Quadruple& q = s.instruction->Quadruple;
  switch (s.operation) {
    case Operation::BitSetOne:
    case Operation::BitSetRange:
      // These operations change arg1 in place, so it is arg1 and not the result that loses its
      // carrier.
      kill(state, s.arg1);
      return;
    case Operation::BitStoreOne:
    case Operation::StoreStructureField:
    case Operation::StoreArrayElement:
    case Operation::BitStoreRange:
      use(state, s.arg1);
      if (Indirect(q.Result)) {
        // Writing a field through the pointer uses its cell.
        checkUseAfterDispose(state, s.result);
        use(state, s.result);
      }
      applyContainerStore(state, s);
      return;
    case Operation::Cast:
      use(state, s.arg1);
      degrade(state, s.arg1, reasons::kCast);
      kill(state, s.result);
      return;
    case Operation::Argument:
      applyArgument(state, s);
      return;
    case Operation::LoadReturnVariable:
      applyLoadReturnVariable(state, s);
      return;
    case Operation::StoreReturnVariable:
      if (s.site >= 0) break;  // an inbound transfer: as an allocation
      kill(state, s.result);
      dropSlotKeys(state, s.result);
      return;
    case Operation::Prologue:
      // The seeds are a half-open range into two parallel arrays, site and name at the same index.
      // An empty range leaves the state unchanged.
      for (std::uint32_t i = s.seedsBegin; i < s.seedsEnd; ++i) {
        const std::int32_t seed = seedSites_[i];
        if (reporting_) useSite(seed);
        set(state, seedNames_[i], seed);
        state.live = sets_->With(state.live, seed);
      }
      return;
    case Operation::Epilogue:
      applyEpilogue(state, s);
      return;
    case Operation::LoadVariable:
      applyLoadVariable(state, s);
      return;
    case Operation::StoreVariable:
      applyStoreVariable(state, s);
      return;
    case Operation::LoadStructureField:
    case Operation::LoadArrayElement:
      applyFieldLoad(state, s);
      return;
    case Operation::Allocate:
      break;
    case Operation::Deallocate: {
      // The check needs the state from before this release. After dischargeEvent the site is among
      // the disposed ones, and a first release would look like a second.
      if (reporting_) {
        const std::int32_t site = pureSingleCarrier(state, s.arg1);
        if (site >= 0 && sets_->Contains(state.disposed, site)) {
          siteFacts& f = facts(site);
          if (!f.doubleDisposed) {
            f.doubleDisposed = true;
            f.doubleDisposeToken = token();
          }
        }
      }
      dischargeEvent(state, s.arg1, true, &siteFacts::disposed);
      return;
    }
    case Operation::RegisterProgramOwned:
    case Operation::RegisterProgramTyped:
      dischargeEvent(state, s.arg1, false, &siteFacts::registered);
      return;
    case Operation::RegisterActivationOwned:
    case Operation::RegisterActivationTyped:
      dischargeEvent(state, s.arg2, false, &siteFacts::registered);
      return;
    case Operation::RegisterActivationMarker:
      // The disposal is still to come, so the obligation ends but the cell is not marked as
      // disposed, and uses between here and then raise nothing.
      if (s.deferred >= 0) dischargeEvent(state, s.deferred, false, &siteFacts::disposed);
      return;
    case Operation::AllocateActivationRegion:
    case Operation::AllocateProgramRegion:
    case Operation::AllocateDynamicArray:
      // An owner releases the cell, so it never joins the open obligations.
      if (reporting_ && s.site >= 0) {
        facts(s.site).registered = true;
        useSite(s.site);
      }
      if (s.site >= 0) set(state, s.result, s.site);
      return;
    case Operation::BoundsCheck:
      use(state, s.arg1);
      use(state, s.arg2);
      return;
    case Operation::LoadDynamicArrayField:
      use(state, s.arg1);
      kill(state, s.result);
      return;
    case Operation::BeginDisposeSubtree:
    case Operation::NilCheck:
    case Operation::JumpTable:
      use(state, s.arg1);
      return;
    case Operation::RuntimeFailure:
      // The path ends here and owes nothing.
      state.live = SiteSets::kEmpty;
      // With no carriers left, no name can bring a cell of this path into what follows.
      state.carriers.Clear();
      return;
    case Operation::TaskSchedule:
      use(state, s.arg2);
      use(state, s.result);
      return;
    case Operation::GeneratorOpen:
      use(state, s.arg2);
      kill(state, s.result);
      return;
    case Operation::Phi:
    default:
      // An operation that neither the two tests before the switch nor a case accounts for stops
      // the analysis, so a new one must be placed in one of them.
      RaiseUnrecognized(s.operation);
  }
  // An allocation, or the receipt of an owning result, which the caller owes from here.
  const std::int32_t site = s.site;
  if (site < 0) return;
  // For an allocation in a loop, the second round finds its own site still live if the first
  // round's cell was not discharged. The test must precede open, which adds the site to the live
  // set itself.
  if (reporting_ && sets_->Contains(state.live, site)) {
    // The cell of the previous execution is still owed.
    siteFacts& f = facts(site);
    f.undischarged = true;
    f.loopFinding = true;
  }
  if (reporting_) useSite(site);
  set(state, s.result, site);
  open(state, site);
}

}  // namespace vorn::obligation
