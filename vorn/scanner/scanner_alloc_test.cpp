// The scanner must not allocate per token: the number of heap allocations of a scan may depend on
// the number of distinct identifiers, never on the number of tokens.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "ostel/errors/handler.h"
#include "ostel/token/token.h"
#include "vorn/scanner/scanner.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vorn::scanner {
namespace {

long AllocationsOfScan(const std::string& source) {
  auto handler = ostel::errors::NewErrorHandler();
  Scanner s = NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), handler);
  long before = allocations.load();
  TokenStream tokens = s.Scan(source);
  long made = allocations.load() - before;
  EXPECT_FALSE(handler->HasErrors());
  EXPECT_GT(tokens.Size(), 0u);
  return made;
}

TEST(ScanAllocations, DoNotGrowWithTheNumberOfTokens) {
  const std::string chunk =
      "procedure compute\xE2\x82\x81(const n: int64; var total_sum: float64);\n"
      "begin { note } total_sum := 0x7FFF_FFFF_FFFF_FFFF + 0b1010 - 1_000 * 1.5e-3; // row\n"
      "  s := \"esc\\taped \\u{1F600}\"; t := \"plain text\"; c := '\\n';\n"
      "end;\n";
  // A regex literal is checked by the regex grammar's own parser, which builds a tree: rare in
  // programs, so it stands once rather than in every chunk.
  const std::string regex = "const r = 0r\"[a-z]+\\d\";\n";
  std::string small = regex;
  for (int i = 0; i < 50; ++i) small += chunk;
  std::string large = regex;
  for (int i = 0; i < 2000; ++i) large += chunk;
  long few = AllocationsOfScan(small);
  long many = AllocationsOfScan(large);
  // Forty times the tokens: only the amortized text chunks may be added.
  EXPECT_LE(many - few, 8) << few << " vs " << many;
}

}  // namespace
}  // namespace vorn::scanner
