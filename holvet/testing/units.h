// Hand-built intermediate code units for the back end's tests, written as one compact row per
// instruction: "<operation> [result [arg1 [arg2]]] [[label,label,...]]".
//
// Operands: "-" empty; "t1.2" a temporary (any name starting with "t" and a digit); "v:x" a
// variable, "p:x" a parameter ("*v:x", "*p:x", "*t1" with the indirect modifier, "&v:x", "&p:x" with the
// address modifier); "#7" an int64
// literal, "#7u" a uint64 literal, "#2.5" a float64 literal (of a float64 type); "@L1" a text
// literal, the form of labels and function names ("@A,_B" stands for the text "A, B"). An operand
// may end in "%type" to give it another type than int64 or float64: a primitive ("%int8" ..
// "%uint64", "%float32", "%float64", "%bool"), "%record" (a structure of one int64 field) or
// "%pointer" (to int64), "%constants" (a pointer into a constant table); "#true" and "#false" are bool literals. A trailing "[...]" gives the
// instruction's internal labels. Each row's token index is its position times 10.
#pragma once

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/platform/abi.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/structure.h"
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
  std::vector<std::pair<std::string, const ostel::typesystem::TypeDescriptor*>> types;

  // The type a row's "%type" suffix names; one descriptor per name.
  const ostel::typesystem::TypeDescriptor* Type(std::string_view name) {
    using ostel::typesystem::PrimitiveDataType;
    for (const auto& [known, type] : types) {
      if (known == name) return type;
    }
    const ostel::typesystem::TypeDescriptor* made = nullptr;
    if (name == "record") {
      std::vector<ostel::typesystem::StructureField*> fields = {
          ostel::typesystem::NewStructureField(arena, "f", int64)};
      made = ostel::typesystem::NewStructureTypeDescriptor(arena, "r", fields, false,
                                                           ostel::typesystem::DataTypeOrigin::Vorn, abi);
    } else if (name == "pointer") {
      made = ostel::typesystem::NewPointerTypeDescriptor(arena, int64, ostel::typesystem::DataTypeOrigin::Vorn, abi);
    } else if (name == "constants") {
      made = ostel::typesystem::NewPointerTypeDescriptor(
          arena, int64, ostel::typesystem::DataTypeOrigin::Vorn | static_cast<ostel::typesystem::DataTypeOrigin>(256),
          abi);
    } else {
      const std::pair<std::string_view, PrimitiveDataType> primitives[] = {
          {"int64", PrimitiveDataType::Int64},     {"int32", PrimitiveDataType::Int32},
          {"int16", PrimitiveDataType::Int16},     {"int8", PrimitiveDataType::Int8},
          {"uint64", PrimitiveDataType::Uint64},   {"uint32", PrimitiveDataType::Uint32},
          {"uint16", PrimitiveDataType::Uint16},   {"uint8", PrimitiveDataType::Uint8},
          {"float64", PrimitiveDataType::Float64}, {"float32", PrimitiveDataType::Float32},
          {"bool", PrimitiveDataType::Bool}};
      for (const auto& [spelling, primitive] : primitives) {
        if (spelling == name) made = ostel::typesystem::NewPrimitiveTypeDescriptor(arena, primitive, abi);
      }
    }
    if (!made) throw std::invalid_argument("unknown type " + std::string(name));
    types.emplace_back(std::string(name), made);
    return made;
  }

  // The operand a row names (see above); one record per call.
  const qi::Address* Operand(std::string_view text) {
    if (auto suffix = text.find('%'); suffix != std::string_view::npos) {
      const ostel::typesystem::TypeDescriptor* type = Type(text.substr(suffix + 1));
      auto* address = const_cast<qi::Address*>(Operand(text.substr(0, suffix)));
      address->DataType = type;
      return address;
    }
    qi::Arena& memory = unit->Memory();
    if (text.empty() || text == "-") return qi::EmptyAddress();
    if (text == "#true" || text == "#false") return qi::NewLiteralAddress(memory, Type("bool"), qi::Value(text == "#true"));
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
    if (text.front() == 't') {
      qi::Address* temporary = qi::NewTemporaryAddress(memory, std::string(text), int64);
      temporary->Modifier = modifier;
      return temporary;
    }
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
