/*
 * Checks storage placement end to end: each test builds a small unit by hand, places it and
 * compares the locations, print or export with values worked out beforehand. Sample is the shared
 * unit, and its instruction order and name lists fix the frame offsets and program points that
 * several tests spell out. LiveFacts wraps the real stream facts and puts hand-written live ranges
 * over them. A unit has to be complete, with symbols, lists and each body's definition, before
 * Place runs, since placement reads them all at that moment. The Result is then queried by name,
 * by number or by slot, and some tests alter it to reach states that plain placement does not
 * give.
 */
#include "holvet/placement/driver.h"

#include <gtest/gtest.h>

#include <sstream>

#include "holvet/placement/units_test.h"

namespace holvet::placement {
namespace {

using namespace testing;  // NOLINT
using Op = qi::Operation;
using ostel::platform::Optimization;

// A unit of two functions and a signature:
//   Zeta(a: int32; b: int64) with variables v1.10, v1.2, v1.1 and temporaries t1.1 (listed
//   twice), t1.2, t1.3 (named by no instruction);
//   alpha() with no names;
//   puts(s: int64) external.
// The static g and the absolute port belong to the unit.
struct Sample {
  // The order of the Emit calls fixes the program points: Zeta takes 0 to 7 and alpha 8 to 10.
  // PinnedNamesAndProgramPoints appends from 11 on and checks literal points, so an instruction
  // added here shifts its numbers.
  explicit Sample(const Types& types) : unit(types) {
    const auto* i32 = types.Get("int32");
    const auto* i64 = types.Get("int64");
    zeta = unit.AddFunction("Zeta", types.Function({i32, i64}), 1);
    alpha = unit.AddFunction("alpha", types.Function({}), 2);
    unit.AddFunction("puts", types.Function({i64}, i32), 3, qi::EntryKind::Signature);
    // The variables are listed out of order on purpose. Sequence numbers give 1, 2, 10, while
    // plain string order would put v1.10 before v1.2, so the offsets tell the two orders apart.
    unit.AddVariable(1, "v1.10", i64);
    unit.AddVariable(1, "v1.2", i32);
    unit.AddVariable(1, "v1.1", i32);
    auto g = unit.AddVariable(1, "g", i64);
    g->Content()->Variable->Static = true;
    g->Content()->Variable->StaticLabel = "unit.g";
    auto port = unit.AddVariable(1, "port", i64);
    port->Content()->Variable->Static = true;
    // Both flags are set on port, and the absolute one decides: its location carries an address,
    // where g, with Static alone, carries a label.
    port->Content()->Variable->Absolute = true;
    port->Content()->Variable->AbsoluteAddress = 0x3f8;
    const auto* t1 = unit.Temporary(1, "t1.1", i64);
    unit.Temporary(1, "t1.1", i64);
    const auto* t2 = unit.Temporary(1, "t1.2", i32);
    unit.Temporary(1, "t1.3", i64);
    auto* entry = unit.Emit(Op::BranchTarget);
    // The branch target is what ties a function to its body; puts has no definition, and its entry
    // point is therefore reported as 0.
    zeta->Content()->Function->Definition = entry;
    unit.Emit(Op::Prologue);
    unit.Emit(Op::LoadVariable, unit.Variable("v1.1", i32), nullptr, t2);
    unit.Emit(Op::Argument, t1);
    unit.Emit(Op::Call);
    unit.Emit(Op::Argument, t2);
    unit.Emit(Op::CallRuntime);
    unit.Emit(Op::Epilogue);
    auto* second = unit.Emit(Op::BranchTarget);
    alpha->Content()->Function->Definition = second;
    unit.Emit(Op::Prologue);
    unit.Emit(Op::Epilogue);
  }
  Unit unit;
  // Kept so that a test can hand the function symbols on, as the zero-initialisation check does.
  qi::SymbolPtr zeta, alpha;
};

// With the debug bit set there are no register homes, so what needs storage lands in the frame and
// its offsets can be checked exactly. The frame grows down in a fixed order: static link,
// parameter homes, variables by sequence number, then temporaries.
TEST(Driver, DebugBuildsFrameEverything) {
  Types types;
  Sample sample(types);
  auto timings = ostel::profiling::NewTimings();
  auto result = sample.unit.Place(Optimization::Debug, timings.get());
  EXPECT_FALSE(result->RegisterHomingEnabled());
  // Functions in byte order of their names: upper case first.
  std::vector<std::string> order;
  for (const auto& [name, f] : result->functions) order.push_back(name.String());
  EXPECT_EQ(order, (std::vector<std::string>{"Zeta", "alpha", "puts"}));

  const auto& zeta = result->Function("Zeta");
  const auto& record = zeta.ActivationRecord();
  EXPECT_TRUE(record.CalleeSavedRegisters().empty());
  // The static link ends at 8 and the home of b at 24, which rounds up to 32; the locals start
  // below that.
  EXPECT_EQ(record.ParameterHomeStart(), 32);
  // Sequence order 1, 2, 10; then the static and the absolute variable.
  EXPECT_EQ(zeta.VariableLocation("v1.1").Stack->Offset, -36);
  // From 32, v1.1 takes 4 bytes and ends at 36, v1.2 takes 4 and ends at 40, and v1.10 takes 8 and
  // ends at 48.
  EXPECT_EQ(zeta.VariableLocation("v1.2").Stack->Offset, -40);
  EXPECT_EQ(zeta.VariableLocation("v1.10").Stack->Offset, -48);
  EXPECT_EQ(zeta.VariableLocation("port").Absolute->Address, 0x3f8u);
  EXPECT_EQ(zeta.VariableLocation("g").Static->Label, "unit.g");
  // The record lists the three frame variables together with port and g, although those two take
  // no frame space.
  EXPECT_EQ(record.LocalVariables().size(), 5u);
  // t1.1 once, t1.2, and nothing for t1.3, which no instruction names.
  EXPECT_EQ(zeta.TemporaryLocations().size(), 2u);
  // The temporaries go on from 48: 8 bytes for t1.1 give 56, and 4 for t1.2 give 60. A second slot
  // for the repeated t1.1 would push t1.2 further down.
  EXPECT_EQ(zeta.TemporaryLocation("t1.1").Stack->Offset, -56);
  EXPECT_EQ(zeta.TemporaryLocation("t1.2").Stack->Offset, -60);
  EXPECT_EQ(FailureOf([&] { (void)zeta.TemporaryLocation("t1.3"); }), 14001);
  // Looking a slot up must give back the name it was given to, so no two temporaries may share a
  // slot here.
  for (const auto& [name, location] : zeta.TemporaryLocations()) {
    EXPECT_EQ(zeta.TemporaryNameAtSlot(*location.Stack), std::make_pair(name, true));
  }
  // The last temporary ends at 60, and the record is rounded up to a multiple of 16.
  EXPECT_EQ(record.ActivationRecordStart(), 64);
  // Placing a temporary enters no symbol for it.
  EXPECT_EQ(sample.unit.unit->Lookup("t1.2"), nullptr);

  const auto& alpha = result->Function("alpha");
  // A body without names still holds the static link, whose 8 bytes round up to 16.
  EXPECT_EQ(alpha.ActivationRecord().ActivationRecordStart(), 16);
  // Every function with a body lists the unit's statics; the owner is the last one placed.
  EXPECT_TRUE(alpha.variableLocation.contains("g"));
  // The functions are placed as Zeta, alpha, puts. The signature comes last but has no body and
  // lists no statics, so alpha keeps the ownership of g.
  EXPECT_EQ(&result->FunctionOfVariable("g"), &alpha);
  EXPECT_EQ(&result->FunctionOfVariable("v1.1"), &zeta);

  const auto& puts = result->Function("puts");
  // A signature has only a caller side: its argument registers are known, but it has no frame, and
  // asking for a callee location fails with 14002.
  EXPECT_EQ(puts.ActivationRecord().ActivationRecordStart(), 0);
  EXPECT_EQ(puts.ParameterCallerLocation("p3.1").Register->Register.String(), "rdi");
  EXPECT_EQ(FailureOf([&] { (void)puts.ParameterCalleeLocation("p3.1"); }), 14002);

  std::vector<std::string> laps;
  for (const auto& e : timings->Entries()) laps.push_back(e.Path);
  EXPECT_EQ(laps, (std::vector<std::string>{"placement/function/Zeta", "placement/function/alpha",
                                            "placement/function/puts"}));
  // The static link's slot is always reachable; the scalar temporaries are not.
  EXPECT_FALSE(zeta.addressPoisoned);
  // The arguments are an offset, a size and the base register, so the question is about a range of
  // bytes and not about a name.
  EXPECT_TRUE(zeta.FrameSlotAddressTaken(-8, 8, "rbp"));
  EXPECT_FALSE(zeta.FrameSlotAddressTaken(-60, 4, "rbp"));
}

// A frame temporary is reachable when some operand takes its address, or when its symbol's type
// (not its operand's) is one whose address code mints; an address of a name no function places
// poisons the function using it.
TEST(Driver, AddressTakenFrameTemporaries) {
  Types types;
  Unit unit(types);
  const auto* i32 = types.Get("int32");
  const auto* i64 = types.Get("int64");
  auto f = unit.AddFunction("f", types.Function({}), 1);
  auto g = unit.AddFunction("g", types.Function({}), 2);
  const auto* t1 = unit.Temporary(1, "t1.1", i64);
  const auto* t2 = unit.Temporary(1, "t1.2", i64);
  // The symbol's type differs from the operand's int64 on purpose. Without this entry the type
  // would come from the operand, and t1.2 would not count as reachable.
  unit.unit->Insert("t1.2", qi::NewSymbol("t1.2", qi::EntryKind::Temporary, types.String()));
  const auto* t3 = unit.Temporary(1, "t1.3", i32);
  // A separate operand under the same name: t1 itself keeps its plain modifier, and only this one
  // makes the slot of t1.1 reachable.
  auto* addressOfT1 = qi::NewTemporaryAddress(unit.unit->Memory(), "t1.1", i64);
  addressOfT1->Modifier = qi::MemoryModifier::Address;
  // No function lists t9.9, so this address cannot be matched to a slot. Placement answers by
  // poisoning g as a whole, while f in the same unit stays unpoisoned.
  auto* addressOfStranger = qi::NewTemporaryAddress(unit.unit->Memory(), "t9.9", i64);
  addressOfStranger->Modifier = qi::MemoryModifier::Address;
  f->Content()->Function->Definition = unit.Emit(Op::BranchTarget);
  unit.Emit(Op::Prologue);
  unit.Emit(Op::LoadVariable, t1, nullptr, t2);
  unit.Emit(Op::LoadVariable, addressOfT1, nullptr, t3);
  unit.Emit(Op::Epilogue);
  g->Content()->Function->Definition = unit.Emit(Op::BranchTarget);
  unit.Emit(Op::Prologue);
  unit.Emit(Op::Argument, addressOfStranger);
  unit.Emit(Op::Epilogue);
  auto result = unit.Place();

  const auto& placed = result->Function("f");
  EXPECT_FALSE(placed.addressPoisoned);
  auto taken = [&](const char* name, std::int64_t size) {
    return placed.FrameSlotAddressTaken(placed.TemporaryLocation(name).Stack->Offset, size, "rbp");
  };
  EXPECT_TRUE(taken("t1.1", 8));
  EXPECT_TRUE(taken("t1.2", 8));
  EXPECT_FALSE(taken("t1.3", 4));
  EXPECT_TRUE(result->Function("g").addressPoisoned);
}

// The same unit with its temporaries numbered (as the generator numbers them) and without: the
// placements agree in full, and every numbered operand finds its own location by number, in its
// own function only. A temporary listed twice, one listed in two functions and an unnumbered one
// are among them.
TEST(Driver, NumberedTemporariesPlaceAsByName) {
  // Debug covers frame slots and Release covers placement with register homes; numbering must
  // change neither.
  for (auto bits : {Optimization::Debug, Optimization::Release}) {
    std::string prints[2];
    for (int numbered = 0; numbered < 2; ++numbered) {
      Types types;
      Unit unit(types);
      const auto* i32 = types.Get("int32");
      const auto* i64 = types.Get("int64");
      auto f = unit.AddFunction("f", types.Function({}), 1);
      auto g = unit.AddFunction("g", types.Function({}), 2);
      auto h = unit.AddFunction("h", types.Function({}), 3);
      // Zero stands for no number, so the first pass builds the same unit with every temporary
      // found by name.
      auto number = [&](std::uint32_t n) -> std::uint32_t { return numbered ? n : 0; };
      std::vector<const qi::Address*> ts;
      for (int i = 1; i <= 12; ++i) {
        // t1.7 stays unnumbered in both passes, which keeps f on the by-name entries; h, fully
        // numbered, takes the other form. Every third temporary is an int32, so the sizes are
        // mixed.
        ts.push_back(unit.Temporary(1, "t1." + std::to_string(i), i % 3 ? i64 : i32, true, number(i == 7 ? 0 : i)));
      }
      // Lists t1.5 a second time; it must still get one location.
      unit.unit->AppendTemporaryAddress(1, ts[4]);
      // Shares both name and number with f's t1.3, but is an int64 where that one is an int32, so
      // the two functions hold separate locations for it.
      const auto* shared = unit.Temporary(2, "t1.3", i64, true, number(3));
      const auto* own = unit.Temporary(2, "t2.1", i64, true, number(40));
      // A number beyond the unit's count is not the unit's own: it goes by name.
      auto* foreign = qi::NewTemporaryAddress(unit.unit->Memory(), "t2.2", i32);
      foreign->TemporaryNumber = number(4000000000u);
      unit.unit->AppendTemporaryAddress(2, foreign);
      auto* taken = qi::NewTemporaryAddress(unit.unit->Memory(), "t1.2", i64);
      taken->Modifier = qi::MemoryModifier::Address;
      taken->TemporaryNumber = number(2);
      f->Content()->Function->Definition = unit.Emit(Op::BranchTarget);
      unit.Emit(Op::Prologue);
      // Names all twelve temporaries: the last round, i = 10, pairs t1.11 with t1.12. One that no
      // instruction named would get no location, and the lookups by name below would fail.
      for (std::size_t i = 0; i + 1 < ts.size(); ++i) unit.Emit(Op::Add, ts[i], ts[i], ts[i + 1]);
      unit.Emit(Op::LoadVariable, taken, nullptr, ts[0]);
      unit.Emit(Op::Epilogue);
      g->Content()->Function->Definition = unit.Emit(Op::BranchTarget);
      unit.Emit(Op::Prologue);
      unit.Emit(Op::Add, shared, own, own);
      unit.Emit(Op::Add, foreign, foreign, foreign);
      unit.Emit(Op::Epilogue);
      // Every temporary of h is told apart by its number, one listed twice.
      std::vector<const qi::Address*> hs;
      for (int i = 1; i <= 4; ++i) hs.push_back(unit.Temporary(3, "t3." + std::to_string(i), i % 2 ? i64 : i32, true, number(30 + i)));
      unit.unit->AppendTemporaryAddress(3, hs[1]);
      h->Content()->Function->Definition = unit.Emit(Op::BranchTarget);
      unit.Emit(Op::Prologue);
      // These two instructions together name all four temporaries of h, so each one gets a place.
      unit.Emit(Op::Add, hs[3], hs[2], hs[1]);
      unit.Emit(Op::Add, hs[1], hs[0], hs[0]);
      unit.Emit(Op::Epilogue);
      auto result = unit.Place(bits);
      std::ostringstream print;
      ASSERT_EQ(result->Print(print), nullptr);
      prints[numbered] = print.str();
      // The first pass only supplies its print for the comparison, as it has no numbers to look
      // up.
      if (!numbered) continue;
      const auto& placedF = result->Function("f");
      const auto& placedG = result->Function("g");
      const auto& placedH = result->Function("h");
      // Turns the found flag and the out parameter into an optional, so that a missing home can be
      // compared like a found one.
      auto homeByNumber = [&](const FunctionPlacement& placement, const qi::Address& t) -> std::optional<TemporaryHome> {
        TemporaryHome home;
        if (result->NumberedTemporaryHome(placement, t, home)) return home;
        return std::nullopt;
      };
      auto named = [&](const FunctionPlacement& placement, const std::string& name) {
        return std::optional<TemporaryHome>(Result::HomeOf(placement.TemporaryLocation(name)));
      };
      for (const auto* t : ts) {
        const auto found = homeByNumber(placedF, *t);
        if (t->TemporaryNumber == 0) {
          EXPECT_EQ(found, std::nullopt);
        } else if (t->Name == "t1.3") {
          // Placed by both functions: the later one owns the number, as it owns the name.
          EXPECT_EQ(found, std::nullopt);
          // The operand is f's, but number and name both match what g placed, so asking with g's
          // placement succeeds.
          EXPECT_EQ(homeByNumber(placedG, *t), named(placedG, t->Name));
        } else {
          EXPECT_EQ(found, named(placedF, t->Name)) << t->Name;
          EXPECT_EQ(homeByNumber(placedG, *t), std::nullopt) << t->Name;
        }
      }
      // Lookup by name follows the same rule as lookup by number: g is placed after f and takes
      // over t1.3, while t1.7 exists in f alone.
      EXPECT_EQ(&result->FunctionOfTemporary("t1.3"), &placedG);
      EXPECT_EQ(&result->FunctionOfTemporary("t1.7"), &placedF);
      EXPECT_EQ(homeByNumber(placedG, *foreign), std::nullopt);
      EXPECT_EQ(homeByNumber(placedG, *own), named(placedG, "t2.1"));
      // The table must be sized by the unit's own numbers, the highest here being 40. Sizing it by
      // the foreign operand's number would take four billion entries.
      EXPECT_LE(result->temporariesByNumber.size(), 81u);
      // A copy that keeps number 1 under another name. The entries of f are checked by name as
      // well, so the number alone does not give it the home of t1.1.
      qi::Address renamed = *ts[0];
      renamed.Name = "t1.99";
      EXPECT_EQ(homeByNumber(placedF, renamed), std::nullopt);
      // h keeps the small records in its list's order; its names' order is made when asked.
      EXPECT_TRUE(placedH.temporaryLocation.empty());
      // The list of h has five entries, t3.2 being there twice, but four are kept. The size is
      // asserted because the loop below indexes by it.
      ASSERT_EQ(placedH.placedTemporaries.size(), hs.size());
      for (std::size_t i = 0; i < hs.size(); ++i) {
        EXPECT_EQ(placedH.PlacedName(placedH.placedTemporaries[i]), hs[i]->Name);
        EXPECT_EQ(homeByNumber(placedH, *hs[i]), named(placedH, hs[i]->Name)) << hs[i]->Name;
      }
      EXPECT_EQ(placedH.TemporaryLocations().size(), hs.size());
      EXPECT_EQ(&result->FunctionOfTemporary("t3.2"), &placedH);
      EXPECT_TRUE(result->LookupTemporaryLocation("t3.4").second);
      // No number of the unit's code or lists names two temporaries, so a number alone tells them
      // apart there; an operand from elsewhere that pairs a number with another name is still
      // refused when that is not known.
      EXPECT_TRUE(result->temporaryNumbersNameAlone);
      qi::Address misnamed = *hs[0];
      misnamed.Name = "t3.9";
      // Cleared by hand to bring the name check back: the misnamed operand carries number 31,
      // which belongs to t3.1, and must now be refused.
      result->temporaryNumbersNameAlone = false;
      EXPECT_EQ(homeByNumber(placedH, misnamed), std::nullopt);
      // Once f is emitted its temporaries go; g keeps its own, and the result no longer claims
      // to describe the whole unit.
      EXPECT_FALSE(result->TemporariesReleased());
      result->ReleaseTemporaries("f");
      // Releasing a name that has no placement does nothing and does not fail.
      result->ReleaseTemporaries("unknown");
      EXPECT_TRUE(result->TemporariesReleased());
      EXPECT_TRUE(placedF.temporaryLocation.empty());
      EXPECT_TRUE(placedF.temporaryNumbers.empty());
      for (const auto* t : ts) EXPECT_EQ(homeByNumber(placedF, *t), std::nullopt) << t->Name;
      // Number 40 still resolves, so releasing f leaves the numbers of g in place.
      EXPECT_EQ(homeByNumber(placedG, *own), named(placedG, "t2.1"));
      result->ReleaseTemporaries("h");
      EXPECT_TRUE(placedH.placedTemporaries.empty());
      EXPECT_TRUE(placedH.TemporaryLocations().empty());
      for (const auto* t : hs) EXPECT_EQ(homeByNumber(placedH, *t), std::nullopt) << t->Name;
      // Which of the two it is depends on the bits; what counts is that g's t1.3 outlives f's
      // temporary of the same name and number.
      EXPECT_EQ(placedG.TemporaryLocation("t1.3").Stack.has_value() || placedG.TemporaryLocation("t1.3").Register.has_value(),
                true);
    }
    // The print covers the whole unit, so a slot or register that differed between the passes in
    // any function would show here.
    EXPECT_EQ(prints[0], prints[1]);
  }
}

// A number that names two temporaries, in the code or between a function's list and its code,
// keeps the name check, so a number alone never finds the other temporary's home.
TEST(Driver, NumbersUnderSecondNamesKeepTheNameCheck) {
  for (int shape = 0; shape < 2; ++shape) {
    SCOPED_TRACE(shape);
    Types types;
    Unit unit(types);
    const auto* i64 = types.Get("int64");
    auto f = unit.AddFunction("f", types.Function({}), 1);
    const auto* a = unit.Temporary(1, "t1.1", i64, true, 1);
    const qi::Address* b = nullptr;
    if (shape == 0) {
      // The code names number 1 under a second name.
      b = unit.Temporary(1, "t1.2", i64, true, 1);
    } else {
      // The list holds t1.2 under number 2; the code names it without a number.
      unit.Temporary(1, "t1.2", i64, true, 2);
      // Named by the code but not added to the list again, so list and code disagree on whether
      // t1.2 has a number.
      b = unit.Temporary(1, "t1.2", i64, false, 0);
    }
    f->Content()->Function->Definition = unit.Emit(Op::BranchTarget);
    unit.Emit(Op::Prologue);
    unit.Emit(Op::Add, a, b, b);
    unit.Emit(Op::Add, b, a, a);
    unit.Emit(Op::Epilogue);
    auto result = unit.Place(Optimization::Release);
    EXPECT_FALSE(result->temporaryNumbersNameAlone);
    const auto& placed = result->Function("f");
    TemporaryHome home;
    qi::Address other = *a;
    other.Name = "t1.2";
    // Both outcomes are allowed: the lookup may refuse, but if it answers, the home must be that
    // of t1.2 and not of t1.1, whose number the operand carries.
    if (result->NumberedTemporaryHome(placed, other, home)) {
      EXPECT_EQ(home, Result::HomeOf(placed.TemporaryLocation("t1.2")));
    }
  }
}

TEST(Driver, IntrinsicsAndVariadicCalls) {
  Types types;
  Unit unit(types);
  // Entered as a function but with an intrinsic type. Placement passes over it without failing,
  // and only asking for its placement fails, with 14003.
  auto intrinsic =
      qi::NewSymbol("length", qi::EntryKind::Function,
                    ts::NewIntrinsicFunctionTypeDescriptor(types.registry->Arena(), ts::IntrinsicKind::Length,
                                                           DataTypeOrigin::Vorn, types.registry->Abi()));
  unit.unit->Insert("length", intrinsic);
  auto call = qi::NewSymbol("a1.1", qi::EntryKind::VariadicCall, types.Function({types.Get("int64")}, nullptr, true));
  call->Content()->VariadicCall->DynamicParameters = {
      qi::NewSymbol("d1", qi::EntryKind::Parameter, types.Get("float64"))};
  unit.unit->Insert("a1.1", call);
  auto result = unit.Place();
  EXPECT_EQ(FailureOf([&] { (void)result->Function("length"); }), 14003);
  const auto& placed = result->VariadicCall("a1.1");
  // The fixed int64 moves only the general purpose index on, so the first float64 among the
  // dynamic arguments still finds floating point index 0.
  EXPECT_EQ(placed.DynamicParameterCallerLocation(0).Register->Register.String(), "xmm0");
  EXPECT_EQ(placed.ActivationRecord().UsedFloatingPointCount(), 1);
}

// Each case breaks one thing placement relies on: a function type, one name per parameter, a
// symbol for each name, and a syntax part. The failures give no code of their own, only -1, so the
// message has to say which function and what is wrong.
TEST(Driver, BrokenUnitsPanicNamingTheSymbol) {
  Types types;
  const std::vector<std::pair<std::string, std::function<void(Unit&)>>> cases = {
      {"of function f is no function type",
       [&](Unit& u) { u.unit->Insert("f", qi::NewSymbol("f", qi::EntryKind::Function, types.Get("int64"))); }},
      {"function f names 0 of its 1 parameters",
       [&](Unit& u) {
         // The type still has its one parameter; only the list of names is emptied, which gives
         // the 0 of 1 in the message.
         u.AddFunction("f", types.Function({types.Get("int64")}), 1)->Content()->Function->ParameterNames.clear();
       }},
      {"parameter q of function f has no symbol",
       [&](Unit& u) {
         u.AddFunction("f", types.Function({types.Get("int64")}), 1)->Content()->Function->ParameterNames = {"q"};
       }},
      {"function f has no syntax part",
       [&](Unit& u) { u.AddFunction("f", types.Function({}), 1)->Content()->AbstractSyntax.reset(); }},
  };
  for (const auto& [want, breakIt] : cases) {
    Unit unit(types);
    breakIt(unit);
    std::string message;
    EXPECT_EQ(FailureOf([&] { (void)unit.Place(); }, &message), -1) << want;
    EXPECT_NE(message.find(want), std::string::npos) << message;
  }
}

TEST(Driver, Settings) {
  // Mode and homing are decided separately. With both allocator bits set the stub wins, and the
  // debug bit turns homing off but leaves the mode as it is, hence 1 and false in the fourth row.
  const std::vector<std::tuple<Optimization, AllocatorMode, bool>> cases = {
      {Optimization::Debug, 0, false},
      {Optimization::StubAllocator, 1, true},
      {Optimization::GraphAllocator, 2, true},
      {Optimization::StubAllocator | Optimization::GraphAllocator | Optimization::Debug, 1, false},
      {ostel::platform::kOptimizationO2, 2, true},
  };
  for (const auto& [bits, mode, homing] : cases) {
    EXPECT_EQ(allocatorStrategyOf(bits), mode);
    EXPECT_EQ(registerHomingEnabledFor(bits), homing);
  }
  Types types;
  Types arm(ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  Unit x86(types);
  Unit a64(arm);
  // The demand depends on platform, operation and bits together: on AArch64 the same JumpEqual
  // asks for 6 registers in debug and 1 in release.
  EXPECT_EQ(x86.Place(Optimization::Debug)->GeneralPurposeScratchDemand(Op::Add), 2);
  EXPECT_EQ(a64.Place(Optimization::Debug)->GeneralPurposeScratchDemand(Op::JumpEqual), 6);
  EXPECT_EQ(a64.Place(Optimization::Release)->GeneralPurposeScratchDemand(Op::JumpEqual), 1);
}

// Live ranges given by hand.
class LiveFacts final : public UnitFacts {
 public:
  // Keeps a reference to the base facts, so those must outlive this object; the ranges are taken
  // over by value.
  LiveFacts(const UnitFacts& base, std::map<std::string, std::vector<LiveSegment>> ranges)
      : base_(base), ranges_(std::move(ranges)) {}
  InstructionSpan UnitInstructions() const override { return base_.UnitInstructions(); }
  const Instructions& FunctionInstructions(const std::string& f) const override {
    return base_.FunctionInstructions(f);
  }
  bool HasLiveness() const override { return true; }
  std::vector<LiveSegment> LiveRange(const std::string& name) const override {
    auto it = ranges_.find(name);
    // A name without a given range is live nowhere, which is a normal answer and not a failure.
    return it == ranges_.end() ? std::vector<LiveSegment>{} : it->second;
  }
  bool HasLoopNesting() const override { return false; }
  std::int64_t ProgramPointDepth(std::int64_t) const override { return 0; }

 private:
  const UnitFacts& base_;
  std::map<std::string, std::vector<LiveSegment>> ranges_;
};

TEST(UnitFacts, PinnedNamesAndProgramPoints) {
  Types types;
  Sample sample(types);
  const auto* i64 = types.Get("int64");
  // Pinned because its address is taken, whereas v9.1 on the next line is a plain operand pinned
  // by its nonzero third argument.
  sample.unit.Emit(Op::LoadVariable, sample.unit.Variable("v1.2", i64, 0, qi::MemoryModifier::Address));
  sample.unit.Emit(Op::LoadVariable, sample.unit.Variable("v9.1", i64, 1));
  sample.unit.Emit(Op::StoreVariable, sample.unit.Variable("", i64, 0, qi::MemoryModifier::Address));
  sample.unit.Emit(Op::Allocate);
  sample.unit.Emit(Op::Argument);
  auto facts = NewStreamUnitFacts(*sample.unit.unit);
  NameSet pinned = memoryPinnedNames(facts->UnitInstructions());
  EXPECT_EQ(pinned, (NameSet{"v1.2", "v9.1"}));
  addAbsoluteVariableNames(pinned, *sample.unit.unit);
  // The static g is added along with port, although the function's name speaks of absolute
  // variables only.
  EXPECT_EQ(pinned, (NameSet{"v1.2", "v9.1", "g", "port"}));

  // Zeta begins at program point 0; v1.1 is live from there, v1.10 only from point 2.
  LiveFacts live(*facts, {{"v1.1", {{0, 3}}}, {"v1.10", {{2, 4}}}});
  std::vector<qi::SymbolPtr> functions = {sample.zeta, sample.alpha};
  // A variable already live at its function's entry is read before it is written and so relies on
  // starting as zero. The range of v1.1 covers point 0, that of v1.10 begins at 2, so only v1.1 is
  // added.
  addZeroInitReliantVariables(pinned, live, *sample.unit.unit, functions);
  EXPECT_TRUE(pinned.contains("v1.1"));
  EXPECT_FALSE(pinned.contains("v1.10"));

  // Besides the two calls in Zeta at 4 and 6, the Allocate emitted at 14 counts as a call point.
  EXPECT_EQ(callProgramPointsOf(facts->UnitInstructions()), (std::vector<std::int64_t>{4, 6, 14}));
  EXPECT_EQ(argumentProgramPointsOf(facts->UnitInstructions()), (std::vector<std::int64_t>{3, 5, 15}));
  EXPECT_EQ(functionEntryProgramPoint(*facts, "alpha"), 8);
  EXPECT_EQ(functionEntryProgramPoint(*facts, "puts"), 0);
  EXPECT_EQ(referencedTemporaryNames(facts->UnitInstructions()), (NameSet{"t1.1", "t1.2"}));
  auto policy = newLayoutABI(*types.registry);
  // One entry for each instruction: 11 from the sample and the 5 emitted above.
  EXPECT_EQ(generalPurposeScratchDemandByProgramPoint(facts->UnitInstructions(), *policy).size(), 16u);
}

TEST(Export, DocumentAndPrint) {
  Types types;
  Sample sample(types);
  sample.unit.AddFunction("pair", types.Function({types.String(), types.Record({})}), 4, qi::EntryKind::Signature);
  auto result = sample.unit.Place();

  std::ostringstream json;
  ASSERT_EQ(result->Export(0, json), nullptr);
  const auto document = ostel::support::Json::parse(json.str());
  EXPECT_TRUE(document["definitions"].empty());
  const auto& payload = document["payload"];
  // Parts with nothing in them are left out of the document, not written as empty lists.
  EXPECT_FALSE(payload.contains("variadic_calls"));
  EXPECT_EQ(payload["register_allocation"].dump(), R"({"CoalescingCandidates":0,"CopiesCoalesced":0})");
  for (const auto& f : payload["functions"]) {
    EXPECT_TRUE(f.contains("address_poisoned"));
    EXPECT_FALSE(f.contains("register_reservations"));
  }
  const auto& zeta = payload["functions"][0];
  EXPECT_EQ(zeta["function_id"], "Zeta");
  EXPECT_EQ(zeta["parameters"][1]["callee_location"]["stack"]["offset"], -24);
  // The export lists variables by name, so g and port come before the v names, although the frame
  // was laid out in another order.
  EXPECT_EQ(zeta["variables"][1]["location"]["absolute"]["address"], 0x3f8);

  std::ostringstream text;
  ASSERT_EQ(result->Export(1, text), nullptr);
  const std::string print = text.str();
  EXPECT_TRUE(print.starts_with("placement\n  register homing: false\n  caller-saved scratch pool: [r10 r11]\n"));
  EXPECT_NE(print.find("    parameter p3.1: caller register rdi, callee -, as int64\n"), std::string::npos);
  EXPECT_NE(print.find("    parameter p4.1: caller register pair, callee -, as "), std::string::npos);
  // The walk starts with caller offset 0 and callee offset 16, so the first argument passed on the
  // stack is seen at 0 by the caller and at 16 by the callee.
  EXPECT_NE(print.find("    parameter p4.2: caller stack 0, callee stack 16, as \n"), std::string::npos);
  EXPECT_NE(print.find("    frame starts: record 64, parameters 32, callee-saved 8, static link 8, hidden return 0\n"),
            std::string::npos);
  EXPECT_NE(print.find("    variable port: absolute address\n"), std::string::npos);
  EXPECT_NE(print.find("    temporary t1.2: stack -60\n"), std::string::npos);

  // Anchors and reservations, once the allocator gives them, go under their own keys.
  auto& alpha = *result->functions.at("alpha");
  alpha.anchorAssignments = {{"v2.1", "x19"}};
  alpha.registerReservations.emplace();
  alpha.registerReservations->Append(9, {"r8"});
  // A point that reserves nothing: it is stored, but both the document and the print leave it out.
  alpha.registerReservations->Append(10, {});
  std::ostringstream withAnchors;
  ASSERT_EQ(result->Export(0, withAnchors), nullptr);
  const auto anchored = ostel::support::Json::parse(withAnchors.str())["payload"]["functions"][1];
  EXPECT_EQ(anchored["anchor_assignments"].dump(), R"([{"VariableName":"v2.1","Register":"x19"}])");
  EXPECT_EQ(anchored["register_reservations"].dump(), R"([{"program_point":9,"registers":["r8"]}])");
  EXPECT_EQ(anchored["address_taken_base"], "rbp");
  std::ostringstream printed;
  ASSERT_EQ(result->Print(printed), nullptr);
  EXPECT_NE(printed.str().find("    at 9: holds [r8]\n"), std::string::npos);
  EXPECT_EQ(printed.str().find("    at 10:"), std::string::npos);

  // The same unit exports the same bytes.
  Sample again(types);
  again.unit.AddFunction("pair", types.Function({types.String(), types.Record({})}), 4, qi::EntryKind::Signature);
  std::ostringstream second;
  ASSERT_EQ(again.unit.Place()->Export(0, second), nullptr);
  EXPECT_EQ(second.str(), json.str());
}

// There are two ways to fail: an unknown format panics with 14013, while a stream that cannot be
// written comes back as a non-null error for the caller to check.
TEST(Export, FailuresAreReported) {
  Types types;
  Unit unit(types);
  auto result = unit.Place();
  std::ostringstream sink;
  std::string message;
  EXPECT_EQ(FailureOf([&] { (void)result->Export(2, sink); }, &message), 14013);
  EXPECT_EQ(message, "unknown export format: 2");
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_NE(result->Print(broken), nullptr);
  EXPECT_NE(result->Export(1, broken), nullptr);
  EXPECT_NE(result->Export(0, broken), nullptr);
}

}  // namespace
}  // namespace holvet::placement
