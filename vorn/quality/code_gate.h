// The code gate: the invariants the back end relies on, checked over one unit's intermediate code
// as generated or as placed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "holvet/placement/placement.h"
#include "quarvel/intermediate/unit.h"
#include "vorn/quality/quality.h"

namespace vorn::quality {

namespace qi = quarvel::intermediate;

enum class CodeGateStage : std::int32_t {
  Generated = 0,
  Placed = 1,
};

// One question to the target: whether its lowering has a form for the operand.
struct operandAdmissionQuestion {
  holvet::emitter::backend::OperandFamily family{};
  const ostel::typesystem::TypeDescriptor* dataType = nullptr;
  const char* position = "";
};

class intermediateCodeQualityGate {
 public:
  intermediateCodeQualityGate(const qi::IntermediateCodeUnit* intermediateCode,
                              const holvet::placement::Result* placement, ostel::token::TokenHandler* tokenHandler,
                              const OperandAdmission* admitsOperand, CodeGateStage stage);

  void Accept();

  // The first breach of the instruction's operand-type contract, or none.
  static std::optional<std::string> operandTypeContractBreach(const qi::Instruction& instruction);
  // The questions the target is asked for the instruction, in order.
  static std::vector<operandAdmissionQuestion> operandAdmissionQuestions(const qi::Instruction& instruction);

 private:
  template <class... A>
  void appendError(CodeFailure code, std::int64_t tokenIndex, A&&... args) {
    const Arg list[] = {Arg(), Arg(std::forward<A>(args))...};
    appendQualityGateError(*tokenHandler_, Component::Intermediate, CodeFailures(), static_cast<Failure>(code),
                           tokenIndex, std::span<const Arg>(list).subspan(1));
  }
  bool placed() const { return stage_ == CodeGateStage::Placed; }

  void validateInstructions();
  void validateInstruction(const qi::Instruction* instruction);
  void validateInternalLabelContract(const qi::Instruction& instruction);
  void validateOperandTypeContract(const qi::Instruction& instruction);

  // Addresses and projections.
  void validateAddress(const std::string& op, const qi::Address* address, const char* position, std::int64_t token);
  void validateProjectionContract(const std::string& op, const qi::Quadruple& quadruple, std::int64_t token);
  bool validateProjectionMetadata(const std::string& op, const qi::Address* address, const char* position,
                                  std::int64_t token);
  void validateDynamicArrayFieldProjection(const std::string& op, const qi::Address* address, const char* position,
                                           std::int64_t token);
  void validateProjectionLeafType(const std::string& op, const char* position,
                                  const ostel::typesystem::TypeDescriptor* leaf,
                                  const ostel::typesystem::TypeDescriptor* expected, std::int64_t token);
  void validateProjectedLoadLeafType(const std::string& op, const char* position, const qi::Address* address,
                                     const qi::Address* result, std::int64_t token);

  // Control flow.
  void validateControlFlowContract();
  // The labels the instruction's result names; none after a finding.
  std::vector<std::string> controlFlowLabels(const qi::Instruction& instruction);

  // Symbols.
  void validateSymbols();
  void validateSymbol(const std::string& name, const qi::Symbol& symbol);
  void validatePlacedTemporaryLocation(const std::string& name);
  bool containsGenericParameter(const ostel::typesystem::TypeDescriptor* type);

  const qi::IntermediateCodeUnit* intermediateCode_;
  const holvet::placement::Result* placement_;
  ostel::token::TokenHandler* tokenHandler_;
  const OperandAdmission* admitsOperand_;
  CodeGateStage stage_;
  std::unordered_map<const ostel::typesystem::TypeDescriptor*, bool> generic_;
};

}  // namespace vorn::quality
