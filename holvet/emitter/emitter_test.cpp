/*
 * Checks how a backend emitter turns a stream of intermediate-code instructions into calls on a
 * target's lowerings and into a unit of instructions, block ranges and read-only data. A test
 * fills a Fixture with stream text, function placements and input fields, then calls Make; after
 * that it either runs Emit or takes the implementation through Impl, sets the current function or
 * instruction by hand and calls a single step. Results are read back from what the fixture's
 * target recorded: the lowering calls as text, the unit and the log of scratch requests. FailureOf
 * gives the numeric code of a refusal, or 0 when the call went through. The first tests use the
 * real target table instead.
 */
#include <gtest/gtest.h>

#include "holvet/emitter/debug/fake_registry_test.h"
#include "holvet/emitter/fakes_test.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/structure.h"
#include "ostel/typesystem/wideinteger.h"

namespace holvet::emitter::testing {
namespace {

namespace ts = ostel::typesystem;
namespace pf = ostel::platform;

pf::TargetPlatform Platform(pf::OperatingSystem os, pf::InstructionSetArchitecture isa, pf::InstructionProfile profile,
                            pf::StringEncoding encoding, pf::ApplicationBinaryInterface abi) {
  // The braces hand the five values over by position, so the parameter order has to follow the
  // order in which TargetPlatform takes them.
  return {os, isa, profile, encoding, abi};
}

// ---- Construction --------------------------------------------------------------------------

TEST(Targets, ResolveByAllFiveFields) {
  using OS = pf::OperatingSystem;
  using ISA = pf::InstructionSetArchitecture;
  using P = pf::InstructionProfile;
  using E = pf::StringEncoding;
  using A = pf::ApplicationBinaryInterface;
  // Entry 0 is the amd64 target and entry 1 the arm64 one, and later tests index the table by
  // these positions. The comparisons are between addresses: resolving must give the table's own
  // object, not an equal copy.
  const auto& table = BackendTargets();
  EXPECT_EQ(&resolveBackendTarget(Platform(OS::Linux, ISA::Amd64, P::X86_64_SSE2, E::Utf32, A::X86_64_ELF_GNU_SystemV)),
            table[0]);
  // The encoding takes part in the lookup, yet UTF-8 and UTF-32 lead to the same amd64 entry; a
  // platform differing in the encoding alone is therefore no new target.
  EXPECT_EQ(&resolveBackendTarget(Platform(OS::Linux, ISA::Amd64, P::X86_64_SSE2, E::Utf8, A::X86_64_ELF_GNU_SystemV)),
            table[0]);
  EXPECT_EQ(&resolveBackendTarget(Platform(OS::Linux, ISA::Arm64, P::AArch64_V8, E::Utf32, A::AArch64_ELF_GNU_AAPCS64)),
            table[1]);
  std::string text;
  // Against the accepted amd64 platform just the instruction profile changes, AVX2 for SSE2, so
  // the refusal rests on that field. The text lists the five fields in the order operating system,
  // architecture, profile, encoding, binary interface.
  EXPECT_EQ(FailureOf([&] { resolveBackendTarget(Platform(OS::Linux, ISA::Amd64, P::X86_64_AVX2, E::Utf8, A::X86_64_ELF_GNU_SystemV)); }, &text),
            22001);
  EXPECT_EQ(text, "unsupported target platform: linux amd64 X86_64_AVX2 utf-8 X86_64_ELF_GNU_SystemV");
  EXPECT_EQ(FailureOf([&] { resolveBackendTarget(Platform(OS::Darwin, ISA::Arm64, P::AArch64_V8, E::Utf8, A::AArch64_ELF_GNU_AAPCS64)); }),
            22001);
}

TEST(Targets, LiteralFoldingAndSelectors) {
  const auto& amd64 = *BackendTargets()[0];
  const auto& aarch64 = *BackendTargets()[1];
  // The arm64 range is tested at both ends: 4095, the largest unsigned 12-bit value, folds, while
  // 4096 and -1 do not. A change of the bound by one in either direction at the top fails one of
  // these lines.
  EXPECT_TRUE(aarch64.LiteralFoldsInPlace(4095));
  EXPECT_FALSE(aarch64.LiteralFoldsInPlace(4096));
  EXPECT_FALSE(aarch64.LiteralFoldsInPlace(-1));
  // On amd64 a negative literal folds, and so does 2 to the power 40, which needs more than 32
  // bits. A true answer is therefore no promise that the literal fits a 32-bit immediate field.
  EXPECT_TRUE(amd64.LiteralFoldsInPlace(-1));
  EXPECT_TRUE(amd64.LiteralFoldsInPlace(std::int64_t{1} << 40));
  // Both selectors are built: their factories give records.
  for (const auto* target : {&amd64, &aarch64}) {
    EXPECT_NE(target->NewControlLowering(), nullptr);
    EXPECT_NE(target->NewOperationLowering(), nullptr);
  }
  auto scratch = amd64.NewScratchSupplier({"r11", "rcx"});
  ASSERT_NE(scratch, nullptr);
  // The bound is the size that a pending guard stub is reckoned at when the emitter decides
  // whether an island is due. With 6 on arm64, three pending stubs count as 18 instructions; with
  // 0 on amd64 they bring the island no nearer.
  EXPECT_EQ(aarch64.GuardStubSizeBound(), 6);
  EXPECT_EQ(amd64.GuardStubSizeBound(), 0);
}

TEST(Targets, BothAdmitOperandsByTheOneTable) {
  auto registry = ts::NewTypeRegistry(pf::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, pf::StringEncoding::Utf32);
  // The sample starts with the registry's built-in types and adds a string structure, a pointer
  // and a 128-bit integer, so that types outside the plain scalars meet the table too. The pointer
  // takes the first built-in type as its target, which needs the list to be non-empty.
  std::vector<const ts::TypeDescriptor*> types = registry->BuiltInDataTypes();
  types.push_back(std::get<0>(registry->StringStructureType()));
  types.push_back(ts::NewPointerTypeDescriptor(registry->Arena(), types.front(), ts::DataTypeOrigin::Vorn, registry->Abi()));
  types.push_back(ts::NewWideIntegerTypeDescriptor(registry->Arena(), "w", 128, true, ts::DataTypeOrigin::Vorn,
                                                   registry->Abi()));
  const auto& amd64 = *BackendTargets()[0];
  const auto& aarch64 = *BackendTargets()[1];
  int refused = 0;
  // Families are walked by number, 0 to 7, and cast to the enumeration. A family with a higher
  // number is not reached until this bound is raised along with it.
  for (int family = 0; family <= 7; ++family) {
    for (const auto* type : types) {
      const auto f = static_cast<backend::OperandFamily>(family);
      // The free function gives the expected answer, and both targets must repeat it for the same
      // pair of family and type. A target that grew its own exception would differ in at least one
      // pair, which the message names.
      const bool admitted = backend::AdmitsOperand(f, type);
      refused += admitted ? 0 : 1;
      EXPECT_EQ(amd64.AdmitsOperand(f, type), admitted) << family << " " << type->String();
      EXPECT_EQ(aarch64.AdmitsOperand(f, type), admitted) << family << " " << type->String();
    }
  }
  // Guards against an empty agreement: had the table admitted every pair, two targets that answer
  // true without looking would pass the comparisons above.
  EXPECT_GT(refused, 0);
}

TEST(Construction, ValidateInOrder) {
  Fixture f;
  BackendInput in = f.input;
  std::string text;
  // Two fields are cleared together to pin the order of the checks. The intermediate code is
  // looked at first, so the answer is 22002 with its text, not the 22003 that a missing placement
  // gives on its own below. Every later step starts from a fresh copy of the complete input, so
  // one missing field is tested at a time.
  in.IntermediateCode = nullptr;
  in.PlacementResult = nullptr;
  EXPECT_EQ(FailureOf([&] { in.Validate(); }, &text), 22002);
  EXPECT_EQ(text, "invalid backend input in emitter configuration: missing intermediate code unit");
  in = f.input;
  in.PlacementResult = nullptr;
  EXPECT_EQ(FailureOf([&] { in.Validate(); }), 22003);
  in = f.input;
  in.ControlFlowGraph = nullptr;
  EXPECT_EQ(FailureOf([&] { in.Validate(); }, &text), 22002);
  EXPECT_EQ(text, "invalid backend input in emitter configuration: missing control flow graph");
  in = f.input;
  in.TypeRegistry = nullptr;
  EXPECT_EQ(FailureOf([&] { in.Validate(); }, &text), 22002);
  EXPECT_EQ(text, "invalid backend input in emitter configuration: missing type registry");
  in = f.input;
  // Debug information and the two liveness fields may be null, even all three at once: validation
  // passes and FailureOf gives 0. Code that uses them has to cope with their absence.
  in.DebugInformation = nullptr;
  in.LiveOut = nullptr;
  in.LiveHull = nullptr;
  EXPECT_EQ(FailureOf([&] { in.Validate(); }), 0);
}

TEST(Construction, ConfigurationCopiesTheInput) {
  Fixture f;
  f.input.GlobalNames = {"p__x"};
  f.input.UsedExternalNames = {"ext"};
  f.input.AssemblySyntax = pf::AssemblySyntax::Att;
  f.input.FileIdentifier = 1;
  f.input.DriverDisplayName = "vorn";
  f.input.OutputCompilationKind = pf::OutputKind::Object;
  f.input.RuntimeSafety.CheckedHeap = true;
  // Make alone hands the target its configuration; no Emit is needed. The input fields above
  // therefore have to be filled before this call.
  auto e = f.Make();
  const auto& c = f.target.configuration;
  EXPECT_EQ(c.GlobalNames, f.input.GlobalNames);
  EXPECT_EQ(c.UsedExternalNames, f.input.UsedExternalNames);
  EXPECT_EQ(c.AssemblySyntax, pf::AssemblySyntax::Att);
  EXPECT_EQ(c.DriverDisplayName, "vorn");
  EXPECT_EQ(c.SourcePath, "p.vorn");
  // The two output kinds are given different values on purpose: the binary kind stays Program
  // while the compilation kind was set to Object. Swapping them while copying would fail here.
  EXPECT_EQ(c.OutputBinaryKind, pf::OutputKind::Program);
  EXPECT_EQ(c.OutputCompilationKind, pf::OutputKind::Object);
  EXPECT_EQ(c.TypeRegistry, f.registry.get());
  // In the input this switch sits inside RuntimeSafety; in the configuration it is a field of its
  // own, so it has to be carried over by name.
  EXPECT_TRUE(c.CheckedHeap);
}

TEST(Construction, OptimizeOnlyWithThePeepholeBit) {
  Fixture off({"prologue - @main #1", "epilogue - @main -"});
  off.Function("main");
  auto e = off.Make();
  e->Emit();
  // Without the peephole bit the result is an empty optional, not a record of zeros, so a caller
  // can tell that no pass ran. The prologue and the epilogue both stay in the unit.
  EXPECT_FALSE(e->Optimize().has_value());
  EXPECT_EQ(off.target.unit->InstructionCount(), 2);

  Fixture on({"prologue - @main #1", "epilogue - @main -"});
  on.Function("main");
  on.input.Optimization = pf::Optimization::AssemblyPeephole;
  auto e2 = on.Make();
  e2->Emit();
  auto result = e2->Optimize();
  ASSERT_TRUE(result.has_value());
  // The figures have to agree with one another: 2 instructions were emitted, 1 redundant move was
  // removed, and 2 - 1 leaves 1. The count before the pass must be taken before the pass changes
  // the unit.
  EXPECT_EQ(result->InstructionCount, 2);
  EXPECT_EQ(result->OptimizedInstructionCount, 1);
  EXPECT_EQ(result->RedundantMovsRemoved, 1);
}

// The target's optimizer over a unit with nothing to rewrite: no counter moves (the two instruction
// counts are the emitter's to fill), and the unit is left as it was.
TEST(Construction, TheX86OptimizerLeavesAUnitWithNothingToRewrite) {
  auto registry = ts::NewTypeRegistry(pf::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, pf::StringEncoding::Utf8);
  auto optimizer = BackendTargets()[0]->NewOptimizer(registry->Abi(), pf::Optimization::AssemblyPeephole | pf::Optimization::FpContract);
  AssemblyCodeUnitConfiguration configuration;
  configuration.TargetPlatform = Platform(pf::OperatingSystem::Linux, pf::InstructionSetArchitecture::Amd64,
                                          pf::InstructionProfile::X86_64_SSE2, pf::StringEncoding::Utf8,
                                          pf::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  configuration.OutputBinaryKind = pf::OutputKind::Program;
  configuration.OutputCompilationKind = pf::OutputKind::Program;
  configuration.TypeRegistry = registry.get();
  // The unit comes from the same target as the optimizer, because the optimizer refuses a unit of
  // another kind, as the last step of this test shows.
  auto unit = BackendTargets()[0]->NewAssemblyCodeUnit(configuration, nullptr);
  unit->AppendInstruction("nop", {}, 0, {});
  const auto result = optimizer->Peephole(*unit, *NewConservativeFacts());
  EXPECT_EQ(unit->InstructionCount(), 1);
  // Comparing the exports with that of a default-built result covers all exported counters in one
  // step, including counters added later.
  EXPECT_EQ(result.ExportJson(), OptimizationResult{}.ExportJson());
  // Pins the key at the front of the export, so a reordering that moves another counter there is
  // noticed.
  EXPECT_EQ(result.ExportJson().begin().key(), "redundant_loads_removed");
  // The optimizer works on the x86-64 unit only.
  RecordingUnit foreign;
  EXPECT_EQ(FailureOf([&] { optimizer->Peephole(foreign, *NewConservativeFacts()); }), 25002);
}

// ---- Driver --------------------------------------------------------------------------------

TEST(Driver, PendingLabelsAndArguments) {
  // Stream text gives the operation, then the result, then the two arguments, with a dash for an
  // empty operand. So "add t1.3 t1.1 t1.2" writes t1.3, and the lowering call lists it last, after
  // its sources.
  Fixture f({"prologue - @f #1", "branchTarget @x - -", "branchTarget @y,_z - -", "argument - t1.1 -",
             "call - @g #0", "call - @g #0", "add t1.3 t1.1 t1.2 [a,b,c]", "epilogue - @f -"});
  f.Function("f");
  auto e = f.Make();
  e->Emit();
  // The argument line causes no lowering call of its own. Its operand waits for the next call,
  // which takes it and empties the list: the first call shows [t1.1] and the second, to the same
  // function, shows [].
  EXPECT_EQ(f.Lowered()[1], "CallFunction(g,,[t1.1],0)");
  EXPECT_EQ(f.Lowered()[2], "CallFunction(g,,[],0)");
  const auto& unit = *f.target.unit;
  // The two branchTarget lines append no instruction either. Their labels gather as x, y and z and
  // land on the next one appended, the first call at index 1; the second call has none, so the
  // pending list was emptied.
  EXPECT_EQ(unit.instructions[1].labels, (Labels{"x", "y", "z"}));
  EXPECT_TRUE(unit.instructions[2].labels.empty());
  // An ordinary function is announced as local. The tests below expect global for main and for the
  // unit's initializer.
  EXPECT_EQ(f.Lowered()[0], "Prologue(1,f,local)");
  EXPECT_EQ(f.Lowered()[3], "Arithmetic(add,int64,t1.1,t1.2,t1.3)");
}

// The result receipt after a variadic call names that call's site, so that the lowering releases
// the argument area the call reserved; after a plain call it names none.
TEST(Driver, TheResultReceiptKnowsTheVariadicCall) {
  Fixture f({"prologue - @f #1", "call @g.call1 @g #0", "storeReturnVariable t1.1 @g -", "call - @g #0",
             "storeReturnVariable t1.2 @g -", "epilogue - @f -"});
  f.Function("f");
  auto e = f.Make();
  e->Emit();
  const auto lowered = f.Lowered();
  // Index 4 is read below, so the size is asserted first. The positions are prologue 0, variadic
  // call 1, its receipt 2, plain call 3 and its receipt 4.
  ASSERT_GE(lowered.size(), 5u);
  EXPECT_EQ(lowered[1], "CallFunction(g,g.call1,[],0)");
  EXPECT_EQ(lowered[2], "StoreReturnVariable(g,g.call1,t1.1)");
  // The plain call has to clear the remembered site. If g.call1 lingered, this receipt would name
  // it as well, and the argument area of the first call would be released a second time.
  EXPECT_EQ(lowered[4], "StoreReturnVariable(g,,t1.2)");
}

TEST(Driver, Refusals) {
  {
    Fixture f({"prologue - @main #1", "add t1.3 t1.1 t1.2 [a,b,c]"});
    f.Function("main");
    // The graph holds the prologue alone, which leaves the add outside every block. The refusal
    // comes when the add is reached: the prologue is in the unit by then and stays there, hence
    // the count of 1 after the failure.
    f.graph.Add(0, {f.test.At(0)});
    auto e = f.Make();
    EXPECT_EQ(FailureOf([&] { e->Emit(); }), 22067);
    EXPECT_EQ(f.target.unit->InstructionCount(), 1);
  }
  {
    Fixture f({"phi t1.1 t1.2 t1.3"});
    auto e = f.Make();
    ostel::support::Error inner;
    std::string text;
    // The outer error names the operation and carries the cause as an inner error. Both are
    // checked, since the outer code 22060 is shared by different breaches of the operand rules and
    // the inner error tells them apart.
    EXPECT_EQ(FailureOf([&] { e->Emit(); }, &text, &inner), 22060);
    EXPECT_EQ(text, "intermediate-code address contract validation failed for operation phi");
    ASSERT_TRUE(inner);
    EXPECT_TRUE(ostel::errors::HasFailure(inner, {10001}));
  }
  {
    // No placement was made for a function of this name, so the prologue already fails, with the
    // placement's code 14003 and not one of the emitter's own.
    Fixture f({"prologue - @unknown #1"});
    auto e = f.Make();
    EXPECT_EQ(FailureOf([&] { e->Emit(); }), 14003);
  }
  {
    // A jump whose target is no text.
    Fixture f({"jump #3 - -"});
    auto e = f.Make();
    std::string text;
    ostel::support::Error inner;
    EXPECT_EQ(FailureOf([&] { e->Emit(); }, &text, &inner), 22060);
    ASSERT_TRUE(inner);
    // R is the result operand, the first one in the stream text. A jump keeps its target label
    // there, so the number 3 is refused.
    EXPECT_EQ(inner->Text(), "operand R of jump must hold a text");
  }
}

TEST(Driver, BlockRanges) {
  Fixture f({"prologue - @f #1", "branchTarget @L1 - -", "add t1.3 t1.1 t1.2 [a,b,c]", "add t1.4 t1.1 t1.2 [a,b,c]",
             "epilogue - @f -"});
  f.Function("f");
  // Blocks 1, 2, 1, 3: block 2 appends nothing.
  f.graph.Add(1, {f.test.At(0), f.test.At(2)});
  // The branch target appends nothing, so the unit holds the prologue at 0, the two adds at 1 and
  // 2 and the epilogue at 3. Block 1 runs over 0, block 2 is entered with nothing to show, block 1
  // comes back for 1, and block 3 takes 2 and 3. The range {1, 0} of block 2 ends before it
  // starts, which is how an empty range is written.
  f.graph.Add(2, {f.test.At(1)});
  f.graph.Add(3, {f.test.At(3), f.test.At(4)});
  auto e = f.Make();
  auto& impl = f.Impl(e);
  e->Emit();
  // Ascending by block, each once; block 1 keeps only its second run.
  EXPECT_EQ(f.target.unit->blocks, (BlockRanges{{1, {1, 1}}, {2, {1, 0}}, {3, {2, 3}}}));
  // Emit leaves no current function behind, so questions asked afterwards get the answers for code
  // between functions.
  EXPECT_EQ(impl.CurrentFunctionPlacement(), nullptr);

  // Blocks that cut the list into runs in order (one of them empty) are found by position.
  Fixture g({"prologue - @f #1", "branchTarget @L1 - -", "add t1.3 t1.1 t1.2 [a,b,c]", "add t1.4 t1.1 t1.2 [a,b,c]",
             "epilogue - @f -"});
  g.Function("f");
  g.graph.Add(4, {g.test.At(0), g.test.At(1)});
  g.graph.Add(5, {});
  g.graph.Add(6, {g.test.At(2)});
  g.graph.Add(7, {g.test.At(3), g.test.At(4)});
  auto ordered = g.Make();
  ordered->Emit();
  // Block 4 holds two stream instructions but one emitted one, since the branch target adds
  // nothing, so its range is {0, 0}. Block 5 has no stream instructions at all and gets no entry,
  // unlike block 2 above, which had one that emitted nothing and so got an empty range.
  EXPECT_EQ(g.target.unit->blocks, (BlockRanges{{4, {0, 0}}, {6, {1, 1}}, {7, {2, 3}}}));

  // A unit written as emitted keeps no instructions for ranges to index: it is handed none, for a
  // graph in the stream's order or not. An instruction outside every block is still refused, past
  // the end of a graph in order as in one out of order.
  for (const bool inOrder : {true, false}) {
    Fixture h({"prologue - @f #1", "branchTarget @L1 - -", "add t1.3 t1.1 t1.2 [a,b,c]", "epilogue - @f -"});
    h.Function("f");
    h.input.FormatAsEmitted = true;
    h.graph.Add(1, {h.test.At(0), h.test.At(1)});
    // Listing the epilogue before the add puts the graph out of the stream's order while both
    // instructions still belong to block 2. The results must not depend on which of the two orders
    // is given.
    h.graph.Add(2, inOrder ? std::vector<qi::Instruction*>{h.test.At(2), h.test.At(3)}
                           : std::vector<qi::Instruction*>{h.test.At(3), h.test.At(2)});
    auto written = h.Make();
    written->Emit();
    // The block map is still handed over, only empty. The flag is checked next to the emptiness
    // because a unit that was never given a map would look the same.
    EXPECT_TRUE(h.target.unit->blockMapSet) << inOrder;
    EXPECT_TRUE(h.target.unit->blocks.empty()) << inOrder;
    EXPECT_EQ(h.Lowered().back(), "Epilogue(f,)") << inOrder;

    Fixture k({"prologue - @main #1", "add t1.3 t1.1 t1.2 [a,b,c]"});
    k.Function("main");
    k.input.FormatAsEmitted = true;
    k.graph.Add(0, {k.test.At(0)});
    // Naming the prologue again in a second block is enough to break the order. The add remains
    // outside both blocks, so the refusal is expected either way.
    if (!inOrder) k.graph.Add(1, {k.test.At(0)});
    auto refused = k.Make();
    EXPECT_EQ(FailureOf([&] { refused->Emit(); }), 22067) << inOrder;
  }
}

TEST(Driver, StubsAfterTheEpilogueCountIntoItsBlock) {
  Fixture f({"prologue - @main #1", "epilogue - @main -"});
  f.Function("main");
  auto e = f.Make();
  auto& impl = f.Impl(e);
  // The stub is queued before Emit starts, and no function end has come yet to write it out.
  impl.DeferGuardStub(GuardStub{});
  e->Emit();
  // Prologue, epilogue and stub take the indices 0, 1 and 2. The range of block 0 reaches to 2, so
  // ranges must be closed after the stubs are written; closing at the epilogue would give {0, 1}.
  EXPECT_EQ(f.target.unit->blocks, (BlockRanges{{0, {0, 2}}}));
  EXPECT_EQ(f.Lowered()[0], "Prologue(1,main,global)");
}

TEST(Driver, EmptyStreamStillRunsTheEndSteps) {
  Fixture f;
  f.test.unit->RegisterConstantTable("K", 8, false, {qi::Value(std::int64_t{1})});
  auto e = f.Make();
  auto& impl = f.Impl(e);
  // A registered reason is enough to make the source map wanted, even with no site recorded. That
  // is why three data items are expected below: the two of the empty map and the constant table.
  impl.RegisterRuntimeFailureReason(FailureReason::DivisionByZero);
  e->Emit();
  EXPECT_TRUE(f.target.unit->blockMapSet);
  EXPECT_TRUE(f.target.unit->blocks.empty());
  // One reason was registered, hence the 1. The trampolines have to be the last lowering call, as
  // a reason registered after them would have no target to jump to.
  EXPECT_EQ(f.target.log->calls.back(), "InsertReasonTrampolines(1)");
  // The empty map (no registry), then the constant table.
  ASSERT_EQ(f.target.unit->items.size(), 3u);
  EXPECT_EQ(f.target.unit->items[2].labels, Labels{"K"});
}

TEST(Driver, InitializerIsNotLocal) {
  Fixture f({"prologue - @init #1", "epilogue - @init -"});
  // The label is what makes the function global. Its name alone gives it no special standing.
  f.test.unit->SetInitializerLabel("init");
  f.Function("init");
  auto e = f.Make();
  e->Emit();
  EXPECT_EQ(f.Lowered()[0], "Prologue(1,init,global)");
}

// ---- Dispatch ------------------------------------------------------------------------------

struct Types {
  // The descriptors built in the constructor live in this arena, so their pointers hold as long as
  // the Types object does. The registry is held by reference and has to outlive it as well; the
  // dispatch test builds the Fixture first for that reason.
  ts::TypeArena arena;
  const ts::TypeRegistry& registry;
  const TypeDescriptor* i64;
  const TypeDescriptor* i32;
  const TypeDescriptor* boolean;
  const TypeDescriptor* ptr;
  const TypeDescriptor* ptr4;
  const TypeDescriptor* set;
  const TypeDescriptor* bits;
  const TypeDescriptor* wide;
  const TypeDescriptor* string;
  const TypeDescriptor* dynamic;
  // Built-in types are looked up, not built again, so the pointers are those of the registry. The
  // pointer type is made after i64 is set, because it points to it.
  explicit Types(const ts::TypeRegistry& r) : registry(r) {
    set = ts::NewSetTypeDescriptor(arena, "S", r.BuiltInDataType("int64"), 0, 63, ts::DataTypeOrigin::Vorn, r.Abi());
    bits = ts::NewBitsetTypeDescriptor(arena, "B", 64, ts::DataTypeOrigin::Vorn, r.Abi());
    wide = ts::NewWideIntegerTypeDescriptor(arena, "int128", 128, true, ts::DataTypeOrigin::Vorn, r.Abi());
    string = r.BuiltInDataType("string");
    dynamic = ts::NewDynamicArrayTypeDescriptor(arena, "D", r.BuiltInDataType("int64"), ts::DataTypeOrigin::Vorn, r.Abi());
    i64 = r.BuiltInDataType("int64");
    i32 = r.BuiltInDataType("int32");
    boolean = r.BuiltInDataType("bool");
    ptr = ts::NewPointerTypeDescriptor(arena, i64, ts::DataTypeOrigin::Vorn, r.Abi());
    auto abi32 = pf::NewAbi(pf::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
    ptr4 = ptr;
  }
};

TEST(Dispatch, TableOfShapes) {
  // A case appends one instruction through build and names its outcome: the text of the single
  // lowering call, or "panic:" and the code of the refusal.
  struct Case {
    const char* name;
    std::function<void(Fixture&, Types&)> build;
    std::string expected;  // the lowering call, or "panic:<code>"
  };
  auto temp = [](Fixture& f, const char* name, const TypeDescriptor* type) {
    return qi::NewTemporaryAddress(f.test.unit->Memory(), name, type);
  };
  auto literal = [](Fixture& f, const TypeDescriptor* type, qi::Value v) {
    return qi::NewLiteralAddress(f.test.unit->Memory(), type, std::move(v));
  };
  // The labels passed as internal are attached after the instruction is made. Their number is part
  // of an operation's contract, and they default to none, so a case that gives the wrong number
  // tests just that check.
  auto append = [](Fixture& f, qi::Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* r,
                   Labels internal = {}) {
    auto* i = qi::NewInstruction(f.test.unit->Memory(), op, a1, a2, r, 7);
    i->InternalLabels = std::move(internal);
    f.test.unit->AppendExistingInstruction(i);
  };
  using O = qi::Operation;
  // The table pins which lowering a shape of operands reaches. Add wants three internal labels and
  // cast four; two or three are refused. "And" goes to Logical for booleans but to BitwiseWords
  // for 128-bit integers, and a pointer or bitset is passed on as uint64 while a set keeps its own
  // type S. A literal bound reaches BoundsCheck as the number 10 with no temporary, a temporary
  // bound as 0 with its name t2.
  const std::vector<Case> cases = {
      {"add with two labels", [&](Fixture& f, Types& t) {
         append(f, O::Add, temp(f, "t1", t.i64), temp(f, "t2", t.i64), temp(f, "t3", t.i64), {"a", "b"});
       }, "panic:22042"},
      {"add of mixed types", [&](Fixture& f, Types& t) {
         append(f, O::Add, temp(f, "t1", t.i64), temp(f, "t2", t.i32), temp(f, "t3", t.i64), {"a", "b", "c"});
       }, "panic:22030"},
      {"less on pointers compares uint64", [&](Fixture& f, Types& t) {
         append(f, O::Less, temp(f, "t1", t.ptr), temp(f, "t2", t.ptr), temp(f, "t3", t.boolean));
       }, "Comparison(less,uint64,t1,t2,t3)"},
      {"less on int32 resolves its scalar", [&](Fixture& f, Types& t) {
         append(f, O::Less, temp(f, "t1", t.i32), temp(f, "t2", t.i32), temp(f, "t3", t.boolean));
       }, "Comparison(less,int32,t1,t2,t3)"},
      {"comparison needs a logical result", [&](Fixture& f, Types& t) {
         append(f, O::Equal, temp(f, "t1", t.i64), temp(f, "t2", t.i64), temp(f, "t3", t.i64));
       }, "panic:22034"},
      {"and of booleans is logical", [&](Fixture& f, Types& t) {
         append(f, O::And, temp(f, "t1", t.boolean), temp(f, "t2", t.boolean), temp(f, "t3", t.boolean));
       }, "Logical(and,t1,t2,t3)"},
      {"shift of booleans is refused", [&](Fixture& f, Types& t) {
         append(f, O::ShiftLeft, temp(f, "t1", t.boolean), temp(f, "t2", t.boolean), temp(f, "t3", t.boolean));
       }, "panic:22038"},
      {"not of a boolean", [&](Fixture& f, Types& t) {
         append(f, O::Not, temp(f, "t1", t.boolean), nullptr, temp(f, "t3", t.boolean));
       }, "UnaryLogical(not,t1,t3)"},
      {"odd of a non-integral passes with a logical result", [&](Fixture& f, Types& t) {
         append(f, O::Odd, temp(f, "t1", t.boolean), nullptr, temp(f, "t3", t.boolean));
       }, "UnaryArithmetic(odd,bool,t1,t3)"},
      {"cast of a pointer goes as uint64", [&](Fixture& f, Types& t) {
         append(f, O::Cast, temp(f, "t1", t.ptr), nullptr, temp(f, "t3", t.i64), {"a", "b", "c", "d"});
       }, "Cast(uint64,int64,t1,t3)"},
      {"cast with three labels", [&](Fixture& f, Types& t) {
         append(f, O::Cast, temp(f, "t1", t.i64), nullptr, temp(f, "t3", t.i64), {"a", "b", "c"});
       }, "panic:22046"},
      {"pointer offset of 4 bytes on an 8-byte pointer", [&](Fixture& f, Types& t) {
         append(f, O::PointerOffset, temp(f, "t1", t.ptr), temp(f, "t2", t.i32), temp(f, "t3", t.ptr));
       }, "panic:22068"},
      {"pointer offset", [&](Fixture& f, Types& t) {
         append(f, O::PointerOffset, temp(f, "t1", t.ptr), temp(f, "t2", t.i64), temp(f, "t3", t.ptr));
       }, "PointerOffset(uint64,int64,t1,t2,t3)"},
      {"conditional jump on an integer", [&](Fixture& f, Types& t) {
         append(f, O::JumpEqual, temp(f, "t1", t.i64), nullptr, literal(f, t.i64, qi::Value("L")));
       }, "panic:22041"},
      {"copy literal of unequal types", [&](Fixture& f, Types& t) {
         append(f, O::CopyLiteral, literal(f, t.i64, qi::Value(std::int64_t{1})), literal(f, t.i64, qi::Value("D")),
                temp(f, "t3", t.i32));
       }, "panic:22014"},
      {"store through an address modifier", [&](Fixture& f, Types& t) {
         append(f, O::StoreVariable, temp(f, "t1", t.i64), nullptr,
                qi::NewVariableAddress(f.test.unit->Memory(), "x", t.i64, 0, qi::MemoryModifier::Address));
       }, "panic:22020"},
      {"bounds check against a literal", [&](Fixture& f, Types& t) {
         append(f, O::BoundsCheck, temp(f, "t1", t.i64), literal(f, t.i64, qi::Value(std::int64_t{10})), nullptr);
       }, "BoundsCheck(t1,10,)"},
      {"bounds check against a temporary", [&](Fixture& f, Types& t) {
         append(f, O::BoundsCheck, temp(f, "t1", t.i64), temp(f, "t2", t.i64), nullptr);
       }, "BoundsCheck(t1,0,t2)"},
      {"allocation with two labels", [&](Fixture& f, Types& t) {
         append(f, O::Allocate, literal(f, t.i64, qi::Value(std::int64_t{16})), nullptr, temp(f, "t3", t.ptr), {"a", "b"});
       }, "panic:22063"},
      {"call with a depth beyond 32 bits", [&](Fixture& f, Types& t) {
         append(f, O::Call, literal(f, t.i64, qi::Value("g")), literal(f, t.i64, qi::Value(std::int64_t{1} << 40)), nullptr);
       }, "panic:22060"},
      {"add of wide integers", [&](Fixture& f, Types& t) {
         append(f, O::Add, temp(f, "t1", t.wide), temp(f, "t2", t.wide), temp(f, "t3", t.wide), {"a", "b", "c"});
       }, "WideArithmetic(add,int128,t1,t2,t3)"},
      {"and of wide integers goes by words", [&](Fixture& f, Types& t) {
         append(f, O::And, temp(f, "t1", t.wide), temp(f, "t2", t.wide), temp(f, "t3", t.wide));
       }, "BitwiseWords(and,int128,t1,t2,t3)"},
      {"shift of wide integers is arithmetic", [&](Fixture& f, Types& t) {
         append(f, O::ShiftLeft, temp(f, "t1", t.wide), temp(f, "t2", t.wide), temp(f, "t3", t.wide), {"a", "b", "c"});
       }, "Arithmetic(shiftLeft,int128,t1,t2,t3)"},
      {"less on sets", [&](Fixture& f, Types& t) {
         append(f, O::Less, temp(f, "t1", t.set), temp(f, "t2", t.set), temp(f, "t3", t.boolean));
       }, "panic:22036"},
      {"equal on sets keeps the set type", [&](Fixture& f, Types& t) {
         append(f, O::Equal, temp(f, "t1", t.set), temp(f, "t2", t.set), temp(f, "t3", t.boolean));
       }, "Comparison(equal,S,t1,t2,t3)"},
      {"cast of a bitset goes as uint64", [&](Fixture& f, Types& t) {
         append(f, O::Cast, temp(f, "t1", t.bits), nullptr, temp(f, "t3", t.i64), {"a", "b", "c", "d"});
       }, "Cast(uint64,int64,t1,t3)"},
      {"less on strings", [&](Fixture& f, Types& t) {
         append(f, O::Less, temp(f, "t1", t.string), temp(f, "t2", t.string), temp(f, "t3", t.boolean));
       }, "panic:22036"},
      {"store into a string character", [&](Fixture& f, Types& t) {
         append(f, O::StoreArrayElement, temp(f, "t1", t.registry.BuiltInDataType("uint8")), temp(f, "t2", t.i64),
                qi::NewVariableAddress(f.test.unit->Memory(), "s", t.string, 0, qi::MemoryModifier::Value));
       }, "panic:22026"},
      // The lowering receives the index's own type, not the element's.
      {"load from a dynamic array", [&](Fixture& f, Types& t) {
         append(f, O::LoadArrayElement, qi::NewVariableAddress(f.test.unit->Memory(), "d", t.dynamic, 0, qi::MemoryModifier::Value),
                temp(f, "t2", t.registry.BuiltInDataType("int32")), temp(f, "t3", t.i64));
       }, "LoadNamedStorage(d,t3,t2,int32)"},
      {"set bit of a non-set", [&](Fixture& f, Types& t) {
         append(f, O::BitSetOne, temp(f, "t1", t.i64), temp(f, "t2", t.i64), nullptr);
       }, "panic:22027"},
      {"runtime failure with a message", [&](Fixture& f, Types& t) {
         append(f, O::RuntimeFailure, literal(f, t.i64, qi::Value(std::int64_t{14})), literal(f, t.i64, qi::Value("boom")),
                nullptr, {"M1"});
       }, "FailureWithMessage(assertion_failed,M1,boom)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The types are built from this fixture's registry, so both are made anew for every case and
    // no lowering calls carry over from the case before.
    Types t(*f.registry);
    c.build(f, t);
    auto e = f.Make();
    const auto code = FailureOf([&] { e->Emit(); });
    // rfind with start position 0 can match only at the front, so this asks whether the text
    // begins with "panic:". The prefix has six characters, and substr(6) leaves the code:
    // "panic:22042" gives 22042.
    if (c.expected.rfind("panic:", 0) == 0) {
      EXPECT_EQ(code, std::stoi(c.expected.substr(6)));
      // The operands must be checked before the lowering is called. A refusal after a partial
      // lowering would leave a recorded call here.
      EXPECT_TRUE(f.Lowered().empty());
    } else {
      EXPECT_EQ(code, 0);
      // Asserted, not merely expected, because the next line reads element 0 and an empty list
      // would be read out of bounds.
      ASSERT_EQ(f.Lowered().size(), 1u);
      EXPECT_EQ(f.Lowered()[0], c.expected);
    }
  }
}

// ---- Contexts ------------------------------------------------------------------------------

TEST(Contexts, AnswersWithoutACurrentInstruction) {
  Fixture f;
  auto e = f.Make();
  auto& impl = f.Impl(e);
  // With no instruction at hand the answers are the cautious ones: the divisor is not proven, the
  // shift of a non-negative dividend is 0 and there is no placement. Helpers may thus ask outside
  // the stream without a null check.
  EXPECT_FALSE(impl.DivisorProvenSafe());
  EXPECT_EQ(impl.NonNegativeDividendShift(), 0);
  EXPECT_EQ(impl.CurrentFunctionPlacement(), nullptr);
  EXPECT_EQ(holvet::emitter::Failures().count(22064), 0u);
  // The size is pinned together with the gap at 22064. The numbers 22001 to 22069 are 69, and
  // without that one 68 remain. Adding or dropping a failure has to be matched here.
  EXPECT_EQ(holvet::emitter::Failures().size(), 68u);
  std::string text;
  EXPECT_EQ(FailureOf([&] { impl.FailComparisonOperationNotSupportedForDataType(qi::Operation::Less, f.test.int64); }, &text),
            22036);
  EXPECT_EQ(text, "comparison operation less is not supported for data type: int64");
  EXPECT_EQ(FailureOf([&] { impl.FailDataTypeNotSupportedRegisterPassingInCallOperation("g", f.test.int64); }, &text), 22048);
  EXPECT_EQ(text, "data type not supported for register passing in call operation of g: int64");
  EXPECT_EQ(FailureOf([&] { impl.FailExpectedActivationRecordLocationForRegisterPassedParameter({-8, "rbp"}); }), 22008);
}

// ---- Runtime failures ----------------------------------------------------------------------

TEST(RuntimeFailures, ReasonsAndSites) {
  Fixture f;
  auto e = f.Make();
  auto& impl = f.Impl(e);
  // Repeats count once, reasons past 63 included.
  for (auto r : {12, 1, 12, 70, 2, 70}) impl.RegisterRuntimeFailureReason(static_cast<FailureReason>(r));
  // The list does not follow arrival: 70 was registered before 2 and still comes last. Of the six
  // registrations four reasons remain, as 12 and 70 each came twice.
  EXPECT_EQ(impl.RuntimeFailureReasons(),
            (std::vector<FailureReason>{FailureReason::DivisionByZero, FailureReason::SignedArithmeticOverflow,
                                        FailureReason::IndexOutOfRange, static_cast<FailureReason>(70)}));
  // A negative token stands for an unknown place. It is handed back unchanged and no site is
  // recorded for it.
  EXPECT_EQ(impl.RegisterRuntimeFailureSourceContext(-1), -1);
  EXPECT_TRUE(impl.failureContext.Sites.empty());
  // The result packs the file into the upper 32 bits and the token into the lower ones: file 1 and
  // token 5 give 4294967296 + 5 = 4294967301. Asking again for the same token gives the same
  // number and adds no second site.
  EXPECT_EQ(impl.RegisterRuntimeFailureSourceContext(5), (std::int64_t{1} << 32) | 5);
  EXPECT_EQ(impl.RegisterRuntimeFailureSourceContext(5), (std::int64_t{1} << 32) | 5);
  EXPECT_EQ(impl.failureContext.Sites.size(), 1u);
}

TEST(RuntimeFailures, OnlyUnknownSitesGiveTheEmptyMap) {
  Fixture f;
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.RegisterRuntimeFailureSourceContext(-1);
  // An unknown site still marks the map as needed, although nothing was added to the list of
  // sites. Otherwise the failure code would refer to a map that was not written.
  EXPECT_TRUE(impl.failureContext.Required);
  e->Emit();
  const auto& items = f.target.unit->items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].labels, Labels{"rt_runtime_failure_source_path"});
  EXPECT_EQ(items[1].labels, Labels{"rt_runtime_failure_map"});
  // The map keeps its five values even when it describes nothing, so a reader of it finds the same
  // layout in both cases.
  EXPECT_EQ(items[1].value.If<elf::ValueList>()->size(), 5u);

  Fixture none;
  auto e2 = none.Make();
  e2->Emit();
  // With neither a reason nor a site registered, no map is written at all. An empty map and an
  // absent one are different outcomes.
  EXPECT_TRUE(none.target.unit->items.empty());
}

// The entries are in (file, token) order, each site once, whatever order and repeats the sites
// came in: within one file close together, one file spread wide, and several files.
TEST(RuntimeFailures, EntriesAreOrderedAndUnique) {
  struct Case {
    const char* name;
    std::vector<RuntimeFailureSite> sites;
    std::vector<RuntimeFailureSite> expected;
  };
  // A site is written file first, then token. "close" goes from eight sites to six, since 70 and 5
  // each occur twice, and 63, 64 and 128 sit at multiples of 64 or just below. In "files" the file
  // decides before the token: token 8 of file 1 comes before token 0 of file 2.
  const std::vector<Case> cases = {
      {"close", {{1, 70}, {1, 5}, {1, 64}, {1, 70}, {1, 63}, {1, 5}, {1, 128}, {1, 0}},
       {{1, 0}, {1, 5}, {1, 63}, {1, 64}, {1, 70}, {1, 128}}},
      {"one", {{1, 9}, {1, 9}}, {{1, 9}}},
      {"spread", {{1, 4000000}, {1, 3}, {1, 4000000}, {1, 2}}, {{1, 2}, {1, 3}, {1, 4000000}}},
      {"files", {{2, 1}, {1, 8}, {2, 1}, {1, 3}, {2, 0}}, {{1, 3}, {1, 8}, {2, 0}, {2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    debug::testing::FakeRegistry registry;
    // Each site gets a place, as a site the registry cannot place is left out of the entries,
    // which the next test shows.
    for (const auto& site : c.sites) registry.places[{site.File, site.Index}] = {1, 1, ""};
    registry.table.SupplementFiles = {{2, "other.src"}};
    f.input.DebugInformation = &registry;
    auto e = f.Make();
    auto& impl = f.Impl(e);
    // The sites are put into the context directly. Registering them would already drop repeats,
    // and the sorting step under test would not see them.
    impl.failureContext.Required = true;
    impl.failureContext.Sites = c.sites;
    impl.insertRuntimeFailureSourceContextMapIntoReadOnlyDataSections();
    const auto& items = f.target.unit->items;
    ASSERT_EQ(items.size(), 5u);
    std::vector<RuntimeFailureSite> found;
    const auto& entries = *items[2].value.If<elf::ValueList>();
    // An entry is four words: token, line, column and file. The bound i + 3 keeps a cut-off last
    // entry from being read past the end, and the site is put together again from words 3 and 0.
    for (std::size_t i = 0; i + 3 < entries.size(); i += 4) {
      found.push_back({static_cast<std::int64_t>(*entries[i + 3].If<std::uint64_t>()),
                       static_cast<std::int64_t>(*entries[i].If<std::uint64_t>())});
    }
    EXPECT_EQ(found, c.expected);
  }
}

TEST(RuntimeFailures, WorkedTables) {
  Fixture f;
  debug::testing::FakeRegistry registry;
  registry.places[{1, 30}] = {3, 5, ""};
  registry.places[{1, 120}] = {9, 1, ""};
  registry.table.SupplementFiles = {{2, "other.src"}};
  f.input.DebugInformation = &registry;
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.failureContext.Required = true;
  // The sites arrive out of order, and token 7 of file 2 has no place in the registry.
  impl.failureContext.Sites = {{1, 120}, {2, 7}, {1, 30}};
  impl.insertRuntimeFailureSourceContextMapIntoReadOnlyDataSections();
  const auto& items = f.target.unit->items;
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[1].labels, Labels{"rt_runtime_failure_files.2"});
  const auto& entries = *items[2].value.If<elf::ValueList>();
  std::vector<std::uint64_t> words;
  for (const auto& w : entries) words.push_back(*w.If<std::uint64_t>());
  EXPECT_EQ(words, (std::vector<std::uint64_t>{30, 3, 5, 1, 120, 9, 1, 1}));
  EXPECT_EQ(items[3].labels, Labels{"rt_runtime_failure_files"});
  const auto& map = *items[4].value.If<elf::ValueList>();
  // Both words read 2, which is the number of entries left after the drop and also the number of
  // files, the main source and other.src.
  EXPECT_EQ(*map[1].If<std::uint64_t>(), 2u);
  EXPECT_EQ(*map[3].If<std::uint64_t>(), 2u);

  // Identifier 1 belongs to the main source, so the supplement at position 0 has to carry 2, the
  // one at position 1 would carry 3, and so on. Identifiers are used as positions in the file
  // table, and a gap would make entries point at the wrong file.
  registry.table.SupplementFiles = {{3, "other.src"}};
  std::string text;
  EXPECT_EQ(FailureOf([&] { impl.insertRuntimeFailureSourceContextMapIntoReadOnlyDataSections(); }, &text), 22069);
  EXPECT_EQ(text, "the runtime-failure file table needs the supplement identifiers dense from 2, but position 0 holds identifier 3");
}

TEST(RuntimeFailures, IslandAfterMoreThanTheThreshold) {
  Fixture f;
  auto e = f.Make();
  auto& impl = f.Impl(e);
  auto& unit = *f.target.unit;
  impl.DeferGuardStub(GuardStub{});
  // The mark is the instruction count from which the distance to the next island is measured. It
  // is set by hand because no Emit runs here.
  impl.guardStubFlushMark = 0;
  for (int i = 0; i < kGuardIslandThreshold; ++i) unit.AppendInstruction("nop", {}, 0, {});
  impl.insertPendingGuardStubIslandWhenDue();
  // A distance equal to the threshold is not enough: the island comes when the distance exceeds
  // it, so the unit has not grown.
  EXPECT_EQ(unit.InstructionCount(), kGuardIslandThreshold);
  unit.AppendInstruction("nop", {}, 0, {});
  // The two markers wait for the next instruction of the stream. The island is written in between
  // and must not catch them.
  unit.DeferDirective(elf::NewInlineRangeMarker("a"));
  unit.DeferDirective(elf::NewInlineRangeMarker("b"));
  impl.insertPendingGuardStubIslandWhenDue();
  // The count is made up of the threshold, one more nop and the one instruction that the recorded
  // island takes. The mark then moves to the end of the island, so the next distance starts behind
  // it.
  EXPECT_EQ(unit.InstructionCount(), kGuardIslandThreshold + 2);
  EXPECT_TRUE(unit.instructions.back().directives.empty());
  EXPECT_EQ(impl.guardStubFlushMark, kGuardIslandThreshold + 2);
  unit.AppendInstruction("next", {}, 0, {});
  // The markers were set aside during the island and put back after it, in the order in which they
  // were deferred: a comes first.
  ASSERT_EQ(unit.instructions.back().directives.size(), 2u);
  EXPECT_EQ(unit.instructions.back().directives[0].String(), elf::NewInlineRangeMarker("a").String());
}

TEST(RuntimeFailures, PendingStubsCountTowardsTheIslandByTheTargetsBound) {
  Fixture f;
  f.target.stubSizeBound = 6;
  auto e = f.Make();
  auto& impl = f.Impl(e);
  auto& unit = *f.target.unit;
  for (int i = 0; i < 3; ++i) impl.DeferGuardStub(GuardStub{});
  impl.guardStubFlushMark = 0;
  // Three stubs at a bound of 6 count as 18, so threshold - 18 instructions give exactly the
  // threshold and no island. One more nop passes it.
  for (int i = 0; i < kGuardIslandThreshold - 18; ++i) unit.AppendInstruction("nop", {}, 0, {});
  impl.insertPendingGuardStubIslandWhenDue();
  EXPECT_EQ(unit.InstructionCount(), kGuardIslandThreshold - 18);
  unit.AppendInstruction("nop", {}, 0, {});
  impl.insertPendingGuardStubIslandWhenDue();
  // The nops number threshold - 17, and the recorded island adds one instruction for the three
  // stubs together, which gives threshold - 16. The bound takes part in the decision; the mark
  // follows what was really appended.
  EXPECT_EQ(impl.guardStubFlushMark, kGuardIslandThreshold - 16);
}

// ---- Data sections -------------------------------------------------------------------------

TEST(DataSections, ConstantTables) {
  Fixture f;
  f.test.unit->RegisterConstantTable("A", 8, false, {qi::Value(std::int64_t{-1})});
  f.test.unit->RegisterConstantTable("B", 4, false, {qi::Value(std::int64_t{1}), qi::Value(std::int64_t{-2})});
  f.test.unit->RegisterConstantTable("C", 8, true, {qi::Value(1.0)});
  auto e = f.Make();
  e->Emit();
  const auto& items = f.target.unit->items;
  ASSERT_EQ(items.size(), 3u);
  // The item is rendered as assembler text to see the width and the bits. A negative value is
  // written in two's complement at the element's size: -1 in 8 bytes is sixteen f digits, and -2
  // in 4 bytes is 0xfffffffe.
  elf::ReadOnlyDataItem a{items[0].kind, items[0].labels, items[0].value, false};
  EXPECT_NE(a.String().find(".quad 0xffffffffffffffff"), std::string::npos) << a.String();
  elf::ReadOnlyDataItem b{items[1].kind, items[1].labels, items[1].value, false};
  EXPECT_NE(b.String().find(".long 0x1"), std::string::npos) << b.String();
  EXPECT_NE(b.String().find(".long 0xfffffffe"), std::string::npos) << b.String();
  // A floating-point element is stored as an integer word with the bits of the double; 1.0 is
  // 0x3FF0000000000000 in IEEE 754.
  EXPECT_EQ(*(*items[2].value.If<elf::ValueList>())[0].If<std::uint64_t>(), 0x3FF0000000000000u);

  // These tables are refused with one code: 2 to the power 32 is one more than 4 bytes can hold, 3
  // is no element size, a boolean is no number, and 1.5 stands in a table of size 2 that is not
  // marked as floating point.
  for (auto [size, value] : std::vector<std::pair<std::int64_t, qi::Value>>{
           {4, qi::Value(std::int64_t{1} << 32)}, {3, qi::Value(std::int64_t{1})}, {8, qi::Value(true)}, {2, qi::Value(1.5)}}) {
    Fixture g;
    g.test.unit->RegisterConstantTable("T", size, false, {value});
    auto e2 = g.Make();
    EXPECT_EQ(FailureOf([&] { e2->Emit(); }), 22066) << size;
  }
}

TEST(DataSections, CellsAndObjects) {
  Fixture f;
  auto& unit = *f.test.unit;
  auto variable = [&](const std::string& name, const TypeDescriptor* type, const std::string& label) {
    auto symbol = qi::NewSymbol(name, ostel::symbols::EntryKind::Variable, type);
    symbol->Content()->Variable = qi::VariableSymbol{0, false, label, true, false};
    unit.Insert(name, symbol);
  };
  variable("b", f.registry->BuiltInDataType("bool"), "Lb");
  variable("c", f.registry->BuiltInDataType("int64"), "Lc");
  // This variable carries the label of a data object. The object supplies the storage, so no cell
  // is written for it; a second item under the same label would define it twice. That leaves four
  // items for three variables and two objects.
  variable("d", f.registry->BuiltInDataType("int64"), "obj");
  unit.RegisterDataObject("obj", qi::DataObject{{1, 2}, {}, 1});
  unit.RegisterDataObject("a", qi::DataObject{std::vector<std::uint8_t>(64, 0), {}, 16});
  auto e = f.Make();
  e->Emit();
  const auto& items = f.target.unit->items;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].labels, Labels{"Lb"});
  EXPECT_EQ(items[1].labels, Labels{"Lc"});
  // The pair is a size in bytes and a power of two for the alignment: 8 bytes aligned to 8, which
  // is 2 to the power 3.
  EXPECT_EQ(*items[1].value.If<elf::ZeroFill>(), (elf::ZeroFill{8, 3}));
  EXPECT_EQ(items[2].labels, Labels{"a"});
  // The object's 64 bytes are all zero, so it becomes a fill and not a list of bytes; its
  // alignment of 16 is 2 to the power 4. It precedes obj although it was registered after it, so
  // the objects do not follow the order of registration.
  EXPECT_EQ(*items[2].value.If<elf::ZeroFill>(), (elf::ZeroFill{64, 4}));
  EXPECT_EQ(items[3].labels, Labels{"obj"});
}

// ---- Homes and scratch ---------------------------------------------------------------------

TEST(Homes, LocationsToHomes) {
  Fixture f;
  auto& fp = f.Function("f");
  fp.temporaryLocation["t1"] = {std::nullopt, placement::RegisterSlot{"R10"}};
  fp.variableLocation["x"] = {placement::StackSlot{-24, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
  // Two locations are given for y, an absolute slot and a static one, and the absolute one
  // decides.
  fp.variableLocation["y"] = {std::nullopt, std::nullopt, placement::AbsoluteSlot{64}, placement::StaticSlot{"L"}};
  fp.variableLocation["z"] = {};
  // An entry without any location is a different failure from a missing entry: z gives the
  // emitter's 22058, while w, which the placement does not know, gives the placement's 14001.
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &fp;
  // The placement spells the register R10, and the home carries r10. Lowerings compare register
  // names as text, so the spelling has to be made uniform on this path.
  EXPECT_EQ(impl.ResolveTemporaryHome("t1"), (Home{HomeKind::Register, 0, "r10", 0, ""}));
  EXPECT_EQ(impl.ResolveVariableHome("x"), (Home{HomeKind::StackSlot, -24, "rbp", 0, ""}));
  EXPECT_EQ(impl.ResolveVariableHome("y").Kind, HomeKind::AbsoluteAddress);
  EXPECT_EQ(impl.ResolveVariableLocation("x"), (std::pair<std::int64_t, Register>{-24, "rbp"}));
  EXPECT_EQ(FailureOf([&] { impl.ResolveVariableHome("z"); }), 22058);
  EXPECT_EQ(FailureOf([&] { impl.ResolveVariableHome("w"); }), 14001);
  auto* lit = qi::NewLiteralAddress(f.test.unit->Memory(), f.test.int64, qi::Value(std::int64_t{1}));
  // A literal has no name to look up, so asking for its base address is refused and does not reach
  // the placement.
  EXPECT_EQ(FailureOf([&] { impl.ResolveNamedBaseAddress(*lit); }), 22052);
}

// Temporaries are found by a hash of their names: every name of a large function, short and long
// ones, one that is a prefix of another, and the placement's own diagnostic for a name it lacks;
// switching functions and adding a temporary are both followed.
TEST(Homes, TemporariesOfTheCurrentFunctionByName) {
  Fixture f;
  auto& first = f.Function("first");
  auto& second = f.Function("second");
  std::vector<std::string> names = {"a", "ab", "abc", "t1.1", "t1.10", "t1.100000", "a-temporary-name-longer-than-16"};
  for (int i = 0; i < 3000; ++i) names.push_back("t7." + std::to_string(i));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Each name gets an offset of its own, -8 for the first, -16 for the second and so on, so a
    // lookup that lands on the wrong name gives a wrong number and cannot pass by chance.
    first.temporaryLocation[names[i]] = {placement::StackSlot{-8 * static_cast<std::int64_t>(i + 1), "rbp"}, std::nullopt};
  }
  second.temporaryLocation["t1.1"] = {std::nullopt, placement::RegisterSlot{"r12"}};
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &first;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(impl.ResolveTemporaryHome(names[i]).Offset, -8 * static_cast<std::int64_t>(i + 1)) << names[i];
  }
  // The absent names are chosen close to present ones: t1.1000 is the front part of t1.100000, and
  // the long name differs from a present one in its last character. A lookup that trusted the hash
  // or a part of the name could accept them.
  EXPECT_EQ(FailureOf([&] { impl.ResolveTemporaryHome("t1.1000"); }), 14001);
  EXPECT_EQ(FailureOf([&] { impl.ResolveTemporaryHome("a-temporary-name-longer-than-17"); }), 14001);
  EXPECT_EQ(FailureOf([&] { impl.ResolveTemporaryHome(""); }), 14001);
  // The same name has another home in the second function, and ab has none there. An index built
  // for the first function must not answer for the second.
  impl.currentFunctionPlacement = &second;
  EXPECT_EQ(impl.ResolveTemporaryHome("t1.1"), (Home{HomeKind::Register, 0, "r12", 0, ""}));
  EXPECT_EQ(FailureOf([&] { impl.ResolveTemporaryHome("ab"); }), 14001);
  // This name failed just above, so neither the failure nor an index built earlier may be kept
  // once the placement has gained an entry.
  second.temporaryLocation["ab"] = {placement::StackSlot{-16, "rbp"}, std::nullopt};
  EXPECT_EQ(impl.ResolveTemporaryHome("ab").Offset, -16);
}

// A lowering names the current instruction's operands by their own texts, and a numbered one is
// found by its number; a copy of the text, an unnumbered operand, a number placed by another
// function and one whose entry names another temporary are all still found by name, and a name
// the function lacks still raises the placement's diagnostic.
TEST(Homes, NumberedOperandsOfTheCurrentInstruction) {
  Fixture f;
  auto& first = f.Function("first");
  auto& second = f.Function("second");
  const std::vector<std::string> names = {"t1.1", "t1.2", "t1.3"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    first.temporaryLocation[names[i]] = {placement::StackSlot{-8 * static_cast<std::int64_t>(i + 1), "rbp"}, std::nullopt};
  }
  // The numbers run along the entries of the function's temporaries, and 0 means that an entry has
  // none. So t1.1 has 1, t1.2 has 2, and t1.3 can be found by name alone.
  first.temporaryNumbers = {1, 2, 0};
  second.temporaryLocation["t2.1"] = {std::nullopt, placement::RegisterSlot{"r12"}};
  second.temporaryNumbers = {4};
  // Recording the owner is what ties a number to its function. Both functions are recorded after
  // their numbers are set.
  f.placement.RecordOwner(first);
  f.placement.RecordOwner(second);
  auto& memory = f.test.unit->Memory();
  auto temporary = [&](const char* name, std::uint32_t number) {
    auto* t = qi::NewTemporaryAddress(memory, name, f.test.int64);
    t->TemporaryNumber = number;
    return t;
  };
  auto* one = temporary("t1.1", 1);
  auto* two = temporary("t1.2", 2);
  auto* three = temporary("t1.3", 0);
  auto* stranger = temporary("t1.3", 4);  // number 4 is placed by the other function
  auto* misnumbered = temporary("t1.2", 1);  // number 1 names t1.1
  auto* absent = temporary("t9.9", 2);
  qi::Instruction instruction;
  instruction.Quadruple.Arg1 = one;
  instruction.Quadruple.Arg2 = two;
  instruction.Quadruple.Result = three;
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &first;
  impl.currentInstruction = &instruction;
  EXPECT_EQ(impl.ResolveTemporaryHome(one->Name).Offset, -8);
  EXPECT_EQ(impl.ResolveTemporaryHome(two->Name).Offset, -16);
  EXPECT_EQ(impl.ResolveTemporaryHome(three->Name).Offset, -24);
  // The copy holds the same characters at another address, so it is not recognised as the
  // operand's own text and goes by name, with the same result.
  EXPECT_EQ(impl.ResolveTemporaryHome(std::string(two->Name)).Offset, -16);
  EXPECT_EQ(impl.ResolveNamedBaseAddress(*two).Home.Offset, -16);
  for (auto* operand : {stranger, misnumbered}) {
    instruction.Quadruple.Result = operand;
    // The name has the last word. The stranger t1.3 carries number 4 of the other function and is
    // found at -24; the misnumbered t1.2 carries the number of t1.1 and must give -16, not the -8
    // stored under that number.
    EXPECT_EQ(impl.ResolveTemporaryHome(operand->Name).Offset, operand == stranger ? -24 : -16);
    EXPECT_EQ(impl.ResolveNamedBaseAddress(*operand).Home.Offset, operand == stranger ? -24 : -16);
    EXPECT_EQ(impl.ResolveOperandHome(*operand).Offset, operand == stranger ? -24 : -16);
  }
  // Asked with the operand itself, the home is the same, in the current instruction or not.
  for (auto* operand : {one, two, three}) {
    EXPECT_EQ(impl.ResolveOperandHome(*operand), impl.ResolveTemporaryHome(operand->Name)) << operand->Name;
  }
  // A call's pending arguments are named by their own texts too.
  instruction.Quadruple.Result = nullptr;
  const std::vector<const qi::Address*> arguments = {three, one};
  // The result operand was cleared first, so t1.3 can be recognised only through this list. The
  // list belongs to the test, and the pointer is taken back once the lookups are done.
  impl.pendingArguments = &arguments;
  EXPECT_EQ(impl.ResolveTemporaryHome(one->Name).Offset, -8);
  EXPECT_EQ(impl.ResolveTemporaryHome(three->Name).Offset, -24);
  impl.pendingArguments = nullptr;
  instruction.Quadruple.Result = absent;
  // Number 2 exists, but it belongs to t1.2. Accepting the number without comparing the name would
  // give t9.9 the home of another temporary instead of the diagnostic.
  EXPECT_EQ(FailureOf([&] { impl.ResolveTemporaryHome(absent->Name); }), 14001);
  EXPECT_EQ(FailureOf([&] { impl.ResolveNamedBaseAddress(*absent); }), 14001);
  EXPECT_EQ(FailureOf([&] { impl.ResolveOperandHome(*absent); }), 14001);
  impl.currentFunctionPlacement = &second;
  // Number 4 was foreign while the first function was current; now it leads to the register r12.
  instruction.Quadruple.Result = temporary("t2.1", 4);
  EXPECT_EQ(impl.ResolveTemporaryHome(instruction.Quadruple.Result->Name), (Home{HomeKind::Register, 0, "r12", 0, ""}));
  EXPECT_EQ(FailureOf([&] { impl.ResolveTemporaryHome(one->Name); }), 14001);
  impl.currentInstruction = nullptr;
}

// Temporaries placed as records, asked for by operand and by the operand's own text: a frame slot
// from the function's base, a register home, and a register spelled with capitals, whether the
// placement trusts the numbers alone or still compares the names.
TEST(Homes, PlacedRecordsOfTheCurrentFunction) {
  for (const bool numbersAlone : {true, false}) {
    Fixture f;
    auto& fp = f.Function("f");
    // Placed records hold offsets alone, and the register they count from is kept once for the
    // function.
    fp.placedBase = "rbp";
    struct row {
      const char* name;
      std::uint32_t number;
      placement::RegisterName home;
      std::int64_t offset;
      Home expected;
    };
    const std::vector<row> rows = {
        {"t1.1", 1, "", -8, Home{HomeKind::StackSlot, -8, "rbp", 0, ""}},
        {"t1.2", 2, "r12", 0, Home{HomeKind::Register, 0, "r12", 0, ""}},
        {"t1.3", 3, "R11", 0, Home{HomeKind::Register, 0, "r11", 0, ""}},
    };
    for (const row& r : rows) {
      // The names are kept back to back in one string, and a record holds where its own starts and
      // how long it is: the three names of four characters start at 0, 4 and 8. The start must be
      // read before the name is appended. An empty home means that the temporary lives in the
      // frame slot.
      auto& t = fp.placedTemporaries.emplace_back();
      t.offset = r.offset;
      t.home = r.home;
      t.number = r.number;
      t.nameAt = static_cast<std::uint32_t>(fp.placedNames.size());
      t.nameSize = static_cast<std::uint32_t>(std::string_view(r.name).size());
      fp.placedNames += r.name;
    }
    f.placement.RecordOwner(fp);
    // Set, the flag lets a number stand for the temporary without a look at the name. The results
    // below have to be equal in both settings, as the numbers here do match the names.
    f.placement.temporaryNumbersNameAlone = numbersAlone;
    auto e = f.Make();
    auto& impl = f.Impl(e);
    impl.currentFunctionPlacement = &fp;
    for (const row& r : rows) {
      auto* operand = qi::NewTemporaryAddress(f.test.unit->Memory(), r.name, f.test.int64);
      operand->TemporaryNumber = r.number;
      qi::Instruction instruction;
      instruction.Quadruple.Arg2 = operand;
      impl.currentInstruction = &instruction;
      EXPECT_EQ(impl.ResolveOperandHome(*operand), r.expected) << r.name << " " << numbersAlone;
      EXPECT_EQ(impl.ResolveTemporaryHome(operand->Name), r.expected) << r.name << " " << numbersAlone;
      // The instruction lives for one turn of the loop, while the emitter goes on, so its pointer
      // must be cleared before the turn ends.
      impl.currentInstruction = nullptr;
    }
  }
}

// Placed temporaries have no symbols: a lowering handed an operand's text learns its type from
// the operand, while the temporary is placed; a symbol under the name still decides first.
TEST(Homes, TemporaryTypesFromTheOperands) {
  Fixture f;
  auto& first = f.Function("first");
  first.temporaryLocation["t1.1"] = {placement::StackSlot{-8, "rbp"}, std::nullopt};
  first.temporaryLocation["t1.2"] = {placement::StackSlot{-16, "rbp"}, std::nullopt};
  first.temporaryLocation["t1.4"] = {placement::StackSlot{-24, "rbp"}, std::nullopt};
  first.temporaryNumbers = {1, 2, 4};
  f.placement.RecordOwner(first);
  const auto* i32 = f.registry->BuiltInDataType("int32");
  // The symbol says int32 where the operand made below says int64, so the answer shows which of
  // the two was asked first.
  f.test.unit->Insert("t1.4", qi::NewSymbol("t1.4", qi::EntryKind::Temporary, i32));
  auto& memory = f.test.unit->Memory();
  auto* placed = qi::NewTemporaryAddress(memory, "t1.1", f.test.int64);
  placed->TemporaryNumber = 1;
  auto* untyped = qi::NewTemporaryAddress(memory, "t1.2", nullptr);  // by name: no number
  auto* unplaced = qi::NewTemporaryAddress(memory, "t1.3", f.test.int64);
  auto* entered = qi::NewTemporaryAddress(memory, "t1.4", f.test.int64);
  qi::Instruction instruction;
  instruction.Quadruple.Arg1 = placed;
  instruction.Quadruple.Arg2 = unplaced;
  instruction.Quadruple.Result = entered;
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &first;
  impl.currentInstruction = &instruction;
  EXPECT_EQ(impl.TemporaryDataType(placed->Name), f.test.int64);
  // The operand has a type, but the function has no home for t1.3. The placement is the condition,
  // so the answer is null and the operand's type is not used.
  EXPECT_EQ(impl.TemporaryDataType(unplaced->Name), nullptr);
  EXPECT_EQ(impl.TemporaryDataType(entered->Name), i32);
  // A copy of the text is no operand's: only a symbol would answer.
  EXPECT_EQ(impl.TemporaryDataType(std::string(placed->Name)), nullptr);
  const std::vector<const qi::Address*> arguments = {untyped};
  impl.pendingArguments = &arguments;
  // A placed temporary whose operand carries no type gives the unknown type, not null. Null is
  // kept for a name about which nothing can be said.
  EXPECT_EQ(impl.TemporaryDataType(untyped->Name), ts::UnknownType());
  impl.pendingArguments = nullptr;
  impl.currentInstruction = nullptr;
}

TEST(Homes, ParametersThroughTheResultAndAnchors) {
  Fixture f;
  auto& outer = f.Function("outer");
  outer.parameterCalleeLocation["p"] = {placement::StackSlot{16, "rbp"}, std::nullopt};
  // The current function is inner, which has no parameter p. The lookup has to go through the
  // owner recorded here to find the slot at 16 in outer.
  f.placement.parameterOwners["p"] = &outer;
  auto& inner = f.Function("inner");
  inner.variableLocation["v"] = {placement::StackSlot{-8, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
  inner.anchorAssignments = {{"v", "RBX"}};
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &inner;
  auto& memory = f.test.unit->Memory();
  auto* p = qi::NewParameterAddress(memory, "p", f.test.int64, 2, ts::ParameterPassingMode::ByValue, qi::MemoryModifier::Value);
  const auto resolved = impl.ResolveNamedBaseAddress(*p);
  // The distance comes from the operand itself, which was made with 2, and tells the lowering how
  // many frames lie between the code and the slot.
  EXPECT_EQ(resolved.DepthDifference, 2);
  EXPECT_EQ(resolved.Home.Offset, 16);
  auto* v = qi::NewVariableAddress(memory, "v", f.test.int64, 0, qi::MemoryModifier::Value);
  // An access to the value may use the anchor register, with its name brought to lower case. For
  // the address of v, tested next, the anchor is left out, since a register has no address and the
  // slot is wanted.
  EXPECT_EQ(impl.ResolveNamedBaseAddress(*v).AnchorRegister, Register("rbx"));
  auto* va = qi::NewVariableAddress(memory, "v", f.test.int64, 0, qi::MemoryModifier::Address);
  EXPECT_TRUE(impl.ResolveNamedBaseAddress(*va).AnchorRegister.empty());
}

// A variable operand of the current function is found by its number when the placement placed
// that number there under that name; an unnumbered operand, a number that names another variable,
// one placed by another function, a temporary's number and one beyond the table all go by name.
TEST(Homes, NumberedVariablesOfTheCurrentFunction) {
  Fixture f;
  auto& first = f.Function("first");
  auto& second = f.Function("second");
  first.variableLocation["v1.1"] = {placement::StackSlot{-8, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
  first.variableLocation["v1.2"] = {placement::StackSlot{-16, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
  // The table points at entries of the location map, so the entries have to be in place before
  // their addresses are taken.
  first.numberedVariables = {{5, &*first.variableLocation.find("v1.1")}, {6, &*first.variableLocation.find("v1.2")}};
  first.temporaryLocation["t1.1"] = {placement::StackSlot{-24, "rbp"}, std::nullopt};
  first.temporaryNumbers = {8};
  second.variableLocation["v2.1"] = {std::nullopt, placement::RegisterSlot{"r12"}, std::nullopt, std::nullopt};
  second.numberedVariables = {{7, &*second.variableLocation.find("v2.1")}};
  f.placement.RecordOwner(first);
  f.placement.RecordOwner(second);
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &first;
  struct row {
    const char* name;
    std::uint32_t number;
    std::int64_t offset;  // 0: the placement's diagnostic for a name the function lacks
  };
  // The row with v1.2 and number 5 is the telling one: 5 stands for v1.1 at -8, yet the answer
  // must be -16. Number 7 with v2.1 is right for the other function and gives 14001 here, because
  // neither the number nor the name is this function's.
  const row rows[] = {
      {"v1.1", 5, -8}, {"v1.2", 6, -16}, {"v1.2", 0, -16}, {"v1.2", 5, -16},
      {"v2.1", 7, 0},  {"v1.1", 8, -8},  {"v1.1", 4000, -8},
  };
  for (const row& r : rows) {
    auto* operand = qi::NewVariableAddress(f.test.unit->Memory(), r.name, f.test.int64, 0, qi::MemoryModifier::Value);
    operand->TemporaryNumber = r.number;
    if (r.offset == 0) {
      EXPECT_EQ(FailureOf([&] { impl.ResolveNamedBaseAddress(*operand); }), 14001) << r.name << " " << r.number;
    } else {
      EXPECT_EQ(impl.ResolveNamedBaseAddress(*operand).Home, (Home{HomeKind::StackSlot, r.offset, "rbp", 0, ""}))
          << r.name << " " << r.number;
    }
  }
  // With the second function current, the same name and number 7 now lead to its register.
  impl.currentFunctionPlacement = &second;
  auto* other = qi::NewVariableAddress(f.test.unit->Memory(), "v2.1", f.test.int64, 0, qi::MemoryModifier::Value);
  other->TemporaryNumber = 7;
  EXPECT_EQ(impl.ResolveNamedBaseAddress(*other).Home, (Home{HomeKind::Register, 0, "r12", 0, ""}));
}

TEST(Homes, DescriptorFieldsOfRecords) {
  Fixture f;
  ts::TypeArena arena;
  const auto& abi = f.registry->Abi();
  const auto* i64 = f.registry->BuiltInDataType("int64");
  const auto* dynamic = ts::NewDynamicArrayTypeDescriptor(arena, "D", i64, ts::DataTypeOrigin::Vorn, abi);
  std::vector<ts::StructureField*> fields = {ts::NewStructureField(arena, "a", i64), ts::NewStructureField(arena, "b", i64),
                                             ts::NewStructureField(arena, "d", dynamic)};
  const auto* record = ts::NewStructureTypeDescriptor(arena, "R", fields, false, ts::DataTypeOrigin::Vorn, abi);
  record->Size();  // lays the fields out
  const auto* pointer = ts::NewPointerTypeDescriptor(arena, record, ts::DataTypeOrigin::Vorn, abi);
  // The path has a single field segment, so the total offset and the leaf type are simply those of
  // the field.
  auto projection = [&](const char* name) {
    const auto* field = record->Field(name);
    qi::AddressProjection p;
    qi::AddressProjectionSegment segment;
    segment.Kind = qi::AddressProjectionSegmentKind::Field;
    segment.Field = qi::StructureFieldSegment{name, field->DataType(), field->Order(), field->ByteOffset()};
    p.Segments.push_back(segment);
    p.TotalByteOffset = field->ByteOffset();
    p.LeafDataType = field->DataType();
    return p;
  };
  auto& fp = f.Function("f");
  fp.variableLocation["r"] = {placement::StackSlot{-64, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
  fp.variableLocation["p"] = {placement::StackSlot{-72, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &fp;
  auto& memory = f.test.unit->Memory();
  auto* r = qi::NewVariableAddress(memory, "r", record, 0, qi::MemoryModifier::Value);
  auto* withD = r;
  withD->Projection = projection("d");
  // The record lies in the frame, so the field's offset can be added to the slot at once: the home
  // is -64 plus the offset, and nothing is left to add later.
  auto [home, offset, depth] = impl.resolveDynamicArrayDescriptorHome(*withD, false);
  EXPECT_EQ(home.Offset, -64 + record->Field("d")->ByteOffset());
  EXPECT_EQ(offset, 0);
  auto* p = qi::NewVariableAddress(memory, "p", pointer, 0, qi::MemoryModifier::Indirect);
  p->Projection = projection("d");
  // Here the frame holds a pointer to the record. The home stays the pointer's own slot at -72 and
  // the field's offset comes back separately, because it can be added only after the pointer has
  // been loaded.
  auto [pointerHome, fieldOffset, pointerDepth] = impl.resolveDynamicArrayDescriptorHome(*p, true);
  EXPECT_EQ(pointerHome.Offset, -72);
  EXPECT_EQ(fieldOffset, record->Field("d")->ByteOffset());
  auto* toInteger = qi::NewVariableAddress(memory, "r", record, 0, qi::MemoryModifier::Value);
  toInteger->Projection = projection("b");
  std::string text;
  // Field b exists but is an integer, so a path that resolves is not enough: it has to end at a
  // dynamic array.
  EXPECT_EQ(FailureOf([&] { impl.resolveDynamicArrayDescriptorHome(*toInteger, false); }, &text), 22065);
  EXPECT_EQ(text, "dynamic array descriptor-field access has an invalid field projection against base type R");
  // The same operand was accepted above as a record in place. Asked for as a pointer it is
  // refused, as its base type is the record itself.
  EXPECT_EQ(FailureOf([&] { impl.resolveDynamicArrayDescriptorHome(*withD, true); }), 22065);
}

TEST(Driver, EachFunctionIsHandedOnAtTheNextPrologueWithoutAPeepholeThatReadsTheUnit) {
  struct row {
    bool peephole;
    bool readsUnit;
    bool handsOn;
  };
  // A function is kept back in one combination only, when the peephole is on and reads the unit,
  // since its instructions are then still needed. In the other two rows it can be handed on early.
  for (const row& r : {row{false, true, true}, row{true, true, false}, row{true, false, true}}) {
    const bool peephole = r.peephole;
    Fixture f({"prologue - @f #1", "add t1.3 t1.1 t1.2 [a,b,c]", "epilogue - @f -", "branchTarget @g - -",
               "prologue - @g #1", "epilogue - @g -", "prologue - @f #1", "epilogue - @f -"});
    auto& fp = f.Function("f");
    fp.temporaryLocation["t1.1"] = {placement::StackSlot{-8, "rbp"}, std::nullopt};
    fp.temporaryLocation["t1.2"] = {placement::StackSlot{-16, "rbp"}, std::nullopt};
    fp.temporaryLocation["t1.3"] = {placement::StackSlot{-24, "rbp"}, std::nullopt};
    f.Function("g");
    if (peephole) f.input.Optimization = pf::Optimization::AssemblyPeephole;
    f.target.peepholeReadsUnit = r.readsUnit;
    std::vector<std::string> handed;
    // The name is copied into a string during the call, so the test holds nothing of the placement
    // once the callback has returned.
    f.input.FunctionEmitted = [&](const placement::FunctionPlacement& done) { handed.push_back(done.Name().String()); };
    bool graphRead = false;
    f.input.ControlFlowGraphRead = [&] { graphRead = true; };
    auto e = f.Make();
    e->Emit();
    // f when g begins, g when f begins again; the last function is left to the caller's release
    // of the whole placement.
    EXPECT_EQ(handed, r.handsOn ? (std::vector<std::string>{"f", "g"}) : std::vector<std::string>{}) << peephole;
    EXPECT_EQ(graphRead, r.handsOn) << peephole;
    // A pass that reads nothing of the unit still runs, on the unit as emitted.
    EXPECT_EQ(e->Optimize().has_value(), peephole);
  }
}

TEST(Scratch, ReservationsFirstAndNoCountingBetweenFunctions) {
  Fixture f;
  auto& fp = f.Function("f");
  // The reservation holds at program point 5 alone and is spelled in capitals, which tests both
  // the choice by point and the change to lower case.
  fp.registerReservations = std::map<std::int64_t, std::vector<placement::RegisterName>>{{5, {"R10"}}};
  auto e = f.Make();
  auto& impl = f.Impl(e);
  const std::vector<Register> mine = {"rax"};
  // Between functions: the caller's list only, nothing counted.
  impl.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, mine);
  EXPECT_EQ(f.target.log->exclusions.back(), mine);
  EXPECT_TRUE(impl.currentScratchRegisters.empty());
  impl.currentFunctionPlacement = &fp;
  impl.currentProgramPoint = 5;
  impl.currentOperation = qi::Operation::Add;
  EXPECT_EQ(impl.AcquireScratchRegisterExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, mine), Register("r11"));
  // The reservation goes in front of the caller's own exclusions, and with r10 taken the supplier
  // answers r11. The joined list must be a separate one, since the caller's list is checked to be
  // unchanged.
  EXPECT_EQ(f.target.log->exclusions.back(), (std::vector<Register>{"r10", "rax"}));
  EXPECT_EQ(mine, (std::vector<Register>{"rax"}));
  // A register of this class is not counted as general-purpose, so the list still holds just the
  // r11 from before.
  impl.AcquireScratchRegister(OperandSize::Qword, static_cast<RegisterClass>(3));
  EXPECT_EQ(impl.currentScratchRegisters.size(), 1u);
  // Headroom 2 on System V without register homing: a pair brings it to 3.
  impl.currentProgramPoint = 6;
  std::string text;
  // One register, r11, is already held. Excluding it forces two others, and 1 + 2 = 3 exceeds the
  // headroom of 2. The message gives the operation and the count reached.
  EXPECT_EQ(FailureOf([&] { impl.AcquireScratchRegisterPairExcluding(OperandSize::Qword, RegisterClass::GeneralPurpose, {"r11"}); }, &text),
            22061);
  EXPECT_NE(text.find("operation add held 3 general-purpose"), std::string::npos) << text;
}

// In a function that reserves nothing, a kept answer is given again without the supplier, and its
// registers count against the operation's demand like any others.
TEST(Scratch, KeptAnswersCountAgainstTheDemand) {
  Fixture f;
  auto& fp = f.Function("f");
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &fp;
  impl.currentOperation = qi::Operation::Add;
  const auto gp = RegisterClass::GeneralPurpose;
  const std::pair<Register, Register> pair{"r10", "r11"};
  // Each operation starts with empty lists, with the room earlier operations made.
  auto nextOperation = [&] {
    impl.currentScratchRegisters.clear();
    impl.currentFloatingPointScratchRegisters.clear();
    impl.currentScratchRegisters.reserve(8);
  };
  EXPECT_EQ(impl.AcquireScratchRegisterPair(OperandSize::Qword, gp), pair);
  // r10 is handed out again though the pair already holds it. A register counts once however often
  // it is given, so the list stays at two and the demand is not exceeded.
  EXPECT_EQ(impl.AcquireScratchRegister(OperandSize::Qword, gp), Register("r10"));
  // The supplier's log gains an entry per request, so its length tells whether a kept answer was
  // used or the supplier was asked.
  const std::size_t asked = f.target.log->exclusions.size();
  nextOperation();
  EXPECT_EQ(impl.AcquireScratchRegisterPair(OperandSize::Qword, gp), pair);
  EXPECT_EQ(impl.AcquireScratchRegisterPairExcluding(OperandSize::Qword, gp, {}), pair);
  EXPECT_EQ(impl.AcquireScratchRegisterExcluding(OperandSize::Qword, gp, {}), Register("r10"));
  // The three requests above were answered without the supplier, the two with an empty exclusion
  // list included. They still filled the lists of the new operation, as the next line checks.
  EXPECT_EQ(f.target.log->exclusions.size(), asked);
  EXPECT_EQ(impl.currentScratchRegisters, (std::vector<Register>{"r10", "r11"}));
  // Headroom 2 on System V without register homing: a third register exceeds it.
  nextOperation();
  f.target.log->gpPool = {"r12"};
  // No answer is kept for this size, so the request goes to the supplier, which now gives r12. The
  // kept pair r10 and r11 then brings the operation to three registers.
  EXPECT_EQ(impl.AcquireScratchRegister(OperandSize::Dword, gp), Register("r12"));
  std::string text;
  EXPECT_EQ(FailureOf([&] { impl.AcquireScratchRegisterPair(OperandSize::Qword, gp); }, &text), 22061);
  EXPECT_NE(text.find("operation add held 3 general-purpose"), std::string::npos) << text;
  // A demand short of two refuses the pair even as an operation's first acquisition.
  nextOperation();
  // Lowers the demand noted for add to 1. The two registers of a kept pair exceed it at once, so
  // the check must run on the path of kept answers and on empty lists too.
  impl.knownScratchDemand[0][static_cast<std::size_t>(qi::Operation::Add)] = 1;
  EXPECT_EQ(FailureOf([&] { impl.AcquireScratchRegisterPair(OperandSize::Qword, gp); }, &text), 22061);
  EXPECT_NE(text.find("operation add held 2 general-purpose"), std::string::npos) << text;
}

// A supplier keeps no record, so what it gave a request without exclusions is kept, by class and
// size; a request with exclusions, its own or the point's reservations, is always the supplier's.
TEST(Scratch, UnexcludedAnswersKeptByClassAndSize) {
  Fixture f;
  auto& fp = f.Function("f");
  fp.registerReservations = std::map<std::int64_t, std::vector<placement::RegisterName>>{{5, {"r10"}}};
  auto e = f.Make();
  auto& impl = f.Impl(e);
  impl.currentFunctionPlacement = &fp;
  impl.currentOperation = qi::Operation::Add;
  const auto gp = RegisterClass::GeneralPurpose;
  // One request and what it should cause: asked is how many times the supplier is called, 0 for a
  // kept answer, 1 for a register and 2 for a pair.
  struct request {
    std::int64_t point;
    OperandSize size;
    RegisterClass kind;
    bool pair;
    std::vector<Register> excluded;
    std::size_t asked;  // of the supplier by this request
    Register first;
  };
  // The rows share one emitter, so their order matters: the first asks the supplier, the second
  // repeats it at no cost. Another size or class asks anew. The row that excludes r10 and the one
  // at point 5, where r10 is reserved, both get r11, and the last row shows that neither replaced
  // the kept r10.
  const std::vector<request> requests = {
      {6, OperandSize::Qword, gp, false, {}, 1, "r10"},
      {6, OperandSize::Qword, gp, false, {}, 0, "r10"},
      {6, OperandSize::Dword, gp, false, {}, 1, "r10"},
      {6, OperandSize::Qword, RegisterClass::FloatingPoint, false, {}, 1, "r10"},
      {6, OperandSize::Qword, gp, false, {"r10"}, 1, "r11"},
      {5, OperandSize::Qword, gp, false, {}, 1, "r11"},
      {6, OperandSize::Qword, gp, true, {}, 2, "r10"},
      {6, OperandSize::Qword, gp, true, {}, 0, "r10"},
      {5, OperandSize::Qword, gp, true, {}, 2, "r11"},
      {6, OperandSize::Qword, gp, false, {}, 0, "r10"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const request& r = requests[i];
    impl.currentProgramPoint = r.point;
    // The lists are emptied before each request, so that registers from earlier rows do not add up
    // and exceed the demand of add.
    impl.currentScratchRegisters.clear();
    impl.currentFloatingPointScratchRegisters.clear();
    const std::size_t before = f.target.log->exclusions.size();
    const Register first = r.pair ? impl.AcquireScratchRegisterPairExcluding(r.size, r.kind, r.excluded).first
                                  : impl.AcquireScratchRegisterExcluding(r.size, r.kind, r.excluded);
    EXPECT_EQ(f.target.log->exclusions.size() - before, r.asked) << i;
    EXPECT_EQ(first, r.first) << i;
  }
}

// ---- Seeds and inline runs -----------------------------------------------------------------

TEST(Seeds, StaticLinkSeedNeeded) {
  Fixture f({"prologue - @other #1", "copyLiteral t1.1 @p.f.g @D1", "epilogue - @other -",
             "prologue - @f #1", "call - @p.f.g #0", "epilogue - @f -",
             "prologue - @p.f.g #2", "epilogue - @p.f.g -",
             "prologue - @h #1", "call - @h #0", "epilogue - @h -",
             "prologue - @n1 #2", "call - @n2 #0", "epilogue - @n1 -",
             "prologue - @n2 #3", "call - @n1 #0", "epilogue - @n2 -"});
  auto e = f.Make();
  auto& impl = f.Impl(e);
  // The call decides: f, at depth 1, calls p.f.g at depth 2 and needs the seed, while other only
  // copies g's address and does not. h calls itself at its own depth and needs none, and n1 needs
  // none either although it calls n2 at depth 3.
  EXPECT_TRUE(impl.StaticLinkSeedNeeded("f"));
  EXPECT_FALSE(impl.StaticLinkSeedNeeded("other"));
  EXPECT_FALSE(impl.StaticLinkSeedNeeded("h"));
  EXPECT_FALSE(impl.StaticLinkSeedNeeded("n1"));

  Fixture debug({"prologue - @h #1", "epilogue - @h -"});
  debug.input.Optimization = pf::Optimization::Debug;
  auto e2 = debug.Make();
  // In debug mode the answer is true even for a function that calls nothing, where the calls alone
  // would give false.
  EXPECT_TRUE(debug.Impl(e2).StaticLinkSeedNeeded("h"));
}

// Main opens a root generator, f its own nested one, h (in f) and k (in h) f's.
TEST(Seeds, AGeneratorOpenedBelowItsParentFollowsTheLinksUpToTheParent) {
  Fixture f({"prologue - @main #0", "epilogue - @main -", "prologue - @root #1", "epilogue - @root -",
             "prologue - @f #1", "epilogue - @f -", "prologue - @f.g #2", "epilogue - @f.g -",
             "prologue - @f.h #2", "epilogue - @f.h -", "prologue - @f.h.k #3", "epilogue - @f.h.k -"});
  auto e = f.Make();
  auto& impl = f.Impl(e);
  // A row gives the opener, the generator and the number of links to follow. The parent of f.g is
  // f at depth 1, so f itself follows none, f.h at depth 2 one, and f.h.k at depth 3 two. A root
  // generator needs none from main or from f, and neither does a name the unit does not know.
  const std::vector<std::tuple<std::string, std::string, std::int32_t>> opens = {
      {"main", "root", 0}, {"f", "root", 0}, {"f", "f.g", 0}, {"f.h", "f.g", 1},
      {"f.h.k", "f.g", 2}, {"f.h", "unknown", 0}};
  for (const auto& [opener, generator, links] : opens) {
    impl.currentFunctionName = opener;
    EXPECT_EQ(impl.GeneratorFrameLinks(generator), links) << opener << " opens " << generator;
  }
}

TEST(InlineRuns, MarkersAndRecords) {
  // The fixture is made on the heap and returned together with the emitter, because the unit
  // pointer handed out leads into the fixture. The caller has to keep the pair for as long as it
  // reads the unit.
  auto run = [](std::vector<std::int64_t> sites, bool debugInfo, RecordingUnit** unitOut, std::int64_t* sequence) {
    auto f = std::make_unique<Fixture>();
    for (std::size_t i = 0; i < sites.size(); ++i) {
      f->test.Append("add t1.3 t1.1 t1.2 [a,b,c]")->InlineSite = sites[i];
    }
    f->test.unit->RecordInlineSite({"g", 5, 2});
    f->target.debug = debugInfo;
    auto e = f->Make();
    e->Emit();
    *unitOut = f->target.unit;
    *sequence = f->Impl(e).inlineRunSequence;
    return std::make_pair(std::move(f), std::move(e));
  };
  RecordingUnit* unit = nullptr;
  std::int64_t sequence = 0;
  auto kept = run({0, 4, 7, 0}, true, &unit, &sequence);
  EXPECT_EQ(unit->sites, (std::vector<std::string>{"1:g token 5 file 2"}));
  // Two runs come from the sites 0, 4, 7, 0: instruction 1 belongs to site 4 and instruction 2 to
  // site 7, while 0 stands for code that was not inlined. Each run takes the next sequence number
  // for its pair of begin and end labels.
  EXPECT_EQ(unit->runs, (std::vector<std::string>{":4:inl1b-inl1e", ":7:inl2b-inl2e"}));
  EXPECT_EQ(unit->Markers(1).size(), 1u);
  // Instruction 1 carries the begin of the first run alone. Instruction 2 carries two markers, the
  // end of the first run and then the begin of the second, in that order, so the runs meet without
  // overlapping.
  EXPECT_EQ(unit->Markers(2).size(), 2u);
  EXPECT_EQ(unit->Markers(2)[0], elf::NewInlineRangeMarker("inl1e").String());
  auto kept2 = run({0, 4, 4, 0}, false, &unit, &sequence);
  EXPECT_TRUE(unit->runs.empty());
  EXPECT_TRUE(unit->sites.empty());
  // Without debug information neither runs nor sites are recorded, and the sequence stays at 0, so
  // no label numbers are used up.
  EXPECT_EQ(sequence, 0);
}

}  // namespace
}  // namespace holvet::emitter::testing
