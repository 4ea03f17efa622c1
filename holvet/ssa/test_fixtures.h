// Hand-built units in SSA form for the package's tests: each fixture's rows, run through the
// graph, the liveness, the dominance, phi placement and renaming, with the helpers the tests use
// to read the form and to edit it into the faults the checks must find.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "holvet/cfg/cfg.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/ssa/form.h"
#include "holvet/testing/units.h"

namespace holvet::ssa::testing {

using Rows = std::vector<std::string>;

struct Fixture {
  std::string Name;
  testing::Rows Code;
  // Adds what the rows cannot say (symbols, operand numbers) to the unit before it is analysed.
  std::function<void(holvet::testing::TestUnit&)> Prepare;
};

inline const Fixture kStraight{
    "straight",
    {"branchTarget @F", "prologue - @f", "copyLiteral t1 #1", "storeVariable v:x t1", "loadVariable t2 v:x",
     "epilogue - @f"},
    nullptr};

// Blocks 0 (the test of parameter c), 1 and 2 (the arms, each storing x) and 3 (the join).
inline const Fixture kDiamond{
    "diamond",
    {"branchTarget @F", "prologue - @f", "loadVariable t1 p:c", "jumpEqual @ELSE t1 #0", "storeVariable v:x #1",
     "jump @JOIN", "branchTarget @ELSE", "storeVariable v:x #2", "branchTarget @JOIN", "loadVariable t2 v:x",
     "epilogue - @f"},
    nullptr};

inline const Fixture kDiamondDead{
    "diamond, x dead after the join",
    {"branchTarget @F", "prologue - @f", "loadVariable t1 p:c", "jumpEqual @ELSE t1 #0", "storeVariable v:x #1",
     "jump @JOIN", "branchTarget @ELSE", "storeVariable v:x #2", "branchTarget @JOIN", "epilogue - @f"},
    nullptr};

// Block 0 ends in a conditional jump to the loop header, which is also the block after it; block 1
// is the header and its own latch.
inline const Fixture kLoop{
    "loop",
    {"branchTarget @F", "prologue - @f", "storeVariable v:i #0", "loadVariable t0 p:c", "jumpEqual @H t0 #0",
     "branchTarget @H", "loadVariable t1 v:i", "add t2 t1 #1", "storeVariable v:i t2", "jumpLess @H t2 #10",
     "epilogue - @f"},
    nullptr};

// Block 0 lies outside every function, block 2 is unreachable, s is named in g and in h.
inline const Fixture kOutside{
    "outside",
    {"copyLiteral t0 #1", "storeVariable v:z t0", "jump @G", "branchTarget @G", "prologue - @g", "storeVariable v:s #1",
     "storeVariable v:y #2", "jump @GX", "branchTarget @U", "storeVariable v:y #3", "loadVariable t3 v:y",
     "branchTarget @GX", "loadVariable t4 v:y", "epilogue - @g", "branchTarget @H", "prologue - @h",
     "loadVariable t5 v:s", "epilogue - @h"},
    nullptr};

inline std::vector<std::string> ExcludedRows() {
  const std::vector<std::string> variables = {"a", "st", "ch", "m", "n", "bs", "br", "ok"};
  Rows rows = {"branchTarget @F",      "prologue - @f",          "loadVariable t0 &v:m",  "loadVariable t9 *v:n",
               "bitSetOne - v:bs #3", "bitSetRange #5 v:br #1", "loadVariable t10 p:c", "jumpEqual @ELSE t10 #0"};
  for (const auto& v : variables) rows.push_back("storeVariable v:" + v + " #1");
  rows.insert(rows.end(), {"jump @JOIN", "branchTarget @ELSE"});
  for (const auto& v : variables) rows.push_back("storeVariable v:" + v + " #2");
  rows.push_back("branchTarget @JOIN");
  for (std::size_t i = 0; i < variables.size(); ++i) {
    rows.push_back("loadVariable t" + std::to_string(i + 1) + " v:" + variables[i]);
  }
  rows.push_back("epilogue - @f");
  return rows;
}

// A diamond whose arms store variables that must not be versioned: a at an absolute address, st
// static, ch a channel slot, m with its address taken, n read indirectly, bs and br updated by
// the set operations; ok is the one that behaves like a register.
inline const Fixture kExcluded{"excluded", ExcludedRows(), [](holvet::testing::TestUnit& t) {
                                 for (const char* name : {"a", "st", "ch"}) {
                                   auto symbol = qi::NewSymbol(name, qi::EntryKind::Variable, t.int64);
                                   auto& variable = *symbol->Content()->Variable;
                                   variable.Absolute = std::string_view(name) == "a";
                                   variable.Static = std::string_view(name) == "st";
                                   variable.ChannelSlot = std::string_view(name) == "ch";
                                   t.unit->Insert(name, symbol);
                                 }
                               }};

// v is stored in block 1, read in block 2 and stored and read twice in block 3.
inline const Fixture kChain{
    "chain",
    {"branchTarget @F", "prologue - @f", "jump @B1", "branchTarget @B1", "storeVariable v:v #1", "jump @B2",
     "branchTarget @B2", "loadVariable t1 v:v", "jump @B3", "branchTarget @B3", "storeVariable v:v #2",
     "loadVariable t2 v:v", "storeVariable v:v #3", "loadVariable t3 v:v", "epilogue - @f"},
    nullptr};

// Block 2 stores v twice and reads the second version, which block 3 reads too.
inline const Fixture kOverlap{
    "overlap",
    {"branchTarget @F", "prologue - @f", "jump @B1", "branchTarget @B1", "storeVariable v:v #0", "jump @B2",
     "branchTarget @B2", "storeVariable v:v #1", "storeVariable v:v #2", "loadVariable t1 v:v", "jump @B3",
     "branchTarget @B3", "loadVariable t2 v:v", "epilogue - @f"},
    nullptr};

inline const std::vector<const Fixture*> kFixtures = {&kStraight, &kDiamond, &kDiamondDead, &kLoop,
                                                       &kOutside,  &kExcluded, &kChain,      &kOverlap};

// A stack a walk that recursed once per block of a long chain would overflow.
constexpr std::size_t kSmallStack = 256 * 1024;

// Runs the work on a thread with a stack of the size given (the default one for 0).
inline void OnStack(std::size_t bytes, const std::function<void()>& work) {
  if (bytes == 0) {
    work();
    return;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, bytes);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// One operand as the rows print it: a literal as "#value", anything else by its name.
inline std::string OperandText(const qi::Address* address) {
  return address->Variant == qi::Variant::Literal ? "#" + address->Value.String() : address->Name;
}

// An instruction as "<operation> [result] [arg1] [arg2]", a phi with its inputs as
// "<predecessor>:<name>".
inline std::string RowOf(const qi::Instruction& instruction) {
  std::string text = qi::String(instruction.Quadruple.Operation);
  for (const qi::Address* operand : {instruction.Quadruple.Result, instruction.Quadruple.Arg1, instruction.Quadruple.Arg2}) {
    if (operand->IsEmpty()) continue;
    text += ' ' + OperandText(operand);
  }
  for (const qi::PhiOperand& input : instruction.PhiInputs) {
    text += ' ' + std::to_string(input.Predecessor) + ':' + input.Value->Name;
  }
  return text;
}

inline Rows RowsOf(const InstructionSequence& instructions) {
  Rows rows;
  for (const qi::Instruction* instruction : instructions) rows.push_back(RowOf(*instruction));
  return rows;
}

// A fixture's unit with its analyses and its renamed SSA map.
struct Formed {
  explicit Formed(const Fixture& fixture, std::size_t stack = 0) : t(fixture.Code) {
    if (fixture.Prepare) fixture.Prepare(t);
    OnStack(stack, [&] {
      graph = cfg::NewControlFlowGraph(t.unit.get());
      graph->Build();
      liveness = dataflow::ComputeLiveness(*t.unit, *graph);
      DominanceOutcome outcome = ComputeDominance(*graph);
      EXPECT_EQ(outcome.SelfCheck, nullptr);
      dominance = outcome.Dominance;
      versioning = std::make_unique<Versioning>(*t.unit, *graph);
      PhiPlacement phis = placePrunedPhis(*graph, *dominance, *liveness, *versioning, holder->Memory());
      map = buildBlockInstructions(*graph, phis, holder->Memory());
      renameVersions(*graph, *dominance, map, *versioning);
    });
  }

  Rows Block(std::int64_t block) const { return RowsOf(map.Of(block)); }
  qi::Instruction* At(std::int64_t block, std::size_t index) { return (*map.Find(block))[index]; }
  qi::Instruction* Phi(std::int64_t block, std::size_t index) {
    qi::Instruction* phi = At(block, index);
    EXPECT_EQ(phi->Quadruple.Operation, qi::Operation::Phi);
    return phi;
  }
  // Gives the operand in the slot ("arg1", "arg2" or "result") another name.
  void Rename(std::int64_t block, std::size_t index, std::string_view slot, std::string name) {
    qi::Quadruple& q = At(block, index)->Quadruple;
    const qi::Address* operand = slot == "arg1" ? q.Arg1 : slot == "arg2" ? q.Arg2 : q.Result;
    const_cast<qi::Address*>(operand)->Name = std::move(name);
  }
  void Erase(std::int64_t block, std::size_t index) {
    InstructionSequence& sequence = *map.Find(block);
    sequence.erase(sequence.begin() + static_cast<std::ptrdiff_t>(index));
  }
  const qi::Address* Address(std::string name, qi::Variant variant = qi::Variant::Variable) {
    if (variant == qi::Variant::Parameter) {
      return qi::NewParameterAddress(holder->Memory(), std::move(name), t.int64, 0,
                                     ostel::typesystem::ParameterPassingMode::ByValue, qi::MemoryModifier::Value);
    }
    return qi::NewVariableAddress(holder->Memory(), std::move(name), t.int64, 0, qi::MemoryModifier::Value);
  }
  // The form's checks that hold on every unedited fixture.
  Error Check() {
    Error err;
    OnStack(kSmallStack, [&] {
      err = verifyForm(*graph, *dominance, map);
      if (!err) err = verifyConventionalForm(*graph, *dominance, map, *liveness, false, *versioning);
    });
    return err;
  }

  holvet::testing::TestUnit t;
  std::shared_ptr<cfg::ControlFlowGraph> graph;
  std::shared_ptr<const dataflow::LivenessResult> liveness;
  std::shared_ptr<const Dominance> dominance;
  std::unique_ptr<Versioning> versioning;
  // Holds the copies the map is made of.
  std::unique_ptr<qi::IntermediateCodeUnit> holder = qi::NewIntermediateCodeUnit();
  BlockInstructionMap map;
};

}  // namespace holvet::ssa::testing
