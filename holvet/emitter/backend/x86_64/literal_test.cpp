// Literals: the read-only texts and descriptors of a unit, the copy of every kind of literal, a
// string literal read back from C, and the refusals.
#include "holvet/emitter/backend/x86_64/value_test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

class LiteralTest : public SelectorTest {
 protected:
  std::unique_ptr<LiteralLowering> literals = NewLiteralLowering();
  std::unique_ptr<RuntimeFailureLowering> failures = NewRuntimeFailureLowering();

  // The unit's literal pairs, in the block of a procedure "p".
  void AddLiterals(FakeContext& c, const std::vector<std::pair<std::string, std::string>>& texts) {
    qi::SymbolPtr p = DeclareFunction(c, "p", Function({}), qi::EntryKind::Procedure);
    p->Content()->AbstractSyntax = qi::NewEmptyAbstractSyntax();
    p->Content()->AbstractSyntax->BlockIdentifier = 3;
    for (const auto& [text, label] : texts) {
      c.Symbols().AppendLiteralAddress(3, qi::NewLiteralAddress(c.Symbols().Memory(), String(), qi::Value(text)),
                                       qi::NewLiteralAddress(c.Symbols().Memory(), String(), qi::Value(label)));
    }
  }
  std::string Text(const std::function<void(FakeContext&)>& body, testing::ContextOptions options = {}) {
    return testing::BuildText(*registry, options, [&](FakeContext& c) {
      c.SetTemporaryHome("z", Slot(-16));
      c.SetTemporaryHome("q", InRegister("rbx"));
      c.SetTemporaryHome("f", InRegister("xmm3"));
      testing::Raw(c, "nop", {}, {"f"});
      body(c);
    });
  }
};

TEST_F(LiteralTest, ReadOnlyTexts) {
  std::string empty = Text([&](FakeContext& c) {
    literals->InsertEmptyStringIntoReadOnlyDataSections(c);
    literals->InsertLiteralsIntoReadOnlyDataSections(c);
  });
  EXPECT_TRUE(HasSequence(empty, {".Lempty:", ".byte 0x00"})) << empty;
  EXPECT_TRUE(HasSequence(empty, {".Lempty.desc:", ".quad .Lempty", ".quad 0x0000000000000000"})) << empty;
  std::string text = Text([&](FakeContext& c) {
    AddLiterals(c, {{"b", "l9"}, {"ab", "l7"}, {"a", "l5"}, {"ab", "l3"}, {std::string("x\0y", 3), "l1"},
                    {"h\xC3\xA9llo", "l2"}});
    literals->InsertEmptyStringIntoReadOnlyDataSections(c);
    literals->InsertLiteralsIntoReadOnlyDataSections(c);
  });
  // Texts in byte order; equal texts share one copy with their labels sorted.
  std::size_t a = text.find(".Ll5:"), ab = text.find(".Ll3:"), b = text.find(".Ll9:");
  ASSERT_NE(a, std::string::npos) << text;
  EXPECT_TRUE(a < ab && ab < b) << text;
  EXPECT_TRUE(HasSequence(text, {".Ll3:", ".Ll7:"})) << text;
  EXPECT_TRUE(HasSequence(text, {".Ll3.desc:", ".quad .Ll3", ".quad 0x0000000000000002", ".Ll7.desc:", ".quad .Ll7", ".quad 0x0000000000000002"}))
      << text;
  EXPECT_TRUE(HasSequence(text, {".Ll1.desc:", ".quad .Ll1", ".quad 0x0000000000000003"})) << text;
  EXPECT_TRUE(HasSequence(text, {".Ll2.desc:", ".quad .Ll2", ".quad 0x0000000000000005"})) << text;
}

TEST_F(LiteralTest, CopiesRunAndKeepEveryByte) {
  testing::Builder build = [&](FakeContext& c) {
    AddLiterals(c, {{std::string("a\0b", 3), "s1"}});
    literals->InsertEmptyStringIntoReadOnlyDataSections(c);
    literals->InsertLiteralsIntoReadOnlyDataSections(c);
    c.SetTemporaryHome("z", Slot(-32));
    c.SetTemporaryHome("w", Slot(-40));
    ValueFunction shape;
    shape.IntegerArguments = {{"rdi", -8}};
    DefineValueFunction(c, *failures, "text", shape, [&] {
      literals->CopyLiteral(c, String(), qi::Value(std::string("a\0b", 3)), "z", "s1", {}, 1);
      testing::Raw(c, "mov", {Reg("rax"), Mem("rbp", 64, -8)});
      testing::Raw(c, "mov", {Reg("rcx"), Mem("rbp", 64, -32)});
      testing::Raw(c, "mov", {Mem("rax", 64, 0), Reg("rcx")});
      testing::Raw(c, "mov", {Reg("rcx"), Mem("rbp", 64, -24)});
      testing::Raw(c, "mov", {Mem("rax", 64, 8), Reg("rcx")});
    });
    ValueFunction value;
    value.ResultSlot = -40;
    ValueFunction floating = value;
    floating.FloatResult = true;
    DefineValueFunction(c, *failures, "half", floating, [&] {
      literals->CopyLiteral(c, Type("float64"), qi::Value(1.5), "w", "", {}, 2);
    });
    DefineValueFunction(c, *failures, "full", value, [&] {
      literals->CopyLiteral(c, Type("uint64"), qi::Value(~std::uint64_t{0}), "w", "", {}, 3);
    });
  };
  testing::Outcome outcome = testing::Run(*registry, Options({"text", "half", "full"}), build, R"(
struct text { const char *data; uint64_t length; };
void text(struct text *);
double half(void);
uint64_t full(void);
int main(void) {
  struct text t;
  text(&t);
  CHECK(t.length == 3 && memcmp(t.data, "a\0b", 3) == 0);
  CHECK(half() == 1.5 && full() == UINT64_MAX);
  return 0;
}
)");
  EXPECT_EQ(outcome.Problems, "");
  EXPECT_EQ(outcome.Status, 0) << outcome.Output;
  EXPECT_TRUE(HasSequence(outcome.Text, {"lea r10, qword ptr [rip+.Ls1.desc]", "mov r11, qword ptr [r10]",
                                         "mov r10, qword ptr [r10+8]", "mov qword ptr [rbp-32], r11",
                                         "mov qword ptr [rbp-24], r10"}))
      << outcome.Text;
}

TEST_F(LiteralTest, ImmediatesAndRefusals) {
  struct Case {
    const char* type;
    qi::Value value;
    const char* home;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"int8", qi::Value(-1), "z", {"mov byte ptr [rbp-16], -1"}},
      {"bool", qi::Value(true), "z", {"mov byte ptr [rbp-16], 1"}},
      {"int16", qi::Value(-2), "z", {"mov word ptr [rbp-16], -2"}},
      {"uint32", qi::Value(std::uint64_t{4000000000}), "z", {"mov dword ptr [rbp-16], -294967296"}},
      {"uint64", qi::Value(~std::uint64_t{0}), "z", {"mov r10, 18446744073709551615", "mov qword ptr [rbp-16], r10"}},
      {"uint64", qi::Value(~std::uint64_t{0}), "q", {"mov rbx, 18446744073709551615"}},
      {"float64", qi::Value(1.5), "f", {"movabs r10, 4609434218613702656", "movq xmm3, r10"}},
      {"float32", qi::Value(1.5), "z", {"mov r10d, 1069547520", "mov dword ptr [rbp-16], r10d"}},
  };
  for (const Case& k : cases) {
    std::string text = Text([&](FakeContext& c) { literals->CopyLiteral(c, Type(k.type), k.value, k.home, "", {}, 1); });
    EXPECT_TRUE(HasSequence(text, k.lines)) << k.type << text;
  }
  struct Refusal {
    const TypeDescriptor* type;
    qi::Value value;
    const char* home;
    int code;
  };
  const Refusal refusals[] = {
      {Type("int64"), qi::Value(~std::uint64_t{0}), "z", 22013},
      {Type("uint8"), qi::Value(-1), "z", 22013},
      {String(), qi::Value("x"), "q", 25003},
      {Record({Type("int8")}), qi::Value(1), "z", 22012},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(Catch([&] { Text([&](FakeContext& c) { literals->CopyLiteral(c, r.type, r.value, r.home, "l", {}, 1); }); })
                  .code,
              r.code);
  }
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
