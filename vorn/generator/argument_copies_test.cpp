#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
using testing::AnalyzedProgram;
using testing::IntegerOf;
using testing::NodesOf;

constexpr const char* kTypes =
    "program p;\n"
    "type Ints = array of int64; Bag = record n : int64; items : Ints; label : string; end;\n"
    "var b : Bag; a : Ints;\n"
    "procedure spoil(x : Bag); begin x.items[0] := 1 end;\n"
    "procedure look(x : Ints); begin end;\n";

// The runtime function numbers of the stream up to its first `argument` of a call.
std::vector<std::int64_t> copiesBeforeTheCall(const AnalyzedProgram& a) {
  std::vector<std::int64_t> ids;
  const auto stream = a.Stream();
  std::size_t call = 0;
  while (call < stream.size() && stream[call]->Quadruple.Operation != qi::Operation::Call) ++call;
  for (std::size_t k = 0; k < call; ++k) {
    if (stream[k]->Quadruple.Operation == qi::Operation::CallRuntime) ids.push_back(IntegerOf(stream[k]->Quadruple.Arg1));
  }
  return ids;
}

TEST(ArgumentCopies, AByValueRecordWithHeapPartsIsCopiedIntoTheResultRegionBeforeItIsPassed) {
  AnalyzedProgram a(std::string(kTypes) + "begin spoil(b) end.");
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  // The statement's result window opens, then the result head and the copy of the items; the
  // label (a string) is not copied.
  EXPECT_THAT(copiesBeforeTheCall(a), ElementsAre(92, 91, 23));
  // The copy goes in place into the value that is passed.
  const auto stream = a.Stream();
  const qi::Address* passed = nullptr;
  for (const qi::Instruction* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::Call) break;
    if (i->Quadruple.Operation == qi::Operation::Argument) passed = i->Quadruple.Arg1;
  }
  ASSERT_NE(passed, nullptr);
  EXPECT_EQ(passed->DataType, a.Type("b"));
  auto load = std::find_if(stream.begin(), stream.end(),
                           [](const qi::Instruction* i) { return i->Quadruple.Operation == qi::Operation::LoadVariable; });
  ASSERT_NE(load, stream.end());
  EXPECT_EQ((*load)->Quadruple.Result->Name, passed->Name);
}

TEST(ArgumentCopies, AReadOnlyDynamicArrayIsCopiedOnlyWhenItsRootDemandsASnapshot) {
  for (bool demanded : {false, true}) {
    SCOPED_TRACE(demanded);
    AnalyzedProgram a(std::string(kTypes) + "begin look(a) end.");
    if (demanded) NodesOf<ast::IdentifierUse>(a.Statement(0)).back()->MarkBorrowSnapshotDemanded();
    a.Statement(0)->Accept(a.G());
    a.ExpectContract();
    if (!demanded) {
      EXPECT_TRUE(copiesBeforeTheCall(a).empty());
      continue;
    }
    EXPECT_THAT(copiesBeforeTheCall(a), ElementsAre(92, 91, 23));
    // In place: the descriptor's address is both destination and source.
    std::vector<const qi::Address*> arguments;
    for (const qi::Instruction* i : a.Stream()) {
      if (i->Quadruple.Operation == qi::Operation::CallRuntime && IntegerOf(i->Quadruple.Arg1) == 23) break;
      if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i->Quadruple.Arg1);
    }
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_EQ(arguments[arguments.size() - 4]->Name, arguments[arguments.size() - 3]->Name);
  }
}

TEST(ArgumentCopies, ASnapshotOfAnArrayPassedByItsAddressGoesToAHiddenVariable) {
  AnalyzedProgram a(std::string(kTypes) + "begin end.");
  const auto* type = a.Type("a");
  const qi::Address* pointer = a.G().newTemporary(a.Root(), a.G().pointerTo(type));
  const qi::Address* passed = a.G().emitArgumentBorrowSnapshot(a.Root(), pointer, type, 1);
  // The caller's variable is only read: the copy's destination is the hidden variable's address,
  // which is passed instead.
  ASSERT_NE(passed, pointer);
  ASSERT_TRUE(passed->DataType->IsPointer());
  std::vector<const qi::Address*> arguments;
  for (const qi::Instruction* i : a.Stream()) {
    if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i->Quadruple.Arg1);
  }
  ASSERT_EQ(arguments.size(), 4u);
  EXPECT_EQ(arguments[0], passed);
  EXPECT_EQ(arguments[1], pointer);
}

}  // namespace
}  // namespace vorn::generator
