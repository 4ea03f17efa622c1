/*
 * Builds small library surfaces out of type descriptors, runs them through the contract emitter
 * and compares the outcome with expected JSON or an expected failure. A table drives most checks:
 * each row fills a fresh Surface, Emit turns it into a file, and Contract reduces that file to one
 * member's JSON, a marker for a missing member, or the error text. Two further tests look at what
 * the table does not reach, namely the library-level fields and the written text, which has to
 * parse back to an equal file. Descriptors refer to each other by pointer, while the emitted file
 * refers by name, so many rows turn on which names the surface exports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/typesystem.h"
#include "vorn/interop/emission.h"

namespace vorn::interop {
namespace {

namespace ts = ostel::typesystem;
using Encoding = ostel::platform::StringEncoding;
using Mode = ts::ParameterPassingMode;
using ts::DataTypeOrigin;

// Has no External bit, so the emitter never notes such a type as foreign: any reference to it by
// name must be met by an export of the surface itself.
constexpr DataTypeOrigin kUser = DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined;
// What a type resolved from another contract carries.
constexpr DataTypeOrigin kContract = DataTypeOrigin::C | DataTypeOrigin::External;

// A library surface made of descriptors of one registry.
struct Surface {
  // Declared first and so destroyed last: the vectors below hold plain pointers to descriptors
  // made with this registry's arena.
  std::unique_ptr<ts::TypeRegistry> registry = ts::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, Encoding::Utf8);
  std::vector<EmittedType> types;
  std::vector<EmittedFunction> functions;
  std::vector<EmittedConstant> constants;
  // Handed to the emitter only, where it picks the key a symbol is written under. The registry
  // above is built for Utf8 whatever a test sets here.
  Encoding encoding = Encoding::Utf8;

  ts::TypeArena& arena() const { return registry->Arena(); }
  const ts::AbiPtr& abi() const { return registry->Abi(); }
  // The emitter asks the same lookup whether a type's spelling is built in, so types taken from
  // here come out as "builtin" references and need no export.
  const ts::TypeDescriptor* T(const std::string& name) const { return registry->BuiltInDataType(name); }

  // Makes a new descriptor on each call, even for a repeated name. That is enough for the emitter,
  // which writes and checks record references by spelling and not by identity.
  const ts::StructureTypeDescriptor* Record(const std::string& name,
                                            std::vector<std::pair<std::string, const ts::TypeDescriptor*>> fields) {
    std::vector<ts::StructureField*> made;
    for (auto& [field, type] : fields) made.push_back(ts::NewStructureField(arena(), field, type));
    return ts::NewStructureTypeDescriptor(arena(), name, made, false, kUser, abi());
  }
  // The base type is fixed to int32, which is where the "base_type" of an expected enum comes
  // from.
  const ts::EnumTypeDescriptor* Enum(const std::string& name, std::vector<std::string> literals) {
    return ts::NewEnumTypeDescriptor(arena(), name, std::move(literals), T("int32"), kUser, abi());
  }
  // The id surfaces in one of two places: as "library_domain_id" when the domain is exported, or
  // in "borrowed_domain_ids" when the origin is external, the name is qualified by another library
  // and a function fails in it.
  const ts::ErrorDomainTypeDescriptor* Domain(const std::string& name, std::int32_t id,
                                              DataTypeOrigin origin = kUser) {
    return ts::NewErrorDomainTypeDescriptor(arena(), name, id, {"Broken", "Lost"}, T("int32"), origin, abi());
  }
  // Only a given domain selects the failing form of the descriptor; without one the function's
  // contract has no "errors" member.
  const ts::FunctionTypeDescriptor* Function(std::vector<std::pair<const ts::TypeDescriptor*, Mode>> parameters,
                                             const ts::TypeDescriptor* result,
                                             const ts::TypeDescriptor* domain = nullptr) {
    ts::FunctionParameters made;
    for (auto& [type, mode] : parameters) made.push_back(ts::NewFunctionParameter(arena(), type, mode));
    if (domain) return ts::NewFailingFunctionTypeDescriptor(arena(), made, result, false, domain, kUser, abi());
    return ts::NewFunctionTypeDescriptor(arena(), made, result, false, kUser, abi());
  }
  // The symbol ends in "__utf8" under either encoding. Modes left empty make the emitter fall back
  // on the mode stored in each parameter of the type, and the last two flags, TouchesShared and
  // MaySuspend, start out off.
  void Fn(const std::string& name, const ts::FunctionTypeDescriptor* type, std::vector<std::string> names = {},
          std::vector<Mode> modes = {}) {
    functions.push_back({name, "shapes__" + name + "__utf8", type, std::move(names), std::move(modes), false, false});
  }

  // The name "shapes" matters to the rows below: the closure check strips "shapes." from a
  // reference before it looks among the exports.
  Result<LibraryContractFile> Emit() const {
    return EmitLibraryContractFile("shapes", "vorn", types, functions, constants, "shapes.init", encoding, {"io"},
                                   *registry);
  }
};

// The JSON of the library's contract, or the failure's text.
std::string Contract(const Surface& s, const std::string& member) {
  auto file = s.Emit();
  if (!file) {
    // A closure failure is a ComponentError and yields "error 528 ...", while errors made from
    // plain text have no code and yield "error contract emission ...". The expected strings rely
    // on this difference.
    auto d = ostel::support::As<ostel::errors::ComponentError>(file.Err());
    return "error " + (d ? std::to_string(d->Code()) + " " + d->Message() : file.Err()->Text());
  }
  const Json j = LibraryContractFileJson(*file)["libraries"][0]["contract"];
  // The marker lets a row demand that a key is not written at all, as opposed to written empty.
  return j.contains(member) ? j[member].dump() : "<absent>";
}

// Expected JSON is laid out over several lines; parsing both sides takes the whitespace out of the
// comparison.
Json Parsed(const std::string& text) { return Json::parse(text); }

// One row: build fills an empty surface, and member is a key of the library's contract object. For
// a row that expects a failure the member has no effect, since Contract returns the error before
// reading it.
struct Case {
  const char* name;
  std::function<void(Surface&)> build;
  const char* member;
  // The member's JSON, or "error ..." for the start of the failure.
  std::string expected;
};

const Case kCases[] = {
    {"types keep their order; a record, an enum and a pointer alias",
     [](Surface& s) {
       const auto* point = s.Record("Point", {{"x", s.T("int32")}, {"y", s.T("int32")}});
       s.types.push_back({"Point", point});
       s.types.push_back({"Color", s.Enum("Color", {"Red", "Green"})});
       // A pointer has no contract of its own, so the emitter falls back to an alias. Its target
       // is written as the name "Point", which passes the closure check only because Point is
       // exported too; the check runs after all types are collected, so their order does not
       // matter to it.
       s.types.push_back({"PointPtr", ts::NewPointerTypeDescriptor(s.arena(), point, kUser, s.abi())});
     },
     "types",
     R"([{"name":"Point","kind":"record","fields":[{"name":"x","type":{"kind":"builtin","name":"int32"}},
          {"name":"y","type":{"kind":"builtin","name":"int32"}}]},
         {"name":"Color","kind":"enum","base_type":{"kind":"builtin","name":"int32"},
          "literals":[{"name":"Red"},{"name":"Green"}]},
         {"name":"PointPtr","kind":"alias","type":{"kind":"pointer","to":{"kind":"named","name":"Point"}}}])"},
    {"an error domain keeps the library's own id; its codes are literals",
     [](Surface& s) { s.types.push_back({"Fault", s.Domain("Fault", 3)}); }, "types",
     R"([{"name":"Fault","kind":"error_domain","base_type":{"kind":"builtin","name":"int32"},
          "literals":[{"name":"Broken"},{"name":"Lost"}],"library_domain_id":3}])"},
    {"a bitrecord, a wide integer, a dynamic vector and a static array over a subrange",
     [](Surface& s) {
       const auto* level = ts::NewSubrangeTypeDescriptor(s.arena(), "Level", s.T("uint8"), 0, 255, kUser, s.abi());
       s.types.push_back({"Level", level});
       // "on" takes bit 0 and "level", whose range 0 to 255 needs eight bits, starts at offset 1.
       // Together 1 + 8 fill the 9 bits, hence the bounds 0 and 8.
       s.types.push_back({"Flags", ts::NewBitrecordTypeDescriptor(s.arena(), "Flags", 9,
                                                                  {{"on", s.T("bool"), 0}, {"level", level, 0}},
                                                                  kUser, s.abi())});
       s.types.push_back({"Big", ts::NewWideIntegerTypeDescriptor(s.arena(), "Big", 128, true, kUser, s.abi())});
       // The type's own contract does not keep the vector class and says "dynamic_array".
       // "dynamic_vector" is written only in a reference to a vector that has no name of its own.
       s.types.push_back({"Samples", ts::NewDynamicVectorTypeDescriptor(s.arena(), "Samples", s.T("float64"), kUser,
                                                                         s.abi())});
       // An unnamed subrange is accepted as an index because the emitter replaces it by its base
       // type int32 and states the bounds as numbers: lower 1, upper 1 + 10 - 1 = 10.
       const auto* index = ts::NewSubrangeTypeDescriptor(s.arena(), "", s.T("int32"), 1, 10, kUser, s.abi());
       s.types.push_back({"Row", ts::NewArrayTypeDescriptorWithDimensions(s.arena(), "Row", s.T("uint8"), false, kUser,
                                                                          s.abi(), {{index, 1, 10}})});
     },
     "types",
     R"([{"name":"Level","kind":"subrange","base_type":{"kind":"builtin","name":"uint8"},"lower_bound":0,
          "upper_bound":255},
         {"name":"Flags","kind":"bitrecord","bit_fields":[
           {"name":"on","type":{"kind":"builtin","name":"bool"},"bit_offset":0,"bit_width":1},
           {"name":"level","type":{"kind":"named","name":"Level"},"bit_offset":1,"bit_width":8}],
          "lower_bound":0,"upper_bound":8},
         {"name":"Big","kind":"wide_integer","width":128,"signed":true},
         {"name":"Samples","kind":"dynamic_array","element_type":{"kind":"builtin","name":"float64"}},
         {"name":"Row","kind":"array","element_type":{"kind":"builtin","name":"uint8"},
          "dimensions":[{"index_type":{"kind":"builtin","name":"int32"},"lower_bound":1,"upper_bound":10}]}])"},
    {"functions: names, modes, a constant pointer, effects, a foreign failure domain and an intrinsic",
     [](Surface& s) {
       const auto* point = s.Record("Point", {{"x", s.T("int32")}});
       s.types.push_back({"Point", point});
       const auto* ptr = ts::NewPointerTypeDescriptor(s.arena(), point, kUser, s.abi());
       // The type says by value for "p", but the emitted modes take precedence. That one mode
       // gives both "const_pointer" and "call_by_constant_value", so the two agree in the file.
       s.Fn("Move", s.Function({{s.T("int64"), Mode::ByValue}, {ptr, Mode::ByValue}}, ts::VoidType()), {"by", "p"},
            {Mode::ByValue, Mode::ByConstantValue});
       // Acts on the function added last, so it has to stay directly after the call that adds
       // Move.
       s.functions.back().TouchesShared = true;
       // The domain is not exported, yet it is admitted: its external origin and its name,
       // qualified by another library, make the emitter record it as foreign.
       s.Fn("Open", s.Function({}, s.T("int32"), s.Domain("posix.OsError", 0x4000, kContract)));
       // Added without Fn, which would invent a symbol and leave MaySuspend off. The emitter
       // returns early for an intrinsic, after the effects but before the signature, so
       // "may_suspend" is present while the return type's kind stays empty.
       s.functions.push_back({"Length", "", ts::NewIntrinsicFunctionTypeDescriptor(s.arena(), ts::IntrinsicKind::Length,
                                                                                     kUser, s.abi()),
                              {}, {}, false, true});
     },
     "functions",
     R"([{"language_name":"Move","external_name_utf8":"shapes__Move__utf8","external_name_utf32":"",
          "parameters":[{"name":"by","type":{"kind":"builtin","name":"int64"},"passing_mode":"call_by_value"},
                        {"name":"p","type":{"kind":"const_pointer","to":{"kind":"named","name":"Point"}},
                         "passing_mode":"call_by_constant_value"}],
          "return_type":{"kind":"void"},"variadic":false,"format_string":"none",
          "effects":{"touches_shared":true},"description":"","abi":{}},
         {"language_name":"Open","external_name_utf8":"shapes__Open__utf8","external_name_utf32":"","parameters":[],
          "return_type":{"kind":"builtin","name":"int32"},"variadic":false,"format_string":"none",
          "errors":{"domain":"posix.OsError"},"effects":{},"description":"","abi":{}},
         {"language_name":"Length","external_name_utf8":"","external_name_utf32":"","parameters":[],
          "return_type":{"kind":""},"variadic":false,"format_string":"none","intrinsic":"length",
          "effects":{"may_suspend":true},"description":"","abi":{}}])"},
    {"the domains the functions borrow from other contracts keep this build's ids; the library's own do not",
     [](Surface& s) {
       const auto* own = s.Domain("Fault", 1);
       s.types.push_back({"Fault", own});
       // The ids appear in decimal in the expected JSON: 0x4000 is 16384 and 0x4004 is 16388.
       s.Fn("Open", s.Function({}, s.T("int32"), s.Domain("posix.OsError", 0x4000, kContract)));
       s.Fn("Decode", s.Function({}, s.T("int32"), s.Domain("utf.UnicodeError", 0x4004, kContract)));
       // A second function failing in the same domain writes the same map key again, so the result
       // still has one entry for it.
       s.Fn("Again", s.Function({}, s.T("int32"), s.Domain("utf.UnicodeError", 0x4004, kContract)));
       s.Fn("Check", s.Function({}, s.T("int32"), own));
     },
     "borrowed_domain_ids", R"({"posix.OsError":16384,"utf.UnicodeError":16388})"},
    {"a library that borrows no domain records none",
     [](Surface& s) {
       s.types.push_back({"Fault", s.Domain("Fault", 1)});
       // Reuses the descriptor exported just above. Its origin is not external, so the map of
       // borrowed ids stays empty and the key is left out.
       s.Fn("Check", s.Function({}, s.T("int32"), s.types.back().DataType));
     },
     "borrowed_domain_ids", "<absent>"},
    {"constants: exact numbers up to 2^53, text beyond, array constants left out",
     [](Surface& s) {
       s.constants.push_back({"Down", s.T("int32"), std::int32_t{-7}});
       s.constants.push_back({"Half", s.T("float64"), 0.5});
       // Exactly 2^53, which is 9007199254740992. The limit is inclusive, so this is still a
       // number.
       s.constants.push_back({"Edge", s.T("uint64"), std::uint64_t{1} << 53});
       // The rule goes by magnitude: a double could hold 2^53 + 2 exactly, but the value is past
       // the limit and becomes text.
       s.constants.push_back({"Past", s.T("uint64"), (std::uint64_t{1} << 53) + 2});
       // One below the negative limit, -9007199254740993, so it becomes text as well.
       s.constants.push_back({"Low", s.T("int64"), -(std::int64_t{1} << 53) - 1});
       // A float is widened to double before it is written, so the file shows 0.10000000149011612
       // and not 0.1.
       s.constants.push_back({"Tenth", s.T("float32"), 0.1f});
       // Skipped without an error, before its type or value is looked at, which is why the
       // expected list goes from Tenth straight to Title.
       s.constants.push_back({"Table", ts::NewArrayTypeDescriptorWithDimensions(s.arena(), "", s.T("int32"), false,
                                                                                kUser, s.abi(), {{s.T("int32"), 0, 2}}),
                              ts::ArrayConstantValue{{std::int32_t{1}, std::int32_t{2}}}});
       s.constants.push_back({"Title", s.T("string"), std::string("a<b")});
     },
     "constants",
     R"([{"name":"Down","type":{"kind":"builtin","name":"int32"},"value":-7},
         {"name":"Half","type":{"kind":"builtin","name":"float64"},"value":0.5},
         {"name":"Edge","type":{"kind":"builtin","name":"uint64"},"value":9007199254740992},
         {"name":"Past","type":{"kind":"builtin","name":"uint64"},"value":"9007199254740994"},
         {"name":"Low","type":{"kind":"builtin","name":"int64"},"value":"-9007199254740993"},
         {"name":"Tenth","type":{"kind":"builtin","name":"float32"},"value":0.10000000149011612},
         {"name":"Title","type":{"kind":"builtin","name":"string"},"value":"a<b"}])"},
    {"a compile-time integer constant fails the whole emission",
     [](Surface& s) {
       // Refused for its type before the value is examined. The error replaces the whole file; the
       // constant is not merely dropped.
       s.constants.push_back({"Huge", ts::ComptimeIntegerType(), ts::ComptimeIntegerValue{}});
     },
     "constants", "error contract emission does not support constant 'Huge' of type"},
    {"an error-domain constant fails",
     [](Surface& s) {
       const auto* domain = s.Domain("Fault", 1);
       s.types.push_back({"Fault", domain});
       // The domain is exported and the value 0 could be written, so the failure can come only
       // from the check on constant types.
       s.constants.push_back({"First", domain, std::int64_t{0}});
     },
     "constants", "error contract emission does not support constant 'First' of type 'Fault'"},
    {"a NaN constant fails",
     [](Surface& s) {
       // Caught before the value is converted, so the message names the constant directly.
       s.constants.push_back({"Nothing", s.T("float64"), std::numeric_limits<double>::quiet_NaN()});
     },
     "constants", "error contract emission does not support the non-finite constant value NaN of 'Nothing'"},
    {"an unnamed static array parameter is refused",
     [](Surface& s) {
       // With no name to refer to, the array is written as a named reference holding its full
       // spelling, and no export matches that. The expected text stops after "array" because only
       // the start of a failure is compared.
       const auto* bytes = ts::NewArrayTypeDescriptorWithDimensions(s.arena(), "", s.T("uint8"), false, kUser, s.abi(),
                                                                    {{s.T("int32"), 0, 8}});
       s.Fn("Fill", s.Function({{bytes, Mode::ByValue}}, ts::VoidType()), {"a"});
     },
     "functions", "error 528 library 'shapes' exports a surface that spells the unmarked type 'array"},
    {"a record field of an anonymous subrange is refused",
     [](Surface& s) {
       // Unlike an array index, a field keeps its subrange, so the spelling "subrange[1..10] of
       // int32" becomes a name that nothing exports.
       s.types.push_back({"Box", s.Record("Box", {{"n", ts::NewSubrangeTypeDescriptor(s.arena(), "", s.T("int32"), 1,
                                                                                      10, kUser, s.abi())}})});
     },
     "types", "error 528 library 'shapes' exports a surface that spells the unmarked type 'subrange[1..10] of int32' (referenced by 'Box')"},
    {"a constant of an enumeration the library does not export is refused",
     [](Surface& s) { s.constants.push_back({"Best", s.Enum("Color", {"Red", "Green"}), std::int64_t{1}}); },
     "constants", "error 528 library 'shapes' exports a surface that spells the unmarked type 'Color' (referenced by 'Best')"},
    {"a fallible function whose own domain is not exported is refused",
     [](Surface& s) { s.Fn("Try", s.Function({}, ts::VoidType(), s.Domain("Fault", 1))); },
     "functions", "error 528 library 'shapes' exports a surface that spells the unmarked type 'Fault' (referenced by 'Try')"},
    {"a record exported only under another name is refused",
     [](Surface& s) { s.types.push_back({"Place", s.Record("Point", {{"x", s.T("int32")}})}); },
     "types", "error 528 library 'shapes' exports a surface that spells the unmarked type 'Point' (referenced by 'Place')"},
    {"a qualified name of the library's own exported type is admitted",
     [](Surface& s) {
       // The emitter drops everything up to the last dot, so the descriptor's own name becomes
       // "Point". That equals the exported name and gives a record instead of an alias.
       s.types.push_back({"Point", s.Record("shapes.Point", {{"x", s.T("int32")}})});
       // A second descriptor with the same spelling. The reference stays "shapes.Point" in the
       // file, and the closure check finds it by removing the library prefix.
       s.types.push_back({"Pair", s.Record("Pair", {{"a", s.Record("shapes.Point", {{"x", s.T("int32")}})}})});
     },
     "types",
     R"([{"name":"Point","kind":"record","fields":[{"name":"x","type":{"kind":"builtin","name":"int32"}}]},
         {"name":"Pair","kind":"record","fields":[{"name":"a","type":{"kind":"named","name":"shapes.Point"}}]}])"},
};

TEST(ContractEmission, DescriptorsGiveTheirContracts) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Surface s;
    c.build(s);
    const std::string got = Contract(s, c.member);
    // Failure and absence are settled first because neither text is JSON that could be parsed.
    // Failures are matched by their start, so a row may leave out the rest of the message.
    if (c.expected.starts_with("error")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else if (c.expected == "<absent>") {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_EQ(Parsed(got), Parsed(c.expected)) << got;
    }
  }
}

TEST(ContractEmission, TheFileHasOneExternalVornLibrary) {
  Surface s;
  // Must be set before Emit, which passes the encoding on to the emitter.
  s.encoding = Encoding::Utf32;
  s.Fn("Twice", s.Function({{s.T("int64"), Mode::ByValue}}, s.T("int64")), {"n"});
  auto file = s.Emit();
  ASSERT_TRUE(file) << file.Err()->Text();
  EXPECT_EQ(file->Description, "emitted by the Vorn compiler");
  ASSERT_EQ(file->Libraries.size(), 1u);
  const auto& library = file->Libraries[0];
  EXPECT_EQ(library.Name, "shapes");
  EXPECT_EQ(library.Language, "vorn");
  EXPECT_EQ(library.Type, "external");
  EXPECT_TRUE(library.ImportProtected);
  EXPECT_TRUE(library.Contract.Abi.empty());
  // Presence is asserted before the lists are dereferenced. Present but empty differs from unset
  // here: the empty surface below shows them written as "[]".
  ASSERT_TRUE(library.Contract.Link.Static.Flags && library.Contract.Link.Shared.Flags);
  EXPECT_TRUE(library.Contract.Link.Static.Flags->empty() && library.Contract.Link.Shared.Flags->empty());
  EXPECT_EQ(library.Contract.Initializer, "shapes.init");
  EXPECT_EQ(library.Contract.Requires, std::vector<std::string>{"io"});
  EXPECT_FALSE(library.Contract.GenericTemplates);
  // Under utf-32 the symbol goes to its own key.
  const auto& twice = library.Contract.Functions->at(0);
  // Only the key changes with the encoding. The symbol is copied as Fn spelled it, suffix
  // included.
  EXPECT_EQ(twice.ExternalNameUtf32, "shapes__Twice__utf8");
  EXPECT_TRUE(twice.ExternalNameUtf8.empty());

  // An empty surface keeps the function list and drops the others when written.
  Surface empty;
  // The emitter creates the function list unconditionally but adds to types and constants only
  // when there is an entry, so only "functions" is written as an empty array.
  auto none = empty.Emit();
  ASSERT_TRUE(none);
  const Json j = LibraryContractFileJson(*none)["libraries"][0]["contract"];
  EXPECT_EQ(j["functions"], Json::array());
  EXPECT_FALSE(j.contains("types") || j.contains("constants") || j.contains("abi"));
  EXPECT_EQ(j["link"].dump(), R"({"static":{"flags":[]},"shared":{"flags":[]}})");
}

TEST(ContractEmission, TextEscapesMarkupAndSeparatorsAndHasNoFinalNewline) {
  Surface s;
  // Gives the round trip at the end a library domain id to preserve.
  s.types.push_back({"Fault", s.Domain("Fault", 3)});
  auto file = s.Emit();
  ASSERT_TRUE(file);
  // Put in by hand because emission leaves the templates unset, and a body of free text is a handy
  // carrier for the characters that need escaping.
  GenericTemplateContract generic;
  generic.Name = "Less";
  generic.Kind = "function";
  generic.Body = "if a < b && c > d then\u2028x\u2029";
  file->Libraries[0].Contract.GenericTemplates.emplace().push_back(generic);
  const std::string text = WriteLibraryContractFile(*file);
  // In a raw string the backslashes are literal, so this looks for the six characters of each
  // escape and not for the characters they stand for.
  EXPECT_NE(text.find(R"(if a \u003c b \u0026\u0026 c \u003e d then\u2028x\u2029)"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"libraries\": ["), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  // The text reads back as the same file, the error domain's own id included.
  auto back = ParseLibraryContractFile(text);
  ASSERT_TRUE(back) << back.Err()->Text();
  // Compares the whole structure, so a compared member that the writer or the parser loses makes
  // this fail.
  EXPECT_EQ(*back, *file);
}

}  // namespace
}  // namespace vorn::interop
