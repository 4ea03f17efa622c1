/*
 * Expands the message table twice, into a list of codes and a list of texts in the same row order,
 * and builds from them one failure map at the first call, which later calls share.
 */
#include "vorn/generator/messages.h"

#include <string_view>

#include "vorn/generator/message_table.h"

namespace vorn::generator {

const ostel::errors::FailureMap& Failures() {
  static const ostel::errors::FailureMap failures = [] {
#define VORN_GENERATOR_MESSAGE_CODE(code, text) code,
#define VORN_GENERATOR_MESSAGE_TEXT(code, text) text,
    constexpr Failure codes[] = {VORN_GENERATOR_MESSAGES(VORN_GENERATOR_MESSAGE_CODE)};
    constexpr std::string_view texts[] = {VORN_GENERATOR_MESSAGES(VORN_GENERATOR_MESSAGE_TEXT)};
#undef VORN_GENERATOR_MESSAGE_CODE
#undef VORN_GENERATOR_MESSAGE_TEXT
    static_assert(std::size(codes) == std::size(texts));
    // Has to change whenever a row is added to or removed from the table.
    static_assert(std::size(codes) == 45);
    return ostel::errors::MakeFailureMap(codes, texts);
  }();
  return failures;
}

}  // namespace vorn::generator
