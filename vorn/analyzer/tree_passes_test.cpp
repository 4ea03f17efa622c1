// The tree passes after the deep pass: lowering, type coercion and constant folding, shown as
// small pictures of the rewritten expressions before and after each pass.
#include <any>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/testing_test.h"
#include "vorn/analyzer/tree_passes.h"
#include "vorn/evaluation/evaluation.h"
#include "ostel/symbols/symbols.h"
#include "ostel/typesystem/bitsetvalue.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Parse;
using testing::Unit;

// One line per expression: operations as (operator operands), casts as (cast value type), field
// selections as base.path{name}, literals as value:type.
std::string Show(const ast::Node* node) {
  // An absent child prints as "_", so a picture keeps a missing operand in its place. The
  // recursion can hand any child pointer down without testing it first.
  if (node == nullptr) return "_";
  switch (node->Kind()) {
    case ast::NodeKind::LiteralUse: {
      // The type is part of the picture because coercion may change nothing else: `u8 + 200` reads
      // 200:int32 before the pass and 200:uint8 after it, with the same value.
      auto* literal = static_cast<const ast::LiteralUse*>(node);
      return ast::ValueString(literal->Value()) + ":" + literal->DataType()->String();
    }
    case ast::NodeKind::IdentifierUse: {
      auto* use = static_cast<const ast::IdentifierUse*>(node);
      std::string out = use->IdentifierName();
      if (!use->Arguments().empty()) {
        out += "(";
        for (std::size_t i = 0; i < use->Arguments().size(); ++i) out += (i ? " " : "") + Show(use->Arguments()[i]);
        out += ")";
      }
      return out;
    }
    case ast::NodeKind::ConversionOperation: {
      // The value comes first and the use that names the target type second, so a cast of m prints
      // as (cast m int64).
      auto* conversion = static_cast<const ast::ConversionOperation*>(node);
      return "(cast " + Show(conversion->Left()) + " " + Show(conversion->Right()) + ")";
    }
    case ast::NodeKind::SelectionOperation: {
      auto* selection = static_cast<const ast::SelectionOperation*>(node);
      // A selection with another operator than Field prints as base[payload]; `row[1]` gives
      // row[1:int32], where the text between the brackets comes from the IndexPayload case below.
      if (selection->Operator() != ast::SelectionOperator::Field) {
        return Show(selection->Operand()) + "[" + Show(selection->Payload()) + "]";
      }
      auto* payload = static_cast<const ast::FieldPayload*>(selection->Payload());
      std::string path;
      // The bracketed path shows how many selections there are. Three nested ones over r print
      // r.[a]a.[b]b.[c]c, while a single one that carries the joined path prints r.[a,b,c]c. The
      // name after the bracket is the payload's own, printed apart from the path so that both can
      // be checked.
      for (const auto* field : payload->FieldPath()) path += (path.empty() ? "" : ",") + field->FieldName();
      return Show(selection->Operand()) + ".[" + path + "]" + payload->FieldName();
    }
    case ast::NodeKind::IndexPayload: {
      std::string out;
      for (auto* index : static_cast<const ast::IndexPayload*>(node)->Indices()) out += (out.empty() ? "" : " ") + Show(index);
      return out;
    }
    case ast::NodeKind::SetConstructorExpression:
    case ast::NodeKind::AggregateLiteralExpression: {
      // The two kinds share their printing and differ in the brackets. Field names of an aggregate
      // are not shown, so its elements read in the order the literal lists them, not in the order
      // the record declares.
      const bool set = node->Kind() == ast::NodeKind::SetConstructorExpression;
      std::string out = set ? "[" : "{";
      auto children = node->Children();
      for (std::size_t i = 0; i < children.size(); ++i) out += (i ? " " : "") + Show(children[i]);
      return out + (set ? "]" : "}");
    }
    case ast::NodeKind::SetValueElement:
      return Show(static_cast<const ast::SetValueElement*>(node)->ValueExpression());
    case ast::NodeKind::SetRangeElement: {
      auto* range = static_cast<const ast::SetRangeElement*>(node);
      return Show(range->LowerBoundExpression()) + ".." + Show(range->UpperBoundExpression());
    }
    default: {
      // Kinds without a case of their own print their String() label and then their children, so
      // the expected pictures depend on those labels. This recurses once per tree level, which is
      // why the test of the longest chain prints it after folding has left one literal.
      std::string out = "(" + node->String();
      for (auto* child : node->Children()) out += " " + Show(child);
      return out + ")";
    }
  }
}

// A unit analyzed through the deep pass alone, so that each later pass can be run by hand.
struct Analyzed {
  // The tree passes take a unit without errors, so the codes are checked after parsing and again
  // after the deep pass. These are EXPECTs: a bad fixture is recorded with its source, and
  // construction goes on to the end.
  explicit Analyzed(const std::string& source) : unit(Parse(source)) {
    EXPECT_THAT(unit.Codes(), IsEmpty()) << "the fixture does not parse: " << source;
    // The shallow pass runs with false alone; the two passes after it run with false and then
    // again with true. The deep pass comes last, through an analysis object of its own, and no
    // tree pass has touched the tree when the constructor ends.
    for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) unit.Run(pass, false);
    for (AnalyzerPass pass : {kImportAttachPass, kResolveDeferredPass}) unit.Run(pass, true);
    staticAnalysis deep = unit.Analysis(kDeepPass);
    deep.Accept();
    EXPECT_THAT(unit.Codes(), IsEmpty()) << "the fixture does not analyze cleanly: " << source;
  }
  // The statements of the main block.
  std::vector<ast::Node*> Statements() const { return unit.Root()->Statement()->Children(); }
  // The picture of every statement of the main block, one per line.
  std::string Picture() const {
    // The text is made from the tree as it stands at the call, so a picture taken between two
    // passes keeps the earlier state after the nodes have been rewritten.
    std::string out;
    for (auto* statement : Statements()) out += Show(statement) + "\n";
    return out;
  }
  // Lower, Coerce and Fold each build a new pass object over the same root and rewrite the tree in
  // place. A test may therefore repeat one or leave one out, but it needs a new Analyzed to see
  // the unchanged tree again.
  void Lower() { lowering(unit.Root(), unit.Handler(), unit.arena.get()).Accept(); }
  void Coerce() { typeCoercion(unit.Root(), unit.Handler(), unit.arena.get()).Accept(); }
  ConstantFoldingResult Fold() {
    // The counters belong to the pass object, so the returned result counts the folds of this call
    // and none of an earlier one.
    constantFolding folding(unit.Root(), unit.Handler(), unit.arena.get());
    folding.Accept();
    return folding.result;
  }
  Unit unit;
};

// The declarations every fixture below shares.
constexpr const char* kPrelude = R"(program p;
type Inner = record c : int32; end;
     Mid = record b : Inner; end;
     Outer = record a : Mid; end;
     PO = pointer Outer;
     PI = pointer int32;
     Row = array[1..3] of Outer;
     Digit = 0..9; Digits = set of Digit; B16 = bitset[16];
     Wide = 0..1000;
var r : Outer; q : PO; pi : PI; row : Row; s, t : Digits; b, c : B16;
    i, j : int32; n : int64; m : int16; u8 : uint8; u16 : uint16; u32 : uint32; k : bool; w : Wide;
    f : float64; f32 : float32; tf : tracked float64;
)";

std::string Program(const std::string& body, const std::string& declarations = "") {
  // The prelude ends inside its var section, so extra declarations open with a keyword of their
  // own, such as const, type or gen. The body may be several statements separated by semicolons.
  return std::string(kPrelude) + declarations + "begin\n" + body + "\nend.";
}

// Each case: one statement, its picture after the deep pass and after the pass under test.
struct RewriteCase {
  const char* statement;
  const char* before;
  const char* after;
};

// Needs a main block with at least one statement, since front() of an empty vector is undefined.
// Statements after the first are not looked at.
std::string FirstStatement(const Analyzed& analyzed) { return Show(analyzed.Statements().front()); }

// With sets read as bits, s - t turns into s and (not t): for {1, 2} - {2, 3} that is 0110 and not
// 1100, which leaves 0010, the set {1}. In the field cases a pointer to a record gets its
// dereference written out, and the address of a field becomes a selection over the address of the
// variable; a base that is an array element keeps its shape.
TEST(Lowering, RewritesSetArithmeticFieldChainsAndFieldAddresses) {
  const RewriteCase cases[] = {
      {"s := s + t", "(assignment s (addition s t))", "(assignment s (or s t))"},
      {"s := s - t", "(assignment s (subtraction s t))", "(assignment s (and s (not t)))"},
      {"b := b * c", "(assignment b (multiplication b c))", "(assignment b (and b c))"},
      // Division of sets and arithmetic on numbers stay.
      {"i := i * j - i", "(assignment i (subtraction (multiplication i j) i))",
       "(assignment i (subtraction (multiplication i j) i))"},
      {"i := r.a.b.c", "(assignment i r.[a]a.[b]b.[c]c)", "(assignment i r.[a,b,c]c)"},
      {"i := q.a.b.c", "(assignment i q.[a]a.[b]b.[c]c)", "(assignment i (dereference q).[a,b,c]c)"},
      // A pointer to something else than a record keeps its base.
      {"i := value pi", "(assignment i (dereference pi))", "(assignment i (dereference pi))"},
      {"q := address r", "(assignment q (address of r))", "(assignment q (address of r))"},
      {"pi := address r.a.b.c", "(assignment pi (address of r.[a]a.[b]b.[c]c))",
       "(assignment pi (address of r).[a,b,c]c)"},
      {"pi := address row[1].a.b.c", "(assignment pi (address of row[1:int32].[a]a.[b]b.[c]c))",
       "(assignment pi (address of row[1:int32].[a]a.[b]b.[c]c))"},
  };
  for (const auto& c : cases) {
    // The passes rewrite nodes in place, so each case gets its own unit. Checking the picture
    // before the pass as well tells a change in the deep pass's output from a change in lowering.
    Analyzed analyzed(Program(c.statement));
    EXPECT_EQ(FirstStatement(analyzed), c.before) << c.statement;
    analyzed.Lower();
    EXPECT_EQ(FirstStatement(analyzed), c.after) << c.statement;
  }
}

TEST(Lowering, TheLeftOperandsTypeDecidesSoASetConstructorOnTheLeftIsRewritten) {
  // The constructor's elements still print as int32 afterwards: lowering replaces the addition
  // around them and has no visit for set constructors or literals.
  Analyzed analyzed(Program("s := [1, 2] + t"));
  analyzed.Lower();
  EXPECT_EQ(FirstStatement(analyzed), "(assignment s (or [1:int32 2:int32] t))");
}

TEST(Lowering, LeavesACanonicalSelectionInPlaceAndTemplateBodiesAlone) {
  Analyzed analyzed(Program("i := r.a.b.c"));
  analyzed.Lower();
  auto* assignment = static_cast<ast::AssignmentStatement*>(analyzed.Statements().front());
  ast::Expression* lowered = assignment->Expression();
  // The second run is compared by pointer, because a selection rebuilt with the same path would
  // print the same picture and go unnoticed.
  analyzed.Lower();
  EXPECT_EQ(assignment->Expression(), lowered) << "a selection in its canonical form stays the same node";

  // The same s + t that becomes (or s t) in the main block has to stay an addition inside g, whose
  // parameter type T comes from the gen clause.
  Analyzed generic(Program("i := 1", "gen T is ordered;\nfunction g(x : T) : int32; var z : Digits; begin z := s + t; g := 1 end;\n"));
  generic.Lower();
  // The cast does not check the kind of the declaration found. A null from Find stays null through
  // it, and the next line stops the test before the pointer is used.
  auto* function = static_cast<ast::FunctionDeclaration*>(generic.unit.Find("g"));
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(Show(function->Block()->Statement()->Children().front()), "(assignment z (addition s t))");
}

TEST(Lowering, ARewriteWithoutAPlaceIsAnInternalError) {
  Analyzed analyzed(Program("s := s + t"));
  ast::NodeArena& arena = *analyzed.unit.arena;
  // A literal fresh from the arena hangs below no parent, so there is no child slot to put the
  // replacement in, and replaceExpression raises 5006. The other three checks pass a null block to
  // each pass in turn; the differing codes show which pass refused.
  auto* detached = ast::newLiteralUse(arena, "1", ast::LiteralHint::NoHint, ast::LiteralSign::NoSign, 0);
  auto* other = ast::newLiteralUse(arena, "2", ast::LiteralHint::NoHint, ast::LiteralSign::NoSign, 0);
  EXPECT_EQ(testing::InternalErrorOf([&] { lowering::replaceExpression(detached, other); }), 5006);
  EXPECT_EQ(testing::InternalErrorOf([&] { lowering(nullptr, analyzed.unit.Handler(), &arena).Accept(); }), 5005);
  EXPECT_EQ(testing::InternalErrorOf([&] { typeCoercion(nullptr, analyzed.unit.Handler(), &arena).Accept(); }), 5004);
  EXPECT_EQ(testing::InternalErrorOf([&] { constantFolding(nullptr, analyzed.unit.Handler(), &arena).Accept(); }),
            5003);
}

TEST(TypeCoercion, MakesImplicitConversionsExplicit) {
  // Operands are coerced before the statement above them. In `n := n + m` the addition casts m to
  // int64 first, so the assignment already meets an int64 sum and adds no cast. In `w := u8` the
  // subrange 0..1000 is stored as int32, and so the cast names int32 and not Wide.
  const RewriteCase cases[] = {
      {"n := n + m", "(assignment n (addition n m))", "(assignment n (addition n (cast m int64)))"},
      {"u32 := u16 + u32", "(assignment u32 (addition u16 u32))", "(assignment u32 (addition (cast u16 uint32) u32))"},
      // A fitting literal takes the other side's type in place; one whose domain lies inside is wrapped.
      {"u8 := u8 + 200", "(assignment u8 (addition u8 200:int32))", "(assignment u8 (addition u8 200:uint8))"},
      {"n := n + 7", "(assignment n (addition n 7:int32))", "(assignment n (addition n (cast 7:int32 int64)))"},
      // An assigned value meets the target's type, a subrange through its storage type.
      {"n := i", "(assignment n i)", "(assignment n (cast i int64))"},
      {"w := u8", "(assignment w u8)", "(assignment w (cast u8 int32))"},
      {"i := i shl u8", "(assignment i (shl i u8))", "(assignment i (shl i (cast u8 int32)))"},
      // A count the value's type cannot hold is not cast down.
      {"i := i shl n", "(assignment i (shl i n))", "(assignment i (shl i n))"},
      {"f := i", "(assignment f i)", "(assignment f (cast i float64))"},
      {"k := m < n", "(assignment k (less m n))", "(assignment k (less (cast m int64) n))"},
      // Neither side promotes: nothing changes.
      {"i := i", "(assignment i i)", "(assignment i i)"},
  };
  for (const auto& c : cases) {
    Analyzed analyzed(Program(c.statement));
    EXPECT_EQ(FirstStatement(analyzed), c.before) << c.statement;
    analyzed.Coerce();
    EXPECT_EQ(FirstStatement(analyzed), c.after) << c.statement;
    EXPECT_THAT(analyzed.unit.Codes(), IsEmpty()) << c.statement;
  }
}

TEST(TypeCoercion, ATrackedValueMeetsItsTargetByTheInnerTypes) {
  // The target is tracked float64 and the value a float32, yet the cast names plain float64: the
  // conversion is chosen from the type inside the tracked one.
  Analyzed analyzed(Program("tf := f32"));
  analyzed.Coerce();
  EXPECT_EQ(FirstStatement(analyzed), "(assignment tf (cast f32 float64))");
}

TEST(TypeCoercion, ArgumentsCaseLabelsAndLoopBounds) {
  const std::string routines = "const small : uint8 = 3;\nprocedure take(x : int64); begin end;\n";
  // Three places where the target type comes from elsewhere: an argument takes the parameter's
  // type, a case label the selector's, and both loop bounds the loop variable's. With n as int64,
  // the int16 start and the uint8 end are therefore each cast, though they differ from one
  // another.
  const RewriteCase cases[] = {
      {"take(m)", "(call statement take(m))", "(call statement take((cast m int64)))"},
      {"case u32 of small: i := 1 else i := 2 end",
       "(case statement u32 (case element small (assignment i 1:int32)) (assignment i 2:int32))",
       "(case statement u32 (case element (cast small uint32) (assignment i 1:int32)) (assignment i 2:int32))"},
      {"for n := m to u8 do i := 1", "(for statement n m u8 (assignment i 1:int32))",
       "(for statement n (cast m int64) (cast u8 int64) (assignment i 1:int32))"},
  };
  for (const auto& c : cases) {
    Analyzed analyzed(Program(c.statement, routines));
    EXPECT_EQ(FirstStatement(analyzed), c.before) << c.statement;
    analyzed.Coerce();
    EXPECT_EQ(FirstStatement(analyzed), c.after) << c.statement;
  }
}

TEST(TypeCoercion, AggregatePositionsMeetTheirFieldsAndInnermostElements) {
  Analyzed analyzed(Program("i := 1", "type Pair = record x : int64; y : int32; end;\n     Grid = array[1..2, 1..2] of int64;\n"));
  ast::NodeArena& arena = *analyzed.unit.arena;
  // Makes a new use at each call. A node has one parent, so the two elements that both read m need
  // two nodes.
  auto use = [&](const char* name) {
    auto* made = ast::newIdentifierUse(arena, name, ast::IdentifierKind::Variable, ast::UsageMode::Read | ast::UsageMode::Right,
                                       {}, ast::LiteralSign::NoSign, 0);
    return made;
  };
  auto* pair = static_cast<ast::DataTypeDeclaration*>(analyzed.unit.Find("Pair"));
  auto* grid = static_cast<ast::DataTypeDeclaration*>(analyzed.unit.Find("Grid"));
  ASSERT_NE(pair, nullptr);
  ASSERT_NE(grid, nullptr);
  // Named fields in another order, and a two-dimensional array of rows.
  auto* named = ast::newAggregateLiteralExpression(arena, {use("m"), use("m")}, {"y", "x"}, 0);
  // The literal lists y before x, while Pair declares x first. Elements are matched by field name,
  // so the first m is cast to int32 for y and the second to int64 for x; matching by position
  // would swap the two casts.
  named->SetResolvedDataType(pair->DataTypeDefinition());
  auto* row = ast::newAggregateLiteralExpression(arena, {use("i"), use("n")}, {}, 0);
  auto* rows = ast::newAggregateLiteralExpression(arena, {row, use("i")}, {}, 0);
  // Just the outer literal is given the array type; the inner row gets its element type from its
  // depth within it. At the second level i is cast to int64 and n, already int64, stays. The bare
  // i at the first level stands where a whole row belongs, so it is left without a cast.
  rows->SetResolvedDataType(grid->DataTypeDefinition());
  auto* assignment = static_cast<ast::AssignmentStatement*>(analyzed.Statements().front());
  for (auto* literal : {named, rows}) {
    // The literal has to hang in the tree, since the pass walks down from the root. ReplaceChild
    // answers null on success. The second round takes `named` out of the assignment again, but the
    // arena still owns it, so it can be printed after the loop.
    ASSERT_EQ(assignment->ReplaceChild(assignment->Expression(), literal), nullptr);
    analyzed.Coerce();
  }
  EXPECT_EQ(Show(named), "{(cast m int32) (cast m int64)}");
  EXPECT_EQ(Show(rows), "{{(cast i int64) n} i}");
}

TEST(TreePasses, LoweringAndCoercionInOneWalkGiveTheTreeOfTwoWalks) {
  const std::string body =
      "s := s + t; s := s - t; b := b * c; i := r.a.b.c; i := q.a.b.c; pi := address r.a.b.c; n := n + m;\n"
      "u8 := u8 + 200; n := n + 7; w := u8; i := i shl u8; k := (s - t = s) and (m < n); n := (n + m) * i";
  Analyzed apart(Program(body));
  Analyzed together(Program(body));
  apart.Lower();
  apart.Coerce();
  // The coercion object is made first and lent to lowering's walk, which visits each node with
  // lowering and then with coercion. Its folding pointer stays null here, so neither of the two
  // trees has a cast folded.
  typeCoercion coercion(together.unit.Root(), together.unit.Handler(), together.unit.arena.get());
  lowering(together.unit.Root(), together.unit.Handler(), together.unit.arena.get()).AcceptWithCoercion(coercion);
  EXPECT_EQ(together.Picture(), apart.Picture());
  // Two trees that no pass had touched would also be equal, so this makes sure that lowering
  // really took place.
  EXPECT_NE(apart.Picture().find("(or s t)"), std::string::npos) << apart.Picture();
}

TEST(TreePasses, FoldingAfterTheOneWalkReachesCastsPutBelowFinishedNodes) {
  // The walk finishes a case element, or a set constructor's element, before coercion of the
  // statement or comparison above casts what they hold; folding must still find those casts.
  const std::string declarations = "const small : uint8 = 3;\n";
  // The middle column stays empty because the loop below compares the picture after folding and
  // nothing else.
  const RewriteCase cases[] = {
      {"case u32 of small: i := 1 else i := 2 end", "",
       "(case statement u32 (case element 3:uint32 (assignment i 1:int32)) (assignment i 2:int32))"},
      {"k := u16 in [small, 5]", "", "(assignment k (in u16 [3:uint16 5:uint16]))"},
  };
  for (const auto& c : cases) {
    Analyzed analyzed(Program(c.statement, declarations));
    // With no folding linked, the walk leaves `(cast small uint32)` in the tree as a cast. Fold
    // then has to reach it below a case element that the walk had already finished, and turn it
    // into 3:uint32.
    typeCoercion coercion(analyzed.unit.Root(), analyzed.unit.Handler(), analyzed.unit.arena.get());
    lowering(analyzed.unit.Root(), analyzed.unit.Handler(), analyzed.unit.arena.get()).AcceptWithCoercion(coercion);
    analyzed.Fold();
    EXPECT_EQ(FirstStatement(analyzed), c.after) << c.statement;
  }
}

TEST(TreePasses, CoercionLinkedToFoldingGivesTheTreeAndCountsOfFoldingAfterIt) {
  // Linked to the folding that follows, coercion puts the literal a cast of a literal or a
  // constant folds to in the cast's place and counts it for folding, and the walk folds each node
  // once coercion has visited it, leaving nothing to folding's own walk: the tree and the counters
  // come out as from a folding of the whole tree after an unlinked walk.
  const std::string declarations =
      "const small : uint8 = 3; four : int32 = 4;\nprocedure take(x : int64); begin end;\n";
  const std::string body =
      "i := four + 1; i := (four - j) + (four * 2); n := n + 7; n := 7; f := 2; k := m < 5; take(5); n := small + 1; u8 := u8 + 200; i := 1 + 2 * 3;\n"
      "case u32 of 1: i := 1; 2 .. 5: i := 2 else i := 3 end; k := u16 in [1, 5, 7 .. 9];\n"
      "for n := 1 to 10 do i := 1; n := (n + 1) * (2 + 3); i := j + (2 + 3); k := (j < 3) and (1 < 2);\n"
      "f := i / (2 * 3); i := row[1 + 1].a.b.c; f := (j as float64) + (2 as float64); i := -j + -(1 + 1);\n"
      "n := four; f := four; u16 := small; n := j + four";
  Analyzed apart(Program(body, declarations));
  Analyzed together(Program(body, declarations));
  auto walk = [](Analyzed& analyzed, bool linked) {
    typeCoercion coercion(analyzed.unit.Root(), analyzed.unit.Handler(), analyzed.unit.arena.get());
    // Made before the walk in both runs, because a linked coercion writes its folds into this
    // object's counters while walking. The Accept further down works with the same counters, so
    // the result holds the folds of both steps.
    constantFolding folding(analyzed.unit.Root(), analyzed.unit.Handler(), analyzed.unit.arena.get());
    if (linked) coercion.folding = &folding;
    lowering(analyzed.unit.Root(), analyzed.unit.Handler(), analyzed.unit.arena.get()).AcceptWithCoercion(coercion);
    // Taken before folding's own walk, so the linked run can be shown to have folded by now and
    // the unlinked run to still hold its casts.
    const std::string walked = analyzed.Picture();
    // Unlinked, folding walks the whole tree: a changed parent link anywhere turns its skipping off.
    if (!linked) ostel::symbols::NoteLookupChange();
    folding.Accept();
    return std::pair{walked, folding.result};
  };
  auto [apartWalked, apartCounts] = walk(apart, false);
  auto [togetherWalked, togetherCounts] = walk(together, true);
  EXPECT_EQ(together.Picture(), apart.Picture());
  // All the counters are compared, not just the tree: a literal put in directly by coercion must
  // count as the one conversion it saves, neither missed nor counted twice.
  EXPECT_EQ(togetherCounts, apartCounts);
  // Pins the number itself, since equal counters could also both be zero. A statement added to the
  // body that brings a foldable cast changes this 18.
  EXPECT_EQ(apartCounts.ConversionOperationsFolded, 18) << apart.Picture();
  EXPECT_THAT(apartWalked, ::testing::HasSubstr("(assignment n (cast 7:int32 int64))"));
  EXPECT_THAT(togetherWalked, ::testing::HasSubstr("(assignment n 7:int64)"));
  // A constant's cast is folded as it is made too.
  EXPECT_THAT(togetherWalked, ::testing::HasSubstr("(assignment n 4:int64)"));
  EXPECT_THAT(apartWalked, ::testing::HasSubstr("(assignment n (cast four int64))"));
  EXPECT_THAT(togetherWalked, ::testing::Not(::testing::HasSubstr("(cast 1:int32"))) << togetherWalked;
  // The picture after the linked walk equals the final one, so folding's own Accept had nothing
  // left to change.
  EXPECT_EQ(togetherWalked, together.Picture());
  EXPECT_THAT(apart.unit.Codes(), IsEmpty());
  EXPECT_THAT(together.unit.Codes(), IsEmpty());
}

TEST(TreePasses, ACastFoldedAheadOfFoldingGivesWhatTheEvaluationGives) {
  // Coercion folds a cast of a literal or a constant itself, through a shortcut for the numeric
  // casts met most often; whatever the value and the target, with checked casts or without, it
  // folds exactly where the evaluation converts without a word, to the same value and type.
  Analyzed analyzed(Program("i := j"));
  const auto* registry = analyzed.unit.Root()->TypeRegistry();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values sit at or beyond the limits of the targets: 300 is outside int8 and uint8, 1 << 40
  // outside the 32-bit types, the largest uint64 outside int64, and -1e300 outside float32, while
  // NaN has no integer value. The bool and the string check values that are not numbers.
  const std::vector<std::any> values = {
      std::int32_t{0}, std::int32_t{-1}, std::int32_t{300}, std::numeric_limits<std::int32_t>::max(),
      std::int64_t{-5}, std::int64_t{1} << 40, std::int8_t{-128}, std::int16_t{-300}, std::uint8_t{255},
      std::uint16_t{65535}, std::uint32_t{4000000000U}, std::numeric_limits<std::uint64_t>::max(), 1.5F,
      static_cast<float>(nan), 2.5, -1e300, nan, true, std::string("x")};
  // The configuration is shared by whatever evaluates, so it is saved here and put back after the
  // loops. Each round changes a copy of it, and CheckedCasts is the one setting that differs.
  const auto saved = evaluation::CurrentEvaluationConfiguration();
  for (bool checked : {true, false}) {
    auto configuration = saved;
    configuration.CheckedCasts = checked;
    evaluation::SetEvaluationConfiguration(configuration);
    for (const char* name : {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "float32",
                             "float64", "bool"}) {
      const TypeDescriptor* target = registry->BuiltInDataType(name);
      ASSERT_NE(target, nullptr) << name;
      for (const std::any& value : values) {
        // The source type tells text from everything else: 1.5F and true come with int64 too, so
        // the shortcut has to go by the value the any really holds. The evaluation it is measured
        // against is given no source type at all.
        const TypeDescriptor* source = registry->BuiltInDataType(value.type() == typeid(std::string) ? "string" : "int64");
        const std::string what = ast::ValueString(value) + " to " + name + (checked ? " checked" : "");
        auto evaluated = evaluation::PerformConversionOperation(ast::ConversionOperator::Cast, value, target);
        // A fold is expected where the evaluation has no error, a value, and a known type equal to
        // the target. If one of these is missing, the shortcut must answer with a null type, which
        // the ASSERT below checks in both directions.
        const bool folds = !evaluated.Err && evaluated.Value.has_value() && evaluated.Type != nullptr &&
                           !evaluated.Type->IsUnknown() && evaluated.Type->Equal(target);
        foldedCast folded = foldedCastOfValue(value, source, target);
        ASSERT_EQ(folded.Type != nullptr, folds) << what;
        if (!folds) continue;
        EXPECT_EQ(folded.Type, evaluated.Type) << what;
        // The held C++ type is compared apart from the text, because an int32 5 and an int64 5 can
        // print alike. Comparing the values as text on the next line lets NaN match NaN, which ==
        // on doubles would refuse.
        EXPECT_EQ(folded.Value.type(), evaluated.Value.type()) << what;
        EXPECT_EQ(ast::ValueString(folded.Value), ast::ValueString(evaluated.Value)) << what;
      }
    }
  }
  evaluation::SetEvaluationConfiguration(saved);
}

TEST(TreePasses, UnderATypeMemoAnOperationsTypeFollowsEveryChangeBelowIt) {
  // The walk types operations under a memo: what it remembers must give way to a literal retyped
  // in place and to an operand replaced, as a type computed afresh would.
  Analyzed analyzed(Program("n := 1 + 2"));
  auto* assignment = static_cast<ast::AssignmentStatement*>(analyzed.Statements().front());
  auto* sum = static_cast<ast::ArithmeticOperation*>(assignment->Expression());
  const auto* registry = analyzed.unit.Root()->TypeRegistry();
  // The memo works from its construction to the end of the test. The type is asked twice at first
  // so that a remembered answer exists before the operand changes; the later calls would then show
  // it if it were stale.
  ast::TypeMemo memo;
  EXPECT_EQ(sum->DataType()->String(), "int32");
  EXPECT_EQ(sum->DataType()->String(), "int32");
  // Retypes the left literal without replacing the node, so the sum goes from int32 to int64. The
  // next step goes back to int32 through SetValue, the other setter, and the last one swaps the
  // right operand for 0.5, which makes the sum a float64.
  static_cast<ast::LiteralUse*>(sum->Left())->SetPredefinedValue(std::int64_t{1}, registry->BuiltInDataType("int64"));
  EXPECT_EQ(sum->DataType()->String(), "int64");
  static_cast<ast::LiteralUse*>(sum->Left())->SetValue(std::int32_t{1}, registry->BuiltInDataType("int32"));
  EXPECT_EQ(sum->DataType()->String(), "int32");
  auto* half = ast::newPredefinedLiteralUse(*analyzed.unit.arena, 0.5, registry->BuiltInDataType("float64"), 0);
  ASSERT_EQ(sum->ReplaceChild(sum->Right(), half), nullptr);
  EXPECT_EQ(sum->DataType()->String(), "float64");
}

TEST(TreePasses, ATreeChangedAfterTheWalkIsFoldedWhole) {
  // The walk marks `i := j` as holding nothing to fold; an operation put there afterwards is
  // folded all the same.
  Analyzed analyzed(Program("i := j"));
  analyzed.Lower();
  analyzed.Coerce();
  auto* assignment = static_cast<ast::AssignmentStatement*>(analyzed.Statements().front());
  ast::NodeArena& arena = *analyzed.unit.arena;
  // Both literals take the type of j, which is int32, so the sum fits i without a cast. The type
  // is read before ReplaceChild takes j out of the assignment.
  auto* two = ast::newPredefinedLiteralUse(arena, std::int32_t{2}, assignment->Expression()->DataType(), 0);
  auto* three = ast::newPredefinedLiteralUse(arena, std::int32_t{3}, assignment->Expression()->DataType(), 0);
  auto* sum = ast::newArithmeticOperation(arena, ast::ArithmeticOperator::Addition, two, three, 0);
  ASSERT_EQ(assignment->ReplaceChild(assignment->Expression(), sum), nullptr);
  // The whole result is compared: 2 + 3 is one arithmetic fold, and each counter left out of the
  // initializer must be zero.
  EXPECT_EQ(analyzed.Fold(), (ConstantFoldingResult{.ArithmeticOperationsFolded = 1}));
  EXPECT_EQ(FirstStatement(analyzed), "(assignment i 5:int32)");
}

TEST(ConstantFolding, FoldsInnerOperationsFirstAndCountsEveryFold) {
  struct Case {
    const char* statement;
    const char* after;
    ConstantFoldingResult counts;
  };
  // The counts follow the operations from the inside out: (2 + 3) * (4 - 1) folds to 5, to 3 and
  // then to 15, three folds. For -(7 xor 2), 111 xor 010 is 101, or 5, and the minus makes it -5,
  // one fold of each kind. Counters not named are zero, so a fold of another kind fails the case.
  const Case cases[] = {
      {"i := (2 + 3) * (4 - 1)", "(assignment i 15:int32)", {.ArithmeticOperationsFolded = 3}},
      {"k := not (1 < 2)", "(assignment k false:bool)", {.ComparisonOperationsFolded = 1, .UnaryLogicalOperationsFolded = 1}},
      {"i := -(7 xor 2)", "(assignment i -5:int32)", {.UnaryArithmeticOperationsFolded = 1, .LogicalOperationsFolded = 1}},
      {"n := 7", "(assignment n 7:int64)", {.ConversionOperationsFolded = 1}},
      // Literals and constants stay as they are; an operation over a variable stays.
      {"i := limit", "(assignment i limit)", {}},
      {"i := i + 1", "(assignment i (addition i 1:int32))", {}},
      {"k := 2 in [1..3, 7]", "(assignment k true:bool)", {.SetMembershipComparisonsFolded = 1}},
      {"k := 8 in [1..3, 7]", "(assignment k false:bool)", {.SetMembershipComparisonsFolded = 1}},
      // Set operations and set comparisons other than membership never fold.
      {"s := s + t", "(assignment s (or s t))", {}},
      // A selection of a typed array constant has no compile-time step: it stays, silently.
      {"i := table[2] + 1", "(assignment i (addition table[2:int32] 1:int32))", {}},
  };
  for (const auto& c : cases) {
    Analyzed analyzed(Program(c.statement, "type A3 = array[1..3] of int32;\nconst limit = 10;\n      table : A3 = (1, 2, 3);\n"));
    analyzed.Lower();
    // Coercion has to run before folding for the counts to hold: the one conversion counted for `n
    // := 7` is the cast to int64 that coercion puts around the int32 literal.
    analyzed.Coerce();
    ConstantFoldingResult counts = analyzed.Fold();
    EXPECT_EQ(FirstStatement(analyzed), c.after) << c.statement;
    EXPECT_EQ(counts, c.counts) << c.statement;
    EXPECT_THAT(analyzed.unit.Codes(), IsEmpty()) << c.statement;
  }
}

TEST(ConstantFolding, ABitsetConstructorBecomesABitsetLiteralAndAMembershipInItStays) {
  Analyzed analyzed(Program("k := 1 in [1, 2]", "type B80 = bitset[80];\n"));
  auto* assignment = static_cast<ast::AssignmentStatement*>(analyzed.Statements().front());
  auto* membership = static_cast<ast::ComparisonOperation*>(assignment->Expression());
  auto* constructor = static_cast<ast::SetConstructorExpression*>(membership->Right());
  // The bitset context comes from the deep pass's set-constructor checks; it is given here.
  auto* b16 = static_cast<ast::DataTypeDeclaration*>(analyzed.unit.Find("B16"));
  // This type is what turns the list into a bitset. Without it, `1 in [1, 2]` is an ordinary
  // constant membership of the kind the test above folds to true; with it, the constructor alone
  // is folded and the comparison stays.
  constructor->SetResolvedDataType(b16->DataTypeDefinition());
  ConstantFoldingResult counts = analyzed.Fold();
  EXPECT_EQ(counts, (ConstantFoldingResult{.BitsetConstructorsFolded = 1}));
  // Read again from the comparison, since folding has put a new node on its right and
  // `constructor` still points to the old one. The kind is checked before the value is used.
  auto* literal = static_cast<ast::LiteralUse*>(membership->Right());
  ASSERT_EQ(literal->Kind(), ast::NodeKind::LiteralUse);
  const auto* bits = std::any_cast<ostel::typesystem::BitsetValue>(&literal->Value());
  ASSERT_NE(bits, nullptr);
  // Positions 1 and 2 set the bits worth 2 and 4, so the single word is 6.
  EXPECT_EQ(bits->Words, std::vector<std::uint64_t>{6});
  EXPECT_EQ(bits->Width, 16);
  EXPECT_EQ(literal->DataType(), b16->DataTypeDefinition());

  // Two words: bit 70 lands in bit 6 of the second; positions beyond the width are not set.
  Analyzed wide(Program("b := b", "type B80 = bitset[80];\n"));
  ast::NodeArena& arena = *wide.unit.arena;
  auto literalOf = [&](const char* text) {
    return ast::newLiteralUse(arena, text, ast::LiteralHint::NoHint, ast::LiteralSign::NoSign, 0);
  };
  auto* two = ast::newSetConstructorExpression(
      arena, {ast::newSetValueElement(arena, literalOf("0"), 0), ast::newSetValueElement(arena, literalOf("70"), 0),
              ast::newSetValueElement(arena, literalOf("90"), 0), ast::newSetRangeElement(arena, literalOf("78"), literalOf("85"), 0, 0)},
      0);
  auto* b80 = static_cast<ast::DataTypeDeclaration*>(wide.unit.Find("B80"));
  two->SetResolvedDataType(b80->DataTypeDefinition());
  auto* target = static_cast<ast::AssignmentStatement*>(wide.Statements().front());
  // `b := b` serves as a host that gives the built constructor a parent. Coercion is not run here,
  // so the 80-bit literal is not measured against the 16-bit target.
  ASSERT_EQ(target->ReplaceChild(target->Expression(), two), nullptr);
  wide.Fold();
  auto* folded = static_cast<ast::LiteralUse*>(target->Expression());
  ASSERT_EQ(folded->Kind(), ast::NodeKind::LiteralUse);
  const auto* words = std::any_cast<ostel::typesystem::BitsetValue>(&folded->Value());
  ASSERT_NE(words, nullptr);
  // Position 0 gives the 1 in the first word, and 70 is 64 + 6, bit 6 of the second. Of the range
  // 78..85 just 78 and 79 lie below the width of 80; they are bits 14 and 15, hence 0x3 << 14. The
  // rest of the range and position 90 are dropped.
  EXPECT_EQ(words->Words, (std::vector<std::uint64_t>{1, (std::uint64_t{1} << 6) | (std::uint64_t{0x3} << 14)}));
  EXPECT_EQ(words->Width, 80);
}

// Arithmetic the deep pass would refuse first is folded straight after parsing here: literal types
// need no analysis.
struct Parsed {
  explicit Parsed(const std::string& source) : unit(Parse(source)) {
    EXPECT_THAT(unit.Codes(), IsEmpty()) << "the fixture does not parse";
    // No analysis runs in this fixture, so it hands the analyzer's failures to the handler itself.
    // The overflow test reads the message of 5080 and not just its code.
    unit.Handler()->ReplaceComponent(ostel::errors::Component::Analyzer, Failures());
  }
  ConstantFoldingResult Fold() {
    for (auto pass : {0, 1}) {
      if (pass == 0) typeCoercion(unit.Root(), unit.Handler(), unit.arena.get()).Accept();
    }
    // Folding comes after coercion so that the casts of literals are there to be folded. Lowering
    // is not part of this helper; a test that wants it runs it first.
    constantFolding folding(unit.Root(), unit.Handler(), unit.arena.get());
    folding.Accept();
    return folding.result;
  }
  std::string First() const { return Show(unit.Root()->Statement()->Children().front()); }
  Unit unit;
};

TEST(ConstantFolding, CheckedOverflowIsReportedAndWrappingFolds) {
  const auto saved = evaluation::CurrentEvaluationConfiguration();
  const std::string source = "program p; var n : int64; begin n := 9223372036854775807 + 1 end.";
  for (bool checked : {true, false}) {
    auto configuration = saved;
    configuration.CheckedArithmetic = checked;
    evaluation::SetEvaluationConfiguration(configuration);
    // The configuration must be set before this point, as the evaluation runs inside Fold.
    // Coercion casts the 1 to int64 first, and that inner cast folds in both rounds.
    Parsed parsed(source);
    ConstantFoldingResult counts = parsed.Fold();
    if (checked) {
      // The failed addition stays in the tree while its operand is already the folded 1:int64: a
      // failure stops the fold of that operation and leaves the folds below it in place.
      EXPECT_EQ(parsed.First(), "(assignment n (addition 9223372036854775807:int64 1:int64))");
      ASSERT_THAT(parsed.unit.Codes(), ElementsAre(5080));
      const auto entries = parsed.unit.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
      EXPECT_THAT(entries.front()->Message(), ::testing::HasSubstr("constant expression evaluation failed for addition"));
    } else {
      // Unchecked, 2^63 - 1 plus 1 wraps round to -2^63, and the fold counts like any other, with
      // no code reported.
      EXPECT_EQ(parsed.First(), "(assignment n -9223372036854775808:int64)");
      EXPECT_THAT(parsed.unit.Codes(), IsEmpty());
      EXPECT_EQ(counts.ArithmeticOperationsFolded, 1);
    }
  }
  evaluation::SetEvaluationConfiguration(saved);
}

TEST(TreePasses, TheTraversalListsTheChildListsOfStatementsAndOperationsItSpellsOut) {
  // Those kinds are listed without asking for a fresh child list; the two must agree.
  Analyzed analyzed(Program("begin i := (i + j) * -j; k := not k and (i < j); n := n + m; pi := address i end"));
  // A stack of its own replaces recursion. It goes down through Children(), the list the traversal
  // table is compared with, so a node the table forgot is still reached.
  std::vector<ast::Node*> pending{analyzed.unit.Root()->Statement()};
  int checked = 0;
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    const auto children = node->Children();
    if (node->Family() == ast::NodeCategory::Expression || node->Kind() == ast::NodeKind::AssignmentStatement ||
        node->Kind() == ast::NodeKind::CompoundStatement) {
      std::vector<ast::Node*> listed;
      appendTraversalChildren(node, treePass::TypeCoercion, listed);
      if (node->Kind() != ast::NodeKind::AllocationExpression) {
        // Comparing the vectors checks the order and the absent entries as well as the nodes.
        // Order matters, because it decides which child the passes visit first.
        EXPECT_EQ(listed, children) << Show(node);
        ++checked;
      }
    }
    pending.insert(pending.end(), children.begin(), children.end());
  }
  // Guards against an empty success: if the fixture yielded few nodes, the comparisons above would
  // pass without having shown much.
  EXPECT_GT(checked, 20);
}

TEST(TreePasses, ADeclarationMemoAnswersEachUseOnceWhileItLives) {
  Analyzed analyzed(Program("i := j"));
  auto* assignment = static_cast<ast::AssignmentStatement*>(analyzed.Statements().front());
  auto* use = static_cast<ast::IdentifierUse*>(assignment->Expression());
  ast::Declaration* j = analyzed.unit.Find("j");
  ast::Declaration* i = analyzed.unit.Find("i");
  // A symbol of the same name in the statement's own scope, without a declaration, hides j.
  ast::ScopeOwner* owner = ast::searchScopeOwner(use);
  ASSERT_NE(owner, nullptr);
  // The statement's scope has to be nearer to the use than the one that declares j, or the added
  // symbol would not hide it. The symbol has no declaration, so a new search finds it first and
  // answers null; the two possible answers can be told apart.
  ASSERT_EQ(owner->OwnerNode()->Kind(), ast::NodeKind::CompoundStatement);
  {
    // The memo lives as long as the braces. The first question fills it with j, and the second
    // must give j again although a new search would now answer null.
    ast::DeclarationMemo memo;
    EXPECT_EQ(use->Declaration(), j);
    // A new symbol is no change the memo's users make; it shows that the first answer is kept.
    owner->AddSymbol("j", ast::NewSymbol("j", ast::EntryKind::Variable, ostel::typesystem::UnknownType(),
                                         ostel::errors::Component::Ast));
    EXPECT_EQ(use->Declaration(), j);
    {
      ast::DeclarationMemo inner;
      EXPECT_EQ(use->Declaration(), nullptr) << "the innermost memo serves, and it starts empty";
    }
  }
  {
    ast::DeclarationMemo later;
    EXPECT_EQ(use->Declaration(), nullptr) << "a later memo takes no answer of an earlier one";
  }
  // No memo is alive here, but the use has remembered an answer of its own. The rename must drop
  // it, or the use named i would still give the answer found for j.
  use->SetIdentifierName("i");
  EXPECT_EQ(use->Declaration(), i) << "a rename forgets the remembered answer";
}

TEST(TreePasses, WithoutAMemoAUseSearchesAgainOnceAScopeOrAParentChanges) {
  Analyzed analyzed(Program("i := j"));
  auto* assignment = static_cast<ast::AssignmentStatement*>(analyzed.Statements().front());
  auto* use = static_cast<ast::IdentifierUse*>(assignment->Expression());
  ast::Declaration* j = analyzed.unit.Find("j");
  EXPECT_EQ(use->Declaration(), j);
  EXPECT_EQ(use->Declaration(), j) << "asked again with nothing changed";
  ast::ScopeOwner* owner = ast::searchScopeOwner(use);
  ASSERT_NE(owner, nullptr);
  owner->AddSymbol("j", ast::NewSymbol("j", ast::EntryKind::Variable, ostel::typesystem::UnknownType(),
                                       ostel::errors::Component::Ast));
  // Here the same insertion does change the answer, unlike under a memo: adding a symbol makes
  // remembered answers outdated, and the new search stops at the nearer symbol, which has no
  // declaration.
  EXPECT_EQ(use->Declaration(), nullptr) << "a symbol inserted nearer the use is found";
  use->SetIdentifierName("i");
  EXPECT_EQ(use->Declaration(), analyzed.unit.Find("i"));
  // Out of the tree the use is under no scope owner at all.
  ASSERT_EQ(assignment->ReplaceChild(use, ast::newLiteralUse(*analyzed.unit.arena, "1", ast::LiteralHint::Integer,
                                                             ast::LiteralSign::NoSign, 0)),
            nullptr);
  // ReplaceChild clears the parent of the node it takes out. The search goes up through the
  // parents, so the use finds no scope and answers null, although i is still declared and was
  // found a moment before.
  EXPECT_EQ(use->Parent(), nullptr);
  EXPECT_EQ(use->Declaration(), nullptr) << "a use moved out of the tree searches again";
}

TEST(ConstantFolding, AReversedRangeLeavesAMembershipUnfolded) {
  // The deep pass refuses a reversed range of a set constructor; the fold must not rely on it.
  Parsed parsed("program p; var k : bool; begin k := 2 in [3..1, 2] end.");
  // The value 2 is listed right after the reversed range 3..1, so folding could be tempted to
  // answer true. It declines the whole membership instead: no counter moves, no 5080 is reported
  // and the expression stays as written.
  EXPECT_EQ(parsed.Fold(), ConstantFoldingResult{});
  EXPECT_EQ(parsed.First(), "(assignment k (in 2:int32 [3:int32..1:int32 2:int32]))");
  EXPECT_THAT(parsed.unit.Codes(), IsEmpty());
}

TEST(TreePasses, TheLongestChainTheParserAcceptsFoldsToOneLiteral) {
  // The parser bounds the depth of a chain; find the longest it accepts.
  for (int terms = 10001; terms > 9000; --terms) {
    std::string chain = "1";
    for (int t = 1; t < terms; ++t) chain += " + 1";
    // Tried in a plain Unit first, because Parsed would record a test failure for a chain that is
    // too deep instead of letting the loop go on to a shorter one.
    Unit probe = Parse("program p; var i : int32; begin i := " + chain + " end.");
    if (!probe.Codes().empty()) continue;
    Parsed parsed("program p; var i : int32; begin i := " + chain + " end.");
    lowering(parsed.unit.Root(), parsed.unit.Handler(), parsed.unit.arena.get()).Accept();
    ConstantFoldingResult counts = parsed.Fold();
    EXPECT_EQ(parsed.First(), "(assignment i " + std::to_string(terms) + ":int32)");
    // A chain of N ones has N - 1 additions. They fold from the innermost outwards to 2, 3 and so
    // on up to N, which stays well within int32, so the assignment to i needs no cast.
    EXPECT_EQ(counts.ArithmeticOperationsFolded, terms - 1);
    return;
  }
  FAIL() << "no chain parsed";
}

}  // namespace
}  // namespace vorn::analyzer
