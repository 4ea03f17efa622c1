/*
 * Checks how a function entry of a library contract becomes a typed function record, or is refused
 * with a numbered diagnostic. Small builders join pieces of JSON text, and WithFunction or Library
 * wraps them into a whole contract. Resolution then takes that text, by default for utf-8, and a
 * test either reads the failure text or resolves and inspects the record that OnlyFunction picks
 * out. That record lives inside the resolved surfaces, so the tests keep both the Resolution and
 * its result in named variables while they read it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/interop/resolution_test.h"
#include "vorn/interop/resolver_impl.h"

namespace vorn::interop {
namespace {

using namespace testing;  // NOLINT

// Joins text without escaping. The members come without a leading comma, since one is put before
// them when the list is not empty: Fn("") gives {"language_name":"F","external_name_utf8":"f"}.
// Several members must already be joined with commas by the caller.
std::string Fn(const std::string& members, const std::string& symbol = "f") {
  return R"({"language_name":"F","external_name_utf8":")" + symbol + R"(")" + (members.empty() ? "" : "," + members) +
         "}";
}
// The name and the mode are quoted here, but the type goes in as it stands and must already be a
// JSON value, such as the text from Builtin or Named. The extra text follows the mode's closing
// quote directly, so it has to bring its own leading comma.
std::string Param(const std::string& name, const std::string& type, const std::string& mode = "call_by_value",
                  const std::string& extra = "") {
  return R"({"name":")" + name + R"(","type":)" + type + R"(,"passing_mode":")" + mode + R"(")" + extra + "}";
}
std::string Params(const std::string& list) { return R"("parameters":[)" + list + "]"; }
std::string Returns(const std::string& type) { return R"("return_type":)" + type; }
// Both members are written even when the domain is left out, so a case without a stated domain
// still carries an empty "domain" text rather than no member.
std::string Errors(const std::string& convention, const std::string& domain = "") {
  return R"("errors":{"convention":")" + convention + R"(","domain":")" + domain + R"("})";
}
// Begins with a comma, unlike Params, Returns and Errors, because its text is passed as the extra
// argument of Param.
std::string Callback(const std::string& members) { return R"(,"callback":{)" + members + "}"; }

const std::string kVoidPointer = PointerTo(kVoid);
const std::string kInt32 = Builtin("int32");
// R16 holds two int64 fields, 16 bytes, and R24 holds three, 24 bytes, so they lie on either side
// of the two-register line that the aggregate rules test. Arr has the indexes 0 to 3, four
// elements. Zerr stands before Err, so choosing a default domain by name and choosing it by
// position give different results; ErrorConventions relies on that.
const std::string kTypes = Types(Record("R16", Field("a", Builtin("int64")) + "," + Field("b", Builtin("int64"))) + "," +
                                 Record("R24", Field("a", Builtin("int64")) + "," + Field("b", Builtin("int64")) + "," +
                                                   Field("c", Builtin("int64"))) +
                                 R"(,{"name":"Arr","kind":"array","element_type":{"kind":"builtin","name":"int32"},
                                      "dimensions":[{"index_type":{"kind":"builtin","name":"uint8"},"lower_bound":0,"upper_bound":3}]},
                                    {"name":"Zerr","kind":"error_domain","literals":[{"name":"Z"}]},
                                    {"name":"Err","kind":"error_domain","literals":[{"name":"Bad"}]})");

// The library "c" with the types above and the one function.
std::string WithFunction(const std::string& function, const std::string& language = "c") {
  // The types are added to every contract built here, so a test that needs a library without them,
  // or with other types, has to call Library itself.
  return Library("c", kTypes + "," + Functions(function), language);
}

// Each row is a contract with one fault, and the test compares the start of the diagnostic. A row
// that gives the full text pins the wording, while a row with just a number pins the code for
// another way into the same refusal.
TEST(Functions, RefusedContracts) {
  struct Case {
    std::string name;
    std::string function;
    // Compared as a prefix of the diagnostic, so "521" accepts any wording after that code.
    std::string want;
  };
  // The sentinel rows probe the number syntax: 9223372036854775808 is one more than the largest
  // int64, 08 is read as octal because of its leading zero and 8 is no octal digit, and an
  // underscore may neither be doubled nor follow the 0x prefix. The userdata rows count parameters
  // from zero: with "cb" alone, index 0 is the slot itself and index 1 is past the end. With a
  // second parameter, index 1 exists but is refused when that parameter is an int32 or a borrowed
  // pointer.
  const std::vector<Case> cases = {
      {"EmptySentinel", Fn(Returns(kInt32) + "," + Errors("sentinel:")),
       "521 function 'F' in library 'c' declares the unknown error convention 'sentinel:': a convention says how the "
       "C function announces failure, and the compiler lifts only the ones it can synthesize a check for — "
       "'negative_errno', 'null_errno', or 'sentinel:<value>'"},
      {"ConventionWithBlank", Fn(Returns(kInt32) + "," + Errors(" negative_errno")), "521"},
      {"SentinelDoubleUnderscore", Fn(Returns(kInt32) + "," + Errors("sentinel:1__0")), "521"},
      {"SentinelOverflow", Fn(Returns(kInt32) + "," + Errors("sentinel:9223372036854775808")), "521"},
      {"SentinelUnderscoreAfterPrefix", Fn(Returns(kInt32) + "," + Errors("sentinel:0x_10")), "521"},
      {"SentinelBadOctal", Fn(Returns(kInt32) + "," + Errors("sentinel:08")), "521"},
      {"StaticArrayByValue", Fn(Params(Param("a", Named("Arr")))),
       "418 library 'c' function 'F' uses array type 'c.Arr' by value in C contract; use pointer or const_pointer to "
       "the array type"},
      {"StaticArrayResult", Fn(Returns(Named("Arr"))), "418"},
      {"DynamicArrayOfInt32", Fn(Params(Param("a", DynamicArrayOf(kInt32), "call_by_constant_value"))),
       "517 library 'c' function 'F' uses dynamic-array type 'array of int32' in C contract; only an array "
       "of strings crosses the C boundary, as a marshaled NUL-terminated 'char *' vector"},
      {"CallbackOnPointerToInt32", Fn(Params(Param("cb", PointerTo(kInt32), "call_by_value", Callback(R"("class":"during_call")")))),
       "531 the callback slot parameter 'cb' of function 'F' in library 'c' must declare the void-pointer type: the "
       "slot's C shape travels in the contract's callback signature, and the parameter itself is the pointer-sized "
       "value the library receives"},
      {"CallbackClass", Fn(Params(Param("cb", kVoidPointer, "call_by_value", Callback(R"("class":"later")")))),
       "530 invalid callback slot class 'later' for parameter 'cb' of function 'F' in library 'c': a slot is "
       "'during_call' or 'registered'"},
      {"UserdataIsTheSlot", Fn(Params(Param("cb", kVoidPointer, "call_by_value", Callback(R"("class":"registered","userdata_index":0)")))),
       "532 invalid userdata index 0 for the callback slot parameter 'cb' of function 'F' in library 'c': the index "
       "names a sibling pointer parameter of the same function, counted from zero"},
      {"UserdataOutOfRange", Fn(Params(Param("cb", kVoidPointer, "call_by_value", Callback(R"("class":"registered","userdata_index":1)")))),
       "532"},
      {"UserdataNotAPointer",
       Fn(Params(Param("cb", kVoidPointer, "call_by_value", Callback(R"("class":"registered","userdata_index":1)")) +
                 "," + Param("n", kInt32))),
       "532"},
      {"UserdataBorrowed",
       Fn(Params(Param("cb", kVoidPointer, "call_by_value", Callback(R"("class":"registered","userdata_index":1)")) +
                 "," + Param("u", PointerTo(kVoid, "borrowed_pointer")))),
       "532"},
      {"CallbackParameterMode",
       Fn(Params(Param("cb", kVoidPointer, "call_by_value",
                       Callback(R"("class":"during_call","parameters":[)" + Param("x", kInt32, "call_by_constant_value") + "]")))),
       "412 unsupported parameter passing mode 'call_by_constant_value' for parameter 'x' of function 'F' in "
       "library: c"},
      {"ModeWithCapital", Fn(Params(Param("n", kInt32, "Call_by_value"))), "412"},
      {"ModeWithTrailingBlank", Fn(Params(Param("n", kInt32, "call_by_value "))), "412"},
      {"ConstPointerByValue", Fn(Params(Param("p", PointerTo(kInt32, "const_pointer")))),
       "416 const-pointer parameter 'p' of function 'F' in library 'c' must use passing mode 'call_by_constant_value'"},
      {"ConstantAddressOf16Bytes", Fn(Params(Param("r", Named("R16"), "call_by_constant_address"))),
       "529 parameter 'r' of function 'F' in library 'c' uses passing mode 'call_by_constant_address' but its "
       "resolved type 'c.R16' is not a plain aggregate wider than the two-register line: the constant-address mode "
       "passes one address into read-only caller-owned storage, which only such an aggregate rides"},
      {"VoidParameter", Fn(Params(Param("v", kVoid))),
       "420 invalid type reference payload for kind 'void' in function 'F' of library 'c'"},
      {"ParkingWithoutShim", Fn(R"("parks":true)"),
       "518 parking function 'F' in library 'c' names external symbol 'f': a parks entry must route through a __vorn_ "
       "parking shim, so the suspension-point mark and the linked routine cannot drift apart"},
      {"ParkingIntrinsic", Fn(R"("parks":true,"intrinsic":"yield")", ""), "518"},
      {"UnknownIntrinsic", Fn(R"("intrinsic":"Length")", ""),
       "490 unknown intrinsic kind 'Length' for function 'F' in library 'c': the compiler has no inline realization "
       "for it"},
      {"IntrinsicWithParameter", Fn(R"("intrinsic":"length",)" + Params(Param("x", kInt32)), ""),
       "491 intrinsic function 'F' in library 'c' declares parameters or a return type: an intrinsic's signature is "
       "owned by its kind's compiler rule, so a contract entry must declare neither"},
      {"ConventionOnAggregate", Fn(Returns(Named("R16")) + "," + Errors("negative_errno")),
       "522 function 'F' in library 'c' declares an error convention but returns the aggregate 'c.R16': the lift "
       "reads errno directly behind the call, and an aggregate return copies through a call that would overwrite it "
       "first, so a lifted function must return a scalar the convention can test"},
      {"DomainIsNoErrorDomain", Fn(Returns(kInt32) + "," + Errors("negative_errno", "R16")),
       "538 function 'F' in library 'c' names 'c.R16' as its error domain, but that type is not an error domain"},
      {"ReturnModeInMemory", Fn(Returns(Named("R24")) + R"(,"abi":{"aggregate_return_mode":"Register"})"),
       "415 aggregate return mode mismatch for function 'F' in library 'c' (expected 'hidden_return', got 'register')"},
      {"ReturnModeOnScalar", Fn(Returns(kInt32) + R"(,"abi":{"aggregate_return_mode":"register"})"),
       "414 aggregate return mode 'register' requires an aggregate return type for function 'F' in library 'c'"},
      {"ReturnModeUnknown", Fn(Returns(Named("R16")) + R"(,"abi":{"aggregate_return_mode":"stack"})"),
       "413 unsupported aggregate return mode 'stack' for function 'F' in library 'c'"},
  };
  for (const auto& c : cases) {
    // The checks in the loop do not stop it, so the row's name has to be attached to each failure
    // to tell the rows apart.
    SCOPED_TRACE(c.name);
    const std::string got = Resolution(WithFunction(c.function)).Failure();
    // Cutting at the length of the wanted text is valid even when the diagnostic is shorter:
    // substr then returns what there is and the comparison fails. The full diagnostic is printed
    // on a mismatch.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
    // A row with an empty want would pass the prefix check whatever happened; this makes a
    // contract that resolves without failure count as an error.
    EXPECT_FALSE(got.empty());
  }
  // Without an error domain in the library, a lifted convention has nothing to fail into.
  EXPECT_EQ(Resolution(Library("c", Functions(Fn(Returns(kInt32) + "," + Errors("negative_errno"))))).Failure().substr(0, 4),
            "523 ");
}

TEST(Functions, AggregatesTheCallingConventionCannotClassifyAreRefused) {
  // The built-in entry-point type is a function type, which the System V eightbyte rules cannot
  // place inside a register-sized record.
  const std::string lib = Library("c", Types(Record("Fp", Field("f", Builtin("function():int32")))) + "," +
                                           Functions(Fn(Returns(Named("Fp")))));
  // The whole message is compared here, not a prefix, so the ABI name and the field's type text
  // are pinned too.
  EXPECT_EQ(Resolution(lib, kSystemV).Failure(),
            "537 aggregate 'c.Fp' of function 'F' in library 'c' cannot be classified for passing under ABI "
            "'X86_64_ELF_GNU_SystemV': its field of type 'function():int32' has no place in the register "
            "classification");
  // The same contract text resolves under the other target, which shows that the refusal depends
  // on the ABI's classification and not on the contract's form.
  EXPECT_EQ(Resolution(lib, kAapcs64).Failure(), "");
}

// The one function of the library "c" under the resolution.
const ImportedFunction* OnlyFunction(const Result<Surfaces>& surfaces) {
  // A failed resolution gives null, as does any number of functions other than one, so callers
  // must assert on the pointer before they use it.
  if (!surfaces) return nullptr;
  // A reference into the caller's result: the pointer returned below is valid only while that
  // result lives, so never pass a temporary and keep the pointer.
  const auto& functions = surfaces->at("c").Functions;
  return functions.size() == 1 ? &functions[0] : nullptr;
}

// Covers the spellings that are accepted, as the counterpart of the 521 rows in RefusedContracts,
// and then the choice of the error domain.
TEST(Functions, ErrorConventions) {
  struct Case {
    std::string convention;
    std::int64_t sentinel;
    ts::ErrorTest test;
  };
  // A blank after the colon is accepted, though one before the convention's name is refused.
  // Prefixes choose the base: 0x10 is 16, 010 is octal 8, and -0b1_1 is minus binary 11, so -3. A
  // single underscore between digits is skipped, also after a leading octal zero, so 0_1 is 1. The
  // lowest int64 must parse although its magnitude does not fit a positive int64. The null_errno
  // convention has no test kind of its own: it becomes a sentinel test against 0.
  for (const auto& c : std::vector<Case>{{"sentinel:-1", -1, ts::ErrorTest::Sentinel},
                                         {"sentinel: 0x10", 16, ts::ErrorTest::Sentinel},
                                         {"sentinel:1_000", 1000, ts::ErrorTest::Sentinel},
                                         {"sentinel:010", 8, ts::ErrorTest::Sentinel},
                                         {"sentinel:0_1", 1, ts::ErrorTest::Sentinel},
                                         {"sentinel:-0b1_1", -3, ts::ErrorTest::Sentinel},
                                         {"sentinel:-9223372036854775808", INT64_MIN, ts::ErrorTest::Sentinel},
                                         {"null_errno", 0, ts::ErrorTest::Sentinel},
                                         {"negative_errno", 0, ts::ErrorTest::NegativeErrno}}) {
    SCOPED_TRACE(c.convention);
    Resolution r(WithFunction(Fn(Returns(kInt32) + "," + Errors(c.convention))));
    auto surfaces = r.Resolve();
    const auto* f = OnlyFunction(surfaces);
    // Asserts rather than expects, because the lines below dereference the pointer. The diagnostic
    // is read only when the assertion fails.
    ASSERT_NE(f, nullptr) << Diagnostic(surfaces.Err());
    EXPECT_EQ(f->FunctionType->ErrorSentinel(), c.sentinel);
    EXPECT_EQ(f->FunctionType->ErrorTest(), c.test);
    // Without a stated domain the library's domain whose name sorts first is taken.
    const auto* domain = ts::AsInterface<ts::ErrorDomainTypeDescriptor>(f->FunctionType->FailsDomain());
    ASSERT_NE(domain, nullptr);
    EXPECT_EQ(domain->DomainName(), "c.Err");
  }

  // A Vorn library's function fails into its stated domain without a lifted check; its effects
  // are unstated.
  Resolution vorn(WithFunction(Fn(Returns(kInt32) + "," + Errors("", "Zerr")), "vorn"));
  auto surfaces = vorn.Resolve();
  const auto* f = OnlyFunction(surfaces);
  ASSERT_NE(f, nullptr) << Diagnostic(surfaces.Err());
  EXPECT_EQ(f->FunctionType->ErrorTest(), ts::ErrorTest::None);
  EXPECT_EQ(f->FunctionType->FailsDomain()->String(), "c.Zerr");
  // Unstated effects count as touching shared state, so both flags are true together.
  // SignaturesAndFlags states its effects, naming only may_suspend, and gets false for both.
  EXPECT_TRUE(f->FunctionType->TouchesShared());
  EXPECT_TRUE(f->FunctionType->EffectsUnstated());
  // The contract's language decides this: the function in SignaturesAndFlags, from a "c" library,
  // reports true.
  EXPECT_FALSE(f->FunctionType->CrossesCBoundary());
}

TEST(Functions, SignaturesAndFlags) {
  // Userdata index 4 names "u", counting r, names, cb, p, u from zero. The blanks around
  // "registered" are tolerated, and so is a callback parameter mode of one blank, whereas
  // "call_by_value " with a trailing blank is refused in RefusedContracts. R24 may use the
  // constant-address mode because its 24 bytes exceed two registers, and R16 fits the register
  // return mode.
  Resolution r(WithFunction(Fn(
      Params(Param("r", Named("R24"), "call_by_constant_address") + "," +
             Param("names", DynamicArrayOf(Builtin("string")), "call_by_constant_value") + "," +
             Param("cb", kVoidPointer, "call_by_value",
                   Callback(R"("class":" registered ","userdata_index":4,"parameters":[)" + Param("x", kInt32, " ") +
                            "]," + Returns(kInt32))) +
             "," + Param("p", PointerTo(kInt32, "const_pointer"), "call_by_constant_value") + "," +
             Param("u", kVoidPointer)) +
      "," + Returns(Named("R16")) + R"(,"abi":{"aggregate_return_mode":"register"},"variadic":true,"blocking":true,
          "effects":{"may_suspend":true},"description":"d")")));
  auto first = r.Resolve();
  const auto* f = OnlyFunction(first);
  ASSERT_NE(f, nullptr) << Diagnostic(first.Err());
  EXPECT_EQ(f->ExternalName, "f");
  EXPECT_EQ(f->Description, "d");
  const auto* type = f->FunctionType;
  // Must stop the test on a mismatch, since the parameters are indexed next.
  ASSERT_EQ(type->Parameters().size(), 5u);
  EXPECT_EQ(type->Parameters()[0]->Mode, ts::ParameterPassingMode::ByConstantAddress);
  const ts::CallbackSlot* slot = type->Parameters()[2]->CallbackSlot;
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->Name, "cb");
  EXPECT_EQ(slot->Class, ts::CallbackSlotClass::Registered);
  EXPECT_EQ(slot->UserdataIndex, 4);
  const auto* signature = ts::AsInterface<ts::FunctionTypeDescriptor>(slot->Signature);
  ASSERT_NE(signature, nullptr);
  EXPECT_TRUE(signature->IsCallback());
  EXPECT_EQ(signature->Parameters().size(), 1u);
  EXPECT_TRUE(type->IsVariadic());
  EXPECT_TRUE(type->Blocking());
  EXPECT_TRUE(type->MaySuspend());
  EXPECT_FALSE(type->TouchesShared());
  EXPECT_FALSE(type->EffectsUnstated());
  EXPECT_TRUE(type->CrossesCBoundary());
  // False even with an array of strings among the parameters; a string parameter served by a utf-8
  // symbol under utf-32 is what sets it in EncodingsChooseTheSymbol.
  EXPECT_FALSE(type->MarshalsCBoundary());

  // The unit keeps the function: a later resolution hands out the same record.
  auto second = r.Resolve();
  const auto* again = OnlyFunction(second);
  ASSERT_NE(again, nullptr);
  // Compares the pointers, not the structure: a function type rebuilt with equal contents would
  // fail here.
  EXPECT_EQ(again->FunctionType, type);
  // The key joins library, language name and encoding with colons, so the same function resolved
  // for another encoding gets an entry of its own.
  EXPECT_TRUE(r.Unit().Cache.contains("c:F:utf-8"));
}

TEST(Functions, EncodingsChooseTheSymbol) {
  // The three contracts offer only a utf-8 symbol and differ in where the string sits: a direct
  // parameter, the result, or a field of a record reached through a pointer. Only the first can be
  // served under utf-32, by marshalling.
  const std::string takesString = Fn(Params(Param("s", Builtin("string"))) + "," + Returns(kInt32), "put");
  const std::string givesString = Fn(Returns(Builtin("string")), "get");
  const std::string viaRecord = Library("c", Types(Record("Box", Field("s", Builtin("string")))) + "," +
                                                 Functions(Fn(Params(Param("b", PointerTo(Named("box")))), "box")));
  {
    Resolution r(Library("c", Functions(takesString)), kSystemV, Encoding::Utf32);
    auto surfaces = r.Resolve();
    const auto* f = OnlyFunction(surfaces);
    ASSERT_NE(f, nullptr) << Diagnostic(surfaces.Err());
    EXPECT_EQ(f->ExternalName, "put");
    EXPECT_TRUE(f->FunctionType->MarshalsCBoundary());
  }
  for (const std::string& library : {Library("c", Functions(givesString)), viaRecord}) {
    Resolution r(library, kSystemV, Encoding::Utf32);
    auto surfaces = r.Resolve();
    ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
    // Leaving the function out is not a failure: the resolution succeeds and the library keeps its
    // place in the map with an empty function list.
    EXPECT_TRUE(surfaces->at("c").Functions.empty());
    // Asked for directly, the function has no symbol under utf-32.
    auto resolver = newContractTypeResolver(r.Unit().Contracts.Libraries, Encoding::Utf32, r.Registry());
    ASSERT_TRUE(resolver);
    const auto& lib = r.Unit().Contracts.Libraries[0];
    EXPECT_EQ(Code(r.Unit()
                       .resolveContractFunction(lib, *resolver, lib.Contract.Functions->back(), Encoding::Utf32,
                                                r.Registry())
                       .Err()),
              409);
  }
  {
    // Under utf-8 a function with only a utf-32 symbol is left out; both names pick the utf-32 one
    // under utf-32, without marshalling.
    Resolution r(Library("c", Functions(R"({"language_name":"A","external_name_utf32":"a32"},
        {"language_name":"B","external_name_utf8":"b8","external_name_utf32":"b32"},
        {"language_name":"L","intrinsic":"length"})")));
    auto surfaces = r.Resolve();
    ASSERT_TRUE(surfaces) << Diagnostic(surfaces.Err());
    // A is dropped, so the remaining functions move up: B is at index 0 and L at index 1. The
    // intrinsic names no symbol for either encoding and is still kept, with an empty external
    // name.
    ASSERT_EQ(surfaces->at("c").Functions.size(), 2u);
    EXPECT_EQ(surfaces->at("c").Functions[0].ExternalName, "b8");
    EXPECT_EQ(surfaces->at("c").Functions[1].ExternalName, "");
    EXPECT_EQ(surfaces->at("c").Functions[1].FunctionType->IntrinsicKind(), ts::IntrinsicKind::Length);

    Resolution wide(Library("c", Functions(R"({"language_name":"B","external_name_utf8":"b8","external_name_utf32":"b32"})")),
                    kSystemV, Encoding::Utf32);
    auto s = wide.Resolve();
    const auto* f = OnlyFunction(s);
    ASSERT_NE(f, nullptr) << Diagnostic(s.Err());
    EXPECT_EQ(f->ExternalName, "b32");
    // The utf-32 symbol takes precedence over the utf-8 one, so nothing has to be converted at the
    // call.
    EXPECT_FALSE(f->FunctionType->MarshalsCBoundary());
  }
}

}  // namespace
}  // namespace vorn::interop
