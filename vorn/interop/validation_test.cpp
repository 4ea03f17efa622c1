/*
 * Feeds small JSON contracts to the library validators and compares the code and text of the first
 * refusal. Most rules go through one table: the helpers wrap a fragment into a document with a
 * single library, Validate parses it and runs the language check and then the surface check, and
 * one parameterised test compares the resulting string. The linkage scan is called directly
 * because it takes the whole list of libraries. The fingerprint resolver is called directly as
 * well, since an accepted version leaves no trace in that string. Every test parses or builds its
 * own input, so the tests can run in any order.
 */
#include "vorn/interop/validation_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "ostel/errors/errors.h"
#include "vorn/interop/contract.h"

namespace vorn::interop {
namespace {

using ostel::errors::ComponentError;

// A library "foo" in C with both link profiles and the given members of its contract.
std::string Library(const std::string& members, const std::string& head = R"("language":"c")") {
  // The head supplies the members between the name and the contract and needs no commas of its
  // own, as the text on either side has them. The members get a leading comma only when there are
  // some: Library("") ends the contract right after the link profiles, where a trailing comma
  // would be invalid JSON and the case would fail in the parser instead of reaching the 403 check.
  return R"({"libraries":[{"name":"foo",)" + head +
         R"(,"contract":{"link":{"static":{"flags":[]},"shared":{"flags":[]}})" +
         (members.empty() ? "" : "," + members) + "}}]}";
}

// The message of validating the file's one library: language, then surface.
std::string Validate(const std::string& json, std::string* language = nullptr) {
  // Must stay mutable, because the language check writes into the parsed entry.
  auto file = ParseLibraryContractFile(json);
  // The prefix keeps a document the parser refuses from passing for a validation result: no
  // expected string starts this way, so a typing slip in a case's JSON shows up as such.
  if (!file) return "unreadable: " + file.Err()->Text();
  // A reference, not a copy, so that the surface check and the language read below see the
  // normalised entry. Only the first library is looked at; a case that needs two libraries can't
  // go through here.
  auto& library = file->Libraries.at(0);
  Error err = validateLibraryLanguage(library);
  // Runs only when the language passed, so a case meant for a surface check needs an acceptable
  // language, which the default head of Library gives it. The other way round, "language":"  "
  // yields 463 whatever the contract holds.
  if (!err) err = validateLibraryContractSurface(library);
  // Copied before the error is looked at, so the caller receives the entry's language on a refusal
  // too.
  if (language) *language = library.Language;
  if (!err) return "";
  // The code, component and severity are only reachable through the concrete error type. An error
  // of another type gives null here and is returned as text with its own prefix, so it can't match
  // an expected code.
  auto diagnostic = ostel::support::As<ComponentError>(err);
  if (!diagnostic) return "unattributed: " + err->Text();
  // These have to be EXPECT checks: the ASSERT macros of GoogleTest leave with a bare return,
  // which doesn't compile in a function that returns a string. A wrong component or severity
  // therefore fails the running test while the message is still compared.
  EXPECT_TRUE(diagnostic->FromComponent(ostel::errors::Component::Interop));
  EXPECT_TRUE(diagnostic->HasSeverity(ostel::errors::Severity::Error));
  // Code, one blank, message, as in "463 missing language for library 'foo'". The expected column
  // of the table is written in exactly this form.
  return std::to_string(diagnostic->Code()) + " " + diagnostic->Message();
}

// The argument is the inside of the array, so a case can pass several objects parted by commas.
// That is how duplicates are built: "T" followed by " T " gives 448, since type names are compared
// without outer blanks. Kinds are also matched without regard to blanks or case, so " RECORD "
// passes as a record. A record with variants has to give both amd64 and arm64: leaving out arm64
// gives 515, and an unknown key such as riscv gives 514.
std::string Types(const std::string& types) { return Library(R"("types":[)" + types + "]"); }
// The format string index counts from zero: with the two parameters a and b, index 2 is already
// one past the end and gives 508. An index given while the mode is "none" is refused with 509. A
// parameter of const-pointer kind has to be passed by constant value, or the result is 416.
std::string Functions(const std::string& functions) { return Library(R"("functions":[)" + functions + "]"); }
// A constant needs a name, a type and exactly one of value, values and encodings. A value of null
// counts as missing and gives 455, and a type whose kind is blank counts as no type and gives 454.
// Unlike type kinds, encoding keys are matched exactly: "UTF-8" is unknown and gives 535.
std::string Constants(const std::string& constants) { return Library(R"("constants":[)" + constants + "]"); }
// Template names are unique across both kinds: a type template T and a function template T collide
// with 489. The kind is compared exactly, so "Type" gives 486 where "type" is accepted.
std::string Templates(const std::string& templates) { return Library(R"("generic_templates":[)" + templates + "]"); }

// One row of the table. A new rule needs only a new row, as the test body doesn't depend on what
// is being checked.
struct Case {
  // Becomes the last part of the test's name, so GoogleTest requires it to be unique in the table
  // and made of letters, digits and underscores only.
  const char* name;
  // A whole document, not a fragment. It is a std::string because most rows join it at run time
  // from the helpers and kInt.
  std::string json;
  // Names are quoted as written in some messages and trimmed in others, and the rows pin down
  // which: 425 reports ' a' and 519 reports 'X ' with their blanks, while 498 reports 'a' for a
  // field written " a ".
  std::string expected;  // code and message, or empty for a library that passes
};

// Holds no state; it exists to give the test body GetParam.
class ValidationTest : public ::testing::TestWithParam<Case> {};

TEST_P(ValidationTest, RefusesWithItsMessage) {
  // Compares the full text, so rewording a message in the validators breaks its row here even when
  // the code stays the same. The JSON is printed on a failure because the row's name alone doesn't
  // show the input.
  EXPECT_EQ(Validate(GetParam().json), GetParam().expected) << GetParam().json;
}

// A complete type reference, spliced into a row as raw JSON wherever a type has to be present for
// the check under test to be reached. Without it an array would stop at 435 for its element type
// and never get to its dimensions at 436.
const std::string kInt = R"({"kind":"builtin","name":"int32"})";

// Since validation stops at its first failure, a row with two faults fixes the order of the
// checks: a dimension with no index type and bounds 5..4 gives 428, and only once the index type
// is there does 440 follow. Null and empty differ: "functions":null counts as no payload and gives
// 403, whereas "constants":[] is a payload and passes. Enum literals share one name space with
// constants, so Red in both gives 458, but error domain codes stay outside it and the same pair
// passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationTest,
    ::testing::Values(
        Case{"NoLink", R"({"libraries":[{"name":"foo","language":"c","contract":{"functions":[]}}]})",
             "402 missing link profile 'static' for library 'foo'"},
        Case{"NoShared",
             R"({"libraries":[{"name":"foo","language":"c","contract":{"link":{"static":{"flags":[]}},"functions":[]}}]})",
             "402 missing link profile 'shared' for library 'foo'"},
        Case{"NullFlags",
             R"({"libraries":[{"name":"foo","language":"c","contract":{"link":{"static":{"flags":null},"shared":{"flags":[]}},"functions":[]}}]})",
             "402 missing link profile 'static' for library 'foo'"},
        Case{"NoPayload", Library(""), "403 missing contract payload for library 'foo'"},
        Case{"NullPayload", Library(R"("functions":null,"types":null)"), "403 missing contract payload for library 'foo'"},
        Case{"EmptyPayloadPasses", Library(R"("constants":[])"), ""},
        Case{"NoLanguage", Library(R"("functions":[])", R"("language":"  ")"), "463 missing language for library 'foo'"},
        Case{"OtherLanguage", Library(R"("functions":[])", R"("language":" Rust ")"),
             "464 unsupported language ' Rust ' for library 'foo'"},
        Case{"DuplicateFunction", Functions(R"({"language_name":"F"},{"language_name":"F"})"),
             "465 duplicate function name 'F' in library 'foo': function already declared in the same library"},
        Case{"FormatIndexBeyondParameters",
             Functions(R"({"language_name":"F","format_string":"write","format_string_index":2,"parameters":[{"name":"a","type":)" +
                       kInt + R"(,"passing_mode":"call_by_value"},{"name":"b","type":)" + kInt +
                       R"(,"passing_mode":"call_by_value"}]})"),
             "508 format string index '2' for function 'F' in library 'foo' must name one of the declared fixed "
             "parameters"},
        Case{"FormatIndexWithoutMode", Functions(R"({"language_name":"F","format_string":"none","format_string_index":1})"),
             "509 format string index '1' for function 'F' in library 'foo' is meaningless without an active "
             "format-string mode"},
        Case{"EmptyModeIndexZeroPasses", Functions(R"({"language_name":"F","format_string":""})"), ""},
        Case{"ConstPointerByValue",
             Functions(R"({"language_name":"F","parameters":[{"name":"p","type":{"kind":" Const_Pointer "},"passing_mode":"call_by_value"}]})"),
             "416 const-pointer parameter 'p' of function 'F' in library 'foo' must use passing mode "
             "'call_by_constant_value'"},
        Case{"ConstPointerByConstantValuePasses",
             Functions(R"({"language_name":"F","parameters":[{"name":"p","type":{"kind":" Const_Pointer "},"passing_mode":"call_by_constant_value"}]})"),
             ""},
        Case{"UnnamedType", Types(R"({"name":" ","kind":"record"})"),
             "425 invalid field contract '<empty>' in type '<unnamed>' of library 'foo'"},
        Case{"RepeatedRecordField", Types(R"({"name":"R","kind":"record","fields":[{"name":"a","type":)" + kInt +
                                          R"(},{"name":" a","type":)" + kInt + "}]}"),
             "425 invalid field contract ' a' in type 'R' of library 'foo'"},
        Case{"RecordKindInCapitalsWithoutFieldsPasses", Types(R"({"name":"R","kind":" RECORD "})"), ""},
        Case{"VariantsOnEnum", Types(R"({"name":"E","kind":"enum","variants":{"amd64":{},"arm64":{}}})"),
             "512 type 'E' in library 'foo' declares per-architecture variants but is not a record: only record "
             "layouts diverge per architecture"},
        Case{"VariantsWithFields",
             Types(R"({"name":"R","kind":"record","fields":[{"name":"a","type":)" + kInt +
                   R"(}],"variants":{"amd64":{},"arm64":{}}})"),
             "513 type 'R' in library 'foo' declares per-architecture variants alongside base fields: the variants are "
             "the one source of truth for a diverging record"},
        Case{"VariantOfUnknownArchitecture", Types(R"({"name":"R","kind":"record","variants":{"amd64":{},"riscv":{}}})"),
             "514 type 'R' in library 'foo' keys a variant by unknown architecture 'riscv'"},
        Case{"VariantMissingArm64", Types(R"({"name":"R","kind":"record","variants":{"amd64":{}}})"),
             "515 type 'R' in library 'foo' declares per-architecture variants but omits architecture 'arm64': a "
             "diverging record must state every supported architecture's shape"},
        Case{"VariantFieldRepeated",
             Types(R"({"name":"R","kind":"record","variants":{"amd64":{},"arm64":{"fields":[{"name":"x"},{"name":"x"}]}}})"),
             "425 invalid field contract 'x' in type 'R' of library 'foo'"},
        Case{"DuplicateType", Types(R"({"name":"T","kind":"record"},{"name":" T ","kind":"record"})"),
             "448 duplicate type contract 'T' in library 'foo'"},
        Case{"FingerprintVersion3", Types(R"({"name":"T","kind":"record","fingerprint_version":3})"),
             "449 invalid type fingerprint version '3' in type 'T' of library 'foo' (supported range: 1..2)"},
        Case{"FingerprintVersionNegative", Types(R"({"name":"T","kind":"record","fingerprint_version":-1})"),
             "449 invalid type fingerprint version '-1' in type 'T' of library 'foo' (supported range: 1..2)"},
        Case{"UnsupportedKind", Types(R"({"name":"P","kind":" pointer"})"),
             "424 unsupported type contract kind ' pointer' for type 'P' in library 'foo'"},
        Case{"SetWithoutElement", Types(R"({"name":"S","kind":"set"})"),
             "437 set type contract 'S' in library 'foo' is missing element type"},
        Case{"EnumWithoutLiterals", Types(R"({"name":"E","kind":"enum"})"),
             "426 invalid enum literal contract '<empty>' in type 'E' of library 'foo'"},
        Case{"EnumRepeatedLiteral", Types(R"({"name":"E","kind":"enum","literals":[{"name":"A"},{"name":" B"},{"name":"B"}]})"),
             "426 invalid enum literal contract 'B' in type 'E' of library 'foo'"},
        Case{"AliasWithoutTarget", Types(R"({"name":"A","kind":"alias"})"),
             "533 alias type 'A' in library 'foo' names no target type: an alias contract carries the reference its "
             "name stands for"},
        Case{"ArrayWithoutElement", Types(R"({"name":"A","kind":"array"})"),
             "435 array type contract 'A' in library 'foo' is missing element type"},
        Case{"ArrayWithoutDimensions", Types(R"({"name":"A","kind":"array","element_type":)" + kInt + "}"),
             "436 array type contract 'A' in library 'foo' is missing dimensions"},
        Case{"DimensionWithoutIndexTypeBeforeBounds",
             Types(R"({"name":"A","kind":"array","element_type":)" + kInt +
                   R"(,"dimensions":[{"lower_bound":5,"upper_bound":4}]})"),
             "428 array type contract 'A' in library 'foo' is missing dimension index type"},
        Case{"DimensionBoundsReversed",
             Types(R"({"name":"A","kind":"array","element_type":)" + kInt + R"(,"dimensions":[{"index_type":)" + kInt +
                   R"(,"lower_bound":5,"upper_bound":4}]})"),
             "440 array type contract 'A' in library 'foo' has invalid dimension bounds: lower bound '5' exceeds upper "
             "bound '4'"},
        Case{"DimensionUpperBoundAtLimit",
             Types(R"({"name":"A","kind":"array","element_type":)" + kInt + R"(,"dimensions":[{"index_type":)" + kInt +
                   R"(,"lower_bound":0,"upper_bound":9223372036854775807}]})"),
             "442 array type contract 'A' in library 'foo' has unsupported upper bound '9223372036854775807'"},
        Case{"BitsetWithoutUpperBound", Types(R"({"name":"B","kind":"bitset","lower_bound":0})"),
             "492 bitset type contract 'B' in library 'foo' is missing bounds: a bitset carries an inclusive "
             "bit-position interval whose lower bound is zero and whose upper bound is N-1"},
        Case{"BitsetFromOne", Types(R"({"name":"B","kind":"bitset","lower_bound":1,"upper_bound":7})"),
             "493 bitset type contract 'B' in library 'foo' has invalid bounds: a bitset is a position-indexed run of "
             "bits, so the lower bound must be zero and the upper bound at least zero, not lower bound '1' upper bound "
             "'7'"},
        Case{"SubrangeWithoutBase", Types(R"({"name":"S","kind":"subrange","lower_bound":0,"upper_bound":1})"),
             "438 subrange type contract 'S' in library 'foo' is missing base type"},
        Case{"SubrangeWithoutBounds", Types(R"({"name":"S","kind":"subrange","base_type":)" + kInt + "}"),
             "439 subrange type contract 'S' in library 'foo' is missing bounds"},
        Case{"SubrangeReversed",
             Types(R"({"name":"S","kind":"subrange","base_type":)" + kInt + R"(,"lower_bound":3,"upper_bound":2})"),
             "445 subrange type contract 'S' in library 'foo' has invalid bounds: lower bound '3' exceeds upper bound "
             "'2'"},
        Case{"BitrecordWithoutBounds", Types(R"({"name":"R","kind":"bitrecord"})"),
             "494 bitrecord type contract 'R' in library 'foo' is missing bounds: a bitrecord carries an inclusive "
             "bit-position interval whose lower bound is zero and whose upper bound is N-1"},
        Case{"BitrecordNegativeUpper", Types(R"({"name":"R","kind":"bitrecord","lower_bound":0,"upper_bound":-1})"),
             "495 bitrecord type contract 'R' in library 'foo' has invalid bounds: a bitrecord is a record over a "
             "position-indexed run of bits, so the lower bound must be zero and the upper bound at least zero, not "
             "lower bound '0' upper bound '-1'"},
        Case{"BitrecordWithoutFields", Types(R"({"name":"R","kind":"bitrecord","lower_bound":0,"upper_bound":7})"),
             "496 bitrecord type contract 'R' in library 'foo' declares no bit fields: a bitrecord's fields fill its "
             "width exactly, so a contract without fields cannot describe one"},
        Case{"BitFieldsDifferOnlyByBlanks",
             Types(R"({"name":"R","kind":"bitrecord","lower_bound":0,"upper_bound":7,"bit_fields":[{"name":"a","bit_width":1},{"name":" a ","bit_width":1}]})"),
             "497 invalid bit field contract ' a ' in type 'R' of library 'foo'"},
        Case{"BitFieldOfWidthZero",
             Types(R"({"name":"R","kind":"bitrecord","lower_bound":0,"upper_bound":7,"bit_fields":[{"name":" a ","bit_offset":0,"bit_width":0}]})"),
             "498 bit field 'a' in type 'R' of library 'foo' has an invalid window: the bit offset must be at least "
             "zero and the bit width at least one, not offset '0' width '0'"},
        Case{"ErrorDomainRepeatedCode", Types(R"({"name":"D","kind":"error_domain","literals":[{"name":"X"},{"name":"X "}]})"),
             "519 invalid error domain code contract 'X ' in type 'D' of library 'foo': every code names one failure, "
             "so a code may be neither empty nor repeated"},
        Case{"ErrorDomainWithoutCodes", Types(R"({"name":"D","kind":"error_domain"})"),
             "519 invalid error domain code contract '<empty>' in type 'D' of library 'foo': every code names one "
             "failure, so a code may be neither empty nor repeated"},
        Case{"WideIntegerOf64", Types(R"({"name":"W","kind":"wide_integer","width":64})"),
             "524 wide integer type contract 'W' in library 'foo' must declare a bit width above 64, got '64': the "
             "widths up to 64 are already served exactly by the machine integers and their subranges, so the wide "
             "family begins at 65"},
        Case{"DynamicArrayWithoutElement", Types(R"({"name":"L","kind":"dynamic_array"})"),
             "435 array type contract 'L' in library 'foo' is missing element type"},
        Case{"ConstantWithoutName", Constants(R"({"name":" ","type":)" + kInt + R"(,"value":1})"),
             "453 missing constant contract name in library 'foo'"},
        Case{"DuplicateConstant",
             Constants(R"({"name":"K","type":)" + kInt + R"(,"value":1},{"name":" K","type":)" + kInt + R"(,"value":2})"),
             "451 duplicate constant contract 'K' in library 'foo'"},
        Case{"ConstantWithoutType", Constants(R"({"name":"K","type":{"kind":" "},"value":1})"),
             "454 missing type in constant contract 'K' in library 'foo'"},
        Case{"ConstantWithNullValue", Constants(R"({"name":"K","type":)" + kInt + R"(,"value":null})"),
             "455 missing value in constant contract 'K' in library 'foo'"},
        Case{"ValueAndValues", Constants(R"({"name":"K","type":)" + kInt + R"(,"value":1,"values":{"amd64":1}})"),
             "510 constant 'K' in library 'foo' declares both one invariant value and per-architecture values: exactly "
             "one form is allowed"},
        Case{"ValuesAndEncodings",
             Constants(R"({"name":"K","type":)" + kInt + R"(,"values":{"amd64":1},"encodings":{"utf-8":1}})"),
             "534 constant 'K' in library 'foo' declares more than one value form: exactly one of value, values and "
             "encodings is allowed"},
        Case{"EncodingInCapitals", Constants(R"({"name":"K","type":)" + kInt + R"(,"encodings":{"UTF-8":1}})"),
             "535 constant 'K' in library 'foo' keys a per-encoding value by unknown encoding 'UTF-8'"},
        Case{"ValueOfUnknownArchitecture", Constants(R"({"name":"K","type":)" + kInt + R"(,"values":{"x86":1}})"),
             "511 constant 'K' in library 'foo' keys a per-architecture value by unknown architecture 'x86'"},
        Case{"EnumLiteralAndConstantShareName",
             Library(R"("types":[{"name":"E","kind":"Enum","literals":[{"name":"Red"}]}],"constants":[{"name":"Red","type":)" +
                     kInt + R"(,"value":1}])"),
             "458 duplicate contract identifier 'Red' in library 'foo'"},
        Case{"ErrorCodeAndConstantShareNamePasses",
             Library(R"("types":[{"name":"D","kind":"error_domain","literals":[{"name":"Red"}]}],"constants":[{"name":"Red","type":)" +
                     kInt + R"(,"value":1}])"),
             ""},
        Case{"TypeAndFunctionShareName",
             Library(R"("types":[{"name":"Open","kind":"record"}],"functions":[{"language_name":" Open"}])"),
             "458 duplicate contract identifier 'Open' in library 'foo'"},
        Case{"TemplateWithoutName", Templates(R"({"kind":"type","body":"x"})"),
             "485 a generic template in library 'foo' has no name"},
        Case{"TemplateOfOtherKind", Templates(R"({"name":"T","kind":"Type","body":"x"})"),
             "486 generic template 'T' in library 'foo' has invalid kind 'Type', expected 'type' or 'function'"},
        Case{"TemplateWithoutBody", Templates(R"({"name":"T","kind":"type"})"),
             "487 generic template 'T' in library 'foo' has no body source"},
        Case{"TemplateParameterWithoutName", Templates(R"({"name":"T","kind":"type","body":"x","type_parameters":[{}]})"),
             "488 generic template 'T' in library 'foo' has a type parameter with no name"},
        Case{"DuplicateTemplate", Templates(R"({"name":"T","kind":"type","body":"x"},{"name":"T","kind":"function","body":"y"})"),
             "489 duplicate generic template name 'T' in library 'foo': template already declared in the same library"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Covers the one write that validation makes. The table can't show it, because a passing row
// yields an empty string whatever was stored.
TEST(Validation, LanguageIsStoredTrimmedInLowerCase) {
  // Unicode white space counts as white space.
  for (auto [written, stored] : {std::pair{" C ", "c"}, std::pair{"VORN", "vorn"}, std::pair{"\u00a0C\u3000", "c"}}) {
    // Fresh for each pair, so a value left from the previous round can't satisfy the comparison.
    std::string language;
    // The second argument replaces the default language member with the spelling under test. The
    // empty functions list is there as a payload; without it the surface check would refuse the
    // library with 403.
    EXPECT_EQ(Validate(Library(R"("functions":[])", std::string(R"("language":")") + written + "\""), &language), "");
    // For " C " the entry now holds "c". Only the stored value is normalised: a refused language
    // is quoted as it was written, as the 464 row with ' Rust ' shows.
    EXPECT_EQ(language, stored);
  }
}

// Runs both modes of the scan over the same parsed lists, so that the flag is the only difference
// between a refusal and a pass.
TEST(Validation, ExternalNameScans) {
  // These libraries have neither language nor link profiles. That is enough here, because the
  // parser accepts them and the scan is called without the other checks; through Validate they
  // would be refused before any function was looked at.
  auto file = ParseLibraryContractFile(R"({"libraries":[
    {"name":"a","contract":{"functions":[{"language_name":"F","external_name_utf8":"f"},
                                         {"language_name":"G","external_name_utf8":"f","external_name_utf32":""}]}},
    {"name":"b","contract":{"functions":[{"language_name":"H","external_name_utf8":"","external_name_utf32":""}]}}]})");
  // Stops here if the document doesn't parse, since the list is reached through the result below.
  ASSERT_TRUE(file);
  // Two functions of one library on one symbol: refused by the strict scan only.
  auto strict = scanExternalFunctionNames(file->Libraries, false);
  // Has to hold before the next statement takes the message out of the error; with an EXPECT the
  // test would go on and dereference an error that may not be there.
  ASSERT_TRUE(ostel::errors::HasFailure(strict, {467}));
  // The earlier declaration is named first and the repeat second, in the order of the document: F,
  // then G.
  EXPECT_EQ(ostel::support::As<ComponentError>(strict)->Message(),
            "duplicate external function name 'f' detected: declared as 'F' in library 'a' and as 'G' in library 'a'");
  // An error that converts to false means no failure. F and G on 'f' are accepted now because both
  // belong to library a.
  EXPECT_FALSE(scanExternalFunctionNames(file->Libraries, true));

  // Two libraries on one utf-32 symbol: refused by both scans.
  auto shared = ParseLibraryContractFile(R"({"libraries":[
    {"name":"a","contract":{"functions":[{"language_name":"F","external_name_utf32":"g"}]}},
    {"name":"b","contract":{"functions":[{"language_name":"H","external_name_utf32":"g"}]}}]})");
  // The symbol is in the utf-32 field this time, which shows that the scan covers that field as
  // well as the utf-8 one.
  ASSERT_TRUE(shared);
  // Only the code is checked in strict mode; the text is compared once, on the lenient result
  // below.
  EXPECT_TRUE(ostel::errors::HasFailure(scanExternalFunctionNames(shared->Libraries, false), {467}));
  // Allowing repeats reaches only as far as one library: 'g' is bound in a and again in b, so the
  // flag changes nothing here.
  auto lenient = scanExternalFunctionNames(shared->Libraries, true);
  ASSERT_TRUE(ostel::errors::HasFailure(lenient, {467}));
  // Both library names appear in the message, which is what tells this clash from the one inside a
  // single library above.
  EXPECT_EQ(ostel::support::As<ComponentError>(lenient)->Message(),
            "duplicate external function name 'g' detected: declared as 'F' in library 'a' and as 'H' in library 'b'");
}

// Calls the resolver itself to see the version it settles on. The table covers the same refusal
// through the surface check, with its full text and with -1 as well as 3.
TEST(Validation, FingerprintVersion) {
  // One contract serves all rounds; only its version changes between calls.
  TypeContract t;
  // Each pair is the declared version and the resolved one. 0 stands for a contract that names
  // none and becomes 2, while an explicit 1 stays 1 and isn't raised to the latest.
  for (auto [given, version] : {std::pair{0, 2}, std::pair{1, 1}, std::pair{2, 2}}) {
    t.FingerprintVersion = given;
    auto v = resolveTypeFingerprintVersion(t, "lib.T", "lib");
    // The version may be read only from a result that succeeded, so a refusal ends the test here.
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, version);
  }
  // One above kLatestTypeFingerprintVersion, the smallest version past the supported range.
  // Raising that constant makes 3 a candidate for acceptance, so this value and the 449 rows of
  // the table have to move with it.
  t.FingerprintVersion = 3;
  // The temporary result lives until the end of the full expression, so its error can be passed
  // straight on.
  EXPECT_TRUE(ostel::errors::HasFailure(resolveTypeFingerprintVersion(t, "lib.T", "lib").Err(), {449}));
}

}  // namespace
}  // namespace vorn::interop
