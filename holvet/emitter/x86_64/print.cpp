// Writing a unit: the GNU assembler text of Print and the structured export.
#include <algorithm>
#include <cassert>
#include <ostream>

#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/unit_impl.h"
#include "holvet/emitter/x86_64/writer.h"

namespace holvet::emitter::x86_64 {

namespace {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::support::Json;

using elf::BufferedWriter;
constexpr std::size_t kBufferSize = BufferedWriter::kBufferSize;

// Puts the underlying error inside the unit's general export failure, so the caller sees a single
// code with the cause beneath it.
Error ExportFailure(Error cause) {
  return ostel::errors::NewGeneralError(Component::X86_64, Failures(), Severity::Error, kExportFailed,
                                        std::move(cause));
}

// T cannot be deduced from a lambda or function passed as item, so callers that pass one name T
// explicitly. Directives and attributes go out as their enumerator numbers, which makes those
// numbers part of the exported format.
template <class T>
Json SectionJson(const elf::ElfSection<T>& section, const std::function<Json(const T&)>& item) {
  Json record = Json::object();
  Json directives = Json::array();
  for (elf::DirectiveKind kind : section.Directives) directives.push_back(static_cast<std::int32_t>(kind));
  record["directives"] = std::move(directives);
  Json attributes = Json::array();
  for (elf::SectionAttribute attribute : section.Attributes) attributes.push_back(static_cast<std::int32_t>(attribute));
  record["attributes"] = std::move(attributes);
  record["alignment"] = section.Alignment;
  record["entity_size"] = section.EntitySize;
  record["offsets"] = section.Offsets;
  Json content = Json::array();
  for (const T& element : section.Content) content.push_back(item(element));
  record["content"] = std::move(content);
  return record;
}

// For content whose elements export themselves; the text section holds instruction pointers and
// passes its own item function instead.
template <class T>
Json SectionJson(const elf::ElfSection<T>& section) {
  return SectionJson<T>(section, [](const T& element) { return element.ExportJson(); });
}

// Register, immediate, memory and label are written whatever the operand's kind is, so a reader
// has to look at kind to know which of them counts.
Json OperandJson(const Operand& operand) {
  Json record = Json::object();
  record["kind"] = static_cast<std::int32_t>(operand.Kind);
  record["register"] = static_cast<std::int32_t>(operand.Register);
  record["immediate"] = operand.Immediate.ExportJson();
  Json memory = Json::object();
  memory["size"] = static_cast<std::int32_t>(operand.Memory.Size);
  memory["symbol"] = operand.Memory.Symbol;
  memory["offset"] = operand.Memory.Offset;
  // Index, scale and relocation are left out when unset, so a missing key stands for none or zero.
  if (operand.Memory.Index != Register::None) memory["index"] = static_cast<std::int32_t>(operand.Memory.Index);
  if (operand.Memory.Scale != 0) memory["scale"] = operand.Memory.Scale;
  record["memory_detail"] = std::move(memory);
  record["label"] = operand.Label;
  if (operand.Relocation != elf::Relocation::None) record["relocation"] = static_cast<std::int32_t>(operand.Relocation);
  return record;
}

// The text written as the functions were emitted, with ".L" at the marks of the names the unit
// localises. The pieces between the marks go into the output buffer in place; only a long one is
// handed to the stream as it is.
Error WriteEmitted(BufferedWriter& out, const EmittedText& emitted, const LabelRenames& renames) {
  // Indexed by the name number in a mark, so it must have an entry for the names the marks carry.
  const std::vector<bool>& local = renames.emittedLocal;
  Error failure;
  auto put = [&](std::string_view piece) {
    // A piece of at least a quarter of the buffer, or one larger than the room left, bypasses the
    // copy; the room test keeps the append below from outgrowing the buffer.
    if (piece.size() >= kBufferSize / 4 || piece.size() > out.Buffer().Room()) [[unlikely]] {
      if (elf::WriteResult r = out.WriteThrough(piece); r.Err) failure = r.Err;
      return;
    }
    out.Buffer() += piece;
    if (out.Ripe()) [[unlikely]] failure = out.Flush();
  };
  Error read = emitted.EachChunk([&](std::string_view text, const std::vector<EmittedText::Mark>& marks) {
    // The callback has no way to end the walk, so after a failed write the remaining chunks are
    // visited but not written.
    if (failure) return;
    // Positions count from the start of the chunk, and the marks must be in ascending order for
    // mark.at - from to stay non-negative. With the text "jmp foo" and a localised mark at 4, the
    // pieces are "jmp ", then ".L", then "foo", giving "jmp .Lfoo".
    std::size_t from = 0;
    for (const EmittedText::Mark& mark : marks) {
      // A name that stays as it is makes no cut: from does not move, and its text goes out with
      // the next piece.
      if (!local[mark.name]) continue;
      put(text.substr(from, mark.at - from));
      if (failure) return;
      out.Buffer() += ".L";
      from = mark.at;
    }
    put(text.substr(from));
  });
  // A failed write is reported ahead of an error from reading the chunks back.
  return failure ? failure : read;
}

// Operands and directives are written out in full through their pointers, which must not be null.
Json InstructionJson(const Instruction* instruction) {
  Json record = Json::object();
  record["prefix"] = static_cast<std::int32_t>(instruction->Prefix);
  record["operation"] = static_cast<std::int32_t>(instruction->Operation);
  Json operands = Json::array();
  for (const OperandPtr& operand : instruction->Operands) operands.push_back(OperandJson(*operand));
  record["operands"] = std::move(operands);
  record["labels"] = instruction->Labels.ToVector();
  Json directives = Json::array();
  for (const DirectivePtr& directive : instruction->Directives) directives.push_back(directive->ExportJson());
  record["directives"] = std::move(directives);
  record["token_stream_index"] = instruction->TokenStreamIndex;
  return record;
}

}  // namespace

// Builds the heading in memory, then writes the data sections, the text section, the debug
// sections and the stack note through one buffer. Text already formatted by FormatEmitted comes
// before the instructions still held, which keeps the program's order. A failed write ends the
// work early, while an instruction that cannot be formatted is remembered and reported at the end.
Error assemblyCodeUnit::Print(std::ostream& writer) {
  std::vector<Instruction*> list = instructions_.ToSlice();
  // The labels to localise are written in their local form; the instructions stay as they are.
  const LabelRenames renames = findLocalLabels(list);
  DefinedRenames defined(renames);
  std::string head;
  head.reserve(4096);
  elf::AppendUnitHeading(head, TargetPlatform_.String(), ostel::platform::String(Optimization_), DriverDisplayName_);
  switch (AssemblySyntax_) {
    case AssemblySyntax::Intel: head += elf::NewIntel().String(); break;
    case AssemblySyntax::Att: head += elf::NewAtt().String(); break;
    default:
      // This return and the one for refused file lines come before the buffered writer exists, so
      // the stream has received nothing in these cases.
      return ostel::errors::NewGeneralError(Component::X86_64, Failures(), Severity::Error,
                                            kUnrecognizedAssemblySyntax, nullptr,
                                            static_cast<std::int32_t>(AssemblySyntax_));
  }
  head += '\n';
  std::vector<std::string> globals;
  std::vector<std::string> externals;
  for (const auto& entry : Scope_->IterateCurrent()) {
    // Scope entries of other types are passed over. A symbol whose flags equal Global exactly is
    // declared global; one with other flags is declared external.
    auto symbol = std::dynamic_pointer_cast<AssemblySymbol>(entry);
    if (!symbol) continue;
    (symbol->Content().Flags == EntryFlag::Global ? globals : externals).push_back(symbol->Key());
  }
  // Sorting makes the two declarations independent of the order in which the scope yields its
  // entries.
  std::sort(globals.begin(), globals.end());
  std::sort(externals.begin(), externals.end());
  if (!globals.empty()) head += elf::NewGlobal(globals).String() + "\n";
  if (!externals.empty()) head += elf::NewExtern(externals).String() + "\n";
  const bool debug = HasDebugInformation();
  if (debug) {
    if (std::optional<std::string> refused = debug_->AppendFileLines(head, SourcePath_)) {
      return ExportFailure(ostel::errors::NewPlainError(Failures(), kInvalidDirectiveAttribute, *refused));
    }
  }

  BufferedWriter out(writer);
  Error failure;
  // Keeps the first error; later ones are dropped because they may only follow from it.
  auto fail = [&failure](Error err) {
    if (err && !failure) failure = std::move(err);
  };
  // Flushes even after a failure, so the text produced so far still gets its chance to reach the
  // stream. The remembered failure wins over an error of this last flush.
  auto finish = [&]() -> Error {
    Error flushed = out.Flush();
    if (failure) return failure;
    if (flushed) return ExportFailure(flushed);
    return nullptr;
  };
  // The comma expression records the failure first and then returns what finish gives; swapping
  // the two would lose the error. The same form is used at the other early exits.
  if (elf::WriteResult r = out.Write(head); r.Err) return fail(ExportFailure(r.Err)), finish();

  // The order of this list is the order of the sections in the output, and an empty section leaves
  // no trace, not even its blank line.
  for (const DataSection* section :
       {&RoUtf32Section_, &RoUtf8Section_, &RoInt64Section_, &RoStrDescSection_, &RoJumpTableSection_, &RoInt32Section_,
        &RoInt16Section_, &RoInt8Section_, &DataSection_, &BssSection_}) {
    if (section->Content.empty()) continue;
    if (elf::WriteResult r = section->WriteTo(out); r.Err) return fail(ExportFailure(r.Err)), finish();
    if (elf::WriteResult r = out.Write("\n"); r.Err) return fail(ExportFailure(r.Err)), finish();
  }

  // The section keeps the walk's list itself, not a copy of it.
  TextSection_.Content = std::move(list);
  // The move has emptied list, so the code below must go through this reference.
  const std::vector<Instruction*>& text = TextSection_.Content;
  if (!text.empty() || (emitted_ && !emitted_->Empty())) {
    // The section as writeSection would write it, with each instruction formatted straight into
    // the output buffer instead of into a text of its own.
    const AssemblySyntax syntax = AssemblySyntax_;
    if (elf::WriteResult r = out.Write(elf::detail::SectionHead(TextSection_.Directives, TextSection_.Attributes,
                                                                 TextSection_.Alignment, TextSection_.EntitySize,
                                                                 TextSection_.Offsets, true));
        r.Err) {
      return fail(ExportFailure(r.Err)), finish();
    }
    // The line break goes before an instruction, not after it, so the first must skip it. When
    // emitted text came earlier, first is cleared and the break separates that text from the first
    // held instruction.
    bool first = true;
    if (emitted_ && !emitted_->Empty()) {
      if (Error err = WriteEmitted(out, *emitted_, renames)) return fail(ExportFailure(err)), finish();
      first = false;
    }
    const std::size_t count = text.size();
    std::size_t written = 0;
    // The emitted text's lines hold for the rest of the unit too.
    std::unique_ptr<LineTextCache> ownLines;
    LineTextCache* lines = nullptr;
    if (emitted_) {
      lines = &emitted_->LineTexts();
    } else if (!text.empty()) {
      ownLines = std::make_unique<LineTextCache>();
      lines = ownLines.get();
    }
    for (const Instruction* instruction : text) {
      // The operands live apart from their instructions; asking for them a few instructions
      // ahead hides most of the wait for memory on a large unit.
      if (written + 16 < count) __builtin_prefetch(text[written + 16]->Operands.data());
      // The operand array was requested at distance 16, eight turns before this loop walks it to
      // request the operands themselves. At instruction 0 that means the array of instruction 16
      // and the operands of instruction 8. The bounds tests keep both reads inside the list; the
      // prefetches do not affect the output.
      if (written + 8 < count) {
        for (const OperandPtr& operand : text[written + 8]->Operands) __builtin_prefetch(operand.get());
      }
      TextSink& buffer = out.Buffer();
      if (!first) buffer += '\n';
      first = false;
      Error err = AppendFormattedInstruction(buffer, *instruction, syntax, defined, lines);
      ++written;
      // A formatting error does not stop the loop, so the rest of the unit is still written and
      // finish returns the error. A failed flush just below does stop it, since the stream takes
      // no more.
      if (err) fail(ExportFailure(err));
      if (Error err = out.MaybeFlush()) return fail(ExportFailure(err)), finish();
    }
    const std::string tail = elf::detail::SectionTail(TextSection_.Directives, TextSection_.Offsets);
    if (elf::WriteResult r = out.Write(tail + "\n"); r.Err) return fail(ExportFailure(r.Err)), finish();
  }

  if (debug) {
    // The abbreviations are made only when none are there yet, so printing again does not build
    // them a second time.
    if (debugSections_.Abbrev.Content.empty()) debug_->UpdateDebugAbbrevSection();
    // The information entries are many and only the structured export reads them: unless they
    // were kept, their text is written as they are made. The string items are made after them,
    // from the names they resolved.
    auto info = [&] {
      if (!debugSections_.Info.Content.empty()) return debugSections_.Info.WriteTo(out);
      elf::WriteResult r = debug_->WriteDebugInfoSection(out);
      // Tells Export that the entries went straight to the stream and must be built before a
      // structured export can list them.
      debugSections_.InfoWrittenStraight = true;
      return r;
    };
    auto str = [&] {
      if (debugSections_.Str.Content.empty()) debug_->UpdateDebugStrSection();
      return debugSections_.Str.WriteTo(out);
    };
    // A braced list is evaluated from left to right, so info runs before str, which needs the
    // names it resolved. The six writes have been attempted before the loop looks at the first
    // result; the earliest failure is the one reported.
    for (elf::WriteResult r : {debugSections_.Abbrev.WriteTo(out), out.Write("\n"), info(), out.Write("\n"), str(),
                               out.Write("\n")}) {
      if (r.Err) return fail(ExportFailure(r.Err)), finish();
    }
  }
  // Without this note the linker marks the stack of the whole program executable.
  if (elf::WriteResult r = out.Write(".section .note.GNU-stack,\"\",@progbits\n"); r.Err) {
    fail(ExportFailure(r.Err));
  }
  return finish();
}

// Turns the held instructions into text and lets go of them, so a large unit need not keep them
// until Print. True means that nothing is left waiting; false means that instructions or
// directives are still held or that emission has stopped.
bool assemblyCodeUnit::FormatEmitted() {
  if (emitted_ && emitted_->Stopped()) return false;
  // A held instruction not yet appended, or directives waiting for the next one, may still be
  // meant for what is written: the text waits for a later call.
  if (!pendingDirectives_.empty() || arena_.Made() != static_cast<std::size_t>(instructions_.Length())) return false;
  // Returns before the emitted text is created, so a unit that never had a held instruction here
  // leaves emitted_ null.
  if (instructions_.Length() == 0) return true;
  if (!emitted_) {
    emitted_ = std::make_unique<EmittedText>();
    emitted_->SpillTo(spillDirectory_);
    // The names in the scope are handed over once, on creation; names added to the scope later are
    // not passed by this loop.
    for (const auto& entry : Scope_->IterateCurrent()) emitted_->Keep(entry->Key());
  }
  EmittedText& emitted = *emitted_;
  const AssemblySyntax syntax = AssemblySyntax_;
  // An instruction whose text is refused is left to Print, which reports it as ever.
  bool refused = false;
  // Returns how many instructions made it into the text, which is also how many must leave the
  // front of the list after a refusal. If the third of five is refused, two are dropped and three
  // stay for Print.
  const std::int64_t written = AppendEmittedInstructions(emitted, instructions_.Front(), syntax, refused);
  if (refused) {
    // Stopping makes later calls return at the top. Otherwise instructions after the refused one
    // could enter the text, and Print would write them ahead of it.
    emitted.Stop();
    instructions_.DropFront(written);
    return false;
  }
  // The list lets go of the instructions before the arena is emptied, so it does not keep pointers
  // into storage being given up.
  instructions_.Forget();
  arena_.EmptyReleased();
  return true;
}

// Reads the sections as they stand and prepares nothing, so Export must localise labels and
// rebuild missing debug entries beforehand. Enumerations are written as numbers.
Json assemblyCodeUnit::Project(ostel::exporting::ReferenceTable&) const {
  Json record = Json::object();
  record["output_binary_kind"] = static_cast<std::int32_t>(OutputBinaryKind_);
  record["optimization"] = static_cast<std::uint64_t>(Optimization_);
  record["target_platform"] = TargetPlatform_.MarshalJSON();
  record["assembly_syntax"] = static_cast<std::int32_t>(AssemblySyntax_);
  record["text_section"] = SectionJson<Instruction*>(TextSection_, InstructionJson);
  record["source_path"] = SourcePath_;
  record["file_identifier"] = FileIdentifier_;
  record["driver_display_name"] = DriverDisplayName_;
  record["utf32_section"] = SectionJson(RoUtf32Section_);
  record["utf8_section"] = SectionJson(RoUtf8Section_);
  record["int64_section"] = SectionJson(RoInt64Section_);
  record["strdesc_section"] = SectionJson(RoStrDescSection_);
  record["jumptable_section"] = SectionJson(RoJumpTableSection_);
  record["int32_section"] = SectionJson(RoInt32Section_);
  record["int16_section"] = SectionJson(RoInt16Section_);
  record["int8_section"] = SectionJson(RoInt8Section_);
  record["bss_section"] = SectionJson(BssSection_);
  record["data_section"] = SectionJson(DataSection_);
  record["debug_abbrev_section"] = SectionJson(debugSections_.Abbrev);
  record["debug_info_section"] = SectionJson(debugSections_.Info);
  record["debug_str_section"] = SectionJson(debugSections_.Str);
  return record;
}

Error assemblyCodeUnit::Export(ostel::exporting::ExportFormat format, std::ostream& writer) {
  switch (format) {
    case ostel::exporting::kTextFormat:
      return Print(writer);
    case ostel::exporting::kJsonFormat: {
      // Instructions already turned into text are no longer in the list, so a structured export
      // would silently lack them; it fails instead.
      if (emitted_ && !emitted_->Empty()) {
        return ExportFailure(ostel::support::NewError(
            "the unit's instructions were written as text as they were emitted; only that text is kept"));
      }
      // Print leaves the instructions alone and applies the renames while writing, whereas here
      // they must be changed because Project reads them directly.
      localizeInternalLabels();
      // Needed when Print ran first and streamed the entries: the section is then empty although
      // the unit has debug information.
      if (debugSections_.InfoWrittenStraight && debugSections_.Info.Content.empty()) debug_->UpdateDebugInfoSection();
      ostel::exporting::ReferenceTable table;
      ostel::exporting::Encoder encoder(writer, table);
      if (Error err = encoder.Emit(Project(table))) return ExportFailure(err);
      return nullptr;
    }
    // There is no return after this call, so it must not come back.
    default: RaiseModelFailure(kUnrecognizedExportFormat, format);
  }
}

}  // namespace holvet::emitter::x86_64
