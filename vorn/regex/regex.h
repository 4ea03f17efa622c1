// The regular-expression compiler of regex literals.
//
// A pattern is parsed into a syntax tree and a list of character classes (parsePattern), turned
// into a small instruction program with prioritized branches, and compiled into a minimized
// deterministic automaton over rune classes (Compile, returning a Machine) that the code
// generator writes into constant tables. The grammar admits only what a finite automaton can
// run: literal runes, '.', '^', '$', groups, '|', the postfix '*', '+', '?', bracketed classes,
// the shorthands \d \w \s and general-category properties \p{..} / \P{..}.
//
// Nothing here holds mutable state: the property table is constant data, and every call keeps
// its work to itself, so concurrent calls are safe. No input can exhaust the call stack: the
// parser, the program builder and the closures all run on explicit stacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostel/support/error.h"
#include "ostel/support/names.h"

namespace vorn::regex {

using ostel::support::Error;
using ostel::support::Result;

// ---------------------------------------------------------------------------------------------
// Patterns

// An inclusive range of code points.
struct runeRange {
  std::int32_t lo = 0;
  std::int32_t hi = 0;
  friend bool operator==(const runeRange&, const runeRange&) = default;
};

// A character class: its ranges in the order written (neither sorted nor merged).
struct classEntry {
  bool negate = false;
  std::vector<runeRange> ranges;
  friend bool operator==(const classEntry&, const classEntry&) = default;
};

enum class nodeKind : std::uint8_t {
  Literal = 0,        // payload: the code point
  Class = 1,          // payload: index into the class list
  Any = 2,            // '.'
  StartAnchor = 3,    // '^'
  EndAnchor = 4,      // '$'
  Group = 5,          // payload: group number from 1; left: the body (may be absent)
  Concatenation = 6,  // left, right
  Alternation = 7,    // left, right (either may be absent)
  ZeroOrMore = 8,     // '*', left
  OneOrMore = 9,      // '+', left
  ZeroOrOne = 10,     // '?', left
};
std::string String(nodeKind kind);

// A syntax-tree node. An absent node (nullptr) is the empty pattern, matching the empty string.
struct node {
  nodeKind kind = nodeKind::Literal;
  std::int32_t payload = 0;
  const node* left = nullptr;
  const node* right = nullptr;
};

// A parsed pattern. The nodes live in the result's own storage, so it moves but does not copy.
struct parseResult {
  const node* root = nullptr;
  std::vector<classEntry> classes;
  // The next group number after parsing: the number of groups plus 1.
  std::int32_t groupCount = 1;
  // Storage of every node of the tree (element addresses stay put when the result moves).
  std::deque<node> nodes;

  parseResult() = default;
  parseResult(parseResult&&) = default;
  parseResult& operator=(parseResult&&) = default;
  parseResult(const parseResult&) = delete;
  parseResult& operator=(const parseResult&) = delete;
};

enum class parseReason : std::uint8_t {
  None = 0,
  BadEscape = 1,
  BadClass = 2,
  UnbalancedParenthesis = 3,
  BadQuantifier = 4,
  EmptyPattern = 5,
  BadProperty = 6,
  Lookaround = 7,
};
// The reason's text ("bad escape", ...).
std::string String(parseReason reason);

// A malformed pattern: the first fault's reason and its rune position (an index into the
// pattern's code points, from 0).
class patternError final : public ostel::support::ErrorValue {
 public:
  patternError(parseReason reason, std::int64_t at) : reason(reason), at(at) {}
  std::string Text() const override;

  parseReason reason;
  std::int64_t at;
};

// Parses a pattern (UTF-8; an invalid byte sequence reads as U+FFFD). On failure the error is a
// patternError (ostel::support::As<patternError>) with the first fault's reason and position.
Result<parseResult> parsePattern(std::string_view pattern);

// ---------------------------------------------------------------------------------------------
// General-category properties

struct propertyEntry {
  std::string_view name;
  std::span<const runeRange> ranges;  // sorted ascending, not overlapping
};

// The 36 general-category properties of Unicode 15.1 (the seven families and the 29 two-letter
// categories), sorted by name.
std::span<const propertyEntry> propertyTable();

// The ranges of a property by its exact (case-sensitive) name, or none.
std::optional<std::span<const runeRange>> lookupProperty(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Automata

enum class opKind : std::uint8_t {
  Rune = 0,   // a: the code point
  Class = 1,  // a: index into the class list
  Any = 2,    // any rune except line feed
  Split = 3,  // a: the preferred next instruction, b: the other
  Jump = 4,   // a: the next instruction
  StartAnchor = 5,
  EndAnchor = 6,
  Save = 7,  // a: the slot (0, 1 the whole match; 2g, 2g+1 group g)
  Match = 8,
};
std::string String(opKind op);

struct inst {
  opKind op = opKind::Match;
  std::int32_t a = 0;
  std::int32_t b = 0;
  friend bool operator==(const inst&, const inst&) = default;
};

struct program {
  std::vector<inst> insts;
  std::vector<classEntry> classes;
};

// One listed range of the class partition.
struct ClassRange {
  std::int32_t Lo = 0;
  std::int32_t Hi = 0;
  std::int32_t Class = 0;
  friend bool operator==(const ClassRange&, const ClassRange&) = default;
};

// The flags byte of one state.
enum class StateFlags : std::uint8_t {
  None = 0,
  // A match ends here: the state's thread list holds the match.
  Match = 1,
  // The match is the list's first thread: it is final, and every transition leads to -1.
  Final = 2,
  // A match ends here when the input ends here and the end is not the input's start.
  MatchAtEnd = 4,
  // A match ends here when the input ends here and the end is also the input's start.
  MatchAtEndOfEmpty = 8,
};
OSTEL_BITSET_OPERATORS(StateFlags)
std::string String(StateFlags flags);

// The most states an automaton may have before minimization.
inline constexpr int kStateLimit = 1024;

// The minimized automaton of one pattern, in the form the code generator reads.
struct Machine {
  // Ascending by Lo, not overlapping; ranges of class 0 are not listed, and neighbouring ranges
  // of one class are not merged. Every value outside the listed ranges belongs to class 0.
  std::vector<ClassRange> Classes;
  // The number of classes, at least 1; classes 1.. are numbered by their first range.
  int ClassCount = 1;
  // The number of states, 1..kStateLimit.
  int StateCount = 0;
  // StateCount x ClassCount entries, row by row: the next state, or -1 (dead).
  std::vector<std::int16_t> Table;
  // One per state.
  std::vector<StateFlags> Flags;
  // The start state when the scan begins at the input's first rune: always 0.
  std::int16_t StartAtZero = 0;
  // The start state when the scan begins at any later rune; -1 when no match can begin there.
  std::int16_t StartInside = -1;

  friend bool operator==(const Machine&, const Machine&) = default;
};

// A pattern whose automaton needs more than Limit states.
class CeilingError final : public ostel::support::ErrorValue {
 public:
  CeilingError(std::string pattern, int limit) : Pattern(std::move(pattern)), Limit(limit) {}
  std::string Text() const override;

  std::string Pattern;
  int Limit;
};

// Compiles a pattern into its minimized automaton. Fails with the patternError of a malformed
// pattern or with a CeilingError.
Result<Machine> Compile(std::string_view pattern);

// The steps of Compile, exposed for inspection.
program buildProgram(const parseResult& parsed);
Result<Machine> determinize(const program& prog, std::string_view pattern);
Machine minimize(const Machine& machine);

}  // namespace vorn::regex
