// The runtime-failure lowering: guards on the hot path, cold stubs, islands, trampolines and
// what a failing program reports.
#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

// Checks the failure lowering twice over: as assembly text, and as linked programs whose output
// and exit status are compared. A guard registers its reason and defers a stub in the context; the
// stubs are written out later, and the trampolines follow from the registered reasons. The tests
// therefore emit guards first, then pending stubs, then trampolines.
class FailureTest : public SelectorTest {
 protected:
  // The lowering has no fields of its own: pending stubs and registered reasons live in the
  // context, so one object can serve several units in a test.
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  // Builds one function around the body. The nop takes the label f, which leaves the body's first
  // instruction free for labels of its own. The stubs come after the ret so that the hot path
  // cannot run into them, and the trampolines come last because their set is known once the guards
  // have registered their reasons.
  std::string Unit(const std::function<void(FakeContext&)>& body) {
    return testing::BuildText(*registry, Options(), [&](FakeContext& c) {
      testing::Raw(c, "nop", {}, {"f"});
      body(c);
      testing::Raw(c, "ret", {});
      failures->InsertPendingGuardStubs(c);
      failures->InsertReasonTrampolines(c);
    });
  }
};

TEST_F(FailureTest, GuardsBranchToColdStubsInGuardOrder) {
  std::string text = Unit([&](FakeContext& c) {
    // The branch names the condition that must hold, so the emitted jump is its inverse: jle
    // becomes jg to the cold stub. The next guard shows that the spelling may be upper case.
    failures->FailureIfConditionNotMet(c, "jle", FailureReason::IndexOutOfRange, 3);
    failures->FailureIfConditionNotMet(c, "JNO", FailureReason::SignedArithmeticOverflow, 4);
    // A 64-bit value fills its register, so narrowing and widening could not change it and the
    // check returns before it takes a scratch register.
    failures->FailureIfSignedResultOutOfRange(c, "rbx", OperandSize::Qword, FailureReason::CastOutOfRange, 5);
    failures->FailureIfUnsignedResultOutOfRange(c, "rbx", OperandSize::Qword, FailureReason::CastOutOfRange, 5);
  });
  EXPECT_TRUE(HasSequence(text, {"jg .Lguard.cold.1", "jo .Lguard.cold.2", "ret", ".Lguard.cold.1:", "movabs rsi, -1",
                                 "jmp .Lrt_runtime_failure_map_reason_index_out_of_range", ".Lguard.cold.2:",
                                 "movabs rsi, -1", "jmp .Lrt_runtime_failure_map_reason_signed_arithmetic_overflow"}))
      << text;
  // The 64-bit range checks registered nothing and emitted nothing.
  EXPECT_EQ(Count(text, ".Lrt_runtime_failure_map_reason_cast_out_of_range:"), 0);
  // The inverse is looked up before the reason is registered or a label number is drawn, so an
  // unsupported branch fails with nothing emitted for it.
  Raised raised = Catch(
      [&] { Unit([&](FakeContext& c) { failures->FailureIfConditionNotMet(c, "jz", FailureReason::Unknown, 1); }); });
  EXPECT_EQ(raised.code, 25006);
  EXPECT_EQ(raised.text, "x86_64 guard lowering has no inverse for conditional jump: jz");
}

TEST_F(FailureTest, RangeChecksWidenAndCompare) {
  // A check widens the narrow view into a scratch register and compares it with the full register.
  // With 200 in rbx, the signed byte check reads bl as -56, which differs from 200, so the guard
  // jumps. The unsigned word check turns 65536 into 0 and jumps too. For an unsigned dword a plain
  // 32-bit mov is enough, since it clears the upper half of r10.
  std::string text = Unit([&](FakeContext& c) {
    failures->FailureIfSignedResultOutOfRange(c, "rbx", OperandSize::Byte, FailureReason::CastOutOfRange, 1);
    failures->FailureIfSignedResultOutOfRange(c, "r12", OperandSize::Dword, FailureReason::CastOutOfRange, 1);
    failures->FailureIfUnsignedResultOutOfRange(c, "rbx", OperandSize::Word, FailureReason::CastOutOfRange, 1);
    failures->FailureIfUnsignedResultOutOfRange(c, "r12", OperandSize::Dword, FailureReason::CastOutOfRange, 1);
  });
  EXPECT_TRUE(HasSequence(text, {"movsx r10, bl", "cmp r10, rbx", "jne .Lguard.cold.1", "movsxd r10, r12d",
                                 "cmp r10, r12", "jne .Lguard.cold.2", "movzx r10, bx", "cmp r10, rbx",
                                 "jne .Lguard.cold.3", "mov r10d, r12d", "cmp r10, r12", "jne .Lguard.cold.4"}))
      << text;
  for (auto [reg, size] :
       {std::pair<const char*, OperandSize>{"xmm2", OperandSize::Dword}, {"rax", OperandSize::Qword}}) {
    // The flag selects the check, not the kind of register: rax goes to the floating check and
    // xmm2 to the integer one, so both meet the wrong class.
    bool floating = std::string(reg) == "rax";
    Raised raised = Catch([&] {
      Unit([&](FakeContext& c) {
        if (floating) {
          failures->FailureIfFloatingResultNonFinite(c, reg, size, 1);
        } else {
          failures->FailureIfSignedResultOutOfRange(c, reg, size, FailureReason::CastOutOfRange, 1);
        }
      });
    });
    EXPECT_EQ(raised.code, 22011) << reg;
  }
}

TEST_F(FailureTest, NonFiniteCheckAloneGetsBothTrampolinesAndTheClassifier) {
  std::string text = Unit([&](FakeContext& c) {
    // The stub carries one reason, but the guard registers both floating reasons, because which
    // one applies is decided at run time in the classifier.
    failures->FailureIfFloatingResultNonFinite(c, "xmm0", OperandSize::Qword, 2);
    failures->FailureIfFloatingResultNonFinite(c, "xmm0", OperandSize::Dword, 3);
  });
  EXPECT_TRUE(HasSequence(text, {"movapd xmm1, xmm0", "subsd xmm1, xmm0", "ucomisd xmm1, xmm1", "jb .Lguard.cold.1"}));
  // A float64 already in xmm0 needs no move, so the source reference takes the cold label.
  EXPECT_TRUE(HasSequence(text, {".Lguard.cold.1:", "movabs rsi, -1", "jmp .Lrt_runtime_failure_map_classify_floating",
                                 ".Lguard.cold.2:", "cvtss2sd xmm0, xmm0", "movabs rsi, -1"}));
  // The classifier compares xmm0 with itself. A NaN is unordered and sets the carry flag, so jb
  // takes it to the invalid trampoline; an infinity equals itself and falls through to the
  // overflow one. A float32 was already widened in its stub, which keeps infinities and NaNs, so
  // one classifier serves both sizes.
  EXPECT_TRUE(HasSequence(
      text, {".Lrt_runtime_failure_map_reason_floating_arithmetic_invalid:", "mov edi, 6", "xor rdx, rdx",
             "call rt.runtime_failure", "ud2",
             ".Lrt_runtime_failure_map_reason_floating_arithmetic_overflow:", "mov edi, 7", "xor rdx, rdx",
             "call rt.runtime_failure", "ud2", ".Lrt_runtime_failure_map_classify_floating:", "ucomisd xmm0, xmm0",
             "jb .Lrt_runtime_failure_map_reason_floating_arithmetic_invalid",
             "jmp .Lrt_runtime_failure_map_reason_floating_arithmetic_overflow"}))
      << text;
}

TEST_F(FailureTest, TrampolinesAndMessages) {
  std::string text = Unit([&](FakeContext& c) {
    // The message label is empty, so no data item is written and rcx is cleared to tell the
    // runtime that there is no message.
    failures->FailureWithMessage(c, FailureReason::ExplicitPanic, {"here"}, "", "", 1);
    failures->Failure(c, FailureReason::AssertionFailed, 2);
    failures->Failure(c, FailureReason::DivisionByZero, 3);
    failures->FailureIfConditionNotMet(c, "je", FailureReason::ExplicitPanic, 4);
  });
  EXPECT_TRUE(HasSequence(
      text, {".Lhere:", "movabs rsi, -1", "xor rcx, rcx", "jmp .Lrt_runtime_failure_map_reason_explicit_panic"}));
  // A failure of a message reason without a message clears rcx too, on the way and in a guard's stub.
  EXPECT_TRUE(HasSequence(
      text, {"movabs rsi, -1", "xor rcx, rcx", "jmp .Lrt_runtime_failure_map_reason_assertion_failed"}));
  EXPECT_FALSE(HasSequence(text, {"movabs rsi, -1", "xor rcx, rcx", "jmp .Lrt_runtime_failure_map_reason_division_by_zero"}));
  EXPECT_TRUE(HasSequence(text, {".Lguard.cold.1:", "movabs rsi, -1", "xor rcx, rcx",
                                 "jmp .Lrt_runtime_failure_map_reason_explicit_panic"}))
      << text;
  EXPECT_EQ(Count(text, ".section .rodata.str1.1,\"aMS\",@progbits,1"), 0) << text;
  // Trampolines are counted per reason, not per failure: the explicit panic is raised twice but
  // has one trampoline, and the assertion has the other. Division by zero accounts for the single
  // plain report below.
  EXPECT_EQ(Count(text, "call __vorn_runtime_failure_report_message"), 2);
  EXPECT_EQ(Count(text, "call rt.runtime_failure"), 1);
  // A push before the call would shift the stack by 8 and break the alignment the runtime is
  // entered with.
  EXPECT_EQ(Count(text, "push rax"), 0);
  // With no registered reason the trampoline step returns at once, so not even a ud2 is left
  // behind.
  EXPECT_EQ(Count(Unit([](FakeContext&) {}), "ud2"), 0);

  std::string mapped = testing::BuildText(*registry, Options(), [&](FakeContext& c) {
    c.SourceContextMap = true;
    c.CurrentSourceFile = 3;
    failures->Failure(c, FailureReason::DivisionByZero, 17);
    failures->InsertReasonTrampolines(c);
    // The check sits inside the builder because the context is handed to it there.
    EXPECT_EQ(c.Sites, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 17}}));
  });
  // The reference packs the file number into the upper 32 bits and the index into the lower ones:
  // file 3 and index 17 give 12884901905.
  EXPECT_TRUE(HasSequence(mapped, {"movabs rsi, " + std::to_string((std::int64_t{3} << 32) | 17)}));
  EXPECT_TRUE(HasSequence(mapped, {"lea rdx, [rip+.Lrt_runtime_failure_map]"}));
}

TEST_F(FailureTest, FloatingDivisorTest) {
  std::string text = Unit([&](FakeContext& c) {
    failures->FailureIfFloatingDivisorIsZero(c, "xmm3", OperandSize::Dword, 1);
    failures->FailureIfFloatingDivisorIsZero(c, "xmm4", OperandSize::Qword, 1);
  });
  // Clearing the sign bit makes negative zero compare equal to zero: 0x80000000 masked with
  // 0x7fffffff is 0. A NaN keeps nonzero bits and passes the guard. The 64-bit mask does not fit
  // the immediate of an and, so it is first loaded into the second scratch register, r10.
  EXPECT_TRUE(
      HasSequence(text, {"movq r11, xmm3", "and r11d, 2147483647", "cmp r11d, 0", "je .Lguard.cold.1", "movq r11, xmm4",
                         "movabs r10, 9223372036854775807", "and r11, r10", "cmp r11, 0", "je .Lguard.cold.2"}))
      << text;
}

// Failing guards end the process with the runtime's report; straight-line code passes an island.
TEST_F(FailureTest, FailingProgramsReport) {
  testing::Builder build = [&](FakeContext& c) {
    // The push matters for alignment too: a function is entered with the stack 8 bytes off a
    // multiple of 16, and pushing rbp restores the multiple that the trampolines' call relies on.
    auto open = [&](const char* name) {
      testing::Raw(c, "push", {Reg("rbp")}, {name});
      testing::Raw(c, "mov", {Reg("rbp"), Reg("rsp")});
    };
    auto close = [&] {
      testing::Raw(c, "mov", {Reg("rsp"), Reg("rbp")});
      testing::Raw(c, "pop", {Reg("rbp")});
      testing::Raw(c, "ret", {});
      // The pending stubs are written right after each ret, out of the way of straight-line
      // execution and ahead of the next function.
      failures->InsertPendingGuardStubs(c);
    };
    open("overflow");
    // Adding 0 to the largest int32 leaves the overflow flag clear, while adding 1 sets it, so the
    // argument decides whether the guard jumps.
    testing::Raw(c, "mov", {Reg("eax"), Imm32(0x7fffffff)});
    testing::Raw(c, "add", {Reg("eax"), Reg("edi")});
    failures->FailureIfConditionNotMet(c, "jno", FailureReason::SignedArithmeticOverflow, 1);
    close();
    open("classify64");
    // Moving the value out of xmm0 makes the stub bring it back, since the classifier reads xmm0.
    testing::Raw(c, "movapd", {Reg("xmm2"), Reg("xmm0")});
    failures->FailureIfFloatingResultNonFinite(c, "xmm2", OperandSize::Qword, 2);
    close();
    open("classify32");
    testing::Raw(c, "movapd", {Reg("xmm3"), Reg("xmm0")});
    failures->FailureIfFloatingResultNonFinite(c, "xmm3", OperandSize::Dword, 3);
    close();
    open("message");
    failures->FailureWithMessage(c, FailureReason::AssertionFailed, {}, "message.1", "the end has come", 4);
    close();
    open("island");
    // The guard requires a nonzero argument: island(1) jumps over the stub and returns 42, and
    // island(0) enters it.
    testing::Raw(c, "cmp", {Reg("rdi"), Imm32(0)});
    failures->FailureIfConditionNotMet(c, "jne", FailureReason::IndexOutOfRange, 5);
    failures->InsertPendingGuardStubIsland(c);
    testing::Raw(c, "mov", {Reg("eax"), Imm32(42)});
    close();
    // The trampolines are emitted once for the whole unit, since stubs from different functions
    // share them by reason.
    failures->InsertReasonTrampolines(c);
  };
  // Several modes make a passing call before the failing one, so a guard that fired every time
  // would be caught as well. The inf32 mode uses negative infinity, which must be reported as
  // overflow like the positive one.
  const std::string driver = R"(
void overflow(int32_t x);
void classify64(double x);
void classify32(float x);
void message(void);
int64_t island(int64_t x);
int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "";
  if (!strcmp(mode, "overflow")) { overflow(0); printf("passed\n"); overflow(1); }
  if (!strcmp(mode, "nan")) { classify64(1.0); classify64(0.0 / 0.0); }
  if (!strcmp(mode, "inf")) classify64(1.0 / 0.0);
  if (!strcmp(mode, "inf32")) { classify32(2.0f); classify32(-1.0f / 0.0f); }
  if (!strcmp(mode, "message")) message();
  if (!strcmp(mode, "island")) { CHECK(island(1) == 42); printf("island passed\n"); island(0); }
  return 0;
}
)";
  // The mode is the program's argument, and the output is compared in full, so an extra or missing
  // line fails the case.
  struct Case {
    const char* mode;
    const char* output;
  };
  for (const Case& k : {Case{"overflow", "passed\nruntime failure: signed_arithmetic_overflow\n"},
                        Case{"nan", "runtime failure: floating_arithmetic_invalid\n"},
                        Case{"inf", "runtime failure: floating_arithmetic_overflow\n"},
                        Case{"inf32", "runtime failure: floating_arithmetic_overflow\n"},
                        Case{"message", "runtime failure: assertion_failed: the end has come\n"},
                        Case{"island", "island passed\nruntime failure: index_out_of_range\n"}}) {
    testing::Outcome outcome = testing::Run(
        *registry, Options({"overflow", "classify64", "classify32", "message", "island"}), build, driver, k.mode);
    EXPECT_EQ(outcome.Problems, "") << k.mode;
    EXPECT_EQ(outcome.Status, 2) << k.mode << outcome.Output;
    EXPECT_EQ(outcome.Output, k.output) << k.mode;
    // Label numbers run through the whole unit: the first three functions with guards take 1 to 3,
    // the message function draws none because its failure is unconditional, the island's guard
    // takes 4 and the island itself 5.
    if (std::string(k.mode) == "island") {
      EXPECT_TRUE(HasSequence(outcome.Text, {"je .Lguard.cold.4", "jmp .Lguard.island.5", ".Lguard.cold.4:",
                                             "movabs rsi, -1", "jmp .Lrt_runtime_failure_map_reason_index_out_of_range",
                                             ".Lguard.island.5:", "nop", "mov eax, 42"}))
          << outcome.Text;
    }
  }
  // The trampolines enter the runtime with the System V alignment: a driver standing in for the
  // runtime's report checks it at entry.
  const std::string reports = R"(
_Noreturn void __vorn_runtime_failure_report(int32_t reason, int64_t reference, const uint64_t *map) {
  printf("report %d %s\n", reason, ENTRY_ALIGNED() ? "aligned" : "misaligned");
  exit(2);
}
_Noreturn void __vorn_runtime_failure_report_message(int32_t reason, int64_t reference, const uint64_t *map,
                                                     const char *message) {
  printf("report %d %s: %s\n", reason, ENTRY_ALIGNED() ? "aligned" : "misaligned", message);
  exit(2);
}
)";
  // The numbers are the reasons the trampolines load into edi. The cases cover an ordinary stub,
  // the route through the classifier and a failure with a message, so both report functions are
  // entered.
  for (const Case& k : {Case{"overflow", "passed\nreport 2 aligned\n"}, Case{"inf32", "report 7 aligned\n"},
                        Case{"message", "report 14 aligned: the end has come\n"}}) {
    testing::Outcome outcome =
        testing::Run(*registry, Options({"overflow", "classify64", "classify32", "message", "island"}), build,
                     reports + driver, k.mode);
    EXPECT_EQ(outcome.Problems, "") << k.mode;
    EXPECT_EQ(outcome.Output, k.output) << k.mode;
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
