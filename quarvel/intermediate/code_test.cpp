/*
 * Checks operands, quadruples, instructions, address projections and the arena's block lookup
 * through small tables of inputs and expected results. The fixture supplies type descriptors and
 * an arena; its helpers build operands there, which the tests combine into quadruples or
 * instructions and then validate, format or modify. Refusals show up in two ways: contract
 * validation returns a result carrying an error, while the projection and instruction makers throw
 * or raise an internal error. The block finder test at the end stands apart from the fixture and
 * works on made-up address ranges.
 */
#include "quarvel/intermediate/code.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "quarvel/intermediate/block_finder.h"
#include "quarvel/intermediate/failures.h"
#include "quarvel/intermediate/test_types.h"

namespace quarvel::intermediate {
namespace {

using ostel::typesystem::NewStructureField;
using ostel::typesystem::StructureTypeDescriptor;
using ostel::typesystem::UnknownType;
using testing::ExpectInternalError;
using testing::TestTypes;

// A type without a size, as a generic parameter is.
class SizelessType final : public TypeDescriptor {
 public:
  SizelessType() : TypeDescriptor(ostel::typesystem::DataTypeKind::Generic, ostel::typesystem::DataTypeOrigin::Vorn) {}
  std::int64_t Alignment() const override { return 0; }
  bool Equal(const TypeDescriptor* other) const override { return other == this; }
  // A negative size is what the array element test needs: the projection maker must refuse this
  // type and quote both the -1 and the name T in its message.
  std::int64_t Size() const override { return -1; }
  std::string String() const override { return "T"; }
};

// A tracked value over an inner type.
class TrackedType final : public ostel::typesystem::TrackedTypeDescriptor {
 public:
  explicit TrackedType(const TypeDescriptor* inner)
      : TrackedTypeDescriptor(ostel::typesystem::DataTypeKind::Tracked, ostel::typesystem::DataTypeOrigin::Vorn),
        inner_(inner) {}
  // Field path projections are expected to look through to this type, so a field of a tracked
  // pointer can be followed as if it were the pointer itself.
  const TypeDescriptor* InnerType() const override { return inner_; }
  std::int64_t Alignment() const override { return inner_->Alignment(); }
  bool Equal(const TypeDescriptor* other) const override { return other == this; }
  // The value takes 8 bytes more than its inner type but keeps the inner alignment, so a tracked
  // pointer placed after a boolean starts where a plain pointer would.
  std::int64_t Size() const override { return inner_->Size() + 8; }
  std::string String() const override { return "tracked " + inner_->String(); }

 private:
  // Not owned: the inner descriptor must outlive this one, since alignment, size and text are read
  // through it on each call.
  const TypeDescriptor* inner_;
};

class QuarvelCodeTest : public ::testing::Test {
 protected:
  // An operand of the variant, or the empty address.
  const Address* Of(Variant variant) {
    // There is no default case, so a number outside the enumerators falls through to the null
    // return below. Apart from the empty address, each call makes a new operand in the arena, so
    // two operands of the same variant are distinct objects.
    switch (variant) {
      case Variant::Empty:
        return EmptyAddress();
      case Variant::Temporary:
        return NewTemporaryAddress(arena, "t1.1", types.int64);
      case Variant::Literal:
        return NewLiteralAddress(arena, types.int64, 5);
      case Variant::Parameter:
        return NewParameterAddress(arena, "p", types.int64, 0, ParameterPassingMode::ByValue, MemoryModifier::Value);
      case Variant::Variable:
        return NewVariableAddress(arena, "v", types.int64, 0, MemoryModifier::Value);
    }
    return nullptr;
  }
  // The braces follow the field order of the quadruple, both arguments, the result and then the
  // operation, although the helper takes the operation first.
  Quadruple Quad(Operation op, Variant a1, Variant a2, Variant r) { return {Of(a1), Of(a2), Of(r), op}; }

  // Declared before the arena and therefore destroyed after it: addresses in the arena point at
  // these descriptors, which must not go first.
  TestTypes types;
  Arena arena;
};

TEST_F(QuarvelCodeTest, OperationTableNamesAndValueDefinitions) {
  std::set<std::string> names;
  // Each code between the first and the last operation needs a name of its own; the set's insert
  // reports false on the second use of a name, so a copied table row is caught.
  for (std::int64_t code = kFirstOperation; code <= kLastOperation; ++code) {
    std::string name = String(static_cast<Operation>(code));
    EXPECT_FALSE(name.empty()) << code;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_EQ(String(Operation::LoadDynamicArrayField), "loadDynamicArrayField");
  // Numbers just outside the enumerations must give an empty text instead of reading past a table.
  // As names inside the operation range may not be empty, 0 and 75 have to lie outside it.
  EXPECT_EQ(String(static_cast<Operation>(0)), "");
  EXPECT_EQ(String(static_cast<Operation>(75)), "");
  EXPECT_EQ(String(static_cast<Variant>(5)), "");
  EXPECT_EQ(String(MemoryModifier::Indirect), "indirect");
  EXPECT_EQ(Rune(PrefixType::DataType), 'd');

  // The codes whose operations define no value. The loop below also asks about 0 and 75, which
  // name no operation; they are not in this set, so DefinesValue must answer true for them.
  const std::set<std::int64_t> noValue = {26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 38, 39,
                                          49, 50, 51, 52, 53, 58, 59, 62, 64, 65, 73};
  for (std::int64_t code = 0; code <= 75; ++code) {
    EXPECT_EQ(DefinesValue(static_cast<Operation>(code)), !noValue.contains(code)) << code;
  }
}

TEST_F(QuarvelCodeTest, EveryAdmittedShapePassesAndNothingElse) {
  // Three operands of five variants give 125 shapes to try for each operation.
  constexpr Variant kAll[] = {Variant::Empty, Variant::Temporary, Variant::Literal, Variant::Parameter,
                              Variant::Variable};
  std::size_t rows = 0;
  for (const OperationInfo& info : Operations()) {
    if (info.ShapeCount > 0) ++rows;
    for (Variant a1 : kAll) {
      for (Variant a2 : kAll) {
        for (Variant r : kAll) {
          AddressesContract shape{a1, a2, r};
          bool admitted = false;
          // The expected answer comes from the operation's own row, so this compares the validator
          // with the table and does not prove the table right. An operation without shapes must
          // refuse all 125.
          for (const auto& s : info.AdmittedShapes()) admitted = admitted || s == shape;
          auto result = Quad(info.Operation, a1, a2, r).ValidateAddressesContract();
          // Has to be an assertion that ends the test: the branches below read the value or the
          // error, and which of them exists depends on this answer being the expected one.
          ASSERT_EQ(result.Ok(), admitted) << info.Name << " " << String(a1) << "," << String(a2) << "," << String(r);
          if (admitted) {
            EXPECT_EQ(result.Value(), shape);
          } else {
            EXPECT_TRUE(ostel::errors::HasFailure(result.Err(), {kInvalidAddressesContract}));
            EXPECT_TRUE(ostel::errors::HasSeverity(result.Err(), ostel::errors::Severity::Fatal));
          }
        }
      }
    }
  }
  // A row that lost its shapes would still agree with the validator above, as both would then
  // refuse everything. The count of operations with at least one shape catches that.
  EXPECT_EQ(rows, 73u);
}

TEST_F(QuarvelCodeTest, RefusedShapesReport10001) {
  using V = Variant;
  struct Case {
    Operation op;
    V a1, a2, r;
  };
  // Written out by hand, so these refusals hold independently of the table the previous test
  // relies on. The last two rows use numbers that name no operation and must be refused like a
  // wrong shape, not looked up out of range.
  const Case cases[] = {
      {Operation::Add, V::Temporary, V::Temporary, V::Literal},
      {Operation::Add, V::Temporary, V::Literal, V::Temporary},
      {Operation::Call, V::Literal, V::Literal, V::Temporary},
      {Operation::StoreVariable, V::Variable, V::Empty, V::Variable},
      {Operation::BoundsCheck, V::Temporary, V::Variable, V::Empty},
      {Operation::Phi, V::Empty, V::Empty, V::Temporary},
      {Operation::Phi, V::Temporary, V::Temporary, V::Temporary},
      {static_cast<Operation>(0), V::Empty, V::Empty, V::Empty},
      {static_cast<Operation>(75), V::Temporary, V::Temporary, V::Temporary},
  };
  for (const Case& c : cases) {
    auto result = Quad(c.op, c.a1, c.a2, c.r).ValidateAddressesContract();
    ASSERT_FALSE(result.Ok()) << String(c.op);
    EXPECT_TRUE(ostel::errors::HasFailure(result.Err(), {kInvalidAddressesContract}));
    // The error must also name the component it came from, which the exhaustive test does not
    // check.
    EXPECT_TRUE(ostel::errors::FromComponent(result.Err(), ostel::errors::Component::Intermediate));
  }
  // Only the kinds count: a projected variable with a modifier is still a variable.
  Address* place = NewVariableAddress(arena, "v", types.int64, 3, MemoryModifier::Indirect);
  // A local is enough here, because attaching copies the projection into the address.
  auto projection = NewArrayElementProjection(types.int32, 0);
  AttachAddressProjection(place, &projection);
  EXPECT_TRUE(Quadruple({place, EmptyAddress(), EmptyAddress(), Operation::NilCheck}).ValidateAddressesContract());

  // The message ends with the operation and its three operands in parentheses. Empty operands
  // print as nothing but keep their separators, hence "(p:int64, , )" for a lone parameter.
  auto argument = Quad(Operation::Argument, V::Parameter, V::Empty, V::Empty).ValidateAddressesContract();
  auto general = std::dynamic_pointer_cast<ostel::errors::GeneralError>(argument.Err());
  // The cast gives null when the error is of another kind, so this must stop the test before the
  // message is read.
  ASSERT_NE(general, nullptr);
  EXPECT_EQ(general->Message(), "invalid addresses contract for intermediate code operation: argument(p:int64, , )");
}

TEST_F(QuarvelCodeTest, AddressTexts) {
  const StructureTypeDescriptor* record = types.Structure("R", {{"a", types.int64}, {"f", types.int32}});
  Address* count = NewVariableAddress(arena, "count", types.int64, 2, MemoryModifier::Address);
  std::vector<const StructureField*> path = {record->Field("f")};
  auto projection = NewFieldPathProjection(path);
  // Extends the path by hand: the array segment is copied out of a temporary projection, and the
  // leaf type is then set to match the new end. The text must show this leaf, bool, and not the
  // int64 the variable itself has.
  projection.Segments.push_back(NewArrayElementProjection(types.boolean, 0).Segments[0]);
  projection.LeafDataType = types.boolean;
  AttachAddressProjection(count, &projection);

  Address* unknownLeaf = NewTemporaryAddress(arena, "t", types.int32);
  AddressProjection noLeaf;
  // With an unknown leaf type the text falls back on the type of the address, so "t:int32" is
  // expected.
  noLeaf.LeafDataType = UnknownType();
  AttachAddressProjection(unknownLeaf, &noLeaf);

  // A default address counts as empty whatever its other fields hold: the name and type set here
  // must not appear in the text.
  Address emptyWithFields;
  emptyWithFields.Name = "ignored";
  emptyWithFields.DataType = types.int64;

  struct Case {
    const Address* address;
    std::string text;
  };
  // The parts come in a fixed order: modifier, name, projection, type, depth. The plain value
  // modifier and a depth of 0 print nothing, while a depth of 1 prints "^1". A literal prints only
  // its type, so the 9 does not show.
  const Case cases[] = {
      {NewTemporaryAddress(arena, "t3.1", types.int64), "t3.1:int64"},
      {NewLiteralAddress(arena, types.int64, 9), ":int64"},
      {NewParameterAddress(arena, "p", types.int32, 1, ParameterPassingMode::ByConstantValue, MemoryModifier::Indirect),
       "indirect p:int32^1"},
      {count, "address count.f[]:bool^2"},
      {unknownLeaf, "t:int32"},
      {&emptyWithFields, ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatQuarvelAddress(c.address), c.text);
}

// The kinds and the temporary number share one word: each holds every value of its own beside the
// others' largest.
TEST_F(QuarvelCodeTest, AnAddressKeepsEveryKindBesideTheLargestNumber) {
  for (ParameterPassingMode mode : {ParameterPassingMode::ByValue, ParameterPassingMode::ByConstantValue,
                                    ParameterPassingMode::ByConstantAddress}) {
    for (Variant variant :
         {Variant::Empty, Variant::Temporary, Variant::Literal, Variant::Parameter, Variant::Variable}) {
      for (MemoryModifier modifier : {MemoryModifier::Value, MemoryModifier::Address, MemoryModifier::Indirect}) {
        Address a;
        // A negative depth shows that the field keeps its sign and that the writes after it leave
        // it alone.
        a.DepthDifference = -1;
        a.Mode = mode;
        a.Variant = variant;
        a.Modifier = modifier;
        // Written after the kinds, so a number that spilled over its bits would change one of the
        // values read back below. The loops make 3 * 5 * 3 = 45 combinations.
        a.TemporaryNumber = kLargestTemporaryNumber;
        EXPECT_EQ(a.Mode, mode);
        EXPECT_EQ(a.Variant, variant);
        EXPECT_EQ(a.Modifier, modifier);
        EXPECT_EQ(a.TemporaryNumber, kLargestTemporaryNumber);
        EXPECT_EQ(a.DepthDifference, -1);
      }
    }
  }
}

TEST_F(QuarvelCodeTest, ATokenIndexTheRecordCannotHoldIsRefused) {
  const Address* e = EmptyAddress();
  // The largest index that fits must come back unchanged; one more must throw instead of wrapping
  // to a negative number. The sum below is widened to 64 bits first, since adding 1 to INT32_MAX
  // as an int would overflow.
  EXPECT_EQ(NewInstruction(arena, Operation::Add, e, e, e, INT32_MAX)->TokenStreamIndex, INT32_MAX);
  EXPECT_THROW(NewInstruction(arena, Operation::Add, e, e, e, std::int64_t{INT32_MAX} + 1), std::length_error);
}

// The shift and the flags share the quadruple's last word: assigning a quadruple must leave them.
TEST_F(QuarvelCodeTest, AssigningTheQuadrupleKeepsTheShiftAndTheFlags) {
  const Address* e = EmptyAddress();
  Instruction* i = NewInstruction(arena, Operation::Add, e, e, e, 1);
  i->NonNegativeDividendShift = 5;
  // Values other than zero in the shift and all four flags, so that an assignment copying the
  // whole word would visibly clear them.
  i->DivisorProvenSafe = i->BorrowedArgument = i->SystemFunctionEntry = i->OwningTransferArgument = true;
  i->Quadruple = Quadruple{.Arg1 = e, .Arg2 = e, .Result = e, .Operation = Operation::Subtract};
  // Confirms that the assignment took effect; otherwise the checks after it would pass for an
  // assignment that did nothing.
  EXPECT_EQ(i->Quadruple.Operation, Operation::Subtract);
  EXPECT_EQ(i->NonNegativeDividendShift, 5);
  EXPECT_TRUE(i->DivisorProvenSafe && i->BorrowedArgument && i->SystemFunctionEntry && i->OwningTransferArgument);
}

TEST_F(QuarvelCodeTest, InstructionLines) {
  auto t = [&](const char* name) { return NewTemporaryAddress(arena, name, types.int64); };
  auto lit = [&](Value v) { return NewLiteralAddress(arena, types.int64, std::move(v)); };
  const Address* e = EmptyAddress();
  // Builds one instruction and returns its text. An id of 0 prints no "#" suffix and an empty
  // label list prints no angle brackets, so the defaults leave just the operation and its
  // operands.
  auto line = [&](Operation op, const Address* a1, const Address* a2, const Address* r, std::int64_t id = 0,
                  std::vector<std::string> labels = {}) {
    Instruction* i = NewInstruction(arena, op, a1, a2, r, 0);
    i->ValueId = id;
    i->InternalLabels = std::move(labels);
    return FormatQuarvelInstruction(i);
  };
  Instruction* phi = NewInstruction(arena, Operation::Phi, e, e, t("r"), 0);
  // Each input pairs a number with an operand, and the text below lists them as "1: a:int64, 4:
  // b:int64". The quadruple's own arguments stay empty.
  phi->PhiInputs = {{1, t("a")}, {4, t("b")}};

  // A label stands at the start of the line and ends in a colon; the other instructions are
  // indented by four spaces.
  EXPECT_EQ(line(Operation::BranchTarget, e, e, lit("l12")), "@l12:");
  EXPECT_EQ(line(Operation::Add, t("a"), t("b"), t("r"), 7), "    r:int64 = add a:int64, b:int64 #7");
  EXPECT_EQ(line(Operation::Jump, e, e, lit("l3")), "    jump @l3");
  // A jump without a target keeps the space after its name instead of failing on the missing
  // label.
  EXPECT_EQ(line(Operation::Jump, e, e, e), "    jump ");
  EXPECT_EQ(line(Operation::JumpEqual, t("c"), e, lit("l4")), "    jumpEqual c:int64, @l4");
  // The general form, result = operation first, second, is kept even around empty operands: four
  // spaces of indent, no result, then " = ". The literal prints through the address text here, so
  // its 22 does not appear.
  EXPECT_EQ(line(Operation::CallRuntime, lit(22), e, e), "     = callRuntime :int64, ");
  // The operands are left out altogether; just the name and the id remain.
  EXPECT_EQ(line(Operation::TaskSchedule, lit("f"), t("a"), t("b"), 2), "    taskSchedule #2");
  // A text literal is quoted, with its quotes and backslashes escaped. The second operand, l9, is
  // not printed.
  EXPECT_EQ(line(Operation::CopyLiteral, lit("say \"hi\"\\"), lit("l9"), t("r"), 1),
            "    r:int64 = copyLiteral \"say \\\"hi\\\"\\\\\":int64 #1");
  // The callee prints as "@" and its name, the second literal with its value and type. A third
  // operand appears only when it is not empty, as the next line shows with @f.v1.
  EXPECT_EQ(line(Operation::Call, lit("f"), lit(0), e), "    call @f, 0:int64");
  EXPECT_EQ(line(Operation::Call, lit("f"), lit(1), lit("f.v1")), "    call @f, 1:int64, @f.v1");
  // A literal limit prints its value before the type, unlike in the general form; a temporary
  // limit prints its name, as below.
  EXPECT_EQ(line(Operation::BoundsCheck, t("i"), lit(10), e), "    boundsCheck i:int64, 10:int64");
  EXPECT_EQ(line(Operation::BoundsCheck, t("i"), t("n"), e), "    boundsCheck i:int64, n:int64");
  // The second literal prints bare here, without the ":int64" a call gives it.
  EXPECT_EQ(line(Operation::Prologue, lit("main"), lit(1), e), "    prologue @main, 1");
  // The result operand is the place stored to, so it follows the source in the list and does not
  // stand before an equals sign.
  EXPECT_EQ(line(Operation::StoreVariable, t("a"), e,
                 NewVariableAddress(arena, "v", types.int64, 0, MemoryModifier::Value), 4),
            "    storeVariable a:int64, v:int64 #4");
  // Labels go in angle brackets between the operands and the id, each with its own "@".
  EXPECT_EQ(line(Operation::BitSetRange, t("s"), t("lo"), t("hi"), 5, {"l1.1", "l1.2"}),
            "    bitSetRange s:int64, lo:int64, hi:int64 <@l1.1, @l1.2> #5");
  EXPECT_EQ(line(Operation::RegisterActivationTyped, t("h"), t("c"), lit(3)),
            "    registerActivationTyped h:int64, c:int64, 3:int64");
  EXPECT_EQ(line(Operation::LoadDynamicArrayField, t("d"), lit(8), t("r")),
            "    r:int64 = loadDynamicArrayField d:int64, 8:int64");
  // A nil value prints as "<nil>" with no quotes, and the list in the second operand is ignored.
  EXPECT_EQ(line(Operation::CopyLiteral, lit(Value()), lit(ValueList{1, true, "x"}), t("r")),
            "    r:int64 = copyLiteral <nil>:int64");
  EXPECT_EQ(line(Operation::CallIndirect, t("fp"), lit("g"), e), "    callIndirect fp:int64, @g");
  // A number that names no operation must still format: indent, empty name, then " #3". None of
  // the three operands is printed.
  EXPECT_EQ(line(static_cast<Operation>(99), t("a"), t("b"), t("c"), 3), "     #3");
  EXPECT_EQ(FormatQuarvelInstruction(phi), "    r:int64 = phi 1: a:int64, 4: b:int64");
  EXPECT_EQ(FormatQuarvelInstruction(nullptr), "");

  Instruction* argument = NewInstruction(arena, Operation::Argument, t("a"), e, e, 0);
  argument->InternalLabels = {"l2"};
  argument->ValueId = 9;
  // The postfix form is indented further and keeps the labels but drops the id, although 9 is set.
  EXPECT_EQ(FormatQuarvelPostfixArgument(argument), "         argument a:int64 <@l2>");
  // The quadruple alone knows neither labels nor id, so its text ends after the operand.
  EXPECT_EQ(argument->Quadruple.String(), "    argument a:int64");
  EXPECT_EQ(lit(ValueList{1, true, "x", 0.5})->Value.String(), "[1 true x 0.5]");
}

TEST_F(QuarvelCodeTest, FieldPathProjections) {
  const StructureTypeDescriptor* inner = types.Structure("R", {{"w", types.int32}, {"x", types.int32}});
  const StructureTypeDescriptor* outer =
      types.Structure("O", {{"a", types.int64}, {"p", types.Pointer(inner)}, {"q", types.Pointer(types.int64)}});
  // The offsets that the sums below rest on are settled first: p follows an 8-byte field, x a
  // 4-byte one. If the layout changed, the test would stop here and not at a puzzling total.
  ASSERT_EQ(outer->Field("p")->ByteOffset(), 8);
  ASSERT_EQ(inner->Field("x")->ByteOffset(), 4);

  std::vector<const StructureField*> pathPX = {outer->Field("p"), inner->Field("x")};
  AddressProjection px = NewFieldPathProjection(pathPX);
  // Two fields give three segments, because going from p to x passes through a pointer and a
  // dereference is put between them.
  ASSERT_EQ(px.Segments.size(), 3u);
  EXPECT_EQ(px.Segments[0].Kind, AddressProjectionSegmentKind::Field);
  EXPECT_EQ(px.Segments[0].Field->FieldName, "p");
  EXPECT_EQ(px.Segments[0].Field->Order, 1);
  EXPECT_EQ(px.Segments[1].Kind, AddressProjectionSegmentKind::Dereference);
  EXPECT_EQ(px.Segments[1].Dereference->ValueType, inner);
  // A segment fills in only the part that belongs to its kind, so readers must look at the kind
  // before they use the field.
  EXPECT_FALSE(px.Segments[1].Field.has_value());
  EXPECT_EQ(px.Segments[2].Field->FieldName, "x");
  // Offsets are added up across the dereference, 8 for p and 4 for x. The total is therefore a sum
  // over the path and not a distance inside one structure.
  EXPECT_EQ(px.TotalByteOffset, 12);
  EXPECT_EQ(px.LeafDataType, types.int32);

  std::vector<const StructureField*> single = {outer->Field("a")};
  AddressProjection a = NewFieldPathProjection(single);
  EXPECT_EQ(a.Segments.size(), 1u);
  EXPECT_EQ(a.TotalByteOffset, 0);
  EXPECT_EQ(a.LeafDataType, types.int64);

  // A pointer that ends the path is not followed.
  std::vector<const StructureField*> endsInPointer = {outer->Field("p")};
  AddressProjection p = NewFieldPathProjection(endsInPointer);
  EXPECT_EQ(p.Segments.size(), 1u);
  EXPECT_TRUE(p.LeafDataType->IsPointer());

  // A tracked field stands for its inner value.
  TrackedType tracked(types.Pointer(inner));
  const StructureTypeDescriptor* holder = types.Structure("H", {{"b", types.boolean}, {"y", &tracked}});
  std::vector<const StructureField*> throughTracked = {holder->Field("y"), inner->Field("x")};
  AddressProjection y = NewFieldPathProjection(throughTracked);
  ASSERT_EQ(y.Segments.size(), 3u);
  // The segment records the inner pointer type and not the tracked one, which is why the path can
  // go on through a dereference to x.
  EXPECT_TRUE(y.Segments[0].Field->DataType->IsPointer());
  // The field y starts at 8, after the boolean and its padding, and x lies 4 further on.
  EXPECT_EQ(y.TotalByteOffset, 8 + 4);
  std::vector<const StructureField*> trackedLeaf = {holder->Field("y")};
  EXPECT_TRUE(NewFieldPathProjection(trackedLeaf).LeafDataType->IsPointer());

  ExpectInternalError(kEmptyFieldPath, [] { NewFieldPathProjection({}); });
  // The path goes on past q, which points to an int64 and so has no fields. The index reported is
  // that of the field that could not be followed, 0, and not that of x after it.
  std::vector<const StructureField*> throughScalarPointer = {outer->Field("q"), inner->Field("x")};
  EXPECT_NE(ExpectInternalError(kInvalidFieldSegment, [&] { NewFieldPathProjection(throughScalarPointer); })
                .find("at index: 0"),
            std::string::npos);
  // A null entry is reported at its own index, 1.
  std::vector<const StructureField*> withHole = {outer->Field("a"), nullptr};
  EXPECT_NE(ExpectInternalError(kInvalidFieldSegment, [&] { NewFieldPathProjection(withHole); }).find("index: 1"),
            std::string::npos);
  // A field made without a type is refused even as the only one in the path, as there would be no
  // leaf type to give.
  StructureField* untyped = NewStructureField(types.arena, "u", nullptr);
  std::vector<const StructureField*> unknownField = {untyped};
  ExpectInternalError(kInvalidFieldSegment, [&] { NewFieldPathProjection(unknownField); });
}

TEST_F(QuarvelCodeTest, ArrayElementProjectionsAndAttachment) {
  AddressProjection element = NewArrayElementProjection(types.int32, 1);
  ASSERT_EQ(element.Segments.size(), 1u);
  EXPECT_EQ(element.Segments[0].Kind, AddressProjectionSegmentKind::ArrayElement);
  EXPECT_EQ(element.Segments[0].Array->ElementByteSize, 4);
  EXPECT_EQ(element.Segments[0].Array->LowerBound, 1);
  // The offset of an element depends on an index not known here, so the total stays 0 even with a
  // lower bound of 1; the segment carries the size and bound instead.
  EXPECT_EQ(element.TotalByteOffset, 0);
  EXPECT_EQ(element.LeafDataType, types.int32);
  // An unknown type and a null one are refused with the same failure, before any size is asked
  // for.
  ExpectInternalError(kUnknownArrayElementType, [] { NewArrayElementProjection(UnknownType(), 0); });
  ExpectInternalError(kUnknownArrayElementType, [] { NewArrayElementProjection(nullptr, 0); });
  SizelessType sizeless;
  EXPECT_NE(ExpectInternalError(kInvalidArrayElementSize, [&] { NewArrayElementProjection(&sizeless, 0); })
                .find("invalid array element size in address projection metadata: -1 for type T"),
            std::string::npos);

  Address* address = NewTemporaryAddress(arena, "t", types.int64);
  EXPECT_EQ(AttachAddressProjection(address, &element), address);
  // Changing the source after attaching shows that the address holds its own copy: it still has
  // one segment and the int32 leaf.
  element.Segments.clear();
  element.LeafDataType = types.boolean;
  ASSERT_TRUE(address->Projection.has_value());
  EXPECT_EQ(address->Projection->Segments.size(), 1u);
  EXPECT_EQ(address->Projection->LeafDataType, types.int32);
  // A null projection removes the attached one, whereas a null address, below, is an internal
  // error.
  AttachAddressProjection(address, nullptr);
  EXPECT_FALSE(address->Projection.has_value());
  ExpectInternalError(kNilAddressAttachment, [&] { AttachAddressProjection(nullptr, &element); });
}

// A literal the arena makes keeps its value in the slot beside it, whatever is done to the value:
// copies and moves out of it hold their own, and made nil it still holds the slot, so that the
// pool, freeing its block, passes over the value's slot. Long texts make each copy allocate.
TEST_F(QuarvelCodeTest, ALiteralKeepsTheSlotOfItsValue) {
  const std::string text(40, 'x');
  Address* a = NewTextLiteralAddress(arena, types.int64, text);
  ASSERT_TRUE(a->Value.inSlot());
  // A literal made with a nil value gets no slot, so being in a slot is not a property of literals
  // as such.
  EXPECT_FALSE(NewLiteralAddress(arena, types.int64, Value())->Value.inSlot());

  Address copy = *a;
  EXPECT_FALSE(copy.Value.inSlot());
  EXPECT_EQ(copy.Value, Value(text));
  // Moving out leaves the source nil yet still tied to its slot; the new address holds the text by
  // itself.
  Address moved = std::move(*a);
  EXPECT_FALSE(moved.Value.inSlot());
  EXPECT_EQ(moved.Value, Value(text));
  EXPECT_TRUE(a->Value.IsNil());
  EXPECT_TRUE(a->Value.inSlot());

  struct Step {
    std::function<void()> act;
    Value expected;
  };
  // The steps depend on their order: copy and moved both hold the text at the start, the fifth
  // step empties moved, and the sixth hands the text in a over to copy. Nil and non-nil values
  // follow each other, so the slot is both refilled and emptied.
  const Step steps[] = {
      {[&] { a->Value = 7; }, Value(7)},
      {[&] { a->Value = Value(); }, Value()},
      {[&] { *a = copy; }, Value(text)},
      {[&] { a->Value = HeldValue(); }, Value()},
      {[&] { *a = std::move(moved); }, Value(text)},
      {[&] { copy.Value = std::move(a->Value); }, Value()},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // The lambdas run here, not when the table is built, and after each the value must still be in
    // its slot.
    steps[i].act();
    EXPECT_TRUE(a->Value.inSlot()) << i;
    EXPECT_EQ(a->Value, steps[i].expected) << i;
    EXPECT_EQ(a->Value.IsNil(), steps[i].expected.IsNil()) << i;
    EXPECT_EQ(a->Value.String(), steps[i].expected.String()) << i;
  }
  EXPECT_TRUE(moved.Value.IsNil());
  EXPECT_EQ(copy.Value, Value(text));
  EXPECT_FALSE(copy.Value.inSlot());

  // Literals made up to the ends of several blocks, among plain operands, are freed with them.
  for (int i = 0; i < 1000; ++i) {
    NewTextLiteralAddress(arena, types.int64, text + std::to_string(i));
    if (i % 3 == 0) NewTemporaryAddress(arena, text, types.int64);
  }
}

// The finder tells the block of any place, whether the block is one of the small first ones, a
// large one found by its huge page, a large one that does not start on a page (searched), or a
// small one in the unused tail of a large one's last page; places between and around the blocks
// (in a page of none, past a large block's end) belong to none. Asked in turn forwards and backwards, the block found last is tried first and
// then left. Noted places give each block's last reference, and the blocks in that order.
TEST(ArenaBlockFinderTest, FindsEveryBlockAndOrdersThemByTheirLastReference) {
  using arena_detail::BlockFinder;
  using arena_detail::BlockRange;
  using arena_detail::kNoBlock;
  // 2 MiB, which makes the large base below 1 GiB.
  constexpr std::uintptr_t page = std::uintptr_t{2} << 20;
  constexpr std::uintptr_t large = 512 * page;
  // Each entry gives a start, an end that is not included, and the block's number. The entries are
  // out of address order and their numbers differ from their positions, 5 coming first and 4
  // missing, so a finder that returned positions would fail.
  const std::vector<BlockRange> ranges = {
      {large + 3 * page, large + 5 * page, 5},                          // large, two whole pages
      {0x1000, 0x2000, 0},                                              // small
      {0x3000, 0x5000, 1},                                              // small
      {large, large + page + page / 4, 2},                              // large, ends inside its second page
      {large + page + page / 2, large + page + page / 2 + 0x10000, 3},  // small, in that page's tail
      {large + 8 * page + 0x1000, large + 9 * page + 0x1000, 6},        // large, not on a page
  };
  struct Case {
    std::uintptr_t at;
    std::size_t block;
  };
  // Mostly the first and last byte of a block and the place just past it. Blocks 2 and 3 share a
  // page: 2 ends a quarter into it and 3 starts at the half, so the page alone cannot decide, and
  // the place at the quarter belongs to neither.
  const Case cases[] = {
      {0x10, kNoBlock},
      {0x1000, 0},
      {0x1fff, 0},
      {0x2000, kNoBlock},
      {0x4fff, 1},
      {large / 2, kNoBlock},  // between the small and the large blocks, as the program's data lies
      {large - 1, kNoBlock},
      {large, 2},
      {large + page + page / 4 - 1, 2},
      {large + page + page / 4, kNoBlock},
      {large + page + page / 2 + 8, 3},
      {large + 2 * page + 8, kNoBlock},
      {large + 3 * page, 5},
      {large + 5 * page - 1, 5},
      {large + 5 * page, kNoBlock},
      {large + 8 * page, kNoBlock},
      {large + 8 * page + 0x1000, 6},
      {large + 9 * page + 0xfff, 6},
      {large + 9 * page + 0x1000, kNoBlock},
  };
  BlockFinder finder(ranges);
  // The addresses are invented and have no memory behind them, so the finder may compare them but
  // must not read through them.
  const auto find = [&](const Case& c) { EXPECT_EQ(finder.Find(reinterpret_cast<const void*>(c.at)), c.block) << std::hex << c.at; };
  for (const Case& c : cases) find(c);
  // Uses the same finder on purpose, as the block it remembers from one question must not sway the
  // next.
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) find(*c);

  // Large blocks too far apart to index by page are searched.
  BlockFinder apart({{large, large + page, 0}, {large << 12, (large << 12) + 2 * page, 1}});
  EXPECT_EQ(apart.Find(reinterpret_cast<const void*>(large + 5)), 0u);
  EXPECT_EQ(apart.Find(reinterpret_cast<const void*>((large << 12) + page)), 1u);
  EXPECT_EQ(apart.Find(reinterpret_cast<const void*>(large + page)), kNoBlock);

  BlockFinder noted(ranges);
  // Each pair is an address and the place, from 0 to 8, that refers to it. The address 0x10 lies
  // in no block and must leave no trace in the order.
  const std::pair<std::uintptr_t, std::size_t> notes[] = {
      {0x3000, 0}, {large + 16, 3}, {0x10, 4}, {0x4000, 5}, {large + 4 * page, 7}, {large + page + page / 2, 8},
  };
  noted.NoteEach(9, [&](std::size_t place, auto&& note) {
    // The callback picks its notes by the place it is given, so it does not rely on the order in
    // which places are visited.
    for (const auto& [at, from] : notes) {
      if (from == place) note(reinterpret_cast<const void*>(at));
    }
  });
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (const auto& entry : noted.Order().blocks) order.emplace_back(entry.block, entry.last);
  // The last reference is stored as the place plus one. Block 1 is noted at places 0 and 5 and
  // keeps the later, giving 6; block 2, noted at 3, gives 4 and so comes first. Blocks 0 and 6
  // were never noted and are absent.
  EXPECT_EQ(order, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 4}, {1, 6}, {5, 8}, {3, 9}}));
}

}  // namespace
}  // namespace quarvel::intermediate
