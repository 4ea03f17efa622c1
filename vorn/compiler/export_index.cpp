/*
 * Describes an export folder by listing what is really in it, not by asking which stages ran.
 * Files that differ only in their last extension become one entry, labelled from the stage table,
 * and the result is written as JSON and as text. The listing is taken before the two index files
 * are created, and both names are left out of it, so the index does not describe itself.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "ostel/support/format.h"
#include "vorn/compiler/export.h"

namespace vorn::compiler {

using ostel::support::Format;
using ostel::support::Json;

namespace {

constexpr std::string_view kIndexJson = "index.json";
constexpr std::string_view kIndexText = "index.txt";

}  // namespace

// Tries each piece between dots until one is a stage name. For "p.liveness.json", "p" has no row
// and "liveness" gives the dataflow label. A name with no match, including an empty one, gets the
// "unknown" pair.
std::pair<std::string, std::string> describeExportArtifact(std::string_view fileName) {
  std::size_t start = 0;
  // The bound includes the size because a name ending in a dot leaves start there; substr then
  // gives an empty piece and the loop ends.
  while (start <= fileName.size()) {
    std::size_t dot = fileName.find('.', start);
    std::string_view piece =
        fileName.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (const exportStage* stage = FindExportStage(piece)) {
      return {std::string(stage->Producer), std::string(stage->Holds)};
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {"unknown", "an artifact this compiler version's index does not describe"};
}

Result<exportIndex> buildExportIndex(const BinaryUnit& unit, const std::string& exportFolder) {
  exportIndex index;
  const auto& platform = unit.TargetPlatform;
  index.Compiler = unit.DriverDisplayName;
  index.Platform =
      Format("%v %v %v %v %v", ostel::platform::String(platform.OperatingSystem),
             ostel::platform::String(platform.InstructionSetArchitecture),
             ostel::platform::String(platform.InstructionProfile), ostel::platform::String(platform.StringEncoding),
             ostel::platform::String(platform.ApplicationBinaryInterface));
  index.Optimization = ostel::platform::String(unit.Optimization);
  index.MemoryClass = String(unit.LinkConfiguration.MemoryClass);
  index.TaskingClass = String(unit.LinkConfiguration.TaskingClass);
  index.AssemblySyntax = ostel::platform::String(unit.AssemblySyntax);
  index.Sources = unit.FilePathSet.SourcePathSet;

  std::error_code ec;
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(exportFolder, ec);
  if (ec) return SystemError("open", exportFolder, ec.value());
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return SystemError("readdirent", exportFolder, ec.value());
    std::error_code kind;
    // If the type cannot be read, this is false and the name is kept; the stat call below then
    // decides.
    if (it->is_directory(kind)) continue;
    std::string name = it->path().filename().string();
    if (name == kIndexJson || name == kIndexText) continue;
    names.push_back(std::move(name));
  }
  // A directory listing has no fixed order. Sorting makes the index repeatable and fixes the order
  // of the entries.
  std::sort(names.begin(), names.end());

  std::map<std::string, std::size_t> artifacts;
  for (const auto& name : names) {
    struct stat info {};
    // A file that has gone since the listing, or a link that leads nowhere, is left out without
    // failing the index.
    if (::stat(JoinPath({exportFolder, name}).c_str(), &info) != 0) continue;
    std::string extension = ExtOf(name);
    // "p.ast.json" and "p.ast.txt" share the key "p.ast". A name without an extension is its own
    // key and has an empty format.
    std::string key = name.substr(0, name.size() - extension.size());
    exportIndexFile file{name, extension.empty() ? std::string() : extension.substr(1),
                         static_cast<std::int64_t>(info.st_size)};
    auto found = artifacts.find(key);
    if (found == artifacts.end()) {
      auto [stage, holds] = describeExportArtifact(name);
      // The size before the push is the new entry's position. Positions are stored because
      // pointers would break when the vector grows.
      artifacts.emplace(key, index.Artifacts.size());
      index.Artifacts.push_back({key, stage, holds, {file}});
      continue;
    }
    auto& files = index.Artifacts[found->second].Files;
    // Puts the text print first. Sorted names bring "p.ast.json" before "p.ast.txt", so the entry
    // ends up as txt, json.
    if (file.Format == "txt") {
      files.insert(files.begin(), file);
    } else {
      files.push_back(file);
    }
  }
  return index;
}

Json exportIndex::MarshalJSON() const {
  Json out = Json::object();
  out["compiler"] = Compiler;
  out["platform"] = Platform;
  out["optimization"] = Optimization;
  out["memory_class"] = MemoryClass;
  out["tasking_class"] = TaskingClass;
  out["assembly_syntax"] = AssemblySyntax;
  out["sources"] = TextListJson(Sources);
  // An index without entries is written as null, not as an empty array, so readers must accept
  // both forms.
  if (Artifacts.empty()) {
    out["artifacts"] = nullptr;
    return out;
  }
  Json artifacts = Json::array();
  for (const auto& artifact : Artifacts) {
    Json entry = Json::object();
    entry["name"] = artifact.Name;
    entry["stage"] = artifact.Stage;
    entry["holds"] = artifact.Holds;
    Json files = Json::array();
    for (const auto& file : artifact.Files) {
      Json record = Json::object();
      record["file"] = file.File;
      record["format"] = file.Format;
      record["size_bytes"] = file.SizeBytes;
      files.push_back(record);
    }
    entry["files"] = files;
    artifacts.push_back(entry);
  }
  out["artifacts"] = artifacts;
  return out;
}

void exportIndex::print(std::ostream& writer) const {
  writer << Format("%v\n", Compiler);
  writer << Format("platform:      %v\n", Platform);
  writer << Format("optimization:  %v\n", Optimization);
  writer << Format("assembly:      %v\n", AssemblySyntax);
  writer << Format("memory class:  %v\n", MemoryClass);
  writer << Format("tasking:       %v\n", TaskingClass);
  // Only the first source gets the label; the others are indented by 15 spaces to line up under
  // it. Without a source list, no line is printed.
  if (Sources) {
    for (std::size_t i = 0; i < Sources->size(); ++i) {
      writer << Format(i == 0 ? "sources:       %v\n" : "               %v\n", (*Sources)[i]);
    }
  }
  writer << "\nThe files below are numbered in the order the compiler's phases ran.\n"
            "These are diagnostic artifacts: their names and contents may change between releases.\n\n";
  // An entry reads like "p.ast  (parser and analyzer — txt 120 bytes, json 300 bytes)", with its
  // description on the next line.
  for (const auto& artifact : Artifacts) {
    std::string files;
    for (std::size_t i = 0; i < artifact.Files.size(); ++i) {
      files += (i > 0 ? ", " : "") + Format("%v %v bytes", artifact.Files[i].Format, artifact.Files[i].SizeBytes);
    }
    writer << Format("  %v  (%v \xE2\x80\x94 %v)\n", artifact.Name, artifact.Stage, files);
    writer << Format("      %v\n", artifact.Holds);
  }
}

Error exportIndexDocument(const BinaryUnit& unit, const std::string& firstTargetPath) {
  std::string folder = toIntermediateBaseFilePath(firstTargetPath).folder;
  auto index = buildExportIndex(unit, folder);
  if (!index.Ok()) return index.Err();
  auto json = exportFile::Create(JoinPath({folder, kIndexJson}));
  auto text = exportFile::Create(JoinPath({folder, kIndexText}));
  // If only one file could be made, closing it while empty deletes it. If both failed, the JSON
  // file's error is the one returned.
  if (!json.Ok() || !text.Ok()) {
    if (json.Ok()) (void)closeFile(json.Value().get());
    if (text.Ok()) (void)closeFile(text.Value().get());
    return json.Ok() ? text.Err() : json.Err();
  }
  auto& jsonFile = *json.Value();
  auto& textFile = *text.Value();
  Error written = safeExport(ostel::errors::Component::Platform, [&] {
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(jsonFile.Stream(), table);
    return encoder.Emit(index->MarshalJSON());
  });
  // The text form is not attempted after a JSON failure, so its file is still empty and closing it
  // removes it.
  if (written) {
    Error first = closeFile(&jsonFile);
    Error second = closeFile(&textFile);
    return JoinErrors({written, first, second});
  }
  // print returns nothing, so this step reports only thrown failures. Failed writes show up when
  // the file is closed.
  Error printed = safeExport(ostel::errors::Component::Platform, [&] {
    index->print(textFile.Stream());
    return Error();
  });
  // Both files are closed before the errors are joined, so a failure on the first does not skip
  // the second.
  Error first = closeFile(&jsonFile);
  Error second = closeFile(&textFile);
  return JoinErrors({printed, first, second});
}

}  // namespace vorn::compiler
