/*
 * Loads library contract files from the built-in set or from disk, merges them into one list of
 * libraries and answers queries about it. The loaders fetch the bytes and hand them to
 * mergeContractPayload, which parses them and lets mergeLibraries append an entry or join it to
 * the held one of the same name. A merge that gets through its entries empties Cache and
 * UsedFunctions, so resolving functions and tracking their uses belong after the last load. Names,
 * flags and initializers are read from Contracts, while format string and use queries depend on
 * Cache.
 */
#include "vorn/interop/interop_impl.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "ostel/support/files.h"
#include "ostel/support/format.h"
#include "vorn/interop/error.h"
#include "vorn/interop/text_impl.h"
#include "vorn/interop/validation_impl.h"

namespace vorn::interop {

namespace fs = std::filesystem;

namespace {

// loadEmbedded asks the built-in file set for exactly this name, so a set without it cannot make a
// unit.
constexpr std::string_view kDefaultContractsName = "default_library_contracts.json";

// A profile as a message names it: its display name, or its number when it has none.
std::string ProfileText(ExternalLinkProfile profile) {
  // An enum can hold a number that has no enumerator, such as 2 through a cast. Its display name
  // is then empty and the message shows "2".
  std::string name = String(profile);
  return name.empty() ? std::to_string(static_cast<std::int32_t>(profile)) : name;
}

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string DirectoryOf(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  // A slash at position 0 would otherwise give an empty directory, which mergeContractPayload
  // takes as the sign to leave paths alone. The result of this function is therefore not empty for
  // any path.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The last element of a path, trailing slashes dropped: "." for an empty path, "/" for slashes
// alone.
std::string LastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  // In "elsewhere/libx.a" the last slash is at 9, so the element starts at 10 and is "libx.a".
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The directory and the element joined and cleaned lexically ("./libx.a" is "libx.a").
std::string JoinPath(const std::string& directory, const std::string& element) {
  // This works on the text alone and does not look at the disk; RewriteFlags tests afterwards
  // whether the result exists.
  std::string joined = (fs::path(directory) / fs::path(element)).lexically_normal().generic_string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined.empty() ? "." : joined;
}

// The key under which a contract file counts as loaded: its canonical path, so that every spelling
// of one file (a bare name, a leading "./", a symbolic link) is the same file. A path that cannot
// be resolved keys as passed; reading it then fails on its own.
std::string LoadedPathKey(std::string_view path) {
  std::error_code ec;
  // Resolving needs an existing path. The overload with an error code reports a failure through ec
  // instead of throwing.
  fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::string(path);
  return canonical.generic_string();
}

// Points a flag at the archive lying beside the contract file. The directory part of the flag is
// ignored: with directory "d", "elsewhere/libx.a" is looked up as "d/libx.a". A flag whose
// candidate is missing or is a directory stays as written, so the linker can still search for it.
void RewriteFlags(std::optional<std::vector<std::string>>& flags, const std::string& directory) {
  if (!flags) return;
  for (auto& flag : *flags) {
    if (flag.empty() || flag[0] == '-') continue;
    std::string candidate = JoinPath(directory, LastElement(flag));
    std::error_code ec;
    // The status follows symbolic links, so a link to an archive counts as the archive and a link
    // to a directory is passed over.
    auto status = fs::status(candidate, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) continue;
    flag = std::move(candidate);
  }
}

// The held flags followed by the incoming ones, empty flags dropped and repeats kept.
void AppendFlags(LinkProfileContract& held, const LinkProfileContract& incoming) {
  // The result is built apart because the loop still reads held.Flags; it replaces that list once
  // both have been copied.
  std::vector<std::string> merged;
  using Flags = std::optional<std::vector<std::string>>;
  // The braced list needs one element type. The cast adds const to the held pointer so that it
  // agrees with the incoming one.
  for (const Flags* list : {static_cast<const Flags*>(&held.Flags), &incoming.Flags}) {
    for (const auto& flag : Items(*list)) {
      if (!flag.empty()) merged.push_back(flag);
    }
  }
  held.Flags = std::move(merged);
}

// Appends the incoming entries whose name (as keyOf gives it) the held list does not hold yet;
// a repeat, also within the incoming list, fails with the code.
template <class T, class Key>
Error AppendUnique(std::optional<std::vector<T>>& held, const std::optional<std::vector<T>>& incoming, Key&& keyOf,
                   Failure code, const std::string& library) {
  // The set starts with the held names and grows with each appended entry, so one lookup finds a
  // clash with the held library and a repeat within the incoming list alike.
  std::set<std::string, std::less<>> names;
  for (const auto& entry : Items(held)) names.emplace(keyOf(entry));
  for (const auto& entry : Items(incoming)) {
    std::string key(keyOf(entry));
    // The message shows the trimmed name even where the comparison used the name as written, as it
    // does for functions.
    if (names.contains(key)) return NewInteropError(code, nullptr, TrimText(key), library);
    Items(held).push_back(entry);
    names.insert(std::move(key));
  }
  return nullptr;
}

}  // namespace

// The unit has a member called ExternalLinkProfile, which hides the enum of that name inside the
// class, hence the qualified parameter type. Construction loads nothing;
// newInteroperabilityUnitFrom calls loadEmbedded straight after it.
interoperabilityUnit::interoperabilityUnit(interop::ExternalLinkProfile profile,
                                           std::shared_ptr<const BuiltInFileSet> files)
    : ExternalLinkProfile(profile), files_(std::move(files)) {}

// The profile is checked before anything is read. For a valid profile the file set must not be
// null, because loadEmbedded reads through it at once. A unit whose default contracts fail to load
// is destroyed here and the caller gets the error alone.
Result<std::unique_ptr<interoperabilityUnit>> newInteroperabilityUnitFrom(ExternalLinkProfile profile,
                                                                          std::shared_ptr<const BuiltInFileSet> files) {
  if (profile != ExternalLinkProfile::Static && profile != ExternalLinkProfile::Shared) {
    return NewInteropError(kInvalidExternalLinkProfile, nullptr, ProfileText(profile));
  }
  auto unit = std::make_unique<interoperabilityUnit>(profile, std::move(files));
  if (auto err = unit->loadEmbedded()) return err;
  return unit;
}

// Replaces Contracts as a whole instead of merging, so it must run before any other loader.
Error interoperabilityUnit::loadEmbedded() {
  auto bytes = files_->ReadFile(kDefaultContractsName);
  if (!bytes) return NewInteropError(kDefaultContractsLoadFailed, bytes.Err());
  auto parsed = ParseLibraryContractFile(*bytes, BuiltInForm());
  if (!parsed) return NewInteropError(kDefaultContractsParseFailed, parsed.Err());
  Contracts = std::move(parsed).Value();
  // With false the scan also refuses a symbol that one library binds twice, such as "f" for both F
  // and G. It runs before the validation, so that clash is reported ahead of what the validation
  // would find.
  if (auto err = scanExternalFunctionNames(Contracts.Libraries, false)) return err;
  return validateLibraryContracts(Contracts.Libraries);
}

// Merges a file from disk once. The canonical key decides whether it is already loaded, while
// messages use the path as passed. Archives are also sought in the directory of the passed path: a
// file reached through a symbolic link finds those beside the link, not those beside its target.
Error interoperabilityUnit::LoadAdditionalContracts(std::string_view path) {
  std::string key = LoadedPathKey(path);
  if (LoadedContractPaths.contains(key)) return nullptr;
  std::string passed(path);
  auto bytes = ostel::support::ReadRegularFile(passed, "contract file");
  if (!bytes) return NewInteropError(kAdditionalContractsLoadFailed, bytes.Err(), passed);
  if (auto err = mergeContractPayload(*bytes, passed, DirectoryOf(passed))) return err;
  // The key is recorded after the merge has succeeded, so a file that failed can be corrected and
  // loaded again.
  LoadedContractPaths.insert(std::move(key));
  return nullptr;
}

// The encoding picks the file: UTF-8 gives "standard/vorn-stdlib-utf-8.external". The whole name
// serves as the key in LoadedContractPaths.
Error interoperabilityUnit::LoadEmbeddedStandardLibraryContracts(ostel::platform::StringEncoding encoding) {
  std::string name = "standard/vorn-stdlib-" + ostel::platform::String(encoding) + ".external";
  if (LoadedContractPaths.contains(name)) return nullptr;
  auto bytes = files_->ReadFile(name);
  if (!bytes) return NewInteropError(kAdditionalContractsLoadFailed, bytes.Err(), name);
  // The empty directory keeps the flags as written. The name belongs to the built-in set, and
  // taking it for a disk path would look for archives in an unrelated place.
  if (auto err = mergeContractPayload(*bytes, name, "", BuiltInForm())) return err;
  LoadedContractPaths.insert(std::move(name));
  return nullptr;
}

Error interoperabilityUnit::loadEmbeddedPartition(std::string_view fileName) {
  std::string name(fileName);
  if (LoadedPartitions.contains(name)) return nullptr;
  // The prefix is used for the lookup alone; LoadedPartitions and the messages hold the bare file
  // name.
  auto bytes = files_->ReadFile("contracts/" + name);
  if (!bytes) return NewInteropError(kAdditionalContractsLoadFailed, bytes.Err(), name);
  if (auto err = mergeContractPayload(*bytes, name, "", BuiltInForm())) return err;
  LoadedPartitions.insert(std::move(name));
  return nullptr;
}

// The common path of the disk and built-in loaders. The source goes into the parse error and
// nowhere else. Paths are rewritten before the merge, while the flags of this file are still apart
// from those that came from other directories.
Error interoperabilityUnit::mergeContractPayload(std::string_view bytes, std::string_view source,
                                                 std::string_view directory, ContractForm form) {
  auto parsed = ParseLibraryContractFile(bytes, form);
  if (!parsed) return NewInteropError(kAdditionalContractsParseFailed, parsed.Err(), source);
  LibraryContractFile& file = *parsed;
  if (!directory.empty()) resolveColocatedArchivePaths(file, directory);
  return mergeLibraries(file);
}

Error interoperabilityUnit::mergeLibraries(LibraryContractFile& file) {
  // This scan sees the new file alone and applies the strict rule; clashes with libraries already
  // held are left to the scan at the end.
  if (auto err = scanExternalFunctionNames(file.Libraries, false)) return err;
  // Name → position in Contracts; always the unit's current entry of the name.
  std::map<std::string, std::size_t, std::less<>> index;
  for (std::size_t i = 0; i < Contracts.Libraries.size(); ++i) index.emplace(Contracts.Libraries[i].Name, i);
  for (auto& library : file.Libraries) {
    if (auto err = validateLibraryLanguage(library)) return err;
    if (auto err = validateLibraryContractSurface(library)) return err;
    // The index also covers libraries appended in this loop. With "foo", "bar", "foo" in one file,
    // the third entry merges into the first and two libraries result.
    if (auto it = index.find(library.Name); it != index.end()) {
      if (auto err = mergeLibraryContract(Contracts.Libraries[it->second], library)) return err;
      continue;
    }
    // The map holds pointers into Contracts.Libraries, and push_back may move the elements. It is
    // therefore rebuilt for each new library, whereas the index keeps positions, which stay valid.
    std::map<std::string, const LibraryContractEntry*> loaded;
    for (const auto& held : Contracts.Libraries) loaded.emplace(held.Name, &held);
    if (auto err = validateFunctionNamesAcrossLibraries(library, loaded)) return err;
    Contracts.Libraries.push_back(std::move(library));
    // The name is read from the stored entry because the push_back above has moved from library.
    index.emplace(Contracts.Libraries.back().Name, Contracts.Libraries.size() - 1);
  }
  // Cached functions were resolved from the contracts as they stood before the merge, and the use
  // sets hold keys into that cache, so both go together.
  Cache.clear();
  UsedFunctions.clear();
  // With true, one library may bind a symbol to several of its functions, but two libraries may
  // still not share one.
  return scanExternalFunctionNames(Contracts.Libraries, true);
}

// Both profiles are rewritten, whichever one the unit links with.
void resolveColocatedArchivePaths(LibraryContractFile& file, std::string_view directory) {
  const std::string dir(directory);
  for (auto& library : file.Libraries) {
    RewriteFlags(library.Contract.Link.Static.Flags, dir);
    RewriteFlags(library.Contract.Link.Shared.Flags, dir);
  }
}

// Joins ABI, flags, types, functions, constants and templates. Initializer, required libraries,
// language and import protection stay those of the held library, so the file loaded first decides
// them.
Error mergeLibraryContract(LibraryContractEntry& held, const LibraryContractEntry& incoming) {
  LibraryContract& h = held.Contract;
  const LibraryContract& in = incoming.Contract;
  // ABIs are compared in normalized form, and an empty one agrees with any other.
  // "AArch64_ELF_GNU_AAPCS64" and " aarch64-elf-gnu-aapcs64" both become "aarch64elfgnuaapcs64";
  // the held spelling is the one that stays.
  const std::string heldAbi = normalizeAbiIdentifier(h.Abi), incomingAbi = normalizeAbiIdentifier(in.Abi);
  if (!heldAbi.empty() && !incomingAbi.empty() && heldAbi != incomingAbi) {
    return NewInteropError(kContractAbiMismatch, nullptr, held.Name, in.Abi, h.Abi);
  }
  if (h.Abi.empty()) h.Abi = in.Abi;
  AppendFlags(h.Link.Static, in.Link.Static);
  AppendFlags(h.Link.Shared, in.Link.Shared);
  // Types, constants and templates clash on trimmed names, so " T" repeats "T". Function names are
  // compared exactly as written.
  auto trimmedName = [](const auto& entry) { return TrimText(entry.Name); };
  if (auto err = AppendUnique(h.Types, in.Types, trimmedName, kDuplicateTypeContract, held.Name)) return err;
  if (auto err = AppendUnique(
          h.Functions, in.Functions, [](const FunctionContract& fn) { return std::string_view(fn.LanguageName); },
          kDuplicateFunctionInLibrary, held.Name)) {
    return err;
  }
  if (auto err = AppendUnique(h.Constants, in.Constants, trimmedName, kDuplicateConstantContract, held.Name)) return err;
  return AppendUnique(h.GenericTemplates, in.GenericTemplates, trimmedName, kDuplicateGenericTemplate, held.Name);
}

// Trimming removes blanks at the ends; inside the text just the three characters tested below are
// dropped. The result is for comparison and is not stored.
std::string normalizeAbiIdentifier(std::string_view abi) {
  std::string lowered = LowerText(TrimText(abi));
  std::string out;
  out.reserve(lowered.size());
  for (char c : lowered) {
    if (c != '-' && c != '_' && c != ' ') out += c;
  }
  return out;
}

}  // namespace vorn::interop

// Queries of the loaded and resolved contracts.
namespace vorn::interop {

// The encoding is part of the key because a function is resolved separately for each one. A lookup
// must build its key here to match the entries in Cache.
std::string functionCacheKey(std::string_view library, std::string_view function,
                             ostel::platform::StringEncoding encoding) {
  std::string key(library);
  key += ':';
  key += function;
  key += ':';
  key += encodingName(encoding);
  return key;
}

std::vector<LibraryGenericTemplate> interoperabilityUnit::GenericTemplateContracts() const {
  std::vector<LibraryGenericTemplate> out;
  for (const auto& library : Contracts.Libraries) {
    for (const auto& generic : Items(library.Contract.GenericTemplates)) out.push_back({library.Name, generic});
  }
  return out;
}

// Works in two passes: the first gathers the non-empty flags of the chosen profile in load order,
// the second drops repeated paths. The rule for "-rpath" looks at the preceding flag, so it needs
// the gathered list.
Result<std::vector<std::string>> interoperabilityUnit::GetLinkerFlags() const {
  std::vector<std::string> collected;
  for (const auto& library : Contracts.Libraries) {
    const LinkProfileContract* profile = nullptr;
    switch (ExternalLinkProfile) {
      case interop::ExternalLinkProfile::Static: profile = &library.Contract.Link.Static; break;
      case interop::ExternalLinkProfile::Shared: profile = &library.Contract.Link.Shared; break;
      default: return NewInteropError(kInvalidExternalLinkProfile, nullptr, ProfileText(ExternalLinkProfile));
    }
    for (const auto& flag : Items(profile->Flags)) {
      if (!flag.empty()) collected.push_back(flag);
    }
  }
  // Options repeat as given; a path reaches the linker once, except as the directory of "-rpath".
  std::vector<std::string> flags;
  std::set<std::string, std::less<>> paths;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    const std::string& flag = collected[i];
    const bool option = flag.starts_with("-");
    const bool rpathDirectory = i > 0 && collected[i - 1] == "-rpath";
    // The order of the tests matters: an option or an "-rpath" directory does not enter paths.
    // From "d/x.a", "-rpath", "d", "d/x.a", "d" the second "d/x.a" goes, while the last "d" stays
    // as the first plain use of that path.
    if (!option && !rpathDirectory && !paths.insert(flag).second) continue;
    flags.push_back(flag);
  }
  return flags;
}

// Returns copies made under the lock, so the caller may keep them while other threads track
// further uses. A unit without tracked uses gives an empty list.
std::vector<ImportedFunction> interoperabilityUnit::GetUsedFunctions(std::string_view unit,
                                                                     ostel::platform::StringEncoding) const {
  std::lock_guard lock(useLock_);
  std::vector<ImportedFunction> out;
  auto used = UsedFunctions.find(std::string(unit));
  if (used == UsedFunctions.end()) return out;
  // The set is ordered by key, which fixes the order of the list.
  for (const auto& key : used->second) {
    // A key without a cached function, or one whose function has no language name, is passed over
    // without an error.
    auto it = Cache.find(key);
    if (it != Cache.end() && !it->second.LanguageName.empty()) out.push_back(it->second);
  }
  return out;
}

// Functions of import-protected libraries do not count, so false does not mean that no library
// declares the name.
bool interoperabilityUnit::IsContractFunctionName(std::string_view name) const {
  for (const auto& library : Contracts.Libraries) {
    if (library.ImportProtected) continue;
    for (const auto& function : Items(library.Contract.Functions)) {
      if (function.LanguageName == name) return true;
    }
  }
  return false;
}

// Answers from Cache, so the function must have been resolved for this encoding; otherwise the
// result equals that of a function without a format string. A format of "none" is returned as
// text, but with false.
std::tuple<std::string, std::int64_t, bool> interoperabilityUnit::IsFormatStringFunction(
    std::string_view library, std::string_view function, ostel::platform::StringEncoding encoding) const {
  auto it = Cache.find(functionCacheKey(library, function, encoding));
  if (it == Cache.end()) return {"", 0, false};
  const ImportedFunction& resolved = it->second;
  const bool takesFormat = !resolved.FormatString.empty() && resolved.FormatString != "none";
  return {resolved.FormatString, resolved.FormatStringIndex, takesFormat};
}

// The order is load order and not that of the dependencies; the required libraries are handed out
// beside each initializer.
std::vector<LibraryInitializer> interoperabilityUnit::LibraryInitializers() const {
  std::vector<LibraryInitializer> out;
  for (const auto& library : Contracts.Libraries) {
    if (library.Contract.Initializer.empty()) continue;
    out.push_back({library.Name, library.Contract.Initializer, library.Contract.Requires});
  }
  return out;
}

bool interoperabilityUnit::LibraryNameExists(std::string_view name) const {
  for (const auto& library : Contracts.Libraries) {
    if (library.Name == name) return true;
  }
  return false;
}

std::vector<std::string> interoperabilityUnit::LibraryNames() const {
  std::vector<std::string> names;
  for (const auto& library : Contracts.Libraries) names.push_back(library.Name);
  return names;
}

// Gives each type followed by its literals, then the functions, then the constants. A library with
// enum Mode (Read, Write), function Open and constant Max yields Mode, Read, Write, Open, Max.
// Generic templates are left out, and an unknown library gives an empty list.
std::vector<std::string> interoperabilityUnit::PublishedLibraryNames(std::string_view name) const {
  std::vector<std::string> names;
  for (const auto& library : Contracts.Libraries) {
    if (library.Name != name) continue;
    for (const auto& type : Items(library.Contract.Types)) {
      names.push_back(type.Name);
      for (const auto& literal : type.Literals) names.push_back(literal.Name);
    }
    for (const auto& function : Items(library.Contract.Functions)) names.push_back(function.LanguageName);
    for (const auto& constant : Items(library.Contract.Constants)) names.push_back(constant.Name);
    // Merging keeps one entry for each name, so the first match is the whole library.
    break;
  }
  return names;
}

// Tells whether some loaded library lists the name among its requirements, not whether a library
// of that name is loaded.
bool interoperabilityUnit::RequiredLibraryExists(std::string_view name) const {
  for (const auto& library : Contracts.Libraries) {
    for (const auto& required : library.Contract.Requires) {
      if (required == name) return true;
    }
  }
  return false;
}

// The function must already be resolved for this encoding, since the lookup goes to Cache and not
// to Contracts. The lock covers both the mark on the cached function and the insertion, and
// repeated calls for one unit leave a single key in its set.
Error interoperabilityUnit::TrackUsedFunction(std::string_view unit, std::string_view library,
                                              std::string_view function, ostel::platform::StringEncoding encoding) {
  std::lock_guard lock(useLock_);
  std::string key = functionCacheKey(library, function, encoding);
  auto it = Cache.find(key);
  if (it == Cache.end()) {
    return NewInteropError(kFunctionNotFoundInLibrary, nullptr, std::string(function), std::string(library));
  }
  it->second.Used = true;
  UsedFunctions[std::string(unit)].insert(std::move(key));
  return nullptr;
}

}  // namespace vorn::interop
