/*
 * Pins the exact payload text, the digests and the JSON export of types, so that a change in any
 * stored format shows up as a failing test. The payload tests compare whole strings for one type
 * after another, and the digest tests then check hashing and version handling on top of them.
 * Another test builds the same types in two registries to show that fingerprints depend on
 * content, not on addresses. The export tests intern types into a reference table and compare the
 * definitions it collects, including their order.
 */
#include "ostel/typesystem/fingerprint.h"

#include <gtest/gtest.h>

#include "ostel/support/json.h"
#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using testing::Primitives;
using testing::RaisedFailure;
using testing::SystemV;
using P = PrimitiveDataType;
constexpr auto kVorn = DataTypeOrigin::Vorn;

// A set over uint8 with bounds 0 and 255: sets are read through their interface only.
class FakeSet final : public SetTypeDescriptor {
 public:
  FakeSet(const TypeDescriptor* element, std::int64_t low, std::int64_t high)
      : SetTypeDescriptor(DataTypeKind::Set, DataTypeOrigin::Vorn), element_(element), low_(low), high_(high) {}
  std::int64_t Alignment() const override { return 8; }
  // Fixed at 32 bytes, which is one bit for each of 256 values. The size does not follow the
  // bounds, so a set of 0 to 7 also reports 32.
  std::int64_t Size() const override { return 32; }
  std::string String() const override { return SetDataTypeName(); }
  // Identity only: two of these sets are unequal even when element and bounds agree.
  bool Equal(const TypeDescriptor* o) const override { return o == this; }
  // Both bounds are included, so 0 to 255 counts 256 values.
  std::int64_t Cardinality() const override { return high_ - low_ + 1; }
  const TypeDescriptor* ElementType() const override { return element_; }
  std::string SetDataTypeName() const override {
    return support::Format("set[%d..%d] of %v", low_, high_, element_->String());
  }
  std::string SetName() const override { return ""; }
  std::int64_t LowerBound() const override { return low_; }
  std::int64_t UpperBound() const override { return high_; }

 private:
  const TypeDescriptor* element_;
  std::int64_t low_, high_;
};

class Fingerprints : public ::testing::Test {
 protected:
  // The arena and the ABI are declared before prim because prim is initialised from them, and
  // members are set up in declaration order. GoogleTest makes a new fixture for each test, so no
  // descriptors are shared between tests.
  TypeArena arena;
  AbiPtr abi = SystemV();
  Primitives prim{arena, abi};
  // The second argument is an element count, not an upper bound: Array(1, 10) covers 1 to 10 and
  // Array(0, 4) covers 0 to 3. Without an index argument the dimension has no index type.
  const ArrayTypeDescriptor* Array(std::int64_t lower, std::int64_t size, const TypeDescriptor* index = nullptr) {
    return NewArrayTypeDescriptorWithDimensions(arena, "", prim(P::Int32), false, kVorn, abi,
                                                {{index, lower, size, ValueSourceRole::Literal, ""}});
  }
};

TEST_F(Fingerprints, Payloads) {
  std::vector<StructureField*> none;
  const auto* set = arena.Make<FakeSet>(prim(P::Uint8), 0, 255);
  // The enumeration and the first array use version 1 and the rest version 2. Only array sections
  // depend on the version, so the enumeration's text would be the same in both. The procedure and
  // the error domain show kinds that end after size and alignment, and the null entry shows the
  // unknown type standing in.
  struct Case {
    const TypeDescriptor* type;
    std::int32_t version;
    const char* payload;
  } cases[] = {
      {prim(P::Int32), 2, "int32|size=4;align=4;"},
      {set, 2, "set[0..255] of uint8|size=32;align=8;set{canonical=set[0..255] of uint8;elem=uint8;0..255;}"},
      {NewPointerTypeDescriptor(arena, prim(P::Int32), kVorn, abi), 2,
       "ptr.int32|size=8;align=8;pointer{canonical=ptr.int32;value=int32;}"},
      {NewStructureTypeDescriptor(arena, "s", none, false, kVorn, abi), 2,
       "s|size=0;align=1;struct{canonical=structure {};}"},
      {NewEnumTypeDescriptor(arena, "e", {"a", "b"}, nullptr, kVorn, abi), 1,
       "e|size=4;align=4;enum{canonical=(a,b);base=int32;a=0;b=1;}"},
      {NewSubrangeTypeDescriptor(arena, "", prim(P::Int32), -3, -1, kVorn, abi), 2,
       "subrange[-3..-1] of int32|size=4;align=4;subrange{canonical=subrange[-3..-1] of int32;base=int32;-3..-1;}"},
      {Array(1, 10), 1, "array[1..10] of int32|size=40;align=4;array{canonical=array[1..10] of int32;dim[0]=1..10;}"},
      {NewFunctionTypeDescriptor(arena, {NewFunctionParameter(arena, prim(P::Int8), ParameterPassingMode::ByValue)},
                                 prim(P::Bool), false, kVorn, abi),
       2,
       "function(by_value@int8):bool|size=8;align=8;function{signature=function(by_value@int8):bool;variadic=false;"
       "p0=int8/by_value;}"},
      {NewFunctionTypeDescriptor(arena, {}, nullptr, false, kVorn, abi), 2, "procedure()|size=8;align=8;"},
      {NewErrorDomainTypeDescriptor(arena, "d", 1, {"x"}, nullptr, kVorn, abi), 2, "d|size=4;align=4;"},
      {nullptr, 2, "unknown|size=0;align=0;"},
  };
  for (const auto& c : cases) EXPECT_EQ(TypeFingerprintPayload(c.type, c.version), c.payload);

  // The int64 field needs alignment 8, so it moves from offset 1 to offset 8 and the structure
  // grows to 16 bytes. The payload therefore shows offsets after layout, not the plain sum of the
  // field sizes.
  std::vector<StructureField*> fields = {NewStructureField(arena, "a", prim(P::Int8)),
                                         NewStructureField(arena, "b", prim(P::Int64))};
  const auto* pair = NewStructureTypeDescriptor(arena, "pair", fields, false, kVorn, abi);
  EXPECT_EQ(TypeFingerprintPayload(pair, 2),
            "pair|size=16;align=8;struct{canonical=structure {a int8,b int64};field=a:0:int8:1;field=b:8:int64:8;}");
}

TEST_F(Fingerprints, DigestAndVersions) {
  // Pins the digest of the payload "int32|size=4;align=4;". If this fails while the payload test
  // passes, the hashing has changed and not the text.
  EXPECT_EQ(prim(P::Int32)->Fingerprint(2), "d1e162cddee3d661dbfb7a5dc34d7e7ebb6bdcb84a29c2a32615e591e41c8f03");
  // 0 and 3 lie just outside the accepted versions 1 and 2 on either side.
  EXPECT_EQ(RaisedFailure([&] { (void)prim(P::Int32)->Fingerprint(0); }), kUnsupportedFingerprintVersion);
  EXPECT_EQ(RaisedFailure([&] { (void)prim(P::Int32)->Fingerprint(3); }), kUnsupportedFingerprintVersion);
  // This array has no index type, so version 2 writes the fingerprint of the unknown type in that
  // place. Its four elements start at 0, which makes the upper bound 3.
  const auto* array = Array(0, 4);
  EXPECT_NE(array->Fingerprint(1), array->Fingerprint(2));
  // A set section has no part that depends on the version, so both fingerprints must agree, unlike
  // those of the array above.
  const auto* set = arena.Make<FakeSet>(prim(P::Uint8), 0, 7);
  EXPECT_EQ(set->Fingerprint(1), set->Fingerprint(2));
  // Version 2 writes each dimension's index type by its own fingerprint.
  EXPECT_NE(TypeFingerprintPayload(array, 2).find("dim[0]={index=" + UnknownType()->Fingerprint(2) + ";lower=0;upper=3;}"),
            std::string::npos);
}

// Published digests of texts shorter than one block, filling one, and spanning two.
TEST(Sha256, KnownDigests) {
  // The 56-letter text is the smallest size that needs a second block: one marker byte and eight
  // length bytes bring it to 65, just past the 64 that a block holds. The 1000 letters need 16
  // blocks.
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  // The text's length is added to the failure message to tell which case went wrong.
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.text), c.digest) << c.text.size();
}

TEST_F(Fingerprints, EqualTypesAcrossRegistries) {
  // Each registry has its own descriptors, so equal fingerprints here cannot come from comparing
  // one object with itself.
  auto one = NewTypeRegistry(platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, platform::StringEncoding::Utf32);
  auto two = NewTypeRegistry(platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, platform::StringEncoding::Utf32);
  for (const char* name : {"int64", "string", "stringbuffer", "function():int32"}) {
    EXPECT_EQ(one->BuiltInDataType(name)->Fingerprint(2), two->BuiltInDataType(name)->Fingerprint(2)) << name;
  }
  // Builds the record with the arena and ABI of the given registry, so the two records share no
  // descriptor through this helper.
  auto record = [&](TypeRegistry& r) {
    std::vector<StructureField*> fields = {NewStructureField(r.Arena(), "s", r.BuiltInDataType("string"))};
    return NewStructureTypeDescriptor(r.Arena(), "holder", fields, false, kVorn, r.Abi());
  };
  EXPECT_EQ(record(*one)->Fingerprint(2), record(*two)->Fingerprint(2));
  // 32 digest bytes at two digits each.
  EXPECT_EQ(record(*one)->Fingerprint(2).size(), 64u);
}

TEST_F(Fingerprints, ExportProjection) {
  exporting::ReferenceTable table;
  // node = structure {next ptr.node}: the pointer refers back to the structure's reserved id.
  const auto* forward = NewPointerTypeDescriptor(arena, NewIncompleteTypeDescriptor(arena, "node", kVorn), kVorn, abi);
  // The field needs the pointer before the structure exists, which is why the pointer was first
  // made to an incomplete type called node.
  std::vector<StructureField*> fields = {NewStructureField(arena, "next", forward)};
  const auto* node = NewStructureTypeDescriptor(arena, "node", fields, false, kVorn, abi);
  // Must come before interning, so that the exported pointer refers to the finished structure and
  // not to its placeholder.
  CompleteForwardPointer(forward, node);

  // Interning the structure also interns the pointer its field uses. The structure gets its id
  // first, which gives it "0" and the pointer "1".
  auto ref = InternType(table, node);
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, exporting::Ref("0"));
  // Interning the same type again returns the first reference and adds no definition; the count of
  // two below confirms it.
  EXPECT_EQ(InternType(table, node), ref);
  EXPECT_FALSE(InternType(table, nullptr));
  const auto& defs = table.Definitions();
  // Stops the test on a wrong count, since the lines below index both entries.
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(support::WriteJson(defs[0], {.indent = -1}),
            R"({"id":"0","kind":"structure","name":"node","size":8,"alignment":8,"origin":"vorn",)"
            R"("fields":[{"name":"next","order":0,"byte_offset":0,"type":{"$ref":"1"}}]})");
  // The pointer's value leads back to id 0, which closes the cycle without writing the structure
  // twice.
  EXPECT_EQ(support::WriteJson(defs[1], {.indent = -1}),
            R"({"id":"1","kind":"pointer","name":"ptr.node","size":8,"alignment":8,"origin":"vorn",)"
            R"("value":{"$ref":"0"}})");
}

TEST_F(Fingerprints, ExportProjectionKinds) {
  exporting::ReferenceTable table;
  // Two separately made int32 descriptors share one definition.
  EXPECT_EQ(InternType(table, prim(P::Int32)), InternType(table, prim(P::Int32)));
  // Its result type is already in the table as id 0, so the function only adds itself, as id 1.
  const auto* function = NewFunctionTypeDescriptor(arena, {}, prim(P::Int32), false, kVorn, abi);
  InternType(table, function);
  // The set takes id 2 before its element uint8 takes id 3: a type's id is assigned ahead of the
  // ids of the parts it brings in.
  InternType(table, arena.Make<FakeSet>(prim(P::Uint8), 0, 7));
  InternType(table, NewEnumTypeDescriptor(arena, "e", {"a"}, prim(P::Int32), kVorn, abi));
  // Indexed by bool with two elements from 0, so the upper bound is 1 and the packed int8 elements
  // take 2 bytes. The element type gets id 6 and the index type id 7, after the array's own 5.
  InternType(table, NewArrayTypeDescriptorWithDimensions(arena, "", prim(P::Int8), true, kVorn, abi,
                                                        {{prim(P::Bool), 0, 2, ValueSourceRole::Literal, ""}}));
  std::vector<std::string> lines;
  for (const auto& d : table.Definitions()) lines.push_back(support::WriteJson(d, {.indent = -1}));
  // Comparing the whole list checks the number of definitions and their order as well as each
  // text.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"id":"0","kind":"primitive","name":"int32","size":4,"alignment":4,"origin":"vorn|built-in","primitive":"int32"})",
                       R"({"id":"1","kind":"function","name":"function():int32","size":8,"alignment":8,"origin":"vorn","result":{"$ref":"0"}})",
                       R"({"id":"2","kind":"set","name":"set[0..7] of uint8","size":32,"alignment":8,"origin":"vorn","element":{"$ref":"3"},"lower_bound":0,"upper_bound":7})",
                       R"({"id":"3","kind":"primitive","name":"uint8","size":1,"alignment":1,"origin":"vorn|built-in","primitive":"uint8"})",
                       R"({"id":"4","kind":"enum","name":"e","size":4,"alignment":4,"origin":"vorn","base":{"$ref":"0"},"literals":["a"]})",
                       R"({"id":"5","kind":"array","name":"packed array[bool] of int8","size":2,"alignment":1,"origin":"vorn","packed":true,"element":{"$ref":"6"},"dimensions":[{"lower_bound":0,"upper_bound":1,"index_type":{"$ref":"7"}}]})",
                       R"({"id":"6","kind":"primitive","name":"int8","size":1,"alignment":1,"origin":"vorn|built-in","primitive":"int8"})",
                       R"({"id":"7","kind":"primitive","name":"bool","size":1,"alignment":1,"origin":"vorn|built-in","primitive":"bool"})",
                   }));
}

}  // namespace
}  // namespace ostel::typesystem
