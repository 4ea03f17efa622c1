// The code gate's run: its configuration, the instruction walk, the operation range, the
// internal-label contract and the control-flow contract.
#include "vorn/quality/code_gate.h"

#include <map>
#include <string_view>

#include "vorn/quality/code_terms.h"

namespace vorn::quality {

using qi::Operation;

// Checks one unit's intermediate code and reports breaches through the token handler, going on
// after most of them so that one run can yield several findings. The two entry functions at the
// end build a short-lived gate over borrowed pointers and call Accept. Accept refuses incomplete
// state, then runs the instruction walk, the control-flow pass and the symbol pass in that order.
// The walk judges each instruction by itself, while the control-flow pass needs the whole list,
// because a jump may stand before the label it names.
intermediateCodeQualityGate::intermediateCodeQualityGate(const qi::IntermediateCodeUnit* intermediateCode,
                                                         const holvet::placement::Result* placement,
                                                         ostel::token::TokenHandler* tokenHandler,
                                                         const OperandAdmission* admitsOperand, CodeGateStage stage)
    : intermediateCode_(intermediateCode),
      placement_(placement),
      tokenHandler_(tokenHandler),
      admitsOperand_(admitsOperand),
      stage_(stage) {}

void intermediateCodeQualityGate::Accept() {
  // The order of these tests matters: the admission pointer is checked for null before it is
  // dereferenced to see whether it holds a callable. A missing placement counts as an error at the
  // placed stage alone, so the generated entry can pass null.
  if (intermediateCode_ == nullptr || tokenHandler_ == nullptr || admitsOperand_ == nullptr || !*admitsOperand_ ||
      (placed() && placement_ == nullptr)) {
    // Raised as fatal instead of appended, because appendError dereferences the token handler,
    // which may be the very pointer that is null.
    ostel::errors::RaiseFatal(Component::Intermediate, CodeFailures(),
                              static_cast<Failure>(CodeFailure::CodeGateInvalidState), nullptr);
  }
  // The order of the passes is the order of the findings. A store to a variable without a symbol
  // draws 10025 from this walk and then 10039 from the symbol pass.
  validateInstructions();
  validateControlFlowContract();
  validateSymbols();
}

void intermediateCodeQualityGate::validateInstructions() {
  for (const qi::Instruction* instruction : intermediateCode_->Instructions()) validateInstruction(instruction);
}

void intermediateCodeQualityGate::validateInstruction(const qi::Instruction* instruction) {
  // A released instruction leaves a null slot in the list. It has no token of its own to report,
  // so the finding is placed at token 1.
  if (instruction == nullptr) {
    appendError(CodeFailure::InstructionMissingQuadruple, 1);
    return;
  }
  const qi::Quadruple& quadruple = instruction->Quadruple;
  const std::int64_t token = instruction->TokenStreamIndex;
  const auto code = static_cast<std::int64_t>(quadruple.Operation);
  // An operation outside the table has no name to print: its number stands in.
  if (code < qi::kFirstOperation || code > qi::kLastOperation) {
    appendError(CodeFailure::InstructionUnknownOperation, token, code);
  }
  const std::string op = qi::String(quadruple.Operation);
  validateAddress(op, quadruple.Arg1, "arg1", token);
  validateAddress(op, quadruple.Arg2, "arg2", token);
  validateAddress(op, quadruple.Result, "result", token);
  // This contract judges the operation together with its three addresses, which is why the finding
  // prints all of them instead of a single position.
  if (!quadruple.ValidateAddressesContract().Ok()) {
    appendError(CodeFailure::InvalidAddressesContract, token, op, qi::FormatQuarvelAddress(quadruple.Arg1),
                qi::FormatQuarvelAddress(quadruple.Arg2), qi::FormatQuarvelAddress(quadruple.Result));
  }
  validateProjectionContract(op, quadruple, token);
  validateInternalLabelContract(*instruction);
  validateOperandTypeContract(*instruction);
}

// ---- Internal labels -----------------------------------------------------------------------

namespace {

// The labels the lowering of an and, or, xor or shift branches through.
std::optional<std::size_t> integralBitwiseLabelCount(const qi::Instruction& instruction) {
  const qi::Quadruple& q = instruction.Quadruple;
  // Guards the DataType reads below. The empty result means that the label count goes unchecked,
  // which is not the same as expecting zero labels.
  if (!Typed(q.Arg1) || !Typed(q.Arg2) || !Typed(q.Result)) return std::nullopt;
  const TypeDescriptor* types[] = {q.Arg1->DataType, q.Arg2->DataType, q.Result->DataType};
  auto all = [&types](auto test) { return test(types[0]) && test(types[1]) && test(types[2]); };
  if (all(SetOrBitset)) return std::nullopt;
  const bool shift = q.Operation == Operation::ShiftLeft || q.Operation == Operation::ShiftRight;
  // A wide-integer and, or or xor is left without a count, so one with no labels passes. A wide
  // shift goes on to the integral test below.
  if (all([](const TypeDescriptor* t) { return t->IsWideInteger(); }) && !shift) return std::nullopt;
  // Three labels are expected when both operands and the result pass the test. An and of booleans
  // does not, so it may carry none.
  if (all(IntegralCapable)) return 3;
  return std::nullopt;
}

// Gives the exact number of labels an operation must carry, or nothing where the count is left
// unjudged. Most cases follow from the operation alone; comparisons and bitwise operations also
// depend on operand types.
std::optional<std::size_t> internalLabelCountOf(const qi::Instruction& instruction) {
  switch (instruction.Quadruple.Operation) {
    case Operation::Add:
    case Operation::Subtract:
    case Operation::Multiply:
    case Operation::Divide:
    case Operation::Modulo:
      return 3;
    case Operation::Negate:
      return 1;
    case Operation::Equal:
    case Operation::NotEqual:
    case Operation::Less:
    case Operation::LessEqual:
    case Operation::Greater:
    case Operation::GreaterEqual: {
      const qi::Address* first = instruction.Quadruple.Arg1;
      // The first operand alone decides. An equality over strings must carry two labels, while one
      // over int64 passes with zero or with five.
      if (Typed(first) && first->DataType->IsBuiltInString()) return 2;
      return std::nullopt;
    }
    case Operation::BitSetRange:
      return 2;
    case Operation::And:
    case Operation::Or:
    case Operation::Xor:
    case Operation::ShiftLeft:
    case Operation::ShiftRight:
      return integralBitwiseLabelCount(instruction);
    case Operation::Cast:
      return 4;
    case Operation::Allocate:
    case Operation::AllocateActivationRegion:
      return 1;
    default:
      return std::nullopt;
  }
}

}  // namespace

void intermediateCodeQualityGate::validateInternalLabelContract(const qi::Instruction& instruction) {
  const auto expected = internalLabelCountOf(instruction);
  // The match is exact, so a surplus label is a breach just like a missing one: an add with 2 or
  // with 4 labels is reported against 3.
  if (!expected || instruction.InternalLabels.size() == *expected) return;
  appendError(CodeFailure::InternalLabelCount, instruction.TokenStreamIndex, qi::String(instruction.Quadruple.Operation),
              instruction.InternalLabels.size(), instruction.ProgramPoint, *expected);
}

// ---- Control flow --------------------------------------------------------------------------

namespace {

// Relies on the conditional jumps standing side by side in the Operation enumeration. An operation
// inserted between the two bounds would be taken for a conditional jump.
bool IsConditionalJump(Operation operation) {
  return operation >= Operation::JumpEqual && operation <= Operation::JumpGreaterEqual;
}

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlank);
  // Blank text must leave here, since substr throws when its start is npos. The views returned
  // point into the caller's text and copy nothing.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

// Serves branch targets and jumps alike, reading the list from the result address. It reports an
// unreadable list itself, so callers take an empty return as already reported and add nothing.
std::vector<std::string> intermediateCodeQualityGate::controlFlowLabels(const qi::Instruction& instruction) {
  const qi::Address* target = instruction.Quadruple.Result;
  const std::string op = qi::String(instruction.Quadruple.Operation);
  const std::int64_t token = instruction.TokenStreamIndex;
  const char* position = "result";
  if (target == nullptr) {
    appendError(CodeFailure::ControlFlowTargetNil, token, op, position);
    return {};
  }
  if (target->Variant != qi::Variant::Literal) {
    appendError(CodeFailure::ControlFlowTargetNotLiteral, token, op, position, qi::String(target->Variant));
    return {};
  }
  const std::string* raw = target->Value.Text();
  if (raw == nullptr) {
    appendError(CodeFailure::ControlFlowTargetNotString, token, op, position, target->Value.String());
    return {};
  }
  if (raw->empty()) {
    appendError(CodeFailure::ControlFlowTargetEmpty, token, op, position);
    return {};
  }
  std::vector<std::string> labels;
  std::string_view rest(*raw);
  while (true) {
    const auto comma = rest.find(',');
    // For the last name comma is npos, and substr then takes the whole rest, so the final part
    // needs no case of its own.
    std::string_view part = Trimmed(rest.substr(0, comma));
    // One empty component discards the names already collected. The list "a,,b" therefore defines
    // neither a nor b, and a later jump to a is reported as missing its label.
    if (part.empty()) {
      appendError(CodeFailure::ControlFlowTargetEmptyComponent, token, op, position, *raw);
      return {};
    }
    labels.emplace_back(part);
    if (comma == std::string_view::npos) break;
    // After a trailing comma the rest is empty, so "a," comes round once more and is reported as
    // having an empty component.
    rest.remove_prefix(comma + 1);
  }
  return labels;
}

void intermediateCodeQualityGate::validateControlFlowContract() {
  const std::vector<qi::Instruction*>& instructions = intermediateCode_->Instructions();
  // Each label with the token of its first definition; ordered, so that nothing depends on a hash.
  std::map<std::string, std::int64_t, std::less<>> defined;
  for (const qi::Instruction* instruction : instructions) {
    // Null entries are passed over here and in the second loop because the instruction walk has
    // already reported them.
    if (instruction == nullptr || instruction->Quadruple.Operation != Operation::BranchTarget) continue;
    for (std::string& label : controlFlowLabels(*instruction)) {
      // Catches a name repeated inside one list as well as across instructions. The first
      // definition stays in the map, so jumps to the label still resolve.
      if (defined.contains(label)) {
        appendError(CodeFailure::DuplicateBranchTarget, instruction->TokenStreamIndex, label);
        continue;
      }
      defined.emplace(std::move(label), instruction->TokenStreamIndex);
    }
  }
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const qi::Instruction* instruction = instructions[i];
    if (instruction == nullptr) continue;
    const Operation operation = instruction->Quadruple.Operation;
    if (operation != Operation::Jump && !IsConditionalJump(operation)) continue;
    const std::string op = qi::String(operation);
    const std::int64_t token = instruction->TokenStreamIndex;
    const std::vector<std::string> labels = controlFlowLabels(*instruction);
    // A single label is looked up, and several are reported without a lookup. No labels at all
    // means that controlFlowLabels has already made its finding.
    if (labels.size() == 1 && !defined.contains(labels.front())) {
      appendError(CodeFailure::JumpToMissingLabel, token, op, labels.front());
    } else if (labels.size() > 1) {
      std::string joined;
      for (const std::string& label : labels) joined += (joined.empty() ? "" : ",") + label;
      appendError(CodeFailure::JumpWithSeveralTargets, token, op, joined);
    }
    // When its condition fails, the jump continues with the next instruction, so it cannot be the
    // last entry. A plain jump can.
    if (IsConditionalJump(operation) && i + 1 == instructions.size()) {
      appendError(CodeFailure::ConditionalJumpWithoutFallthrough, token, op);
    }
  }
}

// ---- The entries ---------------------------------------------------------------------------

void ValidateGeneratedIntermediateCodeQualityGate(const qi::IntermediateCodeUnit* code,
                                                  ostel::token::TokenHandler* tokenHandler,
                                                  const OperandAdmission& admitsOperand) {
  // The gate keeps the address of the caller's admission object, which holds because the gate
  // lives no longer than this call.
  intermediateCodeQualityGate gate(code, nullptr, tokenHandler, &admitsOperand, CodeGateStage::Generated);
  gate.Accept();
}

void ValidatePlacedIntermediateCodeQualityGate(const qi::IntermediateCodeUnit* code,
                                               const holvet::placement::Result* placement,
                                               ostel::token::TokenHandler* tokenHandler,
                                               const OperandAdmission& admitsOperand) {
  intermediateCodeQualityGate gate(code, placement, tokenHandler, &admitsOperand, CodeGateStage::Placed);
  gate.Accept();
}

}  // namespace vorn::quality
