// The tensor lowerings on analyzed sources: the runtime calls each statement makes, with their
// arguments in order (a literal argument by its value, a name by its text), the lanes of small
// tensors and the counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/intrinsics.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/tensor_calls_test.h"
#include "vorn/generator/tensors.h"

namespace vorn::generator {
namespace {

using ostel::platform::RuntimeFunction;
using testing::Analyzed;
using testing::CallOf;
using testing::Calls;
using testing::Count;
using testing::Literals;
using testing::Lowered;

using testing::id;

// Each test but the first lowers a single statement against one shared set of variables and
// compares the runtime calls, operation counts and counters that come out with expected ones.
// Lower joins these declarations and the statement into a program, and Publish supplies the std
// intrinsics. The first test calls the tensor helpers directly instead. The declared shapes choose
// the path under test: i24 with 8 elements becomes lanes, f44 with 16 calls a kernel, and the
// unsized dv or dm is resized at run time.
constexpr const char* kDeclarations =
    "program p;\n"
    "imp Dot, Transpose, Gather, Reshape, ToDevice, ToHost : std;\n"
    "var f44 : matrix[4, 4] of float32; g44 : matrix[4, 4] of float32;\n"
    "    a23 : matrix[2, 3] of float64; b32 : matrix[3, 2] of float64; p22 : matrix[2, 2] of float64;\n"
    "    t223 : tensor[2, 2, 3] of int32; t232 : tensor[2, 3, 2] of int32; t222 : tensor[2, 2, 2] of int32;\n"
    "    i24 : matrix[2, 4] of int32; j24 : matrix[2, 4] of int32;\n"
    "    dv, dw, dz : vector of float64; dm, dn : matrix of float64;\n"
    "    v4 : vector[4] of float64; x : float64; s32 : float32;\n"
    "    d34, e34 : matrix[3, 4] of float32 on gpu; d22 : matrix[2, 2] of float64 on gpu;\n"
    "    d33, e33 : matrix[3, 3] of float64 on gpu; h33 : matrix[3, 3] of float64;\n"
    "    h34 : matrix[3, 4] of float32; h22 : matrix[2, 2] of float64;\n"
    "    a23f : matrix[2, 3] of float32; m32f : matrix[3, 2] of float32;\n"
    "    t345 : tensor[3, 4, 5] of float64; t354 : tensor[3, 5, 4] of float64;\n"
    "    tab : matrix[3, 2] of float64; ids : vector[2] of int64;\n"
    "    q43 : matrix[4, 3] of int32; q26 : matrix[2, 6] of int32;\n";

// Runs as the preparation callback of an analyzed program. Its pairs cover the same six names that
// kDeclarations imports from std, so a new import there needs a pair here too.
void Publish(Analyzed& a) {
  BuildPackageTables();
  testing::PublishIntrinsicViews(a, "std",
                                 {{"Dot", "tensor_dot"},
                                  {"Transpose", "tensor_transpose"},
                                  {"Gather", "tensor_gather"},
                                  {"Reshape", "tensor_reshape"},
                                  {"ToDevice", "to_device"},
                                  {"ToHost", "to_host"}});
}

// Unchecked unless asked; the flag matters because the same statement then expects another kernel,
// as f44 := g44 + f44 does with 71 against 108.
Lowered Lower(const std::string& statement, bool checked = false) {
  return testing::LowerFirstStatement(testing::ProgramOf(kDeclarations, statement), Publish, checked);
}

TEST(TensorHelpers, ElementCodesProductSelectorsAndScalarCells) {
  Analyzed a(testing::ProgramOf(kDeclarations, "x := x"), testing::ProgramOptions(),
             ostel::platform::StringEncoding::Utf32, {}, nullptr, Publish);
  const auto* types = a.Root()->TypeRegistry();
  const char* names[] = {"int32", "int64", "float32", "float64", "int8"};
  const std::int64_t codes[] = {0, 1, 2, 3, 1};
  // The two arrays run in parallel, so names[4], int8, expects the same code 1 as int64. The
  // arithmetic cases below meet these codes again as the kernel's first literal.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(tensor::tensorElementCode(types->BuiltInDataType(names[k])), codes[k]) << names[k];
  const auto* f64 = types->BuiltInDataType("float64");
  const auto* f32 = types->BuiltInDataType("float32");
  // The second argument leaves float64 at 68 but moves int32 from 69 to 113, so both values are
  // pinned.
  EXPECT_EQ(tensor::tensorProductSelector(f64, false), 68);
  EXPECT_EQ(tensor::tensorProductSelector(f64, true), 68);
  EXPECT_EQ(tensor::tensorProductSelector(f32, true), 67);
  EXPECT_EQ(tensor::tensorProductSelector(types->BuiltInDataType("int32"), false), 69);
  EXPECT_EQ(tensor::tensorProductSelector(types->BuiltInDataType("int32"), true), 113);
  EXPECT_EQ(tensor::tensorProductSelector(types->BuiltInDataType("int64"), false), 70);
  a.G().currentRoutine = a.Root();
  const qi::Address* value = a.G().copyIntegerLiteralToTemporary(a.Root(), f64, 0, 0);
  // Two spills of the same value at the same index must still get separate cells, otherwise the
  // second store would overwrite an operand that the first address still stands for.
  const qi::Address* first = tensor::spillTensorScalar(a.G(), a.Root(), f64, value, 0);
  const qi::Address* second = tensor::spillTensorScalar(a.G(), a.Root(), f64, value, 0);
  EXPECT_NE(first->Name, second->Name);
  EXPECT_EQ(first->DataType->Size(), 8);
  // The first copyLiteral is the zero made above as the value; each spill then adds one
  // copyLiteral and one storeArrayElement.
  EXPECT_EQ(a.Operations(), (std::vector<std::string>{"copyLiteral", "copyLiteral", "storeArrayElement", "copyLiteral",
                                                      "storeArrayElement"}));
}

TEST(TensorLowering, HostKernelsTakeTheirArgumentsInOrder) {
  struct Case {
    const char* statement;
    bool checked;
    std::vector<std::int64_t> functions;
    // The literal arguments of the last expected call, "" for an address.
    std::vector<std::string> literals;
  };
  // In the arithmetic rows the first literal is the element code and a fixed shape ends in its
  // element count: f44 gives 2 for float32 and 4 * 4 = 16. Transpose, Gather and Reshape start
  // with the element size in bytes instead, 4 for m32f and 8 for t345. The batched product packs
  // two extents in each word: 8589934594 is 2 * 2^32 + 2, and 12884901890 is 3 * 2^32 + 2, the 3
  // being the extent both operands share. Dynamic operands leave "" where the count would be,
  // since it is known only at run time.
  const std::vector<Case> cases = {
      {"f44 := g44 + f44", false, {71}, {"2", "", "", "", "16"}},
      {"f44 := g44 + f44", true, {108}, {"2", "", "", "", "16"}},
      {"p22 := a23 * b32", false, {68}, {"", "", "", "2", "3", "2"}},
      {"t222 := t223 * t232", false, {151}, {"0", "", "", "", "8589934594", "12884901890"}},
      {"t222 := t223 * t232", true, {152}, {"0", "", "", "", "8589934594", "12884901890"}},
      {"f44 := g44 - f44", false, {72}, {"2", "", "", "", "16"}},
      {"f44 := g44 - f44", true, {109}, {"2", "", "", "", "16"}},
      {"f44 := -g44", false, {73}, {"2", "", "", "16"}},
      {"f44 := -g44", true, {110}, {"2", "", "", "16"}},
      {"f44 := s32 * g44", false, {74}, {"2", "", "", "", "16"}},
      // Dynamic vectors in place: the destination resized, then the kernel.
      {"dz := dv + dw", false, {27, 71}, {"3", "", "", "", ""}},
      {"dz := 3.0 * dv", false, {27, 74}, {"3", "", "", "", ""}},
      // A dynamic temporary is emptied and sized in the statement's result region.
      {"x := Dot(dv + dw, dz)", false,
       {id(RuntimeFunction::ResultHeadAddress), id(RuntimeFunction::DynamicArraySupersede), 27, 71, 75},
       {"3", "", "", "", ""}},
      {"x := Dot(dv, v4)", false, {75}, {"3", "", "", "", ""}},
      {"x := Dot(dv, v4)", true, {112}, {"3", "", "", "", ""}},
      {"a23f := Transpose(m32f)", false, {76}, {"4", "", "", "3", "2"}},
      {"t354 := Transpose(t345)", false, {153}, {"8", "", "", "3", "4", "5"}},
      {"p22 := Gather(tab, ids)", false, {154, 155}, {"8", "", "", "", "2", "2"}},
      {"q26 := Reshape(q43)", false, {156}, {"4", "", "", "12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const Lowered lowered = Lower(c.statement, c.checked);
    EXPECT_TRUE(Calls(lowered, c.functions));
    // Takes the last function because resizing and temporary set-up come before the kernel whose
    // arguments are checked.
    EXPECT_EQ(Literals(CallOf(lowered, c.functions.back())), c.literals);
  }
}

TEST(TensorLowering, ExtentGuardsComeBeforeTheKernel) {
  // Two dynamic vectors: one guard of the totals.
  Lowered sum = Lower("dz := dv + dw");
  EXPECT_EQ(Count(sum, "runtimeFailure"), 1);
  // dz is no operand, so the kernel writes straight into it and one copy is saved.
  EXPECT_EQ(sum.counters.TensorResultCopiesElided, 1);
  // Two dynamic matrices: the totals, then the columns; the result is sized by rows and columns.
  // An operand names the destination: the sum goes to a temporary, sized by the guarded rows.
  Lowered matrices = Lower("dm := dm + dn");
  EXPECT_EQ(Count(matrices, "runtimeFailure"), 2);
  EXPECT_TRUE(Calls(matrices, {id(RuntimeFunction::DynamicArraySupersede), 29, 71}));
  EXPECT_EQ(matrices.counters.TensorResultCopiesElided, 0);
  // dn is multiplied by itself and still gets a guard: its extents are unknown here, and a product
  // needs left columns to equal right rows.
  Lowered product = Lower("dm := dn * dn");
  EXPECT_EQ(Count(product, "runtimeFailure"), 1);
  EXPECT_TRUE(Calls(product, {29, 68}));
  // A scale of a sum into the destination: the inner sum goes to a temporary first.
  Lowered nested = Lower("dz := 2.0 * (dz + dv)");
  // Both expectations hold for one lowering, so Calls accepts a part of the call list. The sum
  // reads dz and therefore needs the temporary; the scale then reads only that temporary and may
  // write into dz, which is the single elided copy counted below.
  EXPECT_TRUE(Calls(nested, {id(RuntimeFunction::DynamicArraySupersede), 27, 71}));
  EXPECT_TRUE(Calls(nested, {27, 74}));
  EXPECT_EQ(nested.counters.TensorResultCopiesElided, 1);
  // A negation has one operand, so there are no extents to compare.
  Lowered guarded = Lower("dz := -dv");
  EXPECT_EQ(Count(guarded, "runtimeFailure"), 0);
}

TEST(TensorLowering, SmallHostTensorsBecomeLanes) {
  Lowered lanes = Lower("i24 := j24 + i24");
  EXPECT_TRUE(lanes.calls.empty());
  // One add and one store for each of the 2 * 4 elements.
  EXPECT_EQ(Count(lanes, "add"), 8);
  EXPECT_EQ(Count(lanes, "storeArrayElement"), 8);
  EXPECT_EQ(lanes.counters.TensorSmallShapeOperationsInlined, 1);
  // Checked builds always call the checked kernel.
  Lowered checked = Lower("i24 := j24 + i24", true);
  EXPECT_TRUE(Calls(checked, {108}));
  // A product is never unrolled; a scale is.
  EXPECT_TRUE(Calls(Lower("p22 := a23 * b32"), {68}));
  // The destination is also an operand here, yet 2 * 2 = 4 multiplies are still emitted inline.
  Lowered scale = Lower("p22 := x * p22");
  EXPECT_EQ(Count(scale, "multiply"), 4);
  EXPECT_EQ(Count(Lower("p22 := -p22"), "negate"), 4);
}

TEST(TensorLowering, DeviceKernelsTakeTheirWords) {
  struct Case {
    const char* statement;
    std::vector<std::int64_t> functions;
    std::vector<std::string> literals;  // of the first call
  };
  // The first word of an arithmetic kernel is 256 times an operation number plus the element code:
  // a float32 difference gives 1 * 256 + 2 = 258, a float64 one 259, and a float64 scale 2 * 256 +
  // 3 = 515. These kernels end in an element count, while copies and transfers carry bytes: d33 is
  // 9 * 8 = 72 and h34 is 12 * 4 = 48. Function 130 follows where a freshly made device result is
  // assigned to a device variable; the plain copy d33 := e33 needs only 131.
  const std::vector<Case> cases = {
      {"d34 := e34 - d34", {134, 130}, {"258", "", "", "", "12"}},
      {"d22 := x * d22", {134, 130}, {"515", "", "", "", "4"}},
      {"d33 := e33", {131}, {"", "", "72"}},
      {"d34 := ToDevice(h34)", {128, 130}, {"", "48", ""}},
      {"h22 := ToHost(d22)", {129}, {"", "", "32"}},
      // The fresh difference is released right after the transfer reads it.
      {"h33 := ToHost(e33 - d33)", {134, 129, 188}, {"259", "", "", "", "9"}},
      {"e33 := Transpose(d33)", {135, 130}, {"8", "", "", "3", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    const Lowered lowered = Lower(c.statement);
    EXPECT_TRUE(Calls(lowered, c.functions));
    // Reads the first call, unlike the host table, because here the kernel or transfer leads and
    // the calls after it deal with its result.
    EXPECT_EQ(Literals(CallOf(lowered, c.functions.front())), c.literals);
  }
}

}  // namespace
}  // namespace vorn::generator
