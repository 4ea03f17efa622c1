// The quality checkpoints of one unit: the tree gate after deep analysis, the code gate over the
// generated code and over the placed code, each asking the target's admission of operands.
#include "holvet/emitter/emitter.h"
#include "vorn/compiler/phases.h"
#include "vorn/quality/quality.h"

namespace vorn::compiler {

namespace {

// The admission test of the platform's backend target; the targets are stateless and shared, so
// every worker may ask it at once.
quality::OperandAdmission OperandAdmission(const ostel::platform::TargetPlatform& platform) {
  const holvet::emitter::backendTarget& target = holvet::emitter::resolveBackendTarget(platform);
  return [&target](holvet::emitter::backend::OperandFamily family, const ostel::typesystem::TypeDescriptor* type) {
    return target.AdmitsOperand(family, type);
  };
}

}  // namespace

void PhaseSubsystems::CheckAbstractSyntax(CompilationUnit& unit) {
  quality::ValidateAbstractSyntaxQualityGate(unit.AbstractSyntax, unit.TokenHandler.get(),
                                             unit.DeclarationResolution.get());
}

void PhaseSubsystems::CheckGeneratedCode(CompilationUnit& unit, const ostel::platform::TargetPlatform& platform) {
  if (!unit.IntermediateCode) return;
  quality::ValidateGeneratedIntermediateCodeQualityGate(unit.IntermediateCode.get(), unit.TokenHandler.get(),
                                                        OperandAdmission(platform));
}

void PhaseSubsystems::CheckPlacedCode(CompilationUnit& unit, const ostel::platform::TargetPlatform& platform) {
  const quarvel::intermediate::IntermediateCodeUnit* code = unit.codegenIntermediateCode();
  if (code == nullptr) return;
  quality::ValidatePlacedIntermediateCodeQualityGate(code, unit.PlacementResult.get(), unit.TokenHandler.get(),
                                                     OperandAdmission(platform));
}

}  // namespace vorn::compiler
