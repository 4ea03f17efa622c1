// Where the language's prebuilt archives are looked for: beside the compiler's own executable,
// beside the standard library archive, and in /usr/lib.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::compiler {

// The directory of the running executable; empty when it cannot be determined.
std::string ExecutableDirectory();

// The file beside the executable when it exists there, else "/usr/lib/<name>".
std::string ResolveStandardLibraryArchive(std::string_view fileName);
// Beside the executable, beside the standard library archive, and in /usr/lib, in that order.
std::vector<std::string> SdkArchiveCandidates(std::string_view fileName, std::string_view standardLibraryPath);
// The first candidate that exists and true, else the last candidate and false.
std::pair<std::string, bool> ResolveSdkArchive(std::string_view fileName, std::string_view standardLibraryPath);

}  // namespace vorn::compiler
