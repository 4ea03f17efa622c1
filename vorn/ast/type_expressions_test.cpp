/*
 * Builds type expressions and payloads in an arena and checks that child lists, parent links,
 * token index pairs and text forms agree with one another. Children are then replaced, and both
 * the returned code, 0 for success, and the node's own accessors are read, since a replacement has
 * to reach the typed fields as well as the list. Name searches are tried on array forms, and field
 * paths on structure fields that live in a second arena.
 */
#include "vorn/ast/type_expressions.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/structure.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

namespace ts = ostel::typesystem;
using testing::CodeOf;

// The framework makes a new fixture for each test, so no node carries over from one test to the
// next.
class TypeExpressionTest : public ::testing::Test {
 protected:
  Expression* Number(const char* text) {
    return newLiteralUse(arena, text, LiteralHint::Integer, LiteralSign::NoSign, 0);
  }
  IdentifierUse* Name(const char* name) {
    return newIdentifierUse(arena, name, IdentifierKind::Constant, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  }
  // Holds the nodes behind the raw pointers of a test and lives as long as the fixture, so they
  // stay valid to the end of the test body and nothing is deleted by hand.
  NodeArena arena;
};

TEST_F(TypeExpressionTest, ArrayDimensionsShareTheArraysChildList) {
  auto* low = Number("1");
  auto* high = Number("3");
  auto* range = arena.Make<ArrayDimensionRangeSpecifier>(OrdinalRangeBound{low, high, 4, 6});
  auto* colors = arena.Make<ArrayDimensionTypeSpecifier>("Color", 8);
  auto* array = newArrayTypeExpression(arena, {range, colors}, "int32", false, false, 2, 10);
  // Two dimensions, but only the range has expressions; Color is a name and adds no entry.
  EXPECT_EQ(array->Children(), (std::vector<Node*>{low, high}));
  EXPECT_EQ(low->Parent(), array);
  EXPECT_EQ(array->IndexPair(), (IndexPair{2, 10}));

  auto* newLow = Number("0");
  auto* newHigh = Number("9");
  ASSERT_EQ(CodeOf(array->SetChildren({newLow, newHigh})), 0);
  EXPECT_EQ(range->OrdinalRange().LowerBoundExpression, newLow);
  EXPECT_EQ(range->OrdinalRange().UpperBoundExpression, newHigh);
  EXPECT_EQ(newHigh->Parent(), array);
  EXPECT_EQ(colors->IndexTypeName(), "Color");
  // The array now expects two nodes, both for the range, so one is too few.
  EXPECT_EQ(CodeOf(array->SetChildren({newLow})), kChildCountMismatch);
  EXPECT_EQ(CodeOf(colors->setChildNodes({newLow})), kChildCountMismatch);
  // Two entries match the count of the range, so it is the statement in second place that causes
  // this error.
  EXPECT_EQ(CodeOf(range->setChildNodes({newLow, newCompoundStatement(arena, {}, 0, 0)})), kIncompatibleChildTypes);

  auto* span = NewSpanTypeExpression(arena, "uint8", 0, 1);
  EXPECT_TRUE(span->IsSpan());
  EXPECT_FALSE(span->IsBoundless());
  EXPECT_TRUE(span->Dimensions().empty());
  EXPECT_EQ(span->TensorClass(), 0);
  auto* vector = NewBoundlessTensorTypeExpression(arena, 1, "float32", 0, 1);
  EXPECT_TRUE(vector->IsBoundless());
  EXPECT_EQ(vector->TensorClass(), 1);
  auto* matrix = NewTensorTypeExpression(
      arena, 2, {arena.Make<ArrayDimensionLengthSpecifier>(Number("2"), 3), arena.Make<ArrayDimensionLengthSpecifier>(nullptr, 5)},
      "float64", 0, 1);
  // The second length is null, which leaves one child for two dimensions.
  EXPECT_EQ(matrix->Children().size(), 1u);
  EXPECT_FALSE(matrix->IsPacked());
}

TEST_F(TypeExpressionTest, KindsWithoutOrWithOptionalChildren) {
  auto* literals = arena.Make<EnumTypeExpression>(std::vector<EnumTypeLiteral>{}, 7);
  EXPECT_EQ(literals->IndexPair(), (IndexPair{7, 7}));
  EXPECT_EQ(CodeOf(literals->SetChildren({})), 0);
  EXPECT_EQ(CodeOf(literals->SetChildren({Number("1")})), kChildCountMismatch);
  auto* colors = arena.Make<EnumTypeExpression>(std::vector<EnumTypeLiteral>{{"red", 8}, {"green", 10}}, 7);
  // The end is the index of the last literal, green at 10, and not that of the first.
  EXPECT_EQ(colors->IndexPair(), (IndexPair{7, 10}));
  auto* domain = arena.Make<ErrorDomainTypeExpression>();
  EXPECT_EQ(domain->String(), "");

  auto* field = newBitrecordFieldDeclaration(arena, "ready", "bool", nullptr, 3, 5);
  EXPECT_EQ(field->AccessMode(), 0);
  EXPECT_EQ(field->String(), "declaration(bitrecord field declaration,name=ready,type=bool,used=0)");
  EXPECT_EQ(field->IndexPair(), (IndexPair{3, 5}));
  auto* bits = newBitrecordTypeExpression(arena, nullptr, {field}, 1, 2);
  // The width is null, so the field comes first in the list.
  EXPECT_EQ(bits->Children(), std::vector<Node*>{field});
  EXPECT_EQ(field->Parent(), bits);
  auto* width = Number("8");
  auto* wide = newBitrecordTypeExpression(arena, width, {}, 1, 2);
  auto* replacement = Number("16");
  // With no fields the width is the whole child list, and the one new node must land there.
  ASSERT_EQ(CodeOf(wide->SetChildren({replacement})), 0);
  EXPECT_EQ(wide->WidthExpression(), replacement);

  auto* subrange = newSubrangeTypeExpression(arena, Number("1"), nullptr, 3, 5, 3);
  EXPECT_EQ(subrange->Children().size(), 1u);
  // The upper bound is absent, yet its index 5 still closes the pair.
  EXPECT_EQ(subrange->IndexPair(), (IndexPair{3, 5}));
  EXPECT_EQ(newBitsetTypeExpression(arena, nullptr, 0, 0)->Children().size(), 0u);
  EXPECT_EQ(newWideIntegerTypeExpression(arena, Number("128"), true, 0, 1)->String(), "wide integer type expression");
}

TEST_F(TypeExpressionTest, ShapeFormsMentionNames) {
  auto* byLength = NewTensorTypeExpression(arena, 1, {arena.Make<ArrayDimensionLengthSpecifier>(Name("N"), 3)},
                                           "float32", 0, 1);
  auto* type = arena.Make<DataTypeDeclarationNode>("Vec");
  type->SetTypeExpression(byLength);
  EXPECT_TRUE(ShapeFormMentionsAnyName(type, {"N"}));
  EXPECT_FALSE(ShapeFormMentionsAnyName(type, {"M"}));
  // With no names to look for, nothing can match, even though the form does mention N.
  EXPECT_FALSE(ShapeFormMentionsAnyName(type, {}));

  // M sits inside the sum 1 + M, so finding it takes a search that goes down into the operands of
  // a bound.
  auto* sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, Number("1"), Name("M"), 0);
  auto* byRange = newArrayTypeExpression(
      arena, {arena.Make<ArrayDimensionRangeSpecifier>(OrdinalRangeBound{Number("0"), sum, 0, 0})}, "T", false, false,
      0, 1);
  auto is = [](const char* want) { return [want](const std::string& name) { return name == want; }; };
  EXPECT_TRUE(arrayFormMentions(byRange, is("M")));
  // T is the element type name, which counts as written without being an expression.
  EXPECT_TRUE(arrayFormMentions(byRange, is("T")));
  EXPECT_FALSE(arrayFormMentions(byRange, is("N")));
  auto* record = arena.Make<DataTypeDeclarationNode>("R");
  record->SetTypeExpression(newRecordTypeExpression(arena, {}, false, 0));
  // R is the name of the declaration itself and its type is a record, not an array, so there is no
  // form to search.
  EXPECT_FALSE(ShapeFormMentionsAnyName(record, {"R"}));
}

TEST_F(TypeExpressionTest, Payloads) {
  auto* field = newFieldPayload(arena, "x", 0);
  EXPECT_EQ(field->String(), "field payload(name=x)");
  EXPECT_EQ(CodeOf(field->SetChildren({})), 0);
  EXPECT_EQ(CodeOf(field->SetChildren({Number("1")})), kChildCountMismatch);
  EXPECT_EQ(field->Leaf(), nullptr);

  ts::TypeArena types;
  auto* a = ts::NewStructureField(types, "a", ts::UnknownType());
  auto* b = ts::NewStructureField(types, "b", ts::UnknownType());
  auto* c = ts::NewStructureField(types, "c", ts::UnknownType());
  // On an empty path, setting the leaf makes a path of that one field.
  field->SetLeaf(a);
  EXPECT_EQ(field->FieldPath(), std::vector<const StructureField*>{a});
  field->SetFieldPath({a, b});
  // Kept from before the next change, to show that setting a leaf leaves a path read earlier as it
  // was.
  auto earlier = field->FieldPath();
  // Replaces the last step only: {a, b} becomes {a, c}.
  field->SetLeaf(c);
  EXPECT_EQ(field->FieldPath(), (std::vector<const StructureField*>{a, c}));
  EXPECT_EQ(earlier, (std::vector<const StructureField*>{a, b}));
  // Null clears the whole path, not just its last step.
  field->SetLeaf(nullptr);
  EXPECT_TRUE(field->FieldPath().empty());

  auto* first = Number("1");
  auto* second = Number("2");
  auto* index = newIndexPayload(arena, {first, second}, 0);
  EXPECT_EQ(index->String(), "index payload(dimensions=2)");
  EXPECT_EQ(index->Children(), (std::vector<Node*>{first, second}));
  auto* third = Number("3");
  // The new node takes the place of the old one, so the indices go from {1, 2} to {1, 3} and the
  // first keeps its parent.
  ASSERT_EQ(CodeOf(index->ReplaceChild(second, third)), 0);
  EXPECT_EQ(index->Indices(), (std::vector<Expression*>{first, third}));
  EXPECT_EQ(third->Parent(), index);
  EXPECT_EQ(first->Parent(), index);

  auto* range = newRangePayload(arena, Number("1"), Number("5"), 0);
  EXPECT_EQ(range->String(), "range payload(use(kind=literal use,value=1,type=unknown) .. "
                             "use(kind=literal use,value=5,type=unknown))");
  EXPECT_EQ(range->PayloadKind(), PayloadKind::RangePayload);
}

}  // namespace
}  // namespace vorn::ast
