/*
 * Checks what a debug unit gives for line rows, abbreviations, strings and entries, against
 * expected assembler text and section items. A test fills the fixture's fake registry with
 * positions, types and functions, makes a unit over it and calls the unit. Rows come back as
 * optional directives, while the sections are filled in place and read from the fixture's abbrev,
 * str and info. Tests that fill info anew clear it first, so that a check sees one fill alone.
 */
#include "holvet/emitter/debug/unit.h"

#include <gtest/gtest.h>

#include "holvet/emitter/debug/failures.h"
#include "holvet/emitter/debug/fake_registry_test.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/tracked.h"

namespace holvet::emitter::debug {
namespace {

using ostel::platform::Optimization;
using testing::DebugUnitTest;
using testing::NamedPointer;
namespace ts = ostel::typesystem;
using ts::DataTypeOrigin;

std::string Text(const std::optional<Directive>& d) { return d ? d->String() : "<none>"; }

TEST_F(DebugUnitTest, LocationRows) {
  registry.Put(1, 4, 8, 1, "  x := 1  ");
  registry.Put(1, 5, 9, 2, "   ");
  registry.Put(5, 4, 30, 7, "in the supplement");
  auto unit = MakeUnit();
  EXPECT_EQ(Text(unit.Location(4, Debugger::PrologueEnd)), ".loc 1 8 1 prologue_end");
  EXPECT_EQ(Text(unit.Location(4, Debugger::SourceLine, {"", "second"})), "# x := 1\n# second\n.loc 1 8 1");
  EXPECT_EQ(Text(unit.Location(5, Debugger::SourceLine)), ".loc 1 9 2");

  struct Case {
    const char* name;
    std::optional<Directive> row;
  };
  // Each unit lacks one thing a row needs: the registry, debug bits or a file number. Token 4 has
  // a position, so nothing else can be the cause of the absent row.
  auto noRegistry = MakeUnit(Optimization::Debug, 1, false);
  auto release = MakeUnit(Optimization::Release);
  auto noFile = MakeUnit(Optimization::Debug, 0);
  const Case none[] = {
      {"index -1", unit.Location(-1, Debugger::None)},
      {"no registry", noRegistry.Location(4, Debugger::None)},
      {"no debug bits", release.Location(4, Debugger::None)},
      {"file 0", noFile.Location(4, Debugger::None)},
      {"unplaced token", unit.Location(99, Debugger::None)},
  };
  for (const auto& c : none) EXPECT_FALSE(c.row.has_value()) << c.name;
  EXPECT_TRUE(MakeUnit(Optimization::Profiling).Location(4, Debugger::None).has_value());

  registry.AddFunction("tmpl.f", "f", FunctionType(nullptr), false, false, 4, 5);
  unit.ActivateFunctionFile("tmpl.f");
  EXPECT_EQ(Text(unit.Location(4, Debugger::None)), ".loc 5 30 7");
  EXPECT_EQ(Text(unit.DeclarationLocation("tmpl.f", 99, Debugger::None)), ".loc 5 30 7");
  // An unregistered name takes the unit back to file 1, so the file of the function before cannot
  // leak into its rows.
  unit.ActivateFunctionFile("unknown");
  EXPECT_EQ(Text(unit.DeclarationLocation("unknown", 4, Debugger::None)), ".loc 1 8 1");
}

// Runs the same calls with lines the registry copies and with lines it lends; the text must not
// differ. The flag goes into each message to tell which way failed.
TEST_F(DebugUnitTest, LentLinesGiveTheRowsOfCopiedOnes) {
  registry.Put(1, 4, 8, 1, "  x := 1  ");
  registry.Put(1, 5, 9, 2, "   ");
  const std::string longNote = "a note longer than a row holds in place";
  auto unit = MakeUnit();
  for (const bool lends : {false, true}) {
    registry.lendsLines = lends;
    EXPECT_EQ(Text(unit.Location(4, Debugger::SourceLine, {"", "second", longNote, "third"})),
              "# x := 1\n# second\n# " + longNote + "\n# third\n.loc 1 8 1") << lends;
    // A short note after a long one must not take the row's own small room, which prints before
    // the comment list, or the two would change places.
    EXPECT_EQ(Text(unit.Location(4, Debugger::SourceLine, {longNote, "second"})),
              "# x := 1\n# " + longNote + "\n# second\n.loc 1 8 1") << lends;
    EXPECT_EQ(Text(unit.NotedLocation(4, Debugger::SourceLine | Debugger::PrologueEnd, "  copyLiteral ")),
              "# x := 1\n# copyLiteral\n.loc 1 8 1 prologue_end") << lends;
    EXPECT_EQ(Text(unit.NotedLocation(5, Debugger::SourceLine, "")), ".loc 1 9 2") << lends;
    EXPECT_EQ(Text(unit.NotedLocation(99, Debugger::SourceLine, "x")), "<none>") << lends;
    auto row = unit.NotedLocation(4, Debugger::SourceLine, "call");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->ExportJson().dump(), R"({"kind":39,"arguments":["1 8 1"],"comments":["x := 1","call"]})") << lends;
  }
}

// Asks for one token again with other notes, flags and active files. Anything a unit keeps from an
// earlier row must not show in a later one that differs.
TEST_F(DebugUnitTest, RowsOfOneTokenFollowTheActiveFile) {
  registry.lendsLines = true;
  registry.Put(1, 4, 8, 1, "  x := f(y)  ");
  registry.Put(1, 6, 8, 5, "  x := f(y)  ");
  registry.Put(5, 4, 30, 7, "in the supplement");
  registry.AddFunction("tmpl.f", "f", FunctionType(nullptr), false, false, 4, 5);
  auto unit = MakeUnit();
  EXPECT_EQ(Text(unit.NotedLocation(4, Debugger::SourceLine, "call")), "# x := f(y)\n# call\n.loc 1 8 1");
  EXPECT_EQ(Text(unit.NotedLocation(4, Debugger::SourceLine, "store")), "# x := f(y)\n# store\n.loc 1 8 1");
  EXPECT_EQ(Text(unit.NotedLocation(4, Debugger::PrologueEnd, "store")), "# store\n.loc 1 8 1 prologue_end");
  EXPECT_EQ(Text(unit.NotedLocation(6, Debugger::SourceLine, "")), "# x := f(y)\n.loc 1 8 5");
  unit.ActivateFunctionFile("tmpl.f");
  EXPECT_EQ(Text(unit.NotedLocation(4, Debugger::SourceLine, "add")), "# in the supplement\n# add\n.loc 5 30 7");
  EXPECT_EQ(Text(unit.NotedLocation(6, Debugger::SourceLine, "add")), "<none>");
  unit.ActivateFunctionFile("unknown");
  EXPECT_EQ(Text(unit.NotedLocation(4, Debugger::SourceLine, "add")), "# x := f(y)\n# add\n.loc 1 8 1");
}

// Sites must arrive numbered 1, 2, 3 without gap or repeat. A second 2 raises and leaves the two
// recorded sites alone, and a fresh unit refuses 2 as its first.
TEST_F(DebugUnitTest, InlineSitesInOrder) {
  auto unit = MakeUnit();
  unit.RecordInlineSite(1, "a", 1, 0);
  unit.RecordInlineSite(2, "b", 2, 0);
  EXPECT_EQ(Raised([&] { unit.RecordInlineSite(2, "c", 3, 0); }), kInlineSiteOutOfOrder);
  EXPECT_EQ(unit.InlineSites().size(), 2u);
  auto other = MakeUnit();
  std::string text;
  EXPECT_EQ(Raised([&] { other.RecordInlineSite(2, "c", 3, 0); }, &text), kInlineSiteOutOfOrder);
  EXPECT_EQ(text, "inline site recorded out of order for debug information: 2");
}

TEST_F(DebugUnitTest, AbbreviationTable) {
  MakeUnit().UpdateDebugAbbrevSection();
  ASSERT_EQ(abbrev.Content.size(), 26u);
  EXPECT_EQ(abbrev.Content.back().Code, elf::DwarfCode::Termination);
  // Files, lines and columns are written as ULEB128 in the entries, so an abbreviation that has
  // one must declare it as Udata, or a reader would take the following bytes wrongly.
  const elf::DwarfAttribute positions[] = {elf::DwarfAttribute::DeclFile,   elf::DwarfAttribute::DeclLine,
                                           elf::DwarfAttribute::DeclColumn, elf::DwarfAttribute::CallFile,
                                           elf::DwarfAttribute::CallLine,   elf::DwarfAttribute::CallColumn};
  int seen = 0;
  for (const auto& entry : abbrev.Content) {
    for (const auto& form : entry.Attributes) {
      for (auto p : positions) {
        if (form.Attribute == p) {
          EXPECT_EQ(form.Form, elf::DwarfForm::Udata) << elf::String(entry.Code);
          ++seen;
        }
      }
    }
  }
  // The sum is 60. The exact count keeps the loop from passing on a table where positions have
  // gone missing.
  EXPECT_EQ(seen, 3 * 19 + 3);
  EXPECT_EQ(abbrev.Content[17].Attributes.back().Attribute, elf::DwarfAttribute::MainSubprogram);
  EXPECT_EQ(abbrev.Content[17].Attributes.size(), 11u);
}

TEST_F(DebugUnitTest, StringSection) {
  // An empty producer must raise before the first item is added, hence the check for an empty
  // section after it.
  registry.table.Producer.clear();
  EXPECT_EQ(Raised([&] { MakeUnit().UpdateDebugStrSection(); }), kCompilationDetailsRequired);
  EXPECT_TRUE(str.Content.empty());
  registry.table.Producer = "vorn test";

  auto point = Record("point", {{"x", Builtin("int64")}});
  // The record point and its member x are reached both directly and through the pointer, and dup
  // names a function and a variable. Each must still give one string item.
  auto pointer = ts::NewPointerTypeDescriptor(types->Arena(), point, DataTypeOrigin::Vorn, types->Abi());
  registry.table.DataTypes.push_back(point);
  registry.table.DataTypes.push_back(pointer);
  auto f = registry.AddFunction("dup", "dup", FunctionType(nullptr), false, false, 1);
  registry.AddVariable(f, "dup", Builtin("int64"), -8, 2);
  MakeUnit().UpdateDebugStrSection();
  std::map<std::string, int> labels;
  for (const auto& item : str.Content) labels[item.Label]++;
  for (const auto& [label, count] : labels) EXPECT_EQ(count, 1) << label;
  EXPECT_EQ(labels.count(".str_dup:"), 1u);
  EXPECT_EQ(labels.count(".str_point:"), 1u);
  EXPECT_EQ(labels.count(".str_x:"), 1u);
  for (const auto& item : str.Content) {
    if (item.Label == ".str_dup:") {
      EXPECT_EQ(item.Operand, "dup");
    }
  }
  EXPECT_EQ(str.Content[0].Label, ".str_compilation_unit:");
}

class DebugInfoTest : public DebugUnitTest {
 protected:
  // The section's text after a successful fill.
  std::string Fill(Optimization optimization = Optimization::Debug) {
    auto unit = MakeUnit(optimization);
    unit.UpdateDebugInfoSection();
    return info.String();
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// The unit runs from the first function's label to the end label of the last: f is the start and
// .Lh_end - f the length. The middle function g appears in neither.
TEST_F(DebugInfoTest, CompileUnitSpansTheFunctions) {
  for (const char* name : {"f", "g", "h"}) registry.AddFunction(name, name, FunctionType(nullptr), true, false, 1);
  const auto text = Fill();
  EXPECT_TRUE(Has(text, ".uleb128  0x01  /* DW_CODE_compilation_unit */"));
  EXPECT_TRUE(Has(text, ".quad     f\n.long     .Lh_end - f\n"));
}

TEST_F(DebugInfoTest, WithoutFunctionsCodeTwo) {
  const auto text = Fill();
  EXPECT_TRUE(Has(text, ".uleb128  0x02  /*  */"));
  EXPECT_FALSE(Has(text, ".quad"));
}

TEST_F(DebugInfoTest, DeclarationsAndLocations) {
  auto i64 = Builtin("int64");
  auto main = registry.AddFunction("main", "main", FunctionType(Builtin("int32")), true, true, 1);
  // The four constants are written in different ways: the 64-bit one as .quad, the narrower one
  // and the bool as .sleb128, the string by an address.
  registry.AddConstant(main, "wide", i64, std::int64_t{-5});
  registry.AddConstant(main, "narrow", Builtin("int32"), std::int64_t{3});
  registry.AddConstant(main, "flag", Builtin("bool"), true);
  registry.AddConstant(main, "greeting", std::get<0>(types->StringStructureType()), std::string("hi"), "s0");
  auto byAddress = registry.AddParameter(main, "big", i64, 8, 3);
  byAddress->PassingMode = ts::ParameterPassingMode::ByConstantAddress;
  auto result = registry.AddVariable(main, "result", i64, -8, 4);
  result->ReturnVariable = true;
  auto fixed = registry.AddVariable(main, "fixed", i64, 0, 5);
  // A fixed address is written low byte first: 0x1000 becomes 0x00, 0x10 and six zero bytes, after
  // a length of 9 for the operation and its eight address bytes.
  fixed->Absolute = true;
  fixed->AbsoluteAddress = 0x1000;
  // A tracked type has no entry of its own here: held must refer to int32's entry, and the text
  // may hold no .Ldie_tracked label.
  auto held = registry.AddVariable(main, "held", ts::NewTrackedTypeDescriptor(types->Arena(), Builtin("int32"),
                                                                              DataTypeOrigin::Vorn, types->Abi()),
                                   0, 6);
  held->InRegister = true;
  held->Register = "rbx";
  registry.Put(1, 1, 70000, 300);
  const auto text = Fill();
  EXPECT_TRUE(Has(text, ".uleb128  0x0b  /* DW_CODE_subprogram_main */"));
  EXPECT_TRUE(Has(text, ".uleb128  70000\n.uleb128  300\n"));
  EXPECT_TRUE(Has(text, "/* DW_CODE_constant_wide */\n.long     .str_wide\n.uleb128  1\n.uleb128  0\n.uleb128  0\n"
                        ".long     (.Ldie_int64 - .Ldebug_info_start)\n.quad     -0x000000000000005"));
  EXPECT_TRUE(Has(text, "/* DW_CODE_constant */\n.long     .str_narrow"));
  EXPECT_TRUE(Has(text, ".sleb128  0x0000000000000003"));
  EXPECT_TRUE(Has(text, ".sleb128  0x01"));
  EXPECT_TRUE(Has(text, "/* DW_CODE_constant_location */"));
  EXPECT_TRUE(Has(text, ".byte     0x09, 0x03\n.quad     .Ls0.desc"));
  EXPECT_TRUE(Has(text, ".byte     0x03, 0x91, 0x78, 0x06"));
  EXPECT_TRUE(Has(text, "/* DW_CODE_variable_artificial */"));
  EXPECT_TRUE(Has(text, ".byte     0x09, 0x03, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00"));
  EXPECT_TRUE(Has(text, "(.Ldie_int32 - .Ldebug_info_start)\n.byte     0x02, 0x90, 0x03"));
  EXPECT_FALSE(Has(text, ".Ldie_tracked"));

  // Profiling only: subprograms without their declarations.
  info.Content.clear();
  const auto profiled = Fill(Optimization::Profiling);
  EXPECT_FALSE(Has(profiled, "DW_CODE_variable"));
}

// Each case puts one wrong thing into a fresh table and expects its failure code. The section must
// then be empty: a failure may not leave half an entry list for the assembler.
TEST_F(DebugInfoTest, FailuresLeaveTheSectionEmpty) {
  struct Case {
    const char* name;
    std::function<void(DebugUnitTest&, testing::FakeRegistry&)> setup;
    ostel::errors::Failure code;
    const char* text;
  };
  // Made once and used by several cases, so ResetTable must leave type descriptors valid.
  const auto i64 = Builtin("int64");
  const Case cases[] = {
      {"function type among data types",
       [&](DebugUnitTest&, testing::FakeRegistry& r) { r.table.DataTypes.push_back(FunctionType(i64)); },
       kUnexpectedDataTypeKind, "unexpected data type kind for debug information: function"},
      {"entry point returning int64",
       [&](DebugUnitTest&, testing::FakeRegistry& r) { r.AddFunction("main", "main", FunctionType(i64), true, true, 1); },
       kInvalidEntryPointSignature, "invalid entry point function signature for function: main"},
      {"function without function type",
       [&](DebugUnitTest&, testing::FakeRegistry& r) { r.AddFunction("f", "f", i64, true, false, 1); },
       kUnexpectedDataTypeKind, "unexpected data type kind for debug information: primitive"},
      {"register without number",
       [&](DebugUnitTest&, testing::FakeRegistry& r) {
         auto f = r.AddFunction("f", "f", FunctionType(nullptr), true, false, 1);
         auto v = r.AddVariable(f, "v", i64, 0, 2);
         v->InRegister = true;
         v->Register = "r99";
       },
       kRegisterWithoutDwarfNumber, "register-homed declaration has no DWARF register number for register: r99"},
      {"set constant",
       [&](DebugUnitTest&, testing::FakeRegistry& r) {
         auto f = r.AddFunction("f", "f", FunctionType(nullptr), true, false, 1);
         auto set = ts::NewSetTypeDescriptor(types->Arena(), "", Builtin("int8"), 0, 7, DataTypeOrigin::Vorn, types->Abi());
         r.AddConstant(f, "s", set, std::int64_t{1});
       },
       kUnsupportedConstantDataType, nullptr},
      {"missing string type", [&](DebugUnitTest&, testing::FakeRegistry& r) { r.table.String = "text"; },
       kPredefinedDataTypeRequired, "predefined data type is required for debug information: text"},
  };
  for (const auto& c : cases) {
    ResetTable();
    c.setup(*this, registry);
    info.Content.clear();
    std::string text;
    EXPECT_EQ(Raised([&] { MakeUnit().UpdateDebugInfoSection(); }, &text), c.code) << c.name;
    if (c.text) {
      EXPECT_EQ(text, c.text) << c.name;
    }
    EXPECT_TRUE(info.Content.empty()) << c.name;
  }
}

TEST_F(DebugInfoTest, InlineRuns) {
  auto unit = MakeUnit();
  registry.AddFunction("f", "f", FunctionType(nullptr), true, false, 1);
  registry.AddFunction("g", "g", FunctionType(nullptr), true, false, 2);
  registry.Put(1, 9, 12, 4);
  unit.RecordInlineSite(1, "g", 9, 0);
  unit.RecordInlineRun("f", 1, "inl1b", "inl1e");
  unit.UpdateDebugInfoSection();
  const auto text = info.String();
  EXPECT_TRUE(Has(text, "/* DW_CODE_inlined_subroutine */\n.long     (.Ldie_subprogram_g - .Ldebug_info_start)\n"
                        ".quad     .Linl1b\n.long     .Linl1e - .Linl1b\n.uleb128  1\n.uleb128  12\n.uleb128  4"));

  // Only site 1 is recorded: 2 lies past the end and 0 below the first number, so both are
  // unknown. The last case has a good site but a callee with no subprogram to refer to.
  for (auto [site, callee, code] : {std::tuple{2, "g", kUnknownInlineSite}, std::tuple{0, "g", kUnknownInlineSite},
                                    std::tuple{1, "nobody", kInlinedCalleeWithoutSubprogram}}) {
    auto other = MakeUnit();
    other.RecordInlineSite(1, callee, 9, 0);
    other.RecordInlineRun("f", site, "a", "b");
    info.Content.clear();
    EXPECT_EQ(Raised([&] { other.UpdateDebugInfoSection(); }), code) << site << callee;
    EXPECT_TRUE(info.Content.empty());
  }
}

// Sets up three clashes: a named type spelled like an anonymous one's label, a record named like
// main's subprogram entry, and one named like the producer string. One label of each pair must
// gain $2.
TEST_F(DebugInfoTest, LabelsStayUnique) {
  auto i8 = Builtin("int8");
  auto anonymous = ts::NewSetTypeDescriptor(types->Arena(), "", i8, -128, 127, DataTypeOrigin::Vorn, types->Abi());
  // A named type spelled as the anonymous one's label.
  const std::string safe = elf::toLabelSafeName(anonymous->String());
  ASSERT_NE(safe, anonymous->String());
  auto named = ts::NewSetTypeDescriptor(types->Arena(), safe, i8, 0, 7, DataTypeOrigin::UserDefined, types->Abi());
  auto sub = Record("subprogram_main", {{"x", i8}});
  auto producer = Record("producer", {{"y", i8}});
  for (const ts::TypeDescriptor* t : std::initializer_list<const ts::TypeDescriptor*>{i8, anonymous, named, sub, producer}) {
    registry.table.DataTypes.push_back(t);
  }
  registry.AddFunction("main", "main", FunctionType(Builtin("int32")), true, true, 1);
  auto unit = MakeUnit();
  unit.UpdateDebugInfoSection();
  // The same unit fills both sections, since the entries name string labels that the string
  // section must define under the same, possibly numbered, spelling.
  unit.UpdateDebugStrSection();
  const auto text = info.String();
  EXPECT_TRUE(Has(text, ".Ldie_" + safe + ":\n"));
  EXPECT_TRUE(Has(text, ".Ldie_" + safe + "$2:\n"));
  EXPECT_TRUE(Has(text, ".Ldie_subprogram_main:\n"));
  EXPECT_TRUE(Has(text, ".Ldie_subprogram_main$2:\n"));
  std::map<std::string, int> labels;
  for (const auto& e : info.Content) {
    if (!e.Label.empty()) labels[e.Label]++;
  }
  for (const auto& item : str.Content) labels[item.Label]++;
  for (const auto& [label, count] : labels) EXPECT_EQ(count, 1) << label;
  EXPECT_EQ(labels.count(".str_producer$2:"), 1u);
  // Every string the entries name has its item.
  for (const auto& e : info.Content) {
    for (const auto& item : e.Attributes) {
      auto s = item.Operand.If<std::string>();
      if (s && s->starts_with(".str_")) {
        EXPECT_EQ(labels.count(*s + ":"), 1u) << *s;
      }
    }
  }
}

// P points to Q and Q back to P, with only P in the table. The walk has to find Q through P and
// stop when it meets P again, in both sections.
TEST_F(DebugInfoTest, PointerCycleEnds) {
  auto p = std::make_unique<NamedPointer>("P");
  auto q = std::make_unique<NamedPointer>("Q");
  p->target = q.get();
  q->target = p.get();
  registry.table.DataTypes.push_back(p.get());
  auto unit = MakeUnit();
  unit.UpdateDebugInfoSection();
  unit.UpdateDebugStrSection();
  const auto text = info.String();
  EXPECT_TRUE(Has(text, ".Ldie_P:\n"));
  EXPECT_TRUE(Has(text, ".Ldie_Q:\n"));
}

}  // namespace
}  // namespace holvet::emitter::debug

namespace holvet::emitter::debug {
namespace {

// Types nested far deeper than a machine stack could follow by recursion.
TEST_F(DebugUnitTest, DeepTypesDoNotExhaustTheStack) {
  const ts::TypeDescriptor* inner = Builtin("int8");
  for (int i = 0; i < 50000; ++i) {
    inner = Record("r" + std::to_string(i), {{"x", inner}});
    // Layouts are computed on first use; computing them in order keeps the type system shallow.
    (void)inner->Size();
  }
  // Only the outermost record is listed; the other 49999 are reached through their members.
  registry.table.DataTypes.push_back(inner);
  auto unit = MakeUnit();
  unit.UpdateDebugInfoSection();
  unit.UpdateDebugStrSection();
  // Each record: its entry, its member and its null; the innermost first.
  EXPECT_GT(info.Content.size(), 150000u);
  EXPECT_GT(str.Content.size(), 50000u);
}

}  // namespace
}  // namespace holvet::emitter::debug
