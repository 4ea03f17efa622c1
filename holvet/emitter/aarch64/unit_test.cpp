/*
 * Builds units through NewAssemblyCodeUnit and checks them by their symbol lists, their
 * instruction list and their printed text. The unit tests drive one unit at a time: they append,
 * hold or defer something, then read back what the unit kept, so the order of calls inside a test
 * is part of what it proves. One test lets threads insert into stretches of the list laid out
 * beforehand and walks the result after they have joined. The runtime tests go through
 * RuntimeText, which fills a runtime unit and gives its text, and look for exact pieces in it.
 * Lists and texts are compared in order, so moving a symbol or a routine changes the expected
 * values here.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "holvet/emitter/aarch64/failures.h"
#include "holvet/emitter/aarch64/test_support.h"
#include "holvet/emitter/aarch64/unit.h"

namespace holvet::emitter::aarch64 {
namespace {

using ostel::platform::OutputKind;
using testing::Catch;
using testing::Configuration;
using testing::Printed;
using Op = OperationCode;
using R = Register;
using Strings = std::vector<std::string>;

// Puts the directive behind a pointer the test keeps. The checks on directive lists compare
// pointers, so they prove that the very object handed in comes back and not an equal one.
DirectivePtr Share(elf::Directive d) { return std::make_shared<elf::Directive>(std::move(d)); }

// The rows for the runtime take this whole list. The other rows spell out four of its names
// instead, because rt.string_compare has already entered their lists earlier.
const Strings kRunHead = {"rt.follow_static_link", "rt.string_compare", "rt.runtime_failure", "rt.heap_allocate",
                          "rt.heap_deallocate"};
// In the symbol lists these five stand between the head and the tail, whereas in the printed text
// their routines come after all the unchecked ones.
const Strings kRunChecked = {"rt.region_allocate_checked", "rt.region_allocate_program_checked",
                             "rt.heap_allocate_checked", "rt.heap_deallocate_checked",
                             "rt.heap_enter_subtree_checked"};
const Strings kRunTail = {"rt.defer_program",   "rt.defer_push_cell",     "rt.defer_push_marker",
                          "rt.defer_push_typed", "rt.defer_pop",          "rt.program_head",
                          "rt.defer_program_typed", "rt.region_allocate", "rt.region_allocate_program"};

// Duplicates are kept, so an expected list must already be free of them, as the unit's own lists
// are.
Strings Join(std::initializer_list<Strings> parts) {
  Strings all;
  for (const Strings& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The kind of the binary and the kind being compiled vary separately: an object compiled as a
// library for a program loses main and __vorn_process_initialize but still refers to the root
// frame routines, which a library does not.
TEST(Unit, SymbolListsByOutputKind) {
  struct Case {
    const char* name;
    OutputKind kind;
    OutputKind compiled;
    bool checked;
    Strings globals;
    Strings externals;
  };
  const Strings run = Join({kRunHead, kRunTail});
  const Strings checkedRun = Join({kRunHead, kRunChecked, kRunTail});
  // The unit keeps the place of a symbol's first addition. In the program row the used names give
  // printf and then rt.string_compare; when the runtime names follow, the second rt.string_compare
  // is dropped, so rt.follow_static_link is followed directly by rt.runtime_failure.
  const Case cases[] = {
      {"program", OutputKind::Program, OutputKind::Program, false, {"main", "m__f"},
       Join({{"__vorn_process_initialize", "printf", "rt.string_compare", "rt.create_static_link",
              "rt.adopt_root_frame", "rt.root_static_link"},
             {"rt.follow_static_link", "rt.runtime_failure", "rt.heap_allocate", "rt.heap_deallocate"},
             kRunTail,
             {"__vorn_string_concat"}})},
      {"object of a program", OutputKind::Program, OutputKind::Library, false, {"m__f"},
       Join({{"printf", "rt.string_compare", "rt.create_static_link", "rt.adopt_root_frame", "rt.root_static_link"},
             {"rt.follow_static_link", "rt.runtime_failure", "rt.heap_allocate", "rt.heap_deallocate"},
             kRunTail,
             {"__vorn_string_concat"}})},
      {"checked library", OutputKind::Library, OutputKind::Library, true, {"m__f"},
       Join({{"printf", "rt.string_compare", "rt.create_static_link"},
             {"rt.follow_static_link", "rt.runtime_failure", "rt.heap_allocate", "rt.heap_deallocate"},
             kRunChecked,
             kRunTail,
             {"__vorn_string_concat"}})},
      {"runtime", OutputKind::Runtime, OutputKind::Runtime, false,
       Join({{"rt.create_static_link", "rt.adopt_root_frame", "rt.root_static_link"}, run}),
       {"__vorn_runtime_failure_report", "__vorn_new", "__vorn_dispose", "__vorn_defer_program",
        "__vorn_defer_push_cell", "__vorn_defer_push_marker", "__vorn_defer_push_typed", "__vorn_defer_pop",
        "__vorn_program_head_address", "__vorn_defer_program_typed", "__vorn_region_allocate_cell",
        "__vorn_region_allocate_program_cell", "__vorn_root_frame"}},
      {"checked runtime", OutputKind::Runtime, OutputKind::Runtime, true,
       Join({{"rt.create_static_link", "rt.adopt_root_frame", "rt.root_static_link"}, checkedRun}),
       {"__vorn_runtime_failure_report", "__vorn_new", "__vorn_dispose", "__vorn_defer_program",
        "__vorn_defer_push_cell", "__vorn_defer_push_marker", "__vorn_defer_push_typed", "__vorn_defer_pop",
        "__vorn_program_head_address", "__vorn_defer_program_typed", "__vorn_region_allocate_cell",
        "__vorn_region_allocate_program_cell", "__vorn_root_frame"}},
  };
  for (const Case& c : cases) {
    AssemblyCodeUnitConfiguration configuration = Configuration(c.kind);
    configuration.OutputCompilationKind = c.compiled;
    configuration.CheckedHeap = c.checked;
    // The runtime unit ignores the configuration's names; a name that is a runtime label is listed once.
    configuration.GlobalNames = {"m__f"};
    configuration.UsedExternalNames = {"printf", "rt.string_compare"};
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration);
    // The comparison is on whole vectors, so order counts as well as content.
    EXPECT_EQ(unit->GlobalSymbols(), c.globals) << c.name;
    EXPECT_EQ(unit->ExternalSymbols(), c.externals) << c.name;
  }
}

// Each refusal is raised as a failure, which Catch turns into a code and a text. A unit of a
// refused kind is never made, because the construction itself raises.
TEST(Unit, RefusesWhatItCannotServe) {
  for (auto [kind, text] : {std::pair{OutputKind::Object, "object"}, std::pair{OutputKind::None, "none"}}) {
    auto raised = Catch([kind] { NewAssemblyCodeUnit(Configuration(kind)); });
    EXPECT_EQ(raised.code, kUnexpectedOutputBinaryKind);
    EXPECT_EQ(raised.text, std::string("unexpected output binary kind for AArch64 assembly unit: ") + text);
  }
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  // The values 10 and -1 lie on either side of the kinds the unit has sections for. One goes in as
  // separate parts and the other as a finished item, so both ways of appending data are covered.
  auto raised = Catch([&] { unit->AppendReadOnlyDataItem(static_cast<elf::ReadOnlyDataKind>(10), false, {"x"}, {}); });
  EXPECT_EQ(raised.code, kUnrecognizedReadOnlyDataKind);
  EXPECT_EQ(raised.text, "unrecognized read-only data kind for AArch64 assembly unit: 10");
  elf::ReadOnlyDataItem odd;
  odd.Kind = static_cast<elf::ReadOnlyDataKind>(-1);
  EXPECT_EQ(Catch([&] { unit->AppendExistingReadOnlyDataItem(odd); }).code, kUnrecognizedReadOnlyDataKind);
  // An unknown format is raised, not handed back as the Error that Export returns.
  EXPECT_EQ(Catch([&] { unit->Export(2, std::cout); }).text,
            "unrecognized export format for AArch64 assembly unit: 2");
}

TEST(Unit, AppendsDeferredDirectivesAndCounters) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  EXPECT_EQ(unit->LastInstruction(), nullptr);
  EXPECT_EQ(unit->InstructionCount(), 0);
  EXPECT_TRUE(unit->TakeDeferredDirectives().empty());
  // The counter is raised before it is returned, so the first number is 1 and a fresh unit does
  // not give out 0.
  EXPECT_EQ(unit->NextLabelSequence(), 1u);
  EXPECT_EQ(unit->NextLabelSequence(), 2u);
  EXPECT_EQ(unit->NextLabelSequence(), 3u);
  // Without a registry there are no rows.
  EXPECT_EQ(unit->Location(3, elf::Debugger::None, {}), nullptr);
  EXPECT_FALSE(unit->HasDebugInformation());

  const DirectivePtr first = Share(elf::NewCfiStartProcedure());
  const DirectivePtr second = Share(elf::NewTypeFunction("f"));
  const DirectivePtr own = Share(elf::NewSizeCurrent("f"));
  unit->DeferDirective(first);
  // A null directive leaves no entry: the list expected below has nothing between first and
  // second.
  unit->DeferDirective(nullptr);
  unit->DeferDirective(second);
  InstructionPtr made = NewInstruction(Op::Ret, {"f"}, 4, {});
  // The instruction has its own directive before it meets the deferred ones, yet own comes last in
  // the result, because pending directives are put in front.
  made->AppendDirective(own);
  // Ownership passes to the unit here, so the test goes on with the returned pointer and not with
  // made.
  Instruction* appended = unit->AppendExistingInstruction(std::move(made));
  EXPECT_EQ(appended->Directives.ToVector(), (std::vector<DirectivePtr>{first, second, own}));
  EXPECT_EQ(unit->LastInstruction(), appended);
  Instruction* next = unit->Append(Op::Nop, {}, 5);
  // The first append used up the pending directives; none is left for the next instruction.
  EXPECT_TRUE(next->Directives.empty());
  unit->DeferDirective(first);
  // Taking the directives also empties the queue, which the append after it shows by receiving
  // none.
  EXPECT_EQ(unit->TakeDeferredDirectives(), std::vector<DirectivePtr>{first});
  EXPECT_TRUE(unit->Append(Op::Nop, {}, 6)->Directives.empty());
  EXPECT_EQ(unit->InstructionCount(), 3);

  // The GOT load is two instructions; the first carries the labels.
  Instruction* load = unit->appendGotAddressLoad(R::X9, "counter", {"here"}, 7);
  // The label is written before the first of the two lines, so a jump to it runs the whole load.
  EXPECT_EQ(load->String(), "here:\n  adrp        x9, :got:counter");
  EXPECT_EQ(unit->LastInstruction()->String(), "  ldr         x9, [x9, :got_lo12:counter]");
  EXPECT_EQ(unit->LastInstruction()->TokenStreamIndex, 7);

  // Held instructions join the list only when appended, each once.
  Instruction* held = unit->HoldNew();
  held->Operation = Op::Nop;
  // Three instructions from before and two from the GOT load make 5; the held one is not counted
  // until it is linked.
  EXPECT_EQ(unit->InstructionCount(), 5);
  unit->DeferDirective(first);
  EXPECT_EQ(unit->AppendHeld(held), held);
  EXPECT_EQ(held->Directives.ToVector(), std::vector<DirectivePtr>{first});
  EXPECT_EQ(unit->InstructionCount(), 6);
  // The code is shared with other model failures, so the check on the stranger below compares the
  // text, which says what was wrong.
  EXPECT_EQ(Catch([&] { unit->AppendHeld(held); }).code, kUnexpectedOutputBinaryKind);
  // This one lives on the stack and not in the unit's arena, so the list must refuse to link it.
  Instruction stranger;
  auto raised = Catch([&] { unit->AppendHeld(&stranger); });
  EXPECT_EQ(raised.text, "unexpected output binary kind for AArch64 assembly unit: instruction linked into the list "
                         "is not one the unit holds apart from it");
}

// Covers each place a label can be named: a definition, a branch target, a memory symbol and a
// jump table entry. All of them must change together, or the assembler would look for a label that
// is no longer defined.
TEST(Unit, LocalisesLabelsNoSymbolOrDirectiveNames) {
  AssemblyCodeUnitConfiguration configuration = Configuration(OutputKind::Program);
  configuration.GlobalNames = {"m__f"};
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration);
  Instruction* f = unit->Append(Op::Mov, {"m__f"}, -1, NewRegisterOperand(R::X0), NewRegisterOperand(R::X1));
  f->AppendDirective(Share(elf::NewTypeFunction("m__f")));
  unit->Append(Op::B, {"L7"}, -1, NewLabelOperand("L7"));
  // Three labels that stay, each for its own reason: helper is named by a directive, .Lx already
  // has the local form, and main is a global symbol of a program.
  Instruction* helper = unit->Append(Op::Nop, {"helper", ".Lx", "main"}, -1);
  helper->AppendDirective(Share(elf::NewSizeCurrent("helper")));
  // A shared label operand is renamed once.
  OperandPtr shared = NewLabelOperand("L8");
  unit->Append(Op::Cbz, {"L8"}, -1, NewRegisterOperand(R::X0), shared);
  unit->Append(Op::Cbnz, {}, -1, NewRegisterOperand(R::X0), shared);
  // The symbol inside a memory operand is renamed as well, giving [x0, :lo12:.LL7].
  unit->Append(Op::Ldr, {}, -1, NewRegisterOperand(R::X0),
               NewMemoryOperand(R::X0, OperandSize::Bits64, "L7", elf::Relocation::PageLo));
  // No instruction defines this label, so it may belong to another object and keeps its name.
  unit->Append(Op::B, {}, -1, NewLabelOperand("elsewhere"));
  // The entries for L7 and L8 follow the renaming, while m__f stays because it is a global symbol.
  unit->AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyJumpTable, false, {"table"},
                               elf::ValueList{elf::Value("L7"), elf::Value("L8"), elf::Value("m__f")});

  // Printing carries out the renaming on the unit itself, so the unit is changed by it and a
  // further print starts from labels already in local form.
  const std::string text = Printed(*unit);
  for (const char* expected : {"\n.type m__f, @function\nm__f:\n", "\n.LL7:\n  b           .LL7\n",
                               "\nhelper:\n.Lx:\nmain:\n", "\n.LL8:\n  cbz         x0, .LL8\n",
                               "\n  cbnz        x0, .LL8\n", "[x0, :lo12:.LL7]", "  b           elsewhere\n",
                               "\n  .quad .LL7\n  .quad .LL8\n  .quad m__f\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The jump table's own label stays as the data item writes it.
  EXPECT_NE(text.find(".Ltable:"), std::string::npos) << text;
  // A second print renames nothing further.
  EXPECT_EQ(Printed(*unit), text);
}

// Workers hold new instructions at once, and each links its own into its stretch of the list.
TEST(Unit, HoldsAndLinksFromManyWorkers) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  constexpr int kWorkers = 8;
  constexpr int kEach = 2000;
  std::vector<Instruction*> starts;
  // The list becomes start.0, end.0, start.1, end.1 and so on. A worker inserts between its own
  // start and end, so the end nodes keep neighbouring workers from changing the links of the same
  // instruction.
  for (int w = 0; w < kWorkers; ++w) {
    starts.push_back(unit->Append(Op::Nop, {"start." + std::to_string(w)}, -1));
    unit->Append(Op::Nop, {"end." + std::to_string(w)}, -1);
  }
  // Each worker's cursor is put on its stretch first: no worker walks another's.
  std::vector<std::unique_ptr<InstructionCursor>> cursors;
  for (int w = 0; w < kWorkers; ++w) {
    cursors.push_back(unit->Cursor());
    while (cursors[w]->Current() != starts[w]) cursors[w]->Next();
  }
  // Sized before any thread starts: each worker grows only its own inner vector, and the outer one
  // never moves under another.
  std::vector<std::vector<Instruction*>> made(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // The worker number is captured by value, since the loop goes on changing w while the threads
    // run.
    workers.emplace_back([&, w] {
      InstructionCursor& cursor = *cursors[w];
      for (int i = 0; i < kEach; ++i) {
        // Odd rounds take an empty slot and even rounds hand over a finished instruction, so both
        // ways of holding run against each other across the workers.
        Instruction* held = i % 2 ? unit->HoldNew() : unit->Own(NewInstruction(Op::Mov, {}, i, {}));
        held->TokenStreamIndex = w * kEach + i;
        // The cursor stays on the start instruction, so each insertion lands directly behind it
        // and pushes the earlier ones back.
        cursor.InsertAfter(held);
        made[w].push_back(held);
      }
    });
  }
  // Everything below reads what the workers wrote, so all of them must have ended first.
  for (std::thread& worker : workers) worker.join();
  std::set<Instruction*> distinct;
  for (const auto& list : made) distinct.insert(list.begin(), list.end());
  // 8 workers with 2000 each give 16000 different addresses, which shows that no slot was given
  // out twice.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWorkers * kEach));
  // 16 boundary instructions and 16000 inserted ones make 16016.
  EXPECT_EQ(unit->InstructionCount(), 2 * kWorkers + kWorkers * kEach);
  // Each stretch holds its worker's instructions, the last inserted first.
  std::unique_ptr<InstructionCursor> cursor = unit->Cursor();
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(cursor->Current(), starts[w]);
    // Goes from 1999 down to 0, because the newest insertion stands nearest to the start.
    for (int i = kEach - 1; i >= 0; --i) ASSERT_EQ(cursor->Next(), made[w][i]);
    ASSERT_EQ(cursor->Next()->Labels.front(), "end." + std::to_string(w));
    // Steps from the end of this stretch to the start of the next, and after the last stretch off
    // the list, which leaves the cursor invalid.
    cursor->Next();
  }
  EXPECT_FALSE(cursor->Valid());
}

}  // namespace
}  // namespace holvet::emitter::aarch64

namespace holvet::emitter::aarch64 {
namespace {

using ostel::platform::OutputKind;
using ostel::platform::StringEncoding;

// The directive is deferred before the routines are appended, since the first instruction appended
// takes whatever is pending. The default null adds nothing, so the call needs no condition.
std::string RuntimeText(StringEncoding encoding, bool checked, DirectivePtr deferred = nullptr) {
  AssemblyCodeUnitConfiguration configuration = testing::Configuration(OutputKind::Runtime, encoding);
  configuration.CheckedHeap = checked;
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration);
  unit->DeferDirective(std::move(deferred));
  unit->AppendRuntime();
  return testing::Printed(*unit);
}

// The search resumes one character after each hit, so overlapping pieces count too: "aa" occurs
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The pieces hold the exact blanks of the printed form. A mnemonic fills twelve columns even
// without operands, so ret is followed by nine blanks. In the UTF-32 comparison the length in x2
// is shifted left by two to give bytes: 3 characters become 12.
TEST(Runtime, RoutinesInTheirPrintedForms) {
  const std::string utf32 = RuntimeText(StringEncoding::Utf32, false);
  for (const char* expected : {
           ".type rt.create_static_link, @function\nrt.create_static_link:\n  mov         w0, w10\n"
           "  ldr         x1, [x29]\n  sub         sp, sp, #16\n  str         x30, [sp]\n"
           "  bl          .Lrt.follow_static_link.loop\n  ldr         x30, [sp]\n  add         sp, sp, #16\n"
           "  stur        x0, [x29, #-8]\n  ret         \n.size rt.create_static_link, . - rt.create_static_link\n",
           "rt.adopt_root_frame:\n  adrp        x9, :got:__vorn_root_frame\n"
           "  ldr         x9, [x9, :got_lo12:__vorn_root_frame]\n  str         x29, [x9]\n",
           "\n.Lrt.follow_static_link.loop:\n  cbz         w0, .Lrt.follow_static_link.done\n",
           "rt.string_compare:\n  lsl         x2, x2, #2\n  cbz         x2, .Lrt.string_compare.equal\n",
           ".Lrt.string_compare.equal:\n  mov         w0, #1\n  ret         \n"
           ".Lrt.string_compare.not_equal:\n  mov         w0, #0\n  ret         \n.size rt.string_compare",
           "rt.runtime_failure:\n  bl          __vorn_runtime_failure_report\n"
           ".Lrt.runtime_failure.unexpected_return:\n  brk         #0\n"
           "  b           .Lrt.runtime_failure.unexpected_return\n.size rt.runtime_failure",
           ".type rt.heap_allocate, @function\nrt.heap_allocate:\n  b           __vorn_new\n"
           ".size rt.heap_allocate, . - rt.heap_allocate\n",
       }) {
    EXPECT_NE(utf32.find(expected), std::string::npos) << expected << "\n" << utf32;
  }
  // The UTF-8 body counts code points and never stops at a zero byte.
  const std::string utf8 = RuntimeText(StringEncoding::Utf8, false);
  EXPECT_NE(utf8.find("rt.string_compare:\n  cbz         x2, .Lrt.string_compare.equal\n"), std::string::npos) << utf8;
  EXPECT_EQ(utf8.find("lsl         x2"), std::string::npos);
  EXPECT_EQ(utf8.find("cbz         w3"), std::string::npos);

  // Eleven jump routines without the checked heap, sixteen with it, the checked five last.
  EXPECT_EQ(Count(utf32, "\n  b           __vorn_"), 11u);
  EXPECT_EQ(utf32.find("_checked"), std::string::npos);
  const std::string checked = RuntimeText(StringEncoding::Utf32, true);
  EXPECT_EQ(Count(checked, "\n  b           __vorn_"), 16u);
  // The colon and the line end pick out the definition of the label, as the .type and .size lines
  // carry the same name.
  EXPECT_LT(checked.find("rt.region_allocate_program:\n"), checked.find("rt.region_allocate_checked:\n"));
  EXPECT_LT(checked.find("rt.heap_deallocate_checked:\n"), checked.find("rt.heap_enter_subtree_checked:\n"));
}

// The deferred .local must come before the routine's own .type line, directly after the section's
// alignment.
TEST(Runtime, DeferredDirectivesGoOnTheFirstRoutine) {
  const std::string text =
      RuntimeText(StringEncoding::Utf32, false, std::make_shared<elf::Directive>(elf::NewLocal("rt.create_static_link")));
  EXPECT_NE(text.find(".section .text\n.p2align 2\n.local rt.create_static_link\n.type rt.create_static_link, "
                      "@function\nrt.create_static_link:\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace holvet::emitter::aarch64
