// The two units SSA construction hands back: the SSA form flattened, and the out-of-SSA unit that
// code generation reads in place of the input, with every table of the input carried over.
#include "holvet/ssa/form.h"
#include "ostel/support/format.h"

namespace holvet::ssa {

using ostel::support::Format;
using ostel::support::NewError;

namespace {

// Sums the rows of all blocks first so that the unit reserves room once, then appends them in the
// order of graph.Blocks(), which becomes the order of the flat code. The instruction pointers held
// by the map are handed over directly, unlike the addresses further down, which are mirrored.
void AppendBlocks(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& map, qi::IntermediateCodeUnit& unit) {
  std::size_t count = 0;
  for (const cfg::BasicBlock* block : graph.Blocks()) count += map.Of(block->Id()).size();
  unit.ReserveInstructions(count);
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    for (qi::Instruction* instruction : map.Of(block->Id())) unit.AppendExistingInstruction(instruction);
  }
}

}  // namespace

void CarryTemporaryNumbers(const qi::IntermediateCodeUnit& input, qi::IntermediateCodeUnit& unit) {
  // Draws numbers and discards them until the unit's count has caught up with the input's, so that
  // temporaries numbered later do not reuse numbers the input has given out. A count that is
  // already as high is left alone.
  while (unit.TemporaryNumberCount() < input.TemporaryNumberCount()) {
    // A draw of 0 ends the loop; otherwise a unit that hands out no more numbers would keep it
    // running for ever.
    if (unit.NewTemporaryNumber() == 0) break;
  }
}

void flattenForm(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& map, qi::IntermediateCodeUnit& unit) {
  AppendBlocks(graph, map, unit);
}

void buildOutOfSSAUnit(const cfg::ControlFlowGraph& graph, const qi::IntermediateCodeUnit& input,
                       const BlockInstructionMap& map, qi::IntermediateCodeUnit& unit) {
  AppendBlocks(graph, map, unit);

  // The symbols are shared, each under its own name.
  std::vector<qi::SymbolPtr> symbols;
  // Collected into a vector first because the reservation below needs the number of symbols before
  // the first one is inserted.
  input.ForEachSymbol([&](const qi::SymbolPtr& symbol) { symbols.push_back(symbol); });
  unit.ReserveSymbols(symbols.size());
  unit.InsertEach(symbols);

  CarryTemporaryNumbers(input, unit);

  qi::Arena& memory = unit.Memory();
  input.ForEachTemporaryAddress([&](std::int64_t block, const qi::Address* address) {
    // The address is mirrored into the unit's own arena and listed under the same block number as
    // in the input. The literal and variable lists below follow the same pattern.
    unit.AppendTemporaryAddress(block, MirrorAddress(memory, address));
  });
  input.ForEachLiteralAddress([&](std::int64_t block, const qi::Address* literal, const qi::Address* label) {
    unit.AppendLiteralAddress(block, MirrorAddress(memory, literal), MirrorAddress(memory, label));
  });
  input.ForEachVariableAddress([&](std::int64_t block, const qi::Address* address) {
    unit.AppendVariableAddress(block, MirrorAddress(memory, address));
  });

  // The tables are maps, visited in name order, so the unit comes out the same on every run.
  if (const qi::EnumNameTableMap* tables = input.EnumNameTables()) {
    for (const auto& [name, names] : *tables) unit.RegisterEnumNameTable(name, names);
  }
  if (const qi::ConstantTableMap* tables = input.ConstantTables()) {
    for (const auto& [name, table] : *tables) {
      unit.RegisterConstantTable(name, table.ElementByteSize, table.ElementFractional, table.Values);
    }
  }
  if (const qi::DataObjectMap* objects = input.DataObjects()) {
    for (const auto& [name, object] : *objects) (void)unit.RegisterDataObject(name, object);
  }
  unit.SetInitializerLabel(input.InitializerLabel());
  unit.ReserveInlineSites(input.InlineSites().size());
  for (const qi::InlineSite& site : input.InlineSites()) (void)unit.RecordInlineSite(site);
}

// Compares symbol pointers, not contents: the clone must return the very symbol the input holds.
// The result is null when each lookup agrees.
Error verifyOutOfSSAUnit(const qi::IntermediateCodeUnit& input, const qi::IntermediateCodeUnit& clone) {
  Error failure;
  input.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    // The visit has no early exit, so once a failure is recorded the remaining symbols are passed
    // over and the first message is kept.
    if (failure) return;
    const std::string& name = symbol->Name();
    // The input is tested first, since a symbol it does not find under its own name would
    // otherwise be reported as missing from the clone.
    if (input.Lookup(name) != symbol) {
      failure = NewError(Format(
          "ssa out-of-ssa unit self-check failed: symbol %q is not keyed by its own name in the original unit", name));
    } else if (clone.Lookup(name) != symbol) {
      failure = NewError(Format("ssa out-of-ssa unit self-check failed: symbol %q is missing from the cloned unit", name));
    }
  });
  return failure;
}

}  // namespace holvet::ssa
