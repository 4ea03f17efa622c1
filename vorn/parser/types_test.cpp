// Type sections, type denoters and the synthesized declarations of anonymous shape forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/parser/testing_test.h"

namespace vorn::parser {
namespace {

using testing::Parsed;
using testing::ParseText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Wraps the entries in the smallest complete program, with an empty body. The prefix is four
// tokens, "program", "p", ";" and "type", so the first entry's name has token index 4, which the
// span check in GenericTypeParameters depends on.
Parsed ParseTypes(const std::string& entries) { return ParseText("program p; type " + entries + " begin end."); }

// Null stands both for a name that was not found and for a declaration of another kind. The Kind()
// test has to come before the static_cast, which checks nothing itself.
ast::DataTypeDeclaration* Type(const Parsed& p, const std::string& name) {
  auto* d = p.Find(name);
  return d && d->Kind() == ast::NodeKind::DataTypeDeclaration ? static_cast<ast::DataTypeDeclaration*>(d) : nullptr;
}

// Builds on Type() and also returns null for an alias, which has no type expression, and for a
// form other than an array. Matrix, vector, tensor and span forms come back from here too, since
// they share the array node kind.
ast::ArrayTypeExpression* Array(const Parsed& p, const std::string& name) {
  auto* d = Type(p, name);
  if (!d || !d->TypeExpression() || d->TypeExpression()->Kind() != ast::NodeKind::ArrayTypeExpression) return nullptr;
  return static_cast<ast::ArrayTypeExpression*>(d->TypeExpression());
}

struct DenoterCase {
  std::string entry;
  ast::NodeKind kind;  // of the type expression; Block stands for "an alias, no expression"
  // The expected DataTypeName(): the declared name itself when there is a type expression,
  // otherwise the name of the aliased type. Pointer words become prefixes, so "owning pointer
  // Node" gives "own.ptr.Node".
  std::string typeName;
  // The complete list of expected diagnostic codes, in order; an empty list demands a parse
  // without reports.
  std::vector<int> codes;
};

TEST(Types, Denoters) {
  const DenoterCase cases[] = {
      {"T = integer;", ast::NodeKind::Block, "integer", {}},
      {"T = owning pointer Node;", ast::NodeKind::Block, "own.ptr.Node", {}},
      {"T = io.Handle;", ast::NodeKind::Block, "io.Handle", {}},
      {"T = record a, b : integer; c : real; end;", ast::NodeKind::RecordTypeExpression, "T", {}},
      {"T = packed record end;", ast::NodeKind::RecordTypeExpression, "T", {}},
      {"T = array[Color, 1..3] of real;", ast::NodeKind::ArrayTypeExpression, "T", {}},
      {"T = span of uint8;", ast::NodeKind::ArrayTypeExpression, "T", {}},
      {"T = set of Color;", ast::NodeKind::SetTypeExpression, "T", {}},
      {"T = file of int32;", ast::NodeKind::FileTypeExpression, "T", {}},
      {"T = (red, green);", ast::NodeKind::EnumTypeExpression, "T", {}},
      {"T = error (A, B);", ast::NodeKind::ErrorDomainTypeExpression, "T", {}},
      {"T = 1 .. 10;", ast::NodeKind::SubrangeTypeExpression, "T", {}},
      {"T = low .. high;", ast::NodeKind::SubrangeTypeExpression, "T", {}},
      {"T = -1 .. 1;", ast::NodeKind::SubrangeTypeExpression, "T", {}},
      {"T = bitset[8];", ast::NodeKind::BitsetTypeExpression, "T", {}},
      {"T = int[128];", ast::NodeKind::WideIntegerTypeExpression, "T", {}},
      {"T = uint;", ast::NodeKind::Block, "uint", {}},
      {"T = error;", ast::NodeKind::Block, "error", {}},
      {"T = bitrecord[8] ready : bool readonly; code : uint8 at 1; end;", ast::NodeKind::BitrecordTypeExpression, "T", {}},
      {"T = matrix[2, 2] of float32;", ast::NodeKind::ArrayTypeExpression, "T", {}},
      {"T = vector of float64;", ast::NodeKind::ArrayTypeExpression, "T", {}},
      // Reported, and the form is read all the same.
      {"T = packed set of Color;", ast::NodeKind::SetTypeExpression, "T", {2034}},
      {"T = matrix[3] of float32;", ast::NodeKind::ArrayTypeExpression, "T", {2058}},
      {"T = vector[2, 3] of float32;", ast::NodeKind::ArrayTypeExpression, "T", {2058}},
      {"T = tensor of float32;", ast::NodeKind::ArrayTypeExpression, "T", {2070}},
      {"T = array of matrix[2, 2] of float32;", ast::NodeKind::ArrayTypeExpression, "T", {2067}},
      {"T = array of array of real;", ast::NodeKind::ArrayTypeExpression, "T", {2068}},
      {"T = array[10] of real;", ast::NodeKind::ArrayTypeExpression, "T", {2033}},
      {"T = ();", ast::NodeKind::EnumTypeExpression, "T", {2008}},
      {"T = 1 .. ;", ast::NodeKind::SubrangeTypeExpression, "T", {2035}},
      {"T = - .. 4;", ast::NodeKind::SubrangeTypeExpression, "T", {2035}},
      {"T := Integer;", ast::NodeKind::Block, "Integer", {2012}},
      {"T = \"x\";", ast::NodeKind::Block, "", {2009, 2015, 2017}},
      {"T = bitrecord[8] a, b : bool at 3; end;", ast::NodeKind::BitrecordTypeExpression, "T", {2048}},
      {"T = bitrecord[8] x : bool readonly writeclear; end;", ast::NodeKind::BitrecordTypeExpression, "T", {2051}},
  };
  for (const auto& c : cases) {
    Parsed p = ParseTypes(c.entry);
    // Whole vectors are compared, so an additional, missing or reordered code fails the case.
    EXPECT_EQ(p.Codes(), c.codes) << c.entry;
    auto* d = Type(p, "T");
    // ASSERT rather than EXPECT because d is dereferenced below. A failure here ends the whole
    // test, and the remaining cases do not run.
    ASSERT_NE(d, nullptr) << c.entry;
    EXPECT_EQ(d->DataTypeName(), c.typeName) << c.entry;
    // Block is the table's marker for an alias and is not compared with a real node kind; such a
    // case must have no type expression at all.
    if (c.kind == ast::NodeKind::Block) {
      EXPECT_EQ(d->TypeExpression(), nullptr) << c.entry;
    } else {
      ASSERT_NE(d->TypeExpression(), nullptr) << c.entry;
      EXPECT_EQ(d->TypeExpression()->Kind(), c.kind) << c.entry;
    }
  }
}

TEST(Types, TensorShapesAndPlacement) {
  Parsed p = ParseTypes(
      "M = matrix[3] of float32; V = vector[4] of float32 on gpu; H = vector[4] of float32; "
      "A = tensor[4] of T; B = tensor[4, 4] of T; C = tensor[2, 3, 4] of T;");
  // M is the first entry and the faulty one, so its report has to be the first message. front()
  // needs at least one message to exist.
  EXPECT_EQ(p.Messages().front(),
            "a 'matrix' declares exactly 2 dimension length(s) inside its brackets, found 1: a vector is 'vector[N] "
            "of T' and a matrix is 'matrix[R,C] of T'");
  // The class follows the word "matrix", not the number of lengths: M keeps class 2 although only
  // one length was read, and that one length stays in the tree.
  EXPECT_EQ(Array(p, "M")->TensorClass(), 2);
  EXPECT_EQ(Array(p, "M")->Dimensions().size(), 1u);
  EXPECT_TRUE(Array(p, "V")->IsDevicePlaced());
  EXPECT_FALSE(Array(p, "H")->IsDevicePlaced());
  // For "tensor" the class comes from the number of lengths instead: [4] gives 1, [4, 4] gives 2
  // as for a matrix, and [2, 3, 4] gives 3.
  EXPECT_EQ(Array(p, "A")->TensorClass(), 1);
  EXPECT_EQ(Array(p, "B")->TensorClass(), 2);
  EXPECT_EQ(Array(p, "C")->TensorClass(), 3);
  // "on" followed by anything but "gpu" is left for whatever follows.
  EXPECT_FALSE(ParseTypes("H = vector[4] of float32 on host;").Codes().empty());
}

TEST(Types, ArrayDimensions) {
  // Dimensions separated by a comma and dimensions in brackets of their own must give the same
  // flat list of two, not an array nested in an array.
  for (const char* entry : {"T = array[Color, 1..3] of real;", "T = array[Color][1 .. 3] of real;"}) {
    Parsed p = ParseTypes(entry);
    auto* array = Array(p, "T");
    ASSERT_NE(array, nullptr) << entry;
    // Stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(array->Dimensions().size(), 2u) << entry;
    // The name Color becomes a type specifier and 1..3 a range specifier, in source order.
    EXPECT_NE(dynamic_cast<ast::ArrayDimensionTypeSpecifier*>(array->Dimensions()[0]), nullptr);
    EXPECT_NE(dynamic_cast<ast::ArrayDimensionRangeSpecifier*>(array->Dimensions()[1]), nullptr);
    EXPECT_FALSE(array->IsBoundless());
  }
  // Without brackets there are no dimensions, and the array counts as boundless.
  EXPECT_TRUE(Array(ParseTypes("T = array of real;"), "T")->IsBoundless());
  auto* refused = Array(ParseTypes("T = array[10] of real;"), "T");
  EXPECT_TRUE(refused->Dimensions().empty());
  EXPECT_FALSE(refused->IsBoundless());
}

TEST(Types, GenericTypeParameters) {
  Parsed p = ParseTypes("T of (K, V) = record key : K; val : V; end; L of E = array of E;");
  ASSERT_THAT(p.Codes(), IsEmpty());
  auto* t = Type(p, "T");
  ASSERT_EQ(t->TypeParameters().size(), 2u);
  EXPECT_EQ(t->TypeParameters()[0]->IdentifierName(), "K");
  EXPECT_EQ(t->TypeParameters()[1]->IdentifierName(), "V");
  // From the name (token 4) to the closing semicolon (token 22).
  EXPECT_EQ(t->SourceSpan(), std::make_pair(std::int64_t{4}, std::int64_t{22}));
  // A single parameter may be written without parentheses, as in "L of E".
  EXPECT_EQ(Type(p, "L")->TypeParameters().size(), 1u);
}

TEST(Types, ExportMarksInTypeSections) {
  // The mark stands after the word "type", before the declared name, but in front of the word
  // "function".
  Parsed p = ParseText("program p; type exp T = integer; exp function f(): T; begin end; begin end.");
  ASSERT_THAT(p.Codes(), IsEmpty());
  EXPECT_TRUE(p.Find("T")->IsExportMarked());
  EXPECT_TRUE(p.Find("f")->IsExportMarked());
}

TEST(Shapes, ShareOneSynthesizedDeclarationPerSpelling) {
  Parsed p = ParseText(
      "program p; var a : array[0..3] of float64; b : array [0 .. 3] of float64; m : matrix[2,2] of float32; "
      "begin end.");
  ASSERT_THAT(p.Codes(), IsEmpty());
  // Three variables give five declarations. a and b differ only in spacing and share one shape,
  // "matrix[2,2]" is respelled with a space after the comma, and the shapes come before the
  // variables in order of first use.
  EXPECT_THAT(p.DeclarationNames(),
              ElementsAre("array[0..3] of float64", "matrix[2, 2] of float32", "a", "b", "m"));
  EXPECT_EQ(p.Find("a")->DataTypeName(), "array[0..3] of float64");
  EXPECT_EQ(p.Find("b")->DataTypeName(), "array[0..3] of float64");
}

TEST(Shapes, HeadingShapesMoveOutUnlessTheyMentionTheBodysGenerics) {
  Parsed p = ParseText(
      "program p;\n"
      "procedure f(a : vector[3] of float32, b : array of T, c : pointer vector[2] of int8);\n"
      "gen T is Numeric;\n"
      "begin end;\n"
      "begin x := new span of uint8 end.");
  ASSERT_THAT(p.Codes(), IsEmpty());
  EXPECT_NE(p.Find("vector[3] of float32"), nullptr);
  EXPECT_NE(p.Find("vector[2] of int8"), nullptr);
  EXPECT_NE(p.Find("span of uint8"), nullptr);
  // T is declared by "gen" inside the body, so a shape that mentions it cannot move out to the
  // program, where T is not known.
  EXPECT_EQ(p.Find("array of T"), nullptr);
  auto* f = static_cast<ast::FunctionDeclaration*>(p.Find("f"));
  // Only the pointed-to vector gets a declaration of its own; the pointer remains a "ptr." prefix
  // on the parameter's type name.
  EXPECT_EQ(f->Parameters()[2]->DataTypeName(), "ptr.vector[2] of int8");
  std::vector<std::string> inner;
  for (auto* d : Parsed::Written(f->Block())) inner.push_back(d->IdentifierName());
  // The parameters come first, then T, and "array of T" only after the T it refers to. The two
  // vector shapes are absent because they moved out to the program.
  EXPECT_THAT(inner, ElementsAre("a", "b", "c", "T", "array of T"));
}

}  // namespace
}  // namespace vorn::parser
