// The runtime routines that compiled programs call, named by number throughout the compiler and
// turned into their assembler labels only when assembly text is written.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostel::platform {

// The one table of runtime routines, in id order from 0. Ids 0 to 21 are defined by the runtime
// assembly unit the compiler emits into every program ("rt." labels); the rest come from the
// runtime library archives ("__vorn_" labels).
#define OSTEL_RUNTIME_FUNCTIONS(X) \
  X(CreateStaticLink, "rt.create_static_link") \
  X(FollowStaticLink, "rt.follow_static_link") \
  X(AdoptRootFrame, "rt.adopt_root_frame") \
  X(RootStaticLink, "rt.root_static_link") \
  X(StringCompare, "rt.string_compare") \
  X(RuntimeFailure, "rt.runtime_failure") \
  X(HeapAllocate, "rt.heap_allocate") \
  X(HeapDeallocate, "rt.heap_deallocate") \
  X(DeferProgram, "rt.defer_program") \
  X(DeferPushCell, "rt.defer_push_cell") \
  X(DeferPushMarker, "rt.defer_push_marker") \
  X(DeferPop, "rt.defer_pop") \
  X(RegionAllocate, "rt.region_allocate") \
  X(RegionAllocateProgram, "rt.region_allocate_program") \
  X(RegionAllocateChecked, "rt.region_allocate_checked") \
  X(RegionAllocateProgramChecked, "rt.region_allocate_program_checked") \
  X(HeapAllocateChecked, "rt.heap_allocate_checked") \
  X(HeapDeallocateChecked, "rt.heap_deallocate_checked") \
  X(DeferPushTyped, "rt.defer_push_typed") \
  X(ProgramHead, "rt.program_head") \
  X(DeferProgramTyped, "rt.defer_program_typed") \
  X(HeapEnterSubtreeChecked, "rt.heap_enter_subtree_checked") \
  X(StringConcat, "__vorn_string_concat") \
  X(DynamicArrayCopy, "__vorn_dynamic_array_copy") \
  X(DynamicArrayAppend, "__vorn_dynamic_array_append") \
  X(DynamicArrayAppendRun, "__vorn_dynamic_array_append_run") \
  X(DynamicArrayReserve, "__vorn_dynamic_array_reserve") \
  X(DynamicArrayResize, "__vorn_dynamic_array_resize") \
  X(DynamicMatrixCopy, "__vorn_dynamic_matrix_copy") \
  X(DynamicMatrixResize, "__vorn_dynamic_matrix_resize") \
  X(StringbufferToString, "__vorn_stringbuffer_to_string") \
  X(StringbufferAppendUtf8, "__vorn_stringbuffer_append_utf8") \
  X(StringbufferAppendCodePointUtf8, "__vorn_stringbuffer_append_code_point_utf8") \
  X(StringCodePointAtUtf8, "__vorn_string_code_point_at_utf8") \
  X(StringOffsetOfUtf8, "__vorn_string_offset_of_utf8") \
  X(StringDecodeAtUtf8, "__vorn_string_decode_at_utf8") \
  X(StringAdvanceUtf8, "__vorn_string_advance_utf8") \
  X(RuntimeFailureReportMessage, "__vorn_runtime_failure_report_message") \
  X(MapHashWord, "__vorn_map_hash_word") \
  X(MapHashString, "__vorn_map_hash_string") \
  X(BitsCount, "__vorn_bits_count") \
  X(BitsNextOne, "__vorn_bits_next_one") \
  X(BitsNextZero, "__vorn_bits_next_zero") \
  X(MarshalString, "__vorn_marshal_string") \
  X(MarshalStringArray, "__vorn_marshal_string_array") \
  X(MarshalRelease, "__vorn_marshal_release") \
  X(StringCodePointAtUtf32, "__vorn_string_code_point_at_utf32") \
  X(EnumName, "__vorn_enum_name") \
  X(StringOrder, "__vorn_string_order") \
  X(FailureTraceSeed, "__vorn_failure_trace_seed") \
  X(FailureTraceHop, "__vorn_failure_trace_hop") \
  X(FailureTraceDepth, "__vorn_failure_trace_depth") \
  X(FailureTracePrint, "__vorn_failure_trace_print") \
  X(TaskSpawn, "__vorn_task_spawn") \
  X(TaskYield, "__vorn_task_yield") \
  X(TaskScopeDrain, "__vorn_task_scope_drain") \
  X(TaskScopeCancel, "__vorn_task_scope_cancel") \
  X(TaskOwnScope, "__vorn_task_own_scope") \
  X(TaskSafepoint, "__vorn_task_safepoint") \
  X(TaskScopeTake, "__vorn_task_scope_take") \
  X(TaskCancelled, "__vorn_task_cancelled") \
  X(TaskScopeTakeError, "__vorn_task_scope_take_error") \
  X(TaskScopeSetOwner, "__vorn_task_scope_set_owner") \
  X(TaskScopeDeadline, "__vorn_task_scope_deadline") \
  X(TaskScopeTimedOut, "__vorn_task_scope_timed_out") \
  X(TaskScopeSettle, "__vorn_task_scope_settle") \
  X(LiftCError, "__vorn_lift_c_error") \
  X(TensorProductF32, "__vorn_tensor_product_f32") \
  X(TensorProductF64, "__vorn_tensor_product_f64") \
  X(TensorProductI32, "__vorn_tensor_product_i32") \
  X(TensorProductI64, "__vorn_tensor_product_i64") \
  X(TensorAdd, "__vorn_tensor_add") \
  X(TensorSubtract, "__vorn_tensor_subtract") \
  X(TensorNegate, "__vorn_tensor_negate") \
  X(TensorScale, "__vorn_tensor_scale") \
  X(TensorDot, "__vorn_tensor_dot") \
  X(TensorTranspose, "__vorn_tensor_transpose") \
  X(TaskScopeLockAcquire, "__vorn_task_scope_lock_acquire") \
  X(TaskScopeLockRelease, "__vorn_task_scope_lock_release") \
  X(TaskCarriersConfigure, "__vorn_task_carriers_configure") \
  X(WideMul, "__vorn_wide_mul") \
  X(WideDivide, "__vorn_wide_divide") \
  X(WideModulo, "__vorn_wide_modulo") \
  X(WideShiftLeft, "__vorn_wide_shift_left") \
  X(WideShiftRight, "__vorn_wide_shift_right") \
  X(GeneratorOpen, "__vorn_generator_open") \
  X(GeneratorSlot, "__vorn_generator_slot") \
  X(GeneratorCurrentSlot, "__vorn_generator_current_slot") \
  X(GeneratorPull, "__vorn_generator_pull") \
  X(GeneratorEmit, "__vorn_generator_emit") \
  X(GeneratorClose, "__vorn_generator_close") \
  X(ResultHeadAddress, "__vorn_result_head_address") \
  X(ResultMarkPosition, "__vorn_result_mark_position") \
  X(ResultReleaseTo, "__vorn_result_release_to") \
  X(GeneratorChannel, "__vorn_generator_channel") \
  X(ChannelStart, "__vorn_channel_start") \
  X(ChannelAttach, "__vorn_channel_attach") \
  X(SelectRound, "__vorn_select_round") \
  X(TaskNowMillis, "__vorn_task_now_millis") \
  X(StringEqualWindow, "__vorn_string_equal_window") \
  X(StringPart, "__vorn_string_part") \
  X(StringpartToString, "__vorn_stringpart_to_string") \
  X(StringHashWindow, "__vorn_string_hash_window") \
  X(StringbufferAppendWindowUtf8, "__vorn_stringbuffer_append_window_utf8") \
  X(StringMeasureWindowUtf8, "__vorn_string_measure_window_utf8") \
  X(StringPartAtUtf8, "__vorn_string_part_at_utf8") \
  X(StringPartAdvanceUtf8, "__vorn_string_part_advance_utf8") \
  X(StringConcatBounded, "__vorn_string_concat_bounded") \
  X(TensorAddChecked, "__vorn_tensor_add_checked") \
  X(TensorSubtractChecked, "__vorn_tensor_subtract_checked") \
  X(TensorNegateChecked, "__vorn_tensor_negate_checked") \
  X(TensorScaleChecked, "__vorn_tensor_scale_checked") \
  X(TensorDotChecked, "__vorn_tensor_dot_checked") \
  X(TensorProductI32Checked, "__vorn_tensor_product_i32_checked") \
  X(TensorProductI64Checked, "__vorn_tensor_product_i64_checked") \
  X(SpanClamp, "__vorn_span_clamp") \
  X(TapeBegin, "__vorn_tape_begin") \
  X(TapeEnd, "__vorn_tape_end") \
  X(TapeOperand, "__vorn_tape_operand") \
  X(TapeBinary, "__vorn_tape_binary") \
  X(TapeUnary, "__vorn_tape_unary") \
  X(TapeBackward, "__vorn_tape_backward") \
  X(TapeGradient, "__vorn_tape_gradient") \
  X(TapeTensorOperand, "__vorn_tape_tensor_operand") \
  X(TapeTensorBinary, "__vorn_tape_tensor_binary") \
  X(TapeTensorUnary, "__vorn_tape_tensor_unary") \
  X(TapeTensorGradient, "__vorn_tape_tensor_gradient") \
  X(TapeTensorTernary, "__vorn_tape_tensor_ternary") \
  X(GpuToDevice, "__vorn_gpu_to_device") \
  X(GpuToHost, "__vorn_gpu_to_host") \
  X(GpuAssignMoved, "__vorn_gpu_assign_moved") \
  X(GpuAssignCopy, "__vorn_gpu_assign_copy") \
  X(GpuProductF32, "__vorn_gpu_product_f32") \
  X(GpuProductF64, "__vorn_gpu_product_f64") \
  X(GpuElementwise, "__vorn_gpu_elementwise") \
  X(GpuTranspose, "__vorn_gpu_transpose") \
  X(GpuMatrixMap, "__vorn_gpu_matrix_map") \
  X(GpuLayernormF32, "__vorn_gpu_layernorm_f32") \
  X(GpuLayernormF64, "__vorn_gpu_layernorm_f64") \
  X(GpuCrossentropyF32, "__vorn_gpu_crossentropy_f32") \
  X(GpuCrossentropyF64, "__vorn_gpu_crossentropy_f64") \
  X(GpuAdamStep, "__vorn_gpu_adam_step") \
  X(DynamicArrayFitForOverwrite, "__vorn_dynamic_array_fit_for_overwrite") \
  X(TensorRowSpread, "__vorn_tensor_row_spread") \
  X(TensorColumnSpread, "__vorn_tensor_column_spread") \
  X(TensorAxisSum, "__vorn_tensor_axis_sum") \
  X(TensorAxisSumChecked, "__vorn_tensor_axis_sum_checked") \
  X(TensorProductI8, "__vorn_tensor_product_i8") \
  X(TensorProductU8, "__vorn_tensor_product_u8") \
  X(TensorProductI8Checked, "__vorn_tensor_product_i8_checked") \
  X(TensorProductU8Checked, "__vorn_tensor_product_u8_checked") \
  X(TensorProductBatched, "__vorn_tensor_product_batched") \
  X(TensorProductBatchedChecked, "__vorn_tensor_product_batched_checked") \
  X(TensorTransposeBatched, "__vorn_tensor_transpose_batched") \
  X(TensorGatherGuard, "__vorn_tensor_gather_guard") \
  X(TensorGather, "__vorn_tensor_gather") \
  X(TensorReshape, "__vorn_tensor_reshape") \
  X(TensorConv2d, "__vorn_tensor_conv2d") \
  X(TensorMaxpool, "__vorn_tensor_maxpool") \
  X(TensorAvgpool, "__vorn_tensor_avgpool") \
  X(TensorBatchnorm, "__vorn_tensor_batchnorm") \
  X(TensorChannelMean, "__vorn_tensor_channel_mean") \
  X(TensorChannelVariance, "__vorn_tensor_channel_variance") \
  X(TensorChannelScale, "__vorn_tensor_channel_scale") \
  X(GpuProductBatched, "__vorn_gpu_product_batched") \
  X(GpuTransposeBatched, "__vorn_gpu_transpose_batched") \
  X(GpuGather, "__vorn_gpu_gather") \
  X(GpuRmsnormF32, "__vorn_gpu_rmsnorm_f32") \
  X(GpuRmsnormF64, "__vorn_gpu_rmsnorm_f64") \
  X(GpuHadamard, "__vorn_gpu_hadamard") \
  X(GpuDivide, "__vorn_gpu_divide") \
  X(GpuAdamwStep, "__vorn_gpu_adamw_step") \
  X(GpuClipGradNorm, "__vorn_gpu_clip_grad_norm") \
  X(GpuConv2d, "__vorn_gpu_conv2d") \
  X(GpuMaxpool, "__vorn_gpu_maxpool") \
  X(GpuAvgpool, "__vorn_gpu_avgpool") \
  X(GpuBatchnorm, "__vorn_gpu_batchnorm") \
  X(GpuSgdStep, "__vorn_gpu_sgd_step") \
  X(GpuReshape, "__vorn_gpu_reshape") \
  X(StringCopy, "__vorn_string_copy") \
  X(MemoryReset, "__vorn_memory_reset") \
  X(DescriptorsHome, "__vorn_descriptors_home") \
  X(DescriptorsHomeElements, "__vorn_descriptors_home_elements") \
  X(DescriptorsRelease, "__vorn_descriptors_release") \
  X(DeferPushCellLayout, "__vorn_defer_push_cell_layout") \
  X(DeferProgramLayout, "__vorn_defer_program_layout") \
  X(DynamicArraySupersede, "__vorn_dynamic_array_supersede") \
  X(DynamicArrayTransfer, "__vorn_dynamic_array_transfer") \
  X(GpuRelease, "__vorn_gpu_release")

// The ids come from row position alone: no enumerator has an initializer, so the first row is 0,
// StringConcat is 22 and GpuRelease is 188. Adding a row in the middle or moving one renumbers
// every row after it. The label array and RuntimeFunctionCount expand the same table and follow
// along, but code that writes an id as a plain number does not. The fixed underlying type makes a
// cast from any 32-bit integer well defined, so a value need not name a routine; GetRuntimeLabel
// checks the range for that reason.
enum class RuntimeFunction : std::int32_t {
// Keeps the name of a row and drops its label, so X(StringConcat, "__vorn_string_concat") turns
// into the enumerator "StringConcat,". The label parameter has to be there even though it is not
// used, because each row passes two arguments. The comma after the last row is allowed in an
// enumerator list. The macro is removed again right after use, so it does not leak into the files
// that include this header.
#define OSTEL_RUNTIME_FUNCTION_ENUMERATOR(name, label) name,
  // The macro name is passed without parentheses, so it is not expanded here but once for each row
  // inside the table. Two rows with the same name fail to compile at this point, as a repeated
  // enumerator; two rows with the same label do not, since the label is dropped. In the table each
  // row but the last must end with a backslash: a row without one ends the macro early, and the
  // rows below it become stray text.
  OSTEL_RUNTIME_FUNCTIONS(OSTEL_RUNTIME_FUNCTION_ENUMERATOR)
#undef OSTEL_RUNTIME_FUNCTION_ENUMERATOR
};

// The number of runtime routines (ids 0 to RuntimeFunctionCount - 1).
inline constexpr std::int32_t RuntimeFunctionCount = 0
#define OSTEL_RUNTIME_FUNCTION_COUNT(name, label) +1
    OSTEL_RUNTIME_FUNCTIONS(OSTEL_RUNTIME_FUNCTION_COUNT)
#undef OSTEL_RUNTIME_FUNCTION_COUNT
    ;

// The assembler label of a runtime routine; the empty text for an id without one.
std::string_view GetRuntimeLabel(RuntimeFunction function);

// The runtime unit's jump routines: each "rt." routine is a branch to the runtime library function
// that does its work, so the caller's arguments and return address reach that function unchanged.
// In this order, the checked-heap routines last; they exist only in a runtime unit for the
// checked heap.
struct RuntimeJump {
  // The routine whose label the jump is placed under; GetRuntimeLabel turns it into text, so
  // HeapAllocate gives "rt.heap_allocate". It belongs to the ids 0 to 21, the ones with "rt."
  // labels. Six of those have no row here, CreateStaticLink to RuntimeFailure (ids 0 to 5),
  // because they are not plain jumps. Rows are not in id order either: DeferPushTyped (18) stands
  // before DeferPop (11). Find a routine by comparing this field, not by using its id as an index.
  RuntimeFunction Routine;
  // The full symbol name of the library function to branch to. It cannot be worked out from the
  // routine's label: "rt.heap_allocate" goes to "__vorn_new" and "rt.program_head" to
  // "__vorn_program_head_address". These functions have no row in OSTEL_RUNTIME_FUNCTIONS, so they
  // have no id, and GetRuntimeLabel does not return their names. The compiler does not check the
  // spelling; a name that no library defines shows up only when a program is linked. The view
  // points at a string literal, so it stays valid for the whole run.
  std::string_view Target;
  // True for the last five rows, whose routines all end in "Checked", and false for the eleven
  // before them. A checked routine has its own row next to its unchecked counterpart where there
  // is one: RegionAllocate branches to "__vorn_region_allocate_cell" and RegionAllocateChecked to
  // "__vorn_region_allocate_cell_checked". Code that walks the table has to test this flag, since
  // the table itself holds both kinds whatever heap is in use. HeapEnterSubtreeChecked has no
  // unchecked counterpart.
  bool CheckedHeap;
};
// Sixteen rows; the array takes its size from the list, so a new row needs no count changed. Put
// an unchecked row before the first checked one to keep the order stated above. Since a jump
// leaves arguments and return address as they are, the target must take the same arguments in the
// same registers as the routine and return its result the same way; a target that differs needs a
// routine of its own instead of a row here. Being inline constexpr, the table is one object shared
// by all files that include it.
inline constexpr RuntimeJump RuntimeJumps[] = {
    {RuntimeFunction::HeapAllocate, "__vorn_new", false},
    {RuntimeFunction::HeapDeallocate, "__vorn_dispose", false},
    {RuntimeFunction::DeferProgram, "__vorn_defer_program", false},
    {RuntimeFunction::DeferPushCell, "__vorn_defer_push_cell", false},
    {RuntimeFunction::DeferPushMarker, "__vorn_defer_push_marker", false},
    {RuntimeFunction::DeferPushTyped, "__vorn_defer_push_typed", false},
    {RuntimeFunction::DeferPop, "__vorn_defer_pop", false},
    {RuntimeFunction::ProgramHead, "__vorn_program_head_address", false},
    {RuntimeFunction::DeferProgramTyped, "__vorn_defer_program_typed", false},
    {RuntimeFunction::RegionAllocate, "__vorn_region_allocate_cell", false},
    {RuntimeFunction::RegionAllocateProgram, "__vorn_region_allocate_program_cell", false},
    {RuntimeFunction::RegionAllocateChecked, "__vorn_region_allocate_cell_checked", true},
    {RuntimeFunction::RegionAllocateProgramChecked, "__vorn_region_allocate_program_cell_checked", true},
    {RuntimeFunction::HeapAllocateChecked, "__vorn_new_checked", true},
    {RuntimeFunction::HeapDeallocateChecked, "__vorn_dispose_checked", true},
    {RuntimeFunction::HeapEnterSubtreeChecked, "__vorn_enter_subtree_checked", true},
};

}  // namespace ostel::platform
