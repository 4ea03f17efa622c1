#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "holvet/emitter/x86_64/emitted_text.h"
#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/test_support.h"
#include "holvet/emitter/x86_64/unit.h"

namespace holvet::emitter::x86_64 {
namespace {

using ostel::platform::AssemblySyntax;
using ostel::platform::OutputKind;
using Op = OperationCode;
using R = Register;

DirectivePtr Share(elf::Directive d) { return std::make_shared<elf::Directive>(std::move(d)); }

struct Made {
  std::string text;
  std::string error;
  std::int64_t count = 0;
  // What each FormatEmitted answered.
  std::vector<bool> released;
};

// Three functions whose labels' forms are settled only by later ones: a jump and a memory operand
// to labels defined further on, a label a later directive names, one a later symbol names, and a
// jump table of the data section. `extra` appends to the second function. With `asEmitted`, the
// text is written after each function.
Made Make(AssemblySyntax syntax, bool asEmitted, const std::function<void(AssemblyCodeUnit&)>& extra = nullptr) {
  auto configuration = testing::Configuration(OutputKind::Library, syntax);
  configuration.GlobalNames = {"exported"};
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration);
  Made made;
  auto done = [&] {
    if (asEmitted) made.released.push_back(unit->FormatEmitted());
  };
  unit->Append(Op::Push, {"first", "exported", "named.later", "symbol.later"}, -1, NewRegisterOperand(R::Rbp))
      ->AppendDirective(Share(elf::NewTypeFunction("first")));
  unit->Append(Op::Jmp, {}, -1, NewLabelOperand("ahead"));
  unit->Append(Op::Lea, {"loop", ".Lready"}, -1, NewRegisterOperand(R::Rax),
               NewMemoryOperand(R::Rip, OperandSize::None, std::string("data.ahead")));
  unit->Append(Op::Call, {}, -1, NewLabelOperand("named.later"));
  unit->Append(Op::Ret, {}, -1);
  done();
  unit->Insert("symbol.later", newSymbol("symbol.later", ostel::symbols::EntryKind::Function, nullptr,
                                         EntryFlag::External));
  unit->Append(Op::Nop, {"second", "ahead"}, -1)->AppendDirective(Share(elf::NewTypeFunction("named.later")));
  unit->Append(Op::Mov, {"data.ahead"}, -1, NewRegisterOperand(R::Rcx),
               NewMemoryOperand(R::Rbp, OperandSize::Bits64, std::int32_t{-8}));
  unit->Append(Op::Jmp, {}, -1, NewLabelOperand("loop"));
  if (extra) extra(*unit);
  done();
  unit->Append(Op::Jmp, {"third"}, -1, NewLabelOperand("symbol.later"));
  unit->Append(Op::Ret, {}, -1);
  done();
  unit->AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyJumpTable, false, {"table"},
                               elf::ValueList{elf::Value("loop"), elf::Value("ahead"), elf::Value("named.later")});
  made.count = unit->InstructionCount();
  std::ostringstream out;
  if (Error err = unit->Print(out)) made.error = ostel::support::TextOf(err->Unwrap());
  made.text = out.str();
  return made;
}

TEST(EmittedText, PrintsWhatTheWholeModelPrints) {
  for (AssemblySyntax syntax : {AssemblySyntax::Intel, AssemblySyntax::Att}) {
    const Made model = Make(syntax, false);
    const Made emitted = Make(syntax, true);
    EXPECT_EQ(emitted.text, model.text);
    EXPECT_EQ(emitted.count, 10);
    EXPECT_EQ(emitted.count, model.count);
    EXPECT_TRUE(model.error.empty()) << model.error;
    EXPECT_EQ(emitted.released, std::vector<bool>({true, true, true}));
    // The forms are the whole unit's: localised ahead of their definition, kept by a later name.
    for (const char* piece : {"first:\nexported:\nnamed.later:\nsymbol.later:\n", ".Lsecond:\n.Lahead:\n",
                              ".Lahead", ".Ldata.ahead", "  .quad .Lloop\n  .quad .Lahead\n  .quad named.later"}) {
      EXPECT_NE(emitted.text.find(piece), std::string::npos) << piece << "\n" << emitted.text;
    }
  }
}

TEST(EmittedText, LeavesWhatItCannotWriteToPrint) {
  // A directive that has no place at an instruction, a label Intel would misread unless it is
  // localised later, and an operand whose width AT&T cannot tell.
  const std::function<void(AssemblyCodeUnit&)> extras[] = {
      [](AssemblyCodeUnit& unit) { unit.Append(Op::Nop, {}, -1)->AppendDirective(Share(elf::NewExtern({"e"}))); },
      [](AssemblyCodeUnit& unit) {
        unit.Append(Op::Jmp, {}, -1, NewLabelOperand("rcx"));
        unit.Append(Op::Nop, {"rcx"}, -1);
      },
      [](AssemblyCodeUnit& unit) {
        unit.Append(Op::Movzx, {}, -1, NewRegisterOperand(R::Rax),
                    NewMemoryOperand(R::Rbp, OperandSize::None, std::string("ahead")));
      },
  };
  for (const auto& extra : extras) {
    for (AssemblySyntax syntax : {AssemblySyntax::Intel, AssemblySyntax::Att}) {
      Made model, emitted;
      const auto modelRaised = testing::Catch([&] { model = Make(syntax, false, extra); });
      const auto emittedRaised = testing::Catch([&] { emitted = Make(syntax, true, extra); });
      EXPECT_EQ(emittedRaised.code, modelRaised.code);
      EXPECT_EQ(emittedRaised.text, modelRaised.text);
      EXPECT_EQ(emitted.text, model.text);
      EXPECT_EQ(emitted.error, model.error);
      // What the model refuses, the emitted text leaves to it: the function it is in and the later ones.
      if (!model.error.empty()) {
        EXPECT_EQ(emitted.released, std::vector<bool>({true, false, false}));
      }
    }
  }
}

// The names of the emitted text are judged with what the model part after a refusal holds: a
// label it defines that the text used, a symbol of one of its directives that names a label
// the text defined, and a label it defines that a directive of the text names.
TEST(EmittedText, JudgesItsNamesWithTheModelPartAfterARefusal) {
  auto run = [](bool asEmitted) {
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(testing::Configuration(OutputKind::Library));
    unit->Append(Op::Jmp, {"named.after"}, -1, NewLabelOperand("defined.after"));
    unit->Append(Op::Jmp, {"local.before"}, -1, NewLabelOperand("named.after"))
        ->AppendDirective(Share(elf::NewTypeFunction("named.before")));
    if (asEmitted) EXPECT_TRUE(unit->FormatEmitted());
    // No directive of this kind has a place at an instruction: it and the rest stay in the model.
    unit->Append(Op::Nop, {}, -1)->AppendDirective(Share(elf::NewExtern({"e"})));
    unit->Append(Op::Nop, {"defined.after"}, -1)->AppendDirective(Share(elf::NewTypeFunction("named.after")));
    unit->Append(Op::Jmp, {"named.before"}, -1, NewLabelOperand("local.before"));
    if (asEmitted) EXPECT_FALSE(unit->FormatEmitted());
    std::ostringstream out;
    (void)unit->Print(out);
    return out.str();
  };
  const std::string emitted = run(true);
  EXPECT_EQ(emitted, run(false));
  for (const char* piece : {"named.after:\n  jmp         .Ldefined.after\n", ".Llocal.before:\n  jmp         named.after\n",
                            ".Ldefined.after:\n", "named.before:\n  jmp         .Llocal.before"}) {
    EXPECT_NE(emitted.find(piece), std::string::npos) << piece << "\n" << emitted;
  }
}

TEST(EmittedText, WaitsForHeldInstructionsAndRefusesTheStructuredExport) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(testing::Configuration(OutputKind::Library));
  unit->Append(Op::Nop, {"start"}, -1);
  Instruction* held = unit->HoldNew();
  held->Operation = Op::Ret;
  EXPECT_FALSE(unit->FormatEmitted());
  unit->DeferDirective(Share(elf::NewTypeFunction("start")));
  unit->AppendHeld(held);
  EXPECT_TRUE(unit->FormatEmitted());
  EXPECT_EQ(unit->InstructionCount(), 2);
  EXPECT_EQ(unit->LastInstruction(), nullptr);
  const std::string text = testing::Printed(*unit);
  EXPECT_NE(text.find("  nop         \n.type start, @function\n  ret         \n"), std::string::npos) << text;
  std::ostringstream json;
  EXPECT_TRUE(ostel::errors::HasFailure(unit->Export(0, json), {kExportFailed}));
}

// Written as emitted, what is attached to the last instruction after its append, what waits for
// the next append, and an instruction held and never appended come out as the model writes them.
TEST(EmittedText, WritesAttachedAndWaitingDirectivesAsTheModelDoes) {
  struct Run {
    std::string text;
    std::vector<std::int64_t> counts;
    std::vector<bool> released;
  };
  auto run = [](bool asEmitted, bool abandon) {
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(testing::Configuration(OutputKind::Library));
    Run made;
    auto done = [&] {
      if (asEmitted) made.released.push_back(unit->FormatEmitted());
      made.counts.push_back(unit->InstructionCount());
    };
    unit->Append(Op::Nop, {"first"}, -1);
    done();
    Instruction* held = unit->HoldNew();
    held->Operation = Op::Mov;
    held->Operands.push_back(NewRegisterOperand(R::Rax));
    held->Operands.push_back(NewRegisterOperand(R::Rcx));
    unit->AppendHeld(held);
    unit->LastInstruction()->AppendDirective(Share(elf::NewCfiDefCfaOffset(16)));
    made.counts.push_back(unit->InstructionCount());
    EXPECT_EQ(unit->LastInstruction()->Operation, Op::Mov);
    unit->DeferDirective(Share(elf::NewTypeFunction("second")));
    unit->Append(Op::Push, {"second"}, -1, NewRegisterOperand(R::Rbp));
    if (abandon) unit->HoldNew()->Operation = Op::Cqo;
    unit->Append(Op::Ret, {}, -1)->AppendDirective(Share(elf::NewSizeCurrent("second")));
    done();
    unit->Append(Op::Ret, {"third"}, -1);
    done();
    made.text = testing::Printed(*unit);
    return made;
  };
  for (bool abandon : {false, true}) {
    const Run model = run(false, abandon);
    const Run emitted = run(true, abandon);
    EXPECT_EQ(emitted.text, model.text);
    EXPECT_EQ(emitted.counts, model.counts);
    EXPECT_EQ(emitted.counts, std::vector<std::int64_t>({1, 2, 4, 5}));
    // An instruction held and never appended keeps the rest in the model, as before.
    EXPECT_EQ(emitted.released, std::vector<bool>({true, !abandon, !abandon}));
  }
  const std::string shown = run(true, false).text;
  EXPECT_NE(shown.find("  nop         \n.cfi_def_cfa_offset 16\n  mov         rax, rcx\n.type second, @function\n"
                       "second:\n  push        rbp\n  ret         \n.size second, . - second\n"),
            std::string::npos) << shown;
}

// The text with its marks, chunk by chunk, as Print reads it back.
std::string Joined(const EmittedText& text) {
  std::string joined;
  Error err = text.EachChunk([&](std::string_view chunk, const std::vector<EmittedText::Mark>& marks) {
    std::size_t from = 0;
    for (const EmittedText::Mark& mark : marks) {
      joined.append(chunk.substr(from, mark.at - from)).append("<").append(text.Name(mark.name)).append(">");
      from = mark.at;
    }
    joined.append(chunk.substr(from));
    joined += '|';
  });
  EXPECT_EQ(err, nullptr);
  return joined;
}

// Lines of lasting operands met again in later functions (their text is made once for the unit)
// read as the same lines of operands that are not lasting, as emitted and as printed from the
// model, in both syntaxes: one too long to be kept, the same operation over another operand and
// another operation over the same ones, and lines with a symbol or a label between them.
TEST(EmittedText, WritesRepeatedLinesAsTheModelDoes) {
  struct Operands {
    OperandPtr slot, other, wide, big, five;
  };
  // A copy is never lasting.
  auto made = [](bool lasting) {
    auto mark = [lasting](OperandPtr operand) {
      if (!lasting) return std::make_shared<Operand>(*operand);
      operand->Lasting.Set();
      return operand;
    };
    return Operands{mark(NewMemoryOperand(R::Rbp, OperandSize::Bits64, std::int32_t{-8})),
                    mark(NewMemoryOperand(R::Rbp, OperandSize::Bits32, std::int32_t{-8})),
                    mark(NewIndexedMemoryOperand(R::Rbp, R::Rcx, 8, OperandSize::Bits64, std::int32_t{INT32_MIN})),
                    mark(NewImmediateOperand(elf::Value(std::int64_t{INT64_MIN}))),
                    mark(NewImmediateOperand(elf::Value(std::int32_t{5})))};
  };
  const Operands lasting = made(true), plain = made(false);
  EXPECT_FALSE(plain.slot->Lasting);
  for (AssemblySyntax syntax : {AssemblySyntax::Intel, AssemblySyntax::Att}) {
    auto print = [&](bool asEmitted, const Operands& o) {
      AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(testing::Configuration(OutputKind::Library, syntax));
      for (int f = 0; f < 3; ++f) {
        unit->Append(Op::Push, {"f" + std::to_string(f)}, -1, NewRegisterOperand(R::Rbp));
        unit->Append(Op::Mov, {}, -1, o.slot, NewRegisterOperand(R::Rax));
        unit->Append(Op::Mov, {}, -1, o.other, NewRegisterOperand(R::Eax));
        unit->Append(Op::Mov, {}, -1, o.wide, o.big);
        unit->Append(Op::Add, {}, -1, NewRegisterOperand(R::Rax), o.five);
        unit->Append(Op::Sub, {}, -1, NewRegisterOperand(R::Rax), o.five);
        unit->Append(Op::Add, {}, -1, NewRegisterOperand(R::Rax), NewImmediateOperand(elf::Value(std::int32_t{6})));
        unit->Append(Op::Lea, {}, -1, NewRegisterOperand(R::Rax),
                     NewMemoryOperand(R::Rip, OperandSize::None, std::string("f" + std::to_string(f))));
        unit->Append(Op::Jmp, {}, -1, NewLabelOperand("f0"));
        if (asEmitted) EXPECT_TRUE(unit->FormatEmitted());
      }
      return testing::Printed(*unit);
    };
    const std::string expected = print(false, plain);
    EXPECT_EQ(print(true, lasting), expected);
    EXPECT_EQ(print(false, lasting), expected);
    EXPECT_NE(expected.find(syntax == AssemblySyntax::Intel ? "qword ptr [rbp+rcx*8-2147483648], -9223372036854775808"
                                                             : "$-9223372036854775808, -2147483648(%rbp,%rcx,8)"),
              std::string::npos)
        << expected;
  }
}

// Names met again are found by their length and their ends first: names alike there must still
// keep numbers of their own, whichever was met last. So must names of any length that differ in
// one byte only, wherever the ends a name is first compared by cover it or not.
TEST(EmittedText, KeepsApartNamesAlikeAtBothEnds) {
  std::vector<std::pair<std::string, std::string>> pairs = {{"rt_failure.kept.reason_map", "rt_failure.used.reason_map"}};
  for (std::size_t size : {4, 5, 7, 8, 9, 12, 15, 16, 17, 24}) {
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      std::string one(size, 'a'), other(size, 'a');
      one[at] = 'x';
      other[at] = 'y';
      pairs.emplace_back(one, other);
    }
  }
  for (const auto& [kept, used] : pairs) {
    EmittedText text;
    for (int round = 0; round < 3; ++round) {
      text.Keep(kept);
      text.Used(used, 0);
    }
    ASSERT_EQ(text.NameCount(), 2u) << kept;
    const auto keptId = text.Find(kept), usedId = text.Find(used);
    ASSERT_TRUE(keptId && usedId) << kept;
    EXPECT_NE(*keptId, *usedId) << kept;
    EXPECT_EQ(text.Name(*usedId), used);
    EXPECT_TRUE(text.Kept(*keptId)) << kept;
    EXPECT_FALSE(text.Kept(*usedId)) << used;
  }
}

TEST(EmittedText, SetsClosedChunksAsideAndReadsThemBack) {
  testing::Scratch scratch;
  const std::string missing = scratch.File("missing");
  for (const std::string* directory : {static_cast<const std::string*>(nullptr), &missing}) {
    // Every chunk set aside, or only those after the first few.
    EmittedText kept(64, 0), spilled(64, 0), partly(64, 4 * 64);
    spilled.SpillTo(scratch.File(""));
    partly.SpillTo(scratch.File(""));
    if (directory) kept.SpillTo(*directory);
    for (EmittedText* text : {&kept, &spilled, &partly}) {
      for (int i = 0; i < 40; ++i) {
        const std::string label = "l" + std::to_string(i % 7);
        text->Sink() += "  jmp         ";
        text->Used(label, text->Sink().size());
        text->Sink() += label;
        text->Sink() += '\n';
        text->Written();
      }
    }
    EXPECT_TRUE(spilled.Spilling());
    EXPECT_TRUE(partly.Spilling());
    EXPECT_FALSE(kept.Spilling());
    const std::string joined = Joined(spilled);
    EXPECT_EQ(joined, Joined(kept));
    EXPECT_EQ(Joined(partly), joined);
    EXPECT_NE(joined.find("jmp         <l3>l3\n"), std::string::npos) << joined;
    // Several chunks were closed, and read back in order; a second reading gives the same.
    EXPECT_GT(std::count(joined.begin(), joined.end(), '|'), 10);
    EXPECT_EQ(Joined(spilled), joined);
  }
  // The file set aside has no name: nothing is left in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.File("")));
}

TEST(EmittedText, KeepsTextInMemoryUpToItsShareThenSetsTheRestAside) {
  testing::Scratch scratch;
  EmittedText text(64, 10 * 64);
  text.SpillTo(scratch.File(""));
  const std::string line = "  nop" + std::string(26, ' ') + "\n";
  // Two lines fill a chunk: the eleventh, closed by the 22nd line, is the first set aside.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(text.Spilling(), i >= 22) << i;
    text.Sink() += line;
    text.Written();
  }
  EXPECT_EQ(Joined(text).size(), 40 * line.size() + 21);
}

TEST(EmittedText, PrintsTheSameTextFromAnUnnamedFile) {
  testing::Scratch scratch;
  // Set aside from the first chunk closed, as a unit of much more text is.
  struct SetAside {
    std::size_t was = EmittedText::KeptBytes();
    SetAside() { EmittedText::SetKeptBytes(0); }
    ~SetAside() { EmittedText::SetKeptBytes(was); }
  } setAside;
  auto print = [&](const std::string& directory) {
    auto configuration = testing::Configuration(OutputKind::Library, AssemblySyntax::Intel);
    configuration.TextSpillDirectory = directory;
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration);
    // More than a chunk of text, in functions whose labels a later one settles.
    for (int f = 0; f < 40; ++f) {
      const std::string name = "f" + std::to_string(f);
      unit->Append(Op::Push, {name}, -1, NewRegisterOperand(R::Rbp));
      for (int i = 0; i < 700; ++i) {
        unit->Append(Op::Mov, {}, -1, NewMemoryOperand(R::Rbp, OperandSize::Bits64, std::int32_t{-8 * (i % 50)}),
                     NewRegisterOperand(R::Rax));
      }
      unit->Append(Op::Jmp, {}, -1, NewLabelOperand("f" + std::to_string(f + 1)));
      EXPECT_TRUE(unit->FormatEmitted());
    }
    unit->Append(Op::Ret, {"f40"}, -1)->AppendDirective(Share(elf::NewTypeFunction("f20")));
    EXPECT_TRUE(unit->FormatEmitted());
    return testing::Printed(*unit);
  };
  const std::string spilled = print(scratch.File(""));
  EXPECT_GT(spilled.size(), EmittedText::kChunkBytes);
  EXPECT_EQ(spilled, print(""));
  for (const char* piece : {"\n.Lf1:\n", "\nf20:\n", "  jmp         .Lf40\n"}) {
    EXPECT_NE(spilled.find(piece), std::string::npos) << piece;
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.File("")));
}

// Long runs of text between the names Print settles: after the data some reach the output
// buffer when it has less room left than they take.
TEST(EmittedText, PrintsLongRunsBetweenNamesAsTheModelDoes) {
  auto print = [](bool asEmitted) {
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(testing::Configuration(OutputKind::Library, AssemblySyntax::Intel));
    unit->AppendReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyUtf8String, false, {"text"},
                                 elf::Value(std::string(36000, 'a')));
    for (int f = 0; f < 6; ++f) {
      unit->Append(Op::Push, {"f" + std::to_string(f)}, -1, NewRegisterOperand(R::Rbp));
      for (int i = 0; i < 6000; ++i) {
        unit->Append(Op::Mov, {}, -1, NewMemoryOperand(R::Rbp, OperandSize::Bits64, std::int32_t{-8 * (i % 90)}),
                     NewRegisterOperand(R::Rax));
      }
      unit->Append(Op::Jmp, {}, -1, NewLabelOperand("f" + std::to_string((f + 1) % 6)));
      if (asEmitted) EXPECT_TRUE(unit->FormatEmitted());
    }
    return testing::Printed(*unit);
  };
  const std::string emitted = print(true);
  // More than the output buffer's megabyte, in runs of about a fifth of it.
  EXPECT_GT(emitted.size(), std::size_t{1} << 20);
  EXPECT_EQ(emitted, print(false));
  EXPECT_NE(emitted.find("  jmp         .Lf3\n"), std::string::npos);
}

}  // namespace
}  // namespace holvet::emitter::x86_64
