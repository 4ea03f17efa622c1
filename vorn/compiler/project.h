// The project file "vorn.project": the sources, string encoding and contracts of a build.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/error.h"

namespace vorn::compiler {

using ostel::support::Error;
using ostel::support::Result;

inline constexpr std::string_view kProjectFileName = "vorn.project";

struct Project {
  std::vector<std::string> Sources;
  std::string Encoding;
  std::vector<std::string> Contracts;
  // The absolute directory that holds the file (not part of the file).
  std::string Directory;

  // The resolved entries, in file order, joined with ",".
  std::string SourceList() const;
  std::string ContractList() const;
  // Whether the project lists the file.
  bool ContainsSource(std::string_view path) const;

  // An absolute entry cleaned, any other joined to the project's directory.
  std::string resolve(std::string_view entry) const;
  Error validate(std::string_view filePath) const;
};

// Loads and checks the file at path, or the "vorn.project" inside path when it is a directory.
Result<Project> LoadProject(std::string_view path);

// Searches from the file's directory upwards; none (and no error) when no directory holds one.
Result<std::shared_ptr<Project>> DiscoverProject(std::string_view filePath);

}  // namespace vorn::compiler
