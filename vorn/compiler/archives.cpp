/*
 * Builds the paths where prebuilt archives may lie and picks one by probing the file system. The
 * lookups start from the running executable's directory, which is read anew on each call through
 * Linux's /proc, and fall back to /usr/lib. The fallback path is returned without proof that the
 * file exists; only the SDK lookup tells its caller so, through the bool.
 */
#include "vorn/compiler/archives.h"

#include <sys/stat.h>
#include <unistd.h>

#include "vorn/compiler/paths.h"

namespace vorn::compiler {

namespace {

// Success means the path exists and can be reached; a directory or a file without read permission
// passes too.
bool StatusReadable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string ExecutableDirectory() {
  char buffer[4096];
  // readlink writes no terminating zero, so the view below is bounded by the returned length.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  return DirOf(std::string_view(buffer, static_cast<std::size_t>(length)));
}

std::string ResolveStandardLibraryArchive(std::string_view fileName) {
  std::string directory = ExecutableDirectory();
  if (!directory.empty()) {
    std::string beside = JoinPath({directory, fileName});
    if (StatusReadable(beside)) return beside;
  }
  return "/usr/lib/" + std::string(fileName);
}

std::vector<std::string> SdkArchiveCandidates(std::string_view fileName, std::string_view standardLibraryPath) {
  std::vector<std::string> candidates;
  std::string directory = ExecutableDirectory();
  if (!directory.empty()) candidates.push_back(JoinPath({directory, fileName}));
  if (!standardLibraryPath.empty()) candidates.push_back(JoinPath({DirOf(standardLibraryPath), fileName}));
  candidates.push_back("/usr/lib/" + std::string(fileName));
  return candidates;
}

std::pair<std::string, bool> ResolveSdkArchive(std::string_view fileName, std::string_view standardLibraryPath) {
  auto candidates = SdkArchiveCandidates(fileName, standardLibraryPath);
  for (const auto& candidate : candidates) {
    if (StatusReadable(candidate)) return {candidate, true};
  }
  // The list is never empty, because the /usr/lib entry is added unconditionally and last.
  return {candidates.back(), false};
}

}  // namespace vorn::compiler
