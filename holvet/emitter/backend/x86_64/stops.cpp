// The lowerings of the operations that later work builds: each stops with NotBuiltYet naming
// the quarvel operation, which the emitter reports as one diagnostic instead of emitting wrong or
// missing code.
#include "holvet/emitter/backend/x86_64/values.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/support/format.h"

namespace holvet::emitter::backend::x86_64 {

std::string NotBuiltYetText(qi::Operation operation) {
  return ostel::support::Format("the x86-64 back end cannot lower operation %v yet", qi::String(operation));
}

namespace {

class operationLowering final : public OperationLowering {
 public:
  void Allocate(OperationContext& /*context*/, const TypeDescriptor* /*type*/, std::int64_t /*size*/,
                const std::string& /*destination*/, const Labels& /*internalLabels*/, const Labels& /*labels*/,
                std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::Allocate));
  }
  void AllocateActivationRegion(OperationContext& /*context*/, const TypeDescriptor* /*type*/, std::int64_t /*size*/,
                                const std::string& /*region*/, const std::string& /*destination*/,
                                const Labels& /*internalLabels*/, const Labels& /*labels*/,
                                std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::AllocateActivationRegion));
  }
  void AllocateDynamicArray(OperationContext& /*context*/, const TypeDescriptor* /*type*/,
                            const std::string& /*length*/, const std::string& /*region*/,
                            const std::string& /*destination*/, const Labels& /*internalLabels*/,
                            const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::AllocateDynamicArray));
  }
  void AllocateProgramRegion(OperationContext& /*context*/, const TypeDescriptor* /*type*/, std::int64_t /*size*/,
                             const std::string& /*destination*/, const Labels& /*internalLabels*/,
                             const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::AllocateProgramRegion));
  }
  void Arithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* first, const qi::Address* second, const qi::Address* result,
                  const Labels& internalLabels, const Labels& labels, std::int64_t index) override {
    LowerArithmetic(context, operation, type, first, second, result, internalLabels, labels, index);
  }
  void BeginDisposeSubtree(OperationContext& /*context*/, const std::string& /*pointer*/, const Labels& /*labels*/,
                           std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BeginDisposeSubtree));
  }
  void BoundsCheck(OperationContext& /*context*/, const std::string& /*indexName*/, std::int64_t /*constantBound*/,
                   const std::string& /*boundName*/, const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BoundsCheck));
  }
  void CallRuntime(OperationContext& /*context*/, ostel::platform::RuntimeFunction /*function*/,
                   const std::vector<const qi::Address*>& /*arguments*/, const qi::Address* /*result*/,
                   const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::CallRuntime));
  }
  void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
            const qi::Address* source, const qi::Address* destination, const Labels& internalLabels,
            const Labels& labels, std::int64_t index) override {
    LowerCast(context, from, to, source, destination, internalLabels, labels, index);
  }
  void Comparison(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* first, const qi::Address* second, const qi::Address* result,
                  const Labels& internalLabels, const Labels& labels, std::int64_t index) override {
    LowerComparison(context, operation, type, first, second, result, internalLabels, labels, index);
  }
  void Deallocate(OperationContext& /*context*/, const TypeDescriptor* /*type*/, const std::string& /*pointer*/,
                  const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::Deallocate));
  }
  void GeneratorOpen(OperationContext& /*context*/, const std::string& /*entryLabel*/, const std::string& /*argument*/,
                     const qi::Address* /*result*/, const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::GeneratorOpen));
  }
  void LoadDynamicArrayField(OperationContext& /*context*/, const Home& /*descriptor*/,
                             std::int32_t /*depthDifference*/, bool /*indirect*/, std::int64_t /*wordOffset*/,
                             const std::string& /*destination*/, const Labels& /*labels*/,
                             std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::LoadDynamicArrayField));
  }
  void LoadProgramHead(OperationContext& /*context*/, const std::string& /*destination*/, const Labels& /*labels*/,
                       std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::LoadProgramHead));
  }
  void NilCheck(OperationContext& /*context*/, const Home& /*pointer*/, std::int32_t /*depthDifference*/,
                const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::NilCheck));
  }
  void PointerOffset(OperationContext& context, const TypeDescriptor* pointerType, const TypeDescriptor* offsetType,
                     const std::string& pointer, const std::string& offset, const std::string& destination,
                     const Labels& labels, std::int64_t index) override {
    LowerPointerOffset(context, pointerType, offsetType, pointer, offset, destination, labels, index);
  }
  void PopActivationCleanup(OperationContext& /*context*/, const std::string& /*first*/, const std::string& /*second*/,
                            const std::string& /*destination*/, const Labels& /*labels*/,
                            std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::PopActivationCleanup));
  }
  void RegisterActivationMarker(OperationContext& /*context*/, const std::string& /*value*/, std::int64_t /*marker*/,
                                const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::RegisterActivationMarker));
  }
  void RegisterActivationOwned(OperationContext& /*context*/, const std::string& /*first*/,
                               const std::string& /*second*/, const Labels& /*labels*/,
                               std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::RegisterActivationOwned));
  }
  void RegisterActivationTyped(OperationContext& /*context*/, const std::string& /*first*/,
                               const std::string& /*second*/, std::int64_t /*value*/, const Labels& /*labels*/,
                               std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::RegisterActivationTyped));
  }
  void RegisterProgramOwned(OperationContext& /*context*/, const TypeDescriptor* /*type*/, const std::string& /*value*/,
                            const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::RegisterProgramOwned));
  }
  void RegisterProgramTyped(OperationContext& /*context*/, const TypeDescriptor* /*type*/, const std::string& /*value*/,
                            const std::string& /*label*/, const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::RegisterProgramTyped));
  }
  void TaskSchedule(OperationContext& /*context*/, const std::string& /*entryLabel*/, const std::string& /*argument*/,
                    const std::string& /*result*/, const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::TaskSchedule));
  }
  void UnaryArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                       const qi::Address* operand, const qi::Address* result, const Labels& internalLabels,
                       const Labels& labels, std::int64_t index) override {
    LowerUnaryArithmetic(context, operation, type, operand, result, internalLabels, labels, index);
  }
};

class wideIntegerLowering final : public WideIntegerLowering {
 public:
  void Arithmetic(OperationContext& context, qi::Operation operation, WideIntegerType type, const std::string& first,
                  const std::string& second, const std::string& result, const Labels& /*internalLabels*/,
                  const Labels& labels, std::int64_t index) override {
    LowerWideArithmetic(context, operation, type, first, second, result, labels, index);
  }
  void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to, const std::string& source,
            const std::string& destination, const Labels& /*internalLabels*/, const Labels& labels,
            std::int64_t index) override {
    LowerWideCast(context, from, to, source, destination, labels, index);
  }
  void Comparison(OperationContext& context, qi::Operation operation, WideIntegerType type, const std::string& first,
                  const std::string& second, const std::string& result, const Labels& labels,
                  std::int64_t index) override {
    LowerWideComparison(context, operation, type, first, second, result, labels, index);
  }
  void Complement(OperationContext& context, WideIntegerType type, const std::string& operand,
                  const std::string& result, const Labels& labels, std::int64_t index) override {
    LowerWideComplement(context, type, operand, result, labels, index);
  }
  void Negate(OperationContext& context, WideIntegerType type, const std::string& operand, const std::string& result,
              const Labels& /*internalLabels*/, const Labels& labels, std::int64_t index) override {
    LowerWideNegate(context, type, operand, result, labels, index);
  }
};

class controlLowering final : public ControlLowering {
 public:
  void Jump(ControlContext& context, const std::string& target, const Labels& labels, std::int64_t index) override {
    LowerJump(context, target, labels, index);
  }
  void JumpConditional(ControlContext& context, qi::Operation operation, const std::string& condition,
                       const std::string& target, const Labels& labels, std::int64_t index) override {
    LowerJumpConditional(context, operation, condition, target, labels, index);
  }
  void JumpTable(ControlContext& context, const std::string& selector, const std::string& firstLabel,
                 const Labels& targets, const Labels& labels, std::int64_t index) override {
    LowerJumpTable(context, selector, firstLabel, targets, labels, index);
  }
  void Logical(ControlContext& context, qi::Operation operation, const TypeDescriptor* type, const std::string& first,
               const std::string& second, const std::string& result, const Labels& labels,
               std::int64_t index) override {
    LowerLogical(context, operation, type, first, second, result, labels, index);
  }
  void UnaryLogical(ControlContext& context, qi::Operation operation, const TypeDescriptor* type,
                    const std::string& operand, const std::string& result, const Labels& labels,
                    std::int64_t index) override {
    LowerUnaryLogical(context, operation, type, operand, result, labels, index);
  }
};

class literalLowering final : public LiteralLowering {
 public:
  void CopyLiteral(LiteralContext& context, const TypeDescriptor* type, const qi::Value& value,
                   const std::string& destination, const std::string& literalLabel, const Labels& labels,
                   std::int64_t index) override {
    LowerCopyLiteral(context, type, value, destination, literalLabel, labels, index);
  }
  void InsertEmptyStringIntoReadOnlyDataSections(LiteralContext& context) override { LowerInsertEmptyString(context); }
  void InsertLiteralsIntoReadOnlyDataSections(LiteralContext& context) override { LowerInsertLiterals(context); }
};

class bitSequenceLowering final : public BitSequenceLowering {
 public:
  void BitClearAll(BitSequenceContext& /*context*/, BitSequenceType /*type*/, const std::string& /*target*/,
                   const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BitClearAll));
  }
  void BitLoadRange(BitSequenceContext& /*context*/, BitSequenceType /*type*/, const TypeDescriptor* /*sourceType*/,
                    const std::string& /*source*/, std::int64_t /*bitOffset*/, const std::string& /*result*/,
                    const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BitLoadRange));
  }
  void BitSetOne(BitSequenceContext& /*context*/, BitSequenceType /*type*/, const std::string& /*target*/,
                 const std::string& /*element*/, const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BitSetOne));
  }
  void BitSetRange(BitSequenceContext& /*context*/, BitSequenceType /*type*/, const std::string& /*target*/,
                   const TypeDescriptor* /*lowerType*/, const std::string& /*lower*/,
                   const TypeDescriptor* /*upperType*/, const std::string& /*upper*/, const Labels& /*internalLabels*/,
                   const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BitSetRange));
  }
  void BitStoreOne(BitSequenceContext& /*context*/, BitSequenceType /*type*/, const std::string& /*target*/,
                   const std::string& /*element*/, const std::string& /*value*/, const Labels& /*labels*/,
                   std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BitStoreOne));
  }
  void BitStoreRange(BitSequenceContext& /*context*/, BitSequenceType /*type*/, const std::string& /*target*/,
                     std::int64_t /*bitOffset*/, const std::string& /*value*/, const Labels& /*labels*/,
                     std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BitStoreRange));
  }
  void BitTestOne(BitSequenceContext& /*context*/, BitSequenceType /*type*/, const std::string& /*set*/,
                  const std::string& /*element*/, const std::string& /*result*/, const Labels& /*labels*/,
                  std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::BitTestOne));
  }
  void BitwiseComplement(BitSequenceContext& /*context*/, BitSequenceType /*type*/, const std::string& /*operand*/,
                         const std::string& /*result*/, const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::Not));
  }
  void BitwiseWords(BitSequenceContext& /*context*/, qi::Operation operation, BitSequenceType /*type*/,
                    const std::string& /*first*/, const std::string& /*second*/, const std::string& /*result*/,
                    const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(operation));
  }
};

class storageLowering final : public StorageLowering {
 public:
  void LoadArrayIndexToRegister(StorageContext& /*context*/, const TypeDescriptor* /*indexType*/, const Home& /*home*/,
                                const Register& /*reg*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::LoadArrayElement));
  }
  void LoadNamedStorage(StorageContext& /*context*/, const qi::Address* /*source*/, const std::string& /*destination*/,
                        const std::string& /*indexTemporary*/, const TypeDescriptor* /*elementType*/,
                        const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::LoadVariable));
  }
  void NormalizeArrayIndexLowerBound(StorageContext& /*context*/, const Register& /*reg*/, std::int64_t /*lowerBound*/,
                                     std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::LoadArrayElement));
  }
  void StoreNamedStorage(StorageContext& /*context*/, const std::string& /*source*/, const qi::Address* /*destination*/,
                         const std::string& /*indexTemporary*/, const TypeDescriptor* /*elementType*/,
                         const Labels& /*labels*/, std::int64_t /*index*/) override {
    RaiseNotBuiltYet(NotBuiltYetText(qi::Operation::StoreVariable));
  }
};

}  // namespace

std::unique_ptr<StorageLowering> NewStorageLowering(backend::Transport* /*transport*/) {
  return std::make_unique<storageLowering>();
}
std::unique_ptr<OperationLowering> NewOperationLowering() { return std::make_unique<operationLowering>(); }
std::unique_ptr<BitSequenceLowering> NewBitSequenceLowering() { return std::make_unique<bitSequenceLowering>(); }
std::unique_ptr<WideIntegerLowering> NewWideIntegerLowering() { return std::make_unique<wideIntegerLowering>(); }
std::unique_ptr<ControlLowering> NewControlLowering() { return std::make_unique<controlLowering>(); }
std::unique_ptr<LiteralLowering> NewLiteralLowering() { return std::make_unique<literalLowering>(); }

}  // namespace holvet::emitter::backend::x86_64
