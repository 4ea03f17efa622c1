// Component lists, rebuilds, template instantiation, settled spellings and storage overlap.
#include <gtest/gtest.h>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using testing::TypeTest;
using P = PrimitiveDataType;
using Role = ValueSourceRole;
constexpr auto kVorn = DataTypeOrigin::Vorn;

// A descriptor of a kind the vocabulary does not have.
struct Alien final : TypeDescriptor {
  // The kind is a bare number cast into the enumeration, so code that branches on Kind() finds no
  // case for it.
  Alien() : TypeDescriptor(static_cast<DataTypeKind>(40), DataTypeOrigin::Vorn) {}
  std::int64_t Alignment() const override { return 1; }
  std::int64_t Size() const override { return 1; }
  std::string String() const override { return "alien"; }
  bool Equal(const TypeDescriptor* o) const override { return o == this; }
};

// Fixture for tests that take composite types apart and put them together again. T and N are open
// parameters that the tests bind by those names. Descriptors are often compared by pointer, so an
// expected type must be the very object passed in, such as i32.
class Components : public TypeTest {
 protected:
  const TypeDescriptor* T = NewGenericTypeDescriptor(arena, "T", DataTypeCapability::None, kVorn);
  const TypeDescriptor* N = NewGenericTypeDescriptor(arena, "N", DataTypeCapability::None, kVorn);
  const TypeDescriptor* i32 = prim(P::Int32);

  const TypeDescriptor* Value(std::int64_t v) { return NewValueArgumentDescriptor(arena, v); }
  const StructureTypeDescriptor* Structure(std::string name,
                                           std::vector<std::pair<std::string, const TypeDescriptor*>> fields) {
    std::vector<StructureField*> records;
    for (auto& [fieldName, type] : fields) records.push_back(NewStructureField(arena, fieldName, type));
    return NewStructureTypeDescriptor(arena, std::move(name), records, false, kVorn, abi);
  }
  // With no name the array is spelled from its shape, such as array[3] of int32.
  const ArrayTypeDescriptor* Array(std::vector<ArrayDimensionSpecification> dims, const TypeDescriptor* element,
                                   std::string name = "") {
    return NewArrayTypeDescriptorWithDimensions(arena, std::move(name), element, false, kVorn, abi, std::move(dims));
  }
  // vec of T with N elements, instantiated inside generic code: both arguments still parameters.
  const TypeDescriptor* OpenVectorInstance(ArrayDimensionSpecification dim) {
    // T and N are bound to themselves, so nothing settles, yet both are recorded as arguments. The
    // instance therefore has three components, T, N and the element T, and a rebuild must supply
    // three in that order.
    auto [instance, ok] = InstantiateTypeTemplate(arena, Array({std::move(dim)}, T), "vec", "vec__T__N", {T, N},
                                                  {{"T", T}, {"N", N}}, abi);
    EXPECT_TRUE(ok);
    return instance;
  }
};

TEST_F(Components, ComponentLists) {
  auto registry =
      NewTypeRegistry(platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, platform::StringEncoding::Utf8);
  Alien alien;
  const TypeDescriptor* domain = NewErrorDomainTypeDescriptor(arena, "net", 1, {"down"}, nullptr, kVorn, abi);
  // Binding T to int8 gives components int8, int8, int32: first the argument, then fields a and b.
  auto [box, boxOk] = InstantiateTypeTemplate(arena, Structure("box", {{"a", T}, {"b", i32}}), "box", "box__int8",
                                              {prim(P::Int8)}, {{"T", prim(P::Int8)}}, abi);
  ASSERT_TRUE(boxOk);
  struct Case {
    const char* what;
    const TypeDescriptor* type;
    std::vector<std::string> components;
    // How many components at the front are type arguments; the rest are the parts the type is made
    // of.
    std::int64_t typeArguments;
    // False marks a kind componentsOf does not know. A missing type or a leaf still answers true,
    // with an empty list, so emptiness alone is no failure.
    bool ok;
  } cases[] = {
      {"missing", nullptr, {}, 0, true},
      {"enum", NewEnumTypeDescriptor(arena, "", {"a"}, nullptr, kVorn, abi), {}, 0, true},
      {"subrange", NewSubrangeTypeDescriptor(arena, "", i32, 1, 2, kVorn, abi), {}, 0, true},
      {"string", registry->BuiltInDataType("string"), {}, 0, true},
      {"function", NewFunctionTypeDescriptor(arena, {}, i32, false, kVorn, abi), {}, 0, true},
      {"alien kind", &alien, {}, 0, false},
      {"pointer", NewPointerTypeDescriptor(arena, i32, kVorn, abi), {"int32"}, 0, true},
      {"structure instance", box, {"int8", "int8", "int32"}, 1, true},
      {"plain structure", Structure("", {{"a", i32}}), {"int32"}, 0, true},
      {"array", Array({Dim(3)}, i32), {"int32"}, 0, true},
      {"dynamic array", NewDynamicArrayTypeDescriptor(arena, "", i32, kVorn, abi), {"int32"}, 0, true},
      {"conformant array",
       NewConformantArrayTypeDescriptor(arena, i32, prim(P::Int64), kVorn, abi),
       {"int32", "int64"},
       0,
       true},
      {"stream", NewFailingStreamTypeDescriptor(arena, i32, nullptr, kVorn, abi), {"int32"}, 0, true},
      {"failing stream", NewFailingStreamTypeDescriptor(arena, i32, domain, kVorn, abi), {"int32", "net"}, 0, true},
      {"tracked", NewTrackedTypeDescriptor(arena, prim(P::Float32), kVorn, abi), {"float32"}, 0, true},
  };
  for (const auto& c : cases) {
    auto [components, n, ok] = componentsOf(c.type);
    std::vector<std::string> names;
    for (const auto* component : components) names.push_back(component->String());
    EXPECT_EQ(names, c.components) << c.what;
    EXPECT_EQ(n, c.typeArguments) << c.what;
    EXPECT_EQ(ok, c.ok) << c.what;
  }
}

TEST_F(Components, InstanceNames) {
  EXPECT_EQ(instantiatedNameOver("box", {prim(P::Int64)}), "box__int64");
  EXPECT_EQ(instantiatedNameOver("pair", {i32, Value(4)}), "pair__int32__4");
  // A missing argument is spelled as the unknown type rather than refused.
  EXPECT_EQ(instantiatedNameOver("opt", {nullptr}), "opt__unknown");
}

TEST_F(Components, ArrayInstanceRebuildSettlesDimensions) {
  const TypeDescriptor* open = OpenVectorInstance(ValueDim(Role::Size, "N"));
  EXPECT_EQ(open->String(), "vec__T__N");
  EXPECT_EQ(std::get<1>(componentsOf(open)), 2);

  // A length of 0 leaves no index: the rebuild fails, by itself and inside substitution.
  EXPECT_EQ(rebuiltWithComponents(arena, open, {i32, Value(0), i32}), std::make_pair(open, false));
  // Substitution has no flag to return, so on failure it hands back the open type itself, which
  // the pointer comparison checks.
  EXPECT_EQ(SubstituteTypeArguments(arena, open, {{"T", i32}, {"N", Value(0)}}), open);

  // The 4 takes the place of N, both as recorded argument and as source of the dimension, while
  // the last i32 becomes the element.
  auto [four, ok] = rebuiltWithComponents(arena, open, {i32, Value(4), i32});
  ASSERT_TRUE(ok);
  const auto* array = AsInterface<ArrayTypeDescriptor>(four);
  EXPECT_EQ(four->String(), "vec__int32__4");
  EXPECT_EQ(array->DimensionSize(0), 4);
  // A dimension given by size counts from 0, so N = 4 stands for indices 0 to 3.
  EXPECT_EQ(array->DimensionLowerBound(0), 0);
  EXPECT_EQ(array->Dimensions()[0].ValueSourceRole, Role::Literal);
  EXPECT_EQ(array->ElementType(), i32);
  auto [components, n, componentsOk] = componentsOf(four);
  ASSERT_EQ(components.size(), 3u);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(components[1]->String(), "4");
  EXPECT_EQ(four->Size(), 16);
  // Renamed parameter: the dimension follows it and stays value-sourced.
  const TypeDescriptor* M = NewGenericTypeDescriptor(arena, "M", DataTypeCapability::None, kVorn);
  auto [renamed, renamedOk] = rebuiltWithComponents(arena, open, {i32, M, i32});
  ASSERT_TRUE(renamedOk);
  EXPECT_EQ(AsInterface<ArrayTypeDescriptor>(renamed)->Dimensions()[0].ValueSource, "M");
  EXPECT_EQ(renamed->String(), "vec__int32__M");
}

TEST_F(Components, UpperBoundDimensions) {
  const TypeDescriptor* i64 = prim(P::Int64);
  // The bounds 1 to 2 belong to the open dimension; the rebuild is expected to replace them with 1
  // to N.
  const TypeDescriptor* i64Index = NewSubrangeTypeDescriptor(arena, "", i64, 1, 2, kVorn, abi);
  struct Case {
    const char* what;
    std::int64_t value;
    const TypeDescriptor* index;
    std::int64_t size;
    std::string base;
  } cases[] = {
      {"small bounds", 10, i64Index, 10, "int32"},
      {"beyond int32", std::int64_t{1} << 40, i64Index, (std::int64_t{1} << 40), "int64"},
      {"plain index type beyond int32", std::int64_t{1} << 40, i64, (std::int64_t{1} << 40), "int64"},
  };
  for (const auto& c : cases) {
    // The last argument is the lower bound, so the size is N - 1 + 1 = N: 10 gives indices 1 to
    // 10.
    ArrayDimensionSpecification dim = ValueDim(Role::UpperBound, "N", 1);
    dim.IndexType = c.index;
    const TypeDescriptor* open = OpenVectorInstance(dim);
    auto [rebuilt, ok] = rebuiltWithComponents(arena, open, {i32, Value(c.value), i32});
    ASSERT_TRUE(ok) << c.what;
    const auto* array = AsInterface<ArrayTypeDescriptor>(rebuilt);
    EXPECT_EQ(array->DimensionLowerBound(0), 1) << c.what;
    EXPECT_EQ(array->DimensionUpperBound(0), c.value) << c.what;
    EXPECT_EQ(array->DimensionSize(0), c.size) << c.what;
    // The index type becomes an unnamed subrange with the new bounds, even in the last case, where
    // the open dimension had plain int64.
    const auto* index = AsInterface<SubrangeTypeDescriptor>(array->DimensionIndexType(0));
    ASSERT_NE(index, nullptr) << c.what;
    EXPECT_EQ(index->SubrangeName(), "") << c.what;
    EXPECT_EQ(index->LowerBound(), 1) << c.what;
    EXPECT_EQ(index->UpperBound(), c.value) << c.what;
    // The base follows the bounds, not the index type given: 1 to 10 gets int32 although the old
    // index was over int64, while 2^40 passes the int32 maximum and needs int64.
    EXPECT_EQ(index->BaseType()->String(), c.base) << c.what;
  }
  // Bounds that do not fit a 64-bit count refuse rather than wrap.
  const TypeDescriptor* open =
      OpenVectorInstance(ValueDim(Role::UpperBound, "N", std::numeric_limits<std::int64_t>::min()));
  // From -2^63 to 2^63 - 1 there are 2^64 indices, one more than even an unsigned 64-bit count can
  // hold.
  EXPECT_FALSE(rebuiltWithComponents(arena, open, {i32, Value(std::numeric_limits<std::int64_t>::max()), i32}).second);
  const TypeDescriptor* sized = OpenVectorInstance(ValueDim(Role::Size, "N"));
  // A negative length has no indices, and its last index, N - 1, would fall below the smallest
  // 64-bit number.
  EXPECT_FALSE(rebuiltWithComponents(arena, sized, {i32, Value(std::numeric_limits<std::int64_t>::min()), i32}).second);
}

TEST_F(Components, OtherRebuilds) {
  // Structure instances take the name of their new arguments and are laid out anew.
  auto [box, ok] = InstantiateTypeTemplate(arena, Structure("box", {{"flag", prim(P::Int8)}, {"value", T}}), "box",
                                           "box__T", {T}, {{"T", T}}, abi);
  ASSERT_TRUE(ok);
  auto [wide, wideOk] = rebuiltWithComponents(arena, box, {prim(P::Int64), prim(P::Int8), prim(P::Int64)});
  ASSERT_TRUE(wideOk);
  const auto* s = AsInterface<StructureTypeDescriptor>(wide);
  EXPECT_EQ(wide->String(), "box__int64");
  // The int8 flag sits at 0, seven bytes of padding follow, and the int64 value fills 8 to 15.
  EXPECT_EQ(wide->Size(), 16);
  EXPECT_EQ(s->Field("value")->ByteOffset(), 8);
  EXPECT_TRUE(wide->HasCapability(DataTypeCapability::Plain));
  // Plain structures, leaves and missing types are not rebuilt.
  const auto* plain = Structure("", {{"a", i32}});
  // Naming the pair's first type converts the structure pointer to its base, so the pair matches
  // what the call returns. The same object comes back with false.
  EXPECT_EQ(rebuiltWithComponents(arena, plain, {prim(P::Int8)}), std::make_pair<const TypeDescriptor*>(plain, false));
  EXPECT_EQ(rebuiltWithComponents(arena, i32, {prim(P::Int8)}), std::make_pair(i32, false));
  EXPECT_FALSE(rebuiltWithComponents(arena, nullptr, {}).second);

  // Each keeps what its own kind keeps.
  const TypeDescriptor* owning = NewPointerTypeDescriptor(arena, T, kVorn | DataTypeOrigin::Owning, abi);
  EXPECT_EQ(rebuiltWithComponents(arena, owning, {i32}).first->String(), "own.ptr.int32");
  // With no component given, the target falls back to the unknown type and the rebuild still
  // produces a pointer.
  EXPECT_EQ(rebuiltWithComponents(arena, owning, {}).first->String(), "own.ptr.unknown");
  const TypeDescriptor* vector = NewDynamicVectorTypeDescriptor(arena, "", T, kVorn, abi);
  // A dynamic vector and a plain dynamic array differ by tensor class, which the rebuild has to
  // carry over for the spelling to say vector.
  auto [dynamic, dynamicOk] = rebuiltWithComponents(arena, vector, {i32});
  EXPECT_TRUE(dynamicOk);
  EXPECT_EQ(dynamic->String(), "vector of int32");
  EXPECT_TRUE(IsVectorType(dynamic));
  const TypeDescriptor* open = NewConformantArrayTypeDescriptor(arena, T, prim(P::Int64), kVorn, abi);
  auto [conformant, conformantOk] = rebuiltWithComponents(arena, open, {i32, prim(P::Int64)});
  EXPECT_TRUE(conformantOk);
  EXPECT_TRUE(IsConformantArrayType(conformant));
  EXPECT_EQ(conformant->String(), "conformant_array_of_int32");
  EXPECT_EQ(ConformantArrayElementType(conformant), i32);

  // A plain array keeps its name and shape; once settled the name goes.
  const auto* named = Array({Dim(3)}, T, "triple");
  // T was the last open part, so over int32 the type is settled and is spelled by its shape
  // instead of as triple.
  auto [array, arrayOk] = rebuiltWithComponents(arena, named, {i32});
  EXPECT_TRUE(arrayOk);
  EXPECT_EQ(array->String(), "array[3] of int32");
  EXPECT_EQ(AsInterface<ArrayTypeDescriptor>(array)->DimensionSize(0), 3);
  // A device tensor is rebuilt on the host.
  const TypeDescriptor* device = WithDevicePlacement(arena, NewVectorTypeDescriptor(arena, "", T, kVorn, abi, Dim(4)));
  EXPECT_FALSE(IsDeviceTensorType(rebuiltWithComponents(arena, device, {prim(P::Float32)}).first));
}

TEST_F(Components, Instantiation) {
  // The recorded argument is i32 whatever the bindings say, so the tests can tell what comes from
  // the argument list from what comes from the bindings.
  auto instance = [&](const TypeDescriptor* t, TypeBindings bindings) {
    return InstantiateTypeTemplate(arena, t, "tpl", "tpl__x", {i32}, bindings, abi);
  };
  auto [pair, pairOk] = instance(Structure("pair", {{"first", T}, {"second", T}}), {{"T", prim(P::Int16)}});
  ASSERT_TRUE(pairOk);
  EXPECT_EQ(pair->String(), "tpl__x");
  EXPECT_EQ(pair->Size(), 4);
  // The first component is the recorded argument i32, not the int16 that T was bound to.
  EXPECT_EQ(std::get<0>(componentsOf(pair)).front(), i32);

  auto [array, arrayOk] = instance(Array({ValueDim(Role::Size, "N")}, T), {{"T", prim(P::Int16)}, {"N", Value(5)}});
  ASSERT_TRUE(arrayOk);
  EXPECT_EQ(AsInterface<ArrayTypeDescriptor>(array)->DimensionSize(0), 5);
  EXPECT_EQ(array->Size(), 10);
  // A dimension computed from value parameters cannot be settled from values.
  const auto* computed = Array({ValueDim(Role::Expression, "N+1")}, T);
  // N is bound to a number, but the expression is not evaluated, so the template itself comes back
  // with false.
  EXPECT_EQ(instance(computed, {{"N", Value(5)}}), std::make_pair<const TypeDescriptor*>(computed, false));
  // With only T bound the dimension may stay open, so the instantiation succeeds.
  EXPECT_TRUE(instance(computed, {{"T", i32}}).second);
  const auto* empty = Array({ValueDim(Role::Size, "N")}, T);
  EXPECT_EQ(instance(empty, {{"N", Value(0)}}), std::make_pair<const TypeDescriptor*>(empty, false));

  // The set starts with bounds 0 to 0 over the open T. Binding bool makes the upper bound 1, the
  // ordinal of true.
  auto [set, setOk] = instance(NewSetTypeDescriptor(arena, "", T, 0, 0, kVorn, abi), {{"T", prim(P::Bool)}});
  ASSERT_TRUE(setOk);
  EXPECT_EQ(AsInterface<SetTypeDescriptor>(set)->UpperBound(), 1);
  // Float64 has no ordinals to form a set from. Unlike the array cases, this failure returns no
  // type at all, so a caller must look at the flag before using the pointer.
  EXPECT_EQ(instance(NewSetTypeDescriptor(arena, "", T, 0, 0, kVorn, abi), {{"T", prim(P::Float64)}}),
            std::make_pair<const TypeDescriptor*>(nullptr, false));

  auto [file, fileOk] = instance(NewFileTypeDescriptor(arena, "", T, kVorn, abi), {{"T", i32}});
  ASSERT_TRUE(fileOk);
  EXPECT_EQ(file->String(), "tpl__x");
  EXPECT_EQ(AsInterface<FileTypeDescriptor>(file)->ElementType(), i32);

  // Other kinds: parameters and composites are substituted, leaves are not instances.
  EXPECT_EQ(instance(T, {{"T", i32}}), std::make_pair(i32, true));
  EXPECT_EQ(instance(NewPointerTypeDescriptor(arena, T, kVorn, abi), {{"T", i32}}).first->String(), "ptr.int32");
  EXPECT_EQ(instance(i32, {}), std::make_pair(i32, false));
  EXPECT_EQ(instance(nullptr, {}), std::make_pair<const TypeDescriptor*>(nullptr, false));
}

TEST_F(Components, SettledShapeSpelling) {
  const auto* generic = Array({Dim(3)}, T, "triple");
  const auto* instance = Array({Dim(3)}, i32, "vec__int32");
  const auto* open = Array({ValueDim(Role::Size, "N")}, i32, "sized");
  const auto* settled = Array({Dim(3)}, i32, "triple");
  // Three reasons to keep a name: the element is still a parameter, the name spells an instance,
  // or a dimension is still open.
  for (const auto* kept : {generic, instance, open}) {
    ShedSettledShapeSpelling(kept);
    EXPECT_NE(kept->ArrayName(), "") << kept->String();
  }
  // The call returns nothing and changes the descriptor in place, although it is reached through a
  // const pointer; whoever holds the same pointer sees the new spelling.
  ShedSettledShapeSpelling(settled);
  EXPECT_EQ(settled->ArrayName(), "");
  EXPECT_EQ(settled->String(), "array[3] of int32");
  // Leaves and null must be accepted without effect; there is nothing to compare, so finishing the
  // calls is the test.
  ShedSettledShapeSpelling(i32);
  ShedSettledShapeSpelling(nullptr);
}

TEST_F(Components, StorageOverlap) {
  Alien alien;
  const auto* holder = Structure("", {{"a", i32}});
  const auto* nested = Array({Dim(2)}, Structure("", {{"inner", holder}}));
  struct Case {
    const char* what;
    const TypeDescriptor* a;
    const TypeDescriptor* b;
    // Whether storage of one type may lie inside storage of the other, in either direction.
    // Pointers and dynamic arrays hold their targets elsewhere, so they do not overlap them.
    bool overlap;
  } cases[] = {
      {"pointer and target", NewPointerTypeDescriptor(arena, i32, kVorn, abi), i32, false},
      {"structure and field", holder, i32, true},
      {"field and structure", i32, holder, true},
      {"dynamic array and element", NewDynamicArrayTypeDescriptor(arena, "", i32, kVorn, abi), i32, false},
      {"nested array", nested, i32, true},
      {"same type", i32, prim(P::Int32), true},
      {"unrelated", holder, prim(P::Float64), false},
      {"type argument",
       std::get<0>(InstantiateTypeTemplate(arena, Structure("box", {}), "box", "box__int32", {i32}, {}, abi)), i32,
       true},
      {"unknown kind", &alien, i32, true},
      {"missing", nullptr, i32, false},
  };
  // When in doubt the answer is true: an unknown kind overlaps, and the box instance overlaps its
  // argument int32 though it has no fields. A missing type gives false.
  for (const auto& c : cases) EXPECT_EQ(TypeMayOverlapStorage(c.a, c.b), c.overlap) << c.what;
}

}  // namespace
}  // namespace ostel::typesystem
