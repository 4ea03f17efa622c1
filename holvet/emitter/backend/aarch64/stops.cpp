// The lowerings whose AArch64 sequences are not built yet, and the operation lowering's dispatch to
// the value families that are. Each operation not built stops the compilation with NotBuiltYet
// naming the quarvel operation, which the driver reports as a diagnostic (exit 1,
// no crash report); nothing is appended.
#include "holvet/emitter/backend/aarch64/internal.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

[[noreturn]] void Stop(std::string_view operation) {
  RaiseNotBuiltYet("the AArch64 back end cannot lower operation " + std::string(operation) + " yet");
}
[[noreturn]] void Stop(qi::Operation operation) { Stop(OperationName(operation)); }

class storageLowering final : public StorageLowering {
 public:
  void LoadArrayIndexToRegister(StorageContext&, const TypeDescriptor*, const Home&, const Register&,
                                std::int64_t) override {
    Stop(qi::Operation::LoadArrayElement);
  }
  void LoadNamedStorage(StorageContext&, const qi::Address* source, const std::string&, const std::string& indexTemporary,
                        const TypeDescriptor*, const Labels&, std::int64_t) override {
    if (!indexTemporary.empty()) Stop(qi::Operation::LoadArrayElement);
    Stop(source && source->Projection ? qi::Operation::LoadStructureField : qi::Operation::LoadVariable);
  }
  void NormalizeArrayIndexLowerBound(StorageContext&, const Register&, std::int64_t, std::int64_t) override {
    Stop(qi::Operation::LoadArrayElement);
  }
  void StoreNamedStorage(StorageContext&, const std::string&, const qi::Address* destination,
                         const std::string& indexTemporary, const TypeDescriptor*, const Labels&, std::int64_t) override {
    if (!indexTemporary.empty()) Stop(qi::Operation::StoreArrayElement);
    Stop(destination && destination->Projection ? qi::Operation::StoreStructureField : qi::Operation::StoreVariable);
  }
};

class bitSequenceLowering final : public BitSequenceLowering {
 public:
  void BitClearAll(BitSequenceContext&, BitSequenceType, const std::string&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::BitClearAll);
  }
  void BitLoadRange(BitSequenceContext&, BitSequenceType, const TypeDescriptor*, const std::string&, std::int64_t,
                    const std::string&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::BitLoadRange);
  }
  void BitSetOne(BitSequenceContext&, BitSequenceType, const std::string&, const std::string&, const Labels&,
                 std::int64_t) override {
    Stop(qi::Operation::BitSetOne);
  }
  void BitSetRange(BitSequenceContext&, BitSequenceType, const std::string&, const TypeDescriptor*, const std::string&,
                   const TypeDescriptor*, const std::string&, const Labels&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::BitSetRange);
  }
  void BitStoreOne(BitSequenceContext&, BitSequenceType, const std::string&, const std::string&, const std::string&,
                   const Labels&, std::int64_t) override {
    Stop(qi::Operation::BitStoreOne);
  }
  void BitStoreRange(BitSequenceContext&, BitSequenceType, const std::string&, std::int64_t, const std::string&,
                     const Labels&, std::int64_t) override {
    Stop(qi::Operation::BitStoreRange);
  }
  void BitTestOne(BitSequenceContext&, BitSequenceType, const std::string&, const std::string&, const std::string&,
                  const Labels&, std::int64_t) override {
    Stop(qi::Operation::BitTestOne);
  }
  void BitwiseComplement(BitSequenceContext&, BitSequenceType, const std::string&, const std::string&, const Labels&,
                         std::int64_t) override {
    Stop(qi::Operation::Not);
  }
  void BitwiseWords(BitSequenceContext&, qi::Operation operation, BitSequenceType, const std::string&,
                    const std::string&, const std::string&, const Labels&, std::int64_t) override {
    Stop(operation);
  }
};

class operationLowering final : public OperationLowering {
 public:
  void Allocate(OperationContext&, const TypeDescriptor*, std::int64_t, const std::string&, const Labels&,
                const Labels&, std::int64_t) override {
    Stop(qi::Operation::Allocate);
  }
  void AllocateActivationRegion(OperationContext&, const TypeDescriptor*, std::int64_t, const std::string&,
                                const std::string&, const Labels&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::AllocateActivationRegion);
  }
  void AllocateDynamicArray(OperationContext&, const TypeDescriptor*, const std::string&, const std::string&,
                            const std::string&, const Labels&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::AllocateDynamicArray);
  }
  void AllocateProgramRegion(OperationContext&, const TypeDescriptor*, std::int64_t, const std::string&, const Labels&,
                             const Labels&, std::int64_t) override {
    Stop(qi::Operation::AllocateProgramRegion);
  }
  void Arithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const qi::Address* left, const qi::Address* right, const qi::Address* result,
                  const Labels& internal, const Labels& labels, std::int64_t index) override {
    lowerArithmetic(context, operation, type, left, right, result, internal, labels, index);
  }
  void BeginDisposeSubtree(OperationContext&, const std::string&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::BeginDisposeSubtree);
  }
  void BoundsCheck(OperationContext&, const std::string&, std::int64_t, const std::string&, const Labels&,
                   std::int64_t) override {
    Stop(qi::Operation::BoundsCheck);
  }
  void CallRuntime(OperationContext&, ostel::platform::RuntimeFunction, const std::vector<const qi::Address*>&,
                   const qi::Address*, const Labels&, std::int64_t) override {
    Stop(qi::Operation::CallRuntime);
  }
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
  void Deallocate(OperationContext&, const TypeDescriptor*, const std::string&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::Deallocate);
  }
  void GeneratorOpen(OperationContext&, const std::string&, const std::string&, const qi::Address*, const Labels&,
                     std::int64_t) override {
    Stop(qi::Operation::GeneratorOpen);
  }
  void LoadDynamicArrayField(OperationContext&, const Home&, std::int32_t, bool, std::int64_t, const std::string&,
                             const Labels&, std::int64_t) override {
    Stop(qi::Operation::LoadDynamicArrayField);
  }
  void LoadProgramHead(OperationContext&, const std::string&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::LoadProgramHead);
  }
  void NilCheck(OperationContext&, const Home&, std::int32_t, const Labels&, std::int64_t) override {
    Stop(qi::Operation::NilCheck);
  }
  void PointerOffset(OperationContext&, const TypeDescriptor*, const TypeDescriptor*, const std::string&,
                     const std::string&, const std::string&, const Labels&, std::int64_t) override {
    Stop(qi::Operation::PointerOffset);
  }
  void PopActivationCleanup(OperationContext&, const std::string&, const std::string&, const std::string&,
                            const Labels&, std::int64_t) override {
    Stop(qi::Operation::PopActivationCleanup);
  }
  void RegisterActivationMarker(OperationContext&, const std::string&, std::int64_t, const Labels&,
                                std::int64_t) override {
    Stop(qi::Operation::RegisterActivationMarker);
  }
  void RegisterActivationOwned(OperationContext&, const std::string&, const std::string&, const Labels&,
                               std::int64_t) override {
    Stop(qi::Operation::RegisterActivationOwned);
  }
  void RegisterActivationTyped(OperationContext&, const std::string&, const std::string&, std::int64_t, const Labels&,
                               std::int64_t) override {
    Stop(qi::Operation::RegisterActivationTyped);
  }
  void RegisterProgramOwned(OperationContext&, const TypeDescriptor*, const std::string&, const Labels&,
                            std::int64_t) override {
    Stop(qi::Operation::RegisterProgramOwned);
  }
  void RegisterProgramTyped(OperationContext&, const TypeDescriptor*, const std::string&, const std::string&,
                            const Labels&, std::int64_t) override {
    Stop(qi::Operation::RegisterProgramTyped);
  }
  void TaskSchedule(OperationContext&, const std::string&, const std::string&, const std::string&, const Labels&,
                    std::int64_t) override {
    Stop(qi::Operation::TaskSchedule);
  }
  void UnaryArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                       const qi::Address* operand, const qi::Address* result, const Labels& /*internal*/,
                       const Labels& labels, std::int64_t index) override {
    lowerUnaryArithmetic(context, operation, type, operand, result, labels, index);
  }
};

}  // namespace

std::unique_ptr<StorageLowering> NewStorageLowering(backend::Transport* /*transport*/) {
  return std::make_unique<storageLowering>();
}
std::unique_ptr<OperationLowering> NewOperationLowering() { return std::make_unique<operationLowering>(); }
std::unique_ptr<BitSequenceLowering> NewBitSequenceLowering() { return std::make_unique<bitSequenceLowering>(); }

}  // namespace holvet::emitter::backend::aarch64
