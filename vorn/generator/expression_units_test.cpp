#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

using testing::Analyzed;

// Whole analyzed units, generated from the root: every instruction has an admitted operand shape.
TEST(ExpressionUnits, WholeUnitsPassTheOperandShapeContract) {
  const std::vector<std::string> sources{
      "program p;\n"
      "type Inner = record c : int32; end; Outer = record n : int64; inner : Inner; end;\n"
      "     Grid = array[1..3, 0..3] of int32; B8 = bitset[8]; W = int[192];\n"
      "var i, j : int32; k : bool; s, t : string; o : Outer; g : Grid; bits : B8; w : W;\n"
      "procedure q(const r : Outer, n : int32);\n"
      "var local : Grid;\n"
      "begin\n"
      "  local[n, 0] := r.inner.c;\n"
      "  i := local[1, n] mod (n + 1)\n"
      "end;\n"
      "begin\n"
      "  i := (i + j) * 2 - j mod 3;\n"
      "  k := (i < j) and not (s = t) or (s >= t);\n"
      "  o.inner.c := -i;\n"
      "  g[2, j] := o.inner.c;\n"
      "  bits[3] := bits[i] xor (j in bits);\n"
      "  w := w * w / w;\n"
      "  k := s + t + s = t;\n"
      "  q(o, i)\n"
      "end.\n",
  };
  for (const auto& source : sources) {
    Analyzed a(source, [] {
      GeneratorOptions options;
      options.CompilationKind = ostel::platform::OutputKind::Program;
      options.BinaryKind = ostel::platform::OutputKind::Program;
      options.BinaryName = "p";
      return options;
    }());
    // The fixture configured the symbols already; lower the root block as Generate does after that.
    try {
      a.Root()->Accept(a.G());
    } catch (const UnsupportedConstruct& stopped) {
      FAIL() << stopped.Diagnostic->Text();
    }
    EXPECT_GT(a.Stream().size(), 50u);
    a.ExpectContract();
  }
}

}  // namespace
}  // namespace vorn::generator
