// Which level-1 functions seed the static-link chain in their prologue: those that use operands
// of an enclosing level, and those that head the chain of first mentions of a nested function;
// and how far an opener's frame lies below the lexical parent of the generator it opens.
#include "holvet/emitter/emitter_impl.h"

namespace holvet::emitter {

namespace {

// Operands that name a label or a literal's data rather than a function: a string literal that
// happens to spell a nested function's name must not make its holder the referrer.
bool SkipsMentionsOf(qi::Operation operation, int slot) {
  using O = qi::Operation;
  switch (operation) {
    case O::CopyLiteral: return slot == 0 || slot == 1;  // the literal and its data label
    case O::RuntimeFailure: return slot == 1;             // the message
    case O::Jump:
    case O::JumpEqual:
    case O::JumpNotEqual:
    case O::JumpLess:
    case O::JumpLessEqual:
    case O::JumpGreater:
    case O::JumpGreaterEqual:
    case O::BranchTarget: return slot == 2;  // the label
    default: return false;
  }
}

std::optional<std::int64_t> IntegerOf(const qi::Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&value.data)) return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

}  // namespace

staticLinkSeedTable buildStaticLinkSeedTable(const std::vector<qi::Instruction*>& instructions) {
  staticLinkSeedTable table;
  // The texts are viewed in the instructions, which outlive the walk; only the few that end in
  // the table are copied.
  struct reference {
    const std::string* from;
    const std::string* to;
  };
  std::vector<reference> references;
  static const std::string unnamed;
  const std::string* current = nullptr;
  // Whether the current function is already known to use an enclosing level's operand.
  bool upLevel = false;
  for (const qi::Instruction* instruction : instructions) {
    if (!instruction) continue;
    const auto& q = instruction->Quadruple;
    if (q.Operation == qi::Operation::Prologue) {
      const std::string* name = q.Arg1 ? q.Arg1->Value.Text() : nullptr;
      current = name ? name : &unnamed;
      upLevel = false;
      if (q.Arg2) {
        if (auto depth = IntegerOf(q.Arg2->Value)) table.depth[*current] = static_cast<std::int32_t>(*depth);
      }
      continue;
    }
    if (q.Operation == qi::Operation::Epilogue) {
      current = nullptr;
      continue;
    }
    if (!current) continue;
    const qi::Address* operands[] = {q.Arg1, q.Arg2, q.Result};
    for (int slot = 0; slot < 3; ++slot) {
      const qi::Address* operand = operands[slot];
      if (!operand || operand->IsEmpty()) continue;
      if (operand->DepthDifference > 0 && !upLevel) {
        table.upLevelOperand.insert(*current);
        upLevel = true;
      }
      // Most operands hold no text: that is asked before the operation's kind.
      const std::string* text = operand->Value.Text();
      if (!text || text->empty() || SkipsMentionsOf(q.Operation, slot)) continue;
      if (*text != *current) references.push_back({current, text});
    }
  }
  for (const auto& r : references) {
    if (table.depth.count(*r.to) && !table.referrer.count(*r.to)) table.referrer[*r.to] = *r.from;
  }
  for (const auto& [name, level] : table.depth) {
    if (level <= 1) continue;
    if (auto head = table.enclosingGlobal(name)) table.chainHeads.insert(std::move(*head));
  }
  return table;
}

std::optional<std::string> staticLinkSeedTable::enclosingGlobal(const std::string& name) const {
  std::string current = name;
  const auto limit = static_cast<std::int64_t>(depth.size());
  for (std::int64_t steps = 0;; ++steps) {
    if (steps > limit) return std::nullopt;  // a cycle of nested functions
    auto d = depth.find(current);
    if ((d == depth.end() ? 0 : d->second) <= 1) return current;
    auto r = referrer.find(current);
    if (r == referrer.end()) return std::nullopt;
    current = r->second;
  }
}

bool emitter::StaticLinkSeedNeeded(const std::string& function) {
  if (ostel::platform::Has(optimization, ostel::platform::Optimization::Debug)) return true;
  if (!staticLinkSeeds) staticLinkSeeds = buildStaticLinkSeedTable(intermediateCode->Instructions());
  return staticLinkSeeds->upLevelOperand.count(function) || staticLinkSeeds->chainHeads.count(function);
}

std::int32_t emitter::GeneratorFrameLinks(const std::string& generator) {
  if (!staticLinkSeeds) staticLinkSeeds = buildStaticLinkSeedTable(intermediateCode->Instructions());
  const auto& depth = staticLinkSeeds->depth;
  const auto body = depth.find(generator);
  if (body == depth.end() || body->second < 2) return 0;
  const auto opener = depth.find(currentFunctionName);
  const std::int32_t level = opener == depth.end() ? 0 : opener->second;
  return level > body->second - 1 ? level - body->second + 1 : 0;
}

}  // namespace holvet::emitter
