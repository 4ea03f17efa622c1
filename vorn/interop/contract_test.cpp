/*
 * Exercises the contract and manifest readers and the contract writer through JSON text held in
 * string literals. The reading tests parse a text and then check either the resulting records or
 * the exact message of the syntax error, which names the path to the offending value. The
 * packed-form tests run one document through both input forms and compare the outcomes, then
 * damage packed bytes and expect a single message. The writing tests share one large contract,
 * built by parsing it, so they rely on the reader working. A last test builds its records by hand
 * and compares the whole written text.
 */
#include "vorn/interop/contract.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "vorn/interop/packed_form.h"

namespace vorn::interop {
namespace {

// Turns a parse into one comparable string: empty when the text reads, the error's text when it is
// a ContractSyntaxError. An error of another type gets a prefix, so it cannot match an expected
// message by accident and the failure output shows what came instead.
std::string Problem(std::string_view json) {
  auto file = ParseLibraryContractFile(json);
  if (file) return "";
  auto syntax = ostel::support::As<ContractSyntaxError>(file.Err());
  return syntax ? syntax->Text() : "not a syntax error: " + file.Err()->Text();
}

TEST(ContractReading, MinimalLibrary) {
  // The key "Language" is capitalised on purpose: it still fills the Language field, because no
  // key spelled exactly "language" competes with it.
  auto file = ParseLibraryContractFile(
      R"({"libraries":[{"name":"foo","Language":" C ","contract":{"link":{"static":{"flags":[]},"shared":{"flags":[]}},"functions":[]}}]})");
  ASSERT_TRUE(file) << file.Err()->Text();
  ASSERT_EQ(file->Libraries.size(), 1u);
  const auto& lib = file->Libraries[0];
  EXPECT_EQ(lib.Name, "foo");
  EXPECT_EQ(lib.Language, " C ");  // validation normalises it
  // Flags tells an absent list from an empty one, so presence is checked before emptiness. Here
  // "flags":[] must give a list that is there and holds nothing.
  ASSERT_TRUE(lib.Contract.Link.Static.Flags);
  EXPECT_TRUE(lib.Contract.Link.Static.Flags->empty());
  ASSERT_TRUE(lib.Contract.Functions);
  // Keys that the text does not mention leave their lists absent rather than present and empty.
  EXPECT_FALSE(lib.Contract.Types);
  EXPECT_FALSE(lib.Contract.Constants);
  EXPECT_FALSE(lib.Contract.GenericTemplates);
}

TEST(ContractReading, KeyMatching) {
  // An exact key wins over one that differs in case, wherever it stands; unknown keys are ignored
  // whatever their type; a repeated key takes its last value.
  auto file = ParseLibraryContractFile(R"({"LIBRARIES":[
      {"NAME":"x","name":"foo","language":"c","Language":"vorn","unknown":{"deep":[1,2]},"type":"a","type":"b"}]})");
  ASSERT_TRUE(file) << file.Err()->Text();
  const auto& lib = file->Libraries.at(0);
  // "NAME":"x" stands before the exact key and "Language":"vorn" stands after it, so the two
  // checks together show that position does not matter once an exact key exists.
  EXPECT_EQ(lib.Name, "foo");
  EXPECT_EQ(lib.Language, "c");
  EXPECT_EQ(lib.Type, "b");
  // A repeated key keeps the place where it first stood: of the keys that differ in case the one
  // standing last is taken, and a free value keeps the order.
  auto repeated = ParseLibraryContractFile(R"({"libraries":[{"Type":"a","TYPE":"b","Type":"c",
      "contract":{"constants":[{"name":"K","value":{"b":1,"a":2,"b":3}}]}}]})");
  ASSERT_TRUE(repeated) << repeated.Err()->Text();
  // No key is spelled exactly "type". "Type" keeps its first place but takes its last value, "c",
  // while "TYPE" stands second, so "b" wins although "c" comes later in the text.
  EXPECT_EQ(repeated->Libraries[0].Type, "b");
  // The text gives b=1, a=2, b=3. The repeat overwrites b where it stands, so the dump starts with
  // b and shows 3, not the 1 that was read first.
  EXPECT_EQ(repeated->Libraries[0].Contract.Constants->at(0).Value->dump(), R"({"b":3,"a":2})");
  // Letter case is compared under Unicode simple folding: the Kelvin sign folds to k.
  auto kelvin = ParseLibraryContractFile(R"({"libraries":[{"contract":{"functions":[{"return_type":{"\u212Aind":"void"}}]}}]})");
  ASSERT_TRUE(kelvin) << kelvin.Err()->Text();
  EXPECT_EQ(kelvin->Libraries[0].Contract.Functions->at(0).ReturnType.Kind, "void");
}

TEST(ContractReading, NullReadsAsAbsent) {
  auto file = ParseLibraryContractFile(R"({"description":null,"libraries":[null,
      {"name":"foo","import_protected":null,"contract":{"link":null,"functions":[null],"types":null,
       "constants":[{"name":"K","value":null,"values":{"amd64":null}}]}}]})");
  ASSERT_TRUE(file) << file.Err()->Text();
  // A null element still takes up its place in the array and becomes a default record. Dropping it
  // would shift the indices that error paths report.
  ASSERT_EQ(file->Libraries.size(), 2u);
  EXPECT_EQ(file->Libraries[0], LibraryContractEntry{});
  const auto& c = file->Libraries[1].Contract;
  EXPECT_FALSE(c.Link.Static.Flags);
  ASSERT_TRUE(c.Functions);
  EXPECT_EQ(c.Functions->at(0), FunctionContract{});
  EXPECT_FALSE(c.Types);
  const auto& k = c.Constants->at(0);
  // A null "value" counts as no value at all, unlike a null inside the "values" map checked next.
  EXPECT_FALSE(k.Value);
  // A member of a per-architecture map keeps its JSON form, null included.
  ASSERT_TRUE(k.Values.contains("amd64"));
  EXPECT_TRUE(k.Values.at("amd64").is_null());
}

TEST(ContractReading, FreeValuesKeepIntegersExact) {
  auto file = ParseLibraryContractFile(R"({"libraries":[{"contract":{"constants":[
      {"name":"Big","value":9007199254740993},
      {"name":"Text","value":"9007199254740993"},
      {"name":"Huge","value":100000000000000000000000},
      {"name":"Nested","value":[1,{"a":2.5}],"encodings":{"utf-8":1,"utf-32":18446744073709551615}},
      {"name":"Low","value":-9223372036854775808},
      {"name":"Float","value":1e3}]}}]})");
  ASSERT_TRUE(file) << file.Err()->Text();
  const auto& constants = *file->Libraries[0].Contract.Constants;
  // The JSON library stores non-negative integers as unsigned, and is_number_integer accepts both
  // the signed and the unsigned form.
  ASSERT_TRUE(constants[0].Value->is_number_integer());
  // The number is 2^53 + 1, the first positive integer a double cannot hold; a detour through one
  // would give 9007199254740992.
  EXPECT_EQ(constants[0].Value->get<std::int64_t>(), 9007199254740993);  // no rounding through a double
  // A string of digits stays a string, so it remains distinct from the number with the same digits
  // above.
  EXPECT_EQ(*constants[1].Value, "9007199254740993");
  // Beyond 64 bits only the floating-point form is left.
  ASSERT_TRUE(constants[2].Value->is_number_float());
  EXPECT_EQ(constants[2].Value->get<double>(), 1e23);
  EXPECT_TRUE((*constants[3].Value)[0].is_number_integer());
  EXPECT_TRUE((*constants[3].Value)[1]["a"].is_number_float());
  // This is 2^64 - 1, which fits only the unsigned 64-bit form, so it has to be fetched as
  // unsigned.
  EXPECT_EQ(constants[3].Encodings.at("utf-32").get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(constants[4].Value->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  // The exponent decides the form: 1e3 is kept as floating point although its value is the whole
  // number 1000.
  EXPECT_TRUE(constants[5].Value->is_number_float());
}

TEST(ContractReading, WrongTypesMakeTheFileUnreadable) {
  // Both prefixes stop inside an open object, so a row adds its own field and then closes
  // everything with "}]}}]}": the function or type, its list, the contract, the library, the
  // libraries list and the root.
  const std::string fn = R"({"libraries":[{"name":"foo","contract":{"functions":[{"language_name":"F",)";
  const std::string ty = R"({"libraries":[{"contract":{"types":[{"name":"T",)";
  // Each row pairs a text with its full message. Integer fields go by the number's form as well as
  // its size: 1.0 is refused although it is whole, and 9223372036854775808 and 2147483648 are each
  // one above the largest value of 64 and 32 bits.
  struct Row {
    std::string json;
    std::string problem;
  } rows[] = {
      {fn + R"("variadic":"yes"}]}}]})", "libraries[0].contract.functions[0].variadic: expected a boolean, found a string"},
      {fn + R"("format_string_index":1.5}]}}]})",
       "libraries[0].contract.functions[0].format_string_index: expected an integer of 64 bits, found the number 1.5"},
      {fn + R"("format_string_index":1.0}]}}]})",
       "libraries[0].contract.functions[0].format_string_index: expected an integer of 64 bits, found the number 1"},
      {fn + R"("format_string_index":9223372036854775808}]}}]})",
       "libraries[0].contract.functions[0].format_string_index: expected an integer of 64 bits, found the number "
       "9223372036854775808"},
      {fn + R"("format_string_index":1e400}]}}]})", ""},  // the parser refuses it: checked below
      {fn + R"("parameters":[{"type":{"kind":"pointer","to":{"kind":7}}}]}]}}]})",
       "libraries[0].contract.functions[0].parameters[0].type.to.kind: expected a string, found the number 7"},
      {fn + R"("parameters":{}}]}}]})", "libraries[0].contract.functions[0].parameters: expected an array, found an object"},
      {fn + R"("errors":[]}]}}]})", "libraries[0].contract.functions[0].errors: expected an object, found an array"},
      {ty + R"("fingerprint_version":2147483648}]}}]})",
       "libraries[0].contract.types[0].fingerprint_version: expected an integer of 32 bits, found the number "
       "2147483648"},
      {ty + R"("variants":{"amd64":{"packed":1}}}]}}]})",
       "libraries[0].contract.types[0].variants.amd64.packed: expected a boolean, found the number 1"},
      {R"({"libraries":[{"contract":{"link":{"static":{"flags":["-lm",3]}}}}]})",
       "libraries[0].contract.link.static.flags[1]: expected a string, found the number 3"},
      {R"({"libraries":{}})", "libraries: expected an array, found an object"},
      {R"([1,2])", "expected an object, found an array"},
  };
  for (const auto& row : rows) {
    auto problem = Problem(row.json);
    // An empty expectation here means that some problem must be reported, whatever its wording.
    // That is the reverse of Problem's own empty result, which means the text was read. It serves
    // the 1e400 row, where the number is too large for a double and parsing fails before any field
    // is looked at.
    if (row.problem.empty()) {
      EXPECT_NE(problem, "") << row.json;
    } else {
      EXPECT_EQ(problem, row.problem) << row.json;
    }
  }
  // The largest and smallest integers of a field's width are taken.
  auto edge = ParseLibraryContractFile(ty + R"("lower_bound":-9223372036854775808,"upper_bound":9223372036854775807,
      "fingerprint_version":-2147483648}]}}]})");
  // These values sit exactly on the limits, so together with the refused rows above, which are one
  // past them, they pin the range check on both sides.
  ASSERT_TRUE(edge) << edge.Err()->Text();
  EXPECT_EQ(*edge->Libraries[0].Contract.Types->at(0).LowerBound, INT64_MIN);
  EXPECT_EQ(edge->Libraries[0].Contract.Types->at(0).FingerprintVersion, INT32_MIN);
}

TEST(ContractReading, MalformedTextIsASyntaxError) {
  // The texts fail in different ways: no input, an unclosed object, a missing value, extra text
  // after the root, a byte that is not UTF-8, a number beyond a double and a trailing comma.
  for (std::string_view text : {"", "{", "{\"libraries\":[}", "{} trailing", "{\"a\":\"\xff\"}", "{\"a\":1e999}",
                                "{\"libraries\":[{\"name\":\"x\"}],}"}) {
    auto file = ParseLibraryContractFile(text);
    ASSERT_FALSE(file) << text;
    auto syntax = ostel::support::As<ContractSyntaxError>(file.Err());
    ASSERT_TRUE(syntax) << text;
    // The JSON library starts its exception texts with a bracketed tag and id. Finding that tag
    // here would mean a raw exception text was passed on.
    EXPECT_EQ(syntax->Text().find("[json.exception"), std::string::npos) << syntax->Text();
  }
  // The messages are the parser's own, without its tag, at the place of the first fault.
  struct Row {
    std::string text, problem;
  } rows[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
           "'{', or a literal"},
      {"{\"a\":[1,]}",
       "parse error at line 1, column 9: syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
       "literal"},
      {"{\"libraries\":[{\"name\":\"x\"}],}",
       "parse error at line 1, column 29: syntax error while parsing object key - unexpected '}'; expected string "
       "literal"},
      {"{} trailing",
       "parse error at line 1, column 6: syntax error while parsing value - invalid literal; last read: '{} tra'; "
       "expected end of input"},
      {"{\"a\":\"\xff\"}",
       "parse error at line 1, column 7: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; "
       "last read: '\"\xff'"},
      {"{\"a\":1e999}", "number overflow parsing '1e999'"},
      {std::string(301, '[') + "}",
       "parse error at line 1, column 302: syntax error while parsing value - unexpected '}'; expected '[', '{', or a "
       "literal"},
  };
  // Columns count from 1 and point at the character that broke the parse: in "{} trailing" the
  // letters "tr" could begin "true", so the fault is the "a" in column 6. The row of 301 brackets
  // is also deeper than the limit, yet the syntax fault is what gets reported, so nesting must not
  // be judged before the text has parsed.
  for (const auto& row : rows) EXPECT_EQ(Problem(row.text), row.problem) << row.text;
  // Deep nesting is refused before anything walks it.
  std::string deep = R"({"libraries":[{"contract":{"functions":[{"return_type":)";
  // The text is well formed, so only the depth limit can refuse it. A walk that recursed once per
  // level could exhaust the stack at 100000 levels, which is why the limit must apply before the
  // records are built.
  for (int i = 0; i < 100000; ++i) deep += R"({"kind":"pointer","to":)";
  deep += "{}";
  for (int i = 0; i < 100000; ++i) deep += "}";
  // Closes the function, its list, the contract, the library, the libraries list and the root, in
  // that order.
  deep += "}]}}]}";
  EXPECT_EQ(Problem(deep), "nesting deeper than 256 levels");
  // So is a deep array anywhere, even under a key that nothing reads.
  std::string ignored = R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  // The limit covers the whole document, not just the parts that become records: "x" is an unknown
  // key that would otherwise be ignored.
  EXPECT_EQ(Problem(ignored), "nesting deeper than 256 levels");
  // A repeated key keeps its last value: a deep value it replaced is not part of the document.
  std::string replaced = R"({"x":)" + std::string(300, '[') + std::string(300, ']') + R"(,"x":1})";
  // The 300 levels exceed the limit while being parsed, but the later "x":1 replaces them. Depth
  // is therefore judged on the document that remains once repeated keys are settled.
  EXPECT_EQ(Problem(replaced), "");
  std::string kept = R"({"x":1,"x":)" + std::string(300, '[') + std::string(300, ']') + "}";
  // With the same two values in the other order the deep one is kept, and the document is refused.
  EXPECT_EQ(Problem(kept), "nesting deeper than 256 levels");
}

// A document in the packed form reads as the text it was packed from reads: the same records, or the
// same problem at the same place.
TEST(ContractReading, PackedFormReadsAsItsText) {
  const std::string fn = R"({"libraries":[{"name":"foo","contract":{"functions":[{"language_name":"F",)";
  // Wraps an empty object in depth further objects, so the result is depth + 1 levels deep:
  // nested(1) gives {"a":{}}. nested(255) thus has 256 levels and nested(256) has 257.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    text += "{}";
    return text + std::string(depth, '}');
  };
  // Each text must be well-formed JSON, because the packed side is made from its parsed form.
  // Texts whose types are wrong for a contract are welcome, since both routes must then report the
  // same problem.
  const std::vector<std::string> texts = {
      "{}",
      "null",
      "[1,2]",
      R"({"libraries":[{"name":"foo","Language":" C ","contract":{"link":{"static":{"flags":[]},"shared":{"flags":[]}},"functions":[]}}]})",
      // Case-folded and repeated keys, unknown keys of every type, a key that is not ASCII.
      R"({"LIBRARIES":[{"NAME":"x","name":"foo","language":"c","Language":"vorn","unknown":{"deep":[1,2]},)"
      R"("type":"a","type":"b","\u00e9":true}]})",
      R"({"libraries":[{"contract":{"functions":[{"return_type":{"\u212Aind":"void"}}]}}]})",  // Kelvin sign
      R"({"description":null,"libraries":[null,{"name":"foo","import_protected":null,"contract":{"link":null,)"
      R"("functions":[null],"types":null,"constants":[{"name":"K","value":null,"values":{"amd64":null}}]}}]})",
      R"({"libraries":[{"contract":{"constants":[{"name":"Big","value":9007199254740993},)"
      R"({"name":"Text","value":"9007199254740993"},{"name":"Huge","value":100000000000000000000000},)"
      R"({"name":"Nested","value":[1,{"a":2.5},[[]],{}],"encodings":{"utf-8":-0,"utf-32":18446744073709551615}},)"
      R"({"name":"Low","value":-9223372036854775808},{"name":"Float","value":1e3},)"
      R"({"name":"Flags","value":[true,false,null,""]}]}}]})",
      fn + R"("variadic":"yes"}]}}]})",
      fn + R"("format_string_index":1.5}]}}]})",
      fn + R"("format_string_index":9223372036854775808}]}}]})",
      fn + R"("parameters":[{"type":{"kind":"pointer","to":{"kind":7}}}]}]}}]})",
      R"({"libraries":[{"contract":{"types":[{"name":"T","variants":{"amd64":{"packed":1}}}]}}]})",
      R"({"libraries":[{"contract":{"link":{"static":{"flags":["-lm",3]}}}}]})",
      nested(255),  // with the root, as deep as a contract may be
      nested(256),
      R"({"x":)" + std::string(300, '[') + std::string(300, ']') + R"(,"x":1})",
      R"({"x":1,"x":)" + std::string(300, '[') + std::string(300, ']') + "}",
  };
  for (const auto& text : texts) {
    // Packing starts from the parsed value, so repeated keys are already settled here, while the
    // text route has to settle them itself and arrive at the same records.
    const std::string packedText = packed::PackDocument(Json::parse(text));
    auto fromText = ParseLibraryContractFile(text);
    auto fromPacked = ParseLibraryContractFile(packedText, ContractForm::Packed);
    // Agreement on success is asserted first, because the branches below use both values or both
    // errors according to the text result alone.
    ASSERT_EQ(bool(fromText), bool(fromPacked)) << text;
    if (fromText) {
      EXPECT_EQ(*fromText, *fromPacked) << text;
    } else {
      auto a = ostel::support::As<ContractSyntaxError>(fromText.Err());
      auto b = ostel::support::As<ContractSyntaxError>(fromPacked.Err());
      ASSERT_TRUE(a && b) << text;
      // Equal messages also mean equal paths, so the packed route has to track its place in the
      // document just as the text route does.
      EXPECT_EQ(a->Text(), b->Text()) << text;
    }
  }
  // The loop only shows that the two forms agree. This states what they agree on for a document
  // one level past the limit.
  EXPECT_EQ(Problem(nested(256)), "nesting deeper than 256 levels");

  const std::string manifest =
      R"({"namespaces":[{"name":"cstd","symbols":{"puts":"cstd-stdio.json"},"error_domain_file":""}]})";
  // The manifest takes the same optional form argument as the contract reader, so its two routes
  // are compared in the same way.
  auto fromText = ParseContractManifestFile(manifest);
  auto fromPacked = ParseContractManifestFile(packed::PackDocument(Json::parse(manifest)), ContractForm::Packed);
  ASSERT_TRUE(fromText && fromPacked);
  EXPECT_EQ(*fromText, *fromPacked);
}

// Packed bytes that were cut short, run on, or name a string or a tag that is not there read as
// damage, never past their end.
TEST(ContractReading, DamagedPackedFormIsASyntaxError) {
  const std::string whole = packed::PackDocument(Json::parse(
      R"({"libraries":[{"name":"foo","contract":{"constants":[{"name":"K","value":[-1,2,2.5,true,null]}]}}]})"));
  // The undamaged bytes must read. Otherwise the refusals below could come from a bad starting
  // document instead of from the damage.
  ASSERT_TRUE(ParseLibraryContractFile(whole, ContractForm::Packed));
  std::vector<std::string> damaged;
  // Cuts the document at each length from zero up to one byte short, so the end falls inside every
  // part of the layout once.
  for (std::size_t size = 0; size < whole.size(); ++size) damaged.push_back(whole.substr(0, size));
  // Appended as a character, because the literal "\0" would count as an empty string and add
  // nothing. One surplus byte after a complete document must already be refused.
  damaged.push_back(whole + '\0');
  // Replaces the first four bytes and leaves the rest as it was, so the refusal can only come from
  // the opening bytes.
  damaged.push_back("VCP\x02" + whole.substr(4));
  // The root's tag, then its string number, made to point past the table.
  const std::string scalar = packed::PackDocument(Json("text"));
  std::string wrongTag = scalar, wrongString = scalar;
  // This relies on kObject being the highest tag. If a tag is ever added above it, this byte would
  // become a valid tag and the line has to move past the new one.
  wrongTag[scalar.size() - 2] = static_cast<char>(packed::kObject + 1);
  // The document holds the single string "text", so number 1 is the first that names nothing.
  wrongString.back() = 1;
  damaged.push_back(wrongTag);
  damaged.push_back(wrongString);
  for (const auto& bytes : damaged) {
    auto file = ParseLibraryContractFile(bytes, ContractForm::Packed);
    // The size identifies the failing case, since the bytes themselves are binary and would not
    // print usefully.
    ASSERT_FALSE(file) << bytes.size();
    auto syntax = ostel::support::As<ContractSyntaxError>(file.Err());
    ASSERT_TRUE(syntax);
    // Wherever the damage lies, the message is the same and carries no position, unlike the
    // messages for JSON text.
    EXPECT_EQ(syntax->Text(), "damaged packed contract file") << bytes.size();
  }
}

TEST(ContractReading, Manifest) {
  // The field key "Namespaces" is matched without regard to case, but the keys inside "symbols"
  // are data and keep their spelling, as the lookup of "Puts" below shows.
  auto manifest = ParseContractManifestFile(R"({"description":"d","Namespaces":[
      {"name":"cstd","symbols":{"Puts":"cstd-stdio.json","Abs":"cstd-stdlib.json"}},
      {"name":"linux","symbols":{},"error_domain_file":"posix-errno.json"}]})");
  ASSERT_TRUE(manifest) << manifest.Err()->Text();
  ASSERT_EQ(manifest->Namespaces.size(), 2u);
  EXPECT_EQ(manifest->Namespaces[0].Symbols.at("Puts"), "cstd-stdio.json");
  EXPECT_EQ(manifest->Namespaces[1].ErrorDomainFile, "posix-errno.json");
  auto bad = ParseContractManifestFile(R"({"namespaces":[{"symbols":{"Puts":1}}]})");
  ASSERT_FALSE(bad);
  // The key of a map member becomes a step of the path, just as a field name does.
  EXPECT_EQ(bad.Err()->Text(), "namespaces[0].symbols.Puts: expected a string, found the number 1");
}

// A contract that exercises every record, for the writer.
LibraryContractFile FullContract() {
  auto file = ParseLibraryContractFile(R"({"description":"a <b> & c","libraries":[{
    "name":"gfx","language":"c","type":"external","import_protected":false,
    "contract":{"abi":"X86_64_ELF_GNU_SystemV",
      "link":{"static":{"flags":["-lm","libgfx.a"]},"shared":{"flags":null}},
      "types":[
        {"name":"Point","kind":"record","packed":true,"fields":[{"name":"x","type":{"kind":"builtin","name":"int32"}}],
         "layout":{"size":4,"alignment":1,"fields":[{"name":"x","offset":0}]},"fingerprint":"ab","fingerprint_version":2},
        {"name":"Ev","kind":"record","variants":{"arm64":{"fields":[],"layout":{"size":16}},"amd64":{"packed":true,"fields":[]}}},
        {"name":"Bits","kind":"bitrecord","lower_bound":0,"upper_bound":7,
         "bit_fields":[{"name":"on","type":{"kind":"builtin","name":"bool"},"bit_offset":0,"bit_width":1}]},
        {"name":"Grid","kind":"array","element_type":{"kind":"builtin","name":"uint8"},
         "dimensions":[{"index_type":{"kind":"builtin","name":"int32"},"lower_bound":1,"upper_bound":10}]},
        {"name":"Big","kind":"wide_integer","width":128,"signed":true},
        {"name":"Color","kind":"enum","base_type":{"kind":"builtin","name":"int32"},"literals":[{"name":"Red"}]},
        {"name":"Ptr","kind":"alias","type":{"kind":"pointer","to":{"kind":"named","name":"Point"}}}],
      "constants":[{"name":"Max","type":{"kind":"builtin","name":"int64"},"value":"9223372036854775807"},
                   {"name":"Unit","type":{"kind":"builtin","name":"int64"},"encodings":{"utf-8":1,"utf-32":4}}],
      "functions":[
        {"language_name":"Draw","external_name_utf8":"draw","external_name_utf32":"","parameters":[
           {"name":"p","type":{"kind":"const_pointer","to":{"kind":"named","name":"Point"}},"passing_mode":"call_by_constant_value"},
           {"name":"cb","type":{"kind":"pointer","to":{"kind":"void"}},"passing_mode":"call_by_value",
            "callback":{"class":"during_call","parameters":[],"return_type":{"kind":"void"},"userdata_index":2}}],
         "return_type":{"kind":"dynamic_array","element":{"kind":"builtin","name":"string"}},
         "variadic":true,"format_string":"write","format_string_index":0,"parks":true,
         "errors":{"convention":"negative_errno","domain":"posix.OsError"},"blocking":true,
         "effects":{"may_suspend":true},"description":"draws\u2028it","interface_file":"gfx.h","requires_flags":"-lgfx",
         "abi":{"aggregate_return_mode":"register"}},
        {"language_name":"Len","intrinsic":"length","return_type":{"kind":""},"effects":{}}],
      "generic_templates":[{"name":"Max","kind":"function","type_parameters":[{"name":"T","constraints":["ordered"]},
         {"name":"N","value_type":"int64"}],"body":"function Max","imports":[{"name":".","namespace":"std","alias":"s"}],
         "private":true,"origin_file":"m.vorn","origin_line":3}],
      "initializer":"gfx_init","requires":["cstd"]}}]})");
  // An ASSERT macro returns without a value and so cannot be used in a function that returns one.
  // EXPECT at least prints the reader's message when the literal is broken.
  EXPECT_TRUE(file) << file.Err()->Text();
  return std::move(file).Value();
}

TEST(ContractWriting, RoundTripKeepsEveryRecord) {
  const auto file = FullContract();
  const std::string text = WriteLibraryContractFile(file);
  auto again = ParseLibraryContractFile(text);
  ASSERT_TRUE(again) << again.Err()->Text();
  // Compares records rather than texts, because the writer leaves some things out: the false
  // import_protected is missing from the text, yet must read back as the same record.
  EXPECT_EQ(*again, file);
  // Writing the records read back must give the same bytes, so the output depends on the contents
  // alone and a file that is read and rewritten does not keep changing.
  EXPECT_EQ(WriteLibraryContractFile(*again), text);
}

TEST(ContractWriting, FormOfTheText) {
  const std::string text = WriteLibraryContractFile(FullContract());
  // Escaped "<", ">", "&" and line separators; two-space indentation.
  EXPECT_NE(text.find(R"("description": "a \u003cb\u003e \u0026 c")"), std::string::npos) << text;
  // The raw literal searches for the six characters of the escape, not for the line separator
  // itself, which the parser had already decoded on reading.
  EXPECT_NE(text.find(R"("description": "draws\u2028it")"), std::string::npos);
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix:
  // the description comes first, after a two-space indent.
  EXPECT_EQ(text.rfind("{\n  \"description\"", 0), 0u);
  // A false import_protected is left out; an absent flag list is written as null.
  EXPECT_EQ(text.find("import_protected"), std::string::npos);
  EXPECT_NE(text.find("\"flags\": null"), std::string::npos);
  // Every function carries its abi object, empty when it holds nothing; an empty effects object
  // stays, as does the always-written empty `parameters` list.
  EXPECT_NE(text.find("\"abi\": {}"), std::string::npos);
  // The effects object comes from the "Len" function, whose text gives it without members. Being
  // present is itself kept, where an absent one would not be written.
  EXPECT_NE(text.find("\"effects\": {}"), std::string::npos);
  EXPECT_NE(text.find("\"parameters\": []"), std::string::npos);
  // Map keys are written in ascending order.
  EXPECT_LT(text.find("\"amd64\""), text.find("\"arm64\""));
}

TEST(ContractWriting, KeyOrderAndOmissionsOfAFunction) {
  LibraryContractFile file;
  auto& lib = file.Libraries.emplace_back();
  lib.Name = "foo";
  lib.Language = "c";
  // Makes both flag lists present but empty, so they are written as [] and not as the null that an
  // absent list gets.
  lib.Contract.Link.Static.Flags.emplace();
  lib.Contract.Link.Shared.Flags.emplace();
  lib.Contract.Types.emplace();  // present but empty: left out
  // Functions has not been set at this point, so Items has to provide the list that the new
  // function is appended to.
  auto& fn = Items(lib.Contract.Functions).emplace_back();
  fn.LanguageName = "F";
  fn.FormatString = "none";
  // Shows which unset fields are written anyway, such as the empty type, the external names, the
  // return type with its empty kind, the false variadic and the descriptions. Others, such as
  // blocking, errors, effects and format_string_index, leave no trace when unset.
  const std::string expected = R"({
  "description": "",
  "libraries": [
    {
      "name": "foo",
      "language": "c",
      "type": "",
      "contract": {
        "link": {
          "static": {
            "flags": []
          },
          "shared": {
            "flags": []
          }
        },
        "functions": [
          {
            "language_name": "F",
            "external_name_utf8": "",
            "external_name_utf32": "",
            "parameters": [],
            "return_type": {
              "kind": ""
            },
            "variadic": false,
            "format_string": "none",
            "description": "",
            "abi": {}
          }
        ]
      }
    }
  ]
})";
  // Comparing the whole text also fixes the order of the keys, the indentation and the lack of a
  // newline after the last brace, so a new field that is written when unset will show up here.
  EXPECT_EQ(WriteLibraryContractFile(file), expected);
}

}  // namespace
}  // namespace vorn::interop
