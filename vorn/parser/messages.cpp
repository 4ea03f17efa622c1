/*
 * Supplies the parser's fixed wording: a table that turns a numeric failure code into its message
 * text, and a conversion from a unit kind to a lower-case word. The two functions share no state
 * and neither depends on the other having run. The numbers are the contract with the rest of the
 * parser, and the expression tests compare those numbers rather than the wording. A text can
 * therefore be reworded without touching such tests, while renumbering an entry breaks them.
 */
#include "vorn/parser/parser.h"

namespace vorn::parser {

// Hands out a reference to one shared table instead of building a map per call. The table has
// static storage, so the reference stays valid after the call returns, and it is const, so callers
// can look entries up but cannot add or change them.
const FailureMap& Failures() {
  // Built on the first call, and C++ guarantees that concurrent first calls initialize it only
  // once. Each code appears once; the numbers run from 2001 to 2070 without 2043, so code that
  // walks the range must not assume an entry for every number. A %v marks a place for a value, and
  // their count and order belong to the entry: 2002 has none, 2032 has one, and 2058 has three,
  // for the type word, the required number of lengths and what was found. Changing the slots of a
  // text means changing the values supplied for it too.
  static const FailureMap table = {
    {2001, "parser is in an undefined state and cannot continue analyzing"},
    {2002, "unexpected end of file"},
    {2003, "program does not comply with the syntax rules of the programming language"},
    {2004, "depth of block nesting exceeded: %v"},
    {2005, "expected keyword to declare the output kind, found %v"},
    {2006, "expected one of =, #, <, <=, >, >=, in operator, found %v"},
    {2007, "expected period at end of the program, found %v"},
    {2008, "expected identifier, found %v"},
    {2009, "expected identifier or wildcard '*', found %v"},
    {2010, "wildcard identifier '*' can only be used alone in an identifier group"},
    {2011, "aliases are not allowed for a wildcard identifier '*'"},
    {2012, "expected equal, found %v"},
    {2013, "expected becomes, found %v"},
    {2014, "expected number, found %v"},
    {2015, "expected semicolon, found %v"},
    {2016, "expected colon, found %v"},
    {2017, "expected the begin of a statement, found %v"},
    {2018, "expected the begin of a statement or the begin of function or procedure declarations, found %v"},
    {2019, "expected comma or right parenthesis, found %v"},
    {2020, "expected colon and return identifier for function, found %v"},
    {2021, "unexpected return identifier for procedure, found %v"},
    {2022, "expected then keyword, found %v"},
    {2023, "expected do keyword, found %v"},
    {2024, "expected until keyword, found %v"},
    {2025, "expected to or downto keyword, found %v"},
    {2026, "expected of keyword, found %v"},
    {2027, "semicolon before else is not allowed"},
    {2028, "expected end keyword, found %v"},
    {2029, "expected left parenthesis, found %v"},
    {2030, "expected right parenthesis, found %v"},
    {2031, "expected left bracket, found %v"},
    {2032, "expected right bracket, found %v"},
    {2033, "expected range separator '..', found %v"},
    {2034, "expected record or array after packed keyword, found %v"},
    {2035, "expected identifiers, literals or expressions surrounded by parentheses, found %v"},
    {2036, "unexpected set of tokens after statement, found %v"},
    {2037, "unexpected set of tokens, found %v"},
    {2038, "only an empty compound statement is supported in libraries and objects, reserved for future use"},
    {2039, "expected pointer keyword after alias keyword, found %v"},
    {2040, "expected pointer keyword after owning keyword, found %v"},
    {2041, "expected 'is' keyword after the generic type parameter, found %v"},
    {2042, "expected a capability name in the generic constraint, found %v"},
    {2044, "a %v declaration cannot follow a function or procedure; move all of the block's constant, type, and variable declarations above its functions and procedures"},
    {2045, "a loop name must introduce a for, while, or repeat statement, found %v"},
    {2046, "an initializer names one variable: declare 'name : type := expression' on its own line instead of inside a comma group"},
    {2047, "expected becomes or in keyword, found %v"},
    {2048, "an 'at' pin verifies one field's derived offset, so it can only follow a single-field declaration; pin each field on its own line"},
    {2049, "an absolute address names one variable: declare 'name : type absolute address' on its own line instead of inside a comma group"},
    {2050, "an absolute variable cannot carry an initializer: the device at the pinned address owns the value, so there is nothing for the program to preset"},
    {2051, "a bitrecord field is accessed in one declared direction: 'readonly' and 'writeclear' cannot combine, and no mode word repeats"},
    {2052, "a call's consumption clause reads 'on fail', found %v"},
    {2053, "'on fail' binds the caught error to a declared variable: expected its identifier, found %v"},
    {2054, "'on fail %v do' requires the one statement that handles the caught error"},
    {2055, "'on fail continue' discards a procedure's failure and runs on, but a failed function call leaves no result to assign: default with 'on fail use <expression>' or handle with 'on fail e do <statement>'"},
    {2056, "a task cannot declare 'fails' in this delivery: the task-outcome slice defines how a task's failure reaches its parent, so handle failures inside the task body for now"},
    {2057, "'synchronized' marks the statement a task touches a parent activation's state in, so it must stand directly before a statement"},
    {2058, "a '%v' declares exactly %v dimension length(s) inside its brackets, found %v: a vector is 'vector[N] of T' and a matrix is 'matrix[R,C] of T'"},
    {2059, "a conformant array parameter declares its own group: give '%v' its own 'name : array[low..high : int64] of T' entry"},
    {2060, "the writable view '%v' cannot be constant: 'pointer array[..]' exists to write through, so drop 'const' or drop 'pointer'"},
    {2061, "a generator answers a stream of its element type: expected 'stream of <type>' after the colon, found %v"},
    {2062, "a generator declares what it emits: give '%v' a ': stream of <type>' return type, because a body with nothing to emit into is a procedure"},
    {2063, "a loop yields no result a default could replace: handle with 'on fail <name> do', forward with 'on fail leave', or discard with 'on fail continue'"},
    {2064, "the 'exp' mark prefixes an exportable declaration — a function, procedure, generator, task, or a constant or type entry — found %v; variables and imports are never exported"},
    {2065, "'%v' is a reserved word and cannot stand as a name here: it belongs to the grammar — rename what you are declaring if you meant a name, or check the keyword's syntax if you meant the construct itself"},
    {2066, "expected the value parameter's type name after the colon — 'N : int64' declares a value parameter — found %v"},
    {2067, "an array's element is a named type, so the anonymous '%v[..] of ..' form cannot stand behind 'of': declare the tensor as its own type — 'type Row = matrix[2, 2] of float32;' — and let the element name it, 'ws : array[0 .. 1] of Row'"},
    {2068, "an array's element is a named type, so the anonymous '%v ... of ..' form cannot stand behind 'of': declare the inner array as its own type — 'type Row = array of float64;' — and let the element name it, 'rows : array of Row'"},
    {2069, "an import declaration cannot follow a function or procedure; move all of the block's import declarations above its functions and procedures"},
    {2070, "'tensor of' spells no rank, and an extent-dynamic tensor keeps its rank in the type: spell 'vector of T' or 'matrix of T', or give the tensor its static shape as 'tensor[d1, ..., dn] of T'"},
  };
  // For the test input "a[1" the expected code is 2032, whose entry here reads "expected right
  // bracket, found %v"; the slot is still unfilled in the returned table.
  return table;
}

// Returns a new string by value, so the caller owns the result and no input makes the function
// fail.
std::string String(UnitKind kind) {
  // There is no default label, which lets compilers that check enum switches warn when a new kind
  // is added without a word here. Adding a kind therefore means adding a case; otherwise it is
  // reported as "none".
  switch (kind) {
    case UnitKind::Program:
      return "program";
    case UnitKind::Library:
      return "library";
    case UnitKind::Object:
      return "object";
    // Listed explicitly although it only breaks, so that the switch names this kind too and the
    // missing default stays useful.
    case UnitKind::None:
      break;
  }
  // Reached for None and also for a value outside the listed kinds, for example one cast from an
  // integer. Without this return, control would run off the end of a non-void function, which is
  // undefined behavior.
  return "none";
}

}  // namespace vorn::parser
