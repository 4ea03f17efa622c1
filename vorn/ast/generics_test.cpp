/*
 * Tests for the generics layer, which turns parameterized names and templates into concrete
 * declarations. The cases climb in steps: splitting a type name into head, arguments and
 * qualifiers, replacing parameters inside names and type forms, deciding which functions are
 * templates, copying a function for a binding, and finally rewriting the type uses of a whole
 * program. Sources are parsed from short program texts, and the tests first assert that parsing
 * gave no diagnostic codes, since the later checks dereference lookups freely. Instantiation and
 * synthesis change the parsed tree in place, so the order of steps within a test matters, while
 * templates are expected to stay as written.
 */
#include "vorn/ast/generics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/descriptor.h"
#include "vorn/ast/source_test.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using testing::ParseUnit;
using testing::Picture;
using testing::Source;
namespace ts = ostel::typesystem;

// ---- Type names ------------------------------------------------------------------------------------

TEST(TypeNames, ParameterizedNamesAndQualifiers) {
  // Parentheses are stripped when they enclose the whole argument text, so "(A, B) x" remains one
  // argument. A split needs a comma followed by a space outside nested parentheses: "(K, (A, B))"
  // gives "K" and "(A, B)", while "A,B" stays whole. "List of" lacks the trailing space and is a
  // plain name, but "List of " is parameterized with one empty argument. Array and span spellings
  // are kept whole although they contain " of ", whereas a set is split.
  const struct {
    const char* name;
    const char* head;
    std::vector<std::string> arguments;
    bool parameterized;
  } cases[] = {
      {"Map of (K, (A, B))", "Map", {"K", "(A, B)"}, true},
      {"List of integer", "List", {"integer"}, true},
      {"List of", "List of", {}, false},
      {"List of ", "List", {""}, true},
      {"Pair of (A, B) x", "Pair", {"(A, B) x"}, true},
      {"Map of (A,B)", "Map", {"A,B"}, true},
      {"array [1..N] of T", "array [1..N] of T", {}, false},
      {"span of T", "span of T", {}, false},
      {"set of T", "set", {"T"}, true},
      {"ptr.List of T", "ptr.List", {"T"}, true},
  };
  for (const auto& c : cases) {
    auto [head, arguments, parameterized] = ParseParameterizedTypeName(c.name);
    EXPECT_EQ(head, c.head) << c.name;
    EXPECT_EQ(arguments, c.arguments) << c.name;
    EXPECT_EQ(parameterized, c.parameterized) << c.name;
  }
  // Empty text yields one empty argument rather than an empty list, which matches the result
  // expected for "List of " above.
  EXPECT_EQ(splitTopLevelArguments(""), std::vector<std::string>{""});

  // Leading qualifiers are peeled off with their dots, so joining the two parts gives the original
  // name back. "ptr" without a dot is an ordinary name, "ptr." leaves an empty rest, and "trk." is
  // not taken as a qualifier, which keeps "trk.float64" in one piece.
  const struct {
    const char* name;
    const char* qualifiers;
    const char* rest;
  } qualified[] = {
      {"own.ptr.Node", "own.ptr.", "Node"},           {"Node", "", "Node"}, {"ptr", "", "ptr"},
      {"als.ptr.List of T", "als.ptr.", "List of T"}, {"ptr.", "ptr.", ""}, {"trk.float64", "", "trk.float64"},
  };
  for (const auto& c : qualified) {
    EXPECT_EQ(SplitTypeNameQualifiers(c.name), std::make_pair(std::string(c.qualifiers), std::string(c.rest)))
        << c.name;
  }
}

TEST(TypeNames, Substitution) {
  TypeNameBinding binding{{"T", "integer"}};
  // Replacement reaches through qualifiers and nested arguments. The name is rebuilt rather than
  // patched in place: "Map of (T)" comes back as "Map of integer", without the parentheses around
  // its single argument. Q has no entry in the binding and is left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"T", "integer"},
      {"ptr.T", "ptr.integer"},
      {"Map of (T, List of T)", "Map of (integer, List of integer)"},
      {"Map of (T)", "Map of integer"},
      {"own.Q", "own.Q"},
      {"own.ptr.List of T", "own.ptr.List of integer"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(substituteTypeName(name, &binding), expected) << name;
  // With no binding the text is returned untouched, so even the redundant parentheses survive.
  EXPECT_EQ(substituteTypeName("Map of (T)", nullptr), "Map of (T)");
}

class TypeExpressions : public ::testing::Test {
 protected:
  // R covers a bare and a pointer use of T, W a parameter inside a bound expression, E a form with
  // nothing to replace, and S a bound that is N itself.
  TypeExpressions()
      : source(ParseUnit("program p; gen N : int64; type R of T = record a : T; b : pointer T; end; "
                         "W of (T, N) = array [1..N * 2] of T; E = (red, green); S = 1..N; begin end.")) {}

  TypeExpression* Form(const char* name) { return source.Type(name)->TypeExpression(); }
  // Substitutes into the declared form directly, without creating an instance, and builds the
  // result in the source's own arena.
  TypeExpression* Substituted(const char* name, const TypeNameBinding* binding) {
    return substituteTypeExpression(*source.arena, Form(name), binding, source.Root()->TypeRegistry());
  }
  // The upper bound's picture of the first dimension of an array form.
  static std::string UpperBound(TypeExpression* form) {
    auto* array = static_cast<ArrayTypeExpression*>(form);
    // A dimension that is not a range gives "-", so a wrong dimension kind shows up as a readable
    // mismatch instead of a crash. The form must have at least one dimension.
    auto* range = dynamic_cast<ArrayDimensionRangeSpecifier*>(array->Dimensions().front());
    return range ? Picture(range->OrdinalRange().UpperBoundExpression) : "-";
  }

  Source source;
};

TEST_F(TypeExpressions, RecordsAndArraysAreCopiedWithTheBindingApplied) {
  ASSERT_THAT(source.Codes(), IsEmpty());
  // Bindings map names to text, so N is bound to the spelling "16" and the substitution has to
  // decide what kind of node that text becomes.
  TypeNameBinding binding{{"T", "int64"}, {"N", "16"}};
  auto* record = static_cast<RecordTypeExpression*>(Substituted("R", &binding));
  auto* original = static_cast<RecordTypeExpression*>(Form("R"));
  ASSERT_EQ(record->Fields().size(), 2u);
  EXPECT_NE(record, original);
  EXPECT_EQ(record->Fields()[0]->DataTypeName(), "int64");
  EXPECT_EQ(record->Fields()[1]->DataTypeName(), "ptr.int64");
  // Copied fields keep the source position of the originals but must point to the new record as
  // their parent; the original still says "T" afterwards.
  EXPECT_EQ(record->Fields()[1]->IndexPair(), original->Fields()[1]->IndexPair());
  EXPECT_EQ(record->Fields()[0]->Parent(), record);
  EXPECT_EQ(original->Fields()[0]->DataTypeName(), "T");
  // A null binding still makes a deep copy: the names are unchanged, yet the field nodes are new
  // ones.
  auto* plain = static_cast<RecordTypeExpression*>(Substituted("R", nullptr));
  EXPECT_EQ(plain->Fields()[0]->DataTypeName(), "T");
  EXPECT_NE(plain->Fields()[0], original->Fields()[0]);

  TypeExpression* array = Substituted("W", &binding);
  EXPECT_EQ(static_cast<ArrayTypeExpression*>(array)->ElementTypeName(), "int64");
  // The bound N * 2 becomes 16 * 2 and is not folded to 32.
  EXPECT_EQ(UpperBound(array), "multiplication[16 2]");
  // Descends to the operand that replaced N, to check that numeric text became an integer literal
  // and not an identifier spelled "16".
  auto* sixteen = static_cast<ArithmeticOperation*>(static_cast<ArrayDimensionRangeSpecifier*>(
                                                        static_cast<ArrayTypeExpression*>(array)->Dimensions()[0])
                                                        ->OrdinalRange()
                                                        .UpperBoundExpression)
                      ->Left();
  EXPECT_EQ(static_cast<LiteralUse*>(sixteen)->Hint(), LiteralHint::Integer);
  // Text that is not a number becomes an identifier use of constant kind, so the bound reads Size
  // * 2.
  TypeNameBinding named{{"N", "Size"}};
  TypeExpression* sized = Substituted("W", &named);
  EXPECT_EQ(UpperBound(sized), "multiplication[Size 2]");
  auto* size = static_cast<ArithmeticOperation*>(
                   static_cast<ArrayDimensionRangeSpecifier*>(static_cast<ArrayTypeExpression*>(sized)->Dimensions()[0])
                       ->OrdinalRange()
                       .UpperBoundExpression)
                   ->Left();
  EXPECT_EQ(static_cast<IdentifierUse*>(size)->IdentifierKind(), IdentifierKind::Constant);
  // Neither substitution may leak into the template, which still has N in its bound.
  EXPECT_EQ(UpperBound(Form("W")), "multiplication[N 2]");
}

TEST_F(TypeExpressions, OtherFormsAreCopiedRatherThanShared) {
  ASSERT_THAT(source.Codes(), IsEmpty());
  TypeNameBinding binding{{"N", "8"}};
  auto* enumeration = static_cast<EnumTypeExpression*>(Substituted("E", &binding));
  // E mentions no parameter and is copied all the same, so no node is shared between a template
  // and its copy.
  EXPECT_NE(enumeration, Form("E"));
  ASSERT_EQ(enumeration->Literals().size(), 2u);
  EXPECT_EQ(enumeration->Literals()[1].IdentifierName, "green");
  // Copying must not move the original form under a new parent.
  EXPECT_EQ(Form("E")->Parent(), source.Type("E"));

  auto* range = static_cast<SubrangeTypeExpression*>(Substituted("S", &binding));
  EXPECT_NE(range, Form("S"));
  EXPECT_EQ(Picture(range->Range().UpperBoundExpression), "8");
  EXPECT_EQ(Picture(static_cast<SubrangeTypeExpression*>(Form("S"))->Range().UpperBoundExpression), "N");
  // A missing form stays missing; null is returned even though the registry is null too.
  EXPECT_EQ(substituteTypeExpression(*source.arena, nullptr, &binding, nullptr), nullptr);
}

// ---- Function templates ----------------------------------------------------------------------------

TEST(FunctionTemplates, EffectiveParametersAreInheritedWhenMentioned) {
  // T belongs to outer. inner mentions it behind a pointer and so inherits it, other does not
  // mention it, and hidden declares its own T, which shadows the outer one.
  Source source = ParseUnit(
      "program p;\n"
      "type L of E = record e : E; end;\n"
      "function outer(x : T): T; gen T is Numeric;\n"
      "  procedure inner(y : pointer T); begin end;\n"
      "  procedure other(z : int64); begin end;\n"
      "  procedure hidden(w : T); type T = int64; begin end;\n"
      "begin outer := x end;\n"
      "procedure plain(); begin end;\n"
      "begin end.");
  ASSERT_THAT(source.Codes(), IsEmpty());
  FunctionDeclaration* outer = source.Function("outer");
  Block* body = outer->Block();
  EXPECT_TRUE(IsGenericTemplate(outer));
  ASSERT_EQ(EffectiveTypeParametersOf(source.Function("inner", body)).size(), 1u);
  // The inherited parameter is the very node declared in outer's block, not a copy.
  EXPECT_EQ(EffectiveTypeParametersOf(source.Function("inner", body))[0], TypeParametersOf(body)[0]);
  EXPECT_TRUE(IsGenericTemplate(source.Function("inner", body)));
  EXPECT_FALSE(IsGenericTemplate(source.Function("other", body)));
  EXPECT_FALSE(IsGenericTemplate(source.Function("hidden", body)));
  EXPECT_FALSE(IsGenericTemplate(source.Function("plain")));
  EXPECT_TRUE(IsGenericTemplate(source.Type("L")));
  EXPECT_FALSE(IsGenericTemplate(source.Root()));

  // The three calls add to the same set. Names are found in array bounds, behind qualifiers, in
  // nested arguments and after "fails"; the superset match leaves room for further names.
  std::set<std::string> names;
  collectTypeNameBaseIdentifiers("array [1..N] of T", names);
  collectTypeNameBaseIdentifiers("own.List of (K, ptr.V)", names);
  collectTypeNameBaseIdentifiers("stream of S fails D", names);
  EXPECT_THAT(names, IsSupersetOf({"T", "N", "List", "K", "V", "S", "D"}));
}

TEST(FunctionTemplates, AreNeverExported) {
  Source source = ParseUnit(
      "library l; exp function f(x : T): T; gen T is Numeric; begin f := x end; "
      "exp function g(): int64; begin g := 1 end; begin end.");
  ASSERT_THAT(source.Codes(), IsEmpty());
  // The mark written in the source stays recorded on the template, but it does not count as an
  // export; g, which has no type parameters, has both.
  EXPECT_TRUE(source.Function("f")->IsExportMarked());
  EXPECT_FALSE(source.Function("f")->IsExportDeclaration());
  EXPECT_TRUE(source.Function("g")->IsExportDeclaration());
}

class Instances : public ::testing::Test {
 protected:
  // sum places T and N in a parameter's array shape, the result, and locals. Its body assigns to
  // its own name and calls itself, and helper captures acc and k, so a copy has to rename
  // self-references and carry nested functions along.
  Instances()
      : source(ParseUnit("program p;\n"
                         "function sum(a : array [1..N] of T, k : T): T; gen T is Numeric; N : int64;\n"
                         "  const c : int64 = 2;\n"
                         "  var acc : T; buf : array [1..N] of T;\n"
                         "  procedure helper(h : int64); begin acc := k end;\n"
                         "begin acc := k; sum := sum(a, acc) end;\n"
                         "begin end.")) {}

  // Adds the instance to the root block of the source, so a second call in one test sees the first
  // one's result.
  FunctionDeclaration* Instantiate(ts::TypeBindings binding) {
    return InstantiateGenericFunction(*source.arena, source.Root(), source.Function("sum"), binding);
  }
  const TypeDescriptor* Int64() { return source.Root()->TypeRegistry()->BuiltInDataType("int64"); }
  const TypeDescriptor* Value(std::int64_t v) {
    return ts::NewValueArgumentDescriptor(source.Root()->TypeRegistry()->Arena(), v);
  }

  Source source;
};

TEST_F(Instances, AreNamedByTheirBindingAndDeclareTheBoundParameters) {
  ASSERT_THAT(source.Codes(), IsEmpty());
  FunctionDeclaration* sum = source.Function("sum");
  // The name joins the template name and the bound arguments with double underscores; an unbound
  // parameter contributes nothing.
  EXPECT_EQ(InstantiatedFunctionName(sum, {{"T", Int64()}, {"N", Value(8)}}), "sum__int64__8");
  EXPECT_EQ(InstantiatedFunctionName(sum, {{"T", Int64()}}), "sum__int64");

  // Taken before instantiating, because the new blocks must get identifiers above those already in
  // the tree.
  std::int64_t highest = highestBlockIdentifier(source.Root(), source.Root()->Id());
  FunctionDeclaration* instance = Instantiate({{"T", Int64()}, {"N", Value(-3)}});
  EXPECT_EQ(instance->IdentifierName(), "sum__int64__-3");
  EXPECT_EQ(instance->FunctionKind(), FunctionKind::System | FunctionKind::GenericInstantiation);
  EXPECT_EQ(instance->Parent(), source.Root());
  EXPECT_EQ(source.Find("sum__int64__-3"), instance);
  EXPECT_GT(instance->Block()->Id(), highest);
  EXPECT_FALSE(IsGenericTemplate(instance));
  // Both the result assignment and the recursive call follow the new name; the template's body
  // keeps "sum".
  EXPECT_EQ(Picture(instance->Block()->Statement()),
            "compound statement[assignment[acc k] assignment[sum__int64__-3 sum__int64__-3(a acc)]]");
  EXPECT_EQ(Picture(sum->Block()->Statement()), "compound statement[assignment[acc k] assignment[sum sum(a acc)]]");

  Block* block = instance->Block();
  // The order is checked too: T and N turn into a type and a constant that sit after the
  // parameters and ahead of the array shape and locals that mention them.
  EXPECT_THAT(source.Names(block), ElementsAre("a", "k", "T", "N", "array[1..N] of T", "c", "acc", "buf", "helper"));
  auto* t = source.Type("T", block);
  EXPECT_EQ(t->DataTypeKind(), DataTypeKind::System);
  EXPECT_EQ(t->DataTypeDefinition(), Int64());
  EXPECT_EQ(t->Symbol()->EntryKind(), EntryKind::DataType);
  EXPECT_EQ(block->SearchSymbolCurrent("T"), t->Symbol());
  auto* n = dynamic_cast<ConstantDeclaration*>(source.Find("N", block));
  ASSERT_NE(n, nullptr);
  auto* literal = static_cast<LiteralUse*>(n->Expression());
  // The minus is part of the literal's text, so the separate sign stays unset; setting both would
  // express the sign twice.
  EXPECT_EQ(literal->Literal_, "-3");
  EXPECT_EQ(literal->Sign(), LiteralSign::NoSign);
  EXPECT_EQ(n->Symbol()->DataType(), Int64());
  auto* shape = source.Type("array[1..N] of T", block);
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(Any(shape->DataTypeKind() & DataTypeKind::System));
  // The shape has the same name in both blocks but its own form, since T and N mean different
  // things there.
  EXPECT_NE(shape->TypeExpression(), source.Type("array[1..N] of T", sum->Block())->TypeExpression());
  auto* c = dynamic_cast<ConstantDeclaration*>(source.Find("c", block));
  EXPECT_EQ(c->DeclaredTypeName(), "int64");
  FunctionDeclaration* helper = source.Function("helper", block);
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(Picture(helper->Block()->Statement()), "compound statement[assignment[acc k]]");
  EXPECT_GT(helper->Block()->Id(), block->Id());

  // With N unbound, no constant N is declared in the instance. Block identifiers keep rising
  // across instances, past the nested helper of the first.
  FunctionDeclaration* partial = Instantiate({{"T", Int64()}});
  EXPECT_EQ(partial->IdentifierName(), "sum__int64");
  EXPECT_EQ(source.Find("N", partial->Block()), nullptr);
  EXPECT_GT(partial->Block()->Id(), helper->Block()->Id());
}

// ---- Generic type instances ------------------------------------------------------------------------

std::vector<std::string> InstanceNames(const Source& source) {
  // Keeps the order in which the source lists its names, which lets callers check the order of the
  // instances as well as their presence.
  std::vector<std::string> out;
  for (const auto& name : source.Names()) {
    auto* type = source.Type(name);
    if (type && Any(type->DataTypeKind() & DataTypeKind::GenericInstantiation)) out.push_back(name);
  }
  return out;
}

TEST(TypeInstances, AreMadeOncePerUseInDependencyOrder) {
  // Besides plain uses, the variables cover a value argument (a), a named constant as bound (b,
  // c), a type where a value is needed (d), too many arguments (e), a number where a type is
  // needed (f) and a repeated use (g).
  Source source = ParseUnit(
      "program p;\n"
      "gen N : int64;\n"
      "type\n"
      "  List of T = record item : T; end;\n"
      "  Map of (K, V) = record key : K; val : V; end;\n"
      "  Box of T = record item : T; end;\n"
      "  Pair of T = record first : Box of T; end;\n"
      "  Node of T = record link : pointer Node of T; item : T; end;\n"
      "  Buffer of (T, N) = array [1..N] of T;\n"
      "  Wide of (T, N) = array [1..N * 2] of T;\n"
      "var\n"
      "  m : Map of (string, List of int64);\n"
      "  q : Pair of int64;\n"
      "  n : owning pointer Node of int64;\n"
      "  a : Buffer of (int64, 8);\n"
      "  b : Buffer of (int64, Size);\n"
      "  c : Wide of (int64, Size);\n"
      "  d : Wide of (int64, int64);\n"
      "  e : List of (int64, float64);\n"
      "  f : List of 3;\n"
      "  g : List of int64;\n"
      "function t(x : T): List of T; gen T is Numeric; var l : List of int64; begin end;\n"
      "procedure h(); var l : List of int64; begin end;\n"
      "begin end.");
  ASSERT_THAT(source.Codes(), IsEmpty());
  ASSERT_EQ(SynthesizeGenericTypeInstantiations(*source.arena, source.Root()), nullptr);
  // An instance follows those it depends on: List__int64 comes before the Map that takes it, and
  // Box__int64 before Pair__int64, though Box is used only inside Pair. The later uses of List of
  // int64 add no second entry.
  EXPECT_THAT(InstanceNames(source), ElementsAre("List__int64", "Map__string__List__int64", "Node__int64",
                                                 "Buffer__int64__8", "Wide__int64__Size", "Box__int64", "Pair__int64"));
  // Qualifiers stay in front of the instance name. Uses that cannot be instantiated keep their
  // spelling without an error, and so does b, whose bound is just the name Size; c has the
  // computed bound Size * 2 and gets an instance.
  const std::pair<const char*, const char*> uses[] = {
      {"m", "Map__string__List__int64"},
      {"q", "Pair__int64"},
      {"n", "own.ptr.Node__int64"},
      {"a", "Buffer__int64__8"},
      {"b", "Buffer of (int64, Size)"},
      {"c", "Wide__int64__Size"},
      {"d", "Wide of (int64, int64)"},
      {"e", "List of (int64, float64)"},
      {"f", "List of 3"},
      {"g", "List__int64"},
  };
  for (const auto& [name, type] : uses) EXPECT_EQ(source.Find(name)->DataTypeName(), type) << name;

  auto* node = static_cast<RecordTypeExpression*>(source.Type("Node__int64")->TypeExpression());
  // The recursive field refers back to the instance being made, so the expansion ends.
  EXPECT_EQ(node->Fields()[0]->DataTypeName(), "ptr.Node__int64");
  auto* map = source.Type("Map__string__List__int64");
  EXPECT_EQ(map->DataTypeKind(), DataTypeKind::System | DataTypeKind::GenericInstantiation);
  EXPECT_EQ(map->IndexPair(), source.Type("Map")->IndexPair());
  EXPECT_EQ(static_cast<RecordTypeExpression*>(map->TypeExpression())->Fields()[1]->DataTypeName(), "List__int64");
  auto* buffer = static_cast<ArrayTypeExpression*>(source.Type("Buffer__int64__8")->TypeExpression());
  EXPECT_EQ(
      Picture(static_cast<ArrayDimensionRangeSpecifier*>(buffer->Dimensions()[0])->OrdinalRange().UpperBoundExpression),
      "8");

  // Templates, generic functions among them, keep their spellings; ordinary functions do not.
  EXPECT_EQ(static_cast<RecordTypeExpression*>(source.Type("Pair")->TypeExpression())->Fields()[0]->DataTypeName(),
            "Box of T");
  FunctionDeclaration* t = source.Function("t");
  EXPECT_EQ(t->ReturnTypeName(), "List of T");
  EXPECT_EQ(source.Find("l", t->Block())->DataTypeName(), "List of int64");
  EXPECT_EQ(source.Find("l", source.Function("h")->Block())->DataTypeName(), "List__int64");
}

TEST(TypeInstances, StopAtTheNestingAndSizeLimits) {
  // Each instance of Deep needs one nested a level further: Deep of int64 needs Deep of (Deep of
  // int64), and so on without end, so the depth limit has to stop it.
  Source deep = ParseUnit(
      "program p; type Deep of T = record inner : Deep of (Deep of T); end; var d : Deep of int64; begin end.");
  ASSERT_THAT(deep.Codes(), IsEmpty());
  Error err = SynthesizeGenericTypeInstantiations(*deep.arena, deep.Root());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(testing::CodeOf(err), kGenericNestingTooDeep);
  EXPECT_THAT(err->Text(), ::testing::HasSubstr("maximum nesting depth of 128"));
  // On failure no instance is declared, but the use in d was already rewritten, so after an error
  // the tree can name types it does not contain.
  EXPECT_THAT(InstanceNames(deep), IsEmpty());
  EXPECT_EQ(deep.Find("d")->DataTypeName(), "Deep__int64");

  // Here the argument doubles at each step, T to Pair of (T, T), so ten steps already hold 1024
  // copies of int64. The size limit is therefore hit before the depth limit.
  Source wide = ParseUnit(
      "program p; type Big of T = record inner : Big of (Pair of (T, T)); end; "
      "Pair of (A, B) = record a : A; b : B; end; var x : Big of int64; begin end.");
  ASSERT_THAT(wide.Codes(), IsEmpty());
  err = SynthesizeGenericTypeInstantiations(*wide.arena, wide.Root());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(testing::CodeOf(err), kGenericTypeTooLarge);
  EXPECT_THAT(InstanceNames(wide), IsEmpty());

  Source nested =
      ParseUnit("program p; procedure f(); type L of T = record e : T; end; var v : L of int64; begin end; begin end.");
  ASSERT_THAT(nested.Codes(), IsEmpty());
  Block* inner = nested.Function("f")->Block();
  // A block other than the root is accepted without error and left unchanged. Running on the root
  // does not rewrite v either, because its template L is local to f; in the earlier test a local
  // variable was rewritten, but there the template stood at the root.
  EXPECT_EQ(SynthesizeGenericTypeInstantiations(*nested.arena, inner), nullptr);
  EXPECT_EQ(SynthesizeGenericTypeInstantiations(*nested.arena, nested.Root()), nullptr);
  EXPECT_EQ(nested.Find("v", inner)->DataTypeName(), "L of int64");
}

}  // namespace
}  // namespace vorn::ast
