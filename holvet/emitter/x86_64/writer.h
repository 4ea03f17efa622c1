// The Intel and AT&T renderings of operands and instructions.
//
// Intel syntax is written without register prefixes; a memory operand without a width is written
// as its bare address ("[rbp-8]"). AT&T syntax reverses the operands, prefixes registers with "%"
// and immediates with "$", and gives a mnemonic the width suffix its operands call for.
#pragma once

#include <string>
#include <vector>

#include "holvet/emitter/x86_64/model.h"
#include "ostel/platform/platform.h"
#include "ostel/support/error.h"

namespace holvet::emitter::x86_64 {

using ostel::platform::AssemblySyntax;
using ostel::support::Error;

// Appends one instruction with its attached directives and labels, without a final line end.
// A directive of a kind that has no place around an instruction gives the plain error 20007
// naming it; in Intel syntax, a label operand or memory symbol the assembler would read as a
// register or a keyword gives a plain error naming it. The text stays appended either way.
Error AppendFormattedInstruction(std::string& out, const Instruction& instruction, AssemblySyntax syntax);
// Appends one operand (a fatal 20001 for an unknown kind, 20002 for an unknown syntax).
void AppendFormattedOperand(std::string& out, const Operand& operand, AssemblySyntax syntax);
// Appends an immediate's decimal text (unsigned 64-bit values in full).
void AppendImmediateText(std::string& out, const elf::Value& value);

std::string formatInstruction(const Instruction& instruction, AssemblySyntax syntax);
// The mnemonic field of the operation in the syntax (a fatal 20002 for an unknown syntax).
std::string formatOperation(OperationCode operation, std::span<const OperandPtr> operands, AssemblySyntax syntax);
std::string formatOperand(const Operand& operand, AssemblySyntax syntax);
// "" for none, "@GOTPCREL" for got_pc_rel; any other relocation is a fatal 20013.
std::string_view relocationSuffix(elf::Relocation relocation);

// True when Intel syntax would read the symbol as a register, a segment or an operator word.
bool IsIntelReservedWord(std::string_view symbol);

}  // namespace holvet::emitter::x86_64
