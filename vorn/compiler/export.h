// The export of intermediate representations: for each compilation unit one JSON document and one
// text print per stage that exists, in an export folder beside the unit's assembly file; one JSON
// file with the binary unit's configuration; and an index of the first unit's export folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/export/export.h"
#include "ostel/support/descriptor_buffer.h"
#include "ostel/support/error.h"
#include "ostel/support/json.h"
#include "vorn/compiler/binary_unit.h"
#include "vorn/compiler/paths.h"

namespace vorn::compiler {

// One row of the stage table: the stage's name (also the middle of its file suffix), its suffix,
// the producer label and what its files hold.
struct exportStage {
  std::string_view Name;
  extension Suffix;
  std::string_view Producer;
  std::string_view Holds;
};

// Every stage, the build file first, in the order of their numbers.
const std::vector<exportStage>& ExportStages();
// The row of a stage name, or none.
const exportStage* FindExportStage(std::string_view name);

// What writes one stage of one unit: the stage's suffix, the component named when the producer
// fails, and the producer itself (format 0 JSON, 1 text).
struct stageProducer {
  extension Stage;
  ostel::errors::Component Component;
  std::function<Error(ostel::exporting::ExportFormat, std::ostream&)> Produce;
};

// The producers of the stages whose data the unit holds, in writing order.
std::vector<stageProducer> unitStageProducers(const CompilationUnit& unit, const std::string& sourcePath);

// Runs a producer; a failure it raises comes back as an error naming the component.
Error safeExport(ostel::errors::Component component, const std::function<Error()>& producer);

// An export file: created or truncated (mode 0666) for reading and writing, written through a
// buffered stream, and on closing deleted when it is empty. Failed writes and a failed close are
// reported by Close.
class exportFile {
 public:
  static Result<std::unique_ptr<exportFile>> Create(const std::string& path);
  ~exportFile();
  std::ostream& Stream();
  const std::string& Path() const { return path_; }
  // Flushes and closes the file, deleting it when it holds nothing; the first write or close
  // failure.
  Error Close();

 private:
  exportFile(std::string path, int fd);
  std::string path_;
  std::unique_ptr<ostel::support::DescriptorBuffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  bool closed_ = false;
};

// Closes the file (when there is one); see exportFile::Close.
Error closeFile(exportFile* file);

// Several errors as one, their texts one per line; none when all are empty.
Error JoinErrors(const std::vector<Error>& errors);

// Writes the stages into folder/base.<stage>.{json,txt}; the files are all made before any is
// written, and a producer's failure does not stop the others.
Error exportStages(const std::vector<stageProducer>& producers, const std::string& folder, const std::string& baseName);

Error exportBinaryUnitIntermediateRepresentations(const BinaryUnit& unit, const std::string& firstTargetPath);
Error exportCompilationUnitIntermediateRepresentations(const CompilationUnit& unit, const std::string& sourcePath,
                                                       const std::string& targetPath);

// The index of an export folder.
struct exportIndexFile {
  std::string File;
  std::string Format;
  std::int64_t SizeBytes = 0;
};

struct exportIndexEntry {
  std::string Name;
  std::string Stage;
  std::string Holds;
  std::vector<exportIndexFile> Files;
};

struct exportIndex {
  std::string Compiler;
  std::string Platform;
  std::string Optimization;
  std::string MemoryClass;
  std::string TaskingClass;
  std::string AssemblySyntax;
  TextList Sources;
  std::vector<exportIndexEntry> Artifacts;

  ostel::support::Json MarshalJSON() const;
  // The text form.
  void print(std::ostream& writer) const;
};

// The stage label and description of an export file's name.
std::pair<std::string, std::string> describeExportArtifact(std::string_view fileName);
Result<exportIndex> buildExportIndex(const BinaryUnit& unit, const std::string& exportFolder);
// Writes "index.json" and "index.txt" into the first target's export folder.
Error exportIndexDocument(const BinaryUnit& unit, const std::string& firstTargetPath);

}  // namespace vorn::compiler
