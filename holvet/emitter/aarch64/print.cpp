// Writing a unit: the GNU assembler text of Print and the structured export.
#include <algorithm>
#include <ostream>

#include "holvet/emitter/aarch64/failures.h"
#include "holvet/emitter/aarch64/unit_impl.h"
#include "holvet/emitter/aarch64/writer.h"
#include "holvet/emitter/elf/text_sink.h"

namespace holvet::emitter::aarch64 {

namespace {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::support::Json;

Error ExportFailure(Error cause) {
  return ostel::errors::NewGeneralError(Component::Emitter, Failures(), Severity::Error, kExportFailed,
                                        std::move(cause));
}

}  // namespace

Error assemblyCodeUnit::Print(std::ostream& writer) {
  // The labels take their local form now, the operands as each instruction is written; whatever
  // way Print returns, every operand has its form by then, as a whole localisation gives it.
  TextSection_.Content = instructions_.ToSlice();
  const std::vector<Instruction*>& text = TextSection_.Content;
  LabelRenames renames;
  Error unwritable = localizeDefinedLabels(text, renames);
  struct RenameRest {
    const std::vector<Instruction*>& list;
    const LabelRenames& renames;
    std::size_t next = 0;
    ~RenameRest() {
      for (; next < list.size(); ++next) renames.RenameOperands(*list[next]);
    }
  } renameRest{text, renames};
  if (!unwritable) unwritable = CheckSymbolNames();
  if (unwritable) return ExportFailure(unwritable);

  std::string head;
  head.reserve(4096);
  elf::AppendUnitHeading(head, TargetPlatform_.String(), ostel::platform::String(Optimization_), DriverDisplayName_);
  std::vector<std::string> globals = globalSymbols_.Names();
  std::vector<std::string> externals = externalSymbols_.Names();
  std::sort(globals.begin(), globals.end());
  std::sort(externals.begin(), externals.end());
  if (!globals.empty()) head += elf::NewGlobal(std::move(globals)).String() + "\n";
  if (!externals.empty()) head += elf::NewExtern(std::move(externals)).String() + "\n";
  const bool debug = HasDebugInformation();
  if (debug) {
    if (std::optional<std::string> refused = debug_->AppendFileLines(head, SourcePath_)) {
      return ExportFailure(ostel::errors::NewPlainError(Failures(), kInvalidDirectiveAttribute, *refused));
    }
  }

  elf::BufferedWriter out(writer);
  Error failure;
  auto fail = [&failure](Error err) {
    if (err && !failure) failure = ExportFailure(std::move(err));
  };
  // The buffer is flushed whichever way Print returns; its failure is the result only when nothing
  // failed before it.
  auto finish = [&]() -> Error {
    Error flushed = out.Flush();
    if (failure) return failure;
    if (flushed) return ExportFailure(flushed);
    return nullptr;
  };
  if (elf::WriteResult r = out.Write(head); r.Err) return fail(r.Err), finish();

  for (const DataSection* section :
       {&RoUtf32Section_, &RoUtf8Section_, &RoInt64Section_, &RoStrDescSection_, &RoJumpTableSection_, &RoInt32Section_,
        &RoInt16Section_, &RoInt8Section_, &DataSection_, &BssSection_}) {
    if (section->Content.empty()) continue;
    if (elf::WriteResult r = section->WriteTo(out); r.Err) return fail(r.Err), finish();
    if (elf::WriteResult r = out.Write("\n"); r.Err) return fail(r.Err), finish();
  }

  if (!text.empty()) {
    // The section as the section writer would write it, each instruction formatted straight into
    // the output buffer instead of into a text of its own.
    if (elf::WriteResult r = out.Write(elf::detail::SectionHead(TextSection_.Directives, TextSection_.Attributes,
                                                                 TextSection_.Alignment, TextSection_.EntitySize,
                                                                 TextSection_.Offsets, true));
        r.Err) {
      return fail(r.Err), finish();
    }
    const std::size_t count = text.size();
    for (std::size_t i = 0; i < count; ++i) {
      // The operands live apart from their instructions; asking for them a few instructions ahead
      // hides most of the wait for memory on a large unit.
      if (i + 8 < count) {
        for (const OperandPtr& operand : text[i + 8]->Operands) __builtin_prefetch(operand.get());
      }
      renames.RenameOperands(*text[i]);
      renameRest.next = i + 1;
      elf::TextSink& buffer = out.Buffer();
      if (i > 0) buffer += '\n';
      // A directive with no place is reported once the whole text is written.
      fail(AppendFormattedInstruction(buffer, *text[i]));
      if (Error err = out.MaybeFlush()) return fail(err), finish();
    }
    const std::string tail = elf::detail::SectionTail(TextSection_.Directives, TextSection_.Offsets);
    if (elf::WriteResult r = out.Write(tail + "\n"); r.Err) return fail(r.Err), finish();
  }

  if (debug) {
    // Filled once: a second print writes what the first made.
    if (DebugAbbrevSection_.Content.empty()) debug_->UpdateDebugAbbrevSection();
    if (DebugInfoSection_.Content.empty()) debug_->UpdateDebugInfoSection();
    if (DebugStrSection_.Content.empty()) debug_->UpdateDebugStrSection();
    // Each written even when empty, with its start and end labels.
    auto write = [&out](const auto& section) {
      if (elf::WriteResult r = section.WriteTo(out); r.Err) return r.Err;
      return out.Write("\n").Err;
    };
    for (Error err : {write(DebugAbbrevSection_), write(DebugInfoSection_), write(DebugStrSection_)}) {
      if (err) return fail(err), finish();
    }
  }
  // Without this note the linker marks the stack of the whole program executable.
  if (elf::WriteResult r = out.Write(".section .note.GNU-stack,\"\",@progbits\n"); r.Err) fail(r.Err);
  return finish();
}

Json assemblyCodeUnit::Project() const {
  Json record = Json::object();
  record["OutputBinaryKind"] = static_cast<std::int32_t>(OutputBinaryKind_);
  record["OutputCompilationKind"] = static_cast<std::int32_t>(OutputCompilationKind_);
  record["Optimization"] = static_cast<std::uint64_t>(Optimization_);
  record["TargetPlatform"] = TargetPlatform_.MarshalJSON();
  record["AssemblySyntax"] = static_cast<std::int32_t>(AssemblySyntax_);
  record["TextSection"] = TextSection_.ExportJson();
  record["SourcePath"] = SourcePath_;
  record["FileIdentifier"] = FileIdentifier_;
  record["DriverDisplayName"] = DriverDisplayName_;
  record["RoUtf32Section"] = RoUtf32Section_.ExportJson();
  record["RoUtf8Section"] = RoUtf8Section_.ExportJson();
  record["RoInt64Section"] = RoInt64Section_.ExportJson();
  record["RoStrDescSection"] = RoStrDescSection_.ExportJson();
  record["RoJumpTableSection"] = RoJumpTableSection_.ExportJson();
  record["RoInt32Section"] = RoInt32Section_.ExportJson();
  record["RoInt16Section"] = RoInt16Section_.ExportJson();
  record["RoInt8Section"] = RoInt8Section_.ExportJson();
  record["BssSection"] = BssSection_.ExportJson();
  record["DataSection"] = DataSection_.ExportJson();
  record["DebugAbbrevSection"] = DebugAbbrevSection_.ExportJson();
  record["DebugInfoSection"] = DebugInfoSection_.ExportJson();
  record["DebugStrSection"] = DebugStrSection_.ExportJson();
  return record;
}

Error assemblyCodeUnit::Export(ostel::exporting::ExportFormat format, std::ostream& writer) {
  switch (format) {
    case ostel::exporting::kTextFormat: return Print(writer);
    case ostel::exporting::kJsonFormat: {
      localizeInternalLabels();
      ostel::exporting::ReferenceTable table;
      ostel::exporting::Encoder encoder(writer, table);
      if (Error err = encoder.Emit(Project())) return ExportFailure(err);
      return nullptr;
    }
    default: RaiseModelFailure(kUnrecognizedExportFormat, format);
  }
}

}  // namespace holvet::emitter::aarch64
