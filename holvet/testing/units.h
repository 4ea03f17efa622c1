// Hand-built intermediate code units for the back end's tests, written as one compact row per
// instruction: "<operation> [result [arg1 [arg2]]] [[label,label,...]]".
//
// Operands: "-" empty; "t1.2" a temporary (any name starting with "t" and a digit); "v:x" a
// variable, "p:x" a parameter ("*v:x", "*p:x" with the indirect modifier, "&v:x", "&p:x" with the
// address modifier); "#7" an int64
// literal, "#7u" a uint64 literal, "#2.5" a float64 literal (of a float64 type); "@L1" a text
// literal, the form of labels and function names ("@A,_B" stands for the text "A, B"). A
// trailing "[...]" gives the instruction's internal labels. Each row's token index is its
// position times 10.
#pragma once

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/platform/abi.h"
#include "ostel/typesystem/primitive.h"
#include "quarvel/intermediate/unit.h"

namespace holvet::testing {

namespace qi = quarvel::intermediate;

struct TestUnit {
  ostel::typesystem::TypeArena arena;
  ostel::typesystem::AbiPtr abi =
      ostel::platform::NewAbi(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  const ostel::typesystem::TypeDescriptor* int64 =
      ostel::typesystem::NewPrimitiveTypeDescriptor(arena, ostel::typesystem::PrimitiveDataType::Int64, abi);
  const ostel::typesystem::TypeDescriptor* float64 =
      ostel::typesystem::NewPrimitiveTypeDescriptor(arena, ostel::typesystem::PrimitiveDataType::Float64, abi);
  std::unique_ptr<qi::IntermediateCodeUnit> unit = qi::NewIntermediateCodeUnit();

  // The operand a row names (see above); one record per call.
  const qi::Address* Operand(std::string_view text) {
    qi::Arena& memory = unit->Memory();
    if (text.empty() || text == "-") return qi::EmptyAddress();
    auto modifier = qi::MemoryModifier::Value;
    if (text.front() == '*' || text.front() == '&') {
      modifier = text.front() == '*' ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Address;
      text.remove_prefix(1);
    }
    if (text.starts_with("v:")) {
      return qi::NewVariableAddress(memory, std::string(text.substr(2)), int64, 0, modifier);
    }
    if (text.starts_with("p:")) {
      return qi::NewParameterAddress(memory, std::string(text.substr(2)), int64, 0,
                                     ostel::typesystem::ParameterPassingMode::ByValue, modifier);
    }
    if (text.front() == '#') {
      std::string digits(text.substr(1));
      if (digits.find('.') != std::string::npos) {
        return qi::NewLiteralAddress(memory, float64, qi::Value(std::strtod(digits.c_str(), nullptr)));
      }
      if (digits.back() == 'u') {
        return qi::NewLiteralAddress(memory, int64, qi::Value(std::strtoull(digits.c_str(), nullptr, 10)));
      }
      return qi::NewLiteralAddress(memory, int64, qi::Value(std::int64_t{std::strtoll(digits.c_str(), nullptr, 10)}));
    }
    if (text.front() == '@') {
      std::string label(text.substr(1));
      for (char& c : label) {
        if (c == '_') c = ' ';
      }
      return qi::NewLiteralAddress(memory, int64, qi::Value(label));
    }
    if (text.front() == 't') return qi::NewTemporaryAddress(memory, std::string(text), int64);
    throw std::invalid_argument("unreadable operand " + std::string(text));
  }

  // Appends one row.
  qi::Instruction* Append(std::string_view row) {
    std::istringstream in{std::string(row)};
    std::string name;
    in >> name;
    const qi::OperationInfo* info = nullptr;
    for (const qi::OperationInfo& candidate : qi::Operations()) {
      if (candidate.Name == name) info = &candidate;
    }
    if (!info) throw std::invalid_argument("unknown operation " + name);
    std::vector<std::string> words;
    std::vector<std::string> labels;
    for (std::string word; in >> word;) {
      if (word.front() == '[') {
        std::string inner = word.substr(1, word.size() - 2);
        std::istringstream parts(inner);
        for (std::string part; std::getline(parts, part, ',');) labels.push_back(part);
        continue;
      }
      words.push_back(word);
    }
    words.resize(3);
    auto* instruction = qi::NewInstruction(unit->Memory(), info->Operation, Operand(words[1]), Operand(words[2]),
                                           Operand(words[0]), static_cast<std::int64_t>(unit->InstructionCount()) * 10);
    instruction->InternalLabels = labels;
    unit->AppendExistingInstruction(instruction);
    return instruction;
  }

  explicit TestUnit(std::initializer_list<std::string_view> rows = {}) {
    for (std::string_view row : rows) Append(row);
  }
  explicit TestUnit(const std::vector<std::string>& rows) {
    for (const std::string& row : rows) Append(row);
  }

  qi::Instruction* At(std::size_t index) const { return unit->Instructions()[index]; }
};

// The rows of one function "f" whose blocks are given by their successor lists: block i begins
// with the label Bi (block 0 also with the prologue) and ends in a jump table over its
// successors, or in the epilogue when it has none.
inline std::vector<std::string> FunctionOf(const std::vector<std::vector<int>>& successors) {
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < successors.size(); ++i) {
    rows.push_back("branchTarget @B" + std::to_string(i));
    if (i == 0) rows.push_back("prologue - @f");
    if (successors[i].empty()) {
      rows.push_back("epilogue - @f");
      continue;
    }
    std::string labels = "[tab";
    for (int s : successors[i]) labels += ",B" + std::to_string(s);
    rows.push_back("copyLiteral t" + std::to_string(i) + " #0");
    rows.push_back("jumpTable - t" + std::to_string(i) + " " + labels + "]");
  }
  return rows;
}

}  // namespace holvet::testing
