// Tensor types, placement copies and the tensor result rules.
#include <gtest/gtest.h>

#include "ostel/typesystem/testing_test.h"
#include "ostel/typesystem/typesystem.h"

namespace ostel::typesystem {
namespace {

using testing::TypeTest;
using P = PrimitiveDataType;
using Op = TensorOperation;
using Sizes = std::vector<std::int64_t>;
constexpr auto kVorn = DataTypeOrigin::Vorn;

// Helpers that make anonymous tensors in the fixture's arena, so the tables below can spell
// operands by their sizes. Each call makes a new descriptor, which matters where results are
// compared by address.
class Tensors : public TypeTest {
 protected:
  // These initialisers may call prim() because the base fixture is constructed before the members.
  const TypeDescriptor* f32 = prim(P::Float32);
  const TypeDescriptor* i8 = prim(P::Int8);

  // A null element stands for float32 here, so this helper cannot be used to test a missing
  // element type.
  const ArrayTypeDescriptor* Vec(std::int64_t n, const TypeDescriptor* element = nullptr) {
    return NewVectorTypeDescriptor(arena, "", element ? element : f32, kVorn, abi, Dim(n));
  }
  const ArrayTypeDescriptor* Mat(std::int64_t rows, std::int64_t columns, const TypeDescriptor* element = nullptr) {
    return NewMatrixTypeDescriptor(arena, "", element ? element : f32, kVorn, abi, Dim(rows), Dim(columns));
  }
  // The class is the rank-N one whatever the number of sizes; it does not turn into a vector or
  // matrix for one or two of them.
  const ArrayTypeDescriptor* Rank(Sizes sizes, const TypeDescriptor* element = nullptr) {
    std::vector<ArrayDimensionSpecification> dims;
    for (auto s : sizes) dims.push_back(Dim(s));
    return NewRankNTensorTypeDescriptor(arena, "", element ? element : f32, kVorn, abi, dims);
  }
  const TypeDescriptor* DynVec(const TypeDescriptor* element = nullptr) {
    return NewDynamicVectorTypeDescriptor(arena, "", element ? element : f32, kVorn, abi);
  }
  const TypeDescriptor* DynMat(const TypeDescriptor* element = nullptr) {
    return NewDynamicMatrixTypeDescriptor(arena, "", element ? element : f32, kVorn, abi);
  }
  const TypeDescriptor* OnDevice(const TypeDescriptor* t) { return WithDevicePlacement(arena, t); }

  // Empty for whatever is no static array, such as a dynamic tensor. An empty shape alone
  // therefore does not tell what a result is, which is why the tests compare the tensor class as
  // well.
  static Sizes Shape(const TypeDescriptor* t) {
    Sizes out;
    const auto* a = AsInterface<ArrayTypeDescriptor>(t);
    // The null test sits in the loop condition, so a failed cast simply gives no sizes.
    for (std::int64_t i = 0; a && i < a->DimensionCount(); ++i) out.push_back(a->DimensionSize(i));
    return out;
  }
};

TEST_F(Tensors, ConstructorsAndQuestions) {
  // Has the same element, length and size as Vec(4), so the two table rows differ only through the
  // tensor class.
  const auto* plain = NewArrayTypeDescriptorWithDimensions(arena, "", f32, false, kVorn, abi, {Dim(4)});
  // Static sizes are element count times 4 bytes: 2*3*4 elements give 96. Dynamic sizes are those
  // of the handle and say nothing about the elements; the matrix's 40 is five pointers of 8 bytes.
  struct Case {
    const char* what;
    const TypeDescriptor* type;
    TensorClass tensorClass;
    bool dynamic;
    std::int64_t rank;
    std::string name;
    std::int64_t size;
  } cases[] = {
      {"vector", Vec(4), TensorClass::Vector, false, 1, "vector[4] of float32", 16},
      {"matrix", Mat(3, 3), TensorClass::Matrix, false, 2, "matrix[3,3] of float32", 36},
      {"rank 3", Rank({2, 3, 4}), TensorClass::Tensor, false, 3, "tensor[2,3,4] of float32", 96},
      {"dynamic vector", DynVec(), TensorClass::Vector, true, 1, "vector of float32", 32},
      {"dynamic matrix", DynMat(), TensorClass::Matrix, true, 2, "matrix of float32", 40},
      {"plain array", plain, TensorClass::Plain, false, 0, "array[4] of float32", 16},
      {"primitive", f32, TensorClass::Plain, false, 0, "float32", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TensorClassOf(c.type), c.tensorClass) << c.what;
    EXPECT_EQ(IsTensorType(c.type), c.tensorClass != TensorClass::Plain) << c.what;
    EXPECT_EQ(IsDynamicTensorType(c.type), c.dynamic) << c.what;
    EXPECT_EQ(TensorRankOf(c.type), c.rank) << c.what;
    // The plain array must give null although it does have float32 elements.
    EXPECT_EQ(TensorElementTypeOf(c.type), c.tensorClass == TensorClass::Plain ? nullptr : f32) << c.what;
    EXPECT_EQ(c.type->String(), c.name) << c.what;
    EXPECT_EQ(c.type->Size(), c.size) << c.what;
  }
  EXPECT_TRUE(IsVectorType(DynVec()));
  EXPECT_TRUE(IsMatrixType(Mat(1, 1)));

  // The rejected rows cover an integer of two bytes, a bool, a float and a null type.
  struct Element {
    const TypeDescriptor* type;
    bool quantized;
  } elements[] = {{i8, true},   {prim(P::Uint8), true}, {prim(P::Bool), false}, {prim(P::Int16), false},
                  {f32, false}, {nullptr, false}};
  for (const auto& e : elements) EXPECT_EQ(IsQuantizedTensorElement(e.type), e.quantized);
}

TEST_F(Tensors, PlacementCopies) {
  const auto* host = Mat(3, 3);
  // Compared by address: a tensor already in place must come back itself, not as an equal copy.
  EXPECT_EQ(WithHostPlacement(arena, host), host);
  const TypeDescriptor* device = OnDevice(host);
  EXPECT_NE(device, host);
  EXPECT_TRUE(IsDeviceTensorType(device));
  EXPECT_EQ(device->String(), "matrix[3,3] of float32 on gpu");
  // Placement changes the storage: the host matrix takes 9*4 = 36 bytes, while the device one
  // takes 8.
  EXPECT_EQ(device->Size(), 8);
  EXPECT_EQ(OnDevice(device), device);
  const TypeDescriptor* back = WithHostPlacement(arena, device);
  EXPECT_NE(back, device);
  EXPECT_FALSE(IsDeviceTensorType(back));
  // The round trip yields another descriptor, yet one equal to the start, so callers should
  // compare placed types with Equal() and not by address.
  EXPECT_TRUE(back->Equal(host));
  EXPECT_EQ(PlacementClassOf(host), PlacementClass::Host);
  // Only static tensors move; a named copy loses its name.
  const TypeDescriptor* dynamic = DynMat();
  EXPECT_EQ(OnDevice(dynamic), dynamic);
  const auto* named = NewVectorTypeDescriptor(arena, "weights", f32, kVorn, abi, Dim(4));
  // The text is built from the shape, which shows that "weights" was not carried over to the copy.
  EXPECT_EQ(OnDevice(named)->String(), "vector[4] of float32 on gpu");
}

TEST_F(Tensors, Products) {
  // Refused rows leave class and shape as {}; the loop moves on before reading them.
  struct Case {
    const char* what;
    const TypeDescriptor* left;
    const TypeDescriptor* right;
    bool ok;
    TensorClass resultClass;
    Sizes shape;
  } cases[] = {
      {"3x4 by 4x5", Mat(3, 4), Mat(4, 5), true, TensorClass::Matrix, {3, 5}},
      {"3x4 by 5x4", Mat(3, 4), Mat(5, 4), false, {}, {}},
      {"3x4 by vector 4", Mat(3, 4), Vec(4), true, TensorClass::Vector, {3}},
      {"3x4 by vector 3", Mat(3, 4), Vec(3), false, {}, {}},
      {"vector by matrix", Vec(4), Mat(4, 3), false, {}, {}},
      {"vector by vector", Vec(4), Vec(4), false, {}, {}},
      {"batched", Rank({2, 3, 4}), Rank({2, 4, 5}), true, TensorClass::Tensor, {2, 3, 5}},
      {"batch mismatch", Rank({2, 3, 4}), Rank({3, 4, 5}), false, {}, {}},
      {"other element", Mat(3, 4), Mat(4, 5, prim(P::Float64)), false, {}, {}},
      {"host by device", Mat(3, 4), OnDevice(Mat(4, 5)), false, {}, {}},
      {"int8 matrices", Mat(3, 4, i8), Mat(4, 5, i8), false, {}, {}},
  };
  for (const auto& c : cases) {
    auto [result, ok] = TensorArithmeticResultType(arena, Op::Multiplication, c.left, c.right);
    // An assertion that ends the test, because a wrong flag would let the checks below work on a
    // null result.
    ASSERT_EQ(ok, c.ok) << c.what;
    if (!ok) {
      // A refusal must clear the type as well as the flag.
      EXPECT_EQ(result, nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(TensorClassOf(result), c.resultClass) << c.what;
    // For the batched row the leading 2 is kept and 3x4 by 4x5 gives 3x5, hence {2,3,5}.
    EXPECT_EQ(Shape(result), c.shape) << c.what;
    EXPECT_EQ(AsInterface<ArrayTypeDescriptor>(result)->ArrayName(), "") << c.what;
  }

  // Device operands give a device result; scalars scale either way round.
  auto [device, deviceOk] =
      TensorArithmeticResultType(arena, Op::Multiplication, OnDevice(Mat(3, 4)), OnDevice(Mat(4, 5)));
  // Ends the test before the result is looked at if the product was refused.
  ASSERT_TRUE(deviceOk);
  EXPECT_TRUE(IsDeviceTensorType(device));
  const auto* m = Mat(3, 4);
  // Scaling must return the operand's own descriptor, so the pair compares addresses. The explicit
  // template argument turns the array pointer into the base pointer type that the function
  // returns.
  EXPECT_EQ(TensorArithmeticResultType(arena, Op::Multiplication, m, f32),
            std::make_pair<const TypeDescriptor*>(m, true));
  EXPECT_EQ(TensorArithmeticResultType(arena, Op::Multiplication, f32, m),
            std::make_pair<const TypeDescriptor*>(m, true));
  // A float64 scalar does not scale a float32 matrix, since no conversion takes place.
  EXPECT_FALSE(TensorArithmeticResultType(arena, Op::Multiplication, m, prim(P::Float64)).second);
  // Two scalars are refused: these rules need at least one tensor operand.
  EXPECT_FALSE(TensorArithmeticResultType(arena, Op::Multiplication, f32, f32).second);
  // The enum has a fixed underlying type, so casting 7 to it is well defined although no
  // enumerator has that value.
  EXPECT_FALSE(TensorArithmeticResultType(arena, static_cast<Op>(7), m, m).second);
}

TEST_F(Tensors, ResultDimensionsKeepOnlyIndexTypeAndSize) {
  // An index type of 1..3 has three values, which matches the size 3 and lower bound 1 given to
  // the row dimension below.
  const auto* rowIndex = NewSubrangeTypeDescriptor(arena, "", prim(P::Int32), 1, 3, kVorn, abi);
  const auto* left = NewMatrixTypeDescriptor(arena, "", f32, kVorn, abi, Dim(3, 1, rowIndex), Dim(4));
  // 3x4 by 4x5, so dimension 0 of the result comes from the left rows that carry the special index
  // type.
  auto [result, ok] = TensorArithmeticResultType(arena, Op::Multiplication, left, Mat(4, 5));
  ASSERT_TRUE(ok);
  const auto* a = AsInterface<ArrayTypeDescriptor>(result);
  // The index type is carried over as the same descriptor.
  EXPECT_EQ(a->DimensionIndexType(0), rowIndex);
  // The source dimension starts at 1; the result must start at 0 again.
  EXPECT_EQ(a->DimensionLowerBound(0), 0);
  EXPECT_FALSE(a->IsPacked());
}

TEST_F(Tensors, AdditionAndDynamicOperands) {
  // Operands are kept in variables because the table expects results by address; a second Vec(4)
  // would be equal but not the same descriptor.
  const auto* v4 = Vec(4);
  const TypeDescriptor* dv = DynVec();
  const TypeDescriptor* dm = DynMat();
  const auto* m34 = Mat(3, 4);
  // Each expected result is one of the operands, so these rows also show that no new type is made.
  // Between a static and a dynamic vector, the static one is expected in either order.
  struct Case {
    const char* what;
    Op op;
    const TypeDescriptor* left;
    const TypeDescriptor* right;
    const TypeDescriptor* result;  // none: refused; arena-made results are checked by shape below
  } cases[] = {
      {"equal vectors", Op::Addition, v4, Vec(4), v4},
      {"vector lengths differ", Op::Subtraction, v4, Vec(5), nullptr},
      {"static left, dynamic right", Op::Addition, v4, dv, v4},
      {"dynamic left, static right", Op::Addition, dv, v4, v4},
      {"dynamic vector and matrix", Op::Addition, dv, dm, nullptr},
      {"device static with dynamic", Op::Addition, OnDevice(v4), dv, nullptr},
      {"int8 dynamic", Op::Addition, DynVec(i8), DynVec(i8), nullptr},
      {"dynamic times scalar", Op::Multiplication, dv, f32, dv},
      {"scalar times dynamic", Op::Multiplication, f32, dm, dm},
      {"dynamic matrix by static matrix", Op::Multiplication, dm, m34, dm},
      {"static matrix by dynamic matrix", Op::Multiplication, m34, dm, dm},
      {"dynamic matrix by dynamic vector", Op::Multiplication, dm, dv, dv},
      {"dynamic vector by dynamic matrix", Op::Multiplication, dv, dm, nullptr},
  };
  for (const auto& c : cases) {
    auto [result, ok] = TensorArithmeticResultType(arena, c.op, c.left, c.right);
    // The expected pointer serves as the flag too: null means that the operation must be refused.
    EXPECT_EQ(ok, c.result != nullptr) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
  // New vectors: a static matrix keeps its rows; a dynamic matrix by a static vector is dynamic.
  auto [rows, rowsOk] = TensorArithmeticResultType(arena, Op::Multiplication, m34, dv);
  ASSERT_TRUE(rowsOk);
  // The 3 is the row count of the 3x4 matrix; the dynamic vector adds no size.
  EXPECT_EQ(Shape(rows), Sizes{3});
  EXPECT_TRUE(IsVectorType(rows) && !IsDynamicTensorType(rows));
  // The static vector of 4 tells only the inner size. The rows of the matrix stay unknown, so the
  // result has to be dynamic.
  auto [dynamic, dynamicOk] = TensorArithmeticResultType(arena, Op::Multiplication, dm, v4);
  ASSERT_TRUE(dynamicOk);
  EXPECT_TRUE(IsVectorType(dynamic) && IsDynamicTensorType(dynamic));
}

TEST_F(Tensors, Sums) {
  // Three different sizes, so that dropping the wrong dimension shows up in the shape.
  const auto* t = Rank({2, 3, 4});
  // Both ends of the axis range are covered: 3 is one past the last axis of a rank-3 tensor, and
  // -1 does not mean the last one. A rank-4 tensor still has class Tensor after losing one
  // dimension, while a rank-3 one becomes a matrix.
  struct Case {
    const char* what;
    const TypeDescriptor* type;
    std::int64_t axis;
    bool along, ok;
    TensorClass resultClass;
    Sizes shape;
  } cases[] = {
      {"axis 1", t, 1, true, true, TensorClass::Matrix, {2, 4}},
      {"axis 0", t, 0, true, true, TensorClass::Matrix, {3, 4}},
      {"axis 3", t, 3, true, false, {}, {}},
      {"axis -1", t, -1, true, false, {}, {}},
      {"rank 4 axis 0", Rank({2, 3, 4, 5}), 0, true, true, TensorClass::Tensor, {3, 4, 5}},
      {"matrix axis 1", Mat(3, 4), 1, true, true, TensorClass::Vector, {3}},
      {"device matrix", OnDevice(Mat(3, 4)), 0, true, true, TensorClass::Vector, {4}},
      {"dynamic matrix", DynMat(), 1, true, true, TensorClass::Vector, {}},
      {"dynamic matrix axis 2", DynMat(), 2, true, false, {}, {}},
      {"plain array",
       NewArrayTypeDescriptorWithDimensions(arena, "", f32, false, kVorn, abi, {Dim(3)}),
       0,
       true,
       false,
       {},
       {}},
  };
  for (const auto& c : cases) {
    auto [result, ok] = TensorSumResultType(arena, c.type, c.axis, c.along, abi);
    ASSERT_EQ(ok, c.ok) << c.what;
    if (!ok) continue;
    EXPECT_EQ(TensorClassOf(result), c.resultClass) << c.what;
    // For the dynamic matrix the expected shape is empty, so there the class check above carries
    // the weight.
    EXPECT_EQ(Shape(result), c.shape) << c.what;
    // Holds for the device matrix row too: its sum is a host vector.
    EXPECT_FALSE(IsDeviceTensorType(result)) << c.what;
  }
  // A full sum, a dynamic vector along its axis and a vector along its axis give the element.
  EXPECT_EQ(TensorSumResultType(arena, t, 9, false, abi), std::make_pair(f32, true));
  EXPECT_EQ(TensorSumResultType(arena, DynVec(), 0, true, abi), std::make_pair(f32, true));
  // One dimension less than a vector is no tensor at all, so the element type itself comes back.
  EXPECT_EQ(TensorSumResultType(arena, Vec(4), 0, true, abi), std::make_pair(f32, true));
}

TEST_F(Tensors, WideningProducts) {
  // The accumulator differs from the operands' element types, so a result that kept int8 would be
  // noticed.
  const TypeDescriptor* i32 = prim(P::Int32);
  // The dynamic flag is needed next to the shape, because a dynamic result has an empty one. A
  // static matrix by a dynamic matrix must be dynamic, as its columns are unknown, but by a
  // dynamic vector it stays static with 3 rows.
  struct Case {
    const char* what;
    const TypeDescriptor* left;
    const TypeDescriptor* right;
    bool ok;
    TensorClass resultClass;
    bool dynamic;
    Sizes shape;
  } cases[] = {
      {"int8 matrices", Mat(3, 4, i8), Mat(4, 5, i8), true, TensorClass::Matrix, false, {3, 5}},
      {"uint8 matrix by vector",
       Mat(3, 4, prim(P::Uint8)),
       Vec(4, prim(P::Uint8)),
       true,
       TensorClass::Vector,
       false,
       {3}},
      {"size mismatch", Mat(3, 4, i8), Mat(5, 5, i8), false, {}, false, {}},
      {"float elements", Mat(3, 4), Mat(4, 5), false, {}, false, {}},
      {"mixed elements", Mat(3, 4, i8), Mat(4, 5, prim(P::Uint8)), false, {}, false, {}},
      {"vector left", Vec(4, i8), Mat(4, 5, i8), false, {}, false, {}},
      {"device operand", Mat(3, 4, i8), OnDevice(Mat(4, 5, i8)), false, {}, false, {}},
      {"dynamic right matrix", Mat(3, 4, i8), DynMat(i8), true, TensorClass::Matrix, true, {}},
      {"static matrix by dynamic vector", Mat(3, 4, i8), DynVec(i8), true, TensorClass::Vector, false, {3}},
      {"dynamic matrix by vector", DynMat(i8), Vec(4, i8), true, TensorClass::Vector, true, {}},
  };
  for (const auto& c : cases) {
    auto [result, ok] = TensorWideningProductResultType(arena, c.left, c.right, i32, abi);
    // Stops at the first wrong flag, before a refused and therefore null result could be used
    // below.
    ASSERT_EQ(ok, c.ok) << c.what;
    if (!ok) continue;
    EXPECT_EQ(TensorClassOf(result), c.resultClass) << c.what;
    EXPECT_EQ(IsDynamicTensorType(result), c.dynamic) << c.what;
    EXPECT_EQ(Shape(result), c.shape) << c.what;
    // The element must be the accumulator type, not that of the operands.
    EXPECT_TRUE(TensorElementTypeOf(result)->Equal(i32)) << c.what;
  }
}

TEST_F(Tensors, AdoptionAndDotProducts) {
  EXPECT_TRUE(TensorAdoptsStaticValue(DynVec(), Vec(4)));
  EXPECT_TRUE(TensorAdoptsStaticValue(DynMat(), Mat(2, 2)));
  // Adoption does not cross classes: a dynamic vector cannot take a matrix.
  EXPECT_FALSE(TensorAdoptsStaticValue(DynVec(), Mat(2, 2)));
  // The source has to be static, so two dynamic vectors do not count as adoption.
  EXPECT_FALSE(TensorAdoptsStaticValue(DynVec(), DynVec()));
  // Placement decides here; the same vector on the host is accepted above.
  EXPECT_FALSE(TensorAdoptsStaticValue(DynVec(), OnDevice(Vec(4))));
  // The target must be dynamic, so even equal static vectors give false.
  EXPECT_FALSE(TensorAdoptsStaticValue(Vec(4), Vec(4)));
  EXPECT_FALSE(TensorAdoptsStaticValue(DynVec(prim(P::Float64)), Vec(4)));

  EXPECT_TRUE(TensorDotAdmissible(Vec(4), Vec(4)));
  // Static lengths must agree, whereas the next line accepts a dynamic vector whose length is
  // unknown.
  EXPECT_FALSE(TensorDotAdmissible(Vec(4), Vec(5)));
  EXPECT_TRUE(TensorDotAdmissible(Vec(4), DynVec()));
  // The operands are equal, so it is the one-byte integer element that causes the refusal.
  EXPECT_FALSE(TensorDotAdmissible(Vec(4, i8), Vec(4, i8)));
  // A matrix with a single row is still of class matrix and does not pass as a vector.
  EXPECT_FALSE(TensorDotAdmissible(Mat(1, 4), Vec(4)));
  EXPECT_FALSE(TensorDotAdmissible(Vec(4), Vec(4, prim(P::Float64))));
}

}  // namespace
}  // namespace ostel::typesystem
