/*
 * Exercises the shared descriptor interface together with the singletons, value arguments,
 * primitives and implicit promotion built on it. Each test that needs fresh descriptors makes its
 * own arena, which must outlive the pointers taken from it, while the singletons come from
 * process-wide accessors. Most checks walk a table of cases and stream the case's name, so a
 * failure tells which row broke. Descriptors are compared with Equal wherever only the type
 * matters, and by address where the identity of the returned object is itself the point. Expected
 * failures go through RaisedFailure, which gives back the code to compare.
 */
#include "ostel/typesystem/descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <thread>
#include <utility>
#include <vector>

#include "ostel/typesystem/placeholder.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/structure.h"
#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/wideinteger.h"

namespace ostel::typesystem {
namespace {

using testing::Primitives;
using testing::RaisedFailure;
using testing::SystemV;
using P = PrimitiveDataType;

TEST(Singletons, NamesSizesAndEquality) {
  struct Case {
    const TypeDescriptor* type;
    DataTypeKind kind;
    const char* name;
  } cases[] = {
      {UnknownType(), DataTypeKind::Unknown, "unknown"},
      {VoidType(), DataTypeKind::Void, "void"},
      {NilType(), DataTypeKind::Nil, "nil"},
      {RegexType(), DataTypeKind::Regex, "comptime regex"},
      {ComptimeIntegerType(), DataTypeKind::ComptimeInteger, "comptime integer"},
  };
  // The nested loop compares every ordered pair, so Equal is checked in both directions. The
  // address test skips only the entry itself, whose self-equality is asserted above.
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->Kind(), c.kind);
    EXPECT_EQ(c.type->String(), c.name);
    EXPECT_EQ(c.type->Size(), 0);
    EXPECT_EQ(c.type->Alignment(), 0);
    EXPECT_EQ(c.type->Origin(), DataTypeOrigin::Vorn);
    EXPECT_EQ(c.type->Capabilities(), DataTypeCapability::None);
    EXPECT_TRUE(c.type->Equal(c.type));
    EXPECT_FALSE(c.type->Equal(nullptr));
    for (const auto& other : cases) {
      if (other.type != c.type) {
        EXPECT_FALSE(c.type->Equal(other.type)) << c.name << " vs " << other.name;
      }
    }
  }
}

TEST(Singletons, UnknownEqualsAnyDescriptorOfItsKind) {
  TypeArena arena;
  // A pointer made without a value type holds the unknown type; it is a different object.
  const auto* pointer = NewPointerTypeDescriptor(arena, nullptr, DataTypeOrigin::Vorn, SystemV());
  const TypeDescriptor* stand_in = pointer->ValueType();
  EXPECT_TRUE(UnknownType()->Equal(stand_in));
  EXPECT_TRUE(IsUnknownType(stand_in));
  EXPECT_FALSE(IsUnknownType(nullptr));
}

// Records of the tests' own: many types (more than the remembered answers of one view, so that
// answers are replaced), and one whose descriptor lies after another base, whose view as that
// base lies before the descriptor.
template <int N>
class numberedRecord final : public PrimitiveTypeDescriptor {
 public:
  // Each N instantiates a separate class with its own type record, which is what AsInterface keys
  // its remembered answers on. Many objects of a single class would share one slot and never force
  // a replacement.
  numberedRecord() : PrimitiveTypeDescriptor(DataTypeKind::Primitive, DataTypeOrigin::Vorn) {}
  std::int64_t Alignment() const override { return N; }
  bool Equal(const TypeDescriptor* other) const override { return other == this; }
  std::int64_t Size() const override { return N; }
  std::string String() const override { return "numbered"; }
  PrimitiveDataType PrimitiveType() const override { return static_cast<PrimitiveDataType>(N % 4); }
};

// The virtual destructor makes this polymorphic, which typeid and dynamic_cast rely on. The words
// give the base some bulk and known contents, so that a view at a wrong offset can be noticed by
// reading them.
struct leadingBase {
  virtual ~leadingBase() = default;
  std::int64_t words[3] = {1, 2, 3};
};

// The order of the bases matters: with leadingBase first, the TypeDescriptor part starts after it.
// Going from the descriptor to the leadingBase view then needs a negative offset, which is why the
// remembered offset is signed and its "no view" mark is the lowest possible value rather than -1
// or 0.
class laterDescriptor final : public leadingBase, public PointerTypeDescriptor {
 public:
  laterDescriptor() : PointerTypeDescriptor(DataTypeKind::Pointer, DataTypeOrigin::Vorn) {}
  std::int64_t Alignment() const override { return 8; }
  bool Equal(const TypeDescriptor* other) const override { return other == this; }
  std::int64_t Size() const override { return 8; }
  std::string String() const override { return "later"; }
  const TypeDescriptor* ValueType() const override { return UnknownType(); }
};

template <int... N>
void appendNumbered(std::vector<const TypeDescriptor*>& out, std::integer_sequence<int, N...>) {
  // Descriptors cannot be copied, so the tuple constructs them in place. It is static because the
  // caller keeps bare pointers to its elements after this function returns. std::get by type works
  // because every numberedRecord<N> in the pack is a different type.
  static const std::tuple<numberedRecord<N>...> records;
  (out.push_back(&std::get<numberedRecord<N>>(records)), ...);
}

// Every view of every record, as the dynamic cast gives it, the first time and from then on.
template <class I>
void expectViewsAsCast(const std::vector<const TypeDescriptor*>& types) {
  // A type's answer may come from the cast in one round and from its slot in the next. Types that
  // share a slot evict each other, so later rounds also cover an answer that has to be worked out
  // again.
  for (int round = 0; round < 3; ++round) {
    for (const TypeDescriptor* t : types) {
      // Compares addresses, so a view at the wrong offset fails even if it is not null. Where the
      // cast gives null, the remembered "no view" answer must give null too.
      EXPECT_EQ(AsInterface<I>(t), dynamic_cast<const I*>(t)) << t->String() << " round " << round;
    }
  }
}

TEST(Views, AnswerAsTheDynamicCastForEveryRecordAndEveryTime) {
  TypeArena arena;
  Primitives prim(arena);
  laterDescriptor later;
  std::vector<const TypeDescriptor*> types = {
      prim(PrimitiveDataType::Int32),
      prim(PrimitiveDataType::Float64),
      UnknownType(),
      NilType(),
      NewPointerTypeDescriptor(arena, prim(PrimitiveDataType::Int8), DataTypeOrigin::Vorn, SystemV()),
      NewWideIntegerTypeDescriptor(arena, "int128", 128, true, DataTypeOrigin::Vorn, SystemV()),
      NewIncompleteTypeDescriptor(arena, "later", DataTypeOrigin::Vorn),
      &later,
  };
  // Brings the list to 48 descriptors, at least 41 of them of distinct types. Each view has 16
  // slots per thread, so some types must collide whatever the addresses of their type records are.
  appendNumbered(types, std::make_integer_sequence<int, 40>{});

  // Captures the list by reference and is run by both threads, which only read it. The list, the
  // arena and the local record must therefore stay alive until the second thread has been joined.
  auto all = [&] {
    expectViewsAsCast<PrimitiveTypeDescriptor>(types);
    expectViewsAsCast<PointerTypeDescriptor>(types);
    expectViewsAsCast<WideIntegerTypeDescriptor>(types);
    expectViewsAsCast<StructureTypeDescriptor>(types);
    expectViewsAsCast<leadingBase>(types);
  };
  all();
  // Another thread keeps answers of its own.
  std::thread other(all);
  other.join();

  // The null test has to come before typeid, which throws std::bad_typeid when applied to a
  // dereferenced null pointer.
  EXPECT_EQ(AsInterface<PrimitiveTypeDescriptor>(nullptr), nullptr);
  const leadingBase* base = AsInterface<leadingBase>(&later);
  // Stops the test on a mismatch, because the next check reads through the pointer.
  ASSERT_EQ(base, static_cast<const leadingBase*>(&later));
  EXPECT_EQ(base->words[2], 3);
  EXPECT_EQ(AsInterface<PointerTypeDescriptor>(&later)->String(), "later");
}

// Signedness follows the Negatable capability alone. Types that are not numbers at all, such as
// bool, a structure or the unknown type, therefore count as unsigned, while float32 counts as
// signed.
TEST(Common, UnsignedIsTheNegationOfSigned) {
  TypeArena arena;
  Primitives prim(arena);
  std::vector<StructureField*> fields;
  const auto* structure = NewStructureTypeDescriptor(arena, "s", fields, false, DataTypeOrigin::Vorn, SystemV());
  EXPECT_TRUE(prim(P::Bool)->IsUnsigned());
  EXPECT_TRUE(structure->IsUnsigned());
  EXPECT_TRUE(UnknownType()->IsUnsigned());
  EXPECT_TRUE(prim(P::Uint8)->IsUnsigned());
  EXPECT_FALSE(prim(P::Int8)->IsUnsigned());
  EXPECT_FALSE(prim(P::Float32)->IsUnsigned());
}

TEST(Common, OriginAndCapabilityTests) {
  TypeArena arena;
  const auto* alias = NewPointerTypeDescriptor(arena, nullptr, DataTypeOrigin::Vorn | DataTypeOrigin::Alias, SystemV());
  EXPECT_TRUE(alias->HasOrigin(DataTypeOrigin::Vorn | DataTypeOrigin::Alias));
  // HasOrigin needs every bit asked for: Vorn is present, but the missing Owning makes the answer
  // false. HasAnyOrigin below is content with Alias alone, although C is absent.
  EXPECT_FALSE(alias->HasOrigin(DataTypeOrigin::Vorn | DataTypeOrigin::Owning));
  EXPECT_TRUE(alias->HasAnyOrigin(DataTypeOrigin::C | DataTypeOrigin::Alias));
  EXPECT_FALSE(alias->HasAnyOrigin(DataTypeOrigin::None));
  EXPECT_TRUE(alias->HasCapability(DataTypeCapability::Dereferenceable));
  EXPECT_TRUE(alias->HasAnyCapability(DataTypeCapability::Numeric | DataTypeCapability::Equality));
  EXPECT_FALSE(alias->HasAnyCapability(DataTypeCapability::None));
  // Kind tests look at the kind only.
  EXPECT_TRUE(alias->IsPointer());
  EXPECT_FALSE(alias->IsStructure());
}

TEST(ValueArgument, PrintsAndComparesByValue) {
  TypeArena arena;
  const auto* minusThree = NewValueArgumentDescriptor(arena, -3);
  EXPECT_EQ(minusThree->String(), "-3");
  EXPECT_EQ(minusThree->Origin(), DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined);
  // The two arguments are separate objects in the arena, so this holds only if Equal looks at the
  // value and not at the address.
  EXPECT_TRUE(minusThree->Equal(NewValueArgumentDescriptor(arena, -3)));
  EXPECT_FALSE(minusThree->Equal(NewValueArgumentDescriptor(arena, 3)));
  EXPECT_FALSE(minusThree->Equal(UnknownType()));
  EXPECT_TRUE(IsValueArgumentType(minusThree));
  EXPECT_EQ(ValueArgumentOf(minusThree), -3);
  // A result of 0 does not tell an argument of value 0 from a type that is no value argument;
  // IsValueArgumentType separates the two.
  EXPECT_EQ(ValueArgumentOf(UnknownType()), 0);
}

TEST(RoundUp, RoundsAndRefusesBadInput) {
  EXPECT_EQ(RoundUp(0, 8), 0);
  // 13 % 8 leaves 5, so the missing 3 are added. An exact multiple such as 16 leaves 0 and comes
  // back unchanged.
  EXPECT_EQ(RoundUp(13, 8), 16);
  EXPECT_EQ(RoundUp(16, 8), 16);
  EXPECT_EQ(RoundUp(7, 1), 7);
  // The alignment is tested before the remainder is taken, so 0 raises a failure instead of
  // dividing by zero.
  EXPECT_EQ(RaisedFailure([] { (void)RoundUp(5, 0); }), kInvalidAlignmentValue);
  EXPECT_EQ(RaisedFailure([] { (void)RoundUp(5, -8); }), kInvalidAlignmentValue);
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The maximum leaves 7 when divided by 8, so max - 1 leaves 6 and would need 2 more, one past
  // the maximum. Below, max - 8 leaves 7 and needs only 1, giving max - 7.
  EXPECT_EQ(RaisedFailure([] { (void)RoundUp(max - 1, 8); }), kAlignmentOverflow);
  // The largest multiple of 8 is reached without overflow.
  EXPECT_EQ(RoundUp(max - 8, 8), max - 7);
}

TEST(RoundUp, MessagesNameTheArguments) {
  try {
    (void)RoundUp(13, 0);
    // Reached only if nothing was raised; without it the test would pass silently in that case.
    FAIL();
  } catch (const support::Panic& panic) {
    EXPECT_EQ(support::As<errors::ComponentError>(panic.Diagnostic())->Message(),
              "invalid alignment value during calculations: 0");
  }
}

TEST(Primitive, DescriptorsFromTheAbi) {
  TypeArena arena;
  Primitives prim(arena);
  struct Case {
    P p;
    const char* name;
    std::int64_t size;
    std::uint64_t capabilities;
  } cases[] = {
      {P::Int64, "int64", 8, 0x6397},  {P::Int8, "int8", 1, 0x6397},       {P::Float64, "float64", 8, 0x43A7},
      {P::Float32, "float32", 4, 0x43A7}, {P::Uint16, "uint16", 2, 0xE197}, {P::Bool, "bool", 1, 0x608C},
      {P::Unicode, "unicode", 4, 0x6086},
  };
  for (const auto& c : cases) {
    const auto* t = AsInterface<PrimitiveTypeDescriptor>(prim(c.p));
    // Ends the test here if the view is missing, since every check below dereferences it.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->String(), c.name);
    EXPECT_EQ(t->Size(), c.size);
    EXPECT_EQ(t->Alignment(), c.size);
    EXPECT_EQ(t->PrimitiveType(), c.p);
    EXPECT_EQ(static_cast<std::uint64_t>(t->Capabilities()), c.capabilities) << c.name;
    EXPECT_EQ(t->Origin(), DataTypeOrigin::Vorn | DataTypeOrigin::BuiltIn);
  }
  EXPECT_TRUE(prim(P::Int32)->Equal(prim(P::Int32)));
  EXPECT_FALSE(prim(P::Int32)->Equal(prim(P::Uint32)));
  EXPECT_FALSE(prim(P::Int32)->Equal(nullptr));
  EXPECT_FALSE(prim(P::Float64)->IsOrdinal());
  EXPECT_TRUE(prim(P::Bool)->IsLogical());
}

TEST(Primitive, MissingAbiIsReported) {
  TypeArena arena;
  EXPECT_EQ(RaisedFailure([&] { (void)NewPrimitiveTypeDescriptor(arena, P::Int8, nullptr); }), kAbiNotSpecified);
}

TEST(Promotion, Table) {
  TypeArena arena;
  Primitives prim(arena);
  // The table does not follow exact representability: int64 promotes to float64, whose 53-bit
  // significand cannot hold every such value, while int32 to float32 is refused. Uint16 to float32
  // is accepted.
  struct Case {
    P from, to;
    bool promotes;
  } cases[] = {
      {P::Int32, P::Float32, false}, {P::Uint64, P::Int64, false}, {P::Uint32, P::Int64, true},
      {P::Int64, P::Float64, true},  {P::Bool, P::Uint8, false},   {P::Unicode, P::Uint32, false},
      {P::Uint8, P::Int16, true},    {P::Int8, P::Uint16, false},  {P::Float32, P::Float64, true},
      {P::Float64, P::Float32, false}, {P::Uint16, P::Float32, true}, {P::Int16, P::Bool, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanImplicitlyPromote(prim(c.from), prim(c.to)), c.promotes) << String(c.from) << "->" << String(c.to);
  }
  // Every primitive promotes to itself, but this does not extend to all equal types: unknown to
  // unknown is refused below.
  for (P p : kPrimitiveDataTypes) EXPECT_TRUE(CanImplicitlyPromote(prim(p), prim(p))) << String(p);
  EXPECT_FALSE(CanImplicitlyPromote(prim(P::Int16), VoidType()));
  EXPECT_FALSE(CanImplicitlyPromote(prim(P::Int16), nullptr));
  EXPECT_FALSE(CanImplicitlyPromote(UnknownType(), UnknownType()));
}

TEST(Promotion, AssignmentAndCommonType) {
  TypeArena arena;
  Primitives prim(arena);
  const auto* pointer = NewPointerTypeDescriptor(arena, prim(P::Int32), DataTypeOrigin::Vorn, SystemV());
  // Assignment from nil works in one direction only: a pointer accepts nil, but nil does not
  // accept a pointer.
  EXPECT_TRUE(CanAssignWithImplicitPromotion(NilType(), pointer));
  EXPECT_FALSE(CanAssignWithImplicitPromotion(pointer, NilType()));
  EXPECT_FALSE(CanAssignWithImplicitPromotion(UnknownType(), UnknownType()));

  struct Case {
    const TypeDescriptor* a;
    const TypeDescriptor* b;
    const TypeDescriptor* common;  // none: the unknown type and false
  };
  const TypeDescriptor* int16 = prim(P::Int16);
  const TypeDescriptor* int64 = prim(P::Int64);
  const TypeDescriptor* wide = NewWideIntegerTypeDescriptor(arena, "", 128, true, DataTypeOrigin::Vorn, SystemV());
  const Case cases[] = {
      {prim(P::Int8), prim(P::Uint8), nullptr}, {prim(P::Uint8), int16, int16},
      {prim(P::Float32), prim(P::Int32), nullptr}, {NilType(), NilType(), NilType()},
      {NilType(), pointer, pointer},            {pointer, NilType(), pointer},
      {int64, wide, wide},                      {UnknownType(), int16, nullptr},
  };
  for (const auto& c : cases) {
    // The nil and pointer rows appear in both orders, since either operand may supply the common
    // type. Int8 with uint8 has none, because neither promotes into the other.
    auto [type, ok] = ResolveCommonImplicitType(c.a, c.b);
    EXPECT_EQ(ok, c.common != nullptr) << c.a->String() << " , " << c.b->String();
    EXPECT_TRUE(type->Equal(c.common ? c.common : UnknownType())) << type->String();
  }
  // The second operand promoting into the first gives the first.
  EXPECT_EQ(ResolveCommonImplicitType(int16, prim(P::Uint8)).first, int16);
}

TEST(Promotion, IntoWideIntegers) {
  TypeArena arena;
  Primitives prim(arena);
  const auto* signed128 = NewWideIntegerTypeDescriptor(arena, "", 128, true, DataTypeOrigin::Vorn, SystemV());
  const auto* unsigned128 = NewWideIntegerTypeDescriptor(arena, "", 128, false, DataTypeOrigin::Vorn, SystemV());
  EXPECT_TRUE(CanImplicitlyPromote(prim(P::Int64), signed128));
  EXPECT_FALSE(CanImplicitlyPromote(signed128, prim(P::Int64)));
  // Width alone is not enough: a negative int64 has no counterpart in an unsigned type, however
  // wide. Uint64 has no negative values and is accepted.
  EXPECT_FALSE(CanImplicitlyPromote(prim(P::Int64), unsigned128));
  EXPECT_TRUE(CanImplicitlyPromote(prim(P::Uint64), unsigned128));
}

}  // namespace
}  // namespace ostel::typesystem
