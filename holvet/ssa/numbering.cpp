// Value numbering over the dominator relation, and the removal of bounds checks a dominating check
// of the same index and bound already made.
#include <bit>
#include <cstring>

#include "holvet/ssa/optimize.h"

namespace holvet::ssa {

using qi::Operation;

namespace {

// Selects by the enumerators' numeric codes, 1 to 13 and 19 to 25, so it depends on their order:
// an enumerator inserted ahead of these shifts which operations take part without any compile
// error.
bool Numbered(Operation operation) {
  const auto code = static_cast<int>(operation);
  return (code >= 1 && code <= 13) || (code >= 19 && code <= 25);
}

// Lists the operations whose operands may trade places; valueKey sorts the operand keys of these
// only, so adding one whose order matters would merge different results.
bool Commutative(Operation operation) {
  switch (operation) {
    case Operation::Add:
    case Operation::Multiply:
    case Operation::And:
    case Operation::Or:
    case Operation::Xor:
    case Operation::Equal:
    case Operation::NotEqual:
      return true;
    default:
      return false;
  }
}

// Admits a literal copy to numbering by its result's type, whatever Numbered says of its code. A
// result without a type does not qualify.
bool FloatingLiteralCopy(const qi::Instruction& instruction) {
  const qi::Quadruple& q = instruction.Quadruple;
  return q.Operation == Operation::CopyLiteral && IsPresent(q.Result) && q.Result->DataType &&
         q.Result->DataType->IsFractional();
}

// A missing type gives empty text, so untyped operands still get a key and match only other empty
// type names.
std::string TypeName(const ostel::typesystem::TypeDescriptor* type) { return type ? type->String() : std::string(); }

}  // namespace

// The kind tag keeps equal digits of different kinds apart: a signed 1 gives "i64=1" and an
// unsigned 1 gives "u64=1".
std::string literalValueKey(const qi::Value& value) {
  std::string text;
  const qi::Value::Data& data = value.data;
  if (const auto* v = std::get_if<bool>(&data)) {
    text = std::string("bool=") + (*v ? "true" : "false");
  } else if (const auto* v = std::get_if<std::int64_t>(&data)) {
    text = "i64=" + std::to_string(*v);
  } else if (const auto* v = std::get_if<std::uint64_t>(&data)) {
    text = "u64=" + std::to_string(*v);
  } else if (const auto* v = std::get_if<double>(&data)) {
    // The bit pattern: 0.0 and -0.0 are different values, and every NaN is its own.
    text = "f64=" + std::to_string(std::bit_cast<std::uint64_t>(*v));
  } else if (const auto* v = std::get_if<std::string>(&data)) {
    text = "str=" + *v;
  } else if (value.IsNil()) {
    text = "nil=";
  } else {
    text = "list=" + value.String();
  }
  // Operand keys are later joined with "|", so a bare separator inside a string could make two
  // different operand pairs read alike. The string a|b becomes "7#str=a|b", 7 being the length
  // with the tag.
  if (text.find('|') != std::string::npos) text = std::to_string(text.size()) + "#" + text;
  return text;
}

// The map's keys are views of the names held by the result operands, so it must not outlive them.
LiteralCopyValues literalCopyValues(FunctionOrder blocks, const BlockInstructionMap& map,
                                    const TemporaryDefinitions& definitions) {
  LiteralCopyValues values;
  for (std::int64_t block : blocks) {
    for (const qi::Instruction* instruction : map.Of(block)) {
      const qi::Quadruple& q = instruction->Quadruple;
      if (q.Operation != Operation::CopyLiteral || q.Result->Variant != qi::Variant::Temporary ||
          q.Result->Name.empty() || !definitions.Once(q.Result->Name) || !IsPresent(q.Arg1) ||
          q.Arg1->Variant != qi::Variant::Literal) {
        continue;
      }
      // Same "l:" form that operandKey builds for a direct literal, so a temporary holding 5 and a
      // literal 5 match when their type names agree. The type here is the result's, not the
      // literal's.
      values[q.Result->Name] = "l:" + TypeName(q.Result->DataType) + ":" + literalValueKey(q.Arg1->Value.get());
    }
  }
  return values;
}

std::optional<std::string> operandKey(const qi::Address* address, const ForwardingMap& replacements,
                                      const LiteralCopyValues& literals, const TemporaryDefinitions& definitions) {
  // An absent operand is a valid key, "-", while none means the operand cannot be compared and
  // makes the callers give up on the whole instruction.
  if (!IsPresent(address)) return std::string("-");
  // An access through a pointer depends on memory, which may change between two reads under the
  // same name.
  if (address->Modifier != qi::MemoryModifier::Value) return std::nullopt;
  switch (address->Variant) {
    case qi::Variant::Temporary:
    case qi::Variant::Parameter:
    case qi::Variant::Variable: {
      if (address->Name.empty() || address->Projection) return std::nullopt;
      // Comes before the name is used, so that two temporaries copying the same literal get one
      // key despite their different names.
      if (auto literal = literals.find(address->Name); literal != literals.end()) return literal->second;
      // A temporary stands for one value only when one instruction defines it; a variable only
      // when it is a version.
      if (address->Variant == qi::Variant::Temporary ? !definitions.Once(address->Name)
                                                     : address->Name.find('#') == std::string::npos) {
        return std::nullopt;
      }
      // One lookup is enough: numberValues never records a replaced result as available, so a
      // replacement is never itself replaced. With t5 replaced by t2, a read of t5 gives "n:t2".
      auto replaced = replacements.find(address->Name);
      return "n:" + (replaced != replacements.end() ? replaced->second->Name : address->Name);
    }
    case qi::Variant::Literal:
      if (address->Projection) return std::nullopt;
      return "l:" + TypeName(address->DataType) + ":" + literalValueKey(address->Value.get());
    default:
      return std::nullopt;
  }
}

std::optional<std::string> valueKey(const qi::Instruction& instruction, const ForwardingMap& replacements,
                                    const LiteralCopyValues& literals, const TemporaryDefinitions& definitions) {
  const qi::Quadruple& q = instruction.Quadruple;
  if (!Numbered(q.Operation) && !FloatingLiteralCopy(instruction)) return std::nullopt;
  // Reads are redirected by the result's name alone, which is sound only if that name has a single
  // definition.
  if (!IsPlainTemporary(q.Result) || !definitions.Once(q.Result->Name)) return std::nullopt;
  std::optional<std::string> first = operandKey(q.Arg1, replacements, literals, definitions);
  // A literal copy's second operand is its label, not part of the value, so it is left out to let
  // copies with different labels match.
  std::optional<std::string> second = q.Operation == Operation::CopyLiteral
                                          ? std::optional<std::string>("-")
                                          : operandKey(q.Arg2, replacements, literals, definitions);
  if (!first || !second) return std::nullopt;
  // Sorting the keys as text makes t1 + t2 and t2 + t1 both end in "n:t1|n:t2".
  if (Commutative(q.Operation) && *second < *first) std::swap(first, second);
  return std::to_string(static_cast<int>(q.Operation)) + "|" + TypeName(q.Result->DataType) + "|" + *first + "|" +
         *second;
}

void numberValues(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                  OptimizationResult& statistics) {
  ForEachFunction(versioning, dominance, [&](std::string_view, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    const LiteralCopyValues literals = literalCopyValues(blocks, map, definitions);
    struct availableValue {
      const qi::Address* Address = nullptr;
      std::int64_t Block = -1;
    };
    std::unordered_map<std::string, availableValue> available;
    ForwardingMap replacements;
    std::int64_t numbered = 0;
    // Reverse postorder visits a dominating block before the blocks it dominates, so its
    // computations are already recorded when theirs are looked up.
    for (std::int64_t block : blocks) {
      for (const qi::Instruction* instruction : map.Of(block)) {
        std::optional<std::string> key = valueKey(*instruction, replacements, literals, definitions);
        if (!key) continue;
        const bool literal = instruction->Quadruple.Operation == Operation::CopyLiteral;
        auto found = available.find(*key);
        // A match in the same block was recorded earlier in the walk, hence runs first. Literal
        // copies are shared only within one block, so no read is redirected to a literal copied in
        // another.
        if (found != available.end() && dominance.Dominates(found->second.Block, block) &&
            (!literal || found->second.Block == block)) {
          replacements[instruction->Quadruple.Result->Name] = found->second.Address;
          ++numbered;
          continue;
        }
        // Each key keeps one entry, the latest that found no usable match. If blocks 2 and 3 are
        // siblings, the entry of 3 replaces that of 2; a later block under 2 alone then keeps its
        // own computation, which is still correct.
        available[*key] = {instruction->Quadruple.Result, block};
      }
    }
    if (numbered == 0) return nullptr;
    statistics.RedundantComputationsNumbered += numbered;
    // Must precede the removal, which counts occurrences: until the reads are redirected, the
    // replaced names still have readers.
    rewriteForwardedReads(blocks, map, replacements);
    eliminateDeadInstructions(blocks, map, statistics);
    return nullptr;
  });
}

std::optional<std::string> guardOperandKey(const qi::Address* address, const LiteralCopyValues& literals,
                                           const TemporaryDefinitions& definitions) {
  // Guards are keyed by the names their operands carry now, with no pending replacements to apply.
  static const ForwardingMap none;
  return operandKey(address, none, literals, definitions);
}

std::optional<std::string> boundsCheckKey(const qi::Instruction& instruction, const LiteralCopyValues& literals,
                                          const TemporaryDefinitions& definitions) {
  std::optional<std::string> index = guardOperandKey(instruction.Quadruple.Arg1, literals, definitions);
  std::optional<std::string> bound = guardOperandKey(instruction.Quadruple.Arg2, literals, definitions);
  if (!index || !bound) return std::nullopt;
  // Index and bound keep their order, since checking i against n is not the same as checking n
  // against i.
  return *index + "|" + *bound;
}

// No instruction between two equal checks needs inspecting, because a key is built only from
// literals, single-definition temporaries and versions, whose values do not change along the way.
void dedupBoundsChecks(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                       OptimizationResult& statistics) {
  ForEachFunction(versioning, dominance, [&](std::string_view, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    const LiteralCopyValues literals = literalCopyValues(blocks, map, definitions);
    std::unordered_map<std::string, std::int64_t> first;
    for (std::int64_t block : blocks) {
      InstructionSequence* sequence = map.Find(block);
      if (!sequence) continue;
      // Compacts in place: the write position never passes the read position. Of check A, x, check
      // A, y, the second check is skipped, y moves into its slot and the tail is erased, leaving
      // three.
      auto kept = sequence->begin();
      for (qi::Instruction* instruction : *sequence) {
        if (instruction->Quadruple.Operation == Operation::BoundsCheck) {
          // A check without a key stays and is not recorded, so it never justifies dropping
          // another.
          if (std::optional<std::string> key = boundsCheckKey(*instruction, literals, definitions)) {
            auto found = first.find(*key);
            if (found != first.end() && dominance.Dominates(found->second, block)) {
              ++statistics.RedundantBoundsChecksErased;
              continue;
            }
            // Reached only when the check is kept, so the recorded block always holds a check that
            // still runs.
            first[*key] = block;
          }
        }
        *kept++ = instruction;
      }
      sequence->erase(kept, sequence->end());
    }
    return nullptr;
  });
}

}  // namespace holvet::ssa
