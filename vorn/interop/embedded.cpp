/*
 * Serves contract files by name, either from a sorted table viewed in place or from a map held in
 * memory. Both lookups copy the bytes into a new string and report an absent name with the same
 * error. The table-backed set is built once and then shared by its callers.
 */
#include "vorn/interop/embedded.h"

#include <algorithm>

namespace vorn::interop {

namespace {

ostel::support::Error MissingFile(std::string_view name) {
  return ostel::support::NewError("open " + std::string(name) + ": file does not exist");
}

// The generated table, read in place.
class embeddedFileSet final : public BuiltInFileSet {
 public:
  explicit embeddedFileSet(std::span<const EmbeddedFile> table) : table_(table) {}

  ostel::support::Result<std::string> ReadFile(std::string_view name) const override {
    // The binary search needs the table sorted by Name; out of order, a file that is present could
    // be reported missing. It stops at the first name not below the key, hence the equality test
    // that follows.
    auto it = std::lower_bound(table_.begin(), table_.end(), name,
                               [](const EmbeddedFile& file, std::string_view key) { return file.Name < key; });
    if (it == table_.end() || it->Name != name) return MissingFile(name);
    return std::string(it->Bytes);
  }
  bool Packed() const override { return true; }

 private:
  // Only a view, so the table's storage must outlive the set.
  std::span<const EmbeddedFile> table_;
};

}  // namespace

ostel::support::Result<std::string> MemoryFileSet::ReadFile(std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return MissingFile(name);
  return it->second;
}

std::shared_ptr<const BuiltInFileSet> CompilerBuiltInFiles() {
  // Built on the first call; the language makes that initialisation happen once even with
  // concurrent callers.
  static const auto files = std::make_shared<const embeddedFileSet>(embeddedFileTable());
  return files;
}

}  // namespace vorn::interop
