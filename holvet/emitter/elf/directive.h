// Assembler directives: the kinds with their words, the directive record that instructions and
// unit headers carry, its typed constructors and the label conventions shared by the code units,
// the data sections and the debug information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ostel/support/json.h"
#include "ostel/support/names.h"

namespace holvet::emitter::elf {

// X(name, value, word). Kinds 14-25 and 50-53 name sections; 26-37 are the alignment and data
// directives of read-only data and DWARF items; 54 is the inline-range marker, which prints only
// its labels.
#define HOLVET_ELF_DIRECTIVE_KINDS(X)                      \
  X(IntelSyntax, 0, ".intel_syntax")                       \
  X(AttSyntax, 1, ".att_syntax")                           \
  X(PushSection, 2, ".pushsection")                        \
  X(PopSection, 3, ".popsection")                          \
  X(Previous, 4, ".previous")                              \
  X(Global, 5, ".global")                                  \
  X(Local, 6, ".local")                                    \
  X(Extern, 7, ".extern")                                  \
  X(Type, 8, ".type")                                      \
  X(Size, 9, ".size")                                      \
  X(Weak, 10, ".weak")                                     \
  X(Hidden, 11, ".hidden")                                 \
  X(Ident, 12, ".ident")                                   \
  X(Section, 13, ".section")                               \
  X(Text, 14, ".text")                                     \
  X(Data, 15, ".data")                                     \
  X(Rodata, 16, ".rodata")                                 \
  X(Bss, 17, ".bss")                                       \
  X(RodataStr4, 18, ".rodata.str4.4")                      \
  X(RodataStr1, 19, ".rodata.str1.1")                      \
  X(RodataInt8, 20, ".rodata.int8.8")                      \
  X(DataRelRoStrDesc, 21, ".data.rel.ro.strdesc")          \
  X(DebugAbbrev, 22, ".debug_abbrev")                      \
  X(DebugInfo, 23, ".debug_info")                          \
  X(DebugStr, 24, ".debug_str")                            \
  X(DebugLine, 25, ".debug_line")                          \
  X(P2Align, 26, ".p2align")                               \
  X(Align, 27, ".align")                                   \
  X(Balign, 28, ".balign")                                 \
  X(Byte, 29, ".byte")                                     \
  X(Short, 30, ".short")                                   \
  X(Long, 31, ".long")                                     \
  X(Quad, 32, ".quad")                                     \
  X(Zero, 33, ".zero")                                     \
  X(String, 34, ".string")                                 \
  X(Ascii, 35, ".ascii")                                   \
  X(Uleb128, 36, ".uleb128")                               \
  X(Sleb128, 37, ".sleb128")                               \
  X(File, 38, ".file")                                     \
  X(Loc, 39, ".loc")                                       \
  X(Line, 40, ".line")                                     \
  X(CfiStartproc, 41, ".cfi_startproc")                    \
  X(CfiEndproc, 42, ".cfi_endproc")                        \
  X(CfiDefCfa, 43, ".cfi_def_cfa")                         \
  X(CfiOffset, 44, ".cfi_offset")                          \
  X(CfiDefCfaOffset, 45, ".cfi_def_cfa_offset")            \
  X(CfiDefCfaRegister, 46, ".cfi_def_cfa_register")        \
  X(CfiRestore, 47, ".cfi_restore")                        \
  X(CfiUndefined, 48, ".cfi_undefined")                    \
  X(CfiEscape, 49, ".cfi_escape")                          \
  X(DataRelRoJumpTable, 50, ".data.rel.ro.jumptable")      \
  X(RodataInt4, 51, ".rodata.int4.4")                      \
  X(RodataInt2, 52, ".rodata.int2.2")                      \
  X(RodataInt1, 53, ".rodata.int1.1")                      \
  X(InlineRangeMarker, 54, "")

enum class DirectiveKind : std::int32_t {
#define HOLVET_ELF_DIRECTIVE_ENUM(name, value, word) name = value,
  HOLVET_ELF_DIRECTIVE_KINDS(HOLVET_ELF_DIRECTIVE_ENUM)
#undef HOLVET_ELF_DIRECTIVE_ENUM
};

// The directive word; empty for the inline-range marker and for values without a row.
std::string_view Word(DirectiveKind k);
std::string String(DirectiveKind k);
// ".L", the word without its leading dots, "_start:" (".Ldebug_info_start:").
std::string StartLabel(DirectiveKind k);
// The same with "_end:".
std::string EndLabel(DirectiveKind k);
// StartLabel without its colon, the form used as an operand (".Ldebug_info_start").
std::string ToSectionLabel(DirectiveKind k);

// Location requests of a ".loc" row: 2 asks for prologue_end, 4 for epilogue_begin; the debug
// unit reads 8 as "put the source line above the row as a comment".
enum class Debugger : std::uint64_t {
  None = 0,
  PrologueEnd = 2,
  EpilogueBegin = 4,
  SourceLine = 8,
};
OSTEL_BITSET_OPERATORS(Debugger)

// The small word tables behind the typed constructors.
enum class TypeAttribute : std::int32_t { Function = 0 };
enum class PrefixAttribute : std::int32_t { NoPrefix = 1 };
enum class SizeAttribute : std::int32_t { Current = 0, StartEndLabel = 1 };
enum class CallFrameInformationAttribute : std::int32_t { Offset = 0 };
enum class FileAttribute : std::int32_t { Separator = 2 };
enum class LocationAttribute : std::int32_t { PrologueEnd = 4, EpilogueBegin = 5, Separator = 9 };
std::string String(TypeAttribute a);
std::string String(PrefixAttribute a);
std::string String(SizeAttribute a);
std::string String(CallFrameInformationAttribute a);
std::string String(FileAttribute a);
std::string String(LocationAttribute a);

// 1 for true, 0 for false.
std::uint8_t BoolToUnsigned(bool b);

// A ".loc" row kept as its numbers: the debug unit makes one per instruction, so a row needs no
// memory of its own. Its first comment may be referenced where a longer-lived owner keeps it (the
// debug unit's registry lends the source lines); a short one is held in place.
struct LocationRow {
  static constexpr std::size_t kNoteRoom = 23;
  // The widest numbers a row prints: three 64-bit numbers and both options.
  static constexpr std::size_t kNumbersRoom = 3 * 20 + 2 + sizeof " prologue_end" + sizeof " epilogue_begin";
  std::int64_t File = 0;
  std::int64_t Line = 0;
  std::int64_t Column = 0;
  bool PrologueEnd = false;
  bool EpilogueBegin = false;
  // The row is held in this form (else the directive's Arguments hold its text).
  bool Held = false;
  std::uint8_t NoteSize = 0;
  // Trimmed; empty for none. Printed first, then the note, then the directive's Comments.
  std::string_view Referenced;
  char Note[kNoteRoom] = {};

  std::string_view NoteText() const { return {Note, NoteSize}; }
  // Room for the comments (each with its "# " and line feed), the numbers and a separator.
  std::size_t Room() const { return Referenced.size() + NoteSize + 6 + 2 + kNumbersRoom; }
};

// One directive line with the comments and labels printed above it. Labels are stored without
// ".L"; comments are stored trimmed. A ".loc" made by NewLocation without options keeps its
// numbers and its first comments in Row (Arguments and Comments then hold only what follows);
// ArgumentTexts and CommentTexts give the texts of either form.
struct Directive {
  DirectiveKind Directive{};
  std::vector<std::string> Symbols;
  std::vector<std::string> Arguments;
  std::vector<std::string> Labels;
  std::vector<std::string> Comments;
  LocationRow Row;

  // Trim the text and append it; a text of blanks only is dropped.
  void AppendLabel(std::string_view label);
  void AppendComment(std::string_view text);
  // The same, the text referenced instead of copied when the row can hold it: it must then live
  // as long as the directive and every copy of it.
  void AppendLentComment(std::string_view text);

  // The comments ("# " each), the labels (".Lx:" each), then the word and the operands separated
  // by ", "; no final line feed. The inline-range marker prints only its comments and labels.
  std::string String() const;
  // Appends what String gives to the text, without a text of its own.
  void AppendTo(std::string& out) const;
  // At least the length of the text String gives, and Put writing it at `out`, which must have
  // that room; gives the end of what it wrote.
  std::size_t TextRoom() const;
  char* Put(char* out) const;
  // A ".loc" one of whose arguments contains "prologue_end".
  bool ContainsLocationPrologue() const;
  // The operands after the symbols, and the comments, in the order they print.
  std::vector<std::string> ArgumentTexts() const;
  std::vector<std::string> CommentTexts() const;
  // Both print the same operands after their symbols.
  bool SameArguments(const elf::Directive& other) const;
  // {"kind", "symbols", "arguments", "labels", "comments"}; empty symbol, argument and label lists
  // are left out, the comment list never.
  ostel::support::Json ExportJson() const;
};

Directive NewDirective(DirectiveKind kind, std::vector<std::string> symbols, std::vector<std::string> arguments);
Directive NewGlobal(std::vector<std::string> symbols);
Directive NewExtern(std::vector<std::string> symbols);
Directive NewLocal(std::string symbol);
Directive NewIntel();
Directive NewAtt();
Directive NewTypeFunction(std::string symbol);
// .size f, . - f
Directive NewSizeCurrent(std::string symbol);
// .Lf_end: above .size f, .Lf_end - f
Directive NewSizeStartEndLabel(std::string name);
Directive NewCfiStartProcedure();
Directive NewCfiEndProcedure();
Directive NewCfiDefCfaOffset(std::int64_t offset);
Directive NewCfiOffset(std::string_view reg, std::int64_t offset);
Directive NewCfiDefCfaRegister(std::string_view reg);
// .file N "path", with the path escaped for a double-quoted assembler string.
Directive NewFile(std::int64_t number, std::string_view path);
// .loc file line column [options...]; flags add prologue_end (2) and epilogue_begin (4) when the
// options do not hold them yet.
Directive NewLocation(std::int64_t file, std::int64_t line, std::int64_t column, Debugger flags,
                      const std::vector<std::string>& options = {});
// Makes the directive in place the row NewLocation gives without options: its kind and row are
// set, its lists left as they are (so the one made where it is kept is not moved there).
void AssignLocation(Directive& row, std::int64_t file, std::int64_t line, std::int64_t column, Debugger flags);
// The same for a directive just made (its lists empty): the source line, already trimmed as
// TrimComment does, is referenced (it must outlive the directive and its copies), then the note
// is appended as AppendComment would.
void AssignNotedLocation(Directive& row, std::int64_t file, std::int64_t line, std::int64_t column, Debugger flags,
                         std::string_view trimmedLine, std::string_view note);
// The row part of AssignNotedLocation, for a row kept without a directive: false when the note
// does not fit in the row (the row is then filled but for the note).
// (Inline: a row is made per operation.)
inline bool AssignNotedRow(LocationRow& row, std::int64_t file, std::int64_t line, std::int64_t column,
                           Debugger flags, std::string_view trimmedLine, std::string_view note);
// The directive holding the row, as the debug unit makes it.
Directive RowDirective(const LocationRow& row);
// A held row's text as its directive prints it (comments, then ".loc" and the numbers), and room
// enough for it.
// (Inline: the writer asks for every row it writes.)
inline std::size_t LocationRowRoom(const LocationRow& row) { return sizeof ".loc" - 1 + row.Room(); }
char* PutLocationRow(char* out, const LocationRow& row);
// The start of the last row written, ".loc", its file and its line: the rows of one source line
// share it, so a writer that keeps it copies it instead of writing the numbers again.
// The rows of one source line also share its text, written as their first comment: the comment
// line ("# ", the text, the line end) is kept too when it fits, named by where the text lies.
struct LocationRowLead {
  static constexpr std::size_t kRoom = 48;
  static constexpr std::size_t kCommentRoom = 64;
  std::int64_t File = 0;
  std::int64_t Line = 0;
  // Nothing is kept while zero.
  std::uint8_t Size = 0;
  std::uint8_t CommentSize = 0;
  char Text[kRoom] = {};
  const char* Referenced = nullptr;
  std::size_t ReferencedSize = 0;
  char Comment[kCommentRoom] = {};
};
// The same text, taking the lead from `lead` when it is the row's and keeping the row's there.
char* PutLocationRow(char* out, const LocationRow& row, LocationRowLead& lead);
// The text a comment keeps: without blanks at either end.
std::string_view TrimComment(std::string_view text);

namespace detail {
// The blanks are " \t\n\r\f\v". Every source line of a ".loc" row goes through here, most of
// them indented, so the test is made on each character in place rather than by a set search.
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace detail

inline bool AssignNotedRow(LocationRow& r, std::int64_t file, std::int64_t line, std::int64_t column, Debugger flags,
                           std::string_view trimmedLine, std::string_view note) {
  r.File = file;
  r.Line = line;
  r.Column = column;
  r.PrologueEnd = Any(flags & Debugger::PrologueEnd);
  r.EpilogueBegin = Any(flags & Debugger::EpilogueBegin);
  r.Held = true;
  r.Referenced = trimmedLine;
  r.NoteSize = 0;
  if (note.empty()) return true;
  // Notes come trimmed nearly always: their ends are looked at before the whole is.
  if (detail::IsBlank(note.front()) || detail::IsBlank(note.back())) note = TrimComment(note);
  const std::size_t n = note.size();
  if (n > LocationRow::kNoteRoom) return false;
  // A note is a short word: two copies of a fixed width that overlap in the middle are cheaper
  // than a copy of any length.
  const char* from = note.data();
  if (n >= 16) {
    std::memcpy(r.Note, from, 16);
    std::memcpy(r.Note + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(r.Note, from, 8);
    std::memcpy(r.Note + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(r.Note, from, 4);
    std::memcpy(r.Note + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) r.Note[i] = from[i];
  }
  r.NoteSize = static_cast<std::uint8_t>(n);
  return true;
}
Directive NewInlineRangeMarker(std::string_view label);

// The text between the double quotes of an assembler string: '"' and '\' escaped, every byte
// below 0x20 and 0x7f as a three-digit octal escape, every other byte (UTF-8 included) unchanged.
std::string EscapeAssemblerString(std::string_view text);

bool IsLocalLabel(std::string_view label);
// The label when it is local, else ".L" + label.
std::string ToLocalLabel(std::string_view label);
// How code and data refer to a read-only data item: the label itself when global, else ".L" +
// label (always added).
std::string ToReadOnlyDataItemReference(std::string_view label, bool global);
// ".L" + name + "_end:"
std::string ToEndLabel(std::string_view name);
// label + ".desc"
std::string ToStringDescriptor(std::string_view label);

}  // namespace holvet::emitter::elf
