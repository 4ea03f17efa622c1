#include "ostel/support/text.h"

#include <cctype>
#include <cstring>

namespace ostel::support {

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ErrnoReason(int errnoValue) {
  std::string reason = std::strerror(errnoValue);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace ostel::support
