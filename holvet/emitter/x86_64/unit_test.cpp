/*
 * Exercises an assembly code unit from construction to output: which symbols it declares for each
 * configuration, how instructions, directives and read-only data enter it, and what text or JSON
 * comes out. Each test builds its own unit from a configuration, fills it by appending or through
 * a cursor, then checks the linked list or searches the printed text. Broken preconditions are
 * raised and caught with Catch, while printing and stream failures come back as an Error, so the
 * two kinds are checked differently. Instructions have two states that matter throughout: held by
 * the unit, and linked into its list.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/test_support.h"
#include "holvet/emitter/x86_64/unit.h"
#include "holvet/emitter/x86_64/unit_impl.h"
#include "ostel/support/json.h"

namespace holvet::emitter::x86_64 {
namespace {

using testing::Catch;
using ostel::platform::AssemblySyntax;
using ostel::platform::OutputKind;
using Op = OperationCode;
using R = Register;

// The compilation kind defaults to Program whatever the output kind is, so a case about library
// compilation has to pass Library as the second argument too.
AssemblyCodeUnitConfiguration Configuration(OutputKind kind, OutputKind compilation = OutputKind::Program) {
  AssemblyCodeUnitConfiguration c = testing::Configuration(kind);
  c.OutputCompilationKind = compilation;
  return c;
}

using testing::Printed;

// The symbol lines of the printed head.
std::pair<std::string, std::string> SymbolLines(AssemblyCodeUnit& unit) {
  // A later matching line would overwrite an earlier one, and a line that never appears leaves its
  // string empty. The search is anchored at position 0, so only a line that starts with the
  // directive counts.
  std::istringstream lines(Printed(unit));
  std::string line, global, external;
  while (std::getline(lines, line)) {
    if (line.rfind(".global ", 0) == 0) global = line;
    if (line.rfind(".extern ", 0) == 0) external = line;
  }
  return {global, external};
}

TEST(Unit, SymbolTablesByOutputKind) {
  struct Case {
    const char* name;
    AssemblyCodeUnitConfiguration configuration;
    std::vector<std::pair<std::string, EntryFlag>> expected;  // a few entries that must be there
    std::vector<std::string> absent;
    // The number of names in the .global and .extern lines together, which catches a surplus entry
    // that neither list above mentions.
    std::size_t size;
  };
  auto program = Configuration(OutputKind::Program);
  // "both" is given as a global and as a used external name. The external flag wins: the table
  // expects E for it, and the global line checked at the end leaves it out.
  program.GlobalNames = {"demo__f", "both"};
  program.UsedExternalNames = {"both", "lib__g"};
  // A program binary compiled as a library links to the root frame but defines no entry point, so
  // "main" and the process initializer must be absent.
  auto asLibrary = Configuration(OutputKind::Program, OutputKind::Library);
  auto library = Configuration(OutputKind::Library, OutputKind::Library);
  auto checked = Configuration(OutputKind::Library, OutputKind::Library);
  checked.CheckedHeap = true;
  auto runtime = Configuration(OutputKind::Runtime);
  auto runtimeChecked = Configuration(OutputKind::Runtime);
  runtimeChecked.CheckedHeap = true;
  const EntryFlag G = EntryFlag::Global;
  const EntryFlag E = EntryFlag::External;
  const Case cases[] = {
      {"program", program,
       {{"main", G}, {"__vorn_process_initialize", E}, {"demo__f", G}, {"both", E}, {"rt.adopt_root_frame", E},
        {"__vorn_string_concat", E}},
       {"rt.heap_allocate_checked"}, 2 + 3 + 17 + 1},
      {"program compiled as library", asLibrary, {{"rt.root_static_link", E}}, {"main", "__vorn_process_initialize"},
       17 + 1},
      {"library", library, {{"rt.create_static_link", E}}, {"rt.adopt_root_frame", "rt.root_static_link", "main"},
       15 + 1},
      {"library, checked heap", checked, {{"rt.heap_enter_subtree_checked", E}}, {}, 20 + 1},
      {"runtime", runtime,
       {{"__vorn_runtime_failure_report", E}, {"__vorn_root_frame", E}, {"rt.string_compare", G},
        {"rt.region_allocate_program", G}},
       {"__vorn_string_concat", "rt.heap_allocate_checked"}, 12 + 3 + 1 + 14},
      {"runtime, checked heap", runtimeChecked, {{"rt.heap_allocate_checked", G}}, {}, 12 + 3 + 1 + 19},
  };
  for (const Case& c : cases) {
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(c.configuration);
    for (const auto& [name, flag] : c.expected) {
      AssemblySymbolPtr symbol = unit->Lookup(name);
      // Fatal on purpose, since the symbol is dereferenced next.
      ASSERT_TRUE(symbol) << c.name << ": " << name;
      EXPECT_EQ(symbol->Content().Flags, flag) << c.name << ": " << name;
      EXPECT_EQ(symbol->EntryKind(), ostel::symbols::EntryKind::Function);
      EXPECT_EQ(symbol->Owner(), ostel::errors::Component::Emitter);
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(unit->Lookup(name)) << c.name << ": " << name;
    auto [global, external] = SymbolLines(*unit);
    // Names are parted by commas, so there is one more name than commas: ".global demo__f, main"
    // has one comma and gives 2. An absent line must be answered separately, or it would count as
    // one name.
    auto count = [](const std::string& line) {
      return line.empty() ? 0 : static_cast<std::size_t>(std::count(line.begin(), line.end(), ',') + 1);
    };
    EXPECT_EQ(count(global) + count(external), c.size) << c.name;
  }
  // The unit is a temporary that lives only to the end of this statement, which is enough because
  // SymbolLines returns its strings by value.
  auto [global, external] = SymbolLines(*NewAssemblyCodeUnit(program));
  EXPECT_EQ(global, ".global demo__f, main");
}

// An output kind that has no assembly form is refused while the unit is being made, so no
// half-built unit exists. The same holds for a symbol whose entry kind is not accepted.
TEST(Unit, ConstructionFailures) {
  auto raised = Catch([] { NewAssemblyCodeUnit(Configuration(OutputKind::Object)); });
  EXPECT_EQ(raised.code, kUnexpectedOutputBinaryKind);
  EXPECT_EQ(raised.text, "unexpected output binary kind for assembly code: object");
  EXPECT_EQ(Catch([] { NewAssemblyCodeUnit(Configuration(OutputKind::None)); }).code, kUnexpectedOutputBinaryKind);
  raised = Catch([] { newSymbol("x", ostel::symbols::EntryKind::Variable, nullptr, EntryFlag::Global); });
  EXPECT_EQ(raised.code, kUnrecognizedSymbolEntryKind);
  EXPECT_EQ(raised.component, ostel::errors::Component::Emitter);
}

// Puts the directive behind a shared pointer, so that a test can keep its own handle and later
// check that an instruction carries that very object and not an equal one.
DirectivePtr Share(elf::Directive d) { return std::make_shared<elf::Directive>(std::move(d)); }

TEST(Unit, InstructionListAndDeferredDirectives) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  EXPECT_EQ(unit->LastInstruction(), nullptr);
  EXPECT_TRUE(unit->TakeDeferredDirectives().empty());
  // Label numbers start at 1 and rise by one with each call, so a caller that only wants to look
  // still uses one up.
  EXPECT_EQ(unit->NextLabelSequence(), 1u);
  EXPECT_EQ(unit->NextLabelSequence(), 2u);
  EXPECT_EQ(unit->NextLabelSequence(), 3u);

  DirectivePtr first = Share(elf::NewLocal("a"));
  DirectivePtr second = Share(elf::NewLocal("b"));
  // Deferred directives wait in the unit for the next instruction appended. They go in front of
  // the directives it already has, in the order they were deferred, and a null one is dropped: two
  // deferred and one of its own make 3.
  unit->DeferDirective(first);
  unit->DeferDirective(nullptr);
  unit->DeferDirective(second);
  InstructionPtr made = NewInstruction(Op::Nop, {"f"}, 4, {});
  DirectivePtr type = Share(elf::NewTypeFunction("f"));
  made->AppendDirective(type);
  Instruction* held = unit->AppendExistingInstruction(std::move(made));
  ASSERT_EQ(held->Directives.size(), 3u);
  EXPECT_EQ(held->Directives[0], first);
  EXPECT_EQ(held->Directives[1], second);
  EXPECT_EQ(held->Directives[2], type);
  EXPECT_EQ(unit->LastInstruction(), held);

  // Taking the deferred directives also empties the store, so the return appended afterwards gets
  // none.
  unit->DeferDirective(Share(elf::NewLocal("c")));
  EXPECT_EQ(unit->TakeDeferredDirectives().size(), 1u);
  Instruction* ret = unit->Append(Op::Ret, {}, -1);
  EXPECT_TRUE(ret->Directives.empty());
  EXPECT_EQ(unit->InstructionCount(), 2);

  // The peephole framework links instructions in through a cursor; the unit holds them.
  auto cursor = unit->Cursor();
  // The cursor stands on the return, so the anchor lands between the two instructions. Stepping
  // back reaches the anchor, and removing it leaves the cursor on the element that followed, the
  // return again.
  cursor->Last();
  cursor->InsertBefore(unit->Own(NewBlockAnchor()));
  EXPECT_EQ(unit->InstructionCount(), 3);
  EXPECT_TRUE(cursor->Previous()->IsBlockBoundary());
  EXPECT_EQ(cursor->Remove()->Op(), Op::BlockAnchor);
  EXPECT_EQ(cursor->Current(), ret);

  // The kind is cast from a number outside the enumeration, and the message must show that number.
  // The ready-made item below takes another way in and is checked with a negative kind, so both
  // entrances and both ends of the range are covered.
  auto raised = Catch([&] { unit->AppendReadOnlyDataItem(static_cast<elf::ReadOnlyDataKind>(11), false, {}, {}); });
  EXPECT_EQ(raised.code, kUnrecognizedReadOnlyDataKind);
  EXPECT_EQ(raised.text, "unrecognized kind of read-only data: 11");
  elf::ReadOnlyDataItem odd;
  odd.Kind = static_cast<elf::ReadOnlyDataKind>(-1);
  EXPECT_EQ(Catch([&] { unit->AppendExistingReadOnlyDataItem(odd); }).code, kUnrecognizedReadOnlyDataKind);
  // Nine general registers and sixteen vector registers, as the System V calling convention leaves
  // to the caller.
  EXPECT_EQ(unit->CallerSavedRegistersAt(0).size(), 9u + 16u);
}

// The list links the instructions the unit holds, each once: cursor edits keep the order and the
// count, a cursor left on a removed or replaced instruction stops, and anything else is refused.
TEST(Unit, CursorEditsLinkOnlyHeldInstructions) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  // Enough instructions to fill several arena blocks, so that earlier blocks are looked up too.
  std::vector<Instruction*> appended;
  for (int i = 0; i < 3000; ++i) appended.push_back(unit->Append(Op::Nop, {}, i));
  // Both are held but not linked, so they do not count among the 3000 until a cursor puts them in.
  Instruction* spare = unit->Own(NewInstruction(Op::Ret, {}, -1, {}));
  Instruction* other = unit->Own(NewInstruction(Op::Cqo, {}, -1, {}));

  auto cursor = unit->Cursor();
  EXPECT_EQ(cursor->Current(), appended[0]);
  EXPECT_EQ(cursor->Skip(10), appended[10]);
  // The clone stays on the tenth element while the original replaces it, which leaves the clone on
  // an instruction no longer in the list.
  auto stale = cursor->Clone();
  EXPECT_EQ(cursor->Replace(spare), appended[10]);
  EXPECT_EQ(cursor->Current(), spare);
  EXPECT_EQ(cursor->Peek(-1), appended[9]);
  EXPECT_EQ(cursor->Peek(1), appended[11]);
  // Replacing an instruction with itself is accepted although it is already linked, and changes
  // nothing. Elsewhere a linked instruction is refused.
  EXPECT_EQ(cursor->Replace(spare), spare);
  EXPECT_EQ(unit->InstructionCount(), 3000);
  EXPECT_EQ(Catch([&] { stale->Next(); }).code, ostel::collection::kCursorOnRemovedElement);
  // A replaced instruction is out of the list and may be linked in again.
  cursor->InsertAfter(appended[10]);
  // Inserting after the current element does not move the cursor: it is still on the spare, so the
  // next two steps give the relinked instruction and then its old successor.
  EXPECT_EQ(cursor->Next(), appended[10]);
  EXPECT_EQ(cursor->Next(), appended[11]);
  EXPECT_EQ(unit->InstructionCount(), 3001);

  // Neither held nor linked. The list below adds null and three instructions already linked at
  // distant positions, the reasons for which a link is refused.
  Instruction outside;
  for (Instruction* refused : {&outside, static_cast<Instruction*>(nullptr), appended[2500], appended[1000], appended[5]}) {
    EXPECT_EQ(Catch([&] { cursor->InsertBefore(refused); }).code, kInstructionNotLinkable);
  }
  EXPECT_EQ(Catch([&] { unit->AppendHeld(appended[0]); }).code, kInstructionNotLinkable);
  EXPECT_EQ(Catch([&] { unit->AppendHeld(&outside); }).code, kInstructionNotLinkable);
  EXPECT_EQ(unit->InstructionCount(), 3001);

  // Inserting after the last element must also move the list's end, and removing the first must
  // move its start. The count goes from 3001 to 3002 and back to 3001, and the new first element
  // has nothing before it.
  cursor->Last();
  cursor->InsertAfter(other);
  EXPECT_EQ(unit->LastInstruction(), other);
  EXPECT_EQ(cursor->First(), appended[0]);
  EXPECT_EQ(cursor->Remove(), appended[0]);
  EXPECT_EQ(cursor->Current(), appended[1]);
  EXPECT_EQ(cursor->Previous(), nullptr);
  EXPECT_EQ(unit->InstructionCount(), 3001);
}

// The plain append links only the instruction made last, once, and keeps the list as the full one
// does, across a block boundary too (where it is not plain and the full append serves).
TEST(Unit, PlainAppendLinksOnlyTheInstructionMadeLast) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  // The plain calls belong to the implementation class and not to the interface, hence the cast.
  auto& concrete = dynamic_cast<assemblyCodeUnit&>(*unit);
  std::vector<Instruction*> appended;
  for (int i = 0; i < 3000; ++i) {
    // Whether the plain way is open is asked again before linking, because holding an instruction
    // may change the answer. The held instruction is blank, so its operation and index are filled
    // in before it is linked.
    Instruction* held = concrete.AppendsPlainly() ? concrete.HoldNewPlainly() : unit->HoldNew();
    held->Operation = Op::Nop;
    held->TokenStreamIndex = i;
    appended.push_back(concrete.AppendsPlainly() ? concrete.AppendHeldPlainly(held) : unit->AppendHeld(held));
  }
  EXPECT_EQ(unit->InstructionCount(), 3000);
  auto cursor = unit->Cursor();
  for (Instruction* expected : appended) {
    EXPECT_EQ(cursor->Current(), expected);
    cursor->Next();
  }
  // Making another instruction right after this one means it is no longer the last made. It is
  // therefore refused although it is held and unlinked, while the others are refused as already
  // linked or not held.
  Instruction* earlier = unit->HoldNew();
  unit->HoldNew();
  Instruction outside;
  for (Instruction* refused : {earlier, appended.back(), appended[0], &outside}) {
    EXPECT_EQ(Catch([&] { concrete.AppendHeldPlainly(refused); }).code, kInstructionNotLinkable);
  }
  // The refusals link nothing, and the two instructions held above stay outside the count.
  EXPECT_EQ(unit->InstructionCount(), 3000);
}

TEST(Unit, TransferLocationRows) {
  InstructionPtr source = NewInstruction(Op::Nop, {}, -1, {});
  InstructionPtr target = NewInstruction(Op::Ret, {}, -1, {});
  DirectivePtr row = Share(elf::NewLocation(1, 5, 2, elf::Debugger::None));
  DirectivePtr again = Share(elf::NewLocation(1, 6, 2, elf::Debugger::None));
  DirectivePtr marker = Share(elf::NewInlineRangeMarker("inl1b"));
  DirectivePtr size = Share(elf::NewSizeCurrent("f"));
  // A mix on purpose: two location rows, an inline range marker, and a size directive that belongs
  // to its own instruction and must stay behind.
  source->Directives = {row, size, marker, again};
  target->Directives = {Share(elf::NewLocation(1, 6, 2, elf::Debugger::None))};

  // The same instruction on both sides, or a null on either, is a call without effect.
  TransferLocationRows(source.get(), source.get());
  TransferLocationRows(nullptr, target.get());
  TransferLocationRows(source.get(), nullptr);
  EXPECT_EQ(source->Directives.size(), 4u);
  EXPECT_EQ(target->Directives.size(), 1u);

  // The rows and the marker are copied in front, and the source keeps its four directives. Both
  // instructions have a row for 1, 6, 2 in separate objects; equal contents make them one, so the
  // target ends with 3 and not 4.
  TransferLocationRows(source.get(), target.get());
  ASSERT_EQ(target->Directives.size(), 3u);
  EXPECT_EQ(target->Directives[0], row);
  EXPECT_EQ(target->Directives[1], marker);
  EXPECT_EQ(source->Directives.size(), 4u);
}

TEST(Unit, LocalizesInternalLabels) {
  auto configuration = Configuration(OutputKind::Library, OutputKind::Library);
  configuration.GlobalNames = {"exported"};
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration);
  // Four labels with four outcomes in view: "named" keeps its name because of the function type
  // directive added next, "exported" because it is a global name, "loop" gets the .L prefix, and
  // ".Lready" has it already and is not prefixed twice.
  Instruction* head = unit->Append(Op::Nop, {"named", "exported", "loop", ".Lready"}, -1);
  head->AppendDirective(Share(elf::NewTypeFunction("named")));
  unit->Append(Op::Jmp, {}, -1, NewLabelOperand("loop"));
  unit->Append(Op::Lea, {}, -1, NewRegisterOperand(R::Rax),
               NewMemoryOperand(R::Rip, OperandSize::None, std::string("loop")));
  unit->Append(Op::Ret, {"x"}, -1);
  // A label spelled like a register is written in its local form, which Intel syntax reads well.
  unit->Append(Op::Nop, {"rcx"}, -1);
  unit->Append(Op::Jmp, {}, -1, NewLabelOperand("rcx"));
  // Data must follow the same renaming as code, or the table would refer to labels the text no
  // longer defines. "named" stays plain here too.
  unit->AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyJumpTable, false, {"table"},
                               elf::ValueList{elf::Value("loop"), elf::Value("x"), elf::Value("named")});
  const std::string first = Printed(*unit);
  EXPECT_NE(first.find(".Lrcx:\n"), std::string::npos) << first;
  // The mnemonic field is 12 wide, so "jmp" is followed by 9 spaces.
  EXPECT_NE(first.find("jmp         .Lrcx"), std::string::npos) << first;
  EXPECT_NE(first.find("named:\nexported:\n.Lloop:\n.Lready:\n"), std::string::npos) << first;
  EXPECT_NE(first.find("jmp         .Lloop"), std::string::npos);
  EXPECT_NE(first.find("lea         rax, [rip+.Lloop]"), std::string::npos);
  EXPECT_NE(first.find("  .quad .Lloop\n  .quad .Lx\n  .quad named"), std::string::npos) << first;
  // Printing must not leave the local forms behind in the unit: a second print gives the same
  // text.
  EXPECT_EQ(Printed(*unit), first);
  // The structured export gives the instructions the same local forms.
  std::ostringstream json;
  ASSERT_FALSE(unit->Export(0, json));
  // The quotes are part of the search, so ".Lloop" does not match it.
  EXPECT_EQ(json.str().find("\"loop\""), std::string::npos);
  EXPECT_NE(json.str().find("\".Lloop\""), std::string::npos);
}

TEST(Unit, PrintsHeadAndSections) {
  AssemblyCodeUnitPtr intel = NewAssemblyCodeUnit(Configuration(OutputKind::Library, OutputKind::Library));
  const std::string text = Printed(*intel);
  EXPECT_EQ(text.rfind("# linux amd64 X86_64_SSE2 utf-8 X86_64_ELF_GNU_SystemV assembly code\n"
                       "# optimization \n"
                       "# generated by vorn 0.1\n"
                       "\n"
                       ".intel_syntax noprefix\n",
                       0),
            0u)
      << text;
  // The first section found is the stack note, so a unit without code or data writes no empty
  // sections. That note, without an executable flag, tells the linker that the stack need not be
  // executable.
  EXPECT_EQ(text.find(".section"), text.find(".section .note.GNU-stack"));
  EXPECT_EQ(text.find(".global"), std::string::npos);
  EXPECT_TRUE(text.ends_with(".section .note.GNU-stack,\"\",@progbits\n")) << text;

  auto configuration = Configuration(OutputKind::Runtime);
  configuration.AssemblySyntax = AssemblySyntax::Att;
  AssemblyCodeUnitPtr att = NewAssemblyCodeUnit(configuration);
  att->AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyZeroFill, true, {"cells"}, elf::Value(std::uint64_t{16}));
  att->Append(Op::Ret, {}, -1);
  const std::string attText = Printed(*att);
  EXPECT_NE(attText.find("\n\n.att_syntax\n.global "), std::string::npos) << attText;
  EXPECT_NE(attText.find(".section .bss,\"aw\",@nobits\n.p2align 3\ncells:\n  .zero 16\n"), std::string::npos)
      << attText;
  // A return without operands is still padded to the 12 wide field, which explains the trailing
  // spaces.
  EXPECT_NE(attText.find(".section .text\n.p2align 4\n  ret         \n.section .note.GNU-stack"), std::string::npos)
      << attText;
  EXPECT_EQ(attText.find(".rodata"), std::string::npos);

  auto bad = Configuration(OutputKind::Library);
  // An unknown syntax does not stop construction. It surfaces from Print as a returned error,
  // before anything reaches the stream.
  bad.AssemblySyntax = static_cast<AssemblySyntax>(5);
  std::ostringstream out;
  Error err = NewAssemblyCodeUnit(bad)->Print(out);
  EXPECT_TRUE(ostel::errors::HasFailure(err, {kUnrecognizedAssemblySyntax}));
  EXPECT_TRUE(out.str().empty());
}

// Data of more than the output buffer's megabyte, in two sections with code after them: each
// section comes out whole and in order as its own text, though the buffer is sent on midway.
TEST(Unit, PrintsDataSectionsLargerThanItsBufferWhole) {
  using K = elf::ReadOnlyDataKind;
  using DK = elf::DirectiveKind;
  using SA = elf::SectionAttribute;
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  // The expected sections are built beside the unit from the same items and rendered on their own,
  // to be searched for as whole blocks in the printed text.
  auto utf8 = elf::NewSection<elf::ReadOnlyDataItem>({DK::Section, DK::RodataStr1}, {SA::Alloc, SA::Progbits}, 0, 0, false);
  auto int64 = elf::NewSection<elf::ReadOnlyDataItem>({DK::Section, DK::RodataInt8}, {SA::Alloc, SA::Progbits}, 3, 0, false);
  // Strings and numbers are added in turn, so the unit has to sort them into their sections.
  // Lengths run from 300 to 699 and the letter changes each time, so a lost, doubled or swapped
  // piece would show.
  for (int i = 0; i < 400; ++i) {
    const std::string label = "s" + std::to_string(i);
    const elf::Value text(std::string(300 + i, static_cast<char>('a' + i % 26)));
    unit->AppendReadOnlyDataItem(K::ReadOnlyUtf8String, false, {label}, text);
    utf8.Append(elf::NewReadOnlyDataItem(K::ReadOnlyUtf8String, false, {label}, text));
    const elf::Value number(std::int64_t{1000003} * i);
    unit->AppendReadOnlyDataItem(K::ReadOnlyInt64, false, {"n" + std::to_string(i)}, number);
    int64.Append(elf::NewReadOnlyDataItem(K::ReadOnlyInt64, false, {"n" + std::to_string(i)}, number));
  }
  unit->Append(Op::Ret, {}, -1);
  const std::string text = Printed(*unit);
  // Guards the test itself: below 2,097,152 bytes the output might not pass through the buffer
  // more than once.
  ASSERT_GT(text.size(), std::size_t{2} << 20);
  const std::size_t strings = text.find("\n" + utf8.String() + "\n");
  const std::size_t numbers = text.find("\n" + int64.String() + "\n");
  ASSERT_NE(strings, std::string::npos);
  ASSERT_NE(numbers, std::string::npos);
  EXPECT_LT(strings, numbers);
  // The search starts at the numbers, which proves that the code comes after both data sections.
  EXPECT_NE(text.find(".section .text\n.p2align 4\n  ret         \n", numbers), std::string::npos);
}

TEST(Unit, PrintReportsWhatItCannotWrite) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  // No instruction defines this label, so it gets no local form, and Intel syntax would read the
  // call as one through the register. The print must fail and name the symbol.
  unit->Append(Op::Call, {}, -1, NewLabelOperand("rcx"));
  std::ostringstream out;
  Error err = unit->Print(out);
  ASSERT_TRUE(ostel::errors::HasFailure(err, {kExportFailed}));
  EXPECT_NE(ostel::support::TextOf(err->Unwrap()).find("rcx"), std::string::npos);

  AssemblyCodeUnitPtr other = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  // An extern directive has no place beside an instruction, so the writer reports it with its text
  // instead of dropping it silently.
  other->Append(Op::Nop, {}, -1)->AppendDirective(Share(elf::NewExtern({"e"})));
  err = other->Print(out);
  ASSERT_TRUE(ostel::errors::HasFailure(err, {kExportFailed}));
  EXPECT_EQ(ostel::support::TextOf(err->Unwrap()), "invalid attribute for directive: .extern e");

  // A stream that fails takes the error into the result.
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_TRUE(ostel::errors::HasFailure(NewAssemblyCodeUnit(Configuration(OutputKind::Library))->Print(broken),
                                        {kExportFailed}));
}

TEST(Unit, Export) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library));
  unit->Append(Op::Mov, {"start"}, 3, NewRegisterOperand(R::Rax), NewImmediateOperand(elf::Value(std::int32_t{1})));
  std::ostringstream text, printed, json;
  // Format 1 is the printed text and format 0 the JSON document; the next number, 2, is refused by
  // raising, unlike stream failures, which are returned.
  ASSERT_FALSE(unit->Export(1, text));
  ASSERT_FALSE(unit->Print(printed));
  EXPECT_EQ(text.str(), printed.str());
  ASSERT_FALSE(unit->Export(0, json));
  auto document = ostel::support::Json::parse(json.str());
  const auto& payload = document.at("payload");
  for (const char* key : {"output_binary_kind", "optimization", "target_platform", "assembly_syntax", "text_section",
                          "source_path", "file_identifier", "driver_display_name", "utf32_section", "bss_section",
                          "data_section", "debug_str_section"}) {
    EXPECT_TRUE(payload.contains(key)) << key;
  }
  const auto& mov = payload.at("text_section").at("content").at(0);
  // Operations are exported as their numeric codes, so renumbering them changes what readers of
  // the document see.
  EXPECT_EQ(mov.at("operation"), 12);
  EXPECT_EQ(mov.at("labels").at(0), ".Lstart");
  EXPECT_EQ(mov.at("operands").size(), 2u);
  // The first operand is a plain register. Its memory detail is written all the same, but without
  // an index entry.
  EXPECT_FALSE(mov.at("operands").at(0).at("memory_detail").contains("index"));

  EXPECT_EQ(Catch([&] { (void)unit->Export(2, json); }).code, kUnrecognizedExportFormat);
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_TRUE(ostel::errors::HasFailure(unit->Export(0, broken), {kExportFailed}));
}

}  // namespace
}  // namespace holvet::emitter::x86_64
