// Tables of operand types per recorded verb and device verb: which calls of the math unit's
// routines are claimed, what they answer, and which tag or device verb kind they carry. The verbs
// are stand-in templates with the library's own shapes, grafted from "math" as the template
// import does.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/analyzer/testing_test.h"

namespace vorn::analyzer {
namespace {

using ::testing::ElementsAreArray;
using testing::Parse;
using testing::Unit;

constexpr const char* kUnit =
    "program p;\n"
    "gen T is ordered;\n"
    "type R = record v : matrix[2, 3] of float32; end;\n"
    "var tv : tracked vector[3] of float64; tdv : tracked vector of float64; tm : tracked matrix[2, 3] of float64;\n"
    "    v : vector[3] of float64; v4 : vector[4] of float64; m : matrix[2, 3] of float64;\n"
    "    m32 : matrix[3, 2] of float64; t3 : tracked tensor[4, 2, 3] of float64;\n"
    "    d : matrix[2, 3] of float64 on gpu; d2 : matrix[2, 2] of float64 on gpu; dv : vector[3] of float64 on gpu;\n"
    "    w, g, mo, ve : matrix[2, 3] of float32 on gpu; af : float32; a : float64; n : int64;\n"
    "    tdm : tracked matrix[2, 3] of float64 on gpu; tdv3 : tracked vector[3] of float64 on gpu;\n"
    "    gain : vector[3] of float64; dgain : vector[3] of float64 on gpu; tgt : vector[2] of int64;\n"
    "    tgt32 : vector[2] of int32; r : R; x : float64;\n"
    "function Tanh(x : T) : T; begin Tanh := x end;\n"
    "function TanhMap(v : vector of T) : vector of T; begin TanhMap := v end;\n"
    "function Relu(x : T) : T; begin Relu := x end;\n"
    "function ReluMap(v : vector of T) : vector of T; begin ReluMap := v end;\n"
    "function RowSoftmax(v : vector of T) : vector of T; begin RowSoftmax := v end;\n"
    "function Softmax(v : vector of T) : vector of T; begin Softmax := v end;\n"
    "function Sum(v : vector of T) : T; begin Sum := 0 end;\n"
    "function MseLoss(p, q : vector of T) : T; begin MseLoss := 0 end;\n"
    "function Hadamard(p, q : vector of T) : vector of T; begin Hadamard := p end;\n"
    "function LayerNorm(v : vector of T, gain, bias : vector of T) : vector of T; begin LayerNorm := v end;\n"
    "function CrossEntropy(p : vector of T, target : int64) : T; begin CrossEntropy := 0 end;\n"
    "function Dropout(p, q : vector of T) : vector of T; begin Dropout := p end;\n"
    "function Other(x : T) : T; begin Other := x end;\n"
    "procedure AdamStep(w, g, m, v : vector of T, t : int64, a, b1, b2, e : T); begin end;\n"
    "procedure SgdStep(w, g, v : vector of T, a, mu : T); begin end;\n";

struct Claim {
  std::vector<int> codes;
  std::string type;
  std::int64_t tag = 0;
  std::int64_t kind = 0;
};

// The codes, the call's type and its stamps for one statement; the stand-ins are grafted from
// "math" unless the case says otherwise.
Claim Analyse(const std::string& statement, const std::string& graft = "math", const char* unitText = kUnit) {
  Unit unit = Parse(std::string(unitText) + "begin " + statement + " end.");
  EXPECT_TRUE(unit.Codes().empty()) << statement;
  for (auto* declaration : unit.Root()->DeclarationScope()->Declarations()) {
    if (declaration->Kind() == ast::NodeKind::FunctionDeclaration) {
      static_cast<ast::FunctionDeclaration*>(declaration)->SetGraftNamespace(graft);
    }
  }
  unit.RunAll();
  Claim claim;
  for (int code : unit.Codes()) {
    // The assignment's own verdict on a refused value is not what these tables judge.
    if (code != 5143) claim.codes.push_back(code);
  }
  ast::IdentifierUse* call = nullptr;
  (void)ast::Walk(unit.Root()->Statement(), ast::TraversalOrder::PreOrder, nullptr,
                  [&](ast::Node* node, const ast::WalkArgument&) {
                    if (call == nullptr && node->Kind() == ast::NodeKind::IdentifierUse &&
                        !static_cast<ast::IdentifierUse*>(node)->Arguments().empty()) {
                      call = static_cast<ast::IdentifierUse*>(node);
                    }
                  });
  if (call == nullptr) return claim;
  const TypeDescriptor* type = call->DataType();
  claim.type = IsUnknown(type) ? "-" : type->String();
  claim.tag = call->RecordedVerbTag();
  claim.kind = static_cast<std::int64_t>(call->DeviceVerbKind());
  return claim;
}

struct Case {
  const char* statement;
  std::vector<int> codes;
  const char* type;
  std::int64_t tag;
  std::int64_t kind;
};

void ExpectCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Claim claim = Analyse(c.statement);
    EXPECT_THAT(claim.codes, ElementsAreArray(c.codes)) << c.statement;
    EXPECT_EQ(claim.type, c.type) << c.statement;
    EXPECT_EQ(claim.tag, c.tag) << c.statement;
    EXPECT_EQ(claim.kind, c.kind) << c.statement;
  }
}

TEST(RecordedVerbs, ClaimsOfTrackedCalls) {
  ExpectCases({
      // One tracked argument suffices; the result is tracked, a reduction's too.
      {"tv := Hadamard(tv, v)", {}, "tracked vector[3] of float64", 13, 0},
      {"x := Sum(tv)", {}, "tracked float64", 12, 0},
      {"x := MseLoss(tm, m)", {}, "tracked float64", 29, 0},
      {"tv := Tanh(tv)", {}, "tracked vector[3] of float64", 14, 0},
      {"tm := TanhMap(tm)", {}, "tracked matrix[2, 3] of float64", 21, 0},
      {"tv := Relu(tv)", {}, "tracked vector[3] of float64", 26, 0},
      {"tm := ReluMap(tm)", {}, "tracked matrix[2, 3] of float64", 26, 0},
      {"tm := Dropout(tm, m)", {}, "tracked matrix[2, 3] of float64", 13, 0},
      // A rank-N tensor passes a matrix test flattened and answers its own shape.
      {"t3 := RowSoftmax(t3)", {}, "tracked tensor[4, 2, 3] of float64", 20, 0},
      {"x := CrossEntropy(tm, tgt)", {}, "tracked float64", 23, 0},
      {"x := CrossEntropy(tm, tgt32)", {5473}, "-", 0, 0},
      {"tv := Tanh(tdv)", {5473}, "-", 0, 0},
      {"tv := Tanh(tm)", {5473}, "-", 0, 0},
      {"x := MseLoss(tm, m32)", {5473}, "-", 0, 0},
      {"tv := Hadamard(tv, v4)", {5473}, "-", 0, 0},
      {"tm := LayerNorm(tm, gain)", {5178}, "-", 0, 0},
      {"tm := LayerNorm(tm, m, gain)", {5473}, "-", 0, 0},
  });
}

TEST(RecordedVerbs, CallsThatAreNotClaimedGoThroughTheGenericAnalysis) {
  // No tracked argument, a math routine without a row, a verb of another namespace: the
  // ordinary analysis judges the tracked argument against the constraint, or instantiates it.
  EXPECT_EQ(Analyse("x := Other(x)").tag, 0);
  EXPECT_THAT(Analyse("tv := Other(tv)").codes, ElementsAreArray({5210}));
  EXPECT_THAT(Analyse("tv := Tanh(tv)", "geometry").codes, ElementsAreArray({5210}));
  EXPECT_EQ(Analyse("x := Tanh(x)").tag, 0);
}

TEST(RecordedVerbs, AResultTypeTheUnitNeverSpellsIsStillClaimed) {
  // The unit spells no dynamic tensor of float64; the instances answer one all the same.
  constexpr const char* unit =
      "program p;\n"
      "gen T is ordered;\n"
      "var tv : tracked vector[3] of float64; tm : tracked matrix[2, 3] of float64;\n"
      "function Softmax(v : vector of T) : vector of T; begin Softmax := v end;\n"
      "function RowSoftmax(m : matrix of T) : matrix of T; begin RowSoftmax := m end;\n";
  const Claim vector = Analyse("tv := Softmax(tv)", "math", unit);
  EXPECT_THAT(vector.codes, ElementsAreArray(std::vector<int>{}));
  EXPECT_EQ(vector.type, "tracked vector[3] of float64");
  EXPECT_EQ(vector.tag, 18);
  const Claim matrix = Analyse("tm := RowSoftmax(tm)", "math", unit);
  EXPECT_THAT(matrix.codes, ElementsAreArray(std::vector<int>{}));
  EXPECT_EQ(matrix.type, "tracked matrix[2, 3] of float64");
  EXPECT_EQ(matrix.tag, 20);
}

TEST(DeviceVerbs, ClaimsOfDeviceCalls) {
  ExpectCases({
      {"d := TanhMap(d)", {}, "matrix[2, 3] of float64 on gpu", 0, 2},
      {"d := RowSoftmax(d)", {}, "matrix[2, 3] of float64 on gpu", 0, 1},
      {"dv := RowSoftmax(dv)", {5484}, "-", 0, 0},
      {"d := Dropout(d, d)", {}, "matrix[2, 3] of float64 on gpu", 0, 10},
      {"d := Dropout(d, d2)", {5484}, "-", 0, 0},
      {"AdamStep(w, g, mo, ve, n, af, af, af, af)", {}, "void", 0, 5},
      {"AdamStep(w, g, address mo, ve, n, af, af, af, af)", {5484}, "-", 0, 0},
      {"AdamStep(w, g, mo, ve, a, af, af, af, af)", {5484}, "-", 0, 0},
      {"AdamStep(w, g, mo, ve, n, a, af, af, af)", {5484}, "-", 0, 0},
      {"AdamStep(w, g, mo, ve, n, af, af, af)", {5178}, "-", 0, 0},
      {"SgdStep(w, g, r.v, af, af)", {5484}, "-", 0, 0},
      // Tracked calls over device operands take the device form.
      {"tdm := TanhMap(tdm)", {}, "tracked matrix[2, 3] of float64 on gpu", 21, 2},
      {"tdm := LayerNorm(tdm, gain, dgain)", {5485}, "-", 0, 0},
      {"x := CrossEntropy(tdm, tgt)", {}, "tracked float64", 23, 4},
      {"tdv3 := Softmax(tdv3)", {5486}, "-", 0, 0},
  });
  // A call without a device operand is no device verb call.
  EXPECT_EQ(Analyse("m := TanhMap(m)").kind, 0);
}

}  // namespace
}  // namespace vorn::analyzer
