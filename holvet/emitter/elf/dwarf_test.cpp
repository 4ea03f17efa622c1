/*
 * Checks the assembler text of DWARF entities against literal expected strings and against each
 * other. Most cases build a value through the New... helpers and compare its String with the exact
 * bytes wanted, padding and line feeds included. Where one text can be produced in two ways, both
 * ways run on the same data: an entry from a list of items against one composed by EntryText, and
 * a section appended in place against one passed through Write. Two small writers serve the
 * section test, one that lends no text and one that fails on demand. The last tests pin labels,
 * names and the bytes of LEB128 and location expressions.
 */
#include "holvet/emitter/elf/dwarf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "holvet/emitter/elf/section.h"

namespace holvet::emitter::elf {
namespace {

TEST(DwarfTest, AbbreviationAndEntryText) {
  // The terminating code stands alone: no tag line, no children flag and no closing zero pair
  // follow it.
  EXPECT_EQ(NewAbbreviationEntry(DwarfCode::Termination, DwarfTag::None, false, {}).String(),
            ".uleb128  0x00  /* DW_CODE_termination */");
  // Code 2 has no name, so its comment is empty and leaves two blanks between the marks. The two
  // zero lines at the end are the attribute and form pair that closes the list, printed even when
  // the list is empty.
  const auto five = NewAbbreviationEntry(DwarfCode::CompilationUnitWithoutCode, DwarfTag::CompileUnit, true, {});
  EXPECT_EQ(five.String(),
            ".uleb128  0x02  /*  */\n"
            ".uleb128  0x11  /* DW_TAG_compile_unit */\n"
            ".byte     0x01  /* DW_COMMENT_has_children_flag */\n"
            ".uleb128  0x00  /* DW_COMMENT_zero_terminator */\n"
            ".uleb128  0x00  /* DW_COMMENT_zero_terminator */");
  // An attribute form is two lines, attribute first, which is the order a DWARF reader expects in
  // the abbreviation.
  EXPECT_EQ(NewAttributeForm(DwarfAttribute::Name, DwarfForm::Strp).String(),
            ".uleb128  0x03  /* DW_AT_name */\n.uleb128  0x0e  /* DW_FORM_strp */");
  // With neither label nor code line the text starts at the first item, and nothing follows the
  // last one. The digits come from the operand's type: two for 8 bits, four for 16.
  EXPECT_EQ(NewDebuggingInformationEntry("", DwarfCode::Suppression,
                                         {NewAttributeItem(DirectiveKind::Byte, std::uint8_t{0}),
                                          NewAttributeItem(DirectiveKind::Short, std::uint16_t{5})})
                .String(),
            ".byte     0x00\n.short    0x0005");
  // The label line and the code line each bring their own line feed, so an entry without
  // attributes ends in one, while an entry with attributes does not.
  EXPECT_EQ(NewDebuggingInformationEntry(".Ldie_x:", DwarfCode::Termination, {}).String(),
            ".Ldie_x:\n.uleb128  0x00  /* DW_CODE_termination */\n");
}

// An entry composed item by item is the text of the entry holding the same items, also when its
// lines outgrow the room composed in place (a long label, a long text, a long byte list, many
// lines, numbers of a word outside the padded words) and for entries one after another.
TEST(DwarfTest, EntriesComposedItemByItemAreTheEntriesText) {
  struct Case {
    const char* name;
    std::string label;
    DwarfCode code;
    std::string text;
    std::size_t bytes;
    std::size_t numbers;
    DirectiveKind numbered = DirectiveKind::Uleb128;
  };
  // EntryText composes in 2048 bytes. The label of 3000 letters and the text of 5000 exceed that
  // in a single line, 600 bytes do so at six characters each ("0x25, "), and 400 number lines do
  // so only by adding up.
  const Case cases[] = {
      {"plain", "", DwarfCode::Variable, ".str_x", 3, 3},
      {"labelled", ".Ldie_subprogram_main:", DwarfCode::SubprogramMain, ".str_main", 2, 3},
      {"no code line", "", DwarfCode::Suppression, "t", 1, 1},
      {"long label", ".Ldie_" + std::string(3000, 'a') + ":", DwarfCode::StructureType, "t", 1, 1},
      {"long text", "", DwarfCode::Member, std::string(5000, 'b'), 2, 2},
      {"long bytes", "", DwarfCode::Variable, "t", 600, 1},
      {"many lines", ".Ldie_many:", DwarfCode::ArrayType, "t", 1, 400},
      {"word outside", ".Ldie_outside:", DwarfCode::Variable, "t", 1, 4, DirectiveKind::InlineRangeMarker},
  };
  std::string composed;
  std::string want;
  EntryText entry;
  for (const Case& c : cases) {
    ByteList bytes(c.bytes);
    // The cast wraps modulo 256, so the bytes run 0, 37, 74 up to 222 and then 3, which covers
    // small and large values.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<AttributeItem> items = {NewAttributeItem(DirectiveKind::Long, Value(c.text)),
                                        NewAttributeItem(DirectiveKind::Byte, Value::Shared(bytes))};
    // The label is handed over in two halves to show that pieces are joined without a gap; for an
    // empty label both halves are empty and no label line may appear.
    const std::size_t cut = c.label.size() / 2;
    // The first entry asks for no line feed before it, each later one does. This matches the line
    // feed added to the wanted text further down.
    entry.Begin(!want.empty(), {std::string_view(c.label).substr(0, cut), std::string_view(c.label).substr(cut)}, c.code);
    // Cutting after the first character needs a text of at least one character, since substr
    // throws when the start lies past the end. A new case must keep its text non-empty.
    entry.Item(DirectiveKind::Long, {std::string_view(c.text).substr(0, 1), std::string_view(c.text).substr(1)});
    entry.Item(DirectiveKind::Byte, Value::Shared(bytes));
    std::vector<std::int64_t> numbers;
    for (std::size_t i = 0; i < c.numbers; ++i) {
      // Each third number is the smallest 64-bit value, whose negation does not fit the type and
      // whose decimal form is the longest, 20 characters with the sign. The first three are 0,
      // 1000003 and that minimum.
      const auto n = i % 3 == 2 ? std::numeric_limits<std::int64_t>::min() : static_cast<std::int64_t>(i * 1000003);
      numbers.push_back(n);
      items.push_back(NewAttributeItem(c.numbered, Integer{n}));
    }
    // An initializer list has its length fixed in the source, so the numbers go in threes with a
    // branch for each remainder: 400 numbers make 133 calls of three and one of a single number.
    for (std::size_t i = 0; i < numbers.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, numbers.size() - i);
      if (n == 3) {
        entry.Items(c.numbered, {numbers[i], numbers[i + 1], numbers[i + 2]});
      } else if (n == 2) {
        entry.Items(c.numbered, {numbers[i], numbers[i + 1]});
      } else {
        entry.Items(c.numbered, {numbers[i]});
      }
    }
    // The same EntryText goes on to the next case, so anything left over from this entry would
    // show up there.
    entry.AppendTo(composed);
    if (!want.empty()) want += '\n';
    want += NewDebuggingInformationEntry(c.label, c.code, items).String();
    // Both texts grow over all cases, so one difference is reported again by each later case; the
    // first name reported is the one to look at.
    EXPECT_EQ(composed, want) << c.name;
  }
}

TEST(DwarfTest, AttributeOperandsBySpelling) {
  struct Case {
    Value operand;
    const char* text;
  };
  // The operand's type decides the spelling, not the directive, which is .long throughout. A
  // negative number gives one digit place to its sign: -5 in 64 bits has 15 digits instead of 16,
  // and -1 in 8 bits has one. The 64-bit minimum still needs all 16. Floating-point values appear
  // as their IEEE bits, Integer in decimal, and an empty byte list leaves only the padded word.
  const Case cases[] = {
      {ByteList{}, ""},
      {true, "0x01"},
      {false, "0x00"},
      {1.0, "0x3ff0000000000000"},
      {1.0f, "0x3f800000"},
      {std::int64_t{-5}, "-0x000000000000005"},
      {std::int8_t{-1}, "-0x1"},
      {std::numeric_limits<std::int64_t>::min(), "-0x8000000000000000"},
      {std::uint16_t{5}, "0x0005"},
      {std::int32_t{7}, "0x00000007"},
      {std::uint64_t{1}, "0x0000000000000001"},
      {ByteList{2, 0x91, 0x70}, "0x02, 0x91, 0x70"},
      {Integer{70000}, "70000"},
      {"(.Ldie_t - .Ldebug_info_start)", "(.Ldie_t - .Ldebug_info_start)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewAttributeItem(DirectiveKind::Long, c.operand).String(), std::string(".long     ") + c.text)
        << c.operand.String();
    // Inside an entry, composed in place, and held by reference: the same line.
    for (const Value& operand : {c.operand, Value::Shared(c.operand)}) {
      // The item placed before the tested one makes the tested line follow a line feed, not the
      // code line.
      const auto entry = NewDebuggingInformationEntry(".Ldie_x:", DwarfCode::Variable,
                                                      {NewAttributeItem(DirectiveKind::Uleb128, Integer{3}),
                                                       NewAttributeItem(DirectiveKind::Long, operand)});
      EXPECT_EQ(entry.String(), std::string(".Ldie_x:\n.uleb128  0x0f  /* DW_CODE_variable */\n.uleb128  3\n.long     ") +
                                    c.text)
          << c.operand.String();
    }
  }
}

TEST(DwarfTest, SharedValuesStandForTheValueTheyHold) {
  const Value plain = std::string("(.Ldie_t - .Ldebug_info_start)");
  const Value shared = Value::Shared(plain);
  EXPECT_EQ(shared, plain);
  EXPECT_EQ(shared.Kind(), ValueKind::String);
  // An assertion that stops the test, because the next line dereferences the pointer.
  ASSERT_NE(shared.If<std::string>(), nullptr);
  EXPECT_EQ(*shared.If<std::string>(), *plain.If<std::string>());
  EXPECT_EQ(shared.String(), plain.String());
  EXPECT_EQ(shared.ExportJson(), plain.ExportJson());
  // Sharing a shared value again must hold the plain string itself, so one step through Held
  // reaches the data.
  EXPECT_EQ(Value::Shared(shared).Held().data.index(), plain.data.index()) << "never a reference to a reference";
  EXPECT_NE(Value::Shared(ByteList{1, 2}), Value(ByteList{1, 3}));
  // An empty byte list is still a value, and wrapping it must not turn it into none.
  EXPECT_FALSE(Value::Shared(ByteList{}).IsNone());
}

TEST(DwarfTest, StringItemsPadAndEscape) {
  EXPECT_EQ(NewStringItem(".str_producer:", "x").String(), ".str_producer:                .string   \"x\"");
  // At 36 characters the label is past the padding width of 30, so the directive follows its colon
  // with no blank between. The line feed in the operand becomes an octal escape of three digits.
  const std::string longLabel(".str_" + std::string(30, 'a') + ":");
  EXPECT_EQ(NewStringItem(longLabel, "a\"b\\c\n").String(), longLabel + ".string   \"a\\\"b\\\\c\\012\"");
  // Padding counts characters: "é" is one.
  EXPECT_EQ(NewStringItem(".str_\xc3\xa9:", "").String().find(".string"), 30u + 1u);
  // Also past the first eight bytes: 13 characters in 19 bytes ("é" two bytes, "€" three).
  const std::string wide = ".str_ab\xc3\xa9\xe2\x82\xac\xc3\xa9\xe2\x82\xacx:";
  // 13 characters get 17 blanks, so the directive starts at byte 19 + 17 = 36.
  EXPECT_EQ(NewStringItem(wide, "").String().find(".string"), wide.size() + 30u - 13u);
  // Every byte that needs an escape is found wherever it stands, in the words of eight and after;
  // blanks, "~" and UTF-8 bytes around it need none.
  const std::string plain = "ab \xc3\xa9~ \xe2\x82\xac_ \xc3\xa9yz";
  // The zero byte needs the count constructor, since a literal would end at it and give an empty
  // string.
  for (const std::string& escaped : std::vector<std::string>{"\"", "\\", "\x01", "\x1f", "\x7f", std::string(1, '\0')}) {
    // The position runs up to and including the size, so the byte also stands last. It moves byte
    // by byte and thus also lands inside the UTF-8 sequences.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string operand = plain.substr(0, at) + escaped + plain.substr(at);
      EXPECT_EQ(NewStringItem(".str_x:", operand).String(),
                ".str_x:" + std::string(23, ' ') + ".string   \"" + EscapeAssemblerString(operand) + "\"")
          << at;
    }
  }
  EXPECT_EQ(NewStringItem(".str_x:", plain).String(), ".str_x:" + std::string(23, ' ') + ".string   \"" + plain + "\"");
}

// Collects through Write only, as a writer that lends no text does.
class WriteOnly final : public Writer {
 public:
  WriteResult Write(std::string_view text) override {
    text_.append(text);
    return {text.size(), nullptr};
  }
  std::string text_;
};

// Lends its text and fails the report of the `failAt`-th item appended in place.
class FailingLender final : public Writer {
 public:
  explicit FailingLender(int failAt) : failAt_(failAt) {}
  WriteResult Write(std::string_view text) override {
    text_.append(text);
    return {text.size(), nullptr};
  }
  std::string* Lend() override { return &text_; }
  WriteResult Appended(std::size_t bytes) override {
    // The count goes up before the comparison, so failAt starts at 1. The item is already in the
    // text when its report fails; only the returned count leaves it out.
    if (++items_ == failAt_) return {0, error};
    return {bytes, nullptr};
  }
  Error error = ostel::support::NewError("disk full");
  std::string text_;

 private:
  int failAt_;
  int items_ = 0;
};

TEST(DwarfTest, SectionsWriteTheSameTextInPlaceAndThroughWrite) {
  // The three entries cover a labelled one, one without a code line and one without attributes,
  // whose text ends in its own line feed.
  auto info = NewSection<DebuggingInformationEntry>({DirectiveKind::Section, DirectiveKind::DebugInfo}, {}, -1, 0, true);
  info.Append(NewDebuggingInformationEntry(".Ldie_a:", DwarfCode::BaseType,
                                           {NewAttributeItem(DirectiveKind::Long, ".str_a"),
                                            NewAttributeItem(DirectiveKind::Byte, std::uint8_t{8})}));
  info.Append(NewDebuggingInformationEntry("", DwarfCode::Suppression, {NewAttributeItem(DirectiveKind::Byte, std::uint8_t{0})}));
  info.Append(NewDebuggingInformationEntry("", DwarfCode::Termination, {}));
  auto str = NewSection<StringItem>({DirectiveKind::Section, DirectiveKind::DebugStr}, {}, 0, 1, true);
  str.Append(NewStringItem(".str_a:", "a"));
  str.Append(NewStringItem(".str_b:", "b\"c"));
  StringWriter lent;
  WriteOnly plain;
  // The list type is spelled out because the two addresses have different types and none could be
  // deduced.
  for (Writer* w : std::initializer_list<Writer*>{&lent, &plain}) {
    EXPECT_FALSE(info.WriteTo(*w).Err);
    EXPECT_FALSE(str.WriteTo(*w).Err);
  }
  EXPECT_EQ(lent.Text(), plain.text_);
  EXPECT_EQ(info.String() + str.String(), plain.text_);

  // A failed report ends the section there: the bytes of the items before it count, the error is
  // given, and nothing more is written.
  FailingLender failing(2);
  auto r = info.WriteTo(failing);
  EXPECT_EQ(r.Err, failing.error);
  const std::string head = "\n.section .debug_info\n.Ldebug_info_start:\n";
  // The line feed between the items is not counted either: it belongs to the second item, whose
  // report failed.
  EXPECT_EQ(r.Bytes, head.size() + info.Content[0].String().size());
  // The second entry is there although uncounted, and the third is absent.
  EXPECT_EQ(failing.text_, head + info.Content[0].String() + "\n" + info.Content[1].String());
}

TEST(DwarfTest, LabelsAndReferences) {
  EXPECT_EQ(ToStringItemReference("a.b c"), ".str_a$b_c");
  EXPECT_EQ(ToStringItemLabel("x"), ".str_x:");
  // The dot after "src" cannot occur in a safe name, where dots become "$", so these labels never
  // meet those of ToStringItemLabel.
  EXPECT_EQ(ToNameSourceLabel("p.f"), ".str_src.p$f:");
  EXPECT_EQ(ToNameSourceReference("p.f"), ".str_src.p$f");
  EXPECT_EQ(ToDebuggingInformationEntryLabel("main"), ".Ldie_main:");
  EXPECT_EQ(ToSubprogramEntryLabel("main"), ".Ldie_subprogram_main:");
  // Valid UTF-8 letters stay whole, while the stray byte and the hyphen each become one
  // underscore.
  EXPECT_EQ(toLabelSafeName("\xc3\xa9t\xc3\xa9$_9\xff-"), "\xc3\xa9t\xc3\xa9$_9__");
  EXPECT_EQ(ToRelativeReference(".Ldie_int64:"), "(.Ldie_int64 - .Ldebug_info_start)");
  // The colons are dropped, as they belong to label lines and not to expressions. The 4 leaves out
  // the length field, which in 32-bit DWARF does not count itself.
  EXPECT_EQ(ToSectionLength(".Ldebug_info_end:", ".Ldebug_info_start:"), ".Ldebug_info_end - .Ldebug_info_start - 4");
  // A label given without a colon is taken as it is.
  EXPECT_EQ(ToFunctionLength(".Lf_end:", "f"), ".Lf_end - f");
}

TEST(DwarfTest, NamesAndEncodings) {
  EXPECT_EQ(String(DwarfCode::InlinedSubroutine), "DW_CODE_inlined_subroutine");
  EXPECT_EQ(String(DwarfCode::Suppression), "DW_CODE_suppression");
  EXPECT_EQ(String(DwarfTag::Variable), "DW_TAG_variable");
  EXPECT_EQ(String(DwarfAttribute::LinkageName), "DW_AT_linkage_name");
  EXPECT_EQ(String(DwarfForm::FlagPresent), "DW_FORM_flag_present");
  // A value without a row gives an empty name instead of failing.
  EXPECT_EQ(String(static_cast<DwarfForm>(0x55)), "");
  using ostel::typesystem::PrimitiveDataType;
  EXPECT_EQ(ToDwarfAttributeEncoding(PrimitiveDataType::Int16), DwarfAttributeEncoding::Signed);
  EXPECT_EQ(ToDwarfAttributeEncoding(PrimitiveDataType::Float32), DwarfAttributeEncoding::Float);
  EXPECT_EQ(ToDwarfAttributeEncoding(PrimitiveDataType::Uint8), DwarfAttributeEncoding::Unsigned);
  EXPECT_EQ(ToDwarfAttributeEncoding(PrimitiveDataType::Bool), DwarfAttributeEncoding::Boolean);
  EXPECT_EQ(ToDwarfAttributeEncoding(PrimitiveDataType::Unicode), DwarfAttributeEncoding::Utf);
  EXPECT_EQ(ToDwarfAttributeEncoding(static_cast<PrimitiveDataType>(99)), DwarfAttributeEncoding::None);
}

TEST(DwarfTest, ExpressionBytes) {
  struct Case {
    const char* name;
    ByteList bytes;
    ByteList want;
  };
  // The leading byte is the length of what follows. The frame offset is taken relative to the
  // base: -24 - 16 = -40, which is 0x58 in signed LEB128. That encoding uses bit 6 of the last
  // byte as the sign, so 63 fits one byte, while 64 needs a further zero byte to stay positive.
  // Nine bytes carry 63 bits, hence ten for the 64-bit extremes. The address is eight bytes,
  // lowest first.
  const Case cases[] = {
      {"fbreg -40", ToFrameBaseRegisterExpressionLocation(-24, 16), {0x02, 0x91, 0x58}},
      {"fbreg deref -8", ToFrameBaseDereferencedExpressionLocation(8, 16), {0x03, 0x91, 0x78, 0x06}},
      {"regx 17", ToRegisterExpressionLocation(17), {0x02, 0x90, 0x11}},
      {"regx 130", ToRegisterExpressionLocation(130), {0x03, 0x90, 0x82, 0x01}},
      {"bregx 6", ToRegisterDereferencedExpressionLocation(6), {0x03, 0x92, 0x06, 0x00}},
      {"addr", ToAbsoluteAddressExpressionLocation(0x1000), {0x09, 0x03, 0x00, 0x10, 0, 0, 0, 0, 0, 0}},
      {"sleb 63", EncodeSleb128(63), {0x3f}},
      {"sleb 64", EncodeSleb128(64), {0xc0, 0x00}},
      {"sleb -64", EncodeSleb128(-64), {0x40}},
      {"sleb -65", EncodeSleb128(-65), {0xbf, 0x7f}},
      {"sleb min", EncodeSleb128(std::numeric_limits<std::int64_t>::min()),
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}},
      {"uleb 0", EncodeUleb128(0), {0x00}},
      {"uleb max", EncodeUleb128(~std::uint64_t{0}), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.want) << c.name;
}

}  // namespace
}  // namespace holvet::emitter::elf
