#include "vorn/interop/error.h"
#include "vorn/interop/validation_impl.h"

namespace vorn::interop {

Result<std::int32_t> resolveTypeFingerprintVersion(const TypeContract& type, std::string_view typeName,
                                                   std::string_view libraryName) {
  switch (type.FingerprintVersion) {
    case 0:
      return kLatestTypeFingerprintVersion;
    case 1:
    case 2:
      return type.FingerprintVersion;
    default:
      return NewInteropError(kInvalidFingerprintVersion, nullptr, type.FingerprintVersion, typeName, libraryName,
                             kLatestTypeFingerprintVersion);
  }
}

}  // namespace vorn::interop
