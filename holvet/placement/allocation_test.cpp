#include "holvet/placement/allocation.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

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
  for (const auto& [point, list] : reservations) {
    for (const auto& r : list) got[point].push_back(r.String());
  }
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
            const auto& at = reservations[p];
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
