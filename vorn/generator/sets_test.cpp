/*
 * Checks how set constructors and aggregate literals are lowered, by generating code for small
 * programs and inspecting the resulting instructions. The tests put types on the constructors and
 * literals by hand, and must do so before lowering, because an untyped one stops the generator.
 * Statements are lowered by index into one growing stream, so a test that looks at a later
 * statement first records the stream's size and reads from there. Assertions cover the order of
 * operations, which temporary is written, and the errors raised for wrong types or a missing set
 * target.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/structure.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace ts = ostel::typesystem;
using testing::Analyzed;
using testing::IntegerOf;
using testing::Last;
using testing::OperationsFrom;
using ::testing::ElementsAre;

// The shapes are chosen so that mistakes show. Seg nests two Pt records, which gives two-field
// paths. Grid starts its dimensions at 1 and 5, so a declared index cannot pass for a zero-based
// one.
constexpr const char* kDeclarations =
    "program p;\n"
    "type Digit = 0..9; Digits = set of Digit;\n"
    "     Pt = record x, y : int32; end; Seg = record a, b : Pt; end;\n"
    "     Pts = array[0..1] of Pt; Grid = array[1..2, 5..7] of int32;\n"
    "var d : Digit; ds : Digits; k : bool; pt : Pt; sg : Seg; ps : Pts; g : Grid;\n";

std::string Program(const std::string& body) { return testing::ProgramOf(kDeclarations, body); }

// The lookup result is used unchecked, so the name must be one that kDeclarations declares at
// program level.
const ts::TypeDescriptor* DeclaredType(const Analyzed& a, const std::string& name) {
  return a.Root()->DeclarationScope()->LookupDeclarationByNameCurrent(name)->Symbol()->DataType();
}

// Gives every set constructor under the node the type, as the analyzer will.
void TypeConstructors(ast::Node* node, const ts::TypeDescriptor* type) {
  (void)ast::Walk(node, ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* at, const ast::WalkArgument&) {
    // Nested constructors get the same type as the outer one, which is how the inner `[2]` of
    // `[[2], 3]` becomes a set of its own.
    if (auto* constructor = dynamic_cast<ast::SetConstructorExpression*>(at)) constructor->SetResolvedDataType(type);
  });
}

// Gives the aggregate literal and the literals nested in it the type's shape: record fields and
// array elements in turn.
void TypeLiteral(ast::Expression* expression, const ts::TypeDescriptor* type) {
  auto* literal = dynamic_cast<ast::AggregateLiteralExpression*>(expression);
  // Recursion ends at anything that is not an aggregate literal, such as a plain number.
  if (literal == nullptr) return;
  literal->SetResolvedDataType(type);
  const auto elements = literal->Elements();
  if (const auto* record = ts::AsInterface<ts::StructureTypeDescriptor>(type)) {
    const auto fields = record->Fields();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // A named literal may list fields in any order, so the field is looked up by name: in `(y:
      // 1, x: 2)` element 0 belongs to y. A positional literal pairs element i with field i and so
      // must not have more elements than the record has fields.
      const auto* field = literal->IsFieldNamed() ? record->Field(literal->FieldNames()[i]) : fields[i];
      TypeLiteral(elements[i], field->DataType());
    }
  } else if (const auto* array = ts::AsInterface<ts::ArrayTypeDescriptor>(type)) {
    for (auto* element : elements) TypeLiteral(element, array->ElementType());
  }
}

TEST(SetConstructors, AValueClearsItsSetAndSetsEachElement) {
  Analyzed a(Program("ds := [1, 3..5];\nds := []"));
  const auto* digits = DeclaredType(a, "ds");
  TypeConstructors(a.Root(), digits);
  const qi::Address* set = a.Lower(0);
  // One clear, then the value 1 and its bit, then both bounds of 3..5 before the single range
  // instruction.
  EXPECT_THAT(a.Operations(),
              ElementsAre("bitClearAll", "copyLiteral", "bitSetOne", "copyLiteral", "copyLiteral", "bitSetRange"));
  auto stream = a.Stream();
  EXPECT_EQ(stream[0]->Quadruple.Result, set);
  EXPECT_EQ(stream[2]->Quadruple.Arg1, set);
  EXPECT_EQ(stream[5]->Quadruple.Arg1, set);
  EXPECT_EQ(stream[5]->InternalLabels.size(), 2u);
  const std::size_t first = stream.size();
  a.Lower(1);
  EXPECT_THAT(OperationsFrom(a, first), ElementsAre("bitClearAll"));
  // Both constructors, the empty one included, must have dropped their targets.
  EXPECT_TRUE(a.G().setConstructorStack.empty());
  a.ExpectContract();
}

// The value of the outer constructor's first element is itself a constructor. The inner set
// receives 2, then the outer set receives the inner result, then 3. The last write shows that the
// outer target is current again once the inner constructor has ended.
TEST(SetConstructors, ANestedConstructorWritesItsOwnTarget) {
  Analyzed a(Program("ds := [[2], 3]"), {}, ostel::platform::StringEncoding::Utf32, {5055});
  TypeConstructors(a.Root(), DeclaredType(a, "ds"));
  const qi::Address* outer = a.Lower(0);
  std::vector<std::string> writes;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::BitSetOne) {
      // Addresses are compared by identity, so any target other than the outer temporary counts as
      // inner.
      writes.push_back(i->Quadruple.Arg1 == outer ? "outer" : "inner");
    }
  }
  EXPECT_THAT(writes, ElementsAre("inner", "outer", "outer"));
  a.ExpectContract();
}

TEST(SetConstructors, MembershipInAWrittenConstructorComparesEachMember) {
  Analyzed a(Program("k := d in [];\nk := d in [4];\nk := d in [4, 6..8]"));
  TypeConstructors(a.Root(), DeclaredType(a, "ds"));
  const qi::Address* none = a.Lower(0);
  // The coercion pass casts the tested value to the element type's storage type.
  EXPECT_THAT(a.Operations(), ElementsAre("loadVariable", "cast", "copyLiteral"));
  EXPECT_FALSE(std::get<bool>(a.Stream().back()->Quadruple.Arg1->Value.data()));
  EXPECT_EQ(none->DataType->String(), "bool");
  std::size_t from = a.Stream().size();
  a.Lower(1);
  // A lone member needs no `or`: its `equal` is the result.
  EXPECT_THAT(OperationsFrom(a, from), ElementsAre("loadVariable", "cast", "copyLiteral", "equal"));
  from = a.Stream().size();
  a.Lower(2);
  // The range contributes two comparisons joined by `and`, which `or` then joins to the test for
  // 4.
  EXPECT_THAT(OperationsFrom(a, from), ElementsAre("loadVariable", "cast", "copyLiteral", "equal", "copyLiteral",
                                                   "greaterEqual", "copyLiteral", "lessEqual", "and", "or"));
  a.ExpectContract();
}

TEST(SetConstructors, BrokenInvariants) {
  Analyzed a(Program("ds := [1]"));
  auto* constructor = static_cast<ast::SetConstructorExpression*>(a.Value(0));
  // The element is visited directly, without its constructor, so no target has been pushed.
  EXPECT_EQ(testing::InternalErrorOf([&] { constructor->Elements().front()->Accept(a.G()); }), 11037);
  constructor->SetResolvedDataType(a.Root()->TypeRegistry()->BuiltInDataType("int32"));
  // A type that is resolved but is no set is an internal error, unlike the missing type below.
  EXPECT_EQ(testing::InternalErrorOf([&] { constructor->Accept(a.G()); }), 11036);
  // One the analyzer left untyped stops, naming what is missing.
  constructor->SetResolvedDataType(nullptr);
  EXPECT_THROW(constructor->Accept(a.G()), UnsupportedConstruct);
}

// Stores follow the order written in the literal, y before x, and not the order in which Pt
// declares its fields.
TEST(AggregateLiterals, RecordFieldsAreStoredByName) {
  Analyzed a(Program("pt := (y: 1, x: 2);\nsg := ((1, 2), (3, 4))"));
  TypeLiteral(a.Value(0), DeclaredType(a, "pt"));
  TypeLiteral(a.Value(1), DeclaredType(a, "sg"));
  const qi::Address* record = a.Lower(0);
  std::vector<std::string> stores;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation != qi::Operation::StoreStructureField) continue;
    EXPECT_EQ(i->Quadruple.Result->Name, record->Name);
    stores.push_back(i->Quadruple.Result->Projection->Segments.back().Field->FieldName + "=" + i->Quadruple.Arg1->Name);
  }
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[0].substr(0, 2), "y=");
  EXPECT_EQ(stores[1].substr(0, 2), "x=");
  const std::size_t from = a.Stream().size();
  const qi::Address* segment = a.Lower(1);
  // The nested records are stored through two-field paths into the outer temporary.
  std::vector<std::int64_t> offsets;
  for (std::size_t n = from; n < a.Stream().size(); ++n) {
    const auto* i = a.Stream()[n];
    if (i->Quadruple.Operation != qi::Operation::StoreStructureField) continue;
    EXPECT_EQ(i->Quadruple.Result->Name, segment->Name);
    EXPECT_EQ(i->Quadruple.Result->Projection->Segments.size(), 2u);
    offsets.push_back(i->Quadruple.Result->Projection->TotalByteOffset);
  }
  // Pt holds two int32 fields, 8 bytes in all, so a.x and a.y lie at 0 and 4, and b.x and b.y at 8
  // and 12.
  EXPECT_THAT(offsets, ElementsAre(0, 4, 8, 12));
  a.ExpectContract();
}

TEST(AggregateLiterals, ArraysStoreRowMajorAndRecordElementsThroughTheirAddress) {
  Analyzed a(Program("g := ((1, 2, 3), (4, 5, 6));\nps := ((1, 2), (3, 4))"));
  TypeLiteral(a.Value(0), DeclaredType(a, "g"));
  TypeLiteral(a.Value(1), DeclaredType(a, "ps"));
  a.Lower(0);
  std::vector<std::int64_t> indexes;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation != qi::Operation::StoreArrayElement) continue;
    // The index operand is a temporary, so its number is recovered from the literal copy that
    // produced that same address.
    for (auto* j : a.Stream()) {
      if (j->Quadruple.Operation == qi::Operation::CopyLiteral && j->Quadruple.Result == i->Quadruple.Arg2) {
        indexes.push_back(*j->Quadruple.Arg1->Value.Integer());
      }
    }
    // Stores use zero-based positions although Grid is declared from 1 and 5, so the projection's
    // lower bound must be 0.
    EXPECT_EQ(i->Quadruple.Result->Projection->Segments.back().Array->LowerBound, 0);
  }
  // Rows have three elements, so the value 4, first in the second row, lands at 1 * 3 + 0 = 3.
  EXPECT_THAT(indexes, ElementsAre(0, 1, 2, 3, 4, 5));
  const std::size_t from = a.Stream().size();
  a.Lower(1);
  std::vector<std::string> shape;
  for (std::size_t n = from; n < a.Stream().size(); ++n) {
    const auto* i = a.Stream()[n];
    if (i->Quadruple.Operation == qi::Operation::LoadArrayElement) {
      EXPECT_EQ(i->Quadruple.Arg1->Modifier, qi::MemoryModifier::Address);
      shape.push_back("address");
    } else if (i->Quadruple.Operation == qi::Operation::StoreStructureField) {
      EXPECT_EQ(i->Quadruple.Result->Modifier, qi::MemoryModifier::Indirect);
      shape.push_back("field");
    }
  }
  // For each record element its address is taken once, and both fields are then stored indirectly
  // through it.
  EXPECT_THAT(shape, ElementsAre("address", "field", "field", "address", "field", "field"));
  a.ExpectContract();
}

TEST(AggregateLiterals, ATrackedFieldGetsAZeroTapeId) {
  // The literal's shape is made here; the analyzer refuses it for the declared record.
  Analyzed a(Program("pt := (1.5, 2)"), {}, ostel::platform::StringEncoding::Utf32, {5499});
  const auto* registry = a.Root()->TypeRegistry();
  auto& arena = registry->Arena();
  std::vector<ts::StructureField*> fields{
      ts::NewStructureField(arena, "v",
                            ts::NewTrackedTypeDescriptor(arena, registry->BuiltInDataType("float64"),
                                                         ts::DataTypeOrigin::Vorn, registry->Abi())),
      ts::NewStructureField(arena, "n", registry->BuiltInDataType("int32"))};
  const auto* record =
      ts::NewStructureTypeDescriptor(arena, "T", fields, false, ts::DataTypeOrigin::Vorn, registry->Abi());
  record->Size();
  static_cast<ast::AggregateLiteralExpression*>(a.Value(0))->SetResolvedDataType(record);
  a.Lower(0);
  std::vector<std::string> stored;
  for (auto* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::StoreStructureField) {
      stored.push_back(i->Quadruple.Result->Projection->Segments.back().Field->FieldName);
    }
  }
  // Two written values give three stores: the tracked field v also gets its id, directly after its
  // value and before n.
  EXPECT_THAT(stored, ElementsAre("v", "v.id", "n"));
  a.ExpectContract();
}

// A set type is neither record nor array, so the literal raises an internal error, while a null
// type stops as an unsupported construct.
TEST(AggregateLiterals, ALiteralTypedAsASetIsRefused) {
  Analyzed a(Program("pt := (1, 2)"));
  static_cast<ast::AggregateLiteralExpression*>(a.Value(0))->SetResolvedDataType(DeclaredType(a, "ds"));
  EXPECT_EQ(testing::InternalErrorOf([&] { a.Value(0)->Accept(a.G()); }), 11043);
  static_cast<ast::AggregateLiteralExpression*>(a.Value(0))->SetResolvedDataType(nullptr);
  EXPECT_THROW(a.Value(0)->Accept(a.G()), UnsupportedConstruct);
}

}  // namespace
}  // namespace vorn::generator
