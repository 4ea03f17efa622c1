#include "quarvel/intermediate/unit.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <streambuf>

#include "quarvel/intermediate/failures.h"
#include "quarvel/intermediate/test_types.h"

namespace quarvel::intermediate {
namespace {

using ostel::support::Json;
using testing::ExpectInternalError;
using testing::TestTypes;

class QuarvelUnitTest : public ::testing::Test {
 protected:
  Arena& arena() { return unit->Memory(); }
  const Address* Temp(const std::string& name) { return NewTemporaryAddress(arena(), name, types.int64); }
  const Address* Lit(Value value) { return NewLiteralAddress(arena(), types.int64, std::move(value)); }
  const Address* E() { return EmptyAddress(); }
  std::string Listing() {
    std::ostringstream out;
    EXPECT_EQ(unit->Print(out), nullptr);
    return out.str();
  }

  TestTypes types;
  std::unique_ptr<IntermediateCodeUnit> unit = NewIntermediateCodeUnit();
};

// A writer that fails once it has taken a given number of bytes.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::size_t capacity) : capacity_(capacity) {}
  std::string written;

 protected:
  int_type overflow(int_type c) override {
    if (written.size() >= capacity_ || c == traits_type::eof()) return traits_type::eof();
    written += static_cast<char>(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize taken = 0;
    while (taken < n && written.size() < capacity_) written += s[taken++];
    return taken;
  }

 private:
  std::size_t capacity_;
};

// Gives line (token / 10) for every token below 100; nothing otherwise.
class LineResolver : public SourceResolver {
 public:
  SourceLineInfo SourceLine(std::int64_t token) const override {
    if (token >= 100) return {};
    return {"line " + std::to_string(token / 10), token / 10, true};
  }
};

TEST_F(QuarvelUnitTest, ValueNumberingAndSourceFiles) {
  unit->SetActiveSourceFile(1);
  Instruction* jump = unit->AppendInstruction(Operation::Jump, E(), E(), Lit("l1"), 5);
  Instruction* add = unit->AppendInstruction(Operation::Add, Temp("a"), Temp("b"), Temp("c"), 6);
  EXPECT_EQ(jump->ValueId, 0);
  EXPECT_EQ(add->ValueId, 1);
  EXPECT_EQ(add->SourceFileIdentifier, 1);
  EXPECT_EQ(add->TokenStreamIndex, 6);

  Instruction* carried = NewInstruction(arena(), Operation::Negate, Temp("a"), E(), Temp("n"), 7);
  carried->SourceFileIdentifier = 3;
  unit->AppendExistingInstruction(carried);
  EXPECT_EQ(carried->SourceFileIdentifier, 3);
  EXPECT_EQ(carried->ValueId, 2);
  Instruction* fresh = NewInstruction(arena(), Operation::Argument, Temp("a"), E(), E(), 8);
  fresh->ValueId = 42;  // kept: argument defines no value
  unit->AppendExistingInstruction(fresh);
  EXPECT_EQ(fresh->SourceFileIdentifier, 1);
  EXPECT_EQ(fresh->ValueId, 42);
  EXPECT_EQ(unit->NextValueId(), 2);
  EXPECT_EQ(unit->InstructionCount(), 4);
  EXPECT_EQ(unit->LastInstruction(), fresh);

  Instruction* target = NewInstruction(arena(), Operation::BranchTarget, E(), E(), Lit("l1"), 0);
  target->ValueId = 9;
  unit->ReplaceInstructions({target, add});
  EXPECT_EQ(target->ValueId, 0);
  EXPECT_EQ(add->ValueId, 1);
  EXPECT_EQ(unit->NextValueId(), 1);
  EXPECT_EQ(unit->Instructions().size(), 2u);

  // A list numbered by its maker keeps its numbers, and the next value follows the last given.
  add->ValueId = 5;
  unit->ReplaceNumberedInstructions({add, nullptr, target}, 5);
  EXPECT_EQ(add->ValueId, 5);
  EXPECT_EQ(unit->NextValueId(), 5);
  EXPECT_EQ(unit->Instructions(), (std::vector<Instruction*>{add, target}));
  unit->AppendExistingInstruction(NewInstruction(arena(), Operation::Add, Temp("c"), Temp("a"), Temp("b"), 9));
  EXPECT_EQ(unit->LastInstruction()->ValueId, 6);
}

TEST_F(QuarvelUnitTest, DataTablesAndInlineSites) {
  EXPECT_EQ(unit->EnumNameTables(), nullptr);
  EXPECT_EQ(unit->RegisterEnumNameTable("color", {"red", "green"}), "color");
  EXPECT_EQ(unit->RegisterEnumNameTable("color", {"red", "green"}), "color");
  EXPECT_EQ(unit->RegisterEnumNameTable("color", {"red", "blue"}), "color.2");
  EXPECT_EQ(unit->RegisterEnumNameTable("color", {"red", "amber"}), "color.3");
  EXPECT_EQ(unit->RegisterEnumNameTable("color", {"red", "blue"}), "color.2");
  ASSERT_NE(unit->EnumNameTables(), nullptr);
  EXPECT_EQ(unit->EnumNameTables()->size(), 3u);

  EXPECT_EQ(unit->RegisterConstantTable("const.k", 8, false, {1, 2}), "const.k");
  EXPECT_EQ(unit->RegisterConstantTable("const.k", 4, true, {3.5}), "const.k");
  const ConstantTable& kept = unit->ConstantTables()->at("const.k");
  EXPECT_EQ(kept.ElementByteSize, 8);
  EXPECT_EQ(kept.Values, (std::vector<Value>{1, 2}));

  EXPECT_TRUE(unit->RegisterDataObject("obj", DataObject{{1, 2}, {}, 8}));
  EXPECT_FALSE(unit->RegisterDataObject("obj", DataObject{{9}, {}, 1}));
  EXPECT_FALSE(unit->RegisterDataObject("obj", DataObject{{9}, {}, 1}));
  EXPECT_EQ(unit->DataObjects()->at("obj").Bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(unit->DuplicateDataObjects(), (std::vector<std::string>{"obj", "obj"}));

  EXPECT_EQ(unit->RecordInlineSite({"f", 10, 1}), 1);
  EXPECT_EQ(unit->RecordInlineSite({"g", 20, 2}), 2);
  EXPECT_EQ(unit->InlineSites()[1].Callee, "g");

  unit->SetInitializerLabel("lib__init");
  EXPECT_EQ(unit->InitializerLabel(), "lib__init");
}

TEST_F(QuarvelUnitTest, SymbolsAndAddressTables) {
  SymbolPtr b = NewSymbol("b", EntryKind::Variable, nullptr);
  EXPECT_TRUE(b->DataType()->IsUnknown());
  EXPECT_EQ(b->Owner(), ostel::errors::Component::Intermediate);
  unit->Insert("b", b);
  unit->Insert("a", NewSymbol("a", EntryKind::Constant, types.int64));
  SymbolPtr b2 = NewSymbol("other", EntryKind::Parameter, types.int32);
  unit->Insert("b", b2);
  EXPECT_EQ(b2->Key(), "b");
  EXPECT_EQ(b2->Name(), "other");
  std::vector<SymbolPtr> seen;
  unit->ForEachSymbol([&](const SymbolPtr& s) { seen.push_back(s); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], b2);
  EXPECT_EQ(seen[1]->Key(), "a");
  EXPECT_EQ(unit->Lookup("missing"), nullptr);

  // Each kind carries exactly its parts.
  struct Case {
    EntryKind kind;
    bool syntax, constant, parameter, variable, temporary, function, variadic;
  };
  const Case cases[] = {
      {EntryKind::Temporary, false, false, false, false, true, false, false},
      {EntryKind::Constant, true, true, false, false, false, false, false},
      {EntryKind::Variable, true, false, false, true, false, false, false},
      {EntryKind::Signature, true, false, false, false, false, true, false},
      {EntryKind::Procedure, true, false, false, false, false, true, false},
      {EntryKind::Parameter, true, false, true, false, false, false, false},
      {EntryKind::DataType, true, false, false, false, false, false, false},
      {EntryKind::VariadicCall, false, false, false, false, false, false, true},
  };
  SymbolMemory memory;
  for (const Case& c : cases) {
    for (bool pooled : {false, true}) {
      SymbolPtr symbol = pooled ? memory.NewSymbol("s", c.kind, nullptr) : NewSymbol("s", c.kind, nullptr);
      const IntermediateCode* content = symbol->Content().get();
      SCOPED_TRACE(String(c.kind) + (pooled ? " from a symbol memory" : ""));
      EXPECT_EQ(symbol->Key(), "s");
      EXPECT_TRUE(symbol->DataType()->IsUnknown());
      EXPECT_EQ(content->AbstractSyntax.has_value(), c.syntax);
      EXPECT_EQ(content->Constant.has_value(), c.constant);
      EXPECT_EQ(content->Parameter.has_value(), c.parameter);
      EXPECT_EQ(content->Variable.has_value(), c.variable);
      EXPECT_EQ(content->Temporary.has_value(), c.temporary);
      EXPECT_EQ(content->Function.has_value(), c.function);
      EXPECT_EQ(content->VariadicCall.has_value(), c.variadic);
    }
  }
  std::string text =
      ExpectInternalError(kUnrecognizedEntryKind, [&] { NewSymbol("x", static_cast<EntryKind>(9), nullptr); });
  EXPECT_NE(text.find("unrecognized symbol entry kind: 9"), std::string::npos);

  unit->AppendTemporaryAddress(10, Temp("t10"));
  unit->AppendTemporaryAddress(3, Temp("t3a"));
  unit->AppendTemporaryAddress(3, Temp("t3b"));
  std::vector<std::string> order;
  unit->ForEachTemporaryAddress(
      [&](std::int64_t block, const Address* a) { order.push_back(std::to_string(block) + ":" + a->Name); });
  EXPECT_EQ(order, (std::vector<std::string>{"3:t3a", "3:t3b", "10:t10"}));
  EXPECT_TRUE(unit->TemporaryAddresses(4).empty());
  EXPECT_TRUE(unit->VariableAddresses(3).empty());

  // Two functions of one block visit its literals once; a block no function
  // names is skipped.
  for (const char* name : {"f", "g"}) {
    SymbolPtr function = NewSymbol(name, EntryKind::Function, nullptr);
    function->Content()->AbstractSyntax->BlockIdentifier = 7;
    unit->Insert(name, function);
  }
  unit->AppendLiteralAddress(7, Lit(1), Lit("l7.1"));
  unit->AppendLiteralAddress(8, Lit(2), Lit("l8.1"));
  std::vector<std::int64_t> visited;
  unit->ForEachLiteralAddress([&](std::int64_t block, const Address* literal, const Address* label) {
    visited.push_back(block);
    EXPECT_EQ(*label->Value.Text(), "l7.1");
  });
  EXPECT_EQ(visited, (std::vector<std::int64_t>{7}));
  EXPECT_EQ(unit->LiteralAddresses(8).size(), 1u);
}

// Appends that go back and forth between blocks, past many growths of each list and of the
// stream (and room made for it), leave each block's lists and the stream in the order of their
// appends.
TEST_F(QuarvelUnitTest, InterleavedAppendsKeepEachListInOrder) {
  enum class To { Temporary, Variable, Literal };
  struct step {
    std::int64_t block;
    To list;
    int times;
  };
  const step steps[] = {{3, To::Temporary, 5}, {4, To::Temporary, 1}, {3, To::Temporary, 2},  {3, To::Variable, 3},
                        {3, To::Literal, 2},   {4, To::Literal, 1},   {4, To::Variable, 1},   {3, To::Temporary, 1},
                        {9, To::Temporary, 7}, {4, To::Temporary, 3}, {3, To::Literal, 1},    {9, To::Variable, 2}};
  std::map<std::int64_t, std::vector<const Address*>> temporaries, variables, literals;
  std::vector<Instruction*> stream;
  unit->ReserveAddresses(9, 2, 0);
  for (int round = 0; round < 60; ++round) {
    // Room made midway keeps what the stream holds.
    if (round == 30) unit->ReserveInstructions(500);
    for (const step& s : steps) {
      for (int i = 0; i < s.times; ++i) {
        const Address* operand = Temp("t" + std::to_string(s.block) + "." + std::to_string(stream.size()));
        switch (s.list) {
          case To::Temporary:
            unit->AppendTemporaryAddress(s.block, operand);
            temporaries[s.block].push_back(operand);
            break;
          case To::Variable:
            unit->AppendVariableAddress(s.block, operand);
            variables[s.block].push_back(operand);
            break;
          case To::Literal:
            unit->AppendLiteralAddress(s.block, Lit(1), operand);
            literals[s.block].push_back(operand);
            break;
        }
        if (stream.size() % 2 == 0) {
          stream.push_back(unit->AppendInstruction(Operation::Negate, operand, E(), Temp("n"), 1));
        } else {
          stream.push_back(NewInstruction(arena(), Operation::Argument, operand, E(), E(), 1));
          unit->AppendExistingInstruction(stream.back());
        }
      }
    }
  }
  for (std::int64_t block : {3, 4, 9}) {
    EXPECT_EQ(unit->TemporaryAddresses(block), temporaries[block]) << block;
    EXPECT_EQ(unit->VariableAddresses(block), variables[block]) << block;
    std::vector<const Address*> labels;
    for (const LiteralElement& element : unit->LiteralAddresses(block)) labels.push_back(element.Label);
    EXPECT_EQ(labels, literals[block]) << block;
  }
  EXPECT_EQ(unit->Instructions(), stream);
  EXPECT_EQ(unit->NextValueId(), static_cast<std::int64_t>((stream.size() + 1) / 2));
}

// Symbols outlive the memory they were made in, and a unit finds every one of
// many names, in the order they came, with a repeated name kept in its first
// place.
TEST_F(QuarvelUnitTest, ManySymbolsFromASymbolMemory) {
  std::vector<SymbolPtr> made;
  SymbolPtr temporaries[2];
  {
    SymbolMemory memory;
    for (int i = 0; i < 5000; ++i) {
      made.push_back(memory.NewSymbol("v1." + std::to_string(i), EntryKind::Variable, types.int64));
      made.back()->Content()->AbstractSyntax->BlockIdentifier = i;
    }
    temporaries[0] = memory.NewSymbol("t1", EntryKind::Temporary, types.int64);
    temporaries[1] = memory.NewSymbol("t2", EntryKind::Temporary, nullptr);
  }
  // The temporaries keep their own names and types, and their content outlives the memory.
  EXPECT_EQ(temporaries[0]->Name(), "t1");
  EXPECT_EQ(temporaries[0]->DataType(), types.int64);
  EXPECT_TRUE(temporaries[1]->DataType()->IsUnknown());
  for (const auto& t : temporaries) {
    EXPECT_TRUE(t->Content()->Temporary.has_value());
    EXPECT_FALSE(t->Content()->AbstractSyntax.has_value());
  }
  for (int i = 0; i < 5000; i += 7) unit->Insert(made[i]->Name(), made[i]);
  for (int i = 0; i < 5000; ++i) {
    if (i % 7 != 0) unit->Insert(made[i]->Name(), made[i]);
  }
  unit->Insert("v1.14", NewSymbol("v1.14", EntryKind::Temporary, nullptr));
  for (int i = 0; i < 5000; ++i) {
    SymbolPtr found = unit->Lookup("v1." + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    if (i == 14) {
      EXPECT_EQ(found->EntryKind(), EntryKind::Temporary);
      continue;
    }
    EXPECT_EQ(found, made[i]);
    EXPECT_EQ(found->Content()->AbstractSyntax->BlockIdentifier, i);
  }
  EXPECT_EQ(unit->Lookup("v1.5000"), nullptr);
  std::vector<std::string> order;
  unit->ForEachSymbol([&](const SymbolPtr& symbol) { order.push_back(symbol->Name()); });
  ASSERT_EQ(order.size(), 5000u);
  EXPECT_EQ(order[0], "v1.0");
  EXPECT_EQ(order[1], "v1.7");
  EXPECT_EQ(order[2], "v1.14");
  EXPECT_EQ(order[715], "v1.1");
}

// A temporary of a symbol memory acts as any symbol: its key follows inserts, a content set on one
// stays its own, and its type changes by the rule of every entry.
TEST_F(QuarvelUnitTest, TemporariesOfASymbolMemoryActAsSymbols) {
  SymbolMemory memory;
  SymbolPtr a = memory.NewSymbol("t1.1", EntryKind::Temporary, nullptr);
  SymbolPtr b = memory.NewSymbol("t1.2", EntryKind::Temporary, types.int64);
  EXPECT_EQ(a->EntryKind(), EntryKind::Temporary);
  EXPECT_EQ(a->Owner(), ostel::errors::Component::Intermediate);
  EXPECT_EQ(a->Content(), b->Content());
  unit->Insert("elsewhere", a);
  EXPECT_EQ(a->Key(), "elsewhere");
  EXPECT_EQ(a->Name(), "t1.1");
  EXPECT_EQ(unit->Lookup("elsewhere"), a);
  a->SetKey("t1.1");
  EXPECT_EQ(a->Key(), "t1.1");

  auto own = std::make_shared<IntermediateCode>();
  a->SetContent(own);
  EXPECT_EQ(a->Content(), own);
  EXPECT_NE(b->Content(), own);
  EXPECT_TRUE(b->Content()->Temporary.has_value());

  EXPECT_TRUE(a->DataType()->IsUnknown());
  a->SetDataType(types.int32);
  EXPECT_EQ(a->DataType(), types.int32);
  b->SetDataType(types.int64);
  EXPECT_EQ(b->DataType(), types.int64);
  try {
    b->SetDataType(types.int32);
    ADD_FAILURE() << "no failure for a changed type";
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {ostel::symbols::kIllegalDataTypeChange}));
  }
  EXPECT_EQ(b->DataType(), types.int64);

  // A temporary made with its operand names it by the operand's name; a type set on the symbol
  // leaves the shared operand as it was, and the operand stays while the memory does.
  const Address* operand = nullptr;
  {
    SymbolMemory::Temporary c = memory.NewTemporary("t1.3", nullptr);
    operand = c.Operand;
    EXPECT_EQ(&c.Symbol->Name(), &operand->Name);
    EXPECT_EQ(c.Symbol->Key(), "t1.3");
    EXPECT_TRUE(c.Symbol->DataType()->IsUnknown());
    EXPECT_EQ(c.Symbol->Content(), b->Content());
    c.Symbol->SetDataType(types.int32);
    EXPECT_EQ(c.Symbol->DataType(), types.int32);
  }
  EXPECT_EQ(operand->Name, "t1.3");
  EXPECT_EQ(operand->Variant, Variant::Temporary);
  EXPECT_EQ(operand->DataType, nullptr);
  EXPECT_TRUE(operand->Value.IsNil());
}

// Temporaries made in runs are those one call each makes, also where a run fills one block (or one
// page of a block) of records and goes on in the next; each symbol keeps its record as long as it
// lives, and a part set on one record is its own. A variable of a run is a variable as NewSymbol
// makes one, with the plain variable address as its operand.
TEST_F(QuarvelUnitTest, TemporariesMadeInRunsActAsOneByOne) {
  std::vector<std::string> names;
  std::vector<AddedTemporary> added;
  for (int i = 0; i < 3000; ++i) names.push_back("t2." + std::to_string(i));
  auto kindOf = [](int i) { return i % 5 == 4 ? EntryKind::Variable : EntryKind::Temporary; };
  for (int i = 0; i < 3000; ++i) added.push_back({names[i], i % 3 ? types.int64 : nullptr, kindOf(i)});
  Arena arena;
  std::vector<SymbolPtr> symbols(added.size());
  std::vector<const Address*> operands(added.size());
  std::vector<SymbolMemory::Temporary> single;
  {
    SymbolMemory runs, one;
    runs.NewTemporary("t1.0", nullptr);
    // Runs of several lengths, one of them empty.
    for (std::size_t first = 0, n = 0; first < added.size(); first += n, n = (n * 7 + 300) % 701) {
      n = std::min(n, added.size() - first);
      runs.NewTemporaries(std::span(added).subspan(first, n), symbols.data() + first, operands.data() + first);
    }
    for (const AddedTemporary& t : added) single.push_back(one.NewTemporary(t.Name, t.DataType));
  }
  for (std::size_t i = 0; i < added.size(); ++i) {
    ASSERT_NE(symbols[i], nullptr) << i;
    EXPECT_EQ(&symbols[i]->Name(), &operands[i]->Name);
    EXPECT_EQ(operands[i]->DataType, added[i].DataType);
    if (added[i].Kind == EntryKind::Variable) {
      SymbolPtr expected = NewSymbol(names[i], EntryKind::Variable, added[i].DataType);
      EXPECT_EQ(symbols[i]->Name(), expected->Name());
      EXPECT_EQ(symbols[i]->Key(), expected->Key());
      EXPECT_EQ(symbols[i]->EntryKind(), EntryKind::Variable);
      EXPECT_EQ(symbols[i]->DataType(), expected->DataType());
      const IntermediateCode& content = *symbols[i]->Content();
      EXPECT_TRUE(content.AbstractSyntax.has_value() && content.Variable.has_value() && !content.Temporary);
      EXPECT_EQ(content.AbstractSyntax->BlockIdentifier, 0);
      EXPECT_FALSE(content.Variable->Static);
      const Address* plain = NewVariableAddress(arena, names[i], added[i].DataType, 0, MemoryModifier::Value);
      EXPECT_EQ(operands[i]->String(), plain->String());
      EXPECT_EQ(operands[i]->Variant, Variant::Variable);
      continue;
    }
    const SymbolMemory::Temporary& expected = single[i];
    EXPECT_EQ(symbols[i]->Name(), expected.Symbol->Name());
    EXPECT_EQ(symbols[i]->Key(), expected.Symbol->Key());
    EXPECT_EQ(symbols[i]->EntryKind(), EntryKind::Temporary);
    EXPECT_EQ(symbols[i]->DataType(), expected.Symbol->DataType());
    EXPECT_TRUE(symbols[i]->Content()->Temporary.has_value());
    EXPECT_EQ(operands[i]->String(), expected.Operand->String());
  }
  // Records of the first block, of both pages of the second, and of the third.
  for (std::size_t i : {5, 1000, 2000, 2900}) {
    auto own = std::make_shared<IntermediateCode>();
    symbols[i]->SetContent(own);
    symbols[i]->SetKey("k" + names[i]);
    EXPECT_EQ(symbols[i]->Content(), own) << i;
    EXPECT_EQ(symbols[i]->Key(), "k" + names[i]);
    EXPECT_EQ(symbols[i + 1]->Content(), symbols[i + 2]->Content()) << i;
    EXPECT_EQ(symbols[i + 1]->Key(), names[i + 1]);
  }
}

// Entering symbols in runs gives the table that entering them one by one gives: replaced names
// keep their place, a name repeated inside a run takes its last symbol, a key becomes the name, and
// runs longer than the table's batch grow the index on the way.
TEST_F(QuarvelUnitTest, InsertEachActsAsInsertsInOrder) {
  std::unique_ptr<IntermediateCodeUnit> one = NewIntermediateCodeUnit();
  SymbolPtr early = NewSymbol("t5", EntryKind::Temporary, types.int64);
  std::vector<SymbolPtr> symbols;
  for (int i = 0; i < 300; ++i) symbols.push_back(NewSymbol("t" + std::to_string(i % 250), EntryKind::Temporary, nullptr));
  symbols[40] = nullptr;
  symbols[41] = ostel::symbols::NewAliasSymbolFromSymbol(std::string("key"), symbols[42].get());
  for (IntermediateCodeUnit* u : {one.get(), unit.get()}) u->Insert("t5", early);
  for (const SymbolPtr& s : symbols) {
    if (s) one->Insert(s->Name(), s);
  }
  std::vector<SymbolPtr> moved = symbols;
  unit->InsertEach(moved);
  EXPECT_EQ(moved[0], nullptr);
  EXPECT_EQ(symbols[41]->Key(), symbols[41]->Name());
  std::vector<std::pair<std::string, const Symbol*>> expected, actual;
  one->ForEachSymbol([&](const SymbolPtr& s) { expected.emplace_back(s->Key(), s.get()); });
  unit->ForEachSymbol([&](const SymbolPtr& s) { actual.emplace_back(s->Key(), s.get()); });
  EXPECT_EQ(actual, expected);
  ASSERT_EQ(actual.size(), 250u);
  EXPECT_EQ(actual[0].second, symbols[255].get());
  for (int i = 0; i < 250; ++i) {
    const std::string name = "t" + std::to_string(i);
    EXPECT_EQ(unit->Lookup(name), one->Lookup(name)) << name;
  }
  EXPECT_EQ(unit->Lookup("t250"), nullptr);
}

TEST_F(QuarvelUnitTest, AddTemporariesActsAsNewTemporariesAppendedAndInsertedInOrder) {
  // The unit's own runs against the plain way: a name the table holds already, a name twice (also
  // twice within one run, with a new name after it), variables among the temporaries, more names
  // than one run, and a second block.
  std::unique_ptr<IntermediateCodeUnit> plain = NewIntermediateCodeUnit();
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("t3." + std::to_string(i % 60));
  names.push_back("t5");
  for (const char* name : {"t3.s", "t3.r", "t3.u", "t3.r"}) names.push_back(name);
  names.push_back("t3.a-name-longer-than-sixteen-characters");
  std::vector<AddedTemporary> added;
  for (std::size_t i = 0; i < names.size(); ++i) {
    added.push_back({names[i], i % 2 ? types.int64 : nullptr, i % 9 == 4 ? EntryKind::Variable : EntryKind::Temporary});
  }
  std::vector<std::vector<const Address*>> operands(2, std::vector<const Address*>(added.size()));
  for (IntermediateCodeUnit* u : {plain.get(), unit.get()}) {
    u->Insert("t5", NewSymbol("t5", EntryKind::Variable, types.int64));
    u->AppendTemporaryAddress(3, Temp("t3.early"));
  }
  plain->IntermediateCodeUnit::AddTemporaries(3, std::span(added).first(40), operands[0].data());
  plain->IntermediateCodeUnit::AddTemporaries(4, std::span(added).subspan(40), operands[0].data() + 40);
  unit->AddTemporaries(3, std::span(added).first(40), operands[1].data());
  unit->AddTemporaries(4, std::span(added).subspan(40), operands[1].data() + 40);

  auto symbols = [](const IntermediateCodeUnit& u) {
    std::vector<std::string> out;
    u.ForEachSymbol([&](const SymbolPtr& s) {
      out.push_back(s->Key() + "|" + s->Name() + "|" + String(s->EntryKind()) + "|" + s->DataType()->String());
    });
    return out;
  };
  EXPECT_EQ(symbols(*unit), symbols(*plain));
  for (std::int64_t block : {3, 4}) {
    std::vector<std::string> listed[2], variables[2];
    for (int k = 0; k < 2; ++k) {
      for (const Address* a : (k ? *unit : *plain).TemporaryAddresses(block)) listed[k].push_back(a->String());
      for (const Address* a : (k ? *unit : *plain).VariableAddresses(block)) variables[k].push_back(a->String());
    }
    EXPECT_EQ(listed[1], listed[0]) << block;
    EXPECT_EQ(variables[1], variables[0]) << block;
    EXPECT_FALSE(variables[1].empty()) << block;
  }
  // Each operand is listed in its block, the temporaries after the one listed before.
  std::size_t temporaryAt[2] = {1, 0}, variableAt[2] = {0, 0};
  for (std::size_t i = 0; i < added.size(); ++i) {
    ASSERT_EQ(operands[1][i]->String(), operands[0][i]->String()) << i;
    const std::size_t k = i < 40 ? 0 : 1;
    if (added[i].Kind == EntryKind::Variable) {
      EXPECT_EQ(unit->VariableAddresses(3 + k)[variableAt[k]++], operands[1][i]) << i;
    } else {
      EXPECT_EQ(unit->TemporaryAddresses(3 + k)[temporaryAt[k]++], operands[1][i]) << i;
    }
  }
  // The last symbol of a name is found, also once another symbol replaces it.
  EXPECT_EQ(unit->Lookup("t3.5")->EntryKind(), EntryKind::Temporary);
  EXPECT_EQ(unit->Lookup(names.back())->Name(), names.back());
  // A name twice in one run takes the later symbol, whose name is its operand's.
  EXPECT_EQ(&unit->Lookup("t3.r")->Name(), &operands[1][74]->Name);
  // A symbol of a run is the one that LookupOrInsert finds for its kind; inserted over, or
  // replaced by LookupOrInsert for another kind, it leaves the table the plain way leaves it.
  EXPECT_EQ(unit->LookupOrInsert("t3.6", EntryKind::Temporary, nullptr, nullptr).get(), unit->Lookup("t3.6").get());
  for (IntermediateCodeUnit* u : {plain.get(), unit.get()}) {
    u->Insert("t3.5", NewSymbol("t3.5", EntryKind::Variable, types.int64));
    u->LookupOrInsert("t3.8", EntryKind::Constant, types.int64, nullptr);
    u->Insert("t5", NewSymbol("t5", EntryKind::Parameter, types.int64));
  }
  EXPECT_EQ(symbols(*unit), symbols(*plain));
  EXPECT_EQ(unit->Lookup("t3.5")->EntryKind(), EntryKind::Variable);
  EXPECT_EQ(unit->Lookup("t3.8")->EntryKind(), EntryKind::Constant);
  EXPECT_EQ(unit->Lookup("t3.61"), nullptr);
}

// Looking a name up and entering it when absent or of another kind finds its place once; the table
// it leaves is the one a lookup followed by an insert leaves (the base class's way, taken here on a
// second unit): a symbol of the kind asked is kept, one of another kind is replaced in its place,
// a missing type becomes the unknown type, and the index grows on the way.
TEST_F(QuarvelUnitTest, LookupOrInsertActsAsLookupThenInsert) {
  std::unique_ptr<IntermediateCodeUnit> one = NewIntermediateCodeUnit();
  SymbolPtr kept = NewSymbol("t5", EntryKind::Temporary, types.int64);
  SymbolPtr other = NewSymbol("t7", EntryKind::Variable, types.int64);
  for (IntermediateCodeUnit* u : {one.get(), unit.get()}) u->Insert("t5", kept), u->Insert("t7", other);
  SymbolMemory memory;
  std::vector<std::pair<std::string, const Symbol*>> made;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "t" + std::to_string(i % 260);
    const TypeDescriptor* type = i % 3 == 0 ? nullptr : types.int64;
    SymbolMemory* from = i % 2 == 0 ? &memory : nullptr;
    SymbolPtr expected = one->SymbolTable::LookupOrInsert(name, EntryKind::Temporary, type, from);
    SymbolPtr actual = unit->LookupOrInsert(name, EntryKind::Temporary, type, from);
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(actual, unit->Lookup(name)) << name;
    EXPECT_EQ(actual->EntryKind(), EntryKind::Temporary);
    EXPECT_EQ(actual->Key(), name);
    EXPECT_NE(actual->DataType(), nullptr);
    EXPECT_EQ(actual->DataType(), expected->DataType()) << name;
    if (i >= 260) EXPECT_EQ(actual.get(), made[i % 260].second) << name;
    if (i < 260) made.emplace_back(name, actual.get());
  }
  EXPECT_EQ(unit->Lookup("t5"), kept);
  EXPECT_NE(unit->Lookup("t7"), other);
  std::vector<std::string> expected, actual;
  one->ForEachSymbol([&](const SymbolPtr& s) { expected.push_back(s->Key()); });
  unit->ForEachSymbol([&](const SymbolPtr& s) { actual.push_back(s->Key()); });
  EXPECT_EQ(actual, expected);
  ASSERT_EQ(actual.size(), 260u);
  EXPECT_EQ(actual[0], "t5");
  EXPECT_EQ(actual[1], "t7");
}

TEST_F(QuarvelUnitTest, ListingLaysOutFunctionsAndCallArguments) {
  unit->AppendInstruction(Operation::BranchTarget, E(), E(), Lit("main"), 1);
  unit->AppendInstruction(Operation::Prologue, Lit("main"), Lit(0), E(), 1);
  unit->AppendInstruction(Operation::Argument, Temp("x"), E(), E(), 11);
  unit->AppendInstruction(Operation::Argument, Lit(3), E(), E(), 12);
  unit->AppendInstruction(Operation::Add, Temp("a"), Temp("b"), Temp("c"), 13);
  unit->AppendInstruction(Operation::CallRuntime, Lit(22), E(), Temp("r"), 14);
  unit->AppendInstruction(Operation::Jump, E(), E(), Lit("l1"), 20);
  unit->AppendInstruction(Operation::BranchTarget, E(), E(), Lit("l1"), 21);
  unit->AppendInstruction(Operation::Epilogue, Lit("main"), E(), E(), 30);
  unit->AppendInstruction(Operation::BranchTarget, E(), E(), Lit("f"), 40);
  unit->AppendInstruction(Operation::Argument, Temp("lost"), E(), E(), 41);
  const std::string plain =
      "@main:\n"
      "    prologue @main, 0\n"
      "    c:int64 = add a:int64, b:int64 #1\n"
      "    r:int64 = callRuntime :int64,  #2\n"
      "         argument x:int64\n"
      "         argument :int64\n"
      "    jump @l1\n"
      "@l1:\n"
      "    epilogue @main\n"
      "\n"
      "@f:\n";
  EXPECT_EQ(Listing(), plain);

  LineResolver resolver;
  unit->SetSourceResolver(&resolver);
  const std::string commented =
      "@main:\n"
      "    prologue @main, 0\n"
      "    // line 1\n"
      "    c:int64 = add a:int64, b:int64 #1\n"
      "    r:int64 = callRuntime :int64,  #2\n"
      "         argument x:int64\n"
      "         argument :int64\n"
      "    // line 2\n"
      "    jump @l1\n"
      "@l1:\n"
      "    // line 3\n"
      "    epilogue @main\n"
      "\n"
      "@f:\n";
  EXPECT_EQ(Listing(), commented);

  std::ostringstream text;
  EXPECT_EQ(unit->Export(ostel::exporting::kTextFormat, text), nullptr);
  EXPECT_EQ(text.str(), commented);
}

TEST_F(QuarvelUnitTest, FailedWritesReport10010) {
  for (int i = 0; i < 5000; ++i) unit->AppendInstruction(Operation::Add, Temp("a"), Temp("b"), Temp("c"), i);
  for (auto format : {ostel::exporting::kTextFormat, ostel::exporting::kJsonFormat}) {
    FailingBuffer buffer(100);
    std::ostream out(&buffer);
    Error err = unit->Export(format, out);
    EXPECT_TRUE(ostel::errors::HasFailure(err, {kExportFailed})) << format;
    EXPECT_TRUE(ostel::errors::HasSeverity(err, ostel::errors::Severity::Error));
    ASSERT_NE(err, nullptr);
    EXPECT_NE(err->Unwrap(), nullptr);
    EXPECT_EQ(buffer.written.size(), 100u);  // what was written stays written
  }
}

TEST_F(QuarvelUnitTest, JsonExport) {
  std::ostringstream empty;
  ASSERT_EQ(unit->Export(ostel::exporting::kJsonFormat, empty), nullptr);
  EXPECT_EQ(empty.str(),
            "{\n  \"definitions\": [],\n  \"payload\": {\n    "
            "\"next_value_id\": 0,\n    \"instructions\": []\n  }\n}\n");

  Instruction* add = unit->AppendInstruction(Operation::Add, Temp("a"), Temp("b"), Temp("c"), 1000001);
  add->InternalLabels = {"l1"};
  Address* place = NewVariableAddress(arena(), "v", types.int64, 2, MemoryModifier::Address);
  auto projection = NewArrayElementProjection(types.int32, 1);
  AttachAddressProjection(place, &projection);
  unit->AppendInstruction(Operation::StoreVariable, Temp("c"), E(), place, 1000002);
  unit->AppendInstruction(Operation::Call, NewLiteralAddress(arena(), types.boolean, "f"), Lit(0), E(), 3);

  std::ostringstream out;
  ASSERT_EQ(unit->Export(ostel::exporting::kJsonFormat, out), nullptr);
  Json document = Json::parse(out.str());
  const Json& definitions = document["definitions"];
  ASSERT_EQ(definitions.size(), 3u);  // int64, int32, bool: each once
  EXPECT_EQ(definitions[0]["name"], "int64");
  const Json& payload = document["payload"];
  EXPECT_EQ(payload["next_value_id"], 2);
  const Json& first = payload["instructions"][0];
  EXPECT_EQ(first["quadruple"]["operation"], "add");
  EXPECT_EQ(first["quadruple"]["arg_1"]["type"], first["quadruple"]["arg_2"]["type"]);
  EXPECT_EQ(first["quadruple"]["arg_1"]["type"]["$ref"], definitions[0]["id"]);
  EXPECT_EQ(first["internal_labels"], Json::array({"l1"}));
  EXPECT_EQ(first["token_stream_index"], 1000001);
  EXPECT_FALSE(first.contains("phi_inputs"));

  const Json& store = payload["instructions"][1];
  EXPECT_FALSE(store.contains("internal_labels"));
  EXPECT_EQ(store["quadruple"]["arg_2"].dump(),
            R"({"name":"","variant":"empty","mode":"by_value","memory_modifier":"value"})");
  const Json& result = store["quadruple"]["result"];
  EXPECT_EQ(result["depth_difference"], 2);
  EXPECT_EQ(result["memory_modifier"], "address");
  EXPECT_EQ(result["projection"]["segments"][0].dump(),
            R"({"kind":2,"array":{"element_type":{"$ref":"1"},"element_byte_size":4,"lower_bound":1}})");
  EXPECT_EQ(result["projection"]["leaf_type"]["$ref"], "1");

  const Json& call = payload["instructions"][2]["quadruple"];
  EXPECT_EQ(call["arg_1"]["value"], "f");
  EXPECT_EQ(call["arg_2"]["value"], 0);
  EXPECT_EQ(payload["instructions"][2]["value_id"], 0);

  std::ostringstream ignored;
  ExpectInternalError(kUnrecognizedExportFormat, [&] { (void)unit->Export(2, ignored); });
}

}  // namespace
}  // namespace quarvel::intermediate

namespace quarvel::intermediate {
namespace {

TEST_F(QuarvelUnitTest, TemporaryNumbersAreHandedOutDenseFromOne) {
  EXPECT_EQ(unit->TemporaryNumberCount(), 0u);
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(unit->NewTemporaryNumber(), n);
  EXPECT_EQ(unit->TemporaryNumberCount(), 3u);
  // A second unit counts on its own.
  EXPECT_EQ(NewIntermediateCodeUnit()->NewTemporaryNumber(), 1u);
  // Numbers end at the largest an operand holds: a temporary made after that has none.
  while (unit->TemporaryNumberCount() < kLargestTemporaryNumber) unit->NewTemporaryNumber();
  EXPECT_EQ(unit->NewTemporaryNumber(), 0u);
  EXPECT_EQ(unit->TemporaryNumberCount(), kLargestTemporaryNumber);
  Address* last = NewTemporaryAddress(arena(), "t1.1", types.int64);
  last->TemporaryNumber = kLargestTemporaryNumber;
  EXPECT_EQ(last->TemporaryNumber, kLargestTemporaryNumber);
  EXPECT_EQ(last->Variant, Variant::Temporary);
}

TEST_F(QuarvelUnitTest, TemporaryNumberDisagreementFindsEachBrokenPairing) {
  auto numbered = [&](const std::string& name, std::uint32_t number) {
    Address* a = NewTemporaryAddress(arena(), name, types.int64);
    a->TemporaryNumber = number;
    return a;
  };
  unit->NewTemporaryNumber();
  unit->NewTemporaryNumber();
  unit->AppendInstruction(Operation::Add, numbered("t1.1", 1), Lit(1), numbered("t1.2", 2), 0);
  // The same name with its number again, and an unnumbered name beside them, agree.
  unit->AppendInstruction(Operation::Add, numbered("t1.1", 1), Temp("t1.rf1"), numbered("t1.2", 2), 0);
  EXPECT_EQ(TemporaryNumberDisagreement(*unit), "");

  struct Case {
    const char* what;
    const Address* operand;
    const char* found;
  };
  // Variables are numbered from the same count; an operand of theirs made without the number goes
  // by its name beside the numbered ones. Parameters go by their names alone.
  unit->NewTemporaryNumber();
  unit->NewTemporaryNumber();
  auto variable = [&](const std::string& name, std::uint32_t number) {
    Address* a = NewVariableAddress(arena(), name, types.int64, 0, MemoryModifier::Value);
    a->TemporaryNumber = number;
    return a;
  };
  auto parameter = [&](std::uint32_t number) {
    Address* a = NewParameterAddress(arena(), "p", types.int64, 0, ParameterPassingMode::ByValue,
                                     MemoryModifier::Value);
    a->TemporaryNumber = number;
    return a;
  };
  unit->AppendInstruction(Operation::Add, variable("v", 0), variable("v", 3), parameter(0), 0);
  unit->AppendInstruction(Operation::Add, variable("u", 4), Lit(1), variable("u", 4), 0);
  EXPECT_EQ(TemporaryNumberDisagreement(*unit), "");
  Address* literal = NewLiteralAddress(arena(), types.int64, Value(5));
  literal->TemporaryNumber = 1;
  const Case cases[] = {
      {"a number past the count", numbered("t1.5", 5), "temporary t1.5 has number 5 beyond the unit's 4"},
      {"a variable's number past the count", variable("w", 5), "variable w has number 5 beyond the unit's 4"},
      {"a variable with a second number", variable("v", 4), "variable v has numbers 3 and 4"},
      {"a name with a second number", numbered("t1.1", 2), "temporary t1.1 has numbers 1 and 2"},
      {"a renamed copy that kept its number", numbered("t9.1", 1), "number 1 names temporaries t1.1 and t9.1"},
      {"a numbered name also unnumbered", Temp("t1.2"), "temporary t1.2 has numbers 2 and 0"},
      {"a number on a literal", literal, "operand  is no temporary or variable but has number 1"},
      {"a number on a parameter", parameter(4), "operand p is no temporary or variable but has number 4"},
      {"a variable with a temporary's number", variable("w", 1), "number 1 names operands t1.1 and w"},
      {"an unnumbered variable beside the numbers", variable("t1.9", 0), ""},
  };
  for (const Case& c : cases) {
    Instruction* made = unit->AppendInstruction(Operation::Negate, Lit(1), nullptr, c.operand, 0);
    EXPECT_EQ(TemporaryNumberDisagreement(*unit), c.found) << c.what;
    std::vector<Instruction*> kept(unit->Instructions().begin(), unit->Instructions().end() - 1);
    ASSERT_EQ(kept.size() + 1, unit->Instructions().size());
    (void)made;
    unit->ReplaceInstructions(std::move(kept));
  }
  EXPECT_EQ(TemporaryNumberDisagreement(*unit), "");
}

// Releasing the stream in order frees what only the released instructions read: the rest of the
// stream and every operand a later instruction still reads (here one made before all others, and
// one made after its first reader was released) stay whole. The blocks are large enough to go
// back to the system, so reading a freed one would fault.
TEST_F(QuarvelUnitTest, ReleasedInstructionsLeaveWhatIsStillReadWhole) {
  const int count = 30000;
  const Address* first = Lit(std::string(40, 'f'));
  std::vector<const Address*> sums;
  for (int i = 0; i < count; ++i) {
    const Address* sum = Temp("t" + std::to_string(i));
    const Address* left = i == count - 1 ? first : i >= count / 2 ? sums[static_cast<std::size_t>(i - count / 2)] : Lit(i);
    unit->AppendInstruction(Operation::Add, left, Lit(i % 7), sum, i);
    sums.push_back(sum);
  }
  const std::string whole = Listing();
  const auto lineStart = [&](int line) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) at = whole.find('\n', at) + 1;
    return at;
  };

  unit->ReleaseInstructions(count / 2 + 10);
  for (int i = 0; i < count; ++i) EXPECT_EQ(unit->Instructions()[static_cast<std::size_t>(i)] == nullptr, i < count / 2 + 10);
  EXPECT_EQ(Listing(), whole.substr(lineStart(count / 2 + 10)));
  int visited = 0;
  unit->ForEachInstruction([&](Instruction*) { ++visited; });
  EXPECT_EQ(visited, count - count / 2 - 10);
  EXPECT_EQ(unit->Instructions().back()->Quadruple.Arg1->Value, Value(std::string(40, 'f')));

  // Releasing again, or fewer, changes nothing; the last instruction goes with the rest.
  unit->ReleaseInstructions(count / 2);
  EXPECT_EQ(Listing(), whole.substr(lineStart(count / 2 + 10)));
  unit->ReleaseInstructions(count - 1);
  EXPECT_EQ(unit->Instructions().back()->Quadruple.Arg1->Value, Value(std::string(40, 'f')));
  EXPECT_EQ(Listing(), whole.substr(lineStart(count - 1)));
  unit->ReleaseInstructions(count + 5);
  EXPECT_EQ(Listing(), "");
  EXPECT_EQ(TemporaryNumberDisagreement(*unit), "");
}

// A stream replaced after a release began is released no further.
TEST_F(QuarvelUnitTest, AReplacedStreamIsNotReleased) {
  for (int i = 0; i < 5000; ++i) unit->AppendInstruction(Operation::Add, Temp("a"), Lit(i), Temp("b"), i);
  unit->ReleaseInstructions(10);
  std::vector<Instruction*> kept(unit->Instructions().begin() + 10, unit->Instructions().end());
  unit->ReplaceInstructions(kept);
  const std::string listing = Listing();
  unit->ReleaseInstructions(kept.size());
  EXPECT_EQ(unit->Instructions().size(), kept.size());
  EXPECT_EQ(unit->Instructions().front(), kept.front());
  EXPECT_EQ(Listing(), listing);
}

}  // namespace
}  // namespace quarvel::intermediate
