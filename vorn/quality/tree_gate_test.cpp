// The tree gate over analyzed fixtures: the unbroken tree draws nothing, and each invariant broken
// on its own draws its finding with its arguments.
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostel/platform/abi.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/generic.h"
#include "vorn/analyzer/testing_test.h"
#include "vorn/quality/findings_test.h"
#include "vorn/quality/quality.h"
#include "vorn/quality/tree_gate.h"

namespace vorn::quality {
namespace {

namespace ts = ostel::typesystem;
using analyzer::testing::Unit;

// A program over most node families, with a generic function template and its instance.
constexpr const char* kFixture = R"(program gated;
gen T is ordered;
type Color = (Red, Green, Blue);
     Small = 1..10;
     Point = record x, y : int64; end;
     Row = array[1..4] of int32;
     Holder = record n : int64; r : Row; end;
     Hundred = 0..63;
     Bits = set of Hundred;
     PPoint = pointer Point;
const Limit = 3;
var p : Point; r : Row; h : Holder; b : Bits; i, total : int64; c : Color; q : PPoint; s : Small; unused : int64;
function Larger(x, y : T) : T;
var m : T;
begin
  if x < y then m := y else m := x;
  Larger := m
end;
function sum(const v : array[lo..hi : int64] of int32) : int32;
var k : int64; t : int32;
begin
  t := 0;
  for k := lo to hi do t := t + v[k];
  sum := t
end;
procedure bump(n : pointer int64);
begin
  value n := value n + 1
end;
begin
  p.x := 1;
  p.y := Larger(2, 5);
  r[1] := 4;
  total := sum(r) as int64;
  h.r[2] := 3;
  total := total + (sum(h.r) as int64);
  b := [1, 3..5];
  c := Green;
  s := 4;
  case c of
    Red: i := 1;
    Green: i := 2
  else
    i := 3
  end;
  i := 0;
  while i < Limit do begin
    bump(address i);
    if i = 2 then next
  end;
  repeat i := i - 1 until i <= 0;
  q := address p;
  q.x := q.x + (s as int64);
  if 5 in b then total := total + 1;
  exit := (total + p.x) as int32
end.
)";

using testing::Finding;

// With the default of 0 the whole handler is read; Gate passes the count it took beforehand, so it
// gets the tail alone.
std::vector<Finding> FindingsOf(const Unit& unit, std::size_t from = 0) { return testing::FindingsOf(*unit.handler, from); }

// The fixture analyzed cleanly.
Unit Analyzed(const char* source = kFixture) {
  Unit unit = analyzer::testing::Parse(source);
  // EXPECT and not ASSERT, because ASSERT needs a function returning void. A source that does not
  // parse is therefore recorded as a failure and still goes on to the analysis, so this message is
  // the one to read first.
  EXPECT_TRUE(unit.Codes().empty()) << "the fixture does not parse";
  unit.RunAll();
  // The codes are read again after the analysis, so a test starts from a unit with none of its
  // own, and what Gate returns later comes from the damage the test did.
  EXPECT_TRUE(unit.Codes().empty()) << "the fixture does not analyze cleanly";
  return unit;
}

// The gate's findings over the unit, after the analysis's own.
std::vector<Finding> Gate(Unit& unit, bool repeat = false) {
  // The gate appends to the same handler the analysis reported to, so the count before the run is
  // the index of the gate's first finding.
  const std::size_t before = FindingsOf(unit).size();
  abstractSyntaxQualityGate gate(unit.Root(), unit.Handler(), &unit.resolution);
  // The flag is consulted while the walk dispatches, so it has to be set before Accept.
  gate.RepeatVisits = repeat;
  gate.Accept();
  return FindingsOf(unit, before);
}

// The first node of the kind in pre-order below the root whose print or name matches.
template <class T>
T* First(ast::Node* root, ast::NodeKind kind, const std::function<bool(T*)>& match = nullptr) {
  T* found = nullptr;
  (void)ast::Walk(root, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    // The walk is not stopped at the first hit; the null test is what keeps a later match from
    // replacing it. An empty match accepts the first node of the kind. The cast is unchecked and
    // relies on the caller pairing kind with T.
    if (found == nullptr && node->Kind() == kind && (!match || match(static_cast<T*>(node)))) {
      found = static_cast<T*>(node);
    }
  });
  // Null when nothing matched. Callers that dereference the result directly rely on their source
  // holding such a node.
  return found;
}

// The cast is unchecked: it holds because the programs used here have a begin..end body.
ast::CompoundStatement* Body(Unit& unit) { return static_cast<ast::CompoundStatement*>(unit.Root()->Statement()); }

// Appends the statement to the program's body.
void Append(Unit& unit, ast::Statement* statement) {
  // Both links are needed. The entry in the list lets the gate reach the statement, and the parent
  // link lets it climb to the enclosing block; without a parent, an appended next would also be
  // reported for having no current block.
  Body(unit)->Statements_.push_back(statement);
  statement->SetParent(Body(unit));
}

// The baseline for the mutations below: their expected lists are exact only because the unbroken
// fixture gives an empty one.
TEST(TreeGate, TheAnalyzedFixtureDrawsNothing) {
  Unit unit = Analyzed();
  EXPECT_EQ(Gate(unit), std::vector<Finding>{});
}

// One invariant broken after analysis, and exactly what the gate reports for it.
struct mutation {
  // Printed when the comparison fails, since the rows share one loop.
  const char* name;
  // Runs after the analysis, so the analyzer never sees the damage and only the gate can report
  // it.
  std::function<void(Unit&)> apply;
  // Compared as a whole list: a surplus finding fails the row as much as a missing one, and an
  // empty list means the change must be tolerated.
  std::vector<Finding> expected;
};

ast::VariableDeclaration* Variable(Unit& unit, const char* name) {
  return static_cast<ast::VariableDeclaration*>(unit.Find(name));
}

// A type parameter of the unit's registry, as a template's declarations carry it.
const ts::TypeDescriptor* GenericParameterType(Unit& unit) {
  // The descriptor is made in the arena of the unit's own registry, next to the types the tree
  // already refers to. Its name, T, is what the finding prints as the data type.
  const auto* types = unit.registry->TypeRegistry();
  return ts::NewGenericTypeDescriptor(types->Arena(), "T", ts::DataTypeCapability{}, ts::DataTypeOrigin::Vorn);
}

TEST(TreeGate, EachBrokenInvariantDrawsItsFinding) {
  const std::vector<mutation> mutations = {
      {"a variable's symbol removed",
       [](Unit& unit) { Variable(unit, "unused")->Symbol_ = nullptr; },
       {{5199, "variable declaration missing symbol: unused"}}},
      {"a variable outside any template typed with a type parameter",
       [](Unit& unit) {
         // No statement of the fixture uses this variable, so changing its symbol disturbs no
         // identifier use and leaves a single finding. Name and entry kind stay as they were; only
         // the type is wrong.
         auto* variable = Variable(unit, "unused");
         variable->Symbol_ = ast::NewSymbol("unused", ast::EntryKind::Variable, GenericParameterType(unit),
                                            ostel::errors::Component::Analyzer);
       },
       {{5382, "variable 'unused' has data type 'T' that still contains an abstract generic type parameter "
               "outside any generic template: monomorphization must substitute every type parameter with a "
               "concrete type before code generation"}}},
      {"a variable inside a generic template typed with its type parameter",
       [](Unit& unit) {
         // The counterpart of the row above: the same type parameter on a local of the template
         // Larger draws nothing, because the walk passes over generic templates. The lookup goes
         // through the routine's own block, since m is not declared at program level.
         auto* larger = static_cast<ast::FunctionDeclaration*>(unit.Find("Larger"));
         auto* local = larger->Block()->DeclarationScope()->LookupDeclarationByNameCurrent("m");
         static_cast<ast::VariableDeclaration*>(local)->Symbol_ = ast::NewSymbol(
             "m", ast::EntryKind::Variable, GenericParameterType(unit), ostel::errors::Component::Analyzer);
       },
       {}},
      {"a declaration missing from the resolution map",
       [](Unit& unit) {
         // The map is rebuilt without one entry while the other declarations keep their states, so
         // the missing state is reported for this variable alone.
         analyzer::DeclarationResolution kept;
         for (const auto& [declaration, state] : unit.resolution) {
           if (declaration != unit.Find("unused")) *kept.Insert(declaration).first = state;
         }
         // Gate hands over the address of unit.resolution, so the smaller map has to be moved into
         // that same object.
         unit.resolution = std::move(kept);
       },
       {{5191, "declaration resolution state is missing for 'unused' (variable declaration)"}}},
      {"a declaration left failed",
       [](Unit& unit) { *unit.resolution.Find(unit.Find("unused")) = analyzer::DeclarationResolutionState::Failed; },
       {{5192, "declaration resolution state is not resolved for 'unused' (variable declaration): failed"}}},
      {"a synchronized statement whose owners were never stamped",
       [](Unit& unit) {
         // No block is marked as an owner here, so neither depth 0 nor depth 7 is backed. Two
         // entries name depth 0 and differ only in their flag, which the message does not show,
         // and one finding is expected for them: three entries, two findings.
         ast::Statement* statement = Body(unit)->Statements_.front();
         statement->SetSynchronized();
         statement->SetSharedLockChain({{0, true}, {0, false}, {7, true}});
       },
       {{5422, "synchronized statement's lock chain names an owner at depth 0 that no enclosing activation stamped "
               "as a shared-cell owner provides: the effect walk's owner stamp and the generator's scope head must "
               "agree"},
        {5422, "synchronized statement's lock chain names an owner at depth 7 that no enclosing activation stamped "
               "as a shared-cell owner provides: the effect walk's owner stamp and the generator's scope head must "
               "agree"}}},
      {"a next statement outside any loop",
       [](Unit& unit) { Append(unit, ast::newNextStatement(*unit.arena, "", 0, nullptr, 5, 6)); },
       {{5388, "next statement targets loop name '<innermost>' but no enclosing loop carries it"}}},
      {"a leave statement naming a loop no enclosing loop carries",
       [](Unit& unit) { Append(unit, ast::newLeaveStatement(*unit.arena, "outer", 0, nullptr, 5, 6)); },
       {{5384, "leave statement targets loop name 'outer' but no enclosing loop carries it"}}},
      {"a literal holding a value its type cannot hold",
       [](Unit& unit) {
         // An int8 holds -128 to 127, so 300 does not fit. Value and type are set together, which
         // leaves the literal with a known type and makes the value the only thing wrong.
         auto* literal = First<ast::LiteralUse>(unit.Root(), ast::NodeKind::LiteralUse);
         literal->SetValue(std::any(std::int64_t{300}), unit.Root()->TypeRegistry()->BuiltInDataType("int8"));
       },
       {{5212, "literal use value is not representable for data type int8: 300"}}},
      {"a record field detached from its record",
       [](Unit& unit) { First<ast::Node>(unit.Root(), ast::NodeKind::RecordFieldDeclaration)->SetParent(nullptr); },
       {{5355, "record type expression field 'x' has invalid parent at position 0: <nil>"},
        {5351, "record field declaration missing current block: x"},
        {5352, "record field declaration 'x' has invalid parent kind: <nil>"}}},
  };
  for (const mutation& m : mutations) {
    // A fresh unit for each row: apply changes the tree or the resolution map in place, and a
    // shared unit would carry one row's damage into the next.
    Unit unit = Analyzed();
    m.apply(unit);
    // The comparison fixes the order too. For the detached field, the record's complaint about its
    // field (5355) comes before the two the field draws itself (5351, 5352).
    EXPECT_EQ(Gate(unit), m.expected) << m.name;
  }
}

TEST(TreeGate, ALockChainBackedByAStampedOwnerDrawsNothing) {
  Unit unit = Analyzed();
  ast::Statement* statement = Body(unit)->Statements_.front();
  statement->SetSynchronized();
  statement->SetSharedLockChain({{0, true}});
  // The mark on the program's block is what backs the depth 0 entry. Without it the same entry
  // draws 5422, as the mutation row above shows.
  unit.Root()->MarkOwnsSharedCells();
  EXPECT_EQ(Gate(unit), std::vector<Finding>{});
}

// The use of bump resolving to an intrinsic of the kind.
std::vector<Finding> IntrinsicUse(std::int32_t kind) {
  Unit unit = Analyzed();
  auto* bump = unit.Find("bump");
  const auto* types = unit.registry->TypeRegistry();
  // The kind is cast from a plain integer so that a value outside the closed set can be built at
  // all.
  const auto* type = ts::NewIntrinsicFunctionTypeDescriptor(types->Arena(), static_cast<ts::IntrinsicKind>(kind),
                                                            ts::DataTypeOrigin::BuiltIn, types->Abi());
  // The symbol is replaced on the declaration; the use being checked is the call bump(address i)
  // in the fixture's while loop.
  bump->SetSymbol(ast::NewSymbol("bump", ast::EntryKind::Procedure, type, ostel::errors::Component::Analyzer));
  std::vector<Finding> intrinsic;
  for (const Finding& finding : Gate(unit)) {
    // Other findings that the swapped symbol may cause are left out, so the test depends on this
    // one code.
    if (finding.code == 5424) intrinsic.push_back(finding);
  }
  return intrinsic;
}

TEST(TreeGate, OnlyAnIntrinsicOutsideTheClosedSetIsAFinding) {
  // 54 is refused and 53 accepted, which pins the upper edge of the set. A new kind numbered 54
  // would have to move this pair.
  EXPECT_EQ(IntrinsicUse(54), (std::vector<Finding>{{5424, "identifier use 'bump' resolves to an intrinsic of kind 54 "
                                                           "outside the closed vocabulary: no emitter can realize it"}}));
  EXPECT_EQ(IntrinsicUse(53), std::vector<Finding>{});
  EXPECT_EQ(IntrinsicUse(1), std::vector<Finding>{});
}

TEST(TreeGate, AConformantArgumentMustBeAPlace) {
  Unit unit = Analyzed();
  // The argument of sum(r), now standing for a constant.
  auto* call = First<ast::IdentifierUse>(unit.Root(), ast::NodeKind::IdentifierUse,
                                         [](ast::IdentifierUse* use) { return use->IdentifierName() == "sum" && !use->Arguments().empty(); });
  // The match asks for arguments because the name sum also appears in sum := t, where it has none.
  ASSERT_NE(call, nullptr);
  auto* argument = static_cast<ast::IdentifierUse*>(call->Arguments().front());
  // Only the identifier's kind changes; its type is still the array's. That isolates the rule
  // about places from the checks on types.
  argument->SetIdentifierKind(ast::IdentifierKind::Constant);
  const auto findings = Gate(unit);
  // Calling front on an empty vector is undefined, so this has to stop the test. Only the first
  // finding is compared, which leaves room for others that the changed kind may draw.
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings.front(), (Finding{5423, "argument 0 of 'sum' feeds a conformant array parameter but is neither a "
                                             "variable or parameter, a field place, an indexed field place, nor a "
                                             "call answering an array: the analyzer's argument-shape rule and the "
                                             "borrow's address lowering must agree"}));
  // The cast gives null if the entry is not a source error, hence the assertion before its column
  // is read.
  auto* at = dynamic_cast<ostel::errors::SourceError*>(
      unit.handler->Entries(ostel::errors::Severity::Fatal, ostel::errors::Component::Analyzer).front().get());
  ASSERT_NE(at, nullptr);
  // The finding has to stand at the argument r, not at the call sum that encloses it.
  EXPECT_EQ(at->Column(), unit.Handler()->GetTokenDescription(argument->Index()).first.Column);
}

TEST(TreeGate, RepeatedVisitsGiveTheSameReport) {
  // A finding deep inside nested operations, which the Part's form checks once per enclosing visit.
  std::string nested = "1";
  // Each round wraps the text built so far: two rounds give ((1 + 1) + 1), so forty rounds give
  // forty additions nested along the left operand.
  for (int depth = 0; depth < 40; ++depth) nested = "(" + nested + " + 1)";
  const std::string source = "program nested;\nvar i : int64;\nbegin\n  i := " + nested + ";\n  i := i * 2\nend.\n";
  auto broken = [&] {
    Unit unit = Analyzed(source.c_str());
    // The last statement is i := i * 2. Its left operand loses its parent link, while the deep
    // nesting in the first statement keeps its links.
    auto* assignment = static_cast<ast::AssignmentStatement*>(Body(unit)->Statements_.back());
    static_cast<ast::ArithmeticOperation*>(assignment->Expression())->Left()->SetParent(nullptr);
    // The second fault is a literal of unknown type, picked as the first one in pre-order, so the
    // report being compared holds more than one kind of finding.
    First<ast::LiteralUse>(unit.Root(), ast::NodeKind::LiteralUse)->DataType_ = ts::UnknownType();
    return unit;
  };
  // Two units built alike, since each gate run adds to its own unit's handler and the two runs
  // must start from the same state.
  Unit once = broken();
  Unit repeated = broken();
  const auto findings = Gate(once);
  EXPECT_FALSE(findings.empty());
  // The second argument turns RepeatVisits on. Equality covers the order of the findings as well
  // as their content.
  EXPECT_EQ(Gate(repeated, true), findings);
}

TEST(TreeGate, ANestingCutOffFromItsBlockSaysSoAtEveryOperation) {
  std::string nested = "1";
  for (int depth = 0; depth < 40; ++depth) nested = "(" + nested + " + 1)";
  const std::string source = "program nested;\nvar i : int64;\nbegin\n  i := " + nested + "\nend.\n";
  Unit unit = Analyzed(source.c_str());
  auto* assignment = static_cast<ast::AssignmentStatement*>(Body(unit)->Statements_.front());
  // The outermost addition keeps its parent and still reaches the block. Its left operand does
  // not, and neither does anything below it, though the gate can still descend to them through the
  // child links.
  static_cast<ast::ArithmeticOperation*>(assignment->Expression())->Left()->SetParent(nullptr);
  // The operations the tree itself finds no block above: the gate remembers the climb to the
  // nearest block, and its answers must be the tree's.
  std::size_t cutOff = 0;
  // Goes down by child links, so the cut parent link does not hide anything, and asks each
  // operation for its block afresh. The lambda has to be a named std::function held by reference
  // because it calls itself.
  std::function<void(ast::Node*)> count = [&](ast::Node* node) {
    if (node == nullptr) return;
    if (node->Kind() == ast::NodeKind::ArithmeticOperation && node->CurrentBlock() == nullptr) ++cutOff;
    for (ast::Node* child : node->Children()) count(child);
  };
  count(assignment);
  // Of the forty additions the outer one is still connected, which leaves 39. The lower bound
  // keeps the comparison below from passing on zero against zero.
  EXPECT_GE(cutOff, 39u);
  const auto findings = Gate(unit);
  // Each cut-off operation must have its own 5276, so a remembered climb giving a wrong answer for
  // even one of them changes the count.
  EXPECT_EQ(std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.code == 5276; }),
            static_cast<std::ptrdiff_t>(cutOff));
}

TEST(TreeGate, TheGateChangesNothingItChecks) {
  Unit unit = Analyzed();
  // Something is broken on purpose, so the gate goes through its reporting and not only through
  // checks that pass.
  Variable(unit, "unused")->Symbol_ = nullptr;
  auto exported = [&unit] {
    std::ostringstream out;
    // A null result means the export succeeded. The comparison sees as much of the tree as the
    // JSON export writes.
    EXPECT_EQ(unit.Root()->Export(ostel::exporting::kJsonFormat, out), nullptr);
    return out.str();
  };
  const std::string before = exported();
  EXPECT_FALSE(Gate(unit).empty());
  EXPECT_EQ(exported(), before);
}

TEST(TreeGate, AGateWithoutATreeIsAnInternalError) {
  Unit unit = Analyzed();
  // The tree and then the handler are left out in turn, and both give the same code. The
  // resolution map is null in both calls, so it does not tell them apart.
  EXPECT_EQ(analyzer::testing::InternalErrorOf([&] { ValidateAbstractSyntaxQualityGate(nullptr, unit.Handler(), nullptr); }),
            5190);
  EXPECT_EQ(analyzer::testing::InternalErrorOf([&] { ValidateAbstractSyntaxQualityGate(unit.Root(), nullptr, nullptr); }),
            5190);
}

TEST(TreeGate, EveryRaisedCodeHasARow) {
  const FailureMap& failures = TreeFailures();
  EXPECT_EQ(failures.size(), 229u);
  for (int code = 5190; code <= 5424; ++code) {
    // From 5190 to 5424 there are 235 numbers. 5197, 5198 and 5250 to 5253 have no row, which
    // leaves 229. A new code has to change the size above and this condition, and also the loop's
    // end if it lies past 5424.
    const bool raised = code <= 5196 || (code >= 5199 && code <= 5249) || code >= 5254;
    // Checked in both directions: a row for one of the unused numbers fails just as a missing row
    // does.
    EXPECT_EQ(failures.contains(code), raised) << code;
  }
}

}  // namespace
}  // namespace vorn::quality
