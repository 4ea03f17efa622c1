// The tensor intrinsics declare no parameters and no return type in the library contract: the
// routines here are their whole signature. Each judges the argument types of one call and, on
// success, stores the call's result type on it; on failure it reports one error and stores
// nothing. An argument of unknown type was reported where it arose, so a routine that reads it
// stays silent. The IR generator reads the stored type to choose shapes, placements and kernels.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/registry.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"
#include "vorn/analyzer/call_messages.h"
#include "vorn/analyzer/intrinsic_call.h"
#include "vorn/analyzer/intrinsics.h"
#include "vorn/analyzer/static_analysis.h"

namespace vorn::analyzer {

namespace ts = ostel::typesystem;
using ast::NodeKind;
using ts::DataTypeKind;
using ts::TensorClass;
using ts::DataTypeOrigin;

namespace {

// Reported when a tracked operand is present but the value halves do not form a valid pair.
constexpr Failure kTrackedVerbWants = 5473;
constexpr Failure kRecordedFormHostSide = 5486;
constexpr Failure kSumAxisOutside = 5521;
// Shared by reshape and slice spread, whose result shape is read from the assignment's
// destination.
constexpr Failure kShapeFromTarget = 5526;
constexpr Failure kReshapeTarget = 5527;
constexpr Failure kReshapeCellCount = 5528;
constexpr Failure kSliceSpreadTarget = 5529;

constexpr DataTypeOrigin kTrackedOrigin = DataTypeOrigin::Vorn | DataTypeOrigin::UserDefined;

// Must describe the same conditions that imageOperandAdmitted tests, since it is shown when that
// test fails.
const char* const kImageText =
    "a channels-first static tensor[batch, channels, height, width] over one float element type";

bool IsTracked(const TypeDescriptor* type) { return type != nullptr && type->Kind() == DataTypeKind::Tracked; }
bool IsDynamic(const TypeDescriptor* type) { return type != nullptr && type->Kind() == DataTypeKind::DynamicArray; }
// A dynamic matrix has another kind and a tracked value is a wrapper, so both fail here; callers
// unwrap tracked types first.
bool IsStaticTensor(const TypeDescriptor* type) {
  return type != nullptr && type->Kind() == DataTypeKind::Array && ts::TensorClassOf(type) != TensorClass::Plain;
}
// Builds on the static test, so a dynamic or tracked type answers false whatever it holds.
bool IsDevice(const TypeDescriptor* type) { return IsStaticTensor(type) && ts::IsDeviceTensorType(type); }
// A null on either side counts as different, so two missing element types do not match each other.
bool Same(const TypeDescriptor* a, const TypeDescriptor* b) { return a != nullptr && b != nullptr && a->Equal(b); }
const ts::ArrayTypeDescriptor* AsArray(const TypeDescriptor* type) {
  return IsStaticTensor(type) ? static_cast<const ts::ArrayTypeDescriptor*>(type) : nullptr;
}
// Gives an empty list for anything but a static tensor, so a caller must establish the kind and
// rank before indexing into the result.
std::vector<ts::ArrayDimensionSpecification> DimensionsOf(const TypeDescriptor* type) {
  const auto* array = AsArray(type);
  return array != nullptr ? array->Dimensions() : std::vector<ts::ArrayDimensionSpecification>{};
}
// The product of the extents, so [2, 3, 4] gives 24. A type without static dimensions gives 1,
// which is why reshape checks for a static tensor first.
std::int64_t CellCount(const TypeDescriptor* type) {
  std::int64_t count = 1;
  for (const auto& dimension : DimensionsOf(type)) count *= dimension.Size;
  return count;
}

// One call of a tensor intrinsic, with what every routine reads.
struct tensorCall : intrinsicCallSite {
  // True when any of the first n arguments has the unknown type (or is missing).
  bool AnyUnknown(std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) {
      if (IsUnknown(Type(i))) return true;
    }
    return false;
  }
  ts::TypeArena& Arena() const { return Registry()->Arena(); }
  const TypeDescriptor* Int64() const { return Registry()->BuiltInDataType("int64"); }
  // Extents made here are zero-based whatever bounds the operand had: a size of 5 covers indices 0
  // to 4.
  ts::ArrayDimensionSpecification Built(std::int64_t size) const {
    ts::ArrayDimensionSpecification dimension;
    dimension.IndexType = Int64();
    dimension.LowerBound = 0;
    dimension.Size = size;
    return dimension;
  }
  const TypeDescriptor* Tracked(const TypeDescriptor* type) const {
    const TypeDescriptor* tracked = ts::NewTrackedTypeDescriptor(Arena(), type, kTrackedOrigin, Registry()->Abi());
    // Keeps the plain type when no tracked descriptor can be made, so the call still receives a
    // result type.
    return tracked != nullptr ? tracked : type;
  }
  // 5220 at the argument of the 1-based position, naming its type as written.
  void Refuse(std::size_t position, const std::string& wanted) const {
    // Positions count from 1 in messages and from 0 in the argument list, so position 2 reads
    // argument 1.
    ast::Expression* argument = Argument(position - 1);
    // A missing argument has no place in the source, so the error falls back to the call itself.
    analysis.appendError(kIntrinsicArgumentType, argument != nullptr ? argument->Index() : use->Index(),
                         {static_cast<std::int64_t>(position), name, wanted, Type(position - 1)});
  }
  // The integer value of a literal argument; anything else (a named constant too) is refused.
  std::pair<std::int64_t, bool> ConstantArgument(std::size_t i, const std::string& wanted) const {
    ast::Expression* argument = Argument(i);
    if (argument != nullptr && argument->Kind() == NodeKind::LiteralUse) {
      auto [value, found] = ast::IntegerLiteralValue(static_cast<ast::LiteralUse*>(argument));
      // The flag tells the caller whether the value may be used; when it is false the error is
      // already out and the caller just returns.
      if (found) return {value, true};
    }
    Refuse(i + 1, wanted);
    return {0, false};
  }
  // The assignment destination's type when the call is the direct value of an assignment;
  // otherwise 5526 and none.
  const TypeDescriptor* TargetType() const {
    ast::Node* parent = use->Parent();
    if (parent != nullptr && parent->Kind() == NodeKind::AssignmentStatement) {
      auto* assignment = static_cast<ast::AssignmentStatement*>(parent);
      // The call must be the whole right-hand side. In x := f(a) + b the parent is the sum, so no
      // destination shape is taken from x.
      if (assignment->Expression() == use && assignment->Identifier() != nullptr) {
        // The destination's type may still be unknown; both callers then return without a second
        // report.
        return assignment->Identifier()->DataType();
      }
    }
    analysis.appendError(kShapeFromTarget, use->Index(), {name});
    return nullptr;
  }
  const TypeDescriptor* Vector(const TypeDescriptor* element, DataTypeOrigin origin, std::int64_t size) const {
    return ts::NewVectorTypeDescriptor(Arena(), "", element, origin, Registry()->Abi(), Built(size));
  }
  // Takes whole dimension records and not sizes, so that a transpose can carry the operand's index
  // types and lower bounds over to the result.
  const TypeDescriptor* Matrix(const TypeDescriptor* element, DataTypeOrigin origin,
                               ts::ArrayDimensionSpecification rows, ts::ArrayDimensionSpecification columns) const {
    return ts::NewMatrixTypeDescriptor(Arena(), "", element, origin, Registry()->Abi(), std::move(rows),
                                       std::move(columns));
  }
  const TypeDescriptor* RankN(const TypeDescriptor* element, DataTypeOrigin origin,
                              std::vector<ts::ArrayDimensionSpecification> dimensions) const {
    return ts::NewRankNTensorTypeDescriptor(Arena(), "", element, origin, Registry()->Abi(), std::move(dimensions));
  }
  // Carries no extents, for results whose row or column count is known only at run time.
  const TypeDescriptor* DynamicMatrix(const TypeDescriptor* element, DataTypeOrigin origin) const {
    return ts::NewDynamicMatrixTypeDescriptor(Arena(), "", element, origin, Registry()->Abi());
  }
};

// A fresh result placed like its operand.
const TypeDescriptor* PlacedLike(const TypeDescriptor* result, const TypeDescriptor* operand) {
  // The stamp changes the descriptor it is given, so the result must be newly made; handing in an
  // operand's own type would move that operand as well.
  if (IsDevice(operand)) ts::StampDevicePlacement(result);
  return result;
}

}  // namespace

// Requires exactly four static axes, which lets callers index dimensions 0 to 3 without further
// checks. Placement is not tested, so a device image passes; a tracked image must be reduced to
// its value half first.
bool imageOperandAdmitted(const TypeDescriptor* type) {
  return IsStaticTensor(type) && ts::TensorClassOf(type) == TensorClass::Tensor && DimensionsOf(type).size() == 4 &&
         isPrimitiveFloat(ts::TensorElementTypeOf(type));
}

const TypeDescriptor* trailingTransposedRankNType(ts::TypeArena& arena, const TypeDescriptor* type,
                                                  const ts::AbiPtr& abi) {
  auto dimensions = DimensionsOf(type);
  // Works on a copy of the dimensions, leaving the operand's type as it was. Leading axes stay in
  // place: [8, 2, 3] becomes [8, 3, 2].
  if (dimensions.size() >= 2) std::swap(dimensions[dimensions.size() - 1], dimensions[dimensions.size() - 2]);
  const TypeDescriptor* result =
      ts::NewRankNTensorTypeDescriptor(arena, "", ts::TensorElementTypeOf(type), type->Origin(), abi, dimensions);
  return PlacedLike(result, type);
}

void checkIntrinsicTensorDotArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(2)) return;
  const TypeDescriptor* first = call.Type(0);
  const TypeDescriptor* second = call.Type(1);
  // One tracked operand is enough to take this path; the value halves then let a tracked and a
  // plain vector be compared as two plain types.
  if (IsTracked(first) || IsTracked(second)) {
    const TypeDescriptor* a = trackedValueHalf(first);
    const TypeDescriptor* b = trackedValueHalf(second);
    // Tested before the shapes, so a device operand is reported as a placement problem even when
    // the vectors would also disagree.
    if (IsDevice(a) || IsDevice(b)) {
      analysis.appendError(kRecordedFormHostSide, use->Index(), {name});
    } else if (ts::TensorDotAdmissible(a, b)) {
      // The dot product yields a single element, here wrapped as tracked.
      call.Stamp(call.Tracked(ts::TensorElementTypeOf(a)));
    } else {
      // Names the operand at fault: the first when it is not a vector, otherwise the second, which
      // failed to match it.
      analysis.appendError(kTrackedVerbWants, use->Index(),
                           {name, "two vectors of one shape and float element type", ts::IsVectorType(a) ? b : a});
    }
    return;
  }
  // Checked apart from the pairing so that the error lands on the first argument when it is no
  // vector, and on the second when only the match fails.
  if (!ts::IsVectorType(first)) {
    call.Refuse(1, "a vector");
  } else if (ts::TensorDotAdmissible(first, second)) {
    call.Stamp(ts::TensorElementTypeOf(first));
  } else {
    call.Refuse(2, "a vector of the same shape and element type");
  }
}

void checkIntrinsicTensorTransposeArguments(staticAnalysis& analysis, ast::IdentifierUse* use,
                                            const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(1)) return;
  const TypeDescriptor* given = call.Type(0);
  const TypeDescriptor* inner = trackedValueHalf(given);
  const TypeDescriptor* result = nullptr;
  const auto tensorClass = ts::TensorClassOf(inner);
  // Tensors of higher rank come first and must be static; a dynamic one falls through to the
  // refusal at the end.
  if (tensorClass == TensorClass::Tensor && IsStaticTensor(inner)) {
    result = trailingTransposedRankNType(call.Arena(), inner, call.Registry()->Abi());
  } else if (tensorClass == TensorClass::Matrix && IsDynamic(inner)) {
    // A dynamic matrix has no extents in its type, so its transpose has the same type. Stamping
    // the given type also keeps a tracked wrapper in place.
    call.Stamp(given);
    return;
  } else if (tensorClass == TensorClass::Matrix) {
    // Only a static matrix reaches this branch, so both dimensions exist; a [2, 3] operand gives
    // [3, 2].
    const auto dimensions = DimensionsOf(inner);
    result = PlacedLike(call.Matrix(ts::TensorElementTypeOf(inner), inner->Origin(), dimensions[1], dimensions[0]),
                        inner);
  } else {
    call.Refuse(1, "a matrix");
    return;
  }
  // The shape was worked out on the value half, so a tracked operand needs its wrapper put back.
  call.Stamp(IsTracked(given) ? call.Tracked(result) : result);
}

void checkIntrinsicSpreadArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(2)) return;
  const TypeDescriptor* vector = call.Type(0);
  const TypeDescriptor* count = call.Type(1);
  if (!ts::IsVectorType(vector) || IsDevice(vector)) {
    call.Refuse(1, "a host vector");
    return;
  }
  // The count need not be a literal, which is why the result is a dynamic matrix and not one with
  // a fixed number of copies.
  if (!Same(count, call.Int64()) && !ts::CanAssignWithImplicitPromotion(count, call.Int64())) {
    call.Refuse(2, "an integer count");
    return;
  }
  // Both spreads answer one type; which way the copies run is the generator's business.
  call.Stamp(call.DynamicMatrix(ts::TensorElementTypeOf(vector), vector->Origin()));
}

void checkIntrinsicSliceSpreadArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(1)) return;
  const TypeDescriptor* matrix = call.Type(0);
  // A tracked matrix is refused here too, because the static test fails on its wrapper.
  if (!IsStaticTensor(matrix) || ts::TensorClassOf(matrix) != TensorClass::Matrix || IsDevice(matrix)) {
    call.Refuse(1, "a plain host static matrix");
    return;
  }
  // Read after the matrix is accepted, so a call with a bad operand and no destination gets one
  // error and not two.
  const TypeDescriptor* target = call.TargetType();
  if (target == nullptr) return;
  if (IsUnknown(target)) return;
  const auto wanted = DimensionsOf(matrix);
  const auto dimensions = DimensionsOf(target);
  const std::size_t n = dimensions.size();
  // The destination supplies the leading axes and the matrix must match the last two: [3, 4] fits
  // a [2, 5, 3, 4] destination. A plain [3, 4] destination fails, as at least one added axis is
  // required. The rank test comes before the two reads that index from the end.
  if (IsStaticTensor(target) && !IsDevice(target) && Same(ts::TensorElementTypeOf(target), ts::TensorElementTypeOf(matrix)) &&
      n > 2 && dimensions[n - 2].Size == wanted[0].Size && dimensions[n - 1].Size == wanted[1].Size) {
    call.Stamp(target);
    return;
  }
  analysis.appendError(kSliceSpreadTarget, use->Index(), {name, target, matrix});
}

void checkIntrinsicTensorGatherArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(2)) return;
  const TypeDescriptor* table = call.Type(0);
  const TypeDescriptor* indices = call.Type(1);
  const TypeDescriptor* inner = trackedValueHalf(table);
  // Accepts a static or a dynamic matrix, tracked or not; the cases are told apart further down.
  if (ts::TensorClassOf(inner) != TensorClass::Matrix) {
    call.Refuse(1, "a host or device matrix table");
    return;
  }
  // Comes before the vector test so that a tracked index vector gets the specific message and not
  // the general one.
  if (IsTracked(indices)) {
    call.Refuse(2, "a plain int64 index vector; indices steer movement and are never tracked");
    return;
  }
  if (!ts::IsVectorType(indices) || IsDevice(indices) || !Same(ts::TensorElementTypeOf(indices), call.Int64())) {
    call.Refuse(2, "a host vector of int64");
    return;
  }
  const TypeDescriptor* element = ts::TensorElementTypeOf(inner);
  const TypeDescriptor* result = nullptr;
  if (IsDynamic(indices) && IsDevice(inner)) {
    // The device copy would move a row count no compile-time fact gives.
    call.Refuse(2, "a host int64 index vector of static extents when the table lives on the device");
    return;
  }
  // One dynamic operand is enough to lose an extent: the indices give the row count and the table
  // gives the column count.
  if (IsDynamic(inner) || IsDynamic(indices)) {
    result = call.DynamicMatrix(element, inner->Origin());
  } else {
    // One row per index and the table's width: five indices into a [100, 16] table give [5, 16].
    const auto rows = DimensionsOf(indices);
    const auto columns = DimensionsOf(inner);
    result = PlacedLike(call.Matrix(element, inner->Origin(), call.Built(rows[0].Size), call.Built(columns[1].Size)),
                        inner);
  }
  call.Stamp(IsTracked(table) ? call.Tracked(result) : result);
}

void checkIntrinsicTensorReshapeArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(1)) return;
  const TypeDescriptor* given = call.Type(0);
  // The tests run on the value half; whether the result is tracked is decided later from the
  // operand alone.
  const TypeDescriptor* inner = trackedValueHalf(given);
  if (!IsStaticTensor(inner)) {
    call.Refuse(1, "a static-shaped vector, matrix, or tensor");
    return;
  }
  const TypeDescriptor* target = call.TargetType();
  if (target == nullptr || IsUnknown(target)) return;
  // A tracked destination is compared by its value half, so the shape inside it can be used.
  const TypeDescriptor* shape = trackedValueHalf(target);
  const TypeDescriptor* element = ts::TensorElementTypeOf(inner);
  // A reshape neither converts elements nor crosses between host and device, so both must already
  // agree before the cells are counted.
  if (IsStaticTensor(shape) && Same(ts::TensorElementTypeOf(shape), element) && IsDevice(shape) == IsDevice(inner)) {
    const std::int64_t cells = CellCount(inner);
    const std::int64_t targetCells = CellCount(shape);
    // Rank and extents may change freely while the total holds: [2, 6] fits [3, 4] at 12 cells
    // each, but [3, 5] with 15 is refused.
    if (cells == targetCells) {
      call.Stamp(IsTracked(given) ? call.Tracked(shape) : shape);
    } else {
      // Kept apart from the general target error so that the message can show both shapes with
      // their counts.
      analysis.appendError(kReshapeCellCount, use->Index(), {name, inner, cells, shape, targetCells});
    }
    return;
  }
  // Reached when the destination is not a static tensor, or differs in element type or placement.
  analysis.appendError(kReshapeTarget, use->Index(), {name, shape, element});
}

void checkIntrinsicTensorConv2dArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(2)) return;
  const TypeDescriptor* input = trackedValueHalf(call.Type(0));
  const TypeDescriptor* weights = trackedValueHalf(call.Type(1));
  if (!imageOperandAdmitted(input)) {
    call.Refuse(1, kImageText);
    return;
  }
  // The weights must pass the same four-axis float test as the image, which makes the kernel
  // indexing below valid.
  if (!imageOperandAdmitted(weights) || !Same(ts::TensorElementTypeOf(weights), ts::TensorElementTypeOf(input))) {
    call.Refuse(2, "a weight stack tensor[out, in, kh, kw] over the input's own float element type");
    return;
  }
  const auto image = DimensionsOf(input);
  const auto kernel = DimensionsOf(weights);
  // Axis 1 is the channel axis of the image and the input axis of the weights; axis 0 of the
  // weights sets the result's channels.
  if (kernel[1].Size != image[1].Size) {
    call.Refuse(2, "a weight stack whose second axis carries the input's channel count");
    return;
  }
  if (IsDevice(input) != IsDevice(weights)) {
    call.Refuse(2, "a weight stack in the input's own storage world; ToDevice and ToHost are the crossings");
    return;
  }
  // Stride and padding must be literals because the result's extents are computed from them here.
  // Each is read in turn, so a call with two bad values reports the first.
  auto [stride, strideFound] =
      call.ConstantArgument(2, "a constant stride of at least one, because the result's shape depends on it");
  if (!strideFound) return;
  auto [padding, paddingFound] =
      call.ConstantArgument(3, "a constant padding of at least zero, because the result's shape depends on it");
  if (!paddingFound) return;
  // Has to come before the result's extents are computed, since a stride of zero would divide by
  // zero there.
  if (stride < 1 || padding < 0) {
    call.Refuse(3, "a stride of at least one and a padding of at least zero");
    return;
  }
  // Padding is added on both sides of each axis, so height 28 with padding 1 becomes 30.
  const std::int64_t height = image[2].Size + 2 * padding;
  const std::int64_t width = image[3].Size + 2 * padding;
  // Keeps the differences below from going negative, so each result axis holds at least one window
  // position.
  if (height < kernel[2].Size || width < kernel[3].Size) {
    call.Refuse(2, "a kernel window no larger than the padded image");
    return;
  }
  // The batch size comes from the image and the channels from the weights. For an [8, 3, 28, 28]
  // image, [16, 3, 3, 3] weights, stride 2 and padding 1, each side is (30 - 3) / 2 + 1 = 14,
  // giving [8, 16, 14, 14].
  const TypeDescriptor* result = PlacedLike(
      call.RankN(ts::TensorElementTypeOf(input), input->Origin(),
                 {call.Built(image[0].Size), call.Built(kernel[0].Size),
                  call.Built((height - kernel[2].Size) / stride + 1), call.Built((width - kernel[3].Size) / stride + 1)}),
      input);
  // A single tracked operand, image or weights, makes the result tracked.
  call.Stamp(IsTracked(call.Type(0)) || IsTracked(call.Type(1)) ? call.Tracked(result) : result);
}

void checkIntrinsicTensorPoolArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(1)) return;
  const TypeDescriptor* image = trackedValueHalf(call.Type(0));
  if (!imageOperandAdmitted(image)) {
    call.Refuse(1, kImageText);
    return;
  }
  auto [window, found] =
      call.ConstantArgument(1, "a constant window extent of at least one, because the result's shape depends on it");
  if (!found) return;
  const auto dimensions = DimensionsOf(image);
  // The lower bound is tested first, which keeps a zero window away from the divisions. A window
  // larger than either image axis divides to 0 and is refused.
  if (window < 1 || dimensions[2].Size / window < 1 || dimensions[3].Size / window < 1) {
    call.Refuse(2, "a window extent of at least one with at least one whole window on each image axis");
    return;
  }
  // Batch and channels pass through and each image side is divided by the window, dropping a
  // partial one: 14 with window 2 gives 7, and 14 with window 4 gives 3.
  const TypeDescriptor* result = PlacedLike(
      call.RankN(ts::TensorElementTypeOf(image), image->Origin(),
                 {call.Built(dimensions[0].Size), call.Built(dimensions[1].Size),
                  call.Built(dimensions[2].Size / window), call.Built(dimensions[3].Size / window)}),
      image);
  call.Stamp(IsTracked(call.Type(0)) ? call.Tracked(result) : result);
}

void checkIntrinsicTensorBatchNormArguments(staticAnalysis& analysis, ast::IdentifierUse* use,
                                            const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(3)) return;
  const TypeDescriptor* image = trackedValueHalf(call.Type(0));
  if (!imageOperandAdmitted(image)) {
    call.Refuse(1, kImageText);
    return;
  }
  // Both vectors need one entry per channel, so an [8, 16, 14, 14] image calls for two vectors of
  // 16.
  const std::int64_t channels = DimensionsOf(image)[1].Size;
  // Positions are 1-based to suit Refuse, hence the minus one when the type is read. The loop
  // stops at the first vector that fails.
  for (std::size_t position = 2; position <= 3; ++position) {
    const TypeDescriptor* vector = trackedValueHalf(call.Type(position - 1));
    // The static and vector tests come first because the last one reads dimension 0, which a
    // dynamic vector does not have.
    if (!IsStaticTensor(vector) || !ts::IsVectorType(vector) || IsDevice(vector) != IsDevice(image) ||
        !Same(ts::TensorElementTypeOf(vector), ts::TensorElementTypeOf(image)) ||
        DimensionsOf(vector)[0].Size != channels) {
      call.Refuse(position,
                  "a vector of the image's channel count over its own float element type, in the image's storage "
                  "world");
      return;
    }
  }
  const bool tracked = IsTracked(call.Type(0)) || IsTracked(call.Type(1)) || IsTracked(call.Type(2));
  // The shape does not change, so the image's own type is reused and brings its placement along;
  // no new descriptor needs stamping.
  call.Stamp(tracked ? call.Tracked(image) : image);
}

namespace {

// The image tests the channel statistics and the channel scale share; false once one refused.
bool PlainHostImage(const tensorCall& call) {
  const TypeDescriptor* image = call.Type(0);
  // These two tests come before the general one, which would accept a device image and would
  // answer a tracked one without saying how to convert it. A tracked value is not seen as a device
  // tensor here, so it gets the second message wherever its half lives.
  if (IsDevice(image)) {
    call.Refuse(1, "a host image tensor; the running statistics live host-side, so cross with ToHost first");
  } else if (IsTracked(image)) {
    call.Refuse(1, "a plain image tensor; read a tracked value's half into a plain twin first");
  } else if (!imageOperandAdmitted(image)) {
    call.Refuse(1, kImageText);
  } else {
    return true;
  }
  return false;
}

}  // namespace

void checkIntrinsicTensorChannelStatArguments(staticAnalysis& analysis, ast::IdentifierUse* use,
                                              const std::string& name) {
  tensorCall call{analysis, use, name};
  // The unknown test stands first so that PlainHostImage does not report an argument whose error
  // is already out.
  if (call.AnyUnknown(1) || !PlainHostImage(call)) return;
  const TypeDescriptor* image = call.Type(0);
  // One value per channel: an [8, 16, 14, 14] image gives a vector of 16.
  call.Stamp(call.Vector(ts::TensorElementTypeOf(image), image->Origin(), DimensionsOf(image)[1].Size));
}

void checkIntrinsicTensorChannelScaleArguments(staticAnalysis& analysis, ast::IdentifierUse* use,
                                               const std::string& name) {
  tensorCall call{analysis, use, name};
  // Only the image is tested for the unknown kind: the vectors are judged like any argument.
  if (call.AnyUnknown(1) || !PlainHostImage(call)) return;
  const TypeDescriptor* image = call.Type(0);
  const std::int64_t channels = DimensionsOf(image)[1].Size;
  for (std::size_t position = 2; position <= 3; ++position) {
    const TypeDescriptor* vector = call.Type(position - 1);
    // Unlike batch normalisation, this form refuses tracked and device vectors, matching the plain
    // host image it has just required.
    if (IsTracked(vector) || !IsStaticTensor(vector) || !ts::IsVectorType(vector) || IsDevice(vector) ||
        !Same(ts::TensorElementTypeOf(vector), ts::TensorElementTypeOf(image)) ||
        DimensionsOf(vector)[0].Size != channels) {
      call.Refuse(position, "a plain vector of the image's channel count over its own float element type");
      return;
    }
  }
  call.Stamp(image);
}

void checkIntrinsicSumArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(1)) return;
  const TypeDescriptor* tensor = call.Type(0);
  // Dynamic vectors and matrices are not ruled out by these tests, since no static shape is asked
  // for.
  if (ts::TensorClassOf(tensor) == TensorClass::Plain || IsDevice(tensor) ||
      ts::IsQuantizedTensorElement(ts::TensorElementTypeOf(tensor))) {
    call.Refuse(1, "a host vector, matrix, or tensor of a computing element family (float32, float64, int32, int64)");
    return;
  }
  // With one argument the whole tensor is summed; a second argument names the axis to sum along.
  const bool alongAxis = use->Arguments().size() > 1;
  std::int64_t axis = 0;
  if (alongAxis) {
    auto [value, found] = call.ConstantArgument(1, "a constant integer axis, because the result's shape depends on it");
    if (!found) return;
    const std::int64_t rank = ts::TensorRankOf(tensor);
    // Axes count from 0, so a matrix of rank 2 accepts 0 and 1 and refuses 2.
    if (value < 0 || value >= rank) {
      // The argument is known to exist here, because its literal value has just been read.
      analysis.appendError(kSumAxisOutside, call.Argument(1)->Index(), {value, tensor, rank});
      return;
    }
    axis = value;
  }
  // The flag has to go along with the axis: without it, an axis of 0 could not be told from a sum
  // over everything.
  auto [result, found] = ts::TensorSumResultType(call.Arena(), tensor, axis, alongAxis, call.Registry()->Abi());
  if (found) call.Stamp(result);
}

void checkIntrinsicWideningProductArguments(staticAnalysis& analysis, ast::IdentifierUse* use,
                                            const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(2)) return;
  // The element and shape rules are applied inside this call, which says only whether the pair
  // fits. A mismatch in either operand is therefore reported at the first argument.
  auto [result, found] = ts::TensorWideningProductResultType(call.Arena(), call.Type(0), call.Type(1),
                                                             call.Registry()->BuiltInDataType("int32"),
                                                             call.Registry()->Abi());
  if (found) {
    call.Stamp(result);
  } else {
    call.Refuse(1, "a matrix of int8 or uint8 times a matrix or vector of the same element, their shapes agreeing");
  }
}

void checkIntrinsicToDeviceArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(1)) return;
  const TypeDescriptor* tensor = call.Type(0);
  // Dynamic and tracked values fail the static test, and a tensor already on the device is refused
  // and not passed through.
  if (IsStaticTensor(tensor) && !IsDevice(tensor) &&
      isSupportedDeviceElementType(call.Registry(), ts::TensorElementTypeOf(tensor))) {
    // Produces a separate type for the result, so the operand keeps its host placement.
    call.Stamp(ts::WithDevicePlacement(call.Arena(), tensor));
    return;
  }
  call.Refuse(1, "a plain host static tensor of float32 or float64");
}

void checkIntrinsicToHostArguments(staticAnalysis& analysis, ast::IdentifierUse* use, const std::string& name) {
  tensorCall call{analysis, use, name};
  if (call.AnyUnknown(1)) return;
  const TypeDescriptor* tensor = call.Type(0);
  // A device type is by definition a static tensor here, so no further shape test is needed; a
  // tracked value is refused even if its half lives on the device.
  if (IsDevice(tensor)) {
    call.Stamp(ts::WithHostPlacement(call.Arena(), tensor));
    return;
  }
  call.Refuse(1, "a device tensor — a value declared 'on gpu'");
}

}  // namespace vorn::analyzer
