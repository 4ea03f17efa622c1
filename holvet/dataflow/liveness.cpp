// Liveness: program points, the live-in and live-out sets of the names that cross block
// boundaries, live segments per name (a name's range, the ordered map of ranges and the per-block
// variable liveness are made when first asked for), and live-out sets.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "holvet/cfg/print.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/dataflow/unit_names.h"
#include "ostel/support/format.h"
#include "ostel/support/json.h"

namespace holvet::dataflow {

namespace {

using cfg::TrimmedListing;
using detail::UnitNames;
using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::support::Json;
using quarvel::intermediate::Variant;

class livenessResult final : public LivenessResult {
 public:
  // Built when first asked for, from the flat store.
  const LiveRangeMap& LiveRanges() const override {
    std::call_once(mapOnce_, [&] {
      std::vector<std::int32_t> order;
      for (std::size_t n = 0; n + 1 < segmentStart_.size(); ++n) {
        if (segmentStart_[n + 1] > segmentStart_[n]) order.push_back(static_cast<std::int32_t>(n));
      }
      std::sort(order.begin(), order.end(),
                [&](std::int32_t a, std::int32_t b) { return names_.Name(a) < names_.Name(b); });
      for (std::int32_t id : order) {
        auto n = static_cast<std::size_t>(id);
        auto it = map_.emplace_hint(map_.end(), std::string(names_.Name(id)), dataflow::LiveRange{});
        it->second.Segments = SegmentsOf(n);
      }
    });
    return map_;
  }

  const dataflow::LiveRange* LiveRange(std::string_view name) const override { return RangeOf(names_.Find(name)); }
  const dataflow::LiveRange* LiveRange(const Address& operand) const override {
    return RangeOf(names_.Find(operand));
  }

  LiveHull Hull(std::string_view name) const override {
    const std::int32_t id = names_.Find(name);
    if (id < 0) return {};
    const auto n = static_cast<std::size_t>(id);
    const std::size_t first = segmentStart_[n];
    const std::size_t end = segmentStart_[n + 1];
    if (first == end) return {};
    if (narrow_) {
      return {static_cast<std::int64_t>(narrowSegments_[first].Start),
              static_cast<std::int64_t>(narrowSegments_[end - 1].End), true};
    }
    return {segments_[first].Start, segments_[end - 1].End, true};
  }

  bool IsLiveOut(std::int64_t blockId, std::string_view name) const override {
    return LiveOutById(blockId, names_.Find(name));
  }
  bool IsLiveOut(std::int64_t blockId, const Address& operand) const override {
    return LiveOutById(blockId, names_.Find(operand));
  }

  std::vector<std::string> LiveOut(std::int64_t blockId) const override {
    std::vector<std::string> names;
    if (blockId < 0 || blockId >= LiveOutBlockCount()) return names;
    ForEachSuccessor(static_cast<std::size_t>(blockId), [&](std::size_t s) {
      for (std::int32_t g : live_.LiveIn[s]) names.emplace_back(GlobalName(g));
    });
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }

  std::int32_t NameId(std::string_view name) const override { return names_.Find(name); }
  std::int32_t NameId(const Address& operand) const override { return names_.Find(operand); }
  void AppendSegments(std::int32_t id, std::vector<LiveSegment>& out) const override {
    if (id < 0) return;
    const auto n = static_cast<std::size_t>(id);
    const std::size_t first = segmentStart_[n];
    const std::size_t end = segmentStart_[n + 1];
    if (!narrow_) {
      out.insert(out.end(), segments_.begin() + static_cast<std::ptrdiff_t>(first),
                 segments_.begin() + static_cast<std::ptrdiff_t>(end));
      return;
    }
    for (std::size_t i = first; i < end; ++i) {
      out.push_back({static_cast<std::int64_t>(narrowSegments_[i].Start), static_cast<std::int64_t>(narrowSegments_[i].End)});
    }
  }
  void AppendLiveOutIds(std::int64_t blockId, std::vector<std::int32_t>& ids) const override {
    if (blockId < 0 || blockId >= LiveOutBlockCount()) return;
    ForEachSuccessor(static_cast<std::size_t>(blockId), [&](std::size_t s) {
      for (std::int32_t g : live_.LiveIn[s]) ids.push_back(live_.Globals[static_cast<std::size_t>(g)]);
    });
  }

  std::int64_t LiveOutBlockCount() const override { return static_cast<std::int64_t>(live_.LiveIn.size()); }

  bool IsLiveIn(std::int64_t blockId, std::string_view name) const override {
    const std::int32_t id = names_.Find(name);
    if (blockId < 0 || blockId >= LiveOutBlockCount() || id < 0) return false;
    const std::int32_t g = live_.GlobalOf[static_cast<std::size_t>(id)];
    return g >= 0 && detail::Contains(live_.LiveIn[static_cast<std::size_t>(blockId)], g);
  }
  BlockVariableMap BlockVariables(std::int64_t blockId) const override;
  Error Export(ExportFormat format, std::ostream& writer) const override;
  Error Print(std::ostream& writer) const override;

  void Compute(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph);

 private:
  // The range of the name of the id (-1 for none), made when first asked for; most names are
  // temporaries that only the export reads.
  const dataflow::LiveRange* RangeOf(std::int32_t id) const {
    if (id < 0) return nullptr;
    auto n = static_cast<std::size_t>(id);
    if (segmentStart_[n + 1] == segmentStart_[n]) return nullptr;
    rangeChunk& chunk = chunkOf(n / kRangeChunk);
    const std::size_t k = n % kRangeChunk;
    // A flag per name rather than a once_flag: the first call of a once_flag wakes futex waiters
    // with a system call, and placement asks for thousands of names once each.
    if (!chunk.Ready[k].load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(fillMutex_);
      if (!chunk.Ready[k].load(std::memory_order_relaxed)) {
        chunk.Ranges[k].Segments = SegmentsOf(n);
        chunk.Ready[k].store(true, std::memory_order_release);
      }
    }
    return &chunk.Ranges[k];
  }

  bool LiveOutById(std::int64_t blockId, std::int32_t id) const {
    if (blockId < 0 || blockId >= LiveOutBlockCount() || id < 0) return false;
    std::int32_t g = live_.GlobalOf[static_cast<std::size_t>(id)];
    if (g < 0) return false;
    bool live = false;
    ForEachSuccessor(static_cast<std::size_t>(blockId), [&](std::size_t s) { live = live || detail::Contains(live_.LiveIn[s], g); });
    return live;
  }

  Json Document() const;
  // The segments of every name, walked block by block, into segments_ and segmentStart_.
  template <class Point>
  void CollectSegments(const UnitNames& names, const cfg::BlockList& blocks, const detail::GlobalLiveness& live);
  std::vector<LiveSegment> SegmentsOf(std::size_t n) const {
    std::vector<LiveSegment> out;
    out.reserve(segmentStart_[n + 1] - segmentStart_[n]);
    AppendSegments(static_cast<std::int32_t>(n), out);
    return out;
  }
  std::string_view GlobalName(std::int32_t g) const { return names_.Name(live_.Globals[static_cast<std::size_t>(g)]); }
  // Calls visit(s) for every successor of the block inside the graph: a block's live-out set is
  // the union of their live-in sets.
  template <class F>
  void ForEachSuccessor(std::size_t block, F&& visit) const {
    for (std::int32_t s : successors_[block]) visit(static_cast<std::size_t>(s));
  }

  const cfg::ControlFlowGraph* graph_ = nullptr;
  // Every name of the unit by its id, with its kind.
  UnitNames names_;
  // Every name's segments, sorted and coalesced, side by side: those of name n start at
  // segmentStart_[n] (one more entry at the end); none for a name in a slot that is neither read
  // nor written.
  // Points that fit 32 bits are kept in records of half the size (narrow_), the rest as they are.
  struct narrowSegment {
    std::uint32_t Start, End;
  };
  bool narrow_ = false;
  detail::List<narrowSegment> narrowSegments_;
  detail::List<LiveSegment> segments_;
  detail::List<std::size_t> segmentStart_;
  // The ranges handed out by name, each filled once, in chunks made when a name of theirs is first
  // asked for: at a few hundred thousand names, ranges for all would be the largest array here,
  // and most are never read.
  static constexpr std::size_t kRangeChunk = 1024;
  struct rangeChunk {
    dataflow::LiveRange Ranges[kRangeChunk];
    std::atomic<bool> Ready[kRangeChunk] = {};
  };
  rangeChunk& chunkOf(std::size_t c) const {
    rangeChunk* chunk = chunks_[c].load(std::memory_order_acquire);
    if (chunk) return *chunk;
    std::lock_guard<std::mutex> lock(chunkMutex_);
    chunk = chunks_[c].load(std::memory_order_relaxed);
    if (!chunk) {
      ownedChunks_.push_back(std::make_unique<rangeChunk>());
      chunk = ownedChunks_.back().get();
      chunks_[c].store(chunk, std::memory_order_release);
    }
    return *chunk;
  }
  std::unique_ptr<std::atomic<rangeChunk*>[]> chunks_;
  mutable std::vector<std::unique_ptr<rangeChunk>> ownedChunks_;
  mutable std::mutex chunkMutex_;
  mutable std::mutex fillMutex_;
  // The names that some block reads before writing them (only they can be live across blocks)
  // and their live-in and live-out sets.
  detail::GlobalLiveness live_;
  // Every block's successors inside the graph.
  detail::Adjacency successors_;
  mutable std::once_flag mapOnce_;
  mutable LiveRangeMap map_;
};

template <class Point>
void livenessResult::CollectSegments(const UnitNames& names, const cfg::BlockList& blocks,
                                     const detail::GlobalLiveness& live) {
  const std::size_t blockCount = blocks.size();
  const std::size_t nameCount = names.NameCount();
  // Live ranges: a backward walk of every block from its live-out names, which hands every
  // segment with its name id to emit. The walk runs twice, first counting each name's segments,
  // then placing them grouped by name in walk order straight into the store, where each name's
  // list is then sorted and coalesced in place (a counting sort without a flat list, which at a
  // few hundred thousand instructions would be the largest array here).
  // The end of each name's open segment, -1 for none; 32-bit points fit a 32-bit store.
  using Open = std::conditional_t<std::is_same_v<Point, std::uint32_t>, std::int32_t, std::int64_t>;
  detail::List<Open> openEnd(nameCount, -1);
  detail::List<std::int32_t> opened;
  auto walk = [&](auto&& emit) {
    for (std::size_t b = 0; b < blockCount; ++b) {
      if (names.BlockStart[b] == names.BlockStart[b + 1]) continue;
      // Points follow the block order when the graph covers the list in order, as the unit's own
      // graph does; then neither the block nor the instructions need be read again.
      std::int64_t first = static_cast<std::int64_t>(names.BlockStart[b]);
      std::int64_t last = static_cast<std::int64_t>(names.BlockStart[b + 1]) - 1;
      if (!names.PointsInOrder) {
        first = blocks[b]->Instructions().front()->ProgramPoint;
        last = blocks[b]->Instructions().back()->ProgramPoint;
      }
      opened.clear();
      ForEachSuccessor(b, [&](std::size_t s) {
        for (std::int32_t g : live.LiveIn[s]) {
          std::int32_t id = live.Globals[static_cast<std::size_t>(g)];
          if (openEnd[static_cast<std::size_t>(id)] >= 0) continue;
          openEnd[static_cast<std::size_t>(id)] = static_cast<Open>(last);
          opened.push_back(id);
        }
      });
      for (std::size_t i = names.BlockStart[b + 1]; i-- > names.BlockStart[b];) {
        const auto& entry = names.Instructions[i];
        // A block is a run of the list, numbered in order.
        auto p = first + static_cast<std::int64_t>(i - names.BlockStart[b]);
        if (std::int32_t written = entry.Write(); written >= 0) {
          auto w = static_cast<std::size_t>(written);
          if (openEnd[w] >= 0) {
            emit(w, static_cast<Point>(p), static_cast<Point>(openEnd[w]));
            openEnd[w] = -1;
          } else {
            emit(w, static_cast<Point>(p), static_cast<Point>(p));
          }
        }
        entry.ForEachRead([&](std::int32_t read) {
          auto id = static_cast<std::size_t>(read);
          if (openEnd[id] < 0) {
            openEnd[id] = static_cast<Open>(p);
            opened.push_back(read);
          }
        });
      }
      for (std::int32_t id : opened) {
        auto n = static_cast<std::size_t>(id);
        if (openEnd[n] < 0) continue;
        emit(n, static_cast<Point>(first), static_cast<Point>(openEnd[n]));
        openEnd[n] = -1;
      }
    }
  };

  // The narrow store for 32-bit points, the wide one otherwise.
  auto& out = [this]() -> auto& {
    if constexpr (std::is_same_v<Point, std::uint32_t>) {
      narrow_ = true;
      return narrowSegments_;
    } else {
      return segments_;
    }
  }();
  using Stored = typename std::remove_reference_t<decltype(out)>::value_type;
  // Grouped by name, each name's segments in walk order. While placing, segmentStart_[n] is the
  // next free place of name n; once full it is where name n + 1 starts.
  detail::List<std::size_t>& start = segmentStart_;
  start.assign(nameCount + 1, 0);
  walk([&](std::size_t n, Point, Point) { ++start[n + 1]; });
  for (std::size_t n = 0; n < nameCount; ++n) start[n + 1] += start[n];
  out.resize(start[nameCount]);
  walk([&](std::size_t n, Point begin, Point end) { out[start[n]++] = Stored{begin, end}; });
  // Then each list sorted and coalesced, moved down over what coalescing left free.
  std::size_t kept = 0;
  std::size_t from = 0;
  for (std::size_t n = 0; n < nameCount; ++n) {
    const std::size_t to = start[n];
    start[n] = kept;
    if (to == from) continue;
    auto begin = out.begin() + static_cast<std::ptrdiff_t>(from);
    auto end = out.begin() + static_cast<std::ptrdiff_t>(to);
    // Blocks were walked in ascending order and each backwards, so turning every descending run
    // around nearly always sorts the list; the sort is the fallback.
    auto byStart = [](const Stored& a, const Stored& b) { return a.Start < b.Start; };
    for (auto run = begin; run != end;) {
      auto stop = run + 1;
      while (stop != end && stop->Start < (stop - 1)->Start) ++stop;
      std::reverse(run, stop);
      run = stop;
    }
    if (!std::is_sorted(begin, end, byStart)) std::sort(begin, end, byStart);
    out[kept++] = *begin;
    for (auto it = begin + 1; it != end; ++it) {
      if (out[kept - 1].End >= it->Start) {
        out[kept - 1].End = std::max(out[kept - 1].End, it->End);
      } else {
        out[kept++] = *it;
      }
    }
    from = to;
  }
  out.resize(kept);
  start[nameCount] = kept;
}

void livenessResult::Compute(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph) {
  graph_ = &graph;
  names_ = detail::InternNames(graph, &unit);
  const UnitNames& names = names_;
  const cfg::BlockList& blocks = graph.Blocks();

  detail::BlockEdges edges = detail::NeighbourLists(blocks);
  live_ = detail::SolveGlobalLiveness(names, edges.Predecessors, detail::LivenessSets::ByBlock);
  successors_ = std::move(edges.Successors);
  const detail::GlobalLiveness& live = live_;

  // Points that fit 32 bits (they are list positions when the graph covers the list in order)
  // are grouped and kept in records of half the size: at a few hundred thousand instructions these
  // lists no longer fit the cache.
  if (names.PointsInOrder && names.Instructions.size() < (std::size_t{1} << 31)) {
    CollectSegments<std::uint32_t>(names, blocks, live);
  } else {
    CollectSegments<std::int64_t>(names, blocks, live);
  }
  chunks_ = std::make_unique<std::atomic<rangeChunk*>[]>(names.NameCount() / kRangeChunk + 1);
  // The walks' lists are not read again.
  detail::ReleaseLists(names_);
}

BlockVariableMap livenessResult::BlockVariables(std::int64_t blockId) const {
  BlockVariableMap variables;
  const cfg::BasicBlock* block = graph_ ? graph_->BasicBlock(blockId) : nullptr;
  if (!block || blockId >= static_cast<std::int64_t>(live_.LiveIn.size())) return variables;
  // The first instruction of the block that reads or writes each name, by id in order of
  // appearance.
  std::vector<std::pair<std::int32_t, const Instruction*>> firstUse;
  std::unordered_map<std::int32_t, const Instruction*> seen;
  std::vector<const Address*> reads, writes;
  for (const Instruction* instruction : block->Instructions()) {
    InstructionReadsWrites(*instruction, reads, writes);
    for (const auto* list : {&reads, &writes}) {
      for (const Address* operand : *list) {
        std::int32_t id = names_.Find(*operand);
        if (id >= 0 && seen.emplace(id, instruction).second) firstUse.emplace_back(id, instruction);
      }
    }
  }
  for (std::int32_t g : live_.LiveIn[static_cast<std::size_t>(blockId)]) {
    std::int32_t id = live_.Globals[static_cast<std::size_t>(g)];
    if (names_.Kind(id) == Variant::Temporary) continue;
    auto use = seen.find(id);
    variables[std::string(names_.Name(id))] = NameLiveness{true, use == seen.end() ? nullptr : use->second};
  }
  for (const auto& [id, instruction] : firstUse) {
    if (names_.Kind(id) == Variant::Temporary) continue;
    variables.try_emplace(std::string(names_.Name(id)), NameLiveness{false, instruction});
  }
  return variables;
}

Json livenessResult::Document() const {
  Json ranges = Json::array();
  for (const auto& [name, range] : LiveRanges()) {
    Json segments = Json::array();
    for (const LiveSegment& segment : range.Segments) {
      Json record = Json::object();
      record["start"] = segment.Start;
      record["end"] = segment.End;
      segments.push_back(std::move(record));
    }
    Json record = Json::object();
    record["name"] = name;
    record["segments"] = std::move(segments);
    ranges.push_back(std::move(record));
  }
  Json blockVariables = Json::array();
  Json liveOut = Json::array();
  for (std::size_t b = 0; b < live_.LiveIn.size(); ++b) {
    Json variables = Json::array();
    for (const auto& [name, liveness] : BlockVariables(static_cast<std::int64_t>(b))) {
      Json record = Json::object();
      record["name"] = name;
      record["live"] = liveness.Live;
      record["next_use_value_id"] = liveness.NextUse ? liveness.NextUse->ValueId : 0;
      record["next_use_token_index"] = liveness.NextUse ? liveness.NextUse->TokenStreamIndex : 0;
      record["next_use_text"] = liveness.NextUse ? TrimmedListing(liveness.NextUse) : std::string();
      variables.push_back(std::move(record));
    }
    Json block = Json::object();
    block["block_id"] = b;
    block["variables"] = std::move(variables);
    blockVariables.push_back(std::move(block));
    Json out = Json::object();
    out["block_id"] = b;
    out["names"] = LiveOut(static_cast<std::int64_t>(b));
    liveOut.push_back(std::move(out));
  }
  Json document = Json::object();
  document["live_ranges"] = std::move(ranges);
  document["block_variables"] = std::move(blockVariables);
  document["live_out"] = std::move(liveOut);
  return document;
}

Error livenessResult::Export(ExportFormat format, std::ostream& writer) const {
  return detail::ExportDocumentOrPrint(
      format, writer, kLivenessExportFailed, [&] { return Document(); }, [&] { return Print(writer); });
}

Error livenessResult::Print(std::ostream& writer) const {
  cfg::PrintWriter print(writer);
  std::string& text = print.Text();
  auto flush = [&](bool force) -> Error {
    return print.Flush(force) ? nullptr : ostel::support::NewError("write of the liveness print failed");
  };
  for (const auto& [name, range] : LiveRanges()) {
    text += name;
    text += ':';
    for (const LiveSegment& segment : range.Segments) {
      text += " [" + std::to_string(segment.Start) + ", " + std::to_string(segment.End) + ")";
    }
    text += '\n';
    if (Error err = flush(false)) return err;
  }
  for (std::size_t b = 0; b < live_.LiveIn.size(); ++b) {
    text += "live_out[" + std::to_string(b) + "]: [";
    auto names = LiveOut(static_cast<std::int64_t>(b));
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) text += ' ';
      text += names[i];
    }
    text += "]\n";
    if (Error err = flush(false)) return err;
  }
  return flush(true);
}

}  // namespace

bool LiveRange::LiveAt(std::int64_t point) const {
  auto after = std::upper_bound(Segments.begin(), Segments.end(), point,
                                [](std::int64_t p, const LiveSegment& segment) { return p < segment.Start; });
  if (after == Segments.begin()) return false;
  return point < std::prev(after)->End;
}

LiveHull LiveRange::Hull() const {
  if (Segments.empty()) return {};
  return {Segments.front().Start, Segments.back().End, true};
}

std::shared_ptr<const LivenessResult> ComputeLiveness(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph) {
  auto result = std::make_shared<livenessResult>();
  result->Compute(unit, graph);
  return result;
}

namespace {

// The liveness computed on the first question, then asked in its place.
class deferredLiveness final : public LivenessResult {
 public:
  deferredLiveness(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph) : unit_(&unit), graph_(&graph) {}

  const LiveRangeMap& LiveRanges() const override { return Computed().LiveRanges(); }
  const dataflow::LiveRange* LiveRange(std::string_view name) const override { return Computed().LiveRange(name); }
  const dataflow::LiveRange* LiveRange(const Address& operand) const override { return Computed().LiveRange(operand); }
  LiveHull Hull(std::string_view name) const override { return Computed().Hull(name); }
  bool IsLiveOut(std::int64_t blockId, std::string_view name) const override {
    return Computed().IsLiveOut(blockId, name);
  }
  bool IsLiveOut(std::int64_t blockId, const Address& operand) const override {
    return Computed().IsLiveOut(blockId, operand);
  }
  std::vector<std::string> LiveOut(std::int64_t blockId) const override { return Computed().LiveOut(blockId); }
  std::int32_t NameId(std::string_view name) const override { return Computed().NameId(name); }
  std::int32_t NameId(const Address& operand) const override { return Computed().NameId(operand); }
  void AppendSegments(std::int32_t id, std::vector<LiveSegment>& out) const override {
    Computed().AppendSegments(id, out);
  }
  void AppendLiveOutIds(std::int64_t blockId, std::vector<std::int32_t>& ids) const override {
    Computed().AppendLiveOutIds(blockId, ids);
  }
  std::int64_t LiveOutBlockCount() const override { return Computed().LiveOutBlockCount(); }
  bool IsLiveIn(std::int64_t blockId, std::string_view name) const override {
    return Computed().IsLiveIn(blockId, name);
  }
  BlockVariableMap BlockVariables(std::int64_t blockId) const override { return Computed().BlockVariables(blockId); }
  Error Export(ExportFormat format, std::ostream& writer) const override { return Computed().Export(format, writer); }
  Error Print(std::ostream& writer) const override { return Computed().Print(writer); }

 private:
  const LivenessResult& Computed() const {
    std::call_once(once_, [&] { computed_ = ComputeLiveness(*unit_, *graph_); });
    return *computed_;
  }

  IntermediateCodeUnit* unit_;
  const cfg::ControlFlowGraph* graph_;
  mutable std::once_flag once_;
  mutable std::shared_ptr<const LivenessResult> computed_;
};

}  // namespace

std::shared_ptr<const LivenessResult> DeferLiveness(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph) {
  // The numbers ComputeLiveness gives: every instruction's position in the unit's list. Written
  // only where they differ, so that computing the liveness later writes nothing.
  std::int64_t point = 0;
  for (Instruction* instruction : unit.Instructions()) {
    if (instruction->ProgramPoint != point) instruction->ProgramPoint = point;
    ++point;
  }
  return std::make_shared<deferredLiveness>(unit, graph);
}

}  // namespace holvet::dataflow
