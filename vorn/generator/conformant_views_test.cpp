/*
 * Runs small programs through the generator and inspects the intermediate instructions for array
 * arguments passed to a parameter of type array[lo..hi : int64] of int32. The caller builds a
 * three-word descriptor (data pointer, low bound, high bound at byte offsets 0, 8 and 16) and
 * passes it; the callee copies the two bounds into variables at entry. The type table built here
 * gives the programs their named types, and the same parameter type is later compared with the
 * type of the call's argument. Two tests generate a whole program and scan its stream, while the
 * last one lowers statements one at a time and looks at the instructions each adds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/support/error.h"
#include "ostel/typesystem/array.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/walk.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
namespace ts = ostel::typesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing::Generated;
using testing::ProgramOptions;

const ts::TypeRegistry* registry() { return ast::testing::SharedRegistry(); }
const ts::TypeDescriptor* builtIn(const char* name) { return registry()->BuiltInDataType(name); }

// The static makes the descriptor once, on the first call, so the type installed for the programs
// and the one compared with the call's argument are the same object.
const ts::TypeDescriptor* view() {
  static const auto* type = ts::NewConformantArrayTypeDescriptor(registry()->Arena(), builtIn("int32"),
                                                                 builtIn("int64"), ts::DataTypeOrigin::Vorn,
                                                                 registry()->Abi());
  return type;
}

const ts::TypeDescriptor* fixedOf(const ts::TypeDescriptor* element,
                                  std::vector<std::pair<std::int64_t, std::int64_t>> dimensions) {
  std::vector<ts::ArrayDimensionSpecification> specifications;
  for (auto [low, size] : dimensions) {
    ts::ArrayDimensionSpecification d;
    d.IndexType = builtIn("int64");
    d.LowerBound = low;
    d.Size = size;
    specifications.push_back(d);
  }
  return ts::NewArrayTypeDescriptorWithDimensions(registry()->Arena(), "", element, false, ts::DataTypeOrigin::Vorn,
                                                  registry()->Abi(), specifications);
}

const ts::TypeDescriptor* fixed(std::vector<std::pair<std::int64_t, std::int64_t>> dimensions) {
  return fixedOf(builtIn("int32"), std::move(dimensions));
}

// Maps the type names the test programs use to descriptors. The first key must match the spelling
// of the parameter type in kCallee. "matrix" has 3 times 4 elements, "rows" has rows 1..3 that are
// each a 5..9 array, and "lists" holds two dynamic arrays.
testing::TypeNames types() {
  return {{"array[lo..hi : int64] of int32", view()},
          {"dyn", ts::NewDynamicArrayTypeDescriptor(registry()->Arena(), "", builtIn("int32"), ts::DataTypeOrigin::Vorn,
                                                    registry()->Abi())},
          {"five", fixed({{5, 5}})},
          {"matrix", fixed({{0, 3}, {0, 4}})},
          {"rows", fixedOf(fixed({{5, 5}}), {{1, 3}})},
          {"lists", fixedOf(ts::NewDynamicArrayTypeDescriptor(registry()->Arena(), "", builtIn("int32"),
                                                              ts::DataTypeOrigin::Vorn, registry()->Abi()),
                            {{1, 2}})}};
}

// The body reads only hi, yet the entry code is expected to store lo as well, so the stores do not
// depend on which bound is used.
const char* kCallee = "procedure q(v : array[lo..hi : int64] of int32); var s : int64; begin s := hi end;\n";

TEST(ConformantViews, TheBoundVariablesAreStoredFromTheDescriptorAtEntryLowFirst) {
  Generated g(std::string("program p;\n") + kCallee + "begin end.", ProgramOptions(), types());
  ASSERT_FALSE(g.err) << g.err->Text();
  // The listing prints variables by their flat names, so both names are looked up inside q's own
  // block before the lines are compared.
  const std::string lo = g.unit.source.Find("lo", g.unit.source.Function("q")->Block())->Symbol()->Content().FlatName;
  const std::string hi = g.unit.source.Find("hi", g.unit.source.Function("q")->Block())->Symbol()->Content().FlatName;
  auto lines = testing::RoutineLines(g, "p.q");
  // The slice below reaches begin() + 6, so a shorter listing must stop the test here.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 2, lines.begin() + 6),
              ElementsAre(StartsWith("    t2.1:int64 = loadStructureField p2.1"),
                          StartsWith("    storeVariable t2.1:int64, " + lo + ":int64"),
                          StartsWith("    t2.2:int64 = loadStructureField p2.1"),
                          StartsWith("    storeVariable t2.2:int64, " + hi + ":int64")));
  // The prefixes above end at p2.1 and would match whichever field was loaded, so the byte offsets
  // are checked separately: 8 for low, then 16 for high. The scan covers the whole program, which
  // also proves that no other structure field is loaded.
  std::vector<std::int64_t> offsets;
  for (const auto* i : g.Instructions()) {
    if (i->Quadruple.Operation == qi::Operation::LoadStructureField) {
      offsets.push_back(i->Quadruple.Arg1->Projection->TotalByteOffset);
    }
  }
  EXPECT_THAT(offsets, ElementsAre(8, 16));
  g.ExpectContract();
}

// The descriptor's three stores: the values stored into data, low and high.
struct Stores {
  std::vector<const qi::Instruction*> fields;
};
// Collects the stores of the whole stream in emission order, without regard to routine. Callers
// must check that there are exactly three before indexing fields.
Stores descriptorStores(Generated& g) {
  Stores stores;
  for (const auto* i : g.Instructions()) {
    if (i->Quadruple.Operation == qi::Operation::StoreStructureField) stores.fields.push_back(i);
  }
  return stores;
}

// Each case generates a program whose main body is a single call of q, then compares the
// operations that come before the descriptor's stores, the stores themselves, the bounds and the
// argument passed.
TEST(ConformantViews, EachArgumentShapeIsViewedWithItsOwnBounds) {
  struct Case {
    const char* what;
    const char* declarations;
    const char* argument;
    std::vector<std::string> operations;  // before the descriptor's stores
    std::optional<std::int64_t> low, high;  // literal bounds; none when computed
    bool snapshot = false;                  // the argument's root demands a borrow snapshot
  };
  // High bounds are inclusive: "five" starts at 5 and has 5 elements, so it ends at 5 + 5 - 1 = 9,
  // and the 3 by 4 matrix becomes 0..11. For a dynamic array the high bound is the result of a
  // subtract, which is why those cases expect a literal low of 0 but no literal high.
  const std::vector<Case> cases = {
      {"a dynamic array: 0 to its length minus 1", "var d : dyn;", "d",
       {"loadDynamicArrayField", "loadDynamicArrayField", "copyLiteral", "copyLiteral", "subtract"}, 0, std::nullopt},
      {"a fixed array keeps its own bounds", "var a : five;", "a", {"loadVariable", "copyLiteral", "copyLiteral"}, 5, 9},
      {"several dimensions are one flat vector", "var m : matrix;", "m",
       {"loadVariable", "copyLiteral", "copyLiteral"}, 0, 11},
      {"a call result is stored into a hidden variable first", "function mk() : five; begin end;", "mk()",
       {"call", "storeReturnVariable", "storeVariable", "loadVariable", "copyLiteral", "copyLiteral"}, 5, 9},
      // The index and its check first, then the selected row's address and its first element.
      {"an element of an array of arrays views the selected row", "var g : rows; var i : int64;", "g[i]",
       {"loadVariable", "copyLiteral", "subtract", "boundsCheck", "loadArrayElement", "copyLiteral",
        "loadArrayElement", "copyLiteral", "copyLiteral"},
       5, 9},
      // The selected element is a descriptor of its own, loaded and viewed 0 to its length minus 1.
      {"a dynamic array element of a fixed array", "var l : lists; var i : int64;", "l[i]",
       {"loadVariable", "copyLiteral", "subtract", "boundsCheck", "loadArrayElement", "loadDynamicArrayField",
        "loadDynamicArrayField", "copyLiteral", "copyLiteral", "subtract"},
       0, std::nullopt},
      // The snapshot: stored into a hidden variable and copied in place before it is viewed.
      {"a dynamic array whose root demands a snapshot views its copy", "var d : dyn;", "d",
       {"loadVariable", "storeVariable", "loadVariable", "copyLiteral", "copyLiteral", "argument", "argument",
        "argument", "argument", "callRuntime", "loadDynamicArrayField", "loadDynamicArrayField", "copyLiteral", "copyLiteral", "subtract"},
       0, std::nullopt, true},
      {"a fixed array whose root demands a snapshot views a copy in a hidden variable", "var a : five;", "a",
       {"loadVariable", "storeVariable", "loadVariable", "copyLiteral", "copyLiteral"}, 5, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Marks the argument's identifier so that the snapshot cases take the copying path. The mark
    // has to be on the tree before code is generated from it.
    auto demand = [&](ast::testing::Source& source) {
      if (!c.snapshot) return;
      // The argument's own name in the body's call.
      (void)ast::Walk(source.Root()->Statement(), ast::TraversalOrder::PreOrder, nullptr,
                      [&](ast::Node* node, const ast::WalkArgument&) {
                        // The name is compared with the whole argument text, so a snapshot case
                        // must use a bare name such as d; an argument like g[i] would match no
                        // identifier. Only the main statement is walked, which leaves declarations
                        // and q's body alone.
                        auto* use = dynamic_cast<ast::IdentifierUse*>(node);
                        if (use != nullptr && use->IdentifierName() == c.argument) use->MarkBorrowSnapshotDemanded();
                      });
    };
    Generated g(std::string("program p; ") + c.declarations + "\n" + kCallee + "begin q(" + c.argument + ") end.",
                ProgramOptions(), types(), demand);
    ASSERT_FALSE(g.err) << g.err->Text();
    std::vector<std::string> operations;
    // Set by each prologue, so that instructions of q or mk are not counted among those of main.
    bool inside = false;
    for (const auto* i : g.Instructions()) {
      const std::string name = qi::String(i->Quadruple.Operation);
      if (name == "prologue") inside = *i->Quadruple.Arg1->Value.Text() == "main";
      if (!inside || name == "prologue") continue;
      // Stopping at the first descriptor store limits the list to what prepares the data pointer
      // and the bounds.
      if (name == "storeStructureField") break;
      operations.push_back(name);
    }
    EXPECT_EQ(operations, c.operations);
    auto stores = descriptorStores(g);
    ASSERT_EQ(stores.fields.size(), 3u);
    std::vector<std::int64_t> offsets;
    for (const auto* store : stores.fields) offsets.push_back(store->Quadruple.Result->Projection->TotalByteOffset);
    // These are the offsets the callee reads its bounds from at entry, so a change of layout has
    // to be made on both sides.
    EXPECT_THAT(offsets, ElementsAre(0, 8, 16));
    EXPECT_EQ(stores.fields[0]->Quadruple.Arg1->DataType->Kind(), ts::DataTypeKind::Pointer);
    // The literal bounds, found by the temporaries the stores take.
    auto literalOf = [&](const qi::Address* value) -> std::optional<std::int64_t> {
      // Matches a stored temporary to the copyLiteral that filled it. A bound computed by subtract
      // has no such instruction and gives nullopt, which is what the dynamic cases expect for
      // high.
      for (const auto* i : g.Instructions()) {
        if (i->Quadruple.Operation == qi::Operation::CopyLiteral && i->Quadruple.Result->Name == value->Name) {
          return i->Quadruple.Arg1->Value.Integer();
        }
      }
      return std::nullopt;
    };
    EXPECT_EQ(literalOf(stores.fields[1]->Quadruple.Arg1), c.low);
    EXPECT_EQ(literalOf(stores.fields[2]->Quadruple.Arg1), c.high);
    // The descriptor itself is the call's argument.
    const qi::Instruction* argument = nullptr;
    // The last argument instruction is kept because the dynamic snapshot case emits four others
    // for its runtime call before the one that belongs to q.
    for (const auto* i : g.Instructions()) {
      if (i->Quadruple.Operation == qi::Operation::Argument) argument = i;
    }
    ASSERT_NE(argument, nullptr);
    // Same name as the target of the stores, so the call receives the very descriptor that was
    // just filled.
    EXPECT_EQ(argument->Quadruple.Arg1->Name, stores.fields[0]->Quadruple.Result->Name);
    EXPECT_TRUE(argument->Quadruple.Arg1->DataType->Equal(view()));
    g.ExpectContract();
  }
}

// Both calls reach their array through the pointer field p of o: the first passes the fixed array
// r, the second the dynamic array d.
TEST(ConformantViews, AnArrayBehindAPointerFieldIsViewedInWhatThePointerPointsTo) {
  testing::AnalyzedProgram a(
      "program p;\n"
      "type Row = array[1..4] of int32; Ints = array of int32; In = record r : Row; d : Ints; end;\n"
      "     Out = record n : int64; p : pointer In; end;\n"
      "var o : Out; s : int32;\n"
      "function total(const v : array[lo..hi : int64] of int32) : int32; begin total := v[lo] end;\n"
      "begin s := total(o.p.r); s := total(o.p.d) end.",
      {5167});
  for (std::size_t n : {0u, 1u}) {
    SCOPED_TRACE(n);
    // The stream grows with each lowered statement, so positions are counted from its size before
    // this one.
    const std::size_t before = a.Stream().size();
    a.Statement(n)->Accept(a.G());
    a.ExpectContract();
    const auto stream = a.Stream();
    // The pointer field is loaded first; the array's words or its first element are read through it.
    const qi::Instruction* hop = stream[before];
    ASSERT_EQ(hop->Quadruple.Operation, qi::Operation::LoadStructureField);
    EXPECT_TRUE(hop->Quadruple.Result->DataType->IsPointer());
    // For the fixed array the use of the loaded pointer comes two instructions after the load, for
    // the dynamic array directly after it.
    const qi::Instruction* through = stream[before + (n == 0 ? 2 : 1)];
    EXPECT_EQ(through->Quadruple.Arg1->Name, hop->Quadruple.Result->Name);
    // The fixed array lies inside the record, so only an address is formed from the pointer; the
    // dynamic array's own words have to be read through it.
    EXPECT_EQ(through->Quadruple.Arg1->Modifier, n == 0 ? qi::MemoryModifier::Address : qi::MemoryModifier::Indirect);
  }
}

}  // namespace
}  // namespace vorn::generator
