#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "holvet/inlining/inlining.h"
#include "holvet/testing/units.h"
#include "quarvel/intermediate/symbol.h"

namespace holvet::inlining {
namespace {

namespace ts = ostel::typesystem;

// "f" (parameter "f.p", depth 1) and "main" (block 1, depth 0) over the rows given.
struct Unit {
  testing::TestUnit built;
  explicit Unit(const std::vector<std::string>& rows) {
    for (const auto& row : rows) built.Append(row);
    auto f = qi::NewSymbol("f", qi::EntryKind::Function, built.int64);
    f->Content()->Function->ParameterNames = {"f.p"};
    f->Content()->AbstractSyntax->BlockIdentifier = 2;
    built.unit->Insert("f", f);
    auto main = qi::NewSymbol("main", qi::EntryKind::Procedure, nullptr);
    main->Content()->AbstractSyntax->BlockIdentifier = 1;
    built.unit->Insert("main", main);
    built.unit->Insert("f.p", qi::NewSymbol("f.p", qi::EntryKind::Parameter, built.int64));
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> out;
    for (const qi::Instruction* i : built.unit->Instructions()) out.push_back(i->Quadruple.String());
    return out;
  }
  // Every instruction passes the operand contract and every jump names exactly one target.
  void ExpectWellFormed() const {
    std::map<std::string, int> targets;
    for (const qi::Instruction* i : built.unit->Instructions()) {
      EXPECT_TRUE(i->Quadruple.ValidateAddressesContract().Ok()) << i->Quadruple.String();
      if (i->Quadruple.Operation == qi::Operation::BranchTarget) ++targets[*i->Quadruple.Result->Value.Text()];
    }
    for (const qi::Instruction* i : built.unit->Instructions()) {
      const auto op = i->Quadruple.Operation;
      if (op >= qi::Operation::Jump && op <= qi::Operation::JumpGreaterEqual) {
        EXPECT_EQ(targets[*i->Quadruple.Result->Value.Text()], 1) << i->Quadruple.String();
      }
      for (const auto& label : i->InternalLabels) EXPECT_EQ(targets[label], 1) << label;
    }
  }
};

const std::vector<std::string> kCallee = {
    "prologue - @f #1",          "loadVariable t2.1 p:f.p", "storeVariable v:f.x t2.1",
    "loadVariable t2.2 v:f.x",   "storeVariable v:f.r t2.2", "loadReturnVariable - @f v:f.r",
    "epilogue - @f"};

std::vector<std::string> With(std::vector<std::string> rows) {
  std::vector<std::string> all = kCallee;
  all.insert(all.end(), rows.begin(), rows.end());
  return all;
}

TEST(InlineSubstitution, ExpandsALeafCallWithItsReceipt) {
  Unit u(With({"prologue - @main #0", "loadVariable t1.1 v:v1.1", "argument - t1.1", "call - @f #0",
               "storeReturnVariable v:v1.1 @f", "epilogue - @main"}));
  OptimizationResult r = Inline(*u.built.unit);
  EXPECT_EQ(r.CallSites, 1);
  EXPECT_EQ(r.InlinableCallSites, 1);
  EXPECT_EQ(r.FunctionsInlined, 1);
  const std::vector<std::string> listing = u.Listing();
  const std::vector<std::string> tail(listing.begin() + 9, listing.end());
  // Block 3 is fresh: 2 is f's own, 1 is main's.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "    storeVariable t1.1:int64, v3.1:int64",
                      "    t3.6:int64 = copyLiteral 0:int64",
                      "    storeVariable t3.6:int64, v3.2:int64",
                      "    t3.8:int64 = copyLiteral 0:int64",
                      "    storeVariable t3.8:int64, v3.4:int64",
                      "    t3.3:int64 = loadVariable v3.1:int64",
                      "    storeVariable t3.3:int64, v3.4:int64",
                      "    t3.5:int64 = loadVariable v3.4:int64",
                      "    storeVariable t3.5:int64, v3.2:int64",
                      "    t3.inlret:int64 = loadVariable v3.2:int64",
                      "    storeVariable t3.inlret:int64, v1.1:int64",
                      "    epilogue @main",
                  }))
      << ::testing::PrintToString(listing);
  u.ExpectWellFormed();
  // The body copy carries the inline site, the bindings the call's token.
  EXPECT_EQ(u.built.At(9)->InlineSite, 0);
  EXPECT_EQ(u.built.At(9)->TokenStreamIndex, 100);
  EXPECT_EQ(u.built.At(14)->InlineSite, 1);
  EXPECT_EQ(u.built.At(14)->TokenStreamIndex, 10);
  ASSERT_NE(u.built.unit->Lookup("v3.4"), nullptr);
  EXPECT_EQ(u.built.unit->Lookup("v3.4")->EntryKind(), qi::EntryKind::Variable);
  EXPECT_EQ(u.built.unit->Lookup("t3.3")->EntryKind(), qi::EntryKind::Temporary);
}

TEST(InlineSubstitution, ExpansionsTakeConsecutiveFreshBlocks) {
  Unit u(With({"prologue - @main #0", "loadVariable t1.1 v:v1.1", "argument - t1.1", "call - @f #0",
               "argument - t1.1", "call - @f #0", "epilogue - @main"}));
  EXPECT_EQ(Inline(*u.built.unit).FunctionsInlined, 2);
  const std::vector<std::string> listing = u.Listing();
  EXPECT_EQ(listing[9], "    storeVariable t1.1:int64, v3.1:int64");
  const auto second = std::find(listing.begin() + 10, listing.end(), "    storeVariable t1.1:int64, v4.1:int64");
  EXPECT_NE(second, listing.end()) << ::testing::PrintToString(listing);
  ASSERT_NE(u.built.unit->Lookup("v4.1"), nullptr);
  u.ExpectWellFormed();
}

TEST(InlineSubstitution, LeavesCallsItMayNotExpand) {
  // A variable argument cannot be bound by a store; without a receipt nothing is delivered.
  for (const char* argument : {"argument - v:v1.1", "argument - #4"}) {
    Unit u(With({"prologue - @main #0", argument, "call - @f #0", "epilogue - @main"}));
    const qi::Instruction* first = u.built.At(0);
    const auto* list = &u.built.unit->Instructions();
    OptimizationResult r = Inline(*u.built.unit);
    EXPECT_EQ(r.InlinableCallSites, 1);
    EXPECT_EQ(r.FunctionsInlined, 0);
    EXPECT_EQ(&u.built.unit->Instructions(), list);
    EXPECT_EQ(u.built.unit->Instructions().size(), 11u);
    EXPECT_EQ(u.built.At(0), first);
  }
  Unit u(With({"prologue - @main #0", "loadVariable t1.1 v:v1.1", "argument - t1.1", "call - @f #0",
               "epilogue - @main"}));
  EXPECT_EQ(Inline(*u.built.unit).FunctionsInlined, 1);
  for (const qi::Instruction* i : u.built.unit->Instructions()) {
    EXPECT_NE(i->Quadruple.Operation, qi::Operation::Call);
    EXPECT_EQ(i->Quadruple.String().find("inlret"), std::string::npos);
  }
  u.ExpectWellFormed();
}

TEST(InlineSubstitution, LabelsJumpTablesDataAndFreshBlocks) {
  // A leave label that is jumped to travels with the copy; a "l4.1" label of main's own makes 4
  // unusable although no table names block 4.
  Unit u({"prologue - @f #1", "loadVariable t2.1 p:f.p", "jumpTable - t2.1 [l2.8,Lf]", "branchTarget @l2.8",
          "copyLiteral t2.2 @Lf @l2.9", "jump @Lf", "branchTarget @Lf", "epilogue - @f", "prologue - @main #0",
          "branchTarget @l4.1", "loadVariable t1.1 v:v1.1", "argument - t1.1", "call - @f #0", "epilogue - @main"});
  EXPECT_EQ(freshBlockIdBase(*u.built.unit), 5);
  EXPECT_EQ(Inline(*u.built.unit).FunctionsInlined, 1);
  u.ExpectWellFormed();
  bool dataKept = false, leaveCopied = false;
  for (std::size_t i = 9; i < u.built.unit->Instructions().size(); ++i) {
    const qi::Instruction* instruction = u.built.At(i);
    const auto& q = instruction->Quadruple;
    if (q.Operation == qi::Operation::CopyLiteral && q.Arg1->Value.Text()) dataKept = *q.Arg1->Value.Text() == "Lf";
    if (q.Operation == qi::Operation::BranchTarget && instruction->InlineSite == 1) {
      leaveCopied = leaveCopied || q.Result->Value.Text()->starts_with("l5.");
    }
  }
  EXPECT_TRUE(dataKept);
  EXPECT_TRUE(leaveCopied);
}

TEST(InlineSubstitution, ABodyOfManyNamesIsRenamedNameForName) {
  // Two new names an instruction, more than a body's first table holds; the second half reads the
  // sums of the first.
  auto first = [](int i) { return i <= 30 ? 3 * i - 1 : 3 * (i - 30) + 2; };
  std::vector<std::string> rows = {"prologue - @f #1", "loadVariable t2.1 p:f.p"};
  for (int i = 1; i <= 60; ++i) {
    rows.push_back("add t2." + std::to_string(3 * i + 2) + " t2." + std::to_string(first(i)) + " t2." +
                   std::to_string(3 * i + 1));
  }
  rows.insert(rows.end(), {"storeVariable v:f.r t2.182", "loadReturnVariable - @f v:f.r", "epilogue - @f",
                           "prologue - @main #0", "loadVariable t1.1 v:v1.1", "argument - t1.1", "call - @f #0",
                           "storeReturnVariable t1.2 @f", "argument - t1.1", "call - @f #0", "epilogue - @main"});
  Unit u(rows);
  EXPECT_EQ(Inline(*u.built.unit).FunctionsInlined, 2);
  u.ExpectWellFormed();
  // Per expansion, each name of the body becomes one name of its block, and no two become one.
  for (const char* block : {"3.", "4."}) {
    std::map<std::string, std::string> renamed, back;
    for (const qi::Instruction* i : u.built.unit->Instructions()) {
      if (i->InlineSite == 0 || i->Quadruple.Operation != qi::Operation::Add) continue;
      const auto k = static_cast<int>(i->TokenStreamIndex / 10 - 1);
      const std::string sources[3] = {"t2." + std::to_string(first(k)), "t2." + std::to_string(3 * k + 1),
                                      "t2." + std::to_string(3 * k + 2)};
      const qi::Address* copies[3] = {i->Quadruple.Arg1, i->Quadruple.Arg2, i->Quadruple.Result};
      for (int n = 0; n < 3; ++n) {
        if (copies[n]->Name.substr(1, 2) != block) continue;
        EXPECT_EQ(renamed.emplace(sources[n], copies[n]->Name).first->second, copies[n]->Name);
        EXPECT_EQ(back.emplace(copies[n]->Name, sources[n]).first->second, sources[n]);
        EXPECT_EQ(u.built.unit->Lookup(copies[n]->Name)->EntryKind(), qi::EntryKind::Temporary);
      }
    }
    EXPECT_EQ(renamed.size(), 121u) << block;
  }
}

TEST(InlineSubstitution, FreshBlockIdReadsOnlyWholeBlockNames) {
  // Each row's operands against the base it gives; the tables and symbols name no block.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"loadVariable t7.2 v:x9.y", 8},
      {"loadVariable t7.2 v:19.1", 8},
      {"loadVariable t7.2 v:x-9.1", 8},
      {"loadVariable t7.2 v:x9.1z", 8},
      {"copyLiteral t7.2 @l12.3 @L40", 13},
      // A name as short as a block above the highest can be, and one with leading zeros.
      {"loadVariable t12.1 v:x13.1", 14},
      {"loadVariable t12.1 v:x0013.1", 14},
      {"loadVariable t123456789012345678.1 v:x9.1", 123456789012345679},
      {"loadVariable t1234567890123456789.1 v:x9.1", 1234567890123456790},
      // As many digits as the highest, above the largest 64-bit integer: not a block id either.
      {"loadVariable t1234567890123456789.1 v:x9999999999999999999.1", 1234567890123456790},
      // As many digits as the highest and no more than it, or one more digit than it.
      {"loadVariable t40.1 v:x39.1 v:x400.1", 401},
      // As many characters as the highest's digits: a larger run, a letter or a dot inside them
      // (a shorter run), and the same with more digits than a four-character word holds.
      {"loadVariable t40.1 v:x41.1", 42},
      {"loadVariable t40.1 v:x4a.1 v:x9.12", 41},
      {"loadVariable t12345.1 v:x12346.1 v:x9.1234 v:x99999.1x", 12347},
      // Above the largest 64-bit integer: not a block id.
      {"loadVariable t7.2 v:x99999999999999999999.1", 8},
  };
  for (const auto& [row, base] : cases) {
    testing::TestUnit built({row});
    EXPECT_EQ(freshBlockIdBase(*built.unit), base) << row;
  }
}

TEST(InlineSubstitution, ACopyKeepsWhatItsSourceSaysAndDropsWhatLaterPassesFound) {
  // f hands its parameter, borrowed, to an external call and adds; later passes have marked the add.
  Unit u({"prologue - @f #1", "loadVariable t2.1 p:f.p", "argument - t2.1", "call - @g #0", "add t2.2 t2.1 t2.1",
          "storeVariable v:f.r t2.2", "loadReturnVariable - @f v:f.r", "epilogue - @f", "prologue - @main #0",
          "loadVariable t1.1 v:v1.1", "argument - t1.1", "call - @f #0", "epilogue - @main"});
  qi::Instruction* argument = u.built.At(2);
  argument->BorrowedArgument = true;
  argument->OwningTransferArgument = true;
  qi::Instruction* add = u.built.At(4);
  add->SourceFileIdentifier = 5;
  add->ProgramPoint = 7;
  add->NonNegativeDividendShift = 3;
  add->DivisorProvenSafe = true;
  add->SystemFunctionEntry = true;
  add->PhiInputs = {qi::PhiOperand{1, add->Quadruple.Arg1}};
  add->DeferredDisposalName = "t2.2";
  EXPECT_EQ(Inline(*u.built.unit).FunctionsInlined, 1);
  const qi::Instruction* argumentCopy = nullptr;
  const qi::Instruction* addCopy = nullptr;
  for (const qi::Instruction* i : u.built.unit->Instructions()) {
    if (i->InlineSite == 0) continue;
    if (i->Quadruple.Operation == qi::Operation::Argument) argumentCopy = i;
    if (i->Quadruple.Operation == qi::Operation::Add) addCopy = i;
  }
  ASSERT_NE(argumentCopy, nullptr);
  ASSERT_NE(addCopy, nullptr);
  EXPECT_TRUE(argumentCopy->BorrowedArgument);
  EXPECT_TRUE(argumentCopy->OwningTransferArgument);
  EXPECT_EQ(argumentCopy->TokenStreamIndex, argument->TokenStreamIndex);
  EXPECT_NE(argumentCopy->Quadruple.Arg1, argument->Quadruple.Arg1);
  EXPECT_EQ(addCopy->TokenStreamIndex, add->TokenStreamIndex);
  EXPECT_EQ(addCopy->SourceFileIdentifier, 5);
  EXPECT_NE(addCopy->ValueId, 0);
  EXPECT_EQ(addCopy->ProgramPoint, 0);
  EXPECT_EQ(addCopy->NonNegativeDividendShift, 0);
  EXPECT_FALSE(addCopy->DivisorProvenSafe);
  EXPECT_FALSE(addCopy->SystemFunctionEntry);
  EXPECT_FALSE(addCopy->BorrowedArgument);
  EXPECT_TRUE(addCopy->PhiInputs.empty());
  EXPECT_TRUE(addCopy->DeferredDisposalName.empty());
  EXPECT_TRUE(addCopy->InternalLabels.empty());
}

TEST(InlineSubstitution, RenamedCopiesNeverKeepTheNumberOfTheTemporaryTheyCopy) {
  Unit u(With({"prologue - @main #0", "loadVariable t1.1 v:v1.1", "argument - t1.1", "call - @f #0",
               "storeReturnVariable v:v1.1 @f", "argument - t1.1", "call - @f #0", "epilogue - @main"}));
  // Numbered as the generator numbers them: one number to each temporary's name.
  std::map<std::string, std::uint32_t> numbers;
  for (const qi::Instruction* i : u.built.unit->Instructions()) {
    for (const qi::Address* a : {i->Quadruple.Arg1, i->Quadruple.Arg2, i->Quadruple.Result}) {
      if (a->Variant != qi::Variant::Temporary) continue;
      auto [at, fresh] = numbers.try_emplace(a->Name, 0);
      if (fresh) at->second = u.built.unit->NewTemporaryNumber();
      const_cast<qi::Address*>(a)->TemporaryNumber = at->second;
    }
  }
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(Inline(*u.built.unit).FunctionsInlined, 2);
  EXPECT_EQ(qi::TemporaryNumberDisagreement(*u.built.unit), "");
  // The caller's own temporary keeps its number through both expansions.
  for (const qi::Instruction* i : u.built.unit->Instructions()) {
    for (const qi::Address* a : {i->Quadruple.Arg1, i->Quadruple.Arg2, i->Quadruple.Result}) {
      if (a->Name == "t1.1") EXPECT_EQ(a->TemporaryNumber, numbers["t1.1"]);
    }
  }
}

}  // namespace
}  // namespace holvet::inlining
