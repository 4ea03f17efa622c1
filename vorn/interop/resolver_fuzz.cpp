// Feeds arbitrary contract files to resolution under both ABIs and both string encodings: every
// library that the reader accepts must resolve or end in a diagnostic, never in a crash. The
// libraries go to the unit as read, without the loader's checks, so that resolution meets the
// contracts that those checks would have refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostel/typesystem/typesystem.h"
#include "vorn/interop/embedded.h"
#include "vorn/interop/interop_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ostel::platform::ApplicationBinaryInterface;
  using ostel::platform::StringEncoding;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = vorn::interop::ParseLibraryContractFile(text);
  if (!file) return 0;
  auto files = std::make_shared<vorn::interop::MemoryFileSet>();
  files->Put("default_library_contracts.json", R"({"libraries":[]})");
  auto unit = vorn::interop::newInteroperabilityUnitFrom(vorn::interop::ExternalLinkProfile::Static, files);
  if (!unit) __builtin_trap();
  (*unit)->Contracts.Libraries = file->Libraries;
  for (auto abi : {ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64}) {
    for (auto encoding : {StringEncoding::Utf8, StringEncoding::Utf32}) {
      auto registry = ostel::typesystem::NewTypeRegistry(abi, encoding);
      (void)(*unit)->ResolveContractSurface(encoding, *registry);
      // Kept functions refer to this registry's descriptors.
      (*unit)->Cache.clear();
    }
  }
  return 0;
}
