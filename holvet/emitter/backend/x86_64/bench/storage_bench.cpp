// Lowers one function of 100,000 storage and runtime instructions (element loads through a guarded
// pointer, field stores, set membership tests, bounds checks and checked heap allocations, a fifth
// each) and reports instructions per second.
#include <benchmark/benchmark.h>

#include "holvet/emitter/backend/x86_64/testing/context.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/typesystem.h"

namespace {

namespace be = holvet::emitter::backend;
namespace x86 = holvet::emitter::backend::x86_64;
namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;

// Times the lowering of memory access, set tests and runtime checks against one prepared context
// per benchmark iteration. Types, lowerings and the two storage addresses are built once, since
// they do not change between passes. The names tie the parts together: an address or argument text
// such as p, t or i is looked up in the homes registered on the context, so both sides must use
// the same spelling. Only the five-call loop and the failure stubs after it are timed.
constexpr int kStorageInstructions = 100000;

void BM_LowerStorageAndRuntime(benchmark::State& state) {
  x86::Initialize();
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  const ts::TypeDescriptor* i64 = registry->BuiltInDataType("int64");
  ts::ArrayDimensionSpecification dimension;
  dimension.IndexType = i64;
  dimension.LowerBound = 1;
  // Sixteen int64 elements take 128 bytes, which is the size passed to Allocate, and 16 is also
  // the limit passed to BoundsCheck.
  dimension.Size = 16;
  const ts::TypeDescriptor* array = ts::NewArrayTypeDescriptorWithDimensions(
      registry->Arena(), "A", i64, false, ts::DataTypeOrigin::Vorn, registry->Abi(), {dimension});
  const ts::TypeDescriptor* pointer =
      ts::NewPointerTypeDescriptor(registry->Arena(), array, ts::DataTypeOrigin::Vorn, registry->Abi());
  std::vector<ts::StructureField*> fields = {ts::NewStructureField(registry->Arena(), "a", i64),
                                             ts::NewStructureField(registry->Arena(), "b", i64)};
  const ts::TypeDescriptor* record = ts::NewStructureTypeDescriptor(registry->Arena(), "R", fields, false,
                                                                    ts::DataTypeOrigin::Vorn, registry->Abi());
  (void)record->Size();
  const auto* recordFields = ts::AsInterface<ts::StructureTypeDescriptor>(record);
  // The bounds 0 and 255 are both members, so the set has 256 bits, or 32 bytes.
  be::BitSequenceType set =
      ts::NewSetTypeDescriptor(registry->Arena(), "S", i64, 0, 255, ts::DataTypeOrigin::Vorn, registry->Abi());
  auto transport = x86::NewTransport(registry.get());
  auto storage = x86::NewStorageLowering(transport.get());
  auto bits = x86::NewBitSequenceLowering();
  auto operations = x86::NewOperationLowering();
  auto failures = x86::NewRuntimeFailureLowering();

  qi::Address element;
  element.Name = "p";
  element.Variant = qi::Variant::Variable;
  element.DataType = pointer;
  // The variable p holds a pointer to the array rather than the array itself, so the element is
  // reached through p's value.
  element.Modifier = qi::MemoryModifier::Indirect;
  element.Projection = qi::NewArrayElementProjection(i64, 1);
  qi::Address field;
  field.Name = "v";
  field.Variant = qi::Variant::Variable;
  field.DataType = record;
  // The second field, b, is chosen, so the store goes to a field that is not the first of the
  // record.
  field.Projection = qi::NewFieldPathProjection({recordFields->Fields()[1]});
  // The names and labels the emitter would hand over from its own records, made once, so the timed
  // loop measures the lowerings rather than the making of their argument texts.
  const std::string loaded = "t", position = "i", members = "s", found = "b", cell = "cell", none;
  const be::Labels allocationLabels = {"a"};
  for (auto _ : state) {
    state.PauseTiming();
    auto context = std::make_unique<x86::testing::FakeContext>(*registry, x86::testing::ContextOptions{});
    x86::testing::FakeContext& c = *context;
    c.Checked = true;
    c.SetVariableHome("p", x86::testing::Slot(-16));
    c.SetVariableHome("v", x86::testing::Slot(-48));
    c.SetTemporaryHome("i", x86::testing::Slot(-56));
    c.SetTemporaryHome("t", x86::testing::Slot(-64));
    // The 32 bytes of the set fill -96 to -65 and end just below t at -64; a wider set needs the
    // homes moved.
    c.SetTemporaryHome("s", x86::testing::Slot(-96));
    c.SetTemporaryHome("b", x86::testing::InRegister("rbx"));
    c.SetTemporaryHome("cell", x86::testing::Slot(-104));
    // Of the temporaries, i alone is also entered as a symbol, which gives it the type int64
    // besides its home.
    c.Symbols().Insert("i", qi::NewSymbol("i", qi::EntryKind::Temporary, i64));
    state.ResumeTiming();
    // Each pass takes five indexes, one for each call, so 20,000 passes use 0 to 99,999; the step
    // has to follow if a call is added.
    for (int i = 0; i < kStorageInstructions; i += 5) {
      storage->LoadNamedStorage(c, &element, loaded, position, i64, {}, i);
      // Stores the temporary t that the load just before it filled, so the two calls form a copy
      // from the array element to the field.
      storage->StoreNamedStorage(c, loaded, &field, none, nullptr, {}, i + 1);
      bits->BitTestOne(c, set, members, position, found, {}, i + 2);
      operations->BoundsCheck(c, position, 16, none, {}, i + 3);
      operations->Allocate(c, pointer, 128, cell, allocationLabels, {}, i + 4);
    }
    failures->InsertPendingGuardStubs(c);
    failures->InsertReasonTrampolines(c);
    benchmark::DoNotOptimize(c.Unit().InstructionCount());
    state.PauseTiming();
    // Teardown of the large emitted unit is kept out of the measurement by releasing it before the
    // timer resumes.
    context.reset();
    state.ResumeTiming();
  }
  // Counts the five lowered instructions of each pass, not the machine instructions they expand
  // to.
  state.SetItemsProcessed(state.iterations() * kStorageInstructions);
}
BENCHMARK(BM_LowerStorageAndRuntime)->Unit(benchmark::kMillisecond);

}  // namespace
