// The exact text and export records of the three debug sections of one small unit that reaches
// every entry family, pinned against a reference file, so a change to how the sections are built
// or printed cannot alter a byte of what the assembler reads. Set VORN_UPDATE_GOLDEN=1 to rewrite
// the reference after an intended change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "holvet/emitter/debug/fake_registry_test.h"
#include "ostel/support/json.h"
#include "ostel/typesystem/bitrecord.h"
#include "ostel/typesystem/bitset.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/subrange.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "ostel/typesystem/wideinteger.h"

namespace holvet::emitter::debug {
namespace {

namespace ts = ostel::typesystem;
using testing::DebugUnitTest;
using testing::NamedPointer;
using ts::DataTypeOrigin;

class SectionTextTest : public DebugUnitTest {
 protected:
  // Types of every described kind, two pairs of colliding names and a pointer cycle, and three
  // functions (one from a supplement file, one inlined) with constants, parameters and variables
  // in frame slots, registers and at an absolute address.
  void Populate() {
    const auto i8 = Builtin("int8");
    const auto i32 = Builtin("int32");
    const auto i64 = Builtin("int64");
    auto& arena = types->Arena();
    const auto& abi = types->Abi();
    auto point = Record("point", {{"x", i64}, {"y", Builtin("float64")}});
    auto anonymous = ts::NewSetTypeDescriptor(arena, "", i8, 0, 7, DataTypeOrigin::Vorn, abi);
    auto named = ts::NewSetTypeDescriptor(arena, elf::toLabelSafeName(anonymous->String()), i8, 0, 7,
                                          DataTypeOrigin::UserDefined, abi);
    auto color = ts::NewEnumTypeDescriptor(arena, "color", {"red", "green"}, nullptr, DataTypeOrigin::UserDefined, abi);
    auto small = ts::NewSubrangeTypeDescriptor(arena, "small", i32, 1, 10, DataTypeOrigin::UserDefined, abi);
    auto triple = ts::NewVectorTypeDescriptor(arena, "triple", i32, DataTypeOrigin::UserDefined, abi,
                                              ts::ArrayDimensionSpecification{i64, 0, 3, ts::ValueSourceRole::Literal, ""});
    auto flags = ts::NewBitsetTypeDescriptor(arena, "flags", 12, DataTypeOrigin::UserDefined, abi);
    auto wide = ts::NewWideIntegerTypeDescriptor(arena, "wide", 128, true, DataTypeOrigin::UserDefined, abi);
    auto bits = ts::NewBitrecordTypeDescriptor(arena, "bits", 8, {{"on", Builtin("bool"), 0}, {"level", small, 0}},
                                               DataTypeOrigin::UserDefined, abi);
    pointers_[0] = std::make_unique<NamedPointer>("P");
    pointers_[1] = std::make_unique<NamedPointer>("Q");
    pointers_[0]->target = pointers_[1].get();
    pointers_[1]->target = pointers_[0].get();
    auto toPoint = ts::NewPointerTypeDescriptor(arena, point, DataTypeOrigin::Vorn, abi);
    for (const ts::TypeDescriptor* t : std::initializer_list<const ts::TypeDescriptor*>{
             i8, i32, point, toPoint, anonymous, named, color, small, triple, flags, wide, bits, pointers_[0].get(),
             Record("subprogram_main", {{"x", i8}}), Record("producer", {{"y", i8}}), Record("a.b", {{"z", i8}}),
             Record("a$b", {{"z", i8}})}) {
      registry.table.DataTypes.push_back(t);
    }
    registry.table.UserDefinedTypeIndices["point"] = 20;
    registry.table.StructureFieldIndices["point"]["y"] = 21;
    registry.Put(1, 20, 3, 6);
    registry.Put(1, 21, 4, 3);

    auto main = registry.AddFunction("main", "main", FunctionType(i32), true, true, 1);
    registry.Put(1, 1, 10, 1);
    registry.AddConstant(main, "limit", i64, std::int64_t{-5});
    registry.AddConstant(main, "count", i32, std::int64_t{3});
    registry.AddConstant(main, "ready", Builtin("bool"), true);
    registry.AddConstant(main, "greeting", std::get<0>(types->StringStructureType()), std::string("hi"), "s0");
    auto big = registry.AddParameter(main, "big", point, 16, 2);
    big->PassingMode = ts::ParameterPassingMode::ByConstantAddress;
    registry.Put(1, 2, 70000, 300);
    auto result = registry.AddVariable(main, "result", i32, -8, 3);
    result->ReturnVariable = true;
    auto fixed = registry.AddVariable(main, "fixed", i64, 0, 4);
    fixed->Absolute = true;
    fixed->AbsoluteAddress = 0x1000;
    auto held = registry.AddVariable(main, "held", ts::NewTrackedTypeDescriptor(arena, i32, DataTypeOrigin::Vorn, abi),
                                     0, 5);
    held->InRegister = true;
    held->Register = "rbx";
    auto slot = registry.AddParameter(main, "slot", toPoint, 0, 6);
    slot->InRegister = true;
    slot->Register = "r12";
    slot->PassingMode = ts::ParameterPassingMode::ByConstantAddress;
    registry.AddVariable(main, "tint", color, -16, 7);
    registry.AddVariable(main, "span", triple, -32, 8);

    auto f = registry.AddFunction("p.f", "f", FunctionType(i64), false, false, 30, 5);
    registry.Put(5, 30, 2, 1);
    registry.AddParameter(f, "p.f.n", i64, -24, 31);
    registry.Put(5, 31, 2, 5);
    registry.AddVariable(f, "p.f.w", wide, -48, 32);
    registry.AddVariable(f, "p.f.b", bits, -56, 33);
    registry.AddFunction("p.g", "g", FunctionType(nullptr), false, false, 40);
    registry.Put(1, 40, 20, 1);
    registry.Put(1, 41, 12, 9);
    registry.table.SupplementFiles.push_back({5, "lib.vorn"});
  }

  // The information section of the registry's descriptions, written straight and kept.
  void ExpectInfoWrittenStraightIsTheKeptText();

  // The three sections written as the instruction-set units write them, then their records.
  std::string Render(bool stringsFirst) {
    auto unit = MakeUnit();
    unit.RecordInlineSite(1, "p.g", 41, 0);
    unit.RecordInlineRun("main", 1, "inline1_begin", "inline1_end");
    unit.UpdateDebugAbbrevSection();
    if (stringsFirst) unit.UpdateDebugStrSection();
    unit.UpdateDebugInfoSection();
    if (!stringsFirst) unit.UpdateDebugStrSection();
    elf::StringWriter out;
    EXPECT_FALSE(abbrev.WriteTo(out).Err);
    EXPECT_FALSE(info.WriteTo(out).Err);
    EXPECT_FALSE(str.WriteTo(out).Err);
    std::string text = out.Take();
    text += "\n---- records\n";
    text += abbrev.ExportJson().dump(1) + "\n" + info.ExportJson().dump(1) + "\n" + str.ExportJson().dump(1) + "\n";
    return text;
  }

  void Check(const std::string& text, const std::string& path) {
    if (const char* update = std::getenv("VORN_UPDATE_GOLDEN"); update && *update == '1') {
      std::ofstream(path, std::ios::binary) << text;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing reference file " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    const std::string want = expected.str();
    if (text == want) return;
    // The first differing line, so a failure shows where the text moved.
    std::size_t at = 0;
    while (at < text.size() && at < want.size() && text[at] == want[at]) ++at;
    const std::size_t line = static_cast<std::size_t>(std::count(want.begin(), want.begin() + at, '\n')) + 1;
    const std::size_t start = want.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    ADD_FAILURE() << path << " differs at line " << line << ":\n  want: " << want.substr(from, want.find('\n', from) - from)
                  << "\n  got:  " << text.substr(from, text.find('\n', from) - from);
  }

  std::unique_ptr<NamedPointer> pointers_[2];
};

TEST_F(SectionTextTest, InfoThenStringsStayByteForByte) {
  Populate();
  Check(Render(false), "testdata/sections_info_first.txt");
}

TEST_F(SectionTextTest, StringsThenInfoStayByteForByte) {
  Populate();
  // Read in place here, from copies in the other order: the text is the same either way.
  registry.lendsTable = true;
  Check(Render(true), "testdata/sections_strings_first.txt");
}

// A writer that lends no text: each entry comes as a write of its own.
class WriteByWrite final : public elf::Writer {
 public:
  elf::WriteResult Write(std::string_view text) override {
    text_ += text;
    return {text.size(), nullptr};
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Written as its entries are made, the information section is the text the kept section gives,
// through a writer that lends its text and through one that does not; the entries are kept only
// when asked for.
void SectionTextTest::ExpectInfoWrittenStraightIsTheKeptText() {
  auto made = [&] {
    auto unit = MakeUnit();
    unit.RecordInlineSite(1, "p.g", 41, 0);
    unit.RecordInlineRun("main", 1, "inline1_begin", "inline1_end");
    return unit;
  };
  elf::StringWriter lent;
  WriteByWrite plain;
  for (elf::Writer* writer : std::initializer_list<elf::Writer*>{&lent, &plain}) {
    auto unit = made();
    const elf::WriteResult r = unit.WriteDebugInfoSection(*writer);
    EXPECT_FALSE(r.Err);
    EXPECT_TRUE(info.Content.empty());
  }
  auto kept = made();
  kept.UpdateDebugInfoSection();
  const std::string want = info.String();
  ASSERT_GT(info.Content.size(), 20u);
  EXPECT_EQ(lent.Text(), want);
  EXPECT_EQ(plain.Text(), want);
}

TEST_F(SectionTextTest, InfoWrittenStraightIsTheKeptText) {
  Populate();
  ExpectInfoWrittenStraightIsTheKeptText();
}

// Declarations that share a type or a frame slot, one after the other or apart, in one function
// and across functions, directly and through the slot's address at one offset: written straight,
// their lines are made once and must still read as the kept entries do.
TEST_F(SectionTextTest, SharedTypesAndSlotsWrittenStraightAreTheKeptText) {
  Populate();
  const auto i32 = Builtin("int32");
  const auto i64 = Builtin("int64");
  for (const char* name : {"p.h", "p.k"}) {
    const std::string n = name;
    auto f = registry.AddFunction(n, n.substr(2), FunctionType(i64), false, false, 50);
    for (int k = 0; k < 3; ++k) {
      const std::string at = std::to_string(k);
      const std::int64_t token = 100 * (n == "p.h" ? 1 : 2) + 10 * k;
      registry.AddParameter(f, n + ".a" + at, k % 2 ? i32 : i64, 16, token);
      auto byAddress = registry.AddParameter(f, n + ".b" + at, i64, 16, token + 1);
      byAddress->PassingMode = ts::ParameterPassingMode::ByConstantAddress;
      registry.AddVariable(f, n + ".v" + at, k % 2 ? i64 : i32, -8, token + 2);
      // The offset and type of p.f.n, a parameter of another function.
      registry.AddVariable(f, n + ".u" + at, i64, -24, token + 3);
      registry.Put(1, token, 3 + k, 7);
      registry.Put(1, token + 2, 70000 + k, 300 + k);
    }
  }
  ExpectInfoWrittenStraightIsTheKeptText();
}

}  // namespace
}  // namespace holvet::emitter::debug
