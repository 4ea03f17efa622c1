// The value lowerings: machine-integer and float arithmetic, comparisons, jumps and the boolean
// operations. The lowering records forward to these; each follows the common frame (the source-line
// directive named after the quarvel operation and the instruction's labels on the first
// instruction appended, the token index on every one).
#pragma once

#include <cstdint>
#include <string>

#include "holvet/emitter/backend/seam.h"

namespace holvet::emitter::backend::x86_64 {

// Operands and result are qi::Address pointers here, whereas the wide form below takes the names
// of temporaries and resolves their homes itself.
void LowerArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                     const qi::Address* first, const qi::Address* second, const qi::Address* result,
                     const Labels& internalLabels, const Labels& labels, std::int64_t index);
void LowerUnaryArithmetic(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                          const qi::Address* operand, const qi::Address* result, const Labels& internalLabels,
                          const Labels& labels, std::int64_t index);
void LowerPointerOffset(OperationContext& context, const TypeDescriptor* pointerType,
                        const TypeDescriptor* offsetType, const std::string& pointer, const std::string& offset,
                        const std::string& destination, const Labels& labels, std::int64_t index);
void LowerCast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
               const qi::Address* source, const qi::Address* destination, const Labels& internalLabels,
               const Labels& labels, std::int64_t index);
void LowerComparison(OperationContext& context, qi::Operation operation, const TypeDescriptor* type,
                     const qi::Address* first, const qi::Address* second, const qi::Address* result,
                     const Labels& internalLabels, const Labels& labels, std::int64_t index);

// Accepts Add, Subtract and Multiply. Multiply is limited to two-word types with arithmetic checks
// off; other requests are refused before anything is emitted. With checks on, a sum or difference
// outside the type's width ends in a runtime failure.
void LowerWideArithmetic(OperationContext& context, qi::Operation operation, WideIntegerType type,
                         const std::string& first, const std::string& second, const std::string& result,
                         const Labels& labels, std::int64_t index);
// Computes zero minus the operand. With checks on, a signed type fails only for its minimum, whose
// negation does not fit, while an unsigned type fails for every operand but zero.
void LowerWideNegate(OperationContext& context, WideIntegerType type, const std::string& operand,
                     const std::string& result, const Labels& labels, std::int64_t index);
// Flips the bits within the width and has no failing case. For a 100-bit unsigned type, the 28
// bits above the width in the second word stay zero.
void LowerWideComplement(OperationContext& context, WideIntegerType type, const std::string& operand,
                         const std::string& result, const Labels& labels, std::int64_t index);
// Accepts the operations from Equal through GreaterEqual and writes a one-byte 0 or 1 to the
// result's home. Ordering follows the signedness of the type; equality does not depend on it.
void LowerWideComparison(OperationContext& context, qi::Operation operation, WideIntegerType type,
                         const std::string& first, const std::string& second, const std::string& result,
                         const Labels& labels, std::int64_t index);
// Accepts three kinds of pair: wide to a wide type of the same signedness and no smaller width, a
// 64-bit integer to wide, and wide to a 64-bit integer. Other pairs are refused. Checked casts can
// fail at run time only in the last two kinds, since widening keeps the value.
void LowerWideCast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
                   const std::string& source, const std::string& destination, const Labels& labels,
                   std::int64_t index);
// A wide literal into a frame slot, one 64-bit word after the other.
void LowerWideIntegerLiteral(LiteralContext& context, const TypeDescriptor* type, const qi::Value& value,
                             const Home& home, const Labels& labels, const DirectiveOption& directive,
                             std::int64_t index);

void LowerCopyLiteral(LiteralContext& context, const TypeDescriptor* type, const qi::Value& value,
                      const std::string& destination, const std::string& literalLabel, const Labels& labels,
                      std::int64_t index);

void LowerJump(ControlContext& context, const std::string& target, const Labels& labels, std::int64_t index);
void LowerJumpConditional(ControlContext& context, qi::Operation operation, const std::string& condition,
                          const std::string& target, const Labels& labels, std::int64_t index);
void LowerJumpTable(ControlContext& context, const std::string& selector, const std::string& table,
                    const Labels& targets, const Labels& labels, std::int64_t index);
void LowerLogical(ControlContext& context, qi::Operation operation, const TypeDescriptor* type,
                  const std::string& first, const std::string& second, const std::string& result,
                  const Labels& labels, std::int64_t index);
void LowerUnaryLogical(ControlContext& context, qi::Operation operation, const TypeDescriptor* type,
                       const std::string& operand, const std::string& result, const Labels& labels,
                       std::int64_t index);

}  // namespace holvet::emitter::backend::x86_64
