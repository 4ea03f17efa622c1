// The tape lowerings on analyzed sources: the runtime calls each statement makes, with their
// arguments in order (a literal argument by its value, an id companion by its name), the ids of
// tracked places, and the stores of ids into the companions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tape.h"
#include "vorn/generator/tensor_calls_test.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using testing::Analyzed;
using testing::Call;
using testing::IntegerOf;
using testing::Literals;
using testing::id;

const std::int64_t kOperand = id(RuntimeFunction::TapeOperand);
const std::int64_t kBinary = id(RuntimeFunction::TapeBinary);
const std::int64_t kUnary = id(RuntimeFunction::TapeUnary);
const std::int64_t kTensorOperand = id(RuntimeFunction::TapeTensorOperand);
const std::int64_t kTensorBinary = id(RuntimeFunction::TapeTensorBinary);
const std::int64_t kTensorUnary = id(RuntimeFunction::TapeTensorUnary);

constexpr const char* kDeclarations =
    "program p;\n"
    "imp Backward, Gradient, Dot, Transpose, Gather, Reshape : std;\n"
    "type R = record w : tracked float32; k : int64; end;\n"
    "var a, b, c : tracked float64; f, h : tracked float32; x : float64; y32 : float32;\n"
    "    tm, tn, tq : tracked matrix[2, 2] of float64; pm : matrix[2, 2] of float64;\n"
    "    t25 : tracked matrix[2, 5] of float64; g25 : matrix[2, 5] of float64;\n"
    "    tdv : tracked vector[3] of float64 on gpu;\n"
    "    tdm : tracked matrix of float32; dm : matrix of float32;\n"
    "    tv, tw : tracked vector[3] of float64; v : vector[3] of float64;\n"
    "    t3 : tracked tensor[2, 3, 4] of float64;\n"
    "    tab : tracked matrix[3, 2] of float64; ids : vector[2] of int64;\n"
    "    r : R; rs : array[1..3] of R; n : int64;\n";

void Publish(Analyzed& a) {
  BuildPackageTables();
  testing::PublishIntrinsicViews(a, "std",
                                 {{"Backward", "tape_backward"},
                                  {"Dot", "tensor_dot"},
                                  {"Transpose", "tensor_transpose"},
                                  {"Gather", "tensor_gather"},
                                  {"Reshape", "tensor_reshape"}});
  // Gradient answers a value, as the library declares it: its call may write into its target.
  auto [kind, found] = ostel::typesystem::IntrinsicKindByName("tape_gradient");
  ASSERT_TRUE(found);
  auto* types = a.registry->TypeRegistry();
  auto* gradient = ast::newSignatureDeclaration(*a.arena, "Gradient", {}, "float64", 0);
  gradient->SetProvenance("std");
  gradient->SetSymbol(ast::NewSymbol(
      "Gradient", ast::EntryKind::Signature,
      ostel::typesystem::NewIntrinsicFunctionTypeDescriptor(types->Arena(), kind, ostel::typesystem::DataTypeOrigin::BuiltIn,
                                                           types->Abi()),
      ostel::errors::Component::Ast));
  ASSERT_EQ(a.registry->PublishDeclarationAsView("std", gradient), nullptr);
}

struct Lowered {
  std::vector<Call> calls;  // each argument a literal by "=value", a loaded id companion by its name
  std::vector<std::string> operations;
  // The stores into id companions and id words: the stored temporary's name, or "=value".
  std::map<std::string, std::vector<std::string>> idStores;
  std::vector<std::string> lines;
};

// Lowers the program's first statement.
Lowered Lower(const std::string& statement) {
  Analyzed a(testing::ProgramOf(kDeclarations, statement), testing::ProgramOptions(),
             ostel::platform::StringEncoding::Utf32, {}, nullptr, Publish);
  a.G().currentRoutine = a.Root();
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  Lowered lowered;
  lowered.operations = a.Operations();
  lowered.lines = a.Lines();
  std::map<std::string, std::string> known;  // temporary -> literal or companion
  std::vector<std::string> pending;
  auto shown = [&](const qi::Address* address) {
    auto at = known.find(address->Name);
    return at != known.end() ? at->second : address->Name;
  };
  for (auto* i : a.Stream()) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::CopyLiteral && q.Arg1->Value.Integer().has_value()) {
      known[q.Result->Name] = "=" + std::to_string(IntegerOf(q.Arg1));
    } else if (q.Operation == qi::Operation::LoadVariable && q.Arg1->Name.ends_with(".id")) {
      known[q.Result->Name] = q.Arg1->Name;
    } else if (q.Operation == qi::Operation::Argument) {
      pending.push_back(shown(q.Arg1));
    } else if (q.Operation == qi::Operation::CallRuntime) {
      lowered.calls.push_back({IntegerOf(q.Arg1), pending, q.Result != nullptr ? q.Result->Name : ""});
      pending.clear();
    } else if (q.Operation == qi::Operation::StoreVariable && q.Result->Name.ends_with(".id")) {
      lowered.idStores[q.Result->Name].push_back(shown(q.Arg1));
    }
  }
  return lowered;
}

std::vector<std::int64_t> Functions(const Lowered& lowered) {
  std::vector<std::int64_t> functions;
  for (const auto& call : lowered.calls) functions.push_back(call.function);
  return functions;
}

const Call& LastCallOf(const Lowered& lowered, std::int64_t function) {
  for (auto it = lowered.calls.rbegin(); it != lowered.calls.rend(); ++it) {
    if (it->function == function) return *it;
  }
  static const Call none{-1, {}, ""};
  ADD_FAILURE() << "no call of " << function;
  return none;
}

int Count(const Lowered& lowered, const char* operation) {
  return static_cast<int>(std::count(lowered.operations.begin(), lowered.operations.end(), operation));
}

// The name of the id companion of the program variable.
std::string Companion(const std::string& variable) {
  Analyzed a(testing::ProgramOf(kDeclarations, "x := x"), testing::ProgramOptions(),
             ostel::platform::StringEncoding::Utf32, {}, nullptr, Publish);
  return getIntermediateCodeNameFromAbstractSyntaxSymbol(a.Find(variable)->Symbol()) + ".id";
}

TEST(TrackedArithmetic, RecordsOnlyInsideAWindow) {
  struct Case {
    const char* statement;
    const char* operation;
    std::vector<std::int64_t> functions;
    // The literal arguments of the record (the last call), "" for an id or an address.
    std::vector<std::string> record;
  };
  const std::vector<Case> cases = {
      {"c := a - b", "subtract", {}, {}},
      {"c := -a", "negate", {}, {}},
      {"tape c := a - b end", "subtract", {116, kOperand, kOperand, kBinary, 117}, {"2", "", "", ""}},
      {"tape c := a * b end", "multiply", {116, kOperand, kOperand, kBinary, 117}, {"3", "", "", ""}},
      {"tape c := a / b end", "divide", {116, kOperand, kOperand, kBinary, 117}, {"4", "", "", ""}},
      {"tape c := a + x end", "add", {116, kOperand, kOperand, kBinary, 117}, {"1", "", "", ""}},
      {"tape c := -a end", "negate", {116, kOperand, kUnary, 117}, {"5", "", ""}},
      // A tracked plus a plain matrix: the plain one enters under id 0.
      {"tape tq := tm + pm end", "", {116, 71, kTensorOperand, kTensorOperand, kTensorBinary, 117}, {"6", "", "", "", "3", "8589934594"}},
      {"tape tq := tm - tn end", "", {116, 72, kTensorOperand, kTensorOperand, kTensorBinary, 117}, {"7", "", "", "", "3", "8589934594"}},
      {"tape tq := tm * tn end", "", {116, 68, kTensorOperand, kTensorOperand, kTensorBinary, 117}, {"10", "", "", "", "3", "8589934594"}},
      {"tape tq := -tm end", "", {116, 73, kTensorOperand, kTensorUnary, 117}, {"8", "", "", "3", "8589934594"}},
      // Scaling: the tensor's id first wherever the scalar stands.
      {"tape tq := x * tm end", "", {116, 74, kTensorOperand, kOperand, kTensorBinary, 117}, {"36", "", "", "", "3", "8589934594"}},
      {"tape tq := tm * a end", "", {116, 74, kTensorOperand, kOperand, kTensorBinary, 117}, {"9", "", "", "", "3", "8589934594"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const Lowered lowered = Lower(c.statement);
    EXPECT_EQ(Functions(lowered), c.functions);
    if (*c.operation != 0) EXPECT_EQ(Count(lowered, c.operation), 1);
    if (!c.record.empty()) EXPECT_EQ(Literals(lowered.calls[lowered.calls.size() - 2]), c.record);
  }
}

TEST(TrackedArithmetic, OperandsAreRegisteredLeftFirstAndWrittenBack) {
  const std::string ca = Companion("a"), cb = Companion("b"), cc = Companion("c");
  const Lowered lowered = Lower("tape c := a - b end");
  ASSERT_EQ(lowered.calls.size(), 5u);
  EXPECT_EQ(lowered.calls[1].arguments[0], ca);
  EXPECT_EQ(lowered.calls[2].arguments[0], cb);
  // Each operand's companion takes the id the tape answered; the destination the record's.
  EXPECT_EQ(lowered.idStores.at(ca), std::vector<std::string>{lowered.calls[1].answer});
  EXPECT_EQ(lowered.idStores.at(cb), std::vector<std::string>{lowered.calls[2].answer});
  EXPECT_EQ(lowered.idStores.at(cc), std::vector<std::string>{lowered.calls[3].answer});
  EXPECT_EQ(lowered.calls[3].arguments[1], lowered.calls[1].answer);
  EXPECT_EQ(lowered.calls[3].arguments[2], lowered.calls[2].answer);
  // A plain operand has no id and no companion to write back to.
  const Lowered plain = Lower("tape tq := tm + pm end");
  EXPECT_EQ(plain.calls[3].arguments[0], "=0");
  EXPECT_EQ(plain.idStores.size(), 2u);
  // A nested operation's id is its record's answer, not a companion's.
  const Lowered nested = Lower("tape c := a * b + a end");
  const Call& sum = LastCallOf(nested, kBinary);
  EXPECT_EQ(Literals(sum)[0], "1");
  EXPECT_EQ(nested.calls[4].arguments[0], nested.calls[3].answer);
  EXPECT_EQ(sum.arguments[1], nested.calls[4].answer);
}

TEST(TrackedValues, Float32ReachesTheTapeAsAFloat64Cell) {
  const Lowered lowered = Lower("tape h := f * f end");
  EXPECT_EQ(Functions(lowered), (std::vector<std::int64_t>{116, kOperand, kOperand, kBinary, 117}));
  // Each operand and the result are cast into their cells.
  EXPECT_EQ(Count(lowered, "cast"), 3);
  for (const auto& line : lowered.lines) {
    if (line.find("cast") == std::string::npos) continue;
    EXPECT_NE(line.find("float64"), std::string::npos) << line;
  }
}

TEST(TapeShapes, TagAndExtentWords) {
  struct Case {
    const char* statement;
    std::int64_t function;
    std::vector<std::string> literals;
  };
  const std::vector<Case> cases = {
      {"tape t25 := -t25 end", kTensorOperand, {"", "", "3", "8589934597"}},
      {"tape tw := -tv end", kTensorOperand, {"", "", "3", "12884901889"}},
      {"tape tdv := -tdv end", kTensorOperand, {"", "", "67", "12884901889"}},
      // A rank-3 tensor hands over its shape array.
      {"tape t3 := -t3 end", kTensorOperand, {"", "", "131", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(Literals(LastCallOf(Lower(c.statement), c.function)), c.literals);
  }
  // A dynamic matrix: rows then columns guarded, then rows * 2^32 + columns.
  const Lowered dynamic = Lower("tape tdm := -tdm end");
  EXPECT_EQ(Count(dynamic, "runtimeFailure"), 4);
  EXPECT_EQ(Count(dynamic, "less"), 4);
  const std::vector<std::string>& ops = dynamic.operations;
  const auto multiply = std::find(ops.begin(), ops.end(), "multiply");
  ASSERT_NE(multiply, ops.end());
  EXPECT_EQ(*(multiply + 1), "add");
  EXPECT_EQ(Literals(LastCallOf(dynamic, kTensorOperand))[2], "2");
  bool shifted = false;
  for (const auto& line : dynamic.lines) shifted |= line.find("4294967296") != std::string::npos;
  EXPECT_TRUE(shifted);
}

TEST(TapeShapes, StaticExtentWordsAndGuardLimits) {
  Analyzed a(testing::ProgramOf(kDeclarations, "x := x"), testing::ProgramOptions(),
             ostel::platform::StringEncoding::Utf32, {}, nullptr, Publish);
  EXPECT_EQ(tape::tensorExtentWord(a.Type("g25")), 8589934597);
  EXPECT_EQ(tape::tensorExtentWord(a.Type("v")), 12884901889);
  EXPECT_EQ(tape::tensorTagWord(a.Type("tdv"), false), 67);
  EXPECT_EQ(tape::tensorTagWord(a.Type("t3"), true), 131);
}

TEST(TrackedPlaces, FieldIdsLiveAfterTheInnerValue) {
  // The id word of a float32 field lies 8 bytes after the field, through its ".id" view.
  const Lowered field = Lower("tape r.w := r.w * r.w end");
  int idLoads = 0, idStores = 0;
  for (const auto& line : field.lines) {
    if (line.find("w.id") == std::string::npos) continue;
    idLoads += line.find("loadStructureField") != std::string::npos;
    idStores += line.find("storeStructureField") != std::string::npos;
  }
  // Two operand ids read, two written back, and the destination's.
  EXPECT_EQ(idLoads, 2);
  EXPECT_EQ(idStores, 3);
  // Through one index step the index is evaluated for every id read and write.
  const Lowered indexed = Lower("tape rs[n].w := rs[n].w * rs[2].w end");
  int indexedIds = 0;
  for (const auto& line : indexed.lines) indexedIds += line.find("w.id") != std::string::npos;
  EXPECT_EQ(indexedIds, 5);
}

TEST(TrackedPlaces, PlaceShapes) {
  Analyzed a(testing::ProgramOf("program p;\n"
                                "type R = record w : tracked float64; end; P = pointer R;\n"
                                "     Q = record rows : array[1..2] of R; end;\n"
                                "var r : R; rs : array[1..2] of R; m : array[1..2, 1..2] of R; q : array[1..2] of Q;\n"
                                "    pr : P; t : tracked float64; x : float64;\n",
                                "t := r.w; t := rs[1].w; t := m[1, 2].w; t := q[1].rows[2].w; t := pr.w; t := t"),
             testing::ProgramOptions(), ostel::platform::StringEncoding::Utf32, {5524});
  const std::vector<bool> expected = {true, true, true, false, false, false};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    auto* value = a.Value(k);
    ASSERT_NE(value, nullptr) << k;
    EXPECT_EQ(tape::trackedFieldPlace(value).has_value(), expected[k]) << k;
  }
}

TEST(TapeWindows, EdgesAssignmentIdsBackwardAndGradient) {
  // The window's edges stand around its statements.
  const Lowered window = Lower("tape c := a; c := c end");
  EXPECT_EQ(Functions(window), (std::vector<std::int64_t>{116, 117}));
  // Assigning one tracked variable to another copies the id; an expression without id stores 0.
  const Lowered copy = Lower("c := a");
  EXPECT_EQ(copy.idStores.at(Companion("c")), std::vector<std::string>{Companion("a")});
  const Lowered plain = Lower("c := a - b");
  EXPECT_EQ(plain.idStores.at(Companion("c")), std::vector<std::string>{"=0"});
  EXPECT_EQ(Lower("tq := tm * pm").idStores.at(Companion("tq")), std::vector<std::string>{"=0"});
  // Backward of a value without id seeds the walk with 0.
  EXPECT_EQ(LastCallOf(Lower("Backward(a - b)"), 121).arguments, std::vector<std::string>{"=0"});
  EXPECT_EQ(LastCallOf(Lower("Backward(c)"), 121).arguments, std::vector<std::string>{Companion("c")});
  // A float32 gradient is read as float64 from its cell, then cast.
  const Lowered scalar = Lower("y32 := Gradient(f)");
  EXPECT_EQ(Functions(scalar), std::vector<std::int64_t>{122});
  EXPECT_EQ(LastCallOf(scalar, 122).arguments[0], Companion("f"));
  const auto& ops = scalar.operations;
  const auto call = std::find(ops.begin(), ops.end(), "callRuntime");
  ASSERT_NE(call, ops.end());
  EXPECT_EQ(std::vector<std::string>(call + 1, ops.end()), (std::vector<std::string>{"loadVariable", "cast", "storeVariable"}));
  // A static gradient elided into its destination is written there; nothing is pushed.
  const Lowered elided = Lower("pm := Gradient(tm)");
  EXPECT_EQ(Literals(LastCallOf(elided, 126)), (std::vector<std::string>{"", "", "3", "8589934594"}));
  EXPECT_EQ(LastCallOf(elided, 126).arguments[1], Companion("pm").substr(0, Companion("pm").size() - 3));
  EXPECT_EQ(Count(elided, "storeVariable"), 0);
  // A dynamic matrix gradient sizes its result from the argument's rows and columns first.
  const Lowered dynamic = Lower("dm := Gradient(tdm)");
  const auto functions = Functions(dynamic);
  const auto sized = std::find(functions.begin(), functions.end(), 29);
  ASSERT_NE(sized, functions.end());
  EXPECT_LT(sized - functions.begin(), std::find(functions.begin(), functions.end(), 126) - functions.begin());
  EXPECT_EQ(Literals(LastCallOf(dynamic, 126))[2], "2");
}

TEST(TapeRecords, TensorIntrinsicsRecordTheirCodes) {
  struct Case {
    const char* statement;
    std::vector<std::int64_t> functions;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"tape c := Dot(tv, tw) end", {kTensorOperand, kTensorOperand, kBinary}, "11"},
      {"tape c := tv \xC2\xB7 tw end", {kTensorOperand, kTensorOperand, kBinary}, "11"},
      {"tape tq := Transpose(tm) end", {kTensorOperand, kTensorUnary}, "19"},
      {"tape tq := Gather(tab, ids) end", {kTensorOperand, kTensorOperand, kTensorBinary}, "24"},
      {"tape tw := Reshape(tv) end", {kTensorOperand, kTensorUnary}, "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const Lowered lowered = Lower(c.statement);
    auto functions = Functions(lowered);
    EXPECT_NE(std::search(functions.begin(), functions.end(), c.functions.begin(), c.functions.end()), functions.end());
    EXPECT_EQ(Literals(LastCallOf(lowered, c.functions.back()))[0], c.code);
    // Outside a window nothing is recorded.
    std::string outside = c.statement;
    outside = outside.substr(5, outside.size() - 9);
    for (auto f : Functions(Lower(outside))) EXPECT_TRUE(f < 116 || f > 127) << outside;
  }
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// Stand-ins of the math unit's verbs with the library's shapes, grafted from "math" before the
// analyzer claims their calls.
constexpr const char* kVerbDeclarations =
    "program p;\n"
    "gen T is ordered;\n"
    "var tv, tw, tr : tracked vector[3] of float64; y : tracked float64; v : vector[3] of float64; x : float64;\n"
    "function Tanh(x : T) : T; begin Tanh := x end;\n"
    "function Sum(v : vector of T) : T; begin Sum := 0 end;\n"
    "function MseLoss(p, q : vector of T) : T; begin MseLoss := 0 end;\n"
    "function Softmax(v : vector of T) : vector of T; begin Softmax := v end;\n";

void GraftMath(Analyzed& a) {
  for (auto* declaration : a.Root()->DeclarationScope()->Declarations()) {
    if (declaration->Kind() == ast::NodeKind::FunctionDeclaration) {
      static_cast<ast::FunctionDeclaration*>(declaration)->SetGraftNamespace("math");
    }
  }
}

struct VerbCall {
  std::vector<std::string> shape;  // calls by number, "call" for the instance, loops by their jumps
  std::vector<std::string> records;  // the literal code of each record call
};

VerbCall LowerVerb(const std::string& statement) {
  Analyzed a(testing::ProgramOf(kVerbDeclarations, statement), testing::ProgramOptions(),
             ostel::platform::StringEncoding::Utf32, {}, nullptr, GraftMath);
  a.G().currentRoutine = a.Root();
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  VerbCall lowered;
  std::map<std::string, std::int64_t> literals;
  std::vector<std::string> pending;
  for (auto* i : a.Stream()) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::CopyLiteral && q.Arg1->Value.Integer().has_value()) {
      literals[q.Result->Name] = IntegerOf(q.Arg1);
    } else if (q.Operation == qi::Operation::Argument) {
      pending.push_back(q.Arg1->Name);
    } else if (q.Operation == qi::Operation::CallRuntime) {
      const std::int64_t number = IntegerOf(q.Arg1);
      lowered.shape.push_back(std::to_string(number));
      if (number == kBinary || number == kUnary || number == kTensorUnary || number == kTensorBinary) {
        lowered.records.push_back(std::to_string(literals[pending.front()]));
      }
      pending.clear();
    } else if (q.Operation == qi::Operation::Call) {
      lowered.shape.push_back("call");
      pending.clear();
    } else if (q.Operation == qi::Operation::Jump) {
      lowered.shape.push_back("jump");
    }
  }
  return lowered;
}

// The entries of the shape from the first instance call on: the calls, the loops' jumps, the
// copies and the records (the window's end and the result region's calls left out).
std::vector<std::string> FromCall(const VerbCall& lowered) {
  auto at = std::find(lowered.shape.begin(), lowered.shape.end(), "call");
  std::vector<std::string> tail;
  for (; at != lowered.shape.end(); ++at) {
    if (*at == "call" || *at == "jump" || *at == std::to_string(id(RuntimeFunction::TensorReshape)) ||
        (*at >= "118" && *at <= "127" && at->size() == 3)) {
      tail.push_back(*at);
    }
  }
  return tail;
}

TEST(RecordedVerbs, ForwardValueThenRecord) {
  const std::string to = std::to_string(kTensorOperand);
  // Sum: the vector copied into a dynamic one for the instance, then the vector itself recorded.
  const VerbCall sum = LowerVerb("tape y := Sum(tv) end");
  EXPECT_EQ(FromCall(sum), (std::vector<std::string>{"call", to, std::to_string(kUnary)}));
  EXPECT_EQ(sum.records, std::vector<std::string>{"12"});
  const auto reshape = std::to_string(id(RuntimeFunction::TensorReshape));
  EXPECT_NE(std::find(sum.shape.begin(), sum.shape.end(), reshape), sum.shape.end());
  // MseLoss: two operands, a binary record.
  const VerbCall loss = LowerVerb("tape y := MseLoss(tv, tw) end");
  EXPECT_EQ(FromCall(loss), (std::vector<std::string>{"call", to, to, std::to_string(kBinary)}));
  EXPECT_EQ(loss.records, std::vector<std::string>{"29"});
  // Tanh of a vector: the scalar instance once per cell in a loop, then the tensor record.
  const VerbCall tanh = LowerVerb("tape tr := Tanh(tv) end");
  EXPECT_EQ(FromCall(tanh), (std::vector<std::string>{"call", "jump", to, std::to_string(kTensorUnary)}));
  EXPECT_EQ(tanh.records, std::vector<std::string>{"14"});
  // A vector result comes back into the static result after its extent is checked.
  const VerbCall softmax = LowerVerb("tape tr := Softmax(tv) end");
  EXPECT_EQ(FromCall(softmax), (std::vector<std::string>{"call", reshape, to, std::to_string(kTensorUnary)}));
  EXPECT_EQ(softmax.records, std::vector<std::string>{"18"});
  // Outside a window the verb only computes.
  for (const char* statement : {"y := Sum(tv)", "tr := Tanh(tv)", "y := MseLoss(tv, tw)"}) {
    for (const auto& entry : LowerVerb(statement).shape) {
      EXPECT_TRUE(entry == "call" || entry == "jump" || std::stoll(entry) < 116 || std::stoll(entry) > 127)
          << statement << " " << entry;
    }
  }
}

}  // namespace
}  // namespace vorn::generator
