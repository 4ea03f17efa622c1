// Fixtures of the optimizer's tests: a reader that turns Intel lines such as
// "mov rax, qword [rbp-8]" into instructions of a model unit, block ranges and functions marked
// in the lines, fake facts, and the lines a unit holds after a run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/emitter/backend/optimizer/testing/fixture.h"
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"
#include "holvet/emitter/x86_64/test_support.h"
#include "holvet/emitter/x86_64/unit.h"

namespace holvet::emitter::backend::x86_64::optimizer::testing {

namespace shared = framework::testing;

using shared::Number;
using shared::Split;
using shared::Trim;

// An unknown word throws, so a misspelt width stops the test instead of giving an operand without
// a size. An operand with no width word does not come here; ReadOperand gives it
// OperandSize::None.
inline OperandSize SizeWord(std::string_view word) {
  if (word == "byte") return OperandSize::Bits8;
  if (word == "word") return OperandSize::Bits16;
  if (word == "dword") return OperandSize::Bits32;
  if (word == "qword") return OperandSize::Bits64;
  if (word == "xmmword") return OperandSize::Bits128;
  throw std::invalid_argument("no width: " + std::string(word));
}

// [base + index*scale + displacement + symbol], the terms in any order; a symbol may carry
// "@GOTPCREL".
inline OperandPtr ReadMemory(OperandSize size, std::string_view inside) {
  Register base = Register::None;
  Register index = Register::None;
  std::int32_t scale = 0;
  std::int64_t displacement = 0;
  std::string symbol;
  elf::Relocation relocation = elf::Relocation::None;
  std::string term;
  // Sorts one term by trying the most specific reading first: a product is an index with its
  // scale, then a number, then a register, and what is left is a symbol. The sign matters to
  // numbers alone.
  auto take = [&](const std::string& text, bool negative) {
    // A sign at the start of the brackets closes a term that has no text yet, as in [-8].
    if (text.empty()) return;
    auto star = text.find('*');
    if (star != std::string::npos) {
      index = model::RegisterFromString(text.substr(0, star));
      scale = static_cast<std::int32_t>(*Number(text.substr(star + 1)));
      return;
    }
    if (auto n = Number(text)) {
      // Numbers add up, so [rbx+16-8] has displacement 8.
      displacement += negative ? -*n : *n;
      return;
    }
    const Register r = model::RegisterFromString(text);
    if (r != Register::None) {
      // The first plain register is the base and a second one becomes the index with scale 1, so
      // [rbx+rcx] reads like [rbx+rcx*1].
      if (base == Register::None) {
        base = r;
      } else {
        index = r;
        scale = 1;
      }
      return;
    }
    symbol = text;
    if (auto at = symbol.find("@GOTPCREL"); at != std::string::npos) {
      symbol.erase(at);
      relocation = elf::Relocation::GotPcRel;
    }
  };
  bool negative = false;
  // A sign closes the term before it and belongs to the term after it. In "rbp-16" the minus hands
  // over "rbp" with the old sign and is then remembered, so 16 is subtracted. The last term has no
  // sign behind it and is taken after the loop.
  for (char c : inside) {
    if (c == '+' || c == '-') {
      take(Trim(term), negative);
      term.clear();
      negative = c == '-';
    } else {
      term += c;
    }
  }
  take(Trim(term), negative);
  OperandPtr operand = index == Register::None
                           ? model::NewMemoryOperand(base, size, displacement)
                           : model::NewIndexedMemoryOperand(base, index, scale, size, displacement);
  operand->Memory.Symbol = symbol;
  operand->Relocation = relocation;
  return operand;
}

// The order of the tests decides the kind: brackets make memory, then a number makes an immediate,
// then a known register name a register. Every other word becomes a label, which is how jump and
// call targets are read.
inline OperandPtr ReadOperand(std::string_view text) {
  std::string word = Trim(text);
  if (word.empty()) throw std::invalid_argument("empty operand");
  auto open = word.find('[');
  if (open != std::string::npos) {
    std::string head = Trim(word.substr(0, open));
    // "qword ptr [rax]" and "qword [rax]" read alike.
    if (head.ends_with(" ptr")) head = Trim(head.substr(0, head.size() - 4));
    const OperandSize size = head.empty() ? OperandSize::None : SizeWord(head);
    auto close = word.rfind(']');
    return ReadMemory(size, word.substr(open + 1, close - open - 1));
  }
  if (auto n = Number(word)) {
    // A value that fits 32 signed bits is stored as such and a larger one keeps its wider type:
    // 2147483647 is narrow, 2147483648 is not. ShareKey sees the difference.
    if (*n >= INT32_MIN && *n <= INT32_MAX) return model::NewImmediateOperand(elf::Value(static_cast<std::int32_t>(*n)));
    return model::NewImmediateOperand(elf::Value(*n));
  }
  const Register r = model::RegisterFromString(word);
  if (r != Register::None) return model::NewRegisterOperand(r);
  return model::NewLabelOperand(word);
}

struct Line {
  std::vector<std::string> labels;
  OperationCode prefix = OperationCode::None;
  OperationCode operation = OperationCode::None;
  model::OperandList operands;
};

// "label: label2: [rep] mnemonic operand, operand"; a line of labels alone gives no operation.
inline Line ReadLine(std::string_view text) {
  Line line;
  std::string rest = Trim(text);
  // Peels off labels as long as a colon comes before the first space and the first bracket. "l:
  // add rdx, rcx" gives label l and leaves "add rdx, rcx", in which no colon is left.
  for (;;) {
    auto colon = rest.find(':');
    auto space = rest.find(' ');
    auto bracket = rest.find('[');
    if (colon == std::string::npos || (space != std::string::npos && space < colon) ||
        (bracket != std::string::npos && bracket < colon)) {
      break;
    }
    line.labels.push_back(rest.substr(0, colon));
    rest = Trim(rest.substr(colon + 1));
  }
  if (rest.empty()) return line;
  auto space = rest.find(' ');
  std::string mnemonic = rest.substr(0, space);
  rest = space == std::string::npos ? "" : Trim(rest.substr(space));
  // The prefix is kept apart from the operation, so the word after it is read as the mnemonic.
  if (mnemonic == "rep" || mnemonic == "repe") {
    line.prefix = model::OperationCodeFromString(mnemonic);
    space = rest.find(' ');
    mnemonic = rest.substr(0, space);
    rest = space == std::string::npos ? "" : Trim(rest.substr(space));
  }
  line.operation = model::OperationCodeFromString(mnemonic);
  if (!rest.empty()) {
    for (const std::string& operand : Split(rest, ',')) line.operands.push_back(ReadOperand(operand));
  }
  return line;
}

// Declared ahead because Target names FakeFacts while FakeFacts derives from a template over
// Target.
class FakeFacts;

// What the shared fixtures need of the target.
struct Target {
  using Facts = FakeFacts;
  // Operands with the same key may become one object. The text alone is not enough, since
  // immediates of different stored types can print alike; the index of the held alternative tells
  // them apart.
  static std::string ShareKey(const Operand& operand) {
    return std::to_string(static_cast<int>(operand.Kind)) + operand.String() +
           std::to_string(operand.Immediate.data.index());
  }
  static model::AssemblyCodeUnitPtr NewUnit() {
    return model::NewAssemblyCodeUnit(
        holvet::emitter::x86_64::testing::Configuration(ostel::platform::OutputKind::Program));
  }
  static Line ReadLine(std::string_view text) { return testing::ReadLine(text); }
  static Register RegisterFromString(std::string_view name) { return model::RegisterFromString(name); }
  // On the target's own ABI.
  static std::unique_ptr<optimizer> NewRecord(ostel::platform::Optimization bits) {
    return newOptimizerRecord(nullptr, bits);
  }
};

// Fake facts whose taken frame slots are named by base and displacement, or are all of them.
class FakeFacts final : public shared::FakeFacts<Target> {
 public:
  // (base, displacement)
  using TakenSlots = std::set<std::pair<std::string, std::int64_t>>;
  bool everySlotTaken = false;
  TakenSlots takenSlots;

 protected:
  // The match is exact on base name and displacement, and the unnamed second argument plays no
  // part: a taken {"rbp", -8} says nothing about an access at -4.
  bool SlotTaken(std::int64_t offset, std::int64_t, const backend::Register& base) const override {
    return everySlotTaken || takenSlots.contains({base.String(), offset});
  }
};

// The shared fixtures on this target.
using Case = shared::Case<Target>;
using Fixture = shared::Fixture<Target>;
using shared::Check;
using shared::Counter;
using shared::KeepOnly;
using shared::Names;
using shared::Optimize;

// The target cannot be deduced from these arguments, so the wrappers fix it for the tests.
inline void ShareOperands(model::AssemblyCodeUnit& unit) { shared::ShareOperands<Target>(unit); }
inline std::vector<std::string> Rendered(const std::vector<std::string>& lines) {
  return shared::Rendered<Target>(lines);
}

// The lines without their block marks, and with more lines after them.
inline std::vector<std::string> Lines(const std::vector<std::string>& lines, const std::vector<std::string>& more = {}) {
  // Gives the expected text of a fixture that must stay unchanged: the same lines without the
  // marks, which are not instructions.
  std::vector<std::string> plain;
  for (const std::string& line : lines) {
    if (!line.starts_with("#")) plain.push_back(line);
  }
  plain.insert(plain.end(), more.begin(), more.end());
  return plain;
}

inline const ostel::platform::Abi& SystemV() {
  // Built on the first call and kept in a static, so the returned reference stays valid for later
  // callers.
  static const auto abi = ostel::platform::NewAbi(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  return *abi;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer::testing
