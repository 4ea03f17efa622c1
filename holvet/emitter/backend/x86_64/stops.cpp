// The lowering records the emitter holds: each forwards its operations to their family's routines.
#include "holvet/emitter/backend/string_items.h"
#include "holvet/emitter/backend/x86_64/bits.h"
#include "holvet/emitter/backend/x86_64/heap.h"
#include "holvet/emitter/backend/x86_64/runtime_call.h"
#include "holvet/emitter/backend/x86_64/storage.h"
#include "holvet/emitter/backend/x86_64/values.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

// Holds no fields, so nothing carries over from one operation to the next and whatever a routine
// needs comes in through its arguments. A parameter whose name is commented out is one the
// interface supplies and the routine behind it does not take. Many neighbouring parameters share a
// type, so two swapped arguments would still compile; keep the order of each call in step with the
// routine's declaration.
class operationLowering final : public OperationLowering {
 public:
  // The type and the internal labels stop here, so LowerAllocate can tell one allocation from
  // another by size but not by type.
  void Allocate(OperationContext& context, const TypeDescriptor* /*type*/, std::int64_t size,
                const std::string& destination, const Labels& /*internalLabels*/, const Labels& labels,
                std::int64_t index) override {
    LowerAllocate(context, size, destination, labels, index);
  }
  // The region precedes the destination, and both are plain strings: swapping them compiles and
  // allocates from the wrong name.
  void AllocateActivationRegion(OperationContext& context, const TypeDescriptor* /*type*/, std::int64_t size,
                                const std::string& region, const std::string& destination,
                                const Labels& /*internalLabels*/, const Labels& labels,
                                std::int64_t index) override {
    LowerAllocateActivationRegion(context, size, region, destination, labels, index);
  }
  // Here the type and the internal labels do go on, unlike in the other three allocations. The
  // length is the name of a value, not a number like their size.
  void AllocateDynamicArray(OperationContext& context, const TypeDescriptor* type,
                            const std::string& length, const std::string& region,
                            const std::string& destination, const Labels& internalLabels,
                            const Labels& labels, std::int64_t index) override {
    LowerAllocateDynamicArray(context, type, length, region, destination, internalLabels, labels, index);
  }
  // Passes the same four values after the context as Allocate does, so only the routine's name
  // separates the two; calling the wrong one would not be caught by the compiler.
  void AllocateProgramRegion(OperationContext& context, const TypeDescriptor* /*type*/, std::int64_t size,
                             const std::string& destination, const Labels& /*internalLabels*/,
                             const Labels& labels, std::int64_t index) override {
    LowerAllocateProgramRegion(context, size, destination, labels, index);
  }
  // One method serves the whole family, with the operation choosing the instruction. The operands
  // are addresses passed on as pointers without a null test, so what a null means is for
  // LowerArithmetic to settle.
  void Arithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* first, const qi::Address* second, const qi::Address* result,
                  const Labels& internalLabels, const Labels& labels, std::int64_t index) override {
    LowerArithmetic(context, operation, type, first, second, result, internalLabels, labels, index);
  }
  // The pointer's name is the only operand; no type comes with it, so the routine has to work
  // without one.
  void BeginDisposeSubtree(OperationContext& context, const std::string& pointer, const Labels& labels,
                           std::int64_t index) override {
    LowerBeginDisposeSubtree(context, pointer, labels, index);
  }
  // indexName names the value to be checked, while index is the number that every method here
  // hands on last; they are unrelated. The constant bound and the named bound are both forwarded,
  // and the choice between them is not made here.
  void BoundsCheck(OperationContext& context, const std::string& indexName, std::int64_t constantBound,
                   const std::string& boundName, const Labels& labels, std::int64_t index) override {
    LowerBoundsCheck(context, indexName, constantBound, boundName, labels, index);
  }
  // The argument list goes on by reference with its order unchanged. Its elements are pointers to
  // addresses the caller keeps, so they must stay alive for the length of the call.
  void CallRuntime(OperationContext& context, ostel::platform::RuntimeFunction function,
                   const std::vector<const qi::Address*>& arguments, const qi::Address* result,
                   const Labels& labels, std::int64_t index) override {
    LowerCallRuntime(context, function, arguments, result, labels, index);
  }
  // Two pairs share a type: from with to, and source with destination. Exchanging either pair
  // compiles and turns the conversion round.
  void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
            const qi::Address* source, const qi::Address* destination, const Labels& internalLabels,
            const Labels& labels, std::int64_t index) override {
    LowerCast(context, from, to, source, destination, internalLabels, labels, index);
  }
  // The parameter list equals that of Arithmetic, so the routine called is all that keeps a
  // comparison from being lowered as arithmetic.
  void Comparison(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* first, const qi::Address* second, const qi::Address* result,
                  const Labels& internalLabels, const Labels& labels, std::int64_t index) override {
    LowerComparison(context, operation, type, first, second, result, internalLabels, labels, index);
  }
  // The type is dropped: the storage is given back from the pointer's name alone.
  void Deallocate(OperationContext& context, const TypeDescriptor* /*type*/, const std::string& pointer,
                  const Labels& labels, std::int64_t index) override {
    LowerDeallocate(context, pointer, labels, index);
  }
  // The result is an address, whereas TaskSchedule, otherwise alike, takes the name of its result.
  void GeneratorOpen(OperationContext& context, const std::string& entryLabel, const std::string& argument,
                     const qi::Address* result, const Labels& labels, std::int64_t index) override {
    LowerGeneratorOpen(context, entryLabel, argument, result, labels, index);
  }
  // Takes a home that has already been resolved, together with the number of static levels to it
  // and the indirect flag, instead of a name still to be looked up.
  void LoadDynamicArrayField(OperationContext& context, const Home& descriptor,
                             std::int32_t depthDifference, bool indirect, std::int64_t wordOffset,
                             const std::string& destination, const Labels& labels,
                             std::int64_t index) override {
    LowerLoadDynamicArrayField(context, descriptor, depthDifference, indirect, wordOffset, destination, labels, index);
  }
  // Has a destination but no source operand, so where the head is read from is the routine's own
  // knowledge.
  void LoadProgramHead(OperationContext& context, const std::string& destination, const Labels& labels,
                       std::int64_t index) override {
    LowerLoadProgramHead(context, destination, labels, index);
  }
  // Like LoadDynamicArrayField it gets a resolved home and a depth. Resolve in storage.cpp leaves
  // out its own guard for named pointer operands when the context reports explicit nil checks, so
  // dropping this operation would leave such reads unguarded.
  void NilCheck(OperationContext& context, const Home& pointer, std::int32_t depthDifference,
                const Labels& labels, std::int64_t index) override {
    LowerNilCheck(context, pointer, depthDifference, labels, index);
  }
  // The two types come first and the three names after them, in the same order: pointerType
  // belongs to pointer and offsetType to offset.
  void PointerOffset(OperationContext& context, const TypeDescriptor* pointerType, const TypeDescriptor* offsetType,
                     const std::string& pointer, const std::string& offset, const std::string& destination,
                     const Labels& labels, std::int64_t index) override {
    LowerPointerOffset(context, pointerType, offsetType, pointer, offset, destination, labels, index);
  }
  // Unlike the three RegisterActivation methods it also takes a destination, which stands last of
  // three strings.
  void PopActivationCleanup(OperationContext& context, const std::string& first, const std::string& second,
                            const std::string& destination, const Labels& labels,
                            std::int64_t index) override {
    LowerPopActivationCleanup(context, first, second, destination, labels, index);
  }
  // The marker is a number fixed when the code is generated, not the name of a value. It has the
  // same type as index, with the labels standing between them.
  void RegisterActivationMarker(OperationContext& context, const std::string& value, std::int64_t marker,
                                const Labels& labels, std::int64_t index) override {
    LowerRegisterActivationMarker(context, value, marker, labels, index);
  }
  // Differs from RegisterActivationTyped only in lacking the extra number.
  void RegisterActivationOwned(OperationContext& context, const std::string& first,
                               const std::string& second, const Labels& labels,
                               std::int64_t index) override {
    LowerRegisterActivationOwned(context, first, second, labels, index);
  }
  // Passes one number more than RegisterActivationOwned, placed between the second name and the
  // labels.
  void RegisterActivationTyped(OperationContext& context, const std::string& first,
                               const std::string& second, std::int64_t value, const Labels& labels,
                               std::int64_t index) override {
    LowerRegisterActivationTyped(context, first, second, value, labels, index);
  }
  // The type is not needed for this registration and ends here.
  void RegisterProgramOwned(OperationContext& context, const TypeDescriptor* /*type*/, const std::string& value,
                            const Labels& labels, std::int64_t index) override {
    LowerRegisterProgramOwned(context, value, labels, index);
  }
  // Despite the method's name the type descriptor is not forwarded. What this call adds to
  // RegisterProgramOwned is the single label, which is separate from the labels that follow it.
  void RegisterProgramTyped(OperationContext& context, const TypeDescriptor* /*type*/, const std::string& value,
                            const std::string& label, const Labels& labels, std::int64_t index) override {
    LowerRegisterProgramTyped(context, value, label, labels, index);
  }
  // The entry label and the argument are both strings, the label first; the result is a name as
  // well, so three strings in a row depend on their order.
  void TaskSchedule(OperationContext& context, const std::string& entryLabel, const std::string& argument,
                    const std::string& result, const Labels& labels, std::int64_t index) override {
    LowerTaskSchedule(context, entryLabel, argument, result, labels, index);
  }
  // The one-operand form of Arithmetic; the internal labels are passed on here too.
  void UnaryArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                       const qi::Address* operand, const qi::Address* result, const Labels& internalLabels,
                       const Labels& labels, std::int64_t index) override {
    LowerUnaryArithmetic(context, operation, type, operand, result, internalLabels, labels, index);
  }
};

// The counterpart of operationLowering for wide integers. Operands are names instead of addresses,
// and a WideIntegerType stands where a descriptor would. No internal labels reach any of the five
// routines, so a routine that came to need a branch target of its own would need its signature and
// the call here extended.
class wideIntegerLowering final : public WideIntegerLowering {
 public:
  // The internal labels are received but not handed on.
  void Arithmetic(OperationContext& context, qi::Operation operation, WideIntegerType type, const std::string& first,
                  const std::string& second, const std::string& result, const Labels& /*internalLabels*/,
                  const Labels& labels, std::int64_t index) override {
    LowerWideArithmetic(context, operation, type, first, second, result, labels, index);
  }
  // Takes full descriptors for both sides instead of a WideIntegerType, so the routine can see
  // which side is the wide one.
  void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to, const std::string& source,
            const std::string& destination, const Labels& /*internalLabels*/, const Labels& labels,
            std::int64_t index) override {
    LowerWideCast(context, from, to, source, destination, labels, index);
  }
  // The type describes the operands; nothing in the call gives a separate type for the result.
  void Comparison(OperationContext& context, qi::Operation operation, WideIntegerType type, const std::string& first,
                  const std::string& second, const std::string& result, const Labels& labels,
                  std::int64_t index) override {
    LowerWideComparison(context, operation, type, first, second, result, labels, index);
  }
  // Has the same operands as Negate, so the two differ only in the routine they reach.
  void Complement(OperationContext& context, WideIntegerType type, const std::string& operand,
                  const std::string& result, const Labels& labels, std::int64_t index) override {
    LowerWideComplement(context, type, operand, result, labels, index);
  }
  // The interface offers internal labels here but not for Complement; LowerWideNegate does not
  // take them.
  void Negate(OperationContext& context, WideIntegerType type, const std::string& operand, const std::string& result,
              const Labels& /*internalLabels*/, const Labels& labels, std::int64_t index) override {
    LowerWideNegate(context, type, operand, result, labels, index);
  }
};

// Works on a ControlContext, not the OperationContext of the two classes above, and likewise keeps
// no state.
class controlLowering final : public ControlLowering {
 public:
  // target is where the jump goes; labels are a separate list, as in every other method.
  void Jump(ControlContext& context, const std::string& target, const Labels& labels, std::int64_t index) override {
    LowerJump(context, target, labels, index);
  }
  // The operation travels with the condition's name, so the routine and not this method decides
  // which outcome jumps.
  void JumpConditional(ControlContext& context, qi::Operation operation, const std::string& condition,
                       const std::string& target, const Labels& labels, std::int64_t index) override {
    LowerJumpConditional(context, operation, condition, target, labels, index);
  }
  // targets and labels have the same type and stand side by side: the first are the destinations
  // of the table, the second the list every method receives. Swapping them would compile.
  void JumpTable(ControlContext& context, const std::string& selector, const std::string& firstLabel,
                 const Labels& targets, const Labels& labels, std::int64_t index) override {
    LowerJumpTable(context, selector, firstLabel, targets, labels, index);
  }
  // Operands and result are names, and the type descriptor goes on with the operation.
  void Logical(ControlContext& context, qi::Operation operation, const TypeDescriptor* type, const std::string& first,
               const std::string& second, const std::string& result, const Labels& labels,
               std::int64_t index) override {
    LowerLogical(context, operation, type, first, second, result, labels, index);
  }
  // The one-operand form of Logical.
  void UnaryLogical(ControlContext& context, qi::Operation operation, const TypeDescriptor* type,
                    const std::string& operand, const std::string& result, const Labels& labels,
                    std::int64_t index) override {
    LowerUnaryLogical(context, operation, type, operand, result, labels, index);
  }
};

// The copy of a literal is specific to x86-64, but the two section methods go to routines in the
// enclosing backend namespace, from string_items.h. A change made there is therefore not confined
// to this directory.
class literalLowering final : public LiteralLowering {
 public:
  // Gets both the value itself and the label of its literal, and leaves it to the routine which of
  // them to use.
  void CopyLiteral(LiteralContext& context, const TypeDescriptor* type, const qi::Value& value,
                   const std::string& destination, const std::string& literalLabel, const Labels& labels,
                   std::int64_t index) override {
    LowerCopyLiteral(context, type, value, destination, literalLabel, labels, index);
  }
  // The backend:: qualifier names the enclosing namespace's routine; the context is the only thing
  // it receives.
  void InsertEmptyStringIntoReadOnlyDataSections(LiteralContext& context) override {
    backend::InsertEmptyStringItems(context);
  }
  void InsertLiteralsIntoReadOnlyDataSections(LiteralContext& context) override {
    backend::InsertStringLiteralItems(context);
  }
};

// BitSetRange is the one method of this class that receives internal labels, and it forwards them;
// the others have none to drop.
class bitSequenceLowering final : public BitSequenceLowering {
 public:
  // Needs a target but no element, as the type covers the whole sequence.
  void BitClearAll(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                   const Labels& labels, std::int64_t index) override {
    LowerBitClearAll(context, type, target, labels, index);
  }
  // The source has a type of its own besides the sequence's type, and bitOffset is a number known
  // when the code is generated.
  void BitLoadRange(BitSequenceContext& context, BitSequenceType type, const TypeDescriptor* sourceType,
                    const std::string& source, std::int64_t bitOffset, const std::string& result,
                    const Labels& labels, std::int64_t index) override {
    LowerBitLoadRange(context, type, sourceType, source, bitOffset, result, labels, index);
  }
  void BitSetOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                 const std::string& element, const Labels& labels, std::int64_t index) override {
    LowerBitSetOne(context, type, target, element, labels, index);
  }
  // Each end of the range comes with its own type, since the two may differ; keep lowerType next
  // to lower and upperType next to upper.
  void BitSetRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                   const TypeDescriptor* lowerType, const std::string& lower,
                   const TypeDescriptor* upperType, const std::string& upper, const Labels& internalLabels,
                   const Labels& labels, std::int64_t index) override {
    LowerBitSetRange(context, type, target, lowerType, lower, upperType, upper, internalLabels, labels, index);
  }
  // Takes the name of a value to store, where BitSetOne has just the element.
  void BitStoreOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                   const std::string& element, const std::string& value, const Labels& labels,
                   std::int64_t index) override {
    LowerBitStoreOne(context, type, target, element, value, labels, index);
  }
  // The reverse of BitLoadRange, but without a descriptor for the value's type.
  void BitStoreRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                     std::int64_t bitOffset, const std::string& value, const Labels& labels,
                     std::int64_t index) override {
    LowerBitStoreRange(context, type, target, bitOffset, value, labels, index);
  }
  // The set is read and the answer goes to result, so here the second name is an element and the
  // third an output.
  void BitTestOne(BitSequenceContext& context, BitSequenceType type, const std::string& set,
                  const std::string& element, const std::string& result, const Labels& labels,
                  std::int64_t index) override {
    LowerBitTestOne(context, type, set, element, result, labels, index);
  }
  void BitwiseComplement(BitSequenceContext& context, BitSequenceType type, const std::string& operand,
                         const std::string& result, const Labels& labels, std::int64_t index) override {
    LowerBitwiseComplement(context, type, operand, result, labels, index);
  }
  void BitwiseWords(BitSequenceContext& context, qi::Operation operation, BitSequenceType type,
                    const std::string& first, const std::string& second, const std::string& result,
                    const Labels& labels, std::int64_t index) override {
    LowerBitwiseWords(context, operation, type, first, second, result, labels, index);
  }
};

// The only lowering here with state: the transport that loads and stores move scalars and
// aggregates through. It is held as a plain pointer and not owned, so it must outlive this object.
class storageLowering final : public StorageLowering {
 public:
  explicit storageLowering(backend::Transport* transport) : transport_(transport) {}
  // Works without a transport, as does NormalizeArrayIndexLowerBound.
  void LoadArrayIndexToRegister(StorageContext& context, const TypeDescriptor* indexType, const Home& home,
                                const Register& reg, std::int64_t index) override {
    LowerLoadArrayIndexToRegister(context, indexType, home, reg, index);
  }
  // Turns the pointer into a reference, so a transport must have been given at construction; the
  // same holds for StoreNamedStorage.
  void LoadNamedStorage(StorageContext& context, const qi::Address* source, const std::string& destination,
                        const std::string& indexTemporary, const TypeDescriptor* elementType, const Labels& labels,
                        std::int64_t index) override {
    LowerLoadNamedStorage(context, *transport_, source, destination, indexTemporary, elementType, labels, index);
  }
  void NormalizeArrayIndexLowerBound(StorageContext& context, const Register& reg, std::int64_t lowerBound,
                                     std::int64_t index) override {
    LowerNormalizeArrayIndexLowerBound(context, reg, lowerBound, index);
  }
  void StoreNamedStorage(StorageContext& context, const std::string& source, const qi::Address* destination,
                         const std::string& indexTemporary, const TypeDescriptor* elementType, const Labels& labels,
                         std::int64_t index) override {
    LowerStoreNamedStorage(context, *transport_, source, destination, indexTemporary, elementType, labels, index);
  }

 private:
  // The emitter's transport; absent in a lowering that only loads and normalizes indexes.
  backend::Transport* transport_;
};

}  // namespace

// The classes above have internal linkage, so callers obtain them through these functions and see
// only the interfaces. The caller owns the returned lowering but still has to keep the transport
// alive beside it.
std::unique_ptr<StorageLowering> NewStorageLowering(backend::Transport* transport) {
  return std::make_unique<storageLowering>(transport);
}
// This and the four functions below take no argument because their classes hold no state; each
// call makes a new object owned by the caller.
std::unique_ptr<OperationLowering> NewOperationLowering() { return std::make_unique<operationLowering>(); }
std::unique_ptr<BitSequenceLowering> NewBitSequenceLowering() { return std::make_unique<bitSequenceLowering>(); }
std::unique_ptr<WideIntegerLowering> NewWideIntegerLowering() { return std::make_unique<wideIntegerLowering>(); }
std::unique_ptr<ControlLowering> NewControlLowering() { return std::make_unique<controlLowering>(); }
std::unique_ptr<LiteralLowering> NewLiteralLowering() { return std::make_unique<literalLowering>(); }

}  // namespace holvet::emitter::backend::x86_64
