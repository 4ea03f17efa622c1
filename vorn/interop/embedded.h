// The read-only file set that the compiler carries inside itself: the default contracts
// ("default_library_contracts.json"), the system contract partitions and their manifest
// ("contracts/..."), and the standard library contracts ("standard/...").
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ostel/support/error.h"

namespace vorn::interop {

class BuiltInFileSet {
 public:
  virtual ~BuiltInFileSet() = default;
  // The bytes of the named file; an error naming the file when the set has no such file.
  virtual ostel::support::Result<std::string> ReadFile(std::string_view name) const = 0;
  // Whether the files are in the packed form (packed_form.h) rather than JSON text.
  virtual bool Packed() const { return false; }
};

// A file set held in memory, by name.
class MemoryFileSet final : public BuiltInFileSet {
 public:
  MemoryFileSet() = default;
  explicit MemoryFileSet(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  ostel::support::Result<std::string> ReadFile(std::string_view name) const override;
  void Put(std::string name, std::string bytes) { files_.insert_or_assign(std::move(name), std::move(bytes)); }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// One file carried inside the compiler: its name in the set and its bytes.
struct EmbeddedFile {
  std::string_view Name;
  std::string_view Bytes;
};

// The files generated into the build from the contract files beside this package, sorted by name.
std::span<const EmbeddedFile> embeddedFileTable();

// The compiler's own file set: the embedded files.
std::shared_ptr<const BuiltInFileSet> CompilerBuiltInFiles();

}  // namespace vorn::interop
