// The GNU-syntax text of AArch64 operands and instructions, as the AArch64 assembler reads it.
#pragma once

#include <string>
#include <string_view>

#include "holvet/emitter/aarch64/model.h"
#include "holvet/emitter/elf/text_sink.h"
#include "ostel/support/error.h"

namespace holvet::emitter::aarch64 {

using elf::TextSink;
using ostel::support::Error;

// Appends the operand's text: a register's name, "#" and an immediate, a memory operand in
// brackets, a label after its relocation prefix (nothing for another kind). A register-offset
// operand with an offset or a symbol, an index scale other than 0, 1, 2, 4 and 8, and a relocation
// that has no text for the place it stands in are fatal 24101 refusals.
void AppendFormattedOperand(TextSink& out, const Operand& operand);
// Appends one instruction with its attached directives and labels, without a final line end:
// .local, .type and .hidden, the labels, .loc, .cfi_startproc, .cfi_offset, .cfi_def_cfa_offset and
// the inline-range markers, the instruction line, then .size, .cfi_endproc and
// .cfi_def_cfa_register. A directive of any other kind has no place around an instruction: it is
// left out and the plain error 24105 naming it given, the rest appended all the same.
Error AppendFormattedInstruction(TextSink& out, const Instruction& instruction);

std::string formatInstruction(const Instruction& instruction);
std::string formatOperand(const Operand& operand);
// "" for none and page_hi (an adrp names the bare symbol), ":lo12:" for page_lo, ":got:" for
// got_page and ":got_lo12:" for got_page_lo; any other relocation is a fatal 24101.
std::string_view relocationPrefix(elf::Relocation relocation);

}  // namespace holvet::emitter::aarch64
