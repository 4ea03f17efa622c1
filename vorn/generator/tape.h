// The recording tape as the generated code sees it: the ids of tracked places and expressions,
// the value cells through which scalars reach the tape, the operand and record calls with the
// tag, extent and shape words of tensors, and the lowerings that record (tracked arithmetic and
// negation, recorded verbs, the tensor intrinsics) beside the window edges, the id transfer of an
// assignment and the reads of Backward and Gradient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostel/typesystem/descriptor.h"
#include "ostel/typesystem/function.h"
#include "vorn/generator/field_index_places.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator::tape {

using ostel::typesystem::TypeDescriptor;

// Tape operation codes the generator records beside the arithmetic operation numbers (1 to 4).
constexpr std::int64_t kNegationCode = 5;
constexpr std::int64_t kTensorAddCode = 6;
constexpr std::int64_t kTensorSubtractCode = 7;
constexpr std::int64_t kTensorNegationCode = 8;
constexpr std::int64_t kTrackedScaleCode = 9;
constexpr std::int64_t kTensorProductCode = 10;
constexpr std::int64_t kDotCode = 11;
constexpr std::int64_t kTransposeCode = 19;
constexpr std::int64_t kGatherCode = 24;
constexpr std::int64_t kReshapeCode = 30;
constexpr std::int64_t kConv2dCode = 31;
constexpr std::int64_t kMaxPoolCode = 32;
constexpr std::int64_t kAvgPoolCode = 33;
constexpr std::int64_t kBatchNormCode = 34;
constexpr std::int64_t kPlainScaleCode = 36;

// ---- Places and ids ----------------------------------------------------------------------------

// A tracked expression that is a record field reached from a variable through at most one index
// step; none for a plain tracked variable, a tracked element without field, or another shape.
std::optional<fieldIndexPlace> trackedFieldPlace(ast::Expression* expression);

struct idParts {
  const qi::Address* base = nullptr;
  qi::MemoryModifier modifier = qi::MemoryModifier::Value;
  qi::AddressProjection projection;
};
// The base and projection of the place's id word (the index expressions evaluated, if any).
idParts trackedPlaceIdParts(generator& g, ast::Block* block, std::int64_t token, const fieldIndexPlace& place);
const qi::Address* trackedPlaceIdLoad(generator& g, ast::Block* block, std::int64_t token, const fieldIndexPlace& place);
void trackedPlaceIdStore(generator& g, ast::Block* block, const qi::Address* id, std::int64_t token,
                         const fieldIndexPlace& place);
// The temporary holding the expression's tape id: its record's answer, its field's id word or its
// variable's companion; none when it has no id.
const qi::Address* trackedExpressionId(generator& g, ast::Block* block, ast::Expression* expression, std::int64_t token);
// The same with a literal 0 for none.
const qi::Address* trackedExpressionIdOrZero(generator& g, ast::Block* block, ast::Expression* expression,
                                             std::int64_t token);
// The address of a fresh float64 cell holding the value (converted when it is no float64).
const qi::Address* trackedValueCellAddress(generator& g, ast::Block* block, const qi::Address* value,
                                           std::int64_t token);

// ---- Records -----------------------------------------------------------------------------------

// Rows in the upper half, columns (1 for a vector) in the lower half.
std::int64_t tensorExtentWord(const TypeDescriptor* type);
// Stops with tape_misuse unless the int64 value is below 2^31.
void emitTapeExtentAxisGuard(generator& g, ast::Block* block, const qi::Address* value, std::int64_t token);
const qi::Address* tensorRecordExtentWord(generator& g, ast::Block* block, const qi::Address* tensor,
                                          const TypeDescriptor* type, std::int64_t token);
struct shapeArgument {
  const qi::Address* address = nullptr;
  bool shapeArray = false;
};
shapeArgument tensorRecordShapeArguments(generator& g, ast::Block* block, const qi::Address* tensor,
                                         const TypeDescriptor* type, std::int64_t token);
// Element code, plus 64 on the device, plus 128 with a shape array.
std::int64_t tensorTagWord(const TypeDescriptor* type, bool shapeArray);
const qi::Address* emitTapeOperand(generator& g, ast::Block* block, const qi::Address* id, const qi::Address* value,
                                   std::int64_t token);
void writeBackTrackedOperandId(generator& g, ast::Block* block, ast::Expression* expression, const qi::Address* id,
                               std::int64_t token);
const qi::Address* normalizeTrackedOperand(generator& g, ast::Block* block, ast::Expression* expression,
                                           const qi::Address* value, std::int64_t token);
const qi::Address* normalizeTrackedTensorOperand(generator& g, ast::Block* block, ast::Expression* expression,
                                                 const qi::Address* value, std::int64_t token);
// The binary, ternary or unary tensor record by the operand count; gives the result's id.
const qi::Address* emitTapeTensorRecord(generator& g, ast::Block* block, std::int64_t code,
                                        const std::vector<const qi::Address*>& ids, const qi::Address* result,
                                        const TypeDescriptor* resultType, std::int64_t token);
// A scalar record of the code over the ids (binary for two, else unary) into the result's cell.
const qi::Address* emitTapeScalarRecord(generator& g, ast::Block* block, std::int64_t code,
                                        const std::vector<const qi::Address*>& ids, const qi::Address* result,
                                        std::int64_t token);
// Inside a window, a tensor intrinsic with a tracked result records its operands and itself
// under the call; nothing otherwise. The facts (a convolution's packed stride and padding, a
// pool's -1 and window) follow the operands' ids as literal operand words.
void recordTensorIntrinsic(generator& g, ast::Block* block, ast::IdentifierUse* use, std::int64_t code,
                           const std::vector<ast::Expression*>& operands,
                           const std::vector<const qi::Address*>& values, const qi::Address* result,
                           const std::vector<std::int64_t>& facts = {});
// The same for the dot product, a scalar record.
void recordTensorDot(generator& g, ast::Block* block, ast::Expression* node, ast::Expression* left,
                     ast::Expression* right, const qi::Address* leftValue, const qi::Address* rightValue,
                     const qi::Address* result, std::int64_t token);

// ---- Lowerings ---------------------------------------------------------------------------------

void lowerTrackedArithmetic(generator& g, ast::Block* block, ast::ArithmeticOperation* operation);
void lowerTrackedNegation(generator& g, ast::Block* block, ast::UnaryArithmeticOperation* operation);
// A host call of a recorded verb with its forward value adapted to the instance's parameters
// (static operands copied into dynamic ones, a scalar verb run per cell, a dynamic result copied
// back), then its record.
void lowerRecordedVerbCall(generator& g, ast::Block* block, ast::IdentifierUse* use, ast::SignatureDeclaration* callee,
                           const qi::SymbolPtr& symbol, const ostel::typesystem::FunctionTypeDescriptor* type,
                           const std::string& calleeName, const std::vector<const qi::Address*>& arguments);
// The address the tape reads an operand of a recorded verb from.
const qi::Address* recordedVerbOperandAddress(generator& g, ast::Block* block, ast::Expression* argument,
                                              const qi::Address* value, std::int64_t token);
// The tape record of a recorded verb's call inside a window: its operands, then the verb.
void emitRecordedVerbCall(generator& g, ast::Block* block, ast::IdentifierUse* use,
                          const std::vector<const qi::Address*>& arguments, const qi::Address* result);
// The assigned expression's id (0 without one) into a tracked destination's id.
void emitTrackedAssignmentId(generator& g, ast::AssignmentStatement* statement);
void emitTapeWindowEdge(generator& g, ast::Block* block, std::int64_t function, std::int64_t token);

}  // namespace vorn::generator::tape
