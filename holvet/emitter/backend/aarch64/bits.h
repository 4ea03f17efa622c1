// The bit-sequence lowering of sets and bitsets: the element operations (bits.cpp) and the word
// operations and bit-range transfers (bit_words.cpp). An element outside the type's bounds is
// never addressed: a test answers false, a set or store fails with index_out_of_range.
#pragma once

#include <cstdint>
#include <string>

#include "holvet/emitter/backend/aarch64/storage.h"

namespace holvet::emitter::backend::aarch64 {

// The frame every operation starts with: the location commented with the operation's name.
model::DirectivePtr BitOperationLocation(BitSequenceContext& context, std::int64_t index, std::string_view name);
// An operation that has nothing to do still places the branch-target labels it was handed: on a
// nop, so that the jumps to them find them.
void KeepBitLabels(BitSequenceContext& context, const Labels& labels, std::int64_t index);
// A further label of the unit's sequence: the prefix and the next number.
std::string NextBitLabel(BitSequenceContext& context, const char* prefix);

// and M, I, #63; mov W, #1; lsl M, W, M; lsr W, I, #6; lsl W, W, #3; add W, W, A: W the address of
// the word holding bit I of the sequence at A, M the bit's mask.
void computeBitWordAddressAndMask(boundaryEmitter& e, AReg a, AReg i, AReg w, AReg m);

void lowerBitwiseWords(BitSequenceContext& context, qi::Operation operation, BitSequenceType type,
                       const std::string& first, const std::string& second, const std::string& result,
                       const Labels& labels, std::int64_t index);
void lowerBitwiseComplement(BitSequenceContext& context, BitSequenceType type, const std::string& source,
                            const std::string& result, const Labels& labels, std::int64_t index);
void lowerBitLoadRange(BitSequenceContext& context, BitSequenceType type, const std::string& source,
                       std::int64_t bitOffset, const std::string& result, const Labels& labels, std::int64_t index);
void lowerBitStoreRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                        std::int64_t bitOffset, const std::string& value, const Labels& labels, std::int64_t index);

}  // namespace holvet::emitter::backend::aarch64
