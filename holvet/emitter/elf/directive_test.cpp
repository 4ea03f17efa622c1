/*
 * Checks how directives turn into assembler text, and that the cheaper forms of a row agree with
 * that text. Some cases compare String with literal assembler lines; others take the print or the
 * exported JSON of an ordinary directive as the yardstick for a row held as numbers, a row kept
 * without a directive and a row written through a lead. One case fills the store past its block
 * size and reads the pointers back. The tests share no state, so their order does not matter.
 */
#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/directive_store.h"

#include <gtest/gtest.h>

#include <limits>

namespace holvet::emitter::elf {
namespace {

// One row of the printing table: name only labels a failure, while text is what String must give
// to the byte.
struct PrintCase {
  const char* name;
  Directive directive;
  const char* text;
};

// Shows the order of the parts in print: comments first, then labels, then the directive itself.
// The label "a" comes out as ".La:", so prefix and colon are added on the way and must not be
// passed in.
Directive WithExtras() {
  auto d = NewDirective(DirectiveKind::Global, {"f"}, {});
  d.AppendComment("why");
  d.AppendLabel("a");
  d.AppendLabel("b");
  return d;
}

TEST(DirectiveTest, PrintsEachConstructor) {
  // Kind 55 has no word, which leaves the blank and the operands, hence the expected text starts
  // with a blank. The size case with an end label prints two lines because it carries that label
  // with it. A prologue_end given both as flag and as option prints once. In the file names a line
  // feed becomes an octal escape, while the two UTF-8 bytes of a letter stay as they are.
  const PrintCase cases[] = {
      {"unknown kind", NewDirective(static_cast<DirectiveKind>(55), {"a", "b"}, {}), " a, b"},
      {"global", NewGlobal({"a", "b"}), ".global a, b"},
      {"symbols then arguments", NewDirective(DirectiveKind::Global, {"a", "b"}, {"c"}), ".global a, b, c"},
      {"extern", NewExtern({"a", "b"}), ".extern a, b"},
      {"local", NewLocal("f"), ".local f"},
      {"intel", NewIntel(), ".intel_syntax noprefix"},
      {"att", NewAtt(), ".att_syntax"},
      {"type", NewTypeFunction("f"), ".type f, @function"},
      {"size current", NewSizeCurrent("f"), ".size f, . - f"},
      {"size end label", NewSizeStartEndLabel("f"), ".Lf_end:\n.size f, .Lf_end - f"},
      {"cfi start", NewCfiStartProcedure(), ".cfi_startproc"},
      {"cfi end", NewCfiEndProcedure(), ".cfi_endproc"},
      {"cfa offset", NewCfiDefCfaOffset(16), ".cfi_def_cfa_offset 16"},
      {"cfi offset", NewCfiOffset("x29", -16), ".cfi_offset x29, -16"},
      {"cfa register", NewCfiDefCfaRegister("rbp"), ".cfi_def_cfa_register rbp"},
      {"file escaped", NewFile(1, "/src/a\"b\\c.vorn"), ".file 1 \"/src/a\\\"b\\\\c.vorn\""},
      {"file control bytes", NewFile(2, "a\nb\x7f\xc3\xa9"), ".file 2 \"a\\012b\\177\xc3\xa9\""},
      {"loc flags 6", NewLocation(2, 8, 1, Debugger::PrologueEnd | Debugger::EpilogueBegin), ".loc 2 8 1 prologue_end epilogue_begin"},
      {"loc flags 4", NewLocation(2, 8, 1, Debugger::EpilogueBegin), ".loc 2 8 1 epilogue_begin"},
      {"loc option present", NewLocation(1, 7, 0, Debugger::PrologueEnd, {"prologue_end"}), ".loc 1 7 0 prologue_end"},
      {"loc flag 8 ignored", NewLocation(1, 7, 0, Debugger::SourceLine, {"is_stmt 0"}), ".loc 1 7 0 is_stmt 0"},
      {"marker", NewInlineRangeMarker("inl3b"), ".Linl3b:"},
      {"marker of blanks", NewInlineRangeMarker("   "), ""},
      {"comment and labels", WithExtras(), "# why\n.La:\n.Lb:\n.global f"},
  };
  // A mismatch does not stop the loop, so one run names every broken row.
  for (const auto& c : cases) EXPECT_EQ(c.directive.String(), c.text) << c.name;
}

TEST(DirectiveTest, AppendTrimsAndDropsBlanks) {
  // Blanks go from both ends before the text is stored; three blanks or a tab leave nothing and so
  // add no entry.
  auto d = NewAtt();
  d.AppendComment("  x  ");
  d.AppendComment("   ");
  d.AppendLabel("\t");
  EXPECT_EQ(d.Comments, std::vector<std::string>{"x"});
  EXPECT_TRUE(d.Labels.empty());
}

TEST(DirectiveTest, LocationPrologueOnlyOnLoc) {
  EXPECT_TRUE(NewLocation(2, 8, 1, Debugger::PrologueEnd | Debugger::EpilogueBegin).ContainsLocationPrologue());
  EXPECT_FALSE(NewLocation(2, 8, 1, Debugger::EpilogueBegin).ContainsLocationPrologue());
  // The same argument text under a size directive must not count: the kind is part of the answer,
  // not the spelling alone.
  EXPECT_FALSE(NewDirective(DirectiveKind::Size, {"f"}, {"prologue_end"}).ContainsLocationPrologue());
}

// A row made without options is held as numbers; it prints, exports and compares as the row
// made with options that spell the same text.
TEST(DirectiveTest, HeldRowsActAsTheirText) {
  // Both strings are named locals that live to the end of the test, past the last reading of held,
  // which takes one of them as lent text.
  const std::string lent = "  y := f(x)  ";
  const std::string longNote = "a note longer than a row holds in place";
  // Mixes the ways of adding a comment: lent, short, too long for the row, and lent again after
  // others. The print must keep the order in which they were added.
  Directive held = NewLocation(3, 12, 5, Debugger::PrologueEnd | Debugger::EpilogueBegin);
  held.AppendLentComment(lent);
  held.AppendComment("short");
  held.AppendComment(longNote);
  held.AppendLentComment("referenced only when first");
  held.AppendLabel("l1");
  // No flags here: both words come in as options, which makes this the spelled-out twin of held.
  Directive text = NewLocation(3, 12, 5, Debugger::None, {"prologue_end", "epilogue_begin"});
  for (const auto* c : {lent.c_str(), "short", longNote.c_str(), "referenced only when first"}) text.AppendComment(c);
  text.AppendLabel("l1");
  const std::string printed = "# y := f(x)\n# short\n# " + longNote +
                              "\n# referenced only when first\n.Ll1:\n.loc 3 12 5 prologue_end epilogue_begin";
  EXPECT_EQ(held.String(), printed);
  EXPECT_EQ(text.String(), printed);
  EXPECT_EQ(held.ExportJson().dump(), text.ExportJson().dump());
  EXPECT_EQ(held.ArgumentTexts(), std::vector<std::string>{"3 12 5 prologue_end epilogue_begin"});
  EXPECT_TRUE(held.ContainsLocationPrologue());
  // TextRoom is an upper bound and not the exact length, so only the lower side is checked.
  EXPECT_GE(held.TextRoom(), printed.size());

  std::string appended = "x";
  held.AppendTo(appended);
  EXPECT_EQ(appended, "x" + printed);

  // Asked in both directions because the two sides are held differently. The three refusals change
  // one thing at a time: the flags, the column, then the options.
  EXPECT_TRUE(held.SameArguments(text));
  EXPECT_TRUE(text.SameArguments(held));
  EXPECT_TRUE(held.SameArguments(NewLocation(3, 12, 5, Debugger::PrologueEnd | Debugger::EpilogueBegin)));
  EXPECT_FALSE(held.SameArguments(NewLocation(3, 12, 5, Debugger::PrologueEnd)));
  EXPECT_FALSE(held.SameArguments(NewLocation(3, 12, 6, Debugger::PrologueEnd | Debugger::EpilogueBegin)));
  EXPECT_FALSE(held.SameArguments(NewLocation(3, 12, 5, Debugger::None, {"prologue_end"})));

  // Values on both sides of a digit count, such as 99 and 100 or 99999999 and 100000000, so a
  // miscounted digit shows as a lost or extra character.
  for (const std::int64_t v : {0, 7, 10, 99, 100, 4321, 54321, 99999999, 100000000, 1234567890}) {
    const std::string n = std::to_string(v);
    EXPECT_EQ(NewLocation(v, v, v, Debugger::None).String(), ".loc " + n + " " + n + " " + n);
  }
  // The widest numbers fit the room the row announces.
  constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
  // The minimum takes 20 characters, a sign and 19 digits, the longest a signed 64-bit number gets
  // in decimal.
  Directive wide = NewLocation(low, low, low, Debugger::PrologueEnd | Debugger::EpilogueBegin);
  const std::string w = std::to_string(low);
  EXPECT_EQ(wide.String(), ".loc " + w + " " + w + " " + w + " prologue_end epilogue_begin");
  EXPECT_GE(wide.TextRoom(), wide.String().size());
}

TEST(DirectiveTest, NotedRowsAreTheRowsOfTheirComments) {
  // Exactly as long as a row can hold; room + "!" below is the first length that no longer fits.
  const std::string room(LocationRow::kNoteRoom, 'n');
  for (const std::string line : {"", "x := 1", "  x := 1 "}) {
    for (const std::string note : {std::string(), std::string("   "), std::string(" add "), std::string("call"), std::string("loadVariable"),
                                   std::string("storeReturnVariable"), std::string("seven77"),
                                   std::string(16, 's'), room, room + "!",
                                   std::string("a note longer than a row holds in place")}) {
      // The yardstick, made by separate calls; noted gets the same line and note in one call and
      // must print and export alike.
      Directive old = NewLocation(1, 8, 2, Debugger::PrologueEnd);
      old.AppendLentComment(line);
      if (!note.empty()) old.AppendComment(note);
      Directive noted;
      AssignNotedLocation(noted, 1, 8, 2, Debugger::PrologueEnd, TrimComment(line), note);
      EXPECT_EQ(noted.String(), old.String()) << "'" << line << "' '" << note << "'";
      EXPECT_EQ(noted.ExportJson().dump(), old.ExportJson().dump()) << "'" << line << "' '" << note << "'";
      // A row kept without a directive prints the same text, when it can hold the note.
      LocationRow lean;
      // False means the note is too long even after trimming, so the row is read only on true. The
      // note " add " counts as 3 characters.
      const bool held = AssignNotedRow(lean, 1, 8, 2, Debugger::PrologueEnd, TrimComment(line), note);
      EXPECT_EQ(held, TrimComment(note).size() <= LocationRow::kNoteRoom) << "'" << note << "'";
      if (held) {
        // The string starts as long as the announced room and is then cut to the returned pointer
        // minus its start, the length really written.
        std::string text(LocationRowRoom(lean), '\0');
        text.resize(static_cast<std::size_t>(PutLocationRow(text.data(), lean) - text.data()));
        EXPECT_EQ(text, old.String()) << "'" << line << "' '" << note << "'";
        EXPECT_EQ(RowDirective(lean).ExportJson().dump(), old.ExportJson().dump());
      }
    }
  }
}

// Rows written one after another through a kept lead read as each row on its own: the lead is
// taken only for the same file and line, the kept comment only for the same text at the same
// place (a text of the same length elsewhere, or a shorter view of the same place, is written
// anew), a comment too long to keep is written each time, and the widest numbers fit the room
// the row announces.
TEST(DirectiveTest, RowsWrittenThroughALeadReadAsTheirDirectives) {
  constexpr std::int64_t low = std::numeric_limits<std::int64_t>::min();
  // Three texts in one array, with a NUL between them: "x := y" at 0, "a := b" at 7 and the long
  // line at 14. So x and a have equal lengths at different places.
  static const char kLines[] = "x := y\0a := b\0"
                               "a source line longer than the room a lead keeps for its comment, by far";
  const std::string_view x(kLines, 6), a(kLines + 7, 6), longLine(kLines + 14);
  struct Case {
    std::int64_t file, line, column;
    Debugger flags;
    const char* note;
    std::string_view source;
  };
  // The steps between neighbours matter. The second row repeats file, line and text of the first;
  // the third changes the file but not the line, with a text of equal length; the fourth views
  // four characters at the place of x; the sixth repeats the long line; the last returns to small
  // numbers after the widest ones. Reordering the rows loses these transitions.
  const Case rows[] = {{1, 5, 3, Debugger::None, "", x},
                       {1, 5, 12, Debugger::PrologueEnd, "add", x},
                       {2, 5, 12, Debugger::None, "call", a},
                       {2, 50, 1, Debugger::EpilogueBegin, "", x.substr(0, 4)},
                       {1, 50, 1, Debugger::None, "cast", longLine},
                       {1, 50, 1, Debugger::None, "", longLine},
                       {1, 50, 2, Debugger::None, "", {}},
                       {low, low, low, Debugger::PrologueEnd | Debugger::EpilogueBegin, "seven77", x},
                       {1, 7, 0, Debugger::None, "", x}};
  // One lead for the whole loop: made anew inside it, nothing would be carried from row to row.
  LocationRowLead lead;
  for (const Case& c : rows) {
    LocationRow row;
    ASSERT_TRUE(AssignNotedRow(row, c.file, c.line, c.column, c.flags, c.source, c.note));
    std::string text(LocationRowRoom(row), '\0');
    text.resize(static_cast<std::size_t>(PutLocationRow(text.data(), row, lead) - text.data()));
    EXPECT_EQ(text, RowDirective(row).String()) << c.file << " " << c.line << " " << c.column << " " << c.source;
  }
}

TEST(DirectiveTest, KeptDirectivesStayInPlace) {
  // 600 rows fill two blocks of 256 and put 88 in a third, so the store adds blocks while earlier
  // pointers are held.
  DirectiveStore store;
  std::vector<std::shared_ptr<Directive>> kept;
  for (std::int64_t i = 0; i < 600; ++i) {
    Directive row = NewLocation(1, i, 1, Debugger::None);
    // Past the room of the row: the kept directive owns a list, which the store frees.
    if (i % 7 == 0) row.AppendComment("a comment longer than a row holds in place " + std::to_string(i));
    kept.push_back(store.Keep(std::move(row)));
  }
  EXPECT_EQ(store.size(), 600u);
  for (std::int64_t i = 0; i < 600; ++i) {
    const std::string line = ".loc 1 " + std::to_string(i) + " 1";
    EXPECT_EQ(kept[i]->String(), i % 7 == 0 ? "# a comment longer than a row holds in place " + std::to_string(i) +
                                                  "\n" + line
                                            : line);
    // The pointers are built over an empty shared_ptr, so they have no count and use_count gives
    // 0.
    EXPECT_EQ(kept[i].use_count(), 0);
  }
}

TEST(DirectiveTest, LabelsOfKindsAndNames) {
  EXPECT_EQ(StartLabel(DirectiveKind::RodataStr1), ".Lrodata.str1.1_start:");
  EXPECT_EQ(StartLabel(DirectiveKind::DebugInfo), ".Ldebug_info_start:");
  EXPECT_EQ(EndLabel(DirectiveKind::DebugInfo), ".Ldebug_info_end:");
  EXPECT_EQ(ToSectionLabel(DirectiveKind::DebugInfo), ".Ldebug_info_start");
  EXPECT_EQ(StartLabel(DirectiveKind::InlineRangeMarker), ".L_start:");
  EXPECT_EQ(String(DirectiveKind::DataRelRoJumpTable), ".data.rel.ro.jumptable");
  EXPECT_EQ(String(static_cast<DirectiveKind>(-1)), "");
  EXPECT_EQ(ToLocalLabel(".Lx"), ".Lx");
  EXPECT_EQ(ToLocalLabel("x"), ".Lx");
  EXPECT_EQ(ToLocalLabel("."), ".L.");
  // With false the prefix goes on even where the name has it already, unlike ToLocalLabel, which
  // leaves ".Lx" alone; with true the name passes unchanged.
  EXPECT_EQ(ToReadOnlyDataItemReference(".Lx", false), ".L.Lx");
  EXPECT_EQ(ToReadOnlyDataItemReference("x", true), "x");
  EXPECT_EQ(ToEndLabel("f"), ".Lf_end:");
  EXPECT_EQ(ToStringDescriptor("s0"), "s0.desc");
}

TEST(DirectiveTest, ExportLeavesOutEmptyOperandLists) {
  // Empty lists are left out, except comments. The dumped text also pins the numbers of the kinds
  // and the order of the keys.
  EXPECT_EQ(NewCfiStartProcedure().ExportJson().dump(), R"({"kind":41,"comments":[]})");
  EXPECT_EQ(NewSizeStartEndLabel("f").ExportJson().dump(),
            R"({"kind":9,"symbols":["f"],"arguments":[".Lf_end - f"],"labels":["f_end"],"comments":[]})");
}

}  // namespace
}  // namespace holvet::emitter::elf
