// Line rows and debug sections at scale: one million ".loc" rows made and printed, and the three
// debug sections of a unit with 10,000 functions (4 parameters and 8 variables each) and 2,000
// types, filled and written.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "holvet/emitter/debug/unit.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/structure.h"

namespace {

namespace debug = holvet::emitter::debug;
namespace elf = holvet::emitter::elf;
namespace ts = ostel::typesystem;
using ostel::platform::Optimization;

// Every token sits on a line of its own.
class Registry final : public holvet::debugging::DebugInformation {
 public:
  // A name not in the map selects file 1. The benchmarks here leave the map empty, so each row
  // belongs to file 1.
  void ActivateFunctionFile(const std::string& name) override {
    auto it = files.find(name);
    active = it == files.end() ? 1 : it->second;
  }
  std::int64_t ActiveFile() const override { return active < 2 ? 1 : active; }
  void ResetActiveFile() override { active = 1; }
  std::pair<std::int64_t, bool> FunctionTokenStreamIndex(const std::string&) const override { return {0, false}; }
  holvet::debugging::SourceCodeContext GetSourceCodeContext(std::int64_t token) const override {
    return {token + 1, 5, line, true};
  }
  holvet::debugging::SourceCodePosition GetSourceCodePosition(std::int64_t token) const override {
    return {token + 1, 5, true};
  }
  // The file is ignored; a token has the same position in each.
  holvet::debugging::SourceCodePosition GetSourceCodePositionIn(std::int64_t, std::int64_t token) const override {
    return {token + 1, 5, true};
  }
  // Returns a full copy, which with 10,000 functions would weigh on the measurement; the live
  // table below avoids that.
  holvet::debugging::DebugStringTable GetDebugStringTable() const override { return table; }
  // As the registry does: the sections read the table in place.
  const holvet::debugging::DebugStringTable* LiveDebugStringTable() const override { return &table; }

  holvet::debugging::DebugStringTable table;
  std::unordered_map<std::string, std::int64_t> files;
  std::int64_t active = 1;
  std::string line = "  x := y + 1";
};

// The unit keeps working on these sections through their addresses, so they are declared before it
// and must outlive it.
struct Sections {
  debug::AbbrevSection abbrev = elf::NewSection<elf::AbbreviationEntry>(
      {elf::DirectiveKind::Section, elf::DirectiveKind::DebugAbbrev}, {}, -1, 0, true);
  debug::InfoSection info =
      elf::NewSection<elf::DebuggingInformationEntry>({elf::DirectiveKind::Section, elf::DirectiveKind::DebugInfo}, {}, -1, 0, true);
  debug::StrSection str =
      elf::NewSection<elf::StringItem>({elf::DirectiveKind::Section, elf::DirectiveKind::DebugStr}, {}, 0, 1, true);
};

void BM_LocationRows(benchmark::State& state) {
  Registry registry;
  Sections s;
  // Printing rows needs neither a type registry nor register numbers, so both are left out.
  auto unit = debug::NewUnit(Optimization::Debug, 1, &registry, nullptr, {}, &s.abbrev, &s.info, &s.str);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // One benchmark iteration is a million rows, so the reported milliseconds read directly as
    // nanoseconds per row: 200 ms means 200 ns each.
    for (std::int64_t i = 0; i < 1'000'000; ++i) {
      auto row = unit.Location(i, elf::Debugger::PrologueEnd);
      // Adding up the lengths gives the printed text a use, so the compiler cannot drop the work.
      bytes += row->String().size();
    }
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LocationRows)->Unit(benchmark::kMillisecond);

// The whole table is built once, before the timed loop; what is measured is filling the three
// sections and writing them out.
void BM_DebugSections(benchmark::State& state) {
  auto types = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                   ostel::platform::StringEncoding::Utf8);
  Registry registry;
  auto& table = registry.table;
  table.CompilationUnit = "big.vorn";
  table.CompilationDirectory = "/src";
  table.Producer = "vorn";
  auto [string, data, length] = types->StringStructureType();
  table.String = string->String();
  const ts::TypeDescriptor* i64 = types->BuiltInDataType("int64");
  table.DataTypes = {i64, data->DataType(), length->DataType(), string};
  // If the string's data field is a pointer, the type it points to goes to the front, ahead of the
  // pointer itself.
  if (auto p = ts::AsInterface<ts::PointerTypeDescriptor>(data->DataType())) table.DataTypes.insert(table.DataTypes.begin(), p->ValueType());
  std::vector<const ts::TypeDescriptor*> records;
  for (int i = 0; i < 2000; ++i) {
    std::vector<ts::StructureField*> fields = {ts::NewStructureField(types->Arena(), "a", i64),
                                               ts::NewStructureField(types->Arena(), "b", i64)};
    auto r = ts::NewStructureTypeDescriptor(types->Arena(), "rec" + std::to_string(i), fields, false,
                                            ts::DataTypeOrigin::UserDefined, types->Abi());
    records.push_back(r);
    table.DataTypes.push_back(r);
  }
  // All functions share this one type without parameters or result; their four parameters exist
  // only as descriptions.
  auto procedure = ts::NewFunctionTypeDescriptor(types->Arena(), {}, nullptr, false, ts::DataTypeOrigin::Vorn, types->Abi());
  // The descriptions view their source names.
  static constexpr std::string_view kParameterSources[] = {"p0", "p1", "p2", "p3"};
  static constexpr std::string_view kVariableSources[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"};
  // Every declaration takes the next token. A function uses 1 + 4 + 8 = 13, so function i starts
  // at token 13 * i and the last token is 129,999.
  std::int64_t token = 0;
  for (int i = 0; i < 10000; ++i) {
    auto f = std::make_shared<holvet::debugging::FunctionDescription>();
    f->FunctionName = "m.f" + std::to_string(i);
    f->FunctionNameSource = "f" + std::to_string(i);
    f->DataType = procedure;
    f->TokenStreamIndex = token++;
    for (int k = 0; k < 4; ++k) {
      auto p = std::make_shared<holvet::debugging::ParameterDescription>();
      p->ParameterName = f->FunctionName + ".p" + std::to_string(k);
      p->ParameterNameSource = kParameterSources[k];
      p->DataType = i64;
      p->Offset = -8 * (k + 1);
      p->TokenStreamIndex = token++;
      // The same description is shared by the function's own list and the table's flat list, as it
      // is for the variables below.
      f->Parameters.push_back(p);
      table.Parameters.push_back(p);
    }
    for (int k = 0; k < 8; ++k) {
      auto v = std::make_shared<holvet::debugging::VariableDescription>();
      v->VariableName = f->FunctionName + ".v" + std::to_string(k);
      v->VariableNameSource = kVariableSources[k];
      // Neighbouring functions use overlapping runs of records: function 0 takes rec0 to rec7,
      // function 1999 takes rec1999 and then wraps to rec0. The 80,000 variables thus refer to
      // each record 40 times.
      v->DataType = records[static_cast<std::size_t>((i + k) % 2000)];
      // A record of two int64 fields takes 16 bytes, so the slots run from -64 down to -176
      // without overlap, below the parameters at -8 to -32.
      v->Offset = -64 - 16 * k;
      v->TokenStreamIndex = token++;
      f->Variables.push_back(v);
      table.Variables.push_back(v);
    }
    table.Functions.push_back(f);
  }
  for (auto _ : state) {
    // Fresh sections for each iteration; entries left from the one before would make every round
    // larger and slower.
    Sections s;
    auto unit = debug::NewUnit(Optimization::Debug, 1, &registry, types.get(), {}, &s.abbrev, &s.info, &s.str);
    unit.UpdateDebugAbbrevSection();
    unit.UpdateDebugInfoSection();
    unit.UpdateDebugStrSection();
    elf::StringWriter out;
    (void)s.abbrev.WriteTo(out);
    (void)s.info.WriteTo(out);
    (void)s.str.WriteTo(out);
    benchmark::DoNotOptimize(out.Text().size());
  }
}
BENCHMARK(BM_DebugSections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
