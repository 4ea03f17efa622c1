// The manifest of the system contracts: which partition file defines each importable symbol of a
// namespace, so that a compilation loads only the partitions its sources import, and the names
// that every library and namespace offers for import.
#include <algorithm>
#include <set>
#include <string>

#include "vorn/interop/error.h"
#include "vorn/interop/interop_impl.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

namespace {

constexpr std::string_view kManifestFile = "contracts/manifest.json";

// A requested list that means the whole namespace.
bool WholeNamespace(const std::vector<std::string>& names) {
  return names.empty() || std::find(names.begin(), names.end(), "*") != names.end();
}

// Adds a partition file name, trimmed, unless it is blank.
void Select(std::set<std::string>& selected, std::string_view file) {
  std::string_view name = TrimText(file);
  if (!name.empty()) selected.emplace(name);
}

}  // namespace

Error interoperabilityUnit::LoadContractManifest() {
  auto bytes = files_->ReadFile(kManifestFile);
  if (!bytes) return NewInteropError(kManifestLoadFailed, bytes.Err(), kManifestName);
  auto parsed = ParseContractManifestFile(*bytes, BuiltInForm());
  if (!parsed) return NewInteropError(kManifestParseFailed, parsed.Err(), kManifestName);
  std::set<std::string, std::less<>> seen;
  for (const auto& space : parsed->Namespaces) {
    const std::string name(TrimText(space.Name));
    if (name.empty()) return NewInteropError(kManifestNamespaceUnnamed, nullptr, kManifestName);
    if (!seen.insert(name).second) return NewInteropError(kManifestNamespaceDuplicate, nullptr, name, kManifestName);
    if (LibraryNameExists(name)) {
      return NewInteropError(kManifestNamespaceCollidesWithLibrary, nullptr, name, kManifestName);
    }
    for (const auto& [symbol, partition] : space.Symbols) {
      if (TrimText(partition).empty()) {
        return NewInteropError(kManifestSymbolWithoutPartition, nullptr, symbol, name, kManifestName);
      }
    }
  }
  Manifest = std::move(parsed).Value();
  return nullptr;
}

std::vector<std::string> interoperabilityUnit::ManifestNamespaceNames() const {
  std::vector<std::string> names;
  if (!Manifest) return names;
  for (const auto& space : Manifest->Namespaces) names.emplace_back(TrimText(space.Name));
  return names;
}

std::vector<std::string> interoperabilityUnit::selectContractPartitions(const RequestedImports& requested) const {
  std::set<std::string> selected;
  if (Manifest) {
    for (const auto& space : Manifest->Namespaces) {
      auto wanted = requested.find(std::string(TrimText(space.Name)));
      if (wanted == requested.end()) continue;
      Select(selected, space.ErrorDomainFile);
      if (WholeNamespace(wanted->second)) {
        for (const auto& [symbol, partition] : space.Symbols) Select(selected, partition);
        continue;
      }
      for (const auto& name : wanted->second) {
        // A name that the namespace does not list is left to the analyzer to report.
        if (auto it = space.Symbols.find(name); it != space.Symbols.end()) Select(selected, it->second);
      }
    }
  }
  return {selected.begin(), selected.end()};
}

Error interoperabilityUnit::LoadSelectedContractPartitions(const RequestedImports& requested) {
  for (const auto& file : selectContractPartitions(requested)) {
    if (auto err = loadEmbeddedPartition(file)) return err;
  }
  return nullptr;
}

Error interoperabilityUnit::LoadBorrowedDomainFiles() {
  if (!Manifest) return nullptr;
  // "posix.OsError" borrows the namespace posix; a domain without a dot, one that begins with its
  // dot, or one of the function's own library borrows nothing.
  std::set<std::string, std::less<>> borrowed;
  for (const auto& library : Contracts.Libraries) {
    for (const auto& function : Items(library.Contract.Functions)) {
      if (!function.Errors) continue;
      std::string_view domain = TrimText(function.Errors->Domain);
      auto dot = domain.rfind('.');
      if (dot == std::string_view::npos || dot == 0) continue;
      std::string_view space = domain.substr(0, dot);
      if (space != library.Name) borrowed.emplace(space);
    }
  }
  std::vector<std::string> files;
  for (const auto& space : Manifest->Namespaces) {
    if (!borrowed.contains(TrimText(space.Name))) continue;
    std::string_view file = TrimText(space.ErrorDomainFile);
    if (!file.empty()) files.emplace_back(file);
  }
  for (const auto& file : files) {
    if (auto err = loadEmbeddedPartition(file)) return err;
  }
  return nullptr;
}

ImportableNames interoperabilityUnit::ImportableSurface() const {
  ImportableNames surface;
  for (const auto& library : Contracts.Libraries) {
    auto& names = surface[library.Name];
    for (const auto& function : Items(library.Contract.Functions)) names.push_back(function.LanguageName);
    for (const auto& type : Items(library.Contract.Types)) names.push_back(type.Name);
    for (const auto& constant : Items(library.Contract.Constants)) names.push_back(constant.Name);
    for (const auto& generic : Items(library.Contract.GenericTemplates)) names.push_back(generic.Name);
  }
  if (Manifest) {
    for (const auto& space : Manifest->Namespaces) {
      auto& names = surface[std::string(TrimText(space.Name))];
      for (const auto& [symbol, partition] : space.Symbols) names.push_back(symbol);
    }
  }
  for (auto& [name, names] : surface) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  return surface;
}

}  // namespace vorn::interop
