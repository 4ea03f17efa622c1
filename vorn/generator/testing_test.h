// What the generator tests share: parsed units, annotated the way the analyzer leaves them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "vorn/ast/source_test.h"
#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/annotate_test.h"
#include "vorn/generator/generator_impl.h"

namespace vorn::generator::testing {

struct Unit {
  ast::testing::Source source;
  // The preparation runs on the parsed tree before the annotation (to add imported declarations).
  using Preparation = std::function<void(ast::testing::Source&)>;
  explicit Unit(std::string_view text, const TypeNames& types = {}, const Preparation& prepare = {})
      : source(ast::testing::ParseUnit(text)) {
    if (prepare) prepare(source);
    Annotate(source.Root(), types);
    AnnotateUses(source.Root());
  }
  ast::Block* Root() const { return source.Root(); }
};

// A unit generated from annotated source.
struct Generated {
  Unit unit;
  std::unique_ptr<Generator> made;
  Error err;

  Generated(std::string_view text, GeneratorOptions options, const TypeNames& types = {},
            const Unit::Preparation& prepare = {})
      : unit(text, types, prepare) {
    made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, std::move(options));
    err = made->Generate();
  }
  generator& G() { return static_cast<generator&>(*made); }
  quarvel::intermediate::IntermediateCodeUnit& Code() { return *made->GetIntermediateCodeUnit(); }
  // The listing of the stream, one line an instruction.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    Code().ForEachInstruction(
        [&](quarvel::intermediate::Instruction* i) { lines.push_back(quarvel::intermediate::FormatQuarvelInstruction(i)); });
    return lines;
  }
  // The operation names of the stream.
  std::vector<std::string> Operations() {
    std::vector<std::string> names;
    Code().ForEachInstruction([&](quarvel::intermediate::Instruction* i) {
      names.push_back(quarvel::intermediate::String(i->Quadruple.Operation));
    });
    return names;
  }
  std::vector<const quarvel::intermediate::Instruction*> Instructions() {
    std::vector<const quarvel::intermediate::Instruction*> stream;
    Code().ForEachInstruction([&](quarvel::intermediate::Instruction* i) { stream.push_back(i); });
    return stream;
  }
  // Every instruction has an admitted operand shape, and nothing is left on the stack.
  void ExpectContract() {
    Code().ForEachInstruction([&](quarvel::intermediate::Instruction* i) {
      EXPECT_FALSE(i->Quadruple.ValidateAddressesContract().Err()) << quarvel::intermediate::FormatQuarvelInstruction(i);
    });
    EXPECT_EQ(G().expressionDepth(), 0u);
  }
};

// The lines of the routine whose entry label starts with the name, up to its epilogue.
inline std::vector<std::string> RoutineLines(Generated& g, const std::string& entry) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const auto& line : g.Lines()) {
    if (line.rfind("@" + entry + ":", 0) == 0) inside = true;
    if (!inside) continue;
    lines.push_back(line);
    if (line.rfind("    epilogue", 0) == 0) break;
  }
  return lines;
}

// The routine between its prologue and its leave label as operations, with the labels of jumps
// and branch targets.
inline std::vector<std::string> RoutineShape(Generated& g, const std::string& entry) {
  namespace qi = quarvel::intermediate;
  std::vector<std::string> out;
  bool inside = false;
  for (const qi::Instruction* i : g.Instructions()) {
    const auto& q = i->Quadruple;
    if (q.Operation == qi::Operation::Prologue) {
      inside = *q.Arg1->Value.Text() == entry;
      continue;
    }
    if (!inside) continue;
    if (q.Operation == qi::Operation::BranchTarget) {
      if (*q.Result->Value.Text() == entry + "_leave") break;
      out.push_back(*q.Result->Value.Text() + ":");
    } else if (q.Operation == qi::Operation::Jump || q.Operation == qi::Operation::JumpEqual ||
               q.Operation == qi::Operation::JumpNotEqual) {
      out.push_back(qi::String(q.Operation) + " " + *q.Result->Value.Text());
    } else {
      out.push_back(qi::String(q.Operation));
    }
  }
  return out;
}

}  // namespace vorn::generator::testing
