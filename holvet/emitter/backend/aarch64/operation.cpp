// The operation lowering: its dispatch to the value families (arithmetic.cpp, comparison.cpp,
// cast.cpp) and to the runtime-facing ones of operations.h.
#include "holvet/emitter/backend/aarch64/internal.h"
#include "holvet/emitter/backend/aarch64/operations.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

// Answers the backend's operation interface by handing each virtual call to the matching free
// function, which emits the instructions. The class keeps no state, so everything an operation
// needs travels in its arguments: the context being written to, types or sizes, operand names or
// addresses, the labels and the index. Control goes one level down and straight back, and no
// method depends on another having run first. What the layer decides is which arguments reach the
// emitting function: types and internal labels that a lowering does not take are left unnamed here
// and go no further.
class operationLowering final : public OperationLowering {
 public:
  // The cell is sized by the byte count alone; the type and the internal labels stop here, so size
  // must already be final when the caller asks.
  void Allocate(OperationContext& context, const TypeDescriptor*, std::int64_t size, const std::string& result,
                const Labels&, const Labels& labels, std::int64_t index) override {
    lowerAllocate(context, size, result, labels, index);
  }
  // Region and result are both plain strings, so exchanging them in the forwarding call would
  // still compile and emit wrong code.
  void AllocateActivationRegion(OperationContext& context, const TypeDescriptor*, std::int64_t size,
                                const std::string& region, const std::string& result, const Labels&,
                                const Labels& labels, std::int64_t index) override {
    lowerAllocateActivationRegion(context, size, region, result, labels, index);
  }
  // The type goes through because count is in elements, not bytes. With 8-byte elements a count of
  // 2^61 + 1 wraps to 8 bytes in 64 bits, a case that must end as an allocation failure.
  void AllocateDynamicArray(OperationContext& context, const TypeDescriptor* type, const std::string& count,
                            const std::string& region, const std::string& descriptor, const Labels& internal,
                            const Labels& labels, std::int64_t index) override {
    lowerAllocateDynamicArray(context, type, count, region, descriptor, internal, labels, index);
  }
  void AllocateProgramRegion(OperationContext& context, const TypeDescriptor*, std::int64_t size,
                             const std::string& result, const Labels&, const Labels& labels,
                             std::int64_t index) override {
    lowerAllocateProgramRegion(context, size, result, labels, index);
  }
  // Three operand addresses of one type follow each other, left before right, an order that
  // matters for operations that do not commute.
  void Arithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* left, const qi::Address* right, const qi::Address* result,
                  const Labels& internal, const Labels& labels, std::int64_t index) override {
    lowerArithmetic(context, operation, type, left, right, result, internal, labels, index);
  }
  void BeginDisposeSubtree(OperationContext& context, const std::string& pointer, const Labels& labels,
                           std::int64_t index) override {
    lowerBeginDisposeSubtree(context, pointer, labels, index);
  }
  // The bound comes either as a literal or in a temporary, and it is exclusive: with the literal
  // 4096, index 4095 passes and 4096 fails.
  void BoundsCheck(OperationContext& context, const std::string& indexTemporary, std::int64_t literalBound,
                   const std::string& boundTemporary, const Labels& labels, std::int64_t index) override {
    lowerBoundsCheck(context, indexTemporary, literalBound, boundTemporary, labels, index);
  }
  // No separate type list is passed, since each address carries its own DataType.
  void CallRuntime(OperationContext& context, ostel::platform::RuntimeFunction function,
                   const std::vector<const qi::Address*>& arguments, const qi::Address* result, const Labels& labels,
                   std::int64_t index) override {
    lowerCallRuntime(context, function, arguments, result, labels, index);
  }
  // The source type comes before the target type. Both have the same C++ type, so a swap would
  // compile and convert the wrong way.
  void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
            const qi::Address* source, const qi::Address* destination, const Labels& internal, const Labels& labels,
            std::int64_t index) override {
    lowerCast(context, from, to, source, destination, internal, labels, index);
  }
  void Comparison(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* left, const qi::Address* right, const qi::Address* result,
                  const Labels& internal, const Labels& labels, std::int64_t index) override {
    lowerComparison(context, operation, type, left, right, result, internal, labels, index);
  }
  // Releasing needs just the pointer; the type is dropped, unlike for a dynamic array's
  // allocation.
  void Deallocate(OperationContext& context, const TypeDescriptor*, const std::string& pointer, const Labels& labels,
                  std::int64_t index) override {
    lowerDeallocate(context, pointer, labels, index);
  }
  void GeneratorOpen(OperationContext& context, const std::string& body, const std::string& argumentBlock,
                     const qi::Address* result, const Labels& labels, std::int64_t index) override {
    lowerGeneratorOpen(context, body, argumentBlock, result, labels, index);
  }
  // With indirect set, the home holds the descriptor's address instead of the descriptor's own
  // words, and fieldOffset counts bytes from the descriptor's start.
  void LoadDynamicArrayField(OperationContext& context, const Home& descriptor, std::int32_t depthDifference,
                             bool indirect, std::int64_t fieldOffset, const std::string& result, const Labels& labels,
                             std::int64_t index) override {
    lowerLoadDynamicArrayField(context, descriptor, depthDifference, indirect, fieldOffset, result, labels, index);
  }
  void LoadProgramHead(OperationContext& context, const std::string& result, const Labels& labels,
                       std::int64_t index) override {
    lowerLoadProgramHead(context, result, labels, index);
  }
  // The depth difference counts the static links to follow before the pointer's home is read, so
  // the home is relative to the frame reached.
  void NilCheck(OperationContext& context, const Home& pointer, std::int32_t depthDifference, const Labels& labels,
                std::int64_t index) override {
    lowerNilCheck(context, pointer, depthDifference, labels, index);
  }
  void PointerOffset(OperationContext& context, const TypeDescriptor* pointerType, const TypeDescriptor* offsetType,
                     const std::string& pointer, const std::string& offset, const std::string& result,
                     const Labels& labels, std::int64_t index) override {
    lowerPointerOffset(context, pointerType, offsetType, pointer, offset, result, labels, index);
  }
  // Head, slot and result are three strings in a row; keep their order in step with the
  // declaration in operations.h.
  void PopActivationCleanup(OperationContext& context, const std::string& head, const std::string& slot,
                            const std::string& result, const Labels& labels, std::int64_t index) override {
    lowerPopActivationCleanup(context, head, slot, result, labels, index);
  }
  void RegisterActivationMarker(OperationContext& context, const std::string& head, std::int64_t marker,
                                const Labels& labels, std::int64_t index) override {
    lowerRegisterActivationMarker(context, head, marker, labels, index);
  }
  void RegisterActivationOwned(OperationContext& context, const std::string& head, const std::string& pointer,
                               const Labels& labels, std::int64_t index) override {
    lowerRegisterActivationOwned(context, head, pointer, labels, index);
  }
  void RegisterActivationTyped(OperationContext& context, const std::string& head, const std::string& pointer,
                               std::int64_t marker, const Labels& labels, std::int64_t index) override {
    lowerRegisterActivationTyped(context, head, pointer, marker, labels, index);
  }
  void RegisterProgramOwned(OperationContext& context, const TypeDescriptor*, const std::string& pointer,
                            const Labels& labels, std::int64_t index) override {
    lowerRegisterProgramOwned(context, pointer, labels, index);
  }
  // The program registry is given a routine by name, whereas the activation's typed registration
  // above is given an integer marker.
  void RegisterProgramTyped(OperationContext& context, const TypeDescriptor*, const std::string& pointer,
                            const std::string& routine, const Labels& labels, std::int64_t index) override {
    lowerRegisterProgramTyped(context, pointer, routine, labels, index);
  }
  // Takes a scope and has no result operand, in contrast to opening a generator, which hands back
  // a handle.
  void TaskSchedule(OperationContext& context, const std::string& body, const std::string& argumentBlock,
                    const std::string& scope, const Labels& labels, std::int64_t index) override {
    lowerTaskSchedule(context, body, argumentBlock, scope, labels, index);
  }
  // The lowering has no parameter for internal labels, so a unary operation cannot use any the
  // caller prepared.
  void UnaryArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                       const qi::Address* operand, const qi::Address* result, const Labels& /*internal*/,
                       const Labels& labels, std::int64_t index) override {
    lowerUnaryArithmetic(context, operation, type, operand, result, labels, index);
  }
};

}  // namespace

// The caller owns the returned object. Being stateless, separate instances are interchangeable.
std::unique_ptr<OperationLowering> NewOperationLowering() { return std::make_unique<operationLowering>(); }

}  // namespace holvet::emitter::backend::aarch64
