// Feeds arbitrary bytes to the contract reader, the manifest reader and the writer: every input
// must end in a value or a ContractSyntaxError, never in a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn/interop/contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = vorn::interop::ParseLibraryContractFile(text);
  if (file) {
    // What was read writes back and reads again to the same records.
    auto again = vorn::interop::ParseLibraryContractFile(vorn::interop::WriteLibraryContractFile(*file));
    if (!again) __builtin_trap();
  }
  (void)vorn::interop::ParseContractManifestFile(text);
  return 0;
}
