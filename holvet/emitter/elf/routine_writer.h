// Writing the runtime unit's routines into an assembly code unit of either target: the first
// instruction of a routine carries its name and ".type", the last ".size", and internal labels are
// the routine's name with a suffix (".loop" and the like).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "holvet/emitter/elf/directive.h"

namespace holvet::emitter::elf {

template <class Unit, class Instruction, class OperationCode>
class RoutineWriter {
 public:
  RoutineWriter(Unit& unit, std::string name) : unit_(unit), name_(std::move(name)) {}

  // An instruction of the routine, labelled with the suffix when one is given.
  template <class... O>
  Instruction* operator()(const char* suffix, OperationCode op, O&&... operands) {
    std::vector<std::string> labels = Labels();
    if (suffix && *suffix) labels.push_back(name_ + suffix);
    return Took(unit_.Append(op, std::move(labels), -1, std::forward<O>(operands)...));
  }
  // Instructions the unit makes some other way: `append(unit, labels)` appends them and gives the
  // first.
  template <class Append>
  Instruction* Made(Append&& append) {
    Took(append(unit_, Labels()));
    last_ = unit_.LastInstruction();
    return last_;
  }

  std::string Local(const char* suffix) const { return name_ + suffix; }

  void End() { last_->AppendDirective(std::make_shared<Directive>(NewSizeCurrent(name_))); }

 private:
  // The routine's own name, on its first instruction.
  std::vector<std::string> Labels() const { return first_ ? std::vector<std::string>{name_} : std::vector<std::string>{}; }
  Instruction* Took(Instruction* instruction) {
    if (first_) instruction->AppendDirective(std::make_shared<Directive>(NewTypeFunction(name_)));
    first_ = false;
    last_ = instruction;
    return instruction;
  }

  Unit& unit_;
  std::string name_;
  bool first_ = true;
  Instruction* last_ = nullptr;
};

}  // namespace holvet::emitter::elf
