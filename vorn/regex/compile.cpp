// From a parsed pattern to its minimized automaton.
//
// The tree becomes an instruction program with prioritized splits; the code points are
// partitioned into classes that every consuming instruction treats alike; subset construction
// over ordered thread lists (cut after the match, which gives leftmost-first priority) builds the
// deterministic automaton under the state ceiling; Moore's partition refinement merges equivalent
// states. Every walk over the tree or the program uses an explicit stack.
#include <algorithm>
#include <unordered_map>

#include "ostel/support/format.h"
#include "vorn/regex/regex.h"

namespace vorn::regex {
namespace {

using ostel::support::NameEntry;

constexpr std::int32_t kMaxRune = 0x10FFFF;
constexpr std::int32_t kLineFeed = '\n';

constexpr NameEntry<opKind> kOpNames[] = {
    {opKind::Rune, "rune"},
    {opKind::Class, "class"},
    {opKind::Any, "any"},
    {opKind::Split, "split"},
    {opKind::Jump, "jump"},
    {opKind::StartAnchor, "start anchor"},
    {opKind::EndAnchor, "end anchor"},
    {opKind::Save, "save"},
    {opKind::Match, "match"},
};

constexpr NameEntry<StateFlags> kFlagNames[] = {
    {StateFlags::Match, "match"},
    {StateFlags::Final, "final"},
    {StateFlags::MatchAtEnd, "match at end"},
    {StateFlags::MatchAtEndOfEmpty, "match at end of empty input"},
};

// Sorts and merges ranges into a disjoint ascending list.
std::vector<runeRange> merged(std::vector<runeRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const runeRange& a, const runeRange& b) {
    return a.lo < b.lo || (a.lo == b.lo && a.hi < b.hi);
  });
  std::vector<runeRange> out;
  for (const runeRange& r : ranges) {
    if (!out.empty() && static_cast<std::int64_t>(r.lo) <= static_cast<std::int64_t>(out.back().hi) + 1) {
      out.back().hi = std::max(out.back().hi, r.hi);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

bool within(const std::vector<runeRange>& sorted, std::int32_t c) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), c,
                             [](std::int32_t v, const runeRange& r) { return v < r.lo; });
  return it != sorted.begin() && std::prev(it)->hi >= c;
}

struct listHash {
  std::size_t operator()(const std::vector<std::int32_t>& list) const {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::int32_t v : list) {
      h ^= static_cast<std::uint32_t>(v);
      h *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(h);
  }
};

// Builds one thread list: the closure of one or more instructions, in priority order.
class sequenceBuilder {
 public:
  explicit sequenceBuilder(const program& prog) : prog_(prog), visited_(prog.insts.size(), 0) {}

  // Starts a new list (visited marks and the matched flag are per list).
  void reset() {
    if (++generation_ == 0) {
      std::fill(visited_.begin(), visited_.end(), 0);
      generation_ = 1;
    }
    list_.clear();
    matched_ = false;
  }

  bool matched() const { return matched_; }
  const std::vector<std::int32_t>& list() const { return list_; }

  // Adds the closure of pc: the instructions that wait for input, the end or the match.
  void add(std::int32_t pc, bool startHolds) {
    stack_.clear();
    stack_.push_back(pc);
    while (!stack_.empty() && !matched_) {
      const std::int32_t x = stack_.back();
      stack_.pop_back();
      if (visited_[x] == generation_) continue;
      visited_[x] = generation_;
      const inst& in = prog_.insts[x];
      switch (in.op) {
        case opKind::Split:
          stack_.push_back(in.b);
          stack_.push_back(in.a);
          break;
        case opKind::Jump:
          stack_.push_back(in.a);
          break;
        case opKind::Save:
          stack_.push_back(x + 1);
          break;
        case opKind::StartAnchor:
          if (startHolds) stack_.push_back(x + 1);
          break;
        case opKind::Match:
          list_.push_back(x);
          matched_ = true;
          break;
        case opKind::EndAnchor:
        case opKind::Rune:
        case opKind::Class:
        case opKind::Any:
          list_.push_back(x);
          break;
      }
    }
  }

 private:
  const program& prog_;
  std::vector<std::uint32_t> visited_;
  std::uint32_t generation_ = 0;
  std::vector<std::int32_t> list_;
  std::vector<std::int32_t> stack_;
  bool matched_ = false;
};

class dfaBuilder {
 public:
  dfaBuilder(const program& prog, std::string_view pattern) : prog_(prog), pattern_(pattern) {
    sortedClasses_.reserve(prog.classes.size());
    for (const classEntry& c : prog.classes) sortedClasses_.push_back(merged(c.ranges));
  }

  Result<Machine> run() {
    partitionAlphabet();
    sequenceBuilder seq(prog_);
    seq.reset();
    seq.add(0, true);
    auto atZero = intern(seq.list());
    if (!atZero.Ok()) return atZero.Err();
    seq.reset();
    seq.add(0, false);
    auto inside = intern(seq.list());
    if (!inside.Ok()) return inside.Err();
    machine_.StartAtZero = static_cast<std::int16_t>(*atZero);
    machine_.StartInside = static_cast<std::int16_t>(*inside);

    const int classCount = machine_.ClassCount;
    struct transition {
      std::size_t from;
      std::size_t cls;
      int to;
    };
    std::vector<transition> live;
    std::vector<std::int32_t> current;
    std::vector<int> candidates;
    for (std::size_t s = 0; s < lists_.size(); ++s) {
      current = lists_[s];
      // A rune instruction accepts exactly the class of its rune (no other code point shares
      // that class), so a list of rune threads needs only those classes; every other class
      // leads to the dead state, which creates nothing.
      candidates.clear();
      bool onlyRunes = true;
      for (std::int32_t i : current) {
        const inst& in = prog_.insts[i];
        if (in.op == opKind::Rune) {
          candidates.push_back(classOfRune(in.a));
        } else if (in.op != opKind::Match && in.op != opKind::EndAnchor) {
          onlyRunes = false;
          break;
        }
      }
      if (onlyRunes) {
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      } else {
        candidates.resize(classCount);
        for (int k = 0; k < classCount; ++k) candidates[k] = k;
      }
      for (int k : candidates) {
        seq.reset();
        for (std::int32_t i : current) {
          if (seq.matched()) break;
          if (accepts(i, k)) seq.add(i + 1, false);
        }
        auto next = intern(seq.list());
        if (!next.Ok()) return next.Err();
        if (*next >= 0) live.push_back({s, static_cast<std::size_t>(k), *next});
      }
    }
    // The table is filled only once the ceiling has held, so a refused pattern with many classes
    // never holds a large table.
    machine_.StateCount = static_cast<int>(lists_.size());
    machine_.Table.assign(static_cast<std::size_t>(machine_.StateCount) * classCount, -1);
    for (const transition& t : live) {
      machine_.Table[t.from * classCount + t.cls] = static_cast<std::int16_t>(t.to);
    }
    return std::move(machine_);
  }

 private:
  // The class partition: Classes, ClassCount and one representative per class.
  void partitionAlphabet() {
    // Every range that a consuming instruction names.
    std::vector<runeRange> collected;
    // Per consuming instruction, the merged ranges it names; instructions naming the same set
    // split the alphabet alike, so each set is applied once.
    std::vector<std::vector<runeRange>> sets;
    for (const inst& in : prog_.insts) {
      std::vector<runeRange> named;
      switch (in.op) {
        case opKind::Rune:
          named.push_back({in.a, in.a});
          break;
        case opKind::Class:
          named = sortedClasses_[in.a];
          break;
        case opKind::Any:
          named.push_back({kLineFeed, kLineFeed});
          break;
        default:
          continue;
      }
      // Boundaries come from the ranges as written (overlaps included), the split sets from
      // their merged form, which accepts the same code points.
      if (in.op == opKind::Class) {
        const auto& written = prog_.classes[in.a].ranges;
        collected.insert(collected.end(), written.begin(), written.end());
      } else {
        collected.insert(collected.end(), named.begin(), named.end());
      }
      sets.push_back(std::move(named));
    }
    std::sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](const runeRange& x, const runeRange& y) {
                                            return x.lo < y.lo || (x.lo == y.lo && x.hi < y.hi);
                                          });
    });
    sets.erase(std::unique(sets.begin(), sets.end()), sets.end());

    std::vector<std::int64_t> boundaries;
    boundaries.reserve(collected.size() * 2);
    for (const runeRange& r : collected) {
      boundaries.push_back(r.lo);
      boundaries.push_back(static_cast<std::int64_t>(r.hi) + 1);
    }
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
    const std::vector<runeRange> covered = merged(collected);

    // Class 0: the code points no collected range covers; its representative is the smallest.
    std::int64_t rep0 = 0;
    for (const runeRange& r : covered) {
      if (rep0 >= r.lo && rep0 <= r.hi) rep0 = static_cast<std::int64_t>(r.hi) + 1;
    }
    const bool hasClass0 = rep0 <= kMaxRune;

    // Segments: neighbouring boundaries whose lower one lies inside a collected range.
    std::vector<std::int32_t> segmentLo, segmentHi;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
      const auto b1 = static_cast<std::int32_t>(boundaries[i]);
      if (!within(covered, b1)) continue;
      segmentLo.push_back(b1);
      segmentHi.push_back(static_cast<std::int32_t>(boundaries[i + 1] - 1));
    }
    const std::size_t segments = segmentLo.size();
    // Element `segments` stands for class 0's code points.
    const std::size_t elements = segments + (hasClass0 ? 1 : 0);

    // Two code points share a class when every consuming instruction accepts both or neither.
    // An instruction accepts a code point exactly when it lies in its named ranges (inverted for
    // a negated class or for any), so refining the elements by each named set, or by its
    // complement, gives the classes. The smaller side is walked.
    std::vector<std::int32_t> blockOf(elements, 0);
    std::vector<std::int32_t> splitInto(1, -1), splitRound(1, -1);
    std::int32_t blocks = 1;
    std::vector<std::int32_t> members;
    for (std::size_t round = 0; round < sets.size(); ++round) {
      // The named set as runs of segment indices.
      std::vector<std::pair<std::size_t, std::size_t>> runs;
      std::size_t count = 0;
      for (const runeRange& r : sets[round]) {
        auto first = std::lower_bound(segmentLo.begin(), segmentLo.end(), r.lo) - segmentLo.begin();
        auto last = std::upper_bound(segmentLo.begin(), segmentLo.end(), r.hi) - segmentLo.begin();
        if (first < last) {
          runs.emplace_back(first, last);
          count += last - first;
        }
      }
      members.clear();
      if (count * 2 <= elements) {
        for (auto [a, b] : runs) {
          for (std::size_t e = a; e < b; ++e) members.push_back(static_cast<std::int32_t>(e));
        }
      } else {
        std::size_t from = 0;
        for (auto [a, b] : runs) {
          for (std::size_t e = from; e < a; ++e) members.push_back(static_cast<std::int32_t>(e));
          from = b;
        }
        for (std::size_t e = from; e < elements; ++e) members.push_back(static_cast<std::int32_t>(e));
      }
      for (std::int32_t e : members) {
        const std::int32_t b = blockOf[e];
        if (splitRound[b] != static_cast<std::int32_t>(round)) {
          splitRound[b] = static_cast<std::int32_t>(round);
          splitInto[b] = blocks++;
          splitInto.push_back(-1);
          splitRound.push_back(-1);
        }
        blockOf[e] = splitInto[b];
      }
    }

    // Number the classes: class 0 first, then in the order of their first segment.
    std::vector<std::int32_t> number(blocks, -1);
    representative_.clear();
    representative_.push_back(hasClass0 ? static_cast<std::int32_t>(rep0) : -1);
    if (hasClass0) number[blockOf[segments]] = 0;
    std::int32_t next = 1;
    for (std::size_t s = 0; s < segments; ++s) {
      std::int32_t& cls = number[blockOf[s]];
      if (cls < 0) {
        cls = next++;
        representative_.push_back(segmentLo[s]);
      }
      if (cls != 0) machine_.Classes.push_back({segmentLo[s], segmentHi[s], cls});
    }
    machine_.ClassCount = next;
  }

  int classOfRune(std::int32_t c) const {
    const auto& listed = machine_.Classes;
    auto it = std::upper_bound(listed.begin(), listed.end(), c,
                               [](std::int32_t v, const ClassRange& r) { return v < r.Lo; });
    if (it == listed.begin() || std::prev(it)->Hi < c) return 0;
    return std::prev(it)->Class;
  }

  bool accepts(std::int32_t i, int k) const {
    const std::int32_t r = representative_[k];
    if (r < 0) return false;
    const inst& in = prog_.insts[i];
    switch (in.op) {
      case opKind::Rune:
        return r == in.a;
      case opKind::Class:
        return within(sortedClasses_[in.a], r) != prog_.classes[in.a].negate;
      case opKind::Any:
        return r != kLineFeed;
      default:
        return false;
    }
  }

  // The state of a thread list, creating it when new; -1 for the empty list.
  Result<int> intern(const std::vector<std::int32_t>& list) {
    if (list.empty()) return -1;
    if (auto it = index_.find(list); it != index_.end()) return it->second;
    if (static_cast<int>(lists_.size()) >= kStateLimit) {
      return Error(std::make_shared<CeilingError>(std::string(pattern_), kStateLimit));
    }
    const int state = static_cast<int>(lists_.size());
    index_.emplace(list, state);
    lists_.push_back(list);
    machine_.Flags.push_back(flagsOf(list));
    return state;
  }

  StateFlags flagsOf(const std::vector<std::int32_t>& list) {
    StateFlags flags = StateFlags::None;
    for (std::size_t j = 0; j < list.size(); ++j) {
      const std::int32_t i = list[j];
      switch (prog_.insts[i].op) {
        case opKind::EndAnchor:
          if (resumeReachesMatch(i + 1, false)) flags |= StateFlags::MatchAtEnd;
          if (resumeReachesMatch(i + 1, true)) flags |= StateFlags::MatchAtEndOfEmpty;
          break;
        case opKind::Match:
          flags |= StateFlags::Match | StateFlags::MatchAtEnd | StateFlags::MatchAtEndOfEmpty;
          if (j == 0) flags |= StateFlags::Final;
          break;
        default:
          break;
      }
    }
    return flags;
  }

  // Whether the match is reached from pc without reading input (the input has ended). The answer
  // depends only on pc and the anchor mode, so it is remembered.
  bool resumeReachesMatch(std::int32_t pc, bool startHolds) {
    std::vector<std::int8_t>& memo = reaches_[startHolds ? 1 : 0];
    if (memo.empty()) memo.assign(prog_.insts.size(), -1);
    if (memo[pc] >= 0) return memo[pc] == 1;
    std::vector<bool> visited(prog_.insts.size(), false);
    std::vector<std::int32_t> stack{pc};
    bool found = false;
    while (!stack.empty() && !found) {
      const std::int32_t x = stack.back();
      stack.pop_back();
      if (visited[x]) continue;
      visited[x] = true;
      const inst& in = prog_.insts[x];
      switch (in.op) {
        case opKind::Match:
          found = true;
          break;
        case opKind::Split:
          stack.push_back(in.b);
          stack.push_back(in.a);
          break;
        case opKind::Jump:
          stack.push_back(in.a);
          break;
        case opKind::Save:
        case opKind::EndAnchor:
          stack.push_back(x + 1);
          break;
        case opKind::StartAnchor:
          if (startHolds) stack.push_back(x + 1);
          break;
        case opKind::Rune:
        case opKind::Class:
        case opKind::Any:
          break;
      }
    }
    memo[pc] = found ? 1 : 0;
    return found;
  }

  const program& prog_;
  std::string_view pattern_;
  std::vector<std::vector<runeRange>> sortedClasses_;
  std::vector<std::int32_t> representative_;
  std::unordered_map<std::vector<std::int32_t>, int, listHash> index_;
  std::vector<std::vector<std::int32_t>> lists_;
  std::vector<std::int8_t> reaches_[2];
  Machine machine_;
};

}  // namespace

std::string String(opKind op) { return ostel::support::NameOf<opKind>(kOpNames, op); }

std::string String(StateFlags flags) { return ostel::support::BitNames<StateFlags>(kFlagNames, flags); }

std::string CeilingError::Text() const {
  return ostel::support::Format("the pattern '%v' compiles to more than %v automaton states", Pattern, Limit);
}

program buildProgram(const parseResult& parsed) {
  program prog;
  prog.classes = parsed.classes;
  std::vector<inst>& code = prog.insts;
  auto emit = [&code](opKind op, std::int32_t a = 0, std::int32_t b = 0) {
    code.push_back(inst{op, a, b});
    return static_cast<std::int32_t>(code.size() - 1);
  };
  auto end = [&code] { return static_cast<std::int32_t>(code.size()); };

  emit(opKind::Save, 0);
  struct frame {
    const node* n;
    int phase;
    std::int32_t s;
    std::int32_t j;
  };
  std::vector<frame> stack;
  if (parsed.root != nullptr) stack.push_back({parsed.root, 0, 0, 0});
  while (!stack.empty()) {
    const std::size_t top = stack.size() - 1;
    const node* n = stack[top].n;
    const int phase = stack[top].phase++;
    // Descends into a child (an absent child emits nothing).
    auto descend = [&stack](const node* child) {
      if (child != nullptr) stack.push_back({child, 0, 0, 0});
    };
    switch (n->kind) {
      case nodeKind::Literal:
        emit(opKind::Rune, n->payload);
        stack.pop_back();
        break;
      case nodeKind::Class:
        emit(opKind::Class, n->payload);
        stack.pop_back();
        break;
      case nodeKind::Any:
        emit(opKind::Any);
        stack.pop_back();
        break;
      case nodeKind::StartAnchor:
        emit(opKind::StartAnchor);
        stack.pop_back();
        break;
      case nodeKind::EndAnchor:
        emit(opKind::EndAnchor);
        stack.pop_back();
        break;
      case nodeKind::Group:
        if (phase == 0) {
          emit(opKind::Save, 2 * n->payload);
          descend(n->left);
        } else {
          emit(opKind::Save, 2 * n->payload + 1);
          stack.pop_back();
        }
        break;
      case nodeKind::Concatenation:
        if (phase == 0) {
          descend(n->left);
        } else if (phase == 1) {
          descend(n->right);
        } else {
          stack.pop_back();
        }
        break;
      case nodeKind::Alternation:
        if (phase == 0) {
          stack[top].s = emit(opKind::Split, end() + 1);
          descend(n->left);
        } else if (phase == 1) {
          stack[top].j = emit(opKind::Jump);
          code[stack[top].s].b = end();
          descend(n->right);
        } else {
          code[stack[top].j].a = end();
          stack.pop_back();
        }
        break;
      case nodeKind::ZeroOrMore:
        if (phase == 0) {
          stack[top].s = emit(opKind::Split, end() + 1);
          descend(n->left);
        } else {
          emit(opKind::Jump, stack[top].s);
          code[stack[top].s].b = end();
          stack.pop_back();
        }
        break;
      case nodeKind::OneOrMore:
        if (phase == 0) {
          stack[top].s = end();
          descend(n->left);
        } else {
          emit(opKind::Split, stack[top].s, end() + 1);
          stack.pop_back();
        }
        break;
      case nodeKind::ZeroOrOne:
        if (phase == 0) {
          stack[top].s = emit(opKind::Split, end() + 1);
          descend(n->left);
        } else {
          code[stack[top].s].b = end();
          stack.pop_back();
        }
        break;
    }
  }
  emit(opKind::Save, 1);
  emit(opKind::Match);
  return prog;
}

Result<Machine> determinize(const program& prog, std::string_view pattern) {
  return dfaBuilder(prog, pattern).run();
}

Machine minimize(const Machine& machine) {
  const int n = machine.StateCount;
  if (n == 0) return machine;
  const int classes = machine.ClassCount;

  // The live transitions of each state, (class, successor); dead ones are left out.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> edges(n);
  for (int s = 0; s < n; ++s) {
    for (int c = 0; c < classes; ++c) {
      const std::int16_t t = machine.Table[static_cast<std::size_t>(s) * classes + c];
      if (t >= 0) edges[s].emplace_back(c, t);
    }
  }

  // Initial blocks by flags, numbered in the order of their first state.
  std::vector<std::int32_t> block(n);
  int count = 0;
  {
    std::int32_t byFlags[256];
    std::fill(std::begin(byFlags), std::end(byFlags), -1);
    for (int s = 0; s < n; ++s) {
      auto& b = byFlags[static_cast<std::uint8_t>(machine.Flags[s])];
      if (b < 0) b = count++;
      block[s] = b;
    }
  }

  // Refine by (own block, successor block per class) until the block count stops growing.
  std::vector<std::int32_t> next(n);
  std::vector<std::int32_t> signature;
  for (;;) {
    std::unordered_map<std::vector<std::int32_t>, std::int32_t, listHash> seen;
    int grown = 0;
    for (int s = 0; s < n; ++s) {
      signature.clear();
      signature.push_back(block[s]);
      for (auto [c, t] : edges[s]) {
        signature.push_back(c);
        signature.push_back(block[t]);
      }
      auto [it, inserted] = seen.emplace(signature, grown);
      if (inserted) ++grown;
      next[s] = it->second;
    }
    if (grown == count) break;
    block.swap(next);
    count = grown;
  }

  Machine out;
  out.Classes = machine.Classes;
  out.ClassCount = classes;
  out.StateCount = count;
  out.Table.assign(static_cast<std::size_t>(count) * classes, -1);
  out.Flags.assign(count, StateFlags::None);
  std::vector<bool> done(count, false);
  for (int s = 0; s < n; ++s) {
    const std::int32_t b = block[s];
    if (done[b]) continue;  // the lowest-numbered member represents its block
    done[b] = true;
    out.Flags[b] = machine.Flags[s];
    for (auto [c, t] : edges[s]) {
      out.Table[static_cast<std::size_t>(b) * classes + c] = static_cast<std::int16_t>(block[t]);
    }
  }
  auto mapStart = [&block](std::int16_t s) { return s < 0 ? s : static_cast<std::int16_t>(block[s]); };
  out.StartAtZero = mapStart(machine.StartAtZero);
  out.StartInside = mapStart(machine.StartInside);
  return out;
}

Result<Machine> Compile(std::string_view pattern) {
  auto parsed = parsePattern(pattern);
  if (!parsed.Ok()) return parsed.Err();
  program prog = buildProgram(*parsed);
  auto machine = determinize(prog, pattern);
  if (!machine.Ok()) return machine.Err();
  return minimize(*machine);
}

}  // namespace vorn::regex
