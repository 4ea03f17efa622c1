// Jumps, jump tables, conditional jumps and the boolean operations: run through the harness, the
// fixed sequences and where the instruction's labels land, and the refusals.
#include "holvet/emitter/backend/x86_64/value_test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

using Op = qi::Operation;

// Holds the control lowering under test together with the failure lowering that
// DefineValueFunction needs to build callable functions.
class ControlTest : public SelectorTest {
 protected:
  std::unique_ptr<ControlLowering> control = NewControlLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  std::string Text(const std::function<void(FakeContext&)>& body) { return SlotText(*registry, body); }
};

TEST_F(ControlTest, RunsJumpsTablesAndBooleans) {
  // Each name serves three times: as the C function, as the entry in globals and as the prefix of
  // the function's local labels, which keeps those labels distinct within the one unit.
  const std::pair<Op, const char*> jumps[] = {{Op::JumpEqual, "jump_equal"},       {Op::JumpNotEqual, "jump_not_equal"},
                                              {Op::JumpLess, "jump_less"},         {Op::JumpLessEqual, "jump_less_equal"},
                                              {Op::JumpGreater, "jump_greater"},   {Op::JumpGreaterEqual, "jump_greater_equal"}};
  std::vector<std::string> globals = {"logical_and", "logical_or", "logical_xor", "logical_not", "table", "table_one"};
  for (auto [operation, name] : jumps) globals.push_back(name);
  testing::Builder build = [&](FakeContext& c) {
    // The slots match the function shape below, so arguments saved at -8 and -16 are read as a and
    // b. The home q in r8 lets the Not case cover an operand that lives in a register.
    c.SetTemporaryHome("a", Slot(-8));
    c.SetTemporaryHome("b", Slot(-16));
    c.SetTemporaryHome("r", Slot(-24));
    c.SetTemporaryHome("q", InRegister("r8"));
    ValueFunction one;
    // One shape serves functions with one and with two parameters. For a one-parameter call the
    // second slot holds whatever was in rsi, and those bodies do not read it.
    one.IntegerArguments = {{"rdi", -8}, {"rsi", -16}};
    one.ResultSlot = -24;
    // name(condition): 1 when the jump is taken, 0 when it falls through.
    for (auto [operation, name] : jumps) {
      DefineValueFunction(c, *failures, name, one, [&, operation = operation, name = name] {
        control->JumpConditional(c, operation, "a", std::string(name) + ".taken", {}, 1);
        testing::Raw(c, "mov", {Mem("rbp", 64, -24), Imm32(0)});
        // Without this jump the fall-through path would run on into the store of 1 and report the
        // jump as taken.
        testing::Raw(c, "jmp", {Lbl(std::string(name) + ".end")});
        testing::Raw(c, "mov", {Mem("rbp", 64, -24), Imm32(1)}, {std::string(name) + ".taken"});
        testing::Raw(c, "nop", {}, {std::string(name) + ".end"});
      });
    }
    for (auto [operation, name] : {std::pair{Op::And, "logical_and"}, {Op::Or, "logical_or"}, {Op::Xor, "logical_xor"}}) {
      DefineValueFunction(c, *failures, name, one, [&, operation = operation] {
        control->Logical(c, operation, Type("bool"), "a", "b", "r", {}, 2);
      });
    }
    DefineValueFunction(c, *failures, "logical_not", one, [&] {
      // The argument was saved to its slot on entry, so r8 has to be loaded from there before q
      // can be read.
      testing::Raw(c, "mov", {Reg("r8"), Mem("rbp", 64, -8)});
      control->UnaryLogical(c, Op::Not, Type("bool"), "q", "r", {}, 3);
    });
    // Three entries check the scaling of the index; a single entry checks that even a one-way
    // choice still goes through a table.
    for (auto [name, count] : {std::pair{"table", 3}, {"table_one", 1}}) {
      DefineValueFunction(c, *failures, name, one, [&, name = name, count = count] {
        Labels targets;
        for (int i = 0; i < count; ++i) targets.push_back(std::string(name) + ".t" + std::to_string(i));
        control->JumpTable(c, "a", std::string(name) + ".jt", targets, {}, 4);
        for (int i = 0; i < count; ++i) {
          // Target i stores 10 * (i + 1), so selectors 0, 1 and 2 return 10, 20 and 30, and a
          // wrong entry shows up as a wrong number.
          testing::Raw(c, "mov", {Mem("rbp", 64, -24), Imm32(10 * (i + 1))}, {targets[i]});
          // Leaves the case as a break would, so the next target does not overwrite the result,
          // and runs LowerJump at the same time.
          control->Jump(c, std::string(name) + ".end", {}, 5);
        }
        testing::Raw(c, "nop", {}, {std::string(name) + ".end"});
      });
    }
  };
  // The six jump functions take the finished condition, not two operands, which is why
  // jump_less(1) and jump_greater(1) are both taken and only jump_not_equal is taken on 0. The
  // table functions get only selectors inside their tables, which the lowering relies on.
  std::string driver = R"(
#define J(name) int64_t name(uint8_t);
J(jump_equal) J(jump_not_equal) J(jump_less) J(jump_less_equal) J(jump_greater) J(jump_greater_equal)
uint8_t logical_and(uint8_t, uint8_t);
uint8_t logical_or(uint8_t, uint8_t);
uint8_t logical_xor(uint8_t, uint8_t);
uint8_t logical_not(uint8_t);
int64_t table(int64_t);
int64_t table_one(int64_t);
int main(void) {
  CHECK(jump_not_equal(0) == 1 && jump_not_equal(1) == 0);
  CHECK(jump_equal(1) == 1 && jump_equal(0) == 0);
  CHECK(jump_less(1) == 1 && jump_less(0) == 0);
  CHECK(jump_less_equal(1) == 1 && jump_less_equal(0) == 0);
  CHECK(jump_greater(1) == 1 && jump_greater(0) == 0);
  CHECK(jump_greater_equal(1) == 1 && jump_greater_equal(0) == 0);
  for (int a = 0; a < 2; a++)
    for (int b = 0; b < 2; b++) {
      CHECK(logical_and(a, b) == (a & b));
      CHECK(logical_or(a, b) == (a | b));
      CHECK(logical_xor(a, b) == (a ^ b));
    }
  CHECK(logical_not(0) == 1 && logical_not(1) == 0);
  CHECK(table(0) == 10 && table(1) == 20 && table(2) == 30 && table_one(0) == 10);
  return 0;
}
)";
  testing::Outcome outcome = testing::Run(*registry, Options(globals), build, driver);
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  // The run alone would not show the table's layout, so the text is checked too: one .quad per
  // target, in the order of targets.
  EXPECT_TRUE(HasSequence(outcome.Text, {".Ltable_one.jt:", ".quad .Ltable_one.t0"})) << outcome.Text;
  EXPECT_TRUE(HasSequence(outcome.Text, {".Ltable.jt:", ".quad .Ltable.t0", ".quad .Ltable.t1", ".quad .Ltable.t2"}))
      << outcome.Text;
}

// Five operations are lowered in a row, each with its own label, and each label must come directly
// before that operation's first instruction.
TEST_F(ControlTest, LabelsAndSequences) {
  std::string text = Text([&](FakeContext& c) {
    control->Jump(c, "target", {"j"}, 1);
    control->JumpTable(c, "a", "jt", {"t0"}, {"s"}, 2);
    control->JumpConditional(c, Op::JumpNotEqual, "a", "target", {"c"}, 3);
    control->Logical(c, Op::And, Type("bool"), "a", "b", "r", {"l"}, 4);
    control->UnaryLogical(c, Op::Not, Type("bool"), "a", "r", {"n"}, 5);
  });
  // Every operation starts again with r10 as its first scratch register, so none may count on a
  // value that an earlier one left there. The je belongs to JumpNotEqual, which is taken on a zero
  // byte.
  EXPECT_TRUE(HasSequence(text, {".Lj:", "jmp target", ".Ls:", "mov r10, qword ptr [rbp-8]",
                                 "lea r11, qword ptr [rip+.Ljt]", "shl r10, 3", "add r11, r10", "mov r11, qword ptr [r11]",
                                 "jmp r11", ".Lc:", "movzx r10, byte ptr [rbp-8]", "test r10b, r10b", "je target",
                                 ".Ll:", "movzx r10, byte ptr [rbp-8]", "movzx r11, byte ptr [rbp-16]", "and r10, r11",
                                 "mov byte ptr [rbp-24], r10b", ".Ln:", "movzx r10, byte ptr [rbp-8]", "xor r10, 1",
                                 "mov byte ptr [rbp-24], r10b"}))
      << text;
}

TEST_F(ControlTest, Refusals) {
  // Starts at -1 so that a lowering that does not raise, and so never reaches the catch block,
  // cannot pass the check against 0.
  std::int64_t appended = -1;
  Raised unary = Catch([&] {
    Text([&](FakeContext& c) {
      // Counted just before the call, so that instructions already in the unit are left out of the
      // difference.
      std::int64_t before = c.Unit().InstructionCount();
      try {
        control->UnaryLogical(c, Op::And, Type("bool"), "a", "r", {}, 1);
      } catch (...) {
        appended = c.Unit().InstructionCount() - before;
        // Rethrown so that the outer Catch still receives the failure and its code.
        throw;
      }
    });
  });
  EXPECT_EQ(unary.code, 22004);
  // UnaryLogical checks its operation first, so nothing may have been appended.
  EXPECT_EQ(appended, 0);
  Raised binary = Catch([&] {
    Text([&](FakeContext& c) {
      std::int64_t before = c.Unit().InstructionCount();
      try {
        control->Logical(c, Op::Not, Type("bool"), "a", "b", "r", {}, 1);
      } catch (...) {
        appended = c.Unit().InstructionCount() - before;
        throw;
      }
    });
  });
  EXPECT_EQ(binary.code, 22004);
  // Logical loads both operands before it looks at the operation, which accounts for the two
  // instructions.
  EXPECT_EQ(appended, 2);
  // Op::Jump is a jump, but an unconditional one, and has no case in the conditional lowering. The
  // message must end with the operation's printed name.
  Raised jump = Catch([&] { Text([&](FakeContext& c) { control->JumpConditional(c, Op::Jump, "a", "t", {}, 1); }); });
  EXPECT_EQ(jump.code, 22010);
  EXPECT_EQ(jump.text, "unsupported jump operation for conditional jump: jump");
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
