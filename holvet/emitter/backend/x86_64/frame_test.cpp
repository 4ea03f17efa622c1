// The callee's side: prologue, parameter spilling, return values and epilogue.
#include "holvet/emitter/backend/x86_64/test_util.h"
#include "holvet/emitter/debug/fake_registry_test.h"
#include "holvet/emitter/x86_64/test_support.h"

namespace holvet::emitter::backend::x86_64 {
using ostel::platform::OutputKind;
}

namespace holvet::emitter::backend::x86_64 {
namespace {

// The tests drive the lowering directly: they declare symbols and frames in a fake context, call
// the prologue, call and epilogue methods in the order a compiled function needs them, and then
// compare the assembly text or run it against a C driver. googletest builds a new fixture for each
// test, so no lowering state carries over from one to the next.
class FrameTest : public SelectorTest {
 protected:
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
  // The lowering keeps the raw transport pointer, so transport must stay declared first: members
  // are built in declaration order and destroyed in reverse.
  std::unique_ptr<FunctionLowering> lowering = NewFunctionLowering(transport.get(), registry.get());
};

TEST_F(FrameTest, ProcedureFrameText) {
  std::string text = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
    DeclareFunction(c, "p", Function({}), qi::EntryKind::Procedure);
    Frame(c, "p", 32, 16, {"rbx"});
    lowering->Prologue(c, 1, {"p"}, "p", true, 3);
    testing::Raw(c, "nop", {});
    lowering->Epilogue(c, {}, "p", "", 4);
  });
  // The saved register is stored relative to rbp but described relative to the CFA, which is
  // rbp+16 once rbp is pushed: rbx at rbp-16 is CFA-32. A frame of 32 with homes ending at 16
  // leaves (32-16)/8 = 2 slots to clear, rbp-32 and rbp-24, so the clearing stops just below the
  // saved rbx.
  EXPECT_TRUE(HasSequence(
      text, {".local p", ".type p, @function", "p:", ".cfi_startproc", "push rbp", ".cfi_def_cfa_offset 16",
             ".cfi_offset rbp, -16", "mov rbp, rsp", ".cfi_def_cfa_register rbp", "sub rsp, 32", ".cfi_offset rbx, -32",
             "mov qword ptr [rbp-16], rbx", "mov qword ptr [rbp-32], 0", "mov qword ptr [rbp-24], 0", "nop",
             "mov rbx, qword ptr [rbp-16]", "mov rsp, rbp", "pop rbp", "ret"}));
}

TEST_F(FrameTest, ClearsTheVariablesBelowTheParameterHomes) {
  struct Case {
    std::int64_t h, p;
    int movs;
    bool rep;
  };
  // The number of slots to clear is (h-p)/8. 80 and 16 give 8, the largest count done with single
  // moves; 96 and 24 give 9, the smallest that takes the string store; 32 and 32 give 0, which
  // must emit neither form.
  for (const Case& k : {Case{80, 16, 8, false}, Case{96, 24, 0, true}, Case{32, 32, 0, false}}) {
    std::string text = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      DeclareFunction(c, "f", Function({}), qi::EntryKind::Procedure);
      Frame(c, "f", k.h, k.p);
      lowering->Prologue(c, 1, {"f"}, "f", true, 1);
    });
    int movs = 0;
    // Counts zero stores from the bottom of the frame upwards. With h 80 the eight addresses are
    // rbp-80 to rbp-24, exactly the range below the parameter homes. With h 32 the range also
    // takes in rbp-8, so the expected 0 shows that no zero static link is written there either.
    for (std::int64_t i = 0; i < 8; ++i) {
      movs += Count(text, "mov qword ptr [rbp-" + std::to_string(k.h - 8 * i) + "], 0");
    }
    EXPECT_EQ(movs, k.movs) << text;
    EXPECT_EQ(HasSequence(text, {"cld", "mov rax, 0", "mov rcx, 9", "mov rdi, rsp", "rep stosq"}), k.rep) << text;
  }
}

TEST_F(FrameTest, LocalsReadZeroOverAGarbageStack) {
  testing::Builder build = [&](FakeContext& c) {
    // One function on each side of the limit between moves and rep stosq: 80 with homes to 16 has
    // 8 slots, 96 with homes to 24 has 9. Both sizes are multiples of 16, which keeps rsp aligned
    // after the push of rbp.
    for (auto [name, h] : {std::pair<const char*, std::int64_t>{"eight", 80}, {"nine", 88 + 8}}) {
      DeclareFunction(c, name, Function({}, Type("int64")));
      Frame(c, name, h, h == 80 ? 16 : 24);
      // declareLocal is false because the C driver calls these functions by name; a .local symbol
      // could not be resolved from its object file.
      lowering->Prologue(c, 1, {name}, name, false, 1);
      testing::Raw(c, "xor", {Reg("eax"), Reg("eax")});
      // Ors every slot below the homes into rax, so a single bit left over from the old stack
      // makes the result nonzero. For h 80 the slots run from rbp-24 down to rbp-80.
      for (std::int64_t at = h == 80 ? 16 : 24; at < h; at += 8)
        testing::Raw(c, "or", {Reg("rax"), Mem("rbp", 64, -at - 8)});
      lowering->Epilogue(c, {}, name, "", 2);
    }
  };
  // dirty fills the stack area that the next call will reuse with a nonzero byte. The volatile
  // array keeps the stores from being dropped and noinline gives them a frame of their own below
  // main. It runs before each call, since the first callee overwrites part of the pattern.
  testing::Outcome outcome = testing::Run(*registry, Options({"eight", "nine"}), build, R"(
int64_t eight(void);
int64_t nine(void);
__attribute__((noinline)) static void dirty(void) {
  volatile unsigned char junk[4096];
  for (int i = 0; i < 4096; i++) junk[i] = 0xA5;
}
int main(void) {
  dirty();
  CHECK(eight() == 0);
  dirty();
  CHECK(nine() == 0);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output << outcome.Text;
}

TEST_F(FrameTest, ProgramMainAdoptsTheRootFrame) {
  testing::ContextOptions options = Options();
  options.CompilationKind = OutputKind::Program;
  testing::Builder build = [&](FakeContext& c) {
    DeclareFunction(c, "from_main", Function({}, nullptr, false, ts::DataTypeOrigin::C), qi::EntryKind::Procedure);
    Frame(c, "from_main", 0, 0);
    DeclareFunction(c, "main", Function({}, Type("int32")));
    Frame(c, "main", 16, 16);
    lowering->Prologue(c, 0, {"main"}, "main", false, 1);
    lowering->CallFunction(c, "from_main", "", {}, 0, {}, 2);
    // main's int32 result becomes the process status, so eax is cleared after the call, which may
    // have changed it.
    testing::Raw(c, "xor", {Reg("eax"), Reg("eax")});
    lowering->Epilogue(c, {}, "main", "", 3);
  };
  testing::Outcome outcome = testing::Run(*registry, options, build, R"(
extern void *__vorn_root_frame;
void from_main(void) {
  CHECK(ENTRY_ALIGNED());
  CHECK(__vorn_root_frame != NULL);
  printf("main ran\n");
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output << outcome.Text;
  EXPECT_EQ(outcome.Output, "main ran\n");
  // Both runtime calls come before the frame is reserved but after rbp is set. At that point the
  // return address and the pushed rbp make 16 bytes, so the calls leave from an aligned stack.
  EXPECT_TRUE(HasSequence(outcome.Text, {"mov rbp, rsp", ".cfi_def_cfa_register rbp", "call rt.adopt_root_frame",
                                         "call __vorn_process_initialize", "sub rsp, 16"}));
  EXPECT_EQ(Count(outcome.Text, ".local main"), 0);

  // The same function name in a library is an ordinary function: neither runtime call may appear,
  // because the host program owns process start.
  options.BinaryKind = OutputKind::Library;
  options.CompilationKind = OutputKind::Library;
  std::string library = testing::BuildText(*registry, options, [&](FakeContext& c) {
    DeclareFunction(c, "main", Function({}, Type("int32")));
    Frame(c, "main", 16, 16);
    lowering->Prologue(c, 0, {"main"}, "main", false, 1);
  });
  EXPECT_EQ(Count(library, "call rt.adopt_root_frame"), 0);
  EXPECT_EQ(Count(library, "call __vorn_process_initialize"), 0);
}

TEST_F(FrameTest, StaticLinkCodeByDepthAndKind) {
  struct Case {
    const char* name;
    OutputKind kind;
    std::int32_t depth;
    bool debug;
    bool seed;
    bool zero, root, create;
  };
  // A depth-1 function of a program gets a link only when it is seeded or built for debugging, and
  // then from rt.root_static_link. Depth 0 and a library's depth 1 have no parent frame and store
  // zero, while depth 2 has its link made by rt.create_static_link. The rows expect at most one of
  // the three.
  for (const Case& k : {Case{"program depth 1", OutputKind::Program, 1, false, false, false, false, false},
                        Case{"program depth 1 seeded", OutputKind::Program, 1, false, true, false, true, false},
                        Case{"program depth 1 debug", OutputKind::Program, 1, true, false, false, true, false},
                        Case{"library depth 1", OutputKind::Library, 1, false, false, true, false, false},
                        Case{"depth 0", OutputKind::Program, 0, false, false, true, false, false},
                        Case{"depth 2", OutputKind::Program, 2, false, false, false, false, true}}) {
    testing::ContextOptions options = Options();
    options.BinaryKind = k.kind;
    if (k.debug) options.Optimization = ostel::platform::Optimization::Debug;
    std::string text = testing::BuildText(*registry, options, [&](FakeContext& c) {
      if (k.seed) c.StaticLinkSeeds.insert("f");
      DeclareFunction(c, "f", Function({}), qi::EntryKind::Procedure);
      // Equal sizes leave no variables to clear, so a zero stored in this frame can come from the
      // static link alone.
      Frame(c, "f", 16, 16);
      lowering->Prologue(c, k.depth, {"f"}, "f", true, 1);
    });
    EXPECT_EQ(Count(text, "mov qword ptr [rbp-8], 0"), k.zero ? 1 : 0) << k.name;
    EXPECT_EQ(Count(text, "call rt.root_static_link"), k.root ? 1 : 0) << k.name;
    EXPECT_EQ(Count(text, "call rt.create_static_link"), k.create ? 1 : 0) << k.name;
  }
}

TEST_F(FrameTest, ReturnValuesAndSpills) {
  std::string text = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
    DeclareFunction(c, "f", Function({String(), Type("int64")}, Type("float32")));
    placement::FunctionPlacement& f = Frame(c, "f", 48, 32);
    f.activationRecord.returnLocation = Returns({"xmm0"});
    f.parameterCallerLocation[Param("f", 0)] = InPair("rdi", "rsi");
    // The second parameter already lies in the caller's area. Its home, rbp+16, is that same slot
    // just above the saved rbp and the return address, so the prologue must not move it.
    f.parameterCallerLocation[Param("f", 1)] = OnStack(0);
    f.parameterCalleeLocation[Param("f", 0)] = HomeSlot(-32);
    f.parameterCalleeLocation[Param("f", 1)] = HomeSlot(16);
    f.parameterTransportType[Param("f", 0)] = String();
    f.parameterTransportType[Param("f", 1)] = Type("int64");
    c.Symbols().Insert("result", qi::NewSymbol("result", qi::EntryKind::Variable, Type("float32")));
    // The result variable lies in the cleared range, which for 48 and 32 is rbp-48 and rbp-40. It
    // therefore reads zero until the body assigns it.
    c.SetVariableHome("result", Slot(-40));
    lowering->Prologue(c, 1, {"f"}, "f", true, 1);
    lowering->LoadReturnVariable(c, "f", "result", {}, 2);
    lowering->Epilogue(c, {}, "f", "", 3);
  });
  EXPECT_TRUE(HasSequence(text, {"sub rsp, 48", "mov qword ptr [rbp-32], rdi", "mov qword ptr [rbp-24], rsi",
                                 "mov qword ptr [rbp-48], 0", "mov qword ptr [rbp-40], 0"}))
      << text;
  EXPECT_EQ(Count(text, "mov qword ptr [rbp+16], rdx"), 0);
  // The result is float32, so it is loaded with movss, and it must be in xmm0 before mov rsp, rbp
  // gives up the frame it is read from.
  EXPECT_TRUE(HasSequence(text, {"movss xmm0, dword ptr [rbp-40]", "mov rsp, rbp"}));
}

TEST_F(FrameTest, SpillRefusals) {
  struct Case {
    const char* name;
    placement::ParameterCallerLocation caller;
    bool function;
    int code;
    const char* text;
  };
  placement::ParameterCallerLocation set;
  set.RegisterSet = placement::RegisterSetSlot{{"rdi", "rsi", "rdx"}};
  // The first row has neither a stack, a register nor a pair location, so it fails before its type
  // is looked at. The second has a usable register, but a function type matches none of the spill
  // branches and reaches the failure at their end.
  for (const Case& k :
       {Case{"register set", set, false, 22007, "expected caller's register location for register-passed parameter: "},
        Case{"function value", InReg("rdi"), true, 22006,
             "unsupported data type for register-passed parameter spilling: "}}) {
    Raised raised = Catch([&] {
      testing::BuildText(*registry, Options(), [&](FakeContext& c) {
        const TypeDescriptor* parameter = k.function ? Function({}) : Type("int64");
        DeclareFunction(c, "f", Function({parameter}), qi::EntryKind::Procedure);
        placement::FunctionPlacement& f = Frame(c, "f", 16, 16);
        f.parameterCallerLocation[Param("f", 0)] = k.caller;
        f.parameterCalleeLocation[Param("f", 0)] = HomeSlot(-16);
        f.parameterTransportType[Param("f", 0)] = parameter;
        lowering->Prologue(c, 1, {"f"}, "f", true, 1);
      });
    });
    EXPECT_EQ(raised.code, k.code) << k.name;
    // rfind with position 0 can match at the start alone, so this is a prefix test; what follows
    // the prefix is left open.
    EXPECT_EQ(raised.text.rfind(k.text, 0), 0u) << k.name << ": " << raised.text;
  }
}

// A depth-2 function taking a 6-byte record in rdi spills it through r11, since r10 holds the
// static-link operand until rt.create_static_link, and then reaches its parent's variable.
TEST_F(FrameTest, NestedFunctionWithRecordParameterReachesItsParent) {
  const TypeDescriptor* u8 = Type("uint8");
  const TypeDescriptor* r6 = Record({u8, u8, u8, u8, u8, u8});
  testing::Builder build = [&](FakeContext& c) {
    const TypeDescriptor* i64 = Type("int64");
    DeclareFunction(c, "inner", Function({r6}, i64));
    placement::FunctionPlacement& inner = Frame(c, "inner", 16, 16);
    inner.activationRecord.returnLocation = Returns({"rax"});
    inner.parameterCallerLocation[Param("inner", 0)] = InReg("rdi");
    inner.parameterCalleeLocation[Param("inner", 0)] = HomeSlot(-16);
    inner.parameterTransportType[Param("inner", 0)] = r6;
    DeclareFunction(c, "outer", Function({}, i64));
    Frame(c, "outer", 48, 16);
    // inner follows its static link into outer's frame, so outer needs a link of its own, which a
    // program's depth-1 function gets only when seeded.
    c.StaticLinkSeeds.insert("outer");

    lowering->Prologue(c, 1, {"outer"}, "outer", false, 1);
    testing::Raw(c, "mov", {Mem("rbp", 64, -16), Imm32(100)});
    // Little-endian stores lay out the record as the bytes 1, 2, 3, 4 at rbp-32 and 5, 6 at
    // rbp-28, which add up to 21.
    testing::Raw(c, "mov", {Mem("rbp", 32, -32), Imm32(0x04030201)});
    testing::Raw(c, "mov", {Mem("rbp", 16, -28), NewImmediateOperand(elf::Value(std::int16_t(0x0605)))});
    c.SetTemporaryHome("rec", Slot(-32));
    c.SetTemporaryHome("res", Slot(-40));
    lowering->CallFunction(c, "inner", "", {Temp(c, "rec", r6)}, 0, {}, 2);
    lowering->StoreReturnVariable(c, "inner", "", Temp(c, "res", i64), {}, 2);
    testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -40)});
    testing::Raw(c, "add", {Reg("rax"), Mem("rbp", 64, -16)});
    lowering->Epilogue(c, {}, "outer", "", 3);

    lowering->Prologue(c, 2, {"inner"}, "inner", true, 4);
    testing::Raw(c, "xor", {Reg("eax"), Reg("eax")});
    for (int i = 0; i < 6; ++i) {
      testing::Raw(c, "movzx", {Reg("ecx"), Mem("rbp", 8, -16 + i)});
      testing::Raw(c, "add", {Reg("rax"), Reg("rcx")});
    }
    // The link at rbp-8 is outer's frame pointer, so rcx-16 is the variable outer set to 100.
    // inner reads it before adding 5 and returns 21 + 100 = 121; outer then adds the changed 105,
    // giving 226. A wrong link or a lost store changes the sum.
    testing::Raw(c, "mov", {Reg("rcx"), Mem("rbp", 64, -8)});
    testing::Raw(c, "add", {Reg("rax"), Mem("rcx", 64, -16)});
    testing::Raw(c, "add", {Mem("rcx", 64, -16), Imm32(5)});
    lowering->Epilogue(c, {}, "inner", "", 5);
  };
  // The driver's main is C and runs no program prologue, so it sets the root frame itself before
  // outer's prologue asks for the root static link.
  testing::Outcome outcome = testing::Run(*registry, Options({"outer"}), build, R"(
extern void *__vorn_root_frame;
int64_t outer(void);
int main(void) {
  __vorn_root_frame = __builtin_frame_address(0);
  CHECK(outer() == 21 + 100 + 105);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output << outcome.Text;
  EXPECT_TRUE(HasSequence(outcome.Text, {"mov r11, rdi", "mov byte ptr [rbp-16], r11b"})) << outcome.Text;
}

// With debug information the prologue carries the declaration row, its last instruction the
// prologue end, every lowering's first instruction its token's row with the operation's name, and
// the epilogue the epilogue begin; the text assembles.
TEST_F(FrameTest, SourceRowsWithDebugInformation) {
  holvet::emitter::debug::testing::FakeRegistry debug;
  testing::ContextOptions options = DebugOptions(debug, {"p"});
  debug.Put(1, 1, 3, 1, "procedure p()");
  debug.Put(1, 2, 4, 3, "q()");
  debug.Put(1, 3, 5, 1, "end");
  debug.AddFunction("p", "p", Function({}), true, false, 1);
  std::string text = testing::BuildText(*registry, options, [&](FakeContext& c) {
    DeclareFunction(c, "p", Function({}), qi::EntryKind::Procedure);
    Frame(c, "p", 16, 16);
    DeclareFunction(c, "q", Function({}, nullptr, false, ts::DataTypeOrigin::C), qi::EntryKind::Procedure);
    Frame(c, "q", 0, 0);
    lowering->Prologue(c, 1, {"p"}, "p", false, 1);
    lowering->CallFunction(c, "q", "", {}, 0, {}, 2);
    lowering->Epilogue(c, {}, "p", "", 3);
  });
  EXPECT_TRUE(HasSequence(text, {"# procedure p()", "# prologue", ".loc 1 3 1", "push rbp"})) << text;
  // Under the debug bit every depth-1 procedure of a program seeds its static link.
  EXPECT_TRUE(HasSequence(text, {"sub rsp, 16", "call rt.root_static_link", ".loc 1 3 1 prologue_end"})) << text;
  // q takes no arguments and needs no stack area, so loading the static-link operand is the call's
  // first instruction and carries the row.
  EXPECT_TRUE(HasSequence(text, {"# q()", "# call", ".loc 1 4 3", "mov r10d, 0"})) << text;
  EXPECT_TRUE(HasSequence(text, {".loc 1 5 1 epilogue_begin", "mov rsp, rbp"})) << text;
  holvet::emitter::x86_64::testing::Scratch dir;
  dir.Write("p.s", text);
  // Fatal warnings make the assembler reject text it would otherwise accept with a complaint, such
  // as doubtful directives.
  auto as = holvet::emitter::x86_64::testing::RunCommand("as --64 --fatal-warnings -o " + dir.File("p.o") + " " +
                                                         dir.File("p.s"));
  EXPECT_EQ(as.status, 0) << as.output << text;
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
