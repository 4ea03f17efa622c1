// Guards, cold stubs, islands, trampolines and failures with a message.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

class FailureTest : public SelectorTest {
 protected:
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();
};

// The moves that load -1 into x1, sixteen bits at a time. Stubs and direct failures begin with
// them as long as the context has no source map.
const Lines kNoSource = {"movz x1, #65535", "movk x1, #65535, lsl #16", "movk x1, #65535, lsl #32",
                         "movk x1, #65535, lsl #48"};

// "b.lo" is the condition for going on, so "b.hs" is expected. The 64-bit range check leaves no
// trace: there are two guards and two stubs, although three checks were asked for. Neither reason
// carries a message, so no stub touches x3.
TEST_F(FailureTest, GuardsBranchToTheirOwnStubsAfterTheFunction) {
  failures->FailureIfConditionNotMet(c(), OperationCode("b.lo"), FailureReason::IndexOutOfRange, 4);
  failures->FailureIfSignedResultOutOfRange(c(), Register("x0"), OperandSize::Dword, FailureReason::SignedArithmeticOverflow, 5);
  failures->FailureIfSignedResultOutOfRange(c(), Register("x0"), OperandSize::Qword, FailureReason::SignedArithmeticOverflow, 6);
  testing::Raw(c(), "ret", {});
  failures->InsertPendingGuardStubs(c());
  Lines expected = {"b.hs guard.cold.1", "sxtw x9, w0", "cmp x9, x0", "b.ne guard.cold.2", "ret"};
  expected.insert(expected.end(), kNoSource.begin(), kNoSource.end());
  expected.push_back("b rt_runtime_failure_map_reason_index_out_of_range");
  expected.insert(expected.end(), kNoSource.begin(), kNoSource.end());
  expected.push_back("b rt_runtime_failure_map_reason_signed_arithmetic_overflow");
  EXPECT_EQ(Instructions(), expected);
  // Writing the stubs also empties the queue; otherwise a later call would define the same cold
  // labels twice.
  EXPECT_TRUE(c().PendingGuardStubs().empty());
  const std::string text = Printed();
  EXPECT_LT(text.find(".Lguard.cold.1:"), text.find(".Lguard.cold.2:")) << text;
}

// The order inside the lowering is what is tested: since the inverse is looked up first, the
// refusal leaves neither a reason behind, which would bring a useless trampoline, nor half a
// guard.
TEST_F(FailureTest, ABranchWithoutAnInverseIsRefusedBeforeAnything) {
  auto raised = Catch([&] { failures->FailureIfConditionNotMet(c(), OperationCode("cbz"), FailureReason::DivisionByZero, 4); });
  EXPECT_EQ(raised.code, 24006);
  EXPECT_EQ(raised.text, "AArch64 guard lowering has no inverse for conditional branch: cbz");
  EXPECT_TRUE(c().RuntimeFailureReasons().empty());
  EXPECT_TRUE(Instructions().empty());
}

// One guard brings both trampolines, for reasons 6 and 7, because either may be the outcome. The
// stub does not name a reason: it widens s1 into d0 and goes to the classifier, which stands
// behind the trampolines.
TEST_F(FailureTest, NonFiniteResultsAreClassifiedAtTheEnd) {
  failures->FailureIfFloatingResultNonFinite(c(), Register("s1"), OperandSize::Dword, 4);
  testing::Raw(c(), "ret", {});
  failures->InsertPendingGuardStubs(c());
  failures->InsertReasonTrampolines(c());
  Lines expected = {"fsub s16, s1, s1", "fcmp s16, s16", "b.vs guard.cold.1", "ret", "fcvt d0, s1"};
  expected.insert(expected.end(), kNoSource.begin(), kNoSource.end());
  for (const char* line : {"b rt_runtime_failure_map_classify_floating", "movz w0, #6", "mov x2, #0",
                           "bl rt.runtime_failure", "brk #0", "movz w0, #7", "mov x2, #0", "bl rt.runtime_failure",
                           "brk #0", "fcmp d0, d0", "b.vs rt_runtime_failure_map_reason_floating_arithmetic_invalid",
                           "b rt_runtime_failure_map_reason_floating_arithmetic_overflow"}) {
    expected.push_back(line);
  }
  EXPECT_EQ(Instructions(), expected);
}

// The panic is registered first but has the higher number, 15, and must come after division by
// zero, which is 1. The order thus follows the reason and not the time of registration.
TEST_F(FailureTest, TrampolinesByReasonAscending) {
  c().SourceContextMap = true;
  failures->Failure(c(), FailureReason::ExplicitPanic, 0x0102);
  failures->FailureIfConditionNotMet(c(), OperationCode("b.eq"), FailureReason::DivisionByZero, 4);
  failures->InsertPendingGuardStubs(c());
  failures->InsertReasonTrampolines(c());
  const Lines all = Instructions();
  // Only a failure with a message sets x3: every other way to the message report clears it.
  EXPECT_TRUE(HasSequence(all, {"movz x1, #258", "movk x1, #1, lsl #32", "mov x3, #0",
                                "b rt_runtime_failure_map_reason_explicit_panic"}));
  // With the source map on, x2 gets the map's address and not 0. The last line expected is the
  // start of the next trampoline, which shows that 15 follows 1 directly.
  EXPECT_TRUE(HasSequence(all, {"movz w0, #1", "adrp x2, .Lrt_runtime_failure_map",
                                "add x2, x2, :lo12:.Lrt_runtime_failure_map", "bl rt.runtime_failure", "brk #0",
                                "movz w0, #15"}));
  EXPECT_TRUE(HasSequence(all, {"bl __vorn_runtime_failure_report_message", "brk #0"}));
  Reset();
  // After the reset no reason is registered, so not even the classifier is written.
  failures->InsertReasonTrampolines(c());
  EXPECT_TRUE(Instructions().empty());
}

// Three ways to a reason with a message are tried. Without a label, x3 is cleared right after the
// four moves of x1, hence index 4, and no string section appears. With a label, x3 gets the
// address of the text. A guard has no text to give, so its stub must clear x3 itself.
TEST_F(FailureTest, MessagesAndStubsOfMessageReasons) {
  failures->FailureWithMessage(c(), FailureReason::AssertionFailed, {"l"}, "", "", 4);
  EXPECT_EQ(Instructions().back(), "b rt_runtime_failure_map_reason_assertion_failed");
  EXPECT_EQ(Instructions()[4], "mov x3, #0");
  EXPECT_EQ(Printed().find(".rodata.str1.1"), std::string::npos);
  Reset();
  failures->FailureWithMessage(c(), FailureReason::AssertionFailed, {}, "m1", "it broke", 4);
  EXPECT_TRUE(HasSequence(Instructions(), {"adrp x3, .Lm1", "add x3, x3, :lo12:.Lm1"}));
  EXPECT_NE(Printed().find(".Lm1:"), std::string::npos);
  Reset();
  failures->FailureIfConditionNotMet(c(), OperationCode("b.ne"), FailureReason::AssertionFailed, 4);
  failures->InsertPendingGuardStubs(c());
  EXPECT_TRUE(HasSequence(Instructions(), {"movk x1, #65535, lsl #48", "mov x3, #0",
                                           "b rt_runtime_failure_map_reason_assertion_failed"}));
}

// The mask is built in x9 from four pieces, the top one 32767 so that the sign bit stays clear.
// "b.eq" leads to the stub, because a zero left after masking means a zero divisor.
TEST_F(FailureTest, FloatingDivisorsAndIslands) {
  failures->FailureIfFloatingDivisorIsZero(c(), Register("d1"), OperandSize::Qword, 4);
  EXPECT_EQ(Instructions(), (Lines{"fmov x10, d1", "movz x9, #65535", "movk x9, #65535, lsl #16",
                                   "movk x9, #65535, lsl #32", "movk x9, #32767, lsl #48", "and x10, x10, x9",
                                   "cmp x10, #0", "b.eq guard.cold.1"}));
  failures->InsertPendingGuardStubIsland(c());
  const Lines all = Instructions();
  // The divisor check takes eight instructions, 0 to 7, so the jump over the island is number 8.
  // The guard has label number 1 and the island 2, and the nop at the very end carries the
  // island's label.
  EXPECT_EQ(all[8], "b guard.island.2");
  EXPECT_EQ(all.back(), "nop");
  EXPECT_NE(Printed().find(".Lguard.island.2:"), std::string::npos);
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
