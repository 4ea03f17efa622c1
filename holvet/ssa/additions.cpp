// What the loop rewrites share: a function's definitions by result name, the block numbers of
// generated names, and the hidden variables, temporaries and literals a rewrite adds to a unit.
#include <charconv>

#include "holvet/ssa/optimize.h"
#include "quarvel/intermediate/symbol.h"

namespace holvet::ssa {

// Indexes the instructions of a function's blocks by the name in their result slot, and builds the
// addresses and instructions that a rewrite adds. The table is filled in one pass over the blocks
// and does not follow later edits by itself, so a rewrite that swaps a definition reports it
// through Replace. The AddedNames methods work on two units: they register a name in out_ and
// return a separate address from the arena of ssa_ for use in instructions.
ResultDefinitions::ResultDefinitions(FunctionOrder blocks, const BlockInstructionMap& map) {
  for (std::int64_t block : blocks) {
    for (qi::Instruction* instruction : map.Of(block)) {
      const qi::Address* result = instruction->Quadruple.Result;
      // Results of other kinds, parameters among them, are left out, so a null from Find does not
      // prove that a name is never written.
      if (!result || result->Name.empty() ||
          (result->Variant != qi::Variant::Temporary && result->Variant != qi::Variant::Variable)) {
        continue;
      }
      // A repeated name keeps its last instruction and block while Count grows: defined in blocks
      // 2 and 5, it ends with block 5 and Count 2, and Single then returns null.
      ResultDefinition& definition = definitions_[result->Name];
      definition.Instruction = instruction;
      definition.Block = block;
      ++definition.Count;
    }
  }
}

const ResultDefinition* ResultDefinitions::Find(std::string_view name) const {
  auto found = definitions_.find(name);
  return found == definitions_.end() ? nullptr : &found->second;
}

const ResultDefinition* ResultDefinitions::Find(const qi::Address* address) const {
  if (!IsPresent(address) || address->Name.empty()) return nullptr;
  return Find(address->Name);
}

// With two or more definitions no one instruction stands for the name's value, so the answer is
// null, just as for an unknown name.
qi::Instruction* ResultDefinitions::Single(const qi::Address* address) const {
  const ResultDefinition* definition = Find(address);
  return definition && definition->Count == 1 ? definition->Instruction : nullptr;
}

void ResultDefinitions::Replace(std::string_view name, qi::Instruction* instruction, std::int64_t block) {
  ResultDefinition& definition = definitions_[name];
  definition.Instruction = instruction;
  definition.Block = block;
  // An existing count stays, so a name defined twice does not become single by being replaced; a
  // name new to the table starts at 1.
  if (definition.Count == 0) definition.Count = 1;
}

ResultDefinitions resultDefinitions(FunctionOrder blocks, const BlockInstructionMap& map) {
  return ResultDefinitions(blocks, map);
}

// The first character is skipped whatever it is: "t12.3" gives 12, while "t.3" has no digits
// before the dot and gives nothing.
std::optional<std::int64_t> abstractSyntaxBlockOf(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (name.size() < 2 || dot == std::string_view::npos || dot < 2) return std::nullopt;
  std::int64_t number = 0;
  const char* first = name.data() + 1;
  const char* last = name.data() + dot;
  auto [end, error] = std::from_chars(first, last, number);
  // Stopping short of the dot, as in "t1x.3", or overflowing 64 bits counts as unreadable.
  if (error != std::errc() || end != last) return std::nullopt;
  return number;
}

std::optional<std::int64_t> functionRegistrationBlock(const qi::IntermediateCodeUnit& unit, std::string_view function) {
  const qi::SymbolPtr symbol = unit.Lookup(std::string(function));
  if (!symbol || !symbol->Content() || !symbol->Content()->AbstractSyntax) return std::nullopt;
  return symbol->Content()->AbstractSyntax->BlockIdentifier;
}

std::optional<std::int64_t> IntegerLiteralValue(const qi::Address* address) {
  if (!address || address->Variant != qi::Variant::Literal) return std::nullopt;
  const qi::Value& value = address->Value.get();
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) return *v;
  // An unsigned value above INT64_MAX would turn negative in the cast, so it yields nothing.
  if (const auto* v = std::get_if<std::uint64_t>(&value.data); v && *v <= INT64_MAX) {
    return static_cast<std::int64_t>(*v);
  }
  return std::nullopt;
}

qi::Address* AddedNames::Variable(std::string name, const ostel::typesystem::TypeDescriptor* type) {
  qi::SymbolPtr symbol = qi::NewSymbol(name, qi::EntryKind::Variable, type);
  symbol->Content()->AbstractSyntax = qi::AbstractSyntax{4, registration_};
  // Each arena gets its own address, so the name is copied here and moved only in the last use.
  out_.AppendVariableAddress(registration_,
                             qi::NewVariableAddress(out_.Memory(), name, type, 0, qi::MemoryModifier::Value));
  out_.Insert(name, std::move(symbol));
  return qi::NewVariableAddress(ssa_.Memory(), std::move(name), type, 0, qi::MemoryModifier::Value);
}

qi::Address* AddedNames::Temporary(std::string name, const ostel::typesystem::TypeDescriptor* type) {
  out_.AppendTemporaryAddress(registration_, qi::NewTemporaryAddress(out_.Memory(), name, type));
  return qi::NewTemporaryAddress(ssa_.Memory(), std::move(name), type);
}

std::pair<qi::Address*, qi::Address*> AddedNames::Literal(qi::Value value,
                                                          const ostel::typesystem::TypeDescriptor* type,
                                                          std::string label, bool listed) {
  // An unlisted literal leaves out_ untouched; the returned pair, value first and label second, is
  // made either way.
  if (listed) {
    out_.AppendLiteralAddress(registration_, qi::NewLiteralAddress(out_.Memory(), type, value),
                              qi::NewTextLiteralAddress(out_.Memory(), type, label));
  }
  return {qi::NewLiteralAddress(ssa_.Memory(), type, std::move(value)),
          qi::NewTextLiteralAddress(ssa_.Memory(), type, std::move(label))};
}

// The new instruction takes its source position and inline site from the given one; placing it in
// a block is left to the caller.
qi::Instruction* NewInstructionAt(qi::Arena& memory, const qi::Instruction& at, qi::Operation operation,
                                  const qi::Address* arg1, const qi::Address* arg2, const qi::Address* result) {
  qi::Instruction* instruction = qi::NewInstruction(memory, operation, arg1, arg2, result, at.TokenStreamIndex);
  instruction->SourceFileIdentifier = at.SourceFileIdentifier;
  instruction->InlineSite = at.InlineSite;
  return instruction;
}

}  // namespace holvet::ssa
