/*
 * Expands one macro list into a code array and a text array, then pairs them in a map built on the
 * first call and returned by every call.
 */
#include "vorn/analyzer/messages.h"

#include <string_view>

#include "vorn/analyzer/message_table.h"

namespace vorn::analyzer {

const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap failures = [] {
#define VORN_ANALYZER_MESSAGE_CODE(code, text) code,
#define VORN_ANALYZER_MESSAGE_TEXT(code, text) text,
    constexpr Failure codes[] = {VORN_ANALYZER_MESSAGES(VORN_ANALYZER_MESSAGE_CODE)};
    constexpr std::string_view texts[] = {VORN_ANALYZER_MESSAGES(VORN_ANALYZER_MESSAGE_TEXT)};
#undef VORN_ANALYZER_MESSAGE_CODE
#undef VORN_ANALYZER_MESSAGE_TEXT
    static_assert(std::size(codes) == std::size(texts));
    // 545 codes from 5001 to 5545, less the thirteen gaps.
    static_assert(std::size(codes) == 532);
    return ostel::errors::MakeFailureMap(codes, texts);
  }();
  return failures;
}

}  // namespace vorn::analyzer
