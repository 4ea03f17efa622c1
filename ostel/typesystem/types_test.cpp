// Construction, names, sizes and equality of the composite kinds.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using testing::Primitives;
using testing::RaisedFailure;
using testing::SystemV;
using P = PrimitiveDataType;
constexpr auto kVorn = DataTypeOrigin::Vorn;

// Gives each test its own arena and short builders for composite types. Descriptors made through
// it must not be used after the test ends, because the arena goes with the fixture.
class Types : public ::testing::Test {
 protected:
  TypeArena arena;
  AbiPtr abi = SystemV();
  // Must stay below arena and abi: members are initialised in declaration order, and this one
  // keeps a reference to the first and a copy of the second.
  Primitives prim{arena, abi};

  // Fields come as a list of pairs rather than a map, so that their order and any repeated names
  // reach the descriptor.
  const StructureTypeDescriptor* Structure(std::string name,
                                           std::vector<std::pair<std::string, const TypeDescriptor*>> fields,
                                           bool packed = false) {
    std::vector<StructureField*> records;
    for (auto& [fieldName, type] : fields) records.push_back(NewStructureField(arena, fieldName, type));
    return NewStructureTypeDescriptor(arena, std::move(name), records, packed, kVorn, abi);
  }
  const ArrayTypeDescriptor* Array(std::vector<ArrayDimensionSpecification> dims, const TypeDescriptor* element,
                                   bool packed = false, std::string name = "") {
    return NewArrayTypeDescriptorWithDimensions(arena, std::move(name), element, packed, kVorn, abi, std::move(dims));
  }
  const PointerTypeDescriptor* Pointer(const TypeDescriptor* value, DataTypeOrigin origin = kVorn) {
    return NewPointerTypeDescriptor(arena, value, origin, abi);
  }
  // The size comes first here, although the specification itself is filled in the order index
  // type, lower bound, size.
  ArrayDimensionSpecification Dim(std::int64_t size, std::int64_t lower = 0, const TypeDescriptor* index = nullptr) {
    return {index, lower, size, ValueSourceRole::Literal, ""};
  }
};

TEST_F(Types, StructureLayout) {
  // Unpacked, the int64 moves from 1 to 8, the int16 follows at 16, and the end at 18 is rounded
  // up to 24. Packed, the fields sit at 0, 1 and 9 with no gaps, and the size is 11 with alignment
  // 1.
  struct Case {
    bool packed;
    std::vector<std::int64_t> offsets;
    std::int64_t size, alignment;
  } cases[] = {{false, {0, 8, 16}, 24, 8}, {true, {0, 1, 9}, 11, 1}};
  for (const auto& c : cases) {
    const auto* s = Structure("", {{"a", prim(P::Int8)}, {"b", prim(P::Int64)}, {"c", prim(P::Int16)}}, c.packed);
    // Asking for the size comes first because it also fills in the offsets read below.
    EXPECT_EQ(s->Size(), c.size);
    EXPECT_EQ(s->Alignment(), c.alignment);
    std::vector<std::int64_t> offsets;
    for (const auto* f : s->Fields()) offsets.push_back(f->ByteOffset());
    EXPECT_EQ(offsets, c.offsets);
  }
  // With no fields the alignment is 1, not 0, and nothing stands in the way of the plain
  // capability.
  const auto* empty = Structure("", {});
  EXPECT_EQ(empty->Size(), 0);
  EXPECT_EQ(empty->Alignment(), 1);
  EXPECT_TRUE(empty->HasCapability(DataTypeCapability::Plain));
}

TEST_F(Types, StructureNamesFieldsAndCapabilities) {
  // The name "a" is used twice on purpose: both fields stay in the spelling, while lookup by name
  // finds the first, the int32 at order 0.
  const auto* s = Structure("", {{"a", prim(P::Int32)}, {"b", prim(P::Uint8)}, {"a", prim(P::Bool)}});
  EXPECT_EQ(s->String(), "structure {a int32,b uint8,a bool}");
  EXPECT_EQ(Structure("", {{"x", prim(P::Int8)}}, true)->String(), "packed structure {x int8}");
  // A given name replaces the whole field list in the spelling.
  EXPECT_EQ(Structure("point", {})->String(), "point");
  EXPECT_EQ(s->Field("a")->DataType()->String(), "int32");
  EXPECT_EQ(s->Field("a")->Order(), 0);
  EXPECT_EQ(s->Field("missing"), nullptr);
  EXPECT_TRUE(s->HasCapability(DataTypeCapability::Plain));
  // One pointer field is enough to take the plain capability from the structure.
  EXPECT_FALSE(Structure("", {{"p", Pointer(prim(P::Int32))}})->HasCapability(DataTypeCapability::Plain));
  // Offsets are known once the size is.
  EXPECT_EQ(s->Field("b")->ByteOffset(), -1);
  s->Size();
  // The uint8 has alignment 1, so it follows the four bytes of the int32 directly.
  EXPECT_EQ(s->Field("b")->ByteOffset(), 4);
}

TEST_F(Types, StructureValidation) {
  const auto* s = Structure("pair", {{"a", prim(P::Int32)}, {"b", prim(P::Uint8)}});
  // A null result means that the list matches the fields.
  EXPECT_EQ(s->Validate({prim(P::Int32), prim(P::Uint8)}), nullptr);
  auto count = s->Validate({prim(P::Int32)});
  EXPECT_TRUE(errors::HasFailure(count, {kUnexpectedFieldCount}));
  // The text counts the types passed in as expected and the structure's own fields as got, hence 1
  // and 2 here.
  EXPECT_EQ(count->Text(), "typesystem error 204: unexpected field count in structure type pair: expected 1, got 2");
  // The count is right this time, so the mismatch in the first position is reported as a wrong
  // order.
  auto order = s->Validate({prim(P::Uint8), prim(P::Uint8)});
  EXPECT_TRUE(errors::HasFailure(order, {kUnexpectedFieldOrder}));
}

TEST_F(Types, StructureLayoutRefusesUnalignedFieldTypes) {
  const auto* s = Structure("", {{"u", UnknownType()}});
  // Creating the structure raises nothing; the failure appears only when the layout is asked for.
  EXPECT_EQ(RaisedFailure([&] { (void)s->Size(); }), kInvalidAlignmentValue);
  // Packing never consults the field's alignment, so the same field is accepted and adds 0 bytes.
  EXPECT_EQ(Structure("", {{"u", UnknownType()}}, true)->Size(), 0);
}

TEST_F(Types, StructureSizeIsComputedOnceUnderConcurrentCallers) {
  const auto* s = Structure("", {{"a", prim(P::Int8)}, {"b", prim(P::Int64)}});
  std::vector<std::int64_t> sizes(8);
  std::vector<std::thread> workers;
  // The structure has not been sized before the workers start, so its first layout happens among
  // them. Each worker writes only its own slot, which is why the vector needs no lock.
  for (std::size_t i = 0; i < sizes.size(); ++i) workers.emplace_back([&, i] { sizes[i] = s->Size(); });
  // Joining must come before the sizes are read; the int64 at offset 8 makes each of them 16.
  for (auto& w : workers) w.join();
  for (auto size : sizes) EXPECT_EQ(size, 16);
}

TEST_F(Types, StructureEquality) {
  // Makes a fresh descriptor on each call, so a true result comes from comparing contents and not
  // from a shared pointer. Name, packing and field names each count.
  auto make = [&](std::string name, bool packed, const char* field) {
    return Structure(std::move(name), {{field, prim(P::Int32)}, {"b", prim(P::Uint8)}}, packed);
  };
  EXPECT_TRUE(make("s", false, "a")->Equal(make("s", false, "a")));
  EXPECT_FALSE(make("s", false, "a")->Equal(make("t", false, "a")));
  EXPECT_FALSE(make("s", false, "a")->Equal(make("s", true, "a")));
  EXPECT_FALSE(make("s", false, "a")->Equal(make("s", false, "z")));
  EXPECT_FALSE(make("s", false, "a")->Equal(prim(P::Int32)));
  EXPECT_FALSE(make("s", false, "a")->Equal(nullptr));
}

TEST_F(Types, RecursiveStructureEqualityEnds) {
  // node = structure {value int32, next ptr.node}, made twice through forward pointers.
  auto node = [&](const TypeDescriptor* valueType) {
    // The structure needs the type of its next field and the pointer needs the structure, so the
    // pointer is first made over an incomplete type of the same name.
    const auto* forward = Pointer(NewIncompleteTypeDescriptor(arena, "node", kVorn));
    const auto* s = Structure("node", {{"value", valueType}, {"next", forward}});
    // Changes the existing pointer in place, which closes the cycle without rebuilding the
    // structure that already holds it.
    CompleteForwardPointer(forward, s);
    return s;
  };
  const auto* a = node(prim(P::Int32));
  const auto* b = node(prim(P::Int32));
  const auto* c = node(prim(P::Int64));
  // The two nodes are separate cycles, so a comparison that simply followed the pointers would
  // never return.
  EXPECT_TRUE(a->Equal(b));
  // The differing value type must still be found, although the next fields lead back to the nodes
  // being compared.
  EXPECT_FALSE(a->Equal(c));
  // Checks identity: the completed pointer leads to this very node and not to a copy.
  EXPECT_TRUE(AsInterface<PointerTypeDescriptor>(a->Field("next")->DataType())->ValueType() == a);
}

TEST_F(Types, ArrayNamesAndSizes) {
  const auto* int32 = prim(P::Int32);
  const auto* uint8 = prim(P::Uint8);
  EXPECT_EQ(Array({Dim(10)}, int32)->String(), "array[10] of int32");
  // A lower bound other than 0 is spelled as a range, here 1 up to 1 + 10 - 1 = 10.
  EXPECT_EQ(Array({Dim(10, 1)}, int32)->String(), "array[1..10] of int32");
  EXPECT_EQ(Array({Dim(4), Dim(4)}, uint8, true)->String(), "packed array[4,4] of uint8");
  const auto* color = NewEnumTypeDescriptor(arena, "color", {"r", "g"}, nullptr, kVorn, abi);
  // An index type is spelled in place of the bounds.
  EXPECT_EQ(Array({Dim(2, 0, color)}, int32)->String(), "array[color] of int32");
  EXPECT_EQ(Array({Dim(10)}, int32, false, "buffer")->String(), "buffer");
  // 10 * 20 elements of 4 bytes each.
  EXPECT_EQ(Array({Dim(10), Dim(20)}, int32)->Size(), 800);

  // Packing leaves the 12 bytes as they are and lowers the alignment from that of int32 to 1.
  const auto* packed = Array({Dim(3)}, int32, true);
  EXPECT_EQ(packed->Size(), 12);
  EXPECT_EQ(packed->Alignment(), 1);
}

TEST_F(Types, ArrayRoundsToTheElementAlignment) {
  // No layout gives size 3 with alignment 2, so the element is a stand-in with those numbers.
  struct Odd final : TypeDescriptor {
    Odd() : TypeDescriptor(DataTypeKind::Structure, DataTypeOrigin::Vorn) {}
    std::int64_t Alignment() const override { return 2; }
    std::int64_t Size() const override { return 3; }
    std::string String() const override { return "odd"; }
    bool Equal(const TypeDescriptor* o) const override { return o == this; }
  } odd;
  // The total is rounded, not each element: 3 * 3 = 9 goes up to 10, whereas rounding each element
  // to 4 would give 12. Packed, the 9 stays.
  EXPECT_EQ(Array({Dim(3)}, &odd)->Size(), 10);
  EXPECT_EQ(Array({Dim(3)}, &odd, true)->Size(), 9);
}

TEST_F(Types, ArrayDimensionsAndEdgeCases) {
  // An empty dimension list becomes a single dimension of size 0, so code reading dimension 0
  // still finds one.
  const auto* empty = Array({}, prim(P::Int32));
  EXPECT_EQ(empty->DimensionCount(), 1);
  EXPECT_EQ(empty->ElementCount(), 0);
  EXPECT_EQ(empty->Size(), 0);
  EXPECT_EQ(empty->String(), "array[0] of int32");
  EXPECT_TRUE(IsUnknownType(empty->DimensionIndexType(0)));

  const auto* a = Array({Dim(10, 1)}, prim(P::Int32));
  EXPECT_EQ(a->DimensionUpperBound(0), 10);
  // A dimension that does not exist reports size 0 and lower bound 0, and the upper bound of -1
  // fits those two: 0 + 0 - 1.
  EXPECT_EQ(a->DimensionUpperBound(-1), -1);
  EXPECT_EQ(a->DimensionSize(5), 0);
  EXPECT_EQ(a->DimensionLowerBound(5), 0);
  EXPECT_TRUE(IsUnknownType(a->DimensionIndexType(5)));
  EXPECT_EQ(a->Dimensions().size(), 1u);
  EXPECT_EQ(a->Dimensions()[0].LowerBound, 1);

  // As with structures, an element type without a usable alignment fails when the array is sized,
  // not when it is made.
  EXPECT_EQ(RaisedFailure([&] { (void)Array({Dim(2)}, UnknownType())->Size(); }), kInvalidAlignmentValue);
  EXPECT_TRUE(Array({Dim(2)}, prim(P::Int8))->HasCapability(DataTypeCapability::Plain));
  EXPECT_FALSE(Array({Dim(2)}, Pointer(prim(P::Int8)))->HasCapability(DataTypeCapability::Plain));

  const auto* huge = Array({Dim(std::int64_t{1} << 40), Dim(std::int64_t{1} << 40)}, prim(P::Int8));
  // The true count is 2 to the power 80. The count stops at the largest 64-bit value instead of
  // raising a failure.
  EXPECT_EQ(huge->ElementCount(), std::numeric_limits<std::int64_t>::max());
  // A size, unlike a count, is not clamped: 2 to the power 62 elements of 4 bytes raise an
  // overflow.
  EXPECT_EQ(RaisedFailure([&] { (void)Array({Dim(std::int64_t{1} << 62)}, prim(P::Int32))->Size(); }),
            kAlignmentOverflow);

  const auto* grid = Array({Dim(2, 1), Dim(3)}, prim(P::Int8));
  EXPECT_EQ(grid->Stride(0), 3);
  // The last index moves fastest. Row 2 is one step above its lower bound 1, so the offset is (2 -
  // 1) * 3 + 1 = 4.
  EXPECT_EQ(grid->ElementOffset({2, 1}), 4);

  // Positions past the 64-bit range are layout overflows, like a size past it.
  constexpr std::int64_t kBig = std::int64_t{1} << 62;
  const auto* cube = Array({Dim(2), Dim(std::int64_t{1} << 40), Dim(std::int64_t{1} << 40)}, prim(P::Int8));
  // Stride 1 covers only the last dimension and still fits, while stride 0 would need 2 to the
  // power 80.
  EXPECT_EQ(cube->Stride(1), std::int64_t{1} << 40);
  EXPECT_EQ(RaisedFailure([&] { (void)cube->Stride(0); }), kAlignmentOverflow);
  // Fails although all indices are 0 and the position would be 0, so a stride out of range is not
  // excused by a zero step.
  EXPECT_EQ(RaisedFailure([&] { (void)cube->ElementOffset({0, 0, 0}); }), kAlignmentOverflow);
  // Each row holds 2 to the power 62 elements. Step 3 overflows in the multiplication, while step
  // 1 fits and overflows only once kBig is added to it.
  const auto* wide = Array({Dim(4), Dim(kBig)}, prim(P::Int8));
  // From a lower bound of -kBig up to kBig is 2 to the power 63, so the subtraction itself leaves
  // the range before any stride is applied.
  const auto* low = Array({Dim(2, -kBig), Dim(kBig)}, prim(P::Int8));
  struct Case {
    const char* what;
    const ArrayTypeDescriptor* array;
    std::vector<std::int64_t> indices;
  } overflows[] = {
      {"index times stride", wide, {3, 0}},
      {"sum of the steps", wide, {1, kBig}},
      {"distance from the lower bound", low, {kBig, 0}},
  };
  for (const auto& c : overflows) {
    EXPECT_EQ(RaisedFailure([&] { (void)c.array->ElementOffset(c.indices); }), kAlignmentOverflow) << c.what;
  }
  // The boundary case: 2 to the power 62 plus one less than the same is exactly the largest 64-bit
  // value, so it must not be refused.
  EXPECT_EQ(wide->ElementOffset({1, kBig - 1}), std::numeric_limits<std::int64_t>::max());
}

TEST_F(Types, ArrayEquality) {
  // Both arrays have ten elements and the same size, but the lower bound belongs to the type.
  EXPECT_FALSE(Array({Dim(10, 1)}, prim(P::Int32))->Equal(Array({Dim(10)}, prim(P::Int32))));
  EXPECT_TRUE(Array({Dim(10)}, prim(P::Int32))->Equal(Array({Dim(10)}, prim(P::Int32))));
  EXPECT_FALSE(Array({Dim(10)}, prim(P::Int32))->Equal(Array({Dim(10)}, prim(P::Int32), true)));
  EXPECT_FALSE(Array({Dim(10)}, prim(P::Int32))->Equal(Array({Dim(10)}, prim(P::Int64))));
  auto vector = [&](std::string name) {
    return newInstantiatedArrayTypeDescriptor(arena, "", {}, std::move(name), prim(P::Float32), false, kVorn, abi,
                                              {Dim(4)}, TensorClass::Vector);
  };
  // The string that differs here plays no part in equality.
  EXPECT_TRUE(vector("a")->Equal(vector("b")));
  // The tensor class does count: a vector and a plain array of the same shape and element are
  // different types.
  EXPECT_FALSE(vector("")->Equal(Array({Dim(4)}, prim(P::Float32))));
}

TEST_F(Types, DeviceTensors) {
  const auto* matrix = newInstantiatedArrayTypeDescriptor(arena, "", {}, "", prim(P::Float32), false, kVorn, abi,
                                                          {Dim(3), Dim(3)}, TensorClass::Matrix);
  EXPECT_EQ(matrix->String(), "matrix[3,3] of float32");
  // 9 elements of 4 bytes, before any placement.
  EXPECT_EQ(matrix->Size(), 36);
  // Changes the descriptor in place despite the const pointer, so the checks above describe the
  // state before it and those below the state after it. Size and alignment both become 8, whatever
  // the shape.
  StampDevicePlacement(matrix);
  EXPECT_EQ(matrix->String(), "matrix[3,3] of float32 on gpu");
  EXPECT_EQ(matrix->Size(), 8);
  EXPECT_EQ(matrix->Alignment(), 8);
  const auto* plain = Array({Dim(3)}, prim(P::Float32));
  // A plain array is no tensor, so the stamp leaves its 3 * 4 bytes alone.
  StampDevicePlacement(plain);
  EXPECT_EQ(plain->Size(), 12);
}

TEST_F(Types, ConformantAndDynamicArrays) {
  const auto* conformant = NewConformantArrayTypeDescriptor(arena, prim(P::Float64), nullptr, kVorn, abi);
  EXPECT_EQ(conformant->Kind(), DataTypeKind::ConformantArray);
  EXPECT_EQ(conformant->String(), "conformant_array_of_float64");
  // Without a bound type the bounds are unknown, and the layout fails as it does for a structure
  // with an unknown field.
  EXPECT_EQ(RaisedFailure([&] { (void)conformant->Size(); }), kInvalidAlignmentValue);
  const auto* bounded = NewConformantArrayTypeDescriptor(arena, prim(P::Float64), prim(P::Int64), kVorn, abi);
  // An 8-byte pointer and two int64 bounds. This call must come before the offset below is read.
  EXPECT_EQ(bounded->Size(), 24);
  EXPECT_EQ(bounded->Field("high")->ByteOffset(), 16);
  EXPECT_EQ(ConformantArrayElementType(conformant)->String(), "float64");
  EXPECT_TRUE(IsUnknownType(ConformantArrayBoundType(conformant)));
  // A matching "data" field does not make a structure conformant, so the element query gives the
  // unknown type.
  const auto* lookalike = Structure("", {{"data", Pointer(prim(P::Int8))}});
  EXPECT_TRUE(IsUnknownType(ConformantArrayElementType(lookalike)));
  EXPECT_TRUE(IsUnknownType(ConformantArrayElementType(nullptr)));

  const auto* dynamic = NewDynamicArrayTypeDescriptor(arena, "", prim(P::Int32), kVorn, abi);
  EXPECT_EQ(dynamic->String(), "array of int32");
  // The element type has no influence on this size, because the elements are not stored in the
  // descriptor's own bytes.
  EXPECT_EQ(dynamic->Size(), 32);
  EXPECT_EQ(dynamic->Alignment(), 8);
  // Equality goes by the element and passes over the name.
  EXPECT_TRUE(dynamic->Equal(NewDynamicArrayTypeDescriptor(arena, "named", prim(P::Int32), kVorn, abi)));
  const auto* vector = NewDynamicVectorTypeDescriptor(arena, "", prim(P::Float32), kVorn, abi);
  EXPECT_EQ(vector->String(), "vector of float32");
  // A dynamic vector and a dynamic array stay different even over the same element.
  EXPECT_FALSE(vector->Equal(NewDynamicArrayTypeDescriptor(arena, "", prim(P::Float32), kVorn, abi)));
  // The built-in string type is looked up through a registry, set up for the same target as the
  // fixture's ABI.
  auto registry = NewTypeRegistry(platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                  platform::StringEncoding::Utf8);
  EXPECT_TRUE(IsDynamicStringArrayType(
      NewDynamicArrayTypeDescriptor(arena, "", registry->BuiltInDataType("string"), kVorn, abi)));
  EXPECT_FALSE(IsDynamicStringArrayType(dynamic));
}

TEST_F(Types, EnumerationsAndErrorDomains) {
  const auto* rgb = NewEnumTypeDescriptor(arena, "", {"red", "green", "blue"}, nullptr, kVorn, abi);
  EXPECT_EQ(rgb->String(), "(red,green,blue)");
  // A null base type falls back to int32, hence 4 bytes.
  EXPECT_EQ(rgb->Size(), 4);
  EXPECT_EQ(rgb->BaseType()->String(), "int32");
  const auto* repeated = NewEnumTypeDescriptor(arena, "", {"a", "b", "a"}, nullptr, kVorn, abi);
  // The repeated literal resolves to its first position, while the literal list still keeps all
  // three entries.
  EXPECT_EQ(repeated->Ordinal("a"), std::make_pair(std::int64_t{0}, true));
  EXPECT_EQ(repeated->Ordinal("b"), std::make_pair(std::int64_t{1}, true));
  // The number is 0 for a missing literal as well as for the first one, so callers must look at
  // the flag.
  EXPECT_EQ(repeated->Ordinal("c"), std::make_pair(std::int64_t{0}, false));
  EXPECT_EQ(repeated->Literals().size(), 3u);
  EXPECT_EQ(NewEnumTypeDescriptor(arena, "", {}, nullptr, kVorn, abi)->String(), "()");
  // Keeps the name fixed, so that the checks below vary only the literals and the base type.
  auto e = [&](std::vector<std::string> literals, P base) {
    return NewEnumTypeDescriptor(arena, "e", std::move(literals), prim(base), kVorn, abi);
  };
  EXPECT_TRUE(e({"x", "y"}, P::Int32)->Equal(e({"x", "y"}, P::Int32)));
  EXPECT_FALSE(e({"x", "y"}, P::Int32)->Equal(e({"x", "y"}, P::Uint8)));
  // The order of the literals decides their ordinals, so swapping them makes another type.
  EXPECT_FALSE(e({"x", "y"}, P::Int32)->Equal(e({"y", "x"}, P::Int32)));

  const auto* domain = NewErrorDomainTypeDescriptor(arena, "", 3, {"timeout", "refused"}, nullptr, kVorn, abi);
  EXPECT_EQ(domain->String(), "error (timeout,refused)");
  EXPECT_EQ(domain->Ordinal("refused"), std::make_pair(std::int64_t{1}, true));
  EXPECT_TRUE(domain->HasCapability(DataTypeCapability::Domain));
  EXPECT_FALSE(domain->IsEnum());
  // An error domain offers the enumeration interface yet is not an enumeration by kind, so a cast
  // and IsEnum answer different questions.
  EXPECT_NE(AsInterface<EnumTypeDescriptor>(domain), nullptr);
  auto d = [&](std::int32_t id) {
    return NewErrorDomainTypeDescriptor(arena, "io", id, {"eof"}, nullptr, kVorn, abi);
  };
  // The domain id is left out of equality; the name and the literals are the same here.
  EXPECT_TRUE(d(1)->Equal(d(2)));
  EXPECT_FALSE(d(1)->Equal(e({"eof"}, P::Int32)));
  // Checked in both directions, because a domain also passes as an enumeration when seen through
  // the interface.
  EXPECT_FALSE(e({"eof"}, P::Int32)->Equal(d(1)));

  const auto* none = NoneDomainType();
  EXPECT_TRUE(IsNoneDomain(none));
  EXPECT_EQ(none->Size(), 4);
  EXPECT_EQ(none->Origin(), DataTypeOrigin::Vorn | DataTypeOrigin::BuiltIn);
  // The empty domain is recognised by what it holds and not by its address. The next lines show
  // that a different id, or an enumeration of the same name, is not enough.
  EXPECT_TRUE(IsNoneDomain(NewErrorDomainTypeDescriptor(arena, "no__domain", 0, {}, nullptr, kVorn, abi)));
  EXPECT_FALSE(IsNoneDomain(NewErrorDomainTypeDescriptor(arena, "no__domain", 7, {}, nullptr, kVorn, abi)));
  EXPECT_FALSE(IsNoneDomain(NewEnumTypeDescriptor(arena, "no__domain", {}, nullptr, kVorn, abi)));
  EXPECT_FALSE(IsNoneDomain(nullptr));
}

TEST_F(Types, FunctionNames) {
  const auto* ioError = NewErrorDomainTypeDescriptor(arena, "io_error", 1, {"eof"}, nullptr, kVorn, abi);
  // No result type is given, so the spelling is a procedure; the error domain adds the "fails"
  // part and makes the task fallible.
  const auto* task = NewTaskTypeDescriptor(
      arena, {NewFunctionParameter(arena, prim(P::Int32), ParameterPassingMode::ByConstantAddress)}, ioError, kVorn, abi);
  EXPECT_EQ(task->String(), "procedure(by_constant_address@int32) fails io_error task");
  EXPECT_TRUE(task->IsFallible());
  EXPECT_TRUE(task->IsProcedure());
  // The variadic flag appears as dots in the parameter list.
  EXPECT_EQ(NewFunctionTypeDescriptor(arena, {}, prim(P::Int64), true, kVorn, abi)->String(), "function(...):int64");
  // The second parameter has no type and is spelled as unknown instead of being refused.
  const auto* callback = NewCallbackTypeDescriptor(
      arena,
      {NewFunctionParameter(arena, prim(P::Int8), ParameterPassingMode::ByValue),
       NewFunctionParameter(arena, nullptr, ParameterPassingMode::ByConstantValue)},
      prim(P::Bool), kVorn, abi);
  EXPECT_EQ(callback->String(), "function(by_value@int8,by_constant_value@unknown):bool callback");
  EXPECT_EQ(NewGeneratorTypeDescriptor(arena, {}, prim(P::Int8), nullptr, kVorn, abi)->String(),
            "function():int8 generator");
  EXPECT_FALSE(NewGeneratorTypeDescriptor(arena, {}, prim(P::Int8), nullptr, kVorn, abi)->IsFallible());
}

TEST_F(Types, FunctionKindsAndEquality) {
  // A null result type becomes void, which makes this a procedure. The unknown type as result does
  // not, as the check further down shows.
  const auto* procedure = NewFunctionTypeDescriptor(arena, {}, nullptr, false, kVorn, abi);
  EXPECT_TRUE(procedure->IsProcedure());
  EXPECT_TRUE(IsVoidType(procedure->ReturnType()));
  EXPECT_EQ(procedure->Size(), 8);
  EXPECT_TRUE(NewFunctionTypeDescriptor(arena, {}, UnknownType(), false, kVorn, abi)->IsFunction());

  auto param = [&](ParameterPassingMode mode) { return NewFunctionParameter(arena, prim(P::Int32), mode); };
  const auto* plain = NewFunctionTypeDescriptor(arena, {param(ParameterPassingMode::ByValue)}, prim(P::Int8), false,
                                                kVorn, abi);
  // Sets many import properties on the signature of plain, so that the equality below shows they
  // do not count: not the origin, the error test or the error domain.
  const auto* imported = NewImportedFunctionTypeDescriptor(
      arena, {param(ParameterPassingMode::ByValue)}, prim(P::Int8), false, DataTypeOrigin::C, abi, true, true,
      NewErrorDomainTypeDescriptor(arena, "e", 1, {}, nullptr, kVorn, abi), ErrorTest::NegativeErrno, -1, true, true,
      true, true, false);
  EXPECT_TRUE(plain->Equal(imported));
  EXPECT_TRUE(imported->CrossesCBoundary());
  EXPECT_EQ(imported->ErrorTest(), ErrorTest::NegativeErrno);
  // The passing mode belongs to the signature although the parameter type is the same; the
  // variadic flag in the next check does too.
  EXPECT_FALSE(plain->Equal(NewFunctionTypeDescriptor(arena, {param(ParameterPassingMode::ByConstantValue)},
                                                      prim(P::Int8), false, kVorn, abi)));
  EXPECT_FALSE(plain->Equal(NewFunctionTypeDescriptor(arena, {param(ParameterPassingMode::ByValue)}, prim(P::Int8),
                                                      true, kVorn, abi)));

  // Made from the kind alone: resize has no result and so is a procedure, while length is a
  // function whose result type is still unknown.
  const auto* resize = NewIntrinsicFunctionTypeDescriptor(arena, IntrinsicKind::Resize, kVorn, abi);
  EXPECT_TRUE(resize->IsProcedure());
  EXPECT_TRUE(resize->Parameters().empty());
  EXPECT_TRUE(IsIntrinsicFunctionType(resize));
  const auto* length = NewIntrinsicFunctionTypeDescriptor(arena, IntrinsicKind::Length, kVorn, abi);
  EXPECT_TRUE(length->IsFunction());
  EXPECT_TRUE(IsUnknownType(length->ReturnType()));
  EXPECT_FALSE(IsIntrinsicFunctionType(plain));

  // Writes to the descriptor in place. The two flags are separate: the first sets TouchesShared
  // and the second MaySuspend.
  plain->StampSharedEffects(true, false);
  EXPECT_TRUE(plain->TouchesShared());
  EXPECT_FALSE(plain->MaySuspend());
}

TEST_F(Types, Pointers) {
  const auto* int32 = prim(P::Int32);
  const auto* plain = Pointer(int32);
  const auto* alias = Pointer(int32, kVorn | DataTypeOrigin::Alias);
  const auto* owning = Pointer(int32, kVorn | DataTypeOrigin::Owning);
  EXPECT_EQ(plain->String(), "ptr.int32");
  EXPECT_EQ(alias->String(), "als.ptr.int32");
  EXPECT_EQ(owning->String(), "own.ptr.int32");
  // With both origins set, the alias prefix wins and the owning one is not spelled.
  EXPECT_EQ(Pointer(int32, kVorn | DataTypeOrigin::Alias | DataTypeOrigin::Owning)->String(), "als.ptr.int32");
  // Alias and owning pointers differ in spelling only; equality looks at the type pointed to.
  EXPECT_TRUE(plain->Equal(alias));
  EXPECT_TRUE(alias->Equal(owning));
  EXPECT_FALSE(plain->Equal(Pointer(prim(P::Int64))));
  EXPECT_EQ(Pointer(nullptr)->String(), "ptr.unknown");
  EXPECT_TRUE(Pointer(nullptr)->Equal(Pointer(nullptr)));
  EXPECT_EQ(plain->Size(), 8);

  // The alias mark is spelled at the level that carries it, here the inner pointer, whereas the
  // owning mark is not spelled at all.
  EXPECT_EQ(SurfaceSpelling(Pointer(Pointer(int32, kVorn | DataTypeOrigin::Alias))), "pointer alias pointer int32");
  EXPECT_EQ(SurfaceSpelling(owning), "pointer int32");
  EXPECT_EQ(SurfaceSpelling(nullptr), "");

  // A pointer is stored as a uint64 of the same 8 bytes; a type that is no pointer has no storage
  // type and gives unknown.
  const auto* storage = AsInterface<PrimitiveTypeDescriptor>(PointerStorageType(arena, plain));
  ASSERT_NE(storage, nullptr);
  EXPECT_EQ(storage->PrimitiveType(), P::Uint64);
  EXPECT_EQ(storage->Size(), 8);
  EXPECT_TRUE(IsUnknownType(PointerStorageType(arena, int32)));
}

TEST_F(Types, PointerNamePrefixes) {
  // A prefix counts only when a name follows it, so stripping "als." gives the same text back.
  EXPECT_FALSE(HasAliasPrefix("als."));
  EXPECT_TRUE(HasAliasPrefix("als.ptr.int32"));
  EXPECT_EQ(StripAliasPrefix("als.ptr.int32"), "ptr.int32");
  EXPECT_EQ(StripAliasPrefix("als."), "als.");
  EXPECT_EQ(StripOwningPrefix("own.ptr.x"), "ptr.x");
  EXPECT_FALSE(HasOwningPrefix("ptr.x"));
  EXPECT_TRUE(IsPointerTypeName("ptr.x"));
  EXPECT_FALSE(IsPointerTypeName("ptr."));
  // The alias step finds nothing and passes the text on, the owning step leaves "ptr.ptr.int8",
  // and the last call removes just one pointer level.
  EXPECT_EQ(GetValueTypeNameFromPointerName(StripOwningPrefix(StripAliasPrefix("own.ptr.ptr.int8"))), "ptr.int8");
}

TEST_F(Types, ForwardPointers) {
  // Until completion the pointer is spelled after the incomplete type's name.
  const auto* forward = Pointer(NewIncompleteTypeDescriptor(arena, "later", kVorn));
  EXPECT_EQ(forward->String(), "ptr.later");
  // The same descriptor changes, so whoever already holds this pointer sees the completed type.
  CompleteForwardPointer(forward, prim(P::Int16));
  EXPECT_EQ(forward->String(), "ptr.int16");
  // Already complete, or not a pointer: nothing changes.
  CompleteForwardPointer(forward, prim(P::Int8));
  EXPECT_EQ(forward->String(), "ptr.int16");
  CompleteForwardPointer(prim(P::Int8), prim(P::Int16));
}

TEST_F(Types, Subranges) {
  const auto* months = NewSubrangeTypeDescriptor(arena, "", prim(P::Uint8), 1, 12, kVorn, abi);
  EXPECT_EQ(months->String(), "subrange[1..12] of uint8");
  EXPECT_EQ(months->Size(), 1);
  EXPECT_EQ(months->Alignment(), 1);
  // Both ends are included: 12 - 1 + 1.
  EXPECT_EQ(months->Cardinality(), 12);
  EXPECT_EQ(NewSubrangeTypeDescriptor(arena, "", nullptr, -3, -1, kVorn, abi)->String(), "subrange[-3..-1] of unknown");
  // Storage comes from the base type, so without one the size is 0 even though the range has two
  // values.
  EXPECT_EQ(NewSubrangeTypeDescriptor(arena, "", nullptr, 0, 1, kVorn, abi)->Size(), 0);
  const auto* named = NewSubrangeTypeDescriptor(arena, "month", prim(P::Uint8), 1, 12, kVorn, abi);
  EXPECT_EQ(named->String(), "month");
  // A name makes a subrange a type of its own, apart from the unnamed one with the same base and
  // bounds.
  EXPECT_FALSE(named->Equal(months));
  EXPECT_TRUE(months->Equal(NewSubrangeTypeDescriptor(arena, "", prim(P::Uint8), 1, 12, kVorn, abi)));
  EXPECT_FALSE(months->Equal(NewSubrangeTypeDescriptor(arena, "", prim(P::Uint8), 1, 11, kVorn, abi)));
}

TEST_F(Types, WideIntegers) {
  auto wide = [&](std::int64_t width, bool isSigned, std::string name = "") {
    return NewWideIntegerTypeDescriptor(arena, std::move(name), width, isSigned, kVorn, abi);
  };
  // 128 bits make two 64-bit words, and the alignment is that of one word on either target.
  for (const auto& target : {SystemV(), testing::Aapcs64()}) {
    const auto* w = NewWideIntegerTypeDescriptor(arena, "", 128, true, kVorn, target);
    EXPECT_EQ(w->Size(), 16);
    EXPECT_EQ(w->Alignment(), 8);
    EXPECT_EQ(w->WordCount(), 2);
  }
  // One bit past 64 takes a whole second word.
  EXPECT_EQ(wide(65, false)->Size(), 16);
  EXPECT_EQ(wide(0, false)->Size(), 0);
  EXPECT_EQ(wide(128, true)->String(), "int[128]");
  EXPECT_EQ(wide(64, false)->String(), "uint[64]");
  // This is the index of the highest bit, width - 1, not the largest value.
  EXPECT_EQ(wide(32, true)->UpperBound(), 31);
  EXPECT_TRUE(wide(128, true)->IsSigned());
  EXPECT_TRUE(wide(128, false)->IsUnsigned());
  EXPECT_FALSE(wide(128, true)->IsOrdinal());
  EXPECT_TRUE(wide(128, true)->Equal(wide(128, true)));
  // As with subranges, a name sets the type apart.
  EXPECT_FALSE(wide(128, true)->Equal(wide(128, true, "big")));
  EXPECT_FALSE(wide(128, true)->Equal(wide(128, false)));

  // Signed values do not widen into an unsigned target, while unsigned ones may go into either
  // sign. Between two wide integers the width has to grow, so 128 into 128 is refused. Bool and
  // unicode are not accepted as sources, and a primitive target is refused whatever the source.
  struct Case {
    const TypeDescriptor* from;
    const TypeDescriptor* to;
    bool widens;
  } cases[] = {
      {prim(P::Int64), wide(256, true), true},   {prim(P::Int64), wide(256, false), false},
      {prim(P::Uint64), wide(8, false), true},   {prim(P::Uint64), wide(8, true), true},
      {wide(128, true), wide(256, true), true},  {wide(128, true), wide(256, false), false},
      {wide(128, false), wide(256, true), true}, {wide(128, false), wide(256, false), true},
      {wide(128, false), wide(128, false), false}, {prim(P::Bool), wide(256, true), false},
      {prim(P::Unicode), wide(256, true), false}, {prim(P::Int8), prim(P::Int64), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanWidenIntoWideInteger(c.from, c.to), c.widens) << c.from->String() << "->" << c.to->String();
  }
  EXPECT_TRUE(IsWideIntegerBridgeType(prim(P::Uint64)));
  EXPECT_FALSE(IsWideIntegerBridgeType(prim(P::Int32)));
  EXPECT_FALSE(IsWideIntegerBridgeType(nullptr));
}

TEST_F(Types, IncompleteNilAndRegex) {
  const auto* a = NewIncompleteTypeDescriptor(arena, "node", kVorn);
  EXPECT_EQ(a->String(), "node");
  EXPECT_EQ(a->Size(), 0);
  // Incomplete types have no content to compare, so the name alone decides.
  EXPECT_TRUE(a->Equal(NewIncompleteTypeDescriptor(arena, "node", kVorn)));
  EXPECT_FALSE(a->Equal(NewIncompleteTypeDescriptor(arena, "list", kVorn)));
  EXPECT_TRUE(IsIncompleteType(a));
  EXPECT_FALSE(IsIncompleteType(nullptr));
  EXPECT_TRUE(IsNilType(NilType()));
  EXPECT_TRUE(IsRegexType(RegexType()));
  EXPECT_FALSE(NilType()->Equal(RegexType()));
}

TEST(MaskedPatterns, DigitsAndCoverage) {
  // Digits are read from the right: bit 0 is fixed at 0, bit 1 is open and bit 2 is fixed at 1.
  auto [value, ok] = NewMaskedPatternValueFromDigits("1?0", 8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(value.Pattern.Words, std::vector<std::uint64_t>{0b100});
  // Only bit 1 is clear in the mask. Bits 3 to 7 have no digit and count as fixed zeros, not as
  // open ones.
  EXPECT_EQ(value.Mask.Words, std::vector<std::uint64_t>{0xFD});
  EXPECT_EQ(value.Mask.Width, 8);
  // Nine digits do not fit a width of 8 and are refused, not cut short.
  EXPECT_FALSE(NewMaskedPatternValueFromDigits("111111111", 8).second);

  auto open = NewMaskedPatternValueFromDigits("?", 1).first;
  auto zero = NewExactPatternValue({0}, 1);
  auto one = NewExactPatternValue({1}, 1);
  EXPECT_TRUE(open.Covers(zero));
  EXPECT_TRUE(open.Covers(one));
  // The open pattern also admits 1, which the exact zero does not, so covering runs one way only.
  EXPECT_FALSE(zero.Covers(open));
  EXPECT_FALSE(zero.Covers(one));
  EXPECT_TRUE(value.Covers(value));
  // 6 differs from the pattern only at the open bit 1, whereas 5 sets bit 0, which is fixed at 0.
  EXPECT_TRUE(value.Covers(NewExactPatternValue({0b110}, 8)));
  EXPECT_FALSE(value.Covers(NewExactPatternValue({0b101}, 8)));

  auto wide = NewExactPatternValue({0}, 2);
  // The stored words are the same, but patterns of different width neither cover nor equal each
  // other.
  EXPECT_FALSE(zero.Covers(wide));
  EXPECT_FALSE(wide.Covers(zero));
  EXPECT_FALSE(zero.Equal(wide));
  EXPECT_TRUE(zero.Equal(NewExactPatternValue({0}, 1)));
  // Bits past 64 live in the next word.
  auto [high, highOk] = NewMaskedPatternValueFromDigits("1" + std::string(64, '0'), 70);
  ASSERT_TRUE(highOk);
  // The string has 65 digits, so its leading 1 is bit 64, the lowest bit of the second word.
  EXPECT_EQ(high.Pattern.Words, (std::vector<std::uint64_t>{0, 1}));
  // A width of 70 leaves 6 bits in the second word, so its mask stops at 0x3F and the unused bits
  // stay clear.
  EXPECT_EQ(high.Mask.Words, (std::vector<std::uint64_t>{~std::uint64_t{0}, 0x3F}));
  EXPECT_TRUE((BitsetValue{{0, 0}, 70}.IsZero()));
  // The first word is 0 and the set bit is in the second, so a test of the first word alone would
  // be wrong.
  EXPECT_FALSE((BitsetValue{{0, 4}, 70}.IsZero()));
}

}  // namespace
}  // namespace ostel::typesystem
