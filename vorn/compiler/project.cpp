/*
 * Turns a JSON file into a checked Project, or into the first error met. LoadProject settles the
 * path, reads the text, lets Decode fill the listed fields, sets Directory and only then calls
 * validate, because relative contract entries are resolved against Directory. DiscoverProject
 * walks up from a source file and hands the first candidate it finds to LoadProject. Entries stay
 * as written in the file; resolve turns them into absolute paths when a list or a lookup needs
 * them.
 */
#include "vorn/compiler/project.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ostel/support/files.h"
#include "ostel/support/format.h"
#include "vorn/compiler/paths.h"
#include "ostel/support/text.h"

namespace vorn::compiler {

using ostel::support::Format;
using ostel::support::MakeError;
using ostel::support::NewError;

namespace {

// Follows links, and also answers false when stat fails, so a missing path goes on to
// ReadRegularFile, which reports it.
bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Uses lstat, so a link whose target is missing still counts as existing.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Error WrongShape(const std::string& path, const std::string& key) {
  // The fallback serves a document that is not an object: Decode passes an empty key, giving: the
  // "" entry must be the documented shape.
  std::string shape = "the documented shape";
  if (key == "sources" || key == "contracts") shape = "a list of paths";
  if (key == "encoding") shape = "a text value";
  return MakeError("project file %v: the %q entry must be %s", path, key, shape);
}

// Reads a list of texts; null leaves it empty.
Error ReadList(const std::string& path, const std::string& key, const nlohmann::ordered_json& value,
               std::vector<std::string>& into) {
  // Clearing first makes a repeated key, such as "Sources" after "sources", replace the earlier
  // list instead of adding to it.
  into.clear();
  if (value.is_null()) return nullptr;
  if (!value.is_array()) return WrongShape(path, key);
  for (const auto& item : value) {
    if (!item.is_string()) return WrongShape(path, key);
    into.push_back(item.get<std::string>());
  }
  return nullptr;
}

// Decodes the first JSON value of the content into the project, the first problem in document
// order winning: a syntax error before anything else, then a wrong type or an unknown key.
Error Decode(const std::string& path, const std::string& content, Project& project) {
  nlohmann::ordered_json document;
  std::istringstream in(content);
  try {
    in >> document;
  } catch (const nlohmann::ordered_json::parse_error& e) {
    return MakeError("project file %v is not valid JSON (byte %d)", path, static_cast<std::int64_t>(e.byte));
  } catch (const std::exception& e) {
    // Catches what is not a syntax error and has no byte position, such as a number too large for
    // a double.
    return MakeError("parsing project file %v: %v", path, e.what());
  }
  if (!document.is_object()) return WrongShape(path, "");
  for (const auto& [key, value] : document.items()) {
    // Keys match in any ASCII case, while the error for an unknown key quotes the original
    // spelling.
    std::string name = ostel::support::AsciiLower(key);
    if (name == "sources") {
      if (Error err = ReadList(path, "sources", value, project.Sources)) return err;
    } else if (name == "contracts") {
      if (Error err = ReadList(path, "contracts", value, project.Contracts)) return err;
    } else if (name == "encoding") {
      if (value.is_null()) {
        project.Encoding.clear();
      } else if (value.is_string()) {
        project.Encoding = value.get<std::string>();
      } else {
        return WrongShape(path, "encoding");
      }
    } else {
      return MakeError("project file %v: unknown key %s (valid keys: sources, encoding, contracts)", path,
                       ostel::support::Quote(key));
    }
  }
  return nullptr;
}

}  // namespace

std::string Project::resolve(std::string_view entry) const {
  if (!entry.empty() && entry.front() == '/') return CleanPath(entry);
  return JoinPath({Directory, entry});
}

std::string Project::SourceList() const {
  std::string out;
  for (std::size_t i = 0; i < Sources.size(); ++i) out += (i > 0 ? "," : "") + resolve(Sources[i]);
  return out;
}

std::string Project::ContractList() const {
  std::string out;
  for (std::size_t i = 0; i < Contracts.size(); ++i) out += (i > 0 ? "," : "") + resolve(Contracts[i]);
  return out;
}

// The path is made absolute first, since resolve yields absolute paths and the comparison is plain
// text equality; a path that cannot be made absolute counts as not listed.
bool Project::ContainsSource(std::string_view path) const {
  auto absolute = AbsolutePath(path);
  if (!absolute.Ok()) return false;
  for (const auto& source : Sources) {
    if (resolve(source) == absolute.Value()) return true;
  }
  return false;
}

Error Project::validate(std::string_view filePath) const {
  // An empty Encoding means none was given and passes; the match is exact, so "UTF-8" is refused
  // although keys ignore case.
  if (!Encoding.empty() && Encoding != "utf-32" && Encoding != "utf-8") {
    return MakeError("project file %v: unknown encoding %q (valid: utf-32, utf-8)", filePath, Encoding);
  }
  for (const auto& source : Sources) {
    if (ostel::support::TrimSpace(source).empty()) return MakeError("project file %v: empty source entry", filePath);
  }
  for (const auto& contract : Contracts) {
    if (ostel::support::TrimSpace(contract).empty()) {
      return MakeError("project file %v: empty contract entry", filePath);
    }
    std::string resolved = resolve(contract);
    if (!Exists(resolved)) {
      return MakeError("project file %v: contract path %q does not exist (looked at %v)", filePath, contract, resolved);
    }
  }
  return nullptr;
}

Result<Project> LoadProject(std::string_view given) {
  std::string path(given);
  if (IsDirectory(path)) {
    // A directory that itself bears the project file name is refused rather than searched for a
    // file inside.
    if (BaseOf(path) == kProjectFileName) {
      return MakeError("project file %v is a directory where the %v file was expected", path, kProjectFileName);
    }
    path = JoinPath({path, kProjectFileName});
  }
  // Looks again because the joined path may be a directory too: "named" becomes
  // "named/vorn.project".
  if (IsDirectory(path)) {
    return MakeError("project file %v is a directory where the %v file was expected", path, kProjectFileName);
  }
  auto read = ostel::support::ReadRegularFile(path, "project file");
  if (!read) return MakeError("reading project file %v: %w", path, read.Err());
  std::string content = std::move(read).Value();
  if (ostel::support::TrimSpace(content).empty()) {
    return MakeError("project file %v is empty — a project states at least one fact (sources, encoding, or contracts)",
                     path);
  }
  Project project;
  if (Error err = Decode(path, content, project)) return err;
  auto directory = AbsolutePath(DirOf(path));
  if (!directory.Ok()) return MakeError("resolving project directory of %v: %w", path, directory.Err());
  project.Directory = directory.Value();
  if (Error err = project.validate(path)) return err;
  return project;
}

Result<std::shared_ptr<Project>> DiscoverProject(std::string_view filePath) {
  auto start = AbsolutePath(DirOf(filePath));
  if (!start.Ok()) return std::shared_ptr<Project>();
  std::string directory = start.Value();
  while (true) {
    std::string candidate = JoinPath({directory, kProjectFileName});
    // The nearest candidate ends the search even if it is a directory or a dangling link; the
    // error from LoadProject is returned and no parent is tried.
    if (Exists(candidate)) {
      auto loaded = LoadProject(candidate);
      if (!loaded.Ok()) return loaded.Err();
      return std::make_shared<Project>(std::move(loaded).Value());
    }
    std::string parent = DirOf(directory);
    // The root is its own parent, which ends the loop.
    if (parent == directory) return std::shared_ptr<Project>();
    directory = parent;
  }
}

}  // namespace vorn::compiler
