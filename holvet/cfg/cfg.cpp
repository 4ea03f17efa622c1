#include "holvet/cfg/cfg.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_set>

#include "holvet/cfg/name_table.h"
#include "holvet/cfg/print.h"
#include "ostel/support/format.h"
#include "ostel/support/json.h"

namespace holvet::cfg {

namespace {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::support::Json;
using quarvel::intermediate::Address;
using quarvel::intermediate::Operation;
using quarvel::intermediate::Value;

constexpr std::array<std::string_view, 6> kTerminatorNames = {
#define HOLVET_CFG_NAME(name, text) text,
    HOLVET_CFG_TERMINATOR_KINDS(HOLVET_CFG_NAME)
#undef HOLVET_CFG_NAME
};

// How many instructions ahead the scan fetches the records it will read.
constexpr std::size_t kFetchAhead = 16;

constexpr bool IsConditionalJump(Operation op) {
  return op >= Operation::JumpEqual && op <= Operation::JumpGreaterEqual;
}
constexpr bool EndsBlock(Operation op) {
  return op == Operation::Jump || IsConditionalJump(op) || op == Operation::JumpTable;
}

// Whether the scan has anything to do at an instruction of the operation besides keeping its
// block open: the jumps, branch targets, prologues and epilogues. Nearly every instruction is of
// none of them, which one shift of a mask tells. The mask is built from EndsBlock, so a jump added
// there is marked too.
constexpr Operation kFirstMarked = Operation::Jump;
static_assert(quarvel::intermediate::kLastOperation - static_cast<std::int64_t>(kFirstMarked) < 64,
              "an operation past the mask's reach would never be marked");
constexpr std::uint64_t MarkedMask() {
  std::uint64_t mask = 0;
  for (auto code = static_cast<std::int64_t>(kFirstMarked); code <= quarvel::intermediate::kLastOperation; ++code) {
    const auto op = static_cast<Operation>(code);
    if (EndsBlock(op) || op == Operation::BranchTarget || op == Operation::Prologue || op == Operation::Epilogue) {
      mask |= std::uint64_t{1} << (code - static_cast<std::int64_t>(kFirstMarked));
    }
  }
  return mask;
}
constexpr std::uint64_t kMarked = MarkedMask();
[[gnu::always_inline]] inline bool Marked(Operation op) {
  const unsigned from = static_cast<unsigned>(op) - static_cast<unsigned>(kFirstMarked);
  return from < 64 && ((kMarked >> from) & 1) != 0;
}

// A fatal cfg error whose text names no message code.
[[noreturn]] void RaiseUncoded(std::string text) {
  ostel::support::RaisePanic(std::make_shared<ostel::errors::GeneralError>(
      ostel::errors::Attribution{ostel::support::NewError(std::move(text)), 0, Component::Cfg, Severity::Fatal},
      nullptr));
}

// The formatting argument that prints a literal value's kind by "%T".
ostel::support::Arg ValueArg(const Value& value) {
  struct Visitor {
    ostel::support::Arg operator()(std::monostate) const { return {}; }
    ostel::support::Arg operator()(bool b) const { return b; }
    ostel::support::Arg operator()(std::int64_t i) const { return i; }
    ostel::support::Arg operator()(std::uint64_t u) const { return u; }
    ostel::support::Arg operator()(double f) const { return f; }
    ostel::support::Arg operator()(const std::string& s) const { return s; }
    ostel::support::Arg operator()(const quarvel::intermediate::ValueList& list) const {
      return ostel::support::Arg(Value(list).String());
    }
  };
  return std::visit(Visitor{}, value.data);
}

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Asked for every label of the unit, so the test that decides is made in place.
[[gnu::always_inline]] inline std::string_view Trim(std::string_view text) {
  // Labels the generator makes have no blanks around them: two bytes tell.
  if (!text.empty() && !IsBlank(text.front()) && !IsBlank(text.back())) return text;
  return ostel::support::TrimSpace(text);
}

// The text of a label operand; a label that is not a text raises 12004.
std::string_view LabelText(const Address* operand) {
  const std::string* text = operand ? operand->Value.Text() : nullptr;
  if (!text) {
    ostel::errors::RaiseFatal(Component::Cfg, Failures(), kLabelNotText, nullptr,
                              ValueArg(operand ? operand->Value.get() : Value()));
  }
  return *text;
}

// Calls visit for each label a label text names: the text split at every "," with blanks
// trimmed.
template <class F>
void ForEachLabel(std::string_view rest, F&& visit) {
  for (;;) {
    std::size_t comma = rest.find(',');
    visit(Trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

std::vector<std::string> LabelList(std::string_view text, bool present) {
  std::vector<std::string> labels;
  if (present) ForEachLabel(text, [&](std::string_view label) { labels.emplace_back(label); });
  return labels;
}

std::string TextList(const std::vector<std::string>& items, std::string_view separator) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  out += ']';
  return out;
}

class basicBlock final : public BasicBlock {
 public:
  bool Entry() const override { return entry; }
  bool Exit() const override { return exit; }
  const std::string& FunctionName() const override { return *functionName; }
  std::int64_t Id() const override { return id; }
  std::span<Instruction* const> Instructions() const override { return {list->data() + start, count}; }
  std::vector<std::string> Labels() const override { return LabelList(labelText(), labelData != nullptr); }
  std::span<const std::int64_t> Predecessors() const override { return {predecessors, predecessorCount}; }
  std::span<const std::int64_t> Successors() const override { return {successors, successorCount}; }
  TerminatorKind Terminator() const override { return terminator; }
  std::int64_t TokenStreamIndex() const override { return tokenStreamIndex; }

  std::string String() const override {
    std::string out = "block " + std::to_string(Id()) + "\n";
    out += "  function_name: " + *functionName + "\n";
    out += "  labels: " + TextList(Labels(), ", ") + "\n";
    out += "  predecessors: " + BracketedList(Predecessors(), ", ") + "\n";
    out += "  successors: " + BracketedList(Successors(), ", ") + "\n";
    out += "  terminator: " + cfg::String(terminator) + "\n";
    out += std::string("  entry: ") + (entry ? "true" : "false") + "\n";
    out += std::string("  exit: ") + (exit ? "true" : "false") + "\n";
    out += "  token_stream_index: " + std::to_string(TokenStreamIndex()) + "\n";
    out += "  instructions:\n";
    for (const Instruction* instruction : Instructions()) {
      out += "  " + quarvel::intermediate::FormatQuarvelInstruction(instruction) + "\n";
    }
    return out;
  }

  std::string_view labelText() const { return {labelData, labelSize}; }

  // A unit holds a block per few instructions and keeps its graph to the end, so the record is
  // kept to 80 bytes: the pointers first, then the numbers in 32 bits (a unit's instructions, and
  // so its blocks and its token positions, are counted far below 2^31), then the flags.
  // Shared by the blocks of one function (the graph owns the texts).
  const std::string* functionName = nullptr;
  // The label operand's text (the unit owns it), when the block begins with a branch target;
  // none (null) otherwise.
  const char* labelData = nullptr;
  // The run [start, start + count) of the unit's list, found through the list itself, so that the
  // blocks copy no pointers (a block per few instructions made that a second list of the unit).
  const std::vector<Instruction*>* list = nullptr;
  // The distinct neighbours, in the graph's pools: one list per kind for all blocks, not two
  // small allocations per block.
  std::int64_t* predecessors = nullptr;
  std::int64_t* successors = nullptr;
  std::uint32_t labelSize = 0;
  std::int32_t id = 0;
  std::int32_t tokenStreamIndex = -1;
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  std::uint32_t predecessorCount = 0;
  std::uint32_t successorCount = 0;
  TerminatorKind terminator = TerminatorKind::Unknown;
  bool entry = false;
  bool exit = false;
};
static_assert(sizeof(basicBlock) <= 80, "a unit holds a block per few instructions");

class edge final : public Edge {
 public:
  edge(std::int64_t from, std::int64_t to) : from_(from), to_(to) {}
  std::int64_t From() const override { return from_; }
  std::int64_t To() const override { return to_; }
  std::string String() const override { return std::to_string(from_) + " -> " + std::to_string(to_); }

 private:
  std::int64_t from_;
  std::int64_t to_;
};

Error ExportFailure(Error cause) {
  return ostel::errors::NewGeneralError(Component::Cfg, Failures(), Severity::Error, kExportFailed, std::move(cause));
}

// Writes the tree print line by line: prefix, connector, text.
class TreeWriter {
 public:
  explicit TreeWriter(std::ostream& writer) : print_(writer) {}
  // False once a write failed.
  bool Line(const std::string& prefix, std::string_view text) {
    std::string& out = print_.Text();
    out += prefix;
    out += "+- ";
    out += text;
    out += '\n';
    return print_.Flush();
  }
  bool Flush() { return print_.Flush(true); }

 private:
  PrintWriter print_;
};

class controlFlowGraph final : public ControlFlowGraph {
 public:
  explicit controlFlowGraph(const IntermediateCodeUnit* unit) : unit_(unit) {}

  const cfg::BasicBlock* BasicBlock(std::int64_t id) const override {
    if (id < 0 || id >= BlockCount()) return nullptr;
    return blockList_[static_cast<std::size_t>(id)];
  }
  std::unique_ptr<ostel::collection::Iterator<const cfg::BasicBlock*>> BasicBlockIterator() const override {
    return ostel::collection::NewIterator(blockList_);
  }
  const BlockList& BasicBlocksOfFunction(std::string_view name) const override {
    static const BlockList kNone;
    if (name.empty()) return kNone;
    auto found = byFunction_.find(name);
    return found == byFunction_.end() ? kNone : found->second;
  }
  const BlockList& Blocks() const override { return blockList_; }
  std::int64_t BlockCount() const override { return static_cast<std::int64_t>(blockList_.size()); }
  std::unique_ptr<ostel::collection::Iterator<const cfg::Edge*>> EdgeIterator() const override {
    return ostel::collection::NewIterator(Edges());
  }
  std::vector<const cfg::Edge*> Edges() const override {
    std::vector<const cfg::Edge*> list;
    list.reserve(edges_.size());
    for (const edge& e : edges_) list.push_back(&e);
    return list;
  }
  std::int64_t EdgeCount() const override { return static_cast<std::int64_t>(edges_.size()); }
  const IntermediateCodeUnit* Unit() const override { return unit_; }

  void Build() override;
  Error Export(ExportFormat format, std::ostream& writer) const override;
  Error Print(std::ostream& writer) const override;

 private:
  // While building, per block, where its jump goes: what the scan learns of the block's last
  // instruction while it is at hand (the block itself takes the rest), so that nothing later goes
  // back to the unit's scattered records.
  struct Jump {
    // The target label by id in labels_, or -1; when the label operand is not a text, the
    // operand, whose error is raised in edge order.
    std::int32_t target = -1;
    bool targetNotText = false;
    const Address* targetOperand = nullptr;
  };
  // Makes the open block, the run from its start to the end position (exclusive) of the unit's
  // list.
  void Close(std::size_t end);
  std::vector<Jump> jumps_;
  // While building: every label named by a branch target or a jump, and the block each names
  // (-1 while none does; a later block takes a label over).
  NameTable labels_;
  std::vector<std::int64_t> blockOfLabel_;
  std::int32_t InternLabel(std::string_view label) {
    bool fresh = false;
    std::int32_t id = labels_.Intern(label, fresh);
    if (fresh) blockOfLabel_.push_back(-1);
    return id;
  }
  void BuildEdges();
  void AddEdge(std::int64_t from, std::int64_t to);
  Json Document() const;

  const IntermediateCodeUnit* unit_;
  std::vector<basicBlock> blocks_;
  // Every block's successors, then every block's predecessors, each block's run in block order.
  std::vector<std::int64_t> neighbours_;
  BlockList blockList_;
  std::vector<edge> edges_;
  // The texts of the functions' names, one per prologue, which the blocks point to.
  std::deque<std::string> functionNames_;
  std::map<std::string, BlockList, std::less<>> byFunction_;
  // The block being filled, if any: where it starts and its function.
  bool open_ = false;
  std::size_t openStart_ = 0;
  const std::string* openFunction_ = nullptr;
};

void controlFlowGraph::Close(std::size_t end) {
  open_ = false;
  const std::vector<Instruction*>& list = unit_->Instructions();
  basicBlock& made = blocks_.emplace_back();
  made.id = static_cast<std::int32_t>(blocks_.size() - 1);
  made.entry = made.id == 0;
  made.functionName = openFunction_;
  made.list = &list;
  made.start = static_cast<std::uint32_t>(openStart_);
  made.count = static_cast<std::uint32_t>(end > openStart_ ? end - openStart_ : 0);
  Jump& jump = jumps_.emplace_back();
  if (made.count == 0) return;
  // A branch target's label must be a text; checked now, so errors come in list order.
  const Instruction* first = list[openStart_];
  made.tokenStreamIndex = first->TokenStreamIndex;
  if (first->Quadruple.Operation == Operation::BranchTarget) {
    const std::string_view labels = LabelText(first->Quadruple.Result);
    made.labelData = labels.data();
    made.labelSize = static_cast<std::uint32_t>(labels.size());
    const std::int64_t block = made.id;
    ForEachLabel(labels, [&](std::string_view label) {
      blockOfLabel_[static_cast<std::size_t>(InternLabel(label))] = block;
    });
  }
  const Instruction* last = list[end - 1];
  Operation op = last->Quadruple.Operation;
  if (op == Operation::Jump) {
    made.terminator = TerminatorKind::Jump;
  } else if (IsConditionalJump(op)) {
    made.terminator = TerminatorKind::ConditionalJump;
  } else if (op == Operation::Epilogue) {
    made.terminator = TerminatorKind::Exit;
  } else if (op == Operation::JumpTable) {
    made.terminator = TerminatorKind::JumpTable;
  } else {
    made.terminator = TerminatorKind::Fallthrough;
  }
  if (op == Operation::Jump || IsConditionalJump(op)) {
    const Address* operand = last->Quadruple.Result;
    const std::string* text = operand ? operand->Value.Text() : nullptr;
    if (!text) {
      jump.targetNotText = true;
      jump.targetOperand = operand;
    } else {
      std::string_view all = *text;
      jump.target = InternLabel(Trim(all.substr(0, all.find(','))));
    }
  }
}

void controlFlowGraph::Build() {
  blocks_.clear();
  neighbours_.clear();
  jumps_.clear();
  labels_ = NameTable();
  blockOfLabel_.clear();
  blockList_.clear();
  edges_.clear();
  functionNames_.clear();
  byFunction_.clear();
  open_ = false;
  static const std::string kNoFunction;
  const std::string* functionName = &kNoFunction;
  const std::vector<Instruction*>* list = unit_ ? &unit_->Instructions() : nullptr;
  std::size_t count = list ? list->size() : 0;
  // Sized for a label about every eight instructions (what generated code brings), so that the
  // table is not rehashed over and over while it fills.
  labels_.Reserve(count / 8, count);
  blocks_.reserve(count / 8);
  jumps_.reserve(count / 8);
  // A block is the run [openStart_, i) of the list; it opens with the function name current then,
  // unless a prologue inside it names another.
  auto open = [&](std::size_t i) {
    open_ = true;
    openStart_ = i;
    openFunction_ = functionName;
  };
  for (std::size_t i = 0; i < count; ++i) {
    // The records lie scattered among their operands, so fetching ahead pays: the instruction a
    // few steps on, and the label operand of one nearer (a block's end or start reads it).
    if (i + kFetchAhead < count) __builtin_prefetch(&(*list)[i + kFetchAhead]->Quadruple);
    if (i + kFetchAhead / 2 < count) {
      if (const Address* operand = (*list)[i + kFetchAhead / 2]->Quadruple.Result) __builtin_prefetch(&operand->Value);
    }
    Instruction* instruction = (*list)[i];
    Operation op = instruction->Quadruple.Operation;
    if (!Marked(op)) [[likely]] {
      if (!open_) open(i);
      continue;
    }
    if (op == Operation::Prologue) {
      const Address* name = instruction->Quadruple.Arg1;
      const std::string* text = name ? name->Value.Text() : nullptr;
      if (!text) {
        RaiseUncoded(ostel::support::Format("prologue operand carries %T instead of a function name",
                                            ValueArg(name ? name->Value.get() : Value())));
      }
      functionName = &functionNames_.emplace_back(*text);
    }
    if (!open_) {
      open(i);
      if (EndsBlock(op)) Close(i + 1);
    } else if (EndsBlock(op)) {
      Close(i + 1);
    } else if (op == Operation::BranchTarget) {
      Close(i);
      open(i);
    } else if (op == Operation::Prologue) {
      openFunction_ = functionName;
    }
    if (op == Operation::Epilogue) functionName = &kNoFunction;
  }
  if (open_) Close(count);
  // The blocks stay where they are from here on.
  blockList_.reserve(blocks_.size());
  for (const basicBlock& block : blocks_) blockList_.push_back(&block);
  BuildEdges();
  jumps_ = {};
  labels_ = NameTable();
  blockOfLabel_.clear();
  for (basicBlock& block : blocks_) block.exit = block.successorCount == 0;
  // A function's blocks come one after another under the same name text: the name is looked up
  // once per run of them, not once per block, and the run is added at once.
  for (std::size_t b = 0; b < blockList_.size();) {
    const std::string* name = blocks_[b].functionName;
    std::size_t end = b + 1;
    while (end < blockList_.size() && blocks_[end].functionName == name) ++end;
    if (!name->empty()) {
      // One descent of the tree finds the list or makes it.
      BlockList& list = byFunction_.try_emplace(*name).first->second;
      list.insert(list.end(), blockList_.begin() + static_cast<std::ptrdiff_t>(b),
                  blockList_.begin() + static_cast<std::ptrdiff_t>(end));
    }
    b = end;
  }
}

void controlFlowGraph::AddEdge(std::int64_t from, std::int64_t to) {
  if (from < 0 || to < 0 || from >= BlockCount() || to >= BlockCount()) return;
  edges_.emplace_back(from, to);
}

void controlFlowGraph::BuildEdges() {
  edges_.reserve(blocks_.size() * 2);
  for (const basicBlock& block : blocks_) {
    if (block.count == 0)
      ostel::errors::RaiseFatal(Component::Cfg, Failures(), kEmptyBlock, nullptr, block.Id());
  }
  auto target = [&](const Jump& jump) -> std::int64_t {
    // Raises 12004 for a label operand that is not a text.
    if (jump.targetNotText) LabelText(jump.targetOperand);
    std::int64_t block = blockOfLabel_[static_cast<std::size_t>(jump.target)];
    if (block < 0) {
      ostel::errors::RaiseFatal(Component::Cfg, Failures(), kUnknownLabel, nullptr,
                                labels_.Text(jump.target));
    }
    return block;
  };
  for (const basicBlock& block : blocks_) {
    const Jump& jump = jumps_[static_cast<std::size_t>(block.id)];
    std::int64_t next = block.id + 1;
    if (block.terminator == TerminatorKind::Jump) {
      AddEdge(block.id, target(jump));
    } else if (block.terminator == TerminatorKind::ConditionalJump) {
      AddEdge(block.id, target(jump));
      AddEdge(block.id, next);
    } else if (block.terminator == TerminatorKind::Exit) {
      // A function's end transfers nowhere within the unit.
    } else if (block.terminator == TerminatorKind::JumpTable) {
      const Instruction* last = block.Instructions().back();
      if (last->InternalLabels.empty()) RaiseUncoded("jump table instruction carries no internal labels");
      // The first label names the table's own data, not a target.
      std::unordered_set<std::string_view> seen;
      for (std::size_t i = 1; i < last->InternalLabels.size(); ++i) {
        const std::string& label = last->InternalLabels[i];
        if (!seen.insert(label).second) continue;
        std::int32_t id = labels_.Find(label);
        std::int64_t found = id < 0 ? -1 : blockOfLabel_[static_cast<std::size_t>(id)];
        if (found >= 0) AddEdge(block.id, found);
      }
    } else {
      AddEdge(block.id, next);
    }
  }

  // The distinct pairs, counted first so that the pool is made once at its size and each block's
  // runs placed in it. A block's edges are all added together, so a pair repeats exactly when the
  // target's last source is this block; a linear search would be quadratic for a block with many
  // predecessors (every return of a large function jumping to its exit) or a large jump table.
  std::vector<std::int64_t> lastSource(blocks_.size(), -1);
  // The counts are made in the blocks' own fields, which start again from 0 once the runs are
  // placed and are filled back up as the pairs are written.
  std::size_t pairs = 0;
  for (const edge& e : edges_) {
    auto to = static_cast<std::size_t>(e.To());
    if (lastSource[to] == e.From()) continue;
    lastSource[to] = e.From();
    ++blocks_[static_cast<std::size_t>(e.From())].successorCount;
    ++blocks_[to].predecessorCount;
    ++pairs;
  }
  neighbours_.resize(2 * pairs);
  std::int64_t* successors = neighbours_.data();
  std::int64_t* predecessors = neighbours_.data() + pairs;
  for (basicBlock& block : blocks_) {
    block.successors = successors;
    block.predecessors = predecessors;
    successors += block.successorCount;
    predecessors += block.predecessorCount;
    block.successorCount = 0;
    block.predecessorCount = 0;
  }
  lastSource.assign(blocks_.size(), -1);
  for (const edge& e : edges_) {
    auto to = static_cast<std::size_t>(e.To());
    if (lastSource[to] == e.From()) continue;
    lastSource[to] = e.From();
    basicBlock& from = blocks_[static_cast<std::size_t>(e.From())];
    from.successors[from.successorCount++] = e.To();
    basicBlock& into = blocks_[to];
    into.predecessors[into.predecessorCount++] = e.From();
  }
}

Json controlFlowGraph::Document() const {
  Json edges = Json::array();
  for (const edge& e : edges_) {
    Json record = Json::object();
    record["from"] = e.From();
    record["to"] = e.To();
    edges.push_back(std::move(record));
  }
  Json blocks = Json::array();
  for (const basicBlock& block : blocks_) {
    Json record = Json::object();
    record["id"] = block.Id();
    record["function_name"] = *block.functionName;
    record["labels"] = block.Labels();
    const auto predecessors = block.Predecessors();
    const auto successors = block.Successors();
    record["predecessors"] = std::vector<std::int64_t>(predecessors.begin(), predecessors.end());
    record["successors"] = std::vector<std::int64_t>(successors.begin(), successors.end());
    record["terminator"] = String(block.terminator);
    record["entry"] = block.entry;
    record["exit"] = block.exit;
    record["token_stream_index"] = block.TokenStreamIndex();
    Json instructions = Json::array();
    for (const Instruction* instruction : block.Instructions()) instructions.push_back(TrimmedListing(instruction));
    record["instructions"] = std::move(instructions);
    blocks.push_back(std::move(record));
  }
  Json document = Json::object();
  document["block_count"] = BlockCount();
  document["edge_count"] = EdgeCount();
  document["edges"] = std::move(edges);
  document["blocks"] = std::move(blocks);
  return document;
}

Error controlFlowGraph::Export(ExportFormat format, std::ostream& writer) const {
  if (format == ostel::exporting::kJsonFormat) {
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(writer, table);
    if (Error err = encoder.Emit(Document())) return ExportFailure(err);
    return nullptr;
  }
  if (format == ostel::exporting::kTextFormat) return Print(writer);
  ostel::errors::RaiseFatal(Component::Cfg, Failures(), kUnknownExportFormat, nullptr, format);
}

Error controlFlowGraph::Print(std::ostream& writer) const {
  TreeWriter tree(writer);
  const std::string top = "   ";
  auto fail = [] { return ExportFailure(ostel::support::NewError("write of the control flow graph print failed")); };
  if (!tree.Line("", "control_flow_graph")) return fail();
  if (!tree.Line(top, "block_count: " + std::to_string(BlockCount()))) return fail();
  if (!tree.Line(top, "edge_count: " + std::to_string(EdgeCount()))) return fail();
  if (!tree.Line(top, "edges")) return fail();
  // "edges" is not its parent's last child, so its children hang under a bar.
  const std::string edgePrefix = top + "|  ";
  if (edges_.empty()) {
    if (!tree.Line(edgePrefix, "<none>")) return fail();
  }
  for (const edge& e : edges_) {
    if (!tree.Line(edgePrefix, e.String())) return fail();
  }
  if (!tree.Line(top, "blocks")) return fail();
  const std::string blockPrefix = top + "   ";
  if (blocks_.empty()) {
    if (!tree.Line(blockPrefix, "<none>")) return fail();
  }
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const basicBlock& block = blocks_[b];
    bool lastBlock = b + 1 == blocks_.size();
    const std::string fields = blockPrefix + (lastBlock ? "   " : "|  ");
    if (!tree.Line(blockPrefix, "block " + std::to_string(block.Id()))) return fail();
    const std::string lines[] = {
        "function_name: " + *block.functionName,
        "labels: " + TextList(block.Labels(), ", "),
        "predecessors: " + BracketedList(block.Predecessors(), ", "),
        "successors: " + BracketedList(block.Successors(), ", "),
        "terminator: " + String(block.terminator),
        std::string("entry: ") + (block.entry ? "true" : "false"),
        std::string("exit: ") + (block.exit ? "true" : "false"),
        "token_stream_index: " + std::to_string(block.TokenStreamIndex()),
    };
    for (const std::string& line : lines) {
      if (!tree.Line(fields, line)) return fail();
    }
    if (!tree.Line(fields, "instructions")) return fail();
    const std::string instructionPrefix = fields + "   ";
    if (block.count == 0) {
      if (!tree.Line(instructionPrefix, "<none>")) return fail();
    }
    for (const Instruction* instruction : block.Instructions()) {
      if (!tree.Line(instructionPrefix, TrimmedListing(instruction))) return fail();
    }
  }
  if (!tree.Flush()) return fail();
  return nullptr;
}

}  // namespace

const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap map = {
      {kEmptyBlock, "block %v has no instructions"},
      {kUnknownExportFormat, "unknown export format: %v"},
      {kExportFailed, "failed to export control flow graph"},
      {kLabelNotText, "branch target address carries %T instead of a label string"},
      {kUnknownLabel, "branch target label %q names no basic block"},
  };
  return map;
}

std::string String(TerminatorKind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kTerminatorNames.size() ? std::string(kTerminatorNames[index]) : std::string();
}

std::unique_ptr<ControlFlowGraph> NewControlFlowGraph(const IntermediateCodeUnit* unit) {
  return std::make_unique<controlFlowGraph>(unit);
}

}  // namespace holvet::cfg
