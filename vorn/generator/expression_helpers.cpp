// The small emitters of the expression lowerings: pushed instructions, fresh labels, literals
// and the reads of descriptor words.
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/registry.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

using ostel::typesystem::DataTypeKind;
using ostel::typesystem::TypeDescriptor;

// Registers the temporary with the block before the instruction that writes it is appended.
// Nothing goes on the expression stack here, so a caller that wants the result as an operand uses
// appendPushed or keeps the address. The returned instruction is the one in the stream, and its
// further fields can still be set.
qi::Instruction* generator::appendRegistered(ast::Block* block, qi::Operation operation, const qi::Address* arg1,
                                             const qi::Address* arg2, const qi::Address* temporary,
                                             std::vector<std::string>&& labels, std::int64_t tokenIndex) {
  qi::Instruction* instruction =
      qi::NewInstruction(arena, operation, arg1, arg2, temporary, tokenIndex);
  // Most instructions have no labels, and a new one holds none: handing over an empty list would
  // cost its moves and the release of a box that holds nothing.
  if (!labels.empty()) instruction->InternalLabels = std::move(labels);
  registerTemporary(block, temporary);
  intermediateCode->AppendExistingInstruction(instruction);
  return instruction;
}

// The temporary goes on the expression stack after its instruction is in the stream, so code that
// takes the operand is emitted behind the code that computes it.
qi::Instruction* generator::appendPushed(ast::Block* block, qi::Operation operation, const qi::Address* arg1,
                                         const qi::Address* arg2, const qi::Address* temporary,
                                         std::vector<std::string> labels, std::int64_t tokenIndex) {
  qi::Instruction* instruction = appendRegistered(block, operation, arg1, arg2, temporary, std::move(labels), tokenIndex);
  expressionStack.push_back(temporary);
  return instruction;
}

std::vector<std::string> generator::freshLabels(ast::Block* block, int count) {
  std::vector<std::string> labels;
  // A negative count gives no labels. Converted directly, -1 would become the largest size_t value
  // and the reserve below would fail.
  const std::size_t wanted = static_cast<std::size_t>(count > 0 ? count : 0);
  labels.reserve(wanted);
  block->AppendUniqueNames(U'l', wanted, labels);
  return labels;
}

const qi::Address* generator::int64Literal(std::int64_t value) { return integerLiteral("int64", value); }

const qi::Address* generator::boolLiteral(bool value) {
  return literalOperand(builtIn("bool"), qi::Value(value));
}

// Tests a single flag, so the answer is the same whichever other optimization flags are set.
bool generator::checkedBuild() const { return Any(options.Optimization & ostel::platform::Optimization::Checked); }

const qi::Address* generator::heldDynamicArrayField(ast::Block* block, const qi::Address* base,
                                                    const qi::AddressProjection* projection, std::int64_t byteOffset,
                                                    const TypeDescriptor* resultType, std::int64_t tokenIndex) {
  // A pointer base is read through, while any other base, or one without a type, is read in place.
  // The offset selects the word: the failure trace reads a string's data at 0 and its length at 8.
  const bool throughPointer = base->DataType != nullptr && base->DataType->IsPointer();
  const qi::Address* source = cloneSelectionBaseAddress(
      base, throughPointer ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Value, projection);
  return heldInstruction(block, qi::Operation::LoadDynamicArrayField, source, int64Literal(byteOffset),
                         newTemporary(block, resultType), {}, tokenIndex);
}

}  // namespace vorn::generator
