// The format-string validation over write and read mode and both string encodings, and the
// start-up check of the intrinsic rule table.
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/format_strings.h"
#include "vorn/analyzer/intrinsics.h"
#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

namespace ts = ostel::typesystem;
using ostel::platform::StringEncoding;
using ::testing::ElementsAreArray;

// Turns the type names in the test tables into descriptors. Pointer types are built in the
// registry's arena, so this object must outlive the descriptors it hands out.
struct Types {
  std::unique_ptr<ts::TypeRegistry> registry =
      ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, StringEncoding::Utf8);
  const ts::TypeDescriptor* Named(const std::string& name) {
    // Peels off one prefix per call: "ptr.int32" first resolves "int32" and then wraps it in a
    // pointer. Repeated prefixes nest in the same way.
    if (name.rfind("ptr.", 0) == 0) {
      return ts::NewPointerTypeDescriptor(registry->Arena(), Named(name.substr(4)), ts::DataTypeOrigin::Vorn,
                                          registry->Abi());
    }
    return registry->BuiltInDataType(name);
  }
};

// One format with the names of its argument types and the outcome expected. There is no field for
// validity, since the test derives it from whether details are listed.
struct formatCase {
  std::string_view format;
  std::vector<const char*> types;
  formatStringMode mode;
  StringEncoding encoding;
  // The details in order; none for a valid format.
  std::vector<std::string> details;
  // Stays empty unless the validation is expected to rewrite the format, which in this table
  // happens for plain stringpart verbs.
  const char* rewritten = "";
};

constexpr auto W = formatStringMode::Write;
constexpr auto R = formatStringMode::Read;
constexpr auto U8 = StringEncoding::Utf8;
constexpr auto U32 = StringEncoding::Utf32;

// Runs the validation by itself, without parsing a program. The rows compare complete messages, so
// a change of wording must be made here as well.
TEST(FormatStrings, SpecifiersAgainstTheirArgumentsInEachModeAndEncoding) {
  const formatCase cases[] = {
      // Integers by width and modifier; 'l' never fits a 32-bit integer, long being 64 bits.
      {"%lld %d %hd %hhd", {"int64", "int32", "int16", "int8"}, W, U8, {}},
      {"%d %d", {"int16", "uint8"}, W, U8, {}},
      {"%ld", {"int32"}, W, U8, {"format specifier '%ld' at position 1 incompatible with type: int32"}},
      {"%lu", {"uint32"}, W, U8, {"format specifier '%lu' at position 1 incompatible with type: uint32"}},
      {"%ld", {"int64"}, W, U8, {"format specifier '%ld' at position 1 incompatible with type: int64"}},
      {"%d", {"uint32"}, W, U8, {"format specifier '%d' at position 1 incompatible with type: uint32"}},
      {"%hhu", {"bool"}, W, U8, {}},
      {"%lf %f", {"float64", "float32"}, W, U8, {}},
      {"%f", {"float64"}, W, U8, {"format specifier '%f' at position 1 incompatible with type: float64"}},
      {"%jd", {"int64"}, W, U8, {"format specifier '%jd' at position 1 incompatible with type: int64"}},
      // Characters and strings by encoding.
      {"%lc", {"unicode"}, W, U8, {}},
      {"%c", {"unicode"}, W, U32,
       {"character format specifier at position 1 must use '%lc' for Unicode code points (found '%c')"}},
      {"%s", {"string"}, W, U8, {}},
      {"%ls", {"string"}, W, U32, {}},
      {"%s", {"string"}, W, U32, {"string format specifier at position 1 must use '%ls' for UTF-32 encoding (found '%s')"}},
      {"%ls", {"string"}, W, U8, {"string format specifier at position 1 must use '%s' for UTF-8 encoding (found '%ls')"}},
      // Stringparts travel with a computed precision.
      {"a %s b %d", {"stringpart", "int32"}, W, U8, {}, "a %.*s b %d"},
      {"%ls", {"stringpart"}, W, U32, {}, "%.*ls"},
      {"%5s", {"stringpart"}, W, U8,
       {"a stringpart at position 1 travels only through the plain '%s' verb, whose precision bound the compiler "
        "computes — spell no flags, width, or precision, or materialize an owned string with ToString"}},
      // Star forms, malformed specifiers, argument indexes and stray percent signs.
      {"%*d", {"int32"}, W, U8,
       {"the star form '%*d' at position 1 takes its bound from an argument this call does not count, so the value "
        "slot would read past the arguments given — spell the width or precision as a literal, or print the whole "
        "value"}},
      {"%n", {"ptr.int32"}, W, U8, {"malformed format specifier at position 1: '%n'"}},
      {"%1$d", {"int32"}, W, U8, {"malformed format specifier at position 1: '%1$d'"}},
      {"%S", {"int32"}, W, U8, {"malformed format specifier at position 1: '%S'"}},
      {"100%", {"int32"}, W, U8, {"malformed format specifier at position 1: '%'"}},
      {"100%% %d", {"int32"}, W, U8, {}},
      // U+0000 is an ordinary character: the whole length is read.
      {std::string_view("%d\0%d", 5), {"int32", "int32"}, W, U8, {}},
      // Read mode: pointers to cells, no strings, one character per cell.
      {"%d %hhu %lf", {"ptr.int32", "ptr.uint8", "ptr.float64"}, R, U8, {}},
      {"%hd", {"ptr.int16"}, R, U8, {}},
      {"%d", {"ptr.int16"}, R, U8, {"format specifier '%d' at position 1 incompatible with type: int16"}},
      {"%d", {"int32"}, R, U8, {"format specifier '%d' at position 1 requires a pointer type, got: int32"}},
      {"%s", {"ptr.string"}, R, U8, {"format specifier '%s' at position 1 is not supported in read mode"}},
      {"%lc", {"ptr.unicode"}, R, U32, {}},
      {"%10lc", {"ptr.unicode"}, R, U32,
       {"format specifier '%10lc' at position 1 reads more than one character into one character cell: in read mode "
        "a character conversion takes no field width"}},
  };
  // Built once for all rows, and declared outside the loop so that the descriptors stay valid
  // throughout.
  Types types;
  for (const formatCase& c : cases) {
    std::vector<const ts::TypeDescriptor*> arguments;
    for (const char* name : c.types) arguments.push_back(types.Named(name));
    const formatStringValidation result = validateFormatString(c.format, arguments, c.mode, c.encoding);
    // The details must match in number and order, so an additional finding fails the row as much
    // as a missing one.
    EXPECT_THAT(result.errorDetails, ElementsAreArray(c.details)) << c.format;
    // This equation holds because the rows supply as many arguments as their formats have
    // specifiers. A wrong count is invalid without any detail, as the next test shows, and so does
    // not belong in this table.
    EXPECT_EQ(result.valid, c.details.empty()) << c.format;
    EXPECT_EQ(result.rewrittenFormat, c.rewritten) << c.format;
  }
}

// Covers the case the table above cannot express: a result that is invalid although its list of
// details is empty. Callers therefore have to look at the counts too.
TEST(FormatStrings, ACountMismatchHasNoDetailButAFirstPassDetailStandsBesideIt) {
  Types types;
  const auto int32 = types.Named("int32");
  formatStringValidation more = validateFormatString("%d", {int32, int32}, W, U8);
  EXPECT_FALSE(more.valid);
  // The expected count comes from the format, which has one specifier, and the actual count from
  // the two arguments.
  EXPECT_EQ(more.expectedCount, 1);
  EXPECT_EQ(more.actualCount, 2);
  EXPECT_TRUE(more.errorDetails.empty());
  // The malformed second specifier has no argument: the caller reports it at the format.
  formatStringValidation fewer = validateFormatString("%d %S", {int32}, W, U8);
  // Positions count specifiers from 1, so '%S' stands at 2 although just one argument was given.
  EXPECT_EQ(fewer.errorPositions, std::vector<std::int64_t>{2});
}

// The function is given the whole specifier, with percent sign, width and precision. "%5.2f" has
// both of the latter but no modifier, hence the empty result.
TEST(FormatStrings, LengthModifiersAreReadBeforeTheConversion) {
  const std::pair<const char*, const char*> cases[] = {{"%lld", "ll"}, {"%hhx", "hh"}, {"%ld", "l"},
                                                      {"%Lf", "L"},    {"%5.2f", ""},  {"%d", ""}};
  for (auto [raw, modifier] : cases) EXPECT_EQ(extractLengthModifier(raw), modifier) << raw;
}

TEST(IntrinsicRules, EveryKindHasARuleAndTheCheckNamesTheFirstMissingOne) {
  // Zero stands for a check that raised no internal error, so the table as built is complete.
  EXPECT_EQ(testing::InternalErrorOf([] { CheckIntrinsicRules(BuildIntrinsicRules()); }), 0);
  intrinsicRuleTable rules = BuildIntrinsicRules();
  // Two entries are spoiled in different ways: Hash loses its rule altogether, while Span keeps a
  // rule that has no check function.
  rules[static_cast<std::size_t>(ts::IntrinsicKind::Hash)].reset();
  rules[static_cast<std::size_t>(ts::IntrinsicKind::Span)]->check = nullptr;
  EXPECT_EQ(testing::InternalErrorOf([&] { CheckIntrinsicRules(rules); }), 5221);
  // InternalErrorOf yields only the number, so the check is run again to read the text. Should it
  // not throw, this block would pass silently, but the expectation above has already covered that.
  try {
    CheckIntrinsicRules(rules);
  } catch (const ostel::support::Panic& panic) {
    EXPECT_NE(panic.Diagnostic()->Text().find("'hash'"), std::string::npos) << panic.Diagnostic()->Text();
  }
}

}  // namespace
}  // namespace vorn::analyzer

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CodesOf;
using testing::Parse;
using testing::Unit;

// A program's remaining text and the codes it must report, in order. An empty list means that the
// program has to be accepted without any finding.
struct callCase {
  const char* source;
  std::vector<int> codes;
};

// The nodes of the kind below the root, in pre-order.
template <class N>
std::vector<N*> NodesOf(ast::Node* root, ast::NodeKind kind) {
  // The walk keeps its own stack instead of recursing. The root is examined as well, so it is
  // among the results if it has the requested kind.
  std::vector<N*> found;
  std::vector<ast::Node*> pending{root};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    // Children may be null where an optional part is absent, so they are dropped here rather than
    // at each push.
    if (node == nullptr) continue;
    if (node->Kind() == kind) found.push_back(static_cast<N*>(node));
    auto children = node->Children();
    // Pushed from last to first, so the first child is popped first and its whole subtree is
    // finished before its sibling. The tests depend on this when they compare results with the
    // source order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return found;
}

// Ends after a complete routine and before the program's body, so a row can add routines of its
// own before its `begin ... end.`. Every row shares these names, and a row's own routines must not
// reuse them.
constexpr const char* kCallPrelude =
    "program p; type PI = pointer int32; A = array[1..3] of int32; B = array[1..3] of int64; D = vector of int32;\n"
    "var n : int64; i : int32; s : string; sp : stringpart; q : PI; a : A; b : B; d : D;\n"
    "procedure w(p : PI); begin end;\n"
    "procedure c(const p : PI); begin end;\n"
    "procedure takes(x : stringpart); begin end;\n"
    "procedure taket(x : string); begin end;\n"
    "procedure view(const v : array[lo..hi : int64] of int32); begin end;\n"
    "procedure fill(v : pointer array[lo..hi : int64] of int32); begin end;\n"
    "function f(x : int64) : int64; begin f := x end;\n";

// Follows the branches of checkCallArgument by the codes they report, with one small program for
// each branch.
TEST(Calls, ArgumentsAgainstTheirParameters) {
  // In the first rows f takes one int64: `f(i)` promotes an int32, `f()` fails the count with
  // 5178, and `f(s)` fails the type with 5180. The stringpart pair shows the one-way rule: a
  // string goes to a stringpart parameter, but the reverse gives 5407.
  const callCase cases[] = {
      {"begin n := f(i) end.", {}},
      {"begin n := f() end.", {5178}},
      {"begin n := f(s) end.", {5180}},
      {"begin w(nil) end.", {}},
      {"begin takes(s); takes(sp) end.", {}},
      {"begin taket(sp) end.", {5407}},
      // A constant pointer parameter passed on to a writable one; a read-only callee parameter
      // skips the protection test.
      {"procedure r(const p : PI); begin w(p) end; begin end.", {5149}},
      {"procedure r(const p : PI); begin c(p) end; begin end.", {}},
      // A borrowed pointer at an owning parameter: a non-owning parameter lends, an alias always.
      {"procedure keep(x : owning pointer int32); begin end; procedure r(p : PI); begin keep(p) end; begin end.",
       {5216}},
      {"procedure keep(x : owning pointer int32); begin end; procedure r(p : borrowed pointer int32);\n"
       "begin keep(p) end; begin end.",
       {5216}},
      // Conformant views: read-only ones take arrays, dynamic arrays, fields and views; writable
      // ones want the sharing spelt.
      {"begin view(a); view(d) end.", {}},
      {"procedure pass(const v : array[lo..hi : int64] of int32); begin view(v) end; begin end.", {}},
      {"begin view(b) end.", {5350}},
      {"begin fill(a) end.", {5353}},
      {"begin fill(address a); fill(address d) end.", {}},
      {"procedure pass(const v : array[lo..hi : int64] of int32); begin fill(v) end; begin end.", {5354}},
      {"procedure pass(v : pointer array[lo..hi : int64] of int32); begin fill(v) end; begin end.", {}},
      {"function mk() : A; begin end; begin view(mk()) end.", {}},
  };
  // The prelude is compiled anew for each row, so a fault in it would show up in all rows,
  // including those that expect no code.
  for (const callCase& c : cases) {
    EXPECT_THAT(CodesOf(std::string(kCallPrelude) + c.source), ElementsAreArray(c.codes)) << c.source;
  }
}

// A misplaced call is refused before its arguments are matched. Each refusing row therefore
// expects exactly one code, even where an argument would not fit either.
TEST(Calls, PositionContractsStopTheArgumentChecks) {
  // In `f(g(s))` the string does not fit g's int32, and g does not belong in f's int64 parameter.
  // The refused call is given an unknown return type, which silences the check in f too, so 5369
  // stands alone.
  const callCase cases[] = {
      // A wrong count is the only finding; a task or generator outside its place is judged before
      // its arguments.
      {"task t(n : int64); begin end; begin t(s) end.", {5317}},
      {"generator g(n : int32) : stream of int32; begin end; begin n := f(g(s)) end.", {5369}},
      {"generator g(n : int32) : stream of int32; begin end;\n"
       "generator pass(x : stream of int32) : stream of int32; begin end;\n"
       "begin for i in pass(g(3)) do n := i end.",
       {}},
      {"generator g(n : int32) : stream of int32; begin end; procedure take(x : int32); begin end;\n"
       "begin take(g(3)) end.",
       {5369}},
      {"callback cb(x : int32) : int32; begin end; begin i := cb(1) end.", {5505}},
      {"callback cb(x : int32) : int32; begin end; procedure h(x : int64); begin end; begin h(cb) end.",
       {5506}},
      // The unit's only callback sits inside a routine and reaches that routine's local.
      {"procedure host(); var local : int32;\n"
       "  callback inner(x : int32) : int32; begin inner := local end;\n"
       "begin end; begin host() end.",
       {5513}},
  };
  // Comparing the whole list of codes is what proves that no follow-on error slipped through.
  for (const callCase& c : cases) {
    EXPECT_THAT(CodesOf(std::string(kCallPrelude) + c.source), ElementsAreArray(c.codes)) << c.source;
  }
}

// Looks at what the analysis leaves behind in an accepted program: the retyped nil literal in the
// tree, and the borrow sites collected by the analysis object.
TEST(Calls, ANilArgumentBecomesThePointersZeroAndViewsRecordTheirBorrows) {
  Unit unit = Parse(std::string(kCallPrelude) + "begin w(nil); view(a); view(d) end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  const auto nils = NodesOf<ast::LiteralUse>(unit.Root()->Statement(), ast::NodeKind::LiteralUse);
  // The names a and d are no literals, so nil is the one literal in the body. The assertion guards
  // the indexing below.
  ASSERT_EQ(nils.size(), 1u);
  EXPECT_TRUE(nils[0]->DataType()->IsPointer());
  EXPECT_EQ(nils[0]->DataType()->String(), "ptr.int32");
  // The cast demands that the value was stored as exactly std::uint64_t. A zero of another integer
  // type would throw here.
  EXPECT_EQ(std::any_cast<std::uint64_t>(nils[0]->Value()), 0u);

  // The borrow sites of a deep pass over the same tree.
  staticAnalysis deep = unit.Analysis(kDeepPass);
  deep.Accept();
  // Two views give two sites. `w(nil)` adds none, because its parameter is an ordinary pointer and
  // neither a view nor a dynamic array.
  ASSERT_EQ(deep.borrowSites.size(), 2u);
  EXPECT_EQ(deep.borrowSites[0].Root->IdentifierName(), "a");
  EXPECT_EQ(deep.borrowSites[1].Root->IdentifierName(), "d");
  // Positions are stored from zero, so this is the first argument, which a message would call
  // number 1.
  EXPECT_EQ(deep.borrowSites[1].Position, 0);
}

// larger uses its type parameter twice, so two arguments can disagree about it. outer calls larger
// from inside a template, so an instance of outer needs an instance of larger as well.
constexpr const char* kGenericPrelude =
    "program p; gen T is ordered; var n, m : int64; i : int32; f : float64;\n"
    "function larger(x, y : T) : T; begin if x < y then larger := y else larger := x end;\n"
    "function outer(x : T) : T; begin outer := larger(x, x) end;\n";

// Lists templates and instances alike, in the order of the root scope. The tests can thus see
// which instances were made and in what sequence.
std::vector<std::string> RootNames(const Unit& unit) {
  std::vector<std::string> names;
  for (auto* declaration : unit.Root()->DeclarationScope()->Declarations()) {
    if (declaration->Kind() == ast::NodeKind::FunctionDeclaration) names.push_back(declaration->IdentifierName());
  }
  return names;
}

// `larger(n, m)` and `larger(m, n)` both bind T to int64 and share one instance. `outer(f)` binds
// float64, and the body of that instance then asks for larger at float64, which no call in the
// program does directly.
TEST(GenericCalls, OneInstancePerBindingAndOneMoreTurnForAnInstanceThatCallsAnother) {
  Unit unit = Parse(std::string(kGenericPrelude) + "begin n := larger(n, m); n := larger(m, n); f := outer(f) end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), IsEmpty());
  // larger__float64 comes from the instance of outer, on the work list's second turn.
  EXPECT_THAT(RootNames(unit), ElementsAre("larger", "outer", "larger__int64", "outer__float64", "larger__float64"));
  // The call inside the template forwards its own parameter: it keeps its name.
  auto* outer = static_cast<ast::FunctionDeclaration*>(unit.Find("outer"));
  // Searches the body of the template, not of an instance. One use must still be called larger,
  // which shows that making instances did not rename the call in the template itself.
  bool forwardsByName = false;
  for (auto* use : NodesOf<ast::IdentifierUse>(outer->Block()->Statement(), ast::NodeKind::IdentifierUse)) {
    forwardsByName = forwardsByName || use->IdentifierName() == "larger";
  }
  EXPECT_TRUE(forwardsByName);
}

// Guards against an instance being analysed twice or not at all, which the codes alone would not
// reveal if its body has no fault.
TEST(GenericCalls, EachCloneIsAnalysedByOneShallowAndOneDeepAnalysis) {
  Unit unit = Parse(std::string(kGenericPrelude) + "begin n := larger(n, m); f := outer(f) end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  // The earlier passes are run by hand, so that the observer attached below counts only what
  // happens during the deep pass.
  for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) unit.Run(pass, false);
  for (AnalyzerPass pass : {kImportAttachPass, kResolveDeferredPass}) unit.Run(pass, true);
  // Keyed by function name, which serves here because each instance carries its binding in its
  // name.
  std::map<std::string, int> bodyVisits;
  auto deep = unit.Analyzer();
  deep->visitObserver = [&](ast::Node* node) {
    // A function's body is counted by its block. Blocks that belong to no function are passed over
    // by the null test below.
    if (node->Kind() != ast::NodeKind::Block) return;
    ast::FunctionDeclaration* function = static_cast<ast::Block*>(node)->Function();
    if (function != nullptr) ++bodyVisits[function->IdentifierName()];
  };
  deep->PerformSemanticAnalysis(kDeepPass);
  EXPECT_THAT(unit.Codes(), IsEmpty());
  // Two visits are one shallow and one deep analysis of the clone. The same number holds for
  // larger__float64, although it is requested only by another instance.
  EXPECT_EQ(bodyVisits["larger__int64"], 2);
  EXPECT_EQ(bodyVisits["outer__float64"], 2);
  EXPECT_EQ(bodyVisits["larger__float64"], 2);
  // The templates themselves are visited by the unit's own deep pass only.
  EXPECT_EQ(bodyVisits["larger"], 1);
}

// Separates the ways a binding can fail: arguments that disagree, a wrong number of arguments or
// types, an unknown type name, and a parameter that nothing determines.
TEST(GenericCalls, BindingsThatCannotStand) {
  // With n binding T to int64, the int32 variable i is refused with 5208, although an ordinary
  // int64 parameter would promote it. The literal 2 has no such fixed type and adopts int64. One
  // argument too few gives 5178, the same code as for an ordinary call.
  const callCase cases[] = {
      {"begin n := larger(n, i) end.", {5208}},
      {"begin n := larger(n, 2) end.", {}},
      {"begin n := larger(n, f) end.", {5208}},
      {"begin n := larger(n) end.", {5178}},
      {"begin n := larger of Nope(n, m) end.", {5426}},
      {"begin n := larger of (int64, int64)(n, m) end.", {5425}},
  };
  for (const callCase& c : cases) {
    EXPECT_THAT(CodesOf(std::string(kGenericPrelude) + c.source), ElementsAreArray(c.codes)) << c.source;
  }
  // Why a parameter stays unbound: a bare argument where a pointer belongs, and a shape that
  // answers nothing about the parameter. (A comparison gives the call no expected result type,
  // which an assignment's target would bind the parameter from.)
  EXPECT_THAT(CodesOf("program p; gen V is ordered; var n : int64;\n"
                      "function deref(x : pointer V) : V; begin deref := value x end;\n"
                      "begin if deref(n) = n then n := 1 end."),
              ElementsAre(5446));
  EXPECT_THAT(CodesOf("program p; gen V is ordered; var n : int64;\n"
                      "function first(x : vector of V) : V; begin end;\n"
                      "begin if first(n) = n then n := 1 end."),
              ElementsAre(5504));
  // Bound from the assignment's target, the parameter meets the bare argument as a mismatch.
  EXPECT_THAT(CodesOf("program p; gen V is ordered; var n : int64;\n"
                      "function deref(x : pointer V) : V; begin deref := value x end;\n"
                      "begin n := deref(n) end."),
              ElementsAre(5180));
  // A parameter only the result names; a type parameter given a value.
  EXPECT_THAT(CodesOf("program p; gen V is ordered; function make() : V; begin end; begin make() end."),
              ElementsAre(5209));
  EXPECT_THAT(CodesOf("program p; gen V is ordered; var n : int64; function make() : V; begin end; begin n := make of 3() end."),
              ElementsAre(5434));
}

// A fault inside an instance of a library's template: its token indexes name the library's text,
// so it is shown at the unit's call that asked for the instance (through the instances between),
// naming them; an instance of the unit's own template shows it where its body has it.
TEST(GenericCalls, AFaultInALibraryInstanceStandsAtTheCallThatAskedForIt) {
  // Lines and columns expected below count into this text, so moving a line break or adding a
  // character shifts them. The int64 instance of positive is sound; the comparison fails for
  // float32, which only `both(f, f)` asks for.
  const std::string source =
      "program p; gen T is numeric, ordered; var f : float32; r : bool;\n"
      "function positive(x : T) : bool; begin positive := x > 0 end;\n"
      "function both(a, b : T) : bool; begin both := positive(a) and positive(b) end;\n"
      "begin r := positive(3 as int64);\n"
      "r := both(f, f) end.";
  // The core of the message is the same wherever the fault is shown. The rows put different text
  // about the instances before it.
  const std::string fault = "incompatible data types in comparison operation 'greater': float32 and int32";
  // Tells which templates count as a library's and where the single error must then stand. Line
  // and column count from 1.
  struct placeCase {
    std::vector<std::string> library;  // the templates marked as grafted from "lib"
    std::int64_t line, column;
    std::string message;
  };
  const placeCase cases[] = {
      {{}, 2, 54, fault},
      {{"positive", "both"}, 5, 6,
       "in the instance of lib.positive[float32], made for lib.both[float32], made for this call: " + fault},
      // The unit's own instance asks for the library's: the call stands in the unit's template.
      {{"positive"}, 3, 47, "in the instance of lib.positive[float32], made for this call: " + fault},
  };
  for (const placeCase& c : cases) {
    // Parsed afresh for each row, because the namespace marks are written into the tree and would
    // carry over.
    Unit unit = Parse(source);
    ASSERT_THAT(unit.Codes(), IsEmpty());
    for (const std::string& name : c.library) {
      // Marks the template as a library's after parsing and before the analysis, so the test needs
      // no real library.
      static_cast<ast::FunctionDeclaration*>(unit.Find(name))->SetGraftNamespace("lib");
    }
    unit.RunAll();
    const auto entries = unit.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents);
    // Two calls of positive inside both share one instance, so the fault must be reported once and
    // not once per call.
    ASSERT_EQ(entries.size(), 1u) << c.library.size();
    // The position belongs to the token error, so the general entry has to be narrowed before its
    // line and column can be read.
    const auto* error = dynamic_cast<const ostel::token::TokenError*>(entries[0].get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->Code(), 5115);
    EXPECT_EQ(error->Description().Line, c.line) << c.message;
    EXPECT_EQ(error->Description().Column, c.column) << c.message;
    EXPECT_EQ(error->Message(), c.message);
  }
}

}  // namespace
}  // namespace vorn::analyzer

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::CodesOf;
using testing::Parse;
using testing::Unit;

// Compares routines that may need more storage with one that does not, by the mark they leave on
// the block that declares the vector.
TEST(Intrinsics, GrowingContainersMarkTheirDeclaringScopeAsRegionOwnerButClearDoesNot) {
  // The program's own containers: their declarations leave the root block unmarked.
  const std::pair<const char*, bool> cases[] = {
      {"Append(address v, 1)", true},
      {"Reserve(address v, 4)", true},
      // Resize marks its owner even after refusing its count.
      {"Resize(address v, 2.5)", true},
      {"Clear(address v)", false},
  };
  for (auto [call, marks] : cases) {
    // Each call gets a tree of its own, since the mark sits on the root block and would otherwise
    // survive into the next row.
    Unit unit = Parse(std::string("program p; imp Append, Reserve, Resize, Clear : std; var v : vector of int64;\n"
                                  "begin ") +
                      call + " end.");
    ASSERT_THAT(unit.Codes(), IsEmpty());
    // Must come between parsing and analysis: the imported names have to be known as intrinsics
    // before the calls are judged. All four are published because the program imports all four,
    // whichever it calls.
    testing::PublishIntrinsics(unit, {{"Append", "append"}, {"Reserve", "reserve"}, {"Resize", "resize"}, {"Clear", "clear"}});
    // The codes are deliberately left unchecked after this, as the row with Resize has its count
    // of 2.5 refused.
    unit.RunAll();
    EXPECT_EQ(unit.Root()->IsRegionOwner(), marks) << call;
  }
}

// Calls eight intrinsics as statements of their own, so that no assignment target is involved in
// the type read back from the call.
TEST(Intrinsics, EachRoutineStampsItsResultType) {
  Unit unit = Parse(
      "program p; imp Length, High, Chr, Hash, ToString, Part, Span, Yield : std;\n"
      "type A = array[1..4] of float64; S = -5..5;\n"
      "var s : string; a : A; sb : stringbuffer;\n"
      "begin Length(s); High(S); Chr(65); Hash(s); ToString(sb); Part(s, 1, 2); Span(a, 0, 1); Yield() end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  testing::PublishIntrinsics(unit, {{"Length", "length"},
                           {"High", "high"},
                           {"Chr", "chr"},
                           {"Hash", "hash"},
                           {"ToString", "to_string"},
                           {"Part", "part"},
                           {"Span", "span"},
                           {"Yield", "yield"}});
  unit.RunAll();
  // Without this a refused call could leave a type that merely looks like the expected one.
  ASSERT_THAT(unit.Codes(), IsEmpty());
  std::vector<std::string> stamped;
  // The search returns the calls in source order, so the expected list can be read alongside the
  // program text.
  for (auto* call : NodesOf<ast::CallStatement>(unit.Root()->Statement(), ast::NodeKind::CallStatement)) {
    const auto* type = call->Function()->DataType();
    // An unknown type is shown as a dash, which keeps the list at one entry per call and makes a
    // missing stamp visible.
    stamped.push_back(IsUnknown(type) ? "-" : type->String());
  }
  // High of a subrange answers its base type, Span a view of the place's element type, and Yield
  // stamps nothing.
  EXPECT_THAT(stamped, ElementsAre("int64", "int32", "unicode", "uint64", "string", "stringpart",
                                   "conformant_array_of_float64", "procedure()"));
}

// Length expects a string, so the regex literal has to adopt that type, and its pattern text has
// to become the literal's value.
TEST(Intrinsics, ARegexLiteralArgumentReachesTheRoutineAsAString) {
  Unit unit = Parse("program p; imp Length : std; begin Length(0r\"ab+\") end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  testing::PublishIntrinsics(unit, {{"Length", "length"}});
  unit.RunAll();
  ASSERT_THAT(unit.Codes(), IsEmpty());
  // The cast is unchecked and relies on the program having a single statement, which is the call.
  auto* call = static_cast<ast::CallStatement*>(unit.Root()->Statement()->Children()[0])->Function();
  const auto* literal = call->Arguments()[0]->DataType();
  EXPECT_EQ(literal->Kind(), ostel::typesystem::DataTypeKind::String);
  // The value must be held as a plain std::string containing the pattern without its prefix and
  // quotes.
  EXPECT_EQ(std::any_cast<std::string>(static_cast<ast::LiteralUse*>(call->Arguments()[0])->Value()), "ab+");
}

// Distinguishes calls whose failure has somewhere to go from those that would drop it.
TEST(FailureChannels, AFallibleCallStandsOnlyWhereItsFailureIsCarriedOn) {
  const std::string prelude =
      "program p; type E = error (Bad); var n, i : int32; s : stream of int32 fails E;\n"
      "generator risky(n : int32) : stream of int32 fails E; begin end;\n"
      "generator pass(x : stream of int32 fails E) : stream of int32; begin end;\n"
      "function parse(x : int32) : int32 fails E; begin parse := x end;\n"
      "function twice(x : int32) : int32; begin twice := x + x end;\n";
  // An ordinary int32 parameter has no channel for a failure, so `twice(parse(1))` gives 5308,
  // while a stream parameter declared with `fails E` takes over the failure of risky. The same
  // generator directly in a for-in has no such carrier and gives 5304.
  const callCase cases[] = {
      // A generator feeding a generator call carries its failure into that stream.
      {"begin for i in pass(risky(3)) do n := i end.", {}},
      {"begin n := twice(parse(1)) end.", {5308}},
      // The stream variable carries the failure; a for-in over the call itself must consume it.
      {"begin s := risky(3) end.", {}},
      {"begin for i in risky(3) do n := i end.", {5304}},
  };
  for (const callCase& c : cases) EXPECT_THAT(CodesOf(prelude + c.source), ElementsAreArray(c.codes)) << c.source;
}

// A build whose one contract function, fmt.Print, writes a format at argument 0.
class FormatInteroperability final : public ast::InteroperabilityServices {
 public:
  // The overrides other than IsFormatStringFunction answer with empty results or a null error,
  // which stands for success. The registry can thus be built without any library behind it.
  ostel::support::Result<ast::ContractSurfaces> ResolveContractSurface(StringEncoding,
                                                                      const ts::TypeRegistry&) override {
    return ast::ContractSurfaces{};
  }
  std::vector<std::string> LibraryNames() const override { return {}; }
  std::vector<std::string> ManifestNamespaceNames() const override { return {}; }
  ostel::support::Error TrackUsedFunction(const std::string&, const std::string&, const std::string&,
                                          StringEncoding) override {
    return nullptr;
  }
  std::vector<interop::ImportedFunction> GetUsedFunctions(const std::string&, StringEncoding) override { return {}; }
  // The answer holds the mode, the index of the format argument and whether the function was
  // recognised. A caller must look at the flag first, since index 0 is also returned for functions
  // that are not.
  std::tuple<std::string, std::int64_t, bool> IsFormatStringFunction(const std::string& space, const std::string& function,
                                                                     StringEncoding) override {
    if (space == "fmt" && function == "Print") return {"write", 0, true};
    return {"", 0, false};
  }
  bool IsContractFunctionName(const std::string&) const override { return false; }
  std::vector<interop::LibraryGenericTemplate> GenericTemplateContracts() const override { return {}; }
};

// Takes a format through the whole analysis rather than calling the validation directly, to see
// the rewritten text arrive in the tree.
TEST(FormatStrings, AStringpartPayloadRewritesTheFormatLiteral) {
  // Declared ahead of the unit and so destroyed after it, because the registry in the unit is
  // given its address.
  FormatInteroperability interop;
  Unit unit;
  // The unit is put together by hand so that its registry can be built around this service object.
  // The registry has to exist before the parsing, which takes its type registry.
  unit.registry = ast::NewGlobalRegistry(&interop, testing::Platform());
  unit.parsed = parser::ParseSource("program p; imp Print : fmt; var sp : stringpart; n : int32;\n"
                                    "begin Print(\"a %ls b %d\", sp, n); Print(\"%5ls\", sp) end.",
                                    unit.handler, unit.registry->TypeRegistry(), *unit.arena, 0);
  ASSERT_THAT(unit.Codes(), IsEmpty());
  // The namespace is registered before the signature is published into it further down.
  ASSERT_EQ(unit.registry->RegisterNamespace("fmt"), nullptr);
  auto* types = unit.registry->TypeRegistry();
  // The format is the one declared parameter. The stringpart and the integer fall into the
  // variadic tail, where no parameter type applies and the format alone judges them.
  ts::FunctionParameters parameters{
      ts::NewFunctionParameter(types->Arena(), types->BuiltInDataType("string"), ts::ParameterPassingMode::ByValue)};
  const auto* type = ts::NewImportedFunctionTypeDescriptor(
      types->Arena(), parameters, types->BuiltInDataType("int32"), true, ts::DataTypeOrigin::C, types->Abi(), false,
      false, nullptr, ts::ErrorTest::None, 0, true, false, false, false, false);
  auto* print = ast::newSignatureDeclaration(*unit.arena, "Print", {}, "int32", 0);
  // Together with the name Print this is what the service object above matches, so without it the
  // call would not be treated as a format function.
  print->SetProvenance("fmt");
  print->SetSymbol(ast::NewSymbol("Print", ast::EntryKind::Signature, type, ostel::errors::Component::Ast));
  ASSERT_EQ(unit.registry->PublishDeclarationAsView("fmt", print), nullptr);
  unit.RunAll();
  // The refused format stays as written.
  EXPECT_THAT(unit.Codes(), ElementsAre(5184));
  // Read after the analysis from argument 0 of each call, since the rewriting replaces the value
  // of the literal in place.
  std::vector<std::string> formats;
  for (auto* call : NodesOf<ast::CallStatement>(unit.Root()->Statement(), ast::NodeKind::CallStatement)) {
    formats.push_back(std::any_cast<std::string>(static_cast<ast::LiteralUse*>(call->Function()->Arguments()[0])->Value()));
  }
  // The plain '%ls' gains '.*' for the computed precision and '%d' is left alone. '%5ls' spells a
  // width, which a stringpart does not allow, so it is refused and unchanged.
  EXPECT_THAT(formats, ElementsAre("a %.*ls b %d", "%5ls"));
}

// A failure from a scheduled task may be consumed by the block's `on fail` section or carried on
// by the enclosing routine. The rows cover both, and the ways in which section and tasks do not
// fit together.
TEST(FailureChannels, AConcurrentBlockConsumesTheFailuresOfTheTasksItSchedules) {
  // Task u cannot fail, so a section for it gives 5325. Task t can, so leaving the section out
  // gives 5323, unless the routine around it fails with E itself. Scheduling t and o mixes E with
  // F and gives 5324, and a handler variable of type F for t gives 5312.
  const callCase cases[] = {
      {"begin concurrent schedule u(1) on fail continue end end.", {5325}},
      {"begin concurrent schedule t(1) end end.", {5323}},
      {"begin concurrent schedule t(1) on fail continue end end.", {}},
      {"procedure r() fails E; task w(n : int64) fails E; begin end; begin concurrent schedule w(1) end end; begin end.",
       {}},
      {"begin concurrent schedule t(1); schedule o(1) on fail continue end end.", {5324}},
      {"begin concurrent schedule t(1) on fail e do e := e end end.", {}},
      {"begin concurrent schedule t(1) on fail f do f := f end end.", {5312}},
  };
  for (const callCase& c : cases) {
    // The three tasks differ only in their failure: t fails with E, o with F and u not at all.
    Unit unit = Parse(std::string("program p; type E = error (Bad); F = error (Other); var e : E; f : F;\n"
                                  "task t(n : int64) fails E; begin end;\n"
                                  "task o(n : int64) fails F; begin end;\n"
                                  "task u(n : int64); begin end;\n") +
                      c.source);
    // Parsing must succeed by itself, so that the codes compared below come from the analysis.
    ASSERT_THAT(unit.Codes(), IsEmpty()) << c.source;
    // The compound statement check judges the section once it has visited the block's statements.
    unit.RunAll();
    EXPECT_THAT(unit.Codes(), ElementsAreArray(c.codes)) << c.source;
  }
}

// T has to be found inside the argument's type: `vector of T` against `vector of float64` gives
// float64. In count the result is int64 and does not mention T, so the argument is the sole source
// of the binding.
TEST(GenericCalls, AGrowableFormOverAParameterBindsTheElementOfTheArgument) {
  Unit unit = Parse(
      "program p; imp Length : std; gen T is numeric; var f : float64; n : int64; w : vector of float64;\n"
      "function first(v : vector of T) : T; begin first := v[0] end;\n"
      "function count(v : vector of T) : int64; begin count := Length(v) end;\n"
      "begin f := first(w); n := count(w) end.");
  ASSERT_THAT(unit.Codes(), IsEmpty());
  // Needed because the body of count calls Length, which has to resolve in the instance too.
  testing::PublishIntrinsics(unit, {{"Length", "length"}});
  unit.RunAll();
  EXPECT_THAT(unit.Codes(), IsEmpty());
  // The templates come first, as declared, followed by their instances in the order of the calls.
  EXPECT_THAT(RootNames(unit), ElementsAre("first", "count", "first__float64", "count__float64"));
}

}  // namespace
}  // namespace vorn::analyzer
