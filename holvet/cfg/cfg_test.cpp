/*
 * Checks the control-flow graph and its loop nesting on small units written as instruction rows.
 * Each graph test builds a TestUnit, turns it into a graph and compares blocks, edges, text forms
 * or loop depths with values worked out by hand. The helpers at the top carry the shared work:
 * they build the graph, flatten its edges, catch the fatal cfg error and check that edges and
 * neighbour lists agree. The graph only views the unit's instructions, so the unit has to stay
 * alive as long as the graph made from it.
 */
#include "holvet/cfg/cfg.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <streambuf>

#include "holvet/cfg/dominators.h"
#include "holvet/testing/units.h"

namespace holvet::cfg {
namespace {

using holvet::testing::FunctionOf;
using holvet::testing::TestUnit;

// The graph refers to the unit inside t without owning it, so t has to be a named object that
// outlives the result. The non-const reference keeps a temporary from being passed.
std::unique_ptr<ControlFlowGraph> Graph(TestUnit& t) {
  auto graph = NewControlFlowGraph(t.unit.get());
  graph->Build();
  return graph;
}

// Copies the span into a vector, because std::span has no equality operator to compare with an
// expected list.
std::vector<std::int64_t> Ids(std::span<const std::int64_t> ids) { return {ids.begin(), ids.end()}; }

// Keeps creation order and repeated pairs, so a comparison with the result checks both the order
// of edges and how often a pair is listed.
std::vector<std::pair<std::int64_t, std::int64_t>> EdgePairs(const ControlFlowGraph& graph) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const Edge* e : graph.Edges()) pairs.emplace_back(e->From(), e->To());
  return pairs;
}

// Runs the call and gives the text of the fatal cfg error it raises (with the code, when given).
std::string ExpectCfgPanic(const std::function<void()>& call, int code = 0) {
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    // Code 0 stands for "any code": then just the component and the severity are checked.
    if (code) {
      EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {code})) << panic.what();
    }
    EXPECT_TRUE(ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Cfg));
    EXPECT_TRUE(ostel::errors::HasSeverity(panic.Diagnostic(), ostel::errors::Severity::Fatal));
    return panic.Diagnostic()->Text();
  }
  // Reached when the call returns normally. An exception of another type is not caught here and
  // fails the test by itself. The empty text returned next makes the callers' searches for a
  // message fail too.
  ADD_FAILURE() << "no cfg error was raised";
  return {};
}

// Checks that every edge appears in its source's successors and its target's predecessors, and
// that those lists hold nothing else and nothing twice.
void ExpectMirroredEdges(const ControlFlowGraph& graph) {
  // A set drops repeats on purpose. A conditional jump to the next block gives the edges 0 -> 1
  // and 0 -> 1 but a single successor 1, and the two sides must still compare equal.
  std::set<std::pair<std::int64_t, std::int64_t>> fromEdges;
  for (const Edge* e : graph.Edges()) fromEdges.emplace(e->From(), e->To());
  std::set<std::pair<std::int64_t, std::int64_t>> fromSuccessors, fromPredecessors;
  for (const BasicBlock* block : graph.Blocks()) {
    std::set<std::int64_t> s(block->Successors().begin(), block->Successors().end());
    std::set<std::int64_t> p(block->Predecessors().begin(), block->Predecessors().end());
    // The set has lost any duplicates, so equal sizes mean that the list itself held none.
    EXPECT_EQ(s.size(), block->Successors().size());
    EXPECT_EQ(p.size(), block->Predecessors().size());
    for (auto to : s) fromSuccessors.emplace(block->Id(), to);
    // Predecessors are stored as (from, this block), the same orientation as the edges, so the
    // three sets can be compared directly.
    for (auto from : p) fromPredecessors.emplace(from, block->Id());
    EXPECT_FALSE(block->Instructions().empty());
    EXPECT_EQ(block->Exit(), block->Successors().empty());
  }
  EXPECT_EQ(fromEdges, fromSuccessors);
  EXPECT_EQ(fromEdges, fromPredecessors);
}

TEST(ControlFlowGraph, CutsAFunctionIntoBlocksAndLinksThem) {
  // Rows 0-3 end at the conditional jump, 4-5 at the jump, 6-7 just before the branch target L2,
  // and 8-9 at the epilogue. That gives blocks with one, two, one and no successors.
  TestUnit t{"branchTarget @F", "prologue - @f",    "copyLiteral t1 #1", "jumpEqual @L1 t1 #0", "add t2 t1 #1",
             "jump @L2",        "branchTarget @L1", "add t3 t1 #2",      "branchTarget @L2",    "epilogue - @f"};
  auto graph = Graph(t);
  // One expected block: first is the row of its first instruction in the unit, count its number of
  // instructions.
  struct Row {
    std::size_t first, count;
    TerminatorKind terminator;
    std::vector<std::string> labels;
    bool entry, exit;
  };
  const Row rows[] = {
      {0, 4, TerminatorKind::ConditionalJump, {"F"}, true, false},
      {4, 2, TerminatorKind::Jump, {}, false, false},
      {6, 2, TerminatorKind::Fallthrough, {"L1"}, false, false},
      {8, 2, TerminatorKind::Exit, {"L2"}, false, true},
  };
  ASSERT_EQ(graph->BlockCount(), 4);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const BasicBlock* block = graph->BasicBlock(static_cast<std::int64_t>(i));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->Id(), static_cast<std::int64_t>(i));
    // Compares pointers, not contents: the block must show the unit's own instruction records
    // rather than copies.
    EXPECT_EQ(block->Instructions().front(), t.At(rows[i].first)) << i;
    EXPECT_EQ(block->Instructions().size(), rows[i].count) << i;
    EXPECT_EQ(block->Terminator(), rows[i].terminator) << i;
    EXPECT_EQ(block->Labels(), rows[i].labels) << i;
    EXPECT_EQ(block->Entry(), rows[i].entry) << i;
    EXPECT_EQ(block->Exit(), rows[i].exit) << i;
    EXPECT_EQ(block->FunctionName(), "f") << i;
    // Token indices in the test unit run in steps of ten, so block 1, which starts at row 4, has
    // token index 40.
    EXPECT_EQ(block->TokenStreamIndex(), static_cast<std::int64_t>(rows[i].first) * 10);
  }
  using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // The order matters: for the conditional jump the edge to the target (0 -> 2) is created before
  // the fall-through edge (0 -> 1).
  EXPECT_EQ(EdgePairs(*graph), (P{{0, 2}, {0, 1}, {1, 3}, {2, 3}}));
  EXPECT_EQ(graph->BasicBlocksOfFunction("f").size(), 4u);
  // Valid ids are 0 to 3, so 4 is the first id past the end.
  EXPECT_EQ(graph->BasicBlock(4), nullptr);
  EXPECT_EQ(graph->BasicBlock(-1), nullptr);
  ExpectMirroredEdges(*graph);

  auto it = graph->BasicBlockIterator();
  ASSERT_TRUE(it->Valid());
  EXPECT_EQ(it->Current()->Id(), 0);
  EXPECT_EQ(it->Length(), 4);

  // Build starts over from the unit's current list.
  graph->Build();
  // A second Build that added to the old lists would give 8 blocks and 8 edges here.
  EXPECT_EQ(graph->BlockCount(), 4);
  EXPECT_EQ(graph->EdgeCount(), 4);
}

TEST(ControlFlowGraph, EmptyUnitHasNoBlocksAndAnInvalidIterator) {
  TestUnit t;
  auto graph = Graph(t);
  EXPECT_EQ(graph->BlockCount(), 0);
  EXPECT_EQ(graph->EdgeCount(), 0);
  EXPECT_FALSE(graph->BasicBlockIterator()->Valid());
  EXPECT_FALSE(graph->EdgeIterator()->Valid());
}

TEST(ControlFlowGraph, BlockBoundaries) {
  using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // The expected sizes are instructions per block in id order, so they also fix where the cuts
  // fall. The edges are in creation order.
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<std::size_t> blockSizes;
    P edges;
  };
  // In the jump table case the labels are read as tab (skipped), L1 (block 2), L2 (block 1), L1
  // again (dropped) and Q (names no block, skipped). This leaves 0 -> 2 and 0 -> 1 in table order,
  // and block 1 falls through to give 1 -> 2. In the call case the call does not end its block;
  // the cut comes from the branch target after it, and the epilogue gives no edge to the block
  // behind it.
  const Case cases[] = {
      {"second of two jumps is a block of its own",
       {"branchTarget @A", "jump @B", "jump @A", "branchTarget @B", "add t1 #1 #2"},
       {2, 1, 2},
       {{0, 2}, {1, 0}}},
      {"conditional jump to the next block lists the pair twice",
       {"copyLiteral t1 #1", "jumpEqual @N t1 #0", "branchTarget @N", "add t2 t1 #1"},
       {2, 2},
       {{0, 1}, {0, 1}}},
      {"a branch target naming two labels is reached by either",
       {"jump @B", "branchTarget @A,_B", "add t1 #1 #2", "jump @A"},
       {1, 3},
       {{0, 1}, {1, 1}}},
      {"call falls through, epilogue ends the function",
       {"prologue - @f", "call - @g", "branchTarget @X", "epilogue - @f", "branchTarget @Y", "add t1 #1 #2"},
       {2, 2, 2},
       {{0, 1}}},
      {"jump table edges skip the table label, repeats and unknown labels",
       {"copyLiteral t1 #0", "jumpTable - t1 [tab,L1,L2,L1,Q]", "branchTarget @L2", "add t2 #1 #2", "branchTarget @L1",
        "add t3 #1 #2"},
       {2, 2, 2},
       {{0, 2}, {0, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    TestUnit t(c.rows);
    auto graph = Graph(t);
    std::vector<std::size_t> sizes;
    for (const BasicBlock* block : graph->Blocks()) sizes.push_back(block->Instructions().size());
    EXPECT_EQ(sizes, c.blockSizes) << c.name;
    EXPECT_EQ(EdgePairs(*graph), c.edges) << c.name;
    ExpectMirroredEdges(*graph);
  }
}

TEST(ControlFlowGraph, ConditionalJumpToNextGivesOneSuccessorAndPredecessor) {
  TestUnit t{"copyLiteral t1 #1", "jumpEqual @N t1 #0", "branchTarget @N", "add t2 t1 #1"};
  auto graph = Graph(t);
  // The jump target and the fall-through are the same block, so its id is listed once although the
  // edge count below is 2.
  EXPECT_EQ(Ids(graph->BasicBlock(0)->Successors()), std::vector<std::int64_t>{1});
  EXPECT_EQ(Ids(graph->BasicBlock(1)->Predecessors()), std::vector<std::int64_t>{0});
  EXPECT_EQ(graph->EdgeCount(), 2);
  // The last block ends in an ordinary operation: no successor, so it is an exit.
  EXPECT_EQ(graph->BasicBlock(1)->Terminator(), TerminatorKind::Fallthrough);
  EXPECT_TRUE(graph->BasicBlock(1)->Exit());
}

TEST(ControlFlowGraph, ManyJumpsToOneBlockStayLinear) {
  // Every return of a large function jumps to its one exit block.
  std::vector<std::string> rows;
  // Each jump ends its own block, giving n blocks of one instruction plus the target block.
  // Searching the target's predecessor list for duplicates on every edge would take about n * n /
  // 2, or 1.25 billion, comparisons; this shows as a very long run rather than as a failed check.
  const int n = 50000;
  for (int i = 0; i < n; ++i) rows.push_back("jump @E");
  rows.push_back("branchTarget @E");
  TestUnit t(rows);
  auto graph = Graph(t);
  // Has to stop the test on a mismatch, since the next line dereferences the block with id n.
  ASSERT_EQ(graph->BlockCount(), n + 1);
  EXPECT_EQ(graph->BasicBlock(n)->Predecessors().size(), static_cast<std::size_t>(n));
  ExpectMirroredEdges(*graph);
}

TEST(ControlFlowGraph, FunctionNames) {
  // The blocks start at rows 0, 1, 4 and 6. The branch target in front of a prologue shares its
  // block and so belongs to the function, while the block after the epilogue belongs to none.
  TestUnit t{"copyLiteral t0 #1", "branchTarget @F", "prologue - @f", "epilogue - @f", "branchTarget @X",
             "add t1 #1 #2",      "branchTarget @G", "prologue - @g", "epilogue - @g"};
  auto graph = Graph(t);
  std::vector<std::string> names;
  for (const BasicBlock* block : graph->Blocks()) names.push_back(block->FunctionName());
  EXPECT_EQ(names, (std::vector<std::string>{"", "f", "", "g"}));
  // Each function once, in order of its first block, whether its blocks follow each other or not.
  EXPECT_EQ(FunctionNames(*graph), (std::vector<std::string>{"", "f", "g"}));
  // Here f covers two blocks. The second has no prologue of its own but keeps the name, because
  // the epilogue of f comes only at its end.
  TestUnit split{"branchTarget @F", "prologue - @f", "branchTarget @F1", "add t1 #1 #2", "epilogue - @f",
                 "branchTarget @X", "add t2 #1 #2", "branchTarget @G", "prologue - @g", "epilogue - @g"};
  auto splitGraph = Graph(split);
  names.clear();
  for (const BasicBlock* block : splitGraph->Blocks()) names.push_back(block->FunctionName());
  EXPECT_EQ(names, (std::vector<std::string>{"f", "f", "", "g"}));
  EXPECT_EQ(FunctionNames(*splitGraph), (std::vector<std::string>{"f", "", "g"}));
  // Blocks 0 and 2 carry the empty name, yet a lookup by it finds nothing, unlike FunctionNames,
  // which lists the empty name.
  EXPECT_TRUE(graph->BasicBlocksOfFunction("").empty());
  EXPECT_TRUE(graph->BasicBlocksOfFunction("h").empty());
  ASSERT_EQ(graph->BasicBlocksOfFunction("g").size(), 1u);
  EXPECT_EQ(graph->BasicBlocksOfFunction("g")[0]->Id(), 3);
  // Entry refers to the whole unit: block 0 is the entry although it lies outside any function,
  // and block 1 is not, although it is the first block of f.
  EXPECT_TRUE(graph->BasicBlock(0)->Entry());
  EXPECT_FALSE(graph->BasicBlock(1)->Entry());
}

TEST(ControlFlowGraph, MalformedUnitsRaiseFatalErrors) {
  {
    TestUnit t{"jump @Q", "branchTarget @A"};
    // The graph is made without the Graph helper, so that Build runs inside the call whose error
    // is caught. An unknown label is fatal for a jump, whereas a jump table skips it.
    auto graph = NewControlFlowGraph(t.unit.get());
    std::string text = ExpectCfgPanic([&] { graph->Build(); }, kUnknownLabel);
    EXPECT_NE(text.find("branch target label \"Q\" names no basic block"), std::string::npos) << text;
  }
  {
    TestUnit t{"branchTarget #7"};
    auto graph = NewControlFlowGraph(t.unit.get());
    std::string text = ExpectCfgPanic([&] { graph->Build(); }, kLabelNotText);
    EXPECT_NE(text.find("branch target address carries int64 instead of a label string"), std::string::npos) << text;
  }
  {
    TestUnit t{"prologue - #3"};
    auto graph = NewControlFlowGraph(t.unit.get());
    // No code is passed, so the message text identifies the error here, along with the component
    // and severity checks.
    std::string text = ExpectCfgPanic([&] { graph->Build(); });
    EXPECT_NE(text.find("prologue operand carries int64 instead of a function name"), std::string::npos) << text;
  }
  {
    // The row has no bracketed label list, which is different from a list whose labels name no
    // block.
    TestUnit t{"copyLiteral t1 #0", "jumpTable - t1"};
    auto graph = NewControlFlowGraph(t.unit.get());
    std::string text = ExpectCfgPanic([&] { graph->Build(); });
    EXPECT_NE(text.find("jump table instruction carries no internal labels"), std::string::npos) << text;
  }
}

TEST(ControlFlowGraph, BlockTextForm) {
  // A block that jumps to itself appears in both its own predecessors and its own successors.
  TestUnit t{"branchTarget @A", "copyLiteral t1 #1", "jump @A"};
  auto graph = Graph(t);
  std::string text = graph->BasicBlock(0)->String();
  std::string expected =
      "block 0\n  function_name: \n  labels: [A]\n  predecessors: [0]\n  successors: [0]\n"
      "  terminator: jump\n  entry: true\n  exit: false\n  token_stream_index: 0\n  instructions:\n";
  // The expected lines come from the same formatter as the block's text, so this test fixes the
  // layout and the two-space indent but not the wording of an instruction.
  for (const auto* instruction : t.unit->Instructions()) {
    expected += "  " + quarvel::intermediate::FormatQuarvelInstruction(instruction) + "\n";
  }
  EXPECT_EQ(text, expected);
  EXPECT_EQ(graph->Edges()[0]->String(), "0 -> 0");
}

// ---- Exports ------------------------------------------------------------------------------------

class FailingBuffer : public std::streambuf {
 protected:
  // Single characters reach overflow and longer runs reach xsputn. Both must refuse, or part of
  // the output would seem to be written.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A final newline does not produce an extra empty line, so the expected lists need no empty last
// entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ControlFlowGraphExport, TreePrint) {
  TestUnit t{"add t1 #1 #2", "branchTarget @B", "add t2 #1 #2"};
  auto graph = Graph(t);
  std::ostringstream out;
  ASSERT_EQ(graph->Print(out), nullptr);
  auto lines = Lines(out.str());
  std::string i0 = std::string(quarvel::intermediate::FormatQuarvelInstruction(t.At(0)));
  std::string i1 = std::string(quarvel::intermediate::FormatQuarvelInstruction(t.At(1)));
  std::string i2 = std::string(quarvel::intermediate::FormatQuarvelInstruction(t.At(2)));
  // The tree prints instructions without outer spaces, while the formatter may pad them. A text of
  // spaces alone becomes empty in the first erase, and the second then erases from position 0,
  // which is allowed.
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  // Block 0 has a sibling after it, so its children keep the vertical bar in their prefix. Block 1
  // is the last child, and that column is blank.
  const std::string b0 = "      |  +- ";
  const std::string b1 = "         +- ";
  std::vector<std::string> expected = {
      "+- control_flow_graph",
      "   +- block_count: 2",
      "   +- edge_count: 1",
      "   +- edges",
      "   |  +- 0 -> 1",
      "   +- blocks",
      "      +- block 0",
      b0 + "function_name: ",
      b0 + "labels: []",
      b0 + "predecessors: []",
      b0 + "successors: [1]",
      b0 + "terminator: fallthrough",
      b0 + "entry: true",
      b0 + "exit: false",
      b0 + "token_stream_index: 0",
      b0 + "instructions",
      "      |     +- " + trim(i0),
      "      +- block 1",
      b1 + "function_name: ",
      b1 + "labels: [B]",
      b1 + "predecessors: [0]",
      b1 + "successors: []",
      b1 + "terminator: fallthrough",
      b1 + "entry: false",
      b1 + "exit: true",
      b1 + "token_stream_index: 10",
      b1 + "instructions",
      "            +- " + trim(i1),
      "            +- " + trim(i2),
  };
  EXPECT_EQ(lines, expected);
}

TEST(ControlFlowGraphExport, EmptyListsPrintNone) {
  {
    TestUnit t;
    auto graph = Graph(t);
    std::ostringstream out;
    ASSERT_EQ(graph->Print(out), nullptr);
    EXPECT_EQ(out.str(),
              "+- control_flow_graph\n   +- block_count: 0\n   +- edge_count: 0\n   +- edges\n   |  +- <none>\n"
              "   +- blocks\n      +- <none>\n");
  }
  {
    // A lone block ending in an epilogue has no edges, so the edge list prints its placeholder
    // even though there is a block to print.
    TestUnit t{"epilogue - @f"};
    auto graph = Graph(t);
    std::ostringstream out;
    ASSERT_EQ(graph->Print(out), nullptr);
    EXPECT_NE(out.str().find("   +- edges\n   |  +- <none>\n"), std::string::npos) << out.str();
  }
}

TEST(ControlFlowGraphExport, Document) {
  TestUnit t{"copyLiteral t1 #1", "jumpEqual @N t1 #0", "branchTarget @N", "add t2 t1 #1"};
  auto graph = Graph(t);
  std::ostringstream out;
  ASSERT_EQ(graph->Export(ostel::exporting::kJsonFormat, out), nullptr);
  auto document = ostel::support::Json::parse(out.str());
  std::vector<std::string> keys;
  for (auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"definitions", "payload"}));
  const auto& payload = document["payload"];
  keys.clear();
  for (auto& [key, value] : payload.items()) keys.push_back(key);
  // The keys are not in alphabetical order ("blocks" comes last), so this passes only if the
  // document keeps the order in which they were written.
  EXPECT_EQ(keys, (std::vector<std::string>{"block_count", "edge_count", "edges", "blocks"}));
  EXPECT_EQ(payload["edge_count"], 2);
  EXPECT_EQ(payload["edges"].size(), 2u);
  keys.clear();
  for (auto& [key, value] : payload["blocks"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "function_name", "labels", "predecessors", "successors", "terminator",
                                            "entry", "exit", "token_stream_index", "instructions"}));
  EXPECT_EQ(payload["blocks"][0]["terminator"], "conditional_jump");
  EXPECT_EQ(payload["blocks"][1]["labels"], ostel::support::Json::array({"N"}));
  std::string first = payload["blocks"][0]["instructions"][0];
  EXPECT_FALSE(first.empty());
  // Instruction texts in the document carry no leading indent, unlike the lines of the block's
  // text form.
  EXPECT_NE(first.front(), ' ');

  std::ostringstream text;
  ASSERT_EQ(graph->Export(ostel::exporting::kTextFormat, text), nullptr);
  EXPECT_TRUE(text.str().starts_with("+- control_flow_graph\n"));
}

TEST(ControlFlowGraphExport, Failures) {
  TestUnit t{"add t1 #1 #2"};
  auto graph = Graph(t);
  std::ostringstream out;
  // Formats 0 and 1 exist, so 2 is the first unknown one. It raises a fatal error instead of
  // returning one, unlike the failed writes below.
  std::string text = ExpectCfgPanic([&] { (void)graph->Export(2, out); }, kUnknownExportFormat);
  EXPECT_TRUE(text.ends_with("unknown export format: 2")) << text;

  FailingBuffer buffer;
  std::ostream broken(&buffer);
  // Both formats must report a failed write as a returned error of ordinary severity that still
  // holds its cause.
  for (ExportFormat format : {ostel::exporting::kJsonFormat, ostel::exporting::kTextFormat}) {
    Error err = graph->Export(format, broken);
    ASSERT_NE(err, nullptr);
    EXPECT_TRUE(ostel::errors::HasFailure(err, {kExportFailed})) << err->Text();
    EXPECT_TRUE(ostel::errors::HasSeverity(err, ostel::errors::Severity::Error));
    EXPECT_NE(err->Unwrap(), nullptr);
  }
}

// ---- Loop nesting -------------------------------------------------------------------------------

TEST(LoopNesting, Depths) {
  // successors[i] lists the blocks that block i leads to, and depths[i] is the expected number of
  // loops around block i.
  struct Case {
    const char* name;
    std::vector<std::vector<int>> successors;
    std::vector<std::int64_t> depths;
    std::int64_t loops;
  };
  // In the nested case 3 -> 2 closes the loop {2, 3} and 4 -> 1 closes {1, 2, 3, 4}, so blocks 2
  // and 3 have depth 2. Two back edges to the same header, 2 -> 1 and 3 -> 1, count as one loop.
  // Unreachable block 3 joins the body because it leads to block 2 inside the loop, but in the
  // last case the edge from unreachable block 2 makes no loop.
  const Case cases[] = {
      {"one loop", {{1}, {2}, {1, 3}, {}}, {0, 1, 1, 0}, 1},
      {"no loop", {{1, 2}, {3}, {3}, {}}, {0, 0, 0, 0}, 0},
      {"self loop", {{1}, {1, 2}, {}}, {0, 1, 0}, 1},
      {"nested loops", {{1}, {2}, {3}, {2, 4}, {1, 5}, {}}, {0, 1, 2, 2, 1, 0}, 2},
      {"two latches, one loop", {{1}, {2, 3}, {1}, {1, 4}, {}}, {0, 1, 1, 1, 0}, 1},
      {"unreachable predecessor joins the body", {{1}, {2}, {1, 4}, {2}, {}}, {0, 1, 1, 1, 0}, 1},
      {"unreachable block alone", {{1}, {3}, {1}, {}}, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    TestUnit t(FunctionOf(c.successors));
    auto graph = Graph(t);
    auto nesting = ComputeLoopNesting(*graph);
    // The nesting is dereferenced below and exists only on success, so a failure has to end the
    // test here.
    ASSERT_TRUE(nesting.Ok()) << c.name << ": " << ostel::support::TextOf(nesting.Err());
    std::vector<std::int64_t> depths;
    for (std::int64_t b = 0; b < graph->BlockCount(); ++b) depths.push_back((*nesting)->BlockDepth(b));
    EXPECT_EQ(depths, c.depths) << c.name;
    EXPECT_EQ((*nesting)->LoopCount(), c.loops) << c.name;
    EXPECT_EQ((*nesting)->BlockDepth(-1), 0);
    // The block count is one past the last id, and it too gives depth 0.
    EXPECT_EQ((*nesting)->BlockDepth(graph->BlockCount()), 0);
  }
}

TEST(LoopNesting, BlocksOutsideFunctionsAreNotAnalysed) {
  // The block jumps to itself, so the graph has a cycle, but without a prologue it belongs to no
  // function and counts as no loop.
  TestUnit t{"branchTarget @A", "add t1 #1 #2", "jump @A"};
  auto graph = Graph(t);
  auto nesting = ComputeLoopNesting(*graph);
  ASSERT_TRUE(nesting.Ok());
  EXPECT_EQ((*nesting)->BlockDepth(0), 0);
  EXPECT_EQ((*nesting)->LoopCount(), 0);
}

TEST(LoopNesting, LongChainsStayIterative) {
  // A chain of 20000 blocks closed into one loop: deep enough to overflow a recursive walk.
  std::vector<std::vector<int>> successors;
  const int n = 20000;
  for (int i = 0; i < n - 1; ++i) successors.push_back({i + 1});
  // The last block leads back to block 1, not 0, so the loop holds blocks 1 to 19999 and block 0
  // stays at depth 0. With more than 512 reachable blocks, the cross-check of the dominators does
  // not run here.
  successors.push_back({1});
  TestUnit t(FunctionOf(successors));
  auto graph = Graph(t);
  auto nesting = ComputeLoopNesting(*graph);
  ASSERT_TRUE(nesting.Ok());
  EXPECT_EQ((*nesting)->LoopCount(), 1);
  EXPECT_EQ((*nesting)->BlockDepth(0), 0);
  EXPECT_EQ((*nesting)->BlockDepth(n - 1), 1);
}

}  // namespace
}  // namespace holvet::cfg
