// Liveness: program points, a backward fixpoint over the names that cross block boundaries,
// live ranges per name, live-out sets, and per-block variable liveness on demand.
#include <algorithm>

#include "holvet/dataflow/dataflow.h"
#include "holvet/dataflow/unit_names.h"
#include "ostel/support/format.h"
#include "ostel/support/json.h"

namespace holvet::dataflow {

namespace {

using detail::Bits;
using detail::UnitNames;
using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::support::Json;
using quarvel::intermediate::Variant;

std::string TrimmedListing(const Instruction* instruction) {
  std::string text = quarvel::intermediate::FormatQuarvelInstruction(instruction);
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

class livenessResult final : public LivenessResult {
 public:
  const LiveRangeMap& LiveRanges() const override { return ranges_; }

  const dataflow::LiveRange* LiveRange(std::string_view name) const override {
    auto found = rangeIndex_.find(name);
    return found == rangeIndex_.end() ? nullptr : found->second;
  }

  bool IsLiveOut(std::int64_t blockId, std::string_view name) const override {
    if (blockId < 0 || blockId >= static_cast<std::int64_t>(liveOut_.size())) return false;
    auto found = globalIndex_.find(name);
    return found != globalIndex_.end() && liveOut_[static_cast<std::size_t>(blockId)].Has(found->second);
  }

  std::vector<std::string> LiveOut(std::int64_t blockId) const override {
    std::vector<std::string> names;
    if (blockId < 0 || blockId >= static_cast<std::int64_t>(liveOut_.size())) return names;
    liveOut_[static_cast<std::size_t>(blockId)].ForEach([&](std::size_t g) { names.push_back(globals_[g]); });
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
  std::unordered_map<std::string_view, const dataflow::LiveRange*> rangeIndex_;
  // The names that some block reads before writing them: only they can be live across blocks.
  std::vector<std::string> globals_;
  std::unordered_map<std::string_view, std::size_t> globalIndex_;
  std::vector<Bits> liveIn_;
  std::vector<Bits> liveOut_;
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

  // Upward-exposed reads per block; their names are the global ones.
  std::vector<std::int32_t> globalOf(nameCount, -1);
  std::vector<std::uint32_t> writtenStamp(nameCount, 0);
  std::vector<std::vector<std::int32_t>> exposed(blockCount);
  std::vector<std::vector<std::int32_t>> written(blockCount);
  for (std::size_t b = 0; b < blockCount; ++b) {
    auto stamp = static_cast<std::uint32_t>(b + 1);
    for (std::size_t i = names.BlockStart[b]; i < names.BlockStart[b + 1]; ++i) {
      const auto& entry = names.Instructions[i];
      for (std::uint8_t r = 0; r < entry.ReadCount; ++r) {
        std::int32_t id = entry.Reads[r];
        if (writtenStamp[static_cast<std::size_t>(id)] == stamp) continue;
        // Marked as written too, so a second read is not listed again.
        writtenStamp[static_cast<std::size_t>(id)] = stamp;
        exposed[b].push_back(id);
        if (globalOf[static_cast<std::size_t>(id)] < 0) {
          globalOf[static_cast<std::size_t>(id)] = static_cast<std::int32_t>(globals_.size());
          globals_.emplace_back(names.Names[static_cast<std::size_t>(id)]);
        }
      }
      if (entry.Write >= 0 && writtenStamp[static_cast<std::size_t>(entry.Write)] != stamp) {
        writtenStamp[static_cast<std::size_t>(entry.Write)] = stamp;
        written[b].push_back(entry.Write);
      }
    }
  }
  for (std::size_t g = 0; g < globals_.size(); ++g) globalIndex_.emplace(globals_[g], g);

  // use and def over the global names; def holds the names written before any read in the block.
  const std::size_t words = (globals_.size() + 63) / 64;
  std::vector<Bits> use(blockCount, Bits(words)), def(blockCount, Bits(words));
  for (std::size_t b = 0; b < blockCount; ++b) {
    for (std::int32_t id : exposed[b]) use[b].Set(static_cast<std::size_t>(globalOf[static_cast<std::size_t>(id)]));
    for (std::int32_t id : written[b]) {
      if (std::int32_t g = globalOf[static_cast<std::size_t>(id)]; g >= 0) def[b].Set(static_cast<std::size_t>(g));
    }
  }
  liveIn_.assign(blockCount, Bits(words));
  liveOut_.assign(blockCount, Bits(words));
  Bits scratch(words);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t b = blockCount; b-- > 0;) {
      auto& out = scratch.Words();
      std::fill(out.begin(), out.end(), 0);
      for (std::int64_t s : blocks[b]->Successors()) {
        if (s < 0 || static_cast<std::size_t>(s) >= blockCount) continue;
        const auto& in = liveIn_[static_cast<std::size_t>(s)].Words();
        for (std::size_t w = 0; w < words; ++w) out[w] |= in[w];
      }
      if (scratch != liveOut_[b]) {
        std::swap(scratch, liveOut_[b]);
        changed = true;
      }
      // in = out - def + use, built in the scratch set.
      auto& in = scratch.Words();
      const auto& o = liveOut_[b].Words();
      const auto& d = def[b].Words();
      const auto& u = use[b].Words();
      for (std::size_t w = 0; w < words; ++w) in[w] = (o[w] & ~d[w]) | u[w];
      if (scratch != liveIn_[b]) {
        std::swap(scratch, liveIn_[b]);
        changed = true;
      }
    }
  }

  // Live ranges: a backward walk of every block from its live-out names.
  std::vector<std::vector<LiveSegment>> segments(nameCount);
  std::vector<std::int64_t> openEnd(nameCount, -1);
  std::vector<std::int32_t> opened;
  std::vector<std::int32_t> localOfGlobal(globals_.size(), -1);
  for (std::size_t n = 0; n < nameCount; ++n) {
    if (globalOf[n] >= 0) localOfGlobal[static_cast<std::size_t>(globalOf[n])] = static_cast<std::int32_t>(n);
  }
  for (std::size_t b = 0; b < blockCount; ++b) {
    const auto& instructions = blocks[b]->Instructions();
    if (instructions.empty()) continue;
    std::int64_t first = instructions.front()->ProgramPoint;
    std::int64_t last = instructions.back()->ProgramPoint;
    opened.clear();
    liveOut_[b].ForEach([&](std::size_t g) {
      std::int32_t id = localOfGlobal[g];
      openEnd[static_cast<std::size_t>(id)] = last;
      opened.push_back(id);
    });
    for (std::size_t i = names.BlockStart[b + 1]; i-- > names.BlockStart[b];) {
      const auto& entry = names.Instructions[i];
      std::int64_t p = instructions[i - names.BlockStart[b]]->ProgramPoint;
      if (entry.Write >= 0) {
        auto w = static_cast<std::size_t>(entry.Write);
        if (openEnd[w] >= 0) {
          segments[w].push_back({p, openEnd[w]});
          openEnd[w] = -1;
        } else {
          segments[w].push_back({p, p});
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
      segments[n].push_back({first, openEnd[n]});
      openEnd[n] = -1;
    }
  }

  // Coalescing, then the ranges in name order.
  for (std::size_t n = 0; n < nameCount; ++n) {
    auto& list = segments[n];
    if (list.empty()) continue;
    std::sort(list.begin(), list.end(), [](const LiveSegment& a, const LiveSegment& b) { return a.Start < b.Start; });
    std::size_t kept = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[kept].End >= list[i].Start) {
        list[kept].End = std::max(list[kept].End, list[i].End);
      } else {
        list[++kept] = list[i];
      }
    }
    list.resize(kept + 1);
    auto [it, fresh] = ranges_.emplace(std::string(names.Names[n]), dataflow::LiveRange{});
    it->second.Segments = std::move(list);
  }
  rangeIndex_.reserve(ranges_.size());
  for (const auto& [name, range] : ranges_) rangeIndex_.emplace(name, &range);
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
  liveIn_[static_cast<std::size_t>(blockId)].ForEach([&](std::size_t g) {
    if (kindOf(globals_[g]) == Variant::Temporary) return;
    auto use = seen.find(globals_[g]);
    variables[globals_[g]] = NameLiveness{true, use == seen.end() ? nullptr : use->second};
  });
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
  if (format == ostel::exporting::kJsonFormat) {
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(writer, table);
    if (Error err = encoder.Emit(Document())) {
      return ostel::errors::NewGeneralError(Component::Dataflow, Failures(), Severity::Error, kLivenessExportFailed, err);
    }
    return nullptr;
  }
  if (format == ostel::exporting::kTextFormat) return Print(writer);
  ostel::errors::RaiseFatal(Component::Dataflow, Failures(), kUnknownExportFormat, nullptr, format);
}

Error livenessResult::Print(std::ostream& writer) const {
  std::string text;
  auto flush = [&](bool force) -> Error {
    if (!force && text.size() < (1u << 16)) return nullptr;
    writer.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
    if (force) writer.flush();
    if (!writer) return ostel::support::NewError("write of the liveness print failed");
    return nullptr;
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
