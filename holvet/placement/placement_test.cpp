/*
 * Tests for register names, the text form of storage locations, and lookups on function and call
 * placements. A Result first finds which function owns a name and then reads that function's own
 * map, so the fixture tests tell a missing owner apart from an owner lacking the entry. Other
 * tests query a FunctionPlacement directly: register homes, reservations by point, address-taken
 * frame slots, and temporaries kept as a compact list until a map of them is asked for. Several
 * checks compare addresses rather than values, because callers may hold the returned references
 * and pointers.
 */
#include "holvet/placement/placement.h"

#include <gtest/gtest.h>

#include <thread>

#include "holvet/placement/units_test.h"

namespace holvet::placement {
namespace {

using testing::FailureOf;

// Register names are interned: however a name is made, on whichever thread, equal texts are one
// name, and names order as their texts.
TEST(RegisterNames, EqualTextsAreOneNameInTextOrder) {
  const std::string text = "r12";
  const RegisterName a = "r12";
  const RegisterName b = text;
  // Starts one character into its literal, so it can equal the other two only by text, not by
  // sharing a pointer with them.
  const RegisterName c = std::string_view("xr12").substr(1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // Equal addresses show that both names refer to one stored text, which comparing values alone
  // would not show.
  EXPECT_EQ(&a.String(), &c.String());
  EXPECT_NE(a, RegisterName("r13"));
  EXPECT_NE(a, RegisterName("R12"));
  EXPECT_TRUE(RegisterName().empty());
  EXPECT_EQ(RegisterName(), RegisterName(""));
  EXPECT_EQ(RegisterName(static_cast<const char*>(nullptr)), RegisterName());
  // Text order is not numeric order: '1' sorts before '9', so r10 comes before r9.
  EXPECT_LT(RegisterName("r10"), RegisterName("r9"));
  EXPECT_LT(RegisterName(), RegisterName("a"));
  EXPECT_EQ(RegisterName("rbx") <=> RegisterName("rbx"), std::strong_ordering::equal);
  // Only the address leaves the thread, and the name that gave it is a temporary, so the text must
  // outlive both. Joining before the read below keeps the two accesses to this pointer ordered.
  const std::string* other = nullptr;
  std::thread([&] { other = &RegisterName(std::string("r12")).String(); }).join();
  EXPECT_EQ(other, &a.String());
  // A name's number is its own: equal names share it, another name has another, the empty name 0.
  EXPECT_EQ(a.Number(), c.Number());
  EXPECT_NE(a.Number(), RegisterName("R12").Number());
  EXPECT_NE(a.Number(), 0u);
  EXPECT_EQ(RegisterName().Number(), 0u);
}

TEST(LocationText, EveryKindPrintsItsForm) {
  VariableStorageLocation none;
  ParameterCallerLocation nowhere;
  ReturnLocation noResult;
  // Each pair holds the printed text, then the expected one. Edge cases are the sign of an offset,
  // a zero offset that is left out, singular against plural return registers, and empty sets,
  // which print as undefined just like a location with no member set.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {StackSlot{8, "rsp"}.String(), "activation record [rsp+8]"},
      {StackSlot{-40, "x29"}.String(), "activation record [x29-40]"},
      {StackSlot{0, "rbp"}.String(), "activation record [rbp]"},
      {RegisterSlot{"r12"}.String(), "register r12"},
      {RegisterPairSlot{"rdi", "rsi"}.String(), "double register rdi, rsi"},
      {RegisterSetSlot{{"d0", "d1", "d2"}}.String(), "register set {d0 d1 d2}"},
      {RegisterSetSlot{}.String(), "undefined location"},
      {ReturnRegisterSet{{"rax", "rdx"}}.String(), "return registers {rax rdx}"},
      {ReturnRegisterSet{{"rax"}}.String(), "return register {rax}"},
      {ReturnRegisterSet{}.String(), "undefined location"},
      {HiddenReturnSlot{"rdi", StackSlot{16, "rsp"}}.String(), "hidden return register [rsp]"},
      {AbsoluteSlot{0xb8000}.String(), "absolute 0xB8000"},
      {StaticSlot{"sv.table"}.String(), "static sv.table"},
      {none.String(), "undefined location"},
      {nowhere.String(), "undefined location"},
      {noResult.String(), "undefined location"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);

  // The first member set wins, in each kind's order.
  VariableStorageLocation both;
  // The stack slot is assigned first, yet the register is printed, so precedence comes from the
  // kind and not from the order of assignment.
  both.Stack = StackSlot{-8, "rbp"};
  both.Register = RegisterSlot{"rbx"};
  EXPECT_EQ(both.String(), "register rbx");
  ParameterCallerLocation caller;
  caller.Stack = StackSlot{0, "rsp"};
  caller.RegisterPair = RegisterPairSlot{"rdi", "rsi"};
  EXPECT_EQ(caller.String(), "double register rdi, rsi");
}

// Gives each test a Result with one function, "main", which owns v1.1 at [rbp-8], and one variadic
// call, a1.1, with two dynamic parameter entries.
class ResultFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = std::make_unique<FunctionPlacement>();
    f->functionID = "main";
    f->variableLocation["v1.1"] = VariableStorageLocation{StackSlot{-8, "rbp"}, {}, {}, {}};
    // Taken before the unique_ptr moves into the map. The move hands over ownership but leaves the
    // object where it is, so this pointer and the recorded owner stay good while the map keeps the
    // entry.
    owner = f.get();
    result.RecordOwner(*owner);
    result.functions["main"] = std::move(f);
    auto call = std::make_unique<VariadicCallPlacement>();
    call->callID = "a1.1";
    // Makes indexes 0 and 1 valid while leaving their locations undefined, so range checks can be
    // tested apart from the contents.
    call->dynamicParameterCallerLocation.resize(2);
    result.variadicCalls["a1.1"] = std::move(call);
  }
  Result result;
  FunctionPlacement* owner = nullptr;
};

TEST_F(ResultFailures, UnknownNamesRaiseTheirCodes) {
  std::string message;
  // FailureOf gives back the code raised by the callable, or 0 if it returns normally, and fills
  // in the message when passed a string.
  EXPECT_EQ(FailureOf([&] { (void)owner->TemporaryLocation("t9.1"); }, &message), 14001);
  EXPECT_EQ(message, "symbol of variable address not found: t9.1");
  // Asked directly, the function reports a missing parameter under its own code, 14002; the same
  // name asked through the Result below gives another.
  EXPECT_EQ(FailureOf([&] { (void)owner->ParameterCalleeLocation("p1.1"); }), 14002);
  // The owner is asked first, so an unknown parameter is an unknown function.
  EXPECT_EQ(FailureOf([&] { (void)result.ParameterCalleeLocation("p1.1"); }), 14003);
  EXPECT_EQ(FailureOf([&] { (void)result.Function("nothing"); }), 14003);
  EXPECT_EQ(FailureOf([&] { (void)result.VariadicCall("a2.1"); }), 14004);
  const auto& call = result.VariadicCall("a1.1");
  // Two entries exist, so index 2 is the first one past the end; -1 below checks the other side of
  // the range.
  EXPECT_EQ(FailureOf([&] { (void)call.DynamicParameterCallerLocation(2); }, &message), 14005);
  EXPECT_EQ(message, "dynamic parameter location not found for variadic call a1.1 at index 2");
  EXPECT_EQ(FailureOf([&] { (void)call.DynamicParameterCallerLocation(-1); }), 14005);
  // No failure, although this entry was never given a location: only the index is checked, not
  // whether the location is defined.
  EXPECT_EQ(FailureOf([&] { (void)call.DynamicParameterCallerLocation(1); }), 0);
  EXPECT_EQ(result.VariableLocation("v1.1").Stack->Offset, -8);
}

// The Lookup calls report absence through the second half of the returned pair, where the calls
// without that prefix raise a code.
TEST_F(ResultFailures, LookupsNeverFail) {
  EXPECT_FALSE(result.LookupFunction("nothing").second);
  EXPECT_FALSE(result.LookupFunctionActivationRecord("nothing").second);
  EXPECT_FALSE(result.LookupVariadicCallActivationRecord("a9.9").second);
  EXPECT_FALSE(result.LookupParameterCallerLocation("p1.1").second);
  EXPECT_FALSE(result.LookupTemporaryLocation("t1.1").second);
  // An owner without the entry answers not found too.
  static const std::string missing = "v1.2";
  // Names an owner whose map has no v1.2, so the first step succeeds and the second finds nothing.
  // The string is static, so its text outlives the fixture's map however the key is held.
  result.variableOwners[missing] = owner;
  EXPECT_FALSE(result.LookupVariableLocation("v1.2").second);
  auto [location, found] = result.LookupVariableLocation("v1.1");
  EXPECT_TRUE(found);
  EXPECT_TRUE(location.IsDefined());
}

// Placements added by name, one of them twice (the later stands), next to one put into the map
// directly (the fixture's "main"): every lookup finds what the map holds.
TEST_F(ResultFailures, AddedPlacementsAreFoundAsTheMapHoldsThem) {
  // The start value serves as a marker that tells apart two placements made under the same name.
  auto make = [](const char* name, std::int64_t size) {
    auto f = std::make_unique<FunctionPlacement>();
    f->functionID = name;
    f->activationRecord.activationRecordStart = size;
    return f;
  };
  result.AddFunction(make("f", 16));
  result.AddFunction(make("g", 32));
  result.AddFunction(make("f", 48));
  // Three entries, main, f and g: the second "f" replaced the first instead of adding to it.
  EXPECT_EQ(result.functions.size(), 3u);
  for (const char* name : {"main", "f", "g"}) {
    const FunctionPlacement* held = result.functions.at(name).get();
    // Comparing addresses with the map's own object would catch a lookup still answering with the
    // replaced "f", even if its contents looked alike.
    EXPECT_EQ(&result.Function(name), held) << name;
    EXPECT_EQ(result.LookupFunction(name).first, held) << name;
    EXPECT_EQ(result.LookupFunctionActivationRecord(name).first, &held->ActivationRecord()) << name;
  }
  EXPECT_EQ(result.Function("f").ActivationRecord().ActivationRecordStart(), 48);
  EXPECT_FALSE(result.LookupFunction("h").second);
}

// A variable recorded again by a later placement is that one's for every variable lookup; an
// owner set by hand without the entry, and an unknown name, fail as the owner's map would.
TEST_F(ResultFailures, VariableLookupsAnswerForTheLatestOwner) {
  auto later = std::make_unique<FunctionPlacement>();
  later->functionID = "f";
  later->variableLocation["v1.1"] = VariableStorageLocation{{}, RegisterSlot{"rbx"}, {}, {}};
  later->variableLocation["v2.1"] = VariableStorageLocation{StackSlot{-16, "rbp"}, {}, {}, {}};
  // The raw pointer and the owner record are both taken before the move below, which leaves
  // `later` null.
  const FunctionPlacement* f = later.get();
  result.RecordOwner(*later);
  result.AddFunction(std::move(later));
  EXPECT_EQ(&result.FunctionOfVariable("v1.1"), f);
  // The entry for v1.1 in "main" still says [rbp-8]; the answer is rbx because "f" was recorded as
  // owner afterwards.
  EXPECT_EQ(result.VariableLocation("v1.1").String(), "register rbx");
  EXPECT_EQ(result.LookupVariableLocation("v1.1").first.String(), "register rbx");
  ASSERT_NE(result.FindVariableLocation("v2.1"), nullptr);
  EXPECT_EQ(result.FindVariableLocation("v2.1")->String(), "activation record [rbp-16]");
  EXPECT_EQ(result.FindVariableLocation("v9.9"), nullptr);
  EXPECT_EQ(FailureOf([&] { (void)result.VariableLocation("v9.9"); }), 14003);
  static const std::string handSet = "v3.1";
  result.variableOwners[handSet] = owner;
  // The two failures differ: v9.9 has no owner and gives 14003, while v3.1 has an owner without
  // the entry and gives 14001. FindVariableLocation answers null for both.
  EXPECT_EQ(FailureOf([&] { (void)result.VariableLocation("v3.1"); }), 14001);
  EXPECT_EQ(result.FindVariableLocation("v3.1"), nullptr);
}

TEST(FunctionPlacementReads, RegisterHomesAnchorsAndReservations) {
  FunctionPlacement f;
  f.parameterCalleeLocation["p1.2"] = ParameterCalleeStorageLocation{{}, RegisterSlot{"rbx"}};
  f.parameterCalleeLocation["p1.1"] = ParameterCalleeStorageLocation{StackSlot{-8, "rbp"}, {}};
  f.variableLocation["v1.1"] = VariableStorageLocation{{}, RegisterSlot{"r12"}, {}, {}};
  f.variableLocation["v1.0"] = VariableStorageLocation{{}, {}, {}, StaticSlot{"g"}};
  f.variableLocation["v1.9"] = VariableStorageLocation{{}, {}, AbsoluteSlot{64}, {}};
  f.temporaryLocation["t1.2"] = TemporaryStorageLocation{{}, RegisterSlot{"r14"}};
  f.temporaryLocation["t1.10"] = TemporaryStorageLocation{{}, RegisterSlot{"r13"}};
  std::vector<std::string> seen;
  f.ForEachRegisterHome(
      [&](const std::string& name, const RegisterName& r) { seen.push_back(name + "=" + r.String()); });
  // Parameters come first, then variables, then temporaries, each group in name order whatever the
  // insertion order. Names compare as text, so t1.10 precedes t1.2. Stack, static and absolute
  // homes are passed over.
  EXPECT_EQ(seen, (std::vector<std::string>{"p1.2=rbx", "v1.1=r12", "t1.10=r13", "t1.2=r14"}));

  f.anchorAssignments = {{"v1.3", "x19"}, {"v1.3", "x20"}};
  // With two assignments for one name, the first in the list answers.
  EXPECT_EQ(f.AnchorRegisterOf("v1.3").String(), "x19");
  EXPECT_TRUE(f.AnchorRegisterOf("v1.4").empty());

  // Asking before the reservations have been created is allowed and gives an empty list.
  EXPECT_TRUE(f.RegisterReservationsAt(3).empty());
  f.registerReservations.emplace();
  f.registerReservations->Append(3, {"r8"});
  f.registerReservations->Append(5, {"x13", "r8"});
  EXPECT_EQ(f.RegisterReservationsAt(3), (std::vector<RegisterName>{"r8"}));
  EXPECT_TRUE(f.RegisterReservationsAt(4).empty());
  EXPECT_EQ(f.RegisterReservationsAt(5), (std::vector<RegisterName>{"x13", "r8"}));
  // Three names were appended over two points, but r8 is stored once and shared, leaving r8 and
  // x13.
  EXPECT_EQ(f.registerReservations->names.size(), 2u);
  // Point 5 already has its entry, so appending to it again panics instead of merging the names.
  EXPECT_THROW(f.registerReservations->Append(5, {"r8"}), ostel::support::Panic);
}

// A shared cursor answers as the point-to-registers map does whatever order the points are
// asked in: stepping on, jumping far ahead (past the few steps it takes before searching), going
// back, and asking points with nothing reserved.
TEST(FunctionPlacementReads, ReservationsVisitedFromACursorInAnyOrder) {
  std::map<std::int64_t, std::vector<RegisterName>> byPoint;
  // Starting from 2, p % 5 stays 2, so each step is 5 and the points are 2, 7, 12 and so on up to
  // 197. Even points get r9 and odd ones r8, so neighbouring entries differ and an answer from the
  // wrong one shows up.
  for (std::int64_t p = 2; p < 200; p += 3 + p % 5) byPoint[p] = {p % 2 ? "r8" : "r9", "x13"};
  byPoint[201] = {"r10"};
  const RegisterReservations reservations(byPoint);
  std::vector<std::int64_t> asks;
  // The steady walk begins before the first reserved point and ends past the last, 201. The list
  // after it jumps both ways, for example from 201 back to 0 and then on to 202.
  for (std::int64_t p = -1; p <= 203; ++p) asks.push_back(p);
  for (std::int64_t p : {150, 151, 40, 41, 201, 0, 202, 2, 199, 3}) asks.push_back(p);
  // Declared outside the loop so that each question starts from wherever the previous one left the
  // cursor.
  std::size_t cursor = 0;
  for (std::int64_t p : asks) {
    std::vector<RegisterName> seen;
    reservations.VisitFrom(cursor, p, [&](const RegisterName& r) { seen.push_back(r); });
    const auto it = byPoint.find(p);
    EXPECT_EQ(seen, it == byPoint.end() ? std::vector<RegisterName>{} : it->second) << "point " << p;
  }
}

// Placed temporaries are visited as their name-ordered map gives them, without it being made:
// out of name order, a name given twice whose later entry is a frame slot (not visited) and one
// whose later entry is a register (visited with that register).
TEST(FunctionPlacementReads, RegisterHomesOfPlacedTemporaries) {
  FunctionPlacement f;
  f.variableLocation["v1.1"] = VariableStorageLocation{{}, RegisterSlot{"r12"}, {}, {}};
  f.placedBase = "rbp";
  // An empty register name means the temporary lives in a frame slot. The entry for t1.3 turns
  // from register to slot, and t1.4 from slot to register.
  const std::vector<std::pair<std::string, RegisterName>> placed = {
      {"t1.9", "r13"}, {"t1.10", ""}, {"t1.2", "r14"}, {"t1.3", "rbx"}, {"t1.3", ""}, {"t1.4", ""}, {"t1.4", "r15"}};
  for (const auto& [name, home] : placed) {
    placedTemporary& t = f.placedTemporaries.emplace_back();
    t.home = home;
    // The size already counts the entry just added, so t1.10, the second, gets -16. Without the
    // cast, -8 would be converted to unsigned before multiplying.
    t.offset = home.empty() ? -8 * static_cast<std::int64_t>(f.placedTemporaries.size()) : 0;
    // Must be read before the name is appended. Names lie end to end without separators: t1.9
    // takes 0 to 3, so t1.10 starts at 4 with size 5.
    t.nameAt = static_cast<std::uint32_t>(f.placedNames.size());
    t.nameSize = static_cast<std::uint32_t>(name.size());
    f.placedNames += name;
  }
  auto visit = [](const FunctionPlacement& placement) {
    std::vector<std::string> seen;
    placement.ForEachRegisterHome(
        [&](const std::string& name, const RegisterName& r) { seen.push_back(name + "=" + r.String()); });
    return seen;
  };
  const std::vector<std::string> expected = {"v1.1=r12", "t1.2=r14", "t1.4=r15", "t1.9=r13"};
  // Has to run before TemporaryLocations is first called, so that it covers the visit made without
  // a map; the same visit is repeated at the end, once the map exists.
  EXPECT_EQ(visit(f), expected);
  std::vector<std::string> fromMap = {"v1.1=r12"};
  for (const auto& [name, location] : f.TemporaryLocations()) {
    if (location.Register) fromMap.push_back(name.String() + "=" + location.Register->Register.String());
  }
  EXPECT_EQ(fromMap, expected);
  EXPECT_EQ(visit(f), expected);
}

// The placed temporaries' map is made on the first question: readers asking at once all get the
// one that stands, a move carries it (made or not) to the new placement, and a release drops it.
TEST(FunctionPlacementReads, PlacedTemporariesMapMadeOnceAndMoved) {
  auto placedOf = [](std::initializer_list<std::pair<std::string, RegisterName>> temporaries) {
    FunctionPlacement f;
    f.placedBase = "rbp";
    for (const auto& [name, home] : temporaries) {
      placedTemporary& t = f.placedTemporaries.emplace_back();
      t.home = home;
      t.offset = home.empty() ? -8 : 0;
      t.nameAt = static_cast<std::uint32_t>(f.placedNames.size());
      t.nameSize = static_cast<std::uint32_t>(name.size());
      f.placedNames += name;
    }
    return f;
  };
  FunctionPlacement f = placedOf({{"t1.2", "r12"}, {"t1.1", ""}});
  // Sized up front so that each thread writes its own element and no growth moves the elements
  // while threads hold references to them.
  std::vector<const FlatMap<TemporaryID, TemporaryStorageLocation>*> seen(4);
  std::vector<std::thread> readers;
  for (auto& answer : seen) readers.emplace_back([&f, &answer] { answer = &f.TemporaryLocations(); });
  // The answers may be read only after every reader has been joined.
  for (auto& reader : readers) reader.join();
  for (const auto* answer : seen) EXPECT_EQ(answer, seen[0]);
  ASSERT_EQ(seen[0]->size(), 2u);
  EXPECT_EQ(seen[0]->begin()->first.String(), "t1.1");
  EXPECT_EQ(f.TemporaryLocation("t1.1").Stack, (StackSlot{-8, "rbp"}));

  FunctionPlacement moved(std::move(f));
  // The same address as before the move, so pointers the readers obtained earlier still point at
  // the live map.
  EXPECT_EQ(&moved.TemporaryLocations(), seen[0]);
  FunctionPlacement assigned = placedOf({{"t2.1", "r13"}});
  // Makes the target build a map of its own first, so the assignment below has one to replace.
  ASSERT_EQ(assigned.TemporaryLocations().size(), 1u);
  assigned = std::move(moved);
  EXPECT_EQ(&assigned.TemporaryLocations(), seen[0]);
  assigned.ReleaseTemporaries();
  EXPECT_TRUE(assigned.TemporaryLocations().empty());

  // Moved before anyone asked: the new placement makes its own.
  FunctionPlacement fresh = placedOf({{"t3.1", "r14"}});
  FunctionPlacement taken(std::move(fresh));
  EXPECT_EQ(taken.TemporaryLocation("t3.1").Register, RegisterSlot{"r14"});
}

TEST(FunctionPlacementReads, FrameSlotAddressTaken) {
  FunctionPlacement f;
  f.addressTakenBase = "rbp";
  f.addressTakenIntervals = {{-32, -16}};
  // The arguments are offset, size and base register. Eight bytes at -24 lie within -32 to -16,
  // while a slot starting at -16 only touches the interval's end and is not counted.
  EXPECT_TRUE(f.FrameSlotAddressTaken(-24, 8, "rbp"));
  EXPECT_FALSE(f.FrameSlotAddressTaken(-16, 8, "rbp"));
  // The same offset with size 0 answers true, so an empty size is not treated as touching nothing.
  EXPECT_TRUE(f.FrameSlotAddressTaken(-16, 0, "rbp"));
  // A base other than the recorded one cannot be compared with the intervals, and the answer is
  // then true.
  EXPECT_TRUE(f.FrameSlotAddressTaken(-8, 8, "rsp"));
  f.addressPoisoned = true;
  // Once poisoned, even a slot outside the intervals on the matching base counts as taken.
  EXPECT_TRUE(f.FrameSlotAddressTaken(-8, 8, "rbp"));
}

TEST(PlacementFailures, TableHoldsEveryCode) {
  // The table is expected to have no gap from 14001 to 14013; a code added beyond that needs the
  // upper bound raised to be covered.
  for (int code = 14001; code <= 14013; ++code) EXPECT_TRUE(Failures().contains(code)) << code;
  EXPECT_EQ(Failures().at(kUnknownExportFormat), "unknown export format: %v");
}

}  // namespace
}  // namespace holvet::placement
