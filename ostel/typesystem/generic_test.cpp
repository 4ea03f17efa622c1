// Generic type parameters: containment, matching and substitution.
#include <gtest/gtest.h>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using testing::TypeTest;
using P = PrimitiveDataType;
using Role = ValueSourceRole;
constexpr auto kVorn = DataTypeOrigin::Vorn;
// Differs from kVorn by one flag, so a test can tell whether a result took its origin from the
// pattern or from the concrete type.
constexpr auto kUser = DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined;

// T and E are built by member initialisers that use arena. This works because the base class that
// provides arena is constructed before the members of this class.
class Generics : public TypeTest {
 protected:
  // T and E differ in both name and constraint. The constraint travels with the descriptor and
  // comes back in every binding that Match makes for the parameter.
  const TypeDescriptor* T = NewGenericTypeDescriptor(arena, "T", DataTypeCapability::Numeric, kVorn);
  const TypeDescriptor* E = NewGenericTypeDescriptor(arena, "E", DataTypeCapability::Domain, kVorn);

  // Returns the array type rather than the plain descriptor so that tests can pass it to either
  // kind of parameter; mixed initialiser lists then need a cast to the common base.
  const ArrayTypeDescriptor* Array(std::vector<ArrayDimensionSpecification> dims, const TypeDescriptor* element,
                                   std::string name = "", DataTypeOrigin origin = kVorn) {
    return NewArrayTypeDescriptorWithDimensions(arena, std::move(name), element, false, origin, abi, std::move(dims));
  }
  const TypeDescriptor* Pointer(const TypeDescriptor* value) {
    return NewPointerTypeDescriptor(arena, value, kVorn, abi);
  }
  // A null fails stands for a stream that cannot fail, which matching turns into the none domain.
  const TypeDescriptor* Stream(const TypeDescriptor* element, const TypeDescriptor* fails) {
    return NewFailingStreamTypeDescriptor(arena, element, fails, kVorn, abi);
  }

  // Each binding as name=type.
  std::vector<std::string> Match(const TypeDescriptor* pattern, const TypeDescriptor* concrete) {
    // Order and repeats are kept, so comparing these lists also checks the order in which bindings
    // are met. A parameter bound to a null type prints as "T=none", which stays distinct from the
    // empty list of a match that bound nothing.
    std::vector<std::string> out;
    for (const auto& b : MatchTypeArguments(arena, pattern, concrete)) {
      out.push_back(b.ParameterName + "=" + (b.Concrete ? b.Concrete->String() : "none"));
    }
    return out;
  }
};

TEST_F(Generics, ParameterDescriptor) {
  const auto* g = AsInterface<GenericTypeDescriptor>(T);
  EXPECT_EQ(g->ParameterName(), "T");
  EXPECT_EQ(T->String(), "T");
  EXPECT_EQ(g->Constraint(), DataTypeCapability::Numeric);
  EXPECT_EQ(T->Capabilities(), DataTypeCapability::Numeric);
  EXPECT_EQ(T->Size(), 0);
  EXPECT_TRUE(IsGenericType(T));
  // Equality compares name and constraint but not origin: the same parameter with origin C is
  // equal, while the same name with constraint Ordinal is not.
  EXPECT_TRUE(T->Equal(NewGenericTypeDescriptor(arena, "T", DataTypeCapability::Numeric, DataTypeOrigin::C)));
  EXPECT_FALSE(T->Equal(NewGenericTypeDescriptor(arena, "T", DataTypeCapability::Ordinal, kVorn)));
  EXPECT_FALSE(T->Equal(E));
}

TEST_F(Generics, Matching) {
  const TypeDescriptor* u8 = prim(P::Uint8);
  const TypeDescriptor* i32 = prim(P::Int32);
  const TypeDescriptor* openArray = NewConformantArrayTypeDescriptor(arena, T, prim(P::Int64), kVorn, abi);
  const TypeDescriptor* domain = NewErrorDomainTypeDescriptor(arena, "net", 4, {"down"}, nullptr, kVorn, abi);
  // Expected bindings are listed in walk order: components come before value-sourced dimensions,
  // and a stream's element before its failure domain. Hence T precedes N and E in the rows below.
  struct Case {
    const char* what;
    const TypeDescriptor* pattern;
    const TypeDescriptor* concrete;
    std::vector<std::string> bindings;
  } cases[] = {
      {"parameter", T, i32, {"T=int32"}},
      {"parameter against nothing", T, nullptr, {"T=none"}},
      {"pointer", Pointer(T), Pointer(prim(P::Float64)), {"T=float64"}},
      {"open array, pointer to array", openArray, Pointer(Array({Dim(10)}, u8)), {"T=uint8"}},
      {"open array, dynamic array", openArray, NewDynamicArrayTypeDescriptor(arena, "", u8, kVorn, abi), {"T=uint8"}},
      {"open array, scalar", openArray, u8, {}},
      {"length parameter", Array({ValueDim(Role::Size, "N")}, T), Array({Dim(8)}, i32), {"T=int32", "N=8"}},
      {"upper bound parameter",
       Array({ValueDim(Role::UpperBound, "N", 1)}, T),
       Array({Dim(8, 1)}, i32),
       {"T=int32", "N=8"}},
      {"value parameter only", Array({ValueDim(Role::Size, "N")}, i32), Array({Dim(8)}, i32), {}},
      {"both still generic",
       Array({ValueDim(Role::Size, "N")}, T),
       Array({ValueDim(Role::Size, "M")}, i32),
       {"T=int32", "N=M"}},
      {"stream without domain", Stream(T, E), Stream(i32, nullptr), {"T=int32", "E=no__domain"}},
      {"stream with domain", Stream(T, E), Stream(i32, domain), {"T=int32", "E=net"}},
      {"kinds differ", Pointer(T), i32, {}},
      {"no parameter", Pointer(i32), Pointer(i32), {}},
      {"missing concrete", Pointer(T), nullptr, {}},
  };
  // Some rows turn on the order of checks in Match. A bare parameter binds before the null test,
  // so T against null gives a binding while a pointer to T against null gives none. An array whose
  // only parameter is its length N contains no parameter among its components, so Match returns
  // before it looks at dimensions. For the upper bound row, lower bound 1 and size 8 give 1 + 8 -
  // 1 = 8.
  for (const auto& c : cases) EXPECT_EQ(Match(c.pattern, c.concrete), c.bindings) << c.what;

  // Calls the function directly because the Match helper prints only names and types and drops the
  // constraint.
  auto bindings = MatchTypeArguments(arena, T, i32);
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].Constraint, DataTypeCapability::Numeric);
  // Value arguments take the concrete type's origin and carry no constraint.
  bindings = MatchTypeArguments(arena, Array({ValueDim(Role::Size, "N")}, T), Array({Dim(8)}, i32, "", kUser));
  // The element binds first and the dimension second, so the value argument is at index 1. The
  // size must be asserted before indexing.
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_TRUE(IsValueArgumentType(bindings[1].Concrete));
  // The pattern array has origin kVorn, so kUser here can only have come from the concrete array.
  EXPECT_EQ(bindings[1].Concrete->Origin(), kUser);
  EXPECT_EQ(bindings[1].Constraint, DataTypeCapability::None);
}

TEST_F(Generics, MatchingInstancesBindsTypeArgumentsAndFields) {
  std::vector<StructureField*> fields{NewStructureField(arena, "value", T)};
  const auto* box = NewStructureTypeDescriptor(arena, "box", fields, false, kVorn, abi);
  // Instantiating the template over T itself gives a pattern that holds T twice, as its type
  // argument and as the type of its field.
  auto [generic, ok] = InstantiateTypeTemplate(arena, box, "box", "box__T", {T}, {{"T", T}}, abi);
  ASSERT_TRUE(ok);
  auto [concrete, concreteOk] =
      InstantiateTypeTemplate(arena, box, "box", "box__int32", {prim(P::Int32)}, {{"T", prim(P::Int32)}}, abi);
  // Both instances carry one type argument, so Match pairs the arguments first and then the
  // fields. A parameter returns its binding before the pair is recorded as visited, which is why
  // the second T against int32 is reported again.
  ASSERT_TRUE(concreteOk);
  // Once from the type arguments, once from the field: the caller reconciles.
  EXPECT_EQ(Match(generic, concrete), (std::vector<std::string>{"T=int32", "T=int32"}));
}

TEST_F(Generics, ContainmentEndsOnSelfReference) {
  // node = structure {value T, next ptr.node}
  const TypeDescriptor* forward = NewIncompleteTypeDescriptor(arena, "node", kVorn);
  // The pointer must exist before the record that holds it, so it first targets the incomplete
  // type and is completed once the record has been made.
  const TypeDescriptor* next = Pointer(forward);
  std::vector<StructureField*> fields{NewStructureField(arena, "next", next)};
  const auto* node = NewStructureTypeDescriptor(arena, "node", fields, false, kVorn, abi);
  CompleteForwardPointer(next, node);
  EXPECT_FALSE(ContainsGenericParameter(node));
  EXPECT_FALSE(MentionsGenericParameter(node, "T"));
  // Substitution goes from node to its pointer and back to node, whose name is already in
  // progress, so node is returned as it is. No component changed, and the result is the original
  // record, not an equal copy.
  EXPECT_EQ(SubstituteTypeArguments(arena, node, {{"T", prim(P::Int32)}}), node);

  std::vector<StructureField*> genericFields{NewStructureField(arena, "value", T),
                                             NewStructureField(arena, "next", Pointer(forward))};
  const auto* genericNode = NewStructureTypeDescriptor(arena, "gnode", genericFields, false, kVorn, abi);
  // This pointer was created inside the field list, so it is fetched back through the field to be
  // completed.
  CompleteForwardPointer(genericNode->Field("next")->DataType(), genericNode);
  EXPECT_TRUE(ContainsGenericParameter(genericNode));
  EXPECT_TRUE(MentionsGenericParameter(genericNode, "T"));
  // No early hit ends this walk: T has another name, the pointer leads back to gnode, and the set
  // of visited names stops it there.
  EXPECT_FALSE(MentionsGenericParameter(genericNode, "U"));
  EXPECT_FALSE(ContainsGenericParameter(nullptr));

  // A value-sourced dimension mentions its parameter although nothing contains one.
  const auto* sized = Array({ValueDim(Role::Size, "N")}, prim(P::Int8));
  // The length N is kept as the dimension's value source, which Mentions reads.
  // ContainsGenericParameter looks at components alone, and here the element is int8.
  EXPECT_TRUE(MentionsGenericParameter(sized, "N"));
  EXPECT_FALSE(MentionsGenericParameter(sized, "M"));
  EXPECT_FALSE(ContainsGenericParameter(sized));
}

TEST_F(Generics, ContainmentThroughEveryComponentKind) {
  const TypeDescriptor* i32 = prim(P::Int32);
  const TypeDescriptor* domain = NewErrorDomainTypeDescriptor(arena, "net", 4, {"down"}, nullptr, kVorn, abi);
  // The varied type is the second field, so the walk has to go past an int32 field to find it.
  auto record = [&](const TypeDescriptor* field) {
    std::vector<StructureField*> fields{NewStructureField(arena, "a", i32), NewStructureField(arena, "b", field)};
    return NewStructureTypeDescriptor(arena, "", fields, false, kVorn, abi);
  };
  // Function types are leaves of the component view, so a parameter in a signature is not
  // contained.
  const TypeDescriptor* signature = NewFunctionTypeDescriptor(arena, {NewFunctionParameter(arena, T, {})}, T, false,
                                                              kVorn, abi);
  // Each shape comes in two forms, so a true result is shown to come from the parameter and not
  // from the shape. The stream failure row varies the failure domain alone and keeps the element
  // int32.
  struct Case {
    const char* name;
    const TypeDescriptor* over;  // the type with i32 in the parameter's place
    const TypeDescriptor* with;  // the same shape over T
  };
  const std::vector<Case> cases = {
      {"pointer", Pointer(i32), Pointer(T)},
      {"pointer to pointer", Pointer(Pointer(i32)), Pointer(Pointer(T))},
      {"structure field", record(i32), record(T)},
      {"array element", Array({Dim(4)}, i32), Array({Dim(4)}, T)},
      {"dynamic array", NewDynamicArrayTypeDescriptor(arena, "", i32, kVorn, abi),
       NewDynamicArrayTypeDescriptor(arena, "", T, kVorn, abi)},
      {"conformant element", NewConformantArrayTypeDescriptor(arena, i32, prim(P::Int64), kVorn, abi),
       NewConformantArrayTypeDescriptor(arena, T, prim(P::Int64), kVorn, abi)},
      {"stream element", Stream(i32, domain), Stream(T, domain)},
      {"stream failure", Stream(i32, domain), Stream(i32, E)},
      {"tracked", NewTrackedTypeDescriptor(arena, i32, kVorn, abi), NewTrackedTypeDescriptor(arena, T, kVorn, abi)},
      {"file", NewFileTypeDescriptor(arena, "", i32, kVorn, abi), NewFileTypeDescriptor(arena, "", T, kVorn, abi)},
      {"record in a pointer in an array", Array({Dim(2)}, Pointer(record(i32))),
       Array({Dim(2)}, Pointer(record(T)))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ContainsGenericParameter(c.over)) << c.name;
    EXPECT_TRUE(ContainsGenericParameter(c.with)) << c.name;
  }
  EXPECT_TRUE(ContainsGenericParameter(T));
  EXPECT_FALSE(ContainsGenericParameter(signature));
  EXPECT_FALSE(ContainsGenericParameter(i32));
  EXPECT_FALSE(ContainsGenericParameter(UnknownType()));
}

TEST_F(Generics, ContainmentOverManyDistinctParts) {
  // A chain of records, each with a pointer to the next, longer than a short list of seen
  // parts holds; the parameter, when there is one, sits at the far end.
  auto chain = [&](const TypeDescriptor* last) {
    const TypeDescriptor* t = last;
    // The 100 records exceed the 32 entries that seenTypes searches as a list, so the walk moves
    // on to the hash set and must keep what the list held.
    for (int i = 0; i < 100; ++i) {
      // Two pointers to the same record give two ways down at each level. Without a record of what
      // was seen, the number of paths would double each time, up to 2 to the power of 100.
      std::vector<StructureField*> fields{NewStructureField(arena, "next", Pointer(t)),
                                          NewStructureField(arena, "again", Pointer(t))};
      // The names must be distinct, because the second walk, which confirms a parameter, skips a
      // type whose printed name it has met. With one shared name it would stop near the top and
      // miss T.
      t = NewStructureTypeDescriptor(arena, "r" + std::to_string(i), fields, false, kVorn, abi);
    }
    return t;
  };
  // With int8 at the end there is no early exit, so every record is visited. With T the first walk
  // finds the parameter and the walk by names then has to reach it too.
  EXPECT_FALSE(ContainsGenericParameter(chain(prim(P::Int8))));
  EXPECT_TRUE(ContainsGenericParameter(chain(T)));
}

TEST_F(Generics, MatchingEndsOnSelfReference) {
  const TypeDescriptor* i64 = prim(P::Int64);
  // A record {value, next} whose next points to the record given, or to itself when none is.
  auto node = [&](const std::string& name, const TypeDescriptor* value, const TypeDescriptor* target = nullptr) {
    const TypeDescriptor* forward = NewIncompleteTypeDescriptor(arena, name, kVorn);
    const TypeDescriptor* next = Pointer(target ? target : forward);
    std::vector<StructureField*> fields{NewStructureField(arena, "value", value), NewStructureField(arena, "next", next)};
    const auto* record = NewStructureTypeDescriptor(arena, name, fields, false, kVorn, abi);
    // A record given as target needs no completing here. If the target is itself incomplete, the
    // caller completes the pointer later, as the cycle of two records below does.
    if (!target) CompleteForwardPointer(next, record);
    return record;
  };
  // Node of T: the template's own pointer leads back to it.
  const auto* pattern = node("Node", T);
  const auto* instance = node("Node__int64", i64);
  // The value field gives T=int64. The next pointers lead back to the same pair of records, which
  // is already visited and adds nothing, so T appears once.
  EXPECT_EQ(Match(pattern, instance), (std::vector<std::string>{"T=int64"}));
  EXPECT_EQ(Match(Pointer(pattern), Pointer(instance)), (std::vector<std::string>{"T=int64"}));

  // Pointing elsewhere: to a record of another shape the pointer gives nothing; around a cycle
  // of two records the bindings disagree, which the caller refuses. Both end.
  std::vector<StructureField*> leafFields{NewStructureField(arena, "value", i64)};
  const auto* leaf = NewStructureTypeDescriptor(arena, "Leaf", leafFields, false, kVorn, abi);
  // Cell's value binds T. Its pointer then pairs Node, with two components, against Leaf, with
  // one, and unequal counts yield no bindings.
  EXPECT_EQ(Match(pattern, node("Cell", i64, leaf)), (std::vector<std::string>{"T=int64"}));
  const TypeDescriptor* forward = NewIncompleteTypeDescriptor(arena, "Even", kVorn);
  // Each record needs the other, so Odd is built first against the incomplete Even and its pointer
  // is completed after Even exists.
  const auto* odd = node("Odd", prim(P::Float64), forward);
  const auto* even = node("Even", i64, odd);
  CompleteForwardPointer(odd->Field("next")->DataType(), even);
  // The walk pairs Node with Even for int64, then Node with Odd for float64, then meets Node with
  // Even again and ends.
  EXPECT_EQ(Match(pattern, even), (std::vector<std::string>{"T=int64", "T=float64"}));
}

TEST_F(Generics, Substitution) {
  const TypeDescriptor* i32 = prim(P::Int32);
  TypeBindings bindings{{"T", i32}};
  // Nothing to substitute: the very same record.
  for (const TypeDescriptor* t :
       {i32, Pointer(i32), static_cast<const TypeDescriptor*>(Array({Dim(4)}, i32)), Stream(i32, nullptr), E}) {
    // Compares addresses, so an equal but rebuilt type would fail. E is included as a parameter
    // without a binding, which stands for itself.
    EXPECT_EQ(SubstituteTypeArguments(arena, t, bindings), t) << t->String();
  }
  EXPECT_EQ(SubstituteTypeArguments(arena, T, bindings), i32);
  EXPECT_EQ(SubstituteTypeArguments(arena, nullptr, bindings), nullptr);

  const TypeDescriptor* alias = NewPointerTypeDescriptor(arena, T, kVorn | DataTypeOrigin::Alias, abi);
  const TypeDescriptor* pointer = SubstituteTypeArguments(arena, alias, bindings);
  // The als prefix shows that the alias origin survives the rebuild around the new value type.
  EXPECT_EQ(pointer->String(), "als.ptr.int32");
  EXPECT_EQ(pointer->Size(), 8);

  const TypeDescriptor* nested = NewDynamicArrayTypeDescriptor(arena, "", Stream(Pointer(T), E), kVorn, abi);
  const TypeDescriptor* domain = NewErrorDomainTypeDescriptor(arena, "io", 2, {"eof"}, nullptr, kVorn, abi);
  // T and E sit at different depths, and one call replaces both, rebuilding the stream and the
  // array around them.
  EXPECT_EQ(SubstituteTypeArguments(arena, nested, {{"T", i32}, {"E", domain}})->String(),
            "array of stream of ptr.int32 fails io");
  // The none domain is what matching binds to E for a stream that cannot fail. Substituting it
  // gives back a stream without a fails clause, so the two functions agree.
  EXPECT_EQ(SubstituteTypeArguments(arena, nested, {{"T", i32}, {"E", NoneDomainType()}})->String(),
            "array of stream of ptr.int32");
}

TEST_F(Generics, DeferredDimensionsOfPlainArrays) {
  const TypeDescriptor* i32 = prim(P::Int32);
  // Has no type arguments, so substitution tries the deferred dimension before the ordinary walk
  // over components.
  const auto* buffer = Array({ValueDim(Role::UpperBound, "N", 1)}, T, "buffer");
  TypeArena& a = arena;

  const TypeDescriptor* settled =
      SubstituteTypeArguments(a, buffer, {{"T", i32}, {"N", NewValueArgumentDescriptor(a, 10)}});
  const auto* array = AsInterface<ArrayTypeDescriptor>(settled);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->DimensionLowerBound(0), 1);
  // Lower bound 1 and upper bound 10 give 10 - 1 + 1 = 10 elements.
  EXPECT_EQ(array->DimensionSize(0), 10);
  EXPECT_EQ(array->ElementType(), i32);
  EXPECT_EQ(array->DimensionIndexType(0)->String(), "subrange[1..10] of int32");
  // Settled, its spelled name goes and the shape names it.
  EXPECT_EQ(array->ArrayName(), "");
  EXPECT_EQ(settled->String(), "array[subrange[1..10] of int32] of int32");
  // Settling makes a new descriptor and leaves the pattern untouched, so it can be substituted
  // again with other bindings, as the steps below do.
  EXPECT_EQ(buffer->String(), "buffer");

  // Still open in N: the element is substituted, the dimension and the name stay.
  const TypeDescriptor* open = SubstituteTypeArguments(a, buffer, {{"T", i32}});
  const auto* openArray = AsInterface<ArrayTypeDescriptor>(open);
  EXPECT_EQ(openArray->Dimensions()[0].ValueSourceRole, Role::UpperBound);
  EXPECT_EQ(open->String(), "buffer");
  EXPECT_EQ(openArray->ElementType(), i32);

  // Renamed: N follows the parameter it is bound to.
  const TypeDescriptor* renamed =
      SubstituteTypeArguments(a, buffer, {{"N", NewGenericTypeDescriptor(a, "M", DataTypeCapability::None, kVorn)}});
  // A parameter bound to N, such as the one Match makes when both dimensions are still generic,
  // replaces the value source and leaves the dimension open.
  EXPECT_EQ(AsInterface<ArrayTypeDescriptor>(renamed)->Dimensions()[0].ValueSource, "M");
  // Nothing that applies: the same record.
  EXPECT_EQ(SubstituteTypeArguments(a, buffer, {{"U", i32}}), buffer);
  // An empty dimension cannot be made: the array stays as it was.
  const auto* vector = Array({ValueDim(Role::Size, "N")}, i32);
  // The element int32 has nothing to replace either, so the result is the same record.
  EXPECT_EQ(SubstituteTypeArguments(a, vector, {{"N", NewValueArgumentDescriptor(a, 0)}}), vector);
}

}  // namespace
}  // namespace ostel::typesystem
