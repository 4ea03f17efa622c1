// The debug unit of one assembly code unit: its ".loc" rows, the file switches of functions from
// supplement files, the inline records, and the three DWARF 5 sections it fills as assembler
// data (.debug_abbrev, .debug_info, .debug_str). The assembler builds .debug_line from the rows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "holvet/debugging/debugging.h"
#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/dwarf.h"
#include "holvet/emitter/elf/section.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"

namespace holvet::emitter::debug {

using elf::Debugger;
using elf::Directive;

// The facts of the instruction set the unit needs.
struct Target {
  // The size of a code address in bytes.
  std::int64_t AddressSize = 8;
  // Frame-slot offsets are relative to the frame base register, the DWARF frame base is the
  // canonical frame address: offset o is described as o - CfaOffsetBase.
  std::int64_t CfaOffsetBase = 16;
  // Register name (lower case) to DWARF register number.
  std::map<std::string, std::uint64_t, std::less<>> RegisterDwarfNumbers;
};

struct inlineSite {
  std::string callee;
  std::int64_t tokenStreamIndex = -1;
  // Below 2: the unit's own file.
  std::int64_t fileIdentifier = 0;
};

struct inlineRun {
  std::int64_t site = 0;
  std::string beginLabel;
  std::string endLabel;
};

using AbbrevSection = elf::ElfSection<elf::AbbreviationEntry>;
using InfoSection = elf::ElfSection<elf::DebuggingInformationEntry>;
using StrSection = elf::ElfSection<elf::StringItem>;

class Unit {
 public:
  Unit(ostel::platform::Optimization optimization, std::int64_t fileIdentifier,
       debugging::DebugInformation* debugInformation, const ostel::typesystem::TypeRegistry* typeRegistry,
       Target target, AbbrevSection* abbrevSection, InfoSection* infoSection, StrSection* strSection);

  // The debug or the profiling bit, and a registry.
  bool HasDebugInformation() const;
  // The debug bit, and a registry: constants, parameters and variables are described.
  bool HasVariableLocations() const;
  // The registry's supplement files in its order; none without a registry.
  std::vector<debugging::SupplementFile> SupplementFiles() const;
  // Appends the ".file" line of the unit's own file, named by the last element of its path, and
  // one for each supplement file, each with its line end. A unit whose file identifier is below 1
  // has no line table of its own: nothing is appended, and the line it would have had is given.
  std::optional<std::string> AppendFileLines(std::string& out, std::string_view sourcePath) const;

  // The ".loc" row of a token, or none (no index, no debug information, no file, no position).
  // Flag 8 puts the source line above it as a comment; non-empty comments follow in order.
  std::optional<Directive> Location(std::int64_t tokenStreamIndex, Debugger flags,
                                    const std::vector<std::string>& comments = {}) const;
  // The same with at most one comment, which is copied (a short one into the row itself).
  std::optional<Directive> NotedLocation(std::int64_t tokenStreamIndex, Debugger flags, std::string_view note) const {
    return row(tokenStreamIndex, flags, note);
  }
  // What NotedRowInto made.
  enum class NotedRow { None, Made, NeedsDirective };
  // The same made in `into`, a row just made, where its holder keeps it: None when the token has
  // no row; NeedsDirective when the row alone cannot hold it (the source line is not lent by the
  // registry, or the note is too long), then NotedLocation gives the directive. `into` is
  // meaningful only with Made.
  NotedRow NotedRowInto(elf::LocationRow& into, std::int64_t tokenStreamIndex, Debugger flags,
                        std::string_view note) const;
  // The row of a function's declaration: at the function's own token when the registry knows
  // it, else at the given one.
  std::optional<Directive> DeclarationLocation(const std::string& functionName, std::int64_t tokenStreamIndex,
                                               Debugger flags, const std::vector<std::string>& comments = {}) const;
  void ActivateFunctionFile(const std::string& functionName);

  // Site n must be the n-th recorded (21007 otherwise).
  void RecordInlineSite(std::int64_t site, std::string callee, std::int64_t tokenStreamIndex,
                        std::int64_t fileIdentifier);
  void RecordInlineRun(const std::string& functionName, std::int64_t site, std::string beginLabel,
                       std::string endLabel);

  void UpdateDebugAbbrevSection();
  void UpdateDebugInfoSection();
  // The section UpdateDebugInfoSection fills, written straight to the writer as the kept section
  // would be written, for a caller that needs its text only: no entry is kept.
  elf::WriteResult WriteDebugInfoSection(elf::Writer& writer);
  void UpdateDebugStrSection();

  const std::vector<inlineSite>& InlineSites() const { return inlineSites_; }
  const std::map<std::string, std::vector<inlineRun>>& InlineRuns() const { return inlineRuns_; }
  const Target& target() const { return target_; }

  // Location expressions of the placed declarations (21006 for a register without a number).
  elf::ByteList variableLocationExpression(bool inRegister, std::string_view reg, std::int64_t offset) const;
  elf::ByteList indirectLocationExpression(bool inRegister, std::string_view reg, std::int64_t offset) const;
  elf::ByteList absoluteLocationExpression(std::uint64_t address) const;

 private:
  class StrBuilder;
  class InfoBuilder;
  class InfoEntries;
  // The .debug_info entries made, kept or written (UpdateDebugInfoSection, WriteDebugInfoSection).
  void buildDebugInfo(InfoEntries& all);

  // The row of a token with its source line when flag 8 asks for it, then the note.
  std::optional<Directive> row(std::int64_t tokenStreamIndex, Debugger flags, std::string_view note = {}) const;
  // Whether a token may have a row at all; then the registry's active file and the row's file.
  bool rowFileOf(std::int64_t tokenStreamIndex, std::int64_t& active, std::int64_t& file) const;
  // The registry's active file, asked once after each change: it changes only through this unit.
  std::int64_t activeFile() const {
    if (active_ == 0) active_ = debugInformation_->ActiveFile();
    return active_;
  }
  // Resets the registry's active file, and with it the answer kept.
  void resetActiveFile();

  // What the registry lent for the last token asked about, its line already trimmed: the
  // instructions of one operation share a token, and those of one statement a line. The token
  // stream and the registry's answers do not change while the unit is emitted.
  struct lentPosition {
    std::int64_t index = -1;
    std::int64_t active = 0;
    // Where the registry lends it.
    debugging::SourceCodeLine at;
    // The line last trimmed, and its trimmed text.
    std::string_view source;
    std::string_view trimmed;
  };
  // False when the registry does not lend; else the position of the token under the active file.
  bool lentPositionOf(std::int64_t tokenStreamIndex, std::int64_t active) const {
    return (tokenStreamIndex == lent_.index && active == lent_.active) || lendPosition(tokenStreamIndex, active);
  }
  // The same asked of the registry.
  bool lendPosition(std::int64_t tokenStreamIndex, std::int64_t active) const;

  // The label-safe form of a name, unique within the unit: the first name keeps its plain form,
  // a later, different name with the same form gets "$2", "$3", ... (on its string, name-source
  // and entry labels alike).
  struct SafeName {
    std::string safe;
    // Its .debug_str item was written.
    bool written = false;
    // Its name-source item (functions) was written.
    bool sourceWritten = false;
  };
  // Asks for the slot a hash starts at. Written without a branch: the compiler dropped the
  // prefetch of the form that tested for an empty table. An empty table asks for address zero,
  // which a prefetch may do.
  static void PrefetchSlot(const std::vector<std::uint64_t>& slots, std::size_t hash) {
    const std::size_t n = slots.size();
    __builtin_prefetch(slots.data() + (hash & (n - (n != 0))));
  }
  // Names and their safe forms, looked up some hundred thousand times per unit: an open-addressing
  // index over entries kept in insertion order, so a lookup touches one slot and one entry.
  // Entries never move, so references to keys and values stay valid as entries are added.
  template <class K, class V>
  class NameTable {
   public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    NameTable() = default;
    NameTable(NameTable&&) noexcept = default;
    NameTable& operator=(NameTable&&) noexcept = default;
    // A copy holds its own entries (a Unit stays copyable).
    NameTable(const NameTable& other) : slots_(other.slots_) {
      for (std::size_t i = 0; i < other.size_; ++i) {
        if ((i >> kChunkBits) == chunks_.size()) chunks_.push_back(std::make_unique<Entry[]>(std::size_t{1} << kChunkBits));
        entry(i) = other.entry(i);
      }
      size_ = other.size_;
    }
    NameTable& operator=(const NameTable& other) {
      if (this != &other) *this = NameTable(other);
      return *this;
    }
    // The index of the key's entry, or npos; then free, when given, is the slot an Add of the
    // key may take (until the table next changes).
    std::size_t Find(std::string_view key, std::size_t hash, std::size_t* free = nullptr) const;
    // Adds a key not present yet, into the free slot Find gave when there is one; gives its index.
    // The key is copied and the value made from `value` in its entry.
    template <class... A>
    std::size_t Emplace(const K& key, std::size_t hash, std::size_t free, A&&... value);
    const K& Key(std::size_t index) const { return entry(index).key; }
    V& Value(std::size_t index) { return entry(index).value; }
    const V& Value(std::size_t index) const { return entry(index).value; }
    void Prefetch(std::size_t hash) const { PrefetchSlot(slots_, hash); }
    void Reserve(std::size_t n);
    std::size_t Size() const { return size_; }

   private:
    struct Entry {
      K key;
      V value;
    };
    // Entries live in chunks of a power-of-two size that never move.
    static constexpr std::size_t kChunkBits = 10;
    Entry& entry(std::size_t index) const {
      return chunks_[index >> kChunkBits][index & ((std::size_t{1} << kChunkBits) - 1)];
    }
    void Grow(std::size_t slots);
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    std::size_t size_ = 0;
    // 0: empty; else the upper half of the key's hash and its entry's index plus one.
    std::vector<std::uint64_t> slots_;
  };
  // The safe forms given out, as an index over the names' entries (each form is the `safe` of
  // exactly one of them), so a form is kept once; the compile unit's three fixed labels are
  // checked apart.
  class FormIndex {
   public:
    std::size_t Find(const NameTable<std::string, SafeName>& names, std::string_view form, std::size_t hash,
                     std::size_t* free = nullptr) const;
    void Add(const NameTable<std::string, SafeName>& names, std::size_t entry, std::size_t hash,
             std::size_t free = static_cast<std::size_t>(-1));
    void Reserve(const NameTable<std::string, SafeName>& names, std::size_t n);
    void Prefetch(std::size_t hash) const { PrefetchSlot(slots_, hash); }

   private:
    void Grow(const NameTable<std::string, SafeName>& names, std::size_t slots);
    std::size_t size_ = 0;
    std::vector<std::uint64_t> slots_;
  };
  // The names one pass resolved, in its order, so the next pass over the same descriptions finds
  // each in turn without a lookup (a hint only: a name that differs is looked up).
  struct NameMemo {
    std::vector<std::size_t> indices;
    std::size_t cursor = 0;
  };
  enum MemoKind { kFunctionNames, kConstantNames, kParameterNames, kVariableNames, kMemoKinds };
  static std::size_t HashName(std::string_view name);
  // The registry's table in place when it lends it, else a copy made into copy.
  const debugging::DebugStringTable& tableOf(debugging::DebugStringTable& copy) const;
  bool givenOut(std::string_view form) const;
  static bool reserved(std::string_view form);
  // What a lookup of a name will need, worked out ahead and its slots fetched, so that the
  // lookups of a function's names do not each wait on memory.
  struct NameLookAhead {
    const std::string* name = nullptr;
    std::size_t hash = 0;
    std::string form;
    std::size_t formHash = 0;
  };
  void lookAhead(const std::string& name, NameLookAhead& ahead) const;
  // ahead, when it was made for this very name, saves the hashing and the safe form.
  std::size_t safeNameIndex(const std::string& name, NameLookAhead* ahead = nullptr);
  SafeName& safeName(const std::string& name) { return safeNames_.Value(safeNameIndex(name)); }
  SafeName& rememberedSafeName(const std::string& name, MemoKind kind, NameLookAhead* ahead = nullptr);
  SafeName& recalledSafeName(const std::string& name, MemoKind kind);
  const std::string& uniqueSafeName(const std::string& name) { return safeName(name).safe; }
  std::string stringLabel(const std::string& name) { return ".str_" + uniqueSafeName(name) + ":"; }
  std::string stringReference(const std::string& name) { return ".str_" + uniqueSafeName(name); }
  std::string nameSourceLabel(const std::string& name) { return ".str_src." + uniqueSafeName(name) + ":"; }
  std::string nameSourceReference(const std::string& name) { return ".str_src." + uniqueSafeName(name); }
  std::string entryLabel(const std::string& name) { return ".Ldie_" + uniqueSafeName(name) + ":"; }
  std::string subprogramLabel(const std::string& name) { return ".Ldie_subprogram_" + uniqueSafeName(name) + ":"; }

  ostel::platform::Optimization optimization_;
  std::int64_t fileIdentifier_;
  debugging::DebugInformation* debugInformation_;
  const ostel::typesystem::TypeRegistry* typeRegistry_;
  Target target_;
  AbbrevSection* abbrevSection_;
  InfoSection* infoSection_;
  StrSection* strSection_;
  std::vector<inlineSite> inlineSites_;
  std::map<std::string, std::vector<inlineRun>> inlineRuns_;
  // Name to its unique safe form, and the safe forms given out.
  NameTable<std::string, SafeName> safeNames_;
  FormIndex safeNamesGivenOut_;
  NameMemo memos_[kMemoKinds];
  mutable lentPosition lent_;
  // Debug information with a file: rows can be made (settled when the unit is made).
  bool rows_ = false;
  // The registry's active file when asked since it last changed; else 0.
  mutable std::int64_t active_ = 0;
  // How many given-out forms begin with "subprogram_".
  std::int64_t subprogramForms_ = 0;
};

Unit NewUnit(ostel::platform::Optimization optimization, std::int64_t fileIdentifier,
             debugging::DebugInformation* debugInformation, const ostel::typesystem::TypeRegistry* typeRegistry,
             Target target, AbbrevSection* abbrevSection, InfoSection* infoSection, StrSection* strSection);

}  // namespace holvet::emitter::debug
