// The file-system side of the driver: source, contract, build and target paths, and the name
// helpers every output file is built with. Path handling is lexical with "/" as the separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/error.h"

namespace vorn::compiler {

using ostel::support::Error;

// File suffixes. The stage suffixes carry a number that orders an export folder's listing by the
// order in which the phases run; their enumeration values do not follow that order.
enum class extension : int {
  Build = 1,
  Diagnostics = 2,
  Tokens = 3,
  Ast = 4,
  Quarvel = 5,
  Cfg = 6,
  Liveness = 7,
  ReachingDefinitions = 8,
  Dominance = 9,
  Ssa = 10,
  OutOfSsa = 11,
  Assembly = 12,
  Memory = 13,
  Optimization = 14,
  Placement = 15,
  Json = 16,
  Text = 17,
  CSource = 18,
  StaticLibrary = 19,
  SharedObject = 20,
  AssemblySource = 21,
  Object = 22,
  Ensure = 23,
};

// The suffix of an extension ("" for a value outside the table).
std::string_view Suffix(extension e);

inline constexpr std::string_view kContractFileName = "vorn.external";
inline constexpr std::string_view kDefaultBuildDirectory = "build";
inline constexpr std::string_view kProbeFileName = "out";
inline constexpr std::string_view kExportFolderName = "export";
inline constexpr std::string_view kParentReplacement = "__parent__";

// Lexical path operations.
std::string CleanPath(std::string_view path);
std::string JoinPath(std::initializer_list<std::string_view> parts);
std::string DirOf(std::string_view path);
std::string BaseOf(std::string_view path);
std::string ExtOf(std::string_view path);
bool IsAbsolutePath(std::string_view path);
// The cleaned absolute form against the working directory.
ostel::support::Result<std::string> AbsolutePath(std::string_view path);
// The path of target relative to base (both cleaned absolute paths), lexically.
std::string RelativePath(std::string_view base, std::string_view target);

// Splits at every comma and trims each piece; empty pieces are kept.
std::vector<std::string> getSourcePathSet(std::string_view list);

struct SourcePathCheck {
  std::vector<std::string> paths;
  std::vector<std::string> absolutePaths;
  std::string contractPath;
  Error err;
};

// Cleans, makes absolute and opens every source, and finds the one contract beside them.
SourcePathCheck ensureSourcePathSet(const std::vector<std::string>& paths);

// A contract path: the file itself, or "vorn.external" inside a directory.
ostel::support::Result<std::string> resolveExternalContractPath(std::string_view path);

struct BuildPath {
  std::string directory;
  std::string absoluteDirectory;
  Error err;
};
// Resolves ("", "." and "/" stand for "build"), creates and probes a directory for writing.
BuildPath ensureBuildPath(std::string_view path);

// The deepest directory that holds all the given absolute paths.
std::string findCommonBasePath(const std::vector<std::string>& paths);

struct TargetPaths {
  std::vector<std::string> paths;
  std::vector<std::string> absolutePaths;
  Error err;
};
// One assembly file per source, mirroring the sources' layout below their common base.
TargetPaths getTargetPathSet(const std::vector<std::string>& sources, const std::vector<std::string>& absoluteSources,
                             std::string_view buildDirectory, std::string_view absoluteBuildDirectory);
// The same, creating each target directory.
TargetPaths ensureTargetPathSet(const std::vector<std::string>& sources,
                                const std::vector<std::string>& absoluteSources, std::string_view buildDirectory,
                                std::string_view absoluteBuildDirectory);

std::string sanitizePathForFilesystem(std::string_view path);
std::string getBaseFileNameWithoutExtension(std::string_view path);
std::string getFullPath(std::string_view directory, std::string_view name,
                        std::initializer_list<extension> extensions = {});
std::string replaceFileExtension(std::string_view path, extension e);
std::vector<std::string> replaceFileExtensions(const std::vector<std::string>& paths, extension e);

struct IntermediateBase {
  std::string folder;
  std::string baseName;
};
// The export folder beside a target file and the target's base name without its extension.
IntermediateBase toIntermediateBaseFilePath(std::string_view targetPath);

// The error of a failed system call on a path, in the operating system's words.
Error SystemError(std::string_view operation, std::string_view path, int errnoValue);

}  // namespace vorn::compiler
