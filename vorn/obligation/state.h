// The two representations behind the flow states of one function's analysis.
//
// A state is cloned once per block per sweep and compared with the one stored before, and along
// a path most of it stays as it was: the sets of sites grow with the function's sites and the
// carriers with every name that ever held a pointer. So both are persistent values that share
// what they have in common. Site sets are hash-consed bit sets (equal sets are one number), and
// the carriers are a trie over dense name numbers whose nodes are shared between states and
// copied only on the path a change takes; equal subtrees that are one node are merged and
// compared without being walked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vorn::obligation {

// A set of a function's sites (numbered from 0 in the function), by its number in a SiteSets.
using SetId = std::uint32_t;

class SiteSets {
 public:
  static constexpr SetId kEmpty = 0;

  explicit SiteSets(std::size_t siteCount);

  bool Contains(SetId set, std::int32_t site) const {
    return (words(set)[static_cast<std::size_t>(site) >> 6] >> (site & 63)) & 1;
  }
  std::int32_t Count(SetId set) const { return counts_[set]; }
  // The element of a one-element set, else -1.
  std::int32_t Only(SetId set) const { return counts_[set] == 1 ? firsts_[set] : -1; }

  SetId Single(std::int32_t site) { return With(kEmpty, site); }
  SetId With(SetId set, std::int32_t site);
  SetId Without(SetId set, std::int32_t site);
  SetId Unite(SetId a, SetId b);
  SetId Intersect(SetId a, SetId b);

  // Calls visit(site) for every element, ascending.
  template <class F>
  void ForEach(SetId set, F&& visit) const {
    const std::uint64_t* w = words(set);
    for (std::size_t i = 0; i < width_; ++i) {
      for (std::uint64_t bits = w[i]; bits != 0; bits &= bits - 1) {
        visit(static_cast<std::int32_t>(i * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
      }
    }
  }

 private:
  const std::uint64_t* words(SetId set) const { return words_.data() + static_cast<std::size_t>(set) * width_; }
  // The number of the set whose words stand in scratch_, made when it is new.
  SetId intern();
  SetId memoized(std::uint64_t key, SetId (SiteSets::*make)(SetId, SetId), SetId a, SetId b);
  SetId makeWith(SetId set, SetId site);
  SetId makeWithout(SetId set, SetId site);
  SetId makeUnion(SetId a, SetId b);
  SetId makeIntersection(SetId a, SetId b);

  std::size_t width_;
  std::vector<std::uint64_t> words_;
  std::vector<std::int32_t> counts_;
  std::vector<std::int32_t> firsts_;
  std::vector<std::uint64_t> scratch_;
  // Open addressing over the sets' hashes; kNoSet marks a free slot.
  static constexpr SetId kNoSet = ~SetId{0};
  std::vector<SetId> table_;
  std::vector<std::uint64_t> hashes_;
  // The results of operations already made, by operation and operands.
  std::unordered_map<std::uint64_t, SetId> memo_;
};

// What a carrier name may hold: the sites (a set of SiteSets) and whether the name was given its
// pointer on every path reaching here.
struct Carrier {
  SetId Sites = SiteSets::kEmpty;
  bool Pure = false;

  friend bool operator==(const Carrier&, const Carrier&) = default;
};

namespace carriers_detail {
inline constexpr unsigned kBits = 4;
inline constexpr unsigned kFanout = 1u << kBits;
struct Node;
class Pool;
}  // namespace carriers_detail

// A map from name number to carrier with value semantics. Its nodes are hash-consed: a node is
// never changed once made, and two nodes of the same content are one node, so copies share
// everything, two maps are equal exactly when their roots are one node, and a join or a change
// makes only the nodes whose content is new. All maps of one function share one pool, which must
// outlive them; numbers stay below the pool's capacity.
class Carriers {
 public:
  explicit Carriers(carriers_detail::Pool* pool = nullptr) : pool_(pool) {}
  Carriers(const Carriers& other);
  Carriers(Carriers&& other) noexcept : pool_(other.pool_), root_(other.root_) { other.root_ = nullptr; }
  Carriers& operator=(const Carriers& other);
  Carriers& operator=(Carriers&& other) noexcept;
  ~Carriers();

  const Carrier* Find(std::int32_t name) const;
  void Set(std::int32_t name, Carrier carrier);
  void Erase(std::int32_t name);
  void Clear();
  bool Empty() const { return root_ == nullptr; }

  // Merges the out-state of one more predecessor into this joined map: a name both hold gets
  // the union of the sites and stays pure only when both were; a name only one holds becomes
  // impure. (The first predecessor's map is taken as it is.)
  void JoinWith(const Carriers& other, SiteSets& sets);

  // Calls visit(name, carrier) for every entry, by name number ascending.
  template <class F>
  void ForEach(F&& visit) const;

  friend bool operator==(const Carriers& a, const Carriers& b) { return a.root_ == b.root_; }

 private:
  void take(carriers_detail::Node* root);

  carriers_detail::Pool* pool_;
  carriers_detail::Node* root_ = nullptr;
};

namespace carriers_detail {

struct Node {
  std::uint32_t refs = 1;
  std::uint16_t mask = 0;
  // 0 for a leaf, which holds carriers; above, children.
  std::uint8_t level = 0;
  // Every carrier below is impure, so marking them all impure leaves the node as it is.
  bool allImpure = false;
  bool interned = false;
  std::uint64_t hash = 0;
  union {
    Node* kids[kFanout];
    Carrier values[kFanout];
  };
  Node() : kids{} {}
};

// The nodes of one function's maps: the table of every node made, by content, and a free list.
class Pool {
 public:
  // Room for names numbered below the count.
  explicit Pool(std::size_t names);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  unsigned Depth() const { return depth_; }
  // A node to fill, held once, in no table yet.
  Node* Make(unsigned level);
  // The node of the filled node's content (the filled node itself when it is new), held once
  // more; the filled node is given up.
  Node* Intern(Node* filled);
  void Retain(Node* node) {
    if (node) ++node->refs;
  }
  void Release(Node* node);

 private:
  void remove(Node* node);
  void grow();

  unsigned depth_;
  std::vector<Node*> free_;
  std::vector<std::vector<Node>> chunks_;
  std::size_t used_ = 0;
  // Open addressing by the nodes' hashes; a null slot is free.
  std::vector<Node*> table_;
  std::size_t interned_ = 0;
};

template <class F>
void ForEachIn(const Node* node, std::uint32_t prefix, F& visit) {
  for (std::uint32_t slot = 0; slot < kFanout; ++slot) {
    if (!(node->mask >> slot & 1)) continue;
    const std::uint32_t key = prefix << kBits | slot;
    if (node->level == 0) {
      visit(static_cast<std::int32_t>(key), node->values[slot]);
    } else {
      ForEachIn(node->kids[slot], key, visit);
    }
  }
}

}  // namespace carriers_detail

template <class F>
void Carriers::ForEach(F&& visit) const {
  if (root_) carriers_detail::ForEachIn(root_, 0, visit);
}

}  // namespace vorn::obligation
