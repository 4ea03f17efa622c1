#include "vorn/compiler/crash.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ostel/export/export.h"
#include "ostel/support/format.h"
#include "vorn/compiler/paths.h"

#ifndef VORN_REPORT_ADDRESS
#define VORN_REPORT_ADDRESS "vorn-bugs@example.org"
#endif

namespace vorn::compiler {

using ostel::support::Format;
using ostel::support::Json;

namespace {

std::mutex argumentsMutex;
std::vector<std::string>& StoredArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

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
  out["sources"] = Sources ? Texts(*Sources) : Json(nullptr);
  out["artifacts"] = Artifacts;
  return out;
}

std::vector<std::string> splitStackFrames(std::string_view stack) {
  std::vector<std::string> frames;
  std::size_t start = 0;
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

bool writeCrashReport(const crashReport& record, const std::string& exportFolder) {
  if (exportFolder.empty() || ensureBuildPath(exportFolder).err) return false;
  std::string path = JoinPath({exportFolder, kCrashReportFileName});
  bool written = false;
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(file, table);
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

// Adds one file under its name in the archive; a file that cannot be read is left out.
void appendFileToArchive(archive* tar, const std::string& path, const std::string& name) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::stringstream buffer;
  buffer << file.rdbuf();
  if (file.bad()) return;
  std::string content = buffer.str();
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  if (archive_write_header(tar, entry) == ARCHIVE_OK && !content.empty()) {
    archive_write_data(tar, content.data(), content.size());
  }
  archive_entry_free(entry);
}

}  // namespace

std::string bundleCrashReport(const BinaryUnit* unit, const std::string& exportFolder) {
  if (exportFolder.empty()) return "";
  std::string path = JoinPath({DirOf(exportFolder), kCrashBundleFileName});
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "";
  archive* tar = archive_write_new();
  bool ok = tar != nullptr && archive_write_add_filter_gzip(tar) == ARCHIVE_OK &&
            archive_write_set_format_pax_restricted(tar) == ARCHIVE_OK && archive_write_open_fd(tar, fd) == ARCHIVE_OK;
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code ec;
  if (ok) {
    for (std::filesystem::directory_iterator it(exportFolder, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(*it);
    }
    ok = !ec;
  }
  if (!ok) {
    if (tar != nullptr) {
      archive_write_close(tar);
      archive_write_free(tar);
    }
    ::close(fd);
    return "";
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& entry : entries) {
    if (entry.is_directory(ec)) continue;
    std::string name = entry.path().filename().string();
    appendFileToArchive(tar, entry.path().string(), JoinPath({kCrashBundleFolder, kExportFolderName, name}));
  }
  if (unit != nullptr && unit->FilePathSet.SourcePathSet) {
    for (const auto& source : *unit->FilePathSet.SourcePathSet) {
      appendFileToArchive(tar, source, JoinPath({kCrashBundleFolder, "source", BaseOf(source)}));
    }
  }
  archive_write_close(tar);
  archive_write_free(tar);
  ::close(fd);
  return path;
}

void printInternalCompilerErrorMessage(std::ostream& writer, const crashReport& record, const std::string& bundle) {
  std::string rule;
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
  if (unit != nullptr && unit->FilePathSet.TargetPathSet && !unit->FilePathSet.TargetPathSet->empty()) {
    exportFolder = toIntermediateBaseFilePath(unit->FilePathSet.TargetPathSet->front()).folder;
  }
  crashReport record;
  record.Phase = std::string(phase);
  record.Failure = ostel::support::TextOf(failure);
  record.Stack = splitStackFrames(stack);
  record.CommandLine = ProcessArguments();
  record.Artifacts = exportFolder;
  if (unit != nullptr) {
    record.Compiler = unit->DriverDisplayName;
    record.Platform = unit->TargetPlatform.String();
    record.Sources = unit->FilePathSet.SourcePathSet;
  }
  (void)writeCrashReport(record, exportFolder);
  std::string bundle = bundleCrashReport(unit, exportFolder);
  printInternalCompilerErrorMessage(writer, record, bundle);
}

}  // namespace vorn::compiler
