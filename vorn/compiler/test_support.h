// Helpers for the driver's and the command line's tests: a scratch directory that the test
// works in, and small file helpers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vorn/compiler/driver.h"

namespace vorn::compiler::testing {

// Creates a fresh directory, makes it the working directory, and removes it afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The exit status and the captured output of a program run without arguments.
inline std::pair<int, std::string> RunProgram(const std::string& path) {
  std::string output;
  FILE* pipe = popen(("'" + path + "' 2>&1").c_str(), "r");
  if (!pipe) return {-1, output};
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A compilation of the sources into "out" for the host platform, with the export when wanted.
inline DriverArguments PipelineArguments(const std::string& sources, bool exportWanted) {
  DriverArguments arguments;
  arguments.Options = DriverOption::Compile;
  if (exportWanted) arguments.Options |= DriverOption::Export;
  arguments.Sources = sources;
  arguments.Build = "out";
  arguments.TargetPlatform = ostel::platform::HostPlatform().first;
  arguments.DisplayName = "Vorn Optimizing Compiler Version 7.5.0";
  return arguments;
}

}  // namespace vorn::compiler::testing
