/*
 * Turns the source, contract and build paths a user gives into checked paths, and derives from
 * them the names of the output files. The lexical helpers build on CleanPath, which never touches
 * the disk, so symbolic links are not resolved by them. The ensure functions do reach the file
 * system: they open sources, create directories and probe for write access, and they report
 * failure in the err field of their result. The results of the source and build checks feed the
 * target step, which places one assembly file per source below the build directory.
 */
#include "vorn/compiler/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "ostel/support/files.h"
#include "ostel/support/format.h"
#include "ostel/support/text.h"

namespace vorn::compiler {

using ostel::support::NewError;
using ostel::support::Result;

// The three-digit numbers make text order equal to number order, so ".090.ssa" lists before
// ".100.out-of-ssa". Dominance has the enumeration value 9 but sorts at 060, ahead of Liveness at
// 070. There is no default case; a value outside the enumeration reaches the final return.
std::string_view Suffix(extension e) {
  switch (e) {
    case extension::Build:
      return ".000.build";
    case extension::Diagnostics:
      return ".010.diagnostics";
    case extension::Tokens:
      return ".020.tokens";
    case extension::Ast:
      return ".030.ast";
    case extension::Quarvel:
      return ".040.quarvel";
    case extension::Cfg:
      return ".050.cfg";
    case extension::Liveness:
      return ".070.liveness";
    case extension::ReachingDefinitions:
      return ".080.reaching-definitions";
    case extension::Dominance:
      return ".060.dominance";
    case extension::Ssa:
      return ".090.ssa";
    case extension::OutOfSsa:
      return ".100.out-of-ssa";
    case extension::Assembly:
      return ".120.assembly";
    case extension::Memory:
      return ".140.memory";
    case extension::Optimization:
      return ".130.optimization";
    case extension::Placement:
      return ".110.placement";
    case extension::Json:
      return ".json";
    case extension::Text:
      return ".txt";
    case extension::CSource:
      return ".c";
    case extension::StaticLibrary:
      return ".a";
    case extension::SharedObject:
      return ".so";
    case extension::AssemblySource:
      return ".s";
    case extension::Object:
      return ".o";
    case extension::Ensure:
      return ".ensure";
  }
  return "";
}

// The error number is a parameter, so a caller must pass errno before another call can change it.
// The text has the form "stat nope.vorn: no such file or directory".
Error SystemError(std::string_view operation, std::string_view path, int errnoValue) {
  return NewError(std::string(operation) + " " + std::string(path) + ": " + ostel::support::ErrnoReason(errnoValue));
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  // These are views into the argument, so nothing is copied until the result is assembled.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    std::string_view element = path.substr(start, i - start);
    // An empty element appears here when the path ends in slashes, as the scan then stops at the
    // end with nothing collected.
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels the element before it unless that is itself a kept "..". With nothing to
      // cancel, it is dropped at the root and kept in a relative path: "/../a" gives "/a", while
      // "a/../.." first empties the list and then keeps one "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // A relative path that cancels itself out, such as "a/..", leaves no elements and must still
  // name a directory.
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto part : parts) {
    // Skipping empty parts keeps a leading one from turning the result into an absolute path: {"",
    // "x"} gives "x", not "/x". If all parts are empty the result is "", unlike CleanPath, which
    // gives ".".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? std::string() : CleanPath(joined);
}

std::string DirOf(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the piece that is cleaned. For "/x.vorn" the piece is "/", whereas cutting
  // before the slash would leave "" and yield ".".
  return CleanPath(path.substr(0, slash + 1));
}

// Trailing slashes are ignored, so "a/b//" gives "b". A path made of slashes alone shrinks to one
// and is returned as "/".
std::string BaseOf(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Scans from the end and stops at a slash, so a dot in a directory name does not count. The last
// dot decides and is part of the result: "x.010.diagnostics.json" gives ".json".
std::string ExtOf(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> AbsolutePath(std::string_view path) {
  if (IsAbsolutePath(path)) return CleanPath(path);
  char buffer[4096];
  // A working directory that does not fit in the buffer with its terminator makes getcwd fail, and
  // that is reported like other failures.
  if (::getcwd(buffer, sizeof buffer) == nullptr) return SystemError("getwd", "", errno);
  return JoinPath({buffer, path});
}

// Drops the shared leading elements, then climbs once for each element left in base and descends
// into what is left of target. From "/p/a" to "/p/b/c" one element is shared, which gives
// "../b/c"; equal paths give ".".
std::string RelativePath(std::string_view base, std::string_view target) {
  auto split = [](std::string_view p) {
    std::vector<std::string> out;
    std::string clean = CleanPath(p);
    std::size_t i = 0;
    while (i < clean.size()) {
      while (i < clean.size() && clean[i] == '/') ++i;
      std::size_t start = i;
      while (i < clean.size() && clean[i] != '/') ++i;
      // CleanPath returns "." for an empty path, and that must not count as an element.
      if (i > start && clean.substr(start, i - start) != ".") out.push_back(clean.substr(start, i - start));
    }
    return out;
  };
  auto b = split(base);
  auto t = split(target);
  std::size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  std::string out;
  for (std::size_t k = common; k < b.size(); ++k) out += out.empty() ? ".." : "/..";
  for (std::size_t k = common; k < t.size(); ++k) {
    if (!out.empty()) out += '/';
    out += t[k];
  }
  return out.empty() ? "." : out;
}

std::vector<std::string> getSourcePathSet(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto comma = list.find(',', start);
    auto piece = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out.emplace_back(ostel::support::TrimSpace(piece));
    // The exit comes after the piece is stored, so n commas give n + 1 pieces: "a," yields "a" and
    // "", and an empty list yields one empty piece.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

using ostel::support::RefuseSpecialFile;

namespace {

// File descriptors held open until a check ends.
class OpenFiles {
 public:
  // Runs on whichever return ends the check, so a failing source also releases the descriptors
  // opened for the sources before it.
  ~OpenFiles() {
    for (int fd : fds_) ::close(fd);
  }
  void Keep(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};

}  // namespace

SourcePathCheck ensureSourcePathSet(const std::vector<std::string>& paths) {
  SourcePathCheck check;
  OpenFiles open;
  std::vector<std::string> contracts;
  // Failure returns a fresh result holding just the error, so callers never see a partly filled
  // path list.
  auto fail = [&](Error err) {
    SourcePathCheck failed;
    failed.err = std::move(err);
    return failed;
  };
  for (const auto& given : paths) {
    std::string path = CleanPath(given);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      // Other stat failures, such as a denied directory, fall through to the open below, whose own
      // error is then reported.
      if (errno == ENOENT) return fail(SystemError("stat", path, ENOENT));
    } else if (Error err = RefuseSpecialFile(given, info.st_mode, "source file")) {
      // The message quotes the path as the user typed it, not the cleaned form.
      return fail(err);
    }
    auto absolute = AbsolutePath(path);
    if (!absolute.Ok()) return fail(absolute.Err());
    // Non-blocking, so that a FIFO put in place since the look above cannot hold the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(SystemError("open", path, errno));
    open.Keep(fd);
    // Looks at the file that was really opened, since the name may have come to mean another file
    // after the first stat.
    if (::fstat(fd, &info) == 0) {
      if (Error err = RefuseSpecialFile(given, info.st_mode, "source file")) return fail(err);
    }
    check.paths.push_back(path);
    check.absolutePaths.push_back(absolute.Value());
    std::string contract = JoinPath({DirOf(path), kContractFileName});
    // A contract is optional: when this open fails, the source is taken to have none beside it.
    int cfd = ::open(contract.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (cfd >= 0) {
      open.Keep(cfd);
      if (::fstat(cfd, &info) == 0) {
        if (Error err = RefuseSpecialFile(contract, info.st_mode, "contract file")) return fail(err);
      }
      bool seen = false;
      // Contracts are compared by cleaned path, so "a/x.vorn" and "./a/y.vorn" both lead to
      // "a/vorn.external" and count once.
      for (const auto& c : contracts) seen = seen || c == contract;
      if (!seen) contracts.push_back(contract);
    }
  }
  // Tested after the loop, so a source that cannot be used is reported in preference to a surplus
  // contract.
  if (contracts.size() > 1) return fail(NewError("only one external-file is supported across all source files"));
  if (contracts.size() == 1) check.contractPath = contracts.front();
  return check;
}

Result<std::string> resolveExternalContractPath(std::string_view given) {
  std::string path(given);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return SystemError("stat", path, errno);
  // A directory stands for the contract file inside it. Any other path is returned exactly as
  // given, without cleaning.
  if (S_ISDIR(info.st_mode)) {
    std::string inside = JoinPath({path, kContractFileName});
    if (::stat(inside.c_str(), &info) != 0) return SystemError("stat", inside, errno);
    if (Error err = RefuseSpecialFile(inside, info.st_mode, "contract file")) return err;
    return inside;
  }
  if (Error err = RefuseSpecialFile(path, info.st_mode, "contract file")) return err;
  return path;
}

namespace {

// mkdir -p with mode 0755.
Error MakeDirectories(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return nullptr;
    return SystemError("mkdir", path, ENOTDIR);
  }
  std::string parent = DirOf(path);
  // Climbs until an existing directory is met, then creates on the way back: with just "out"
  // present, "out/a/b" makes "out/a" first. The root and "." end the climb, as they have no parent
  // to create.
  if (parent != path && parent != "." && parent != "/") {
    if (Error err = MakeDirectories(parent)) return err;
  }
  // EEXIST is accepted because another process may create the directory after the first stat. The
  // stat that follows confirms that what now exists is a directory.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return SystemError("mkdir", path, errno);
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return SystemError("mkdir", path, ENOTDIR);
  return nullptr;
}

}  // namespace

BuildPath ensureBuildPath(std::string_view given) {
  BuildPath out;
  std::string path = CleanPath(given);
  // Cleaning comes first, so spellings such as "./" or "//" reach this test as "." or "/" and also
  // select the default.
  if (path == "." || path.empty() || path == "/") path = std::string(kDefaultBuildDirectory);
  struct stat info {};
  // Caught ahead of MakeDirectories so that this case gets its own wording instead of the
  // system's.
  if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    out.err = NewError("build path is not a directory");
    return out;
  }
  if (Error err = MakeDirectories(path)) {
    out.err = err;
    return out;
  }
  if (::stat(path.c_str(), &info) != 0) {
    out.err = SystemError("stat", path, errno);
    return out;
  }
  // Write access is tested by creating a real file, "build/out.ensure" for the default directory.
  // That name is reserved for the probe: a file already using it is truncated and then removed.
  std::string probe = getFullPath(path, kProbeFileName, {extension::Ensure});
  int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    out.err = SystemError("open", probe, errno);
    return out;
  }
  // The result is examined after the probe has been closed and unlinked, so a failure here does
  // not leave the file behind.
  auto absolute = AbsolutePath(path);
  ::close(fd);
  ::unlink(probe.c_str());
  if (!absolute.Ok()) {
    out.err = absolute.Err();
    return out;
  }
  out.directory = path;
  out.absoluteDirectory = absolute.Value();
  return out;
}

std::string findCommonBasePath(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  if (paths.size() == 1) return DirOf(paths.front());
  std::vector<std::string> cleaned;
  std::vector<std::vector<std::string>> elements;
  std::size_t smallest = SIZE_MAX;
  for (const auto& p : paths) {
    cleaned.push_back(CleanPath(p));
    std::vector<std::string> split;
    std::string_view text = cleaned.back();
    std::size_t start = 0;
    while (true) {
      // An absolute path starts with an empty element, so "/p/x" splits into "", "p" and "x". That
      // empty element stands for the root in the comparison.
      auto slash = text.find('/', start);
      split.emplace_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    smallest = std::min(smallest, split.size());
    elements.push_back(std::move(split));
  }
  std::vector<std::string> common;
  for (std::size_t i = 0; i < smallest; ++i) {
    bool same = true;
    for (const auto& e : elements) same = same && e[i] == elements.front()[i];
    if (!same) break;
    common.push_back(elements.front()[i]);
  }
  if (common.empty()) return "";
  // When the root is all that is shared, joining would give "", so it is spelled out.
  if (common.size() == 1 && common.front().empty()) return "/";
  std::string joined;
  for (std::size_t i = 0; i < common.size(); ++i) {
    if (i > 0) joined += '/';
    joined += common[i];
  }
  // Identical paths share the file name too: "/p/x.vorn" given twice has itself as common prefix,
  // and DirOf brings that back to "/p". Paths that differ stop matching earlier, at a directory.
  bool allEqual = true;
  for (const auto& c : cleaned) allEqual = allEqual && c == cleaned.front();
  return allEqual ? DirOf(joined) : joined;
}

TargetPaths getTargetPathSet(const std::vector<std::string>& sources, const std::vector<std::string>& absoluteSources,
                             std::string_view buildDirectory, std::string_view absoluteBuildDirectory) {
  TargetPaths out;
  // Empty lists or lists of different length give an empty result without an error. Both lists
  // must describe the same sources in the same order.
  if (sources.empty() || sources.size() != absoluteSources.size()) return out;
  std::string base = findCommonBasePath(absoluteSources);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // With base "/p", the source "/p/v1..2/y.vorn" has the relative directory "v1..2", which
    // becomes "v1__parent__2" and gives "build/v1__parent__2/y.s". A source directly in the base
    // gives ".", which sanitizing turns into "".
    std::string sub = sanitizePathForFilesystem(RelativePath(base, DirOf(absoluteSources[i])));
    std::string name = getBaseFileNameWithoutExtension(CleanPath(sources[i]));
    std::string directory = sub.empty() ? CleanPath(buildDirectory) : JoinPath({buildDirectory, sub});
    std::string absoluteDirectory =
        sub.empty() ? CleanPath(absoluteBuildDirectory) : JoinPath({absoluteBuildDirectory, sub});
    out.paths.push_back(getFullPath(directory, name, {extension::AssemblySource}));
    out.absolutePaths.push_back(getFullPath(absoluteDirectory, name, {extension::AssemblySource}));
  }
  return out;
}

TargetPaths ensureTargetPathSet(const std::vector<std::string>& sources,
                                const std::vector<std::string>& absoluteSources, std::string_view buildDirectory,
                                std::string_view absoluteBuildDirectory) {
  TargetPaths out = getTargetPathSet(sources, absoluteSources, buildDirectory, absoluteBuildDirectory);
  std::set<std::string> made;
  for (const auto& target : out.absolutePaths) {
    std::string directory = DirOf(target);
    // Sources from one directory share a target directory, which is created once.
    if (!made.insert(directory).second) continue;
    if (Error err = MakeDirectories(directory)) {
      // The path lists stay filled when this fails, unlike in ensureSourcePathSet, so err has to
      // be checked before they are used.
      out.err = err;
      return out;
    }
  }
  return out;
}

std::string sanitizePathForFilesystem(std::string_view path) {
  if (path == "." || path.empty()) return "";
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    // Replaces each pair of dots from left to right, even inside a name, so "..." becomes
    // "__parent__." with one dot left. At the last character substr returns one character and
    // cannot match.
    if (path.substr(i, 2) == "..") {
      out += kParentReplacement;
      i += 2;
    } else {
      out += path[i++];
    }
  }
  return out;
}

std::string getBaseFileNameWithoutExtension(std::string_view path) {
  std::string base = BaseOf(path);
  // Only the last extension goes: "x.tar.s" keeps "x.tar", and a name such as ".vorn" leaves "".
  std::string ext = ExtOf(base);
  return base.substr(0, base.size() - ext.size());
}

std::string getFullPath(std::string_view directory, std::string_view name,
                        std::initializer_list<extension> extensions) {
  std::string out = JoinPath({directory, name});
  // Suffixes are appended in the order given, after the join has been cleaned: Diagnostics then
  // Json gives "x.010.diagnostics.json".
  for (auto e : extensions) out += Suffix(e);
  return out;
}

std::string replaceFileExtension(std::string_view path, extension e) {
  std::string ext = ExtOf(path);
  // A path without an extension simply gains the suffix. The rest of the path is kept as written,
  // not cleaned.
  return std::string(path.substr(0, path.size() - ext.size())) + std::string(Suffix(e));
}

std::vector<std::string> replaceFileExtensions(const std::vector<std::string>& paths, extension e) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(replaceFileExtension(p, e));
  return out;
}

IntermediateBase toIntermediateBaseFilePath(std::string_view targetPath) {
  // Computes names and creates nothing: "build/a/x.s" gives the folder "build/a/export" and the
  // base name "x".
  return {JoinPath({DirOf(targetPath), kExportFolderName}), getBaseFileNameWithoutExtension(targetPath)};
}

}  // namespace vorn::compiler
