// Reaching definitions: which value-numbered definitions of a name can reach each read.
//
// Every write of a name kills the definitions before it, also across blocks, so only names that
// some block reads before writing them can carry definitions from one block into another; the
// block-level sets hold only those names' definitions, numbered in one run per name.
#include <algorithm>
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
using quarvel::intermediate::Operation;
using quarvel::intermediate::Variant;

class reachingDefinitionsResult final : public ReachingDefinitionsResult {
 public:
  const std::vector<const Instruction*>& UseSites() const override { return sites_; }

  std::vector<ReachingRead> ByUse(const Instruction* use) const override {
    std::vector<ReachingRead> reads;
    if (siteSlots_.empty()) return reads;
    for (std::size_t at = SlotOf(use);; at = (at + 1) & (siteSlots_.size() - 1)) {
      std::uint32_t site = siteSlots_[at];
      if (site == kNoSite) return reads;
      if (sites_[site] != use) continue;
      for (std::size_t e = siteEntries_[site]; e < siteEntries_[site + 1]; ++e) reads.push_back(Read(entries_[e]));
      return reads;
    }
  }

  Error Export(ExportFormat format, std::ostream& writer) const override;
  Error Print(std::ostream& writer) const override;

  void Compute(const cfg::ControlFlowGraph& graph);

 private:
  // A name read and its definitions in the pool; sixteen bytes, as there is one for nearly every
  // read.
  struct Entry {
    std::int32_t Name;
    std::uint32_t Count;
    std::size_t Offset;
  };
  struct Site {
    const Instruction* Use;
    std::string Text;
    std::size_t First, Last;
  };
  ReachingRead Read(const Entry& entry) const {
    return {names_.Name(entry.Name), std::span<const std::int64_t>(pool_.data() + entry.Offset, entry.Count)};
  }
  // The use sites in the documents' order.
  std::vector<Site> OrderedSites() const;
  Json Document() const;

  // The names the entries point into.
  UnitNames names_;
  std::vector<const Instruction*> sites_;
  // Per site the first of its entries, and one more at the end.
  detail::List<std::size_t> siteEntries_;
  // The sites' indexes by instruction address, in open addressing.
  static constexpr std::uint32_t kNoSite = ~std::uint32_t{0};
  detail::List<std::uint32_t> siteSlots_;
  std::size_t SlotOf(const Instruction* use) const {
    auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(use)) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(key >> 32) & (siteSlots_.size() - 1);
  }
  detail::List<Entry> entries_;
  detail::List<std::int64_t> pool_;
};

void reachingDefinitionsResult::Compute(const cfg::ControlFlowGraph& graph) {
  names_ = detail::InternNames(graph, nullptr, /*definitions=*/true);
  const UnitNames& names = names_;
  const cfg::BlockList& blocks = graph.Blocks();
  const std::size_t blockCount = blocks.size();
  const std::size_t nameCount = names.NameCount();

  // Only the names that cross blocks carry definitions from one block into another, and only
  // into blocks where they are live: every write kills, so a definition of a dead name cannot
  // reach any read.
  const detail::BlockEdges edges = detail::NeighbourLists(blocks);
  const detail::Adjacency& successors = edges.Successors;
  detail::GlobalLiveness live = detail::SolveGlobalLiveness(names, edges.Predecessors, detail::LivenessSets::ByName);

  // What each instruction defines, recorded while its record was at hand.
  const detail::List<std::int64_t>& definedValue = names.DefinedValue;
  const detail::List<const Instruction*>& instructionAt = names.Order;

  // The definitions of global names that survive to the end of their block: the last write of
  // each name, when that write is a definition.
  struct Surviving {
    std::int32_t Global;
    std::int32_t Block;
    std::int64_t ValueId;
  };
  detail::List<Surviving> gen;
  {
    std::size_t bound = 0;
    for (const auto& entry : names.Instructions) {
      std::int32_t d = entry.Defined();
      bound += d >= 0 && live.GlobalOf[static_cast<std::size_t>(d)] >= 0;
    }
    gen.reserve(bound);
    detail::List<std::int64_t> last(live.Globals.size(), 0);
    detail::List<std::int32_t> touched;
    for (std::size_t b = 0; b < blockCount; ++b) {
      touched.clear();
      for (std::size_t i = names.BlockStart[b]; i < names.BlockStart[b + 1]; ++i) {
        for (std::int32_t id : {names.Instructions[i].Write(), names.Instructions[i].Defined()}) {
          if (id < 0) continue;
          std::int32_t g = live.GlobalOf[static_cast<std::size_t>(id)];
          if (g < 0) continue;
          if (last[static_cast<std::size_t>(g)] == 0) touched.push_back(g);
          last[static_cast<std::size_t>(g)] = -1;
        }
        if (std::int32_t d = names.Instructions[i].Defined(); d >= 0) {
          if (std::int32_t g = live.GlobalOf[static_cast<std::size_t>(d)]; g >= 0) {
            last[static_cast<std::size_t>(g)] = definedValue[i];
          }
        }
      }
      for (std::int32_t g : touched) {
        if (last[static_cast<std::size_t>(g)] > 0)
          gen.push_back({g, static_cast<std::int32_t>(b), last[static_cast<std::size_t>(g)]});
        last[static_cast<std::size_t>(g)] = 0;
      }
    }
  }
  // By name, then value id, so that every block receives its definitions in that order.
  std::sort(gen.begin(), gen.end(), [](const Surviving& a, const Surviving& b) {
    return a.Global != b.Global ? a.Global < b.Global : a.ValueId < b.ValueId;
  });


  // Each surviving definition flows forward into the blocks where its name is live, through
  // blocks that do not write the name. Only the blocks that read the name before writing it ask
  // for its incoming definitions, so only there are arrivals kept. The stamp keeps one visit per
  // definition and block; the marks say where the name at hand is live in, where it is written
  // and where it is read first.
  // Per definition (an index into gen) the blocks it reaches that read its name first; gen is
  // in (name, value id) order, so when turned around, a block's arrivals are too.
  detail::List<std::size_t> reachStart(gen.size() + 1, 0);
  detail::List<std::int32_t> reached;
  {
    detail::List<std::uint32_t> stamp(blockCount, 0), liveMark(blockCount, 0), writtenMark(blockCount, 0),
        readMark(blockCount, 0);
    detail::List<std::int32_t> stack;
    std::uint32_t mark = 0;
    std::int32_t marked = -1;
    for (std::size_t d = 0; d < gen.size(); ++d) {
      const Surviving& definition = gen[d];
      reachStart[d] = reached.size();
      if (definition.Global != marked) {
        marked = definition.Global;
        auto name = static_cast<std::uint32_t>(marked) + 1;
        for (std::int32_t b : live.LiveInBlocks[static_cast<std::size_t>(marked)])
          liveMark[static_cast<std::size_t>(b)] = name;
        for (std::int32_t b : live.WritingBlocks[static_cast<std::size_t>(marked)])
          writtenMark[static_cast<std::size_t>(b)] = name;
        for (std::int32_t b : live.ReadingBlocks[static_cast<std::size_t>(marked)])
          readMark[static_cast<std::size_t>(b)] = name;
      }
      auto name = static_cast<std::uint32_t>(marked) + 1;
      ++mark;
      stack.clear();
      auto push = [&](std::size_t from) {
        for (std::int32_t s : successors[from]) stack.push_back(s);
      };
      push(static_cast<std::size_t>(definition.Block));
      while (!stack.empty()) {
        auto at = static_cast<std::size_t>(stack.back());
        stack.pop_back();
        if (stamp[at] == mark || liveMark[at] != name) continue;
        stamp[at] = mark;
        if (readMark[at] == name) reached.push_back(static_cast<std::int32_t>(at));
        if (writtenMark[at] != name) push(at);
      }
    }
    reachStart[gen.size()] = reached.size();
  }
  // Per block its incoming definitions, by name and then value id.
  detail::IdSets incoming;
  {
    detail::List<std::uint32_t> count(blockCount, 0);
    for (std::int32_t b : reached) ++count[static_cast<std::size_t>(b)];
    incoming = detail::IdSets::Sized(blockCount, [&](std::size_t b) { return count[b]; });
    for (std::size_t d = 0; d < gen.size(); ++d) {
      for (std::size_t k = reachStart[d]; k < reachStart[d + 1]; ++k)
        incoming.Place(static_cast<std::size_t>(reached[k]), static_cast<std::int32_t>(d));
    }
    incoming.Finish();
  }
  reached = {};
  reachStart = {};
  detail::List<char> global(nameCount, 0);
  for (std::size_t n = 0; n < nameCount; ++n) global[n] = live.GlobalOf[n] >= 0;

  // The walk: per name, either the block's incoming definitions or the last local one.
  detail::List<std::uint32_t> localStamp(nameCount, 0);
  detail::List<std::int64_t> localValue(nameCount, 0);
  // The entries of the instruction at hand; their value ids go straight into the pool.
  detail::List<Entry> reads;
  reads.reserve(3);
  // Every instruction that reads a name may become a site, with an entry for every name read.
  {
    std::size_t readers = 0, readCount = 0;
    for (const auto& entry : names.Instructions) {
      readers += entry.ReadSlots != 0;
      readCount += static_cast<std::size_t>((entry.ReadSlots & 1) + ((entry.ReadSlots >> 1) & 1) + (entry.ReadSlots >> 2));
    }
    sites_.reserve(readers);
    siteEntries_.reserve(readers + 1);
    entries_.reserve(readCount);
    pool_.reserve(readCount);
  }
  for (std::size_t b = 0; b < blockCount; ++b) {
    auto mark = static_cast<std::uint32_t>(b + 1);
    for (std::size_t i = names.BlockStart[b]; i < names.BlockStart[b + 1]; ++i) {
      const auto& entry = names.Instructions[i];
      reads.clear();
      entry.ForEachRead([&](std::int32_t read) {
        auto id = static_cast<std::size_t>(read);
        if (std::any_of(reads.begin(), reads.end(), [&](const Entry& e) { return e.Name == read; })) return;
        std::size_t offset = pool_.size();
        if (localStamp[id] == mark) {
          if (localValue[id] > 0) pool_.push_back(localValue[id]);
        } else if (global[id]) {
          // Already ascending by value id.
          std::int32_t g = live.GlobalOf[id];
          const auto arriving = incoming[b];
          auto from = std::lower_bound(arriving.begin(), arriving.end(), g,
                                       [&](std::int32_t a, std::int32_t c) { return gen[static_cast<std::size_t>(a)].Global < c; });
          for (auto it = from; it != arriving.end() && gen[static_cast<std::size_t>(*it)].Global == g; ++it)
            pool_.push_back(gen[static_cast<std::size_t>(*it)].ValueId);
        }
        if (pool_.size() > offset) reads.push_back({read, static_cast<std::uint32_t>(pool_.size() - offset), offset});
      });
      if (std::int32_t w = entry.Write(); w >= 0) {
        localStamp[static_cast<std::size_t>(w)] = mark;
        localValue[static_cast<std::size_t>(w)] = 0;
      }
      if (std::int32_t d = names.Instructions[i].Defined(); d >= 0) {
        localStamp[static_cast<std::size_t>(d)] = mark;
        localValue[static_cast<std::size_t>(d)] = definedValue[i];
      }
      if (reads.empty()) continue;
      std::sort(reads.begin(), reads.end(),
                [&](const Entry& a, const Entry& c) { return names.Name(a.Name) < names.Name(c.Name); });
      std::size_t first = entries_.size();
      entries_.insert(entries_.end(), reads.begin(), reads.end());
      sites_.push_back(instructionAt[i]);
      siteEntries_.push_back(first);
    }
  }
  siteEntries_.push_back(entries_.size());
  if (!sites_.empty()) {
    std::size_t size = 2;
    while (size < sites_.size() * 2) size *= 2;
    siteSlots_.assign(size, kNoSite);
    // The slots are scattered over a table larger than the cache: each is fetched a few sites
    // ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < sites_.size(); ++i) {
      if (i + kAhead < sites_.size()) __builtin_prefetch(&siteSlots_[SlotOf(sites_[i + kAhead])], 1);
      std::size_t at = SlotOf(sites_[i]);
      while (siteSlots_[at] != kNoSite) at = (at + 1) & (size - 1);
      siteSlots_[at] = static_cast<std::uint32_t>(i);
    }
  }
  // The walks' lists are not read again.
  detail::ReleaseLists(names_);
}

std::vector<reachingDefinitionsResult::Site> reachingDefinitionsResult::OrderedSites() const {
  std::vector<Site> sites;
  sites.reserve(sites_.size());
  for (const Instruction* use : sites_) {
    std::size_t at = sites.size();
    sites.push_back({use, TrimmedListing(use), siteEntries_[at], siteEntries_[at + 1]});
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
  return detail::ExportDocumentOrPrint(
      format, writer, kReachingDefinitionsExportFailed, [&] { return Document(); }, [&] { return Print(writer); });
}

Json reachingDefinitionsResult::Document() const {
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
  return document;
}

Error reachingDefinitionsResult::Print(std::ostream& writer) const {
  cfg::PrintWriter print(writer);
  std::string& text = print.Text();
  auto flush = [&](bool force) -> Error {
    return print.Flush(force) ? nullptr : ostel::support::NewError("write of the reaching-definitions print failed");
  };
  for (const Site& site : OrderedSites()) {
    for (std::size_t e = site.First; e < site.Last; ++e) {
      ReachingRead read = Read(entries_[e]);
      text +=
          ostel::support::Format("value-id=%d token=%d %q -> %s = %v\n", site.Use->ValueId, site.Use->TokenStreamIndex,
                                 site.Text, read.Name, cfg::BracketedList(read.ValueIds, " "));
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
