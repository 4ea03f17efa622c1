// The callee's side: prologue, parameter spilling, return values and epilogue.
#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

class FrameTest : public SelectorTest {
 protected:
  std::unique_ptr<backend::Transport> transport = NewTransport(registry.get());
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
  EXPECT_TRUE(HasSequence(text, {".local p", ".type p, @function", "p:", ".cfi_startproc", "push rbp",
                                 ".cfi_def_cfa_offset 16", ".cfi_offset rbp, -16", "mov rbp, rsp",
                                 ".cfi_def_cfa_register rbp", "sub rsp, 32", ".cfi_offset rbx, -32",
                                 "mov qword ptr [rbp-16], rbx", "mov qword ptr [rbp-32], 0",
                                 "mov qword ptr [rbp-24], 0", "nop", "mov rbx, qword ptr [rbp-16]",
                                 "mov rsp, rbp", "pop rbp", "ret"}));
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
