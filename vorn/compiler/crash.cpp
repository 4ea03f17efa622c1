/*
 * Turns an internal compiler failure into something a user can send in: a JSON report, a
 * compressed archive and a message on a stream. reportInternalCompilerError drives it, filling one
 * record, writing it into the export folder, packing that folder with the sources and then
 * printing the message. Each step copes with the failure of the one before, so the message is
 * printed even if nothing could be saved. The command line has to be stored through
 * SetProcessArguments beforehand, or the report shows none.
 */
#include "vorn/compiler/crash.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <type_traits>

#include "ostel/export/export.h"
#include "ostel/support/format.h"
#include "vorn/compiler/paths.h"

#ifndef VORN_REPORT_ADDRESS
// A build can define the macro itself to use another address.
#define VORN_REPORT_ADDRESS "vorn-bugs@example.org"
#endif

namespace vorn::compiler {

using ostel::support::Format;
using ostel::support::Json;

namespace {

std::mutex argumentsMutex;
// A function-local static is built on first use, so it does not depend on the order in which
// globals are initialized.
std::vector<std::string>& StoredArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// Starts from an explicit array, so an empty list is written as [] and not as null.
Json Texts(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(item);
  return out;
}

}  // namespace

void SetProcessArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(argumentsMutex);
  StoredArguments() = std::move(arguments);
}

const std::vector<std::string>& ProcessArguments() {
  std::lock_guard lock(argumentsMutex);
  return StoredArguments();
}

std::string_view ReportAddress() { return VORN_REPORT_ADDRESS; }

Json crashReport::MarshalJSON() const {
  Json out = Json::object();
  out["kind"] = Kind;
  out["compiler"] = Compiler;
  out["platform"] = Platform;
  out["phase"] = Phase;
  out["failure"] = Failure;
  out["stack"] = Texts(Stack);
  out["command_line"] = Texts(CommandLine);
  // Keeps two cases apart: null when no source list is known, [] when the list is known but empty.
  out["sources"] = Sources ? Texts(*Sources) : Json(nullptr);
  out["artifacts"] = Artifacts;
  return out;
}

// Gives one entry per non-blank line, trimmed: "a\n\n  b\n" becomes "a" and "b".
std::vector<std::string> splitStackFrames(std::string_view stack) {
  std::vector<std::string> frames;
  std::size_t start = 0;
  // The comparison includes equality because start lands on the size after a trailing newline.
  // substr still accepts that offset and yields an empty line, and the loop then ends.
  while (start <= stack.size()) {
    auto end = stack.find('\n', start);
    auto line = ostel::support::TrimSpace(
        stack.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) frames.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return frames;
}

// Returns true only if the whole report was encoded and flushed. Without an export folder, or if
// it cannot be created, nothing is written.
bool writeCrashReport(const crashReport& record, const std::string& exportFolder) {
  if (exportFolder.empty() || ensureBuildPath(exportFolder).err) return false;
  std::string path = JoinPath({exportFolder, kCrashReportFileName});
  bool written = false;
  {
    // Truncation replaces the report of an earlier run. The inner block closes the stream before
    // the file's size is read below.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(file, table);
    // Emit returns an error value, so the negation means success; the flush is tried only then and
    // brings out write errors still hidden in the buffer.
    written = !encoder.Emit(record.MarshalJSON()) && file.flush().good();
  }
  // A report that could not be written leaves no empty file behind.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && info.st_size == 0) {
    ::unlink(path.c_str());
    return false;
  }
  return written;
}

namespace {

// Only a crash report writes an archive. Linked at start, the archive library and the dozen
// libraries it loads in turn cost every compilation a millisecond or two before main, so it is
// opened when the first report is bundled.
struct archiveLibrary {
  // decltype only reads the signatures from the header and does not call the functions, so these
  // pointers create no link dependency on the library.
  decltype(&archive_write_new) writeNew = nullptr;
  decltype(&archive_write_add_filter_gzip) addFilterGzip = nullptr;
  decltype(&archive_write_set_format_pax_restricted) setFormatPaxRestricted = nullptr;
  decltype(&archive_write_open_fd) openFd = nullptr;
  decltype(&archive_write_header) writeHeader = nullptr;
  decltype(&archive_write_data) writeData = nullptr;
  decltype(&archive_write_close) close = nullptr;
  decltype(&archive_write_free) free = nullptr;
  decltype(&archive_entry_new) entryNew = nullptr;
  decltype(&archive_entry_set_pathname) entrySetPathname = nullptr;
  decltype(&archive_entry_set_size) entrySetSize = nullptr;
  decltype(&archive_entry_set_filetype) entrySetFiletype = nullptr;
  decltype(&archive_entry_set_perm) entrySetPerm = nullptr;
  decltype(&archive_entry_free) entryFree = nullptr;
};

// The library's functions, or none when it cannot be opened (the report then goes unbundled).
const archiveLibrary* ArchiveLibrary() {
  // Runs once, even with several threads, and remembers a failure too, so a missing library is not
  // searched for again. The handle stays open because the stored pointers lead into the library.
  static const std::optional<archiveLibrary> loaded = []() -> std::optional<archiveLibrary> {
    void* handle = ::dlopen(VORN_ARCHIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    archiveLibrary library;
    bool complete = true;
    // Takes the pointer type from the field it fills. A single missing symbol makes the result
    // empty, so callers never have to check individual functions.
    auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
      complete = complete && function != nullptr;
    };
    bind(library.writeNew, "archive_write_new");
    bind(library.addFilterGzip, "archive_write_add_filter_gzip");
    bind(library.setFormatPaxRestricted, "archive_write_set_format_pax_restricted");
    bind(library.openFd, "archive_write_open_fd");
    bind(library.writeHeader, "archive_write_header");
    bind(library.writeData, "archive_write_data");
    bind(library.close, "archive_write_close");
    bind(library.free, "archive_write_free");
    bind(library.entryNew, "archive_entry_new");
    bind(library.entrySetPathname, "archive_entry_set_pathname");
    bind(library.entrySetSize, "archive_entry_set_size");
    bind(library.entrySetFiletype, "archive_entry_set_filetype");
    bind(library.entrySetPerm, "archive_entry_set_perm");
    bind(library.entryFree, "archive_entry_free");
    if (!complete) return std::nullopt;
    return library;
  }();
  return loaded ? &*loaded : nullptr;
}

// Adds one file under its name in the archive; a file that cannot be read is left out.
void appendFileToArchive(const archiveLibrary& lib, archive* tar, const std::string& path, const std::string& name) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::stringstream buffer;
  // For an empty file this sets the fail bit on buffer, not on file, so the check below lets it
  // through and it is archived with size 0.
  buffer << file.rdbuf();
  if (file.bad()) return;
  std::string content = buffer.str();
  archive_entry* entry = lib.entryNew();
  lib.entrySetPathname(entry, name.c_str());
  // The size must be in the header before any data is written, which is why the whole file is read
  // into memory first.
  lib.entrySetSize(entry, static_cast<la_int64_t>(content.size()));
  lib.entrySetFiletype(entry, AE_IFREG);
  lib.entrySetPerm(entry, 0644);
  // Data follows only a header that was accepted. An entry that fails is given up without stopping
  // the rest of the bundle.
  if (lib.writeHeader(tar, entry) == ARCHIVE_OK && !content.empty()) {
    lib.writeData(tar, content.data(), content.size());
  }
  lib.entryFree(entry);
}

}  // namespace

// Returns the path of the archive, or an empty string when none was made; the message printed
// afterwards chooses its wording by that.
std::string bundleCrashReport(const BinaryUnit* unit, const std::string& exportFolder) {
  if (exportFolder.empty()) return "";
  const archiveLibrary* library = ArchiveLibrary();
  if (library == nullptr) return "";
  const archiveLibrary& lib = *library;
  // The archive is placed beside the export folder rather than in it, so the listing below does
  // not pick up the archive itself.
  std::string path = JoinPath({DirOf(exportFolder), kCrashBundleFileName});
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "";
  archive* tar = lib.writeNew();
  // The chain stops at the first step that fails, so a null archive is never passed on.
  bool ok = tar != nullptr && lib.addFilterGzip(tar) == ARCHIVE_OK && lib.setFormatPaxRestricted(tar) == ARCHIVE_OK &&
            lib.openFd(tar, fd) == ARCHIVE_OK;
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code ec;
  if (ok) {
    // Uses the error-code forms of the iterator, so a folder that is missing or unreadable ends in
    // an empty result instead of an exception.
    for (std::filesystem::directory_iterator it(exportFolder, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(*it);
    }
    ok = !ec;
  }
  if (!ok) {
    if (tar != nullptr) {
      lib.close(tar);
      lib.free(tar);
    }
    ::close(fd);
    return "";
  }
  // Directory listing has no fixed order; sorting by name gives the same order of entries for the
  // same files.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& entry : entries) {
    // Only the top level of the folder is packed; subfolders are skipped.
    if (entry.is_directory(ec)) continue;
    std::string name = entry.path().filename().string();
    appendFileToArchive(lib, tar, entry.path().string(), JoinPath({kCrashBundleFolder, kExportFolderName, name}));
  }
  if (unit != nullptr && unit->FilePathSet.SourcePathSet) {
    for (const auto& source : *unit->FilePathSet.SourcePathSet) {
      appendFileToArchive(lib, tar, source, JoinPath({kCrashBundleFolder, "source", BaseOf(source)}));
    }
  }
  // Closing the archive writes out what the compressor still holds, so it must come before the
  // descriptor is closed.
  lib.close(tar);
  lib.free(tar);
  ::close(fd);
  return path;
}

// Ends in one of three ways: with a bundle it asks for that file, with only an export folder it
// points there, and with neither it asks for the command line alone.
void printInternalCompilerErrorMessage(std::ostream& writer, const crashReport& record, const std::string& bundle) {
  std::string rule;
  // The rule is 78 copies of a box-drawing character that takes three bytes in UTF-8, so it is
  // built by appending and not by a repeated char.
  for (int i = 0; i < 78; ++i) rule += "\u2500";
  std::string command;
  for (std::size_t i = 0; i < record.CommandLine.size(); ++i) command += (i > 0 ? " " : "") + record.CommandLine[i];
  writer << Format("\n%v\n", rule);
  writer << Format("internal compiler error: %v\n\n", record.Failure);
  writer << "This is a bug in the Vorn compiler, not a mistake in your program. The compiler\n";
  writer << Format("failed while %v, and that is ours to fix \u2014 there is nothing\n", record.Phase);
  writer << "to correct in your source to work around it.\n\n";
  writer << Format("  compiler   %v\n", record.Compiler);
  writer << Format("  platform   %v\n", record.Platform);
  writer << Format("  command    %v\n\n", command);
  if (!bundle.empty()) {
    writer << "We would like to fix it. Everything needed to diagnose it \u2014 this failure, the\n";
    writer << "compiler's internal representations of your program at the point it stopped, and\n";
    writer << "your sources \u2014 has been collected into one file:\n\n";
    writer << Format("  %v\n\n", bundle);
    writer << "It contains your source code. Please look through it before sending if your\n";
    writer << "program is confidential \u2014 a reduced program that still fails is just as useful.\n\n";
    writer << "Send that file to " << ReportAddress() << ".\n";
  } else if (!record.Artifacts.empty()) {
    writer << "The compiler's internal representations of your program were written to\n";
    writer << Format("  %v\n\n", record.Artifacts);
    writer << "They contain your source code. Please review before sending, and send them to\n";
    writer << ReportAddress() << " with the command line above.\n";
  } else {
    writer << "Please report it to " << ReportAddress() << ", with the command line above.\n";
  }
  writer << Format("%v\n\n", rule);
  writer << "Compiler stack at the failure:\n";
  for (const auto& frame : record.Stack) writer << Format("  %v\n", frame);
  writer << "\n";
}

void reportInternalCompilerError(const BinaryUnit* unit, std::ostream& writer, std::string_view phase,
                                 const Error& failure, std::string_view stack) {
  std::string exportFolder;
  // The folder comes from the first target path. Without a unit or a target it stays empty, which
  // makes both the report and the bundle give up early and leaves just the message.
  if (unit != nullptr && unit->FilePathSet.TargetPathSet && !unit->FilePathSet.TargetPathSet->empty()) {
    exportFolder = toIntermediateBaseFilePath(unit->FilePathSet.TargetPathSet->front()).folder;
  }
  crashReport record;
  record.Phase = std::string(phase);
  record.Failure = ostel::support::TextOf(failure);
  record.Stack = splitStackFrames(stack);
  record.CommandLine = ProcessArguments();
  record.Artifacts = exportFolder;
  // Without a unit these fields keep their defaults, and the report is still made from the phase,
  // failure, stack and command line.
  if (unit != nullptr) {
    record.Compiler = unit->DriverDisplayName;
    record.Platform = unit->TargetPlatform.String();
    record.Sources = unit->FilePathSet.SourcePathSet;
  }
  (void)writeCrashReport(record, exportFolder);
  // Comes after the report is written, so that the folder being packed already contains it.
  std::string bundle = bundleCrashReport(unit, exportFolder);
  printInternalCompilerErrorMessage(writer, record, bundle);
}

}  // namespace vorn::compiler
