#include <algorithm>
#include <array>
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

namespace {

// The highest block id of the unit's address tables and symbols (0 for none).
std::int64_t highestTableBlock(const qi::IntermediateCodeUnit& unit) {
  std::int64_t highest = 0;
  auto see = [&](std::int64_t block) { highest = std::max(highest, block); };
  unit.ForEachTemporaryAddress([&](std::int64_t block, const qi::Address*) { see(block); });
  unit.ForEachVariableAddress([&](std::int64_t block, const qi::Address*) { see(block); });
  unit.ForEachLiteralAddress([&](std::int64_t block, const qi::Address*, const qi::Address*) { see(block); });
  unit.ForEachSymbol([&](const qi::SymbolPtr& symbol) {
    if (symbol && symbol->Content() && symbol->Content()->AbstractSyntax) {
      see(symbol->Content()->AbstractSyntax->BlockIdentifier);
    }
  });
  return highest;
}

// The unit's outline, its highest block taken over the tables as well: the tables are read first,
// so that the walk over the list settles most names by their length alone.
unitOutline outlineWithTables(const qi::IntermediateCodeUnit& unit) {
  return outlineUnit(unit.Instructions(), highestTableBlock(unit));
}

}  // namespace

std::int64_t freshBlockIdBase(const qi::IntermediateCodeUnit& unit) { return outlineWithTables(unit).highestBlock + 1; }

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

// Four bytes, as a template keeps three per instruction of its body: a body has far fewer locals
// and labels than 2^29.
struct operandPlan {
  constexpr operandPlan(operandAction action = operandAction::Same, std::uint32_t index = 0)
      : action(action), index(index) {}
  operandAction action : 3;
  // The local or label.
  std::uint32_t index : 29;
};
static_assert(sizeof(operandPlan) == 4);

// The suffixes ".<counter>" of the counters a body's names mostly have, written once: they rarely
// reach three digits. Each is read as one word, a dot and up to two digits.
struct shortSuffix {
  char text[4] = {};
};
constexpr std::array<shortSuffix, 100> kShortSuffixes = [] {
  std::array<shortSuffix, 100> suffixes{};
  for (std::size_t counter = 0; counter < suffixes.size(); ++counter) {
    shortSuffix& s = suffixes[counter];
    s.text[0] = '.';
    if (counter < 10) {
      s.text[1] = static_cast<char>('0' + counter);
    } else {
      s.text[1] = static_cast<char>('0' + counter / 10);
      s.text[2] = static_cast<char>('0' + counter % 10);
    }
  }
  return suffixes;
}();

// Everything an expansion of one callee shares with every other expansion of it: the names it
// makes (by letter and counter), what happens to every operand, and the zero starts. Only the
// fresh block id, the caller and the call's own operands differ from site to site, so the
// renaming is worked out once per callee rather than looked up operand by operand. A template is
// read again at every expansion of its callee, long after the last, so it is kept small: a name is
// its counter (a body has far fewer names than 2^32), and a local's letter is its kind's.
struct expansionTemplate {
  struct local {
    const TypeDescriptor* dataType;
    std::uint32_t counter;
    qi::EntryKind kind;
  };
  struct zeroStart {
    std::uint32_t local;
    std::uint32_t temporary;
    std::uint32_t label;
  };
  // An instruction of the body as its copies have it (48 bytes). Nearly every copy is made from
  // this alone, without reading its source again: its operation, operands, token and file, and
  // nothing else a source may carry (a program point, phi inputs, a deferred disposal, facts of
  // later passes), which a copy must not. A source with internal labels, or with either flag an
  // argument keeps, is copied from itself.
  struct copied {
    // The source's operands, which the plans replace where they say.
    const qi::Address* operands[3];
    operandPlan arg1, arg2, result;
    std::int32_t tokenStreamIndex = 0;
    std::int32_t sourceFileIdentifier = 0;
    Operation operation{};
    struct flagSet {
      // Whether the copy is made from the source; its internal labels (each renamed) then take the
      // next entries of labelPlans.
      bool fromSource : 1;
      // A call whose depth literal is rebased to the caller's depth.
      bool rebasedDepth : 1;
      // Whether the operation defines a value, which numbers the copy.
      bool definesValue : 1;
    } flags{};
  };
  static_assert(sizeof(copied) == 48);
  std::vector<local> locals;
  // How many of the locals are variables.
  std::size_t variables = 0;
  std::size_t parameterCount = 0;
  // Per label, its counter.
  std::vector<std::uint32_t> labels;
  std::vector<zeroStart> zeroStarts;
  // The local holding the result, or -1.
  std::int64_t result = -1;
  std::vector<copied> body;
  // Per instruction of the body, its source: read again only for the few copied from it.
  std::vector<const qi::Instruction*> sources;
  // Per internal label of the body's instructions in order, its label index plus one, or 0 to
  // keep it.
  std::vector<std::uint32_t> labelPlans;
};

// What one walk over a body knows of each name (or label) it has met: a value per name, in an
// open-addressing table over views of the names that the caller keeps alive. The table is kept
// from one body to the next, and a generation tells the current body's slots from older ones, so
// that a body begins without clearing it.
class nameTable {
 public:
  // Begins a body that is expected to meet that many names; every value starts as fresh.
  void Begin(std::size_t expected, std::int32_t fresh) {
    fresh_ = fresh;
    used_ = 0;
    std::size_t slots = slots_.empty() ? 64 : slots_.size();
    while (slots < 2 * expected) slots *= 2;
    if (++generation_ == 0 || slots != slots_.size()) {
      slots_.assign(slots, slot{});
      generation_ = 1;
    }
  }
  // The value of the name, made fresh when the body has not met it.
  __attribute__((always_inline)) std::int32_t& Of(std::string_view name) {
    const std::uint64_t hash = ostel::support::HashText(name);
    slot* s = find(name, hash);
    if (s->generation == generation_) return s->value;
    if (2 * (used_ + 1) > slots_.size()) {
      grow();
      s = find(name, hash);
    }
    *s = slot{name, static_cast<std::uint32_t>(hash >> 32), generation_, fresh_};
    ++used_;
    return s->value;
  }
  // The value of the name, or none when the body has not met it.
  std::int32_t* Find(std::string_view name) {
    slot* s = find(name, ostel::support::HashText(name));
    return s->generation == generation_ ? &s->value : nullptr;
  }

 private:
  struct slot {
    std::string_view name;
    std::uint32_t high = 0;
    std::uint32_t generation = 0;
    std::int32_t value = 0;
  };
  slot* find(std::string_view name, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    const auto high = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      slot& s = slots_[at];
      if (s.generation != generation_ || (s.high == high && ostel::support::SameText(s.name, name))) return &s;
    }
  }
  __attribute__((noinline)) void grow() {
    std::vector<slot> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const slot& s : old) {
      if (s.generation != generation_) continue;
      // The low bits of the hash are not kept: the name is hashed again.
      std::size_t at = ostel::support::HashText(s.name) & mask;
      while (slots_[at].generation == generation_) at = (at + 1) & mask;
      slots_[at] = s;
    }
  }
  std::vector<slot> slots_;
  std::uint32_t generation_ = 0;
  std::size_t used_ = 0;
  std::int32_t fresh_ = 0;
};

// The tables a template is made with, kept from one callee to the next.
struct templateScratch {
  // Per name of the body, its local; kNoLocal, or kStatic for a static variable (which keeps its
  // name).
  nameTable locals;
  // Per label of the body, its index.
  nameTable labels;
  // The operands whose literal text names no label met so far: a later one may define it.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> pending;
};

// The names are those of the body from the copy's start on. One walk gives every name its local
// and every operand its plan: a local, once given, keeps its index, so an operand is planned as
// soon as its instruction's names and labels are known. Only a label named before it is defined
// is looked up again at the end; and in the rare body where a static variable's name is later
// taken by a temporary or a parameter (whose local then serves every operand of that name), all
// operands are planned again.
expansionTemplate makeTemplate(const qi::IntermediateCodeUnit& unit, const Instructions& instructions,
                               const inlinePlan& plan, templateScratch& scratch) {
  expansionTemplate t;
  const auto bodySize = static_cast<std::size_t>(std::max<std::int64_t>(plan.copyEnd - plan.copyStart, 0));
  constexpr std::int32_t kNoLocal = -1;
  constexpr std::int32_t kStatic = -2;
  nameTable& localOf = scratch.locals;
  nameTable& labels = scratch.labels;
  localOf.Begin(bodySize + plan.parameterNames.size() + 1, kNoLocal);
  labels.Begin(bodySize / 4, -1);
  std::uint32_t counter = 0;
  auto addLocal = [&](std::int32_t& local, qi::EntryKind kind, const TypeDescriptor* type)
                      __attribute__((always_inline)) {
    local = static_cast<std::int32_t>(t.locals.size());
    t.locals.push_back({type, ++counter, kind});
  };
  auto addLabel = [&](std::string_view label) {
    std::int32_t& index = labels.Of(label);
    if (index < 0) {
      index = static_cast<std::int32_t>(t.labels.size());
      t.labels.push_back(++counter);
    }
  };
  t.locals.reserve(plan.parameterNames.size() + 1 + bodySize);
  for (std::size_t i = 0; i < plan.parameterNames.size(); ++i) {
    // A repeated parameter name is renamed after its last local.
    addLocal(localOf.Of(plan.parameterNames[i]), qi::EntryKind::Variable, plan.parameterTypes[i]);
  }
  t.parameterCount = t.locals.size();
  if (!plan.returnVariable.empty()) {
    std::int32_t& local = localOf.Of(plan.returnVariable);
    if (local < 0) addLocal(local, qi::EntryKind::Variable, plan.returnType);
  }

  // The local an operand makes when its name has none yet; whether a static variable's name was
  // taken over. Gives the operand's local as it stands then (negative for none), which its plan
  // reads: a local once given keeps its index.
  bool replan = false;
  auto enter = [&](const qi::Address* a) __attribute__((always_inline)) -> std::int32_t {
    const qi::Variant variant = a->Variant;
    if (variant != qi::Variant::Temporary && variant != qi::Variant::Parameter && variant != qi::Variant::Variable) {
      return kNoLocal;
    }
    if (a->DepthDifference != 0) {
      // Such a parameter or variable reaches the caller's depth; a temporary so marked still takes
      // its name's local, which a later operand may make.
      replan = replan || variant == qi::Variant::Temporary;
      return kNoLocal;
    }
    // A name no operand carries is only a parameter's (or the result's) that the body never reads.
    if (a->Name.empty()) {
      const std::int32_t* found = localOf.Find(a->Name);
      return found ? *found : kNoLocal;
    }
    std::int32_t& local = localOf.Of(a->Name);
    if (local >= 0) return local;
    if (variant == qi::Variant::Temporary) {
      replan = replan || local == kStatic;
      addLocal(local, qi::EntryKind::Temporary, a->DataType);
    } else if (variant == qi::Variant::Parameter) {
      replan = replan || local == kStatic;
      addLocal(local, qi::EntryKind::Variable, a->DataType);
    } else if (local == kNoLocal) {
      if (isStaticVariable(unit, a->Name)) {
        local = kStatic;
      } else {
        addLocal(local, qi::EntryKind::Variable, a->DataType);
      }
    }
    return local;
  };
  // The plan of one operand given its local (negative for none), and whether it is a text no
  // label known yet names.
  auto planOf = [&](const qi::Address* a, std::int32_t found, bool& unknownText) __attribute__((always_inline))
      -> operandPlan {
    const qi::Variant variant = a->Variant;
    if (variant == qi::Variant::Temporary || variant == qi::Variant::Variable || variant == qi::Variant::Parameter) {
      if (variant != qi::Variant::Temporary && a->DepthDifference != 0) return {operandAction::Depth, 0};
      if (found < 0) return {operandAction::Same, 0};
      const auto local = static_cast<std::uint32_t>(found);
      // Whether the renamed copy would equal the local's table address (a plain operand of the
      // local's variant and type); then that address serves instead.
      const expansionTemplate::local& l = t.locals[local];
      const qi::Variant home = l.kind == qi::EntryKind::Variable ? qi::Variant::Variable : qi::Variant::Temporary;
      const bool parameter = variant == qi::Variant::Parameter;
      const bool homeShaped = (parameter ? qi::Variant::Variable : variant) == home && a->DataType == l.dataType &&
                              a->Value.IsNil() && a->DepthDifference == 0 &&
                              (parameter || a->Mode == ts::ParameterPassingMode::ByValue) && !a->Projection &&
                              a->Modifier == qi::MemoryModifier::Value;
      if (homeShaped) return {operandAction::Home, local};
      return {parameter ? operandAction::Parameter : operandAction::Local, local};
    }
    if (variant == qi::Variant::Literal) {
      if (const std::string* text = a->Value.Text()) {
        if (const std::int32_t* label = labels.Find(*text)) {
          return {operandAction::Label, static_cast<std::uint32_t>(*label)};
        }
        unknownText = true;
      }
    }
    return {operandAction::Same, 0};
  };
  // Plans the operands of the copy k given their locals, noting those that may name a label
  // defined later.
  auto planOperands = [&](std::size_t k, const std::int32_t (&found)[3]) __attribute__((always_inline)) {
    expansionTemplate::copied& c = t.body[k];
    const qi::Quadruple& q = t.sources[k]->Quadruple;
    bool unknown1 = false, unknown2 = false, unknown3 = false;
    // The text a copyLiteral copies is program data, whatever label it happens to spell.
    if (q.Operation != Operation::CopyLiteral) c.arg1 = planOf(q.Arg1, found[0], unknown1);
    c.arg2 = planOf(q.Arg2, found[1], unknown2);
    c.result = planOf(q.Result, found[2], unknown3);
    if (unknown1 | unknown2 | unknown3) [[unlikely]] {
      const auto at = static_cast<std::uint32_t>(k);
      if (unknown1) scratch.pending.emplace_back(at, 0);
      if (unknown2) scratch.pending.emplace_back(at, 1);
      if (unknown3) scratch.pending.emplace_back(at, 2);
    }
  };
  scratch.pending.clear();
  t.body.resize(bodySize);
  t.sources.resize(bodySize);
  for (std::size_t k = 0; k < bodySize; ++k) {
    const qi::Instruction& source = *instructions[plan.copyStart + static_cast<std::int64_t>(k)];
    const qi::Quadruple& q = source.Quadruple;
    expansionTemplate::copied& c = t.body[k];
    t.sources[k] = &source;
    c.operands[0] = q.Arg1;
    c.operands[1] = q.Arg2;
    c.operands[2] = q.Result;
    c.tokenStreamIndex = source.TokenStreamIndex;
    c.sourceFileIdentifier = source.SourceFileIdentifier;
    c.operation = q.Operation;
    const std::int32_t found[3] = {enter(q.Arg1), enter(q.Arg2), enter(q.Result)};
    if (!source.InternalLabels.empty()) {
      // Every internal label is a label of the copy, so each is renamed.
      for (const std::string& label : source.InternalLabels) {
        addLabel(label);
        t.labelPlans.push_back(static_cast<std::uint32_t>(*labels.Find(label)) + 1);
      }
    }
    if (q.Operation == Operation::BranchTarget || isJump(q.Operation)) {
      if (const std::string* label = textOf(q.Result)) addLabel(*label);
    }
    c.flags = {
        .fromSource = !source.InternalLabels.empty() || source.BorrowedArgument || source.OwningTransferArgument,
        .rebasedDepth = q.Operation == Operation::Call && q.Arg2->Variant == qi::Variant::Literal &&
                        q.Arg2->Value.Integer().has_value(),
        .definesValue = qi::DefinesValue(q.Operation)};
    planOperands(k, found);
  }
  if (replan) {
    // Every operand is planned again with the locals as they end.
    scratch.pending.clear();
    for (std::size_t k = 0; k < bodySize; ++k) {
      const qi::Quadruple& q = t.sources[k]->Quadruple;
      std::int32_t found[3];
      int slot = 0;
      for (const qi::Address* a : {q.Arg1, q.Arg2, q.Result}) {
        const std::int32_t* local = a->IsEmpty() ? nullptr : localOf.Find(a->Name);
        found[slot++] = local ? *local : kNoLocal;
      }
      planOperands(k, found);
    }
  }
  // A text planned before its label was met finds it now.
  for (const auto& [k, slot] : scratch.pending) {
    expansionTemplate::copied& c = t.body[k];
    const std::int32_t* label = labels.Find(*c.operands[slot]->Value.Text());
    if (!label) continue;
    const operandPlan labelled{operandAction::Label, static_cast<std::uint32_t>(*label)};
    (slot == 0 ? c.arg1 : slot == 1 ? c.arg2 : c.result) = labelled;
  }
  for (const expansionTemplate::local& l : t.locals) t.variables += l.kind == qi::EntryKind::Variable ? 1 : 0;
  for (std::size_t i = t.parameterCount; i < t.locals.size(); ++i) {
    if (t.locals[i].kind != qi::EntryKind::Variable) continue;
    const std::uint32_t temporary = ++counter;
    t.zeroStarts.push_back({static_cast<std::uint32_t>(i), temporary, ++counter});
  }
  if (!plan.returnVariable.empty()) t.result = localOf.Of(plan.returnVariable);
  return t;
}

// What an expansion needs per local and per label; kept from one expansion to the next.
struct expansionScratch {
  // Per local, then per zero start and the delivery temporary, the operand the expansion made.
  std::vector<const qi::Address*> homes;
  std::vector<std::string> labels;
  // The run of locals to add, in the order their symbols enter, with their names' characters.
  std::vector<qi::AddedTemporary> temporaries;
  std::vector<char> names;
  // The zero literal of each type a zero start has taken so far: operands are read-only, so every
  // zero start of a type (and each literal table entry it adds) shares one.
  std::vector<std::pair<const TypeDescriptor*, const qi::Address*>> zeros;

  const qi::Address* ZeroOf(qi::Arena& memory, const TypeDescriptor* type) {
    for (const auto& [zeroType, literal] : zeros) {
      if (zeroType == type) return literal;
    }
    return zeros.emplace_back(type, qi::NewLiteralAddress(memory, type, zeroValue(type))).second;
  }
};

// The names "<letter><block>.<counter>" of one fresh block: the block's digits are written once,
// and a name with a short counter is joined from fixed copies, which take no call.
class freshNames {
 public:
  explicit freshNames(std::int64_t block) {
    length_ = static_cast<std::size_t>(std::to_chars(block_, block_ + 21, block).ptr - block_);
  }
  // Writes the name at into (room for kLongest characters) and gives its length.
  static constexpr std::size_t kLongest = 1 + 24 + 16;
  std::size_t Write(char* into, char letter, std::uint32_t counter) const {
    into[0] = letter;
    std::memcpy(into + 1, block_, sizeof block_);
    char* suffix = into + 1 + length_;
    if (counter < kShortSuffixes.size()) {
      std::memcpy(suffix, kShortSuffixes[counter].text, sizeof kShortSuffixes[counter].text);
      return 1 + length_ + (counter < 10 ? 2 : 3);
    }
    suffix[0] = '.';
    return static_cast<std::size_t>(std::to_chars(suffix + 1, suffix + 12, counter).ptr - into);
  }
  // The same with a fixed suffix of at most fifteen characters.
  std::size_t Write(char* into, char letter, std::string_view suffix) const {
    into[0] = letter;
    std::memcpy(into + 1, block_, sizeof block_);
    std::memcpy(into + 1 + length_, suffix.data(), suffix.size());
    return 1 + length_ + suffix.size();
  }
  std::string Text(char letter, std::uint32_t counter) const {
    char name[kLongest];
    return std::string(name, Write(name, letter, counter));
  }

 private:
  // A sign and twenty digits fit any 64-bit integer.
  char block_[24] = {};
  std::size_t length_ = 0;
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
  const freshNames freshName(fresh);
  const std::size_t localCount = t.locals.size();
  std::vector<const qi::Address*>& homes = scratch.homes;
  homes.resize(localCount + t.zeroStarts.size() + 1);
  std::vector<std::string>& labels = scratch.labels;
  labels.resize(t.labels.size());
  for (std::size_t i = 0; i < t.labels.size(); ++i) {
    char name[freshNames::kLongest];
    labels[i].assign(name, freshName.Write(name, 'l', t.labels[i]));
  }

  // The locals, variables and temporaries alike, are made, entered and listed in one run by the
  // unit, in their order. The run's operands land in the homes of its locals (then of the zero
  // starts and the delivery), which follow each other; a variable's is the plain variable of its
  // type, which doubles as the operand of every use shaped like it, as a temporary's table address
  // does.
  const bool delivered = call.receipt && t.result >= 0 && call.receipt->Variant == qi::Variant::Variable;
  // The run being gathered, written in place: the scratch holds room for every temporary.
  std::vector<qi::AddedTemporary>& temporaries = scratch.temporaries;
  if (temporaries.size() < homes.size()) temporaries.resize(homes.size());
  qi::AddedTemporary* run = temporaries.data();
  std::size_t inRun = 0;
  std::vector<char>& names = scratch.names;
  names.resize(std::max(names.size(), homes.size() * freshNames::kLongest));
  char* next = names.data();
  auto add = [&](char letter, auto suffix, const TypeDescriptor* type, qi::EntryKind kind)
                 __attribute__((always_inline)) {
    const std::size_t length = freshName.Write(next, letter, suffix);
    run[inRun++] = {std::string_view(next, length), type, kind};
    next += length;
  };
  for (std::size_t i = 0; i < localCount; ++i) {
    const expansionTemplate::local& l = t.locals[i];
    add(l.kind == qi::EntryKind::Variable ? 'v' : 't', l.counter, l.dataType, l.kind);
  }
  for (std::size_t z = 0; z < t.zeroStarts.size(); ++z) {
    add('t', t.zeroStarts[z].temporary, t.locals[t.zeroStarts[z].local].dataType, qi::EntryKind::Temporary);
  }
  const std::size_t deliveryHome = localCount + t.zeroStarts.size();
  if (delivered) add('t', std::string_view(".inlret"), plan.returnType, qi::EntryKind::Temporary);
  if (inRun > 0) unit.AddTemporaries(callerBlock, std::span<const qi::AddedTemporary>(run, inRun), homes.data());
  const std::int64_t site = unit.RecordInlineSite({plan.callee, call.tokenStreamIndex, call.sourceFileIdentifier});

  auto emit = [&](Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* result) {
    qi::Instruction* made = qi::NewInstruction(memory, op, a1, a2, result, call.tokenStreamIndex);
    made->SourceFileIdentifier = call.sourceFileIdentifier;
    if (valueId && qi::DefinesValue(op)) made->ValueId = ++*valueId;
    out.push_back(made);
  };
  // Parameters and zero-started locals are variables: their table address is the plain variable.
  for (std::size_t i = 0; i < t.parameterCount; ++i) emit(Operation::StoreVariable, arguments[i], nullptr, homes[i]);
  for (std::size_t z = 0; z < t.zeroStarts.size(); ++z) {
    const expansionTemplate::zeroStart& start = t.zeroStarts[z];
    const TypeDescriptor* type = t.locals[start.local].dataType;
    const qi::Address* temporary = homes[localCount + z];
    const qi::Address* literal = scratch.ZeroOf(memory, type);
    qi::Address* label = qi::NewLiteralAddress(memory, type, qi::Value(freshName.Text('l', start.label)));
    unit.AppendLiteralAddress(callerBlock, literal, label);
    emit(Operation::CopyLiteral, literal, label, temporary);
    emit(Operation::StoreVariable, temporary, nullptr, homes[start.local]);
  }
  auto operand = [&](const qi::Address* a, operandPlan p) -> const qi::Address* {
    if (p.action == operandAction::Home) return homes[p.index];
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
  const auto inlineSite = static_cast<std::int32_t>(site);
  // The numbering is counted here, where no store into a copy can reach it.
  const bool numbered = valueId != nullptr;
  std::int64_t lastValueId = numbered ? *valueId : 0;
  // The internal labels' plans of the copies made from their sources, in order.
  const std::uint32_t* labelPlans = t.labelPlans.data();
  // A copy made from the template has every field a copy of the source keeps, and the rest as a new
  // instruction has them: a field added to the record must be considered here.
  static_assert(sizeof(qi::Instruction) == 72, "every field of a copy is set below");
  for (std::size_t k = 0; k < t.body.size(); ++k) {
    const expansionTemplate::copied& c = t.body[k];
    // Most operands of a body are its locals, whose table addresses serve as they are.
    const qi::Address* arg1 = c.arg1.action == operandAction::Home ? homes[c.arg1.index]
                              : c.arg1.action == operandAction::Same ? c.operands[0]
                                                                     : operand(c.operands[0], c.arg1);
    const qi::Address* arg2 = c.operands[1];
    if (c.flags.rebasedDepth) {
      arg2 = qi::NewLiteralAddress(
          memory, arg2->DataType, qi::Value(std::int32_t(callerDepth - plan.calleeDepth + *arg2->Value.Integer())));
    } else if (c.arg2.action != operandAction::Same) {
      arg2 = operand(arg2, c.arg2);
    }
    const qi::Address* result = c.result.action == operandAction::Home ? homes[c.result.index]
                                : c.result.action == operandAction::Same ? c.operands[2]
                                                                         : operand(c.operands[2], c.result);
    qi::Instruction* made;
    if (!c.flags.fromSource) [[likely]] {
      // Made with its quadruple in place, as the unit makes a new one.
      made = memory.MakeInstruction(
          qi::Quadruple{.Arg1 = arg1, .Arg2 = arg2, .Result = result, .Operation = c.operation});
      made->TokenStreamIndex = c.tokenStreamIndex;
      made->SourceFileIdentifier = c.sourceFileIdentifier;
    } else {
      // The copy starts as the source; what it does not carry over is then set as a new
      // instruction has it.
      made = memory.MakeInstruction(*t.sources[k]);
      made->Quadruple.Arg1 = arg1;
      made->Quadruple.Arg2 = arg2;
      made->Quadruple.Result = result;
      made->ProgramPoint = 0;
      made->NonNegativeDividendShift = 0;
      made->DivisorProvenSafe = false;
      made->SystemFunctionEntry = false;
      if (!made->PhiInputs.empty()) made->PhiInputs = std::vector<qi::PhiOperand>{};
      if (!made->DeferredDisposalName.empty()) made->DeferredDisposalName = std::string();
      for (std::size_t l = 0; l < made->InternalLabels.size(); ++l) {
        if (const std::uint32_t label = labelPlans[l]) made->InternalLabels[l] = labels[label - 1];
      }
      labelPlans += made->InternalLabels.size();
    }
    made->ValueId = numbered && c.flags.definesValue ? ++lastValueId : 0;
    made->InlineSite = inlineSite;
    out.push_back(made);
  }
  if (numbered) *valueId = lastValueId;
  if (call.receipt && t.result >= 0) {
    const qi::Address* home = homes[static_cast<std::size_t>(t.result)];
    const qi::Address* from =
        home->Variant == qi::Variant::Variable && home->DataType == plan.returnType
            ? home
            : qi::NewVariableAddress(memory, home->Name, plan.returnType, 0, qi::MemoryModifier::Value);
    if (delivered) {
      const qi::Address* temporary = homes[deliveryHome];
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
void substituteWith(qi::IntermediateCodeUnit& unit, const FunctionBodies& bodies, const unitOutline& outline,
                    OptimizationResult& statistics, bool classify) {
  const Instructions& instructions = unit.Instructions();
  const CallCounts& counts = outline.counts;
  // First every expansion is planned (nothing an expansion adds changes what the plans read: its
  // names are of blocks no name of the unit uses), so that the tables grow once, to their size.
  // What depends on the callee alone is worked out once per callee.
  std::vector<calleeEntry> callees(bodies.size());
  // Every call finds the body it names here, in one compact table, rather than in the bodies' own
  // map, whose buckets and nodes lie far apart.
  viewMap<const functionBody*> bodyOf(bodies.size());
  for (const auto& [name, body] : bodies) *bodyOf.Emplace(name).first = &body;
  templateScratch shapes;
  std::vector<plannedSite> sites;
  sites.reserve(outline.calls.size());
  std::vector<const qi::Address*> arguments;
  std::size_t names = 0, added = 0, removed = 0;
  // Per caller block, the variables and temporaries its expansions add.
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> blockNames;
  std::pair<std::size_t, std::size_t>* lastBlockNames = nullptr;
  std::int64_t lastBlock = 0;
  {
    static const std::string outside;
    // The function the calls are made from, read at its prologue.
    std::int64_t prologue = -1;
    const std::string* current = &outside;
    std::int64_t callerBlock = 0, callerDepth = 0;
    for (const unitOutline::call& at : outline.calls) {
      if (at.prologue != prologue) {
        prologue = at.prologue;
        if (prologue < 0) {
          current = &outside;
          callerBlock = callerDepth = 0;
        } else {
          const qi::Quadruple& q = instructions[static_cast<std::size_t>(prologue)]->Quadruple;
          current = textOf(q.Arg1);
          callerBlock = functionBlockId(unit, *current);
          callerDepth = q.Arg2->Variant == qi::Variant::Literal ? q.Arg2->Value.Integer().value_or(0) : 0;
        }
      }
      const auto i = static_cast<std::size_t>(at.index);
      const qi::Instruction& instruction = *instructions[i];
      const std::string* callee = textOf(instruction.Quadruple.Arg1);
      const functionBody* const* found = callee ? bodyOf.Find(*callee) : nullptr;
      const functionBody* body = found ? *found : nullptr;
      if (classify) {
        ++statistics.CallSites;
        classifyCallSite(instruction, *current, body, statistics);
      }
      if (!mayExpandCall(instruction, body, *current)) continue;
      calleeEntry& entry = callees[body->ordinal];
      if (!entry.planned) {
        entry.planned = true;
        std::tie(entry.plan, entry.ok) = planCallee(unit, bodies, counts, *textOf(instruction.Quadruple.Arg1));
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
      if (!entry.shape) {
        entry.shape.emplace(makeTemplate(unit, instructions, entry.plan, shapes));
      }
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
    }
  }
  if (sites.empty()) return;
  unit.ReserveSymbols(names);
  unit.Symbols().Reserve(names);
  unit.ReserveInlineSites(sites.size());
  for (const auto& [block, counts] : blockNames) unit.ReserveAddresses(block, counts.second, counts.first);
  Instructions out;
  out.reserve(instructions.size() - removed + added);
  std::int64_t fresh = outline.highestBlock + 1;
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
  templateScratch shapes;
  expand(unit, makeTemplate(unit, instructions, plan, shapes),
         fresh, callerBlock, callerDepth, plan, call, plan.arguments.data(), out, scratch, nullptr);
  return out;
}

void substitute(qi::IntermediateCodeUnit& unit, OptimizationResult& statistics) {
  const unitOutline outline = outlineWithTables(unit);
  substituteWith(unit, collectCalledFunctionBodies(unit, unit.Instructions(), outline), outline, statistics, false);
}

OptimizationResult Inline(qi::IntermediateCodeUnit& unit) {
  // One walk finds the calls and the bodies; only the called bodies and the calls are read again.
  const unitOutline outline = outlineWithTables(unit);
  FunctionBodies bodies = collectCalledFunctionBodies(unit, unit.Instructions(), outline);
  // The analysis of every call site is made on the substitution's way through the list, before
  // anything is expanded: one summary and one walk serve both.
  OptimizationResult statistics;
  substituteWith(unit, bodies, outline, statistics, true);
  return statistics;
}

}  // namespace holvet::inlining
