#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
// The fixtures store through a pointer they never assign (5167).
struct Analyzed : testing::AnalyzedProgram {
  explicit Analyzed(std::string_view text) : AnalyzedProgram(text, {5167}) {}
};
using testing::IntegerOf;
using testing::NodesOf;

// The runtime calls of the stream with, for each, the literal operands of its arguments (-1 for
// an operand that is no literal copy).
struct Call {
  std::int64_t id;
  std::vector<std::int64_t> literals;
};

std::vector<Call> calls(Analyzed& a) {
  std::vector<Call> found;
  std::map<const qi::Address*, std::int64_t> literal;
  std::vector<std::int64_t> pending;
  for (const qi::Instruction* i : a.Stream()) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::CopyLiteral && q.Arg1->DataType != nullptr &&
        std::holds_alternative<std::int64_t>(q.Arg1->Value.data())) {
      literal[q.Result] = IntegerOf(q.Arg1);
    }
    if (q.Operation == qi::Operation::Argument) {
      auto it = literal.find(q.Arg1);
      pending.push_back(it != literal.end() ? it->second : -1);
    }
    if (q.Operation == qi::Operation::CallRuntime) {
      found.push_back({IntegerOf(q.Arg1), pending});
      pending.clear();
    }
  }
  return found;
}

std::vector<std::int64_t> ids(const std::vector<Call>& found) {
  std::vector<std::int64_t> result;
  for (const Call& c : found) result.push_back(c.id);
  return result;
}

constexpr const char* kTypes =
    "program p;\n"
    "type Ints = array of int64; Names = array of string; Nested = array of Ints;\n"
    "var g : string; gi : Ints;\n";

// Lowers the n-th statement of the body of f.
Analyzed& lower(Analyzed& a, const char* function, std::size_t n) {
  ast::Block* body = a.Body(function);
  auto* statements = dynamic_cast<ast::CompoundStatement*>(body->Statement());
  statements->Statements()[n]->Accept(a.G());
  a.ExpectContract();
  return a;
}

TEST(ValueCopies, StringsGoToTheRegionOfTheirDestination) {
  struct Case {
    const char* source;
    const char* function;
    std::int64_t head;  // the literal head, or -1 for a loaded or runtime head
    std::int64_t reuse;
    bool resultHead;
  };
  const Case cases[] = {
      // A local without views: its declaring scope's head (here none: the activation's, 0), reused.
      {"procedure f(); var s, t : string; begin s := t end;", "f", 0, 1, false},
      // The result goes to the caller's result region, never reused.
      {"function f(): string; var t : string; begin f := t end;", "f", -1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Analyzed a(std::string(kTypes) + c.source + "\nbegin end.");
    lower(a, c.function, 0);
    auto found = calls(a);
    ASSERT_FALSE(found.empty());
    const Call& copy = found.back();
    EXPECT_EQ(copy.id, 179);
    ASSERT_EQ(copy.literals.size(), 6u);
    EXPECT_EQ(copy.literals[3], 4);  // UTF-32 code units
    EXPECT_EQ(copy.literals[4], c.head);
    EXPECT_EQ(copy.literals[5], c.reuse);
    EXPECT_EQ(found.front().id == 91, c.resultHead);
  }
}

TEST(ValueCopies, AViewedStringIsNotReusedAndAStringLiteralIsStoredPlainly) {
  Analyzed a(std::string(kTypes) + "procedure f(); var s, t : string; begin s := t; s := \"xy\" end;\nbegin end.");
  a.Find("s", a.Body("f"))->MarkStringViewed();
  lower(a, "f", 0);
  EXPECT_EQ(calls(a).back().literals[5], 0);
  const std::size_t before = a.Stream().size();
  lower(a, "f", 1);
  std::vector<std::string> operations = a.Operations();
  operations.erase(operations.begin(), operations.begin() + static_cast<std::ptrdiff_t>(before));
  ASSERT_GE(operations.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(operations.begin(), operations.begin() + 2),
              ElementsAre("copyLiteral", "storeVariable"));
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "callRuntime"), 0);
}

TEST(ValueCopies, AStringThroughADereferencedPointerGetsHeadZeroAndNoReuse) {
  Analyzed a(std::string(kTypes) + "procedure f(); var p : pointer string; var t : string; begin value p := t end;\nbegin end.");
  lower(a, "f", 0);
  auto found = calls(a);
  ASSERT_FALSE(found.empty());
  const Call& copy = found.back();
  EXPECT_EQ(copy.id, 179);
  EXPECT_EQ(copy.literals[4], 0);
  EXPECT_EQ(copy.literals[5], 0);
}

TEST(ValueCopies, DynamicArrayRoads) {
  struct Case {
    const char* source;
    std::vector<std::int64_t> calls;
  };
  const Case cases[] = {
      // An allocation supersedes the old array and is stored without copies.
      {"procedure f(); var a : Ints; begin a := new Ints reserve 2 end;", {186}},
      // A plain array of integers: one copy, no element loop. The sources are parameters, which
      // never hand their storage over.
      {"procedure f(b : Ints); var a : Ints; begin a := b end;", {23}},
      // Strings inside: the copy, then one string copy per element.
      {"procedure f(b : Names); var a : Names; begin a := b end;", {23, 179}},
      // Arrays inside: fitted for overwrite, then element copies into the destination's own head.
      {"procedure f(b : Nested); var a : Nested; begin a := b end;", {142, 23}},
      // From a call: transferred out of the result region, inside the statement's result window.
      {"function h(): Ints; begin end; procedure f(); var a : Ints; begin a := h() end;", {92, 91, 187, 93}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Analyzed a(std::string(kTypes) + c.source + "\nbegin end.");
    lower(a, "f", 0);
    EXPECT_EQ(ids(calls(a)), c.calls);
  }
}

TEST(ValueCopies, ASourceMarkedForTransferIsTransferredWithHeadZero) {
  Analyzed a(std::string(kTypes) + "procedure f(); var a, b : Ints; begin a := b end;\nbegin end.");
  auto* assignment =
      dynamic_cast<ast::AssignmentStatement*>(dynamic_cast<ast::CompoundStatement*>(a.Body("f")->Statement())->Statements()[0]);
  dynamic_cast<ast::IdentifierUse*>(assignment->Expression())->MarkTransferDemanded();
  lower(a, "f", 0);
  auto found = calls(a);
  ASSERT_EQ(ids(found), std::vector<std::int64_t>{187});
  EXPECT_EQ(found[0].literals[4], 0);  // the source head
}

TEST(ValueCopies, AnUpLevelDynamicArrayDestinationGetsHeadZero) {
  Analyzed a(std::string(kTypes) +
             "procedure f(); var a : Ints; procedure inner(b : Ints); begin a := b end; begin end;\nbegin end.");
  auto* inner = dynamic_cast<ast::FunctionDeclaration*>(a.Find("inner", a.Body("f")))->Block();
  dynamic_cast<ast::CompoundStatement*>(inner->Statement())->Statements()[0]->Accept(a.G());
  a.ExpectContract();
  auto found = calls(a);
  ASSERT_EQ(ids(found), std::vector<std::int64_t>{23});
  EXPECT_EQ(found[0].literals[3], 0);
}

TEST(ValueCopies, ByValueDynamicArrayParametersAreCopiedInPlaceAtEntry) {
  // The body changes a and b: parameters it never changes are passed read-only and need no copy.
  Analyzed a(std::string(kTypes) +
             "procedure f(a : Ints, b : Names, const c : Ints); begin a[0] := 1; b[0] := \"x\" end;\nbegin end.");
  a.G().emitByValueDynamicArrayParameterCopies(a.Body("f"));
  a.ExpectContract();
  auto found = calls(a);
  EXPECT_EQ(ids(found), (std::vector<std::int64_t>{23, 23, 179}));
  // In place: the parameter's address is both destination and source.
  const auto stream = a.Stream();
  std::vector<const qi::Address*> arguments;
  for (const qi::Instruction* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i->Quadruple.Arg1);
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) break;
  }
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], arguments[1]);
}

// Stores into fields and elements.
constexpr const char* kSelections =
    "program p;\n"
    "type Ints = array of int64; Bag = record n : int64; items : Ints; label : string; end;\n"
    "     Bags = array of Bag; Labels = array[1..3] of string;\n";

// The position of the first instruction of the operation at or after the position, or the size.
std::size_t indexOf(const std::vector<qi::Instruction*>& stream, qi::Operation operation, std::size_t from = 0) {
  for (std::size_t k = from; k < stream.size(); ++k) {
    if (stream[k]->Quadruple.Operation == operation) return k;
  }
  return stream.size();
}

TEST(SelectionStores, AStringIntoAFieldIsCopiedIntoTheFieldItselfInTheDestinationsRegion) {
  Analyzed a(std::string(kSelections) +
             "procedure f(); var b : Bag; t : string; begin b.label := t; b.label := \"xy\" end;\nbegin end.");
  lower(a, "f", 0);
  auto found = calls(a);
  ASSERT_EQ(ids(found), std::vector<std::int64_t>{179});
  EXPECT_EQ(found[0].literals[5], 1);
  auto stream = a.Stream();
  const std::size_t copy = indexOf(stream, qi::Operation::CallRuntime);
  ASSERT_LT(copy, stream.size());
  // The copy goes into the field, whose present storage it may reuse: the copy is the store.
  EXPECT_EQ(indexOf(stream, qi::Operation::StoreStructureField), stream.size());
  std::vector<const qi::Address*> arguments;
  for (std::size_t k = 0; k < copy; ++k) {
    if (stream[k]->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(stream[k]->Quadruple.Arg1);
  }
  ASSERT_EQ(arguments.size(), 6u);
  const std::size_t field = indexOf(stream, qi::Operation::LoadStructureField);
  ASSERT_LT(field, copy);
  EXPECT_EQ(stream[field]->Quadruple.Arg1->Modifier, qi::MemoryModifier::Address);
  EXPECT_EQ(arguments[0]->Name, stream[field]->Quadruple.Result->Name);
  // A string literal goes in without a copy.
  const std::size_t before = stream.size();
  lower(a, "f", 1);
  stream = a.Stream();
  EXPECT_EQ(indexOf(stream, qi::Operation::CallRuntime, before), stream.size());
  EXPECT_LT(indexOf(stream, qi::Operation::StoreStructureField, before), stream.size());
}

TEST(SelectionStores, ADynamicArrayIntoAFieldIsCopiedInPlaceAtTheFieldWithoutAStore) {
  Analyzed a(std::string(kSelections) + "procedure f(x : Ints); var b : Bag; begin b.items := x end;\nbegin end.");
  lower(a, "f", 0);
  auto found = calls(a);
  ASSERT_EQ(ids(found), std::vector<std::int64_t>{23});
  EXPECT_EQ(found[0].literals[3], 0);  // no region head: the field's own
  auto stream = a.Stream();
  // After the value: the field's address, the copy's destination.
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream[1]->Quadruple.Operation, qi::Operation::LoadStructureField);
  EXPECT_EQ(stream[1]->Quadruple.Arg1->Modifier, qi::MemoryModifier::Address);
  EXPECT_EQ(indexOf(stream, qi::Operation::StoreStructureField), stream.size());
}

TEST(SelectionStores, ARecordWithHeapPartsIntoADynamicArrayElementIsCopiedIntoTheArraysRegion) {
  Analyzed a(std::string(kSelections) + "procedure f(); var v : Bags; b : Bag; begin v[0] := b end;\nbegin end.");
  lower(a, "f", 0);
  const auto stream = a.Stream();
  // After the bounds check's length word, the array's own head word, which the copies of the
  // items and the label go to.
  const std::size_t head =
      indexOf(stream, qi::Operation::LoadDynamicArrayField, indexOf(stream, qi::Operation::BoundsCheck));
  ASSERT_LT(head, stream.size());
  EXPECT_EQ(IntegerOf(stream[head]->Quadruple.Arg2), 24);
  EXPECT_EQ(ids(calls(a)), (std::vector<std::int64_t>{23, 179}));
  std::vector<const qi::Address*> heads;
  std::vector<const qi::Address*> arguments;
  for (const qi::Instruction* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i->Quadruple.Arg1);
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) {
      heads.push_back(arguments.size() == 4 ? arguments[3] : arguments[4]);
      arguments.clear();
    }
  }
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0]->Name, stream[head]->Quadruple.Result->Name);
  EXPECT_EQ(heads[1]->Name, stream[head]->Quadruple.Result->Name);
  // The element's old descriptors are loaded before the store and copied into after it, so the
  // copies may reuse their storage.
  const std::size_t store = indexOf(stream, qi::Operation::StoreArrayElement);
  const std::size_t old = indexOf(stream, qi::Operation::LoadStructureField, head);
  EXPECT_LT(old, store);
  EXPECT_EQ(stream[old]->Quadruple.Arg1->Modifier, qi::MemoryModifier::Indirect);
  EXPECT_LT(store, indexOf(stream, qi::Operation::CallRuntime));
}

TEST(SelectionStores, AStringIntoAFixedArrayElementIsCopiedOutsideAnyRegion) {
  Analyzed a(std::string(kSelections) +
             "procedure f(); var l : Labels; t : string; begin l[2] := t; l[3] := \"z\" end;\nbegin end.");
  lower(a, "f", 0);
  lower(a, "f", 1);
  auto found = calls(a);
  ASSERT_EQ(ids(found), std::vector<std::int64_t>{179});
  EXPECT_EQ(found[0].literals[4], 0);
  EXPECT_EQ(found[0].literals[5], 1);
}

}  // namespace
}  // namespace vorn::generator
