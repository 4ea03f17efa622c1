// Fixtures of the optimizer's tests: a reader that turns printed lines such as
// "ldr x0, [x29, #-8]", "L3:" or "b.ne guard.cold.2" into instructions of a model unit, block
// ranges and functions marked in the lines, fake facts, and the lines a unit holds after a run.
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

#include "holvet/emitter/aarch64/test_support.h"
#include "holvet/emitter/aarch64/unit.h"
#include "holvet/emitter/backend/aarch64/optimizer/internal.h"
#include "holvet/emitter/backend/optimizer/testing/fixture.h"

namespace holvet::emitter::backend::aarch64::optimizer::testing {

namespace shared = framework::testing;

using shared::Trim;

// The parts between commas outside brackets.
inline std::vector<std::string> Split(std::string_view text) { return shared::Split(text, ','); }

// A number, with or without its "#".
inline std::optional<std::int64_t> Number(std::string_view text) {
  if (text.starts_with("#")) text.remove_prefix(1);
  return shared::Number(text);
}

// The access width of a load or store: its register's, or the operation's for the byte,
// halfword and sign-extending forms.
inline OperandSize AccessSize(OperationCode op, Register r) {
  switch (op) {
    case OperationCode::Ldrb:
    case OperationCode::Ldrsb:
    case OperationCode::Strb: return OperandSize::Bits8;
    case OperationCode::Ldrh:
    case OperationCode::Ldrsh:
    case OperationCode::Strh: return OperandSize::Bits16;
    case OperationCode::Ldrsw: return OperandSize::Bits32;
    default: return model::BitSize(r).value_or(OperandSize::Bits64);
  }
}

// [base], [base, #offset], [base, index], [base, index, lsl #k], [base, :lo12:symbol+offset].
inline OperandPtr ReadMemory(OperandSize size, std::string_view inside) {
  std::vector<std::string> parts = Split(inside);
  const Register base = model::RegisterFromString(parts.at(0));
  if (parts.size() == 1) return model::NewMemoryOperand(base, size);
  const Register index = model::RegisterFromString(parts[1]);
  if (index != Register::None) {
    std::int32_t scale = 1;
    if (parts.size() > 2) scale = 1 << *Number(Trim(parts[2].substr(parts[2].find('#'))));
    return model::NewIndexedMemoryOperand(base, index, scale, size);
  }
  if (parts[1].starts_with(":lo12:")) {
    std::string symbol = parts[1].substr(6);
    std::int32_t offset = 0;
    if (auto sign = symbol.find_first_of("+-"); sign != std::string::npos) {
      offset = static_cast<std::int32_t>(*Number(symbol.substr(sign)));
      symbol.erase(sign);
    }
    return model::NewMemoryOperand(base, size, elf::Relocation::PageLo, symbol, offset);
  }
  return model::NewMemoryOperand(base, size, static_cast<std::int32_t>(*Number(parts[1])));
}

inline OperandPtr ReadOperand(std::string_view text, OperationCode op, Register first) {
  std::string word = Trim(text);
  if (word.empty()) throw std::invalid_argument("empty operand");
  if (word.front() == '[') return ReadMemory(AccessSize(op, first), word.substr(1, word.rfind(']') - 1));
  if (word.front() == '#') {
    if (word.find('.') != std::string::npos) return model::NewImmediateOperand(elf::Value(std::stod(word.substr(1))));
    return model::NewImmediateOperand(elf::Value(*Number(word)));
  }
  const Register r = model::RegisterFromString(word);
  if (r != Register::None) return model::NewRegisterOperand(r);
  return model::NewLabelOperand(word);
}

struct Line {
  std::vector<std::string> labels;
  OperationCode prefix = OperationCode::None;  // none on this target
  OperationCode operation = OperationCode::None;
  model::OperandList operands;
};

// "label: label2: mnemonic operand, operand"; a line of labels alone gives no operation.
inline Line ReadLine(std::string_view text) {
  Line line;
  std::string rest = Trim(text);
  for (;;) {
    auto colon = rest.find(':');
    auto space = rest.find(' ');
    if (colon == std::string::npos || (space != std::string::npos && space < colon)) break;
    line.labels.push_back(rest.substr(0, colon));
    rest = Trim(rest.substr(colon + 1));
  }
  if (rest.empty()) return line;
  auto space = rest.find(' ');
  line.operation = model::OperationCodeFromString(rest.substr(0, space));
  rest = space == std::string::npos ? "" : Trim(rest.substr(space));
  if (!rest.empty()) {
    Register first = Register::None;
    for (const std::string& operand : Split(rest)) {
      line.operands.push_back(ReadOperand(operand, line.operation, first));
      if (first == Register::None) first = RegisterOf(line.operands.back().get());
    }
  }
  return line;
}

class FakeFacts;

// What the shared fixtures need of the target.
struct Target {
  using Facts = FakeFacts;
  static std::string ShareKey(const Operand& operand) {
    return std::to_string(static_cast<int>(operand.Kind)) + operand.String() + "/" +
           std::to_string(static_cast<int>(operand.Memory.Size));
  }
  static model::AssemblyCodeUnitPtr NewUnit() {
    return model::NewAssemblyCodeUnit(
        holvet::emitter::aarch64::testing::Configuration(ostel::platform::OutputKind::Program));
  }
  static Line ReadLine(std::string_view text) { return testing::ReadLine(text); }
  static Register RegisterFromString(std::string_view name) { return model::RegisterFromString(name); }
  // On the target's own ABI.
  static std::unique_ptr<optimizer> NewRecord(ostel::platform::Optimization bits) {
    return newOptimizerRecord(nullptr, bits);
  }
};

// Fake facts whose taken frame slots are intervals of x29 offsets.
class FakeFacts final : public shared::FakeFacts<Target> {
 public:
  // Intervals [from, to) of x29 offsets whose address is taken.
  using TakenSlots = std::vector<std::pair<std::int64_t, std::int64_t>>;
  TakenSlots takenSlots;

 protected:
  bool SlotTaken(std::int64_t offset, std::int64_t size, const backend::Register& base) const override {
    if (base.String() != "x29") return false;
    for (const auto& [from, to] : takenSlots) {
      if (offset < to && from < offset + size) return true;
    }
    return false;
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

inline void ShareOperands(model::AssemblyCodeUnit& unit) { shared::ShareOperands<Target>(unit); }
inline std::vector<std::string> Rendered(const std::vector<std::string>& lines) {
  return shared::Rendered<Target>(lines);
}

// The cases as one block of function f, with no register live at its end unless a case says so.
inline std::vector<Case> DeadAtExit(std::vector<Case> cases) {
  for (Case& c : cases) {
    c.in.insert(c.in.begin(), "#f");
    if (!c.liveOut) c.liveOut = std::set<Register>{};
  }
  return cases;
}

// The same, trying only the named patterns where a case names none of its own.
inline std::vector<Case> DeadAtExitTrying(const std::set<std::string>& patterns, std::vector<Case> cases) {
  for (Case& c : cases) {
    if (c.only.empty()) c.only = patterns;
  }
  return DeadAtExit(std::move(cases));
}

// A case the patterns leave as it is.
inline Case Unchanged(const char* name, const std::vector<std::string>& lines, std::set<std::string> only = {}) {
  return Case{name, lines, lines, {}, std::move(only)};
}

}  // namespace holvet::emitter::backend::aarch64::optimizer::testing
