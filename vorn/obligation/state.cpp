/*
 * Keeps site sets and carrier maps as shared values, so equal contents end up as one number or one
 * node. A set operation builds its result in scratch_, interns it and remembers the answer by its
 * operands. A map change fills nodes from Make, children before parents, and passes them to
 * Intern, which may hand back an existing node instead. References are counted by hand: the trie
 * helpers return a node held for the caller, Carriers keeps it as its root, and Release recycles a
 * node when its count reaches 0.
 */
#include "vorn/obligation/state.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vorn::obligation {

// ---- Site sets ----------------------------------------------------------------------------------

namespace {

std::uint64_t HashWords(const std::uint64_t* words, std::size_t width) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i < width; ++i) {
    h ^= words[i] + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h ^ (h >> 31);
}

enum class setOperation : std::uint64_t { With = 0, Without = 1, Union = 2, Intersection = 3 };

// The operation takes the top two bits, a bits 31 to 61 and b bits 0 to 30, so keys are distinct
// as long as both operands stay below 2^31. The union of sets 1 and 2 gives 2^63 + 2^31 + 2.
std::uint64_t MemoKey(setOperation operation, SetId a, SetId b) {
  return static_cast<std::uint64_t>(operation) << 62 | static_cast<std::uint64_t>(a) << 31 | b;
}

}  // namespace

// Rounds up to whole 64-bit words: 130 sites give (130 + 63) / 64 = 3, and 0 sites still get one
// word.
SiteSets::SiteSets(std::size_t siteCount) : width_(std::max<std::size_t>(1, (siteCount + 63) / 64)) {
  scratch_.assign(width_, 0);
  table_.assign(64, kNoSet);
  // The empty set is number 0.
  (void)intern();
}

// Probes for a set equal to scratch_ and appends it when there is none. A number is the position
// in counts_, firsts_ and hashes_ and, times width_, in words_, so all four must grow together.
// Appending can move words_, so pointers from words() must not be used after this call.
SetId SiteSets::intern() {
  const std::uint64_t hash = HashWords(scratch_.data(), width_);
  std::size_t mask = table_.size() - 1;
  std::size_t slot = hash & mask;
  while (table_[slot] != kNoSet) {
    const SetId candidate = table_[slot];
    if (hashes_[candidate] == hash && std::equal(scratch_.begin(), scratch_.end(), words(candidate))) return candidate;
    slot = (slot + 1) & mask;
  }
  const auto id = static_cast<SetId>(counts_.size());
  words_.insert(words_.end(), scratch_.begin(), scratch_.end());
  hashes_.push_back(hash);
  std::int32_t count = 0;
  std::int32_t first = -1;
  for (std::size_t i = 0; i < width_; ++i) {
    // The first nonzero word holds the smallest element: lowest bit 6 in word 1 gives 1 * 64 + 6 =
    // 70. The empty set keeps -1.
    if (scratch_[i] != 0 && first < 0) first = static_cast<std::int32_t>(i * 64 + __builtin_ctzll(scratch_[i]));
    count += __builtin_popcountll(scratch_[i]);
  }
  counts_.push_back(count);
  firsts_.push_back(first);
  table_[slot] = id;
  // With 64 slots the 33rd set triggers this, as 33 * 2 > 64, so a free slot is always left to end
  // a probe.
  if (counts_.size() * 2 > table_.size()) {
    // Grown at half load, so probes stay short.
    std::vector<SetId> grown(table_.size() * 2, kNoSet);
    mask = grown.size() - 1;
    for (SetId existing : table_) {
      if (existing == kNoSet) continue;
      std::size_t at = hashes_[existing] & mask;
      while (grown[at] != kNoSet) at = (at + 1) & mask;
      grown[at] = existing;
    }
    table_ = std::move(grown);
  }
  return id;
}

// Sets are never dropped or renumbered, so a remembered answer stays valid.
SetId SiteSets::memoized(std::uint64_t key, SetId (SiteSets::*make)(SetId, SetId), SetId a, SetId b) {
  auto found = memo_.find(key);
  if (found != memo_.end()) return found->second;
  const SetId made = (this->*make)(a, b);
  memo_.emplace(key, made);
  return made;
}

SetId SiteSets::makeWith(SetId set, SetId site) {
  std::copy_n(words(set), width_, scratch_.begin());
  // Site 70 is bit 70 & 63 = 6 of word 70 >> 6 = 1.
  scratch_[site >> 6] |= std::uint64_t{1} << (site & 63);
  return intern();
}

SetId SiteSets::makeWithout(SetId set, SetId site) {
  std::copy_n(words(set), width_, scratch_.begin());
  scratch_[site >> 6] &= ~(std::uint64_t{1} << (site & 63));
  return intern();
}

SetId SiteSets::makeUnion(SetId a, SetId b) {
  const std::uint64_t* x = words(a);
  const std::uint64_t* y = words(b);
  for (std::size_t i = 0; i < width_; ++i) scratch_[i] = x[i] | y[i];
  return intern();
}

SetId SiteSets::makeIntersection(SetId a, SetId b) {
  const std::uint64_t* x = words(a);
  const std::uint64_t* y = words(b);
  for (std::size_t i = 0; i < width_; ++i) scratch_[i] = x[i] & y[i];
  return intern();
}

SetId SiteSets::With(SetId set, std::int32_t site) {
  if (Contains(set, site)) return set;
  return memoized(MemoKey(setOperation::With, set, static_cast<SetId>(site)), &SiteSets::makeWith, set,
                  static_cast<SetId>(site));
}

SetId SiteSets::Without(SetId set, std::int32_t site) {
  if (!Contains(set, site)) return set;
  return memoized(MemoKey(setOperation::Without, set, static_cast<SetId>(site)), &SiteSets::makeWithout, set,
                  static_cast<SetId>(site));
}

SetId SiteSets::Unite(SetId a, SetId b) {
  if (a == b || b == kEmpty) return a;
  if (a == kEmpty) return b;
  // Operand order does not matter to a union, so sorting lets (7, 4) and (4, 7) share one memo
  // entry.
  if (a > b) std::swap(a, b);
  return memoized(MemoKey(setOperation::Union, a, b), &SiteSets::makeUnion, a, b);
}

SetId SiteSets::Intersect(SetId a, SetId b) {
  if (a == b) return a;
  if (a == kEmpty || b == kEmpty) return kEmpty;
  if (a > b) std::swap(a, b);
  return memoized(MemoKey(setOperation::Intersection, a, b), &SiteSets::makeIntersection, a, b);
}

// ---- Carriers -----------------------------------------------------------------------------------

namespace carriers_detail {

namespace {

// Most functions need a handful of nodes; the chunks double from there.
constexpr std::size_t kFirstChunkNodes = 8;
constexpr std::size_t kLargestChunkNodes = 1024;

std::uint64_t Mix(std::uint64_t h, std::uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2)); }

// Packs a carrier without loss: set 5 gives 11 when pure and 10 when not.
std::uint64_t ValueBits(const Carrier& c) { return static_cast<std::uint64_t>(c.Sites) << 1 | (c.Pure ? 1 : 0); }

// Children are hashed by address, which stands for their content because they were interned before
// their parent. Slots outside the mask are skipped, since EraseIn clears a mask bit but leaves the
// old carrier in its slot.
std::uint64_t HashOf(const Node* node) {
  std::uint64_t h = Mix(node->level, node->mask);
  for (unsigned slot = 0; slot < kFanout; ++slot) {
    if (!(node->mask >> slot & 1)) continue;
    h = Mix(h, node->level == 0 ? ValueBits(node->values[slot])
                                : static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node->kids[slot])));
  }
  return h ^ (h >> 29);
}

bool SameContent(const Node* a, const Node* b) {
  if (a->level != b->level || a->mask != b->mask) return false;
  for (unsigned slot = 0; slot < kFanout; ++slot) {
    if (!(a->mask >> slot & 1)) continue;
    if (a->level == 0 ? !(a->values[slot] == b->values[slot]) : a->kids[slot] != b->kids[slot]) return false;
  }
  return true;
}

// Looks one level down, relying on the flag the children got when they were interned.
bool ComputeAllImpure(const Node* node) {
  for (unsigned slot = 0; slot < kFanout; ++slot) {
    if (!(node->mask >> slot & 1)) continue;
    if (node->level == 0 ? node->values[slot].Pure : !node->kids[slot]->allImpure) return false;
  }
  return true;
}

}  // namespace

// Adds levels until the slots cover the names: for 600 names the capacity goes 16, 256, 4096, so
// the depth is 3.
Pool::Pool(std::size_t names) {
  depth_ = 1;
  for (std::size_t capacity = kFanout; capacity < names; capacity <<= kBits) ++depth_;
}

Pool::~Pool() = default;

// Takes a released node first, else the next one of the last chunk. A chunk gets its full size at
// once and is not resized, so node addresses stay put even when chunks_ itself grows.
Node* Pool::Make(unsigned level) {
  Node* node;
  if (!free_.empty()) {
    node = free_.back();
    free_.pop_back();
  } else {
    if (chunks_.empty() || used_ == chunks_.back().size()) {
      chunks_.emplace_back(chunks_.empty() ? kFirstChunkNodes : std::min(chunks_.back().size() * 2, kLargestChunkNodes));
      used_ = 0;
    }
    node = &chunks_.back()[used_++];
  }
  node->refs = 1;
  node->mask = 0;
  node->level = static_cast<std::uint8_t>(level);
  node->allImpure = false;
  // Release takes interned nodes out of the table, and remove would probe in vain for one that is
  // not there, so a reused node must start with the flag off.
  node->interned = false;
  std::memset(static_cast<void*>(node->kids), 0, sizeof(node->kids));
  return node;
}

// The content must be final and the children interned, because the flag and the hash are computed
// here once. The table does not count as a holder: a match gains a reference for the caller, while
// a new node keeps the one from Make.
Node* Pool::Intern(Node* filled) {
  filled->allImpure = ComputeAllImpure(filled);
  filled->hash = HashOf(filled);
  // Growing comes before the probe because it changes the mask and the slots. The first call makes
  // 64 slots.
  if ((interned_ + 1) * 2 > table_.size()) grow();
  const std::size_t mask = table_.size() - 1;
  std::size_t at = filled->hash & mask;
  for (; table_[at] != nullptr; at = (at + 1) & mask) {
    Node* existing = table_[at];
    if (existing->hash == filled->hash && SameContent(existing, filled)) {
      ++existing->refs;
      Release(filled);
      return existing;
    }
  }
  table_[at] = filled;
  filled->interned = true;
  ++interned_;
  return filled;
}

void Pool::grow() {
  std::vector<Node*> old = std::move(table_);
  table_.assign(old.empty() ? 64 : old.size() * 2, nullptr);
  const std::size_t mask = table_.size() - 1;
  for (Node* node : old) {
    if (node == nullptr) continue;
    std::size_t at = node->hash & mask;
    while (table_[at] != nullptr) at = (at + 1) & mask;
    table_[at] = node;
  }
}

void Pool::remove(Node* node) {
  // Linear probing: the entries after the hole move back into it where their probe allows.
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = node->hash & mask;
  while (table_[hole] != node) hole = (hole + 1) & mask;
  table_[hole] = nullptr;
  for (std::size_t next = (hole + 1) & mask; table_[next] != nullptr; next = (next + 1) & mask) {
    const std::size_t home = table_[next]->hash & mask;
    // The entry may move when its home does not lie cyclically in (hole, next].
    const bool between = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    // With the hole at 5 and an entry at 6, a home of 5 lets it move and a home of 6 keeps it.
    // Across the end, with the hole at 62, an entry at 1 whose home is 63 stays, because its probe
    // starts after the hole.
    if (!between) {
      table_[hole] = table_[next];
      table_[next] = nullptr;
      hole = next;
    }
  }
  --interned_;
}

void Pool::Release(Node* node) {
  if (node == nullptr || --node->refs != 0) return;
  if (node->interned) remove(node);
  if (node->level > 0) {
    for (unsigned slot = 0; slot < kFanout; ++slot) {
      if (node->mask >> slot & 1) Release(node->kids[slot]);
    }
  }
  free_.push_back(node);
}

namespace {

// Takes the four bits of the name that belong to the level: 300 gives slot 12 at level 0, 2 at
// level 1 and 1 at level 2. Higher bits are dropped, so a name beyond the capacity would share
// another name's slots.
unsigned SlotOf(std::int32_t name, unsigned level) {
  return static_cast<unsigned>(name) >> (kBits * level) & (kFanout - 1);
}

// A copy of the node to fill, holding its children once more.
Node* CopyOf(Pool& pool, const Node* node) {
  Node* copy = pool.Make(node->level);
  copy->mask = node->mask;
  std::memcpy(static_cast<void*>(copy->kids), static_cast<const void*>(node->kids), sizeof(node->kids));
  if (node->level > 0) {
    for (unsigned slot = 0; slot < kFanout; ++slot) {
      if (node->mask >> slot & 1) pool.Retain(copy->kids[slot]);
    }
  }
  return copy;
}

// The node (or none) with the name set; a new reference.
Node* SetIn(Pool& pool, const Node* node, unsigned level, std::int32_t name, Carrier carrier) {
  const unsigned slot = SlotOf(name, level);
  Node* made = node != nullptr ? CopyOf(pool, node) : pool.Make(level);
  if (level == 0) {
    made->values[slot] = carrier;
  } else {
    Node* child = (made->mask >> slot & 1) ? made->kids[slot] : nullptr;
    made->kids[slot] = SetIn(pool, child, level - 1, name, carrier);
    // CopyOf gave the copy a reference to the old child, which the new one has replaced in the
    // slot, so it is given back. A missing child is null, which Release ignores.
    pool.Release(child);
  }
  made->mask = static_cast<std::uint16_t>(made->mask | 1u << slot);
  return pool.Intern(made);
}

// The node, which holds the name, without it; a new reference, none when nothing is left.
Node* EraseIn(Pool& pool, const Node* node, unsigned level, std::int32_t name) {
  const unsigned slot = SlotOf(name, level);
  Node* made = CopyOf(pool, node);
  if (level == 0) {
    made->mask = static_cast<std::uint16_t>(made->mask & ~(1u << slot));
  } else {
    Node* child = made->kids[slot];
    made->kids[slot] = EraseIn(pool, child, level - 1, name);
    pool.Release(child);
    if (made->kids[slot] == nullptr) made->mask = static_cast<std::uint16_t>(made->mask & ~(1u << slot));
  }
  // Empty nodes are not interned, so a map that lost its last entry has a null root, which Empty
  // and the comparison rely on.
  if (made->mask == 0) {
    pool.Release(made);
    return nullptr;
  }
  return pool.Intern(made);
}

// The node with every carrier impure; a new reference.
Node* Impure(Pool& pool, Node* node) {
  if (node->allImpure) {
    ++node->refs;
    return node;
  }
  Node* made = pool.Make(node->level);
  made->mask = node->mask;
  for (unsigned slot = 0; slot < kFanout; ++slot) {
    if (!(node->mask >> slot & 1)) continue;
    if (node->level == 0) {
      made->values[slot] = Carrier{node->values[slot].Sites, false};
    } else {
      made->kids[slot] = Impure(pool, node->kids[slot]);
    }
  }
  return pool.Intern(made);
}

// The join of two nodes of one level, either of which may be none; a new reference.
Node* Join(Pool& pool, SiteSets& sets, Node* a, Node* b) {
  // Joining a node with itself changes neither sites nor purity. JoinWith and the mask test below
  // rule out two nulls, so a is a real node here.
  if (a == b) {
    ++a->refs;
    return a;
  }
  if (a == nullptr) return Impure(pool, b);
  if (b == nullptr) return Impure(pool, a);
  Node* made = pool.Make(a->level);
  made->mask = static_cast<std::uint16_t>(a->mask | b->mask);
  for (unsigned slot = 0; slot < kFanout; ++slot) {
    const bool inA = a->mask >> slot & 1;
    const bool inB = b->mask >> slot & 1;
    if (!inA && !inB) continue;
    if (a->level == 0) {
      if (inA && inB) {
        const Carrier& x = a->values[slot];
        const Carrier& y = b->values[slot];
        made->values[slot] = Carrier{sets.Unite(x.Sites, y.Sites), x.Pure && y.Pure};
      } else {
        made->values[slot] = Carrier{(inA ? a : b)->values[slot].Sites, false};
      }
    } else {
      made->kids[slot] = Join(pool, sets, inA ? a->kids[slot] : nullptr, inB ? b->kids[slot] : nullptr);
    }
  }
  return pool.Intern(made);
}

}  // namespace

}  // namespace carriers_detail

using carriers_detail::Node;

// Takes over the caller's reference without counting it again.
void Carriers::take(Node* root) {
  if (root_) pool_->Release(root_);
  root_ = root;
}

Carriers::Carriers(const Carriers& other) : pool_(other.pool_), root_(other.root_) {
  if (root_) ++root_->refs;
}

Carriers& Carriers::operator=(const Carriers& other) {
  if (this == &other) return *this;
  if (other.root_) ++other.root_->refs;
  if (root_) pool_->Release(root_);
  pool_ = other.pool_;
  root_ = other.root_;
  return *this;
}

Carriers& Carriers::operator=(Carriers&& other) noexcept {
  // Without this test a self-move would release the root and then lose it.
  if (this == &other) return *this;
  if (root_) pool_->Release(root_);
  pool_ = other.pool_;
  root_ = other.root_;
  other.root_ = nullptr;
  return *this;
}

Carriers::~Carriers() {
  if (root_) pool_->Release(root_);
}

// The pointer leads into a shared node and holds until that node is released, which a later change
// to this map can cause.
const Carrier* Carriers::Find(std::int32_t name) const {
  for (const Node* node = root_; node != nullptr;) {
    const unsigned slot = carriers_detail::SlotOf(name, node->level);
    if (!(node->mask >> slot & 1)) return nullptr;
    if (node->level == 0) return &node->values[slot];
    node = node->kids[slot];
  }
  return nullptr;
}

void Carriers::Set(std::int32_t name, Carrier carrier) {
  // Setting what is there already makes nothing.
  if (const Carrier* held = Find(name); held != nullptr && *held == carrier) return;
  take(carriers_detail::SetIn(*pool_, root_, pool_->Depth() - 1, name, carrier));
}

void Carriers::Erase(std::int32_t name) {
  // EraseIn follows child pointers unchecked, so the name must be found first.
  if (Find(name) != nullptr) take(carriers_detail::EraseIn(*pool_, root_, pool_->Depth() - 1, name));
}

void Carriers::Clear() { take(nullptr); }

void Carriers::JoinWith(const Carriers& other, SiteSets& sets) {
  // This also catches two empty maps, which Join cannot take. Both maps must use the same pool,
  // since nodes are matched by address.
  if (root_ == other.root_) return;
  take(carriers_detail::Join(*pool_, sets, root_, other.root_));
}

}  // namespace vorn::obligation
