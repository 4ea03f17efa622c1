// The gates' message tables and the one way a finding is reported.
#include <memory>
#include <string>
#include <string_view>

#include "vorn/quality/quality.h"

namespace vorn::quality {

using ostel::errors::Severity;

// Expands each failure list into a message table and turns a code, a token index and arguments
// into one fatal entry on the token handler. A list is expanded twice, once for codes and once for
// texts, so a code and its message share a position. The tables are function-local statics: the
// first call builds them, even when several threads arrive together, and later calls return the
// same object.
const FailureMap& TreeFailures() {
  static const FailureMap failures = [] {
#define VORN_QUALITY_FAILURE_CODE(name, code, text) code,
#define VORN_QUALITY_FAILURE_TEXT(name, code, text) text,
    constexpr Failure codes[] = {VORN_QUALITY_TREE_FAILURES(VORN_QUALITY_FAILURE_CODE)};
    constexpr std::string_view texts[] = {VORN_QUALITY_TREE_FAILURES(VORN_QUALITY_FAILURE_TEXT)};
    static_assert(std::size(codes) == std::size(texts));
    return ostel::errors::MakeFailureMap(codes, texts);
  }();
  return failures;
}

const FailureMap& CodeFailures() {
  static const FailureMap failures = [] {
    // The two helper macros come from TreeFailures above and are undefined only after this last
    // use, so the two functions must keep their order.
    constexpr Failure codes[] = {VORN_QUALITY_CODE_FAILURES(VORN_QUALITY_FAILURE_CODE)};
    constexpr std::string_view texts[] = {VORN_QUALITY_CODE_FAILURES(VORN_QUALITY_FAILURE_TEXT)};
#undef VORN_QUALITY_FAILURE_CODE
#undef VORN_QUALITY_FAILURE_TEXT
    static_assert(std::size(codes) == std::size(texts));
    return ostel::errors::MakeFailureMap(codes, texts);
  }();
  return failures;
}

void appendQualityGateError(ostel::token::TokenHandler& tokenHandler, Component component, const FailureMap& failures,
                            Failure code, std::int64_t tokenIndex, std::span<const Arg> arguments) {
  auto [description, found] = tokenHandler.GetTokenDescription(tokenIndex);
  if (found) {
    ostel::errors::Attribution attribution{ostel::errors::NewPlainErrorFrom(failures, code, arguments), code,
                                           component, Severity::Fatal};
    // The line text is copied into a string of its own for the entry.
    tokenHandler.AppendError(std::make_shared<ostel::errors::SourceError>(
        std::move(attribution), description.Line, description.Column, std::string(description.CurrentLine)));
    return;
  }
  tokenHandler.AppendError(
      ostel::errors::NewGeneralErrorFrom(component, failures, Severity::Fatal, code, nullptr, arguments));
}

}  // namespace vorn::quality
