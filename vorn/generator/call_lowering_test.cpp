/*
 * Compiles small programs that call declared C routines and compares the instructions generated
 * for main with the expected calling sequence. A CRoutine describes a callee, importing turns it
 * into a declaration in the program's block, and mainBody or mainOperations cuts main out of the
 * result as text or as operation names. The cases cover variadic descriptions, string conversion
 * with its release, the lift of C errors and precisions for string views. One further test gives
 * an ordinary call a type name and expects an internal error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/support/error.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
namespace ts = ostel::typesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Generated;
using testing::ProgramOptions;

// An imported C routine as the interop unit describes it.
struct CRoutine {
  // The name by which the program text calls the routine.
  std::string name;
  // The name that the Call instruction and the generated symbol table use, such as "puts" for
  // Puts.
  std::string external;
  std::vector<const ts::TypeDescriptor*> parameters;
  // Null makes the routine a procedure, which leaves no result to receive.
  const ts::TypeDescriptor* result = nullptr;
  bool variadic = false;
  // Asks for strings to be converted at the boundary; it has an effect only together with C
  // origin.
  bool marshals = false;
  // Any value but None makes the generator receive the result and lift it, even if the program
  // ignores it.
  ts::ErrorTest errorTest = ts::ErrorTest::None;
  std::int64_t sentinel = 0;
  const ts::TypeDescriptor* failsDomain = nullptr;
  // C unless a test says otherwise; one case sets Vorn to show that the origin outranks the
  // marshals flag.
  ts::DataTypeOrigin origin = ts::DataTypeOrigin::C;
};

// Descriptors built by the tests come from the same registry and arena as the built-in types they
// refer to.
const ts::TypeRegistry* registry() { return ast::testing::SharedRegistry(); }
const ts::TypeDescriptor* builtIn(const char* name) { return registry()->BuiltInDataType(name); }

// Declares the routine in the program's block, as the attached import leaves it.
testing::Unit::Preparation importing(std::vector<CRoutine> routines) {
  // The routines are moved into the closure, because it runs later, when the unit is prepared, and
  // the caller's list is gone by then.
  return [routines = std::move(routines)](ast::testing::Source& source) {
    std::vector<ast::Declaration*> declarations;
    for (const CRoutine& routine : routines) {
      ts::FunctionParameters parameters;
      std::vector<ast::ParameterDeclaration*> nodes;
      for (std::size_t i = 0; i < routine.parameters.size(); ++i) {
        parameters.push_back(ts::NewFunctionParameter(registry()->Arena(), routine.parameters[i],
                                                      ts::ParameterPassingMode::ByValue));
        // The routine's name is part of the parameter's name, as in "WriteLn__p0", so parameters
        // of different routines stay distinct.
        auto* parameter = source.arena->Make<ast::ParameterDeclaration>(routine.name + "__p" + std::to_string(i));
        parameter->DataTypeName_ = routine.parameters[i]->String();
        ast::AbstractSyntax content;
        content.FlatName = parameter->IdentifierName();
        parameter->SetSymbol(ast::NewSymbol(parameter->IdentifierName(), ostel::symbols::EntryKind::Parameter,
                                            routine.parameters[i], ostel::errors::Component::Ast, content));
        nodes.push_back(parameter);
      }
      const auto* type = ts::NewImportedFunctionTypeDescriptor(
          registry()->Arena(), std::move(parameters), routine.result, routine.variadic, routine.origin,
          registry()->Abi(), routine.marshals, false, routine.failsDomain, routine.errorTest, routine.sentinel, true,
          false, false, false, false);
      // An empty result name stands for a procedure.
      auto* signature = ast::newSignatureDeclaration(*source.arena, routine.name, std::move(nodes),
                                                     routine.result != nullptr ? routine.result->String() : "", 0);
      signature->SetProvenance("std");
      ast::AbstractSyntax content;
      content.GlobalName = routine.external;
      // The symbol carries the external name but is keyed by the source name: the program finds
      // WriteLn, while the generated code says __stdio_utf8_writeln.
      auto symbol = ast::NewSymbol(routine.external, ostel::symbols::EntryKind::Signature, type,
                                   ostel::errors::Component::Ast, content);
      symbol->SetKey(routine.name);
      signature->SetSymbol(std::move(symbol));
      declarations.push_back(signature);
    }
    ASSERT_FALSE(source.Root()->AppendDeclarations(declarations));
  };
}

// Sets the string encoding and with it the size of a code unit, on which the measuring of string
// views depends.
GeneratorOptions encoded(ostel::platform::StringEncoding encoding) {
  GeneratorOptions options = ProgramOptions();
  options.StringEncoding = encoding;
  return options;
}

// The lines of "main" between its prologue and its leave label.
std::vector<std::string> mainBody(Generated& g) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const auto& line : g.Lines()) {
    // The order of the three tests keeps both border lines out: the leave label ends the loop
    // before it is stored, and the prologue switches collection on only after its own line has
    // been passed.
    if (line.rfind("@main_leave:", 0) == 0) break;
    if (inside) lines.push_back(line);
    if (line.rfind("    prologue @main", 0) == 0) inside = true;
  }
  return lines;
}

// One declared string followed by extra arguments, an int32 result and no boundary marshaling.
// Tests that need conversion set the flag on their copy.
CRoutine writeLn() {
  return {"WriteLn", "__stdio_utf8_writeln", {builtIn("string")}, builtIn("int32"), true};
}

// Follows one variadic call from the text of main to the symbol that describes its extra
// arguments.
TEST(CCalls, AVariadicCallWithAFormatAndScalarsListsItsExtraArgumentsOnAVariadicCallSymbol) {
  Generated g("program p; var x : int32; begin WriteLn(\"x=%d %d\", x, 7) end.",
              encoded(ostel::platform::StringEncoding::Utf8), {}, importing({writeLn()}));
  ASSERT_FALSE(g.err) << g.err->Text();
  auto lines = mainBody(g);
  // Three operands are evaluated, three arguments handed over and one call made: 3 + 3 + 1 = 7.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_THAT(lines[0], HasSubstr("= copyLiteral \"x=%d %d\":string"));
  EXPECT_THAT(lines[1], HasSubstr(":int32 = loadVariable "));
  EXPECT_THAT(lines[2], HasSubstr(":int32 = copyLiteral 7:int32"));
  // All operands are evaluated before the first argument instruction, so the three arguments stand
  // directly before the call.
  EXPECT_EQ(lines[3], "    argument t1.1:string");
  EXPECT_EQ(lines[4], "    argument t1.2:int32");
  EXPECT_EQ(lines[5], "    argument t1.3:int32");
  // The call names the variadic-call symbol; the unused result is not received, nothing is
  // released, since the UTF-8 build passes strings as they are.
  EXPECT_EQ(lines[6], "    call @__stdio_utf8_writeln, 0:int32, @a1.1");

  qi::SymbolPtr call = g.Code().Lookup("a1.1");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->EntryKind(), qi::EntryKind::VariadicCall);
  const auto& dynamic = call->Content()->VariadicCall->DynamicParameters;
  // Of the three arguments the format matches the declared parameter, so only x and 7 are listed,
  // by the names of their temporaries.
  ASSERT_EQ(dynamic.size(), 2u);
  EXPECT_EQ(dynamic[0]->Name(), "t1.2");
  EXPECT_EQ(dynamic[1]->Name(), "t1.3");
  for (const auto& parameter : dynamic) {
    EXPECT_EQ(parameter->EntryKind(), qi::EntryKind::Parameter);
    EXPECT_TRUE(parameter->DataType()->Equal(builtIn("int32")));
    EXPECT_TRUE(parameter->Content()->Parameter->Dynamic);
    // An imported routine is a signature and no function declaration, which is what
    // describeVariadicCall records here.
    EXPECT_TRUE(parameter->Content()->Parameter->Signature);
  }
  EXPECT_THAT(g.Code().Lookup("__stdio_utf8_writeln")->Content()->Function->VariadicCalls, ElementsAre("a1.1"));
  g.ExpectContract();
}

// Two calls of one variadic routine must not share a description, as their extra arguments differ;
// a call with a fixed parameter list carries no third operand.
TEST(CCalls, EachVariadicCallGetsItsOwnSymbolAndAFixedCallNone) {
  CRoutine puts{"Puts", "puts", {builtIn("string")}, builtIn("int32")};
  Generated g("program p; begin WriteLn(\"a\"); WriteLn(\"%d\", 1); Puts(\"b\") end.",
              encoded(ostel::platform::StringEncoding::Utf8), {}, importing({writeLn(), puts}));
  ASSERT_FALSE(g.err) << g.err->Text();
  std::vector<std::string> calls;
  for (const auto& line : mainBody(g)) {
    if (line.rfind("    call ", 0) == 0) calls.push_back(line);
  }
  EXPECT_THAT(calls, ElementsAre("    call @__stdio_utf8_writeln, 0:int32, @a1.1",
                                 "    call @__stdio_utf8_writeln, 0:int32, @a1.2", "    call @puts, 0:int32"));
  // WriteLn("a") has only the format, so its symbol exists with an empty list.
  EXPECT_TRUE(g.Code().Lookup("a1.1")->Content()->VariadicCall->DynamicParameters.empty());
  EXPECT_THAT(g.Code().Lookup("__stdio_utf8_writeln")->Content()->Function->VariadicCalls, ElementsAre("a1.1", "a1.2"));
  g.ExpectContract();
}

// The operations of main, the runtime calls given by their function numbers.
std::vector<std::string> mainOperations(Generated& g) {
  // Drops operands, so that the cases compare only the order of the steps. For a runtime call the
  // function number is kept, read from the first operand.
  std::vector<std::string> operations;
  bool inside = false;
  for (const qi::Instruction* i : g.Instructions()) {
    const std::string name = qi::String(i->Quadruple.Operation);
    if (name == "prologue") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    // Collection ends at the first branch target, so this suits only programs whose main runs
    // straight through.
    if (name == "branchTarget") break;
    operations.push_back(name == "callRuntime" ? "callRuntime " + std::to_string(*i->Quadruple.Arg1->Value.Integer())
                                               : name);
  }
  return operations;
}

// Runs each kind of callee through the marshaling step. In the expected lists 43 converts one
// string, 44 turns a string array into a vector and 45 releases the copies. Besides the order of
// operations, the test checks the release count, the array marker and that the callee receives the
// converted operands.
TEST(CCalls, StringsAreConvertedOnlyWhereTheCalleeMarshalsAndTheReleaseFreesTheCallsOwnCopies) {
  // The type of the program's variable v, entered below under the name "names".
  const auto* strings = ts::NewDynamicArrayTypeDescriptor(registry()->Arena(), "", builtIn("string"),
                                                          ts::DataTypeOrigin::Vorn, registry()->Abi());
  CRoutine two{"Two", "two", {builtIn("string"), builtIn("string")}, nullptr};
  CRoutine marshaled = two;
  marshaled.marshals = true;
  // Only the origin differs from the marshaling C callee, so the missing conversions can have no
  // other cause.
  CRoutine vornOrigin = marshaled;
  vornOrigin.origin = ts::DataTypeOrigin::Vorn;
  CRoutine variadic = writeLn();
  variadic.marshals = true;
  CRoutine array{"Names", "names", {strings}, nullptr};
  CRoutine marshaledArray = array;
  marshaledArray.marshals = true;
  struct Case {
    const char* what;
    CRoutine routine;
    const char* call;
    std::vector<std::string> operations;
    // Equals the number of conversions in the operations of the case, whether of strings or of
    // arrays.
    std::int64_t released;  // -1: no release
    std::int64_t units;     // the string-array marker; 0: none
  };
  // A released copy shows up as three operations after the call: the count as a literal, its
  // argument and runtime call 45. The array cases make a single copy however many strings the
  // array holds, so their count is 1.
  const std::vector<Case> cases = {
      {"a C callee without boundary marshaling", two, "Two(\"a\", \"b\")",
       {"copyLiteral", "copyLiteral", "argument", "argument", "call"}, -1, 0},
      {"a marshaling C callee", marshaled, "Two(\"a\", \"b\")",
       {"copyLiteral", "copyLiteral", "argument", "callRuntime 43", "argument", "callRuntime 43", "argument",
        "argument", "call", "copyLiteral", "argument", "callRuntime 45"},
       2, 0},
      {"a callee of the language's own origin", vornOrigin, "Two(\"a\", \"b\")",
       {"copyLiteral", "copyLiteral", "argument", "argument", "call"}, -1, 0},
      {"extra strings of a variadic callee, by their own type", variadic, "WriteLn(\"%s %d\", \"x\", 1)",
       {"copyLiteral", "copyLiteral", "copyLiteral", "argument", "callRuntime 43", "argument", "callRuntime 43",
        "argument", "argument", "argument", "call", "copyLiteral", "argument", "callRuntime 45"},
       2, 0},
      {"a string array without boundary marshaling", array, "Names(v)",
       {"loadVariable", "copyLiteral", "argument", "argument", "callRuntime 44", "argument", "call", "copyLiteral",
        "argument", "callRuntime 45"},
       1, 1},
      {"a string array with boundary marshaling", marshaledArray, "Names(v)",
       {"loadVariable", "copyLiteral", "argument", "argument", "callRuntime 44", "argument", "call", "copyLiteral",
        "argument", "callRuntime 45"},
       1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Generated g(std::string("program p; var v : names; begin ") + c.call + " end.",
                encoded(ostel::platform::StringEncoding::Utf32), {{"names", strings}}, importing({c.routine}));
    ASSERT_FALSE(g.err) << g.err->Text();
    EXPECT_EQ(mainOperations(g), c.operations);
    const auto stream = g.Instructions();
    for (std::size_t i = 0; i < stream.size(); ++i) {
      const auto& q = stream[i]->Quadruple;
      if (q.Operation != qi::Operation::CallRuntime) continue;
      const std::int64_t function = *q.Arg1->Value.Integer();
      if (function == 45) {
        // The count of copies made for the call, materialized just before.
        ASSERT_GE(i, 2u);
        // The release is planted as copyLiteral, argument, callRuntime, so the literal with the
        // count lies two instructions back.
        EXPECT_EQ(stream[i - 2]->Quadruple.Arg1->Value, qi::Value(c.released));
        EXPECT_TRUE(q.Result->IsEmpty());
      } else if (function == 44) {
        // The array conversion takes two arguments, the array and the marker, so the marker's
        // literal lies three instructions back.
        EXPECT_EQ(stream[i - 3]->Quadruple.Arg1->Value, qi::Value(c.units));
        EXPECT_EQ(q.Result->DataType->Kind(), ts::DataTypeKind::Pointer);
      } else if (function == 43) {
        EXPECT_TRUE(q.Result->DataType->Equal(builtIn("string")));
      }
    }
    // The converted copies, not the originals, are handed to the callee.
    for (std::size_t i = 0; i < stream.size(); ++i) {
      // The release has no result to hand on, so only the conversions are followed.
      if (stream[i]->Quadruple.Operation != qi::Operation::CallRuntime ||
          *stream[i]->Quadruple.Arg1->Value.Integer() == 45) {
        continue;
      }
      bool handed = false;
      // Searches from the conversion up to the next Call, the range in which its result has to be
      // passed on.
      for (std::size_t j = i + 1; j < stream.size() && stream[j]->Quadruple.Operation != qi::Operation::Call; ++j) {
        if (stream[j]->Quadruple.Operation == qi::Operation::Argument &&
            stream[j]->Quadruple.Arg1 == stream[i]->Quadruple.Result) {
          handed = true;
        }
      }
      EXPECT_TRUE(handed) << qi::FormatQuarvelInstruction(const_cast<qi::Instruction*>(stream[i]));
    }
    g.ExpectContract();
  }
}

// Both routines are called as statements, so their results are unused and are received for the
// lift alone. Close returns an integer and Open a pointer, which covers the conversion before the
// lift with and without a cast.
TEST(CCalls, ACErrorConventionIsLiftedRightAfterTheReceiptEvenOfAnUnusedResult) {
  // The domain id 3 reappears below as 3 * 65536, the domain word that the lift receives.
  const auto* domain = ts::NewErrorDomainTypeDescriptor(registry()->Arena(), "posix", 3, {"e1"}, builtIn("int32"),
                                                        ts::DataTypeOrigin::C, registry()->Abi());
  const auto* pointer =
      ts::NewPointerTypeDescriptor(registry()->Arena(), builtIn("int8"), ts::DataTypeOrigin::C, registry()->Abi());
  CRoutine errno32{"Close", "close", {builtIn("int32")}, builtIn("int32")};
  errno32.errorTest = ts::ErrorTest::NegativeErrno;
  errno32.failsDomain = domain;
  // Close marshals too, but its only parameter is an int32, so nothing is converted and no release
  // follows.
  errno32.marshals = true;
  CRoutine sentinel{"Open", "open", {builtIn("string")}, pointer};
  sentinel.errorTest = ts::ErrorTest::Sentinel;
  sentinel.failsDomain = domain;
  sentinel.marshals = true;
  Generated g("program p; begin Close(4); Open(\"f\") end.",
              encoded(ostel::platform::StringEncoding::Utf32), {}, importing({errno32, sentinel}));
  ASSERT_FALSE(g.err) << g.err->Text();
  // The same lift, runtime call 66 with four arguments, closes both calls. After Close the next
  // statement follows at once, while Open still has one converted string to release.
  EXPECT_EQ(mainOperations(g),
            (std::vector<std::string>{// Close(4): an int32 result is cast to int64 for the lift.
                                      "copyLiteral", "argument", "call", "storeReturnVariable", "cast", "copyLiteral",
                                      "copyLiteral", "copyLiteral", "argument", "argument", "argument", "argument",
                                      "callRuntime 66",
                                      // Open("f"): a pointer goes uncast; the release follows the lift.
                                      "copyLiteral", "argument", "callRuntime 43", "argument", "call",
                                      "storeReturnVariable", "copyLiteral", "copyLiteral", "copyLiteral", "argument",
                                      "argument", "argument", "argument", "callRuntime 66", "copyLiteral", "argument",
                                      "callRuntime 45"}));
  const auto stream = g.Instructions();
  std::vector<const qi::Instruction*> lifts;
  for (const auto* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime && *i->Quadruple.Arg1->Value.Integer() == 66) lifts.push_back(i);
  }
  ASSERT_EQ(lifts.size(), 2u);
  for (const auto* lift : lifts) EXPECT_TRUE(lift->Quadruple.Result->DataType->Equal(builtIn("int32")));
  // Sentinel, test and domain word, in this order.
  std::vector<qi::Value> literals;
  // The filter on integer values passes over the string literal "f", which leaves the arguments of
  // the runtime calls and the 4 given to Close.
  for (const auto* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::CopyLiteral && i->Quadruple.Arg1->Value.Integer()) {
      literals.push_back(i->Quadruple.Arg1->Value);
    }
  }
  // In order: the argument 4; for Close sentinel 0, test 1 and domain 196608; for Open sentinel 0,
  // test 2 and the same domain; last the release count 1.
  EXPECT_EQ(literals, (std::vector<qi::Value>{qi::Value(std::int64_t{4}), qi::Value(std::int64_t{0}),
                                               qi::Value(std::int64_t{1}), qi::Value(std::int64_t{3 * 65536}),
                                               qi::Value(std::int64_t{0}), qi::Value(std::int64_t{2}),
                                               qi::Value(std::int64_t{3 * 65536}), qi::Value(std::int64_t{1})}));
  g.ExpectContract();
}

// T names a type and so has no operand. The generator has to stop with an internal error instead
// of planting a call with an empty argument.
TEST(Calls, ATypeNameArgumentOfAnOrdinaryCallIsABrokenInvariant) {
  testing::Unit unit("program p; type T = int32; procedure f(a : int32); begin end; begin f(T) end.");
  auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
  try {
    (void)made->Generate();
    // Reached only if Generate returns normally, which would mean that the type name went through
    // unnoticed.
    ADD_FAILURE() << "no internal error";
  } catch (const ostel::support::Panic& panic) {
    // The kind of failure is checked as well, so that another internal error does not pass for the
    // expected one.
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {kUnrecognizedIdentifierKind}));
  }
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// A view carries its length separately, so "%.*s" needs two extra arguments for one in the source.
// The test checks the inserted precision, its place before the view and its entry in the
// description of the call.
TEST(CCalls, AStringViewAfterTheFormatIsPrecededByItsPrecision) {
  // The test rests on this kind, since expandViewFormatBounds recognizes a view by it.
  ASSERT_EQ(builtIn("stringpart")->Kind(), ts::DataTypeKind::StringPart);
  struct Case {
    ostel::platform::StringEncoding encoding;
    std::vector<std::string> operations;
  };
  // The UTF-8 list has four more operations: the load of the data pointer, two arguments for the
  // runtime and runtime call 104, whose result is cast in place of the length.
  const std::vector<Case> cases = {
      // Four-byte units: the length word is the count of characters.
      {ostel::platform::StringEncoding::Utf32,
       {"copyLiteral", "loadVariable", "loadDynamicArrayField", "cast", "argument", "argument", "argument", "call"}},
      // One-byte units: the runtime measures the characters of the window.
      {ostel::platform::StringEncoding::Utf8,
       {"copyLiteral", "loadVariable", "loadDynamicArrayField", "loadDynamicArrayField", "argument", "argument",
        "callRuntime 104", "cast", "argument", "argument", "argument", "call"}},
  };
  for (const Case& c : cases) {
    Generated g("program p; var s : stringpart; begin WriteLn(\"%.*s\", s) end.", encoded(c.encoding), {},
                importing({writeLn()}));
    ASSERT_FALSE(g.err) << g.err->Text();
    EXPECT_EQ(mainOperations(g), c.operations);
    std::vector<const qi::Instruction*> arguments;
    const qi::Instruction* length = nullptr;
    for (const auto* i : g.Instructions()) {
      // Keeps the first field load only. In the UTF-8 case a second one fetches the data pointer,
      // but the length is loaded first.
      if (i->Quadruple.Operation == qi::Operation::LoadDynamicArrayField && length == nullptr) length = i;
      if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i);
    }
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->Quadruple.Arg2->Value, qi::Value(std::int64_t{8}));
    // The length must be read from the same view that is passed as the last argument.
    EXPECT_EQ(length->Quadruple.Arg1->Name, arguments.back()->Quadruple.Arg1->Name);
    ASSERT_GE(arguments.size(), 3u);
    // The UTF-8 case has two earlier arguments for the runtime call, five in all against three, so
    // the arguments of WriteLn are counted from the end.
    const auto& tail = std::vector<const qi::Instruction*>(arguments.end() - 3, arguments.end());
    EXPECT_TRUE(tail[0]->Quadruple.Arg1->DataType->Equal(builtIn("string")));
    EXPECT_TRUE(tail[1]->Quadruple.Arg1->DataType->Equal(builtIn("int32")));
    EXPECT_EQ(tail[2]->Quadruple.Arg1->DataType->Kind(), ts::DataTypeKind::StringPart);
    const auto& dynamic = g.Code().Lookup("a1.1")->Content()->VariadicCall->DynamicParameters;
    // The inserted precision counts as an extra argument of its own: precision and view make 2,
    // although the source gives only s after the format.
    ASSERT_EQ(dynamic.size(), 2u);
    EXPECT_TRUE(dynamic[0]->DataType()->Equal(builtIn("int32")));
    EXPECT_EQ(dynamic[1]->DataType()->Kind(), ts::DataTypeKind::StringPart);
    g.ExpectContract();
  }
}

}  // namespace
}  // namespace vorn::generator
