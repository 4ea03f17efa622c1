// Small text helpers shared by the command line, the project files and the assembler writers.
#pragma once

#include <string>
#include <string_view>

namespace ostel::support {

// The text with its ASCII letters in lower case; other bytes (UTF-8 included) stay as they are.
std::string AsciiLower(std::string_view text);

// The system's words for an errno value, starting in lower case so that they read on after a
// colon ("open x: permission denied").
std::string ErrnoReason(int errnoValue);

// The last element of a path, trailing separators ignored: "." for the empty path, "/" for a path
// of separators only.
std::string LastPathElement(std::string_view path);

}  // namespace ostel::support
