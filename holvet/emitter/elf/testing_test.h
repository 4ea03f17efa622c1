// Helpers the tests of both instruction-set models share: the diagnostic a panic carries, a
// scratch directory for assembled files, and running the outside tools.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ostel/errors/errors.h"
#include "ostel/support/error.h"

namespace holvet::emitter::testing {

// The code, component and text of the diagnostic a panic carries; code 0 when nothing panicked.
struct Raised {
  int code = 0;
  ostel::errors::Component component{};
  std::string text;
};

inline Raised Catch(const std::function<void()>& f) {
  try {
    f();
  } catch (const ostel::support::Panic& panic) {
    auto diagnostic = ostel::support::As<ostel::errors::ComponentError>(panic.Diagnostic());
    if (!diagnostic) return {-1, {}, panic.what()};
    return {diagnostic->Code(), diagnostic->attribution().component, diagnostic->Message()};
  }
  return {};
}

// A fresh directory for one test's files, removed afterwards (kept when EMITTER_TEST_KEEP is set,
// to look at what was assembled).
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "emitter_test_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty() && !std::getenv("EMITTER_TEST_KEEP")) std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(File(name)) << text; }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

struct Ran {
  int status = -1;
  std::string output;
};

// Runs a shell command line (standard error joined to standard output).
inline Ran RunCommand(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) ran.output.append(chunk.data(), n);
  int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

}  // namespace holvet::emitter::testing
