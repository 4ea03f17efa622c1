#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

#include "holvet/inlining/inlining.h"
#include "holvet/inlining/operands.h"
#include "quarvel/intermediate/symbol.h"

namespace holvet::inlining {

namespace ts = ostel::typesystem;
using qi::Operation;

namespace {

// Reads what from_chars reads as an int64 (an optional minus and decimal digits) up to end;
// false without digits or when the value does not fit.
bool readInteger(const char*& p, const char* end, std::int64_t& value) {
  const bool negative = p != end && *p == '-';
  const char* digits = negative ? p + 1 : p;
  std::uint64_t magnitude = 0;
  const char* q = digits;
  // Eighteen digits never overflow; only a longer run is checked digit by digit.
  const char* unchecked = digits + std::min<std::ptrdiff_t>(end - digits, 18);
  for (; q != unchecked && static_cast<unsigned>(*q - '0') < 10; ++q) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q - '0');
  }
  if (q == unchecked) {
    for (; q != end && *q >= '0' && *q <= '9'; ++q) {
      if (magnitude > (std::uint64_t{1} << 63) / 10) return false;
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q - '0');
      if (magnitude > (std::uint64_t{1} << 63)) return false;
    }
  }
  if (q == digits || (!negative && magnitude == (std::uint64_t{1} << 63))) return false;
  value = negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude) : static_cast<std::int64_t>(magnitude);
  p = q;
  return true;
}

// The highest block id (never negative) of the "%c%d.%d" names seen. Every operand of the unit
// passes through here; a block id at or below the highest settles nothing, so the rest of such a
// name is not read, nor is a negative block id.
class blockIdScan {
 public:
  std::int64_t Highest() const { return highest_; }
  void See(const std::string& name) {
    // A block above the highest has at least its digits, and the name a letter, a dot and a counter
    // besides: a shorter name cannot raise it.
    if (name.size() < shortest_ || static_cast<unsigned>(name[1] - '0') >= 10) return;
    const char* p = name.data() + 1;
    const char* end = name.data() + name.size();
    // Eighteen digits never overflow; a longer run takes the checked reading.
    std::int64_t block = 0;
    const char* q = p;
    const char* unchecked = p + std::min<std::ptrdiff_t>(end - p, 18);
    for (; q != unchecked && static_cast<unsigned>(*q - '0') < 10; ++q) block = block * 10 + (*q - '0');
    if (q == unchecked && q != end && static_cast<unsigned>(*q - '0') < 10) {
      q = p;
      if (!readInteger(q, end, block)) return;
    }
    if (block <= highest_ || q == end || *q != '.') return;
    if (!std::isalpha(static_cast<unsigned char>(name[0]))) return;
    ++q;
    std::int64_t counter = 0;
    if (!readInteger(q, end, counter) || q != end) return;
    Raise(block);
  }
  void Raise(std::int64_t block) {
    if (block <= highest_) return;
    highest_ = block;
    std::size_t digits = 1;
    for (std::int64_t rest = block; rest >= 10; rest /= 10) ++digits;
    shortest_ = digits + 3;
  }

 private:
  std::int64_t highest_ = 0;
  std::size_t shortest_ = 4;
};

bool isStaticVariable(const qi::IntermediateCodeUnit& unit, const std::string& name) {
  qi::SymbolPtr symbol = unit.Lookup(name);
  return symbol && symbol->Content() && symbol->Content()->Variable && symbol->Content()->Variable->Static;
}

qi::Value zeroValue(const TypeDescriptor* type) {
  if (type && type->IsFractional()) return 0.0;
  if (type && type->IsPointer()) return std::uint64_t{0};
  if (const auto* p = ts::AsInterface<ts::PrimitiveTypeDescriptor>(type)) {
    if (p->PrimitiveType() == ts::PrimitiveDataType::Bool) return false;
  }
  return std::int32_t{0};
}

}  // namespace

const qi::Address* renameAddress(qi::IntermediateCodeUnit& unit, const qi::Address* operand, const NameMap& addresses,
                                 const NameMap& labels, std::int64_t callerDepth) {
  if (!operand || operand->IsEmpty()) return operand;
  qi::Address* copy = unit.Memory().MakeAddress(*operand);
  if ((copy->Variant == qi::Variant::Parameter || copy->Variant == qi::Variant::Variable) &&
      copy->DepthDifference != 0) {
    copy->DepthDifference = callerDepth;
    return copy;
  }
  if (copy->Variant == qi::Variant::Temporary || copy->Variant == qi::Variant::Variable) {
    auto it = addresses.find(copy->Name);
    if (it != addresses.end()) {
      copy->Name = it->second;
      copy->TemporaryNumber = 0;
    }
  } else if (copy->Variant == qi::Variant::Literal) {
    if (const std::string* text = copy->Value.Text()) {
      auto it = labels.find(*text);
      if (it != labels.end()) copy->Value = it->second;
    }
  } else if (copy->Variant == qi::Variant::Parameter) {
    auto it = addresses.find(copy->Name);
    if (it != addresses.end()) {
      copy->Name = it->second;
      copy->TemporaryNumber = 0;
      copy->Variant = qi::Variant::Variable;
      copy->Mode = ts::ParameterPassingMode::ByValue;
    }
  }
  return copy;
}

std::int64_t freshBlockIdBase(const qi::IntermediateCodeUnit& unit) {
  blockIdScan scan;
  auto see = [&](std::int64_t block) { scan.Raise(block); };
  unit.ForEachTemporaryAddress([&](std::int64_t block, const qi::Address*) { see(block); });
  unit.ForEachVariableAddress([&](std::int64_t block, const qi::Address*) { see(block); });
  unit.ForEachLiteralAddress([&](std::int64_t block, const qi::Address*, const qi::Address*) { see(block); });
  unit.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    if (symbol && symbol->Content() && symbol->Content()->AbstractSyntax) {
      see(symbol->Content()->AbstractSyntax->BlockIdentifier);
    }
  });
  // Labels are in no table: a block that only draws labels must not be reused either.
  for (const qi::Instruction* instruction : unit.Instructions()) {
    const qi::Quadruple& q = instruction->Quadruple;
    for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) {
      if (!a->Name.empty()) scan.See(a->Name);
      if (const std::string* text = textOf(a)) scan.See(*text);
    }
    for (const std::string& label : instruction->InternalLabels) scan.See(label);
  }
  return scan.Highest() + 1;
}

std::int64_t functionBlockId(const qi::IntermediateCodeUnit& unit, const std::string& functionName) {
  qi::SymbolPtr symbol = unit.Lookup(functionName);
  if (!symbol || !symbol->Content() || !symbol->Content()->AbstractSyntax) return 0;
  return symbol->Content()->AbstractSyntax->BlockIdentifier;
}

namespace {

// How a copy of the body treats one operand of one instruction.
enum class operandAction : std::uint8_t {
  // The operand itself: empty operands, the text a copyLiteral copies, and every operand the copy
  // leaves as it is (operands are read-only and may be shared).
  Same,
  // The address the expansion enters for a local in the caller's table, where the renamed copy
  // would equal it field for field.
  Home,
  // A copy reaching the caller's depth.
  Depth,
  // A copy named after a local.
  Local,
  // A copy of a parameter, named after its local and made a variable taken by value.
  Parameter,
  // A copy naming a label of the copy.
  Label,
};

struct operandPlan {
  operandAction action = operandAction::Same;
  // The local or label.
  std::uint32_t index = 0;
};

// Everything an expansion of one callee shares with every other expansion of it: the names it
// makes (by letter and counter), what happens to every operand, and the zero starts. Only the
// fresh block id, the caller and the call's own operands differ from site to site, so the
// renaming is worked out once per callee rather than looked up operand by operand.
struct expansionTemplate {
  struct local {
    char letter;
    std::int64_t counter;
    qi::EntryKind kind;
    const TypeDescriptor* dataType;
  };
  struct zeroStart {
    std::size_t local;
    std::int64_t temporaryCounter;
    std::int64_t labelCounter;
  };
  struct copied {
    const qi::Instruction* source;
    operandPlan arg1, arg2, result;
    // A call whose depth literal is rebased to the caller's depth.
    bool rebasedDepth = false;
    // Whether the operation defines a value, which numbers the copy.
    bool definesValue = false;
    // Per internal label, its label index plus one, or 0 to keep it; empty when none is renamed.
    std::vector<std::uint32_t> internalLabels;
    // Whether anything of the source changes in the copy besides its site.
    bool patched = false;
  };
  std::vector<local> locals;
  // How many of the locals are variables.
  std::size_t variables = 0;
  std::size_t parameterCount = 0;
  std::vector<std::int64_t> labelCounters;
  std::vector<zeroStart> zeroStarts;
  // The local holding the result, or -1.
  std::int64_t result = -1;
  std::vector<copied> body;
};

// The names are those of the body from the copy's start on.
expansionTemplate makeTemplate(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                               const inlinePlan& plan, const operandNames& names) {
  expansionTemplate t;
  const auto bodySize = static_cast<std::size_t>(std::max<std::int64_t>(plan.copyEnd - plan.copyStart, 0));
  viewMap<std::uint32_t> labels(bodySize / 4);
  std::int64_t counter = 0;
  // Per name of the body, its local, or -1; names no operand carries (a parameter the body never
  // reads) are kept apart, by name.
  std::vector<std::int32_t> localOf(names.names.size(), -1);
  std::vector<std::pair<std::string_view, std::int32_t>> outside;
  outside.reserve(plan.parameterNames.size() + 1);
  auto findOutside = [&](std::string_view name) -> std::int32_t* {
    for (auto& [kept, local] : outside) {
      if (kept == name) return &local;
    }
    return nullptr;
  };
  auto localOfName = [&](std::string_view name) -> std::int32_t& {
    if (const std::int32_t number = names.Find(name); number >= 0) return localOf[static_cast<std::size_t>(number)];
    if (std::int32_t* local = findOutside(name)) return *local;
    return outside.emplace_back(name, -1).second;
  };
  auto addLocal = [&](std::int32_t& local, char letter, qi::EntryKind kind, const TypeDescriptor* type) {
    local = static_cast<std::int32_t>(t.locals.size());
    t.locals.push_back({letter, ++counter, kind, type});
  };
  auto addLabel = [&](std::string_view label) {
    auto [index, made] = labels.Emplace(label);
    if (made) {
      *index = static_cast<std::uint32_t>(t.labelCounters.size());
      t.labelCounters.push_back(++counter);
    }
  };
  for (std::size_t i = 0; i < plan.parameterNames.size(); ++i) {
    // A repeated parameter name is renamed after its last local.
    addLocal(localOfName(plan.parameterNames[i]), 'v', qi::EntryKind::Variable, plan.parameterTypes[i]);
  }
  t.parameterCount = t.locals.size();
  if (!plan.returnVariable.empty()) {
    std::int32_t& local = localOfName(plan.returnVariable);
    if (local < 0) addLocal(local, 'v', qi::EntryKind::Variable, plan.returnType);
  }
  t.locals.reserve(t.locals.size() + 2 * bodySize);
  // An index, once given, never changes; an operand that finds none here may still find the local
  // a later operand of its name makes, as the plans below look again.
  for (std::int64_t i = plan.copyStart; i < plan.copyEnd; ++i) {
    const qi::Instruction& instruction = *instructions[i];
    const qi::Quadruple& q = instruction.Quadruple;
    const std::int32_t* number = &names.ofOperand[3 * static_cast<std::size_t>(i - plan.copyStart)];
    for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) {
      const std::int32_t name = *number++;
      if (a->IsEmpty() || a->Name.empty() || a->DepthDifference != 0) continue;
      std::int32_t& local = localOf[static_cast<std::size_t>(name)];
      if (a->Variant == qi::Variant::Temporary || a->Variant == qi::Variant::Parameter) {
        if (local < 0) {
          const bool temporary = a->Variant == qi::Variant::Temporary;
          addLocal(local, temporary ? 't' : 'v', temporary ? qi::EntryKind::Temporary : qi::EntryKind::Variable,
                   a->DataType);
        }
      } else if (local < 0 && a->Variant == qi::Variant::Variable && !isStaticVariable(unit, a->Name)) {
        addLocal(local, 'v', qi::EntryKind::Variable, a->DataType);
      }
    }
    for (const std::string& label : instruction.InternalLabels) addLabel(label);
    if (q.Operation == Operation::BranchTarget || isJump(q.Operation)) {
      if (const std::string* label = textOf(q.Result)) addLabel(*label);
    }
  }
  for (const expansionTemplate::local& l : t.locals) t.variables += l.kind == qi::EntryKind::Variable ? 1 : 0;
  for (std::size_t i = t.parameterCount; i < t.locals.size(); ++i) {
    if (t.locals[i].kind != qi::EntryKind::Variable) continue;
    const std::int64_t temporary = ++counter;
    t.zeroStarts.push_back({i, temporary, ++counter});
  }
  if (!plan.returnVariable.empty()) t.result = localOfName(plan.returnVariable);
  const std::vector<std::int32_t>& localOfNumber = localOf;

  // Whether the renamed copy of the operand, of the variant given, would equal the local's table
  // address (a plain operand of the local's variant and type); then that address serves instead.
  auto homeShaped = [&](const qi::Address* a, std::uint32_t local, qi::Variant variant, bool anyMode) {
    const expansionTemplate::local& l = t.locals[local];
    const qi::Variant home = l.kind == qi::EntryKind::Variable ? qi::Variant::Variable : qi::Variant::Temporary;
    return variant == home && a->DataType == l.dataType && a->Value.IsNil() && a->DepthDifference == 0 &&
           (anyMode || a->Mode == ts::ParameterPassingMode::ByValue) && !a->Projection &&
           a->Modifier == qi::MemoryModifier::Value;
  };
  auto planOf = [&](const qi::Address* a, std::int32_t name) -> operandPlan {
    if (!a || a->IsEmpty()) return {operandAction::Same, 0};
    if ((a->Variant == qi::Variant::Parameter || a->Variant == qi::Variant::Variable) && a->DepthDifference != 0) {
      return {operandAction::Depth, 0};
    }
    // The local of the operand's name, when one was made.
    std::uint32_t gathered = 0;
    auto localOf = [&](const std::string& text) -> const std::uint32_t* {
      const std::int32_t* local = name >= 0 ? &localOfNumber[static_cast<std::size_t>(name)] : findOutside(text);
      if (!local || *local < 0) return nullptr;
      gathered = static_cast<std::uint32_t>(*local);
      return &gathered;
    };
    if (a->Variant == qi::Variant::Temporary || a->Variant == qi::Variant::Variable) {
      if (const std::uint32_t* local = localOf(a->Name)) {
        return {homeShaped(a, *local, a->Variant, false) ? operandAction::Home : operandAction::Local, *local};
      }
    } else if (a->Variant == qi::Variant::Literal) {
      if (const std::string* text = a->Value.Text()) {
        if (const std::uint32_t* label = labels.Find(*text)) return {operandAction::Label, *label};
      }
    } else if (a->Variant == qi::Variant::Parameter) {
      if (const std::uint32_t* local = localOf(a->Name)) {
        return {homeShaped(a, *local, qi::Variant::Variable, true) ? operandAction::Home : operandAction::Parameter,
                *local};
      }
    }
    return {operandAction::Same, 0};
  };
  t.body.reserve(bodySize);
  for (std::int64_t i = plan.copyStart; i < plan.copyEnd; ++i) {
    const qi::Instruction& source = *instructions[i];
    const qi::Quadruple& q = source.Quadruple;
    expansionTemplate::copied c;
    c.source = &source;
    // The text a copyLiteral copies is program data, whatever label it happens to spell.
    const std::int32_t* found = &names.ofOperand[3 * static_cast<std::size_t>(i - plan.copyStart)];
    c.arg1 = q.Operation == Operation::CopyLiteral ? operandPlan{operandAction::Same, 0} : planOf(q.Arg1, found[0]);
    c.arg2 = planOf(q.Arg2, found[1]);
    c.rebasedDepth = q.Operation == Operation::Call && q.Arg2->Variant == qi::Variant::Literal &&
                     q.Arg2->Value.Integer().has_value();
    c.result = planOf(q.Result, found[2]);
    bool renamesLabel = false;
    for (const std::string& label : source.InternalLabels) {
      const std::uint32_t* index = labels.Find(label);
      c.internalLabels.push_back(index ? *index + 1 : 0);
      renamesLabel = renamesLabel || index;
    }
    if (!renamesLabel) c.internalLabels.clear();
    c.definesValue = qi::DefinesValue(q.Operation);
    c.patched = c.arg1.action != operandAction::Same || c.arg2.action != operandAction::Same ||
                c.result.action != operandAction::Same || c.rebasedDepth || renamesLabel;
    t.body.push_back(std::move(c));
  }
  return t;
}

// The names "<letter><block>.<counter>" of one fresh block, without temporaries on the way: the
// block's digits are written once.
class freshNames {
 public:
  explicit freshNames(std::int64_t block) {
    // Twenty digits and a sign fit any 64-bit integer.
    dot_ = std::to_chars(buffer_ + 1, buffer_ + 22, block).ptr;
    *dot_ = '.';
  }
  // The name, valid until the next one is made.
  std::string_view operator()(char letter, std::int64_t counter) {
    buffer_[0] = letter;
    char* end = dot_ + 1;
    // A body's counters rarely reach three digits.
    if (counter >= 0 && counter < 10) {
      *end++ = static_cast<char>('0' + counter);
    } else if (counter >= 10 && counter < 100) {
      *end++ = static_cast<char>('0' + counter / 10);
      *end++ = static_cast<char>('0' + counter % 10);
    } else {
      end = std::to_chars(end, buffer_ + sizeof buffer_, counter).ptr;
    }
    return {buffer_, static_cast<std::size_t>(end - buffer_)};
  }

 private:
  char buffer_[2 * 21 + 2];
  char* dot_ = nullptr;
};

// What an expansion needs per local and per label; kept from one expansion to the next.
struct expansionScratch {
  std::vector<const qi::Address*> homes;
  std::vector<std::string> labels;
  // The temporaries it adds, in the order their symbols enter, with their names' characters and
  // then their operands.
  std::vector<qi::AddedTemporary> temporaries;
  std::vector<char> names;
  std::vector<const qi::Address*> operands;
};

// Appends the expansion of one call site to out.
// The callee's plan gives what every copy shares, the site and its argument operands (one per
// parameter) what this call adds. With a value id, each instruction that defines a value is
// numbered on from it, as the unit numbers its stream.
void expand(qi::IntermediateCodeUnit& unit, const expansionTemplate& t, std::int64_t fresh, std::int64_t callerBlock,
            std::int64_t callerDepth, const inlinePlan& plan, const callSite& call,
            const qi::Address* const* arguments, Instructions& out, expansionScratch& scratch,
            std::int64_t* valueId) {
  qi::Arena& memory = unit.Memory();
  qi::SymbolMemory& symbols = unit.Symbols();
  freshNames freshName(fresh);
  std::vector<const qi::Address*>& homes = scratch.homes;
  homes.resize(t.locals.size());
  std::vector<std::string>& labels = scratch.labels;
  labels.resize(t.labelCounters.size());
  for (std::size_t i = 0; i < t.labelCounters.size(); ++i) labels[i].assign(freshName('l', t.labelCounters[i]));

  // The temporaries are made, entered and listed in runs by the unit; a variable between them
  // enters on its own, so that the symbols keep the order of the locals. Their names are kept until
  // then in the scratch characters, sized once for the longest name.
  const bool delivered = call.receipt && t.result >= 0 && call.receipt->Variant == qi::Variant::Variable;
  std::vector<qi::AddedTemporary>& temporaries = scratch.temporaries;
  temporaries.clear();
  std::vector<char>& names = scratch.names;
  constexpr std::size_t kLongestName = 2 * 21 + 8;
  constexpr std::size_t kShortName = 32;
  names.resize(std::max(names.size(), (t.locals.size() + t.zeroStarts.size() + 1) * kLongestName));
  char* next = names.data();
  temporaries.reserve(t.locals.size() + t.zeroStarts.size() + 1);
  auto addTemporary = [&](std::string_view name, const TypeDescriptor* type) {
    // Names are short, and both the scratch and every buffer a name is made in have room for a
    // fixed copy, which takes no call.
    if (name.size() <= kShortName) {
      std::memcpy(next, name.data(), kShortName);
    } else {
      std::memcpy(next, name.data(), name.size());
    }
    temporaries.push_back({std::string_view(next, name.size()), type});
    next += name.size();
  };
  std::vector<const qi::Address*>& operands = scratch.operands;
  operands.resize(t.locals.size() + t.zeroStarts.size() + 1);
  std::size_t entered = 0;
  auto enterTemporaries = [&] {
    if (entered == temporaries.size()) return;
    unit.AddTemporaries(callerBlock, std::span(temporaries).subspan(entered), operands.data() + entered);
    entered = temporaries.size();
  };
  for (std::size_t i = 0; i < t.locals.size(); ++i) {
    const expansionTemplate::local& l = t.locals[i];
    if (l.kind == qi::EntryKind::Variable) {
      // A plain variable of the local's type, which doubles as the operand of every use shaped
      // like it.
      enterTemporaries();
      qi::Address* home = memory.MakeAddress();
      home->Name = std::string(freshName(l.letter, l.counter));
      home->DataType = l.dataType;
      home->Variant = qi::Variant::Variable;
      unit.AppendVariableAddress(callerBlock, home);
      unit.Insert(home->Name, symbols.NewSymbol(home->Name, l.kind, l.dataType));
      homes[i] = home;
    } else {
      addTemporary(freshName(l.letter, l.counter), l.dataType);
    }
  }
  for (const expansionTemplate::zeroStart& z : t.zeroStarts) {
    addTemporary(freshName('t', z.temporaryCounter), t.locals[z.local].dataType);
  }
  if (delivered) {
    char inlret[kShortName];
    char* end = std::to_chars(inlret + 1, inlret + sizeof inlret, fresh).ptr;
    inlret[0] = 't';
    std::memcpy(end, ".inlret", 7);
    addTemporary(std::string_view(inlret, static_cast<std::size_t>(end + 7 - inlret)), plan.returnType);
  }
  enterTemporaries();
  // Each temporary local's table address doubles as the operand of every use shaped like it.
  std::size_t made = 0;
  for (std::size_t i = 0; i < t.locals.size(); ++i) {
    if (t.locals[i].kind != qi::EntryKind::Variable) homes[i] = operands[made++];
  }
  const std::int64_t site = unit.RecordInlineSite({plan.callee, call.tokenStreamIndex, call.sourceFileIdentifier});

  auto emit = [&](Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* result) {
    qi::Instruction* made = qi::NewInstruction(memory, op, a1, a2, result, call.tokenStreamIndex);
    made->SourceFileIdentifier = call.sourceFileIdentifier;
    if (valueId && qi::DefinesValue(op)) made->ValueId = ++*valueId;
    out.push_back(made);
  };
  // Parameters and zero-started locals are variables: their table address is the plain variable.
  for (std::size_t i = 0; i < t.parameterCount; ++i) emit(Operation::StoreVariable, arguments[i], nullptr, homes[i]);
  for (const expansionTemplate::zeroStart& z : t.zeroStarts) {
    const TypeDescriptor* type = t.locals[z.local].dataType;
    const qi::Address* temporary = operands[made++];
    qi::Address* literal = qi::NewLiteralAddress(memory, type, zeroValue(type));
    qi::Address* label = qi::NewLiteralAddress(memory, type, qi::Value(std::string(freshName('l', z.labelCounter))));
    unit.AppendLiteralAddress(callerBlock, literal, label);
    emit(Operation::CopyLiteral, literal, label, temporary);
    emit(Operation::StoreVariable, temporary, nullptr, homes[z.local]);
  }
  auto operand = [&](const qi::Address* a, operandPlan p) -> const qi::Address* {
    switch (p.action) {
      case operandAction::Same:
        return a;
      case operandAction::Home:
        return homes[p.index];
      default:
        break;
    }
    qi::Address* copy = memory.MakeAddress(*a);
    switch (p.action) {
      case operandAction::Depth:
        copy->DepthDifference = callerDepth;
        break;
      case operandAction::Local:
        copy->Name = homes[p.index]->Name;
        copy->TemporaryNumber = homes[p.index]->TemporaryNumber;
        break;
      case operandAction::Parameter:
        copy->Name = homes[p.index]->Name;
        copy->TemporaryNumber = homes[p.index]->TemporaryNumber;
        copy->Variant = qi::Variant::Variable;
        copy->Mode = ts::ParameterPassingMode::ByValue;
        break;
      case operandAction::Label:
        copy->Value = labels[p.index];
        break;
      default:
        break;
    }
    return copy;
  };
  for (const expansionTemplate::copied& c : t.body) {
    const qi::Instruction& source = *c.source;
    // The copy starts as the source; what it does not carry over is then set as a new instruction
    // has it.
    qi::Instruction* made = memory.MakeInstruction(source);
    made->ValueId = valueId && c.definesValue ? ++*valueId : 0;
    made->ProgramPoint = 0;
    made->NonNegativeDividendShift = 0;
    made->DivisorProvenSafe = false;
    made->SystemFunctionEntry = false;
    if (!made->PhiInputs.empty()) made->PhiInputs = std::vector<qi::PhiOperand>{};
    if (!made->DeferredDisposalName.empty()) made->DeferredDisposalName = std::string();
    made->InlineSite = static_cast<std::int32_t>(site);
    if (c.patched) {
      qi::Quadruple& q = made->Quadruple;
      // Most operands of a body are its locals, whose table addresses serve as they are.
      if (c.arg1.action == operandAction::Home) {
        q.Arg1 = homes[c.arg1.index];
      } else if (c.arg1.action != operandAction::Same) {
        q.Arg1 = operand(q.Arg1, c.arg1);
      }
      if (c.rebasedDepth) {
        q.Arg2 = qi::NewLiteralAddress(
            memory, q.Arg2->DataType, qi::Value(std::int32_t(callerDepth - plan.calleeDepth + *q.Arg2->Value.Integer())));
      } else if (c.arg2.action != operandAction::Same) {
        q.Arg2 = operand(q.Arg2, c.arg2);
      }
      if (c.result.action == operandAction::Home) {
        q.Result = homes[c.result.index];
      } else if (c.result.action != operandAction::Same) {
        q.Result = operand(q.Result, c.result);
      }
      for (std::size_t k = 0; k < c.internalLabels.size(); ++k) {
        if (const std::uint32_t label = c.internalLabels[k]) made->InternalLabels[k] = labels[label - 1];
      }
    }
    out.push_back(made);
  }
  if (call.receipt && t.result >= 0) {
    const qi::Address* home = homes[static_cast<std::size_t>(t.result)];
    const qi::Address* from =
        home->Variant == qi::Variant::Variable && home->DataType == plan.returnType
            ? home
            : qi::NewVariableAddress(memory, home->Name, plan.returnType, 0, qi::MemoryModifier::Value);
    if (delivered) {
      const qi::Address* temporary = operands[made];
      emit(Operation::LoadVariable, from, nullptr, temporary);
      emit(Operation::StoreVariable, temporary, nullptr, call.receipt);
    } else {
      emit(Operation::LoadVariable, from, nullptr, call.receipt);
    }
  }
}

// A call the substitution expands, with what its expansion needs.
struct plannedSite {
  callSite call;
  // The callee's plan and template.
  const inlinePlan* plan;
  const expansionTemplate* shape;
  // Where its argument operands begin in the list of all of them.
  std::size_t arguments;
  std::int64_t callerBlock;
  std::int64_t callerDepth;
};

// The names one expansion adds: its variables and its temporaries.
std::pair<std::size_t, std::size_t> namesOf(const expansionTemplate& t, const callSite& call) {
  const bool delivered = call.receipt && t.result >= 0 && call.receipt->Variant == qi::Variant::Variable;
  return {t.variables, t.locals.size() - t.variables + t.zeroStarts.size() + (delivered ? 1 : 0)};
}
std::size_t instructionsOf(const expansionTemplate& t, const callSite& call) {
  std::size_t delivery = 0;
  if (call.receipt && t.result >= 0) delivery = call.receipt->Variant == qi::Variant::Variable ? 2 : 1;
  return t.parameterCount + 2 * t.zeroStarts.size() + t.body.size() + delivery;
}

// What the substitution knows of one callee: its plan (when it may be copied at all), made at its
// first call, and its template, made at its first expansion.
struct calleeEntry {
  bool planned = false;
  bool ok = false;
  inlinePlan plan;
  std::optional<expansionTemplate> shape;
};

// With classify, every call site is also counted and classified into the statistics on the way.
void substituteWith(qi::IntermediateCodeUnit& unit, const FunctionBodies& bodies, const CallCounts& counts,
                    OptimizationResult& statistics, bool classify) {
  const Instructions& instructions = unit.Instructions();
  // First every expansion is planned (nothing an expansion adds changes what the plans read: its
  // names are of blocks no name of the unit uses), so that the tables grow once, to their size.
  // What depends on the callee alone is worked out once per callee.
  std::vector<calleeEntry> callees(bodies.size());
  std::vector<plannedSite> sites;
  std::size_t calls = 0;
  for (const auto& [callee, count] : counts) calls += static_cast<std::size_t>(count);
  sites.reserve(calls);
  std::vector<const qi::Address*> arguments;
  std::size_t names = 0, added = 0, removed = 0;
  // Per caller block, the variables and temporaries its expansions add.
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> blockNames;
  std::pair<std::size_t, std::size_t>* lastBlockNames = nullptr;
  std::int64_t lastBlock = 0;
  {
    std::int64_t callerBlock = 0, callerDepth = 0;
    std::string current;
    for (std::size_t i = 0; i < instructions.size(); ++i) {
      const qi::Quadruple& q = instructions[i]->Quadruple;
      if (q.Operation == Operation::Prologue) {
        if (const std::string* name = textOf(q.Arg1)) {
          current = *name;
          callerBlock = functionBlockId(unit, current);
          callerDepth = q.Arg2->Variant == qi::Variant::Literal ? q.Arg2->Value.Integer().value_or(0) : 0;
        }
      } else if (q.Operation == Operation::Epilogue) {
        callerBlock = callerDepth = 0;
        current.clear();
      } else if (q.Operation == Operation::Call) {
        const functionBody* body = calledBody(*instructions[i], bodies);
        if (classify) {
          ++statistics.CallSites;
          classifyCallSite(*instructions[i], current, body, statistics);
        }
        if (!mayExpandCall(*instructions[i], body, current)) continue;
        calleeEntry& entry = callees[body->ordinal];
        if (!entry.planned) {
          entry.planned = true;
          std::tie(entry.plan, entry.ok) = planCallee(unit, bodies, counts, *textOf(q.Arg1));
        }
        if (!entry.ok) continue;
        const std::size_t first = arguments.size();
        callSite call;
        const bool ok = planCall(instructions, static_cast<std::int64_t>(i), entry.plan.parameterNames.size(),
                                 arguments, call) &&
                        // A parameter is bound by a store, which only takes a temporary.
                        std::all_of(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end(),
                                    [](const qi::Address* a) { return a->Variant == qi::Variant::Temporary; });
        if (!ok) {
          arguments.resize(first);
          continue;
        }
        if (!entry.shape) entry.shape.emplace(makeTemplate(unit, instructions, entry.plan, body->names));
        const expansionTemplate& shape = *entry.shape;
        const auto [variables, temporaries] = namesOf(shape, call);
        names += variables + temporaries;
        if (!lastBlockNames || lastBlock != callerBlock) {
          lastBlockNames = &blockNames[callerBlock];
          lastBlock = callerBlock;
        }
        auto& [blockVariables, blockTemporaries] = *lastBlockNames;
        blockVariables += variables;
        blockTemporaries += temporaries;
        added += instructionsOf(shape, call);
        removed += entry.plan.parameterNames.size() + 1 + (call.receiptIndex >= 0 ? 1 : 0);
        sites.push_back({call, &entry.plan, &shape, first, callerBlock, callerDepth});
        if (call.receiptIndex >= 0) i = static_cast<std::size_t>(call.receiptIndex);
      }
    }
  }
  if (sites.empty()) return;
  unit.ReserveSymbols(names);
  unit.Symbols().Reserve(names);
  for (const auto& [block, counts] : blockNames) unit.ReserveAddresses(block, counts.second, counts.first);
  Instructions out;
  out.reserve(instructions.size() - removed + added);
  std::int64_t fresh = freshBlockIdBase(unit);
  expansionScratch scratch;
  // The new list is numbered as it is made, while its copies are fresh in the caches, rather than
  // by the unit in a walk of its own; an instruction kept whose number stays is not written.
  std::int64_t valueId = 0;
  auto keep = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      qi::Instruction* kept = instructions[k];
      const std::int64_t id = qi::DefinesValue(kept->Quadruple.Operation) ? ++valueId : 0;
      if (kept->ValueId != id) kept->ValueId = id;
      out.push_back(kept);
    }
  };
  std::size_t next = 0;
  for (const plannedSite& site : sites) {
    // The arguments directly precede the call, and no expansion reaches them.
    const auto callIndex = static_cast<std::size_t>(site.call.callIndex);
    keep(next, callIndex - site.plan->parameterNames.size());
    expand(unit, *site.shape, fresh, site.callerBlock, site.callerDepth, *site.plan, site.call,
           arguments.data() + site.arguments, out, scratch, &valueId);
    ++statistics.FunctionsInlined;
    ++fresh;
    next = site.call.receiptIndex >= 0 ? static_cast<std::size_t>(site.call.receiptIndex) + 1 : callIndex + 1;
  }
  keep(next, instructions.size());
  unit.ReplaceNumberedInstructions(std::move(out), valueId);
}

}  // namespace

Instructions expandCall(qi::IntermediateCodeUnit& unit, const Instructions& instructions, std::int64_t fresh,
                        std::int64_t callerBlock, std::int64_t callerDepth, const inlinePlan& plan) {
  Instructions out;
  expansionScratch scratch;
  const callSite call{plan.callIndex, plan.receipt, plan.receiptIndex, plan.tokenStreamIndex,
                      plan.sourceFileIdentifier};
  expand(unit, makeTemplate(unit, instructions, plan, nameOperands(instructions, plan.copyStart, plan.copyEnd)), fresh, callerBlock, callerDepth, plan, call,
         plan.arguments.data(), out, scratch, nullptr);
  return out;
}

void substitute(qi::IntermediateCodeUnit& unit, OptimizationResult& statistics) {
  const CallCounts counts = countCalls(unit.Instructions());
  substituteWith(unit, collectCalledFunctionBodies(unit, unit.Instructions(), counts), counts, statistics, false);
}

OptimizationResult Inline(qi::IntermediateCodeUnit& unit) {
  const CallCounts counts = countCalls(unit.Instructions());
  FunctionBodies bodies = collectCalledFunctionBodies(unit, unit.Instructions(), counts);
  // The analysis of every call site is made on the substitution's way through the list, before
  // anything is expanded: one summary and one walk serve both.
  OptimizationResult statistics;
  substituteWith(unit, bodies, counts, statistics, true);
  return statistics;
}

}  // namespace holvet::inlining
