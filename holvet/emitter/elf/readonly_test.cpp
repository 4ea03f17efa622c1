#include "holvet/emitter/elf/readonly.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

#include "holvet/emitter/elf/decimal.h"
#include "holvet/emitter/elf/failures.h"
#include "holvet/emitter/elf/hex.h"
#include "holvet/emitter/elf/relocation.h"
#include "holvet/emitter/elf/section.h"

namespace holvet::emitter::elf {
namespace {

using K = ReadOnlyDataKind;

// The code of the elf failure the call raises; 0 when it raises none.
ostel::errors::Failure Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const ostel::support::Panic& panic) {
    if (!ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Elf)) return -1;
    auto d = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
    return d ? d->Code() : -2;
  }
  return 0;
}

ByteList Iota(std::size_t n) {
  ByteList b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

struct ItemCase {
  const char* name;
  ReadOnlyDataItem item;
  const char* text;
};

TEST(ReadOnlyDataTest, PrintsEachKind) {
  DataImage twenty{Iota(20), {{8, "g", 0}}, 0};
  DataImage twentyMinus{Iota(20), {{8, "g", -4}}, 0};
  DataImage aligned{Iota(2), {}, 3};
  const ItemCase cases[] = {
      {"utf32 empty", NewReadOnlyDataItem(K::ReadOnlyUtf32String, false, {"s"}, std::string()), ".Ls:\n  .long 0x00000000"},
      {"utf32 decoded", NewReadOnlyDataItem(K::ReadOnlyUtf32String, false, {}, std::string("\xc3\xa9\xff")),
       "  .long 0x000000e9\n  .long 0x0000fffd\n  .long 0x00000000"},
      {"utf8 string", NewReadOnlyDataItem(K::ReadOnlyUtf8String, false, {"s0"}, "ab"),
       ".Ls0:\n  .byte 0x61\n  .byte 0x62\n  .byte 0x00"},
      {"utf8 of code points", NewReadOnlyDataItem(K::ReadOnlyUtf8String, true, {"g"}, CodePointList{0xe9, 0xD800}),
       "g:\n  .byte 0xc3\n  .byte 0xa9\n  .byte 0xef\n  .byte 0xbf\n  .byte 0xbd\n  .byte 0x00"},
      {"int64 -1", NewReadOnlyDataItem(K::ReadOnlyInt64, false, {}, std::int64_t{-1}), "  .quad 0xffffffffffffffff"},
      {"int64 list", NewReadOnlyDataItem(K::ReadOnlyInt64, false, {}, ValueList{std::uint64_t{1}, std::int64_t{2}}),
       "  .quad 0x0000000000000001\n  .quad 0x0000000000000002"},
      {"descriptor", NewReadOnlyDataItem(K::ReadOnlyStringDescriptor, false, {}, ValueList{"s0", std::uint64_t{2}}),
       "  .quad .Ls0\n  .quad 0x0000000000000002"},
      {"jump table", NewReadOnlyDataItem(K::ReadOnlyJumpTable, false, {"t"}, ValueList{".Lb1", "b2"}),
       ".Lt:\n  .quad .Lb1\n  .quad b2"},
      {"int16 -2 in kind 5", NewReadOnlyDataItem(K::ReadOnlyInt32, false, {}, ValueList{std::int16_t{-2}}),
       "  .long 0xfffffffe"},
      {"unsigned widened", NewReadOnlyDataItem(K::ReadOnlyInt32, false, {}, ValueList{std::uint8_t{0xff}, std::uint32_t{0}}),
       "  .long 0xff\n  .long 0x0"},
      {"float32 in kind 5", NewReadOnlyDataItem(K::ReadOnlyInt32, false, {}, ValueList{1.0f}), "  .long 0x3f800000"},
      {"int8 in kind 6", NewReadOnlyDataItem(K::ReadOnlyInt16, false, {}, ValueList{std::int8_t{-1}}), "  .short 0xffff"},
      {"kind 7", NewReadOnlyDataItem(K::ReadOnlyInt8, false, {}, ValueList{std::int8_t{-1}, std::uint8_t{7}}),
       "  .byte 0xff\n  .byte 0x7"},
      {"zero 24", NewReadOnlyDataItem(K::ReadOnlyZeroFill, false, {"z"}, std::uint64_t{24}), ".Lz:\n  .zero 24"},
      {"zero aligned", NewReadOnlyDataItem(K::ReadOnlyZeroFill, false, {"z"}, ZeroFill{8, 3}), ".p2align 3\n.Lz:\n  .zero 8"},
      {"zero of 0", NewReadOnlyDataItem(K::ReadOnlyZeroFill, false, {"z"}, ZeroFill{0, 0}), ".Lz:"},
      {"image fixup", NewReadOnlyDataItem(K::ReadOnlyDataImage, false, {}, twenty),
       "  .byte 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07\n  .quad g\n  .byte 0x10, 0x11, 0x12, 0x13"},
      {"image addend", NewReadOnlyDataItem(K::ReadOnlyDataImage, false, {}, twentyMinus),
       "  .byte 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07\n  .quad g-4\n  .byte 0x10, 0x11, 0x12, 0x13"},
      {"image fixups out of order and past the end",
       NewReadOnlyDataItem(K::ReadOnlyDataImage, false, {},
                           DataImage{Iota(10), {{2, "a", 16}, {0, "b", 0}, {std::numeric_limits<std::int64_t>::max(), "c", 0}}, 0}),
       "  .byte 0x00, 0x01\n  .quad a+16\n  .quad b\n  .quad c"},
      {"image aligned", NewReadOnlyDataItem(K::ReadOnlyDataImage, true, {"d"}, aligned), ".p2align 3\nd:\n  .byte 0x00, 0x01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.item.String(), c.text) << c.name;
}

TEST(ReadOnlyDataTest, ImageRunsOfSixteen) {
  auto text = NewReadOnlyDataItem(K::ReadOnlyDataImage, false, {}, DataImage{Iota(40), {}, 0}).String();
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  auto third = text.substr(text.rfind('\n') + 1);
  EXPECT_EQ(std::count(third.begin(), third.end(), 'x'), 8);
  auto first = text.substr(0, text.find('\n'));
  EXPECT_EQ(std::count(first.begin(), first.end(), 'x'), 16);
}

// Items of many lines, and lines longer than what an item's writer holds at once, read the same.
TEST(ReadOnlyDataTest, LongItemsReadAsTheirLines) {
  ValueList quads;
  std::string quadText = ".Lq:";
  for (std::uint64_t i = 0; i < 600; ++i) {
    quads.push_back(i * 0x1234567);
    char line[40];
    std::snprintf(line, sizeof line, "\n  .quad 0x%016llx", static_cast<unsigned long long>(i * 0x1234567));
    quadText += line;
  }
  EXPECT_EQ(NewReadOnlyDataItem(K::ReadOnlyInt64, false, {"q"}, quads).String(), quadText);

  const std::string wide(5000, 'w');
  EXPECT_EQ(NewReadOnlyDataItem(K::ReadOnlyJumpTable, true, {}, ValueList{"a", wide, "b"}).String(),
            "  .quad a\n  .quad " + wide + "\n  .quad b");

  // A value refused after many lines leaves nothing of the item behind.
  ValueList longs(400, Value(std::int32_t{-1}));
  longs.push_back(Value(std::int64_t{1}));
  std::string text = "before";
  EXPECT_EQ(Raised([&] { NewReadOnlyDataItem(K::ReadOnlyInt32, false, {}, longs).AppendTo(text); }),
            kInvalidReadOnlyDataValue);
  EXPECT_EQ(text, "before");
}

// Every digit in every place, at the widths the printers ask for, reads as printf spells it;
// a value wider than its width keeps all its digits.
TEST(HexTest, EveryWidthReadsAsPrintf) {
  const std::uint64_t values[] = {0,
                                  1,
                                  9,
                                  0xa,
                                  0xf,
                                  0x10,
                                  0xff,
                                  0x1234,
                                  0x89abcdef,
                                  0xfedcba98,
                                  0xffffffff,
                                  0x100000000,
                                  0x0123456789abcdef,
                                  0xfedcba9876543210,
                                  0xa0b0c0d0e0f09080,
                                  std::numeric_limits<std::uint64_t>::max()};
  for (const int width : {0, 2, 4, 8, 16}) {
    for (const std::uint64_t v : values) {
      char expected[80];
      std::snprintf(expected, sizeof expected, "0x%0*llx", width, static_cast<unsigned long long>(v));
      char text[2 + 64];
      char* const end = detail::PutHex(text, v, width);
      EXPECT_EQ(std::string(text, static_cast<std::size_t>(end - text)), expected) << "width " << width << ", value " << v;
    }
  }
}

// Each side of every power of ten, both signs, zero groups in the middle of a long number and
// the 64-bit limits read as to_chars spells them.
TEST(DecimalTest, EveryLengthReadsAsToChars) {
  std::vector<std::int64_t> values = {0,
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::min() + 1,
                                      100000000000000001,
                                      1000000000000000000,
                                      1234567800000000,
                                      9000000000000000009,
                                      4294981099,
                                      1844674407370955161};
  std::int64_t power = 1;
  for (int digits = 1; digits <= 19; ++digits) {
    for (const std::int64_t v : {power - 1, power, power + 1, power * 5 + 3}) {
      values.push_back(v);
      values.push_back(-v);
    }
    if (digits < 19) power *= 10;
  }
  for (const std::int64_t v : values) {
    char expected[24];
    const auto made = std::to_chars(expected, expected + sizeof expected, v);
    char text[24];
    char* const end = PutDecimal(text, v);
    EXPECT_EQ(std::string(text, end), std::string(expected, made.ptr)) << v;
  }
}

TEST(ReadOnlyDataTest, RefusesWhatTheKindDoesNotTake) {
  struct Case {
    const char* name;
    ReadOnlyDataItem item;
    ostel::errors::Failure code;
  };
  const Case cases[] = {
      {"kind 10", NewReadOnlyDataItem(static_cast<K>(10), false, {}, std::uint64_t{1}), kUnknownReadOnlyDataKind},
      {"int64 in kind 5", NewReadOnlyDataItem(K::ReadOnlyInt32, false, {}, ValueList{std::int64_t{1}}), kInvalidReadOnlyDataValue},
      {"int32 in kind 7", NewReadOnlyDataItem(K::ReadOnlyInt8, false, {}, ValueList{std::int32_t{1}}), kInvalidReadOnlyDataValue},
      {"double in kind 5", NewReadOnlyDataItem(K::ReadOnlyInt32, false, {}, ValueList{1.0}), kInvalidReadOnlyDataValue},
      {"float32 in kind 6", NewReadOnlyDataItem(K::ReadOnlyInt16, false, {}, ValueList{1.0f}), kInvalidReadOnlyDataValue},
      {"no values", NewReadOnlyDataItem(K::ReadOnlyInt64, false, {"x"}, Value()), kInvalidReadOnlyDataValue},
      {"string in kind 2", NewReadOnlyDataItem(K::ReadOnlyInt64, false, {}, "x"), kInvalidReadOnlyDataValue},
      {"number in jump table", NewReadOnlyDataItem(K::ReadOnlyJumpTable, false, {}, ValueList{std::uint64_t{1}}), kInvalidReadOnlyDataValue},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Raised([&] { (void)c.item.String(); }), c.code) << c.name;
    // Appended to a section's text, a refused item leaves what was there as it was.
    std::string text = "before";
    EXPECT_EQ(Raised([&] { c.item.AppendTo(text); }), c.code) << c.name;
    EXPECT_EQ(text, "before") << c.name;
  }
  EXPECT_EQ(Raised([] { narrowReadOnlyIntegerBits(Value(std::int64_t{1})); }), kInvalidReadOnlyDataValue);
  EXPECT_EQ(narrowReadOnlyIntegerBits(Value(std::int8_t{-1})), 0xffu);
}

TEST(ReadOnlyDataTest, FailureNamesTheValue) {
  try {
    (void)NewReadOnlyDataItem(K::ReadOnlyInt32, false, {}, ValueList{std::int64_t{77}}).String();
    FAIL();
  } catch (const ostel::support::Panic& panic) {
    EXPECT_EQ(panic.Diagnostic()->Text().find("invalid read-only data value: 77") != std::string::npos, true)
        << panic.Diagnostic()->Text();
  }
}

TEST(RelocationTest, Names) {
  EXPECT_EQ(String(Relocation::GotPcRel), "got_pc_rel");
  EXPECT_EQ(String(static_cast<Relocation>(7)), "unknown");
}

struct Line {
  std::string text;
  std::string String() const { return text; }
};

TEST(SectionTest, ExportsItsFields) {
  auto s = NewSection<ReadOnlyDataItem>({DirectiveKind::Section, DirectiveKind::Bss}, {SectionAttribute::Nobits}, 3, 0, false);
  s.Append(NewReadOnlyDataItem(K::ReadOnlyZeroFill, false, {"z"}, ZeroFill{8, 3}));
  EXPECT_EQ(s.ExportJson().dump(),
            R"({"directives":[13,17],"attributes":[9],"alignment":3,"entity_size":0,"offsets":false,)"
            R"("content":[{"kind":8,"labels":["z"],"values":{"size":8,"alignment_exponent":3},"global":false}]})");
}

TEST(SectionTest, WritesHeadItemsAndLabels) {
  auto empty = NewSection<Line>({DirectiveKind::Section, DirectiveKind::Data}, {}, 3, 0, false);
  EXPECT_EQ(empty.String(), "\n.section .data\n.p2align 3");

  auto bss = NewSection<Line>({DirectiveKind::Section, DirectiveKind::Bss}, {SectionAttribute::AllocWrite, SectionAttribute::Nobits}, -1, 0, false);
  bss.Append({"x"});
  EXPECT_EQ(bss.String(), "\n.section .bss,\"aw\",@nobits\nx");

  auto bare = NewSection<Line>({}, {}, -1, 0, false);
  bare.Append({"a"});
  bare.Append({"b"});
  EXPECT_EQ(bare.String(), "\na\nb");

  auto str = NewSection<Line>({DirectiveKind::Section, DirectiveKind::DebugStr},
                              {SectionAttribute::MergeStrings, SectionAttribute::Progbits}, 0, 1, true);
  str.Append({"one"});
  str.Append({"two"});
  EXPECT_EQ(str.String(),
            "\n.section .debug_str,\"MS\",@progbits,1\n.p2align 0\n.Ldebug_str_start:\none\ntwo\n.Ldebug_str_end:");
  SectionFormatter<Line> upper = [](const Line& l) { return "<" + l.text + ">"; };
  StringWriter out;
  auto r = str.WriteFormattedTo(out, upper);
  EXPECT_EQ(r.Bytes, out.Text().size());
  EXPECT_NE(out.Text().find("<one>\n<two>"), std::string::npos);
}

// Takes `limit` bytes, then fails.
class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(std::size_t limit) : limit_(limit) {}
  WriteResult Write(std::string_view text) override {
    const std::size_t room = limit_ - written_;
    if (text.size() <= room) {
      written_ += text.size();
      return {text.size(), nullptr};
    }
    written_ = limit_;
    return {room, error};
  }
  Error error = ostel::support::NewError("disk full");

 private:
  std::size_t limit_;
  std::size_t written_ = 0;
};

TEST(SectionTest, StopsAtTheFirstFailedWrite) {
  auto s = NewSection<Line>({DirectiveKind::Section, DirectiveKind::Data}, {}, 3, 0, false);
  for (int i = 0; i < 5; ++i) s.Append({"item"});
  for (std::size_t n : {0u, 1u, 10u, 27u}) {
    FailingWriter w(n);
    auto r = s.WriteTo(w);
    EXPECT_EQ(r.Bytes, n);
    EXPECT_EQ(r.Err, w.error);
  }
}

}  // namespace
}  // namespace holvet::emitter::elf
