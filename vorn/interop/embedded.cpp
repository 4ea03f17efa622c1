#include "vorn/interop/embedded.h"

namespace vorn::interop {

ostel::support::Result<std::string> MemoryFileSet::ReadFile(std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return ostel::support::NewError("open " + std::string(name) + ": file does not exist");
  return it->second;
}

namespace {

// Until the generated contract set is linked in, the compiler carries a default contract file
// without libraries, so that a unit can be made and user contracts loaded.
constexpr std::string_view kDefaultContracts =
    R"({"description":"the default library contracts that the language requires","libraries":[]})";

}  // namespace

std::shared_ptr<const BuiltInFileSet> CompilerBuiltInFiles() {
  static const auto files = [] {
    auto set = std::make_shared<MemoryFileSet>();
    set->Put("default_library_contracts.json", std::string(kDefaultContracts));
    return set;
  }();
  return files;
}

}  // namespace vorn::interop
