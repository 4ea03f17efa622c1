#include "holvet/emitter/debug/unit.h"
#include "ostel/support/text.h"

#include <cassert>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

#include "holvet/emitter/debug/failures.h"
#include "ostel/support/compiler_gaps.h"
#include "ostel/support/text_hash.h"
#include "ostel/typesystem/ordinal.h"
#include "ostel/typesystem/tensor.h"
#include "ostel/typesystem/tracked.h"

namespace holvet::emitter::debug {

namespace elf = holvet::emitter::elf;
namespace ts = ostel::typesystem;
using elf::AttributeItem;
using elf::DirectiveKind;
using elf::DwarfAttribute;
using elf::DwarfCode;
using elf::DwarfForm;
using elf::DwarfTag;
using ostel::platform::Optimization;

namespace {

// The labels of the three fixed .debug_str items the compile unit names.
constexpr const char* kCompilationUnitKey = "compilation_unit";
constexpr const char* kCompilationDirectoryKey = "compilation_directory";
constexpr const char* kProducerKey = "producer";

AttributeItem Item(DirectiveKind d, elf::Value v) { return AttributeItem{d, std::move(v)}; }
AttributeItem Udata(std::int64_t v) { return Item(DirectiveKind::Uleb128, elf::Integer{v}); }
AttributeItem Sdata(std::int64_t v) { return Item(DirectiveKind::Sleb128, elf::Integer{v}); }
AttributeItem Data1(std::uint64_t v) { return Item(DirectiveKind::Byte, static_cast<std::uint8_t>(v)); }
AttributeItem Long(std::string text) { return Item(DirectiveKind::Long, std::move(text)); }
AttributeItem Quad(std::string text) { return Item(DirectiveKind::Quad, std::move(text)); }

// prefix + text, made at once at its size: these references are made once per declaration.
[[gnu::always_inline]] inline std::string Joined(std::string_view prefix, std::string_view text,
                                                 std::string_view suffix = {}) {
  const std::size_t n = prefix.size() + text.size() + suffix.size();
  char buffer[64];
  if (n > sizeof buffer) return std::string(prefix) + std::string(text) + std::string(suffix);
  std::memcpy(buffer, prefix.data(), prefix.size());
  std::memcpy(buffer + prefix.size(), text.data(), text.size());
  std::memcpy(buffer + prefix.size() + text.size(), suffix.data(), suffix.size());
  return std::string(buffer, n);
}
// The start of what elf::ToFunctionLength(elf::ToEndLabel(name), name) gives, ".Lname_end -
// start": the name without its trailing colons.
std::string_view FunctionStart(std::string_view name) {
  while (!name.empty() && name.back() == ':') name.remove_suffix(1);
  return name;
}
// The entry that closes a list of children, made in its place at the end of the entries: there
// is one per function and per type with members, and one made apart would be moved in.
void PushNull(std::vector<elf::DebuggingInformationEntry>& entries) {
  elf::DebuggingInformationEntry& null = entries.emplace_back();
  null.Code = DwarfCode::Suppression;
  null.Attributes.reserve(1);
  ostel::support::EmplaceBack(null.Attributes, DirectiveKind::Byte, std::uint8_t{0});
}

// A reference to a tracked type names its inner type, which has the entry.
const ts::TypeDescriptor* Described(const ts::TypeDescriptor* t) {
  for (int guard = 0; t && t->Kind() == ts::DataTypeKind::Tracked && guard < 64; ++guard) {
    auto tracked = ts::AsInterface<ts::TrackedTypeDescriptor>(t);
    if (!tracked || !tracked->InnerType()) break;
    t = tracked->InnerType();
  }
  return t;
}

bool IsStructureLike(ts::DataTypeKind k) {
  return k == ts::DataTypeKind::String || k == ts::DataTypeKind::Structure || k == ts::DataTypeKind::StringBuffer ||
         k == ts::DataTypeKind::ConformantArray || k == ts::DataTypeKind::StringPart;
}

const ts::TypeDescriptor* ElementOf(const ts::TypeDescriptor* t) {
  if (auto a = ts::AsInterface<ts::ArrayTypeDescriptor>(t)) return a->ElementType();
  if (auto s = ts::AsInterface<ts::SetTypeDescriptor>(t)) return s->ElementType();
  if (auto f = ts::AsInterface<ts::FileTypeDescriptor>(t)) return f->ElementType();
  if (auto d = ts::AsInterface<ts::DynamicArrayTypeDescriptor>(t)) return d->ElementType();
  if (auto s = ts::AsInterface<ts::StreamTypeDescriptor>(t)) return s->ElementType();
  return nullptr;
}

// The return type a subprogram entry refers to, or none (procedures and generators).
const ts::TypeDescriptor* ResultType(const ts::FunctionTypeDescriptor* f) {
  if (!f || !f->IsFunction() || f->IsGenerator()) return nullptr;
  return f->ReturnType();
}

// Walks a type and everything it reaches, depth first, on an explicit stack, so the depth of a
// program's types never reaches the machine stack. Derived::Visit handles one type and leaves
// what follows (the types it reaches, the entries that come after them) as tasks.
template <class Derived>
class TypeWalk {
 public:
  void Walk(const ts::TypeDescriptor* t) {
    if (!t) return;
    const std::size_t floor = pending_.size();
    Later(t);
    while (pending_.size() > floor) {
      auto task = std::move(pending_.back());
      pending_.pop_back();
      task();
    }
  }

 protected:
  // Tasks run in the reverse order of their adding. A tracked type is walked as its inner type.
  void Later(const ts::TypeDescriptor* t) {
    t = Described(t);
    if (t) pending_.push_back([this, t] { static_cast<Derived*>(this)->Visit(t); });
  }
  void Then(std::function<void()> task) { pending_.push_back(std::move(task)); }

 private:
  std::vector<std::function<void()>> pending_;
};

}  // namespace

Unit::Unit(Optimization optimization, std::int64_t fileIdentifier, debugging::DebugInformation* debugInformation,
           const ts::TypeRegistry* typeRegistry, Target target, AbbrevSection* abbrevSection, InfoSection* infoSection,
           StrSection* strSection)
    : optimization_(optimization),
      fileIdentifier_(fileIdentifier),
      debugInformation_(debugInformation),
      typeRegistry_(typeRegistry),
      target_(std::move(target)),
      abbrevSection_(abbrevSection),
      infoSection_(infoSection),
      strSection_(strSection) {
  rows_ = HasDebugInformation() && fileIdentifier_ != 0;
}

Unit NewUnit(Optimization optimization, std::int64_t fileIdentifier, debugging::DebugInformation* debugInformation,
             const ts::TypeRegistry* typeRegistry, Target target, AbbrevSection* abbrevSection, InfoSection* infoSection,
             StrSection* strSection) {
  return Unit(optimization, fileIdentifier, debugInformation, typeRegistry, std::move(target), abbrevSection,
              infoSection, strSection);
}

namespace {

// The slots of the name indices: 0 is empty, else the upper half of the key's hash and the
// entry's index plus one. keyOf(index) gives the key of an entry.
constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

template <class KeyOf>
std::size_t ProbeSlots(const std::vector<std::uint64_t>& slots, std::string_view key, std::size_t hash, KeyOf keyOf,
                       std::size_t* free) {
  if (free) *free = kNoSlot;
  if (slots.empty()) return kNoSlot;
  const std::uint64_t tag = static_cast<std::uint64_t>(hash) >> 32 << 32;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t slot = slots[i];
    if (slot == 0) {
      if (free) *free = i;
      return kNoSlot;
    }
    if ((slot & ~std::uint64_t{0xffffffff}) == tag) {
      const std::size_t index = static_cast<std::size_t>(slot & 0xffffffff) - 1;
      if (std::string_view(keyOf(index)) == key) return index;
    }
  }
}

// Puts entry index under the hash, into the free slot a probe gave when there is one.
void PlaceSlot(std::vector<std::uint64_t>& slots, std::size_t hash, std::size_t index, std::size_t free) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = free != kNoSlot ? free : hash & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = (static_cast<std::uint64_t>(hash) >> 32 << 32) | static_cast<std::uint64_t>(index + 1);
}

}  // namespace

template <class K, class V>
std::size_t Unit::NameTable<K, V>::Find(std::string_view key, std::size_t hash, std::size_t* free) const {
  return ProbeSlots(slots_, key, hash, [this](std::size_t index) -> const K& { return entry(index).key; }, free);
}

template <class K, class V>
template <class... A>
std::size_t Unit::NameTable<K, V>::Emplace(const K& key, std::size_t hash, std::size_t free, A&&... value) {
  if (4 * (size_ + 1) > 3 * slots_.size()) {
    Grow(std::max<std::size_t>(64, 2 * slots_.size()));
    free = npos;
  }
  if ((size_ >> kChunkBits) == chunks_.size()) chunks_.push_back(std::make_unique<Entry[]>(std::size_t{1} << kChunkBits));
  Entry& e = entry(size_);
  e.key = key;
  // The entry's value is made afresh where it lies rather than assigned from a temporary.
  std::destroy_at(&e.value);
  ::new (static_cast<void*>(&e.value)) V{std::forward<A>(value)...};
  PlaceSlot(slots_, hash, size_, free);
  return size_++;
}

template <class K, class V>
void Unit::NameTable<K, V>::Reserve(std::size_t n) {
  std::size_t slots = slots_.empty() ? 64 : slots_.size();
  while (3 * slots < 4 * n) slots *= 2;
  if (slots > slots_.size()) Grow(slots);
}

template <class K, class V>
void Unit::NameTable<K, V>::Grow(std::size_t slots) {
  slots_.assign(slots, 0);
  for (std::size_t index = 0; index < size_; ++index) PlaceSlot(slots_, HashName(entry(index).key), index, kNoSlot);
}

std::size_t Unit::FormIndex::Find(const NameTable<std::string, SafeName>& names, std::string_view form,
                                  std::size_t hash, std::size_t* free) const {
  return ProbeSlots(slots_, form, hash, [&names](std::size_t index) -> const std::string& { return names.Value(index).safe; },
                    free);
}

void Unit::FormIndex::Add(const NameTable<std::string, SafeName>& names, std::size_t entry, std::size_t hash,
                          std::size_t free) {
  if (4 * (size_ + 1) > 3 * slots_.size()) {
    Grow(names, std::max<std::size_t>(64, 2 * slots_.size()));
    free = kNoSlot;
  }
  ++size_;
  PlaceSlot(slots_, hash, entry, free);
}

void Unit::FormIndex::Reserve(const NameTable<std::string, SafeName>& names, std::size_t n) {
  std::size_t slots = slots_.empty() ? 64 : slots_.size();
  while (3 * slots < 4 * n) slots *= 2;
  if (slots > slots_.size()) Grow(names, slots);
}

void Unit::FormIndex::Grow(const NameTable<std::string, SafeName>& names, std::size_t slots) {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(slots, 0);
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    const std::size_t index = static_cast<std::size_t>(slot & 0xffffffff) - 1;
    PlaceSlot(slots_, HashName(names.Value(index).safe), index, kNoSlot);
  }
}

std::size_t Unit::HashName(std::string_view name) { return ostel::support::HashText(name); }

bool Unit::givenOut(std::string_view form) const {
  return reserved(form) || safeNamesGivenOut_.Find(safeNames_, form, HashName(form)) != safeNames_.npos;
}

// The compile unit's own strings keep their labels whatever a program names its types.
bool Unit::reserved(std::string_view form) {
  return form == kCompilationUnitKey || form == kCompilationDirectoryKey || form == kProducerKey;
}

// The labels of a safe form c are .str_c, .str_src.c, .Ldie_c and .Ldie_subprogram_c. Safe forms
// hold no ".", so the string families cannot meet; the entry families meet exactly when one form
// is "subprogram_" followed by the other.
void Unit::lookAhead(const std::string& name, NameLookAhead& ahead) const {
  ahead.name = &name;
  ahead.hash = HashName(name);
  safeNames_.Prefetch(ahead.hash);
  elf::AssignLabelSafeName(ahead.form, name);
  ahead.formHash = HashName(ahead.form);
  safeNamesGivenOut_.Prefetch(ahead.formHash);
}

std::size_t Unit::safeNameIndex(const std::string& name, NameLookAhead* ahead) {
  if (ahead && ahead->name != &name) ahead = nullptr;
  const std::size_t hash = ahead ? ahead->hash : HashName(name);
  std::size_t nameSlot = safeNames_.npos;
  if (const std::size_t known = safeNames_.Find(name, hash, &nameSlot); known != safeNames_.npos) return known;
  static const std::string kSubprogram = "subprogram_";
  auto free = [&](const std::string& c) {
    if (givenOut(c)) return false;
    // Forms that begin with "subprogram_" are rare; only they and their stems need the second look.
    if (subprogramForms_ > 0 && givenOut(kSubprogram + c)) return false;
    return !(c.starts_with(kSubprogram) && givenOut(std::string_view(c).substr(kSubprogram.size())));
  };
  // The form looked ahead is used where it lies: it moves once, into the name's entry.
  std::string own;
  if (!ahead) own = elf::toLabelSafeName(name);
  std::string& chosen = ahead ? ahead->form : own;
  std::size_t formHash = ahead ? ahead->formHash : HashName(chosen);
  std::size_t formSlot = safeNames_.npos;
  // The common case, a plain form no other name holds, takes one look in each table.
  const bool plain = subprogramForms_ == 0 && !chosen.starts_with(kSubprogram) && !reserved(chosen) &&
                     safeNamesGivenOut_.Find(safeNames_, chosen, formHash, &formSlot) == safeNames_.npos;
  if (!plain) {
    formSlot = safeNames_.npos;
    const std::string base = chosen;
    for (std::int64_t suffix = 2; !free(chosen); ++suffix) chosen = base + "$" + std::to_string(suffix);
    if (chosen.starts_with(kSubprogram)) ++subprogramForms_;
    formHash = HashName(chosen);
  }
  const std::size_t index = safeNames_.Emplace(name, hash, nameSlot, std::move(chosen), false, false);
  safeNamesGivenOut_.Add(safeNames_, index, formHash, formSlot);
  return index;
}

Unit::SafeName& Unit::rememberedSafeName(const std::string& name, MemoKind kind, NameLookAhead* ahead) {
  const std::size_t index = safeNameIndex(name, ahead);
  memos_[kind].indices.push_back(index);
  return safeNames_.Value(index);
}

Unit::SafeName& Unit::recalledSafeName(const std::string& name, MemoKind kind) {
  NameMemo& memo = memos_[kind];
  if (memo.cursor < memo.indices.size()) {
    const std::size_t index = memo.indices[memo.cursor];
    if (safeNames_.Key(index) == name) {
      ++memo.cursor;
      return safeNames_.Value(index);
    }
  }
  return safeName(name);
}

bool Unit::HasDebugInformation() const {
  return Any(optimization_ & (Optimization::Debug | Optimization::Profiling)) && debugInformation_ != nullptr;
}

bool Unit::HasVariableLocations() const {
  return Any(optimization_ & Optimization::Debug) && debugInformation_ != nullptr;
}

const debugging::DebugStringTable& Unit::tableOf(debugging::DebugStringTable& copy) const {
  if (const debugging::DebugStringTable* live = debugInformation_->LiveDebugStringTable()) return *live;
  copy = debugInformation_->GetDebugStringTable();
  return copy;
}

std::vector<debugging::SupplementFile> Unit::SupplementFiles() const {
  if (!debugInformation_) return {};
  if (const debugging::DebugStringTable* live = debugInformation_->LiveDebugStringTable()) return live->SupplementFiles;
  return debugInformation_->GetDebugStringTable().SupplementFiles;
}

std::optional<std::string> Unit::AppendFileLines(std::string& out, std::string_view sourcePath) const {
  const Directive file = elf::NewFile(fileIdentifier_, ostel::support::LastPathElement(sourcePath));
  // A line table without the unit's own file would put every row under file 0.
  if (fileIdentifier_ < 1) return file.String();
  out += file.String() + "\n";
  for (const debugging::SupplementFile& supplement : SupplementFiles()) {
    out += elf::NewFile(supplement.Identifier, supplement.Name).String() + "\n";
  }
  return std::nullopt;
}

bool Unit::lendPosition(std::int64_t tokenStreamIndex, std::int64_t active) const {
  if (!debugInformation_->LendSourceCodeContext(tokenStreamIndex, lent_.at)) {
    lent_.index = -1;
    return false;
  }
  lent_.index = tokenStreamIndex;
  lent_.active = active;
  // The lent line is the same text for every token of a line: it is trimmed once.
  const std::string_view line = lent_.at.SourceLine;
  if (line.data() != lent_.source.data() || line.size() != lent_.source.size()) {
    lent_.source = line;
    lent_.trimmed = elf::TrimComment(line);
  }
  return true;
}

bool Unit::rowFileOf(std::int64_t tokenStreamIndex, std::int64_t& active, std::int64_t& file) const {
  if (tokenStreamIndex < 0 || !rows_) return false;
  active = activeFile();
  file = active >= 2 ? active : fileIdentifier_;
  return true;
}

std::optional<Directive> Unit::row(std::int64_t tokenStreamIndex, Debugger flags, std::string_view note) const {
  // One object is returned on every path, so it is made where the caller keeps it.
  std::optional<Directive> made;
  std::int64_t active = 0, file = 0;
  if (!rowFileOf(tokenStreamIndex, active, file)) return made;
  if (lentPositionOf(tokenStreamIndex, active)) {
    if (!lent_.at.Found) return made;
    // The registry keeps the line for as long as the unit lives: the row refers to it.
    elf::AssignNotedLocation(made.emplace(), file, lent_.at.Line, lent_.at.Column, flags,
                             Any(flags & Debugger::SourceLine) ? lent_.trimmed : std::string_view(), note);
    return made;
  }
  const debugging::SourceCodeContext copied = debugInformation_->GetSourceCodeContext(tokenStreamIndex);
  if (!copied.Found) return made;
  Directive& row = made.emplace();
  elf::AssignLocation(row, file, copied.Line, copied.Column, flags);
  if (Any(flags & Debugger::SourceLine)) row.AppendComment(copied.SourceLine);
  if (!note.empty()) row.AppendComment(note);
  return made;
}

Unit::NotedRow Unit::NotedRowInto(elf::LocationRow& into, std::int64_t tokenStreamIndex, Debugger flags,
                                  std::string_view note) const {
  std::int64_t active = 0, file = 0;
  if (!rowFileOf(tokenStreamIndex, active, file)) return NotedRow::None;
  if (!lentPositionOf(tokenStreamIndex, active)) return NotedRow::NeedsDirective;
  if (!lent_.at.Found) return NotedRow::None;
  const bool held = elf::AssignNotedRow(into, file, lent_.at.Line, lent_.at.Column, flags,
                                        Any(flags & Debugger::SourceLine) ? lent_.trimmed : std::string_view(), note);
  return held ? NotedRow::Made : NotedRow::NeedsDirective;
}

std::optional<Directive> Unit::Location(std::int64_t tokenStreamIndex, Debugger flags,
                                        const std::vector<std::string>& comments) const {
  std::optional<Directive> made = row(tokenStreamIndex, flags);
  if (made) {
    for (const auto& comment : comments) {
      if (!comment.empty()) made->AppendComment(comment);
    }
  }
  return made;
}

std::optional<Directive> Unit::DeclarationLocation(const std::string& functionName, std::int64_t tokenStreamIndex,
                                                   Debugger flags, const std::vector<std::string>& comments) const {
  if (debugInformation_) {
    if (auto [index, known] = debugInformation_->FunctionTokenStreamIndex(functionName); known) {
      return Location(index, flags, comments);
    }
  }
  return Location(tokenStreamIndex, flags, comments);
}

void Unit::ActivateFunctionFile(const std::string& functionName) {
  if (!debugInformation_) return;
  debugInformation_->ActivateFunctionFile(functionName);
  active_ = 0;
}

void Unit::resetActiveFile() {
  debugInformation_->ResetActiveFile();
  active_ = 0;
}

void Unit::RecordInlineSite(std::int64_t site, std::string callee, std::int64_t tokenStreamIndex,
                            std::int64_t fileIdentifier) {
  if (site != static_cast<std::int64_t>(inlineSites_.size()) + 1) RaiseDebugFailure(kInlineSiteOutOfOrder, site);
  inlineSites_.push_back(inlineSite{std::move(callee), tokenStreamIndex, fileIdentifier});
}

void Unit::RecordInlineRun(const std::string& functionName, std::int64_t site, std::string beginLabel,
                           std::string endLabel) {
  inlineRuns_[functionName].push_back(inlineRun{site, std::move(beginLabel), std::move(endLabel)});
}

namespace {

std::uint64_t dwarfNumberOf(const Target& target, std::string_view reg) {
  auto it = target.RegisterDwarfNumbers.find(reg);
  if (it == target.RegisterDwarfNumbers.end()) RaiseDebugFailure(kRegisterWithoutDwarfNumber, std::string(reg));
  return it->second;
}

}  // namespace

elf::ByteList Unit::variableLocationExpression(bool inRegister, std::string_view reg, std::int64_t offset) const {
  if (!inRegister) return elf::ToFrameBaseRegisterExpressionLocation(offset, target_.CfaOffsetBase);
  return elf::ToRegisterExpressionLocation(dwarfNumberOf(target_, reg));
}

elf::ByteList Unit::indirectLocationExpression(bool inRegister, std::string_view reg, std::int64_t offset) const {
  if (!inRegister) return elf::ToFrameBaseDereferencedExpressionLocation(offset, target_.CfaOffsetBase);
  return elf::ToRegisterDereferencedExpressionLocation(dwarfNumberOf(target_, reg));
}

elf::ByteList Unit::absoluteLocationExpression(std::uint64_t address) const {
  return elf::ToAbsoluteAddressExpressionLocation(address);
}

// ---- .debug_abbrev ---------------------------------------------------------------------------

void Unit::UpdateDebugAbbrevSection() {
  using A = DwarfAttribute;
  using F = DwarfForm;
  auto f = [](A a, F form) { return elf::NewAttributeForm(a, form); };
  // Positions take udata: lines beyond 65535 and columns and files beyond 255 keep every digit.
  const std::vector<elf::AttributeForm> decl = {f(A::DeclFile, F::Udata), f(A::DeclLine, F::Udata),
                                                f(A::DeclColumn, F::Udata)};
  auto join = [](std::initializer_list<std::vector<elf::AttributeForm>> parts) {
    std::vector<elf::AttributeForm> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::vector<elf::AttributeForm> unitHead = {f(A::Name, F::Strp), f(A::CompDir, F::Strp),
                                                    f(A::Language, F::Data2), f(A::StmtList, F::SecOffset),
                                                    f(A::Producer, F::Strp)};
  const std::vector<elf::AttributeForm> range = {f(A::LowPc, F::Addr), f(A::HighPc, F::Data4)};
  const std::vector<elf::AttributeForm> subprogramHead = join({{f(A::Name, F::Strp), f(A::LinkageName, F::Strp)}, decl});
  const std::vector<elf::AttributeForm> subprogramTail = {f(A::LowPc, F::Addr), f(A::HighPc, F::Data4),
                                                          f(A::FrameBase, F::Exprloc), f(A::External, F::Flag)};
  const std::vector<elf::AttributeForm> function =
      join({subprogramHead, {f(A::Type, F::Ref4)}, subprogramTail});
  const std::vector<elf::AttributeForm> declared = join({{f(A::Name, F::Strp)}, decl, {f(A::Type, F::Ref4)}});
  const std::vector<elf::AttributeForm> located = join({declared, {f(A::Location, F::Exprloc)}});

  auto add = [&](DwarfCode code, DwarfTag tag, bool children, std::vector<elf::AttributeForm> forms) {
    abbrevSection_->Append(elf::NewAbbreviationEntry(code, tag, children, std::move(forms)));
  };
  add(DwarfCode::CompilationUnit, DwarfTag::CompileUnit, true, join({unitHead, range}));
  add(DwarfCode::CompilationUnitWithoutCode, DwarfTag::CompileUnit, true, unitHead);
  add(DwarfCode::BaseType, DwarfTag::BaseType, false,
      {f(A::Name, F::Strp), f(A::ByteSize, F::Data1), f(A::Encoding, F::Data1)});
  add(DwarfCode::BaseTypeDecl, DwarfTag::BaseType, false,
      join({{f(A::Name, F::Strp), f(A::ByteSize, F::Data1), f(A::Encoding, F::Data1)}, decl}));
  add(DwarfCode::PointerType, DwarfTag::PointerType, false, {f(A::Type, F::Ref4), f(A::ByteSize, F::Data1)});
  add(DwarfCode::StructureType, DwarfTag::StructureType, true, join({{f(A::Name, F::Strp), f(A::ByteSize, F::Udata)}, decl}));
  add(DwarfCode::Member, DwarfTag::Member, false,
      join({{f(A::Name, F::Strp), f(A::Type, F::Ref4), f(A::DataMemberLocation, F::Udata)}, decl}));
  add(DwarfCode::ArrayType, DwarfTag::ArrayType, true,
      join({{f(A::Name, F::Strp), f(A::Type, F::Ref4), f(A::ByteSize, F::Udata), f(A::ByteStride, F::Udata)}, decl}));
  add(DwarfCode::SetType, DwarfTag::SetType, false,
      join({{f(A::Name, F::Strp), f(A::Type, F::Ref4), f(A::ByteSize, F::Udata)}, decl}));
  add(DwarfCode::BitsetType, DwarfTag::BaseType, false,
      join({{f(A::Name, F::Strp), f(A::ByteSize, F::Udata), f(A::Encoding, F::Data1)}, decl}));
  add(DwarfCode::WideIntegerType, DwarfTag::BaseType, false,
      join({{f(A::Name, F::Strp), f(A::ByteSize, F::Udata), f(A::BitSize, F::Udata), f(A::Encoding, F::Data1)}, decl}));
  add(DwarfCode::BitMember, DwarfTag::Member, false,
      join({{f(A::Name, F::Strp), f(A::Type, F::Ref4), f(A::DataBitOffset, F::Udata), f(A::BitSize, F::Udata)}, decl}));
  add(DwarfCode::SubrangeType, DwarfTag::SubrangeType, false,
      join({{f(A::Type, F::Ref4), f(A::LowerBound, F::Sdata), f(A::UpperBound, F::Sdata)}, decl}));
  add(DwarfCode::EnumerationType, DwarfTag::EnumerationType, true,
      join({{f(A::Name, F::Strp), f(A::ByteSize, F::Data1)}, decl}));
  add(DwarfCode::Enumerator, DwarfTag::Enumerator, false, {f(A::Name, F::Strp), f(A::ConstValue, F::Sdata)});
  add(DwarfCode::SubprogramProcedure, DwarfTag::Subprogram, true, join({subprogramHead, subprogramTail}));
  add(DwarfCode::SubprogramFunction, DwarfTag::Subprogram, true, function);
  add(DwarfCode::SubprogramMain, DwarfTag::Subprogram, true, join({function, {f(A::MainSubprogram, F::FlagPresent)}}));
  add(DwarfCode::InlinedSubroutine, DwarfTag::InlinedSubroutine, false,
      {f(A::AbstractOrigin, F::Ref4), f(A::LowPc, F::Addr), f(A::HighPc, F::Data4), f(A::CallFile, F::Udata),
       f(A::CallLine, F::Udata), f(A::CallColumn, F::Udata)});
  add(DwarfCode::Constant, DwarfTag::Constant, false, join({declared, {f(A::ConstValue, F::Sdata)}}));
  add(DwarfCode::ConstantWide, DwarfTag::Constant, false, join({declared, {f(A::ConstValue, F::Data8)}}));
  add(DwarfCode::ConstantLocation, DwarfTag::Constant, false, located);
  add(DwarfCode::FormalParameter, DwarfTag::FormalParameter, false, located);
  add(DwarfCode::Variable, DwarfTag::Variable, false, located);
  add(DwarfCode::VariableArtificial, DwarfTag::Variable, false, join({located, {f(A::Artificial, F::FlagPresent)}}));
  add(DwarfCode::Termination, DwarfTag::None, false, {});
}

// ---- .debug_str ------------------------------------------------------------------------------

class Unit::StrBuilder : public TypeWalk<Unit::StrBuilder> {
  friend class TypeWalk<Unit::StrBuilder>;

 public:
  StrBuilder(Unit& unit, const ts::TypeRegistry* registry) : unit_(unit), registry_(registry) {}

  // An item labelled from its own key (a name), written once per name.
  SafeName& Named(const std::string& key, std::string_view text, std::optional<MemoKind> memo = std::nullopt) {
    auto& entry = memo ? unit_.recalledSafeName(key, *memo) : unit_.safeName(key);
    if (entry.written) return entry;
    entry.written = true;
    // The item is made in its place, and the label and the text go straight into its empty
    // members, without a string of their own first.
    elf::StringItem& item = items_.emplace_back();
    item.Label.reserve(5 + entry.safe.size() + 1);
    item.Label.append(".str_").append(entry.safe).append(1, ':');
    item.Operand.append(text);
    return entry;
  }
  SafeName& Name(const std::string& name) { return Named(name, name); }
  // Walks a type an entry refers to, once per descriptor.
  void WalkReferenced(const ts::TypeDescriptor* t) {
    // Declarations of one type often follow each other.
    if (t == lastReferenced_) return;
    lastReferenced_ = t;
    if (t && referenced_.insert(t).second) Walk(t);
  }

 private:
  void LaterName(std::string name) {
    Then([this, name = std::move(name)] { Name(name); });
  }
  // Fields in order: each field's type, then its name.
  template <class Fields>
  void LaterFields(const Fields& fields) {
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
      LaterName((*it)->FieldName());
      Later((*it)->DataType());
    }
  }

  void Visit(const ts::TypeDescriptor* t) {
    using K = ts::DataTypeKind;
    const K kind = t->Kind();
    const std::string name = t->String();
    switch (kind) {
      case K::Primitive:
        Name(name);
        return;
      case K::Pointer:
        Name(name);
        // The pointee once per pointer: a cycle of pointers ends.
        if (pointers_.insert(name).second) {
          if (auto p = ts::AsInterface<ts::PointerTypeDescriptor>(t)) Later(p->ValueType());
        }
        return;
      case K::Array:
      case K::Set:
      case K::File:
      case K::DynamicArray:
      case K::Stream:
        Name(name);
        if (kind == K::Array && registry_) Later(registry_->BuiltInDataType("int64"));
        Later(ElementOf(t));
        return;
      case K::Subrange:
        Name(name);
        if (auto s = ts::AsInterface<ts::SubrangeTypeDescriptor>(t)) Later(s->BaseType());
        return;
      case K::Enum:
      case K::ErrorDomain:
        Name(name);
        if (auto e = ts::AsInterface<ts::EnumTypeDescriptor>(t)) {
          for (const auto& literal : e->Literals()) Name(literal);
          Later(e->BaseType());
        }
        return;
      case K::Bitset:
      case K::WideInteger:
        Name(name);
        return;
      case K::Bitrecord:
        Name(name);
        if (auto b = ts::AsInterface<ts::BitrecordTypeDescriptor>(t)) LaterFields(b->Fields());
        return;
      default:
        break;
    }
    if (IsStructureLike(kind)) {
      if (!structures_.insert(name).second) return;
      Name(name);
      if (auto s = ts::AsInterface<ts::StructureTypeDescriptor>(t)) LaterFields(s->Fields());
    }
  }

 public:
  std::vector<elf::StringItem>& Items() { return items_; }
  void Reserve(std::size_t n) { items_.reserve(n); }

 private:
  Unit& unit_;
  const ts::TypeRegistry* registry_;
  std::unordered_set<std::string> structures_;
  std::unordered_set<std::string> pointers_;
  std::unordered_set<const ts::TypeDescriptor*> referenced_;
  const ts::TypeDescriptor* lastReferenced_ = nullptr;
  std::vector<elf::StringItem> items_;
};

void Unit::UpdateDebugStrSection() {
  debugging::DebugStringTable copy;
  const debugging::DebugStringTable& table = tableOf(copy);
  if (table.CompilationUnit.empty() || table.CompilationDirectory.empty() || table.Producer.empty()) {
    RaiseDebugFailure(kCompilationDetailsRequired);
  }
  StrBuilder b(*this, typeRegistry_);
  b.Reserve(3 + 2 * table.Functions.size() + table.Constants.size() + table.Parameters.size() +
            table.Variables.size() + 2 * table.DataTypes.size());
  b.Items().push_back(elf::NewStringItem(elf::ToStringItemLabel(kCompilationUnitKey), table.CompilationUnit));
  b.Items().push_back(elf::NewStringItem(elf::ToStringItemLabel(kCompilationDirectoryKey), table.CompilationDirectory));
  b.Items().push_back(elf::NewStringItem(elf::ToStringItemLabel(kProducerKey), table.Producer));
  for (auto& memo : memos_) memo.cursor = 0;
  // The types the declarations refer to, in order, read while their descriptions are at hand.
  std::vector<const ts::TypeDescriptor*> referenced;
  referenced.reserve(table.Functions.size() + table.Constants.size() + table.Parameters.size() + table.Variables.size());
  for (const auto& f : table.Functions) {
    referenced.push_back(ResultType(ts::AsInterface<ts::FunctionTypeDescriptor>(f->DataType)));
    SafeName& entry = b.Named(f->FunctionName, f->FunctionName, kFunctionNames);
    // One item per name source; different names have different safe forms.
    if (!entry.sourceWritten) {
      entry.sourceWritten = true;
      ostel::support::EmplaceBack(b.Items(), Joined(".str_src.", entry.safe, ":"), DirectiveKind::String,
                                  f->FunctionNameSource);
    }
  }
  // The descriptions lie scattered: each is fetched a few turns before its names are read.
  auto named = [&](const auto& list, auto nameOf, auto sourceOf, MemoKind kind) {
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i + kAhead < list.size()) {
        __builtin_prefetch(&nameOf(*list[i + kAhead]));
        __builtin_prefetch(&list[i + kAhead]->DataType);
      }
      referenced.push_back(list[i]->DataType);
      b.Named(nameOf(*list[i]), sourceOf(*list[i]), kind);
    }
  };
  named(table.Constants, [](const auto& c) -> const std::string& { return c.ConstantName; },
        [](const auto& c) { return c.ConstantNameSource; }, kConstantNames);
  named(table.Parameters, [](const auto& p) -> const std::string& { return p.ParameterName; },
        [](const auto& p) { return p.ParameterNameSource; }, kParameterNames);
  named(table.Variables, [](const auto& v) -> const std::string& { return v.VariableName; },
        [](const auto& v) { return v.VariableNameSource; }, kVariableNames);
  for (const auto* t : table.DataTypes) b.Walk(t);
  // The types the entries refer to that the table's list lacks; for a complete table nothing.
  for (const auto* t : referenced) b.WalkReferenced(t);
  if (strSection_->Content.empty()) {
    strSection_->Content = std::move(b.Items());
  } else {
    strSection_->Content.reserve(strSection_->Content.size() + b.Items().size());
    for (auto& item : b.Items()) strSection_->Append(std::move(item));
  }
}

// ---- .debug_info -----------------------------------------------------------------------------

// Where the .debug_info entries go as they are made: into a list for the section to keep, or,
// when nothing asks for the entries themselves, straight into a writer as the section's text,
// just as writing the kept section would give it. Written, an entry needs no room of its own, and
// one made item by item (a function's, a declaration's: nearly all of them) no list of items.
class Unit::InfoEntries {
 public:
  InfoEntries() = default;
  // The section's head is written at once; Finish writes its tail.
  InfoEntries(const InfoSection& section, elf::Writer& writer)
      : section_(&section),
        written_(std::in_place, writer,
                 elf::detail::SectionHead(section.Directives, section.Attributes, section.Alignment,
                                          section.EntitySize, section.Offsets, true)) {
    written_->Lend();
  }

  void Add(std::string label, DwarfCode code, std::vector<AttributeItem> items) {
    if (!written_) {
      ostel::support::EmplaceBack(list_, std::move(label), code, std::move(items));
      return;
    }
    Begin(code, {label}, items.size());
    for (const AttributeItem& item : items) entry_.Item(item.Directive, item.Operand);
    End();
  }
  void Add(elf::DebuggingInformationEntry entry) { Add(std::move(entry.Label), entry.Code, std::move(entry.Attributes)); }
  // The entry that closes a list of children.
  void Null() {
    if (!written_) {
      PushNull(list_);
      return;
    }
    static const elf::Value zero{std::uint8_t{0}};
    Begin(DwarfCode::Suppression, {}, 1);
    entry_.Item(DirectiveKind::Byte, zero);
    End();
  }
  // An entry made item by item, without a list of its own when written: Begin (the label in
  // pieces, room for n items), the items, End.
  void Begin(DwarfCode code, std::initializer_list<std::string_view> label, std::size_t n) {
    if (!written_) {
      std::string& text = ostel::support::EmplaceBack(list_, std::string(), code, std::vector<AttributeItem>()).Label;
      for (const std::string_view piece : label) text += piece;
      items_ = &list_.back().Attributes;
      items_->reserve(n);
      return;
    }
    entry_.Begin(!first_, label, code);
    first_ = false;
  }
  void Item(DirectiveKind directive, const elf::Value& operand) {
    if (!written_) {
      ostel::support::EmplaceBack(*items_, directive, operand);
      return;
    }
    entry_.Item(directive, operand);
  }
  // A value made for this item alone: kept, it is moved into the item.
  void Item(DirectiveKind directive, elf::Value&& operand) {
    if (!written_) {
      ostel::support::EmplaceBack(*items_, directive, std::move(operand));
      return;
    }
    entry_.Item(directive, operand);
  }
  // An item whose operand is a text, given in pieces.
  void Text(DirectiveKind directive, std::initializer_list<std::string_view> text) {
    if (!written_) {
      AttributeItem& item = items_->emplace_back();
      item.Directive = directive;
      std::string& operand = item.Operand.data.emplace<std::string>();
      for (const std::string_view piece : text) operand += piece;
      return;
    }
    entry_.Item(directive, text);
  }
  // Items of one word whose operands are numbers.
  void Numbers(DirectiveKind directive, std::initializer_list<std::int64_t> values) {
    if (!written_) {
      for (const std::int64_t value : values) ostel::support::EmplaceBack(*items_, directive, elf::Integer{value});
      return;
    }
    entry_.Items(directive, values);
  }
  void End() {
    if (!written_) return;
    entry_.AppendTo(written_->Open());
    written_->Close();
  }
  // Whether the entries are written rather than kept.
  bool Writes() const { return written_.has_value(); }
  // The line of the code's entry line, with its line feed, made once per code.
  std::string_view CodeLine(DwarfCode code) {
    const auto k = static_cast<std::size_t>(code);
    if (k >= codeLines_.size()) codeLines_.resize(k + 1);
    std::string& line = codeLines_[k];
    if (line.empty()) elf::DebuggingInformationEntry{std::string(), code, {}}.AppendTo(line);
    return line;
  }
  // What Whole's composer writes with: its place in the entry's buffer, and the lines' words.
  struct Pen {
    char* p;
    const InfoEntries& words;
    Pen& Text(std::string_view text) {
      std::memcpy(p, text.data(), text.size());
      p += text.size();
      return *this;
    }
    // The data words are padded to ten: a copy of known length.
    Pen& Word(const std::string& word) {
      if (word.size() != 10) return Text(word);
      std::memcpy(p, word.data(), 10);
      p += 10;
      return *this;
    }
    Pen& Feed() {
      *p++ = '\n';
      return *this;
    }
    Pen& Long() { return Word(words.longWord_); }
    Pen& Quad() { return Word(words.quadWord_); }
    // A line of its own: the word and the number, as Numbers writes it.
    Pen& Uleb(std::int64_t n) {
      Feed().Word(words.ulebWord_);
      p = std::to_chars(p, p + 20, n).ptr;
      return *this;
    }
  };
  // An entry written whole, as Begin, its items and End would write it, for the entries nearly
  // all of the section is made of: a function's and its declarations'. Their lines but the names
  // and numbers repeat, so those are made once (CodeLine, the builder's kept lines), and the entry
  // is put together in one buffer and handed on in one append. texts are the variable pieces
  // compose writes, numbers the count of its Uleb lines; the rest of what it writes (words, line
  // feeds, fixed pieces) stays within kFixedRoom.
  template <class Compose>
  void Whole(std::initializer_list<std::string_view> texts, std::size_t numbers, Compose&& compose) {
    if (longWord_.empty()) {
      AttributeItem{DirectiveKind::Long, std::string()}.AppendTo(longWord_);
      AttributeItem{DirectiveKind::Quad, std::string()}.AppendTo(quadWord_);
      AttributeItem{DirectiveKind::Uleb128, std::string()}.AppendTo(ulebWord_);
    }
    constexpr std::size_t kFixedRoom = 256;
    // A number takes at most a sign and 19 digits.
    std::size_t size = kFixedRoom + numbers * (1 + ulebWord_.size() + 20);
    for (const std::string_view text : texts) size += text.size();
    char stack[1024];
    std::string heap;
    char* const first = size <= sizeof stack ? stack : (heap.resize(size), heap.data());
    Pen pen{first, *this};
    if (!first_) pen.Feed();
    first_ = false;
    compose(pen);
    // The pieces listed must be all compose writes: a text it writes beyond them overruns.
    assert(static_cast<std::size_t>(pen.p - first) <= size);
    written_->Open().append(first, static_cast<std::size_t>(pen.p - first));
    written_->Close();
  }
  void Reserve(std::size_t more) {
    if (!written_) list_.reserve(list_.size() + more);
  }
  std::vector<elf::DebuggingInformationEntry>& List() { return list_; }
  // The section's tail; what was written, and the first failed write.
  elf::WriteResult Finish() {
    return written_->Finish(elf::detail::SectionTail(section_->Directives, section_->Offsets));
  }

 private:
  std::vector<elf::DebuggingInformationEntry> list_;
  const InfoSection* section_ = nullptr;
  // The section being written, when the entries are not kept.
  std::optional<elf::detail::ItemWriter> written_;
  // The items of the entry Begin made, when kept.
  std::vector<AttributeItem>* items_ = nullptr;
  bool first_ = true;
  // The entry being made item by item.
  elf::EntryText entry_;
  // The lines Whole puts together: the codes' (by code), and the words'.
  std::vector<std::string> codeLines_;
  std::string longWord_;
  std::string quadWord_;
  std::string ulebWord_;
};

class Unit::InfoBuilder : public TypeWalk<Unit::InfoBuilder> {
  friend class TypeWalk<Unit::InfoBuilder>;

 public:
  InfoBuilder(Unit& unit, const debugging::DebugStringTable& table, InfoEntries& entries)
      : unit_(unit), table_(table), entries_(entries) {}

  std::string Label(const std::string& typeName) { return unit_.entryLabel(typeName); }
  AttributeItem TypeRef(const ts::TypeDescriptor* t) { return AttributeItem{DirectiveKind::Long, TypeReference(t)}; }
  // A value shared by many entries, and its item's line, made when first asked for.
  struct Kept {
    elf::Value value;
    std::string line;
    std::string_view Line(DirectiveKind directive) {
      if (line.empty()) AttributeItem{directive, value}.AppendTo(line);
      return line;
    }
  };
  // Every reference to a type shares its one text.
  const elf::Value& TypeReference(const ts::TypeDescriptor* t) { return typeReference(t).value; }
  std::string_view TypeLine(const ts::TypeDescriptor* t) { return typeReference(t).Line(DirectiveKind::Long); }
  // The location of a declaration in its frame slot, made once per slot and shared; in a
  // register, made afresh, as Fresh makes it. kept, when given, is set to the shared one, or
  // to null for one made afresh.
  template <class Make>
  const elf::Value& SlotLocation(bool indirect, bool inRegister, std::int64_t offset, Make&& make,
                                 Kept** kept = nullptr) {
    if (kept) *kept = nullptr;
    if (inRegister) return Fresh(make());
    auto [it, fresh] = slotLocations_[indirect ? 1 : 0].try_emplace(offset);
    if (fresh) it->second.value = elf::Value::Shared(make());
    if (kept) *kept = &it->second;
    return it->second.value;
  }
  // A location of its own, good until the next one is made.
  const elf::Value& Fresh(elf::ByteList expression) {
    fresh_ = elf::Value(std::move(expression));
    return fresh_;
  }
  // The frame base of every function: one expression, shared.
  const elf::Value& FrameBase() {
    if (frameBase_.value.IsNone()) frameBase_.value = elf::Value::Shared(elf::ByteList{0x01, 0x9c});
    return frameBase_.value;
  }
  std::string_view FrameBaseLine() {
    FrameBase();
    return frameBase_.Line(DirectiveKind::Byte);
  }
  // The line of a flag's byte.
  std::string_view FlagLine(bool on) {
    Kept& flag = flags_[on ? 1 : 0];
    if (flag.line.empty()) flag.value = elf::Value(static_cast<std::uint8_t>(elf::BoolToUnsigned(on)));
    return flag.Line(DirectiveKind::Byte);
  }
  AttributeItem Strp(const std::string& name) { return Long(unit_.stringReference(name)); }

  struct Position {
    std::int64_t line = 0;
    std::int64_t column = 0;
  };
  Position At(std::pair<std::int64_t, bool> index) {
    if (!index.second || index.first < 0) return {};
    auto p = unit_.debugInformation_->GetSourceCodePosition(index.first);
    if (!p.Found || p.Line <= 0 || p.Column <= 0) return {};
    return {p.Line, p.Column};
  }
  Position TypePosition(const std::string& name) { return At(table_.FindDataTypeTokenStreamIndex(name)); }
  Position FieldPosition(const std::string& structure, const std::string& field) {
    return At(table_.FindFieldTokenStreamIndex(structure, field));
  }
  void Decl(std::vector<AttributeItem>& items, std::int64_t file, Position p) {
    // Made in place: an item moved into the list costs a move and a destruction of its value.
    ostel::support::EmplaceBack(items, DirectiveKind::Uleb128, elf::Integer{file});
    ostel::support::EmplaceBack(items, DirectiveKind::Uleb128, elf::Integer{p.line});
    ostel::support::EmplaceBack(items, DirectiveKind::Uleb128, elf::Integer{p.column});
  }
  // The same for an entry made item by item.
  void Decl(InfoEntries& entries, std::int64_t file, Position p) {
    entries.Numbers(DirectiveKind::Uleb128, {file, p.line, p.column});
  }

  void Add(std::string label, DwarfCode code, std::vector<AttributeItem> items) {
    entries_.Add(std::move(label), code, std::move(items));
  }

 private:
  void Visit(const ts::TypeDescriptor* t) {
    using K = ts::DataTypeKind;
    const K kind = t->Kind();
    const std::string name = t->String();
    const std::int64_t file = unit_.fileIdentifier_;
    if (kind == K::Pointer) {
      auto p = ts::AsInterface<ts::PointerTypeDescriptor>(t);
      if (!described_.insert(name).second) return;
      Add(Label(name), DwarfCode::PointerType, {TypeRef(p ? p->ValueType() : nullptr), Data1(t->Size())});
      if (p) Later(p->ValueType());
      return;
    }
    if (described_.contains(name)) return;
    switch (kind) {
      case K::Primitive:
      case K::String:
      case K::Structure:
      case K::StringBuffer:
      case K::ConformantArray:
      case K::StringPart:
      case K::Array:
      case K::Set:
      case K::Subrange:
      case K::Enum:
      case K::ErrorDomain:
      case K::File:
      case K::Stream:
      case K::DynamicArray:
      case K::Bitset:
      case K::Bitrecord:
      case K::WideInteger:
        break;
      default:
        RaiseDebugFailure(kUnexpectedDataTypeKind, kind);
    }
    described_.insert(name);
    const Position at = TypePosition(name);
    switch (kind) {
      case K::Primitive: {
        auto p = ts::AsInterface<ts::PrimitiveTypeDescriptor>(t);
        const auto encoding = p ? elf::ToDwarfAttributeEncoding(p->PrimitiveType()) : elf::DwarfAttributeEncoding::None;
        Add(Label(name), DwarfCode::BaseType, {Strp(name), Data1(t->Size()), Data1(static_cast<std::uint64_t>(encoding))});
        return;
      }
      case K::String:
        if (auto s = ts::AsInterface<ts::StructureTypeDescriptor>(t)) {
          const auto fields = s->Fields();
          for (auto it = fields.rbegin(); it != fields.rend(); ++it) Later((*it)->DataType());
        }
        return;
      case K::Array: {
        if (ts::PlacementClassOf(t) == ts::PlacementClass::Device) {
          std::vector<AttributeItem> items = {Strp(name), Udata(t->Size())};
          Decl(items, file, at);
          Add(Label(name), DwarfCode::StructureType, std::move(items));
          entries_.Null();
          return;
        }
        auto a = ts::AsInterface<ts::ArrayTypeDescriptor>(t);
        const ts::TypeDescriptor* element = a ? a->ElementType() : nullptr;
        const ts::TypeDescriptor* index = unit_.typeRegistry_->BuiltInDataType("int64");
        Then([this, t, a, element, index, name, file, at] {
          std::vector<AttributeItem> items = {Strp(name), TypeRef(element), Udata(t->Size()),
                                              Udata(element ? Described(element)->Size() : 0)};
          Decl(items, file, at);
          Add(Label(name), DwarfCode::ArrayType, std::move(items));
          const std::int64_t dimensions = a ? a->DimensionCount() : 0;
          for (std::int64_t i = 0; i < dimensions; ++i) {
            std::vector<AttributeItem> range = {TypeRef(index), Sdata(a->DimensionLowerBound(i)),
                                                Sdata(a->DimensionUpperBound(i))};
            Decl(range, file, at);
            Add("", DwarfCode::SubrangeType, std::move(range));
          }
          entries_.Null();
        });
        Later(index);
        Later(element);
        return;
      }
      case K::Set: {
        const ts::TypeDescriptor* element = ElementOf(t);
        Then([this, t, element, name, file, at] {
          std::vector<AttributeItem> items = {Strp(name), TypeRef(element), Udata(t->Size())};
          Decl(items, file, at);
          Add(Label(name), DwarfCode::SetType, std::move(items));
        });
        Later(element);
        return;
      }
      case K::Subrange: {
        auto s = ts::AsInterface<ts::SubrangeTypeDescriptor>(t);
        const ts::TypeDescriptor* base = s ? s->BaseType() : nullptr;
        Then([this, s, base, name, file, at] {
          std::vector<AttributeItem> items = {TypeRef(base), Sdata(s ? s->LowerBound() : 0),
                                              Sdata(s ? s->UpperBound() : 0)};
          Decl(items, file, at);
          Add(Label(name), DwarfCode::SubrangeType, std::move(items));
        });
        Later(base);
        return;
      }
      case K::Enum:
      case K::ErrorDomain: {
        auto e = ts::AsInterface<ts::EnumTypeDescriptor>(t);
        Then([this, t, e, name, file, at] {
          std::vector<AttributeItem> items = {Strp(name), Data1(t->Size())};
          Decl(items, file, at);
          Add(Label(name), DwarfCode::EnumerationType, std::move(items));
          if (e) {
            for (const auto& literal : e->Literals()) {
              Add("", DwarfCode::Enumerator, {Strp(literal), Sdata(e->Ordinal(literal).first)});
            }
          }
          entries_.Null();
        });
        if (e) Later(e->BaseType());
        return;
      }
      case K::File:
      case K::Stream: {
        Then([this, t, name, file, at] {
          std::vector<AttributeItem> items = {Strp(name), Data1(t->Size()),
                                              Data1(static_cast<std::uint64_t>(elf::DwarfAttributeEncoding::Unsigned))};
          Decl(items, file, at);
          Add(Label(name), DwarfCode::BaseTypeDecl, std::move(items));
        });
        Later(ElementOf(t));
        return;
      }
      case K::DynamicArray: {
        std::vector<AttributeItem> items = {Strp(name), Udata(t->Size())};
        Decl(items, file, at);
        Add(Label(name), DwarfCode::StructureType, std::move(items));
        entries_.Null();
        return;
      }
      case K::Bitset: {
        std::vector<AttributeItem> items = {Strp(name), Udata(t->Size()),
                                            Data1(static_cast<std::uint64_t>(elf::DwarfAttributeEncoding::Unsigned))};
        Decl(items, file, at);
        Add(Label(name), DwarfCode::BitsetType, std::move(items));
        return;
      }
      case K::WideInteger: {
        auto w = ts::AsInterface<ts::WideIntegerTypeDescriptor>(t);
        const auto encoding = w && w->Signed() ? elf::DwarfAttributeEncoding::Signed : elf::DwarfAttributeEncoding::Unsigned;
        std::vector<AttributeItem> items = {Strp(name), Udata(t->Size()), Udata(w ? w->Width() : 0),
                                            Data1(static_cast<std::uint64_t>(encoding))};
        Decl(items, file, at);
        Add(Label(name), DwarfCode::WideIntegerType, std::move(items));
        return;
      }
      case K::Bitrecord: {
        std::vector<AttributeItem> items = {Strp(name), Udata(t->Size())};
        Decl(items, file, at);
        Add(Label(name), DwarfCode::StructureType, std::move(items));
        Then([this] { entries_.Null(); });
        if (auto b = ts::AsInterface<ts::BitrecordTypeDescriptor>(t)) {
          const auto fields = b->Fields();
          for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
            const ts::BitrecordField* field = *it;
            Then([this, field, name, file] {
              std::vector<AttributeItem> member = {Strp(field->FieldName()), TypeRef(field->DataType()),
                                                   Udata(field->BitOffset()), Udata(field->BitWidth())};
              Decl(member, file, FieldPosition(name, field->FieldName()));
              Add("", DwarfCode::BitMember, std::move(member));
            });
            Later(field->DataType());
          }
        }
        return;
      }
      default:
        break;
    }
    // The structure descriptors: the entry, then each field's type and member, then the null.
    std::vector<AttributeItem> items = {Strp(name), Udata(t->Size())};
    Decl(items, file, at);
    Add(Label(name), DwarfCode::StructureType, std::move(items));
    Then([this] { entries_.Null(); });
    if (auto s = ts::AsInterface<ts::StructureTypeDescriptor>(t)) {
      const auto fields = s->Fields();
      for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
        const ts::StructureField* field = ts::TrackedFieldValueView(unit_.typeRegistry_->Arena(), *it);
        Then([this, field, name, file] {
          std::vector<AttributeItem> member = {Strp(field->FieldName()), TypeRef(field->DataType()),
                                               Udata(field->ByteOffset())};
          Decl(member, file, FieldPosition(name, field->FieldName()));
          Add("", DwarfCode::Member, std::move(member));
        });
        Later(field->DataType());
      }
    }
  }

 public:
  // Walks a type an entry refers to, when its kind has a description.
  void Ensure(const ts::TypeDescriptor* t) {
    // Declarations of one type often follow each other.
    if (t == lastEnsured_ && t) return;
    lastEnsured_ = t;
    t = Described(t);
    if (!t || !ensured_.insert(t).second) return;
    switch (t->Kind()) {
      case ts::DataTypeKind::Unknown:
      case ts::DataTypeKind::Void:
      case ts::DataTypeKind::Function:
      case ts::DataTypeKind::Procedure:
      case ts::DataTypeKind::Incomplete:
      case ts::DataTypeKind::Nil:
      case ts::DataTypeKind::Generic:
      case ts::DataTypeKind::ComptimeInteger:
      case ts::DataTypeKind::Regex:
      case ts::DataTypeKind::ValueArgument:
        return;
      default:
        if (t->String() != table_.String) Walk(t);
    }
  }


 private:
  Unit& unit_;
  const debugging::DebugStringTable& table_;
  std::unordered_set<std::string> described_;
  Kept& typeReference(const ts::TypeDescriptor* t) {
    // Declarations of one type often follow each other; map nodes never move.
    if (t == lastAsked_ && lastReference_) return *lastReference_;
    lastAsked_ = t;
    t = Described(t);
    if (t != lastReferenced_ || !lastReference_) {
      auto [it, fresh] = typeReferences_.try_emplace(t);
      if (fresh) {
        it->second.value = elf::Value::Shared(elf::ToRelativeReference(Label(t ? t->String() : std::string())));
      }
      lastReferenced_ = t;
      lastReference_ = &it->second;
    }
    return *lastReference_;
  }
  std::unordered_map<const ts::TypeDescriptor*, Kept> typeReferences_;
  const ts::TypeDescriptor* lastAsked_ = nullptr;
  const ts::TypeDescriptor* lastReferenced_ = nullptr;
  Kept* lastReference_ = nullptr;
  // Frame-slot locations by offset: direct, then through the slot's address.
  std::unordered_map<std::int64_t, Kept> slotLocations_[2];
  Kept frameBase_;
  Kept flags_[2];
  elf::Value fresh_;
  std::unordered_set<const ts::TypeDescriptor*> ensured_;
  const ts::TypeDescriptor* lastEnsured_ = nullptr;
  // The section's entries in order: those put first, then the types as they are walked.
  InfoEntries& entries_;
};

namespace {

elf::Value ConstantValue(const quarvel::intermediate::Value& v) {
  using QV = quarvel::intermediate::Value;
  return std::visit(
      [](const auto& x) -> elf::Value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                      std::is_same_v<T, double>) {
          return elf::Value(x);
        } else {
          return elf::Value(std::int64_t{0});
        }
      },
      static_cast<const QV::Data&>(v.data));
}

}  // namespace

void Unit::UpdateDebugInfoSection() {
  InfoEntries all;
  buildDebugInfo(all);
  std::vector<elf::DebuggingInformationEntry>& made = all.List();
  if (infoSection_->Content.empty()) {
    infoSection_->Content = std::move(made);
  } else {
    infoSection_->Content.reserve(infoSection_->Content.size() + made.size());
    for (auto& e : made) infoSection_->Append(std::move(e));
  }
}

elf::WriteResult Unit::WriteDebugInfoSection(elf::Writer& writer) {
  InfoEntries all(*infoSection_, writer);
  buildDebugInfo(all);
  return all.Finish();
}

void Unit::buildDebugInfo(InfoEntries& all) {
  resetActiveFile();
  for (auto& memo : memos_) memo = {};
  debugging::DebugStringTable copy;
  const debugging::DebugStringTable& table = tableOf(copy);
  const auto [stringType, dataField, lengthField] = typeRegistry_->StringStructureType();
  const ts::TypeDescriptor* found = table.FindDataType(table.String);
  if (!found || !found->Equal(stringType)) RaiseDebugFailure(kPredefinedDataTypeRequired, table.String);

  std::vector<elf::DebuggingInformationEntry> head;
  head.push_back(elf::NewDebuggingInformationEntry(
      "", DwarfCode::Suppression,
      {Long(elf::ToSectionLength(elf::EndLabel(DirectiveKind::DebugInfo), elf::StartLabel(DirectiveKind::DebugInfo))),
       Item(DirectiveKind::Short, std::uint16_t{5}),
       Data1(static_cast<std::uint64_t>(elf::DwarfUnitType::Compile)), Data1(static_cast<std::uint64_t>(target_.AddressSize)),
       Long(elf::ToSectionLabel(DirectiveKind::DebugAbbrev))}));
  std::vector<AttributeItem> unitItems = {
      Long(elf::ToStringItemReference(kCompilationUnitKey)), Long(elf::ToStringItemReference(kCompilationDirectoryKey)),
      Item(DirectiveKind::Short, std::uint16_t{0x8000}), Long(".debug_line"),
      Long(elf::ToStringItemReference(kProducerKey))};
  DwarfCode unitCode = DwarfCode::CompilationUnitWithoutCode;
  if (!table.Functions.empty()) {
    const std::string& first = table.Functions.front()->FunctionName;
    const std::string& last = table.Functions.back()->FunctionName;
    unitItems.push_back(Quad(first));
    unitItems.push_back(Long(elf::ToFunctionLength(elf::ToEndLabel(last), first)));
    unitCode = DwarfCode::CompilationUnit;
  }
  head.push_back(elf::NewDebuggingInformationEntry("", unitCode, std::move(unitItems)));

  std::unordered_set<std::string> functionNames;
  for (const auto& f : table.Functions) functionNames.insert(f->FunctionName);

  // The entries are built in the section's order into one list, so no entry is moved twice.
  InfoBuilder b(*this, table, all);
  for (auto& e : head) all.Add(std::move(e));
  for (const auto* t : table.DataTypes) {
    if (t && t->String() != table.String) b.Walk(t);
  }
  // The types the entries below refer to that the table's list lacks; for a complete table this
  // adds nothing, and no reference is left without its entry.
  b.Ensure(dataField->DataType());
  b.Ensure(lengthField->DataType());
  // The descriptions lie scattered: the types of the next function's declarations are fetched
  // while this one's are read, so their loads overlap instead of waiting one by one.
  for (std::size_t at = 0; at < table.Functions.size(); ++at) {
    const auto& f = table.Functions[at];
    if (at + 1 < table.Functions.size() && HasVariableLocations()) {
      const debugging::FunctionDescription& later = *table.Functions[at + 1];
      for (const auto& c : later.Constants) __builtin_prefetch(&c->DataType);
      for (const auto& p : later.Parameters) __builtin_prefetch(&p->DataType);
      for (const auto& v : later.Variables) __builtin_prefetch(&v->DataType);
    }
    b.Ensure(ResultType(ts::AsInterface<ts::FunctionTypeDescriptor>(f->DataType)));
    if (!HasVariableLocations()) continue;
    for (const auto& c : f->Constants) b.Ensure(c->DataType);
    for (const auto& p : f->Parameters) b.Ensure(p->DataType);
    for (const auto& v : f->Variables) b.Ensure(v->DataType);
  }

  {
    std::vector<AttributeItem> items = {b.Strp(table.String), Udata(found->Size())};
    b.Decl(items, fileIdentifier_, {});
    all.Add(entryLabel(table.String), DwarfCode::StructureType, std::move(items));
    for (const auto* field : {dataField, lengthField}) {
      std::vector<AttributeItem> member = {b.Strp(field->FieldName()), b.TypeRef(field->DataType()),
                                           Udata(field->ByteOffset())};
      b.Decl(member, fileIdentifier_, {});
      all.Add("", DwarfCode::Member, std::move(member));
    }
    all.Null();
  }

  const ts::TypeDescriptor* int32 = typeRegistry_->BuiltInDataType(ts::String(ts::PrimitiveDataType::Int32));
  const ts::TypeDescriptor* int64 = typeRegistry_->BuiltInDataType(ts::String(ts::PrimitiveDataType::Int64));
  const ts::TypeDescriptor* uint64 = typeRegistry_->BuiltInDataType(ts::String(ts::PrimitiveDataType::Uint64));
  std::size_t runs = 0;
  for (const auto& [name, list] : inlineRuns_) runs += list.size();
  all.Reserve(table.Functions.size() * 2 + table.Constants.size() + table.Parameters.size() +
              table.Variables.size() + runs + 1);
  const std::size_t names = safeNames_.Size() + table.Functions.size() + table.Constants.size() +
                            table.Parameters.size() + table.Variables.size() + 2 * table.DataTypes.size();
  safeNames_.Reserve(names);
  safeNamesGivenOut_.Reserve(safeNames_, names);
  // The names of the next function are looked ahead while this one is described.
  std::vector<NameLookAhead> ahead[2];
  // The names of the one after it are fetched meanwhile, so that looking them ahead finds them.
  // (Inline here: the compiler drops a function that only prefetches.)
  auto prepare = [&](std::size_t at, std::vector<NameLookAhead>& into) {
    into.clear();
    if (at + 1 < table.Functions.size()) {
      const debugging::FunctionDescription& later = *table.Functions[at + 1];
      __builtin_prefetch(&later.FunctionName);
      if (HasVariableLocations()) {
        // The name, and the lines that hold the type, the place and the token.
        for (const auto& c : later.Constants) {
          __builtin_prefetch(&c->ConstantName);
          __builtin_prefetch(&c->TokenStreamIndex);
        }
        for (const auto& p : later.Parameters) {
          __builtin_prefetch(&p->ParameterName);
          __builtin_prefetch(&p->DataType);
          __builtin_prefetch(&p->TokenStreamIndex);
        }
        for (const auto& v : later.Variables) {
          __builtin_prefetch(&v->VariableName);
          __builtin_prefetch(&v->DataType);
          __builtin_prefetch(&v->TokenStreamIndex);
        }
      }
    }
    if (at >= table.Functions.size()) return;
    const debugging::FunctionDescription& upcoming = *table.Functions[at];
    const bool locations = HasVariableLocations();
    into.resize(1 + (locations ? upcoming.Constants.size() + upcoming.Parameters.size() + upcoming.Variables.size() : 0));
    std::size_t k = 0;
    lookAhead(upcoming.FunctionName, into[k++]);
    if (!locations) return;
    for (const auto& c : upcoming.Constants) lookAhead(c->ConstantName, into[k++]);
    for (const auto& p : upcoming.Parameters) lookAhead(p->ParameterName, into[k++]);
    for (const auto& v : upcoming.Variables) lookAhead(v->VariableName, into[k++]);
  };
  prepare(0, ahead[0]);
  for (std::size_t at = 0; at < table.Functions.size(); ++at) {
    const auto& f = table.Functions[at];
    std::vector<NameLookAhead>& mine = ahead[at & 1];
    prepare(at + 1, ahead[(at + 1) & 1]);
    std::size_t looked = 0;
    auto next = [&]() -> NameLookAhead* { return looked < mine.size() ? &mine[looked++] : nullptr; };
    ActivateFunctionFile(f->FunctionName);
    auto type = ts::AsInterface<ts::FunctionTypeDescriptor>(f->DataType);
    if (!type) RaiseDebugFailure(kUnexpectedDataTypeKind, f->DataType ? f->DataType->Kind() : ts::DataTypeKind::Unknown);
    if (f->EntryPoint && !(type->IsFunction() && type->ReturnType() && type->ReturnType()->Equal(int32))) {
      RaiseDebugFailure(kInvalidEntryPointSignature, f->FunctionName);
    }
    const auto position = debugInformation_->GetSourceCodePosition(f->TokenStreamIndex);
    const std::int64_t file = f->FileIdentifier >= 2 ? f->FileIdentifier : fileIdentifier_;
    const bool function = type->IsFunction() && !type->IsGenerator();
    const DwarfCode code = f->EntryPoint ? DwarfCode::SubprogramMain
                           : function    ? DwarfCode::SubprogramFunction
                                         : DwarfCode::SubprogramProcedure;
    // The function's three labels share its safe form, looked up once.
    const std::string& safe = rememberedSafeName(f->FunctionName, kFunctionNames, next()).safe;
    const std::int64_t line = position.Found ? position.Line : 0;
    const std::int64_t column = position.Found ? position.Column : 0;
    if (all.Writes()) {
      const std::string_view codeLine = all.CodeLine(code);
      const std::string_view typeLine = function ? b.TypeLine(type->ReturnType()) : std::string_view();
      const std::string_view name = f->FunctionName;
      const std::string_view start = FunctionStart(name);
      const std::string_view frameBase = b.FrameBaseLine();
      const std::string_view global = b.FlagLine(f->GlobalSymbol);
      all.Whole({safe, safe, safe, codeLine, typeLine, name, name, start, frameBase, global}, 3,
                [&](InfoEntries::Pen& pen) {
                  pen.Text(".Ldie_subprogram_").Text(safe).Text(":\n").Text(codeLine);
                  pen.Long().Text(".str_src.").Text(safe).Feed().Long().Text(".str_").Text(safe);
                  pen.Uleb(file).Uleb(line).Uleb(column);
                  if (function) pen.Feed().Text(typeLine);
                  pen.Feed().Quad().Text(name).Feed().Long().Text(".L").Text(name).Text("_end - ").Text(start);
                  pen.Feed().Text(frameBase).Feed().Text(global);
                });
    } else {
      all.Begin(code, {".Ldie_subprogram_", safe, ":"}, function ? 10 : 9);
      all.Text(DirectiveKind::Long, {".str_src.", safe});
      all.Text(DirectiveKind::Long, {".str_", safe});
      b.Decl(all, file, {line, column});
      if (function) all.Item(DirectiveKind::Long, b.TypeReference(type->ReturnType()));
      all.Text(DirectiveKind::Quad, {f->FunctionName});
      all.Text(DirectiveKind::Long, {".L", f->FunctionName, "_end - ", FunctionStart(f->FunctionName)});
      all.Item(DirectiveKind::Byte, b.FrameBase());
      all.Item(DirectiveKind::Byte, elf::Value(static_cast<std::uint8_t>(elf::BoolToUnsigned(f->GlobalSymbol))));
      all.End();
    }

    // An entry of a declaration: the name, the position and the type, then its location when
    // given, which ends it (kept: the slot's shared one); without one its last items follow,
    // then End.
    auto declared = [&](DwarfCode code, const std::string& name, MemoKind kind, std::int64_t token,
                        const ts::TypeDescriptor* t, const elf::Value* location = nullptr,
                        InfoBuilder::Kept* kept = nullptr) {
      const auto at = debugInformation_->GetSourceCodePosition(token);
      const std::string& safe = rememberedSafeName(name, kind, next()).safe;
      const std::int64_t line = at.Found ? at.Line : 0;
      const std::int64_t column = at.Found ? at.Column : 0;
      if (kept && all.Writes()) {
        const std::string_view codeLine = all.CodeLine(code);
        const std::string_view typeLine = b.TypeLine(t);
        const std::string_view locationLine = kept->Line(DirectiveKind::Byte);
        all.Whole({codeLine, safe, typeLine, locationLine}, 3, [&](InfoEntries::Pen& pen) {
          pen.Text(codeLine).Long().Text(".str_").Text(safe).Uleb(file).Uleb(line).Uleb(column);
          pen.Feed().Text(typeLine).Feed().Text(locationLine);
        });
        return;
      }
      all.Begin(code, {}, 7);
      all.Text(DirectiveKind::Long, {".str_", safe});
      b.Decl(all, file, {line, column});
      all.Item(DirectiveKind::Long, b.TypeReference(t));
      if (location) {
        all.Item(DirectiveKind::Byte, *location);
        all.End();
      }
    };
    if (HasVariableLocations()) {
      for (const auto& c : f->Constants) {
        const ts::TypeDescriptor* storage = c->DataType;
        if (storage && !storage->IsPrimitive() && !storage->IsBuiltInString()) {
          if (auto [ordinal, ok] = ts::OrdinalStorageType(storage); ok) storage = ordinal;
        }
        const bool wide = storage && (storage->Equal(int64) || storage->Equal(uint64));
        const bool primitive = storage && storage->IsPrimitive();
        if (!wide && !primitive && (!c->DataType || !c->DataType->IsBuiltInString())) {
          RaiseDebugFailure(kUnsupportedConstantDataType, c->DataType ? c->DataType->String() : std::string("<nil>"));
        }
        const DwarfCode code = wide ? DwarfCode::ConstantWide : primitive ? DwarfCode::Constant : DwarfCode::ConstantLocation;
        declared(code, c->ConstantName, kConstantNames, c->TokenStreamIndex, c->DataType);
        if (wide) {
          all.Item(DirectiveKind::Quad, ConstantValue(c->Value));
        } else if (primitive) {
          all.Item(DirectiveKind::Sleb128, ConstantValue(c->Value));
        } else {
          all.Item(DirectiveKind::Byte, elf::Value(elf::ByteList{0x09, 0x03}));
          all.Text(DirectiveKind::Quad,
                   {elf::ToReadOnlyDataItemReference(elf::ToStringDescriptor(c->LiteralDataLabel), false)});
        }
        all.End();
      }
      for (const auto& p : f->Parameters) {
        const bool indirect = p->PassingMode == ts::ParameterPassingMode::ByConstantAddress;
        InfoBuilder::Kept* kept = nullptr;
        const elf::Value& location = b.SlotLocation(
            indirect, p->InRegister, p->Offset,
            [&] {
              return indirect ? indirectLocationExpression(p->InRegister, p->Register, p->Offset)
                              : variableLocationExpression(p->InRegister, p->Register, p->Offset);
            },
            &kept);
        declared(DwarfCode::FormalParameter, p->ParameterName, kParameterNames, p->TokenStreamIndex, p->DataType,
                 &location, kept);
      }
      for (const auto& v : f->Variables) {
        InfoBuilder::Kept* kept = nullptr;
        const elf::Value& location = v->Absolute ? b.Fresh(absoluteLocationExpression(v->AbsoluteAddress))
                                    : b.SlotLocation(
                                          false, v->InRegister, v->Offset,
                                          [&] { return variableLocationExpression(v->InRegister, v->Register, v->Offset); },
                                          &kept);
        declared(v->ReturnVariable ? DwarfCode::VariableArtificial : DwarfCode::Variable, v->VariableName,
                 kVariableNames, v->TokenStreamIndex, v->DataType, &location, kept);
      }
    }
    if (auto runs = inlineRuns_.find(f->FunctionName); runs != inlineRuns_.end()) {
      for (const auto& run : runs->second) {
        if (run.site < 1 || run.site > static_cast<std::int64_t>(inlineSites_.size())) {
          RaiseDebugFailure(kUnknownInlineSite, run.site);
        }
        const inlineSite& site = inlineSites_[static_cast<std::size_t>(run.site - 1)];
        if (!functionNames.contains(site.callee)) RaiseDebugFailure(kInlinedCalleeWithoutSubprogram, site.callee);
        const std::int64_t callFile = site.fileIdentifier >= 2 ? site.fileIdentifier : file;
        const auto at = debugInformation_->GetSourceCodePositionIn(callFile, site.tokenStreamIndex);
        const std::string begin = elf::ToLocalLabel(run.beginLabel);
        const std::string end = elf::ToLocalLabel(run.endLabel);
        all.Add(elf::NewDebuggingInformationEntry(
            "", DwarfCode::InlinedSubroutine,
            {Long(elf::ToRelativeReference(subprogramLabel(site.callee))), Quad(begin),
             Long(elf::ToFunctionLength(end, begin)), Udata(callFile), Udata(at.Found ? at.Line : 0),
             Udata(at.Found ? at.Column : 0)}));
      }
    }
    all.Null();
  }
  resetActiveFile();

  all.Null();
}

}  // namespace holvet::emitter::debug
