// A hand-filled debug-information registry and the sections and types the unit tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "holvet/debugging/debugging.h"
#include "holvet/emitter/debug/unit.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/structure.h"

namespace holvet::emitter::debug::testing {

namespace ts = ostel::typesystem;

// Tokens are placed per file; functions are looked up in the table.
class FakeRegistry final : public debugging::DebugInformation {
 public:
  // Where one token stands; the file is not kept here but in the key of the map.
  struct Place {
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string text;
  };

  // Starts from file 1 and leaves it only for a function whose identifier is above 1. An unknown
  // name, or a function added with the default identifier 0, therefore selects file 1.
  void ActivateFunctionFile(const std::string& functionName) override {
    active = 1;
    for (const auto& f : table.Functions) {
      if (f->FunctionName == functionName && f->FileIdentifier > 1) active = f->FileIdentifier;
    }
  }
  std::int64_t ActiveFile() const override { return active < 2 ? 1 : active; }
  void ResetActiveFile() override { active = 1; }
  // The flag must be checked, since 0 is also a possible token.
  std::pair<std::int64_t, bool> FunctionTokenStreamIndex(const std::string& functionName) const override {
    for (const auto& f : table.Functions) {
      if (f->FunctionName == functionName) return {f->TokenStreamIndex, true};
    }
    return {0, false};
  }
  // Looks in the active file only, so the same token number can mean different lines depending on
  // the function activated last. A token that was never put gives an empty context.
  debugging::SourceCodeContext GetSourceCodeContext(std::int64_t token) const override {
    auto it = places.find({ActiveFile(), token});
    if (it == places.end()) return {};
    return {it->second.line, it->second.column, it->second.text, true};
  }
  // Whether the lines are lent in place, as the registry does, or only given as copies.
  bool lendsLines = false;
  // The result says whether lines are lent at all, not whether the token was found: with lending
  // on, an unknown token still returns true and leaves an empty context.
  bool LendSourceCodeContext(std::int64_t token, debugging::SourceCodeLine& context) const override {
    if (!lendsLines) return false;
    // Clears what an earlier call left in the caller's object, so a miss cannot show the previous
    // line.
    context = {};
    auto it = places.find({ActiveFile(), token});
    if (it != places.end()) context = {it->second.line, it->second.column, it->second.text, true};
    return true;
  }
  debugging::SourceCodePosition GetSourceCodePosition(std::int64_t token) const override {
    return GetSourceCodePositionIn(ActiveFile(), token);
  }
  // File numbers below 2 are read as file 1, but Put stores its number unchanged. Places for the
  // main file must therefore be put under 1; under 0 they would never be found.
  debugging::SourceCodePosition GetSourceCodePositionIn(std::int64_t file, std::int64_t token) const override {
    auto it = places.find({file < 2 ? 1 : file, token});
    if (it == places.end()) return {};
    return {it->second.line, it->second.column, true};
  }
  debugging::DebugStringTable GetDebugStringTable() const override { return table; }
  // Whether the table is lent in place, as the registry does, or only given as copies.
  bool lendsTable = false;
  // Null means there is nothing to lend and leaves the copy from GetDebugStringTable, so a test
  // can drive the unit down either path.
  const debugging::DebugStringTable* LiveDebugStringTable() const override { return lendsTable ? &table : nullptr; }

  // A second call for the same file and token replaces the first place.
  void Put(std::int64_t file, std::int64_t token, std::int64_t line, std::int64_t column, std::string text = "") {
    places[{file, token}] = {line, column, std::move(text)};
  }

  // The returned pointer is shared with the table, so a test can change the description afterwards
  // and the table shows it.
  debugging::FunctionDescriptionPtr AddFunction(const std::string& name, const std::string& source,
                                                const ts::TypeDescriptor* type, bool global, bool entry,
                                                std::int64_t token, std::int64_t file = 0) {
    auto f = std::make_shared<debugging::FunctionDescription>();
    f->FunctionName = name;
    f->FunctionNameSource = source;
    f->DataType = type;
    f->GlobalSymbol = global;
    f->EntryPoint = entry;
    f->TokenStreamIndex = token;
    f->FileIdentifier = file;
    table.Functions.push_back(f);
    return f;
  }
  // Enters the parameter twice, in the function's own list and in the table's flat list, both
  // sharing one object. The offset is relative to rbp, as in -24 for a slot at rbp-24.
  debugging::ParameterDescriptionPtr AddParameter(const debugging::FunctionDescriptionPtr& f, const std::string& name,
                                                  const ts::TypeDescriptor* type, std::int64_t offset,
                                                  std::int64_t token) {
    auto p = std::make_shared<debugging::ParameterDescription>();
    p->ParameterName = name;
    // A view of its own name: the description stays where it was made.
    p->ParameterNameSource = p->ParameterName;
    p->FunctionName = f->FunctionName;
    p->DataType = type;
    p->Register = "rbp";
    p->Offset = offset;
    p->TokenStreamIndex = token;
    f->Parameters.push_back(p);
    table.Parameters.push_back(p);
    return p;
  }
  debugging::VariableDescriptionPtr AddVariable(const debugging::FunctionDescriptionPtr& f, const std::string& name,
                                                const ts::TypeDescriptor* type, std::int64_t offset,
                                                std::int64_t token) {
    auto v = std::make_shared<debugging::VariableDescription>();
    v->VariableName = name;
    // This views the name next to it, so a test that renames the variable has to set it again.
    v->VariableNameSource = v->VariableName;
    v->FunctionName = f->FunctionName;
    v->DataType = type;
    v->Register = "rbp";
    v->Offset = offset;
    v->TokenStreamIndex = token;
    f->Variables.push_back(v);
    table.Variables.push_back(v);
    return v;
  }
  // A constant has no register, offset or token here: it is described by its value and, where one
  // is given, by the label of its literal data.
  debugging::ConstantDescriptionPtr AddConstant(const debugging::FunctionDescriptionPtr& f, const std::string& name,
                                                const ts::TypeDescriptor* type, quarvel::intermediate::Value value,
                                                std::string label = "") {
    auto c = std::make_shared<debugging::ConstantDescription>();
    c->ConstantName = name;
    c->ConstantNameSource = c->ConstantName;
    c->FunctionName = f->FunctionName;
    c->DataType = type;
    c->Value = std::move(value);
    c->LiteralDataLabel = std::move(label);
    f->Constants.push_back(c);
    table.Constants.push_back(c);
    return c;
  }

  debugging::DebugStringTable table;
  // Keyed by file first and token second, so each file has its own token numbers.
  std::map<std::pair<std::int64_t, std::int64_t>, Place> places;
  std::int64_t active = 1;
};

// A pointer with a name of its own, so two can point at each other.
class NamedPointer final : public ts::PointerTypeDescriptor {
 public:
  explicit NamedPointer(std::string name)
      : PointerTypeDescriptor(ts::DataTypeKind::Pointer, ts::DataTypeOrigin::UserDefined), name_(std::move(name)) {}
  std::int64_t Alignment() const override { return 8; }
  // Equality is identity. Comparing the types pointed to would never finish on two pointers that
  // refer to each other.
  bool Equal(const TypeDescriptor* other) const override { return other == this; }
  std::int64_t Size() const override { return 8; }
  // Gives the bare name and does not spell out the target, which would recurse without end in a
  // cycle.
  std::string String() const override { return name_; }
  const TypeDescriptor* ValueType() const override { return target; }
  // Set after construction, because in a cycle each pointer needs the address of the other. It is
  // null until then and is not owned.
  const TypeDescriptor* target = nullptr;

 private:
  std::string name_;
};

// A unit over a fake registry and a System V type registry, with its three sections.
class DebugUnitTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so the type registry is ready for
  // ResetTable to use.
  DebugUnitTest() { ResetTable(); }

  // A table holding the compile unit's details, the string structure and its field types.
  void ResetTable() {
    // Assigning a new registry also drops the places, the active file and both lending flags. The
    // object keeps its address, so a unit made earlier still points at it.
    registry = FakeRegistry();
    registry.table.CompilationUnit = "prog.vorn";
    registry.table.CompilationDirectory = "/src";
    registry.table.Producer = "vorn test";
    registry.table.String = std::get<0>(types->StringStructureType())->String();
    // The string structure and the types of its fields, as the registry registers them.
    auto [string, data, length] = types->StringStructureType();
    // The type pointed to is registered before the pointer to it.
    if (auto p = ts::AsInterface<ts::PointerTypeDescriptor>(data->DataType())) {
      registry.table.DataTypes.push_back(p->ValueType());
    }
    registry.table.DataTypes.push_back(data->DataType());
    registry.table.DataTypes.push_back(length->DataType());
    registry.table.DataTypes.push_back(string);
  }

  const ts::TypeDescriptor* Builtin(const char* name) const { return types->BuiltInDataType(name); }
  const ts::FunctionTypeDescriptor* FunctionType(const ts::TypeDescriptor* result,
                                                 ts::FunctionParameters parameters = {}) const {
    return ts::NewFunctionTypeDescriptor(types->Arena(), std::move(parameters), result, false,
                                         ts::DataTypeOrigin::Vorn, types->Abi());
  }
  // The fields keep the order given. The record lives in the type registry's arena, so tests never
  // free it.
  const ts::StructureTypeDescriptor* Record(const std::string& name,
                                            std::vector<std::pair<std::string, const ts::TypeDescriptor*>> fields) {
    std::vector<ts::StructureField*> list;
    for (auto& [n, t] : fields) list.push_back(ts::NewStructureField(types->Arena(), n, t));
    return ts::NewStructureTypeDescriptor(types->Arena(), name, list, false, ts::DataTypeOrigin::UserDefined,
                                          types->Abi());
  }

  // The unit gets pointers to the fixture's own registry and sections, so it must not outlive the
  // fixture, and two units made in one test write into the same sections. Without a registry it is
  // given null.
  Unit MakeUnit(ostel::platform::Optimization optimization = ostel::platform::Optimization::Debug,
                std::int64_t file = 1, bool withRegistry = true) {
    Target target;
    // These are the System V x86-64 DWARF numbers of four registers, among them rbp, which the Add
    // helpers use. The unit is told no number for any other register, such as rcx.
    target.RegisterDwarfNumbers = {{"rax", 0}, {"rbx", 3}, {"rbp", 6}, {"r12", 12}};
    return NewUnit(optimization, file, withRegistry ? &registry : nullptr, types.get(), target, &abbrev, &info, &str);
  }

  // The code of the emitter failure the call raises; 0 when it raises none.
  static ostel::errors::Failure Raised(const std::function<void()>& call, std::string* text = nullptr) {
    try {
      call();
    } catch (const ostel::support::Panic& panic) {
      if (!ostel::errors::FromComponent(panic.Diagnostic(), ostel::errors::Component::Emitter)) return -1;
      auto d = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
      // The text is written only when a message was found; otherwise the caller's string keeps its
      // old content.
      if (text && d) *text = d->Message();
      return d ? d->Code() : -2;
    }
    return 0;
  }

  // Declared first so that it is destroyed last: the registry's table holds plain pointers to
  // types that live in here.
  std::unique_ptr<ts::TypeRegistry> types =
      ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                          ostel::platform::StringEncoding::Utf8);
  FakeRegistry registry;
  AbbrevSection abbrev = elf::NewSection<elf::AbbreviationEntry>(
      {elf::DirectiveKind::Section, elf::DirectiveKind::DebugAbbrev},
      {elf::SectionAttribute::None, elf::SectionAttribute::Progbits}, -1, 0, true);
  InfoSection info = elf::NewSection<elf::DebuggingInformationEntry>(
      {elf::DirectiveKind::Section, elf::DirectiveKind::DebugInfo},
      {elf::SectionAttribute::None, elf::SectionAttribute::Progbits}, -1, 0, true);
  // Unlike the other two, this section is marked as mergeable strings, which lets a linker keep a
  // single copy of equal strings.
  StrSection str = elf::NewSection<elf::StringItem>(
      {elf::DirectiveKind::Section, elf::DirectiveKind::DebugStr},
      {elf::SectionAttribute::MergeStrings, elf::SectionAttribute::Progbits}, 0, 1, true);
};

}  // namespace holvet::emitter::debug::testing
