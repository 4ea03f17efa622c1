// Sections: a list of printable items behind a section line, written item by item as GNU
// assembler text. Generic over the item type: read-only data items, the DWARF entities and the
// instructions of both instruction-set models.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "holvet/emitter/elf/directive.h"
#include "holvet/emitter/elf/writer.h"
#include "ostel/support/json.h"

namespace holvet::emitter::elf {

// The flag and type words of a section line: 0-7 print their flag letters in double quotes, 8
// and 9 a type word.
enum class SectionAttribute : std::int32_t {
  None = 0,
  Alloc = 1,
  Write = 2,
  AllocWrite = 3,
  Exec = 4,
  Merge = 5,
  Strings = 6,
  MergeStrings = 7,
  Progbits = 8,
  Nobits = 9,
};
// The text of a value without a row is empty.
std::string String(SectionAttribute a);

// The text of one item, for writers that print items otherwise than by their String.
template <class T>
using SectionFormatter = std::function<std::string(const T&)>;

namespace detail {
template <class T>
ostel::support::Json ItemJson(const T& item) {
  if constexpr (requires { item->ExportJson(); }) {
    return item->ExportJson();
  } else {
    return item.ExportJson();
  }
}
template <class T>
std::string ItemText(const T& item) {
  if constexpr (requires { item->String(); }) {
    return item->String();
  } else {
    return item.String();
  }
}
// Items that can append their text to a buffer are printed into one buffer the section reuses,
// so a large section does not allocate a string per item.
template <class T>
concept AppendsText = requires(const T& item, std::string& out) { item.AppendTo(out); };
// Items that can tell about how long their text is, so the writer can make room for a section.
template <class T>
concept HintsTextSize = requires(const T& item) {
  { item.TextSizeHint() } -> std::convertible_to<std::size_t>;
};
// The line before the items: words, attributes, entity size, alignment and start label.
std::string SectionHead(const std::vector<DirectiveKind>& directives, const std::vector<SectionAttribute>& attributes,
                        std::int64_t alignment, std::int64_t entitySize, bool offsets, bool hasItems);
// The end label after the items, with the line feed before it; empty without offsets.
std::string SectionTail(const std::vector<DirectiveKind>& directives, bool offsets);

// Writes a section's items as they are composed: the head at once; each item's text (its
// separator with it) into the writer's lent text once Lend asked for it, else into a text of its
// own that is then written; the tail last. After the first failed write nothing more is written.
class ItemWriter {
 public:
  ItemWriter(Writer& writer, std::string_view head) : writer_(writer) { put(head); }
  bool Failed() const { return total_.Err != nullptr; }
  void Lend() {
    if (!Failed()) into_ = writer_.Lend();
  }
  // The text the next item is appended to; Close hands it on.
  std::string& Open() {
    out_ = into_ && !Failed() ? into_ : &text_;
    text_.clear();
    before_ = out_->size();
    return *out_;
  }
  void Close() {
    if (Failed()) return;
    if (out_ == into_) {
      add(writer_.Appended(into_->size() - before_));
    } else {
      put(text_);
    }
  }
  // What was written, and the first failed write.
  WriteResult Finish(std::string_view tail) {
    put(tail);
    return total_;
  }

 private:
  void put(std::string_view text) {
    if (!text.empty() && !Failed()) add(writer_.Write(text));
  }
  void add(const WriteResult& r) {
    total_.Bytes += r.Bytes;
    if (r.Err) total_.Err = r.Err;
  }

  Writer& writer_;
  std::string* into_ = nullptr;
  std::string text_;
  // Where the item being composed goes, and its size there before it.
  std::string* out_ = nullptr;
  std::size_t before_ = 0;
  WriteResult total_;
};
}  // namespace detail

template <class T>
struct ElfSection {
  std::vector<DirectiveKind> Directives;
  std::vector<SectionAttribute> Attributes;
  // The ".p2align" exponent; negative writes no alignment line.
  std::int64_t Alignment = -1;
  // Written after the attributes when positive.
  std::int64_t EntitySize = 0;
  // When set (and the section line has a name word), start and end labels surround the items.
  bool Offsets = false;
  std::vector<T> Content;

  void Append(T item) { Content.push_back(std::move(item)); }

  WriteResult WriteTo(Writer& writer) const;
  WriteResult WriteFormattedTo(Writer& writer, const SectionFormatter<T>& formatter) const;
  std::string String() const;
  // {"directives", "attributes", "alignment", "entity_size", "offsets", "content"}, enumerations as
  // numbers; the items by their own ExportJson.
  ostel::support::Json ExportJson() const {
    ostel::support::Json directives = ostel::support::Json::array();
    for (auto d : Directives) directives.push_back(static_cast<std::int32_t>(d));
    ostel::support::Json attributes = ostel::support::Json::array();
    for (auto a : Attributes) attributes.push_back(static_cast<std::int32_t>(a));
    ostel::support::Json content = ostel::support::Json::array();
    for (const auto& item : Content) content.push_back(detail::ItemJson(item));
    return ostel::support::Json{{"directives", directives}, {"attributes", attributes}, {"alignment", Alignment},
                                {"entity_size", EntitySize}, {"offsets", Offsets}, {"content", content}};
  }
};

template <class T>
ElfSection<T> NewSection(std::vector<DirectiveKind> directives, std::vector<SectionAttribute> attributes,
                         std::int64_t alignment, std::int64_t entitySize, bool offsets) {
  ElfSection<T> s;
  s.Directives = std::move(directives);
  s.Attributes = std::move(attributes);
  s.Alignment = alignment;
  s.EntitySize = entitySize;
  s.Offsets = offsets;
  return s;
}

// Writes the section: a line feed, the section line, the alignment, the start label, the items
// separated by line feeds, the end label; no final line feed. Stops at the first failed write and
// gives the bytes written so far with that error. Without a formatter each item's String is used.
template <class T>
WriteResult writeSection(const ElfSection<T>& section, Writer& writer, const SectionFormatter<T>* formatter) {
  WriteResult total;
  auto put = [&](std::string_view text) {
    if (text.empty()) return true;
    WriteResult r = writer.Write(text);
    total.Bytes += r.Bytes;
    if (r.Err) {
      total.Err = r.Err;
      return false;
    }
    return true;
  };
  const std::string head = detail::SectionHead(section.Directives, section.Attributes, section.Alignment,
                                               section.EntitySize, section.Offsets, !section.Content.empty());
  bool first = true;
  const bool formatted = formatter && *formatter;
  if constexpr (detail::AppendsText<T>) {
    if (!formatted) {
      // Composed in the writer's own text when it lends one; the separator goes with the item.
      detail::ItemWriter items(writer, head);
      if (items.Failed()) return items.Finish({});
      if constexpr (detail::HintsTextSize<T>) {
        std::size_t bytes = 0;
        for (const T& item : section.Content) bytes += item.TextSizeHint() + 1;
        writer.Expect(bytes);
      }
      items.Lend();
      for (const T& item : section.Content) {
        std::string& out = items.Open();
        if (!first) out += '\n';
        first = false;
        item.AppendTo(out);
        items.Close();
        if (items.Failed()) break;
      }
      return items.Finish(detail::SectionTail(section.Directives, section.Offsets));
    }
  }
  if (!put(head)) return total;
  for (const T& item : section.Content) {
    if (!first && !put("\n")) return total;
    first = false;
    if (!put(formatted ? (*formatter)(item) : detail::ItemText(item))) return total;
  }
  put(detail::SectionTail(section.Directives, section.Offsets));
  return total;
}

template <class T>
std::string formatSection(const ElfSection<T>& section, const SectionFormatter<T>* formatter) {
  StringWriter out;
  (void)writeSection(section, out, formatter);
  return out.Take();
}

template <class T>
WriteResult ElfSection<T>::WriteTo(Writer& writer) const {
  return writeSection<T>(*this, writer, nullptr);
}

template <class T>
WriteResult ElfSection<T>::WriteFormattedTo(Writer& writer, const SectionFormatter<T>& formatter) const {
  return writeSection<T>(*this, writer, &formatter);
}

template <class T>
std::string ElfSection<T>::String() const {
  return formatSection<T>(*this, nullptr);
}

}  // namespace holvet::emitter::elf
