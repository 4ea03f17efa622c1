// What the generator keeps of a regex literal's pattern text for the unit: its automaton, compiled
// at the text's first literal call, and the constant tables the calls over it share.
#pragma once

#include <optional>
#include <string>

#include "ostel/typesystem/descriptor.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/regex/regex.h"

namespace vorn::generator {

struct generator::regexPattern {
  // None when the regex compiler refuses the text.
  std::optional<regex::Machine> machine;
  // The tables' name suffix: the first 32 hexadecimal digits of the text's SHA-256 digest.
  std::string suffix;
  // Each table's address type once the first call registered it, transition table first; the
  // class tables stay unset while the automaton has 8 class ranges or fewer.
  const ostel::typesystem::TypeDescriptor* transitions = nullptr;
  const ostel::typesystem::TypeDescriptor* flags = nullptr;
  const ostel::typesystem::TypeDescriptor* classLows = nullptr;
  const ostel::typesystem::TypeDescriptor* classHighs = nullptr;
  const ostel::typesystem::TypeDescriptor* classNumbers = nullptr;
};

// The suffix of a pattern text's table names.
std::string regexTableSuffix(const std::string& pattern);

}  // namespace vorn::generator
