/*
 * Turns a link profile into its text and makes the interoperability unit by handing the compiler's
 * built-in files to the general factory, whose error is passed on unchanged.
 */
#include "vorn/interop/interop.h"

#include <array>

#include "ostel/support/names.h"
#include "vorn/interop/embedded.h"
#include "vorn/interop/interop_impl.h"

namespace vorn::interop {

namespace {

constexpr std::array<ostel::support::NameEntry<ExternalLinkProfile>, 2> kProfileNames{{
    {ExternalLinkProfile::Static, "static"},
    {ExternalLinkProfile::Shared, "shared"},
}};

}  // namespace

std::string String(ExternalLinkProfile profile) {
  return ostel::support::NameOf(std::span<const ostel::support::NameEntry<ExternalLinkProfile>>(kProfileNames),
                                profile);
}

Result<std::unique_ptr<InteroperabilityUnit>> newInteroperabilityUnit(ExternalLinkProfile profile) {
  auto unit = newInteroperabilityUnitFrom(profile, CompilerBuiltInFiles());
  if (!unit) return unit.Err();
  // The pointer is the unit's sole owner and cannot be copied, so it is moved out of the inner
  // result.
  return std::unique_ptr<InteroperabilityUnit>(std::move(unit).Value());
}

}  // namespace vorn::interop
