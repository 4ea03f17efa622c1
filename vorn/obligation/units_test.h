// Hand-built units for the obligation analysis's tests, in the row form of holvet/testing's
// TestUnit ("<operation> [result [arg1 [arg2]]] [[labels]]") with what the analysis reads besides:
//
//   operands  "t1" a temporary, "v:x" a variable, "p:x" a parameter, "#7" an int64 literal,
//             "@L" a text literal ("@A,_B" the text "A, B"), "-" none; "*" before one makes it
//             indirect, "&" an address; "^1" after the name gives a depth difference; "/T" gives
//             its type, and after the type ".f" steps a field path and "[]" an element:
//               I int64 (the default)   P pointer Cell   B borrowed pointer Cell
//               O owning pointer Cell   C C pointer Cell  R the record Cell   A array[1..4] of P
//             Cell is a record of item: int64 (offset 0), next: P (8) and view: B (16).
//             A literal may carry a type too: "#0/P" is a nil pointer.
//   flags     trailing "!borrowed", "!owning", "!system" and "!defer=name" set the instruction's
//             argument flags, its system entry and its deferred disposal name; "!token=N" gives
//             it another token index.
//
// Each row's token index is its position times 10; the fixture's token lines are the index / 10.
#pragma once

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "holvet/holvet.h"
#include "holvet/testing/units.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/structure.h"
#include "vorn/obligation/obligation.h"

namespace vorn::obligation::testing {

namespace qi = quarvel::intermediate;
namespace ts = ostel::typesystem;

struct ObligationUnit {
  holvet::testing::TestUnit base;
  const ts::TypeDescriptor* int64 = base.int64;
  const ts::PointerTypeDescriptor* plain = ts::NewPointerTypeDescriptor(base.arena, nullptr, ts::DataTypeOrigin::Vorn, base.abi);
  const ts::PointerTypeDescriptor* borrowed = ts::NewPointerTypeDescriptor(
      base.arena, nullptr, ts::DataTypeOrigin::Vorn | ts::DataTypeOrigin::Alias, base.abi);
  const ts::PointerTypeDescriptor* owning = ts::NewPointerTypeDescriptor(
      base.arena, nullptr, ts::DataTypeOrigin::Vorn | ts::DataTypeOrigin::Owning, base.abi);
  const ts::PointerTypeDescriptor* foreign = ts::NewPointerTypeDescriptor(base.arena, nullptr, ts::DataTypeOrigin::C, base.abi);
  const ts::StructureTypeDescriptor* cell = nullptr;
  const ts::ArrayTypeDescriptor* array = nullptr;

  ObligationUnit() {
    std::vector<ts::StructureField*> fields{ts::NewStructureField(base.arena, "item", int64),
                                            ts::NewStructureField(base.arena, "next", plain),
                                            ts::NewStructureField(base.arena, "view", borrowed)};
    cell = ts::NewStructureTypeDescriptor(base.arena, "Cell", fields, false, ts::DataTypeOrigin::Vorn, base.abi);
    (void)cell->Size();
    for (const ts::PointerTypeDescriptor* p : {plain, borrowed, owning, foreign}) ts::CompleteForwardPointer(p, cell);
    array = ts::NewArrayTypeDescriptorWithDimensions(base.arena, "A", plain, false, ts::DataTypeOrigin::Vorn, base.abi,
                                                     {ts::ArrayDimensionSpecification{int64, 1, 4, ts::ValueSourceRole::Literal, ""}});
    (void)array->Size();
  }
  explicit ObligationUnit(const std::vector<std::string>& rows) : ObligationUnit() {
    for (const std::string& row : rows) Append(row);
  }

  const ts::TypeDescriptor* TypeOf(char letter) const {
    switch (letter) {
      case 'I': return int64;
      case 'P': return plain;
      case 'B': return borrowed;
      case 'O': return owning;
      case 'C': return foreign;
      case 'R': return cell;
      case 'A': return array;
    }
    throw std::invalid_argument(std::string("unknown type letter ") + letter);
  }

  const qi::Address* Operand(std::string_view text) {
    qi::Arena& memory = base.unit->Memory();
    if (text.empty() || text == "-") return qi::EmptyAddress();
    auto modifier = qi::MemoryModifier::Value;
    if (text.front() == '*' || text.front() == '&') {
      modifier = text.front() == '*' ? qi::MemoryModifier::Indirect : qi::MemoryModifier::Address;
      text.remove_prefix(1);
    }
    const std::size_t typeAt = text.find('/');
    std::string_view head = text.substr(0, typeAt);
    const ts::TypeDescriptor* type = int64;
    std::string_view path;
    if (typeAt != std::string_view::npos) {
      type = TypeOf(text[typeAt + 1]);
      path = text.substr(typeAt + 2);
    }
    if (head.front() == '#' || head.front() == '@') {
      if (typeAt == std::string_view::npos) return base.Operand(head);
      return qi::NewLiteralAddress(memory, type, qi::Value(std::int64_t{std::strtoll(std::string(head.substr(1)).c_str(), nullptr, 10)}));
    }
    std::int64_t depth = 0;
    if (const std::size_t caret = head.find('^'); caret != std::string_view::npos) {
      depth = std::strtoll(std::string(head.substr(caret + 1)).c_str(), nullptr, 10);
      head = head.substr(0, caret);
    }
    qi::Address* address = nullptr;
    if (head.starts_with("v:")) {
      address = qi::NewVariableAddress(memory, std::string(head.substr(2)), type, depth, modifier);
    } else if (head.starts_with("p:")) {
      address = qi::NewParameterAddress(memory, std::string(head.substr(2)), type, depth,
                                        ts::ParameterPassingMode::ByValue, modifier);
    } else if (head.front() == 't') {
      address = qi::NewTemporaryAddress(memory, std::string(head), type);
      address->Modifier = modifier;
    } else {
      throw std::invalid_argument("unreadable operand " + std::string(text));
    }
    if (!path.empty()) {
      qi::AddressProjection projection = Projection(type, path);
      qi::AttachAddressProjection(address, &projection);
    }
    return address;
  }

  qi::AddressProjection Projection(const ts::TypeDescriptor* type, std::string_view path) const {
    if (path == "[]") return qi::NewArrayElementProjection(plain, 1);
    std::vector<const ts::StructureField*> fields;
    const ts::StructureTypeDescriptor* record = cell;
    (void)type;
    while (!path.empty()) {
      if (path.front() != '.') throw std::invalid_argument("unreadable projection " + std::string(path));
      path.remove_prefix(1);
      const std::size_t next = path.find('.');
      const ts::StructureField* field = record->Field(std::string(path.substr(0, next)));
      if (field == nullptr) throw std::invalid_argument("no field " + std::string(path.substr(0, next)));
      fields.push_back(field);
      path = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
    return qi::NewFieldPathProjection(fields);
  }

  qi::Instruction* Append(std::string_view row) {
    std::istringstream in{std::string(row)};
    std::string name;
    in >> name;
    const qi::OperationInfo* info = nullptr;
    for (const qi::OperationInfo& candidate : qi::Operations()) {
      if (candidate.Name == name) info = &candidate;
    }
    qi::Operation operation{};
    if (info) {
      operation = info->Operation;
    } else if (name.starts_with("op")) {
      operation = static_cast<qi::Operation>(std::stoi(name.substr(2)));
    } else {
      throw std::invalid_argument("unknown operation " + name);
    }
    std::vector<std::string> words;
    std::vector<std::string> labels;
    std::vector<std::string> flags;
    for (std::string word; in >> word;) {
      if (word.front() == '[') {
        std::istringstream parts(word.substr(1, word.size() - 2));
        for (std::string part; std::getline(parts, part, ',');) labels.push_back(part);
      } else if (word.front() == '!') {
        flags.push_back(word.substr(1));
      } else {
        words.push_back(word);
      }
    }
    words.resize(3);
    auto* instruction = qi::NewInstruction(base.unit->Memory(), operation, Operand(words[1]), Operand(words[2]),
                                           Operand(words[0]), static_cast<std::int64_t>(base.unit->InstructionCount()) * 10);
    instruction->InternalLabels = labels;
    for (const std::string& flag : flags) {
      if (flag == "borrowed") {
        instruction->BorrowedArgument = true;
      } else if (flag == "owning") {
        instruction->OwningTransferArgument = true;
      } else if (flag == "system") {
        instruction->SystemFunctionEntry = true;
      } else if (flag.starts_with("token=")) {
        instruction->TokenStreamIndex = std::stoi(flag.substr(6));
      } else if (flag.starts_with("defer=")) {
        instruction->DeferredDisposalName = flag.substr(6);
      } else {
        throw std::invalid_argument("unknown flag " + flag);
      }
    }
    base.unit->AppendExistingInstruction(instruction);
    return instruction;
  }

  Result Analyze(const Options& options = {}, Statistics* statistics = nullptr) const {
    auto graph = holvet::BuildControlFlowGraph(*base.unit);
    return obligation::Analyze(*base.unit, *graph, options, statistics);
  }
};

// The rows of a function: its label, its prologue, the body and its epilogue.
inline std::vector<std::string> Function(const std::string& name, const std::vector<std::string>& body) {
  std::vector<std::string> rows{"branchTarget @" + name, "prologue - @" + name};
  rows.insert(rows.end(), body.begin(), body.end());
  rows.push_back("epilogue - @" + name);
  return rows;
}

inline std::vector<std::string> Concatenated(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> rows;
  for (auto& part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

}  // namespace vorn::obligation::testing
