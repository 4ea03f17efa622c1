#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "holvet/emitter/backend/optimizer/cursor.h"
#include "holvet/emitter/backend/optimizer/framework.h"
#include "holvet/emitter/backend/optimizer/result.h"

namespace holvet::emitter::backend::optimizer {
namespace {

// A toy instruction set: an operation text and an anchor flag.
struct ToyInstruction {
  std::string op;
  bool anchor = false;
  std::string function;  // the function it was made for, to tell neighbours apart
};
using I = ToyInstruction*;

std::mutex arenaLock;
std::deque<ToyInstruction>& Arena() {
  static std::deque<ToyInstruction> arena;
  return arena;
}
I Make(std::string op, std::string function = "", bool anchor = false) {
  std::lock_guard<std::mutex> guard(arenaLock);
  Arena().push_back(ToyInstruction{std::move(op), anchor, std::move(function)});
  return &Arena().back();
}
I NewBlockAnchor() { return Make(".block_anchor", "", true); }
struct Toy;
I NewToyAnchor(Toy&) { return NewBlockAnchor(); }
bool IsAnchor(const I& instruction) { return instruction->anchor; }
std::string Op(const I& instruction) { return instruction->op; }

using Table = PatternTable<Toy, std::string>;

struct Toy {
  ListCursor<I>* cursor = nullptr;
  Result result;
  std::int64_t block = -1;
  const FunctionEntry<I>* function = nullptr;
  const Table* table = nullptr;
};

const Isa<Toy, I, std::string> kIsa = {
    Op,
    IsAnchor,
    NewToyAnchor,
    [](Toy& o) -> ListCursor<I>*& { return o.cursor; },
    [](Toy& o) -> Result& { return o.result; },
    [](Toy& o) -> std::int64_t& { return o.block; },
    [](Toy& o) -> const FunctionEntry<I>*& { return o.function; },
    [](const Toy& o) { return std::make_unique<Toy>(Toy{nullptr, {}, -1, nullptr, o.table}); },
};

// Block ids to functions, as the optimization facts tell them.
class FakeFacts final : public OptimizationFacts {
 public:
  std::map<std::int64_t, std::string> functionOfBlock;
  bool FrameSlotAddressTaken(std::int64_t, std::int64_t, std::int64_t, const Register&) const override {
    return true;
  }
  std::pair<std::string, bool> FunctionOfBlock(std::int64_t block) const override {
    auto found = functionOfBlock.find(block);
    if (found == functionOfBlock.end()) return {"", false};
    return {found->second, true};
  }
  bool LiveOutBlock(std::int64_t, const std::string&) const override { return true; }
  bool RegisterLiveOutBlock(std::int64_t, const Register&) const override { return true; }
  std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t, std::int64_t, const Register&) const override {
    return {"", false};
  }
};

// A unit of functions, each a list of blocks, each a list of operation texts.
using Shape = std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>;

struct Unit {
  std::unique_ptr<ostel::collection::MutableList<I>> list = ostel::collection::NewMutableList<I>();
  BlockRanges blocks;
  FakeFacts facts;
};

std::unique_ptr<Unit> Build(const Shape& shape) {
  auto unit = std::make_unique<Unit>();
  std::int64_t index = 0;
  std::int64_t block = 0;
  for (const auto& [function, body] : shape) {
    for (const auto& ops : body) {
      unit->blocks.push_back({block, AssemblyRange{index, index + static_cast<std::int64_t>(ops.size()) - 1}});
      unit->facts.functionOfBlock[block] = function;
      for (const auto& op : ops) {
        unit->list->Append(Make(op, function));
        ++index;
      }
      ++block;
    }
  }
  return unit;
}

std::string Text(const ostel::collection::MutableList<I>& list) {
  std::string text;
  for (I instruction : list.ToSlice()) text += (text.empty() ? "" : " ") + instruction->op;
  return text;
}

TEST(Result, MergeFrom) {
  Result total;
  total.RedundantLoadsRemoved = 2;
  total.InstructionCount = 10;
  Result before = total;
  total.MergeFrom(Result{});
  EXPECT_EQ(total, before);
  Result counts;
  counts.InstructionCount = 7;
  counts.OptimizedInstructionCount = 5;
  total.MergeFrom(counts);
  EXPECT_EQ(total, before);
  Result rewrites;
  rewrites.RedundantLoadsRemoved = 3;
  rewrites.MovAddLeaFusions = 1;
  total.MergeFrom(rewrites);
  EXPECT_EQ(total.RedundantLoadsRemoved, 5);
  EXPECT_EQ(total.MovAddLeaFusions, 1);
  EXPECT_EQ(ToOptimizationResult(total).RedundantLoadsRemoved, 5);
  EXPECT_EQ(ToOptimizationResult(total).InstructionCount, 10);
}

// The anchored unit: f has blocks [a b] [c] [], g has [d e].
struct Anchored {
  std::unique_ptr<Unit> unit;
  std::vector<BlockEntry<I>> blocks;
  std::vector<FunctionEntry<I>> functions;
};

Anchored Anchor(const Shape& shape) {
  Anchored anchored{Build(shape), {}, {}};
  auto cursor = anchored.unit->list->Cursor();
  anchored.blocks = BuildBlockEntries<I>(*cursor, anchored.unit->blocks, NewBlockAnchor);
  anchored.functions = *BuildFunctionEntries(anchored.blocks, &anchored.unit->facts);
  return anchored;
}

Bounds<I> FunctionBounds(const FunctionEntry<I>& function) {
  return {function.FirstInstr, function.Blocks.front()->CursorAtFirst.get(), function.SentinelInstr};
}

std::string OpOf(I instruction) { return instruction ? instruction->op : "none"; }

TEST(BlockBoundedCursor, StaysInItsBlockAndFunction) {
  Anchored a = Anchor({{"f", {{"a", "b"}, {"c"}}}, {"g", {{"d", "e"}}}});
  ASSERT_EQ(a.functions.size(), 2u);
  EXPECT_EQ(Text(*a.unit->list), ".block_anchor a b .block_anchor c .block_anchor d e");
  Bounds<I> f = FunctionBounds(a.functions[0]);
  auto first = NewBlockBoundedCursor(a.blocks[0], f, IsAnchor);
  EXPECT_EQ(OpOf(first.First()), "a");
  EXPECT_EQ(OpOf(first.Previous()), "none");
  EXPECT_EQ(OpOf(first.Current()), "a");
  EXPECT_EQ(OpOf(first.Next()), "b");
  EXPECT_EQ(OpOf(first.Peek(1)), "c");
  EXPECT_EQ(OpOf(first.Peek(2)), "none");  // g is another function
  EXPECT_EQ(OpOf(first.Next()), "none");
  EXPECT_FALSE(first.Valid());
  EXPECT_TRUE(first.Peek(0)->anchor);  // the sentinel itself
  EXPECT_EQ(OpOf(first.Next()), "c");  // on into the function's next block
  EXPECT_TRUE(first.Valid());

  // The last block of f: its sentinel is g's first anchor, where Next stays.
  auto last = NewBlockBoundedCursor(a.blocks[1], f, IsAnchor);
  EXPECT_EQ(OpOf(last.First()), "c");
  EXPECT_EQ(OpOf(last.Next()), "none");
  EXPECT_EQ(OpOf(last.Next()), "none");
  EXPECT_EQ(last.Peek(0), a.functions[1].FirstInstr);
  EXPECT_EQ(OpOf(last.Skip(5)), "none");
  EXPECT_EQ(last.Peek(0), a.functions[1].FirstInstr);

  // A cursor with a none sentinel runs to the end of the list.
  Bounds<I> g = FunctionBounds(a.functions[1]);
  auto tail = NewBlockBoundedCursor(a.blocks[2], g, IsAnchor);
  EXPECT_EQ(OpOf(tail.First()), "d");
  EXPECT_EQ(OpOf(tail.Next()), "e");
  EXPECT_EQ(OpOf(tail.Next()), "none");
  EXPECT_FALSE(tail.Valid());

  // A block whose instructions were all removed.
  auto emptied = NewBlockBoundedCursor(a.blocks[1], f, IsAnchor);
  emptied.First();
  EXPECT_EQ(OpOf(emptied.Remove()), "c");
  EXPECT_EQ(OpOf(emptied.Remove()), "none");  // the sentinel is never removed
  EXPECT_EQ(OpOf(emptied.First()), "none");
  EXPECT_FALSE(emptied.Valid());
  EXPECT_EQ(Text(*a.unit->list), ".block_anchor a b .block_anchor .block_anchor d e");
}

// A list cursor that records every instruction it hands out, so a test can tell whether a
// bounded cursor ever read a neighbouring function.
class SpyCursor final : public ListCursor<I> {
 public:
  SpyCursor(std::unique_ptr<ListCursor<I>> inner, std::shared_ptr<std::set<I>> seen)
      : inner(std::move(inner)), seen(std::move(seen)) {}
  std::unique_ptr<ListCursor<I>> Clone() const override { return std::make_unique<SpyCursor>(inner->Clone(), seen); }
  I Current() const override { return see(inner->Current()); }
  I First() override { return see(inner->First()); }
  void InsertAfter(I value) override { inner->InsertAfter(value); }
  void InsertBefore(I value) override { inner->InsertBefore(value); }
  I Last() override { return see(inner->Last()); }
  I Next() override { return see(inner->Next()); }
  I Peek(std::int64_t offset) const override { return see(inner->Peek(offset)); }
  I Previous() override { return see(inner->Previous()); }
  I Remove() override { return see(inner->Remove()); }
  I Replace(I value) override { return see(inner->Replace(value)); }
  I Skip(std::int64_t count) override { return see(inner->Skip(count)); }
  bool Valid() const override { return inner->Valid(); }

 private:
  I see(I value) const {
    if (value) seen->insert(value);
    return value;
  }
  std::unique_ptr<ListCursor<I>> inner;
  std::shared_ptr<std::set<I>> seen;
};

TEST(FunctionBoundedCursor, NeverLeavesItsFunction) {
  Anchored a = Anchor({{"f", {{"x"}}}, {"g", {{"a", "b"}, {"c"}}}, {"h", {{"y"}}}});
  const FunctionEntry<I>& g = a.functions[1];
  auto seen = std::make_shared<std::set<I>>();
  SpyCursor start(g.Blocks.front()->CursorAtFirst->Clone(), seen);
  Bounds<I> bounds{g.FirstInstr, &start, g.SentinelInstr};
  FunctionBoundedCursor<I> cursor(start.Clone(), bounds, IsAnchor);

  EXPECT_EQ(OpOf(cursor.First()), "a");
  EXPECT_EQ(OpOf(cursor.Previous()), "none");
  EXPECT_EQ(OpOf(cursor.Peek(-1)), "none");
  EXPECT_EQ(OpOf(cursor.Skip(-3)), "none");
  EXPECT_EQ(OpOf(cursor.Current()), "a");
  EXPECT_EQ(OpOf(cursor.Peek(2)), "c");  // across the block anchor
  EXPECT_EQ(OpOf(cursor.Skip(2)), "c");
  EXPECT_EQ(OpOf(cursor.Peek(1)), "none");
  EXPECT_EQ(OpOf(cursor.Previous()), "b");
  EXPECT_EQ(OpOf(cursor.Next()), "c");
  EXPECT_EQ(OpOf(cursor.Next()), "none");
  EXPECT_EQ(cursor.Peek(0), g.SentinelInstr);
  EXPECT_EQ(OpOf(cursor.Next()), "none");
  EXPECT_EQ(OpOf(cursor.Skip(4)), "none");
  EXPECT_EQ(cursor.Peek(0), g.SentinelInstr);
  EXPECT_EQ(OpOf(cursor.Peek(1)), "none");
  EXPECT_EQ(OpOf(cursor.Previous()), "c");
  auto clone = cursor.Clone();
  EXPECT_EQ(OpOf(clone->Next()), "none");
  EXPECT_EQ(OpOf(clone->Last()), "none");
  EXPECT_FALSE(clone->Valid());
  EXPECT_EQ(OpOf(clone->Remove()), "none");  // nothing is removed at the bound

  for (I instruction : *seen) {
    if (!instruction->anchor) EXPECT_EQ(instruction->function, "g") << instruction->op;
  }
}

// Counts every pattern trial, so tests can tell which pattern fired where.
struct Recorder {
  std::mutex lock;
  std::vector<std::string> fired;
  void Add(std::string name) {
    std::lock_guard<std::mutex> guard(lock);
    fired.push_back(std::move(name));
  }
};

// "dup" is removed wherever it stands; "mov" becomes "lea" once.
Table Rewrites(Recorder* recorder = nullptr) {
  Table table;
  RegisterPattern<Toy, std::string>(table, "dup", "drop-dup", [recorder](Toy& o) {
    o.cursor->Remove();
    ++o.result.RedundantMovsRemoved;
    if (recorder) recorder->Add("drop-dup");
    return true;
  });
  RegisterPattern<Toy, std::string>(table, "mov", "mov-to-lea", [recorder](Toy& o) {
    o.cursor->Replace(Make("lea"));
    ++o.result.MovAddLeaFusions;
    if (recorder) recorder->Add("mov-to-lea");
    return true;
  });
  RegisterPattern<Toy, std::string>(table, "mov", "never", [recorder](Toy& o) {
    if (recorder) recorder->Add("never");
    return true;
  });
  return table;
}

bool HasAnchor(const ostel::collection::MutableList<I>& list) {
  for (I instruction : list.ToSlice()) {
    if (instruction->anchor) return true;
  }
  return false;
}

PeepholeOutcome RunToyWithCaps(Unit& unit, const Table& table, const OptimizationFacts* facts, unsigned processors,
                               PassCaps caps, int* prunes = nullptr) {
  Toy toy;
  toy.table = &table;
  auto cursor = unit.list->Cursor();
  std::function<void(Toy&, const FunctionEntry<I>&)> prune = [prunes](Toy&, const FunctionEntry<I>&) {
    if (prunes) ++*prunes;
  };
  return Peephole(toy, *cursor, unit.blocks, facts, table, kIsa, prune, caps, processors);
}

// A run within the caps, which no test pattern reaches.
Result RunToy(Unit& unit, const Table& table, const OptimizationFacts* facts, unsigned processors,
              int* prunes = nullptr) {
  PeepholeOutcome outcome = RunToyWithCaps(unit, table, facts, processors, PassCaps{}, prunes);
  EXPECT_EQ(outcome.CapHits, 0);
  return outcome.Statistics;
}

TEST(Framework, Roads) {
  Recorder recorder;
  Table table = Rewrites(&recorder);

  // No block map: the whole stream to a fixed point.
  auto stream = Build({{"f", {{"mov", "dup", "dup", "x"}}}});
  stream->blocks.clear();
  Result whole = RunToy(*stream, table, &stream->facts, 1);
  EXPECT_EQ(Text(*stream->list), "lea x");
  EXPECT_EQ(whole.RedundantMovsRemoved, 2);
  EXPECT_EQ(whole.MovAddLeaFusions, 1);
  EXPECT_EQ(std::count(recorder.fired.begin(), recorder.fired.end(), "never"), 0);

  // A block of unknown function: block worklist, no pruning.
  auto unknown = Build({{"f", {{"x", "dup"}, {"dup"}}}, {"g", {{"mov"}}}});
  unknown->facts.functionOfBlock.erase(2);
  int prunes = 0;
  Result blocks = RunToy(*unknown, table, &unknown->facts, 1, &prunes);
  EXPECT_EQ(prunes, 0);
  EXPECT_EQ(Text(*unknown->list), "x lea");
  EXPECT_EQ(blocks.RedundantMovsRemoved, 2);

  // Functions: pruning once per function, and no anchor left although a block was emptied.
  auto functions = Build({{"f", {{"x", "dup"}, {"dup"}}}, {"g", {{"mov"}}}});
  Result byFunction = RunToy(*functions, table, &functions->facts, 1, &prunes);
  EXPECT_EQ(prunes, 2);
  EXPECT_EQ(Text(*functions->list), "x lea");
  EXPECT_FALSE(HasAnchor(*functions->list));
  EXPECT_EQ(byFunction, blocks);
}

// Many functions, some large enough for workers: the list and the result do not depend on the
// number of workers.
TEST(Framework, WorkersGiveTheSameOutcome) {
  Shape shape;
  for (int f = 0; f < 40; ++f) {
    std::vector<std::vector<std::string>> body;
    for (int b = 0; b < 1 + f % 7; ++b) body.push_back({"x", "dup", "mov", b % 2 ? "dup" : "y"});
    shape.push_back({"f" + std::to_string(f), body});
  }
  Table table = Rewrites();
  std::string expected;
  Result expectedResult;
  for (unsigned processors : {1u, 8u}) {
    auto unit = Build(shape);
    Result result = RunToy(*unit, table, &unit->facts, processors);
    EXPECT_FALSE(HasAnchor(*unit->list));
    if (processors == 1) {
      expected = Text(*unit->list);
      expectedResult = result;
      EXPECT_GT(result.RedundantMovsRemoved, 0);
    } else {
      EXPECT_EQ(Text(*unit->list), expected);
      EXPECT_EQ(result, expectedResult);
    }
  }
}

// A pattern that reports a change it never makes ends under both caps on every road, with one
// worker and with eight: the list stays as it was, the patterns after it still run, and each cap
// reached is counted.
TEST(Framework, CapsEndAPatternThatAlwaysReportsAChange) {
  Table table = Rewrites();
  RegisterPattern<Toy, std::string>(table, "x", "liar", [](Toy&) { return true; });
  const PassCaps caps{4, 3};
  const Shape shape = {{"f", {{"x", "dup"}, {"y"}}}, {"g", {{"x"}, {"dup"}, {"y"}, {"x", "dup"}}}};
  for (unsigned processors : {1u, 8u}) {
    auto functions = Build(shape);
    PeepholeOutcome byFunction = RunToyWithCaps(*functions, table, &functions->facts, processors, caps);
    EXPECT_EQ(Text(*functions->list), "x y x y x");
    EXPECT_EQ(byFunction.Statistics.RedundantMovsRemoved, 3);
    // Every pass of each function ends at its pass cap; every x of each pass at the dispatch cap.
    EXPECT_EQ(byFunction.CapHits, 2 + 3 * 3);

    auto blocks = Build(shape);
    blocks->facts.functionOfBlock.erase(0);
    EXPECT_GT(RunToyWithCaps(*blocks, table, &blocks->facts, processors, caps).CapHits, 0);
    EXPECT_EQ(Text(*blocks->list), "x y x y x");
    EXPECT_FALSE(HasAnchor(*blocks->list));

    auto stream = Build(shape);
    stream->blocks.clear();
    EXPECT_EQ(RunToyWithCaps(*stream, table, &stream->facts, processors, caps).CapHits, 1 + 3 * 3);
    EXPECT_EQ(Text(*stream->list), "x y x y x");
  }
}

TEST(Framework, WorkerFailureIsRethrownAndAnchorsStripped) {
  Table table;
  RegisterPattern<Toy, std::string>(table, "boom", "boom",
                                    [](Toy&) -> bool { throw std::runtime_error("pattern failed"); });
  auto unit = Build({{"small", {{"x"}}}, {"large", {{"x"}, {"x"}, {"boom"}, {"x"}}}});
  EXPECT_THROW(RunToy(*unit, table, &unit->facts, 4), std::runtime_error);
  EXPECT_FALSE(HasAnchor(*unit->list));
  EXPECT_EQ(Text(*unit->list), "x x x boom x");
}

}  // namespace
}  // namespace holvet::emitter::backend::optimizer
