// The math routines on device operands, on analyzed sources whose stand-in routines are grafted
// from "math": the device routine each call makes, its arguments in order, the hyper-parameter
// blocks of the optimizer steps, and the release of fresh operands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ostel/platform/runtime.h"
#include "vorn/ast/walk.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tensor_calls_test.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using namespace testing;

constexpr const char* kDeclarations =
    "program p;\n"
    "gen T is ordered;\n"
    "var d23, e23 : matrix[2, 3] of float64 on gpu; g3, b3 : vector[3] of float64 on gpu;\n"
    "    f816 : matrix[8, 16] of float32 on gpu; g16, b16 : vector[16] of float32 on gpu;\n"
    "    t3 : tensor[4, 8, 16] of float32 on gpu; f23 : matrix[2, 3] of float32 on gpu;\n"
    "    tgt : vector[2] of int64; tgt8 : vector[8] of int64; x : float64; s : float32; n : int64;\n"
    "    w44, gr44, m44, v44 : matrix[4, 4] of float64 on gpu;\n"
    "    w2, g2, m2, v2 : matrix[256, 128] of float32 on gpu;\n"
    "    ta, tb : tracked matrix[2, 3] of float64 on gpu; tg3, tb3 : tracked vector[3] of float64 on gpu;\n"
    "    tf : tracked matrix[8, 16] of float32 on gpu; tl : tracked float64; tl32 : tracked float32;\n"
    "function RowSoftmax(v : vector of T) : vector of T; begin RowSoftmax := v end;\n"
    "function TanhMap(v : vector of T) : vector of T; begin TanhMap := v end;\n"
    "function ReluMap(v : vector of T) : vector of T; begin ReluMap := v end;\n"
    "function GeluMap(v : vector of T) : vector of T; begin GeluMap := v end;\n"
    "function SiluMap(v : vector of T) : vector of T; begin SiluMap := v end;\n"
    "function LayerNorm(v : vector of T, gain, bias : vector of T) : vector of T; begin LayerNorm := v end;\n"
    "function RmsNorm(v, gain : vector of T) : vector of T; begin RmsNorm := v end;\n"
    "function CrossEntropy(p : vector of T, target : int64) : T; begin CrossEntropy := 0 end;\n"
    "function Dropout(p, q : vector of T) : vector of T; begin Dropout := p end;\n"
    "function HadamardMap(p, q : vector of T) : vector of T; begin HadamardMap := p end;\n"
    "function DivideMap(p, q : vector of T) : vector of T; begin DivideMap := p end;\n"
    "function ClipGradNorm(g : vector of T, c : T) : T; begin ClipGradNorm := c end;\n"
    "procedure AdamStep(w, g, m, v : vector of T, t : int64, a, b1, b2, e : T); begin end;\n"
    "procedure AdamWStep(w, g, m, v : vector of T, t : int64, a, b1, b2, e, d : T); begin end;\n"
    "procedure SgdStep(w, g, v : vector of T, a, mu : T); begin end;\n";

// The stand-ins are grafted from "math", as the template import does.
void Graft(Analyzed& a) {
  BuildPackageTables();
  for (auto* declaration : a.Root()->DeclarationScope()->Declarations()) {
    if (declaration->Kind() == ast::NodeKind::FunctionDeclaration) {
      static_cast<ast::FunctionDeclaration*>(declaration)->SetGraftNamespace("math");
    }
  }
}

Lowered Lower(const std::string& statement) {
  return LowerFirstStatement(ProgramOf(kDeclarations, statement), Graft);
}

TEST(DeviceVerbs, EachVerbCallsItsRoutineWithItsFacts) {
  struct Case {
    const char* statement;
    std::vector<std::int64_t> functions;
    // The literal arguments of the first expected call, "" for a slot.
    std::vector<std::string> literals;
  };
  const std::int64_t moved = id(RuntimeFunction::GpuAssignMoved);
  const std::vector<Case> cases = {
      {"d23 := TanhMap(d23)", {136, moved}, {"259", "", "", "2", "3"}},
      {"f816 := RowSoftmax(f816)", {136, moved}, {"2", "", "", "8", "16"}},
      {"f816 := SiluMap(f816)", {136, moved}, {"1026", "", "", "8", "16"}},
      {"f816 := GeluMap(f816)", {136, moved}, {"770", "", "", "8", "16"}},
      // A rank-3 operand is flattened to rows of its trailing axis.
      {"t3 := ReluMap(t3)", {136, moved}, {"514", "", "", "32", "16"}},
      {"f816 := LayerNorm(f816, g16, b16)", {137, moved}, {"", "", "", "", "8", "16"}},
      {"d23 := LayerNorm(d23, g3, b3)", {138, moved}, {"", "", "", "", "2", "3"}},
      {"f816 := RmsNorm(f816, g16)", {167, moved}, {"", "", "", "8", "16"}},
      {"d23 := RmsNorm(d23, g3)", {168, moved}, {"", "", "", "2", "3"}},
      {"d23 := HadamardMap(d23, e23)", {169, moved}, {"3", "", "", "", "6"}},
      {"d23 := Dropout(d23, e23)", {169, moved}, {"3", "", "", "", "6"}},
      {"f23 := DivideMap(f23, f23)", {170, moved}, {"2", "", "", "", "6"}},
      {"x := CrossEntropy(d23, tgt)", {140}, {"", "", "", "2", "3"}},
      {"s := CrossEntropy(f23, tgt)", {139}, {"", "", "", "2", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const Lowered lowered = Lower(c.statement);
    EXPECT_TRUE(Calls(lowered, c.functions));
    EXPECT_EQ(Literals(CallOf(lowered, c.functions.front())), c.literals);
    EXPECT_EQ(Count(lowered, "callRuntime"), static_cast<int>(c.functions.size()));
  }
  // The loss is the cell the kernel filled, read back in the element type.
  EXPECT_EQ(Count(Lower("x := CrossEntropy(d23, tgt)"), "loadArrayElement"), 1);
}

TEST(DeviceVerbs, AFreshOperandIsReleasedAfterTheCallAndAVariableIsNot) {
  const std::int64_t release = id(RuntimeFunction::GpuRelease);
  const Lowered fresh = Lower("d23 := ReluMap(d23 + d23)");
  EXPECT_TRUE(Calls(fresh, {id(RuntimeFunction::GpuElementwise), 136, release}));
  // The operand's slot is released, not the result's.
  EXPECT_EQ(CallOf(fresh, release).arguments, std::vector<std::string>{CallOf(fresh, 136).arguments[1]});
  EXPECT_EQ(Count(Lower("d23 := ReluMap(d23)"), "callRuntime"), 2);
  // A verb over a verb's result releases the inner result once the outer call has read it.
  const Lowered nested = Lower("d23 := HadamardMap(TanhMap(d23), e23)");
  EXPECT_TRUE(Calls(nested, {136, 169, release}));
}

TEST(DeviceVerbs, ATaggedCallRecordsItsOperandsOwnValuesInsideAWindow) {
  const std::int64_t operand = id(RuntimeFunction::TapeTensorOperand);
  struct Case {
    const char* statement;
    // From the verb's routine on: the routine, the operand records, the verb's record.
    std::vector<std::int64_t> functions;
    // The literals of the verb's record, "" for an id or a slot.
    std::vector<std::string> record;
    // The tag and shape words of each operand record, in order.
    std::vector<std::vector<std::string>> operands;
  };
  const std::string d23 = "8589934595", v3 = "12884901889";
  const std::vector<Case> cases = {
      {"tape ta := RowSoftmax(ta) end", {136, operand, 125}, {"20", "", "", "67", d23}, {{"67", d23}}},
      {"tape ta := TanhMap(ta) end", {136, operand, 125}, {"21", "", "", "67", d23}, {{"67", d23}}},
      {"tape tf := RowSoftmax(tf) end", {136, operand, 125}, {"20", "", "", "66", "34359738384"},
       {{"66", "34359738384"}}},
      {"tape ta := HadamardMap(ta, tb) end", {169, operand, operand, 124}, {"13", "", "", "", "67", d23},
       {{"67", d23}, {"67", d23}}},
      // Three operands: the tag word carries the verb's code above its flags.
      {"tape ta := LayerNorm(ta, tg3, tb3) end", {138, operand, operand, operand, 127},
       {"5699", "", "", "", "", d23}, {{"67", d23}, {"67", v3}, {"67", v3}}},
      // A scalar loss: the host targets enter as host int64 data, the loss through its cell.
      {"tape tl := CrossEntropy(ta, tgt) end", {140, operand, operand, id(RuntimeFunction::TapeBinary)},
       {"23", "", "", ""}, {{"67", d23}, {"1", "8589934593"}}},
      {"tape tl32 := CrossEntropy(tf, tgt8) end", {139, operand, operand, id(RuntimeFunction::TapeBinary)},
       {"23", "", "", ""}, {{"66", "34359738384"}, {"1", "34359738369"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const Lowered lowered = Lower(c.statement);
    EXPECT_TRUE(Calls(lowered, c.functions));
    const Call& record = CallOf(lowered, c.functions.back());
    EXPECT_EQ(Literals(record), c.record);
    std::vector<std::vector<std::string>> operands;
    for (const auto& call : lowered.calls) {
      if (call.function != operand) continue;
      const auto literals = Literals(call);
      operands.push_back({literals[2], literals[3]});
    }
    EXPECT_EQ(operands, c.operands);
    // Outside a window the same call only computes.
    std::string outside = c.statement;
    outside = outside.substr(5, outside.size() - 9);
    for (auto f : Functions(Lower(outside))) EXPECT_TRUE(f < 116 || f > 127) << outside;
  }
}

TEST(DeviceVerbs, AFreshOperandIsRecordedBeforeItIsReleased) {
  const std::int64_t operand = id(RuntimeFunction::TapeTensorOperand);
  const std::int64_t release = id(RuntimeFunction::GpuRelease);
  // The tracked sum records itself, the softmax registers the sum's block, and only then is the
  // block given back.
  const Lowered lowered = Lower("tape ta := RowSoftmax(ta + tb) end");
  EXPECT_TRUE(Calls(lowered, {id(RuntimeFunction::GpuElementwise), operand, operand,
                              id(RuntimeFunction::TapeTensorBinary), 136, operand, 125, release}));
  const Call& map = CallOf(lowered, 136);
  EXPECT_EQ(CallOf(lowered, release).arguments, std::vector<std::string>{map.arguments[1]});
  const auto functions = Functions(lowered);
  const auto last = std::find(functions.rbegin(), functions.rend(), operand);
  EXPECT_EQ(lowered.calls[functions.rend() - last - 1].arguments[1], map.arguments[1]);
  // A fresh operand of a loss is released after the loss's record too.
  EXPECT_TRUE(Calls(Lower("tape tl := CrossEntropy(RowSoftmax(ta), tgt) end"),
                    {136, operand, 125, 140, operand, operand, id(RuntimeFunction::TapeBinary), release}));
}

// The stores into the step's hyper-parameter block, in order, each as "index:value": a literal,
// or a literal converted to float64, by its value, a converted other value by "cast", anything
// else by "-"; and which of the step's arguments are pointers.
struct Step {
  Lowered lowered;
  std::vector<std::string> block;
  std::vector<bool> pointers;
  int casts = 0;
};

Step LowerStep(const std::string& statement, std::int64_t function) {
  Step step;
  // Clipping takes its block third; the steps take it last.
  const bool clip = function == id(RuntimeFunction::GpuClipGradNorm);
  step.lowered = LowerFirstStatement(
      ProgramOf(kDeclarations, statement), Graft, false, [&](const Analyzed& a) {
        std::map<std::string, std::string> values;
        std::vector<const qi::Address*> pending;
        std::string block;
        for (auto* i : a.Stream()) {
          const auto& q = i->Quadruple;
          if (q.Operation == qi::Operation::Argument) pending.push_back(q.Arg1);
          if (q.Operation == qi::Operation::CallRuntime) {
            if (IntegerOf(q.Arg1) == function) {
              block = (clip ? pending[2] : pending.back())->Name;
              for (const auto* argument : pending) step.pointers.push_back(argument->DataType->IsPointer());
            }
            pending.clear();
          }
        }
        for (auto* i : a.Stream()) {
          const auto& q = i->Quadruple;
          if (q.Operation == qi::Operation::CopyLiteral && q.Arg1->Value.Integer().has_value()) {
            values[q.Result->Name] = std::to_string(IntegerOf(q.Arg1));
          } else if (q.Operation == qi::Operation::Cast) {
            ++step.casts;
            auto known = values.find(q.Arg1->Name);
            values[q.Result->Name] = known != values.end() ? known->second : "cast";
          } else if (q.Operation == qi::Operation::StoreArrayElement && q.Result->Name == block) {
            auto value = values.find(q.Arg1->Name);
            step.block.push_back(values[q.Arg2->Name] + ":" + (value != values.end() ? value->second : "-"));
          }
        }
      });
  return step;
}

TEST(DeviceSteps, BlocksHoldTheScalarsThenTheCountAndTheCode) {
  // SGD on float64 4 x 4: alpha and momentum unchanged, then 16 and 3 converted.
  const Step sgd = LowerStep("SgdStep(w44, gr44, v44, x, x)", 177);
  EXPECT_EQ(sgd.block, (std::vector<std::string>{"0:-", "1:-", "2:16", "3:3"}));
  EXPECT_EQ(sgd.casts, 2);
  // Adam on float32 256 x 128: the float32 scalars and the step count converted, the step count
  // stored after epsilon.
  const Step adam = LowerStep("AdamStep(w2, g2, m2, v2, n, s, s, s, s)", 141);
  EXPECT_EQ(adam.block, (std::vector<std::string>{"0:cast", "1:cast", "2:cast", "3:cast", "4:cast", "5:32768",
                                                  "6:2"}));
  EXPECT_EQ(adam.casts, 7);
  // AdamW: the decay evaluated and stored last, into an eighth cell.
  const Step adamw = LowerStep("AdamWStep(w44, gr44, m44, v44, n, x, x, x, x, x)", 171);
  EXPECT_EQ(adamw.block, (std::vector<std::string>{"0:-", "1:-", "2:-", "3:-", "4:cast", "5:16", "6:3", "7:-"}));
}

TEST(DeviceSteps, TheUpdatedTensorsGoByTheirSlotAddresses) {
  // Weight, first and second moment by address; the gradient and the block as themselves.
  const Step adam = LowerStep("AdamStep(w44, gr44, m44, v44, n, x, x, x, x)", 141);
  EXPECT_EQ(adam.pointers, (std::vector<bool>{true, false, true, true, false}));
  EXPECT_EQ(Count(adam.lowered, "callRuntime"), 1);
  const Step sgd = LowerStep("SgdStep(w44, gr44, v44, x, x)", 177);
  EXPECT_EQ(sgd.pointers, (std::vector<bool>{true, false, true, false}));
  const Step clip = LowerStep("x := ClipGradNorm(w44, x)", 172);
  EXPECT_EQ(clip.pointers, (std::vector<bool>{false, true, false, false}));
  // A fresh gradient is released after the step has read it.
  const Step fresh = LowerStep("SgdStep(w44, gr44 + gr44, v44, x, x)", 177);
  EXPECT_TRUE(Calls(fresh.lowered, {id(RuntimeFunction::GpuElementwise), 177, id(RuntimeFunction::GpuRelease)}));
}

TEST(DeviceSteps, ClippingAnswersTheNormInTheElementType) {
  // float64: the ceiling as it is, the norm read from cell 1 without a conversion.
  const Step wide = LowerStep("x := ClipGradNorm(w44, x)", 172);
  EXPECT_EQ(Literals(CallOf(wide.lowered, 172)), (std::vector<std::string>{"3", "", "", "16"}));
  EXPECT_EQ(wide.block, (std::vector<std::string>{"0:-"}));
  EXPECT_EQ(wide.casts, 0);
  EXPECT_EQ(Count(wide.lowered, "loadArrayElement"), 1);
  // float32: the ceiling converted up, the norm converted back.
  const Step narrow = LowerStep("s := ClipGradNorm(w2, s)", 172);
  EXPECT_EQ(Literals(CallOf(narrow.lowered, 172)), (std::vector<std::string>{"2", "", "", "32768"}));
  EXPECT_EQ(narrow.block, (std::vector<std::string>{"0:cast"}));
  EXPECT_EQ(narrow.casts, 2);
}

TEST(DeviceSteps, AWeightWithoutAnAddressableVariableIsAnInternalError) {
  Analyzed a(ProgramOf(kDeclarations, "AdamStep(w44, gr44, m44, v44, n, x, x, x, x)"),
             ProgramOptions(), ostel::platform::StringEncoding::Utf32, {}, nullptr, Graft);
  a.G().currentRoutine = a.Root();
  // A hand-made tree: the weight's name is no variable or parameter, so it has no slot to update.
  ast::IdentifierUse* call = nullptr;
  (void)ast::Walk(a.Statement(0), ast::TraversalOrder::PreOrder, nullptr, [&](ast::Node* node, const ast::WalkArgument&) {
    auto* use = node->Kind() == ast::NodeKind::IdentifierUse ? static_cast<ast::IdentifierUse*>(node) : nullptr;
    if (call == nullptr && use != nullptr && !use->Arguments().empty()) call = use;
  });
  ASSERT_NE(call, nullptr);
  static_cast<ast::IdentifierUse*>(call->Arguments()[0])->SetIdentifierKind(ast::IdentifierKind::None);
  try {
    a.Statement(0)->Accept(a.G());
    ADD_FAILURE() << "no internal error";
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {kUnexpectedSymbolEntryKind}));
    EXPECT_THAT(panic.what(), ::testing::HasSubstr("w44"));
  }
}

}  // namespace
}  // namespace vorn::generator
