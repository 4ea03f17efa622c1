// Liveness: program points, a backward fixpoint over the names that cross block boundaries,
// live ranges per name, live-out sets, and per-block variable liveness on demand.
#include <algorithm>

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
  const LiveRangeMap& LiveRanges() const override { return ranges_; }

  const dataflow::LiveRange* LiveRange(std::string_view name) const override {
    auto found = ids_.find(name);
    return found == ids_.end() ? nullptr : rangeOf_[static_cast<std::size_t>(found->second)];
  }

  bool IsLiveOut(std::int64_t blockId, std::string_view name) const override {
    if (blockId < 0 || blockId >= static_cast<std::int64_t>(liveOut_.size())) return false;
    auto found = globalIndex_.find(name);
    return found != globalIndex_.end() &&
           detail::Contains(liveOut_[static_cast<std::size_t>(blockId)], static_cast<std::int32_t>(found->second));
  }

  std::vector<std::string> LiveOut(std::int64_t blockId) const override {
    std::vector<std::string> names;
    if (blockId < 0 || blockId >= static_cast<std::int64_t>(liveOut_.size())) return names;
    for (std::int32_t g : liveOut_[static_cast<std::size_t>(blockId)])
      names.push_back(globals_[static_cast<std::size_t>(g)]);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::int64_t LiveOutBlockCount() const override { return static_cast<std::int64_t>(liveOut_.size()); }

  BlockVariableMap BlockVariables(std::int64_t blockId) const override;
  Error Export(ExportFormat format, std::ostream& writer) const override;
  Error Print(std::ostream& writer) const override;

  void Compute(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph);

 private:
  Json Document() const;

  const cfg::ControlFlowGraph* graph_ = nullptr;
  LiveRangeMap ranges_;
  // Every name of the unit by its id (the texts belong to the unit's operands), and its range.
  std::unordered_map<std::string_view, std::int32_t> ids_;
  std::vector<const dataflow::LiveRange*> rangeOf_;
  // The names that some block reads before writing them: only they can be live across blocks.
  std::vector<std::string> globals_;
  std::unordered_map<std::string_view, std::size_t> globalIndex_;
  std::vector<detail::IdSet> liveIn_;
  std::vector<detail::IdSet> liveOut_;
  // The kind of every name, for the variables of a block.
  std::unordered_map<std::string, Variant> kinds_;
};

void livenessResult::Compute(IntermediateCodeUnit& unit, const cfg::ControlFlowGraph& graph) {
  graph_ = &graph;
  std::int64_t point = 0;
  for (Instruction* instruction : unit.Instructions()) instruction->ProgramPoint = point++;

  UnitNames names = detail::InternNames(graph);
  const cfg::BlockList& blocks = graph.Blocks();
  const std::size_t blockCount = blocks.size();
  const std::size_t nameCount = names.Names.size();

  detail::GlobalLiveness live = detail::SolveGlobalLiveness(names, graph);
  for (std::int32_t id : live.Globals) globals_.emplace_back(names.Names[static_cast<std::size_t>(id)]);
  for (std::size_t g = 0; g < globals_.size(); ++g) globalIndex_.emplace(globals_[g], g);
  liveIn_ = std::move(live.LiveIn);
  liveOut_ = std::move(live.LiveOut);

  // Live ranges: a backward walk of every block from its live-out names.
  // Every segment with its name id, collected flat and grouped by name afterwards.
  std::vector<std::pair<std::int32_t, LiveSegment>> collected;
  collected.reserve(names.Instructions.size() * 2);
  std::vector<std::int64_t> openEnd(nameCount, -1);
  std::vector<std::int32_t> opened;
  for (std::size_t b = 0; b < blockCount; ++b) {
    const auto& instructions = blocks[b]->Instructions();
    if (instructions.empty()) continue;
    std::int64_t first = instructions.front()->ProgramPoint;
    std::int64_t last = instructions.back()->ProgramPoint;
    opened.clear();
    for (std::int32_t g : liveOut_[b]) {
      std::int32_t id = live.Globals[static_cast<std::size_t>(g)];
      openEnd[static_cast<std::size_t>(id)] = last;
      opened.push_back(id);
    }
    for (std::size_t i = names.BlockStart[b + 1]; i-- > names.BlockStart[b];) {
      const auto& entry = names.Instructions[i];
      std::int64_t p = instructions[i - names.BlockStart[b]]->ProgramPoint;
      if (entry.Write >= 0) {
        auto w = static_cast<std::size_t>(entry.Write);
        if (openEnd[w] >= 0) {
          collected.push_back({entry.Write, {p, openEnd[w]}});
          openEnd[w] = -1;
        } else {
          collected.push_back({entry.Write, {p, p}});
        }
      }
      for (std::uint8_t r = 0; r < entry.ReadCount; ++r) {
        auto id = static_cast<std::size_t>(entry.Reads[r]);
        if (openEnd[id] < 0) {
          openEnd[id] = p;
          opened.push_back(entry.Reads[r]);
        }
      }
    }
    for (std::int32_t id : opened) {
      auto n = static_cast<std::size_t>(id);
      if (openEnd[n] < 0) continue;
      collected.push_back({id, {first, openEnd[n]}});
      openEnd[n] = -1;
    }
  }

  // Grouped by name (a counting sort keeps each name's segments in collection order), sorted,
  // coalesced; then the ranges in name order.
  std::vector<std::size_t> offset(nameCount + 1, 0);
  for (const auto& [id, segment] : collected) ++offset[static_cast<std::size_t>(id) + 1];
  for (std::size_t n = 0; n < nameCount; ++n) offset[n + 1] += offset[n];
  std::vector<LiveSegment> grouped(collected.size());
  {
    std::vector<std::size_t> next(offset.begin(), offset.end() - 1);
    for (const auto& [id, segment] : collected) grouped[next[static_cast<std::size_t>(id)]++] = segment;
  }
  std::vector<std::int32_t> order;
  order.reserve(nameCount);
  for (std::size_t n = 0; n < nameCount; ++n) {
    if (offset[n + 1] > offset[n]) order.push_back(static_cast<std::int32_t>(n));
  }
  std::sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return names.Names[static_cast<std::size_t>(a)] < names.Names[static_cast<std::size_t>(b)];
  });
  rangeOf_.assign(nameCount, nullptr);
  for (std::int32_t id : order) {
    auto n = static_cast<std::size_t>(id);
    auto begin = grouped.begin() + static_cast<std::ptrdiff_t>(offset[n]);
    auto end = grouped.begin() + static_cast<std::ptrdiff_t>(offset[n + 1]);
    std::sort(begin, end, [](const LiveSegment& a, const LiveSegment& b) { return a.Start < b.Start; });
    std::vector<LiveSegment> list;
    list.reserve(static_cast<std::size_t>(end - begin));
    list.push_back(*begin);
    for (auto it = begin + 1; it != end; ++it) {
      if (list.back().End >= it->Start) {
        list.back().End = std::max(list.back().End, it->End);
      } else {
        list.push_back(*it);
      }
    }
    auto it = ranges_.emplace_hint(ranges_.end(), std::string(names.Names[n]), dataflow::LiveRange{});
    it->second.Segments = std::move(list);
    rangeOf_[n] = &it->second;
  }
  ids_ = std::move(names.Ids);
  kinds_.reserve(nameCount);
  for (std::size_t n = 0; n < nameCount; ++n) {
    if (names.Kinds[n] != Variant::Temporary) kinds_.emplace(std::string(names.Names[n]), names.Kinds[n]);
  }
}

BlockVariableMap livenessResult::BlockVariables(std::int64_t blockId) const {
  BlockVariableMap variables;
  const cfg::BasicBlock* block = graph_ ? graph_->BasicBlock(blockId) : nullptr;
  if (!block || blockId >= static_cast<std::int64_t>(liveIn_.size())) return variables;
  // The first instruction of the block that reads or writes each name, in order of appearance.
  std::vector<std::pair<std::string_view, const Instruction*>> firstUse;
  std::unordered_map<std::string_view, const Instruction*> seen;
  std::vector<const Address*> reads, writes;
  for (const Instruction* instruction : block->Instructions()) {
    InstructionReadsWrites(*instruction, reads, writes);
    for (const auto* list : {&reads, &writes}) {
      for (const Address* operand : *list) {
        if (seen.emplace(operand->Name, instruction).second) firstUse.emplace_back(operand->Name, instruction);
      }
    }
  }
  auto kindOf = [&](std::string_view name) {
    auto found = kinds_.find(std::string(name));
    return found == kinds_.end() ? Variant::Temporary : found->second;
  };
  for (std::int32_t id : liveIn_[static_cast<std::size_t>(blockId)]) {
    const std::string& name = globals_[static_cast<std::size_t>(id)];
    if (kindOf(name) == Variant::Temporary) continue;
    auto use = seen.find(name);
    variables[name] = NameLiveness{true, use == seen.end() ? nullptr : use->second};
  }
  for (const auto& [name, instruction] : firstUse) {
    if (kindOf(name) == Variant::Temporary) continue;
    variables.try_emplace(std::string(name), NameLiveness{false, instruction});
  }
  return variables;
}

Json livenessResult::Document() const {
  Json ranges = Json::array();
  for (const auto& [name, range] : ranges_) {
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
  for (std::size_t b = 0; b < liveIn_.size(); ++b) {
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
  for (const auto& [name, range] : ranges_) {
    text += name;
    text += ':';
    for (const LiveSegment& segment : range.Segments) {
      text += " [" + std::to_string(segment.Start) + ", " + std::to_string(segment.End) + ")";
    }
    text += '\n';
    if (Error err = flush(false)) return err;
  }
  for (std::size_t b = 0; b < liveOut_.size(); ++b) {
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

}  // namespace holvet::dataflow
