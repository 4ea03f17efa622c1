// The validation of a format string against the types of its payload: pure, it reports nothing
// and answers the specifiers' details for the call check to report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/typesystem/descriptor.h"

namespace vorn::analyzer {

enum class formatStringMode : std::int32_t { None = 0, Write = 1, Read = 2 };

enum class formatSpecifierType : std::int32_t {
  SignedDecimal = 0,
  Unsigned = 1,
  Floating = 2,
  Character = 3,
  String = 4,
  // A '%' conversion with flags, width or precision.
  Percent = 5,
  Malformed = 6,
};

struct formatSpecifier {
  // 1-based among the specifiers found.
  std::int64_t position = 0;
  std::string raw;
  formatSpecifierType kind = formatSpecifierType::Malformed;
  // Byte offsets in the format, end exclusive.
  std::size_t start = 0;
  std::size_t end = 0;
};

struct formatStringValidation {
  bool valid = false;
  std::int64_t expectedCount = 0;
  std::int64_t actualCount = 0;
  // Pairwise aligned: the specifier position of each detail.
  std::vector<std::int64_t> errorPositions;
  std::vector<std::string> errorDetails;
  // Empty when nothing was rewritten.
  std::string rewrittenFormat;
};

// The specifiers in order ("%%" is none); a percent sign that starts no specifier, or one with an
// argument index, is a malformed specifier.
std::vector<formatSpecifier> extractFormatSpecifiers(std::string_view format);
// "hh", "ll", one of h l j z t L before the conversion, or empty.
std::string extractLengthModifier(std::string_view raw);
bool checkDatatypeCompatibility(const formatSpecifier& specifier, const ostel::typesystem::TypeDescriptor* type,
                                formatStringMode mode);
// (a character conversion of a unicode value, whether the encoding rule holds).
std::pair<bool, bool> checkEncodingCompatibility(const formatSpecifier& specifier,
                                                 const ostel::typesystem::TypeDescriptor* type,
                                                 ostel::platform::StringEncoding encoding);
// The whole length of the format is read, U+0000 included.
formatStringValidation validateFormatString(std::string_view format,
                                            const std::vector<const ostel::typesystem::TypeDescriptor*>& types,
                                            formatStringMode mode, ostel::platform::StringEncoding encoding);

}  // namespace vorn::analyzer
