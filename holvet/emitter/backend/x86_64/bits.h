// The bit-sequence element operations: clearing a whole set or bitset, setting one element or a
// range, testing one element and storing a boolean into one. The bit-sequence lowering forwards to
// these. An element outside the type's bounds is never addressed: a test answers false, a set or
// store fails with index_out_of_range.
#pragma once

#include <cstdint>
#include <string>

#include "holvet/emitter/backend/seam.h"

namespace holvet::emitter::backend::x86_64 {

void LowerBitClearAll(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                      const Labels& labels, std::int64_t index);
void LowerBitSetOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                    const std::string& element, const Labels& labels, std::int64_t index);
void LowerBitSetRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                      const TypeDescriptor* lowerType, const std::string& lower, const TypeDescriptor* upperType,
                      const std::string& upper, const Labels& internalLabels, const Labels& labels,
                      std::int64_t index);
void LowerBitTestOne(BitSequenceContext& context, BitSequenceType type, const std::string& set,
                     const std::string& element, const std::string& result, const Labels& labels, std::int64_t index);
void LowerBitStoreOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                      const std::string& element, const std::string& value, const Labels& labels, std::int64_t index);

// The word operations and the bit-range transfers.
void LowerBitwiseWords(BitSequenceContext& context, qi::Operation operation, BitSequenceType type,
                       const std::string& first, const std::string& second, const std::string& result,
                       const Labels& labels, std::int64_t index);
void LowerBitwiseComplement(BitSequenceContext& context, BitSequenceType type, const std::string& operand,
                            const std::string& result, const Labels& labels, std::int64_t index);
void LowerBitLoadRange(BitSequenceContext& context, BitSequenceType type, const TypeDescriptor* sourceType,
                       const std::string& source, std::int64_t bitOffset, const std::string& result,
                       const Labels& labels, std::int64_t index);
void LowerBitStoreRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                        std::int64_t bitOffset, const std::string& value, const Labels& labels, std::int64_t index);

}  // namespace holvet::emitter::backend::x86_64
