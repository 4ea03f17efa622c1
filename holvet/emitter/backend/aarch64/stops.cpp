// The operation lowering's dispatch to the value families that are built, and the operations whose
// AArch64 sequences are not built yet. Each operation not built stops the compilation with NotBuiltYet
// naming the quarvel operation, which the driver reports as a diagnostic (exit 1,
// no crash report); nothing is appended.
#include "holvet/emitter/backend/aarch64/internal.h"
#include "holvet/emitter/backend/aarch64/operations.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

// Connects the abstract operation interface of the back end to the free functions that emit the
// AArch64 sequences. Each method either forwards its arguments to one such function or raises a
// failure that names the operation. The object holds no state: unit, homes and scratch registers
// are reached through the context handed in with each call, so calls depend on each other only
// through that context. Parameters that a sequence does not need are left unnamed and go no
// further.
[[noreturn]] void Stop(std::string_view operation) {
  RaiseNotBuiltYet("the AArch64 back end cannot lower operation " + std::string(operation) + " yet");
}
// Takes the name from the operation itself, so that the message uses the same spelling as the rest
// of the compiler and the wording stays in the overload above.
[[noreturn]] void Stop(qi::Operation operation) { Stop(OperationName(operation)); }

// Methods must keep the signatures of the interface even where the lowering needs less, which is
// why several drop a type or a label list.
class operationLowering final : public OperationLowering {
 public:
  // The byte size alone determines the request; the type is not passed on. Of the two label lists
  // only the second, the operation's own labels, is forwarded.
  void Allocate(OperationContext& context, const TypeDescriptor*, std::int64_t size, const std::string& result,
                const Labels&, const Labels& labels, std::int64_t index) override {
    lowerAllocate(context, size, result, labels, index);
  }
  // Differs from the plain allocation by the region, a name that is passed on next to the result's
  // name.
  void AllocateActivationRegion(OperationContext& context, const TypeDescriptor*, std::int64_t size,
                                const std::string& region, const std::string& result, const Labels&,
                                const Labels& labels, std::int64_t index) override {
    lowerAllocateActivationRegion(context, size, region, result, labels, index);
  }
  void AllocateDynamicArray(OperationContext&, const TypeDescriptor*, const std::string&, const std::string&,
                            const std::string&, const Labels&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::AllocateDynamicArray);
  }
  // Takes no region operand, unlike the activation form: the lowering is given only the size and
  // the result.
  void AllocateProgramRegion(OperationContext& context, const TypeDescriptor*, std::int64_t size,
                             const std::string& result, const Labels&, const Labels& labels,
                             std::int64_t index) override {
    lowerAllocateProgramRegion(context, size, result, labels, index);
  }
  // One entry serves all binary operations, and the operation value selects the sequence. The
  // internal labels are passed on here, separately from the labels of the operation itself.
  void Arithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* left, const qi::Address* right, const qi::Address* result,
                  const Labels& internal, const Labels& labels, std::int64_t index) override {
    lowerArithmetic(context, operation, type, left, right, result, internal, labels, index);
  }
  void BeginDisposeSubtree(OperationContext& context, const std::string& pointer, const Labels& labels,
                           std::int64_t index) override {
    lowerBeginDisposeSubtree(context, pointer, labels, index);
  }
  void BoundsCheck(OperationContext&, const std::string&, std::int64_t, const std::string&, const Labels&,
                   std::int64_t) override {
    Stop(qi::Operation::BoundsCheck);
  }
  // The function's identity is passed on unresolved; its label, its argument limit and whether it
  // carries a failure position are settled in lowerCallRuntime.
  void CallRuntime(OperationContext& context, ostel::platform::RuntimeFunction function,
                   const std::vector<const qi::Address*>& arguments, const qi::Address* result, const Labels& labels,
                   std::int64_t index) override {
    lowerCallRuntime(context, function, arguments, result, labels, index);
  }
  // Both types are needed, since the pair decides the conversion; the internal labels are
  // forwarded as for the binary operations.
  void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
            const qi::Address* source, const qi::Address* destination, const Labels& internal, const Labels& labels,
            std::int64_t index) override {
    lowerCast(context, from, to, source, destination, internal, labels, index);
  }
  // The type describes the operands being compared, while the result has an address of its own.
  void Comparison(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* left, const qi::Address* right, const qi::Address* result,
                  const Labels& internal, const Labels& labels, std::int64_t index) override {
    lowerComparison(context, operation, type, left, right, result, internal, labels, index);
  }
  // The pointer's name is enough for the lowering, so its type stops here.
  void Deallocate(OperationContext& context, const TypeDescriptor*, const std::string& pointer, const Labels& labels,
                  std::int64_t index) override {
    lowerDeallocate(context, pointer, labels, index);
  }
  // Body and argument block are passed as names, whereas the result is a full address like that of
  // a runtime call.
  void GeneratorOpen(OperationContext& context, const std::string& body, const std::string& argumentBlock,
                     const qi::Address* result, const Labels& labels, std::int64_t index) override {
    lowerGeneratorOpen(context, body, argumentBlock, result, labels, index);
  }
  void LoadDynamicArrayField(OperationContext&, const Home&, std::int32_t, bool, std::int64_t, const std::string&,
                             const Labels&, std::int64_t) override {
    Stop(qi::Operation::LoadDynamicArrayField);
  }
  // Has no input operand: the lowering receives only the temporary that takes the head.
  void LoadProgramHead(OperationContext& context, const std::string& result, const Labels& labels,
                       std::int64_t index) override {
    lowerLoadProgramHead(context, result, labels, index);
  }
  void NilCheck(OperationContext&, const Home&, std::int32_t, const Labels&, std::int64_t) override {
    Stop(qi::Operation::NilCheck);
  }
  // Both types go along, as the offset has a type of its own, independent of the pointer's.
  void PointerOffset(OperationContext& context, const TypeDescriptor* pointerType, const TypeDescriptor* offsetType,
                     const std::string& pointer, const std::string& offset, const std::string& result,
                     const Labels& labels, std::int64_t index) override {
    lowerPointerOffset(context, pointerType, offsetType, pointer, offset, result, labels, index);
  }
  // Three names are handed over in a fixed order, head, slot, result. All are plain strings, so
  // the compiler would not notice a swap.
  void PopActivationCleanup(OperationContext& context, const std::string& head, const std::string& slot,
                            const std::string& result, const Labels& labels, std::int64_t index) override {
    lowerPopActivationCleanup(context, head, slot, result, labels, index);
  }
  // Registers a number only, without a pointer; the two activation forms that follow take a
  // pointer as well.
  void RegisterActivationMarker(OperationContext& context, const std::string& head, std::int64_t marker,
                                const Labels& labels, std::int64_t index) override {
    lowerRegisterActivationMarker(context, head, marker, labels, index);
  }
  // Carries no marker, in contrast to the typed form, so the pointer is all that is registered
  // under this head.
  void RegisterActivationOwned(OperationContext& context, const std::string& head, const std::string& pointer,
                               const Labels& labels, std::int64_t index) override {
    lowerRegisterActivationOwned(context, head, pointer, labels, index);
  }
  // Passes pointer and marker together; the marker is an integer here, where the program-wide
  // typed form takes the name of a routine.
  void RegisterActivationTyped(OperationContext& context, const std::string& head, const std::string& pointer,
                               std::int64_t marker, const Labels& labels, std::int64_t index) override {
    lowerRegisterActivationTyped(context, head, pointer, marker, labels, index);
  }
  // No head is passed, unlike the activation forms, and the type is dropped.
  void RegisterProgramOwned(OperationContext& context, const TypeDescriptor*, const std::string& pointer,
                            const Labels& labels, std::int64_t index) override {
    lowerRegisterProgramOwned(context, pointer, labels, index);
  }
  // The routine is forwarded by name; the type descriptor is not needed beside it.
  void RegisterProgramTyped(OperationContext& context, const TypeDescriptor*, const std::string& pointer,
                            const std::string& routine, const Labels& labels, std::int64_t index) override {
    lowerRegisterProgramTyped(context, pointer, routine, labels, index);
  }
  // Body, argument block and scope are all strings, so their order must match that of
  // lowerTaskSchedule. There is no result operand.
  void TaskSchedule(OperationContext& context, const std::string& body, const std::string& argumentBlock,
                    const std::string& scope, const Labels& labels, std::int64_t index) override {
    lowerTaskSchedule(context, body, argumentBlock, scope, labels, index);
  }
  // Unlike the binary form, the internal labels are not forwarded, so a sequence that needs a
  // branch target inside itself would first need them added to lowerUnaryArithmetic.
  void UnaryArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                       const qi::Address* operand, const qi::Address* result, const Labels& /*internal*/,
                       const Labels& labels, std::int64_t index) override {
    lowerUnaryArithmetic(context, operation, type, operand, result, labels, index);
  }
};

}  // namespace

// The class is local to this unit, so this is how other code obtains it; the caller owns the
// object. As it has no state, each call can return a fresh one.
std::unique_ptr<OperationLowering> NewOperationLowering() { return std::make_unique<operationLowering>(); }

}  // namespace holvet::emitter::backend::aarch64
