/*
 * Looks up a routine's label by id in an array expanded from the table that also numbers the enum;
 * out-of-range ids give the empty text.
 */
#include "ostel/platform/runtime.h"

namespace ostel::platform {

namespace {

constexpr std::string_view kRuntimeLabels[] = {
#define OSTEL_RUNTIME_FUNCTION_LABEL(name, label) label,
    OSTEL_RUNTIME_FUNCTIONS(OSTEL_RUNTIME_FUNCTION_LABEL)
#undef OSTEL_RUNTIME_FUNCTION_LABEL
};

}  // namespace

std::string_view GetRuntimeLabel(RuntimeFunction function) {
  auto id = static_cast<std::int32_t>(function);
  if (id < 0 || id >= RuntimeFunctionCount) return {};
  return kRuntimeLabels[id];
}

}  // namespace ostel::platform
