/*
 * Skips white space and comments by advancing the scanner's current character; a 0 there stops
 * every loop, but is an error only inside braces.
 */
#include "vorn/scanner/characters.h"
#include "vorn/scanner/scanner.h"

namespace vorn::scanner {

void Scanner::Whitespace() {
  while (character_ != 0 && IsWhiteSpace(character_)) NextCharacter();
}

int Scanner::Comment() {
  if (character_ == '{') {
    // Brace comments nest; the depth is a counter, so no nesting can exhaust anything.
    std::int64_t line = line_;
    std::int64_t column = column_;
    std::int64_t depth = 1;
    NextCharacter();
    while (depth > 0) {
      if (character_ == 0) {
        // Reported at the outermost opening brace, not where the input ran out.
        AppendError(kUnterminatedComment, line, column);
        return 1;
      }
      if (character_ == '{') {
        ++depth;
      } else if (character_ == '}') {
        --depth;
      }
      NextCharacter();
    }
  }
  // Also reached after a closed brace comment, so one call consumes `{a}//b` whole.
  if (character_ == '/' && PeekCharacter('/')) {
    while (character_ != 0 && character_ != '\n') NextCharacter();
    if (character_ == '\n') NextCharacter();
  }
  return 0;
}

}  // namespace vorn::scanner
