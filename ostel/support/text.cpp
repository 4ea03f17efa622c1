/*
 * Builds a fresh string for each result, so nothing returned refers back to the view that was
 * passed in.
 */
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
  // The cast matters because tolower is undefined for a negative char.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

std::string LastPathElement(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? "." : "/";
  // For "a/b//" end is 3 and slash 1, giving "b".
  const std::size_t slash = path.rfind('/', end - 1);
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end - start));
}

}  // namespace ostel::support
