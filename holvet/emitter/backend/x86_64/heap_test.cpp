// Heap cells, regions, the cleanup registries, bounds and nil checks and dynamic arrays: the
// sequences they emit and what the programs do at run time against the runtime stand-in.
#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

// Checks the heap lowerings in two ways: most tests compare the emitted text with an expected
// instruction sequence, and the last one links generated functions with a C driver and compares
// exit status and output. A test first gives each operand name a type and a home, then calls the
// operations in order, so the homes decide which registers and slots appear in the text. Guard
// stubs are numbered in the order the checks are emitted, which ties each expected branch to one
// operation.
class HeapTest : public SelectorTest {
 protected:
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
  // Called directly by the run-time test alone, which places the cold stubs after each function
  // and the shared trampolines after the last one.
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  const TypeDescriptor* DynamicArray(const TypeDescriptor* element) const {
    return ts::NewDynamicArrayTypeDescriptor(registry->Arena(), "D", element, ts::DataTypeOrigin::Vorn,
                                             registry->Abi());
  }
  // Leaves units unchecked by default; a test that needs the checked runtime calls passes true and
  // can reuse the same body.
  std::string Unit(const std::function<void(FakeContext&)>& body, bool checked = false) {
    return GuardedFunction(body, checked, true);
  }
};

TEST_F(HeapTest, AllocationAndDisposalCallTheRuntime) {
  auto body = [&](FakeContext& c) {
    Temporary(c, "p", Pointer(Type("int64")), testing::Slot(-16));
    // The second label list lands on the first instruction, so .Lat precedes the load of the size.
    operations->Allocate(c, Pointer(Type("int64")), 8, "p", {"a"}, {"at"}, 1);
    operations->Deallocate(c, Pointer(Type("int64")), "p", {}, 2);
  };
  std::string unchecked = Unit(body);
  EXPECT_TRUE(HasSequence(unchecked, {".Lat:", "mov rdi, 8", "call rt.heap_allocate", "test rax, rax",
                                      "je .Lguard.cold.1", "mov qword ptr [rbp-16], rax",
                                      "mov rdi, qword ptr [rbp-16]", "call rt.heap_deallocate", "ret"}))
      << unchecked;
  std::string checked = Unit(body, true);
  // Guard 1 belongs to the allocation's null result, so the disposal's two guards are 2 and 3:
  // status 0 takes the first, status 2 the second, and other values fall through.
  EXPECT_TRUE(HasSequence(checked, {"call rt.heap_deallocate_checked", "test rax, rax", "je .Lguard.cold.2",
                                    "cmp rax, 2", "je .Lguard.cold.3"}))
      << checked;
  // Each stub loads its source reference, -1 in a unit without source contexts, and jumps to the
  // trampoline of its reason.
  EXPECT_TRUE(HasSequence(checked, {".Lguard.cold.2:", "movabs rsi, -1",
                                    "jmp .Lrt_runtime_failure_map_reason_double_dispose", ".Lguard.cold.3:",
                                    "movabs rsi, -1", "jmp .Lrt_runtime_failure_map_reason_foreign_pointer_release"}))
      << checked;
}

TEST_F(HeapTest, RegistriesAndRegions) {
  std::string text = Unit([&](FakeContext& c) {
    Temporary(c, "a", Pointer(Type("int64")), testing::Slot(-16));
    Temporary(c, "b", Pointer(Type("int64")), testing::InRegister("rbx"));
    operations->RegisterActivationMarker(c, "a", 7, {}, 1);
    // The constant 3 is passed between the two operands: a in rdi, 3 in rsi, b in rdx.
    operations->RegisterActivationTyped(c, "a", "b", 3, {}, 2);
    operations->PopActivationCleanup(c, "a", "b", "a", {}, 3);
    operations->AllocateActivationRegion(c, Type("int64"), 24, "b", "a", {"r"}, {}, 4);
    // Unchecked code has no runtime call here, so the nop exists to give .Lplain an instruction to
    // stand on.
    operations->BeginDisposeSubtree(c, "a", {"plain"}, 5);
  });
  EXPECT_TRUE(HasSequence(text, {"mov rdi, qword ptr [rbp-16]", "mov rsi, 7", "movabs rdx, -1", "mov rcx, 0",
                                 "call rt.defer_push_marker", "mov rdi, qword ptr [rbp-16]", "mov rsi, 3",
                                 "mov rdx, rbx", "call rt.defer_push_typed", "mov rdi, qword ptr [rbp-16]",
                                 "mov rsi, rbx", "call rt.defer_pop", "mov qword ptr [rbp-16], rax", "mov rdi, rbx",
                                 "mov rsi, 24", "call rt.region_allocate", "test rax, rax", "je .Lguard.cold.1",
                                 "mov qword ptr [rbp-16], rax", ".Lplain:", "nop", "ret"}))
      << text;
  std::string checked = Unit(
      [&](FakeContext& c) {
        Temporary(c, "a", Pointer(Type("int64")), testing::Slot(-16));
        operations->BeginDisposeSubtree(c, "a", {}, 5);
      },
      true);
  // The statuses match those of a checked disposal: 0 and 2 fail. The guards start at 1 because
  // nothing else in this body is guarded.
  EXPECT_TRUE(HasSequence(checked, {"call rt.heap_enter_subtree_checked", "test rax, rax", "je .Lguard.cold.1",
                                    "cmp rax, 2", "je .Lguard.cold.2"}))
      << checked;
}

TEST_F(HeapTest, BoundsChecks) {
  std::string text = Unit([&](FakeContext& c) {
    Temporary(c, "i", Type("int64"), testing::InRegister("rbx"));
    Temporary(c, "n", Type("int32"), testing::Slot(-12));
    Temporary(c, "bound", Type("int64"), testing::Slot(-24));
    // The immediate -1 is sign-extended to 64 bits and compared unsigned as 2^64-1, so among all
    // indexes just that same bit pattern reaches jae.
    operations->BoundsCheck(c, "i", -1, "", {"first"}, 1);
    // 2147483647 is the largest positive value a sign-extended 32-bit immediate can hold, so it
    // stays in the cmp.
    operations->BoundsCheck(c, "i", 2147483647, "", {}, 2);
    // One more no longer fits: as a 32-bit immediate it would be sign-extended to a negative
    // number, so it goes through r10.
    operations->BoundsCheck(c, "i", 2147483648LL, "", {}, 3);
    // The bound comes from its slot and the constant 0 is ignored. The int32 index is widened with
    // sign, so -1 becomes a huge unsigned value and fails instead of passing as 4294967295 against
    // a larger bound.
    operations->BoundsCheck(c, "n", 0, "bound", {}, 4);
  });
  EXPECT_TRUE(HasSequence(text, {".Lfirst:", "cmp rbx, -1", "jae .Lguard.cold.1", "cmp rbx, 2147483647",
                                 "jae .Lguard.cold.2", "mov r10, 2147483648", "cmp rbx, r10", "jae .Lguard.cold.3",
                                 "movsxd r10, dword ptr [rbp-12]", "cmp r10, qword ptr [rbp-24]",
                                 "jae .Lguard.cold.4"}))
      << text;
}

TEST_F(HeapTest, NilChecksAndDescriptorFields) {
  std::string text = Unit([&](FakeContext& c) {
    Temporary(c, "w", Type("int64"), testing::Slot(-40));
    // Depth 2 follows two links, each read at offset -8 of a frame, before the pointer at -24 is
    // loaded from the frame reached.
    operations->NilCheck(c, testing::Slot(-24), 2, {}, 1);
    // A pointer already in a register of the current frame is tested in place, without a load.
    operations->NilCheck(c, testing::InRegister("r12"), 0, {}, 2);
    // The descriptor itself lies in the outer frame, so the offsets fold into one, -64 + 8 = -56,
    // and no nil test is needed.
    operations->LoadDynamicArrayField(c, testing::Slot(-64), 1, false, 8, "w", {}, 3);
    // Here the slot holds the descriptor's address: it is loaded into r11, tested, and then read
    // at +16.
    operations->LoadDynamicArrayField(c, testing::Slot(-72), 0, true, 16, "w", {}, 4);
  });
  EXPECT_TRUE(HasSequence(text, {"mov rax, qword ptr [rbp-8]", "mov rax, qword ptr [rax-8]",
                                 "mov r10, qword ptr [rax-24]", "test r10, r10", "je .Lguard.cold.1",
                                 "test r12, r12", "je .Lguard.cold.2", "mov rax, qword ptr [rbp-8]",
                                 "mov r10, qword ptr [rax-56]", "mov qword ptr [rbp-40], r10",
                                 "mov r11, qword ptr [rbp-72]", "test r11, r11", "je .Lguard.cold.3",
                                 "mov r10, qword ptr [r11+16]", "mov qword ptr [rbp-40], r10"}))
      << text;
  // With ExplicitNilChecks set the load emits no nil test of its own, which the count of zero
  // below confirms.
  std::string explicitChecks = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
    c.ExplicitNilChecks = true;
    Temporary(c, "w", Type("int64"), testing::Slot(-40));
    operations->LoadDynamicArrayField(c, testing::Slot(-72), 0, true, 16, "w", {}, 4);
  });
  EXPECT_EQ(Count(explicitChecks, "test r11, r11"), 0) << explicitChecks;
}

TEST_F(HeapTest, DynamicArrayAllocation) {
  std::string text = Unit([&](FakeContext& c) {
    Temporary(c, "n", Type("int64"), testing::Slot(-16));
    Temporary(c, "r", Pointer(Type("int64")), testing::Slot(-24));
    Temporary(c, "d", DynamicArray(Type("int64")), testing::Slot(-64));
    operations->AllocateDynamicArray(c, DynamicArray(Type("int64")), "n", "r", "d", {"joined"}, {}, 1);
  });
  // The descriptor at -64 takes four words: elements address, length twice, then region. r10 is
  // scaled in place to the byte size, so 3 elements give 24, and the length is therefore read
  // again from its slot. A negative length leaves before the multiply and an overflowing one right
  // after it. A zero size jumps to the join with rax already 0, so the elements address stays nil
  // without a runtime call.
  EXPECT_TRUE(HasSequence(text, {"mov r10, qword ptr [rbp-16]", "test r10, r10", "jl .Lguard.cold.1",
                                 "imul r10, r10, 8", "jo .Lguard.cold.2", "mov rax, qword ptr [rbp-16]",
                                 "mov qword ptr [rbp-56], rax", "mov qword ptr [rbp-48], rax",
                                 "mov rax, qword ptr [rbp-24]", "mov qword ptr [rbp-40], rax", "mov rax, 0",
                                 "test r10, r10", "je .Ljoined", "mov rdi, qword ptr [rbp-24]", "mov rsi, r10",
                                 "call rt.region_allocate", "test rax, rax", "je .Lguard.cold.3", ".Ljoined:",
                                 "mov qword ptr [rbp-64], rax"}))
      << text;
}

// Length and region in the caller-saved registers placement may give them: the call clobbers
// both, so nothing reads them after it.
TEST_F(HeapTest, DynamicArrayAllocationReadsNoOperandAfterTheCall) {
  std::string text = Unit([&](FakeContext& c) {
    Temporary(c, "n", Type("int64"), testing::InRegister("r8"));
    Temporary(c, "r", Pointer(Type("int64")), testing::InRegister("r9"));
    Temporary(c, "d", DynamicArray(Type("int64")), testing::Slot(-64));
    operations->AllocateDynamicArray(c, DynamicArray(Type("int64")), "n", "r", "d", {"joined"}, {}, 1);
  });
  // From the call to the end of the function's body (the cold stubs follow it).
  const std::size_t call = text.find("rt.region_allocate\n");
  // Stops the test here when the call is absent, since the substring below needs a valid start.
  ASSERT_NE(call, std::string::npos) << text;
  // The window ends at the store of the elements address, the last use of the call's result, so
  // the reads of r8 and r9 before the call do not count.
  const std::string after = text.substr(call, text.find("rbp-64], rax", call) - call);
  EXPECT_EQ(after.find("r8"), std::string::npos) << text;
  EXPECT_EQ(after.find("r9"), std::string::npos) << text;
  EXPECT_TRUE(HasSequence(text, {"mov rax, r8", "mov qword ptr [rbp-56], rax", "mov qword ptr [rbp-48], rax",
                                 "mov rax, r9", "mov qword ptr [rbp-40], rax"}))
      << text;
}

// The functions take their operands in rdi (and rsi) and keep them in frame slots, as placement
// would home them.
TEST_F(HeapTest, ProgramsFailAsTheRuntimeReports) {
  testing::Builder build = [&](FakeContext& c) {
    // The homes do not overlap: the descriptor covers -64 to -32, rsi is kept at -24 and rdi at
    // -16.
    auto open = [&](const char* name) { testing::OpenFrame(c, name, 64, {{"rdi", -16}, {"rsi", -24}}); };
    // The stubs go after the function's end, where normal execution cannot fall into them.
    auto close = [&] {
      testing::CloseFrame(c);
      failures->InsertPendingGuardStubs(c);
    };
    // The double and foreign disposals depend on this, because unchecked code does not look at the
    // runtime's answer.
    c.Checked = true;
    Temporary(c, "a", Pointer(Type("int64")), testing::Slot(-16));
    Temporary(c, "b", Type("int32"), testing::Slot(-24));
    Temporary(c, "d", DynamicArray(Type("int64")), testing::Slot(-64));
    // allocate_cell(): a heap cell of 64 bytes out of the driver's 4096-byte arena.
    open("allocate_cell");
    // At 64 bytes a cell, 4096 bytes hold at most 64 cells, so the driver's 1000 calls must run
    // out.
    operations->Allocate(c, Pointer(Type("int64")), 64, "a", {"x"}, {}, 1);
    testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -16)});
    close();
    open("dispose");
    operations->Deallocate(c, Pointer(Type("int64")), "a", {}, 2);
    close();
    // check(index, length): the index is an int32.
    open("check");
    // The index is the second C argument, read as the low four bytes of the slot at -24; the bound
    // is the first, at -16.
    operations->BoundsCheck(c, "b", 0, "a", {}, 3);
    close();
    // dynamic(length): the elements' address.
    open("dynamic");
    // The region name is empty here, unlike in the text tests, and the slot of a supplies the
    // length.
    operations->AllocateDynamicArray(c, DynamicArray(Type("int64")), "a", "", "d", {"dynamic.join"}, {}, 4);
    testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -64)});
    close();
    open("field");
    // The same slot is source and destination: the descriptor's address is already in a register
    // when the loaded word overwrites it.
    operations->LoadDynamicArrayField(c, testing::Slot(-16), 0, true, 8, "a", {}, 5);
    testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -16)});
    close();
    // Comes once, after all functions, because their stubs share one trampoline per reason.
    failures->InsertReasonTrampolines(c);
  };
  // Modes that expect a failure after a success print a line in between, which proves the first
  // call passed. The huge length is 2^61 + 1: times 8 it is 2^64 + 8, which would wrap to a
  // request of 8 bytes without the overflow guard. In nil mode, offset 8 selects d[1], hence 5.
  const std::string driver = R"(
void *allocate_cell(void);
void dispose(void *cell);
void check(int64_t length, int32_t index);
int64_t *dynamic(int64_t length);
int64_t field(int64_t *descriptor);
void __vorn_process_initialize(void);
int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (!strcmp(mode, "twice")) { void *p = allocate_cell(); dispose(p); printf("once\n"); dispose(p); }
  if (!strcmp(mode, "foreign")) { int64_t local = 0; dispose(&local); }
  if (!strcmp(mode, "arena")) { __vorn_process_initialize(); for (int i = 0; i < 1000; i++) allocate_cell(); }
  if (!strcmp(mode, "index")) { check(3, 2); printf("in range\n"); check(3, -1); }
  if (!strcmp(mode, "negative")) dynamic(-1);
  if (!strcmp(mode, "huge")) dynamic((INT64_C(1) << 61) + 1);
  if (!strcmp(mode, "empty")) { CHECK(dynamic(0) == NULL); printf("empty\n"); }
  if (!strcmp(mode, "nil")) { int64_t d[4] = {0, 5, 5, 0}; CHECK(field(d) == 5); printf("read\n"); field(NULL); }
  return 0;
}
)";
  struct Case {
    const char* mode;
    int status;
    const char* output;
  };
  // A runtime failure exits with status 2 and names its reason in the output; the empty array is
  // the one case that returns normally.
  for (const Case& k : {Case{"twice", 2, "once\nruntime failure: double_dispose\n"},
                        Case{"foreign", 2, "runtime failure: foreign_pointer_release\n"},
                        Case{"arena", 2, "runtime failure: allocation_failure\n"},
                        Case{"index", 2, "in range\nruntime failure: index_out_of_range\n"},
                        Case{"negative", 2, "runtime failure: allocation_failure\n"},
                        Case{"huge", 2, "runtime failure: allocation_failure\n"},
                        Case{"empty", 0, "empty\n"},
                        Case{"nil", 2, "read\nruntime failure: nil_dereference\n"}}) {
    testing::ContextOptions options = Options({"allocate_cell", "dispose", "check", "dynamic", "field"});
    // The exhaustion case alone asks for the fixed arena, and its driver branch initializes the
    // process before allocating.
    options.FixedArena = std::string(k.mode) == "arena";
    testing::Outcome outcome = testing::Run(*registry, options, build, driver, k.mode);
    EXPECT_EQ(outcome.Problems, "") << k.mode;
    EXPECT_EQ(outcome.Status, k.status) << k.mode << outcome.Output;
    EXPECT_EQ(outcome.Output, k.output) << k.mode;
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
