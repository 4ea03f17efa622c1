// The runtime-facing operations run under the emulator against the arm64 runtime stand-in: a
// runtime call's arguments and string result, heap cells disposed twice or foreign, an arena used
// up, index and nil checks, dynamic arrays whose size cannot be represented, and what task
// spawning and generator opening hand the runtime (test-local stubs stand in for it).
#include "holvet/emitter/backend/aarch64/test_util.h"
#include "holvet/emitter/backend/testing/runtime_rows.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using ostel::platform::RuntimeFunction;

// Checks the emitted instructions by running them: a test describes small functions through the
// real lowerings, a C driver calls them, and the outcome is compared by status and output. Define
// wraps each operation in a real prologue and epilogue and spills the incoming arguments, so that
// temporaries given a frame slot can simply name an argument's place. RunAll adds what the
// functions share and starts the program. Homes are set by hand and nothing checks them for
// overlap, so a test must keep its slots and registers apart wherever two values are live
// together.
class OperationsRunTest : public SelectorTest {
 protected:
  // Skipping in SetUp keeps the test body from running at all, so a machine without the tools
  // reports a skip and not a failure.
  void SetUp() override {
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }
  const TypeDescriptor* DynamicArray(const TypeDescriptor* element) const {
    return ts::NewDynamicArrayTypeDescriptor(registry->Arena(), "D", element, ts::DataTypeOrigin::Vorn,
                                             registry->Abi());
  }
  // Registers the symbol and its home as well as building the address, because some operations
  // take a temporary by name and look it up while others take the address. Callers that need just
  // the name ignore the result.
  static const qi::Address* Temp(FakeContext& c, const std::string& name, const TypeDescriptor* type, Home home) {
    c.Symbols().Insert(name, qi::NewSymbol(name, qi::EntryKind::Temporary, type));
    c.SetTemporaryHome(name, home);
    return qi::NewTemporaryAddress(c.Symbols().Memory(), name, type);
  }
  // A C-callable function whose body finds its arguments x0 … x3 stored at x29-16, -24, -32 and
  // -40, and returns what it leaves in x0 (and x1); its guard stubs follow it.
  void Define(FakeContext& c, const std::string& name, const std::function<void()>& body) {
    // The function is declared, framed and made current before the prologue is emitted. The
    // 96-byte frame leaves room below the four argument slots for a test's own temporaries.
    DeclareFunction(c, name, Function({}, Type("int64")));
    Frame(c, name, 96, 16);
    c.SetCurrentFunction(name);
    frames->Prologue(c, 1, {name}, name, false, 0);
    // Spilling comes first because the operation under test may call the runtime, after which x0
    // to x3 no longer hold the arguments. The registers are still intact when body starts, so it
    // may also read them directly.
    for (int i = 0; i < 4; ++i) {
      const std::string r = "x" + std::to_string(i);
      testing::Raw(c, "str", {testing::R(r.c_str()), testing::M("x29", -16 - 8 * i)});
    }
    body();
    frames->Epilogue(c, {}, name, "", 1);
    // Placed after the epilogue, so normal execution returns before it could run into the stubs.
    failures->InsertPendingGuardStubs(c);
  }
  testing::Outcome RunAll(const std::vector<std::string>& globals, const testing::Builder& build,
                          const std::string& driver, const std::string& arguments = "", bool fixedArena = false) {
    testing::ContextOptions options;
    options.GlobalNames = globals;
    options.FixedArena = fixedArena;
    // The reason trampolines go in once, after build has defined all its functions, not once per
    // function as the guard stubs do.
    return testing::Run(*registry, options,
                        [&](FakeContext& c) {
                          build(c);
                          failures->InsertReasonTrampolines(c);
                        },
                        driver, arguments);
  }

  // The order of declaration matters: frames is initialised from transport.get(), so transport
  // must be constructed before it, and it is destroyed after it.
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  std::unique_ptr<FunctionLowering> frames = NewFunctionLowering(transport.get(), registry.get());
  std::unique_ptr<OperationLowering> operations = NewOperationLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();
};

// A string result comes back in x0 and x1 from the runtime; a narrow signed argument arrives
// widened, and arguments come from frame slots and register homes alike.
TEST_F(OperationsRunTest, RuntimeCallsPassArgumentsAndTakeStringResults) {
  auto build = [&](FakeContext& c) {
    // The arguments land at -16, -24, -32 and -40. Data, start and count stay in their slots,
    // while length is moved from -24 to x13 to exercise a register home.
    Define(c, "part", [&] {
      const auto* data = Temp(c, "data", Pointer(Type("uint8")), Slot(-16));
      const auto* length = Temp(c, "length", Type("int64"), InRegister("x13"));
      testing::Raw(c, "ldr", {testing::R("x13"), testing::M("x29", -24)});
      const auto* start = Temp(c, "start", Type("int8"), Slot(-32));
      const auto* count = Temp(c, "count", Type("int64"), Slot(-40));
      // This address is assembled by hand and lives on the stack, which suffices because
      // CallRuntime is done with it before the lambda returns.
      qi::Address unit;
      unit.Variant = qi::Variant::Temporary;
      unit.Name = "unit";
      unit.DataType = Type("uint16");
      c.SetTemporaryHome("unit", InRegister("x14"));
      testing::Raw(c, "mov", {testing::R("x14"), testing::I(1)});
      // The string result takes two words, at -64 and -56, clear of the argument slots. Reloading
      // them into x0 and x1 matches how a 16-byte struct is returned to C.
      operations->CallRuntime(c, RuntimeFunction::StringPart, {data, length, start, count, &unit},
                              Temp(c, "r", String(), Slot(-64)), {}, 1);
      testing::Raw(c, "ldr", {testing::R("x0"), testing::M("x29", -64)});
      testing::Raw(c, "ldr", {testing::R("x1"), testing::M("x29", -56)});
    });
  };
  // Start 7 is counted from zero: in "hello, world" the character at 7 is the w, and five
  // characters from there give "world".
  EXPECT_RAN(RunAll({"part"}, build, R"(
#include <string.h>
typedef struct { const char *data; uint64_t length; } text;
text part(const char *data, int64_t length, int8_t start, int64_t count);
int main(void) {
  text t = part("hello, world", 12, 7, 5);
  CHECK(t.length == 5 && memcmp(t.data, "world", 5) == 0);
  return 0;
}
)"));
}

TEST_F(OperationsRunTest, HeapCellsFailAsTheRuntimeReports) {
  auto build = [&](FakeContext& c) {
    c.Checked = true;
    const TypeDescriptor* cell = Pointer(Type("int64"));
    // One home serves both functions, since it is relative to x29: in allocate_cell it receives
    // the new cell, in dispose it is the slot where the argument was spilled.
    Temp(c, "a", cell, Slot(-16));
    Define(c, "allocate_cell", [&] {
      // The internal label given here has no effect, as Allocate drops that list.
      operations->Allocate(c, cell, 64, "a", {"x"}, {}, 1);
      testing::Raw(c, "ldr", {testing::R("x0"), testing::M("x29", -16)});
    });
    Define(c, "dispose", [&] { operations->Deallocate(c, cell, "a", {}, 2); });
  };
  // Each mode ends in a failure that stops the program, so one run tests one mode. Printing "once"
  // between the two releases proves that the first succeeded. The arena mode asks for 1000 cells
  // of 64 bytes, 64,000 bytes in total, which the fixed arena must fail to supply.
  const std::string driver = R"(
#include <string.h>
void *allocate_cell(void);
void dispose(void *cell);
void __vorn_process_initialize(void);
int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (!strcmp(mode, "twice")) { void *p = allocate_cell(); dispose(p); printf("once\n"); dispose(p); }
  if (!strcmp(mode, "foreign")) { int64_t local = 0; dispose(&local); }
  if (!strcmp(mode, "arena")) { __vorn_process_initialize(); for (int i = 0; i < 1000; i++) allocate_cell(); }
  return 0;
}
)";
  struct Case {
    const char* mode;
    const char* output;
  };
  for (const Case& k : {Case{"twice", "once\nruntime failure: double_dispose\n"},
                        Case{"foreign", "runtime failure: foreign_pointer_release\n"},
                        Case{"arena", "runtime failure: allocation_failure\n"}}) {
    // Only the arena mode runs with the fixed arena; the other two need an allocator that is not
    // meant to run out.
    const testing::Outcome outcome =
        RunAll({"allocate_cell", "dispose"}, build, driver, k.mode, std::string(k.mode) == "arena");
    // Problems is compared first, so trouble recorded there shows up beside the status and output
    // mismatches it would cause.
    EXPECT_EQ(outcome.Problems, "") << k.mode;
    EXPECT_EQ(outcome.Status, 2) << k.mode << outcome.Output;
    EXPECT_EQ(outcome.Output, k.output) << k.mode;
  }
}

TEST_F(OperationsRunTest, ChecksAndDynamicArrays) {
  auto build = [&](FakeContext& c) {
    c.Checked = true;
    const TypeDescriptor* cell = Pointer(Type("int64"));
    // Temporaries a and length share slot -16, the first argument's place. That works because each
    // function uses the slot for one value at a time. The descriptor d fills -80 to -49, below the
    // last argument slot at -40.
    Temp(c, "a", cell, Slot(-16));
    Temp(c, "length", Type("int64"), Slot(-16));
    Temp(c, "i", Type("int32"), Slot(-24));
    Temp(c, "d", DynamicArray(Type("int64")), Slot(-80));
    // check(length, index): the index is an int32 whose upper half arrives as anything.
    Define(c, "check", [&] { operations->BoundsCheck(c, "i", 0, "length", {}, 3); });
    // Here the checked value is the temporary called length, tested against the literal 4096
    // instead of a second temporary.
    Define(c, "check_literal", [&] { operations->BoundsCheck(c, "length", 4096, "", {}, 3); });
    // dynamic(length, out): the descriptor's four words copied out.
    Define(c, "dynamic", [&] {
      operations->AllocateDynamicArray(c, DynamicArray(Type("int64")), "length", "", "d", {"dynamic.join"}, {}, 4);
      // The out pointer is read back from the second argument's slot, since x1 does not survive
      // the allocation.
      testing::Raw(c, "ldr", {testing::R("x9"), testing::M("x29", -24)});
      for (int j = 0; j < 4; ++j) {
        testing::Raw(c, "ldr", {testing::R("x10"), testing::M("x29", -80 + 8 * j)});
        testing::Raw(c, "str", {testing::R("x10"), testing::M("x9", 8 * j)});
      }
    });
    // The slot holds the descriptor's address, and offset 8 selects its second word. The result
    // goes to a, whose home is the same slot, so the address is overwritten once the field has
    // been read.
    Define(c, "field", [&] {
      operations->LoadDynamicArrayField(c, Slot(-16), 0, true, 8, "a", {}, 5);
      testing::Raw(c, "ldr", {testing::R("x0"), testing::M("x29", -16)});
    });
    // nil2(frame): the static link slot holds the frame handed in; the pointer lives 24 bytes
    // below the frame two links out.
    Define(c, "nil2", [&] {
      testing::Raw(c, "str", {testing::R("x0"), testing::M("x29", -8)});
      operations->NilCheck(c, Slot(-24), 2, {}, 6);
    });
  };
  // In check(3, 0x7fffffff00000002) the low word is 2, which is in range, so a check that compared
  // all 64 bits would fail wrongly. The low word of 0x00000000ffffffff is -1 as an int32 and must
  // be refused. The huge count times 8 is 2^64 + 8, which wraps to 8 and would look like a small
  // allocation. In the walk, nil2's link leads to inner[1], the word below it leads to outer[3],
  // and 24 bytes below that is outer[0]: 1 passes, 0 fails.
  const std::string driver = R"(
#include <string.h>
void check(int64_t length, int64_t index);
void check_literal(int64_t index);
void dynamic(int64_t length, int64_t *out);
int64_t field(int64_t *descriptor);
void nil2(void *frame);
int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (!strcmp(mode, "index")) {
    check(3, 2); check(3, (int64_t)0x7fffffff00000002); check_literal(4095); printf("in range\n");
    if (argc > 2) check_literal(4096); else check(3, (int64_t)0x00000000ffffffff);
  }
  if (!strcmp(mode, "bound")) check(3, 3);
  int64_t d[4] = {-1, -1, -1, -1};
  if (!strcmp(mode, "negative")) dynamic(-1, d);
  if (!strcmp(mode, "huge")) dynamic((INT64_C(1) << 61) + 1, d);
  if (!strcmp(mode, "empty")) {
    dynamic(0, d);
    CHECK(d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0);
    printf("empty\n");
  }
  if (!strcmp(mode, "three")) {
    dynamic(3, d);
    CHECK(d[0] != 0 && d[1] == 3 && d[2] == 3 && d[3] == 0);
    ((int64_t *)d[0])[2] = 7;
    printf("three\n");
  }
  if (!strcmp(mode, "nil")) { int64_t e[4] = {0, 5, 5, 0}; CHECK(field(e) == 5); printf("read\n"); field(NULL); }
  if (!strcmp(mode, "walk")) {
    int64_t outer[4], inner[2];
    void *outer_frame = &outer[3], *inner_frame = &inner[1];
    inner[0] = (int64_t)outer_frame;
    outer[0] = 1;
    nil2(inner_frame);
    printf("walked\n");
    outer[0] = 0;
    nil2(inner_frame);
  }
  return 0;
}
)";
  struct Case {
    const char* mode;
    int status;
    const char* output;
  };
  // The mode "index literal" reaches the driver as two arguments, so argc is 3 and the run ends in
  // check_literal(4096) instead of the negative index. Modes with status 0 must also print their
  // word, which shows that the branch was taken.
  for (const Case& k : {Case{"index", 2, "in range\nruntime failure: index_out_of_range\n"},
                        Case{"index literal", 2, "in range\nruntime failure: index_out_of_range\n"},
                        Case{"bound", 2, "runtime failure: index_out_of_range\n"},
                        Case{"negative", 2, "runtime failure: allocation_failure\n"},
                        Case{"huge", 2, "runtime failure: allocation_failure\n"},
                        Case{"empty", 0, "empty\n"},
                        Case{"three", 0, "three\n"},
                        Case{"nil", 2, "read\nruntime failure: nil_dereference\n"},
                        Case{"walk", 2, "walked\nruntime failure: nil_dereference\n"}}) {
    const testing::Outcome outcome =
        RunAll({"check", "check_literal", "dynamic", "field", "nil2"}, build, driver, k.mode);
    EXPECT_EQ(outcome.Problems, "") << k.mode;
    EXPECT_EQ(outcome.Status, k.status) << k.mode << outcome.Output;
    EXPECT_EQ(outcome.Output, k.output) << k.mode;
  }
}

// The stubs stand in for the runtime's task and generator entries: each receives the body's
// address, the argument block and the opener's frame pointer (and a task its scope).
TEST_F(OperationsRunTest, TasksAndGeneratorsReachTheRuntime) {
  auto build = [&](FakeContext& c) {
    Temp(c, "block", Pointer(Type("int64")), Slot(-16));
    Temp(c, "scope", Pointer(Type("int64")), InRegister("x13"));
    Define(c, "spawn", [&] {
      // The scope arrives as the second argument and is moved to its register home before the
      // operation reads it.
      testing::Raw(c, "mov", {testing::R("x13"), testing::R("x1")});
      operations->TaskSchedule(c, "worker", "block", "scope", {}, 1);
    });
    Define(c, "open_generator", [&] {
      // The handle's home is a register, so it has to be filled after the runtime returns; moving
      // x14 to x0 makes it the function's return value.
      const qi::Address* handle = Temp(c, "handle", Pointer(Type("int64")), InRegister("x14"));
      operations->GeneratorOpen(c, "worker", "block", handle, {}, 2);
      testing::Raw(c, "mov", {testing::R("x0"), testing::R("x14")});
    });
  };
  const std::string driver = backend::testing::kTaskAndGeneratorStubs;
  const testing::Outcome outcome = RunAll({"spawn", "open_generator"}, build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  EXPECT_EQ(outcome.Output, "spawned\nopened\n");
}

// A generator opened one level below its lexical parent gets the parent's frame, which the opener's
// static-link slot holds.
TEST_F(OperationsRunTest, AGeneratorOpenedBelowItsParentGetsTheParentsFrame) {
  auto build = [&](FakeContext& c) {
    // One link between opener and parent makes GeneratorOpen load the frame from the static-link
    // slot instead of passing the opener's own frame pointer.
    c.GeneratorLinks["worker"] = 1;
    Temp(c, "block", Pointer(Type("int64")), Slot(-16));
    Define(c, "open_nested", [&] {
      // Puts the driver's fake parent frame into the static-link slot at -8. This must follow the
      // prologue and precede the open, which reads the slot.
      testing::Raw(c, "str", {testing::R("x1"), testing::M("x29", -8)});
      operations->GeneratorOpen(c, "worker", "block", Temp(c, "handle", Pointer(Type("int64")), Slot(-48)), {}, 1);
      testing::Raw(c, "ldr", {testing::R("x0"), testing::M("x29", -48)});
    });
  };
  // The stub compares the frame with &parent[1], an address that cannot equal the opener's real
  // x29, so passing the wrong frame fails the check. Returning &words[1], different from the block
  // itself, proves that the handle came from the stub.
  EXPECT_RAN(RunAll({"open_nested"}, build, R"(
void *open_nested(void *block, void *parent);
void worker(void) {}
static int64_t words[2], parent[2];
void *__vorn_generator_open(void (*entry)(void), void *block, void *frame) {
  CHECK(entry == worker && block == words && frame == &parent[1]);
  return &words[1];
}
int main(void) {
  CHECK(open_nested(words, &parent[1]) == &words[1]);
  return 0;
}
)"));
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
