/*
 * Answers where a function's parameters, variables, temporaries and results live once placement
 * has been computed. Result maps a bare name to the placement that owns it, through indexes that
 * RecordOwner fills, and then asks that placement for the location. Temporaries come in two forms,
 * a ready map or the compact placedTemporaries list; the named map of the second form, and the
 * owner index of temporaries, are built on first request and shared between threads. Queries that
 * return a reference raise a placement failure on a miss, while the Lookup and Find forms report
 * the miss to the caller.
 */
#include "holvet/placement/placement.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "holvet/placement/policy.h"
#include "ostel/support/compiler_gaps.h"
#include "ostel/support/format.h"
#include "ostel/support/text_hash.h"

namespace holvet::placement {

// ---- Register names --------------------------------------------------------------------------

OSTEL_CONSTINIT_STRING const Name<RegisterTag>::Interned Name<RegisterTag>::emptyName{};

const Name<RegisterTag>::Interned& Name<RegisterTag>::Empty() { return emptyName; }

// Gives one record per distinct text, so equal names share one address on all threads. The search
// goes through the thread's own table, then the shared index under the lock, and the slot is
// refreshed at the end.
const Name<RegisterTag>::Interned* Name<RegisterTag>::Intern(std::string_view text) {
  if (text.empty()) return &Empty();
  // A target has a few dozen register names: each thread finds those it met before without the
  // lock, in a small table by hash.
  struct cached {
    std::uint64_t hash = 0;
    const Interned* name = nullptr;
  };
  thread_local std::array<cached, 256> recent{};
  const std::uint64_t hash = ostel::support::HashText(text);
  // The mask keeps the low eight bits of the hash, which works as a table index only while the
  // size is a power of two. Two names with the same low bits evict each other, at the cost of a
  // locked lookup.
  cached& slot = recent[hash & (recent.size() - 1)];
  // An unused slot has a null name, so that is tested first. The text has the last word because
  // different texts can share a hash.
  if (slot.name && slot.hash == hash && slot.name->text == text) return slot.name;
  static std::mutex lock;
  // Never freed: names outlive every placement, static ones too. A deque keeps each record where
  // it is, and the index's keys view the records' own texts.
  static auto* records = new std::deque<Interned>();
  static auto* index = new std::unordered_map<std::string_view, const Interned*>();
  const Interned* interned = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto found = index->find(text);
    if (found != index->end()) {
      interned = found->second;
    } else {
      Interned& made = records->emplace_back();
      made.text = std::string(text);
      // Taken after the insertion, so numbers begin at 1 and follow the order in which names were
      // first met, not their spelling.
      made.number = static_cast<std::uint32_t>(records->size());
      // The key must view the stored text, which is why the record is filled first; a view of the
      // argument would dangle once the caller's text is gone.
      index->emplace(made.text, &made);
      interned = &made;
    }
  }
  slot = {hash, interned};
  return interned;
}

namespace {

using ostel::support::Format;

constexpr std::string_view kUndefinedLocation = "undefined location";

std::string JoinRegisters(const std::vector<RegisterName>& registers) {
  std::string text;
  for (const auto& r : registers) {
    if (!text.empty()) text += ' ';
    text += r.String();
  }
  return text;
}

// Null stands for a missing key. Otherwise the pointer leads into the map itself and lasts as long
// as that entry stays in place.
template <class Map, class Key>
auto FindIn(const Map& map, const Key& key) -> decltype(&map.begin()->second) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

template <class Key>
FunctionPlacement* const* FindOwner(const Result::OwnerMap& owners, const Key& name) {
  auto it = owners.find(std::string_view(name.String()));
  return it == owners.end() ? nullptr : &it->second;
}

// The variable's owner and the owner's location of it; none for an unknown name, and an owner
// without a location for a name its map lacks.
std::pair<const FunctionPlacement*, const VariableStorageLocation*> FindVariable(
    const NameIndex<Result::variableOwner>& owners, std::string_view name) {
  auto it = owners.find(name);
  if (it == owners.end()) return {nullptr, nullptr};
  const Result::variableOwner& owner = it->second;
  if (owner.entry) return {owner.placement, &owner.entry->second};
  return {owner.placement, FindIn(owner.placement->variableLocation, name)};
}

}  // namespace

// ---- Text forms ----------------------------------------------------------------------------

std::string StackSlot::String() const {
  if (Offset == 0) return Format("activation record [%v]", BaseRegister.String());
  // The sign is printed for positive offsets too: 16 from rbp reads [rbp+16], and -36 reads
  // [rbp-36].
  return Format("activation record [%v%+d]", BaseRegister.String(), Offset);
}

std::string RegisterSlot::String() const { return Format("register %v", Register.String()); }

std::string RegisterPairSlot::String() const {
  return Format("double register %v, %v", First.String(), Second.String());
}

std::string RegisterSetSlot::String() const {
  if (Registers.empty()) return std::string(kUndefinedLocation);
  return Format("register set {%v}", JoinRegisters(Registers));
}

std::string ReturnRegisterSet::String() const {
  if (Registers.empty()) return std::string(kUndefinedLocation);
  if (Registers.size() == 1) return Format("return register {%v}", Registers.front().String());
  return Format("return registers {%v}", JoinRegisters(Registers));
}

std::string HiddenReturnSlot::String() const {
  return Format("hidden return register [%v]", Storage.BaseRegister.String());
}

std::string AbsoluteSlot::String() const { return Format("absolute 0x%X", Address); }

std::string StaticSlot::String() const { return Format("static %s", Label); }

// The alternatives are tried in a fixed order and the first one set is printed. With none set the
// text says so instead of failing.
std::string ParameterCallerLocation::String() const {
  if (Register) return Register->String();
  if (RegisterPair) return RegisterPair->String();
  if (RegisterSet) return RegisterSet->String();
  if (Stack) return Stack->String();
  return std::string(kUndefinedLocation);
}

std::string ParameterCalleeStorageLocation::String() const {
  if (Register) return Register->String();
  if (Stack) return Stack->String();
  return std::string(kUndefinedLocation);
}

std::string VariableStorageLocation::String() const {
  if (Register) return Register->String();
  if (Stack) return Stack->String();
  if (Absolute) return Absolute->String();
  if (Static) return Static->String();
  return std::string(kUndefinedLocation);
}

std::string TemporaryStorageLocation::String() const {
  if (Register) return Register->String();
  if (Stack) return Stack->String();
  return std::string(kUndefinedLocation);
}

std::string ReturnLocation::String() const {
  if (RegisterSet) return RegisterSet->String();
  if (HiddenReturn) return HiddenReturn->String();
  return std::string(kUndefinedLocation);
}

// ---- Function placements -------------------------------------------------------------------

const ParameterCallerLocation& FunctionPlacement::ParameterCallerLocation(const ParameterID& name) const {
  if (auto* found = FindIn(parameterCallerLocation, name)) return *found;
  // The failure call must not return, since there is no reference to give back after it; the other
  // queries that raise rely on the same.
  RaisePlacementFailure(kFunctionParameterNotFound, name.String());
}

const ParameterCalleeStorageLocation& FunctionPlacement::ParameterCalleeLocation(const ParameterID& name) const {
  if (auto* found = FindIn(parameterCalleeLocation, name)) return *found;
  RaisePlacementFailure(kFunctionParameterNotFound, name.String());
}

const ParameterCalleeStorageLocation& FunctionPlacement::ParameterCalleeLocationByText(std::string_view name) const {
  if (const auto it = parameterCalleeLocation.find(name); it != parameterCalleeLocation.end()) return it->second;
  RaisePlacementFailure(kFunctionParameterNotFound, std::string(name));
}

const TypeDescriptor* FunctionPlacement::ParameterTransportType(const ParameterID& name) const {
  // A hit may still be null: a parameter without a transport type, such as an empty record, has an
  // entry with a null value. The test is on the entry, so this does not raise.
  if (auto* found = FindIn(parameterTransportType, name)) return *found;
  RaisePlacementFailure(kFunctionParameterNotFound, name.String());
}

const VariableStorageLocation& FunctionPlacement::VariableLocation(const VariableID& name) const {
  if (auto* found = FindIn(variableLocation, name)) return *found;
  RaisePlacementFailure(kVariableAddressNotFound, name.String());
}

const TemporaryStorageLocation& FunctionPlacement::TemporaryLocation(const TemporaryID& name) const {
  // Goes through TemporaryLocations so that both forms of temporaries are found; reading
  // temporaryLocation alone would miss the placed ones.
  if (auto* found = FindIn(TemporaryLocations(), name)) return *found;
  RaisePlacementFailure(kVariableAddressNotFound, name.String());
}

// An empty placedTemporaries means temporaryLocation is the map to use. Otherwise the first caller
// turns the compact list into a named map, and later callers get that same map until
// ReleaseTemporaries.
const FlatMap<TemporaryID, TemporaryStorageLocation>& FunctionPlacement::TemporaryLocations() const {
  if (placedTemporaries.empty()) return temporaryLocation;
  if (const namedMap* made = named_.Made()) return *made;
  std::vector<std::pair<TemporaryID, TemporaryStorageLocation>> entries;
  entries.reserve(placedTemporaries.size());
  for (const placedTemporary& t : placedTemporaries) {
    auto& [name, location] = entries.emplace_back(PlacedName(t), TemporaryStorageLocation{});
    // Framed temporaries share one base register and keep just their offset; the others carry the
    // register itself.
    if (t.Framed()) {
      location.Stack = StackSlot{t.offset, placedBase};
    } else {
      location.Register = RegisterSlot{t.home};
    }
  }
  auto map = std::make_unique<namedMap>();
  map->Assign(std::move(entries));
  return named_.Publish(std::move(map));
}

// Installs the map if none stands yet, since two threads may have built one at once. The winner
// hands ownership to the atomic pointer; a loser's map is freed on return and the loser gets the
// standing one, so references handed out earlier stay valid.
const FunctionPlacement::namedMap& FunctionPlacement::namedTemporaries::Publish(std::unique_ptr<namedMap> map) const {
  namedMap* standing = nullptr;
  if (made_.compare_exchange_strong(standing, map.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *map.release();
  }
  return *standing;
}

// Drops the two forms and the named map together, so a later query finds no temporaries rather
// than stale ones. References obtained from TemporaryLocations dangle afterwards, and no other
// thread may be reading them.
void FunctionPlacement::ReleaseTemporaries() {
  temporaryLocation = {};
  temporaryNumbers = {};
  placedTemporaries = {};
  placedNames = {};
  named_.Reset();
}

// Scans the temporaries in map order and gives the first one at the slot, so of several sharing it
// the others go unreported. The flag is false when none matches.
std::pair<TemporaryID, bool> FunctionPlacement::TemporaryNameAtSlot(const StackSlot& slot) const {
  for (const auto& [name, location] : TemporaryLocations()) {
    if (location.Stack && *location.Stack == slot) return {name, true};
  }
  return {TemporaryID(), false};
}

std::vector<RegisterName> FunctionPlacement::RegisterReservationsAt(std::int64_t point) const {
  if (!registerReservations) return {};
  return registerReservations->At(point);
}

// Returns the name's position in names, adding it if new, so a reservation costs one byte per
// register.
std::uint8_t RegisterReservations::Intern(const RegisterName& name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<std::uint8_t>(i);
  }
  // Positions 0 to 255 fit a byte: with 255 names the next one still gets 255, and with 256 a new
  // name raises.
  if (names.size() > 255) {
    ostel::support::RaisePanic(ostel::support::NewError("placement: more than 256 distinct reserved registers"));
  }
  names.push_back(name);
  return static_cast<std::uint8_t>(names.size() - 1);
}

// Points must rise strictly, and a repeated point is refused as well. ids holds the runs end to
// end, and offsets has one entry more than points. Adding {rax, rcx} at 4 and {rax} at 9 to an
// empty object gives offsets 0, 2, 3 and ids 0, 1, 0.
void RegisterReservations::Append(std::int64_t point, const std::vector<RegisterName>& registers) {
  if (!points.empty() && point <= points.back()) {
    ostel::support::RaisePanic(ostel::support::NewError(
        ostel::support::Format("placement: reservation at point %v added after point %v", point, points.back())));
  }
  // The leading 0 lets run i be read as offsets[i] to offsets[i + 1] without a special case for
  // the first.
  if (offsets.empty()) offsets.push_back(0);
  points.push_back(point);
  for (const auto& r : registers) ids.push_back(Intern(r));
  offsets.push_back(static_cast<std::uint32_t>(ids.size()));
}

std::vector<RegisterName> RegisterReservations::At(std::int64_t point) const {
  std::vector<RegisterName> out;
  VisitAt(point, [&](const RegisterName& name) { out.push_back(name); });
  return out;
}

void RegisterReservations::ForEach(
    const std::function<void(std::int64_t point, const std::vector<RegisterName>& registers)>& visit) const {
  // One vector serves all the visits, so a visitor that wants to keep the registers has to copy
  // them.
  std::vector<RegisterName> run;
  for (std::size_t i = 0; i < points.size(); ++i) {
    run.clear();
    for (std::uint32_t k = offsets[i]; k < offsets[i + 1]; ++k) run.push_back(names[ids[k]]);
    visit(points[i], run);
  }
}

RegisterName FunctionPlacement::AnchorRegisterOf(const std::string& variable) const {
  for (const auto& anchor : anchorAssignments) {
    if (anchor.VariableName == variable) return anchor.Register;
  }
  return {};
}

void FunctionPlacement::ForEachRegisterHome(
    const std::function<void(const std::string& name, const RegisterName& reg)>& visitor) const {
  for (const auto& [name, location] : parameterCalleeLocation) {
    if (location.Register) visitor(name.String(), location.Register->Register);
  }
  for (const auto& [name, location] : variableLocation) {
    if (location.Register) visitor(name.String(), location.Register->Register);
  }
  if (placedTemporaries.empty()) {
    for (const auto& [name, location] : TemporaryLocations()) {
      if (location.Register) visitor(name.String(), location.Register->Register);
    }
    return;
  }
  // The placed temporaries in the order TemporaryLocations gives them (of a name given twice the
  // later stands), without making that map of every temporary: the peephole pass asks this of
  // every function and reads only the register homes.
  const auto order = TextOrder(placedTemporaries.size(),
                               [&](std::size_t i) { return PlacedName(placedTemporaries[i]); });
  // This buffer is reused, so the name passed to the visitor holds just for that call.
  std::string name;
  for (const std::size_t i : order) {
    const placedTemporary& t = placedTemporaries[i];
    if (t.Framed()) continue;
    name.assign(PlacedName(t));
    visitor(name, t.home);
  }
}

// Answers true when in doubt: a poisoned frame, an empty or negative size, or another base
// register than addressTakenBase. False therefore means that the range touches none of the
// recorded intervals.
bool FunctionPlacement::FrameSlotAddressTaken(std::int64_t offset, std::int64_t size,
                                              const RegisterName& baseRegister) const {
  if (addressPoisoned || size <= 0 || baseRegister != addressTakenBase) return true;
  // The intervals are sorted and disjoint: only the last one starting below the range's end can
  // reach into it.
  const std::int64_t end = offset + size;
  // With intervals [-32, -24) and [-16, -8), the range at -28 of size 8 ends at -20, so the first
  // interval is the candidate, and -28 < -24 reports an overlap. At -24 the range ends at -16, the
  // first is again the candidate, and -24 < -24 is false.
  auto after = std::partition_point(addressTakenIntervals.begin(), addressTakenIntervals.end(),
                                    [end](const addressTakenInterval& interval) { return interval.start < end; });
  if (after == addressTakenIntervals.begin()) return false;
  return offset < std::prev(after)->end;
}

const ParameterCallerLocation& VariadicCallPlacement::DynamicParameterCallerLocation(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(dynamicParameterCallerLocation.size())) {
    RaisePlacementFailure(kDynamicParameterLocationNotFound, callID.String(), index);
  }
  return dynamicParameterCallerLocation[static_cast<std::size_t>(index)];
}

// ---- Result --------------------------------------------------------------------------------

Result::Result() = default;
Result::~Result() = default;

void Result::AddFunction(std::unique_ptr<FunctionPlacement> placement) {
  // The name is copied out before the placement is moved away. A function added again under the
  // same name replaces the earlier placement.
  FunctionID name = placement->Name();
  // The driver adds the functions in name order, so the end is tried first.
  auto entry = functions.insert_or_assign(functions.end(), std::move(name), std::move(placement));
  // The index keeps the address of the map's value, so that entry must stay where it is as further
  // functions are added.
  functionIndex[entry->first.String()] = &entry->second;
}

const std::unique_ptr<FunctionPlacement>* Result::findFunction(std::string_view name) const {
  if (const auto* indexed = functionIndex.find(name)) return indexed->second;
  return FindIn(functions, FunctionID(name));
}

const FunctionPlacement* Result::FindFunction(std::string_view name) const {
  const auto* found = findFunction(name);
  return found ? found->get() : nullptr;
}

const FunctionPlacement& Result::Function(const FunctionID& name) const {
  if (auto* found = findFunction(name.String())) return **found;
  RaisePlacementFailure(kFunctionNotFound, name.String());
}

const VariadicCallPlacement& Result::VariadicCall(const VariadicCallID& id) const {
  if (auto* found = FindIn(variadicCalls, id)) return **found;
  RaisePlacementFailure(kVariadicCallNotFound, id.String());
}

const FunctionPlacement& Result::FunctionOfParameter(const ParameterID& name) const {
  if (auto* found = FindOwner(parameterOwners, name)) return **found;
  RaisePlacementFailure(kFunctionNotFound, name.String());
}

const FunctionPlacement& Result::FunctionOfVariable(const VariableID& name) const {
  if (auto* found = variableOwners.find(std::string_view(name.String()))) return *found->second.placement;
  RaisePlacementFailure(kFunctionNotFound, name.String());
}

const FunctionPlacement& Result::FunctionOfTemporary(const TemporaryID& name) const {
  if (auto* found = FindOwner(TemporaryOwners(), name)) return **found;
  RaisePlacementFailure(kFunctionNotFound, name.String());
}

const ParameterCalleeStorageLocation& Result::ParameterCalleeLocation(const ParameterID& name) const {
  return FunctionOfParameter(name).ParameterCalleeLocation(name);
}

const VariableStorageLocation& Result::VariableLocation(const VariableID& name) const {
  const auto [owner, location] = FindVariable(variableOwners, name.String());
  // The two misses are told apart: no owner at all, or an owner that has no location for the
  // variable.
  if (!owner) RaisePlacementFailure(kFunctionNotFound, name.String());
  if (!location) RaisePlacementFailure(kVariableAddressNotFound, name.String());
  return *location;
}

const TemporaryStorageLocation& Result::TemporaryLocation(const TemporaryID& name) const {
  return FunctionOfTemporary(name).TemporaryLocation(name);
}

std::pair<const FunctionPlacement*, bool> Result::LookupFunction(const FunctionID& name) const {
  if (auto* found = findFunction(name.String())) return {found->get(), true};
  return {nullptr, false};
}

std::pair<const ActivationRecordLayout*, bool> Result::LookupFunctionActivationRecord(const FunctionID& name) const {
  if (auto* found = findFunction(name.String())) return {&(*found)->ActivationRecord(), true};
  return {nullptr, false};
}

std::pair<const ActivationRecordLayout*, bool> Result::LookupVariadicCallActivationRecord(
    const VariadicCallID& id) const {
  if (auto* found = FindIn(variadicCalls, id)) return {&(*found)->ActivationRecord(), true};
  return {nullptr, false};
}

namespace {

// Finds the owner, then searches the map of it that member selects. The location is returned by
// value, and a miss at either step gives a default location with false.
template <class Owners, class Id, class Member>
auto LookupThroughOwner(const Owners& owners, const Id& name, Member member) {
  using Location =
      typename std::remove_cvref_t<decltype(std::declval<const FunctionPlacement&>().*member)>::mapped_type;
  if (auto* owner = FindOwner(owners, name)) {
    if (auto* found = FindIn((*owner)->*member, name)) return std::pair<Location, bool>{*found, true};
  }
  return std::pair<Location, bool>{Location{}, false};
}

}  // namespace

// Enters the placement's names in the owner indexes and its numbered values in the number table.
// The stored pointers lead into the placement, so it must stay at its address; a name or number
// entered later replaces an earlier owner.
void Result::RecordOwner(FunctionPlacement& placement) {
  for (const auto& [name, location] : placement.parameterCallerLocation) parameterOwners[name.String()] = &placement;
  // The address of the map entry is kept, so variableLocation must have its final contents before
  // this call.
  for (const auto& entry : placement.variableLocation) variableOwners[entry.first.String()] = {&placement, &entry};
  recorded.push_back(&placement);
  const auto recordedAs = static_cast<std::uint32_t>(recorded.size());
  // Made once for the unit's highest number when it is known (the functions together name nearly
  // all of them, so doubling would only copy the table over and over); else grown by doubling.
  const std::uint32_t limit = temporaryNumberLimit;
  if (limit != UINT32_MAX && temporariesByNumber.size() <= limit) temporariesByNumber.resize(std::size_t{limit} + 1);
  numberedTemporary* table = temporariesByNumber.data();
  std::size_t size = temporariesByNumber.size();
  auto own = [&](std::uint32_t n, std::size_t i) {
    if (n - 1 >= limit) return;  // 0 wraps past every limit, UINT32_MAX too
    if (n >= size) {
      temporariesByNumber.resize(std::max<std::size_t>(n + 1, 2 * size));
      // The resize may move the storage, so the local pointer and size are read again.
      table = temporariesByNumber.data();
      size = temporariesByNumber.size();
    }
    table[n] = {recordedAs, static_cast<std::uint32_t>(i)};
  };
  for (std::size_t i = 0; i < placement.numberedVariables.size(); ++i) {
    // The flag marks the position as one in numberedVariables, not among the temporaries, which
    // share this table.
    own(placement.numberedVariables[i].first, i | kNumberedVariable);
  }
  if (!placement.placedTemporaries.empty()) {
    const auto& placed = placement.placedTemporaries;
    if (limit != UINT32_MAX) {
      // The table holds every number up to the limit: one test a temporary (0 wraps past it).
      for (std::size_t i = 0; i < placed.size(); ++i) {
        const std::uint32_t n = placed[i].number;
        // With a limit of 10, number 10 passes as 9 and 11 fails as 10.
        if (n - 1 < limit) table[n] = {recordedAs, static_cast<std::uint32_t>(i)};
      }
      return;
    }
    for (std::size_t i = 0; i < placed.size(); ++i) own(placed[i].number, i);
    return;
  }
  const auto& numbers = placement.temporaryNumbers;
  // The numbers must run parallel to the map. If the counts differ, these temporaries get no table
  // entry and are found by name alone.
  if (numbers.size() != placement.temporaryLocation.size()) return;
  for (std::size_t i = 0; i < numbers.size(); ++i) own(numbers[i], i);
}

// Checks a position before using it: it must lie inside the map, and the entry there must bear the
// temporary's name. After ReleaseTemporaries the map is empty, so the answer is false. On failure
// home is left as it was.
bool Result::numberedLocationHome(const FunctionPlacement& placement, std::uint32_t index,
                                  const quarvel::intermediate::Address& temporary, TemporaryHome& home) const {
  if (index >= placement.temporaryLocation.size()) return false;
  const auto& location = placement.temporaryLocation.begin()[index];
  if (!SameText(location.first.String(), temporary.Name)) return false;
  home = HomeOf(location.second);
  return true;
}

void Result::ReleaseTemporaries(const FunctionID& function) const {
  auto it = functions.find(function);
  if (it == functions.end()) return;
  // The placements are the result's own: it may free what it holds in them.
  FunctionPlacement& placement = *it->second;
  temporariesReleased = true;
  placement.ReleaseTemporaries();
}

// Built from the placements recorded so far and never rebuilt, so it has to be asked for after the
// last RecordOwner; temporaries released before the first request are absent.
const Result::OwnerMap& Result::TemporaryOwners() const {
  // Readers may ask on several threads at once; the first makes the map for all.
  std::call_once(temporaryOwnersMade, [&] {
    std::size_t names = 0;
    // Counting first lets the index be reserved once. Asking a placement for its map also builds
    // that map if its temporaries are in the compact form.
    for (const FunctionPlacement* placement : recorded) names += placement->TemporaryLocations().size();
    temporaryOwners.reserve(names);
    for (FunctionPlacement* placement : recorded) {
      for (const auto& [name, location] : placement->TemporaryLocations()) temporaryOwners[name.String()] = placement;
    }
  });
  return temporaryOwners;
}

std::pair<ParameterCallerLocation, bool> Result::LookupParameterCallerLocation(const ParameterID& name) const {
  return LookupThroughOwner(parameterOwners, name, &FunctionPlacement::parameterCallerLocation);
}

std::pair<ParameterCalleeStorageLocation, bool> Result::LookupParameterCalleeLocation(const ParameterID& name) const {
  return LookupThroughOwner(parameterOwners, name, &FunctionPlacement::parameterCalleeLocation);
}

std::pair<VariableStorageLocation, bool> Result::LookupVariableLocation(const VariableID& name) const {
  if (const auto* location = FindVariableLocation(name.String())) return {*location, true};
  return {VariableStorageLocation{}, false};
}

const VariableStorageLocation* Result::FindVariableLocation(std::string_view name) const {
  return FindVariable(variableOwners, name).second;
}

std::pair<TemporaryStorageLocation, bool> Result::LookupTemporaryLocation(const TemporaryID& name) const {
  if (auto* owner = FindOwner(TemporaryOwners(), name)) {
    // The map comes from TemporaryLocations, because the member map that LookupThroughOwner could
    // read does not hold the placed temporaries.
    if (auto* found = FindIn((*owner)->TemporaryLocations(), name)) return {*found, true};
  }
  return {TemporaryStorageLocation{}, false};
}

std::int64_t Result::GeneralPurposeScratchDemand(quarvel::intermediate::Operation operation) const {
  // With register homing the demand depends on the operation; without it a fixed headroom is used
  // whatever the operation is.
  if (registerHomingEnabled) return layout->GeneralPurposeScratchDemand(operation);
  return layout->GeneralPurposeScratchHeadroom();
}

std::int64_t Result::FloatingPointScratchDemand(quarvel::intermediate::Operation operation) const {
  return layout->FloatingPointScratchDemand(operation);
}

// ---- Failures ------------------------------------------------------------------------------

const ostel::errors::FailureMap& Failures() {
  // Built on the first call, which the language makes thread-safe. The raising code must pass as
  // many values, in the same order, as the text has placeholders: the dynamic parameter failure
  // takes the call and then the index.
  static const ostel::errors::FailureMap map = {
      {kVariableAddressNotFound, "symbol of variable address not found: %v"},
      {kFunctionParameterNotFound, "symbol of function parameter not found: %v"},
      {kFunctionNotFound, "symbol of function not found: %v"},
      {kVariadicCallNotFound, "symbol of variadic call not found: %v"},
      {kDynamicParameterLocationNotFound, "dynamic parameter location not found for variadic call %v at index %v"},
      {kUnsupportedPlacementAbi, "unsupported placement ABI: %v"},
      {kUnsupportedReturnDataType, "unsupported data type for return value of function: %v"},
      {kInterferingValuesShareRegister,
       "register allocation assigned interfering values %v and %v to the shared register %v"},
      {kInterferenceGraphDisagrees,
       "interference graph disagrees with pairwise overlap for values %v and %v: graph reports %v, overlap reports "
       "%v"},
      {kFrameAboveStackCeiling,
       "function '%v' needs a stack frame of %v bytes, above the %v-byte ceiling no default program stack can hold; "
       "shrink its largest locals or move them to the heap or the unit level"},
      {kFrameAboveBudget,
       "function '%v' needs a stack frame of %v bytes, above the configured frame budget of %v bytes"},
      {kFrameAboveStackSizeCeiling,
       "function '%v' needs a stack frame of %v bytes, above the %v-byte ceiling the configured --stack-size sets; "
       "raise the request, shrink its largest locals, or move them to the heap or the unit level"},
      {kUnknownExportFormat, "unknown export format: %v"},
  };
  return map;
}

}  // namespace holvet::placement
