// The unit of intermediate code of one compilation unit: the instruction stream with its value
// numbering, the symbol table, the per-function tables of temporaries, literals and hidden
// variables, the enum name tables, constant tables and data objects, the initializer label, the
// inline sites, and the listing and export of the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/export/export.h"
#include "ostel/support/error.h"
#include "quarvel/intermediate/code.h"
#include "quarvel/intermediate/symbol.h"

namespace quarvel::intermediate {

// Where the listing finds the source line of a token.
struct SourceLineInfo {
  // The line's text with surrounding blanks trimmed.
  std::string Text;
  std::int64_t Line = 0;
  bool Found = false;
};

class SourceResolver {
 public:
  virtual ~SourceResolver() = default;
  virtual SourceLineInfo SourceLine(std::int64_t tokenStreamIndex) const = 0;
};

// A literal of a function together with the label under which its value is placed in read-only
// data.
struct LiteralElement {
  const Address* Literal = nullptr;
  const Address* Label = nullptr;
};

struct ConstantTable {
  std::int64_t ElementByteSize = 0;
  // The elements are floating-point numbers.
  bool ElementFractional = false;
  std::vector<intermediate::Value> Values;
};

struct DataRelocation {
  // Byte position inside the object.
  std::int64_t Offset = 0;
  std::string Symbol;
  std::int64_t Addend = 0;
};

struct DataObject {
  std::vector<std::uint8_t> Bytes;
  std::vector<DataRelocation> Relocations;
  std::int64_t Alignment = 0;
};

// An expanded call recorded by the inliner.
struct InlineSite {
  std::string Callee;
  std::int64_t TokenStreamIndex = 0;
  std::int64_t SourceFileIdentifier = 0;
};

using EnumNameTableMap = std::map<std::string, std::vector<std::string>>;
using ConstantTableMap = std::map<std::string, ConstantTable>;
using DataObjectMap = std::map<std::string, DataObject>;

// The lookup, insertion and iteration of a unit's symbols.
class SymbolTable {
 public:
  virtual ~SymbolTable() = default;
  // Calls the visitor for every symbol in the order in which their names were first inserted.
  virtual void ForEachSymbol(const std::function<void(const SymbolPtr&)>& visitor) const = 0;
  // Stores the symbol under the name (its key becomes the name; a symbol without a data type gets
  // the unknown type); a later insert under the same name replaces the entry and keeps its place.
  virtual void Insert(const std::string& name, SymbolPtr symbol) = 0;
  // The symbol stored under the name, or none.
  virtual SymbolPtr Lookup(const std::string& name) const = 0;
  // The symbol stored under the name when it is of that kind; otherwise a new symbol of that kind
  // and data type, made in the memory given (on its own without one) and stored under the name as
  // Insert would store it, replacing an entry of another kind in its place. A pass that enters a
  // name it may have entered before finds its place once rather than once to look and once to store.
  virtual SymbolPtr LookupOrInsert(const std::string& name, EntryKind kind, const TypeDescriptor* dataType,
                                   SymbolMemory* memory);
  // Makes room for that many more names, so that a pass adding many grows the table once.
  virtual void ReserveSymbols(std::size_t more) { (void)more; }
  // Stores each symbol under its own name, in order, as that many calls of Insert would (the
  // symbols are moved from; none is skipped). A pass that adds names by the hundred thousand gives
  // them in runs, so that the table can look for their places together rather than one at a time.
  virtual void InsertEach(std::span<SymbolPtr> symbols) {
    for (SymbolPtr& symbol : symbols) {
      if (symbol == nullptr) continue;
      const Symbol* kept = symbol.get();
      Insert(kept->Name(), std::move(symbol));
    }
  }
};

// The per-function tables of temporaries, literals and hidden variables, keyed by the id of the
// function's body block.
class AddressTable {
 public:
  virtual ~AddressTable() = default;
  virtual void AppendLiteralAddress(std::int64_t blockId, const Address* literal, const Address* label) = 0;
  virtual void AppendTemporaryAddress(std::int64_t blockId, const Address* address) = 0;
  virtual void AppendVariableAddress(std::int64_t blockId, const Address* address) = 0;
  // Makes room in the block's lists for that many more temporaries and variables, so that a pass
  // adding many grows them once.
  virtual void ReserveAddresses(std::int64_t blockId, std::size_t temporaries, std::size_t variables) {
    (void)blockId, (void)temporaries, (void)variables;
  }
  // Visits the literals of every block that a function or procedure symbol names as its block, in
  // ascending block order and each block once.
  virtual void ForEachLiteralAddress(
      const std::function<void(std::int64_t blockId, const Address* literal, const Address* label)>& visitor) const = 0;
  // Visit every block's list, blocks in ascending order, each list in order of appending.
  virtual void ForEachTemporaryAddress(
      const std::function<void(std::int64_t blockId, const Address* address)>& visitor) const = 0;
  virtual void ForEachVariableAddress(
      const std::function<void(std::int64_t blockId, const Address* address)>& visitor) const = 0;
  // The block's list; empty when it has none.
  virtual const std::vector<LiteralElement>& LiteralAddresses(std::int64_t blockId) const = 0;
  virtual const std::vector<const Address*>& TemporaryAddresses(std::int64_t blockId) const = 0;
  virtual const std::vector<const Address*>& VariableAddresses(std::int64_t blockId) const = 0;
};

class IntermediateCodeUnit : public SymbolTable, public AddressTable, public ostel::exporting::Projector {
 public:
  // Appends an instruction the caller built (in this unit's arena, or in one that outlives the
  // unit): stamps the active source file unless the instruction carries one, and numbers it when
  // its operation defines a value.
  virtual void AppendExistingInstruction(Instruction* instruction) = 0;
  // Makes, stamps, numbers and appends an instruction.
  virtual Instruction* AppendInstruction(Operation operation, const Address* arg1, const Address* arg2,
                                         const Address* result, std::int64_t tokenStreamIndex) = 0;
  // Makes room for that many more instructions, so that a pass appending many grows the stream once.
  virtual void ReserveInstructions(std::size_t more) { (void)more; }
  // The live maps; none until the first registration.
  virtual const ConstantTableMap* ConstantTables() const = 0;
  virtual const DataObjectMap* DataObjects() const = 0;
  // The names whose data object registration was refused, in order.
  virtual const std::vector<std::string>& DuplicateDataObjects() const = 0;
  virtual const EnumNameTableMap* EnumNameTables() const = 0;
  // Writes the instruction stream as JSON (format 0) or as the text listing (format 1); a failed
  // write gives 10010, any other format raises 10009.
  virtual Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) const = 0;
  virtual void ForEachInstruction(const std::function<void(Instruction*)>& visitor) const = 0;
  virtual const std::string& InitializerLabel() const = 0;
  virtual const std::vector<InlineSite>& InlineSites() const = 0;
  virtual std::int64_t InstructionCount() const = 0;
  // The live stream.
  virtual const std::vector<Instruction*>& Instructions() const = 0;
  // The last instruction, or none.
  virtual Instruction* LastInstruction() const = 0;
  // The last value number handed out.
  virtual std::int64_t NextValueId() const = 0;
  // Writes the text listing; a failed write gives 10010.
  virtual Error Print(std::ostream& writer) const = 0;
  // Appends the site and gives its number, counted from 1.
  virtual std::int64_t RecordInlineSite(InlineSite site) = 0;
  // Makes room for that many more sites, so that a pass recording many grows the list once.
  virtual void ReserveInlineSites(std::size_t more) { (void)more; }
  // Registers the table unless one is stored under the name already; gives the name.
  virtual std::string RegisterConstantTable(const std::string& name, std::int64_t elementByteSize,
                                            bool elementFractional, std::vector<intermediate::Value> values) = 0;
  // Stores the object when the name is free and gives true; otherwise keeps the first object,
  // records the name and gives false.
  virtual bool RegisterDataObject(const std::string& name, DataObject object) = 0;
  // Stores the names under the table name, or under "name.2", "name.3", ... when a different list
  // holds the name; an equal list already stored is shared. Gives the name used.
  virtual std::string RegisterEnumNameTable(const std::string& name, std::vector<std::string> names) = 0;
  // Makes the list the stream and renumbers every value id from 1.
  virtual void ReplaceInstructions(std::vector<Instruction*> instructions) = 0;
  // The same for a list the caller has numbered as ReplaceInstructions would, up to the value id
  // given: a pass that makes most of the list numbers it as it goes, rather than walking it again.
  virtual void ReplaceNumberedInstructions(std::vector<Instruction*> instructions, std::int64_t lastValueId) {
    (void)lastValueId;
    ReplaceInstructions(std::move(instructions));
  }
  // Adds temporaries made in Symbols(), as that many calls of Symbols().NewTemporary would make
  // them: each symbol is stored under its name as InsertEach stores symbols, and each operand is
  // appended to the block's temporaries, in order; operands (one per temporary) receives them. A
  // pass that adds temporaries by the hundred thousand gives them in runs, which the unit makes,
  // enters and lists together. A variable of the run (see SymbolMemory::NewTemporaries) is entered
  // in its place among them, and its operand is appended to the block's variables.
  virtual void AddTemporaries(std::int64_t blockId, std::span<const AddedTemporary> temporaries,
                              const Address** operands);
  // The first count instructions of the stream will not be read again: a pass that reads the
  // stream for the last time, in order, hands them back as it goes, and the unit frees the
  // records made in its arena (their places in Instructions() are then empty, and the listing
  // and export leave them out). Only for a unit nobody will list or export in full any more.
  virtual void ReleaseInstructions(std::size_t count) { (void)count; }
  virtual void SetActiveSourceFile(std::int64_t sourceFileIdentifier) = 0;
  virtual void SetInitializerLabel(std::string label) = 0;
  // The resolver is not owned; it must outlive its use by Print and Export.
  virtual void SetSourceResolver(const SourceResolver* resolver) = 0;

  // Hands out the unit's next temporary number (from 1; 0 once kLargestTemporaryNumber are taken), for
  // a temporary with a name of its own: the generator numbers each temporary it makes. Inline, not
  // virtual: it is asked once per temporary, by the hundred thousand.
  std::uint32_t NewTemporaryNumber() {
    if (temporaryNumbers_ == kLargestTemporaryNumber) return 0;
    return ++temporaryNumbers_;
  }
  // The highest temporary number handed out, 0 for none: an array of one more entry is indexed by
  // every number of the unit's operands.
  std::uint32_t TemporaryNumberCount() const { return temporaryNumbers_; }

  // The arena that owns this unit's instructions and addresses.
  virtual intermediate::Arena& Memory() = 0;
  // Where passes that add many symbols make them.
  virtual intermediate::SymbolMemory& Symbols() = 0;

 private:
  std::uint32_t temporaryNumbers_ = 0;
};

// An empty unit.
std::unique_ptr<IntermediateCodeUnit> NewIntermediateCodeUnit();

// Whether the temporary numbers of the unit's operands (instruction slots and phi inputs) agree
// with their names, as passes that index by number rely on: every number at most the unit's
// count, no number carried under two names, and no name carried with two numbers (0 counts as
// one). The first disagreement in stream order, described, or the empty text.
std::string TemporaryNumberDisagreement(const IntermediateCodeUnit& unit);

}  // namespace quarvel::intermediate
