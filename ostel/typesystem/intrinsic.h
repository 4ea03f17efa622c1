// The intrinsic functions: calls that the compiler understands itself. Library contracts name
// them by these names, and the analyzer and the IR generator key their rule tables by the kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ostel::typesystem {

// X(value name, text, returns a value)
#define OSTEL_INTRINSIC_KINDS(X)                           \
  X(None, "none", false)                                   \
  X(Length, "length", true)                                \
  X(Append, "append", false)                               \
  X(Succ, "succ", true)                                    \
  X(Pred, "pred", true)                                    \
  X(Ord, "ord", true)                                      \
  X(Chr, "chr", true)                                      \
  X(High, "high", true)                                    \
  X(Low, "low", true)                                      \
  X(SizeOf, "size_of", true)                               \
  X(Reserve, "reserve", false)                             \
  X(ToString, "to_string", true)                           \
  X(Clear, "clear", false)                                 \
  X(Inc, "inc", false)                                     \
  X(Dec, "dec", false)                                     \
  X(Assert, "assert", false)                               \
  X(Panic, "panic", false)                                 \
  X(Hash, "hash", true)                                    \
  X(Count, "count", true)                                  \
  X(NextOne, "next_one", true)                             \
  X(NextZero, "next_zero", true)                           \
  X(EnumName, "enum_name", true)                           \
  X(FailureTraceDepth, "failure_trace_depth", true)        \
  X(FailureTracePrint, "failure_trace_print", false)       \
  X(Yield, "yield", false)                                 \
  X(TaskCancelled, "task_cancelled", true)                 \
  X(ScopeDeadline, "scope_deadline", false)                \
  X(ScopeTimedOut, "scope_timed_out", true)                \
  X(TensorDot, "tensor_dot", true)                         \
  X(TensorTranspose, "tensor_transpose", true)             \
  X(Part, "part", true)                                    \
  X(Span, "span", true)                                    \
  X(TapeBackward, "tape_backward", false)                  \
  X(TapeGradient, "tape_gradient", true)                   \
  X(ToDevice, "to_device", true)                           \
  X(ToHost, "to_host", true)                               \
  X(Capacity, "capacity", true)                            \
  X(Resize, "resize", false)                               \
  X(Rows, "rows", true)                                    \
  X(Columns, "columns", true)                              \
  X(TensorRowSpread, "tensor_row_spread", true)            \
  X(TensorColumnSpread, "tensor_column_spread", true)      \
  X(TensorSum, "tensor_sum", true)                         \
  X(TensorWideningProduct, "tensor_widening_product", true) \
  X(TensorGather, "tensor_gather", true)                   \
  X(TensorReshape, "tensor_reshape", true)                 \
  X(TensorConv2d, "tensor_conv2d", true)                   \
  X(TensorMaxpool, "tensor_maxpool", true)                 \
  X(TensorAvgpool, "tensor_avgpool", true)                 \
  X(TensorBatchnorm, "tensor_batchnorm", true)             \
  X(TensorChannelMean, "tensor_channel_mean", true)        \
  X(TensorChannelVariance, "tensor_channel_variance", true) \
  X(TensorChannelScale, "tensor_channel_scale", true)      \
  X(TensorSliceSpread, "tensor_slice_spread", true)

enum class IntrinsicKind : std::int32_t {
#define OSTEL_INTRINSIC_ENUM(name, text, returns) name,
  OSTEL_INTRINSIC_KINDS(OSTEL_INTRINSIC_ENUM)
#undef OSTEL_INTRINSIC_ENUM
};

// The number of kinds, "none" included.
constexpr std::int32_t kIntrinsicKindCount = 54;

// The kind's name; the empty text outside the table.
std::string String(IntrinsicKind kind);
// Whether a call of the intrinsic yields a value; false outside the table.
bool ReturnsValue(IntrinsicKind kind);
// The kind named exactly name, and true; None and false otherwise ("none" has no entry by name).
std::pair<IntrinsicKind, bool> IntrinsicKindByName(std::string_view name);

}  // namespace ostel::typesystem
