// Named storage: index loads, lower bounds, homes and static links, the access guards, field paths,
// anchors and elements, as the instructions they append, and the refusals.
#include "holvet/emitter/backend/aarch64/storage.h"
#include "holvet/emitter/backend/aarch64/test_util.h"
#include "ostel/typesystem/wideinteger.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using holvet::emitter::testing::Raised;

// Each test gives temporaries and variables homes in a fake context, runs the lowering and
// compares the instructions it appended. The lowering receives the context with each call, so one
// storage serves a whole test while Reset swaps in a new context. Homes, anchors and flags set
// before a Reset are gone after it and have to be set again.
class StorageTest : public SelectorTest {
 protected:
  std::unique_ptr<StorageLowering> storage = NewStorageLowering(nullptr);
  // Builds the descriptor straight from the registry's arena and ABI so that a test can choose the
  // origin, which decides the guards an indirect access gets.
  const TypeDescriptor* PointerWithOrigin(const TypeDescriptor* to, ts::DataTypeOrigin origin) const {
    return ts::NewPointerTypeDescriptor(registry->Arena(), to, origin, registry->Abi());
  }
  static Home Absolute(std::uint64_t address) {
    Home h;
    h.Kind = HomeKind::AbsoluteAddress;
    h.Address = address;
    return h;
  }
  // The label is given bare: "counter" appears in the instructions as .Lcounter.
  static Home Static(std::string_view label) {
    Home h;
    h.Kind = HomeKind::StaticLabel;
    h.Label = label;
    return h;
  }
};

TEST_F(StorageTest, IndexLoadsByWidthSignednessAndHome) {
  struct Case {
    const char* type;
    Home home;
    const char* expected;
  };
  // The index has to fill x9 whatever its width. Signed types narrower than 64 bits are
  // sign-extended into x9; unsigned ones go through w9, since writing a w register clears the
  // upper half of its x register. In memory the load itself extends, while a register home needs
  // sxth, uxtb or sxtw, or a plain mov at 64 bits.
  for (const Case& k : {Case{"int32", Slot(-20), "ldrsw x9, [x29, #-20]"}, Case{"uint32", Slot(-20), "ldr w9, [x29, #-20]"},
                        Case{"bool", Slot(-21), "ldrb w9, [x29, #-21]"}, Case{"int8", Slot(-21), "ldrsb x9, [x29, #-21]"},
                        Case{"uint16", Slot(-22), "ldrh w9, [x29, #-22]"}, Case{"int64", Slot(-24), "ldr x9, [x29, #-24]"},
                        Case{"int16", InRegister("x19"), "sxth x9, w19"}, Case{"uint8", InRegister("x19"), "uxtb w9, w19"},
                        Case{"int32", InRegister("x19"), "sxtw x9, w19"}, Case{"uint64", InRegister("x19"), "mov x9, x19"}}) {
    // A new context per case, so that Instructions() returns this case's lines alone.
    Reset();
    storage->LoadArrayIndexToRegister(c(), Type(k.type), k.home, "x9", 1);
    EXPECT_EQ(Instructions(), Lines{k.expected}) << k.type;
  }
  // A signed integer of 128 bits: being an integer is not enough, because the index must fit one
  // register.
  const TypeDescriptor* wide = ts::NewWideIntegerTypeDescriptor(registry->Arena(), "int128", 128, true,
                                                                ts::DataTypeOrigin::Vorn, registry->Abi());
  // Each refusal must carry code 22025 and name the offending type at the end of its text.
  for (const TypeDescriptor* type : {wide, Type("float64"), Record({Type("int32")})}) {
    Raised raised = Catch([&] { storage->LoadArrayIndexToRegister(c(), type, Slot(-16), "x9", 1); });
    EXPECT_EQ(raised.code, 22025) << type->String();
    EXPECT_EQ(raised.text, "data type not supported for load array element operation: " + type->String());
  }
}

TEST_F(StorageTest, LowerBoundsUseTheAdjustmentAndX16BeyondItsReach) {
  struct Case {
    std::int64_t bound;
    Lines expected;
  };
  // The bound is subtracted from the index, so a negative bound becomes an add and zero appends
  // nothing. An immediate has 12 bits, optionally shifted left by 12: 16777215 is 4095 * 4096 +
  // 4095 and is the last bound two subtractions reach. 1 << 40 is built in x16 as 256 << 32
  // instead.
  for (const Case& k : {Case{0, {}}, Case{1, {"sub x9, x9, #1"}}, Case{-3, {"add x9, x9, #3"}},
                        Case{16777215, {"sub x9, x9, #4095, lsl #12", "sub x9, x9, #4095"}},
                        Case{std::int64_t{1} << 40, {"movz x16, #256, lsl #32", "sub x9, x9, x16"}}}) {
    Reset();
    storage->NormalizeArrayIndexLowerBound(c(), "x9", k.bound, 1);
    EXPECT_EQ(Instructions(), k.expected) << k.bound;
  }
}

TEST_F(StorageTest, HomesAndStaticLinks) {
  c().SetTemporaryHome("t", Slot(-16));
  c().SetVariableHome("up", Slot(-24));
  c().SetVariableHome("far", Slot(-32));
  // The address is built from 16-bit pieces, lowest first: 0x789a is 30874, 0x3456 is 13398 and
  // 0x12 is 18. The top piece is zero and gets no movk.
  c().SetVariableHome("abs", Absolute(0x123456789a));
  c().SetVariableHome("st", Static("counter"));
  // An offset of -5000 is too far for the immediate of a load or store, so the address is first
  // computed in x10.
  c().SetVariableHome("deep", Slot(-5000));
  // A depth of 3 takes three loads of the link at -8: the first from x29, the others from the
  // frame just reached in x0. The variable is then read off x0, while the temporary stays on x29.
  storage->LoadNamedStorage(c(), VariableAddress("far", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 3), "t", "",
                            nullptr, {}, 1);
  storage->LoadNamedStorage(c(), VariableAddress("abs", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 2), "t", "",
                            nullptr, {}, 2);
  // An int32 moves through w9, whereas the address in x10 is still a full 64-bit adrp and add
  // pair.
  storage->LoadNamedStorage(c(), VariableAddress("st", Type("int32"), qi::MemoryModifier::Value, std::nullopt, 2), "t", "",
                            nullptr, {}, 3);
  // One link is followed, then the value is read from its own frame into x9, and only then is x10
  // set to x0 - 5000. The walk leaves x29 alone, so the temporary can still be found after it.
  storage->StoreNamedStorage(c(), "t", VariableAddress("deep", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 1), "",
                             nullptr, {}, 4);
  // A temporary carries no depth of its own: no walk.
  storage->LoadNamedStorage(c(), NamedAddress(qi::Variant::Temporary, "t", Type("int64"), qi::MemoryModifier::Value,
                                       std::nullopt, 2),
                            "t", "", nullptr, {}, 5);
  EXPECT_EQ(Instructions(), (Lines{"ldr x0, [x29, #-8]", "ldr x0, [x0, #-8]", "ldr x0, [x0, #-8]",
                                   "ldr x9, [x0, #-32]", "str x9, [x29, #-16]",
                                   // Absolute and static homes walk no static link.
                                   "movz x10, #30874", "movk x10, #13398, lsl #16", "movk x10, #18, lsl #32",
                                   "ldr x9, [x10]", "str x9, [x29, #-16]", "adrp x10, .Lcounter",
                                   "add x10, x10, :lo12:.Lcounter", "ldr w9, [x10]", "str w9, [x29, #-16]",
                                   "ldr x0, [x29, #-8]", "ldr x9, [x29, #-16]", "movz x10, #5000", "sub x10, x0, x10",
                                   "str x9, [x10]", "ldr x9, [x29, #-16]", "str x9, [x29, #-16]"}));
}

// Which guards an indirect access gets, by the pointer's origin and the safety flags.
TEST_F(StorageTest, IndirectAccessGuards) {
  // The last two fields are the expected numbers of nil and dispose guards, each 0 or 1, and are
  // also used to work out label numbers and the stub count.
  struct Case {
    const char* name;
    ts::DataTypeOrigin origin;
    bool checked;
    bool explicitNil;
    int nil;
    int dispose;
  };
  // The nil guard disappears under explicit nil checks and for the 256 | 1 origin. The dispose
  // guard needs both the Vorn origin and Checked, and explicit nil checks do not remove it.
  for (const Case& k : {Case{"own", ts::DataTypeOrigin::Vorn, true, false, 1, 1},
                        Case{"table", static_cast<ts::DataTypeOrigin>(256 | 1), true, false, 0, 0},
                        Case{"c", ts::DataTypeOrigin::C, true, false, 1, 0},
                        Case{"unchecked", ts::DataTypeOrigin::Vorn, false, false, 1, 0},
                        Case{"explicit", ts::DataTypeOrigin::Vorn, true, true, 0, 1}}) {
    Reset();
    c().Checked = k.checked;
    c().ExplicitNilChecks = k.explicitNil;
    c().SetTemporaryHome("t", Slot(-16));
    c().SetVariableHome("p", Slot(-24));
    const TypeDescriptor* pointer = PointerWithOrigin(Type("int64"), k.origin);
    storage->LoadNamedStorage(c(), VariableAddress("p", pointer, qi::MemoryModifier::Indirect), "t", "", nullptr, {}, 1);
    const Lines text = Instructions();
    EXPECT_EQ(Count(text, "cmp x10, #0"), k.nil) << k.name;
    EXPECT_EQ(Count(text, "ldr x9, [x10, #-16]"), k.dispose) << k.name;
    // The pointer is loaded into x10 first in every case, since both guards and the final load
    // work from that register.
    EXPECT_EQ(text.front(), "ldr x10, [x29, #-24]") << k.name;
    // The two lines must be adjacent. The dispose guard uses x9 for its own comparison, so the
    // value has to be loaded into x9 after the guard and stored at once.
    EXPECT_TRUE(HasSequence(text, {"ldr x9, [x10]", "str x9, [x29, #-16]"})) << k.name;
    // Cold labels are numbered in the order the guards are appended. With a nil guard ahead of it
    // the dispose guard branches to guard.cold.2, and without one to guard.cold.1.
    if (k.dispose) {
      // "VornDead" in four pieces, compared with the word below the cell.
      EXPECT_TRUE(HasSequence(text, {"ldr x9, [x10, #-16]", "movz x11, #24932", "movk x11, #17509, lsl #16",
                                     "movk x11, #29294, lsl #32", "movk x11, #22127, lsl #48", "cmp x9, x11",
                                     "b.eq guard.cold." + std::to_string(k.nil + 1)}))
          << k.name;
    }
    // Each guard leaves one stub pending in the context, so the failure path stays out of the
    // straight-line code.
    EXPECT_EQ(c().PendingGuardStubs().size(), static_cast<std::size_t>(k.nil + k.dispose)) << k.name;
  }
}

TEST_F(StorageTest, FieldPathsAddressesAndAnchors) {
  const TypeDescriptor* inner = Record({Type("int32"), Type("int8")});
  const auto* innerRecord = ts::AsInterface<ts::StructureTypeDescriptor>(inner);
  const TypeDescriptor* innerPointer = Pointer(inner);
  const TypeDescriptor* outer = Record({Type("int64"), inner, innerPointer});
  const auto* outerRecord = ts::AsInterface<ts::StructureTypeDescriptor>(outer);
  (void)inner->Size();
  (void)outer->Size();
  // Offsets come from the descriptors, so the expected text follows the registry's layout. With
  // natural alignment f1 would be 8 + 4 = 12, which puts v.f1.f1 at x29 - 52.
  const std::int64_t f1 = outerRecord->Fields()[1]->ByteOffset() + innerRecord->Fields()[1]->ByteOffset();
  const std::int64_t f2 = outerRecord->Fields()[2]->ByteOffset();
  const std::int64_t g1 = innerRecord->Fields()[1]->ByteOffset();
  // Both paths end in the same inner field. Through field 1 the inner record lies in place;
  // through field 2 it is reached by a pointer, which adds a load and a guard.
  auto path = [&](std::size_t outerField) {
    return qi::NewFieldPathProjection({outerRecord->Fields()[outerField], innerRecord->Fields()[1]});
  };
  c().ExplicitNilChecks = true;
  c().SetTemporaryHome("t", Slot(-16));
  c().SetTemporaryHome("r", InRegister("x20"));
  c().SetVariableHome("v", Slot(-64));
  c().SetVariableHome("x", InRegister("x19"));
  // v.f1.f1: one offset, the sum of the fields' offsets.
  storage->LoadNamedStorage(c(), VariableAddress("v", outer, qi::MemoryModifier::Value, path(1)), "t", "", nullptr, {}, 1);
  // v.f2^.f1: a dereference inside the path is nil-guarded even under explicit nil checks.
  storage->LoadNamedStorage(c(), VariableAddress("v", outer, qi::MemoryModifier::Value, path(2)), "t", "", nullptr, {}, 2);
  // With both homes in registers a single mov does it, without passing through x9.
  storage->LoadNamedStorage(c(), VariableAddress("x", Type("int64")), "r", "", nullptr, {}, 3);
  // A pointer whose variable and temporary share a register: the move onto itself stays, for the
  // label on it.
  c().SetVariableHome("q", InRegister("x20"));
  storage->LoadNamedStorage(c(), VariableAddress("q", Pointer(Type("int64"))), "r", "", nullptr, {"joined"}, 3);
  // The address of v is computed and stored as a 64-bit word; nothing is read from v itself.
  storage->LoadNamedStorage(c(), VariableAddress("v", outer, qi::MemoryModifier::Address), "t", "", nullptr, {}, 4);
  const std::string at1 = std::to_string(-64 + f1), at2 = std::to_string(-64 + f2);
  EXPECT_EQ(Instructions(),
            (Lines{"ldrsb w9, [x29, #" + at1 + "]", "strb w9, [x29, #-16]", "ldr x10, [x29, #" + at2 + "]",
                   "cmp x10, #0", "b.eq guard.cold.1", "ldrsb w9, [x10, #" + std::to_string(g1) + "]",
                   "strb w9, [x29, #-16]", "mov x20, x19", "mov x20, x20", "sub x10, x29, #64", "str x10, [x29, #-16]"}));
  {
    // Instructions() leaves labels out, so the model is walked directly to find "joined" on an
    // instruction whose destination is x20.
    auto cursor = c().Unit().Model().Cursor();
    int labelled = 0;
    for (model::Instruction* at = cursor->First(); at; at = cursor->Next()) {
      if (!at->Labels.empty()) labelled += at->Labels.front() == "joined" && at->Operands[0]->Register == AReg::X20;
    }
    EXPECT_EQ(labelled, 1);
  }

  // An anchored array is indexed from its anchor; after a field offset the address goes into P.
  Reset();
  const TypeDescriptor* array = ArrayOf(Type("int64"), 0, 4);
  const TypeDescriptor* holder = Record({Type("int64"), array});
  const auto* holderRecord = ts::AsInterface<ts::StructureTypeDescriptor>(holder);
  (void)holder->Size();
  c().SetTemporaryHome("t", Slot(-16));
  c().SetTemporaryHome("i", Slot(-24));
  c().SetVariableHome("a", Slot(-64));
  c().SetVariableHome("h", Slot(-128));
  // For a the anchor x21 replaces the subtraction from x29 that would otherwise form the base. For
  // h the anchor x22 goes unused, because the array starts at a field's offset inside the record:
  // at offset 8 the base would be x29 - 120.
  c().SetAnchor("a", "x21");
  c().SetAnchor("h", "x22");
  storage->LoadNamedStorage(c(), VariableAddress("a", array), "t", "i", Type("int64"), {}, 1);
  storage->LoadNamedStorage(c(), VariableAddress("h", holder, qi::MemoryModifier::Value,
                                          qi::NewFieldPathProjection({holderRecord->Fields()[1]})),
                            "t", "i", Type("int64"), {}, 2);
  EXPECT_EQ(Instructions(),
            (Lines{"ldr x11, [x29, #-24]", "movz x12, #8", "mul x11, x11, x12", "add x10, x21, x11", "ldr x9, [x10]",
                   "str x9, [x29, #-16]", "sub x10, x29, #" + std::to_string(128 - holderRecord->Fields()[1]->ByteOffset()),
                   "ldr x11, [x29, #-24]", "movz x12, #8", "mul x11, x11, x12", "add x10, x10, x11", "ldr x9, [x10]",
                   "str x9, [x29, #-16]"}));
}

TEST_F(StorageTest, ElementsScaleByTheElementSize) {
  // The lower bound is taken off before scaling: index -1 becomes -1 + 3 = 2, and 2 * 8 gives byte
  // offset 16.
  const TypeDescriptor* pointers = ArrayOf(Pointer(Type("int8")), -3, 10);
  // A string element takes 16 bytes and the bounds start at 1, so index 3 lies at (3 - 1) * 16 =
  // 32.
  const TypeDescriptor* strings = ArrayOf(String(), 1, 5);
  c().SetTemporaryHome("t", Slot(-16));
  c().SetTemporaryHome("i", Slot(-24));
  c().SetTemporaryHome("p", Slot(-40));
  c().SetTemporaryHome("s", Slot(-56));
  c().SetVariableHome("str", Slot(-80));
  c().SetVariableHome("ptrs", Slot(-160));
  c().SetVariableHome("strs", Slot(-240));
  // A code unit of a UTF-8 string: no scaling.
  storage->LoadNamedStorage(c(), VariableAddress("str", String()), "t", "i", Type("int64"), {}, 1);
  // The element address is finished in x10, with x11 and x12 as helpers, before the value is
  // loaded into x9.
  storage->StoreNamedStorage(c(), "p", VariableAddress("ptrs", pointers, qi::MemoryModifier::Value,
                                                qi::NewArrayElementProjection(Pointer(Type("int8")), -3)),
                             "i", Type("int64"), {}, 2);
  // A string element: both words, through V and S.
  storage->LoadNamedStorage(c(), VariableAddress("strs", strings, qi::MemoryModifier::Value,
                                          qi::NewArrayElementProjection(String(), 1)),
                            "s", "i", Type("int64"), {}, 3);
  // A string variable holds a pointer to its units, so its base is loaded with ldr, while an array
  // lies in the frame and its base is computed with sub. The string's second word goes 8 bytes
  // above the first, from -56 to -48.
  EXPECT_EQ(Instructions(),
            (Lines{"ldr x10, [x29, #-80]", "ldr x11, [x29, #-24]", "add x10, x10, x11", "ldrb w9, [x10]",
                   "strb w9, [x29, #-16]", "sub x10, x29, #160", "ldr x11, [x29, #-24]", "add x11, x11, #3",
                   "movz x12, #8", "mul x11, x11, x12", "add x10, x10, x11", "ldr x9, [x29, #-40]", "str x9, [x10]",
                   "sub x10, x29, #240", "ldr x11, [x29, #-24]", "sub x11, x11, #1", "movz x12, #16",
                   "mul x11, x11, x12", "add x10, x10, x11", "ldr x9, [x10]", "ldr x12, [x10, #8]",
                   "str x9, [x29, #-56]", "str x12, [x29, #-48]"}));

  // UTF-32 code units scale by 4.
  auto utf32 = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64,
                                   ostel::platform::StringEncoding::Utf32);
  // The code unit's width belongs to the type registry, so this case needs a context of its own.
  // That context keeps a pointer to the registry, which is therefore declared first and destroyed
  // last.
  FakeContext wide(*utf32, testing::ContextOptions{});
  wide.SetTemporaryHome("t", Slot(-16));
  wide.SetTemporaryHome("i", Slot(-24));
  wide.SetVariableHome("str", Slot(-80));
  qi::Address str;
  str.Name = "str";
  str.Variant = qi::Variant::Variable;
  str.DataType = std::get<0>(utf32->StringStructureType());
  storage->LoadNamedStorage(wide, &str, "t", "i", utf32->BuiltInDataType("int64"), {}, 1);
  std::vector<std::string> lines;
  auto cursor = wide.Unit().Model().Cursor();
  // Mnemonics are enough here: movz and mul are the scaling steps that the UTF-8 access does
  // without.
  for (model::Instruction* at = cursor->First(); at; at = cursor->Next()) lines.emplace_back(model::Mnemonic(at->Operation));
  EXPECT_EQ(lines, (Lines{"ldr", "ldr", "movz", "mul", "add", "ldr", "str"}));
}

TEST_F(StorageTest, RefusedTypesAndFields) {
  // A bare procedure type has no load or store form, so both directions must refuse it.
  const TypeDescriptor* procedure = Function({});
  for (bool load : {true, false}) {
    Reset();
    c().SetTemporaryHome("t", Slot(-16));
    c().SetVariableHome("v", Slot(-32));
    Raised raised = Catch([&] {
      if (load) {
        storage->LoadNamedStorage(c(), VariableAddress("v", procedure), "t", "", nullptr, {}, 1);
      } else {
        storage->StoreNamedStorage(c(), "t", VariableAddress("v", procedure), "", nullptr, {}, 1);
      }
    });
    // Loads and stores have separate codes, and the message must contain the type's text.
    EXPECT_EQ(raised.code, load ? 22017 : 22019);
    EXPECT_NE(raised.text.find(procedure->String()), std::string::npos) << raised.text;
  }
  // A field the structure lacks, reached through a dereference.
  const TypeDescriptor* inner = Record({Type("int32")});
  // Its second field has no counterpart in inner, which has a single field.
  const TypeDescriptor* other = Record({Type("int8"), Type("int8")});
  const TypeDescriptor* outer = Record({Pointer(inner)});
  const auto* outerRecord = ts::AsInterface<ts::StructureTypeDescriptor>(outer);
  const auto* otherRecord = ts::AsInterface<ts::StructureTypeDescriptor>(other);
  Reset();
  c().SetTemporaryHome("t", Slot(-16));
  c().SetVariableHome("v", Slot(-32));
  qi::AddressProjection projection = qi::NewFieldPathProjection({outerRecord->Fields()[0]});
  // The segments are appended by hand, because the path has to name a field its record does not
  // have. Only the member that matches the segment's kind is filled.
  projection.Segments.push_back(qi::AddressProjectionSegment{qi::AddressProjectionSegmentKind::Dereference, std::nullopt,
                                                             qi::PointerDereferenceSegment{inner}, std::nullopt});
  qi::AddressProjectionSegment missing;
  missing.Field = qi::StructureFieldSegment{otherRecord->Fields()[1]->FieldName(), Type("int8"), 1, 1};
  projection.Segments.push_back(missing);
  // An int8 leaf can be loaded, so the refusal has to come from the field lookup with 22051 and
  // not from the value's type with 22017.
  projection.LeafDataType = Type("int8");
  Raised raised =
      Catch([&] { storage->LoadNamedStorage(c(), VariableAddress("v", outer, qi::MemoryModifier::Value, projection), "t", "",
                                            nullptr, {}, 1); });
  EXPECT_EQ(raised.code, 22051) << raised.text;
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
