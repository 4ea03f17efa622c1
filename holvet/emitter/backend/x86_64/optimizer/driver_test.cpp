// The driver: the pattern table, the roads through the framework, the workers and the pruning of
// unused callee-saved saves.
#include "holvet/emitter/backend/x86_64/optimizer/test_util.h"

namespace holvet::emitter::backend::x86_64::optimizer {
namespace {

using testing::Fixture;
using testing::Names;
using OC = OperationCode;

// The dispatch order of the rows built so far, operation by operation; the contraction rows only
// with fp_contract.
TEST(Driver, DispatchLists) {
  // Order matters throughout this test: the lists are compared as sequences, so a row that moves
  // within an operation fails just like a missing one.
  const std::vector<std::string> forwarding = {"adjacent-store-load-forwarding", "windowed-store-load-forwarding",
                                               "redundant-load-forwarding", "load-store-forwarding"};
  const std::vector<std::string> calls = {
      "call-argument-immediate-bypass", "call-argument-sse-direct-load", "call-argument-immediate-forwarding",
      "call-argument-forwarding",       "call-save-restore-elimination", "call-pre-store-elimination",
      "call-return-forwarding"};
  // Builds the list shared by mov, movsd and movss: the operation's own head rows, five move rows,
  // the middle rows, the call rows, the forwarding rows and, last, dead-store elimination.
  auto moves = [&](std::vector<std::string> head, std::vector<std::string> middle, bool integer) {
    std::vector<std::string> names = head;
    for (const char* name : {"redundant-register-move", "back-copy-elimination", "redundant-register-move-dead-source",
                             "phi-head-staging-elimination", "register-temp-forwarding"}) {
      names.push_back(name);
    }
    names.insert(names.end(), middle.begin(), middle.end());
    names.insert(names.end(), calls.begin(), calls.end());
    names.insert(names.end(), forwarding.begin(), forwarding.end());
    // Inserting before the last element puts the static-link row between redundant-load-forwarding
    // and load-store-forwarding.
    if (integer) names.insert(names.end() - 1, "static-link-reload-elision");
    names.push_back("dead-store-elimination");
    return names;
  };
  // The boolean rows are registered once for each of and, or and xor.
  auto thrice = [](std::vector<std::string> names, std::initializer_list<const char*> rows) {
    // Each row name is appended three times in a row before the next name follows, so the three
    // variants of one folding stay together.
    for (const char* row : rows) names.insert(names.end(), 3, row);
    return names;
  };
  const std::vector<std::string> compares = {"compare-temp-load-folding", "compare-immediate-temp-load-folding",
                                             "compare-single-temp-load-folding", "test-temp-load-folding"};
  // With all set, the four compare rows are appended in order; otherwise only the first,
  // compare-temp-load-folding.
  auto withCompares = [&](std::vector<std::string> names, bool all) {
    if (all) {
      names.insert(names.end(), compares.begin(), compares.end());
    } else {
      names.push_back(compares.front());
    }
    return names;
  };
  const std::vector<std::string> sse = {"literal-propagation-sse", "memory-copy-propagation-sse",
                                        "arithmetic-float-literal-temp-folding", "arithmetic-float-temp-load-folding"};
  const std::vector<std::string> setcc = {"compare-branch-fusion"};
  const std::vector<std::string> arithmetic = {"duplicate-arithmetic-copy"};
  const std::vector<std::string> loads = {"redundant-load-forwarding", "load-store-forwarding"};
  // The head has ten single rows and three boolean rows repeated three times, 19 in all. Five move
  // rows, two middle rows, seven call rows, five forwarding rows and the dead-store row bring it
  // to 39, and the compare rows added below to 43.
  std::vector<std::string> mov = moves(
      thrice({"literal-propagation-integer", "memory-copy-propagation-integer", "string-descriptor-copy",
              "arithmetic-add-temp-load-folding", "arithmetic-sub-temp-load-folding",
              "arithmetic-imul-temp-load-folding", "arithmetic-and-temp-load-folding", "arithmetic-or-temp-load-folding",
              "arithmetic-xor-temp-load-folding", "arithmetic-float-literal-temp-folding"},
             {"boolean-immediate-op-folding", "boolean-literal-single-temp-folding", "boolean-literal-temp-folding"}),
      {"constant-immediate-fusion", "division-strength-reduction"}, true);
  // For mov the compare rows come after dead-store elimination, so they are appended to the
  // finished list and not passed as middle rows.
  mov.insert(mov.end(), compares.begin(), compares.end());
  std::map<OC, std::vector<std::string>> expected = {
      {OC::Mov, mov},
      {OC::Movsd, moves(sse, {}, false)},
      {OC::Movss, moves(sse, {}, false)},
      {OC::Movsxd, withCompares(loads, true)},
      {OC::Movsx, withCompares(loads, false)},
      {OC::Movzx, withCompares(thrice({}, {"boolean-binary-temp-load-folding"}), false)},
      {OC::Cmp, {"redundant-flag-producer"}},
      {OC::Test, {"redundant-flag-producer"}},
      {OC::Add, {"duplicate-arithmetic-copy", "mov-add-lea-fusion", "indexed-addressing-base-add-fusion",
                 "stack-adjust-folding"}},
      {OC::Sub, {"duplicate-arithmetic-copy", "mov-add-lea-fusion", "stack-adjust-folding"}},
      {OC::Imul, {"duplicate-arithmetic-copy", "indexed-addressing-scale-fold"}},
      {OC::And, arithmetic},
      {OC::Or, arithmetic},
      {OC::Xor, arithmetic},
      {OC::Lea, {"duplicate-lea-copy", "lea-constant-index-collapse", "indexed-addressing-lea-fold"}},
      {OC::Call, {"sqrt-intrinsic"}},
      {OC::Push, {"push-pop-elimination"}},
  };
  {
    std::vector<std::string>& movzx = expected[OC::Movzx];
    // Until here movzx holds the boolean row three times and one compare row. Inserting before the
    // last element keeps that compare row at the end, behind the widening and forwarding rows.
    movzx.insert(movzx.end() - 1, {"boolean-test-widening", "redundant-load-forwarding", "load-store-forwarding"});
  }
  for (OC op : {OC::Sete, OC::Setne, OC::Setl, OC::Setle, OC::Setg, OC::Setge, OC::Setb, OC::Setbe, OC::Seta,
                OC::Setae, OC::Setz, OC::Setnz}) {
    expected[op] = setcc;
  }
  // Names in this set must have IsTextbook false, and names outside it must have it true. A new
  // pattern therefore fails the check below if it is not textbook and is not entered here.
  std::set<std::string> notTextbook = {"register-temp-forwarding", "constant-immediate-fusion",
                                             "literal-propagation-integer", "literal-propagation-sse",
                                             "string-descriptor-copy", "static-link-reload-elision",
                                             "boolean-binary-temp-load-folding", "redundant-register-move-dead-source",
                                             "phi-head-staging-elimination"};
  notTextbook.insert(calls.begin(), calls.end());
  notTextbook.insert(compares.begin(), compares.end());
  // The mov list supplies the arithmetic and boolean foldings by their prefix. Rows that mov does
  // not have are out of reach of this loop, which is why boolean-binary-temp-load-folding and
  // arithmetic-float-temp-load-folding are named one by one.
  for (const std::string& name : mov) {
    if (name.starts_with("arithmetic-") || name.starts_with("boolean-")) notTextbook.insert(name);
  }
  notTextbook.insert("arithmetic-float-temp-load-folding");
  // The two rounds differ in optimization level as well as in contraction, yet only the four
  // multiply operations may gain rows.
  for (bool contract : {false, true}) {
    auto bits = contract ? ostel::platform::kOptimizationO2 | ostel::platform::Optimization::FpContract
                         : ostel::platform::kOptimizationO1;
    auto table = buildPatternTable(bits);
    std::map<OC, std::vector<std::string>> wanted = expected;
    if (contract) {
      for (OC op : {OC::Mulsd, OC::Mulss}) wanted[op] = {"float-contraction"};
      for (OC op : {OC::Vmulsd, OC::Vmulss}) wanted[op] = {"float-contraction-vex"};
    }
    // Walks every operation code and not just the expected ones, so a row registered under an
    // operation that should have none is caught as well.
    for (int op = 0; op < model::kOperationCodeCount; ++op) {
      const auto code = static_cast<OC>(op);
      auto found = wanted.find(code);
      EXPECT_EQ(Names(*table, code), found == wanted.end() ? std::vector<std::string>{} : found->second)
          << model::Mnemonic(code);
    }
    for (const auto& [op, patterns] : *table) {
      for (const auto& pattern : patterns) EXPECT_EQ(pattern.IsTextbook, !notTextbook.contains(pattern.Name)) << pattern.Name;
    }
  }
}

// A function of a prologue that saves rbx and r12 and an epilogue that reloads them; the body is
// given.
std::vector<std::string> Function(const std::vector<std::string>& body, const char* name = "f") {
  // A line that starts with # opens a block of the named function. rbx is saved at rbp-8 and r12
  // at rbp-16, and the epilogue block reloads them in reverse order; the pruning cases below rely
  // on these slots.
  std::vector<std::string> lines = {std::string("#") + name, std::string(name) + ": push rbp", "mov rbp, rsp",
                                    "sub rsp, 16", "mov qword [rbp-8], rbx", "mov qword [rbp-16], r12"};
  lines.insert(lines.end(), body.begin(), body.end());
  for (const char* tail : {"#f", "f_leave: mov r12, qword [rbp-16]", "mov rbx, qword [rbp-8]", "mov rsp, rbp",
                           "pop rbp", "ret"}) {
    lines.push_back(tail);
  }
  return lines;
}

TEST(Driver, Roads) {
  // No block ranges: one stream, no anchors, no pruning, and every frame slot counts as taken.
  Fixture stream({"push rbp", "mov rbp, rsp", "mov qword [rbp-16], rcx", "nop", "mov rax, qword [rbp-16]",
                  "mov qword [rbp-8], r12", "mov r12, qword [rbp-8]", "pop rbp", "ret"});
  auto result = testing::Optimize(stream);
  // The value stored at rbp-16 is still reloaded, since the nop parts the store from the load and
  // the slot counts as taken. The reload of r12 directly behind its store goes, so eight of the
  // nine instructions remain.
  EXPECT_EQ(stream.Text(), testing::Rendered({"push rbp", "mov rbp, rsp", "mov qword [rbp-16], rcx", "nop",
                                              "mov rax, qword [rbp-16]", "mov qword [rbp-8], r12", "pop rbp",
                                              "ret"}));
  EXPECT_EQ(result.UnusedCalleeSavedSavesPruned, 0);
  // The single reload that disappears is counted in both counters, as a redundant load and as a
  // removed move.
  EXPECT_EQ(result.RedundantLoadsRemoved, 1);
  EXPECT_EQ(result.RedundantMovsRemoved, 1);
  // Shows that the optimizer did ask the fixture's facts about frame slots, so the kept load is
  // the result of an answer.
  EXPECT_GT(stream.facts.slotQuestions.load(), 0);

  // Without facts, or with a block of unknown function, blocks one by one and no pruning.
  for (bool unknown : {false, true}) {
    Fixture blocks(Function({"mov ebx, 1"}));
    // The first round runs without facts, because unknown is also handed to Optimize as its second
    // argument. The second round has facts but no function for block 1.
    if (unknown) blocks.facts.functionOfBlock.erase(1);
    auto byBlock = testing::Optimize(blocks, unknown);
    EXPECT_EQ(byBlock.UnusedCalleeSavedSavesPruned, 0);
    // Five prologue instructions, one in the body and five in the epilogue: nothing was removed.
    EXPECT_EQ(blocks.Text().size(), 11u);
  }

  // With functions: the unused save goes, and no anchor is left to print.
  Fixture functions(Function({"mov ebx, 1"}));
  // The body writes ebx, part of rbx, so that save is needed. r12 occurs only in its own save and
  // reload, and the pair counts as one pruned save.
  auto pruned = testing::Optimize(functions);
  EXPECT_EQ(pruned.UnusedCalleeSavedSavesPruned, 1);
  std::string printed = holvet::emitter::x86_64::testing::Printed(*functions.unit);
  // An anchor left in the unit would show up in the printed assembly.
  EXPECT_EQ(printed.find("block_anchor"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("r12"), std::string::npos) << printed;
}

TEST(Driver, Pruning) {
  struct Case {
    const char* name;
    std::vector<std::string> body;
    std::int64_t pruned;
    bool rbxKept;
  };
  // In the cases that expect 0, mov ebx, 1 keeps rbx in use, so the outcome depends on r12 alone.
  // Each of them adds one more use of r12 or one more access to the frame, and a single one must
  // be enough to keep the save.
  for (const Case& c : {
           Case{"only the unused one", {"mov ebx, 1", "mov eax, ebx"}, 1, true},
           Case{"neither used", {"nop"}, 2, false},
           Case{"saved twice", {"mov qword [rbp-24], r12", "mov ebx, 1"}, 0, true},
           Case{"reloaded from another slot", {"mov r12, qword [rbp-24]", "mov ebx, 1"}, 0, true},
           Case{"reloaded with another width", {"mov r12d, dword [rbp-16]", "mov ebx, 1"}, 0, true},
           Case{"used as a base", {"mov rax, qword [r12+8]", "mov ebx, 1"}, 0, true},
           Case{"used as an index", {"mov rax, qword [rax+r12*8]", "mov ebx, 1"}, 0, true},
           Case{"its slot read elsewhere", {"mov rax, qword [rbp-16]", "mov ebx, 1"}, 0, true},
           Case{"its slot reached through rsp", {"mov rax, qword [rsp+8]", "mov ebx, 1"}, 0, true},
       }) {
    Fixture fixture(Function(c.body));
    auto result = testing::Optimize(fixture);
    EXPECT_EQ(result.UnusedCalleeSavedSavesPruned, c.pruned) << c.name;
    const std::vector<std::string> text = fixture.Text();
    auto count = [&](const std::string& what) {
      // Counts the lines that mention the register, so a save left without its reload, or the
      // reverse, is noticed too.
      return std::count_if(text.begin(), text.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    EXPECT_EQ(count("rbx") > 0, c.rbxKept) << c.name;
    // r12 must still appear when nothing was pruned, or when the one pruned save was that of rbx.
    EXPECT_EQ(count("r12") > 0, c.pruned == 0 || (c.pruned == 1 && !c.rbxKept)) << c.name;
  }
}

// A pruned reload hands the epilogue's label and its directives to the next instruction; a pruned
// save takes its .cfi_offset along.
TEST(Driver, PruningHandsOverTheEpilogue) {
  Fixture fixture(Function({"nop"}));
  std::vector<Instruction*> all = fixture.Instructions();
  // Index 3 is the save of rbx, behind push, mov and sub. With the save of r12 at 4 and the nop at
  // 5, index 6 is the labelled reload of r12.
  Instruction* save = all[3];
  save->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiOffset("rbx", -24)));
  Instruction* reload = all[6];
  ASSERT_EQ(reload->Labels.ToVector(), std::vector<std::string>{"f_leave"});
  reload->AppendDirective(std::make_shared<elf::Directive>(elf::NewLocation(1, 9, 1, elf::Debugger::EpilogueBegin)));
  auto result = testing::Optimize(fixture);
  EXPECT_EQ(result.UnusedCalleeSavedSavesPruned, 2);
  const std::vector<std::string> text = fixture.Text();
  // Two saves and two reloads leave 7 of the 11 instructions. The reload that takes over the label
  // is pruned in its turn, so label and directive must travel on to mov rsp, rbp, now at index 4.
  ASSERT_EQ(text.size(), 7u);
  EXPECT_EQ(text[4].find("f_leave:"), 0u) << text[4];
  EXPECT_NE(text[4].find("epilogue_begin"), std::string::npos) << text[4];
  EXPECT_NE(text[4].find("mov         rsp, rbp"), std::string::npos) << text[4];
  for (const std::string& line : text) EXPECT_EQ(line.find("cfi_offset"), std::string::npos) << line;
}

// Many functions, some large enough for workers: the text and the counters do not depend on the
// number of workers. The signed divisions by eight make the workers hold and link new
// instructions of the one unit at once.
TEST(Driver, WorkersGiveTheSameOutcome) {
  std::vector<std::string> lines;
  for (int f = 0; f < 24; ++f) {
    const std::string name = "f" + std::to_string(f);
    // Functions get one to six blocks of 16 instructions each, which gives the workers uneven
    // loads: 84 blocks and 1344 instructions in all.
    for (int b = 0; b < 1 + f % 6; ++b) {
      lines.push_back("#" + name);
      // The slots run from rbp-8 to rbp-48 and so stay clear of rbp-64, where every block has its
      // pair of stores for dead-store elimination.
      const std::string slot = "qword [rbp-" + std::to_string(8 * (b + 1)) + "]";
      for (const std::string& line : std::vector<std::string>{
               "mov " + slot + ", rcx", "mov rax, " + slot, "mov r9, r9", "sub rsp, 8", "add rsp, 8",
               "mov qword [rbp-64], 1", "mov qword [rbp-64], 2", "mov rdx, " + slot, "mov rdx, rdx", "cmp rax, rdx",
               "test rax, rax", "mov rax, " + slot, "mov rcx, 8", "cqo", "idiv rcx", "mov " + slot + ", rax"}) {
        lines.push_back(line);
      }
    }
  }
  std::vector<std::string> expected;
  framework::Result expectedResult;
  // The run with one processor must come first, because it records the text and counters that the
  // run with eight is compared with.
  for (unsigned processors : {1u, 8u}) {
    Fixture fixture(lines);
    fixture.Share();
    // The divisor and the remainder are dead at every block's end.
    fixture.facts.liveOut = std::set<Register>{Register::Rax};
    auto result = testing::Optimize(fixture, true, processors);
    if (processors == 1) {
      expected = fixture.Text();
      expectedResult = result;
      // These counters prove that the patterns really fired; two runs that changed nothing would
      // agree as well and show nothing.
      EXPECT_GT(result.DivisionStrengthReductions, 0);
      EXPECT_GT(result.RedundantMovsRemoved, 0);
      EXPECT_GT(result.StackAdjustmentsFolded, 0);
      EXPECT_GT(result.DeadStoresRemoved, 0);
    } else {
      EXPECT_EQ(fixture.Text(), expected);
      EXPECT_EQ(result, expectedResult);
    }
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64::optimizer
