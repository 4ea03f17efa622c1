/*
 * Checks the storage predicates against descriptors of many kinds, and on a structure that reaches
 * itself through a pointer. The first test builds its types with small helpers and runs five
 * predicates over one table. The second closes a type cycle by hand and expects the predicates to
 * return without following it.
 */
#include "ostel/typesystem/storage.h"

#include <gtest/gtest.h>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using platform::ApplicationBinaryInterface;
using platform::StringEncoding;
using P = PrimitiveDataType;
constexpr auto kVorn = DataTypeOrigin::Vorn;

TEST(Storage, PredicatesByKind) {
  // The registry must live as long as the test uses the types, because they are made in its arena.
  auto registry = NewTypeRegistry(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, StringEncoding::Utf32);
  auto& arena = registry->Arena();
  const auto& abi = registry->Abi();
  auto builtIn = [&](const char* name) { return registry->BuiltInDataType(name); };
  auto structure = [&](const TypeDescriptor* fieldType) {
    // A named list is needed: the structure factory takes it by non-const reference and may
    // replace entries.
    std::vector<StructureField*> fields = {NewStructureField(arena, "f", fieldType)};
    return NewStructureTypeDescriptor(arena, "", fields, false, kVorn, abi);
  };
  // Two elements of the given type; the predicates look only at the element type, not at the
  // length.
  auto array = [&](const TypeDescriptor* element) {
    return NewArrayTypeDescriptorWithDimensions(arena, "", element, false, kVorn, abi,
                                                {{nullptr, 0, 2, ValueSourceRole::Literal, ""}});
  };
  auto dynamic = [&](const TypeDescriptor* element) {
    return NewDynamicArrayTypeDescriptor(arena, "", element, kVorn, abi);
  };
  const auto* pointer = NewPointerTypeDescriptor(arena, builtIn("int32"), kVorn, abi);
  const auto* string = builtIn("string");

  // The flags follow where each predicate stops. A dynamic array of strings sets heap but not str,
  // because CarriesStringStorage does not look inside dynamic arrays, whereas CarriesPointer does
  // and so reports a dynamic array of pointers. A conformant array of pointers sets ptr but not
  // heap.
  struct Case {
    const char* what;
    const TypeDescriptor* type;
    bool aggregate, bits, ptr, heap, str;
  } cases[] = {
      {"pointer", pointer, false, false, true, false, false},
      {"string", string, false, false, false, false, true},
      {"string buffer", builtIn("stringbuffer"), false, false, false, true, false},
      {"string part", builtIn("stringpart"), false, false, false, false, false},
      {"int32", builtIn("int32"), false, false, false, false, false},
      {"struct of dynamic array", structure(dynamic(builtIn("int8"))), true, false, false, true, false},
      {"struct of string", structure(string), true, false, false, false, true},
      {"struct of pointer", structure(pointer), true, false, true, false, false},
      {"array of pointers", array(pointer), true, false, true, false, false},
      {"array of strings", array(string), true, false, false, false, true},
      {"dynamic array of int32", dynamic(builtIn("int32")), true, false, false, true, false},
      {"dynamic array of strings", dynamic(string), true, false, false, true, false},
      {"dynamic array of pointers", dynamic(pointer), true, false, true, true, false},
      {"conformant array of pointers", registry->ConformantArrayType(pointer), true, false, true, false, false},
      {"wide integer", NewWideIntegerTypeDescriptor(arena, "", 128, true, kVorn, abi), true, false, false, false, false},
      {"missing", nullptr, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAggregateType(c.type), c.aggregate) << c.what;
    EXPECT_EQ(IsBitSequenceType(c.type), c.bits) << c.what;
    EXPECT_EQ(CarriesPointer(c.type), c.ptr) << c.what;
    EXPECT_EQ(CarriesHeapStorage(c.type), c.heap) << c.what;
    EXPECT_EQ(CarriesStringStorage(c.type), c.str) << c.what;
  }
  EXPECT_TRUE(IsOwnedStringType(string));
  EXPECT_FALSE(IsOwnedStringType(builtIn("stringpart")));
  // CarriesStringStorage asks IsOwnedStringType first, so a true answer here would also break the
  // string buffer row above.
  EXPECT_FALSE(IsOwnedStringType(builtIn("stringbuffer")));
}

TEST(Storage, RecursiveStructuresDoNotLoop) {
  TypeArena arena;
  auto abi = testing::SystemV();
  // The structure needs its field type first and the pointer needs the structure, so the pointer
  // starts out on an incomplete type.
  const auto* forward = NewPointerTypeDescriptor(arena, NewIncompleteTypeDescriptor(arena, "node", kVorn), kVorn, abi);
  std::vector<StructureField*> fields = {NewStructureField(arena, "next", forward)};
  const auto* node = NewStructureTypeDescriptor(arena, "node", fields, false, kVorn, abi);
  // From here on the cycle is real: node holds next, which points back to node.
  CompleteForwardPointer(forward, node);
  // The answer comes from the field being a pointer; its target is not visited.
  EXPECT_TRUE(CarriesPointer(node));
  EXPECT_FALSE(CarriesHeapStorage(node));
  EXPECT_FALSE(CarriesStringStorage(node));
}

}  // namespace
}  // namespace ostel::typesystem
