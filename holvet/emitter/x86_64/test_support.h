// Helpers shared by the package's tests.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "holvet/emitter/x86_64/unit.h"
#include "ostel/errors/errors.h"
#include "ostel/support/error.h"

namespace holvet::emitter::x86_64::testing {

// A unit of the kind for linux/amd64 (SSE2, System V) in the syntax and encoding, compiled as the
// same kind, for "src/demo.vorn" as file 1.
inline AssemblyCodeUnitConfiguration Configuration(
    ostel::platform::OutputKind kind, ostel::platform::AssemblySyntax syntax = ostel::platform::AssemblySyntax::Intel,
    ostel::platform::StringEncoding encoding = ostel::platform::StringEncoding::Utf8) {
  AssemblyCodeUnitConfiguration c;
  c.OutputBinaryKind = kind;
  c.OutputCompilationKind = kind;
  c.AssemblySyntax = syntax;
  c.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Amd64,
                      ostel::platform::InstructionProfile::X86_64_SSE2, encoding,
                      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
  c.SourcePath = "src/demo.vorn";
  c.FileIdentifier = 1;
  c.DriverDisplayName = "vorn 0.1";
  return c;
}

// The unit's printed text; a failure of Print fails the test.
inline std::string Printed(AssemblyCodeUnit& unit) {
  std::ostringstream out;
  Error err = unit.Print(out);
  EXPECT_FALSE(err) << ostel::support::TextOf(err);
  return out.str();
}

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

}  // namespace holvet::emitter::x86_64::testing

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace holvet::emitter::x86_64::testing {

// A fresh directory for one test's files, removed afterwards (kept when X86_64_TEST_KEEP is set, to look at
// what was assembled).
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "x86_64_test_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty() && !std::getenv("X86_64_TEST_KEEP")) std::filesystem::remove_all(path_, ignored);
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

}  // namespace holvet::emitter::x86_64::testing
