/*
 * Supplies the wording of the scanner's failures as one constant table from numeric code, 1001 to
 * 1043, to message text. Some texts are complete as they stand, while others are templates with %v
 * or %X places that must be filled before the message is shown. The table is built once and then
 * shared read-only, so a lookup does no formatting and changes nothing. Several entries word the
 * same pattern faults that parseReason lists in regex.h, each under its own code.
 */
#include "vorn/scanner/scanner.h"

namespace vorn::scanner {

// The map is a function-local static: the first call builds it, even when that call comes from
// another file's static initializer, and concurrent first calls wait for that one construction.
// Later calls only hand back the same object.
const FailureMap& Failures() {
  static const FailureMap map = {
      {1001, "scanner is in an undefined state and cannot continue analyzing"},
      {1002, "end of file reached inside comment"},
      {1003, "end of file reached inside string literal"},
      {1004, "end of file reached inside unicode literal"},
      {1005, "unicode literal is empty"},
      {1006, "unicode literal contains multiple characters"},
      {1007, "malformed floating point number: %v"},
      {1008, "invalid scientific notation for floating point number: %v"},
      {1009, "invalid escape sequence in string literal: %v"},
      {1010, "invalid escape sequence in unicode literal: %v"},
      {1011, R"(invalid hex escape sequence: \x must be followed by exactly 2 hexadecimal digits)"},
      {1012, R"(invalid Unicode escape sequence: \u{} must contain 1-6 hexadecimal digits)"},
      {1013, "unicode code point out of range: U+%X exceeds maximum U+10FFFF"},
      {1014, "invalid Unicode code point: U+%X is in the surrogate range (U+D800-U+DFFF)"},
      {1015, R"(invalid long Unicode escape: \U must be followed by exactly 8 hexadecimal digits)"},
      {1016, "invalid hexadecimal literal: expected hex digits after 0x prefix"},
      {1017, "invalid binary literal: expected binary digits (0 or 1) after 0b prefix"},
      {1018, "digit separator cannot appear at start of number"},
      {1019, "consecutive digit separators not allowed"},
      {1020, "digit separator cannot appear before decimal point"},
      {1021, "digit separator cannot appear immediately after decimal point"},
      {1022, "digit separator cannot appear before exponent"},
      {1023, "digit separator cannot appear immediately after exponent indicator or sign"},
      {1024, "digit separator cannot appear at end of number"},
      {1025, "digit separator cannot appear immediately after prefix"},
      {1026,
       "consecutive underscores not allowed in identifier '%v': the doubled underscore spells "
       "compiler-synthesized and C-reserved names"},
      {1027, "underscore cannot appear at end of identifier '%v'"},
      {1028, "end of file reached inside regex literal"},
      {1029, R"(a regex literal spells its pattern as a quoted body: 0r"pattern")"},
      {1030, "the regex literal's pattern is empty: there is nothing to match"},
      {1031, R"(bad escape at rune position %v of regex pattern "%v": the vocabulary is '\d' '\w' '\s', '\n' '\t', )"
             "and the operator runes made literal \u2014 a digit would spell a backreference, which is never admitted"},
      {1032, R"(bad character class at rune position %v of regex pattern "%v": a class needs at least one member, )"
             "a closing ']', and ranges that run low to high"},
      {1033, R"(unbalanced parenthesis at rune position %v of regex pattern "%v")"},
      {1034, R"(the quantifier at rune position %v of regex pattern "%v" has nothing to repeat)"},
      {1035,
       "the byte at file offset %v is not valid UTF-8 \u2014 a Vorn source is UTF-8 text, so the file is "
       "mis-encoded or binary; nothing of it is silently rewritten"},
      {1036,
       "the source contains a NUL character at file offset %v \u2014 NUL belongs to no source text, so the file "
       "is likely binary or was truncated by another tool"},
      {1037,
       "the source carries a byte-order mark beyond the start of the file at offset %v \u2014 the invisible "
       "U+FEFF is recognized only as the file's very first character; remove the stray mark"},
      {1038, "\u2026and %v further invalid bytes follow \u2014 the file is not UTF-8 text"},
      {1039, "'<>' is not an operator in Vorn: '=' compares for equality and '#' for inequality"},
      {1040, "'==' is not an operator in Vorn: '=' compares for equality and '#' for inequality"},
      {1041, "'!=' is not an operator in Vorn: '=' compares for equality and '#' for inequality"},
      {1042, R"(the property escape at rune position %v of regex pattern "%v" names no general category: )"
             R"('\p{..}' and '\P{..}' take a one-letter family )"
             "\u2014 L M N P S Z C \u2014 or a two-letter category such as Lu or Nd"},
      {1043, R"(the lookaround at rune position %v of regex pattern "%v" is not admitted: the engine matches in )"
             "linear time by construction, and lookaround is what would break that guarantee \u2014 what falls "
             "between two matches is what a lookahead would have produced"},
  };
  // Returning a reference is sound because the map has static storage and outlives the call.
  return map;
}

}  // namespace vorn::scanner
