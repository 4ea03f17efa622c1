// Helpers shared by the package's tests.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "ostel/errors/errors.h"
#include "ostel/support/error.h"

namespace holvet::emitter::x86_64::testing {

// The code, component and text of the diagnostic a panic carries; code 0 when nothing panicked.
struct Raised {
  int code = 0;
  ostel::errors::Component component{};
  std::string text;
};

inline Raised Catch(const std::function<void()>& f) {
  try {
    f();
  } catch (const ostel::support::Panic& panic) {
    auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
    if (!diagnostic) return {-1, {}, panic.what()};
    return {diagnostic->Code(), diagnostic->attribution().component, diagnostic->Message()};
  }
  return {};
}

}  // namespace holvet::emitter::x86_64::testing
