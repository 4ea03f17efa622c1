// What the peephole optimizers' tests share, whatever the target: the text helpers of the line
// readers, fake facts, a unit made of printed lines with block ranges and functions marked in them,
// runs of a fresh optimizer over it, and pattern cases checked by their lines and counters.
//
// Each target's test utilities supply a traits type T that knows the target's text and its
// optimizer: T::Facts (the target's FakeFacts, with the target's table of taken frame slots),
// T::NewUnit() (a program's unit), T::ReadLine(text) (a line's labels, prefix, operation
// and operands), T::ShareKey(operand), T::RegisterFromString(name) and
// T::NewRecord(bits). The model's types follow from the unit, and the record is run by the
// target's runPeephole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/optimizer/framework.h"
#include "holvet/emitter/backend/seam.h"
#include "ostel/platform/platform.h"

namespace holvet::emitter::backend::optimizer::testing {

// The model types of a target, as its unit and instructions have them.
template <class T>
struct ModelOf {
  using UnitPtr = decltype(T::NewUnit());
  using Unit = typename UnitPtr::element_type;
  using Instruction = std::remove_pointer_t<decltype(std::declval<Unit&>().Cursor()->First())>;
  using OperandPtr = std::remove_cvref_t<decltype(std::declval<Instruction&>().Operands[0])>;
  using Operand = typename OperandPtr::element_type;
  using OperandKind = decltype(Operand::Kind);
  using Register = decltype(Operand::Register);
  using OperationCode = decltype(Instruction::Operation);
};

inline std::string Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// The parts between separators outside brackets.
inline std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string part;
  for (char c : text) {
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c == separator && depth == 0) {
      parts.push_back(Trim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!Trim(part).empty() || !parts.empty()) parts.push_back(Trim(part));
  return parts;
}

// A decimal or 0x-hexadecimal integer with an optional sign.
inline std::optional<std::int64_t> Number(std::string_view text) {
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

// Facts with tables: each block's function and the register families live out of every block, or
// of one block (none given: every register is). Which frame slots have their address taken is the
// target's own table.
template <class T>
class FakeFacts : public OptimizationFacts {
 public:
  using Register = typename ModelOf<T>::Register;
  std::map<std::int64_t, std::string> functionOfBlock;
  std::optional<std::set<typename ModelOf<T>::Register>> liveOut;
  std::map<std::int64_t, std::set<Register>> liveOutByBlock;
  // Counted from every worker at once.
  mutable std::atomic<std::int64_t> slotQuestions = 0;

  bool FrameSlotAddressTaken(std::int64_t block, std::int64_t offset, std::int64_t size,
                             const backend::Register& base) const override {
    slotQuestions.fetch_add(1, std::memory_order_relaxed);
    if (block < 0) return true;
    return SlotTaken(offset, size, base);
  }
  std::pair<std::string, bool> FunctionOfBlock(std::int64_t block) const override {
    auto found = functionOfBlock.find(block);
    if (found == functionOfBlock.end()) return {"", false};
    return {found->second, true};
  }
  bool LiveOutBlock(std::int64_t, const std::string&) const override { return true; }
  bool RegisterLiveOutBlock(std::int64_t block, const backend::Register& reg) const override {
    if (block < 0) return true;
    const Register r = T::RegisterFromString(reg.String());
    if (r == Register::None) return true;
    auto one = liveOutByBlock.find(block);
    if (one != liveOutByBlock.end()) return one->second.contains(Family(r));
    return !liveOut || liveOut->contains(Family(r));
  }
  std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t, std::int64_t, const backend::Register&) const override {
    return {"", false};
  }

 protected:
  // Whether the slot's address is taken, asked for a block of the unit.
  virtual bool SlotTaken(std::int64_t offset, std::int64_t size, const backend::Register& base) const = 0;
};

// Shares one operand among the instructions that name the same memory location or immediate, as
// the selector does, so that a rewrite in place would show in the others. The target's key tells
// which operands are one.
template <class T>
void ShareOperands(typename ModelOf<T>::Unit& unit) {
  using OperandKind = typename ModelOf<T>::OperandKind;
  std::map<std::string, typename ModelOf<T>::OperandPtr> shared;
  auto cursor = unit.Cursor();
  for (auto* i = cursor->First(); i; i = cursor->Next()) {
    for (auto& operand : i->Operands) {
      if (operand->Kind != OperandKind::Memory && operand->Kind != OperandKind::Immediate) continue;
      auto [at, fresh] = shared.try_emplace(T::ShareKey(*operand), operand);
      if (!fresh) operand = at->second;
    }
  }
}

// A unit of the lines. A line "#f" starts a block of function f (blocks are numbered from 0 in
// order); lines without any such mark have no block ranges.
template <class T>
struct Fixture {
  using Instruction = typename ModelOf<T>::Instruction;
  typename ModelOf<T>::UnitPtr unit = T::NewUnit();
  BlockRanges blocks;
  typename T::Facts facts;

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
      auto line = T::ReadLine(text);
      labels.insert(labels.end(), line.labels.begin(), line.labels.end());
      if (line.operation == ModelOf<T>::OperationCode::None) continue;
      unit->AppendPrefixedInstruction(line.prefix, line.operation, std::move(labels), -1, std::move(line.operands));
      labels.clear();
      ++index;
    }
    close();
  }

  void Share() { ShareOperands<T>(*unit); }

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
template <class T>
std::vector<std::string> Rendered(const std::vector<std::string>& lines) {
  std::vector<std::string> plain;
  for (const std::string& line : lines) {
    if (!line.starts_with("#")) plain.push_back(line);
  }
  return Fixture<T>(plain).Text();
}

// Keeps only the patterns of the names in the record's table.
template <class Record>
void KeepOnly(Record& record, const std::set<std::string>& only) {
  if (only.empty()) return;
  using Table = typename decltype(record.patterns)::element_type;
  auto table = std::make_shared<std::remove_const_t<Table>>();
  for (const auto& [op, patterns] : *record.patterns) {
    for (const auto& pattern : patterns) {
      if (only.contains(pattern.Name)) (*table)[op].push_back(pattern);
    }
  }
  record.patterns = table;
}

// The names of the patterns the table tries at the operation, in the order of trial.
template <class Table, class OpCode>
std::vector<std::string> Names(const Table& table, OpCode op) {
  std::vector<std::string> names;
  auto found = table.find(op);
  if (found == table.end()) return names;
  for (const auto& pattern : found->second) names.push_back(pattern.Name);
  return names;
}

// A run of a fresh optimizer over the fixture, with its facts (or none) and its blocks; with names,
// only the patterns of those names are tried.
template <class T>
Result Optimize(Fixture<T>& fixture, bool withFacts = true, unsigned processors = 1,
                ostel::platform::Optimization bits = ostel::platform::kOptimizationO1,
                const std::set<std::string>& only = {}) {
  auto record = T::NewRecord(bits);
  KeepOnly(*record, only);
  PeepholeOutcome outcome =
      runPeephole(*record, *fixture.unit, fixture.blocks, withFacts ? &fixture.facts : nullptr, processors);
  EXPECT_EQ(outcome.CapHits, 0);
  return outcome.Statistics;
}

// A pattern case: input lines, the lines after a run and the counters. Lines "#f" start a block
// of function f; no frame slot's address is taken unless the case says so.
using Counter = std::int64_t OptimizationResult::*;
template <class T>
struct Case {
  using TakenSlots = decltype(T::Facts::takenSlots);
  const char* name;
  std::vector<std::string> in;
  std::vector<std::string> out;
  std::vector<std::pair<Counter, std::int64_t>> counters;
  // The patterns tried; none: the whole table.
  std::set<std::string> only = {};
  // Made from an empty list rather than by `= {}`: the compiler we build with crashes on a defaulted
  // member of a parameter type in the brace-elided lists the tests write.
  TakenSlots takenSlots = TakenSlots(std::initializer_list<typename TakenSlots::value_type>{});
  // The register families live out of every block; none given: every one.
  std::optional<std::set<typename ModelOf<T>::Register>> liveOut = std::nullopt;
  ostel::platform::Optimization bits = ostel::platform::kOptimizationO1;
};

// Runs the case with its memory operands and immediates shared as the selector shares them.
template <class T>
void Check(const Case<T>& c) {
  Fixture<T> fixture(c.in);
  fixture.Share();
  fixture.facts.takenSlots = c.takenSlots;
  fixture.facts.liveOut = c.liveOut;
  const bool blocks = std::any_of(c.in.begin(), c.in.end(), [](const std::string& l) { return l.starts_with("#"); });
  Result result = Optimize<T>(fixture, blocks, 1, c.bits, c.only);
  EXPECT_EQ(fixture.Text(), Rendered<T>(c.out)) << c.name;
  OptimizationResult expected;
  for (const auto& [counter, value] : c.counters) expected.*counter = value;
  OptimizationResult got = ToOptimizationResult(result);
  got.BlockExitDeadnessProofs = 0;
  EXPECT_EQ(got.ExportJson().dump(), expected.ExportJson().dump()) << c.name;
}

}  // namespace holvet::emitter::backend::optimizer::testing
