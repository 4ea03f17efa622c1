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

namespace holvet::emitter::backend::aarch64::optimizer::testing {

inline std::string Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// The parts between commas outside brackets.
inline std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string part;
  for (char c : text) {
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(Trim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!Trim(part).empty() || !parts.empty()) parts.push_back(Trim(part));
  return parts;
}

inline std::optional<std::int64_t> Number(std::string_view text) {
  if (text.starts_with("#")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with("0x")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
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

// Facts with tables: each block's function, the frame slots whose address is taken, and the
// register families live out of every block (none given: every register is).
class FakeFacts final : public OptimizationFacts {
 public:
  std::map<std::int64_t, std::string> functionOfBlock;
  // Intervals [from, to) of x29 offsets whose address is taken.
  std::vector<std::pair<std::int64_t, std::int64_t>> takenSlots;
  std::optional<std::set<Register>> liveOut;
  // Counted from every worker at once.
  mutable std::atomic<std::int64_t> slotQuestions = 0;

  bool FrameSlotAddressTaken(std::int64_t block, std::int64_t offset, std::int64_t size,
                             const backend::Register& base) const override {
    slotQuestions.fetch_add(1, std::memory_order_relaxed);
    if (block < 0) return true;
    if (base.String() != "x29") return false;
    for (const auto& [from, to] : takenSlots) {
      if (offset < to && from < offset + size) return true;
    }
    return false;
  }
  std::pair<std::string, bool> FunctionOfBlock(std::int64_t block) const override {
    auto found = functionOfBlock.find(block);
    if (found == functionOfBlock.end()) return {"", false};
    return {found->second, true};
  }
  bool LiveOutBlock(std::int64_t, const std::string&) const override { return true; }
  bool RegisterLiveOutBlock(std::int64_t block, const backend::Register& reg) const override {
    if (block < 0) return true;
    const Register r = model::RegisterFromString(reg.String());
    if (r == Register::None) return true;
    return !liveOut || liveOut->contains(model::Family(r));
  }
  std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t, std::int64_t, const backend::Register&) const override {
    return {"", false};
  }
};

// Shares one operand among the instructions that name the same memory location or immediate, as
// the selector does, so that a rewrite in place would show in the others.
inline void ShareOperands(model::AssemblyCodeUnit& unit) {
  std::map<std::string, OperandPtr> shared;
  auto cursor = unit.Cursor();
  for (Instruction* i = cursor->First(); i; i = cursor->Next()) {
    for (OperandPtr& operand : i->Operands) {
      if (operand->Kind != OperandKind::Memory && operand->Kind != OperandKind::Immediate) continue;
      auto [at, fresh] = shared.try_emplace(std::to_string(static_cast<int>(operand->Kind)) + operand->String() + "/" +
                                                std::to_string(static_cast<int>(operand->Memory.Size)),
                                            operand);
      if (!fresh) operand = at->second;
    }
  }
}

// A unit of the lines. A line "#f" starts a block of function f (blocks are numbered from 0 in
// order); lines without any such mark have no block ranges.
struct Fixture {
  model::AssemblyCodeUnitPtr unit =
      model::NewAssemblyCodeUnit(holvet::emitter::aarch64::testing::Configuration(ostel::platform::OutputKind::Program));
  BlockRanges blocks;
  FakeFacts facts;

  explicit Fixture(const std::vector<std::string>& lines) {
    std::vector<std::string> labels;
    std::int64_t index = 0;
    std::int64_t block = -1;
    std::int64_t first = 0;
    auto close = [&] {
      if (block >= 0) blocks.push_back({block, {first, index - 1}});
    };
    for (const std::string& text : lines) {
      if (text.starts_with("#")) {
        close();
        ++block;
        first = index;
        facts.functionOfBlock[block] = Trim(text.substr(1));
        continue;
      }
      Line line = ReadLine(text);
      labels.insert(labels.end(), line.labels.begin(), line.labels.end());
      if (line.operation == OperationCode::None) continue;
      unit->AppendInstruction(line.operation, std::move(labels), -1, std::move(line.operands));
      labels.clear();
      ++index;
    }
    close();
  }

  void Share() { ShareOperands(*unit); }

  // The instructions as the writer renders them (labels and directives included).
  std::vector<std::string> Text() const {
    std::vector<std::string> text;
    auto cursor = unit->Cursor();
    for (Instruction* i = cursor->First(); i; i = cursor->Next()) text.push_back(i->String());
    return text;
  }
  std::vector<Instruction*> Instructions() const {
    std::vector<Instruction*> all;
    auto cursor = unit->Cursor();
    for (Instruction* i = cursor->First(); i; i = cursor->Next()) all.push_back(i);
    return all;
  }
};

// The lines as the writer renders them, for comparison with a unit after a run.
inline std::vector<std::string> Rendered(const std::vector<std::string>& lines) {
  std::vector<std::string> plain;
  for (const std::string& line : lines) {
    if (!line.starts_with("#")) plain.push_back(line);
  }
  return Fixture(plain).Text();
}

inline const ostel::platform::Abi& Aapcs64() {
  static const auto abi = ostel::platform::NewAbi(ostel::platform::ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
  return *abi;
}

// Keeps only the patterns of the names in the record's table.
inline void KeepOnly(optimizer& record, const std::set<std::string>& only) {
  if (only.empty()) return;
  auto table = std::make_shared<PatternTable>();
  for (const auto& [op, patterns] : *record.patterns) {
    for (const auto& pattern : patterns) {
      if (only.contains(pattern.Name)) (*table)[op].push_back(pattern);
    }
  }
  record.patterns = table;
}

// A run of a fresh optimizer over the fixture, with its facts (or none) and its blocks; with names,
// only the patterns of those names are tried.
inline framework::Result Optimize(Fixture& fixture, bool withFacts = true, unsigned processors = 1,
                                  ostel::platform::Optimization bits = ostel::platform::kOptimizationO1,
                                  const std::set<std::string>& only = {}) {
  auto record = newOptimizerRecord(&Aapcs64(), bits);
  KeepOnly(*record, only);
  framework::PeepholeOutcome outcome =
      runPeephole(*record, *fixture.unit, fixture.blocks, withFacts ? &fixture.facts : nullptr, processors);
  EXPECT_EQ(outcome.CapHits, 0);
  return outcome.Statistics;
}

// A pattern case: input lines, the lines after a run and the counters. Lines "#f" start a block
// of function f; no frame slot's address is taken unless the case says so.
using Counter = std::int64_t OptimizationResult::*;
struct Case {
  const char* name;
  std::vector<std::string> in;
  std::vector<std::string> out;
  std::vector<std::pair<Counter, std::int64_t>> counters;
  // The patterns tried; none: the whole table.
  std::set<std::string> only = {};
  std::vector<std::pair<std::int64_t, std::int64_t>> takenSlots = {};
  // The register families live out of every block; none given: every one.
  std::optional<std::set<Register>> liveOut = std::nullopt;
  ostel::platform::Optimization bits = ostel::platform::kOptimizationO1;
};

// Runs the case with its memory operands and immediates shared as the selector shares them.
inline void Check(const Case& c) {
  Fixture fixture(c.in);
  fixture.Share();
  fixture.facts.takenSlots = c.takenSlots;
  fixture.facts.liveOut = c.liveOut;
  const bool blocks = std::any_of(c.in.begin(), c.in.end(), [](const std::string& l) { return l.starts_with("#"); });
  framework::Result result = Optimize(fixture, blocks, 1, c.bits, c.only);
  EXPECT_EQ(fixture.Text(), Rendered(c.out)) << c.name;
  OptimizationResult expected;
  for (const auto& [counter, value] : c.counters) expected.*counter = value;
  OptimizationResult got = framework::ToOptimizationResult(result);
  got.BlockExitDeadnessProofs = 0;
  EXPECT_EQ(got.ExportJson().dump(), expected.ExportJson().dump()) << c.name;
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
