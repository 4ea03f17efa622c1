// The Intel and AT&T renderings of operands and instructions.
//
// Intel syntax is written without register prefixes; a memory operand without a width is written
// as its bare address ("[rbp-8]"). AT&T syntax reverses the operands, prefixes registers with "%"
// and immediates with "$", and gives a mnemonic the width suffix its operands call for.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/emitter/elf/text_sink.h"
#include "holvet/emitter/x86_64/model.h"
#include "ostel/platform/platform.h"
#include "ostel/support/error.h"

namespace holvet::emitter::x86_64 {

using ostel::platform::AssemblySyntax;
using ostel::support::Error;

using elf::TextSink;

// The text of whole instruction lines, from the indent to the last operand, made once per line
// while a unit is written (as emitted, and by Print after it): the lowerings write the same few
// instructions over the same registers, slots and constants again and again, so most lines of a
// unit were written before.
// Only lines whose every operand is lasting are kept (no label, no memory symbol, so nothing to
// mark or misread): such an operand is never changed and not freed while the unit is written, so
// the operands' addresses and the operation name the line for the whole unit. Lines without an
// operand are not kept: writing one is as cheap as finding it.
class LineTextCache {
 public:
  // With the key and the size an entry takes 96 bytes, three entries to two pairs of cache lines.
  static constexpr std::size_t kTextRoom = 60;
  struct Key {
    std::uintptr_t words[4];
    // The four words at once, without a branch for each.
    bool operator==(const Key& other) const {
      return ((words[0] ^ other.words[0]) | (words[1] ^ other.words[1]) | (words[2] ^ other.words[2]) |
              (words[3] ^ other.words[3])) == 0;
    }
  };
  struct Entry {
    // Never all zero once a line is kept: the operand count is in the first word.
    Key key{};
    std::uint32_t size = 0;
    char text[kTextRoom];
  };

  LineTextCache() : entries_(new Entry[kEntries]) {}
  // The line's key, when its text may be kept.
  static bool KeyOf(const Instruction& instruction, bool att, Key& key) {
    const std::size_t count = instruction.Operands.size();
    if (count == 0 || count > OperandList::kInPlace) return false;
    const OperandPtr* const operands = instruction.Operands.data();
    // Each place read once, by its number, so the words stay at hand for the hash that follows
    // instead of being written out in a loop and read back.
    static_assert(OperandList::kInPlace == 3, "a kept line has a key word for each operand held in place");
    const Operand* const first = operands[0].get();
    const Operand* const second = count >= 2 ? operands[1].get() : nullptr;
    const Operand* const third = count == 3 ? operands[2].get() : nullptr;
    if (!first->Lasting || (second && !second->Lasting) || (third && !third->Lasting)) return false;
    // The prefix and the operation take one byte each, clear of the count above them.
    static_assert(sizeof(instruction.Prefix) == 1 && sizeof(instruction.Operation) == 1);
    key.words[0] = (att ? 1u : 0u) | static_cast<std::uintptr_t>(instruction.Prefix) << 1 |
                   static_cast<std::uintptr_t>(instruction.Operation) << 9 | std::uintptr_t{count} << 17;
    key.words[1] = reinterpret_cast<std::uintptr_t>(first);
    key.words[2] = reinterpret_cast<std::uintptr_t>(second);
    key.words[3] = reinterpret_cast<std::uintptr_t>(third);
    return true;
  }
  // The two entries a line may be kept in, the one kept last first.
  Entry* Set(const Key& key) {
    std::uint64_t mixed = key.words[0];
    for (int i = 1; i < 4; ++i) mixed = (mixed ^ key.words[i]) * 0x9E3779B97F4A7C15ull;
    return &entries_[((mixed ^ (mixed >> 31)) & (kSets - 1)) * kWays];
  }
  // The entry of the set that holds the line, or null.
  static Entry* Find(Entry* set, const Key& key) {
    if (set[0].key == key) return &set[0];
    if (set[1].key == key) return &set[1];
    return nullptr;
  }
  // The start of the last ".loc" row written, which the next rows of its source line share.
  elf::LocationRowLead& RowLead() { return rowLead_; }
  // Keeps the line first in its set, the older of the set's two lines given up.
  static void Keep(Entry* set, const Key& key, const char* text, std::size_t size) {
    if (size > kTextRoom) return;
    set[1] = set[0];
    set[0].key = key;
    set[0].size = static_cast<std::uint32_t>(size);
    std::memcpy(set[0].text, text, size);
  }

 private:
  // A unit writes tens of thousands of distinct lines, and the shared slot and constant operands
  // make many of them recur from function to function: at half this size, twice as many lines
  // were made again. A collision only makes a text again. Two lines to a set: with one, how often
  // two recurring lines took turns in one entry moved with where the operands lay in memory.
  static constexpr std::size_t kEntries = 8192;
  static constexpr std::size_t kWays = 2;
  static constexpr std::size_t kSets = kEntries / kWays;
  std::unique_ptr<Entry[]> entries_;
  elf::LocationRowLead rowLead_;
};

// Appends one instruction with its attached directives and labels, without a final line end.
// A directive of a kind that has no place around an instruction gives the plain error 20007
// naming it; in Intel syntax, a label operand or memory symbol the assembler would read as a
// register or a keyword gives a plain error naming it. The text stays appended either way.
Error AppendFormattedInstruction(std::string& out, const Instruction& instruction, AssemblySyntax syntax);
Error AppendFormattedInstruction(TextSink& out, const Instruction& instruction, AssemblySyntax syntax);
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
