// The generator's message table, defined once: one row per code with its text. Only 11001 is
// returned as an error value; the others guard invariants that the earlier phases establish and are
// raised as internal errors, apart from the 11016 stop for constructs the generator does not lower yet.
#pragma once

// clang-format off
#define VORN_GENERATOR_MESSAGES(X) \
  X(11001, "intermediate code generation failed") \
  X(11002, "unrecognized kind in identifier use: %v") \
  X(11003, "unexpected kind of symbol entry in identifier use: %v") \
  X(11004, "unrecognized unary operation") \
  X(11005, "unrecognized arithmetic operation") \
  X(11006, "unrecognized comparison operation") \
  X(11007, "unrecognized logical operation") \
  X(11008, "unrecognized unary logical operation") \
  X(11009, "unrecognized memory operation") \
  X(11010, "unrecognized conversion operation") \
  X(11011, "unexpected intermediate code result") \
  X(11012, "expected an abstract syntax symbol, got %v") \
  X(11013, "expected an intermediate code symbol, got %v") \
  X(11014, "signature declaration is missing a global name: %v") \
  X(11015, "unexpected dereference operation on non-pointer parameter or variable: %v of type %v") \
  X(11016, "unsupported abstract syntax node in intermediate code generation: %v") \
  X(11017, "assignment statement has unsupported selection operator: %v") \
  X(11018, "assignment statement has unsupported left-side identifier kind: %v") \
  X(11019, "assignment statement selection base identifier is not resolved for selection kind: %v") \
  X(11020, "assignment statement index selection context is invalid for selection kind: %v") \
  X(11021, "selection operation has unsupported operator: %v") \
  X(11022, "selection operation index context is invalid for operator: %v") \
  X(11023, "selection base resolver has unsupported operand kind: %v") \
  X(11024, "selection base identifier declaration is missing for operand kind: %v") \
  X(11025, "field selection prefix has unsupported selector operator: %v") \
  X(11026, "field selection prefix has empty field path") \
  X(11027, "field selection prefix has invalid field segment") \
  X(11028, "array index selection context is invalid for operator: %v") \
  X(11029, "string index selection requires exactly one index expression, got %v") \
  X(11030, "array index selection requires array or string base type, got %v") \
  X(11031, "array index selection arity is out of range: got %v, rank %v") \
  X(11032, "array index linearization consumed dimensions are out of range: got %v, rank %v") \
  X(11033, "array index linearization stride overflow at dimension %v for array type %v") \
  X(11034, "generator invariant violation: array index normalization received non-linearizable ordinal type %v") \
  X(11035, "ordinal loop lowering requires one ordinal arithmetic type, got %v") \
  X(11036, "set constructor expression generation requires set data type, got %v") \
  X(11037, "set constructor element generation is missing active set-constructor context") \
  X(11038, "no emitter is registered for intrinsic kind '%v'") \
  X(11039, "leave-family statement addresses loop '%v' but no enclosing loop is generating: the analyzer must have resolved every target before generation") \
  X(11040, "a mark's lock chain names an owner at depth %v but no scope head exists there: the effect walk's owner stamp and the generator's slot gate must agree") \
  X(11041, "the address of the conformant array argument '%v' cannot be materialized: the analyzer's argument-shape rule and the address lowering's covered shapes must agree") \
  X(11042, "the imported libraries' requirement edges form a cycle through '%v': no startup initialization order exists, so the import graph must be broken apart") \
  X(11043, "an aggregate literal reached generation with data type '%v': the analyzer must resolve every literal to one array, tensor, or record shape before generation") \
  X(11044, "the generator '%v' is lowered as a state record but was opened as an instance: a state-record body takes its record, not argument words, so the lowering stamp and the open must agree") \
  X(11045, "the automaton of the regex literal %q is malformed: %v; its tables would be read out of bounds or classify a code point wrongly, so the regex compiler must give sorted, disjoint class ranges and tables of its counts")
// clang-format on
