// Regex literal calls: Matches, Count and Find whose pattern is a regex literal. The pattern is
// compiled while the unit is generated, its automaton stored as constant tables of the unit, and
// the call expanded into code that walks those tables over the subject: one anchored scan per
// start position, the last accepting position of a scan being its match. Positions and lengths
// count characters in both string encodings; UTF-8 builds carry the byte offsets beside them.
#include "vorn/generator/regex_calls.h"

#include <any>
#include <array>
#include <string_view>

#include "ostel/platform/runtime.h"
#include "ostel/typesystem/fingerprint.h"
#include "vorn/generator/casts.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/symbols.h"

namespace vorn::generator {

namespace ts = ostel::typesystem;
using ostel::platform::RuntimeFunction;
using ts::TypeDescriptor;

// The same pattern text gives the same suffix, so calls that share a pattern name the same tables.
// The 64 hex digits of the hash are cut to 32, which is 128 bits.
std::string regexTableSuffix(const std::string& pattern) { return ts::Sha256Hex(pattern).substr(0, 32); }

namespace {

// A verb listed here needs its own branch in emitRegexLiteralCall, where anything but Find and
// Matches is expanded as a count.
constexpr std::array<std::string_view, 3> kRegexLiteralVerbs = {"Matches", "Count", "Find"};

// With more class ranges than this the class of a code point is found by bisection over tables;
// with as many or fewer, by a chain of range tests.
constexpr std::size_t kClassChainRanges = 8;

// The pattern text of a regex literal: a value that is no string reads as the empty pattern.
std::string literalPattern(const ast::LiteralUse* literal) {
  // The value is kept in a local because any_cast on a pointer returns a pointer into it, or null
  // when the type differs; the reference form would throw instead.
  const std::any value = literal->Value();
  const std::string* text = std::any_cast<std::string>(&value);
  return text != nullptr ? *text : std::string();
}

// Gives null unless the first of at least two arguments is a regex literal; the second is the
// subject, which the expansion reads without a further size test.
const ast::LiteralUse* regexLiteralArgument(const ast::IdentifierUse* use) {
  const auto& arguments = use->Arguments();
  if (arguments.size() < 2) return nullptr;
  const ast::LiteralUse* literal = asLiteralUse(arguments.front());
  if (literal == nullptr || literal->DataType() == nullptr ||
      literal->DataType()->Kind() != ts::DataTypeKind::Regex) {
    return nullptr;
  }
  return literal;
}

// An automaton whose tables the expansion could read out of bounds, or whose class ranges would
// classify a code point wrongly, is a broken invariant of the regex compiler.
void requireWellFormed(const regex::Machine& m, const std::string& pattern) {
  auto refuse = [&](const std::string& why) {
    RaiseInternalError(kMalformedRegexAutomaton, pattern, why);
  };
  if (m.ClassCount < 1 || m.StateCount < 1 || m.StateCount > regex::kStateLimit) refuse("its counts are out of range");
  if (m.Table.size() != static_cast<std::size_t>(m.StateCount) * static_cast<std::size_t>(m.ClassCount) ||
      m.Flags.size() != static_cast<std::size_t>(m.StateCount)) {
    refuse("its tables do not have a row per state");
  }
  // A transition of -1 means that no state follows and the scan ends. Any other value becomes a
  // row number, so with 5 states and 3 classes the table has 15 cells and state 5 would already
  // start at cell 15, past the end.
  for (std::int16_t next : m.Table) {
    if (next < -1 || next >= m.StateCount) refuse("a transition leads to no state");
  }
  // A start of -1 is allowed: a scan from such a position ends at once without a match.
  for (std::int16_t start : {m.StartAtZero, m.StartInside}) {
    if (start < -1 || start >= m.StateCount) refuse("a start state is no state");
  }
  // A class equal to ClassCount would read from the next state's row. Order and disjointness
  // matter to the bisection, which discards about half of the ranges at each step; ranges may
  // touch, as 10 to 19 followed by 20 to 29.
  for (std::size_t i = 0; i < m.Classes.size(); ++i) {
    const regex::ClassRange& range = m.Classes[i];
    if (range.Lo > range.Hi || range.Class < 0 || range.Class >= m.ClassCount) refuse("a class range is malformed");
    if (i > 0 && range.Lo <= m.Classes[i - 1].Hi) refuse("its class ranges are not sorted by Lo and disjoint");
  }
}

// The context of one call's expansion: the automaton, the subject's words, the table bases and the
// hidden variables the verbs share.
struct regexEmission {
  generator& g;
  ast::Block* block;
  // Held by reference, so the automaton must outlive the expansion. Its start states, class count
  // and short range lists become literals in the code; transitions and flags are read from tables
  // at run time.
  const regex::Machine& machine;
  const qi::Address* subjectData = nullptr;
  const qi::Address* subjectLength = nullptr;
  const qi::Address* transitionTable = nullptr;
  const qi::Address* flagTable = nullptr;
  const qi::Address* classLowTable = nullptr;
  const qi::Address* classHighTable = nullptr;
  const qi::Address* classTable = nullptr;
  std::int64_t classRangeCount = 0;
  bool utf8 = false;
  // start, position and matchEnd count characters. The three byte variables below stay null unless
  // utf8 is set, so each use of them is placed under that test.
  const qi::Address* start = nullptr;
  const qi::Address* position = nullptr;
  const qi::Address* state = nullptr;
  const qi::Address* matchEnd = nullptr;
  const qi::Address* byteStart = nullptr;
  const qi::Address* bytePosition = nullptr;
  const qi::Address* matchEndByte = nullptr;
  std::int64_t token = 0;
  const TypeDescriptor* int64;
  const TypeDescriptor* int32;
  const TypeDescriptor* int16;
  const TypeDescriptor* uint8;
  const TypeDescriptor* boolean;

  regexEmission(generator& g, ast::Block* block, const regex::Machine& machine, std::int64_t token)
      : g(g),
        block(block),
        machine(machine),
        token(token),
        int64(g.builtIn("int64")),
        int32(g.builtIn("int32")),
        int16(g.builtIn("int16")),
        uint8(g.builtIn("uint8")),
        boolean(g.builtIn("bool")) {}

  std::string label() { return block->UniqueName(U'l'); }
  const qi::Address* hidden(const TypeDescriptor* type = nullptr) {
    return g.forInHiddenVariable(block, type != nullptr ? type : int64);
  }
  const qi::Address* literal(std::int64_t value) { return g.heldLiteralTemporary(block, int64, qi::Value(value), token); }
  // Emits a load at the current point of the code. A variable that changes in a loop must be
  // loaded again at each use, as an earlier temporary keeps the old value.
  const qi::Address* load(const qi::Address* variable) {
    return g.forInHiddenLoad(block, variable, variable->DataType, token);
  }

  // The table element at the index, widened to int64.
  const qi::Address* regexTableLoad(const qi::Address* base, const qi::Address* index, const TypeDescriptor* element) {
    const qi::AddressProjection projection = qi::NewArrayElementProjection(element, 0);
    const qi::Address* through = g.cloneSelectionBaseAddress(base, qi::MemoryModifier::Indirect, &projection);
    const qi::Address* loaded = g.heldInstruction(block, qi::Operation::LoadArrayElement, through, index,
                                                  g.newTemporary(block, element), {}, token);
    // Widening lets table values meet int64 literals in comparisons; a 16-bit -1 stays -1 and
    // still ends the scan.
    return g.heldCastTemporary(block, loaded, int64, token);
  }
  void store(const qi::Address* variable, const qi::Address* value) {
    g.appendProjectedStoreInstruction(variable, qi::MemoryModifier::Value, nullptr, value, nullptr, token,
                                      qi::Operation::StoreVariable);
  }
  void regexStoreLiteral(const qi::Address* variable, std::int64_t number) { store(variable, literal(number)); }
  void regexStoreVariable(const qi::Address* variable, const qi::Address* source) { store(variable, load(source)); }
  void regexCompare(qi::Operation operation, const qi::Address* left, const qi::Address* right) {
    g.appendPushed(block, operation, left, right, g.newTemporary(block, boolean), {}, token);
  }
  void regexBranchTarget(const std::string& name) {
    g.intermediateCode->AppendInstruction(qi::Operation::BranchTarget, nullptr, nullptr, g.labelLiteral(name), token);
  }
  void regexJump(const std::string& name) {
    g.intermediateCode->AppendInstruction(qi::Operation::Jump, nullptr, nullptr, g.labelLiteral(name), token);
  }
  // Jumps to the label when the comparison holds (or, with whenTrue false, when it does not).
  void jumpIf(qi::Operation operation, const qi::Address* left, const qi::Address* right, bool whenTrue,
              const std::string& to) {
    // jumpConditional is given no operand: it acts on the comparison emitted just before it, so
    // nothing may come between the two.
    regexCompare(operation, left, right);
    g.jumpConditional(whenTrue, to, token);
  }
  const qi::Address* arithmetic(qi::Operation operation, const qi::Address* left, const qi::Address* right) {
    return g.heldArithmeticTemporary(block, operation, left, right, int64, token);
  }
  const qi::Address* advanceUtf8(const qi::Address* offset) {
    return g.runtimeCallResult(block, runtimeId(RuntimeFunction::StringAdvanceUtf8), {subjectData, load(offset)},
                               int64, token);
  }

  // The accept-and-stop step: an accepting state records the position as the match's end, and a
  // final one ends the scan at the exit.
  void regexFlagBlock(const std::string& exit) {
    // Bit 1 marks an accepting state and bit 2 a final one, tested independently. Flags of 3
    // record the position and stop, 1 records and goes on, 2 stops without touching matchEnd.
    // Since a later accept overwrites an earlier one, the scan ends up with the last accepting
    // position.
    const qi::Address* flags = regexTableLoad(flagTable, load(state), uint8);
    const std::string past = label();
    jumpIf(qi::Operation::Equal, arithmetic(qi::Operation::And, flags, literal(1)), literal(0), true, past);
    regexStoreVariable(matchEnd, position);
    if (utf8) regexStoreVariable(matchEndByte, bytePosition);
    regexBranchTarget(past);
    jumpIf(qi::Operation::NotEqual, arithmetic(qi::Operation::And, flags, literal(2)), literal(0), true, exit);
  }

  const qi::Address* regexDecode() {
    // The two encodings are addressed differently: UTF-8 by byte offset, UTF-32 by character
    // index, which is why position alone is enough in the second.
    if (utf8) {
      return g.runtimeCallResult(block, runtimeId(RuntimeFunction::StringDecodeAtUtf8), {subjectData, load(bytePosition)},
                                 int64, token);
    }
    return g.runtimeCallResult(block, runtimeId(RuntimeFunction::StringCodePointAtUtf32), {subjectData, load(position)},
                               int64, token);
  }

  const qi::Address* emitRegexClassOf(const qi::Address* codePoint) {
    if (classLowTable != nullptr) return emitRegexClassBisection(codePoint);
    // Class 0 is the answer for a code point in no range, so the variable is set before the tests.
    const qi::Address* found = hidden();
    regexStoreLiteral(found, 0);
    const std::string done = label();
    for (const regex::ClassRange& range : machine.Classes) {
      const std::string next = label();
      jumpIf(qi::Operation::Less, codePoint, literal(range.Lo), true, next);
      jumpIf(qi::Operation::Greater, codePoint, literal(range.Hi), true, next);
      regexStoreLiteral(found, range.Class);
      regexJump(done);
      regexBranchTarget(next);
    }
    regexBranchTarget(done);
    return load(found);
  }

  const qi::Address* emitRegexClassBisection(const qi::Address* codePoint) {
    const qi::Address* found = hidden();
    const qi::Address* low = hidden();
    const qi::Address* high = hidden();
    const qi::Address* middle = hidden();
    regexStoreLiteral(found, 0);
    regexStoreLiteral(low, 0);
    // The search interval is low to high, both included. With nine ranges it starts as 0 to 8 and
    // tries range 4; a code point below that range's Lo leaves 0 to 3 and tries 1, one above its
    // Hi leaves 5 to 8 and tries 6.
    regexStoreLiteral(high, classRangeCount - 1);
    const std::string head = label(), notBelow = label(), hit = label(), done = label();
    regexBranchTarget(head);
    jumpIf(qi::Operation::Greater, load(low), load(high), true, done);
    store(middle, g.heldArithmeticTemporary(block, qi::Operation::ShiftRight,
                                            arithmetic(qi::Operation::Add, load(low), load(high)), literal(1), int64,
                                            token));
    jumpIf(qi::Operation::Less, codePoint, regexTableLoad(classLowTable, load(middle), int32), false, notBelow);
    store(high, arithmetic(qi::Operation::Subtract, load(middle), literal(1)));
    regexJump(head);
    regexBranchTarget(notBelow);
    jumpIf(qi::Operation::Greater, codePoint, regexTableLoad(classHighTable, load(middle), int32), false, hit);
    store(low, arithmetic(qi::Operation::Add, load(middle), literal(1)));
    regexJump(head);
    regexBranchTarget(hit);
    // The class is read from the third table at the same index, so the three tables must list the
    // ranges in one order.
    store(found, regexTableLoad(classTable, load(middle), int16));
    regexBranchTarget(done);
    return load(found);
  }

  // The anchored scan from start: on exit matchEnd holds the end of the match that begins there,
  // or -1.
  void emitRegexScan() {
    const std::string loop = label(), end = label(), done = label(), inside = label(), begin = label();
    regexStoreVariable(position, start);
    // matchEnd is reset for each scan, as callers take any value from 0 up as a match.
    // matchEndByte is not reset and has meaning only when matchEnd is not -1.
    regexStoreLiteral(matchEnd, -1);
    if (utf8) regexStoreVariable(bytePosition, byteStart);
    // The automaton has a separate start state for the beginning of the subject, so the choice
    // depends on the subject position and not on where a search began: a Find from 3 uses
    // StartInside.
    jumpIf(qi::Operation::NotEqual, load(start), literal(0), true, inside);
    regexStoreLiteral(state, machine.StartAtZero);
    regexJump(begin);
    regexBranchTarget(inside);
    regexStoreLiteral(state, machine.StartInside);
    regexBranchTarget(begin);
    // Without this exit a state of -1 would index the flag table before its first cell.
    jumpIf(qi::Operation::Equal, load(state), literal(-1), true, done);
    // The flags of the start state are tested before a character is read, so an empty match gets
    // matchEnd equal to start.
    regexFlagBlock(done);
    regexBranchTarget(loop);
    jumpIf(qi::Operation::Less, load(position), subjectLength, false, end);
    const qi::Address* characterClass = emitRegexClassOf(regexDecode());
    // The table is stored row by row, one row per state: state 2 and class 3 with 5 classes is
    // cell 2 * 5 + 3 = 13.
    const qi::Address* row = arithmetic(qi::Operation::Multiply, load(state), literal(machine.ClassCount));
    store(state, regexTableLoad(transitionTable, arithmetic(qi::Operation::Add, row, characterClass), int16));
    jumpIf(qi::Operation::Equal, load(state), literal(-1), true, done);
    // Both positions move past the character before the flags are tested; a recorded end is
    // therefore the position after the last matched character.
    store(position, g.incremented(block, load(position), token));
    if (utf8) store(bytePosition, advanceUtf8(bytePosition));
    regexFlagBlock(done);
    regexJump(loop);
    // At the end of the subject only the end flags can add the final position.
    regexBranchTarget(end);
    // Bit 8 applies to an empty subject and bit 4 to a non-empty one at its end. If the bit is
    // clear, matchEnd keeps what earlier states recorded, and the scan may still have a match.
    const qi::Address* flags = regexTableLoad(flagTable, load(state), uint8);
    const qi::Address* atEnd = hidden();
    const std::string nonEmpty = label(), tested = label();
    jumpIf(qi::Operation::NotEqual, subjectLength, literal(0), true, nonEmpty);
    store(atEnd, arithmetic(qi::Operation::And, flags, literal(8)));
    regexJump(tested);
    regexBranchTarget(nonEmpty);
    store(atEnd, arithmetic(qi::Operation::And, flags, literal(4)));
    regexBranchTarget(tested);
    jumpIf(qi::Operation::Equal, load(atEnd), literal(0), true, done);
    regexStoreVariable(matchEnd, position);
    if (utf8) regexStoreVariable(matchEndByte, bytePosition);
    regexBranchTarget(done);
  }

  // Moves start one character on.
  void regexAdvanceStart() {
    // At the end of the subject there is no character to step over, so byteStart stays, while
    // start still goes to length + 1. That last step is what ends the search loops.
    if (utf8) {
      const std::string past = label();
      jumpIf(qi::Operation::Less, load(start), subjectLength, false, past);
      store(byteStart, advanceUtf8(byteStart));
      regexBranchTarget(past);
    }
    store(start, g.incremented(block, load(start), token));
  }

  void startAtZero() {
    regexStoreLiteral(start, 0);
    if (utf8) regexStoreLiteral(byteStart, 0);
  }

  // The loop shared by the verbs: from start on, one scan per start position until a match is
  // found (jump to found) or the start passes the end (jump to missing).
  void searchLoop(const std::string& found, const std::string& missing) {
    const std::string loop = label();
    regexBranchTarget(loop);
    // start may equal the length, so an empty match at the very end is tried as well: a subject of
    // 3 characters has the start positions 0 to 3.
    jumpIf(qi::Operation::LessEqual, load(start), subjectLength, false, missing);
    emitRegexScan();
    jumpIf(qi::Operation::GreaterEqual, load(matchEnd), literal(0), true, found);
    regexAdvanceStart();
    regexJump(loop);
  }

  const qi::Address* emitRegexMatches() {
    const qi::Address* result = hidden(boolean);
    const std::string fail = label(), succeed = label();
    startAtZero();
    searchLoop(succeed, fail);
    regexBranchTarget(fail);
    store(result, g.heldLiteralTemporary(block, boolean, qi::Value(false), token));
    regexJump(succeed + ".exit");
    regexBranchTarget(succeed);
    store(result, g.heldLiteralTemporary(block, boolean, qi::Value(true), token));
    regexBranchTarget(succeed + ".exit");
    return load(result);
  }

  // Matches do not overlap, and an empty match counts once and lets the next attempt begin one
  // character later.
  const qi::Address* emitRegexCount() {
    // For the pattern ab over abab the scan from 0 ends at 2, the one from 2 ends at 4, and the
    // one from 4 fails, after which start is 5 and the loop ends with a count of 2.
    const qi::Address* count = hidden();
    const std::string loop = label(), found = label(), empty = label(), next = label(), finish = label();
    regexStoreLiteral(count, 0);
    startAtZero();
    regexBranchTarget(loop);
    jumpIf(qi::Operation::LessEqual, load(start), subjectLength, false, finish);
    emitRegexScan();
    jumpIf(qi::Operation::GreaterEqual, load(matchEnd), literal(0), true, found);
    regexAdvanceStart();
    regexJump(loop);
    regexBranchTarget(found);
    store(count, g.incremented(block, load(count), token));
    // With an empty match matchEnd equals start, and moving start to it would repeat the same scan
    // forever. A pattern a* over aa counts 2: one match from 0 to 2 and an empty one at 2.
    jumpIf(qi::Operation::Greater, load(matchEnd), load(start), false, empty);
    regexStoreVariable(start, matchEnd);
    if (utf8) regexStoreVariable(byteStart, matchEndByte);
    regexJump(next);
    regexBranchTarget(empty);
    regexAdvanceStart();
    regexBranchTarget(next);
    regexJump(loop);
    regexBranchTarget(finish);
    return load(count);
  }

  // The result record's field of the name, or none.
  static const ts::StructureField* fieldOf(const TypeDescriptor* record, const char* name) {
    const auto* structure = ts::AsInterface<ts::StructureTypeDescriptor>(record);
    return structure != nullptr ? structure->Field(name) : nullptr;
  }
  void storeField(const qi::Address* result, const ts::StructureField* field, const qi::Address* value) {
    const qi::AddressProjection projection = qi::NewFieldPathProjection({field});
    g.appendProjectedStoreInstruction(result, qi::MemoryModifier::Value, &projection,
                                      g.castUnlessOfType(block, value, field->DataType(), token), nullptr, token,
                                      qi::Operation::StoreStructureField);
  }

  // The first match from the start position (0 unless the declared function takes one): the
  // result record's Found, Start and Stop (or Length, where the record has that field instead).
  // Nothing else of the record is written, so its other fields keep the zeroes it starts with.
  const qi::Address* emitRegexFind(ast::IdentifierUse* use, const TypeDescriptor* resultType,
                                   bool declaresStart) {
    const ts::StructureField* foundField = fieldOf(resultType, "Found");
    const ts::StructureField* startField = fieldOf(resultType, "Start");
    const ts::StructureField* stopField = fieldOf(resultType, "Stop");
    // Length is looked up only when there is no Stop, so a record with both gets Stop and its
    // Length is not written.
    const ts::StructureField* lengthField = stopField == nullptr ? fieldOf(resultType, "Length") : nullptr;
    if (foundField == nullptr || startField == nullptr || (stopField == nullptr && lengthField == nullptr)) {
      RaiseInternalError(kUnexpectedSymbolEntryKind, "the result of " + use->IdentifierName());
    }
    // Both tests are needed: the function may declare a start that the call leaves out, and then
    // the search begins at 0.
    if (declaresStart && use->Arguments().size() >= 3) {
      use->Arguments()[2]->Accept(g);
      store(start, g.castUnlessOfType(block, g.loadExpressionResult(), int64, token));
      const std::string counted = label();
      jumpIf(qi::Operation::GreaterEqual, load(start), literal(0), true, counted);
      // A negative start is raised to 0. One past the end is left as it is, and searchLoop then
      // finds nothing.
      regexStoreLiteral(start, 0);
      regexBranchTarget(counted);
      if (utf8) {
        // The byte offset of the start character, walked from the subject's first byte.
        const qi::Address* counter = hidden();
        regexStoreLiteral(byteStart, 0);
        regexStoreLiteral(counter, 0);
        const std::string walk = label(), walked = label();
        regexBranchTarget(walk);
        // The walk stops at the smaller of start and the length, so it does not step past the
        // subject. With a length of 5 and a start of 9 it stops after 5 characters.
        jumpIf(qi::Operation::Less, load(counter), load(start), false, walked);
        jumpIf(qi::Operation::Less, load(counter), subjectLength, false, walked);
        store(byteStart, advanceUtf8(byteStart));
        store(counter, g.incremented(block, load(counter), token));
        regexJump(walk);
        regexBranchTarget(walked);
      }
    } else {
      startAtZero();
    }
    const qi::Address* result = g.newTemporary(block, resultType);
    g.intermediateCode->AppendTemporaryAddress(block->Id(), result);
    const std::string notFound = label(), found = label(), finish = label();
    searchLoop(found, notFound);
    regexBranchTarget(notFound);
    storeField(result, foundField, g.heldLiteralTemporary(block, boolean, qi::Value(false), token));
    storeField(result, startField, literal(0));
    storeField(result, stopField != nullptr ? stopField : lengthField, literal(0));
    regexJump(finish);
    regexBranchTarget(found);
    storeField(result, foundField, g.heldLiteralTemporary(block, boolean, qi::Value(true), token));
    storeField(result, startField, load(start));
    // The end is exclusive: a match from 2 to 5 gives Stop 5, or Length 5 - 2 = 3.
    storeField(result, stopField != nullptr ? stopField : lengthField,
               stopField != nullptr ? load(matchEnd) : arithmetic(qi::Operation::Subtract, load(matchEnd), load(start)));
    regexBranchTarget(finish);
    return result;
  }
};

// The published name of the callee: an import alias renames the call, not the verb it calls.
std::string publishedName(const ast::SignatureDeclaration* signature) {
  const ast::Declaration* origin = signature->Origin();
  return origin != nullptr ? origin->IdentifierName() : signature->IdentifierName();
}

}  // namespace

// Decides whether a call can be expanded from its literal. It must resolve to a signature with
// regex provenance, name a served verb, and hold a regex literal that compiles; otherwise an empty
// result is returned.
generator::regexLiteralCall generator::regexLiteralRealizedCall(ast::IdentifierUse* use) {
  ast::Declaration* declaration = use->Declaration();
  if (declaration == nullptr || declaration->Kind() != ast::NodeKind::SignatureDeclaration) return {};
  const auto* signature = asSignatureDeclaration(declaration);
  if (signature == nullptr || signature->Provenance() != "regex") return {};
  std::string verb = publishedName(signature);
  bool served = false;
  for (std::string_view candidate : kRegexLiteralVerbs) served = served || candidate == verb;
  if (!served) return {};
  const ast::LiteralUse* literal = regexLiteralArgument(use);
  if (literal == nullptr) return {};
  const std::string text = literalPattern(literal);
  std::shared_ptr<regexPattern>& pattern = regexPatterns[text];
  // The entry is created even when compilation fails, so such a pattern is compiled once and later
  // calls find an entry without a machine.
  if (!pattern) {
    pattern = std::make_shared<regexPattern>();
    pattern->suffix = regexTableSuffix(text);
    auto compiled = regex::Compile(text);
    if (compiled.Ok()) pattern->machine = std::move(compiled).Value();
  }
  if (!pattern->machine) return {};
  // The pointer refers to the machine inside the cached entry, so that entry must stay in place
  // while the call is emitted.
  return {std::move(verb), &*pattern->machine, true};
}

// Expands one call in a fixed order: subject, tables, hidden variables, then the verb's code,
// which builds on the earlier three. The literal argument itself is not evaluated.
void generator::emitRegexLiteralCall(ast::Block* block, ast::IdentifierUse* use, const std::string& verb,
                                     const regex::Machine& machine) {
  const ast::LiteralUse* literal = regexLiteralArgument(use);
  if (literal == nullptr) RaiseInternalError(kUnexpectedResult);
  const std::string text = literalPattern(literal);
  requireWellFormed(machine, text);
  regexEmission x(*this, block, machine, use->Index());
  x.utf8 = stringCodeUnitByteSize() == 1;
  use->Arguments()[1]->Accept(*this);
  const qi::Address* subject = loadExpressionResult();
  // The subject is evaluated once and its two words are held: the data address at offset 0 and the
  // length at offset 8. The length is compared with character positions throughout.
  x.subjectData = heldDynamicArrayField(block, subject, nullptr, 0, x.int64, x.token);
  x.subjectLength = heldDynamicArrayField(block, subject, nullptr, 8, x.int64, x.token);

  std::shared_ptr<regexPattern>& pattern = regexPatterns[text];
  if (!pattern) {
    pattern = std::make_shared<regexPattern>();
    pattern->suffix = regexTableSuffix(text);
  }
  // The first call of a pattern registers its tables; later ones load the same bases.
  auto table = [&](const char* prefix, const TypeDescriptor*& known, const TypeDescriptor* element,
                   auto&& values) -> const qi::Address* {
    const std::string name = std::string(prefix) + pattern->suffix;
    // known refers to a field of the shared pattern entry, so the type set by the first call is
    // seen by later ones. values is a function so that the number vectors are built only at
    // registration.
    if (known != nullptr) return constantTableAddress(block, name, known, x.token);
    const qi::Address* base = constantTableBase(block, name, element, values(), x.token);
    known = base->DataType;
    return base;
  };
  x.transitionTable = table("regex.t.", pattern->transitions, x.int16,
                            [&] { return std::vector<std::int64_t>(machine.Table.begin(), machine.Table.end()); });
  x.flagTable = table("regex.f.", pattern->flags, x.uint8, [&] {
    std::vector<std::int64_t> flags;
    flags.reserve(machine.Flags.size());
    for (regex::StateFlags f : machine.Flags) flags.push_back(static_cast<std::int64_t>(f));
    return flags;
  });
  // Nine ranges take the tables; eight take the chain and leave the three class tables null.
  if (machine.Classes.size() > kClassChainRanges) {
    auto column = [&](auto member) {
      std::vector<std::int64_t> values;
      values.reserve(machine.Classes.size());
      for (const regex::ClassRange& range : machine.Classes) values.push_back(range.*member);
      return values;
    };
    x.classLowTable = table("regex.c.lo.", pattern->classLows, x.int32, [&] { return column(&regex::ClassRange::Lo); });
    x.classHighTable = table("regex.c.hi.", pattern->classHighs, x.int32, [&] { return column(&regex::ClassRange::Hi); });
    x.classTable = table("regex.c.k.", pattern->classNumbers, x.int16, [&] { return column(&regex::ClassRange::Class); });
    x.classRangeCount = static_cast<std::int64_t>(machine.Classes.size());
  }

  x.start = forInHiddenVariable(block, x.int64);
  x.position = forInHiddenVariable(block, x.int64);
  x.state = forInHiddenVariable(block, x.int64);
  x.matchEnd = forInHiddenVariable(block, x.int64);
  if (x.utf8) {
    x.byteStart = forInHiddenVariable(block, x.int64);
    x.bytePosition = forInHiddenVariable(block, x.int64);
    x.matchEndByte = forInHiddenVariable(block, x.int64);
  }

  auto* callee = asSignatureDeclaration(use->Declaration());
  const auto* type = callee != nullptr ? asFunctionType(symbolOf(callee)->DataType()) : nullptr;
  if (type == nullptr || type->ReturnType() == nullptr) RaiseInternalError(kUnexpectedSymbolEntryKind, use->String());
  const qi::Address* value = nullptr;
  if (verb == "Find") {
    value = x.emitRegexFind(use, type->ReturnType(), type->Parameters().size() >= 3);
  } else {
    // Matches yields a bool and Count an int64, so a cast is emitted where the declared return
    // type is another one.
    value = castUnlessOfType(block, verb == "Matches" ? x.emitRegexMatches() : x.emitRegexCount(), type->ReturnType(),
                             x.token);
  }
  restoreExpressionResult(value);
}

}  // namespace vorn::generator
