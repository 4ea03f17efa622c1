// Register homes for one function (candidates, copy webs, linear scan, reservations), the spill
// weights, anchor demands and copy pairs they are made from, and the address-taken facts of the
// unit's frames.
#include "holvet/placement/allocation.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "ostel/typesystem/storage.h"

namespace holvet::placement {

namespace qi = quarvel::intermediate;
using Op = qi::Operation;

namespace {

constexpr std::string_view kAnchorPrefix = "anchor:";

bool LiveAt(std::span<const LiveSegment> segments, std::int64_t point) {
  auto it = std::upper_bound(segments.begin(), segments.end(), point,
                             [](std::int64_t p, const LiveSegment& s) { return p < s.Start; });
  if (it == segments.begin()) return false;
  --it;
  return point < it->End;
}

// A range-add, range-max tree over the program points of one function: the scratch demand plus
// the caller-saved homes taken from the scratch pool, so the fit test costs a few steps per live
// segment instead of one per point.
class pressureTree {
 public:
  pressureTree(std::int64_t first, std::int64_t last, const ScratchDemandByProgramPoint* demand)
      : first(first), size(std::max<std::int64_t>(last - first, 1)) {
    maximum.assign(static_cast<std::size_t>(4 * size), 0);
    pending.assign(static_cast<std::size_t>(4 * size), 0);
    build(1, 0, size, demand);
  }

  std::int64_t Max(std::int64_t from, std::int64_t to) { return query(1, 0, size, from - first, to - first); }
  void Add(std::int64_t from, std::int64_t to, std::int64_t delta) { add(1, 0, size, from - first, to - first, delta); }

 private:
  void build(std::size_t node, std::int64_t lo, std::int64_t hi, const ScratchDemandByProgramPoint* demand) {
    if (hi - lo == 1) {
      const std::int64_t point = first + lo;
      maximum[node] = demand && point >= 0 && static_cast<std::size_t>(point) < demand->size()
                          ? (*demand)[static_cast<std::size_t>(point)]
                          : 0;
      return;
    }
    const std::int64_t mid = lo + (hi - lo) / 2;
    build(2 * node, lo, mid, demand);
    build(2 * node + 1, mid, hi, demand);
    maximum[node] = std::max(maximum[2 * node], maximum[2 * node + 1]);
  }
  std::int64_t query(std::size_t node, std::int64_t lo, std::int64_t hi, std::int64_t from, std::int64_t to) {
    if (to <= lo || hi <= from) return std::numeric_limits<std::int64_t>::min();
    if (from <= lo && hi <= to) return maximum[node];
    const std::int64_t mid = lo + (hi - lo) / 2;
    return pending[node] + std::max(query(2 * node, lo, mid, from, to), query(2 * node + 1, mid, hi, from, to));
  }
  void add(std::size_t node, std::int64_t lo, std::int64_t hi, std::int64_t from, std::int64_t to,
           std::int64_t delta) {
    if (to <= lo || hi <= from) return;
    if (from <= lo && hi <= to) {
      maximum[node] += delta;
      pending[node] += delta;
      return;
    }
    const std::int64_t mid = lo + (hi - lo) / 2;
    add(2 * node, lo, mid, from, to, delta);
    add(2 * node + 1, mid, hi, from, to, delta);
    maximum[node] = pending[node] + std::max(maximum[2 * node], maximum[2 * node + 1]);
  }

  std::int64_t first;
  std::int64_t size;
  std::vector<std::int64_t> maximum;
  std::vector<std::int64_t> pending;
};

// The homes the linear scan gives, by candidate number: an index into a small table of
// registers, or -1. Each change is logged when asked, so a caller keyed by name sees every change
// in order, as a map of names would have.
struct candidateHomes {
  explicit candidateHomes(std::size_t candidates, bool logged = false) : of(candidates, -1), logged(logged) {}

  std::int32_t Intern(const RegisterName& r) {
    for (std::size_t i = 0; i < registers.size(); ++i) {
      if (registers[i] == r) return static_cast<std::int32_t>(i);
    }
    registers.push_back(r);
    return static_cast<std::int32_t>(registers.size() - 1);
  }
  void Set(std::size_t candidate, std::int32_t id) {
    of[candidate] = id;
    if (logged) log.emplace_back(candidate, id);
  }
  const RegisterName* Of(std::size_t candidate) const {
    return of[candidate] < 0 ? nullptr : &registers[static_cast<std::size_t>(of[candidate])];
  }

  std::vector<RegisterName> registers;
  std::vector<std::int32_t> of;
  bool logged = false;
  std::vector<std::pair<std::size_t, std::int32_t>> log;
};

// The caller-saved registers a class may use as homes, and the scratch-pressure test for those
// that belong to the scratch pool.
struct callerSavedHomeContext {
  std::vector<RegisterName> eligible;
  std::set<RegisterName> stagingRegisters;
  std::set<RegisterName> scratchRegisters;
  std::int64_t scratchPoolSize = 0;
  std::unique_ptr<pressureTree> pressure;  // made on the first scratch-pool candidate

  bool fits(const registerCandidate& c) const {
    for (const auto& s : c.occupied) {
      if (s.End > s.Start && pressure->Max(s.Start, s.End) + 1 > scratchPoolSize) return false;
    }
    return true;
  }
  void record(const registerCandidate& c) {
    for (const auto& s : c.occupied) {
      if (s.End > s.Start) pressure->Add(s.Start, s.End, 1);
    }
  }
};

std::vector<RegisterName> CalleeSavedHomePool(const layoutABI& layout, registerClass k) {
  if (k == registerClass::GeneralPurpose) return layout.CalleeSavedHomePool();
  if (k == registerClass::FloatingPoint) return layout.FloatingPointCalleeSavedHomePool();
  return {};
}
std::vector<RegisterName> CallerSavedHomeEligible(const layoutABI& layout, registerClass k) {
  if (k == registerClass::GeneralPurpose) return layout.CallerSavedHomeEligible();
  if (k == registerClass::FloatingPoint) return layout.FloatingPointCallerSavedHomeEligible();
  return {};
}
std::vector<RegisterName> ArgumentStagingRegisters(const layoutABI& layout, registerClass k) {
  if (k == registerClass::GeneralPurpose) return layout.GeneralPurposeArgumentStagingRegisters();
  if (k == registerClass::FloatingPoint) return layout.FloatingPointArgumentStagingRegisters();
  return {};
}

struct activeRegister {
  std::size_t candidate;
  std::size_t reg;  // index into the class's register table
};

void assignClassRegisters(std::vector<registerCandidate>& candidates, registerClass k, const linearScanInput& input,
                          candidateHomes& homes, std::int64_t first, std::int64_t last) {
  classRegisters made;
  if (!input.registers) made = linearScanRegisters(*input.layout, k, input.mode);
  const classRegisters& table =
      input.registers ? input.registers[k == registerClass::FloatingPoint ? 1 : 0] : made;
  const std::vector<RegisterName>& registers = table.registers;
  const std::vector<std::size_t>& poolIndex = table.pool;
  const std::vector<std::size_t>& eligibleIndex = table.eligible;
  const std::vector<char>& calleeSaved = table.calleeSaved;
  const std::vector<char>& scratch = table.scratch;
  const std::vector<char>& staging = table.staging;
  callerSavedHomeContext context;
  context.scratchPoolSize = table.scratchPoolSize;
  std::vector<std::int64_t> inUse(registers.size(), -1);
  std::vector<activeRegister> active;

  std::vector<std::int32_t> homeId(registers.size());
  for (std::size_t i = 0; i < registers.size(); ++i) homeId[i] = homes.Intern(registers[i]);
  auto take = [&](std::size_t c, std::size_t r) {
    homes.Set(c, homeId[r]);
    inUse[r] = static_cast<std::int64_t>(c);
    active.push_back({c, r});
  };

  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const registerCandidate& candidate = candidates[c];
    if (candidate.klass != k) continue;
    // Expire.
    std::erase_if(active, [&](const activeRegister& a) {
      if (candidates[a.candidate].end > candidate.start) return false;
      inUse[a.reg] = -1;
      return true;
    });
    const bool avoidStaging = candidate.crossesArgumentStaging || candidate.liveInFromEntry;
    std::optional<std::size_t> chosen;
    if (!candidate.crossesCall) {
      for (std::size_t r : eligibleIndex) {
        if (inUse[r] >= 0 || (staging[r] && avoidStaging)) continue;
        if (!scratch[r]) {
          chosen = r;
          break;
        }
        if (!context.pressure) context.pressure = std::make_unique<pressureTree>(first, last, input.scratchDemand);
        if (context.fits(candidate)) {
          context.record(candidate);
          chosen = r;
          break;
        }
      }
    }
    if (!chosen) {
      for (std::size_t r : poolIndex) {
        if (inUse[r] < 0) {
          chosen = r;
          break;
        }
      }
    }
    if (chosen) {
      take(c, *chosen);
      continue;
    }
    // Spill the cheapest holder that may give its register away.
    std::optional<std::size_t> victim;
    for (std::size_t i = 0; i < active.size(); ++i) {
      const std::size_t r = active[i].reg;
      const bool allowed = calleeSaved[r] || (!candidate.crossesCall && !scratch[r] && (!staging[r] || !avoidStaging));
      if (!allowed) continue;
      if (!victim) {
        victim = i;
        continue;
      }
      const registerCandidate& v = candidates[active[*victim].candidate];
      const registerCandidate& e = candidates[active[i].candidate];
      if (e.weight < v.weight || (e.weight == v.weight && (e.end > v.end || (e.end == v.end && e.name < v.name)))) {
        victim = i;
      }
    }
    if (!victim || candidates[active[*victim].candidate].weight >= candidate.weight) continue;
    const activeRegister lost = active[*victim];
    homes.Set(lost.candidate, -1);
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(*victim));
    take(c, lost.reg);
  }
}

// The candidates' order by start, then name in byte order, equal ones keeping their places. A
// candidate is large (a name and its segments), so the order is found over numbers and each list
// is then moved into it once.
// Up to this many ascending runs of candidates are merged rather than sorted.
constexpr std::size_t kStartOrderRuns = 8;

std::vector<std::size_t> startOrder(const std::vector<registerCandidate>& candidates) {
  // Sorted over small keys side by side rather than through the candidates; the number breaks
  // ties, as a stable sort keeps equal ones in place.
  struct key {
    std::int64_t start;
    std::string_view name;
    std::size_t index;
  };
  std::vector<key> keys(candidates.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = {candidates[i].start, candidates[i].name, i};
  auto before = [](const key& a, const key& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.name != b.name) return a.name < b.name;
    return a.index < b.index;
  };
  // The temporaries, the variables and the parameters each come mostly in order of their starts:
  // a few ascending runs.
  SortMergingRuns(keys, before, kStartOrderRuns);
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

template <class T>
void applyOrder(std::vector<T>& items, const std::vector<std::size_t>& order) {
  bool moved = false;
  for (std::size_t i = 0; i < order.size() && !moved; ++i) moved = order[i] != i;
  if (!moved) return;
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace

homeTable::homeTable(std::initializer_list<std::pair<std::string_view, RegisterSlot>> homes) {
  for (const auto& [name, slot] : homes) Set(name, slot);
}

void homeTable::Reserve(std::size_t names, std::size_t bytes) {
  entries_.reserve(names);
  index_.reserve(names);
  if (bytes > textLeft_) {
    text_.push_back(std::make_unique<char[]>(bytes));
    textNext_ = text_.back().get();
    textLeft_ = bytes;
  }
}

std::string_view homeTable::keep(std::string_view name) {
  if (name.empty()) return std::string_view("", 0);
  if (name.size() > textLeft_) {
    // Blocks of a few hundred names' worth, so a table filled without room allocates seldom.
    textLeft_ = std::max<std::size_t>(name.size(), 4096);
    text_.push_back(std::make_unique<char[]>(textLeft_));
    textNext_ = text_.back().get();
  }
  std::memcpy(textNext_, name.data(), name.size());
  const std::string_view kept(textNext_, name.size());
  textNext_ += name.size();
  textLeft_ -= name.size();
  return kept;
}

void homeTable::Set(std::string_view name, const RegisterSlot& slot) {
  bool added = false;
  auto& [kept, number] = index_.FindOrAdd(name, [&](std::string_view fresh) { return keep(fresh); }, added);
  if (added) {
    number = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({kept, slot});
    ++live_;
    return;
  }
  entry& e = entries_[number];
  if (!e.live) ++live_;
  e.live = true;
  e.slot = slot;
}

void homeTable::Erase(std::string_view name) {
  if (const auto* found = index_.find(name)) {
    entry& e = entries_[found->second];
    if (e.live) --live_;
    e.live = false;
  }
}

const RegisterSlot& homeTable::at(std::string_view name) const {
  const RegisterSlot* slot = Find(name);
  if (!slot) throw std::out_of_range("no register home for " + std::string(name));
  return *slot;
}

classRegisters linearScanRegisters(const layoutABI& layout, registerClass k, AllocatorMode mode) {
  std::vector<RegisterName> pool = CalleeSavedHomePool(layout, k);
  std::vector<RegisterName> eligible = CallerSavedHomeEligible(layout, k);
  std::set<RegisterName> stagingRegisters, scratchRegisters;
  for (auto& r : ArgumentStagingRegisters(layout, k)) stagingRegisters.insert(r);
  for (auto& r : layout.CallerSavedScratchPool()) scratchRegisters.insert(r);
  if (mode == 1) {
    std::reverse(pool.begin(), pool.end());
    std::reverse(eligible.begin(), eligible.end());
  }
  classRegisters table;
  table.scratchPoolSize = static_cast<std::int64_t>(scratchRegisters.size());
  auto indexOf = [&](const RegisterName& r) {
    for (std::size_t i = 0; i < table.registers.size(); ++i) {
      if (table.registers[i] == r) return i;
    }
    table.registers.push_back(r);
    return table.registers.size() - 1;
  };
  for (const auto& r : pool) table.pool.push_back(indexOf(r));
  for (const auto& r : eligible) table.eligible.push_back(indexOf(r));
  for (const auto& r : table.registers) {
    table.calleeSaved.push_back(layout.IsCalleeSavedRegister(r));
    table.scratch.push_back(scratchRegisters.contains(r));
    table.staging.push_back(stagingRegisters.contains(r));
  }
  return table;
}

// ---- Candidates ---------------------------------------------------------------------------------

registerClass registerClassOf(const TypeDescriptor* type) {
  if (!type) return registerClass::None;
  if (type->IsPointer() || type->IsFile()) return registerClass::GeneralPurpose;
  if (!type->IsPrimitive()) return registerClass::None;
  return type->IsFractional() ? registerClass::FloatingPoint : registerClass::GeneralPurpose;
}

bool isRegisterHomeEligible(const TypeDescriptor* type, std::string_view name, const NameSet& memoryPinnedNames) {
  if (memoryPinnedNames.contains(name)) return false;
  if (registerClassOf(type) == registerClass::None) return false;
  return !type->IsBuiltInString();
}

bool intervalCrossesAny(std::int64_t start, std::int64_t end, const std::vector<std::int64_t>& sortedPoints) {
  std::size_t hint = 0;
  return intervalCrossesAny(start, end, sortedPoints, hint);
}

bool intervalCrossesAny(std::int64_t start, std::int64_t end, const std::vector<std::int64_t>& sortedPoints,
                        std::size_t& hint) {
  const std::size_t n = sortedPoints.size();
  // The hint is the first point at or after `start` when the one before it lies below `start`
  // and it does not; otherwise the whole list is searched.
  const bool fits = hint <= n && (hint == 0 || sortedPoints[hint - 1] < start) &&
                    (hint == n || sortedPoints[hint] >= start);
  if (!fits) {
    hint = static_cast<std::size_t>(std::lower_bound(sortedPoints.begin(), sortedPoints.end(), start) -
                                    sortedPoints.begin());
  }
  return hint < n && sortedPoints[hint] < end;
}

namespace {

std::vector<LiveSegment> unionSegments(std::span<const LiveSegment> a, std::span<const LiveSegment> b) {
  if (a.empty()) return {b.begin(), b.end()};
  if (b.empty()) return {a.begin(), a.end()};
  // Merged by start and joined in the same pass, into one list.
  std::vector<LiveSegment> out;
  out.reserve(a.size() + b.size());
  auto put = [&](const LiveSegment& s) {
    if (!out.empty() && s.Start <= out.back().End) {
      out.back().End = std::max(out.back().End, s.End);
    } else {
      out.push_back(s);
    }
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].Start <= b[j].Start)) {
      put(a[i++]);
    } else {
      put(b[j++]);
    }
  }
  return out;
}

}  // namespace

std::vector<LiveSegment> unionLiveRange(const std::vector<LiveSegment>& a, const std::vector<LiveSegment>& b) {
  return unionSegments(a, b);
}

namespace {

// Sorts the candidates and homes them by number.
candidateHomes linearScanHomes(std::vector<registerCandidate>& candidates, const linearScanInput& input,
                               bool logged) {
  applyOrder(candidates, startOrder(candidates));
  candidateHomes homes(candidates.size(), logged);
  if (candidates.empty()) return homes;
  std::int64_t first = candidates.front().start;
  std::int64_t last = first + 1;
  for (const auto& c : candidates) {
    first = std::min(first, c.start);
    last = std::max(last, c.end);
    for (const auto& s : c.occupied) {
      first = std::min(first, s.Start);
      last = std::max(last, s.End);
    }
  }
  assignClassRegisters(candidates, registerClass::GeneralPurpose, input, homes, first, last);
  assignClassRegisters(candidates, registerClass::FloatingPoint, input, homes, first, last);
  return homes;
}

// Each homed candidate with its register, in candidate order; the first of each name only.
using homedCandidates = std::vector<std::pair<const registerCandidate*, const RegisterName*>>;

homedCandidates homedByName(const std::vector<registerCandidate>& candidates,
                            const std::map<std::string, RegisterSlot>& homes, bool distinct = false) {
  homedCandidates homed;
  localNameSet seen(distinct ? 0 : candidates.size());
  for (const auto& c : candidates) {
    if (!distinct && !seen.insert(c.name)) continue;
    auto home = homes.find(c.name);
    if (home != homes.end()) homed.emplace_back(&c, &home->second.Register);
  }
  return homed;
}

// The same for candidates of distinct names homed by number.
homedCandidates homedByNumber(const std::vector<registerCandidate>& candidates, const candidateHomes& homes) {
  homedCandidates homed;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    if (const RegisterName* r = homes.Of(c)) homed.emplace_back(&candidates[c], r);
  }
  return homed;
}

RegisterReservations reserveHomedPoints(const homedCandidates& homedList);
void checkHomedRegisters(const homedCandidates& homedList, const std::map<std::string, std::string>* merged);

}  // namespace

std::map<std::string, RegisterSlot> assignRegistersLinearScan(std::vector<registerCandidate>& candidates,
                                                              const linearScanInput& input) {
  const candidateHomes byNumber = linearScanHomes(candidates, input, true);
  std::map<std::string, RegisterSlot> homes;
  for (const auto& [c, id] : byNumber.log) {
    if (id < 0) {
      homes.erase(candidates[c].name);
    } else {
      homes[candidates[c].name] = RegisterSlot{byNumber.registers[static_cast<std::size_t>(id)]};
    }
  }
  return homes;
}

RegisterReservations reserveCandidatePoints(const std::vector<registerCandidate>& candidates,
                                            const std::map<std::string, RegisterSlot>& homes) {
  return reserveHomedPoints(homedByName(candidates, homes));
}

namespace {

RegisterReservations reserveHomedPoints(const homedCandidates& homedList) {
  // Counted densely by point first, then filled in place: each reservation is one byte.
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  RegisterReservations reservations;
  std::vector<std::pair<const registerCandidate*, std::uint8_t>> homed;
  // A function homes its names in a few registers: each is interned once, its id then kept by the
  // register's own number.
  std::vector<std::int16_t> idOf;
  for (const auto& [c, reg] : homedList) {
    if (c->occupied.empty()) continue;
    const std::uint32_t number = reg->Number();
    if (number >= idOf.size()) idOf.resize(number + 1, -1);
    if (idOf[number] < 0) idOf[number] = reservations.Intern(*reg);
    homed.push_back({c, static_cast<std::uint8_t>(idOf[number])});
    first = std::min(first, c->occupied.front().Start);
    last = std::max(last, c->occupied.back().End);
  }
  if (homed.empty() || last <= first) return reservations;
  const auto span = static_cast<std::size_t>(last - first);
  // The count at each point, as the running sum of where segments begin and end.
  std::vector<std::uint32_t> count(span + 1, 0);
  for (const auto& [c, id] : homed) {
    for (const auto& s : c->occupied) {
      if (s.Start >= s.End) continue;
      ++count[static_cast<std::size_t>(s.Start - first)];
      --count[static_cast<std::size_t>(s.End - first)];
    }
  }
  for (std::size_t i = 1; i <= span; ++i) count[i] += count[i - 1];
  std::vector<std::uint32_t> cursor(span, 0);
  const auto reserved = static_cast<std::size_t>(std::count_if(count.begin(), count.end() - 1, [](std::uint32_t n) { return n != 0; }));
  reservations.points.reserve(reserved);
  reservations.offsets.reserve(reserved + 1);
  reservations.offsets.push_back(0);
  for (std::size_t i = 0; i < span; ++i) {
    if (count[i] == 0) continue;
    cursor[i] = reservations.offsets.back();
    reservations.points.push_back(first + static_cast<std::int64_t>(i));
    reservations.offsets.push_back(reservations.offsets.back() + count[i]);
  }
  reservations.ids.resize(reservations.offsets.back());
  for (const auto& [c, id] : homed) {
    for (const auto& s : c->occupied) {
      for (std::int64_t p = s.Start; p < s.End; ++p) reservations.ids[cursor[static_cast<std::size_t>(p - first)]++] = id;
    }
  }
  return reservations;
}

void checkHomedRegisters(const homedCandidates& homed, const std::map<std::string, std::string>* merged) {
  auto mergedName = [&](const std::string& name) -> const std::string& {
    if (!merged) return name;
    auto it = merged->find(name);
    return it == merged->end() ? name : it->second;
  };
  // The holders of each register: a function homes its names in a few registers, told apart by
  // their interned names; the registers are then visited in their text order.
  std::vector<RegisterName> registers;
  std::vector<std::vector<const registerCandidate*>> holdersOf;
  for (const auto& [c, reg] : homed) {
    std::size_t r = 0;
    while (r < registers.size() && registers[r] != *reg) ++r;
    if (r == registers.size()) {
      registers.push_back(*reg);
      holdersOf.emplace_back();
    }
    holdersOf[r].push_back(c);
  }
  std::vector<std::size_t> order(registers.size());
  for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return registers[a] < registers[b]; });
  auto byStart = [](const registerCandidate* a, const registerCandidate* b) { return a->start < b->start; };
  for (std::size_t r : order) {
    const RegisterName& reg = registers[r];
    std::vector<const registerCandidate*>& holders = holdersOf[r];
    if (holders.size() < 2) continue;
    // The candidates come sorted by start already, when homed in order.
    if (!std::is_sorted(holders.begin(), holders.end(), byStart)) {
      std::stable_sort(holders.begin(), holders.end(), byStart);
    }
    std::int64_t reach = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const registerCandidate* c = holders[i];
      if (c->start < reach && c->start < c->end) {
        for (std::size_t j = 0; j < i; ++j) {
          const registerCandidate* e = holders[j];
          if (e->name == c->name || !(e->start < c->end && c->start < e->end)) continue;
          if (mergedName(e->name) == mergedName(c->name)) continue;
          const auto& [a, b] = std::minmax(e->name, c->name);
          RaisePlacementFailure(kInterferingValuesShareRegister, a, b, reg.String());
        }
      }
      reach = std::max(reach, c->end);
    }
  }
}

}  // namespace

void checkSharedRegisters(const std::vector<registerCandidate>& candidates,
                          const std::map<std::string, RegisterSlot>& homes,
                          const std::map<std::string, std::string>* merged) {
  checkHomedRegisters(homedByName(candidates, homes), merged);
}

std::vector<RegisterName> collectCalleeSavedRegistersUsed(const std::map<std::string, RegisterSlot>& homes,
                                                          const layoutABI& layout) {
  std::set<RegisterName> used;
  for (const auto& [name, home] : homes) {
    if (layout.IsCalleeSavedRegister(home.Register)) used.insert(home.Register);
  }
  return {used.begin(), used.end()};
}

// ---- Unit-wide inputs ---------------------------------------------------------------------------

SpillWeights computeSpillWeights(const UnitFacts& facts) {
  return std::move(collectInstructionFacts(facts.UnitInstructions(), nullptr, &facts).spillWeights);
}

AnchorDemands collectAnchorDemands(const UnitFacts& facts, const std::string& function) {
  struct accumulator {
    std::int64_t weight = 0;
    bool looped = false;
  };
  std::map<std::string, accumulator, std::less<>> accumulators;
  std::int64_t loopEnd = 0;
  std::int64_t lastAccess = 0;
  for (const qi::Instruction* instruction : facts.FunctionInstructions(function)) {
    const std::int64_t point = instruction->ProgramPoint;
    const std::int64_t depth = facts.ProgramPointDepth(point);
    if (depth > 0) loopEnd = std::max(loopEnd, point + 1);
    const auto& q = instruction->Quadruple;
    const qi::Address* base = q.Operation == Op::LoadArrayElement    ? q.Arg1
                              : q.Operation == Op::StoreArrayElement ? q.Result
                                                                     : nullptr;
    if (!base || base->IsEmpty() || base->Name.empty() || base->Variant != qi::Variant::Variable ||
        base->DepthDifference != 0 || base->Modifier != qi::MemoryModifier::Value || !base->DataType ||
        !base->DataType->IsArray()) {
      continue;
    }
    auto& acc = accumulators[base->Name];
    acc.weight += loopFactor(depth);
    if (depth > 0) acc.looped = true;
    lastAccess = std::max(lastAccess, point + 1);
  }
  AnchorDemands demands;
  for (const auto& [name, acc] : accumulators) {
    if (acc.looped) demands.push_back({name, std::max(lastAccess, loopEnd), acc.weight});
  }
  return demands;
}

namespace {

// Adds the instruction's copy pair when it is a plain copy. A projected or addressed operand is a
// different value from the name, and sharing a register with it would clobber the still-live
// base. Its loop depth is the facts' (0 without them).
void appendCopyPair(std::vector<copyPair>& pairs, const qi::Instruction& instruction, const UnitFacts* facts) {
  auto plain = [](const qi::Address* a) {
    return a && !a->IsEmpty() && !a->Name.empty() && a->Modifier == qi::MemoryModifier::Value && !a->Projection;
  };
  const auto& q = instruction.Quadruple;
  if (q.Operation != Op::LoadVariable && q.Operation != Op::StoreVariable) return;
  if (!plain(q.Arg1) || !plain(q.Result)) return;
  const std::int64_t point = instruction.ProgramPoint;
  const std::int64_t depth = facts ? facts->ProgramPointDepth(point) : 0;
  pairs.push_back({q.Result->Name, q.Arg1->Name, point, depth});
}

// Deepest first, equal depths in code order.
void sortCopyPairs(std::vector<copyPair>& pairs) {
  // Outside loops every depth is 0 and the list is in order already.
  auto deeper = [](const copyPair& a, const copyPair& b) { return a.depth > b.depth; };
  if (!std::is_sorted(pairs.begin(), pairs.end(), deeper)) std::stable_sort(pairs.begin(), pairs.end(), deeper);
}

}  // namespace

coalescingInput newCoalescingInput(const std::vector<const qi::Instruction*>& instructions,
                                   const UnitFacts* facts) {
  coalescingInput input;
  // The name ids of the results written last, by operand address, so a result written again
  // nearby is not looked up by name again.
  struct recentResult {
    const qi::Address* address = nullptr;
    std::uint32_t id = 0;
  };
  // Made for every function: no larger than its instructions need (a power of two, so that the
  // slot is the unit-wide one cut to its size).
  const std::size_t slots = std::bit_ceil(std::clamp<std::size_t>(instructions.size(), 16, kRecentOperandSlots));
  std::vector<recentResult> recent(slots);
  // Nearly every instruction writes a result, most of them a fresh temporary.
  input.definitions.Reserve(instructions.size());
  // One walk over the function's instructions gives the pairs and the definitions.
  for (const qi::Instruction* instruction : instructions) {
    appendCopyPair(input.pairs, *instruction, facts);
    const qi::Address* r = instruction->Quadruple.Result;
    if (!r || r->IsEmpty() || r->Name.empty() || r->Modifier == qi::MemoryModifier::Indirect) continue;
    recentResult& slot = recent[recentOperandSlot(r) & (slots - 1)];
    if (slot.address == r) {
      input.definitions.AddAgain(slot.id, instruction->ProgramPoint);
    } else {
      slot = {r, input.definitions.Add(r->Name, instruction->ProgramPoint)};
    }
  }
  sortCopyPairs(input.pairs);
  input.definitions.Group();
  return input;
}

definitionPoints::definitionPoints(
    std::initializer_list<std::pair<std::string_view, std::vector<std::int64_t>>> names) {
  for (const auto& [name, points] : names) {
    for (std::int64_t point : points) Add(name, point);
  }
  Group();
}

std::uint32_t definitionPoints::Add(std::string_view name, std::int64_t point) {
  std::uint32_t& id = ids_[name];
  // Ids are stored one higher, so 0 marks a name seen for the first time.
  if (id == 0) id = static_cast<std::uint32_t>(ids_.size());
  added_.emplace_back(id - 1, point);
  return id - 1;
}

void definitionPoints::Group() {
  if (added_.empty()) return;
  // A counting sort by name id over the points grouped before and the ones added since; each
  // name's points keep their order.
  const std::size_t names = ids_.size();
  std::vector<std::uint32_t> counts(names + 1, 0);
  for (std::size_t id = 0; id + 1 < starts_.size(); ++id) counts[id + 1] += starts_[id + 1] - starts_[id];
  for (const auto& [id, point] : added_) ++counts[id + 1];
  for (std::size_t id = 0; id < names; ++id) counts[id + 1] += counts[id];
  std::vector<std::int64_t> grouped(counts[names]);
  std::vector<std::uint32_t> next(counts.begin(), counts.end() - 1);
  for (std::size_t id = 0; id + 1 < starts_.size(); ++id) {
    for (std::uint32_t i = starts_[id]; i < starts_[id + 1]; ++i) grouped[next[id]++] = points_[i];
  }
  for (const auto& [id, point] : added_) grouped[next[id]++] = point;
  starts_ = std::move(counts);
  points_ = std::move(grouped);
  added_.clear();
  ascending_ = true;
  for (std::size_t id = 0; id < names && ascending_; ++id) {
    ascending_ = std::is_sorted(points_.begin() + starts_[id], points_.begin() + starts_[id + 1]);
  }
}

std::span<const std::int64_t> definitionPoints::Of(std::string_view name) const {
  auto it = ids_.find(name);
  if (it == ids_.end()) return {};
  const std::uint32_t id = it->second - 1;
  if (static_cast<std::size_t>(id) + 1 >= starts_.size()) return {};
  return std::span<const std::int64_t>(points_.data() + starts_[id], starts_[id + 1] - starts_[id]);
}

// ---- One function's homes -----------------------------------------------------------------------

namespace {

// Whether one of the points (other than `except`, when given) lies in one of the segments. A
// name written often (a variable in a loop) has many points: ascending ones are searched once per
// segment when the segments are fewer.
bool anyLiveAt(std::span<const std::int64_t> points, std::span<const LiveSegment> live, bool ascending,
               const std::int64_t* except) {
  if (points.empty() || live.empty()) return false;
  if (!ascending || points.size() <= live.size()) {
    for (std::int64_t p : points) {
      if ((!except || p != *except) && LiveAt(live, p)) return true;
    }
    return false;
  }
  for (const LiveSegment& s : live) {
    for (auto it = std::lower_bound(points.begin(), points.end(), s.Start); it != points.end() && *it < s.End; ++it) {
      if (!except || *it != *except) return true;
    }
  }
  return false;
}

// A write whose value nobody reads leaves an empty segment at its point, yet the instruction still
// writes the home there: the segment is widened to cover that point, so that the name interferes
// with every name live across the write, and the segments from `from` on are joined again where
// the widening made them touch.
void occupyDefinitionPoints(std::vector<LiveSegment>& segments, std::size_t from) {
  std::size_t kept = from;
  for (std::size_t i = from; i < segments.size(); ++i) {
    LiveSegment s = segments[i];
    s.End = std::max(s.End, s.Start + 1);
    if (kept > from && s.Start <= segments[kept - 1].End) {
      segments[kept - 1].End = std::max(segments[kept - 1].End, s.End);
    } else {
      segments[kept++] = s;
    }
  }
  segments.resize(kept);
}

// Two names may share a register when neither is live where the other is written, the copy
// itself excepted.
bool coalesceSafe(const copyPair& pair, std::span<const LiveSegment> destinationLive,
                  std::span<const LiveSegment> sourceLive, const coalescingInput& input) {
  const bool ascending = input.definitions.Ascending();
  if (anyLiveAt(input.definitions.Of(pair.destination), sourceLive, ascending, &pair.point)) return false;
  return !anyLiveAt(input.definitions.Of(pair.source), destinationLive, ascending, nullptr);
}

// Merges copy-related candidates into webs of two; gives the destination → source map. The index
// gives each candidate's number + 1 by its name (0 for a name that is no candidate's).
std::map<std::string, std::string> coalesceLinearScanWebs(std::vector<registerCandidate>& candidates,
                                                          const std::vector<std::span<const LiveSegment>>& liveRanges,
                                                          const NameIndex<std::size_t>& index,
                                                          const coalescingInput* input,
                                                          RegisterAllocationOptimization* statistics) {
  std::map<std::string, std::string> webs;
  if (!input || input->pairs.empty()) return webs;
  auto candidateOf = [&](std::string_view name) -> std::optional<std::size_t> {
    auto it = index.find(name);
    if (it == index.end() || it->second == 0) return std::nullopt;
    return it->second - 1;
  };
  auto safe = [&](const copyPair& pair, std::size_t d, std::size_t s) {
    return coalesceSafe(pair, liveRanges[d], liveRanges[s], *input);
  };
  std::vector<std::pair<const copyPair*, std::pair<std::size_t, std::size_t>>> offered[2];
  for (const copyPair& pair : input->pairs) {
    auto d = candidateOf(pair.destination);
    auto s = candidateOf(pair.source);
    if (!d || !s || candidates[*d].klass != candidates[*s].klass) continue;
    if (statistics) ++statistics->CoalescingCandidates;
    if (!safe(pair, *d, *s)) continue;
    offered[candidates[*d].klass == registerClass::FloatingPoint ? 1 : 0].push_back({&pair, {*d, *s}});
  }
  std::vector<bool> dropped(candidates.size(), false);
  std::unordered_set<std::string_view> inWeb;
  for (const auto& list : offered) {
    for (const auto& [pair, ids] : list) {
      const auto [d, s] = ids;
      if (pair->destination == pair->source) continue;
      if (inWeb.contains(pair->destination) || inWeb.contains(pair->source)) continue;
      registerCandidate& source = candidates[s];
      const registerCandidate& destination = candidates[d];
      if (source.liveInFromEntry || destination.liveInFromEntry) continue;
      source.start = std::min(source.start, destination.start);
      source.end = std::max(source.end, destination.end);
      source.crossesCall = source.crossesCall || destination.crossesCall;
      source.crossesArgumentStaging = source.crossesArgumentStaging || destination.crossesArgumentStaging;
      source.weight += destination.weight;
      source.occupied = unionLiveRange(source.occupied, destination.occupied);
      inWeb.insert(pair->destination);
      inWeb.insert(pair->source);
      webs[std::string(pair->destination)] = std::string(pair->source);
      dropped[d] = true;
      if (statistics) ++statistics->CopiesCoalesced;
    }
  }
  if (webs.empty()) return webs;
  std::vector<registerCandidate> kept;
  kept.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!dropped[i]) kept.push_back(std::move(candidates[i]));
  }
  candidates = std::move(kept);
  return webs;
}

}  // namespace

// ---- Graph colouring ----------------------------------------------------------------------------

namespace {

// A graph over numbered nodes kept as one bit row per node: the colouring road's graphs are
// small (at most the largest coloured function's candidates) and dense, where lists of numbers
// cost a write per edge and a row costs a bit.
class bitGraph {
 public:
  explicit bitGraph(std::size_t n) : bitGraph(n, n) {}
  // Rows of `columns` bits each.
  bitGraph(std::size_t rows, std::size_t columns) : words_((columns + 63) / 64), bits_(rows * words_, 0) {}

  const std::uint64_t* Row(std::size_t i) const { return bits_.data() + i * words_; }
  void OrRow(std::size_t i, const std::uint64_t* add) {
    for (std::size_t w = 0; w < words_; ++w) bits_[i * words_ + w] |= add[w];
  }
  void OrRowAndNot(std::size_t i, const std::uint64_t* add, const std::uint64_t* except) {
    for (std::size_t w = 0; w < words_; ++w) bits_[i * words_ + w] |= add[w] & ~except[w];
  }
  // Row i becomes the other graph's row j (of as many columns) and the bits of `keep`.
  void AssignRowAnd(std::size_t i, const bitGraph& other, std::size_t j, const std::uint64_t* keep) {
    for (std::size_t w = 0; w < words_; ++w) bits_[i * words_ + w] = other.bits_[j * words_ + w] & keep[w];
  }
  // Whether row i shares a bit with the other's row j (of as many columns).
  bool Meets(std::size_t i, const bitGraph& other, std::size_t j) const {
    for (std::size_t w = 0; w < words_; ++w) {
      if (bits_[i * words_ + w] & other.bits_[j * words_ + w]) return true;
    }
    return false;
  }

  bool Has(std::size_t i, std::size_t j) const { return (bits_[i * words_ + j / 64] >> (j % 64)) & 1; }
  void Set(std::size_t i, std::size_t j) { bits_[i * words_ + j / 64] |= std::uint64_t{1} << (j % 64); }
  void Clear(std::size_t i, std::size_t j) { bits_[i * words_ + j / 64] &= ~(std::uint64_t{1} << (j % 64)); }
  std::size_t Degree(std::size_t i) const {
    std::size_t count = 0;
    for (std::size_t w = 0; w < words_; ++w) count += static_cast<std::size_t>(__builtin_popcountll(bits_[i * words_ + w]));
    return count;
  }
  // Visits the row's nodes in ascending order.
  template <class Visit>
  void ForEach(std::size_t i, Visit visit) const {
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::uint64_t b = bits_[i * words_ + w]; b != 0; b &= b - 1) {
        visit(w * 64 + static_cast<std::size_t>(__builtin_ctzll(b)));
      }
    }
  }
  // Visits the nodes of either row once each, ascending.
  template <class Visit>
  void ForEachOfEither(std::size_t i, std::size_t j, Visit visit) const {
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::uint64_t b = bits_[i * words_ + w] | bits_[j * words_ + w]; b != 0; b &= b - 1) {
        visit(w * 64 + static_cast<std::size_t>(__builtin_ctzll(b)));
      }
    }
  }

 private:
  std::size_t words_;
  std::vector<std::uint64_t> bits_;
};

// The interference graph of the candidates as bit rows, by the same sweep as the lists.
bitGraph interferenceRows(const std::vector<registerCandidate>& candidates) {
  struct endpoint {
    std::int64_t point;
    bool opens;
    std::size_t candidate;
  };
  const std::size_t n = candidates.size();
  std::vector<endpoint> endpoints;
  endpoints.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    endpoints.push_back({candidates[i].start, true, i});
    endpoints.push_back({candidates[i].end, false, i});
  }
  std::stable_sort(endpoints.begin(), endpoints.end(), [](const endpoint& a, const endpoint& b) {
    if (a.point != b.point) return a.point < b.point;
    return !a.opens && b.opens;
  });
  bitGraph graph(n);
  // An opening range meets every open one, and every range that opens while it is open: the
  // first are the open row when it opens, the second the ranges opened between its opening and
  // its closing. Both are whole rows, so no edge costs more than its bit.
  const std::size_t words = (n + 63) / 64;
  std::vector<std::uint64_t> open(words, 0);
  std::vector<std::uint64_t> opened(words, 0);
  // Each open range's copy of `opened` when it opened (itself included).
  bitGraph openedBefore(n);
  std::vector<char> isOpen(n, 0);
  for (const endpoint& e : endpoints) {
    const std::size_t c = e.candidate;
    const std::uint64_t bit = std::uint64_t{1} << (c % 64);
    if (!e.opens) {
      if (!isOpen[c]) continue;
      isOpen[c] = 0;
      open[c / 64] &= ~bit;
      graph.OrRowAndNot(c, opened.data(), openedBefore.Row(c));
      continue;
    }
    if (candidates[c].start >= candidates[c].end) continue;
    graph.OrRow(c, open.data());
    opened[c / 64] |= bit;
    openedBefore.OrRow(c, opened.data());
    open[c / 64] |= bit;
    isOpen[c] = 1;
  }
  return graph;
}

}  // namespace


interferenceGraph buildInterferenceGraph(const std::vector<registerCandidate>& candidates) {
  // The rows take n² bits, which the colouring road's cap keeps small.
  const bitGraph rows = interferenceRows(candidates);
  interferenceGraph graph(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    graph[i].reserve(rows.Degree(i));
    rows.ForEach(i, [&](std::size_t j) { graph[i].push_back(j); });
  }
  return graph;
}

namespace {
void verifyInterferenceRows(const bitGraph& graph, const std::vector<registerCandidate>& candidates);
}  // namespace

void verifyInterferenceGraph(const interferenceGraph& graph, const std::vector<registerCandidate>& candidates) {
  // The lists' entries after each candidate, in its row: the check reads those.
  const std::size_t n = candidates.size();
  bitGraph rows(n);
  for (std::size_t i = 0; i < graph.size() && i < n; ++i) {
    for (std::size_t j : graph[i]) {
      if (j > i && j < n) rows.Set(i, j);
    }
  }
  verifyInterferenceRows(rows, candidates);
}

namespace {

// Raises 14009 at the first pair (i < j, in order) whose row bit differs from the overlap of their
// ranges. With every name distinct (as the allocator's candidates are) two ranges overlap by
// their points alone, so no name is compared per pair.
void verifyInterferenceRows(const bitGraph& graph, const std::vector<registerCandidate>& candidates) {
  bool distinct = true;
  {
    localNameSet names(candidates.size());
    for (const auto& c : candidates) distinct = names.insert(c.name) && distinct;
  }
  // The points side by side, read far more often than the candidates' other parts.
  const std::size_t n = candidates.size();
  std::vector<std::int64_t> starts(n), ends(n);
  for (std::size_t i = 0; i < n; ++i) {
    starts[i] = candidates[i].start;
    ends[i] = candidates[i].end;
  }
  // With distinct names the overlaps of one candidate are a row as well, built 64 at a time and
  // compared with the graph's row word by word; a difference is the first disagreeing pair.
  for (std::size_t i = 0; distinct && i < n; ++i) {
    const std::uint64_t* row = graph.Row(i);
    for (std::size_t base = (i + 1) / 64 * 64; base < n; base += 64) {
      std::uint64_t overlaps = 0;
      const std::size_t stop = std::min(n, base + 64);
      for (std::size_t j = base; j < stop; ++j) {
        const bool overlap = starts[i] < ends[j] && starts[j] < ends[i] && starts[i] < ends[i] && starts[j] < ends[j];
        overlaps |= std::uint64_t{overlap} << (j - base);
      }
      std::uint64_t differ = overlaps ^ row[base / 64];
      if (base <= i) differ &= ~std::uint64_t{0} << (i + 1 - base);  // only the pairs after i
      if (stop - base < 64) differ &= (std::uint64_t{1} << (stop - base)) - 1;
      if (differ == 0) continue;
      const std::size_t j = base + static_cast<std::size_t>(__builtin_ctzll(differ));
      const bool reported = graph.Has(i, j);
      const auto& [x, y] = std::minmax(candidates[i].name, candidates[j].name);
      RaisePlacementFailure(kInterferenceGraphDisagrees, x, y, reported, !reported);
    }
  }
  for (std::size_t i = 0; !distinct && i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const bool reported = graph.Has(i, j);
      const bool overlap = starts[i] < ends[j] && starts[j] < ends[i] && starts[i] < ends[i] && starts[j] < ends[j] &&
                           (distinct || candidates[i].name != candidates[j].name);
      if (reported != overlap) {
        const auto& [x, y] = std::minmax(candidates[i].name, candidates[j].name);
        RaisePlacementFailure(kInterferenceGraphDisagrees, x, y, reported, overlap);
      }
    }
  }
}

struct colouringRegister {
  RegisterName name;
  bool callerSaved = false;
  bool staging = false;
};

// The scratch-pool caller-saved registers go to short values first, under the pressure test.
void homeCallerSavedRemainder(const std::vector<registerCandidate>& candidates, registerClass k,
                              const colouringInput& input, std::map<std::string, RegisterSlot>& homes,
                              std::int64_t first, std::int64_t last) {
  const layoutABI& layout = *input.layout;
  callerSavedHomeContext context;
  std::set<RegisterName> scratch;
  for (auto& r : layout.CallerSavedScratchPool()) scratch.insert(r);
  for (auto& r : CallerSavedHomeEligible(layout, k)) {
    if (scratch.contains(r)) context.eligible.push_back(r);
  }
  if (context.eligible.empty()) return;
  for (auto& r : ArgumentStagingRegisters(layout, k)) context.stagingRegisters.insert(r);
  context.scratchRegisters = scratch;
  context.scratchPoolSize = static_cast<std::int64_t>(scratch.size());
  context.pressure = std::make_unique<pressureTree>(first, last, input.scratchDemand);
  std::vector<std::int64_t> inUse(context.eligible.size(), -1);
  std::vector<std::pair<std::size_t, std::size_t>> active;  // candidate, register
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto& candidate = candidates[c];
    if (candidate.klass != k || candidate.crossesCall || homes.contains(candidate.name)) continue;
    std::erase_if(active, [&](const auto& a) {
      if (candidates[a.first].end > candidate.start) return false;
      inUse[a.second] = -1;
      return true;
    });
    const bool avoidStaging = candidate.crossesArgumentStaging || candidate.liveInFromEntry;
    for (std::size_t r = 0; r < context.eligible.size(); ++r) {
      if (inUse[r] >= 0) continue;
      if (avoidStaging && context.stagingRegisters.contains(context.eligible[r])) continue;
      if (!context.fits(candidate)) continue;
      context.record(candidate);
      homes[candidate.name] = RegisterSlot{context.eligible[r]};
      inUse[r] = static_cast<std::int64_t>(c);
      active.push_back({c, r});
      break;
    }
  }
}

std::vector<colouringRegister> colouringPool(const layoutABI& layout, registerClass k) {
  std::set<RegisterName> scratch, staging;
  for (auto& r : layout.CallerSavedScratchPool()) scratch.insert(r);
  for (auto& r : ArgumentStagingRegisters(layout, k)) staging.insert(r);
  std::vector<colouringRegister> pool;
  for (auto& r : CallerSavedHomeEligible(layout, k)) {
    if (!scratch.contains(r)) pool.push_back({r, true, staging.contains(r)});
  }
  for (auto& r : CalleeSavedHomePool(layout, k)) pool.push_back({r, false, false});
  return pool;
}

int Colours(std::uint64_t mask) { return __builtin_popcountll(mask); }

// The first candidate of each name, for the copy pairs.
// Candidate number + 1 by name.
using candidateIndexMap = NameIndex<std::size_t>;

void colourRegisterClass(const bitGraph& graph, const std::vector<registerCandidate>& candidates,
                         registerClass k, const colouringInput& input, const candidateIndexMap& candidateIndex,
                         std::map<std::string, RegisterSlot>& homes,
                         std::map<std::string, std::string>& representatives) {
  const auto pool = colouringPool(*input.layout, k);
  if (pool.empty() || pool.size() > 64) return;
  // Nodes: the uncoloured candidates of the class with a non-empty mask, in byte order of names.
  // Everything below is kept by candidate number; the nodes' order is the order of `nodes`.
  const std::size_t count = candidates.size();
  std::vector<std::size_t> nodes;
  std::vector<std::uint64_t> mask(count, 0);
  for (std::size_t c = 0; c < count; ++c) {
    const auto& candidate = candidates[c];
    if (candidate.klass != k || homes.contains(candidate.name)) continue;
    const bool avoidStaging = candidate.crossesArgumentStaging || candidate.liveInFromEntry;
    std::uint64_t allowed = 0;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (!pool[i].callerSaved || (!candidate.crossesCall && (!pool[i].staging || !avoidStaging))) {
        allowed |= std::uint64_t{1} << i;
      }
    }
    if (!allowed) continue;
    nodes.push_back(c);
    mask[c] = allowed;
  }
  if (nodes.empty()) return;
  std::sort(nodes.begin(), nodes.end(),
            [&](std::size_t a, std::size_t b) { return candidates[a].name < candidates[b].name; });
  // Adjacency among the nodes: each node's row of the graph, kept to the nodes; edges are
  // removed only by coalescing.
  bitGraph isNode(1, count);
  for (std::size_t c : nodes) isNode.Set(0, c);
  bitGraph adjacency(count);
  for (std::size_t c : nodes) adjacency.AssignRowAnd(c, graph, c, isNode.Row(0));

  // Conservative coalescing of the safe copies of the class.
  std::vector<std::size_t> representative(count);
  for (std::size_t c = 0; c < count; ++c) representative[c] = c;
  bool anyMerged = false;
  if (input.coalescing) {
    std::vector<bool> merged(count, false);
    std::vector<std::size_t> degree(count, 0);
    std::vector<int> colourCount(count, 0);
    for (std::size_t c : nodes) {
      degree[c] = adjacency.Degree(c);
      colourCount[c] = Colours(mask[c]);
    }
    for (const copyPair& pair : input.coalescing->pairs) {
      auto dc = candidateIndex.find(pair.destination);
      auto sc = candidateIndex.find(pair.source);
      if (dc == candidateIndex.end() || sc == candidateIndex.end()) continue;
      const std::size_t d = dc->second - 1;
      const std::size_t s = sc->second - 1;
      if (candidates[d].klass != k || candidates[s].klass != k) continue;
      if (!input.liveRanges ||
          !coalesceSafe(pair, (*input.liveRanges)[d], (*input.liveRanges)[s], *input.coalescing)) {
        continue;
      }
      if (pair.destination == pair.source) continue;
      if (!isNode.Has(0, d) || !isNode.Has(0, s)) continue;
      if (merged[d] || merged[s]) continue;
      const int k2 = Colours(mask[d] & mask[s]);
      if (k2 == 0) continue;
      // Significant neighbours of either, each counted once.
      int significant = 0;
      adjacency.ForEachOfEither(d, s, [&](std::size_t m) {
        if (m != d && m != s && static_cast<int>(degree[m]) >= colourCount[m]) ++significant;
      });
      if (significant >= k2) continue;
      if (adjacency.Has(d, s)) {
        adjacency.Clear(d, s);
        adjacency.Clear(s, d);
        --degree[d];
        --degree[s];
      }
      representative[d] = s;
      anyMerged = true;
      merged[d] = merged[s] = true;
      mask[s] &= mask[d];
      colourCount[s] = Colours(mask[s]);
      if (input.statistics) ++input.statistics->CopiesCoalesced;
    }
  }
  auto find = [&](std::size_t c) {
    while (representative[c] != c) c = representative[c];
    return c;
  };
  std::vector<std::size_t> root(count);
  std::vector<std::int64_t> weight(count, 0);
  std::vector<char> isRep(count, 0);
  for (std::size_t c : nodes) {
    root[c] = find(c);
    if (root[c] != c) representatives[candidates[c].name] = candidates[root[c]].name;
    isRep[root[c]] = 1;
    weight[root[c]] += candidates[c].weight;
  }
  // The representatives in node order (which is name order).
  std::vector<std::size_t> reps;
  for (std::size_t c : nodes) {
    if (isRep[c]) reps.push_back(c);
  }

  // The quotient graph over representatives; adjacency is symmetric, so the quotient is too.
  // Without a merge it is the adjacency itself, unless a node is listed as its own neighbour
  // (only a hand-made graph has one), which the quotient leaves out.
  for (std::size_t c : nodes) {
    if (anyMerged) break;
    anyMerged = adjacency.Has(c, c);
  }
  bitGraph merged(anyMerged ? count : 0);
  if (anyMerged) {
    for (std::size_t c : nodes) {
      const std::size_t r = root[c];
      adjacency.ForEach(c, [&](std::size_t m) {
        const std::size_t q = root[m];
        if (q != r) merged.Set(r, q);
      });
    }
  }
  const bitGraph& quotient = anyMerged ? merged : adjacency;

  // Simplify.
  std::vector<std::size_t> degree(count, 0);
  // The masks no longer change; their colour counts are taken once.
  std::vector<int> colours(count, 0);
  bool narrow = true;  // every weight × degree product fits 64 bits
  for (std::size_t r : reps) {
    degree[r] = quotient.Degree(r);
    colours[r] = Colours(mask[r]);
    narrow = narrow && weight[r] >= 0 && weight[r] < (std::int64_t{1} << 40);
  }
  narrow = narrow && count < (std::size_t{1} << 20);
  std::vector<char> onStack(count, 0);
  std::vector<std::size_t> stack;
  stack.reserve(reps.size());
  // The representatives not yet on the stack, still in node order, so each scan only reads those.
  std::vector<std::size_t> remaining = reps;
  while (!remaining.empty()) {
    std::size_t at = remaining.size();
    for (std::size_t x = 0; x < remaining.size(); ++x) {
      const std::size_t r = remaining[x];
      if (static_cast<int>(degree[r]) < colours[r]) {
        at = x;
        break;
      }
    }
    if (at == remaining.size()) {
      // The cheapest weight / degree, compared without division; the first of equal ones.
      at = 0;
      for (std::size_t x = 1; x < remaining.size(); ++x) {
        const std::size_t r = remaining[x];
        const std::size_t pick = remaining[at];
        bool cheaper;
        if (narrow) {
          cheaper = weight[r] * static_cast<std::int64_t>(degree[pick]) <
                    weight[pick] * static_cast<std::int64_t>(degree[r]);
        } else {
          cheaper = static_cast<__int128>(weight[r]) * static_cast<__int128>(degree[pick]) <
                    static_cast<__int128>(weight[pick]) * static_cast<__int128>(degree[r]);
        }
        if (cheaper) at = x;
      }
    }
    const std::size_t pick = remaining[at];
    onStack[pick] = 1;
    stack.push_back(pick);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(at));
    quotient.ForEach(pick, [&](std::size_t q) {
      if (!onStack[q] && degree[q] > 0) --degree[q];
    });
  }

  // Select: each colour's holders in a row, so a node's used colours are found a row at a time.
  std::vector<int> colour(count, -1);
  bitGraph holders(pool.size(), count);
  std::uint64_t given = 0;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    std::uint64_t used = 0;
    for (std::uint64_t g = given; g != 0; g &= g - 1) {
      const auto c = static_cast<std::size_t>(__builtin_ctzll(g));
      if (quotient.Meets(*it, holders, c)) used |= std::uint64_t{1} << c;
    }
    const std::uint64_t free = mask[*it] & ~used;
    if (free) {
      const int c = __builtin_ctzll(free);
      colour[*it] = c;
      holders.Set(static_cast<std::size_t>(c), *it);
      given |= std::uint64_t{1} << c;
    }
  }
  for (std::size_t c : nodes) {
    const int home = colour[root[c]];
    if (home >= 0) homes[candidates[c].name] = RegisterSlot{pool[static_cast<std::size_t>(home)].name};
  }
}

// Homes the sorted candidates over a graph of bit rows.
std::map<std::string, std::string> colourCandidates(const bitGraph& graph, const std::vector<registerCandidate>& candidates,
                                                    const colouringInput& input,
                                                    std::map<std::string, RegisterSlot>& homes) {
  std::map<std::string, std::string> representatives;
  if (candidates.empty()) return representatives;
  candidateIndexMap candidateIndex;
  if (input.coalescing) {
    candidateIndex.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      std::size_t& slot = candidateIndex[candidates[c].name];
      if (slot == 0) slot = c + 1;
    }
  }
  if (input.coalescing && input.statistics) {
    for (const copyPair& pair : input.coalescing->pairs) {
      auto d = candidateIndex.find(pair.destination);
      auto s = candidateIndex.find(pair.source);
      if (d != candidateIndex.end() && s != candidateIndex.end() &&
          candidates[d->second - 1].klass == candidates[s->second - 1].klass) {
        ++input.statistics->CoalescingCandidates;
      }
    }
  }
  std::int64_t first = candidates.front().start;
  std::int64_t last = first + 1;
  for (const auto& c : candidates) {
    for (const auto& s : c.occupied) {
      first = std::min(first, s.Start);
      last = std::max(last, s.End);
    }
    first = std::min(first, c.start);
    last = std::max(last, c.end);
  }
  for (registerClass k : {registerClass::GeneralPurpose, registerClass::FloatingPoint}) {
    homeCallerSavedRemainder(candidates, k, input, homes, first, last);
    colourRegisterClass(graph, candidates, k, input, candidateIndex, homes, representatives);
  }
  return representatives;
}

}  // namespace

std::map<std::string, std::string> colourInterferenceGraph(const interferenceGraph& graph,
                                                           const std::vector<registerCandidate>& candidates,
                                                           const colouringInput& input,
                                                           std::map<std::string, RegisterSlot>& homes) {
  // Each list's entries, as they stand, in its node's row.
  bitGraph rows(candidates.size());
  for (std::size_t i = 0; i < graph.size() && i < candidates.size(); ++i) {
    for (std::size_t j : graph[i]) {
      if (j < candidates.size()) rows.Set(i, j);
    }
  }
  return colourCandidates(rows, candidates, input, homes);
}

registerHomes allocateRegisterHomes(const std::vector<const qi::Address*>& temporaries,
                                    const std::vector<const qi::Address*>& variables,
                                    const std::vector<registerPassedParameter>& registerPassedParameters,
                                    const allocationContext& context) {
  registerHomes answer;
  const UnitFacts* facts = context.facts;
  if (!context.registerHomingEnabled || !facts || !facts->HasLiveness() || !context.layout) return answer;
  static const NameSet noNames;
  static const std::vector<std::int64_t> noPoints;
  const NameSet& pinned = context.memoryPinnedNames ? *context.memoryPinnedNames : noNames;
  const auto& calls = context.callProgramPoints ? *context.callProgramPoints : noPoints;
  const auto& arguments = context.argumentProgramPoints ? *context.argumentProgramPoints : noPoints;
  const std::string function = context.placement ? context.placement->functionID.String() : std::string();
  const auto liveOut = facts->LiveOutLastPoints(function);
  const std::int64_t entry = context.entryProgramPoint;

  std::vector<registerCandidate> candidates;
  // Every candidate's segments side by side, in candidate order (where each starts and how many):
  // read out of the liveness result for this function alone, so the result keeps no range.
  std::vector<LiveSegment> segmentStore;
  std::vector<std::pair<std::size_t, std::size_t>> rangeAt;
  // Viewing the operands' and parameters' own names, and the anchor names kept here.
  const std::size_t expected = temporaries.size() + variables.size() + registerPassedParameters.size();
  // Candidate number + 1 by name; 0 for a name met and refused. The candidates' names are distinct.
  NameIndex<std::size_t> names;
  names.reserve(expected);
  const auto same = [](std::string_view name) { return name; };
  std::deque<std::string> anchorNames;
  candidates.reserve(expected);
  rangeAt.reserve(expected);
  segmentStore.reserve(2 * expected);
  auto weightOf = [&](const std::string& name, const qi::Address* operand) -> std::int64_t {
    return context.spillWeights ? context.spillWeights->Of(name, operand) : 0;
  };
  auto eligible = [&](const TypeDescriptor* type, std::string_view name) {
    // The set is asked last: the type tests are cheaper and refuse many names first.
    if (registerClassOf(type) == registerClass::None || type->IsBuiltInString()) return false;
    return context.memoryPinnedIndex ? !context.memoryPinnedIndex->contains(name) : !pinned.contains(name);
  };
  std::size_t callHint = 0;
  std::size_t argumentHint = 0;
  // A candidate's live-out points, in one list for them all.
  std::vector<LiveSegment> lastPoints;
  // An operand's range is found by the operand (a temporary by its number), a parameter's by name.
  auto add = [&](const std::string& name, const qi::Address* operand, const TypeDescriptor* type, bool liveIn) {
    if (!eligible(type, name)) return;
    bool fresh = false;
    std::size_t& number = names.FindOrAdd(name, same, fresh).second;
    if (!fresh) return;
    const std::size_t at = segmentStore.size();
    facts->AppendLiveRange(name, operand, segmentStore);
    if (segmentStore.size() == at) return;
    occupyDefinitionPoints(segmentStore, at);
    // Valid until the next candidate's segments are appended.
    const std::span<const LiveSegment> segments(segmentStore.data() + at, segmentStore.size() - at);
    // Made in its place: nothing refuses the name from here on, and a candidate is large to move.
    registerCandidate& c = candidates.emplace_back();
    number = candidates.size();
    c.name = name;
    c.dataType = type;
    c.klass = registerClassOf(type);
    c.start = liveIn ? entry : segments.front().Start;
    c.end = segments.back().End;
    c.liveInFromEntry = liveIn;
    lastPoints.clear();
    if (!liveOut.Empty()) {
      for (const LiveOutPoints::entry& e : liveOut.Of(facts->LiveNameId(name, operand))) {
        lastPoints.push_back({e.point, e.point + 1});
        c.start = std::min(c.start, e.point);
        c.end = std::max(c.end, e.point + 1);
      }
    }
    c.occupied = liveIn ? std::vector<LiveSegment>{{c.start, c.end}} : unionSegments(segments, lastPoints);
    c.crossesCall = intervalCrossesAny(c.start, c.end, calls, callHint);
    c.crossesArgumentStaging = intervalCrossesAny(c.start, c.end, arguments, argumentHint);
    c.weight = weightOf(name, operand);
    // The copies are judged on the points the name holds its home at, not on its liveness
    // segments alone: a name live out of a block is live at the block's last point too, and a
    // write of the other name there must keep the two apart.
    segmentStore.resize(at);
    segmentStore.insert(segmentStore.end(), c.occupied.begin(), c.occupied.end());
    rangeAt.emplace_back(at, c.occupied.size());
  };
  for (const qi::Address* t : temporaries) add(t->Name, t, t->DataType, false);
  for (const qi::Address* v : variables) add(v->Name, v, v->DataType, false);
  for (const auto& p : registerPassedParameters) add(p.id.String(), nullptr, p.dataType, true);
  if (context.anchorDemands) {
    for (const AnchorDemand& demand : *context.anchorDemands) {
      if (entry >= demand.End) continue;
      registerCandidate c;
      c.name = std::string(kAnchorPrefix) + demand.VariableName;
      c.klass = registerClass::GeneralPurpose;
      c.start = entry;
      c.end = demand.End;
      c.liveInFromEntry = true;
      c.crossesCall = intervalCrossesAny(c.start, c.end, calls, callHint);
      c.crossesArgumentStaging = intervalCrossesAny(c.start, c.end, arguments, argumentHint);
      c.weight = demand.Weight;
      c.occupied = {{c.start, c.end}};
      if (names.find(c.name) != names.end()) continue;
      bool fresh = false;
      names.FindOrAdd(anchorNames.emplace_back(c.name), same, fresh).second = candidates.size() + 1;
      candidates.push_back(std::move(c));
      rangeAt.emplace_back(segmentStore.size(), 1);
      segmentStore.push_back({entry, demand.End});
    }
  }
  if (candidates.empty()) return answer;
  // Each candidate's segments, by candidate number.
  std::vector<std::span<const LiveSegment>> liveRanges;
  liveRanges.reserve(rangeAt.size());
  for (const auto& [at, count] : rangeAt) liveRanges.emplace_back(segmentStore.data() + at, count);

  if (context.allocatorMode == 2 && candidates.size() <= kMaximumColouredCandidates) {
    // Sorted like the linear scan, so the remainder step sweeps in start order.
    const std::vector<std::size_t> order = startOrder(candidates);
    applyOrder(candidates, order);
    applyOrder(liveRanges, order);
    const bitGraph graph = interferenceRows(candidates);
    verifyInterferenceRows(graph, candidates);
    colouringInput input{context.layout, context.scratchDemandByProgramPoint, context.coalescing, &liveRanges,
                         context.statistics};
    std::map<std::string, RegisterSlot> coloured;
    const auto merged = colourCandidates(graph, candidates, input, coloured);
    // The candidates' names are distinct: each is looked up once, for both.
    const homedCandidates homed = homedByName(candidates, coloured, true);
    checkHomedRegisters(homed, &merged);
    if (!homed.empty()) answer.reservations = reserveHomedPoints(homed);
    for (const auto& [name, slot] : coloured) answer.homes.Set(name, slot);
    return answer;
  }

  const auto webs = coalesceLinearScanWebs(candidates, liveRanges, names, context.coalescing, context.statistics);
  linearScanInput input{context.layout, context.scratchDemandByProgramPoint, context.allocatorMode,
                        context.linearScanTables};
  // The candidates' names are distinct, so their homes are kept by number and put under their
  // names once, at the end.
  const candidateHomes byNumber = linearScanHomes(candidates, input, false);
  const homedCandidates homed = homedByNumber(candidates, byNumber);
  checkHomedRegisters(homed, nullptr);
  if (!homed.empty()) answer.reservations = reserveHomedPoints(homed);
  std::size_t bytes = 0;
  for (const auto& [c, reg] : homed) bytes += c->name.size();
  for (const auto& [destination, source] : webs) bytes += destination.size();
  answer.homes.Reserve(homed.size() + webs.size(), bytes);
  for (const auto& [c, reg] : homed) answer.homes.Set(c->name, RegisterSlot{*reg});
  // A web's destination shares its source's home.
  for (const auto& [destination, source] : webs) {
    if (const RegisterSlot* home = answer.homes.Find(source)) answer.homes.Set(destination, RegisterSlot{*home});
  }
  return answer;
}

// ---- Address-taken facts ------------------------------------------------------------------------

namespace {

// Whether the escaped names of the listed operands are found by their functions.
bool escapedByFunction(const UnitFacts* facts, const addressTakenInput* known) {
  return facts && known && known->addressedOperands && known->addressedListed && facts->KnowsFunctionAt();
}

}  // namespace

void collectEscapedNames(addressTakenInput& input, const UnitFacts* facts, const std::vector<qi::SymbolPtr>& functions) {
  input.escaped = localNameSet();
  input.escapedKnown = false;
  input.addressedFunctions.clear();
  if (!input.addressedOperands) {
    input.escapedKnown = true;
    return;
  }
  if (!escapedByFunction(facts, &input)) return;
  // The driver places every entry of the list, so these are the functions the facts would count.
  localNameSet placed(functions.size());
  for (const auto& function : functions) placed.insert(function->Name());
  input.escaped = localNameSet(input.addressed.size());
  // The uses come in the list's order, a function's one after another: its name is looked up once
  // for the run of them, not again for each.
  const std::string* lastFunction = nullptr;
  bool lastPlaced = false;
  input.addressedFunctions.reserve(input.addressed.size());
  for (const addressedOperand& use : input.addressed) {
    const std::string* function = facts->FunctionAt(use.position);
    input.addressedFunctions.push_back(function);
    if (!function || function->empty()) continue;
    if (function != lastFunction) {
      lastFunction = function;
      lastPlaced = placed.contains(*function);
    }
    if (!lastPlaced) continue;
    input.escaped.insert(use.operand->Name);
  }
  input.escapedKnown = true;
}

void computeAddressTakenFacts(Result& result, const UnitFacts* facts, const qi::SymbolTable& symbols,
                              const addressTakenInput* known) {
  const layoutABI& layout = *result.layout;
  const RegisterName base = layout.FramePointerRegister();
  // Asked once for every frame temporary of the unit: a flat set, hashed cheaply. When the listed
  // operands are judged in their functions, the driver has found it already, for the layout;
  // otherwise the walk over every function's instructions finds it.
  const bool given = known && known->escapedKnown && escapedByFunction(facts, known);
  localNameSet found;
  std::unordered_set<const FunctionPlacement*> poisoned;

  auto attributable = [&](const qi::Address& a) {
    auto ownerIn = [&](const Result::OwnerMap& owners) -> FunctionPlacement* {
      auto it = owners.find(a.Name);
      return it == owners.end() ? nullptr : it->second;
    };
    switch (a.Variant) {
      case qi::Variant::Temporary:
        if (const FunctionPlacement* owner = result.NumberedOwner(a.TemporaryNumber)) {
          TemporaryHome home;
          if (result.NumberedTemporaryHome(*owner, a, home)) {
            return home.Where == TemporaryHome::Kind::Stack;
          }
        }
        if (auto* owner = ownerIn(result.TemporaryOwners())) {
          const auto& locations = owner->TemporaryLocations();
          auto it = locations.find(a.Name);
          return it != locations.end() && it->second.Stack.has_value();
        }
        return false;
      case qi::Variant::Parameter:
        if (auto* owner = ownerIn(result.parameterOwners)) {
          auto it = owner->parameterCalleeLocation.find(a.Name);
          return it != owner->parameterCalleeLocation.end() && it->second.Stack.has_value();
        }
        return false;
      case qi::Variant::Variable:
        if (const VariableStorageLocation* location = result.FindVariableLocation(a.Name)) {
          return location->Stack || location->Absolute || location->Static;
        }
        return false;
      default:
        return false;
    }
  };

  if (given) {
    // The same operands the walk below meets, each judged in the function holding it.
    const std::string* lastFunction = nullptr;
    const FunctionPlacement* placement = nullptr;
    // Noted use by use when the escaped names were collected, which is what `given` stands for.
    const auto& functions = known->addressedFunctions;
    assert(functions.size() == known->addressed.size());
    for (std::size_t i = 0; i < known->addressed.size(); ++i) {
      const addressedOperand& use = known->addressed[i];
      const std::string* function = functions[i];
      if (!function || function->empty()) continue;
      if (function != lastFunction) {
        lastFunction = function;
        placement = result.FindFunction(*function);
      }
      if (!placement) continue;
      if (!attributable(*use.operand)) poisoned.insert(placement);
    }
  } else if (facts && (!known || known->addressedOperands)) {
    for (const auto& [name, placement] : result.functions) {
      for (const qi::Instruction* instruction : facts->FunctionInstructions(name.String())) {
        const auto& q = instruction->Quadruple;
        for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) {
          if (!namedStorage(a)) continue;
          if (a->Modifier != qi::MemoryModifier::Address && a->DepthDifference == 0) continue;
          found.insert(a->Name);
          if (!attributable(*a)) poisoned.insert(placement.get());
        }
      }
    }
  }

  const localNameSet& escaped = given ? known->escaped : found;
  const std::int64_t pointer = layout.PointerSize();
  // One scratch list for every function: each function's own list is then made once, at its
  // merged size, instead of growing step by step in a fresh list of its own.
  std::vector<addressTakenInterval> intervals;
  for (auto& [name, placement] : result.functions) {
    FunctionPlacement& F = *placement;
    F.addressTakenBase = base;
    F.addressPoisoned = poisoned.contains(&F);
    intervals.clear();
    const auto& record = F.activationRecord;
    if (record.staticLinkStart > 0) intervals.push_back({-record.staticLinkStart, pointer - record.staticLinkStart});
    if (record.hiddenReturnPointerStart > 0) {
      intervals.push_back({-record.hiddenReturnPointerStart, pointer - record.hiddenReturnPointerStart});
    }
    auto typed = [&](std::string_view entityName, std::int64_t offset, const TypeDescriptor* type,
                     const TypeDescriptor* transport, bool parameter) {
      if (!type) {
        F.addressPoisoned = true;
        return;
      }
      if (!frameIntervalPossible(type, entityName, escaped)) return;
      std::int64_t size = type->Size();
      if (parameter && transport &&
          (!transport->IsPointer() || !ostel::typesystem::IsAggregateType(type))) {
        size = transport->Size();
      }
      if (size <= 0) {
        F.addressPoisoned = true;
        return;
      }
      intervals.push_back({offset, offset + size});
    };
    auto entity = [&](const std::string& entityName, const StackSlot& slot, const TypeDescriptor* transport,
                      bool parameter) {
      const auto symbol = symbols.Lookup(entityName);
      typed(entityName, slot.Offset, symbol ? symbol->DataType() : nullptr, transport, parameter);
    };
    // The layout's list holds the frame variables too, unless it could not list them.
    const std::vector<frameTemporary>* frame = nullptr;
    if (known) {
      auto it = known->frameTemporaries.find(&F);
      if (it != known->frameTemporaries.end()) frame = &it->second;
    }
    if (!frame || known->variablesUnlisted.contains(&F)) {
      for (const auto& [variable, location] : F.variableLocation) {
        if (location.Stack) entity(variable.String(), *location.Stack, nullptr, false);
      }
    }
    for (const auto& [parameter, location] : F.parameterCalleeLocation) {
      if (!location.Stack) continue;
      auto transport = F.parameterTransportType.find(parameter);
      entity(parameter.String(), *location.Stack,
             transport == F.parameterTransportType.end() ? nullptr : transport->second, true);
    }
    // The intervals are sorted and merged below, so the temporaries may come in layout order.
    if (frame) {
      for (const frameTemporary& t : *frame) typed(t.name, t.offset, t.dataType, nullptr, false);
    } else if (const auto& locations = F.TemporaryLocations(); !locations.empty()) {
      // Placed temporaries have no symbols: their operands in the function's list give the types.
      // A function placing none (its block may still list thousands) needs no index of them.
      std::unordered_map<std::string_view, const qi::Address*> listed;
      if (const auto* addresses = dynamic_cast<const qi::AddressTable*>(&symbols)) {
        for (const qi::Address* a : addresses->TemporaryAddresses(F.blockIdentifier)) listed.emplace(a->Name, a);
      }
      for (const auto& [temporary, location] : locations) {
        if (!location.Stack) continue;
        if (auto it = listed.find(temporary.String()); it != listed.end()) {
          typed(temporary.String(), location.Stack->Offset, temporaryDataType(&symbols, *it->second), nullptr, false);
        } else {
          entity(temporary.String(), *location.Stack, nullptr, false);
        }
      }
    }
    std::sort(intervals.begin(), intervals.end(),
              [](const addressTakenInterval& a, const addressTakenInterval& b) { return a.start < b.start; });
    // Merged in place: the first `merged` entries are the disjoint intervals so far.
    std::size_t merged = 0;
    for (const auto& interval : intervals) {
      if (merged > 0 && interval.start <= intervals[merged - 1].end) {
        intervals[merged - 1].end = std::max(intervals[merged - 1].end, interval.end);
      } else {
        intervals[merged++] = interval;
      }
    }
    F.addressTakenIntervals.assign(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(merged));
  }
}

}  // namespace holvet::placement
