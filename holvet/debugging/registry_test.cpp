/*
 * Exercises the debug information registry through its public calls and then inspects the table
 * those calls fill. Functions go in first, since declarations attach to a function already known
 * by name. Data types enter either through a declaration or through the register calls, and are
 * told apart by their text. Location updates later edit the stored descriptions in place, finding
 * them by name alone. Source lookups read from whichever file is active, so the tests on positions
 * depend on the order of activation and registration. Several tests destroy the registry and then
 * read copied tables or description pointers, to show that these stand on their own.
 */
#include "holvet/debugging/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostel/typesystem/array.h"
#include "ostel/typesystem/generic.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/structure.h"

namespace holvet::debugging {
namespace {

namespace ts = ostel::typesystem;
namespace tk = ostel::token;

// A stream of one token per line: "a" at 1:1, "bb" at 2:3, "ccc" at 3:5.
TokenHandlerPtr Handler(const std::string& prefix) {
  tk::TokenStream stream;
  for (int i = 0; i < 3; ++i) {
    std::string text = prefix + std::to_string(i);
    stream.Append(tk::TokenDescription{tk::Token::Identifier, {}, text, i + 1, 2 * i + 1, "line " + text, i});
  }
  return tk::NewTokenHandler(std::move(stream), nullptr, tk::Component::Parser, {});
}

// Holds a type registry and a debug information registry for each test, with helpers that build
// descriptors in the type registry's arena. The debug registry's table keeps plain pointers to
// such descriptors, so the type registry is declared first: members are destroyed in reverse
// order, and the arena outlives the table that points into it.
class RegistryTest : public ::testing::Test {
 protected:
  std::unique_ptr<ts::TypeRegistry> types = ts::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf8);
  // The main file reads from the "m" handler, so a source line starting with "line m" in an
  // expectation means the main file answered.
  RegistryPtr r = NewDebugInformation(Handler("m"), "a.vorn", "/src", "vorn", "string", true);

  const ts::TypeDescriptor* Builtin(const char* name) { return types->BuiltInDataType(name); }
  // Fields keep the order given, which the tests on registration order rely on. The descriptor and
  // its fields live in the arena, so callers never free them.
  const ts::StructureTypeDescriptor* Structure(const std::string& name,
                                               std::vector<std::pair<std::string, const ts::TypeDescriptor*>> fs) {
    std::vector<ts::StructureField*> list;
    for (auto& [n, t] : fs) list.push_back(ts::NewStructureField(types->Arena(), n, t));
    return ts::NewStructureTypeDescriptor(types->Arena(), name, list, false, ts::DataTypeOrigin::UserDefined,
                                          types->Abi());
  }
  // Only the name and the element vary between callers; the single dimension is fixed, so
  // differences in the registration results come from the element alone.
  const ts::TypeDescriptor* Array(const std::string& name, const ts::TypeDescriptor* element) {
    return ts::NewArrayTypeDescriptorWithDimensions(types->Arena(), name, element, false,
                                                    ts::DataTypeOrigin::UserDefined, types->Abi(),
                                                    {{Builtin("int64"), 0, 4, ts::ValueSourceRole::Literal, ""}});
  }
  // Lists the registered types as text in table order, so that one comparison checks content,
  // order and the absence of duplicates.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const ts::TypeDescriptor* t : r->Table().DataTypes) out.push_back(t->String());
    return out;
  }
};

TEST_F(RegistryTest, FunctionsAndDeclarationsAreDeduplicatedPerKind) {
  const ts::TypeDescriptor* i32 = Builtin("int32");
  ASSERT_TRUE(r->AppendFunction("p.f", "f", nullptr, true, false, 7, 0));
  // The name "p.f" alone decides. Every other argument differs from the first call, yet the append
  // is refused and the first entry keeps its source name "f" and its token index 7.
  EXPECT_FALSE(r->AppendFunction("p.f", "other", nullptr, false, true, 9, 3));
  ASSERT_EQ(r->Table().Functions.size(), 1u);
  EXPECT_EQ(r->Table().Functions[0]->FunctionNameSource, "f");
  EXPECT_EQ(r->Table().Functions[0]->TokenStreamIndex, 7);
  EXPECT_EQ(r->FunctionTokenStreamIndex("p.f"), std::make_pair(std::int64_t{7}, true));
  // The second half of the pair must be read: an unknown function yields index 0, which is also a
  // valid token index.
  EXPECT_EQ(r->FunctionTokenStreamIndex("p.g"), std::make_pair(std::int64_t{0}, false));

  EXPECT_TRUE(r->AppendConstant("p.f", "f", "p.f.x", "x", ".Lstr1", i32, std::int32_t{4}, 1));
  // Constants and variables have separate name sets, so "p.f.x" is admitted once as each. The two
  // appends that follow are refused because each repeats the name within its own kind, even with
  // another value or token index.
  EXPECT_TRUE(r->AppendVariable("p.f", "f", "p.f.x", "x", i32, false, 2));
  EXPECT_FALSE(r->AppendVariable("p.f", "f", "p.f.x", "x", i32, false, 3));
  EXPECT_FALSE(r->AppendConstant("p.f", "f", "p.f.x", "x", ".Lstr2", i32, std::int32_t{5}, 1));
  // Function "p.g" was never appended, so its parameter is refused and leaves no entry; the table
  // ends with the one parameter of "p.f".
  EXPECT_FALSE(r->AppendParameter("p.g", "g", "p.g.a", "a", i32, ParameterPassingMode::ByValue, 1));
  EXPECT_TRUE(r->AppendParameter("p.f", "f", "p.f.a", "a", i32, ParameterPassingMode::ByConstantAddress, 4));
  const DebugStringTable& t = r->Table();
  EXPECT_EQ(t.Constants.size(), 1u);
  EXPECT_EQ(t.Variables.size(), 1u);
  EXPECT_EQ(t.Parameters.size(), 1u);
  // The function's own list and the table's flat list hold the same description, not two equal
  // ones, so a change made through one is seen through the other.
  EXPECT_EQ(t.Functions[0]->Variables[0], t.Variables[0]);
  EXPECT_EQ(t.Parameters[0]->PassingMode, ParameterPassingMode::ByConstantAddress);
  EXPECT_EQ(t.Parameters[0]->FunctionNameSource, "f");
}

TEST_F(RegistryTest, DeclarationTypesAreCanonical) {
  ASSERT_TRUE(r->AppendFunction("f", "f", nullptr, false, false, 0, 0));
  // Two descriptors of one text: the first registered stands for both.
  const ts::TypeDescriptor* p1 = ts::NewPointerTypeDescriptor(types->Arena(), Builtin("int32"),
                                                              ts::DataTypeOrigin::UserDefined, types->Abi());
  const ts::TypeDescriptor* p2 = ts::NewPointerTypeDescriptor(types->Arena(), Builtin("int32"),
                                                              ts::DataTypeOrigin::UserDefined, types->Abi());
  // The check on the variable below means something only if both texts agree: it is appended with
  // p2 but must end up holding p1.
  ASSERT_EQ(p1->String(), p2->String());
  ASSERT_TRUE(r->AppendParameter("f", "f", "a", "a", p1, ParameterPassingMode::ByValue, 0));
  ASSERT_TRUE(r->AppendVariable("f", "f", "v", "v", p2, false, 0));
  EXPECT_EQ(r->Table().Parameters[0]->DataType, p1);
  EXPECT_EQ(r->Table().Variables[0]->DataType, p1);
  // One entry for two declarations. The pointee int32 is not listed either: declaring something of
  // pointer type registers the pointer alone.
  EXPECT_EQ(Texts(), std::vector<std::string>{p1->String()});

  // A generic type is kept as given and never registered, alone or inside a structure.
  const ts::TypeDescriptor* g = ts::NewGenericTypeDescriptor(types->Arena(), "T", {}, ts::DataTypeOrigin::UserDefined);
  ASSERT_TRUE(r->AppendVariable("f", "f", "w", "w", g, false, 0));
  EXPECT_EQ(r->Table().Variables[1]->DataType, g);
  // One generic field refuses the whole structure. Neither the type index 4 nor the field index 5
  // may be left behind, and the table still holds just the pointer from before.
  EXPECT_FALSE(r->RegisterStructureType(Structure("box", {{"item", g}}), 4, {{"item", 5}}));
  EXPECT_EQ(r->Table().DataTypes.size(), 1u);
  EXPECT_TRUE(r->Table().UserDefinedTypeIndices.empty());
  EXPECT_TRUE(r->Table().StructureFieldIndices.empty());
}

TEST_F(RegistryTest, ComponentsPrecedeTheirTypes) {
  const ts::TypeDescriptor* inner = Structure("inner", {{"a", Builtin("int16")}, {"b", Builtin("bool")}});
  const ts::TypeDescriptor* arrayOfInner = Array("row", inner);
  const ts::TypeDescriptor* outer =
      Structure("outer", {{"i", inner}, {"r", arrayOfInner}, {"c", Builtin("int16")}});
  // The walk goes field by field: "i" brings int16, bool and then inner, "r" adds the array, "c"
  // finds int16 already present, and outer closes the list. The index -1 given for "r" means no
  // position, so the field is absent from the recorded indices while 11 and 13 are kept.
  EXPECT_TRUE(r->RegisterStructureType(outer, 10, {{"i", 11}, {"r", -1}, {"c", 13}}));
  // A field of array type is appended without its element; the element came through "i" here.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"int16", "bool", inner->String(), arrayOfInner->String(),
                                               outer->String()}));
  EXPECT_EQ(r->Table().UserDefinedTypeIndices.at(outer->String()), 10);
  EXPECT_EQ(r->Table().StructureFieldIndices.at(outer->String()),
            (std::map<std::string, std::int64_t>{{"i", 11}, {"c", 13}}));

  // An array registered on its own brings its element, and the element's fields, first.
  RegistryPtr fresh = NewDebugInformation(Handler("m"), "a", "/", "p", "string", false);
  const ts::TypeDescriptor* lone = Array("lone", Structure("cell", {{"x", Builtin("uint8")}}));
  // As with fields, -1 as the type's own index records nothing, so the map of user-defined types
  // stays empty although three types were added.
  EXPECT_TRUE(fresh->RegisterArrayType(lone, -1));
  ASSERT_EQ(fresh->Table().DataTypes.size(), 3u);
  EXPECT_EQ(fresh->Table().DataTypes[0]->String(), "uint8");
  EXPECT_EQ(fresh->Table().DataTypes[2], lone);
  EXPECT_TRUE(fresh->Table().UserDefinedTypeIndices.empty());

  // A known type with an index: false, but the index is recorded (a later one overwrites).
  EXPECT_FALSE(r->RegisterEnumType(inner, 20));
  EXPECT_FALSE(r->RegisterDataType(inner));
  // The index is stored under the type's text, whichever register call is used. Here a structure
  // passes through the enum and set calls, and 21 replaces 20; the call without an index in
  // between changes nothing.
  EXPECT_FALSE(r->RegisterSetType(inner, 21));
  EXPECT_EQ(r->Table().UserDefinedTypeIndices.at(inner->String()), 21);
  EXPECT_EQ(r->Table().FindDataTypeTokenStreamIndex(inner->String()), std::make_pair(std::int64_t{21}, true));
  EXPECT_EQ(r->Table().FindDataType(inner->String()), inner);
  EXPECT_EQ(r->Table().FindDataType("nothing"), nullptr);
}

// Each structure holds the one before it as its only field, down to int8, so a walk that recursed
// would need 20000 nested calls and could exhaust the stack. The expected count is 20000
// structures plus int8, innermost first and the outermost last.
TEST_F(RegistryTest, DeepStructureChainsRegisterWithoutRecursion) {
  const ts::TypeDescriptor* t = Builtin("int8");
  for (int i = 0; i < 20000; ++i) t = Structure("s" + std::to_string(i), {{"f", t}});
  EXPECT_TRUE(r->RegisterDataType(t));
  EXPECT_EQ(r->Table().DataTypes.size(), 20001u);
  EXPECT_EQ(r->Table().DataTypes.front()->String(), "int8");
  EXPECT_EQ(r->Table().DataTypes.back(), t);
}

TEST_F(RegistryTest, StringTypeComesAfterItsFieldsAndPointee) {
  const auto* string = ts::AsInterface<ts::StructureTypeDescriptor>(Builtin("string"));
  ASSERT_NE(string, nullptr);
  EXPECT_TRUE(r->RegisterStringType(*types));
  // A repeated registration reports false and must not move or duplicate the entry, as the check
  // on the last element confirms.
  EXPECT_FALSE(r->RegisterStringType(*types));
  const std::vector<const ts::TypeDescriptor*>& all = r->Table().DataTypes;
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), string);
  for (const ts::StructureField* field : string->Fields()) {
    EXPECT_NE(r->Table().FindDataType(field->DataType()->String()), nullptr) << field->FieldName();
    // For a pointer field the pointed-to type must be present too, unlike the pointer declared in
    // the canonical types test, whose pointee stays out.
    if (auto* pointer = ts::AsInterface<ts::PointerTypeDescriptor>(field->DataType())) {
      EXPECT_NE(r->Table().FindDataType(pointer->ValueType()->String()), nullptr);
    }
  }
  r->RegisterArrayBoundIndexType(*types);
  // A text already listed is not appended again, so int64 can be last only if the string type and
  // its fields have not already brought it in.
  EXPECT_EQ(r->Table().DataTypes.back()->String(), "int64");
}

TEST_F(RegistryTest, ActiveFileAndPositions) {
  // File 1 is the main file and is active from the start. Activating an unknown function below
  // leaves the active file as it was.
  EXPECT_EQ(r->ActiveFile(), 1);
  ASSERT_TRUE(r->AppendFunction("f", "f", nullptr, false, false, 0, 3));
  ASSERT_TRUE(r->AppendFunction("g", "g", nullptr, false, false, 0, 1));
  r->ActivateFunctionFile("unknown");
  EXPECT_EQ(r->ActiveFile(), 1);

  // Number 1 belongs to the main file and cannot be taken by a supplement. The null handler in the
  // next call is refused as well, without using up number 3, which is then registered
  // successfully.
  EXPECT_FALSE(r->RegisterSupplementFile(1, "t.vorn", Handler("s")));
  EXPECT_FALSE(r->RegisterSupplementFile(3, "t.vorn", nullptr));
  EXPECT_TRUE(r->RegisterSupplementFile(3, "t.vorn", Handler("s")));
  // Supplements may arrive in any number order, here 3 before 2, but each number is accepted once.
  EXPECT_TRUE(r->RegisterSupplementFile(2, "u.vorn", Handler("u")));
  EXPECT_FALSE(r->RegisterSupplementFile(2, "u.vorn", Handler("u")));
  ASSERT_EQ(r->Table().SupplementFiles.size(), 2u);

  SourceCodeContext main = r->GetSourceCodeContext(1);
  EXPECT_TRUE(main.Found);
  EXPECT_EQ(main.Line, 2);
  EXPECT_EQ(main.Column, 3);
  EXPECT_EQ(main.SourceLine, "line m1");

  // Function "f" was appended with file 3, so lookups without a file argument now read from the
  // "s" handler: token 2 gives "line s2" rather than "line m2".
  r->ActivateFunctionFile("f");
  EXPECT_EQ(r->ActiveFile(), 3);
  EXPECT_EQ(r->GetSourceCodeContext(2).SourceLine, "line s2");
  // The lent form reads the same handler.
  SourceCodeLine lent;
  ASSERT_TRUE(r->LendSourceCodeContext(2, lent));
  EXPECT_TRUE(lent.Found);
  EXPECT_EQ(lent.Line, 3);
  EXPECT_EQ(lent.Column, 5);
  EXPECT_EQ(lent.SourceLine, "line s2");
  // The return value does not say whether the token exists: the call returns true for index 1000
  // and reports the miss through Found. The object still held "line s2" from the previous call, so
  // the empty source line shows that a miss clears old content.
  ASSERT_TRUE(r->LendSourceCodeContext(1000, lent));
  EXPECT_FALSE(lent.Found);
  EXPECT_EQ(lent.SourceLine, "");
  SourceCodePosition pos = r->GetSourceCodePosition(2);
  EXPECT_TRUE(pos.Found);
  EXPECT_EQ(pos.Line, 3);
  // The file is named explicitly here, so the active file, still 3, plays no part. File 0 is found
  // although no supplement carries that number, while the unregistered file 9 further down is not.
  EXPECT_EQ(r->GetSourceCodePositionIn(0, 0).Found, true);
  EXPECT_EQ(r->GetSourceCodePositionIn(2, 0).Found, true);

  // The handler holds tokens 0 to 2, so these are one below the range, the first index past its
  // end, and one far outside. A miss yields zeros and an empty line, not the nearest token.
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{3}, std::int64_t{1000}}) {
    SourceCodeContext c = r->GetSourceCodeContext(bad);
    EXPECT_FALSE(c.Found);
    EXPECT_EQ(c.Line, 0);
    EXPECT_EQ(c.Column, 0);
    EXPECT_EQ(c.SourceLine, "");
  }
  EXPECT_FALSE(r->GetSourceCodePositionIn(9, 0).Found);

  r->ActivateFunctionFile("g");
  EXPECT_EQ(r->ActiveFile(), 1);
  r->ActivateFunctionFile("f");
  // File 3 is made active again first, so that the reset has something to undo; the lookups after
  // it must read from the main file.
  r->ResetActiveFile();
  EXPECT_EQ(r->ActiveFile(), 1);
  EXPECT_EQ(r->GetSourceCodeContext(1).SourceLine, "line m1");
  EXPECT_EQ(r->GetSourceCodePosition(1).Line, 2);

  // A function of a supplement activated before the supplement is registered reads no position
  // until it is, and then the supplement's.
  ASSERT_TRUE(r->AppendFunction("h", "h", nullptr, false, false, 0, 4));
  r->ActivateFunctionFile("h");
  // Activation stores the number without requiring the supplement to exist. The lookups then fail
  // rather than fall back to the main file, where token 1 does exist, since that would report a
  // position in the wrong source.
  EXPECT_EQ(r->ActiveFile(), 4);
  EXPECT_FALSE(r->GetSourceCodeContext(1).Found);
  EXPECT_FALSE(r->GetSourceCodePosition(1).Found);
  ASSERT_TRUE(r->RegisterSupplementFile(4, "v.vorn", Handler("s")));
  // No second activation is needed: once file 4 is registered, the same active number leads to its
  // handler.
  ASSERT_TRUE(r->LendSourceCodeContext(2, lent));
  EXPECT_EQ(lent.SourceLine, "line s2");
  EXPECT_EQ(r->GetSourceCodePosition(2).Line, 3);
}

TEST_F(RegistryTest, RemappingRenumbersFunctionsOnly) {
  ASSERT_TRUE(r->AppendFunction("a", "a", nullptr, false, false, 0, 5));
  ASSERT_TRUE(r->AppendFunction("b", "b", nullptr, false, false, 0, 7));
  ASSERT_TRUE(r->AppendFunction("c", "c", nullptr, false, false, 0, 0));
  // Numbers found in the map are replaced, 0 included, and others stay: 5 becomes 2, 0 becomes 9,
  // and 7 is kept. No supplement entries are created for the new numbers.
  r->RemapSupplementFileIdentifiers({{5, 2}, {0, 9}});
  EXPECT_EQ(r->Table().Functions[0]->FileIdentifier, 2);
  EXPECT_EQ(r->Table().Functions[1]->FileIdentifier, 7);
  EXPECT_EQ(r->Table().Functions[2]->FileIdentifier, 9);
  EXPECT_TRUE(r->Table().SupplementFiles.empty());
}

TEST_F(RegistryTest, LocationUpdates) {
  const ts::TypeDescriptor* i64 = Builtin("int64");
  ASSERT_TRUE(r->AppendFunction("f", "f", nullptr, false, false, 0, 0));
  ASSERT_TRUE(r->AppendFunction("g", "g", nullptr, false, false, 0, 0));
  ASSERT_TRUE(r->AppendVariable("f", "f", "v", "v", i64, true, 0));
  ASSERT_TRUE(r->AppendVariable("g", "g", "v", "v", i64, false, 0));
  ASSERT_TRUE(r->AppendParameter("f", "f", "p", "p", i64, ParameterPassingMode::ByValue, 0));

  // Updates take no function name, so with "v" declared in both "f" and "g" the lookup must settle
  // on one of them.
  EXPECT_TRUE(r->UpdateVariable("v", "rbp", -24));
  EXPECT_TRUE(r->UpdateVariableRegister("v", "rbx"));
  // The reference stays bound across the updates below because they edit the description in place.
  // Moving the variable into a register keeps the earlier offset of -24, and going back to a base
  // register with an offset clears InRegister.
  const VariableDescription& v = *r->Table().Functions[0]->Variables[0];
  EXPECT_EQ(v.Offset, -24);
  EXPECT_TRUE(v.InRegister);
  EXPECT_EQ(v.Register, "rbx");
  // The first description of a name is the one updated.
  EXPECT_EQ(r->Table().Functions[1]->Variables[0]->Register, "");
  EXPECT_TRUE(r->UpdateVariable("v", "rsp", 8));
  EXPECT_FALSE(v.InRegister);
  EXPECT_TRUE(r->UpdateVariableAbsolute("v", 0x1000));
  EXPECT_TRUE(v.Absolute);
  EXPECT_EQ(v.AbsoluteAddress, 0x1000u);

  EXPECT_TRUE(r->UpdateParameter("p", "rbp", 16));
  EXPECT_TRUE(r->UpdateParameterRegister("p", "rdi"));
  const ParameterDescription& p = *r->Table().Functions[0]->Parameters[0];
  EXPECT_EQ(p.Offset, 16);
  EXPECT_TRUE(p.InRegister);
  EXPECT_EQ(p.Register, "rdi");

  EXPECT_FALSE(r->UpdateVariable("x", "rbp", 0));
  // Variables and parameters are looked up separately: "p" exists only as a parameter and "v" only
  // as a variable, so each is unknown to the other kind's update.
  EXPECT_FALSE(r->UpdateVariableRegister("p", "rax"));
  EXPECT_FALSE(r->UpdateVariableAbsolute("x", 1));
  EXPECT_FALSE(r->UpdateParameter("v", "rbp", 0));
  EXPECT_FALSE(r->UpdateParameterRegister("x", "rax"));

  // A copy of the table shares the descriptions.
  DebugStringTable copy = r->GetDebugStringTable();
  // The update comes after the copy was taken, yet the copy sees "r12", because both tables point
  // to the same description.
  EXPECT_TRUE(r->UpdateParameter("p", "r12", 40));
  EXPECT_EQ(copy.Parameters[0]->Register, "r12");
  // The table lent in place is the live one.
  EXPECT_EQ(r->LiveDebugStringTable(), &r->Table());
}

// A declaration views its source name, its function's names and its register: the registry keeps
// the texts, so they outlive the caller's strings, the registry and every copy of its table.
TEST_F(RegistryTest, DeclarationsKeepTheirTextsBeyondTheCallerAndTheRegistry) {
  const ts::TypeDescriptor* i64 = Builtin("int64");
  // Too long to be held in place: a text lost with its string is overwritten when its memory is
  // taken again.
  auto text = [](const char* base, int i) {
    // The text depends only on its arguments, so the expected values can be rebuilt at the end
    // without keeping any of the strings that were passed in.
    return std::string(base) + " with a text too long to be short " + std::to_string(i);
  };
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(r->AppendFunction(text("function", f), text("source", f), nullptr, false, false, 0, 0));
  }
  // The declarations take turns between the functions and give function source names of their
  // own, the last one the linkage name's text; the updates take turns between registers.
  auto declaredSource = [&](int d) { return d == 3 ? text("function", 1) : text("declared", d); };
  for (int d = 0; d < 4; ++d) {
    const std::string n = std::to_string(d);
    const std::string function = text("function", d % 2);
    // The strings built for these arguments are gone when the statement ends, so a stored view
    // into one of them would dangle from here on.
    ASSERT_TRUE(r->AppendVariable(function, declaredSource(d), "v" + n, text("variable", d), i64, false, d));
    ASSERT_TRUE(r->AppendParameter(function, declaredSource(d), "p" + n, text("parameter", d), i64,
                                   ParameterPassingMode::ByValue, d));
    ASSERT_TRUE(r->AppendConstant(function, declaredSource(d), "c" + n, text("constant", d), "", i64,
                                  std::int64_t{d}, d));
  }
  // Enough source names to fill many of the registry's stores, one of them longer than any, one
  // empty.
  const std::string longest(std::size_t{1} << 20, 'n');
  auto manySource = [&](int d) { return d == 7 ? longest : d == 8 ? std::string() : text("many", d); };
  constexpr int kMany = 20000;
  for (int d = 0; d < kMany; ++d) {
    ASSERT_TRUE(r->AppendVariable(text("function", 2), text("source", 2), "m" + std::to_string(d), manySource(d),
                                  i64, false, d));
  }
  for (int d = 0; d < 4; ++d) {
    const std::string n = std::to_string(d);
    // Texts repeat across declarations: v0 and v2 get "register" text 0, v1 and v3 text 1, while
    // the parameters cycle through three base texts, so p0 and p3 share one.
    ASSERT_TRUE(r->UpdateVariableRegister("v" + n, text("register", d % 2)));
    ASSERT_TRUE(r->UpdateParameter("p" + n, text("base", d % 3), 8 * d));
  }
  // Only the description pointers are copied, not the table. Once the registry is reset, whatever
  // these pointers keep alive is all that can still hold the texts.
  const std::vector<VariableDescriptionPtr> variables = r->Table().Variables;
  const std::vector<ParameterDescriptionPtr> parameters = r->Table().Parameters;
  const std::vector<ConstantDescriptionPtr> constants = r->Table().Constants;
  r.reset();
  // Allocates many strings of similar length right after the release, so that freed text memory is
  // likely to be overwritten and a dangling view would read something different.
  const std::vector<std::string> reused(64, text("reused memory", 0));
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(variables[d]->FunctionName, text("function", d % 2));
    EXPECT_EQ(variables[d]->FunctionNameSource, declaredSource(d));
    EXPECT_EQ(variables[d]->VariableNameSource, text("variable", d));
    EXPECT_EQ(variables[d]->Register, text("register", d % 2));
    EXPECT_EQ(parameters[d]->FunctionName, text("function", d % 2));
    EXPECT_EQ(parameters[d]->FunctionNameSource, declaredSource(d));
    EXPECT_EQ(parameters[d]->ParameterNameSource, text("parameter", d));
    EXPECT_EQ(parameters[d]->Register, text("base", d % 3));
    EXPECT_EQ(constants[d]->FunctionNameSource, declaredSource(d));
    EXPECT_EQ(constants[d]->ConstantNameSource, text("constant", d));
  }
  ASSERT_EQ(variables.size(), 4u + kMany);
  for (int d = 0; d < kMany; ++d) {
    // The four variables of the first loop come first in the table, so entry d of the long series
    // sits at 4 + d.
    const VariableDescription& v = *variables[4 + d];
    EXPECT_EQ(v.VariableNameSource, manySource(d)) << d;
    EXPECT_EQ(v.FunctionNameSource, text("source", 2)) << d;
  }
}

// Declarations arrive function by function in the compiler, but may come back to a function,
// and location updates may come between them: a function holds a name once, whatever the order,
// and the updates find the first description of a name.
TEST_F(RegistryTest, NamesAreHeldOncePerFunctionInAnyArrivalOrder) {
  const ts::TypeDescriptor* i64 = Builtin("int64");
  for (const char* f : {"f", "g", "h"}) ASSERT_TRUE(r->AppendFunction(f, f, nullptr, false, false, 0, 0));
  // One append attempt, where admitted is the result expected from AppendVariable: true for the
  // first use of a name within its function, false for a repeat.
  struct Step {
    const char* function;
    std::string name;
    bool admitted;
  };
  std::vector<Step> steps = {{"f", "v", true},  {"f", "w", true},  {"f", "v", false}, {"g", "v", true},
                             {"g", "v", false}, {"f", "v", false}, {"f", "x", true},  {"f", "w", false},
                             {"g", "x", true},  {"h", "w", true},  {"g", "w", true},  {"g", "x", false}};
  // A run long enough to outgrow the table of a run's names, with a repeat at its end.
  for (int i = 0; i < 100; ++i) steps.push_back({"h", "n" + std::to_string(i), true});
  steps.push_back({"h", "n3", false});
  steps.push_back({"h", "w", false});
  for (const Step& s : steps) {
    EXPECT_EQ(r->AppendVariable(s.function, s.function, s.name, s.name, i64, false, 0), s.admitted)
        << s.function << " " << s.name;
  }
  // Seven of the twelve steps in the list are admitted, and the hundred "n" names add to them,
  // giving 107; the two repeats at the end add none.
  EXPECT_EQ(r->Table().Variables.size(), 107u);
  // Three functions hold a "w", and the first to arrive was the second variable of "f". The one in
  // "h" must stay without a register.
  EXPECT_TRUE(r->UpdateVariable("w", "rbp", -8));
  EXPECT_EQ(r->Table().Functions[0]->Variables[1]->Offset, -8);
  EXPECT_EQ(r->Table().Functions[2]->Variables[0]->Register, "");
  EXPECT_TRUE(r->UpdateVariable("n99", "rbp", -16));
  // "n99" was the last name admitted, since the steps after it were refused, so it is the last
  // variable in the table.
  EXPECT_EQ(r->Table().Variables.back()->Offset, -16);

  // After an update, more declarations: the same rules, and the new names are found.
  EXPECT_FALSE(r->AppendVariable("g", "g", "v", "v", i64, false, 0));
  EXPECT_FALSE(r->AppendVariable("h", "h", "n50", "n50", i64, false, 0));
  EXPECT_TRUE(r->AppendVariable("h", "h", "y", "y", i64, false, 0));
  EXPECT_FALSE(r->AppendVariable("h", "h", "y", "y", i64, false, 0));
  EXPECT_TRUE(r->AppendVariable("f", "f", "y", "y", i64, false, 0));
  // Arrival decides, not the order of the functions: "h" declared its "y" before "f" did, so it is
  // updated although "f" was appended first.
  EXPECT_TRUE(r->UpdateVariableRegister("y", "rbx"));
  EXPECT_EQ(r->Table().Functions[2]->Variables.back()->Register, "rbx");
  EXPECT_EQ(r->Table().Functions[0]->Variables.back()->Register, "");
}


TEST_F(RegistryTest, ACopiedTableKeepsEveryDescriptionAfterTheRegistryIsGone) {
  // Enough declarations of the three kinds, made in turn, to fill the small description blocks
  // and reach the large ones.
  const ts::TypeDescriptor* i64 = Builtin("int64");
  constexpr int kFunctions = 40;
  // Forty functions with a hundred of each kind make 4000 entries per kind, 12000 descriptions in
  // all.
  constexpr int kPerFunction = 100;
  for (int f = 0; f < kFunctions; ++f) {
    const std::string function = "f" + std::to_string(f);
    ASSERT_TRUE(r->AppendFunction(function, function, nullptr, false, false, f, 0));
    for (int d = 0; d < kPerFunction; ++d) {
      const std::string n = std::to_string(d);
      ASSERT_TRUE(r->AppendConstant(function, function, "c" + n, "c" + n, "", i64, std::int64_t{d}, d));
      ASSERT_TRUE(r->AppendParameter(function, function, "p" + n, "p" + n, i64, ParameterPassingMode::ByValue, d));
      ASSERT_TRUE(r->AppendVariable(function, function, "v" + n, "v" + n, i64, false, d));
    }
  }
  // Every function has a "v7", so the update reaches the one in "f0", and the last check looks for
  // the offset there. It is made before the copy and the reset, so the value must survive both.
  ASSERT_TRUE(r->UpdateVariable("v7", "rbp", -56));
  const DebugStringTable table = r->GetDebugStringTable();
  r.reset();
  ASSERT_EQ(table.Functions.size(), std::size_t{kFunctions});
  ASSERT_EQ(table.Variables.size(), std::size_t{kFunctions * kPerFunction});
  for (int f = 0; f < kFunctions; ++f) {
    const FunctionDescription& function = *table.Functions[f];
    ASSERT_EQ(function.FunctionName, "f" + std::to_string(f));
    for (int d = 0; d < kPerFunction; ++d) {
      const std::string n = std::to_string(d);
      // Although the three kinds were appended in turn, each function keeps a list per kind in
      // arrival order, so index d finds number d in all three.
      EXPECT_EQ(function.Constants[d]->ConstantName, "c" + n);
      EXPECT_EQ(function.Constants[d]->FunctionName, function.FunctionName);
      EXPECT_EQ(function.Parameters[d]->ParameterName, "p" + n);
      EXPECT_EQ(function.Parameters[d]->TokenStreamIndex, d);
      EXPECT_EQ(function.Variables[d]->VariableName, "v" + n);
      EXPECT_EQ(function.Variables[d]->VariableNameSource, "v" + n);
    }
  }
  EXPECT_EQ(table.Functions[0]->Variables[7]->Offset, -56);
}

// A unit large enough for its declarations to span many runs and blocks (runs cut short where a
// block ends): every name, updated once, leads to its own description.
TEST_F(RegistryTest, EveryNameOfALargeUnitLeadsToItsOwnDescription) {
  const ts::TypeDescriptor* i64 = Builtin("int64");
  constexpr int kFunctions = 300;
  constexpr int kPerFunction = 10;
  // Names carry function, kind and number, as in "f3.v7", so none occurs twice in the unit and
  // each update has exactly one possible target.
  auto nameOf = [](char kind, int f, int d) { return "f" + std::to_string(f) + "." + kind + std::to_string(d); };
  for (int f = 0; f < kFunctions; ++f) {
    const std::string function = "f" + std::to_string(f);
    ASSERT_TRUE(r->AppendFunction(function, function, nullptr, false, false, f, 0));
    for (int d = 0; d < kPerFunction; ++d) {
      ASSERT_TRUE(r->AppendConstant(function, function, nameOf('c', f, d), "c", "", i64, std::int64_t{d}, d));
      ASSERT_TRUE(r->AppendParameter(function, function, nameOf('p', f, d), "p", i64, ParameterPassingMode::ByValue, d));
      ASSERT_TRUE(r->AppendVariable(function, function, nameOf('v', f, d), "v", i64, false, d));
    }
  }
  // In an order unrelated to the declarations'.
  constexpr int kNames = kFunctions * kPerFunction;
  for (int i = 0; i < kNames; ++i) {
    // 7919 shares no factor with 3000, so the product modulo 3000 visits every index exactly once
    // in scattered order: i = 1 gives 1919, which is "f191.v9", and i = 2 gives 838, which is
    // "f83.v8".
    const int k = static_cast<int>((std::int64_t{i} * 7919) % kNames);
    ASSERT_TRUE(r->UpdateVariable(nameOf('v', k / kPerFunction, k % kPerFunction), "rbp", -k));
    ASSERT_TRUE(r->UpdateParameter(nameOf('p', k / kPerFunction, k % kPerFunction), "rsp", k));
  }
  // Functions run from 0 to 299, so "f300.v0" was never declared. The next name does exist, but as
  // a constant, which a parameter update must not find.
  EXPECT_FALSE(r->UpdateVariable(nameOf('v', kFunctions, 0), "rbp", 0));
  EXPECT_FALSE(r->UpdateParameter(nameOf('c', 0, 0), "rbp", 0));
  for (int k = 0; k < kNames; ++k) {
    // Declarations were appended function by function, so table position k is number k % 10 of
    // function k / 10. The offsets were derived from the same k, so an update that reached the
    // wrong description shows up as a mismatch.
    const VariableDescription& v = *r->Table().Variables[k];
    const ParameterDescription& p = *r->Table().Parameters[k];
    ASSERT_EQ(v.VariableName, nameOf('v', k / kPerFunction, k % kPerFunction));
    EXPECT_EQ(v.Offset, -k) << v.VariableName;
    EXPECT_EQ(p.Offset, k) << p.ParameterName;
    EXPECT_EQ(p.Register, "rsp") << p.ParameterName;
  }
}

}  // namespace
}  // namespace holvet::debugging
