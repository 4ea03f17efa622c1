// Scans and parses arbitrary bytes: the parser must end on every input with a tree for every unit
// it recognised, and never crash, hang or raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"
#include "vorn/parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto registry = ostel::typesystem::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf32);
  vorn::ast::NodeArena arena;
  auto handler = ostel::errors::NewErrorHandler();
  auto result = vorn::parser::ParseSource(std::string_view(reinterpret_cast<const char*>(data), size), handler,
                                          registry.get(), arena, 0);
  // A recognised unit always has its root block, and only an empty token list is an error value.
  if (result.Kind != vorn::parser::UnitKind::None && !result.Root) std::abort();
  if (result.Err && result.Root) std::abort();
  for (const auto& entry : handler->Report()) (void)entry->Text();
  return 0;
}
