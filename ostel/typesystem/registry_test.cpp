/*
 * Exercises the registry through its public interface, with each test building its own for the
 * System V target. Expectations on types mostly compare pointers, since a name or cache key must
 * lead back to one descriptor and not merely to an equal one. The later tests share a registry
 * between threads, join them, and only then inspect the results. The last checks cover the size
 * policy's edge values and a target kind that cannot be built.
 */
#include "ostel/typesystem/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/testing_test.h"

namespace ostel::typesystem {
namespace {

using platform::ApplicationBinaryInterface;
using platform::StringEncoding;

// Defaults to Utf32, so strings have unicode code units unless a test asks otherwise.
std::unique_ptr<TypeRegistry> SystemVRegistry(StringEncoding encoding = StringEncoding::Utf32) {
  return NewTypeRegistry(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, encoding);
}

TEST(Registry, BuiltInTypesInRegistrationOrder) {
  auto registry = SystemVRegistry();
  std::vector<std::string> names;
  for (const auto* t : registry->BuiltInDataTypes()) names.push_back(t->String());
  // The whole list is compared, so adding, removing or reordering a built-in type fails here:
  // primitives first, then the string structures, then the entry point's type.
  EXPECT_EQ(names, (std::vector<std::string>{"int64", "int32", "int16", "int8", "float64", "float32", "uint64",
                                             "uint32", "uint16", "uint8", "bool", "unicode", "string",
                                             "stringbuffer", "stringpart", "function():int32"}));
  EXPECT_TRUE(IsUnknownType(registry->BuiltInDataType("int")));
  EXPECT_EQ(registry->BuiltInDataType("function():int32"), registry->EntryPointFunctionType());
  // Each name finds its own type, also as a view into longer text.
  for (const auto* t : registry->BuiltInDataTypes()) {
    std::string padded = "<" + t->String() + ">";
    // The view has no terminator after the name. For "<int8>" it is four characters from offset 1,
    // followed by '>', so a lookup that ignored the view's length would miss.
    EXPECT_EQ(registry->BuiltInDataType(std::string_view(padded).substr(1, padded.size() - 2)), t) << padded;
  }
  // Near misses in length, case and ending. "strings" hashes to slot 61, which uint64 holds, so
  // the name comparison must reject that entry before the free slot 62 ends the search. The empty
  // name takes the hash's special case.
  for (const char* other : {"", "i", "int6", "int644", "Int64", "uint", "int64 ", "strings", "stringbuffe",
                            "procedure()", "unknown", "void"}) {
    EXPECT_TRUE(IsUnknownType(registry->BuiltInDataType(other))) << '"' << other << '"';
  }
  EXPECT_EQ(registry->EntryPointFunctionType()->Origin(), DataTypeOrigin::Vorn | DataTypeOrigin::BuiltIn);
  EXPECT_EQ(registry->Abi()->Kind(), ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
}

TEST(Registry, StringStructures) {
  auto registry = SystemVRegistry();
  auto [string, data, length] = registry->StringStructureType();
  auto [buffer, runeLength] = registry->StringBufferStructureType();
  auto [part, partData, partLength] = registry->StringPartStructureType();
  struct Case {
    const StructureTypeDescriptor* type;
    DataTypeKind kind;
    std::int64_t origin;
    std::int64_t size;
    std::uint64_t capabilities;
  } cases[] = {
      {string, DataTypeKind::String, 13, 16, 0x1006},
      {buffer, DataTypeKind::StringBuffer, 5, 40, 0x80},
      {part, DataTypeKind::StringPart, 77, 16, 0x4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type->Kind(), c.kind);
    EXPECT_EQ(static_cast<std::int64_t>(c.type->Origin()), c.origin);
    EXPECT_EQ(c.type->Size(), c.size);
    EXPECT_EQ(c.type->Alignment(), 8);
    EXPECT_EQ(static_cast<std::uint64_t>(c.type->Capabilities()), c.capabilities);
    // Holds because the constructor rekinds each of these after making it as a structure.
    EXPECT_FALSE(c.type->IsStructure());
  }
  EXPECT_EQ(registry->BuiltInDataType("string"), string);
  EXPECT_EQ(data->FieldName(), "data");
  EXPECT_EQ(length->ByteOffset(), 8);
  // runeLength is the fifth field, after four of eight bytes each.
  EXPECT_EQ(runeLength->ByteOffset(), 32);
  EXPECT_EQ(partLength->FieldName(), "length");
  EXPECT_TRUE(string->IsBuiltInString());
  EXPECT_FALSE(buffer->IsBuiltInString());
  EXPECT_TRUE(part->IsBuiltInString());
  EXPECT_EQ(data->DataType()->String(), "ptr.unicode");
}

TEST(Registry, StringElementTypeFollowsTheEncoding) {
  auto utf32 = SystemVRegistry(StringEncoding::Utf32);
  auto utf8 = SystemVRegistry(StringEncoding::Utf8);
  auto [unit32, ok32] = StringElementType(utf32->BuiltInDataType("string"));
  EXPECT_TRUE(ok32);
  EXPECT_EQ(unit32->String(), "unicode");
  // Uses the string part here and the string above, so both accepted types are covered.
  auto [unit8, ok8] = StringElementType(utf8->BuiltInDataType("stringpart"));
  EXPECT_TRUE(ok8);
  EXPECT_EQ(unit8->String(), "uint8");
  EXPECT_FALSE(StringElementType(utf8->BuiltInDataType("stringbuffer")).second);
  EXPECT_FALSE(StringElementType(nullptr).second);
}

TEST(Registry, AbiTransport) {
  auto registry = SystemVRegistry();
  auto builtIn = [&](const char* name) { return registry->BuiltInDataType(name); };
  struct Case {
    const char* type;
    bool variadic;
    const char* travels;
  } cases[] = {
      {"uint16", true, "int32"},  {"uint16", false, "uint16"}, {"uint32", true, "uint32"},
      {"float32", true, "float64"}, {"bool", true, "int32"},    {"int8", true, "int32"},
      {"float64", true, "float64"}, {"string", true, "string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(registry->AbiTransport(builtIn(c.type), c.variadic), builtIn(c.travels)) << c.type;
  }
}

TEST(Registry, ConformantArraysAreCachedByElementName) {
  auto registry = SystemVRegistry();
  auto& arena = registry->Arena();
  const auto* a = registry->ConformantArrayType(registry->BuiltInDataType("int32"));
  // A second int32 descriptor, distinct from the registered one but printing the same name, so the
  // shared result can only come from the key.
  const auto* b = registry->ConformantArrayType(NewPrimitiveTypeDescriptor(arena, PrimitiveDataType::Int32, registry->Abi()));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Kind(), DataTypeKind::ConformantArray);
  EXPECT_EQ(a->String(), "conformant_array_of_int32");
  EXPECT_EQ(ConformantArrayBoundType(a), registry->BuiltInDataType("int64"));
  // A different element name must give a different array.
  EXPECT_NE(a, registry->ConformantArrayType(registry->BuiltInDataType("int64")));
}

// A generic type parameter, read through its interface only.
class FakeParameter final : public GenericTypeDescriptor {
 public:
  explicit FakeParameter(DataTypeCapability constraint)
      : GenericTypeDescriptor(DataTypeKind::Generic, DataTypeOrigin::Vorn), constraint_(constraint) {}
  std::int64_t Alignment() const override { return 0; }
  std::int64_t Size() const override { return 0; }
  std::string String() const override { return "T"; }
  // Identity only, so two parameters with equal constraints are still unequal. When they share an
  // array below, that is due to the name and constraint in the key.
  bool Equal(const TypeDescriptor* o) const override { return o == this; }
  DataTypeCapability Constraint() const override { return constraint_; }
  std::string ParameterName() const override { return "T"; }

 private:
  DataTypeCapability constraint_;
};

TEST(Registry, ConformantArraysOverGenericParametersAreKeyedByConstraint) {
  auto registry = SystemVRegistry();
  FakeParameter numeric(DataTypeCapability::Numeric | DataTypeCapability::Ordered);
  FakeParameter numericAgain(DataTypeCapability::Numeric | DataTypeCapability::Ordered);
  FakeParameter ordinal(DataTypeCapability::Ordinal);
  const auto* a = registry->ConformantArrayType(&numeric);
  EXPECT_EQ(a, registry->ConformantArrayType(&numericAgain));
  // Both parameters print "T"; the constraint is all that separates their keys.
  EXPECT_NE(a, registry->ConformantArrayType(&ordinal));
  // The constraint suffix of the cache key must not leak into the type's name.
  EXPECT_EQ(a->String(), "conformant_array_of_T");
}

TEST(Registry, ConformantArrayCacheUnderConcurrentCallers) {
  auto registry = SystemVRegistry();
  const TypeDescriptor* element = registry->BuiltInDataType("float64");
  // Sized up front, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<const StructureTypeDescriptor*> seen(8);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    workers.emplace_back([&, i] { seen[i] = registry->ConformantArrayType(element); });
  }
  for (auto& w : workers) w.join();
  // Read after the joins. Had two callers both missed the cache, the pointers would differ.
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(Registry, UnitsMakeTypesConcurrently) {
  auto registry = SystemVRegistry();
  // Taken after construction, so the registry's own descriptors are not counted as the workers'
  // output.
  const std::size_t before = registry->Arena().Count();
  const TypeDescriptor* int32 = registry->BuiltInDataType("int32");
  std::vector<std::thread> workers;
  std::vector<std::vector<const TypeDescriptor*>> made(8);
  for (std::size_t i = 0; i < made.size(); ++i) {
    workers.emplace_back([&, i] {
      for (int n = 0; n < 500; ++n) {
        // Each worker appends to its own inner list; the arena is what they share.
        made[i].push_back(NewPointerTypeDescriptor(registry->Arena(), int32, DataTypeOrigin::Vorn, registry->Abi()));
      }
    });
  }
  for (auto& w : workers) w.join();
  // Exactly 4000 more: a lost update under contention would leave the count short.
  EXPECT_EQ(registry->Arena().Count(), before + 8 * 500);
  for (const auto& list : made) {
    // Reads every descriptor back, so a damaged one shows even when the count is right.
    for (const auto* p : list) EXPECT_EQ(p->String(), "ptr.int32");
  }
}

TEST(Registry, StaticSizePolicy) {
  auto registry = SystemVRegistry();
  EXPECT_EQ(registry->StaticObjectSizeLimit(), 2147483647);
  // The flag reports whether the size is acceptable; a refused request comes with size 0.
  EXPECT_EQ(registry->StaticBitSequenceByteSize(0), std::make_pair(std::int64_t{0}, false));
  // 65 bits need nine bytes, and the policy returns 16.
  EXPECT_EQ(registry->StaticBitSequenceByteSize(65), std::make_pair(std::int64_t{16}, true));
  // The high bound lies below the low one, so the range is empty and is refused.
  EXPECT_EQ(registry->StaticOrdinalBitSequenceByteSize(5, 1), std::make_pair(std::int64_t{0}, false));
  // 0 to 255 is 256 values, one bit each, hence 32 bytes.
  EXPECT_EQ(registry->StaticOrdinalBitSequenceByteSize(0, 255), std::make_pair(std::int64_t{32}, true));
}

TEST(Registry, UnspecifiedAbiIsRefused) {
  // The exception leaves the constructor's initializer list, where the ABI is made, so no built-in
  // type has been created by then.
  EXPECT_THROW(NewTypeRegistry(ApplicationBinaryInterface::Unspecified, StringEncoding::Utf32), support::Panic);
}

}  // namespace
}  // namespace ostel::typesystem
