// Reaching definitions: which value-numbered definitions of a name can reach each read.
//
// Every write of a name kills the definitions before it, also across blocks, so only names that
// some block reads before writing them can carry definitions from one block into another; the
// block-level sets hold only those names' definitions, numbered in one run per name.
#include <algorithm>
#include <unordered_map>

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
using quarvel::intermediate::MemoryModifier;
using quarvel::intermediate::Operation;
using quarvel::intermediate::Variant;

// The name an instruction defines, or none.
const Address* DefinedName(const Instruction& instruction) {
  const auto& q = instruction.Quadruple;
  auto code = static_cast<std::int64_t>(q.Operation);
  bool byResult = (code >= 1 && code <= 14) || (code >= 17 && code <= 25) || code == 37 ||
                  (code >= 40 && code <= 46) || code == 66 || code == 67 || code == 68 || code == 72 || code == 74;
  if (byResult) {
    if (q.Result && q.Result->Modifier != MemoryModifier::Indirect && IsNameOperand(q.Result)) return q.Result;
    return nullptr;
  }
  if (q.Operation == Operation::BitSetOne || q.Operation == Operation::BitSetRange) {
    return IsNameOperand(q.Arg1) ? q.Arg1 : nullptr;
  }
  return nullptr;
}

bool IsDefinition(const Instruction& instruction) {
  return quarvel::intermediate::DefinesValue(instruction.Quadruple.Operation) && instruction.ValueId != 0 &&
         DefinedName(instruction) != nullptr;
}

std::string TrimmedListing(const Instruction* instruction) {
  std::string text = quarvel::intermediate::FormatQuarvelInstruction(instruction);
  constexpr std::string_view kBlank = " \t\n\r\v\f";
  std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

std::string IdList(std::span<const std::int64_t> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ' ';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

class reachingDefinitionsResult final : public ReachingDefinitionsResult {
 public:
  const std::vector<const Instruction*>& UseSites() const override { return sites_; }

  std::vector<ReachingRead> ByUse(const Instruction* use) const override {
    std::vector<ReachingRead> reads;
    auto found = siteIndex_.find(use);
    if (found == siteIndex_.end()) return reads;
    for (std::size_t e = found->second.first; e < found->second.second; ++e) reads.push_back(Read(entries_[e]));
    return reads;
  }

  Error Export(ExportFormat format, std::ostream& writer) const override;
  Error Print(std::ostream& writer) const override;

  void Compute(const cfg::ControlFlowGraph& graph);

 private:
  struct Entry {
    std::string_view Name;
    std::size_t Offset;
    std::size_t Count;
  };
  struct Site {
    const Instruction* Use;
    std::string Text;
    std::size_t First, Last;
  };
  ReachingRead Read(const Entry& entry) const {
    return {entry.Name, std::span<const std::int64_t>(pool_.data() + entry.Offset, entry.Count)};
  }
  // The use sites in the documents' order.
  std::vector<Site> OrderedSites() const;

  std::vector<const Instruction*> sites_;
  std::unordered_map<const Instruction*, std::pair<std::size_t, std::size_t>> siteIndex_;
  std::vector<Entry> entries_;
  std::vector<std::int64_t> pool_;
};

void reachingDefinitionsResult::Compute(const cfg::ControlFlowGraph& graph) {
  UnitNames names = detail::InternNames(graph);
  const cfg::BlockList& blocks = graph.Blocks();
  const std::size_t blockCount = blocks.size();
  const std::size_t nameCount = names.Names.size();

  // The names read before written in some block.
  std::vector<char> global(nameCount, 0);
  {
    std::vector<std::uint32_t> stamp(nameCount, 0);
    for (std::size_t b = 0; b < blockCount; ++b) {
      auto mark = static_cast<std::uint32_t>(b + 1);
      for (std::size_t i = names.BlockStart[b]; i < names.BlockStart[b + 1]; ++i) {
        const auto& entry = names.Instructions[i];
        for (std::uint8_t r = 0; r < entry.ReadCount; ++r) {
          auto id = static_cast<std::size_t>(entry.Reads[r]);
          if (stamp[id] != mark) global[id] = 1;
          stamp[id] = mark;
        }
        if (entry.Write >= 0) stamp[static_cast<std::size_t>(entry.Write)] = mark;
      }
    }
  }

  // Definitions: per instruction its defined name id (or -1); the global names' definitions get
  // dense indexes, one run per name in ascending value id.
  std::vector<std::int32_t> definedId(names.Instructions.size(), -1);
  std::vector<const Instruction*> instructionAt(names.Instructions.size(), nullptr);
  std::vector<std::vector<std::pair<std::int64_t, std::size_t>>> definitionsOf(nameCount);
  {
    std::size_t k = 0;
    for (const cfg::BasicBlock* block : blocks) {
      for (const Instruction* instruction : block->Instructions()) {
        instructionAt[k] = instruction;
        if (IsDefinition(*instruction)) {
          std::int32_t id = names.Find(DefinedName(*instruction)->Name);
          definedId[k] = id;
          if (id >= 0 && global[static_cast<std::size_t>(id)]) {
            definitionsOf[static_cast<std::size_t>(id)].emplace_back(instruction->ValueId, k);
          }
        }
        ++k;
      }
    }
  }
  std::vector<std::size_t> runStart(nameCount + 1, 0);
  std::vector<std::int64_t> valueIdOf;
  std::vector<std::int32_t> indexOfInstruction(names.Instructions.size(), -1);
  for (std::size_t n = 0; n < nameCount; ++n) {
    runStart[n] = valueIdOf.size();
    auto& list = definitionsOf[n];
    std::sort(list.begin(), list.end());
    for (const auto& [valueId, k] : list) {
      indexOfInstruction[k] = static_cast<std::int32_t>(valueIdOf.size());
      valueIdOf.push_back(valueId);
    }
  }
  runStart[nameCount] = valueIdOf.size();
  const std::size_t words = (valueIdOf.size() + 63) / 64;

  // Per block: the global names written (whose earlier definitions die) and the definitions that
  // survive to the block's end.
  std::vector<std::vector<std::int32_t>> killed(blockCount);
  std::vector<std::vector<std::int32_t>> gen(blockCount);
  {
    std::vector<std::int32_t> lastDefinition(nameCount, -1);
    std::vector<std::uint32_t> stamp(nameCount, 0);
    for (std::size_t b = 0; b < blockCount; ++b) {
      auto mark = static_cast<std::uint32_t>(b + 1);
      for (std::size_t i = names.BlockStart[b]; i < names.BlockStart[b + 1]; ++i) {
        std::int32_t w = names.Instructions[i].Write;
        std::int32_t d = definedId[i];
        for (std::int32_t id : {w, d}) {
          if (id < 0 || !global[static_cast<std::size_t>(id)]) continue;
          if (stamp[static_cast<std::size_t>(id)] != mark) {
            stamp[static_cast<std::size_t>(id)] = mark;
            killed[b].push_back(id);
          }
          lastDefinition[static_cast<std::size_t>(id)] = -1;
        }
        if (d >= 0 && global[static_cast<std::size_t>(d)]) lastDefinition[static_cast<std::size_t>(d)] = indexOfInstruction[i];
      }
      for (std::int32_t id : killed[b]) {
        if (lastDefinition[static_cast<std::size_t>(id)] >= 0) gen[b].push_back(lastDefinition[static_cast<std::size_t>(id)]);
      }
    }
  }

  std::vector<Bits> in(blockCount, Bits(words)), out(blockCount, Bits(words));
  Bits scratch(words);
  auto clearRun = [&](Bits& set, std::size_t from, std::size_t to) {
    auto& w = set.Words();
    for (std::size_t bit = from; bit < to;) {
      if (bit % 64 == 0 && bit + 64 <= to) {
        w[bit / 64] = 0;
        bit += 64;
      } else {
        w[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
        ++bit;
      }
    }
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t b = 0; b < blockCount; ++b) {
      auto& acc = scratch.Words();
      std::fill(acc.begin(), acc.end(), 0);
      for (std::int64_t p : blocks[b]->Predecessors()) {
        if (p < 0 || static_cast<std::size_t>(p) >= blockCount) continue;
        const auto& o = out[static_cast<std::size_t>(p)].Words();
        for (std::size_t w = 0; w < words; ++w) acc[w] |= o[w];
      }
      if (scratch != in[b]) {
        std::swap(scratch, in[b]);
        changed = true;
      }
      scratch = in[b];
      for (std::int32_t id : killed[b]) clearRun(scratch, runStart[static_cast<std::size_t>(id)], runStart[static_cast<std::size_t>(id) + 1]);
      for (std::int32_t d : gen[b]) scratch.Set(static_cast<std::size_t>(d));
      if (scratch != out[b]) {
        std::swap(scratch, out[b]);
        changed = true;
      }
    }
  }

  // The walk: per name, either the block's incoming definitions or the last local one.
  std::vector<std::uint32_t> localStamp(nameCount, 0);
  std::vector<std::int64_t> localValue(nameCount, 0);
  std::vector<std::pair<std::string_view, std::vector<std::int64_t>>> reads;
  for (std::size_t b = 0; b < blockCount; ++b) {
    auto mark = static_cast<std::uint32_t>(b + 1);
    for (std::size_t i = names.BlockStart[b]; i < names.BlockStart[b + 1]; ++i) {
      const auto& entry = names.Instructions[i];
      reads.clear();
      for (std::uint8_t r = 0; r < entry.ReadCount; ++r) {
        auto id = static_cast<std::size_t>(entry.Reads[r]);
        std::string_view name = names.Names[id];
        if (std::any_of(reads.begin(), reads.end(), [&](const auto& read) { return read.first == name; })) continue;
        std::vector<std::int64_t> ids;
        if (localStamp[id] == mark) {
          if (localValue[id] > 0) ids.push_back(localValue[id]);
        } else if (global[id]) {
          const auto& set = in[b];
          for (std::size_t bit = runStart[id]; bit < runStart[id + 1]; ++bit) {
            if (set.Has(bit)) ids.push_back(valueIdOf[bit]);
          }
        }
        if (!ids.empty()) reads.emplace_back(name, std::move(ids));
      }
      if (entry.Write >= 0) {
        localStamp[static_cast<std::size_t>(entry.Write)] = mark;
        localValue[static_cast<std::size_t>(entry.Write)] = 0;
      }
      if (std::int32_t d = definedId[i]; d >= 0) {
        localStamp[static_cast<std::size_t>(d)] = mark;
        localValue[static_cast<std::size_t>(d)] = instructionAt[i]->ValueId;
      }
      if (reads.empty()) continue;
      std::sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::size_t first = entries_.size();
      for (auto& [name, ids] : reads) {
        std::sort(ids.begin(), ids.end());
        entries_.push_back({name, pool_.size(), ids.size()});
        pool_.insert(pool_.end(), ids.begin(), ids.end());
      }
      sites_.push_back(instructionAt[i]);
      siteIndex_.emplace(instructionAt[i], std::make_pair(first, entries_.size()));
    }
  }
}

std::vector<reachingDefinitionsResult::Site> reachingDefinitionsResult::OrderedSites() const {
  std::vector<Site> sites;
  sites.reserve(sites_.size());
  for (const Instruction* use : sites_) {
    auto range = siteIndex_.at(use);
    sites.push_back({use, TrimmedListing(use), range.first, range.second});
  }
  std::sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
    if (a.Use->TokenStreamIndex != b.Use->TokenStreamIndex) return a.Use->TokenStreamIndex < b.Use->TokenStreamIndex;
    if (a.Text != b.Text) return a.Text < b.Text;
    if (a.Use->ValueId != b.Use->ValueId) return a.Use->ValueId < b.Use->ValueId;
    return a.Use->ProgramPoint < b.Use->ProgramPoint;
  });
  return sites;
}

Error reachingDefinitionsResult::Export(ExportFormat format, std::ostream& writer) const {
  if (format == ostel::exporting::kJsonFormat) {
    Json records = Json::array();
    for (const Site& site : OrderedSites()) {
      Json perRead = Json::array();
      for (std::size_t e = site.First; e < site.Last; ++e) {
        ReachingRead read = Read(entries_[e]);
        Json entry = Json::object();
        entry["name"] = std::string(read.Name);
        entry["value_ids"] = std::vector<std::int64_t>(read.ValueIds.begin(), read.ValueIds.end());
        perRead.push_back(std::move(entry));
      }
      Json record = Json::object();
      record["use_site_value_id"] = site.Use->ValueId;
      record["use_site_token_stream_index"] = site.Use->TokenStreamIndex;
      record["use_site_text"] = site.Text;
      record["per_read"] = std::move(perRead);
      records.push_back(std::move(record));
    }
    Json document = Json::object();
    document["records"] = std::move(records);
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(writer, table);
    if (Error err = encoder.Emit(document)) {
      return ostel::errors::NewGeneralError(Component::Dataflow, Failures(), Severity::Error,
                                            kReachingDefinitionsExportFailed, err);
    }
    return nullptr;
  }
  if (format == ostel::exporting::kTextFormat) return Print(writer);
  ostel::errors::RaiseFatal(Component::Dataflow, Failures(), kUnknownExportFormat, nullptr, format);
}

Error reachingDefinitionsResult::Print(std::ostream& writer) const {
  std::string text;
  auto flush = [&](bool force) -> Error {
    if (!force && text.size() < (1u << 16)) return nullptr;
    writer.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
    if (force) writer.flush();
    if (!writer) return ostel::support::NewError("write of the reaching-definitions print failed");
    return nullptr;
  };
  for (const Site& site : OrderedSites()) {
    for (std::size_t e = site.First; e < site.Last; ++e) {
      ReachingRead read = Read(entries_[e]);
      text += ostel::support::Format("value-id=%d token=%d %q -> %s = %v\n", site.Use->ValueId,
                                     site.Use->TokenStreamIndex, site.Text, read.Name, IdList(read.ValueIds));
      if (Error err = flush(false)) return err;
    }
  }
  return flush(true);
}

}  // namespace

std::shared_ptr<const ReachingDefinitionsResult> ComputeReachingDefinitions(const IntermediateCodeUnit& unit,
                                                                             const cfg::ControlFlowGraph& graph) {
  (void)unit;
  auto result = std::make_shared<reachingDefinitionsResult>();
  result->Compute(graph);
  return result;
}

}  // namespace holvet::dataflow
