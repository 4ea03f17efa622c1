// Scans arbitrary bytes: the scanner must never crash, hang or report a token outside its source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostel/errors/handler.h"
#include "ostel/token/token.h"
#include "vorn/scanner/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto handler = ostel::errors::NewErrorHandler();
  auto scanner = vorn::scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), handler);
  auto tokens = scanner.Scan(std::string_view(reinterpret_cast<const char*>(data), size));
  std::int64_t previous = -1;
  for (const auto& t : tokens) {
    // Tokens stand in source order, each at a real position.
    if (t.SourceOffset <= previous || t.Line < 1 || t.Column < 1 || t.TokenName.empty()) std::abort();
    previous = t.SourceOffset;
  }
  for (const auto& entry : handler->Report()) (void)entry->Text();
  return 0;
}
