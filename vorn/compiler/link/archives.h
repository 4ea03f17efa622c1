// The inputs every link needs besides the units' own assembly files: where the language's
// prebuilt archives are found, and the three assembly files the compiler writes for a link (the
// runtime unit, the fixed-arena heap and the stack request).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostel/platform/platform.h"
#include "ostel/support/error.h"

namespace vorn::compiler::link {

using ostel::support::Error;
using ostel::support::Result;

inline constexpr std::string_view kArenaSymbol = "__vorn_arena";
inline constexpr std::string_view kArenaSizeSymbol = "__vorn_arena_size";
inline constexpr std::string_view kStackRequestSymbol = "__vorn_stack_request";

// The directory of the running executable; empty when it cannot be determined.
std::string ExecutableDirectory();

// The archive beside the compiler's executable when it exists there, else "/usr/lib/<name>"
// whether or not that exists.
std::string ResolveStandardLibraryArchive(std::string_view fileName);
// Beside the executable (when its directory is known), beside the standard library archive
// (when one is given) and in /usr/lib, in that order.
std::vector<std::string> SdkArchiveCandidates(std::string_view fileName, std::string_view standardLibraryPath);
// The first candidate that exists and true; else the last candidate and false.
std::pair<std::string, bool> ResolveSdkArchive(std::string_view fileName, std::string_view standardLibraryPath);

// The same searches with the executable's directory given (empty: unknown).
std::string ResolveStandardLibraryArchiveFrom(std::string_view executableDirectory, std::string_view fileName);
std::vector<std::string> SdkArchiveCandidatesFrom(std::string_view executableDirectory, std::string_view fileName,
                                                  std::string_view standardLibraryPath);
std::pair<std::string, bool> ResolveSdkArchiveFrom(std::string_view executableDirectory, std::string_view fileName,
                                                   std::string_view standardLibraryPath);

// The text of the fixed-arena object and of the stack-request object. Both hold only assembler
// directives that either target's assembler accepts in either syntax.
std::string FixedArenaObjectText(std::int64_t sizeBytes);
std::string StackRequestObjectText(std::int64_t sizeBytes);

// Write the texts to the path (created or truncated, permission bits 0644 before the umask). The
// error is the file system's.
Error WriteFixedArenaObject(const std::string& assemblyPath, std::int64_t sizeBytes);
Error WriteStackRequestObject(const std::string& assemblyPath, std::int64_t sizeBytes);

// The back end's runtime unit in its text form: the target's assembly-written runtime routines
// for the platform and syntax, carrying the source path, the driver's display name and the
// checked-heap flag.
using RuntimeUnitText = std::function<Result<std::string>(const ostel::platform::TargetPlatform& platform,
                                                          ostel::platform::AssemblySyntax syntax,
                                                          const std::string& sourcePath,
                                                          const std::string& displayName, bool checkedHeap)>;

// Writes the runtime unit that the back end makes to the path (created or truncated, permission
// bits 0666 before the umask); a file that could not be written whole is removed again. Without a
// back end the error says so.
Error PersistRuntime(const RuntimeUnitText& backend, const ostel::platform::TargetPlatform& platform,
                     ostel::platform::AssemblySyntax syntax, const std::string& runtimeAssemblyPath,
                     const std::string& displayName, bool checkedHeap);

// Whether a runtime function id belongs to the device runtime: every "__vorn_gpu_" routine.
bool IsDeviceRuntimeFunction(std::int64_t id);

// The extra linker arguments of the device floor: the device floor archive (found as an engine
// archive, its path used whether or not it exists), "-L/usr/lib/wsl/lib" when that directory
// exists, and "-lcuda".
std::vector<std::string> DeviceLinkFlags(std::string_view deviceArchiveName, std::string_view standardLibraryPath);

}  // namespace vorn::compiler::link
