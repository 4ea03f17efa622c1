// Runtime failures and branch reach, run under the emulator: islands that straight-line code
// passes, guards beyond a million bytes of code, relayed loop branches, the reports.
#include "holvet/emitter/backend/aarch64/test_util.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

using testing::I;
using testing::L;
using testing::M;
using testing::R;
using testing::Raw;

class FailureRunTest : public SelectorTest {
 protected:
  // Without the cross tools the tests are skipped and do not fail.
  void SetUp() override {
    if (!testing::ToolsFound()) GTEST_SKIP() << "no cross tools";
  }
  // This follows the order the lowering needs: the body makes guards, then the stubs are written,
  // then the trampolines for the reasons gathered. The function's name is put on a leading nop, so
  // a body can begin with any instruction.
  testing::Outcome Run(const std::string& function, const testing::Builder& body, const std::string& driver) {
    testing::ContextOptions options;
    options.GlobalNames = {function};
    return testing::Run(*registry, options,
                        [&](FakeContext& c) {
                          Raw(c, "nop", {}, {function});
                          body(c);
                          failures->InsertPendingGuardStubs(c);
                          failures->InsertReasonTrampolines(c);
                        },
                        driver);
  }
  // The emitter's island rule, as emission applies it before each operation.
  void IslandWhenDue(FakeContext& c, std::int64_t& mark) {
    const auto pending = static_cast<std::int64_t>(c.PendingGuardStubs().size());
    // A stub takes at most six instructions: up to four for x1, one for x3 or d0, and the branch.
    // Counting the waiting stubs matters because the last of them lies behind all the others. In
    // the dense test a guard adds three instructions and one stub, nine in all, so the first
    // island comes with 11112 stubs waiting. The limit of 100000 instructions is 400000 bytes,
    // well inside a conditional branch's 1 MiB.
    if (pending > 0 && c.Unit().InstructionCount() - mark + 6 * pending > 100000) {
      failures->InsertPendingGuardStubIsland(c);
      mark = c.Unit().InstructionCount();
    }
  }
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();
};

// With x0 at 3 the guard is not taken, and the code must jump over the stub to reach the add: 3 +
// 4 = 7. Falling into the island would end in a failure report instead.
TEST_F(FailureRunTest, StraightLineCodePassesAnIsland) {
  auto run = Run("passes",
                 [&](FakeContext& c) {
                   Raw(c, "cmp", {R("x0"), I(3)});
                   failures->FailureIfConditionNotMet(c, OperationCode("b.eq"), FailureReason::IndexOutOfRange, 1);
                   failures->InsertPendingGuardStubIsland(c);
                   Raw(c, "add", {R("x0"), R("x0"), I(4)});
                   Raw(c, "ret", {});
                 },
                 "long passes(long);\nint main(void) { CHECK(passes(3) == 7); return 0; }\n");
  EXPECT_EQ(run.Problems, "");
  EXPECT_EQ(run.Status, 0) << run.Output;
  // The guard took label number 1, so the island gets 2 from the same counter.
  EXPECT_NE(run.Text.find(".Lguard.island.2:"), std::string::npos);
}

// 200000 rounds of three instructions make 2.4 million bytes before the stubs are counted, so
// stubs placed only after the function would be out of reach for the early guards.
TEST_F(FailureRunTest, DenseGuardsOverSixHundredThousandInstructions) {
  // Every guard goes on while x0 is 0; the last one, while x1 is 0 too.
  testing::ContextOptions options;
  options.GlobalNames = {"dense"};
  const std::string text = testing::BuildText(*registry, options, [&](FakeContext& c) {
    Raw(c, "nop", {}, {"dense"});
    std::int64_t mark = c.Unit().InstructionCount();
    for (int i = 0; i < 200000; ++i) {
      IslandWhenDue(c, mark);
      Raw(c, "nop", {});
      // Only the last guard looks at x1. Setting x1 therefore shows that control passed all the
      // islands and that the farthest guard still finds its stub.
      Raw(c, "cmp", {R(i == 199999 ? "x1" : "x0"), I(0)});
      failures->FailureIfConditionNotMet(c, OperationCode("b.eq"), FailureReason::DivisionByZero, i);
    }
    Raw(c, "ret", {});
    failures->InsertPendingGuardStubs(c);
    failures->InsertReasonTrampolines(c);
  });
  // The assembler refuses any guard farther than 1 MiB from its stub.
  const std::string driver = "void dense(long, long);\nint main(int argc, char** argv) { dense(0, argc > 1); return 0; }\n";
  // With no extra argument argc is 1 and x1 is 0, so all guards hold and the program ends
  // normally.
  auto run = testing::RunText(text, ostel::platform::StringEncoding::Utf8, driver);
  EXPECT_EQ(run.Problems, "");
  EXPECT_EQ(run.Status, 0) << run.Output.substr(0, 400);
  // The extra argument makes argc > 1 true, so x1 is 1 and the last comparison fails. The same
  // text is used, so the two runs differ in the input alone.
  auto failing = testing::RunText(text, ostel::platform::StringEncoding::Utf8, driver, "", "fail");
  EXPECT_EQ(failing.Status, 2) << failing.Output.substr(0, 400);
  EXPECT_EQ(failing.Output, "runtime failure: division_by_zero\n");
}

// The loop body adds 1 to x1 and x0 counts down from 3, so a result of 3 shows that the relayed
// branch went back to the top twice and then fell through.
TEST_F(FailureRunTest, ALoopsBranchOverOneAndAHalfMegabytesIsRelayed) {
  auto run = Run("spans",
                 [&](FakeContext& c) {
                   Raw(c, "mov", {R("x1"), I(0)});
                   Raw(c, "add", {R("x1"), R("x1"), I(1)}, {"top"});
                   // 393216 instructions of four bytes are 1572864 bytes, and cbnz reaches 1 MiB
                   // either way. The branch back to "top" cannot be encoded directly.
                   for (int i = 0; i < 393216; ++i) Raw(c, "nop", {});
                   Raw(c, "sub", {R("x0"), R("x0"), I(1)});
                   Raw(c, "cbnz", {R("x0"), L("top")});
                   Raw(c, "mov", {R("x0"), R("x1")});
                   Raw(c, "ret", {});
                 },
                 "long spans(long);\nint main(void) { CHECK(spans(3) == 3); return 0; }\n");
  EXPECT_EQ(run.Problems, "");
  EXPECT_EQ(run.Status, 0) << run.Output;
}

TEST_F(FailureRunTest, ReportsOfGuardsClassifiersAndMessages) {
  struct Case {
    const char* driver;
    std::string output;
  };
  // One function holds the four failures, chosen by x0, so the reports share one set of
  // trampolines and one classifier.
  auto body = [&](FakeContext& c) {
    // x0 = 0: an int32 sum beyond its width; 1: a NaN; 2: an infinity; 3: an assertion with a message.
    Raw(c, "cmp", {R("x0"), I(1)});
    Raw(c, "b.eq", {L("nan")});
    Raw(c, "cmp", {R("x0"), I(2)});
    Raw(c, "b.eq", {L("inf")});
    Raw(c, "cmp", {R("x0"), I(3)});
    Raw(c, "b.eq", {L("message")});
    // 0x7fff shifted left by 20 is 0x7fff00000. Its low 32 bits, 0xfff00000, sign-extend to a
    // negative number, so the range check fails.
    Raw(c, "mov", {R("x9"), I(0x7fff)});
    Raw(c, "lsl", {R("x9"), R("x9"), I(20)});
    failures->FailureIfSignedResultOutOfRange(c, Register("x9"), OperandSize::Dword,
                                              FailureReason::SignedArithmeticOverflow, 1);
    Raw(c, "ret", {});
    Raw(c, "fmov", {R("d2"), R("xzr")}, {"nan"});
    // Zero divided by zero is a NaN. Its guard's stub copies d3 to d0, and the classifier takes
    // the unordered branch.
    Raw(c, "fdiv", {R("d3"), R("d2"), R("d2")});
    failures->FailureIfFloatingResultNonFinite(c, Register("d3"), OperandSize::Qword, 2);
    Raw(c, "ret", {});
    // One divided by zero in single precision is an infinity. The stub has to widen s3 to a double
    // first, and the classifier then falls through to overflow.
    Raw(c, "mov", {R("x9"), I(1)}, {"inf"});
    Raw(c, "scvtf", {R("s1"), R("x9")});
    Raw(c, "fmov", {R("s2"), R("wzr")});
    Raw(c, "fdiv", {R("s3"), R("s1"), R("s2")});
    failures->FailureIfFloatingResultNonFinite(c, Register("s3"), OperandSize::Dword, 3);
    Raw(c, "ret", {});
    // No ret follows, because this code ends in a branch to the trampoline.
    failures->FailureWithMessage(c, FailureReason::AssertionFailed, {"message"}, "m1", "the sky fell", 4);
  };
  for (const Case& k : {Case{"report(0)", "runtime failure: signed_arithmetic_overflow\n"},
                        Case{"report(1)", "runtime failure: floating_arithmetic_invalid\n"},
                        Case{"report(2)", "runtime failure: floating_arithmetic_overflow\n"},
                        Case{"report(3)", "runtime failure: assertion_failed: the sky fell\n"}}) {
    // The program is built anew for each case: a report ends the process, so one run can show only
    // one of them. The status expected after a report is 2.
    auto run = Run("report", body, std::string("void report(long);\nint main(void) { ") + k.driver + "; return 0; }\n");
    EXPECT_EQ(run.Problems, "");
    EXPECT_EQ(run.Status, 2) << k.driver;
    EXPECT_EQ(run.Output, k.output) << k.driver;
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
