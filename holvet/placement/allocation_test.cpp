#include "holvet/placement/allocation.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <tuple>

#include "holvet/placement/units_test.h"
#include "ostel/typesystem/enum.h"

namespace holvet::placement {
namespace {

using testing::FailureOf;
using testing::Types;
using ostel::platform::ApplicationBinaryInterface;
namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;

constexpr auto kAAPCS64 = ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;

registerCandidate Candidate(std::string name, registerClass k, std::int64_t start, std::int64_t end,
                            std::int64_t weight = 1) {
  registerCandidate c;
  c.name = std::move(name);
  c.klass = k;
  c.start = start;
  c.end = end;
  c.weight = weight;
  c.occupied = {{start, end}};
  return c;
}
constexpr auto GP = registerClass::GeneralPurpose;
constexpr auto FP = registerClass::FloatingPoint;

std::map<std::string, std::string> Homes(const std::map<std::string, RegisterSlot>& homes) {
  std::map<std::string, std::string> out;
  for (const auto& [name, home] : homes) out[name] = home.Register.String();
  return out;
}

// The table keeps the names it indexes: growing past its room, replacing, erasing and moving the
// table must leave every lookup answering as a map of names would.
TEST(HomeTable, LookupsSurviveGrowthReplacementErasureAndMoves) {
  homeTable table;
  std::map<std::string, RegisterSlot> expected;
  const char* registers[] = {"rbx", "r12", "r13"};
  for (int i = 0; i < 200; ++i) {
    // Names of every size, one longer than a block of the kept text, given without room first.
    const std::string name = i == 150 ? std::string(5000, 'x') : (i % 2 ? "t" : "a.long.name.") + std::to_string(i);
    table.Set(name, RegisterSlot{registers[i % 3]});
    expected[name] = RegisterSlot{registers[i % 3]};
  }
  table.Set("t7", RegisterSlot{"r15"});
  expected["t7"] = RegisterSlot{"r15"};
  table.Erase("t9");
  expected.erase("t9");
  table.Erase("never");
  homeTable moved = std::move(table);
  // The table moved from is empty and keeps its own names, apart from the other's.
  EXPECT_TRUE(table.empty());
  table.Set("t7", RegisterSlot{"rbx"});
  moved.Set("t9", RegisterSlot{"r14"});  // erased, then given again
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at("t7"), RegisterSlot{"rbx"});
  expected["t9"] = RegisterSlot{"r14"};
  EXPECT_EQ(moved.size(), expected.size());
  for (const auto& [name, slot] : expected) EXPECT_EQ(moved.at(name), slot) << name;
  std::map<std::string, RegisterSlot> visited;
  moved.ForEach([&](std::string_view name, const RegisterSlot& slot) { visited[std::string(name)] = slot; });
  EXPECT_EQ(visited, expected);
  EXPECT_FALSE(moved.contains("never"));
  EXPECT_THROW(moved.at("never"), std::out_of_range);
}

TEST(RegisterCandidates, ClassesAndEligibility) {
  Types types;
  const auto* enumeration = ts::NewEnumTypeDescriptor(types.registry->Arena(), "E", {"a", "b"}, nullptr,
                                                      ts::DataTypeOrigin::Vorn, types.registry->Abi());
  NameSet pinned = {"pinned"};
  struct row {
    const ts::TypeDescriptor* type;
    const char* name;
    registerClass klass;
    bool eligible;
  } rows[] = {
      {types.Get("int64"), "t1", GP, true},
      {types.Pointer(types.Get("int64")), "t2", GP, true},
      {types.Get("float32"), "t3", FP, true},
      {types.Get("int64"), "pinned", GP, false},
      {types.String(), "t4", registerClassOf(types.String()), false},
      {enumeration, "t5", registerClass::None, false},
      {types.Record({types.Get("int32")}), "t6", registerClass::None, false},
      {nullptr, "t7", registerClass::None, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(registerClassOf(r.type), r.klass) << r.name;
    EXPECT_EQ(isRegisterHomeEligible(r.type, r.name, pinned), r.eligible) << r.name;
  }
  EXPECT_TRUE(intervalCrossesAny(10, 20, {5, 19}));
  EXPECT_FALSE(intervalCrossesAny(10, 20, {5, 20}));
  EXPECT_FALSE(intervalCrossesAny(10, 20, {}));
  // From a hint: the same answers as the search over the whole list, whether the hint fits, lies
  // too low or too high, or is past the end; repeats and the list's edges included.
  const std::vector<std::int64_t> points = {3, 7, 7, 12, 30};
  for (std::size_t start = 0; start < 40; ++start) {
    for (std::size_t hint : {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{9}}) {
      for (std::int64_t width : {1, 5, 20}) {
        const auto s = static_cast<std::int64_t>(start);
        std::size_t h = hint;
        EXPECT_EQ(intervalCrossesAny(s, s + width, points, h), intervalCrossesAny(s, s + width, points))
            << start << " " << hint << " " << width;
        EXPECT_EQ(h, static_cast<std::size_t>(std::lower_bound(points.begin(), points.end(), s) - points.begin()));
      }
    }
  }
}

TEST(LinearScan, SystemVPools) {
  Types types;
  auto layout = newLayoutABI(*types.registry);
  linearScanInput input{layout.get(), nullptr, 0};

  // Back to back ranges share; a call-crossing value gets a callee-saved register; a value live
  // in from entry or across argument staging never gets a staging register.
  std::vector<registerCandidate> candidates = {Candidate("a", GP, 10, 20), Candidate("b", GP, 20, 30)};
  auto crossing = Candidate("c", GP, 10, 30);
  crossing.crossesCall = true;
  auto parameter = Candidate("p", GP, 0, 40);
  parameter.liveInFromEntry = true;
  auto staged = Candidate("s", GP, 5, 40);
  staged.crossesArgumentStaging = true;
  candidates.push_back(crossing);
  candidates.push_back(parameter);
  candidates.push_back(staged);
  auto homes = Homes(assignRegistersLinearScan(candidates, input));
  EXPECT_EQ(homes["a"], "r8");
  EXPECT_EQ(homes["b"], "r8");
  EXPECT_EQ(homes["c"], "r13");
  EXPECT_EQ(homes["p"], "rbx");
  EXPECT_EQ(homes["s"], "r12");

  // Floating point: xmm8 first; a call-crossing float has no callee-saved pool on System V.
  std::vector<registerCandidate> floats = {Candidate("f", FP, 0, 10), Candidate("g", FP, 0, 10)};
  floats[1].crossesCall = true;
  auto fhomes = Homes(assignRegistersLinearScan(floats, input));
  EXPECT_EQ(fhomes["f"], "xmm8");
  EXPECT_FALSE(fhomes.contains("g"));

  // Mode 1 hands out the pools from their ends.
  linearScanInput reversed{layout.get(), nullptr, 1};
  std::vector<registerCandidate> one = {Candidate("x", GP, 0, 10)};
  one[0].crossesCall = true;
  EXPECT_EQ(Homes(assignRegistersLinearScan(one, reversed))["x"], "r15");
}

TEST(LinearScan, SpillChoice) {
  Types types;
  auto layout = newLayoutABI(*types.registry);
  linearScanInput input{layout.get(), nullptr, 0};
  for (std::int64_t weight : {100, 10}) {
    std::vector<registerCandidate> candidates;
    for (int i = 0; i < 5; ++i) {
      candidates.push_back(Candidate("h" + std::to_string(i), GP, 0, 50, i == 3 ? 10 : 50));
      candidates.back().crossesCall = true;
    }
    candidates.push_back(Candidate("z", GP, 10, 20, weight));
    candidates.back().crossesCall = true;
    auto homes = Homes(assignRegistersLinearScan(candidates, input));
    if (weight == 100) {
      EXPECT_EQ(homes["z"], "r14");  // h3 held r14 and weighs 10
      EXPECT_FALSE(homes.contains("h3"));
    } else {
      EXPECT_FALSE(homes.contains("z"));
      EXPECT_EQ(homes["h3"], "r14");
    }
  }
}

TEST(LinearScan, AAPCS64ScratchPressure) {
  Types types(kAAPCS64);
  auto layout = newLayoutABI(*types.registry);
  for (std::int64_t demand : {5, 6}) {
    ScratchDemandByProgramPoint scratch(40, 0);
    for (std::int64_t p = 10; p < 20; ++p) scratch[static_cast<std::size_t>(p)] = 5;
    scratch[15] = demand;
    linearScanInput input{layout.get(), &scratch, 0};
    std::vector<registerCandidate> candidates = {Candidate("long", GP, 0, 30), Candidate("short", GP, 10, 20)};
    auto homes = Homes(assignRegistersLinearScan(candidates, input));
    EXPECT_EQ(homes["long"], "x13");
    EXPECT_EQ(homes["short"], demand == 5 ? "x14" : "x19") << demand;
  }
}

TEST(Reservations, LiveSegmentsOnly) {
  Types types;
  auto layout = newLayoutABI(*types.registry);
  auto holey = Candidate("t", GP, 2, 10);
  holey.occupied = {{2, 4}, {7, 8}, {9, 10}};
  std::vector<registerCandidate> candidates = {holey, Candidate("u", GP, 3, 5)};
  linearScanInput input{layout.get(), nullptr, 0};
  auto homes = assignRegistersLinearScan(candidates, input);
  auto reservations = reserveCandidatePoints(candidates, homes);
  std::map<std::int64_t, std::vector<std::string>> got;
  reservations.ForEach([&](std::int64_t point, const std::vector<RegisterName>& list) {
    for (const auto& r : list) got[point].push_back(r.String());
  });
  std::map<std::int64_t, std::vector<std::string>> want = {
      {2, {"r8"}}, {3, {"r8", "r9"}}, {4, {"r9"}}, {7, {"r8"}}, {9, {"r8"}}};
  EXPECT_EQ(got, want);
}

TEST(Reservations, CalleeSavedRegistersUsed) {
  Types sysv;
  Types arm(kAAPCS64);
  auto x86 = newLayoutABI(*sysv.registry);
  auto a64 = newLayoutABI(*arm.registry);
  std::map<std::string, RegisterSlot> homes = {{"a", {"rbx"}}, {"b", {"r12"}}, {"c", {"r8"}}, {"d", {"rbx"}}};
  EXPECT_EQ(collectCalleeSavedRegistersUsed(homes, *x86), (std::vector<RegisterName>{"r12", "rbx"}));
  std::map<std::string, RegisterSlot> fp = {{"a", {"d8"}}, {"b", {"d10"}}, {"anchor:v", {"x19"}}};
  EXPECT_EQ(collectCalleeSavedRegistersUsed(fp, *a64), (std::vector<RegisterName>{"d10", "d8", "x19"}));
  EXPECT_TRUE(collectCalleeSavedRegistersUsed({}, *x86).empty());
}

TEST(SelfCheck, InterferingValuesSharingARegister) {
  std::vector<registerCandidate> candidates = {Candidate("t9", GP, 0, 10), Candidate("t10", GP, 5, 15),
                                               Candidate("t11", GP, 15, 20)};
  std::map<std::string, RegisterSlot> homes = {{"t9", {"rbx"}}, {"t10", {"rbx"}}};
  std::string message;
  EXPECT_EQ(FailureOf([&] { checkSharedRegisters(candidates, homes); }, &message), 14008);
  EXPECT_NE(message.find("t10 and t9"), std::string::npos) << message;
  EXPECT_NE(message.find("rbx"), std::string::npos) << message;
  homes = {{"t9", {"rbx"}}, {"t11", {"rbx"}}};
  EXPECT_EQ(FailureOf([&] { checkSharedRegisters(candidates, homes); }), 0);
}

// Random candidate sets: the scan never gives one register to two overlapping values, and every
// homed value's register is reserved wherever it is live.
TEST(LinearScan, RandomCandidateSets) {
  for (auto kind : {ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, kAAPCS64}) {
    Types types(kind);
    auto layout = newLayoutABI(*types.registry);
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
      ScratchDemandByProgramPoint scratch(300);
      for (auto& d : scratch) d = static_cast<std::int64_t>(random() % 7);
      std::vector<registerCandidate> candidates;
      for (int i = 0; i < 60; ++i) {
        const std::int64_t start = random() % 250;
        const std::int64_t end = start + 1 + random() % 40;
        auto c = Candidate("n" + std::to_string(i), random() % 3 ? GP : FP, start, end,
                           static_cast<std::int64_t>(random() % 100));
        c.crossesCall = random() % 4 == 0;
        c.liveInFromEntry = random() % 10 == 0;
        if (end - start > 3 && random() % 2) c.occupied = {{start, start + 1}, {start + 2, end}};
        candidates.push_back(std::move(c));
      }
      linearScanInput input{layout.get(), &scratch, static_cast<AllocatorMode>(round % 2)};
      auto homes = assignRegistersLinearScan(candidates, input);
      EXPECT_EQ(FailureOf([&] { checkSharedRegisters(candidates, homes); }), 0);
      auto reservations = reserveCandidatePoints(candidates, homes);
      for (const auto& c : candidates) {
        auto home = homes.find(c.name);
        if (home == homes.end()) continue;
        if (c.crossesCall) {
          EXPECT_TRUE(layout->IsCalleeSavedRegister(home->second.Register)) << c.name;
        }
        for (const auto& s : c.occupied) {
          for (std::int64_t p = s.Start; p < s.End; ++p) {
            const auto at = reservations.At(p);
            EXPECT_NE(std::find(at.begin(), at.end(), home->second.Register), at.end()) << c.name << " at " << p;
          }
        }
      }
    }
  }
}

TEST(LiveRanges, Union) {
  EXPECT_EQ(unionLiveRange({{0, 4}, {10, 12}}, {{4, 6}}).size(), 2u);
  auto merged = unionLiveRange({{0, 4}, {10, 12}}, {{4, 6}});
  EXPECT_EQ(merged[0].Start, 0);
  EXPECT_EQ(merged[0].End, 6);
  EXPECT_EQ(merged[1].Start, 10);
  EXPECT_EQ(merged[1].End, 12);
  EXPECT_EQ(unionLiveRange({}, {{1, 2}}).size(), 1u);
  // Interleaved both ways, one inside another, equal starts, and a run joined across both lists.
  using segments = std::vector<LiveSegment>;
  const std::tuple<segments, segments, segments> cases[] = {
      {{{0, 2}, {8, 9}, {20, 30}}, {{3, 4}, {9, 12}, {25, 26}, {40, 41}}, {{0, 2}, {3, 4}, {8, 12}, {20, 30}, {40, 41}}},
      {{{5, 6}}, {{0, 1}, {2, 3}}, {{0, 1}, {2, 3}, {5, 6}}},
      {{{0, 10}}, {{0, 3}, {4, 12}}, {{0, 12}}},
      {{{0, 2}, {4, 6}}, {{2, 4}, {6, 7}}, {{0, 7}}},
  };
  for (const auto& [a, b, expected] : cases) {
    for (const auto& got : {unionLiveRange(a, b), unionLiveRange(b, a)}) {
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Start, expected[i].Start) << i;
        EXPECT_EQ(got[i].End, expected[i].End) << i;
      }
    }
  }
}

TEST(AddressTaken, Queries) {
  FunctionPlacement f;
  f.addressTakenBase = "rbp";
  f.addressTakenIntervals = {{-24, -16}, {-8, 0}};
  struct row {
    std::int64_t offset, size;
    const char* base;
    bool taken;
  } rows[] = {{-16, 4, "rbp", false}, {-8, 4, "rbp", true},  {-12, 4, "rbp", false}, {-20, 2, "rbp", true},
              {-16, 0, "rbp", true},  {-16, 4, "rsp", true}, {-30, 8, "rbp", true},  {-40, 4, "rbp", false}};
  for (const auto& r : rows) {
    EXPECT_EQ(f.FrameSlotAddressTaken(r.offset, r.size, r.base), r.taken) << r.offset << " " << r.size;
  }
  f.addressPoisoned = true;
  EXPECT_TRUE(f.FrameSlotAddressTaken(-40, 4, "rbp"));
}

}  // namespace
}  // namespace holvet::placement

namespace holvet::placement {
namespace {

using Op = quarvel::intermediate::Operation;

// Facts over hand-made instructions, live ranges, depths and live-out points.
class FakeFacts final : public UnitFacts {
 public:
  InstructionSpan UnitInstructions() const override { return instructions; }
  const Instructions& FunctionInstructions(const std::string&) const override { return instructions; }
  bool HasLiveness() const override { return true; }
  std::vector<LiveSegment> LiveRange(const std::string& name) const override {
    auto it = ranges.find(name);
    return it == ranges.end() ? std::vector<LiveSegment>{} : it->second;
  }
  bool HasLoopNesting() const override { return !depths.empty(); }
  std::int64_t ProgramPointDepth(std::int64_t point) const override {
    auto it = depths.find(point);
    return it == depths.end() ? 0 : it->second;
  }
  // The names of liveOut by their place in name order.
  std::int32_t LiveNameId(const std::string& name, const qi::Address*) const override {
    std::int32_t id = 0;
    for (const auto& [known, points] : liveOut) {
      if (known == name) return id;
      ++id;
    }
    return -1;
  }
  LiveOutPoints LiveOutLastPoints(const std::string&) const override {
    LiveOutPoints out;
    std::int32_t id = 0;
    for (const auto& [name, points] : liveOut) {
      for (std::int64_t point : points) out.Add(id, point);
      ++id;
    }
    out.Finish();
    return out;
  }

  // Appends an instruction at the next program point.
  qi::Instruction& Add(Op op, const qi::Address* arg1, const qi::Address* result, const qi::Address* arg2 = nullptr) {
    auto& instruction = owned.emplace_back();
    instruction.Quadruple.Operation = op;
    if (arg1) instruction.Quadruple.Arg1 = arg1;
    if (arg2) instruction.Quadruple.Arg2 = arg2;
    if (result) instruction.Quadruple.Result = result;
    instruction.ProgramPoint = static_cast<std::int64_t>(instructions.size());
    instructions.push_back(&instruction);
    return instruction;
  }
  const qi::Address* Name(std::string name, qi::Variant variant, const ts::TypeDescriptor* type,
                          qi::MemoryModifier modifier = qi::MemoryModifier::Value) {
    auto& a = addresses.emplace_back();
    a.Name = std::move(name);
    a.Variant = variant;
    a.DataType = type;
    a.Modifier = modifier;
    return &a;
  }

  std::deque<qi::Instruction> owned;
  std::deque<qi::Address> addresses;
  Instructions instructions;
  std::map<std::string, std::vector<LiveSegment>> ranges;
  std::map<std::int64_t, std::int64_t> depths;
  std::map<std::string, std::vector<std::int64_t>> liveOut;
};

TEST(SpillWeights, LoopDepthFactors) {
  Types types;
  FakeFacts facts;
  const auto* t = facts.Name("t1", qi::Variant::Temporary, types.Get("int64"));
  const auto* u = facts.Name("t2", qi::Variant::Temporary, types.Get("int64"));
  facts.Add(Op::LoadVariable, t, u);  // depth 2
  facts.Add(Op::LoadVariable, t, nullptr);  // depth 6, capped at 4
  facts.depths = {{0, 2}, {1, 6}};
  auto weights = computeSpillWeights(facts);
  EXPECT_EQ(weights["t1"], 100 + 10000);
  EXPECT_EQ(weights["t2"], 100);
  facts.depths.clear();
  weights = computeSpillWeights(facts);
  EXPECT_EQ(weights["t1"], 2);
}

TEST(Coalescing, CopyPairsAndDefinitions) {
  Types types;
  FakeFacts facts;
  const auto* i64 = types.Get("int64");
  const auto* a = facts.Name("t1", qi::Variant::Temporary, i64);
  const auto* b = facts.Name("t2", qi::Variant::Temporary, i64);
  const auto* v = facts.Name("v1", qi::Variant::Variable, i64);
  const auto* indirect = facts.Name("t3", qi::Variant::Temporary, i64, qi::MemoryModifier::Indirect);
  facts.Add(Op::LoadVariable, v, a);         // 0: t1 = v1, depth 0
  facts.Add(Op::StoreVariable, b, v);        // 1: v1 = t2, depth 2
  facts.Add(Op::LoadVariable, indirect, b);  // 2: not plain
  facts.Add(Op::StoreVariable, a, indirect);  // 3: indirect result, no definition
  facts.depths = {{1, 2}};
  auto input = newCoalescingInput(facts.instructions, &facts);
  ASSERT_EQ(input.pairs.size(), 2u);
  EXPECT_EQ(input.pairs[0].destination, "v1");
  EXPECT_EQ(input.pairs[0].source, "t2");
  EXPECT_EQ(input.pairs[1].destination, "t1");
  const auto t2 = input.definitions.Of("t2");
  EXPECT_EQ(std::vector<std::int64_t>(t2.begin(), t2.end()), (std::vector<std::int64_t>{2}));
  EXPECT_FALSE(input.definitions.Contains("t3"));
}

// Homes of one function over the fake facts, on the given ABI.
struct Homing {
  explicit Homing(ApplicationBinaryInterface kind = ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV)
      : types(kind), layout(newLayoutABI(*types.registry)) {
    placement.functionID = "f";
  }
  registerHomes Run(const std::vector<const qi::Address*>& temporaries,
                    const std::vector<registerPassedParameter>& parameters = {}, const AnchorDemands& anchors = {}) {
    coalescing = newCoalescingInput(facts.instructions, &facts);
    weights = computeSpillWeights(facts);
    allocationContext context;
    context.layout = layout.get();
    context.memoryPinnedNames = &pinned;
    context.scratchDemandByProgramPoint = &scratch;
    context.callProgramPoints = &calls;
    context.argumentProgramPoints = &arguments;
    context.spillWeights = &weights;
    context.anchorDemands = &anchors;
    context.coalescing = &coalescing;
    context.statistics = &statistics;
    context.placement = &placement;
    context.facts = &facts;
    context.registerHomingEnabled = enabled;
    context.allocatorMode = mode;
    return allocateRegisterHomes(temporaries, {}, parameters, context);
  }
  Types types;
  std::unique_ptr<layoutABI> layout;
  FakeFacts facts;
  NameSet pinned;
  ScratchDemandByProgramPoint scratch;
  std::vector<std::int64_t> calls, arguments;
  SpillWeights weights;
  coalescingInput coalescing;
  RegisterAllocationOptimization statistics;
  FunctionPlacement placement;
  bool enabled = true;
  AllocatorMode mode = 0;
};

TEST(Coalescing, WebsShareOneHome) {
  Homing h;
  const auto* i64 = h.types.Get("int64");
  const auto* t1 = h.facts.Name("t1", qi::Variant::Temporary, i64);
  const auto* t2 = h.facts.Name("t2", qi::Variant::Temporary, i64);
  const auto* t3 = h.facts.Name("t3", qi::Variant::Temporary, i64);
  h.facts.Add(Op::LoadVariable, t1, t2);  // 0: t2 = t1
  h.facts.Add(Op::LoadVariable, t2, t3);  // 1: t3 = t2
  h.facts.Add(Op::Add, t3, t1, t3);       // 2: t1 = t3 + t3, t1 redefined
  h.facts.ranges = {{"t1", {{0, 1}, {2, 3}}}, {"t2", {{1, 2}}}, {"t3", {{2, 3}}}};
  h.calls = {1};  // every candidate but t3 crosses it
  auto answer = h.Run({t1, t2, t3});
  // t2 = t1 is safe and forms a web; t3 = t2 is skipped, t2 being in a web already.
  EXPECT_EQ(h.statistics.CoalescingCandidates, 2);
  EXPECT_EQ(h.statistics.CopiesCoalesced, 1);
  EXPECT_EQ(answer.homes.at("t1"), answer.homes.at("t2"));

  // A copy whose source is live at another definition of its destination is unsafe.
  Homing unsafe;
  const auto* u1 = unsafe.facts.Name("t1", qi::Variant::Temporary, i64);
  const auto* u2 = unsafe.facts.Name("t2", qi::Variant::Temporary, i64);
  const auto* lit = unsafe.facts.Name("", qi::Variant::Literal, i64);
  unsafe.facts.Add(Op::LoadVariable, u1, u2);  // 0: t2 = t1
  unsafe.facts.Add(Op::CopyLiteral, lit, u2);  // 1: t2 = 5 while t1 is live
  unsafe.facts.Add(Op::Add, u1, u2, u2);       // 2: reads t1 and t2
  unsafe.facts.ranges = {{"t1", {{0, 3}}}, {"t2", {{1, 3}}}};
  auto separate = unsafe.Run({u1, u2});
  EXPECT_EQ(unsafe.statistics.CopiesCoalesced, 0);
  EXPECT_NE(separate.homes.at("t1"), separate.homes.at("t2"));
}

// A destination written at many points, its source live at none of them but the copy's (safe) or
// at one more (unsafe); with the writes in program-point order and out of it.
TEST(Coalescing, AnOftenWrittenDestinationIsSafeOnlyWhereItsSourceIsDead) {
  struct row {
    const char* what;
    std::vector<LiveSegment> sourceLive;
    bool ordered;
    bool coalesced;
  } rows[] = {
      {"source dead at every other write", {{0, 2}}, true, true},
      {"source live at a later write", {{0, 2}, {4, 5}}, true, false},
      {"source dead, writes out of order", {{0, 2}}, false, true},
      {"source live, writes out of order", {{0, 2}, {4, 5}}, false, false},
  };
  for (const row& r : rows) {
    Homing h;
    const auto* i64 = h.types.Get("int64");
    const auto* t1 = h.facts.Name("t1", qi::Variant::Temporary, i64);
    const auto* t2 = h.facts.Name("t2", qi::Variant::Temporary, i64);
    const auto* lit = h.facts.Name("", qi::Variant::Literal, i64);
    h.facts.Add(Op::CopyLiteral, lit, t2);  // 0
    h.facts.Add(Op::LoadVariable, t2, t1);  // 1: t1 = t2
    for (int i = 0; i < 4; ++i) h.facts.Add(Op::CopyLiteral, lit, t1);  // 2-5
    h.facts.Add(Op::Add, t1, t1, t1);  // 6
    if (!r.ordered) std::swap(h.facts.owned[2].ProgramPoint, h.facts.owned[3].ProgramPoint);
    h.facts.ranges = {{"t1", {{1, 7}}}, {"t2", r.sourceLive}};
    auto answer = h.Run({t1, t2});
    EXPECT_EQ(h.coalescing.definitions.Ascending(), r.ordered) << r.what;
    EXPECT_EQ(h.statistics.CopiesCoalesced, r.coalesced ? 1 : 0) << r.what;
    EXPECT_EQ(answer.homes.at("t1") == answer.homes.at("t2"), r.coalesced) << r.what;
  }
}

TEST(Homing, ParametersAnchorsAndDebugBuilds) {
  Homing h;
  const auto* i64 = h.types.Get("int64");
  const auto* p = h.facts.Name("p1", qi::Variant::Parameter, i64);
  const auto* t = h.facts.Name("t1", qi::Variant::Temporary, i64);
  h.facts.Add(Op::LoadVariable, p, t);  // t1 = p1
  h.facts.Add(Op::Add, t, t, t);
  h.facts.ranges = {{"p1", {{0, 1}}}, {"t1", {{1, 2}}}};
  registerPassedParameter parameter{"p1", i64, i64};
  auto answer = h.Run({t}, {parameter}, {{"arr", 2, 10}});
  EXPECT_EQ(h.statistics.CopiesCoalesced, 0);  // a parameter never joins a web
  EXPECT_EQ(answer.homes.at("anchor:arr").Register.String(), "rbx");  // sorted first
  EXPECT_EQ(answer.homes.at("p1").Register.String(), "r12");  // never r8 or r9
  EXPECT_TRUE(answer.homes.contains("anchor:arr"));

  Homing empty;
  EXPECT_TRUE(empty.Run({}).homes.empty());
  EXPECT_FALSE(empty.Run({}).reservations.has_value());
  Homing debug;
  debug.enabled = false;
  const auto* d = debug.facts.Name("t1", qi::Variant::Temporary, i64);
  debug.facts.Add(Op::Add, d, d, d);
  debug.facts.ranges = {{"t1", {{0, 1}}}};
  auto none = debug.Run({d});
  EXPECT_TRUE(none.homes.empty());
  EXPECT_FALSE(none.reservations.has_value());
}

// A value live out of a block holds its home through the block's last point, where the lowering
// of that instruction must not take the register as scratch.
TEST(Homing, LiveOutValuesKeepTheirHomeThroughTheLastPoint) {
  Homing h(kAAPCS64);
  const auto* i64 = h.types.Get("int64");
  const auto* t = h.facts.Name("t1", qi::Variant::Temporary, i64);
  const auto* v = h.facts.Name("v1", qi::Variant::Variable, i64);
  h.facts.Add(Op::Add, t, t, t);           // 0
  h.facts.Add(Op::StoreVariable, t, v);    // 1: the block's last instruction
  h.facts.Add(Op::Add, t, t, t);           // 2: the next block reads t1
  h.facts.ranges = {{"t1", {{0, 1}, {2, 3}}}};
  h.facts.liveOut = {{"t1", {1}}};
  h.pinned = {"v1"};
  auto answer = h.Run({t});
  EXPECT_EQ(answer.homes.at("t1").Register.String(), "x13");
  for (std::int64_t point : {0, 1, 2}) {
    const auto at = answer.reservations->At(point);
    EXPECT_NE(std::find(at.begin(), at.end(), RegisterName("x13")), at.end()) << point;
  }
}

// A write nobody reads still writes its home: the home must not be a register that holds a value
// live across the write, whether the write is the name's only one or comes after its live ones,
// under the linear scan and graph colouring alike.
TEST(Homing, AWriteNobodyReadsKeepsOffTheRegistersLiveAcrossIt) {
  struct row {
    const char* what;
    std::vector<LiveSegment> dead;
  } rows[] = {
      {"its only write", {{3, 3}}},
      {"a write after its live segments", {{0, 2}, {3, 3}}},
  };
  for (const row& r : rows) {
    for (AllocatorMode mode : {0, 2}) {
      Homing h;
      h.mode = mode;
      const auto* i64 = h.types.Get("int64");
      const auto* k = h.facts.Name("t1", qi::Variant::Temporary, i64);
      const auto* dead = h.facts.Name("t2", qi::Variant::Temporary, i64);
      const auto* lit = h.facts.Name("", qi::Variant::Literal, i64);
      h.facts.Add(Op::CopyLiteral, lit, dead);  // 0
      h.facts.Add(Op::CopyLiteral, lit, k);     // 1
      h.facts.Add(Op::Add, dead, dead, dead);   // 2
      h.facts.Add(Op::CopyLiteral, lit, dead);  // 3: never read
      h.facts.Add(Op::Add, k, k, k);            // 4
      h.facts.ranges = {{"t1", {{1, 4}}}, {"t2", r.dead}};
      auto answer = h.Run({k, dead});
      ASSERT_TRUE(answer.homes.contains("t2")) << r.what << " mode " << mode;
      EXPECT_NE(answer.homes.at("t1"), answer.homes.at("t2")) << r.what << " mode " << mode;
      const auto at = answer.reservations->At(3);
      EXPECT_NE(std::find(at.begin(), at.end(), answer.homes.at("t2").Register), at.end()) << r.what << " mode " << mode;
    }
  }
}

// A copy `v1 = t2` is unsafe when v1 is written where t2 is live only because it is live out of
// the block: the write is the block's last instruction, where t2's liveness segments have a gap.
// Both cross a call, so that on AArch64 the graph colouring, not the caller-saved remainder,
// homes them.
TEST(Coalescing, ASourceLiveOutWhereItsDestinationIsWrittenKeepsItsOwnHome) {
  for (ApplicationBinaryInterface abi : {ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, kAAPCS64}) {
    for (AllocatorMode mode : {0, 2}) {
      Homing h(abi);
      h.mode = mode;
      const auto* i32 = h.types.Get("int32");
      const auto* t1 = h.facts.Name("t1", qi::Variant::Temporary, i32);
      const auto* t2 = h.facts.Name("t2", qi::Variant::Temporary, i32);
      const auto* t3 = h.facts.Name("t3", qi::Variant::Temporary, i32);
      const auto* v1 = h.facts.Name("v1", qi::Variant::Variable, i32);
      const auto* lit = h.facts.Name("", qi::Variant::Literal, i32);
      h.facts.Add(Op::CopyLiteral, lit, t1);    // 0: t1 = 40
      h.facts.Add(Op::CopyLiteral, lit, t2);    // 1: t2 = 10
      h.facts.Add(Op::StoreVariable, t1, v1);   // 2: v1 = t1, the block's last instruction
      h.facts.Add(Op::Greater, v1, t3, t2);     // 3: t3 = v1 > t2
      h.facts.Add(Op::StoreVariable, t2, v1);   // 4: v1 = t2
      h.facts.Add(Op::Add, v1, t3, v1);         // 5: reads v1
      h.facts.ranges = {{"t1", {{0, 2}}}, {"t2", {{1, 2}, {3, 4}, {4, 4}}}, {"t3", {{3, 5}}},
                        {"v1", {{2, 2}, {3, 4}, {4, 6}}}};
      h.facts.liveOut = {{"t2", {2}}, {"v1", {2}}};
      h.calls = {3};
      h.pinned = {"t1"};  // so v1 = t1 is no candidate and v1 = t2 is judged on every road
      auto answer = h.Run({t1, t2, t3, v1});
      const std::string what = std::string(abi == kAAPCS64 ? "aarch64" : "x86-64") + " mode " + std::to_string(mode);
      ASSERT_TRUE(answer.homes.contains("t2") && answer.homes.contains("v1")) << what;
      EXPECT_NE(answer.homes.at("t2"), answer.homes.at("v1")) << what;
    }
  }
}

TEST(Anchors, Demands) {
  Types types(kAAPCS64);
  FakeFacts facts;
  const auto* array = types.Array(types.Get("int32"), 4);
  const auto* a = facts.Name("v1", qi::Variant::Variable, array);
  const auto* b = facts.Name("v2", qi::Variant::Variable, array);
  const auto* i = facts.Name("t1", qi::Variant::Temporary, types.Get("int64"));
  facts.Add(Op::LoadArrayElement, a, i, i);   // 0: outside
  facts.Add(Op::StoreArrayElement, i, a, i);  // 1: in a loop of depth 1
  facts.Add(Op::LoadArrayElement, b, i, i);   // 2: outside only
  facts.Add(Op::Add, i, i, i);                // 3: in the loop
  facts.depths = {{1, 1}, {3, 1}};
  auto demands = collectAnchorDemands(facts, "f");
  ASSERT_EQ(demands.size(), 1u);
  EXPECT_EQ(demands[0].VariableName, "v1");
  EXPECT_EQ(demands[0].Weight, 1 + 10);
  EXPECT_EQ(demands[0].End, 4);
}

}  // namespace
}  // namespace holvet::placement

namespace holvet::placement {
namespace {

TEST(Colouring, InterferenceGraph) {
  std::vector<registerCandidate> candidates = {Candidate("a", GP, 0, 5), Candidate("b", GP, 5, 9),
                                               Candidate("c", GP, 0, 6)};
  auto graph = buildInterferenceGraph(candidates);
  EXPECT_EQ(graph[0], (std::vector<std::size_t>{2}));
  EXPECT_EQ(graph[1], (std::vector<std::size_t>{2}));
  EXPECT_EQ(FailureOf([&] { verifyInterferenceGraph(graph, candidates); }), 0);
  graph[1].clear();
  graph[2] = {0};
  std::string message;
  EXPECT_EQ(FailureOf([&] { verifyInterferenceGraph(graph, candidates); }, &message), 14009);
  EXPECT_NE(message.find("b and c: graph reports false, overlap reports true"), std::string::npos) << message;

  // An empty range meets nothing; two ranges of one name are one value, so an edge between them
  // is a disagreement.
  candidates = {Candidate("a", GP, 0, 5), Candidate("e", GP, 2, 2), Candidate("a", GP, 3, 8)};
  graph = buildInterferenceGraph(candidates);
  EXPECT_EQ(graph, (interferenceGraph{{2}, {}, {0}}));
  EXPECT_EQ(FailureOf([&] { verifyInterferenceGraph(graph, candidates); }, &message), 14009);
  EXPECT_NE(message.find("a and a: graph reports true, overlap reports false"), std::string::npos) << message;
}

// Past the first 64 candidates the graph is kept in further words: a fault there is found too,
// and the first disagreeing pair in order is the one named.
TEST(Colouring, InterferenceGraphBeyondOneWord) {
  std::vector<registerCandidate> candidates;
  for (int i = 0; i < 130; ++i) candidates.push_back(Candidate("n" + std::to_string(i), GP, i, i + 70));
  auto graph = buildInterferenceGraph(candidates);
  EXPECT_EQ(graph[0].size(), 69u);  // n1 to n69; n70 starts where n0 ends
  EXPECT_EQ(graph[100].size(), 98u);  // n31 to n129 but itself
  EXPECT_EQ(FailureOf([&] { verifyInterferenceGraph(graph, candidates); }), 0);
  std::string message;
  auto missing = graph;
  std::erase(missing[66], 129);
  std::erase(missing[129], 66);
  std::erase(missing[66], 100);
  EXPECT_EQ(FailureOf([&] { verifyInterferenceGraph(missing, candidates); }, &message), 14009);
  EXPECT_NE(message.find("n100 and n66: graph reports false, overlap reports true"), std::string::npos) << message;
  auto extra = graph;
  extra[3].push_back(120);
  EXPECT_EQ(FailureOf([&] { verifyInterferenceGraph(extra, candidates); }, &message), 14009);
  EXPECT_NE(message.find("n120 and n3: graph reports true, overlap reports false"), std::string::npos) << message;
}

std::map<std::string, std::string> Colour(std::vector<registerCandidate> candidates, const layoutABI& layout,
                                          const coalescingInput* coalescing = nullptr,
                                          const std::vector<std::span<const LiveSegment>>* ranges = nullptr,
                                          RegisterAllocationOptimization* statistics = nullptr) {
  std::map<std::string, RegisterSlot> homes;
  auto graph = buildInterferenceGraph(candidates);
  colouringInput input{&layout, nullptr, coalescing, ranges, statistics};
  auto merged = colourInterferenceGraph(graph, candidates, input, homes);
  checkSharedRegisters(candidates, homes, &merged);
  return Homes(homes);
}

TEST(Colouring, Pools) {
  Types arm(kAAPCS64);
  auto a64 = newLayoutABI(*arm.registry);
  std::vector<registerCandidate> gp = {Candidate("short", GP, 0, 10), Candidate("long", GP, 0, 20)};
  gp[1].crossesCall = true;
  auto homes = Colour(gp, *a64);
  EXPECT_EQ(homes["short"], "x13");  // the remainder step
  EXPECT_EQ(homes["long"], "x19");   // the colouring pool starts at x19

  Types sysv;
  auto x86 = newLayoutABI(*sysv.registry);
  std::vector<registerCandidate> fp;
  for (int i = 0; i < 9; ++i) fp.push_back(Candidate("f" + std::to_string(i), FP, 0, 10));
  fp.push_back(Candidate("z", FP, 0, 10));
  fp.back().crossesCall = true;
  homes = Colour(fp, *x86);
  // Selected from the last simplified (f8) to the first, each taking the first free pool position.
  EXPECT_EQ(homes["f8"], "xmm8");
  EXPECT_EQ(homes["f1"], "xmm15");
  EXPECT_EQ(homes["f0"], "xmm7");
  EXPECT_FALSE(homes.contains("z"));
  EXPECT_TRUE(Colour({}, *x86).empty());
}

TEST(Colouring, BriggsMergedCopiesShareOneRegister) {
  Types sysv;
  auto x86 = newLayoutABI(*sysv.registry);
  // d = s at point 5; both ranges overlap but neither is live where the other is written.
  std::vector<registerCandidate> candidates = {Candidate("d", GP, 5, 12), Candidate("s", GP, 0, 8)};
  for (auto& c : candidates) c.crossesCall = true;
  std::vector<std::vector<LiveSegment>> owned = {{{5, 12}}, {{0, 8}}};
  std::vector<std::span<const LiveSegment>> ranges(owned.begin(), owned.end());
  coalescingInput input;
  input.pairs = {{"d", "s", 5, 0}};
  input.definitions = {{"d", {5}}, {"s", {0}}};
  RegisterAllocationOptimization statistics;
  auto homes = Colour(candidates, *x86, &input, &ranges, &statistics);
  EXPECT_EQ(statistics.CoalescingCandidates, 1);
  EXPECT_EQ(statistics.CopiesCoalesced, 1);
  EXPECT_EQ(homes["d"], homes["s"]);
  EXPECT_EQ(homes["d"], "rbx");
}

TEST(Colouring, RandomCandidateSets) {
  for (auto kind : {ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, kAAPCS64}) {
    Types types(kind);
    auto layout = newLayoutABI(*types.registry);
    std::mt19937 random(11);
    for (int round = 0; round < 30; ++round) {
      std::vector<registerCandidate> candidates;
      for (int i = 0; i < 80; ++i) {
        const std::int64_t start = random() % 200;
        auto c = Candidate("n" + std::to_string(i), random() % 3 ? GP : FP, start, start + 1 + random() % 50,
                           static_cast<std::int64_t>(random() % 100));
        c.crossesCall = random() % 3 == 0;
        candidates.push_back(std::move(c));
      }
      std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.start != b.start ? a.start < b.start : a.name < b.name;
      });
      auto graph = buildInterferenceGraph(candidates);
      EXPECT_EQ(FailureOf([&] { verifyInterferenceGraph(graph, candidates); }), 0);
      // Every list ascending, and each edge in both lists.
      for (std::size_t i = 0; i < graph.size(); ++i) {
        EXPECT_TRUE(std::adjacent_find(graph[i].begin(), graph[i].end(), std::greater_equal<>()) == graph[i].end());
        for (std::size_t j : graph[i]) EXPECT_TRUE(std::binary_search(graph[j].begin(), graph[j].end(), i));
      }
      EXPECT_EQ(FailureOf([&] { Colour(candidates, *layout); }), 0);
    }
  }
}

}  // namespace
}  // namespace holvet::placement
