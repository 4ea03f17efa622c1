// Named storage: index loading, lower bounds, address resolution, the access guards, and the loads
// and stores built on them, as text and as programs reading back what they wrote.
#include "holvet/emitter/backend/x86_64/test_util.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/wideinteger.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

// Each test lowers a few operations into a context and compares the emitted text, or runs it. The
// storage lowering is built on the transport, so the order of these members matters: members are
// initialized in declaration order and destroyed in reverse, and the raw transport pointer is
// valid for the whole life of the lowering. For the same reason the registry of the base class
// must exist first.
class StorageTest : public SelectorTest {
 protected:
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<StorageLowering> storage = NewStorageLowering(transport.get());
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();
  // The pointer type is allocated in the registry's arena, so a test may keep the bare pointer
  // while the registry lives. The origin is a parameter because the guards are chosen by it.
  const TypeDescriptor* PointerWithOrigin(const TypeDescriptor* to, ts::DataTypeOrigin origin) const {
    return ts::NewPointerTypeDescriptor(registry->Arena(), to, origin, registry->Abi());
  }
  // The cast result is dereferenced without a check, so the argument must be an array type.
  static const TypeDescriptor* Element(const TypeDescriptor* array) {
    return ts::AsInterface<ts::ArrayTypeDescriptor>(array)->ElementType();
  }
  static Home Absolute(std::uint64_t address) {
    Home h;
    h.Kind = HomeKind::AbsoluteAddress;
    h.Address = address;
    return h;
  }
  // The label is given without its assembler prefix: "counter" here appears as .Lcounter in the
  // text.
  static Home Static(std::string_view label) {
    Home h;
    h.Kind = HomeKind::StaticLabel;
    h.Label = label;
    return h;
  }
  // Without the second argument the body is lowered unchecked, and then a dereference gets no
  // disposal guard.
  std::string Unit(const std::function<void(FakeContext&)>& body, bool checked = false) {
    return GuardedFunction(body, checked);
  }
};

// An index of any accepted width must fill the whole 64-bit register before the lower bound is
// subtracted and the result scaled. The second half checks the types that have no such widening.
TEST_F(StorageTest, IndexesAndLowerBounds) {
  std::string text = Unit([&](FakeContext& c) {
    // The home is a frame slot, so the signed 32-bit index is read and sign-extended by one
    // movsxd: a stored -1 becomes the 64-bit -1.
    storage->LoadArrayIndexToRegister(c, Type("int32"), testing::Slot(-20), "r11", 1);
    // No extending instruction is needed for the unsigned type, because writing r11d clears the
    // upper half of r11.
    storage->LoadArrayIndexToRegister(c, Type("uint32"), testing::Slot(-20), "r11", 1);
    storage->LoadArrayIndexToRegister(c, Type("bool"), testing::Slot(-21), "r11", 1);
    // With the index already in a register the extension reads its narrow part, bx. The upper bits
    // of rbx are not relied on.
    storage->LoadArrayIndexToRegister(c, Type("int16"), testing::InRegister("rbx"), "r11", 1);
    storage->LoadArrayIndexToRegister(c, Type("uint64"), testing::InRegister("rbx"), "r11", 1);
    // A lower bound of zero contributes no line to the expected text, as the index is already the
    // element number.
    storage->NormalizeArrayIndexLowerBound(c, "r11", 0, 1);
    // sub takes a sign-extended 32-bit immediate, so this bound and the next one, the two ends of
    // that range, are subtracted directly. The two after them lie one past either end and go
    // through rdx, which is therefore overwritten for large bounds.
    storage->NormalizeArrayIndexLowerBound(c, "r11", 2147483647, 1);
    storage->NormalizeArrayIndexLowerBound(c, "r11", -2147483648LL, 1);
    storage->NormalizeArrayIndexLowerBound(c, "r11", 2147483648LL, 1);
    storage->NormalizeArrayIndexLowerBound(c, "r11", -2147483649LL, 1);
  });
  EXPECT_TRUE(HasSequence(text, {"movsxd r11, dword ptr [rbp-20]", "mov r11d, dword ptr [rbp-20]",
                                 "movzx r11, byte ptr [rbp-21]", "movsx r11, bx", "mov r11, rbx",
                                 "sub r11, 2147483647", "sub r11, -2147483648", "mov rdx, 2147483648", "sub r11, rdx",
                                 "mov rdx, -2147483649", "sub r11, rdx", "ret"}))
      << text;
  // A 128-bit integer is an integer type but does not fit the 64-bit index register, so it has to
  // be refused along with the float and the record.
  const TypeDescriptor* wide =
      ts::NewWideIntegerTypeDescriptor(registry->Arena(), "int128", 128, true, ts::DataTypeOrigin::Vorn,
                                       registry->Abi());
  // The error is raised during lowering, so Catch wraps the whole unit and no text is compared.
  // The code is the same for the three types and only the type's name in the message differs.
  for (const TypeDescriptor* type : {wide, Type("float64"), Record({Type("int32")})}) {
    Raised raised = Catch([&] {
      Unit([&](FakeContext& c) { storage->LoadArrayIndexToRegister(c, type, testing::Slot(-16), "r11", 1); });
    });
    EXPECT_EQ(raised.code, 22025) << type->String();
    EXPECT_EQ(raised.text, "data type not supported for load array element operation: " + type->String());
  }
}

// The last argument of VariableAddress is the number of static links to follow. A frame home is
// then addressed from the frame reached that way, while absolute and static homes take no part in
// the walk.
TEST_F(StorageTest, HomesAndStaticLinks) {
  std::string text = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("t", testing::Slot(-16));
    c.SetVariableHome("up", testing::Slot(-24));
    c.SetVariableHome("far", testing::Slot(-32));
    c.SetVariableHome("abs", Absolute(0x1000));
    c.SetVariableHome("st", Static("counter"));
    // One link: the word at rbp-8 is the enclosing frame's pointer, and the variable's own
    // displacement, -24, is applied to it instead of to rbp.
    storage->LoadNamedStorage(c, VariableAddress("up", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 1), "t", "",
                              nullptr, {}, 1);
    // Three links: the first comes from rbp-8 and the other two from rax-8, each load replacing
    // rax by the next frame out. Only then is -32 applied.
    storage->LoadNamedStorage(c, VariableAddress("far", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 3), "t", "",
                              nullptr, {}, 2);
    storage->LoadNamedStorage(c, VariableAddress("abs", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 2), "t", "",
                              nullptr, {}, 3);
    storage->LoadNamedStorage(c, VariableAddress("st", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 2), "t", "",
                              nullptr, {}, 4);
  });
  EXPECT_TRUE(HasSequence(text, {"mov rax, qword ptr [rbp-8]", "mov r10, qword ptr [rax-24]",
                                 "mov qword ptr [rbp-16], r10", "mov rax, qword ptr [rbp-8]",
                                 "mov rax, qword ptr [rax-8]", "mov rax, qword ptr [rax-8]",
                                 "mov r10, qword ptr [rax-32]", "mov qword ptr [rbp-16], r10", "movabs r11, 4096",
                                 "mov r10, qword ptr [r11]", "mov qword ptr [rbp-16], r10",
                                 "lea r11, [rip+.Lcounter]", "mov r10, qword ptr [r11]"}))
      << text;
  // Every walk starts with this load, so a count of two shows that the absolute and static
  // variables started none, although both were given a depth of 2.
  EXPECT_EQ(Count(text, "mov rax, qword ptr [rbp-8]"), 2);
}

// With debug information an operation's row goes on its first instruction, also when the transport
// appends that one, and the row of an operation that appends nothing goes nowhere (not onto the
// next operation's instructions).
TEST_F(StorageTest, SourceRowsGoOnEachOperationsFirstInstruction) {
  holvet::emitter::debug::testing::FakeRegistry debug;
  testing::ContextOptions options = DebugOptions(debug);
  // The second number is the index the operation is lowered with below, and the next two are line
  // and column: index 1 yields ".loc 1 4 3".
  debug.Put(1, 1, 4, 3, "t := x");
  debug.Put(1, 2, 5, 3, "u := e");
  debug.Put(1, 3, 6, 3, "x := t");
  std::string text = testing::BuildText(*registry, options, [&](FakeContext& c) {
    c.SetTemporaryHome("t", testing::Slot(-16));
    c.SetTemporaryHome("u", testing::Slot(-40));
    c.SetVariableHome("x", testing::Slot(-24));
    c.SetVariableHome("e", testing::Slot(-32));
    storage->LoadNamedStorage(c, VariableAddress("x", Type("int64")), "t", "", nullptr, {}, 1);
    // A record without fields has nothing to copy, so operation 2 appends no instruction that
    // could carry its row.
    storage->LoadNamedStorage(c, VariableAddress("e", Record({})), "u", "", nullptr, {}, 2);
    // The transport is called directly here, outside a storage operation, to supply instructions
    // right after the empty one. Destination comes before source in the arguments: the word at
    // rbp-40 is read into r11 and written to rbp-48.
    transport->CopyPhysicalScalarBetweenMemoryLocations(c, Type("int64"), "r11", "rbp", -48, "rbp", -40, {},
                                                        std::nullopt, 2);
    storage->StoreNamedStorage(c, "t", VariableAddress("x", Type("int64")), "", nullptr, {}, 3);
  });
  EXPECT_TRUE(HasSequence(text, {"# t := x", "# loadVariable", ".loc 1 4 3", "mov r10, qword ptr [rbp-24]",
                                 "mov qword ptr [rbp-16], r10", "mov r11, qword ptr [rbp-40]",
                                 "mov qword ptr [rbp-48], r11", "# x := t", "# storeVariable", ".loc 1 6 3",
                                 "mov r10, qword ptr [rbp-16]", "mov qword ptr [rbp-24], r10"}))
      << text;
  EXPECT_EQ(Count(text, ".loc 1 4 3"), 1) << text;
  EXPECT_EQ(Count(text, ".loc 1 5 3"), 0) << text;
  EXPECT_EQ(Count(text, ".loc 1 6 3"), 1) << text;
}

// Which guards an indirect access gets, by the pointer's origin and the safety flags.
TEST_F(StorageTest, IndirectAccessGuards) {
  // The last two members are the expected numbers of nil tests and marker comparisons in the text,
  // not settings.
  struct Case {
    const char* name;
    ts::DataTypeOrigin origin;
    bool checked;
    bool explicitNil;
    int nil;
    int dispose;
  };
  // Compared with "own", each row changes the origin or one flag. A C pointer keeps the nil test
  // but loses the marker comparison, "table" loses both even under checking, and explicit nil
  // checks drop the nil test alone.
  for (const Case& k : {Case{"own", ts::DataTypeOrigin::Vorn, true, false, 1, 1},
                        Case{"table", static_cast<ts::DataTypeOrigin>(256 | 1), true, false, 0, 0},
                        Case{"c", ts::DataTypeOrigin::C, true, false, 1, 0},
                        Case{"unchecked", ts::DataTypeOrigin::Vorn, false, false, 1, 0},
                        Case{"explicit", ts::DataTypeOrigin::Vorn, true, true, 0, 1}}) {
    const TypeDescriptor* pointer = PointerWithOrigin(Type("int64"), k.origin);
    std::string text = Unit(
        [&](FakeContext& c) {
          c.ExplicitNilChecks = k.explicitNil;
          c.SetTemporaryHome("t", testing::Slot(-16));
          c.SetVariableHome("p", testing::Slot(-24));
          storage->LoadNamedStorage(c, VariableAddress("p", pointer, qi::MemoryModifier::Indirect), "t", "", nullptr, {}, 1);
        },
        k.checked);
    EXPECT_EQ(Count(text, "test r11, r11"), k.nil) << k.name << text;
    // r11 must keep the pointer through both guards because the load after them still reads from
    // it. The marker therefore goes into r10, which the loaded value overwrites later.
    EXPECT_EQ(Count(text, "cmp qword ptr [r11-16], r10"), k.dispose) << k.name << text;
    EXPECT_TRUE(HasSequence(text, {"mov r11, qword ptr [rbp-24]"})) << k.name;
    EXPECT_TRUE(HasSequence(text, {"mov r10, qword ptr [r11]", "mov qword ptr [rbp-16], r10"})) << k.name << text;
    // cmp has no 64-bit immediate form, hence the separate movabs. The text prints immediates as
    // signed decimals; the marker's top byte is 0x56, so the cast leaves a positive number.
    if (k.dispose) {
      EXPECT_TRUE(HasSequence(text, {"movabs r10, " + std::to_string(static_cast<std::int64_t>(0x566F726E44656164ULL)),
                                     "cmp qword ptr [r11-16], r10"}))
          << text;
    }
  }
}

TEST_F(StorageTest, FieldPathsAndAddresses) {
  // The int8 comes after an int32 so that its offset inside the record is not zero. A path that
  // forgot the inner offset would then show in the displacement.
  const TypeDescriptor* inner = Record({Type("int32"), Type("int8")});
  const auto* innerRecord = ts::AsInterface<ts::StructureTypeDescriptor>(inner);
  const TypeDescriptor* innerPointer = Pointer(inner);
  const TypeDescriptor* outer = Record({Type("int64"), inner, innerPointer});
  const auto* outerRecord = ts::AsInterface<ts::StructureTypeDescriptor>(outer);
  // The field offsets hold once the layouts are computed.
  (void)inner->Size();
  (void)outer->Size();
  std::string text = Unit(
      [&](FakeContext& c) {
        c.ExplicitNilChecks = true;
        c.SetTemporaryHome("t", testing::Slot(-16));
        c.SetTemporaryHome("r", testing::InRegister("r12"));
        c.SetVariableHome("v", testing::Slot(-64));
        c.SetVariableHome("x", testing::InRegister("rbx"));
        c.SetVariableHome("p", testing::Slot(-72));
        // v.f1.f1: one displacement, the sum of the offsets.
        auto path = [&](std::size_t outerField) {
          // The second step is the same int8 field both times. Outer field 1 holds the inner
          // record in place, so the offsets add up, whereas outer field 2 holds a pointer to it,
          // so the path has to load that pointer first.
          return qi::NewFieldPathProjection({outerRecord->Fields()[outerField], innerRecord->Fields()[1]});
        };
        storage->LoadNamedStorage(c, VariableAddress("v", outer, qi::MemoryModifier::Value, path(1)), "t", "", nullptr, {}, 1);
        // v.f2^.f1: a dereference inside the path is nil-guarded even under explicit nil checks.
        storage->LoadNamedStorage(c, VariableAddress("v", outer, qi::MemoryModifier::Value, path(2)), "t", "", nullptr, {}, 2);
        // Both homes are registers, so a single move is enough and no scratch register appears.
        // The label given to the operation is placed ahead of its first instruction.
        storage->LoadNamedStorage(c, VariableAddress("x", Type("int64")), "r", "", nullptr, {"moved"}, 3);
        // The address modifier asks for where v lives, not for its contents: a lea of rbp-64, and
        // the eight-byte address is stored in t whatever the size of the record.
        storage->LoadNamedStorage(c, VariableAddress("v", outer, qi::MemoryModifier::Address), "t", "", nullptr, {"here"}, 4);
        // The address modifier on a pointer loads it and projects without guards.
        storage->LoadNamedStorage(c,
                                  VariableAddress("p", innerPointer, qi::MemoryModifier::Address,
                                           qi::NewFieldPathProjection({innerRecord->Fields()[1]})),
                                  "t", "", nullptr, {}, 5);
      },
      true);
  // Expected displacements are taken from the layouts instead of being written out. With natural
  // alignment the inner record is at 8 and its int8 at 4, so v.f1.f1 is at rbp-64+12, that is
  // rbp-52.
  std::int64_t f1 = outerRecord->Fields()[1]->ByteOffset() + innerRecord->Fields()[1]->ByteOffset();
  std::int64_t f2 = outerRecord->Fields()[2]->ByteOffset();
  std::int64_t g1 = innerRecord->Fields()[1]->ByteOffset();
  // The displacement is printed with its sign attached to the base register, so the sign and the
  // magnitude are put together separately: -52 gives "-52" and 4 gives "+4".
  auto at = [](std::int64_t offset) { return std::string(offset < 0 ? "-" : "+") + std::to_string(std::abs(offset)); };
  EXPECT_TRUE(HasSequence(text, {"mov r10b, byte ptr [rbp" + at(-64 + f1) + "]", "mov byte ptr [rbp-16], r10b",
                                 "mov r11, qword ptr [rbp" + at(-64 + f2) + "]", "test r11, r11"}))
      << text;
  EXPECT_TRUE(HasSequence(text, {"mov r10b, byte ptr [r11+" + std::to_string(g1) + "]", "mov byte ptr [rbp-16], r10b",
                                 ".Lmoved:", "mov r12, rbx", ".Lhere:", "lea r10, [rbp-64]",
                                 "mov qword ptr [rbp-16], r10", "mov r11, qword ptr [rbp-72]",
                                 "lea r10, [r11+" + std::to_string(g1) + "]", "mov qword ptr [rbp-16], r10", "ret"}))
      << text;
}

// The address of an element is built in r10 with the index in r11. The value then has to travel
// through registers that do not destroy the address before its last use, which is what the
// register choices below check.
TEST_F(StorageTest, ElementsAndStrings) {
  const TypeDescriptor* pointers = ArrayOf(Pointer(Type("int8")), -3, 10);
  const TypeDescriptor* strings = ArrayOf(String(), 1, 5);
  std::string text = Unit([&](FakeContext& c) {
    c.SetTemporaryHome("t", testing::Slot(-16));
    c.SetTemporaryHome("i", testing::Slot(-24));
    c.SetTemporaryHome("p", testing::Slot(-40));
    c.SetTemporaryHome("s", testing::Slot(-56));
    c.SetVariableHome("str", testing::Slot(-80));
    // A slot is the lowest address of its variable. Ten pointers of 8 bytes fill rbp-160 up to
    // rbp-80, where str begins, and five strings of 16 bytes fill rbp-240 up to rbp-160.
    c.SetVariableHome("ptrs", testing::Slot(-160));
    c.SetVariableHome("strs", testing::Slot(-240));
    c.SetVariableHome("sp", testing::Slot(-248));
    // A code unit of a string.
    storage->LoadNamedStorage(c, VariableAddress("str", String()), "t", "i", Type("int64"), {}, 1);
    // A pointer into an element with lower bound -3: the word goes through r11.
    storage->StoreNamedStorage(c, "p", VariableAddress("ptrs", pointers, qi::MemoryModifier::Value,
                                                qi::NewArrayElementProjection(Element(pointers), -3)),
                               "i", Type("int64"), {}, 2);
    // A string element of an array of strings: based on r10, moved through r11 and rax.
    storage->LoadNamedStorage(c, VariableAddress("strs", strings, qi::MemoryModifier::Value,
                                          qi::NewArrayElementProjection(Element(strings), 1)),
                              "s", "i", Type("int64"), {}, 3);
    // A string through a pointer: based on r11, moved through r10 and rax.
    storage->LoadNamedStorage(c, VariableAddress("sp", Pointer(String()), qi::MemoryModifier::Indirect), "s", "", nullptr,
                              {}, 4);
  });
  EXPECT_TRUE(HasSequence(text, {"mov r10, qword ptr [rbp-80]", "mov r11, qword ptr [rbp-24]", "imul r11, r11, 1",
                                 "add r10, r11", "mov r10b, byte ptr [r10]", "mov byte ptr [rbp-16], r10b"}))
      << text;
  EXPECT_TRUE(HasSequence(text, {"lea r10, [rbp-160]", "mov r11, qword ptr [rbp-24]", "sub r11, -3",
                                 "imul r11, r11, 8", "add r10, r11", "mov r11, qword ptr [rbp-40]",
                                 "mov qword ptr [r10], r11"}))
      << text;
  // Index 3 with lower bound 1 gives (3-1)*16 = 32. Both words are read before either is written,
  // and r10 has to survive until the second read, so neither word may be loaded into it.
  EXPECT_TRUE(HasSequence(text, {"sub r11, 1", "imul r11, r11, 16", "add r10, r11", "mov r11, qword ptr [r10]",
                                 "mov rax, qword ptr [r10+8]", "mov qword ptr [rbp-56], r11",
                                 "mov qword ptr [rbp-48], rax"}))
      << text;
  EXPECT_TRUE(HasSequence(text, {"mov r11, qword ptr [rbp-248]", "test r11, r11"})) << text;
  EXPECT_TRUE(HasSequence(text, {"mov r10, qword ptr [r11]", "mov rax, qword ptr [r11+8]",
                                 "mov qword ptr [rbp-56], r10", "mov qword ptr [rbp-48], rax"}))
      << text;

  // The size of a code unit depends on the registry's string encoding. The second half therefore
  // needs a registry, transport and lowering of its own and uses none of the fixture's.
  auto utf32 = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                   ostel::platform::StringEncoding::Utf32);
  auto wideTransport = NewTransport(utf32.get());
  auto wideStorage = NewStorageLowering(wideTransport.get());
  // The address is filled in by hand so that it carries the string type of the new registry.
  qi::Address str;
  str.Name = "str";
  str.Variant = qi::Variant::Variable;
  str.DataType = std::get<0>(utf32->StringStructureType());
  std::string wide = testing::BuildText(*utf32, Options(), [&](FakeContext& c) {
    c.SetTemporaryHome("t", testing::Slot(-16));
    c.SetTemporaryHome("i", testing::Slot(-24));
    c.SetVariableHome("str", testing::Slot(-80));
    wideStorage->LoadNamedStorage(c, &str, "t", "i", utf32->BuiltInDataType("int64"), {}, 1);
  });
  // Code units are now four bytes wide: index 2 is scaled to 8, and the load reads a dword into
  // r10d instead of a byte into r10b.
  EXPECT_TRUE(HasSequence(wide, {"imul r11, r11, 4", "add r10, r11", "mov r10d, dword ptr [r10]"})) << wide;
}

// A procedure type has no value that can be moved to or from storage. Loading and storing are
// refused with different codes, and both messages must contain the type's own name.
TEST_F(StorageTest, RefusedTypesNameTheResolvedType) {
  const TypeDescriptor* procedure = Function({});
  for (bool load : {true, false}) {
    Raised raised = Catch([&] {
      Unit([&](FakeContext& c) {
        c.SetTemporaryHome("t", testing::Slot(-16));
        c.SetVariableHome("v", testing::Slot(-32));
        if (load) {
          storage->LoadNamedStorage(c, VariableAddress("v", procedure), "t", "", nullptr, {}, 1);
        } else {
          storage->StoreNamedStorage(c, "t", VariableAddress("v", procedure), "", nullptr, {}, 1);
        }
      });
    });
    EXPECT_EQ(raised.code, load ? 22017 : 22019);
    EXPECT_NE(raised.text.find(procedure->String()), std::string::npos) << raised.text;
  }
}

// Each function keeps its arguments in frame slots, as placement would home them, and reaches the
// caller's storage through pointer variables, field paths, element indexes and static links.
TEST_F(StorageTest, ProgramsReadBackWhatTheyWrote) {
  const TypeDescriptor* record = Record({Type("int64"), Type("int8"), Type("int32")});
  const auto* fields = ts::AsInterface<ts::StructureTypeDescriptor>(record);
  (void)record->Size();
  // The last bound does not fit a 32-bit immediate, so put3 and get3 run the subtraction that goes
  // through rdx. The third argument also arrives in rdx, but it has been saved to its slot by
  // then.
  const std::vector<std::int64_t> bounds = {0, 1, -3, std::int64_t{1} << 40};
  testing::Builder build = [&](FakeContext& c) {
    c.Checked = true;
    auto open = [&](const std::string& name) {
      // The three argument registers are stored at -16, -24 and -32, matching the homes set below.
      // The word at -8 is left for the static link, and r at -40 still lies inside the 48-byte
      // frame.
      testing::OpenFrame(c, name, 48, {{"rdi", -16}, {"rsi", -24}, {"rdx", -32}});
    };
    auto close = [&] {
      testing::CloseFrame(c);
      // The guards of a function leave their failure stubs pending, so these are emitted after
      // each frame is closed. The trampolines they lead to are inserted once, after the last
      // function.
      failures->InsertPendingGuardStubs(c);
    };
    c.SetVariableHome("p", testing::Slot(-16));
    c.SetTemporaryHome("i", testing::Slot(-24));
    c.SetTemporaryHome("v", testing::Slot(-32));
    c.SetTemporaryHome("r", testing::Slot(-40));
    for (std::size_t k = 0; k < bounds.size(); ++k) {
      // The four functions pairs see the same four elements and differ only in the lower bound,
      // which changes the index a caller must pass for a given element.
      const TypeDescriptor* array = ArrayOf(Type("int64"), bounds[k], 4);
      auto element = [&] {
        return VariableAddress("p", Pointer(array), qi::MemoryModifier::Indirect,
                        qi::NewArrayElementProjection(Type("int64"), bounds[k]));
      };
      open("put" + std::to_string(k));
      storage->StoreNamedStorage(c, "v", element(), "i", Type("int64"), {}, 1);
      close();
      open("get" + std::to_string(k));
      storage->LoadNamedStorage(c, element(), "r", "i", Type("int64"), {}, 2);
      // The load leaves its result in the home of r, so it is moved to rax by hand, where the C
      // caller expects the return value.
      testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -40)});
      close();
    }
    auto field = [&](std::size_t i) {
      return VariableAddress("p", Pointer(record), qi::MemoryModifier::Indirect,
                      qi::NewFieldPathProjection({fields->Fields()[i]}));
    };
    open("set_fields");
    // In set_fields the second argument is a value, not an index: it arrives in rsi and is
    // therefore the temporary "i". Only its low byte is stored, as the type of field 1 decides the
    // width.
    storage->StoreNamedStorage(c, "i", field(1), "", nullptr, {}, 3);
    storage->StoreNamedStorage(c, "v", field(2), "", nullptr, {}, 4);
    close();
    open("get_field");
    storage->LoadNamedStorage(c, field(2), "r", "", nullptr, {}, 5);
    // Loading the int32 field wrote only four bytes of the slot. Reading eight would pick up stale
    // bytes above them, so the value is sign-extended from 32 bits to the int64_t result.
    testing::Raw(c, "movsxd", {Reg("rax"), Mem("rbp", 32, -40)});
    close();
    // linked(frame): the frame pointer of the enclosing function as this one's static link, and a
    // variable two levels up at -16 in its frame.
    c.SetVariableHome("far", testing::Slot(-16));
    open("linked");
    // The word at -8 is where every static link walk starts, so it has to be filled before the
    // first access to "far".
    testing::Raw(c, "mov", {Mem("rbp", 64, -8), Reg("rdi")});
    // Two links: rbp-8 holds &frame1[2], the word 8 below that is frame1[1], which holds
    // &frame2[3], and 16 below that is frame2[1], so 41 is read.
    storage->LoadNamedStorage(c, VariableAddress("far", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 2), "r", "",
                              nullptr, {}, 6);
    // The same variable with one link stops at &frame1[2], and 16 below it is frame1[0], which
    // receives 99. The differing depths alone separate the two targets.
    storage->StoreNamedStorage(c, "v", VariableAddress("far", Type("int64"), qi::MemoryModifier::Value, std::nullopt, 1), "",
                               nullptr, {}, 7);
    testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -40)});
    close();
    failures->InsertReasonTrampolines(c);
  };
  // Indexes are passed in each array's own numbering: put2(a, 0, 10) reaches element 0+3 = 3, and
  // put3(a, big + 2, 13) element 2. The struct must keep the field order and types of the record
  // above, since set_fields writes through that layout; the unchanged f.a shows that the narrow
  // stores stay within their fields.
  const std::string driver = R"(
#define PAIR(k) void put##k(int64_t *p, int64_t i, int64_t v); int64_t get##k(int64_t *p, int64_t i);
PAIR(0) PAIR(1) PAIR(2) PAIR(3)
struct fields { int64_t a; int8_t b; int32_t c; };
void set_fields(struct fields *p, int64_t b, int64_t c);
int64_t get_field(struct fields *p);
int64_t linked(void *frame, int64_t unused, int64_t value);
int main(void) {
  int64_t before = 11, a[4] = {0}, after = 22;
  const int64_t big = INT64_C(1) << 40;
  put0(a, 0, 5); put0(a, 3, 6); CHECK(a[0] == 5 && a[3] == 6 && get0(a, 3) == 6);
  put1(a, 1, 7); put1(a, 4, 8); CHECK(a[0] == 7 && a[3] == 8 && get1(a, 1) == 7);
  put2(a, -3, 9); put2(a, 0, 10); CHECK(a[0] == 9 && a[3] == 10 && get2(a, 0) == 10);
  put3(a, big, 12); put3(a, big + 2, 13); CHECK(a[0] == 12 && a[2] == 13 && get3(a, big + 2) == 13);
  CHECK(before == 11 && after == 22);
  struct fields f = {1, 2, 3};
  set_fields(&f, -4, 100000);
  CHECK(f.a == 1 && f.b == -4 && f.c == 100000 && get_field(&f) == 100000);
  /* frame1 is the enclosing frame (its static link at -8), frame2 the one above it. */
  int64_t frame1[4] = {0}, frame2[4] = {0};
  frame2[1] = 41;
  frame1[1] = (int64_t)&frame2[3];
  frame1[0] = 0;
  CHECK(linked(&frame1[2], 0, 99) == 41);
  CHECK(frame1[0] == 99 && frame2[1] == 41);
  printf("done\n");
  return 0;
}
)";
  // The names have to match both the frames opened in the builder and the driver's prototypes. A
  // fifth bound would also need a PAIR(4) in the driver and the names put4 and get4 here.
  testing::Outcome outcome = testing::Run(
      *registry,
      Options({"put0", "get0", "put1", "get1", "put2", "get2", "put3", "get3", "set_fields", "get_field", "linked"}),
      build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  // The driver prints this as its last step before returning, so the exact text shows that it ran
  // to the end and printed nothing else.
  EXPECT_EQ(outcome.Output, "done\n");
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
